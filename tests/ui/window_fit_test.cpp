// The window on a laptop screen and in Romanian: where it opens, every page at 1366×768 and
// 1440×900 without sideways scrolling, Qt's own dialogs and menus, the file dialog's look.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <functional>
#include <thread>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QScreen>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include "d406_fixture.h"
#include "duk_kit.h"
#include "ui/ui_support.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/ui/d300_page.h"
#include "velmora_saft/editor/fixes.h"
#include "velmora_saft/ui/apply_report_dialog.h"
#include "velmora_saft/ui/edit_dialog.h"
#include "velmora_saft/ui/help_dialog.h"
#include "velmora_saft/ui/proposal_dialog.h"
#include "velmora_saft/ui/question.h"
#include "velmora_saft/ui/search_dialog.h"
#include "velmora_saft/ui/xml_viewer.h"
#include "velmora_saft/ui/main_window.h"
#include "velmora_saft/ui/theme.h"
#include "velmora_saft/ui/widgets.h"
#include "velmora_saft/ui/workers.h"

namespace {

namespace M = velmora_saft::ui::main_window;
namespace P = velmora_saft::ui::pages;
namespace fs = std::filesystem;
using velmora_saft::ui::theme::Brand;

QString u8(const char* s) { return QString::fromUtf8(s); }

using saft_test::until;

using saft_test::on_modal;

// Starts a failure message with the widget's class and object name, for instance "QLineEdit
// 'search' ", since many inputs have no text to be told apart by.
std::string where(const QWidget* w) {
    return (w->metaObject()->className() + std::string(" '") + w->objectName().toStdString() + "' ");
}

// A window with an analysed file that fails tests.
struct Fit : ::testing::Test {
    // The order of these members matters: env reads home.path, so home must be built first, and
    // members are destroyed in reverse, so the window would go before the environment and the
    // directory it works in.
    saft_test::TempDir home{"fit"};
    saft_test::ScopedEnv env{"VELMORA_SAFT_HOME", home.path.string()};
    saft_test::ScopedEnv duk{"VELMORA_DUK", std::nullopt};
    std::unique_ptr<M::MainWindow> w;

    // Replaces the two places where pages would open something modal: boxes answer No and dialogs
    // return Rejected at once. Without this a question would wait in its own event loop for a
    // click that does not come. Tests that need the real boxes clear the seams again.
    void SetUp() override {
        P::seams().box = [](P::BoxKind, QWidget*, const QString&, const QString&) { return QMessageBox::No; };
        P::seams().exec = [](QDialog&) { return int(QDialog::Rejected); };
        w = std::make_unique<M::MainWindow>();
    }
    // The window is closed while the seams are still set, so a question asked on closing meets the
    // stub unless the test removed it. The seams are shared state outside the fixture and are
    // cleared last, so that nothing leaks into the next test.
    void TearDown() override {
        if (w) {
            w->close();
            w.reset();
        }
        P::seams() = {};
    }
    void open_failing_file() {
        const fs::path p = home.path / "in" / "Firma.xml";
        saft_test::write_text(p, saft_test::d406_xml({}));
        ASSERT_TRUE(w->analyze({p}));
        // The wait ends when the worker has stopped and either a project is there or the window
        // has returned to the home page. The second case is a failed analysis: it ends the wait
        // early instead of running to the 60 second limit, and the check below then reports it.
        ASSERT_TRUE(until([&] { return !w->worker->isRunning() && (w->project || w->current() == "home"); }));
        ASSERT_NE(w->project, nullptr);
    }
    void show_at(const QSize& size, std::string_view key) {
        // The size is set before the window is shown and the page chosen, so the page's first
        // layout already happens at the size under test.
        w->resize(size);
        w->show();
        w->go(key);
        // A page computing on its first show (D300) lays out again afterwards.
        for (int i = 0; i < 6; ++i) QApplication::processEvents();
    }
};

}  // namespace

// ---- where the window opens ----------------------------------------------------------------

TEST(WindowPlacement, DesignSizeCentredWhereItFitsElseTheWholeFreeAreaMaximised) {
    // In the first case the design size 1440x900 fits, and centring it gives x = (1920 - 1440) / 2
    // = 240 and y = (1040 - 900) / 2 = 70. An exact fit still counts as fitting. Otherwise the
    // whole free area is taken, even when one direction alone is short: the last case is wide
    // enough but 40 pixels too low. Its x of 1920 must survive, or the window would open on the
    // wrong screen.
    struct Case {
        QRect available;
        QRect geometry;
        bool maximised;
    } cases[] = {
        {{0, 0, 1920, 1040}, {240, 70, 1440, 900}, false},
        {{0, 0, 1440, 900}, {0, 0, 1440, 900}, false},
        {{0, 0, 1366, 728}, {0, 0, 1366, 728}, true},    // a laptop with a task bar
        {{0, 27, 1280, 693}, {0, 27, 1280, 693}, true},  // a panel at the top
        {{1920, 0, 1440, 860}, {1920, 0, 1440, 860}, true},  // a second screen, too low
    };
    for (const auto& c : cases) {
        const M::Placement p = M::_placement(c.available);
        EXPECT_EQ(p.geometry, c.geometry) << c.available.width() << "x" << c.available.height();
        EXPECT_EQ(p.maximised, c.maximised) << c.available.width() << "x" << c.available.height();
    }
}

TEST_F(Fit, OpensInsideTheScreen) {
    w->show_on_screen();
    QApplication::processEvents();
    const QRect free = w->screen()->availableGeometry();
    // geometry() leaves out the frame that the window system draws, so this speaks of the window's
    // own area.
    EXPECT_TRUE(free.contains(w->geometry())) << w->width() << "x" << w->height();
    // Small enough for the smallest usual laptop's free area.
    EXPECT_LE(w->minimumSizeHint().width(), 1280);
    EXPECT_LE(w->minimumSizeHint().height(), 680);
}

