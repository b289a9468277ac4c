// Writing corrected copies: decisions and refusals, insertion of missing elements, control
// totals, and the safety of the source and destination files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "any_user.h"
#include "d406_fixture.h"
#include "velmora_saft/core/digest.h"
#include "velmora_saft/core/outputs.h"
#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/temp_file.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/editor/encoding.h"
#include "velmora_saft/editor/fixes.h"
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

// The temporary files of `target` (made by the writer) left in its folder.
std::vector<std::string> temporaries_of(const fs::path& target) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(target.parent_path(), ec))
        if (velmora_saft::core::temp_file::is_temp_of(e.path(), target)) out.push_back(e.path().filename().string());
    return out;
}

// The old fixed temporary name of a copy or log ("c.xml.tmp"): now someone else's file.
fs::path fixed_tmp(const fs::path& target) {
    fs::path t = target;
    t += ".tmp";
    return t;
}

std::unique_ptr<store::Project> build(const std::vector<fs::path>& files, const fs::path& db) {
    store::BuildOptions o;
    o.db_path = db;
    o.reuse = false;
    return store::Project::build(files, o);
}

// Source files analysed into a project, and a place for the copies.
struct Files {
    saft_test::TempDir dir{"apply"};
    std::vector<fs::path> src;
    std::vector<std::string> xml;
    std::unique_ptr<store::Project> p;
    explicit Files(std::vector<std::string> texts) : xml(std::move(texts)) {
        for (std::size_t i = 0; i < xml.size(); ++i) {
            src.push_back(dir.path / name("s", i));
            saft_test::write_text(src.back(), xml[i]);
        }
        p = build(src, dir.path / "p.duckdb");
    }
    fs::path out(std::size_t i = 0) const { return dir.path / "out" / name("c", i); }
    static std::string name(const char* stem, std::size_t i) {
        std::string n(stem);
        n += std::to_string(i);
        n += ".xml";
        return n;
    }
    Edit cell(const std::string& table, std::int64_t row, const std::string& column, const std::string& value) {
        return M::make_edit(*p, table, row, column, value);
    }
    P::ApplyReport apply(const std::vector<Edit>& edits, P::ApplyOptions o = {}) {
        std::map<std::int64_t, fs::path> targets;
        for (std::size_t i = 0; i < src.size(); ++i) targets[static_cast<std::int64_t>(i)] = out(i);
        return P::apply_edits(*p, edits, targets, o);
    }
    // The copy read back by the reader: one value of a table.
    std::string read_back(std::size_t i, const std::string& sql) {
        saft_test::TempDir d("readback");
        auto q = build({out(i)}, d.path / "q.duckdb");
        const auto v = q->scalar(sql);
        return v.is_null() ? "NULL" : v.to_string();
    }
};

// Bytes of `copy` that differ from `src` lie only in the [start, end) ranges of `src`, each
// replaced by the given text.
void expect_only(const std::string& src, const std::string& copy,
                 const std::vector<std::tuple<std::size_t, std::size_t, std::string>>& changes) {
    std::string want;
    std::size_t at = 0;
    for (const auto& [a, b, text] : changes) {
        want += src.substr(at, a - at) + text;
        at = b;
    }
    want += src.substr(at);
    EXPECT_EQ(copy, want);
}

// The refusals of a run whose source is gone or changed, for one file named so; an analysis of one
// file is made again of that file, one of several of all of them.
std::string gone_sentence(const std::string& name, bool one_file = false) {
    return "Fișierul " + name +
           " nu mai există unde a fost analizat; copia corectată nu a fost scrisă. Puneți fișierul la loc sau "
           "analizați din nou " + std::string(one_file ? "fișierul" : "fișierele") +
           " și refaceți corecturile pe noua analiză.";
}
std::string changed_sentence(const std::string& name) {
    return "Fișierul " + name +
           " s-a modificat după ce a fost analizat; copia corectată nu a fost scrisă. Analizați din nou fișierul "
           "și refaceți corecturile pe noua analiză.";
}

std::vector<std::string> reasons(const P::ApplyReport& r) {
    std::vector<std::string> out;
    for (const auto& [e, why] : r.refused) out.push_back(why);
    return out;
}

// ---------------------------------------------------------------- values

TEST(PatcherApply, NoCorrectionsWriteNothing) {
    Files f({saft_test::d406_xml({})});
    const auto r = f.apply({});
    EXPECT_TRUE(r.applied.empty() && r.refused.empty() && r.outputs.empty() && r.logs.empty());
    EXPECT_FALSE(fs::exists(f.out()));
}

TEST(PatcherApply, ACorrectionChangesOnlyItsSpanAndReadsBack) {
    Files f({saft_test::d406_xml({})});
    const Edit debit = f.cell("gl_entries", 1, "DebitAmount", "150,5");
    const Edit name = f.cell("customers", 1, "Name", "Client <Ș&Ț> \"SRL\"");
    ASSERT_EQ(debit.old, "119.00");
    std::vector<std::string> progress;
    P::ApplyOptions o;
    o.progress = [&](const std::string& t) { progress.push_back(t); };
    const auto r = f.apply({name, debit}, o);
    ASSERT_TRUE(r.refused.empty()) << r.refused[0].second;
    ASSERT_EQ(r.applied.size(), 2u);
    EXPECT_EQ(r.applied[0].column, "Name");  // in file order
    EXPECT_EQ(r.outputs.at(0), f.out());
    EXPECT_EQ(r.logs.at(0), f.out().parent_path() / "c0_jurnal_corecturi.csv");
    const std::string& s = f.xml[0];
    const auto a = s.find("<Name>Client Ț</Name>") + 6;
    const auto b = s.find("<Amount>119.00") + 8;
    expect_only(s, slurp(f.out()), {{a, a + 9, "Client &lt;Ș&amp;Ț&gt; \"SRL\""}, {b, b + 6, "150.50"}});
    EXPECT_EQ(f.read_back(0, "SELECT DebitAmount FROM gl_entries WHERE _row = 1"), "150.50");
    EXPECT_EQ(f.read_back(0, "SELECT Name FROM customers"), "Client <Ș&Ț> \"SRL\"");
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), "Caut valorile în s0.xml…");
    EXPECT_TRUE(progress[1].starts_with("Caut valorile în s0.xml… ")) << progress[1];
    EXPECT_EQ(progress.back(), "Scriu c0.xml…");
    EXPECT_TRUE(temporaries_of(f.out()).empty());
    EXPECT_TRUE(temporaries_of(P::log_path(f.out())).empty());
    const std::string log = slurp(r.logs.at(0));
    EXPECT_NE(log.find(";s0.xml;gl_entries;"), std::string::npos);
}

TEST(PatcherApply, EveryRefusalSaysWhy) {
    saft_test::D406Spec spec;
    spec.gl_line_extra = "<SourceDocumentID></SourceDocumentID>";
    std::string xml = saft_test::d406_xml(spec);
    xml.replace(xml.find("<Description>C</Description>"), 28, "<Description>D</Description>");
    Files f({xml});
    Edit lost = f.cell("gl_entries", 1, "Description", "x");
    lost.anchor_line += 1;
    Edit changed = f.cell("gl_entries", 1, "DebitAmount", "5");
    changed.old = "120.00";
    Edit anywhere = f.cell("gl_entries", 2, "Description", "9");
    anywhere.table = "expert";  // no identity: both lines of the transaction hold Description D
    anywhere.anchor_nth = 0;    // nor the count of its start tag on the line
    ASSERT_EQ(anywhere.old, "D");
    Edit twice_a = f.cell("gl_entries", 2, "AccountID", "1");
    Edit twice_b = f.cell("gl_entries", 2, "AccountID", "2");
    Edit empty_a = f.cell("gl_entries", 1, "SourceDocumentID", "A");
    Edit empty_b = f.cell("gl_entries", 1, "SourceDocumentID", "B");
    Edit control = f.cell("gl_entries", 1, "Description", "a\x01");
    Edit other = f.cell("gl_entries", 1, "Description", "x");
    other.file = 3;
    Edit add_a = f.cell("gl_entries", 2, "DebitAmount", "1");
    Edit add_b = f.cell("gl_entries", 2, "DebitCurrencyCode", "RON");
    ASSERT_FALSE(add_a.old.has_value());
    add_a.path = "X/Amount";  // a made-up parent the schema lacks
    const auto r = f.apply({lost, changed, anywhere, twice_a, twice_b, empty_a, empty_b, control, other, add_a, add_b});
    const std::vector<std::string> want{
        "Valoarea nouă conține caractere de control, care nu pot fi scrise în fișierul XML.",
        "Elementul nu a fost găsit în fișier la linia " + std::to_string(lost.anchor_line) + ".",
        "Valoarea din fișier nu mai este cea așteptată (găsit „119.00”, așteptat „120.00”).",
        "Pe aceeași linie sunt mai multe elemente identice; corectura nu poate fi atribuită sigur.",
        "Schema ANAF nu permite elementul X în TransactionLine.",
        "Schema ANAF permite în TransactionLine fie DebitAmount, fie CreditAmount, nu amândouă; fișierul are deja "
        "CreditAmount. Corectați valoarea din CreditAmount sau completați DebitAmount în programul de contabilitate.",
        "Înlocuită de o altă corectură pe același câmp.",
        "Înlocuită de o altă corectură pe același câmp.",
        "Fișierul sursă nu este disponibil.",
    };
    EXPECT_EQ(reasons(r), want);
    ASSERT_EQ(r.applied.size(), 2u);
    EXPECT_EQ(r.applied[0].new_, "B");  // the later of two corrections of one empty element
    EXPECT_EQ(r.applied[1].new_, "2");
    const std::string copy = slurp(f.out());
    EXPECT_NE(copy.find("<SourceDocumentID>B</SourceDocumentID>"), std::string::npos);
    EXPECT_EQ(copy.find("<SourceDocumentID>AB"), std::string::npos);
}

TEST(PatcherApply, AFileWhoseCorrectionsAreAllRefusedGetsNoCopy) {
    Files f({saft_test::d406_xml({})});
    Edit e = f.cell("gl_entries", 1, "DebitAmount", "5");
    e.old = "1.00";
    const auto r = f.apply({e});
    EXPECT_EQ(r.refused.size(), 1u);
    EXPECT_TRUE(r.outputs.empty() && r.logs.empty());
    EXPECT_FALSE(fs::exists(f.out()));
}

