// The keyboard as users of Windows know it: Enter presses the focused button on a page and in a
// dialog, the start page's drop zone answers Enter and Space, and the focus shows on every button
// and field, on light and on dark backgrounds.
#include <functional>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "ui_support.h"
#include "velmora_saft/ui/home_page.h"
#include "velmora_saft/ui/main_window.h"
#include "velmora_saft/ui/results_page.h"
#include "velmora_saft/ui/theme.h"
#include "velmora_saft/ui/widgets.h"

namespace {

namespace P = velmora_saft::ui::pages;
using velmora_saft::ui::theme::Brand;

void focus(QWidget* window, QWidget* w) {
    window->show();
    QApplication::setActiveWindow(window);
    w->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
}

// The three keys that say Enter: Return, the keypad's Enter, and Return with the keypad flag.
const std::pair<const char*, std::function<void(QWidget*)>> ENTER_KEYS[] = {
    {"Return", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }},
    {"keypad Enter", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier); }},
    {"Enter", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Enter); }},
};

TEST(KeyboardEnter, PressesTheFocusedButtonOfAPage) {
    QWidget page;
    page.setObjectName("page");
    auto* lay = new QVBoxLayout(&page);
    auto* plain = new QPushButton("Salvează");
    auto* primary = new QPushButton("Raport Excel");
    primary->setObjectName("primary");
    auto* chip = new QPushButton("Erori");
    chip->setObjectName("chip");
    chip->setCheckable(true);
    for (QPushButton* b : {plain, primary, chip}) lay->addWidget(b);
    for (QPushButton* b : {plain, primary, chip}) {
        QSignalSpy clicked(b, &QPushButton::clicked);
        focus(&page, b);
        ASSERT_TRUE(b->hasFocus()) << b->text().toStdString();
        for (const auto& [name, press] : ENTER_KEYS) press(b);
        EXPECT_EQ(clicked.count(), 3) << b->text().toStdString();
    }
    EXPECT_TRUE(chip->isChecked()) << "three presses toggle a chip three times";

    // A key held down repeats nothing: one action per press.
    QSignalSpy clicked(plain, &QPushButton::clicked);
    focus(&page, plain);
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(plain, &held);
    EXPECT_EQ(clicked.count(), 0);

    // The results page's own buttons.
    P::ResultsPage results;
    QSignalSpy report(&results, &P::ResultsPage::export_report), rerun(&results, &P::ResultsPage::rerun);
    focus(&results, results.btn_report);
    QTest::keyClick(results.btn_report, Qt::Key_Return);
    focus(&results, results.btn_rerun);
    QTest::keyClick(results.btn_rerun, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(report.count(), 1);
    EXPECT_EQ(rerun.count(), 1);
}

// In a dialog Enter presses the focused button, even one that is no default; with the focus on a
// field or a check box it presses the default button, as Windows does.
TEST(KeyboardEnter, InADialogTheFocusedButtonElseTheDefault) {
    QDialog dialog;
    auto* lay = new QVBoxLayout(&dialog);
    auto* field = new QLineEdit;
    auto* check = new QCheckBox("Recalculează totalurile");
    auto* other = new QPushButton("Vezi în XML");
    other->setAutoDefault(false);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    for (QWidget* w : std::initializer_list<QWidget*>{field, check, other, box}) lay->addWidget(w);
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    box->button(QDialogButtonBox::Ok)->setDefault(true);
    QSignalSpy pressed(other, &QPushButton::clicked);

    struct Case {
        const char* name;
        QWidget* focused;
        int result;  // -1: the dialog stays open
        int other_clicks;
    } cases[] = {
        {"a button that is no default", other, -1, 1},
        {"Cancel", box->button(QDialogButtonBox::Cancel), QDialog::Rejected, 0},
        {"a field", field, QDialog::Accepted, 0},
        {"a check box", check, QDialog::Accepted, 0},
    };
    for (const Case& c : cases) {
        pressed.clear();
        dialog.setResult(-1);
        focus(&dialog, c.focused);
        ASSERT_TRUE(c.focused->hasFocus()) << c.name;
        QTest::keyClick(c.focused, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), c.result) << c.name;
        EXPECT_EQ(pressed.count(), c.other_clicks) << c.name;
        dialog.hide();
    }

    // A question box: the focus moved to "No" and Enter answers No.
    QMessageBox question(QMessageBox::Question, "Ștergere", "Ștergeți toate corecturile din listă?",
                         QMessageBox::Yes | QMessageBox::No);
    question.setDefaultButton(QMessageBox::Yes);
    QTimer::singleShot(0, [&] {
        QAbstractButton* no = question.button(QMessageBox::No);
        no->setFocus(Qt::TabFocusReason);
        QTest::keyClick(no, Qt::Key_Return);
    });
    EXPECT_EQ(question.exec(), QMessageBox::No);
}