// ---- every page fits ------------------------------------------------------------------------

TEST_F(Fit, EveryPageFitsWithoutSidewaysScrollingAndShowsItsButtons) {
    open_failing_file();
    const QSize sizes[] = {{1366, 768}, {1440, 900}};
    for (const QSize& size : sizes) {
        for (const char* key : M::PAGE_KEYS) {
            show_at(size, key);
            const std::string at = std::string(key) + " at " + std::to_string(size.width()) + "x" +
                                   std::to_string(size.height());
            // A scroll bar whose maximum is 0 has nowhere to go, so the page is no wider than its
            // viewport.
            EXPECT_EQ(w->scroll->horizontalScrollBar()->maximum(), 0) << at;
            QWidget* page = w->stack->currentWidget();
            for (auto* b : page->findChildren<QPushButton*>()) {
                if (!b->isVisible()) continue;
                // The button's corner is mapped into window coordinates, so a button pushed out by
                // any of its parents is caught and not just one that leaves its own parent.
                const QRect r(b->mapTo(w.get(), QPoint(0, 0)), b->size());
                EXPECT_TRUE(w->rect().contains(r)) << at << ": " << b->text().toStdString() << " at " << r.x()
                                                   << "," << r.y() << " " << r.width() << "x" << r.height();
            }
            // Inputs keep a width one can type in.
            for (auto* e : page->findChildren<QLineEdit*>()) {
                // The line edit inside an editable combo box is part of that box, which has its
                // own check below, so it is left out here.
                if (!e->isVisible() || qobject_cast<QComboBox*>(e->parentWidget())) continue;
                EXPECT_GE(e->width(), 150) << at << ": " << where(e) << e->placeholderText().toStdString();
            }
            for (auto* c : page->findChildren<QComboBox*>()) {
                if (!c->isVisible()) continue;
                EXPECT_GE(c->width(), c->minimumSizeHint().width()) << at << ": " << where(c);
            }
            // save_shot hides the window when it is done. It therefore comes after the checks
            // above, which skip invisible widgets and would pass without looking at anything;
            // show_at shows the window again for the next page.
            if (size.width() == 1366)
                saft_test::save_shot(*w, QStringLiteral("MainWindow_%1_1366x768").arg(key), size.width(), size.height());
            if (std::string_view(key) == "d300") {
                // The accounts tab shows its check's last column, the explanation, whole.
                w->d300->tabs->setCurrentIndex(1);
                for (int i = 0; i < 4; ++i) QApplication::processEvents();
                if (size.width() == 1366) saft_test::save_shot(*w, "MainWindow_d300_accounts_1366x768", size.width(), size.height());
                QTableView* check = w->d300->acc_check;
                ASSERT_NE(check->model(), nullptr);
                const int last = check->model()->columnCount() - 1;
                // The right edge of the last column, its start plus its width, must not pass the
                // viewport's. The check below adds that the column is wide enough for its text,
                // measured on the first row; the two together rule out a column that fits only
                // because it cuts its text.
                EXPECT_LE(check->columnViewportPosition(last) + check->columnWidth(last), check->viewport()->width()) << at;
                const QString longest = check->model()->index(0, last).data().toString();
                EXPECT_GE(check->columnWidth(last), check->fontMetrics().horizontalAdvance(longest)) << at;
                // Back to the first tab, so that the next window size meets the page in the same
                // state as this one.
                w->d300->tabs->setCurrentIndex(0);
            }
        }
    }
}

TEST_F(Fit, SelectingATestNeverMovesTheSplitter) {
    open_failing_file();
    show_at({1366, 768}, "results");
    P::ResultsPage* page = w->results;
    page->set_filter("Toate");
    auto* split = page->findChild<QSplitter*>();
    ASSERT_NE(split, nullptr);
    // The pane sizes before any test is chosen are the reference; each selection below must leave
    // them exactly as they are. A long badge or title in the detail pane could otherwise widen it
    // at the tree's expense.
    const QList<int> sizes = split->sizes();
    // value(0) gives 0 for an empty list, so a splitter without panes fails here instead of
    // reading out of range.
    ASSERT_GE(sizes.value(0), 300);
    int shown = 0;
    bool long_badge = false;
    for (int i = 0; i < page->tree->topLevelItemCount(); ++i) {
        // The tree has two levels: categories at the top and the tests as their children. Only the
        // children are selected, since they are what fills the detail card.
        QTreeWidgetItem* cat = page->tree->topLevelItem(i);
        for (int j = 0; j < cat->childCount(); ++j) {
            page->tree->setCurrentItem(cat->child(j));
            QApplication::processEvents();
            ++shown;
            if (page->current && page->current->rule.id == "ANAF-I.20") long_badge = true;
            ASSERT_EQ(split->sizes(), sizes) << (page->current ? page->current->rule.id : std::string("-"));
        }
    }
    // Guards against an empty success: with few tests listed, or without the one whose badge is
    // longest, the loop would prove little.
    EXPECT_GT(shown, 20);
    EXPECT_TRUE(long_badge) << "the test with the longest badge was shown";
}

// ---- inputs tall enough for their font --------------------------------------------------------

TEST_F(Fit, InputsAreTallEnoughForTheirFont) {
    open_failing_file();
    // Picks the first invoice actually stored instead of assuming a row number.
    const std::int64_t row = w->project->scalar("SELECT min(_row) FROM sales_invoices").as_int();
    velmora_saft::ui::edit_dialog::EditDialog d(*w->project, "sales_invoices", row);
    d.resize(900, 720);
    d.tabs()->setCurrentIndex(1);
    d.show();
    QApplication::processEvents();
    ASSERT_FALSE(d.expert_rows().empty());
    for (const auto& r : d.expert_rows()) {
        // The sample has a comma below the ș and the descenders of g, p and j, the parts lost
        // first when an input is too low.
        r.input->setText(u8("Iași gpj"));
        // The text's box, descenders included, fits inside the input's contents.
        const QRect inside = r.input->contentsRect().marginsRemoved(r.input->textMargins());
        EXPECT_GE(r.input->height(), r.input->sizeHint().height()) << r.path;
        // The 2 * 6 gives back the 6 px of padding above and below that the sheet sets for line
        // edits, because the contents rectangle may already exclude it. The next check takes the
        // outer height instead and removes just the two 1 px borders.
        EXPECT_GE(inside.height() + 2 * 6, r.input->fontMetrics().height()) << r.path;
        EXPECT_GE(r.input->height() - 2, r.input->fontMetrics().height()) << r.path;
    }
    saft_test::save_shot(d, "EditDialog-expert-1366", 900, 640);
}

