#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QDropEvent>
#include <QUrl>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>

#include "any_user.h"
#include "d406_fixture.h"
#include "duk_kit.h"
#include "earlier_project.h"
#include "swapped_notes.h"
#include "ui/ui_support.h"
#include "velmora_saft/core/db.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/recent.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/editor/patcher.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/duk.h"
#include "velmora_saft/ui/corrections_page.h"
#include "velmora_saft/ui/app.h"
#include "velmora_saft/ui/main_window.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/widgets.h"
#include "velmora_saft/ui/workers.h"
#include "velmora_saft/version.h"
#include "other_process.h"

namespace M = velmora_saft::ui::main_window;
namespace P = velmora_saft::ui::pages;
namespace W = velmora_saft::ui::workers;
namespace E = velmora_saft::rules::engine;
namespace fs = std::filesystem;
using velmora_saft::core::Value;
using velmora_saft::core::store::Header;

// ---- pure helpers --------------------------------------------------------------------------

TEST(MainWindowHelpers, XmlSuffixIsTheTextAfterTheLastDot) {
    // A dot that opens the file name starts no suffix, so ".xml" and "/d/.xml" are refused while
    // "a.xml" passes. The last component alone is judged: "dir.xml/a.txt" has an .xml folder and
    // still counts as a text file. Letter case does not matter, and names with Romanian letters
    // are taken.
    struct {
        const char* path;
        bool xml;
    } cases[] = {{"a.xml", true},        {"/d/a.XML", true},   {"a.Xml", true},     {".xml", false},
                 {"/d/.xml", false},     {"a", false},         {"a.xml.pdf", false}, {"a.pdf", false},
                 {"dir.xml/a.txt", false}, {"Balanță ĂȘ.xml", true}, {"a.xmll", false}};
    for (const auto& c : cases) EXPECT_EQ(M::_is_xml(fs::path(c.path)), c.xml) << c.path;
}

// One file is shown by its bare name. With several, the first is named and the others are counted,
// so two files read "a.xml și încă 1"; no file leaves the plain application title.
TEST(MainWindowHelpers, WindowTitleNamesTheOpenFiles) {
    const std::string title = "SAF-T Lumeris — verificarea declarației D406 · Velmora";
    EXPECT_EQ(M::_window_title({}).toStdString(), title);
    EXPECT_EQ(M::_window_title({"/d/decl.xml"}).toStdString(), "decl.xml — " + title);
    EXPECT_EQ(M::_window_title({"/d/a.xml", "/d/b.xml"}).toStdString(), "a.xml și încă 1 — " + title);
    // Qt takes "[*]" in a window title as the place of its modified mark and hides it. Doubling it
    // makes Qt print the characters, so a file really named x[*].xml keeps its name on screen.
    EXPECT_EQ(M::_window_title({"/d/x[*].xml"}).toStdString(), "x[*][*].xml — " + title);  // shown as "[*]"
}

TEST(MainWindowHelpers, ExportNames) {
    using velmora_saft::core::Date;
    // The table fixes how a name is put together. A missing or empty registration number becomes
    // "SAF-T"; the start is cut to its first seven characters, so "2024-12-01" gives "2024-12" and
    // "2024" stays whole. A run of characters unfit for a file name becomes one dash: "a//b" gives
    // "a-b". Underscores are trimmed from the ends after joining: "__RO1__" with March gives
    // "RO1___2024-03", where the inner three stay, and without a date it gives "RO1".
    const Value march = Date::from_ymd(2024, 3, 1), december = Date::from_ymd(2024, 12, 1);
    struct {
        std::optional<Value> cui;
        std::optional<Value> start;
        const char* kind;
        const char* name;
    } cases[] = {
        {Value("RO12345678"), march, "report", "Raport SAF-T RO12345678_2024-03.xlsx"},
        {std::nullopt, march, "report", "Raport SAF-T SAF-T_2024-03.xlsx"},
        {Value(""), march, "report", "Raport SAF-T SAF-T_2024-03.xlsx"},
        {Value("RO12345678"), std::nullopt, "report", "Raport SAF-T RO12345678.xlsx"},
        {std::nullopt, std::nullopt, "report", "Raport SAF-T SAF-T.xlsx"},
        {std::nullopt, std::nullopt, "data", "Date SAF-T SAF-T.xlsx"},
        {Value("RO 123/45"), december, "report", "Raport SAF-T RO 123-45_2024-12.xlsx"},
        {Value("RO:1*2"), Value("2024-12-01"), "report", "Raport SAF-T RO-1-2_2024-12.xlsx"},
        {Value("a//b"), std::nullopt, "x", "Date SAF-T a-b.xlsx"},
        {Value("a<>\t|b"), std::nullopt, "report", "Raport SAF-T a-b.xlsx"},
        {Value("__RO1__"), march, "report", "Raport SAF-T RO1___2024-03.xlsx"},
        {Value("__RO1__"), std::nullopt, "report", "Raport SAF-T RO1.xlsx"},
        {Value("RO1"), Value("2024"), "report", "Raport SAF-T RO1_2024.xlsx"},
    };
    // An absent value leaves its key out of the header altogether, which is a different case from
    // a key with empty text. The table has both for the registration number and expects the same
    // name from them.
    for (const auto& c : cases) {
        Header h{{"Name", Value("X")}};
        if (c.cui) h.emplace_back("RegistrationNumber", *c.cui);
        if (c.start) h.emplace_back("SelectionStartDate", *c.start);
        EXPECT_EQ(M::_export_name(h, c.kind).toStdString(), c.name);
    }
}

namespace {

using saft_test::OtherWindow;

// Builds an outcome from the few fields the tested helpers look at: id, title, severity, status
// and count. The title repeats the id, so an expected line such as "T100  Titlu T100" can be
// written without a catalogue.
E::Result result(const std::string& id, const char* status, E::Severity severity = E::Severity::ERROR,
                 std::int64_t count = 1) {
    E::Result r;
    r.rule.id = id;
    r.rule.title = "Titlu " + id;
    r.rule.severity = severity;
    r.status = status;
    r.count = count;
    return r;
}

}  // namespace

// Thirty failures before, T100 to T129, are compared with a later run in which none of them fails.
// The list of solved tests is cut after 25 lines while its heading still gives the full number,
// and failures that were not there before follow in order of id.
TEST(MainWindowHelpers, BeforeAfterTextShowsTwentyFiveSolvedAndSortedNewFailures) {
    std::vector<E::Result> before;
    for (int i = 0; i < 30; ++i) before.push_back(result("T" + std::to_string(100 + i), "fail"));
    const M::Before kept = M::_before_of(before);
    ASSERT_EQ(kept.failing.size(), 30u);
    EXPECT_EQ(kept.score, E::score(before));

    // A test is counted as solved as soon as it no longer has the status "fail". T100 now ends in
    // error, T101 is skipped and the other 28 are absent, yet all 30 are counted. Z2 and A1 fail
    // now and did not before; they are given out of order so that the sorting shows.
    std::vector<E::Result> after = {result("Z2", "fail"), result("A1", "fail"), result("T100", "error"),
                                    result("T101", "skipped")};
    const std::string text = M::_before_after_text(kept, after).toStdString();
    const std::string head = "Scor înainte: " + std::to_string(kept.score) + "   →   după corectare: " +
                             std::to_string(E::score(after)) + "\n\nTeste rezolvate (30):\nT100  Titlu T100\n";
    EXPECT_TRUE(text.starts_with(head)) << text;
    // T124 is the 25th line, counted from T100. The list of new failures has to follow it
    // directly, with no line in between that says more were left out.
    EXPECT_NE(text.find("T124  Titlu T124\n\nTeste care pică acum și nu picau înainte: A1, Z2"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("T125"), std::string::npos);  // the 26th solved line is not shown
    EXPECT_TRUE(text.ends_with("A1, Z2"));

    // Nothing solved, nothing new.
    const M::Before one = M::_before_of({result("X1", "fail", E::Severity::WARNING)});
    // The same test fails on both sides, so it is neither solved nor new. The text then ends with
    // the sentence that nothing was solved completely, and a line about new failures would break
    // the ends_with check.
    EXPECT_TRUE(M::_before_after_text(one, {result("X1", "fail", E::Severity::WARNING)})
                    .toStdString()
                    .ends_with("\n\nNiciun test nu a fost rezolvat complet."));
}

// The entry in the recent list is made from the header and the effective outcomes, those in which
// the user's decisions already count. Dates are written as year-month-day with a dash between
// them.
TEST(MainWindowHelpers, RecentItemCountsEffectiveFailuresBySeverity) {
    const Header h{{"Name", Value("Firma SRL")},
                   {"RegistrationNumber", Value("RO1")},
                   {"SelectionStartDate", Value(velmora_saft::core::Date::from_ymd(2025, 1, 1))},
                   {"SelectionEndDate", Value(velmora_saft::core::Date::from_ymd(2025, 1, 31))}};
    // Six outcomes, of which three fail. The failing ERROR gives errors = 1; the failing WARNING
    // and the failing INFO give warnings = 2. The tests that ended in error, were skipped or
    // passed are in neither number.
    const std::vector<E::Result> eff = {result("A", "fail"), result("B", "fail", E::Severity::WARNING),
                                        result("C", "fail", E::Severity::INFO), result("D", "error"),
                                        result("E", "skipped"), result("F", "ok")};
    const auto item = M::_recent_item("/p/x.duckdb", {"/f/a.xml"}, h, eff);
    EXPECT_EQ(item.db_path, "/p/x.duckdb");
    EXPECT_EQ(item.company, "Firma SRL");
    EXPECT_EQ(item.cui, "RO1");
    EXPECT_EQ(item.period, "2025-01-01 – 2025-01-31");
    EXPECT_EQ(item.errors, 1);
    EXPECT_EQ(item.warnings, 2);
    EXPECT_EQ(item.score, E::score(eff));

    // With an empty header and no outcomes nothing fails to build: the names are empty, the period
    // keeps its bare separator, and the score of an empty run is 100.
    const auto bare = M::_recent_item("/p/y.duckdb", {}, Header{}, {});
    EXPECT_EQ(bare.company, "");
    EXPECT_EQ(bare.period, " – ");
    EXPECT_EQ(bare.score, 100);
}

// What the program opens from its command line: files that exist and end in .xml, in the order
// given. Options, other suffixes, a folder named like an XML file and a path that is gone are
// dropped without a word.
TEST(AppStart, CommandLineFilesAreExistingXmlFilesAfterTheProgram) {
    saft_test::TempDir dir("cmdline");
    const auto a = dir.path / "a.xml", b = dir.path / "B.XML", txt = dir.path / "c.txt", folder = dir.path / "d.xml";
    saft_test::write_text(a, "<x/>");
    saft_test::write_text(b, "<x/>");
    saft_test::write_text(txt, "x");
    fs::create_directories(folder);
    // The first argument is an existing .xml file on purpose. It stands where the program's own
    // name does and has to be skipped, so a.xml is found through its second mention at the end,
    // after B.XML.
    const std::vector<std::string> args = {a.string(), b.string(), "--verifica", txt.string(), folder.string(),
                                           (dir.path / "gone.xml").string(), a.string()};
    const auto files = velmora_saft::ui::app::_command_line_files(args);
    ASSERT_EQ(files.size(), 2u);  // element 0 is the program, even when it ends in .xml
    EXPECT_EQ(files[0], b);
    EXPECT_EQ(files[1], a);
}

// ---- the window ------------------------------------------------------------------------------

namespace {

// A message box as the window asked for it, kept so that a test can compare its wording after the
// call has returned.
struct Box {
    P::BoxKind kind;
    QString title;
    QString text;
};

// A window with every modal step answered and recorded; its own data root.
struct Win : ::testing::Test {
    // The order of these members matters. The folder is made before the environment variable names
    // it, and since members are destroyed in reverse order, the variable is put back before the
    // folder object goes. The window stands last, so it is built after the environment is set and
    // would go first.
    saft_test::TempDir home{"mainwin"};
    saft_test::ScopedEnv env{"VELMORA_SAFT_HOME", home.path.string()};
    saft_test::ScopedEnv duk{"VELMORA_DUK", std::nullopt};
    std::vector<Box> boxes;
    // The reply given to questions; other boxes are answered with Ok. It is read at the moment a
    // box comes up, so a test changes it before the step that asks. The default, No, is the reply
    // that keeps the user's work.
    QMessageBox::StandardButton answer = QMessageBox::No;
    std::vector<QString> dialogs;
    std::unique_ptr<M::MainWindow> w;

    // The recorders are in place before the window is built, so a box raised from its constructor
    // on is caught too. They hold a pointer to this fixture, and for that reason TearDown has to
    // take them out again.
    void SetUp() override {
        P::seams().box = [this](P::BoxKind k, QWidget*, const QString& t, const QString& x) {
            boxes.push_back({k, t, x});
            return k == P::BoxKind::Question ? answer : QMessageBox::Ok;
        };
        // Dialogs are not shown: the title is noted and the dialog counts as closed without a
        // choice. A test that needs a choice made puts its own function here.
        P::seams().exec = [this](QDialog& d) {
            dialogs.push_back(d.windowTitle());
            return int(QDialog::Rejected);
        };
        w = std::make_unique<M::MainWindow>();
    }
    // Close comes first, since closing may ask a question that needs the recorders; then the
    // window is destroyed, and the seams are emptied last. A test may already have destroyed its
    // window, so the pointer is checked.
    void TearDown() override {
        if (w) {
            w->close();
            w.reset();
        }
        P::seams() = {};
    }

    // Writes a generated declaration into the folder "in" of the test's own data root. The spec
    // decides its content; tests that need the declaration changed later write other text to the
    // path returned here.
    fs::path xml(const std::string& name, const saft_test::D406Spec& spec = {}) {
        const fs::path p = home.path / "in" / name;
        saft_test::write_text(p, saft_test::d406_xml(spec));
        return p;
    }
    static bool until(const std::function<bool()>& ready, int ms = 60000) { return saft_test::until(ready, ms); }
    // Starts an analysis and waits for its end, whichever it is. A finished thread is not enough:
    // its outcome still has to pass through the event loop, so the wait goes on until a project is
    // open or the window is back home. A failed analysis therefore returns true as well, and
    // callers check the project themselves. The home test works because starting an analysis
    // leaves that page for the progress page.
    bool analysed(const std::vector<fs::path>& files) {
        if (!w->analyze(files)) return false;
        return until([&] { return !w->worker->isRunning() && (w->project || w->current() == "home"); });
    }
    // (enabled) of home, results, data, d300, corrections, search.
    std::vector<bool> enabled() const {
        std::vector<bool> out;
        for (const auto& n : M::NAV) out.push_back(w->btn.at(n.key)->isEnabled());
        out.push_back(w->btn_search->isEnabled());
        return out;
    }
    // The whole window at its first size, laid out as on screen.
    void shot(const std::string& name) {
        w->resize(1440, 900);
        w->show();
        // A page computing on its first show (D300) lays out again afterwards.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        saft_test::save_shot(*w, QString::fromStdString(name), 1440, 900);
    }
    // `n` pending corrections in the open project.
    void add_edits(int n) {
        velmora_saft::editor::model::count_edits(*w->project);  // creates the table
        // The rows go in by SQL, all on the same cell, because the tests that use them count
        // corrections and do not write them to a file. With n = 3, range gives 0, 1, 2, so the ids
        // are 1 to 3 and the new values X0 to X2. The window is not told, so its counts stay as
        // they were until something refreshes them.
        w->project->con.execute("INSERT INTO _edits (id, tbl, row_id, col, old, new, file) SELECT range + 1, "
                                "'gl_entries', 1, 'Description', 'D', 'X' || range, 0 FROM range(" +
                                std::to_string(n) + ")");
    }
    // The project the version of layout "2" stored of this file (analysed here, then stored as it
    // stored it, `more` added), beside this version's; empty when the analysis failed.
    fs::path previous_version_of(const fs::path& in,
                                 const std::function<void(velmora_saft::core::store::Project&)>& more = {}) {
        if (!analysed({in}) || !w->project) return {};
        const fs::path made = w->project->db_path;
        // The project is closed before its file is copied, so that the copy is taken of a file the
        // window no longer works on. The original stays where it was, and so does its entry in the
        // recent list; a caller that wants the old analysis alone removes both.
        w->_close_project();
        // The file name carries the key that layout "2" gave to these input files. Only under that
        // name, beside this version's project, does the copy stand where an earlier version would
        // have left it.
        const fs::path db = made.parent_path() / (saft_test::earlier_key("2", {in}) + ".duckdb");
        fs::copy_file(made, db);
        // The copy is turned into the old layout first and the caller's additions come after, so
        // they are stored in a project of that layout. The project object is local and ends with
        // this function, before the window is asked to open the same file.
        velmora_saft::core::store::Project p(db);
        saft_test::as_layout_2(p);
        if (more) more(p);
        return db;
    }
    // The key of the checked navigation button, or an empty text when none is checked. It is
    // compared apart from current(), since the progress page has no button and the two then
    // differ.
    std::string checked() const {
        for (const auto& n : M::NAV)
            if (w->btn.at(n.key)->isChecked()) return n.key;
        return {};
    }
};

using V = std::vector<bool>;

}  // namespace

// The state before a file is chosen: pages exist but cannot be reached, labels carry no counts,
// and the side bar has its fixed width of 230. The picture taken at the end shows the same state.
TEST_F(Win, StartsOnTheHomePageWithOnlyHomeUsable) {
    EXPECT_EQ(w->windowTitle().toStdString(), "SAF-T Lumeris — verificarea declarației D406 · Velmora");
    EXPECT_EQ(w->size(), QSize(1440, 900));
    EXPECT_TRUE(w->acceptDrops());
    // Its room kept from the start: the first message takes none from the page.
    ASSERT_NE(w->findChild<QStatusBar*>(), nullptr);
    EXPECT_TRUE(w->findChild<QStatusBar*>()->currentMessage().isEmpty());
    EXPECT_EQ(w->current(), "home");
    EXPECT_EQ(checked(), "home");
    // The order is home, results, data, d300, corrections, search. The last five work on an open
    // project, so they stay off until there is one.
    EXPECT_EQ(enabled(), (V{true, false, false, false, false, false}));
    EXPECT_EQ(w->btn.at("results")->text().toStdString(), "  Rezultate teste");
    EXPECT_EQ(w->btn.at("corrections")->text().toStdString(), "  Corecturi");

    auto* side = w->findChild<QFrame*>("sidebar");
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(side->minimumWidth(), 230);
    EXPECT_EQ(side->maximumWidth(), 230);
    // Without a logo file the brand's name stands above the product line.
    auto* brand = side->findChild<QLabel*>("brand");
    ASSERT_NE(brand, nullptr);
    EXPECT_EQ(brand->text(), "Velmora");
    EXPECT_EQ(side->findChild<QLabel*>("brandSub")->text().toStdString(), "SAF-T Lumeris · D406");
    EXPECT_EQ(w->foot->text().toStdString(), "versiunea " + std::string(velmora_saft::VERSION));
    std::vector<std::string> texts;
    for (auto* b : side->findChildren<QPushButton*>()) texts.push_back(b->text().toStdString());
    // The whole list is compared, so a button added, removed or moved in the side bar shows up
    // here, as does a changed label or shortcut hint.
    EXPECT_EQ(texts, (std::vector<std::string>{"  Fișier nou", "  Rezultate teste", "  Datele fișierului",
                                               "  Simulare D300", "  Corecturi", "  Caută în fișier  (Ctrl+K)",
                                               "  Validator ANAF (DUK)", "  Manual de utilizare"}));
    // Five pages with a navigation button, and the progress page, which has none. They sit in one
    // stack inside one scroll area, so scrolling belongs to the window and not to a single page.
    EXPECT_EQ(w->stack->count(), 6);
    EXPECT_EQ(w->scroll->widget(), w->stack);

    shot("MainWindow");
}

TEST_F(Win, GoShowsOnePageAndHiddenPagesIgnoreTheirSize) {
    w->go("progress");
    EXPECT_EQ(w->current(), "progress");
    EXPECT_EQ(checked(), "home");  // the page without a button leaves the checked one
    // A stacked widget takes its size from the largest of its pages, shown or not, unless a page's
    // policy is Ignored. The hidden pages are therefore set to Ignored and the shown one to
    // Preferred; otherwise a long hidden page would leave a short one with an empty stretch to
    // scroll through.
    for (const auto& [key, page] : w->pages) {
        const auto want = key == "progress" ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        EXPECT_EQ(page->sizePolicy().horizontalPolicy(), want) << key;
        EXPECT_EQ(page->sizePolicy().verticalPolicy(), want) << key;
    }
    w->go("home");
    EXPECT_EQ(w->current(), "home");

    // A long page scrolls as a whole; a short page shown after it does not scroll.
    w->resize(1200, 700);
    w->show();
    // A 3000 pixel child makes the d300 page taller than the 700 pixel window, so the scroll bar
    // gets a range. Once the progress page is shown the range must drop to 0. Adding the widget to
    // the layout gives it to the page; deleting it at the end takes it out again.
    auto* tall = new QWidget;
    tall->setMinimumHeight(3000);
    w->d300->layout()->addWidget(tall);
    w->go("d300");
    QApplication::processEvents();
    EXPECT_GT(w->scroll->verticalScrollBar()->maximum(), 0);
    w->go("progress");
    QApplication::processEvents();
    EXPECT_EQ(w->scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(w->findChild<QFrame*>("sidebar")->width(), 230);
    delete tall;
}

TEST_F(Win, ShortcutsWithoutAProject) {
    w->global_search();  // Ctrl+K and the search button: nothing without a project
    EXPECT_TRUE(dialogs.empty());
    w->show_help();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].toStdString(), "Manual de utilizare — SAF-T Lumeris");
}

