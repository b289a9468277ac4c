// The streaming locator: one Expat pass that finds, for every correction, the leaf that holds its
// value (or the element that must receive a missing field) with exact 64-bit byte offsets.
//
// Leaves are collected only where a correction can look for them: in watched elements and below
// them, nested records included (up to MAX_KEYS per element). An element that is only found to be
// watched after it has started (a field above the record, `up` > 0) has its leaves rebuilt from
// its bytes when it closes, so the common case costs no more than the parse and a newline count.
#include <expat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <unordered_map>

#include "velmora_saft/core/digest.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/editor/encoding.h"
#include "velmora_saft/editor/patcher.h"

namespace velmora_saft::editor::patcher {

static_assert(sizeof(XML_Index) >= 8, "Expat must report 64-bit byte offsets (XML_LARGE_SIZE)");

const std::set<std::string, std::less<>>& record_tags() {
    static const std::set<std::string, std::less<>> tags = [] {
        std::set<std::string, std::less<>> s;
        for (const auto& r : model::RECORD_TAG) s.emplace(r.tag);
        return s;
    }();
    return tags;
}

Probe probe_of(const Edit& e) { return {e.anchor_line, e.anchor_tag, e.up, e.path, e.inserts(), e.anchor_nth}; }

namespace {

struct Leaf {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string text;
    std::int64_t line = 0;
    bool cdata = false;  // held a CDATA section: the reader reads text there, even an empty one
};

// The probes anchored on one line with one record tag, and the start tags of that local name met
// on that line so far.
struct Anchor {
    std::string tag;
    std::vector<std::size_t> probes;
    std::int64_t seen = 0;
};

struct StrHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Leaf keys in the order they were first entered.
class Leaves {
public:
    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    const Leaf* find(std::string_view key) const {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    void put(std::string key, const Leaf& leaf, bool replace) {
        const auto it = index_.find(key);
        if (it != index_.end()) {
            if (replace) items_[it->second].second = leaf;
            return;
        }
        index_.emplace(key, items_.size());
        items_.emplace_back(std::move(key), leaf);
    }
    const std::vector<std::pair<std::string, Leaf>>& items() const noexcept { return items_; }
    void clear() {
        if (items_.empty()) return;
        items_.clear();
        index_.clear();
    }

private:
    std::vector<std::pair<std::string, Leaf>> items_;
    std::unordered_map<std::string, std::size_t, StrHash, std::equal_to<>> index_;
};

struct Frame {
    std::string local;         // kept only where keys are built from it
    std::int64_t line = 0;     // line of the start tag's end, as the reader records it
    std::int64_t lt_line = 0;  // line of its "<"
    std::int64_t start = 0;
    std::int64_t index = 1;
    bool has_child = false;
    bool collect = false;    // keeps its leaves
    bool keep_text = false;  // its text goes to a collecting parent
    bool late = false;       // watched after it started without collecting: rebuild its leaves
    bool cdata = false;
    std::string text;
    std::size_t text_cps = 0;
    Leaves leaves;
    std::vector<std::pair<std::string, std::int64_t>> siblings;
    std::vector<std::size_t> watch;
    std::vector<std::size_t> pending;

