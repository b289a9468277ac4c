// XSD validation of one file and the translation of libxml2's messages.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "velmora_saft/core/parser.h"
#include "velmora_saft/core/regex.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/core/xmlinit.h"
#include "velmora_saft/resources.h"
#include "velmora_saft/rules/xmlcheck.h"
#include "velmora_saft/rules/xmlcheck_libxml.h"

namespace velmora_saft::rules::xmlcheck {

namespace text = core::text;
using core::regex::DOTALL;
using core::regex::Pattern;

// ---- libxml2 helpers ----

namespace libxml {

void init() { core::xmlinit::ensure_libxml_initialised(); }

// A null message becomes an empty string. Trailing line breaks and blanks go because the
// translation patterns capture up to the end with DOTALL, and a newline at the end would otherwise
// land in the text of a finding.
std::string trimmed_message(const char* m) {
    std::string s = m ? m : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// Called from inside libxml2's C code, so nothing may be thrown here: failures are only recorded,
// and fail() turns them into exceptions once the parser has returned. Warnings are ignored.
void ParseErrors::on_error(ErrorArg e) noexcept {
    if (!e || e->level < XML_ERR_ERROR) return;
    // Checked before the early return below, so that running out of memory is noticed even when an
    // earlier syntax error already holds the message.
    if (e->code == XML_ERR_NO_MEMORY) no_memory = true;
    if (!first.empty()) return;
    try {
        first = trimmed_message(e->message) + ", line " + std::to_string(e->line) + ", column " +
                std::to_string(e->int2);
    } catch (...) {
        no_memory = true;
    }
}

// Does not return. Lack of memory comes first, because a parse cut short by it says nothing about
// whether the XML is well-formed.
void ParseErrors::fail(std::string_view fallback) const {
    if (no_memory) throw std::bad_alloc();
    throw XmlSyntaxError(first.empty() ? std::string(fallback) : first);
}

}  // namespace libxml

namespace {

using libxml::ErrorArg;
using libxml::trimmed_message;

// ---- patterns of the translation (digits that become numbers are ASCII) ----

const Pattern& head_re() {
    // Group 1 is the element's name, possibly with its namespace in braces, and group 2 the rest
    // of the message. An attribute's name is matched but not captured, so a fault in an attribute
    // is told under its element.
    static const Pattern p(R"(Element '([^']+)'(?:, attribute '[^']+')?: (.*)$)", DOTALL);
    return p;
}
const Pattern& expected_re() {
    // Group 1 is the comma-separated list between the round brackets, for one name or for several
    // after "one of".
    static const Pattern p(R"(Expected is (?:one of )?\( (.+?) \))");
    return p;
}
const Pattern& facet_re() {
    // From "[facet 'maxLength'] The value 'abc' has a length of '3'..." the groups are maxLength,
    // abc and the text from "has" on.
    static const Pattern p(R"(\[facet '(\w+)'\] The value '(.*?)' (.*)$)", DOTALL);
    return p;
}
// libxml2's form for elements, without the value: "[facet 'maxLength'] The value has a length of ...".
const Pattern& facet_novalue_re() {
    static const Pattern p(R"(\[facet '(\w+)'\] The value (.*)$)", DOTALL);
    return p;
}
const Pattern& max_length_re() {
    // Group 1 is the actual length, group 2 the permitted maximum.
    static const Pattern p(R"(length of '([0-9]+)'.*maximum length of '([0-9]+)')", DOTALL);
    return p;
}
const Pattern& length_re() {
    static const Pattern p(R"(length of '([0-9]+)'.*length of '([0-9]+)')", DOTALL);
    return p;
}
const Pattern& set_re() {
    // Greedy on purpose: the capture runs to the last closing brace, so a listed value that
    // contains a brace does not cut the list short.
    static const Pattern p(R"(set \{(.*)\})", DOTALL);
    return p;
}
// libxml2 names an anonymous type "the local atomic type." with no blank and no name after it.
const Pattern& type_re() {
    // The second group is empty for an anonymous type, because the dot stops it at once; type_word
    // then falls back to its general word.
    static const Pattern p(R"('(.*?)' is not a valid value of the (?:local )?atomic type ?'?([^'.]*)'?)", DOTALL);
    return p;
}

std::string_view type_word(std::string_view type) {
    if (type == "xs:decimal") return "număr";
    if (type == "xs:date") return "dată AAAA-LL-ZZ";
    if (type == "xs:integer") return "număr întreg";
    if (type == "xs:nonNegativeInteger") return "număr întreg pozitiv";
    if (type == "xs:time") return "oră";
    return "valoare";
}

std::string joined(const std::vector<std::string>& names, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += sep;
        out += names[i];
    }
    return out;
}

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out += p;
    return out;
}

// Makes a namespace fit for a double-quoted attribute. Tab and line breaks become character
// references because an XML parser turns the raw characters into blanks when it normalises
// attribute values, which would change the namespace.
std::string attr_escape(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (const char c : v) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    return out;
}

using libxml::CtxtFree;

struct DocFree {
    void operator()(xmlDoc* d) const noexcept { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Parser errors reach serror with the context's userData, which is the parser context itself
// for the tree builder; the record hangs on its _private.
void route_parse_error(void* c, ErrorArg e) noexcept {
    static_cast<libxml::ParseErrors*>(static_cast<xmlParserCtxt*>(c)->_private)->on_error(e);
}

// A tree from bytes handed out by `read` (0 at the end): huge-tree mode, true line numbers, short
// texts stored in their nodes, no comments, nothing fetched, no entity expanded, no DTD loaded.
template <class Read>
DocPtr parse_bytes(Read&& read, const char* url, std::string_view what) {
    // The tree is built in push mode: the first bytes create the context, the remaining chunks
    // follow, and an empty terminating call closes the document. The caller gets a complete,
    // well-formed tree or an exception, not a partial tree.
    libxml::init();
    constexpr std::size_t CHUNK = libxml::CHUNK;
    std::unique_ptr<char[]> buf(new char[CHUNK]);
    std::size_t n = read(buf.get(), CHUNK);
    const std::size_t first = std::min<std::size_t>(n, 4);  // enough to sniff the encoding
    // Declared before the context so that it is destroyed after it; the context holds a pointer to
    // this record in _private.
    libxml::ParseErrors errors;
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(
        xmlCreatePushParserCtxt(nullptr, nullptr, buf.get(), static_cast<int>(first), url));
    if (!ctxt) throw std::bad_alloc();
    ctxt->_private = &errors;
    ctxt->sax->serror = &route_parse_error;
    ctxt->sax->comment = nullptr;
    // Set before any call to xmlParseChunk, so the options hold for the whole content.
    xmlCtxtUseOptions(ctxt.get(), libxml::OPTIONS);

    // Both signs are needed for success: no error code from this chunk, and a document still
    // marked well-formed.
    auto feed = [&](const char* data, std::size_t len, bool end) {
        return xmlParseChunk(ctxt.get(), data, static_cast<int>(len), end ? 1 : 0) == 0 && ctxt->wellFormed;
    };
    // A source of at most four bytes was handed over entirely at creation. With 3 bytes, first is
    // 3 and nothing is left to feed; with 10, the remaining 6 go in here.
    bool ok = n <= first || feed(buf.get() + first, n - first, false);
    while (ok && n > 0) {
        n = read(buf.get(), CHUNK);
        if (n) ok = feed(buf.get(), n, false);
    }
    // Only the terminating call can find what is missing at the end, such as a root element left
    // open. It is skipped after a failure, since the first error is already recorded.
    if (ok) ok = feed(nullptr, 0, true);
    if (!ok || !ctxt->myDoc) errors.fail(what);
    DocPtr doc(ctxt->myDoc);
    // Ownership has moved to doc; the context must not keep a second pointer to the same tree.
    ctxt->myDoc = nullptr;
    return doc;
}

// The whole file as a tree; the file is read here, so an unreadable one is an operating-system
// error, not a syntax error. The document gets no URL: with one, every validation error walks all
// preceding nodes looking for an XInclude boundary, quadratic in the number of errors.
DocPtr parse_tree(const fs::path& path) {
    core::parser::CountingFile src(path);
    return parse_bytes([&](char* buf, std::size_t n) { return src.read(buf, n); }, nullptr,
                       "Fișierul nu este un XML bine format.");
}

// ---- the validation log ----

struct Entry {
    // The message is copied because libxml2's error record is valid only during the callback. The
    // node is borrowed from the tree, so entries must be used while the document is alive.
    std::string message;
    std::int64_t line = 0;
    const xmlNode* node = nullptr;
};

struct Log {
    std::vector<Entry> entries;
    bool no_memory = false;
};

// After one failed allocation the remaining entries are dropped. The caller throws when the flag
// is set, so an incomplete log is not passed off as the full result.
void on_valid_error(void* data, ErrorArg e) noexcept {
    auto* log = static_cast<Log*>(data);
    if (!e || log->no_memory) return;
    try {
        log->entries.push_back({trimmed_message(e->message), e->line, static_cast<const xmlNode*>(e->node)});
    } catch (...) {
        log->no_memory = true;
    }
}

// The text of an element or attribute: its text and CDATA children (entity references are never
// expanded).
std::string node_value(const xmlNode* node) {
    // Only direct children count: for <a>x<b>y</b>z</a> the value of a is "xz". Attributes work
    // the same way, as libxml2 keeps their value in text children. A null node gives an empty
    // string.
    std::string out;
    if (!node) return out;
    for (const xmlNode* c = node->children; c; c = c->next)
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            out += reinterpret_cast<const char*>(c->content);
    return out;
}

// Element chains from the reported nodes. Each parent's children are indexed once (per local
// name, elements only), the index kept in the child's _private, so 100,000 entries stay linear.
class Chains {
public:
    Chain of(const xmlNode* node) {
        const xmlNode* n = node;
        while (n && n->type != XML_ELEMENT_NODE) n = n->parent;  // attribute or text: its element
        Chain chain;
        while (n && n->parent && n->parent->type == XML_ELEMENT_NODE) {
            chain.push_back({reinterpret_cast<const char*>(n->name), index(n)});
            n = n->parent;
        }
        // Collected from the element upwards, but a chain reads from the top down.
        std::reverse(chain.begin(), chain.end());
        return chain;
    }

private:
    std::int64_t index(const xmlNode* n) {
        xmlNode* parent = n->parent;
        // The insertion succeeds only on the first visit to a parent, so its children are numbered
        // once and later entries just read the number.
        if (indexed_.insert(parent).second) {
            // The keys are views of names owned by the tree, which costs no copies and holds
            // because the tree outlives this map.
            std::unordered_map<std::string_view, std::int64_t> seen;
            for (xmlNode* c = parent->children; c; c = c->next) {
                if (c->type != XML_ELEMENT_NODE) continue;
                // Numbers start at 1 and run separately for each name: siblings A, B, A get 1, 1,
                // 2.
                const std::int64_t k = ++seen[reinterpret_cast<const char*>(c->name)];
                // The number itself is stored in the pointer field and is never dereferenced.
                // Nothing else may use _private on these nodes while the chains are being built.
                c->_private = reinterpret_cast<void*>(static_cast<std::intptr_t>(k));
            }
        }
        return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(n->_private));
    }
    // Parents are known by address, so one instance serves a single document.
    std::unordered_set<const xmlNode*> indexed_;
};

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("cannot read", p,
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
    std::ostringstream s;
    // An empty file sets the fail bit of s, not of in, and comes back as an empty string.
    s << in.rdbuf();
    if (in.bad()) throw fs::filesystem_error("cannot read", p, std::make_error_code(std::errc::io_error));
    return s.str();
}

}  // namespace

// ---- names ----

std::string_view _ln(std::string_view name) {
    // The brace is tried before the colon because namespaces contain colons themselves:
    // "{urn:a:b}Name" must give Name, not "b}Name". The result is a view into the argument.
    if (const auto brace = name.rfind('}'); brace != std::string_view::npos) return name.substr(brace + 1);
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos) return name.substr(colon + 1);
    return name;
}

