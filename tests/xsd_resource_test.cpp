// The delivered D406 schema and the small schema of the message tests, checked with libxml2 alone:
// they compile for both declaration namespaces, accept well-formed declarations and refuse the
// faults a D406 validator must see, with the messages the translation expects.
#include <gtest/gtest.h>
#include <unistd.h>

#include "../tools/gen_d406.h"
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_saft/resources.h"

namespace fs = std::filesystem;

namespace {

// The two target namespaces a declaration can carry here. The embedded MINIMAL document and the
// D406 fixtures are written for the first; a test that needs the second swaps the xmlns value with
// in_namespace() and compiles the schema again, because document and schema must agree on the
// namespace.
constexpr std::string_view D406 = "mfp:anaf:dgti:d406:declaratie:v1";
constexpr std::string_view D406T = "mfp:anaf:dgti:d406t:declaratie:v1";

#if LIBXML_VERSION >= 21200
using ErrorArg = const xmlError*;
#else
using ErrorArg = xmlError*;
#endif

// Binary mode keeps the bytes exactly as stored, so line numbers and encoded text reach libxml2
// unchanged. A file that cannot be opened throws with its path, which fails the running test; an
// empty file gives an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string fixture(std::string_view name) {
    return read_file(fs::path(SAFT_TEST_FIXTURES) / "xsd" / name);
}