    void reset() {
        local.clear();
        index = 1;
        has_child = collect = keep_text = late = cdata = false;
        text.clear();
        text_cps = 0;
        leaves.clear();
        siblings.clear();
        watch.clear();
        pending.clear();
    }
};

std::size_t code_points(std::string_view s) noexcept {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

bool numeric_or_date(std::string_view kind) noexcept {
    return kind == "MONEY" || kind == "NUM" || kind == "INT" || kind == "DATE";
}

std::string indexed(std::string_view local, std::int64_t index) {
    std::array<char, 24> d{};
    const auto r = std::to_chars(d.data(), d.data() + d.size(), index);
    std::string k;
    k.reserve(local.size() + 4);
    k.append(local).append("[").append(d.data(), r.ptr).append("]");
    return k;
}

class Locator {
public:
    Locator(const SourceFile& src, const std::vector<Probe>& probes, const LocateProgress& progress,
            const Signatures& ident, const ReadAs& read = {})
        : src_(src), probes_(probes), progress_(progress), ident_(ident), read_(read ? read : ReadAs(&_read_plain)) {
        found_.resize(probes.size());
        for (std::size_t i = 0; i < probes.size(); ++i) {
            const Probe& p = probes[i];
            if (p.anchor_line != 0) {
                auto& tags = by_anchor_[p.anchor_line];
                auto it = std::find_if(tags.begin(), tags.end(), [&](const Anchor& t) { return t.tag == p.anchor_tag; });
                if (it == tags.end()) it = tags.insert(tags.end(), Anchor{p.anchor_tag, {}, 0});
                it->probes.push_back(i);
                lines_.push_back(p.anchor_line);
            } else {
                auto it = std::find_if(by_tag_.begin(), by_tag_.end(), [&](const auto& t) { return t.first == p.anchor_tag; });
                if (it == by_tag_.end()) it = by_tag_.insert(by_tag_.end(), {p.anchor_tag, {}});
                it->second.push_back(i);
            }
        }
        std::sort(lines_.begin(), lines_.end());
        lines_.erase(std::unique(lines_.begin(), lines_.end()), lines_.end());
    }

    // The whole file.
    LocateResult run() {
        Parser p(*this, nullptr);
        std::optional<core::digest::Whole> whole;
        if (core::digest::enabled()) whole.emplace();
        std::int64_t at = 0;
        while (true) {
            void* buf = XML_GetBuffer(p.get(), static_cast<int>(CHUNK));
            if (!buf) throw std::bad_alloc();
            const std::size_t n = src_.read_at(at, static_cast<char*>(buf), CHUNK);
            if (whole) whole->update(buf, n);
            feed(p, static_cast<const char*>(buf), n, at, n == 0, true);
            at += static_cast<std::int64_t>(n);
            if (n == 0) break;
        }
        // Without its count, a correction whose line holds several start tags of its record's name
        // and no signature to tell them apart cannot be given to one of them.
        for (const auto& [i, n] : hits_)
            if (n > 1 && !ident_.contains(i)) unsure_.insert(i);
        return {std::move(found_), std::move(encoding_), std::move(unsure_), std::move(mismatched_),
                whole ? whole->hex() : std::string()};
    }

    // The leaves of the element whose bytes are [start, end) (end at the "<" of its end tag), as a
    // collecting pass would have gathered them; none when the bytes do not parse on their own.
    static std::optional<Leaves> rebuild(const SourceFile& src, std::int64_t start, std::int64_t end,
                                         std::int64_t first_line, const std::string& encoding) {
        static const std::vector<Probe> none;
        static const Signatures no_ident;
        Locator sub(src, none, {}, no_ident);
        sub.collect_all_ = true;
        sub.origin_ = start;
        sub.line_base_ = first_line - 1;
        try {
            Parser p(sub, encoding.empty() || encoding::is_utf8(encoding) ? "UTF-8" : encoding.c_str());
            std::vector<char> buf(CHUNK);
            std::int64_t at = start;
            std::string name;
            while (at < end) {
                const auto want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(CHUNK), end - at));
                src.read_exact(at, buf.data(), want);
                if (name.empty()) {
                    std::string_view head(buf.data(), want);
                    const auto stop = head.find_first_of(" \t\r\n/>", 1);
                    name = std::string(head.substr(1, stop == std::string_view::npos ? head.size() - 1 : stop - 1));
                }
                sub.feed(p, buf.data(), want, at - start, false, false);
                at += static_cast<std::int64_t>(want);
            }
            const std::string close = "</" + name + ">";
            sub.feed(p, close.data(), close.size(), end - start, true, false);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (!sub.rebuilt_) return std::nullopt;
        return std::move(sub.rebuilt_);
    }

private:
    // One Expat parser with this locator's handlers; freed on every path.
    class Parser {
    public:
        Parser(Locator& loc, const char* encoding) : p_(XML_ParserCreate(encoding)) {
            if (!p_) throw std::bad_alloc();
            loc.parser_ = p_;
            encoding::install(p_, &loc.asked_);
            XML_SetUserData(p_, &loc);
            XML_SetXmlDeclHandler(p_, &Locator::on_decl);
            XML_SetElementHandler(p_, &Locator::on_start, &Locator::on_end);
            XML_SetCdataSectionHandler(p_, &Locator::on_cdata, nullptr);
        }
        ~Parser() { XML_ParserFree(p_); }
        Parser(const Parser&) = delete;
        Parser& operator=(const Parser&) = delete;
        XML_Parser get() const noexcept { return p_; }

    private:
        XML_Parser p_;
    };

    // Parses n bytes at relative offset `at`; in place when they sit in the parser's own buffer.
    void feed(Parser& p, const char* data, std::size_t n, std::int64_t at, bool last, bool in_place) {
        buf_ = data;
        buf_base_ = at;
        buf_len_ = n;
        const XML_Status st = in_place ? XML_ParseBuffer(p.get(), static_cast<int>(n), last)
                                       : XML_Parse(p.get(), data, static_cast<int>(n), last);
        if (error_) std::rethrow_exception(error_);
        if (st != XML_STATUS_OK) {
            const XML_Error code = XML_GetErrorCode(p.get());
            if (encoding_failed(p, code)) throw EncodingError(asked_.empty() ? declared_ : asked_);
            throw core::SaftError("Fișierul " + src_.name() + " nu este un XML corect (linia " +
                                  core::num::integer(static_cast<std::int64_t>(XML_GetCurrentLineNumber(p.get()))) + ", coloana " +
                                  core::num::integer(static_cast<std::int64_t>(XML_GetCurrentColumnNumber(p.get()))) + "): " +
                                  XML_ErrorString(code) + ".");
        }
        count_to(at + static_cast<std::int64_t>(n));
    }

    // The file was read by the analysis, so an encoding Expat cannot take, or a byte of a code page
    // it reads through our table and stops at, is the writer's failure, not the file's.
    bool encoding_failed(const Parser& p, XML_Error code) const {
        if (code == XML_ERROR_UNKNOWN_ENCODING || code == XML_ERROR_INCORRECT_ENCODING) return true;
        if (asked_.empty() || encoding::is_utf8(asked_)) return false;
        if (code != XML_ERROR_INVALID_TOKEN && code != XML_ERROR_PARTIAL_CHAR) return false;
        char c = 0;
        const XML_Index at = XML_GetCurrentByteIndex(p.get());
        try {
            if (at < 0 || src_.read_at(origin_ + at, &c, 1) != 1) return false;
        } catch (const std::exception&) {
            return false;
        }
        return static_cast<unsigned char>(c) >= 0x80;
    }

    // Newlines before `target` (relative offset), counted once over the bytes in order.
    void count_to(std::int64_t target) {
        if (target <= scanned_) return;
        const std::int64_t from = std::max(scanned_, buf_base_);
        const std::int64_t to = std::min(target, buf_base_ + static_cast<std::int64_t>(buf_len_));
        if (to > from) {
            const char* q = buf_ + (from - buf_base_);
            const char* e = buf_ + (to - buf_base_);
            while (q < e) {
                const void* nl = std::memchr(q, '\n', static_cast<std::size_t>(e - q));
                if (!nl) break;
                ++newlines_;
                q = static_cast<const char*>(nl) + 1;
            }
        }
        scanned_ = std::max(scanned_, to);
    }

    template <class F>
    static void guarded(void* self, F&& f) noexcept {
        auto* loc = static_cast<Locator*>(self);
        if (loc->error_) return;
        try {
            f(*loc);
        } catch (...) {
            loc->error_ = std::current_exception();
            XML_StopParser(loc->parser_, XML_FALSE);
        }
    }

    static void XMLCALL on_decl(void* self, const XML_Char*, const XML_Char* enc, int) {
        guarded(self, [&](Locator& l) {
            if (enc && *enc) l.encoding_ = l.declared_ = enc;
        });
    }
    static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char**) {
        guarded(self, [&](Locator& l) { l.start(name); });
    }
    static void XMLCALL on_end(void* self, const XML_Char*) {
        guarded(self, [&](Locator& l) { l.end(); });
    }
    static void XMLCALL on_cdata(void* self) {
        guarded(self, [&](Locator& l) {
            if (!l.depth_) return;
            Frame& f = l.frames_[l.depth_ - 1];
            if (f.keep_text && !f.has_child) f.cdata = true;
        });
    }
    static void XMLCALL on_chars(void* self, const XML_Char* s, int len) {
        guarded(self, [&](Locator& l) { l.chars(std::string_view(s, static_cast<std::size_t>(len))); });
    }

