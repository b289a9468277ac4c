// Locating findings in table rows: targets of chains, columns of relative paths, row numbers, the
// streaming pass (checked against the reader's own rows on every unit shape) and row ids.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "d406_fixture.h"
#include "duk_kit.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/rules/xmlcheck.h"

namespace fs = std::filesystem;
namespace xc = velmora_saft::rules::xmlcheck;
namespace store = velmora_saft::core::store;
namespace S = velmora_saft::core::schema;
using saft_test::fresh_dir;
using saft_test::ScopedEnv;
using saft_test::write_text;
using xc::Chain;
using xc::Mode;
using xc::Spot;
using xc::Target;

namespace {

std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// "A[1]/B[2]" as a chain.
Chain ch(std::string_view text) {
    // Empty text skips the loop and gives the empty chain, which stands for the root element:
    // steps start below it. A trailing slash adds no empty step, because the text left after it is
    // empty and ends the loop.
    Chain c;
    while (!text.empty()) {
        const auto slash = text.find('/');
        const std::string_view step = text.substr(0, slash);
        const auto br = step.find('[');
        // Without a bracket substr(0, npos) takes the whole step and the index is 1. With one,
        // stoll reads the digits and stops at the closing bracket: "Journal[2]" leaves "2]" and
        // gives {Journal, 2}.
        c.push_back({std::string(step.substr(0, br)),
                     br == std::string_view::npos ? 1 : std::stoll(std::string(step.substr(br + 1)))});
        // The last step has no slash; going on would remove npos + 1 = 0 characters and read the
        // same step for ever.
        if (slash == std::string_view::npos) break;
        text.remove_prefix(slash + 1);
    }
    return c;
}

// Every element of a file with its chain, in document order.
std::vector<std::pair<Chain, int>> all_elements(const fs::path& file) {
    // The list comes from libxml2's tree and not from the streaming pass under test, so the two
    // can be compared. A file that doesn't parse gives an empty list.
    std::vector<std::pair<Chain, int>> out;
    xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
    if (!doc) return out;
    struct Walk {
        std::vector<std::pair<Chain, int>>& out;
        void operator()(xmlNodePtr el, const Chain& chain) {
            out.emplace_back(chain, el->line);
            // The counts belong to this call, so indexes start again under each parent and run per
            // name: TaxType, TaxCodeDetails, TaxCodeDetails become TaxType[1], TaxCodeDetails[1]
            // and TaxCodeDetails[2].
            std::map<std::string, std::int64_t> seen;
            for (xmlNodePtr c = el->children; c; c = c->next) {
                if (c->type != XML_ELEMENT_NODE) continue;
                const std::string name = reinterpret_cast<const char*>(c->name);
                Chain sub = chain;
                sub.push_back({name, ++seen[name]});
                (*this)(c, sub);
            }
        }
    };
    // The root gets the empty chain, and an element is added before its children. The row test
    // below leans on that order when a line's entry replaces its document's.
    Walk{out}(xmlDocGetRootElement(doc), {});
    // Names were copied into std::string and line numbers into int, so nothing in the result
    // points into the freed tree.
    xmlFreeDoc(doc);
    return out;
}

// Documents of every shape the reader knows, one element per line.
constexpr std::string_view SHAPES = R"(<?xml version="1.0" encoding="UTF-8"?>
<AuditFile xmlns="mfp:anaf:dgti:d406:declaratie:v1">
<Header>
<Company>
<RegistrationNumber>1</RegistrationNumber>
<BankAccount>
<IBANNumber>RO1</IBANNumber>
</BankAccount>
<Address>
<BankAccount>
<IBANNumber>not a row</IBANNumber>
</BankAccount>
</Address>
<BankAccount>
<IBANNumber>RO2</IBANNumber>
</BankAccount>
</Company>
<SelectionCriteria>
<SelectionStartDate>2024-03-01</SelectionStartDate>
<SelectionEndDate>2024-03-31</SelectionEndDate>
</SelectionCriteria>
</Header>
<MasterFiles>
<TaxTable>
<TaxTableEntry>
<TaxType>300</TaxType>
<TaxCodeDetails>
<TaxCode>A</TaxCode>
</TaxCodeDetails>
<TaxCodeDetails>
<TaxCode>B</TaxCode>
</TaxCodeDetails>
</TaxTableEntry>
<TaxTableEntry>
<TaxType>301</TaxType>
</TaxTableEntry>
</TaxTable>
<Assets>
<Asset>
<AssetID>M1</AssetID>
<Valuations>
<Valuation>
<AssetValuationType>C</AssetValuationType>
</Valuation>
<Valuation>
<AssetValuationType>F</AssetValuationType>
</Valuation>
</Valuations>
</Asset>
</Assets>
</MasterFiles>
<GeneralLedgerEntries>
<Journal>
<JournalID>J1</JournalID>
<Transaction>
<TransactionID>T1</TransactionID>
<TransactionLine>
<RecordID>1</RecordID>
<Analysis>
<AnalysisID>X</AnalysisID>
</Analysis>
<TaxInformation>
<TaxCode>A</TaxCode>
</TaxInformation>
<TaxInformation>
<TaxCode>B</TaxCode>
</TaxInformation>
</TransactionLine>
<TransactionLine>
<RecordID>2</RecordID>
<Extra>
<TaxInformation>
<TaxCode>not a row</TaxCode>
</TaxInformation>
</Extra>
</TransactionLine>
</Transaction>
<Transaction>
<TransactionID>T2</TransactionID>
</Transaction>
</Journal>
<Journal>
<JournalID>J2</JournalID>
<Transaction>
<TransactionID>T3</TransactionID>
<TransactionLine>
<RecordID>1</RecordID>
</TransactionLine>
</Transaction>
</Journal>
</GeneralLedgerEntries>
<SourceDocuments>
<SalesInvoices>
<Invoice>
<InvoiceNo>F1</InvoiceNo>
<InvoiceLine>
<Quantity>1</Quantity>
<TaxInformation>
<TaxAmount>
<Amount>19</Amount>
</TaxAmount>
</TaxInformation>
</InvoiceLine>
<InvoiceLine>
<Quantity>2</Quantity>
</InvoiceLine>
<InvoiceDocumentTotals>
<GrossTotal>1</GrossTotal>
</InvoiceDocumentTotals>
</Invoice>
<Invoice>
<InvoiceNo>F2</InvoiceNo>
<InvoiceDocumentTotals>
<GrossTotal>2</GrossTotal>
</InvoiceDocumentTotals>
</Invoice>
</SalesInvoices>
<MovementOfGoods>
<StockMovement>
<MovementReference>S1</MovementReference>
<StockMovementLine>
<LineNumber>1</LineNumber>
<Analysis>
<AnalysisID>not a row</AnalysisID>
</Analysis>
<TaxInformation>
<TaxCode>C</TaxCode>
</TaxInformation>
</StockMovementLine>
</StockMovement>
</MovementOfGoods>
<AssetTransactions>
<AssetTransaction>
<AssetID>M1</AssetID>
<AssetTransactionValuations>
<AssetTransactionValuation>
<AssetValuationType>C</AssetValuationType>
</AssetTransactionValuation>
<AssetTransactionValuation>
<AssetValuationType>F</AssetValuationType>
</AssetTransactionValuation>
</AssetTransactionValuations>
</AssetTransaction>
</AssetTransactions>
</SourceDocuments>
</AuditFile>
)";

class LocateTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_dir("locate-" + test_name());
        home_ = std::make_unique<ScopedEnv>("VELMORA_SAFT_HOME", (dir_ / "data").string());
    }
    void TearDown() override {
        home_.reset();
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::unique_ptr<ScopedEnv> home_;
};

}  // namespace

// ---- targets, columns, row numbers ----

TEST(LocateTarget, TableModeAndRelativePath) {
    // The expected Target holds the table, the direction in which a row is sought when none is
    // open, and the path from the row's element to the chain's element.
    struct Case {
        const char* chain;
        Target expected;
    };
    // Fwd is for elements that come before their rows, Back for those inside or after them:
    // TransactionDate precedes the lines and looks ahead, while GrossTotal follows them. A ".."
    // climbs one level from the row's element: AssetID needs two, since the row is
    // AssetTransactionValuation inside AssetTransactionValuations. JournalID, NumberOfEntries and
    // the root belong to no table.
    const Case cases[] = {
        {"GeneralLedgerEntries/Journal[2]/Transaction[15]/TransactionLine/DebitAmount/Amount",
         {"gl_entries", Mode::Back, "DebitAmount/Amount"}},
        {"GeneralLedgerEntries/Journal[2]/Transaction[15]/TransactionDate", {"gl_entries", Mode::Fwd, "../TransactionDate"}},
        {"GeneralLedgerEntries/Journal[2]/Transaction[15]", {"gl_entries", Mode::Fwd, "../"}},
        {"SourceDocuments/SalesInvoices/Invoice[7]/InvoiceDocumentTotals/GrossTotal",
         {"sales_invoices", Mode::Back, "../InvoiceDocumentTotals/GrossTotal"}},
        {"SourceDocuments/SalesInvoices/Invoice[7]/InvoiceLine[2]/TaxInformation/TaxAmount/Amount",
         {"tax_info", Mode::Back, "TaxAmount/Amount"}},
        {"SourceDocuments/PurchaseInvoices/Invoice/InvoiceLine/Analysis/AnalysisID", {"analysis", Mode::Back, "AnalysisID"}},
        {"SourceDocuments/AssetTransactions/AssetTransaction[4]/AssetID", {"asset_transactions", Mode::Fwd, "../../AssetID"}},
        {"SourceDocuments/AssetTransactions/AssetTransaction/AssetTransactionValuations/AssetTransactionValuation/AssetValuationType",
         {"asset_transactions", Mode::Back, "AssetValuationType"}},
        {"MasterFiles/TaxTable/TaxTableEntry[3]/TaxType", {"tax_table", Mode::Fwd, "../TaxType"}},
        {"MasterFiles/Assets/Asset/Valuations/Valuation[2]/AssetValuationType",
         {"asset_valuations", Mode::Back, "AssetValuationType"}},
        {"Header/Company/BankAccount[2]/IBANNumber", {"header_bank", Mode::Back, "IBANNumber"}},
        {"Header/Company/RegistrationNumber", {"header", Mode::Back, "Company/RegistrationNumber"}},
        {"Header", {"header", Mode::Back, ""}},
        {"GeneralLedgerEntries/Journal/JournalID", {std::nullopt, Mode::Back, ""}},
        {"GeneralLedgerEntries/NumberOfEntries", {std::nullopt, Mode::Back, ""}},
        {"", {std::nullopt, Mode::Back, ""}},
        // Stock movement lines have no Analysis rows: the element belongs to the line's row.
        {"SourceDocuments/MovementOfGoods/StockMovement/StockMovementLine/Analysis/AnalysisID",
         {"stock_movements", Mode::Back, "Analysis/AnalysisID"}},
        {"SourceDocuments/MovementOfGoods/StockMovement/StockMovementLine/TaxInformation/TaxCode",
         {"tax_info", Mode::Back, "TaxCode"}},
    };
    for (const auto& c : cases) EXPECT_EQ(xc::_target(ch(c.chain)), c.expected) << c.chain;
}

