// The own reconciliation, partner, asset, stock and analytic tests (VMR-R, VMR-P, VMR-A, VMR-X.01):
// each on small projects that make it fail and pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "rules_fixture.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"

namespace C = velmora_saft::rules::catalog;
namespace E = velmora_saft::rules::engine;
using E::Result;
using Rows = std::vector<std::vector<std::string>>;

namespace {

using Case = saft_test::RuleCase;

// The suite adds nothing of its own; run, exec, rows and check are inherited. A case in check
// pairs some SQL with the number of findings expected on top of the shared setup SQL. The tests
// that insert rows again after check expect numbering to restart at 1, so they rely on check
// leaving the tables empty.
class CatalogRecon : public saft_test::RuleCaseTest {};

// One row of a table: the technical columns (_row numbered on, the given file) plus the given
// columns, written as "Col = value" pairs of SQL literals.
std::string row(const std::string& table, int file, const std::vector<std::pair<std::string, std::string>>& values) {
    // _row and _line are subqueries, worked out when the INSERT runs and not when the string is
    // built. The third row put in a table therefore gets _row 3 and _line 102, whatever its file.
    // Tests that expect a certain _row depend on the order in which the statements are joined.
    std::string cols = "_row, _file, _line", vals = "(SELECT COUNT(*) + 1 FROM " + table + "), " +
                                                     std::to_string(file) + ", (SELECT COUNT(*) + 100 FROM " + table + ")";
    // Values are pasted in as SQL, so text must bring its own quotes ("'F1'") while NULL, numbers
    // and subqueries go bare. Name and value are appended in the same pass, which keeps the two
    // lists aligned.
    for (const auto& [c, v] : values) {
        cols += ", " + c;
        vals += ", " + v;
    }
    // The closing semicolon lets callers join several rows with + and hand them to exec as one
    // script.
    return "INSERT INTO " + table + " (" + cols + ") VALUES (" + vals + ");";
}

// Only the period is filled in. The file index is what ties it to the rows of other tables, so a
// row is judged against the header that has the same _file.
std::string header(int file, const char* start, const char* end) {
    return row("header", file, {{"SelectionStartDate", std::string("DATE '") + start + "'"},
                                {"SelectionEndDate", std::string("DATE '") + end + "'"}});
}

}  // namespace

TEST(CatalogReconOrder, FamilyInCatalogueOrderEndsTheCatalogue) {
    const std::vector<std::string> ids = {"VMR-R.01", "VMR-R.02", "VMR-R.03", "VMR-R.04", "VMR-R.05",
                                          "VMR-R.06", "VMR-R.07", "VMR-R.08", "VMR-P.01", "VMR-P.02",
                                          "VMR-A.01", "VMR-A.02", "VMR-X.01"};
    const auto& rules = C::RULES.get();
    // The loop below starts at the difference of two unsigned sizes. With a shorter list that
    // would wrap to a huge index, so the test has to stop here and not merely record a failure.
    ASSERT_GE(rules.size(), ids.size());
    std::vector<std::string> tail;
    for (std::size_t i = rules.size() - ids.size(); i < rules.size(); ++i) tail.push_back(rules[i].id);
    EXPECT_EQ(tail, ids);
    EXPECT_EQ(C::BY_ID->at("VMR-X.01")->severity, E::Severity::INFO);
    // A tax code test points at the line that holds the block: tax_info comes first.
    EXPECT_EQ(C::BY_ID->at("VMR-R.04")->sections(), (std::vector<std::string>{"tax_info", "tax_table"}));
    // The valuation comes before the asset for the same reason: the findings of A.01 name
    // asset_valuations as their table.
    EXPECT_EQ(C::BY_ID->at("VMR-A.01")->sections(), (std::vector<std::string>{"asset_valuations", "assets"}));
}

