// XSD validation of one file: the translation rules on libxml2's own messages (the small schema
// gives one of each form), element chains, the schema patch and its safety, the size limit.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "d406_fixture.h"
#include "velmora_saft/resources.h"
#include "velmora_saft/rules/xmlcheck.h"

namespace fs = std::filesystem;
namespace xc = velmora_saft::rules::xmlcheck;
using saft_test::fresh_dir;
using saft_test::write_text;
using xc::Chain;
using xc::Finding;

namespace {

// Calls that pass TINY as the third argument validate against the small schema. Calls that leave
// it out use the schema xsd_findings picks by default.
const fs::path XSD_DIR = fs::path(SAFT_TEST_FIXTURES) / "xsd";
const fs::path TINY = XSD_DIR / "tiny.xsd";

// Read in binary so the text keeps the file's own bytes. A file that can't be opened gives an
// empty string rather than an error, and the replace calls built on it would then throw on npos.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Works only while a test is running, because current_test_info() is null outside one. The tests
// add it to their directory names so that two of them never share a directory.
std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Passes 3 as the file's index, the same number on() writes into its expected findings, so the two
// must change together. The note is checked with EXPECT, which lets the findings still reach the
// caller's comparison.
std::vector<Finding> tiny_findings(const fs::path& file) {
    auto [found, note] = xc::xsd_findings(file, 3, TINY);
    EXPECT_EQ(note, "");
    return found;
}

// A finding on Header's children, with its anchor equal to its chain.
Finding on(std::vector<std::pair<std::string, std::int64_t>> steps, std::int64_t line, std::string kind,
           std::string message) {
    // At least one step is needed, since the element name is read from c.back(). A finding on the
    // root itself, whose chain is empty, can't be built here.
    Chain c;
    for (auto& [n, i] : steps) c.push_back({n, i});
    // The chain is given twice, first as the place the finding names and last as its anchor. Tests
    // where the two differ overwrite the anchor afterwards.
    Finding f{"XSD", std::move(kind), 3, line, c, c.back().name, std::move(message), c};
    return f;
}

// Text for failure output, one line per finding. It leaves out the leading "XSD" and the file
// index, so two findings that differ only there print the same.
std::string describe(const std::vector<Finding>& fs) {
    std::string s;
    for (const auto& f : fs)
        s += std::to_string(f.line) + " " + f.kind + " [" + xc::_pretty(f.chain) + "] [" + xc::_pretty(f.anchor) + "] " +
             f.element + ": " + f.message + "\n";
    return s;
}

}  // namespace

TEST(XsdFindings, OneFindingPerValueFault) {
    const std::vector<Finding> expected{
        on({{"Header", 1}, {"Code", 1}}, 5, "format", "Code: valoarea „C” nu este permisă. Valori permise: A, B."),
        on({{"Header", 1}, {"Iban", 1}}, 6, "format", "Iban: valoarea „ro49 AAAA” nu are formatul cerut."),
        on({{"Header", 1}, {"Country", 1}}, 7, "format", "Country: valoarea „ROU” trebuie să aibă exact 2 caractere."),
        on({{"Header", 1}, {"Name", 1}}, 8, "lipsa", "Câmpul Name este gol; schema cere o valoare."),
        on({{"Header", 1}, {"Name", 2}}, 9, "format", "Name: textul are 19 caractere, maximum 10."),
        on({{"Header", 1}, {"Amount", 1}}, 10, "format", "Amount: valoarea „123456” are prea multe cifre sau zecimale."),
        on({{"Header", 1}, {"Amount", 2}}, 11, "format", "Amount: valoarea „1.234” are prea multe cifre sau zecimale."),
        on({{"Header", 1}, {"Amount", 3}}, 12, "format", "Amount: „abc” nu este o valoare validă."),
        on({{"Header", 1}, {"Amount", 4}}, 13, "lipsa", "Câmpul Amount este gol; schema cere o valoare."),
        on({{"Header", 1}, {"Month", 1}}, 14, "format", "Month: valoarea „13” nu respectă schema (maxInclusive)."),
        on({{"Header", 1}, {"Day", 1}}, 15, "format", "Day: „2024-02-30” nu este o dată AAAA-LL-ZZ validă."),
        on({{"Header", 1}, {"Day", 2}}, 16, "lipsa", "Câmpul Day este gol; schema cere o valoare."),
        on({{"Header", 1}, {"Total", 1}}, 17, "format", "Total: „1,5” nu este o număr validă."),
        on({{"Header", 1}, {"Count", 1}}, 18, "format", "Count: „3.0” nu este o număr întreg validă."),
        on({{"Header", 1}, {"Lines", 1}}, 19, "format", "Lines: „-1” nu este o număr întreg pozitiv validă."),
        on({{"Header", 1}, {"At", 1}}, 20, "format", "At: „25:99” nu este o oră validă."),
        // An attribute's fault is reported on its element.
        on({{"Header", 1}, {"Tag", 1}}, 21, "format", "Tag: valoarea „X” nu este permisă. Valori permise: A, B."),
    };
    const auto got = tiny_findings(XSD_DIR / "tiny_values.xml");
    EXPECT_EQ(got, expected) << describe(got);
}

