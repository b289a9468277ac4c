#include "velmora_saft/resources.h"

#include <cstdlib>

#include "velmora_saft/core/platform.h"

namespace velmora_saft::resources {

namespace fs = std::filesystem;

fs::path resource_dir_for(std::string_view extraction_folder, const fs::path& executable_dir) {
    if (!extraction_folder.empty())  // published by a self-unpacking package; not resolved
        return fs::path(extraction_folder) / "velmora_saft" / "resources";
    std::error_code ec;
    fs::path dir = executable_dir / "velmora_saft" / "resources";
    fs::path resolved = fs::weakly_canonical(fs::absolute(dir, ec), ec);
    return ec ? fs::absolute(dir) : resolved;
}

fs::path resource_dir() {
    // No single-file packaging exists; a packager may publish its folder in this variable.
    const char* extraction = std::getenv("VELMORA_SAFT_EXTRACT_DIR");
    return resource_dir_for(extraction ? extraction : "", core::platform::executable_dir());
}

fs::path path(std::string_view name) {
    return resource_dir() / fs::path(std::string(name));
}

}  // namespace velmora_saft::resources
