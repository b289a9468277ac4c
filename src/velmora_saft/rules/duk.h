#pragma once
// The tax authority's validator kit (a Java program the user installs): where it is, how it is
// started on one file, and how its errors file is read back.
//
// A kit runs only from a folder the user confirmed: VELMORA_DUK, or the folder chosen in the
// validator dialog and kept in "duk.txt" in the data root. Kits found in the usual folders
// (drive roots, home, Desktop, Downloads, Documents, Program Files) are only proposed, so that
// downloaded code never runs unasked.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora_saft::rules::duk {

namespace fs = std::filesystem;

inline constexpr std::string_view JAR = "DUKIntegrator_AnLunaUI.jar";  // relative to dist
inline constexpr std::string_view VALIDATOR = "lib/D406Validator.jar";  // relative to dist
inline constexpr int TIMEOUT = 1800;                                   // seconds per run
inline constexpr std::string_view ENV_VAR = "VELMORA_DUK";
inline constexpr std::string_view SETTING_FILE = "duk.txt";
inline constexpr std::string_view ERRORS_FILE = "erori.txt";

// Runtime errors of a run, word for word (the store shows them after the file's name).
inline constexpr std::string_view NOT_INSTALLED = "DUK nu este instalat";
inline constexpr std::string_view NO_JAVA = "Java nu a fost găsit (kitul DUK nu are jre8)";
inline constexpr std::string_view NO_RESULT = "DUK nu a produs rezultat: ";

// A failure of the validator's process; the time limit is one.
class ProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class TimeoutError : public ProcessError {
public:
    using ProcessError::ProcessError;
};

// (element name, 1-based position among the siblings of that name), below the root element.
using Path = std::vector<std::pair<std::string, std::int64_t>>;

// One error the validator reported.
struct DukError {
    std::string level;  // "F" fatal, "E" error, "A" or "W" warning
    Path path;          // empty when the location line gave no usable segment
    std::string message;

    bool operator==(const DukError&) const = default;
};

// A kit's dist folder and how it was found.
struct KitFolder {
    fs::path dist;
    // True for VELMORA_DUK and the saved choice; false for a kit found by the search, which the
    // validator dialog only proposes.
    bool confirmed = false;

    bool operator==(const KitFolder&) const = default;
};

// The kit found now (searched anew each call): VELMORA_DUK when set and not empty decides alone;
// else the saved choice; else the first kit in a "duk" folder of the usual roots, unconfirmed.
std::optional<KitFolder> folder();

// The confirmed kit's dist folder, none when there is none: what the checks run. Searches
// nothing beyond VELMORA_DUK and "duk.txt".
std::optional<fs::path> confirmed_folder();

// Remembers the user's choice: the kit's dist folder found in `chosen` (written to "duk.txt"), or
// none (the file is left as it was).
std::optional<fs::path> set_folder(const fs::path& chosen);

// The Java executable for a kit: its own jre8 (or jre6), else `java` on the search path.
std::optional<fs::path> java(const fs::path& dist);

struct RunOptions {
    std::optional<fs::path> dist;  // the kit's dist folder, used unchecked; none: the confirmed one
    std::chrono::milliseconds timeout{std::chrono::seconds(TIMEOUT)};
    // Asked while the kit runs; true ends it. None: the calling thread's CancelScope, if any.
    std::function<bool()> cancelled;
};

// While it lives, runs on this thread given no `cancelled` ask `probe`: the checks reach run()
// through the test engine, which passes no cancel of its own.
class CancelScope {
public:
    explicit CancelScope(std::function<bool()> probe);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    std::function<bool()> previous_;
};

// Runs the validator on one file and reads its errors back, in file order; empty when the file
// says "ok". Throws std::runtime_error with NOT_INSTALLED, NO_JAVA or NO_RESULT + the end of what
// the kit said, std::system_error when the process or a file fails, TimeoutError at the limit,
// core::InterruptedError when cancelled. The temporary folder of the run is removed on every path.
std::vector<DukError> run(const fs::path& xml, std::string_view declaration, int year, int month,
                          const RunOptions& options = {});

// Whether the kit in `dist` starts: it is run on a small declaration of its own and must answer
// with its errors file (errors in it are fine). None when it does, else why not: what run() says,
// the kit's own output included.
std::optional<std::string> start_problem(const fs::path& dist,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(120));

// The errors of an errors file's decoded text: pairs of a location line and a message line.
std::vector<DukError> parse_errors(std::string_view text);

// The path of "duk.txt" in the data root.
fs::path _setting();
// The kit's dist folder in a folder (itself, its dist, */dist, */*/dist), none when there is none.
std::optional<fs::path> _valid(const fs::path& folder);
// True when the bytes are valid UTF-8.
bool _is_utf8(std::string_view bytes);
// The text of an errors file: UTF-8 when valid (a leading BOM dropped), else Windows-1250 with
// U+FFFD for the five undefined bytes.
std::string _decode(std::string_view bytes);

}  // namespace velmora_saft::rules::duk
