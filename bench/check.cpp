// saft-bench check FILE… --home DIR [--builders]: builds (or reuses) the project of the files under
// the data root DIR, runs the catalogue as it stands and prints one JSON object with each test's
// status, rows and seconds, the score, the total seconds and the peak memory. --builders adds
// queries of every catalogue builder and one test that flags every journal line, to time them and
// the flagged-cell map on large files before the catalogue holds them all.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"

namespace {

namespace fs = std::filesystem;
namespace E = velmora_saft::rules::engine;
namespace C = velmora_saft::rules::catalog;
namespace store = velmora_saft::core::store;
using E::Category;
using E::Rule;
using E::Severity;

// Wraps one SQL query as a catalogue rule, so the engine runs and times it like a real test.
// `fields` names result columns and stays empty where a query is only to be timed; title,
// explanation, category and severity are the same for every such rule.
Rule bench_rule(std::string id, std::string sql, std::vector<std::string> fields = {}) {
    return Rule{.id = std::move(id), .title = "bench", .category = Category::ANALYTIC, .severity = Severity::INFO,
                .sql = std::move(sql), .explanation = "bench", .fields = std::move(fields)};
}

// Makes a fresh list on each call, with ids starting with "B-" so these rows stand out from the
// catalogue's in the output.
std::vector<Rule> builder_rules() {
    // Accounts of the plan named in the header. LIMIT 1 keeps the inner query to a single value
    // when the project holds several header rows; with no header row the comparison is with NULL
    // and the set is empty.
    const std::string plan =
        "(SELECT account FROM nomen_accounts WHERE basis = (SELECT UPPER(TRIM(TaxAccountingBasis)) FROM header LIMIT 1))";
    return {
        bench_rule("B-MISSING", C::_missing("gl_entries", {"AccountID", "Description"}, "Cont", "AccountID")),
        bench_rule("B-CURRENCY-RON", C::_currency_union("ron"), {"CurrencyAmount"}),
        bench_rule("B-CURRENCY-FX", C::_currency_union("fx"), {"CurrencyAmount"}),
        bench_rule("B-INVOICE-VAT-S", C::_invoice_vat("sales_invoices"), {"TVA declarat"}),
        bench_rule("B-INVOICE-VAT-P", C::_invoice_vat("purchase_invoices"), {"TVA declarat"}),
        bench_rule("B-GL-VAT", C::GL_VAT_RECALC, {"TaxAmount"}),
        bench_rule("B-BALANCE", C::_balance_check("Opening")),
        bench_rule("B-ROLLFORWARD", C::ROLLFORWARD),
        bench_rule("B-CONTINUITY", C::CONTINUITY),
        bench_rule("B-PARTNER-C", C::_partner_balance("customers")),
        bench_rule("B-PARTNER-S", C::_partner_balance("suppliers")),
        bench_rule("B-ID-MISMATCH", C::_id_mismatch("customers")),
        bench_rule("B-REF-MISSING", C::_ref_missing("gl_entries", "AccountID", "gl_accounts", "AccountID", "Cont") +
                                        " UNION ALL " +
                                        C::_ref_missing("sales_invoices", "CustomerID", "customers", "CustomerID", "Cont")),
        bench_rule("B-PLAN", "SELECT 'gl_accounts' AS _table, _row, _line, AccountID FROM gl_accounts WHERE NOT " +
                                 C::_plan_ok("AccountID", plan)),
        bench_rule("B-EXEMPT", "SELECT " + std::string(C::GL_TAX_COLS) + " FROM gl_tax WHERE TaxCode IN (" +
                                   C::EXEMPT_SALES + ") OR TaxCode IN (" + C::EXEMPT_PURCH + ")"),
        // Every journal line with its tax blocks: the flagged-cell map at its largest.
        bench_rule("B-ALL-LINES", "SELECT " + std::string(C::GL_TAX_COLS) + " FROM gl_tax", {"Cont", "TaxAmount"}),
    };
}

int run(const std::vector<std::string>& args) {
    std::vector<fs::path> files;
    std::string home;
    bool builders = false;
    // A trailing `--home` with no value fails the first test and lands among the files: `a.xml
    // --home` leaves `home` empty, so the check below answers with the usage line and status 2.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--home" && i + 1 < args.size()) home = args[++i];
        else if (args[i] == "--builders") builders = true;
        else files.emplace_back(args[i]);
    }
    if (files.empty() || home.empty()) {
        return saft_bench::usage("check");
    }
    // Must come before the build, which places or looks for the project under this data root.
    setenv("VELMORA_SAFT_HOME", home.c_str(), 1);

    nlohmann::ordered_json out;
    try {
        const double b0 = saft_bench::now_seconds();
        // On a reused project this time is that of opening it, so read `build_seconds` together
        // with `reused`.
        auto project = store::Project::build(files);
        const double build_seconds = saft_bench::now_seconds() - b0;

        // A copy, so that the extra rules never enter the shared catalogue.
        std::vector<Rule> rules = C::RULES;
        if (builders)
            for (auto& r : builder_rules()) rules.push_back(std::move(r));

        const double t0 = saft_bench::now_seconds();
        // This time includes the run's own build of the flagged-cell map: 12 s here with 2 s for
        // the separate rebuild means about 10 s spent on the tests themselves.
        const auto results = E::run_rules(*project, rules);
        const double seconds = saft_bench::now_seconds() - t0;

        // The run rebuilt the map once; rebuild it again alone to time it.
        const double i0 = saft_bench::now_seconds();
        E::build_issues(*project, results);
        const double issues_seconds = saft_bench::now_seconds() - i0;
        const auto issues_rows = project->count("_issues");

        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& r : results) {
            nlohmann::ordered_json j;
            j["id"] = r.rule.id;
            j["status"] = r.status;
            j["count"] = r.count;
            j["seconds"] = r.seconds;
            // The key is absent, not empty, for a test without a note.
            if (!r.note.empty()) j["note"] = r.note;
            list.push_back(std::move(j));
        }
        out["results"] = std::move(list);
        // Computed over every result, so with `--builders` the added rules are part of its input
        // too.
        out["score"] = E::score(results);
        out["seconds"] = seconds;
        out["build_issues_seconds"] = issues_seconds;
        out["issues_rows"] = issues_rows;
        // The peak covers the whole process, including the project build and the second map
        // rebuild.
        out["peak_rss_mb"] = saft_bench::peak_rss_mb();
        nlohmann::ordered_json proj;
        proj["path"] = project->db_path.string();
        proj["reused"] = project->reused;
        proj["build_seconds"] = build_seconds;
        nlohmann::ordered_json rows = nlohmann::ordered_json::object();
        for (const auto& [table, n] : project->meta().rows) rows[table] = n;
        proj["rows"] = std::move(rows);
        out["project"] = std::move(proj);
    } catch (const std::exception& e) {
        // The JSON is printed only after the try block, so a failure leaves standard output empty,
        // with the message on standard error and status 1.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    saft_bench::print_json(out);
    return 0;
}

// Constructed before main starts, which is how the command gets into the table. The options in
// this text must match those `run` parses.
const saft_bench::Register reg("check", "saft-bench check FIȘIER… --home DOSAR [--builders]", run);

}  // namespace
