// XSD validation of one file while it streams, in flat memory. libxml2's validator is fed from our
// own SAX pass through its stream interface; our stack of open elements gives every log entry the
// chain, line and node value that a validation of the whole tree gives, so findings stay the same
// whatever the file's size.
#include <libxml/parser.h>
#include <libxml/dict.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "velmora_saft/core/parser.h"
#include "velmora_saft/resources.h"
#include "velmora_saft/rules/xmlcheck.h"
#include "velmora_saft/rules/xmlcheck_libxml.h"

namespace velmora_saft::rules::xmlcheck {

namespace {

using libxml::ErrorArg;

// ---- lines as a tree reports them ----
//
// A tree keeps a node's line in 16 bits: from line 65535 on it stores 65535, and an error on such
// an element takes the line of a nearby node instead: its first child (a text keeps its true
// line), else its next sibling, else its previous one, walking at most five steps. The same walk
// runs here on what the pass has seen; a finding waits until the nodes it needs have been read.

constexpr std::int64_t CAP = 65535;
constexpr int WALK = 5;
constexpr std::int64_t BLOCKED = std::numeric_limits<std::int64_t>::min();

enum class Kind : std::uint8_t { Element, Text, Pi, Other };  // Other: CDATA, the DOCTYPE

struct Node {
    Kind kind = Kind::Other;
    bool has_children = false;
    std::int64_t line = 0;  // as a tree stores it: the true line, or CAP from CAP on
    std::int64_t big = 0;   // a text's true line from CAP on
    // An element at CAP with children: the line a walk that reaches it at depth d ends on.
    std::array<std::int64_t, WALK + 1> walk{};
};

// Siblings around a node and what is known of their parent.
struct Window {
    const Node* nodes = nullptr;
    std::size_t size = 0;
    bool more_after = false;  // siblings may still follow the last one
    bool parent_element = true;
    std::int64_t parent_line = 0;
    const std::array<std::int64_t, WALK + 1>* parent_walk = nullptr;  // null while unknown
};

std::int64_t walk(const Window& w, std::size_t i, int depth);

std::int64_t parent_value(const Window& w, int depth) {
    if (depth >= WALK) return -1;
    if (w.parent_line != CAP) return w.parent_line;
    return w.parent_walk ? (*w.parent_walk)[static_cast<std::size_t>(depth)] : BLOCKED;
}

// The line a walk from node i at this depth ends on (-1: none); BLOCKED when it needs a sibling
// not read yet.
std::int64_t walk(const Window& w, std::size_t i, int depth) {
    if (depth >= WALK) return -1;
    const Node& n = w.nodes[i];
    if (n.kind == Kind::Other) {
        if (i > 0 && w.nodes[i - 1].kind != Kind::Other) return walk(w, i - 1, depth + 1);
        return w.parent_element ? parent_value(w, depth + 1) : -1;
    }
    std::int64_t r = -1;
    if (n.line == CAP) {
        if (n.kind == Kind::Text) r = n.big;
        else if (n.kind == Kind::Element && n.has_children) r = n.walk[static_cast<std::size_t>(depth)];
        else if (i + 1 < w.size) r = walk(w, i + 1, depth + 1);
        else if (w.more_after) return BLOCKED;
        else if (i > 0) r = walk(w, i - 1, depth + 1);
        if (r == BLOCKED) return BLOCKED;
    }
    return r == -1 || r == CAP ? n.line : r;
}

// An element's walk values from its first children (all of them known once it has ended).
void fill_walk(Node& n, const std::vector<Node>& first) {
    Window w;
    w.nodes = first.data();
    w.size = first.size();
    w.parent_line = CAP;
    w.parent_walk = &n.walk;
    n.walk[WALK] = -1;
    for (int d = WALK - 1; d >= 0; --d) {  // deeper values first: a CDATA child asks its parent
        const std::int64_t r = walk(w, 0, d + 1);
        n.walk[static_cast<std::size_t>(d)] = r == -1 || r == CAP ? CAP : r;
    }
}

// Findings on a childless element beyond CAP: their line comes from its siblings.
struct Pending {
    std::vector<std::size_t> findings;
    std::vector<Node> window;  // up to WALK siblings before it, it, then up to WALK after it
    std::size_t at = 0;
};

// One open element (frames_[0] stands for the document).
struct Frame {
    const xmlChar* name = nullptr;  // as a tree names it
    std::int64_t index = 0;         // among its parent's children of that name
    std::int64_t line = 0;          // the true line of its start tag
    std::vector<std::pair<const xmlChar*, std::int64_t>> counts;  // children begun, per name
    std::string text;               // its own text and CDATA, in order (the value of its messages)
    bool in_run = false;            // a text or CDATA node is being read
    Kind run = Kind::Text;
    std::size_t run_from = 0;
    std::int64_t run_line = 0;
    std::vector<Node> first;        // its first WALK + 1 children
    std::array<Node, WALK + 1> last{};  // its last WALK + 1 children, a ring
    std::size_t children = 0;
    std::vector<std::size_t> waiting;   // findings on it whose line comes from a neighbour
    std::vector<Pending> pending;       // findings on its childless children, waiting for siblings

