/*
 * Checks the application's look at two levels: as text, by comparing the style sheet with a
 * hand-written copy and the colour tables with literal values, and as paint, by grabbing widgets
 * into images and reading pixels. The painting tests install no theme themselves; they rely on
 * main() having applied it to the shared qApp, and on the one test that removes the sheet putting
 * it back. Pixel colours are compared as the upper-case text that saft_test::hex returns, so
 * expected colours must be written in upper case too. Changing a colour in the sheet means
 * changing the golden text, and often a pixel expectation with it.
 */
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>

#include "ui_support.h"
#include "velmora_saft/rules/engine.h"
#include "velmora_saft/ui/theme.h"

namespace theme = velmora_saft::ui::theme;
using theme::Brand;

namespace {

// Written out by hand, colour by colour, so that a slip in the rule list or in the colour
// substitution shows up here.
const char* const GOLDEN_QSS = R"(
QWidget { color: #14202C; }
QMainWindow, QWidget#page { background: #F6F8FB; }
.QFrame#sidebar { background: #0C2F57; }
.QFrame#sidebar QPushButton { color: #D7E1EE; background: transparent; border: none; text-align: left; padding: 11px 18px; font-size: 14px; border-left: 3px solid transparent; }
.QFrame#sidebar QPushButton:hover { background: #164B85; color: white; }
.QFrame#sidebar QPushButton:checked { background: #081F3B; color: white; border-left: 3px solid #C99D53; font-weight: 600; }
.QFrame#sidebar QPushButton:disabled { color: #6F86A3; }
.QFrame#sidebar QPushButton:focus { border: 2px solid #C99D53; border-left: 3px solid #C99D53; padding: 9px 16px 9px 18px; outline: none; }
QLabel#brand { color: white; font-size: 19px; font-weight: 700; padding: 18px 18px 2px 18px; }
QLabel#brandSub { color: #C99D53; font-size: 12px; padding: 0 18px 18px 18px; }
QLabel#sideFoot { color: #9FB2C9; font-size: 11px; padding: 12px 18px; }
QFrame#card { background: #FFFFFF; border: 1px solid #DCE3EC; border-radius: 10px; }
QLabel#h1 { font-size: 24px; font-weight: 700; color: #0C2F57; }
QLabel#h2 { font-size: 17px; font-weight: 700; color: #0C2F57; }
QLabel#muted { color: #5B6B7D; }
QLabel#kpiValue { font-size: 26px; font-weight: 700; }
QLabel#kpiLabel { color: #5B6B7D; font-size: 12px; }
QLabel#badge { border-radius: 9px; padding: 2px 9px; color: white; font-size: 11px; font-weight: 600; }
QPushButton { background: white; border: 1px solid #DCE3EC; border-radius: 6px; padding: 7px 14px; }
QPushButton:hover { border-color: #164B85; }
QPushButton:focus { border: 2px solid #164B85; padding: 6px 13px; outline: none; }
QPushButton:disabled { color: #9AA7B6; }
QMenu::item:disabled { color: #9AA7B6; }
QPushButton#primary { background: #0C2F57; color: white; border: none; font-weight: 600; padding: 9px 18px; }
QPushButton#primary:hover { background: #164B85; }
QPushButton#primary:pressed { background: #081F3B; }
QPushButton#primary:disabled { background: #8EA1B8; }
QPushButton#primary:focus { border: 2px solid #C99D53; padding: 7px 16px; outline: none; }
QPushButton#chip { border-radius: 14px; padding: 5px 13px; }
QPushButton#chip:checked { background: #0C2F57; color: white; border-color: #0C2F57; }
QPushButton#chip:focus { border: 2px solid #164B85; padding: 4px 12px; outline: none; }
QPushButton#chip:checked:focus { border-color: #C99D53; }
QLineEdit, QComboBox, QPlainTextEdit { background: white; border: 1px solid #DCE3EC; border-radius: 6px; padding: 6px 8px; }
QLineEdit:focus, QComboBox:focus, QPlainTextEdit:focus { border: 2px solid #164B85; padding: 5px 7px; }
QAbstractItemView QLineEdit { padding: 0 4px; border-radius: 0; }
QAbstractItemView QLineEdit:focus { border-width: 1px; padding: 0 4px; }
QTableView, QTreeWidget, QListWidget { background: white; border: 1px solid #DCE3EC; border-radius: 8px; gridline-color: #EEF2F6; selection-background-color: #DCE8F7; selection-color: #14202C; alternate-background-color: #FAFBFD; }
QTableView:focus, QTreeWidget:focus, QListWidget:focus { border-color: #164B85; }
QTreeWidget::item, QListWidget::item { padding: 5px 2px; }
QHeaderView::section { background: #EEF3F8; color: #0C2F57; border: none; border-right: 1px solid #DCE3EC; border-bottom: 1px solid #DCE3EC; padding: 6px; font-weight: 600; }
QProgressBar { border: none; background: #E3E9F0; border-radius: 5px; height: 10px; text-align: center; }
QProgressBar::chunk { background: #0C2F57; border-radius: 5px; }
QSplitter::handle { background: transparent; }
QToolTip { background: #0C2F57; color: white; border: none; padding: 6px; }
QTabWidget::pane { background: white; border: 1px solid #DCE3EC; border-radius: 0 8px 8px 8px; top: -1px; }
QTabBar::tab { background: #E8EEF5; color: #0C2F57; border: 1px solid #DCE3EC; border-bottom: none; border-top-left-radius: 7px; border-top-right-radius: 7px; padding: 8px 18px; margin-right: 3px; font-weight: 600; }
QTabBar::tab:hover { background: #F3F6FA; }
QTabBar::tab:selected { background: white; color: #0C2F57; border-top: 3px solid #C99D53; }
QTabBar::tab:!selected { margin-top: 3px; color: #5B6B7D; }
)";

// Row 3 lies under a border of one or two pixels and above text centred in the button, so at
// mid-width the pixel shows the background. For the 120x34 buttons below it is pixel (60, 3) at a
// device pixel ratio of 1.
QColor top_middle_pixel(QWidget& w) {
    const QImage img = saft_test::render(w);
    return img.pixelColor(img.width() / 2, 3);
}

}  // namespace

// The comparison is byte for byte. The raw string opens with a line break and ends with one after
// the last rule, so QSS has to carry both; a change in spacing or rule order fails as surely as a
// changed colour.
TEST(Theme, StyleSheetIsTheGoldenText) {
    EXPECT_EQ(theme::QSS.toStdString(), GOLDEN_QSS);
}

// The cases sit on both sides of each threshold: 85 is already green while 84 is amber, 60 is
// still amber while 59 is red. 101 and -1 show that scores outside 0 to 100 take the nearest
// band's colour and are not rejected.
TEST(Theme, ScoreColourThresholdsIncludeTheBoundary) {
    const std::pair<int, const char*> cases[] = {
        {100, "#1B7F3B"}, {85, "#1B7F3B"}, {101, "#1B7F3B"}, {84, "#B26A00"}, {60, "#B26A00"},
        {59, "#D42024"},  {0, "#D42024"},  {-1, "#D42024"},
    };
    for (const auto& [score, colour] : cases) EXPECT_STREQ(theme::score_color(score), colour) << score;
}

TEST(Theme, SeverityColourCoversEverySeverityExactly) {
    namespace engine = velmora_saft::rules::engine;
    // With the sizes equal, the three lookups below leave no room for a stray entry. A severity
    // added to ALL_SEVERITIES without a colour fails here, before a lookup is tried.
    ASSERT_EQ(theme::SEVERITY_COLOR.size(), std::size(engine::ALL_SEVERITIES));
    EXPECT_STREQ(theme::SEVERITY_COLOR.at(engine::to_string(engine::Severity::ERROR)), Brand::ALERT);
    EXPECT_STREQ(theme::SEVERITY_COLOR.at(engine::to_string(engine::Severity::WARNING)), Brand::WARN);
    EXPECT_STREQ(theme::SEVERITY_COLOR.at(engine::to_string(engine::Severity::INFO)), Brand::INFO);
}

TEST(Theme, ApplyInstallsStylePaletteFontAndSheet) {
    // main() applied the theme, as the application's start-up does.
    EXPECT_EQ(qApp->styleSheet(), theme::QSS);
    // The sheet wraps the widget style; without it the style underneath shows.
    qApp->setStyleSheet(QString());
    EXPECT_STREQ(QApplication::style()->metaObject()->className(), "QFusionStyle");
    // The sheet goes back before the remaining checks because qApp is shared by the tests of this
    // process, and the later ones read painted colours. The style check above is an EXPECT, so
    // this line is reached even when that check fails.
    qApp->setStyleSheet(theme::QSS);
    EXPECT_EQ(QApplication::font().family(), "Segoe UI");
    EXPECT_EQ(QApplication::font().pointSize(), 10);
    const QPalette pal = QApplication::palette();
    // A palette holds its colours separately for each group, so a colour set for the active group
    // alone would leave inactive windows or disabled widgets with the style's own. The highlight
    // and alternate-row values are the ones the golden sheet gives to item views.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        EXPECT_EQ(saft_test::hex(pal.color(group, QPalette::Highlight)), "#DCE8F7");
        EXPECT_EQ(saft_test::hex(pal.color(group, QPalette::HighlightedText)), Brand::INK);
        EXPECT_EQ(saft_test::hex(pal.color(group, QPalette::Window)), Brand::SURFACE);
        EXPECT_EQ(saft_test::hex(pal.color(group, QPalette::AlternateBase)), "#FAFBFD");
        EXPECT_EQ(saft_test::hex(pal.color(group, QPalette::Mid)), Brand::BORDER);
        EXPECT_EQ(saft_test::hex(pal.color(group, QPalette::Link)), Brand::PRIMARY_LIGHT);
        EXPECT_EQ(saft_test::hex(pal.color(group, QPalette::PlaceholderText)), Brand::MUTED);
    }
}

TEST(Theme, DisabledItemsLookDisabled) {
    // As painted: the darkest pixel of a disabled menu item is far lighter than an enabled one's.
    QMenu menu;
    QAction* on = menu.addAction(QStringLiteral("Copiază valoarea"));
    QAction* off = menu.addAction(QStringLiteral("Corectează celula (dublu-clic)"));
    off->setEnabled(false);
    // The menu is never popped up, so it is given its preferred size here; the item rectangles
    // read below and the grabbed picture then belong to the same layout.
    menu.resize(menu.sizeHint());
    const QImage img = menu.grab().toImage();
    img.save(QStringLiteral(SAFT_SHOTS_DIR "/Menu_disabled_item.png"));
    auto darkest = [&](QAction* a) {
        // Starts at the lightest value, so the first painted pixel can only lower it. Were the
        // rectangle empty, 255 would be returned, and for the enabled item that makes the final
        // comparison fail, not pass.
        int out = 255;
        // Inside the item, clear of the menu's frame.
        const QRect r = menu.actionGeometry(a).adjusted(4, 2, -4, -2).intersected(img.rect().adjusted(3, 3, -3, -3));
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) out = std::min(out, QColor(img.pixel(x, y)).lightness());
        return out;
    };
    // The sheet's ink #14202C has a lightness of (20 + 44) / 2 = 32, its disabled grey #9AA7B6 one
    // of (154 + 182) / 2 = 168. A margin of 60 tells them apart while allowing for thin, smoothed
    // strokes that do not reach their full colour.
    EXPECT_GT(darkest(off), darkest(on) + 60);
}

TEST(Theme, SelectedRowIsInkOnLightBlueAndAlternateRowsAreTinted) {
    QTableWidget table(3, 1);
    table.setAlternatingRowColors(true);
    table.setShowGrid(false);
    // The items carry no text, so the centre of a cell shows its background and no glyph. The
    // table takes ownership of them.
    for (int r = 0; r < 3; ++r) table.setItem(r, 0, new QTableWidgetItem());
    table.resize(200, 150);
    table.show();
    // Row 2 would be plain white by alternation, as row 0 is, so the light blue found there can
    // come only from the selection.
    table.selectRow(2);
    const QImage img = saft_test::render(table);
    auto row_colour = [&](int row) {
        const QRect cell = table.visualRect(table.model()->index(row, 0));
        // visualRect answers in viewport coordinates while the image covers the whole table with
        // its headers and frame, hence the mapping. The result is used directly as an image pixel,
        // which holds at a device pixel ratio of 1.
        const QPoint p = table.viewport()->mapTo(&table, cell.center());
        return saft_test::hex(img.pixelColor(p));
    };
    EXPECT_EQ(row_colour(0), "#FFFFFF");
    EXPECT_EQ(row_colour(1), "#FAFBFD");
    EXPECT_EQ(row_colour(2), "#DCE8F7");
}

// Several rules of the sheet match the same button, and the pixel shows which one wins: a disabled
// primary button must take the grey of its :disabled rule and not the navy of #primary, a checked
// chip navy over the general white. The unnamed button meets the general rules alone, where
// :disabled changes the text colour and leaves the background white.
TEST(Theme, ButtonLooksFollowRuleOrder) {
    struct Case {
        const char* name;
        bool checked;
        bool enabled;
        const char* background;
    };
    const Case cases[] = {
        {"primary", false, false, "#8EA1B8"},
        {"primary", false, true, Brand::PRIMARY},
        {"chip", true, true, Brand::PRIMARY},
        {"chip", false, true, "#FFFFFF"},
        {"", false, false, "#FFFFFF"},
    };
    for (const Case& c : cases) {
        QPushButton button("Trecute");
        // The name is set before the button is first painted, because the sheet's #primary and
        // #chip selectors are matched when the widget is polished; a name given later would need a
        // fresh polish. The button is not shown either, so it has no focus and the :focus rules
        // stay out of play.
        button.setObjectName(c.name);
        button.setCheckable(true);
        button.setChecked(c.checked);
        button.setEnabled(c.enabled);
        button.resize(120, 34);
        EXPECT_EQ(saft_test::hex(top_middle_pixel(button)), c.background) << c.name << c.checked << c.enabled;
    }
}
