/*
 * Checks the UI's analysis, export and apply workers by starting each on its own thread, waiting
 * for it to end and judging what it emitted. The slots are connected directly, so they run on the
 * worker's thread while the test thread is blocked in wait(), and the collected lists are read
 * only after that. An analysis builds a project file, and the export and apply tests then open
 * such a project by its path, after the building side has closed it. A cancelled worker reports
 * one failed signal with an empty text, whereas a real error carries a sentence. Turn-taking
 * between windows needs real processes, so the test binary starts itself again for that case.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <type_traits>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "any_user.h"
#include "d406_fixture.h"
#include "duk_kit.h"
#include "ui/ui_support.h"
#include "velmora_saft/core/db.h"
#include "velmora_saft/core/outputs.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/exports/excel.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/workers.h"

namespace W = velmora_saft::ui::workers;
namespace fs = std::filesystem;

TEST(WorkerTexts, MegabytesAndProgressSteps) {
    // The table fixes the rounding: halves go to the even neighbour, so 0.5 gives 0, 1.5 gives 2
    // and 2.5 gives 2 again. Dots group the thousands, as in 1.234 MB.
    const std::int64_t MiB = 1048576;
    struct {
        std::int64_t n;
        const char* text;
    } mb[] = {{0, "0 MB"},         {MiB - 1, "1 MB"},          {MiB + 1, "1 MB"},
              {MiB / 2, "0 MB"},   {3 * MiB / 2, "2 MB"},      {5 * MiB / 2, "2 MB"},
              {1234 * MiB, "1.234 MB"}, {1234567 * MiB, "1.234.567 MB"}};
    for (const auto& c : mb) EXPECT_EQ(W::_mb(c.n), c.text) << c.n;

    // A total of 0 bytes must give 0 percent and not divide by zero.
    auto s = W::_parse_step("a.xml", 0, 0, 0);
    EXPECT_EQ(s.percent, 0);
    EXPECT_EQ(s.text, "Citesc a.xml");
    EXPECT_EQ(s.detail, "0 MB din 0 MB · 0 rânduri");
    s = W::_parse_step("a.xml", 50 * MiB, 100 * MiB, 1234567);
    EXPECT_EQ(s.percent, 50);  // the bar says what the text says
    EXPECT_EQ(s.detail, "50 MB din 100 MB · 1.234.567 de rânduri");
    // The percentage is cut down, not rounded: 921 of 1024 is 89.9 and shows as 89. The row count
    // also picks its Romanian form: 1 rând, 0 rânduri, 1.234.567 de rânduri.
    s = W::_parse_step("a.xml", 921 * MiB, 1024 * MiB, 1);
    EXPECT_EQ(s.percent, 89);
    EXPECT_EQ(s.detail, "921 MB din 1.024 MB · 1 rând");

    // The first argument counts from 0 and the shown position from 1. Index 71 of 72 reads "72 din
    // 72", while the bar takes the 71 before it: 71/72 is 98.6, cut to 98.
    s = W::_rule_step(71, 72, "T");
    EXPECT_EQ(s.percent, 98);
    EXPECT_EQ(s.text, "Rulez testele");
    EXPECT_EQ(s.detail, "72 din 72: T");
    // Without a title the detail stays empty, with no bare "4 din 72"; the bar still moves, 3/72
    // being 4 percent.
    s = W::_rule_step(3, 72, "");
    EXPECT_EQ(s.percent, 4);
    EXPECT_EQ(s.detail, "");
}

namespace {

// Runs a worker to its end on its own thread, collecting what it emits.
struct Outcome {
    // Percent, text and detail of each progress signal, in the order emitted.
    std::vector<std::tuple<int, QString, QString>> steps;
    // One empty string in failed stands for a cancel; an empty list means that no failure was
    // reported.
    std::vector<QString> done, failed;
};

// Starts the worker and blocks until its thread ends. The slots capture this call's locals and
// stay connected afterwards, so a worker goes through here once and must not be started again.
Outcome run(W::AnalysisWorker& w, std::function<void(W::AnalysisWorker&, const Outcome&)> on_step = {}) {
    Outcome out;
    std::mutex m;
    // Direct connection is needed: a queued slot would wait for the event loop of the test thread,
    // which is blocked in wait() below.
    QObject::connect(&w, &W::AnalysisWorker::progress, &w,
                     [&](int p, const QString& t, const QString& d) {
                         // The lock is still held when on_step runs, so a callback may cancel the
                         // worker but must not cause another progress signal on the same thread,
                         // which would lock the mutex twice.
                         std::lock_guard l(m);
                         out.steps.emplace_back(p, t, d);
                         // Called after the step is stored, so the callback finds the current step
                         // at the back of the list. A cancel made here falls at a known point of
                         // the worker's run.
                         if (on_step) on_step(w, out);
                     },
                     Qt::DirectConnection);
    QObject::connect(&w, &W::AnalysisWorker::done, &w, [&](const QString& p) { out.done.push_back(p); },
                     Qt::DirectConnection);
    QObject::connect(&w, &W::AnalysisWorker::failed, &w, [&](const QString& p) { out.failed.push_back(p); },
                     Qt::DirectConnection);
    w.start();
    w.wait();
    return out;
}

struct Analysis : ::testing::Test {
    // Declared before env, which reads its path: members are initialised in the order of
    // declaration.
    saft_test::TempDir home{"worker"};
    saft_test::ScopedEnv env{"VELMORA_SAFT_HOME", home.path.string()};
    saft_test::ScopedEnv duk{"VELMORA_DUK", std::nullopt};
    fs::path write(const std::string& name, const std::string& xml) {
        auto p = home.path / name;
        // Binary mode keeps the bytes exactly as given. The stream is a temporary, so the file is
        // flushed and closed before the path is returned to a reader.
        std::ofstream(p, std::ios::binary) << xml;
        return p;
    }
};

}  // namespace

TEST_F(Analysis, RunsTheCatalogueThenReusesTheSavedResults) {
    const auto file = fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml";
    W::AnalysisWorker first({file});
    auto out = run(first);
    // The message after << is evaluated only when the check fails, which is when failed[0] exists.
    ASSERT_EQ(out.failed.size(), 0u) << out.failed[0].toStdString();
    ASSERT_EQ(out.done.size(), 1u);
    EXPECT_TRUE(fs::exists(out.done[0].toStdString()));
    // At least three steps: reading comes first, "Gata" last, and the tests run in between.
    ASSERT_GE(out.steps.size(), 3u);
    EXPECT_EQ(std::get<1>(out.steps.front()), "Citesc d406_exemplu.xml");
    EXPECT_EQ(std::get<0>(out.steps.back()), 100);
    EXPECT_EQ(std::get<1>(out.steps.back()), "Gata");
    EXPECT_TRUE(std::get<2>(out.steps.back()).endsWith(" secunde"));
    bool tests_ran = false;
    for (auto& [p, t, d] : out.steps) tests_ran = tests_ran || t == "Rulez testele";
    EXPECT_TRUE(tests_ran);

    // A complete cached project: only "Gata", and a cancel changes nothing.
    W::AnalysisWorker again({file});
    again.cancel();
    auto second = run(again);
    ASSERT_EQ(second.done.size(), 1u);
    EXPECT_EQ(second.done[0], out.done[0]);
    ASSERT_EQ(second.steps.size(), 1u);
    EXPECT_EQ(std::get<1>(second.steps[0]), "Gata");
}

namespace {

// Another window of the application, in a process of its own, analysing a file once `go` is called.
class OtherBuild {
public:
    // Forks at once but leaves the child waiting for go(), so that two of them can be ready before
    // either begins. Each object needs go() and then said(), once each: together they close the
    // pipe ends kept here and collect the child.
    OtherBuild(const fs::path& xml, const std::string& mark) {
        int in[2], out[2];
        // Close-on-exec matters with two objects alive. The second child would otherwise inherit
        // the write end of the first one's input, and closing it in go() would not give the first
        // child its end of input until the second had ended. The copies made by dup2 do not carry
        // the flag, so 0 and 1 survive the exec.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // Resolved before the fork, so the child has only system calls to make before exec.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        pid_ = ::fork();
        // In the child the pipes become standard input and output. execl returns only on failure;
        // _exit then leaves without running the parent's exit handlers, and the empty output fails
        // the test's check of what was said.
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl(self.c_str(), self.c_str(), "--build-project", xml.c_str(), mark.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent has just closed the child's two ends. Had it kept the write end of the
        // output, said() would never see the end of it.
        go_ = in[1];
        out_ = out[0];
    }
    // The end of input is the whole signal; nothing is written. It has to come before said(),
    // which would otherwise wait for a child that is itself waiting.
    void go() { ::close(go_); }
    // What it said, once it has ended.
    std::string said() {
        // Reads to the end of the output before waiting for the process: a child blocked on a full
        // pipe would never exit.
        std::string text;
        char buf[512];
        for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        ::close(out_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Drops one closing newline, so "stored\n" compares equal to "stored".
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1, out_ = -1;
};

}  // namespace

// Two windows analyse one new file at the same instant: one builds, the other waits for it or says
// so; neither goes on in a file the other deleted, and what each was told is stored holds.
TEST_F(Analysis, TwoWindowsBuildingOneFileAtOnceTakeTurns) {
    // Both refusals are legitimate, depending on when the loser arrives: this one while the other
    // window still builds, the next once it has the finished analysis open.
    const std::string waiting =
        "refused: Analiza acestui fișier se face acum în altă fereastră a aplicației. Așteptați să se termine acolo "
        "și încercați din nou.";
    const std::string open_there =
        "refused: Analiza acestui fișier este deschisă în altă fereastră a aplicației. Închideți-o acolo și încercați "
        "din nou.";
    // The outcome depends on timing, so the race is run six times. Each round has its own file
    // name, una0.xml to una5.xml, and so starts from a file not analysed before.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const fs::path xml = write("una" + std::to_string(round) + ".xml", saft_test::d406_xml({}));
        // Both processes exist before either is released, which keeps the cost of starting them
        // out of the race.
        OtherBuild a(xml, "mark_a"), b(xml, "mark_b");
        a.go();
        b.go();
        // Waits for a, then for b; what b says meanwhile stays in its pipe. Both have ended before
        // the project is opened below.
        const std::string said_a = a.said(), said_b = b.said();
        std::vector<std::string> stored;
        for (const auto& [mark, said] : {std::pair{"mark_a", said_a}, std::pair{"mark_b", said_b}}) {
            EXPECT_TRUE(said == "stored" || said == waiting || said == open_there) << mark << ": " << said;
            if (said == "stored") stored.push_back(mark);
        }
        // Turn-taking must not end with both refused: at least one window has to store the
        // analysis.
        EXPECT_FALSE(stored.empty()) << said_a << " / " << said_b;
        velmora_saft::core::store::Project p(velmora_saft::core::store::default_project_path({xml}));
        for (const std::string& mark : stored) {
            // A count that throws is taken as the mark being absent from the project file, so a
            // window told "stored" whose data went into a deleted file is caught here.
            bool held = true;
            try {
                p.count(mark);
            } catch (const std::exception&) {
                held = false;
            }
            EXPECT_TRUE(held) << mark << " was told it is stored";
        }
        // One source file gives one header row, even when both windows report it stored.
        EXPECT_EQ(p.count("header"), 1);
        std::error_code ec;
        // With an error code passed, exists() does not throw; the check is that no lock file
        // outlives the two processes.
        EXPECT_FALSE(fs::exists(velmora_saft::core::store::default_project_path({xml}).string() + ".lock", ec));
    }
}

TEST_F(Analysis, CancelWhileReadingLeavesNoProjectAndARestartRebuilds) {
    saft_test::D406Spec spec;
    // Each transaction gives two entries, so a full read ends in the 6000 rows checked at the end;
    // a partly read project would hold fewer.
    spec.gl_transactions = 3000;
    const auto file = write("mare.xml", saft_test::d406_xml(spec));
    const fs::path target = velmora_saft::core::store::default_project_path({file});

    W::AnalysisWorker w({file});
    // Cancels from inside the first progress signal, while the file is being read, and repeats the
    // request at any later one.
    auto out = run(w, [](W::AnalysisWorker& self, const Outcome&) { self.cancel(); });
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_EQ(out.failed[0], "");
    EXPECT_TRUE(out.done.empty());
    // The database and its write-ahead log must both go: a log left behind would lie beside the
    // new database built under the same name.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target.string() + ".wal"));

    // Restarted at once: a full build and the whole catalogue, nothing half-built reused.
    W::AnalysisWorker again({file});
    auto second = run(again);
    ASSERT_EQ(second.done.size(), 1u) << (second.failed.empty() ? "" : second.failed[0].toStdString());
    EXPECT_EQ(std::get<1>(second.steps.front()), "Citesc mare.xml");
    velmora_saft::core::store::Project p(target);
    EXPECT_EQ(p.count("gl_entries"), 6000);
}

TEST_F(Analysis, CancelBetweenTestsKeepsTheProject) {
    const auto file = write("mic.xml", saft_test::d406_xml({}));
    W::AnalysisWorker w({file});
    // Waits for a test step that is at least the fifth step in all. The reading is over by then,
    // so the cancel costs only the remaining tests and the built project stays.
    auto out = run(w, [](W::AnalysisWorker& self, const Outcome& o) {
        if (std::get<1>(o.steps.back()) == "Rulez testele" && o.steps.size() > 4) self.cancel();
    });
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_EQ(out.failed[0], "");
    EXPECT_TRUE(fs::exists(velmora_saft::core::store::default_project_path({file})));
}

// A confirmed kit that sleeps for 120 s, with the temporary folder of the test's own.
struct HangingKit {
    // TMPDIR is already replaced when this body runs, since members are initialised first; the
    // folder it names is created here, before any worker starts.
    explicit HangingKit(const fs::path& home) : tmp(home / "tmp"), kit(home / "K") {
        fs::create_directories(tmp);
        kit.mode("hang");
    }
    // The order of these members matters: temp reads tmp, and duk_kit reads the root of kit.
    fs::path tmp;
    saft_test::ScopedEnv temp{"TMPDIR", tmp.string()};
    saft_test::FakeKit kit;
    saft_test::ScopedEnv duk_kit{"VELMORA_DUK", kit.root().string()};
};

// Cancels the worker once the kit is called and waits for it: whether it ended while the kit
// sleeps (120 s; a worker still running after 60 s did not stop it), and what it failed with.
template <class Worker>
bool cancelled_while_the_kit_runs(Worker& w, const saft_test::FakeKit& kit, std::vector<QString>& failed) {
    // Ends the polling when the worker finishes without ever calling the kit; without it, join()
    // would wait forever.
    std::atomic<bool> stop_watching{false};
    std::thread canceller([&] {
        while (!stop_watching && kit.calls().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Also reached when the watch is stopped, so the worker must outlive this thread; the join
        // below sees to that.
        w.cancel();
    });
    QObject::connect(&w, &Worker::failed, &w, [&](const QString& m) { failed.push_back(m); }, Qt::DirectConnection);
    w.start();
    // The limit lies well under the kit's 120 s sleep, so ending within 60 s means that the kit
    // was stopped and not waited out.
    const bool ended = w.wait(60000);
    stop_watching = true;
    canceller.join();
    // A QThread must not be destroyed while running, and its slot still refers to the caller's
    // list, so even the failing case waits for the end.
    if (!ended) w.wait();
    return ended;
}

// A cancel while the validator kit runs ends its process (its folder removed) instead of waiting
// for it; the next analysis runs the kit again.
TEST_F(Analysis, CancelWhileTheKitRunsEndsIt) {
    const HangingKit hanging(home.path);
    const fs::path& tmp = hanging.tmp;
    const saft_test::FakeKit& kit = hanging.kit;
    const auto file = write("mic.xml", saft_test::d406_xml({}));

    W::AnalysisWorker w({file});
    std::vector<QString> failed;
    ASSERT_TRUE(cancelled_while_the_kit_runs(w, kit, failed));
    // Exactly one failure with an empty text: a cancel, not an error about the kit.
    ASSERT_EQ(failed, std::vector<QString>{QString()});
    EXPECT_EQ(kit.calls().size(), 1u);
    EXPECT_TRUE(fs::is_empty(tmp));

    kit.mode("ok");
    W::AnalysisWorker again({file});
    auto second = run(again);
    ASSERT_EQ(second.done.size(), 1u) << (second.failed.empty() ? "" : second.failed[0].toStdString());
    // The kit's count runs on across both analyses: one call from the cancelled run and one from
    // this. A count of 1 would mean that the interrupted results had been reused.
    EXPECT_EQ(kit.calls().size(), 2u);
}

// The report of a project without saved results runs the tests, and with them the kit.
TEST_F(Analysis, CancelWhileTheKitRunsForTheReportEndsIt) {
    const auto file = write("mic.xml", saft_test::d406_xml({}));
    fs::path db;
    {
        // Only builds the project, so no test results are saved and the report has to run the
        // tests. It is closed before the worker opens the file by its path.
        auto p = velmora_saft::core::store::Project::build({file});
        db = p->db_path;
        p->close();
    }
    const HangingKit hanging(home.path);
    const fs::path& tmp = hanging.tmp;
    const saft_test::FakeKit& kit = hanging.kit;

    const auto target = home.path / "raport.xlsx";
    W::ExportWorker w(QString::fromStdString(db.string()), target, "report");
    std::vector<QString> failed;
    ASSERT_TRUE(cancelled_while_the_kit_runs(w, kit, failed));
    EXPECT_EQ(failed, std::vector<QString>{QString()});
    // The cancel falls before the workbook is complete, and no part of it may remain at the
    // target.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(Analysis, UserAndUnexpectedErrors) {
    const auto junk = write("nu.xml", "nu este xml");
    W::AnalysisWorker w({junk});
    auto out = run(w);
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_FALSE(out.failed[0].startsWith("Eroare neașteptată")) << out.failed[0].toStdString();
    EXPECT_FALSE(out.failed[0].isEmpty());

    // A picture renamed .xml: a Romanian sentence; libxml2's own words only in the error log.
    const auto png = write("poza.xml", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    W::AnalysisWorker picture({png});
    out = run(picture);
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_EQ(out.failed[0].toStdString(),
              "Fișierul nu este un XML valid: conținutul este binar (de exemplu o imagine, o arhivă sau un "
              "document), nu text XML.");
    std::ifstream in(velmora_saft::ui::safety::log_path());
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Searches from the end, to find the newest entry with this sentence.
    const std::size_t entry = log.rfind("analiză: Fișierul nu este un XML valid: conținutul este binar");
    ASSERT_NE(entry, std::string::npos);
    // The entry's first line ends here. More than two characters must follow the two of the line
    // break, hence the + 4 below.
    const std::size_t detail = log.find("\r\n", entry);
    ASSERT_NE(detail, std::string::npos);
    EXPECT_GT(log.size(), detail + 4) << "the library's own report follows";

    // A path that names no readable file: a sentence naming it, as for any refused file.
    fs::create_directory_symlink("loop2", home.path / "loop1");
    // The links point at each other. The second path below would shorten on paper to nu.xml, which
    // exists from the first case; it must still be refused, because the system has to follow loop1
    // before it can apply the "..".
    fs::create_directory_symlink("loop1", home.path / "loop2");
    const std::pair<fs::path, std::string> paths[] = {
        {home.path / "lipsa.xml", "fișierul nu există"},
        {home.path / "loop1" / ".." / "nu.xml", "în cale stă o legătură simbolică ce nu poate fi urmată"},
    };
    for (const auto& [path, why] : paths) {
        W::AnalysisWorker missing({path});
        out = run(missing);
        ASSERT_EQ(out.failed.size(), 1u);
        // The sentence repeats the folder as it was given, with "loop1/.." left in it.
        EXPECT_EQ(out.failed[0].toStdString(), "Fișierul „" + path.filename().string() + "” din folderul „" +
                                                   path.parent_path().string() + "” nu poate fi citit: " + why + ".");
        EXPECT_TRUE(out.done.empty());
    }
}

namespace {

// Runs an export worker to its end, collecting what it emits.
struct ExportOutcome {
    std::vector<QString> progress, done, failed;
};

// Overload for the export worker, whose progress is a text alone. The same rule holds: its slots
// keep references to this call's locals, so each worker is run once.
ExportOutcome run(W::ExportWorker& w) {
    ExportOutcome out;
    QObject::connect(&w, &W::ExportWorker::progress, &w, [&](const QString& t) { out.progress.push_back(t); },
                     Qt::DirectConnection);
    QObject::connect(&w, &W::ExportWorker::done, &w, [&](const QString& p) { out.done.push_back(p); },
                     Qt::DirectConnection);
    QObject::connect(&w, &W::ExportWorker::failed, &w, [&](const QString& p) { out.failed.push_back(p); },
                     Qt::DirectConnection);
    w.start();
    w.wait();
    return out;
}

}  // namespace

TEST_F(Analysis, ExportWorkerWritesTheReportRunningTestsWhenNoneAreSaved) {
    const auto file = write("mic.xml", saft_test::d406_xml({}));
    fs::path db;
    {
        velmora_saft::core::store::BuildOptions options;
        auto p = velmora_saft::core::store::Project::build({file}, options);
        db = p->db_path;
        p->close();
    }
    const auto target = home.path / "raport.xlsx";
    W::ExportWorker report(QString::fromStdString(db.string()), target, "report");
    auto out = run(report);
    ASSERT_TRUE(out.failed.empty()) << out.failed[0].toStdString();
    ASSERT_EQ(out.done.size(), 1u);
    EXPECT_EQ(out.done[0].toStdString(), target.string());
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(out.progress.empty());
    {
        // Opened only after the worker has ended, so the results are read back from the file and
        // not from memory.
        velmora_saft::core::store::Project p(db);  // the tests ran and were saved on the worker's connection
        EXPECT_TRUE(velmora_saft::rules::engine::load_results(p, *velmora_saft::rules::catalog::RULES).has_value());
    }

    // Any kind other than "report" writes the data workbook.
    const auto data = home.path / "date.xlsx";
    W::ExportWorker tables(QString::fromStdString(db.string()), data, "altceva");
    out = run(tables);
    ASSERT_EQ(out.done.size(), 1u);
    EXPECT_TRUE(fs::exists(data));

    // A target that cannot be written fails with the library's sentence, never with done.
    W::ExportWorker bad(QString::fromStdString(db.string()), home.path / "lipsa" / "x.xlsx", "data");
    // The folder "lipsa" was never created, so the workbook has nowhere to go.
    out = run(bad);
    EXPECT_TRUE(out.done.empty());
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_FALSE(out.failed[0].isEmpty());
}

TEST(WorkerErrors, PermissionDeniedIsTheFileOpenElsewhere) {
    namespace X = velmora_saft::exports::excel;
    // The same code goes into three exception types, and each must be recognised by it. A full
    // disk, or an exception without a code, is not a file open elsewhere; nor is a denial whose
    // last argument marks the folder itself as the obstacle.
    const auto denied = std::make_error_code(std::errc::permission_denied);
    EXPECT_TRUE(W::_permission_denied(std::make_exception_ptr(X::TargetError("x", denied))));
    EXPECT_TRUE(W::_permission_denied(std::make_exception_ptr(fs::filesystem_error("x", denied))));
    // A copy or log the writer could not write, told in words: still the file open elsewhere.
    EXPECT_TRUE(W::_permission_denied(
        std::make_exception_ptr(velmora_saft::core::outputs::WriteError("x", "Permission denied", denied))));
    EXPECT_FALSE(W::_permission_denied(
        std::make_exception_ptr(X::TargetError("x", std::make_error_code(std::errc::no_space_on_device)))));
    EXPECT_FALSE(W::_permission_denied(std::make_exception_ptr(std::runtime_error("x"))));
    // A folder the process may not write in is told in its own words.
    EXPECT_FALSE(W::_permission_denied(std::make_exception_ptr(X::TargetError("x", "", denied, true))));
    EXPECT_FALSE(W::_permission_denied(
        std::make_exception_ptr(velmora_saft::core::outputs::WriteError("x", "Permission denied", denied, true))));
}

TEST_F(Analysis, ApplyWorkerWritesTheCopyAndRefusesTheSourceAsItsDestination) {
    namespace M = velmora_saft::editor::model;
    const auto file = write("sursa.xml", saft_test::d406_xml({}));
    fs::path db;
    std::vector<M::Edit> edits;
    {
        auto p = velmora_saft::core::store::Project::build({file}, {});
        db = p->db_path;
        // The edit is made from row 1 while the project is still open; the worker later gets the
        // edits by themselves, with the path of the closed project.
        edits.push_back(M::make_edit(*p, "gl_entries", 1, "Description", "Descriere nouă"));
        p->close();
    }
    std::vector<QString> progress, failed;
    std::shared_ptr<const velmora_saft::editor::patcher::ApplyReport> report;
    // Clears the results of the previous run first, so the refusal below cannot pass on the report
    // of the successful copy.
    auto run_apply = [&](W::ApplyWorker& w) {
        progress.clear();
        failed.clear();
        report.reset();
        QObject::connect(&w, &W::ApplyWorker::progress, &w, [&](const QString& t) { progress.push_back(t); },
                         Qt::DirectConnection);
        QObject::connect(&w, &W::ApplyWorker::done, &w, [&](auto r) { report = r; }, Qt::DirectConnection);
        QObject::connect(&w, &W::ApplyWorker::failed, &w, [&](const QString& m) { failed.push_back(m); },
                         Qt::DirectConnection);
        w.start();
        w.wait();
    };

    const auto copy = home.path / "corectat.xml";
    // The pair sends source file 0, the only one in this project, to its destination.
    W::ApplyWorker good(QString::fromStdString(db.string()), edits, {{0, copy}}, false);
    run_apply(good);
    ASSERT_TRUE(failed.empty()) << failed[0].toStdString();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->applied.size(), 1u);
    EXPECT_TRUE(report->refused.empty());
    EXPECT_FALSE(progress.empty());
    std::ifstream in(copy);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<Description>Descriere nouă</Description>"), std::string::npos);

    // The same edits as before, with only the destination changed to the source itself, so the
    // refusal can come from nothing else.
    W::ApplyWorker same(QString::fromStdString(db.string()), edits, {{0, file}}, false);
    run_apply(same);
    EXPECT_FALSE(report);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], "Copia corectată nu poate suprascrie fișierul original.");
    // A foreseen refusal: told in the box, not an error for the log.
    std::ifstream log(velmora_saft::ui::safety::log_path());
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(logged.find("nu poate suprascrie fișierul original"), std::string::npos) << logged;
}

// A copy or a workbook asked into a folder the user may not write in (held as any user: the tests
// run as root, and the worker's thread takes the rights of the thread that starts it): the folder
// is named; closing programs would not help.
TEST_F(Analysis, AFolderThatCannotBeWrittenIsNamedNotAFileOpenElsewhere) {
    namespace M = velmora_saft::editor::model;
    const auto file = write("sursa.xml", saft_test::d406_xml({}));
    fs::path db;
    std::vector<M::Edit> edits;
    {
        auto p = velmora_saft::core::store::Project::build({file}, {});
        db = p->db_path;
        edits.push_back(M::make_edit(*p, "gl_entries", 1, "Description", "Descriere nouă"));
        p->close();
    }
    const fs::path shut = home.path / "închis";
    fs::create_directories(shut);
    // Read and enter but not write: the folder can still be found and listed, and only creating a
    // file in it fails.
    fs::permissions(shut, fs::perms::owner_read | fs::perms::owner_exec);
    const QString sentence = QString::fromStdString("Aplicația nu poate scrie în folderul „" + shut.string() +
                                                    "”. Alegeți alt folder sau cereți dreptul de scriere.");
    std::vector<QString> failed;
    // Returns false without starting the worker when the changed rights do not hold. The user
    // object is made before start(), since the new thread takes its rights from the starter, and
    // lives until wait() has returned.
    auto collect = [&](auto& w) {
        using Worker = std::remove_reference_t<decltype(w)>;
        QObject::connect(&w, &Worker::failed, &w, [&](const QString& m) { failed.push_back(m); }, Qt::DirectConnection);
        saft_test::AsAnyUser user;
        if (!user.held()) return false;
        w.start();
        w.wait();
        return true;
    };
    W::ApplyWorker copy(QString::fromStdString(db.string()), edits, {{0, shut / "corectat.xml"}}, false);
    if (!collect(copy)) GTEST_SKIP() << "file permissions cannot be made to hold for this process";
    W::ExportWorker book(QString::fromStdString(db.string()), shut / "date.xlsx", "data");
    ASSERT_TRUE(collect(book));
    // One identical sentence from each worker, naming the folder and not the file, shows that
    // copies and workbooks take the same path for this refusal.
    EXPECT_EQ(failed, (std::vector<QString>{sentence, sentence}));
    // Neither worker may leave a partial or temporary file behind.
    EXPECT_TRUE(fs::is_empty(shut));
    fs::permissions(shut, fs::perms::owner_all);
}
