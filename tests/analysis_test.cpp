// The blocks of the analysis sheet on small fixture projects (values and their kinds), and the
// sheet of the example file read back against sums taken from the XML itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "rules_fixture.h"
#include "velmora_saft/core/value.h"
#include "velmora_saft/exports/analysis.h"
#include "velmora_saft/exports/excel.h"
#include "velmora_saft/fiscal/d300.h"
#include "xlsx_reader.h"

namespace {

namespace fs = std::filesystem;
namespace A = velmora_saft::exports::analysis;
namespace X = velmora_saft::exports::excel;
using saft_test::ProjectTest;
using saft_test::TempDir;
using velmora_saft::core::Date;
using velmora_saft::core::Decimal;
using velmora_saft::core::Frame;
using velmora_saft::core::Value;
using velmora_saft::core::ValueType;
using ::testing::ElementsAre;

// The parse result is dereferenced unchecked, so the text must be a valid decimal literal. Write
// both decimals, as in "60.00", to match the scale that the amounts under test carry.
Value money(const char* text) { return Value(*Decimal::parse(text)); }
// The parameter type turns an int literal into std::int64_t before a Value is made from it, so
// expected counts have the integer kind.
Value whole(std::int64_t v) { return Value(v); }

// A column of a block as (first column text, value) pairs.
std::map<std::string, Value> by_label(const Frame& f, std::size_t col = 1) {
    // Labels must be unique within the block: a repeated label would keep only the value of its
    // last row.
    std::map<std::string, Value> out;
    for (const auto& r : f.rows) out[r.at(0).to_string()] = r.at(col);
    return out;
}

// Null is printed as "NULL" so that it stays distinct from an empty text, which several blocks use
// on purpose. The kind of a value is lost here (Int 2 and text "2" look the same), so tests that
// care about it check type() separately.
std::vector<std::vector<std::string>> cells(const Frame& f) {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : f.rows) {
        std::vector<std::string> row;
        for (const auto& v : r) row.push_back(v.is_null() ? "NULL" : v.to_string());
        out.push_back(row);
    }
    return out;
}

// ---------------------------------------------------------------- value functions

class AnalysisValues : public ProjectTest {};

// Pins how the first value of a query becomes an amount or a count. NULL, no row at all, a failing
// query, plain text and NaN are all expected to come out as zero instead of an exception, so one
// unusable figure does not stop the sheet.
TEST_F(AnalysisValues, AmountsCountsAndDates) {
    struct Case {
        const char* sql;
        Value amount;
        Value count;
    };
    // Amounts round to two decimals, while counts drop the fraction toward zero: 2.675 counts as
    // 2, and -7.9 as -7 rather than -8. The pair 2.675 and 2.665 tells half to even from half up,
    // which would give 2.67 for the second.
    const std::vector<Case> cases{
        {"SELECT 2.675::DECIMAL(10,3)", money("2.68"), whole(2)},  // half to even on the exact value
        {"SELECT 2.665::DECIMAL(10,3)", money("2.66"), whole(2)},
        {"SELECT 1.005::DOUBLE", money("1.00"), whole(1)},         // the double lies below 1.005
        {"SELECT 5", money("5.00"), whole(5)},
        {"SELECT -7.9::DOUBLE", money("-7.90"), whole(-7)},
        {"SELECT NULL", money("0.00"), whole(0)},
        {"SELECT 1 WHERE false", money("0.00"), whole(0)},
        {"SELECT * FROM nu_exista", money("0.00"), whole(0)},
        {"SELECT 'text'", money("0.00"), whole(0)},
        {"SELECT 'nan'::DOUBLE", money("0.00"), whole(0)},
    };
    for (const auto& c : cases) {
        // All cases share the same assertions, so the trace is what names the query that failed.
        SCOPED_TRACE(c.sql);
        const Value v = A::_v(*p_, c.sql), n = A::_n(*p_, c.sql);
        EXPECT_EQ(v.type(), ValueType::Decimal);
        // The scale is pinned apart from the value because other tests compare amounts as text,
        // where 5 and 5.00 differ.
        EXPECT_EQ(v.as_decimal().scale, 2);
        EXPECT_EQ(v, c.amount);
        EXPECT_EQ(n, c.count);
    }
    // A date value and its ISO text must print alike. Text that is no date passes through
    // unchanged, and null becomes an empty string.
    EXPECT_EQ(A::_date(Value(Date::from_ymd(2025, 2, 1))), "01.02.2025");
    EXPECT_EQ(A::_date(Value("2025-02-01")), "01.02.2025");
    EXPECT_EQ(A::_date(Value("nu e o dată")), "nu e o dată");
    EXPECT_EQ(A::_date(Value()), "");
}

// ---------------------------------------------------------------- identification

TEST_F(AnalysisValues, IdentificationWithoutHeader) {
    // No header row was inserted, yet the labels must all be there. Missing values are empty
    // texts, not nulls (cells() would print "NULL"), the period keeps its bare dash, and the
    // declaration type reads D406.
    const A::Block b = A::identification(*p_);
    EXPECT_EQ(b.title, "Identificare");
    EXPECT_EQ(b.level, 1);
    EXPECT_TRUE(b.note.empty());
    EXPECT_THAT(b.df.columns, ElementsAre("Câmp", "Valoare"));
    EXPECT_EQ(cells(b.df), (std::vector<std::vector<std::string>>{{"Societatea", ""},
                                                                  {"CUI", ""},
                                                                  {"Perioada", " – "},
                                                                  {"Tip declarație", "D406"},
                                                                  {"TaxAccountingBasis", ""},
                                                                  {"Fișiere", ""}}));
}

