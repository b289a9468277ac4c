// The start page (recent analyses, signals) and the progress page.
#include <fstream>
#include <functional>
#include <memory>

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QScrollBar>
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "d406_fixture.h"
#include "ui_support.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/recent.h"
#include "velmora_saft/ui/home_page.h"
#include "velmora_saft/ui/progress_page.h"
#include "velmora_saft/ui/widgets.h"

namespace {

using namespace velmora_saft;
namespace P = ui::pages;
namespace R = core::recent;
namespace fs = std::filesystem;

// Recent entries written to the test's data root; their project files exist so load keeps them.
class HomePageTest : public ::testing::Test {
protected:
    // Every test starts without a recent list, whatever an earlier run left in the data root.
    // remove returns false on a missing file and does not throw, so the first run passes here too.
    void SetUp() override {
        root_ = core::paths::data_root();
        fs::remove(R::_path(root_));
    }
    void TearDown() override { fs::remove(R::_path(root_)); }

    // Two files per entry, so that a row has to show one name and count the other: item("a") gives
    // a.xml and a_2.xml. The score and the texts stay at their defaults until a test sets them.
    // Give each entry of a test its own name, since the name is also the project file's path.
    R::RecentItem item(const std::string& name) {
        R::RecentItem it;
        it.db_path = (dir_.path / (name + ".duckdb")).string();
        // The stream is a temporary: it closes at the end of the statement, so the project file is
        // on disk before the entry is returned.
        std::ofstream(it.db_path) << "x";
        it.files = {"/date/2025/" + name + ".xml", "/date/2025/" + name + "_2.xml"};
        return it;
    }
    // remember puts each entry first: write them oldest first.
    void store(const std::vector<R::RecentItem>& newest_first) {
        // Walks the list backwards so that the argument reads like the screen: store({a, b})
        // remembers b, then a, and a ends up in row 0.
        for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) R::remember(*it, root_);
    }

    fs::path root_;
    // GoogleTest builds a new fixture for each test, so the project files of one test are not
    // shared with the next through this member.
    saft_test::TempDir dir_{"home"};
};

TEST_F(HomePageTest, LayoutAndTexts) {
    P::HomePage page;
    EXPECT_EQ(page.objectName(), "page");
    QStringList texts;
    // findChildren searches at any depth, so the check holds wherever the labels are nested in the
    // layout.
    for (auto* l : page.findChildren<QLabel*>()) texts << l->text();
    for (const char* t : {P::HOME_TITLE, P::HOME_INTRO, P::HOME_RECENT, P::HOME_EMPTY, P::HOME_CHECKS})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;
    for (const char* t : P::HOME_CHECK_LINES) EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;
    EXPECT_EQ(page.recent->count(), 0) << "the constructor reads nothing";
}

TEST_F(HomePageTest, NoFileOrADamagedOneShowsTheEmptyText) {
    P::HomePage page;
    // A child of a page that was not shown reports isVisible() as false. Without this call the
    // checks on the list would pass for nothing and those on the empty text would fail.
    page.show();
    page.refresh();
    EXPECT_FALSE(page.recent->isVisible());
    EXPECT_TRUE(page.empty->isVisible());
    // The temporary stream closes here, so the next refresh reads the damaged text in full.
    // Unreadable content counts as no entries and raises nothing that reaches the test.
    std::ofstream(R::_path(root_)) << "{ nu e JSON";
    page.refresh();
    EXPECT_FALSE(page.recent->isVisible());
    EXPECT_TRUE(page.empty->isVisible());
}

