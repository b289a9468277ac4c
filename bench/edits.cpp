// saft-bench edit FILE… --home DIR --table T --row N --field F --value V: builds or reuses the
// project and records one correction; prints {"ok", "id", "message"} (the refusal when refused).
// saft-bench edits FILE… --home DIR [--n 200000]: builds and saves N corrections of ledger line
// descriptions, a second batch of the same targets, then deletes them all; seconds per step and
// resident memory after each.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/model.h"

namespace {

namespace fs = std::filesystem;
namespace store = velmora_saft::core::store;
namespace M = velmora_saft::editor::model;

struct Args {
    std::vector<fs::path> files;
    std::string home, table, field, value;
    std::int64_t row = 0, n = 200000;
};

Args parse(const std::vector<std::string>& args) {
    Args a;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool more = i + 1 < args.size();
        if (args[i] == "--home" && more) a.home = args[++i];
        else if (args[i] == "--table" && more) a.table = args[++i];
        else if (args[i] == "--row" && more) a.row = std::stoll(args[++i]);
        else if (args[i] == "--field" && more) a.field = args[++i];
        else if (args[i] == "--value" && more) a.value = args[++i];
        else if (args[i] == "--n" && more) a.n = std::stoll(args[++i]);
        else a.files.emplace_back(args[i]);
    }
    return a;
}

double rss_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

int edit(const std::vector<std::string>& args) {
    const Args a = parse(args);
    if (a.files.empty() || a.home.empty() || a.table.empty() || a.field.empty()) {
        return saft_bench::usage("edit");
    }
    setenv("VELMORA_SAFT_HOME", a.home.c_str(), 1);
    nlohmann::ordered_json out;
    try {
        auto p = store::Project::build(a.files);
        try {
            const M::Edit e = M::save_edit(*p, M::make_edit(*p, a.table, a.row, a.field, a.value));
            out["ok"] = true;
            out["id"] = *e.id;
            out["message"] = "";
        } catch (const M::EditError& e) {
            out["ok"] = false;
            out["id"] = nullptr;
            out["message"] = e.what();
        }
        p->close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

int edits(const std::vector<std::string>& args) {
    const Args a = parse(args);
    if (a.files.empty() || a.home.empty()) {
        return saft_bench::usage("edits");
    }
    setenv("VELMORA_SAFT_HOME", a.home.c_str(), 1);
    nlohmann::ordered_json out;
    try {
        double t = saft_bench::now_seconds();
        auto p = store::Project::build(a.files);
        out["build_seconds"] = saft_bench::now_seconds() - t;
        M::delete_edits(*p);
        nlohmann::ordered_json steps = nlohmann::ordered_json::array();
        auto step = [&](const char* name, auto&& f) {
            const double t0 = saft_bench::now_seconds();
            const std::int64_t n = f();
            steps.push_back({{"step", name}, {"n", n}, {"seconds", saft_bench::now_seconds() - t0},
                             {"rss_mb", rss_mb()}});
        };
        std::vector<std::int64_t> rows;
        step("select rows", [&] {
            for (const auto& r : p->sql("SELECT _row FROM gl_entries ORDER BY _row LIMIT ?", {a.n}).rows)
                rows.push_back(r[0].as_int());
            return static_cast<std::int64_t>(rows.size());
        });
        for (const char* round : {"1", "2"}) {
            M::BuiltEdits built;
            step((std::string("make_edits ") + round).c_str(), [&] {
                std::vector<std::pair<std::int64_t, std::string>> pairs;
                pairs.reserve(rows.size());
                for (auto r : rows) pairs.emplace_back(r, "Descriere corectată " + std::string(round) + "/" + std::to_string(r));
                built = M::make_edits(*p, "gl_entries", "Description", pairs, {.source = "bench", .note = "bench"});
                return static_cast<std::int64_t>(built.edits.size());
            });
            step((std::string("save_edits ") + round).c_str(), [&] { return M::save_edits(*p, built.edits); });
        }
        step("count_edits", [&] { return M::count_edits(*p); });
        step("load_edits", [&] { return static_cast<std::int64_t>(M::load_edits(*p).size()); });
        step("delete_edits", [&] {
            std::vector<std::int64_t> ids;
            for (const auto& r : p->sql("SELECT id FROM _edits").rows) ids.push_back(r[0].as_int());
            M::delete_edits(*p, ids);
            return static_cast<std::int64_t>(ids.size());
        });
        out["steps"] = steps;
        out["left"] = M::count_edits(*p);
        out["peak_rss_mb"] = saft_bench::peak_rss_mb();
        p->close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

const saft_bench::Register reg_edit("edit", "saft-bench edit FIȘIER… --home DOSAR --table T --row N --field F --value V", edit);
const saft_bench::Register reg_edits("edits", "saft-bench edits FIȘIER… --home DOSAR [--n 200000]", edits);

}  // namespace