// ---- Qt's own texts in Romanian -----------------------------------------------------------------

TEST_F(Fit, QuestionBoxSpeaksRomanian) {
    QStringList texts;
    // The watcher has to be armed before _box is called, because the box blocks in its own event
    // loop and nothing after the call runs until it is closed. It polls on a timer, collects the
    // button texts and ends the box with No.
    on_modal([&](QDialog& d) {
        for (auto* b : d.findChildren<QPushButton*>()) texts << b->text();
        saft_test::save_shot(d, "QuestionBox");
    }, QMessageBox::No);
    // Removes the fixture's stub, which would answer No without a box ever appearing and leave
    // texts empty.
    P::seams() = {};
    w->_box(P::BoxKind::Question, u8(M::DUK_RERUN_TITLE), u8(M::DUK_RERUN));
    // Button order in a box depends on the platform's layout, so the texts are sorted before they
    // are compared.
    texts.sort();
    EXPECT_EQ(texts, (QStringList{"&Da", "&Nu"}));
}

TEST_F(Fit, FileDialogSpeaksRomanianAndItsSideBarIsReadable) {
    QStringList labels, buttons, headers, places;
    QColor side_bg;
    // Everything is read while the dialog is open and copied into plain values, since the widgets
    // may be gone when ask_files returns. The expectations come afterwards, on those copies.
    on_modal([&](QDialog& d) {
        auto* fd = qobject_cast<QFileDialog*>(&d);
        ASSERT_NE(fd, nullptr);
        for (auto* l : fd->findChildren<QLabel*>())
            if (l->isVisible()) labels << l->text();
        for (auto* b : fd->findChildren<QPushButton*>())
            if (b->isVisible()) buttons << b->text();
        if (auto* tree = fd->findChild<QTreeView*>())
            for (int c = 0; c < tree->header()->count(); ++c)
                headers << tree->model()->headerData(c, Qt::Horizontal).toString();
        if (auto* side = fd->findChild<QAbstractItemView*>(QStringLiteral("sidebar"))) {
            for (int r = 0; r < side->model()->rowCount(); ++r) places << side->model()->index(r, 0).data().toString();
            const QImage img = side->grab().toImage();
            // Taken four pixels above the lower edge, under the short list of places, so it is the
            // empty background and not an entry's text or icon.
            side_bg = img.pixelColor(img.width() / 2, img.height() - 4);
        }
        saft_test::save_shot(d, "FileDialog", 820, 500);
    }, QDialog::Rejected);
    velmora_saft::ui::widgets::DropZone::ask_files(w.get(), u8("Alegeți fișierele SAF-T"),
                                                   u8(velmora_saft::ui::widgets::SAFT_FILTER));
    EXPECT_TRUE(labels.contains(u8("Caută în:"))) << labels.join('|').toStdString();
    EXPECT_TRUE(labels.contains(u8("&Numele fișierului:"))) << labels.join('|').toStdString();
    EXPECT_TRUE(labels.contains(u8("Fișiere de tipul:"))) << labels.join('|').toStdString();
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{u8("&Deschide"), u8("Renunță")}));
    EXPECT_EQ(headers, (QStringList{"Nume", "Dimensiune", "Tip", "Modificat"}));
    EXPECT_TRUE(places.contains("Calculator")) << places.join('|').toStdString();
    // Only the window's own side bar is navy.
    EXPECT_NE(saft_test::hex(side_bg), Brand::PRIMARY);
    EXPECT_GT(side_bg.lightness(), 200);
}

TEST(QtTexts, EditMenusSpeakRomanian) {
    const QStringList want = {u8("&Anulează"), u8("&Refă"), u8("&Decupează"), u8("&Copiază"),
                              u8("&Lipește"), u8("Șterge"), u8("Selectează tot")};
    // Separators are skipped and each text is cut at the tab that divides it from its shortcut, so
    // "&Copiază" is compared without the key. createStandardContextMenu hands the menu to the
    // caller, which is why it is deleted here.
    auto actions = [](QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) out << a->text().section('\t', 0, 0);
        delete menu;
        return out;
    };
    QLineEdit line;
    EXPECT_EQ(actions(line.createStandardContextMenu()), want);
    QPlainTextEdit text;
    EXPECT_EQ(actions(text.createStandardContextMenu()), want);
    EXPECT_EQ(QLocale().language(), QLocale::Romanian);
}

// ---- the detail card of every test on a laptop --------------------------------------------------

