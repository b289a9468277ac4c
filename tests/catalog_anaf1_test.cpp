// The authority's first series: each test against small projects that make it fail for the reason it
// exists and pass otherwise, thresholds at their boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "rules_fixture.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"

namespace C = velmora_saft::rules::catalog;
namespace E = velmora_saft::rules::engine;
namespace S = velmora_saft::core::schema;
using saft_test::ProjectTest;

namespace {

// One small project: the rows written by `setup`, the number of rows the test must report, and
// optionally a query over the test's result table ("{t}") with its expected cells ("a|b;c|d").
struct Case {
    // It is joined to the rule's id in the trace of each failure, so it should say what sets the
    // case apart.
    std::string name;
    // Several SQL statements may stand in one setup. An empty one means that the rule runs over
    // tables without rows.
    std::string setup;
    // The count is of result rows, not of faulty records: a header with two empty fields counts 2.
    std::int64_t count;
    // When it is empty only status and count are compared. Otherwise it must hold "{t}", and only
    // the first one is replaced by the result table's name.
    std::string probe = {};
    // A NULL cell and an empty one are both written as nothing, so "||101.01" is two cells without
    // a value followed by 101.01.
    std::string expect = {};
    // A case that expects "skipped" must set this itself, because a count of 0 otherwise stands
    // for "ok"; `{}, {}` before it leaves probe and expect empty.
    std::string status = {};  // default: "fail" when count > 0, else "ok"
};

// ---- rows that pass every test of the series; cases spoil one field

const std::string HEADER_OK =
    "INSERT INTO header (_row, _file, _line, Name, City, Country, FirstName, LastName, Telephone, "
    "SelectionStartDate) VALUES (1, 0, 3, 'Firma SRL', 'Cluj', 'RO', 'Ion', 'Pop', '0740000000', '2024-01-01');";
// Only the IBAN is filled in, so the cases that pass with this row also show that an IBAN needs no
// number, name or sort code beside it.
const std::string BANK_OK =
    "INSERT INTO header_bank (_row, _file, _line, IBANNumber, BankAccountNumber, BankAccountName, SortCode) "
    "VALUES (1, 0, 20, 'RO49AAAA1B31007593840000', NULL, NULL, NULL);";
// A bank account without IBAN but with number, name and sort code.
const std::string BANK_NO_IBAN =
    "INSERT INTO header_bank (_row, _file, _line, IBANNumber, BankAccountNumber, BankAccountName, SortCode) "
    "VALUES (1, 0, 20, NULL, '123', 'Cont curent', 'BTRL');";
// The balances are 0 and not NULL: a zero counts as filled in for the mandatory-field test, and
// the cases that need a missing balance set it to NULL.
const std::string ACCOUNT_OK =
    "INSERT INTO gl_accounts (_row, _file, _line, AccountID, AccountDescription, AccountType, OpeningDebitBalance, "
    "OpeningCreditBalance, ClosingDebitBalance, ClosingCreditBalance) VALUES (1, 0, 40, '5121', 'Banca', 'Activ', "
    "0, 0, 0, 0);";

// The id column is a parameter because customers and suppliers name it differently. Id and
// registration number are both 'RO123', so the row also passes the tests that compare the two
// until a case changes one of them.
std::string partner_ok(const std::string& table, const std::string& pid) {
    return "INSERT INTO " + table + " (_row, _file, _line, " + pid +
           ", RegistrationNumber, Name, City, Country, AccountID, OpeningDebitBalance, OpeningCreditBalance, "
           "ClosingDebitBalance, ClosingCreditBalance) VALUES (1, 0, 60, 'RO123', 'RO123', 'Partener SA', 'Iasi', "
           "'RO', '4111', 0, 0, 0, 0);";
}

// The percentage is given and the flat rate is NULL, since one of the two is enough. Cases remove
// the percentage to reach the missing pair.
const std::string TAX_OK =
    "INSERT INTO tax_table (_row, _file, _line, TaxType, TaxTypeDescription, TaxCode, TaxPercentage, "
    "FlatTaxRateAmount, BaseRate, Country) VALUES (1, 0, 80, '300', 'TVA', '310309', 19, NULL, 100, 'RO');";

// A chart row: account, opening debit/credit, closing debit/credit.
std::string account(int row, int file, const std::string& id, const std::string& od, const std::string& oc,
                    const std::string& cd, const std::string& cc) {
    // The balances go into the SQL as they are written, without quotes, so "101.01" and "NULL" are
    // both possible. The caller picks the row number, which later UPDATE statements use to reach
    // one account among several.
    return "INSERT INTO gl_accounts (_row, _file, _line, AccountID, AccountDescription, AccountType, "
           "OpeningDebitBalance, OpeningCreditBalance, ClosingDebitBalance, ClosingCreditBalance) VALUES (" +
           std::to_string(row) + ", " + std::to_string(file) + ", " + std::to_string(100 + row) + ", '" + id +
           "', 'Cont', 'Activ', " + od + ", " + oc + ", " + cd + ", " + cc + ");";
}

// A journal line: account, debit, credit.
std::string line(int row, const std::string& acc, const std::string& debit, const std::string& credit) {
    // Every line belongs to transaction T1, which is why the probes find T1 as the reference. Both
    // currency codes are RON whichever side has an amount, so a case about a missing code must
    // clear one or both. Pass "NULL" for the unused side.
    return "INSERT INTO gl_entries (_row, _file, _line, TransactionID, RecordID, AccountID, DebitAmount, CreditAmount, "
           "DebitCurrencyCode, CreditCurrencyCode) VALUES (" +
           std::to_string(row) + ", 0, " + std::to_string(500 + row) + ", 'T1', '" + std::to_string(row) + "', '" +
           acc + "', " + debit + ", " + credit + ", 'RON', 'RON');";
}

// Two headers with the same start date stand for module files of one period, and with different
// dates for separate periods. That choice decides how many headers are tested.
std::string header(int row, int file, const std::string& start) {
    return "INSERT INTO header (_row, _file, _line, Name, City, Country, FirstName, LastName, Telephone, "
           "SelectionStartDate) VALUES (" +
           std::to_string(row) + ", " + std::to_string(file) + ", 3, 'Firma SRL', 'Cluj', 'RO', 'Ion', 'Pop', '07', '" +
           start + "');";
}

// A TaxInformation block of a parent line: parent table and row, code, percentage, base, amount.
std::string tax(int row, const std::string& ptable, int parent, const std::string& code, const std::string& pct,
                const std::string& base, const std::string& amount) {
    return "INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxType, TaxCode, TaxPercentage, TaxBase, "
           "TaxAmount) VALUES (" +
           std::to_string(row) + ", 0, " + std::to_string(900 + row) + ", " + std::to_string(parent) + ", '" + ptable +
           "', '300', '" + code + "', " + pct + ", " + base + ", " + amount + ");";
}

// An invoice line of sales_invoices or purchase_invoices with its amount.
std::string invoice_line(const std::string& table, int row, const std::string& amount) {
    // The same columns serve both registers, so only the table name changes. Every line belongs to
    // invoice F1, the reference the probes expect.
    return "INSERT INTO " + table + " (_row, _file, _line, InvoiceNo, LineNumber, InvoiceDate, Amount, CurrencyCode) "
           "VALUES (" + std::to_string(row) + ", 0, " + std::to_string(700 + row) + ", 'F1', '" +
           std::to_string(row) + "', '2024-01-10', " + amount + ", 'RON');";
}

// One project serves all the cases of a test. Each case empties it, writes its own rows, runs a
// single rule and reads that rule's result table.
class Anaf1Test : public ProjectTest {
protected:
    // Cases reuse the same row numbers, so rows left from the case before would mix with the new
    // ones and change both totals and counts.
    void clear() {
        for (const S::Table* t : S::ALL_TABLES) exec("DELETE FROM " + t->name);
    }