// Where exactly one child was expected, the kind is "lipsa" and the chain names the child that is
// absent. Where several were possible, no single name can be given: an incomplete parent is
// reported on itself, and an element in the wrong place becomes "ordine".
TEST(XsdFindings, ContentModelFaults) {
    // First does not exist in the file, so the chain ends in a step with no node behind it. The
    // anchor is the nearest real element, here the first Entry, where the line number also comes
    // from.
    Finding missing_one = on({{"MasterFiles", 1}, {"Entry", 1}, {"First", 1}}, 10, "lipsa",
                             "Lipsește elementul obligatoriu First din Entry.");
    missing_one.anchor = {{"MasterFiles", 1}, {"Entry", 1}};
    // Here the gap shows only when Debit turns up in First's place, so the anchor is that Debit
    // and the message says what First should precede.
    Finding before = on({{"MasterFiles", 1}, {"Entry", 3}, {"First", 1}}, 15, "lipsa",
                        "Lipsește elementul obligatoriu First (ar trebui să fie înainte de Debit).");
    before.anchor = {{"MasterFiles", 1}, {"Entry", 3}, {"Debit", 1}};
    const std::vector<Finding> expected{
        missing_one,
        on({{"MasterFiles", 1}, {"Entry", 2}}, 11, "lipsa",
           "Lipsește din Entry unul dintre elementele obligatorii: Debit, Credit."),
        before,
        on({{"MasterFiles", 1}, {"Entry", 4}, {"Note", 1}}, 19, "ordine",
           "Elementul Note nu este prevăzut în acest loc. Schema așteaptă aici: Debit, Credit."),
        on({{"MasterFiles", 1}, {"Entry", 5}, {"Extra", 1}}, 25, "ordine",
           "Elementul Extra nu este prevăzut în acest loc de schema ANAF."),
    };
    // The five faulty Entry elements each give one finding, and a fault in one Entry does not stop
    // the later ones from being checked.
    const auto got = tiny_findings(XSD_DIR / "tiny_structure.xml");
    EXPECT_EQ(got, expected) << describe(got);
}

// Both files lack a child of the root, but only the Header counts as a fault. An absent
// MasterFiles gives an empty list, with no note either.
TEST(XsdFindings, MissingModulesAreNotReportedAMissingHeaderIs) {
    EXPECT_TRUE(tiny_findings(XSD_DIR / "tiny_no_masterfiles.xml").empty());
    Finding header = on({{"Header", 1}}, 3, "lipsa",
                        "Lipsește elementul obligatoriu Header (ar trebui să fie înainte de MasterFiles).");
    header.anchor = {{"MasterFiles", 1}};
    EXPECT_EQ(tiny_findings(XSD_DIR / "tiny_no_header.xml"), std::vector<Finding>{header});
}

