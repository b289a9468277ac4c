/*
 * Turns a project's tables into the titled blocks of an analysis report: identification,
 * reconciliation totals, payroll obligations, declared against calculated section totals, turnover
 * by account class, VAT by tax code and the D300 simulations. The control path starts in blocks,
 * which builds one UniqueTax and hands it to the parts that read invoice or ledger tax. Query
 * results pass through the value functions, which settle on two-place decimals, and are then
 * gathered into rows and frames. A single figure that cannot be read becomes zero in the
 * reconciliation and payroll blocks, while a failure in the other queries reaches the caller, so
 * blocks then returns no partial list.
 */
#include "velmora_saft/exports/analysis.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/modal.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/fiscal/d300.h"

namespace velmora_saft::exports::analysis {

namespace text = core::text;
namespace num = core::num;
namespace d300 = fiscal::d300;
using core::Date;
using core::Decimal;
using core::Row;
using core::ValueType;

namespace {

// A result table with the given headings; each column's kind is its first non-null value's.
Frame table(std::vector<std::string> columns, std::vector<Row> rows) {
    Frame f;
    // A column whose cells are all null, or a table without rows, keeps the kind Null.
    f.types.assign(columns.size(), ValueType::Null);
    // The double bound lets rows be shorter or longer than the headings: missing cells are skipped
    // and surplus ones do not affect the kinds.
    for (const auto& r : rows)
        for (std::size_t j = 0; j < r.size() && j < columns.size(); ++j)
            if (f.types[j] == ValueType::Null && !r[j].is_null()) f.types[j] = r[j].type();
    // The headings are moved only now because the loop above still needs their count.
    f.columns = std::move(columns);
    f.rows = std::move(rows);
    return f;
}

// The units are hundredths, so cents(12345) is 123.45. Amounts built here share scale 2, which
// lets later code add and subtract their units directly.
Decimal cents(core::int128 units) { return Decimal{units, 2}; }

// An amount of any numeric kind as an exact decimal with two places (half to even); a missing
// value is 0. Throws for what is not a number.
Decimal money(const Value& v) {
    switch (v.type()) {
        case ValueType::Null:
            return cents(0);
        case ValueType::Bool:
            return cents(v.as_bool() ? 100 : 0);
        case ValueType::Int:
            // Widened before the multiplication, since a large 64-bit integer times 100 would
            // overflow its own type.
            return cents(static_cast<core::int128>(v.as_int()) * 100);
        case ValueType::Decimal:
            return v.as_decimal().rescaled(2);
        case ValueType::Double: {
            const double d = v.as_double();
            // NaN and infinity have no decimal form. The throw lets _v and money_of choose zero,
            // while a direct caller sees the failure.
            if (!std::isfinite(d)) throw std::domain_error("valoare nefinită");
            // The double is rounded, printed with two places and parsed back, so the result holds
            // the decimal digits and not the binary approximation: 0.1 goes through "0.10" to 10
            // hundredths.
            const auto parsed = Decimal::parse(num::fixed(num::round_half_even(d, 2), 2));
            if (!parsed) throw std::domain_error("valoare în afara domeniului");
            return *parsed;
        }
        // Text and dates end here too, even when the text looks like a number.
        default:
            throw std::invalid_argument("valoarea nu este un număr");
    }
}

// For totals that arrive as doubles: a value that money refuses is shown as 0.00 instead of
// stopping the report.
Value money_of(double d) {
    try {
        return money(Value(d));
    } catch (const std::exception&) {
        return Value(cents(0));
    }
}

// Reads a value as a 64-bit integer. Null is 0, fractions are cut toward zero and not rounded, and
// text must be an integer in full. Anything else, or a number out of range, throws, which _n turns
// into 0.
std::int64_t whole(const Value& v) {
    switch (v.type()) {
        case ValueType::Null:
            return 0;
        case ValueType::Bool:
            return v.as_bool() ? 1 : 0;
        case ValueType::Int:
            return v.as_int();
        case ValueType::Decimal: {
            const Decimal& d = v.as_decimal();
            core::int128 u = d.units;
            // One digit is dropped per decimal place: 1299 at scale 2 goes to 129 and then 12, and
            // -12.99 gives -12 because integer division truncates.
            for (int i = 0; i < d.scale; ++i) u /= 10;  // toward zero
            // Checked after the places are gone, so only the whole part has to fit in 64 bits.
            if (u > INT64_MAX || u < INT64_MIN) throw std::out_of_range("număr prea mare");
            return static_cast<std::int64_t>(u);
        }
        case ValueType::Double: {
            const double d = v.as_double();
            // The bound lies just under 2^63, about 9.22e18. Casting a double beyond the integer's
            // range is undefined behaviour, so it must be refused before the cast.
            if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) throw std::out_of_range("număr nefinit");
            return static_cast<std::int64_t>(d);
        }
        case ValueType::Text: {
            const std::string_view s = text::strip(v.as_text());
            std::int64_t out = 0;
            // from_chars accepts a leading minus but not a plus, so the plus is stepped over by
            // hand.
            const char* b = s.data() + (s.starts_with('+') ? 1 : 0);
            const auto [p, ec] = std::from_chars(b, s.data() + s.size(), out);
            // The whole stripped text must be consumed, so "12a", "12.5" and an empty text are all
            // refused.
            if (ec != std::errc() || p != s.data() + s.size() || b == p) throw std::invalid_argument("nu este un număr");
            return out;
        }
        default:
            throw std::invalid_argument("nu este un număr");
    }
}

// Day, month and year with leading zeros: 5 March 2024 becomes "05.03.2024".
std::string dmy(const Date& d) {
    int y = 0;
    unsigned m = 0, day = 0;
    d.ymd(y, m, day);
    auto two = [](unsigned v) { return (v < 10 ? "0" : "") + num::integer(v); };
    std::string year = num::integer(y);
    while (year.size() < 4) year.insert(year.begin(), '0');
    return two(day) + "." + two(m) + "." + year;
}

// The header's value as text, or `fallback` when it is missing or empty.
std::string or_(const core::store::Header& h, std::string_view column, std::string_view fallback = "") {
    const Value* v = core::store::header_value(h, column);
    if (!v || v->is_null()) return std::string(fallback);
    std::string s = v->to_string();
    return s.empty() ? std::string(fallback) : s;
}

// Lets a braced list of labels, amounts and counts become a Row, each item converting to Value on
// the way.
Row row(std::initializer_list<Value> values) { return Row(values); }

}  // namespace

