/*
 * Tests the packed tax mapping layer by layer: the keystream, the codec that uses it, loading from
 * disk, the cached result, the salt option and the delivered resource. The pack and unpack helpers
 * redo the file layers with zlib and the keystream, so a test can look inside what encode writes
 * or hand decode a well-packed but wrong document. Decoding reports damage as DecodeError, while
 * load answers any failure with an empty row list. The last tests compare the resource and the tax
 * nomenclature with the readable JSON in the source tree, which they find from the fixture
 * directory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include "d406_fixture.h"
#include "velmora_saft/fiscal/mapping.h"

namespace fs = std::filesystem;
namespace m = velmora_saft::fiscal::mapping;

namespace {

struct TempDir : saft_test::TempDir {
    TempDir() : saft_test::TempDir("mapping") {}
};

// Binary mode keeps packed bytes exactly as given, and the stream closes on return, so a load that
// follows sees the whole file.
void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Returns the 32 raw digest bytes, not hex text, because the keystream is compared as raw digests
// joined together.
std::string sha256(const std::string& s) {
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(s.data(), s.size(), md, &len, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(md), len);
}

// Packs arbitrary bytes the way encode packs its JSON, to reach the later decoding steps.
std::string pack(const std::string& plain, const m::Options& o = {}) {
    // compressBound gives the worst-case length, so the buffer is large enough for any input;
    // compress2 then overwrites size with the length really used.
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
              static_cast<uLong>(plain.size()), 9);
    z.resize(size);
    // The key must be as long as the compressed bytes, not the plain text, since XOR is applied
    // after compression.
    const std::string key = m::_stream(z.size(), o);
    for (std::size_t i = 0; i < z.size(); ++i) z[i] = static_cast<char>(z[i] ^ key[i]);
    return z;
}

// Undoes pack: XOR with the same keystream restores the zlib bytes, which are then inflated. The
// output buffer is fixed at 1 MiB, so a larger JSON text makes uncompress return an error and the
// expectation fail.
std::string unpack(const std::string& blob, const m::Options& o = {}) {
    std::string z = blob;
    const std::string key = m::_stream(z.size(), o);
    for (std::size_t i = 0; i < z.size(); ++i) z[i] = static_cast<char>(z[i] ^ key[i]);
    std::string out(1 << 20, '\0');
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(z.data()),
                         static_cast<uLong>(z.size())),
              Z_OK);
    out.resize(size);
    return out;
}

m::Options salted(std::string salt) {
    m::Options o;
    o.salt = std::move(salt);
    return o;
}

// Steps up twice from the fixture directory: /r/tests/fixtures gives /r. The macro must not end in
// a slash, as that would use up one step and give /r/tests.
fs::path source_root() { return fs::path(SAFT_TEST_FIXTURES).parent_path().parent_path(); }

// A file that cannot be opened reads as empty text, which parse refuses by throwing, so a wrong
// path fails the test instead of comparing nothing.
nlohmann::json read_json(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return nlohmann::json::parse(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

}  // namespace

// With d0 = H(salt) and each next digest H(previous + salt), the stream starts at d1. The digests
// are recomputed here with OpenSSL, so a change in the chain, which would make existing files
// unreadable, shows up.
TEST(MappingKeystream, ChainsDigestsOfTheSaltAndSkipsTheFirst) {
    const std::string salt(m::DEFAULT_SALT);
    const std::string first = sha256(sha256(salt) + salt);
    const std::string second = sha256(first + salt);
    EXPECT_EQ(m::_stream(64), first + second);
    // A length inside a block cuts the last digest: 40 bytes are the 32 of the first and 8 of the
    // second.
    EXPECT_EQ(m::_stream(40), (first + second).substr(0, 40));
    EXPECT_EQ(m::_stream(0), "");
    // A shorter stream is a prefix of a longer one, also off a block boundary: 333 is ten digests
    // and 13 bytes.
    EXPECT_EQ(m::_stream(1000).substr(0, 333), m::_stream(333));
    EXPECT_NE(m::_stream(64, salted("another key")), m::_stream(64));
}

TEST(MappingCodec, FileLayersAreCompactJsonZlibAndKeystream) {
    const m::Rows rows{{"300201", "Achiziții", "5/5.1/20/20.1", "5/5.1/20/20.1"}};
    const std::string blob = m::encode(rows);
    EXPECT_EQ(unpack(blob), R"([["300201","Achiziții","5/5.1/20/20.1","5/5.1/20/20.1"]])");
    // The packed bytes carry no readable trace of the content.
    EXPECT_EQ(blob.find("300201"), std::string::npos);
}

TEST(MappingCodec, RoundTrips) {
    m::Rows many;
    for (int i = 0; i < 2000; ++i)
        many.push_back({std::to_string(300000 + i), "foaie " + std::to_string(i % 7), std::to_string(i % 35),
                        i % 3 ? "" : "24.1/24"});
    const std::vector<std::pair<const char*, m::Rows>> cases = {
        {"empty", {}},
        {"one row", {{"310309", "Livrări", "9.1", "9"}}},
        {"empty texts", {{"", "", "", ""}}},
        {"non-ASCII", {{"ș", "Ţară – „test”", "€", "😀"}}},
        {"JSON syntax inside texts", {{"\"quoted\"", "back\\slash", "[1,2]", "line\nbreak\ttab\x01"}}},
        {"many rows", many},
    };
    for (const auto& [name, rows] : cases) {
        SCOPED_TRACE(name);
        const std::string blob = m::encode(rows);
        // Even an empty row list packs to some bytes, which keeps it distinct from the zero-byte
        // file that decode refuses.
        EXPECT_FALSE(blob.empty());
        EXPECT_EQ(m::decode(blob), rows);
        EXPECT_EQ(m::decode(m::encode(rows, salted("x")), salted("x")), rows);
    }
}

// The byte C3 opens a two-byte sequence that never completes. The exception type is left open;
// what matters is that no blob comes out.
TEST(MappingCodec, EncodeRefusesTextThatIsNotUtf8) {
    EXPECT_ANY_THROW(m::encode({{"\xC3", "a", "b", "c"}}));
}

TEST(MappingCodec, DecodeRefusesWhatIsNotAPackedMapping) {
    const std::string good = m::encode({{"1", "2", "3", "4"}});
    std::string flipped = good;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
    // The cases run from the outer layer inward. Those up to the damaged byte fail while
    // unpacking; the ones built with pack inflate properly and must be refused for their JSON,
    // encoding or shape. With trailing bytes the zlib stream itself is complete, so the leftover
    // has to be noticed separately. A row needs exactly four values, all of them strings.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"zero bytes", ""},
        {"plain JSON", R"([["1","2","3","4"]])"},
        {"truncated", good.substr(0, good.size() - 3)},
        {"trailing bytes", good + "xyz"},
        {"damaged byte", flipped},
        {"not JSON", pack("not json")},
        {"not UTF-8", pack("[[\"\xC3\x28\",\"a\",\"b\",\"c\"]]")},
        {"byte-order mark", pack("\xEF\xBB\xBF[]")},
        {"not an array", pack(R"({"code":"1"})")},
        {"three values", pack(R"([["1","2","3"]])")},
        {"five values", pack(R"([["1","2","3","4","5"]])")},
        {"a number", pack(R"([["1","2","3",4]])")},
        {"a null", pack(R"([["1","2",null,"4"]])")},
    };
    for (const auto& [name, blob] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(m::decode(blob), m::DecodeError);
    }
    EXPECT_THROW(m::decode(good, salted("another key")), m::DecodeError);
}

// load never throws for these files, so a caller only has to handle an empty list. The result
// alone does not tell a missing file from a damaged one or from a valid file without rows.
TEST(MappingLoad, AnyFailureGivesNoRows) {
    TempDir dir;
    const m::Rows rows{{"310309", "Livrări", "9.1", "9"}};
    write_file(dir.path / "ok.bin", m::encode(rows));
    write_file(dir.path / "empty.bin", "");
    write_file(dir.path / "garbage.bin", std::string(500, '\x7f'));
    write_file(dir.path / "other-key.bin", m::encode(rows, salted("another key")));
    write_file(dir.path / "no-rows.bin", m::encode({}));
    // A directory exists under the given path but has no bytes to read, unlike the missing file.
    fs::create_directories(dir.path / "folder.bin");

    EXPECT_EQ(m::load(dir.path / "ok.bin"), rows);
    for (const char* name : {"missing.bin", "empty.bin", "garbage.bin", "other-key.bin", "no-rows.bin", "folder.bin"}) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(EXPECT_TRUE(m::load(dir.path / name).empty()));
    }
    // Shows that the file itself is intact: the empty result in the loop came from the salt alone.
    EXPECT_EQ(m::load(dir.path / "other-key.bin", salted("another key")), rows);
}

// The first get decides for good, and an empty result from a missing file is kept just like a
// loaded one. A second Cache object on the same path reads afresh.
TEST(MappingCache, FirstResultStaysForTheProcess) {
    TempDir dir;
    const m::Rows rows{{"301101", "Achiziții", "24.1", "24"}};

    m::Cache missing(dir.path / "nomen.bin", {});
    EXPECT_TRUE(missing.get().empty());
    write_file(dir.path / "nomen.bin", m::encode(rows));
    EXPECT_TRUE(missing.get().empty()) << "a file put in place later is not seen";

    m::Cache present(dir.path / "nomen.bin", {});
    EXPECT_EQ(present.get(), rows);
    fs::remove(dir.path / "nomen.bin");
    EXPECT_EQ(present.get(), rows) << "a file removed later changes nothing";
}

TEST(MappingCache, ConcurrentFirstCallsShareOneResult) {
    TempDir dir;
    m::Rows rows;
    for (int i = 0; i < 500; ++i) rows.push_back({std::to_string(i), "s", "9", "9"});
    write_file(dir.path / "nomen.bin", m::encode(rows));
    m::Cache cache(dir.path / "nomen.bin", {});
    std::vector<const m::Rows*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so the vector needs no lock. The index is captured by
    // value because the loop goes on changing it.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &cache.get(); });
    for (auto& t : threads) t.join();
    for (const m::Rows* r : seen) {
        // Compares addresses, not contents: two threads that each loaded their own equal copy
        // would fail here.
        ASSERT_EQ(r, seen[0]);
        EXPECT_EQ(*r, rows);
    }
}

// An empty variable counts as unset, so both fall back to the default salt.
TEST(MappingOptions, SaltComesFromTheEnvironmentWhenSet) {
    const char* old = std::getenv(m::SALT_ENV);
    // Copied at once, because the pointer from getenv may no longer be valid after the variable is
    // changed.
    const std::string saved = old ? old : "";
    ::unsetenv(m::SALT_ENV);
    EXPECT_EQ(m::options_from_env().salt, m::DEFAULT_SALT);
    ::setenv(m::SALT_ENV, "", 1);
    EXPECT_EQ(m::options_from_env().salt, m::DEFAULT_SALT);
    ::setenv(m::SALT_ENV, "my own key", 1);
    EXPECT_EQ(m::options_from_env().salt, "my own key");
    // Testing the old pointer rather than the saved text keeps a variable that was set but empty
    // apart from one that was not set.
    if (old) ::setenv(m::SALT_ENV, saved.c_str(), 1);
    else ::unsetenv(m::SALT_ENV);
}

// The build encodes the readable source into the delivered resource; both must say the same.
TEST(MappingResource, DeliveredFileHoldsTheSourceRows) {
    const auto source = read_json(source_root() / "src/velmora_saft/fiscal/d300_mapping.json");
    m::Rows expected;
    for (const auto& o : source)
        expected.push_back({o.at("code").get<std::string>(), o.at("sheet").get<std::string>(),
                            o.at("d300").get<std::string>(), o.at("d300_old").get<std::string>()});
    // Without this, an empty source would match an empty result and the comparison below would
    // prove nothing. Row order counts in that comparison.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(m::rows(), expected);
    // The same address twice means that rows hands out one shared object and does not build a new
    // list per call.
    EXPECT_EQ(&m::rows(), &m::rows());
}

TEST(MappingResource, EveryTaxCodeOfTheNomenclatureHasOneMappingRow) {
    const auto nomen = read_json(source_root() / "src/velmora_saft/resources/nomen.json");
    // Multisets keep duplicates, so a pair mapped twice fails the comparison just as a pair left
    // out does.
    std::multiset<std::pair<std::string, std::string>> codes, mapped;
    for (const auto& t : nomen.at("tax_codes")) codes.emplace(t.at("code"), t.at("sheet"));
    for (const auto& o : read_json(source_root() / "src/velmora_saft/fiscal/d300_mapping.json"))
        mapped.emplace(o.at("code"), o.at("sheet"));
    EXPECT_EQ(codes, mapped);
    EXPECT_EQ(std::set(codes.begin(), codes.end()).size(), codes.size()) << "a (code, sheet) pair repeats";
}