    Frame& push() {
        if (depth_ == frames_.size()) frames_.emplace_back();
        Frame& f = frames_[depth_++];
        f.reset();
        return f;
    }

    Frame* ancestor(std::size_t below_top, std::size_t up) {
        // The element `up` levels above the one at depth_ - 1 - below_top.
        const std::size_t at = depth_ - 1 - below_top;
        return up <= at ? &frames_[at - up] : nullptr;
    }

    // Gives correction i to W; a W that did not collect from its start rebuilds at its end.
    void watch(Frame& w, std::size_t i, bool just_started) {
        w.watch.push_back(i);
        if (w.collect) return;
        if (just_started)
            w.collect = true;
        else
            w.late = true;
    }

    void start(const char* name) {
        const std::int64_t off = XML_GetCurrentByteIndex(parser_);
        const std::int64_t tag_end = off + XML_GetCurrentByteCount(parser_);
        std::string_view local(name);
        if (const auto colon = local.rfind(':'); colon != std::string_view::npos) local.remove_prefix(colon + 1);

        Frame* parent = depth_ ? &frames_[depth_ - 1] : nullptr;
        if (parent && !parent->has_child) {
            parent->has_child = true;
            parent->text.clear();
            parent->text_cps = 0;
        }
        const bool feeds = parent && parent->collect && parent->leaves.size() < MAX_KEYS;
        std::int64_t index = 1;
        if (feeds) {
            auto it = std::find_if(parent->siblings.begin(), parent->siblings.end(),
                                   [&](const auto& s) { return s.first == local; });
            if (it == parent->siblings.end()) it = parent->siblings.insert(parent->siblings.end(), {std::string(local), 0});
            index = ++it->second;
        }
        count_to(off);
        const std::int64_t lt_line = 1 + newlines_ + line_base_;
        count_to(tag_end);
        const std::int64_t line = 1 + newlines_ + line_base_;

        Frame& f = push();
        f.start = origin_ + off;
        f.line = line;
        f.lt_line = lt_line;
        f.index = index;
        if (feeds) {
            f.local.assign(local);
            f.keep_text = true;
            f.collect = true;  // nested records too: a customer's BankAccount/IBANNumber is its field
        }
        if (collect_all_ && depth_ == 1) f.collect = true;

        // Anchors on this line and tag.
        while (next_line_ < lines_.size() && lines_[next_line_] < line) ++next_line_;
        if (next_line_ < lines_.size() && lines_[next_line_] == line) {
            auto& tags = by_anchor_.at(line);
            const auto it = std::find_if(tags.begin(), tags.end(), [&](const Anchor& t) { return t.tag == local; });
            if (it != tags.end()) {
                // Every start tag of the name counts, whatever its parent, as the reader counts it.
                const std::int64_t k = ++it->seen;
                for (const std::size_t i : it->probes) {
                    const std::int64_t nth = probes_[i].nth;
                    if (nth > 0 && nth != k) continue;
                    if (nth <= 0) ++hits_[i];
                    if (ident_.contains(i)) {
                        f.pending.push_back(i);
                        f.collect = true;
                    } else if (Frame* w = ancestor(0, static_cast<std::size_t>(std::max(probes_[i].up, 0)))) {
                        watch(*w, i, w == &f);
                    }
                }
            }
        }
        for (const auto& [tag, list] : by_tag_)
            if (tag == local)
                for (const std::size_t i : list) watch(f, i, true);
        // Text is wanted only from a leaf whose parent collects; elsewhere the parser need not
        // report it at all (most of a formatted file's character data is indentation).
        XML_SetCharacterDataHandler(parser_, f.keep_text ? &Locator::on_chars : nullptr);
    }

