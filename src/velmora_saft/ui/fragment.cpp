#include "velmora_saft/core/xmlinit.h"
#include "velmora_saft/ui/fragment.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "velmora_saft/core/regex.h"
#include "velmora_saft/core/text.h"

namespace velmora_saft::ui::fragment {

namespace fs = std::filesystem;
namespace rx = core::regex;

namespace {

// How many "\n" bytes, eight at a time: a zero byte of word ^ LFs is found without carries, its
// mark moved to the byte's low bit and summed per byte lane (at most 255 words per lane sum).
std::int64_t count_lf(const char* p, std::size_t n) {
    constexpr std::uint64_t LF = 0x0A0A0A0A0A0A0A0AULL, LOW7 = 0x7F7F7F7F7F7F7F7FULL;
    std::int64_t total = 0;
    std::size_t i = 0;
    while (i + 8 <= n) {
        std::uint64_t lanes = 0;
        for (int k = 0; k < 255 && i + 8 <= n; ++k, i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            const std::uint64_t x = w ^ LF;
            lanes += (~(((x & LOW7) + LOW7) | x | LOW7)) >> 7;
        }
        const std::uint64_t pairs = (lanes & 0x00FF00FF00FF00FFULL) + ((lanes >> 8) & 0x00FF00FF00FF00FFULL);
        total += static_cast<std::int64_t>((pairs * 0x0001000100010001ULL) >> 48);
    }
    for (; i < n; ++i) total += p[i] == '\n';
    return total;
}

// Lines of a file in 1 MiB blocks, numbered as the reader numbers them: only "\n" ends a line
// ("\r\n" once, its "\r" no part of the line; a lone "\r" stays inside its line, as libxml2 counts
// it). Skipped lines are never copied or decoded.
class LineScanner {
public:
    explicit LineScanner(const fs::path& path) : buf_(new char[BLOCK]) {
        in_.open(path, std::ios::binary);
        if (!in_.is_open())
            throw std::system_error(errno ? errno : ENOENT, std::generic_category(), path.string());
    }

    // Moves past `n` lines; false when the file ends first. A block whose line ends from the
    // current position are fewer than the lines to skip is passed over with one count (a partial
    // last line is counted by the "\n" that ends it in a later block).
    bool skip(std::int64_t n) {
        bool ended = false;
        while (n > 0) {
            if (pos_ == end_ && !fill()) return false;
            const std::int64_t lfs = count_lf(buf_.get() + pos_, end_ - pos_);
            if (lfs < n) {
                n -= lfs;
                pos_ = end_;
                continue;
            }
            // The target is in this block: line by line from here.
            for (; n > 0; --n)
                if (!next(nullptr, ended, 0)) return false;
        }
        return true;
    }

    // Appends the next line (without its end) to `out`, then "\n" when the line had an end. False
    // when the file has no more lines. When `out` would grow past `limit` bytes, `too_long` is set
    // and the line is read to its end without being kept.
    bool read(std::string& out, bool& too_long, std::size_t limit) {
        too_long = false;
        const std::size_t start = out.size();
        bool ended = false;
        if (!next(&out, ended, limit, &too_long)) return false;
        if (ended && !too_long) {
            // "\r\n": the "\r" belongs to the line end.
            if (out.size() > start && out.back() == '\r') out.pop_back();
            if (out.size() < limit) out.push_back('\n');
            else too_long = true;
        }
        if (too_long) out.resize(start);
        return true;
    }

private:
    bool fill() {
        in_.read(buf_.get(), static_cast<std::streamsize>(BLOCK));
        const auto got = in_.gcount();
        if (got <= 0) {
            if (in_.bad()) throw std::system_error(EIO, std::generic_category(), "read");
            pos_ = end_ = 0;
            return false;
        }
        pos_ = 0;
        end_ = static_cast<std::size_t>(got);
        lf_ = UNKNOWN;
        return true;
    }

    std::size_t find_lf() {
        if (lf_ == UNKNOWN || lf_ < pos_) {
            const void* p = std::memchr(buf_.get() + pos_, '\n', end_ - pos_);
            lf_ = p ? static_cast<std::size_t>(static_cast<const char*>(p) - buf_.get()) : end_;
        }
        return lf_;
    }