namespace {

// The card's controls as drawn: every visible widget the card and its scrolling body hold directly,
// with its rectangle in the card's coordinates.
std::vector<std::pair<QWidget*, QRect>> card_controls(P::ResultsPage& page) {
    // The card is reached as the parent of the save button, so that button has to stay a direct
    // child of the card for these checks to measure the right widget.
    QWidget* card = page.btn_save->parentWidget();
    std::vector<std::pair<QWidget*, QRect>> out;
    // What the scrolling body holds is drawn only inside its viewport.
    const QRect port(page.d_scroll->viewport()->mapTo(card, QPoint(0, 0)), page.d_scroll->viewport()->size());
    for (QWidget* holder : {card, page.d_scroll->widget()}) {
        // Direct children only: a widget nested in another naturally lies over its parent and
        // would be reported as an overlap.
        for (auto* w : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // The scroll area is left out for the same reason, as it covers what its body holds;
            // those widgets are taken one by one in the loop's second round.
            if (!w->isVisible() || w == page.d_scroll || w->width() <= 0 || w->height() <= 0) continue;
            QRect r(w->mapTo(card, QPoint(0, 0)), w->size());
            // A control of the body scrolled partly out of view counts with its visible part, and
            // one fully out of view drops out below as empty. Without the cut it would seem to lie
            // over the buttons under the scroll area.
            if (holder != card) r = r.intersected(port);
            if (!r.isEmpty()) out.emplace_back(w, r);
        }
    }
    return out;
}

// Names a widget for a failure message: a button by its text, a label by its first 30 characters,
// anything else by its class.
std::string named(QWidget* w) {
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text().toStdString();
    if (auto* l = qobject_cast<QLabel*>(w)) return "label '" + l->text().left(30).toStdString() + "'";
    return w->metaObject()->className();
}

}  // namespace

TEST_F(Fit, EveryTestsCardKeepsThreeGridRowsAndNoControlOverAnother) {
    // The example declaration with faults planted in it, so that many tests show findings.
    std::string xml;
    {
        // Read as bytes, so line ends stay as stored; some of the patterns below span a line break
        // and its exact indentation.
        std::ifstream in(fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml", std::ios::binary);
        xml.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"<Amount>10464.00</Amount>", "<Amount>10474.00</Amount>"},
             {"<TaxCode>301102</TaxCode>\n            <TaxPercentage>9</TaxPercentage>",
              "<TaxCode>301102</TaxCode>\n            <TaxPercentage>999</TaxPercentage>"},
             {"<TaxCode>301101</TaxCode>\n            <TaxPercentage>19</TaxPercentage>",
              "<TaxCode>399999</TaxCode>\n            <TaxPercentage>19</TaxPercentage>"},
             {"<City>Iași</City>", ""},
             {"RO43BRDE270SV49213452700", "RO43BRDE270SV49213452701"},
             // VAT of a ledger line that its base and rate do not give.
             {"<TaxAmount>\n              <Amount>864.00</Amount>", "<TaxAmount>\n              <Amount>964.00</Amount>"}}) {
        const auto at = xml.find(from);
        // Each pattern must still occur in the example, or its fault would silently not be
        // planted. Only the first occurrence is changed, so reformatting or reordering the example
        // can move a fault or stop the test here.
        ASSERT_NE(at, std::string::npos) << from;
        xml.replace(at, from.size(), to);
    }
    const fs::path p = home.path / "in" / "plantat.xml";
    saft_test::write_text(p, xml);
    ASSERT_TRUE(w->analyze({p}));
    ASSERT_TRUE(until([&] { return !w->worker->isRunning() && (w->project || w->current() == "home"); }));
    ASSERT_NE(w->project, nullptr);
    // Gathers the tests that were photographed. The final comparison needs both names, which
    // proves that each showed its grid at the smaller size.
    std::set<std::string> pictured;
    const QSize sizes[] = {{1366, 768}, {1440, 900}};
    for (const QSize& size : sizes) {
        show_at(size, "results");
        P::ResultsPage* page = w->results;
        page->set_filter("Toate");
        int shown = 0, grids = 0;
        for (int i = 0; i < page->tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* cat = page->tree->topLevelItem(i);
            for (int j = 0; j < cat->childCount(); ++j) {
                page->tree->setCurrentItem(cat->child(j));
                for (int k = 0; k < 4; ++k) QApplication::processEvents();
                ASSERT_TRUE(page->current);
                const std::string id = page->current->rule.id;
                const std::string at = id + " at " + std::to_string(size.width()) + "x" + std::to_string(size.height());
                ++shown;
                if (page->grid->isVisible()) {
                    ++grids;
                    const int row = page->grid->verticalHeader()->defaultSectionSize();
                    // Without a model this is 0, so the check for at least one row also covers a
                    // missing model. The height asked for does not depend on the row count: with
                    // sections of 24 px the viewport must offer 72 px even when there is a single
                    // finding.
                    const int rows = std::min(3, page->grid->model() ? page->grid->model()->rowCount() : 0);
                    EXPECT_GE(page->grid->viewport()->height(), 3 * row) << at;
                    EXPECT_GE(rows, 1) << at;
                    // The grid lies whole inside the card: its rows are seen without scrolling the card.
                    QWidget* card = page->btn_save->parentWidget();
                    EXPECT_TRUE(card->rect().contains(QRect(page->grid->mapTo(card, QPoint(0, 0)), page->grid->size())))
                        << at;
                }
                const auto controls = card_controls(*page);
                // b starts after a, so each pair is compared once and no control with itself.
                for (std::size_t a = 0; a < controls.size(); ++a)
                    for (std::size_t b = a + 1; b < controls.size(); ++b)
                        EXPECT_FALSE(controls[a].second.intersects(controls[b].second))
                            << at << ": " << named(controls[a].first) << " and " << named(controls[b].first);
                // The review and correction buttons stay inside the card, never cut.
                QWidget* card = page->btn_save->parentWidget();
                // btn_fix and its neighbours may be hidden for a test, so hidden buttons are
                // passed over; whichever are shown must lie entirely within the card.
                for (QPushButton* b : {page->btn_save, page->btn_xml, page->btn_edit, page->btn_fix}) {
                    if (!b->isVisible()) continue;
                    EXPECT_TRUE(card->rect().contains(QRect(b->mapTo(card, QPoint(0, 0)), b->size())))
                        << at << ": " << b->text().toStdString();
                }
                if (size.width() == 1366 && (id == "ANAF-I.20" || id == "VMR-B.02") && page->grid->isVisible()) {
                    pictured.insert(id);
                    QDir().mkpath(QStringLiteral(SAFT_SHOTS_DIR));
                    // Grabs the window directly because save_shot would hide it, and the tests
                    // still to come in this loop depend on isVisible().
                    w->grab().save(QStringLiteral(SAFT_SHOTS_DIR "/ResultsPage_%1_1366x768.png")
                                       .arg(id == "ANAF-I.20" ? "I20" : "B02"));
                }
            }
        }
        // A lower bound, so the catalogue may grow without touching this line. Together with the
        // count of grids it shows that the filter hid nothing essential and that the planted
        // faults produced findings.
        EXPECT_GE(shown, 72) << "every test of the catalogue";
        EXPECT_GT(grids, 5);
    }
    EXPECT_EQ(pictured, (std::set<std::string>{"ANAF-I.20", "VMR-B.02"})) << "both show their findings";
}

