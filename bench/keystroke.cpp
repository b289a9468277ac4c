// saft-bench keystroke --home DIR [--rows N] [--keys K]: the work of one keystroke in a field of
// the row correction dialog (the correction built from the typed text, then validated) on a
// project of N rows (default 20 million: 80 % ledger lines, 10 % invoice lines, 10 % VAT blocks).
// The project is made once in DIR with generated rows and reused. Prints p50/p99/max in
// milliseconds, overall and per field.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/model.h"

namespace {

namespace fs = std::filesystem;
namespace M = velmora_saft::editor::model;
using velmora_saft::core::Value;
using velmora_saft::core::store::Project;

std::string n(std::int64_t v) { return std::to_string(v); }

// Row numbers in each large table run from 1 without gaps, because range(1, n + 1) leaves out its
// end; run() relies on this when it draws a row at random. The VAT count is what remains after two
// truncating divisions, so the three parts add up to rows: 15 gives 12, 1 and 2.
void fill(Project& p, std::int64_t rows) {
    const std::int64_t gl = rows * 8 / 10, inv = rows / 10, tax = rows - gl - inv;
    p.con.execute("INSERT INTO gl_accounts (_row, _file, _line, AccountID) VALUES (1, 0, 10, '4111'), "
                  "(2, 0, 11, '707'), (3, 0, 12, '5121')");
    // C0 to C299 cover every i % 300 used as a CustomerID below.
    p.con.execute("INSERT INTO customers (_row, _file, _line, CustomerID) SELECT i + 1, 0, 20 + i, 'C' || i "
                  "FROM range(300) t(i)");
    p.con.execute(
        "INSERT INTO gl_entries (_row, _file, _line, JournalID, TransactionID, TransactionDate, RecordID, AccountID, "
        "Description, DebitAmount, CustomerID) SELECT i, 0, 1000 + i * 3, 'J' || (i // 100000), 'T' || (i // 4), "
        "DATE '2025-01-01' + CAST(i % 365 AS INTEGER), CAST(i AS VARCHAR), "
        "CASE i % 3 WHEN 0 THEN '4111' WHEN 1 THEN '707' ELSE '5121' END, 'Linia ' || i, "
        "CAST((i % 100000) / 100.0 AS DECIMAL(20,2)), 'C' || (i % 300) FROM range(1, " + n(gl + 1) + ") t(i)");
    p.con.execute(
        "INSERT INTO sales_invoices (_row, _file, _line, InvoiceNo, LineNumber, AccountID, Amount, GrossTotal, "
        "CustomerID, InvoiceDate) SELECT i, 0, 200000000 + i * 5, 'F' || (i // 3), CAST(i % 3 + 1 AS VARCHAR), '707', "
        "CAST((i % 5000) AS DECIMAL(20,2)), CAST((i % 5000) * 1.19 AS DECIMAL(20,2)), 'C' || (i % 300), "
        "DATE '2025-01-01' + CAST(i % 365 AS INTEGER) FROM range(1, " + n(inv + 1) + ") t(i)");
    p.con.execute(
        "INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxType, TaxCode, TaxPercentage, TaxBase, "
        "TaxAmount) SELECT i, 0, 200000000 + i * 5 + 2, i, 'sales_invoices', '300', '310309', 19, 100, 19.00 "
        "FROM range(1, " + n(tax + 1) + ") t(i)");
}

struct Field {
    const char* table;
    const char* column;
    std::vector<std::string> typed;  // the text after each keystroke
};

// Nearest-rank percentile, without interpolation. The vector is a copy, so sorting leaves the
// caller's samples in order. With ten samples, 0.5 gives index 5 and 0.99 gives index 9, the
// largest; no samples give 0.
double pct(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

int run(const std::vector<std::string>& args) {
    std::string home;
    std::int64_t rows = 20'000'000, keys = 400;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool more = i + 1 < args.size();
        if (args[i] == "--home" && more) home = args[++i];
        else if (args[i] == "--rows" && more) rows = std::stoll(args[++i]);
        else if (args[i] == "--keys" && more) keys = std::stoll(args[++i]);
    }
    // Ten rows are the least that give every table a row (8, 1 and 1). With nine there would be no
    // invoice lines, and the modulo that draws a row would divide by zero.
    if (home.empty() || rows < 10) {
        return saft_bench::usage("keystroke");
    }
    nlohmann::ordered_json out;
    try {
        fs::create_directories(home);
        // The row count is part of the name, so projects of different sizes can share one
        // directory.
        const fs::path db = fs::path(home) / ("keystroke-" + n(rows) + ".duckdb");
        // Checked before the project is opened, since opening may itself create the file.
        const bool fresh = !fs::exists(db);
        const double t0 = saft_bench::now_seconds();
        Project p(db);
        if (fresh) {
            p.load_nomenclatures();
            fill(p, rows);
            p.finalize();
        }
        out["rows"] = rows;
        out["setup_seconds"] = saft_bench::now_seconds() - t0;
        out["built"] = fresh;

        // Must stay the same split as in fill(), or the rows drawn below might not exist.
        const std::int64_t gl = rows * 8 / 10, inv = rows / 10, tax = rows - gl - inv;
        const std::vector<Field> fields{
            {"gl_entries", "AccountID", {"4", "41", "411", "4111"}},
            {"gl_entries", "Description", {"I", "In", "Inc", "Inca", "Incas"}},
            {"gl_entries", "DebitAmount", {"1", "12", "123", "123,", "123,4", "123,45"}},
            {"gl_entries", "CustomerID", {"C", "C1", "C12", "C123"}},
            {"sales_invoices", "GrossTotal", {"9", "99", "99.", "99.9"}},
            {"tax_info", "TaxCode", {"3", "31", "310", "3103", "31030", "310301"}},
        };
        // A fixed seed makes runs with the same rows and keys visit the same rows.
        std::mt19937_64 rnd(7);
        std::map<std::string, std::vector<double>> per_field;
        std::vector<double> all;
        std::int64_t done = 0;
        // The count is checked only between rounds, and a round is 29 keystrokes over the six
        // fields, so the default 400 ends at 406.
        while (done < keys) {
            for (const Field& f : fields) {
                const std::string table = f.table;
                const std::int64_t limit = table == "gl_entries" ? gl : table == "tax_info" ? tax : inv;
                const auto row = static_cast<std::int64_t>(rnd() % static_cast<std::uint64_t>(limit)) + 1;
                // One row serves the whole typed sequence, as in an open dialog. The correction is
                // built and validated but not saved here.
                for (const std::string& text : f.typed) {
                    const double s = saft_bench::now_seconds();
                    // Half-typed text may be refused with an EditError. That is still a
                    // keystroke's work, so its time counts; any other exception ends the run with
                    // status 1.
                    try {
                        const M::Edit e = M::make_edit(p, f.table, row, f.column, text);
                        (void)M::validate(p, e);
                    } catch (const M::EditError&) {
                    }
                    const double ms = (saft_bench::now_seconds() - s) * 1000.0;
                    per_field[table + "." + f.column].push_back(ms);
                    all.push_back(ms);
                    ++done;
                }
            }
        }
        out["keystrokes"] = done;
        out["p50_ms"] = pct(all, 0.50);
        out["p99_ms"] = pct(all, 0.99);
        out["max_ms"] = pct(all, 1.0);
        nlohmann::ordered_json fields_out = nlohmann::ordered_json::object();
        // The map yields fields sorted by name, not in the order they were typed.
        for (const auto& [name, v] : per_field)
            fields_out[name] = {{"p50_ms", pct(v, 0.5)}, {"p99_ms", pct(v, 0.99)}, {"max_ms", pct(v, 1.0)}};
        out["fields"] = fields_out;
        out["peak_rss_mb"] = saft_bench::peak_rss_mb();
        p.close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

const saft_bench::Register reg("keystroke", "saft-bench keystroke --home DOSAR [--rows N] [--keys K]", run);

}  // namespace
