#pragma once
// The results page: score, counts and verdict of one analysis, the tests by category with filters,
// and the detail of the chosen test with its problem rows, its review and its corrections.
// One source file per concern: results_layout (widgets and wiring), results_load (header and
// summary), results_tree (the test list), results_detail (the chosen test), results_actions
// (review and correction actions).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QModelIndex>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include "velmora_saft/rules/engine.h"
#include "velmora_saft/ui/models.h"
#include "velmora_saft/ui/pages.h"

class QBoxLayout;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;

namespace velmora_saft::ui::widgets {
class Kpi;
class ScoreRing;
}  // namespace velmora_saft::ui::widgets

namespace velmora_saft::ui::pages {

using rules::engine::Result;
// Test id -> (decision, comment), as the engine's reviews() gives it.
using Reviews = std::map<std::string, std::pair<std::string, std::string>>;

// ---- texts ----------------------------------------------------------------------------------

inline constexpr const char* R_REPORT = "Raport Excel";
inline constexpr const char* R_REPORT_TIP =
    "Sumarul testelor, câte o foaie pentru fiecare test cu probleme și simularea D300";
inline constexpr const char* R_DATA = "Exportă datele în Excel";
inline constexpr const char* R_DATA_TIP = "Toate secțiunile fișierului; peste 1.048.576 de rânduri continuă pe foi noi";
inline constexpr const char* R_RERUN = "Rulează din nou testele";
inline constexpr const char* KPI_CLICK = "Clic: arată doar aceste teste.";
inline constexpr const char* KPI_SKIP_TIP = "Teste pentru secțiuni fără date în fișier. ";
inline constexpr const char* SOURCES[] = {"Toate testele", "Doar teste ANAF", "Doar teste Velmora"};
inline constexpr const char* SEARCH_HINT = "Caută un test…";
inline constexpr const char* TREE_HEAD[] = {"Test", "Secțiunea", "Probleme"};
inline constexpr const char* SECTION_TIP = "Partea din fișierul SAF-T verificată de test";
inline constexpr const char* PICK_TEST = "Alegeți un test din listă";
inline constexpr const char* NO_MATCH = "Niciun test nu corespunde filtrului";
inline constexpr const char* LEGEND =
    "<span style='background:#FDE2E1;color:#B42318;'>&nbsp;valoare greșită&nbsp;</span>&nbsp; "
    "<span style='background:#FEF0C7;'>&nbsp;informație lipsă&nbsp;</span>&nbsp; "
    "<span style='background:#DCFCE7;color:#166534;'>&nbsp;corectat (în listă)&nbsp;</span>&nbsp; "
    "<span style='color:#B42318;font-weight:bold;'>Diferență</span> = sumă calculată greșit";
inline constexpr const char* EDIT_HINT =
    "Dublu-clic pe o celulă marcată ✎ o corectează, inclusiv dacă e goală. Clic dreapta: fereastra de "
    "corectare sau rândul din XML.";
inline constexpr const char* COMMENT_HINT = "Comentariu (apare în raportul Excel)";
inline constexpr const char* R_REVIEW = "Revizuire:";
inline constexpr const char* R_SAVE = "Salvează";
inline constexpr const char* HEAD_MORE = "<a href='#'>▾ Urmează note despre fișier</a>";
inline constexpr const char* R_XML = "Vezi în XML";
inline constexpr const char* R_EDIT = "Fereastra de corectare…";
inline constexpr const char* R_EDIT_TIP = "Toate câmpurile rândului selectat, cu verificarea schemei (și modul expert)";
inline constexpr const char* R_FIX = "Corecturi propuse";
inline constexpr const char* R_FIX_SHOWN = "Corecturi propuse…";
inline constexpr const char* PICK_ROW = "Selectați mai întâi un rând din tabel.";
inline constexpr const char* ADDED_SEP = "  ·  ✔";

inline constexpr const char* UNKNOWN_COMPANY = "Companie necunoscută";
inline constexpr const char* NO_VALUE = "—";
inline constexpr const char* SUBTITLE_SEP = "  ·  ";
// Load warnings shown under the subtitle; the rest stay in the project's metadata.
inline constexpr std::size_t SHOWN_WARNINGS = 3;
// An analysis opened although its files changed since: its results describe the files as they were.
inline constexpr const char* STALE_ONE_A = "Analiza a fost făcută pe o versiune anterioară a fișierului ";
inline constexpr const char* STALE_ONE_B = ", care s-a modificat între timp.";
inline constexpr const char* STALE_MANY_A = "Analiza a fost făcută pe o versiune anterioară a fișierelor ";
inline constexpr const char* STALE_MANY_B = ", care s-au modificat între timp.";
inline constexpr const char* DUK_FAILED =
    "Validatorul ANAF (DUK) nu a putut rula, testele DUK nu au verificat fișierul: ";

// Problem rows read at most by the search for the first pending correction.
inline constexpr std::int64_t FIRST_EDIT_ROWS = 200;
// Rows of the findings grid always in view (a cell editor opens whole on any of them).
inline constexpr int GRID_ROWS = 3;
// Height the card's texts keep, when they need it, beside the grid (they scroll within it).
inline constexpr int TEXTS_FLOOR = 96;
// A badge wider than this wraps (the narrowest card holds about this much).
inline constexpr int WIDE_BADGE = 360;
// The list's width on a wide window, its least, and what it leaves the detail card at least
// before it narrows (the review row on two lines, the grid's columns readable).
inline constexpr int LIST_WIDTH = 540;
inline constexpr int LIST_FLOOR = 300;
inline constexpr int DETAIL_ROOM = 540;
// Below this page width (a laptop at 125 %) the page is laid out compactly: the counts under the
// header's texts, the source and search over the list, tighter margins, the card's texts lower.
inline constexpr int COMPACT_WIDTH = 960;
inline constexpr int TEXTS_FLOOR_COMPACT = 44;
inline constexpr int RING_COMPACT = 96;
inline constexpr int DETAIL_ROOM_COMPACT = 490;  // with tighter margins the review row keeps two lines

// ---- pure helpers (tested on their own) -------------------------------------------------------

// One verdict line: the bold mark and `what` in green or red, then `text` in ink.
QString _verdict_line(bool ok, const QString& what, const QString& text);

// Severity rank in the list: "eroare" 0, "avertisment" 1, "info" 2.
int _severity_rank(rules::engine::Severity s) noexcept;

// Positions into `results` in the order of the list: category, failed first, severity, id.
std::vector<std::size_t> _tree_order(const std::vector<Result>& results);

// ---------------------------------------------------------------------------------------------

// The scroll area of the detail card's texts; tells the page when its width or content changes.
class TextScroll : public QScrollArea {
public:
    explicit TextScroll(std::function<void()> on_change);
    // The height the area asks its layout for (its texts' height at its width); -1: Qt's own.
    void set_hint_height(int h);
    QSize sizeHint() const override;
    // Shows only whole lines of its labels: a line the edge would cut is left out of view until
    // it is scrolled in.
    void set_whole_lines(bool on);

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void _clip_lines();
    void _clip_soon();

