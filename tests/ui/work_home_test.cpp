// The user's work has a home: an analysis holding pending corrections or reviews is never pruned,
// dropped from the start page, hidden behind another analysis or lost, whatever the recent list,
// the clock or a second window do.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QListWidget>

#include "d406_fixture.h"
#include "duk_kit.h"
#include "ui/ui_support.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/recent.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/rules/engine.h"
#include "velmora_saft/ui/app.h"
#include "velmora_saft/ui/home_page.h"
#include "velmora_saft/ui/main_window.h"
#include "velmora_saft/ui/workers.h"
#include "other_process.h"

namespace {

using saft_test::OtherWindow;

namespace M = velmora_saft::ui::main_window;
namespace P = velmora_saft::ui::pages;
namespace R = velmora_saft::core::recent;
namespace S = velmora_saft::core::store;
namespace fs = std::filesystem;

struct Box {
    P::BoxKind kind;
    QString title;
    QString text;
};

struct HomeWork : ::testing::Test {
    saft_test::TempDir home{"homework"};
    saft_test::ScopedEnv env{"VELMORA_SAFT_HOME", home.path.string()};
    saft_test::ScopedEnv duk{"VELMORA_DUK", std::nullopt};
    std::vector<Box> boxes;
    QMessageBox::StandardButton answer = QMessageBox::No;
    std::unique_ptr<M::MainWindow> w;

    void SetUp() override {
        P::seams().box = [this](P::BoxKind k, QWidget*, const QString& t, const QString& x) {
            boxes.push_back({k, t, x});
            return k == P::BoxKind::Question ? answer : QMessageBox::Ok;
        };
        P::seams().exec = [](QDialog&) { return int(QDialog::Rejected); };
        w = std::make_unique<M::MainWindow>();
    }
    void TearDown() override {
        close_window();
        P::seams() = {};
    }
    void close_window() {
        if (!w) return;
        w->close();
        w.reset();
    }
    // The program started again: pruning at start, then its window.
    void start_again() {
        close_window();
        velmora_saft::ui::app::_prune();
        w = std::make_unique<M::MainWindow>();
    }
    fs::path xml(const std::string& name, const saft_test::D406Spec& spec = {}) {
        const fs::path p = home.path / "in" / name;
        saft_test::write_text(p, saft_test::d406_xml(spec));
        return p;
    }
    bool analysed(const std::vector<fs::path>& files) {
        if (!w->analyze(files)) return false;
        return saft_test::until([&] { return !w->worker->isRunning() && (w->project || w->current() == "home"); });
    }
    void add_work(int edits, int reviews) {
        velmora_saft::editor::model::count_edits(*w->project);  // creates the table
        if (edits > 0)
            w->project->con.execute("INSERT INTO _edits (id, tbl, row_id, col, old, new, file) SELECT range + 1, "
                                    "'gl_entries', 1, 'Description', 'D', 'X' || range, 0 FROM range(" +
                                    std::to_string(edits) + ")");
        for (int i = 0; i < reviews; ++i)
            velmora_saft::rules::engine::set_review(*w->project, "T" + std::to_string(i), "Fals pozitiv", "");
    }
    std::int64_t edits() { return velmora_saft::editor::model::count_edits(*w->project); }
    // The texts of the start page's entries.
    std::vector<std::string> entries() {
        w->home->refresh();
        std::vector<std::string> out;
        for (int i = 0; i < w->home->recent->count(); ++i) out.push_back(w->home->recent->item(i)->text().toStdString());
        return out;
    }
    std::optional<R::RecentItem> entry_of(const fs::path& db) {
        for (const R::RecentItem& it : R::load())
            if (it.db_path == db.string()) return it;
        return std::nullopt;
    }
    std::string box_texts() const {
        std::string out;
        for (const Box& b : boxes) out += b.title.toStdString() + ": " + b.text.toStdString() + "\n";
        return out;
    }
};

void age(const fs::path& p, int days) {
    std::error_code ec;
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * days), ec);
}

}  // namespace

// A correction made, the window closed, the project 40 days old: started again, the program keeps
// it; its entry is on the start page and the file reopens with its correction.
TEST_F(HomeWork, PruningAtStartKeepsAnAnalysisHoldingWork) {
    const fs::path f = xml("a.xml");
    ASSERT_TRUE(analysed({f}));
    const fs::path db = w->project->db_path;
    add_work(1, 0);
    close_window();
    age(db, 40);
    age(db.string() + ".wal", 40);
    start_again();
    ASSERT_TRUE(fs::exists(db));
    ASSERT_EQ(entries().size(), 1u);
    ASSERT_TRUE(analysed({f}));
    EXPECT_EQ(w->project->db_path, db);
    EXPECT_EQ(edits(), 1);
    EXPECT_TRUE(boxes.empty()) << box_texts();
}