    // Flattens a query into one string, with "|" between cells and ";" between rows. Rows keep the
    // order of the query, so a probe that expects several of them needs an ORDER BY to give a
    // stable answer.
    std::string cells(const std::string& sql) {
        std::string out;
        for (const auto& r : rows(sql)) {
            if (!out.empty()) out += ";";
            // The separator goes before each cell but the first, so empty cells at either end
            // still show: an empty id followed by CustomerID becomes "|CustomerID".
            for (std::size_t i = 0; i < r.size(); ++i) out += (i ? "|" : "") + (r[i] == "NULL" ? std::string() : r[i]);
        }
        return out;
    }

    // Runs the cases in turn against one rule taken from the published catalogue, so a change to
    // the catalogue's entry is what gets tested. The expectations do not stop the loop, and one
    // run shows every case that fails.
    void check(const std::string& id, const std::vector<Case>& cases) {
        const E::Rule& rule = *C::BY_ID->at(id);
        const std::string table = E::table_name(id);
        for (const Case& c : cases) {
            // The trace lasts for one turn of the loop, so every failure below names the rule and
            // the case.
            SCOPED_TRACE(id + ": " + c.name);
            clear();
            if (!c.setup.empty()) exec(c.setup);
            const E::Result r = E::run_rules(*p_, {rule}).at(0);
            // An explicit status wins. Without one, a count of 1 or more means "fail" and 0 means
            // "ok".
            const std::string status = !c.status.empty() ? c.status : c.count > 0 ? "fail" : "ok";
            // The engine's note is printed with a mismatch, since it can tell more than the status
            // alone.
            EXPECT_EQ(r.status, status) << r.note;
            EXPECT_EQ(r.count, c.count);
            if (!c.probe.empty()) {
                std::string probe = c.probe;
                // The 3 is the length of "{t}". The name is quoted so that SQL takes it exactly as
                // it is written. A probe without the placeholder would make replace throw, because
                // find then gives npos.
                probe.replace(probe.find("{t}"), 3, "\"" + table + "\"");
                EXPECT_EQ(cells(probe), c.expect);
            }
        }
    }
};

}  // namespace

// ---------------------------------------------------------------- the series as a whole