// The drop zone is one Tab stop: Enter and Space open the file dialog, and its focus shows.
TEST(KeyboardDropZone, EnterAndSpaceOpenTheDialogAndTheFocusShows) {
    const auto saved = DropZone::ask_files;
    int asked = 0;
    DropZone::ask_files = [&](QWidget*, const QString&, const QString&) {
        ++asked;
        return QStringList();
    };
    P::HomePage page;
    page.resize(1136, 768);
    focus(&page, page.recent);
    const QImage before = page.drop->grab().toImage();

    // Tab from the page's start reaches the zone, and nothing inside it is a second stop.
    QWidget* stop = page.nextInFocusChain();
    while (stop != &page && !(stop->isVisible() && stop->isEnabled() && (stop->focusPolicy() & Qt::TabFocus)))
        stop = stop->nextInFocusChain();
    EXPECT_EQ(stop, page.drop) << "the first Tab stop of the start page";
    for (QWidget* inside : page.drop->findChildren<QWidget*>())
        EXPECT_FALSE(inside->focusPolicy() & Qt::TabFocus) << inside->metaObject()->className();

    focus(&page, page.drop);
    ASSERT_TRUE(page.drop->hasFocus());
    for (const auto& [name, press] : ENTER_KEYS) press(page.drop);
    QTest::keyClick(page.drop, Qt::Key_Space);
    EXPECT_EQ(asked, 4);
    QTest::keyClick(page.drop, Qt::Key_A);
    EXPECT_EQ(asked, 4) << "other keys open nothing";

    // The dashed edge turns solid and dark.
    const QImage after = page.drop->grab().toImage();
    saft_test::save_shot(page, "HomePage_drop_focus_1366x768", 1136, 768);
    const QColor ring(Brand::PRIMARY_LIGHT);
    int dark_before = 0, dark_after = 0;
    for (int x = 0; x < after.width(); ++x)
        for (int y : {0, 1, after.height() - 2, after.height() - 1}) {
            dark_before += QColor(before.pixel(x, y)) == ring;
            dark_after += QColor(after.pixel(x, y)) == ring;
        }
    EXPECT_EQ(dark_before, 0);
    EXPECT_GT(dark_after, after.width() * 3) << "a solid edge of the focus colour along the top and bottom";
    focus(&page, page.recent);
    EXPECT_EQ(page.drop->grab().toImage(), before) << "the look comes back with the focus gone";
    DropZone::ask_files = saved;
}

// Pixels clearly changed between two pictures of one widget.
int changed(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const QColor p(a.pixel(x, y)), q(b.pixel(x, y));
            n += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > 150;
        }
    return n;
}

