#pragma once
// The one place that knows where the data files delivered beside the program lie.
#include <filesystem>
#include <string_view>

namespace velmora_saft::resources {

// The resource folder for a given extraction folder (empty: none) and executable folder: below the
// extraction folder of a self-unpacking package when there is one, else below the executable.
std::filesystem::path resource_dir_for(std::string_view extraction_folder,
                                       const std::filesystem::path& executable_dir);

// The resource folder as an absolute path, computed afresh each call; nothing is checked on disk.
std::filesystem::path resource_dir();

// The resource folder joined with `name` ("nomen.json", "brand/logo.png"); never opens the file.
std::filesystem::path path(std::string_view name);

}  // namespace velmora_saft::resources