TEST(Anaf1Catalogue, TwentyFourEntriesInOrderAllFromTheFirstCommunique) {
    // The block is first built alone into an empty list, so its order and number are checked apart
    // from the rest of the catalogue.
    std::vector<E::Rule> rules;
    C::_append_anaf1(rules);
    std::vector<std::string> ids;
    for (const auto& r : rules) ids.push_back(r.id);
    const std::vector<std::string> expected = {
        "ANAF-I.01", "ANAF-I.02", "ANAF-I.03", "ANAF-I.04", "ANAF-I.05", "ANAF-I.06", "ANAF-I.06b", "ANAF-I.07",
        "ANAF-I.07b", "ANAF-I.08", "ANAF-I.09", "ANAF-I.10", "ANAF-I.11", "ANAF-I.12", "ANAF-I.13", "ANAF-I.14",
        "ANAF-I.15", "ANAF-I.16", "ANAF-I.17", "ANAF-I.18", "ANAF-I.19", "ANAF-I.20", "ANAF-I.21", "ANAF-I.22"};
    // Comparing whole vectors checks the ids, their order and their number at once, so an added,
    // dropped or moved entry shows here.
    EXPECT_EQ(ids, expected);
    for (const auto& r : rules) {
        EXPECT_TRUE(r.is_anaf()) << r.id;
        EXPECT_TRUE(r.source.starts_with("ANAF I · comunicat 09.03.2023, testul ")) << r.id;
        // ANAF-I.14 alone carries a condition for running. It compares one period with the next,
        // and a project with a single period has it skipped.
        EXPECT_EQ(static_cast<bool>(r.applies), r.id == "ANAF-I.14") << r.id;
        // Read it from both sides: ANAF-I.01 must have a remedy text and every other entry must
        // have none.
        EXPECT_EQ(r.remedy.empty(), r.id != "ANAF-I.01") << r.id;
    }
    // The two entries ending in "b" shift the positions: ANAF-I.20 is at index 21, not 19. It is
    // tied to a test of each of two communiqués.
    EXPECT_EQ(rules[21].source, "ANAF I · comunicat 09.03.2023, testul 20 · ANAF II · comunicat 19.08.2024, testul 2");
    EXPECT_EQ(rules[6].title, "Clienți: RegistrationNumber diferit de CustomerID");
    // Index 6 is ANAF-I.06b, which shares its source with ANAF-I.06 just before it: both come from
    // the same published test.
    EXPECT_EQ(rules[6].source, rules[5].source);

    // In the published catalogue the block is contiguous and carries its faulty-field lists.
    const auto& all = *C::RULES;
    const auto first = std::find_if(all.begin(), all.end(), [](const E::Rule& r) { return r.id == "ANAF-I.01"; });
    // If the first id is not found the distance is 0, so this stops the test before the loop below
    // reads past the end.
    ASSERT_GE(std::distance(first, all.end()), 24);
    // Reading 24 places in a row from the first entry is what proves the block contiguous: a
    // foreign entry among them would shift every id after it.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(first[static_cast<std::ptrdiff_t>(i)].id, expected[i]);
    EXPECT_EQ(C::BY_ID->at("ANAF-I.07b")->fields, std::vector<std::string>{"RegistrationNumber"});
    EXPECT_EQ(C::BY_ID->at("ANAF-I.21")->fields, std::vector<std::string>{"TVA declarat"});
    // This entry has no fixed faulty field. Its result rows name the missing one in their own
    // column.
    EXPECT_TRUE(C::BY_ID->at("ANAF-I.05")->fields.empty());
}

TEST_F(Anaf1Test, EveryEntryRunsOnAnEmptyProject) {
    // Nothing to report and no query error; sections without rows are skipped.
    for (const auto& r : *C::RULES) {
        // The dot in the prefix matters: "ANAF-I." leaves out ids such as "ANAF-II.01", which
        // "ANAF-I" would let in.
        if (!r.id.starts_with("ANAF-I.")) continue;
        const E::Result res = E::run_rules(*p_, {r}).at(0);
        // Both "ok" and "skipped" are accepted here, so the check is only that the query itself
        // runs on tables without rows.
        EXPECT_NE(res.status, "error") << r.id << ": " << res.note;
        // This holds for the missing bank account too: it is reported once for each tested header,
        // and without a header there is nothing to report it on.
        EXPECT_EQ(res.count, 0) << r.id;
    }
}

// ---------------------------------------------------------------- header and master files

TEST_F(Anaf1Test, HeaderAddressContactAndPhone) {
    // The query has one column and sorts by it, so the expected text is just the names of the
    // empty fields.
    const std::string fields = "SELECT \"Câmp necompletat\" FROM {t} ORDER BY 1";
    // Blanks, the empty string and NULL all count as not filled in, and each empty field gives its
    // own row. With two files that start on the same date only file 0 is tested: an empty city in
    // file 1 gives 0 and in file 0 gives 1. With different dates both are tested, so the last case
    // gives 2.
    check("ANAF-I.01",
          {{"complete header", HEADER_OK, 0},
           {"city of three blanks", HEADER_OK + "UPDATE header SET City = '   ';", 1, fields, "City"},
           {"city and country blank: two rows for one header", HEADER_OK + "UPDATE header SET City = NULL, Country = '';",
            2, "SELECT _row, Companie, \"Câmp necompletat\" FROM {t} ORDER BY 3", "1|Firma SRL|City;1|Firma SRL|Country"},
           {"module files of one period: the second file is not tested",
            header(1, 0, "2024-01-01") + header(2, 1, "2024-01-01") + "UPDATE header SET City = NULL WHERE _file = 1;", 0},
           {"module files of one period: the first file is tested",
            header(1, 0, "2024-01-01") + header(2, 1, "2024-01-01") + "UPDATE header SET City = NULL WHERE _file = 0;", 1},
           {"monthly files: each header is tested",
            header(1, 0, "2024-01-01") + header(2, 1, "2024-02-01") + "UPDATE header SET City = NULL;", 2}});
    // First and last name are tested apart, so an empty string in one and a blank in the other
    // give two rows.
    check("ANAF-I.02", {{"complete header", HEADER_OK, 0},
                        {"no first name", HEADER_OK + "UPDATE header SET FirstName = NULL;", 1, fields, "FirstName"},
                        {"no names", HEADER_OK + "UPDATE header SET FirstName = '', LastName = ' ';", 2}});
    check("ANAF-I.03", {{"complete header", HEADER_OK, 0},
                        {"no phone", HEADER_OK + "UPDATE header SET Telephone = '';", 1, fields, "Telephone"}});
}