// One file with the wrong suffix refuses the whole choice, a.xml included, and the box names the
// wrong ones alone. The check goes by name: the file without a suffix was never created and is
// still listed as unfit, not as missing. No worker is made and the page does not change.
TEST_F(Win, RefusesNonXmlFilesNamingOnlyThem) {
    const fs::path good = xml("a.xml");
    const fs::path pdf = home.path / "in" / "Scan 1.pdf";
    saft_test::write_text(pdf, "%PDF");
    EXPECT_FALSE(w->analyze({good, pdf, home.path / "in" / "fara_sufix"}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title.toStdString(), "Fișier nepotrivit");
    EXPECT_EQ(boxes[0].text.toStdString(), "Alegeți fișiere SAF-T în format XML:\nScan 1.pdf\nfara_sufix");
    EXPECT_EQ(w->worker, nullptr);
    EXPECT_EQ(w->current(), "home");
}

// The whole life of an analysis: first run, a re-run that builds the project anew, and a re-run
// refused because the source is gone. Each stage starts from the state the one before it left, so
// their order cannot be changed.
TEST_F(Win, AnalysisOpensTheProjectAndRecordsIt) {
    const fs::path a = xml("Firma.XML");
    ASSERT_TRUE(analysed({a}));
    ASSERT_NE(w->project, nullptr) << (boxes.empty() ? "" : boxes[0].text.toStdString());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(w->current(), "results");
    EXPECT_EQ(checked(), "results");
    EXPECT_EQ(enabled(), (V{true, true, true, true, true, true}));
    const auto recent = velmora_saft::core::recent::load();
    ASSERT_EQ(recent.size(), 1u);
    // The entry is keyed by the path of the project file, not of the declaration, and is stored as
    // UTF-8 text. The number, the period and the list on the start page have to follow from the
    // same analysis.
    EXPECT_EQ(recent[0].db_path, velmora_saft::core::paths::to_utf8(w->project->db_path));
    EXPECT_EQ(recent[0].cui, "RO14399840");
    EXPECT_EQ(recent[0].period.substr(0, 10), "2025-01-01");
    EXPECT_EQ(w->home->recent->count(), 1);
    EXPECT_EQ(w->windowTitle().toStdString(), "Firma.XML — SAF-T Lumeris — verificarea declarației D406 · Velmora");

    // A re-run rebuilds the project from scratch: the window's own connection has let the file go.
    w->project->con.execute("CREATE TABLE rerun_mark (x INTEGER)");
    // The table made just before exists nowhere but in this project file. Had the re-run reused
    // the file, the mark would still be there; its absence afterwards shows that the project was
    // built from nothing.
    w->rerun();
    EXPECT_FALSE(w->btn_search->isEnabled()) << "nothing to search while the file is read";
    EXPECT_EQ(w->windowTitle().toStdString(), "SAF-T Lumeris — verificarea declarației D406 · Velmora");
    // The old project is let go when the re-run starts, so a non-null project here is the new one.
    // The page is checked too, because the results are shown after the project is opened.
    ASSERT_TRUE(until([&] { return !w->worker->isRunning() && w->project && w->current() == "results"; }));
    EXPECT_TRUE(w->worker->rerun);
    EXPECT_TRUE(w->project->scalar("SELECT 1 FROM information_schema.tables WHERE table_name = 'rerun_mark'").is_null());
    // The text after the check is evaluated only when the check fails, and then the list holds at
    // least one box, so reading its first element is fine. Many checks below use the same form.
    EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();

    // A re-run after a source file vanished warns with its full path; the project stays open.
    fs::remove(a);
    // The missing source is noticed before anything is dropped. The box is there as soon as the
    // call returns, without a wait, and the open project and its page stay.
    w->rerun();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title.toStdString(), "Fișier lipsă");
    EXPECT_EQ(boxes[0].text.toStdString(), "Fișierul original nu mai există:\n" + a.string());
    EXPECT_NE(w->project, nullptr);
    EXPECT_EQ(w->current(), "results");

    for (const auto& [key, page] : w->pages) {
        if (key == "home" || key == "progress") continue;
        w->go(key);
        shot("MainWindow_" + key);
    }
}

// A re-run starts from the original file and loses what the user added to the project. The window
// counts that work and asks; "Nu" must leave the worker, the corrections and the reviews
// untouched, "Da" clears both.
TEST_F(Win, ARerunAsksBeforeDroppingPendingCorrectionsAndReviews) {
    namespace Ed = velmora_saft::editor::model;
    ASSERT_TRUE(analysed({xml("a.xml")}));
    add_edits(5);
    E::set_review(*w->project, "ANAF-I.02", "Justificat (acceptat)", "");
    // Three reviews are stored and the question counts two. A comment alone is enough to make a
    // review the user's work, even with the decision left at "Neverificat"; the one on the next
    // line has neither decision nor comment and is not counted, though it stays stored.
    E::set_review(*w->project, "ANAF-I.03", "Neverificat", "de întrebat contabilul");
    E::set_review(*w->project, "ANAF-I.04", "Neverificat", "");  // nothing of the user's in it
    // The address of the finished worker serves as a mark: the same pointer after "Nu" means that
    // no new analysis was started.
    const W::AnalysisWorker* finished = w->worker.get();

    w->rerun();  // "Nu": everything stays as it was
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, P::BoxKind::Question);
    EXPECT_EQ(boxes[0].title.toStdString(), "Rulează din nou testele");
    EXPECT_EQ(boxes[0].text.toStdString(),
              "Analiza se reface de la zero din fișierul original. Se pierd:\n• corecturi în așteptare: 5\n"
              "• teste verificate (decizii și comentarii): 2\n\nContinuați?");
    EXPECT_EQ(w->worker.get(), finished);
    ASSERT_NE(w->project, nullptr);
    EXPECT_EQ(Ed::count_edits(*w->project), 5);
    EXPECT_EQ(E::reviews(*w->project).size(), 3u);

    answer = QMessageBox::Yes;
    w->rerun();
    ASSERT_TRUE(until([&] { return !w->worker->isRunning() && w->project && w->current() == "results"; }));
    EXPECT_NE(w->worker.get(), finished);
    EXPECT_EQ(Ed::count_edits(*w->project), 0);
    EXPECT_TRUE(E::reviews(*w->project).empty());
}

