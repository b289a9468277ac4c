// saft-bench propose FILE… --home DIR [--save]: builds or reuses the project, runs the tests, then
// every fix's proposals with the dialog's limit; prints {"fixes": [{"id", "tests", "proposals",
// "seconds"}…]}. With --save every proposal is stored and the proposals run again ("after_save":
// every count must then be 0).
// saft-bench schema-model FILE… --home DIR [--n 2000]: schema build time, then validate() on N
// corrections of ledger lines once warm: median and 99th percentile.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/fixes.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/editor/xsd.h"
#include "velmora_saft/resources.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"

namespace {

namespace fs = std::filesystem;
namespace store = velmora_saft::core::store;
namespace M = velmora_saft::editor::model;
namespace F = velmora_saft::editor::fixes;
namespace X = velmora_saft::editor::xsd;
namespace E = velmora_saft::rules::engine;
namespace C = velmora_saft::rules::catalog;

// Two benchmark commands share one argument parser. Both point VELMORA_SAFT_HOME at the chosen
// folder, build a project from the given files, and gather figures in a JSON object printed only
// after the project has closed, so an exception leaves standard output empty and gives status 1.
// The first runs the rules, then each fix, and can store the proposals and run the fixes again
// over them. The second times fresh schemas, the shared schema and one lookup in it, then
// validates sampled edits after an untimed warm-up.
struct Args {
    std::vector<fs::path> files;
    std::string home;
    bool save = false;
    std::size_t n = 2000;
};

// A word that matches no option becomes a file. An option that needs a value matches only when a
// word follows, which keeps ++i in range; a call lacking that value is turned away by misfit()
// before the command starts.
Args parse(const std::vector<std::string>& args) {
    Args a;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--home" && i + 1 < args.size()) a.home = args[++i];
        else if (args[i] == "--save") a.save = true;
        else if (args[i] == "--n" && i + 1 < args.size()) a.n = std::stoul(args[++i]);
        else a.files.emplace_back(args[i]);
    }
    return a;
}

// Appends the edits of each fix to keep, in FIXES order, or drops them when keep is null. The
// clock stops before the edits are counted and copied, so seconds covers F::propose alone.
nlohmann::ordered_json run_fixes(store::Project& p, std::vector<M::Edit>* keep) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& fix : *F::FIXES) {
        const double t0 = saft_bench::now_seconds();
        auto built = F::propose(p, fix, F::BATCH);
        const double seconds = saft_bench::now_seconds() - t0;
        // A fix serving several rules is reported under its first one, so rule_ids must not be
        // empty.
        list.push_back({{"id", fix.rule_ids.front()}, {"proposals", built.edits.size()}, {"seconds", seconds}});
        if (keep) keep->insert(keep->end(), built.edits.begin(), built.edits.end());
    }
    return list;
}