TEST_F(Anaf1Test, HeaderBankAccounts) {
    // `_table` tells the two kinds of finding apart: "header" when the project has no account at
    // all, "header_bank" when one account is incomplete. For the second kind the Companie column
    // holds the account number, or "(fără număr)" without one.
    const std::string cols = "SELECT _table, Companie, \"Problemă\" FROM {t} ORDER BY 1";
    // A project without accounts is reported once per tested header: 2 for two periods, but 1 for
    // two modules of one period. One account anywhere is enough, so an account in file 1 also
    // covers the header in file 0. An account without IBAN needs number, name and sort code
    // together.
    check("ANAF-I.04",
          {{"account with IBAN", HEADER_OK + BANK_OK, 0},
           {"IBAN alone is enough", HEADER_OK + BANK_OK + "UPDATE header_bank SET BankAccountName = NULL;", 0},
           {"no IBAN but number, name and sort code", HEADER_OK + BANK_NO_IBAN, 0},
           {"no bank account anywhere", HEADER_OK, 1, cols, "header|Firma SRL|Nu există niciun BankAccount în Header"},
           {"no bank account, two periods", header(1, 0, "2024-01-01") + header(2, 1, "2024-02-01"), 2},
           {"no bank account, two modules of one period", header(1, 0, "2024-01-01") + header(2, 1, "2024-01-01"), 1},
           {"an account in any file covers every header",
            header(1, 0, "2024-01-01") + header(2, 1, "2024-02-01") + BANK_OK + "UPDATE header_bank SET _file = 1;", 0},
           {"no IBAN and no number", HEADER_OK + BANK_NO_IBAN + "UPDATE header_bank SET BankAccountNumber = NULL;", 1,
            cols, "header_bank|(fără număr)|Cont fără IBAN: lipsesc BankAccountNumber, BankAccountName sau SortCode"},
           {"no IBAN and a blank sort code", HEADER_OK + BANK_NO_IBAN + "UPDATE header_bank SET SortCode = ' ';", 1,
            "SELECT Companie FROM {t}", "123"}});
}

TEST_F(Anaf1Test, ChartOfAccountsMandatoryFields) {
    const std::string cols = "SELECT Cont, \"Câmp necompletat\" FROM {t} ORDER BY 2";
    // Debit and credit are tested as a pair: a NULL debit beside a credit of 0 passes, and only
    // both being NULL is reported. Opening and closing share one label, so an account that lacks
    // both pairs still gives 1 row, not 2. Without any account the rule is skipped.
    check("ANAF-I.05",
          {{"no chart: skipped", "", 0, {}, {}, "skipped"},
           {"complete account", ACCOUNT_OK, 0},
           {"blank description", ACCOUNT_OK + "UPDATE gl_accounts SET AccountDescription = ' ';", 1, cols,
            "5121|AccountDescription"},
           {"opening debit null, credit 0", ACCOUNT_OK + "UPDATE gl_accounts SET OpeningDebitBalance = NULL;", 0},
           {"opening pair missing", ACCOUNT_OK + "UPDATE gl_accounts SET OpeningDebitBalance = NULL, "
                                                 "OpeningCreditBalance = NULL;",
            1, cols, "5121|Opening/Closing Debit/Credit Balance"},
           {"both pairs missing: one row",
            ACCOUNT_OK + "UPDATE gl_accounts SET OpeningDebitBalance = NULL, OpeningCreditBalance = NULL, "
                         "ClosingDebitBalance = NULL, ClosingCreditBalance = NULL;",
            1}});
}

TEST_F(Anaf1Test, PartnersMandatoryFields) {
    const std::string cols = "SELECT Partener, \"Câmp necompletat\" FROM {t} ORDER BY 2";
    // When the id is the empty field, the partner cell is empty as well, hence the expected
    // "|CustomerID". Name and city are reported in separate rows, while a balance pair gives one
    // row for its two columns.
    check("ANAF-I.06",
          {{"no customers: skipped", "", 0, {}, {}, "skipped"},
           {"complete customer", partner_ok("customers", "CustomerID"), 0},
           {"blank id", partner_ok("customers", "CustomerID") + "UPDATE customers SET CustomerID = '';", 1, cols,
            "|CustomerID"},
           {"no name, no city", partner_ok("customers", "CustomerID") + "UPDATE customers SET Name = NULL, City = ' ';",
            2, cols, "RO123|City;RO123|Name"},
           {"closing pair missing",
            partner_ok("customers", "CustomerID") +
                "UPDATE customers SET ClosingDebitBalance = NULL, ClosingCreditBalance = NULL;",
            1, cols, "RO123|Opening/Closing Balance"}});
    // A missing registration number is reported here and passes ANAF-I.07b, so the same gap is not
    // told twice.
    check("ANAF-I.07",
          {{"complete supplier", partner_ok("suppliers", "SupplierID"), 0},
           {"no account", partner_ok("suppliers", "SupplierID") + "UPDATE suppliers SET AccountID = NULL;", 1, cols,
            "RO123|AccountID"},
           {"no registration number",
            partner_ok("suppliers", "SupplierID") + "UPDATE suppliers SET RegistrationNumber = NULL;", 1, cols,
            "RO123|RegistrationNumber"}});
}