TEST_F(AnalysisValues, IdentificationOfOneFile) {
    // The two selection dates are joined into one period cell, each printed as day.month.year.
    exec("INSERT INTO header (_row, _file, _line, RegistrationNumber, Name, SelectionStartDate, SelectionEndDate, "
         "TaxAccountingBasis) VALUES (1, 0, 2, 'RO123', 'Firma SRL', DATE '2025-01-01', DATE '2025-01-31', 'A')");
    // Only the last component of the path may reach the sheet: /un/dosar/declaratie.xml is shown
    // as declaratie.xml.
    p_->meta().files = {"/un/dosar/declaratie.xml"};
    p_->meta().declaration = "D406T";
    const A::Block b = A::identification(*p_);
    EXPECT_EQ(cells(b.df), (std::vector<std::vector<std::string>>{{"Societatea", "Firma SRL"},
                                                                  {"CUI", "RO123"},
                                                                  {"Perioada", "01.01.2025 – 31.01.2025"},
                                                                  {"Tip declarație", "D406T"},
                                                                  {"TaxAccountingBasis", "A"},
                                                                  {"Fișiere", "declaratie.xml"}}));
}

// Builds one project from two partial files, one with master data only and one with the ledger
// only, and expects the identification block to gain a row that says they were joined.
TEST(AnalysisIdentification, ModuleFilesAddTheirSummary) {
    TempDir dir("ident-modal");
    saft_test::D406Spec master;
    // With no transactions and no source documents, this file carries the master part only; the
    // next specification switches off the master part and keeps the ledger.
    master.gl_transactions = 0;
    master.source = false;
    saft_test::D406Spec ledger;
    ledger.master = false;
    ledger.source = false;
    saft_test::write_text(dir.path / "a.xml", saft_test::d406_xml(master));
    saft_test::write_text(dir.path / "b.xml", saft_test::d406_xml(ledger));
    velmora_saft::core::store::BuildOptions o;
    o.db_path = dir.path / "p.duckdb";
    auto p = velmora_saft::core::store::Project::build({dir.path / "a.xml", dir.path / "b.xml"}, o);
    const A::Block b = A::identification(*p);
    // Six fixed rows plus the one about the joined files. The check is fatal because rows[6] is
    // read below.
    ASSERT_EQ(b.df.size(), 7u);
    EXPECT_EQ(b.df.rows[5][1].to_string(), "a.xml, b.xml");
    EXPECT_EQ(b.df.rows[6][0].to_string(), "SAF-T modal");
    // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
    // text after the parenthesis is left open.
    EXPECT_EQ(b.df.rows[6][1].to_string().rfind("SAF-T modal: 2 fișiere unite pentru analiză (", 0), 0u);
}

// ---------------------------------------------------------------- reconciliation

class Reconciliation : public ProjectTest {
protected:
    // Each test of this class starts from these rows, and many expected figures are sums over
    // them, so a changed amount here moves results in several tests. Ledger entries and VAT blocks
    // added by the tests take row ids from 10 up, clear of the ids used here.
    void SetUp() override {
        ProjectTest::SetUp();
        // Issued: F1 credit 100 with two identical VAT blocks of 19 (counted once), F2 a reversal
        // (debit 30, VAT 5.70), a line without number nor indicator (debit in the base, + in VAT).
        exec("INSERT INTO sales_invoices (_row, _file, _line, InvoiceNo, Amount, DebitCreditIndicator) VALUES "
             "(1, 0, 1, 'F1', 100, 'C'), (2, 0, 2, 'F2', 30, 'D'), (3, 0, 3, NULL, 10, NULL)");
        // A VAT block finds its line through _ptable and _parent together: parent 1 is F1 among
        // the sales and P1 of S1 among the purchases. The first two rows differ only in _row,
        // which makes them a repeat. For the purchases, 9.5 on the debit line less 1.9 on the
        // credit line gives 7.60.
        exec("INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxType, TaxCode, TaxAmount) VALUES "
             "(1, 0, 1, 1, 'sales_invoices', '300', '310309', 19), (2, 0, 1, 1, 'sales_invoices', '300', '310309', 19),"
             "(3, 0, 2, 2, 'sales_invoices', '300', '310309', 5.70), (4, 0, 3, 3, 'sales_invoices', '300', '310309', 1),"
             "(5, 0, 4, 1, 'purchase_invoices', '300', '301101', 9.5), (6, 0, 5, 2, 'purchase_invoices', '300', "
             "'301101', 1.9)");
        // Received: S1/P1 debit 50, S2/P1 (same number, another supplier) credit 10, a line without supplier.
        exec("INSERT INTO purchase_invoices (_row, _file, _line, SupplierID, InvoiceNo, Amount, DebitCreditIndicator) "
             "VALUES (1, 0, 4, 'S1', 'P1', 50, 'D'), (2, 0, 5, 'S2', 'P1', 10, 'C'), (3, 0, 6, NULL, 'P2', 5, 'D')");
        // Receivables are debit less credit balances: 200 - 20 = 180.
        exec("INSERT INTO customers (_row, _file, _line, CustomerID, ClosingDebitBalance, ClosingCreditBalance) VALUES "
             "(1, 0, 7, 'C1', 200, NULL), (2, 0, 8, 'C2', NULL, 20)");
        // Payables run the other way, credit less debit: 80 - 5 = 75.
        exec("INSERT INTO suppliers (_row, _file, _line, SupplierID, ClosingDebitBalance, ClosingCreditBalance) VALUES "
             "(1, 0, 9, 'S1', 5, 80)");
        // Receipts on 4111 are credit less debit, 70 - 5 = 65. Payments on 401 and 4041 are debit
        // less credit, 40 - 4 = 36. The 999 on 5121 belongs to neither sum and would stand out if
        // the account filter were too wide.
        exec("INSERT INTO payments (_row, _file, _line, PaymentRefNo, AccountID, DebitCreditIndicator, Amount) VALUES "
             "(1, 0, 10, 'P1', '4111', 'C', 70), (2, 0, 11, 'P2', '4111', 'D', 5), (3, 0, 12, 'P3', '401', 'D', 40), "
             "(4, 0, 13, 'P4', '4041', 'C', 4), (5, 0, 14, 'P5', '5121', 'D', 999)");
        // Revenue is 100.10 - 0.05 = 100.05 and expenses are 60.03 - 0.01 = 60.02, so the result
        // is 40.03. Both classes have an entry on their less usual side to prove that it is
        // subtracted.
        exec("INSERT INTO gl_entries (_row, _file, _line, TransactionID, AccountID, DebitAmount, CreditAmount) VALUES "
             "(1, 0, 15, 'T1', '707', NULL, 100.10), (2, 0, 16, 'T1', '709', 0.05, NULL), "
             "(3, 0, 17, 'T2', '607', 60.03, NULL), (4, 0, 18, 'T2', '6588', NULL, 0.01)");
    }
};

