#pragma once
// The digest of a file's whole content (XXH3, 128 bits), taken over the bytes as they are read for
// some other purpose: the reader's parse, the writer's locating and copying passes. Two digests
// that agree say the two passes saw the same bytes.
#include <cstddef>
#include <filesystem>
#include <string>

namespace velmora_saft::core::digest {

class Whole {
public:
    Whole();
    ~Whole();
    Whole(const Whole&) = delete;
    Whole& operator=(const Whole&) = delete;

    void update(const void* data, std::size_t n) noexcept;
    // 32 lower-case hex digits of what was given so far.
    std::string hex() const;

private:
    void* state_;
};

// The digest of every byte of a file, read on its own. Throws fs::filesystem_error when it cannot
// be opened or read.
std::string of_file(const std::filesystem::path& path);

// False only in a benchmark that measures the cost of the digest: the reader then stores none and
// the writer checks none (it copies as when the project stored none).
bool enabled() noexcept;
void _set_enabled(bool on) noexcept;

}  // namespace velmora_saft::core::digest
