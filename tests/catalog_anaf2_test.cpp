// The authority's second series: each test against journal lines with one tax block, one case
// that fails for the reason the test exists and cases that pass beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "rules_fixture.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"

namespace C = velmora_saft::rules::catalog;
namespace E = velmora_saft::rules::engine;
using saft_test::ProjectTest;

namespace {

const char* const IDS[] = {"ANAF-II.01", "ANAF-II.03", "ANAF-II.04", "ANAF-II.07",
                           "ANAF-II.08", "ANAF-II.09", "ANAF-II.10", "ANAF-II.11"};

// One journal line on `account` with one tax block; values are SQL literals.
std::string line(int row, const std::string& account, const std::string& type, const std::string& code,
                 const std::string& amount) {
    const std::string r = std::to_string(row);
    // The account is quoted here, but type, code and amount are pasted in as given, so a caller
    // can pass NULL, '' or a padded string and must add its own quotes. The row number also forms
    // the source lines: row 2 gives _line 20 for the entry and 21 for its tax block. Both
    // statements end in a semicolon, so results can be concatenated into one script.
    return "INSERT INTO gl_entries (_row, _file, _line, TransactionID, RecordID, AccountID, DebitAmount) VALUES (" + r +
           ", 0, " + r + "0, 'T" + r + "', '" + r + "', '" + account + "', 100);"
           "INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxType, TaxCode, TaxAmount) VALUES (" + r +
           ", 0, " + r + "1, " + r + ", 'gl_entries', " + type + ", " + code + ", " + amount + ");";
}

// Runs a single rule as a one-element list and takes its only result. An id absent from the
// catalog throws from at() instead of yielding an empty result.
E::Result run_one(velmora_saft::core::store::Project& p, const std::string& id) {
    return E::run_rules(p, {*C::BY_ID->at(id)}).at(0);
}

struct Case {
    const char* name;
    const char* rule;
    std::string setup;
    // Number of findings the rule must report; zero also means the status must be ok.
    int expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it, a failure message would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Codes of the application's nomenclature and D300 mapping: 310301 an exempt supply, 300101 a
// reverse-charge acquisition, 308302 an exempt acquisition, 301101 a taxable acquisition at 19 %.
const std::vector<Case> CASES = {
    {"I01_ZeroCodeWithTax", "ANAF-II.01", line(1, "607", "'300'", "'000000'", "0.01"), 1},
    {"I01_ZeroCodeWithoutTax", "ANAF-II.01", line(1, "607", "'300'", "'000000'", "NULL"), 0},
    {"I01_PaddedTypeIsNotExactly300", "ANAF-II.01", line(1, "607", "' 300 '", "'000000'", "5"), 0},
    {"I01_NomenclatureCode", "ANAF-II.01", line(1, "607", "'300'", "'301101'", "19"), 0},
    {"I03_NoVatLineWithTax", "ANAF-II.03", line(1, "607", "'000'", "'000000'", "5"), 1},
    {"I03_NoVatLineWithoutTax", "ANAF-II.03", line(1, "607", "'000'", "'000000'", "0"), 0},
    {"I03_Type300", "ANAF-II.03", line(1, "607", "'300'", "'000000'", "5"), 0},
    {"I04_TaxOnAnalyticOf4428", "ANAF-II.04", line(1, "44281", "'300'", "'301101'", "5"), 1},
    {"I04_TaxOn4427", "ANAF-II.04", line(1, "4427", "'300'", "'310309'", "-3"), 1},
    {"I04_ZeroTaxOn4426", "ANAF-II.04", line(1, "4426", "'300'", "'301101'", "0"), 0},
    {"I04_TaxOnExpenseAccount", "ANAF-II.04", line(1, "607", "'300'", "'301101'", "19"), 0},
    {"I07_VatCodeWithPeriodType", "ANAF-II.07", line(1, "607", "'301'", "'301101'", "19"), 1},
    {"I07_VatCodeWithoutType", "ANAF-II.07", line(1, "607", "NULL", "'301101'", "19"), 1},
    {"I07_VatCodeWithEmptyType", "ANAF-II.07", line(1, "607", "''", "'301101'", "19"), 1},
    {"I07_PaddedTypeIsTrimmed", "ANAF-II.07", line(1, "607", "' 300 '", "'301101'", "19"), 0},
    {"I07_VatPaymentWithZeroCode", "ANAF-II.07", line(1, "4423", "'301'", "'000000'", "0"), 0},
    {"I08_TaxOnExemptSupply", "ANAF-II.08", line(1, "704", "'300'", "'310301'", "10"), 1},
    {"I08_ExemptSupplyWithoutTax", "ANAF-II.08", line(1, "704", "'300'", "'310301'", "0"), 0},
    {"I08_TaxOnTaxableSupply", "ANAF-II.08", line(1, "704", "'300'", "'310309'", "19"), 0},
    {"I09_ReverseChargeWithoutTaxOnSupplier", "ANAF-II.09", line(1, "401", "'300'", "'300101'", "0"), 1},
    {"I09_ReverseChargeMissingTaxOnExpense", "ANAF-II.09", line(1, "628", "'300'", "'300101'", "NULL"), 1},
    {"I09_ReverseChargeOn4428StaysIn", "ANAF-II.09", line(1, "4428", "'300'", "'300101'", "0"), 1},
    {"I09_ReverseChargeOn4426", "ANAF-II.09", line(1, "4426", "'300'", "'300101'", "0"), 0},
    {"I09_ReverseChargeOn4427", "ANAF-II.09", line(1, "44271", "'300'", "'300101'", "0"), 0},
    {"I09_ReverseChargeWithTax", "ANAF-II.09", line(1, "401", "'300'", "'300101'", "19"), 0},
    {"I09_TaxableCodeWithoutTax", "ANAF-II.09", line(1, "401", "'300'", "'301101'", "0"), 0},
    {"I10_TaxOnExemptPurchase", "ANAF-II.10", line(1, "607", "'300'", "'308302'", "3"), 1},
    {"I10_ExemptPurchaseWithoutTax", "ANAF-II.10", line(1, "607", "'300'", "'308302'", "0"), 0},
    {"I11_SelfChargeOnExpense", "ANAF-II.11", line(1, "628", "'300'", "'380002'", "5"), 1},
    {"I11_SelfChargeOnVatAccount", "ANAF-II.11", line(1, "4427", "'300'", "'380002'", "5"), 0},
    {"I11_SelfChargeWithoutTax", "ANAF-II.11", line(1, "628", "'300'", "'380005'", "0"), 0},
    {"I11_OtherCode", "ANAF-II.11", line(1, "628", "'300'", "'380006'", "5"), 0},
};

// WithParamInterface adds only the parameter access. TestWithParam would bring in a second
// testing::Test base beside the one ProjectTest already has.
class AnafTwoCase : public ProjectTest, public ::testing::WithParamInterface<Case> {};

}  // namespace

// Status and count are checked together. For example, the reverse-charge code with zero tax gives
// fail and 1 on account 4428, but ok and 0 on 44271, since ANAF-II.09 leaves out 4426 and 4427
// with their analytic accounts.
TEST_P(AnafTwoCase, FlagsExactlyTheFaultyLines) {
    const Case& c = GetParam();
    exec(c.setup);
    const E::Result r = run_one(*p_, c.rule);
    EXPECT_EQ(r.status, c.expected ? "fail" : "ok") << r.note;
    EXPECT_EQ(r.count, c.expected);
}

// The case name becomes part of the test name, so it must be unique and limited to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Catalog, AnafTwoCase, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(CatalogAnafTwo, EightTestsInOrderBetweenTheFirstSeriesAndTheOwnTests) {
    const auto& rules = *C::RULES;
    std::vector<std::string> ids;
    for (const auto& r : rules) ids.push_back(r.id);
    const auto first = std::find(ids.begin(), ids.end(), "ANAF-II.01");
    ASSERT_NE(first, ids.end());
    // The length is capped at what remains of the catalog, so the range cannot run past the end.
    // With only five entries left, five ids are compared with eight and the test fails cleanly.
    EXPECT_EQ(std::vector<std::string>(first, first + std::min<std::ptrdiff_t>(8, ids.end() - first)),
              std::vector<std::string>(std::begin(IDS), std::end(IDS)));
    for (const char* id : IDS) {
        const E::Rule& r = *C::BY_ID->at(id);
        EXPECT_TRUE(r.is_anaf()) << id;
        // The prefix stops after "test" so that it also matches the plural "testele" in the source
        // of ANAF-II.04.
        EXPECT_TRUE(r.source.starts_with("ANAF II · comunicat 19.08.2024, test")) << id;
        EXPECT_EQ(r.sections(), std::vector<std::string>{"gl_entries"}) << id;
    }
    EXPECT_EQ(C::BY_ID->at("ANAF-II.04")->source, "ANAF II · comunicat 19.08.2024, testele 4, 5 și 6");
    EXPECT_EQ(C::BY_ID->at("ANAF-II.01")->fields, (std::vector<std::string>{"TaxCode", "TaxAmount"}));
}

