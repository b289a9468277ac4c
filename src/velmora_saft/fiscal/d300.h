#pragma once
// The D300 VAT return rebuilt from a project: the form's vocabulary (rows, labels, sides, both
// form versions), the simulation from the ledger or from the invoices, their comparison, the form
// view on the nomenclature's mapping, the invoice-only form on a fixed mapping, and the check
// against the VAT accounts.
//
// Results are core::Frame tables whose column names are Romanian headings shown as they stand:
// amounts are doubles rounded to 2 decimals (half to even), counts int64, code lists texts joined
// with ", ". Group sums and de-duplication run in DuckDB; only one row per D300 row (or per row and
// tax code) comes into memory. The operations that read `nomen_tax_codes` need the project's own
// connection or a Project::worker() handle, never a plain cursor. No operation keeps state, and
// database errors reach the caller.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora_saft/core/store.h"
#include "velmora_saft/core/value.h"

namespace velmora_saft::fiscal::d300 {

using core::Frame;
using core::store::Project;

// ---------------------------------------------------------------- vocabulary

// First day of the current form (rates 21 % / 11 %); earlier periods use the form with 19/9/5 %.
inline constexpr std::string_view CHANGE_DATE = "2025-08-01";

using Label = std::pair<std::string_view, std::string_view>;  // row, label

// The 54 rows of the current form with their labels, in form order (rows 11, 14.2, 27, 28, 29, 33
// and 35 stand last; every list shown is ordered with _sorted).
extern const std::array<Label, 54> ROW_LABELS;
// The same rows with the labels of the form before CHANGE_DATE.
extern const std::array<Label, 54> ROW_LABELS_OLD;
// Rows that exist only on the current form.
inline constexpr std::array<std::string_view, 9> NEW_ONLY = {"9.1",  "10.1", "11.1", "12.4", "12.5",
                                                             "24.1", "25.1", "27.4", "27.5"};
// "Of which" rows: shown, but left out of the form totals.
inline constexpr std::array<std::string_view, 9> SUBROWS = {"3.1", "5.1", "7.1", "14.1", "14.2",
                                                            "20.1", "22.1", "27", "30.1"};
bool is_new_only(std::string_view row) noexcept;
bool is_subrow(std::string_view row) noexcept;

inline constexpr std::string_view COLLECTED = "TVA colectată";
inline constexpr std::string_view DEDUCTIBLE = "TVA deductibilă";
inline constexpr std::string_view CODES_USED = "Coduri cu valori în fișier";
inline constexpr std::string_view CODES_MAPPED = "Coduri de taxă mapate pe rând";

// The columns that make two tax blocks of one line identical (module-private in intent; a name
// with a leading underscore and a capital is reserved in C++).
inline constexpr std::string_view SAME_BLOCK =
    "TaxType, TaxCode, TaxPercentage, TaxBase, TaxAmount, TaxAmountCurrencyCode, TaxAmountCurrencyAmount";

// Ordering key of a row text: the part before the first "/", split at ".", each piece a number
// (blanks allowed), 999 for a piece that is not one. Compare with std::vector's operator<.
std::vector<double> _row_key(std::string_view row);
// The table ordered (stably) by _row_key of its first column; an empty table unchanged.
Frame _sorted(Frame table);
// COLLECTED for rows below 20 (and for texts that are no number), DEDUCTIBLE from 20 on.
std::string_view side_of(std::string_view row);
// The row's label on the chosen form; "Rândul <row> din formularul D300" for unknown rows.
std::string row_label(std::string_view row, bool old_form = false);
// True when the period (the header's SelectionEndDate) ends before CHANGE_DATE; false when the
// date is missing, empty or unreadable.
bool old_form(Project& project);
// The distinct codes of comma-separated lists (empty items skipped), sorted, joined with ", ".
std::string _join_codes(const std::vector<std::string>& values);

// Row -> sorted tax codes, entries in order of first appearance.
using Mapping = std::vector<std::pair<std::string, std::vector<std::string>>>;
// The codes listed under a row, or null.
const std::vector<std::string>* find_codes(const Mapping& mapping, std::string_view row);
// Every code of nomen_tax_codes under each simple row it maps onto (chosen column, else the other).
Mapping nomen_mapping(Project& project, bool old);
// The 54 rows (45 on the old form) in form order, then the mapped rows the form lacks.
std::vector<std::string> form_rows(bool old, const Mapping& mapped);

// One period of the project's header records (several files may cover several periods).
struct Period {
    std::string start;  // SelectionStartDate as YYYY-MM-DD, "" when missing
    std::string end;    // SelectionEndDate as YYYY-MM-DD, "" when missing
    bool old_form = false;  // the end lies before CHANGE_DATE
    // "start – end", for headings and keys.
    std::string label() const;
};
// The distinct periods of the header table, in date order.
std::vector<Period> periods(Project& project);

// ---------------------------------------------------------------- simulation

struct D300Simulation {
    std::string source;       // "Registrul jurnal (GeneralLedgerEntries)" or "Facturi emise și primite"
    Frame rows;               // "Rând D300", "Tip", "Bază", "TVA", "Linii", "Coduri"
    Frame codes;              // "Rând D300", "Cod taxă", "Descriere", "Bază", "TVA", "Linii"
    double collected = 0.0;
    double deductible = 0.0;
    double balance = 0.0;     // collected - deductible: positive to pay, negative to recover
    Frame unmapped;           // the rows of `codes` without a D300 row
};

inline constexpr std::string_view SOURCE_GL = "Registrul jurnal (GeneralLedgerEntries)";
inline constexpr std::string_view SOURCE_INVOICES = "Facturi emise și primite";

// "(SELECT * FROM <view> QUALIFY ROW_NUMBER() OVER (PARTITION BY _row, <SAME_BLOCK> ORDER BY
// _tax_row) = 1)": the tax view without blocks a line repeats identically. Only "gl_tax",
// "sales_invoices_tax" and "purchase_invoices_tax" are accepted (std::invalid_argument otherwise).
std::string unique_tax(std::string_view view);
// How many repeated blocks the de-duplication leaves out over the three tax views; a view whose
// query fails counts 0.
std::int64_t duplicate_blocks(Project& project);

// The de-duplication of the three tax views done once for several queries on one connection. A
// repeated block can only stand on a line with two or more blocks, so unique_tax's window runs over
// those lines alone and the blocks it leaves out go to a temporary table; `from(view)` is then a
// FROM source with exactly the rows of unique_tax(view) that orders nothing. The tables are dropped
// with the object, which must not outlive `project` nor see its data change. A view whose
// de-duplication fails keeps unique_tax's text (its queries fail as they would) and counts 0.
class UniqueTax {
public:
    explicit UniqueTax(Project& project);
    UniqueTax(const UniqueTax&) = delete;
    UniqueTax& operator=(const UniqueTax&) = delete;
    ~UniqueTax();
    // "gl_tax", "sales_invoices_tax" or "purchase_invoices_tax" (std::invalid_argument otherwise).
    const std::string& from(std::string_view view) const;
    // What duplicate_blocks returns for the same project.
    std::int64_t duplicates() const { return duplicates_; }

private:
    std::vector<std::unique_ptr<core::db::TempTable>> tables_;
    std::array<std::string, 3> from_;
    std::int64_t duplicates_ = 0;
};

// Query texts, built once: a prefix (GL or INV, a WITH clause ending with the CTE x and a line
// break) followed by a final select (SELECT_ROWS or SELECT_CODES). GL's select list of x begins
// with exactly "SELECT g.TaxCode, g.TransactionDate AS d," (once): by_accounts splices there.
extern const std::string GL;
extern const std::string INV;
extern const std::string SELECT_ROWS;
extern const std::string SELECT_CODES;

// source: "gl", "invoices" or "auto" (ledger when it has tax blocks and the basis is not "I");
// anything else simulates the invoices.
D300Simulation simulate(Project& project, std::string_view source = "auto");
// The same on the de-duplicated views of `tax`.
D300Simulation simulate(Project& project, std::string_view source, const UniqueTax& tax);

// A simulation's counted blocks (x of GL or INV; on the ledger with the line's account) summed per
// D300 row and tax code (and account) into a temporary table. The simulation is a sum over these
// groups, and so is the account detail of by_accounts: each source is read once for both. Database
// errors of the query reach the caller; the lifetime rules of UniqueTax hold.
class SimulationGroups {
public:
    // `source` "gl" or "invoices" (std::invalid_argument otherwise).
    SimulationGroups(Project& project, const UniqueTax& tax, std::string_view source);
    SimulationGroups(const SimulationGroups&) = delete;
    SimulationGroups& operator=(const SimulationGroups&) = delete;
    ~SimulationGroups();
    bool ledger() const { return ledger_; }
    // The quoted name of the table: rand, TaxCode, [AccountID on the ledger,] kind (least), short
    // (least), baza and tva (sums), n (blocks).
    const std::string& table() const { return table_name_; }

private:
    std::unique_ptr<core::db::TempTable> table_;
    std::string table_name_;
    bool ledger_ = false;
};
// What simulate(project, "gl") or simulate(project, "invoices") returns, from the groups.
D300Simulation simulate(Project& project, const SimulationGroups& groups);

// ---------------------------------------------------------------- comparison

struct D300Comparison {
    D300Simulation gl;
    D300Simulation invoices;
    // "Rând D300", "Descriere rând", "Bază GL", "Bază facturi", "Diferență bază", "TVA GL",
    // "TVA facturi", "Diferență TVA", "Coduri cu valori (GL)", "Coduri cu valori (facturi)",
    // CODES_MAPPED
    Frame rows;
    // "Rând D300", "Cod taxă", "Descriere", "Bază GL", "Bază facturi", "Diferență bază", "TVA GL",
    // "TVA facturi", "Diferență TVA"
    Frame codes;
    bool has_gl = false;
    bool has_invoices = false;
};

// A simulation's row table split into simple rows ("5/5.1" gives its full amounts to 5 and to 5.1),
// grouped in order of first appearance: "Rând D300", "Bază", "TVA", "Linii", CODES_USED.
Frame _split_rows(const Frame& rows);
// Two tables of one shape side by side on `keys` (full outer join), with the differences.
Frame _merge(const Frame& gl, const Frame& inv, const std::vector<std::string>& keys);
D300Comparison compare(Project& project);
// The same from the two simulations already made (sources "gl" and "invoices").
D300Comparison compare(Project& project, D300Simulation gl, D300Simulation invoices);

// ---------------------------------------------------------------- form views

struct D300Form {
    // "Rând D300", "Descriere rând", "Parte", "Bază", "TVA", "Linii", [extra columns], CODES_USED,
    // CODES_MAPPED
    Frame rows;
    double collected = 0.0;
    double deductible = 0.0;
    double balance = 0.0;
    Frame unmapped;
    Frame codes;             // anaf_form only (the ledger simulation's codes); empty otherwise
    bool has_data = false;
    std::int64_t duplicates = 0;  // anaf_form only; 0 for invoice_form
};

// Extra text columns of a form table: column name -> (row -> text), in the caller's order.
using ExtraCols = std::vector<std::pair<std::string, std::map<std::string, std::string, std::less<>>>>;

// The form row table: `rows` always, then the rows of `found` they lack, ordered with _sorted.
Frame _all_rows(const Frame& found, const std::vector<std::string>& rows, const Mapping& mapped, bool old,
                const ExtraCols& extra_cols = {});
// (collected, deductible): "TVA" summed per side without the SUBROWS.
std::pair<double, double> _totals(const Frame& df);
// The form from the ledger on the nomenclature's mapping, for the form version of the period.
D300Form anaf_form(Project& project);
// The same from the ledger simulation already made and the count of duplicate_blocks.
D300Form anaf_form(Project& project, D300Simulation gl, std::int64_t duplicates);

// ---------------------------------------------------------------- invoice-only form

inline constexpr std::string_view ISSUED = "Facturi emise";
inline constexpr std::string_view RECEIVED = "Facturi primite";
// The origin text of the rows of INVOICE_MAP in the "Maparea" column.
inline constexpr std::string_view INVOICE_ORIGIN = "Quorvan";

struct InvoiceMapEntry {
    std::string_view row;
    std::string_view section;  // ISSUED or RECEIVED
    std::vector<std::string_view> codes;
};
// The 43 rows of the fixed invoice mapping, in order.
extern const std::vector<InvoiceMapEntry> INVOICE_MAP;
// Deductible rows that repeat collected rows of the reverse charge: (row, source row).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> INVOICE_MIRROR = {{
    {"20", "5"}, {"20.1", "5.1"}, {"21", "6"}, {"22", "7"}, {"22.1", "7.1"}, {"23", "8"}}};

