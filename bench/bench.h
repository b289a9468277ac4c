#pragma once
// saft-bench commands register themselves here; each one lives in its own bench/*.cpp file and
// prints one JSON object on stdout.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace saft_bench {

using Command = std::function<int(const std::vector<std::string>& args)>;

// A command and its usage line ("saft-bench NAME ARGUMENTS…"), the one source of its options:
// `--x WORD` takes a value (a whole number where WORD is N, K, R or digits), `[--x]` is a flag,
// the other words are positional.
struct Entry {
    std::string usage;
    Command run;
};
std::map<std::string, Entry>& commands();

struct Register {
    Register(const std::string& name, std::string usage, Command cmd) {
        commands()[name] = Entry{std::move(usage), std::move(cmd)};
    }
};

// Prints the command's usage on standard error and returns 2, the exit status of a bad call.
int usage(const std::string& name);

// Why `args` do not fit `usage` (an unknown option, an option without its value, a value that is
// no whole number, a positional argument to a command that takes none); empty when they fit.
// "--help" and "-h" never fit.
std::string misfit(const std::string& usage, const std::vector<std::string>& args);

// The arguments that name files to read: the positional ones where the usage says FIȘIER (every
// one for "FIȘIER…" alone).
std::vector<std::string> inputs(const std::string& usage, const std::vector<std::string>& args);

// Peak resident memory of this process so far, in MiB.
double peak_rss_mb();

// Seconds on a steady clock since an arbitrary start.
double now_seconds();

// A private folder of its own in the system's temporary folder, removed with everything in it when
// dropped: where a command writes what it only measures, so no name beside the user's files is
// touched.
struct ScratchDir {
    explicit ScratchDir(std::string_view prefix);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::filesystem::path path;
};

// Prints the command's JSON object on one line. Text that is not UTF-8 (a path) is shown with
// U+FFFD instead of failing the run.
void print_json(const nlohmann::ordered_json& out);

}  // namespace saft_bench
