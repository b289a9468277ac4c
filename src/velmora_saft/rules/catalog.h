#pragma once
// The test catalogue: its constants and shared SQL fragments, the builders that write whole test
// queries, and the assembly of RULES. The families live in catalog_xml.cpp, catalog_anaf1.cpp,
// catalog_anaf2.cpp and catalog_own.cpp, each appending its tests in catalogue order.
//
// SQL here is composed only from the catalogue's own names and constants; values from the user or
// the data never reach it. "Begins with" is starts_with(x, p); prefix relations over many rows are
// equality joins on generated prefixes, never LIKE joins.
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora_saft/rules/engine.h"

namespace velmora_saft::rules::catalog {

using engine::Project;
using engine::Rule;

// ---------------------------------------------------------------- scalar constants

// A difference counts only when its absolute value is strictly greater.
inline constexpr double TOL = 1.0;
inline constexpr std::string_view TOL_SQL = "1.0";
inline constexpr double VAT_TOL = 2.0;
inline constexpr std::string_view VAT_TOL_SQL = "2.0";

inline constexpr std::string_view I1 = "ANAF I · comunicat 09.03.2023";
inline constexpr std::string_view I2 = "ANAF II · comunicat 19.08.2024";

// The nomenclature's version as dd.mm.yyyy (or as written) and its source; "" when nomen.json
// cannot be read. Read once, on first use.
const std::string& _nomen_date();
const std::string& _nomen_source();
inline constexpr engine::Lazy<std::string, &_nomen_date> NOMEN_DATE{};
inline constexpr engine::Lazy<std::string, &_nomen_source> NOMEN_SOURCE{};

// (version, source) of a nomenclature file.
std::pair<std::string, std::string> _nomen_version(const std::filesystem::path& file);
std::pair<std::string, std::string> _nomen_version();

// ---------------------------------------------------------------- SQL templates and fragments

// Replaces every "{name}" of the template by its value.
std::string fill(std::string_view tmpl, std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// A rate given as a percentage (19) or a fraction (0.19), as a fraction.
inline constexpr std::string_view PCT = "(CASE WHEN ABS({p}) > 1 THEN {p} / 100.0 ELSE {p} END)";
std::string pct(std::string_view rate_expr);

inline constexpr std::string_view FIRST_HEADER =
    "_file IN (SELECT MIN(_file) FROM header GROUP BY SelectionStartDate)";

inline constexpr std::string_view GL_TAX_COLS =
    "'gl_entries' AS _table, _row, _line, TransactionID AS \"Tranzacție\", RecordID AS \"Linie\", "
    "AccountID AS \"Cont\", Description AS \"Descriere\", DebitAmount AS \"Debit\", CreditAmount AS \"Credit\", "
    "TaxType, TaxCode, TaxPercentage, TaxAmount, _tax_row, 'AccountID' AS \"_c_Cont\", "
    "'Description' AS \"_c_Descriere\", 'DebitAmount' AS \"_c_Debit\", 'CreditAmount' AS \"_c_Credit\", "
    "'TaxType' AS \"_c_TaxType\", 'TaxCode' AS \"_c_TaxCode\", 'TaxPercentage' AS \"_c_TaxPercentage\", "
    "'TaxAmount' AS \"_c_TaxAmount\"";

// Read word for word by the correction proposals (which qualify AccountID): keep the text as is.
inline constexpr std::string_view VAT_ACC =
    "(AccountID LIKE '4426%' OR AccountID LIKE '4427%' OR AccountID LIKE '4428%')";

// Fragments of GL_VAT_RECALC (aliases g for gl_tax, n for the nomenclature rates).
inline constexpr std::string_view _gl_rate = "CASE WHEN n.rate >= 0 THEN n.rate ELSE g.TaxPercentage END";
inline constexpr std::string_view _gl_amt =
    "(CASE WHEN COALESCE(DebitAmount, 0) <> 0 THEN DebitAmount ELSE CreditAmount END)";
extern const std::string _gl_base;
extern const std::string VAT_STD_ACC;
extern const std::string GL_VAT_RECALC;

inline constexpr std::string_view D300_CODES =
    "SELECT DISTINCT code FROM nomen_tax_codes WHERE kind = '{kind}' AND (regexp_matches(d300, '{rx}') OR "
    "regexp_matches(d300_old, '{rx}'))";
// Complete sub-selects without parentheses: the user writes "TaxCode IN (" before and ")" after.
extern const std::string EXEMPT_SALES;
extern const std::string REVERSE_CHARGE;
extern const std::string EXEMPT_PURCH;

extern const std::string ROLLFORWARD;
extern const std::string CONTINUITY;

// Test id -> the result columns whose value is at fault (39 entries).
extern const std::map<std::string, std::vector<std::string>, std::less<>> FIELDS;

// ---------------------------------------------------------------- builders

// The result column `caption` shows the record's own stored `field`: "'field' AS \"_c_caption\"",
// or, given `when`, the field only on the rows where that condition holds (NULL elsewhere). The
// results grid lets the user correct exactly these columns: a sum, a count, a difference or any
// other value the test computes gets none, nor does a row that stands for several records.
std::string edit_col(std::string_view caption, std::string_view field, std::string_view when = {});
// Several unconditional ones, joined with ", ": {caption, field} pairs.
std::string edit_cols(std::initializer_list<std::pair<std::string_view, std::string_view>> caption_field);

// The condition, inside a GROUP BY, that every row of the group holds the same value of `expr`
// (all NULL included): the group's first record then shows what the grouped row shows. For fields
// of a document or transaction ("../"), shared by all its lines.
std::string _same_in_group(std::string_view expr);
// For a row grouping the VAT blocks (tax_info rows under `alias`) of one code: the block's
// _tax_row and TaxCode as correctable, only when the row stands for exactly one block, since a
// correction reaches one record, never the group.
std::string _one_block(std::string_view alias);
// True when the value is null, empty or only blanks once read as text.
std::string _blank(std::string_view col);
// One row per blank field of each row: _table, _row, _line, key AS label, "Câmp necompletat".
std::string _missing(std::string_view table, const std::vector<std::string>& fields, std::string_view label,
                     std::string_view key, std::string_view where = "TRUE");
// Every Amount structure whose currency amount contradicts it: op "ron" or any other word ("fx").
std::string _currency_union(std::string_view op);
std::string _vat_base(std::string_view amount);
std::string _not_vat_line(std::string_view amount);
// VAT recomputed on the lines of sales_invoices or purchase_invoices.
std::string _invoice_vat(std::string_view table);
// The chart's total debit against total credit, "Opening" or "Closing".
std::string _balance_check(std::string_view open_or_close);
// Partner opening balance + its journal movements against its closing balance, per period.
std::string _partner_balance(std::string_view kind);
std::string _id_mismatch(std::string_view kind);
std::string _ref_missing(std::string_view src, std::string_view col, std::string_view master, std::string_view mcol,
                         std::string_view label);
// The account passes the authority validator's chart rule; plan is "(SELECT … account …)".
std::string _plan_ok(std::string_view col, std::string_view plan);

bool _not_invoice_basis(Project& p);
bool _is_multi_file(Project& p);

// ---------------------------------------------------------------- the catalogue

// Every test in run order, as the families create them (fields not yet set).
std::vector<Rule> build_rules();

// The families, in run order; each appends its tests in catalogue order.
void _append_xml(std::vector<Rule>& out);
void _append_anaf1(std::vector<Rule>& out);
void _append_anaf2(std::vector<Rule>& out);
void _append_own(std::vector<Rule>& out);
// The three parts of the own tests, in this order: balances and tax blocks (VMR-B, VMR-V),
// nomenclatures (VMR-N), reconciliations, partners, assets and analytics (VMR-R … VMR-X.01).
void _append_own_balance(std::vector<Rule>& out);
void _append_own_nomen(std::vector<Rule>& out);
void _append_own_recon(std::vector<Rule>& out);

using RuleList = std::vector<Rule>;
using RuleIndex = std::map<std::string, const Rule*, std::less<>>;
const RuleList& _rules();
const RuleIndex& _by_id();
// The catalogue in run order, each test with its FIELDS entry; built on first use.
inline constexpr engine::Lazy<RuleList, &_rules> RULES{};
// Test id -> its test in RULES.
inline constexpr engine::Lazy<RuleIndex, &_by_id> BY_ID{};

}  // namespace velmora_saft::rules::catalog