TEST_F(CatalogRecon, RequiredSectionsSkipAndOthersRunOnAnEmptyProject) {
    // These tests name sections they can't do without, so with no data they must report skipped
    // and the common note, which is not the same as having passed.
    for (const char* id : {"VMR-R.01", "VMR-R.02", "VMR-R.03", "VMR-R.04", "VMR-R.05", "VMR-R.06", "VMR-P.01",
                           "VMR-P.02", "VMR-A.01", "VMR-A.02", "VMR-X.01"}) {
        const Result r = run(id);
        EXPECT_EQ(r.status, "skipped") << id;
        EXPECT_EQ(r.note, E::NOTE_NO_DATA) << id;
    }
    // These two look at several sections and need none in particular, so they run and find
    // nothing. The streamed text is evaluated only on a failure, so the second run happens just
    // then.
    for (const char* id : {"VMR-R.07", "VMR-R.08"}) EXPECT_EQ(run(id).status, "ok") << id << run(id).note;
    // Sales invoices alone do not make R.05 run: it also needs journal lines.
    exec(row("sales_invoices", 0, {{"InvoiceNo", "'F1'"}}));
    EXPECT_EQ(run("VMR-R.05").status, "skipped");
}

TEST_F(CatalogRecon, R01AccountsMissingFromTheChart) {
    const auto gl = [](const char* acc) { return row("gl_entries", 0, {{"AccountID", acc}}); };
    // The expected number counts findings, not lines: three lines on 999 make one. Blank and
    // all-zero accounts are passed over, yet ' 401' does not match '401', so spaces matter in the
    // comparison even though a value of spaces alone counts as blank.
    check("VMR-R.01", row("gl_accounts", 0, {{"AccountID", "'401'"}}),
          {
              {"defined account", gl("'401'") + gl("'401'"), 0},
              {"placeholders and blanks", gl("'0000000000'") + gl("'0'") + gl("'  '") + gl("NULL"), 0},
              {"undefined account on three lines", gl("'999'") + gl("'999'") + gl("'999'") + gl("'401'"), 1},
              {"compared untrimmed", gl("' 401'"), 1},
          });

    exec(row("gl_accounts", 0, {{"AccountID", "'401'"}}) + gl("'999'") + gl("'999'") + gl("'999'"));
    EXPECT_EQ(run("VMR-R.01").count, 1);
    // The one finding stands for its whole group: it points at the lowest _row, here 1, and the
    // last column holds the 3 lines that use the account. Everything is compared as text, numbers
    // included.
    EXPECT_EQ(rows("SELECT _table, _row, \"Cont\", \"Nr. linii\" FROM f_VMR_R_01"),
              (Rows{{"gl_entries", "1", "999", "3"}}));
}

TEST_F(CatalogRecon, R02R03PartnersUsedButNotDefined) {
    // Grouping is by section as well as by customer. C9 stands on one journal line and two invoice
    // lines, which gives 2 findings and not 3 or 1.
    check("VMR-R.02", row("customers", 0, {{"CustomerID", "'C1'"}}),
          {
              {"defined customer",
               row("gl_entries", 0, {{"CustomerID", "'C1'"}}) + row("sales_invoices", 0, {{"CustomerID", "'C1'"}}), 0},
              {"undefined in journal and invoices, one row per section",
               row("gl_entries", 0, {{"CustomerID", "'C9'"}}) + row("sales_invoices", 0, {{"CustomerID", "'C9'"}}) +
                   row("sales_invoices", 0, {{"CustomerID", "'C9'"}}),
               2},
          });
    // The same grouping on the supplier side. S9 in the journal and S8 in the purchases differ
    // both in value and in section, hence 2.
    check("VMR-R.03", row("suppliers", 0, {{"SupplierID", "'S1'"}}),
          {
              {"defined supplier", row("purchase_invoices", 0, {{"SupplierID", "'S1'"}}), 0},
              {"undefined in the journal", row("gl_entries", 0, {{"SupplierID", "'S9'"}}), 1},
              {"undefined in both",
               row("gl_entries", 0, {{"SupplierID", "'S9'"}}) + row("purchase_invoices", 0, {{"SupplierID", "'S8'"}}),
               2},
          });
}