TEST(PatcherApply, ASourceGoneSinceTheAnalysisIsRefused) {
    Files f({saft_test::d406_xml({})});
    const Edit e = f.cell("gl_entries", 1, "Description", "x");
    fs::remove(f.src[0]);
    try {
        const auto r = f.apply({e});
        ADD_FAILURE() << "applied " << r.applied.size() << ", refused " << r.refused.size();
    } catch (const velmora_saft::core::SaftError& err) {
        EXPECT_EQ(err.what(), gone_sentence("s0.xml", true));
    }
    EXPECT_FALSE(fs::exists(f.out().parent_path()));
}

TEST(PatcherApply, ASelfClosingElementKeepsItsAttributesAndPrefix) {
    saft_test::D406Spec spec;
    spec.gl_line_extra = "<SourceDocumentID lang=\"ro\" />";
    std::string xml = saft_test::d406_xml(spec);
    Files f({xml});
    Edit e = f.cell("gl_entries", 1, "SourceDocumentID", "F-1");
    saft_test::write_text(f.out(), "an older copy");
    // A file under the old fixed temporary name may be another writer's: it is left alone.
    saft_test::write_text(fixed_tmp(f.out()), "a leftover");
    const auto r = f.apply({e});
    EXPECT_EQ(slurp(fixed_tmp(f.out())), "a leftover");
    EXPECT_TRUE(temporaries_of(f.out()).empty());
    ASSERT_EQ(r.applied.size(), 1u);
    const auto at = xml.find("<SourceDocumentID lang");
    expect_only(xml, slurp(f.out()), {{at, at + 30, "<SourceDocumentID lang=\"ro\" >F-1</SourceDocumentID>"}});
    EXPECT_EQ(f.read_back(0, "SELECT SourceDocumentID FROM gl_entries WHERE _row = 1"), "F-1");
}

TEST(PatcherApply, ACodePageFileKeepsItsEncodingAndItsOtherBytes) {
    std::string xml = saft_test::d406_xml({});
    xml.replace(xml.find("UTF-8"), 5, "windows-1250");
    xml = velmora_saft::editor::encoding::encode(xml, "windows-1250");  // ă, ș… of the fixture
    Files f({xml});
    const Edit e = f.cell("customers", 1, "Name", "Societatea Ășț");
    ASSERT_EQ(e.old, "Client Ț");
    const auto r = f.apply({e});
    ASSERT_EQ(r.applied.size(), 1u);
    const auto a = xml.find("<Name>Client ") + 6;
    const auto b = xml.find("</Name>", a);
    expect_only(xml, slurp(f.out()), {{a, b, "Societatea \xC3&#537;&#539;"}});
    EXPECT_EQ(f.read_back(0, "SELECT Name FROM customers"), "Societatea Ășț");
}

// Encodings the reader reads and whose characters span several bytes: that file's corrections are
// refused in words naming its encoding, the other files' copies are written.
TEST(PatcherApply, AFileInAnEncodingTheWriterCannotWriteIsRefusedAlone) {
    // The fixture in ASCII, which all these encodings write as ASCII.
    std::string ascii;
    for (const unsigned char c : saft_test::d406_xml({})) {
        if (c < 0x80) ascii += static_cast<char>(c);
        else if (c >= 0xC0) ascii += 'a';
    }
    for (const char* name : {"GB18030", "GBK", "Shift_JIS", "Big5", "EUC-JP", "EUC-KR", "ISO-2022-JP", "CP1258",
                             "TCVN5712-1", "windows-1255", "TSCII"}) {
        SCOPED_TRACE(name);
        std::string other = ascii;
        other.replace(other.find("UTF-8"), 5, name);
        Files f({saft_test::d406_xml({}), other});
        const Edit e0 = f.cell("gl_entries", 1, "Description", "x");
        const Edit e1 = f.cell("gl_entries", 3, "Description", "y");
        const Edit e2 = f.cell("gl_entries", 4, "Description", "z");
        ASSERT_EQ(e1.file, 1);
        const auto r = f.apply({e0, e1, e2});
        ASSERT_EQ(r.applied.size(), 1u);
        EXPECT_EQ(f.read_back(0, "SELECT Description FROM gl_entries WHERE _row = 1"), "x");
        const std::string why = std::string("Fișierul original este scris în codificarea „") + name +
                                "”, în care copia corectată nu poate fi scrisă; corectura nu a fost aplicată.";
        EXPECT_EQ(reasons(r), (std::vector<std::string>{why, why}));
        EXPECT_FALSE(fs::exists(f.out(1)));
        EXPECT_EQ(r.outputs.size(), 1u);
    }
}

// A file in an EBCDIC code page, which the reader tells by its first bytes and analyses: that
// file's corrections are refused naming its encoding, the other file's copy is written.
TEST(PatcherApply, AnEbcdicFileIsRefusedAloneNamingItsEncoding) {
    std::string ascii;
    for (const unsigned char c : saft_test::d406_xml({})) {
        if (c < 0x80) ascii += static_cast<char>(c);
        else if (c >= 0xC0) ascii += 'a';
    }
    for (const char* name : {"IBM037", "IBM500"}) {
        SCOPED_TRACE(name);
        std::string other = ascii;
        other.replace(other.find("UTF-8"), 5, name);
        other = velmora_saft::editor::encoding::encode(other, name);
        ASSERT_TRUE(other.starts_with("\x4C\x6F\xA7\x94"));
        Files f({saft_test::d406_xml({}), other});
        const Edit e0 = f.cell("gl_entries", 1, "Description", "x");
        const Edit e1 = f.cell("gl_entries", 3, "Description", "y");
        ASSERT_EQ(e1.file, 1);
        P::ApplyReport r;
        ASSERT_NO_THROW(r = f.apply({e0, e1}));
        ASSERT_EQ(r.applied.size(), 1u);
        EXPECT_EQ(f.read_back(0, "SELECT Description FROM gl_entries WHERE _row = 1"), "x");
        EXPECT_EQ(reasons(r), (std::vector<std::string>{std::string("Fișierul original este scris în codificarea „") +
                                                        name + "”, în care copia corectată nu poate fi scrisă; "
                                                               "corectura nu a fost aplicată."}));
        EXPECT_FALSE(fs::exists(f.out(1)));
    }
}

// Files the reader reads but the writer's own reading could not follow: a code page that joins a
// letter with the next byte, an encoding named past the first KiB of the declaration, or past what
// is read of it before the copy is located. Each is that file's refusal, the other copy written.
TEST(PatcherApply, AnEncodingTheWriterCannotReadRefusesThatFileAlone) {
    std::string ascii;
    for (const unsigned char c : saft_test::d406_xml({})) {
        if (c < 0x80) ascii += static_cast<char>(c);
        else if (c >= 0xC0) ascii += 'a';
    }
    struct Case {
        const char* name;
        std::size_t pad;    // spaces before "encoding" in the declaration
        std::string text;   // put before the first "</Name>"
    };
    const Case cases[] = {
        {"windows-1255", 0, "\xF9\xEC\xE5\xED"},  // Hebrew letters
        {"Shift_JIS", 2000, ""},
        {"Shift_JIS", (1 << 20) + 10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.pad));
        std::string other = ascii;
        other.replace(other.find("encoding=\"UTF-8\""), 16, std::string(c.pad, ' ') + "encoding=\"" + c.name + "\"");
        other.insert(other.find("</Name>"), c.text);
        Files f({saft_test::d406_xml({}), other});
        const Edit e0 = f.cell("gl_entries", 1, "Description", "x");
        const Edit e1 = f.cell("gl_entries", 3, "Description", "y");
        ASSERT_EQ(e1.file, 1);
        P::ApplyReport r;
        ASSERT_NO_THROW(r = f.apply({e0, e1}));
        ASSERT_EQ(r.applied.size(), 1u);
        EXPECT_EQ(f.read_back(0, "SELECT Description FROM gl_entries WHERE _row = 1"), "x");
        EXPECT_EQ(reasons(r), (std::vector<std::string>{std::string("Fișierul original este scris în codificarea „") +
                                                        c.name + "”, în care copia corectată nu poate fi scrisă; "
                                                                 "corectura nu a fost aplicată."}));
        EXPECT_FALSE(fs::exists(f.out(1)));
    }
}

TEST(PatcherApply, WideFilesAreRefusedNotCorrupted) {
    const std::string u8 = saft_test::d406_xml({});
    std::string u16 = "\xFF\xFE";
    for (unsigned char c : u8) {  // byte by byte: only the first bytes are looked at
        u16 += static_cast<char>(c);
        u16 += '\0';
    }
    saft_test::TempDir d("wide");
    saft_test::write_text(d.path / "w.xml", u16);
    Files f({u8});
    const Edit e = f.cell("gl_entries", 1, "Description", "x");
    fs::copy_file(d.path / "w.xml", f.src[0], fs::copy_options::overwrite_existing);
    f.p->_save_sources({store::source_stamp(f.src[0])});  // taken for the file analysed
    const auto r = f.apply({e});
    ASSERT_EQ(r.refused.size(), 1u);
    EXPECT_NE(r.refused[0].second.find("UTF-16"), std::string::npos);
    EXPECT_FALSE(fs::exists(f.out()));
}

// The fixture with texts of its sales invoice line replaced.
std::string invoice_with(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::string xml = saft_test::d406_xml({});
    for (const auto& [from, to] : changes) xml.replace(xml.find(from), from.size(), to);
    return xml;
}

TEST(PatcherApply, NonFiniteNumbersAreValuesToCorrect) {
    Files f({invoice_with({{"<Quantity>2</Quantity>", "<Quantity>1e400</Quantity>"},
                           {"<TaxPercentage>19</TaxPercentage>", "<TaxPercentage>inf</TaxPercentage>"},
                           {"<TaxBase>100</TaxBase>", "<TaxBase>NaN</TaxBase>"}})});
    const auto proposed = velmora_saft::editor::fixes::propose(*f.p, *velmora_saft::editor::fixes::BY_RULE->at("VMR-V.02"));
    ASSERT_EQ(proposed.edits.size(), 1u);
    EXPECT_EQ(proposed.edits[0].old, "inf");
    EXPECT_EQ(proposed.edits[0].new_, "19");
    const Edit quantity = f.cell("sales_invoices", 1, "Quantity", "2");
    EXPECT_EQ(quantity.old, "inf");
    const Edit base = f.cell("tax_info", 1, "TaxBase", "100");
    EXPECT_FALSE(base.old.has_value());  // NaN holds no value
    const auto r = f.apply({proposed.edits[0], quantity, base});
    ASSERT_TRUE(r.refused.empty()) << r.refused[0].second;
    EXPECT_EQ(f.read_back(0, "SELECT concat_ws(' ', TaxPercentage, TaxBase) FROM tax_info"), "19.0 100.0");
    EXPECT_EQ(f.read_back(0, "SELECT Quantity FROM sales_invoices"), "2");
}

