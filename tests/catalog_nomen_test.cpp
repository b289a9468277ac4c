// The own nomenclature tests (VMR-N): each on small projects that make it fail and pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rules_fixture.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"

namespace C = velmora_saft::rules::catalog;
namespace E = velmora_saft::rules::engine;
using E::Result;

namespace {

using Case = saft_test::RuleCase;

// Adds nothing to its base and only gives these tests their own suite name. The helpers run,
// check, exec and rows are inherited.
class CatalogNomen : public saft_test::RuleCaseTest {};

// A chart for basis A in which 442 has sub-accounts and 401, 4111, 625 have none.
const std::string CHART =
    "DELETE FROM nomen_accounts; INSERT INTO nomen_accounts VALUES ('A', '401'), ('A', '4111'), ('A', '442'), "
    "('A', '4423'), ('A', '4424'), ('A', '4428'), ('A', '625'), ('B', '999');"
    "INSERT INTO header (_row, _file, _line, TaxAccountingBasis) VALUES (1, 0, 2, ' a ');";

// Both arguments are SQL literals, so the cases can pass NULL, blanks or letters as an account id.
std::string account(const std::string& id, const std::string& standard = "NULL") {
    // The row number is taken from the current row count, so calls can be joined without numbering
    // them by hand. This works because each call is a separate statement: a single INSERT with
    // several rows would count once and repeat the number.
    return "INSERT INTO gl_accounts (_row, _file, _line, AccountID, StandardAccountID) VALUES "
           "((SELECT COUNT(*) + 1 FROM gl_accounts), 0, 10, " + id + ", " + standard + ");";
}

}  // namespace

TEST(CatalogNomenOrder, FamilyInCatalogueOrder) {
    const std::vector<std::string> ids = {"VMR-N.01", "VMR-N.01b", "VMR-N.02", "VMR-N.03",
                                          "VMR-N.04", "VMR-N.05",  "VMR-N.06", "VMR-N.07"};
    std::vector<std::string> got;
    // Collects by prefix and in catalogue order, so a rule that is added to the family, removed or
    // moved makes the comparison fail until the list above is updated.
    for (const auto& r : C::RULES.get())
        if (r.id.starts_with("VMR-N.")) got.push_back(r.id);
    EXPECT_EQ(got, ids);
    for (const auto& id : ids) EXPECT_FALSE(C::BY_ID->at(id)->is_anaf()) << id;
    // The explanation of N.01 ends with the nomenclature's date.
    EXPECT_TRUE(C::BY_ID->at("VMR-N.01")->explanation.ends_with("nomenclatorul SAF-T din " + C::NOMEN_DATE.get() + "."));
}

// Separates the rules that need rows in their section from those that run regardless and have to
// report "ok" when they find nothing to examine.
TEST_F(CatalogNomen, RequiredSectionsSkipAndOthersRunOnAnEmptyProject) {
    for (const char* id : {"VMR-N.01", "VMR-N.01b", "VMR-N.02", "VMR-N.03", "VMR-N.05"}) {
        const Result r = run(id);
        EXPECT_EQ(r.status, "skipped") << id;
        EXPECT_EQ(r.note, E::NOTE_NO_DATA) << id;
    }
    // The rule is run a second time only to add its note to the failure message.
    for (const char* id : {"VMR-N.04", "VMR-N.06", "VMR-N.07"}) EXPECT_EQ(run(id).status, "ok") << id << run(id).note;
}

TEST_F(CatalogNomen, N01AccountsAgainstTheChartOfTheBasis) {
    // An account passes if it is in the chart or extends one that has no sub-accounts: 4111001
    // derives from 4111. 4429 fails because its parent 442 is already split into 4423, 4424 and
    // 4428. The header holds ' a ' yet selects chart A, so the basis is matched after trimming and
    // without regard to case. For basis Z there is no chart, and even 'x' is left alone.
    check("VMR-N.01", CHART,
          {
              {"chart account", account("'4111'"), 0},
              {"analytic of a leaf", account("'4111001'") + account("'6250001'") + account("'4019'"), 0},
              {"account with sub-accounts in the chart", account("'442'") + account("'4423'"), 0},
              {"under a parent with sub-accounts", account("'4429'"), 1},
              {"parent with a new digit", account("'4420'"), 1},
              {"not digits only", account("'411.1'") + account("'401A'"), 2},
              {"blanks around are trimmed", account("' 4111 '"), 0},
              {"missing account", account("NULL"), 1},
              {"no chart for the basis",
               "UPDATE header SET TaxAccountingBasis = 'Z';" + account("'4429'") + account("'x'"), 0},
          });
}

