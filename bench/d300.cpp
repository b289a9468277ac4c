// saft-bench d300 FILE… --home DIR: builds (or reuses) the project of the files under the data root
// DIR, runs the four D300 operations (compare, anaf_form, invoice_form, by_accounts with that form)
// and prints one JSON object: the periods of the header, the form rows of the comparison with the
// ledger and invoice amounts, the totals of every view, the seconds of each operation (and of the
// same views computed on shared inputs, as the analysis sheet does) and the peak memory.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/fiscal/d300.h"

namespace {

namespace fs = std::filesystem;
namespace store = velmora_saft::core::store;
namespace d300 = velmora_saft::fiscal::d300;
using velmora_saft::core::Frame;
using velmora_saft::core::Value;

nlohmann::ordered_json cell(const Value& v) {
    if (v.is_null()) return nullptr;
    if (v.is_number()) return v.as_double();
    return v.to_string();
}

nlohmann::ordered_json totals(double collected, double deductible, double balance) {
    nlohmann::ordered_json j;
    j["collected"] = collected;
    j["deductible"] = deductible;
    j["balance"] = balance;
    return j;
}

int run(const std::vector<std::string>& args) {
    std::vector<fs::path> files;
    std::string home;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--home" && i + 1 < args.size()) home = args[++i];
        else files.emplace_back(args[i]);
    }
    if (files.empty() || home.empty()) {
        return saft_bench::usage("d300");
    }
    setenv("VELMORA_SAFT_HOME", home.c_str(), 1);

    nlohmann::ordered_json out;
    try {
        const bool existed = fs::exists(store::default_project_path(files));
        const double b0 = saft_bench::now_seconds();
        auto project = store::Project::build(files);
        const double build_seconds = saft_bench::now_seconds() - b0;
        // The operations run where the window runs them: on a worker handle.
        auto worker = project->worker();

        nlohmann::ordered_json seconds;
        double t0 = saft_bench::now_seconds();
        const auto cmp = d300::compare(*worker);
        seconds["compare"] = saft_bench::now_seconds() - t0;
        t0 = saft_bench::now_seconds();
        const auto form = d300::anaf_form(*worker);
        seconds["anaf_form"] = saft_bench::now_seconds() - t0;
        t0 = saft_bench::now_seconds();
        const auto inv = d300::invoice_form(*worker);
        seconds["invoice_form"] = saft_bench::now_seconds() - t0;
        t0 = saft_bench::now_seconds();
        const auto acc = d300::by_accounts(*worker, &form);
        seconds["by_accounts"] = saft_bench::now_seconds() - t0;
        double all = 0;
        for (const auto& [_, s] : seconds.items()) all += s.get<double>();
        seconds["total"] = all;

        // The same four views as the analysis sheet computes them: the tax views de-duplicated and
        // the ledger read once, the ledger simulation shared by the form and the comparison.
        nlohmann::ordered_json shared;
        double s0 = saft_bench::now_seconds();
        const auto lap = [&](const char* name) {
            const double now = saft_bench::now_seconds();
            shared[name] = now - s0;
            s0 = now;
        };
        double shared_collected = 0;
        {
            const double start = s0;
            const d300::UniqueTax tax(*worker);
            lap("unique_tax");
            const d300::SimulationGroups ledger(*worker, tax, "gl");
            lap("ledger_groups");
            auto gl = d300::simulate(*worker, ledger);
            lap("simulate_gl");
            const auto shared_form = d300::anaf_form(*worker, gl, tax.duplicates());
            lap("anaf_form");
            d300::by_accounts(*worker, shared_form, ledger);
            lap("by_accounts");
            auto invoices = d300::simulate(*worker, d300::SimulationGroups(*worker, tax, "invoices"));
            lap("simulate_invoices");
            d300::compare(*worker, std::move(gl), std::move(invoices));
            lap("compare");
            d300::invoice_form(*worker, tax);
            lap("invoice_form");
            shared["total"] = saft_bench::now_seconds() - start;
            shared_collected = shared_form.collected;
        }
        seconds["shared"] = std::move(shared);

        nlohmann::ordered_json periods = nlohmann::ordered_json::array();
        std::string key;
        for (const auto& p : d300::periods(*worker)) {
            periods.push_back(p.label());
            key += (key.empty() ? "" : " + ") + p.label();
        }
        // One project covers every period given: its rows stand under the periods joined.
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        const Frame& r = cmp.rows;
        for (std::size_t i = 0; i < r.size(); ++i) {
            nlohmann::ordered_json j;
            j["row"] = cell(r.at(i, "Rând D300"));
            j["label"] = cell(r.at(i, "Descriere rând"));
            j["ledger_base"] = cell(r.at(i, "Bază GL"));
            j["ledger_vat"] = cell(r.at(i, "TVA GL"));
            j["invoice_base"] = cell(r.at(i, "Bază facturi"));
            j["invoice_vat"] = cell(r.at(i, "TVA facturi"));
            j["base_difference"] = cell(r.at(i, "Diferență bază"));
            j["difference"] = cell(r.at(i, "Diferență TVA"));
            rows.push_back(std::move(j));
        }
        out["periods"] = std::move(periods);
        out["forms"][key] = std::move(rows);
        nlohmann::ordered_json t;
        t["ledger"] = totals(cmp.gl.collected, cmp.gl.deductible, cmp.gl.balance);
        t["invoices"] = totals(cmp.invoices.collected, cmp.invoices.deductible, cmp.invoices.balance);
        t["anaf_form"] = totals(form.collected, form.deductible, form.balance);
        t["invoice_form"] = totals(inv.collected, inv.deductible, inv.balance);
        t["accounts"] = totals(acc.collected, acc.deductible, acc.balance);
        out["totals"] = std::move(t);
        out["duplicates"] = form.duplicates;
        out["shared_form_equal"] = shared_collected == form.collected;
        out["codes"] = cmp.codes.size();
        out["detail_rows"] = acc.detail.size();
        out["seconds"] = std::move(seconds);
        out["peak_rss_mb"] = saft_bench::peak_rss_mb();
        nlohmann::ordered_json proj;
        proj["path"] = project->db_path.string();
        proj["reused"] = existed;
        proj["build_seconds"] = build_seconds;
        nlohmann::ordered_json counts = nlohmann::ordered_json::object();
        for (const auto& [table, n] : project->meta().rows) counts[table] = n;
        proj["rows"] = std::move(counts);
        out["project"] = std::move(proj);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

const saft_bench::Register reg("d300", "saft-bench d300 FIȘIER… --home DOSAR", run);

}  // namespace