TEST_F(Anaf1Test, PartnerIdAgainstRegistrationNumber) {
    const std::string cols = "SELECT \"ID partener\", RegistrationNumber, Denumire FROM {t}";
    // Both rules must behave alike, so the same cases run for customers and suppliers, with only
    // the id, the table and the name of the id column changed.
    for (const auto& [id, table, pid] : {std::tuple{"ANAF-I.06b", "customers", "CustomerID"},
                                         std::tuple{"ANAF-I.07b", "suppliers", "SupplierID"}}) {
        const std::string ok = partner_ok(table, pid);
        // The explicit std::string is needed because `table` is a plain C string here, and two C
        // strings cannot be added.
        const std::string set = std::string("UPDATE ") + table + " SET ";
        // Outer blanks are trimmed before the comparison, and an empty registration number is left
        // to the mandatory-field tests. The country prefix counts: 'RO123' against '123' is a
        // difference.
        check(id, {{"same id", ok, 0},
                   {"same apart from outer blanks", ok + set + "RegistrationNumber = ' RO123 ';", 0},
                   {"no registration number", ok + set + "RegistrationNumber = NULL;", 0},
                   {"blank registration number", ok + set + "RegistrationNumber = '  ';", 0},
                   {"different", ok + set + "RegistrationNumber = '123';", 1, cols, "RO123|123|Partener SA"}});
    }
}

TEST_F(Anaf1Test, TaxTableMandatoryFields) {
    const std::string cols = "SELECT Cod, \"Câmp necompletat\" FROM {t} ORDER BY 2";
    // A percentage of 0 is a value and not a gap, so it passes. Percentage and flat rate are
    // tested together and reported once under a joint label. The other fields are tested one by
    // one, and the last case gives 2 rows.
    check("ANAF-I.08",
          {{"complete code", TAX_OK, 0},
           {"percentage 0 and no flat rate", TAX_OK + "UPDATE tax_table SET TaxPercentage = 0;", 0},
           {"flat rate only", TAX_OK + "UPDATE tax_table SET TaxPercentage = NULL, FlatTaxRateAmount = 5;", 0},
           {"neither percentage nor flat rate", TAX_OK + "UPDATE tax_table SET TaxPercentage = NULL;", 1, cols,
            "310309|TaxPercentage sau FlatTaxRate"},
           {"no base rate", TAX_OK + "UPDATE tax_table SET BaseRate = NULL;", 1, cols, "310309|BaseRate"},
           {"blank description and country", TAX_OK + "UPDATE tax_table SET TaxTypeDescription = '', Country = NULL;",
            2, cols, "310309|Country;310309|TaxTypeDescription"}});
}

TEST_F(Anaf1Test, UnitsAnalysisTypesAndProductsMandatoryFields) {
    const std::string uom = "INSERT INTO uom (_row, _file, _line, UnitOfMeasure, Description) VALUES (1, 0, 5, 'BUC', "
                            "'Bucata');";
    // A description made of one blank is treated as missing, as in the header tests.
    check("ANAF-I.09", {{"complete", uom, 0},
                        {"no description", uom + "UPDATE uom SET Description = ' ';", 1,
                         "SELECT UM, \"Câmp necompletat\" FROM {t}", "BUC|Description"}});
    const std::string type = "INSERT INTO analysis_types (_row, _file, _line, AnalysisType, AnalysisTypeDescription, "
                             "AnalysisID, AnalysisIDDescription) VALUES (1, 0, 5, 'CC', 'Centru', '01', 'Vanzari');";
    check("ANAF-I.10", {{"complete", type, 0},
                        {"no id description", type + "UPDATE analysis_types SET AnalysisIDDescription = NULL;", 1,
                         "SELECT Tip, \"Câmp necompletat\" FROM {t}", "CC|AnalysisIDDescription"}});
    const std::string product =
        "INSERT INTO products (_row, _file, _line, ProductCode, Description, ProductCommodityCode, UOMBase, "
        "UOMStandard, UOMToUOMBaseConversionFactor) VALUES (1, 0, 5, 'P1', 'Surub', '73181535', 'BUC', 'BUC', 1);";
    // An empty string in a text field and a NULL unit both count as missing, which gives the 2
    // rows of the last case.
    check("ANAF-I.11", {{"complete", product, 0},
                        {"no conversion factor", product + "UPDATE products SET UOMToUOMBaseConversionFactor = NULL;", 1,
                         "SELECT Produs, \"Câmp necompletat\" FROM {t}", "P1|UOMToUOMBaseConversionFactor"},
                        {"no NC8 code, no base unit", product + "UPDATE products SET ProductCommodityCode = '', "
                                                                "UOMBase = NULL;",
                         2}});
}

// ---------------------------------------------------------------- balances

