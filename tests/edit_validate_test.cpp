// Validation of typed corrections and placement of missing elements, on a small project with the
// nomenclatures and our XSD.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules_fixture.h"
#include "velmora_saft/editor/model.h"

namespace {

using namespace velmora_saft::editor::model;

// Compared as a whole with the warning text, for a ledger line and for an invoice, so both must
// give the same wording.
const std::string TOTALS =
    "Modificarea sumei schimbă totalurile de control ale secțiunii; la generarea fișierului puteți alege "
    "recalcularea lor.";

// Four ledger rows cover the choice between debit and credit: row 1 has only a debit, row 2 only a
// credit, row 3 no amounts but an empty credit currency, row 4 a debit in a foreign currency.
// Account 4111 and customer C1 are the only known ones; 707 is used but not in the chart.
class EditValidate : public saft_test::ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        exec("INSERT INTO gl_accounts (_row, _file, _line, AccountID) VALUES (1, 0, 5, '4111')");
        exec("INSERT INTO customers (_row, _file, _line, CustomerID) VALUES (1, 0, 6, 'C1')");
        exec("INSERT INTO gl_entries (_row, _file, _line, AccountID, DebitAmount, CreditAmount, CreditCurrencyCode) "
             "VALUES (1, 0, 40, '4111', 100, NULL, NULL), (2, 0, 41, '707', NULL, 50, NULL), "
             "(3, 0, 42, '707', NULL, NULL, ''), (4, 0, 43, '707', 10, NULL, NULL)");
        exec("INSERT INTO sales_invoices (_row, _file, _line, GrossTotal) VALUES (1, 0, 60, 119)");
        exec("UPDATE gl_entries SET DebitCurrencyCode = 'EUR' WHERE _row = 4");
    }
    // A cell correction built the way make_edit builds it, without reading the row.
    Edit cell(const std::string& table, std::int64_t row, const std::string& column, std::optional<std::string> old,
              std::string value) {
        // Path, climb and kind come from the same column description the editor uses. The table
        // must have a record tag, because the optional is read without a check. File and anchor
        // line keep their defaults.
        const auto spec = column_spec(table, column);
        Edit e{table, row, column, std::move(old), std::move(value)};
        e.anchor_tag = std::string(*record_tag(table));
        e.up = spec.up;
        e.path = spec.path;
        e.kind = spec.kind;
        return e;
    }
};

// Pins the order of the checks: identical value first, then empty value, then type, then
// placement. The first that fails gives the error, and an error comes without warnings.
TEST_F(EditValidate, Refusals) {
    struct Case { const char* name; Edit edit; std::string error; };
    const std::string empty =
        "Valoarea nu poate fi goală: un element gol ar fi respins de validator. Dacă valoarea trebuie să fie zero, "
        "scrieți 0.";
    // An absent old value and an empty new one count as identical, so nothing was changed and the
    // message about empty values is not used. "1.234" skips the number reading of make_edit, so it
    // is judged as three decimals. "abc" on row 2 would also clash with the credit there, but the
    // type error comes first.
    const std::vector<Case> cases = {
        {"identical", cell("gl_entries", 1, "Description", "ABC", "ABC"), "Valoarea nouă este identică cu cea existentă."},
        {"missing and empty", cell("gl_entries", 1, "Description", std::nullopt, ""),
         "Valoarea nouă este identică cu cea existentă."},
        {"emptied", cell("gl_entries", 1, "Description", "ABC", ""), empty},
        {"type", cell("gl_entries", 1, "DebitAmount", "100.00", "1.234"), "Amount: Maximum 2 zecimale."},
        {"type before placement", cell("gl_entries", 2, "DebitAmount", std::nullopt, "abc"),
         "Amount: Trebuie să fie un număr, cu punct zecimal (ex. 1234.56)."},
        {"choice taken",  cell("gl_entries", 2, "DebitAmount", std::nullopt, "5.00"),
         "Schema ANAF permite în TransactionLine fie DebitAmount, fie CreditAmount, nu amândouă, iar rândul are deja "
         "CreditAmount. Corectați CreditAmount sau completați DebitAmount în programul de contabilitate."},
    };
    for (const auto& c : cases) {
        const auto v = validate(*p_, c.edit);
        EXPECT_EQ(v.error, c.error) << c.name;
        EXPECT_TRUE(v.warnings.empty()) << c.name;
    }
}

