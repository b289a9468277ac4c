// The line reader of the XML viewer: counts line ends block by block without keeping the lines
// before the window, so the cost is one pass over the file up to the window and memory stays at
// one block plus the window.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "velmora_saft/core/text.h"
#include "velmora_saft/ui/fragment.h"
#include "velmora_saft/ui/xml_viewer.h"

namespace velmora_saft::ui::pages {

namespace {

namespace text = core::text;

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

std::unique_ptr<std::FILE, FileCloser> open_read(const std::filesystem::path& path) {
#ifdef _WIN32
    std::FILE* f = ::_wfopen(path.c_str(), L"rb");
#else
    std::FILE* f = std::fopen(path.c_str(), "rb");
#endif
    if (!f) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), path.string());
    std::setvbuf(f, nullptr, _IONBF, 0);  // whole blocks: the stream's own buffer would only copy
    return std::unique_ptr<std::FILE, FileCloser>(f);
}

// Line ends in [p, e). Only LF ends a line, as for the reader (libxml2 counts its lines by LF: a
// lone CR, even inside a value, is no line end, and CR LF counts once, by its LF), so a line number
// here is the reader's _line.
std::int64_t count_ends_scalar(const char* p, const char* e) {
    std::int64_t lf = 0;
    for (const char* q = p; q < e; ++q) lf += *q == '\n';
    return lf;
}

#if defined(__SSE2__) || defined(_M_X64)
// Sixteen bytes at a time: byte counters that are folded into 64-bit sums before they can wrap.
// This pass is the whole cost of opening the viewer near the end of a large file.
std::int64_t count_ends(const char* p, const char* e) {
    const __m128i LF = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    std::int64_t total = 0;
    const char* const stop = e - p >= 16 ? e - 15 : p;
    const char* q = p;
    while (q < stop) {
        __m128i acc = zero;  // line ends per byte lane, at most one per step
        int steps = 0;
        for (; q < stop && steps < 255; q += 16, ++steps) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            // A compare gives -1 for a hit, so subtracting counts it.
            acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, LF));
        }
        const __m128i sums = _mm_sad_epu8(acc, zero);
        total += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
    }
    return total + count_ends_scalar(q, e);
}
#else
std::int64_t count_ends(const char* p, const char* e) { return count_ends_scalar(p, e); }
#endif

// The kept bytes of one shown line, cut to MAX_LINE_CHARS code points, tabs as two blanks.
std::string finish_line(const std::string& kept, bool dropped) {
    std::string out;
    out.reserve(kept.size());
    std::size_t chars = 0;
    bool cut = dropped;
    for (std::size_t i = 0; i < kept.size();) {
        if (chars == MAX_LINE_CHARS) {
            cut = true;
            break;
        }
        const char32_t cp = text::next_code_point(kept, i);
        ++chars;
        if (cp == U'\t') {
            out += "  ";
        } else if (cp == U'\r') {
            out += ' ';  // a CR inside a line ends no line here, as for the reader; the view must not break there
        } else {
            text::append_utf8(out, cp);
        }
    }
    if (cut) out += "…";
    return out;
}

// Enough bytes to hold MAX_LINE_CHARS + 1 whole code points whatever their width, so the cut is
// never made inside a character that was split at the limit.
constexpr std::size_t KEEP_BYTES = 4 * (MAX_LINE_CHARS + 1);
// Bytes kept from before the piece being scanned: the context shown before a start tag, and a
// start tag with its prefix split between two blocks.
constexpr std::size_t OVERLAP = 4 * RECORD_CONTEXT_CHARS + 512;

// The target line seen from its record's start tag: scans the line as it streams by and keeps
// only a bounded stretch, so a file written on one line is never held in memory.
class RecordCut {
public:
    // `nth` 0: the count is unknown (a project stored before rows carried it); the first start tag is
    // the record only when no other of its name follows on the line.
    RecordCut(std::string_view tag, std::int64_t nth) : tags_(tag), nth_(std::max<std::int64_t>(nth, 1)), unsure_(nth <= 0) {}

    // The record's start tag was seen, and with an unknown count it is the line's only one.
    bool found() const noexcept { return found_ && !shared_; }