// Checks the rows that the block holds even without assets or stock. Comparing whole Values, not
// their text, covers the kinds too: sums must be decimals and the invoice counts integers.
TEST_F(Reconciliation, FixedRowsWithTheirSignsAndKinds) {
    const A::Block b = A::reconciliation(*p_);
    EXPECT_EQ(b.title, "Totaluri pentru reconcilierea cu balanța de verificare");
    EXPECT_EQ(b.note, "Sumele se compară cu balanța de verificare a lunii.");
    EXPECT_FALSE(b.total_row);
    EXPECT_THAT(b.df.columns, ElementsAre("Indicator", "Valoare", "Cum se calculează"));
    ASSERT_EQ(b.df.size(), 13u);  // no assets, no stock
    const auto v = by_label(b.df);
    // Credit less debit, where a line without an indicator counts as debit: 100 - 30 - 10 = 60.
    EXPECT_EQ(v.at("Total facturi emise (bază)"), money("60.00"));
    EXPECT_EQ(v.at("TVA facturi emise"), money("14.30"));  // 19 - 5.70 + 1
    // Purchases take the opposite sign, debit less credit: 50 - 10 + 5 = 45. The line without a
    // supplier still counts in the base.
    EXPECT_EQ(v.at("Total facturi primite (bază)"), money("45.00"));
    EXPECT_EQ(v.at("TVA facturi primite"), money("7.60"));
    // F1 and F2 are counted; the third line has no invoice number and adds to the base only.
    EXPECT_EQ(v.at("Număr facturi emise"), whole(2));
    EXPECT_EQ(v.at("Număr facturi primite"), whole(2));
    EXPECT_EQ(v.at("Clienți de încasat (sold final)"), money("180.00"));
    EXPECT_EQ(v.at("Furnizori de plată (sold final)"), money("75.00"));
    EXPECT_EQ(v.at("Încasări de la clienți (411)"), money("65.00"));
    EXPECT_EQ(v.at("Plăți către furnizori (401, 404)"), money("36.00"));
    EXPECT_EQ(v.at("Venituri în perioadă (clasa 7)"), money("100.05"));
    EXPECT_EQ(v.at("Cheltuieli în perioadă (clasa 6)"), money("60.02"));
    EXPECT_EQ(v.at("Rezultat în perioadă (venituri − cheltuieli)"), money("40.03"));
    // Rows 0 and 12 are the first and the last of the fixed rows, so these two checks also hold
    // the ends of the block in place.
    EXPECT_EQ(b.df.rows[0][2].to_string(), "SalesInvoices: Amount pe linii, credit − debit (stornările scad)");
    EXPECT_EQ(b.df.rows[12][2].to_string(), "Fără închiderea conturilor 121");
}

