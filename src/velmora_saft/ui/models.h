#pragma once
// Grid models: the display form of cell values, the paged model over a project query (pages of
// PAGE rows read on demand, at most MAX_PAGES kept) and the model over a small in-memory table.
#include <QAbstractTableModel>
#include <QColor>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/value.h"

namespace velmora_saft::core::store {
class Project;
}

namespace velmora_saft::editor::model {
struct Edit;
}

namespace velmora_saft::ui::models {

using core::Frame;
using core::Row;
using core::Value;
using core::ValueType;

inline constexpr std::int64_t PAGE = 500;
inline constexpr std::size_t MAX_PAGES = 40;
// Keys of a page spanning fewer row ids than this (per table) are read by range scans.
inline constexpr std::int64_t SPLIT_SPAN = 4 * PAGE;
inline constexpr std::string_view ISSUES_COL = "Probleme";
inline constexpr std::string_view LINE_LABEL = "Linia XML";
inline constexpr std::string_view ISSUES_TIP = "Testele care semnalează rândul. Celula cu problema este colorată.";

inline constexpr QColor BAD_BG{0xFD, 0xE2, 0xE1};
inline constexpr QColor BAD_FG{0xB4, 0x23, 0x18};
inline constexpr QColor MISSING_BG{0xFE, 0xF0, 0xC7};
inline constexpr QColor EDITED_BG{0xDC, 0xFC, 0xE7};
inline constexpr QColor EDITED_FG{0x16, 0x65, 0x34};
inline constexpr QColor LINE_FG{0x5B, 0x6B, 0x7D};
inline constexpr QColor MISSING_FG{0x93, 0x37, 0x0D};

inline constexpr std::string_view MISSING_TEXT = "— lipsește —";
inline constexpr std::string_view MISSING_FIELD_COL = "Câmp necompletat";
inline constexpr std::string_view DIFF_PREFIX = "Diferență";
inline constexpr double DIFF_TOL = 0.005;
inline constexpr std::string_view EDIT_MARK = " ✎";
inline constexpr std::string_view EDIT_TIP = "Dublu-clic pe o celulă din această coloană o corectează direct.";
inline constexpr std::string_view FIELD_TIP = "Aceasta este valoarea care nu trece testul.";

// Result fields that belong to the finding's VAT row.
inline constexpr std::string_view TAX_COLS[] = {"TaxType", "TaxCode", "TaxPercentage", "TaxBase", "TaxAmount"};

// ---- display form ---------------------------------------------------------------------------

// Display text of a cell: whole numbers grouped with "." from 10000 up, other numbers with two
// decimals ("." between thousands, "," before the decimals; the double's exact value rounded half
// to even), dates as dd.mm.yyyy, "" for null and NaN, texts unchanged, "True"/"False".
std::string fmt(const Value& v);
// The same, knowing the column's type: a 128-bit integer too wide for int64 arrives as a decimal of
// scale 0 and is still shown as a whole number in an integer column.
std::string fmt(const Value& v, ValueType column);

// The text a cell's editor starts from: numbers in exact digits with a decimal comma and no
// thousands separator (what the corrections model reads back as the same value), others as fmt.
std::string _edit_text(const Value& v);
// The editor's start for a cell with a pending correction: its new value (XML form) as the user
// would type it: decimal comma for numbers, dd.mm.yyyy for dates, other texts unchanged.
std::string _pending_edit_text(const std::string& xml_value, ValueType column, const Value& file_value);

// A typed number with more decimals than a field of `kind` keeps ("MONEY" 2, "INT" none) is never
// rounded. An amount gets the sentence that names the thousands reading where the text has one
// ("1.677" is 1677 to a Romanian eye); an integer field gets INT_REFUSAL, the schema's own words.
// None when the text is no such number.
inline constexpr const char* INT_REFUSAL = "Trebuie să fie un număr întreg.";
std::optional<std::string> _decimals_refusal(std::string_view typed, std::string_view kind);

// A number of any kind (NaN included), never a truth value.
bool _is_num(const Value& v);
// Whether the value converts to a double: numbers and truth values do; a text must be one decimal
// number (optional sign, digits with at most one ".", optional exponent, single "_" between digits,
// or inf/infinity/nan) between white space. A comma is never a decimal separator.
bool _looks_num(const Value& v);
bool _looks_num(std::string_view s);

// ---- paged query model ----------------------------------------------------------------------

// Creates or replaces the keys table `name` (_rn from 1 in the order k1, k2; k1, k2) from `sql`,
// which yields k1 and k2; `params` are bound to its placeholders. Unbounded: run it off the GUI
// thread on a cursor of its own.
void build_keys(core::db::Connection& con, std::string_view sql, std::string_view name,
                const std::vector<Value>& params = {});

// The field of the file behind a grid cell: analysis table, row id, column.
struct Source {
    std::string table;
    std::int64_t row = 0;
    std::string field;
    auto operator<=>(const Source&) const = default;
};

// The flags of one row: column (none for the whole row) to the ids of the tests that flag it,
// in the order read.
using CellMap = std::map<std::optional<std::string>, std::vector<std::string>, std::less<>>;

struct KeysOption {
    std::optional<std::string> sql;  // given and not empty: the keys table is built first
    std::string name;                // the keys table the pages are read through
};

struct LazyOptions {
    std::optional<std::string> source_table;  // data mode: the file table shown
    std::vector<std::string> fields;          // result columns holding a finding's wrong value
    std::map<std::string, std::string> rule_titles;
    std::optional<KeysOption> keys;
    std::vector<Value> params;  // bound to the placeholders of the query: user text is never spliced
    // The object whose life bounds the project (the window that owns it). When it is gone after
    // on_edit returned (its modal boxes run the event loop), the model reads nothing more.
    QPointer<QObject> project_owner;
};

// What became of a typed cell: stored, left (the value unchanged, or the user declined a warning),
// or refused in a "Valoare respinsă" box, in which case the grid keeps its editor open on the text
// as typed for the user to mend. A plain answer is an outcome: true stored, false left.
struct EditOutcome {
    bool recorded = false;
    bool refused = false;
    EditOutcome(bool stored = false) : recorded(stored) {}  // NOLINT(google-explicit-constructor)
    static EditOutcome refusal() {
        EditOutcome o;
        o.refused = true;
        return o;
    }
    operator bool() const { return recorded; }  // NOLINT(google-explicit-constructor)
};

// The rows of `table` that belong to the note `up` levels above row `row` (a journal note, an
// invoice, a payment): the rows the reader found under that very element, by the place of its start
// tag (_note_line, _note_nth), never by their values. {row} for up 0, a level other than the note's,
// or a project stored before rows carried the place. A field of that note corrected from any of
// these rows is one correction.
std::vector<std::int64_t> note_rows(core::store::Project& project, std::string_view table, std::int64_t row, int up);
// Once a correction of a note's field is stored: the same field's pending corrections of the same
// note (by its stored place) on its other rows go, so the note keeps one. Another note's corrections
// are never touched, and without the place (an earlier project) nothing else is.
void _drop_note_twins(core::store::Project& project, const editor::model::Edit& e);

// A Qt model over a project query, read page by page. Without keys the pages are read by OFFSET,
// which is only stable for a scan of one table (checked at construction); any other query goes
// through a keys table. Every Qt operation catches its errors, reports them and answers empty.
class LazyQueryModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // Builds the keys table when asked (through the busy runner), learns the columns (LIMIT 0) and
    // counts the rows once. Database errors reach the caller.
    LazyQueryModel(core::store::Project& project, std::string query, QObject* parent = nullptr,
                   LazyOptions options = {});

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Hands the cell's source and the typed text to on_edit; when it answers true, reads the pending
    // corrections again and repaints the whole row. False, changing nothing, otherwise.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // The rows of a page (0-based), read when not cached; past the end an empty page. A read that
    // fails raises and leaves the cache as it was.
    const std::vector<Row>& _page(std::int64_t page) const;
    // The value of grid row `row` at query column `col` (a position in all_cols); null past the end.
    Value raw(std::int64_t row, std::size_t col) const;
    // Every query column (technical ones included) to the row's value; the later of equal names wins.
    std::map<std::string, Value> row_dict(std::int64_t row) const;

