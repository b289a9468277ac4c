// Every number a workbook writes reads back as the double nearest to its decimal value: a cell
// holding 998.0700000000001 for the file's 998.07 fails an exact comparison in the spreadsheet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <string>
#include <vector>

#include "d406_fixture.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/core/value.h"
#include "velmora_saft/exports/excel.h"
#include "velmora_saft/rules/engine.h"
#include "xlsx_reader.h"

namespace {

namespace fs = std::filesystem;
namespace X = velmora_saft::exports::excel;
namespace E = velmora_saft::rules::engine;
namespace num = velmora_saft::core::num;
using saft_test::TempDir;
using saft_test::xlsx::Book;
using saft_test::xlsx::Sheet;
using velmora_saft::core::Decimal;
using ::testing::IsEmpty;

// Amounts whose nearest double prints wrong at 16 digits, sums that drift as doubles, negatives
// and large values. Debit of line one, credit of line two; the invoice line and its VAT.
const std::vector<std::pair<std::string, std::string>> AMOUNTS{
    {"998.07", "8429.97"},  {"0.10", "0.20"},       {"-1234.56", "-0.01"},
    {"9876543210.99", "4.35"}, {"70368744177.66", "1.15"}, {"123456789012345.67", "0.07"},
};

double read(std::string_view s) {
    // from_chars ignores the locale, and the end pointer must reach the end of s, so "12abc"
    // counts as unreadable. Unreadable text gives -0.0, a value none of AMOUNTS holds.
    double d = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    return ec == std::errc() && p == s.data() + s.size() ? d : -0.0;
}

// The shortest text that reads back as the same double as v ("998.0700000000001" -> "998.07").
std::string shortest(std::string_view v) { return num::shortest(read(v)); }

// Adds one two-line transaction and one single-line invoice for each pair of AMOUNTS to the
// fixture's document. The spec asks for no transactions and no source documents, because both
// sections are written by hand below.
std::string declaration() {
    saft_test::D406Spec spec;
    spec.gl_transactions = 0;
    spec.source = false;
    std::string x = saft_test::d406_xml(spec);
    std::string gl = "<GeneralLedgerEntries><NumberOfEntries>" + std::to_string(AMOUNTS.size()) +
                     "</NumberOfEntries><TotalDebit>0</TotalDebit><TotalCredit>0</TotalCredit>"
                     "<Journal><JournalID>J1</JournalID><Description>Vânzări</Description><Type>VZ</Type>\n";
    std::string inv = "<SourceDocuments><SalesInvoices><NumberOfEntries>" + std::to_string(AMOUNTS.size()) +
                      "</NumberOfEntries><TotalDebit>0</TotalDebit><TotalCredit>0</TotalCredit>\n";
    for (std::size_t i = 0; i < AMOUNTS.size(); ++i) {
        // The first amount is the debit of line one and the invoice's line amount, tax base, net
        // and gross totals; the second is the credit of line two and the tax amount. The data
        // workbook test compares each column with one half of the pairs, so the split must stay
        // the same in both places.
        const auto& [a, b] = AMOUNTS[i];
        const std::string id = std::to_string(i + 1);
        gl += "<Transaction><TransactionID>T" + id + "</TransactionID><Period>1</Period><PeriodYear>2025</PeriodYear>"
              "<TransactionDate>2025-01-15</TransactionDate><Description>N" + id + "</Description>"
              "<TransactionLine><RecordID>1</RecordID><AccountID>4111</AccountID><Description>D</Description>"
              "<DebitAmount><Amount>" + a + "</Amount></DebitAmount></TransactionLine>\n"
              "<TransactionLine><RecordID>2</RecordID><AccountID>707</AccountID><Description>C</Description>"
              "<CreditAmount><Amount>" + b + "</Amount></CreditAmount></TransactionLine></Transaction>\n";
        inv += "<Invoice><InvoiceNo>F" + id + "</InvoiceNo><CustomerInfo><CustomerID>C1</CustomerID></CustomerInfo>"
               "<InvoiceDate>2025-01-15</InvoiceDate><InvoiceType>380</InvoiceType>"
               "<InvoiceLine><LineNumber>1</LineNumber><AccountID>707</AccountID><Quantity>1</Quantity>"
               "<InvoiceLineAmount><Amount>" + a + "</Amount></InvoiceLineAmount>"
               "<DebitCreditIndicator>C</DebitCreditIndicator>"
               "<TaxInformation><TaxType>300</TaxType><TaxCode>310309</TaxCode><TaxPercentage>19</TaxPercentage>"
               "<TaxBase>" + a + "</TaxBase><TaxAmount><Amount>" + b + "</Amount></TaxAmount></TaxInformation>"
               "</InvoiceLine><InvoiceDocumentTotals><NetTotal>" + a + "</NetTotal><GrossTotal>" + a +
               "</GrossTotal></InvoiceDocumentTotals></Invoice>\n";
    }
    gl += "</Journal></GeneralLedgerEntries>\n";
    inv += "</SalesInvoices></SourceDocuments>\n";
    // Both sections go in just before the root's closing tag. If the fixture stopped writing that
    // tag, rfind would give npos and insert would throw std::out_of_range.
    x.insert(x.rfind("</AuditFile>"), gl + inv);
    return x;
}

// The texts under the cell that reads `head`, top to bottom.
std::vector<std::string> column(const Sheet& s, const std::string& head) {
    // Searches row by row and takes the first cell whose text equals head, so a title or note with
    // the same text higher up would win. Gaps are tolerated in the first 16 columns; from there on
    // the first missing cell ends the row. last_row() counts from 1, which makes it the right
    // exclusive bound for rows counted from 0.
    for (int r = 0; r < s.last_row(); ++r)
        for (int c = 0; s.at(saft_test::xlsx::ref(r, c)) || c < 16; ++c) {
            if (s.text(saft_test::xlsx::ref(r, c)) != head) continue;
            std::vector<std::string> out;
            // A missing cell adds nothing, while a cell that is present but blank adds "". Callers
            // depend on the difference.
            for (int k = r + 1; k < s.last_row(); ++k)
                if (const auto* cell = s.at(saft_test::xlsx::ref(k, c))) out.push_back(cell->value);
            return out;
        }
    ADD_FAILURE() << s.name << ": no column " << head;
    return {};
}

// Number cells of every sheet not written as the shortest text of an amount of at most two
// decimals: "Sheet!B5=998.0700000000001". Every number of these workbooks is such an amount (or
// a count).
std::vector<std::string> inexact(const Book& book) {
    std::vector<std::string> bad;
    for (const auto& sh : book.sheets())
        for (const auto& [r, c] : sh.cells) {
            // A number cell has no t attribute; texts, booleans and errors carry one and are
            // passed over.
            if (!c.has_value || !c.type.empty()) continue;
            const auto point = c.value.find('.');
            // The tests catch different errors. "998.0700000000001" reads as the double of 998.07,
            // so it differs from its shortest text. A drifted sum such as "0.30000000000000004" is
            // already the shortest text of its own double, and only its 17 decimals give it away.
            if (c.value != shortest(c.value) || c.value.find_first_of("eE") != std::string::npos ||
                (point != std::string::npos && c.value.size() - point - 1 > 2))
                bad.push_back(sh.name + "!" + r + "=" + c.value);
        }
    return bad;
}

class WorkbookNumbers : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path xml = dir_.path / "d406.xml";
        saft_test::write_text(xml, declaration());
        velmora_saft::core::store::BuildOptions o;
        o.db_path = dir_.path / "p.duckdb";
        project_ = velmora_saft::core::store::Project::build({xml}, o);
    }
    // Declared before project_ and so destroyed after it: the project is released while the folder
    // object holding its database still exists.
    TempDir dir_{"workbook-numbers"};
    std::unique_ptr<velmora_saft::core::store::Project> project_;
};