    void chars(std::string_view s) {
        if (!depth_) return;
        Frame& f = frames_[depth_ - 1];
        if (!f.keep_text || f.has_child || f.text_cps >= MAX_TEXT) return;
        f.text.append(s);
        f.text_cps += code_points(s);
    }

    void end() {
        const std::int64_t off = origin_ + XML_GetCurrentByteIndex(parser_);
        XML_SetCharacterDataHandler(parser_, nullptr);  // the parent has children: its text is never kept
        Frame& f = frames_[--depth_];
        Frame* p = depth_ ? &frames_[depth_ - 1] : nullptr;

        if (f.late && f.has_child) {
            auto rebuilt = rebuild(src_, f.start, off, f.lt_line, encoding_);
            f.leaves = rebuilt ? std::move(*rebuilt) : Leaves{};
        }

        if (p && p->collect && p->leaves.size() < MAX_KEYS) {
            if (!f.has_child) {
                if (f.keep_text) {
                    const Leaf leaf{f.start, off, f.text, f.line, f.cdata};
                    p->leaves.put(f.local, leaf, false);
                    p->leaves.put(indexed(f.local, f.index), leaf, true);
                }
            } else if (f.collect) {
                const std::string plain = f.local + "/";
                const std::string numbered = indexed(f.local, f.index) + "/";
                for (const auto& [k, leaf] : f.leaves.items()) {
                    const std::string_view first = std::string_view(k).substr(0, k.find('/'));
                    if (first.find('[') == std::string_view::npos) p->leaves.put(plain + k, leaf, false);
                    p->leaves.put(numbered + k, leaf, true);
                }
            }
        }

        readings_.clear();  // each field of this record is read once for all its signatures
        auto reading = [&](const SigField& fld) {
            for (const auto& [path, r] : readings_)
                if (path == fld.path) return r;
            const Leaf* e = f.leaves.find(fld.path);
            Reading r{Reading::State::nothing, {}};
            if (e && e->cdata && e->text.empty() && !numeric_or_date(fld.kind))
                r = Reading{Reading::State::value, {}};  // an empty CDATA section is an empty text
            else if (e)
                r = read_(e->text, fld.kind);
            readings_.emplace_back(fld.path, r);
            return readings_.back().second;
        };
        for (const std::size_t i : f.pending) {
            // Each field as the reader read it, so that the ranks counted in the analysis hold here.
            // A record that may match but holds a form not read here leaves the count unknown: the
            // correction is then refused rather than given to another record.
            const Signature& sig = ident_.at(i);
            bool pass = true, unsure = false;
            const SigField* failed = nullptr;
            for (const SigField& fld : sig.fields) {
                const Reading r = reading(fld);
                if (r.state == Reading::State::unknown) {
                    unsure = true;
                    continue;
                }
                pass = fld.value ? r.state == Reading::State::value && r.form == *fld.value
                                 : r.state == Reading::State::nothing;
                if (!pass) {
                    failed = &fld;
                    break;
                }
            }
            if (probes_[i].nth > 0) {
                // Found by its start tag; its fields only confirm that it is the record analysed. A
                // form not read here cannot refute it.
                if (!pass) {
                    const Leaf* e = f.leaves.find(failed->path);
                    mismatched_.emplace(i, FieldMismatch{failed->path, e ? std::string(core::text::strip(e->text)) : std::string(),
                                                         failed->value.value_or("")});
                    continue;
                }
            } else {
                if (pass && unsure) unsure_.insert(i);
                if (!pass || unsure || ++matched_[i] != sig.ordinal) continue;
            }
            const auto up = static_cast<std::size_t>(std::max(probes_[i].up, 0));
            if (up == 0) {
                f.watch.push_back(i);
            } else if (up <= depth_) {
                watch(frames_[depth_ - up], i, false);
            }
        }

        for (const std::size_t i : f.watch) {
            const Probe& pr = probes_[i];
            if (const Leaf* e = f.leaves.find(pr.path))
                found_[i].push_back({e->start, e->end, e->text, e->line, false});
            else if (pr.inserts)
                found_[i].push_back({f.start, off, {}, f.line, true});
        }

        if (collect_all_ && depth_ == 0) rebuilt_ = std::move(f.leaves);
        if (progress_ && depth_ <= 3) progress_(off, 0);
    }

