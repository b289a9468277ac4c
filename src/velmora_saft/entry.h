#pragma once
// The choice between the batch verification and the window, shared by the program's entry and
// its tests. No Qt here: batch mode runs on machines without a display.
#include <filesystem>

namespace velmora_saft::entry {

inline constexpr const char* BATCH_SWITCH = "--verifica";

// Program, "--verifica", XML file, report file (more arguments are ignored); the switch only as
// the first argument, exactly as written.
bool is_batch(int argc, const char* const* argv) noexcept;

// Runs the batch verification and returns the process status. What escapes the chain becomes
// the crash report ("ESEC la pornire" and the trace) at the report path; when even that cannot be
// written the status is still 1. A report path that is the XML file itself, or not a regular file,
// gets nothing: the refusal goes to the standard error. Reports are written under a temporary name
// and renamed.
int run_batch(const std::filesystem::path& xml, const std::filesystem::path& report) noexcept;

}  // namespace velmora_saft::entry