TEST_F(Reconciliation, AssetsAndStockRows) {
    // Two valuations share a type and one has none, so two groups are expected. The negative
    // depreciation is there to show that its sign is dropped for each row: 10.5 + 4.5 = 15.00,
    // whereas a plain sum would give -6.
    exec("INSERT INTO asset_valuations (_row, _file, _line, _parent, _ptable, AssetValuationType, BookValueEnd, "
         "DepreciationForPeriod) VALUES (1, 0, 1, 1, 'assets', 'CONTABIL', 1000, -10.5), "
         "(2, 0, 2, 2, 'assets', NULL, 300, 3), (3, 0, 3, 3, 'assets', 'CONTABIL', 500, 4.5)");
    // The stock row has no closing value. It must still bring the stock line into the block, with
    // 0.00.
    exec("INSERT INTO physical_stock (_row, _file, _line, ProductCode) VALUES (1, 0, 1, 'P')");
    const A::Block b = A::reconciliation(*p_);
    // The 13 fixed rows, two rows for each of the two valuation groups, and one for the stock: 13
    // + 4 + 1 = 18.
    ASSERT_EQ(b.df.size(), 18u);
    // The group without a type comes first and its labels carry no suffix; the typed group follows
    // with its type in parentheses.
    EXPECT_EQ(cells(b.df).at(13), (std::vector<std::string>{"Valoarea netă a activelor", "300.00",
                                                            "Assets – Valuations: BookValueEnd"}));
    EXPECT_EQ(cells(b.df).at(14), (std::vector<std::string>{"Amortizarea perioadei", "3.00",
                                                            "Assets – Valuations: DepreciationForPeriod"}));
    EXPECT_EQ(cells(b.df).at(15)[0], "Valoarea netă a activelor (CONTABIL)");
    EXPECT_EQ(b.df.rows[15][1], money("1500.00"));
    EXPECT_EQ(b.df.rows[16][1], money("15.00"));
    EXPECT_EQ(cells(b.df).at(17), (std::vector<std::string>{"Valoarea finală a stocurilor", "0.00",
                                                            "PhysicalStock: ClosingStockValue"}));
}

// ---------------------------------------------------------------- ledger summaries

TEST_F(Reconciliation, PayrollObligations) {
    // Sub-accounts must be gathered under their parent by prefix: 4441 goes to 444, 43151 to 4315
    // (250 + 0.5 = 250.50) and 4360 to 436. Nothing is booked on 4316, whose row must still appear
    // with zeros.
    exec("INSERT INTO gl_entries (_row, _file, _line, AccountID, DebitAmount, CreditAmount) VALUES "
         "(10, 0, 1, '444', NULL, 1000), (11, 0, 2, '4441', 200, NULL), (12, 0, 3, '4315', NULL, 250), "
         "(13, 0, 4, '43151', NULL, 0.5), (14, 0, 5, '4360', 12, 30)");
    const A::Block b = A::d112(*p_);
    EXPECT_EQ(b.title, "Sumar pentru reconcilierea cu declarația 112");
    EXPECT_THAT(b.df.columns, ElementsAre("Obligația", "Rulaj creditor (datorat)", "Rulaj debitor (plătit)"));
    EXPECT_EQ(cells(b.df), (std::vector<std::vector<std::string>>{
                               {"Impozit pe salarii (rulaj creditor 444)", "1000.00", "200.00"},
                               {"CAS (rulaj creditor 4315)", "250.50", "0.00"},
                               {"CASS (rulaj creditor 4316)", "0.00", "0.00"},
                               {"CAM (rulaj creditor 436)", "30.00", "12.00"}}));
}

TEST_F(Reconciliation, SectionsDeclaredAgainstComputed) {
    // The ledger section is declared by two files, whose figures are added up. MovementOfGoods is
    // declared as well but gets no row in this block, and Payments is declared with nulls to tell
    // "not declared" from zero.
    exec("INSERT INTO section_totals (_row, _file, _line, Section, NumberOfEntries, TotalDebit, TotalCredit) VALUES "
         "(1, 0, 1, 'GeneralLedgerEntries', 2, 60.08, 100.11), (2, 1, 1, 'GeneralLedgerEntries', 0, 0, 0),"
         "(3, 0, 2, 'SalesInvoices', 2, 30.50, 100), (4, 0, 3, 'MovementOfGoods', 5, 1, 1),"
         "(5, 0, 4, 'Payments', NULL, NULL, NULL)");
    // With neither purchase lines nor a declared total, received invoices must have no row at all.
    exec("DELETE FROM purchase_invoices");
    const A::Block b = A::sections(*p_);
    EXPECT_THAT(b.df.columns, ElementsAre("Secțiunea", "Nr. declarat", "Nr. calculat", "Debit declarat",
                                          "Debit calculat", "Credit declarat", "Credit calculat", "Diferență"));
    // The ledger count of 2 is its transactions T1 and T2, not its four entries. The issued
    // invoices differ by 0.50 because 30.50 is declared and only F2's 30 is found; the line
    // without number or indicator stays out here, though the reconciliation base counts it as
    // debit. Payments sum to 5 + 40 + 999 = 1044 debit and 70 + 4 = 74 credit, and with nothing
    // declared the difference is 0.00.
    EXPECT_EQ(cells(b.df), (std::vector<std::vector<std::string>>{
                               {"Registru jurnal", "2", "2", "60.08", "60.08", "100.11", "100.11", "0.00"},
                               {"Facturi emise", "2", "2", "30.50", "30.00", "100.00", "100.00", "0.50"},
                               {"Plăți și încasări", "NULL", "5", "NULL", "1044.00", "NULL", "74.00", "0.00"}}));
    // cells() hides the kind, so it is checked here: amounts are decimals and counts are integers.
    EXPECT_EQ(b.df.rows[0][3].type(), ValueType::Decimal);
    EXPECT_EQ(b.df.rows[0][1].type(), ValueType::Int);
}

