// The D300 screen: layout and cards, one computation per project handed to it and only while it is
// shown, the figures and colours written from a computation, and the difference colouring.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBrush>
#include <QLabel>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "d406_fixture.h"
#include "rules_fixture.h"
#include "ui_support.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/ui/d300_page.h"
#include "velmora_saft/ui/safety.h"

namespace {

using namespace velmora_saft;
using core::Frame;
using core::Value;
using core::ValueType;
using ui::pages::D300Page;
using ui::pages::D300PageData;
using ui::pages::DiffFrameModel;

// The expected texts carry Romanian diacritics, so they are decoded explicitly as UTF-8 before
// being compared with what the labels hold.
QString u(const char* s) { return QString::fromUtf8(s); }

// Runs several passes because handling one event can queue another, such as a layout or a
// postponed computation, which only a later pass picks up.
void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// A page whose job only counts and records the project it ran for; `fail` makes it raise.
struct Counted {
    D300Page page;
    int runs = 0;
    std::vector<core::store::Project*> seen;
    bool fail = false;
    Counted() {
        // The job captures this, so a Counted has to stay where it was built; the tests keep it as
        // a local. Both the counter and the project are recorded before the possible throw, so a
        // failed run counts too.
        page.job = [this](core::store::Project& p) {
            ++runs;
            seen.push_back(&p);
            if (fail) throw std::runtime_error("simularea a eșuat");
            D300PageData d;
            d.form.has_data = true;
            // The figure tells which run wrote it: the first gives 19,00 and the second 38,00. A
            // stale card is therefore told apart from a recomputed one.
            d.form.collected = 19.0 * runs;
            return d;
        };
    }
    QString anaf_col() const { return page.k_anaf.at("col", u("Valoare"))->text(); }
};

class D300PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = saft_test::fresh_dir("d300page");
        // Two separate projects, so that the recorded pointer shows which of them a computation
        // was given.
        a_ = saft_test::empty_project(dir_ / "a");
        b_ = saft_test::empty_project(dir_ / "b");
    }
    // Pages are locals of the test body and are gone by now, so none outlives its project. The
    // projects are released before their directory is deleted, and the error_code overload keeps a
    // failed deletion from throwing.
    void TearDown() override {
        a_.reset();
        b_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path dir_;
    std::unique_ptr<core::store::Project> a_, b_;
};

