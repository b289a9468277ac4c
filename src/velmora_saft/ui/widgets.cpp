/*
 * Builds the widgets the screens are made of, and keeps dialogs within the screen. The factories
 * return objects without a parent, which the caller has to place in a layout or give an owner;
 * their object names tie them to the theme's rules, and a sheet set on a single widget overrides
 * these. Fitting a window works through an event filter that stays on it and corrects size and
 * position on later show and resize events. The drop zone has two ways in, the dialog and a drop,
 * and both end in the same signal with a list that is not empty.
 */
#include "velmora_saft/ui/widgets.h"

#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>

namespace velmora_saft::ui::widgets {

namespace {

std::optional<QString> _icon_family() {
    for (const char* candidate : ICON_FONTS) {
        // Asked afresh per candidate: the list can change while the program runs.
        if (QFontDatabase::families().contains(QString::fromUtf8(candidate))) return QString::fromUtf8(candidate);
    }
    return std::nullopt;
}

std::optional<char16_t> _glyph(std::string_view name) {
    for (const auto& [key, glyph] : ICONS)
        if (key == name) return glyph;
    return std::nullopt;
}

}  // namespace

// The pixmap's edge is twice `size`: for 18 it is 36 pixels, and 90 % of that, 32.4, is cut to 32.
// The rest is a margin around the glyph.
int _glyph_pixel_size(int size) noexcept {
    return static_cast<int>(2 * size * 0.9);
}

QPixmap _glyph_pixmap(const QString& family, char16_t glyph, const QString& color, int size) {
    // All drawing is in device pixels, so the pixel ratio is set only once the painter has ended.
    // Set before, it would scale the painter's coordinates while rect() still counted device
    // pixels, and the glyph would land off centre.
    QPixmap pixmap(2 * size, 2 * size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font(family);
    font.setPixelSize(_glyph_pixel_size(size));
    painter.setFont(font);
    painter.setPen(QColor(color));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QString(QChar(glyph)));
    painter.end();
    // A fixed ratio, not the screen's: sharp on screens of up to twice the normal density.
    pixmap.setDevicePixelRatio(2);
    return pixmap;
}

QIcon glyph_icon(std::string_view name, const QString& color, int size) {
    const auto family = _icon_family();
    const auto glyph = _glyph(name);
    if (!family || !glyph) return QIcon();
    return QIcon(_glyph_pixmap(*family, *glyph, color, size));
}

QFrame* card() {
    auto* frame = new QFrame();
    frame->setObjectName(QStringLiteral("card"));
    return frame;
}

QLabel* label(const QString& text, const QString& name, bool wrap) {
    auto* l = new QLabel(text);
    if (!name.isEmpty()) l->setObjectName(name);
    l->setWordWrap(wrap);
    return l;
}

namespace {

// A title bar and borders at the usual scalings, for a window not yet shown.
constexpr QMargins FRAME_GUESS{8, 32, 8, 8};

// Keeps a label wrapped whatever its box does to it.
class WrapKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    // Turning wrapping on can cause further layout and resize events; the wordWrap() test lets
    // those pass without effect. Returning false leaves the event to the label itself.
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* l = qobject_cast<QLabel*>(o);
        if (l && !l->wordWrap() && (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest ||
                                    e->type() == QEvent::Paint))
            l->setWordWrap(true);
        return false;
    }
};

// Keeps a window inside its room whenever it is shown or its layout resizes it.
class ScreenFit : public QObject {
public:
    using QObject::QObject;

protected:
    // Resizes of a hidden window are ignored, as its Show event brings it here anyway. The event
    // is never consumed.
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && (e->type() == QEvent::Show || (e->type() == QEvent::Resize && w->isVisible()))) cap(w);
        return false;
    }