TEST_F(Reconciliation, ClassesWithTheirTotal) {
    // X1 shows that the class is the first character of the account, whatever it is. The entry
    // without an account belongs to no class.
    exec("INSERT INTO gl_entries (_row, _file, _line, AccountID, DebitAmount, CreditAmount) VALUES "
         "(10, 0, 1, 'X1', 1, NULL), (11, 0, 2, NULL, 5, NULL)");
    const A::Block b = A::classes(*p_);
    EXPECT_TRUE(b.total_row);
    EXPECT_EQ(b.note, "Debitul total trebuie să fie egal cu creditul total (ANAF I.16).");
    // The 5 without an account is missing from the total too: 60.03 + 0.05 + 1.00 = 61.08. The
    // last column is debit less credit, hence 61.08 - 100.11 = -39.03.
    EXPECT_EQ(cells(b.df), (std::vector<std::vector<std::string>>{{"Clasa 6", "60.03", "0.01", "60.02"},
                                                                  {"Clasa 7", "0.05", "100.10", "-100.05"},
                                                                  {"Clasa X", "1.00", "0.00", "1.00"},
                                                                  {"TOTAL", "61.08", "100.11", "-39.03"}}));
    // An empty ledger must give neither class rows nor a TOTAL, and the total_row flag has to drop
    // with it.
    exec("DELETE FROM gl_entries");
    const A::Block empty = A::classes(*p_);
    EXPECT_FALSE(empty.total_row);
    EXPECT_TRUE(empty.df.rows.empty());
}

TEST_F(Reconciliation, VatPerTaxCode) {
    // Two ledger entries to hang VAT blocks on: one on 4111 and one on 4427, whose own block must
    // not be counted.
    exec("INSERT INTO gl_entries (_row, _file, _line, AccountID, DebitAmount) VALUES (20, 0, 1, '4111', 119), "
         "(21, 0, 2, '4427', 19)");
    // Rows 10 and 11 are the same block twice on entry 20 and count as one 19. Row 12 sits on the
    // 4427 entry and adds nothing, so code 310309 shows 19.00 and not 38.00. Row 13 uses a code
    // that the nomenclature does not describe.
    exec("INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxType, TaxCode, TaxAmount) VALUES "
         "(10, 0, 1, 20, 'gl_entries', '300', '310309', 19), (11, 0, 1, 20, 'gl_entries', '300', '310309', 19), "
         "(12, 0, 2, 21, 'gl_entries', '300', '310309', 19), (13, 0, 2, 20, 'gl_entries', '300', '999999', 2)");
    const A::Block b = A::tax_codes(*p_);
    EXPECT_THAT(b.df.columns, ElementsAre("Cod taxă", "Descriere", "TVA în registrul jurnal", "TVA în facturi primite",
                                          "TVA în facturi emise", "Diferență"));
    ASSERT_EQ(b.df.size(), 3u);
    const auto rows = cells(b.df);
    EXPECT_EQ(rows[0][0], "301101");
    EXPECT_NE(rows[0][1], "NULL");  // described by the nomenclature
    // The comparison starts at the third column because the description comes from the
    // nomenclature and is checked above only for being present. The difference is ledger less
    // purchases less sales: 0 - 7.60 - 0 = -7.60.
    EXPECT_EQ((std::vector<std::string>(rows[0].begin() + 2, rows[0].end())),
              (std::vector<std::string>{"0.00", "7.60", "0.00", "-7.60"}));
    // Same formula with the ledger filled in: 19.00 - 0.00 - 14.30 = 4.70.
    EXPECT_EQ((std::vector<std::string>(rows[1].begin() + 2, rows[1].end())),
              (std::vector<std::string>{"19.00", "0.00", "14.30", "4.70"}));
    EXPECT_EQ(rows[2][0], "999999");
    EXPECT_EQ(rows[2][1], "NULL");  // unknown to the nomenclature: empty description
    EXPECT_EQ(rows[2][2], "2.00");
}

// ---------------------------------------------------------------- D300 blocks and the list