TEST_F(CatalogRecon, R04TaxCodesMissingFromTheTaxTable) {
    // No parent row is inserted for these blocks. The section and row of a finding must come from
    // _ptable and _parent alone, without a lookup that would drop a block whose parent is absent.
    const auto tax = [](const char* parent, int parent_row, const char* code) {
        return row("tax_info", 0, {{"_ptable", std::string("'") + parent + "'"},
                                   {"_parent", std::to_string(parent_row)},
                                   {"TaxCode", code}});
    };
    // A code counts once for each parent section: two ledger blocks with 999 give 1, one ledger
    // and one sales block give 2. A block with no code at all is not an undefined code.
    check("VMR-R.04", row("tax_table", 0, {{"TaxCode", "'301101'"}}),
          {
              {"defined code", tax("gl_entries", 1, "'301101'"), 0},
              {"block without a code", tax("gl_entries", 1, "NULL"), 0},
              {"undefined code on two ledger blocks", tax("gl_entries", 4, "'999'") + tax("gl_entries", 2, "'999'"), 1},
              {"undefined code on two sections", tax("gl_entries", 1, "'999'") + tax("sales_invoices", 1, "'999'"), 2},
          });

    exec(row("tax_table", 0, {{"TaxCode", "'301101'"}}) + tax("gl_entries", 4, "'999'") + tax("gl_entries", 2, "'999'"));
    EXPECT_EQ(run("VMR-R.04").count, 1);
    // The finding points at the parent, not at the tax_info row. The blocks hang on ledger rows 4
    // and 2, inserted in that order, and the smaller one is reported, so the result does not hang
    // on insertion order.
    EXPECT_EQ(rows("SELECT _table, _row, TaxCode, \"Nr. linii\" FROM f_VMR_R_04"),
              (Rows{{"gl_entries", "2", "999", "2"}}));
}

TEST_F(CatalogRecon, R05R06InvoicesWithoutAJournalNote) {
    // The second entry has an empty SourceDocumentID on purpose. An invoice with an empty number
    // must not be matched to it, which a plain comparison of the two texts would do.
    const std::string journal = row("gl_entries", 0, {{"TransactionID", "'T1'"}, {"SourceDocumentID", "'F2'"}}) +
                                row("gl_entries", 0, {{"TransactionID", "'T2'"}, {"SourceDocumentID", "''"}});
    const auto sale = [](const char* no, const char* tx) {
        return row("sales_invoices", 0, {{"InvoiceNo", no}, {"TransactionID", tx}, {"Amount", "100"}});
    };
    // Either link is enough: F1 passes through T1 although no entry names F1, and F2 passes
    // through the source document although T9 is unknown. With both values missing there is
    // nothing to match, and the invoice is reported.
    check("VMR-R.05", journal,
          {
              {"matched by TransactionID", sale("'F1'", "'T1'"), 0},
              {"matched by SourceDocumentID", sale("'F2'", "'T9'"), 0},
              {"no match, two lines", sale("'F3'", "'T9'") + sale("'F3'", "'T9'"), 1},
              {"empty number matched only by TransactionID", sale("''", "'T9'"), 1},
              {"missing TransactionID and number", sale("NULL", "NULL"), 1},
          });
    const auto purchase = [](const char* no, const char* tx) {
        return row("purchase_invoices", 0, {{"InvoiceNo", no}, {"TransactionID", tx}, {"SupplierID", "'S1'"}});
    };
    // The second purchase in the matched case has no TransactionID. That null must not spoil the
    // match through SourceDocumentID, where F2 is found.
    check("VMR-R.06", journal,
          {
              {"matched", purchase("'P1'", "'T2'") + purchase("'F2'", "NULL"), 0},
              {"no match", purchase("'P3'", "'T9'"), 1},
          });

    // Both lines carry the same invoice number but different transactions. They still make one
    // finding, so the transaction is not part of the grouping.
    exec(journal + sale("'F3'", "'T9'") + sale("'F3'", "'T8'"));
    const Result r = run("VMR-R.05");
    EXPECT_EQ(r.count, 1);
    // The amounts of the grouped lines are added, 100 + 100.
    EXPECT_EQ(r.amount, 200.0);
    // T8 is shown although the T9 line came first: the smallest TransactionID of the group is
    // taken, which keeps the output steady.
    EXPECT_EQ(rows("SELECT \"Factură\", \"TransactionID\", \"Bază\" FROM f_VMR_R_05"), (Rows{{"F3", "T8", "200.00"}}));
}