TEST_F(CatalogNomen, N01Diagnostics) {
    // One account for each wording of the diagnostic. The third has an unknown id but a chart
    // account in StandardAccountID, which adds the hint about swapped fields.
    exec(CHART + account("'4429'") + account("'411.1'") + account("'7'", "'4111'") + account("NULL"));
    ASSERT_EQ(run("VMR-N.01").count, 4);
    // The example of 4429 under 442 is fixed text: the same sentence is expected for account 7 and
    // for a missing id.
    const std::string not_in_plan =
        "AccountID nu este în plan și nu derivă dintr-un cont sintetic fără subconturi (de exemplu 4429 sub 442, "
        "care are 4423–4428)";
    // Sorted by _row, so the findings come in the order in which the accounts were inserted.
    const auto got = rows("SELECT \"AccountID\", \"Diagnostic\" FROM f_VMR_N_01 ORDER BY _row");
    const std::vector<std::vector<std::string>> want = {
        {"4429", not_in_plan},
        {"411.1", "AccountID nu este un număr întreg"},
        {"7", not_in_plan + ". StandardAccountID conține un cont din planul ANAF: câmpuri probabil inversate"},
        {"NULL", not_in_plan},
    };
    EXPECT_EQ(got, want);
}

TEST_F(CatalogNomen, N01bDuplicatesAreCountedWithinEachFile) {
    // Unlike account(), this helper adds the quotes itself and takes the file number, which
    // decides whether a repeated id is a duplicate.
    const auto acc = [](int file, const char* id, const char* standard) {
        return "INSERT INTO gl_accounts (_row, _file, _line, AccountID, StandardAccountID) VALUES "
               "((SELECT COUNT(*) + 1 FROM gl_accounts), " + std::to_string(file) + ", 5, '" + id + "', '" +
               standard + "');";
    };
    // The key is the id within one file. The same account in files 0 and 1 passes, and a different
    // StandardAccountID does not make a repeated id unique.
    check("VMR-N.01b", "",
          {
              {"unique", acc(0, "401", "401") + acc(0, "4111", "4111"), 0},
              {"twice in one file", acc(0, "401", "401") + acc(0, "401", "4011"), 1},
              {"once in each of two monthly files", acc(0, "401", "401") + acc(1, "401", "401"), 0},
              {"twice in the second file", acc(0, "401", "401") + acc(1, "401", "401") + acc(1, "401", "401"), 1},
          });

    // 401 occurs three times with two distinct standard accounts, 5121 twice and 411 once, so two
    // groups are expected. The _row of 1 checked below relies on check having left gl_accounts
    // empty.
    exec(acc(0, "401", "401") + acc(0, "401", "4011") + acc(0, "401", "401") + acc(0, "5121", "a") +
         acc(0, "5121", "b") + acc(0, "411", "411"));
    ASSERT_EQ(run("VMR-N.01b").count, 2);
    const auto got = rows("SELECT \"AccountID\", \"De câte ori\", _row, \"StandardAccountID-uri\" FROM f_VMR_N_01b");
    // Has to stop the test on a wrong size, because the lines below index into the rows.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][0], "401");  // the largest group first
    EXPECT_EQ(got[0][1], "3");
    // A group is represented by its first row.
    EXPECT_EQ(got[0][2], "1");
    // The distinct standard accounts are joined in no fixed order, so both orders are accepted.
    // The repeated 401 has to appear only once.
    EXPECT_TRUE(got[0][3] == "401, 4011" || got[0][3] == "4011, 401") << got[0][3];
    EXPECT_EQ(got[1][0], "5121");
}

