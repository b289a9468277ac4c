/*
 * Packs rows of four texts into bytes and turns such bytes back into rows. encode goes from JSON
 * through zlib to an XOR with a stream derived from the salt, and decode undoes these steps in
 * reverse order, checking the result of each one before the next. load sits on top of decode and
 * turns a failure into an empty list, so its callers see no exception. Cache runs load once per
 * object, and rows() keeps a single Cache for the whole process.
 */
#include "velmora_saft/fiscal/mapping.h"

#include <fstream>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <zlib.h>

#include "velmora_saft/core/platform.h"
#include "velmora_saft/resources.h"

namespace velmora_saft::fiscal::mapping {

// A key of another length stops the build here, because files already packed with the present key
// would no longer decode.
static_assert(DEFAULT_SALT.size() == 37, "the delivered file is written with this exact key");

namespace {

constexpr std::size_t DIGEST = 32;
// Far above any real mapping; a damaged file must not inflate without bound.
constexpr std::size_t MAX_PLAIN = 64u << 20;

std::array<unsigned char, DIGEST> sha256(std::string_view data) {
    std::array<unsigned char, DIGEST> out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != DIGEST)
        throw std::runtime_error("SHA-256 indisponibil");
    return out;
}

// XOR with the same stream is its own inverse, so encode and decode both call this. The length of
// the data does not change.
std::string xor_with_stream(std::string_view data, const Options& options) {
    std::string out(data);
    const std::string key = _stream(out.size(), options);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i]);
    return out;
}

std::string deflate_bytes(std::string_view plain) {
    // compressBound gives the largest size the result can need, so compress2 cannot run out of
    // room. It then overwrites size with the real length, to which the buffer is cut.
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::string out(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                             reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()), 9);
    if (rc != Z_OK) throw std::runtime_error("comprimarea a eșuat");
    out.resize(size);
    return out;
}

std::string inflate_bytes(std::string_view packed) {
    // This bound also keeps the length within the 32-bit avail_in set below.
    if (packed.size() > MAX_PLAIN) throw DecodeError("fișier prea mare");
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) throw DecodeError("zlib nu pornește");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    char buf[16384];
    int rc = Z_OK;
    // Each turn offers a fresh 16 KB buffer. Truncated input ends the loop too: with nothing left
    // to read, inflate returns an error code instead of Z_OK.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
        // The code is only borrowed to leave the loop and fail the test below; out can pass the
        // limit by one buffer at most.
        if (out.size() > MAX_PLAIN) rc = Z_MEM_ERROR;
    }
    // Bytes left over after the end of the stream count as damage. avail_in is read before
    // inflateEnd releases the state.
    const bool complete = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    if (!complete) throw DecodeError("datele nu se decomprimă");
    return out;
}

}  // namespace

Options options_from_env() {
    Options o;
    if (auto salt = core::platform::env(SALT_ENV); salt && !salt->empty()) o.salt = *salt;
    return o;
}

// The hash of the salt alone only seeds the chain and is not output. For n = 40 two digests are
// appended, 64 bytes, and the result is cut to 40; n = 0 gives an empty text.
std::string _stream(std::size_t n, const Options& options) {
    std::string out;
    out.reserve(n + DIGEST);
    auto chain = sha256(options.salt);
    std::string block;
    while (out.size() < n) {
        block.assign(reinterpret_cast<const char*>(chain.data()), chain.size());
        block += options.salt;
        chain = sha256(block);
        out.append(reinterpret_cast<const char*>(chain.data()), chain.size());
    }
    out.resize(n);
    return out;
}

std::string encode(const Rows& rows, const Options& options) {
    nlohmann::json arr = nlohmann::json::array();
    for (const Row& r : rows) arr.push_back(nlohmann::json::array({r[0], r[1], r[2], r[3]}));
    // Compact separators, non-ASCII kept as UTF-8; invalid UTF-8 throws.
    return xor_with_stream(deflate_bytes(arr.dump()), options);
}

Rows decode(std::string_view blob, const Options& options) {
    const std::string text = inflate_bytes(xor_with_stream(blob, options));
    // The JSON parser would skip this mark silently, so it has to be refused before parsing.
    if (text.starts_with("\xEF\xBB\xBF")) throw DecodeError("marcaj BOM neașteptat");
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);  // strict UTF-8
    } catch (const nlohmann::json::exception& e) {
        throw DecodeError(e.what());
    }
    // The store builds a four-column table from every row; anything else is unusable.
    if (!doc.is_array()) throw DecodeError("conținutul nu este o listă");
    Rows rows;
    rows.reserve(doc.size());
    for (const auto& el : doc) {
        if (!el.is_array() || el.size() != 4) throw DecodeError("rând fără patru valori");
        Row r;
        for (std::size_t i = 0; i < 4; ++i) {
            if (!el[i].is_string()) throw DecodeError("valoare care nu este text");
            r[i] = el[i].get<std::string>();
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

Rows load(const std::filesystem::path& file, const Options& options) {
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) return {};
        std::string blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return {};
        return decode(blob, options);
    } catch (const std::exception&) {
        return {};
    }
}

Cache::Cache(std::filesystem::path file, Options options)
    : file_(std::move(file)), options_(std::move(options)) {}

const Rows& Cache::get() {
    // load returns normally even when the file is bad, so the flag is set and no later call tries
    // again. After that rows_ is not written, which lets several threads read the returned
    // reference.
    std::call_once(once_, [this] { rows_ = load(file_, options_); });
    return rows_;
}

const Rows& rows() {
    // The environment is read at the first call only; a salt set later has no effect here.
    static Cache cache(resources::path(FILE), options_from_env());
    return cache.get();
}

}  // namespace velmora_saft::fiscal::mapping
