// saft-bench: benchmark commands, run by hand. Each prints one JSON object.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "bench.h"
#include "velmora_saft/core/outputs.h"
#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/temp_file.h"
#include "velmora_saft/core/xmlinit.h"

namespace saft_bench {

// Holds the command table, the argument checks made before a command runs, and small helpers for
// time, memory, scratch folders and JSON output. The table is a function-local static, built on
// first use, so objects in other files can fill it before main() whatever their initialisation
// order. main() looks up the command, checks its words against its usage line, checks that its
// input files can be read, then runs it and turns exceptions into exit codes.
std::map<std::string, Entry>& commands() {
    static std::map<std::string, Entry> all;
    return all;
}

// The name must be registered, or at() throws. The returned 2 is the exit status for a wrong call.
int usage(const std::string& name) {
    std::fprintf(stderr, "folosire: %s\n", commands().at(name).usage.c_str());
    return 2;
}

namespace {

struct Option {
    bool value = false;
    bool number = false;
};

// The outer loop repeats until a pass cuts nothing, because removing one tail can expose the
// other: "[FIȘIER…]" loses "]" in the first pass and "…" in the second. Sizes are in bytes, so the
// multibyte "…" goes as a whole.
std::string bare(std::string word) {
    while (!word.empty() && word.front() == '[') word.erase(0, 1);
    for (bool cut = true; cut;) {  // "…]" and "]…" alike
        cut = false;
        for (const std::string tail : {"…", "]"}) {
            while (word.size() >= tail.size() && word.compare(word.size() - tail.size(), tail.size(), tail) == 0) {
                word.erase(word.size() - tail.size());
                cut = true;
            }
        }
    }
    return word;
}

// Accepts "-5" and "12"; refuses "", "-" and "1.5". Only the form is checked, not whether the
// number fits a type.
bool whole_number(const std::string& s) {
    std::size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// The options of a usage line and its positional words (bare), in order.
struct Usage {
    std::map<std::string, Option> options;
    std::vector<std::string> positional;
    bool many = false;  // the last positional word ends in "…"
};

// From "saft-bench propose FIȘIER… --home DOSAR [--save]" this gets the positional word FIȘIER
// with many set, --home with a value, and --save without one.
Usage parse_usage(const std::string& usage) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < usage.size();) {
        const std::size_t end = std::min(usage.find(' ', at), usage.size());
        if (end > at) words.push_back(usage.substr(at, end - at));
        at = end + 1;
    }
    Usage u;
    for (std::size_t i = 2; i < words.size(); ++i) {  // after "saft-bench NAME"
        const std::string name = bare(words[i]);
        if (name == "|") continue;
        if (!name.starts_with("--")) {
            u.positional.push_back(name);
            u.many = words[i].find("…") != std::string::npos;
            continue;
        }
        Option o;
        // A bracket closed on the option itself means a flag. In "[--n 2000]" it closes on the
        // next word, so that word is the value.
        const bool closed = words[i].ends_with("]");
        if (!closed && i + 1 < words.size() && words[i + 1] != "|" && !bare(words[i + 1]).starts_with("--") &&
            !words[i + 1].starts_with("[")) {
            const std::string what = bare(words[++i]);
            o.value = true;
            // The letters N, K and R, or a default written in digits such as 2000, mark the value
            // as a whole number.
            o.number = what == "N" || what == "K" || what == "R" || whole_number(what);
        }
        u.options[name] = o;
    }
    return u;
}

}  // namespace

