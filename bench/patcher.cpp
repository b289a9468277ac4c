// saft-bench locate-edits FILE --home DIR [--n K]: corrections picked at the start, the middle and
// the end of every record table that holds rows, located in one pass; prints the pass's speed
// beside an Expat parse-only pass of the same file, whether every place holds the expected
// value, the largest offset found and the peak memory.
//
// saft-bench apply FILE… --home DIR --out PATH… [--spread N] [--totals] [--no-digest]: applies the
// project's stored corrections (with --spread, first stores N corrections spread over the files'
// records) and prints {"seconds", "expat_seconds", "steps" (the writer's seconds per step),
// "applied", "refused", "outputs", "peak_rss_mb"};
// --no-digest writes as for a project stored without whole-file digests, to measure their cost.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "velmora_saft/core/digest.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/editor/patcher.h"

namespace {

namespace fs = std::filesystem;
namespace S = velmora_saft::core::schema;
namespace M = velmora_saft::editor::model;
namespace P = velmora_saft::editor::patcher;
namespace store = velmora_saft::core::store;
using velmora_saft::core::Value;

struct Args {
    std::vector<fs::path> files;
    std::vector<fs::path> out;
    std::string home;
    std::int64_t n = 3;
    std::int64_t spread = 0;
    bool totals = false;
    bool digest = true;
};

Args parse(const std::vector<std::string>& args) {
    Args a;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool more = i + 1 < args.size();
        if (args[i] == "--home" && more) a.home = args[++i];
        else if (args[i] == "--out" && more) a.out.emplace_back(args[++i]);
        else if (args[i] == "--n" && more) a.n = std::stoll(args[++i]);
        else if (args[i] == "--spread" && more) a.spread = std::stoll(args[++i]);
        else if (args[i] == "--totals") a.totals = true;
        else if (args[i] == "--no-digest") a.digest = false;
        else a.files.emplace_back(args[i]);
    }
    return a;
}

// Corrections of `per_table` rows of every record table of a file, evenly spread in row order:
// the last character of the first text field of each row that holds one is changed.
std::vector<M::Edit> spread_edits(store::Project& p, std::int64_t file, std::int64_t per_table) {
    std::vector<M::Edit> out;
    for (const auto& rt : M::RECORD_TAG) {
        const std::string table(rt.table);
        const std::string q = velmora_saft::core::db::quote_ident(table);
        const auto rows = p.con.query("SELECT min(_row), max(_row) FROM " + q + " WHERE _file = ?", {Value(file)});
        if (rows.empty() || rows.rows[0][0].is_null()) continue;
        const std::int64_t lo = rows.rows[0][0].as_int(), hi = rows.rows[0][1].as_int();
        for (std::int64_t k = 0; k < per_table; ++k) {
            const std::int64_t row = per_table == 1 ? hi : lo + (hi - lo) * k / (per_table - 1);
            for (const S::Col* c : P::_own_columns(table)) {
                if (c->kind != S::Kind::TEXT || c->path.find('/') != std::string::npos) continue;
                const Value v = p.con.scalar("SELECT " + velmora_saft::core::db::quote_ident(c->name) + " FROM " + q +
                                                " WHERE _row = ?",
                                            {Value(row)});
                std::string text = v.is_null() ? std::string() : v.to_string();
                // The same length, one byte changed: a byte comparison of the copy shows each one.
                if (text.empty() || static_cast<unsigned char>(text.back()) >= 0x80 || text.back() == ' ') continue;
                text.back() = text.back() == 'X' ? 'Y' : 'X';
                try {
                    out.push_back(M::make_edit(p, table, row, c->name, text));
                } catch (const M::EditError&) {
                    continue;
                }
                break;
            }
        }
    }
    return out;
}

// CPU seconds of this thread: steadier than the wall clock on a shared machine.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// (wall, cpu) seconds of an Expat parse-only pass.
std::pair<double, double> expat_pass(const fs::path& file) {
    const double t0 = saft_bench::now_seconds(), c0 = cpu_seconds();
    const P::SourceFile f(file);
    P::_parse_only(f);
    return {saft_bench::now_seconds() - t0, cpu_seconds() - c0};
}