TEST(XsdFindings, ValidFilesGiveNothing) {
    EXPECT_TRUE(tiny_findings(XSD_DIR / "tiny_valid.xml").empty());
    // No schema argument, so this runs the complete sample declaration through the default schema
    // instead of the small one.
    const auto [found, note] = xc::xsd_findings(XSD_DIR / "d406_complet.xml", 0);
    EXPECT_TRUE(found.empty()) << describe(found);
    EXPECT_EQ(note, "");
}

// The same valid content is moved to other namespaces. It can only pass if the schema's target
// namespace follows the one found on the file's root.
TEST(XsdFindings, TheSchemaTakesTheFilesNamespace) {
    const fs::path dir = fresh_dir("xsd-" + test_name());
    std::string valid = read_text(XSD_DIR / "tiny_valid.xml");
    // D406T, and a namespace that would break out of the attribute if it were written literally.
    for (const std::string ns : {"mfp:anaf:dgti:d406t:declaratie:v1",
                                 "urn:x\" xmlns:evil=\"urn:y\"><xs:include schemaLocation=\"/etc/passwd\"/><x a=\"b"}) {
        std::string escaped;
        // Escapes what can't stand literally inside a double-quoted attribute. A ">" may stay as
        // it is.
        for (char c : ns) escaped += c == '"' ? std::string("&quot;") : c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
        std::string xml = valid;
        // Replaces the first occurrence only, which is enough when the root declares the default
        // namespace, because its descendants inherit it.
        xml.replace(xml.find(xc::DEFAULT_NAMESPACE), xc::DEFAULT_NAMESPACE.size(), escaped);
        write_text(dir / "f.xml", xml);
        EXPECT_TRUE(tiny_findings(dir / "f.xml").empty()) << ns << "\n" << describe(tiny_findings(dir / "f.xml"));
    }
    // libxml2 keeps an "&" of a namespace declaration as "&#38;" but decodes it in other
    // attributes: such a namespace cannot match the schema's, which is said, not guessed.
    std::string amp = valid;
    amp.replace(amp.find(xc::DEFAULT_NAMESPACE), xc::DEFAULT_NAMESPACE.size(), "urn:a&amp;b");
    write_text(dir / "amp.xml", amp);
    EXPECT_THROW(xc::xsd_findings(dir / "amp.xml", 0, TINY), xc::SchemaError);

    // A root without a namespace is checked against the declaration namespace, where it is unknown.
    std::string bare = valid;
    // 41 is the length of the removed text: 8 characters up to and including the opening quote, 32
    // of namespace and the closing quote.
    bare.replace(bare.find(" xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\""), 41, "");
    write_text(dir / "bare.xml", bare);
    const auto got = tiny_findings(dir / "bare.xml");
    // ASSERT rather than EXPECT, because the lines below index got[0]. A failed ASSERT leaves the
    // test at once, so the directory is then not removed.
    ASSERT_EQ(got.size(), 1u) << describe(got);
    EXPECT_EQ(got[0].message, "AuditFile: No matching global declaration available for the validation root.");
    // The root has no step of its own in a chain, so the chain and the element are both empty and
    // only the message text names AuditFile.
    EXPECT_TRUE(got[0].chain.empty());
    EXPECT_EQ(got[0].element, "");
    fs::remove_all(dir);
}