// Four entries are stored and three rows expected. The nameless d stands third, between b and c,
// so c moving up to row 2 shows that d was passed over and not merely cut off the end.
TEST_F(HomePageTest, EntriesTextsTooltipsColoursAndPicture) {
    R::RecentItem a = item("a");
    a.company = "SC Exemplu SRL";
    a.period = "2025-01-01 – 2025-03-31";
    a.score = 87;
    a.errors = 2;
    a.warnings = 5;
    a.opened = "2025-02-10 09:30";
    // No company and no score: the line begins with the file name, and the score is drawn as a
    // dash. The period is a single date and must come out as one date, without a range.
    R::RecentItem b = item("D406_2024_01");
    b.period = "2025-08-01";
    b.opened = "2025-02-09 18:05";
    R::RecentItem c = item("c");
    c.company = "Zero SRL";
    // A range with both dates empty. It keeps its place in the line as a bare dash, so the file
    // name stays the third part.
    c.period = " – ";
    // Zero is a score, not the lack of one: it reads "scor 0" and takes the ink colour, where b
    // without a score reads "scor –".
    c.score = 0;
    // Romanian puts "de" between such a number and its noun: 1234 gives "1234 de teste", while the
    // 2 of entry a gives "2 teste".
    c.errors = 1234;
    R::RecentItem d = item("d");  // names nothing: no company and no file
    d.files.clear();
    store({a, b, d, c});

    P::HomePage page;
    page.show();
    page.refresh();
    page.refresh();  // rebuilt, not doubled
    EXPECT_TRUE(page.recent->isVisible());
    EXPECT_FALSE(page.empty->isVisible());
    ASSERT_EQ(page.recent->count(), 3);
    // The period is turned from year-month-day to day.month.year, while the time of the analysis
    // is shown just as it was stored. Two files give the first name and "și încă 1".
    EXPECT_EQ(page.recent->item(0)->text(),
              "SC Exemplu SRL   ·   01.01.2025 – 31.03.2025   ·   a.xml și încă 1\n"
              "scor 87  ·  2 teste cu erori, 5 cu avertismente  ·  analizat 2025-02-10 09:30");
    EXPECT_EQ(page.recent->item(0)->toolTip(), "/date/2025/a.xml\n/date/2025/a_2.xml");
    EXPECT_EQ(page.recent->item(1)->text(),
              "D406_2024_01.xml și încă 1   ·   01.08.2025\n"
              "scor –  ·  0 teste cu erori, 0 cu avertismente  ·  analizat 2025-02-09 18:05");
    EXPECT_EQ(page.recent->item(2)->text().section('\n', 0, 0), "Zero SRL   ·    –    ·   c.xml și încă 1");
    EXPECT_TRUE(page.recent->item(2)->text().contains("scor 0  ·  1234 de teste cu erori"));
    // Colour only says whether there is a score.
    EXPECT_EQ(page.recent->item(0)->foreground().color(), QColor(ui::widgets::Brand::INK));
    // NoBrush means the item has no colour of its own, so the list's normal text colour applies.
    EXPECT_EQ(page.recent->item(1)->foreground().style(), Qt::NoBrush);
    EXPECT_EQ(page.recent->item(2)->foreground().color(), QColor(ui::widgets::Brand::INK));
    // The row carries the entry itself. It was written by remember and read back by refresh, so
    // equality with a also covers the trip through the file.
    EXPECT_EQ(page.recent->item(0)->data(Qt::UserRole).value<R::RecentItem>(), a);

    saft_test::save_shot(page, "HomePage", 1100, 760);
}

// A full list scrolled to its end opens at its top again, refilled or shown anew.
TEST_F(HomePageTest, TheRecentListOpensAtItsTop) {
    std::vector<R::RecentItem> items;
    // The list is filled to its limit because the test needs more rows than the window can hold.
    for (std::size_t i = 0; i < R::MAX_ITEMS; ++i) {
        R::RecentItem it = item("f" + std::to_string(i));
        it.company = "Firma " + std::to_string(i) + " SRL";
        items.push_back(it);
    }
    store(items);
    P::HomePage page;
    page.resize(1366, 768);
    page.show();
    page.refresh();
    // Lets the pending layout work run; the scroll bar has its real range only after that.
    QApplication::processEvents();
    QScrollBar* bar = page.recent->verticalScrollBar();
    // Without a range the bar would stand at 0 in any case, and the checks below would prove
    // nothing.
    ASSERT_GT(bar->maximum(), 0);

    // The three ways run in turn on one page, captured by reference. Each ends with the page
    // shown, as the next one needs it.
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"refilled", [&] { page.refresh(); }},
        {"shown again", [&] { page.hide(); page.show(); }},
        {"shown again after a refill while hidden", [&] { page.hide(); page.refresh(); page.show(); }},
    };
    for (const auto& [name, again] : ways) {
        // Back to the end before each way, otherwise the 0 left by the way before would satisfy
        // the check.
        bar->setValue(bar->maximum());
        again();
        QApplication::processEvents();
        EXPECT_EQ(bar->value(), 0) << name;
        // Asks which row really lies at the top left of the list, apart from what the bar reports.
        // Where there is no row, indexAt gives -1.
        EXPECT_EQ(page.recent->indexAt(QPoint(4, 4)).row(), 0) << name;
    }
    saft_test::save_shot(page, "HomePage_recent_top_1366x768", 1366, 768);
}

