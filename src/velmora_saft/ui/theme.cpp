/*
 * Turns the table of style rules and the brand colours into one style-sheet text, and sets that
 * text on the application together with a matching palette, style and font. The sheet is built
 * once, while the program's static objects are initialised; apply() later only hands it over.
 * Colours reach widgets by two routes, the palette and the sheet, so a changed shade often has to
 * change in both: "#DCE8F7" for selections stands in each. Fonts made by font() share one
 * process-wide list of substitutes, registered on the first call.
 */
#include "velmora_saft/ui/theme.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QStringList>

#include <utility>

namespace velmora_saft::ui::theme {

// The keys match exactly, in lower case. The map is const, so a reader has to use find() or at()
// and decide what an unlisted severity looks like.
const std::map<std::string_view, const char*> SEVERITY_COLOR = {
    {"eroare", Brand::ALERT},
    {"avertisment", Brand::WARN},
    {"info", Brand::INFO},
};

// The limits belong to the better colour: 85 is OK, 84 and 60 are WARN, 59 is ALERT. A negative
// score is ALERT and one above 100 is OK.
const char* score_color(int score) noexcept {
    if (score >= 85) return Brand::OK;
    if (score >= 60) return Brand::WARN;
    return Brand::ALERT;
}

namespace {

using Rule = std::pair<const char*, const char*>;

// Rules in order: later rules refine earlier ones (a chip keeps the general button look).
// Brand names between braces are replaced by their colour texts. The side-bar rules match the
// plain frame only (".QFrame"): Qt's file dialog has a list view named "sidebar" too.
const Rule _RULES[] = {
    {"QWidget", "color: {INK}"},
    {"QMainWindow, QWidget#page", "background: {SURFACE}"},
    {".QFrame#sidebar", "background: {PRIMARY}"},
    {".QFrame#sidebar QPushButton",
     "color: #D7E1EE; background: transparent; border: none; text-align: left; "
     "padding: 11px 18px; font-size: 14px; border-left: 3px solid transparent"},
    {".QFrame#sidebar QPushButton:hover", "background: {PRIMARY_LIGHT}; color: white"},
    {".QFrame#sidebar QPushButton:checked",
     "background: {PRIMARY_DARK}; color: white; border-left: 3px solid {ACCENT}; font-weight: 600"},
    {".QFrame#sidebar QPushButton:disabled", "color: #6F86A3"},
    // The focus: a gold frame on the dark bar, the text where it was (the frame takes the padding's room).
    {".QFrame#sidebar QPushButton:focus",
     "border: 2px solid {ACCENT}; border-left: 3px solid {ACCENT}; padding: 9px 16px 9px 18px; outline: none"},
    {"QLabel#brand", "color: white; font-size: 19px; font-weight: 700; padding: 18px 18px 2px 18px"},
    {"QLabel#brandSub", "color: {ACCENT}; font-size: 12px; padding: 0 18px 18px 18px"},
    {"QLabel#sideFoot", "color: #9FB2C9; font-size: 11px; padding: 12px 18px"},
    {"QFrame#card", "background: {CARD}; border: 1px solid {BORDER}; border-radius: 10px"},
    {"QLabel#h1", "font-size: 24px; font-weight: 700; color: {PRIMARY}"},
    {"QLabel#h2", "font-size: 17px; font-weight: 700; color: {PRIMARY}"},
    {"QLabel#muted", "color: {MUTED}"},
    {"QLabel#kpiValue", "font-size: 26px; font-weight: 700"},
    {"QLabel#kpiLabel", "color: {MUTED}; font-size: 12px"},
    {"QLabel#badge",
     "border-radius: 9px; padding: 2px 9px; color: white; font-size: 11px; font-weight: 600"},
    {"QPushButton",
     "background: white; border: 1px solid {BORDER}; border-radius: 6px; padding: 7px 14px"},
    {"QPushButton:hover", "border-color: {PRIMARY_LIGHT}"},
    // A focused button has a frame twice as thick and dark, its size unchanged.
    {"QPushButton:focus", "border: 2px solid {PRIMARY_LIGHT}; padding: 6px 13px; outline: none"},
    {"QPushButton:disabled", "color: #9AA7B6"},
    {"QMenu::item:disabled", "color: #9AA7B6"},  // "QWidget" above would paint it as enabled
    {"QPushButton#primary",
     "background: {PRIMARY}; color: white; border: none; font-weight: 600; padding: 9px 18px"},
    {"QPushButton#primary:hover", "background: {PRIMARY_LIGHT}"},
    {"QPushButton#primary:pressed", "background: {PRIMARY_DARK}"},
    {"QPushButton#primary:disabled", "background: #8EA1B8"},
    {"QPushButton#primary:focus", "border: 2px solid {ACCENT}; padding: 7px 16px; outline: none"},
    {"QPushButton#chip", "border-radius: 14px; padding: 5px 13px"},
    {"QPushButton#chip:checked", "background: {PRIMARY}; color: white; border-color: {PRIMARY}"},
    {"QPushButton#chip:focus", "border: 2px solid {PRIMARY_LIGHT}; padding: 4px 12px; outline: none"},
    {"QPushButton#chip:checked:focus", "border-color: {ACCENT}"},
    {"QLineEdit, QComboBox, QPlainTextEdit",
     "background: white; border: 1px solid {BORDER}; border-radius: 6px; padding: 6px 8px"},
    {"QLineEdit:focus, QComboBox:focus, QPlainTextEdit:focus",
     "border: 2px solid {PRIMARY_LIGHT}; padding: 5px 7px"},
    // An input inside a list or grid cell has only the row's height: no padding to eat the text's.
    {"QAbstractItemView QLineEdit", "padding: 0 4px; border-radius: 0"},
    {"QAbstractItemView QLineEdit:focus", "border-width: 1px; padding: 0 4px"},
    {"QTableView, QTreeWidget, QListWidget",
     "background: white; border: 1px solid {BORDER}; border-radius: 8px; gridline-color: #EEF2F6; "
     "selection-background-color: #DCE8F7; selection-color: {INK}; "
     "alternate-background-color: #FAFBFD"},
    {"QTableView:focus, QTreeWidget:focus, QListWidget:focus", "border-color: {PRIMARY_LIGHT}"},
    {"QTreeWidget::item, QListWidget::item", "padding: 5px 2px"},
    {"QHeaderView::section",
     "background: #EEF3F8; color: {PRIMARY}; border: none; border-right: 1px solid {BORDER}; "
     "border-bottom: 1px solid {BORDER}; padding: 6px; font-weight: 600"},
    {"QProgressBar",
     "border: none; background: #E3E9F0; border-radius: 5px; height: 10px; text-align: center"},
    {"QProgressBar::chunk", "background: {PRIMARY}; border-radius: 5px"},
    {"QSplitter::handle", "background: transparent"},
    {"QToolTip", "background: {PRIMARY}; color: white; border: none; padding: 6px"},
    {"QTabWidget::pane",
     "background: white; border: 1px solid {BORDER}; border-radius: 0 8px 8px 8px; top: -1px"},
    {"QTabBar::tab",
     "background: #E8EEF5; color: {PRIMARY}; border: 1px solid {BORDER}; border-bottom: none; "
     "border-top-left-radius: 7px; border-top-right-radius: 7px; padding: 8px 18px; "
     "margin-right: 3px; font-weight: 600"},
    {"QTabBar::tab:hover", "background: #F3F6FA"},
    {"QTabBar::tab:selected", "background: white; color: {PRIMARY}; border-top: 3px solid {ACCENT}"},
    {"QTabBar::tab:!selected", "margin-top: 3px; color: {MUTED}"},
};

// A rule can use a colour only if it is listed here: a name in braces without an entry stays in
// the sheet as it is written, which is not a valid colour. The braces are part of the search text,
// so {PRIMARY} cannot match inside {PRIMARY_DARK} and the order of the entries does not matter.
const std::pair<const char*, const char*> _BRAND_NAMES[] = {
    {"{PRIMARY_DARK}", Brand::PRIMARY_DARK}, {"{PRIMARY_LIGHT}", Brand::PRIMARY_LIGHT},
    {"{PRIMARY}", Brand::PRIMARY},           {"{ACCENT}", Brand::ACCENT},
    {"{ALERT}", Brand::ALERT},               {"{WARN}", Brand::WARN},
    {"{OK}", Brand::OK},                     {"{INFO}", Brand::INFO},
    {"{SURFACE}", Brand::SURFACE},           {"{CARD}", Brand::CARD},
    {"{BORDER}", Brand::BORDER},             {"{INK}", Brand::INK},
    {"{MUTED}", Brand::MUTED},
};

// Writes one line per rule, in table order, which decides between rules of equal weight. The hover
// rule of the side bar, for example, becomes ".QFrame#sidebar QPushButton:hover { background:
// #164B85; color: white; }".
QString _build_qss() {
    QString out = QStringLiteral("\n");
    for (const auto& [selector, declarations] : _RULES) {
        QString body = QString::fromUtf8(declarations);
        // Only the declarations are searched for colour names; a selector is copied unchanged.
        for (const auto& [name, colour] : _BRAND_NAMES)
            body.replace(QString::fromUtf8(name), QString::fromUtf8(colour));
        // The last semicolon is added here, so the table's declarations end without one.
        out += QString::fromUtf8(selector) + QStringLiteral(" { ") + body + QStringLiteral("; }\n");
    }
    return out;
}

// Where the Windows interface font is absent, these stand in for it, in this order.
const QStringList _FONT_SUBSTITUTES = {"DejaVu Sans", "Noto Sans", "Liberation Sans", "Arial"};

// A list already registered for the family is kept, so repeated calls change nothing and
// substitutes set earlier by other code win.
void _register_substitutes() {
    if (QFont::substitutes(FONT_FAMILY).isEmpty())
        QFont::insertSubstitutions(FONT_FAMILY, _FONT_SUBSTITUTES);
}

}  // namespace

// Initialised at start-up from the tables above, which are plain constants and so ready by then.
// Static objects in other source files must not read it while they are being built: the order
// between files is not fixed.
const QString QSS = _build_qss();

QFont font(int points, QFont::Weight weight) {
    _register_substitutes();
    QFont f(FONT_FAMILY, points, weight);
    return f;
}

// The style goes in first, so that the palette read next is the one in force under Fusion; roles
// missing from the table keep its values.
void apply(QApplication& app) {
    QApplication::setStyle(QStringLiteral("Fusion"));
    QPalette pal = QApplication::palette();
    const std::pair<QPalette::ColorRole, const char*> roles[] = {
        {QPalette::Window, Brand::SURFACE},
        {QPalette::Base, "white"},
        {QPalette::Text, Brand::INK},
        {QPalette::WindowText, Brand::INK},
        {QPalette::Highlight, "#DCE8F7"},
        {QPalette::HighlightedText, Brand::INK},
        {QPalette::Button, "#F1F4F8"},
        {QPalette::ButtonText, Brand::INK},
        {QPalette::AlternateBase, "#FAFBFD"},
        {QPalette::ToolTipBase, Brand::PRIMARY},
        {QPalette::ToolTipText, "#FFFFFF"},
        {QPalette::PlaceholderText, Brand::MUTED},
        {QPalette::Light, "#FFFFFF"},
        {QPalette::Midlight, "#E8EEF5"},
        {QPalette::Mid, Brand::BORDER},
        {QPalette::Dark, "#9AA8B8"},
        {QPalette::BrightText, "#FFFFFF"},
        {QPalette::Link, Brand::PRIMARY_LIGHT},
    };
    // The disabled group gets these colours too, so a disabled widget looks greyed only where the
    // style sheet has a ":disabled" rule for it.
    for (const auto& [role, colour] : roles) pal.setColor(role, QColor(colour));  // every group
    QApplication::setPalette(pal);
    QApplication::setFont(font(10));
    app.setStyleSheet(QSS);
}

}  // namespace velmora_saft::ui::theme