TEST_F(Win, FailedAnalysisReturnsHomeWithTheWorkersSentence) {
    const fs::path bad = home.path / "in" / "rupt.xml";
    // The text breaks off after two opening tags, so reading it fails. analysed() still returns
    // true, since the window comes back to the start page, and the checks that follow tell this
    // from a success.
    saft_test::write_text(bad, "<AuditFile><Header>");
    ASSERT_TRUE(analysed({bad}));
    EXPECT_EQ(w->project, nullptr);
    EXPECT_EQ(w->current(), "home");
    EXPECT_EQ(checked(), "home");
    EXPECT_EQ(enabled(), (V{true, false, false, false, false, false}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title.toStdString(), "Fișierul nu a putut fi analizat");
    EXPECT_FALSE(boxes[0].text.isEmpty());
}

TEST_F(Win, WhileRunningNavigationIsOffAndNewFilesAreDropped) {
    // A worker held at its start until the test lets it go.
    std::atomic<bool> release{false};
    // Stands in for an analysis of any length. It spins until the test sets the flag and then
    // reports a failure with an empty sentence, which is how a cancelled analysis ends; the window
    // shows no box for an empty sentence.
    struct Held : W::AnalysisWorker {
        std::atomic<bool>& go;
        Held(std::vector<fs::path> f, std::atomic<bool>& g) : W::AnalysisWorker(std::move(f)), go(g) {}
        void run() override {
            while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            emit failed(QString());  // as after a cancel
        }
    };
    // The window asks this function for its worker, so the held one is started, cancelled and
    // waited for through the same path as a real one.
    w->seams.make_worker = [&](std::vector<fs::path> f, bool) { return new Held(std::move(f), release); };
    ASSERT_TRUE(w->analyze({xml("a.xml")}));
    EXPECT_EQ(w->current(), "progress");
    EXPECT_EQ(checked(), "home");
    EXPECT_EQ(enabled(), (V{false, false, false, false, false, false}));
    // The held worker sends no progress, so the page is given a step and a detail by hand for the
    // picture.
    w->progress->update_progress(37, QStringLiteral("Citesc a.xml"), QStringLiteral("37 MB din 100 MB · 81.234 rânduri"));
    shot("MainWindow_progress");
    // Two refusals that differ. A proper file is dropped without a word because an analysis is
    // running; the wrong suffix on the next line still brings its box, which shows that names are
    // checked before the running worker is.
    EXPECT_FALSE(w->analyze({xml("b.xml")}));  // silently dropped
    EXPECT_FALSE(w->analyze({home.path / "x.doc"}));  // but a wrong file is still refused
    ASSERT_EQ(boxes.size(), 1u);
    w->cancel();
    // Heard at once, while the worker is still busy.
    EXPECT_EQ(w->progress->step->text(), QString::fromUtf8("Anulez analiza…"));
    // The flag is set only after the cancel text was seen. That proves the page answers the click
    // itself and does not wait for the worker to stop.
    release = true;
    ASSERT_TRUE(until([&] { return !w->worker->isRunning() && w->current() == "home"; }));
    EXPECT_EQ(boxes.size(), 1u);  // a cancel shows nothing
    EXPECT_EQ(enabled(), (V{true, false, false, false, false, false}));
}

TEST_F(Win, AFailedOpenLeavesNoReachableProjectPages) {
    ASSERT_TRUE(analysed({xml("a.xml")}));
    ASSERT_NE(w->project, nullptr);
    // A recent entry whose file is not a database.
    const fs::path junk = home.path / "proiecte" / "junk.duckdb";
    // Five thousand equal characters are no database file, so opening must fail on the content,
    // not on a missing path. The known text also lets the last check compare the file that was set
    // aside with what was written.
    saft_test::write_text(junk, std::string(5000, 'x'));
    velmora_saft::core::recent::RecentItem item;
    item.db_path = junk.string();
    item.files = {"/nu/exista.xml"};
    // The entry is stored behind the window's back, so the start page has to be refreshed before
    // it shows two.
    velmora_saft::core::recent::remember(item);
    w->home->refresh();
    EXPECT_EQ(w->home->recent->count(), 2);

    // A good project is open at this moment. The window lets it go before it tries the next one,
    // and so after the failure no project is left and every button that needs one must be off. The
    // broken entry is forgotten; the good analysis stays in the list.
    w->open_recent(item);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title.toStdString(), "Analiza nu poate fi deschisă");
    EXPECT_EQ(w->project, nullptr);
    EXPECT_EQ(w->current(), "home");
    EXPECT_EQ(enabled(), (V{true, false, false, false, false, false}));
    EXPECT_EQ(velmora_saft::core::recent::load().size(), 1u);
    EXPECT_EQ(w->home->recent->count(), 1);
    // Set aside as a new analysis sets one aside, its bytes as they were.
    EXPECT_FALSE(fs::exists(junk));
    // The damaged file is renamed, not deleted: "junk.duckdb" becomes "junk.deteriorat-1.duckdb"
    // in the same folder, with its bytes unchanged.
    EXPECT_EQ(std::string(5000, 'x'), saft_test::slurp(junk.parent_path() / "junk.deteriorat-1.duckdb"));
}

// The saved analysis does not need the declaration in order to be shown, so a moved file brings a
// warning and not a refusal. Once the file is back under its old name, the same entry opens in
// silence.
TEST_F(Win, ARecentEntryWhoseFileMovedWarnsAtOpening) {
    const fs::path in = xml("a.xml");
    ASSERT_TRUE(analysed({in}));
    const auto item = velmora_saft::core::recent::load().at(0);
    fs::rename(in, in.parent_path() / "mutat.xml");
    w->open_recent(item);
    ASSERT_NE(w->project, nullptr) << "the analysis still opens";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, P::BoxKind::Warning);
    EXPECT_EQ(boxes[0].title.toStdString(), "Fișier lipsă");
    EXPECT_EQ(boxes[0].text.toStdString(), "Fișierul original nu mai există:\n" + in.string());

    fs::rename(in.parent_path() / "mutat.xml", in);
    w->open_recent(item);
    EXPECT_EQ(boxes.size(), 1u) << "files in place: nothing to say";
}

using saft_test::on_modal;

// The declaration exported again under the same name, with one more transaction: its recent
// analysis no longer describes it. Asked in the window's own box; "Nu" opens the old analysis
// and says so in its header, "Da" analyses the file as it is now.
TEST_F(Win, ARecentAnalysisOfAChangedFileAsksBeforeOpening) {
    const fs::path in = xml("a.xml");
    ASSERT_TRUE(analysed({in}));
    const auto item = velmora_saft::core::recent::load().at(0);
    // Kept from the first analysis. After "Nu" the count must equal it, which shows that the old
    // project was opened and nothing was read again.
    const std::int64_t lines = w->project->count("gl_entries");
    saft_test::D406Spec more;
    more.gl_transactions = 2;
    saft_test::write_text(in, saft_test::d406_xml(more));
    const std::string question = "Fișierul a.xml s-a modificat după această analiză. Îl analizez din nou?";
    const QString stale = QString::fromUtf8(
        "Analiza a fost făcută pe o versiune anterioară a fișierului a.xml, care s-a modificat între timp.");
    EXPECT_EQ(w->results->subtitle->text().indexOf(stale), -1);

    P::seams().box = nullptr;  // the real box
    // The two answers are tried on the same entry, "Nu" first. That answer opens the old analysis
    // and changes nothing on disk, so the file still differs and the question comes back for "Da".
    for (const auto button : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(button == QMessageBox::No ? "Nu" : "Da");
        QString title, text;
        QStringList buttons;
        // This has to be set up before open_recent, because the box blocks that call until it is
        // answered. The function looks at the box while it is up, and the given button is then
        // used as the answer.
        on_modal([&](QDialog& d) {
            auto* box = qobject_cast<QMessageBox*>(&d);
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            text = box->text();
            for (auto* b : box->buttons()) buttons << b->text();
            if (button == QMessageBox::No) saft_test::save_shot(d, "RecentChanged");
        }, button);
        w->open_recent(item);
        EXPECT_EQ(title.toStdString(), "Fișier modificat");
        EXPECT_EQ(text.toStdString(), question);
        // Sorted before comparing, so the check does not depend on the order in which the box
        // lists its buttons. The "&" marks the access key of each.
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{"&Da", "&Nu"}));
        if (button == QMessageBox::No) {
            ASSERT_NE(w->project, nullptr);
            EXPECT_EQ(velmora_saft::core::paths::to_utf8(w->project->db_path), item.db_path);
            EXPECT_EQ(w->project->count("gl_entries"), lines);
            EXPECT_EQ(w->current(), "results");
            EXPECT_NE(w->results->subtitle->text().indexOf(stale), -1) << w->results->subtitle->text().toStdString();
            shot("MainWindow_results_stale");
            continue;
        }
        ASSERT_TRUE(until([&] { return !w->worker->isRunning() && w->project && w->current() == "results"; }));
        // The changed file gets a project of its own beside the old one. Two transactions give
        // four ledger entries, which tells the new content from the old, and the header no longer
        // speaks of an earlier version.
        EXPECT_NE(velmora_saft::core::paths::to_utf8(w->project->db_path), item.db_path);
        EXPECT_EQ(w->project->count("gl_entries"), 4);
        EXPECT_EQ(w->results->subtitle->text().indexOf(stale), -1);
    }
    EXPECT_TRUE(boxes.empty());

    // The new analysis is the file as it is: it opens without a question.
    P::seams().box = [this](P::BoxKind k, QWidget*, const QString& t, const QString& x) {
        boxes.push_back({k, t, x});
        return QMessageBox::No;
    };
    // The newest analysis stands first in the list. It was made from the file as it now is, so
    // there is nothing to ask.
    w->open_recent(velmora_saft::core::recent::load().at(0));
    EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
}

// "Da" on a changed file whose analysis holds the user's work: the question says what stays with
// the old analysis; the reviews pass to the new one; the old entry stays in the list, marked.
TEST_F(Win, AnsweringYesOnAChangedFileSaysWhatStaysAndCarriesTheReviews) {
    namespace Ed = velmora_saft::editor::model;
    namespace R = velmora_saft::core::recent;
    const fs::path in = xml("a.xml");
    ASSERT_TRUE(analysed({in}));
    const std::string old_db = velmora_saft::core::paths::to_utf8(w->project->db_path);
    add_edits(3);
    std::map<std::string, std::pair<std::string, std::string>> reviewed;
    // Five reviews with alternating decisions: places 0, 2 and 4 are justified, 1 and 3 are false
    // positives. Each comment contains its test's id, so a review carried over to the wrong test
    // would be noticed.
    for (std::size_t i = 0; i < 5; ++i) {
        const std::string id = w->results->results.at(i).rule.id;
        const std::pair<std::string, std::string> r{i % 2 ? "Fals pozitiv" : "Justificat (acceptat)", "nota " + id};
        E::set_review(*w->project, id, r.first, r.second);
        reviewed[id] = r;
    }
    // Looked at, left as it was: not a review.
    E::set_review(*w->project, w->results->results.at(5).rule.id, "Neverificat", "");
    const auto item = R::load().at(0);
    saft_test::D406Spec more;
    more.gl_transactions = 2;
    saft_test::write_text(in, saft_test::d406_xml(more));

    P::seams().box = nullptr;  // the real box
    QString text;
    on_modal([&](QDialog& d) {
        text = qobject_cast<QMessageBox*>(&d)->text();
        saft_test::save_shot(d, "RecentChanged_question");
    }, QMessageBox::Yes);
    // The call returns after the real box was answered; the sentence caught while it was up is
    // compared afterwards. It names what stays behind, what passes on, and what has to be done
    // again.
    w->open_recent(item);
    EXPECT_EQ(text.toStdString(),
              "Fișierul a.xml s-a modificat după această analiză. Îl analizez din nou?\n\n"
              "3 corecturi în așteptare și 5 verificări rămân la analiza veche, păstrată în lista analizelor "
              "recente. Verificările trec și la analiza nouă; corecturile se refac pe ea.");
    ASSERT_TRUE(until([&] { return !w->worker->isRunning() && w->project && w->current() == "results"; }));
    ASSERT_NE(velmora_saft::core::paths::to_utf8(w->project->db_path), old_db);
    EXPECT_EQ(w->project->count("gl_entries"), 4);
    // Reviews belong to tests, which are the same for both analyses, so they can pass over. They
    // are looked up in the new project and again on the results page, since the page might have
    // been filled before they were copied.
    for (const auto& [id, r] : reviewed) EXPECT_EQ(E::reviews(*w->project).at(id), r) << id;
    for (const auto& [id, r] : reviewed) EXPECT_EQ(w->results->_decision(id), r.first) << id;
    EXPECT_EQ(Ed::count_edits(*w->project), 0) << "corrections name places of the old file";

    // Both analyses listed, told apart: the old one is marked as made on an earlier version.
    const auto list = R::load();
    // Both entries name the same declaration. The new one stands first and unmarked; the old one
    // keeps its project file and gets the "earlier" mark, which also has to be visible in the text
    // of the list.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0].earlier);
    EXPECT_EQ(list[1].db_path, old_db);
    EXPECT_TRUE(list[1].earlier);
    ASSERT_EQ(w->home->recent->count(), 2);
    const QString marked = QString::fromUtf8("pe o versiune anterioară a fișierului");
    EXPECT_EQ(w->home->recent->item(0)->text().indexOf(marked), -1);
    EXPECT_NE(w->home->recent->item(1)->text().indexOf(marked), -1) << w->home->recent->item(1)->text().toStdString();
    EXPECT_NE(w->home->recent->item(0)->text(), w->home->recent->item(1)->text());

    // The old analysis still holds its work, and reopened ("Nu") it stays marked.
    P::seams().box = [this](P::BoxKind k, QWidget*, const QString& t, const QString& x) {
        boxes.push_back({k, t, x});
        return QMessageBox::No;
    };
    // Opening the old analysis moves its entry to the front, so the marks are now read at swapped
    // places: 0 is the earlier one and 1 the current one. The mark goes with the project and not
    // with the place in the list.
    w->open_recent(list[1]);
    ASSERT_NE(w->project, nullptr);
    EXPECT_EQ(velmora_saft::core::paths::to_utf8(w->project->db_path), old_db);
    EXPECT_EQ(Ed::count_edits(*w->project), 3);
    EXPECT_TRUE(R::load().at(0).earlier);
    EXPECT_FALSE(R::load().at(1).earlier);
    w->go("home");
    w->resize(1366, 768);
    w->show();
    QApplication::processEvents();
    saft_test::save_shot(*w, "MainWindow_recent_earlier", 1366, 768);
}

