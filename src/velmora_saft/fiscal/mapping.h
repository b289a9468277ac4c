#pragma once
// The mapping of tax codes to D300 rows. It ships as the resource "nomen.bin" (JSON, zlib, XOR
// with a SHA-256 keystream) and lives only in memory: projects join it to their tax codes on every
// connection, so it is never written into a project file.
#include <array>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_saft::fiscal::mapping {

// code, sheet, d300 (form in force from 1 August 2025), d300_old (the earlier form). A D300 value
// names one row ("5.1") or several joined by "/" ("5/5.1/20/20.1"); empty: no row on that form.
using Row = std::array<std::string, 4>;
using Rows = std::vector<Row>;

// Resource name of the packed mapping.
inline constexpr std::string_view FILE = "nomen.bin";

// The scrambling key the delivered file is written with. It can be replaced through
// VELMORA_SAFT_MAPPING_SALT; a file written with one key does not decode with another.
inline constexpr std::string_view DEFAULT_SALT = "Lumeris/nomen.bin#D300:2025-08-01~ro!";
inline constexpr const char* SALT_ENV = "VELMORA_SAFT_MAPPING_SALT";

struct Options {
    std::string salt = std::string(DEFAULT_SALT);
};

// The options of this process: the salt from VELMORA_SAFT_MAPPING_SALT when it is set and not
// empty, else the default.
Options options_from_env();

// Raised by decode for bytes that are not a packed mapping.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// n bytes of keystream: chain = SHA-256(salt), then repeatedly chain = SHA-256(chain + salt),
// each new chain value appended.
std::string _stream(std::size_t n, const Options& options = {});

// The bytes of a resource file holding `rows`. Throws on text that is not UTF-8.
std::string encode(const Rows& rows, const Options& options = {});

// The exact inverse of encode. Throws DecodeError when the bytes do not unscramble, inflate and
// parse into an array of four-text arrays.
Rows decode(std::string_view blob, const Options& options = {});

// Reads and decodes one file; empty on any failure (missing, unreadable, damaged, other key).
Rows load(const std::filesystem::path& file, const Options& options = {});

// The rows of one file, read at the first get() and kept, empty result included; later changes
// to the file are not seen. get() may be called from several threads.
class Cache {
public:
    Cache(std::filesystem::path file, Options options);
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    const Rows& get();

private:
    std::filesystem::path file_;
    Options options_;
    std::once_flag once_;
    Rows rows_;
};

// The rows of the delivered "nomen.bin", read once per process.
const Rows& rows();

}  // namespace velmora_saft::fiscal::mapping