// ---------------------------------------------------------------- value functions

Value _v(Project& project, const std::string& sql) {
    // A failed query and a result that is not a number both give 0.00, so the returned Value holds
    // a two-place Decimal in either case. The subtraction in reconciliation_on depends on that.
    try {
        return Value(money(project.scalar(sql)));
    } catch (const std::exception&) {
        return Value(cents(0));
    }
}

// The counterpart of _v for counts: the result is an Int, and 0 after any failure. A caller
// therefore cannot tell an empty table from a query that failed.
Value _n(Project& project, const std::string& sql) {
    try {
        return Value(whole(project.scalar(sql)));
    } catch (const std::exception&) {
        return Value(std::int64_t{0});
    }
}

// Text of a cell that should hold a date. Null and NaN give an empty text, recognised dates the
// day-first form, and other values their own text, so an unexpected value stays visible in the
// report.
std::string _date(const Value& v) {
    switch (v.type()) {
        case ValueType::Null:
            return "";
        case ValueType::Double:
            if (std::isnan(v.as_double())) return "";
            return v.to_string();
        case ValueType::Date:
            return dmy(v.as_date());
        case ValueType::Timestamp: {
            std::int64_t days = v.as_timestamp().micros / 86400000000LL;
            // Division truncates toward zero, so a moment before day 0 needs one day less: -1
            // microsecond divides to day 0 but belongs to day -1. An exact multiple, such as
            // -86400000000, is already right and is left alone.
            if (v.as_timestamp().micros < 0 && v.as_timestamp().micros % 86400000000LL) --days;
            return dmy(Date{static_cast<std::int32_t>(days)});
        }
        case ValueType::Text: {
            // A date written in the file: "YYYY-MM-DD", possibly followed by a time of day.
            const std::string_view s = text::strip(v.as_text());
            // Exactly ten characters, or a T or space right after them: "2024-03-05T10:30" gives
            // "05.03.2024". In "2024-03-051" the eleventh character is a digit, so the text is not
            // taken for a date.
            if (s.size() >= 10 && (s.size() == 10 || s[10] == 'T' || s[10] == ' '))
                if (const auto d = Date::parse_iso(s.substr(0, 10))) return dmy(*d);
            // Text that is no valid date is returned as written, with its outer spaces.
            return v.as_text();
        }
        default:
            return v.to_string();
    }
}

