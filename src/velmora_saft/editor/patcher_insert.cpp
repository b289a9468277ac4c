// The insertion planner: where a missing element goes among its siblings (the schema's order),
// with the prefix of the receiving element's first child and the indentation of its neighbour.
// Only the container's own bytes are read and parsed, whatever the size of the file.
#include <expat.h>

#include <exception>
#include <memory>
#include <optional>
#include <set>

#include "velmora_saft/core/text.h"
#include "velmora_saft/editor/encoding.h"
#include "velmora_saft/editor/patcher.h"
#include "velmora_saft/editor/xsd.h"

namespace velmora_saft::editor::patcher {

namespace {

const char* const UNREADABLE = "Elementul din fișier nu a putut fi citit.";

// Offsets count from the first byte of the container's buffer, not of the file; plan_insert adds
// box.start when it returns. start is at the "<", open_end and end lie one past a ">". The two are
// equal only for an empty-element tag, and plan_insert tells such a tag by that.
struct Node {
    std::string raw;
    std::string local;
    std::int64_t start = 0;
    std::int64_t open_end = 0;
    std::int64_t end = 0;
    std::vector<std::unique_ptr<Node>> kids;
    std::vector<std::pair<std::string, std::string>> ns;  // declared here: prefix ("" default) -> URI
};

// An attribute value between double quotes.
std::string attr_value(std::string_view v) {
    // Double quotes enclose the result, so a single quote inside it can stay as it is.
    std::string out = "\"";
    for (const char c : v) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out + "\"";
}

// Returns the offset just past the first ">" outside quotes, since XML allows a bare ">" in an
// attribute value. For a tag written <a b="x>y"> the one at 7 is skipped, the one at 10 ends the
// tag, and the result is 11.
std::int64_t tag_end(std::string_view buf, std::int64_t i) {
    char quote = 0;
    for (auto k = static_cast<std::size_t>(i); k < buf.size(); ++k) {
        const char c = buf[k];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return static_cast<std::int64_t>(k) + 1;
        }
    }
    throw InsertError(UNREADABLE);
}

bool ascii_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The run of white space that ends the gap [prev_end, nd.start).
std::string ws_before(std::string_view buf, const Node& nd, std::int64_t prev_end) {
    auto b = static_cast<std::size_t>(nd.start);
    const auto a = static_cast<std::size_t>(std::max<std::int64_t>(prev_end, 0));
    while (b > a && ascii_space(buf[b - 1])) --b;
    return std::string(buf.substr(b, static_cast<std::size_t>(nd.start) - b));
}

// Builds the Node tree of one buffer in a single parse. top_ owns the root and each node owns its
// kids; stack_ only points at the open elements, which stay put on the heap while the vectors
// grow.
class TreeBuilder {
public:
    TreeBuilder(std::string_view buf, std::string_view enc) : buf_(buf) {
        // The buffer starts at an element and carries no XML declaration, so Expat has to be told
        // the encoding.
        const std::string name = enc.empty() || encoding::is_utf8(enc) ? "UTF-8" : std::string(enc);
        p_ = XML_ParserCreate(name.c_str());
        if (!p_) throw std::bad_alloc();
        encoding::install(p_);
        XML_SetUserData(p_, this);
        XML_SetElementHandler(p_, &TreeBuilder::on_start, &TreeBuilder::on_end);
    }
    ~TreeBuilder() { XML_ParserFree(p_); }
    // A copy would free the same parser twice, and the parser's user data points at this very
    // object.
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;

    std::unique_ptr<Node> build() {
        const XML_Status st = XML_Parse(p_, buf_.data(), static_cast<int>(buf_.size()), XML_TRUE);
        // Comes before the status test: a handler that failed has also stopped the parser, and the
        // status alone would hide the real exception behind a generic abort.
        if (error_) std::rethrow_exception(error_);
        if (st != XML_STATUS_OK)
            throw InsertError(std::string("Elementul din fișier nu a putut fi citit (") +
                              XML_ErrorString(XML_GetErrorCode(p_)) + ").");
        if (top_.empty()) throw InsertError(UNREADABLE);
        return std::move(top_.front());
    }

private:
    // Expat is C code, so no exception may pass through it. The first one is kept here and
    // rethrown by build().
    template <class F>
    static void guarded(void* self, F&& f) noexcept {
        auto* t = static_cast<TreeBuilder*>(self);
        // Expat may still deliver a callback after XML_StopParser, such as the end of an empty
        // element, and the stack may then be incomplete.
        if (t->error_) return;
        try {
            f(*t);
        } catch (...) {
            t->error_ = std::current_exception();
            XML_StopParser(t->p_, XML_FALSE);
        }
    }
    static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** atts) {
        guarded(self, [&](TreeBuilder& t) {
            auto n = std::make_unique<Node>();
            n->raw = name;
            // atts alternates names and values up to a null. The parser is created without
            // namespace processing, so xmlns declarations arrive as ordinary attributes and names
            // keep their prefix.
            for (const XML_Char** a = atts; a && *a; a += 2) {
                const std::string_view k(a[0]);
                if (k == "xmlns") n->ns.emplace_back("", a[1]);
                else if (k.starts_with("xmlns:")) n->ns.emplace_back(k.substr(6), a[1]);
            }
            const auto colon = n->raw.rfind(':');
            n->local = colon == std::string::npos ? n->raw : n->raw.substr(colon + 1);
            n->start = XML_GetCurrentByteIndex(t.p_);
            n->open_end = tag_end(t.buf_, n->start);
            // Taken before the move, which leaves n null.
            Node* raw = n.get();
            if (t.stack_.empty())
                t.top_.push_back(std::move(n));
            else
                t.stack_.back()->kids.push_back(std::move(n));
            t.stack_.push_back(raw);
        });
    }
    static void XMLCALL on_end(void* self, const XML_Char*) {
        guarded(self, [&](TreeBuilder& t) {
            Node* n = t.stack_.back();
            t.stack_.pop_back();
            const auto oe = static_cast<std::size_t>(n->open_end);
            // An empty-element tag has no end tag to scan for, so its end is that of the tag
            // itself.
            if (oe >= 2 && t.buf_.substr(oe - 2, 2) == "/>")
                n->end = n->open_end;
            else
                n->end = tag_end(t.buf_, XML_GetCurrentByteIndex(t.p_));
        });
    }