// Makes a value fit for a double-quoted XML attribute. It works on one input character at a time,
// so an ampersand it has just written is not escaped again: a"b&c becomes a&quot;b&amp;c.
std::string attr_escape(std::string_view v) {
    std::string out;
    for (char c : v) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// What the application's loader does to the schema text: the prefixes go on the root tag unless
// the file declares them near its start, and the target namespace becomes the file's own.
std::string prepared(std::string text, std::string_view ns) {
    const std::string value = attr_escape(ns);
    // Only the first 2000 characters are searched for an existing prefix declaration. When it is
    // there, the whole insertion is skipped, nsSAFT and doc included, since a second xmlns:xs on
    // the same tag would be a duplicate attribute.
    if (text.substr(0, 2000).find("xmlns:xs=") == std::string::npos) {
        // The trailing space is part of the match, and the offset 11 is the length of this text.
        // The insertion therefore lands just after that space and ends in a space of its own,
        // keeping it apart from the attributes that follow.
        const auto at = text.find("<xs:schema ");
        if (at != std::string::npos)
            text.insert(at + 11, "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:nsSAFT=\"" + value +
                                     "\" xmlns:doc=\"urn:doc\" ");
    }
    // Searched after the insertion, so the position is valid for the changed text. The offset 17
    // is the length of targetNamespace=" and leads to the first character of the value. With
    // nsSAFT bound to the same value above, references through that prefix resolve to the schema's
    // own types.
    const auto tn = text.find("targetNamespace=\"");
    if (tn != std::string::npos) {
        const auto start = tn + 17;
        const auto end = text.find('"', start);
        if (end != std::string::npos) text.replace(start, end - start, value);
    }
    return text;
}

// Insists on a unique match. If the text were absent, an accepting case would pass on an unchanged
// document and prove nothing; if it occurred twice, it would be unclear which place was edited.
// Searching again from at + 1 also finds an overlapping second match.
std::string replaced_once(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    if (at == std::string::npos || text.find(from, at + 1) != std::string::npos)
        throw std::runtime_error("expected exactly one \"" + std::string(from) + "\"");
    return text.replace(at, from.size(), to);
}

struct Error {
    int line;
    std::string message;
};

// The callback for both compiling and validating; sink must be the std::vector<Error> registered
// with the context. The text is copied because libxml2 owns it only for the length of the call,
// and the trailing line break is cut off so that tests can compare whole messages.
void collect(void* sink, ErrorArg e) {
    std::string m = e->message ? e->message : "";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    static_cast<std::vector<Error>*>(sink)->push_back({e->line, m});
}

std::string joined(const std::vector<Error>& errors) {
    std::string s;
    for (const auto& e : errors) s += std::to_string(e.line) + ": " + e.message + "\n";
    return s;
}

// Deleters that let std::unique_ptr own the libxml2 objects, each paired with its own free
// function. They also run on early returns and exceptions, and unique_ptr does not call them for a
// null pointer.
struct SchemaFree { void operator()(xmlSchemaPtr p) const { xmlSchemaFree(p); } };
struct ParserFree { void operator()(xmlSchemaParserCtxtPtr p) const { xmlSchemaFreeParserCtxt(p); } };
struct ValidFree { void operator()(xmlSchemaValidCtxtPtr p) const { xmlSchemaFreeValidCtxt(p); } };
struct DocFree { void operator()(xmlDocPtr p) const { xmlFreeDoc(p); } };
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Returns null when the text is not well-formed, so callers test the result first. NONET keeps the
// parser off the network and HUGE lifts its built-in size limits. The file name is only a label,
// as the bytes come from memory.
DocPtr parse_doc(std::string_view xml) {
    return DocPtr(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "declaratie.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_HUGE));
}

// A schema compiled once for one namespace and usable for many documents. The constructor does not
// throw on a bad schema: it leaves schema_ null and the reasons in errors_. Validation messages go
// to a separate log for each call, so one document's errors do not mix with another's.
class Schema {
public:
    Schema(const std::string& xsd_text, std::string_view ns) {
        // The parser context refers to this buffer without copying it, so the text has to live
        // until parsing ends. Being declared before ctxt, it is also destroyed after it.
        const std::string text = prepared(xsd_text, ns);
        std::unique_ptr<xmlSchemaParserCtxt, ParserFree> ctxt(
            xmlSchemaNewMemParserCtxt(text.data(), static_cast<int>(text.size())));
        // Registered before parsing so that compile messages are collected rather than sent to
        // libxml2's default handler. The context that holds the pointer to errors_ is gone when
        // the constructor ends.
        xmlSchemaSetParserStructuredErrors(ctxt.get(), collect, &errors_);
        schema_.reset(xmlSchemaParse(ctxt.get()));
    }
    // True once libxml2 has produced a schema. That alone does not rule out warnings, which is why
    // the compile test looks at errors() as well. Tests that build their own Schema for validation
    // assert this first.
    bool compiled() const { return schema_ != nullptr; }
    const std::vector<Error>& errors() const { return errors_; }

    // The validation log of one document; a document that is not well-formed fails the test.
    std::vector<Error> validate(std::string_view xml) const {
        std::vector<Error> log;
        DocPtr doc = parse_doc(xml);
        if (!doc) {
            // ADD_FAILURE marks the test as failed but does not leave it, so the caller goes on
            // with an empty log. The malformed document still cannot pass, although the log looks
            // like that of a valid one.
            ADD_FAILURE() << "document is not well-formed";
            return log;
        }
        // A fresh context for each document keeps validation state out of the shared compiled
        // schema and lets this method stay const.
        std::unique_ptr<xmlSchemaValidCtxt, ValidFree> ctxt(xmlSchemaNewValidCtxt(schema_.get()));
        xmlSchemaSetValidStructuredErrors(ctxt.get(), collect, &log);
        const int rc = xmlSchemaValidateDoc(ctxt.get(), doc.get());
        // Callers read an empty log as acceptance. A nonzero result without any message, such as
        // an internal libxml2 error, is therefore turned into an entry, so that it cannot be
        // mistaken for success.
        if (rc != 0 && log.empty()) log.push_back({0, "validation failed without a message"});
        return log;
    }

private:
    std::unique_ptr<xmlSchema, SchemaFree> schema_;
    std::vector<Error> errors_;
};

// Gives the delivered schema as stored, before prepared() touches it. The construct test depends
// on this raw form, while Schema prepares its own copy.
std::string resource_text() {
    return read_file(velmora_saft::resources::path("saft_2.4.9.xsd"));
}

// Compiled on first use and then shared by the tests that validate D406 documents, which saves a
// compile for each case. It serves that namespace alone; for D406T a separate Schema has to be
// built.
const Schema& d406_schema() {
    static const Schema s(resource_text(), D406);
    return s;
}

// Works on the exact default-namespace declaration in double quotes and throws unless it occurs
// once. A document that binds the namespace to a prefix would not match.
std::string in_namespace(std::string xml, std::string_view ns) {
    return replaced_once(std::move(xml), "xmlns=\"" + std::string(D406) + "\"", "xmlns=\"" + std::string(ns) + "\"");
}

// The smallest declaration this schema accepts with a ledger and a payment in it.
constexpr std::string_view MINIMAL = R"(<?xml version="1.0" encoding="UTF-8"?>
<AuditFile xmlns="mfp:anaf:dgti:d406:declaratie:v1">
<Header>
<AuditFileVersion>2.4.9</AuditFileVersion>
<AuditFileCountry>RO</AuditFileCountry>
<AuditFileDateCreated>2024-04-20</AuditFileDateCreated>
<SoftwareCompanyName>Contabil Soft SRL</SoftwareCompanyName>
<SoftwareID>ContaPlus</SoftwareID>
<SoftwareVersion>5.2</SoftwareVersion>
<Company><RegistrationNumber>12345674</RegistrationNumber><Name>Exemplu SRL</Name><Address><City>Cluj-Napoca</City><Country>RO</Country></Address></Company>
<DefaultCurrencyCode>RON</DefaultCurrencyCode>
<SelectionCriteria><SelectionStartDate>2024-03-01</SelectionStartDate><SelectionEndDate>2024-03-31</SelectionEndDate></SelectionCriteria>
<TaxAccountingBasis>A</TaxAccountingBasis>
</Header>
<GeneralLedgerEntries>
<NumberOfEntries>1</NumberOfEntries><TotalDebit>100.00</TotalDebit><TotalCredit>100.00</TotalCredit>
<Journal><JournalID>G</JournalID><Description>Jurnal general</Description><Type>GL</Type>
<Transaction><TransactionID>T1</TransactionID><Period>3</Period><PeriodYear>2024</PeriodYear><TransactionDate>2024-03-05</TransactionDate><Description>Plată furnizor</Description><SystemEntryDate>2024-03-05</SystemEntryDate><GLPostingDate>2024-03-05</GLPostingDate>
<TransactionLine><RecordID>1</RecordID><AccountID>401</AccountID><Description>Furnizor</Description><DebitAmount><Amount>100.00</Amount></DebitAmount></TransactionLine>
<TransactionLine><RecordID>2</RecordID><AccountID>5121</AccountID><Description>Bancă</Description><CreditAmount><Amount>100.00</Amount></CreditAmount></TransactionLine>
</Transaction>
</Journal>
</GeneralLedgerEntries>
<SourceDocuments>
<Payments><NumberOfEntries>1</NumberOfEntries><TotalDebit>100.00</TotalDebit><TotalCredit>0.00</TotalCredit>
<Payment><PaymentRefNo>OP1</PaymentRefNo><TransactionDate>2024-03-05</TransactionDate><Description>Plată furnizor</Description>
<PaymentLine><LineNumber>1</LineNumber><AccountID>401</AccountID><DebitCreditIndicator>D</DebitCreditIndicator><PaymentLineAmount><Amount>100.00</Amount></PaymentLineAmount></PaymentLine>
<PaymentDocumentTotals><GrossTotal>100.00</GrossTotal></PaymentDocumentTotals>
</Payment>
</Payments>
</SourceDocuments>
</AuditFile>
)";

// libxml2 writes a qualified name as {namespace}local, so '{mfp:anaf:dgti:d406:declaratie:v1}Name'
// becomes 'Name'. After each erase the search resumes at the same position, where the following
// text has moved up. Names in the D406T namespace are left as they are.
std::string without_namespace(std::string m) {
    const std::string braced = "{" + std::string(D406) + "}";
    for (auto at = m.find(braced); at != std::string::npos; at = m.find(braced, at)) m.erase(at, braced.size());
    return m;
}

// The text to replace must be unique in MINIMAL. The payment repeats the ledger's transaction date
// and description, for example, so the case that changes the ledger date extends its match to
// <SystemEntryDate>, which the payment lacks.
std::string minimal_with(std::string_view from, std::string_view to) {
    return replaced_once(std::string(MINIMAL), from, to);
}

}  // namespace