    const SourceFile& src_;
    const std::vector<Probe>& probes_;
    const LocateProgress progress_;
    const Signatures& ident_;
    const ReadAs read_;

    std::unordered_map<std::int64_t, std::vector<Anchor>> by_anchor_;
    std::vector<std::pair<std::string, std::vector<std::size_t>>> by_tag_;
    std::vector<std::int64_t> lines_;
    std::size_t next_line_ = 0;

    std::vector<std::vector<Located>> found_;
    std::map<std::size_t, std::int64_t> matched_;
    std::map<std::size_t, std::int64_t> hits_;
    std::set<std::size_t> unsure_;
    std::map<std::size_t, FieldMismatch> mismatched_;
    std::vector<std::pair<std::string_view, Reading>> readings_;
    std::string encoding_ = "utf-8";
    std::string declared_;  // as the declaration names it, empty without one
    std::string asked_;     // the encoding Expat asked our handler for, if any

    std::vector<Frame> frames_;
    std::size_t depth_ = 0;

    XML_Parser parser_ = nullptr;
    std::exception_ptr error_;
    const char* buf_ = nullptr;
    std::int64_t buf_base_ = 0;
    std::size_t buf_len_ = 0;
    std::int64_t scanned_ = 0;
    std::int64_t newlines_ = 0;
    std::int64_t line_base_ = 0;
    std::int64_t origin_ = 0;
    bool collect_all_ = false;
    std::optional<Leaves> rebuilt_;
};

}  // namespace

LocateResult _locate(const SourceFile& src, const std::vector<Probe>& probes, const LocateProgress& progress,
                     const Signatures& ident, const ReadAs& read) {
    return Locator(src, probes, progress, ident, read).run();
}

LocateResult locate(const fs::path& src, const std::vector<Edit>& edits, const LocateProgress& progress,
                    const Signatures& ident) {
    std::vector<Probe> probes;
    probes.reserve(edits.size());
    for (const Edit& e : edits) probes.push_back(probe_of(e));
    const SourceFile f(src);
    return _locate(f, probes, progress, ident);
}

void _parse_only(const SourceFile& src) {
    XML_Parser p = XML_ParserCreate(nullptr);
    if (!p) throw std::bad_alloc();
    encoding::install(p);
    std::int64_t at = 0;
    try {
        while (true) {
            void* buf = XML_GetBuffer(p, static_cast<int>(CHUNK));
            if (!buf) throw std::bad_alloc();
            const std::size_t n = src.read_at(at, static_cast<char*>(buf), CHUNK);
            if (XML_ParseBuffer(p, static_cast<int>(n), n == 0) != XML_STATUS_OK)
                throw core::SaftError(std::string("XML incorect: ") + XML_ErrorString(XML_GetErrorCode(p)));
            at += static_cast<std::int64_t>(n);
            if (n == 0) break;
        }
    } catch (...) {
        XML_ParserFree(p);
        throw;
    }
    XML_ParserFree(p);
}

}  // namespace velmora_saft::editor::patcher
