// The source file on one descriptor, value spans and the block copy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "velmora_saft/editor/patcher.h"

namespace velmora_saft::editor::patcher {

namespace {

// Callers hand over errno as the failing call left it, so the exception carries both the path and
// the system's reason.
[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

}  // namespace

// A failed open throws from the constructor, so a finished object holds an open descriptor. All
// later reads go through that descriptor, so a file renamed over the path mid-run does not change
// what is read.
SourceFile::SourceFile(fs::path path) : path_(std::move(path)), name_(path_.filename().string()) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail("open", path_, errno);
}

SourceFile::~SourceFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Returns fewer than n bytes only when the file ends first; an interrupted or partial read is
// continued. pread leaves the descriptor's own position alone, so callers may read at offsets in
// any order.
std::size_t SourceFile::read_at(std::int64_t offset, char* buf, std::size_t n) const {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd_, buf + got, n - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            fail("read", path_, errno);
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// For ranges that must exist in full: a short read means the file has lost bytes, and the
// exception ends the copy.
void SourceFile::read_exact(std::int64_t offset, char* buf, std::size_t n) const {
    if (read_at(offset, buf, n) != n) shortened();
}

void SourceFile::shortened() const {
    throw core::SaftError("Fișierul original " + name_ +
                          " s-a scurtat în timpul scrierii copiei corectate; copia nu a fost salvată.");
}

// Size and modification time in nanoseconds, taken from the open descriptor: 5 s and 7 ns give
// 5000000007.
SourceFile::Stamp SourceFile::stamp() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail("stat", path_, errno);
    return {static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void SourceFile::check_unchanged(const Stamp& before) const {
    if (stamp() != before)
        throw core::SaftError("Fișierul original " + name_ +
                              " s-a schimbat în timpul scrierii copiei corectate; copia nu a fost salvată.");
}

// Returns the bytes a new value replaces. With content, that is from just after the start tag's
// ">" to loc.end, and tag stays empty. A self-closing element is replaced whole, so the caller
// needs tag and open to rebuild it: <A x="1>2"/> at offset 100 gives 100 to 112, tag A and open <A
// x="1>2">.
Span _content_span(const SourceFile& f, const Located& loc) {
    // The start tag ends before the element does: read on, 4 KiB at a time, up to its end (a long
    // attribute makes a long tag).
    const std::int64_t limit = std::max<std::int64_t>(loc.end - loc.start, 0) + 512;
    std::string head;
    // The open quote character, or 0 outside an attribute value. It carries over from block to
    // block, and a ">" or the other kind of quote inside a value does not end anything.
    char quote = 0;
    for (std::size_t i = 0;; ++i) {
        if (i == head.size()) {
            if (static_cast<std::int64_t>(i) >= limit) break;
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(4096, limit - static_cast<std::int64_t>(i)));
            head.resize(i + want);
            // Shrinks the buffer to what was really read; if nothing was added the file has ended,
            // and the search fails below.
            head.resize(i + f.read_at(loc.start + static_cast<std::int64_t>(i), head.data() + i, want));
            if (i == head.size()) break;
        }
        const char c = head[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            if (i >= 2 && head[i - 1] == '/') {
                // The name: the first blank-separated token after "<".
                std::string_view inner(head.data() + 1, i - 2);
                const auto stop = inner.find_first_of(" \t\r\n");
                Span s{loc.start, loc.start + static_cast<std::int64_t>(i) + 1,
                       std::string(inner.substr(0, stop)), {}};
                // Attributes are kept: the tag without its "/" becomes the start tag.
                s.open = head.substr(0, i - 1) + ">";
                return s;
            }
            return {loc.start + static_cast<std::int64_t>(i) + 1, loc.end, std::nullopt, {}};
        }
    }
    throw core::SaftError("Element de nelocalizat");
}

// write may accept only part of the bytes, so the rest is offered again until none is left.
void _write_all(int out, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t w = ::write(out, bytes.data(), bytes.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "write");
        }
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
}

// Appends the bytes from start up to, but not including, end at out's current position, in blocks
// of at most CHUNK, with tick called after each block. An empty range writes nothing.
void _copy(const SourceFile& in, int out, std::int64_t start, std::optional<std::int64_t> end,
           const std::function<void()>& tick) {
    std::vector<char> buf;
    std::int64_t at = start;
    // Without an end the copy runs to the size the file had when it was opened for this run.
    const std::int64_t stop = end ? *end : in.stamp().size;
    bool in_kernel = true;  // copy_file_range spares the trip through user memory
    while (at < stop) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(CHUNK), stop - at));
        std::size_t done = 0;
        while (in_kernel && done < n) {
            loff_t from = static_cast<loff_t>(at) + static_cast<loff_t>(done);
            // The source offset is passed explicitly, while the null one makes the kernel advance
            // out's own position, so these copies and plain writes to out follow one another.
            const ssize_t r = ::copy_file_range(in.fd(), &from, out, nullptr, n - done, 0);
            if (r > 0) {
                done += static_cast<std::size_t>(r);
            } else if (r == 0) {
                in.shortened();
            } else if (errno == EINTR) {
                continue;
            } else if (done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                                     errno == EBADF || errno == EPERM)) {
                // Reached only while nothing of this block is copied, so the buffered path can
                // redo it from its start without duplicating bytes. The flag stays off for the
                // remaining blocks of this call.
                in_kernel = false;  // not between these two files: copy through a buffer
            } else {
                throw std::system_error(errno, std::generic_category(), "copy_file_range");
            }
        }
        if (!in_kernel) {
            if (buf.empty()) buf.resize(CHUNK);
            in.read_exact(at, buf.data(), n);
            _write_all(out, std::string_view(buf.data(), n));
        }
        at += static_cast<std::int64_t>(n);
        if (tick) tick();
    }
}

}  // namespace velmora_saft::editor::patcher
