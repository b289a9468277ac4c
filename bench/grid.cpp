// saft-bench grid [--rows N] [--pages P] [--home DIR]: the paged grid model over a large ledger.
// Makes (or reuses) a project of N ledger lines (default 20 M; more than the model caches) with
// N/2 VAT rows in DuckDB directly, then measures the keys build, P keyed pages (default 200) with
// the VAT join at random depths beside the same pages read by a bare query on the keys table, a
// 40x20 viewport from the cache, resident memory over 5P/2 random jumps, and P/2 OFFSET pages over
// a 1M-row result table. Then, with flags on 20 % of the lines
// and VAT rows and 200 000 pending corrections: the flag fill of P/2 pages, the viewport with every
// mark (data and flags), reading the pending corrections, and a typed correction's round trip
// (save, read again, repaint).
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/ui/models.h"

namespace {

namespace fs = std::filesystem;
namespace S = velmora_saft::core::schema;
namespace M = velmora_saft::ui::models;
using velmora_saft::core::store::Project;

constexpr std::int64_t RESULT_ROWS = 1'000'000;
constexpr std::int64_t PENDING = 200'000;

double rss_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Ledger lines in file order; every second line carries one VAT row, numbered in the same order.
void make_project(const fs::path& db, std::int64_t rows) {
    fs::remove(db);
    fs::remove(fs::path(db.string() + ".wal"));
    Project p(db);
    const std::string n = std::to_string(rows);
    p.con.execute(
        "INSERT INTO gl_entries (_row, _file, _line, JournalID, TransactionID, TransactionDate, AccountID, "
        "Description, DebitAmount, CreditAmount) "
        "SELECT range + 1, 0, 100 + 9 * range, 'J' || (range // 100000), 'T' || (range // 2), "
        "DATE '2025-01-01' + (range % 365)::INT, CASE range % 2 WHEN 0 THEN '4111' ELSE '707' END, "
        "'Factura nr. ' || range, CASE range % 2 WHEN 0 THEN ((range % 100000) / 100.0)::DECIMAL(20,2) END, "
        "CASE range % 2 WHEN 1 THEN ((range % 100000) / 100.0)::DECIMAL(20,2) END FROM range(" + n + ")");
    p.con.execute(
        "INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxType, TaxCode, TaxPercentage, TaxBase, "
        "TaxAmount) SELECT range + 1, 0, 105 + 18 * range, 2 * range + 1, 'gl_entries', '300', '301101', 19, "
        "((range % 100000) / 100.0)::DECIMAL(20,2), ((range % 100000) * 0.19 / 100.0)::DECIMAL(20,2) "
        "FROM range(" + std::to_string(rows / 2) + ")");
    p.con.execute("CREATE OR REPLACE TABLE f_bench AS SELECT 'gl_entries' AS _table, range + 1 AS _row, "
                  "100 + 9 * range AS _line, 'Factura nr. ' || range AS \"Descriere\", "
                  "((range % 100000) / 100.0)::DECIMAL(20,2) AS \"Debit\" FROM range(" +
                  std::to_string(RESULT_ROWS) + ")");
    p.con.execute("CHECKPOINT");
}

bool reusable(const fs::path& db, std::int64_t rows) {
    if (!fs::exists(db)) return false;
    try {
        Project p(db);
        return p.count("gl_entries") == rows && p.count("tax_info") == rows / 2 && p.count("f_bench") == RESULT_ROWS;
    } catch (const std::exception&) {
        return false;
    }
}

// Every role a repaint asks of a 40 x 20 viewport, and flags() per cell; ms.
double paint(const M::LazyQueryModel& m, int first) {
    const double t0 = saft_bench::now_seconds();
    for (int r = first; r < first + 40; ++r)
        for (int c = 0; c < std::min(20, m.columnCount()); ++c) {
            const QModelIndex i = m.index(r, c);
            (void)m.flags(i);
            for (int role : {int(Qt::DisplayRole), int(Qt::TextAlignmentRole), int(Qt::BackgroundRole),
                             int(Qt::ForegroundRole), int(Qt::ToolTipRole), int(Qt::FontRole)})
                (void)m.data(i, role);
        }
    return (saft_bench::now_seconds() - t0) * 1000.0;
}

// Flags on every fifth line (a whole-row mark and AccountID) and VAT row (TaxCode), in the order
// the test engine writes them; PENDING corrections of Description spread over the ledger.
void add_marks(Project& p, std::int64_t rows) {
    p.con.execute(
        "CREATE TABLE _issues AS SELECT * FROM ("
        "SELECT 'gl_entries' AS _table, _row, 'AccountID' AS col, 'VMR-B.01' AS rule_id FROM gl_entries WHERE _row % 5 = 0 "
        "UNION ALL SELECT 'gl_entries', _row, NULL, 'ANAF-I.06b' FROM gl_entries WHERE _row % 5 = 0 "
        "UNION ALL SELECT 'tax_info', _row, 'TaxCode', 'ANAF-II.04' FROM tax_info WHERE _row % 5 = 0) "
        "ORDER BY _table, _row");
    velmora_saft::editor::model::_ensure(p);
    const std::int64_t n = std::min(PENDING, rows), step = std::max<std::int64_t>(1, rows / PENDING);
    // By column name: a column the store gains later takes its default.
    p.con.execute("INSERT INTO _edits (id, tbl, row_id, col, old, new, file, anchor_line, anchor_tag, up, path, kind, "
                  "note, source, created) SELECT range + 1, 'gl_entries', 1 + range * " + std::to_string(step) +
                  ", 'Description', 'Factura nr. ' || (range * " + std::to_string(step) + "), 'Factura corectată', 0, "
                  "100 + 9 * range * " + std::to_string(step) + ", 'TransactionLine', 0, 'Description', 'TEXT', '', "
                  "'manual', now()::TIMESTAMP FROM range(" + std::to_string(n) + ")");
}

// Random pages of a model, each timed in ms; `picked` receives the pages.
std::vector<double> time_pages(const M::LazyQueryModel& m, int samples, std::mt19937_64& rng,
                               std::vector<std::int64_t>* picked = nullptr) {
    const std::int64_t pages = std::max<std::int64_t>(1, (m.count() + M::PAGE - 1) / M::PAGE);
    std::uniform_int_distribution<std::int64_t> pick(0, pages - 1);
    std::vector<double> ms;
    for (int i = 0; i < samples; ++i) {
        std::int64_t page = pick(rng);
        while (m.is_cached(page)) page = pick(rng);
        const double t0 = saft_bench::now_seconds();
        m._page(page);
        ms.push_back((saft_bench::now_seconds() - t0) * 1000.0);
        if (picked) picked->push_back(page);
    }
    return ms;
}

int run(const std::vector<std::string>& args) {
    std::int64_t rows = 20'000'000;
    int samples = 200;
    fs::path home = fs::temp_directory_path() / "saft-bench-grid";
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--rows") rows = std::stoll(args[i + 1]);
        else if (args[i] == "--pages") samples = std::stoi(args[i + 1]);
        else if (args[i] == "--home") home = args[i + 1];
        else {
            return saft_bench::usage("grid");
        }
    }
    // Timed pages are pages not cached: with no more pages than the model keeps there would be
    // none left to pick.
    if (rows <= M::PAGE * static_cast<std::int64_t>(M::MAX_PAGES) || samples < 2) {
        const std::string why = "--rows cere mai mult de " +
                                velmora_saft::core::num::integer(M::PAGE * static_cast<std::int64_t>(M::MAX_PAGES)) +
                                " de rânduri, --pages cel puțin 2\n";
        std::fputs(why.c_str(), stderr);
        return saft_bench::usage("grid");
    }
    fs::create_directories(home);
    const fs::path db = home / ("grid-" + std::to_string(rows) + ".duckdb");

