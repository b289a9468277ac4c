// saft-bench xml-lines FILE...: the XML viewer's line reader at the first, middle and last line of
// each file, cold (the file's pages dropped from the cache first) and warm, with peak memory.
#include <cerrno>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "velmora_saft/core/outputs.h"
#include "velmora_saft/ui/xml_viewer.h"

namespace {

namespace P = velmora_saft::ui::pages;

// Drops the file's clean pages from the page cache: a cold read without touching other files.
void drop_cache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Lines of the file (LF, CR LF and lone CR each end one; a last line without an end counts).
std::int64_t count_lines(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) velmora_saft::core::outputs::refuse_input(path, std::error_code(errno, std::generic_category()));
    std::vector<char> buf(P::READ_BLOCK);
    std::int64_t ends = 0;
    char prev = '\n';
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;) {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = buf[i];
            ends += c == '\r' || (c == '\n' && prev != '\r');
            prev = c;
        }
    }
    std::fclose(f);
    return ends + (prev != '\n' && prev != '\r');
}

int run(const std::vector<std::string>& args) {
    if (args.empty()) {
        return saft_bench::usage("xml-lines");
    }
    nlohmann::ordered_json out;
    out["files"] = nlohmann::ordered_json::array();
    try {
        for (const std::string& path : args) {
            FILE* f = std::fopen(path.c_str(), "rb");
            if (!f) velmora_saft::core::outputs::refuse_input(path, std::error_code(errno, std::generic_category()));
            std::fseek(f, 0, SEEK_END);
            const double gb = static_cast<double>(std::ftell(f)) / 1e9;
            std::fclose(f);
            const std::int64_t lines = count_lines(path);
            nlohmann::ordered_json file;
            file["file"] = path;
            file["gb"] = gb;
            file["lines"] = lines;
            for (const auto& [name, line] : {std::pair<const char*, std::int64_t>{"first", 1},
                                             {"middle", lines / 2 > 0 ? lines / 2 : 1},
                                             {"last", lines}}) {
                drop_cache(path);
                double t0 = saft_bench::now_seconds();
                const auto cold = P::read_xml_lines(path, line);
                const double cold_s = saft_bench::now_seconds() - t0;
                t0 = saft_bench::now_seconds();
                const auto warm = P::read_xml_lines(path, line);
                const double warm_s = saft_bench::now_seconds() - t0;
                const double read_gb = gb * static_cast<double>(line) / static_cast<double>(lines);
                file[name] = {{"line", line},
                              {"shown", warm.lines.size()},
                              {"cold_s", cold_s},
                              {"warm_s", warm_s},
                              {"warm_gb_per_s", warm_s > 0 ? read_gb / warm_s : 0.0}};
                (void)cold;
            }
            out["files"].push_back(file);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    out["peak_rss_mb"] = saft_bench::peak_rss_mb();
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

const saft_bench::Register reg("xml-lines", "saft-bench xml-lines FIȘIER…", run);

}  // namespace
