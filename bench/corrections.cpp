// saft-bench corrections [--rows N] [--home DIR]: the correction screens over a large project made
// in DuckDB directly (N ledger tax rows that the zero-tax fix proposes). Measures the proposal
// dialog (build and save of a 200 000 batch), the corrections page's refresh at 200 000 and 1 M
// corrections (seconds, resident memory, and memory once the old model is released), and deleting
// 20 000 selected rows. Runs offscreen; nothing is shown.
//
// saft-bench corrections-generate FILE --home DIR [--n N]: analyses FILE (or reuses its project),
// stores N corrections of ledger descriptions spread over the file, then runs the page's
// generation with the apply worker exactly as a click would (the save dialog answered with the
// proposed name): seconds to `generated`, the longest pause of the GUI thread meanwhile, peak
// memory. The copy and its log are deleted afterwards.
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QEventLoop>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/fixes.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/ui/corrections_page.h"
#include "velmora_saft/ui/proposal_dialog.h"

namespace {

namespace fs = std::filesystem;
namespace M = velmora_saft::editor::model;
namespace F = velmora_saft::editor::fixes;
using velmora_saft::core::store::Project;

double rss_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Ledger lines with one tax row each on code 000000 and a non-zero amount.
void make_rows(Project& p, std::int64_t rows) {
    const std::string n = std::to_string(rows + 1);
    p.con.execute("INSERT INTO gl_entries (_row, _file, _line, AccountID) SELECT i, 0, i * 3, '607' FROM range(1, " +
                  n + ") r(i)");
    p.con.execute(
        "INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxType, TaxCode, TaxAmount) "
        "SELECT i, 0, i * 3 + 1, i, 'gl_entries', '000', '000000', 5 FROM range(1, " + n + ") r(i)");
}

// `n` more stored corrections, written in SQL (the save itself is measured by the dialog).
void add_edits(Project& p, std::int64_t n) {
    M::_ensure(p);
    p.con.execute(
        "INSERT INTO _edits (id, tbl, row_id, col, old, new, file, anchor_line, anchor_tag, up, path, kind, note, "
        "source, created) SELECT m + i, 'gl_entries', i, 'Description', 'Factura ' || i, 'Factura nr. ' || i, 0, "
        "i * 3, 'TransactionLine', 0, 'Description', 'TEXT', '', 'manual', now() "
        "FROM (SELECT COALESCE(MAX(id), 0) AS m FROM _edits), range(1, " + std::to_string(n + 1) + ") r(i)");
}

// Runs the pending deleteLater calls, then hands freed heap back to the system, so the figure
// that follows is what is still held rather than what the allocator kept.
void drain() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    malloc_trim(0);
}

