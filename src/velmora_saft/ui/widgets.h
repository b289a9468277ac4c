#pragma once
// Small building blocks of the screens: icons, cards, labels, badges, a row layout, the score
// ring, the figure tile and the drop zone. Each factory names its widget so that the application
// style sheet gives it its look; everything here runs on the GUI thread.
#ifndef Q_MOC_RUN
#include <concepts>
#endif
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include <QFrame>
#include <QIcon>
#include <QMargins>
#include <QMessageBox>
#include <QPen>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include "velmora_saft/core/text.h"
#include "velmora_saft/ui/theme.h"

class QHBoxLayout;
class QLabel;
class QPixmap;

namespace velmora_saft::ui::widgets {

using theme::Brand;

// Icon key -> its glyph (one private-use code point of the Windows icon fonts), in table order.
inline constexpr std::pair<std::string_view, char16_t> ICONS[] = {
    {"new", u'\uE8E5'},    {"results", u'\uE9D5'}, {"data", u'\uE8A5'},   {"d300", u'\uE8EF'},
    {"edit", u'\uE70F'},   {"search", u'\uE721'},  {"shield", u'\uEA18'}, {"help", u'\uE897'},
};

// The icon font families tried, in order.
inline constexpr const char* ICON_FONTS[] = {"Segoe Fluent Icons", "Segoe MDL2 Assets"};

// The glyph of `name` drawn in `color` on a transparent square of `size` logical pixels (twice
// as many device pixels); a null icon when no icon font is installed or the key is unknown.
QIcon glyph_icon(std::string_view name, const QString& color = QStringLiteral("#D7E1EE"),
                 int size = 18);

// The painting step of glyph_icon for a known family and glyph.
QPixmap _glyph_pixmap(const QString& family, char16_t glyph, const QString& color, int size);

// The glyph's font pixel size for an icon of `size`: 90 % of the pixmap's edge, truncated.
int _glyph_pixel_size(int size) noexcept;

// A frame named "card" (white panel with a border and rounded corners); no layout, no children.
QFrame* card();

// A label showing `text`; a non-empty `name` becomes its object name; word wrap set to `wrap`.
QLabel* label(const QString& text = {}, const QString& name = {}, bool wrap = false);

// A modal message box whose text is plain text: file names and typed values are never markup.
QMessageBox::StandardButton plain_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                      const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// The room a window opened from `anchor` may take: the available geometry of the screen `anchor`
// is on (the primary screen without one) less a title bar and borders, as the frame is not known
// before the window is shown.
QRect screen_room(const QWidget* anchor);

// Sizes the dialog or box `window` to `wanted`, never larger than the room of its parent's screen,
// and keeps it so when it is shown: a size it takes on showing (a message box's) is capped, and
// the frame is moved inside the screen's free area. Its layout must let it shrink: the content
// scrolls inside, the buttons stay in view.
void fit_to_screen(QWidget* window, QSize wanted = {});

// A small pill in `color` showing `text`; never stretched by layouts.
QLabel* badge(const QString& text, const QString& color);

// One item of hbox: nullptr (or a null widget) is a stretch of factor 1, a number a fixed gap of
// that many pixels, a widget the widget itself.
struct BoxItem {
    BoxItem(std::nullptr_t) {}
    BoxItem(int gap) : gap(gap) {}
    BoxItem(QWidget* widget) : widget(widget) {}
    std::optional<int> gap;
    QWidget* widget = nullptr;
};

struct BoxOptions {
    int spacing = 8;
    QMargins margins{0, 0, 0, 0};  // left, top, right, bottom
};

// A row layout without a parent holding `items` in order.
QHBoxLayout* hbox(std::initializer_list<BoxItem> items = {}, const BoxOptions& options = {});

// The pen of the score ring: solid, 11 pixels wide, round ends.
QPen _pen(const QColor& color);

// ---------------------------------------------------------------------------------------------

// The conformity score (0-100) as a ring filling clockwise from twelve o'clock in the score's
// colour, with the number in the middle; only the grey track while there is no score.
class ScoreRing : public QWidget {
    Q_OBJECT
public:
    static constexpr int SIZE = 124;

    explicit ScoreRing(QWidget* parent = nullptr);

    void set_score(std::optional<int> score);
    std::optional<int> score() const { return score_; }

    // Span of the value arc in sixteenths of a degree: negative runs clockwise, truncated to zero.
    static int arc_span(int score) noexcept { return -5760 * score / 100; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<int> score_;
};

struct KpiOptions {
    bool compact = false;  // figure and caption on one row, for a page header
};

// A clickable card with one large value and its caption.
class Kpi : public QFrame {
    Q_OBJECT
public:
    explicit Kpi(const QString& caption, const QString& color = QString::fromUtf8(Brand::INK),
                 const KpiOptions& options = {});

    QLabel* value() const { return value_; }

    void set(const QString& text);
    void set(const char* text) { set(QString::fromUtf8(text)); }
    void set(double v) { set(QString::fromStdString(core::num::shortest(v))); }
#ifndef Q_MOC_RUN  // moc cannot parse constrained templates
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    void set(T v) {
        set(QString::fromStdString(core::num::integer(static_cast<std::int64_t>(v))));
    }
#endif

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* value_ = nullptr;
};

// The file dialog's filter: SAF-T files first, then every file.
inline constexpr const char* SAFT_FILTER = "Fișiere SAF-T (*.xml);;Toate fișierele (*.*)";

// Of dropped URLs, in their order, the local paths that name existing regular files.
QStringList _existing_files(const QList<QUrl>& urls);

}  // namespace velmora_saft::ui::widgets

// The zone that takes the SAF-T files to analyse, dragged onto it or chosen in a file dialog.
// Outside the namespace on purpose: the style sheet selects it by its Qt class name "DropZone",
// and Qt would otherwise know it by its qualified name.
class DropZone : public QFrame {
    Q_OBJECT
public:
    DropZone();

    // Opens the file dialog; emits the chosen files, nothing when cancelled.
    void choose();

    // The dialog that choose() opens (parent, title, filter) -> the chosen paths; replaceable so
    // that tests can answer it without a modal dialog.
    using FileAsker = std::function<QStringList(QWidget*, const QString&, const QString&)>;
    static FileAsker ask_files;

    void _style(bool active);

signals:
    void files_dropped(const QStringList& paths);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool active_ = false;  // a drag of files is over the zone
};

namespace velmora_saft::ui::widgets {
using ::DropZone;
}