std::vector<std::string> _names(std::string_view listing) {
    std::vector<std::string> out;
    while (true) {
        const auto comma = listing.find(',');
        const std::string_view piece = text::strip(listing.substr(0, comma));
        if (!piece.empty()) out.emplace_back(_ln(piece));
        // Must come before the prefix is removed: npos + 1 wraps to 0, nothing would be cut off
        // and the loop would not end.
        if (comma == std::string_view::npos) break;
        listing.remove_prefix(comma + 1);
    }
    return out;
}

// ---- translation ----

Translation _xsd_message(std::string_view msg, std::string_view node_value_text) {
    // The branches go from the most specific form to the most general: structure errors, then
    // facets, then type errors, and finally the untranslated text. A message without the "Element
    // '...'" head keeps an empty element name and is examined whole.
    std::string el;
    std::string_view rem = msg;
    if (const auto m = head_re().match(msg)) {
        el = std::string(_ln(m->str(1)));
        rem = m->str(2);
    }
    rem = text::strip(rem);

    std::vector<std::string> expected;
    if (const auto m = expected_re().search(rem)) expected = _names(m->str(1));
    const std::string list = joined(expected, ", ");

    if (rem.starts_with("Missing child element")) {
        // With a single candidate the missing name is certain, so it is also returned apart from
        // the message; _xsd_finding uses it to point at the absent element. With several
        // candidates no name is given.
        if (expected.size() == 1)
            return {"lipsa", cat({"Lipsește elementul obligatoriu ", expected[0], " din ", el, "."}), expected[0]};
        return {"lipsa", cat({"Lipsește din ", el, " unul dintre elementele obligatorii: ", list, "."}), std::nullopt};
    }
    if (rem.starts_with("This element is not expected")) {
        // One expected name means that something was left out before this element, so the finding
        // is about the absent one. Two or more make it a question of order instead.
        if (expected.size() == 1)
            return {"lipsa", cat({"Lipsește elementul obligatoriu ", expected[0], " (ar trebui să fie înainte de ", el, ")."}),
                    expected[0]};
        if (expected.size() >= 2)
            return {"ordine", cat({"Elementul ", el, " nu este prevăzut în acest loc. Schema așteaptă aici: ", list, "."}),
                    std::nullopt};
        return {"ordine", cat({"Elementul ", el, " nu este prevăzut în acest loc de schema ANAF."}), std::nullopt};
    }

    // The form with a quoted value must be tried first. The looser pattern would match it too,
    // leaving the quoted value in the tail and taking the node's text in its place.
    std::optional<core::regex::Match> facet = facet_re().search(rem);
    std::string_view f, v, tail;
    if (facet) {
        f = facet->str(1);
        v = facet->str(2);
        tail = facet->str(3);
    } else if ((facet = facet_novalue_re().search(rem))) {
        f = facet->str(1);
        v = node_value_text;
        tail = facet->str(2);
    }
    if (facet) {
        // Only an empty or blank value counts as missing. A value that is merely too short, such
        // as "ab" where three characters are required, goes on to the general facet message at the
        // end of this block.
        if (f == "minLength" && text::strip(v).empty())
            return {"lipsa", cat({"Câmpul ", el, " este gol; schema cere o valoare."}), std::nullopt};
        // When the lengths cannot be read from the tail, control falls through to the general
        // facet message, so the finding is still made.
        if (f == "maxLength")
            if (const auto m = max_length_re().search(tail))
                return {"format", cat({el, ": textul are ", m->str(1), " caractere, maximum ", m->str(2), "."}),
                        std::nullopt};
        if (f == "length")
            if (const auto m = length_re().search(tail))
                return {"format", cat({el, ": valoarea „", v, "” trebuie să aibă exact ", m->str(2), " caractere."}),
                        std::nullopt};
        if (f == "enumeration") {
            std::string allowed;
            // Turns the set {'A', 'B'} into "A, B" by leaving out the quotes.
            if (const auto m = set_re().search(tail))
                for (const char c : m->str(1))
                    if (c != '\'') allowed += c;
            return {"format", cat({el, ": valoarea „", v, "” nu este permisă. Valori permise: ", allowed, "."}),
                    std::nullopt};
        }
        if (f == "totalDigits" || f == "fractionDigits")
            return {"format", cat({el, ": valoarea „", v, "” are prea multe cifre sau zecimale."}), std::nullopt};
        if (f == "pattern")
            return {"format", cat({el, ": valoarea „", v, "” nu are formatul cerut."}), std::nullopt};
        return {"format", cat({el, ": valoarea „", v, "” nu respectă schema (", f, ")."}), std::nullopt};
    }

    if (const auto m = type_re().search(rem)) {
        const std::string_view value = m->str(1);
        // An empty number or date is told as a missing value, with the same words as an empty text
        // under minLength.
        if (text::strip(value).empty())
            return {"lipsa", cat({"Câmpul ", el, " este gol; schema cere o valoare."}), std::nullopt};
        return {"format", cat({el, ": „", value, "” nu este o ", type_word(m->str(2)), " validă."}), std::nullopt};
    }
    return {"format", cat({el, ": ", rem}), std::nullopt};
}