// ---------------------------------------------------------------- identification

Block identification(Project& project) {
    const auto h = project.header();
    std::string files;
    for (const auto& f : project.meta().files) {
        if (!files.empty()) files += ", ";
        // Only the file name is shown, without the folders that lead to it.
        files += std::filesystem::path(f).filename().string();
    }
    const std::string& declaration = project.meta().declaration;
    // Missing header fields leave an empty cell instead of dropping the row. A missing start or
    // end date goes to _date as null, so with neither the period is just the dash.
    std::vector<Row> rows{
        row({"Societatea", or_(h, "Name")}),
        row({"CUI", or_(h, "RegistrationNumber")}),
        row({"Perioada", _date(h.empty() || !core::store::header_value(h, "SelectionStartDate")
                                   ? Value()
                                   : *core::store::header_value(h, "SelectionStartDate")) +
                             " – " +
                             _date(h.empty() || !core::store::header_value(h, "SelectionEndDate")
                                       ? Value()
                                       : *core::store::header_value(h, "SelectionEndDate"))}),
        row({"Tip declarație", declaration.empty() ? std::string("D406") : declaration}),
        row({"TaxAccountingBasis", or_(h, "TaxAccountingBasis")}),
        row({"Fișiere", files}),
    };
    // The row appears only when there is something to describe.
    if (const std::string modal = core::modal::describe(project); !modal.empty())
        rows.push_back(row({"SAF-T modal", modal}));
    return Block{"Identificare", table({"Câmp", "Valoare"}, std::move(rows))};
}

// ---------------------------------------------------------------- reconciliation

