// The automatic proposals on a small project with the application's nomenclature: 310301 an
// exempt supply, 308302 an exempt acquisition, 301101 a taxable acquisition at 19 %.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "rules_fixture.h"
#include "velmora_saft/editor/fixes.h"

namespace {

using namespace velmora_saft::editor;
using fixes::propose;
using Proposal = std::tuple<std::int64_t, std::string, std::string>;  // row, column, new value

// Test rows are written straight into the project's tables with SQL, so text arguments carry their
// own quotes and NULL can be passed where a value would stand.
class Fixes : public saft_test::ProjectTest {
protected:
    // A ledger line `row` on `account` (SQL literal) with one tax row of the same number.
    void gl(int row, const std::string& account, const std::string& code, const std::string& amount,
            const std::string& currency = "NULL", const std::string& type = "'300'") {
        exec("INSERT INTO gl_entries (_row, _file, _line, AccountID) VALUES (" + std::to_string(row) + ", 0, " +
             std::to_string(1000 - row * 10) + ", " + account + ")");
        // Ledger and tax row share one number, so the row in a proposal also identifies the ledger
        // line. The percentage stays NULL here; tests that need one call tax() directly.
        tax(row, "gl_entries", row, type, code, "NULL", amount, currency);
    }
    void tax(int row, const std::string& ptable, int parent, const std::string& type, const std::string& code,
             const std::string& pct, const std::string& amount = "NULL", const std::string& currency = "NULL") {
        exec("INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxType, TaxCode, TaxPercentage, TaxAmount, "
             "TaxAmountCurrencyAmount) VALUES (" + std::to_string(row) + ", 0, " + std::to_string(1001 - row * 10) +
             ", " + std::to_string(parent) + ", '" + ptable + "', " + type + ", " + code + ", " + pct + ", " + amount +
             ", " + currency + ")");
    }
    // Takes the fix number counted from 1, while FIXES is indexed from 0: fix 2 is FIXES->at(1).
    // The order of the edits is kept, so comparisons check sorting too.
    std::vector<Proposal> proposals(int fix, std::optional<std::int64_t> limit = std::nullopt) {
        const auto built = propose(*p_, fixes::FIXES->at(static_cast<std::size_t>(fix - 1)), limit);
        // A non-fatal check, so the edits are still returned and compared when a problem is
        // reported.
        EXPECT_TRUE(built.problems.empty());
        std::vector<Proposal> out;
        for (const auto& e : built.edits) out.emplace_back(e.row, e.column, e.new_);
        return out;
    }
};

TEST(FixList, TableAndIndex) {
    ASSERT_EQ(fixes::FIXES->size(), 7u);
    EXPECT_EQ(fixes::BY_RULE->size(), 8u);
    // Compares addresses: the index must point into FIXES itself, not at a copy.
    EXPECT_EQ(fixes::BY_RULE->at("ANAF-II.03"), &fixes::FIXES->at(5));
    EXPECT_EQ(fixes::BY_RULE->at("VMR-V.02")->title, "Procentul de TVA din nomenclator");
    EXPECT_FALSE(fixes::BY_RULE->count("ANAF-II.09"));
    EXPECT_EQ(fixes::FIXES->at(5).explanation,
              "Codul 000000 înseamnă „fără TVA”; TaxAmount (și suma în valută) devin 0. Verificați înainte că TVA-ul "
              "nu trebuia de fapt raportat cu un cod din nomenclator.");
    EXPECT_NE(fixes::FIXES->at(1).sql.find("g.AccountID LIKE '4426%'"), std::string::npos);
    EXPECT_EQ(fixes::BATCH, 200000);
}

TEST_F(Fixes, ZeroTaxOnLedgerLines) {
    // Row 1 has both amounts set and yields two edits. Rows 2 and 3 have a zero or NULL TaxAmount
    // and yield none, even though their currency amount is 12.5.
    gl(1, "'4427'", "'301101'", "12.5", "12.5");
    gl(2, "'4427'", "'301101'", "0", "12.5");
    gl(3, "'4427'", "'301101'", "NULL", "12.5");
    gl(4, "NULL", "'380002'", "5");
    gl(5, "'628'", "'3800099'", "5", "5");
    gl(6, "'704'", "'310301'", "10");
    gl(7, "'607'", "'308302'", "3");
    gl(8, "'607'", "'000000'", "5", "NULL", "'000'");
    gl(9, "'4427'", "'380002'", "5");
    // An invoice's tax row is never proposed by the ledger fixes.
    tax(20, "sales_invoices", 1, "'300'", "'310301'", "NULL", "10");
    // Parent 1 is also the number of a ledger line, so only _ptable keeps this row apart from the
    // ledger ones.
    tax(21, "sales_invoices", 1, "'300'", "'000000'", "NULL", "10");

    EXPECT_EQ(proposals(2), (std::vector<Proposal>{{9, "TaxAmount", "0.00"}, {1, "TaxAmount", "0.00"},
                                                   {1, "TaxAmountCurrencyAmount", "0.00"}}));
    EXPECT_EQ(proposals(3), (std::vector<Proposal>{{6, "TaxAmount", "0.00"}}));
    EXPECT_EQ(proposals(4), (std::vector<Proposal>{{7, "TaxAmount", "0.00"}}));
    EXPECT_EQ(proposals(5), (std::vector<Proposal>{{5, "TaxAmount", "0.00"}, {5, "TaxAmountCurrencyAmount", "0.00"}}));
    const auto zero = propose(*p_, fixes::FIXES->at(5));
    ASSERT_EQ(zero.edits.size(), 1u);
    EXPECT_EQ(zero.edits[0].source, "ANAF-II.01");
    EXPECT_EQ(zero.edits[0].note, "TaxAmount 0 pe codul 000000");
    EXPECT_EQ(zero.edits[0].old, "5.00");
    EXPECT_EQ(zero.edits[0].anchor_tag, "TaxInformation");
    // Row 8: 1001 - 8 * 10 = 921, the line of the tax row and not of its ledger line at 920.
    EXPECT_EQ(zero.edits[0].anchor_line, 921);

    // Once a target is pending, no fix proposes it again; expert corrections do not count.
    model::save_edits(*p_, propose(*p_, fixes::FIXES->at(1)).edits);
    EXPECT_TRUE(proposals(2).empty());
    // With the exempt supply code, row 9 would now suit fix 3 as well, so only its pending edit
    // keeps it out.
    exec("UPDATE tax_info SET TaxCode = '310301' WHERE _row = 9");
    EXPECT_EQ(proposals(3), (std::vector<Proposal>{{6, "TaxAmount", "0.00"}}));  // 9 is pending from fix 2
}

TEST_F(Fixes, TaxTypeAndPercentage) {
    tax(1, "gl_entries", 1, "'301'", "'301101'", "150");
    tax(2, "sales_invoices", 1, "NULL", "'301101'", "-150");
    tax(3, "payments", 1, "'000'", "'301101'", "100");
    tax(4, "gl_entries", 1, "'300'", "'301101'", "-100");
    tax(5, "gl_entries", 1, "'301'", "'XYZ'", "150");
    tax(6, "gl_entries", 1, "''", "'301101'", "19");
    // NULL, empty and '301' types are replaced when the code is known. Row 3 keeps '000', row 4
    // already has '300', and row 5 has an unknown code.
    EXPECT_EQ(proposals(1), (std::vector<Proposal>{{6, "TaxType", "300"}, {2, "TaxType", "300"}, {1, "TaxType", "300"}}));
    // Only percentages beyond 100 in either direction are replaced: 150 and -150 are, while
    // exactly 100 and -100 stay. Row 5 has 150 too, but no rate can be found for XYZ.
    EXPECT_EQ(proposals(7), (std::vector<Proposal>{{2, "TaxPercentage", "19"}, {1, "TaxPercentage", "19"}}));
    // A code with two rates proposes the higher one; a code whose rows lack a rate proposes nothing.
    exec("CREATE TEMP TABLE saved_codes AS SELECT * FROM nomen_tax_codes");
    // Reads from the saved copy because the view takes over the name nomen_tax_codes and can't
    // select from itself. XYZ becomes a known code without a rate, so row 5 must still yield
    // nothing.
    exec("CREATE OR REPLACE TEMP VIEW nomen_tax_codes AS SELECT * FROM saved_codes UNION ALL "
         "SELECT * REPLACE (24.0 AS rate) FROM saved_codes WHERE code = '301101' UNION ALL "
         "SELECT * REPLACE ('XYZ' AS code, NULL AS rate) FROM saved_codes WHERE code = '301101'");
    EXPECT_EQ(proposals(7), (std::vector<Proposal>{{2, "TaxPercentage", "24"}, {1, "TaxPercentage", "24"}}));
}

TEST_F(Fixes, EmptyMappingLeavesOnlyTheMappedFixesEmpty) {
    gl(6, "'4427'", "'310301'", "10");
    gl(7, "'607'", "'308302'", "3");
    exec("CREATE TEMP TABLE saved_codes AS SELECT * FROM nomen_tax_codes");
    // Blanks both mapping columns for every code while the codes themselves stay known.
    exec("CREATE OR REPLACE TEMP VIEW nomen_tax_codes AS SELECT * REPLACE ('' AS d300, '' AS d300_old) FROM saved_codes");
    EXPECT_TRUE(proposals(3).empty());
    EXPECT_TRUE(proposals(4).empty());
    // Row 6 is on account 4427, which fix 2 selects without the mapping; its currency amount is
    // NULL, hence a single edit.
    EXPECT_EQ(proposals(2).size(), 1u);
}

TEST_F(Fixes, LimitsPageThroughTargets) {
    // The upper bound of range is exclusive, giving rows 1 to 120.
    exec("INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxType, TaxCode) "
         "SELECT i, 0, 5000 - i, 1, 'gl_entries', '301', '301101' FROM range(1, 121) r(i)");
    std::set<std::int64_t> seen;
    // 120 targets in pages of 50 make 50, 50 and 20; the fourth pass shows that nothing is left.
    for (const std::size_t expected : {50u, 50u, 20u, 0u}) {
        const auto page = propose(*p_, fixes::FIXES->at(0), 50);
        ASSERT_EQ(page.edits.size(), expected);
        // insert reports false for a row already seen, so a target repeated within or across pages
        // fails here.
        for (const auto& e : page.edits) EXPECT_TRUE(seen.insert(e.row).second) << e.row;
        // Ordered by anchor line.
        EXPECT_TRUE(std::is_sorted(page.edits.begin(), page.edits.end(),
                                   [](const auto& a, const auto& b) { return a.anchor_line < b.anchor_line; }));
        // Saving makes the page's targets pending, which is what moves the next call on; without
        // it the same 50 rows would return.
        model::save_edits(*p_, page.edits);
    }
    EXPECT_EQ(seen.size(), 120u);
    // Empty because all 120 targets are pending, not because the limit is 0.
    EXPECT_EQ(propose(*p_, fixes::FIXES->at(0), 0).edits.size(), 0u);
    model::delete_edits(*p_);
    // With the edits deleted, a limit of 0 returns all 120 targets, so 0 means no limit.
    EXPECT_EQ(propose(*p_, fixes::FIXES->at(0), 0).edits.size(), 120u);
    EXPECT_EQ(propose(*p_, fixes::FIXES->at(0)).edits.size(), 120u);
}

}  // namespace
