/*
 * Feeds small XML documents through P::parse_file and checks the rows, metadata, progress reports
 * and errors that come back. The usual path is d406() to wrap a body in an AuditFile with a
 * minimal Header, write_file() to store it, and read() to parse it into a RecordingSink and a
 * Meta. The sink numbers rows per table, checks the shape of each row on arrival and keeps copies
 * in arrival order for the tests to query. Tests that expect an error, reuse one Meta or pass
 * callbacks call parse_file themselves. Many expected numbers are line positions, so a line break
 * added to a test document changes them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "velmora_saft/core/parser.h"

namespace S = velmora_saft::core::schema;
namespace P = velmora_saft::core::parser;
using velmora_saft::core::InterruptedError;
using velmora_saft::core::SaftError;
namespace fs = std::filesystem;

namespace {

using Text = std::optional<std::string>;

// An owned copy of one parsed row, so tests can look at it after the parse has ended. A column
// holds nullopt when the parser gave no value and an empty string when it gave an empty one;
// LeafTexts depends on that difference.
struct Rec {
    std::string table;
    std::int64_t row, file, line;
    std::optional<std::int64_t> parent;
    std::string ptable;
    std::map<std::string, Text> v;  // data column -> value
    // Line and count of the unit element the row came from. Both are 0 for rows of tables without
    // a note, such as customers and tax_info.
    std::int64_t note_line = 0, note_nth = 0;
    // at() throws std::out_of_range for a column the table does not have, so a misspelled name
    // fails the test instead of passing as an absent value.
    Text operator[](const std::string& col) const { return v.at(col); }
};

// Stands in for the real store. It checks the contract between parser and sink on each add, so
// every test that uses it also tests the row shape, whatever else it looks at.
class RecordingSink : public P::RowSink {
public:
    // Rows of all tables together, in the order the parser delivered them. A sink used for several
    // files keeps adding to the same list.
    std::vector<Rec> rows;
    // Last number handed out per table name. A table not seen yet starts at 0, so its first row
    // gets 1.
    std::map<std::string, std::int64_t> ids;
    // Optional hook that runs while the parser is still in the middle of a unit; the cancel test
    // uses it to ask for a stop at a known row.
    std::function<void(const Rec&)> on_add;

    std::int64_t next_id(const S::Table& t) override { return ++ids[t.name]; }
    void add(const S::Table& t, const P::Row& r) override {
        // A row has one slot per column of its table, filled or not. The loop below pairs columns
        // and values by index and relies on this.
        EXPECT_EQ(r.values.size(), t.cols.size());
        // Child tables must name their parent row, and other tables must not.
        EXPECT_EQ(r.parent.has_value(), t.parent_col) << t.name;
        // The members are filled by position, so row, file and line must stay in the order Rec
        // declares them. The two note fields keep their default 0 here and are set just below.
        Rec rec{t.name, r.row, r.file, r.line, std::nullopt, "", {}};
        rec.note_line = r.note_line;
        rec.note_nth = r.note_nth;
        // Only tables that have a note may carry its place; the others must leave the line at 0.
        EXPECT_TRUE(r.note_line == 0 || t.has_note()) << t.name;
        if (r.parent) {
            rec.parent = r.parent->row;
            rec.ptable = std::string(r.parent->table);
        }
        // Copies each value into a string of its own and keeps an absent value as nullopt, not as
        // an empty string.
        for (std::size_t i = 0; i < t.cols.size(); ++i)
            rec.v[t.cols[i].name] = r.values[i] ? Text(std::string(*r.values[i])) : std::nullopt;
        rows.push_back(rec);
        // Called after the row is stored, so the hook sees the record as the tests will. The
        // reference is good for the call only, because a later push_back may move the rows.
        if (on_add) on_add(rows.back());
    }
    // Returns copies of one table's rows in arrival order, so index 0 is the first row delivered.
    // An unknown table name gives an empty list.
    std::vector<Rec> of(const std::string& table) const {
        std::vector<Rec> out;
        for (const auto& r : rows)
            if (r.table == table) out.push_back(r);
        return out;
    }
    // Table names in arrival order, used to check how rows of different tables are interleaved,
    // such as children directly after their line.
    std::vector<std::string> order() const {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.table);
        return out;
    }
};

// The namespace the parser recognises as declaration D406, without a warning. d406() uses it by
// default.
constexpr const char* NS = "mfp:anaf:dgti:d406:declaratie:v1";

// Writes the content into the running test's own folder and returns the path. It must be called
// from inside a test, since current_test_info() is null outside one. The same name used twice in a
// test replaces the earlier file.
fs::path write_file(const std::string& name, const std::string& content) {
    // ctest runs tests in parallel processes: one folder per test.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite and test name together make the folder unique, for example
    // saft_parser_test/ParserRead.LeafTexts.
    fs::path dir = fs::path(::testing::TempDir()) / "saft_parser_test" /
                   (std::string(info->test_suite_name()) + "." + info->name());
    fs::create_directories(dir);
    fs::path p = dir / name;
    // Binary mode keeps the bytes as given, which the file size, line and encoding checks need.
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // anyone parses it.
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

// A file with a minimal Header and the given body after it, in the D406 namespace by default.
std::string d406(const std::string& body, const std::string& ns = NS) {
    // An empty namespace leaves the xmlns attribute out altogether, instead of writing an empty
    // one.
    std::string open = ns.empty() ? "<AuditFile>" : "<AuditFile xmlns=\"" + ns + "\">";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + open +
           "\n<Header><AuditFileVersion>2.4.9</AuditFileVersion></Header>\n" + body +
           "\n</AuditFile>\n";
}

// Result of a successful parse: the recorded rows and the metadata filled alongside them.
struct Read {
    RecordingSink sink;
    S::Meta meta;
};

// Parses the content as file number 0, with no progress or cancel callback. An exception from the
// parser passes through and fails the calling test, so this suits only documents that should be
// read.
std::unique_ptr<Read> read(const std::string& content, const std::string& name = "t.xml") {
    auto r = std::make_unique<Read>();
    P::parse_file(write_file(name, content), r->sink, 0, r->meta);
    return r;
}

}  // namespace

// Units are looked up by parent and element name together: Invoice exists below PurchaseInvoices
// but not below Journal, where the lookup gives nullptr. The fixed positions pin the order of the
// table. The loop checks that each table used for child rows has a parent column, which
// RecordingSink::add also demands of the rows themselves.
TEST(ParserUnits, TableHasEighteenEntriesInOrder) {
    ASSERT_EQ(P::UNITS.size(), 18u);
    EXPECT_EQ(P::UNITS.front().name, "Header");
    EXPECT_EQ(P::UNITS[12].parent, "Journal");
    EXPECT_EQ(P::find_unit("PurchaseInvoices", "Invoice")->table, &S::PURCHASE_INVOICES);
    EXPECT_EQ(P::find_unit("Journal", "Invoice"), nullptr);
    for (const auto& e : P::UNITS)
        for (const auto& [_, kid] : e.unit.line_children) EXPECT_TRUE(kid->parent_col);
}

// One Header gives one header row with nested values such as Company/Address/City flattened into
// it, followed by one row per bank account of the Company. The BankAccount directly below Header
// produces no row, so ELSEWHERE never shows up.
TEST(ParserRead, HeaderOnlyWithBankAccounts) {
    const std::string xml = std::string("<AuditFile xmlns=\"") + NS + R"(">
<Header>
  <AuditFileVersion>2.4.9</AuditFileVersion>
  <Company>
    <RegistrationNumber>RO123</RegistrationNumber>
    <Name>Firma SRL</Name>
    <Address><City>Cluj</City></Address>
    <BankAccount><IBANNumber>RO49AAAA1B31007593840000</IBANNumber></BankAccount>
    <BankAccount><IBANNumber>RO02BBBB</IBANNumber><BIC>X</BIC></BankAccount>
  </Company>
  <BankAccount><IBANNumber>ELSEWHERE</IBANNumber></BankAccount>
  <SelectionCriteria><PeriodStart>1</PeriodStart></SelectionCriteria>
</Header>
</AuditFile>)";
    const fs::path p = write_file("header.xml", xml);
    RecordingSink sink;
    S::Meta meta;
    std::vector<std::array<std::int64_t, 3>> calls;
    // The file number 3 is passed to show that it comes back on the rows; it has nothing to do
    // with the 3 in the last progress report.
    P::parse_file(p, sink, 3, meta,
                  [&](std::int64_t a, std::int64_t b, std::int64_t c) { calls.push_back({a, b, c}); });

    EXPECT_EQ(sink.order(), (std::vector<std::string>{"header", "header_bank", "header_bank"}));
    const Rec& h = sink.rows[0];
    EXPECT_EQ(h.line, 2);
    EXPECT_EQ(h.file, 3);
    EXPECT_EQ(h["RegistrationNumber"], "RO123");
    EXPECT_EQ(h["Name"], "Firma SRL");
    EXPECT_EQ(h["City"], "Cluj");
    EXPECT_EQ(h["PeriodStart"], "1");
    EXPECT_EQ(h["Telephone"], std::nullopt);
    EXPECT_EQ(sink.rows[1]["IBANNumber"], "RO49AAAA1B31007593840000");
    EXPECT_EQ(sink.rows[1].line, 8);
    EXPECT_EQ(sink.rows[2]["BIC"], "X");
    // Bank rows are no child rows: they follow the header row but do not point to it.
    EXPECT_FALSE(sink.rows[1].parent);

    const auto size = static_cast<std::int64_t>(fs::file_size(p));
    ASSERT_GE(calls.size(), 2u);
    // The last report has all bytes read, the total, and the rows so far: 1 header row plus 2 bank
    // rows makes 3.
    EXPECT_EQ(calls.back(), (std::array<std::int64_t, 3>{size, size, 3}));
    EXPECT_EQ(meta.rows, (std::map<std::string, std::int64_t>{{"header", 1}, {"header_bank", 2}}));
    EXPECT_EQ(meta.files, std::vector<std::string>{p.string()});
    EXPECT_EQ(meta.bytes_total, size);
    EXPECT_GT(meta.seconds, 0.0);
    EXPECT_EQ(meta.declaration, "D406");
    EXPECT_TRUE(meta.warnings.empty());
}

// A Transaction gives one gl_entries row per TransactionLine, or a single row when it has none.
// Journal and transaction fields are repeated on each line row, and the TaxInformation and
// Analysis blocks directly below a line become child rows right after it.
TEST(ParserRead, TransactionsLinesAndChildRows) {
    auto r = read(d406(R"(<GeneralLedgerEntries>
<Journal><JournalID>J1</JournalID><Description>Vanzari</Description><Type>VZ</Type>
  <Transaction><TransactionID>T0</TransactionID><Period>3</Period></Transaction>
  <Transaction>
    <TransactionID>T1</TransactionID><Description>Doc</Description><CustomerID>C9</CustomerID>
    <TransactionLine><RecordID>1</RecordID><DebitAmount><Amount>10</Amount></DebitAmount></TransactionLine>
    <TransactionLine><RecordID>2</RecordID><CustomerID>C1</CustomerID>
      <Analysis><AnalysisType>A</AnalysisType></Analysis>
      <TaxInformation><TaxType>300</TaxType><TaxAmount><Amount>1.9</Amount></TaxAmount></TaxInformation>
      <TaxInformation><TaxType>301</TaxType></TaxInformation>
      <Description>L2</Description>
    </TransactionLine>
    <TransactionLine><RecordID>3</RecordID><Foo><TaxInformation><TaxType>X</TaxType></TaxInformation></Foo></TransactionLine>
  </Transaction>
</Journal>
</GeneralLedgerEntries>)"));
    const auto& s = r->sink;
    EXPECT_EQ(s.order(), (std::vector<std::string>{"header", "gl_entries", "gl_entries",
                                                   "gl_entries", "tax_info", "tax_info",
                                                   "analysis", "gl_entries"}));
    auto gl = s.of("gl_entries");
    // A transaction without lines: one row, its own fields and the journal's, no line values.
    EXPECT_EQ(gl[0]["TransactionID"], "T0");
    EXPECT_EQ(gl[0]["Period"], "3");
    EXPECT_EQ(gl[0]["JournalID"], "J1");
    EXPECT_EQ(gl[0]["JournalType"], "VZ");
    EXPECT_EQ(gl[0]["RecordID"], std::nullopt);
    EXPECT_EQ(gl[0].line, 6);
    // Document fields travel on every line; clashing names keep apart.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(gl[i]["TransactionID"], "T1");
        EXPECT_EQ(gl[i]["TransactionDescription"], "Doc");
        EXPECT_EQ(gl[i]["TrCustomerID"], "C9");
        EXPECT_EQ(gl[i]["JournalDescription"], "Vanzari");
        EXPECT_EQ(gl[i]["RecordID"], std::to_string(i));
        // Row numbers count per table across transactions: T0 took 1, so the lines of T1 get 2, 3
        // and 4.
        EXPECT_EQ(gl[i].row, i + 1);
    }
    EXPECT_EQ(gl[1]["DebitAmount"], "10");
    EXPECT_EQ(gl[2]["CustomerID"], "C1");
    // The line's Description comes after its child blocks and is still on the row, so the row
    // cannot be delivered before the whole line is read.
    EXPECT_EQ(gl[2]["Description"], "L2");
    EXPECT_EQ(gl[1].line, 9);
    EXPECT_EQ(gl[2].line, 10);

    auto tax = s.of("tax_info");
    ASSERT_EQ(tax.size(), 2u);  // the TaxInformation below Foo is no child row
    EXPECT_EQ(tax[0]["TaxType"], "300");
    EXPECT_EQ(tax[0]["TaxAmount"], "1.9");
    EXPECT_EQ(tax[1]["TaxType"], "301");
    EXPECT_EQ(tax[0].line, 12);
    for (const auto& t : tax) {
        EXPECT_EQ(t.parent, gl[2].row);
        EXPECT_EQ(t.ptable, "gl_entries");
    }
    auto an = s.of("analysis");
    ASSERT_EQ(an.size(), 1u);
    EXPECT_EQ(an[0].parent, gl[2].row);
    EXPECT_EQ(an[0]["AnalysisType"], "A");
    EXPECT_EQ(r->meta.rows.at("gl_entries"), 4);
    EXPECT_EQ(r->meta.rows.at("tax_info"), 2);
}

// The second journal leaves out Description and Type. Those columns must be absent, not carried
// over from the first journal, because the journal's fields are copied to every row below it.
TEST(ParserRead, EveryJournalStartsAnEmptyContext) {
    auto r = read(d406(R"(<GeneralLedgerEntries>
<Journal><JournalID>J1</JournalID><Description>Unu</Description><Type>T1</Type>
  <Transaction><TransactionID>A</TransactionID></Transaction></Journal>
<Journal><JournalID>J2</JournalID>
  <Transaction><TransactionID>B</TransactionID></Transaction></Journal>
</GeneralLedgerEntries>)"));
    auto gl = r->sink.of("gl_entries");
    ASSERT_EQ(gl.size(), 2u);
    EXPECT_EQ(gl[0]["JournalType"], "T1");
    EXPECT_EQ(gl[1]["JournalID"], "J2");
    EXPECT_EQ(gl[1]["JournalDescription"], std::nullopt);
    EXPECT_EQ(gl[1]["JournalType"], std::nullopt);
}

// A processing instruction inside a value, a journal's context or a control total leaves the text
// around it as the value (as a comment does).
TEST(ParserRead, ProcessingInstructionsInsideValuesAreLeftOut) {
    // Each value is split by an instruction, and the pieces are joined without a space: 10 and 12
    // give 1012, and 500 and 00.00 give 50000.00. The unit fields, the journal context and the
    // section totals are each covered.
    auto r = read(d406(R"(<GeneralLedgerEntries><NumberOfEntries>1<?pi n?>2</NumberOfEntries>
<Journal><JournalID>J<?pi j?>1</JournalID><Description>Vân<?pi?>zări</Description>
<Transaction><TransactionID>A</TransactionID><TransactionLine>
<AccountID>10<?pi y?>12</AccountID><DebitAmount><Amount>500<?pi?>00.00</Amount></DebitAmount>
</TransactionLine></Transaction></Journal></GeneralLedgerEntries>)"));
    auto gl = r->sink.of("gl_entries");
    ASSERT_EQ(gl.size(), 1u);
    EXPECT_EQ(gl[0]["AccountID"], "1012");
    EXPECT_EQ(gl[0]["DebitAmount"], "50000.00");
    EXPECT_EQ(gl[0]["JournalID"], "J1");
    EXPECT_EQ(gl[0]["JournalDescription"], "Vânzări");
    auto totals = r->sink.of("section_totals");
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_EQ(totals[0]["NumberOfEntries"], "12");
}

// How the text of one element becomes a value. No text at all gives nullopt, while text of nothing
// but white space gives an empty string. White space at both ends is trimmed, a non-breaking space
// included.
TEST(ParserRead, LeafTexts) {
    struct Case { const char* desc; Text expected; };
    // The last two cases differ in what claims the column. An empty first Description is still a
    // value element, so it takes the column and the second is ignored. A first Description that
    // holds a child element does not count as one, so the second is read.
    const Case cases[] = {
        {"<Description/>", std::nullopt},
        {"<Description></Description>", std::nullopt},
        {"<Description>   \n\t </Description>", ""},
        {"<Description>  un cuvânt \n</Description>", "un cuvânt"},
        {"<Description>\xC2\xA0nbsp\xC2\xA0</Description>", "nbsp"},
        {"<Description a=\"x\"/>", std::nullopt},
        {"<Description>a &amp; b &#x41;</Description>", "a & b A"},
        {"<Description><![CDATA[<x>]]></Description>", "<x>"},
        {"<Description>un<!-- c -->doi</Description>", "undoi"},
        {"<Description>a<?pi x?>b</Description>", "ab"},  // a processing instruction is no text, like a comment
        {"<Description>a<b>c</b></Description>", std::nullopt},  // mixed content is not read
        {"<Description>prima</Description><Description>a doua</Description>", "prima"},
        {"<Description><x/></Description><Description>a doua</Description>", "a doua"},
        {"<Description/><Description>a doua</Description>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desc);
        // UnitOfMeasure stands in front of the tested element, so a case that yields nullopt still
        // proves that the row was read.
        auto r = read(d406(std::string("<MasterFiles><UOMTable><UOMTableEntry><UnitOfMeasure>BUC"
                                       "</UnitOfMeasure>") +
                           c.desc + "</UOMTableEntry></UOMTable></MasterFiles>"));
        auto uom = r->sink.of("uom");
        ASSERT_EQ(uom.size(), 1u);
        EXPECT_EQ(uom[0]["UnitOfMeasure"], "BUC");
        EXPECT_EQ(uom[0]["Description"], c.expected);
    }
}

// The first value wins per path, not per block. The second DebitAmount loses its Amount, as that
// column is already filled, but its CurrencyCode has no earlier value and is taken. The row
// therefore mixes 1 with EUR.
TEST(ParserRead, FirstAmountBlockWins) {
    auto r = read(d406(R"(<GeneralLedgerEntries><Journal><Transaction><TransactionLine>
<DebitAmount><Amount>1</Amount></DebitAmount><DebitAmount><Amount>2</Amount><CurrencyCode>EUR</CurrencyCode></DebitAmount>
</TransactionLine></Transaction></Journal></GeneralLedgerEntries>)"));
    auto gl = r->sink.of("gl_entries");
    ASSERT_EQ(gl.size(), 1u);
    EXPECT_EQ(gl[0]["DebitAmount"], "1");
    EXPECT_EQ(gl[0]["DebitCurrencyCode"], "EUR");  // a path first seen in the second block
}

// Covers the ways a master data record becomes rows: one row per detail line (tax_table), a parent
// row with child rows (assets and asset_valuations) and a single flat row with nested values
// (customers).
TEST(ParserRead, MasterDataShapes) {
    auto r = read(d406(R"(<MasterFiles>
<TaxTable><TaxTableEntry><TaxType>300</TaxType><Description>TVA</Description>
  <TaxCodeDetails><TaxCode>1</TaxCode></TaxCodeDetails>
  <TaxCodeDetails><TaxCode>2</TaxCode><Description>D2</Description></TaxCodeDetails>
  <TaxCodeDetails><TaxCode>3</TaxCode><FlatTaxRate><Amount>5</Amount></FlatTaxRate></TaxCodeDetails>
</TaxTableEntry></TaxTable>
<Assets><Asset><AssetID>M1</AssetID><AssetSupplier><SupplierID>F1</SupplierID></AssetSupplier>
  <Valuations><Valuation><AssetValuationType>C</AssetValuationType></Valuation>
  <Valuation><AssetValuationType>F</AssetValuationType><ExtraordinaryDepreciationsForPeriod><ExtraordinaryDepreciationForPeriod><ExtraordinaryDepreciationAmountForPeriod>7</ExtraordinaryDepreciationAmountForPeriod></ExtraordinaryDepreciationForPeriod></ExtraordinaryDepreciationsForPeriod></Valuation></Valuations>
  <Description>Masina</Description>
</Asset></Assets>
<Customers><Customer><CustomerID>C1</CustomerID><CompanyStructure><Name>Client</Name><BankAccount><IBANNumber>RO1</IBANNumber></BankAccount></CompanyStructure><OpeningDebitBalance>1,5</OpeningDebitBalance></Customer></Customers>
</MasterFiles>
<SourceDocuments><AssetTransactions><NumberOfAssetTransactions>1</NumberOfAssetTransactions>
<AssetTransaction><AssetTransactionID>AT1</AssetTransactionID><AssetID>M1</AssetID><AssetSupplier><SupplierID>F1</SupplierID></AssetSupplier></AssetTransaction>
<AssetTransaction><AssetTransactionID>AT2</AssetTransactionID><AssetTransactionValuations><Ignored>x</Ignored>
<AssetTransactionValuation><AssetValuationType>C</AssetValuationType><BookValueOnTransaction>9</BookValueOnTransaction></AssetTransactionValuation>
<AssetTransactionValuation><AssetValuationType>F</AssetValuationType></AssetTransactionValuation>
</AssetTransactionValuations></AssetTransaction>
</AssetTransactions></SourceDocuments>)"));
    const auto& s = r->sink;
    auto tt = s.of("tax_table");
    // Three TaxCodeDetails give three rows, and the entry's own TaxType and Description are
    // repeated on each. The entry's Description goes to TaxTypeDescription, so a detail without
    // one keeps its Description column absent.
    ASSERT_EQ(tt.size(), 3u);
    for (const auto& t : tt) {
        EXPECT_EQ(t["TaxType"], "300");
        EXPECT_EQ(t["TaxTypeDescription"], "TVA");
    }
    EXPECT_EQ(tt[1]["Description"], "D2");
    EXPECT_EQ(tt[0]["Description"], std::nullopt);
    EXPECT_EQ(tt[2]["FlatTaxRateAmount"], "5");

    auto assets = s.of("assets");
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0]["SupplierID"], "F1");
    // The asset's Description follows its Valuations in the XML, yet it is on the parent row and
    // the parent still comes first. Child rows have to wait until the whole Asset has been read.
    EXPECT_EQ(assets[0]["Description"], "Masina");
    auto vals = s.of("asset_valuations");
    ASSERT_EQ(vals.size(), 2u);
    EXPECT_EQ(vals[0]["AssetValuationType"], "C");
    EXPECT_EQ(vals[1]["ExtraordinaryDepreciation"], "7");
    for (const auto& v : vals) {
        EXPECT_EQ(v.parent, assets[0].row);
        EXPECT_EQ(v.ptable, "assets");
    }
    auto cu = s.of("customers");
    ASSERT_EQ(cu.size(), 1u);
    EXPECT_EQ(cu[0]["Name"], "Client");
    EXPECT_EQ(cu[0]["IBANNumber"], "RO1");
    EXPECT_EQ(cu[0]["OpeningDebitBalance"], "1,5");  // converted by the store, not here

    auto at = s.of("asset_transactions");
    // AT1 has no valuations and still gives one row. AT2 gives one row for each of its two
    // valuations, and the Ignored element beside them adds none, so there are three rows in all.
    ASSERT_EQ(at.size(), 3u);
    EXPECT_EQ(at[0]["AssetTransactionID"], "AT1");
    EXPECT_EQ(at[0]["SupplierID"], "F1");
    EXPECT_EQ(at[0]["AssetValuationType"], std::nullopt);
    EXPECT_EQ(at[1]["AssetTransactionID"], "AT2");
    EXPECT_EQ(at[1]["BookValueOnTransaction"], "9");
    EXPECT_EQ(at[2]["AssetValuationType"], "F");
    EXPECT_EQ(s.order().front(), "header");
    // Index 0 is the header and 1 to 3 are the tax_table rows, so the asset is at 4 and its first
    // valuation at 5.
    EXPECT_EQ(s.order()[4], "assets");
    EXPECT_EQ(s.order()[5], "asset_valuations");
}

// The same field name may appear on a document and on its line, as AccountID does here: 4111 of
// the invoice goes to InvoiceAccountID and 707 of the line to AccountID. The section control
// totals become rows of their own.
TEST(ParserRead, InvoicesPaymentsAndMovements) {
    auto r = read(d406(R"(<SourceDocuments>
<SalesInvoices><NumberOfEntries>2</NumberOfEntries><TotalDebit>0</TotalDebit><TotalCredit>100</TotalCredit>
  <Invoice><InvoiceNo>F1</InvoiceNo><CustomerInfo><CustomerID>C1</CustomerID></CustomerInfo><AccountID>4111</AccountID>
    <InvoiceLine><AccountID>707</AccountID><InvoiceLineAmount><Amount>100</Amount></InvoiceLineAmount>
      <TaxInformation><TaxCode>1</TaxCode></TaxInformation></InvoiceLine>
    <InvoiceDocumentTotals><GrossTotal>119</GrossTotal></InvoiceDocumentTotals>
  </Invoice>
</SalesInvoices>
<PurchaseInvoices><Invoice><InvoiceNo>P1</InvoiceNo><SupplierInfo><SupplierID>S1</SupplierID></SupplierInfo></Invoice></PurchaseInvoices>
<Payments><Payment><PaymentRefNo>R1</PaymentRefNo><PaymentLine><PaymentLineAmount><Amount>5</Amount><ExchangeRate>4.9</ExchangeRate></PaymentLineAmount></PaymentLine></Payment></Payments>
<MovementOfGoods><NumberOfMovementLines>7</NumberOfMovementLines>
  <StockMovement><MovementReference>M1</MovementReference><StockMovementLine><ShipTo><WarehouseID>W</WarehouseID></ShipTo>
   <TaxInformation><TaxCode>9</TaxCode></TaxInformation><Analysis><AnalysisID>no</AnalysisID></Analysis></StockMovementLine></StockMovement>
</MovementOfGoods>
</SourceDocuments>)"));
    const auto& s = r->sink;
    auto si = s.of("sales_invoices");
    ASSERT_EQ(si.size(), 1u);
    EXPECT_EQ(si[0]["CustomerID"], "C1");
    EXPECT_EQ(si[0]["InvoiceAccountID"], "4111");
    EXPECT_EQ(si[0]["AccountID"], "707");
    EXPECT_EQ(si[0]["GrossTotal"], "119");  // a document field after the lines
    EXPECT_EQ(si[0]["Amount"], "100");
    auto pi = s.of("purchase_invoices");
    ASSERT_EQ(pi.size(), 1u);
    EXPECT_EQ(pi[0]["SupplierID"], "S1");
    // An invoice without lines still gives one row, with the line columns absent.
    EXPECT_EQ(pi[0]["LineNumber"], std::nullopt);
    auto pay = s.of("payments");
    ASSERT_EQ(pay.size(), 1u);
    EXPECT_EQ(pay[0]["Amount"], "5");
    EXPECT_EQ(pay[0]["AmountExchangeRate"], "4.9");
    auto sm = s.of("stock_movements");
    ASSERT_EQ(sm.size(), 1u);
    EXPECT_EQ(sm[0]["ShipToWarehouseID"], "W");
    auto tax = s.of("tax_info");
    ASSERT_EQ(tax.size(), 2u);
    EXPECT_EQ(tax[1].ptable, "stock_movements");
    EXPECT_TRUE(s.of("analysis").empty());  // stock movement lines own no Analysis rows

    auto st = s.of("section_totals");
    // SalesInvoices and MovementOfGoods carry control totals. PurchaseInvoices and Payments have
    // none here, so they get no row.
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0]["Section"], "SalesInvoices");
    EXPECT_EQ(st[0]["NumberOfEntries"], "2");
    EXPECT_EQ(st[0]["TotalDebit"], "0");
    EXPECT_EQ(st[0]["TotalCredit"], "100");
    EXPECT_EQ(st[0]["TotalQuantityIssued"], std::nullopt);
    EXPECT_EQ(st[0].line, 0);
    EXPECT_FALSE(st[0].parent);
    EXPECT_EQ(st[1]["Section"], "MovementOfGoods");
    // MovementOfGoods counts its entries in NumberOfMovementLines, which lands in the same column
    // as NumberOfEntries of the other sections.
    EXPECT_EQ(st[1]["NumberOfEntries"], "7");
    // Totals are delivered after all other rows, even though SalesInvoices closes long before the
    // last stock movement.
    EXPECT_EQ(s.rows.back().table, "section_totals");
    EXPECT_EQ(s.rows[s.rows.size() - 2].table, "section_totals");
}

// Only totals directly below a section count: the 99 inside Journal and the 98 inside Invoice are
// ignored. Rows follow the order of the sections in the file.
TEST(ParserRead, SectionTotalsOrderAndScope) {
    auto r = read(d406(R"(<GeneralLedgerEntries><NumberOfEntries>1</NumberOfEntries>
<Journal><NumberOfEntries>99</NumberOfEntries><Transaction/></Journal><TotalDebit> 5 </TotalDebit></GeneralLedgerEntries>
<SourceDocuments><SalesInvoices><Invoice><NumberOfEntries>98</NumberOfEntries></Invoice><TotalCredit>1</TotalCredit><TotalCredit>2</TotalCredit></SalesInvoices>
<Payments><TotalDebit/></Payments><PurchaseInvoices><Invoice/></PurchaseInvoices></SourceDocuments>)"));
    auto st = r->sink.of("section_totals");
    ASSERT_EQ(st.size(), 3u);
    EXPECT_EQ(st[0]["Section"], "GeneralLedgerEntries");
    EXPECT_EQ(st[0]["NumberOfEntries"], "1");
    EXPECT_EQ(st[0]["TotalDebit"], "5");
    EXPECT_EQ(st[1]["Section"], "SalesInvoices");
    EXPECT_EQ(st[1]["NumberOfEntries"], std::nullopt);
    EXPECT_EQ(st[1]["TotalCredit"], "2");  // a later one overwrites
    EXPECT_EQ(st[2]["Section"], "Payments");
    // An empty total element is enough to give its section a row, with no value in it.
    // PurchaseInvoices has no total element and gets no row, which leaves three.
    EXPECT_EQ(st[2]["TotalDebit"], std::nullopt);
}

TEST(ParserRead, HeaderOnlyFileHasNoSectionTotals) {
    auto r = read(d406(""));
    EXPECT_EQ(r->sink.order(), std::vector<std::string>{"header"});
}

// One Meta collects the results of several files, as in a build from many parts. The first
// namespace that is not empty is kept and later ones do not replace it: with none, urn:x and D406
// in that order, urn:x stays and the declaration remains empty. A file without a namespace causes
// no warning.
TEST(ParserNamespaces, DeclarationAndWarnings) {
    struct Case {
        std::vector<std::string> ns;  // one file per entry
        std::string namespace_, declaration;
        std::size_t warnings;
    };
    const Case cases[] = {
        {{NS}, NS, "D406", 0},
        {{"mfp:anaf:dgti:d406t:declaratie:v1"}, "mfp:anaf:dgti:d406t:declaratie:v1", "D406T", 0},
        {{"urn:altceva"}, "urn:altceva", "", 1},
        {{""}, "", "", 0},
        {{NS, "mfp:anaf:dgti:d406t:declaratie:v1"}, NS, "D406", 0},
        {{"", "urn:x", NS}, "urn:x", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.namespace_);
        RecordingSink sink;
        S::Meta meta;
        for (std::size_t i = 0; i < c.ns.size(); ++i)
            P::parse_file(write_file("ns" + std::to_string(i) + ".xml", d406("", c.ns[i])), sink,
                          static_cast<std::int64_t>(i), meta);
        EXPECT_EQ(meta.namespace_, c.namespace_);
        EXPECT_EQ(meta.declaration, c.declaration);
        EXPECT_EQ(meta.warnings.size(), c.warnings);
        EXPECT_EQ(meta.files.size(), c.ns.size());
        // With one header row per file, the last row must carry the number of the last file.
        EXPECT_EQ(sink.rows.back().file, static_cast<std::int64_t>(c.ns.size() - 1));
    }
    S::Meta meta;
    RecordingSink sink;
    P::parse_file(write_file("alt.xml", d406("", "urn:altceva")), sink, 0, meta);
    // The warning names the file without its folder and quotes the namespace as found.
    EXPECT_EQ(meta.warnings, std::vector<std::string>{
        "Namespace necunoscut în alt.xml: urn:altceva. Fișierul a fost citit, dar verificați că "
        "este o declarație D406."});
}

// Sections, units and fields are matched by local name alone, so a mix of prefixes and even a
// foreign namespace does not matter. The declaration comes from the namespace of the root element.
TEST(ParserNamespaces, PrefixedElementsMatchByLocalName) {
    auto r = read(R"(<?xml version="1.0"?>
<n:AuditFile xmlns:n="mfp:anaf:dgti:d406:declaratie:v1" xmlns:o="urn:other">
<n:Header><n:AuditFileVersion>2</n:AuditFileVersion></n:Header>
<o:MasterFiles><o:UOMTable><n:UOMTableEntry><o:UnitOfMeasure>KG</o:UnitOfMeasure></n:UOMTableEntry></o:UOMTable></o:MasterFiles>
</n:AuditFile>)");
    EXPECT_EQ(r->meta.declaration, "D406");
    auto uom = r->sink.of("uom");
    ASSERT_EQ(uom.size(), 1u);
    EXPECT_EQ(uom[0]["UnitOfMeasure"], "KG");
}

// An empty file, mismatched tags, a second root element, an undeclared prefix and plain text. All
// are reported as a SaftError with the same opening words.
TEST(ParserMessages, InvalidXml) {
    const char* cases[] = {
        "",
        "<AuditFile><Header></AuditFile>",
        "<AuditFile><Header/></AuditFile><AuditFile/>",
        "<AuditFile><Header><x:Name/></Header></AuditFile>",
        "nu este xml",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        RecordingSink sink;
        S::Meta meta;
        try {
            P::parse_file(write_file("bad.xml", c), sink, 0, meta);
            ADD_FAILURE() << "no error";
        } catch (const SaftError& e) {
            EXPECT_THAT(e.what(), ::testing::StartsWith("Fișierul nu este un XML valid: "));
            // Some reason must follow the opening words, whatever it is; the exact texts are
            // checked in the tests below.
            EXPECT_GT(std::string(e.what()).size(), std::string("Fișierul nu este un XML valid: ").size());
        }
        // A file is listed in the metadata only once it has been read to the end, so a failed one
        // leaves no trace there.
        EXPECT_TRUE(meta.files.empty());
    }
}

namespace {
// Each content is refused with its message; libxml2's words stay in the detail, nothing on stderr.
struct RefusedCase {
    std::string content;
    std::string message;
};
// Runs each content through the parser and checks three things: the exact message, a detail that
// is not empty, and silence on standard error. libxml2 prints its reports there by default, so
// output would show that one was not caught.
void expect_refused(const std::vector<RefusedCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        RecordingSink sink;
        S::Meta meta;
        ::testing::internal::CaptureStderr();
        try {
            P::parse_file(write_file("bad.xml", c.content), sink, 0, meta);
            ADD_FAILURE() << "no error";
        } catch (const P::XmlError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_FALSE(e.detail().empty());
        }
        // Reading the captured text also ends the capture, which must happen before the next case
        // starts a new one.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}
}  // namespace

// An empty file says so; libxml2's own reports (an encoding that does not match the bytes) reach
// the message instead of standard error.
TEST(ParserMessages, EmptyFilesAndEncodingErrorsInTheMessage) {
    const std::vector<RefusedCase> cases = {
        {"", "Fișierul nu este un XML valid: fișierul este gol."},
        {"  \n\t\r\n", "Fișierul nu este un XML valid: fișierul este gol."},
        {"\xEF\xBB\xBF\n", "Fișierul nu este un XML valid: fișierul este gol."},
        {"<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<AuditFile><Header><Name>Mărășești</Name>"
         "</Header></AuditFile>",  // UTF-8 bytes: 0x83 is no windows-1250 character
         "Fișierul nu este un XML valid: caracterele nu corespund codificării declarate în antetul fișierului."},
        // What the file holds, in Romanian; libxml2's own words stay in the error's detail.
        {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01", 19),
         "Fișierul nu este un XML valid: conținutul este binar (de exemplu o imagine, o arhivă sau un document), nu "
         "text XML."},
        {"PK\x03\x04\x14\0\x06\0\x08\0\0\0!\0",
         "Fișierul nu este un XML valid: conținutul este binar (de exemplu o imagine, o arhivă sau un document), nu "
         "text XML."},
        {"Nr;Cont;Suma\n1;4111;1832,84\n",
         "Fișierul nu este un XML valid: conține text obișnuit, nu XML (un fișier XML începe cu „<”)."},
        {"<AuditFile>\n  <Header>\n</AuditFile>",
         "Fișierul nu este un XML valid: structura XML se întrerupe la linia 3, coloana 13."},
    };
    // The detail is checked only for being present, as its wording belongs to the library.
    expect_refused(cases);
}

// An encoding the parser does not know is named; text in UTF-16 or UTF-32 that is no XML is plain
// text (both were told the XML structure broke at line 1).
TEST(ParserMessages, UnknownEncodingsAndWideTextSayWhatIsWrong) {
    // Byte order mark for little-endian UTF-16, then each ASCII character followed by a zero byte.
    // The braces matter: they list two characters, while parentheses would mean a count and a fill
    // character.
    auto utf16le = [](std::string_view ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) out += std::string{c, '\0'};
        return out;
    };
    auto utf16be = [](std::string_view ascii) {
        std::string out = "\xFE\xFF";
        for (char c : ascii) out += std::string{'\0', c};
        return out;
    };
    // The mark is FF FE 00 00 and needs its explicit length. Cut at the first zero it would be FF
    // FE, the mark of little-endian UTF-16.
    auto utf32le = [](std::string_view ascii) {
        std::string out("\xFF\xFE\0\0", 4);
        for (char c : ascii) out += std::string{c, '\0', '\0', '\0'};
        return out;
    };
    const std::string plain = "Fișierul nu este un XML valid: conține text obișnuit, nu XML (un fișier XML începe cu „<”).";
    const std::vector<RefusedCase> cases = {
        {"<?xml version=\"1.0\" encoding=\"FOO-BAR\"?>\n<AuditFile/>\n",
         "Fișierul nu este un XML valid: codificarea declarată în antetul fișierului („FOO-BAR”) nu este cunoscută."},
        {"\xEF\xBB\xBF<?xml version='1.0' encoding = 'x-necunoscut-9'?><AuditFile/>",
         "Fișierul nu este un XML valid: codificarea declarată în antetul fișierului („x-necunoscut-9”) nu este "
         "cunoscută."},
        {utf16le("Nr;Cont;Suma\r\n1;4111;1832,84\r\n"), plain},
        {utf16le("  \r\n\tSalut"), plain},
        {utf16be("Salut lume\n"), plain},
        {utf32le("Salut lume\n"), plain},
    };
    expect_refused(cases);
    // UTF-16 XML is still read as XML.
    const std::string xml16 = utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<AuditFile>\n  <Header>\n</AuditFile>");
    try {
        RecordingSink sink;
        S::Meta meta;
        P::parse_file(write_file("bad.xml", xml16), sink, 0, meta);
        ADD_FAILURE() << "no error";
    } catch (const P::XmlError& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("Fișierul nu este un XML valid: structura XML se întrerupe la linia 4"));
    }
}

// A well-formed file without a Header is refused when it is the first one. The same file is
// accepted once the same Meta has seen a file with a Header.
TEST(ParserMessages, MissingHeader) {
    const std::string no_header = "<AuditFile xmlns=\"urn:x\"><MasterFiles/></AuditFile>";
    const fs::path p = write_file("fără_antet.xml", no_header);
    RecordingSink sink;
    S::Meta meta;
    std::vector<std::int64_t> calls;
    try {
        P::parse_file(p, sink, 0, meta, [&](auto a, auto, auto) { calls.push_back(a); });
        ADD_FAILURE() << "no error";
    } catch (const SaftError& e) {
        EXPECT_STREQ(e.what(),
                     "fără_antet.xml nu pare a fi un fișier SAF-T (D406): lipsește secțiunea Header.");
    }
    // No progress is reported for a refused file.
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(meta.files.empty());
    EXPECT_EQ(meta.namespace_, "urn:x");  // the namespace step runs before the check
    EXPECT_EQ(meta.warnings.size(), 1u);

    // As a later file of a build that already has a header, it is accepted.
    S::Meta meta2;
    P::parse_file(write_file("a.xml", d406("")), sink, 0, meta2);
    // Same path as the one refused above; what differs is meta2, which already holds the header of
    // a.xml.
    P::parse_file(p, sink, 1, meta2);
    EXPECT_EQ(meta2.files.size(), 2u);

    // A path that does not exist is reported by the file system and not as an XML error. The x.xml
    // written here only serves to get at the test's folder.
    EXPECT_THROW(P::parse_file(write_file("x.xml", "") .parent_path() / "nu_exista.xml", sink, 0, meta2),
                 fs::filesystem_error);
}

// A reference to an entity ends the parse with an error instead of being replaced by its text. The
// error gives the line of the reference, and no row reaches the sink before it.
TEST(ParserMessages, EntitiesAreNeverExpanded) {
    RecordingSink sink;
    S::Meta meta;
    // Nine levels of ten references each: a billion copies if anything were expanded.
    try {
        P::parse_file(fs::path(SAFT_TEST_FIXTURES) / "billion_laughs.xml", sink, 0, meta);
        ADD_FAILURE() << "no error";
    } catch (const P::XmlError& e) {
        EXPECT_THAT(e.detail(), ::testing::HasSubstr("lol9"));  // the library's report, for the log
        EXPECT_THAT(e.what(), ::testing::HasSubstr("la linia 15"));
    }
    EXPECT_TRUE(sink.rows.empty());

    // A DTD without entity references is read normally.
    auto r = read("<?xml version=\"1.0\"?><!DOCTYPE AuditFile [<!ENTITY x \"y\">]>"
                  "<AuditFile><Header><AuditFileVersion>1</AuditFileVersion></Header></AuditFile>");
    EXPECT_EQ(r->sink.of("header").size(), 1u);
}

// The cancel callback is heeded between units, not inside one. A unit that has started delivers
// all its rows, so the sink is not left with part of a transaction.
TEST(ParserControl, CancelStopsAfterTheUnitInProgress) {
    std::string body = "<GeneralLedgerEntries><Journal>";
    for (int t = 0; t < 3; ++t)
        body += "<Transaction><TransactionLine><TaxInformation/></TransactionLine>"
                "<TransactionLine><Analysis/></TransactionLine></Transaction>";
    body += "</Journal></GeneralLedgerEntries>";
    RecordingSink sink;
    S::Meta meta;
    bool stop = false;
    // Asks to stop at the very first gl_entries row, in the middle of the first of three
    // transactions.
    sink.on_add = [&](const Rec& r) { if (r.table == "gl_entries") stop = true; };
    try {
        // The empty braces stand for no progress callback; the cancel callback comes after it.
        P::parse_file(write_file("cancel.xml", d406(body)), sink, 0, meta, {}, [&] { return stop; });
        ADD_FAILURE() << "not cancelled";
    } catch (const InterruptedError& e) {
        EXPECT_STREQ(e.what(), "Citire anulata");
    }
    // The first transaction is complete: both lines, each with its child row. Nothing of the other
    // two follows.
    EXPECT_EQ(sink.order(), (std::vector<std::string>{"header", "gl_entries", "tax_info",
                                                      "gl_entries", "analysis"}));
    EXPECT_EQ(meta.rows.at("gl_entries"), 2);
    // The row counts show what was delivered, but an interrupted file is not listed as read.
    EXPECT_TRUE(meta.files.empty());
}

// An exception thrown by the sink must reach the caller unchanged, not turned into an XML error.
// The body also leaves out MasterFiles: the unit is found by UOMTable and UOMTableEntry alone.
TEST(ParserControl, SinkErrorsPassThrough) {
    struct Failing : RecordingSink {
        void add(const S::Table& t, const P::Row& r) override {
            // Thrown before the base class records anything, so the row counts as refused.
            if (t.name == "uom") throw std::runtime_error("disc plin");
            RecordingSink::add(t, r);
        }
    } sink;
    S::Meta meta;
    const auto p = write_file("fail.xml", d406("<UOMTable><UOMTableEntry/></UOMTable>"));
    // The inner catch checks the text and throws again, so that EXPECT_THROW can check the type.
    EXPECT_THROW(
        {
            try {
                P::parse_file(p, sink, 0, meta);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "disc plin");
                throw;
            }
        },
        std::runtime_error);
    // A row is counted only after the sink has accepted it, so the refused table has no entry at
    // all, while the header delivered before it counts as 1.
    EXPECT_EQ(meta.rows.count("uom"), 0u);
    EXPECT_EQ(meta.rows.at("header"), 1);
}

// Enough units for several reports to be possible. The limit is worked out from the measured time,
// so the test does not depend on the speed of the machine.
TEST(ParserControl, ProgressCadence) {
    std::string body = "<MasterFiles><UOMTable>";
    for (int i = 0; i < 20000; ++i) body += "<UOMTableEntry><UnitOfMeasure>U</UnitOfMeasure></UOMTableEntry>\n";
    body += "</UOMTable></MasterFiles>";
    const auto p = write_file("progress.xml", d406(body));
    const auto size = static_cast<std::int64_t>(fs::file_size(p));
    RecordingSink sink;
    S::Meta meta;
    std::vector<std::array<std::int64_t, 3>> calls;
    const auto t0 = std::chrono::steady_clock::now();
    P::parse_file(p, sink, 0, meta, [&](auto a, auto b, auto c) { calls.push_back({a, b, c}); });
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front()[2], 1);  // the first unit is always reported
    // One header row plus 20000 units of measure gives 20001.
    EXPECT_EQ(calls.back(), (std::array<std::int64_t, 3>{size, size, 20001}));
    // At most one report per 0.15 s during the read, plus the final one.
    EXPECT_LE(static_cast<double>(calls.size() - 2), elapsed / 0.15 + 1e-9);
    // Bytes and rows never go backwards from one report to the next, and the total stays the same
    // throughout.
    for (std::size_t i = 1; i < calls.size(); ++i) {
        EXPECT_LE(calls[i - 1][0], calls[i][0]);
        EXPECT_LE(calls[i - 1][2], calls[i][2]);
        EXPECT_EQ(calls[i][1], size);
    }
}

// libxml2 keeps the line of a node in 16 bits, so lines past 65535 cannot be taken from the node
// itself. One customer starts just below that limit, and the other rows lie well beyond it.
TEST(ParserLines, TrueLinesBeyondSixteenBits) {
    // Customers start on 65534 and 70000; a transaction line on 80000, its tax block below it.
    std::string xml = "<AuditFile>\n<Header><AuditFileVersion>1</AuditFileVersion></Header>\n"
                      "<MasterFiles><Customers>\n";  // lines 1-3
    // Number of the line that the next append will start on. Each append that is followed by more
    // padding must raise it by the line breaks it wrote.
    int line = 4;
    // Fills up with one-line comments until the next append lands on the target line. It does
    // nothing when the target has already been passed.
    auto pad_to = [&](int target) {
        while (line < target) {
            xml += "<!-- -->\n";
            ++line;
        }
    };
    pad_to(65534);
    xml += "<Customer><CustomerID>A</CustomerID></Customer>\n";
    ++line;
    pad_to(70000);
    xml += "<Customer>\n<CustomerID>B</CustomerID></Customer>\n";
    // This customer covers two lines, and its row must report the first, 70000, where the start
    // tag is.
    line += 2;
    xml += "</Customers></MasterFiles><GeneralLedgerEntries><Journal><Transaction>\n";
    ++line;
    pad_to(80000);
    xml += "<TransactionLine>\n<RecordID>1</RecordID>\n<TaxInformation>\n<TaxCode>1</TaxCode>\n"
           "</TaxInformation></TransactionLine>\n";
    xml += "</Transaction></Journal></GeneralLedgerEntries></AuditFile>\n";
    auto r = read(xml, "lines.xml");
    auto cu = r->sink.of("customers");
    ASSERT_EQ(cu.size(), 2u);
    EXPECT_EQ(cu[0].line, 65534);
    EXPECT_EQ(cu[1].line, 70000);
    auto gl = r->sink.of("gl_entries");
    ASSERT_EQ(gl.size(), 1u);
    EXPECT_EQ(gl[0].line, 80000);
    // TransactionLine is on 80000 and RecordID on 80001, so the tax block is on 80002.
    EXPECT_EQ(r->sink.of("tax_info").at(0).line, 80002);
}

// The same two invoices, with and without a comment and an instruction between them, must give
// equal values in every column.
TEST(ParserRead, CommentsAndInstructionsBetweenUnitsChangeNothing) {
    const std::string inv = "<Invoice><InvoiceNo>1</InvoiceNo><InvoiceLine><AccountID>7</AccountID>"
                            "</InvoiceLine></Invoice>";
    auto plain = read(d406("<SalesInvoices>" + inv + inv + "</SalesInvoices>"));
    auto noisy = read(d406("<SalesInvoices>" + inv + "<!-- c --><?pi x?>" + inv + "</SalesInvoices>"));
    auto a = plain->sink.of("sales_invoices"), b = noisy->sink.of("sales_invoices");
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(a[i].v, b[i].v);
}

// Invoice is a unit below SalesInvoices, but below an unknown parent it means nothing. A thousand
// of them give no rows and no error.
TEST(ParserRead, UnknownSectionsAreSkipped) {
    std::string big = "<Straniu>";
    for (int i = 0; i < 1000; ++i) big += "<Invoice><InvoiceLine><AccountID>1</AccountID></InvoiceLine></Invoice>";
    big += "</Straniu>";
    auto r = read(d406(big));
    EXPECT_EQ(r->sink.order(), std::vector<std::string>{"header"});
}

// The inner Customer ends before the outer one, so B is delivered before A. Its content is then
// gone from the outer element: A gets its own name a, although b came first in the XML and the
// first value would otherwise win. C shows that nothing is left over for the next unit.
TEST(ParserRead, UnitInsideUnitIsReadFirstAndEmptied) {
    auto r = read(d406(R"(<MasterFiles><Customers><Customer><CustomerID>A</CustomerID>
<Customers><Customer><CustomerID>B</CustomerID><CompanyStructure><Name>b</Name></CompanyStructure></Customer></Customers>
<CompanyStructure><Name>a</Name></CompanyStructure></Customer>
<Customer><CustomerID>C</CustomerID></Customer></Customers></MasterFiles>)"));
    auto cu = r->sink.of("customers");
    ASSERT_EQ(cu.size(), 3u);
    EXPECT_EQ(cu[0]["CustomerID"], "B");
    EXPECT_EQ(cu[0]["Name"], "b");
    EXPECT_EQ(cu[1]["CustomerID"], "A");
    EXPECT_EQ(cu[1]["Name"], "a");
    EXPECT_EQ(cu[2]["CustomerID"], "C");
    EXPECT_EQ(cu[2]["Name"], std::nullopt);
}

// Every line row knows the place of its note (the unit element's start tag: its line and count, as
// _line and _nth are counted), so two notes alike in every value are still two notes.
TEST(ParserRead, LinesCarryTheirNotesPlace) {
    // Two copies of this text stand on one line of the document and are equal in every value, so
    // only the count tells them apart.
    const std::string twin = "<Transaction><TransactionID>T1</TransactionID><TransactionLine><RecordID>1</RecordID>"
                             "</TransactionLine><TransactionLine><RecordID>2</RecordID></TransactionLine></Transaction>";
    const auto r = read(d406(
        "<MasterFiles><TaxTable><TaxTableEntry><TaxType>300</TaxType><TaxCodeDetails><TaxCode>1</TaxCode>"
        "</TaxCodeDetails>\n<TaxCodeDetails><TaxCode>2</TaxCode></TaxCodeDetails></TaxTableEntry></TaxTable>"
        "<Customers><Customer><CustomerID>C</CustomerID></Customer></Customers></MasterFiles>\n"
        "<GeneralLedgerEntries><Journal>\n" + twin + twin + "\n<Transaction>\n<TransactionID>T1</TransactionID>\n"
        "<TransactionLine><RecordID>1</RecordID>\n<TaxInformation><TaxCode>1</TaxCode></TaxInformation>"
        "</TransactionLine>\n</Transaction></Journal></GeneralLedgerEntries>\n"
        "<SourceDocuments><Payments><Payment><PaymentRefNo>P</PaymentRefNo></Payment></Payments></SourceDocuments>"));
    const struct {
        std::string table;
        std::vector<std::pair<std::int64_t, std::int64_t>> places;  // (note line, note count) per row
    } cases[] = {
        {"gl_entries", {{7, 1}, {7, 1}, {7, 2}, {7, 2}, {8, 1}}},
        {"tax_table", {{4, 1}, {4, 1}}},
        {"payments", {{13, 1}}},  // a document without lines: its one row stands for the note
        {"customers", {{0, 0}}},
        {"tax_info", {{0, 0}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::int64_t, std::int64_t>> got;
        for (const Rec& row : r->sink.of(c.table)) got.emplace_back(row.note_line, row.note_nth);
        EXPECT_EQ(got, c.places) << c.table;
    }
    // The line rows of the third note stand on their own lines, below its start tag.
    EXPECT_EQ(r->sink.of("gl_entries").back().line, 10);
}