namespace {

// `sales_tax` and `purchase_tax` stand for the de-duplicated invoice tax views.
Block reconciliation_on(Project& project, const std::string& sales_tax, const std::string& purchase_tax) {
    // The flag count picks the reader: _n for a number of invoices, _v for an amount. The last
    // text is shown to the user as the explanation of the figure.
    struct Fixed {
        const char* label;
        bool count;
        std::string sql;
        const char* how;
    };
    // The order and number of entries matter: these ten fill values[0] to values[9], and the
    // result further down reads revenue and expenses by position. An entry added or removed here
    // shifts those positions. Credit counts as plus for issued invoices and debit for received
    // ones, so an issued credit line of 100 with a debit line of 20 gives 80.
    const std::vector<Fixed> fixed{
        {"Total facturi emise (bază)", false,
         "SELECT SUM(CASE WHEN DebitCreditIndicator='C' THEN Amount ELSE -Amount END) FROM sales_invoices",
         "SalesInvoices: Amount pe linii, credit − debit (stornările scad)"},
        {"TVA facturi emise", false,
         "SELECT SUM(CASE WHEN DebitCreditIndicator='D' THEN -TaxAmount ELSE TaxAmount END) FROM " + sales_tax,
         "SalesInvoices: TaxAmount, cu semnul liniei"},
        {"Total facturi primite (bază)", false,
         "SELECT SUM(CASE WHEN DebitCreditIndicator='D' THEN Amount ELSE -Amount END) FROM purchase_invoices",
         "PurchaseInvoices: Amount pe linii, debit − credit"},
        {"TVA facturi primite", false,
         "SELECT SUM(CASE WHEN DebitCreditIndicator='C' THEN -TaxAmount ELSE TaxAmount END) FROM " + purchase_tax,
         "PurchaseInvoices: TaxAmount, cu semnul liniei"},
        {"Număr facturi emise", true, "SELECT COUNT(DISTINCT InvoiceNo) FROM sales_invoices",
         "Numere de factură unice în SalesInvoices"},
        {"Număr facturi primite", true, "SELECT COUNT(DISTINCT SupplierID || '|' || InvoiceNo) FROM purchase_invoices",
         "Perechi furnizor + număr factură unice în PurchaseInvoices"},
        {"Clienți de încasat (sold final)", false,
         "SELECT SUM(COALESCE(ClosingDebitBalance,0) - COALESCE(ClosingCreditBalance,0)) FROM customers",
         "Customers: sold final debitor − creditor"},
        {"Furnizori de plată (sold final)", false,
         "SELECT SUM(COALESCE(ClosingCreditBalance,0) - COALESCE(ClosingDebitBalance,0)) FROM suppliers",
         "Suppliers: sold final creditor − debitor"},
        {"Încasări de la clienți (411)", false,
         "SELECT SUM(CASE WHEN DebitCreditIndicator='C' THEN Amount ELSE -Amount END) FROM payments WHERE AccountID "
         "LIKE '411%'",
         "Payments, conturi 411*: credit − debit"},
        {"Plăți către furnizori (401, 404)", false,
         "SELECT SUM(CASE WHEN DebitCreditIndicator='D' THEN Amount ELSE -Amount END) FROM payments WHERE AccountID "
         "LIKE '401%' OR AccountID LIKE '404%'",
         "Payments, conturi 401*/404*: debit − credit"},
    };
    std::vector<Row> rows;
    std::vector<Value> values;
    for (const auto& f : fixed) {
        // A failed query still adds a zero, which keeps the positions in this list fixed.
        values.push_back(f.count ? _n(project, f.sql) : _v(project, f.sql));
        rows.push_back(row({f.label, values.back(), f.how}));
    }
    // Revenue and expenses in one pass over the ledger, each amount as _v gives it.
    Frame classes;
    try {
        // When this query fails the frame stays empty, and both rows below are still written with
        // 0.00. With no matching ledger line the sums are null, which money also reads as zero.
        classes = project.sql(
            "SELECT SUM(CASE WHEN AccountID LIKE '7%' THEN COALESCE(CreditAmount,0) - COALESCE(DebitAmount,0) END), "
            "SUM(CASE WHEN AccountID LIKE '6%' THEN COALESCE(DebitAmount,0) - COALESCE(CreditAmount,0) END) "
            "FROM gl_entries WHERE AccountID LIKE '7%' OR AccountID LIKE '6%'");
    } catch (const std::exception&) {
    }
    // The number in each tuple is the column of the single result row: revenue first, expenses
    // second.
    for (const auto& [column, label, how] :
         {std::tuple{0u, "Venituri în perioadă (clasa 7)", "GeneralLedgerEntries, conturi 7*: credit − debit"},
          std::tuple{1u, "Cheltuieli în perioadă (clasa 6)", "GeneralLedgerEntries, conturi 6*: debit − credit"}}) {
        // Starting from a two-place zero means that values receives a Decimal even if the
        // conversion below throws.
        Value v{cents(0)};
        try {
            if (!classes.rows.empty()) v = Value(money(classes.rows[0].at(column)));
        } catch (const std::exception&) {
        }
        // Copied here before it is moved into the row on the next line.
        values.push_back(v);
        rows.push_back(row({label, std::move(v), how}));
    }
    // Positions 10 and 11 are revenue and expenses. Both have scale 2, so their units subtract
    // exactly: 1500.00 less 1200.50 is 150000 - 120050 = 29950, or 299.50.
    const Decimal result{values[10].as_decimal().units - values[11].as_decimal().units, 2};
    rows.push_back(row({"Rezultat în perioadă (venituri − cheltuieli)", result, "Fără închiderea conturilor 121"}));

    Frame assets;
    try {
        // One group per valuation type, with a missing type grouped as an empty text. Depreciation
        // is summed by absolute value, so entries written with opposite signs add up instead of
        // cancelling.
        assets = project.sql(
            "SELECT COALESCE(AssetValuationType, '') AS t, SUM(BookValueEnd) AS v, SUM(ABS(DepreciationForPeriod)) AS "
            "a FROM asset_valuations GROUP BY 1 ORDER BY 1");
    } catch (const std::exception&) {
        // Without this result the block simply has no asset rows; the other totals stay.
        assets = Frame{};
    }
    for (const auto& a : assets.rows) {
        try {
            const std::string type = a.at(0).to_string();
            // A group without a type gets the bare label, with no empty brackets.
            const std::string suffix = type.empty() ? "" : " (" + type + ")";
            // Both rows are built before either is added, so a figure that cannot be converted
            // drops the pair and does not leave half of it.
            Row net = row({"Valoarea netă a activelor" + suffix, money(a.at(1)), "Assets – Valuations: BookValueEnd"});
            Row dep = row({"Amortizarea perioadei" + suffix, money(a.at(2)),
                           "Assets – Valuations: DepreciationForPeriod"});
            rows.push_back(std::move(net));
            rows.push_back(std::move(dep));
        } catch (const std::exception&) {
        }
    }
    // The stock row is left out when the table is empty, and also when it cannot be counted, since
    // _n then returns 0.
    if (_n(project, "SELECT COUNT(*) FROM physical_stock").as_int() != 0)
        rows.push_back(row({"Valoarea finală a stocurilor", _v(project, "SELECT SUM(ClosingStockValue) FROM physical_stock"),
                            "PhysicalStock: ClosingStockValue"}));
    return Block{"Totaluri pentru reconcilierea cu balanța de verificare",
                 table({"Indicator", "Valoare", "Cum se calculează"}, std::move(rows)),
                 "Sumele se compară cu balanța de verificare a lunii."};
}

}  // namespace