    // Rebuilds the pending corrections from _edits (expert ones left out). On a failure the map
    // is empty and, unless the project simply has no corrections table yet, the failure is logged.
    void reload_pending();
    // Whether _issues flags any row of the shown table (or of its VAT rows); false on any failure.
    bool _table_has_issues() const;
    // Flags of `table` for the row ids between the smallest and the largest of `ids`.
    std::map<std::int64_t, CellMap> _fetch_issues(const std::string& table, const std::vector<std::int64_t>& ids) const;
    // The flags of a grid row: the line's, then those of the VAT row beside it, merged by column.
    CellMap _row_issues(std::int64_t row) const;
    std::size_t cached_flag_pages() const { return flags_.size(); }
    bool is_flag_cached(std::int64_t page) const { return flags_.count(page) != 0; }

    // The field of the file behind a cell (grid row, visible column); none when it cannot be corrected.
    // In result mode only a column whose row names its field in "_c_<caption>" has one.
    std::optional<Source> cell_source(std::int64_t row, int vcol) const;
    // Whether a query column's cells can be corrected (the header's edit mark); in result mode as
    // the first grid row says.
    bool _col_editable(std::string_view name) const;

    core::store::Project& project() const { return *project_; }
    const std::optional<std::string>& keys() const { return keys_; }
    const std::string& query() const { return query_; }
    const std::vector<Value>& params() const { return params_; }
    const std::optional<std::string>& source_table() const { return source_table_; }
    const std::set<std::string, std::less<>>& fields() const { return fields_; }
    const std::map<std::string, std::string>& rule_titles() const { return rule_titles_; }
    const std::vector<std::string>& all_cols() const { return all_cols_; }
    const std::vector<ValueType>& col_types() const { return col_types_; }
    // Grid columns in display order: positions in all_cols, -1 for the issues column.
    const std::vector<int>& visible() const { return visible_; }
    std::int64_t count() const { return count_; }
    bool with_tax() const { return with_tax_; }
    bool has_issues() const { return has_issues_; }
    const std::map<Source, std::pair<std::string, std::string>>& pending() const { return pending_; }
    std::size_t cached_pages() const { return pages_.size(); }
    bool is_cached(std::int64_t page) const { return pages_.count(page) != 0; }
    // Statements run on the database so far; tests use it to prove what reads nothing.
    std::size_t queries() const { return queries_; }
    // Pages read table by table (_split_page).
    std::size_t split_pages() const { return split_pages_; }