// ---- the schema ----

std::string _xsd_text(std::string raw, std::string_view ns) {
    const std::string value = attr_escape(ns);
    // Only the beginning of the schema is searched for the xs prefix. When it is declared there,
    // no prefix is added and only the target namespace below is changed.
    if (std::string_view(raw).substr(0, 2000).find("xmlns:xs=") == std::string_view::npos) {
        static constexpr std::string_view TAG = "<xs:schema ";
        // The declarations go right behind the tag's blank and end with one of their own, so they
        // stay apart from the attributes that follow.
        if (const auto at = raw.find(TAG); at != std::string::npos)
            raw.insert(at + TAG.size(), "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:nsSAFT=\"" + value +
                                            "\" xmlns:doc=\"urn:doc\" ");
    }
    static constexpr std::string_view ATTR = "targetNamespace=\"";
    if (const auto at = raw.find(ATTR); at != std::string::npos) {
        const auto start = at + ATTR.size();
        // Only the first target namespace is replaced. The schema thus takes on the namespace of
        // the file being checked, without which its elements would not match the declarations.
        if (const auto end = raw.find('"', start); end != std::string::npos)
            raw.replace(start, end - start, value);
    }
    return raw;
}

// The schema goes before the tree it was compiled from. Either pointer may still be null when
// compilation stopped halfway.
CompiledSchema::~CompiledSchema() {
    if (schema) xmlSchemaFree(schema);
    if (doc) xmlFreeDoc(doc);
}