// Without a shared UniqueTax, the de-duplicating source text from unique_tax is placed straight
// into the FROM clauses.
Block reconciliation(Project& project) {
    return reconciliation_on(project, d300::unique_tax("sales_invoices_tax"), d300::unique_tax("purchase_invoices_tax"));
}

// Same totals, with the source names taken from a UniqueTax that the caller shares between blocks.
Block reconciliation(Project& project, const UniqueTax& tax) {
    return reconciliation_on(project, tax.from("sales_invoices_tax"), tax.from("purchase_invoices_tax"));
}

// ---------------------------------------------------------------- ledger summaries

Block d112(Project& project) {
    // Each entry is an account prefix, so sub-accounts are included. No prefix begins another, so
    // a ledger line counts under at most one obligation.
    static constexpr std::pair<const char*, const char*> OBLIGATIONS[] = {
        {"444", "Impozit pe salarii"}, {"4315", "CAS"}, {"4316", "CASS"}, {"436", "CAM"}};
    std::vector<Row> rows;
    for (const auto& [prefix, name] : OBLIGATIONS) {
        const std::string p(prefix);
        rows.push_back(row({std::string(name) + " (rulaj creditor " + p + ")",
                            _v(project, "SELECT SUM(CreditAmount) FROM gl_entries WHERE AccountID LIKE '" + p + "%'"),
                            _v(project, "SELECT SUM(DebitAmount) FROM gl_entries WHERE AccountID LIKE '" + p + "%'")}));
    }
    return Block{"Sumar pentru reconcilierea cu declarația 112",
                 table({"Obligația", "Rulaj creditor (datorat)", "Rulaj debitor (plătit)"}, std::move(rows)),
                 "Rulajul creditor se compară cu D112 a lunii."};
}

// "real" calculates each section's entries and turnover from the lines, and "decl" adds up the
// totals declared in the file. A section is listed when it has entries or a declaration. The
// difference is the larger of the debit and credit gaps: debit declared 100 against 98.50, with
// equal credit, gives 1.50. An undeclared total falls back to the calculated one, so it shows no
// difference. Column o fixes the order of the rows.
const std::string SECTIONS_SQL =
    "WITH real AS ("
    "SELECT 1 AS o, 'GeneralLedgerEntries' AS s, 'Registru jurnal' AS den, COUNT(DISTINCT TransactionID) AS n, "
    "SUM(COALESCE(DebitAmount,0)) AS d, SUM(COALESCE(CreditAmount,0)) AS c FROM gl_entries "
    "UNION ALL SELECT 2, 'SalesInvoices', 'Facturi emise', COUNT(DISTINCT InvoiceNo), "
    "SUM(CASE WHEN DebitCreditIndicator='D' THEN Amount ELSE 0 END), "
    "SUM(CASE WHEN DebitCreditIndicator='C' THEN Amount ELSE 0 END) FROM sales_invoices "
    "UNION ALL SELECT 3, 'PurchaseInvoices', 'Facturi primite', COUNT(DISTINCT InvoiceNo), "
    "SUM(CASE WHEN DebitCreditIndicator='D' THEN Amount ELSE 0 END), "
    "SUM(CASE WHEN DebitCreditIndicator='C' THEN Amount ELSE 0 END) FROM purchase_invoices "
    "UNION ALL SELECT 4, 'Payments', 'Plăți și încasări', COUNT(DISTINCT PaymentRefNo), "
    "SUM(CASE WHEN DebitCreditIndicator='D' THEN Amount ELSE 0 END), "
    "SUM(CASE WHEN DebitCreditIndicator='C' THEN Amount ELSE 0 END) FROM payments), "
    "decl AS (SELECT Section AS s, SUM(NumberOfEntries) AS n, SUM(TotalDebit) AS d, SUM(TotalCredit) AS c "
    "FROM section_totals GROUP BY Section) "
    "SELECT r.den AS \"Secțiunea\", decl.n AS \"Nr. declarat\", r.n AS \"Nr. calculat\", "
    "ROUND(decl.d, 2) AS \"Debit declarat\", ROUND(COALESCE(r.d, 0), 2) AS \"Debit calculat\", "
    "ROUND(decl.c, 2) AS \"Credit declarat\", ROUND(COALESCE(r.c, 0), 2) AS \"Credit calculat\", "
    "ROUND(GREATEST(ABS(COALESCE(decl.d, r.d, 0) - COALESCE(r.d, 0)), "
    "ABS(COALESCE(decl.c, r.c, 0) - COALESCE(r.c, 0))), 2) AS \"Diferență\" "
    "FROM real r LEFT JOIN decl ON decl.s = r.s WHERE r.n > 0 OR decl.n IS NOT NULL ORDER BY r.o";