    // Set by the screen: builds, checks and stores a correction typed in a cell; true when stored.
    std::function<EditOutcome(const Source& src, const std::string& text)> on_edit;
    // Whether the last typed text was refused (asked once, by the grid's editor, right after the
    // commit): the editor then opens again on the text as typed.
    bool _take_refusal() { return std::exchange(refused_, false); }

private:
    Frame _query(core::db::Connection& con, const std::string& sql, const std::vector<Value>& params) const;
    Value _scalar(const std::string& sql, const std::vector<Value>& params) const;
    const std::vector<Row>& _read_page(std::int64_t page) const;
    // A page of the line-with-tax form read table by table: its keys, then one range scan of the
    // lines and one of the VAT blocks, put together here. The three-table join made DuckDB run
    // several pipelines, each spread over all its threads, for 500 rows: the slowest pages waited
    // on thread hand-offs. None when the page's keys lie too far apart (the join reads less).
    std::optional<Frame> _split_page(core::db::Connection& cur, std::int64_t page) const;
    void _report(const char* where) const noexcept;
    QVariant _data(const QModelIndex& index, int role) const;
    QVariant _issues_cell(std::int64_t row, int role) const;
    void _index_columns();
    // The row of the page cache, or null past the end.
    const Row* _row_at(std::int64_t row) const;
    // The flags of a page, read when not cached (at most MAX_PAGES kept, the first stored leaves first).
    using PageFlags = std::map<std::pair<char, std::int64_t>, CellMap>;
    const PageFlags& _page_flags(std::int64_t page) const;
    struct CellIssue {
        const std::vector<std::string>* line = nullptr;
        const std::vector<std::string>* tax = nullptr;
        bool any() const { return (line && !line->empty()) || (tax && !tax->empty()); }
    };
    CellIssue _cell_issue(std::int64_t row, const std::string& name) const;
    std::optional<Source> _source(const Row* rec, int ci) const;
    bool _editable(const std::string& table, const std::string& field) const;
    bool _edit_mark(int ci) const;