// An analysis open in another window, its file last written 40 days ago, is not pruned by a second
// window started meanwhile: after the first closes, project and entry are there.
TEST_F(HomeWork, PruningSparesAnAnalysisOpenInAnotherWindow) {
    const fs::path f = xml("a.xml");
    ASSERT_TRUE(analysed({f}));
    const fs::path db = w->project->db_path;
    close_window();
    age(db, 40);
    {
        OtherWindow other(db);
        ASSERT_TRUE(other.holds());
        start_again();
        EXPECT_TRUE(fs::exists(db));
    }
    EXPECT_TRUE(fs::exists(db));
    EXPECT_TRUE(entry_of(db));
}

// An earlier analysis holding 2 corrections and a review stays listed after thirty newer analyses;
// its file changed again, the question about it still comes.
TEST_F(HomeWork, AnEntryHoldingWorkOutlivesThirtyNewerAnalyses) {
    const fs::path f = xml("a.xml");
    ASSERT_TRUE(analysed({f}));
    const fs::path old_db = w->project->db_path;
    add_work(2, 1);
    saft_test::write_text(f, saft_test::d406_xml({.cui = "RO1"}));
    answer = QMessageBox::Yes;
    ASSERT_TRUE(analysed({f}));
    ASSERT_NE(w->project->db_path, old_db);
    w->project->con.execute("DELETE FROM _review");  // the review it took over: this one holds no work
    ASSERT_TRUE(entry_of(old_db));
    ASSERT_TRUE(entry_of(old_db)->earlier);
    // Thirty newer analyses, each remembered as the window remembers one: the first made here, the
    // others its copies for files of their own.
    ASSERT_TRUE(analysed({xml("n0.xml")}));
    const fs::path made = w->project->db_path;
    R::RecentItem item =
        M::_recent_item(made, w->project->meta().files, w->project->header(), w->results->effective());
    w->_close_project();
    w->_set_project_nav(false);
    for (int i = 1; i < 30; ++i) {
        const fs::path copy = made.parent_path() / ("n" + std::to_string(i) + ".duckdb");
        fs::copy_file(made, copy);
        item.db_path = copy.string();
        item.files = {xml("n" + std::to_string(i) + ".xml").string()};
        R::remember(item);
    }
    w->go("home");
    const auto texts = entries();
    ASSERT_EQ(texts.size(), 31u);  // thirty without work, and the one holding work
    EXPECT_NE(texts.back().find(P::EARLIER_ONE), std::string::npos) << texts.back();
    ASSERT_TRUE(entry_of(old_db));
    EXPECT_TRUE(entry_of(old_db)->earlier);

    w->resize(1366, 768);
    w->show();
    QApplication::processEvents();
    w->home->recent->scrollToItem(w->home->recent->item(w->home->recent->count() - 1));
    w->home->recent->setCurrentRow(w->home->recent->count() - 1);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    saft_test::save_shot(*w, QStringLiteral("HomePage_work_kept_1366x768"), 1366, 768);

    boxes.clear();
    saft_test::write_text(f, saft_test::d406_xml({.cui = "RO2"}));
    answer = QMessageBox::No;
    EXPECT_FALSE(w->analyze({f}));
    ASSERT_EQ(boxes.size(), 1u) << box_texts();
    EXPECT_EQ(boxes[0].kind, P::BoxKind::Question);
    EXPECT_NE(boxes[0].text.toStdString().find("2 corecturi în așteptare și 1 verificare"), std::string::npos)
        << box_texts();
    ASSERT_NE(w->project, nullptr);
    EXPECT_EQ(w->project->db_path, old_db);
}

// An entry whose file lies behind a loop of links is shown as unreachable and stops no analysis.
TEST_F(HomeWork, AnEntryThatCannotBeReachedStopsNoAnalysis) {
    const fs::path looped = xml("l.xml");
    ASSERT_TRUE(analysed({looped}));
    add_work(1, 0);
    w->_close_project();
    fs::remove(looped);
    fs::create_symlink(looped.filename(), looped);
    const fs::path other = xml("other.xml");
    ASSERT_TRUE(analysed({other}));
    EXPECT_TRUE(boxes.empty()) << box_texts();
    ASSERT_NE(w->project, nullptr);
    EXPECT_EQ(w->project->meta().files, std::vector<std::string>{other.string()});
    const auto texts = entries();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].find(P::UNREACHABLE_ONE), std::string::npos);
    EXPECT_NE(texts[1].find(P::UNREACHABLE_ONE), std::string::npos) << texts[1];
}

