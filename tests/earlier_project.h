#pragma once
// Projects as earlier versions stored them, made from one stored by today's build.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/store.h"

namespace saft_test {

// The name a version of that layout gave the project of these files, computed here on its own:
// the SHA-1 of the layout, then for each file by its real path, in order, "path|size|seconds|
// nanoseconds|" and the file's first and last MiB (the whole of a small file); 16 hex digits.
inline std::string earlier_key(const std::string& layout, std::vector<std::filesystem::path> files) {
    for (auto& f : files) f = std::filesystem::canonical(f);
    std::sort(files.begin(), files.end());
    std::string data = layout;
    for (const auto& f : files) {
        struct stat st {};
        if (::stat(f.c_str(), &st) != 0) return {};
        data += f.string() + "|" + std::to_string(st.st_size) + "|" + std::to_string(st.st_mtim.tv_sec) + "|" +
                std::to_string(st.st_mtim.tv_nsec) + "|";
        std::ifstream in(f, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::size_t mib = std::size_t{1} << 20;
        data += text.substr(0, mib);
        if (text.size() > mib) data += text.substr(std::max(mib, text.size() - mib));
    }
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), d, &n, EVP_sha1(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) (out += hex[d[i] >> 4]) += hex[d[i] & 0xF];
    return out;
}

// Makes a project look as a version of that layout stored it, before projects recorded their
// layout: no record of it, no stamps of the sources, and only that layout's columns. "2" counted
// no start tags (_nth); neither "2" nor "3" kept the place of a line's note; "4" had them all.
inline void as_layout(velmora_saft::core::store::Project& p, const std::string& layout) {
    namespace db = velmora_saft::core::db;
    p.con.execute("DELETE FROM _meta WHERE k IN ('sources', 'layout')");
    for (const auto* t : velmora_saft::core::schema::ALL_TABLES) {
        std::vector<std::string> drop;
        if (layout == "2") drop.push_back("_nth");
        if (layout != "4" && t->has_note()) drop.insert(drop.end(), {"_note_line", "_note_nth"});
        for (const std::string& c : drop)
            p.con.execute("ALTER TABLE " + db::quote_ident(t->name) + " DROP COLUMN " + db::quote_ident(c));
    }
}
inline void as_layout_2(velmora_saft::core::store::Project& p) { as_layout(p, "2"); }

}  // namespace saft_test