TEST_F(WorkbookNumbers, DataWorkbookHoldsTheFilesAmounts) {
    const fs::path path = dir_.path / "date.xlsx";
    X::export_tables(*project_, path);
    const Book b(path);
    std::vector<std::string> debit, credit;
    for (const auto& [a, c] : AMOUNTS) {
        debit.push_back(num::shortest(read(a)));
        credit.push_back(num::shortest(read(c)));
    }
    const Sheet& gl = b.sheet("Registru jurnal");
    // Each transaction has a debit line and a credit line, so half the rows have no debit. The
    // lists match only if those rows have no cell at all in this column, and only if rows keep the
    // order of AMOUNTS.
    EXPECT_EQ(column(gl, "DebitAmount"), debit);
    EXPECT_EQ(column(gl, "CreditAmount"), credit);
    const Sheet& inv = b.sheet("Facturi emise");
    EXPECT_EQ(column(inv, "Amount"), debit);
    EXPECT_EQ(column(inv, "TaxBase"), debit);
    EXPECT_EQ(column(inv, "TaxAmount"), credit);
    EXPECT_EQ(column(inv, "NetTotal"), debit);
    // The analysis sheet's totals too.
    EXPECT_THAT(inexact(b), IsEmpty());
}

// A test's amount is the exact sum of its rows: as doubles 0.10 + 0.20 gives 0.30000000000000004.
TEST_F(WorkbookNumbers, ReportAndItsAnalysisHoldExactSums) {
    struct Case {
        std::string where;
        std::string sum;
    };
    // Sums are of absolute values. Below 1 lie 0.10, 0.20, -0.01 and 0.07, giving 0.38 where a
    // signed sum would give 0.36; the last case is 998.07 + 8429.97 + 1234.56 = 10662.60, whose
    // shortest text drops the zero.
    const std::vector<Case> cases{
        {"TRUE", ""},  // every line: the sum of every amount
        {"ABS(a) < 1", "0.38"},
        {"a IN (0.10, 0.20)", "0.3"},
        {"a IN (998.07, 8429.97, -1234.56)", "10662.6"},
    };
    // Adds whole hundredths and converts to a double once, at the end. The total is
    // 12353703431040280 hundredths, above 2^53, so adding in doubles could lose units. Units are
    // added without aligning scales, which requires two decimals in each entry of AMOUNTS.
    Decimal all{0, 2};
    for (const auto& [a, c] : AMOUNTS)
        for (const std::string* t : {&a, &c}) all.units += std::abs(static_cast<long long>(Decimal::parse(*t)->units));
    std::vector<E::Rule> rules;
    // A ledger line here has either a debit or a credit, so COALESCE picks the one present.
    // Results are later matched to cases by index, so rules must be pushed in the order of cases.
    for (std::size_t i = 0; i < cases.size(); ++i)
        rules.push_back(E::Rule{.id = "T-0" + std::to_string(i + 1), .title = "Sume",
                                .sql = "SELECT * FROM (SELECT 'gl_entries' AS _table, _row, _line, "
                                       "COALESCE(DebitAmount, CreditAmount) AS a FROM gl_entries) WHERE " +
                                       cases[i].where,
                                .explanation = "E.", .amount_col = "a"});
    const auto results = E::run_rules(*project_, rules);
    ASSERT_EQ(results.size(), cases.size());
    std::vector<std::string> sums, expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(results[i].amount.has_value()) << cases[i].where;
        sums.push_back(num::shortest(*results[i].amount));
        expected.push_back(cases[i].sum.empty() ? num::shortest(all.to_double()) : cases[i].sum);
    }
    EXPECT_EQ(sums, expected);

    const fs::path path = dir_.path / "raport.xlsx";
    X::ReportOptions o;
    o.d300 = true;
    X::export_report(*project_, results, path, o);
    const Book b(path);
    std::vector<std::string> shown = column(b.sheet("Sumar"), "Valoare afectată");
    // Blank cells under the heading come back as "" and are dropped. The remaining amounts are
    // compared without regard to order, but each must appear as often as expected.
    std::erase(shown, "");
    EXPECT_THAT(shown, ::testing::UnorderedElementsAreArray(expected));
    EXPECT_THAT(inexact(b), IsEmpty());
}

}  // namespace