TEST_F(ProjectTest, AnafTwoSkipsInvoiceBasisAndEmptyJournal) {
    std::vector<E::Rule> rules;
    for (const char* id : IDS) rules.push_back(*C::BY_ID->at(id));

    // No journal lines: the missing section is told before the basis.
    exec("INSERT INTO header (_row, _file, _line, TaxAccountingBasis) VALUES (1, 0, 1, ' i ')");
    for (const auto& r : E::run_rules(*p_, rules)) {
        EXPECT_EQ(r.status, "skipped") << r.rule.id;
        EXPECT_EQ(r.note, E::NOTE_NO_DATA) << r.rule.id;
    }
    // This line would make ANAF-II.01 fail if the rule ran. With the section now filled, the basis
    // decides, and the padded lower-case ' i ' must still be recognised.
    exec(line(1, "607", "'300'", "'000000'", "5"));
    for (const auto& r : E::run_rules(*p_, rules)) {
        EXPECT_EQ(r.status, "skipped") << r.rule.id;
        EXPECT_EQ(r.note, E::NOTE_NOT_APPLICABLE) << r.rule.id;
    }
    exec("UPDATE header SET TaxAccountingBasis = NULL");
    const auto results = E::run_rules(*p_, rules);
    // Results come back in the order of the rules passed in, so index 0 is ANAF-II.01, which now
    // flags the zero code with tax 5.
    EXPECT_EQ(results.at(0).status, "fail");  // no basis counts as A
    for (const auto& r : results) EXPECT_NE(r.status, "error") << r.rule.id << ": " << r.note;
}

