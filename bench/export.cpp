// saft-bench export FILE… --home DIR --out BOOK.xlsx [--report | --no-analysis]: writes the data export (or, with
// --report, the report with its analysis sheet and detail sheets) of the files' project and prints
// the time, rows, cells and their speed beside libxlsxwriter writing as many cells on its own,
// the peak memory and the peak temporary disk (the sheets' row files and the workbook being
// written). With --report it also times the analysis sheet alone against the project's build.
#include <xlsxwriter.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/temp_file.h"
#include "velmora_saft/core/threads.h"
#include "velmora_saft/exports/analysis.h"
#include "velmora_saft/fiscal/d300.h"
#include "velmora_saft/exports/excel.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"

namespace {

namespace fs = std::filesystem;
namespace store = velmora_saft::core::store;
namespace X = velmora_saft::exports::excel;
namespace E = velmora_saft::rules::engine;
namespace C = velmora_saft::rules::catalog;

// Bytes held by files this process has open but that no longer have a name (the library's row
// files), plus the temporary workbook beside the target.
std::uint64_t temp_bytes(const fs::path& out_dir) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        const auto target = fs::read_symlink(e.path(), ec);
        if (ec || target.string().find(" (deleted)") == std::string::npos) continue;
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
    }
    for (const auto& e : fs::directory_iterator(out_dir, ec))
        if (e.path().extension() == ".tmp") total += e.file_size(ec);
    return total;
}

// libxlsxwriter alone: `cells` cells in rows of 20, a third texts, a third amounts, a third whole
// numbers, in constant-memory mode with bordered formats like the export's.
double writer_alone(const fs::path& path, std::int64_t cells) {
    const double t0 = saft_bench::now_seconds();
    lxw_workbook_options o{};
    o.constant_memory = LXW_TRUE;
    // Only measured, never kept: the workbook goes with its temporary file, signal or not.
    velmora_saft::core::temp_file::TempFile scratch(path);
    const std::string own = "/proc/self/fd/" + std::to_string(scratch.fd());
    lxw_workbook* wb = workbook_new_opt(own.c_str(), &o);
    lxw_format* text = workbook_add_format(wb);
    format_set_border(text, LXW_BORDER_THIN);
    lxw_format* money = workbook_add_format(wb);
    format_set_border(money, LXW_BORDER_THIN);
    format_set_num_format(money, "#,##0.00");
    lxw_format* whole = workbook_add_format(wb);
    format_set_border(whole, LXW_BORDER_THIN);
    format_set_num_format(whole, "0");
    lxw_worksheet* ws = nullptr;
    std::int64_t written = 0;
    lxw_row_t row = 0;
    int sheet = 0;
    while (written < cells) {
        if (!ws || row >= 1048575) {
            ws = workbook_add_worksheet(wb, ("S" + std::to_string(++sheet)).c_str());
            row = 0;
        }
        for (lxw_col_t c = 0; c < 20 && written < cells; ++c, ++written) {
            if (c % 3 == 0) worksheet_write_string(ws, row, c, "Text de probă 123", text);
            else if (c % 3 == 1) worksheet_write_number(ws, row, c, static_cast<double>(written) * 1.25, money);
            else worksheet_write_number(ws, row, c, static_cast<double>(written), whole);
        }
        ++row;
    }
    workbook_close(wb);
    const double seconds = saft_bench::now_seconds() - t0;
    return seconds > 0 ? static_cast<double>(cells) / seconds : 0.0;
}