    core::store::Project* project_;
    bool refused_ = false;
    std::optional<std::string> keys_;
    std::string query_;
    std::vector<Value> params_;
    std::optional<std::string> source_table_;
    std::set<std::string, std::less<>> fields_;
    std::map<std::string, std::string> rule_titles_;
    std::vector<std::string> all_cols_;
    std::vector<ValueType> col_types_;
    std::vector<int> visible_;
    std::int64_t count_ = 0;
    bool with_tax_ = false;
    bool has_issues_ = false;
    bool tax_join_ = false;  // the query joins tax_info as x
    // The query is line_with_tax_sql over keys_ (technical form or not): pages by _split_page.
    std::optional<bool> split_technical_;
    mutable std::size_t split_pages_ = 0;
    std::map<Source, std::pair<std::string, std::string>> pending_;
    QPointer<QObject> project_owner_;
    bool owner_given_ = false;

    // Indexes worked out once: data() runs per cell and role.
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    std::size_t row_first_ = NONE, tax_first_ = NONE;  // flags read the first column of a name
    std::size_t row_last_ = NONE, tax_last_ = NONE, table_last_ = NONE;  // sources, as row_dict
    struct ColInfo {
        bool technical = true;
        bool tax_info_col = false;         // a tax_info column name
        std::size_t c_col = NONE;          // result mode: the "_c_<name>" column naming its field
        std::optional<std::string> table;  // data mode: the table behind the column when editable
    };
    std::vector<ColInfo> info_;
    mutable std::map<std::string, std::set<std::string, std::less<>>, std::less<>> editable_;
    mutable std::map<std::int64_t, PageFlags> flags_;
    mutable std::deque<std::int64_t> flag_order_;

    mutable std::map<std::int64_t, std::vector<Row>> pages_;
    mutable std::deque<std::int64_t> page_order_;  // order of storing: the first stored leaves first
    mutable std::size_t queries_ = 0;
    // A page that just failed is not read again until the event loop turns, so one repaint of its
    // cells runs one failing query and reports once.
    mutable std::optional<std::pair<std::int64_t, std::exception_ptr>> failed_;
    mutable std::exception_ptr reported_;
};

// Whether the plan of `query` reads one table without reordering it (scan, filter, projection,
// limit), the only shape whose rows OFFSET pages without an ORDER BY return in a stable order.
bool _is_one_table_scan(core::db::Connection& con, const std::string& query, const std::vector<Value>& params);

// ---- small in-memory table ------------------------------------------------------------------

// Read-only model over a complete frame, every cell in the display form, numbers right-aligned.
class FrameModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit FrameModel(Frame df, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const Frame df;
};

}  // namespace velmora_saft::ui::models