    void reset() {
        counts.clear();
        text.clear();
        in_run = false;
        first.clear();
        children = 0;
        waiting.clear();
        pending.clear();
    }
};

// libxml2's validator plugged into no parser: we call its SAX entry points ourselves.
struct Validator {
    std::unique_ptr<CompiledSchema> schema;
    xmlSchemaValidCtxt* ctxt = nullptr;
    xmlSchemaSAXPlugPtr plug = nullptr;
    xmlSAXHandler* sax = nullptr;
    void* data = nullptr;

    Validator() = default;
    Validator(const Validator&) = delete;
    Validator& operator=(const Validator&) = delete;
    ~Validator() {
        if (plug) xmlSchemaSAXUnplug(plug);
        if (ctxt) xmlSchemaFreeValidCtxt(ctxt);
    }
};

class Stream {
public:
    Stream(std::int64_t file_index, const fs::path& schema_file) : file_index_(file_index), schema_file_(schema_file) {}
    std::vector<Finding> run(const fs::path& path);

private:
    std::int64_t line() const { return ctxt_ && ctxt_->input ? ctxt_->input->line : 0; }
    void halt() {
        if (!stopped_) {
            stopped_ = true;
            xmlStopParser(ctxt_);
        }
    }

    void start(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nb_namespaces,
               const xmlChar** namespaces, int nb_attributes, int nb_defaulted, const xmlChar** attributes);
    void end(const xmlChar* prefix, const xmlChar* uri);
    void characters(const xmlChar* ch, int len, Kind kind);
    void flush();
    void pi();
    void commit(std::size_t level, const Node& node);
    bool settle(std::size_t level, Pending& p, const Node* closed_parent);
    void close();
    void begin_validation(const xmlChar* uri);
    void report(const xmlError& e);

    static void on_start(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                         int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
                         const xmlChar** attributes) noexcept;
    static void on_end(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) noexcept;
    static void on_text(void* ctx, const xmlChar* ch, int len) noexcept;
    static void on_cdata(void* ctx, const xmlChar* ch, int len) noexcept;
    static void on_pi(void* ctx, const xmlChar* target, const xmlChar* data) noexcept;
    static void on_doctype(void* ctx, const xmlChar* name, const xmlChar* external_id,
                           const xmlChar* system_id) noexcept;
    static void on_parse_error(void* ctx, ErrorArg e) noexcept;
    static void on_valid_error(void* ctx, ErrorArg e) noexcept;

    template <class F>
    static void guarded(void* ctx, F&& f) noexcept {
        auto* s = static_cast<Stream*>(ctx);
        if (s->stopped_) return;
        try {
            f(*s);
        } catch (...) {
            s->failure_ = std::current_exception();
            s->halt();
        }
    }