// ---- The delivered schema ----

TEST(SaftSchema, CompilesForBothDeclarationNamespaces) {
    for (std::string_view ns : {D406, D406T}) {
        const Schema schema(resource_text(), ns);
        EXPECT_TRUE(schema.compiled()) << ns << "\n" << joined(schema.errors());
        // An empty message list is stricter than a successful compile: it also catches warnings
        // about a schema that libxml2 still accepts.
        EXPECT_TRUE(schema.errors().empty()) << ns << "\n" << joined(schema.errors());
    }
}

// The checks are plain text searches in the raw file, not a walk through the schema. They match by
// prefix, so "<xs:any" also catches <xs:anyAttribute, and a construct named inside an XML comment
// would count too.
TEST(SaftSchema, UsesOnlyConstructsTheSchemaModelReads) {
    const std::string text = resource_text();
    // The loader adds the prefixes; a declaration near the start would pin nsSAFT to one namespace.
    EXPECT_EQ(text.substr(0, 2000).find("xmlns:xs="), std::string::npos);
    // prepared() looks for this exact text, space included. If the tag name were followed by a
    // line break instead, no prefixes would be inserted and the schema would not compile.
    EXPECT_NE(text.find("<xs:schema "), std::string::npos);
    EXPECT_NE(text.find("targetNamespace=\"" + std::string(D406) + "\""), std::string::npos);
    // Group references and wildcards are invisible to the child-order walk; includes and imports
    // would make validation read other files.
    for (std::string_view construct :
         {"<xs:group", "<xs:attributeGroup", "<xs:all", "<xs:any", "<xs:include", "<xs:import", "<xs:redefine"})
        EXPECT_EQ(text.find(construct), std::string::npos) << construct;
}

