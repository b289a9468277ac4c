/*
 * Walks a zip from front to back while another writer may still be appending to it, and reports
 * the first thing that does not add up as a short text. The constructor of Check starts a thread
 * that runs Impl::walk; walk inflates each entry, feeds the XML ones to Whole, and keeps what it
 * measured. Once finish() sets the finished flag, the central directory and the end record are
 * compared with those measurements. The flags are atomic; the result is a plain string that
 * finish() reads only after joining the thread.
 */
#include "velmora_saft/exports/book_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "velmora_saft/core/text.h"
#include "velmora_saft/core/threads.h"

namespace velmora_saft::exports::book_check {

namespace num = core::num;

// ---------------------------------------------------------------- whole XML

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Runs at the '>' of a tag, with name_, closing_ and slash_ already filled in by feed(). An end
// tag must match the innermost open element, a self-closing tag leaves the stack as it is, and an
// opening tag is pushed.
void Whole::open_tag() {
    if (closing_) {
        if (stack_.empty()) {
            broken_ = true;
            return;
        }
        const std::size_t end = stack_.size() - 1;  // the top's '\0'
        // Finds where the top name begins. With "a\0bc\0" end is 4, the search from 3 finds the
        // '\0' at 1, and start is 2, so "bc" is compared and the resize leaves "a\0". With one
        // name left the search finds nothing, and npos + 1 wraps to 0, the start of the string.
        // The end == 0 case keeps end - 1 from wrapping.
        const std::size_t start = end == 0 ? 0 : stack_.rfind('\0', end - 1) + 1;
        if (std::string_view(stack_).substr(start, end - start) != name_) {
            broken_ = true;
            return;
        }
        stack_.resize(start);
        if (stack_.empty()) seen_root_ = true;
        return;
    }
    if (stack_.empty() && seen_root_) {  // a second root
        broken_ = true;
        return;
    }
    // A self-closing tag at the top level, such as "<a/>", is a complete root by itself.
    if (slash_) {
        if (stack_.empty()) seen_root_ = true;
        return;
    }
    stack_ += name_;
    stack_ += '\0';
}

// A state machine whose whole position is kept in members, so a piece may end anywhere, even
// inside a name or a quoted value, and the next call goes on from there. Once broken_ is set,
// further input is ignored.
void Whole::feed(std::string_view bytes) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end && !broken_) {
        switch (state_) {
        case State::Text: {
            const auto* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
            const char* stop = lt ? lt : end;
            if (stack_.empty())  // outside the root only blanks
                for (const char* q = p; q < stop; ++q)
                    if (!blank(*q)) {
                        broken_ = true;
                        return;
                    }
            p = stop;
            if (lt) {
                ++p;
                state_ = State::Lt;
            }
            break;
        }
        case State::Lt: {
            const char c = *p++;
            // The flags and the name belong to one tag; left over from the previous one they would
            // make an opening tag look closed.
            closing_ = slash_ = false;
            name_.clear();
            if (c == '/') {
                closing_ = true;
                state_ = State::Name;
            } else if (c == '?' || c == '!') {
                special_prev_ = 0;
                state_ = State::Special;
            } else if (blank(c) || c == '>' || c == '<') {
                broken_ = true;
            } else {
                name_ += c;
                state_ = State::Name;
            }
            break;
        }
        case State::Name: {
            const char c = *p++;
            if (blank(c)) {
                if (name_.empty()) broken_ = true;
                // After the name an end tag may hold only blanks, while an opening tag may hold
                // attributes, hence the two states.
                state_ = closing_ ? State::EndName : State::Attrs;
            } else if (c == '>') {
                if (name_.empty()) broken_ = true;
                open_tag();
                state_ = State::Text;
            } else if (c == '/') {
                if (closing_ || name_.empty()) broken_ = true;
                slash_ = true;
                state_ = State::Attrs;
            } else if (c == '<' || c == '"' || c == '\'' || c == '=') {
                broken_ = true;
            } else {
                name_ += c;
            }
            break;
        }
        case State::EndName: {
            const char c = *p++;
            if (c == '>') {
                open_tag();
                state_ = State::Text;
            } else if (!blank(c)) {
                broken_ = true;
            }
            break;
        }
        case State::Attrs: {
            const char c = *p++;
            if (c == '>') {
                open_tag();
                state_ = State::Text;
            } else if (c == '"' || c == '\'') {
                if (slash_) broken_ = true;
                quote_ = c;
                state_ = State::Quote;
            } else if (c == '/') {
                // Only a '/' outside quotes gets here; those inside a value, as in a URL, are
                // consumed by the Quote state.
                slash_ = true;
            } else if (c == '<' || (slash_ && !blank(c))) {
                broken_ = true;
            }
            break;
        }
        case State::Quote: {
            const auto* q = static_cast<const char*>(std::memchr(p, quote_, static_cast<std::size_t>(end - p)));
            const char* stop = q ? q : end;
            // A '>' or '/' in a value is ordinary text, but XML forbids a bare '<' there. Only the
            // part before the closing quote is searched, since a '<' after it belongs to later
            // markup.
            if (std::memchr(p, '<', static_cast<std::size_t>(stop - p))) {
                broken_ = true;
                return;
            }
            p = q ? q + 1 : end;
            if (q) state_ = State::Attrs;
            break;
        }
        case State::Special: {  // <?…?> and <!…>: up to the next '>'
            const auto* gt = static_cast<const char*>(std::memchr(p, '>', static_cast<std::size_t>(end - p)));
            p = gt ? gt + 1 : end;
            if (gt) state_ = State::Text;
            break;
        }
        }
    }
}