// The stale "<key>" pruned while "<key>-2" holds the new corrections: the unchanged file opens
// "<key>-2" with them, no new empty analysis at "<key>".
TEST_F(HomeWork, TheFilesAnalysisIsFoundPastAPrunedName) {
    const fs::path f = xml("a.xml");
    ASSERT_TRUE(analysed({f}));
    const fs::path first = w->project->db_path;
    w->project->mark_stale(0);  // the writer found the file changed under the same measures
    w->_close_project();
    ASSERT_TRUE(analysed({f}));
    const fs::path second = w->project->db_path;
    ASSERT_NE(second, first);
    add_work(2, 0);
    w->_close_project();
    fs::remove(first);
    ASSERT_TRUE(analysed({f}));
    EXPECT_EQ(w->project->db_path, second);
    EXPECT_EQ(edits(), 2);
    EXPECT_FALSE(fs::exists(first));
}

// Two windows on one file. (a) The stale "<key>" open in the first: the second opens the current
// "<key>-2". (b) The current "<key>-2" open in the first: the second says so first, and asks
// nothing about the older analysis holding work.
TEST_F(HomeWork, ASecondWindowSaysWhatIsTrueOfTheFilesAnalysis) {
    const fs::path f = xml("a.xml");
    ASSERT_TRUE(analysed({f}));
    const fs::path first = w->project->db_path;
    add_work(1, 0);
    w->project->mark_stale(0);
    w->_close_project();
    answer = QMessageBox::Yes;
    ASSERT_TRUE(analysed({f}));
    const fs::path second = w->project->db_path;
    ASSERT_NE(second, first);
    w->_close_project();
    boxes.clear();
    {
        OtherWindow other(first);
        ASSERT_TRUE(other.holds());
        ASSERT_TRUE(analysed({f}));
        EXPECT_TRUE(boxes.empty()) << box_texts();
        ASSERT_NE(w->project, nullptr);
        EXPECT_EQ(w->project->db_path, second);
        w->_close_project();
    }
    {
        OtherWindow other(second);
        ASSERT_TRUE(other.holds());
        EXPECT_FALSE(w->analyze({f}));
        ASSERT_EQ(boxes.size(), 1u) << box_texts();
        EXPECT_EQ(boxes[0].kind, P::BoxKind::Warning);
        EXPECT_EQ(boxes[0].text.toStdString(), S::HELD_TEXT);
    }
}

// A damaged analysis clicked on the start page is set aside as a new analysis would set it aside,
// and the window says in Romanian where it is kept and what it held.
TEST_F(HomeWork, ADamagedAnalysisOpenedFromTheListIsSetAsideAndSaid) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> damage;
        std::string held;
    } cases[] = {
        {"cut to half", [](const fs::path& db) { fs::resize_file(db, fs::file_size(db) / 2); },
         M::SET_ASIDE_UNKNOWN},
        {"its record damaged",
         [](const fs::path& db) {
             velmora_saft::core::db::Connection::open(db).execute("UPDATE _meta SET v = '{not json' WHERE k = 'meta'");
         },
         "Conținea 3 corecturi în așteptare și 1 verificare."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(analysed({xml("d" + std::to_string(n++) + ".xml")}));
        const fs::path db = w->project->db_path;
        add_work(3, 1);
        w->_close_project();
        c.damage(db);
        const auto item = entry_of(db);
        ASSERT_TRUE(item);
        boxes.clear();
        w->open_recent(*item);
        EXPECT_EQ(w->project, nullptr);
        const fs::path aside = db.parent_path() / (db.stem().string() + ".deteriorat-1.duckdb");
        EXPECT_TRUE(fs::exists(aside));
        EXPECT_FALSE(fs::exists(db));
        ASSERT_EQ(boxes.size(), 1u) << box_texts();
        EXPECT_EQ(boxes[0].title.toStdString(), M::OPEN_FAILED_TITLE);
        EXPECT_EQ(boxes[0].text.toStdString(), std::string(M::DAMAGED_TEXT) + "\n\n" + c.held + " " + M::DAMAGED_KEPT +
                                                   "\n" + aside.string());
        EXPECT_FALSE(entry_of(db));
    }
}

// The opened entry's mark is judged by bytes: a file touched with the same bytes marks neither of
// its two analyses, however often each opens.
TEST_F(HomeWork, MarksAreJudgedByBytes) {
    const fs::path f = xml("a.xml");
    ASSERT_TRUE(analysed({f}));
    const fs::path a = w->project->db_path;
    w->_close_project();
    fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(5));
    ASSERT_TRUE(analysed({f}));
    const fs::path b = w->project->db_path;
    ASSERT_NE(a, b);
    for (int round = 0; round < 2; ++round) {
        for (const fs::path& db : {a, b}) {
            SCOPED_TRACE(db.string());
            w->open_recent(*entry_of(db));
            ASSERT_NE(w->project, nullptr);
            EXPECT_EQ(w->project->db_path, db);
            EXPECT_FALSE(entry_of(a)->earlier);
            EXPECT_FALSE(entry_of(b)->earlier);
        }
    }
    EXPECT_TRUE(boxes.empty()) << box_texts();
}
