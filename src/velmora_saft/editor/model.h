#pragma once
// The corrections model: one pending correction (Edit), the record element of each table, the
// value forms that every correction and the corrected-copy writer share, column paths.
//
// Values of corrections are text in the form the XML holds, never numbers: amounts are written
// with decimal arithmetic (28 significant digits, half to even), compared by value for numeric
// kinds and by text otherwise.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/value.h"

namespace velmora_saft::core::store {
class Project;
}

namespace velmora_saft::editor::model {

// A correction that cannot be made; the message is one Romanian sentence shown as it stands.
class EditError : public core::SaftError {
public:
    using core::SaftError::SaftError;
};

// One value of one analysis row that is to change in the XML file. `new` is a C++ keyword, so the
// new value is `new_`.
struct Edit {
    std::string table;                // analysis table, a key of RECORD_TAG
    std::int64_t row = 0;             // _row of the corrected row
    std::string column;               // analysis column, or "expert:" + "../"×up + path
    std::optional<std::string> old;   // what the file must still hold; none: the element is missing
    std::string new_;                 // the value to write, XML form
    std::int64_t file = 0;            // the row's _file
    std::int64_t anchor_line = 0;     // the row's _line: where the record element starts
    std::int64_t anchor_nth = 0;      // the row's _nth: its start tag among those of its name on that line; 0 unknown
    std::string anchor_tag;           // the record element's local name
    int up = 0;                       // elements above the record that hold the field
    std::string path;                 // steps from there to the leaf ("DebitAmount/Amount", "Analysis[2]/AnalysisID")
    std::string kind = "TEXT";        // "TEXT", "MONEY", "NUM", "INT", "DATE"
    std::string note;
    std::string source = "manual";    // "manual", "expert" or the first test id of a proposal
    // A field of the note above the record (up == note_level(table)): the place of that note's start
    // tag, its line and count (the row's _note_line, _note_nth). 0: not such a field, or a project
    // stored before rows carried the place.
    std::int64_t note_line = 0;
    std::int64_t note_nth = 0;
    std::optional<std::int64_t> id;   // number in the store; none until stored

    // The element is missing from the file and will be added where the schema requires.
    bool inserts() const noexcept { return !old.has_value(); }
    // Local name of the leaf: the last path step without its "[n]".
    std::string field_name() const;
    // Local name of the element holding the leaf; none for a one-step path above the record.
    std::optional<std::string> parent_name() const;

