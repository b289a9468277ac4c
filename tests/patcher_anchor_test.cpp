// Records that share a line: found by their start tag's count on that line, whatever the two
// parsers make of their values; encodings named the way the reader accepts them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "d406_fixture.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/encoding.h"
#include "velmora_saft/editor/patcher.h"

namespace {

namespace fs = std::filesystem;
namespace P = velmora_saft::editor::patcher;
namespace M = velmora_saft::editor::model;
namespace store = velmora_saft::core::store;
using M::Edit;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<store::Project> build(const fs::path& file, const fs::path& db) {
    store::BuildOptions o;
    o.db_path = db;
    o.reuse = false;
    return store::Project::build({file}, o);
}

// One source file analysed into a project of its own, and the place of its copy.
struct One {
    saft_test::TempDir dir{"anchor"};
    fs::path src;
    std::string xml;
    std::unique_ptr<store::Project> p;
    explicit One(std::string text) : xml(std::move(text)) {
        src = dir.path / "s.xml";
        saft_test::write_text(src, xml);
        p = build(src, dir.path / "p.duckdb");
    }
    fs::path out() const { return dir.path / "out" / "c.xml"; }
    Edit cell(const std::string& table, std::int64_t row, const std::string& column, const std::string& value) {
        return M::make_edit(*p, table, row, column, value);
    }
    P::ApplyReport apply(const std::vector<Edit>& edits, P::ApplyOptions o = {}) {
        return P::apply_edits(*p, edits, {{0, out()}}, o);
    }
    std::string copy() const { return slurp(out()); }
    std::int64_t scalar(const std::string& sql) { return p->scalar(sql).as_int(); }
};

// The source with only the bytes [at, at + n) replaced by `text`.
std::string changed(const std::string& src, std::size_t at, std::size_t n, const std::string& text) {
    std::string out = src;
    out.replace(at, n, text);
    return out;
}

std::string one_line(std::string xml) {
    std::erase(xml, '\n');
    return xml;
}

// The fixture's sales invoice with one line per entry, each with the fixture's Quantity replaced
// by the entry, all on one line.
std::string sales_lines(const std::vector<std::string>& quantities) {
    std::string xml = saft_test::d406_xml({});
    const auto a = xml.find("<InvoiceLine>");
    const auto b = xml.find("</InvoiceLine>") + 14;
    const std::string line = xml.substr(a, b - a);
    std::string all;
    for (const std::string& q : quantities) {
        std::string l = line;
        l.replace(l.find("<Quantity>2</Quantity>"), 22, q);
        all += l;
    }
    xml.replace(a, b - a, all);
    return one_line(xml);
}

// Where the k-th (from 0) occurrence of `what` starts.
std::size_t nth_find(const std::string& s, const std::string& what, int k) {
    std::size_t at = s.find(what);
    while (k-- > 0 && at != std::string::npos) at = s.find(what, at + 1);
    return at;
}

// ---------------------------------------------------------------- namesakes under other parents

// The fixture with a supplier whose Company structure holds the given bank account, on one line.
std::string with_supplier_bank(const std::string& bank) {
    std::string xml = saft_test::d406_xml({});
    xml.insert(xml.find("</MasterFiles>"),
               "<Suppliers><Supplier><CompanyStructure><RegistrationNumber>RO9</RegistrationNumber><Name>Furnizor</Name>" +
                   bank + "</CompanyStructure><SupplierID>S1</SupplierID><AccountID>401</AccountID></Supplier></Suppliers>");
    return one_line(xml);
}

TEST(PatcherAnchor, AHeaderBankAccountIsNeverTakenForAPartnersNamesake) {
    const std::string header_iban = "RO49AAAA1B310075938400000";
    struct Case {
        const char* name;
        std::string supplier_bank;
        std::string column, value;
        std::string where;  // text of the header's account the change goes after (insert) or replaces
    };
    const std::vector<Case> cases{
        {"missing field, partner has it empty", "<BankAccount><IBANNumber>RO02X</IBANNumber><CurrencyCode/></BankAccount>",
         "CurrencyCode", "EUR", "insert"},
        {"same value in a partner's account", "<BankAccount><IBANNumber>" + header_iban + "</IBANNumber></BankAccount>",
         "IBANNumber", "RO49AAAA1B310075938400009", "replace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        One f(with_supplier_bank(c.supplier_bank));
        ASSERT_EQ(f.scalar("SELECT COUNT(DISTINCT _line) FROM header_bank"), 1);
        ASSERT_EQ(f.scalar("SELECT _nth FROM header_bank WHERE _row = 1"), 1);
        const Edit e = f.cell("header_bank", 1, c.column, c.value);
        const auto r = f.apply({e});
        ASSERT_TRUE(r.refused.empty()) << r.refused[0].second;
        ASSERT_EQ(r.applied.size(), 1u);
        const std::string& s = f.xml;
        const std::size_t iban = s.find(header_iban) ;
        if (c.where == "insert") {
            const std::size_t at = s.find("</IBANNumber>", iban) + 13;
            EXPECT_EQ(f.copy(), changed(s, at, 0, "<CurrencyCode>EUR</CurrencyCode>"));
        } else {
            EXPECT_EQ(f.copy(), changed(s, iban, header_iban.size(), c.value));
        }
    }
}

// ---------------------------------------------------------------- twins the two parsers read apart

TEST(PatcherAnchor, TwinsOnOneLineAreFoundByTheirPlaceWhateverTheirValuesRead) {
    struct Case {
        const char* name;
        std::vector<std::string> quantities;  // the lines' Quantity elements ("" none)
        std::int64_t row;                     // the sales row corrected
    };
    const std::string empty_cdata = "<Quantity>1</Quantity><Description><![CDATA[]]></Description>";
    const std::vector<Case> cases{
        {"NaN beside no value, the second", {"<Quantity>NaN</Quantity>", ""}, 2},
        {"NaN beside no value, the first", {"<Quantity>NaN</Quantity>", ""}, 1},
        {"-0 beside 0 and 0", {"<Quantity>-0</Quantity>", "<Quantity>0</Quantity>", "<Quantity>0</Quantity>"}, 2},
        {"-0 beside 0 and 0, the last", {"<Quantity>-0</Quantity>", "<Quantity>0</Quantity>", "<Quantity>0</Quantity>"}, 3},
        {"empty CDATA beside no text", {empty_cdata, "<Quantity>1</Quantity>"}, 2},
        {"empty CDATA beside no text, the first", {empty_cdata, "<Quantity>1</Quantity>"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        One f(sales_lines(c.quantities));
        ASSERT_EQ(f.scalar("SELECT COUNT(DISTINCT _line) FROM sales_invoices"), 1);
        const Edit e = f.cell("sales_invoices", c.row, "AccountID", "708");
        const auto r = f.apply({e});
        if (!r.refused.empty()) {
            ADD_FAILURE() << r.refused[0].second;
            continue;  // the other cases still run
        }
        EXPECT_EQ(r.applied.size(), 1u);
        // The k-th invoice line's AccountID.
        const std::size_t at = f.xml.find("<AccountID>707", nth_find(f.xml, "<InvoiceLine>", static_cast<int>(c.row - 1))) + 11;
        EXPECT_EQ(f.copy(), changed(f.xml, at, 3, "708"));
    }
}

TEST(PatcherAnchor, TwinsPastLine65535AreCountedOnTheLineBothParsersReport) {
    // The invoice's identical lines share one line far down the file.
    std::string xml = sales_lines({"<Quantity>0</Quantity>", "<Quantity>0</Quantity>", "<Quantity>0</Quantity>"});
    xml.insert(xml.find("<Header>"), std::string(70000, '\n'));
    One f(xml);
    ASSERT_EQ(f.scalar("SELECT COUNT(*) FROM sales_invoices WHERE _line = 70001"), 3);
    ASSERT_EQ(f.scalar("SELECT string_agg(_nth::VARCHAR, ',' ORDER BY _row) = '1,2,3' FROM sales_invoices"), 1);
    const Edit e = f.cell("sales_invoices", 3, "AccountID", "708");
    const auto r = f.apply({e});
    ASSERT_TRUE(r.refused.empty()) << r.refused[0].second;
    const std::size_t at = f.xml.find("<AccountID>707", nth_find(f.xml, "<InvoiceLine>", 2)) + 11;
    EXPECT_EQ(f.copy(), changed(f.xml, at, 3, "708"));
}

TEST(PatcherAnchor, RecordsAreCountedInTheOrderTheyStandInTheFile) {
    // Received invoices before issued ones, their first lines alike: the issued invoice's line is
    // the second InvoiceLine of the line, and its correction lands there.
    std::string xml = saft_test::d406_xml({});
    xml.insert(xml.find("<SalesInvoices>"), saft_test::purchases_like_sales(xml));
    One f(one_line(xml));
    ASSERT_EQ(f.scalar("SELECT _nth FROM purchase_invoices WHERE _row = 1"), 1);
    ASSERT_EQ(f.scalar("SELECT _nth FROM sales_invoices WHERE _row = 1"), 2);
    for (const char* table : {"sales_invoices", "purchase_invoices"}) {
        SCOPED_TRACE(table);
        const Edit e = f.cell(table, 1, "Quantity", "3");
        const auto r = f.apply({e});
        ASSERT_TRUE(r.refused.empty()) << r.refused[0].second;
        const int k = std::string(table) == "sales_invoices" ? 1 : 0;
        const std::size_t at = nth_find(f.xml, "<Quantity>2", k) + 10;
        EXPECT_EQ(f.copy(), changed(f.xml, at, 1, "3"));
    }
}

TEST(PatcherAnchor, ARecordFoundByItsPlaceIsOnlyTakenWhenItsFieldsConfirmIt) {
    // Three records on one line; the probe names the second start tag of L, whatever its parent.
    const std::string xml = "<R><L><A>1</A><V>x</V></L><M><L><A>1</A><V>y</V></L></M><L><A>1</A><V>z</V></L></R>";
    saft_test::TempDir d("anchor-locate");
    saft_test::write_text(d.path / "f.xml", xml);
    const P::SourceFile f(d.path / "f.xml");
    std::vector<P::Probe> probes(3, P::Probe{1, "L", 0, "V", false, 2});
    probes[2].nth = 3;
    const P::SigField a{"A", "1", "TEXT"};
    // Ranks that would pick other records are not used: the place decides.
    const P::Signatures ident{{0, {{a, {"V", "y", "TEXT"}}, 3}}, {1, {{a, {"V", "x", "TEXT"}}, 1}}};
    const auto r = P::_locate(f, probes, {}, ident);
    ASSERT_EQ(r.found[0].size(), 1u);
    EXPECT_EQ(r.found[0][0].text, "y");
    EXPECT_TRUE(r.found[1].empty());  // the second L holds y, not the x the analysis read
    EXPECT_EQ(r.mismatched.at(1), (P::FieldMismatch{"V", "y", "x"}));
    ASSERT_EQ(r.found[2].size(), 1u);  // no signature: the place alone
    EXPECT_EQ(r.found[2][0].text, "z");
    EXPECT_TRUE(r.unsure.empty());

    // Without its count, a correction on a line with several records of its name and nothing to
    // tell them apart is refused, never given to the one that happens to hold the field.
    const auto legacy = P::_locate(f, {P::Probe{1, "L", 0, "V", false, 0}});
    EXPECT_EQ(legacy.unsure, std::set<std::size_t>{0});
}

TEST(PatcherAnchor, AProjectOfAnEarlierLayoutRefusesWhatItCannotPlaceAndWritesTheRest) {
    // Stored before rows carried their count: twins on one line are refused, never ranked; a
    // record alone on its line is written as before.
    for (const bool single_line : {true, false}) {
        SCOPED_TRACE(single_line);
        std::string xml = sales_lines({"<Quantity>NaN</Quantity>", ""});
        if (!single_line) {
            const auto second = nth_find(xml, "<InvoiceLine>", 1);
            xml.insert(second, "\n");
        }
        One f(xml);
        f.p->con.execute("ALTER TABLE sales_invoices DROP COLUMN _nth");
        f.p->con.execute("CREATE TABLE _edits (id BIGINT PRIMARY KEY, tbl VARCHAR, row_id BIGINT, col VARCHAR, "
                         "old VARCHAR, new VARCHAR, file INTEGER, anchor_line BIGINT, anchor_tag VARCHAR, up INTEGER, "
                         "path VARCHAR, kind VARCHAR, note VARCHAR, source VARCHAR, created TIMESTAMP)");
        Edit e = f.cell("sales_invoices", 2, "AccountID", "708");
        EXPECT_EQ(e.anchor_nth, 0);
        M::save_edit(*f.p, e);  // the older store takes the count's column
        const auto stored = M::load_edits(*f.p);
        ASSERT_EQ(stored.size(), 1u);
        const auto r = f.apply(stored);
        if (single_line) {
            ASSERT_EQ(r.refused.size(), 1u);
            EXPECT_EQ(r.refused[0].second, "Pe aceeași linie sunt mai multe elemente identice; corectura nu poate fi atribuită sigur.");
            EXPECT_FALSE(fs::exists(f.out()));
        } else {
            ASSERT_TRUE(r.refused.empty()) << r.refused[0].second;
            const std::size_t at = f.xml.find("<AccountID>707", nth_find(f.xml, "<InvoiceLine>", 1)) + 11;
            EXPECT_EQ(f.copy(), changed(f.xml, at, 3, "708"));
        }
    }
}

// ---------------------------------------------------------------- a start tag that cannot be read

TEST(PatcherAnchor, AStartTagThatCannotBeReadRefusesThatCorrectionAsUnlocatable) {
    One f(saft_test::d406_xml({}));
    const Edit e = f.cell("customers", 1, "Name", "Client Nou");
    // Once the locator has read the file, the value's start tag loses its ">" (same size, so only
    // the reading of the start tag meets it).
    bool done = false;
    P::ApplyOptions o;
    o.cancelled = [&] {
        if (!done) {
            done = true;
            const auto at = f.xml.find("<Name>Client");
            const int fd = ::open(f.src.c_str(), O_WRONLY);
            EXPECT_GE(fd, 0);
            EXPECT_EQ(::pwrite(fd, "\"", 1, static_cast<off_t>(at + 5)), 1);
            ::close(fd);
        }
        return false;
    };
    const auto r = f.apply({e}, o);
    ASSERT_TRUE(done);
    ASSERT_EQ(r.refused.size(), 1u);
    EXPECT_EQ(r.refused[0].second, "Element de nelocalizat");
    EXPECT_TRUE(r.applied.empty());
}

// ---------------------------------------------------------------- encoding names

TEST(PatcherAnchor, EveryEncodingNameTheReaderAcceptsIsWrittenAndKeptAsDeclared) {
    for (const std::string name : {"UTF8", "utf8", "UTF_8", "x-cp1250"}) {
        SCOPED_TRACE(name);
        std::string xml = saft_test::d406_xml({});
        xml.replace(xml.find("UTF-8"), 5, name);
        if (name == "x-cp1250") xml = velmora_saft::editor::encoding::encode(xml, "windows-1250");
        One f(xml);
        const Edit e = f.cell("customers", 1, "Name", "Client Ăă Ț");
        const auto r = f.apply({e});
        ASSERT_TRUE(r.refused.empty()) << r.refused[0].second;
        ASSERT_EQ(r.applied.size(), 1u);
        // windows-1250 has Ă and ă but not Ț: a character reference stands for it.
        const std::string old_name = name == "x-cp1250" ? std::string("Client &#538;") : std::string("Client Ț");
        const std::string new_name = name == "x-cp1250" ? std::string("Client \xC3\xE3 &#538;") : std::string("Client Ăă Ț");
        const auto at = f.xml.find("<Name>" + old_name + "<") + 6;
        EXPECT_EQ(f.copy(), changed(f.xml, at, old_name.size(), new_name));
        saft_test::TempDir d("anchor-readback");
        auto q = build(f.out(), d.path / "q.duckdb");
        EXPECT_EQ(q->scalar("SELECT Name FROM customers").to_string(), "Client Ăă Ț");
    }
}

}  // namespace