// Returns the reason a call does not fit, or an empty string when it does. Missing positional
// words are not reported; commands check those themselves.
std::string misfit(const std::string& usage, const std::vector<std::string>& args) {
    const Usage u = parse_usage(usage);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") return "ajutor cerut";
        // A negative number such as "-5" and a lone "-" count as positional words, not options.
        if (a.size() > 1 && a[0] == '-' && !whole_number(a)) {
            const auto it = u.options.find(a);
            if (it == u.options.end()) return "opțiune necunoscută: " + a;
            if (!it->second.value) continue;
            if (i + 1 == args.size()) return "lipsește valoarea lui " + a;
            // The value is consumed inside this condition for numbers and on the next line for
            // other options, so i moves once either way. The reference a still names the option in
            // the message.
            if (it->second.number && !whole_number(args[++i])) return a + " cere un număr întreg";
            if (!it->second.number) ++i;
        } else if (u.positional.empty()) {
            return "argument în plus: " + a;
        }
    }
    return {};
}

// Picks the words to check as input files, skipping options along with their values. It relies on
// the same usage parsing as misfit(), so both agree on which words are values.
std::vector<std::string> inputs(const std::string& usage, const std::vector<std::string>& args) {
    const Usage u = parse_usage(usage);
    std::vector<std::string> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() > 1 && a[0] == '-' && !whole_number(a)) {
            const auto it = u.options.find(a);
            if (it != u.options.end() && it->second.value) ++i;
            continue;
        }
        given.push_back(a);
    }
    // "FIȘIER…" alone takes every positional argument; after it other words cannot be told apart.
    if (u.positional.empty() || u.positional[0] != "FIȘIER") return {};
    if (u.positional.size() == 1 && u.many) return given;
    // With a usage of "FIȘIER" and another single word, only the first given word is a file; the
    // second is left unchecked.
    if (given.size() > 1) given.resize(1);
    if (u.positional.size() > 1 && u.many) return {};
    return given;
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// The steady clock is not moved by changes to the system time, but its start is arbitrary, so only
// differences mean anything.
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

ScratchDir::ScratchDir(std::string_view prefix) : path(velmora_saft::core::platform::make_temp_dir(prefix)) {}

ScratchDir::~ScratchDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void print_json(const nlohmann::ordered_json& out) {
    // Invalid UTF-8 in a string is replaced instead of making dump() throw.
    const std::string text = out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
}

}  // namespace saft_bench

int main(int argc, char** argv) {
    velmora_saft::core::xmlinit::ensure_libxml_initialised();  // before any thread starts
    // SIGINT, SIGTERM, SIGHUP: the unfinished copies and workbooks go, and the status says the
    // command did not finish. Made before any other thread, which then inherits the blocked mask.
    velmora_saft::core::platform::SignalWatch watch([](int signal) {
        // Must come before _Exit, which runs no destructors or exit handlers. SIGINT, signal 2,
        // then ends with status 130.
        velmora_saft::core::temp_file::remove_all();
        const std::string text = "oprit de " + velmora_saft::core::platform::signal_name(signal) + "\n";
        (void)!::write(2, text.data(), text.size());
        std::_Exit(128 + signal);
    });
    auto& cmds = saft_bench::commands();
    // Checked before cmds[name] is used below, since operator[] would add an empty entry for an
    // unknown name.
    if (argc < 2 || !cmds.count(argv[1])) {
        std::fprintf(stderr, "folosire: saft-bench <comandă> [argumente]\ncomenzi:");
        for (const auto& [name, _] : cmds) std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    const std::string name = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    // A bad call starts nothing: no project, no folder, no file.
    if (const std::string why = saft_bench::misfit(cmds[name].usage, args); !why.empty()) {
        // A request for help prints just the usage line, but ends with status 2 like a wrong call.
        if (why != "ajutor cerut") std::fprintf(stderr, "%s\n", why.c_str());
        return saft_bench::usage(name);
    }
    try {
        // A file to read that is missing or unreadable is told before any work starts.
        for (const std::string& f : saft_bench::inputs(cmds[name].usage, args)) velmora_saft::core::outputs::require_input(f);
        return cmds[name].run(args);
    } catch (const std::invalid_argument& e) {  // a positional number that is none (std::stol)
        std::fprintf(stderr, "%s\n", e.what());
        return saft_bench::usage(name);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
