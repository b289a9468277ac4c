// encode_mapping: writes the packed tax-code mapping ("nomen.bin") from its readable JSON source,
// an array of objects {"code", "sheet", "d300", "d300_old"}. The build runs it on every change of
// the source, so the delivered resource always matches it.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "velmora_saft/fiscal/mapping.h"
#include "velmora_saft/core/xmlinit.h"

namespace fs = std::filesystem;
namespace mapping = velmora_saft::fiscal::mapping;

namespace {

// Accepts only an array of objects with exactly the four text fields and stops at the first
// element that differs. Rows keep the order of the source, and each holds its fields in the order
// of KEYS.
mapping::Rows read_source(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("nu se poate citi " + file.string());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto doc = nlohmann::json::parse(text);
    if (!doc.is_array()) throw std::runtime_error(file.string() + ": se aștepta o listă de obiecte");
    mapping::Rows rows;
    static constexpr const char* KEYS[] = {"code", "sheet", "d300", "d300_old"};
    for (std::size_t i = 0; i < doc.size(); ++i) {
        const auto& el = doc[i];
        mapping::Row row;
        for (std::size_t k = 0; k < 4; ++k) {
            // The order of the tests matters: reading a missing key from a constant JSON object is
            // undefined, so contains must come before the lookup. Messages count elements from 1.
            if (!el.is_object() || !el.contains(KEYS[k]) || !el[KEYS[k]].is_string())
                throw std::runtime_error(file.string() + ": elementul " + std::to_string(i + 1) +
                                         " nu are textul \"" + KEYS[k] + "\"");
            row[k] = el[KEYS[k]].get<std::string>();
        }
        // All four keys are known to be present here, so a size of 5 can only mean an extra field.
        if (el.size() != 4)
            throw std::runtime_error(file.string() + ": elementul " + std::to_string(i + 1) +
                                     " are și alte câmpuri decât code, sheet, d300, d300_old");
        rows.push_back(std::move(row));
    }
    return rows;
}

// Writes beside the target and then renames, so a failed write leaves the earlier file as it was.
void write_replacing(const fs::path& target, const std::string& bytes) {
    if (target.has_parent_path()) fs::create_directories(target.parent_path());
    fs::path tmp = target;
    tmp += ".tmp";
    {
        // The inner block closes the stream before the rename. The flush brings out write errors
        // while they can still be reported.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) throw std::runtime_error("nu se poate scrie " + tmp.string());
    }
    fs::rename(tmp, target);
}

}  // namespace

int main(int argc, char** argv) {
    velmora_saft::core::xmlinit::ensure_libxml_initialised();  // before any thread starts
    if (argc != 3) {
        std::fprintf(stderr, "folosire: encode_mapping SURSA.json nomen.bin\n");
        return 2;
    }
    try {
        const auto rows = read_source(argv[1]);
        const auto options = mapping::options_from_env();
        const std::string blob = mapping::encode(rows, options);
        // The packed bytes are decoded with the same options and compared with the source before
        // anything is written, so a mapping that does not survive the round trip leaves the target
        // untouched.
        if (mapping::decode(blob, options) != rows) throw std::runtime_error("decodarea nu redă sursa");
        write_replacing(argv[2], blob);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "encode_mapping: %s\n", e.what());
        return 1;
    }
    return 0;
}