TEST_F(CatalogNomen, N02UnitsOfMeasure) {
    const auto uom = [](const char* u) {
        return std::string("INSERT INTO uom (_row, _file, _line, UnitOfMeasure) VALUES "
                           "((SELECT COUNT(*) + 1 FROM uom), 0, 3, ") + u + ");";
    };
    // The nomenclature is replaced by two units, so the cases do not depend on the shipped list.
    // Units are compared exactly: 'h87' is flagged although 'H87' is known. A missing unit is not
    // a finding.
    check("VMR-N.02", "DELETE FROM nomen_uom; INSERT INTO nomen_uom VALUES ('H87'), ('KGM');",
          {
              {"nomenclature unit", uom("'H87'") + uom("'KGM'"), 0},
              {"other letter case", uom("'h87'"), 1},
              {"unknown unit", uom("'XYZ'") + uom("'H87'"), 1},
              {"missing unit", uom("NULL"), 0},
          });
}

TEST_F(CatalogNomen, N03CommodityCodesComparedByTheirDigits) {
    const auto prod = [](const char* code) {
        return std::string("INSERT INTO products (_row, _file, _line, ProductCode, ProductCommodityCode) VALUES "
                           "((SELECT COUNT(*) + 1 FROM products), 0, 4, 'P', ") + code + ");";
    };
    // Everything but digits is dropped before the lookup, so '1234.56.78' becomes 12345678. 'abc'
    // leaves no digit and is still flagged, whereas NULL is not examined.
    check("VMR-N.03", "DELETE FROM nomen_nc8; INSERT INTO nomen_nc8 VALUES ('12345678'), ('00000000');",
          {
              {"plain code", prod("'12345678'") + prod("'00000000'"), 0},
              {"dots and blanks between digits", prod("'1234.56.78'") + prod("'1234 5678'"), 0},
              {"unknown code", prod("'12345679'"), 1},
              {"no digit at all", prod("'abc'"), 1},
              {"missing code", prod("NULL"), 0},
          });
}

TEST_F(CatalogNomen, N04InvoiceTypesPerInvoice) {
    const auto inv = [](const char* table, const char* no, const char* type) {
        return std::string("INSERT INTO ") + table + " (_row, _file, _line, InvoiceNo, InvoiceType) VALUES "
               "((SELECT COUNT(*) + 1 FROM " + table + "), 0, 7, '" + no + "', " + type + ");";
    };
    // Two lines of one invoice with the same unknown type count once. Unlike units and commodity
    // codes, a missing type is a finding here.
    check("VMR-N.04", "DELETE FROM nomen_invoice_type; INSERT INTO nomen_invoice_type VALUES ('380'), ('381');",
          {
              {"known types", inv("sales_invoices", "F1", "'380'") + inv("purchase_invoices", "P1", "'381'"), 0},
              {"unknown type on two lines of one invoice",
               inv("sales_invoices", "F1", "'999'") + inv("sales_invoices", "F1", "'999'"), 1},
              {"missing type", inv("sales_invoices", "F2", "NULL"), 1},
              {"purchase invoice", inv("purchase_invoices", "P1", "'x'"), 1},
          });
}

TEST_F(CatalogNomen, N05PaymentMethodsPaddedToTwoCharacters) {
    const auto pay = [](const char* ref, const char* method) {
        return std::string("INSERT INTO payments (_row, _file, _line, PaymentRefNo, PaymentMethod) VALUES "
                           "((SELECT COUNT(*) + 1 FROM payments), 0, 9, '") + ref + "', " + method + ");";
    };
    // Methods are brought to exactly two characters before the lookup: '3' becomes '03' and
    // passes, while '003' is cut to '00', which is not in the list. Findings are counted by
    // payment, so two lines of R1 give 1, but the same unknown method on R1 and R2 gives 2.
    check("VMR-N.05",
          "DELETE FROM nomen_payment_method; INSERT INTO nomen_payment_method VALUES ('01'), ('02'), ('03'), ('99');",
          {
              {"two digits", pay("R1", "'03'") + pay("R2", "'99'"), 0},
              {"one digit padded", pay("R1", "'3'"), 0},
              {"three digits cut to 00", pay("R1", "'003'"), 1},
              {"missing method, two lines", pay("R1", "NULL") + pay("R1", "NULL"), 1},
              {"unknown method", pay("R1", "'04'") + pay("R2", "'04'"), 2},
          });
}

