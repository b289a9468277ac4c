// The streaming XSD check against the tree validation it replaced: both run on the same files,
// with faults of every kind, and their findings are compared whole (kind, line, chain, element,
// message, anchor, order). Lines from 65535 on, where a tree reports a neighbour's line, are the
// delicate part: many cases sit on both sides of that line.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tools/gen_d406.h"
#include "d406_fixture.h"
#include "velmora_saft/resources.h"
#include "velmora_saft/rules/xmlcheck.h"

namespace fs = std::filesystem;
namespace xc = velmora_saft::rules::xmlcheck;
using saft_test::fresh_dir;
using saft_test::write_text;
using xc::Finding;

namespace {

// Both paths come from a directory set at build time, so the tests run from whatever working
// directory. TINY is the schema of all tests but the one on generated declarations, which uses the
// full one.
const fs::path XSD_DIR = fs::path(SAFT_TEST_FIXTURES) / "xsd";
const fs::path TINY = XSD_DIR / "tiny.xsd";

// Works only while a test is running, because gtest has no current test outside one. The tests use
// it to name their own directories, so that two tests do not share files.
std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Reads in binary so that line ends reach the tests unchanged. A file that cannot be opened gives
// an empty string rather than an error.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One finding to a line, in the order given, so that a difference in order shows up in a failure
// message as clearly as a difference in content. The parameter hides the namespace alias of the
// same name inside this function.
std::string describe(const std::vector<Finding>& fs) {
    std::string s;
    for (const auto& f : fs)
        s += std::to_string(f.line) + " " + f.kind + " [" + xc::_pretty(f.chain) + "] [" + xc::_pretty(f.anchor) + "] " +
             f.element + ": " + f.message + "\n";
    return s;
}

// Both validations of one file; the findings of the stream, after checking they equal the tree's.
std::vector<Finding> compared(const fs::path& file, const fs::path& schema, const std::string& label) {
    auto [tree, tree_note] = xc::_xsd_findings_tree(file, 2, schema);
    auto [stream, stream_note] = xc::xsd_findings(file, 2, schema);
    // EXPECT is used rather than ASSERT, since gtest's ASSERT macros cannot stand in a function
    // that returns a value. A differing note therefore still lets the findings be compared and
    // returned.
    EXPECT_EQ(stream_note, tree_note) << label;
    EXPECT_EQ(stream, tree) << label << "\n--- stream\n" << describe(stream) << "--- tree\n" << describe(tree);
    return stream;
}

// Blank lines before the root: what follows starts on line `line`.
std::string from_line(std::int64_t line) {
    return "<?xml version=\"1.0\"?>\n<!--" + std::string(static_cast<std::size_t>(std::max<std::int64_t>(line - 2, 0)), '\n') +
           "-->";
}

// ---- a small generator of documents for the small schema ----

struct Rng {
    // The whole state of the generator, a SplitMix64. Each call to next advances it by a fixed
    // step and returns a mixed copy, so the numbers depend on the seed and on how many were drawn
    // before.
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must not be zero, since the remainder would be undefined.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // Exactly percent of the 100 possible draws succeed: chance(30) is true for 0 to 29, chance(0)
    // never and chance(100) always.
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
    template <class T, std::size_t N>
    const T& pick(const T (&a)[N]) { return a[below(N)]; }
};

// Filler placed between elements. The entries repeated in the table are twice as likely. Those
// with newlines shift the lines of what follows, and the "x" puts plain text between elements.
std::string gap(Rng& r) {
    static const char* const GAPS[] = {"", "", "\n", "\n", "\n\t", " ", "<!-- c -->", "<?pi x?>", "\n<!--\n-->\n",
                                       "\n<?pi\ny?>\n", "<![CDATA[ ]]>", "x"};
    return r.pick(GAPS);
}

// Changes how a value is written in five draws of nine and leaves it as it is in the other four.
// The changed forms spread the text over several nodes, add a character through an entity, or add
// lines.
std::string value(Rng& r, const std::string& v) {
    switch (r.below(9)) {
        case 0: return "<![CDATA[" + v + "]]>";
        // "RO" becomes "R<!--x-->O", so the value arrives in two pieces that must be joined before
        // it is checked. The empty test is needed here and in the next case, because substr(1) on
        // an empty string throws.
        case 1: return v.empty() ? v : v.substr(0, 1) + "<!--x-->" + v.substr(1);
        case 2: return v.empty() ? v : v.substr(0, 1) + "<?p?>" + v.substr(1);
        case 3: return v + "&amp;";
        case 4: return "\n" + v + "\n";
        default: return v;
    }
}

std::string leaf(Rng& r, const std::string& name, const std::string& v) {
    // An empty value can be written as one self-closing tag or as a start and an end tag. The draw
    // is made only for empty values, so changing a value also changes the random numbers that come
    // after it.
    if (v.empty() && r.chance(40)) return "<" + name + "/>";
    // With the newline, the start tag begins on one line and ends on the next, so the two
    // validations must agree on which of them is the element's line.
    const std::string open = r.chance(10) ? "<" + name + "\n>" : "<" + name + ">";
    return open + value(r, v) + "</" + name + ">";
}

std::string header_child(Rng& r) {
    struct Pool {
        const char* name;
        std::vector<std::string> values;
    };
    // Built once and shared by all calls. Names are drawn without regard to order or to what was
    // drawn before, so a header can repeat elements, miss some or have them out of order.
    static const std::vector<Pool> POOLS = {
        {"Code", {"A", "B", "C", ""}},
        {"Iban", {"RO49AAAA1B31", "ro49 AAAA", ""}},
        {"Country", {"RO", "ROU", ""}},
        {"Name", {"n", "", " ", "prea lung de tot aici", std::string(400, 'z')}},
        {"Amount", {"1.5", "123456", "1.234", "abc", ""}},
        {"Month", {"3", "13", "x"}},
        {"Day", {"2024-02-28", "2024-02-30", ""}},
        {"Total", {"1.5", "1,5"}},
        {"Count", {"3", "3.0"}},
        {"Lines", {"2", "-1"}},
        {"At", {"10:00:00", "25:99"}},
        {"Last", {"x", ""}},
        {"Unknown", {"u"}},
    };
    const Pool& p = POOLS[r.below(POOLS.size())];
    // The one element here with an attribute instead of text. It bypasses leaf, and its own
    // newline can set the attribute a line below the tag name.
    if (r.chance(8)) return std::string("<Tag") + (r.chance(30) ? "\n" : " ") + "kind=\"" + (r.chance(50) ? "A" : "X") + "\"/>";
    return leaf(r, p.name, p.values[r.below(p.values.size())]);
}

std::string entry(Rng& r) {
    std::string x = "<Entry>" + gap(r);
    if (r.chance(85)) x += leaf(r, "First", r.chance(80) ? "a" : "") + gap(r);
    // Neither, Credit alone and both each take one draw of five. Draws 3 and 4 go to the default,
    // so Debit alone is twice as likely.
    switch (r.below(5)) {
        case 0: break;  // neither: a choice left empty
        case 1: x += leaf(r, "Credit", r.chance(70) ? "2" : "x") + gap(r); break;
        case 2: x += leaf(r, "Debit", "1") + gap(r) + leaf(r, "Credit", "1") + gap(r); break;
        default: x += leaf(r, "Debit", r.chance(70) ? "1" : "1.234") + gap(r);
    }
    if (r.chance(30)) x += leaf(r, "Note", "n") + gap(r);
    if (r.chance(10)) x += leaf(r, "Extra", "e") + gap(r);
    return x + "</Entry>";
}

// Builds a whole file whose faults concern the schema only: the text stays well-formed whatever is
// drawn, so validation is not cut short by a syntax error.
std::string document(Rng& r) {
    std::string x = from_line(static_cast<std::int64_t>(r.chance(25) ? 3 : 65480 + r.below(70)));
    if (r.chance(10)) x += "\n<!DOCTYPE AuditFile>";
    x += "\n<AuditFile xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\">" + gap(r);
    if (r.chance(90)) {
        x += "<Header>" + gap(r);
        const std::size_t n = 1 + r.below(9);
        for (std::size_t i = 0; i < n; ++i) x += header_child(r) + gap(r);
        x += "</Header>" + gap(r);
    }
    // Comes after the first section, so it is usually a second Header, but it is the only one when
    // the draw above left the full one out.
    if (r.chance(10)) x += "<Header/>" + gap(r);
    if (r.chance(85)) {
        x += "<MasterFiles>" + gap(r);
        const std::size_t n = r.below(5);
        for (std::size_t i = 0; i < n; ++i) x += entry(r) + gap(r);
        x += "</MasterFiles>" + gap(r);
    }
    if (r.chance(10)) x += "<Stray/>" + gap(r);
    x += "</AuditFile>";
    if (r.chance(20)) x += "\n<?after x?>";
    return x + "\n";
}

}  // namespace