// The query result is the table itself, so its column aliases are the headings, and a failure goes
// to the caller.
Block sections(Project& project) {
    return Block{"Rulaje debit / credit pe secțiuni", project.sql(SECTIONS_SQL),
                 "Totalurile de control declarate în fișier comparate cu suma liniilor. Diferențele peste 1 leu sunt "
                 "marcate cu roșu."};
}

Block classes(Project& project) {
    // Accounts are grouped by their first character; lines without an account are left out.
    Frame f = project.sql(
        "SELECT 'Clasa ' || substr(AccountID, 1, 1) AS \"Clasa de conturi\", "
        "ROUND(SUM(COALESCE(DebitAmount, 0)), 2) AS \"Rulaj debitor\", "
        "ROUND(SUM(COALESCE(CreditAmount, 0)), 2) AS \"Rulaj creditor\", "
        "ROUND(SUM(COALESCE(DebitAmount, 0)) - SUM(COALESCE(CreditAmount, 0)), 2) AS \"Debit − credit\" "
        "FROM gl_entries WHERE AccountID IS NOT NULL GROUP BY 1 ORDER BY 1");
    // Taken before the total is added. It also goes into the block, so it is true exactly when the
    // last row is the TOTAL row.
    const bool any = !f.rows.empty();
    if (any) {
        Row total{Value("TOTAL")};
        // Column 0 holds the class label, so the sums start at 1.
        for (std::size_t j = 1; j < f.columns.size(); ++j) {
            core::int128 sum = 0;
            // Adds the already rounded cells as whole hundredths, so the total matches the figures
            // printed above it with no further rounding.
            for (const auto& r : f.rows) sum += money(r[j]).units;
            total.push_back(Value(cents(sum)));
        }
        f.rows.push_back(std::move(total));
    }
    return Block{"Registrul jurnal pe clase de conturi", std::move(f),
                 "Debitul total trebuie să fie egal cu creditul total (ANAF I.16).", 1, any};
}