TEST_F(Anaf1Test, OpeningAndClosingBalanceOfTheChart) {
    // `_row` and `_line` come out empty because the finding is about totals and points to no
    // single account.
    const std::string cols = "SELECT _row, _line, \"Total sold debitor\", \"Total sold creditor\", \"Diferență\" "
                             "FROM {t}";
    // Opening: 5121 debit 100 against 401 credit 100 (with its analytic 4011, not added twice).
    const std::string base = account(1, 0, "5121", "100", "0", "100", "0") +
                             account(2, 0, "401", "0", "100", "0", "100") +
                             account(3, 0, "4011", "0", "100", "0", "100");
    // Only the analytic 4011 enters the credit total, so 100 stands against 100; adding 401 too
    // would give 200. The tolerance includes its limit: 101 against 100 passes, while 101.01
    // against 100.00 differs by 1.01 and is reported. The amounts of 500 and 7 in classes 8 and 9
    // would break the balance if they were counted.
    check("ANAF-I.12",
          {{"balanced; the synthetic account is not added to its analytic", base, 0},
           {"classes 8 and 9 are left out", base + account(4, 0, "8035", "500", "0", "0", "0") +
                                                account(5, 0, "901", "0", "7", "0", "0"),
            0},
           {"difference of exactly 1.00", base + "UPDATE gl_accounts SET OpeningDebitBalance = 101 WHERE _row = 1;", 0},
           {"difference of 1.01", base + "UPDATE gl_accounts SET OpeningDebitBalance = 101.01 WHERE _row = 1;", 1, cols,
            "||101.01|100.00|1.01"}});
    // The spoiled row is 3, the analytic, because the synthetic account in row 2 is not part of
    // the total and changing it would show nothing.
    check("ANAF-I.13",
          {{"balanced", base, 0},
           {"difference of exactly 1.00", base + "UPDATE gl_accounts SET ClosingCreditBalance = 101 WHERE _row = 3;", 0},
           {"difference of 1.01", base + "UPDATE gl_accounts SET ClosingCreditBalance = 101.01 WHERE _row = 3;", 1}});
}

TEST_F(Anaf1Test, ClosingOfOneMonthIsOpeningOfTheNext) {
    const std::string jan = header(1, 0, "2024-01-01") + account(1, 0, "5121", "0", "0", "100", "0");
    // March comes right after January in this project, so the two are compared although February
    // is absent: the next period present counts, not the next calendar month.
    const std::string mar = header(2, 1, "2024-03-01") + account(2, 1, "5121", "100", "0", "100", "0");
    // In the first case closing 100 and opening 0 would differ, but both files start on the same
    // date, so there is no earlier period and the rule is skipped. January closes with 100, so
    // opening March with 101 is within tolerance and 101.01 is reported. An account that January
    // lacks is not compared, even with an opening balance of 50.
    check("ANAF-I.14",
          {{"one period: not applicable", header(1, 0, "2024-01-01") + header(2, 1, "2024-01-01") +
                                              account(1, 0, "5121", "0", "0", "100", "0") +
                                              account(2, 1, "5121", "0", "0", "100", "0"),
            0, {}, {}, "skipped"},
           {"January and March that follow on", jan + mar, 0},
           {"difference of exactly 1.00", jan + mar + "UPDATE gl_accounts SET OpeningDebitBalance = 101 WHERE _row = 2;",
            0},
           {"difference of 1.01", jan + mar + "UPDATE gl_accounts SET OpeningDebitBalance = 101.01 WHERE _row = 2;", 1,
            "SELECT _row, Cont, \"Sold final luna anterioară\", \"Sold inițial luna curentă\", \"Diferență\" FROM {t}",
            "2|5121|100.00|101.01|1.01"},
           {"an account only in the later month", jan + mar + account(3, 1, "401", "0", "50", "0", "50"), 0}});
}

TEST_F(Anaf1Test, OpeningPlusMovementsIsClosingPerAccount) {
    // 5121: 0 + 100 - 0 = 100.
    const std::string base = account(1, 0, "5121", "0", "0", "100", "0") + line(1, "5121", "100", "0");
    // The difference is calculated minus declared: 100.00 - 101.01 = -1.01. Account 401 closes
    // with 30 because it takes 10 from 4011 and 20 from 4012, which need not be in the chart. When
    // 4011 declares 30 it fails, having only its own 10, while 401 still passes, so the count is
    // 1. Two rows for 5121 declare 100 + 100 = 200 against a movement of 100.
    check("ANAF-I.15",
          {{"rolls forward", base, 0},
           {"difference of exactly 1.00", base + "UPDATE gl_accounts SET ClosingDebitBalance = 101;", 0},
           {"difference of 1.01", base + "UPDATE gl_accounts SET ClosingDebitBalance = 101.01;", 1,
            "SELECT Cont, \"Sold final declarat\", \"Sold final calculat\", \"Diferență\" FROM {t}",
            "5121|101.01|100.00|-1.01"},
           {"the synthetic account takes its analytics' movements",
            account(1, 0, "401", "0", "0", "0", "30") + account(2, 0, "4011", "0", "0", "0", "10") +
                line(1, "4011", "0", "10") + line(2, "4012", "0", "20"),
            0},
           {"the analytic takes only its own",
            account(1, 0, "401", "0", "0", "0", "30") + account(2, 0, "4011", "0", "0", "0", "30") +
                line(1, "4011", "0", "10") + line(2, "4012", "0", "20"),
            1, "SELECT Cont, \"Rulaj creditor\" FROM {t}", "4011|10.00"},
           {"an account defined twice is added up, reported once",
            account(1, 0, "5121", "0", "0", "100", "0") + account(2, 0, "5121", "0", "0", "100", "0") +
                line(1, "5121", "100", "0"),
            1, "SELECT Cont, \"Înregistrări în plan\", \"Sold final declarat\" FROM {t}", "5121|2|200.00"}});
}