    void add(const char* p, std::size_t len) {
        if (found_) {
            if (buf_.size() < KEEP_BYTES) buf_.append(p, std::min(len, KEEP_BYTES - buf_.size()));
            if (unsure_ && !shared_) {
                tags_.feed(std::string_view(p, len));
                while (const auto t = tags_.next())
                    if (t->kind == fragment::TagScanner::Kind::Open) shared_ = true;
            }
            return;
        }
        const std::string_view piece(p, len);
        tags_.feed(piece);
        while (const auto t = tags_.next()) {
            if (t->kind != fragment::TagScanner::Kind::Open || ++seen_ < nth_) continue;
            std::string joined = std::move(buf_);
            const std::size_t from = start_;  // line offset of joined[0]
            joined.append(piece);
            // Back over RECORD_CONTEXT_CHARS code points (never into the middle of one).
            std::size_t begin = t->at > from ? static_cast<std::size_t>(t->at - from) : 0, chars = 0;
            while (begin > 0 && chars < RECORD_CONTEXT_CHARS) {
                --begin;
                if ((static_cast<unsigned char>(joined[begin]) & 0xC0) != 0x80) ++chars;
            }
            start_ = from + begin;  // 0: near the line's start, where the plain cut shows it
            buf_ = joined.substr(begin, KEEP_BYTES);
            found_ = true;
            // The rest of this piece may already hold another start tag of the name.
            if (unsure_)
                while (const auto more = tags_.next())
                    if (more->kind == fragment::TagScanner::Kind::Open) shared_ = true;
            return;
        }
        // Not here: only the overlap stays for the next piece.
        if (len >= OVERLAP) {
            start_ += buf_.size() + len - OVERLAP;
            buf_.assign(piece.substr(len - OVERLAP));
        } else {
            buf_.append(piece);
            if (buf_.size() > OVERLAP) {
                start_ += buf_.size() - OVERLAP;
                buf_.erase(0, buf_.size() - OVERLAP);
            }
        }
    }

    // The excerpt, or none when the tag is not on the line or lies within its first characters.
    std::optional<std::string> finish(std::size_t line_bytes) const {
        if (!found() || start_ == 0) return std::nullopt;
        return "…" + finish_line(buf_, line_bytes > start_ + buf_.size());
    }

private:
    fragment::TagScanner tags_;  // the start tags a parser sees: none inside comments, CDATA or PIs
    std::int64_t nth_ = 1;
    bool unsure_ = false;    // the count is unknown
    bool shared_ = false;    // with an unknown count: another start tag of the name on the line
    std::int64_t seen_ = 0;  // start tags counted so far
    std::string buf_;        // before the find: the overlap; after: the shown stretch
    std::size_t start_ = 0;  // line offset of buf_[0]
    bool found_ = false;
};

}  // namespace

LineWindow read_xml_lines(const std::filesystem::path& path, std::int64_t line, std::int64_t before,
                          std::int64_t after, std::string_view tag, std::int64_t nth) {
    LineWindow w;
    w.start = std::max<std::int64_t>(1, line - before);
    const std::int64_t last = line + after;
    if (last < w.start) return w;

    auto file = open_read(path);
    std::unique_ptr<char[]> buf(new char[READ_BLOCK]);

    std::int64_t no = 1;         // the line being read
    std::string kept;            // bytes of the shown line being read
    std::size_t line_bytes = 0;  // all its bytes, kept or not
    bool cr_last = false;        // its last byte so far is a CR: with the LF after it, one line end
    std::optional<RecordCut> cut;
    if (!tag.empty()) cut.emplace(tag, nth);

    auto end_line = [&] {
        if (no >= w.start) {
            // CR LF ends a line once; the CR is no part of it.
            if (cr_last) {
                if (kept.size() == line_bytes) kept.pop_back();
                --line_bytes;
            }
            std::optional<std::string> excerpt;
            if (no == line && cut && line_bytes > MAX_LINE_CHARS) {
                excerpt = cut->finish(line_bytes);
                w.record_missing = !cut->found();
            }
            w.lines.push_back(excerpt ? std::move(*excerpt) : finish_line(kept, line_bytes > kept.size()));
            kept.clear();
            line_bytes = 0;
        }
        cr_last = false;
        ++no;
    };

    for (;;) {
        const std::size_t n = std::fread(buf.get(), 1, READ_BLOCK, file.get());
        if (n == 0) {
            if (std::ferror(file.get())) throw std::system_error(EIO, std::generic_category(), path.string());
            break;
        }
        const char* p = buf.get();
        const char* const e = p + n;
        // Whole blocks before the window are only counted.
        if (no < w.start) {
            const std::int64_t ends = count_ends(p, e);
            if (no + ends < w.start) {
                no += ends;
                continue;
            }
        }
        while (p < e && no <= last) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
            const char* end = lf ? lf : e;
            if (no >= w.start) {
                const std::size_t len = static_cast<std::size_t>(end - p);
                if (kept.size() < KEEP_BYTES) kept.append(p, std::min(len, KEEP_BYTES - kept.size()));
                if (no == line && cut) cut->add(p, len);
                line_bytes += len;
                if (len) cr_last = end[-1] == '\r';
            }
            if (!lf) {
                p = e;
                break;
            }
            p = lf + 1;
            end_line();
        }
        if (no > last) break;
    }
    // A last line without a line end.
    if (no >= w.start && no <= last && line_bytes > 0) end_line();
    return w;
}

}  // namespace velmora_saft::ui::pages