// Analyses of one company for different files are told apart by the file; one failing test is
// "1 test".
TEST_F(HomePageTest, EntriesOfOneCompanyNameTheirFiles) {
    std::vector<R::RecentItem> items;
    for (const char* name : {"D406_2025_01", "D406_2025_02", "D406_2025_03"}) {
        R::RecentItem it = item(name);
        // Keeps only the first file, so the line ends with its name and has no "și încă".
        it.files.resize(1);
        it.company = "SC Exemplu SRL";
        it.period = "2025-01-01 – 2025-01-31";
        it.score = 91;
        it.errors = 1;
        it.warnings = 1;
        it.opened = "2025-02-10 09:30";
        items.push_back(it);
    }
    // Three files give the first name and "și încă 2". The tag in the name must appear as typed,
    // since a file name is plain text.
    items[2].files = {"/date/2025/<i>D406_2025_03.xml", "/date/2025/b.xml", "/date/2025/c.xml"};
    store(items);
    P::HomePage page;
    page.show();
    page.refresh();
    ASSERT_EQ(page.recent->count(), 3);
    EXPECT_EQ(page.recent->item(0)->text(),
              "SC Exemplu SRL   ·   01.01.2025 – 31.01.2025   ·   D406_2025_01.xml\n"
              "scor 91  ·  1 test cu erori, 1 cu avertismente  ·  analizat 2025-02-10 09:30");
    EXPECT_TRUE(page.recent->item(1)->text().startsWith("SC Exemplu SRL   ·   01.01.2025 – 31.01.2025   ·   D406_2025_02.xml\n"));
    EXPECT_TRUE(page.recent->item(2)->text().startsWith(
        "SC Exemplu SRL   ·   01.01.2025 – 31.01.2025   ·   <i>D406_2025_03.xml și încă 2\n"));
    saft_test::save_shot(page, "RecentList", 1100, 760);
}

// Two analyses of one company's modules for one period, the second of the corrected copies: both
// entries keep their file names in view, cut in the middle where the line is full, whole in the
// tooltip; the list never scrolls sideways.
// A narrow list keeps an entry's score and the time it was analysed; the counts between give way.
TEST(HomeFit, AFactsLineKeepsItsScoreAndTimeAndCutsTheCounts) {
    const QFont font;
    const QFontMetrics fm(font);
    const QString sep = QString::fromUtf8(P::PART_SEP);
    const QString line = "scor 52" + sep + "9 teste cu erori, 3 cu avertismente" + sep + "analizat 2025-02-10 09:30";
    // The line is too wide by exactly the measure of "9 teste cu erori, 3 cu". Dropping the counts
    // alone can make up for that, so the score and the time have no need to be cut. Measuring with
    // the font keeps the case the same on any machine.
    const int width = fm.horizontalAdvance(line) - fm.horizontalAdvance("9 teste cu erori, 3 cu");
    const QStringList out = P::_fitted_lines(line, fm, width);
    ASSERT_EQ(out.size(), 1);
    EXPECT_TRUE(out[0].startsWith("scor 52" + sep)) << out[0].toStdString();
    EXPECT_TRUE(out[0].endsWith(sep + "analizat 2025-02-10 09:30")) << out[0].toStdString();
    EXPECT_TRUE(out[0].contains(QChar(0x2026))) << out[0].toStdString();
    EXPECT_LE(fm.horizontalAdvance(out[0]), width);
}