// Every way into a new analysis of a file whose earlier analysis holds pending corrections and a
// review asks as the recent list does: "Da" analyses anew with the review, "Nu" opens the old one
// (a re-run of the old one leaves it open).
TEST_F(Win, EveryWayIntoANewAnalysisSaysWhatStaysWithTheEarlierOne) {
    namespace Ed = velmora_saft::editor::model;
    namespace R = velmora_saft::core::recent;
    // The file dialog function is static and shared by the tests of this process. It is saved here
    // and put back at the end, since the replacement made below answers with a path of this test.
    const DropZone::FileAsker asker = DropZone::ask_files;
    auto urls = [](const fs::path& f) {
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(f.string()))});
        return mime;
    };
    const struct {
        const char* way;
        std::function<void(const fs::path&)> open;
    } ways[] = {
        {"Fișier nou, Alegeți fișierele…",
         [&](const fs::path& f) {
             w->btn.at("home")->click();
             DropZone::ask_files = [f](QWidget*, const QString&, const QString&) {
                 return QStringList{QString::fromStdString(f.string())};
             };
             // The button is found by its label, as a user would find it, and clicked. The dialog
             // function was replaced a few lines earlier and has to be in place by then.
             for (auto* b : w->home->drop->findChildren<QPushButton*>())
                 if (b->text() == QString::fromUtf8("Alegeți fișierele…")) b->click();
         }},
        {"a drop on the start page",
         [&](const fs::path& f) {
             std::unique_ptr<QMimeData> mime(urls(f));
             // Qt hands a drop to the widget that accepted the drag, so the enter event is sent
             // first; without it the drop would not reach the zone. The data object must outlive
             // both events, which merely point to it.
             QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
             QCoreApplication::sendEvent(w->home->drop, &enter);
             QDropEvent event(QPointF(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
             QCoreApplication::sendEvent(w->home->drop, &event);
         }},
        {"a drop on the window",
         [&](const fs::path& f) {
             std::unique_ptr<QMimeData> mime(urls(f));
             QDropEvent event(QPointF(400, 300), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
             // The window's handler is called directly, past Qt's delivery, so no enter event is
             // needed here.
             w->dropEvent(&event);
         }},
        {"the command line",
         [&](const fs::path& f) { w->analyze(velmora_saft::ui::app::_command_line_files({"saft-lumeris", f.string()})); }},
        {"Rulează din nou testele on the old analysis", [&](const fs::path&) { w->rerun(); }},
    };
    // Numbers the declarations: five ways with two answers each make f0.xml to f9.xml. Every round
    // thus has a file of its own and cannot meet the project of an earlier round.
    int n = 0;
    for (const auto& way : ways) {
        for (const auto button : {QMessageBox::Yes, QMessageBox::No}) {
            SCOPED_TRACE(std::string(way.way) + (button == QMessageBox::Yes ? ", Da" : ", Nu"));
            const std::string name = "f" + std::to_string(n++) + ".xml";
            const fs::path in = xml(name);
            ASSERT_TRUE(analysed({in}));
            // The path of the analysis that holds the work. After "Nu" the open project must have
            // this path, after "Da" another one, and the recent list must still name it.
            const fs::path old_db = w->project->db_path;
            Ed::count_edits(*w->project);  // creates the table
            w->project->con.execute("INSERT INTO _edits (id, tbl, row_id, col, old, new, file) "
                                    "SELECT range + 1, 'gl_entries', 1, 'Description', 'D', 'X' || range, 0 FROM range(2)");
            const std::string id = w->results->results.at(0).rule.id;
            E::set_review(*w->project, id, "Fals pozitiv", "nota");
            saft_test::D406Spec more;
            more.gl_transactions = 2;
            saft_test::write_text(in, saft_test::d406_xml(more));

            P::seams().box = nullptr;  // the real box
            QString title, text;
            on_modal([&](QDialog& d) {
                title = d.windowTitle();
                text = qobject_cast<QMessageBox*>(&d)->text();
                // The counter was already raised for this round, so 1 means the first one: a
                // single picture is taken, of the question reached through the file dialog.
                if (n == 1) saft_test::save_shot(d, "FileDialogChanged_question");
            }, button);
            // Whichever way is used, the question has to come up within this call. The wording is
            // compared in full, with singular forms for the one review and plural ones for the two
            // corrections.
            way.open(in);
            EXPECT_EQ(title.toStdString(), "Fișier modificat");
            EXPECT_EQ(text.toStdString(),
                      "Fișierul " + name + " s-a modificat după această analiză. Îl analizez din nou?\n\n"
                      "2 corecturi în așteptare și 1 verificare rămân la analiza veche, păstrată în lista analizelor "
                      "recente. Verificarea trece și la analiza nouă; corecturile se refac pe ea.");
            if (button == QMessageBox::No) {
                ASSERT_NE(w->project, nullptr);
                EXPECT_EQ(w->project->db_path, old_db);
                EXPECT_EQ(Ed::count_edits(*w->project), 2);
                EXPECT_EQ(w->current(), "results");
                continue;
            }
            // The old project may still be open from before, so the wait looks at the worker and
            // the page as well, and the path is then compared to make sure that another project
            // was opened.
            ASSERT_TRUE(until([&] { return w->worker && !w->worker->isRunning() && w->project && w->current() == "results"; }));
            EXPECT_NE(w->project->db_path, old_db);
            EXPECT_EQ(w->project->count("gl_entries"), 4);
            EXPECT_EQ(E::reviews(*w->project).at(id), (std::pair<std::string, std::string>{"Fals pozitiv", "nota"}));
            EXPECT_EQ(Ed::count_edits(*w->project), 0);
            const auto list = R::load();
            // Earlier rounds left their entries too, so the list has at least two. The newest
            // stands first and the old analysis of this round directly behind it, marked as
            // earlier.
            ASSERT_GE(list.size(), 2u);
            EXPECT_EQ(list[1].db_path, old_db.string());
            EXPECT_TRUE(list[1].earlier);
        }
    }
    DropZone::ask_files = asker;
    P::seams().box = [this](P::BoxKind k, QWidget*, const QString& t, const QString& x) {
        boxes.push_back({k, t, x});
        return QMessageBox::No;
    };
}

// A file changed under its size and time (a restore, `cp -p`): the writer refuses the copy and
// says to analyse the file again; opening it again now does, saying what stays with the old
// analysis, which the recent list keeps, marked, and which asks in its turn.
TEST_F(Win, AFileTheWriterFoundChangedIsAnalysedAnewWhenOpenedAgain) {
    namespace Ed = velmora_saft::editor::model;
    namespace R = velmora_saft::core::recent;
    const saft_test::SwappedNotes notes = saft_test::swapped_notes();
    const fs::path in = home.path / "in" / "mare.xml";
    saft_test::write_text(in, notes.original);
    fs::last_write_time(in, fs::last_write_time(in) - std::chrono::hours(1));
    ASSERT_TRUE(analysed({in}));
    const fs::path old_db = w->project->db_path;
    Ed::save_edit(*w->project, Ed::make_edit(*w->project, "gl_entries", 7999, "Description", "X"));
    // The time is read before the new text is written and set again after it, so the file's date
    // looks untouched. A look at the date alone cannot tell the two texts apart; the writer has to
    // notice it from the content.
    const auto time = fs::last_write_time(in);
    saft_test::write_text(in, notes.swapped);
    fs::last_write_time(in, time);
    // The writer must throw. If it returns, the next line records a failure, since a copy would
    // then have been made from a text the analysis never read. The sentence must tell the user to
    // analyse the file again.
    try {
        velmora_saft::editor::patcher::apply_edits(*w->project, Ed::load_edits(*w->project),
                                                    {{0, home.path / "out" / "mare_V1.xml"}});
        ADD_FAILURE() << "written from a changed file";
    } catch (const velmora_saft::core::SaftError& e) {
        EXPECT_NE(std::string(e.what()).find("Analizați din nou fișierul"), std::string::npos) << e.what();
    }

    answer = QMessageBox::Yes;
    // Opened through the same path as from the command line. What the writer found is now known,
    // so the window asks, although the size and time of the file would not have told it.
    w->analyze(velmora_saft::ui::app::_command_line_files({"saft-lumeris", in.string()}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.toStdString(),
              "Fișierul mare.xml s-a modificat după această analiză. Îl analizez din nou?\n\n"
              "1 corectură în așteptare rămâne la analiza veche, păstrată în lista analizelor recente. Pe analiza "
              "nouă corectura se reface.");
    ASSERT_TRUE(until([&] { return !w->worker->isRunning() && w->project && w->current() == "results"; }));
    EXPECT_NE(w->project->db_path, old_db);
    // A plain new analysis, not a re-run: a re-run would rebuild the old project and lose the
    // correction kept in it.
    EXPECT_FALSE(w->worker->rerun);
    EXPECT_EQ(Ed::count_edits(*w->project), 0);
    const auto list = R::load();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0].earlier);
    EXPECT_EQ(list[1].db_path, old_db.string());
    EXPECT_TRUE(list[1].earlier);

    // Opened again, the file is the new analysis's, unasked; the old one asks, and keeps its work.
    boxes.clear();
    const fs::path new_db = w->project->db_path;
    // The same call as the one that asked before. The file now has an analysis made from this very
    // content, so that project is opened again and no box appears.
    ASSERT_TRUE(analysed({in}));
    EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
    EXPECT_EQ(w->project->db_path, new_db);
    answer = QMessageBox::No;
    // The second entry is the old analysis. It still differs from the file on disk, so it asks;
    // "Nu" opens it with its one correction in place.
    w->open_recent(R::load().at(1));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title.toStdString(), "Fișier modificat");
    ASSERT_NE(w->project, nullptr);
    EXPECT_EQ(w->project->db_path, old_db);
    EXPECT_EQ(Ed::count_edits(*w->project), 1);
}

// Without work in the old analysis there is nothing to say; one of each is said in the singular.
TEST_F(Win, WhatStaysWithTheOldAnalysisInEveryCase) {
    // The question itself, which opens every expected text. What stays behind follows after a
    // blank line, and with no corrections and no reviews that part is left out completely.
    const std::string q = "Fișierul a.xml s-a modificat după această analiză. Îl analizez din nou?";
    const struct {
        std::int64_t edits, reviewed;
        const char* stays;
    } cases[] = {
        {0, 0, ""},
        {1, 0, "1 corectură în așteptare rămâne la analiza veche, păstrată în lista analizelor recente. Pe analiza "
               "nouă corectura se reface."},
        {0, 1, "1 verificare rămâne la analiza veche, păstrată în lista analizelor recente. Verificarea trece și la "
               "analiza nouă."},
        {2, 0, "2 corecturi în așteptare rămân la analiza veche, păstrată în lista analizelor recente. Pe analiza "
               "nouă corecturile se refac."},
        {1, 1, "1 corectură în așteptare și 1 verificare rămân la analiza veche, păstrată în lista analizelor "
               "recente. Verificarea trece și la analiza nouă; corectura se reface pe ea."},
        {12000, 40, "12.000 de corecturi în așteptare și 40 de verificări rămân la analiza veche, păstrată în lista "
                    "analizelor recente. Verificările trec și la analiza nouă; corecturile se refac pe ea."},
    };
    // The counts go straight into the function, so the grammar is tested without a project. One of
    // a kind takes singular words and verbs; 2 stands directly before its noun; 40 and 12000 take
    // "de", and thousands are grouped with a dot: 12.000.
    for (const auto& c : cases)
        EXPECT_EQ(M::_changed_question({"/d/a.xml"}, c.edits, c.reviewed).toStdString(),
                  q + (*c.stays ? std::string("\n\n") + c.stays : std::string()))
            << c.edits << "/" << c.reviewed;
}

// An analysis stored by the version of layout "2" (no stamps, named by the key of its layout) of a
// file unchanged since: it opens unasked, its header says nothing of a change, and its pending
// correction is written.
TEST_F(Win, AnAnalysisOfThePreviousVersionOfAnUnchangedFileOpensAndWritesItsCorrections) {
    namespace Ed = velmora_saft::editor::model;
    const fs::path in = xml("a.xml");
    // The function runs on the copy after it was turned into the old layout, so the correction is
    // stored as that version would have had it.
    const fs::path db = previous_version_of(in, [](velmora_saft::core::store::Project& p) {
        // The customer's record is alone on its line: an earlier layout counted no start tags.
        Ed::save_edit(p, Ed::make_edit(p, "customers", 1, "CustomerID", "C7"));
    });
    ASSERT_FALSE(db.empty());
    auto item = velmora_saft::core::recent::load().at(0);
    // The entry made by this version's analysis is taken as a pattern and pointed at the old
    // project. Everything else in it, the source file above all, is the same.
    item.db_path = db.string();
    velmora_saft::core::recent::remember(item);

    // The old project carries no stamps to compare the file with. The file is nevertheless the
    // same, so opening it must not ask, and the header must not call it an earlier version.
    w->open_recent(item);
    EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
    ASSERT_NE(w->project, nullptr);
    EXPECT_EQ(w->project->db_path, db);
    EXPECT_EQ(w->current(), "results");
    EXPECT_EQ(w->results->subtitle->text().indexOf(QString::fromUtf8("versiune anterioară")), -1)
        << w->results->subtitle->text().toStdString();

    const fs::path out = home.path / "in" / "a_V1.xml";
    const auto report =
        velmora_saft::editor::patcher::apply_edits(*w->project, Ed::load_edits(*w->project), {{0, out}});
    EXPECT_EQ(report.applied.size(), 1u);
    EXPECT_TRUE(report.refused.empty()) << report.refused[0].second;
    // The next tag and the start of its value are part of the search, so the new id must stand in
    // the right customer's record and not merely somewhere in the copy.
    EXPECT_NE(saft_test::slurp(out).find("<CustomerID>C7</CustomerID><AccountID>4111"), std::string::npos);
}

// The start page after an analysis by the version of layout "2" of a file unchanged since and this
// version's new one: the same bytes, so neither is an earlier version, and opening the old one
// swaps nothing.
TEST_F(Win, AnAnalysisOfTheSameBytesByThePreviousVersionIsNotMarkedEarlier) {
    namespace R = velmora_saft::core::recent;
    const fs::path in = xml("a.xml");
    const fs::path old_db = previous_version_of(in);
    ASSERT_FALSE(old_db.empty());
    // The path this version gives to the file's project. It is worked out from the input and so
    // can be named before the project is made again; the new analysis must land on exactly this
    // path.
    const fs::path made = velmora_saft::core::store::default_project_path({in});
    // What the previous version left: its project of the file, and its entry alone in the list.
    auto old_item = R::load().at(0);
    old_item.db_path = old_db.string();
    old_item.opened = "2026-11-03 10:15";
    // The helper needed a fresh analysis to make the old one from. Its entry and its project file
    // are removed here, so the window starts with nothing but what the earlier version left.
    R::forget(made.string());
    fs::remove(made);
    R::remember(old_item);

    ASSERT_TRUE(analysed({in}));  // this version: a project of its own layout
    ASSERT_NE(w->project, nullptr);
    ASSERT_EQ(w->project->db_path, made);
    auto list = R::load();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].db_path, old_db.string());
    EXPECT_FALSE(list[0].earlier);
    EXPECT_FALSE(list[1].earlier) << "the same bytes";
    const QString marked = QString::fromUtf8("pe o versiune anterioară a fișierului");
    ASSERT_EQ(w->home->recent->count(), 2);
    // The list holds two entries of one declaration, made by two layouts from the same bytes. The
    // mark is about the file's content and not about which version analysed it, so neither entry
    // has it.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(w->home->recent->item(i)->text().indexOf(marked), -1) << i;
    w->go("home");
    w->resize(1366, 768);
    w->show();
    QApplication::processEvents();
    saft_test::save_shot(*w, "MainWindow_recent_upgrade_1366x768", 1366, 768);

    w->open_recent(list[1]);
    EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
    ASSERT_NE(w->project, nullptr);
    EXPECT_EQ(w->project->db_path, old_db);
    // Opening moves the old entry to the front. The marks are read again after that, because
    // recording an opening could turn the other entry into the "earlier" one.
    list = R::load();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].db_path, old_db.string());
    EXPECT_FALSE(list[0].earlier);
    EXPECT_FALSE(list[1].earlier) << "no marks swapped";
}

