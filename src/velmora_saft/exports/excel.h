#pragma once
// The two workbooks of the application, the report and the data export, on libxlsxwriter in
// constant-memory mode: every sheet is written strictly from its first row down (a row once left
// cannot be written again), query results stream from the project in batches and continue on
// numbered sheets at the row limit. The target file appears only when a workbook is closed
// successfully: it is written under a temporary name beside the target (unpredictable, created
// exclusively, never through a link), read back whole (exports/book_check) and renamed over it.
// The library's own temporary files (the sheets' rows, each part as it is assembled) go to a
// private folder beside the target, on the target's file system, or in the data folder when the
// target's folder takes no folder.
//
// libxlsxwriter formats numbers with printf, which follows the locale: a _Book switches its thread
// to the "C" numeric locale for its whole life, so that a Romanian locale never writes "1234,5"
// into the sheet XML. Its number texts are replaced with the shortest form of each double (see
// ExactNumbers in excel.cpp), so a cell reads back as exactly the value written.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "velmora_saft/core/temp_file.h"
#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/outputs.h"
#include "velmora_saft/core/value.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace velmora_saft::core::store {
class Project;
}
namespace velmora_saft::rules::engine {
struct Result;
}
namespace velmora_saft::exports::analysis {
struct Block;
}

namespace velmora_saft::exports::excel {

namespace fs = std::filesystem;
using core::Value;
using core::store::Project;

inline constexpr std::int64_t MAX_ROWS = 1048576;
// Data rows under the header row of a sheet.
inline constexpr std::int64_t DATA_ROWS = MAX_ROWS - 1;
// Rows fetched from the project at a time.
inline constexpr std::size_t BATCH = 50000;

// A progress callback: one message text.
using Progress = std::function<void(const std::string&)>;

inline constexpr std::string_view BRAND = "#0C2F57";
inline constexpr std::string_view HEAD_BG = "#ADD8E6";
inline constexpr std::string_view TABLE_HEAD_BG = "#778899";
inline constexpr std::string_view LABEL_BG = "#CAE1FF";
inline constexpr std::string_view NOTE_BG = "#EEE8AA";
inline constexpr std::string_view REPEAT_BG = "#EAF6FB";
inline constexpr std::string_view TOTAL_BG = "#DCE6F1";
inline constexpr std::string_view BAD_BG = "#FFC7CE";
inline constexpr std::string_view BAD_FG = "#9C0006";

// Line table -> its first line-level column; the columns before it repeat the document's header.
inline const std::map<std::string_view, std::string_view> LINE_START{
    {"sales_invoices", "LineNumber"},
    {"purchase_invoices", "LineNumber"},
    {"payments", "LineNumber"},
    {"gl_entries", "RecordID"},
};
// Severity value -> name of the summary's format.
inline const std::map<std::string_view, std::string_view> SEV_FMT{
    {"eroare", "f_err"}, {"avertisment", "f_warn"}, {"info", "f_bold"}};
// Result status -> the text shown.
inline const std::map<std::string_view, std::string_view> STATUS_LABEL{
    {"ok", "Trecut"}, {"fail", "Probleme"}, {"skipped", "Nu se aplică"}, {"error", "Nu a rulat"}};
// Column widths of the analysis sheet; their number is also the span of its merged rows.
inline constexpr std::array<double, 9> ANALYSIS_WIDTHS{34, 44, 18, 18, 18, 18, 18, 18, 30};

inline constexpr std::string_view LINE_HEADER = "Linia în XML";
// What the user reads when the workbook cannot replace its target (most often: open in Excel).
inline constexpr std::string_view LOCKED_TEXT =
    "Fișierul Excel este deschis în alt program. Închideți-l și reîncercați.";

// An error code of libxlsxwriter, with the call that returned it.
class ExcelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The target workbook could not be written; code() is the file system's error. Permission denied
// (a file open in another program) reads LOCKED_TEXT.
class TargetError : public core::outputs::WriteError {
public:
    using core::outputs::WriteError::WriteError;
    TargetError(const std::string& message, std::error_code code) : WriteError(message, {}, code) {}
};

// The error for a target that cannot be written: a folder this process may not write in named
// (core::outputs::unwritable_folder), LOCKED_TEXT for any other permission denied, else a sentence
// naming the file, its folder and the reason in Romanian.
TargetError _target_error(const fs::path& path, std::error_code code);

enum class CellKind { Text, Money, Int, Date };

// One workbook being written, its named formats and the register of its sheet names. It belongs
// to the thread that created it. Destroyed without close(), it writes nothing.
class _Book {
public:
    explicit _Book(fs::path path);
    ~_Book();
    _Book(const _Book&) = delete;
    _Book& operator=(const _Book&) = delete;

