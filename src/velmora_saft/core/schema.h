#pragma once
// The analysis data model: column kinds, column and table descriptors, the 23 tables a D406 file
// is read into, their groupings, the load metadata and the line-with-tax query texts.
//
// Every declaration here is built once at start-up and never changes; any thread may read it.
// The table constants are plain objects, so taking their address is safe even from other static
// initialisers; reading their contents (or ALL_TABLES, BY_NAME...) from a static initialiser of
// another file is not.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora_saft::core::schema {

// Column kinds. Each member has two texts: its name ("MONEY", used as the kind text of a
// correction) and its value, the DuckDB column type ("DECIMAL(20,2)"), which is also its text form.
enum class Kind { TEXT, MONEY, NUM, INT, DATE };

inline constexpr Kind T = Kind::TEXT;
inline constexpr Kind M = Kind::MONEY;
inline constexpr Kind N = Kind::NUM;
inline constexpr Kind I = Kind::INT;
inline constexpr Kind D = Kind::DATE;

inline constexpr std::array<Kind, 5> ALL_KINDS{Kind::TEXT, Kind::MONEY, Kind::NUM, Kind::INT,
                                               Kind::DATE};

// "TEXT", "MONEY", "NUM", "INT", "DATE".
std::string_view kind_name(Kind k) noexcept;
// "VARCHAR", "DECIMAL(20,2)", "DOUBLE", "BIGINT", "DATE".
std::string_view kind_type(Kind k) noexcept;
// The text form of a kind is its database type.
inline std::string_view to_string(Kind k) noexcept { return kind_type(k); }
// The member of that name ("MONEY"), none for any other text.
std::optional<Kind> kind_from_name(std::string_view name) noexcept;

// One data column: its name in the table, where the reader finds its value, its kind.
struct Col {
    std::string name;
    std::string path;
    Kind kind = Kind::TEXT;

    bool operator==(const Col&) const = default;
};

// One analysis table.
struct Table {
    std::string name;   // database name, "gl_entries"
    std::string label;  // "Registru jurnal (GeneralLedgerEntries)"
    std::vector<Col> cols;
    // _nth: which start tag of the record element's local name on its line it is (0: unknown).
    // Tables whose rows are lines of a note (a transaction, an invoice, a payment...) also carry
    // _note_line and _note_nth: the note's own start tag, its line and count counted the same way,
    // so the rows of one note are known from the file, never from their values.
    std::vector<std::string> tech{"_row", "_file", "_line", "_nth"};
    bool parent_col = false;  // child table: rows also carry _parent and _ptable

    bool operator==(const Table&) const = default;

    // Every column name in physical order: tech, then _parent and _ptable for a child table, then
    // the data columns. A new vector each call: changing it changes nothing else.
    std::vector<std::string> all_columns() const;
    // Whether the rows carry their note's place (_note_line, _note_nth).
    bool has_note() const noexcept;

    // The label up to its first " (" ("Registru jurnal"); the whole label when it has none.
    std::string_view short_name() const noexcept;

    // Position of the data column of that name, none when there is none.
    std::optional<std::size_t> col_index(std::string_view col_name) const noexcept;
};

// One spec entry of a table declaration, in any of its four forms, or a group of columns spread
// in place:
//   "DebitAmount/Amount"             name "Amount", path as given, TEXT
//   {"OpeningDebitBalance", M}       name from the last path step, the given kind
//   {"TrCustomerID", "../CustomerID"} name and path, TEXT (a second text is always a path)
//   {"Amount", "X/Amount", M}        name, path and kind
//   PARTY, AMOUNT(...)               the columns of a group, in order
class Spec {
public:
    Spec(const char* path);
    Spec(const std::string& path);
    Spec(std::string_view path, Kind kind);
    Spec(std::string_view name, std::string_view path);
    Spec(std::string_view name, std::string_view path, Kind kind);
    Spec(std::vector<Col> group);

    const std::vector<Col>& columns() const noexcept { return cols_; }

private:
    std::vector<Col> cols_;
};

// The columns of the entries, in entry order; no names are checked or changed.
std::vector<Col> cols(std::initializer_list<Spec> entries);