TEST_F(CatalogRecon, R07DatesOutsideTheOwnFilesPeriod) {
    const auto gl = [](int file, const char* tx, const char* date) {
        return row("gl_entries", file, {{"TransactionID", std::string("'") + tx + "'"}, {"TransactionDate", date}});
    };
    const std::string jan = header(0, "2026-01-01", "2026-01-31");
    // Both ends of the period belong to it. Two late lines of T1 make one finding. A file with no
    // header has no period, so its rows are not judged. In the two-month case T1 (February date in
    // the January file) and T3 (the reverse) are reported; against one joined period from January
    // to February all three entries would pass.
    check("VMR-R.07", jan,
          {
              {"inside the period", gl(0, "T1", "DATE '2026-01-01'") + gl(0, "T2", "DATE '2026-01-31'"), 0},
              {"after the end", gl(0, "T1", "DATE '2026-02-01'") + gl(0, "T1", "DATE '2026-02-03'"), 1},
              {"before the start", gl(0, "T1", "DATE '2025-12-31'"), 1},
              {"no date", gl(0, "T1", "NULL"), 0},
              {"file without header", gl(1, "T1", "DATE '2020-01-01'"), 0},
              {"purchase dated earlier, posted inside",
               row("purchase_invoices", 0, {{"InvoiceNo", "'P1'"}, {"InvoiceDate", "DATE '2025-12-20'"},
                                            {"GLPostingDate", "DATE '2026-01-05'"}}),
               0},
              {"sale dated outside", row("sales_invoices", 0, {{"InvoiceNo", "'F1'"}, {"InvoiceDate", "DATE '2026-03-01'"}}),
               1},
              {"two months: each file against its own period",
               header(1, "2026-02-01", "2026-02-28") + gl(0, "T1", "DATE '2026-02-10'") +
                   gl(1, "T2", "DATE '2026-02-10'") + gl(1, "T3", "DATE '2026-01-10'"),
               2},
          });

    // The mirror of the earlier purchase case: the invoice date lies inside January and the
    // posting date outside. A finding here shows that purchases are judged by GLPostingDate.
    exec(jan + row("purchase_invoices", 0, {{"InvoiceNo", "'P1'"}, {"InvoiceDate", "DATE '2026-01-20'"},
                                            {"GLPostingDate", "DATE '2026-02-02'"}}));
    EXPECT_EQ(run("VMR-R.07").count, 1);
    // _c_Data carries the name of the column the date was read from, since the column differs from
    // section to section while the heading "Data" stays the same.
    EXPECT_EQ(rows("SELECT _table, \"_c_Data\", \"Secțiune\", \"Referință\", \"Data\", \"Perioadă de la\", "
                   "\"Perioadă până la\" FROM f_VMR_R_07"),
              (Rows{{"purchase_invoices", "GLPostingDate", "Facturi primite", "P1", "2026-02-02", "2026-01-01",
                     "2026-01-31"}}));
}

TEST_F(CatalogRecon, R08InvoicesRecordedTwice) {
    const auto sale = [](const char* no, const char* cust, const char* tx) {
        return row("sales_invoices", 0, {{"InvoiceNo", no}, {"CustomerID", cust}, {"TransactionID", tx}});
    };
    // An invoice counts as repeated when the same number and the same partner stand on more than
    // one TransactionID. Several lines of one note are ordinary, and so is one number used for two
    // customers. The setup is empty because this test needs no section.
    check("VMR-R.08", "",
          {
              {"one note, several lines", sale("'F1'", "'C1'", "'T1'") + sale("'F1'", "'C1'", "'T1'"), 0},
              {"same number at two customers", sale("'F1'", "'C1'", "'T1'") + sale("'F1'", "'C2'", "'T2'"), 0},
              {"two notes", sale("'F1'", "'C1'", "'T1'") + sale("'F1'", "'C1'", "'T2'"), 1},
              {"purchase on two notes",
               row("purchase_invoices", 0, {{"InvoiceNo", "'P1'"}, {"SupplierID", "'S1'"}, {"TransactionID", "'T1'"}}) +
                   row("purchase_invoices", 0, {{"InvoiceNo", "'P1'"}, {"SupplierID", "'S1'"}, {"TransactionID", "'T2'"}}),
               1},
          });

    exec(sale("'F1'", "'C1'", "'T1'") + sale("'F1'", "'C1'", "'T2'") + sale("'F1'", "'C1'", "'T2'"));
    EXPECT_EQ(run("VMR-R.08").count, 1);
    // The last column counts different transactions, not lines: three lines lie on T1, T2 and T2,
    // so it shows 2.
    EXPECT_EQ(rows("SELECT \"Tip\", \"Factură\", \"Partener\", \"Înregistrări\" FROM f_VMR_R_08"),
              (Rows{{"Emise", "F1", "C1", "2"}}));
}