// ---- the results page on a laptop, whatever its header says ------------------------------------

namespace {

QRect in_window(QWidget* w, QWidget* top) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); }

// A name that takes two lines in the header's text column.
constexpr const char* LONG_NAME = "Agroindustriala Transilvania Nord-Vest SRL";

}  // namespace

// Adds to Fit what the results page needs on a small screen: writing declarations with a chosen
// company name, analysing several files together, and one set of layout checks repeated at each
// size and state. The tests below differ in what makes the header tall; the expectations stay the
// same.
struct LaptopFit : Fit {
    static constexpr int W = 1366, H = 768;

    fs::path write(const std::string& name, const saft_test::D406Spec& spec, const char* company = nullptr) {
        std::string xml = saft_test::d406_xml(spec);
        if (company) {
            const std::string from = "<Name>Societatea Test SRL</Name>";
            // The fixture's XML must contain this exact element, as replace throws when find comes
            // back without a position. The company name is inserted as it is, so it must need no
            // XML escaping. Writing under a name already used replaces the earlier file.
            xml.replace(xml.find(from), from.size(), "<Name>" + std::string(company) + "</Name>");
        }
        const fs::path p = home.path / "in" / name;
        saft_test::write_text(p, xml);
        return p;
    }
    void analysed(const std::vector<fs::path>& files) {
        ASSERT_TRUE(w->analyze(files));
        ASSERT_TRUE(until([&] { return !w->worker->isRunning() && (w->project || w->current() == "home"); }));
        ASSERT_NE(w->project, nullptr);
    }
    void settle() {
        // One round is not enough: a layout done in one round can post further resize and layout
        // events that are handled in the next.
        for (int i = 0; i < 6; ++i) QApplication::processEvents();
    }

    // The page never scrolls as a whole; the card's controls lie whole inside the page area, none
    // over another; the grid keeps its rows and the hint stays below them.
    void expect_fits(const std::string& at) {
        P::ResultsPage* page = w->results;
        ASSERT_EQ(w->current(), "results") << at;
        EXPECT_EQ(w->scroll->verticalScrollBar()->maximum(), 0) << at << ": the page scrolls";
        EXPECT_EQ(w->scroll->horizontalScrollBar()->maximum(), 0) << at;
        EXPECT_LE(w->stack->height(), w->scroll->viewport()->height()) << at;
        const QRect port = in_window(w->scroll->viewport(), w.get());
        // The first five controls must be on screen for each state tested, and a hidden one fails
        // below. The fix button joins the list only when it is shown.
        std::vector<QWidget*> controls = {page->decision, page->comment, page->btn_save, page->btn_xml, page->btn_edit};
        if (page->btn_fix->isVisible()) controls.push_back(page->btn_fix);
        for (QWidget* c : controls) {
            ASSERT_TRUE(c->isVisible()) << at << ": " << named(c);
            const QRect r = in_window(c, w.get());
            // Compared with the scroll area's viewport and not with the window, so a control
            // hidden behind the status bar or below the page's edge fails.
            EXPECT_TRUE(port.contains(r)) << at << ": " << named(c) << " at " << r.y() << ".." << r.bottom()
                                          << ", page area ends at " << port.bottom();
        }
        for (std::size_t a = 0; a < controls.size(); ++a)
            for (std::size_t b = a + 1; b < controls.size(); ++b)
                EXPECT_FALSE(in_window(controls[a], w.get()).intersects(in_window(controls[b], w.get())))
                    << at << ": " << named(controls[a]) << " and " << named(controls[b]);
        ASSERT_TRUE(page->grid->isVisible()) << at;
        EXPECT_GE(page->grid->viewport()->height(), P::GRID_ROWS * page->grid->verticalHeader()->defaultSectionSize())
            << at;
        EXPECT_TRUE(port.contains(in_window(page->grid, w.get()))) << at;
        // The hint belongs below the grid. An overlap here means the two were laid out from
        // different heights, for instance before the hint's text had wrapped.
        EXPECT_FALSE(in_window(page->d_hint, w.get()).intersects(in_window(page->grid, w.get()))) << at << ": hint on grid";
        EXPECT_FALSE(in_window(page->d_hint, w.get()).intersects(in_window(page->btn_save, w.get()))) << at;
        expect_header_whole(at);
        // The file's notes are in view, or the header says they follow.
        QScrollBar* bar = page->h_scroll->verticalScrollBar();
        // With the warning sign in the text and the header not yet scrolled to its end, notes
        // remain below the view, so the marker must be visible. At the end of the scroll range
        // nothing is asked of it.
        if (page->subtitle->text().contains(QStringLiteral("⚠")) && bar->value() < bar->maximum()) {
            EXPECT_TRUE(page->h_more->isVisible()) << at << ": the notes below the header's view are not announced";
        }
    }