    // A sheet name the library accepts and no earlier call returned (compared with full Unicode
    // lower-casing); the name is recorded.
    std::string sheet_name(std::string_view base);
    // Adds a worksheet under exactly this name (take it from sheet_name).
    lxw_worksheet* add_worksheet(const std::string& name);
    // Writes the workbook to a temporary file beside the target, reads it back whole and renames
    // it over the target.
    void close();
    // The library's temporary folder (empty when none could be made).
    const fs::path& work_folder() const noexcept { return work_; }

    lxw_format* cell(CellKind kind, bool shaded) const { return cell_[static_cast<int>(kind)][shaded ? 1 : 0]; }
    // A named format ("f_head" … "a_total_money"); throws std::out_of_range for another name.
    lxw_format* format(std::string_view name) const;

    fs::path path;
    lxw_workbook* wb = nullptr;
    std::set<std::string> names;
    // Cells written through _cell, for the benchmark.
    std::int64_t cells = 0;

    lxw_format *f_head = nullptr, *f_thead = nullptr, *f_title = nullptr, *f_chapter = nullptr,
               *f_sub = nullptr, *f_note = nullptr, *f_bold = nullptr, *f_err = nullptr, *f_ok = nullptr,
               *f_warn = nullptr, *f_money = nullptr, *f_date = nullptr, *a_label = nullptr,
               *a_text = nullptr, *a_list = nullptr, *a_money = nullptr, *a_int = nullptr, *a_bad = nullptr,
               *a_total_text = nullptr, *a_total_money = nullptr;

private:
    struct NumericLocale;
    std::unique_ptr<NumericLocale> locale_;
    std::unique_ptr<core::temp_file::TempFile> temp_;
    std::error_code temp_error_;  // the temporary file could not be made: close() raises it
    fs::path work_;               // the library's private temporary folder
    bool work_beside_ = true;     // beside the target (else in the data folder)
    // A write of the library's temporary files failed (ec) or left the workbook damaged (no ec).
    TargetError work_error(std::error_code ec, const std::string& technical) const;
    void make_work_folder();
    lxw_format* cell_[4][2] = {};
};

// Test seam: the folder the library's private temporary folder is made in, given the target (an
// empty path: beside the target, as without the seam); none restores the default.
void _set_work_place(std::function<fs::path(const fs::path& target)> place);

// Throws ExcelError for a libxlsxwriter error code other than success.
void check(int error, std::string_view call);

// Full Unicode lower-casing of UTF-8 text (Ă and ă compare equal).
std::string _lower(std::string_view text);

// Writes one value with the format of its kind: blank (shaded only) for null, boolean, money for
// floating and decimal numbers, int, date-time for dates, text cut to 32000 characters. NaN and
// infinity write nothing.
void _cell(lxw_worksheet* ws, std::int64_t r, int c, const Value& v, _Book& book, bool shade = false);
// A number cell; NaN becomes the error #NUM! and an infinity #DIV/0! (written as numbers they
// would make the cell unreadable).
void _number(lxw_worksheet* ws, std::int64_t r, int c, double v, lxw_format* fmt);
// A text cell (cut to 32000 characters).
void _string(lxw_worksheet* ws, std::int64_t r, int c, std::string_view v, lxw_format* fmt);
// Width in characters of a column from sample values and its header.
int _width(const std::vector<const Value*>& values, std::string_view head);
// "internal:'Sheet'!A1" with apostrophes in the name doubled.
std::string internal_link(std::string_view sheet);

struct QueryOptions {
    Progress progress;
    std::int64_t max_rows = DATA_ROWS;
    bool hide_empty = true;
    std::set<std::string, std::less<>> shade;
    std::size_t batch = BATCH;  // rows fetched at a time
};

// A query read in pages of consecutive keys: `sql` takes a page's first and last key as $1 and $2,
// and its pages, in key order, put together give the whole result. Each page is sorted on its own,
// so the database never holds more than a page, however large the result.
struct PagedQuery {
    std::string sql;
    std::int64_t first = 1;  // the first key to read
    std::int64_t last = 0;   // the last key to read; nothing is read when last < first
    std::int64_t page = static_cast<std::int64_t>(BATCH);  // keys per page
};

// Streams a query on the project's stored tables into sheets named from base_name, continuing on
// "base (2)", "base (3)" … past max_rows rows; returns the sheets' names, the first first.
std::vector<std::string> write_query(_Book& book, Project& project, std::string_view base_name,
                                     const std::string& query, const QueryOptions& options = {});
// The same for a paged query. The first page runs before any sheet is added (a refused query adds
// none). Empty columns are found from the rows as they are written, by the rule of empty_columns,
// without a second pass over the query.
std::vector<std::string> write_query(_Book& book, Project& project, std::string_view base_name,
                                     const PagedQuery& query, const QueryOptions& options = {});
// The names among cols whose column holds no value (NULL or blank) in the query's whole result;
// empty when the count fails.
std::set<std::string, std::less<>> empty_columns(Project& project, const std::string& query,
                                                 const std::vector<std::string>& cols);
// Whether empty_columns counts the value: not NULL, and for a text, not made only of the blanks
// (Unicode space separators) that the database's TRIM removes.
bool _counts(const Value& v) noexcept;
// The columns before the table's first line-level column (LINE_START); empty for other tables.
std::set<std::string, std::less<>> repeated_columns(std::string_view table, const std::vector<std::string>& cols);

struct ReportOptions {
    bool d300 = false;  // a D300 comparison was made: the analysis sheet goes second
    bool include_rows = true;
    Progress progress;
    std::int64_t max_rows = DATA_ROWS;
    std::int64_t* cells = nullptr;  // receives the number of cells written (benchmarks)
};

// The report: "Sumar", "Analiză" when d300, then one detail sheet group per failed test. A target
// that is a source of the project or a file of the project itself is refused
// (core::outputs::OutputError) before anything is written; so for export_tables.
fs::path export_report(Project& project, const std::vector<rules::engine::Result>& results, const fs::path& path,
                       const ReportOptions& options = {});

struct TablesOptions {
    std::optional<std::vector<std::string>> tables;  // none or empty: every table
    Progress progress;
    std::int64_t max_rows = DATA_ROWS;
    std::optional<bool> analysis;  // none: only for a complete export
    std::int64_t* cells = nullptr;  // receives the number of cells written (benchmarks)
    std::size_t batch = BATCH;      // rows fetched at a time, and lines per page of a table
};

// The file's data, section by section in the data model's order, after the analysis sheet.
fs::path export_tables(Project& project, const fs::path& path, const TablesOptions& options = {});

// Appends the analysis sheet "Analiză" and writes the project's blocks on it; returns its name.
std::string write_analysis(_Book& book, Project& project);
// Adds the analysis sheet without writing it (so that it can stand before sheets written earlier).
lxw_worksheet* _add_analysis_sheet(_Book& book, std::string& name);
// Writes the blocks on an analysis sheet, top to bottom.
void _write_blocks(_Book& book, lxw_worksheet* ws, const std::vector<analysis::Block>& blocks);
// One value of a block, with the format its kind, column heading and row call for.
void _analysis_cell(lxw_worksheet* ws, std::int64_t r, int c, const Value& v, std::string_view col, _Book& book,
                    bool first, bool total);
// Headings of columns holding comma-separated lists of codes or accounts.
bool _is_list_col(std::string_view col);

// The local date and time as dd.mm.yyyy HH:MM.
std::string _now_text();

}  // namespace velmora_saft::exports::excel