int corrections(const std::vector<std::string>& args) {
    std::int64_t rows = 200000;
    fs::path home = fs::temp_directory_path() / "saft-bench-corrections";
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--rows") rows = std::stoll(args[i + 1]);
        else if (args[i] == "--home") home = args[i + 1];
        else {
            return saft_bench::usage("corrections");
        }
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("VELMORA_SAFT_HOME", home.c_str(), 1);
    fs::create_directories(home);
    const fs::path db = home / "corrections.duckdb";
    fs::remove(db);
    fs::remove(fs::path(db.string() + ".wal"));

    int argc = 1;
    char name[] = "saft-bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    nlohmann::ordered_json out;
    try {
        Project p(db);
        p.load_nomenclatures();
        p.finalize();
        make_rows(p, rows);
        out["rows"] = rows;
        out["rss_mb_start"] = rss_mb();

        const F::Fix& fix = *F::BY_RULE->at("ANAF-II.01");
        double t0 = saft_bench::now_seconds();
        {
            velmora_saft::ui::proposal_dialog::ProposalDialog dialog(p, fix);
            out["proposal_build_seconds"] = saft_bench::now_seconds() - t0;
            out["proposals"] = dialog.edits.size();
            out["rss_mb_proposal_dialog"] = rss_mb();
            t0 = saft_bench::now_seconds();
            dialog._save();
            out["proposal_save_seconds"] = saft_bench::now_seconds() - t0;
            out["saved"] = dialog.saved;
        }
        drain();

        velmora_saft::ui::corrections_page::CorrectionsPage page;
        for (const std::int64_t target : {std::int64_t{200000}, std::int64_t{1000000}}) {
            const std::int64_t have = M::count_edits(p);
            if (have < target) add_edits(p, target - have);
            const std::string k = std::to_string(target / 1000) + "k";
            t0 = saft_bench::now_seconds();
            page.load(&p);
            out["refresh_seconds_" + k] = saft_bench::now_seconds() - t0;
            out["rss_mb_after_refresh_" + k] = rss_mb();
            drain();
            out["rss_mb_old_model_released_" + k] = rss_mb();
        }
        t0 = saft_bench::now_seconds();
        page.refresh();
        drain();
        out["refresh_seconds_1000k_again"] = saft_bench::now_seconds() - t0;
        out["rss_mb_after_second_refresh_1000k"] = rss_mb();

        // 20 000 rows selected in 2 000 runs of 10 spread over the list.
        QItemSelection sel;
        auto* model = page.grid->model();
        for (int r = 0; r < 2000; ++r) {
            const int top = r * 400;
            sel.select(model->index(top, 0), model->index(top + 9, model->columnCount() - 1));
        }
        page.grid->selectionModel()->select(sel, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        t0 = saft_bench::now_seconds();
        const auto selected = page.grid->selectionModel()->selectedRows().size();
        out["selected_rows"] = selected;
        out["selected_rows_seconds"] = saft_bench::now_seconds() - t0;
        t0 = saft_bench::now_seconds();
        page._delete_selected();
        out["delete_20000_selected_seconds"] = saft_bench::now_seconds() - t0;
        out["left_after_delete"] = page.edits.size();
        page.load(nullptr);
        drain();
        out["peak_rss_mb"] = saft_bench::peak_rss_mb();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    saft_bench::print_json(out);
    return 0;
}

int generate(const std::vector<std::string>& args) {
    fs::path file, home;
    std::int64_t n = 20000;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--home" && i + 1 < args.size()) home = args[++i];
        else if (args[i] == "--n" && i + 1 < args.size()) n = std::stoll(args[++i]);
        else file = args[i];
    }
    if (file.empty() || home.empty()) {
        return saft_bench::usage("corrections-generate");
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("VELMORA_SAFT_HOME", home.c_str(), 1);
    int argc = 1;
    char name[] = "saft-bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    nlohmann::ordered_json out;
    try {
        double t0 = saft_bench::now_seconds();
        auto p = Project::build({file});
        out["build_seconds"] = saft_bench::now_seconds() - t0;
        out["file_mb"] = static_cast<double>(fs::file_size(file)) / 1048576.0;
        M::delete_edits(*p);
        const auto total = p->scalar("SELECT COUNT(*) FROM gl_entries").as_int();
        const std::int64_t step = std::max<std::int64_t>(1, total / std::max<std::int64_t>(1, n));
        std::vector<std::pair<std::int64_t, std::string>> pairs;
        for (std::int64_t r = 1; r <= total && static_cast<std::int64_t>(pairs.size()) < n; r += step)
            pairs.emplace_back(r, "Descriere corectată " + std::to_string(r));
        M::save_edits(*p, M::make_edits(*p, "gl_entries", "Description", pairs).edits);
        out["corrections"] = M::count_edits(*p);

        velmora_saft::ui::corrections_page::CorrectionsPage page;
        fs::path copy;
        page.ask_save = [&copy](QWidget*, const QString&, const QString& start, const QString&) {
            copy = fs::path(start.toStdString());
            return start;
        };
        std::size_t applied = 0, refused = 0;
        page.show_report = [&](QWidget*, const velmora_saft::editor::patcher::ApplyReport& rep,
                               const std::vector<std::int64_t>&) {
            applied = rep.applied.size();
            refused = rep.refused.size();
        };
        std::string failure;
        QEventLoop loop;
        page.warn = [&](QWidget*, const QString&, const QString& text) {
            failure = text.toStdString();
            loop.quit();
        };
        QObject::connect(&page, &velmora_saft::ui::corrections_page::CorrectionsPage::generated, &loop, &QEventLoop::quit);
        page.load(p.get());

        // The GUI thread's longest pause while the worker writes: a 10 ms timer's largest gap.
        double last = saft_bench::now_seconds(), stall = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const double now = saft_bench::now_seconds();
            stall = std::max(stall, now - last);
            last = now;
        });
        t0 = saft_bench::now_seconds();
        page.btn_gen->click();
        tick.start(10);
        last = saft_bench::now_seconds();
        loop.exec();
        out["generate_seconds"] = saft_bench::now_seconds() - t0;
        out["gui_max_pause_ms"] = stall * 1000.0;
        out["applied"] = applied;
        out["refused"] = refused;
        if (!failure.empty()) out["failed"] = failure;
        out["peak_rss_mb"] = saft_bench::peak_rss_mb();
        page.load(nullptr);
        std::error_code ec;
        if (!copy.empty()) {
            out["copy_mb"] = static_cast<double>(fs::file_size(copy, ec)) / 1048576.0;
            fs::remove(copy, ec);
            fs::remove(velmora_saft::editor::patcher::log_path(copy), ec);
        }
        M::delete_edits(*p);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    saft_bench::print_json(out);
    return 0;
}

const saft_bench::Register reg("corrections", "saft-bench corrections [--rows N] [--home DOSAR]", corrections);
const saft_bench::Register reg_generate("corrections-generate", "saft-bench corrections-generate FIȘIER --home DOSAR [--n N]", generate);

}  // namespace
