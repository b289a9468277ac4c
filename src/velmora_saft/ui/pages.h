#pragma once
// The screens' shared vocabulary and helpers: review decisions, the edit triggers of correctable
// grids, amounts and short dates, the grid's right-click menu with its search term, the section
// column of mixed results and test titles by id. The texts live here, once, in UTF-8.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractItemView>
#include <QMessageBox>
#include <QString>

#include "velmora_saft/core/value.h"
#include "velmora_saft/ui/models.h"

class QAction;
class QDialog;
class QMenu;
class QPoint;
class QTableView;
class QWidget;

namespace velmora_saft::core::store {
class Project;
}

namespace velmora_saft::ui::pages {

using core::Value;
using Record = std::map<std::string, Value>;  // one grid row as LazyQueryModel::row_dict gives it

// ---- vocabulary -----------------------------------------------------------------------------

// Review decisions, in the order the review choice offers them; stored and compared as exact text.
inline constexpr std::array<std::string_view, 4> DECISIONS = {
    "Neverificat", "De corectat", "Justificat (acceptat)", "Fals pozitiv"};
// The decisions that take a test out of the window's score and counts.
inline constexpr std::array<std::string_view, 2> CLEARED = {"Justificat (acceptat)", "Fals pozitiv"};
bool is_cleared(std::string_view decision) noexcept;

// Correctable grids start editing on a double click, the edit key or typing over a cell that can
// be corrected (only those are editable).
inline constexpr QAbstractItemView::EditTriggers EDIT_TRIGGERS =
    QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed;

// The results page's filter chips, in order.
inline constexpr std::array<std::string_view, 6> FILTERS = {
    "Cu probleme", "Toate", "Erori", "Avertismente", "Trecute", "Nu se aplică"};

// Message-box titles and texts of the grid actions.
inline constexpr const char* T_CORRECT = "Corectare";
inline constexpr const char* T_REFUSED = "Valoare respinsă";
inline constexpr const char* T_CHECK = "Verificați valoarea";
inline constexpr const char* T_XML = "Linia din XML";
inline constexpr const char* SAVE_ANYWAY = "\n\nSalvați corectura totuși?";
inline constexpr const char* NO_RECORD =
    "Această constatare nu indică un rând anume din fișier (de exemplu un total sau un sold). "
    "Corectați rândurile care o produc din „Datele fișierului”.";
inline constexpr const char* NO_LINE = "Această constatare este un total pe tot fișierul și nu are o linie anume.";
inline constexpr const char* FILE_GONE = "Fișierul original nu mai există:";

// Grid menu entries.
inline constexpr const char* M_COPY = "Copiază valoarea";
inline constexpr const char* M_SEARCH_A = "Caută „";
inline constexpr const char* M_SEARCH_B = "” în tot fișierul…";
inline constexpr const char* M_CELL = "Corectează celula (dublu-clic)";
inline constexpr const char* M_ROW = "Fereastra de corectare a rândului…";
inline constexpr const char* M_XML = "Vezi rândul în fișierul XML";
// The search entry shows at most this many code points of the term; longer ones are cut to one
// less and "…".
inline constexpr std::size_t MENU_TERM_CHARS = 30;

// The column that names the section of each row of a mixed result table.
inline constexpr std::string_view SECTION_COL = "Secțiune";

// ---- display helpers ------------------------------------------------------------------------

// An amount in lei: "" for null, else the two-decimal display form and " lei" ("1.234,50 lei").
std::string money(const Value& v);
std::string money(std::optional<double> v);

// The trimmed text cut to 10 code points; "YYYY-MM-DD…" becomes "DD.MM.YYYY" (any ten characters
// with "-" fifth are rearranged alike).
std::string _short_date(std::string_view s);

// A whole count as page texts write it: "." between groups from 1000 up ("1.234", "999").
std::string thousands(std::int64_t n);

// A count before its noun: `thousands(n)` (the plain digits when not `group`), a blank, then `one`
// for exactly 1, else `many`, after "de " when the last two digits are 00 (n not 0) or 20 to 99
// ("1 rând", "2 rânduri", "20 de rânduri", "101 rânduri", "1.234 de rânduri").
std::string counted(std::int64_t n, std::string_view one, std::string_view many, bool group = true);

// The files of an analysis as one name: the first file's name (no folder), then " și încă N" for
// a declaration in several files; "" for none.
std::string files_caption(const std::vector<std::string>& files);

// A cell's value as the XML file writes it: reals with at most two decimals and no trailing zeros,
// dates as YYYY-MM-DD (a time dropped), anything else as trimmed text; "" for null and NaN.
std::string search_term(const Value& v);

// The search entry's shown term: whole up to MENU_TERM_CHARS code points, else cut with "…".
std::string _menu_term(std::string_view term);

// The "Secțiune" column of a result table whose rows come from two or more sections:
// "CASE _table WHEN 'gl_entries' THEN 'Registru jurnal' … ELSE _table END AS \"Secțiune\"".
// None for a missing or empty table, one section only, or any failure of the query.
std::optional<std::string> section_case(core::store::Project& project, std::string_view table);

// Test id -> title, for every test of the catalogue.
std::map<std::string, std::string> rule_titles();

// The project's header with the period that all its files cover: the first SelectionStartDate and
// the last SelectionEndDate (several months analysed together).
std::vector<std::pair<std::string, Value>> span_header(core::store::Project& project);

// A whole number from a grid value: integers, whole reals and decimals (12.0 -> 12), digit texts;
// none for anything else.
std::optional<std::int64_t> _as_int(const Value& v);

// ---- seams ----------------------------------------------------------------------------------

// The modal steps of the grid actions, replaceable so that tests answer them without an event
// loop. Empty members run Qt's own boxes, dialogs and menus.
enum class BoxKind { Information, Warning, Question };
struct Seams {
    std::function<QMessageBox::StandardButton(BoxKind, QWidget* parent, const QString& title, const QString& text)> box;
    std::function<int(QDialog& dialog)> exec;
    std::function<QAction*(QMenu& menu, const QPoint& global_pos)> menu;
};
Seams& seams();

QMessageBox::StandardButton _box(BoxKind kind, QWidget* parent, const QString& title, const QString& text);
int _exec(QDialog& dialog);

// ---- corrections from a grid ---------------------------------------------------------------

// Records what was typed into a cell as a correction of the field behind it (`src`, from the grid
// model): the model's refusal in a "Corectare" box, a blocking check in "Valoare respinsă",
// warnings asked in "Verificați valoarea". True when a correction was stored; an unchanged value
// is ignored silently; a refused one says so (the grid then keeps the text for the user to mend).
models::EditOutcome inline_edit(QWidget* parent, core::store::Project& project, const models::Source& src, const std::string& text);

// Opens the row correction dialog on the record behind a grid row (its _table and _row); a row
// without a record gets a "Corectare" box. True when the dialog stored corrections.
bool edit_record(QWidget* parent, core::store::Project& project, const Record& rec);

// ---- grid menu ------------------------------------------------------------------------------

// What a grid's top-level window offers for the menu's whole-file search (the main window).
class GlobalSearchHost {
public:
    virtual ~GlobalSearchHost() = default;
    virtual void global_search(const QString& term) = 0;
};

using ProjectGetter = std::function<core::store::Project*()>;

// Gives `grid` (over a LazyQueryModel) its right-click menu: copy the shown value, search the
// value in the whole file, correct the cell, correct the row, show the row in the XML file.
// `after_edit` runs after the row dialog stored corrections.
void grid_menu(QWidget* parent, QTableView* grid, ProjectGetter project_getter, std::function<void()> after_edit);

// The menu for a right click at `pos` (viewport coordinates); nothing off a cell, over another
// model, or without a project.
void _show_grid_menu(QWidget* parent, QTableView* grid, const ProjectGetter& project_getter,
                     const std::function<void()>& after_edit, const QPoint& pos);

}  // namespace velmora_saft::ui::pages
