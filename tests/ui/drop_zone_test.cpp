/*
 * Sends hand-built Qt drag, drop and mouse events to a DropZone and reads the outcome from its
 * files_dropped signal and its style sheet. Small files and a folder in a temporary directory
 * serve as the things dragged, and one helper builds both the dropped URLs and the expected paths.
 * A drop is played as enter then drop, the order of a real drag, with a spy recording what comes
 * out. The file dialog is replaced through the static ask_files hook; all zones share it, so the
 * fixture saves it before each test and puts it back afterwards.
 */
#include <fstream>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "d406_fixture.h"
#include "ui_support.h"
#include "velmora_saft/ui/widgets.h"

namespace W = velmora_saft::ui::widgets;
using W::Brand;

namespace {

class DropZoneTest : public ::testing::Test {
protected:
    // One byte per file is enough, since only existence and kind matter here. missing.xml is
    // deliberately not created: the "gone file" case needs a path with nothing behind it.
    void SetUp() override {
        for (const char* name : {"a.xml", "b.xml", "c.xml", "note.txt"})
            std::ofstream(dir_.path / name) << "x";
        std::filesystem::create_directories(dir_.path / "folder");
        saved_asker_ = DropZone::ask_files;
    }
    // The dialog test installs a lambda that captures its locals by reference; left in place, it
    // would refer to dead variables in the next test.
    void TearDown() override { DropZone::ask_files = saved_asker_; }

    QUrl file(const char* name) const {
        return QUrl::fromLocalFile(QString::fromStdString((dir_.path / name).string()));
    }
    // Goes through the URL and back, so the expected text has the separators toLocalFile() gives,
    // on Windows too.
    QString path(const char* name) const { return file(name).toLocalFile(); }

    // Drops `urls` on the zone and returns what it emitted (one list per emission).
    QList<QStringList> drop(DropZone& zone, const QList<QUrl>& urls) {
        // The spy records only what is emitted after its creation, so it comes before the events.
        // Both events merely point at data, and sendEvent returns after delivery, so the local
        // object lives long enough.
        QSignalSpy spy(&zone, &DropZone::files_dropped);
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&zone, &enter);
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&zone, &dropped);
        QList<QStringList> out;
        for (const auto& args : spy) out << args.at(0).toStringList();
        return out;
    }

    // The look can be read only from the style sheet: the accent colour is in the highlighted one
    // and absent from the idle one.
    static bool active(const DropZone& zone) { return zone.styleSheet().contains(Brand::ACCENT); }

    saft_test::TempDir dir_{"dropzone"};
    DropZone::FileAsker saved_asker_;
};

}  // namespace

TEST_F(DropZoneTest, QtKnowsItByTheStyleSheetsTypeName) {
    DropZone zone;
    // A style sheet's type selector is matched against this class name. A namespace would become
    // part of it, and the plain "DropZone" rule below would stop applying.
    EXPECT_STREQ(zone.metaObject()->className(), "DropZone");
    EXPECT_EQ(zone.styleSheet(),
              "DropZone { border: 2px dashed #AFC0D3; border-radius: 14px; background: white; }");
    EXPECT_TRUE(zone.acceptDrops());
    EXPECT_EQ(zone.minimumHeight(), 240);
    EXPECT_STREQ(W::SAFT_FILTER, "Fișiere SAF-T (*.xml);;Toate fișierele (*.*)");
}

TEST_F(DropZoneTest, DropKeepsOnlyExistingRegularFilesInDragOrder) {
    struct Case {
        const char* what;
        QList<QUrl> urls;
        QList<QStringList> emitted;
    };
    // The outer list counts emissions: {} means no signal at all, not a signal with an empty list.
    // Dropping a.xml, folder, b.xml gives one emission holding a.xml and b.xml. note.txt passes,
    // because the extension is not filtered.
    const Case cases[] = {
        {"one file", {file("a.xml")}, {{path("a.xml")}}},
        {"three modules", {file("c.xml"), file("a.xml"), file("b.xml")},
         {{path("c.xml"), path("a.xml"), path("b.xml")}}},
        {"folder only", {file("folder")}, {}},
        {"web link", {QUrl("https://example.com/d406.xml")}, {}},
        {"folder and two files", {file("a.xml"), file("folder"), file("b.xml")},
         {{path("a.xml"), path("b.xml")}}},
        {"text file", {file("note.txt")}, {{path("note.txt")}}},
        {"gone file", {file("missing.xml"), file("a.xml")}, {{path("a.xml")}}},
    };
    for (const Case& c : cases) {
        DropZone zone;
        EXPECT_EQ(drop(zone, c.urls), c.emitted) << c.what;
        EXPECT_FALSE(active(zone)) << c.what << ": the look is restored after a drop";
    }
}

TEST_F(DropZoneTest, DragLookFollowsUrlsEnteringAndLeaving) {
    DropZone zone;
    QMimeData text;
    text.setText("nu este un fișier");
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Cleared first, so isAccepted() reports the zone's decision and not the event's starting
    // state.
    refused.setAccepted(false);
    QApplication::sendEvent(&zone, &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_FALSE(active(zone));

    QMimeData files;
    files.setUrls({file("a.xml")});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QApplication::sendEvent(&zone, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(active(zone));
    EXPECT_EQ(zone.styleSheet(),
              "DropZone { border: 2px dashed #C99D53; border-radius: 14px; background: #FFF9EE; }");
    QDragLeaveEvent leave;
    QApplication::sendEvent(&zone, &leave);
    EXPECT_FALSE(active(zone));
}

TEST_F(DropZoneTest, AnyPressOrTheButtonOpensTheDialog) {
    // One answer per opening of the dialog, taken in order; an empty list stands for a cancelled
    // dialog.
    QList<QStringList> answers = {{}, {path("b.xml"), path("a.xml")}, {}, {path("c.xml")}};
    int asked = 0;
    DropZone::ask_files = [&](QWidget* parent, const QString& title, const QString& filter) {
        EXPECT_STREQ(parent->metaObject()->className(), "DropZone");
        EXPECT_EQ(title, "Alegeți fișierele SAF-T");
        EXPECT_EQ(filter, W::SAFT_FILTER);
        return answers.at(asked++);
    };
    DropZone zone;
    zone.resize(800, 320);
    zone.show();
    QSignalSpy spy(&zone, &DropZone::files_dropped);
    auto* title = zone.findChild<QLabel*>("h2");
    ASSERT_NE(title, nullptr);
    QTest::mousePress(title, Qt::LeftButton);  // cancelled: nothing
    EXPECT_EQ(spy.count(), 0);
    QTest::mousePress(&zone, Qt::RightButton, {}, QPoint(4, 4));  // two files, dialog order
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toStringList(), QStringList({path("b.xml"), path("a.xml")}));
    auto* button = zone.findChild<QPushButton*>("primary");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Alegeți fișierele…");
    button->click();  // cancelled
    button->click();
    EXPECT_EQ(asked, 4);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toStringList(), QStringList({path("c.xml")}));
}

TEST_F(DropZoneTest, Picture) {
    QWidget page;
    page.setObjectName("page");
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(24, 24, 24, 24);
    // The layout makes page the parent of the zone, so it is deleted with page.
    layout->addWidget(new DropZone());
    saft_test::save_shot(page, "DropZone", 900);
}