namespace {

// The partner is always C1, so the rows of several files describe the same customer. The credit
// balances stay null and must be read as zero by the balance test.
std::string customer(int file, const char* account, const char* open_d, const char* close_d) {
    return row("customers", file, {{"CustomerID", "'C1'"}, {"Name", "'Client'"}, {"AccountID", account},
                                   {"OpeningDebitBalance", open_d}, {"ClosingDebitBalance", close_d}});
}

// Only the debit side is given; the credit stays null and has to count as zero in the movement.
std::string customer_move(int file, const char* account, const char* debit) {
    return row("gl_entries", file, {{"CustomerID", "'C1'"}, {"AccountID", account}, {"DebitAmount", debit}});
}

}  // namespace

TEST_F(CatalogRecon, P01CustomerBalances) {
    const std::string moves = customer_move(0, "'4111001'", "30") + customer_move(0, "'4111002'", "20");
    // Opening 100 plus 30 and 20 on accounts beginning with 4111 gives 150. A gap of exactly 1.00
    // is tolerated, 1.01 is not. In the monthly cases each balance takes only the movements of its
    // own period: January is 0 + 100, February 100 + 50; adding both months to January would give
    // 150 against 100. Two files with the same period are joined, so a movement in file 1 reaches
    // the customer in file 0.
    check("VMR-P.01", "",
          {
              {"analytics added together", customer(0, "'4111'", "100", "150") + moves, 0},
              {"difference of 1.00", customer(0, "'4111'", "100", "151") + moves, 0},
              {"difference of 1.01", customer(0, "'4111'", "100", "151.01") + moves, 1},
              {"movements of another account", customer(0, "'4111'", "100", "100") +
                                                    customer_move(0, "'4112'", "30"), 0},
              {"no account: no movement", customer(0, "NULL", "100", "150") + moves, 1},
              {"two monthly files",
               header(0, "2026-01-01", "2026-01-31") + header(1, "2026-02-01", "2026-02-28") +
                   customer(0, "'4111'", "0", "100") + customer_move(0, "'4111'", "100") +
                   customer(1, "'4111'", "100", "150") + customer_move(1, "'4111'", "50"),
               0},
              {"two monthly files, February wrong",
               header(0, "2026-01-01", "2026-01-31") + header(1, "2026-02-01", "2026-02-28") +
                   customer(0, "'4111'", "0", "100") + customer_move(0, "'4111'", "100") +
                   customer(1, "'4111'", "100", "200") + customer_move(1, "'4111'", "50"),
               1},
              {"one month in two module files",
               header(0, "2026-01-01", "2026-01-31") + header(1, "2026-01-01", "2026-01-31") +
                   customer(0, "'4111'", "0", "100") + customer_move(1, "'4111'", "100"),
               0},
          });

    exec(customer(0, "'4111'", "100", "160") + moves);
    const Result r = run("VMR-P.01");
    EXPECT_EQ(r.count, 1);
    // The amount is the size of the gap without its sign, while the column "Diferență" below keeps
    // it: computed 150 less declared 160 is -10.
    EXPECT_EQ(r.amount, 10.0);
    EXPECT_EQ(rows("SELECT _table, \"Partener\", \"Cont\", \"Rulaj D\", \"Sold final declarat\", \"Sold final calculat\", "
                   "\"Diferență\" FROM f_VMR_P_01"),
              (Rows{{"customers", "C1", "4111", "50.00", "160.00", "150.00", "-10.00"}}));
}