    std::string_view buf_;
    XML_Parser p_ = nullptr;
    std::exception_ptr error_;
    std::vector<Node*> stack_;
    std::vector<std::unique_ptr<Node>> top_;
};

// One part of a path: a local name and its 1-based position among the siblings of that name.
struct Step {
    std::string name;
    std::size_t n = 1;
};

// "A/B[2]/C" gives (A,1), (B,2), (C,1). An empty part, as in "A//B" or after a trailing slash, is
// refused.
std::vector<Step> steps_of(const std::string& path) {
    std::vector<Step> out;
    const InsertError bad("Calea câmpului „" + path + "” nu este validă.");
    std::size_t from = 0;
    while (true) {
        const auto slash = path.find('/', from);
        const std::string step = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        Step s;
        const auto br = step.find('[');
        s.name = step.substr(0, br);
        if (s.name.empty()) throw bad;
        if (br != std::string::npos) {
            std::string idx = step.substr(br + 1);
            while (!idx.empty() && idx.back() == ']') idx.pop_back();
            // Nine digits at most keep the number within a 32-bit unsigned long, so stoul cannot
            // overflow.
            if (!core::text::is_ascii_digits(idx) || idx.size() > 9) throw bad;
            s.n = static_cast<std::size_t>(std::stoul(idx));
            if (s.n < 1) throw bad;
        }
        out.push_back(std::move(s));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return out;
}

}  // namespace