struct InvoiceRow {
    std::string row;
    std::string section;
    std::vector<std::string> codes;
    std::string origin;  // INVOICE_ORIGIN, or "ca rd. <source> (adăugat)" for a mirror row
};
// The 49 rows: INVOICE_MAP, then INVOICE_MIRROR.
std::vector<InvoiceRow> invoice_mapping();
// One row per invoice line and tax block (de-duplicated): src, TaxCode, t, s, b, v.
extern const std::string INV_LINES;
// The form from the invoices of types 380, 381 and 389 alone, on INVOICE_MAP; labels of the
// current form. rows has the extra columns "Secțiunea SAF-T" and "Maparea"; unmapped has
// "Secțiunea SAF-T", "Cod taxă", "Bază", "TVA", "Linii".
D300Form invoice_form(Project& project);
// The same on the de-duplicated views of `tax`.
D300Form invoice_form(Project& project, const UniqueTax& tax);

// ---------------------------------------------------------------- check against the VAT accounts

// The VAT accounts and their labels, in display order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> VAT_ACCOUNTS = {{
    {"4426", "TVA deductibilă"},
    {"4427", "TVA colectată"},
    {"4428", "TVA neexigibilă"},
    {"4423", "TVA de plată"},
    {"4424", "TVA de recuperat"}}};