// Another window stuck while it holds the recent list's lock: the analysis opens all the same,
// the window says the list waits, and the entry is written once the lock frees.
TEST_F(Win, ARecentListHeldByAStuckWindowStopsNoAnalysis) {
    namespace R = velmora_saft::core::recent;
    const fs::path lock = R::_lock_path(velmora_saft::core::paths::data_root());
    // Two pipes link the processes: on the first the child says that it holds the lock, and by
    // closing the second the test lets the child go.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t stuck = ::fork();
    if (stuck == 0) {  // only async-signal-safe calls from here
        ::close(ready[0]);
        ::close(release[1]);
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
        // The lock is taken in another process through its own open file, so it conflicts with the
        // window's attempt as a second running application would. The child reports '1' only when
        // both the open and the lock succeeded.
        const char ok = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? '1' : '0';
        if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
        // The child waits here with the lock in hand. Its own copy of the writing end was closed
        // above, so the parent's close is the last one and ends the poll at once; had the child
        // kept a copy, it would wait out the full 40 seconds.
        pollfd p{release[0], POLLIN, 0};
        ::poll(&p, 1, 40000);  // stuck for 40 s at most
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char ok = '0';
    // If the child ended without a word, the read returns 0 because the parent's writing end is
    // closed as well. The '0' then stops the test instead of letting it run without a held lock.
    if (::read(ready[0], &ok, 1) != 1) ok = '0';
    ::close(ready[0]);
    ASSERT_EQ(ok, '1');
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(analysed({xml("a.xml")}));
    // The child may hold the lock for 40 seconds, so an analysis done in under 20 cannot have
    // waited for it to be freed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_NE(w->project, nullptr);
    EXPECT_EQ(w->current(), "results");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(w->statusBar()->currentMessage().toStdString(), R::BUSY_TEXT);
    // Reading the list still works while it is locked, and the entry is not in it yet. The window
    // keeps it in hand, and the message in the status bar says so.
    EXPECT_TRUE(R::load().empty());
    shot("MainWindow_recent_busy");

    ::close(release[1]);
    ::waitpid(stuck, nullptr, 0);
    // With the lock gone, the entry has to appear without any further step by the user, so the
    // test merely lets the event loop run. The waiting message must go with it.
    EXPECT_TRUE(until([&] { return !R::load().empty(); }));
    EXPECT_EQ(R::load().at(0).db_path, w->project->db_path.string());
    EXPECT_TRUE(w->statusBar()->currentMessage().isEmpty());
}

// An analysis open in another window, or whose file the user may not write, is no damage: the
// window says so and keeps the entry, the way back to its work.
TEST_F(Win, ARecentAnalysisHeldElsewhereOrNotWritableKeepsItsEntry) {
    namespace R = velmora_saft::core::recent;
    namespace S = velmora_saft::core::store;
    ASSERT_TRUE(analysed({xml("a.xml")}));
    const auto item = R::load().at(0);
    const fs::path db = w->project->db_path;
    // The window closes its own project first. Otherwise the other process could not hold it, and
    // the refusal that is expected would come from the window itself.
    w->_close_project();
    {
        OtherWindow other(db);
        // If the other process did not get the project, opening it here would succeed and the test
        // would blame the window; its own output is shown instead.
        ASSERT_TRUE(other.holds()) << other.said();
        w->open_recent(item);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title.toStdString(), "Analiza nu poate fi deschisă");
        EXPECT_EQ(boxes[0].text.toStdString(),
                  "Analiza acestui fișier este deschisă în altă fereastră a aplicației. Închideți-o acolo și "
                  "încercați din nou.");
        EXPECT_EQ(w->project, nullptr);
        EXPECT_EQ(w->current(), "home");
    }
    // The whole entry is compared, not just its presence: a refused opening may not even change
    // the time it was last opened.
    EXPECT_EQ(R::load(), std::vector<R::RecentItem>{item});
    EXPECT_EQ(w->home->recent->count(), 1);

    boxes.clear();
    fs::permissions(db, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    {
        saft_test::AsAnyUser user;
        // Write permissions do not stop a privileged user. Where the process cannot take on an
        // ordinary one, the refusal cannot be brought about, and the test is skipped rather than
        // failed.
        if (!user.held()) GTEST_SKIP() << "file permissions cannot be made to hold for this process";
        w->open_recent(item);
    }
    // The owner may write again before the outcome is checked, so that the last opening below
    // meets a project in good order.
    fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title.toStdString(), "Analiza nu poate fi deschisă");
    EXPECT_EQ(boxes[0].text.toStdString(), std::string(S::DENIED_TEXT) + "\n" + db.string());
    EXPECT_EQ(w->project, nullptr);
    EXPECT_EQ(R::load(), std::vector<R::RecentItem>{item});

    boxes.clear();
    w->open_recent(item);  // released and writable: it opens
    EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
    ASSERT_NE(w->project, nullptr);
    EXPECT_EQ(w->project->db_path, db);
}

// A damaged analysis holding the user's work, met by a new analysis of its files: set aside, and
// the user is told where it is and what it held, once.
TEST_F(Win, ADamagedEarlierAnalysisIsToldWhereItIsKept) {
    const fs::path in = xml("a.xml");
    ASSERT_TRUE(analysed({in}));
    const fs::path db = w->project->db_path;
    add_edits(3);
    w->_close_project();
    // Half of the file is cut away, so it still begins like a database but cannot be read. The
    // three corrections were stored before the cut, and the message can merely say that their
    // number is unknown.
    fs::resize_file(db, fs::file_size(db) / 2);

    ASSERT_TRUE(analysed({in}));
    ASSERT_NE(w->project, nullptr);
    // The declaration did not change, so the new project gets the same path as the damaged one.
    // That is why the old file has to be moved out of the way first, to the same name with
    // "deteriorat-1" before the suffix.
    EXPECT_EQ(w->project->db_path, db);
    const fs::path aside = db.parent_path() / (db.stem().string() + ".deteriorat-1.duckdb");
    EXPECT_TRUE(fs::exists(aside));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title.toStdString(), "Analiza anterioară nu a putut fi citită");
    EXPECT_EQ(boxes[0].text.toStdString(),
              "Analiza anterioară a acestui fișier nu a putut fi citită (fișierul ei este deteriorat), așa că "
              "fișierul a fost analizat din nou.\n\nCe conținea (corecturi în așteptare, verificări) nu se poate "
              "citi. Fișierul ei va fi păstrat 30 de zile în:\n" + aside.string());

    // The entry in the list now leads to the new, sound project. Opening it must not repeat the
    // message about the old one.
    boxes.clear();
    w->open_recent(velmora_saft::core::recent::load().at(0));
    EXPECT_TRUE(boxes.empty()) << "told once";
}

TEST(MainWindowHelpers, WhatADamagedEarlierAnalysisHeld) {
    namespace S = velmora_saft::core::store;
    const std::string head =
        "Analiza anterioară a acestor fișiere nu a putut fi citită (fișierul ei este deteriorat), așa că fișierele "
        "au fost analizate din nou.\n\n";
    const std::string head_one =
        "Analiza anterioară a acestui fișier nu a putut fi citită (fișierul ei este deteriorat), așa că fișierul "
        "a fost analizat din nou.\n\n";
    const std::string kept = " Fișierul ei va fi păstrat 30 de zile în:\n/p/x.deteriorat-1.duckdb";
    // No value means that the old file could not be read at all, which is not the same as two
    // zeros. The other cases hold corrections and reviews, in that order, and test the number
    // words: 2, 3 and 101 stand directly before the noun, 25 and 12000 take "de".
    const struct {
        std::optional<S::HeldWork> held;
        const char* said;
    } cases[] = {
        {std::nullopt, "Ce conținea (corecturi în așteptare, verificări) nu se poate citi."},
        {S::HeldWork{1, 0}, "Conținea 1 corectură în așteptare, care nu a trecut la analiza nouă."},
        {S::HeldWork{0, 1}, "Conținea 1 verificare, care nu a trecut la analiza nouă."},
        {S::HeldWork{3, 0}, "Conținea 3 corecturi în așteptare, care nu au trecut la analiza nouă."},
        {S::HeldWork{12000, 2}, "Conținea 12.000 de corecturi în așteptare și 2 verificări, care nu au trecut la "
                                "analiza nouă."},
        {S::HeldWork{25, 101}, "Conținea 25 de corecturi în așteptare și 101 verificări, care nu au trecut la "
                               "analiza nouă."},
    };
    for (const auto& c : cases) {
        // The second argument is the number of files analysed. It changes the opening sentence
        // between one file and several; what was held and where it is kept reads the same in both.
        EXPECT_EQ(M::_set_aside_text({"/p/x.deteriorat-1.duckdb", c.held}, 2).toStdString(), head + c.said + kept);
        EXPECT_EQ(M::_set_aside_text({"/p/x.deteriorat-1.duckdb", c.held}, 1).toStdString(), head_one + c.said + kept);
    }
}

// Called without counts, the function gives the bare question. Files are shown by name without
// their folders, and the verb and the pronoun turn plural for two.
TEST_F(Win, ChangedFilesOfOneAnalysisAreNamedTogether) {
    EXPECT_EQ(M::_changed_question({"/d/a.xml"}).toStdString(),
              "Fișierul a.xml s-a modificat după această analiză. Îl analizez din nou?");
    EXPECT_EQ(M::_changed_question({"/d/ianuarie.xml", "/e/februarie.xml"}).toStdString(),
              "Fișierele ianuarie.xml, februarie.xml s-au modificat după această analiză. Le analizez din nou?");
}

// Saved results of an earlier catalogue count as missing: reopened from the recent list or analysed
// again (the cached project reused), the tests run again; reviews and corrections stay, unasked.
TEST_F(Win, ResultsOfAnEarlierCatalogueRunAgainKeepingReviewsAndCorrections) {
    namespace Ed = velmora_saft::editor::model;
    const fs::path in = xml("a.xml");
    ASSERT_TRUE(analysed({in}));
    const fs::path db = w->project->db_path;
    add_edits(2);
    E::set_review(*w->project, "ANAF-I.02", "Justificat (acceptat)", "știut");
    const auto& rules = *velmora_saft::rules::catalog::RULES;
    // Each statement turns the saved outcomes into something an earlier catalogue could have left:
    // the first rebuilds the table without its version column, the second keeps the column with a
    // version that is not the present one.
    const char* earlier[] = {
        // Saved before outcomes carried a version.
        "CREATE TABLE _old AS SELECT rule_id, status, cnt, amount, note, seconds FROM _results; DROP TABLE _results; "
        "CREATE TABLE _results (rule_id VARCHAR PRIMARY KEY, status VARCHAR, cnt BIGINT, amount DOUBLE, note VARCHAR, "
        "seconds DOUBLE); INSERT INTO _results SELECT * FROM _old; DROP TABLE _old",
        // Saved by another version of the catalogue.
        "UPDATE _results SET version = '1/0000000000000000'",
    };
    // Two ways to open and two kinds of old outcomes make four rounds on one project. Every round
    // ends with current outcomes again, and so the next can spoil them anew.
    for (const bool from_recent : {true, false}) {
        for (const char* sql : earlier) {
            SCOPED_TRACE(std::string(from_recent ? "recent: " : "analysis: ") + sql);
            ASSERT_NE(w->project, nullptr);
            w->project->con.execute(sql);
            // Makes sure that the statement did its work: if the outcomes still read as current,
            // the rest of the round would pass without the tests having run.
            ASSERT_FALSE(E::load_results(*w->project, rules));
            if (from_recent) {
                w->open_recent(velmora_saft::core::recent::load().at(0));
                ASSERT_TRUE(until([&] { return !w->worker->isRunning() && w->project; }));
            } else {
                // The file did not change, so this takes up the existing project. Unlike a re-run
                // it builds nothing anew, and for that reason the corrections and the review have
                // to survive and no question is asked.
                ASSERT_TRUE(analysed({in}));
            }
            ASSERT_NE(w->project, nullptr);
            EXPECT_EQ(w->project->db_path, db);
            EXPECT_TRUE(E::load_results(*w->project, rules)) << "the tests ran again";
            EXPECT_EQ(Ed::count_edits(*w->project), 2);
            EXPECT_EQ(E::reviews(*w->project).at("ANAF-I.02"),
                      (std::pair<std::string, std::string>{"Justificat (acceptat)", "știut"}));
            EXPECT_EQ(w->results->_decision("ANAF-I.02"), "Justificat (acceptat)");
        }
    }
    EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
}

namespace {

// The saved outcomes of a project, row by row (their run times included).
std::string saved_results(velmora_saft::core::store::Project& p) {
    // Writes out every column of every outcome in a fixed order. The run times are among them, so
    // even a second run with the same results would give another text; equal texts mean that
    // nothing was written.
    std::string out;
    for (const auto& row : p.sql("SELECT * FROM _results ORDER BY rule_id").rows) {
        for (const Value& v : row) out += v.to_string() + "|";
        out += "\n";
    }
    return out;
}

}  // namespace

// Results of an earlier version of the tests run again on opening as an analysis runs them: on a
// worker behind the progress page, the window answering while the validator kit (its folder
// changed since) runs; "Anulează" ends the kit at once and goes back to the start page, the saved
// results as they were. Results that are current open at once.
TEST_F(Win, OpeningResultsOfAnEarlierCatalogueRunsTheTestsOnAWorkerThatCancels) {
    const auto& rules = *velmora_saft::rules::catalog::RULES;
    ASSERT_TRUE(analysed({xml("a.xml")}));
    const fs::path db = w->project->db_path;
    w->project->con.execute("UPDATE _results SET version = '1/0000000000000000'");
    const std::string before = saved_results(*w->project);

    const fs::path tmp = home.path / "tmp";
    fs::create_directories(tmp);
    // The kit's run folders go where TMPDIR points. With an empty folder of its own, the test can
    // see at the end whether the cancelled run left anything behind.
    const saft_test::ScopedEnv temp{"TMPDIR", tmp.string()};
    const saft_test::FakeKit kit(home.path / "K");
    kit.mode("hang");  // 120 s
    const saft_test::ScopedEnv duk_kit{"VELMORA_DUK", kit.root().string()};

    std::vector<std::string> shown;
    // Records the pages as they are shown. A page that comes and goes within one call would be
    // missed by looking at current() afterwards; the last part of the test relies on this.
    QObject::connect(w->stack, &QStackedWidget::currentChanged, w.get(), [&] { shown.push_back(w->current()); });
    int ticks = 0;
    QTimer timer;
    // A tick every 20 ms while events are handled, about 50 in a second. The check asks for 10,
    // which leaves room for a slow machine and still fails when the window is blocked by the kit.
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();

    w->open_recent(velmora_saft::core::recent::load().at(0));
    // Opening returns at once with the progress page up. The project is not open yet and
    // navigation is off, as in an analysis, because the worker is using the project.
    EXPECT_EQ(w->current(), "progress");
    EXPECT_EQ(w->project, nullptr);
    EXPECT_EQ(enabled(), (V{false, false, false, false, false, false}));
    ASSERT_TRUE(until([&] { return !kit.calls().empty(); }, 30000));
    const int at_kit = ticks;
    // The condition is never met, so this simply handles events for one second while the kit
    // hangs.
    until([] { return false; }, 1000);
    EXPECT_GE(ticks - at_kit, 10) << "the window's events are handled while the kit runs";
    EXPECT_EQ(w->progress->step->text().toStdString(), "Rulez testele");
    // The check with the kit is the first in the catalogue, so the count stands at 1 for as long
    // as the kit does not answer.
    EXPECT_EQ(w->progress->detail->text().toStdString(),
              "1 din " + std::to_string(rules.size()) + ": Verificarea structurii XML (schema ANAF, DUK)");
    shot("MainWindow_progress_opening");

    const auto clicked = std::chrono::steady_clock::now();
    w->progress->cancel_button->click();
    EXPECT_EQ(w->progress->step->text(), QString::fromUtf8("Anulez analiza…"));
    ASSERT_TRUE(until([&] { return !w->worker->isRunning() && w->current() == "home"; }, 20000));
    // The kit would hang for 120 seconds. Being home within 10 means that it was ended and not
    // waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(10)) << "the kit was not waited for";
    EXPECT_TRUE(fs::is_empty(tmp)) << "the kit's run folder is removed";
    EXPECT_EQ(w->project, nullptr);
    EXPECT_EQ(enabled(), (V{true, false, false, false, false, false}));
    EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
    {
        // The window has let the project go, so it can be opened here directly. It is closed again
        // before the window needs it for the next opening.
        velmora_saft::core::store::Project p(db);
        EXPECT_EQ(saved_results(p), before);
        p.close();
    }

    // With a kit that answers, the tests run and the analysis opens after them, its entry first.
    kit.mode("ok");
    w->open_recent(velmora_saft::core::recent::load().at(0));
    EXPECT_EQ(w->current(), "progress");
    ASSERT_TRUE(until([&] { return !w->worker->isRunning() && w->project && w->current() == "results"; }));
    EXPECT_EQ(w->project->db_path, db);
    EXPECT_TRUE(E::load_results(*w->project, rules));
    // One call from the cancelled opening and one from this. The count is read once more at the
    // end, where it must still be 2: current outcomes are shown without running the kit.
    EXPECT_EQ(kit.calls().size(), 2u);
    EXPECT_EQ(enabled(), (V{true, true, true, true, true, true}));
    EXPECT_EQ(velmora_saft::core::recent::load().at(0).db_path, db.string());
    EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();

    // Now current: opened at once, the progress page never shown.
    shown.clear();
    w->open_recent(velmora_saft::core::recent::load().at(0));
    ASSERT_NE(w->project, nullptr);
    EXPECT_EQ(w->current(), "results");
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "progress"), 0);
    EXPECT_EQ(kit.calls().size(), 2u);
}