namespace {

std::unique_ptr<CompiledSchema> compile(const std::string& text, const char* url) {
    libxml::init();
    auto out = std::make_unique<CompiledSchema>();
    std::size_t at = 0;
    DocPtr doc = parse_bytes(
        [&](char* buf, std::size_t n) {
            // Copies what fits and moves the position on. Once the text is used up k is 0, which
            // is the end signal parse_bytes expects.
            const std::size_t k = std::min(n, text.size() - at);
            std::memcpy(buf, text.data() + at, k);
            at += k;
            return k;
        },
        url, "Schema XSD nu este un XML bine format.");
    // Handed to the result before anything below can throw, so its destructor frees the tree on
    // every failure path.
    out->doc = doc.release();
    struct SchemaCtxtFree {
        void operator()(xmlSchemaParserCtxt* c) const noexcept { xmlSchemaFreeParserCtxt(c); }
    };
    std::unique_ptr<xmlSchemaParserCtxt, SchemaCtxtFree> sctxt(xmlSchemaNewDocParserCtxt(out->doc));
    if (!sctxt) throw std::bad_alloc();
    struct Messages {
        std::vector<std::string> list;
        static void fn(void* data, ErrorArg e) noexcept {
            if (!e || e->level < XML_ERR_ERROR) return;
            // A message lost for lack of memory only shortens the error text; whether compilation
            // failed is decided by the null schema.
            try {
                static_cast<Messages*>(data)->list.push_back(trimmed_message(e->message));
            } catch (...) {
            }
        }
    } messages;
    xmlSchemaSetParserStructuredErrors(sctxt.get(), &Messages::fn, &messages);
    out->schema = xmlSchemaParse(sctxt.get());
    if (!out->schema) {
        std::string all = "Schema XSD nu poate fi compilată";
        // At most five messages are joined, the first after a colon and the others after
        // semicolons.
        for (std::size_t i = 0; i < messages.list.size() && i < 5; ++i) all += (i ? "; " : ": ") + messages.list[i];
        throw SchemaError(all);
    }
    return out;
}

}  // namespace