    std::function<void()> on_change_;
    int hint_height_ = -1;
    bool whole_lines_ = false;
    bool clip_pending_ = false;
};

class ResultsPage : public QWidget {
    Q_OBJECT

public:
    ResultsPage();

    // Shows a project: header, summary and test list. The page keeps its own copies.
    void load(core::store::Project& project, std::vector<Result> results, Reviews reviews);
    // The results that count: every one whose decision is not in CLEARED.
    std::vector<Result> effective() const;
    // Score ring, the four counts and the verdict, from results and reviews.
    void refresh_summary();

    void set_filter(std::string_view f, bool refill = true);
    bool _visible(const Result& r) const;
    void fill_tree();
    void _on_select(QTreeWidgetItem* item, QTreeWidgetItem* prev = nullptr);

    // Fills the detail card for `r` (copied into `current`); nullptr empties it.
    void _show(const Result* r);
    std::string _sections(const Result& r);
    void _show_first_edit(models::LazyQueryModel& m);
    // The grid's floor: its header and GRID_ROWS rows, whatever the card's height.
    void _fit_grid_floor();

    models::EditOutcome _inline_edit(const models::Source& src, const std::string& text);
    void _save_review();
    // The row both row actions take: the selected row, else the row of `index` (the current cell),
    // else the first; -1 when the grid has none.
    int _action_row(const QModelIndex& index) const;
    void _show_xml(const QModelIndex& index);
    void _edit_row();
    void _propose();

    // State.
    core::store::Project* project = nullptr;
    std::vector<Result> results;
    Reviews reviews;
    std::optional<Result> current;
    std::string filter;