TEST_F(CatalogRecon, P02SupplierBalances) {
    // Suppliers are built on the credit side, with the debit columns left null, the reverse of the
    // customer rows.
    const auto supplier = [](int file, const char* open_c, const char* close_c) {
        return row("suppliers", file, {{"SupplierID", "'S1'"}, {"AccountID", "'401'"},
                                       {"OpeningCreditBalance", open_c}, {"ClosingCreditBalance", close_c}});
    };
    const auto move = [](int file, const char* credit) {
        return row("gl_entries", file, {{"SupplierID", "'S1'"}, {"AccountID", "'4011'"}, {"CreditAmount", credit}});
    };
    // 200 + 50 gives 250, with the same tolerance of 1.00 as for customers. In the monthly case
    // each file closes on its own movement, 250 and then 260.
    check("VMR-P.02", "",
          {
              {"balanced", supplier(0, "200", "250") + move(0, "50"), 0},
              {"difference of 1.00", supplier(0, "200", "251") + move(0, "50"), 0},
              {"difference of 1.01", supplier(0, "200", "251.01") + move(0, "50"), 1},
              {"two monthly files",
               header(0, "2026-01-01", "2026-01-31") + header(1, "2026-02-01", "2026-02-28") +
                   supplier(0, "200", "250") + move(0, "50") + supplier(1, "250", "260") + move(1, "10"),
               0},
          });
}

TEST_F(CatalogRecon, A01AssetBookValueRollsForward) {
    // The valuation finds its asset through the highest _row in assets, which works only because
    // the asset is inserted just before it. Before depreciation the value is 1000 + 200 - 100 =
    // 1100.
    const auto valuation = [](const char* depreciation, const char* end) {
        return row("assets", 0, {{"AssetID", "'M1'"}, {"Description", "'Utilaj'"}}) +
               row("asset_valuations", 0, {{"_ptable", "'assets'"}, {"_parent", "(SELECT MAX(_row) FROM assets)"},
                                           {"BookValueBegin", "1000"}, {"AssetAddition", "200"},
                                           {"AssetDisposal", "-100"}, {"DepreciationForPeriod", depreciation},
                                           {"BookValueEnd", end}});
    };
    // Depreciation lowers the value by its size whichever sign it is written with, so both -300
    // and 300 lead to 800. With both arguments null, 1100 is compared with 0 and reported; a null
    // must not turn the whole sum into null and hide the asset.
    check("VMR-A.01", "",
          {
              {"depreciation written negative", valuation("-300", "800"), 0},
              {"depreciation written positive", valuation("300", "800"), 0},
              {"difference of exactly 1.00", valuation("300", "799"), 0},
              {"difference of 1.01", valuation("300", "798.99"), 1},
              {"missing values count as 0", valuation("NULL", "NULL"), 1},
          });

    exec(valuation("300", "750"));
    const Result r = run("VMR-A.01");
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.amount, 50.0);
    // The finding lies on the valuation row, but code and description are taken from the parent
    // asset. The gap is computed less declared, 800 - 750 = 50.
    EXPECT_EQ(rows("SELECT _table, \"Activ\", \"Descriere\", \"Amortizare\", \"Diferență\" FROM f_VMR_A_01"),
              (Rows{{"asset_valuations", "M1", "Utilaj", "300.00", "50.00"}}));
}

TEST_F(CatalogRecon, A02StockQuantitiesRollForward) {
    const auto stock = [](const char* open, const char* close) {
        return row("physical_stock", 0, {{"ProductCode", "'P1'"}, {"OpeningStockQuantity", open},
                                         {"ClosingStockQuantity", close}});
    };
    const auto move = [](const char* sub, const char* qty) {
        return row("stock_movements", 0, {{"ProductCode", "'P1'"}, {"MovementSubType", sub}, {"Quantity", qty}});
    };
    // Receipt 100 less issue 40 leaves 60. The spaces around 30 are deliberate: the subtype must
    // be trimmed before it is recognised as an issue.
    const std::string in_out = move("'10'", "100") + move("' 30 '", "40");
    // The tolerance is 0.001. A single movement with subtype 180 or with none makes the product
    // unjudged, however far off the closing is. With a negative quantity present, 100 and -40 are
    // added as written to 60, where the subtypes would give -140. Rows of one product are summed,
    // 30 + 30. In the last case the P2 movement only keeps the section from being empty, so that
    // the test runs and P1 is judged with no movement.
    check("VMR-A.02", "",
          {
              {"receipt and issue by subtype", stock("0", "60") + in_out, 0},
              {"closing off by 1", stock("0", "61") + in_out, 1},
              {"difference of 0.001", stock("0", "60.001") + in_out, 0},
              {"difference of 0.002", stock("0", "60.002") + in_out, 1},
              {"other transactions (180): never judged", stock("0", "999") + in_out + move("'180'", "5"), 0},
              {"blank subtype: never judged", stock("0", "999") + in_out + move("NULL", "5"), 0},
              {"transfer subtype counts 0", stock("0", "60") + in_out + move("'60'", "25"), 0},
              {"signed quantities added as they are", stock("0", "60") + move("'30'", "100") + move("'10'", "-40"), 0},
              {"two warehouses summed", stock("0", "30") + stock("0", "30") + in_out, 0},
              {"no movements", row("stock_movements", 0, {{"ProductCode", "'P2'"}}) + stock("5", "6"), 1},
          });
}

