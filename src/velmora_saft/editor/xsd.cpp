/*
 * Turns an XML schema into a model held in memory that tells whether a text value fits an element
 * and which children an element takes, in what order. The Schema constructor parses the bytes with
 * libxml2, copies the elements into its own nodes, frees the parser's document and indexes the
 * named declarations. A second pass resolves the limits of each named element with simple content,
 * and value checks and descriptions find those results by element name and parent. Child lists are
 * not stored: they are worked out from the nodes on each call. SchemaCache builds the model once,
 * on first use, and hands the same object to later callers.
 */
#include "velmora_saft/core/xmlinit.h"
#include "velmora_saft/editor/xsd.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "velmora_saft/core/text.h"
#include "velmora_saft/core/value.h"
#include "velmora_saft/resources.h"

namespace velmora_saft::editor::xsd {

namespace text = core::text;

namespace {

// Compared with the recursion depth of walk, where each nested sequence or choice also adds a
// level, so a legitimate content model has to stay within 64 levels of all kinds together.
constexpr int MAX_DEPTH = 64;  // nesting of extensions and groups; deeper means a cycle

// Node::attr returns a reference, so a missing attribute needs a string that outlives the call.
const std::string EMPTY;

std::string n2s(std::int64_t v) { return core::num::integer(v); }

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// False for an empty text. The value checks rely on this to refuse "-", "12." and ".5", where one
// side of the sign or point has no digits.
bool all_digits(std::string_view s) noexcept { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// A facet value: a decimal integer, white space around and a sign allowed.
std::int64_t facet_int(const Node& facet) {
    // The raw text is kept for the error message. std::from_chars takes no plus sign, so one is
    // dropped first: " +18 " gives 18. "18.0" stops at the point and throws, as does a number too
    // large for 64 bits.
    const std::string& raw = facet.attr("value");
    std::string_view t = text::strip(raw);
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc{} || end != t.data() + t.size())
        throw std::runtime_error("XSD: valoarea fațetei " + facet.tag + " nu este un număr întreg: \"" + raw + "\"");
    return v;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

// ---- libxml2 document -> own read-only tree ----

std::string xml_text(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

// The namespace a QName's prefix stands for at this node; "" when unknown.
std::string ns_of_qname(xmlDoc* doc, xmlNode* node, const std::string& qname) {
    // A name without a colon is looked up with a null prefix, which asks libxml2 for the default
    // namespace in scope at the node.
    const auto colon = qname.find(':');
    const std::string prefix = colon == std::string::npos ? std::string() : qname.substr(0, colon);
    xmlNs* ns = xmlSearchNs(doc, node, prefix.empty() ? nullptr : reinterpret_cast<const xmlChar*>(prefix.c_str()));
    return ns && ns->href ? xml_text(ns->href) : std::string();
}

// Adds x and its child elements to `nodes` in document order; comments and plain text are not
// copied. Children, parents and the reference n all refer to elements of the deque, which stay
// where they are when more are added at the end. A vector would break them as it grew.
void convert(xmlDoc* doc, xmlNode* x, Node* parent, std::deque<Node>& nodes) {
    Node& n = nodes.emplace_back();
    n.tag = xml_text(x->name);
    n.xs = x->ns && x->ns->href && xml_text(x->ns->href) == XS_NS;
    n.parent = parent;
    for (xmlAttr* a = x->properties; a; a = a->next) {
        std::string name = xml_text(a->name);
        // libxml2 allocates this string and the caller must free it. An empty attribute can give
        // null, which xml_text turns into an empty string.
        xmlChar* v = xmlNodeListGetString(doc, a->children, 1);
        std::string value = xml_text(v);
        xmlFree(v);
        // References to built-in types are told by their namespace, whatever the prefix: the
        // rest of the model knows them by the prefix "xs:".
        if (name == "type" || name == "base" || name == "ref") {
            // With xsd bound to the XSD namespace, "xsd:decimal" becomes "xs:decimal"; an
            // unprefixed "decimal" does too when that namespace is the default one. A name in
            // another namespace keeps its own prefix. Later tests for a built-in type look only
            // for "xs:".
            const auto colon = value.find(':');
            if (ns_of_qname(doc, x, value) == XS_NS)
                value = "xs:" + (colon == std::string::npos ? value : value.substr(colon + 1));
        }
        n.attrs.emplace_back(std::move(name), std::move(value));
    }
    // The content is taken with the text of nested elements joined in, so markup inside the
    // documentation does not cut it short.
    if (n.tag == "documentation") {
        xmlChar* c = xmlNodeGetContent(x);
        n.text = xml_text(c);
        xmlFree(c);
    }
    if (parent) const_cast<Node*>(parent)->children.push_back(&n);
    for (xmlNode* c = x->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) convert(doc, c, &n, nodes);
}

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
// Freeing a parser context does not free the document it produced, so each has its own deleter.
struct CtxtFree {
    void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

// Every node below `root` (itself included) in document order.
template <class F>
void each(const Node& root, F&& f) {
    f(root);
    for (const Node* c : root.children) each(*c, f);
}

bool is_xs(const Node& n, std::string_view tag) { return n.xs && n.tag == tag; }

// Looks at direct children only, so a type declared deeper, for a nested element, is not taken for
// this one's.
const Node* first_xs_child(const Node& n, std::string_view tag) {
    for (const Node* c : n.children)
        if (is_xs(*c, tag)) return c;
    return nullptr;
}

}  // namespace

// Gives the part after the last colon, or the whole name when there is none; null and empty both
// give an empty string.
std::string _local(std::optional<std::string_view> qname) {
    if (!qname || qname->empty()) return {};
    const auto colon = qname->rfind(':');
    return std::string(colon == std::string_view::npos ? *qname : qname->substr(colon + 1));
}

// An absent attribute and an empty one look the same here; has_attr tells them apart.
const std::string& Node::attr(std::string_view name) const noexcept {
    for (const auto& [k, v] : attrs)
        if (k == name) return v;
    return EMPTY;
}

bool Node::has_attr(std::string_view name) const noexcept {
    for (const auto& [k, v] : attrs)
        if (k == name) return true;
    return false;
}

// ---- field types ----

std::optional<std::string> FieldType::check(std::string_view value) const {
    // The comparison is exact: case and surrounding blanks count.
    if (!enumeration.empty() && std::find(enumeration.begin(), enumeration.end(), value) == enumeration.end())
        return "Valoarea trebuie să fie una dintre: " + join(enumeration, ", ");
    if (base == "decimal") {
        // One leading minus is allowed, a plus is not. The text is split at the first point, so a
        // second point lands in the fraction and fails the digit test.
        std::string_view v = value;
        if (!v.empty() && v[0] == '-') v.remove_prefix(1);
        const auto point = v.find('.');
        const std::string_view whole = v.substr(0, point);
        const std::string_view frac = point == std::string_view::npos ? std::string_view{} : v.substr(point + 1);
        if (!all_digits(whole) || (point != std::string_view::npos && !all_digits(frac)))
            return std::string("Trebuie să fie un număr, cu punct zecimal (ex. 1234.56).");
        // The decimals are counted as written, trailing zeros included: "1.50" has two. A limit of
        // 0 is a real limit here and refuses "5.0", while for total digits and lengths 0 means no
        // limit.
        if (fraction_digits && static_cast<std::int64_t>(frac.size()) > *fraction_digits)
            return "Maximum " + n2s(*fraction_digits) + " zecimale.";
        // Leading zeros do not count towards the total, even across the point. "00123.40" gives
        // "0012340", so 5 digits; "0.05" gives "005", so 1. A value of zeros alone counts as 1.
        std::string digits = std::string(whole) + std::string(frac);
        const auto nz = digits.find_first_not_of('0');
        const std::int64_t count = nz == std::string::npos ? 1 : static_cast<std::int64_t>(digits.size() - nz);
        if (total_digits && *total_digits != 0 && count > *total_digits)
            return "Maximum " + n2s(*total_digits) + " cifre.";
    } else if (base == "integer" || base == "nonNegativeInteger") {
        const std::string_view v = !value.empty() && value[0] == '-' ? value.substr(1) : value;
        if (!all_digits(v)) return std::string("Trebuie să fie un număr întreg.");
        // Reading value[0] is in range because an empty text has already failed the digit test.
        // The sign alone decides, so "-0" is refused as well.
        if (base == "nonNegativeInteger" && value[0] == '-') return std::string("Nu poate fi negativ.");
    } else if (base == "date") {
        // The size is tested first, which keeps the fixed positions that follow within the text.
        const bool form = value.size() == 10 && all_digits(value.substr(0, 4)) && value[4] == '-' &&
                          all_digits(value.substr(5, 2)) && value[7] == '-' && all_digits(value.substr(8, 2));
        if (!form) return std::string("Data se scrie AAAA-LL-ZZ (ex. 2025-09-30).");
        // The form alone would let through a day such as 2025-02-30; Date::parse_iso decides
        // whether the date exists. Year 0000 is refused separately.
        if (value.substr(0, 4) == "0000" || !core::Date::parse_iso(value)) return std::string("Dată inexistentă.");
    }
    // Reached by every base once its own test has passed. Bases without a test above, such as
    // string and time, are held only to the enumeration and these lengths.
    const auto len = static_cast<std::int64_t>(text::length(value));
    if (max_length && *max_length != 0 && len > *max_length)
        return "Maximum " + n2s(*max_length) + " caractere (are " + n2s(len) + ").";
    if (length && *length != 0 && len != *length) return "Trebuie să aibă exact " + n2s(*length) + " caractere.";
    return std::nullopt;
}

std::string FieldType::describe() const {
    static const std::map<std::string, std::string, std::less<>> BASE_TEXT = {
        {"string", "text"},         {"decimal", "număr"},
        {"date", "dată (AAAA-LL-ZZ)"}, {"integer", "număr întreg"},
        {"nonNegativeInteger", "număr întreg ≥ 0"}, {"time", "oră"},
    };
    // A base missing from the table is shown under its schema name.
    const auto it = BASE_TEXT.find(base);
    std::string out = it == BASE_TEXT.end() ? base : it->second;
    if (max_length && *max_length != 0) out += ", maximum " + n2s(*max_length) + " caractere";
    if (length && *length != 0) out += ", exact " + n2s(*length) + " caractere";
    if (fraction_digits) out += ", maximum " + n2s(*fraction_digits) + " zecimale";
    if (!enumeration.empty()) out += ", valori permise: " + join(enumeration, ", ");
    return out;
}

// Each entry of `groups` pairs a choice with the branch taken in it. Two children exclude each
// other when they share a choice but sit on different branches: (1,0) and (1,1) do, while (1,0)
// and (1,0),(2,1) do not, since they agree on the one choice they share.
bool ChildSpec::excludes(const ChildSpec& other) const noexcept {
    for (const auto& [id, branch] : other.groups)
        for (const auto& [my_id, my_branch] : groups)
            if (my_id == id && my_branch != branch) return true;
    return false;
}

// ---- the model ----

Schema::Schema(std::string bytes) {
    // Declarations of the prefixes a schema without them relies on.
    if (std::string_view(bytes).substr(0, 2000).find("xmlns:xs=") == std::string_view::npos) {
        // The declarations go right after the tag name, ahead of the attributes already there.
        // When this exact text is not found the bytes stay as they are, and an undeclared prefix
        // is then reported by the parser.
        static constexpr std::string_view TAG = "<xs:schema ";
        if (const auto at = bytes.find(TAG); at != std::string::npos)
            bytes.insert(at + TAG.size(),
                         "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                         "xmlns:nsSAFT=\"mfp:anaf:dgti:d406t:declaratie:v1\" xmlns:doc=\"urn:doc\" ");
    }
    // Has to come before the first parser call below.
    core::xmlinit::ensure_libxml_initialised();
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) throw std::runtime_error("XSD: libxml2 nu a putut porni");
    // The options forbid network access and stop libxml2 from printing its messages; the error is
    // read from the context instead, which must therefore still be alive when the exception text
    // is built.
    std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()),
                                                           "schema.xsd", nullptr,
                                                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    xmlNode* xroot = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    // An undeclared prefix (xs: without xmlns:xs) leaves every declaration outside the XSD
    // namespace, an empty model that would accept anything: the parser's error instead.
    if (!xroot || !ctxt->nsWellFormed) {
        const xmlError* err = xmlCtxtGetLastError(ctxt.get());
        // The fallback text serves when the parser recorded no error. libxml2 messages usually end
        // in a line break, which is trimmed so that the line number can follow.
        std::string msg = err && err->message ? err->message : "document gol";
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
        throw std::runtime_error("XSD: " + msg + (err ? " (linia " + n2s(err->line) + ")" : ""));
    }
    // The nodes hold copies of all the strings, so the libxml2 document can be freed straight
    // after. The root is the first node added, hence front().
    convert(doc.get(), xroot, nullptr, nodes_);
    doc.reset();
    root_ = &nodes_.front();

    // First pass: only the indexes are filled. A name can be declared as an element in several
    // places, so elements_ keeps them all, while for types and groups a later declaration of the
    // same name replaces the earlier.
    each(*root_, [&](const Node& n) {
        if (!n.xs) return;
        const std::string& name = n.attr("name");
        if (name.empty()) return;
        if (n.tag == "simpleType") simple_[name] = &n;
        else if (n.tag == "complexType") complex_[name] = &n;
        else if (n.tag == "group") groups_[name] = &n;
        else if (n.tag == "element") elements_[name].push_back(&n);
    });
    // This needs a pass of its own because an element may name a type declared further down, which
    // simple_ would not hold yet during the first pass.
    each(*root_, [&](const Node& n) {
        if (!is_xs(n, "element")) return;
        const std::string& name = n.attr("name");
        if (name.empty()) return;
        // Recorded before the simple content test, so elements of a complex type are included.
        // lookup needs these to get from a parent element's name to the type that declares its
        // children.
        if (const std::string& type = n.attr("type"); !type.empty()) type_of_element_[name].insert(_local(type));
        auto ft = _field_type(n);
        if (!ft) return;
        // by_name_ keeps pointers to the elements of types_, so that container must never move or
        // drop them.
        const FieldType* kept = &types_.emplace_back(std::move(*ft));
        by_name_[name].emplace_back(_context(n), kept);
    });
}

// Gives the limits on an element's text, or none when its content is complex. A `type` attribute
// is considered before an inline type.
std::optional<FieldType> Schema::_field_type(const Node& el) const {
    const std::string& type = el.attr("type");
    if (!type.empty()) {
        const std::string name = _local(type);
        if (type.starts_with("xs:")) {
            FieldType ft;
            ft.base = name;
            ft.type_name = name;
            ft.doc = _doc(el);
            return ft;
        }
        const auto it = simple_.find(name);
        // The name is not that of a known simple type, a complex type for instance, so there is no
        // text value to check.
        if (it == simple_.end()) return std::nullopt;
        FieldType ft = _resolve(*it->second);
        ft.type_name = name;
        ft.doc = _doc(el);
        return ft;
    }
    if (const Node* st = first_xs_child(el, "simpleType")) {
        FieldType ft = _resolve(*st);
        ft.doc = _doc(el);
        return ft;
    }
    if (first_xs_child(el, "complexType")) return std::nullopt;
    // With neither a type nor an inline definition, the element gets a FieldType with no limits
    // set here, only its documentation.
    FieldType ft;
    ft.doc = _doc(el);
    return ft;
}

FieldType Schema::_resolve(const Node& st) const {
    // Each resolution starts with an empty chain, so several elements can use one type without it
    // looking like a cycle.
    std::set<const Node*> chain;
    return resolve(st, chain);
}

FieldType Schema::resolve(const Node& st, std::set<const Node*>& chain) const {
    // A type has one base, so the chain is a single line and meeting a node twice means it loops.
    // Without this test the recursion would not end.
    if (!chain.insert(&st).second)
        throw std::runtime_error("XSD: tipul simplu " + st.attr("name") + " se derivă din el însuși");
    const Node* r = first_xs_child(st, "restriction");
    // A type not defined by restriction, such as a list or a union, yields a FieldType with no
    // facets read.
    if (!r) return {};
    std::string base = r->attr("base");
    if (base.empty()) base = "xs:string";
    FieldType ft;
    if (base.starts_with("xs:")) {
        ft.base = _local(base);
    } else if (const auto it = simple_.find(_local(base)); it != simple_.end()) {
        // The base's facets are taken first and the loop below overwrites the single-valued ones:
        // a base with maxLength 18 restricted to maxLength 10 ends with 10, and a facet not
        // repeated keeps the base's value.
        ft = resolve(*it->second, chain);
    }
    for (const Node* f : r->children) {
        if (f->tag == "maxLength") ft.max_length = facet_int(*f);
        else if (f->tag == "length") ft.length = facet_int(*f);
        else if (f->tag == "totalDigits") ft.total_digits = facet_int(*f);
        else if (f->tag == "fractionDigits") ft.fraction_digits = facet_int(*f);
        else if (f->tag == "enumeration") ft.enumeration.push_back(f->attr("value"));
    }
    return ft;
}

// Climbs to the nearest ancestor element or complex type that has a name. Unnamed inline types are
// passed over, so a child in the inline type of element Lines gets "Lines". A top-level
// declaration gets an empty string.
std::string Schema::_context(const Node& el) const {
    for (const Node* p = el.parent; p; p = p->parent)
        if ((is_xs(*p, "element") || is_xs(*p, "complexType")) && !p->attr("name").empty()) return p->attr("name");
    return {};
}

std::string Schema::_doc(const Node& el) {
    for (const Node* a : el.children) {
        if (!is_xs(*a, "annotation")) continue;
        for (const Node* d : a->children) {
            if (!is_xs(*d, "documentation")) continue;
            // Runs of white space (the Unicode set) become one blank, none at the ends.
            std::string out;
            // A blank is only remembered here and written when another visible character follows,
            // which drops it at both ends: "  a \n b " becomes "a b".
            bool blank = false;
            const std::string_view s = d->text;
            for (std::size_t i = 0; i < s.size();) {
                const std::size_t start = i;
                // This call moves i past the code point, which is why the loop has no step of its
                // own; the original bytes are then copied from `start` up to i.
                const char32_t cp = text::next_code_point(s, i);
                if (text::is_space(cp)) {
                    blank = true;
                    continue;
                }
                if (blank && !out.empty()) out.push_back(' ');
                blank = false;
                out.append(s.substr(start, i - start));
            }
            return out;
        }
    }
    return {};
}

// Finds the declarations of an element by name, in document order, narrowed to those under
// `parent` when some match.
std::vector<const FieldType*> Schema::lookup(std::string_view name, std::string_view parent) const {
    std::vector<const FieldType*> out;
    const auto it = by_name_.find(name);
    if (it == by_name_.end()) return out;
    if (!parent.empty()) {
        // A child may be declared directly inside the parent element or inside a named type the
        // parent uses. Both count, so the context is compared with the parent's name and with the
        // names of its types.
        const auto types = type_of_element_.find(parent);
        for (const auto& [context, ft] : it->second)
            if (context == parent || (types != type_of_element_.end() && types->second.count(context))) out.push_back(ft);
        // When nothing matches the parent, the search falls through to every declaration of the
        // name instead of returning nothing.
        if (!out.empty()) return out;
    }
    for (const auto& [context, ft] : it->second) out.push_back(ft);
    return out;
}

std::optional<std::string> Schema::check(std::string_view name, std::string_view value, std::string_view parent) const {
    // A name may have several declarations, and the value passes as soon as one accepts it. An
    // unknown element is not judged at all. If all refuse, the reason given is that of the first
    // declaration.
    const auto types = lookup(name, parent);
    if (types.empty()) return std::nullopt;
    std::optional<std::string> first;
    for (const FieldType* t : types) {
        auto reason = t->check(value);
        if (!reason) return std::nullopt;
        if (!first) first = std::move(reason);
    }
    return first;
}

std::pair<std::string, std::string> Schema::describe(std::string_view name, std::string_view parent) const {
    const auto types = lookup(name, parent);
    if (types.empty()) return {};
    // When several declarations apply, the first in document order supplies both the description
    // and the documentation.
    return {types.front()->describe(), types.front()->doc};
}

// ---- child order ----

const Node* Schema::_complex_of(const Node& el) const {
    // An inline type comes before a named one. Null means the element has no complex type known
    // here, so it has no child list.
    if (const Node* ct = first_xs_child(el, "complexType")) return ct;
    const std::string& type = el.attr("type");
    if (type.empty() || type.starts_with("xs:")) return nullptr;
    const auto it = complex_.find(_local(type));
    return it == complex_.end() ? nullptr : it->second;
}

namespace {

bool repeatable(const std::string& max) {
    // An absent maxOccurs means 1 in XSD, so it is not repeatable; "1" is not either, while "2"
    // and "unbounded" are.
    if (max.empty()) return false;
    if (max == "unbounded") return true;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(max.data(), max.data() + max.size(), v);
    if (ec != std::errc{} || end != max.data() + max.size())
        throw std::invalid_argument("XSD: maxOccurs nu este un număr: \"" + max + "\"");
    return v > 1;
}

}  // namespace

// Flattens a content model into `out`, in schema order. `groups` carries the choices around the
// current nodes, outermost first, and is copied into each child so that ChildSpec::excludes can
// compare them.
void Schema::walk(const std::vector<const Node*>& nodes, std::vector<ChildSpec>& out,
                  const std::vector<std::pair<int, int>>& groups, int depth) const {
    if (depth > MAX_DEPTH) throw std::runtime_error("XSD: derivare ciclică a tipurilor complexe");
    for (const Node* c : nodes) {
        const std::string& tag = c->tag;
        if (tag == "element") {
            const std::string& name = c->attr("name");
            // An element declared by reference takes the local part of the name it refers to. An
            // absent minOccurs means 1, so only a literal "0" makes the child optional.
            out.push_back({name.empty() ? _local(c->attr("ref")) : name, c->attr("minOccurs") != "0",
                           repeatable(c->attr("maxOccurs")), groups});
        } else if (tag == "choice") {
            // The counter is atomic because this const method may run on several threads sharing
            // one model. Numbers go on from call to call, so they only serve to compare children
            // of the same list.
            const int id = _choice_id.fetch_add(1) + 1;
            for (std::size_t b = 0; b < c->children.size(); ++b) {
                const Node* branch = c->children[b];
                // Each branch extends its own copy, so siblings do not inherit one another's
                // entries. In choice 7 with branches A and sequence(B, C), A gets (7,0) while B
                // and C both get (7,1): they go together but exclude A.
                auto chain = groups;
                chain.emplace_back(id, static_cast<int>(b));
                if (branch->tag == "element") walk({branch}, out, chain, depth + 1);
                else walk(branch->children, out, chain, depth + 1);
            }
        } else if (tag == "sequence" || tag == "all" || tag == "complexContent" || tag == "simpleContent") {
            walk(c->children, out, groups, depth + 1);
        } else if (tag == "extension") {
            // An extension places the base type's children before its own, and the calls keep that
            // order. A base that is not a known complex type, such as a built-in one, adds
            // nothing.
            if (const auto it = complex_.find(_local(c->attr("base"))); it != complex_.end())
                walk(it->second->children, out, groups, depth + 1);
            walk(c->children, out, groups, depth + 1);
        } else if (tag == "group" && c->has_attr("ref")) {
            // A named group stands for its content model, as written in place.
            if (const auto it = groups_.find(_local(c->attr("ref"))); it != groups_.end())
                walk(it->second->children, out, groups, depth + 1);
        }
    }
}

// One element name can have several declarations with different content, so the children actually
// present pick the best fit. The result is none when no declaration qualifies.
std::optional<std::vector<ChildSpec>> Schema::children(std::string_view parent, const std::set<std::string>& present,
                                                       std::string_view want) const {
    const auto decls = elements_.find(parent);
    if (decls == elements_.end()) return std::nullopt;
    std::optional<std::vector<ChildSpec>> best;
    int best_score = -1;
    for (const Node* el : decls->second) {
        const Node* ct = _complex_of(*el);
        if (!ct) continue;
        std::vector<ChildSpec> list;
        walk(ct->children, list, {}, 0);
        // These views point into the strings of `list`, which must stay unchanged until the
        // scoring is over.
        std::set<std::string_view> names;
        for (const auto& s : list) names.insert(s.name);
        // A declaration that does not allow the wanted child is out, however well the rest fits.
        if (!want.empty() && !names.count(want)) continue;
        int score = 0;
        // A known child adds 1 and an unknown one takes away 10. With two children present, a
        // declaration knowing both scores 2 and one knowing a single child scores -9. Since the
        // best score starts at -1, a negative total is never chosen; on a tie the earlier
        // declaration stays.
        for (const auto& p : present) score += names.count(p) ? 1 : -10;
        if (score > best_score) {
            best_score = score;
            best = std::move(list);
        }
    }
    return best;
}

// ---- the shared model ----

const Schema& SchemaCache::get() {
    // Once the model is built, callers return here without taking the lock. The acquire load pairs
    // with the release store below, so a thread that sees the pointer also sees the finished
    // model.
    if (const Schema* s = ready_.load(std::memory_order_acquire)) return *s;
    std::lock_guard lock(mutex_);
    // Tested again under the lock, because another thread may have built the model while this one
    // waited.
    if (!model_) {
        std::ifstream in(path_, std::ios::binary);
        // A failed stream open need not set errno, so ENOENT stands in when it is zero.
        if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), path_.string());
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (in.bad()) throw std::system_error(EIO, std::generic_category(), path_.string());
        // If reading or parsing throws, model_ stays empty and the next call tries again.
        model_ = std::make_unique<const Schema>(std::move(bytes).str());
        ready_.store(model_.get(), std::memory_order_release);
    }
    return *model_;
}

const Schema& schema() {
    // A local static is initialised on the first call, once even with several threads, so the path
    // is worked out then; the file itself is read by get().
    static SchemaCache cache(resources::path("saft_2.4.9.xsd"));
    return cache.get();
}

}  // namespace velmora_saft::editor::xsd