TEST_F(Reconciliation, FifteenBlocksInOrder) {
    exec("DELETE FROM tax_info WHERE _row = 2");  // no repeated block left
    const auto list = A::blocks(*p_);
    std::vector<std::string> titles;
    std::vector<int> levels;
    for (const auto& b : list) {
        titles.push_back(b.title);
        levels.push_back(b.level);
        // Only the block by account classes may end in a total row; ClassesWithTheirTotal checks
        // that one.
        if (b.title != "Registrul jurnal pe clase de conturi") {
            EXPECT_FALSE(b.total_row) << b.title;
        }
    }
    // The order matters beyond the sheet's look: the checks below, and those in the test on shared
    // de-duplication, pick blocks by their position in this list.
    EXPECT_THAT(titles,
                ElementsAre("Identificare", "Totaluri pentru reconcilierea cu balanța de verificare",
                            "Sumar pentru reconcilierea cu declarația 112", "Rulaje debit / credit pe secțiuni",
                            "Registrul jurnal pe clase de conturi",
                            "TVA pe coduri de taxă: registrul jurnal, facturi primite, facturi emise",
                            "Simulare D300 — pe baza mapării ANAF", "Totaluri — maparea ANAF",
                            "Simulare D300 — pe conturi (calcul Velmora)", "Conturile de TVA",
                            "Rândurile D300 pe coduri de taxă și conturi",
                            "Registrul jurnal comparat cu facturile (aceeași mapare ANAF)",
                            "Simulare D300 — doar din facturi (maparea SAF-T Quendra)", "Totaluri — doar din facturi",
                            "Coduri de taxă din facturi care nu intră în maparea SAF-T Quendra"));
    EXPECT_THAT(levels, ElementsAre(1, 1, 1, 1, 1, 1, 1, 2, 1, 2, 2, 1, 1, 2, 2));
    // The mapping note ends its sentence when no block repeats on a line.
    EXPECT_TRUE(list[6].note.ends_with("și la TVA deductibilă.")) << list[6].note;
    EXPECT_TRUE(list[8].note.starts_with("Rulajele conturilor de TVA, fără nota de regularizare lunară"));
    EXPECT_TRUE(list[11].note.starts_with("Unde jurnalul și facturile nu dau aceleași sume pe un rând D300"));
    EXPECT_TRUE(list[12].note.ends_with("Rândurile 20–23 folosesc aceleași coduri ca rândurile 5–8."));
    // Positions 7 and 13 are the two short totals blocks, one for each mapping; both must have the
    // same three-row shape.
    for (int i : {7, 13}) {
        EXPECT_THAT(list[i].df.columns, ElementsAre("Indicator", "Valoare"));
        ASSERT_EQ(list[i].df.size(), 3u);
        EXPECT_EQ(list[i].df.rows[2][0].to_string(), "TVA de plată (+) / de recuperat (−)");
        EXPECT_EQ(list[i].df.rows[0][1].type(), ValueType::Decimal);
    }
    // A second call computes the same sheet.
    const auto again = A::blocks(*p_);
    ASSERT_EQ(again.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The identification block is left out of this comparison; tests of its own pin its
        // content.
        if (i == 0) continue;
        EXPECT_EQ(again[i].df.columns, list[i].df.columns) << list[i].title;
        EXPECT_EQ(cells(again[i].df), cells(list[i].df)) << list[i].title;
    }
}

TEST_F(Reconciliation, RepeatedBlocksCountedInTheMappingNote) {
    exec("INSERT INTO gl_entries (_row, _file, _line, AccountID, DebitAmount) VALUES (20, 0, 1, '4111', 119)");
    exec("INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxType, TaxCode, TaxAmount) VALUES "
         "(10, 0, 1, 20, 'gl_entries', '300', '310309', 19), (11, 0, 1, 20, 'gl_entries', '300', '310309', 19)");
    const auto d300 = A::d300_blocks(*p_);
    // These nine are the sheet's blocks from position 6 on, so d300[0] is the block with the
    // mapping note.
    ASSERT_EQ(d300.size(), 9u);
    // one repeat among the ledger's blocks, one among the issued invoices'
    EXPECT_TRUE(d300[0].note.ends_with(
        "și la TVA deductibilă. 2 blocuri de TVA identice, repetate pe aceeași linie, au fost numărate o singură "
        "dată (testul VMR-V.01)."))
        << d300[0].note;
}

// Passing in one shared UniqueTax must not change any figure compared with letting each operation
// make its own. The sheet is then compared with the same operations called one at a time.
TEST_F(Reconciliation, SharedDeDuplicationGivesTheSameSheet) {
    namespace D = velmora_saft::fiscal::d300;
    // T5 is a dated sale with its customer and revenue sides, and T6 an undated entry on 4427, so
    // the comparison covers entries with and without a date.
    exec("INSERT INTO gl_entries (_row, _file, _line, TransactionID, AccountID, DebitAmount, CreditAmount, "
         "TransactionDate) VALUES (20, 0, 1, 'T5', '4111', 119, NULL, DATE '2025-03-01'), "
         "(21, 0, 2, 'T5', '707', NULL, 100, DATE '2025-03-01'), (22, 0, 3, 'T6', '4427', 19, NULL, NULL)");
    exec("INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxType, TaxCode, TaxAmount) VALUES "
         "(10, 0, 1, 21, 'gl_entries', '300', '310309', 19), (11, 0, 1, 21, 'gl_entries', '300', '310309', 19), "
         "(12, 0, 3, 22, 'gl_entries', '300', '310309', 19), (13, 0, 1, 20, 'gl_entries', '300', '301101', 2)");
    {
        // The inner scope ends this object's life before blocks() and the separate calls below
        // run, so they cannot lean on it.
        const D::UniqueTax tax(*p_);
        EXPECT_EQ(cells(A::reconciliation(*p_, tax).df), cells(A::reconciliation(*p_).df));
        EXPECT_EQ(cells(A::tax_codes(*p_, tax).df), cells(A::tax_codes(*p_).df));
    }
    // The sheet against the four operations run one by one, each on its own.
    const auto list = A::blocks(*p_);
    // Fatal, because positions up to 14 are indexed below.
    ASSERT_EQ(list.size(), 15u);
    EXPECT_EQ(cells(list[1].df), cells(A::reconciliation(*p_).df));
    EXPECT_EQ(cells(list[5].df), cells(A::tax_codes(*p_).df));
    const auto form = D::anaf_form(*p_);
    // Takes the form computed just above, so anaf_form has to run first.
    const auto accounts = D::by_accounts(*p_, &form);
    const auto comparison = D::compare(*p_);
    const auto invoices = D::invoice_form(*p_);
    // One repeat is F1's pair from the fixture, the other is rows 10 and 11 on ledger entry 21.
    EXPECT_EQ(form.duplicates, 2);
    EXPECT_NE(list[6].note.find(" 2 blocuri de TVA identice"), std::string::npos);
    // Pairs a position in the sheet with the frame it must equal. The pointers own nothing and
    // refer to the results above, which live until the end of the test. Positions 7 and 13, the
    // totals, have no entry here.
    const std::vector<std::pair<std::size_t, const Frame*>> same = {
        {6, &form.rows},      {8, &accounts.check},   {9, &accounts.accounts}, {10, &accounts.detail},
        {11, &comparison.rows}, {12, &invoices.rows}, {14, &invoices.unmapped}};
    for (const auto& [i, f] : same) {
        EXPECT_EQ(list[i].df.columns, f->columns) << list[i].title;
        EXPECT_EQ(cells(list[i].df), cells(*f)) << list[i].title;
    }
    // Without this, the comparison of the detail block could pass on two empty frames.
    EXPECT_FALSE(list[10].df.rows.empty());
    EXPECT_EQ(cells(list[7].df).at(0).at(1), "19.00");  // collected: the repeated block counted once
}