TEST_F(CatalogRecon, X01WeekendEntries) {
    // Transaction and date are passed as bare text and quoted here; debit is pasted as SQL so that
    // it can be NULL.
    const auto gl = [](const char* tx, const char* date, const char* debit) {
        return row("gl_entries", 0, {{"TransactionID", std::string("'") + tx + "'"},
                                     {"TransactionDate", std::string("DATE '") + date + "'"},
                                     {"TransactionDescription", "'Nota'"},
                                     {"DebitAmount", debit}});
    };
    // Only the day of the week counts: the first case holds a Monday and a New Year's Day that
    // falls on a Thursday. Lines of one transaction make one finding.
    check("VMR-X.01", "",
          {
              {"weekday (a holiday too)", gl("T1", "2026-01-19", "100") + gl("T2", "2026-01-01", "5"), 0},
              {"Saturday, two lines", gl("T1", "2026-01-17", "100") + gl("T1", "2026-01-17", "NULL"), 1},
              {"Sunday", gl("T1", "2026-01-18", "1"), 1},
          });

    exec(gl("T1", "2026-01-17", "100") + gl("T1", "2026-01-17", "20") + gl("T1", "2026-01-17", "NULL"));
    const Result r = run("VMR-X.01");
    EXPECT_EQ(r.count, 1);
    // 100 + 20, with the null debit left out of the sum.
    EXPECT_EQ(r.amount, 120.0);
    EXPECT_EQ(rows("SELECT \"_c_Data\", \"Tranzacție\", \"Data\", \"Zi\", \"Descriere\", \"Valoare\" FROM f_VMR_X_01"),
              (Rows{{"TransactionDate", "T1", "2026-01-17", "Saturday", "Nota", "120.00"}}));
}

TEST(CatalogOwnBuilt, NoTestOfTheFamiliesFailsToRunOnTheExample) {
    const auto dir = saft_test::fresh_dir("catalog-own-built");
    velmora_saft::core::store::BuildOptions o;
    o.db_path = dir / "p.duckdb";
    auto p = velmora_saft::core::store::Project::build({std::filesystem::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml"}, o);
    std::vector<E::Rule> own;
    for (const auto& r : C::RULES.get())
        if (r.id.starts_with("VMR-N.") || r.id.starts_with("VMR-R.") || r.id.starts_with("VMR-P.") ||
            r.id.starts_with("VMR-A.") || r.id.starts_with("VMR-X."))
            own.push_back(r);
    // The count guards the prefix filter above. A rule added to or dropped from these families
    // stops the test here, before a shorter list could pass unnoticed.
    ASSERT_EQ(own.size(), 21u);
    // The example's books roll forward and every reference is defined.
    const std::set<std::string> balanced = {"VMR-R.01", "VMR-R.02", "VMR-R.03", "VMR-R.04", "VMR-R.05",
                                            "VMR-R.06", "VMR-R.07", "VMR-P.01", "VMR-P.02", "VMR-A.01"};
    // Outside the balanced set a rule may find something or be skipped, as long as it runs. Inside
    // it only ok will do, which also rules out skipped, so the example must hold the sections
    // those rules need.
    for (const auto& r : E::run_rules(*p, own)) {
        EXPECT_NE(r.status, "error") << r.rule.id << ": " << r.note;
        if (balanced.count(r.rule.id)) {
            EXPECT_EQ(r.status, "ok") << r.rule.id;
        }
    }
    // The project goes first because its database file lies in the directory being deleted, and
    // some platforms refuse to delete a file that is still open.
    p.reset();
    std::filesystem::remove_all(dir);
}
