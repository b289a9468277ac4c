#pragma once
// The application's one window: the dark side bar (navigation, search, validator folder, manual)
// and a scroll area holding the stack of the six pages. The window owns the open project and the
// analysis and export workers, and drives the flows between the pages. One source file per
// concern: main_window (layout, navigation), _analysis, _project, _counts, _corrected, _duk,
// _export.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include "velmora_saft/core/recent.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/rules/engine.h"
#include "velmora_saft/ui/main_window_pages.h"
#include "velmora_saft/ui/pages.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QThread;

namespace velmora_saft::ui::workers {
class AnalysisWorker;
class ExportWorker;
}

namespace velmora_saft::ui::main_window {

namespace fs = std::filesystem;
using core::recent::RecentItem;
using core::store::Project;
using rules::engine::Result;

// ---- texts ----------------------------------------------------------------------------------

inline constexpr const char* TITLE = "SAF-T Lumeris — verificarea declarației D406 · Velmora";
inline constexpr int WIDTH = 1440;
inline constexpr int HEIGHT = 900;
inline constexpr int SIDEBAR_WIDTH = 230;
inline constexpr const char* LOGO = "brand/logo.png";
inline constexpr int LOGO_WIDTH = 206;
inline constexpr const char* BRAND = "Velmora";
inline constexpr const char* BRAND_SUB = "SAF-T Lumeris · D406";
inline constexpr const char* SCROLL_SHEET = "QScrollArea { background: transparent; }";

struct NavButton {
    const char* key;
    const char* text;
    const char* icon;
};
// Side-bar order; the texts begin with two blanks that keep them clear of the icon.
inline constexpr NavButton NAV[] = {
    {"home", "  Fișier nou", "new"},
    {"results", "  Rezultate teste", "results"},
    {"data", "  Datele fișierului", "data"},
    {"d300", "  Simulare D300", "d300"},
    {"corrections", "  Corecturi", "edit"},
};
// The buttons that need an open project.
inline constexpr const char* PROJECT_KEYS[] = {"results", "data", "d300", "corrections"};
// Page keys in stack order.
inline constexpr const char* PAGE_KEYS[] = {"home", "progress", "results", "data", "d300", "corrections"};

inline constexpr const char* SEARCH_TEXT = "  Caută în fișier  (Ctrl+K)";
inline constexpr const char* SEARCH_TIP = "Caută un cont, un partener, o factură sau o sumă în toate secțiunile";
inline constexpr const char* DUK_TEXT = "  Validator ANAF (DUK)";
inline constexpr const char* DUK_TIP = "Alegeți folderul în care ați instalat DUK Integrator, ca testele DUK să ruleze";
inline constexpr const char* HELP_TEXT = "  Manual de utilizare";
inline constexpr const char* HELP_TIP = "Cum se folosește aplicația, pas cu pas (F1)";

// Analysis.
inline constexpr const char* WRONG_FILE_TITLE = "Fișier nepotrivit";
inline constexpr const char* WRONG_FILE_TEXT = "Alegeți fișiere SAF-T în format XML:";
inline constexpr const char* MISSING_TITLE = "Fișier lipsă";
inline constexpr const char* MISSING_TEXT = "Fișierul original nu mai există:";
inline constexpr const char* FAILED_TITLE = "Fișierul nu a putut fi analizat";
// A re-run rebuilds the project: the user's corrections and reviews in it would be lost.
inline constexpr const char* RERUN_TITLE = "Rulează din nou testele";
inline constexpr const char* RERUN_LOSES = "Analiza se reface de la zero din fișierele originale. Se pierd:";
inline constexpr const char* RERUN_LOSES_ONE = "Analiza se reface de la zero din fișierul original. Se pierd:";
inline constexpr const char* RERUN_EDITS = "corecturi în așteptare: ";
inline constexpr const char* RERUN_REVIEWS = "teste verificate (decizii și comentarii): ";
inline constexpr const char* RERUN_ASK = "Continuați?";
// How long the close waits for a stopping analysis before it interrupts its queries.
inline constexpr int CLOSE_WAIT_MS = 5000;
// After the interruption, how long the close still waits before it leaves the thread running.
inline constexpr int INTERRUPT_WAIT_MS = 500;
// How often a close asked by a signal looks again whether the dialog it left has gone.
inline constexpr int SIGNAL_RETRY_MS = 50;
// How often a change of the recent list put off by another window's lock is tried again.
inline constexpr int RECENT_RETRY_MS = 3000;

// Opening.
inline constexpr const char* OPEN_FAILED_TITLE = "Analiza nu poate fi deschisă";
inline constexpr const char* VANISHED_TEXT = "Fișierul analizei nu mai există:";
// A damaged earlier analysis of the files, kept beside the new one.
inline constexpr const char* SET_ASIDE_TITLE = "Analiza anterioară nu a putut fi citită";
inline constexpr const char* SET_ASIDE_TEXT =
    "Analiza anterioară a acestor fișiere nu a putut fi citită (fișierul ei este deteriorat), așa că fișierele au "
    "fost analizate din nou.";
inline constexpr const char* SET_ASIDE_TEXT_ONE =
    "Analiza anterioară a acestui fișier nu a putut fi citită (fișierul ei este deteriorat), așa că fișierul a "
    "fost analizat din nou.";
inline constexpr const char* SET_ASIDE_HELD = "Conținea ";
inline constexpr const char* SET_ASIDE_HELD_END = ", care nu au trecut la analiza nouă.";
inline constexpr const char* SET_ASIDE_HELD_END_ONE = ", care nu a trecut la analiza nouă.";
inline constexpr const char* SET_ASIDE_UNKNOWN = "Ce conținea (corecturi în așteptare, verificări) nu se poate citi.";
inline constexpr const char* SET_ASIDE_KEPT = "Fișierul ei va fi păstrat 30 de zile în:";
inline constexpr const char* ISSUES_QUERY = "SELECT 1 FROM information_schema.tables WHERE table_name = '_issues'";
inline constexpr const char* PERIOD_SEP = " – ";
// A recent analysis whose files changed since: analysed again, or opened as it was.
inline constexpr const char* CHANGED_TITLE = "Fișier modificat";
inline constexpr const char* CHANGED_TITLE_MANY = "Fișiere modificate";
inline constexpr const char* CHANGED_ONE_A = "Fișierul ";
inline constexpr const char* CHANGED_ONE_B = " s-a modificat după această analiză. Îl analizez din nou?";
inline constexpr const char* CHANGED_MANY_A = "Fișierele ";
inline constexpr const char* CHANGED_MANY_B = " s-au modificat după această analiză. Le analizez din nou?";
// What stays with the old analysis, which keeps its place in the recent list; its reviews also
// pass to the new one, its corrections are made again there.
inline constexpr const char* CHANGED_STAY_ONE = " rămâne la analiza veche";
inline constexpr const char* CHANGED_STAY_MANY = " rămân la analiza veche";
inline constexpr const char* CHANGED_STAY_LIST = ", păstrată în lista analizelor recente.";
inline constexpr const char* CHANGED_REVIEWS_PASS_ONE = " Verificarea trece și la analiza nouă";
inline constexpr const char* CHANGED_REVIEWS_PASS_MANY = " Verificările trec și la analiza nouă";
inline constexpr const char* CHANGED_EDITS_REDO_ONE = "corectura se reface pe ea";
inline constexpr const char* CHANGED_EDITS_REDO_MANY = "corecturile se refac pe ea";
inline constexpr const char* CHANGED_EDITS_ONLY_ONE = " Pe analiza nouă corectura se reface.";
inline constexpr const char* CHANGED_EDITS_ONLY_MANY = " Pe analiza nouă corecturile se refac.";
// A damaged analysis opened from the start page: kept aside as a new analysis keeps one.
inline constexpr const char* DAMAGED_TEXT =
    "Fișierul acestei analize este deteriorat și nu poate fi citit, așa că analiza nu poate fi deschisă.";
inline constexpr const char* DAMAGED_HELD = "Conținea ";
inline constexpr const char* DAMAGED_NONE =
    "Nu conținea corecturi în așteptare sau verificări. Deschideți din nou fișierul SAF-T pentru o analiză nouă.";
inline constexpr const char* DAMAGED_KEPT = "Fișierul ei va fi păstrat 30 de zile în:";
// The recent list's file did not read whole.
inline constexpr const char* LIST_SET_ASIDE_TITLE = "Lista analizelor recente era deteriorată";
inline constexpr const char* LIST_SET_ASIDE_TEXT =
    "Fișierul listei analizelor recente era deteriorat. Au rămas analizele care s-au putut citi, iar cele cu "
    "corecturi în așteptare sau verificări au fost aduse înapoi din proiectele lor. Fișierul deteriorat a fost "
    "păstrat în:";

// Counts.
inline constexpr const char* RESULTS_TEXT = "  Rezultate teste";
inline constexpr const char* EDITS_TEXT = "  Corecturi";
inline constexpr const char* EDITS_SAVED = " corecturi în listă — le aplicați din „Corecturi”";
inline constexpr const char* EDITS_SAVED_ONE = " corectură în listă — o aplicați din „Corecturi”";
inline constexpr int EDITS_SAVED_MS = 6000;

// Corrected copies.
inline constexpr const char* BEFORE_AFTER_TITLE = "Rezultatul corecturilor";
inline constexpr std::size_t SOLVED_SHOWN = 25;

// Validator kit.
inline constexpr const char* DUK_TITLE = "Validator ANAF (DUK)";
inline constexpr const char* DUK_FOUND = "DUK a fost găsit în:";
inline constexpr const char* DUK_RUNS = "Testele DUK rulează la fiecare analiză.";
inline constexpr const char* DUK_PROPOSED =
    "Alegeți acest folder cu „Aleg folderul DUK…”, ca testele DUK să ruleze la fiecare analiză.";
inline constexpr const char* DUK_NONE =
    "DUK nu a fost găsit pe acest calculator.\n\nDescărcați „DUK Integrator” pentru D406 de pe site-ul ANAF, "
    "dezarhivați-l, apoi alegeți folderul. Fără DUK, aplicația verifică doar schema XSD ANAF.";
inline constexpr const char* DUK_CHOOSE = "Aleg folderul DUK…";
inline constexpr const char* DUK_CLOSE = "Închide";
inline constexpr const char* DUK_FOLDER_CAPTION = "Folderul DUK Integrator";
inline constexpr const char* DUK_WRONG_TITLE = "Folder greșit";
inline constexpr const char* DUK_WRONG =
    "În acest folder nu am găsit DUKIntegrator_AnLunaUI.jar și lib/D406Validator.jar. Alegeți folderul "
    "kitului DUK (cel cu „dist”).";
inline constexpr const char* DUK_CHECKING = "Verific dacă pornește validatorul DUK…";
inline constexpr const char* DUK_BROKEN_TITLE = "DUK nu pornește";
inline constexpr const char* DUK_BROKEN = "Validatorul DUK din acest folder nu a putut fi pornit:";
inline constexpr const char* DUK_BROKEN_HINT =
    "Folderul nu a fost ales. Descărcați din nou kitul DUK Integrator de pe site-ul ANAF, dezarhivați-l complet "
    "și verificați că Java este instalat, apoi alegeți din nou folderul.";
inline constexpr const char* DUK_RERUN_TITLE = "DUK găsit";
inline constexpr const char* DUK_RERUN = "Rulez din nou testele pe fișierul deschis, ca să apară și testele DUK?";

// Export.
inline constexpr const char* REPORT_PREFIX = "Raport SAF-T ";
inline constexpr const char* DATA_PREFIX = "Date SAF-T ";
inline constexpr const char* NO_COMPANY = "SAF-T";
inline constexpr const char* SAVE_CAPTION = "Salvați fișierul Excel";
inline constexpr const char* SAVE_FILTER = "Excel (*.xlsx)";
inline constexpr const char* EXPORT_RUNNING = "Export în curs…";
inline constexpr const char* EXPORT_FAILED_TITLE = "Export eșuat";
inline constexpr const char* EXPORT_DONE_TITLE = "Export terminat";
inline constexpr const char* EXPORT_DONE_TEXT = "Fișierul a fost salvat:";
inline constexpr const char* EXPORT_SAVED = "Salvat: ";
inline constexpr int EXPORT_SAVED_MS = 8000;
inline constexpr const char* EXPORT_OPEN = "Deschide";
inline constexpr const char* EXPORT_CLOSE = "Închide";
inline constexpr const char* EXPORT_WAIT = "Aștept să se termine exportul Excel…";
inline constexpr const char* EXPORT_NO_PROGRAM_TITLE = "Registrul a fost salvat";
inline constexpr const char* EXPORT_NO_PROGRAM_A = "Registrul Excel a fost salvat în:\n";
inline constexpr const char* EXPORT_NO_PROGRAM_B =
    "Pe acest calculator nu este setat niciun program care să deschidă fișierele .xlsx. Deschideți registrul "
    "cu un program de calcul tabelar (de exemplu, după ce instalați unul) sau copiați-l pe alt calculator.";
// Closing while a copy or a workbook is being written.
inline constexpr const char* STOP_TITLE = "Închidere";
inline constexpr const char* STOP_COPY =
    "Se scrie copia corectată. Opriți scrierea și închideți aplicația? Copia nu se salvează.";
inline constexpr const char* STOP_EXPORT =
    "Un export Excel este în curs. Îl opriți și închideți aplicația? Registrul nu se salvează.";

// ---- pure helpers (tested on their own) -------------------------------------------------------

// Whether a path names an XML file: the text after its last dot, lower-cased, is "xml" (a name
// that is only ".xml" has no suffix).
bool _is_xml(const fs::path& path);

// The proposed workbook name of a project header for an export kind ("report" or any other).
QString _export_name(const core::store::Header& header, std::string_view kind);

// The window title: the open files (files_caption), " — ", TITLE; TITLE alone with no files. A
// literal "[*]" in a name is kept (Qt reads it as the modified marker otherwise).
QString _window_title(const std::vector<std::string>& files);

// The question asked when the files of a recent analysis changed since (file names, no folder),
// saying what stays with the old analysis when it holds pending corrections or reviewed tests.
QString _changed_question(const std::vector<std::string>& changed, std::int64_t edits = 0, std::int64_t reviewed = 0);

// What the user is told of a damaged earlier analysis that a build set aside.
// How many files the listed analysis at `db` has; 0 when it is not listed.
std::size_t _listed_files(const fs::path& db);
// `files`: how many the analysis has.
QString _set_aside_text(const core::store::SetAside& aside, std::size_t files);

// The tests a user reviewed: a decision other than "Neverificat", or a comment.
std::int64_t _reviewed_count(const std::map<std::string, std::pair<std::string, std::string>>& reviews);

// An analysis that is no longer of its files (changed_sources), and the user's work it holds.
struct Earlier {
    fs::path db;
    std::vector<std::string> files, changed;
    std::int64_t edits = 0;
    std::map<std::string, std::pair<std::string, std::string>> reviews;
    // Pending corrections or reviewed tests: work a new analysis would leave behind.
    bool holds_work() const { return edits > 0 || _reviewed_count(reviews) > 0; }
};
// What the analysis at `db` holds, when it is no longer of its files; none when it still is or
// cannot be opened (open_project says why).
std::optional<Earlier> _earlier_of(const fs::path& db);
// Of the recent analyses of exactly these files (by their real paths), newest first, the first
// that is no longer of them and holds pending corrections or reviewed tests; none when the
// analysis of the files as they are is stored already (it opens, nothing new is made).
std::optional<Earlier> _earlier_work(const std::vector<fs::path>& files);
// What a damaged analysis opened from the list held and where it is kept; `aside` none when
// nothing of it was moved (it held no work, or could not be moved).
QString _damaged_text(const std::optional<core::store::SetAside>& aside, bool held_none);

// The recent-list entry of an opened project.
RecentItem _recent_item(const fs::path& db_path, const std::vector<std::string>& files,
                        const core::store::Header& header, const std::vector<Result>& effective);

// What the window keeps of a project before its corrected copies are analysed.
struct Before {
    int score = 0;
    std::vector<std::pair<std::string, std::string>> failing;  // id, title, in the results' order
    // The review decisions and comments of that project, taken over by the copies' project.
    std::map<std::string, std::pair<std::string, std::string>> reviews;
    // False when only the reviews pass over (a changed file analysed again): no comparison box.
    bool compare = true;
};
Before _before_of(const std::vector<Result>& effective);
// Stores the kept reviews in the copies' project, for each test it has not reviewed itself.
void _take_over_reviews(Project& project, const Before& before);
// The text of the before/after box.
QString _before_after_text(const Before& before, const std::vector<Result>& after);

// Where the window first opens on a screen whose free area is `available`: the design size
// centred when it fits, else the whole free area, maximised.
struct Placement {
    QRect geometry;
    bool maximised = false;
};
Placement _placement(const QRect& available);

// ---- the window --------------------------------------------------------------------------------

// The modal steps the window takes beyond the shared message boxes (pages::seams().box), so that
// tests can answer them. Empty members run Qt's own dialogs and the desktop's file opener.
struct Seams {
    // A box with buttons (text, role) in order: the index of the button clicked, -1 otherwise.
    std::function<int(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                      const std::vector<std::pair<QString, QMessageBox::ButtonRole>>& buttons)>
        choose;
    std::function<QString(QWidget* parent, const QString& caption, const QString& start, const QString& filter)> ask_save;
    std::function<QString(QWidget* parent, const QString& caption, const QString& start)> ask_folder;
    std::function<bool(const fs::path& file)> open_default;
    // The analysis worker of a file list; tests may hand one that blocks.
    std::function<workers::AnalysisWorker*(std::vector<fs::path> files, bool rerun)> make_worker;
    // The export worker of one export, not started.
    std::function<workers::ExportWorker*(const QString& db_path, const fs::path& target, const QString& kind)> make_exporter;
};

class MainWindow : public QMainWindow, public pages::GlobalSearchHost {
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    // ---- state shared by the flows
    std::shared_ptr<Project> project;
    std::unique_ptr<workers::AnalysisWorker> worker;
    QPointer<workers::ExportWorker> exporter;  // the latest export
    std::optional<Before> _before;