int propose(const std::vector<std::string>& args) {
    const Args a = parse(args);
    // misfit() rejects surplus words, not absent ones, so the required files and --home are
    // checked here.
    if (a.files.empty() || a.home.empty()) {
        return saft_bench::usage("propose");
    }
    // Has to precede the project build, so that the new home is in place for it; the final 1
    // replaces a value inherited from the shell.
    setenv("VELMORA_SAFT_HOME", a.home.c_str(), 1);
    nlohmann::ordered_json out;
    try {
        auto p = store::Project::build(a.files);
        // A reused project may still hold corrections stored by an earlier --save run. Dropping
        // them makes the first round of proposals start from the same state each time.
        M::delete_edits(*p);
        const double t0 = saft_bench::now_seconds();
        const auto results = E::run_rules(*p, C::RULES);
        out["tests_seconds"] = saft_bench::now_seconds() - t0;
        // Takes in the count of each result whose rule has a fix. The status is not looked at, so
        // a count of 0 is listed too.
        nlohmann::ordered_json failing = nlohmann::ordered_json::object();
        for (const auto& r : results)
            if (F::BY_RULE->count(r.rule.id)) failing[r.rule.id] = r.count;
        out["test_counts"] = failing;
        std::vector<M::Edit> all;
        out["fixes"] = run_fixes(*p, a.save ? &all : nullptr);
        if (a.save) {
            const double s0 = saft_bench::now_seconds();
            // One fix's target may be another's too: the store keeps one correction per target.
            out["saved"] = M::save_edits(*p, all);
            out["save_seconds"] = saft_bench::now_seconds() - s0;
            out["stored"] = M::count_edits(*p);
            // Must follow save_edits, since this round measures what the fixes still propose once
            // the corrections are stored.
            out["after_save"] = run_fixes(*p, nullptr);
            for (auto& f : out["after_save"]) f.erase("seconds");
        }
        // The peak belongs to the whole process, so it includes building the project and running
        // the rules, not just the fixes.
        out["peak_rss_mb"] = saft_bench::peak_rss_mb();
        p->close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

// Nearest rank on a sorted copy, 0 for no values. Seven values at q 0.5 give 0.5 * 6 + 0.5 = 3.5,
// cut to index 3, the middle one; 2000 values at 0.99 give 1979.51, so index 1979. The min() keeps
// the index in range.
double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

int schema_model(const std::vector<std::string>& args) {
    const Args a = parse(args);
    if (a.files.empty() || a.home.empty()) {
        return saft_bench::usage("schema-model");
    }
    setenv("VELMORA_SAFT_HOME", a.home.c_str(), 1);
    nlohmann::ordered_json out;
    try {
        std::ifstream in(velmora_saft::resources::path("saft_2.4.9.xsd"), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string text = std::move(bytes).str();
        std::vector<double> builds;
        // The text is already in memory, so only construction is timed; each Schema is destroyed
        // after its time is taken.
        for (int i = 0; i < 7; ++i) {
            const double t0 = saft_bench::now_seconds();
            X::Schema s(text);
            builds.push_back((saft_bench::now_seconds() - t0) * 1000.0);
        }
        out["schema_build_ms_median"] = percentile(builds, 0.5);
        // Timed before the lookups below, so that whatever the first call costs does not end up in
        // their median.
        const double s0 = saft_bench::now_seconds();
        X::schema();
        out["shared_first_call_ms"] = (saft_bench::now_seconds() - s0) * 1000.0;
        std::vector<double> walks;
        for (int i = 0; i < 200; ++i) {
            const double t0 = saft_bench::now_seconds();
            X::schema().children("TransactionLine", {"AccountID", "CreditAmount"}, "DebitAmount");
            // Microseconds here, where the other timings of this command are milliseconds.
            walks.push_back((saft_bench::now_seconds() - t0) * 1e6);
        }
        out["children_us_median"] = percentile(walks, 0.5);

        auto p = store::Project::build(a.files);
        // Corrections of every kind the grids produce: text, an account, an amount, a missing field.
        std::vector<M::Edit> edits;
        // The fixed seed lets repeated runs over the same data draw the same rows. A table with
        // fewer than N rows yields fewer edits, which is why validate_n reports the real number.
        const auto rows = p->sql("SELECT _row FROM gl_entries USING SAMPLE reservoir(" + std::to_string(a.n) +
                                 " ROWS) REPEATABLE (7) ORDER BY _row");
        const char* cols[] = {"Description", "AccountID", "DebitAmount", "CreditCurrencyCode"};
        const char* values[] = {"Descriere nouă", "4111", "1.234,56", "EUR"};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Cycles through the four column and value pairs: row 0 gets a Description, row 5 an
            // AccountID. With 2000 rows each kind gets 500 edits.
            const std::size_t k = i % 4;
            edits.push_back(M::make_edit(*p, "gl_entries", rows.rows[i][0].as_int(), cols[k], values[k]));
        }
        for (std::size_t i = 0; i < std::min<std::size_t>(edits.size(), 50); ++i) M::validate(*p, edits[i]);  // warm
        std::vector<double> times;
        std::size_t refused = 0, warned = 0;
        for (const auto& e : edits) {
            const double t0 = saft_bench::now_seconds();
            const auto v = M::validate(*p, e);
            times.push_back((saft_bench::now_seconds() - t0) * 1000.0);
            // Refusals and warnings are counted independently, so one edit can add to both. The
            // counting happens after its time is taken.
            refused += v.error.has_value();
            warned += !v.warnings.empty();
        }
        out["validate_n"] = times.size();
        out["validate_ms_median"] = percentile(times, 0.5);
        out["validate_ms_p99"] = percentile(times, 0.99);
        out["refused"] = refused;
        out["warned"] = warned;
        p->close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

// The usage text also drives the argument check: DOSAR after --home makes that option take a
// value, while the closing bracket in [--save] makes it a plain flag.
const saft_bench::Register reg_propose("propose", "saft-bench propose FIȘIER… --home DOSAR [--save]", propose);
const saft_bench::Register reg_schema("schema-model", "saft-bench schema-model FIȘIER… --home DOSAR [--n 2000]", schema_model);

}  // namespace