// The four columns of a SAF-T amount structure below `prefix`: name (MONEY), name+"CurrencyCode"
// (TEXT), name+"CurrencyAmount" (MONEY), name+"ExchangeRate" (NUM).
std::vector<Col> AMOUNT(std::string_view prefix, std::string_view name);

// What a load learnt about its files. Saved as one JSON object whose keys are the field names, in
// field order ("namespace" is spelt namespace_ here only because it is a C++ keyword).
struct Meta {
    std::string namespace_;
    std::string declaration;  // "D406", "D406T" or empty
    std::vector<std::string> files;
    std::int64_t bytes_total = 0;
    double seconds = 0.0;
    std::map<std::string, std::int64_t> rows;  // only tables that received rows
    std::vector<std::string> warnings;

    bool operator==(const Meta&) const = default;
};

nlohmann::ordered_json to_json(const Meta& meta);
// Takes every known key that is present; absent keys keep their defaults, unknown keys are
// ignored. Throws nlohmann::json::exception when a value has the wrong type.
Meta meta_from_json(const nlohmann::ordered_json& j);

// Column groups shared by two tables each, and the child tables' columns.
extern const std::vector<Col> PARTY;
extern const std::vector<Col> INVOICE_HEAD;
extern const std::vector<Col> INVOICE_LINE;
extern const std::vector<Col> TAX;
extern const std::vector<Col> ANALYSIS;

// The 23 tables.
extern const Table HEADER;
extern const Table HEADER_BANK;
extern const Table GL_ACCOUNTS;
extern const Table CUSTOMERS;
extern const Table SUPPLIERS;
extern const Table TAX_TABLE;
extern const Table UOM;
extern const Table ANALYSIS_TYPES;
extern const Table MOVEMENT_TYPES;
extern const Table PRODUCTS;
extern const Table PHYSICAL_STOCK;
extern const Table OWNERS;
extern const Table ASSETS;
extern const Table ASSET_VALUATIONS;
extern const Table GL_ENTRIES;
extern const Table SALES_INVOICES;
extern const Table PURCHASE_INVOICES;
extern const Table PAYMENTS;
extern const Table STOCK_MOVEMENTS;
extern const Table ASSET_TRANSACTIONS;
extern const Table TAX_INFO;
extern const Table ANALYSIS_LINES;
extern const Table SECTION_TOTALS;

// The tables in their fixed order.
extern const std::array<const Table*, 23> ALL_TABLES;
// Table name to descriptor (the same objects as ALL_TABLES).
extern const std::map<std::string, const Table*, std::less<>> BY_NAME;
// The descriptor of that table name; throws std::out_of_range for any other name.
const Table& by_name(std::string_view name);

// Line tables whose rows own tax_info rows.
extern const std::array<std::string_view, 5> TAX_PARENTS;
bool is_tax_parent(std::string_view table) noexcept;
// The data column names of tax_info, in order.
extern const std::vector<std::string> TAX_COLUMNS;
// Tables without a sheet of their own in the data export.
extern const std::array<std::string_view, 1> HIDDEN_TABLES;
// Tables without a section of their own on screen, skipped by the whole-file search.
extern const std::array<std::string_view, 2> SCREEN_HIDDEN;

struct LineSqlOptions {
    bool technical = true;           // add _table, _row (and _tax_row) before _line
    std::optional<std::string> keys; // keys table (_rn, k1, k2): the keyed form; empty = plain
};

// Rows of `table` with their tax blocks beside them (for the TAX_PARENTS tables), without WHERE or
// ORDER BY: callers append to it. Names are inserted verbatim: they come from the program, never
// from the user. Throws std::out_of_range for a name that is not a table.
std::string line_with_tax_sql(std::string_view table, const LineSqlOptions& options = {});
// The keys (k1 = line _row, k2 = tax _row or a BIGINT null) of the plain form.
std::string line_keys_sql(std::string_view table);
// " ORDER BY ..." for the plain form.
std::string line_order(std::string_view table);
// The plain form of the lines whose _row lies between the parameters $1 and $2, in line_order: one
// page of a table read in _row ranges, so that the sort never holds more than that page. The tax
// blocks are bounded by the same range inside the join (a line's blocks carry its _row), so a page
// reads only its own part of tax_info.
std::string line_range_sql(std::string_view table, bool technical = true);

}  // namespace velmora_saft::core::schema