TEST(LocateColumn, ExactThenSameEnds) {
    struct Case {
        const char* table;
        const char* rel;
        std::optional<std::string> expected;
    };
    // The column isn't just the last step: DebitAmount/Amount gives DebitAmount. GrossTotal is
    // found with one ".." or two, so an extra level doesn't lose it. A path that stops at the row
    // or its parent, and an unknown table, give nullopt rather than an error.
    const Case cases[] = {
        {"gl_entries", "DebitAmount/Amount", "DebitAmount"},
        {"gl_entries", "../TransactionDate", "TransactionDate"},
        {"sales_invoices", "../InvoiceDocumentTotals/GrossTotal", "GrossTotal"},
        {"sales_invoices", "../../InvoiceDocumentTotals/GrossTotal", "GrossTotal"},
        {"header", "Company/ContactPerson/FirstName", "FirstName"},
        {"header", "Company/RegistrationNumber", "RegistrationNumber"},
        {"gl_entries", "../", std::nullopt},
        {"gl_entries", "", std::nullopt},
        {"gl_entries", "JournalID", std::nullopt},  // journal paths ("^JournalID") never match
        {"no_such_table", "Amount", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(xc::_column(c.table, c.rel), c.expected) << c.table << " " << c.rel;
}

TEST(LocateRowFor, OpenRowThenDocumentThenNeighbours) {
    // anc holds the rows open at the element, by table, and nxt the number the next row of a table
    // will get. This spot stands inside row 2 of sales_invoices, after four tax_info rows.
    Spot s;
    s.anc = {{"sales_invoices", 2}};
    s.nxt = {{"sales_invoices", 3}, {"tax_info", 5}};
    EXPECT_EQ(xc::_row_for(s, "sales_invoices", Mode::Fwd), 2);
    EXPECT_EQ(xc::_row_for(s, "sales_invoices", Mode::Back), 2);
    // No tax_info row is open, so Fwd takes the coming number, 5, and Back the one before it, 5 -
    // 1 = 4.
    EXPECT_EQ(xc::_row_for(s, "tax_info", Mode::Fwd), 5);
    EXPECT_EQ(xc::_row_for(s, "tax_info", Mode::Back), 4);
    // A table missing from nxt has had no row yet: the next is 1 and the previous 0. Rows are
    // numbered from 1, and _Rows::nth answers 0 with nullopt.
    EXPECT_EQ(xc::_row_for(s, "gl_entries", Mode::Fwd), 1);
    EXPECT_EQ(xc::_row_for(s, "gl_entries", Mode::Back), 0);
    // The unit is the document around the element, with its first and last row. When its table
    // matches, Fwd gives 7 and Back 9, in place of the 1 and 0 above.
    s.unit_table = "gl_entries";
    s.unit_first = 7;
    s.unit_last = 9;
    EXPECT_EQ(xc::_row_for(s, "gl_entries", Mode::Fwd), 7);
    EXPECT_EQ(xc::_row_for(s, "gl_entries", Mode::Back), 9);
}

// ---- the streaming pass ----

TEST_F(LocateTest, WorkedExample) {
    write_text(dir_ / "f.xml", R"(<AuditFile>
<SourceDocuments><SalesInvoices>
<Invoice><InvoiceNo>1</InvoiceNo>
<InvoiceLine><Quantity>1</Quantity><TaxInformation><TaxAmount><Amount>1</Amount></TaxAmount></TaxInformation></InvoiceLine>
<InvoiceLine><Quantity>2</Quantity></InvoiceLine>
<InvoiceDocumentTotals><GrossTotal>3</GrossTotal></InvoiceDocumentTotals>
</Invoice>
<Invoice><InvoiceNo>2</InvoiceNo>
<InvoiceDocumentTotals><GrossTotal>4</GrossTotal></InvoiceDocumentTotals>
</Invoice>
</SalesInvoices></SourceDocuments>
</AuditFile>)");
    const std::string base = "SourceDocuments/SalesInvoices/";
    struct Case {
        std::string chain;
        std::int64_t line;
        std::int64_t row;
    };
    const Case cases[] = {
        {"Invoice[1]/InvoiceNo", 3, 1},
        {"Invoice[1]/InvoiceLine[1]/TaxInformation/TaxAmount/Amount", 4, 1},
        {"Invoice[1]/InvoiceLine[2]/Quantity", 5, 2},
        {"Invoice[1]/InvoiceDocumentTotals/GrossTotal", 6, 2},
        {"Invoice[2]/InvoiceNo", 8, 3},
        // A document without lines: its totals are on its own row.
        {"Invoice[2]/InvoiceDocumentTotals/GrossTotal", 9, 3},
    };
    std::set<Chain> wanted;
    for (const auto& c : cases) wanted.insert(ch(base + c.chain));
    const auto spots = xc::_locate(dir_ / "f.xml", wanted);
    ASSERT_EQ(spots.size(), wanted.size());
    for (const auto& c : cases) {
        const Chain chain = ch(base + c.chain);
        const Spot& s = spots.at(chain);
        const Target t = xc::_target(chain);
        EXPECT_EQ(s.line, c.line) << c.chain;
        // Dereferencing the table needs a chain that has one, which holds for these cases; one
        // ending in JournalID would not do.
        EXPECT_EQ(xc::_row_for(s, *t.table, t.mode), c.row) << c.chain;
    }
    const Spot& tax = spots.at(ch(base + cases[1].chain));
    // Amount stands inside the first invoice line and its TaxInformation, so both rows are open as
    // 1. A row is counted as soon as it begins: the next numbers are already 2.
    EXPECT_EQ(tax.anc, (std::map<std::string, std::int64_t>{{"sales_invoices", 1}, {"tax_info", 1}}));
    EXPECT_EQ(tax.nxt, (std::map<std::string, std::int64_t>{{"sales_invoices", 2}, {"tax_info", 2}}));
    EXPECT_TRUE(spots.at(ch(base + cases[0].chain)).nxt.empty());
}

// Every row the reader stored is found where _locate counts it, on every unit shape, whether the
// file is written one element per line or on a single line.
TEST_F(LocateTest, RowsAreCountedWhereTheReaderMakesThem) {
    std::string single(SHAPES);
    single.erase(std::remove(single.begin(), single.end(), '\n'), single.end());
    single.insert(single.find("?>") + 2, "\n");  // the declaration line stays apart
    const std::vector<std::pair<std::string, std::string>> sources{
        {"shapes.xml", std::string(SHAPES)},
        {"complet.xml", saft_test::slurp(fs::path(SAFT_TEST_FIXTURES) / "xsd" / "d406_complet.xml")},
        {"single.xml", single},
    };
    std::map<std::string, std::map<Chain, Spot>> by_file;
    for (const auto& [name, content] : sources) {
        const fs::path file = dir_ / name;
        write_text(file, content);
        auto project = store::Project::build({file});
        const auto elements = all_elements(file);
        std::set<Chain> wanted;
        // Every element is wanted, the root too, so the loop below can look up the parent's spot
        // without a miss.
        for (const auto& [c, line] : elements) wanted.insert(c);
        const auto spots = xc::_locate(file, wanted);
        ASSERT_EQ(spots.size(), wanted.size()) << name;
        by_file[name] = spots;

        // Rows begun by an element: those its spot has open and its parent's has not.
        std::map<std::string, std::map<std::int64_t, std::int64_t>> begun;  // table -> number -> line
        for (const auto& [c, line] : elements) {
            const Spot& s = spots.at(c);
            EXPECT_EQ(s.line, line) << name << " " << xc::_pretty(c);
            // The root has no parent, and c.end() - 1 would be out of range on its empty chain.
            if (c.empty()) continue;
            const Spot& parent = spots.at(Chain(c.begin(), c.end() - 1));
            for (const auto& [table, n] : s.anc) {
                // A row open at the parent with the same number was begun further up. The first
                // InvoiceLine has sales_invoices 1 where its Invoice has none, so it begins row 1;
                // its Quantity has 1 like its parent and begins nothing.
                auto p = parent.anc.find(table);
                if (p == parent.anc.end() || p->second != n) begun[table][n] = s.line;
            }
            // A document without lines makes its row at its end; its own element finds it.
            const Target t = xc::_target(c);
            // Invoice F2 meets this: nothing open, unit 3 to 3, row 3 not yet seen. So does a
            // document with a single line, such as Transaction T3, but its TransactionLine comes
            // later in the list and overwrites the line stored here.
            if (t.table && t.rel == "../" && !s.anc.count(*t.table) && s.unit_first && s.unit_first == s.unit_last &&
                !begun[*t.table].count(s.unit_first))
                begun[*t.table][s.unit_first] = s.line;
        }
        for (const S::Table* table : S::ALL_TABLES) {
            if (table->name == "section_totals") continue;
            // _locate numbers rows within a file from 1, while _row is an id, so the position in
            // _row order gives the number to compare.
            const auto rows = project->sql("SELECT _line FROM " + table->name + " WHERE _file = 0 ORDER BY _row");
            std::map<std::int64_t, std::int64_t> stored;
            for (std::size_t i = 0; i < rows.rows.size(); ++i)
                stored[static_cast<std::int64_t>(i + 1)] = rows.rows[i][0].as_int();
            // operator[] gives an empty map for a table where no row was begun, so such a table
            // must be empty in the project too. Comparing whole maps also catches a row that was
            // counted but not stored.
            EXPECT_EQ(begun[table->name], stored) << name << " " << table->name;
        }
    }
    // The same rows whatever the layout.
    for (const auto& [c, s] : by_file["shapes.xml"]) {
        const Spot& one = by_file["single.xml"].at(c);
        EXPECT_EQ(one.anc, s.anc) << xc::_pretty(c);
        EXPECT_EQ(one.nxt, s.nxt) << xc::_pretty(c);
        EXPECT_EQ(one.unit_first, s.unit_first) << xc::_pretty(c);
        EXPECT_EQ(one.unit_last, s.unit_last) << xc::_pretty(c);
        EXPECT_EQ(one.line, 2) << xc::_pretty(c);
    }
}

TEST_F(LocateTest, StopsOnceEveryAnchorIsPlaced) {
    write_text(dir_ / "f.xml", R"(<AuditFile>
<Header><Company><RegistrationNumber>1</RegistrationNumber></Company></Header>
<MasterFiles><Broken></MasterFiles>
</AuditFile>)");
    const auto spots = xc::_locate(dir_ / "f.xml", {ch("Header/Company/RegistrationNumber")});
    ASSERT_EQ(spots.size(), 1u);
    EXPECT_EQ(spots.begin()->second.anc, (std::map<std::string, std::int64_t>{{"header", 1}}));
    // An anchor the file lacks makes the pass read on, to the fault.
    EXPECT_THROW(xc::_locate(dir_ / "f.xml", {ch("Header/Company/RegistrationNumber"), ch("Header/Missing")}),
                 xc::XmlSyntaxError);
    // Nothing wanted: the file is not even opened.
    EXPECT_TRUE(xc::_locate(dir_ / "missing.xml", {}).empty());
    // Unlike the empty set above, a wanted chain makes the pass open the file; a failure to open
    // is a system_error, not an XmlSyntaxError.
    EXPECT_THROW(xc::_locate(dir_ / "missing.xml", {ch("Header")}), std::system_error);
}

TEST_F(LocateTest, RootAndSiblingIndexesPerParent) {
    // These transactions have no lines, so each makes one gl_entries row: a, b and c are rows 1, 2
    // and 3.
    write_text(dir_ / "f.xml", R"(<AuditFile><GeneralLedgerEntries>
<Journal><Transaction><TransactionID>a</TransactionID></Transaction><Transaction><TransactionID>b</TransactionID></Transaction></Journal>
<Journal><Transaction><TransactionID>c</TransactionID></Transaction></Journal>
</GeneralLedgerEntries></AuditFile>)");
    // The empty braces are the root's chain. Transaction[1] of Journal[2] tells whether sibling
    // counts restart under a new parent: if they ran on, it would be Transaction[3] and go
    // unfound.
    const auto spots = xc::_locate(dir_ / "f.xml", {{}, ch("GeneralLedgerEntries/Journal[2]/Transaction[1]/TransactionID"),
                                                    ch("GeneralLedgerEntries/Journal[1]/Transaction[2]/TransactionID")});
    ASSERT_EQ(spots.size(), 3u);
    // The root's spot describes the moment it opens, before a row has begun, so both maps are
    // empty even though rows follow.
    EXPECT_TRUE(spots.at({}).anc.empty());
    EXPECT_TRUE(spots.at({}).nxt.empty());
    auto row = [&](const char* c) {
        const Target t = xc::_target(ch(c));
        return xc::_row_for(spots.at(ch(c)), *t.table, t.mode);
    };
    // The transaction of b covers row 2 alone. Row numbers, unlike sibling indexes, run on across
    // journals, so c is row 3.
    EXPECT_EQ(row("GeneralLedgerEntries/Journal[1]/Transaction[2]/TransactionID"), 2);
    EXPECT_EQ(row("GeneralLedgerEntries/Journal[2]/Transaction[1]/TransactionID"), 3);
    EXPECT_EQ(spots.at(ch("GeneralLedgerEntries/Journal[2]/Transaction[1]/TransactionID")).line, 3);
}

// ---- row ids ----

TEST_F(LocateTest, RowNumbersToIds) {
    saft_test::D406Spec spec;
    spec.gl_transactions = 3;
    const fs::path a = dir_ / "a.xml", b = dir_ / "b.xml";
    write_text(a, saft_test::d406_xml(spec));
    spec.start = "2025-02-01";
    spec.end = "2025-02-28";
    write_text(b, saft_test::d406_xml(spec));
    auto p = store::Project::build({a, b});
    // Each file has six ledger lines: 1-6 and 7-12. Take a gap into the second file.
    p->con.execute("DELETE FROM gl_entries WHERE _row = 9");
    xc::_Rows rows(*p);
    EXPECT_EQ(rows.nth("gl_entries", 0, 1), 1);
    EXPECT_EQ(rows.nth("gl_entries", 0, 6), 6);
    // The number is counted within the file: a seventh row doesn't spill over into id 7, the
    // second file's first. The 0 that _row_for gives when no row came before has no id either.
    EXPECT_EQ(rows.nth("gl_entries", 0, 7), std::nullopt);
    EXPECT_EQ(rows.nth("gl_entries", 0, 0), std::nullopt);
    EXPECT_EQ(rows.nth("gl_entries", 1, 1), 7);
    // The ids left in the second file are 7, 8, 10, 11, 12, so the third is 10 and the fifth 12.
    // Adding the number to the file's first id would give 9 and 11.
    EXPECT_EQ(rows.nth("gl_entries", 1, 3), 10);
    EXPECT_EQ(rows.nth("gl_entries", 1, 5), 12);
    EXPECT_EQ(rows.nth("gl_entries", 1, 6), std::nullopt);
    EXPECT_EQ(rows.nth("gl_entries", 2, 1), std::nullopt);
    // Read once per table and file.
    p->con.execute("DELETE FROM gl_entries");
    // The table is empty by now, so the 1 comes from the list kept since the earlier calls for
    // this table and file.
    EXPECT_EQ(rows.nth("gl_entries", 0, 1), 1);
}
