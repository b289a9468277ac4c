// saft-bench data-page [--lines N] [--home DIR]: the data screen over a large ledger. Makes (or
// reuses) a project of N ledger lines (default 20 M; more than the grid caches) with 1.2 VAT rows
// per line in DuckDB directly; then, with flags on 1 % and on 20 % of the lines and VAT rows: the
// keys builds of the screen (unfiltered, by a text search, by one column, by problems) with the
// file's growth, random pages and a scripted scroll of the grid, the screen's load (21 counts, the
// problem counts and its first reload) and the whole-file search.
//
// saft-bench data-page FILE… --home DIR: the same screen, the whole-file search and the D300
// computation on the project of real (generated) files, built once under DIR.
#include <unistd.h>

#include <QApplication>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/ui/d300_page.h"
#include "velmora_saft/ui/data_page.h"
#include "velmora_saft/ui/data_query.h"
#include "velmora_saft/ui/models.h"
#include "velmora_saft/ui/search_dialog.h"

namespace {

namespace fs = std::filesystem;
namespace S = velmora_saft::core::schema;
namespace M = velmora_saft::ui::models;
namespace P = velmora_saft::ui::pages;
using velmora_saft::core::store::Project;
using json = nlohmann::ordered_json;

double since(double t0) { return saft_bench::now_seconds() - t0; }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

double file_mb(Project& p) {
    p.con.execute("CHECKPOINT");
    std::error_code ec;
    const auto n = fs::file_size(p.db_path, ec);
    return ec ? 0.0 : static_cast<double>(n) / 1048576.0;
}

// N ledger lines; every fifth line owns two VAT rows, the others one; a few thousand master rows
// so that every section has something to count.
void make_project(const fs::path& db, std::int64_t lines) {
    fs::remove(db);
    fs::remove(fs::path(db.string() + ".wal"));
    Project p(db);
    const std::string n = std::to_string(lines);
    p.con.execute(
        "INSERT INTO gl_entries (_row, _file, _line, JournalID, TransactionID, TransactionDate, AccountID, "
        "Description, DebitAmount, CreditAmount) "
        "SELECT range + 1, 0, 100 + 9 * range, 'J' || (range // 100000), 'T' || (range // 2), "
        "DATE '2025-01-01' + (range % 365)::INT, CASE range % 2 WHEN 0 THEN '4111' ELSE '707' END, "
        "'Factura nr. ' || range, CASE range % 2 WHEN 0 THEN ((range % 100000) / 100.0)::DECIMAL(20,2) END, "
        "CASE range % 2 WHEN 1 THEN ((range % 100000) / 100.0)::DECIMAL(20,2) END FROM range(" + n + ")");
    p.con.execute(
        "INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxType, TaxCode, TaxPercentage, TaxBase, "
        "TaxAmount) SELECT row_number() OVER (ORDER BY l, b), 0, 105 + 9 * l, l + 1, 'gl_entries', '300', "
        "CASE b WHEN 0 THEN '301101' ELSE '310309' END, 19, ((l % 100000) / 100.0)::DECIMAL(20,2), "
        "((l % 100000) * 0.19 / 100.0)::DECIMAL(20,2) "
        "FROM range(" + n + ") t(l), range(2) u(b) WHERE b = 0 OR l % 5 = 0");
    p.con.execute("INSERT INTO customers (_row, _file, _line, CustomerID, Name, AccountID) "
                  "SELECT range + 1, 0, 10 + range, 'C' || range, 'Client ' || range, '4111' FROM range(5000)");
    p.con.execute("INSERT INTO suppliers (_row, _file, _line, SupplierID, Name, AccountID) "
                  "SELECT range + 1, 0, 10 + range, 'F' || range, 'Furnizor ' || range, '401' FROM range(5000)");
    p.con.execute("INSERT INTO gl_accounts (_row, _file, _line, AccountID, AccountDescription) "
                  "SELECT range + 1, 0, 5 + range, (1000 + range)::VARCHAR, 'Cont ' || range FROM range(800)");
    p.con.execute("INSERT INTO header (_row, _file, _line, RegistrationNumber, Name) VALUES (1, 0, 3, 'RO1', 'Bench')");
    p.con.execute("CHECKPOINT");
}

bool reusable(const fs::path& db, std::int64_t lines) {
    if (!fs::exists(db)) return false;
    try {
        Project p(db);
        return p.count("gl_entries") == lines && p.count("customers") == 5000;
    } catch (const std::exception&) {
        return false;
    }
}

// Flags on one line and one VAT row in `every`, as the test engine writes them.
void flag(Project& p, int every) {
    const std::string e = std::to_string(every);
    p.con.execute("CREATE OR REPLACE TABLE _issues AS SELECT * FROM ("
                  "SELECT 'gl_entries' AS _table, _row, 'AccountID' AS col, 'VMR-B.01' AS rule_id FROM gl_entries "
                  "WHERE _row % " + e + " = 0 "
                  "UNION ALL SELECT 'tax_info', _row, 'TaxCode', 'ANAF-II.04' FROM tax_info WHERE _row % " + e +
                  " = 3) ORDER BY _table, _row");
}

// One keys build of the screen's own query, on a cursor of its own; seconds, rows and growth.
json build(Project& p, const S::Table& t, const P::DataFilters& f, const std::string& name) {
    const P::KeysQuery q = P::keys_query(t, f);
    const double before = file_mb(p);
    auto cur = p.con.cursor();
    const double t0 = saft_bench::now_seconds();
    M::build_keys(cur, q.sql, name, q.params);
    json o;
    o["seconds"] = since(t0);
    o["rows"] = p.count(name);
    o["file_growth_mb"] = file_mb(p) - before;
    return o;
}

// Every role a repaint asks of a 30-row viewport of 20 columns; ms.
double paint(const M::LazyQueryModel& m, int first) {
    const double t0 = saft_bench::now_seconds();
    const int last = std::min(first + 30, m.rowCount());
    for (int r = first; r < last; ++r)
        for (int c = 0; c < std::min(20, m.columnCount()); ++c) {
            const QModelIndex i = m.index(r, c);
            (void)m.flags(i);
            for (int role : {int(Qt::DisplayRole), int(Qt::TextAlignmentRole), int(Qt::BackgroundRole),
                             int(Qt::ForegroundRole), int(Qt::ToolTipRole)})
                (void)m.data(i, role);
        }
    return since(t0) * 1000.0;
}

// Random pages (ms) and a scripted scroll: 600 wheel steps of 3 rows, 60 page-downs of 30 rows
// and 20 drags of the scroll bar to random places, each step a viewport repaint.
void grid_timings(Project& p, const std::string& keys, json& out) {
    S::LineSqlOptions keyed;
    keyed.keys = keys;
    M::LazyOptions o;
    o.source_table = "gl_entries";
    o.keys = M::KeysOption{std::nullopt, keys};
    M::LazyQueryModel m(p, S::line_with_tax_sql("gl_entries", keyed), nullptr, o);
    std::mt19937_64 rng(20250801);
    const std::int64_t pages = std::max<std::int64_t>(1, (m.count() + M::PAGE - 1) / M::PAGE);
    std::uniform_int_distribution<std::int64_t> pick(0, pages - 1);
    std::vector<double> ms;
    for (int i = 0; i < 100; ++i) {
        std::int64_t page = pick(rng);
        while (m.is_cached(page)) page = pick(rng);
        const double t0 = saft_bench::now_seconds();
        m._page(page);
        ms.push_back(since(t0) * 1000.0);
    }
    out["page_ms_p50"] = percentile(ms, 0.5);
    out["page_ms_p95"] = percentile(ms, 0.95);
    out["page_ms_max"] = percentile(ms, 1.0);

    std::vector<double> steps;
    int row = 0;
    for (int i = 0; i < 600; ++i, row += 3) steps.push_back(paint(m, row));
    for (int i = 0; i < 60; ++i, row += 30) steps.push_back(paint(m, row));
    std::uniform_int_distribution<int> anywhere(0, std::max(0, m.rowCount() - 30));
    for (int i = 0; i < 20; ++i) steps.push_back(paint(m, anywhere(rng)));
    out["scroll_steps"] = steps.size();
    out["scroll_ms_p50"] = percentile(steps, 0.5);
    out["scroll_ms_worst"] = percentile(steps, 1.0);
}

// The screen's load as the window calls it: 21 counts, the problem counts and the first reload.
void page_load(Project& p, json& out) {
    {
        const double t0 = saft_bench::now_seconds();
        for (const S::Table* t : S::ALL_TABLES)
            if (t->name != "tax_info" && t->name != "analysis") (void)p.count(t->name);
        out["counts_21_seconds"] = since(t0);
    }
    {
        const double t0 = saft_bench::now_seconds();
        (void)P::problem_counts(p);
        out["problem_counts_seconds"] = since(t0);
    }
    P::DataPage page;
    const double t0 = saft_bench::now_seconds();
    page.load(&p);
    out["load_seconds"] = since(t0);
    out["load_grid_rows"] = qobject_cast<M::LazyQueryModel*>(page.grid->model())->count();
}

void whole_file_search(Project& p, const std::string& term, json& out) {
    auto cur = p.con.cursor();
    const double t0 = saft_bench::now_seconds();
    const auto hits = P::count_hits(cur, term);
    out["search_term"] = term;
    out["search_seconds"] = since(t0);
    std::int64_t total = 0;
    for (const auto& [t, n] : hits) total += n;
    out["search_hits"] = total;
}

int synthetic(std::int64_t lines, const fs::path& home) {
    fs::create_directories(home);
    const fs::path db = home / ("data-page-" + std::to_string(lines) + ".duckdb");
    json out;
    out["lines"] = lines;
    const double t_make = saft_bench::now_seconds();
    const bool reused = reusable(db, lines);
    if (!reused) make_project(db, lines);
    out["reused_project"] = reused;
    out["make_seconds"] = since(t_make);

    Project p(db);
    out["vat_rows"] = p.count("tax_info");
    out["file_mb"] = file_mb(p);
    const S::Table& gl = S::by_name("gl_entries");
    json builds;
    builds["unfiltered"] = build(p, gl, {}, "_data_view_keys_0");
    builds["search"] = build(p, gl, {"nr. 1234567", std::nullopt, "", false}, "_data_view_keys_1");
    builds["column"] = build(p, gl, {"", P::ColumnRef{"i", "AccountID"}, "707", false}, "_data_view_keys_1");
    builds["vat_column"] = build(p, gl, {"", P::ColumnRef{"x", "TaxCode"}, "310309", false}, "_data_view_keys_1");
    out["keys_builds"] = builds;

    for (int every : {100, 5}) {
        json f;
        flag(p, every);
        f["problems"] = build(p, gl, {"", std::nullopt, "", true}, "_data_view_keys_1");
        page_load(p, f);
        out[every == 100 ? "flags_1pct" : "flags_20pct"] = f;
    }
    (void)build(p, gl, {}, "_data_view_keys_0");
    grid_timings(p, "_data_view_keys_0", out);
    whole_file_search(p, "nr. 1234567", out);
    out["peak_rss_mb"] = saft_bench::peak_rss_mb();
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

int files(const std::vector<fs::path>& xml, const fs::path& home) {
    setenv("VELMORA_SAFT_HOME", home.c_str(), 1);
    json out;
    std::int64_t bytes = 0;
    for (const auto& f : xml) bytes += static_cast<std::int64_t>(fs::file_size(f));
    out["input_mb"] = static_cast<double>(bytes) / 1048576.0;
    const double t0 = saft_bench::now_seconds();
    auto p = Project::build(xml);
    out["build_or_reuse_seconds"] = since(t0);
    out["ledger_lines"] = p->count("gl_entries");
    out["vat_rows"] = p->count("tax_info");
    // Flags as a test run leaves them on a fifth of the ledger, when the project has none.
    try {
        (void)p->scalar("SELECT COUNT(*) FROM _issues");
    } catch (const std::exception&) {
        flag(*p, 5);
    }
    page_load(*p, out);
    const auto term = p->scalar("SELECT \"Description\" FROM gl_entries WHERE _row = (SELECT COUNT(*) / 2 FROM gl_entries)");
    whole_file_search(*p, term.is_null() ? std::string("Factura") : term.to_string(), out);
    // An amount as the window shows it: "12.345" is searched as itself and as 12345 (two patterns).
    json grouped;
    whole_file_search(*p, "12.345", grouped);
    out["search_grouped_seconds"] = grouped["search_seconds"];
    const double t1 = saft_bench::now_seconds();
    const auto data = P::D300Page::compute(*p);
    out["d300_compute_seconds"] = since(t1);
    out["d300_has_data"] = data.form.has_data;
    out["peak_rss_mb"] = saft_bench::peak_rss_mb();
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

int run(const std::vector<std::string>& args) {
    std::int64_t lines = 20'000'000;
    fs::path home = fs::temp_directory_path() / "saft-bench-data-page";
    std::vector<fs::path> xml;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--lines" && i + 1 < args.size()) lines = std::stoll(args[++i]);
        else if (args[i] == "--home" && i + 1 < args.size()) home = args[++i];
        else if (!args[i].starts_with("--")) xml.emplace_back(args[i]);
        else {
            return saft_bench::usage("data-page");
        }
    }
    // Timed pages are pages not cached: with no more pages than the model keeps there would be
    // none left to pick.
    const std::int64_t least = M::PAGE * static_cast<std::int64_t>(M::MAX_PAGES);
    if (xml.empty() && lines <= least) {
        const std::string why =
            "--lines cere mai mult de " + velmora_saft::core::num::integer(least) + " de linii\n";
        std::fputs(why.c_str(), stderr);
        return saft_bench::usage("data-page");
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int argc = 1;
    char name[] = "saft-bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    return xml.empty() ? synthetic(lines, home) : files(xml, home);
}

const saft_bench::Register reg("data-page", "saft-bench data-page [--lines N] [--home DOSAR] [FIȘIER…]", run);

}  // namespace