private:
    // A message box taller than its room by `over`: its text goes into a scroll area as much lower,
    // so the whole text can be read and the buttons stay under it.
    static void scroll_box_text(QWidget* w, int over) {
        // The label is found by the object name Qt gives it inside a message box. For other
        // windows, or if no such label or grid is found, nothing changes.
        auto* box = qobject_cast<QMessageBox*>(w);
        auto* text = box ? box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")) : nullptr;
        auto* grid = box ? qobject_cast<QGridLayout*>(box->layout()) : nullptr;
        // A label in a scroll area has the viewport as parent and the area as grandparent, so this
        // test keeps a later resize from wrapping it in a second area.
        if (!text || !grid || qobject_cast<QScrollArea*>(text->parentWidget()->parentWidget())) return;
        const int at = grid->indexOf(text);
        if (at < 0) return;
        int row = 0, col = 0, rows = 1, cols = 1;
        grid->getItemPosition(at, &row, &col, &rows, &cols);
        // The size is read while the label is still laid out in the grid; the area's size is
        // worked out from it.
        const QSize shown = text->size();
        grid->removeWidget(text);
        auto* area = new QScrollArea(box);
        area->setObjectName(QStringLiteral("boxText"));
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        text->setWordWrap(true);
        area->setWidget(text);
        const int bar = area->verticalScrollBar()->sizeHint().width();
        // The area is wider by the scroll bar, so the text keeps its width and line breaks beside
        // it. A text 900 high in a box 300 too tall gets an area 600 high, but never less than
        // three lines.
        area->setFixedSize(shown.width() + bar, std::max(shown.height() - over, 3 * text->fontMetrics().height()));
        grid->addWidget(area, row, col, rows, cols);
        // The box's own sizing turns wrapping off and on: inside the area it always wraps.
        text->installEventFilter(new WrapKeeper(text));
    }

    void cap(QWidget* w) {
        // The size changes and the move below send events straight back to this filter; the flag
        // stops cap() from entering itself.
        if (busy_) return;
        busy_ = true;
        QRect room = screen_room(w->parentWidget() ? w->parentWidget() : w);
        QMargins frame = FRAME_GUESS;
        if (w->isVisible() && w->frameGeometry() != w->geometry()) {
            // The real frame once the window system has given one.
            const QRect f = w->frameGeometry(), g = w->geometry();
            // The differences between the outer and the client rectangle are the borders: a client
            // area at (108, 132) in a frame at (100, 100) gives 8 on the left and 32 on top.
            frame = QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
            // screen_room() has already taken off the guessed frame, so it is put back before the
            // real one is removed. A free area of 1280 x 720 was cut to 1264 x 680; with a real
            // frame of 1, 30, 1 and 1 the room becomes 1278 x 689.
            room = room.marginsAdded(FRAME_GUESS).marginsRemoved(frame);
        }
        // The text must shrink before the window does, or the box would be cut smaller than its
        // contents.
        if (w->height() > room.height()) scroll_box_text(w, w->height() - room.height());
        const QSize size = w->size().boundedTo(room.size());
        if (size != w->size()) {
            // Also a box that fixes its own size (a message box).
            w->setMaximumSize(w->maximumSize().boundedTo(room.size()));
            // A box of fixed size has a minimum equal to that size, and resize() could not go
            // below it.
            w->setMinimumSize(w->minimumSize().boundedTo(size));
            w->resize(size);
        }
        if (w->isVisible()) {
            // The client area inside the room, so the frame is inside the screen's free area.
            QRect where = w->geometry();
            // Right and bottom are corrected first, left and top last: if a window still does not
            // fit, its top left corner is the part that stays in view.
            if (where.right() > room.right()) where.moveRight(room.right());
            if (where.bottom() > room.bottom()) where.moveBottom(room.bottom());
            if (where.left() < room.left()) where.moveLeft(room.left());
            if (where.top() < room.top()) where.moveTop(room.top());
            // geometry() starts at the client area but move() places the frame's corner, so the
            // left border and title bar are subtracted: a client corner wanted at (8, 32) with
            // such a frame means a move to (0, 0).
            if (where.topLeft() != w->geometry().topLeft())
                w->move(where.topLeft() - QPoint(frame.left(), frame.top()));
        }
        busy_ = false;
    }
    bool busy_ = false;
};

}  // namespace

// With no screen at all a fixed area of 1280 x 707 is used, which leaves a room of 1264 x 667.
QRect screen_room(const QWidget* anchor) {
    const QScreen* s = anchor ? anchor->screen() : nullptr;
    if (!s) s = QGuiApplication::primaryScreen();
    const QRect free = s ? s->availableGeometry() : QRect(0, 0, 1280, 707);
    return free.marginsRemoved(FRAME_GUESS);
}

// Without a valid `wanted` the size is left alone and only the filter is installed. The filter is
// the window's child and goes with it; calling again for the same window resizes it but adds no
// second filter.
void fit_to_screen(QWidget* window, QSize wanted) {
    if (!window) return;
    if (wanted.isValid()) window->resize(wanted.boundedTo(screen_room(window->parentWidget() ? window->parentWidget() : window).size()));
    // Once per window (the filter is a plain QObject: found by its name).
    if (!window->findChild<QObject*>(QStringLiteral("screenFit"), Qt::FindDirectChildrenOnly)) {
        auto* fit = new ScreenFit(window);
        fit->setObjectName(QStringLiteral("screenFit"));
        window->installEventFilter(fit);
    }
}