    // "La depunere" and "Risc de notificare" are in view whole, whatever the notes above them;
    // the texts that scroll show no line cut at their lower edge.
    void expect_header_whole(const std::string& at) {
        P::ResultsPage* page = w->results;
        QLabel* verdict = page->verdict;
        ASSERT_TRUE(verdict->text().contains(QStringLiteral("La depunere")) &&
                    verdict->text().contains(QStringLiteral("Risc de notificare")))
            << at;
        ASSERT_TRUE(verdict->isVisible()) << at;
        // The visible region is what remains after parents have clipped the label and siblings
        // covered it. Its bounds equal the full rectangle only when no edge is lost.
        EXPECT_EQ(verdict->visibleRegion().boundingRect(), verdict->rect()) << at << ": the verdict is cut or hidden";
        // A label can be fully visible and still too low for its wrapped text, so its height is
        // also compared with what the text needs at this width.
        EXPECT_GE(verdict->height(), verdict->heightForWidth(verdict->width())) << at << ": the verdict lost a line";
        EXPECT_TRUE(in_window(page->ring->parentWidget(), w.get()).contains(in_window(verdict, w.get()))) << at;

        // A whole last line may touch the edge with its descenders only; a cut one crosses it
        // where its letters are full.
        const QImage shot = w->grab().toImage();
        const QRect area = in_window(page->h_scroll->viewport(), w.get());
        // Counts the dark pixels of one image row across the header's viewport; a lightness below
        // 160 is taken as text.
        const auto ink = [&](int y) {
            int n = 0;
            for (int x = area.left(); x <= area.right(); ++x) n += QColor(shot.pixel(x, y)).lightness() < 160;
            return n;
        };
        int fullest = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) fullest = std::max(fullest, ink(y));
        // The bottom row must hold less than a quarter of the ink of the fullest row. If that has
        // 200 dark pixels, 49 pass (196 < 200) and 50 do not. With no text in view both sides are
        // 0 and the check fails, so an empty header does not slip through.
        EXPECT_LT(ink(area.bottom()) * 4, fullest) << at << ": a line of the header's texts is cut at y " << area.bottom();
    }
};

// The header at its tallest a file gives it: a name on two lines and the note that the file changed
// since the analysis; then a message in the status bar, which takes no room from the page.
TEST_F(LaptopFit, ChangedFileNoteLongNameAndStatusMessage) {
    const fs::path in = write("Firma.xml", {}, LONG_NAME);
    analysed({in});
    // The path is kept while the analysed project is at hand, because the same project is opened
    // again below, after its source file has changed.
    const fs::path db = w->project->db_path;
    saft_test::D406Spec more;
    more.gl_transactions = 2;
    // The same file name with one more setting changed: the declaration on disk now differs from
    // the one analysed, which is what brings up the note about a changed file.
    write("Firma.xml", more, LONG_NAME);
    w->resize(W, H);
    w->show();
    w->open_project(db);
    settle();
    ASSERT_NE(w->project, nullptr);
    ASSERT_TRUE(w->results->subtitle->text().contains(u8(P::STALE_ONE_A)));
    const QFontMetrics fm(w->results->company->font());
    // Bounds the name to two lines: with a line height of 20 it must be above 30 and below 50, so
    // one line (20) and three lines (60) both fail. Otherwise a change of font or name could
    // quietly make the header lower than this test intends.
    ASSERT_GT(w->results->company->height(), fm.height() * 3 / 2) << "the name takes two lines";
    ASSERT_LT(w->results->company->height(), fm.height() * 5 / 2) << "the name takes two lines";
    expect_fits("changed file");
    // Remembered before the status message appears, so the two heights can be compared at the same
    // window size.
    const int page_height = w->stack->height();

    w->_edits_changed();  // "N corecturi în listă …"
    settle();
    ASSERT_FALSE(w->statusBar()->currentMessage().isEmpty());
    EXPECT_EQ(w->stack->height(), page_height) << "a status message changes the page's height";
    expect_fits("changed file, status message");
    QDir().mkpath(QStringLiteral(SAFT_SHOTS_DIR));
    w->grab().save(QStringLiteral(SAFT_SHOTS_DIR "/MainWindow_results_stale_1366x768.png"));

    // A laptop at 150 %: the window maximised under its title bar.
    w->resize(1280, 707);
    settle();
    expect_fits("changed file, status message, 1280x707");
    w->grab().save(QStringLiteral(SAFT_SHOTS_DIR "/MainWindow_results_stale_1280x720.png"));
    // At 125 % on 1366x768.
    w->resize(1093, 599);
    settle();
    expect_fits("changed file, status message, 1093x599");
    w->grab().save(QStringLiteral(SAFT_SHOTS_DIR "/MainWindow_results_stale_1093x599.png"));
}

// Two module files of one month with a module in both and one in neither: the merge's note and
// its warnings under the identification line.
TEST_F(LaptopFit, ModularWarnings) {
    saft_test::D406Spec ledger;
    ledger.source = false;
    // source is off in both specs, so neither file brings that part. The second also has no ledger
    // transactions, leaving those to the first file alone.
    saft_test::D406Spec masters;
    masters.gl_transactions = 0;
    masters.source = false;
    // The window is already visible at its laptop size when the analysis ends, so the results page
    // is filled and laid out in view, as it is for a user.
    w->resize(W, H);
    w->show();
    analysed({write("registru.xml", ledger, LONG_NAME), write("nomenclatoare.xml", masters, LONG_NAME)});
    settle();
    ASSERT_TRUE(w->results->subtitle->text().contains(QStringLiteral("⚠"))) << w->results->subtitle->text().toStdString();
    expect_fits("modular warnings");
    QDir().mkpath(QStringLiteral(SAFT_SHOTS_DIR));
    w->grab().save(QStringLiteral(SAFT_SHOTS_DIR "/MainWindow_results_modular_1366x768.png"));

    // Larger screens and a scrolled header: still whole lines under whole risk lines.
    w->resize(1600, 900);
    settle();
    // On this larger screen just the header is checked, not the whole page.
    expect_header_whole("modular warnings, 1600x900");
    w->grab().save(QStringLiteral(SAFT_SHOTS_DIR "/MainWindow_results_modular_1600x900.png"));
    w->resize(1280, 707);
    settle();
    expect_fits("modular warnings, 1280x707");
    w->grab().save(QStringLiteral(SAFT_SHOTS_DIR "/MainWindow_results_modular_1280x720.png"));
    w->resize(1093, 599);
    settle();
    expect_fits("modular warnings, 1093x599");
    w->grab().save(QStringLiteral(SAFT_SHOTS_DIR "/MainWindow_results_modular_1093x599.png"));
    w->resize(W, H);
    settle();
    QScrollBar* bar = w->results->h_scroll->verticalScrollBar();
    // The header must really scroll here, or the three positions below would all be 0 and the same
    // picture would be checked three times.
    ASSERT_GT(bar->maximum(), 0);
    // For a maximum of 90 the stops are 30, 45 and 90. The ones on the way need not fall on the
    // edge of a line, and the header must still show whole lines there.
    for (const int value : {bar->maximum() / 3, bar->maximum() / 2, bar->maximum()}) {
        bar->setValue(value);
        settle();
        expect_header_whole("modular warnings, scrolled to " + std::to_string(value));
    }
    w->grab().save(QStringLiteral(SAFT_SHOTS_DIR "/MainWindow_results_modular_scrolled_1366x768.png"));
}