TEST(XsdStream, SameFindingsAsTheTreeOnEveryKindOfFault) {
    const fs::path dir = fresh_dir("xsd-" + test_name());
    struct Case {
        const char* name;
        std::string body;  // what follows the root's start tag
    };
    // A section with a single entry, shared by cases whose faults lie in the header, so that the
    // header's findings are not mixed with those of a missing section.
    const std::string ok_master = "<MasterFiles><Entry><First>a</First><Debit>1</Debit></Entry></MasterFiles>\n";
    // Each body brings its own root element, some with a DOCTYPE or a processing instruction
    // before it. The first three are read from files and may also bring an XML declaration.
    const std::vector<Case> cases = {
        {"values", read_text(XSD_DIR / "tiny_values.xml")},
        {"structure", read_text(XSD_DIR / "tiny_structure.xml")},
        {"no header", read_text(XSD_DIR / "tiny_no_header.xml")},
        {"empty leaves", "<AuditFile xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\">\n<Header><Code/><Name></Name>\n"
                         "<Name/><Last>x</Last></Header>\n" + ok_master + "</AuditFile>\n"},
        {"childless last children", "<AuditFile xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\"><Header><Code>A</Code>"
                                    "<Last>x</Last><Name/></Header><MasterFiles><Entry/></MasterFiles></AuditFile>"},
        {"unexpected with children", "<AuditFile xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\">\n<Header>\n<Last>x</Last>\n"
                                     "<Code>A</Code>\n</Header>\n<MasterFiles>\n<Entry>\n<Note>n</Note>\n<Debit>1</Debit>\n"
                                     "</Entry>\n<Entry><First>a</First><Debit><![CDATA[1]]></Debit><Extra><b/></Extra></Entry>\n"
                                     "</MasterFiles>\n<Stray>\n<x/>\n</Stray>\n</AuditFile>\n"},
        {"choice", "<AuditFile xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\"><Header><Code>A</Code><Last>x</Last></Header>\n"
                   "<MasterFiles>\n<Entry><First>a</First></Entry>\n<Entry><First>a</First><Debit>1</Debit><Credit>2</Credit></Entry>\n"
                   "<Entry><First>a</First>\n<Note>n</Note></Entry>\n</MasterFiles></AuditFile>"},
        {"text where elements belong", "<AuditFile xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\">\n<Header>text<!-- c -->more<?p?>again"
                                       "<![CDATA[cd]]><Code>A</Code>&amp;<Last>x</Last></Header>\n" + ok_master + "</AuditFile>\n"},
        {"attributes", "<AuditFile xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\">\n<Header><Code>A</Code>\n<Tag\n kind=\"X\"\n/>\n"
                       "<Tag kind=\"A\" other=\"1\"/><Tag/><Last>x</Last></Header>\n" + ok_master + "</AuditFile>\n"},
        {"long values", "<AuditFile xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\">\n<Header><Code>A</Code><Name>\n" +
                            std::string(5000, 'n') + "\n</Name><Name>a&amp;b&#65;<![CDATA[c]]>d</Name><Last>x</Last></Header>\n" +
                            ok_master + "</AuditFile>\n"},
        {"pi and doctype", "<!DOCTYPE AuditFile>\n<?a b?>\n<AuditFile xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\"><?p?><Header>"
                           "<?p?><Code>A</Code><Amount><?p?></Amount><Last>x</Last></Header>" + ok_master + "</AuditFile>\n<?z?>\n"},
        {"cdata before an empty last child", "<AuditFile xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\">\n<Header><![CDATA[\n]]><Code/>"
                                             "</Header>\n" + ok_master + "</AuditFile>\n"},
        {"unknown root", "<Other xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\"><Header/></Other>"},
        {"empty root", "<AuditFile xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\"/>"},
        {"undeclared prefixes", "<AuditFile xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\"><Header><Code>A</Code><p:Name>x</p:Name>"
                                "<Tag q:kind=\"X\" kind=\"A\"/><Last>x</Last></Header>" + ok_master + "</AuditFile>"},
    };
    std::size_t total = 0;
    for (const Case& c : cases) {
        std::string body = c.body;
        // from_line already writes an XML declaration, and XML allows one only at the very start
        // of a file. A second one further down would make the case a syntax error.
        if (body.starts_with("<?xml")) body = body.substr(body.find("?>") + 2);
        // Where they stand, and moved so that they sit across and beyond line 65535.
        for (const std::int64_t start : {2, 65500, 65520, 65528, 65529, 65530, 65531, 65532, 65533, 65534, 65535, 65536,
                                         65537, 70000}) {
            const fs::path file = dir / "f.xml";
            // The added newline puts the body's first character on line start + 1: a start of
            // 65534 puts it on 65535.
            write_text(file, from_line(start) + "\n" + body);
            total += compared(file, TINY, std::string(c.name) + " from line " + std::to_string(start)).size();
        }
    }
    // Two empty lists also compare equal, so the total shows that the 15 cases at 14 starting
    // lines really produce findings.
    EXPECT_GT(total, 300u);
    fs::remove_all(dir);
}