// The filter has to be in place before exec(), which shows the box and returns only when it is
// closed.
QMessageBox::StandardButton plain_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                      const QString& text, QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    fit_to_screen(&box);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// `color` is pasted into the style sheet, so it must be a colour text that style sheets accept.
// The badge's shape and white text come from the theme's rule for its name.
QLabel* badge(const QString& text, const QString& color) {
    auto* l = new QLabel(text);
    l->setObjectName(QStringLiteral("badge"));
    l->setStyleSheet(QStringLiteral("background:") + color + QStringLiteral(";"));
    l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return l;
}

QHBoxLayout* hbox(std::initializer_list<BoxItem> items, const BoxOptions& options) {
    auto* layout = new QHBoxLayout();
    layout->setSpacing(options.spacing);
    layout->setContentsMargins(options.margins);
    for (const BoxItem& item : items) {
        // The gap is tested for presence, not value: a gap of 0 is still a gap, and only an item
        // with neither gap nor widget becomes a stretch.
        if (item.gap)
            layout->addSpacing(*item.gap);
        else if (item.widget)
            layout->addWidget(item.widget);
        else
            layout->addStretch(1);
    }
    return layout;
}

QPen _pen(const QColor& color) {
    QPen pen(color);
    pen.setWidth(11);
    pen.setStyle(Qt::SolidLine);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// ---------------------------------------------------------------------------------------------

ScoreRing::ScoreRing(QWidget* parent) : QWidget(parent) {
    setMinimumSize(SIZE, SIZE);
    setMaximumSize(SIZE, SIZE);
}

// update() only schedules the repaint, so several changes in a row may be painted once.
void ScoreRing::set_score(std::optional<int> score) {
    score_ = score;
    update();
}

void ScoreRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the arc, so half of its 11 pixels lie outside this rectangle. The
    // inset of 9 leaves 3.5 pixels to the widget's edge; at the fixed size of 124 the rectangle is
    // 106 wide.
    const QRectF ring(9, 9, width() - 18, height() - 18);
    p.setPen(_pen(QColor("#E3E9F0")));
    p.drawArc(ring, 0, 5760);
    if (!score_) return;

    const QColor colour(theme::score_color(*score_));
    p.setPen(_pen(colour));
    // Angles are in sixteenths of a degree: 1440 is 90 degrees, twelve o'clock, and a full circle
    // is 5760. A score of 75 spans -4320, which is 270 degrees clockwise.
    p.drawArc(ring, 1440, arc_span(*score_));

    p.setPen(colour);
    p.setFont(theme::font(26, QFont::Bold));
    p.drawText(rect().adjusted(0, -10, 0, -10), Qt::AlignCenter,
               QString::fromStdString(core::num::integer(*score_)));

    p.setPen(QColor(Brand::MUTED));
    p.setFont(theme::font(9));
    // Only the top edge moves, by 34, which lowers the centre of the text by 17 pixels and puts it
    // under the number.
    p.drawText(rect().adjusted(0, 34, 0, 0), Qt::AlignCenter, QStringLiteral("din 100"));
}

Kpi::Kpi(const QString& caption, const QString& color, const KpiOptions& options) : QFrame(nullptr) {
    setObjectName(QStringLiteral("card"));
    setCursor(Qt::PointingHandCursor);
    QBoxLayout* layout = options.compact ? static_cast<QBoxLayout*>(new QHBoxLayout(this))
                                         : static_cast<QBoxLayout*>(new QVBoxLayout(this));
    if (options.compact)
        layout->setContentsMargins(10, 3, 12, 3);
    else
        layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);

    // An en dash stands for the figure until the first call of set().
    value_ = label(QStringLiteral("\u2013"), QStringLiteral("kpiValue"));
    // The label's own sheet wins over the theme's kpiValue rule: the tile's colour, and a smaller
    // figure in a page header.
    QString sheet = QStringLiteral("color:") + color + QStringLiteral(";");
    if (options.compact) sheet += QStringLiteral("font-size:20px;");
    value_->setStyleSheet(sheet);
    layout->addWidget(value_, 0);
    // The caption has the stretch factor, so spare room goes to it and the figure keeps its
    // natural size.
    layout->addWidget(label(caption, QStringLiteral("kpiLabel")), 1);
    if (options.compact) setMinimumWidth(150);
}

void Kpi::set(const QString& text) {
    value_->setText(text);
}

// The signal goes out on the press, without waiting for the release, and for whichever button it
// was.
void Kpi::mousePressEvent(QMouseEvent*) {
    emit clicked();
}

// Web links, folders and paths that no longer exist are left out without a message, so the result
// can be empty. A file named twice stays in twice.
QStringList _existing_files(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (!path.isEmpty() && QFileInfo(path).isFile()) paths << path;
    }
    return paths;
}

}  // namespace velmora_saft::ui::widgets

// ---------------------------------------------------------------------------------------------

namespace W = velmora_saft::ui::widgets;
using velmora_saft::ui::theme::Brand;