std::unique_ptr<CompiledSchema> _compile_schema(const std::string& text) { return compile(text, nullptr); }

// The schema is read, adapted and compiled anew on each call, because the result depends on the
// namespace. Its path is passed as the document's URL, which gives relative references inside it a
// base.
std::unique_ptr<CompiledSchema> _xsd(std::string_view ns, const fs::path& schema_file) {
    const std::string patched = _xsd_text(read_bytes(schema_file), ns);
    return compile(patched, schema_file.string().c_str());
}

std::unique_ptr<CompiledSchema> _xsd(std::string_view ns) { return _xsd(ns, resources::path(SCHEMA_RESOURCE)); }

// ---- one entry ----

std::optional<Finding> _xsd_finding(std::string_view message, std::string_view node_value, std::int64_t line,
                                    Chain chain, std::int64_t file_index) {
    Translation tr = _xsd_message(message, node_value);
    Finding f;
    f.src = "XSD";
    f.kind = std::move(tr.kind);
    f.file = file_index;
    f.line = line;
    // The anchor keeps the element libxml2 reported, while the chain may be changed below to point
    // at the one that is absent. The copy must be made before the move on the next line.
    f.anchor = chain;
    f.chain = std::move(chain);
    f.element = f.chain.empty() ? std::string() : f.chain.back().name;
    f.message = std::move(tr.message);
    if (tr.missing) {
        // "Missing child": the reported element is the parent. "Not expected": it is the
        // sibling standing where the missing one belongs.
        const bool missing_child = message.find("Missing child") != std::string_view::npos;
        // For Header/B reported where A was expected, B is removed and A added, giving Header/A
        // with the anchor still on Header/B. For a missing child of Header, A is simply appended.
        if (!missing_child && !f.chain.empty()) f.chain.pop_back();
        f.chain.push_back({*tr.missing, 1});
        f.element = *tr.missing;
        // Gives a name's position in MODULES, or the size of the list when it is not a module.
        const auto module = [](std::string_view name) {
            return static_cast<std::size_t>(std::find(MODULES.begin(), MODULES.end(), name) - MODULES.begin());
        };
        const std::size_t absent = module(*tr.missing);
        // A chain of one step means that the absent element belongs directly under the root, the
        // only place where the module rule applies.
        if (f.chain.size() == 1 && absent < MODULES.size()) {
            // A module file lacks the others; but a repeated module, or one out of order, stands
            // where the expected one would, and that is reported.
            const bool later_module = f.anchor.size() == 1 && f.anchor[0].index == 1 &&
                                      module(f.anchor[0].name) < MODULES.size() &&
                                      module(f.anchor[0].name) > absent;
            // With the absent module at position 1, a first module from position 3 in its place
            // yields no finding, while a second copy of it, or one from position 0, is still
            // reported.
            if (missing_child || later_module) return std::nullopt;
        }
    }
    return f;
}

