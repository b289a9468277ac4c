// saft-bench corrections [--rows N] [--edits E] [--home DIR]: the correction screens over a large
// project made in DuckDB directly (N ledger tax rows that the zero-tax fix proposes, default
// 200 000). Measures the proposal dialog (build and save of a batch of N), the corrections page's
// refresh at E/5 and E corrections (default 1 M; seconds, resident memory, and memory once the old
// model is released), and deleting 20 000 selected rows (fewer on a short list). Runs offscreen;
// nothing is shown.
//
// saft-bench corrections-generate FILE --home DIR [--n N]: analyses FILE (or reuses its project),
// stores N corrections of ledger descriptions spread over the file, then runs the page's
// generation with the apply worker exactly as a click would (the save dialog answered with the
// proposed name, in a private temporary folder): seconds to `generated`, the longest pause of the
// GUI thread meanwhile, peak memory. The copy and its log go with that folder.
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
#include "velmora_saft/core/text.h"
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

// `n` more stored corrections, written in SQL (the save itself is measured by the dialog), by
// column name: a column the store gains later takes its default.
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

// "200k", "1000k", "40": a count as the keys of the output name it.
std::string count_tag(std::int64_t n) {
    namespace num = velmora_saft::core::num;
    return n > 0 && n % 1000 == 0 ? num::integer(n / 1000) + "k" : num::integer(n);
}

int corrections(const std::vector<std::string>& args) {
    std::int64_t rows = 200000, edits = 1000000;
    fs::path home = fs::temp_directory_path() / "saft-bench-corrections";
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--rows") rows = std::stoll(args[i + 1]);
        else if (args[i] == "--edits") edits = std::stoll(args[i + 1]);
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
        for (const std::int64_t target : {edits / 5, edits}) {
            const std::int64_t have = M::count_edits(p);
            if (have < target) add_edits(p, target - have);
            const std::string k = count_tag(target);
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
        out["refresh_seconds_" + count_tag(edits) + "_again"] = saft_bench::now_seconds() - t0;
        out["rss_mb_after_second_refresh_" + count_tag(edits)] = rss_mb();

        // 20 000 rows selected in 2 000 runs of 10 spread over the list (every 400th row starts a
        // run); a shorter list gets runs closer together and fewer of them.
        QItemSelection sel;
        auto* model = page.grid->model();
        const int listed = model->rowCount();
        const int stride = std::clamp(listed / 2000, 20, 400);
        for (int r = 0; r < 2000 && r * stride + 10 <= listed; ++r) {
            const int top = r * stride;
            sel.select(model->index(top, 0), model->index(top + 9, model->columnCount() - 1));
        }
        page.grid->selectionModel()->select(sel, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        t0 = saft_bench::now_seconds();
        const auto selected = page.grid->selectionModel()->selectedRows().size();
        out["selected_rows"] = selected;
        out["selected_rows_seconds"] = saft_bench::now_seconds() - t0;
        t0 = saft_bench::now_seconds();
        page._delete_selected();
        out["delete_selected_seconds"] = saft_bench::now_seconds() - t0;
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
        // The save dialog is answered with the proposed name inside a private folder: the copy and
        // its log never take a name beside the file.
        const saft_bench::ScratchDir scratch("saft-bench-copie-");
        fs::path copy;
        page.ask_save = [&copy, &scratch](QWidget*, const QString&, const QString& start, const QString&) {
            copy = scratch.path / fs::path(start.toStdString()).filename();
            return QString::fromStdString(copy.string());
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
        if (!copy.empty()) out["copy_mb"] = static_cast<double>(fs::file_size(copy, ec)) / 1048576.0;
        M::delete_edits(*p);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    saft_bench::print_json(out);
    return 0;
}

const saft_bench::Register reg("corrections", "saft-bench corrections [--rows N] [--edits N] [--home DOSAR]", corrections);
const saft_bench::Register reg_generate("corrections-generate", "saft-bench corrections-generate FIȘIER --home DOSAR [--n N]", generate);

}  // namespace