// Every button and field shows its focus by a frame of strong contrast at least two pixels thick
// (at least 1.5 times its outline's length in clearly changed pixels), on the light page and on the
// dark side bar and buttons, and keeps its size.
TEST(KeyboardFocus, ShowsOnEveryButtonAndFieldLightAndDark) {
    struct Case {
        const char* name;
        std::function<QWidget*(QWidget& host)> make;
    };
    const auto button = [](const char* object, bool checked) {
        return [object, checked](QWidget& host) -> QWidget* {
            auto* b = new QPushButton("Exportă datele în Excel", &host);
            b->setObjectName(object);
            b->setCheckable(checked);
            b->setChecked(checked);
            host.layout()->addWidget(b);
            return b;
        };
    };
    const auto side = [](bool checked) {
        return [checked](QWidget& host) -> QWidget* {
            auto* bar = new QFrame(&host);
            bar->setObjectName("sidebar");
            bar->setFixedWidth(230);
            auto* l = new QVBoxLayout(bar);
            auto* b = new QPushButton("Rezultate", bar);
            b->setCheckable(true);
            b->setChecked(checked);
            l->addWidget(b);
            host.layout()->addWidget(bar);
            return b;
        };
    };
    const Case cases[] = {
        {"light: button", button("", false)},
        {"light: chip", button("chip", false)},
        {"dark: chip chosen", button("chip", true)},
        {"dark: primary button", button("primary", false)},
        {"dark: side bar button", side(false)},
        {"dark: side bar button chosen", side(true)},
        {"light: field",
         [](QWidget& host) -> QWidget* {
             auto* e = new QLineEdit("4111", &host);
             host.layout()->addWidget(e);
             return e;
         }},
        {"light: list",
         [](QWidget& host) -> QWidget* {
             auto* c = new QComboBox(&host);
             c->addItems({"Neverificat", "De corectat"});
             host.layout()->addWidget(c);
             return c;
         }},
        {"light: text",
         [](QWidget& host) -> QWidget* {
             auto* t = new QPlainTextEdit("Comentariu", &host);
             t->setFixedHeight(80);
             host.layout()->addWidget(t);
             return t;
         }},
        {"light: frameless text that scrolls",
         [](QWidget& host) -> QWidget* {
             auto* area = new QScrollArea(&host);
             area->setFrameShape(QFrame::NoFrame);
             area->setWidget(new QLabel("Modulul MasterFiles lipsește.\nModulul SourceDocuments apare de două ori.\n"
                                        "Fișierul al doilea are alt spațiu de nume.\nA patra notă."));
             area->setFixedHeight(50);
             host.layout()->addWidget(area);
             return area;
         }},
    };
    for (const Case& c : cases) {
        QWidget host;
        host.setObjectName("page");
        auto* lay = new QVBoxLayout(&host);
        auto* elsewhere = new QLineEdit(&host);
        lay->addWidget(elsewhere);
        QWidget* w = c.make(host);
        host.resize(420, 220);
        focus(&host, elsewhere);
        // The widget and a margin around it, where a ring may be drawn outside it.
        const auto picture = [&] {
            QApplication::processEvents();
            return host.grab(QRect(w->mapTo(&host, QPoint(0, 0)), w->size()).adjusted(-3, -3, 3, 3)).toImage();
        };
        const QImage off = picture();
        const QSize size = w->size(), hint = w->sizeHint();
        focus(&host, w);
        ASSERT_TRUE(w->hasFocus()) << c.name;
        const QImage on = picture();
        EXPECT_EQ(w->size(), size) << c.name << ": the focus changes no size";
        EXPECT_EQ(w->sizeHint(), hint) << c.name << ": nor the size it asks for";
        const int outline = 2 * (w->width() + w->height());
        EXPECT_GE(changed(off, on) * 2, outline * 3) << c.name << ": " << changed(off, on) << " pixels changed, outline "
                                                      << outline;
        on.save(QStringLiteral(SAFT_SHOTS_DIR "/Focus_") + QString(c.name).replace(": ", "_").replace(' ', '_') +
                QStringLiteral(".png"));
    }
}

// Tab through the window visits only what shows its focus: no page area or frame is a stop.
TEST(KeyboardTab, EveryStopOfTheWindowIsAControl) {
    velmora_saft::ui::main_window::MainWindow w;
    w.resize(1366, 768);
    w.show();
    QApplication::setActiveWindow(&w);
    QApplication::processEvents();
    std::set<QWidget*> seen;
    for (int i = 0; i < 12; ++i) {
        QWidget* f = QApplication::focusWidget();
        ASSERT_NE(f, nullptr) << i;
        const bool control = qobject_cast<QAbstractButton*>(f) || qobject_cast<DropZone*>(f) ||
                             qobject_cast<QLineEdit*>(f) || qobject_cast<QComboBox*>(f) ||
                             qobject_cast<QAbstractItemView*>(f);
        EXPECT_TRUE(control) << "stop " << i << ": " << f->metaObject()->className();
        seen.insert(f);
        QTest::keyClick(f, Qt::Key_Tab);
    }
    EXPECT_TRUE(seen.contains(w.home->drop)) << "the drop zone is a stop";
}

}  // namespace