// ---------------------------------------------------------------- the example's sheet

// Sums taken from the XML of the example itself.
struct XmlTotals {
    // Plain doubles are enough because the sums are compared with a tolerance, not for equality.
    double gl_debit = 0, gl_credit = 0, revenue = 0, expenses = 0;
    double sales_base = 0, purchase_base = 0;
    // Keyed by the section's element name, such as "SalesInvoices".
    std::map<std::string, double> declared_debit, declared_credit;
};

// libxml2 keeps a namespace prefix apart from the name, so elements compare by local name whatever
// prefix the file uses. The view points into the document and must not outlive it.
std::string_view local(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

// Follows a path of child elements from n, taking the first match at each step. For
// "DebitAmount/Amount" the first round finds DebitAmount and leaves "Amount"; the second finds
// Amount and leaves an empty path, which ends the loop. A missing step makes cur null, which also
// ends it.
std::string kid_text(const xmlNode* n, std::string_view path) {
    const xmlNode* cur = n;
    while (cur && !path.empty()) {
        const auto slash = path.find('/');
        const auto step = path.substr(0, slash);
        const xmlNode* next = nullptr;
        // Stops at the first child with the right name. Only direct children are looked at, so an
        // element of the same name deeper down is not picked up.
        for (const xmlNode* c = cur->children; c && !next; c = c->next)
            if (c->type == XML_ELEMENT_NODE && local(c) == step) next = c;
        cur = next;
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return saft_test::xlsx::content(cur);
}

// Accepts a comma as the decimal sign, so "12,50" reads as 12.5, and takes empty text as zero.
// Digits must not be grouped, and text that is no number makes std::stod throw.
double amount(const std::string& s) {
    std::string t = s;
    for (char& c : t)
        if (c == ',') c = '.';
    return t.empty() ? 0.0 : std::stod(t);
}

// Visits the whole tree and adds to t, which the caller must start at zero. These sums use none of
// the program's own reading or SQL, and that independence is what gives the comparison its worth.
void walk(const xmlNode* n, XmlTotals& t) {
    for (const xmlNode* c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        const auto name = local(c);
        if (name == "TransactionLine") {
            const double d = amount(kid_text(c, "DebitAmount/Amount")), cr = amount(kid_text(c, "CreditAmount/Amount"));
            t.gl_debit += d;
            t.gl_credit += cr;
            const std::string acc = kid_text(c, "AccountID");
            // Revenue grows on the credit side and expenses on the debit side, the same signs as
            // the reconciliation rows for classes 7 and 6.
            if (acc.starts_with("7")) t.revenue += cr - d;
            if (acc.starts_with("6")) t.expenses += d - cr;
        } else if (name == "InvoiceLine") {
            const double a = amount(kid_text(c, "InvoiceLineAmount/Amount"));
            // Anything but "C", a missing indicator included, counts as debit.
            const bool credit = kid_text(c, "DebitCreditIndicator") == "C";
            // The line's parent is its invoice and the grandparent is the section, which decides
            // the sign: credit adds for sales and subtracts for purchases.
            if (local(c->parent->parent) == "SalesInvoices") t.sales_base += credit ? a : -a;
            else t.purchase_base += credit ? -a : a;
        } else if (name == "GeneralLedgerEntries" || name == "SalesInvoices" || name == "PurchaseInvoices" ||
                   name == "Payments") {
            // The declared totals are direct children of the section. They are assigned, not
            // added, so each section is expected once in the file.
            t.declared_debit[std::string(name)] = amount(kid_text(c, "TotalDebit"));
            t.declared_credit[std::string(name)] = amount(kid_text(c, "TotalCredit"));
        }
        // Matched elements are entered too: the sections hold the transaction and invoice lines
        // that the branches above count.
        walk(c, t);
    }
}

// Takes one file along two routes, a direct walk of its XML and the full way through project,
// analysis sheet and workbook, and expects the same totals.
TEST(AnalysisExample, SheetTotalsEqualTheFilesOwnSums) {
    const fs::path xml = fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml";
    XmlTotals t;
    {
        // XML_PARSE_NONET keeps the parser from fetching anything over the network.
        xmlDoc* doc = xmlReadFile(xml.c_str(), nullptr, XML_PARSE_NONET);
        ASSERT_NE(doc, nullptr);
        walk(xmlDocGetRootElement(doc), t);
        // The totals hold copies of the names and numbers, so the document can be released before
        // they are used.
        xmlFreeDoc(doc);
    }
    // Guards against an empty match, where the file's sums and the sheet's would agree at zero.
    ASSERT_GT(t.gl_debit, 0);
    ASSERT_GT(t.sales_base, 0);

    TempDir dir("analysis-example");
    velmora_saft::core::store::BuildOptions o;
    o.db_path = dir.path / "p.duckdb";
    auto p = velmora_saft::core::store::Project::build({xml}, o);
    X::TablesOptions to;
    // One small table is enough, since the analysis sheet is requested by its own flag.
    to.tables = std::vector<std::string>{"header"};
    to.analysis = true;
    X::export_tables(*p, dir.path / "a.xlsx", to);
    const saft_test::xlsx::Book book(dir.path / "a.xlsx");
    ASSERT_EQ(book.names().front(), "Analiză");
    const auto& s = book.sheet("Analiză");
    EXPECT_THAT(saft_test::xlsx::bad_numbers(book), ::testing::IsEmpty());

    // Row number (from 1) of the first cell in column A holding `label`, after row `after`.
    auto row_of = [&](const std::string& label, int after = 0) {
        // The search starts below `after` because a label can occur in more than one block;
        // passing a heading's row limits it to what follows. A missing label records a failure and
        // returns 0, which is no valid row, and the test goes on.
        for (int r = after + 1; r <= s.last_row(); ++r)
            if (s.text("A" + std::to_string(r)) == label) return r;
        ADD_FAILURE() << "no row " << label;
        return 0;
    };
    // std::stod throws on a cell without a number, so a missing figure ends the test instead of
    // passing as zero.
    auto number = [&](const std::string& cell) { return std::stod(s.text(cell)); };
    const int recon = row_of("Totaluri pentru reconcilierea cu balanța de verificare");
    // Half a cent of tolerance: it absorbs the rounding noise of summed doubles, while a
    // difference of one cent still fails.
    EXPECT_NEAR(number("B" + std::to_string(row_of("Total facturi emise (bază)", recon))), t.sales_base, 0.005);
    EXPECT_NEAR(number("B" + std::to_string(row_of("Total facturi primite (bază)", recon))), t.purchase_base, 0.005);
    EXPECT_NEAR(number("B" + std::to_string(row_of("Venituri în perioadă (clasa 7)", recon))), t.revenue, 0.005);
    EXPECT_NEAR(number("B" + std::to_string(row_of("Cheltuieli în perioadă (clasa 6)", recon))), t.expenses, 0.005);
    // The classes' total and the ledger's section row.
    const int classes = row_of("Registrul jurnal pe clase de conturi");
    const int total = row_of("TOTAL", classes);
    // Columns B and C of this block are debit and credit. The total leaves out entries without an
    // account, so equality with the XML also requires that the file has none with an amount.
    EXPECT_NEAR(number("B" + std::to_string(total)), t.gl_debit, 0.005);
    EXPECT_NEAR(number("C" + std::to_string(total)), t.gl_credit, 0.005);
    // The total row must also look like one: total_row has to reach the workbook as a fill colour.
    EXPECT_EQ(book.style_of(s, "B" + std::to_string(total)).fill, "FFDCE6F1");
    const int sections = row_of("Rulaje debit / credit pe secțiuni");
    const int gl = row_of("Registru jurnal", sections);
    // Columns follow the sections block: D and E are declared and computed debit, F and G declared
    // and computed credit.
    EXPECT_NEAR(number("D" + std::to_string(gl)), t.declared_debit.at("GeneralLedgerEntries"), 0.005);
    EXPECT_NEAR(number("E" + std::to_string(gl)), t.gl_debit, 0.005);
    EXPECT_NEAR(number("G" + std::to_string(gl)), t.gl_credit, 0.005);
    const int si = row_of("Facturi emise", sections);
    EXPECT_NEAR(number("F" + std::to_string(si)), t.declared_credit.at("SalesInvoices"), 0.005);
    // Every chapter of the list is on the sheet, in order.
    int last = 0;
    // Each search starts below the previous heading, so a heading out of order is not found;
    // row_of then returns 0 and the check against `last` fails as well.
    for (const char* title : {"Identificare", "Sumar pentru reconcilierea cu declarația 112",
                              "TVA pe coduri de taxă: registrul jurnal, facturi primite, facturi emise",
                              "Simulare D300 — pe baza mapării ANAF",
                              "Coduri de taxă din facturi care nu intră în maparea SAF-T Quendra"}) {
        const int r = row_of(title, last);
        EXPECT_GT(r, last) << title;
        last = r;
    }
}

}  // namespace
