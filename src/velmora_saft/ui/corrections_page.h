#pragma once
// The "Corecturi" screen: every pending correction of the open project, deletion of some or all,
// and the generation of corrected copies on the apply worker's thread with a report at the end.
// The page keeps no corrections of its own: every refresh reads the project's list again.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "velmora_saft/core/value.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/editor/patcher.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;
class QThread;

namespace velmora_saft::core::store {
class Project;
}
namespace velmora_saft::ui::widgets {
class BusyDialog;
}

namespace velmora_saft::ui::corrections_page {

namespace fs = std::filesystem;
using editor::model::Edit;
using editor::patcher::ApplyReport;

inline constexpr const char* SAVE_FILTER = "SAF-T (*.xml)";

// The file name of `src` without its last extension, less one trailing "_v<digits>", "_corectat"
// or "_revizuit" (any case).
std::string _stem(const fs::path& src);
// The folder of `src` / stem + "_V<n>.xml" with the first n whose file does not exist there and
// that is not already the destination of another file of this run (two modules "decl.xml" and
// "decl_v2.xml" would otherwise both be offered "decl_V1.xml").
fs::path _proposed_path(const fs::path& src, const std::map<std::int64_t, fs::path>& chosen = {});

// Whether two paths name one file: equal once absolute with links resolved (a file still to be
// created by its folder's real path), or the same file through a hard link.
bool _same_file(const fs::path& a, const fs::path& b);

// Why a chosen destination cannot be used: it is its own source, another source of the project,
// or the destination of another file in this run; none when it can.
std::optional<QString> _refusal(const fs::path& dst, std::int64_t file, const std::vector<fs::path>& sources,
                                const std::map<std::int64_t, fs::path>& chosen);

inline constexpr const char* REFUSE_TITLE = "Alegeți alt nume";
inline constexpr const char* REFUSE_SOURCE = "Copia nu poate înlocui fișierul original.";
inline constexpr const char* REFUSE_OTHER_SOURCE = "Copia nu poate înlocui alt fișier sursă al declarației.";
inline constexpr const char* REFUSE_TWICE = "Acest nume a fost ales deja pentru copia altui fișier.";
// A source changed since the analysis: the writer would refuse the run, so no name is asked.
inline constexpr const char* CHANGED_TITLE = "Fișier modificat";
inline constexpr const char* CHANGED_ONE_A = "Fișierul ";
inline constexpr const char* CHANGED_ONE_B =
    " s-a modificat după ce a fost analizat; copia corectată nu poate fi scrisă. Analizați din nou fișierul și "
    "refaceți corecturile pe noua analiză.";
inline constexpr const char* CHANGED_MANY_A = "Fișierele ";
inline constexpr const char* CHANGED_MANY_B =
    " s-au modificat după ce au fost analizate; copiile corectate nu pot fi scrise. Analizați din nou fișierele și "
    "refaceți corecturile pe noua analiză.";

// A source moved or deleted since the analysis: refused as a changed one, before any name is asked.
inline constexpr const char* GONE_TITLE = "Fișier lipsă";
inline constexpr const char* GONE_ONE_A = "Fișierul ";
inline constexpr const char* GONE_ONE_B =
    " nu mai există unde a fost analizat; copia corectată nu poate fi scrisă. Puneți fișierul la loc sau analizați "
    "din nou fișierele și refaceți corecturile pe noua analiză.";
inline constexpr const char* GONE_MANY_A = "Fișierele ";
inline constexpr const char* GONE_MANY_B =
    " nu mai există unde au fost analizate; copiile corectate nu pot fi scrise. Puneți fișierele la loc sau "
    "analizați din nou fișierele și refaceți corecturile pe noua analiză.";

// Why no copy can be written: the files of `sources` (the project's file list) that are no longer
// the files analysed (`changed`, as Project::changed_sources gives them) and those no longer there
// (`gone`), each named as the writer names it; none when all are as analysed.
std::optional<QString> _changed_refusal(const std::vector<std::string>& sources, const std::vector<std::string>& changed,
                                        const std::vector<std::string>& gone = {});
// The files of `sources` that no longer exist where they were analysed.
std::vector<std::string> _gone_sources(const std::vector<std::string>& sources);
// Stopping a generation.
inline constexpr const char* CANCEL = "Anulează";
inline constexpr const char* CANCELLING = "Anulez… nu se salvează nicio copie.";
inline constexpr const char* CANCEL_TITLE = "Oprire";
inline constexpr const char* CANCEL_QUESTION = "Opriți scrierea copiei corectate? Nu se salvează nimic.";

// The field name an expert correction is stored under, before its path.
inline constexpr const char* EXPERT_PREFIX = "expert:";

// A value of a correction as the grids show it: numbers "1.234,50" (whole ones grouped from
// 10 000), dates dd.mm.yyyy; text, and anything not in the file's form, as it stands.
std::string _shown_value(const std::string& table, const std::string& column, const std::string& value);

// "Secțiune", "Linia XML", "Câmp", "Valoare actuală", "Valoare nouă", "Sursa", "Observații". The line
// is the one the change log names (editor::model::named_line): for a field of a note, the line of
// the note's start tag as the analysis stored it. Nothing here reads the source file.
core::Frame _edits_frame(const std::vector<Edit>& edits);


// What the page hands to the apply worker.
struct ApplyArgs {
    QString db_path;
    std::vector<Edit> edits;
    std::map<std::int64_t, fs::path> targets;
    bool recompute_totals = true;
    std::shared_ptr<std::atomic<bool>> cancel;  // set by "Anulează": the writer stops
};

class CorrectionsPage : public QWidget {
    Q_OBJECT

public:
    CorrectionsPage();
    ~CorrectionsPage() override;

    core::store::Project* project = nullptr;
    QLabel* count = nullptr;
    QPushButton* btn_del = nullptr;
    QPushButton* btn_clear = nullptr;
    QTableView* grid = nullptr;
    QCheckBox* totals = nullptr;
    QPushButton* btn_gen = nullptr;
    QLabel* empty = nullptr;
    std::vector<Edit> edits;  // row i of the grid is edits[i]

    // State of the last generation; kept until the next one replaces it.
    std::vector<fs::path> _files;
    QPointer<widgets::BusyDialog> wait;
    QPointer<QThread> worker;
    std::vector<Edit> _run_edits;  // what the worker was given: the writer's file order

    void load(core::store::Project* p);
    void refresh();
    void _delete_selected();
    void _clear();
    void _generate();
    void _progress(const QString& text);
    void _apply_failed(const QString& msg);
    void _applied(const ApplyReport& rep);
    bool running() const { return running_; }
    // Stops a running generation (after the question when `ask`); true when it was asked to stop.
    bool _cancel_run(bool ask);

    // Seams the tests answer. Default: the standard dialogs and the apply worker.
    std::function<QString(QWidget* parent, const QString& title, const QString& start, const QString& filter)> ask_save;
    // Empty by default: the standard question box (the one about stopping a run closes when the run ends).
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask_yes;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warn;
    std::function<void(QWidget* parent, const ApplyReport& rep, const std::vector<std::int64_t>& order)> show_report;
    // Creates and starts the worker, connected to _progress, _applied and _apply_failed (queued);
    // the page keeps the returned thread while it runs.
    std::function<QThread*(CorrectionsPage& page, ApplyArgs args)> start_worker;

signals:
    void changed();
    void generated(const QString& first, const QStringList& files);

private:
    void _finish_run();
    bool running_ = false;
    std::shared_ptr<std::atomic<bool>> cancel_;
};

}  // namespace velmora_saft::ui::corrections_page
