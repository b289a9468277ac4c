/*
 * Builds the SQL texts that look for inconsistencies in ledger, invoice, partner and account
 * tables, and gathers the rules into one list. The builders take names or SQL fragments and return
 * text without running it; the constants further down are joined from them at program start, so
 * each must stand after the ones it uses. In the finished queries _table, _row and _line tell
 * where a finding lies, and a column starting with _c_ names the field behind the shown heading of
 * the same caption. build_rules collects the rules, _rules adds the entries of FIELDS once, and
 * _by_id indexes that same list by pointer. The version and source texts of the nomenclature are
 * read from nomen.json once per process.
 */
#include "velmora_saft/rules/catalog.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/resources.h"

namespace velmora_saft::rules::catalog {

namespace db = core::db;
using core::Value;

namespace {

std::string str(std::string_view s) { return std::string(s); }
// lit is for values and qi for table and column names. Arguments joined with str go in as raw SQL,
// so they must already be valid at that place.
std::string lit(std::string_view s) { return db::quote_literal(s); }
std::string qi(std::string_view s) { return db::quote_ident(s); }

}  // namespace

// ---------------------------------------------------------------- nomenclature version

namespace {

// Python-like truth of a JSON value: null, "", 0, false, [] and {} count as missing.
std::string json_text_or_empty(const nlohmann::json& doc, const char* key) {
    const auto it = doc.find(key);
    if (it == doc.end()) return {};
    const nlohmann::json& v = *it;
    if (v.is_null() || (v.is_boolean() && !v.get<bool>())) return {};
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        return d == 0.0 ? std::string() : core::num::shortest(d);
    }
    if (v.is_number()) return v.dump() == "0" ? std::string() : v.dump();
    if ((v.is_array() || v.is_object()) && v.empty()) return {};
    // What is left here is true or a container with content, returned as its JSON text.
    return v.dump();
}

}  // namespace