TEST_F(ProjectTest, AnafTwoJudgesEachTaxBlockOfALine) {
    exec(line(1, "607", "'300'", "'000000'", "5"));
    // Rows 2 and 3 hang on entry 1 through _parent, giving that line three blocks; row 1 is
    // already taken by the block from line().
    exec("INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxType, TaxCode, TaxAmount) VALUES "
         "(2, 0, 12, 1, 'gl_entries', '300', '000000', 7), (3, 0, 13, 1, 'gl_entries', '300', '301101', 19)");
    // A line without any tax block is one gl_tax row with empty tax columns.
    exec("INSERT INTO gl_entries (_row, _file, _line, TransactionID, AccountID, DebitAmount) VALUES (2, 0, 20, 'T2', "
         "'4426', 100)");
    const E::Result r = run_one(*p_, "ANAF-II.01");
    // Findings are counted per tax block, not per journal line: the blocks with 5 and 7 carry the
    // zero code, the one with 19 does not. The amount is therefore 5 + 7 = 12.
    EXPECT_EQ(r.count, 2);
    // Stops the test before the dereference below if the rule reported no amount.
    ASSERT_TRUE(r.amount);
    EXPECT_DOUBLE_EQ(*r.amount, 12.0);
    // The findings table is named after the rule id, with underscores for the hyphen and dot. Both
    // rows share _row 1 and differ only in _tax_row.
    EXPECT_EQ(rows("SELECT _table, _row, _tax_row, \"Tranzacție\" FROM f_ANAF_II_01 ORDER BY _tax_row"),
              (std::vector<std::vector<std::string>>{{"gl_entries", "1", "1", "T1"}, {"gl_entries", "1", "2", "T1"}}));
    // Running every rule here also covers the entry on 4426, whose tax columns are empty, and
    // repeats ANAF-II.01 on a project that already holds its findings.
    for (const char* id : IDS) EXPECT_NE(run_one(*p_, id).status, "error") << id;
}

TEST_F(ProjectTest, AnafTwoFourNamesTheCommuniqueTest) {
    exec(line(1, "44261", "'300'", "'301101'", "1") + line(2, "4427", "'300'", "'310309'", "2") +
         line(3, "44281", "'300'", "'301101'", "3"));
    EXPECT_EQ(run_one(*p_, "ANAF-II.04").count, 3);
    // The account is shown in full while the test label names its four-digit parent, so 44261 maps
    // to test 4. Sorting by _row makes the comparison independent of the query's natural order.
    EXPECT_EQ(rows("SELECT \"Cont\", \"Test\" FROM f_ANAF_II_04 ORDER BY _row"),
              (std::vector<std::vector<std::string>>{
                  {"44261", "Testul 4 (4426)"}, {"4427", "Testul 5 (4427)"}, {"44281", "Testul 6 (4428)"}}));
}