// A cancelled dialog gives an empty list, which choose() takes as no choice; a replacement has to
// answer in the same way.
DropZone::FileAsker DropZone::ask_files = [](QWidget* parent, const QString& title,
                                             const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
};

DropZone::DropZone() : QFrame(nullptr) {
    setAcceptDrops(true);
    // Room for its texts and button; 240 keeps the start page whole on a laptop at 150 %.
    setMinimumHeight(240);
    setCursor(Qt::PointingHandCursor);
    // One Tab stop for the whole zone: Enter or Space opens the dialog, as a click anywhere on it.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Alegeți fișierele SAF-T"));
    _style(false);

    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);

    QLabel* icon = W::label(QStringLiteral("\u21EA"));
    icon->setStyleSheet(QStringLiteral("font-size:46px;color:") + QString::fromUtf8(Brand::PRIMARY) +
                        QStringLiteral(";"));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);

    QLabel* title = W::label(QStringLiteral("Trageți aici fișierul SAF-T (D406)"), QStringLiteral("h2"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    QLabel* hint = W::label(
        QStringLiteral("sau faceți clic pentru a-l alege.<br><b>SAF-T modal</b> (declarația depusă "
                       "în module din cauza dimensiunii): selectați <b>toate modulele odată</b> — "
                       "MasterFiles, GeneralLedgerEntries, SourceDocuments — iar aplicația le "
                       "unește pentru analiză. La fel pentru mai multe luni ale aceleiași "
                       "societăți."),
        QStringLiteral("muted"), true);
    hint->setAlignment(Qt::AlignCenter);
    // The height of a wrapped text depends on its width, so the width is fixed and the minimum
    // height reserves room for the lines.
    hint->setFixedWidth(560);
    hint->setMinimumHeight(64);
    layout->addWidget(hint, 0, Qt::AlignCenter);

    auto* button = new QPushButton(QStringLiteral("Alegeți fișierele…"));
    button->setObjectName(QStringLiteral("primary"));
    button->setFocusPolicy(Qt::NoFocus);  // the zone is the stop; the button is for the mouse
    // The button takes its own mouse press, so the zone's mousePressEvent() does not run as well
    // and one click opens one dialog.
    connect(button, &QPushButton::clicked, this, [this] { choose(); });
    layout->addSpacing(8);
    layout->addWidget(button, 0, Qt::AlignCenter);
}

// The drag state is remembered so that the focus handlers can restyle without losing it. The
// "DropZone" selector keeps the border and background off the labels and the button inside.
void DropZone::_style(bool active) {
    active_ = active;
    // With the focus the dashed edge turns solid and dark, seen from across the page; a drag over
    // the zone shows its own colour.
    const bool focused = hasFocus() && !active;
    const QString border = active ? QString::fromUtf8(Brand::ACCENT)
                           : focused ? QString::fromUtf8(Brand::PRIMARY_LIGHT)
                                     : QStringLiteral("#AFC0D3");
    const QString background = active ? QStringLiteral("#FFF9EE") : QStringLiteral("white");
    setStyleSheet(QStringLiteral("DropZone { border: 2px ") + (focused ? QStringLiteral("solid ") : QStringLiteral("dashed ")) +
                  border + QStringLiteral("; border-radius: 14px; background: ") + background + QStringLiteral("; }"));
}

// hasFocus() already gives the new state when this event arrives, so _style() needs only the
// remembered drag state.
void DropZone::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    _style(active_);
}

void DropZone::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    _style(active_);
}

void DropZone::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Enter on the number pad carries the keypad modifier, which must not count. With Ctrl, Shift
    // or Alt held the key goes to the base class.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        // A held key repeats; the repeats are swallowed so that they do not open the dialog again.
        if (!event->isAutoRepeat()) choose();
        return;
    }
    QFrame::keyPressEvent(event);
}

void DropZone::choose() {
    const QStringList paths =
        ask_files(this, QStringLiteral("Alegeți fișierele SAF-T"), QString::fromUtf8(W::SAFT_FILTER));
    if (!paths.isEmpty()) emit files_dropped(paths);
}

void DropZone::mousePressEvent(QMouseEvent*) {
    choose();
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
    // Only the presence of URLs is checked here; whether they name files is decided on the drop.
    // Without accepting the action Qt would send no drop event.
    if (!event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    _style(true);
}

void DropZone::dragLeaveEvent(QDragLeaveEvent*) {
    _style(false);
}

void DropZone::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight is cleared here, and before the
    // signal, whose receivers may run for long.
    _style(false);
    const QStringList paths = W::_existing_files(event->mimeData()->urls());
    if (!paths.isEmpty()) emit files_dropped(paths);
}