TEST_F(HomePageTest, ModularEntriesOfOneCompanyKeepTheirFileNamesInView) {
    const std::string folder = "/clienti/Comerț și Distribuție Alimentară Nord-Est SRL/2025/ianuarie/";
    std::vector<R::RecentItem> items;
    // The two entries differ only in the end of their file names, "_corectat_V1.xml" against
    // ".xml". A cut at the end of the line would make them look the same.
    for (const std::string suffix : {"_corectat_V1", ""}) {
        R::RecentItem it = item("m" + suffix);
        it.company = "SC Comerț și Distribuție Alimentară Nord-Est SRL";
        it.period = "2025-01-01 – 2025-01-31";
        it.score = 74;
        it.errors = 3;
        it.warnings = 12;
        it.opened = "2025-02-10 09:30";
        it.files.clear();
        for (const char* module : {"MasterFiles", "GeneralLedgerEntries", "SourceDocuments"})
            it.files.push_back(folder + "D406_2025_01_" + module + suffix + ".xml");
        items.push_back(it);
    }
    store(items);
    P::HomePage page;
    page.resize(1136, 768);  // the start page in a window of 1366×768
    page.show();
    page.refresh();
    QApplication::processEvents();
    ASSERT_EQ(page.recent->count(), 2);

    const QFontMetrics fm(page.recent->font());
    const QString sep = QString::fromUtf8(P::NAME_SEP);
    std::vector<QString> shown;
    for (int row = 0; row < 2; ++row) {
        const QString text = page.recent->item(row)->text();
        // Everything from the third part of the first line on: the company is part 0, the period
        // part 1, the files part 2.
        const QString files = text.section('\n', 0, 0).section(sep, 2);
        ASSERT_TRUE(files.startsWith("D406_2025_01_MasterFiles")) << text.toStdString();
        ASSERT_GT(fm.horizontalAdvance(text.section('\n', 0, 0)), page.recent->viewport()->width())
            << "the whole line does not fit: the case to draw";

        // The item's text stays whole; _shown_lines gives the lines cut to the list's width, so
        // the checks on fitting are made on these and not on text().
        const QStringList lines = page._shown_lines(row);
        ASSERT_EQ(lines.size(), 2) << row;
        const QStringList parts = lines[0].split(sep);
        ASSERT_EQ(parts.size(), 3) << lines[0].toStdString();
        EXPECT_EQ(parts[1], QString::fromUtf8("01.01.2025 – 31.01.2025")) << "the period whole";
        EXPECT_TRUE(parts[0].startsWith(QString::fromUtf8("SC Comer"))) << parts[0].toStdString();
        // The file names: their start and their end in view, cut in the middle.
        EXPECT_TRUE(parts[2].contains(QString::fromUtf8("…"))) << parts[2].toStdString();
        EXPECT_TRUE(parts[2].startsWith("D406_")) << parts[2].toStdString();
        // What follows the first "…" must be a true ending of the whole text. A second cut further
        // on would leave another "…" in it and fail here.
        EXPECT_TRUE(files.endsWith(parts[2].section(QString::fromUtf8("…"), 1))) << parts[2].toStdString();
        // The file part keeps at least a fifth of the list's width, so a long company name cannot
        // squeeze it down to a few letters.
        EXPECT_GE(fm.horizontalAdvance(parts[2]), page.recent->viewport()->width() / 5) << parts[2].toStdString();
        for (const QString& line : lines)
            EXPECT_LE(fm.horizontalAdvance(line), page.recent->viewport()->width()) << line.toStdString();
        EXPECT_EQ(lines[1], text.section('\n', 1, 1)) << "the second line fits whole";
        shown.push_back(parts[2]);
        // Whole in the tooltip.
        for (const std::string& f : items[static_cast<std::size_t>(row)].files)
            EXPECT_TRUE(page.recent->item(row)->toolTip().contains(QString::fromStdString(f)));
        EXPECT_LE(page.recent->visualItemRect(page.recent->item(row)).right(), page.recent->viewport()->width());
    }
    EXPECT_NE(shown[0], shown[1]) << "the two entries are told apart";
    EXPECT_TRUE(shown[0].contains("V1.xml")) << shown[0].toStdString();
    EXPECT_EQ(page.recent->horizontalScrollBar()->maximum(), 0) << "no sideways scrolling";
    EXPECT_FALSE(page.recent->horizontalScrollBar()->isVisible());
    saft_test::save_shot(page, "HomePage_modular_1366x768", 1136, 768);
}