// ---------------------------------------------------------------- the zip

namespace {

constexpr std::uint32_t LOCAL = 0x04034b50, CENTRAL = 0x02014b50, END = 0x06054b50, DESCRIPTOR = 0x08074b50;
constexpr std::size_t CHUNK = 1 << 18;

std::uint32_t u16(const unsigned char* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }
// Zip numbers are little-endian. Each byte is widened before its shift, because a high byte
// shifted by 24 would not fit a signed int.
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Chooses the entries that Whole checks; the others are only inflated, measured and summed. The
// .rels parts of a workbook are XML too.
bool is_xml(std::string_view name) { return name.ends_with(".xml") || name.ends_with(".rels"); }

// What walk() measured itself while reading an entry, not what the local header claims; the
// central directory is held against it later.
struct Entry {
    std::string name;
    std::uint64_t offset = 0, csize = 0, usize = 0;
    std::uint32_t crc = 0;
};

}  // namespace

// State shared by the owner and the reading thread. Reads use pread with explicit offsets, so no
// file position has to be kept.
struct Check::Impl {
    int fd = -1;
    std::atomic<bool> finished{false}, stop{false};
    std::string result;  // empty: whole
    std::thread thread;

    // Up to n bytes at `at`, waiting while the writer may still add some; 0 only at the finished end.
    std::size_t some(std::uint64_t at, void* buf, std::size_t n) {
        for (;;) {
            // The flag must be read before the pread. Read afterwards, it could turn true just
            // after an empty read while the writer had added its last bytes in between, and the
            // file would seem to end early.
            const bool done = finished.load();
            const ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(at));
            if (got > 0) return static_cast<std::size_t>(got);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw std::runtime_error(std::string("citire: ") + std::strerror(errno));
            if (done || stop.load()) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Fills the whole buffer from as many short reads as it takes; false means the file ended, or
    // reading was stopped, before n bytes came.
    bool exact(std::uint64_t at, void* buf, std::size_t n) {
        auto* b = static_cast<unsigned char*>(buf);
        while (n > 0) {
            const std::size_t got = some(at, b, n);
            if (got == 0) return false;
            at += got;
            b += got;
            n -= got;
        }
        return true;
    }

    // The entries one after the other as they are written, then the central directory once the
    // writer is done.
    std::string walk() {
        std::vector<Entry> entries;
        std::uint64_t at = 0;
        unsigned char head[30];
        std::vector<unsigned char> in(CHUNK), out(CHUNK);
        for (;;) {
            if (stop.load()) return "oprit";
            if (!exact(at, head, 4)) return entries.empty() ? "fișierul este gol" : "se oprește după " + entries.back().name;
            const std::uint32_t sig = u32(head);
            if (sig == CENTRAL) break;
            if (sig != LOCAL) return "antet necunoscut la octetul " + num::integer(static_cast<std::int64_t>(at));
            // Reads again from the signature on, so the offsets into head below count from the
            // start of the local header.
            if (!exact(at, head, 30)) return "antet tăiat la octetul " + num::integer(static_cast<std::int64_t>(at));
            const std::uint32_t flags = u16(head + 6), method = u16(head + 8);
            const std::size_t name_len = u16(head + 26), extra_len = u16(head + 28);
            Entry e;
            e.offset = at;
            e.name.resize(name_len);
            if (!exact(at + 30, e.name.data(), name_len)) return "nume tăiat la octetul " + num::integer(static_cast<std::int64_t>(at));
            if (method != Z_DEFLATED) return e.name + ": metodă de compresie neașteptată";
            std::uint64_t pos = at + 30 + name_len + extra_len;
            const std::uint64_t data = pos;
            z_stream z{};
            // Negative window bits select raw deflate data, which is how a zip stores it, without
            // the zlib header and checksum.
            if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return "zlib";
            std::uint32_t crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
            std::uint64_t usize = 0;
            const bool xml = is_xml(e.name);
            Whole whole;
            int rc = Z_OK;
            // The end of the data comes from the deflate stream itself, since a writer that uses a
            // data descriptor need not know the size when it writes the header.
            while (rc != Z_STREAM_END) {
                if (stop.load()) {
                    inflateEnd(&z);
                    return "oprit";
                }
                const std::size_t got = some(pos, in.data(), in.size());
                if (got == 0) {
                    inflateEnd(&z);
                    return e.name + ": datele comprimate se opresc la jumătate";
                }
                z.next_in = in.data();
                z.avail_in = static_cast<uInt>(got);
                while (z.avail_in > 0 && rc != Z_STREAM_END) {
                    z.next_out = out.data();
                    z.avail_out = static_cast<uInt>(out.size());
                    rc = inflate(&z, Z_NO_FLUSH);
                    if (rc != Z_OK && rc != Z_STREAM_END) {
                        inflateEnd(&z);
                        return e.name + ": datele comprimate nu se pot dezarhiva";
                    }
                    const std::size_t made = out.size() - z.avail_out;
                    crc = static_cast<std::uint32_t>(crc32(crc, out.data(), static_cast<uInt>(made)));
                    usize += made;
                    if (xml) whole.feed(std::string_view(reinterpret_cast<const char*>(out.data()), made));
                }
                // Bytes read past the end of the stream are given back: with 1000 read and 200
                // unused, pos moves by 800, to the descriptor or the next header.
                pos += got - z.avail_in;
            }
            inflateEnd(&z);
            if (xml && !whole.whole()) return e.name + ": XML-ul nu este întreg";
            e.csize = pos - data;
            e.usize = usize;
            e.crc = crc;
            if (flags & 8) {  // a data descriptor, with or without its signature
                unsigned char d[4];
                if (!exact(pos, d, 4)) return e.name + ": descriptor tăiat";
                // CRC and two sizes take 12 bytes, the optional signature 4 more. The values are
                // only stepped over here; the directory comparison covers the same three.
                pos += u32(d) == DESCRIPTOR ? 16 : 12;
            }
            entries.push_back(std::move(e));
            at = pos;
        }
        // The directory is written last: wait for the writer.
        while (!finished.load()) {
            if (stop.load()) return "oprit";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The size is taken only after the writer is done; earlier it could still grow and the
        // last comparison would fail.
        struct stat st {};
        if (::fstat(fd, &st) != 0) return "fstat";
        const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
        const std::uint64_t cd = at;
        for (const Entry& e : entries) {
            unsigned char h[46];
            if (!exact(at, h, 46) || u32(h) != CENTRAL) return "directorul arhivei este tăiat";
            const std::size_t n = u16(h + 28), x = u16(h + 30), c = u16(h + 32);
            std::string name(n, '\0');
            if (!exact(at + 46, name.data(), n)) return "directorul arhivei este tăiat";
            // The directory must list the entries in the order they were written. Its sizes and
            // offsets are 32-bit fields compared with 64-bit counts, so an entry of 4 GiB or more
            // cannot match.
            if (name != e.name || u16(h + 10) != Z_DEFLATED || u32(h + 42) != e.offset || u32(h + 16) != e.crc ||
                u32(h + 20) != e.csize || u32(h + 24) != e.usize)
                return e.name + ": mărimea sau CRC-ul nu se potrivesc cu directorul arhivei";
            at += 46 + n + x + c;
        }
        unsigned char eocd[22];
        if (!exact(at, eocd, 22) || u32(eocd) != END) return "sfârșitul arhivei lipsește";
        // Both entry counts, the directory's length and its start must agree, and the end record
        // with its comment must reach exactly to the end of the file, so trailing bytes are an
        // error too.
        if (u16(eocd + 10) != entries.size() || u16(eocd + 8) != entries.size() || u32(eocd + 12) != at - cd ||
            u32(eocd + 16) != cd || at + 22 + u16(eocd + 20) != size)
            return "sfârșitul arhivei nu se potrivește cu intrările";
        bool types = false;
        for (const Entry& e : entries) types = types || e.name == "[Content_Types].xml";
        if (!types) return "lipsește [Content_Types].xml";
        return {};
    }
};

// If the file cannot be opened no thread starts, and finish() returns the stored reason.
Check::Check(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
    impl_->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (impl_->fd < 0) {
        impl_->result = std::string("nu se poate deschide: ") + std::strerror(errno);
        return;
    }
    // The thread holds the Impl, which stays at one heap address, and not the Check.
    Impl* me = impl_.get();
    impl_->thread = core::threads::start("verificare registru", [me] {
        try {
            me->result = me->walk();
        } catch (const std::exception& e) {
            me->result = e.what();
        }
    });
}

// The order matters: the thread must have ended before the descriptor closes, or it could read
// from a number already reused for another file. After finish() there is nothing left to join.
Check::~Check() {
    impl_->stop = true;
    if (impl_->thread.joinable()) impl_->thread.join();
    if (impl_->fd >= 0) ::close(impl_->fd);
}

// Call it only once the writer has closed the file, because from then on an empty read counts as
// the end. A second call returns the same answer.
std::optional<std::string> Check::finish() {
    impl_->finished = true;
    if (impl_->thread.joinable()) impl_->thread.join();
    if (impl_->result.empty()) return std::nullopt;
    return impl_->result;
}

// The file is already complete, so finish() is called at once and the reader does not wait for
// more bytes.
std::optional<std::string> damage(const std::filesystem::path& path) {
    Check check(path);
    return check.finish();
}

}  // namespace velmora_saft::exports::book_check
