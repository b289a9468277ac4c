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
// report; creating the temporary folder and writing the report throw to the caller. A report that
// is the XML file itself (by identity), or an existing path that is not a regular file (a pipe, a
// device, a folder), throws core::outputs::OutputError before anything is done. The report is
// written under a temporary name and renamed over the path.
int run(const std::filesystem::path& xml, const std::filesystem::path& report);

// Called with the temporary folder just before it is deleted (tests look at the corrected copy).
void _set_before_cleanup(std::function<void(const std::filesystem::path&)> hook);
// Called with each step's name as it begins.
void _set_step_hook(std::function<void(const std::string&)> hook);

// Asks a running chain to stop (from any thread; the process entry calls it for SIGINT, SIGTERM and
// SIGHUP): the chain fails at once with "oprire: …", deletes its folder and writes its report. A
// chain still busy 10 s later, or at a second call, has its folder deleted and a short report
// written by another thread (none when it was already writing its own), and the process ends with
// status 1.
void stop(int signal);
// The first signal given to stop() since _reset_stop(), 0 for none.
int stopped_by();
void _reset_stop();

// The refusal of a report path that is not a regular file.
std::string _not_a_file_text(const std::filesystem::path& report);

// The trace written after "ESEC": the step that failed, then "kind: message" and a line break.
std::string _trace(std::exception_ptr error, const std::string& step);

// The platform's text line break (CR LF on Windows).
#ifdef _WIN32
inline constexpr const char* NEWLINE = "\r\n";
#else
inline constexpr const char* NEWLINE = "\n";
#endif

}  // namespace velmora_saft::selftest