TEST(PatcherApply, AValueTheReaderCouldNotReadIsReplacedUnlessTheFileChanged) {
    struct Case {
        std::string column, text, value, changed;  // the file's text, the new value, a later readable text
    };
    const std::vector<Case> cases{
        {"TaxPointDate", "31.01.2024", "31.01.2024", "2024-01-31"},
        {"UnitPrice", "abc", "50", "50.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        const std::string field = "<" + c.column + ">" + c.text + "</" + c.column + ">";
        Files f({invoice_with({{"<Quantity>2</Quantity>", "<Quantity>2</Quantity>" + field}})});
        const Edit e = f.cell("sales_invoices", 1, c.column, c.value);
        ASSERT_TRUE(e.inserts());
        auto r = f.apply({e});
        ASSERT_TRUE(r.refused.empty()) << r.refused[0].second;
        const std::string& s = f.xml[0];
        const auto at = s.find(field) + c.column.size() + 2;
        expect_only(s, slurp(f.out()), {{at, at + c.text.size(), e.new_}});

        const std::string changed = invoice_with(
            {{"<Quantity>2</Quantity>", "<Quantity>2</Quantity><" + c.column + ">" + c.changed + "</" + c.column + ">"}});
        saft_test::write_text(f.src[0], changed);
        // Rewritten since its analysis, the file is refused as a whole; analysed as it is now, the
        // correction of the earlier analysis no longer finds what it replaces.
        EXPECT_THROW(f.apply({e}), velmora_saft::core::SaftError);
        Files g({changed});
        r = g.apply({e});
        EXPECT_EQ(reasons(r), std::vector<std::string>{"Valoarea din fișier nu mai este cea așteptată (găsit „" + c.changed +
                                                       "”, așteptat „”)."});
    }
}

TEST(PatcherApply, AValueWithALongStartTagIsWrittenLikeAnyOther) {
    saft_test::D406Spec spec;
    spec.gl_line_extra = "<SourceDocumentID note=\"" + std::string(5000, 'n') + "\">S</SourceDocumentID>";
    Files f({saft_test::d406_xml(spec)});
    const Edit source = f.cell("gl_entries", 1, "SourceDocumentID", "F1");
    const Edit name = f.cell("customers", 1, "Name", "Client Nou");
    const auto r = f.apply({source, name});
    ASSERT_TRUE(r.refused.empty()) << r.refused[0].second;
    EXPECT_EQ(r.applied.size(), 2u);
    EXPECT_EQ(f.read_back(0, "SELECT SourceDocumentID FROM gl_entries WHERE _row = 1"), "F1");
}

// ---------------------------------------------------------------- same-line records

// One sales invoice with two lines whose own fields hold the given texts, written on one line.
std::string two_lines(const std::string& first, const std::string& second) {
    std::string xml = saft_test::d406_xml({});
    const auto a = xml.find("<InvoiceLine>");
    const auto b = xml.find("</InvoiceLine>") + 14;
    const std::string line = xml.substr(a, b - a);
    std::string both;
    for (const std::string& fields : {first, second}) {
        std::string l = line;
        l.replace(l.find("<Quantity>2</Quantity>"), 22, fields);
        both += l;
    }
    xml.replace(a, b - a, both);
    std::erase(xml, '\n');
    return xml;
}

TEST(PatcherApply, RecordsOfOneLineAreToldApartByTheValuesTheReaderRead) {
    // The first line holds a form the reader reads as the second line's value: the two are one
    // identity, and the correction of the first must land on the first.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"<TaxPointDate>2025/01/03</TaxPointDate>", "<TaxPointDate>2025-01-03</TaxPointDate>"},
        {"<TaxPointDate>2025-1-3</TaxPointDate>", "<TaxPointDate> 2025-01-03 </TaxPointDate>"},
        {"<UnitPrice>1_234.56</UnitPrice>", "<UnitPrice>1234,56</UnitPrice>"},
        {"<Quantity>1_9</Quantity>", "<Quantity>19.0</Quantity>"},
    };
    for (const auto& [first, second] : cases) {
        SCOPED_TRACE(first);
        const std::string desc = "<Description>L</Description>";
        Files f({two_lines(first + desc, second + desc)});
        ASSERT_EQ(f.p->scalar("SELECT COUNT(DISTINCT _line) FROM sales_invoices").as_int(), 1);
        const Edit e = f.cell("sales_invoices", 1, "Description", "X");
        const auto r = f.apply({e});
        ASSERT_TRUE(r.refused.empty()) << r.refused[0].second;
        ASSERT_EQ(r.applied.size(), 1u);
        const std::string& s = f.xml[0];
        const auto at = s.find(desc) + 13;
        expect_only(s, slurp(f.out()), {{at, at + 1, "X"}});

        // Without the database's reading the locator cannot rank the twins: it says so. The count
        // of the record's start tag finds it all the same.
        P::Probe probe = P::probe_of(e);
        ASSERT_EQ(probe.nth, 1);
        const P::SourceFile src(f.src[0]);
        const auto sig = P::_identify(*f.p, 0, {e});
        ASSERT_EQ(sig.size(), 1u);
        const auto counted = P::_locate(src, {probe}, {}, sig);
        EXPECT_TRUE(counted.unsure.empty() && counted.mismatched.empty());
        ASSERT_EQ(counted.found[0].size(), 1u);
        EXPECT_EQ(counted.found[0][0].start, static_cast<std::int64_t>(at - 13));
        probe.nth = 0;
        EXPECT_EQ(P::_locate(src, {probe}, {}, sig).unsure, std::set<std::size_t>{0});
    }
}

TEST(PatcherApply, FieldsBelowANestedRecordElementAreFoundAndWritten) {
    saft_test::D406Spec spec;
    spec.gl_line_extra = "<TaxInformation><TaxType>300</TaxType><TaxCode>310309</TaxCode></TaxInformation>";
    std::string formatted = saft_test::d406_xml(spec);
    formatted.insert(formatted.find("</Name></CompanyStructure>") + 7,
                     "<BankAccount><IBANNumber>RO49AAAA1B31007593840000</IBANNumber></BankAccount>");
    std::string one_line = formatted;
    std::erase(one_line, '\n');
    for (const std::string& xml : {formatted, one_line}) {
        Files f({xml});
        const Edit iban = f.cell("customers", 1, "IBANNumber", "RO49AAAA1B31007593840001");
        const Edit name = f.cell("customers", 1, "Name", "Client Nou");
        const Edit code = M::make_expert_edit(*f.p, "gl_entries", 1, 0, "TaxInformation/TaxCode", "310309", "310310");
        ASSERT_EQ(iban.old, "RO49AAAA1B31007593840000");
        const auto r = f.apply({iban, name, code});
        ASSERT_TRUE(r.refused.empty()) << r.refused[0].second;
        EXPECT_EQ(r.applied.size(), 3u);
        EXPECT_EQ(f.read_back(0, "SELECT IBANNumber || ' ' || Name FROM customers"), "RO49AAAA1B31007593840001 Client Nou");
        EXPECT_EQ(f.read_back(0, "SELECT string_agg(TaxCode, ',' ORDER BY _row) FROM tax_info"), "310310,310309");
    }
}

// ---------------------------------------------------------------- insertion

TEST(PatcherApply, MissingFieldsAreInsertedInSchemaOrderWithTheSiblingsIndentation) {
    const std::string xml = std::string(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<n:AuditFile xmlns:n=\"mfp:anaf:dgti:d406:declaratie:v1\">\n"
        "<n:Header><n:AuditFileVersion>2.4.9</n:AuditFileVersion><n:Company><n:RegistrationNumber>RO1</n:RegistrationNumber>"
        "<n:Name>S</n:Name></n:Company><n:DefaultCurrencyCode>RON</n:DefaultCurrencyCode></n:Header>\n"
        "<n:GeneralLedgerEntries><n:NumberOfEntries>1</n:NumberOfEntries><n:TotalDebit>0</n:TotalDebit><n:TotalCredit>0</n:TotalCredit>\n"
        "<n:Journal><n:JournalID>J</n:JournalID><n:Transaction><n:TransactionID>T</n:TransactionID>\n"
        "  <n:TransactionLine>\r\n"
        "\t<n:RecordID>1</n:RecordID>\r\n"
        "\t<n:AccountID>4111</n:AccountID>\r\n"
        "\t<!-- note --><n:Description>D</n:Description>\r\n"
        "  </n:TransactionLine>\n"
        "  <n:TransactionLine><n:RecordID>2</n:RecordID><n:AccountID>707</n:AccountID><n:Description>C</n:Description>"
        "<n:CreditAmount><n:Amount>1.00</n:Amount></n:CreditAmount></n:TransactionLine>\n"
        "</n:Transaction></n:Journal></n:GeneralLedgerEntries>\n</n:AuditFile>\n");
    Files f({xml});
    const Edit amount = f.cell("gl_entries", 1, "DebitAmount", "7");
    const Edit currency = f.cell("gl_entries", 1, "DebitCurrencyCode", "RON");
    const Edit source = f.cell("gl_entries", 1, "SourceDocumentID", "F&1");
    const Edit value_date = f.cell("gl_entries", 1, "ValueDate", "2025-01-15");
    const Edit second_currency = f.cell("gl_entries", 2, "CreditCurrencyCode", "EUR");
    ASSERT_TRUE(amount.inserts() && source.inserts());
    const auto r = f.apply({amount, source, currency, value_date, second_currency});
    EXPECT_EQ(reasons(r), std::vector<std::string>{
                              "Elementul DebitAmount se adaugă deja printr-o altă corectură; aplicați întâi una, "
                              "apoi analizați din nou copia."});
    ASSERT_EQ(r.applied.size(), 4u);
    const auto acc = xml.find("4111</n:AccountID>") + 18;
    const auto desc = xml.find("<n:Description>D</n:Description>") + 32;
    const auto cred = xml.find("1.00</n:Amount>") + 15;
    expect_only(xml, slurp(f.out()),
                {{acc, acc, "\r\n\t<n:ValueDate>2025-01-15</n:ValueDate>\r\n\t<n:SourceDocumentID>F&amp;1</n:SourceDocumentID>"},
                 {desc, desc, "<n:DebitAmount><n:Amount>7.00</n:Amount></n:DebitAmount>"},
                 {cred, cred, "<n:CurrencyCode>EUR</n:CurrencyCode>"}});
    EXPECT_EQ(f.read_back(0, "SELECT DebitAmount FROM gl_entries WHERE _row = 1"), "7.00");
    EXPECT_EQ(f.read_back(0, "SELECT SourceDocumentID FROM gl_entries WHERE _row = 1"), "F&1");
}