TEST_F(Anaf1Test, TotalDebitEqualsTotalCredit) {
    const std::string cols = "SELECT _row, _line, \"Total debit\", \"Total credit\", \"Diferență\" FROM {t}";
    // The unused side of each line is NULL and must count as 0 in the sums. The finding is again
    // about totals, so row and line are empty.
    check("ANAF-I.16", {{"balanced", line(1, "5121", "100", "NULL") + line(2, "411", "NULL", "100"), 0},
                        {"difference of exactly 1.00", line(1, "5121", "101", "NULL") + line(2, "411", "NULL", "100"),
                         0},
                        {"difference of 1.01", line(1, "5121", "101.01", "NULL") + line(2, "411", "NULL", "100"), 1,
                         cols, "||101.01|100.00|1.01"}});
}

// ---------------------------------------------------------------- amounts and currencies

TEST_F(Anaf1Test, RonAmountsEqualTheirCurrencyAmounts) {
    const std::string gl = line(1, "5121", "100", "NULL");
    const std::string cols = "SELECT _table, \"Structură\", \"Referință\", \"Diferență\" FROM {t}";
    // The tolerance here is 0.01, and the difference is the RON amount minus the currency amount:
    // 100.00 - 100.02 = -0.02. Letter case in the code does not matter, and a missing currency
    // amount is not tested. A tax block is reported in its own table but takes its reference, T1,
    // from the parent line: 19 - 20 = -1.00.
    check("ANAF-I.17",
          {{"RON without currency amount", gl, 0},
           {"RON 100.00 against 100.01", gl + "UPDATE gl_entries SET DebitCurrencyAmount = 100.01;", 0},
           {"RON 100.00 against 100.02", gl + "UPDATE gl_entries SET DebitCurrencyAmount = 100.02;", 1, cols,
            "gl_entries|Debit pe nota contabilă|T1|-0.02"},
           {"code written in small letters", gl + "UPDATE gl_entries SET DebitCurrencyCode = 'ron', "
                                                  "DebitCurrencyAmount = 90;",
            1},
           {"a tax block of a ledger line",
            gl + tax(1, "gl_entries", 1, "310309", "19", "NULL", "19") +
                "UPDATE tax_info SET TaxAmountCurrencyCode = 'RON', TaxAmountCurrencyAmount = 20;",
            1, cols, "tax_info|TaxInformation 310309 pe nota contabilă|T1|-1.00"}});
}

TEST_F(Anaf1Test, ForeignAmountsDifferFromTheirCurrencyAmounts) {
    const std::string pay = "INSERT INTO payments (_row, _file, _line, PaymentRefNo, Amount, AmountCurrencyCode, "
                            "AmountCurrencyAmount) VALUES (1, 0, 9, 'P1', 50, 'EUR', 50);";
    // This is the reverse of the RON test: 50 EUR entered as 50 in RON means no conversion took
    // place, while 250 passes. A missing code is taken as RON and left out, and amounts of 0 are
    // equal without being reported.
    check("ANAF-I.18", {{"EUR converted", pay + "UPDATE payments SET Amount = 250;", 0},
                        {"EUR not converted", pay, 1, "SELECT \"Structură\", \"Referință\", \"Monedă\" FROM {t}",
                         "Linie plată|P1|EUR"},
                        {"no code counts as RON", pay + "UPDATE payments SET AmountCurrencyCode = NULL;", 0},
                        {"amount 0", pay + "UPDATE payments SET Amount = 0, AmountCurrencyAmount = 0;", 0}});
}

TEST_F(Anaf1Test, CurrencyCodeValidOrPresent) {
    const std::string gl = line(1, "5121", "100", "NULL");
    const std::string pay = "INSERT INTO payments (_row, _file, _line, PaymentRefNo, Amount, AmountCurrencyCode) "
                            "VALUES (1, 0, 9, 'P1', 50, 'EUR');";
    const std::string cols = "SELECT _table, \"Referință\", \"Monedă\" FROM {t}";
    // A ledger line needs one valid code on either side, so it fails only when both are missing,
    // and the code cell is then empty. Each invoice line is judged by itself: 'LEI' is not an
    // accepted code and NULL is a missing one, one row from each register.
    check("ANAF-I.19",
          {{"RON and EUR", gl + pay, 0},
           {"code in small letters", gl + "UPDATE gl_entries SET DebitCurrencyCode = 'eur';", 0},
           {"debit code missing, credit code valid", gl + "UPDATE gl_entries SET DebitCurrencyCode = NULL;", 0},
           {"no code at all", gl + "UPDATE gl_entries SET DebitCurrencyCode = NULL, CreditCurrencyCode = NULL;", 1,
            cols, "gl_entries|T1|"},
           {"unknown code on a payment", gl + pay + "UPDATE payments SET AmountCurrencyCode = 'XYZ';", 1, cols,
            "payments|P1|XYZ"},
           {"invoice lines of both registers",
            invoice_line("sales_invoices", 1, "10") + invoice_line("purchase_invoices", 1, "10") +
                "UPDATE sales_invoices SET CurrencyCode = 'LEI'; UPDATE purchase_invoices SET CurrencyCode = NULL;",
            2}});
}

// ---------------------------------------------------------------- recomputed VAT

