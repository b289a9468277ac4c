#pragma once
// Where the application keeps its own data (projects, the recent list, the error log).
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora_saft::core::paths {

// Name of the data folder inside its base folder.
inline constexpr std::string_view DATA_FOLDER = "Velmora SAF-T";

// The data root: VELMORA_SAFT_HOME when set and not empty, else the local application-data folder
// (LOCALAPPDATA; elsewhere XDG_DATA_HOME or ~/.local/share), else the home folder; with
// "Velmora SAF-T" inside. Created with its parents at every call; nothing is cached. File-system
// errors reach the caller.
std::filesystem::path data_root();

// Paths to and from UTF-8 text, the form in which paths are stored in JSON files.
std::filesystem::path from_utf8(std::string_view text);
std::string to_utf8(const std::filesystem::path& path);

}  // namespace velmora_saft::core::paths