    std::int64_t file_index_;
    fs::path schema_file_;
    xmlParserCtxt* ctxt_ = nullptr;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    std::vector<Finding> findings_;
    Validator v_;
    bool validating_ = false;
    std::exception_ptr deferred_;  // the schema's failure: said only when the file is well-formed
    std::exception_ptr failure_;   // ours: ends the pass
    libxml::ParseErrors parse_errors_;
    bool no_memory_ = false;
    bool stopped_ = false;
    std::vector<const xmlChar*> attrs_;
};

// ---- the pass ----

void Stream::begin_validation(const xmlChar* uri) {
    std::string ns = uri ? reinterpret_cast<const char*>(uri) : "";
    if (ns.empty()) ns = DEFAULT_NAMESPACE;
    try {
        v_.schema = _xsd(ns, schema_file_);
        v_.ctxt = xmlSchemaNewValidCtxt(v_.schema->schema);
        if (!v_.ctxt) throw std::bad_alloc();
        xmlSchemaSetValidStructuredErrors(v_.ctxt, &Stream::on_valid_error, this);
        v_.plug = xmlSchemaSAXPlug(v_.ctxt, &v_.sax, &v_.data);
        if (!v_.plug) throw std::bad_alloc();
        validating_ = true;
    } catch (...) {
        // As with a tree, a file that is not well-formed is said before the schema's fault.
        deferred_ = std::current_exception();
    }
}

void Stream::start(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nb_namespaces,
                   const xmlChar** namespaces, int nb_attributes, int nb_defaulted, const xmlChar** attributes) {
    flush();
    // An undeclared prefix stays part of the name, as in a tree.
    const xmlChar* name = localname;
    if (prefix && !uri)
        if (const xmlChar* q = xmlDictQLookup(ctxt_->dict, prefix, localname)) name = q;

    std::int64_t index = 0;
    for (auto& [n, c] : frames_[depth_].counts)
        if (n == name || xmlStrEqual(n, name)) {
            index = ++c;
            break;
        }
    if (!index) frames_[depth_].counts.emplace_back(name, index = 1);

    ++depth_;
    if (frames_.size() <= depth_) frames_.emplace_back();
    Frame& f = frames_[depth_];
    f.reset();
    f.name = name;
    f.index = index;
    f.line = line();

    if (depth_ == 1) begin_validation(uri);
    if (!validating_) return;
    // A tree holds neither the attributes a DTD defaults nor an undeclared prefix's namespace.
    int n = nb_attributes;
    if (nb_defaulted > 0 && !(ctxt_->loadsubset & XML_COMPLETE_ATTRS)) n -= nb_defaulted;
    const xmlChar** attrs = attributes;
    for (int i = 0; i < n; ++i)
        if (attributes[5 * i + 1] && !attributes[5 * i + 2]) {
            attrs_.assign(attributes, attributes + 5 * n);
            for (int k = i; k < n; ++k)
                if (attrs_[5 * k + 1] && !attrs_[5 * k + 2])
                    if (const xmlChar* q = xmlDictQLookup(ctxt_->dict, attrs_[5 * k + 1], attrs_[5 * k]))
                        attrs_[5 * k] = q;
            attrs = attrs_.data();
            break;
        }
    v_.sax->startElementNs(v_.data, name, prefix, uri, nb_namespaces, namespaces, n, 0, attrs);
}

void Stream::end(const xmlChar* prefix, const xmlChar* uri) {
    flush();
    if (validating_) v_.sax->endElementNs(v_.data, frames_[depth_].name, prefix, uri);
    close();
}

// Consecutive pieces of text (or of CDATA) are one node of a tree, and reach the validator whole.
void Stream::characters(const xmlChar* ch, int len, Kind kind) {
    if (depth_ == 0) return;  // outside the root a tree keeps no text
    Frame& f = frames_[depth_];
    if (!f.in_run || f.run != kind) {
        flush();
        f.in_run = true;
        f.run = kind;
        f.run_from = f.text.size();
        f.run_line = line();
    }
    f.text.append(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
}

void Stream::flush() {
    Frame& f = frames_[depth_];
    if (!f.in_run) return;
    f.in_run = false;
    Node n;
    if (f.run == Kind::Text) {
        n.kind = Kind::Text;
        n.line = std::min(f.run_line, CAP);
        n.big = f.run_line >= CAP ? f.run_line : 0;
    }
    if (validating_) {
        const auto* p = reinterpret_cast<const xmlChar*>(f.text.data() + f.run_from);
        const int len = static_cast<int>(f.text.size() - f.run_from);
        if (f.run == Kind::Text) v_.sax->characters(v_.data, p, len);
        else v_.sax->cdataBlock(v_.data, p, len);
    }
    commit(depth_, n);
}

void Stream::pi() {
    flush();
    Node n;
    n.kind = Kind::Pi;
    n.line = std::min(line(), CAP);
    commit(depth_, n);
}

// A child node of `level` is complete: it may be the sibling some findings wait for.
void Stream::commit(std::size_t level, const Node& node) {
    Frame& f = frames_[level];
    if (f.first.size() <= WALK) f.first.push_back(node);
    f.last[f.children % f.last.size()] = node;
    ++f.children;
    for (std::size_t k = 0; k < f.pending.size();) {
        Pending& p = f.pending[k];
        if (p.window.size() - p.at <= WALK) p.window.push_back(node);
        if (settle(level, p, nullptr)) {
            f.pending[k] = std::move(f.pending.back());
            f.pending.pop_back();
        } else {
            ++k;
        }
    }
}

// Gives the pending findings their line once it is known; `closed_parent`: the parent has ended.
bool Stream::settle(std::size_t level, Pending& p, const Node* closed_parent) {
    Window w;
    w.nodes = p.window.data();
    w.size = p.window.size();
    w.more_after = !closed_parent && p.window.size() - p.at <= WALK;
    w.parent_element = level > 0;
    w.parent_line = std::min(frames_[level].line, CAP);
    if (closed_parent) w.parent_walk = &closed_parent->walk;
    const std::int64_t r = walk(w, p.at, 0);
    if (r == BLOCKED) return false;
    for (const std::size_t i : p.findings) findings_[i].line = r;
    return true;
}

void Stream::close() {
    Frame& f = frames_[depth_];
    Node n;
    n.kind = Kind::Element;
    n.line = std::min(f.line, CAP);
    n.has_children = f.children > 0;
    if (n.line == CAP && n.has_children) fill_walk(n, f.first);
    for (Pending& p : f.pending) settle(depth_, p, &n);
    f.pending.clear();
    std::vector<std::size_t> waiting = std::move(f.waiting);
    f.waiting.clear();
    --depth_;
    commit(depth_, n);
    if (waiting.empty()) return;
    if (n.has_children) {
        for (const std::size_t i : waiting) findings_[i].line = n.walk[0];
        return;
    }
    Frame& parent = frames_[depth_];
    Pending p;
    p.findings = std::move(waiting);
    const std::size_t kept = std::min(parent.children, parent.last.size());
    for (std::size_t k = parent.children - kept; k < parent.children; ++k)
        p.window.push_back(parent.last[k % parent.last.size()]);
    p.at = p.window.size() - 1;
    if (!settle(depth_, p, nullptr)) parent.pending.push_back(std::move(p));
}

// One entry of the validation log, on the element the validator stands on: the top of our stack.
void Stream::report(const xmlError& e) {
    Frame& f = frames_[depth_];
    const std::string message = libxml::trimmed_message(e.message);
    const bool facet = message.find("[facet '") != std::string::npos;
    Chain chain;
    chain.reserve(depth_ > 1 ? depth_ - 1 : 0);
    for (std::size_t k = 2; k <= depth_; ++k)
        chain.push_back({reinterpret_cast<const char*>(frames_[k].name), frames_[k].index});
    const bool later = depth_ > 0 && f.line >= CAP;
    auto found = _xsd_finding(message, facet ? std::string_view(f.text) : std::string_view(),
                              later ? 0 : f.line, std::move(chain), file_index_);
    if (e.code == XML_SCHEMAV_INTERNAL) validating_ = false;  // a tree's validation stops there
    if (!found) return;
    if (later) f.waiting.push_back(findings_.size());
    findings_.push_back(std::move(*found));
}

// ---- callbacks: no exception crosses them ----

void Stream::on_start(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                      int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
                      const xmlChar** attributes) noexcept {
    guarded(ctx, [&](Stream& s) {
        s.start(localname, prefix, uri, nb_namespaces, namespaces, nb_attributes, nb_defaulted, attributes);
    });
}

void Stream::on_end(void* ctx, const xmlChar*, const xmlChar* prefix, const xmlChar* uri) noexcept {
    guarded(ctx, [&](Stream& s) { s.end(prefix, uri); });
}

void Stream::on_text(void* ctx, const xmlChar* ch, int len) noexcept {
    guarded(ctx, [&](Stream& s) { s.characters(ch, len, Kind::Text); });
}

void Stream::on_cdata(void* ctx, const xmlChar* ch, int len) noexcept {
    guarded(ctx, [&](Stream& s) { s.characters(ch, len, Kind::Other); });
}

void Stream::on_pi(void* ctx, const xmlChar*, const xmlChar*) noexcept {
    guarded(ctx, [&](Stream& s) { s.pi(); });
}

void Stream::on_doctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) noexcept {
    guarded(ctx, [&](Stream& s) { s.commit(0, Node{}); });  // a tree holds it among the root's siblings
}

void Stream::on_parse_error(void* ctx, ErrorArg e) noexcept { static_cast<Stream*>(ctx)->parse_errors_.on_error(e); }

void Stream::on_valid_error(void* ctx, ErrorArg e) noexcept {
    auto* s = static_cast<Stream*>(ctx);
    if (!e || s->no_memory_) return;
    try {
        s->report(*e);
    } catch (...) {
        s->no_memory_ = true;
    }
}

std::vector<Finding> Stream::run(const fs::path& path) {
    libxml::init();
    // Elements, text, CDATA, processing instructions and the DOCTYPE; no comments, no DTD content
    // kept, so no entity is ever expanded, and nothing is fetched.
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &Stream::on_start;
    sax.endElementNs = &Stream::on_end;
    sax.characters = &Stream::on_text;
    sax.ignorableWhitespace = &Stream::on_text;
    sax.cdataBlock = &Stream::on_cdata;
    sax.processingInstruction = &Stream::on_pi;
    sax.internalSubset = &Stream::on_doctype;
    sax.serror = &Stream::on_parse_error;

    core::parser::CountingFile src(path);
    std::unique_ptr<char[]> buf(new char[libxml::CHUNK]);
    std::size_t n = src.read(buf.get(), libxml::CHUNK);
    const std::size_t first = std::min<std::size_t>(n, 4);
    std::unique_ptr<xmlParserCtxt, libxml::CtxtFree> ctxt(
        xmlCreatePushParserCtxt(&sax, this, buf.get(), static_cast<int>(first), nullptr));
    if (!ctxt) throw std::bad_alloc();
    ctxt_ = ctxt.get();
    xmlCtxtUseOptions(ctxt_, libxml::OPTIONS);
    frames_.resize(1);

    auto feed = [&](const char* data, std::size_t len, bool terminate) {
        const bool ok = xmlParseChunk(ctxt_, data, static_cast<int>(len), terminate ? 1 : 0) == 0 && ctxt_->wellFormed;
        if (failure_) std::rethrow_exception(failure_);
        return ok;
    };
    bool ok = n <= first || feed(buf.get() + first, n - first, false);
    while (ok && n > 0) {
        n = src.read(buf.get(), libxml::CHUNK);
        if (n) ok = feed(buf.get(), n, false);
    }
    if (ok) ok = feed(nullptr, 0, true);
    ctxt_ = nullptr;
    if (!ok) parse_errors_.fail("Fișierul nu este un XML bine format.");
    if (deferred_) std::rethrow_exception(deferred_);
    if (no_memory_) throw std::bad_alloc();
    Node document;  // the root's siblings are all known now
    for (Pending& p : frames_[0].pending) settle(0, p, &document);
    return std::move(findings_);
}

}  // namespace

std::pair<std::vector<Finding>, std::string> xsd_findings(const fs::path& path, std::int64_t file_index) {
    return xsd_findings(path, file_index, resources::path(SCHEMA_RESOURCE));
}

std::pair<std::vector<Finding>, std::string> xsd_findings(const fs::path& path, std::int64_t file_index,
                                                          const fs::path& schema_file) {
    if (fs::file_size(path) > static_cast<std::uintmax_t>(XSD_MAX_BYTES)) return {{}, std::string(OVERSIZE_NOTE)};
    Stream s(file_index, schema_file);
    return {s.run(path), std::string()};
}

}  // namespace velmora_saft::rules::xmlcheck