TEST_F(HomePageTest, ClickAndActivationBothEmitTheEntry) {
    R::RecentItem a = item("a");
    a.company = "SC Exemplu SRL";
    store({a});
    P::HomePage page;
    page.refresh();
    QSignalSpy spy(&page, &P::HomePage::open_recent);
    // The list's signals are emitted directly, so both ways in are tested without a shown window
    // or mouse positions. Each must pass on the same entry.
    emit page.recent->itemClicked(page.recent->item(0));
    emit page.recent->itemActivated(page.recent->item(0));
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).value<R::RecentItem>(), a);
    EXPECT_EQ(spy.at(1).at(0).value<R::RecentItem>(), a);

    QSignalSpy files(&page, &P::HomePage::open_files);
    // The page hands on the drop zone's paths as its own open_files, in the same order.
    emit page.drop->files_dropped({"/x/a.xml", "/x/b.xml"});
    ASSERT_EQ(files.count(), 1);
    EXPECT_EQ(files.at(0).at(0).toStringList(), (QStringList{"/x/a.xml", "/x/b.xml"}));
}

TEST(ProgressPageTest, StartUpdateAndCancel) {
    P::ProgressPage page;
    EXPECT_EQ(page.objectName(), "page");
    EXPECT_EQ(page.title->text(), "Analizez fișierul…");
    EXPECT_EQ(page.title->objectName(), "h2");
    EXPECT_EQ(page.detail->objectName(), "muted");
    EXPECT_FALSE(page.bar->isTextVisible());
    EXPECT_EQ(page.step->text(), "");

    // Fills the bar and both texts first, so that start has something to clear.
    page.update_progress(55, "Citesc", "12.345 rânduri");
    page.start(std::vector<fs::path>{"/date/2025/D406_2024_01.xml"});
    EXPECT_EQ(page.title->text(), "Analizez D406_2024_01.xml");
    EXPECT_EQ(page.bar->value(), 0);
    EXPECT_EQ(page.step->text(), "Pregătesc…");
    EXPECT_EQ(page.detail->text(), "");
    page.start(QStringList{"/a.xml", "/b.xml", "/c.xml"});
    EXPECT_EQ(page.title->text(), "Analizez 3 fișiere");
    // Only a single file is named in the title. Any other number is counted, and an empty list is
    // accepted and gives 0.
    page.start(std::vector<fs::path>{});
    EXPECT_EQ(page.title->text(), "Analizez 0 fișiere");
    // A file name is never markup.
    page.start(std::vector<fs::path>{"/date/<i>decl.xml"});
    EXPECT_EQ(page.title->text(), "Analizez <i>decl.xml");
    EXPECT_EQ(page.title->textFormat(), Qt::PlainText);

    page.update_progress(42, "Rulez testele", "ANAF-I.01");
    EXPECT_EQ(page.bar->value(), 42);
    EXPECT_EQ(page.step->text(), "Rulez testele");
    EXPECT_EQ(page.detail->text(), "ANAF-I.01");
    // An empty detail clears the one before it; "ANAF-I.01" must not stay beside a later step.
    page.update_progress(43, "Rulez testele", "");
    EXPECT_EQ(page.detail->text(), "");

    QSignalSpy spy(&page, &P::ProgressPage::cancel);
    // A click only emits cancel. The button stays enabled, a second click emits again and the step
    // text is unchanged; the page speaks of cancelling once cancelling() is called.
    QTest::mouseClick(page.cancel_button, Qt::LeftButton);
    QTest::mouseClick(page.cancel_button, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(page.cancel_button->isEnabled());
    EXPECT_EQ(page.step->text(), "Rulez testele");
}

// A heard cancel says so at once and keeps saying it against the worker's last reports, until
// the next analysis starts.
TEST(ProgressPageTest, ACancelSaysSoUntilTheNextStart) {
    P::ProgressPage page;
    page.start(std::vector<fs::path>{"/date/D406_2024_01.xml"});
    page.update_progress(40, "Rulez testele", "3 din 72: T");
    page.cancelling();
    // A report that arrives after the cancel is dropped whole: the bar stays at 40 and does not
    // move to 41, and the texts stay too.
    page.update_progress(41, "Rulez testele", "4 din 72: U");
    EXPECT_EQ(page.step->text(), "Anulez analiza…");
    EXPECT_EQ(page.detail->text(), "Opresc pasul în curs.");
    EXPECT_EQ(page.bar->value(), 40);
    saft_test::save_shot(page, "ProgressPage_cancelling_1366x768", 1366, 768);

    // start ends the cancelled state, so the report that follows is shown again.
    page.start(std::vector<fs::path>{"/date/D406_2024_02.xml"});
    EXPECT_EQ(page.step->text(), "Pregătesc…");
    page.update_progress(5, "Citesc D406_2024_02.xml", "1 MB din 20 MB · 10 rânduri");
    EXPECT_EQ(page.step->text(), "Citesc D406_2024_02.xml");
}

// A long file name loses its middle to "…", keeps its start and extension, and is whole in the
// tooltip; a short one is shown as it is.
TEST(ProgressPageTest, ALongFileNameIsElidedAndWholeInTheTooltip) {
    P::ProgressPage page;
    // The name is cut to the label's real width, so the page needs its size and has to be shown
    // before start.
    page.resize(1366, 768);
    page.show();
    const std::string name = "D406_2024_01_SOCIETATEA_AGROINDUSTRIALA_TRANSILVANIA_NORD_VEST_SRL_rectificativa_finala.xml";
    page.start(std::vector<fs::path>{"/date/2025/" + name});
    const QString shown = page.title->text();
    EXPECT_TRUE(shown.startsWith("Analizez D406_2024_01_")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("finala.xml")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(page.title->fontMetrics().horizontalAdvance(shown), page.title->contentsRect().width());
    // The title's tooltip is the bare file name, without the folder or "Analizez"; the step's
    // tooltip below repeats its whole text, "Citesc " included.
    EXPECT_EQ(page.title->toolTip().toStdString(), name);
    // The step that reads it names it too, on one line.
    page.update_progress(40, QString::fromStdString("Citesc " + name), "150 MB din 150 MB");
    const QString step = page.step->text();
    EXPECT_TRUE(step.startsWith("Citesc D406_2024_01_")) << step.toStdString();
    EXPECT_TRUE(step.endsWith("finala.xml")) << step.toStdString();
    EXPECT_LE(page.step->fontMetrics().horizontalAdvance(step), page.step->contentsRect().width());
    EXPECT_EQ(page.step->toolTip().toStdString(), "Citesc " + name);
    saft_test::save_shot(page, "ProgressPage_long_name_1366x768", 1366, 768);

    page.show();
    page.start(std::vector<fs::path>{"/date/2025/D406_2024_01.xml"});
    EXPECT_EQ(page.title->text(), "Analizez D406_2024_01.xml");
    // A short name gets its tooltip as well, which replaces the long one of the analysis before.
    EXPECT_EQ(page.title->toolTip(), "D406_2024_01.xml");
    page.start(QStringList{"/a.xml", "/b.xml"});
    EXPECT_EQ(page.title->text(), "Analizez 2 fișiere");
}

TEST(ProgressPageTest, Picture) {
    P::ProgressPage page;
    page.start(std::vector<fs::path>{"/date/2025/D406_2024_01.xml"});
    page.update_progress(37, "Citesc fișierul D406_2024_01.xml", "1.234.567 rânduri · 412 MB din 1.100 MB");
    const QImage shot = saft_test::save_shot(page, "ProgressPage", 900, 600);
    // The card stands in the middle of the page.
    EXPECT_EQ(page.findChild<QFrame*>("card")->width(), 560);
    // The picture is 900 wide, so the middle is 450. QRect rounds its centre down: a card of 560
    // starting at 170 ends at 729 and gives 449, hence the tolerance.
    EXPECT_NEAR(page.findChild<QFrame*>("card")->geometry().center().x(), 450, 2);
    EXPECT_FALSE(shot.isNull());
}

}  // namespace