    QButtonGroup* nav = nullptr;
    std::map<std::string, QPushButton*, std::less<>> btn;
    QPushButton* btn_search = nullptr;
    QPushButton* btn_duk = nullptr;
    QPushButton* btn_help = nullptr;
    QLabel* foot = nullptr;
    QStackedWidget* stack = nullptr;
    QScrollArea* scroll = nullptr;
    HomePage* home = nullptr;
    ProgressPage* progress = nullptr;
    ResultsPage* results = nullptr;
    DataPage* data = nullptr;
    D300Page* d300 = nullptr;
    CorrectionsPage* corrections = nullptr;
    std::vector<std::pair<std::string, QWidget*>> pages;

    Seams seams;
    int close_wait_ms = CLOSE_WAIT_MS;

    // ---- layout and navigation
    // Shows the window inside its screen's free area (_placement).
    void show_on_screen();
    void go(std::string_view key);
    void _set_project_nav(bool on);
    // The key of the page shown.
    std::string current() const;

    // ---- analysis
    // Checks the paths and starts their analysis; true when a worker was started. An earlier
    // analysis of the files that holds the user's work is asked about first (_ask_new_analysis):
    // "Nu" opens it instead.
    bool analyze(const std::vector<fs::path>& files, bool rerun = false);
    // analyze() without that question.
    bool _start_analysis(const std::vector<fs::path>& files, bool rerun);
    // The changed-files question about an earlier analysis, saying what stays with it; "Da" (true)
    // passes its reviews to the next analysis.
    bool _ask_new_analysis(const Earlier& earlier);
    void cancel();
    // Asks first when the open project holds pending corrections or review decisions, which the
    // rebuilt project would not have.
    void rerun();
    void _set_nav_enabled(bool on);
    void _analysis_failed(const QString& msg);
    void _analysis_done(const QString& db_path);
    // SIGINT, SIGTERM or SIGHUP (from app::main): the window closes as on a close request, without
    // questions (running work cancelled, temporary files removed, project closed), and the event
    // loop ends with status 1. An open dialog is left first.
    void close_on_signal(int signal);
    // True when the close left an analysis thread running (its queries did not stop): the process
    // must then end without destroying it.
    bool abandoned() const { return abandoned_ != nullptr; }