    // The data is checked and made in a child process, before this one touches DuckDB, so the
    // peak memory below is the grid's alone.
    const pid_t child = fork();
    if (child == 0) {
        try {
            if (reusable(db, rows)) _exit(0);
            make_project(db, rows);
            _exit(3);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            _exit(1);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3)) return 1;
    const bool reused = WEXITSTATUS(status) == 0;

    int argc = 1;
    char name[] = "saft-bench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    Project p(db);
    // Marks of an earlier run would change the plain measurements: they are added further down.
    p.con.execute("DROP TABLE IF EXISTS _issues");
    p.con.execute("DROP TABLE IF EXISTS _edits");
    nlohmann::ordered_json out;
    out["rows"] = rows;
    out["reused_project"] = reused;

    // Keys of every line and its VAT rows, on a cursor of its own as the data screen does.
    {
        auto cur = p.con.cursor();
        const double t0 = saft_bench::now_seconds();
        M::build_keys(cur, S::line_keys_sql("gl_entries"), "_data_view_keys_0");
        out["build_keys_seconds"] = saft_bench::now_seconds() - t0;
    }

    S::LineSqlOptions keyed;
    keyed.keys = "_data_view_keys_0";
    M::LazyOptions o;
    o.source_table = "gl_entries";
    o.keys = M::KeysOption{std::nullopt, "_data_view_keys_0"};
    std::mt19937_64 rng(20250801);
    {
        const double t0 = saft_bench::now_seconds();
        M::LazyQueryModel m(p, S::line_with_tax_sql("gl_entries", keyed), nullptr, o);
        out["model_seconds"] = saft_bench::now_seconds() - t0;
        out["grid_rows"] = m.count();

        std::vector<std::int64_t> picked;
        const auto ms = time_pages(m, samples, rng, &picked);
        out["page_ms_p50"] = percentile(ms, 0.5);
        out["page_ms_p99"] = percentile(ms, 0.99);
        out["page_ms_max"] = percentile(ms, 1.0);
        out["split_pages"] = m.split_pages();
        // The same pages read by a bare query on the keys table: what a page cannot beat.
        {
            auto cur = p.con.cursor();
            std::vector<double> bare;
            for (const std::int64_t page : picked) {
                const double t0b = saft_bench::now_seconds();
                (void)cur.query("SELECT * FROM _data_view_keys_0 WHERE _rn BETWEEN " +
                                std::to_string(page * M::PAGE + 1) + " AND " + std::to_string((page + 1) * M::PAGE));
                bare.push_back((saft_bench::now_seconds() - t0b) * 1000.0);
            }
            out["bare_keys_ms_p50"] = percentile(bare, 0.5);
            out["bare_keys_ms_p99"] = percentile(bare, 0.99);
            out["bare_keys_ms_max"] = percentile(bare, 1.0);
        }

        // A viewport of 40 rows x 20 columns from a cached page, every role a repaint asks for.
        const int first = static_cast<int>(std::min<std::int64_t>(m.count() - 40, 12345));
        m._page(first / M::PAGE);
        m._page((first + 39) / M::PAGE);
        std::vector<double> view;
        for (int rep = 0; rep < 50; ++rep) {
            const double t0v = saft_bench::now_seconds();
            for (int r = first; r < first + 40; ++r)
                for (int c = 0; c < std::min(20, m.columnCount()); ++c)
                    for (int role : {int(Qt::DisplayRole), int(Qt::TextAlignmentRole), int(Qt::BackgroundRole),
                                     int(Qt::ForegroundRole), int(Qt::ToolTipRole), int(Qt::FontRole)})
                        (void)m.data(m.index(r, c), role);
            view.push_back((saft_bench::now_seconds() - t0v) * 1000.0);
        }
        out["viewport_ms_p50"] = percentile(view, 0.5);
        out["viewport_ms_max"] = percentile(view, 1.0);

        // Resident memory over 500 random jumps, then the same jumps again: the first pass also
        // fills DuckDB's block cache (bounded by its memory limit) with the blocks it touches; on
        // the replay those are warm, so any growth left would be the model's own.
        const std::int64_t pages = (m.count() + M::PAGE - 1) / M::PAGE;
        std::uniform_int_distribution<std::int64_t> pick(0, pages - 1);
        std::vector<std::int64_t> route;
        for (int i = 0; i < samples * 5 / 2; ++i) route.push_back(pick(rng));
        auto jump_all = [&](std::vector<double>& ms) {
            for (const std::int64_t page : route) {
                const double t0j = saft_bench::now_seconds();
                m._page(page);
                ms.push_back((saft_bench::now_seconds() - t0j) * 1000.0);
            }
        };
        const double before = rss_mb();
        std::vector<double> jumps, replay;
        jump_all(jumps);
        const double after = rss_mb();
        jump_all(replay);
        out["rss_mb_before_jumps"] = before;
        const std::string jumped = velmora_saft::core::num::integer(static_cast<std::int64_t>(route.size()));
        out["rss_mb_after_" + jumped + "_jumps"] = after;
        out["rss_mb_after_replay"] = rss_mb();
        out["jump_ms_p50"] = percentile(jumps, 0.5);
        out["jump_ms_p99"] = percentile(jumps, 0.99);
        out["cached_pages"] = m.cached_pages();
    }