// ---- one file, as a tree ----

std::pair<std::vector<Finding>, std::string> _xsd_findings_tree(const fs::path& path, std::int64_t file_index,
                                                                const fs::path& schema_file) {
    // Checked before anything is read into memory. An oversized file gives a note and no findings
    // rather than an error; a file that does not exist makes file_size throw.
    if (fs::file_size(path) > static_cast<std::uintmax_t>(XSD_MAX_BYTES)) return {{}, std::string(OVERSIZE_NOTE)};

    DocPtr doc = parse_tree(path);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    std::string ns = root && root->ns && root->ns->href ? reinterpret_cast<const char*>(root->ns->href) : "";
    if (ns.empty()) ns = DEFAULT_NAMESPACE;

    // Loaded only after the file has been parsed, so a file that is not well-formed is reported
    // before any fault of the schema.
    const auto schema = _xsd(ns, schema_file);
    Log log;
    {
        struct ValidFree {
            void operator()(xmlSchemaValidCtxt* c) const noexcept { xmlSchemaFreeValidCtxt(c); }
        };
        // The inner scope frees this context while the schema and the log it points to still
        // exist.
        std::unique_ptr<xmlSchemaValidCtxt, ValidFree> vctxt(xmlSchemaNewValidCtxt(schema->schema));
        if (!vctxt) throw std::bad_alloc();
        xmlSchemaSetValidStructuredErrors(vctxt.get(), &on_valid_error, &log);
        xmlSchemaValidateDoc(vctxt.get(), doc.get());  // the log is what counts, not the verdict
    }
    if (log.no_memory) throw std::bad_alloc();

    std::vector<Finding> out;
    out.reserve(log.entries.size());
    Chains chains;
    // The findings keep the order of the log. The document must still be alive here, since both
    // the node values and the chains are read from its nodes.
    for (const Entry& e : log.entries) {
        // Only facet messages may lack the value, so the text is gathered from the tree for them
        // alone.
        const bool facet = e.message.find("[facet '") != std::string::npos;
        if (auto f = _xsd_finding(e.message, facet ? node_value(e.node) : std::string(), e.line, chains.of(e.node),
                                  file_index))
            out.push_back(std::move(*f));
    }
    return {std::move(out), std::string()};
}

}  // namespace velmora_saft::rules::xmlcheck