int locate_edits(const std::vector<std::string>& raw) {
    const Args a = parse(raw);
    if (a.files.size() != 1 || a.home.empty()) {
        return saft_bench::usage("locate-edits");
    }
    setenv("VELMORA_SAFT_HOME", a.home.c_str(), 1);
    nlohmann::ordered_json out;
    try {
        auto p = store::Project::build(a.files, {});
        const std::vector<M::Edit> edits = spread_edits(*p, 0, a.n);
        const double bytes = static_cast<double>(fs::file_size(a.files[0]));
        const auto [expat, expat_cpu] = expat_pass(a.files[0]);
        const double t0 = saft_bench::now_seconds();
        const P::Signatures ident = P::_identify(*p, 0, edits);
        const double t1 = saft_bench::now_seconds(), c1 = cpu_seconds();
        const auto found = P::locate(a.files[0], edits, {}, ident);
        const double t2 = saft_bench::now_seconds(), c2 = cpu_seconds();
        std::int64_t exact = 0, max_offset = 0, past_4gib = 0;
        const P::SourceFile f(a.files[0]);
        for (std::size_t i = 0; i < edits.size(); ++i) {
            const auto& places = found.found[i];
            if (places.size() != 1 || !M::same_value(places[0].text, edits[i].old, edits[i].kind)) continue;
            // The bytes at the offsets hold the value the parser reported.
            const P::Span s = P::_content_span(f, places[0]);
            std::string b(static_cast<std::size_t>(s.end - s.start), '\0');
            f.read_exact(s.start, b.data(), b.size());
            if (!s.tag && M::same_value(b, edits[i].old, edits[i].kind)) ++exact;
            max_offset = std::max(max_offset, places[0].start);
            if (places[0].start >= (std::int64_t{1} << 32)) ++past_4gib;
        }
        out["corrections"] = edits.size();
        out["exact"] = exact;
        out["past_4gib"] = past_4gib;
        out["max_offset"] = max_offset;
        out["identify_seconds"] = t1 - t0;
        out["seconds"] = t2 - t1;
        out["mb_per_s"] = bytes / 1048576.0 / (t2 - t1);
        out["expat_seconds"] = expat;
        out["expat_mb_per_s"] = bytes / 1048576.0 / expat;
        out["cpu_seconds"] = c2 - c1;
        out["expat_cpu_seconds"] = expat_cpu;
        out["peak_rss_mb"] = saft_bench::peak_rss_mb();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    saft_bench::print_json(out);
    return 0;
}

int apply(const std::vector<std::string>& raw) {
    const Args a = parse(raw);
    if (a.files.empty() || a.home.empty() || a.out.size() != a.files.size()) {
        return saft_bench::usage("apply");
    }
    setenv("VELMORA_SAFT_HOME", a.home.c_str(), 1);
    nlohmann::ordered_json out;
    try {
        auto p = store::Project::build(a.files, {});
        if (a.spread > 0) {
            M::delete_edits(*p);
            std::vector<M::Edit> all;
            std::int64_t tables = 0;
            for (const auto& rt : M::RECORD_TAG)
                if (p->count(std::string(rt.table)) > 0) ++tables;
            const std::int64_t per = std::max<std::int64_t>(1, a.spread / std::max<std::int64_t>(1, tables));
            for (std::size_t fi = 0; fi < a.files.size(); ++fi)
                for (M::Edit& e : spread_edits(*p, static_cast<std::int64_t>(fi), per)) all.push_back(std::move(e));
            M::save_edits(*p, all);
        }
        const std::vector<M::Edit> edits = M::load_edits(*p);
        double expat = 0, expat_cpu = 0;
        for (const auto& f : a.files) {
            const auto [w, c] = expat_pass(f);
            expat += w;
            expat_cpu += c;
        }
        std::map<std::int64_t, fs::path> targets;
        for (std::size_t i = 0; i < a.out.size(); ++i) targets[static_cast<std::int64_t>(i)] = a.out[i];
        P::ApplyOptions o;
        o.recompute_totals = a.totals;
        // The project is built with its digests either way; only the writer's use of them differs.
        velmora_saft::core::digest::_set_enabled(a.digest);
        P::_step_seconds() = {};
        const double t0 = saft_bench::now_seconds(), c0 = cpu_seconds();
        const P::ApplyReport r = P::apply_edits(*p, edits, targets, o);
        const double seconds = saft_bench::now_seconds() - t0, cpu = cpu_seconds() - c0;
        double bytes = 0;
        for (const auto& f : a.files) bytes += static_cast<double>(fs::file_size(f));
        out["digest"] = a.digest;
        out["seconds"] = seconds;
        out["mb_per_s"] = bytes / 1048576.0 / seconds;
        out["expat_seconds"] = expat;
        out["ratio"] = seconds / expat;
        out["cpu_seconds"] = cpu;
        out["expat_cpu_seconds"] = expat_cpu;
        const P::StepSeconds& s = P::_step_seconds();
        out["steps"] = {{"check", s.check},         {"locate", s.locate}, {"copy_read", s.read},
                        {"copy_digest", s.digest},  {"copy_write", s.write}, {"kernel_copy", s.kernel_copy},
                        {"sync", s.sync},           {"log", s.log},       {"place", s.place}};
        out["applied"] = r.applied.size();
        nlohmann::ordered_json refused = nlohmann::ordered_json::array();
        for (const auto& [e, why] : r.refused) refused.push_back({{"id", e.id ? Value(*e.id).to_string() : ""}, {"reason", why}});
        out["refused"] = refused;
        nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
        for (const auto& [_, path] : r.outputs) outputs.push_back(path.string());
        out["outputs"] = outputs;
        out["peak_rss_mb"] = saft_bench::peak_rss_mb();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    saft_bench::print_json(out);
    return 0;
}

const saft_bench::Register reg_locate("locate-edits", "saft-bench locate-edits FIȘIER --home DOSAR [--n K]", locate_edits);
const saft_bench::Register reg_apply("apply", "saft-bench apply FIȘIER… --home DOSAR --out CALE… [--spread N] [--totals] [--no-digest]", apply);

}  // namespace
