// saft-bench window FILE… --home DIR: the main window on the offscreen platform. Start-up to the
// window's first paint; opening the files' project with its saved results and with the catalogue
// run at opening (saved results incomplete: the window's thread held, and until the results page);
// closing the window during an analysis, once while it reads and once while it runs the tests (the
// close must end within 5.5 s).
#include <QApplication>
#include <QEvent>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"
#include "velmora_saft/ui/main_window.h"
#include "velmora_saft/ui/pages.h"
#include "velmora_saft/ui/theme.h"
#include "velmora_saft/ui/workers.h"

namespace {

namespace fs = std::filesystem;
namespace M = velmora_saft::ui::main_window;
namespace E = velmora_saft::rules::engine;
using velmora_saft::core::store::Project;
using saft_bench::now_seconds;

struct FirstPaint : QObject {
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted = true;
        return false;
    }
};

void pump_until(const std::function<bool()>& ready) {
    while (!ready()) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Seconds the close takes once the analysis has reached a step starting with `step`.
double close_during(const std::vector<fs::path>& files, const std::string& step) {
    M::MainWindow w;
    w.show();
    std::string seen;
    w.analyze(files, true);
    QObject::connect(w.worker.get(), &velmora_saft::ui::workers::AnalysisWorker::progress, &w,
                     [&](int, const QString& text, const QString&) { seen = text.toStdString(); });
    pump_until([&] { return seen.starts_with(step) || !w.worker->isRunning(); });
    const double t = now_seconds();
    w.close();
    return now_seconds() - t;
}

int run(const std::vector<std::string>& args) {
    std::vector<fs::path> files;
    std::string home;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--home" && i + 1 < args.size()) home = args[++i];
        else files.emplace_back(args[i]);
    }
    if (files.empty() || home.empty()) {
        return saft_bench::usage("window");
    }
    setenv("VELMORA_SAFT_HOME", home.c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    nlohmann::ordered_json j;
    std::uintmax_t bytes = 0;
    for (const auto& f : files) bytes += fs::file_size(f);
    j["input_mb"] = static_cast<double>(bytes) / 1048576.0;

    int argc = 1;
    char name[] = "saft-bench";
    char* argv[] = {name, nullptr};
    const double t_app = now_seconds();
    QApplication app(argc, argv);
    velmora_saft::ui::theme::apply(app);
    std::vector<std::string> boxes;
    velmora_saft::ui::pages::seams().box = [&](auto, QWidget*, const QString& t, const QString& x) {
        boxes.push_back(t.toStdString() + ": " + x.toStdString());
        return QMessageBox::Ok;
    };
    {
        FirstPaint fp;
        const double t0 = now_seconds();
        M::MainWindow w;
        w.installEventFilter(&fp);
        w.show();
        pump_until([&] { return fp.painted; });
        j["startup_first_paint_s"] = now_seconds() - t0;
        j["startup_with_application_s"] = now_seconds() - t_app;
    }

    // The project with complete saved results (built and tested here when it is not cached).
    const double t_build = now_seconds();
    fs::path db;
    {
        velmora_saft::core::store::BuildOptions options;
        auto p = Project::build(files, options);
        if (!E::load_results(*p, *velmora_saft::rules::catalog::RULES))
            E::run_rules(*p, *velmora_saft::rules::catalog::RULES);
        db = p->db_path;
        p->close();
    }
    j["prepare_s"] = now_seconds() - t_build;
    {
        M::MainWindow w;
        w.show();
        double t = now_seconds();
        w.open_project(db);
        j["open_saved_s"] = now_seconds() - t;
        w.project->con.execute("DELETE FROM _results WHERE rowid = (SELECT min(rowid) FROM _results)");
        t = now_seconds();
        w.open_project(db);
        // The tests run on a worker: the window's thread is held only while it looks.
        j["open_with_catalogue_held_s"] = now_seconds() - t;
        pump_until([&] { return w.project != nullptr || w.current() == "home"; });
        j["open_with_catalogue_s"] = now_seconds() - t;
        j["project_open"] = w.project != nullptr;
    }
    j["close_while_reading_s"] = close_during(files, "Citesc");
    j["close_while_testing_s"] = close_during(files, "Rulez");
    j["boxes"] = boxes;
    j["peak_rss_mb"] = saft_bench::peak_rss_mb();
    std::printf("%s\n", j.dump().c_str());
    return 0;
}

const saft_bench::Register reg("window", "saft-bench window FIȘIER… --home DOSAR", run);

}  // namespace