TEST(PatcherApply, AnInsertedFieldStaysInsideItsGroupAndInItsNamespace) {
    const std::string ns = "mfp:anaf:dgti:d406:declaratie:v1";
    struct Case {
        std::string from, to;  // the first ledger line's text, changed
        std::string column, value, inserted;
    };
    const std::vector<Case> cases{
        {"<DebitAmount><Amount>119.00</Amount></DebitAmount>", "<DebitAmount/>", "DebitAmount", "10",
         "<DebitAmount><Amount>10.00</Amount></DebitAmount>"},
        {"<RecordID>1</RecordID>", "<n:RecordID xmlns:n=\"" + ns + "\">1</n:RecordID>", "SourceDocumentID", "F1",
         "<n:RecordID xmlns:n=\"" + ns + "\">1</n:RecordID><AccountID>4111</AccountID><n:SourceDocumentID xmlns:n=\"" + ns +
             "\">F1</n:SourceDocumentID>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        std::string xml = saft_test::d406_xml({});
        const auto at = xml.find(c.from);
        xml.replace(at, c.from.size(), c.to);
        Files f({xml});
        const Edit e = f.cell("gl_entries", 1, c.column, c.value);
        ASSERT_TRUE(e.inserts());
        const auto r = f.apply({e});
        ASSERT_TRUE(r.refused.empty()) << r.refused[0].second;
        const std::string copy = slurp(f.out());
        EXPECT_NE(copy.find(c.inserted), std::string::npos) << copy;
        EXPECT_EQ(f.read_back(0, "SELECT " + c.column + " FROM gl_entries WHERE _row = 1"), c.column == "DebitAmount" ? "10.00" : "F1");
    }
}

TEST(PatcherInsert, ThePlannerRefusesWhatTheSchemaForbids) {
    struct Case {
        const char* name;
        std::string element;  // the container, at offset 0
        std::string path;
        std::string want;     // the refusal, or the bytes inserted and where (as "@offset:bytes")
    };
    const std::vector<Case> cases{
        {"empty container", "<TransactionLine a=\"1\"/>", "Description", "Elementul în care trebuie adăugat câmpul este gol în fișier."},
        {"present", "<TransactionLine><AccountID>1</AccountID></TransactionLine>", "AccountID", "Elementul AccountID există deja în fișier."},
        {"single slot", "<TransactionLine><AccountID>1</AccountID></TransactionLine>", "AccountID[2]",
         "Schema permite un singur AccountID în TransactionLine."},
        {"unknown", "<TransactionLine><AccountID>1</AccountID></TransactionLine>", "Foo", "Schema ANAF nu permite elementul Foo în TransactionLine."},
        {"unreadable", "<TransactionLine><AccountID>1</Account></TransactionLine>", "Description", "Elementul din fișier nu a putut fi citit (mismatched tag)."},
        {"bad path", "<TransactionLine><AccountID>1</AccountID></TransactionLine>", "A[x]", "Calea câmpului „A[x]” nu este validă."},
        {"unclosed quote", "<TransactionLine q='1><RecordID>1</RecordID></TransactionLine>", "AccountID", "Elementul din fișier nu a putut fi citit."},
        {"quoted >", "<TransactionLine q='a\">b'><RecordID>1</RecordID><Description>d</Description></TransactionLine>", "AccountID",
         "@48:<AccountID>v</AccountID>#0:AccountID"},
        {"second analysis", "<TransactionLine>\n <RecordID>1</RecordID>\n <AccountID>1</AccountID>\n <Analysis><AnalysisType>A</AnalysisType></Analysis>\n</TransactionLine>",
         "Analysis[3]/AnalysisID", "@120:\n <Analysis><AnalysisID>v</AnalysisID></Analysis>#0:Analysis"},
        {"into an existing parent", "<TransactionLine><DebitAmount><Amount>1</Amount></DebitAmount></TransactionLine>", "DebitAmount/CurrencyCode",
         "@48:<CurrencyCode>v</CurrencyCode>#17:CurrencyCode"},
        {"before the first child", "<TransactionLine>\n  <Description>d</Description></TransactionLine>", "RecordID",
         "@20:<RecordID>v</RecordID>\n  #0:RecordID"},
        {"no children", "<TransactionLine></TransactionLine>", "RecordID", "@17:<RecordID>v</RecordID>#0:RecordID"},
        // An empty-element group is opened: its "/>" gives way to the field and its end tag.
        {"into an empty group", "<TransactionLine><RecordID>1</RecordID><n:DebitAmount a=\"/>\" /></TransactionLine>",
         "DebitAmount/Amount", "@61~2:><n:Amount>v</n:Amount></n:DebitAmount>#39:DebitAmount"},
        // A prefix the sibling binds on itself is out of scope beside it: one bound above, or declared.
        {"prefix bound above", "<x:TransactionLine xmlns:x=\"urn:a\"><y:RecordID xmlns:y=\"urn:a\">1</y:RecordID></x:TransactionLine>",
         "AccountID", "@77:<x:AccountID>v</x:AccountID>#0:AccountID"},
        {"prefix declared", "<TransactionLine><p:RecordID xmlns:p=\"urn:a&amp;b\">1</p:RecordID></TransactionLine>",
         "DebitAmount/Amount", "@65:<p:DebitAmount xmlns:p=\"urn:a&amp;b\"><p:Amount>v</p:Amount></p:DebitAmount>#0:DebitAmount"},
        {"default namespace declared", "<TransactionLine><RecordID xmlns=\"urn:a\">1</RecordID></TransactionLine>",
         "AccountID", "@53:<AccountID xmlns=\"urn:a\">v</AccountID>#0:AccountID"},
        {"default namespace rebound between", "<TransactionLine xmlns=\"urn:b\"><RecordID xmlns=\"urn:a\">1</RecordID></TransactionLine>",
         "AccountID", "@67:<AccountID xmlns=\"urn:a\">v</AccountID>#0:AccountID"},
    };
    for (const Case& c : cases) {
        saft_test::TempDir d("plan");
        const std::string bytes = "<R>" + c.element + "</R>";
        saft_test::write_text(d.path / "f.xml", bytes);
        const P::SourceFile f(d.path / "f.xml");
        const bool empty = c.element.ends_with("/>");
        const auto end = static_cast<std::int64_t>(empty ? c.element.size() : c.element.rfind("</"));
        const P::Located box{3, 3 + end, "", 1, true};
        Edit e{"gl_entries", 1, "x", std::nullopt, "v"};
        e.path = c.path;
        try {
            const P::Insertion ins = P::plan_insert(f, box, e, "utf-8");
            EXPECT_EQ("@" + std::to_string(ins.offset - 3) + (ins.removes ? "~" + std::to_string(ins.removes) : "") +
                          ":" + ins.bytes + "#" +
                          std::to_string(ins.created.first - 3) + ":" + ins.created.second,
                      c.want)
                << c.name;
        } catch (const P::InsertError& err) {
            EXPECT_EQ(err.what(), c.want) << c.name;
        }
    }
}

// ---------------------------------------------------------------- control totals

TEST(PatcherTotals, TotalsFollowEachFilesLinesAndOnlyTheCorrectionsWritten) {
    saft_test::D406Spec one;
    one.gl_transactions = 1;
    saft_test::D406Spec two;
    two.gl_transactions = 2;
    two.start = "2025-02-01";
    two.end = "2025-02-28";
    Files f({saft_test::d406_xml(one), saft_test::d406_xml(two)});
    // File 1: line 3 from 119.00 to 100.00 twice (the later, 100.00, is written) and a refused one.
    Edit first = f.cell("gl_entries", 3, "DebitAmount", "50");
    first.file = 1;
    Edit later = f.cell("gl_entries", 3, "DebitAmount", "100");
    Edit refused = f.cell("gl_entries", 5, "DebitAmount", "1000");
    refused.old = "7.00";
    ASSERT_EQ(later.file, 1);
    P::ApplyOptions o;
    o.recompute_totals = true;
    const auto r = f.apply({first, later, refused}, o);
    ASSERT_EQ(r.refused.size(), 2u);
    std::map<std::pair<std::int64_t, std::string>, std::string> totals;
    for (const Edit& e : r.applied)
        if (e.source == "totals") totals[{e.file, e.path}] = e.old.value_or("?") + " -> " + e.new_;
    const std::map<std::pair<std::int64_t, std::string>, std::string> want{
        {{0, "TotalDebit"}, "0.00 -> 119.00"},
        {{0, "TotalCredit"}, "0.00 -> 119.00"},
        {{1, "TotalDebit"}, "0.00 -> 219.00"},
        {{1, "TotalCredit"}, "0.00 -> 238.00"},
    };
    EXPECT_EQ(totals, want);
    EXPECT_EQ(f.read_back(1, "SELECT TotalDebit FROM section_totals WHERE Section = 'GeneralLedgerEntries'"), "219.00");
    EXPECT_EQ(f.read_back(0, "SELECT TotalCredit FROM section_totals WHERE Section = 'GeneralLedgerEntries'"), "119.00");
    // The preview builds the same for what is pending (all of it, before any decision).
    const auto preview = P::total_edits(*f.p, {later});
    ASSERT_EQ(preview.size(), 4u);
    EXPECT_EQ(preview[2].new_, "219.00");
    EXPECT_EQ(preview[2].note, "Recalculat din liniile registrului jurnal");
}

TEST(PatcherTotals, RecomputedTotalsWinOverAManualCorrectionOfTheSameTotal) {
    Files f({saft_test::d406_xml({})});
    Edit manual{"section_totals", 0, "GeneralLedgerEntries/TotalDebit", "0.00", "5.00"};
    manual.anchor_tag = "GeneralLedgerEntries";
    manual.path = "TotalDebit";
    manual.kind = "MONEY";
    P::ApplyOptions o;
    o.recompute_totals = true;
    const auto r = f.apply({manual}, o);
    EXPECT_EQ(reasons(r), std::vector<std::string>{"Înlocuită de o altă corectură pe același câmp."});
    EXPECT_EQ(f.read_back(0, "SELECT TotalDebit FROM section_totals WHERE Section = 'GeneralLedgerEntries'"), "119.00");
}

TEST(PatcherTotals, BalancedTotalsAreLeftAlone) {
    Files f({saft_test::d406_xml({})});
    P::ApplyOptions o;
    o.recompute_totals = true;
    const auto r = f.apply({}, o);  // declared 0, lines 119: corrected with no pending correction
    EXPECT_EQ(r.applied.size(), 2u);
    Files g({slurp(f.out())});
    EXPECT_TRUE(P::total_edits(*g.p, {}).empty());
    EXPECT_TRUE(g.apply({}, o).outputs.empty());
}

// ---------------------------------------------------------------- data safety

TEST(PatcherSafety, TheSourceIsNeverADestinationUnderAnyName) {
    Files f({saft_test::d406_xml({}), saft_test::d406_xml({})});
    const Edit e0 = f.cell("gl_entries", 1, "Description", "x");
    const Edit e1 = f.cell("gl_entries", 3, "Description", "y");
    const fs::path link = f.dir.path / "link.xml";
    fs::create_symlink(f.src[1], link);
    const fs::path hard = f.dir.path / "hard.xml";
    fs::create_hard_link(f.src[1], hard);
    for (const fs::path& bad : {f.src[1], f.dir.path / "." / "s1.xml", link, hard, f.src[0]}) {
        std::map<std::int64_t, fs::path> targets{{0, f.out(0)}, {1, bad}};
        try {
            P::apply_edits(*f.p, {e0, e1}, targets);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& err) {
            EXPECT_STREQ(err.what(), P::SAME_FILE.data());
        }
        EXPECT_FALSE(fs::exists(f.out(0))) << "nothing is written before the destinations are checked";
    }
    EXPECT_EQ(slurp(f.src[1]), f.xml[1]);
    // Two files to one destination.
    EXPECT_THROW(P::apply_edits(*f.p, {e0, e1}, {{0, f.out(0)}, {1, f.out(0)}}), std::invalid_argument);
}

// A correction names its record by where the analysis found it. A file exported again under the
// same name (a transaction inserted near the top) holds another record there with the same old
// value; the window opens such an analysis from the recent list by its database path. Every way
// the file can differ from the one analysed refuses the run before anything is written.
TEST(PatcherSafety, ASourceChangedSinceItsAnalysisIsRefusedWhole) {
    namespace core = velmora_saft::core;
    saft_test::D406Spec spec;
    spec.gl_transactions = 2;
    const std::string original = saft_test::d406_xml(spec);
    const std::string journal = "<Type>VZ</Type>\n";
    const std::string inserted =
        "<Transaction><TransactionID>T0</TransactionID><Period>1</Period><PeriodYear>2025</PeriodYear>"
        "<TransactionDate>2025-01-02</TransactionDate><Description>Factura 0</Description>"
        "<TransactionLine><RecordID>1</RecordID><AccountID>4111</AccountID><Description>D</Description>"
        "<DebitAmount><Amount>50.00</Amount></DebitAmount></TransactionLine></Transaction>\n";
    std::string exported = original;
    exported.insert(exported.find(journal) + journal.size(), inserted);
    std::string same_size = original;
    same_size[same_size.find("Factura 2")] = 'f';  // one byte, its time put back

    struct Case {
        const char* what;
        std::string text;
        bool keep_time;
        bool refused;
    };
    const std::vector<Case> cases{
        {"a transaction inserted near the top", exported, false, true},
        {"one byte, same size and time", same_size, true, true},
        {"the same bytes written again", original, false, true},
        {"untouched", original, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        saft_test::TempDir dir("stale");
        const fs::path src = dir.path / "decl.xml", db = dir.path / "p.duckdb", out = dir.path / "out" / "c.xml";
        saft_test::write_text(src, original);
        fs::last_write_time(src, fs::last_write_time(src) - std::chrono::hours(1));
        Edit e;
        {
            auto p = build({src}, db);
            e = M::make_edit(*p, "gl_entries", 3, "Description", "X");  // T2's debit line
            ASSERT_EQ(e.old, "D");
        }
        const auto time = fs::last_write_time(src);
        saft_test::write_text(src, c.text);
        if (c.keep_time) fs::last_write_time(src, time);

        store::Project reopened(db);
        P::ApplyOptions totals;
        totals.recompute_totals = true;
        if (!c.refused) {
            const auto r = P::apply_edits(reopened, {e}, {{0, out}}, totals);
            EXPECT_EQ(r.applied.size(), 3u);  // the line and both ledger totals
            continue;
        }
        for (const P::ApplyOptions& o : {P::ApplyOptions{}, totals}) {
            try {
                P::apply_edits(reopened, {e}, {{0, out}}, o);
                ADD_FAILURE() << "written from a changed file";
            } catch (const core::SaftError& err) {
                EXPECT_STREQ(err.what(),
                             "Fișierul decl.xml s-a modificat după ce a fost analizat; copia corectată nu a fost "
                             "scrisă. Analizați din nou fișierul și refaceți corecturile pe noua analiză.");
            }
            EXPECT_FALSE(fs::exists(out.parent_path())) << "nothing is written";
        }
        EXPECT_EQ(slurp(src), c.text);
    }
}

// Two files changed: both named, also to a run that corrects only the third file: the analysis it
// stands on came from the three together.
TEST(PatcherSafety, EveryChangedSourceOfTheRunIsNamed) {
    namespace core = velmora_saft::core;
    Files f({saft_test::d406_xml({}), saft_test::d406_xml({}), saft_test::d406_xml({})});
    const Edit e0 = f.cell("gl_entries", 1, "Description", "x");
    const Edit e1 = f.cell("gl_entries", 3, "Description", "y");
    const Edit e2 = f.cell("gl_entries", 5, "Description", "z");
    ASSERT_EQ(e2.file, 2);
    for (std::size_t i : {0u, 1u}) saft_test::write_text(f.src[i], f.xml[i] + "\n");
    try {
        f.apply({e0, e1, e2});
        ADD_FAILURE();
    } catch (const core::SaftError& err) {
        EXPECT_STREQ(err.what(),
                     "Fișierele s0.xml, s1.xml s-au modificat după ce au fost analizate; copiile corectate nu au "
                     "fost scrise. Analizați din nou fișierele și refaceți corecturile pe noua analiză.");
    }
    EXPECT_FALSE(fs::exists(f.out(2)));
    try {
        P::apply_edits(*f.p, {e2}, {{2, f.out(2)}});
        ADD_FAILURE() << "written while other files of the project changed";
    } catch (const core::SaftError& err) {
        EXPECT_STREQ(err.what(),
                     "Fișierele s0.xml, s1.xml s-au modificat după ce au fost analizate; copiile corectate nu au "
                     "fost scrise. Analizați din nou fișierele și refaceți corecturile pe noua analiză.");
    }
    EXPECT_FALSE(fs::exists(f.out(2)));
}

// A file without corrections changed, by its size or only in its middle (its time kept, past the
// first and last MiB): the run that corrects another file of the project is refused, naming it.
TEST(PatcherSafety, AChangedFileWithoutCorrectionsRefusesTheRun) {
    namespace core = velmora_saft::core;
    saft_test::D406Spec big;
    big.gl_transactions = 8000;  // over 3 MiB
    const std::string large = saft_test::d406_xml(big);
    ASSERT_GT(large.size(), 3u << 20);
    std::string middle = large;
    const std::size_t at = middle.find("Factura 4000<");
    ASSERT_NE(at, std::string::npos);
    middle[at] = 'f';
    struct Case {
        const char* what;
        std::string text;
        bool keep_time;
    };
    for (const Case& c : {Case{"a line added at the end", large + "\n", false}, Case{"one byte in the middle", middle, true}}) {
        SCOPED_TRACE(c.what);
        Files f({large, saft_test::d406_xml({})});
        const Edit e = f.cell("gl_entries", 16001, "Description", "x");
        ASSERT_EQ(e.file, 1);
        const auto time = fs::last_write_time(f.src[0]);
        saft_test::write_text(f.src[0], c.text);
        if (c.keep_time) fs::last_write_time(f.src[0], time);
        store::Project reopened(f.dir.path / "p.duckdb");
        try {
            P::apply_edits(reopened, {e}, {{1, f.out(1)}});
            ADD_FAILURE() << "written while another file of the project changed";
        } catch (const core::SaftError& err) {
            EXPECT_STREQ(err.what(),
                         "Fișierul s0.xml s-a modificat după ce a fost analizat; copia corectată nu a fost scrisă. "
                         "Analizați din nou fișierul și refaceți corecturile pe noua analiză.");
        }
        EXPECT_FALSE(fs::exists(f.out(1).parent_path()));
    }
}

// A file of the project moved away, before the run or while the other file's copy is written:
// the run stands on an analysis of both, so it is refused whole, naming the file.
TEST(PatcherSafety, AFileOfTheProjectThatIsGoneRefusesTheRun) {
    for (const bool during : {false, true}) {
        SCOPED_TRACE(during ? "while the copy is written" : "before the run");
        Files f({saft_test::d406_xml({}), saft_test::d406_xml({})});
        const Edit e = f.cell("gl_entries", 1, "Description", "x");
        ASSERT_EQ(e.file, 0);
        const fs::path away = f.dir.path / "mutat.xml";
        P::ApplyOptions o;
        if (during)
            o.progress = [&](const std::string& t) {
                if (t.starts_with("Scriu")) fs::rename(f.src[1], away);
            };
        else
            fs::rename(f.src[1], away);
        try {
            const auto r = P::apply_edits(*f.p, {e}, {{0, f.out(0)}}, o);
            ADD_FAILURE() << "applied " << r.applied.size() << ", refused " << r.refused.size();
        } catch (const velmora_saft::core::SaftError& err) {
            EXPECT_EQ(err.what(), gone_sentence("s1.xml"));
        }
        EXPECT_TRUE(fs::exists(away));
        EXPECT_FALSE(fs::exists(f.out(0).parent_path())) << "no copy, no log, no temporary file";
    }
}

// A file without corrections changed in its middle (past its first and last MiB, size kept) and
// its times put back, as `touch -r` does, while the other file's copy is written: its change time
// still tells, and the run is refused.
TEST(PatcherSafety, AChangeWithItsTimePutBackDuringTheRunIsRefused) {
    saft_test::D406Spec big;
    big.gl_transactions = 8000;  // over 3 MiB
    Files f({saft_test::d406_xml(big), saft_test::d406_xml({})});
    const Edit e = f.cell("gl_entries", 16001, "Description", "x");
    ASSERT_EQ(e.file, 1);
    store::Project reopened(f.dir.path / "p.duckdb");
    bool changed = false;
    P::ApplyOptions o;
    o.progress = [&](const std::string& t) {
        if (!t.starts_with("Scriu") || changed) return;
        struct stat st {};
        ASSERT_EQ(::stat(f.src[0].c_str(), &st), 0);
        std::string text = slurp(f.src[0]);
        const std::size_t at = text.find("Factura 4000<");
        ASSERT_NE(at, std::string::npos);
        text[at] = 'f';
        saft_test::write_text(f.src[0], text);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, f.src[0].c_str(), times, 0), 0);
        changed = true;
    };
    try {
        const auto r = P::apply_edits(reopened, {e}, {{1, f.out(1)}}, o);
        ADD_FAILURE() << "applied " << r.applied.size();
    } catch (const velmora_saft::core::SaftError& err) {
        EXPECT_EQ(err.what(), changed_sentence("s0.xml"));
    }
    EXPECT_TRUE(changed);
    EXPECT_FALSE(fs::exists(f.out(1).parent_path()));
}