// A cancel part way through the tests leaves saved results that do not read as current, even
// where every outcome written so far is of this version: the next opening runs them again.
TEST_F(Win, ACancelPartWayThroughTheTestsOnOpeningLeavesThemNotCurrent) {
    const auto& rules = *velmora_saft::rules::catalog::RULES;
    ASSERT_TRUE(analysed({xml("a.xml")}));
    // Only the first test's outcome is of an earlier version: once it ran again, all read current.
    w->project->con.execute("UPDATE _results SET version = '1/0000000000000000' WHERE rule_id = ?",
                            {Value(rules.front().id)});
    const saft_test::FakeKit kit(home.path / "K");
    // The slow kit holds up the first test. That leaves time to connect to the worker before it
    // reports the fifth one; with a quick kit the report could be over before anyone listens.
    kit.mode("slow");  // time to listen to the worker before the tests
    const saft_test::ScopedEnv duk_kit{"VELMORA_DUK", kit.root().string()};

    w->open_recent(velmora_saft::core::recent::load().at(0));
    ASSERT_EQ(w->current(), "progress");
    ASSERT_TRUE(until([&] { return !kit.calls().empty(); }, 30000));
    W::AnalysisWorker* worker = w->worker.get();
    // The direct connection runs the function on the worker's own thread, at the moment the report
    // is made, so the cancel comes during the tests. A queued one would wait for the window's
    // event loop, and by then the worker could be further on or done.
    QObject::connect(
        worker, &W::AnalysisWorker::progress, worker,
        [worker](int, const QString&, const QString& detail) {
            if (detail.startsWith(QStringLiteral("5 din"))) worker->cancel();
        },
        Qt::DirectConnection);
    ASSERT_TRUE(until([&] { return !w->worker->isRunning() && w->current() == "home"; }));
    EXPECT_EQ(w->project, nullptr);
    EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();

    w->open_recent(velmora_saft::core::recent::load().at(0));
    // The first test has run again by now, and it was the only outcome of another version. Going
    // by versions alone the results would look complete; that the progress page appears shows that
    // the interrupted run was remembered.
    EXPECT_EQ(w->current(), "progress") << "the tests run again";
    ASSERT_TRUE(until([&] { return !w->worker->isRunning() && w->project && w->current() == "results"; }));
    EXPECT_TRUE(E::load_results(*w->project, rules));
    EXPECT_FALSE(w->project->scalar(M::ISSUES_QUERY).is_null());
}

// Through a link the declaration keeps the name and folder the user gave it.
TEST_F(Win, AFileOpenedThroughALinkKeepsTheLinksNameAndFolder) {
    const fs::path real = xml("x123.xml");
    fs::create_directories(home.path / "martie");
    const fs::path link = home.path / "martie" / "decl_martie.xml";
    fs::create_symlink(real, link);
    ASSERT_TRUE(analysed({link}));
    ASSERT_NE(w->project, nullptr);
    // The project records the link's path and not the file behind it. The title, the recent entry,
    // its tooltip and the proposed name of the corrected copy all come from that path, so the user
    // finds the folder and name chosen for the declaration.
    EXPECT_EQ(w->project->meta().files, std::vector<std::string>{link.string()});
    EXPECT_TRUE(w->windowTitle().startsWith(QStringLiteral("decl_martie.xml — "))) << w->windowTitle().toStdString();
    EXPECT_EQ(velmora_saft::core::recent::load().at(0).files, std::vector<std::string>{link.string()});
    ASSERT_EQ(w->home->recent->count(), 1);
    EXPECT_EQ(w->home->recent->item(0)->toolTip().toStdString(), link.string());
    EXPECT_EQ(velmora_saft::ui::corrections_page::_proposed_path(link), home.path / "martie" / "decl_martie_V1.xml");
}

// A ".." after a linked folder goes up from the folder the link names: the window analyses, lists
// and proposes copies beside that file, never a same-named one beside the link.
TEST_F(Win, AParentStepAfterALinkedFolderOpensTheFileItNames) {
    saft_test::D406Spec theirs;
    theirs.cui = "RO2222";
    const fs::path data = home.path / "in" / "data";
    saft_test::write_text(data / "decl.xml", saft_test::d406_xml(theirs));
    fs::create_directories(data / "sub");
    xml("decl.xml");  // another company's, beside the link
    // The link "in/link" leads to "in/data/sub", its target being read from the link's own folder.
    // The system then takes "in/link/../decl.xml" as "in/data/decl.xml", while merely striking out
    // "link/.." from the text would give "in/decl.xml", another company's file that exists on
    // purpose.
    fs::create_directory_symlink(fs::path("data") / "sub", home.path / "in" / "link");
    ASSERT_TRUE(analysed({home.path / "in" / "link" / ".." / "decl.xml"}));
    ASSERT_NE(w->project, nullptr);
    EXPECT_EQ(w->project->meta().files, std::vector<std::string>{(data / "decl.xml").string()});
    EXPECT_EQ(w->project->db_path, velmora_saft::core::store::default_project_path({data / "decl.xml"}));
    const auto recent = velmora_saft::core::recent::load();
    ASSERT_EQ(recent.size(), 1u);
    // The registration number proves which of the two same-named files was read. The paths checked
    // around it could look right even if the content came from the other one.
    EXPECT_EQ(recent[0].cui, "RO2222");
    EXPECT_EQ(velmora_saft::ui::corrections_page::_proposed_path(fs::path(w->project->meta().files[0])),
              data / "decl_V1.xml");
}

// A saved review changes the entry's counts; when the analysis was opened stays as it was.
TEST_F(Win, SavingAReviewLeavesTheTimeTheAnalysisWasOpened) {
    ASSERT_TRUE(analysed({xml("a.xml")}));
    auto entry = velmora_saft::core::recent::load().at(0);
    // A time far in the past, stored through the same key, so that any new stamp would differ from
    // it.
    entry.opened = "2020-01-01 10:00";  // opened long before the review
    velmora_saft::core::recent::remember(entry);
    const E::Result* failed = nullptr;
    // Looks for a failed test of severity ERROR, since only such a one changes the entry's error
    // count. The last match is kept, and the pointer leads into the page's own list, which _show()
    // is given.
    for (const E::Result& r : w->results->results)
        if (r.failed() && r.rule.severity == E::Severity::ERROR) failed = &r;
    ASSERT_NE(failed, nullptr);
    w->results->_show(failed);
    w->results->decision->setCurrentText(QStringLiteral("Justificat (acceptat)"));
    w->results->btn_save->click();
    auto after = velmora_saft::core::recent::load();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].errors, entry.errors - 1);
    EXPECT_EQ(after[0].opened, "2020-01-01 10:00");
    // The start page is read as well as the stored list: saving a review has to refresh the entry
    // there without giving it a new time.
    EXPECT_NE(w->home->recent->item(0)->text().indexOf(QStringLiteral("analizat 2020-01-01 10:00")), -1);

    w->open_recent(after[0]);  // opening it is a new opening
    EXPECT_NE(velmora_saft::core::recent::load().at(0).opened, "2020-01-01 10:00");
}

TEST_F(Win, TheRecentEntryFollowsTheReviews) {
    ASSERT_TRUE(analysed({xml("a.xml")}));
    const auto before = velmora_saft::core::recent::load().at(0);
    const E::Result* failed = nullptr;
    for (const E::Result& r : w->results->results)
        if (r.failed() && r.rule.severity == E::Severity::ERROR) failed = &r;
    ASSERT_NE(failed, nullptr);
    // A count of zero could not go down, so the declaration must have at least one error to begin
    // with.
    ASSERT_GT(before.errors, 0);
    w->results->_show(failed);
    w->results->decision->setCurrentText(QStringLiteral("Justificat (acceptat)"));
    w->results->btn_save->click();
    const auto after = velmora_saft::core::recent::load();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].errors, before.errors - 1);
    // The errors drop by exactly one. The score is merely required not to fall, since how much a
    // single test weighs in it is not this test's matter.
    EXPECT_GE(after[0].score, before.score);
}

TEST_F(Win, AVanishedProjectIsAFailedOpenNeverAnEmptyProject) {
    const fs::path gone = home.path / "proiecte" / "disparut.duckdb";
    // A database opened under a path that does not exist would normally be created there. The
    // window has to look first, and the check that the path is still free shows that no empty
    // project was made.
    w->open_project(gone);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title.toStdString(), "Analiza nu poate fi deschisă");
    EXPECT_EQ(boxes[0].text.toStdString(), "Fișierul analizei nu mai există:\n" + gone.string());
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_EQ(w->project, nullptr);
}

TEST_F(Win, OpeningRunsTheCatalogueWhenSavedResultsAreIncompleteOrIssuesMissing) {
    ASSERT_TRUE(analysed({xml("a.xml")}));
    const fs::path db = w->project->db_path;
    const auto n = static_cast<std::int64_t>(velmora_saft::rules::catalog::RULES->size());
    // Two ways for saved outcomes to be incomplete: one row fewer than the catalogue has tests,
    // and the table of single findings gone. Either must lead to a new run, as the pages need
    // both.
    const char* damage[] = {"DELETE FROM _results WHERE rowid = (SELECT min(rowid) FROM _results)",
                            "DROP TABLE _issues"};
    for (const char* sql : damage) {
        w->project->con.execute(sql);
        w->open_project(db);  // closes and reopens the same project
        EXPECT_EQ(w->current(), "progress") << sql;  // the tests run on a worker
        ASSERT_TRUE(until([&] { return !w->worker->isRunning() && w->project; })) << sql;
        EXPECT_EQ(w->current(), "results") << sql;
        // The full number of rows is back, one for each test of the catalogue. The findings are
        // looked for with the same query the window uses to decide.
        EXPECT_EQ(w->project->count("_results"), n) << sql;
        EXPECT_FALSE(w->project->scalar(M::ISSUES_QUERY).is_null()) << sql;
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // the wait cursor is gone again
    }
    EXPECT_TRUE(boxes.empty());
}