// The analysis of a corrected copy of a file with a long name ends in the before-and-after box:
// the page behind it is laid out already, its hint under the grid, not over it.
TEST_F(LaptopFit, HintUnderTheGridBehindTheBeforeAndAfterBox) {
    w->resize(W, H);
    w->show();
    // Both files have the same content under different names; the second plays the corrected copy,
    // so nothing has to be edited first.
    const fs::path in = write("Firma.xml", {}, LONG_NAME), copy = write("Firma_corectat.xml", {}, LONG_NAME);
    analysed({in});
    w->_edits_changed();  // the corrections saved before the copy said so in the status bar
    settle();
    bool asked = false;
    P::seams().box = nullptr;  // the real box, with its own event loop
    // These checks run inside the box's own event loop, while it is still open. That is the moment
    // in question: once the box is closed the page would get further layout rounds that could hide
    // a late one.
    on_modal([&](QDialog& d) {
        asked = true;
        EXPECT_EQ(d.windowTitle(), u8(M::BEFORE_AFTER_TITLE));
        expect_fits("behind the before-and-after box");
        w->resize(1280, 707);
        settle();
        expect_fits("behind the before-and-after box, 1280x707");
        w->resize(1093, 599);
        settle();
        expect_fits("behind the before-and-after box, 1093x599");
        // The laptop size is restored before the callback returns and the box is closed with Ok.
        w->resize(W, H);
    }, QMessageBox::Ok);
    w->_corrected(QString(), {QString::fromStdString(copy.string())});
    // The flag is set by the callback, so the wait holds whether the box opens during _corrected
    // or later from the event loop. It also fails the test if no box comes.
    ASSERT_TRUE(until([&] { return asked; }));
}

// ---- a laptop at display scaling ----------------------------------------------------------------

namespace {

// The window maximised under a title bar at 150 % on 1920×1080, and at 125 % on 1366×768.
constexpr QSize SCALED[] = {{1280, 707}, {1093, 599}};

std::string at_size(std::string_view what, const QSize& s) {
    return std::string(what) + " at " + std::to_string(s.width()) + "x" + std::to_string(s.height());
}

// Every shown button of `root` lies whole inside `top`'s rectangle.
void expect_buttons_whole(QWidget* root, QWidget* top, const std::string& at) {
    // Looks for QAbstractButton, which takes in check boxes and tool buttons besides push buttons.
    for (auto* b : root->findChildren<QAbstractButton*>()) {
        if (!b->isVisible()) continue;
        const QRect r(b->mapTo(top, QPoint(0, 0)), b->size());
        EXPECT_TRUE(top->rect().contains(r)) << at << ": '" << b->text().toStdString() << "' at " << r.x() << ","
                                             << r.y() << " " << r.width() << "x" << r.height() << " in "
                                             << top->width() << "x" << top->height();
        // Drawn, not under another widget or clipped by a scrolling parent.
        EXPECT_EQ(b->visibleRegion().boundingRect(), b->rect()) << at << ": '" << b->text().toStdString() << "' is cut";
    }
}

}  // namespace

TEST_F(Fit, EveryPageFitsALaptopAtDisplayScaling) {
    open_failing_file();
    for (const QSize& size : SCALED) {
        for (const char* key : M::PAGE_KEYS) {
            show_at(size, key);
            const std::string at = at_size(key, size);
            // At these sizes the page must not scroll downwards either, which the test at 1366x768
            // and 1440x900 does not ask.
            EXPECT_EQ(w->scroll->verticalScrollBar()->maximum(), 0) << at << ": the page scrolls";
            EXPECT_EQ(w->scroll->horizontalScrollBar()->maximum(), 0) << at << ": the page scrolls sideways";
            expect_buttons_whole(w->stack->currentWidget(), w.get(), at);
            // A window height of 707 is saved under 720, the height of the scaled screen it stands
            // for, 707 being what the title bar leaves. Other heights keep their own number.
            saft_test::save_shot(*w, QStringLiteral("MainWindow_%1_%2x%3").arg(key).arg(size.width()).arg(size.height() == 707 ? 720 : size.height()),
                                 size.width(), size.height());
        }
    }
}

// ---- every dialog on the screen it opens on ------------------------------------------------------

// The window on the test's screen (SAFT_TEST_SCREEN: a laptop's free area at display scaling).
struct OnTheScreen : Fit {};