// The comment and the processing instruction between the Entry elements must not move the index.
// If they were counted, the faulty Entry would be number 5 instead of 3.
TEST(XsdFindings, ChainIndexesCountSameNamedElementSiblingsOnly) {
    const fs::path dir = fresh_dir("xsd-" + test_name());
    write_text(dir / "f.xml", R"(<?xml version="1.0"?>
<AuditFile xmlns="mfp:anaf:dgti:d406:declaratie:v1" xmlns:o="urn:other">
<Header><Code>A</Code><Last>x</Last></Header>
<MasterFiles>
<Entry><First>a</First><Debit>1</Debit></Entry>
<!-- Entry -->
<?pi Entry?>
<Entry><First>b</First><Debit>2</Debit></Entry>
<Entry><First>c</First><Debit>x</Debit></Entry>
</MasterFiles>
</AuditFile>
)");
    auto got = tiny_findings(dir / "f.xml");
    ASSERT_EQ(got.size(), 1u) << describe(got);
    EXPECT_EQ(got[0].chain, (Chain{{"MasterFiles", 1}, {"Entry", 3}, {"Debit", 1}}));
    EXPECT_EQ(got[0].line, 9);
    // The readable form shows an index only from 2 upwards, so MasterFiles and Debit appear
    // without "(1)".
    EXPECT_EQ(xc::_pretty(got[0].chain), "MasterFiles › Entry (3) › Debit");

    // A sibling of the same local name in another namespace counts.
    write_text(dir / "g.xml", R"(<AuditFile xmlns="mfp:anaf:dgti:d406:declaratie:v1" xmlns:o="urn:other">
<Header><Code>A</Code><Last>x</Last></Header>
<MasterFiles><Entry><First>a</First><Debit>1</Debit></Entry><o:Entry/></MasterFiles>
</AuditFile>)");
    got = tiny_findings(dir / "g.xml");
    // Other findings may follow, so only the first one's anchor is pinned: o:Entry comes after one
    // Entry and gets index 2.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].anchor, (Chain{{"MasterFiles", 1}, {"Entry", 2}})) << describe(got);
    fs::remove_all(dir);
}

// libxml2 keeps a node's line in a 16-bit field, so beyond 65535 the number must be obtained
// another way. This file puts its only fault past that point.
TEST(XsdFindings, LinesBeyondTheSixteenBitRange) {
    const fs::path dir = fresh_dir("xsd-" + test_name());
    std::string xml = "<AuditFile xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\">\n<Header>\n<Code>A</Code>\n";
    for (int i = 0; i < 70000; ++i) xml += "<Name>n</Name>\n";
    xml += "<Name>prea lung de tot</Name>\n<Last>x</Last>\n</Header>\n<MasterFiles><Entry><First>a</First><Debit>1</Debit></Entry></MasterFiles>\n</AuditFile>\n";
    write_text(dir / "f.xml", xml);
    const auto got = tiny_findings(dir / "f.xml");
    ASSERT_EQ(got.size(), 1u) << describe(got);
    EXPECT_EQ(got[0].line, 70004);
    EXPECT_EQ(got[0].chain, (Chain{{"Header", 1}, {"Name", 70001}}));
    fs::remove_all(dir);
}

TEST(XsdFindings, SizeLimitAndUnreadableFiles) {
    const fs::path dir = fresh_dir("xsd-" + test_name());
    // Sparse files of zero bytes: not XML at all.
    write_text(dir / "at.xml", "");
    // resize_file needs an existing file, hence the empty write before it. The limit is inclusive:
    // a file of exactly XSD_MAX_BYTES is still parsed, and its zero bytes then fail as XML.
    fs::resize_file(dir / "at.xml", xc::XSD_MAX_BYTES);
    EXPECT_THROW(xc::xsd_findings(dir / "at.xml", 0), xc::XmlSyntaxError);  // read, so refused
    write_text(dir / "over.xml", "");
    fs::resize_file(dir / "over.xml", xc::XSD_MAX_BYTES + 1);
    // One byte more and the same zero content gives a note instead of an exception, which shows
    // that the size is tested before any parsing.
    const auto [found, note] = xc::xsd_findings(dir / "over.xml", 0);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(note, "Fișierul e prea mare pentru verificarea XSD în aplicație; folosiți DUK.");

    EXPECT_THROW(xc::xsd_findings(dir / "missing.xml", 0), std::system_error);
    write_text(dir / "broken.xml", "<AuditFile>\n<Header>\n</AuditFile>\n");
    try {
        // Returning normally is the failure here. An exception of another type is not caught below
        // and fails the test as well.
        xc::xsd_findings(dir / "broken.xml", 0);
        ADD_FAILURE() << "a broken file was validated";
    } catch (const xc::XmlSyntaxError& e) {
        EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
    }
    fs::remove_all(dir);
}