    // Header.
    widgets::ScoreRing* ring = nullptr;
    // Holds the name and the identification line with its notes, in whole lines; scrolls when
    // the window is too low for them beside the detail card. The verdict stands under it.
    TextScroll* h_scroll = nullptr;
    // The header's texts ask for their whole height; they may lose what the card needs.
    void _fit_header();
    bool fitting_header_ = false;
    QLabel* company = nullptr;
    QLabel* subtitle = nullptr;
    QLabel* verdict = nullptr;
    // Under the texts when notes of the file are below their view: a click scrolls to them.
    QLabel* h_more = nullptr;
    void _fit_more();
    QPushButton* btn_report = nullptr;
    QPushButton* btn_data = nullptr;
    QPushButton* btn_rerun = nullptr;
    widgets::Kpi* k_err = nullptr;
    widgets::Kpi* k_warn = nullptr;
    widgets::Kpi* k_ok = nullptr;
    widgets::Kpi* k_skip = nullptr;

    // Filters and list.
    std::vector<std::pair<std::string, QPushButton*>> chips;  // in FILTERS order
    QComboBox* source = nullptr;
    QLineEdit* search = nullptr;
    QTreeWidget* tree = nullptr;

    // Detail card.
    QLabel* d_title = nullptr;
    QLayout* d_badges = nullptr;  // wraps: a long badge never widens the card
    QLabel* d_expl = nullptr;
    QLabel* d_remedy = nullptr;
    QLabel* d_count = nullptr;
    QLabel* d_legend = nullptr;
    QTableView* grid = nullptr;
    QLabel* d_hint = nullptr;
    // Holds the card's texts, from the title to the legend; scrolls when the card is short.
    TextScroll* d_scroll = nullptr;
    // The texts' area as tall as its texts at its width, so the grid gets the rest.
    void _fit_texts();
    bool fitting_ = false;
    QComboBox* decision = nullptr;
    QLineEdit* comment = nullptr;
    QPushButton* btn_save = nullptr;
    QPushButton* btn_xml = nullptr;
    QPushButton* btn_edit = nullptr;
    QPushButton* btn_fix = nullptr;

    QPushButton* chip(std::string_view name) const;
    // The list's width until the user moves the splitter: never more than leaves the card
    // DETAIL_ROOM, so a laptop's narrow window narrows the list, not the card.
    void _fit_split();
    // The stored decision of a test; "" without one.
    std::string _decision(const std::string& rule_id) const;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

signals:
    void edits_changed();
    // A review decision or comment was saved: the window's counts and the recent entry follow.
    void reviews_changed();
    void export_report();
    void export_data();
    void rerun();

private:
    // Per result of `results`, what every refill of the list needs and is slow to build: the
    // lower-cased "id title explanation" for the search and the section label (parsed from the
    // test's SQL). Rebuilt when the list's ids change.
    struct Cached {
        std::string id;
        QString hay;
        QString section;
    };
    std::vector<Cached> cache_;
    // The counts' and the buttons' columns of the header, beside its texts.
    QLayout* head_side_[2] = {nullptr, nullptr};
    QSplitter* split_ = nullptr;
    // The layouts the compact arrangement moves or tightens (`_fit_compact`).
    void _fit_compact();
    bool compact_ = false;
    // The room the window gives the page (its scroll area's view), which a page held at its
    // least width would not see in its own width.
    QWidget* room_ = nullptr;
    QBoxLayout* root_ = nullptr;
    QBoxLayout* head_rows_ = nullptr;  // the header's columns, then (compact) the counts
    QBoxLayout* head_cols_ = nullptr;
    QBoxLayout* kpi_col_ = nullptr;
    QGridLayout* kpi_grid_ = nullptr;
    QBoxLayout* filters_ = nullptr;
    QWidget* list_tools_ = nullptr;  // over the list: the source and the search when compact
    QBoxLayout* card_lay_ = nullptr;
    QBoxLayout* actions_ = nullptr;
    QBoxLayout* texts_lay_ = nullptr;
    bool split_moved_ = false;  // by the user: the list keeps its width from then on
    void _refresh_cache();
    // The position of `r` in `results` with its cache entry ready; none for a result from elsewhere.
    std::optional<std::size_t> _cached(const Result& r) const;
    // The test's section_label(), from the cache when it can.
    std::string _section_label(const Result& r);
};

}  // namespace velmora_saft::ui::pages
