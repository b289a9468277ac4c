/*
 * Computes 128-bit XXH3 digests of byte streams. A Whole owns one hashing state, takes bytes
 * through update() and turns them into text with hex(), and of_file() drives such an object over a
 * file read block by block. The digest depends on the bytes and their order, not on how they were
 * cut into pieces. The on/off flag is only stored here: hashing goes ahead whatever its value.
 */
#include "velmora_saft/core/digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include <xxhash.h>

namespace velmora_saft::core::digest {

namespace {
std::atomic<bool> on{true};

XXH3_state_t* st(void* p) noexcept { return static_cast<XXH3_state_t*>(p); }
}  // namespace

Whole::Whole() : state_(XXH3_createState()) {
    if (!state_) throw std::bad_alloc();
    XXH3_128bits_reset(st(state_));
}

Whole::~Whole() { XXH3_freeState(st(state_)); }

void Whole::update(const void* data, std::size_t n) noexcept {
    if (n) XXH3_128bits_update(st(state_), data, n);
}

// Taking the digest leaves the state as it was, so update() may go on afterwards and a later hex()
// covers the longer input.
std::string Whole::hex() const {
    XXH128_canonical_t c;
    // The canonical form is big-endian, which gives the same text on every machine.
    XXH128_canonicalFromHash(&c, XXH3_128bits_digest(st(state_)));
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof c.digest);
    for (const unsigned char b : c.digest) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

std::string of_file(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw fs::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
    struct Closer {
        int fd;
        // Runs on each way out, also when the buffer or the hashing state cannot be allocated.
        ~Closer() { ::close(fd); }
    } closer{fd};
    constexpr std::size_t CHUNK = 1 << 20;
    std::unique_ptr<char[]> buf(new char[CHUNK]);
    Whole d;
    while (true) {
        const ssize_t r = ::read(fd, buf.get(), CHUNK);
        if (r < 0) {
            // A signal arrived before any byte was read, so the same read is simply tried again.
            if (errno == EINTR) continue;
            throw fs::filesystem_error("read", path, std::error_code(errno, std::generic_category()));
        }
        if (r == 0) break;
        d.update(buf.get(), static_cast<std::size_t>(r));
    }
    return d.hex();
}

// Relaxed order is enough, since no other data is published through the flag.
bool enabled() noexcept { return on.load(std::memory_order_relaxed); }
void _set_enabled(bool v) noexcept { on.store(v, std::memory_order_relaxed); }

}  // namespace velmora_saft::core::digest
