// saft-bench: benchmark commands, run by hand. Each prints one JSON object.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "bench.h"
#include "velmora_saft/core/xmlinit.h"

namespace saft_bench {

std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> all;
    return all;
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void print_json(const nlohmann::ordered_json& out) {
    const std::string text = out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
}

}  // namespace saft_bench

int main(int argc, char** argv) {
    velmora_saft::core::xmlinit::ensure_libxml_initialised();  // before any thread starts
    auto& cmds = saft_bench::commands();
    if (argc < 2 || !cmds.count(argv[1])) {
        std::fprintf(stderr, "folosire: saft-bench <comandă> [argumente]\ncomenzi:");
        for (const auto& [name, _] : cmds) std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    try {
        return cmds[argv[1]](args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