// Warnings inform and do not block: in each case the error stays unset.
TEST_F(EditValidate, Warnings) {
    // The old value "x" differs from each value tried, so the check for identical values cannot
    // end the validation early.
    auto tax = [&](const char* column, const char* value) {
        return cell("tax_info", 1, column, "x", value);
    };
    Edit header_currency = cell("header", 1, "DefaultCurrencyCode", "RON", "XYZ");
    struct Case { const char* name; Edit edit; std::vector<std::string> warnings; };
    // References are looked up in the project or a nomenclature: 4111 is in the chart, C2 is not
    // among the customers. The chart is not checked against itself, whereas a new id in customers
    // does warn. Currency codes match in either case. Only amounts in the base currency touch the
    // control totals, so currency and tax amounts stay silent.
    const std::vector<Case> cases = {
        {"blank is a value", cell("gl_entries", 1, "AccountID", "4111", " "),
         {"Contul nu există în planul de conturi din fișier (GeneralLedgerAccounts)."}},
        {"known account", cell("gl_entries", 1, "AccountID", "707", "4111"), {}},
        {"chart itself", cell("gl_accounts", 1, "AccountID", "4111", "9999"), {}},
        {"tax code 000000", tax("TaxCode", "000000"), {}},
        {"unknown tax code", tax("TaxCode", "999999"), {"Codul de taxă nu există în nomenclatorul ANAF."}},
        {"currency lower case", cell("gl_entries", 1, "DebitCurrencyCode", "RON", "eur"), {}},
        {"unknown default currency", header_currency, {"Cod de monedă necunoscut (ISO 4217)."}},
        {"tax type 300", tax("TaxType", "300"), {}},
        {"tax type 000", tax("TaxType", "000"), {}},
        {"tax type 100", tax("TaxType", "100"), {"Pentru TVA, TaxType trebuie să fie 300; 000 înseamnă fără taxă."}},
        {"new customer id", cell("customers", 1, "CustomerID", "C1", "C2"),
         {"Clientul nu există în MasterFiles – Customers."}},
        {"ledger customer", cell("gl_entries", 1, "TrCustomerID", "C2", "C1"), {}},
        {"line amount", cell("gl_entries", 1, "DebitAmount", "100.00", "101.00"), {TOTALS}},
        {"invoice amount", cell("sales_invoices", 1, "Amount", "1.00", "2.00"), {TOTALS}},
        {"currency amount", cell("gl_entries", 1, "DebitCurrencyAmount", "1.00", "2.00"), {}},
        {"tax amount", tax("TaxAmount", "2.00"), {}},
        {"nothing to say", cell("gl_entries", 1, "Description", "a", "b"), {}},
    };
    for (const auto& c : cases) {
        const auto v = validate(*p_, c.edit);
        EXPECT_EQ(v.error, std::nullopt) << c.name;
        EXPECT_EQ(v.warnings, c.warnings) << c.name;
    }
    // With an empty tax-code view the tax type is not judged.
    exec("CREATE OR REPLACE TEMP VIEW nomen_tax_codes AS SELECT * FROM (SELECT '1' AS code, 'L' AS kind, 19.0 AS rate, "
         "'' AS d300, '' AS d300_old) WHERE false");
    // The view keeps its columns but returns no rows, so the lookup still runs. The value 100 that
    // drew a warning above now draws none.
    EXPECT_TRUE(validate(*p_, tax("TaxType", "100")).warnings.empty());
}

// insert_problem answers whether an absent element may be added: no value means it may, a text
// says why not. The edits have no old value, since only insertions need a place.
TEST_F(EditValidate, Placement) {
    struct Case { const char* name; Edit edit; std::optional<std::string> problem; };
    // Without the expert prefix this edit would clash with the credit of row 2. The prefix alone
    // makes the check step aside.
    Edit expert = cell("gl_entries", 2, "DebitAmount", std::nullopt, "1.00");
    expert.column = "expert:DebitAmount/Amount";
    Edit undeclared = cell("gl_entries", 1, "DebitAmount", std::nullopt, "1.00");
    undeclared.anchor_tag = "NoSuchRecord";
    Edit not_table = cell("gl_entries", 1, "DebitAmount", std::nullopt, "1.00");
    not_table.table = "nope";
    const std::string conflict =
        "Schema ANAF permite în TransactionLine fie DebitAmount, fie CreditAmount, nu amândouă, iar rândul are deja "
        "CreditAmount. Corectați CreditAmount sau completați DebitAmount în programul de contabilitate.";
    // What counts is the first element that would have to be created. In row 4 DebitAmount exists,
    // so an exchange rate fits under it; in row 2 a debit currency would first need a DebitAmount
    // beside the CreditAmount. Row 3 has only an empty credit currency, yet that already proves a
    // CreditAmount element. Row 99 has no siblings to clash with.
    const std::vector<Case> cases = {
        {"expert", expert, std::nullopt},
        {"not a table", not_table, std::nullopt},
        {"one step above the record", cell("gl_entries", 1, "TransactionDescription", std::nullopt, "x"), std::nullopt},
        {"document total", cell("sales_invoices", 1, "NetTotal", std::nullopt, "100.00"), std::nullopt},
        {"leaf under a present amount", cell("gl_entries", 4, "DebitExchangeRate", std::nullopt, "4.9"), std::nullopt},
        {"whole amount missing, other side present", cell("gl_entries", 2, "DebitAmount", std::nullopt, "1.00"), conflict},
        {"sibling holding empty text counts", cell("gl_entries", 3, "DebitAmount", std::nullopt, "1.00"), conflict},
        {"other side's leaf is judged at its parent", cell("gl_entries", 2, "DebitCurrencyCode", std::nullopt, "EUR"),
         conflict},
        {"row gone: the schema alone", cell("gl_entries", 99, "DebitAmount", std::nullopt, "1.00"), std::nullopt},
        {"undeclared parent", undeclared, "Schema ANAF nu permite elementul DebitAmount în NoSuchRecord."},
    };
    for (const auto& c : cases) EXPECT_EQ(insert_problem(*p_, c.edit), c.problem) << c.name;
    // A name the parent does not hold.
    Edit stray = cell("gl_entries", 1, "DebitAmount", std::nullopt, "1.00");
    // Only the path is changed, while the column is still DebitAmount. The message names
    // NoSuchChild, so the path is what is checked against the schema.
    stray.path = "NoSuchChild";
    EXPECT_EQ(insert_problem(*p_, stray), "Schema ANAF nu permite elementul NoSuchChild în TransactionLine.");
}

TEST_F(EditValidate, AcceptedCorrection) {
    // Comparing with a default Validation covers its fields together: no error and no warnings.
    EXPECT_EQ(validate(*p_, cell("gl_entries", 1, "Description", "a", "b")), Validation{});
}

}  // namespace
