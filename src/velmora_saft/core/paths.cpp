/*
 * Turns paths into UTF-8 text and back, and works out the data folder anew at each call, creating
 * it if needed.
 */
#include "velmora_saft/core/paths.h"

#include <system_error>

#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/platform.h"

namespace velmora_saft::core::paths {

namespace fs = std::filesystem;

fs::path from_utf8(std::string_view text) {
    // A char8_t string makes fs::path read the bytes as UTF-8; a plain char string would be read
    // in the platform's narrow encoding.
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string to_utf8(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

fs::path data_root() {
    fs::path base;
    if (auto home = platform::env("VELMORA_SAFT_HOME"); home && !home->empty())
        base = from_utf8(*home);
    else
        base = platform::local_app_data();
    if (base.empty()) base = platform::home_dir();
    if (base.empty())
        throw SaftError("Nu se poate stabili folderul de date al aplicației: setați variabila VELMORA_SAFT_HOME.");
    // With a base of /srv/x the root is "/srv/x/Velmora SAF-T".
    fs::path root = base / from_utf8(DATA_FOLDER);
    // Another thread or program creating it meanwhile is no error.
    std::error_code ec;
    fs::create_directories(root, ec);
    // An error counts only if no folder stands there afterwards.
    if (ec && !fs::is_directory(root))
        throw fs::filesystem_error("data root", root, ec);
    if (!fs::is_directory(root))
        throw fs::filesystem_error("data root", root, std::make_error_code(std::errc::not_a_directory));
    return root;
}

}  // namespace velmora_saft::core::paths