// The baseline for the cases below, which each change one place in MINIMAL. If this fails, their
// results say little, because an error already present in the base would be added to every count.
TEST(SaftSchema, MinimalDeclarationValidates) {
    const auto errors = d406_schema().validate(MINIMAL);
    EXPECT_TRUE(errors.empty()) << joined(errors);
}

TEST(SaftSchema, EveryAnalysedElementValidatesInBothNamespaces) {
    const std::string full = fixture("d406_complet.xml");
    for (std::string_view ns : {D406, D406T}) {
        const Schema schema(resource_text(), ns);
        ASSERT_TRUE(schema.compiled()) << joined(schema.errors());
        // The fixture is written in D406, so it is used as it stands for the first round and
        // re-labelled for the second. Only the xmlns value changes; the content that is validated
        // stays the same.
        const std::string xml = ns == D406 ? full : in_namespace(full, ns);
        const auto errors = schema.validate(xml);
        EXPECT_TRUE(errors.empty()) << ns << "\n" << joined(errors);
    }
}

TEST(SaftSchema, AcceptsTheOtherFormsOfADeclaration) {
    struct Case {
        const char* name;
        std::string_view from;
        std::string_view to;
    };
    // Each edit must leave the document valid. The largest amount has 16 digits before the point
    // and 2 after, 18 in all, one fewer than the refused amount in the next test. It matches no
    // other total, which shows that sums are not compared. In the last case the first journal
    // closes right after its type, and the existing transaction falls to the new journal V.
    const Case cases[] = {
        {"period numbers instead of dates",
         "<SelectionStartDate>2024-03-01</SelectionStartDate><SelectionEndDate>2024-03-31</SelectionEndDate>",
         "<PeriodStart>3</PeriodStart><PeriodStartYear>2024</PeriodStartYear><PeriodEnd>3</PeriodEnd><PeriodEndYear>2024</PeriodEndYear>"},
        {"bank account by number",
         "</Address></Company>",
         "</Address><BankAccount><BankAccountNumber>4001234</BankAccountNumber><SortCode>01</SortCode></BankAccount></Company>"},
        {"optional header fields",
         "<TaxAccountingBasis>A</TaxAccountingBasis>",
         "<HeaderComment>L</HeaderComment><SegmentIndex>1</SegmentIndex><TotalSegmentsInsequence>2</TotalSegmentsInsequence>"
         "<TaxAccountingBasis>IFN</TaxAccountingBasis><TaxEntity>Sediu</TaxEntity>"},
        {"line with tax and analysis",
         "<Description>Bancă</Description><CreditAmount><Amount>100.00</Amount></CreditAmount>",
         "<Analysis><AnalysisType>CC</AnalysisType><AnalysisID>1</AnalysisID></Analysis><Description>Bancă</Description>"
         "<CreditAmount><Amount>-100.00</Amount></CreditAmount>"
         "<TaxInformation><TaxType>300</TaxType><TaxCode>000000</TaxCode><TaxAmount><Amount>0</Amount></TaxAmount></TaxInformation>"
         "<TaxInformation><TaxType>300</TaxType><TaxCode>000000</TaxCode><TaxAmount><Amount>0.5</Amount></TaxAmount></TaxInformation>"},
        {"largest amount", "<TotalCredit>0.00</TotalCredit>", "<TotalCredit>9999999999999999.99</TotalCredit>"},
        {"journal without transactions",
         "<Type>GL</Type>", "<Type>GL</Type></Journal><Journal><JournalID>V</JournalID><Description>Vânzări</Description><Type>VZ</Type>"},
    };
    for (const auto& c : cases) {
        const auto errors = d406_schema().validate(minimal_with(c.from, c.to));
        EXPECT_TRUE(errors.empty()) << c.name << "\n" << joined(errors);
    }
    // A file holding only its header is a valid module of a split declaration.
    std::string header_only(MINIMAL);
    // Cuts from the ledger's opening tag up to, but not including, the closing root tag. The
    // length is the difference of the two positions, so ledger and payments go and the document
    // stays well-formed.
    header_only.erase(header_only.find("<GeneralLedgerEntries>"),
                      header_only.find("</AuditFile>") - header_only.find("<GeneralLedgerEntries>"));
    const auto errors = d406_schema().validate(header_only);
    EXPECT_TRUE(errors.empty()) << joined(errors);
}

