#pragma once
// Batch verification: the whole chain (reading, tests, D300, report workbook, schema model,
// automatic corrections, corrected copy) on one file, in a temporary data folder, with a plain
// text report and a result code.
#include <filesystem>
#include <functional>
#include <string>

namespace velmora_saft::selftest {

// Runs the chain on `xml` and writes the report to `report` (its folder must exist). Returns 0 when
// every step succeeded and no test ended in error, else 1. Failures of the chain are in the
// report; creating the temporary folder and writing the report throw to the caller.
int run(const std::filesystem::path& xml, const std::filesystem::path& report);

// Called with the temporary folder just before it is deleted (tests look at the corrected copy).
void _set_before_cleanup(std::function<void(const std::filesystem::path&)> hook);

// The trace written after "ESEC": the step that failed, then "kind: message" and a line break.
std::string _trace(std::exception_ptr error, const std::string& step);

// The platform's text line break (CR LF on Windows).
#ifdef _WIN32
inline constexpr const char* NEWLINE = "\r\n";
#else
inline constexpr const char* NEWLINE = "\n";
#endif

}  // namespace velmora_saft::selftest