TEST(XsdStream, SameFindingsOnGeneratedDocuments) {
    const fs::path dir = fresh_dir("xsd-" + test_name());
    std::size_t total = 0;
    for (std::uint64_t seed = 1; seed <= 150; ++seed) {
        // A new generator for each seed, so a failing document can be rebuilt from the seed in its
        // label without running the earlier ones.
        Rng r{seed};
        const fs::path file = dir / "f.xml";
        write_text(file, document(r));
        total += compared(file, TINY, "seed " + std::to_string(seed)).size();
        if (HasFailure()) break;  // one failing document is enough to read
    }
    EXPECT_GT(total, 500u);
    fs::remove_all(dir);
}

TEST(XsdStream, SameFindingsOnADeclarationWithFaults) {
    const fs::path dir = fresh_dir("xsd-" + test_name());
    gen_d406::Options opt;
    // The size is only a means of getting enough lines; the check on f.line further down is what
    // confirms that findings really lie beyond 65535.
    opt.target_bytes = 6u << 20;  // past line 65535
    opt.seed = 7;
    gen_d406::generate(opt, (dir / "g.xml").string());
    std::string xml = read_text(dir / "g.xml");
    // Faults spread over the file: a wrong amount, an empty and a removed element, an element out
    // of its place, a repeated section.
    std::size_t at = 0;
    int k = 0;
    // The 8 is the length of "<Amount>". At k = 211 the insertion gives
    // "<Amount></Amount><Amount>", an empty element before the real one, and the next search finds
    // the inserted tag and counts it as 212. Moving past the match keeps the loop from finding the
    // same tag forever.
    while ((at = xml.find("<Amount>", at)) != std::string::npos) {
        if (++k % 97 == 0) xml.insert(at + 8, "x");
        if (k % 211 == 0) xml.insert(at + 8, "</Amount><Amount>");
        at += 8;
    }
    // The search resumes one character on, so after a replacement it next meets the
    // "<Description>" just written and counts it too. With n from 0 to 39, up to 14 places are
    // changed.
    for (std::size_t n = 0, p = 0; n < 40 && (p = xml.find("<Description>", p + 1)) != std::string::npos; ++n)
        if (n % 3 == 0) xml.replace(p, 13, "<Description/><Description>");
    if (const auto p = xml.find("<TransactionDate>", xml.size() / 2); p != std::string::npos)
        xml.replace(p, 17, "<Oops/><TransactionDate>");
    if (const auto p = xml.find("</GeneralLedgerEntries>"); p != std::string::npos) {
        // Copies from the last "<Journal>" up to the closing tag, so the insertion repeats that
        // whole journal in place. Without any journal before p, substr would throw.
        const auto s = xml.rfind("<Journal>", p);
        xml.insert(p, xml.substr(s, p - s));
    }
    write_text(dir / "g.xml", xml);
    const auto found = compared(dir / "g.xml", velmora_saft::resources::path("saft_2.4.9.xsd"), "generated declaration");
    EXPECT_GT(found.size(), 50u);
    bool beyond = false;
    // One finding past the limit is enough. Without it the comparison could pass while leaving the
    // delicate lines untried.
    for (const auto& f : found) beyond = beyond || f.line > 65535;
    EXPECT_TRUE(beyond);

    // The hand-written example, its sections repeated, moved past line 65535.
    std::string example = read_text(fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml");
    const auto gle = example.find("<GeneralLedgerEntries>");
    // The 23 is the length of the closing tag, so the copied piece is a complete section.
    const auto end = example.find("</GeneralLedgerEntries>") + 23;
    example.insert(end, "\n" + example.substr(gle, end - gle));
    // substr(21) drops the 21 characters of the XML declaration and keeps the newline and the long
    // comment, which move the root down by 65530 lines. This must follow the insertion above, as
    // gle and end are positions in the text before the shift.
    example.insert(example.find("<AuditFile"), from_line(65530).substr(21) + "\n");
    write_text(dir / "e.xml", example);
    EXPECT_FALSE(compared(dir / "e.xml", velmora_saft::resources::path("saft_2.4.9.xsd"), "example").empty());
    fs::remove_all(dir);
}

TEST(XsdStream, FaultsOfTheFileBeforeFaultsOfTheSchema) {
    const fs::path dir = fresh_dir("xsd-" + test_name());
    // A namespace the schema cannot take, in a file that is not well-formed further down.
    write_text(dir / "f.xml", "<AuditFile xmlns=\"urn:a&amp;b\"><Header>\n</AuditFile>\n");
    // The namespace stands on the root and is met first, yet the unclosed Header further down
    // decides the error. The schema error therefore has to wait until the file has been read to
    // its end.
    EXPECT_THROW(xc::xsd_findings(dir / "f.xml", 0, TINY), xc::XmlSyntaxError);
    EXPECT_THROW(xc::_xsd_findings_tree(dir / "f.xml", 0, TINY), xc::XmlSyntaxError);
    write_text(dir / "g.xml", "<AuditFile xmlns=\"urn:a&amp;b\"><Header/></AuditFile>\n");
    // The same namespace in a well-formed file: with no syntax error to come first, the schema
    // error is the one reported.
    EXPECT_THROW(xc::xsd_findings(dir / "g.xml", 0, TINY), xc::SchemaError);
    // Findings made before a syntax error are not returned.
    write_text(dir / "h.xml", "<AuditFile xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\"><Header><Code>Z</Code>"
                              "<Last>x</Last></Header><MasterFiles>\n<</AuditFile>\n");
    // A try block instead of EXPECT_THROW, because the message is needed for comparison with the
    // tree's.
    try {
        xc::xsd_findings(dir / "h.xml", 0, TINY);
        ADD_FAILURE() << "a broken file was validated";
    } catch (const xc::XmlSyntaxError& e) {
        // Stays empty if the tree validation raises no syntax error, so the comparison below also
        // catches a tree that accepts the file.
        std::string tree_error;
        try {
            xc::_xsd_findings_tree(dir / "h.xml", 0, TINY);
        } catch (const xc::XmlSyntaxError& t) {
            tree_error = t.what();
        }
        EXPECT_EQ(std::string(e.what()), tree_error);
    }
    fs::remove_all(dir);
}

TEST(XsdStream, EntitiesOfTheFileAreNeverExpanded) {
    const fs::path dir = fresh_dir("xsd-" + test_name());
    // Declared in the file itself, internal or outside it: refused as the reader refuses them,
    // never read nor expanded.
    for (const std::string decl : {"<!ENTITY co \"A\">", "<!ENTITY co SYSTEM \"/etc/hostname\">"}) {
        // The same reference is used with both declarations, one giving its text inside the file
        // and one pointing to a file on disk.
        write_text(dir / "f.xml", "<!DOCTYPE AuditFile [" + decl + "]>\n<AuditFile xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\">"
                                  "<Header><Code>&co;</Code><Last>x</Last></Header></AuditFile>\n");
        try {
            xc::xsd_findings(dir / "f.xml", 0, TINY);
            ADD_FAILURE() << decl << ": validated";
        } catch (const xc::XmlSyntaxError& e) {
            // The message is checked as well as the type, so that some other syntax error in this
            // input does not count as a refused entity.
            EXPECT_NE(std::string(e.what()).find("Entity 'co' not defined"), std::string::npos) << e.what();
        }
    }
    fs::remove_all(dir);
}