// Runs `touch` on `file` until its change time moves (a clock of coarse ticks may need a few).
void until_ctime_moves(const fs::path& file, const std::function<void()>& touch) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    for (int i = 0; i < 200; ++i) {
        touch();
        struct stat now {};
        ASSERT_EQ(::stat(file.c_str(), &now), 0);
        if (now.st_ctim.tv_sec != before.st_ctim.tv_sec || now.st_ctim.tv_nsec != before.st_ctim.tv_nsec) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "the change time of " << file << " never moved";
}

// What backup tools and file managers do to a source while the copies are written, its bytes
// untouched (the corrected file's own mode set again, a second hard link, its access time set):
// the bytes decide, and the copies are written. Bytes changed in the middle of the corrected
// file, its times put back, are still a change: refused, and the file marked stale. Without a
// stored digest nothing can tell, and the refusal says so.
TEST(PatcherSafety, OnlyTheBytesOfASourceTouchedDuringTheRunDecide) {
    namespace core = velmora_saft::core;
    saft_test::D406Spec big;
    big.gl_transactions = 8000;  // over 3 MiB: a change in its middle leaves the ends as they were
    const std::string large = saft_test::d406_xml(big);
    struct Case {
        const char* what;
        std::size_t file;  // the source acted on
        std::function<void(const fs::path& src, const fs::path& dir)> act;
        bool digests = true;
        std::string refusal;  // empty: written
    };
    const auto same_mode = [](const fs::path& src, const fs::path&) {
        const fs::perms mode = fs::status(src).permissions();
        until_ctime_moves(src, [&] { fs::permissions(src, mode); });
    };
    const auto link = [](const fs::path& src, const fs::path& dir) {
        int n = 0;
        until_ctime_moves(src, [&] { fs::create_hard_link(src, dir / ("legatura" + std::to_string(n++) + ".xml")); });
    };
    const auto access_time = [](const fs::path& src, const fs::path&) {
        const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};  // touch -a
        until_ctime_moves(src, [&] { ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0); });
    };
    const auto middle_byte = [](const fs::path& src, const fs::path&) {
        struct stat st {};
        ASSERT_EQ(::stat(src.c_str(), &st), 0);
        std::string text = slurp(src);
        const std::size_t at = text.find("Factura 4000<");
        ASSERT_NE(at, std::string::npos);
        text[at] = 'f';
        saft_test::write_text(src, text);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
    };
    const std::vector<Case> cases{
        {"the corrected file's own mode set again", 0, same_mode},
        {"a hard link to the other file", 1, link},
        {"the corrected file's access time set", 0, access_time},
        {"a byte in the middle of the corrected file, its times put back", 0, middle_byte, true,
         changed_sentence("s0.xml")},
        {"the mode set again, in a project without digests", 0, same_mode, false,
         "Fișierul s0.xml a fost atins de alt program în timpul scrierii copiei corectate, iar proiectul nu îi "
         "păstrează amprenta întreagă: nu se poate ști dacă a rămas cel analizat. Copia corectată nu a fost "
         "scrisă; analizați din nou fișierul și refaceți corecturile pe noua analiză."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core::digest::_set_enabled(c.digests);
        Files f({large, saft_test::d406_xml({})});
        core::digest::_set_enabled(true);
        const Edit e0 = f.cell("gl_entries", 1, "Description", "x");
        const Edit e1 = f.cell("gl_entries", 16001, "Description", "y");
        ASSERT_EQ(e1.file, 1);
        store::Project reopened(f.dir.path / "p.duckdb");
        bool acted = false;
        P::ApplyOptions o;
        o.progress = [&](const std::string& t) {
            // The first file's copy is complete: only the last look at the files can tell.
            if (acted || !t.starts_with("Scriu c1.xml")) return;
            c.act(f.src[c.file], f.dir.path);
            acted = true;
        };
        const std::map<std::int64_t, fs::path> targets{{0, f.out(0)}, {1, f.out(1)}};
        if (c.refusal.empty()) {
            P::ApplyReport r;
            ASSERT_NO_THROW(r = P::apply_edits(reopened, {e0, e1}, targets, o));
            EXPECT_EQ(r.applied.size(), 2u);
            EXPECT_EQ(f.read_back(0, "SELECT Description FROM gl_entries WHERE _row = 1"), "x");
            EXPECT_TRUE(reopened.stale_sources().empty());
        } else {
            try {
                P::apply_edits(reopened, {e0, e1}, targets, o);
                ADD_FAILURE() << "written";
            } catch (const core::SaftError& err) {
                EXPECT_EQ(err.what(), c.refusal);
            }
            EXPECT_FALSE(fs::exists(f.out(0).parent_path())) << "no copy, no log, no temporary file";
            EXPECT_EQ(reopened.stale_sources().size(), c.refusal == changed_sentence("s0.xml") ? 1u : 0u);
        }
        EXPECT_TRUE(acted);
    }
}