Insertion plan_insert(const SourceFile& f, const Located& box, const Edit& e, std::string_view encoding) {
    // box.end is at the "<" of the container's end tag, so the bytes read stop before that tag.
    std::string buf(static_cast<std::size_t>(std::max<std::int64_t>(box.end - box.start, 0)), '\0');
    f.read_exact(box.start, buf.data(), buf.size());

    const auto head_end = static_cast<std::size_t>(tag_end(buf, 0));
    if (head_end >= 2 && buf.compare(head_end - 2, 2, "/>") == 0)
        throw InsertError("Elementul în care trebuie adăugat câmpul este gol în fișier.");
    // Takes the name as written, prefix included: "n:Box id=..." is cut at the space, "Box>" loses
    // its ">".
    std::string name = buf.substr(1, head_end - 1);
    if (const auto ws = name.find_first_of(" \t\r\n\v\f"); ws != std::string::npos) name.resize(ws);
    while (!name.empty() && name.back() == '>') name.pop_back();
    // Puts back the end tag that was not read; without it the parse would fail on an unclosed
    // element.
    buf += "</" + name + ">";

    const std::unique_ptr<Node> root = TreeBuilder(buf, encoding).build();
    const std::vector<Step> steps = steps_of(e.path);

    Node* recv = root.get();
    std::vector<const Node*> chain{recv};  // the container down to the receiving element
    std::size_t depth = 0;
    std::vector<Node*> same;
    // Follows the path while its elements exist. It ends by a break or a throw, so steps[depth] is
    // valid below: for A/B with A present and B absent, recv is A and depth is 1.
    for (; depth < steps.size(); ++depth) {
        same.clear();
        for (const auto& k : recv->kids)
            if (k->local == steps[depth].name) same.push_back(k.get());
        // same keeps the siblings found so far: B[3] with a single B stops here with one entry,
        // and the schema must then allow B to repeat.
        if (same.size() < steps[depth].n) break;
        if (depth + 1 == steps.size()) throw InsertError("Elementul " + steps.back().name + " există deja în fișier.");
        recv = same[steps[depth].n - 1];
        chain.push_back(recv);
    }
    const std::string& created = steps[depth].name;

    std::set<std::string> present;
    for (const auto& k : recv->kids) present.insert(k->local);
    const auto list = xsd::schema().children(recv->local, present, created);
    if (!list) throw InsertError("Schema ANAF nu permite elementul " + created + " în " + recv->local + ".");
    // A child's place in the schema's list is its rank. Names the list does not hold get none and
    // are passed over when the position is chosen.
    std::map<std::string, std::int64_t, std::less<>> rank;
    for (std::size_t i = 0; i < list->size(); ++i) rank[(*list)[i].name] = static_cast<std::int64_t>(i);
    const auto me = std::find_if(list->begin(), list->end(), [&](const xsd::ChildSpec& c) { return c.name == created; });
    if (!same.empty() && !me->repeat)
        throw InsertError("Schema permite un singur " + created + " în " + recv->local + ".");
    for (const auto& k : recv->kids) {
        const auto slot = std::find_if(list->begin(), list->end(), [&](const xsd::ChildSpec& c) { return c.name == k->local; });
        if (slot != list->end() && me->excludes(*slot))
            throw InsertError("Schema ANAF permite în " + recv->local + " fie " + created + ", fie " + k->local +
                              ", nu amândouă; fișierul are deja " + k->local + ". Corectați valoarea din " + k->local +
                              " sau completați " + created + " în programul de contabilitate.");
    }

    const Node& lend = recv->kids.empty() ? *recv : *recv->kids.front();
    const auto colon = lend.raw.rfind(':');
    std::string prefix = colon == std::string::npos ? std::string() : lend.raw.substr(0, colon + 1);
    std::string declare;
    // A sibling that binds its own prefix (or default namespace) on itself lends a binding that is
    // out of scope beside it: take a prefix bound to that namespace at the receiving element, else
    // declare it on the new element.
    const std::string own = prefix.empty() ? std::string() : prefix.substr(0, prefix.size() - 1);
    const auto bound = std::find_if(lend.ns.begin(), lend.ns.end(), [&](const auto& d) { return d.first == own; });
    if (&lend != recv && bound != lend.ns.end()) {
        const std::string& uri = bound->second;
        // The walk goes from the receiving element outwards, so the first binding seen of a prefix
        // is the one in force. If the receiver binds p to another URI, an outer p bound to the
        // right one cannot be used.
        std::set<std::string> shadowed;
        std::optional<std::string> found;
        for (auto n = chain.rbegin(); n != chain.rend() && !found; ++n)
            for (const auto& [q, u] : (*n)->ns)
                if (shadowed.insert(q).second && u == uri) found = q;
        if (found)
            prefix = found->empty() ? std::string() : *found + ":";
        else
            declare = (own.empty() ? std::string(" xmlns=") : " xmlns:" + own + "=") + attr_value(uri);
    }
    std::string text = encoding::escape(e.new_);
    // Wraps from the innermost step outwards: for A/B/C with depth 1, the value is put in C, then
    // C in B. Only the outermost new element carries the declaration, which those inside inherit.
    for (std::size_t j = steps.size(); j-- > depth;)
        text = "<" + prefix + steps[j].name + (j == depth ? declare : std::string()) + ">" + text + "</" + prefix +
               steps[j].name + ">";

    const std::int64_t my_rank = rank.at(created);
    if (recv->end == recv->open_end) {
        // An empty-element tag receives the field by being opened: "/>" becomes ">", the element
        // and the end tag. Every field it gets this way counts as adding it once.
        const std::string bytes = encoding::encode(">" + text + "</" + recv->raw + ">", encoding);
        // The offset is that of the "/>", the two bytes that give way to the new text. The end tag
        // uses raw, since it must repeat the prefix of the start tag.
        return {box.start + recv->open_end - 2, bytes, my_rank, {box.start + recv->start, recv->local}, 2};
    }
    std::string bytes = encoding::encode(text, encoding);
    // Finds the last child ranked no higher than the new element, so a repeated element lands
    // after its namesakes. With ranks 0, 2, 3 present and 1 to add, prev is the child ranked 0.
    // gap is where the white space before prev may begin: the end of the child ahead of it, or the
    // receiver's start tag.
    const Node* prev = nullptr;
    std::int64_t gap = recv->open_end;
    std::int64_t before_prev = recv->open_end;
    for (const auto& k : recv->kids) {
        const auto r = rank.find(k->local);
        if (r != rank.end() && r->second <= my_rank) {
            prev = k.get();
            gap = before_prev;
        }
        before_prev = k->end;
    }
    std::int64_t offset = 0;
    if (prev) {
        offset = prev->end;
        // Added after encoding, because this white space is copied from the file and is already in
        // its bytes.
        bytes = ws_before(buf, *prev, gap) + bytes;
    } else if (!recv->kids.empty()) {
        const Node& c = *recv->kids.front();
        // The new element takes the first child's place and its indentation; the same white space
        // is repeated after it so that the child keeps its own.
        offset = c.start;
        bytes += ws_before(buf, c, recv->open_end);
    } else {
        // With no children there is no indentation to copy, so the element directly follows the
        // start tag.
        offset = recv->open_end;
    }
    return {box.start + offset, std::move(bytes), my_rank, {box.start + recv->start, created}};
}

}  // namespace velmora_saft::editor::patcher
