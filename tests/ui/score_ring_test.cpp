/*
 * Checks the ScoreRing and Kpi widgets by what they draw and how they are laid out. The ring tests
 * render the widget to an image and compare pixel colours at fixed points on the 124 by 124
 * square. The Kpi tests read the tile's labels, layout, fonts and click signal. The two Picture
 * tests assert nothing themselves and hand a filled page to save_shot.
 */
#include <QBoxLayout>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "ui_support.h"
#include "velmora_saft/ui/widgets.h"

namespace W = velmora_saft::ui::widgets;
using W::Brand;

namespace {

// Compared as text with what hex() returns, so the notation and letter case matter as well as the
// colour.
const char* const TRACK = "#E3E9F0";

// Points on the ring's centre line (radius 53 around 62,62) at three, six and nine o'clock.
const QPoint THREE{115, 62}, SIX{62, 115}, NINE{9, 62}, CENTRE{62, 52};

// The points well inside the ring's inner edge (radius 47.5).
std::vector<QPoint> inside() {
    // The limit of 44 stays 3.5 pixels short of the inner edge, so smoothed edge pixels of the
    // ring are left out. The comparison is strict: (105, 62) is in, (106, 62) is not.
    std::vector<QPoint> points;
    for (int y = 0; y < 124; ++y)
        for (int x = 0; x < 124; ++x)
            if ((x - 62) * (x - 62) + (y - 62) * (y - 62) < 44 * 44) points.emplace_back(x, y);
    return points;
}

QImage paint(std::optional<int> score) {
    W::ScoreRing ring;
    ring.set_score(score);
    return saft_test::render(ring);
}

}  // namespace

TEST(ScoreRing, ArcSpanRunsClockwiseAndTruncatesTowardZero) {
    const std::pair<int, int> cases[] = {
        {0, 0},        {33, -1900},   {50, -2880},   {59, -3398},
        {60, -3456},   {84, -4838},   {85, -4896},   {100, -5760},
    };
    // Spans are in Qt's sixteenths of a degree, 5760 for a full circle, and negative means
    // clockwise. A score of 33 gives -1900.8, which truncates to -1900; rounding down would give
    // -1901.
    for (const auto& [score, span] : cases) EXPECT_EQ(W::ScoreRing::arc_span(score), span) << score;
}

TEST(ScoreRing, ArcIsDrawnClockwiseFromTwelveInTheScoreColour) {
    struct Case {
        int score;
        const char* three;  // colour at three o'clock
        const char* nine;   // and at nine o'clock
    };
    const Case cases[] = {
        {20, TRACK, TRACK},            // ends before three o'clock
        {33, Brand::ALERT, TRACK},
        {72, Brand::WARN, TRACK},      // ends before nine o'clock (75)
        {85, Brand::OK, Brand::OK},
        {100, Brand::OK, Brand::OK},
    };
    // The arc reaches three o'clock at a score of 25 and nine o'clock at 75. A score of 33 covers
    // 118.8 degrees and colours only the first point; drawn the other way round it would colour
    // only the second.
    for (const Case& c : cases) {
        const QImage img = paint(c.score);
        EXPECT_EQ(saft_test::hex(img.pixelColor(THREE)), c.three) << c.score;
        EXPECT_EQ(saft_test::hex(img.pixelColor(NINE)), c.nine) << c.score;
    }
}

TEST(ScoreRing, WithoutScoreOnlyTheGreyTrackIsShown) {
    W::ScoreRing ring;
    // A score is set first so that the test shows the arc and the number being cleared, not merely
    // absent on a new ring.
    ring.set_score(70);
    ring.set_score(std::nullopt);  // back to no score
    const QImage img = saft_test::render(ring);
    for (QPoint p : {THREE, SIX, NINE}) EXPECT_EQ(saft_test::hex(img.pixelColor(p)), TRACK);
    // No number, no caption and no dash inside the ring.
    for (QPoint p : inside())
        ASSERT_EQ(img.pixelColor(p), img.pixelColor(62, 62)) << p.x() << "," << p.y();
}

TEST(ScoreRing, NumberIsWrittenInTheScoreColourAboveTheCaption) {
    const QImage img = paint(59);
    int alert = 0, muted_below = 0;
    for (QPoint p : inside()) {
        const QString c = saft_test::hex(img.pixelColor(p));
        // Only pixels of the exact colour count, since smoothed glyph edges are blends; hence the
        // low minimums at the end. The ring's own arc has the same colour but lies outside the
        // points from inside().
        if (c == Brand::ALERT) {
            ++alert;
            EXPECT_LT(p.y(), 70) << "the number sits above the middle";
        }
        // The line at y = 70, eight pixels below the middle, separates the number from the
        // caption.
        if (c == Brand::MUTED && p.y() > 70) ++muted_below;
    }
    EXPECT_GT(alert, 30);
    EXPECT_GT(muted_below, 5);
}

TEST(ScoreRing, KeepsItsSizeInAnyLayout) {
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* ring = new W::ScoreRing();
    layout->addWidget(ring);
    // Much larger than the ring and, further down, smaller than it: the layout may neither stretch
    // nor squeeze it.
    page.resize(500, 400);
    page.show();
    EXPECT_EQ(ring->size(), QSize(124, 124));
    page.resize(60, 60);
    EXPECT_EQ(ring->size(), QSize(124, 124));
}

