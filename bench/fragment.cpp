// saft-bench fragment FILE [--tag T] [--line N] [--runs R]: reads one record's XML text by its
// line, as the expert tab of the row dialog does, near the end of a large file. Without --line the
// last line holding a start tag "<T" is found first (an untimed pass). Prints the seconds of each
// run, MB/s over the bytes before the record, and the peak resident memory before and after.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "velmora_saft/ui/fragment.h"

namespace {

namespace fs = std::filesystem;
namespace F = velmora_saft::ui::fragment;

// User plus system CPU seconds of this process: wall time swings with the machine's load.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// (line, byte offset of that line's start) of the last line holding "<" + tag followed by a blank,
// ">" or "/"; lines end with "\n" (the generator writes LF).
std::pair<std::int64_t, std::int64_t> last_tag_line(const fs::path& path, const std::string& tag) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> big(8u << 20);
    in.rdbuf()->pubsetbuf(big.data(), static_cast<std::streamsize>(big.size()));
    const std::string needle = "<" + tag;
    std::string text;
    std::int64_t line = 0, best = 0, best_offset = 0, offset = 0;
    while (std::getline(in, text)) {
        ++line;
        for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            const std::size_t after = at + needle.size();
            const char c = after < text.size() ? text[after] : '\n';
            if (c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/') {
                best = line;
                best_offset = offset;
                break;
            }
        }
        offset += static_cast<std::int64_t>(text.size()) + 1;
    }
    return {best, best_offset};
}

int run(const std::vector<std::string>& args) {
    std::string file, tag = "TransactionLine";
    std::int64_t line = 0;
    int runs = 3;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool more = i + 1 < args.size();
        if (args[i] == "--tag" && more) tag = args[++i];
        else if (args[i] == "--line" && more) line = std::stoll(args[++i]);
        else if (args[i] == "--runs" && more) runs = std::stoi(args[++i]);
        else file = args[i];
    }
    if (file.empty()) {
        return saft_bench::usage("fragment");
    }
    nlohmann::ordered_json out;
    try {
        std::int64_t before = -1;
        if (line <= 0) {
            const double t0 = saft_bench::now_seconds();
            std::tie(line, before) = last_tag_line(file, tag);
            out["find_line_seconds"] = saft_bench::now_seconds() - t0;
        }
        const auto size = static_cast<double>(fs::file_size(file));
        out["file_mb"] = size / 1048576.0;
        out["tag"] = tag;
        out["line"] = line;
        out["peak_rss_mb_before"] = saft_bench::peak_rss_mb();
        nlohmann::ordered_json seconds = nlohmann::ordered_json::array();
        nlohmann::ordered_json cpu = nlohmann::ordered_json::array();
        std::size_t length = 0;
        double best = 0;
        for (int r = 0; r < runs; ++r) {
            const double t0 = saft_bench::now_seconds(), c0 = cpu_seconds();
            const auto text = F::read_fragment(file, line, tag);
            const double s = saft_bench::now_seconds() - t0;
            seconds.push_back(s);
            cpu.push_back(cpu_seconds() - c0);
            if (r == 0 || s < best) best = s;
            length = text ? text->size() : 0;
            if (!text) out["found"] = false;
        }
        if (!out.contains("found")) out["found"] = true;
        out["fragment_bytes"] = length;
        out["seconds"] = seconds;
        out["cpu_seconds"] = cpu;
        const double scanned = before >= 0 ? static_cast<double>(before) : size;
        out["mb_per_s_best"] = best > 0 ? scanned / 1048576.0 / best : 0.0;
        out["peak_rss_mb_after"] = saft_bench::peak_rss_mb();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

const saft_bench::Register reg("fragment", "saft-bench fragment FIȘIER [--tag T] [--line N] [--runs R]", run);

}  // namespace