struct D300AccountCheck {
    // "Rând D300", "Parte", "Cod taxă", "Cont", "Denumire cont", "Bază", "TVA", "Linii"
    // (without "Parte" when empty)
    Frame detail;
    // "Cont", "Denumire", "Rulaj debitor", "Rulaj creditor", "Regularizare lunară D",
    // "Regularizare lunară C": always the five VAT_ACCOUNTS
    Frame accounts;
    // "Indicator", "Din conturi", "Din maparea ANAF", "Diferență", "Cum se calculează": three rows
    Frame check;
    double collected = 0.0;   // from the accounts
    double deductible = 0.0;
    double balance = 0.0;
};

// Tail of the detail query (after GL with the account spliced in) and the turnover query.
extern const std::string BY_ACCOUNT;
extern const std::string VAT_ACC;

// The ledger's mapped tax lines per row, code and account; the VAT accounts' turnovers with the
// monthly closing entry apart; the three-row check against `form` (computed with anaf_form when
// null).
D300AccountCheck by_accounts(Project& project, const D300Form* form = nullptr);
// The same on the de-duplicated views of `tax`.
D300AccountCheck by_accounts(Project& project, const D300Form* form, const UniqueTax& tax);
// What by_accounts(project, &form) returns, with the detail summed from the ledger's groups
// (std::invalid_argument for the invoices' groups).
D300AccountCheck by_accounts(Project& project, const D300Form& form, const SimulationGroups& ledger);

}  // namespace velmora_saft::fiscal::d300