TEST(ScoreRing, Picture) {
    QWidget page;
    page.setObjectName("page");
    auto* row = W::hbox({}, {.spacing = 16, .margins = {16, 16, 16, 16}});
    for (std::optional<int> score : {std::optional<int>(), std::optional<int>(0), std::optional<int>(33),
                                     std::optional<int>(72), std::optional<int>(100)}) {
        auto* ring = new W::ScoreRing();
        ring->set_score(score);
        row->addWidget(ring);
    }
    // Setting the layout makes page the parent of the rings added before, so they are deleted with
    // it.
    page.setLayout(row);
    saft_test::save_shot(page, "ScoreRing");
}

// ---------------------------------------------------------------------------------------------

TEST(Kpi, NormalTileShowsDashAboveCaption) {
    W::Kpi tile("Teste cu erori");
    EXPECT_EQ(tile.objectName(), "card");
    EXPECT_EQ(tile.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(tile.value()->objectName(), "kpiValue");
    // An en dash stands in until set() is called.
    EXPECT_EQ(tile.value()->text(), "\u2013");
    EXPECT_EQ(tile.value()->styleSheet(), QString("color:") + Brand::INK + ";");
    auto* layout = qobject_cast<QVBoxLayout*>(tile.layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->contentsMargins(), QMargins(16, 12, 16, 12));
    EXPECT_EQ(layout->spacing(), 8);
    auto* caption = tile.findChild<QLabel*>("kpiLabel");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), "Teste cu erori");
    EXPECT_EQ(layout->indexOf(tile.value()), 0);
    // Item 1 is the caption, which takes the spare height while the value keeps its own.
    EXPECT_EQ(layout->stretch(1), 1);
    // Style sheet fonts are applied when a widget is polished, normally on first show; this tile
    // is not shown, so the font would not be up to date without the call.
    tile.value()->ensurePolished();
    EXPECT_EQ(tile.value()->font().pixelSize(), 26);
    EXPECT_TRUE(tile.value()->font().bold());
}

TEST(Kpi, CompactTileStandsOnOneRowAtTwentyPixels) {
    W::Kpi tile("trecute", Brand::OK, {.compact = true});
    auto* layout = qobject_cast<QHBoxLayout*>(tile.layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->contentsMargins(), QMargins(10, 3, 12, 3));
    EXPECT_EQ(tile.minimumWidth(), 150);
    // The size sits in the label's own style sheet, which overrides the 26 pixels a normal tile
    // has.
    EXPECT_EQ(tile.value()->styleSheet(), QString("color:") + Brand::OK + ";font-size:20px;");
    tile.value()->ensurePolished();
    EXPECT_EQ(tile.value()->font().pixelSize(), 20);
    EXPECT_TRUE(tile.value()->font().bold());
    // Asks for less than the minimum width, which has to win over the 10 pixels.
    tile.resize(10, 40);
    tile.show();
    EXPECT_GE(tile.width(), 150);
}

TEST(Kpi, SetShowsTheValueAsText) {
    W::Kpi tile("Scor");
    // Integers, a floating-point number and text go through the same call; large numbers get no
    // thousands separators.
    tile.set(12);
    EXPECT_EQ(tile.value()->text(), "12");
    tile.set(1234567LL);
    EXPECT_EQ(tile.value()->text(), "1234567");
    tile.set(12.5);
    EXPECT_EQ(tile.value()->text(), "12.5");
    tile.set("—");
    EXPECT_EQ(tile.value()->text(), "—");
}

TEST(Kpi, EveryPressEmitsClickedOnceOverLabelsToo) {
    W::Kpi tile("Avertismente");
    tile.resize(200, 100);
    tile.show();
    QSignalSpy spy(&tile, &W::Kpi::clicked);
    QTest::mousePress(&tile, Qt::LeftButton, {}, QPoint(3, 3));
    // A press on a label has to reach the tile, and the right and middle buttons count like the
    // left one.
    QTest::mousePress(tile.value(), Qt::RightButton);
    QTest::mousePress(tile.findChild<QLabel*>("kpiLabel"), Qt::MiddleButton);
    EXPECT_EQ(spy.count(), 3);
    // A double click arrives as a press, a release and a double-click event.
    const QPointF at(5, 5);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, tile.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&tile, &event);
    }
    // Three presses from above, plus one for the press and one for the double-click event; the two
    // releases add nothing.
    EXPECT_EQ(spy.count(), 5);
}

TEST(Kpi, Picture) {
    QWidget page;
    page.setObjectName("page");
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(16, 16, 16, 16);
    auto* normal = new QHBoxLayout();
    const std::pair<const char*, const char*> tiles[] = {
        {"Teste cu erori", Brand::ALERT}, {"Avertismente", Brand::WARN},
        {"Trecute", Brand::OK}, {"Nu se aplică", Brand::MUTED}};
    int v = 3;
    for (const auto& [caption, colour] : tiles) {
        auto* tile = new W::Kpi(caption, colour);
        // With v at 3, 8, 13 and 18 the tiles show 21, 56, 91 and 126.
        tile->set(v * 7);
        v += 5;
        normal->addWidget(tile);
    }
    column->addLayout(normal);
    auto* compact = new QHBoxLayout();
    auto* c1 = new W::Kpi("corecturi în așteptare", Brand::PRIMARY, {.compact = true});
    c1->set(128);
    compact->addWidget(c1);
    // Gets no set() call, so the picture also has a compact tile in its initial state.
    compact->addWidget(new W::Kpi("fără valoare", Brand::INK, {.compact = true}));
    // Takes the spare width, so the compact tiles stay together at the left.
    compact->addStretch(1);
    column->addLayout(compact);
    saft_test::save_shot(page, "Kpi", 760);
}
