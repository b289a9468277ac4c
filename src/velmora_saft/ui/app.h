#pragma once
// The window mode's start-up: crash safety, old projects pruned, the application with its names,
// icon and theme, the main window, the files named on the command line, the event loop.
#include <filesystem>
#include <string>
#include <vector>

namespace velmora_saft::ui::app {

inline constexpr const char* APP_NAME = "SAF-T Lumeris";
inline constexpr const char* ORG_NAME = "Velmora";
inline constexpr const char* ICON = "brand/icon.ico";

// Of the arguments after the program's own (element 0), in order, those whose text ends in
// ".xml" in any letter case and that name an existing regular file; each path as written.
std::vector<std::filesystem::path> _command_line_files(const std::vector<std::string>& args);

// Deletes the projects unused for 30 days; any failure (no data folder, a locked file) is ignored:
// an old cache never keeps the window from opening.
void _prune() noexcept;

// Runs the window mode (or the batch verification when the arguments ask for it) and returns the
// process status: the event loop's exit code, 1 when the start-up failed. argc and argv must
// outlive the call (the Qt application keeps them).
int main(int argc, char** argv);

}  // namespace velmora_saft::ui::app