// Reading the files without corrections for their digest comes first: it shows which file and
// how far, and a cancel stops it there, nothing written.
TEST(PatcherSafety, ReadingTheFilesWithoutCorrectionsShowsProgressAndCanBeCancelled) {
    saft_test::D406Spec big;
    big.gl_transactions = 8000;  // over 3 MiB: several blocks
    Files f({saft_test::d406_xml(big), saft_test::d406_xml({})});
    const Edit e = f.cell("gl_entries", 16001, "Description", "x");
    ASSERT_EQ(e.file, 1);
    std::vector<std::string> texts;
    P::ApplyOptions o;
    o.progress = [&](const std::string& t) { texts.push_back(t); };
    EXPECT_EQ(P::apply_edits(*f.p, {e}, {{1, f.out(1)}}, o).applied.size(), 1u);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Verific s0.xml…");
    EXPECT_TRUE(texts[1].starts_with("Verific s0.xml… ") && texts[1].ends_with("%")) << texts[1];

    fs::remove_all(f.out(1).parent_path());
    texts.clear();
    o.cancelled = [&] { return !texts.empty() && texts.back().starts_with("Verific"); };
    EXPECT_THROW(P::apply_edits(*f.p, {e}, {{1, f.out(1)}}, o), velmora_saft::core::InterruptedError);
    EXPECT_FALSE(fs::exists(f.out(1).parent_path()));
}

// Two files of one name in two folders: a refusal says which by its folder; names that differ
// stay as they are.
TEST(PatcherSafety, FilesThatShareANameAreNamedByTheirFolders) {
    using V = std::vector<std::string>;
    EXPECT_EQ(P::source_names({"/d/ian/decl.xml", "/d/feb/decl.xml"}), (V{"ian/decl.xml", "feb/decl.xml"}));
    EXPECT_EQ(P::source_names({"/d/ian/a.xml", "/d/feb/b.xml"}), (V{"a.xml", "b.xml"}));
    EXPECT_EQ(P::source_names({"/p/x/d.xml", "/q/x/d.xml", "/q/y/e.xml"}), (V{"p/x/d.xml", "q/x/d.xml", "e.xml"}));
    EXPECT_EQ(P::source_names({"/decl.xml", "/d/decl.xml"}), (V{"decl.xml", "d/decl.xml"}));

    saft_test::TempDir d("namesakes");
    const fs::path ian = d.path / "ian" / "decl.xml", feb = d.path / "feb" / "decl.xml";
    for (const fs::path& p : {ian, feb}) {
        fs::create_directories(p.parent_path());
        saft_test::write_text(p, saft_test::d406_xml({}));
    }
    auto p = build({ian, feb}, d.path / "p.duckdb");
    const Edit e = M::make_edit(*p, "gl_entries", 1, "Description", "x");
    const fs::path out = d.path / "out" / "decl.xml";
    std::ofstream(feb, std::ios::app) << "\n";
    try {
        P::apply_edits(*p, {e}, {{0, out}});
        ADD_FAILURE();
    } catch (const velmora_saft::core::SaftError& err) {
        EXPECT_EQ(err.what(), changed_sentence("feb/decl.xml"));
    }
    fs::remove(feb);
    try {
        P::apply_edits(*p, {e}, {{0, out}});
        ADD_FAILURE();
    } catch (const velmora_saft::core::SaftError& err) {
        EXPECT_EQ(err.what(), gone_sentence("feb/decl.xml"));
    }
}