// ---- the translation rules beyond libxml2's usual forms ----

TEST(XsdMessage, RulesOnEveryForm) {
    struct Case {
        const char* msg;
        const char* node;  // the reported element's text
        // The third value is the name of the missing child. In this table only the row with
        // exactly one expected child fills it.
        xc::Translation expected;
    };
    // A message that lacks the lengths, or whose facet has no wording of its own, falls back to
    // the general sentence naming the facet. A blank value counts as an empty field, so its kind
    // turns from "format" to "lipsa". A quoted value ends at the next quote: 'it' s' is read as
    // "it". An attribute's name is dropped and its element reported.
    const Case cases[] = {
        {"Element 'X': Missing child element(s).", "", {"lipsa", "Lipsește din X unul dintre elementele obligatorii: .", {}}},
        {"Element '{urn:a}TaxInformation': Missing child element(s). Expected is ( {urn:a}TaxType ).", "",
         {"lipsa", "Lipsește elementul obligatoriu TaxType din TaxInformation.", "TaxType"}},
        {"Element 'X': [facet 'enumeration'] The value 'v' is not accepted.", "",
         {"format", "X: valoarea „v” nu este permisă. Valori permise: .", {}}},
        {"Element 'X': [facet 'minLength'] The value 'ab' has a length of '2'; this underruns the allowed minimum length of '3'.",
         "", {"format", "X: valoarea „ab” nu respectă schema (minLength).", {}}},
        {"Element 'X': [facet 'maxLength'] The value 'ab' is too long.", "",
         {"format", "X: valoarea „ab” nu respectă schema (maxLength).", {}}},
        {"Element 'X', attribute 'a': [facet 'maxLength'] The value 'ABCD' has a length of '4'; this exceeds the allowed maximum length of '3'.",
         "", {"format", "X: textul are 4 caractere, maximum 3.", {}}},
        {"Element 'X': [facet 'pattern'] The value 'it' s' is not accepted by the pattern 'x'.", "",
         {"format", "X: valoarea „it” nu are formatul cerut.", {}}},
        // libxml2 leaves the value out for elements: it comes from the node.
        {"Element 'X': [facet 'minLength'] The value has a length of '0'; this underruns the allowed minimum length of '1'.",
         "  ", {"lipsa", "Câmpul X este gol; schema cere o valoare.", {}}},
        {"Element 'X': [facet 'length'] The value has a length of '3'; this differs from the allowed length of '2'.",
         "ROU", {"format", "X: valoarea „ROU” trebuie să aibă exact 2 caractere.", {}}},
        {"Element 'X': [facet 'whiteSpace'] The value is not facet-valid.", "v",
         {"format", "X: valoarea „v” nu respectă schema (whiteSpace).", {}}},
        {"Element 'X': 'abc' is not a valid value of the local atomic type.", "",
         {"format", "X: „abc” nu este o valoare validă.", {}}},
        {"Element 'X': ' ' is not a valid value of the atomic type 'xs:decimal'.", "",
         {"lipsa", "Câmpul X este gol; schema cere o valoare.", {}}},
        {"Element 'X': '' is not a valid value of the local atomic type.", "",
         {"lipsa", "Câmpul X este gol; schema cere o valoare.", {}}},
        {"Element 'X': This element is not expected. Expected is one of ( A, B ).", "",
         {"ordine", "Elementul X nu este prevăzut în acest loc. Schema așteaptă aici: A, B.", {}}},
        {"Some internal error.\n", "", {"format", ": Some internal error.", {}}},
        {"Element 'X': No matching global declaration available for the validation root.", "",
         {"format", "X: No matching global declaration available for the validation root.", {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(xc::_xsd_message(c.msg, c.node), c.expected) << c.msg;

    // A long message is no trouble for the patterns.
    const std::string big = "Element 'X': [facet 'pattern'] The value '" + std::string(100000, 'v') + "' is not accepted.";
    EXPECT_EQ(xc::_xsd_message(big).kind, "format");
}

TEST(XsdMessage, LocalNames) {
    // The braces must be stripped before looking for a prefix, because the namespace itself
    // contains colons.
    EXPECT_EQ(xc::_ln("{urn:a:b}Name"), "Name");
    EXPECT_EQ(xc::_ln("ns:Name"), "Name");
    EXPECT_EQ(xc::_ln("Name"), "Name");
    // Entries are trimmed, reduced to their local names and dropped when blank, so the four commas
    // leave three names.
    EXPECT_EQ(xc::_names(" {urn:a}A, , ns:B ,C,"), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(xc::_names("").empty());
}

// ---- the schema patch ----

TEST(XsdSchema, DeclarationsAndTargetNamespace) {
    // The exact text expected to be inserted, trailing space included. nsSAFT is bound to the
    // namespace passed in, "urn:n" in these cases.
    const std::string decls = "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:nsSAFT=\"urn:n\" xmlns:doc=\"urn:doc\" ";
    struct Case {
        const char* name;
        std::string raw;
        std::string expected;
    };
    // Pushes "xmlns:xs=" past the first 2000 bytes, where it no longer counts as an existing
    // declaration.
    const std::string pad(2100, ' ');
    // Only the first schema tag is changed: the second one in the first row stays as it was. An
    // existing xs declaration stops the insertion but not the new target namespace, and a schema
    // with no target namespace is not given one.
    const Case cases[] = {
        {"prefixes added", "<xs:schema targetNamespace=\"urn:old\" a=\"1\"><xs:schema x/>",
         "<xs:schema " + decls + "targetNamespace=\"urn:n\" a=\"1\"><xs:schema x/>"},
        {"prefixes present near the start",
         "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:old\">",
         "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:n\">"},
        {"prefixes only after byte 2000", "<xs:schema targetNamespace=\"\">" + pad + "xmlns:xs=",
         "<xs:schema " + decls + "targetNamespace=\"urn:n\">" + pad + "xmlns:xs="},
        {"no target namespace", "<xs:schema >", "<xs:schema " + decls + ">"},
    };
    for (const auto& c : cases) EXPECT_EQ(xc::_xsd_text(c.raw, "urn:n"), c.expected) << c.name;

    // Whatever the namespace holds, it stays one attribute value.
    const std::string ns = "a\"b<c>&d\te\nf";
    const std::string text = xc::_xsd_text("<xs:schema targetNamespace=\"x\"/>", ns);
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_TRUE(doc);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    xmlChar* tn = xmlGetProp(root, BAD_CAST "targetNamespace");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tn)), ns);
    // libxml2 keeps xmlns declarations apart from a node's properties, so exactly one attribute
    // must remain. Text that escaped from the value would show up as another.
    int attrs = 0;
    for (xmlAttrPtr a = root->properties; a; a = a->next) ++attrs;
    EXPECT_EQ(attrs, 1);
    // xmlGetProp returns an allocated copy that the caller must release, separately from the
    // document.
    xmlFree(tn);
    xmlFreeDoc(doc);
}

TEST(XsdSchema, BrokenSchemaTextAndSchemaThatDoesNotCompile) {
    // Text that isn't well-formed XML and XML that isn't a schema end in different exception
    // types, and callers can tell them apart.
    EXPECT_THROW(xc::_compile_schema("<xs:schema"), xc::XmlSyntaxError);
    EXPECT_THROW(xc::_compile_schema("<schema xmlns=\"urn:not-xsd\"/>"), xc::SchemaError);
    // Entities are never expanded while the schema is read.
    EXPECT_THROW(xc::_compile_schema("<!DOCTYPE s [<!ENTITY e SYSTEM \"/etc/hostname\">]>"
                                     "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">&e;</xs:schema>"),
                 xc::SchemaError);
    EXPECT_TRUE(xc::_xsd("mfp:anaf:dgti:d406:declaratie:v1")->schema);
}

// ---- absent modules ----

TEST(XsdFindings, OnlyATrulyAbsentModuleIsLeftOut) {
    // libxml2 writes qualified names in its messages as {namespace}name, so the synthetic messages
    // use the same form.
    const std::string ns = "{mfp:anaf:dgti:d406:declaratie:v1}";
    struct Case {
        const char* name;
        std::string message;
        Chain reported;
        bool kept;
    };
    const std::string missing = "Missing child element(s). Expected is ( " + ns + "MasterFiles ).";
    const auto unexpected = [&](const char* el, const char* expected) {
        return "Element '" + ns + el + "': This element is not expected. Expected is ( " + ns + expected + " ).";
    };
    // A finding is dropped only when it shows a module that is wholly absent: the root ends
    // without it, or a later module appears, for the first time, directly under the root. A
    // repeated module has index 2, which points to a wrong order or a duplicate, so it is kept.
    const Case cases[] = {
        {"module missing at the root's end", "Element '" + ns + "AuditFile': " + missing, {}, false},
        {"a later module where one is absent", unexpected("SourceDocuments", "GeneralLedgerEntries"), {{"SourceDocuments", 1}}, false},
        {"a repeated module", unexpected("GeneralLedgerEntries", "SourceDocuments"), {{"GeneralLedgerEntries", 2}}, true},
        {"a later module, repeated", unexpected("SourceDocuments", "GeneralLedgerEntries"), {{"SourceDocuments", 2}}, true},
        {"an earlier module out of order", unexpected("MasterFiles", "SourceDocuments"), {{"MasterFiles", 1}}, true},
        {"another element where a module belongs", unexpected("Header", "MasterFiles"), {{"Header", 2}}, true},
        {"a module below the root", unexpected("Journal", "MasterFiles"), {{"GeneralLedgerEntries", 1}, {"Journal", 1}}, true},
        {"a missing Header", "Element '" + ns + "AuditFile': Missing child element(s). Expected is ( " + ns + "Header ).", {}, true},
    };
    for (const Case& c : cases) {
        const auto f = xc::_xsd_finding(c.message, "", 7, c.reported, 1);
        EXPECT_EQ(f.has_value(), c.kept) << c.name;
        if (f) {
            EXPECT_EQ(f->anchor, c.reported) << c.name;
            EXPECT_EQ(f->line, 7) << c.name;
        }
    }

    // The declaration with its ledger written twice: the repeated section is reported, on its line.
    const fs::path dir = fresh_dir("xsd-" + test_name());
    std::string xml = read_text(fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml");
    const auto begin = xml.find("  <GeneralLedgerEntries>");
    // 24 is the length of the closing tag with its newline, so the copied section is made of whole
    // lines and starts with its indentation.
    const auto end = xml.find("</GeneralLedgerEntries>\n") + 24;
    xml.insert(end, xml.substr(begin, end - begin));
    write_text(dir / "twice.xml", xml);
    // Text before the insertion point is unchanged, so the newlines up to it plus one give the
    // line on which the second copy begins.
    const std::int64_t line = 1 + std::count(xml.begin(), xml.begin() + static_cast<std::ptrdiff_t>(end), '\n');
    // After the first ledger the schema expects SourceDocuments. The finding therefore names that
    // as missing and anchors on ledger number 2, the element actually met.
    Finding twice{"XSD", "lipsa", 0, line, {{"SourceDocuments", 1}}, "SourceDocuments",
                  "Lipsește elementul obligatoriu SourceDocuments (ar trebui să fie înainte de GeneralLedgerEntries).",
                  {{"GeneralLedgerEntries", 2}}};
    const auto [found, note] = xc::xsd_findings(dir / "twice.xml", 0);
    EXPECT_EQ(found, std::vector<Finding>{twice}) << describe(found);
    fs::remove_all(dir);
}