TEST(SaftSchema, RefusesWhatAD406ValidatorRefuses) {
    struct Case {
        const char* name;
        std::string_view from;
        // Owns its text, unlike the view in the accepting cases, because some replacements are
        // built at run time. A view of "<Name>" + std::string(71, 'x') + "</Name>" would outlive
        // the temporary it points to.
        std::string to;
        std::vector<std::string_view> fragments;  // all found in the one error message
    };
    // Fragments such as Header' hold only the end of a quoted name, since the namespace stands in
    // braces before it. Where a missing element is reported depends on its place: without
    // AuditFileDateCreated the next sibling, SoftwareCompanyName, is unexpected, while
    // TaxAccountingBasis is last, so the parent Header reports a missing child. Lexical errors
    // such as 100,00 are found before any facet and name none.
    const Case cases[] = {
        {"amount with three decimals", "<DebitAmount><Amount>100.00</Amount>", "<DebitAmount><Amount>100.005</Amount>",
         {"Amount'", "[facet 'fractionDigits']", "'100.005'"}},
        {"amount with nineteen digits", "<TotalCredit>0.00</TotalCredit>", "<TotalCredit>12345678901234567.89</TotalCredit>",
         {"TotalCredit'", "[facet 'totalDigits']"}},
        {"amount with a decimal comma", "<GrossTotal>100.00</GrossTotal>", "<GrossTotal>100,00</GrossTotal>",
         {"GrossTotal'", "'100,00' is not a valid value"}},
        {"day that does not exist", "<TransactionDate>2024-03-05</TransactionDate><Description>Plată furnizor</Description><SystemEntryDate>",
         "<TransactionDate>2024-02-30</TransactionDate><Description>Plată furnizor</Description><SystemEntryDate>",
         {"TransactionDate'", "'2024-02-30' is not a valid value of the atomic type 'xs:date'"}},
        {"date in local form", "<AuditFileDateCreated>2024-04-20</AuditFileDateCreated>",
         "<AuditFileDateCreated>20.04.2024</AuditFileDateCreated>", {"AuditFileDateCreated'", "'xs:date'"}},
        {"unknown debit/credit indicator", "<DebitCreditIndicator>D</DebitCreditIndicator>",
         "<DebitCreditIndicator>X</DebitCreditIndicator>", {"DebitCreditIndicator'", "[facet 'enumeration']", "{'D', 'C'}"}},
        {"unknown accounting basis", "<TaxAccountingBasis>A</TaxAccountingBasis>",
         "<TaxAccountingBasis>B</TaxAccountingBasis>", {"TaxAccountingBasis'", "[facet 'enumeration']", "'ASIGURARI'"}},
        {"missing accounting basis", "<TaxAccountingBasis>A</TaxAccountingBasis>", "",
         {"Header'", "Missing child element", "TaxAccountingBasis"}},
        {"missing creation date", "<AuditFileDateCreated>2024-04-20</AuditFileDateCreated>", "",
         {"SoftwareCompanyName'", "This element is not expected", "AuditFileDateCreated"}},
        {"header fields out of order",
         "<SoftwareCompanyName>Contabil Soft SRL</SoftwareCompanyName>\n<SoftwareID>ContaPlus</SoftwareID>",
         "<SoftwareID>ContaPlus</SoftwareID>\n<SoftwareCompanyName>Contabil Soft SRL</SoftwareCompanyName>",
         {"SoftwareID'", "This element is not expected", "SoftwareCompanyName"}},
        {"line with debit and credit", "<DebitAmount><Amount>100.00</Amount></DebitAmount>",
         "<DebitAmount><Amount>100.00</Amount></DebitAmount><CreditAmount><Amount>1.00</Amount></CreditAmount>",
         {"CreditAmount'", "This element is not expected"}},
        {"line with neither debit nor credit", "<DebitAmount><Amount>100.00</Amount></DebitAmount>", "",
         {"TransactionLine'", "Missing child element", "DebitAmount", "CreditAmount"}},
        {"name longer than 70 characters", "<Name>Exemplu SRL</Name>", "<Name>" + std::string(71, 'x') + "</Name>",
         {"Name'", "[facet 'maxLength']", "'71'", "'70'"}},
        {"lower-case country code", "<Country>RO</Country>", "<Country>ro</Country>",
         {"Country'", "[facet 'pattern']", "'ro'"}},
        {"currency code in lower case", "<DefaultCurrencyCode>RON</DefaultCurrencyCode>",
         "<DefaultCurrencyCode>ron</DefaultCurrencyCode>", {"DefaultCurrencyCode'", "[facet 'pattern']"}},
        {"journal type longer than 18 characters", "<Type>GL</Type>", "<Type>" + std::string(19, 'J') + "</Type>",
         {"Type'", "[facet 'maxLength']", "'19'", "'18'"}},
        {"negative period", "<Period>3</Period>", "<Period>-3</Period>", {"Period'", "'xs:nonNegativeInteger'"}},
    };
    for (const auto& c : cases) {
        const auto errors = d406_schema().validate(minimal_with(c.from, c.to));
        // Exactly one error shows that the edit caused this fault and no other. The continue also
        // keeps errors[0] from being read on an empty log, while the remaining cases still run.
        if (errors.size() != 1) {
            ADD_FAILURE() << c.name << ": expected one error\n" << joined(errors);
            continue;
        }
        for (auto f : c.fragments)
            EXPECT_NE(errors[0].message.find(f), std::string::npos) << c.name << ": no \"" << f << "\" in\n"
                                                                    << errors[0].message;
    }
    // Without its header the declaration is refused at its first section.
    std::string no_header(MINIMAL);
    // Removes everything from the header's opening tag up to the ledger, so the ledger becomes the
    // first child of the root. The expected message keeps its namespace here, which checks the
    // braced form that without_namespace() removes elsewhere.
    no_header.erase(no_header.find("<Header>"), no_header.find("<GeneralLedgerEntries>") - no_header.find("<Header>"));
    const auto errors = d406_schema().validate(no_header);
    ASSERT_EQ(errors.size(), 1u) << joined(errors);
    EXPECT_NE(errors[0].message.find("Expected is ( {" + std::string(D406) + "}Header )"), std::string::npos)
        << errors[0].message;
}