namespace {

// Builds the comparison from three sources given as names or subqueries. "k" unites their codes,
// so a code found in just one source still gets a row, with zeros for the others. "den" keeps one
// description per code, as several would multiply the rows in the join. The difference is ledger
// less both invoice sums: 190 - 100 - 80 = 10. Ledger lines with no account drop out as well,
// because NOT LIKE on null is not true.
std::string tax_codes_query(const std::string& gl_tax, const std::string& purchase_tax, const std::string& sales_tax) {
    return "WITH gl AS (SELECT TaxCode, SUM(TaxAmount) AS t FROM " + gl_tax +
        " WHERE TaxCode IS NOT NULL AND AccountID NOT LIKE '442%' GROUP BY TaxCode), "
        "pi AS (SELECT TaxCode, SUM(CASE WHEN DebitCreditIndicator='C' THEN -TaxAmount ELSE TaxAmount END) AS t FROM " +
        purchase_tax +
        " WHERE TaxCode IS NOT NULL GROUP BY TaxCode), "
        "si AS (SELECT TaxCode, SUM(CASE WHEN DebitCreditIndicator='D' THEN -TaxAmount ELSE TaxAmount END) AS t FROM " +
        sales_tax +
        " WHERE TaxCode IS NOT NULL GROUP BY TaxCode), "
        "k AS (SELECT TaxCode FROM gl UNION SELECT TaxCode FROM pi UNION SELECT TaxCode FROM si), "
        "den AS (SELECT code, MIN(description) AS den FROM nomen_tax_codes GROUP BY code) "
        "SELECT k.TaxCode AS \"Cod taxă\", den.den AS \"Descriere\", "
        "ROUND(COALESCE(gl.t, 0), 2) AS \"TVA în registrul jurnal\", "
        "ROUND(COALESCE(pi.t, 0), 2) AS \"TVA în facturi primite\", "
        "ROUND(COALESCE(si.t, 0), 2) AS \"TVA în facturi emise\", "
        "ROUND(COALESCE(gl.t, 0) - COALESCE(pi.t, 0) - COALESCE(si.t, 0), 2) AS \"Diferență\" "
        "FROM k LEFT JOIN gl ON gl.TaxCode = k.TaxCode LEFT JOIN pi ON pi.TaxCode = k.TaxCode "
        "LEFT JOIN si ON si.TaxCode = k.TaxCode LEFT JOIN den ON den.code = k.TaxCode ORDER BY k.TaxCode";
}

// Keeps the title and note the same for both ways of running the query.
Block tax_codes_block(Frame df) {
    return Block{"TVA pe coduri de taxă: registrul jurnal, facturi primite, facturi emise", std::move(df),
                 "De regulă TVA din jurnal = TVA din facturi + ajustări înregistrate doar în jurnal (TVA nedeductibil, "
                 "autocolectare, DVI). Liniile conturilor 442x nu intră."};
}

}  // namespace

const std::string& tax_codes_sql() {
    // Built at the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::string sql = tax_codes_query(d300::unique_tax("gl_tax"), d300::unique_tax("purchase_invoices_tax"),
                                                   d300::unique_tax("sales_invoices_tax"));
    return sql;
}

Block tax_codes(Project& project) { return tax_codes_block(project.sql(tax_codes_sql())); }

Block tax_codes(Project& project, const UniqueTax& tax) {
    return tax_codes_block(project.sql(
        tax_codes_query(tax.from("gl_tax"), tax.from("purchase_invoices_tax"), tax.from("sales_invoices_tax"))));
}

// ---------------------------------------------------------------- D300

namespace {

// This note and the three below are shown with their blocks and state how the figures are made. A
// change to the mapping, the invoice types or the excluded accounts must be carried into the text.
const char* const MAPPING_NOTE =
    "Calculată ca aplicația ANAF „D300_2026”: liniile din registrul jurnal cu cod de taxă, duse pe rândul D300 "
    "indicat de nomenclatorul ANAF al codurilor de taxă (schema SAF-T 16.02.2026). Liniile conturilor "
    "4426/4427/4428 nu intră. La taxarea inversă, codul apare și la TVA colectată, și la TVA deductibilă.";
const char* const ACCOUNT_NOTE =
    "Rulajele conturilor de TVA, fără nota de regularizare lunară (4427 = 4426 + 4423/4424), comparate cu maparea "
    "ANAF. O diferență arată TVA înregistrat fără cod de taxă (de exemplu taxarea inversă înregistrată doar pe "
    "4426/4427), TVA nedeductibil sau coduri de taxă greșite.";
const char* const COMPARISON_NOTE =
    "Unde jurnalul și facturile nu dau aceleași sume pe un rând D300, SAF-T nu spune același lucru în secțiuni "
    "diferite.";
const char* const INVOICE_NOTE =
    "Calculată numai din facturile emise și primite (SalesInvoices / PurchaseInvoices), tipurile 380, 381 și 389, "
    "cu maparea rând D300 → coduri de taxă din aplicația SAF-T Quendra. Maparea aduce doar valorile din facturile "
    "primite și emise: nu conține facturile cu TVA la încasare și nici ajustările de TVA din registrul jurnal "
    "(GeneralLedgerEntries). Rândurile 20–23 folosesc aceleași coduri ca rândurile 5–8.";

// The balance is shown as received and not recalculated from the two rows above it. A positive one
// is VAT to pay, a negative one VAT to recover.
Frame summary(double collected, double deductible, double balance) {
    return table({"Indicator", "Valoare"}, {row({"TVA colectată", money_of(collected)}),
                                            row({"TVA deductibilă", money_of(deductible)}),
                                            row({"TVA de plată (+) / de recuperat (−)", money_of(balance)})});
}

}  // namespace