    // OFFSET pages over a result table of 1M rows (one-table scan: stable order).
    {
        M::LazyOptions r;
        r.fields = {"Debit"};
        M::LazyQueryModel m(p, "SELECT * FROM f_bench", nullptr, r);
        const auto ms = time_pages(m, samples / 2, rng);
        out["offset_rows"] = m.count();
        out["offset_page_ms_p50"] = percentile(ms, 0.5);
        out["offset_page_ms_p99"] = percentile(ms, 0.99);
    }
    // The same grid with flags and pending corrections.
    {
        double t0 = saft_bench::now_seconds();
        add_marks(p, rows);
        out["marks_seconds"] = saft_bench::now_seconds() - t0;
        t0 = saft_bench::now_seconds();
        M::LazyQueryModel m(p, S::line_with_tax_sql("gl_entries", keyed), nullptr, o);
        out["marked_model_seconds"] = saft_bench::now_seconds() - t0;
        out["pending"] = m.pending().size();
        m.on_edit = [&p](const M::Source& src, const std::string& text) {
            namespace E = velmora_saft::editor::model;
            E::save_edit(p, E::make_edit(p, src.table, src.row, src.field, text));
            return true;
        };

        // The flag fill of a page whose rows are cached: two range queries.
        const std::int64_t pages = (m.count() + M::PAGE - 1) / M::PAGE;
        std::uniform_int_distribution<std::int64_t> pick(0, pages - 1);
        std::vector<double> fill;
        for (int i = 0; i < samples / 2; ++i) {
            std::int64_t page = pick(rng);
            while (m.is_flag_cached(page)) page = pick(rng);
            m._page(page);
            const double t0f = saft_bench::now_seconds();
            (void)m._row_issues(page * M::PAGE);
            fill.push_back((saft_bench::now_seconds() - t0f) * 1000.0);
        }
        out["flag_fill_ms_p50"] = percentile(fill, 0.5);
        out["flag_fill_ms_max"] = percentile(fill, 1.0);

        const int first = static_cast<int>(std::min<std::int64_t>(m.count() - 40, 12345));
        (void)paint(m, first);  // pages and flags read once
        std::vector<double> view;
        for (int rep = 0; rep < 50; ++rep) view.push_back(paint(m, first));
        out["marked_viewport_ms_p50"] = percentile(view, 0.5);
        out["marked_viewport_ms_max"] = percentile(view, 1.0);

        std::vector<double> reload;
        for (int rep = 0; rep < 10; ++rep) {
            const double t0r = saft_bench::now_seconds();
            m.reload_pending();
            reload.push_back((saft_bench::now_seconds() - t0r) * 1000.0);
        }
        out["reload_pending_ms_p50"] = percentile(reload, 0.5);

        // Typed corrections of cells in the viewport: setData (save + read again), then the repaint.
        int debit = -1;
        for (int c = 0; c < m.columnCount(); ++c)
            if (m.visible()[static_cast<std::size_t>(c)] >= 0 &&
                m.all_cols()[static_cast<std::size_t>(m.visible()[static_cast<std::size_t>(c)])] == "DebitAmount")
                debit = c;
        std::vector<double> trip, repaint;
        for (int r = first; r < first + 40 && debit >= 0; r += 2) {
            const double t0s = saft_bench::now_seconds();
            if (!m.setData(m.index(r, debit), QString::number(r) + QStringLiteral(",25"))) continue;
            trip.push_back((saft_bench::now_seconds() - t0s) * 1000.0);
            repaint.push_back(paint(m, first));
        }
        out["set_data_ms_p50"] = percentile(trip, 0.5);
        out["set_data_ms_max"] = percentile(trip, 1.0);
        out["repaint_after_edit_ms_p50"] = percentile(repaint, 0.5);
        out["pending_after_edits"] = m.pending().size();
    }
    out["peak_rss_mb"] = saft_bench::peak_rss_mb();
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

saft_bench::Register reg("grid", "saft-bench grid [--rows N] [--pages N] [--home DOSAR]", run);

}  // namespace
