/*
 * Exercises the small widget helpers one by one: icons drawn from a font, the card, label and
 * badge factories, the row layout builder and the ring's pen. Factories return raw pointers
 * without a parent, so a test either wraps the result in a unique_ptr or hands it to a layout
 * whose widget then owns it. The badge's painted colour also depends on the application's sheet
 * being in place.
 */
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QSpacerItem>
#include <gtest/gtest.h>

#include "ui_support.h"
#include "velmora_saft/ui/widgets.h"

namespace W = velmora_saft::ui::widgets;
using W::Brand;

TEST(GlyphIcon, NullWithoutIconFontOrForUnknownKey) {
    EXPECT_TRUE(W::glyph_icon("nu-exista").isNull());
    bool installed = false;
    // One installed family out of ICON_FONTS is enough for "help" to have an icon, so the
    // expectation follows the machine the test runs on.
    for (const char* family : W::ICON_FONTS) installed |= QFontDatabase::families().contains(family);
    // The Windows icon fonts are absent on this platform: every icon is then null.
    EXPECT_EQ(W::glyph_icon("help").isNull(), !installed);
}

TEST(GlyphIcon, PixmapIsTwiceTheSizeAtRatioTwoWithTheGlyphCentred) {
    // Each case is the logical size, the edge in pixels and the font's pixel size. For 18 the edge
    // is 2 * 18 = 36 and the font 32, about nine tenths of the edge; 20 gives 18 and 48 gives 43
    // likewise.
    const std::tuple<int, int, int> cases[] = {{18, 36, 32}, {10, 20, 18}, {24, 48, 43}};
    for (const auto& [size, edge, pixel_size] : cases) {
        // U+25A0 is a filled square, so the centre pixel carries the full colour when the glyph is
        // centred.
        const QPixmap pm = W::_glyph_pixmap("DejaVu Sans", u'\u25A0', "#D7E1EE", size);
        EXPECT_EQ(pm.width(), edge);
        EXPECT_EQ(pm.height(), edge);
        EXPECT_EQ(pm.devicePixelRatio(), 2.0);
        EXPECT_EQ(W::_glyph_pixel_size(size), pixel_size);
        const QImage img = pm.toImage();
        EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0) << "transparent corner";
        EXPECT_EQ(saft_test::hex(img.pixelColor(edge / 2, edge / 2)), "#D7E1EE") << "glyph in the middle";
    }
}

TEST(Factories, CardLabelBadge) {
    std::unique_ptr<QFrame> c(W::card());
    EXPECT_EQ(c->objectName(), "card");
    EXPECT_EQ(c->layout(), nullptr);
    EXPECT_TRUE(c->children().isEmpty());

    std::unique_ptr<QLabel> plain(W::label("Text"));
    EXPECT_EQ(plain->text(), "Text");
    EXPECT_TRUE(plain->objectName().isEmpty());
    EXPECT_FALSE(plain->wordWrap());
    std::unique_ptr<QLabel> unnamed(W::label("Text", ""));
    EXPECT_TRUE(unnamed->objectName().isEmpty());
    std::unique_ptr<QLabel> h1(W::label("Titlu", "h1", true));
    EXPECT_EQ(h1->objectName(), "h1");
    EXPECT_TRUE(h1->wordWrap());

    std::unique_ptr<QLabel> b(W::badge("eroare", Brand::ALERT));
    EXPECT_EQ(b->objectName(), "badge");
    EXPECT_EQ(b->styleSheet(), "background:#D42024;");
    EXPECT_EQ(b->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(b->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
}

TEST(Factories, BadgeKeepsItsSizeInAWideRow) {
    QWidget row;
    auto* b = W::badge("avertisment", Brand::WARN);
    // Setting the layout makes the badge a child of row, which deletes it; a unique_ptr here would
    // free it twice.
    row.setLayout(W::hbox({b}));
    row.resize(600, 120);
    row.show();
    EXPECT_EQ(b->size(), b->sizeHint());
    // The theme's pill: white text on the badge's own colour.
    const QImage img = saft_test::render(*b);
    // Three pixels from the left is inside the badge's 9 px padding, clear of the text, and
    // mid-height keeps clear of the rounded corners.
    EXPECT_EQ(saft_test::hex(img.pixelColor(3, img.height() / 2)), Brand::WARN);
}

TEST(Factories, HboxHoldsWidgetsStretchesAndGapsInOrder) {
    QWidget a, b;
    // A null pointer becomes a stretch of factor 1, a number a fixed gap of that width.
    std::unique_ptr<QHBoxLayout> row(W::hbox({&a, nullptr, 12, &b}));
    ASSERT_EQ(row->count(), 4);
    EXPECT_EQ(row->itemAt(0)->widget(), &a);
    EXPECT_NE(row->itemAt(1)->spacerItem(), nullptr);
    EXPECT_EQ(row->stretch(1), 1);
    ASSERT_NE(row->itemAt(2)->spacerItem(), nullptr);
    EXPECT_EQ(row->itemAt(2)->spacerItem()->sizeHint().width(), 12);
    EXPECT_EQ(row->stretch(2), 0);
    EXPECT_EQ(row->itemAt(3)->widget(), &b);
    EXPECT_EQ(row->spacing(), 8);
    EXPECT_EQ(row->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(row->parent(), nullptr);
    row->removeWidget(&a);  // a and b live on the stack
    row->removeWidget(&b);

    std::unique_ptr<QHBoxLayout> empty(W::hbox());
    EXPECT_EQ(empty->count(), 0);
    EXPECT_EQ(empty->spacing(), 8);

    std::unique_ptr<QHBoxLayout> tight(W::hbox({}, {.spacing = 0, .margins = {4, 2, 4, 2}}));
    EXPECT_EQ(tight->spacing(), 0);
    EXPECT_EQ(tight->contentsMargins(), QMargins(4, 2, 4, 2));
}

TEST(Factories, RingPenIsElevenPixelsWithRoundEnds) {
    const QPen pen = W::_pen(QColor(Brand::OK));
    EXPECT_EQ(pen.width(), 11);
    EXPECT_EQ(pen.capStyle(), Qt::RoundCap);
    EXPECT_EQ(pen.style(), Qt::SolidLine);
    EXPECT_EQ(saft_test::hex(pen.color()), Brand::OK);
}