TEST_F(Anaf1Test, LedgerVatRecomputedWithTheCodeRate) {
    // 310309 has the rate 19 in the nomenclature; the line's own percentage does not count then.
    const std::string base = line(1, "6022", "100", "NULL");
    // The default percentage is 21 on purpose, unlike the code's 19, so the cases show which rate
    // was used: with 21.01 declared, 19 gives a difference of 2.01 and is reported, while 21 would
    // give 0.01 and pass.
    auto vat = [&](const std::string& amount, const std::string& pct = "21", const std::string& code = "310309") {
        return base + tax(1, "gl_entries", 1, code, pct, "NULL", amount);
    };
    // A base of 200 gives 38, so that case passes only if TaxBase is used; the line's 100 would
    // give 19. A tax amount equal to the line's amount marks the VAT line itself, which is left
    // out, as are lines on VAT accounts, direct or mapped. An unknown code without percentage
    // counts as rate 0: 2.00 is then within tolerance and 2.01 is not, and the rate and VAT cells
    // stay empty.
    check("ANAF-I.20",
          {{"19 on 100", vat("19"), 0},
           {"difference of exactly 2.00", vat("21"), 0},
           {"difference of 2.01", vat("21.01"), 1,
            "SELECT _row, _tax_row, \"Bază folosită\", \"Cota codului\", \"TVA recalculat\", \"Diferență\" FROM {t}",
            "1|1|100|19|19|2.01"},
           {"no TaxAmount", vat("NULL"), 0},
           {"TaxBase used when it is not the VAT", vat("38") + "UPDATE tax_info SET TaxBase = 200;", 0},
           {"on a VAT account", vat("50") + "UPDATE gl_entries SET AccountID = '44261';", 0},
           {"on an account mapped onto a VAT account",
            vat("50") + account(1, 0, "6022", "0", "0", "0", "0") +
                "UPDATE gl_accounts SET StandardAccountID = '4426';",
            0},
           {"the VAT line itself", vat("100"), 0},
           {"code without rate and no percentage: rate 0", vat("2.01", "NULL", "999999"), 1,
            "SELECT \"Cota codului\", \"TVA recalculat\" FROM {t}", "|"},
           {"code without rate and no percentage, within tolerance", vat("2.00", "NULL", "999999"), 0}});
}

TEST_F(Anaf1Test, InvoiceVatRecomputed) {
    // Sales and purchases follow the same rule, so one set of cases covers both, each on its own
    // table.
    for (const auto& [id, t] : {std::pair{"ANAF-I.21", "sales_invoices"}, std::pair{"ANAF-I.22", "purchase_invoices"}}) {
        const std::string table = t;
        const std::string inv = invoice_line(table, 1, "100");
        // The percentage matters here, unlike in the ledger test, so its default is the real 19.
        // The base is NULL unless a case gives one, which leaves the invoice line's 100 as the
        // base.
        auto vat = [&](const std::string& amount, const std::string& pct = "19", const std::string& base = "NULL") {
            return inv + tax(1, table, 1, "310309", pct, base, amount);
        };
        // The rate may be written as 19 or 0.19. A TaxBase of 19 that repeats the VAT is ignored
        // and 100 is used, whereas 50 is a real base: it gives 9.5, and 19 - 9.5 is over the
        // tolerance of 2. Without a percentage the line is not tested, where the ledger rule
        // assumes rate 0. In the probe `_row` is the invoice line but `_line`, 901, is the tax
        // block's.
        check(id, {{"19 % of 100", vat("19"), 0},
                   {"rate as a fraction", vat("19", "0.19"), 0},
                   {"difference of exactly 2.00", vat("21"), 0},
                   {"difference of 2.01", vat("21.01"), 1,
                    "SELECT _table, _row, _line, _tax_row, \"Factură\", \"TVA recalculat\", \"Diferență\" FROM {t}",
                    table + "|1|901|1|F1|19|2.01"},
                   {"TaxBase repeating the VAT: the amount is the base", vat("19", "19", "19"), 0},
                   {"TaxBase filled in is the base", vat("19", "19", "50"), 1},
                   {"no percentage", vat("50", "NULL"), 0},
                   {"the VAT line itself", vat("100"), 0}});
    }
}

// ---------------------------------------------------------------- on a real declaration

TEST(Anaf1Example, EveryEntryRunsOnTheExampleDeclaration) {
    const auto dir = saft_test::fresh_dir("Anaf1Example");
    {
        // The project lives in an inner scope so that it is destroyed, and its database let go,
        // before the folder is removed below.
        velmora_saft::core::store::BuildOptions options;
        options.db_path = dir / "p.duckdb";
        // The declaration is read anew, so the rules run on what the current build code produces
        // and not on an earlier project.
        options.reuse = false;
        auto p = velmora_saft::core::store::Project::build(
            {std::filesystem::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml"}, options);
        std::vector<E::Rule> rules;
        for (const auto& r : *C::RULES)
            if (r.id.starts_with("ANAF-I.")) rules.push_back(r);
        // Without this stop, a prefix that matched nothing would leave an empty list and the loop
        // below would pass without running a rule.
        ASSERT_EQ(rules.size(), 24u);
        // The entries run together in one call here, unlike in the tests above. Findings on the
        // example are allowed, and only a query that ends in an error fails the test.
        for (const auto& res : E::run_rules(*p, rules))
            EXPECT_NE(res.status, "error") << res.rule.id << ": " << res.note;
    }
    std::error_code ec;
    // The form with an error code does not throw, so a folder that cannot be removed does not fail
    // a test whose checks have passed.
    std::filesystem::remove_all(dir, ec);
}