    bool operator==(const Edit&) const = default;
};

// The line a correction names to the user, the same in the corrections list and the change log:
// for a field of a note whose place is known, the line of the note's start tag; else the record's.
std::int64_t named_line(const Edit& e) noexcept;

// The record element of each table that can be corrected, in this order (the writer numbers rows
// of tables sharing one element in it: sales_invoices before purchase_invoices).
struct RecordTag {
    std::string_view table;
    std::string_view tag;
};
inline constexpr std::array<RecordTag, 22> RECORD_TAG{{
    {"header", "Header"},
    {"header_bank", "BankAccount"},
    {"gl_accounts", "Account"},
    {"customers", "Customer"},
    {"suppliers", "Supplier"},
    {"tax_table", "TaxCodeDetails"},
    {"uom", "UOMTableEntry"},
    {"analysis_types", "AnalysisTypeTableEntry"},
    {"movement_types", "MovementTypeTableEntry"},
    {"products", "Product"},
    {"physical_stock", "PhysicalStockEntry"},
    {"owners", "Owner"},
    {"assets", "Asset"},
    {"asset_valuations", "Valuation"},
    {"gl_entries", "TransactionLine"},
    {"sales_invoices", "InvoiceLine"},
    {"purchase_invoices", "InvoiceLine"},
    {"payments", "PaymentLine"},
    {"stock_movements", "StockMovementLine"},
    {"asset_transactions", "AssetTransactionValuation"},
    {"tax_info", "TaxInformation"},
    {"analysis", "Analysis"},
}};

// The record element of a table; none for a table that cannot be corrected (section_totals).
std::optional<std::string_view> record_tag(std::string_view table) noexcept;

// How many elements above its record a table's note lies (1 for a transaction line, 2 for an asset
// transaction's valuation); 0 for a table whose rows are not lines of a note.
int note_level(std::string_view table) noexcept;

// The XML form of a value of the analysis. Null gives "". Numeric kinds ("MONEY": two decimals,
// half to even, "-0.00" kept; "NUM": no trailing zeros, at most 28 significant digits, plain
// notation; "INT": cut toward zero) need a number or the text of one, else std::invalid_argument.
// Dates and timestamps give "YYYY-MM-DD"; a non-finite double "inf", "-inf" or "nan" whatever the
// kind; anything else its plain text.
std::string format_value(const core::Value& v, std::string_view kind);

// Whether the text found in the file is the value a correction expects: numeric kinds by value
// (tolerance 0.005, or 1e-9 relative above that; commas of the file's text read as points), "DATE"
// on the first 10 characters, other kinds as exact text. Both sides are trimmed; none reads as "".
bool same_value(std::optional<std::string_view> xml_text, std::optional<std::string_view> expected,
                std::string_view kind);

// What an accountant typed, in the XML form: Romanian separators for "MONEY" and "NUM"
// ("1.234,56" -> "1234.56"), DD.MM.YYYY to YYYY-MM-DD for "DATE", trimmed otherwise. Text that
// does not read as a number is returned trimmed; validation refuses it.
std::string normalize_input(std::string_view text, std::string_view kind);

// Where a cell correction of a column goes: climb, path below it, kind name.
struct ColumnSpec {
    int up = 0;
    std::string path;
    std::string kind;
    bool operator==(const ColumnSpec&) const = default;
};

// Throws EditError for a column the table lacks and for a journal column; std::out_of_range for
// a table that is not in the data model (a caller's error).
ColumnSpec column_spec(std::string_view table, std::string_view column);

// The columns of a table that can be corrected cell by cell: all but the journal's.
std::vector<std::string> editable_columns(std::string_view table);

// Whether a value read from the analysis means "no value": a database NULL or a NaN double.
// Texts such as "nan" or "NaT" are real values a file may hold.
bool _absent(const core::Value& v) noexcept;

// ---- The correction store: the project table _edits ----
//
// A target (tbl, row_id, file, anchor_line, up, path) holds at most one stored correction: every
// save replaces what the target held, keeping the first correction's old value (the file's value
// before any correction). Ids grow from 1 and give the listing order. Database errors reach the
// caller; a failed save leaves the store as it was.

// Creates _edits when the project has none.
void _ensure(core::store::Project& project);

// Stores one correction, replacing every stored row of its target. Returns `e` with its id set
// (the replaced correction's, else the next free one) and, when it replaced one, that one's old.
Edit save_edit(core::store::Project& project, Edit e);

// Stores a batch in one transaction (one set statement per step, never one per correction).
// Corrections of one target within the batch collapse to the last one. Returns edits.size().
std::int64_t save_edits(core::store::Project& project, const std::vector<Edit>& edits);

// Every stored correction, ordered by id.
std::vector<Edit> load_edits(core::store::Project& project);

// Deletes the corrections with these ids in one statement, or all of them when `ids` is none.
void delete_edits(core::store::Project& project, const std::optional<std::vector<std::int64_t>>& ids = std::nullopt);

std::int64_t count_edits(core::store::Project& project);

// ---- Building corrections ----

struct MakeOptions {
    std::string source = "manual";
    std::string note;
};

// Corrections built in bulk, and the problems met (kept for callers that pass them on).
struct BuiltEdits {
    std::vector<Edit> edits;
    std::vector<std::string> problems;
};

// The correction of one cell from what the user typed. EditError: a table that cannot be
// corrected, a column the table lacks or a journal column (column_spec), a row that is gone.
Edit make_edit(core::store::Project& project, std::string_view table, std::int64_t row, std::string_view column,
               std::string_view new_text, const MakeOptions& options = {});

// Corrections of one column over many rows, read with one joined query; rows that are gone and
// rows already holding the new value are left out; ascending row order.
BuiltEdits make_edits(core::store::Project& project, std::string_view table, std::string_view column,
                      const std::vector<std::pair<std::int64_t, std::string>>& pairs, const MakeOptions& options = {});

// The correction of any leaf of a record, named by climb and path, with the old value as given.
Edit make_expert_edit(core::store::Project& project, std::string_view table, std::int64_t row, int up,
                      std::string_view path, std::optional<std::string> old, std::string_view new_text,
                      std::string_view note = {});

// ---- Validation of corrections typed by the user ----

// A blocking error (one sentence, none when the correction may be stored) and warnings that
// never block; with an error the warnings are empty.
struct Validation {
    std::optional<std::string> error;
    std::vector<std::string> warnings;
    bool operator==(const Validation&) const = default;
};

// Refuses a correction that changes nothing, empties a field, breaks the field's XSD type or adds
// an element the schema does not allow there; then warns against the nomenclatures, the file's
// master data and the control totals. Reads only; values are bound, never spliced. Needs the
// project's own connection (the tax-code view).
Validation validate(core::store::Project& project, const Edit& edit);

// For a correction that adds a missing element: the refusal when the schema does not allow it
// under its parent, or when a sibling the row already has is its alternative in a choice; none
// otherwise. Expert corrections and tables outside the data model are not judged here.
std::optional<std::string> insert_problem(core::store::Project& project, const Edit& edit);

}  // namespace velmora_saft::editor::model