// Every declaration delivered in examples/ must pass the delivered schema.
TEST(SaftSchema, ExamplesValidate) {
    const fs::path dir(SAFT_EXAMPLES_DIR);
    std::vector<fs::path> files;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".xml") files.push_back(e.path());
    // A missing directory and one without .xml files both end here. The test is then reported as
    // skipped, not as passed.
    if (files.empty()) GTEST_SKIP() << "no examples in " << dir;
    // directory_iterator gives no fixed order, so sorting makes runs and their failure output
    // repeatable.
    std::sort(files.begin(), files.end());
    const std::string xsd = resource_text();
    for (const auto& f : files) {
        const std::string xml = read_file(f);
        // The default applies when the file cannot be parsed or its root has no namespace.
        // Validation below then reports the problem, so this step needs no failure of its own.
        std::string ns(D406);
        if (DocPtr doc = parse_doc(xml)) {
            const xmlNode* root = xmlDocGetRootElement(doc.get());
            // The name is copied into a std::string because href belongs to the document, which is
            // freed when this block ends. The cast is needed since libxml2 strings are unsigned
            // char.
            if (root && root->ns && root->ns->href) ns = reinterpret_cast<const char*>(root->ns->href);
        }
        // Compiled anew for each file, because the namespace comes from the file's own root and
        // may differ from one example to the next.
        const Schema schema(xsd, ns);
        ASSERT_TRUE(schema.compiled()) << joined(schema.errors());
        const auto errors = schema.validate(xml);
        EXPECT_TRUE(errors.empty()) << f << "\n" << joined(errors);
    }
}