TEST_F(OnTheScreen, EveryDialogFitsWithItsButtonsInView) {
    namespace ard = velmora_saft::ui::apply_report_dialog;
    open_failing_file();
    w->show_on_screen();
    QApplication::processEvents();
    const QRect free = w->screen()->availableGeometry();
    // The free area's height of 707 is named 720 here too, so pictures of dialogs and pages from
    // the same screen share their suffix.
    const QString suffix = free.height() == 707 ? QStringLiteral("1280x720")
                                                : QStringLiteral("%1x%2").arg(free.width()).arg(free.height());
    const std::string screen = suffix.toStdString();
    // Judges a dialog that is already shown: its frame, title bar included, must lie in the free
    // area, and its button box must be whole. It is called directly for boxes caught by on_modal
    // and through shown() for the dialogs built here.
    auto check = [&](QWidget& d, const char* name) {
        const std::string at = std::string(name) + " on " + screen;
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
        const QRect f = d.frameGeometry();
        EXPECT_TRUE(free.contains(f)) << at << ": " << f.x() << "," << f.y() << " " << f.width() << "x" << f.height();
        // Its own buttons whole and drawn; what its content holds may scroll.
        for (auto* box : d.findChildren<QDialogButtonBox*>()) {
            for (auto* b : box->buttons()) {
                if (!b->isVisible()) continue;
                const QRect r(b->mapTo(&d, QPoint(0, 0)), b->size());
                EXPECT_TRUE(d.rect().contains(r)) << at << ": '" << b->text().toStdString() << "' at " << r.y() << ".."
                                                  << r.bottom() << " in " << d.height();
                EXPECT_EQ(b->visibleRegion().boundingRect(), b->rect()) << at << ": '" << b->text().toStdString() << "' is cut";
                // A button can be entirely visible and yet pressed flat by a layout short of room,
                // which the two checks above would miss.
                EXPECT_GE(b->height(), b->minimumSizeHint().height()) << at << ": '" << b->text().toStdString() << "' squeezed";
            }
        }
        // A box's text is drawn whole, or scrolls so that its last line can be read.
        if (auto* text = d.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            // In a scrolling box the label sits in a viewport whose parent is the scroll area,
            // hence the two steps up. In a plain box they lead to the dialog's own parent, the
            // cast gives null and the label itself must be fully visible.
            auto* area = qobject_cast<QScrollArea*>(text->parentWidget()->parentWidget());
            if (!area) {
                EXPECT_EQ(text->visibleRegion().boundingRect(), text->rect()) << at << ": the text is cut";
            } else {
                EXPECT_GE(text->height(), text->heightForWidth(text->width())) << at << ": the text lost lines";
                // The bar must travel at least as far as the text exceeds the view: a text 1000 px
                // high in a view of 400 needs a maximum of 600, or its last lines could not be
                // reached.
                EXPECT_GE(area->verticalScrollBar()->maximum(), text->height() - area->viewport()->height()) << at;
            }
        }
        QDir().mkpath(QStringLiteral(SAFT_SHOTS_DIR));
        d.grab().save(QStringLiteral(SAFT_SHOTS_DIR "/%1_%2.png").arg(QString::fromUtf8(name), suffix));
    };
    auto shown = [&](QDialog& d, const char* name) {
        // Shown without exec(), so the call returns at once and the check can follow in line.
        d.show();
        check(d, name);
        d.hide();
    };

    const std::int64_t row = w->project->scalar("SELECT min(_row) FROM sales_invoices").as_int();
    velmora_saft::ui::edit_dialog::EditDialog edit(*w->project, "sales_invoices", row, w.get());
    shown(edit, "EditDialog");
    velmora_saft::ui::proposal_dialog::ProposalDialog proposals(
        *w->project, *velmora_saft::editor::fixes::BY_RULE->at("ANAF-II.01"), w.get());
    shown(proposals, "ProposalDialog");
    velmora_saft::ui::help_dialog::HelpDialog help(w.get());
    shown(help, "HelpDialog");
    P::SearchDialog search(*w->project, w.get());
    shown(search, "SearchDialog");
    P::XmlDialog xml(home.path / "in" / "Firma.xml", 1, w.get());
    shown(xml, "XmlDialog");
    // A modular declaration's twelve corrected copies.
    velmora_saft::editor::patcher::ApplyReport rep;
    // The keys run from 0 to 11 and the folders from luna_1 to luna_12. Twelve outputs, each with
    // its log, make the report long enough to test whether its buttons stay in view.
    for (int i = 0; i < 12; ++i) {
        rep.outputs[i] = "/tmp/an/luna_" + std::to_string(i + 1) + "/decl_V1.xml";
        rep.logs[i] = "/tmp/an/luna_" + std::to_string(i + 1) + "/decl_V1_jurnal_corecturi.csv";
    }
    ard::ApplyReportDialog report(rep, w.get());
    shown(report, "ApplyReportDialog");

    // The boxes: a question with a long text, the validator's box, a question while work runs.
    P::seams() = {};
    QString long_text;
    // Sixty lines in a free height of 707 px would leave less than 12 px each, so the text cannot
    // stand unscrolled on the laptop screen. arg() fills both %1 marks with the same number.
    for (int i = 1; i <= 60; ++i) long_text += QStringLiteral("Fișierul %1: luna_%1/decl.xml a fost modificat.\n").arg(i);
    bool asked = false;
    on_modal([&](QDialog& d) { asked = true; check(d, "QuestionBox"); }, QMessageBox::No);
    w->_box(P::BoxKind::Question, u8("Întrebare"), long_text);
    // check() runs inside the callback, so a box that never opened would leave no failure behind;
    // the flag makes that visible. It is cleared again before each of the next two boxes.
    EXPECT_TRUE(asked);
    asked = false;
    on_modal([&](QDialog& d) { asked = true; check(d, "ValidatorBox"); }, QMessageBox::Cancel);
    w->choose_duk();
    EXPECT_TRUE(asked);
    asked = false;
    on_modal([&](QDialog& d) { asked = true; check(d, "RunningQuestionBox"); }, QMessageBox::No);
    // The last argument answers true throughout, standing for work that is still going on while
    // the question is open.
    velmora_saft::ui::question::ask_while_running(w.get(), u8("Export"), long_text, [] { return true; });
    EXPECT_TRUE(asked);
}