TEST(D300PageLayout, TabsCardsAndTheEmptyState) {
    D300Page page;
    // An assertion rather than an expectation, because the code below indexes the tabs by number.
    ASSERT_EQ(page.tabs->count(), 4);
    const char* titles[] = {"1. Pe baza mapării ANAF", "2. Pe conturi (Velmora)", "3. Jurnal vs. facturi",
                            "4. Pe facturi (maparea Quorvan)"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(page.tabs->tabText(i), u(titles[i]));
    EXPECT_EQ(page.objectName(), "page");
    EXPECT_EQ(page.project, nullptr);
    EXPECT_FALSE(page._stale);

    // Three cards, in order; one value line in tabs 1 and 4, three labelled lines in tab 3.
    for (const auto* row : {&page.k_anaf, &page.k_inv, &page.k}) {
        ASSERT_EQ(row->cards.size(), 3u);
        EXPECT_EQ(row->cards[0].first, "col");
        EXPECT_EQ(row->cards[1].first, "ded");
        EXPECT_EQ(row->cards[2].first, "bal");
        // The placeholder is an en dash, not a hyphen; the same character is expected again
        // wherever a card has no figure to show.
        for (const auto& [key, values] : row->cards)
            for (const auto& [source, l] : values) EXPECT_EQ(l->text(), u("–")) << key;
    }
    EXPECT_EQ(page.k_anaf.cards[0].second.size(), 1u);
    EXPECT_EQ(page.k_inv.cards[2].second.size(), 1u);
    ASSERT_EQ(page.k.cards[1].second.size(), 3u);
    EXPECT_EQ(page.k.cards[1].second[0].first, u("Jurnal (GL)"));
    EXPECT_EQ(page.k.cards[1].second[1].first, u("Facturi"));
    EXPECT_EQ(page.k.cards[1].second[2].first, u("Diferență"));
    // Captions in order; the source names only where there are several sources.
    QStringList tab1, tab3;
    for (auto* l : page.tabs->widget(0)->findChildren<QLabel*>()) tab1 << l->text();
    for (auto* l : page.tabs->widget(2)->findChildren<QLabel*>()) tab3 << l->text();
    const int col = tab1.indexOf(u("TVA colectată")), ded = tab1.indexOf(u("TVA deductibilă")),
              bal = tab1.indexOf(u("De plată (+) / de recuperat (−)"));
    // The first comparison is enough to prove that all three captions exist: indexOf gives -1 for
    // a missing one, and that would break the ascending chain. The order is that of the object
    // tree, not of positions on the screen.
    EXPECT_TRUE(col >= 0 && col < ded && ded < bal);
    // With a single source its name serves only as the key for at() and is not shown as a caption.
    EXPECT_FALSE(tab1.contains(u("Valoare")));
    EXPECT_EQ(tab3.count(u("Jurnal (GL)")), 3);
    EXPECT_TRUE(page.tabs->widget(1)->findChildren<QLabel*>(QStringLiteral("kpiLabel")).isEmpty());

    // isHidden() is used since the page has not been shown yet: isVisible() would be false for
    // every child and would prove nothing.
    EXPECT_TRUE(page.dup_note->isHidden());
    // Grids have no model until a computation is written into them, so code that reads a model has
    // to allow for null before the first refresh.
    for (QTableView* g : {page.anaf_rows, page.acc_check, page.acc_vat, page.acc_detail, page.rows, page.codes,
                          page.inv_rows, page.inv_unmapped})
        EXPECT_EQ(g->model(), nullptr);

    // Showing the page before any project computes nothing.
    page.show();
    settle();
    EXPECT_EQ(page.k_anaf.at("col", u("Valoare"))->text(), u("–"));
    page.hide();

    // The cards above have one source or three; a row of two is refused with an exception.
    QVBoxLayout lay;
    EXPECT_THROW(D300Page::_kpis(&lay, {u("a"), u("b")}), std::invalid_argument);
}

TEST(D300PageLayout, SplittersOpenAtTheirSizes) {
    D300Page page;
    page.resize(1200, 1400);
    page.show();
    settle();
    const auto split_of = [&](int tab) { return page.tabs->widget(tab)->findChild<QSplitter*>(); };
    page.tabs->setCurrentIndex(1);
    settle();
    // Only the second tab has been brought to the front; the sizes of the fourth are read while it
    // is behind. Shares are compared below instead of pixels for that reason as well.
    const QList<int> s2 = split_of(1)->sizes(), s4 = split_of(3)->sizes();
    ASSERT_EQ(s2.size(), 2);
    ASSERT_EQ(s4.size(), 2);
    // Proportions of 260:420 and 480:160 whatever room the tab has.
    EXPECT_NEAR(double(s2[0]) / (s2[0] + s2[1]), 260.0 / 680.0, 0.05);
    // 480 of 640 is 0.75, so the upper limit for the first pane is 80% and the lower 70%. For the
    // other splitter 260 of 680 is about 0.38, which allows roughly 33% to 43%.
    EXPECT_NEAR(double(s4[0]) / (s4[0] + s4[1]), 480.0 / 640.0, 0.05);
    page.hide();
}

TEST_F(D300PageTest, ComputesOncePerProjectAndOnlyWhileShown) {
    Counted c;
    // Hidden: nothing runs; two loads lead to one computation, for the second project.
    c.page.load(a_.get());
    c.page.load(b_.get());
    EXPECT_EQ(c.runs, 0);
    c.page.show();
    EXPECT_EQ(c.runs, 0);  // not inside the show itself
    settle();
    // Stops here if nothing ran, since back() on an empty vector is undefined.
    ASSERT_EQ(c.runs, 1);
    EXPECT_EQ(c.seen.back(), b_.get());
    EXPECT_EQ(c.anaf_col(), u("19,00"));
    // Leaving and coming back, also twice before the event loop turns, computes nothing more.
    c.page.hide();
    c.page.show();
    c.page.hide();
    c.page.show();
    settle();
    EXPECT_EQ(c.runs, 1);
    // A load while shown computes within the call.
    c.page.load(a_.get());
    // There is no settle() between the load and this check, which is what proves that the
    // computation ran synchronously.
    EXPECT_EQ(c.runs, 2);
    EXPECT_EQ(c.seen.back(), a_.get());
    EXPECT_EQ(c.anaf_col(), u("38,00"));
    EXPECT_FALSE(c.page._stale);
    c.page.hide();
}

TEST_F(D300PageTest, AFailedComputationKeepsTheFiguresAndWaitsForTheNextLoad) {
    std::vector<QString> shown;
    ui::safety::_reset_for_tests();
    // Replaces the message box with a recorder, so an error is kept as text and no dialog waits
    // for a click.
    ui::safety::set_box([&](QWidget*, const QString&, const QString& text) { shown.push_back(text); });
    Counted c;
    c.page.show();
    c.page.load(a_.get());
    ASSERT_EQ(c.anaf_col(), u("19,00"));
    c.page.hide();
    c.fail = true;
    // The page is hidden, so this load only notes the project and does not throw although the job
    // is set to fail. The failure comes after the show, from the event loop, where no caller could
    // catch it.
    c.page.load(b_.get());
    c.page.show();
    settle();
    // One successful run for the first project and one failed run for the second.
    EXPECT_EQ(c.runs, 2);
    EXPECT_EQ(c.anaf_col(), u("19,00"));  // the previous figures stay
    // Gives the report time to arrive, and would also expose a second one, as exactly one message
    // is expected.
    settle();
    ASSERT_EQ(shown.size(), 1u);          // through the error hook
    EXPECT_TRUE(shown[0].contains(u("simularea a eșuat"))) << shown[0].toStdString();
    // Showing again does not retry; the next load does.
    c.page.hide();
    c.page.show();
    settle();
    EXPECT_EQ(c.runs, 2);
    EXPECT_THROW(c.page.load(a_.get()), std::runtime_error);  // a load while shown: to its caller
    EXPECT_EQ(c.runs, 3);
    c.page.hide();
    // The recorder refers to the local vector, so a box that does nothing takes its place before
    // that vector goes away.
    ui::safety::set_box([](QWidget*, const QString&, const QString&) {});
    ui::safety::_reset_for_tests();
}

TEST_F(D300PageTest, TheRealComputationOnAnEmptyProject) {
    // The computation needs no page, and its result is handed to _refresh directly below, so
    // neither job nor event loop takes part.
    const D300PageData d = D300Page::compute(*a_);
    EXPECT_FALSE(d.form.has_data);
    EXPECT_FALSE(d.inv.has_data);
    EXPECT_FALSE(d.c.has_gl);
    D300Page page;
    page._refresh(d);
    for (const char* key : {"col", "ded", "bal"}) {
        EXPECT_EQ(page.k_anaf.at(key, u("Valoare"))->text(), u("fără date"));
        EXPECT_EQ(page.k_inv.at(key, u("Valoare"))->text(), u("fără facturi"));
        EXPECT_EQ(page.k.at(key, u("Jurnal (GL)"))->text(), u("fără date"));
        EXPECT_EQ(page.k.at(key, u("Facturi"))->text(), u("fără date"));
        // A difference needs both sides; with neither present the card keeps the dash and does not
        // claim a zero.
        EXPECT_EQ(page.k.at(key, u("Diferență"))->text(), u("–"));
    }
    // Every form row is listed, with zero amounts; grids without rows show their headings.
    ASSERT_NE(page.anaf_rows->model(), nullptr);
    EXPECT_GT(page.anaf_rows->model()->rowCount(), 40);
    EXPECT_EQ(page.inv_rows->model()->rowCount(), 49);
    EXPECT_EQ(page.codes->model()->rowCount(), 0);
    EXPECT_EQ(page.codes->model()->columnCount(), 9);
    EXPECT_TRUE(page.inv_unmapped_box->isHidden());
    EXPECT_TRUE(page.dup_note->isHidden());
    // This grid has its five rows even when there is no ledger to fill them.
    EXPECT_EQ(page.acc_vat->model()->rowCount(), 5);
}

TEST(D300PageRefresh, DuplicatesNoteAndUnmappedBox) {
    D300Page page;
    // The count is written the Romanian way: a dot between thousands, and "de" before the noun for
    // 999 and 1234 but not for 0.
    const struct {
        std::int64_t dup;
        const char* number;
        bool shown;
    } cases[] = {{0, "0", false}, {999, "999 de", true}, {1234, "1.234 de", true}};
    for (const auto& c : cases) {
        D300PageData d;
        d.form.duplicates = c.dup;
        page._refresh(d);
        // The text is rewritten even for a count of zero; only the visibility depends on the
        // count.
        EXPECT_EQ(page.dup_note->text(),
                  u("⚠ ") + u(c.number) +
                      u(" blocuri de TVA (TaxInformation) identice, repetate pe aceeași linie, au fost numărate o "
                        "singură dată în toate simulările. Dublura e semnalată la testul VMR-V.01."));
        EXPECT_EQ(!page.dup_note->isHidden(), c.shown) << c.dup;
    }
    D300PageData d;
    d.inv.unmapped = Frame{{"Secțiunea SAF-T", "Cod taxă", "Bază", "TVA", "Linii"}, {}, {}};
    d.inv.unmapped.rows.push_back({Value("Facturi emise"), Value("999"), Value(10.0), Value(1.9), Value(1)});
    page._refresh(d);
    EXPECT_FALSE(page.inv_unmapped_box->isHidden());
    // The headings stay and only the rows go, so the box has to follow the number of rows and must
    // be hidden again after having been shown.
    d.inv.unmapped.rows.clear();
    page._refresh(d);
    EXPECT_TRUE(page.inv_unmapped_box->isHidden());
}

TEST(D300PageRefresh, DifferenceCardColours) {
    // The difference is ledger minus invoices, and its size decides the colour, not its sign: 0.00
    // − 5.00 gives -5,00 in red. Exactly 1,00 is still green and 1,01 is red, judged after
    // rounding to two decimals.
    const struct {
        double gl, inv;
        const char* text;
        const char* color;
    } cases[] = {
        {100.10, 99.10, "1,00", "#1B7F3B"},
        {2.47, 1.47, "1,00", "#1B7F3B"},  // 1.0000000000000002 unrounded
        {100.11, 99.10, "1,01", "#D42024"},
        {0.00, 5.00, "-5,00", "#D42024"},
        {7.00, 7.00, "0,00", "#1B7F3B"},
    };
    D300Page page;
    for (const auto& c : cases) {
        D300PageData d;
        // Both flags are needed for a comparison; amounts alone would leave the dash in the card.
        d.c.has_gl = d.c.has_invoices = true;
        d.c.gl.collected = c.gl;
        d.c.invoices.collected = c.inv;
        page._refresh(d);
        QLabel* diff = page.k.at("col", u("Diferență"));
        EXPECT_EQ(diff->text(), u(c.text)) << c.gl << " " << c.inv;
        // Compares the whole style, so a change of font size or weight in the card has to be
        // repeated here.
        EXPECT_EQ(diff->styleSheet(), QStringLiteral("font-size:16px;font-weight:700;color:%1;").arg(c.color))
            << c.gl << " " << c.inv;
    }
    // Without invoices: the figures and "–", the colour of the last comparison stays.
    D300PageData d;
    d.c.has_gl = true;
    d.c.gl.collected = 12.5;
    page._refresh(d);
    EXPECT_EQ(page.k.at("col", u("Jurnal (GL)"))->text(), u("12,50"));
    EXPECT_EQ(page.k.at("col", u("Facturi"))->text(), u("fără date"));
    EXPECT_EQ(page.k.at("col", u("Diferență"))->text(), u("–"));
    // Depends on the last row of the table above: 7.00 − 7.00 left the card green. Reordering the
    // cases can change the colour expected here.
    EXPECT_TRUE(page.k.at("col", u("Diferență"))->styleSheet().contains("#1B7F3B"));
}

TEST(DiffFrameModel, OnlyDifferenceColumnsAboveOneLeuTurnRed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The limit is one leu in either direction, after rounding to two decimals: 1.004 becomes 1.00
    // and stays plain, 1.006 becomes 1.01 and turns red. Decimal{150, 2} is 1.50. Text counts when
    // it reads as a number with a decimal point, with spaces around it ignored, so " -3 " is red
    // while "1,50" is not. Empty cells and NaN stay plain.
    const struct {
        Value v;
        bool red;
    } cases[] = {
        {Value(1.00), false}, {Value(-1.00), false}, {Value(1.01), true},  {Value(-1.01), true},
        {Value(-1.5), true},  {Value(250.0), true},  {Value(1.004), false}, {Value(1.006), true},
        {Value(), false},     {Value(nan), false},   {Value(std::int64_t{2}), true},
        {Value(core::Decimal{150, 2}), true},        {Value("1.5"), true},  {Value(" -3 "), true},
        {Value("1,50"), false}, {Value("abc"), false}, {Value("0.5"), false},
    };
    for (const auto& c : cases) {
        // Both columns hold the same value, so the heading alone accounts for any difference in
        // colour.
        Frame f{{"Diferență TVA", "TVA GL"}, {}, {}};
        f.rows.push_back({c.v, c.v});
        DiffFrameModel m(f);
        const QVariant fg = m.data(m.index(0, 0), Qt::ForegroundRole);
        // A cell without a colour of its own returns an invalid QVariant, which leaves the view to
        // its default.
        EXPECT_EQ(fg.isValid(), c.red) << c.v.to_string();
        if (c.red) {
            EXPECT_EQ(fg.value<QBrush>().color(), QColor("#D42024"));
        }
        // Never outside a difference column; the text is the base model's.
        EXPECT_FALSE(m.data(m.index(0, 1), Qt::ForegroundRole).isValid());
        EXPECT_EQ(m.data(m.index(0, 0), Qt::DisplayRole), m.data(m.index(0, 1), Qt::DisplayRole));
    }
}

// The page on the example file, for a person to look at: the page and each tab.
TEST(D300PageShots, OnTheExampleFile) {
    const auto dir = saft_test::fresh_dir("d300page-shot");
    core::store::BuildOptions o;
    o.db_path = dir / "p.duckdb";
    auto p = core::store::Project::build({std::filesystem::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml"}, o);
    {
        // The page lives in an inner scope because it is given a raw pointer to the project: it
        // has to be gone before p.reset(), which in turn comes before the files are deleted.
        D300Page page;
        page.resize(1280, 900);
        page.show();
        // The page is already shown, so the load computes at once and a failure would surface here
        // as an exception.
        page.load(p.get());
        settle();
        EXPECT_NE(page.k_anaf.at("col", u("Valoare"))->text(), u("–"));
        // The dash goes away only when ledger and invoices are both present, so this also checks
        // that the example supplies both.
        EXPECT_NE(page.k.at("bal", u("Diferență"))->text(), u("–"));
        saft_test::save_shot(page, "D300Page", 1280, 900);
        for (int i = 0; i < 4; ++i) {
            page.tabs->setCurrentIndex(i);
            // Tab indexes start at 0, while the picture names start at 1 like the tab titles.
            saft_test::save_shot(page, QStringLiteral("D300Page_tab%1").arg(i + 1), 1280, 900);
        }
    }
    p.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