// SIGTERM to a process with the clean-up of a watch (saft-bench's: remove the temporary files,
// exit), timed on the run: while the copy is written, or just after the new log is in place. A
// copy and its log stay a pair: both earlier or both new.
TEST(PatcherSafety, ASignalNeverLeavesALogBesideAnotherCopy) {
    namespace T = velmora_saft::core::temp_file;
    struct Case {
        const char* when;
        bool after_log;
    };
    for (const Case& c : {Case{"while the copy is written", false}, Case{"after the log is placed", true}}) {
        SCOPED_TRACE(c.when);
        Files f({saft_test::d406_xml({})});
        const Edit first = f.cell("gl_entries", 1, "Description", "PRIMA");
        ASSERT_EQ(f.apply({first}).applied.size(), 1u);
        Edit second = first;
        second.new_ = "A_DOUA_1";
        const fs::path db = f.dir.path / "p.duckdb", copy = f.out(), log = P::log_path(copy);
        f.p.reset();  // the child opens its own
        const pid_t pid = ::fork();
        if (pid == 0) {
            velmora_saft::core::platform::SignalWatch watch([](int signal) {
                T::remove_all();
                std::_Exit(128 + signal);
            });
            // The signal, then time for its clean-up to end the process.
            auto hit = [] {
                ::kill(::getpid(), SIGTERM);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            };
            if (c.after_log)
                T::_set_after_place([&](const fs::path& target) {
                    if (target == log) hit();
                });
            P::ApplyOptions o;
            if (!c.after_log)
                o.progress = [&](const std::string& t) {
                    if (t.starts_with("Scriu")) hit();
                };
            try {
                store::Project reopened(db);
                P::apply_edits(reopened, {second}, {{0, copy}}, o);
            } catch (...) {
                std::_Exit(3);
            }
            std::this_thread::sleep_for(std::chrono::seconds(5));  // the watch ends it
            std::_Exit(4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
        const bool new_copy = slurp(copy).find("A_DOUA_1") != std::string::npos;
        const bool new_log = slurp(log).find("A_DOUA_1") != std::string::npos;
        EXPECT_EQ(new_copy, new_log) << "copy " << new_copy << ", log " << new_log;
        EXPECT_EQ(new_copy, c.after_log);
        EXPECT_NE(slurp(log).find(c.after_log ? "A_DOUA_1" : "PRIMA"), std::string::npos);
        EXPECT_TRUE(temporaries_of(copy).empty());
        EXPECT_TRUE(temporaries_of(log).empty());
    }
}

// The second file replaced by a re-export (one transaction more near the top, its lines shaped
// like the next one's) while the first file's copy is written: its correction would land on the
// record that took its line.
TEST(PatcherSafety, ASourceReplacedWhileAnotherCopyIsWrittenStopsTheRun) {
    namespace core = velmora_saft::core;
    const std::string original = saft_test::d406_xml({});
    const std::string journal = "<Type>VZ</Type>\n";
    const std::size_t t1 = original.find("<Transaction>");
    std::string t0 = original.substr(t1, original.find('\n', t1) + 1 - t1);
    t0.replace(t0.find("T1<"), 2, "T0");
    t0.replace(t0.find("Factura 1"), 9, "Factura 0");
    std::string exported = original;
    exported.insert(exported.find(journal) + journal.size(), t0);
    Files f({original, original});
    const Edit e0 = f.cell("gl_entries", 1, "Description", "x");
    const Edit e1 = f.cell("gl_entries", 3, "Description", "y");
    ASSERT_EQ(e1.file, 1);
    ASSERT_EQ(e1.old, "D");
    const fs::path db = f.dir.path / "p.duckdb";
    f.p.reset();
    store::Project reopened(db);  // as the window opens it

    bool writing = false, replaced = false;
    P::ApplyOptions o;
    o.progress = [&](const std::string& text) { writing = text.starts_with("Scriu c0.xml"); };
    // Polled after every block of the copy: the seam where the other file is replaced.
    o.cancelled = [&] {
        if (writing && !replaced) {
            saft_test::write_text(f.src[1], exported);
            replaced = true;
        }
        return false;
    };
    try {
        const auto r = P::apply_edits(reopened, {e0, e1}, {{0, f.out(0)}, {1, f.out(1)}}, o);
        ADD_FAILURE() << "applied " << r.applied.size() << ", refused " << r.refused.size();
    } catch (const core::SaftError& err) {
        EXPECT_STREQ(err.what(),
                     "Fișierul s1.xml s-a modificat după ce a fost analizat; copia corectată nu a fost scrisă. "
                     "Analizați din nou fișierul și refaceți corecturile pe noua analiză.");
    }
    EXPECT_TRUE(replaced);
    EXPECT_FALSE(fs::exists(f.out(0).parent_path())) << "no copy, no log, no temporary file";
    EXPECT_EQ(slurp(f.src[1]), exported);
}

// Two notes of the same shape swapped in the middle of a file over 2 MiB, its size and time kept
// (as a copy that keeps times leaves them): the correction would land on the other note.
TEST(PatcherSafety, NotesSwappedInTheMiddleOfALargeFileAreAChange) {
    namespace core = velmora_saft::core;
    saft_test::D406Spec spec;
    spec.gl_transactions = 8000;
    const std::string original = saft_test::d406_xml(spec);
    ASSERT_GT(original.size(), 3u << 20);
    const std::size_t a = original.find("<Transaction><TransactionID>T4000<");
    const std::size_t b = original.find("<Transaction><TransactionID>T4001<");
    const std::size_t c = original.find("<Transaction><TransactionID>T4002<");
    ASSERT_EQ(b - a, c - b);
    const std::string swapped =
        original.substr(0, a) + original.substr(b, c - b) + original.substr(a, b - a) + original.substr(c);
    ASSERT_EQ(swapped.size(), original.size());

    saft_test::TempDir dir("swapped");
    const fs::path src = dir.path / "decl.xml", db = dir.path / "p.duckdb", out = dir.path / "out" / "c.xml";
    saft_test::write_text(src, original);
    fs::last_write_time(src, fs::last_write_time(src) - std::chrono::hours(1));
    Edit e;
    {
        auto p = build({src}, db);
        e = M::make_edit(*p, "gl_entries", 7999, "Description", "X");  // T4000's debit line
        ASSERT_EQ(e.old, "D");
    }
    const auto time = fs::last_write_time(src);
    saft_test::write_text(src, swapped);
    fs::last_write_time(src, time);

    store::Project reopened(db);
    P::ApplyOptions totals;
    totals.recompute_totals = true;
    for (const P::ApplyOptions& o : {P::ApplyOptions{}, totals}) {
        try {
            const auto r = P::apply_edits(reopened, {e}, {{0, out}}, o);
            ADD_FAILURE() << "applied " << r.applied.size();
        } catch (const core::SaftError& err) {
            EXPECT_STREQ(err.what(),
                         "Fișierul decl.xml s-a modificat după ce a fost analizat; copia corectată nu a fost "
                         "scrisă. Analizați din nou fișierul și refaceți corecturile pe noua analiză.");
        }
        EXPECT_FALSE(fs::exists(out.parent_path())) << "nothing is written";
    }
}

TEST(PatcherSafety, NoCopyReplacesTheProjectsOwnFiles) {
    Files f({saft_test::d406_xml({})});
    const Edit e = f.cell("gl_entries", 1, "Description", "x");
    const fs::path db = f.dir.path / "p.duckdb";
    fs::path wal = db;
    wal += ".wal";
    const fs::path link = f.dir.path / "proiect.xml";
    fs::create_symlink(db, link);
    const std::string bytes = slurp(db);
    for (const fs::path& bad : {db, wal, link, f.dir.path / "." / "p.duckdb"}) {
        try {
            P::apply_edits(*f.p, {e}, {{0, bad}});
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& err) {
            EXPECT_STREQ(err.what(), P::PROJECT_FILE.data()) << bad;
        }
    }
    EXPECT_EQ(slurp(db), bytes);
    EXPECT_EQ(f.p->count("gl_entries"), 2);
}

// A log that cannot be written or put in place (here: a folder stands in its way) fails the run
// before any copy is in place, for every file of the run.
TEST(PatcherSafety, ACopyIsNeverInPlaceWithoutItsLog) {
    for (const bool at_rename : {false, true}) {
        Files f({saft_test::d406_xml({}), saft_test::d406_xml({})});
        const Edit e0 = f.cell("gl_entries", 1, "Description", "x");
        const Edit e1 = f.cell("gl_entries", 3, "Description", "y");
        // The second log's temporary file cannot be made (no room), or a folder stands in its place.
        const fs::path log1 = P::log_path(f.out(1));
        const fs::path blocker = log1;
        if (at_rename) {
            saft_test::write_text(blocker / "ocupat", "x");
        } else {
            velmora_saft::core::temp_file::_set_before_create([&](const fs::path& target) {
                if (target == log1)
                    throw fs::filesystem_error("open", target, std::make_error_code(std::errc::no_space_on_device));
            });
        }
        EXPECT_ANY_THROW(f.apply({e0, e1})) << at_rename;
        velmora_saft::core::temp_file::_set_before_create({});
        for (std::size_t i : {0u, 1u}) {
            EXPECT_FALSE(fs::exists(f.out(i))) << at_rename << " " << i;
            EXPECT_TRUE(temporaries_of(f.out(i)).empty()) << at_rename << " " << i;
            EXPECT_TRUE(temporaries_of(P::log_path(f.out(i))).empty()) << at_rename << " " << i;
        }
        EXPECT_FALSE(fs::exists(P::log_path(f.out(0)))) << at_rename;
        if (at_rename) {
            EXPECT_TRUE(fs::exists(blocker / "ocupat"));
        }
        // With the way clear, both copies and both logs are written.
        fs::remove_all(blocker);
        const auto r = f.apply({e0, e1});
        EXPECT_EQ(r.outputs.size(), 2u);
        EXPECT_EQ(r.logs.size(), 2u);
        for (std::size_t i : {0u, 1u}) EXPECT_TRUE(fs::exists(P::log_path(f.out(i))));
    }
}

// A write that fails is told in Romanian, naming the file and its folder; the system's text
// stays for the error log.
TEST(PatcherSafety, FailedWritesAreToldInWords) {
    Files f({saft_test::d406_xml({})});
    const Edit e = f.cell("gl_entries", 1, "Description", "x");
    saft_test::write_text(f.dir.path / "fisier", "x");
    const fs::path under_file = f.dir.path / "fisier" / "c.xml";
    saft_test::write_text(P::log_path(f.out()) / "ocupat", "x");
    struct Case {
        fs::path dst;
        std::string message;
    } cases[] = {
        {under_file, "Copia corectată „c.xml” nu a putut fi scrisă în folderul „" + (f.dir.path / "fisier").string() +
                         "”: o parte a căii nu este un folder."},
        {f.out(), "Jurnalul de corecturi „c0_jurnal_corecturi.csv” nu a putut fi scris în folderul „" +
                      f.out().parent_path().string() + "”: există deja un folder cu acest nume."},
    };
    for (const auto& c : cases) {
        try {
            P::apply_edits(*f.p, {e}, {{0, c.dst}});
            ADD_FAILURE() << c.dst;
        } catch (const velmora_saft::core::outputs::WriteError& err) {
            EXPECT_EQ(err.what(), c.message);
            EXPECT_FALSE(err.technical().empty());
        }
        EXPECT_FALSE(fs::exists(c.dst));
    }
}

// A copy asked into a folder this process may not write in (held as any user: the tests run as
// root), or into folders to be made below one, names that folder: no program holds the copy.
TEST(PatcherSafety, AFolderThatCannotBeWrittenIsNamed) {
    Files f({saft_test::d406_xml({})});
    const Edit e = f.cell("gl_entries", 1, "Description", "x");
    const fs::path shut = f.dir.path / "închis";
    fs::create_directories(shut);
    fs::permissions(shut, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string sentence =
        "Aplicația nu poate scrie în folderul „" + shut.string() + "”. Alegeți alt folder sau cereți dreptul de scriere.";
    for (const fs::path& dst : {shut / "c.xml", shut / "ian" / "c.xml"}) {
        SCOPED_TRACE(dst.string());
        saft_test::AsAnyUser user;
        if (!user.held()) GTEST_SKIP() << "file permissions cannot be made to hold for this process";
        try {
            P::apply_edits(*f.p, {e}, {{0, dst}});
            ADD_FAILURE() << "written";
        } catch (const velmora_saft::core::outputs::WriteError& err) {
            EXPECT_EQ(err.what(), sentence);
            EXPECT_TRUE(err.unwritable_folder());
            EXPECT_EQ(err.code(), std::errc::permission_denied);
            EXPECT_FALSE(err.technical().empty());
        }
    }
    EXPECT_TRUE(fs::is_empty(shut));
    fs::permissions(shut, fs::perms::owner_all);
}

// A log that would replace a source is refused before anything is written. A source named like
// the old fixed temporary name of a copy ("a.xml.tmp") is no longer in the way: temporary files
// have names of their own, and it stays as it was.
TEST(PatcherSafety, TemporaryAndLogPathsNeverNameASource) {
    saft_test::TempDir d("paths");
    const std::string xml = saft_test::d406_xml({});
    const fs::path a = d.path / "a.xml.tmp";
    const fs::path b = d.path / "b_jurnal_corecturi.csv";
    saft_test::write_text(a, xml);
    saft_test::write_text(b, xml);
    auto p = build({a, b}, d.path / "p.duckdb");
    Edit e = M::make_edit(*p, "gl_entries", 1, "Description", "x");
    e.file = 1;
    EXPECT_THROW(P::apply_edits(*p, {e}, {{1, d.path / "b.xml"}}), std::invalid_argument);
    EXPECT_EQ(slurp(b), xml);
    EXPECT_FALSE(fs::exists(d.path / "b.xml"));
    e.file = 0;
    const auto r = P::apply_edits(*p, {e}, {{0, d.path / "a.xml"}});
    EXPECT_EQ(r.applied.size(), 1u);
    EXPECT_EQ(slurp(a), xml);
}

TEST(PatcherSafety, AFailedOrCancelledRunLeavesTheDestinationAsItWas) {
    Files f({saft_test::d406_xml({})});
    const Edit e = f.cell("gl_entries", 1, "Description", "x");
    saft_test::write_text(f.out(), "old copy");
    const fs::path victim = f.dir.path / "victim";
    saft_test::write_text(victim, "keep");
    fs::create_symlink(victim, fixed_tmp(f.out()));

    P::ApplyOptions cancel;
    int polls = 0;
    cancel.cancelled = [&] { return ++polls > 2; };
    EXPECT_THROW(f.apply({e}, cancel), velmora_saft::core::InterruptedError);

    // The source grows while the copy is being written.
    P::ApplyOptions grow;
    grow.progress = [&](const std::string& t) {
        if (t.starts_with("Scriu")) std::ofstream(f.src[0], std::ios::app) << "\n";
    };
    EXPECT_THROW(f.apply({e}, grow), velmora_saft::core::SaftError);

    EXPECT_EQ(slurp(f.out()), "old copy");
    EXPECT_EQ(slurp(victim), "keep");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(fixed_tmp(f.out()))));
    EXPECT_TRUE(temporaries_of(f.out()).empty());
    EXPECT_TRUE(temporaries_of(P::log_path(f.out())).empty());
    EXPECT_FALSE(fs::exists(P::log_path(f.out())));
}

}  // namespace