TEST_F(CatalogNomen, N06CountryCodesOfPartners) {
    // The id column is a parameter because customers and suppliers name theirs differently; the
    // inserts are otherwise alike.
    const auto party = [](const char* table, const char* id_col, const char* country) {
        return std::string("INSERT INTO ") + table + " (_row, _file, _line, " + id_col + ", Country) VALUES "
               "((SELECT COUNT(*) + 1 FROM " + table + "), 0, 6, 'X', " + country + ");";
    };
    // Countries are matched without regard to letter case, so 'ro' passes. A country name is not
    // translated to its code, so 'Romania' is flagged.
    check("VMR-N.06", "DELETE FROM nomen_country; INSERT INTO nomen_country VALUES ('RO'), ('DE');",
          {
              {"known codes", party("customers", "CustomerID", "'RO'") + party("suppliers", "SupplierID", "'DE'"), 0},
              {"lower case", party("customers", "CustomerID", "'ro'"), 0},
              {"unknown customer country", party("customers", "CustomerID", "'XX'"), 1},
              {"unknown supplier country", party("suppliers", "SupplierID", "'Romania'"), 1},
              {"missing country", party("customers", "CustomerID", "NULL"), 0},
          });
}

TEST_F(CatalogNomen, N07IbanCheckDigitsOnTheNormalisedValue) {
    const auto iban = [](const char* table, const char* value) {
        return std::string("INSERT INTO ") + table + " (_row, _file, _line, IBANNumber) VALUES "
               "((SELECT COUNT(*) + 1 FROM " + table + "), 0, 8, " + value + ");";
    };
    // Spaces are removed and letters raised before the check digits are tested, so both spellings
    // of the valid number pass. Changing its last digit from 0 to 1 breaks the checksum. A value
    // made only of blanks counts as missing, and NULL is not examined.
    check("VMR-N.07", "",
          {
              {"valid", iban("header_bank", "'RO49AAAA1B31007593840000'"), 0},
              {"lower case with spaces", iban("customers", "'ro49 aaaa 1b31 0075 9384 0000'"), 0},
              {"wrong check digits", iban("header_bank", "'RO49AAAA1B31007593840001'"), 1},
              {"one per table", iban("customers", "'RO00X'") + iban("suppliers", "'DE00'"), 2},
              {"empty, blank or missing", iban("suppliers", "''") + iban("suppliers", "'   '") +
                                              iban("customers", "NULL"), 0},
          });

    exec(iban("suppliers", "'ro49 aaaa 1b31 0075 9384 0001'"));
    ASSERT_EQ(run("VMR-N.07").count, 1);
    // The finding shows the number as it was entered, in lower case and with its spaces, although
    // the check works on the normalised form. That way it can be found in the source data.
    EXPECT_EQ(rows("SELECT _table, \"IBAN\" FROM f_VMR_N_07"),
              (std::vector<std::vector<std::string>>{{"suppliers", "ro49 aaaa 1b31 0075 9384 0001"}}));
}

TEST(CatalogNomenBuilt, TwoMonthlyFilesRepeatingTheChartHaveNoDuplicate) {
    const auto dir = saft_test::fresh_dir("catalog-nomen-built");
    saft_test::D406Spec feb;
    feb.start = "2025-02-01";
    feb.end = "2025-02-28";
    // The empty braces give a default specification, so the two files differ only through the
    // period set for February.
    saft_test::write_text(dir / "in" / "ian.xml", saft_test::d406_xml({}));
    saft_test::write_text(dir / "in" / "feb.xml", saft_test::d406_xml(feb));
    velmora_saft::core::store::BuildOptions o;
    o.db_path = dir / "p.duckdb";
    auto p = velmora_saft::core::store::Project::build({dir / "in" / "ian.xml", dir / "in" / "feb.xml"}, o);
    // Four rows for two files show that the chart really is repeated. Without this check an "ok"
    // below could merely mean that there was nothing to compare.
    ASSERT_EQ(p->count("gl_accounts"), 4);
    const Result r = E::run_rules(*p, {*C::BY_ID->at("VMR-N.01b")}).at(0);
    EXPECT_EQ(r.status, "ok") << r.note;
    // Releases the project before its directory is deleted, since the database file lies inside it
    // and may still be open until then.
    p.reset();
    std::filesystem::remove_all(dir);
}
