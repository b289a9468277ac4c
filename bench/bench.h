#pragma once
// saft-bench commands register themselves here; each one lives in its own bench/*.cpp file and
// prints one JSON object on stdout.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace saft_bench {

using Command = std::function<int(const std::vector<std::string>& args)>;

std::map<std::string, Command>& commands();

struct Register {
    Register(const std::string& name, Command cmd) { commands()[name] = std::move(cmd); }
};

// Peak resident memory of this process so far, in MiB.
double peak_rss_mb();

// Seconds on a steady clock since an arbitrary start.
double now_seconds();

// Prints the command's JSON object on one line. Text that is not UTF-8 (a path) is shown with
// U+FFFD instead of failing the run.
void print_json(const nlohmann::ordered_json& out);

}  // namespace saft_bench
