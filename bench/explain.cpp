// saft-bench explain FILE… --home DIR [--sql QUERY]… [ID…]: builds (or reuses) the project of the
// files under the data root DIR and, for each catalogue test named and each query given, prints
// its rows, its seconds and DuckDB's EXPLAIN ANALYZE plan: how a slow test is looked into.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"

namespace {

namespace fs = std::filesystem;
namespace C = velmora_saft::rules::catalog;
namespace E = velmora_saft::rules::engine;
namespace store = velmora_saft::core::store;

int run(const std::vector<std::string>& args) {
    std::vector<fs::path> files;
    std::vector<std::pair<std::string, std::string>> queries;  // (label, sql)
    std::string home;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--home" && i + 1 < args.size()) home = args[++i];
        else if (args[i] == "--sql" && i + 1 < args.size()) {
            queries.emplace_back("sql" + std::to_string(queries.size() + 1), args[i + 1]);
            ++i;
        } else if (C::BY_ID->count(args[i])) queries.emplace_back(args[i], C::BY_ID->at(args[i])->sql);
        else files.emplace_back(args[i]);
    }
    if (files.empty() || home.empty() || queries.empty()) {
        return saft_bench::usage("explain");
    }
    setenv("VELMORA_SAFT_HOME", home.c_str(), 1);

    // One object, as every command prints: the queries in the order given.
    nlohmann::ordered_json out = {{"queries", nlohmann::ordered_json::array()}};
    try {
        auto project = store::Project::build(files);
        E::_register_functions(project->con);
        for (const auto& [label, sql] : queries) {
            nlohmann::ordered_json j;
            j["query"] = label;
            const double t0 = saft_bench::now_seconds();
            project->con.execute("CREATE OR REPLACE TEMP TABLE _explain AS " + sql);
            j["seconds"] = saft_bench::now_seconds() - t0;
            j["rows"] = project->count("_explain");
            std::string plan;
            for (const auto& row : project->sql("EXPLAIN ANALYZE " + sql).rows)
                for (const auto& v : row) plan += v.to_string() + "\n";
            j["plan"] = plan;
            out["queries"].push_back(std::move(j));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    saft_bench::print_json(out);
    return 0;
}

const saft_bench::Register reg("explain", "saft-bench explain FIȘIER… --home DOSAR [--sql INTEROGARE]… [ID…]", run);

}  // namespace