int run(const std::vector<std::string>& args) {
    std::vector<fs::path> files;
    std::string home, out;
    bool report = false, no_analysis = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--home" && i + 1 < args.size()) home = args[++i];
        else if (args[i] == "--out" && i + 1 < args.size()) out = args[++i];
        else if (args[i] == "--report") report = true;
        else if (args[i] == "--no-analysis") no_analysis = true;
        else files.emplace_back(args[i]);
    }
    if (files.empty() || home.empty() || out.empty()) {
        return saft_bench::usage("export");
    }
    setenv("VELMORA_SAFT_HOME", home.c_str(), 1);
    nlohmann::ordered_json j;
    try {
        const double tb = saft_bench::now_seconds();
        auto p = store::Project::build(files);
        j["build_seconds"] = saft_bench::now_seconds() - tb;

        std::vector<E::Result> results;
        if (report) {
            const std::vector<E::Rule> rules(C::RULES->begin(), C::RULES->end());
            auto saved = E::load_results(*p, rules);
            const double tr = saft_bench::now_seconds();
            results = saved ? *saved : E::run_rules(*p, rules);
            if (!saved) j["tests_seconds"] = saft_bench::now_seconds() - tr;
        }

        const fs::path out_path = fs::absolute(out);
        std::atomic<bool> done{false};
        std::atomic<std::uint64_t> peak_temp{0};
        std::thread sampler = velmora_saft::core::threads::start("eșantionare", [&] {
            while (!done) {
                const auto t = temp_bytes(out_path.parent_path());
                if (t > peak_temp) peak_temp = t;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        std::map<std::string, std::int64_t> rows_by_base;
        X::Progress progress = [&](const std::string& m) {
            const auto colon = m.rfind(": ");
            if (colon == std::string::npos || !m.ends_with(" rânduri")) return;
            std::string n;
            for (char c : m.substr(colon + 2)) if (c >= '0' && c <= '9') n += c;
            rows_by_base[m.substr(0, colon)] = std::stoll(n);
        };
        std::int64_t cells = 0;
        const double t0 = saft_bench::now_seconds();
        try {
            if (report) {
                X::ReportOptions o;
                o.d300 = true;
                o.progress = progress;
                o.cells = &cells;
                X::export_report(*p, results, out_path, o);
            } else {
                X::TablesOptions o;
                if (no_analysis) o.analysis = false;
                o.progress = progress;
                o.cells = &cells;
                X::export_tables(*p, out_path, o);
            }
        } catch (...) {
            done = true;
            sampler.join();
            throw;
        }
        const double seconds = saft_bench::now_seconds() - t0;
        done = true;
        sampler.join();

        std::int64_t rows = 0;
        for (const auto& [_, n] : rows_by_base) rows += n;
        j["seconds"] = seconds;
        j["rows"] = rows;
        j["cells"] = cells;
        j["rows_per_s"] = seconds > 0 ? static_cast<double>(rows) / seconds : 0.0;
        j["cells_per_s"] = seconds > 0 ? static_cast<double>(cells) / seconds : 0.0;
        j["book_mb"] = static_cast<double>(fs::file_size(out_path)) / 1048576.0;
        j["peak_rss_mb"] = saft_bench::peak_rss_mb();
        j["temp_mb"] = static_cast<double>(peak_temp.load()) / 1048576.0;
        if (report) {
            // The analysis sheet alone, into a workbook of its own in a private folder: nothing
            // beside the output is touched.
            const saft_bench::ScratchDir scratch("saft-bench-analiza-");
            const double ta = saft_bench::now_seconds();
            {
                X::_Book book(scratch.path / "analiza-singura.xlsx");
                X::write_analysis(book, *p);
                book.close();
            }
            const double analysis = saft_bench::now_seconds() - ta;
            j["analysis_seconds"] = analysis;
            // Each builder as the sheet runs it: on tax views de-duplicated once for all of them.
            namespace A = velmora_saft::exports::analysis;
            nlohmann::ordered_json each;
            double tb0 = saft_bench::now_seconds();
            const auto lap = [&](const char* name) {
                const double now = saft_bench::now_seconds();
                each[name] = now - tb0;
                tb0 = now;
            };
            {
                A::identification(*p);
                lap("identification");
                const A::UniqueTax tax(*p);
                lap("unique_tax");
                A::reconciliation(*p, tax);
                lap("reconciliation");
                A::d112(*p);
                lap("d112");
                A::sections(*p);
                lap("sections");
                A::classes(*p);
                lap("classes");
                A::tax_codes(*p, tax);
                lap("tax_codes");
                A::d300_blocks(*p, tax);
                lap("d300_blocks");
            }
            j["analysis_blocks_seconds"] = each;
        }
        j["writer_alone_cells_per_s"] = writer_alone(out_path.parent_path() / "singur.xlsx", cells);
        j["share_of_writer_alone"] = j["writer_alone_cells_per_s"].get<double>() > 0
                                         ? j["cells_per_s"].get<double>() / j["writer_alone_cells_per_s"].get<double>()
                                         : 0.0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    saft_bench::print_json(j);
    return 0;
}

const saft_bench::Register reg("export", "saft-bench export FIȘIER… --home DOSAR --out REGISTRU.xlsx [--report | --no-analysis]", run);

}  // namespace