std::vector<Block> d300_blocks(Project& project) {
    // For a caller that wants these blocks alone; blocks passes its own UniqueTax to the overload
    // instead.
    const UniqueTax tax(project);
    return d300_blocks(project, tax);
}

std::vector<Block> d300_blocks(Project& project, const UniqueTax& tax) {
    // Each source is read once: the ledger's groups give its simulation, which serves both the form
    // and the comparison, and the account detail.
    const d300::SimulationGroups ledger(project, tax, "gl");
    // Not const because it is moved into the comparison later. The form has to be built from it
    // before that, and nothing may read it afterwards.
    d300::D300Simulation gl = d300::simulate(project, ledger);
    const d300::D300Form form = d300::anaf_form(project, gl, tax.duplicates());
    std::string note = MAPPING_NOTE;
    // The sentence about repeated VAT blocks is added only when some were found.
    if (form.duplicates != 0)
        note += " " + num::integer(form.duplicates) +
                " blocuri de TVA identice, repetate pe aceeași linie, au fost numărate o singură dată (testul "
                "VMR-V.01).";
    Frame first = summary(form.collected, form.deductible, form.balance);
    d300::D300AccountCheck accounts = d300::by_accounts(project, form, ledger);
    // The second simulation applies the same mapping to the invoices, so the two sides differ by
    // their source and not by their rules.
    d300::D300Comparison comparison =
        d300::compare(project, std::move(gl), d300::simulate(project, d300::SimulationGroups(project, tax, "invoices")));
    d300::D300Form invoices = d300::invoice_form(project, tax);
    Frame second = summary(invoices.collected, invoices.deductible, invoices.balance);

    std::vector<Block> out;
    // Blocks given 1 open a simulation or comparison, and those given 2 carry the totals or
    // details of the one before them, so the order of these calls matters. The form is const, so
    // its rows are copied here, while the later frames are moved.
    out.push_back(Block{"Simulare D300 — pe baza mapării ANAF", form.rows, note, 1});
    out.push_back(Block{"Totaluri — maparea ANAF", std::move(first), "", 2});
    out.push_back(Block{"Simulare D300 — pe conturi (calcul Velmora)", std::move(accounts.check), ACCOUNT_NOTE, 1});
    out.push_back(Block{"Conturile de TVA", std::move(accounts.accounts), "", 2});
    out.push_back(Block{"Rândurile D300 pe coduri de taxă și conturi", std::move(accounts.detail), "", 2});
    out.push_back(Block{"Registrul jurnal comparat cu facturile (aceeași mapare ANAF)", std::move(comparison.rows),
                        COMPARISON_NOTE, 1});
    out.push_back(Block{"Simulare D300 — doar din facturi (maparea SAF-T Quendra)", std::move(invoices.rows),
                        INVOICE_NOTE, 1});
    out.push_back(Block{"Totaluri — doar din facturi", std::move(second), "", 2});
    out.push_back(Block{"Coduri de taxă din facturi care nu intră în maparea SAF-T Quendra",
                        std::move(invoices.unmapped), "", 2});
    return out;
}

std::vector<Block> blocks(Project& project) {
    // Shared by the reconciliation, the tax codes and the D300 blocks, so all three count repeated
    // VAT blocks in the same way. It must outlive those calls, which take it by reference.
    const UniqueTax tax(project);
    std::vector<Block> out;
    out.push_back(identification(project));
    out.push_back(reconciliation(project, tax));
    out.push_back(d112(project));
    out.push_back(sections(project));
    out.push_back(classes(project));
    out.push_back(tax_codes(project, tax));
    // The D300 blocks come last and are moved out of the temporary list, which spares a copy of
    // their tables.
    for (auto& b : d300_blocks(project, tax)) out.push_back(std::move(b));
    return out;
}

}  // namespace velmora_saft::exports::analysis