// Closing while an analysis is stuck inside one query: the query is interrupted and the thread ends;
// no running thread is ever destroyed.
TEST_F(Win, CloseInterruptsAnAnalysisStuckInAQuery) {
    // A worker that opens the project file itself and then sits in one long query. It does not
    // look at any cancel flag while there, so nothing but an interrupt of the connection can end
    // it.
    struct Stuck : W::AnalysisWorker {
        using W::AnalysisWorker::AnalysisWorker;
        std::atomic<bool> started{false};
        std::string error;
        void run() override {
            const fs::path db = velmora_saft::core::store::default_project_path(files);
            fs::create_directories(db.parent_path());
            auto con = velmora_saft::core::db::Connection::open(db);
            // Set after the connection is open, so that the test cannot close the window before
            // there is something to interrupt.
            started = true;
            try {
                // A remainder of 7 is never 99, so no row matches and the engine has to go through
                // all hundred billion. The text of the error it is stopped with is kept for the
                // last check.
                con.scalar("SELECT count(*) FROM range(100000000000) a WHERE hash(a.range) % 7 = 99");
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
    };
    Stuck* stuck = nullptr;
    // The raw pointer is kept beside the window's ownership, so the test can look at the worker's
    // own fields after the window has closed.
    w->seams.make_worker = [&](std::vector<fs::path> f, bool r) { return stuck = new Stuck(std::move(f), r); };
    w->close_wait_ms = 200;
    ASSERT_TRUE(w->analyze({xml("a.xml")}));
    ASSERT_TRUE(until([&] { return stuck->started.load(); }));
    const auto t0 = std::chrono::steady_clock::now();
    w->close();
    // The window first waits 200 ms for the worker to end by itself and then interrupts. Three
    // seconds leave room for that and are far less than the query would take.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_FALSE(w->abandoned());
    EXPECT_FALSE(stuck->isRunning());
    EXPECT_NE(stuck->error.find("INTERRUPT"), std::string::npos) << stuck->error;
}

TEST_F(Win, CloseLeavesAThreadThatWillNotStopUndestroyed) {
    std::atomic<bool> release{false};
    // A worker that hears neither a cancel nor an interrupt, because it has no query running and
    // looks at nothing but the test's flag.
    struct Deaf : W::AnalysisWorker {
        std::atomic<bool>& go;
        Deaf(std::vector<fs::path> f, std::atomic<bool>& g) : W::AnalysisWorker(std::move(f)), go(g) {}
        void run() override {
            while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    Deaf* deaf = nullptr;
    w->seams.make_worker = [&](std::vector<fs::path> f, bool) { return deaf = new Deaf(std::move(f), release); };
    w->close_wait_ms = 100;
    ASSERT_TRUE(w->analyze({xml("a.xml")}));
    w->close();
    // Once the wait has run out, the window gives the thread up: it drops its pointer and says so
    // through abandoned(). The object is left alone, because the thread still runs on it.
    ASSERT_TRUE(w->abandoned());
    EXPECT_EQ(w->worker, nullptr);
    w.reset();  // the window goes; the thread object must not (it would abort the process)
    EXPECT_TRUE(deaf->isRunning());
    // The window no longer owns the worker, so the test finishes it: let it go, wait for the
    // thread to end, then delete. Deleting before the wait would destroy a running thread.
    release = true;
    deaf->wait();
    delete deaf;
}

// ---- export --------------------------------------------------------------------------------

namespace {

// A question with buttons of its own, recorded with their labels in the order in which they were
// given.
struct Choice {
    QString title, text;
    std::vector<QString> buttons;
};

// Adds to the window fixture the steps that exports and the validator folder need: a choice
// between named buttons, the save dialog and the opening of a finished workbook. Each is recorded
// and answered from the fields below.
struct ExportWin : Win {
    std::vector<Choice> choices;
    // The answer is the place of the button, counted from 0: 0 opens the workbook or goes on to
    // choose a folder, 1 is "Închide".
    int choice_answer = 0;
    std::vector<QString> asked;  // the proposed paths of the save dialog
    // The path the save dialog returns. Empty, as it is at first, it means that the dialog was
    // cancelled.
    QString save_to;
    std::vector<fs::path> opened;

    void SetUp() override {
        // The base comes first, as it builds the window whose seams are set here.
        Win::SetUp();
        w->seams.choose = [this](QWidget*, QMessageBox::Icon, const QString& t, const QString& x,
                                 const std::vector<std::pair<QString, QMessageBox::ButtonRole>>& b) {
            Choice c{t, x, {}};
            for (const auto& [text, role] : b) c.buttons.push_back(text);
            choices.push_back(c);
            return choice_answer;
        };
        // The caption and the filter are checked on every export a test makes. save_to is read at
        // the moment of asking, so a test can send two exports to two files by changing it in
        // between.
        w->seams.ask_save = [this](QWidget*, const QString& caption, const QString& start, const QString& filter) {
            EXPECT_EQ(caption.toStdString(), "Salvați fișierul Excel");
            EXPECT_EQ(filter.toStdString(), "Excel (*.xlsx)");
            asked.push_back(start);
            return save_to;
        };
        w->seams.open_default = [this](const fs::path& p) {
            opened.push_back(p);
            return true;
        };
    }
};

}  // namespace

TEST_F(ExportWin, ProposesTheNameBesideTheInputAndOffersToOpenTheWorkbook) {
    const fs::path in = xml("a.xml");
    ASSERT_TRUE(analysed({in}));
    // Cancelled save dialog: nothing starts, nothing is shown.
    w->export_("report");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].toStdString(), (in.parent_path() / "Raport SAF-T RO14399840_2025-01.xlsx").string());
    // An empty path from the dialog ends the export before a worker is made, so neither the
    // exporter nor the status bar shows anything.
    EXPECT_EQ(w->exporter, nullptr);
    EXPECT_TRUE(w->statusBar()->currentMessage().isEmpty());

    // Two exports side by side, each with its own box.
    const fs::path report = home.path / "out" / "raport.xlsx", data = home.path / "out" / "date.xlsx";
    fs::create_directories(report.parent_path());
    // The first export is started and not waited for; the path is changed and the second starts
    // beside it. Both must finish on their own and each must report its own file.
    save_to = QString::fromStdString(report.string());
    w->export_("report");
    EXPECT_EQ(w->statusBar()->currentMessage().toStdString(), "Export în curs…");
    save_to = QString::fromStdString(data.string());
    w->export_("data");
    // The third proposal: number 0 belongs to the cancelled dialog and number 1 to the report. The
    // data workbook has another first word and the same folder, company and month.
    EXPECT_EQ(asked[2].toStdString(), (in.parent_path() / "Date SAF-T RO14399840_2025-01.xlsx").string());
    ASSERT_TRUE(until([&] { return choices.size() == 2 && w->running_exports() == 0; }));
    // The exports may end in either order, so the sentences are compared as a set.
    std::set<std::string> texts;
    for (const auto& c : choices) {
        EXPECT_EQ(c.title.toStdString(), "Export terminat");
        EXPECT_EQ(c.buttons, (std::vector<QString>{"Deschide", "Închide"}));
        texts.insert(c.text.toStdString());
    }
    EXPECT_EQ(texts, (std::set<std::string>{"Fișierul a fost salvat:\n" + report.string(),
                                            "Fișierul a fost salvat:\n" + data.string()}));
    EXPECT_TRUE(fs::file_size(report) > 0 && fs::file_size(data) > 0);
    EXPECT_EQ(opened.size(), 2u);  // "Deschide" opens with the associated program
    EXPECT_TRUE(w->statusBar()->currentMessage().startsWith("Salvat: "));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ExportWin, NoProgramForWorkbooksSaysWhereTheWorkbookWasSaved) {
    ASSERT_TRUE(analysed({xml("a.xml")}));
    const fs::path data = home.path / "date.xlsx";
    save_to = QString::fromStdString(data.string());
    // Answers that no program took the file. The export itself succeeded, so the window must
    // inform and not warn, and must give the path where the workbook can be found.
    w->seams.open_default = [this](const fs::path& p) {
        opened.push_back(p);
        return false;
    };
    w->export_("data");
    ASSERT_TRUE(until([&] { return !opened.empty() && w->running_exports() == 0; }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, P::BoxKind::Information);
    EXPECT_EQ(boxes[0].title.toStdString(), "Registrul a fost salvat");
    EXPECT_EQ(boxes[0].text.toStdString(),
              "Registrul Excel a fost salvat în:\n" + data.string() +
                  "\n\nPe acest calculator nu este setat niciun program care să deschidă fișierele .xlsx. "
                  "Deschideți registrul cu un program de calcul tabelar (de exemplu, după ce instalați unul) sau "
                  "copiați-l pe alt calculator.");
    EXPECT_TRUE(fs::exists(data));
    EXPECT_FALSE(fs::exists(velmora_saft::ui::safety::log_path())) << "no error was logged";
}

TEST_F(ExportWin, AFailedExportClearsTheStatusAndWarns) {
    ASSERT_TRUE(analysed({xml("a.xml")}));
    // Neither folder of this path exists, so the worker cannot write its file. The failure comes
    // back through the event loop, and the test waits for the box.
    save_to = QString::fromStdString((home.path / "nu" / "exista" / "r.xlsx").string());
    w->export_("data");
    ASSERT_TRUE(until([&] { return !boxes.empty() && w->running_exports() == 0; }));
    EXPECT_EQ(boxes[0].title.toStdString(), "Export eșuat");
    EXPECT_FALSE(boxes[0].text.isEmpty());
    // The "in progress" text was set at the start and has to be cleared on failure too. The offer
    // to open the workbook must not appear, and the project stays open.
    EXPECT_TRUE(w->statusBar()->currentMessage().isEmpty());
    EXPECT_TRUE(choices.empty());
    EXPECT_NE(w->project, nullptr);
}

namespace {

// An export that starts writing only when the test lets it.
class HeldExport : public W::ExportWorker {
public:
    using W::ExportWorker::ExportWorker;
    std::atomic<bool> go{false};

protected:
    // Waits on the flag and then does the real export, so a cancel made while it waits meets the
    // worker before the first byte is written.
    void run() override {
        while (!go.load()) QThread::msleep(5);
        W::ExportWorker::run();
    }
};

}  // namespace

TEST_F(ExportWin, CloseAsksThenCancelsRunningExportsAndShowsNothingOfThem) {
    ASSERT_TRUE(analysed({xml("a.xml")}));
    const fs::path data = home.path / "d.xlsx";
    save_to = QString::fromStdString(data.string());
    HeldExport* held = nullptr;
    // Passes the window's arguments on unchanged and keeps the pointer, so the test can release
    // the export later.
    w->seams.make_exporter = [&](const QString& db, const fs::path& target, const QString& kind) {
        held = new HeldExport(db, target, kind);
        return held;
    };
    w->export_("data");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(w->running_exports(), 1u);

    // "No": the window stays open and the export goes on.
    EXPECT_FALSE(w->close());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title.toStdString(), "Închidere");
    EXPECT_EQ(boxes[0].text.toStdString(),
              "Un export Excel este în curs. Îl opriți și închideți aplicația? Registrul nu se salvează.");
    EXPECT_EQ(w->running_exports(), 1u);

    // "Yes": the export is stopped, not waited for; no workbook, no box.
    answer = QMessageBox::Yes;
    P::seams().box = [&](P::BoxKind k, QWidget*, const QString& t, const QString& x) {
        boxes.push_back({k, t, x});
        // The export is let go at the moment the question is answered, not earlier: the window now
        // cancels it and needs the thread to end, which it could not do while it waits on the
        // flag.
        held->go.store(true);
        return answer;
    };
    EXPECT_TRUE(w->close());
    EXPECT_EQ(w->running_exports(), 0u);
    EXPECT_FALSE(fs::exists(data));
    // Signals the export sent before it ended may still be queued. They are delivered here, and
    // none may bring up a box for an export the user has given up.
    QApplication::processEvents();
    EXPECT_TRUE(choices.empty());
    EXPECT_EQ(boxes.size(), 2u);
}

// A signal (SIGINT, SIGTERM, SIGHUP) while an export writes: the window closes as on a close
// request, without asking; the export is cancelled and leaves nothing, the project is closed.
TEST_F(ExportWin, ASignalClosesWithoutQuestionsAndLeavesNoWorkbook) {
    bool first = true;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // The first round uses the window the fixture made. Each later round needs another, since
        // the signal closed the one before; SetUp builds it and puts the recorders in place again.
        if (!first) SetUp();  // a fresh window
        first = false;
        ASSERT_TRUE(analysed({xml("a.xml")})) << sig;
        const fs::path out = home.path / ("iesire" + std::to_string(sig));
        fs::create_directories(out);
        save_to = QString::fromStdString((out / "d.xlsx").string());
        HeldExport* held = nullptr;
        w->seams.make_exporter = [&](const QString& db, const fs::path& target, const QString& kind) {
            held = new HeldExport(db, target, kind);
            return held;
        };
        w->show();
        w->export_("data");
        ASSERT_NE(held, nullptr);
        // Unlike the test before, the export is released first, so that the signal may meet it at
        // work and whatever it has begun to write must be gone afterwards.
        held->go.store(true);
        w->close_on_signal(sig);
        EXPECT_TRUE(boxes.empty()) << sig;
        EXPECT_FALSE(w->isVisible()) << sig;
        EXPECT_EQ(w->running_exports(), 0u) << sig;
        EXPECT_EQ(w->project, nullptr) << sig;
        QApplication::processEvents();
        EXPECT_TRUE(choices.empty()) << sig;
        // The folder was made for this signal alone, so any leftover, a half-written or a
        // temporary file, would show.
        EXPECT_TRUE(fs::is_empty(out)) << sig;
        boxes.clear();
    }
}

// The program itself, ended by a signal while it analyses: it closes as on a close request (the
// analysis cancelled, its unfinished project removed) and ends with status 1.
TEST(AppSignals, TheWindowEndsAsOnACloseRequest) {
    saft_test::TempDir d("app-signal");
    const fs::path bin = velmora_saft::core::platform::executable_dir();
    const fs::path xml = d.path / "mare.xml";
    // Forty megabytes keep the program reading long enough for the signal to arrive in the middle.
    // The generator is taken from the folder of the running test, and so is the program itself.
    ASSERT_EQ(std::system(("'" + (bin / "gen_d406").string() + "' --size-mb 40 --seed 7 --out '" + xml.string() +
                           "' >/dev/null").c_str()),
              0);
    // Lists the project files under a folder, with the log and temporary files a database keeps
    // beside them. It serves twice: to see that the analysis has begun, and to see that nothing of
    // it was left. A folder that cannot be read gives an empty list.
    auto project_files = [](const fs::path& home) {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(home, ec); it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            if (name.ends_with(".duckdb") || name.ends_with(".wal") || name.ends_with(".tmp")) out.push_back(name);
        }
        return out;
    };
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const fs::path home = d.path / ("home" + std::to_string(sig));
        fs::create_directories(home);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("VELMORA_SAFT_HOME", home.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::unsetenv("DISPLAY");
            ::execl((bin / "saft-lumeris").c_str(), "saft-lumeris", xml.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        bool sent = false;
        int status = 0;
        pid_t done = 0;
        // Looks every 10 ms without blocking, 12000 times at most. The signal goes out once, after
        // the first project file has appeared, so it meets an analysis and not a program that is
        // still starting.
        for (int waited = 0; waited < 12000 && !done; ++waited) {  // at most 120 s
            done = ::waitpid(pid, &status, WNOHANG);
            if (!done && !sent && !project_files(home).empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));  // reading is under way
                ::kill(pid, sig);
                sent = true;
            }
            if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A program that did not end in time is killed and collected, so that it does not outlive
        // the test. done stays 0, and the check below reports it.
        if (!done) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        // If the program ended before the signal was sent, the rest would say nothing about
        // signals, so the test stops here.
        ASSERT_TRUE(sent) << sig;
        EXPECT_TRUE(done) << sig;
        // The program must have ended by itself with a status. A signal left to its default action
        // would end the process too, but not as an exit, and no clean-up would have run.
        EXPECT_TRUE(WIFEXITED(status)) << sig;
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 1) << sig;
        }
        EXPECT_EQ(project_files(home), std::vector<std::string>{}) << sig;
    }
}

// ---- validator kit ---------------------------------------------------------------------------

