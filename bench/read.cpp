// saft-bench read FILE... [--no-digest]: the streaming reader alone, into a sink that only counts
// rows; --no-digest leaves out the whole-file digest the reader takes, to measure its cost.
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "velmora_saft/core/digest.h"
#include "velmora_saft/core/parser.h"

namespace {

namespace S = velmora_saft::core::schema;
namespace P = velmora_saft::core::parser;

// Parses the given files one after another through a sink that hands out row ids and adds up value
// sizes but stores nothing, so the time is mostly the reader's own. One sink and one Meta serve
// all files, so ids and totals run on from file to file. The digest switch is set before the clock
// starts, and a parse error ends the command without JSON.
class CountingSink : public P::RowSink {
public:
    // Ids start at 1 and count separately for each table.
    std::int64_t next_id(const S::Table& t) override { return ++ids_[slot(t)]; }
    void add(const S::Table& t, const P::Row& row) override {
        // Touch every value so the work of producing it cannot be skipped.
        for (const auto& v : row.values) bytes_ += v ? v->size() : 0;
    }
    std::int64_t bytes() const { return bytes_; }

private:
    // Tables are matched by address, not by name, so callers must pass the very objects listed in
    // ALL_TABLES. ids_ needs a slot for each of them.
    static std::size_t slot(const S::Table& t) {
        for (std::size_t i = 0; i < S::ALL_TABLES.size(); ++i)
            if (S::ALL_TABLES[i] == &t) return i;
        return 0;
    }
    std::array<std::int64_t, 23> ids_{};
    std::int64_t bytes_ = 0;
};

int run(const std::vector<std::string>& raw) {
    std::vector<std::string> args;
    bool digest = true;
    for (const std::string& a : raw) {
        if (a == "--no-digest") digest = false;
        else args.push_back(a);
    }
    if (args.empty()) {
        return saft_bench::usage("read");
    }
    velmora_saft::core::digest::_set_enabled(digest);
    CountingSink sink;
    S::Meta meta;
    const double t0 = saft_bench::now_seconds();
    try {
        for (std::size_t i = 0; i < args.size(); ++i)
            P::parse_file(args[i], sink, static_cast<std::int64_t>(i), meta);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double seconds = saft_bench::now_seconds() - t0;

    nlohmann::ordered_json rows = nlohmann::ordered_json::object();
    // Lists tables in ALL_TABLES order and leaves out those without rows.
    for (const S::Table* t : S::ALL_TABLES)
        if (auto it = meta.rows.find(t->name); it != meta.rows.end() && it->second > 0)
            rows[t->name] = it->second;
    nlohmann::ordered_json out;
    out["rows"] = rows;
    out["digest"] = digest;
    out["seconds"] = seconds;
    // The total covers all files: 104857600 bytes in 2 seconds give 50.
    out["mb_per_s"] = seconds > 0 ? static_cast<double>(meta.bytes_total) / 1048576.0 / seconds : 0.0;
    out["peak_rss_mb"] = saft_bench::peak_rss_mb();
    saft_bench::print_json(out);
    return 0;
}

const saft_bench::Register reg("read", "saft-bench read FIȘIER… [--no-digest]", run);

}  // namespace