// The benchmark generator writes what the schema accepts, whatever the seed and line count.
TEST(SaftSchema, GeneratedDeclarationsValidate) {
    const std::string xsd = resource_text();
    const Schema schema(xsd, D406);
    ASSERT_TRUE(schema.compiled()) << joined(schema.errors());
    // The process id in the name keeps test processes that run at the same time from writing into
    // each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("saft-gen-xsd-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const auto& [seed, lines] : std::vector<std::pair<int, int>>{{1, 0}, {7, 2}, {11, 9}}) {
        gen_d406::Options o;
        // A target of 614400 bytes for each generated file, which is written to disk, read back
        // and validated as a whole.
        o.target_bytes = 600 * 1024;
        o.seed = static_cast<std::uint64_t>(seed);
        o.lines_per_tx = lines;
        const fs::path f = dir / ("g" + std::to_string(seed) + ".xml");
        gen_d406::generate(o, f.string());
        const auto errors = schema.validate(read_file(f));
        // EXPECT instead of ASSERT lets the other seeds run after a failure and lets control reach
        // the removal of the directory below.
        EXPECT_TRUE(errors.empty()) << "seed " << seed << "\n" << joined(errors);
    }
    fs::remove_all(dir);
}

// ---- The small schema of the message tests ----

TEST(TinySchema, FixturesGiveOneMessageOfEachForm) {
    const std::string xsd = fixture("tiny.xsd");
    // Compiled for D406 because that is the namespace without_namespace() strips from the messages
    // before they are compared.
    const Schema schema(xsd, D406);
    ASSERT_TRUE(schema.compiled()) << joined(schema.errors());

    struct Expected {
        int line;
        std::string_view message;  // with the namespace left out of the names
    };
    struct Case {
        const char* file;
        std::vector<Expected> log;  // in log order
    };
    // The lines and texts are compared in full, so a changed fixture or a different libxml2
    // wording shows up here. A missing child is reported at its parent's line, an unexpected one
    // at its own. Where nothing more may follow, as for Extra, the message has no expected list.
    // An empty value fails as a lexical error for AmountType and xs:date, but as minLength for
    // Name.
    const Case cases[] = {
        {"tiny_valid.xml", {}},
        {"tiny_values.xml",
         {{5, "Element 'Code': [facet 'enumeration'] The value 'C' is not an element of the set {'A', 'B'}."},
          {6, "Element 'Iban': [facet 'pattern'] The value 'ro49 AAAA' is not accepted by the pattern '[A-Z]{2}[0-9]{2}[A-Z0-9]{1,30}'."},
          {7, "Element 'Country': [facet 'length'] The value has a length of '3'; this differs from the allowed length of '2'."},
          {8, "Element 'Name': [facet 'minLength'] The value has a length of '0'; this underruns the allowed minimum length of '1'."},
          {9, "Element 'Name': [facet 'maxLength'] The value has a length of '19'; this exceeds the allowed maximum length of '10'."},
          {10, "Element 'Amount': [facet 'totalDigits'] The value '123456' has more digits than are allowed ('5')."},
          {11, "Element 'Amount': [facet 'fractionDigits'] The value '1.234' has more fractional digits than are allowed ('2')."},
          {12, "Element 'Amount': 'abc' is not a valid value of the atomic type 'AmountType'."},
          {13, "Element 'Amount': '' is not a valid value of the atomic type 'AmountType'."},
          {14, "Element 'Month': [facet 'maxInclusive'] The value '13' is greater than the maximum value allowed ('12')."},
          {15, "Element 'Day': '2024-02-30' is not a valid value of the atomic type 'xs:date'."},
          {16, "Element 'Day': '' is not a valid value of the atomic type 'xs:date'."},
          {17, "Element 'Total': '1,5' is not a valid value of the atomic type 'xs:decimal'."},
          {18, "Element 'Count': '3.0' is not a valid value of the atomic type 'xs:integer'."},
          {19, "Element 'Lines': '-1' is not a valid value of the atomic type 'xs:nonNegativeInteger'."},
          {20, "Element 'At': '25:99' is not a valid value of the atomic type 'xs:time'."},
          {21, "Element 'Tag', attribute 'kind': [facet 'enumeration'] The value 'X' is not an element of the set {'A', 'B'}."}}},
        {"tiny_structure.xml",
         {{10, "Element 'Entry': Missing child element(s). Expected is ( First )."},
          {11, "Element 'Entry': Missing child element(s). Expected is one of ( Debit, Credit )."},
          {15, "Element 'Debit': This element is not expected. Expected is ( First )."},
          {19, "Element 'Note': This element is not expected. Expected is one of ( Debit, Credit )."},
          {25, "Element 'Extra': This element is not expected."}}},
        {"tiny_no_masterfiles.xml",
         {{3, "Element 'AuditFile': Missing child element(s). Expected is ( MasterFiles )."}}},
        {"tiny_no_header.xml",
         {{3, "Element 'MasterFiles': This element is not expected. Expected is ( Header )."}}},
    };
    for (const auto& c : cases) {
        const auto errors = schema.validate(fixture(c.file));
        // Equal sizes are required before the loop, since it uses one index for both lists. ASSERT
        // leaves the whole test on a mismatch, so the files after this one are not checked in that
        // run.
        ASSERT_EQ(errors.size(), c.log.size()) << c.file << "\n" << joined(errors);
        for (size_t i = 0; i < errors.size(); ++i) {
            EXPECT_EQ(errors[i].line, c.log[i].line) << c.file << " #" << i;
            EXPECT_EQ(without_namespace(errors[i].message), c.log[i].message) << c.file << " #" << i;
        }
    }
}