    // ---- opening and closing
    void open_recent(const RecentItem& item);
    // By value: callers pass the open project's own path. Saved results that are not current
    // (an earlier version of the tests, or none) run again first on a worker, behind the progress
    // page, as an analysis's do; `then` runs once the project is shown, not after a cancel.
    void open_project(fs::path db_path, std::function<void()> then = {});
    // Puts the open project at the top of the recent list with the results as shown now.
    void _remember_recent();
    // Says once that the recent list was damaged and where its file is kept.
    void _tell_list_set_aside();
    // Its entry follows the reviews: the counts change, the time it was opened stays.
    void _update_recent();
    void _close_project();

    // ---- counts, search, pending corrections
    void _update_results_count();
    void global_search(const QString& term = {}) override;
    void _edits_changed();
    void _update_edit_count();
    void _refresh_pending();

    // ---- corrected copies
    void _corrected(const QString& out, const QStringList& files);
    void _show_before_after();

    // ---- validator kit and manual
    void show_help();
    void choose_duk();

    // ---- export
    void export_(std::string_view kind);
    void _export_done(const QString& path);
    // Exports still writing.
    std::size_t running_exports() const;
    // Waits for the running exports behind the busy dialog; their reports are no longer shown.
    void _wait_exports();

    // A warning, information or question box in plain text (file names are never markup).
    QMessageBox::StandardButton _box(pages::BoxKind kind, const QString& title, const QString& text);
    int _choose(QMessageBox::Icon icon, const QString& title, const QString& text,
                const std::vector<std::pair<QString, QMessageBox::ButtonRole>>& buttons);

    // Public so that drops can be handed over as they arrive (and tested without a drag).
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _build_sidebar(QWidget* central);
    void _build_pages(QWidget* central);
    void _wire_pages();
    void _start_export(const fs::path& target, std::string_view kind);
    // The tests of the project just opened, on a worker; its opening goes on at the worker's end.
    void _test_on_open(std::function<void()> then);

    // The project closed last: the pages keep raw pointers to it, which must stay valid objects
    // (their connection closed) until the next project replaces it.
    std::shared_ptr<Project> _retired;
    // The outcomes of the tests just run for an opening, taken by the open_project that follows.
    std::optional<std::vector<Result>> _tested;
    workers::AnalysisWorker* abandoned_ = nullptr;
    bool _closing = false;
    int _signalled = 0;  // the signal that closes the window, 0 for none
    std::uint64_t _runs = 0;  // analyses started
    std::list<std::unique_ptr<workers::ExportWorker>> _exports;
};

// Paths of a QStringList as file-system paths (UTF-8 texts).
std::vector<fs::path> _paths(const QStringList& list);

}  // namespace velmora_saft::ui::main_window
