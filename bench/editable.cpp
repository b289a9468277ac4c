// saft-bench editable FILE… --home DIR [--rows N]: builds (or reuses) the project of the files under
// the data root DIR, runs the catalogue when no results are saved, and opens the results grid of
// every failed test as the results page does. For each column the grid lets the user correct, every
// shown value is compared with the stored field the correction would change (same table, row and
// field): a mismatch means that typing over the cell would write into another value than the one
// shown. Prints {"tests": [{id, column, rows, mismatches}], "mismatches": N, "not_editable": [ids]};
// the first mismatches of each column go to the error output. --rows caps the rows read per test.
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "velmora_saft/core/db.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"
#include "velmora_saft/ui/editable_audit.h"
#include "velmora_saft/ui/models.h"
#include "velmora_saft/ui/pages.h"

namespace {

namespace fs = std::filesystem;
namespace C = velmora_saft::rules::catalog;
namespace E = velmora_saft::rules::engine;
namespace M = velmora_saft::ui::models;
namespace db = velmora_saft::core::db;
namespace A = velmora_saft::ui::editable_audit;
using velmora_saft::core::store::Project;

// The columns of one test's grid, opened as the results page opens it, that have editable cells.
std::vector<A::Column> check_test(Project& p, const E::Result& r, std::int64_t max_rows) {
    const std::string table = E::table_name(r.rule.id);
    const auto section = velmora_saft::ui::pages::section_case(p, table);
    M::LazyOptions options;
    options.fields = r.rule.fields;
    M::LazyQueryModel m(p, "SELECT " + (section ? *section + ", " : std::string()) + "* FROM " + db::quote_ident(table),
                        nullptr, std::move(options));
    m.on_edit = [](const M::Source&, const std::string&) { return false; };
    return A::audit(m, max_rows);
}

int run(const std::vector<std::string>& args) {
    std::vector<fs::path> files;
    std::string home;
    std::int64_t max_rows = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--home" && i + 1 < args.size()) home = args[++i];
        else if (args[i] == "--rows" && i + 1 < args.size()) max_rows = std::atoll(args[++i].c_str());
        else files.emplace_back(args[i]);
    }
    if (files.empty() || home.empty()) {
        return saft_bench::usage("editable");
    }
    setenv("VELMORA_SAFT_HOME", home.c_str(), 1);
    int argc = 1;
    char name[] = "saft-bench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    nlohmann::ordered_json tests = nlohmann::ordered_json::array();
    nlohmann::ordered_json not_editable = nlohmann::ordered_json::array();
    std::int64_t mismatches = 0;
    try {
        auto project = Project::build(files);
        const auto& rules = *C::RULES;
        auto results = E::load_results(*project, rules);
        if (!results) results = E::run_rules(*project, rules);
        for (const E::Result& r : *results) {
            if (!r.failed()) continue;
            const auto columns = check_test(*project, r, max_rows);
            if (columns.empty()) not_editable.push_back(r.rule.id);
            for (const A::Column& c : columns) {
                for (const std::string& e : c.examples)
                    std::fprintf(stderr, "%s %s: %s\n", r.rule.id.c_str(), c.name.c_str(), e.c_str());
                nlohmann::ordered_json j;
                j["id"] = r.rule.id;
                j["column"] = c.name;
                j["rows"] = c.rows;
                j["mismatches"] = c.mismatches;
                tests.push_back(std::move(j));
                mismatches += c.mismatches;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    nlohmann::ordered_json out;
    out["tests"] = std::move(tests);
    out["mismatches"] = mismatches;
    out["not_editable"] = std::move(not_editable);
    saft_bench::print_json(out);
    return 0;
}

const saft_bench::Register reg("editable", "saft-bench editable FIȘIER… --home DOSAR [--rows N]", run);

}  // namespace
