// saft-bench results [--rows N] [--home DIR]: the results page over large findings. Makes a project
// whose two result tables hold N/5 and N rows (default 1 M and 5 M) from two sections (so the
// section column is computed too), then measures, offscreen: showing each test until the grid has
// painted its first screen, a jump to the last page, and the test list refilled per keystroke of a
// search, with a small failed test shown (the usual case) and with the larger one shown (each
// refill shows the test again).
#include <malloc.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTreeWidget>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"
#include "velmora_saft/ui/results_page.h"

namespace {

namespace fs = std::filesystem;
namespace E = velmora_saft::rules::engine;
namespace P = velmora_saft::ui::pages;
using velmora_saft::core::store::Project;

void make_table(Project& p, const std::string& id, std::int64_t rows) {
    p.con.execute("CREATE OR REPLACE TABLE " + velmora_saft::core::db::quote_ident(E::table_name(id)) +
                  " AS SELECT CASE range % 5 WHEN 0 THEN 'sales_invoices' ELSE 'gl_entries' END AS _table, "
                  "range + 1 AS _row, 100 + 9 * range AS _line, 'Factura nr. ' || range AS Description, "
                  "((range % 100000) / 100.0)::DECIMAL(20,2) AS DebitAmount FROM range(" + std::to_string(rows) + ")");
}

E::Result failed(const std::string& id, std::int64_t rows) {
    E::Result r;
    r.rule = E::Rule{.id = id, .title = "Test de volum " + id, .category = E::Category::STRUCTURE,
                     .severity = E::Severity::ERROR};
    r.rule.fields = {"Description"};
    r.status = std::string(E::STATUS_FAIL);
    r.count = rows;
    r.amount = 1234.5;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// "1m", "200k", "40": a table's size as the keys of the output name it.
std::string size_tag(std::int64_t n) {
    namespace num = velmora_saft::core::num;
    if (n > 0 && n % 1'000'000 == 0) return num::integer(n / 1'000'000) + "m";
    if (n > 0 && n % 1000 == 0) return num::integer(n / 1000) + "k";
    return num::integer(n);
}

int results(const std::vector<std::string>& args) {
    fs::path home = fs::temp_directory_path() / "saft-bench-results";
    std::int64_t rows = 5'000'000;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--home") home = args[i + 1];
        else if (args[i] == "--rows") rows = std::stoll(args[i + 1]);
        else {
            return saft_bench::usage("results");
        }
    }
    if (rows < 5) return saft_bench::usage("results");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("VELMORA_SAFT_HOME", home.c_str(), 1);
    fs::create_directories(home);
    const fs::path db = home / "results.duckdb";
    fs::remove(db);
    fs::remove(fs::path(db.string() + ".wal"));

    int argc = 1;
    char name[] = "saft-bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    nlohmann::ordered_json out;
    try {
        Project p(db);
        p.finalize();
        E::run_rules(p, {});  // outcome and review tables
        std::string tags[2] = {size_tag(rows / 5), size_tag(rows)};
        std::pair<std::string, std::int64_t> sizes[2];
        for (int k = 0; k < 2; ++k) {
            std::string id = "BENCH-" + tags[k];
            for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            sizes[k] = {id, k == 0 ? rows / 5 : rows};
        }
        double t0 = saft_bench::now_seconds();
        for (const auto& [id, n] : sizes) make_table(p, id, n);
        make_table(p, "BENCH-SMALL", 40);
        p.con.execute("CHECKPOINT");
        out["make_tables_seconds"] = saft_bench::now_seconds() - t0;

        // The whole catalogue as passed tests, plus the three failed ones.
        std::vector<E::Result> rs;
        for (const E::Rule& r : velmora_saft::rules::catalog::RULES.get()) {
            E::Result x;
            x.rule = r;
            rs.push_back(x);
        }
        rs.push_back(failed("BENCH-SMALL", 40));
        for (const auto& [id, n] : sizes) rs.push_back(failed(id, n));

        P::ResultsPage page;
        page.resize(1440, 900);
        page.show();
        t0 = saft_bench::now_seconds();
        page.load(p, rs, {});
        QApplication::processEvents();
        out["load_seconds"] = saft_bench::now_seconds() - t0;

        for (std::size_t k = 0; k < 2; ++k) {
            const std::string& tag = tags[k];
            const E::Result& r = page.results[rs.size() - 2 + k];
            t0 = saft_bench::now_seconds();
            page._show(&r);
            const double shown = saft_bench::now_seconds() - t0;
            page.grid->viewport()->repaint();
            out["show_seconds_" + tag] = shown;
            out["show_to_first_paint_seconds_" + tag] = saft_bench::now_seconds() - t0;
            t0 = saft_bench::now_seconds();
            page.grid->scrollToBottom();
            page.grid->viewport()->repaint();
            out["jump_to_last_page_seconds_" + tag] = saft_bench::now_seconds() - t0;
            out["rows_" + tag] = page.grid->model()->rowCount();
            out["rss_mb_" + tag] = saft_bench::peak_rss_mb();
        }

        // Keystrokes of a search that keeps the shown test visible: "test de volum".
        page.set_filter("Toate");
        const std::string typed = "test de volum";
        for (const auto& [label, pos] : {std::pair<std::string, std::size_t>{"small_test_shown", rs.size() - 3},
                                         std::pair<std::string, std::size_t>{tags[1] + "_test_shown", rs.size() - 1}}) {
            page.search->clear();
            page._show(&page.results[pos]);
            std::vector<double> per_key;
            for (std::size_t i = 1; i <= typed.size(); ++i) {
                t0 = saft_bench::now_seconds();
                page.search->setText(QString::fromStdString(typed.substr(0, i)));
                per_key.push_back(saft_bench::now_seconds() - t0);
            }
            out["fill_tree_per_key_ms_median_" + label] = median(per_key) * 1000.0;
            out["fill_tree_per_key_ms_max_" + label] = *std::max_element(per_key.begin(), per_key.end()) * 1000.0;
        }
        // A passed test shown: the list and a detail without a grid, the usual cost of a key.
        {
            const E::Result& first = page.results[0];
            const std::string id = first.rule.id;
            page.search->clear();
            page._show(&first);
            std::vector<double> per_key;
            for (int i = 0; i < 40; ++i) {
                t0 = saft_bench::now_seconds();
                page.search->setText(QString::fromStdString(id.substr(0, 1 + i % id.size())));
                per_key.push_back(saft_bench::now_seconds() - t0);
            }
            out["fill_tree_per_key_ms_median_passed_test_shown"] = median(per_key) * 1000.0;
            out["fill_tree_per_key_ms_max_passed_test_shown"] = *std::max_element(per_key.begin(), per_key.end()) * 1000.0;
        }
        out["peak_rss_mb"] = saft_bench::peak_rss_mb();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

const saft_bench::Register reg("results", "saft-bench results [--rows N] [--home DOSAR]", results);

}  // namespace