    // `ended` tells whether a line end closed the line (the last line may have none).
    bool next(std::string* out, bool& ended, std::size_t limit, bool* too_long = nullptr) {
        ended = false;
        bool any = false;
        for (;;) {
            if (pos_ == end_ && !fill()) return any;
            any = true;
            const std::size_t at = find_lf();
            keep(out, at, limit, too_long);
            if (at == end_) {
                pos_ = end_;
                continue;
            }
            ended = true;
            pos_ = at + 1;
            return true;
        }
    }

    void keep(std::string* out, std::size_t at, std::size_t limit, bool* too_long) {
        if (!out || (too_long && *too_long)) return;
        const std::size_t n = at - pos_;
        if (out->size() + n > limit) {
            if (too_long) *too_long = true;
            return;
        }
        out->append(buf_.get() + pos_, n);
    }

    static constexpr std::size_t UNKNOWN = static_cast<std::size_t>(-1);
    std::ifstream in_;
    std::unique_ptr<char[]> buf_;
    std::size_t pos_ = 0, end_ = 0;
    std::size_t lf_ = UNKNOWN;  // the next "\n" found in the block
};

// The bytes as UTF-8, each malformed byte as U+FFFD.
std::string decode(std::string_view raw) {
    std::size_t i = 0;
    while (i < raw.size() && static_cast<unsigned char>(raw[i]) < 0x80) ++i;
    std::string out(raw.substr(0, i));
    if (i == raw.size()) return out;
    out.reserve(raw.size() + 16);
    while (i < raw.size()) core::text::append_utf8(out, core::text::next_code_point(raw, i));
    return out;
}

bool xml_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes of the UTF-8 sequence a lead byte starts (1 for a byte that starts none).
std::uint8_t utf8_width(unsigned char lead) noexcept {
    return lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

}  // namespace

TagScanner::TagScanner(std::string_view name) : name_(name) {}

void TagScanner::feed(std::string_view piece) {
    base_ += piece_.size();
    piece_ = piece;
    pos_ = 0;
}

// Moves past the next ">" that follows at least `need` of `run_char` inside the markup; false when
// the piece ends first (the run read so far is kept for the next piece).
bool TagScanner::skip_to_end(char run_char, std::size_t need) {
    const char* const b = piece_.data();
    const std::size_t n = piece_.size();
    for (;;) {
        const void* gt = std::memchr(b + pos_, '>', n - pos_);
        const std::size_t stop = gt ? static_cast<std::size_t>(static_cast<const char*>(gt) - b) : n;
        std::size_t k = stop;
        while (k > pos_ && b[k - 1] == run_char) --k;
        const std::size_t run = k == pos_ ? run_ + (stop - pos_) : stop - k;
        if (!gt) {
            run_ = run;
            pos_ = n;
            return false;
        }
        pos_ = stop + 1;
        run_ = 0;
        if (run >= need) return true;
    }
}

// The name of a start or end tag has ended at pos_ (its delimiter not read yet).
std::optional<TagScanner::Tag> TagScanner::name_ended() {
    if (!ok_ || match_ != name_.size()) {
        state_ = State::Text;
        return std::nullopt;
    }
    if (closing_) {
        state_ = State::EndTail;
        return std::nullopt;
    }
    state_ = State::InTag;
    quote_ = 0;
    slash_ = false;
    open_at_ = lt_at_;
    return Tag{Kind::Open, open_at_, 0};
}

std::optional<TagScanner::Tag> TagScanner::next() {
    const char* const b = piece_.data();
    const std::size_t n = piece_.size();
    while (pos_ < n) {
        const char c = b[pos_];
        const auto u = static_cast<unsigned char>(c);
        switch (state_) {
            case State::Text: {
                const void* lt = std::memchr(b + pos_, '<', n - pos_);
                if (!lt) {
                    pos_ = n;
                    break;
                }
                pos_ = static_cast<std::size_t>(static_cast<const char*>(lt) - b);
                lt_at_ = base_ + pos_++;
                state_ = State::Lt;
                break;
            }
            case State::Lt:
                if (c == '!') {
                    state_ = State::Bang;
                    ++pos_;
                } else if (c == '?') {
                    state_ = State::Pi;
                    run_ = 0;
                    ++pos_;
                } else if (in_doctype_) {
                    state_ = State::Doctype;  // a declaration of the doctype: read on there
                } else {
                    closing_ = c == '/';
                    if (closing_) ++pos_;
                    ok_ = true;
                    colon_ = false;
                    match_ = 0;
                    state_ = State::Name;
                }
                break;
            case State::Bang:
                if (c == '-') {
                    state_ = State::BangDash;
                    ++pos_;
                } else if (c == '[' && !in_doctype_) {
                    state_ = State::CdataOpen;
                    cdata_ = 0;
                    ++pos_;
                } else {
                    if (!in_doctype_) {
                        in_doctype_ = true;
                        quote_ = 0;
                        subset_ = false;
                    }
                    state_ = State::Doctype;
                }
                break;
            case State::BangDash:
                if (c == '-') {
                    state_ = State::Comment;
                    run_ = 0;
                    ++pos_;
                } else {
                    state_ = after_markup();
                }
                break;
            case State::CdataOpen:
                if (c == "CDATA["[cdata_]) {
                    ++pos_;
                    if (++cdata_ == 6) {
                        state_ = State::Cdata;
                        run_ = 0;
                    }
                } else {
                    state_ = State::Text;
                }
                break;
            case State::Comment:
                if (skip_to_end('-', 2)) state_ = after_markup();
                break;
            case State::Cdata:
                if (skip_to_end(']', 2)) state_ = State::Text;
                break;
            case State::Pi:
                if (skip_to_end('?', 1)) state_ = after_markup();
                break;
            case State::Doctype:
                ++pos_;
                if (quote_) {
                    if (c == quote_) quote_ = 0;
                } else if (c == '"' || c == '\'') {
                    quote_ = c;
                } else if (c == '[') {
                    subset_ = true;
                } else if (c == ']') {
                    subset_ = false;
                } else if (c == '<') {
                    state_ = State::Lt;
                } else if (c == '>' && !subset_) {
                    in_doctype_ = false;
                    state_ = State::Text;
                }
                break;
            case State::Name:
                if (c == '>' || c == '/' || xml_space(c)) {
                    if (auto t = name_ended()) return t;
                } else if (c == '<') {
                    lt_at_ = base_ + pos_++;
                    state_ = State::Lt;
                } else if (ok_ && match_ == name_.size() && u >= 0x80) {
                    // White space beyond ASCII (a no-break space) ends the name as a blank does.
                    cp_len_ = 0;
                    cp_need_ = utf8_width(u);
                    state_ = State::NameCp;
                } else {
                    ++pos_;
                    if (c == ':' && !colon_) {
                        colon_ = true;  // the prefix ends: the local name follows
                        ok_ = true;
                        match_ = 0;
                    } else if (ok_ && match_ < name_.size() && c == name_[match_]) {
                        ++match_;
                    } else {
                        ok_ = false;
                        if (colon_) state_ = State::Text;
                    }
                }
                break;
            case State::NameCp:
                if (cp_len_ == 0 || ((u & 0xC0) == 0x80 && cp_len_ < cp_need_)) {
                    cp_[cp_len_++] = c;
                    ++pos_;
                } else {
                    cp_need_ = cp_len_;  // broken sequence: decided on what was read, this byte read again
                }
                if (cp_len_ == cp_need_) {
                    std::size_t i = 0;
                    if (core::text::is_space(core::text::next_code_point(std::string_view(cp_, cp_len_), i))) {
                        if (auto t = name_ended()) return t;
                    } else {
                        ok_ = false;
                        state_ = colon_ ? State::Text : State::Name;
                    }
                }
                break;
            case State::InTag:
                ++pos_;
                if (quote_) {
                    if (c == quote_) quote_ = 0;
                } else if (c == '"' || c == '\'') {
                    quote_ = c;
                } else if (c == '>') {
                    state_ = State::Text;
                    if (slash_) return Tag{Kind::SelfClose, open_at_, base_ + pos_};
                } else if (c == '<') {
                    lt_at_ = base_ + pos_ - 1;
                    state_ = State::Lt;
                }
                slash_ = !quote_ && c == '/';
                break;
            case State::EndTail:
                if (c == '>') {
                    ++pos_;
                    state_ = State::Text;
                    return Tag{Kind::Close, lt_at_, base_ + pos_};
                }
                if (xml_space(c)) {
                    ++pos_;
                } else {
                    state_ = State::Text;
                }
                break;
        }
    }
    return std::nullopt;
}

namespace {

// Where the first start tag of `tag` on a line begins.
std::optional<std::size_t> first_open(std::string_view tag, std::string_view line) {
    TagScanner scan(tag);
    scan.feed(line);
    while (const auto t = scan.next())
        if (t->kind == TagScanner::Kind::Open) return static_cast<std::size_t>(t->at);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> read_fragment(const fs::path& path, std::int64_t line, std::string_view tag,
                                         int max_lines) {
    line = std::max<std::int64_t>(line, 1);
    // The reader records the start tag's own line: search it first. Projects whose lines came from
    // a 16-bit counter hold the line after the start tag past LINE_CAP: then the line before.
    const bool look_back = line > LINE_CAP;
    LineScanner scanner(path);
    if (!scanner.skip(line - (look_back ? 2 : 1))) return std::nullopt;

    bool too_long = false;
    std::string before_raw;
    if (look_back && (!scanner.read(before_raw, too_long, MAX_BYTES) || too_long)) return std::nullopt;
    std::string own_raw;
    if (!scanner.read(own_raw, too_long, MAX_BYTES) || too_long) return std::nullopt;

    std::string text;       // the collected lines, joined
    std::int64_t lines = 0;  // how many
    std::int64_t depth = 0;
    TagScanner tags(tag);    // over the collected text, so a comment or CDATA section may span lines
    std::optional<std::size_t> first_close;  // end of the first end tag in text
    bool shared = false;                     // another record starts on the first line after one ends
    auto collect = [&](std::string_view decoded) {
        const std::size_t from = text.size();
        text.append(decoded);
        tags.feed(std::string_view(text).substr(from));
        while (const auto t = tags.next()) {
            if (t->kind == TagScanner::Kind::Open) {
                ++depth;
                if (lines == 0 && first_close) shared = true;
            } else {
                --depth;
                if (t->kind == TagScanner::Kind::Close && !first_close) first_close = static_cast<std::size_t>(t->end);
            }
        }
        ++lines;
    };

    std::string own = decode(own_raw);
    own_raw.clear();
    std::optional<std::string> pending;  // a line already read but not yet collected
    if (const auto at = first_open(tag, own)) {
        collect(std::string_view(own).substr(*at));
    } else if (look_back) {
        const std::string before = decode(before_raw);
        const auto at_before = first_open(tag, before);
        if (!at_before) return std::nullopt;
        collect(std::string_view(before).substr(*at_before));
        pending = std::move(own);
    } else {
        return std::nullopt;
    }
    // Another record of the tag starting on the same line after this one ends: the line number is
    // shared by several records (a file written on one line) and which one is meant is unknown.
    if (shared) return std::nullopt;

    std::string raw;
    for (;;) {
        if (depth <= 0) {
            if (first_close) text.resize(*first_close);
            return text;
        }
        if (lines > max_lines) return std::nullopt;
        if (pending) {
            const std::string next = std::move(*pending);
            pending.reset();
            if (text.size() + next.size() > MAX_BYTES) return std::nullopt;
            collect(next);
            continue;
        }
        raw.clear();
        if (!scanner.read(raw, too_long, MAX_BYTES - text.size()) || too_long) return std::nullopt;
        collect(decode(raw));
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

struct ParseState {
    std::string first_error;
};

void on_error(void* data, xmlErrorPtr error) noexcept {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(data);
    auto* state = ctxt ? static_cast<ParseState*>(ctxt->_private) : nullptr;
    if (!state || !error || error->level < XML_ERR_ERROR || !state->first_error.empty()) return;
    try {
        std::string msg = error->message ? error->message : "eroare necunoscută";
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
        msg.append(", line ").append(std::to_string(error->line));
        msg.append(", column ").append(std::to_string(error->int2));
        state->first_error = std::move(msg);
    } catch (...) {
        state->first_error.assign(1, '?');
    }
}

std::string attribute_text(std::string_view s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string local_name(const xmlNode* n) {
    return n->name ? reinterpret_cast<const char*>(n->name) : "";
}

void walk(const xmlNode* el, const std::string& prefix, std::vector<Leaf>& out) {
    std::map<std::string, int, std::less<>> total;
    for (const xmlNode* c = el->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) ++total[local_name(c)];
    std::map<std::string, int, std::less<>> seen;
    const std::string parent = local_name(el);
    for (const xmlNode* c = el->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        std::string name = local_name(c);
        std::string path = prefix + name;
        if (total[name] > 1) path += "[" + std::to_string(++seen[name]) + "]";
        bool has_children = false;
        for (const xmlNode* g = c->children; g && !has_children; g = g->next)
            has_children = g->type == XML_ELEMENT_NODE;
        if (has_children) {
            walk(c, path + "/", out);
            continue;
        }
        std::string value;
        if (xmlChar* content = xmlNodeGetContent(c)) {
            value = std::string(core::text::strip(reinterpret_cast<const char*>(content)));
            xmlFree(content);
        }
        out.push_back(Leaf{std::move(path), std::move(value), parent});
    }
}

struct DocFree {
    void operator()(xmlDoc* d) const noexcept { xmlFreeDoc(d); }
};
struct CtxtFree {
    void operator()(xmlParserCtxt* c) const noexcept { xmlFreeParserCtxt(c); }
};

// Prefixes need a binding to parse; without a known namespace they get a stand-in one (paths use
// local names only, so the URI never shows).
constexpr std::string_view STAND_IN_NS = "urn:velmora-saft:fragment";

}  // namespace

std::vector<Leaf> fragment_leaves(std::string_view fragment, std::string_view namespace_uri) {
    static const rx::Pattern prefix_pattern("<([\\w.-]+):");
    std::set<std::string, std::less<>> prefixes;
    for (std::size_t from = 0; from < fragment.size();) {
        const auto m = prefix_pattern.search(fragment.substr(from));
        if (!m) break;
        const std::string_view name = m->str(1);
        if (name != "xml" && name != "xmlns") prefixes.emplace(name);
        const std::string_view whole = m->str(0);
        from = static_cast<std::size_t>(whole.data() - fragment.data()) + whole.size();
    }

    const std::string ns = attribute_text(namespace_uri);
    const std::string bound = namespace_uri.empty() ? std::string(STAND_IN_NS) : ns;
    std::string doc_text = "<r xmlns=\"" + ns + "\"";
    for (const auto& p : prefixes) doc_text += " xmlns:" + p + "=\"" + bound + "\"";
    doc_text += ">";
    doc_text.append(fragment);
    doc_text += "</r>";
    if (doc_text.size() > static_cast<std::size_t>(INT_MAX)) throw FragmentError("fragment prea mare");

    core::xmlinit::ensure_libxml_initialised();
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) throw std::bad_alloc();
    ParseState state;
    ctxt->_private = &state;
    ctxt->sax->serror = &on_error;
    // No recovery, nothing from the network, entities never substituted (the text has no DTD, so
    // none can be defined); long texts allowed since a record may be large.
    const int options = XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(ctxt.get(), doc_text.data(),
                                                           static_cast<int>(doc_text.size()), nullptr,
                                                           "UTF-8", options));
    if (!doc || !ctxt->wellFormed || !state.first_error.empty()) {
        if (state.first_error.empty()) {
            const xmlError* e = xmlCtxtGetLastError(ctxt.get());
            state.first_error = e && e->message ? e->message : "eroare necunoscută";
            while (!state.first_error.empty() && state.first_error.back() == '\n') state.first_error.pop_back();
        }
        throw FragmentError(state.first_error);
    }

    std::vector<Leaf> out;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    const xmlNode* record = nullptr;
    for (const xmlNode* c = root ? root->children : nullptr; c && !record; c = c->next)
        if (c->type == XML_ELEMENT_NODE) record = c;
    if (record) walk(record, "", out);
    return out;
}

}  // namespace velmora_saft::ui::fragment