// A missing, unreadable or malformed file, or one whose top level is not an object, gives two
// empty texts. The last argument of parse makes it return a discarded value instead of throwing.
std::pair<std::string, std::string> _nomen_version(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return {};
    const nlohmann::json doc = nlohmann::json::parse(ss.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return {};

    std::string version = json_text_or_empty(doc, "version");
    if (core::text::length(version) == 10) {
        // Positional, in code points: an ISO date year-month-day becomes day.month.year.
        std::vector<std::string> cps;
        std::size_t i = 0;
        while (i < version.size()) {
            const std::size_t start = i;
            core::text::next_code_point(version, i);
            cps.emplace_back(version.substr(start, i - start));
        }
        // With "2025-08-01" positions 8-9, 5-6 and 0-3 give "01.08.2025". Only the length is
        // tested, so a text of any other length passes through unchanged.
        version = cps[8] + cps[9] + "." + cps[5] + cps[6] + "." + cps[0] + cps[1] + cps[2] + cps[3];
    }
    return {version, json_text_or_empty(doc, "source")};
}

std::pair<std::string, std::string> _nomen_version() { return _nomen_version(resources::path("nomen.json")); }

namespace {
const std::pair<std::string, std::string>& nomen_pair() {
    // Read at the first call and kept, so _nomen_date and _nomen_source can return references that
    // stay valid, and later changes to the file are not seen.
    static const auto pair = _nomen_version();
    return pair;
}
}  // namespace

const std::string& _nomen_date() { return nomen_pair().first; }
const std::string& _nomen_source() { return nomen_pair().second; }

// ---------------------------------------------------------------- templates

std::string fill(std::string_view tmpl, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    // One pass from left to right: an inserted value is not searched again, so braces inside it
    // stay as they are. A name that is not in the list keeps its braces, which leaves a regular
    // expression's {2} intact: "{kind} {2}" with kind = L becomes "L {2}".
    std::string out;
    std::size_t i = 0;
    while (i < tmpl.size()) {
        if (tmpl[i] == '{') {
            const std::size_t close = tmpl.find('}', i + 1);
            if (close != std::string_view::npos) {
                const std::string_view name = tmpl.substr(i + 1, close - i - 1);
                bool done = false;
                for (const auto& [k, v] : values)
                    if (k == name) {
                        out += v;
                        done = true;
                        break;
                    }
                if (done) {
                    i = close + 1;
                    continue;
                }
            }
        }
        // For an unknown name only the brace itself is copied and the search resumes right after
        // it. In "{x {kind}" the first try reads the name "x {kind" and fails, and the later
        // {kind} is still replaced.
        out.push_back(tmpl[i++]);
    }
    return out;
}

// Puts the expression in place of {p} in PCT, so that _invoice_vat and GL_VAT_RECALC write the
// rate in the same way.
std::string pct(std::string_view rate_expr) { return fill(PCT, {{"p", rate_expr}}); }

// ---------------------------------------------------------------- builders

std::string edit_col(std::string_view caption, std::string_view field, std::string_view when) {
    // The shown column "Cont" gets a companion "_c_Cont" whose value is the name of the field
    // behind it. Captions may hold blanks and brackets, as in "Bază (Amount)", hence the quoted
    // name. With a condition the companion is NULL wherever the condition does not hold, for
    // instance when a result row stands for several source rows.
    const std::string name = qi("_c_" + str(caption));
    if (when.empty()) return lit(field) + " AS " + name;
    return "CASE WHEN " + str(when) + " THEN " + lit(field) + " END AS " + name;
}

// An empty list gives an empty text and no comma is added at either end, so the caller writes the
// commas around it.
std::string edit_cols(std::initializer_list<std::pair<std::string_view, std::string_view>> caption_field) {
    std::string out;
    for (const auto& [caption, field] : caption_field) out += (out.empty() ? "" : ", ") + edit_col(caption, field);
    return out;
}

// True when all rows of the group hold the same value, with all NULL counting as the same. MIN and
// MAX ignore NULL, so the count is needed: for 19, 19, NULL they agree on 19, but COUNT(expr) is 2
// out of 3 rows and the test fails. The text contains aggregates, so it belongs in HAVING or in
// the select list of a grouped query.
std::string _same_in_group(std::string_view expr) {
    const std::string e = str(expr);
    return "COUNT(" + e + ") IN (0, COUNT(*)) AND MIN(" + e + ") IS NOT DISTINCT FROM MAX(" + e + ")";
}

// For grouped queries: a tax block is named only when the group consists of exactly one row, since
// a larger group has no single block to point to. MIN just satisfies the grouping; over one row it
// is that row's value.
std::string _one_block(std::string_view alias) {
    return "CASE WHEN COUNT(*) = 1 THEN MIN(" + str(alias) + "._row) END AS _tax_row, " +
           edit_col("TaxCode", "TaxCode", "COUNT(*) = 1");
}

// NULL, an empty text and a text of spaces all count as blank; the cast lets TRIM take columns
// that are not text. The result is TRUE or FALSE but not NULL, so callers can negate it with NOT.
std::string _blank(std::string_view col) { return "NULLIF(TRIM(CAST(" + str(col) + " AS VARCHAR)), '') IS NULL"; }

// One SELECT per field, so a row lacking three of the fields is listed three times, each time with
// the missing field's name. key is the column shown under label and also the name in its companion
// column. The condition is put in brackets so that an OR inside it cannot escape the blank test.
// With no fields the text is empty, which is not a query.
std::string _missing(std::string_view table, const std::vector<std::string>& fields, std::string_view label,
                     std::string_view key, std::string_view where) {
    std::string out;
    for (const auto& f : fields) {
        if (!out.empty()) out += " UNION ALL ";
        out += "SELECT " + lit(table) + " AS _table, _row, _line, " + str(key) + " AS " + qi(label) + ", " + lit(f) +
               " AS \"Câmp necompletat\", " + edit_col(label, key) + " FROM " + qi(table) + " WHERE " + _blank(f) +
               " AND (" + str(where) + ")";
    }
    return out;
}

namespace {

// An empty structure marks a table whose rows hang on lines of several other tables, found through
// _ptable and _parent. For these, reference is only the fallback for the document number in
// child_source.
struct AmountStructure {
    std::string_view table, amount, code, currency_amount, reference, structure;
};

// Every Amount structure of the file; the last two are line children whose structure text is computed.
constexpr AmountStructure AMOUNT_STRUCTURES[] = {
    {"gl_entries", "DebitAmount", "DebitCurrencyCode", "DebitCurrencyAmount", "TransactionID", "Debit pe nota contabilă"},
    {"gl_entries", "CreditAmount", "CreditCurrencyCode", "CreditCurrencyAmount", "TransactionID",
     "Credit pe nota contabilă"},
    {"sales_invoices", "Amount", "CurrencyCode", "CurrencyAmount", "InvoiceNo", "Linie factură emisă"},
    {"purchase_invoices", "Amount", "CurrencyCode", "CurrencyAmount", "InvoiceNo", "Linie factură primită"},
    {"payments", "Amount", "AmountCurrencyCode", "AmountCurrencyAmount", "PaymentRefNo", "Linie plată"},
    {"tax_info", "TaxAmount", "TaxAmountCurrencyCode", "TaxAmountCurrencyAmount", "TaxCode", ""},
    {"analysis", "AnalysisAmount", "AnalysisAmountCurrencyCode", "AnalysisAmountCurrencyAmount", "AnalysisID", ""},
};

// The child rows with the document of their parent line (_doc) and where that line lies (_where).
// Each parent carries its table name as a column, so both join conditions compare the two sides
// and the joins stay hash joins: a condition on the preserved side alone turns a LEFT JOIN into a
// nested loop (minutes on a 1 GB file).
std::string child_source(const AmountStructure& s) {
    auto parent = [](std::string_view alias, std::string_view table, std::string_view col) {
        return " LEFT JOIN (SELECT " + lit(table) + " AS _pt, _row, " + str(col) + " FROM " + str(table) + ") " +
               str(alias) + " ON " + str(alias) + "._pt = x._ptable AND " + str(alias) + "._row = x._parent";
    };
    // _ptable equals at most one of the four table names, so at most one join supplies a document
    // number; when no parent is found, the row's own reference column stands in. _row must be
    // unique within a parent table, otherwise the join would repeat the child row.
    return "(SELECT x.*, COALESCE(g.TransactionID, si.InvoiceNo, pi.InvoiceNo, pay.PaymentRefNo, CAST(x." +
           str(s.reference) +
           " AS VARCHAR)) AS _doc, CASE x._ptable WHEN 'gl_entries' THEN 'nota contabilă' "
           "WHEN 'sales_invoices' THEN 'factura emisă' WHEN 'purchase_invoices' THEN 'factura primită' "
           "WHEN 'payments' THEN 'plata' ELSE x._ptable END AS _where FROM " +
           qi(s.table) + " x" + parent("g", "gl_entries", "TransactionID") +
           parent("si", "sales_invoices", "InvoiceNo") + parent("pi", "purchase_invoices", "InvoiceNo") +
           parent("pay", "payments", "PaymentRefNo") + ") AS t";
}

}  // namespace

// One SELECT per amount structure, in one of two modes. With "ron" it lists amounts in RON whose
// currency amount differs by more than 0.01: 100.00 against 100.02 is listed, 100.00 against
// 100.01 is not meant to be. Any other op lists foreign amounts equal to their currency amount,
// such as 500 EUR declared as 500 RON. There a missing currency code counts as RON and a zero
// amount is skipped.
std::string _currency_union(std::string_view op) {
    std::string out;
    for (const auto& s : AMOUNT_STRUCTURES) {
        const bool child = s.structure.empty();
        const std::string amount = str(s.amount), code = str(s.code), cur = str(s.currency_amount);
        std::string structure, reference, source;
        if (child) {
            structure = s.table == "tax_info"
                            ? "'TaxInformation ' || COALESCE(TaxCode, '') || ' pe ' || _where"
                            : "'Analysis ' || COALESCE(AnalysisType, '') || ' ' || COALESCE(AnalysisID, '') || ' pe ' || _where";
            reference = "_doc";
            source = child_source(s);
        } else {
            structure = lit(s.structure);
            reference = str(s.reference);
            source = qi(s.table);
        }
        const std::string cond =
            op == "ron" ? "UPPER(" + code + ") = 'RON' AND " + cur + " IS NOT NULL AND ABS(" + amount + " - " + cur +
                              ") > 0.01"
                        : "UPPER(COALESCE(" + code + ", 'RON')) <> 'RON' AND " + amount + " IS NOT NULL AND " + amount +
                              " <> 0 AND " + amount + " = " + cur;
        if (!out.empty()) out += " UNION ALL ";
        // UNION ALL matches columns by position, so every branch must keep this order. The shown
        // headings are the same for all structures, and the _c_ columns tell which field is really
        // behind them, for example DebitAmount under "Amount (RON)".
        out += "SELECT " + lit(s.table) + " AS _table, _row, _line, " + lit(amount) + " AS \"_c_Amount (RON)\", " +
               lit(cur) + " AS \"_c_CurrencyAmount\", " + lit(code) + " AS \"_c_Monedă\", " + structure + " AS \"Structură\", CAST(" + reference +
               " AS VARCHAR) AS \"Referință\", " + code + " AS \"Monedă\", " + amount + " AS \"Amount (RON)\", " + cur +
               " AS \"CurrencyAmount\", " + amount + " - COALESCE(" + cur + ", 0) AS \"Diferență\" FROM " + source +
               " WHERE " + cond;
    }
    return out;
}

// The declared base is used unless it is missing, zero or within 0.01 of the tax itself; then the
// line amount takes its place. With amount 100, TaxBase 19 and TaxAmount 19 the base is 100; with
// TaxBase 80 and TaxAmount 15.20 it is 80.
std::string _vat_base(std::string_view amount) {
    return "(CASE WHEN COALESCE(TaxBase, 0) <> 0 AND ABS(TaxBase - TaxAmount) > 0.01 THEN TaxBase ELSE " + str(amount) +
           " END)";
}

// False for a line that posts the tax itself: it has no base, and its amount equals the tax
// regardless of sign, such as amount 19 with TaxAmount -19. Recalculating such a line would take
// the tax as the base. TaxAmount must not be NULL, or the whole test may become NULL; both users
// of this text filter that first.
std::string _not_vat_line(std::string_view amount) {
    return "NOT (COALESCE(TaxBase, 0) = 0 AND ABS(ABS(COALESCE(" + str(amount) + ", 0)) - ABS(TaxAmount)) <= 0.01)";
}

// Reads the view named after the table with "_tax" added and compares the declared tax with base
// times rate. The filter works on the unrounded difference while the shown columns are rounded to
// 2 decimals. Rows without tax or without a rate are left out. _line prefers the line of the tax
// block and falls back to the invoice line.
std::string _invoice_vat(std::string_view table) {
    const std::string base = _vat_base("Amount");
    const std::string rate = pct("TaxPercentage");
    return "SELECT " + lit(table) +
           " AS _table, _row, COALESCE(_tax_line, _line) AS _line, _tax_row, InvoiceNo AS \"Factură\", "
           "LineNumber AS \"Linie\", InvoiceDate AS \"Data\", Amount AS \"Bază (Amount)\", TaxBase, " +
           edit_cols({{"Bază (Amount)", "Amount"}, {"TaxBase", "TaxBase"}, {"TaxCode", "TaxCode"},
                      {"TaxPercentage", "TaxPercentage"}, {"TVA declarat", "TaxAmount"}}) + ", " +
           base + " AS \"Bază folosită\", TaxCode, TaxPercentage, TaxAmount AS \"TVA declarat\", ROUND(" + base +
           " * " + rate + ", 2) AS \"TVA recalculat\", ROUND(TaxAmount - " + base + " * " + rate +
           ", 2) AS \"Diferență\" FROM " + qi(str(table) + "_tax") + " WHERE COALESCE(TaxAmount, 0) <> 0 AND " +
           "TaxPercentage IS NOT NULL AND " + _not_vat_line("Amount") + " AND ABS(TaxAmount - " + base + " * " + rate +
           ") > " + str(VAT_TOL_SQL);
}

// The argument is the start of the column names, "Opening" or "Closing". There is no GROUP BY, so
// the sums form one row for the whole chart and HAVING keeps it only when debit and credit differ
// by more than the tolerance; _row and _line are NULL because no single account is at fault.
// Prefix lengths run from 0 to length - 1, so 4011 marks "", 4, 40 and 401 as parents, whose
// balances would otherwise be counted twice. NULL accounts are kept out of the list because NOT IN
// over a NULL is never true.
std::string _balance_check(std::string_view open_or_close) {
    const std::string d = "SUM(COALESCE(" + str(open_or_close) + "DebitBalance, 0))";
    const std::string c = "SUM(COALESCE(" + str(open_or_close) + "CreditBalance, 0))";
    // Leaves only: an account that is a proper prefix of another chart account is a parent.
    return "SELECT 'gl_accounts' AS _table, CAST(NULL AS BIGINT) AS _row, CAST(NULL AS BIGINT) AS _line, " + d +
           " AS \"Total sold debitor\", " + c + " AS \"Total sold creditor\", " + d + " - " + c +
           " AS \"Diferență\" FROM gl_accounts WHERE NOT (starts_with(AccountID, '8') OR starts_with(AccountID, '9')) "
           "AND AccountID NOT IN (SELECT DISTINCT left(b.AccountID, p.k) FROM gl_accounts b, "
           "range(0, length(b.AccountID)) AS p(k) WHERE b.AccountID IS NOT NULL) HAVING ABS(" +
           d + " - " + c + ") > " + str(TOL_SQL);
}

namespace {
// Any kind other than "customers" is treated as suppliers.
std::string_view partner_id(std::string_view kind) { return kind == "customers" ? "CustomerID" : "SupplierID"; }
}  // namespace

// The movements are first summed per file, partner and account and then per period, so that
// prefixes are generated for few rows instead of for each ledger line. The prefix range includes
// the full length: movements on 4011 reach a partner declared on 401 as well as one declared on
// 4011. Partners without movements keep their row through the LEFT JOIN and count 0. Files without
// a start date are matched with each other, since IS NOT DISTINCT FROM treats two NULLs as equal.
std::string _partner_balance(std::string_view kind) {
    const std::string pid = str(partner_id(kind));
    const std::string open = "(COALESCE(p.OpeningDebitBalance, 0) - COALESCE(p.OpeningCreditBalance, 0))";
    const std::string close = "(COALESCE(p.ClosingDebitBalance, 0) - COALESCE(p.ClosingCreditBalance, 0))";
    // Balances are debit minus credit, so a credit balance is negative. An opening credit of 100
    // with 40 debit and 25 credit movements gives -100 + 40 - 25 = -85; a declared closing credit
    // of 90 is then reported with a difference of 5.
    const std::string calc = "(" + open + " + COALESCE(m.d, 0) - COALESCE(m.c, 0))";
    // Each partner row is compared with the movements of its own period (files grouped by
    // SelectionStartDate), so monthly files are not mixed while module files of one month are.
    // Analytics of the partner's account are matched by equality on their generated prefixes.
    return "WITH per AS (SELECT _file, MIN(SelectionStartDate) AS per FROM header GROUP BY _file), "
           "raw AS (SELECT per.per, g.pid, g.AccountID, SUM(g.d) AS d, SUM(g.c) AS c FROM (SELECT _file, " +
           pid + " AS pid, AccountID, SUM(COALESCE(DebitAmount, 0)) AS d, SUM(COALESCE(CreditAmount, 0)) AS c "
           "FROM gl_entries WHERE NULLIF(TRIM(" + pid + "), '') IS NOT NULL AND AccountID IS NOT NULL "
           "GROUP BY _file, " + pid + ", AccountID) g LEFT JOIN per ON per._file = g._file "
           "GROUP BY per.per, g.pid, g.AccountID), "
           "pre AS (SELECT r.per, r.pid, left(r.AccountID, k.k) AS acc, r.d, r.c FROM raw r, "
           "range(0, length(r.AccountID) + 1) AS k(k)), "
           "mov AS (SELECT p._row, SUM(x.d) AS d, SUM(x.c) AS c FROM " + qi(kind) +
           " p LEFT JOIN per pp ON pp._file = p._file JOIN pre x ON x.pid = p." + pid +
           " AND x.acc = p.AccountID AND x.per IS NOT DISTINCT FROM pp.per GROUP BY p._row) "
           "SELECT " + lit(kind) + " AS _table, p._row, p._line, p." + pid + " AS \"Partener\", p.Name AS \"Denumire\", "
           "p.AccountID AS \"Cont\", " + edit_cols({{"Partener", pid}, {"Denumire", "Name"}, {"Cont", "AccountID"}}) + ", " +
           open + " AS \"Sold inițial\", COALESCE(m.d, 0) AS \"Rulaj D\", "
           "COALESCE(m.c, 0) AS \"Rulaj C\", " + close + " AS \"Sold final declarat\", " + calc +
           " AS \"Sold final calculat\", " + calc + " - " + close + " AS \"Diferență\" FROM " + qi(kind) +
           " p LEFT JOIN mov m ON m._row = p._row WHERE ABS(" + calc + " - " + close + ") > " + str(TOL_SQL);
}

// Both sides are compared as text after trimming, so "RO123" and "123" count as different. Rows
// with a blank registration number are left out, and a NULL partner code makes the comparison
// NULL, which drops the row as well.
std::string _id_mismatch(std::string_view kind) {
    const std::string pid = str(partner_id(kind));
    return "SELECT " + lit(kind) + " AS _table, _row, _line, " + pid +
           " AS \"ID partener\", RegistrationNumber AS \"RegistrationNumber\", Name AS \"Denumire\", " +
           edit_cols({{"ID partener", pid}, {"RegistrationNumber", "RegistrationNumber"}, {"Denumire", "Name"}}) +
           " FROM " + qi(kind) +
           " WHERE NOT (" + _blank("RegistrationNumber") + ") AND TRIM(" + pid + ") <> TRIM(RegistrationNumber)";
}

// One result row per value that the master table lacks, with its number of uses. _row and _line
// are the smallest in the group, and the field is named for editing only when a single row uses
// the value. Blank values and the listed zero codes are not looked up. NULLs are removed from the
// master list because a single one would keep NOT IN from ever being true.
std::string _ref_missing(std::string_view src, std::string_view col, std::string_view master, std::string_view mcol,
                         std::string_view label) {
    const std::string c = str(col);
    return "SELECT " + lit(src) + " AS _table, MIN(_row) AS _row, MIN(_line) AS _line, " + c + " AS " + qi(label) +
           ", COUNT(*) AS \"Nr. linii\", " + edit_col(label, c, "COUNT(*) = 1") + " FROM " + qi(src) +
           " WHERE NOT (" + _blank(c) + ") AND TRIM(" + c + ") NOT IN ('0', '00', '000', '0000000000') AND " + c + " NOT IN (SELECT " + str(mcol) + " FROM " +
           qi(master) + " WHERE " + str(mcol) + " IS NOT NULL) GROUP BY " + c;
}

// plan is used after both IN and FROM, so it must be valid SQL in both places and have a column
// named account. With a plan of 401, 411 and 4111, the account 4010001 passes through the leaf 401
// and 411 passes as a plan account, while 4110 fails: its prefix 411 has 4111 below it and is no
// leaf. Blank, NULL or non-digit accounts give FALSE and not NULL, so the text can be negated.
std::string _plan_ok(std::string_view col, std::string_view plan) {
    const std::string v = "TRIM(" + str(col) + ")";
    const std::string p = str(plan);
    // Leaves of the plan: accounts that are no proper prefix of another plan account. The account
    // passes when it is in the plan or one of its own prefixes is a leaf.
    const std::string leaves = "SELECT _p.account FROM " + p +
                               " AS _p WHERE _p.account NOT IN (SELECT left(_q.account, _r.k) FROM " + p +
                               " AS _q, range(0, length(_q.account)) AS _r(k) WHERE _q.account IS NOT NULL)";
    return "COALESCE(regexp_full_match(COALESCE(" + v + ", ''), '[0-9]+') AND (" + v + " IN " + p +
           " OR EXISTS (SELECT 1 FROM range(1, length(" + v + ") + 1) AS _pfx(k) WHERE left(" + v +
           ", _pfx.k) IN (" + leaves + "))), FALSE)";
}

bool _not_invoice_basis(Project& p) { return p.tax_basis() != "I"; }

// Counts distinct start dates, not files: two files of the same month count as one period, and a
// header without a start date is not counted.
bool _is_multi_file(Project& p) {
    const Value v = p.scalar("SELECT COUNT(DISTINCT SelectionStartDate) FROM header");
    return !v.is_null() && v.as_int() > 1;
}

// ---------------------------------------------------------------- constants built from the builders

const std::string _gl_base = _vat_base(_gl_amt);

// Selects by the standard account a chart account is tied to, which also finds VAT accounts
// numbered differently. The first AccountID belongs to the enclosing query, which must offer such
// a column. NULL accounts are left out of the list so that the negated form below does not turn
// NULL for every other line.
const std::string VAT_STD_ACC =
    "AccountID IN (SELECT AccountID FROM main.gl_accounts WHERE AccountID IS NOT NULL AND "
    "(starts_with(StandardAccountID, '4426') OR starts_with(StandardAccountID, '4427') OR "
    "starts_with(StandardAccountID, '4428')))";

// The rate comes from the nomenclature and not from the file. Grouping by code with MAX(rate)
// gives one row per code, so the join cannot multiply ledger lines. In the filter a missing rate
// counts as 0: a tax above the tolerance is then listed although its recalculated columns are
// NULL. Lines on the VAT accounts are left out by both account tests.
const std::string GL_VAT_RECALC =
    "SELECT " + str(GL_TAX_COLS) + ", TaxBase, 'TaxBase' AS \"_c_TaxBase\", " + _gl_base + " AS \"Bază folosită\", " + str(_gl_rate) +
    " AS \"Cota codului\", ROUND(" + _gl_base + " * " + pct(_gl_rate) + ", 2) AS \"TVA recalculat\", ROUND(TaxAmount - " +
    _gl_base + " * " + pct(_gl_rate) +
    ", 2) AS \"Diferență\" FROM gl_tax g LEFT JOIN (SELECT code, MAX(rate) AS rate FROM nomen_tax_codes GROUP BY code) n "
    "ON n.code = g.TaxCode WHERE COALESCE(TaxAmount, 0) <> 0 AND NOT " + str(VAT_ACC) + " AND NOT (" + VAT_STD_ACC +
    ") AND " + _not_vat_line(_gl_amt) + " AND ABS(TaxAmount - COALESCE(" + _gl_base + ", 0) * " +
    pct("COALESCE(" + str(_gl_rate) + ", 0)") + ") > " + str(VAT_TOL_SQL);

// The pattern is anchored at both ends, so 3 and 3/3.1 match but 30 does not.
const std::string EXEMPT_SALES = fill(D300_CODES, {{"kind", "L"}, {"rx", "^(1|2|3|3/3\\.1|3\\.1|4|13|14|14\\.\\d|15)$"}});
// A dot or slash must follow the row number: "5/5.1/20/20.1" matches, while a plain "5" or "50"
// does not.
const std::string REVERSE_CHARGE = fill(D300_CODES, {{"kind", "A"}, {"rx", "^(5|6|7|8|12)[./]"}});
const std::string EXEMPT_PURCH = fill(D300_CODES, {{"kind", "A"}, {"rx", "^(30|30\\.1)$"}});

// Parents (accounts that are a proper prefix of another chart account) take the movements of all
// their analytics; generated prefixes keep this an equality join on millions of lines.
const std::string ROLLFORWARD =
    "WITH acc AS (SELECT AccountID, MIN(_row) AS _row, MIN(_line) AS _line, MIN(AccountType) AS AccountType, "
    "SUM(COALESCE(OpeningDebitBalance, 0)) - SUM(COALESCE(OpeningCreditBalance, 0)) AS op, "
    "SUM(COALESCE(ClosingDebitBalance, 0)) - SUM(COALESCE(ClosingCreditBalance, 0)) AS cl, COUNT(*) AS n "
    "FROM gl_accounts GROUP BY AccountID), "
    "parents AS (SELECT DISTINCT left(a.AccountID, p.k) AS AccountID FROM acc a, range(0, length(a.AccountID)) AS p(k) "
    "WHERE a.AccountID IS NOT NULL), "
    "acc2 AS (SELECT acc.*, COALESCE(acc.AccountID IN (SELECT AccountID FROM parents), FALSE) AS is_parent FROM acc), "
    "moves AS (SELECT AccountID, SUM(COALESCE(DebitAmount, 0)) AS d, SUM(COALESCE(CreditAmount, 0)) AS c "
    "FROM gl_entries WHERE AccountID IS NOT NULL GROUP BY AccountID), "
    "prefixed AS (SELECT left(m.AccountID, p.k) AS AccountID, p.k = length(m.AccountID) AS whole, m.d, m.c "
    "FROM moves m, range(0, length(m.AccountID) + 1) AS p(k)), "
    "mov AS (SELECT a.AccountID, SUM(x.d) AS d, SUM(x.c) AS c FROM acc2 a JOIN prefixed x "
    "ON x.AccountID = a.AccountID AND (a.is_parent OR x.whole) GROUP BY a.AccountID) "
    "SELECT 'gl_accounts' AS _table, a._row, a._line, a.AccountID AS \"Cont\", a.AccountType AS \"Tip\", " +
    edit_col("Cont", "AccountID", "a.n = 1") + ", " + edit_col("Tip", "AccountType", "a.n = 1") + ", "
    "a.n AS \"Înregistrări în plan\", a.op AS \"Sold inițial (D-C)\", COALESCE(m.d, 0) AS \"Rulaj debitor\", "
    "COALESCE(m.c, 0) AS \"Rulaj creditor\", a.cl AS \"Sold final declarat\", "
    "a.op + COALESCE(m.d, 0) - COALESCE(m.c, 0) AS \"Sold final calculat\", "
    "a.op + COALESCE(m.d, 0) - COALESCE(m.c, 0) - a.cl AS \"Diferență\" "
    "FROM acc2 a LEFT JOIN mov m ON m.AccountID = a.AccountID "
    "WHERE ABS(a.op + COALESCE(m.d, 0) - COALESCE(m.c, 0) - a.cl) > " + str(TOL_SQL) +
    " ORDER BY ABS(a.op + COALESCE(m.d, 0) - COALESCE(m.c, 0) - a.cl) DESC";

// Files are numbered by start date, with the file as tie-breaker to keep the order stable, and
// each is joined to the one numbered just before it. A closing debit of 150 followed by an opening
// debit of 130 gives -20. The first file has no predecessor, and an account found in only one of
// two neighbouring files forms no pair, so neither is listed.
const std::string CONTINUITY =
    "WITH f AS (SELECT _file, ROW_NUMBER() OVER (ORDER BY SelectionStartDate, _file) AS n FROM header), "
    "a AS (SELECT g.*, f.n FROM gl_accounts g JOIN f ON f._file = g._file) "
    "SELECT 'gl_accounts' AS _table, nxt._row, nxt._line, nxt.AccountID AS \"Cont\", 'AccountID' AS \"_c_Cont\", "
    "COALESCE(prev.ClosingDebitBalance, 0) - COALESCE(prev.ClosingCreditBalance, 0) AS \"Sold final luna anterioară\", "
    "COALESCE(nxt.OpeningDebitBalance, 0) - COALESCE(nxt.OpeningCreditBalance, 0) AS \"Sold inițial luna curentă\", "
    "(COALESCE(nxt.OpeningDebitBalance, 0) - COALESCE(nxt.OpeningCreditBalance, 0)) - "
    "(COALESCE(prev.ClosingDebitBalance, 0) - COALESCE(prev.ClosingCreditBalance, 0)) AS \"Diferență\" "
    "FROM a nxt JOIN a prev ON prev.AccountID = nxt.AccountID AND prev.n = nxt.n - 1 "
    "WHERE ABS((COALESCE(nxt.OpeningDebitBalance, 0) - COALESCE(nxt.OpeningCreditBalance, 0)) - "
    "(COALESCE(prev.ClosingDebitBalance, 0) - COALESCE(prev.ClosingCreditBalance, 0))) > " + str(TOL_SQL);

// _rules copies these lists into the rules by id. An id missing here keeps the fields its rule was
// built with, and an id without a rule has no effect. Some entries are field names such as
// TaxCode, others are result headings such as "TVA declarat" from _invoice_vat.
const std::map<std::string, std::vector<std::string>, std::less<>> FIELDS = {
    {"ANAF-I.06b", {"RegistrationNumber"}},
    {"ANAF-I.07b", {"RegistrationNumber"}},
    {"ANAF-I.15", {"Sold final declarat"}},
    {"ANAF-I.17", {"CurrencyAmount"}},
    {"ANAF-I.18", {"CurrencyAmount"}},
    {"ANAF-I.19", {"Monedă"}},
    {"ANAF-I.20", {"TaxAmount"}},
    {"ANAF-I.21", {"TVA declarat"}},
    {"ANAF-I.22", {"TVA declarat"}},
    {"ANAF-II.01", {"TaxCode", "TaxAmount"}},
    {"ANAF-II.03", {"TaxCode", "TaxAmount"}},
    {"ANAF-II.04", {"TaxAmount"}},
    {"ANAF-II.07", {"TaxType"}},
    {"ANAF-II.08", {"TaxAmount"}},
    {"ANAF-II.09", {"TaxAmount"}},
    {"ANAF-II.10", {"TaxAmount"}},
    {"ANAF-II.11", {"TaxAmount"}},
    {"VMR-B.04", {"Sold final creditor"}},
    {"VMR-V.02", {"TaxPercentage"}},
    {"VMR-V.03", {"TaxCode"}},
    {"VMR-V.04", {"TaxCode"}},
    {"VMR-V.05", {"TaxPercentage"}},
    {"VMR-V.06", {"Procent în fișier"}},
    {"VMR-V.07", {"TaxAmount"}},
    {"VMR-N.01", {"AccountID"}},
    {"VMR-N.02", {"UM"}},
    {"VMR-N.04", {"InvoiceType"}},
    {"VMR-N.05", {"PaymentMethod"}},
    {"VMR-N.06", {"Country"}},
    {"VMR-N.07", {"IBAN"}},
    {"VMR-P.01", {"Sold final declarat"}},
    {"VMR-P.02", {"Sold final declarat"}},
    {"VMR-R.01", {"Cont"}},
    {"VMR-R.02", {"Client"}},
    {"VMR-R.03", {"Furnizor"}},
    {"VMR-R.04", {"TaxCode"}},
    {"VMR-R.05", {"TransactionID"}},
    {"VMR-R.06", {"TransactionID"}},
    {"VMR-R.07", {"Data"}},
};

// ---------------------------------------------------------------- the catalogue

std::vector<Rule> build_rules() {
    std::vector<Rule> out;
    // The order of these four calls is the order of the groups in the list.
    _append_xml(out);
    _append_anaf1(out);
    _append_anaf2(out);
    _append_own(out);
    return out;
}

const RuleList& _rules() {
    // Built at the first call and not at program start, because FIELDS and the joined SQL texts
    // are themselves filled during start-up. Calling this from the initialiser of a global in
    // another source could find them still empty.
    static const RuleList rules = [] {
        RuleList list = build_rules();
        for (Rule& r : list)
            if (auto it = FIELDS.find(r.id); it != FIELDS.end()) r.fields = it->second;
        return list;
    }();
    return rules;
}

const RuleIndex& _by_id() {
    static const RuleIndex index = [] {
        RuleIndex m;
        // The index stores addresses of rules in the static list of _rules. That list is const and
        // lives as long as the process, so the pointers stay valid; a copy of the list would have
        // to be indexed anew.
        for (const Rule& r : _rules()) m.emplace(r.id, &r);
        return m;
    }();
    return index;
}

}  // namespace velmora_saft::rules::catalog