namespace {

struct Stamp {
    ino_t ino = 0;
    std::int64_t mtime_ns = 0;
    std::string bytes;
    bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {};
    return {st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, slurp(p)};
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

}  // namespace

// A copy that cannot be replaced (a folder stands under its name here; on Windows, a copy open in
// another program) fails the run, and the earlier copy keeps its change log exactly as it was:
// the same file, bytes and time. The other file's copy, placed before, keeps its new log.
TEST(PatcherSafety, AFailedReplacementKeepsTheEarlierCopysLog) {
    Files f({saft_test::d406_xml({}), saft_test::d406_xml({})});
    const Edit e0 = f.cell("gl_entries", 1, "Description", "x");
    const Edit e1 = f.cell("gl_entries", 3, "Description", "y");
    saft_test::write_text(f.out(1) / "ocupat", "copia de ieri");
    saft_test::write_text(P::log_path(f.out(1)), "jurnalul copiei de ieri\r\n");
    saft_test::write_text(P::log_path(f.out(0)), "jurnal vechi 0\r\n");
    const Stamp before = stamp_of(P::log_path(f.out(1)));
    ASSERT_FALSE(before.bytes.empty());
    try {
        f.apply({e0, e1});
        ADD_FAILURE() << "no error";
    } catch (const velmora_saft::core::outputs::WriteError& err) {
        EXPECT_EQ(std::string(err.what()),
                  "Copia corectată „c1.xml” nu a putut fi scrisă în folderul „" + f.out(1).parent_path().string() +
                      "”: există deja un folder cu acest nume. Au fost scrise deja, cu jurnalele lor: c0.xml.");
    }
    EXPECT_EQ(stamp_of(P::log_path(f.out(1))), before);
    EXPECT_EQ(slurp(f.out(1) / "ocupat"), "copia de ieri");
    EXPECT_NE(slurp(P::log_path(f.out(0))).find(";s0.xml;gl_entries;"), std::string::npos);
    EXPECT_EQ(names_in(f.out(0).parent_path()),
              (std::set<std::string>{"c0.xml", "c0_jurnal_corecturi.csv", "c1.xml", "c1_jurnal_corecturi.csv"}));
}

// Every output of one run, copies and logs together, differs from every other before anything is
// written, and the refusal says why. (A copy aimed at another file's log went through: that log
// then held XML and the run failed with "folderul nu există".)
TEST(PatcherSafety, NoOutputOfARunTakesTheNameOfAnother) {
    Files f({saft_test::d406_xml({}), saft_test::d406_xml({})});
    Edit e0 = f.cell("gl_entries", 1, "Description", "x");
    Edit e1 = f.cell("gl_entries", 3, "Description", "y");
    const fs::path d = f.dir.path / "iesiri";
    fs::create_directories(d);
    saft_test::write_text(d / "a_jurnal_corecturi.csv", "jurnalul lui a");
    fs::create_symlink(d / "a_jurnal_corecturi.csv", d / "legatura.xml");
    const std::string copy_on_log = "Copia corectată „a_jurnal_corecturi.csv” ar înlocui jurnalul de corecturi al "
                                    "copiei „a.xml”; alegeți alt nume.";
    const struct {
        fs::path out0, out1;
        std::string message;
    } cases[] = {
        {d / "a.xml", d / "a_jurnal_corecturi.csv", copy_on_log},
        {d / "a_jurnal_corecturi.csv", d / "a.xml", copy_on_log},
        {d / "a.xml", d / "." / "a_jurnal_corecturi.csv", copy_on_log},
        {d / "a.xml", d / "legatura.xml",
         "Copia corectată „legatura.xml” ar înlocui jurnalul de corecturi al copiei „a.xml”; alegeți alt nume."},
        {d / "a.xml", d / "a.txt",
         "Copiile corectate „a.xml” și „a.txt” ar avea același jurnal de corecturi, „a_jurnal_corecturi.csv”; "
         "alegeți alt nume pentru una dintre ele."},
        {d / "a.xml", d / "sub" / ".." / "a.xml", "Două fișiere nu pot avea aceeași copie corectată: " +
                                                      (d / "sub" / ".." / "a.xml").string() + "."},
    };
    const std::set<std::string> before = names_in(d);
    for (const auto& c : cases) {
        try {
            P::apply_edits(*f.p, {e0, e1}, {{0, c.out0}, {1, c.out1}});
            ADD_FAILURE() << c.out0 << " " << c.out1;
        } catch (const std::invalid_argument& err) {
            EXPECT_EQ(std::string(err.what()), c.message) << c.out0 << " " << c.out1;
        }
        EXPECT_EQ(names_in(d), before);
        EXPECT_EQ(slurp(d / "a_jurnal_corecturi.csv"), "jurnalul lui a");
    }
}

// Two writers aimed at one copy: the other one takes the temporary name and starts its own file
// there. Its unfinished file is never put in place (nor removed); the run fails and the earlier
// copy stays.
TEST(PatcherSafety, AnotherWritersFileIsNeverPutInPlace) {
    Files f({saft_test::d406_xml({})});
    const Edit e = f.cell("gl_entries", 1, "Description", "x");
    saft_test::write_text(f.out(), "copia de ieri");
    fs::path taken;
    P::ApplyOptions o;
    o.cancelled = [&] {
        if (!taken.empty()) return false;
        for (const auto& en : fs::directory_iterator(f.out().parent_path())) {
            const std::string n = en.path().filename().string();
            if (n.starts_with("c0.xml.") && n.ends_with(".tmp")) {
                taken = en.path();
                fs::remove(taken);
                saft_test::write_text(taken, "<AuditFile>neterminat");
                break;
            }
        }
        return false;
    };
    try {
        f.apply({e}, o);
        ADD_FAILURE() << "reported as written";
    } catch (const velmora_saft::core::outputs::WriteError& err) {
        EXPECT_EQ(std::string(err.what()), "Copia corectată „c0.xml” nu a putut fi scrisă în folderul „" +
                                               f.out().parent_path().string() +
                                               "”: fișierul este folosit de alt program.");
    }
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(slurp(f.out()), "copia de ieri");
    EXPECT_EQ(slurp(taken), "<AuditFile>neterminat");
    EXPECT_FALSE(fs::exists(P::log_path(f.out())));
    EXPECT_EQ(names_in(f.out().parent_path()), (std::set<std::string>{"c0.xml", taken.filename().string()}));
}

// A source whose name is not UTF-8: the change log stays UTF-8, the byte shown as the window shows
// it (U+FFFD).
TEST(PatcherLog, ASourceNameThatIsNotUtf8IsWrittenAsTheWindowShowsIt) {
    saft_test::TempDir d("log-utf8");
    const fs::path src = d.path / "factur\xE3 ian.xml";
    saft_test::write_text(src, saft_test::d406_xml({}));
    auto p = build({src}, d.path / "p.duckdb");
    const Edit e = M::make_edit(*p, "gl_entries", 1, "Description", "x");
    const auto r = P::apply_edits(*p, {e}, {{0, d.path / "c\xE3.xml"}});
    ASSERT_EQ(r.applied.size(), 1u);
    const std::string log = slurp(r.logs.at(0));
    EXPECT_NE(log.find(";factur\xEF\xBF\xBD ian.xml;gl_entries;"), std::string::npos) << log;
    EXPECT_EQ(velmora_saft::core::text::valid_utf8(log), log);
}
