// saft-bench build FILE… --home DIR [--fresh] [--no-digest]: builds (or reuses) the project of the
// files under the data root DIR and prints what its tables hold, the time, the speed and the peak
// memory; --no-digest builds without the whole-file digests, to measure their cost, in a folder of
// its own: such a project is never the one an analysis of the files reuses.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "velmora_saft/core/digest.h"
#include "velmora_saft/core/store.h"

namespace {

namespace S = velmora_saft::core::schema;
namespace store = velmora_saft::core::store;
namespace fs = std::filesystem;

inline constexpr const char* NO_DIGEST_FOLDER = "proiecte-fara-digest";

int run(const std::vector<std::string>& args) {
    std::vector<fs::path> files;
    std::string home;
    bool fresh = false;
    bool digest = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--home" && i + 1 < args.size()) home = args[++i];
        else if (args[i] == "--fresh") fresh = true;
        else if (args[i] == "--no-digest") digest = false;
        else files.emplace_back(args[i]);
    }
    if (files.empty() || home.empty()) {
        return saft_bench::usage("build");
    }
    setenv("VELMORA_SAFT_HOME", home.c_str(), 1);
    velmora_saft::core::digest::_set_enabled(digest);
    std::uintmax_t bytes = 0;
    for (const auto& f : files) bytes += fs::file_size(f);
    const double t0 = saft_bench::now_seconds();
    nlohmann::ordered_json out;
    try {
        store::BuildOptions o;
        o.reuse = !fresh;
        if (!digest) o.db_path = store::data_root() / NO_DIGEST_FOLDER / store::default_project_path(files).filename();
        auto p = store::Project::build(files, o);
        const double seconds = saft_bench::now_seconds() - t0;
        nlohmann::ordered_json rows = nlohmann::ordered_json::object();
        for (const S::Table* t : S::ALL_TABLES)
            if (const auto n = p->count(t->name); n > 0) rows[t->name] = n;
        std::int64_t total = 0;
        for (const auto& [_, n] : rows.items()) total += n.get<std::int64_t>();
        out["rows"] = rows;
        out["digest"] = digest;
        out["seconds"] = seconds;
        out["mb_per_s"] = seconds > 0 ? static_cast<double>(bytes) / 1048576.0 / seconds : 0.0;
        out["rows_per_s"] = seconds > 0 ? static_cast<double>(total) / seconds : 0.0;
        out["peak_rss_mb"] = saft_bench::peak_rss_mb();
        out["project"] = p->db_path.string();
        out["reused"] = p->reused;
        p->close();
        out["project_mb"] = static_cast<double>(fs::file_size(out["project"].get<std::string>())) / 1048576.0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    saft_bench::print_json(out);
    return 0;
}

const saft_bench::Register reg("build", "saft-bench build FIȘIER… --home DOSAR [--fresh] [--no-digest]", run);

}  // namespace