TEST_F(ExportWin, ValidatorFolderDialogue) {
    QString start;
    QString folder_answer;
    // Notes the folder in which the dialog starts and gives back the folder the test has set; both
    // variables are read and changed between the calls below.
    w->seams.ask_folder = [&](QWidget*, const QString& caption, const QString& s) {
        EXPECT_EQ(caption.toStdString(), "Folderul DUK Integrator");
        start = s;
        return folder_answer;
    };
    // No kit anywhere: the no-kit text, the folder dialog in the home folder, a wrong folder refused.
    saft_test::ScopedEnv user_home{"HOME", home.path.string()};
    // The home folder is a valid answer without a kit in it, so the choice has to be refused with
    // a box. With no kit known, the dialog also has to start there.
    folder_answer = QString::fromStdString(home.path.string());
    w->choose_duk();
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].title.toStdString(), "Validator ANAF (DUK)");
    EXPECT_TRUE(choices[0].text.startsWith("DUK nu a fost găsit pe acest calculator.\n\nDescărcați „DUK Integrator”"));
    EXPECT_EQ(choices[0].buttons, (std::vector<QString>{"Aleg folderul DUK…", "Închide"}));
    EXPECT_EQ(start.toStdString(), home.path.string());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title.toStdString(), "Folder greșit");

    // A kit two levels down, no project: saved silently.
    saft_test::FakeKit kit(home.path / "programe" / "duk");
    // The folder named is the parent of the kit. The kit is looked for below it, and the place
    // that is saved is the one where it was found, not the one that was picked.
    folder_answer = QString::fromStdString((home.path / "programe").string());
    w->choose_duk();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(velmora_saft::rules::duk::folder()->dist, kit.dist());

    // The saved kit is named; with a project open the re-run is asked (answered No here).
    ASSERT_TRUE(analysed({xml("a.xml")}));
    w->choose_duk();
    EXPECT_EQ(choices.back().text.toStdString(),
              "DUK a fost găsit în:\n" + kit.dist().string() + "\n\nTestele DUK rulează la fiecare analiză.");
    EXPECT_EQ(start.toStdString(), kit.dist().string());
    // The second box is there because a project is open: a kit chosen now would affect its tests,
    // so a re-run is offered. Without a project the choice before this was saved in silence.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].title.toStdString(), "DUK găsit");
    EXPECT_EQ(boxes[1].text.toStdString(), "DUK a fost găsit în:\n" + kit.dist().string() +
                                               "\n\nRulez din nou testele pe fișierul deschis, ca să apară și testele DUK?");
    EXPECT_NE(w->project, nullptr);  // No: nothing more

    // Closing the first box with "Închide": nothing happens.
    choice_answer = 1;
    w->choose_duk();
    EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(ExportWin, AKitThatDoesNotStartIsNotChosen) {
    saft_test::ScopedEnv user_home{"HOME", home.path.string()};
    saft_test::FakeKit kit(home.path / "kit");
    // The kit's files are in place but its start ends with an error about the jar. Finding the
    // folder is therefore not enough: the kit is tried before it is kept, and its own words are
    // shown in the warning.
    kit.mode("nofile");
    kit.output("Error: Invalid or corrupt jarfile DUKIntegrator_AnLunaUI.jar\n");
    w->seams.ask_folder = [&](QWidget*, const QString&, const QString&) {
        return QString::fromStdString(kit.root().string());
    };
    w->choose_duk();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, P::BoxKind::Warning);
    EXPECT_EQ(boxes[0].title.toStdString(), "DUK nu pornește");
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Validatorul DUK din acest folder nu a putut fi pornit:\n") +
                                         QString::fromStdString(kit.dist().string())))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains("Error: Invalid or corrupt jarfile")) << boxes[0].text.toStdString();
    EXPECT_FALSE(velmora_saft::rules::duk::confirmed_folder()) << "a kit that does not start is not kept";

    // Once it starts, it is taken.
    kit.mode("ok");
    w->choose_duk();
    EXPECT_EQ(boxes.size(), 1u);
    ASSERT_TRUE(velmora_saft::rules::duk::confirmed_folder());
    EXPECT_EQ(*velmora_saft::rules::duk::confirmed_folder(), kit.dist());
}

// ---- counts and corrected copies -----------------------------------------------------------

TEST_F(Win, PendingCountGroupsThousandsOnTheButtonAndInTheStatus) {
    ASSERT_TRUE(analysed({xml("a.xml")}));
    EXPECT_EQ(w->btn.at("corrections")->text().toStdString(), "  Corecturi");
    velmora_saft::editor::model::count_edits(*w->project);  // creates the table
    w->project->con.execute(
        "INSERT INTO _edits (id, tbl, row_id, col, old, new, file) "
        "SELECT range + 1, 'gl_entries', 1, 'Description', 'D', 'X' || range, 0 FROM range(1234)");
    // The rows were inserted past the window, so it is told by hand, as the pages do after a
    // change. The button, the status bar and the corrections page must all follow from this one
    // call.
    w->_edits_changed();
    EXPECT_EQ(w->btn.at("corrections")->text().toStdString(), "  Corecturi (1.234)");
    EXPECT_EQ(w->statusBar()->currentMessage().toStdString(), "1.234 corecturi în listă — le aplicați din „Corecturi”");
    EXPECT_EQ(w->corrections->project, w->project.get());
    ASSERT_NE(w->corrections->grid->model(), nullptr);
    // Without a project both counts fall back to the plain texts; the grids let go first.
    w->_close_project();
    // Both grids must have lost their models along with the project; a model left behind would
    // still point to a project that is closed.
    EXPECT_EQ(w->corrections->project, nullptr);
    EXPECT_EQ(w->corrections->grid->model(), nullptr);
    EXPECT_EQ(w->results->grid->model(), nullptr);
    // Called with no project open, the two updates must fall back to the labels without a number
    // and must not ask a project that is not there.
    w->_update_edit_count();
    w->_update_results_count();
    EXPECT_EQ(w->btn.at("corrections")->text().toStdString(), "  Corecturi");
    EXPECT_EQ(w->btn.at("results")->text().toStdString(), "  Rezultate teste");
}

TEST_F(Win, CountsFollowReviewsAtOnceAndNoProjectKeepsNoPendingCount) {
    ASSERT_TRUE(analysed({xml("a.xml")}));
    // Copies of the failing outcomes are kept, since the page's own list changes with the review.
    // The page is given a pointer into this vector, which lives until the end of the test.
    std::vector<E::Result> failing;
    for (const auto& r : w->results->effective())
        if (r.failed()) failing.push_back(r);
    ASSERT_GT(failing.size(), 1u);
    w->results->_show(&failing[0]);
    w->results->decision->setCurrentText(QStringLiteral("Fals pozitiv"));
    w->results->_save_review();
    // One failure was called a false positive, so the number on the button is one lower as soon as
    // the review is saved, without opening the project again.
    EXPECT_EQ(w->btn.at("results")->text().toStdString(),
              "  Rezultate teste (" + std::to_string(failing.size() - 1) + ")");

    velmora_saft::editor::model::count_edits(*w->project);
    w->project->con.execute("INSERT INTO _edits (id, tbl, row_id, col, old, new, file) "
                            "VALUES (1, 'gl_entries', 1, 'Description', 'D', 'X', 0)");
    w->_edits_changed();
    EXPECT_EQ(w->btn.at("corrections")->text().toStdString(), "  Corecturi (1)");
    const fs::path bad = home.path / "in" / "rupt.xml";
    saft_test::write_text(bad, "<AuditFile><Header>");
    // The unreadable file ends the earlier project and opens none. The counts on both buttons
    // belonged to that project and must go with it.
    ASSERT_TRUE(analysed({bad}));
    EXPECT_EQ(w->project, nullptr);
    EXPECT_EQ(w->btn.at("corrections")->text().toStdString(), "  Corecturi");
    EXPECT_EQ(w->btn.at("results")->text().toStdString(), "  Rezultate teste");
}

// The copies' project takes over the review decisions of the project they were made from, so a
// justified test that still fails is no new failure and both scores leave it out.
TEST_F(Win, CorrectedCopiesTakeOverTheReviews) {
    ASSERT_TRUE(analysed({xml("a.xml")}));
    std::string justified;
    // Any failing test will do; the last one found is taken.
    for (const auto& r : w->results->effective())
        if (r.failed()) justified = r.rule.id;
    ASSERT_FALSE(justified.empty());
    E::set_review(*w->project, justified, "Justificat (acceptat)", "știut");
    // The review was stored past the results page. Opening the project again makes the page read
    // it, so the state taken next already leaves the justified test out.
    w->open_project(w->project->db_path);
    const auto before = M::_before_of(w->results->effective());
    const fs::path copy = xml("a_V1.xml");  // the same content: nothing solved, nothing new
    w->_corrected(QString::fromStdString(copy.string()), {QString::fromStdString(copy.string())});
    ASSERT_TRUE(until([&] { return !w->worker->isRunning() && w->project && w->current() == "results"; }));
    ASSERT_EQ(boxes.size(), 1u);
    // The copy has the same content, so the same tests fail. If the review had not been taken
    // over, the justified test would count again: the score would be lower and it would be listed
    // as a new failure.
    EXPECT_EQ(boxes[0].text.toStdString(), "Scor înainte: " + std::to_string(before.score) +
                                               "   →   după corectare: " + std::to_string(before.score) +
                                               "\n\nNiciun test nu a fost rezolvat complet.");
    const auto taken = E::reviews(*w->project);
    ASSERT_TRUE(taken.count(justified));
    EXPECT_EQ(taken.at(justified), (std::pair<std::string, std::string>{"Justificat (acceptat)", "știut"}));
}

TEST_F(Win, CorrectedCopiesAreAnalysedAndComparedOnce) {
    ASSERT_TRUE(analysed({xml("a.xml")}));
    // Worked out by the same helper the window uses, before the copies replace the project, since
    // afterwards the old outcomes are no longer on the page.
    const auto before = M::_before_of(w->results->effective());
    saft_test::D406Spec other;
    // The copy has no ledger transactions, so its outcomes can differ from the original's. The
    // test does not say which do; it builds the expected text from both sides.
    other.gl_transactions = 0;
    const fs::path copy = xml("a_V1.xml", other);
    w->_corrected(QString::fromStdString(copy.string()), {QString::fromStdString(copy.string())});
    ASSERT_TRUE(until([&] { return !w->worker->isRunning() && w->project && w->current() == "results"; }));
    EXPECT_EQ(velmora_saft::core::store::resolved(w->project->meta().files.at(0)), velmora_saft::core::store::resolved(copy));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title.toStdString(), "Rezultatul corecturilor");
    EXPECT_EQ(boxes[0].text, M::_before_after_text(before, w->results->effective()));
    // The kept state is dropped once it has been shown. If it stayed, any later opening would be
    // compared with an analysis it has nothing to do with.
    EXPECT_FALSE(w->_before.has_value());
    w->open_project(w->project->db_path);  // shown once only
    EXPECT_EQ(boxes.size(), 1u);

    // A refused start drops the kept state at once.
    w->_corrected({}, {QString::fromStdString((home.path / "x.txt").string())});
    EXPECT_FALSE(w->_before.has_value());
    EXPECT_EQ(boxes.back().title.toStdString(), "Fișier nepotrivit");
}

TEST(AppStart, PruningDropsMonthOldProjectsAndNeverFails) {
    saft_test::TempDir home("prune");
    const fs::path projects = home.path / "Velmora SAF-T" / "proiecte";
    {
        saft_test::ScopedEnv env("VELMORA_SAFT_HOME", home.path.string());
        const fs::path old = projects / "vechi.duckdb", young = projects / "nou.duckdb";
        saft_test::write_text(old, "x");
        saft_test::write_text(fs::path(old.string() + ".wal"), "x");
        saft_test::write_text(young, "x");
        const auto now = fs::file_time_type::clock::now();
        // The ages lie on both sides of the limit: 31 days is removed, 29 days stays. The log file
        // beside the old project is made just as old and has to go with it.
        fs::last_write_time(old, now - std::chrono::hours(24 * 31));
        fs::last_write_time(fs::path(old.string() + ".wal"), now - std::chrono::hours(24 * 31));
        fs::last_write_time(young, now - std::chrono::hours(24 * 29));
        velmora_saft::ui::app::_prune();
        EXPECT_FALSE(fs::exists(old));
        EXPECT_FALSE(fs::exists(old.string() + ".wal"));
        EXPECT_TRUE(fs::exists(young));
    }
    // A data folder that cannot be made (its parent is a file): nothing escapes.
    const fs::path blocker = home.path / "fisier";
    // A plain file stands where the data folder's parent should be, so the folder can be neither
    // made nor listed. The test passes when the call returns without an exception.
    saft_test::write_text(blocker, "x");
    saft_test::ScopedEnv env("VELMORA_SAFT_HOME", (blocker / "sub").string());
    velmora_saft::ui::app::_prune();
}

TEST_F(Win, DropsOnTheWindowAnalyseOnlyExistingLocalFiles) {
    const fs::path folder = home.path / "dosar.xml";
    fs::create_directories(folder);
    // Hands the window a drop with these addresses. The data object is local, which is enough
    // because the handler is called directly and has finished before it goes.
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        QDropEvent event(QPointF(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        w->dropEvent(&event);
    };
    // Three things that end in .xml and are not local files: a folder, a path that does not exist
    // and a web address. They are dropped in silence; a box would be for files that exist and have
    // the wrong format.
    drop({QUrl::fromLocalFile(QString::fromStdString(folder.string())),
          QUrl::fromLocalFile(QString::fromStdString((home.path / "disparut.xml").string())),
          QUrl(QStringLiteral("https://exemplu.ro/a.xml"))});
    EXPECT_EQ(w->worker, nullptr);
    EXPECT_TRUE(boxes.empty());
    drop({QUrl::fromLocalFile(QString::fromStdString(xml("Mare.XML").string()))});
    ASSERT_NE(w->worker, nullptr);
    ASSERT_TRUE(until([&] { return !w->worker->isRunning() && w->project != nullptr; }));
}

TEST_F(Win, AWholeFileSearchPickOpensTheDataPageOnTheSection) {
    ASSERT_TRUE(analysed({xml("a.xml")}));
    QString initial;
    // Takes the user's part in the search dialog: notes the text it opened with, sets a pick of
    // section and term, and accepts. Any other dialog is turned down, so it could not be mistaken
    // for the search.
    P::seams().exec = [&](QDialog& d) {
        auto* search = dynamic_cast<P::SearchDialog*>(&d);
        if (!search) return int(QDialog::Rejected);
        initial = search->term->text();
        search->choice = std::make_pair(std::string("customers"), QStringLiteral("Client"));
        return int(QDialog::Accepted);
    };
    w->global_search(QStringLiteral("Client Ț"));
    EXPECT_EQ(initial.toStdString(), "Client Ț");
    EXPECT_EQ(w->current(), "data");
    EXPECT_EQ(checked(), "data");
    // The data page must show the picked term and not the text that was typed first. It filters
    // the customers by it, which leaves one row.
    EXPECT_EQ(w->data->search->text().toStdString(), "Client");
    ASSERT_NE(w->data->grid->model(), nullptr);
    EXPECT_EQ(w->data->grid->model()->rowCount(), 1);

    // Closed without a pick: nothing changes.
    w->go("results");
    P::seams().exec = [](QDialog&) { return int(QDialog::Rejected); };
    w->global_search();
    EXPECT_EQ(w->current(), "results");
}

TEST_F(Win, ReviewedFailuresLeaveTheCountAndTheRecordedScore) {
    ASSERT_TRUE(analysed({xml("a.xml")}));
    const auto eff = w->results->effective();
    // Counts the failing outcomes itself, so that the number on the button is compared with
    // something worked out apart from the window.
    std::int64_t failing = 0;
    for (const auto& r : eff) failing += r.failed() ? 1 : 0;
    ASSERT_GT(failing, 1);
    EXPECT_EQ(w->btn.at("results")->text().toStdString(), "  Rezultate teste (" + std::to_string(failing) + ")");
    bool first = true;
    for (const auto& r : eff) {
        if (!r.failed()) continue;
        // Every failing test gets one of the two decisions that set a failure aside: the first is
        // justified, the others are false positives. Both kinds must leave the count.
        E::set_review(*w->project, r.rule.id, first ? "Justificat (acceptat)" : "Fals pozitiv", "");
        first = false;
    }
    w->open_project(w->project->db_path);
    EXPECT_EQ(w->btn.at("results")->text().toStdString(), "  Rezultate teste");
    const auto recent = velmora_saft::core::recent::load();
    ASSERT_FALSE(recent.empty());
    // With every failure set aside the score is full and both counts are zero. The entry was
    // written when the project was opened again, so it shows the effective outcomes and not the
    // raw ones.
    EXPECT_EQ(recent[0].score, 100);
    EXPECT_EQ(recent[0].errors, 0);
    EXPECT_EQ(recent[0].warnings, 0);
}
