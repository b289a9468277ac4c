/*
 * Lays items out left to right and breaks to a new line when the next one does not fit. One
 * routine, _arrange, both measures and places, so the reported height and the real positions come
 * from the same line breaks. The size queries depend on the width stored by the last setGeometry;
 * before the first one they report the height of a single line. Empty (hidden) items take no room
 * and no gap.
 */
#include "velmora_saft/ui/flow_layout.h"

#include <algorithm>

#include <QWidget>

namespace velmora_saft::ui::widgets {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent) {
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // The layout owns its items; one handed out by takeAt has left the list and is not deleted
    // here.
    for (QLayoutItem* item : items_) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
    invalidate();
}

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

// Ownership passes to the caller. An index out of range gives null, which is how Qt code that
// empties a layout knows when to stop.
QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    for (QLayoutItem* item : items_)
        if (!item->isEmpty() && (item->expandingDirections() & Qt::Horizontal)) return Qt::Horizontal;
    return {};
}

QSize FlowLayout::minimumSize() const {
    // The widest single item: every other item can move to a line of its own.
    QSize size;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return QSize(size.width() + m.left() + m.right(), _height());
}

QSize FlowLayout::sizeHint() const {
    // All on one line.
    int width = 0, height = 0, shown = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint().expandedTo(item->minimumSize());
        width += hint.width();
        height = std::max(height, hint.height());
        ++shown;
    }
    const QMargins m = contentsMargins();
    // Gaps lie only between shown items: three of width 50 with spacing 6 ask for 150 + 12 = 162.
    // The max keeps an empty layout from subtracting a gap.
    return QSize(width + std::max(0, shown - 1) * spacing() + m.left() + m.right(),
                 width_ < 0 ? height + m.top() + m.bottom() : _height());
}

int FlowLayout::_height() const {
    // This does not recurse: with no width yet, sizeHint works out its height without calling back
    // here.
    if (width_ < 0) return sizeHint().height();
    return _arrange(QRect(0, 0, width_, 0), false);
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    // Must be read before width_ changes, as _height depends on it. Invalidating only on a
    // difference lets the repeated layout pass settle.
    const int before = _height();
    width_ = rect.width();
    _arrange(rect, true);
    // More or fewer lines at this width: the parent lays out again with the new height.
    if (_height() != before) invalidate();
}

int FlowLayout::_arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int gap = spacing();
    std::vector<QLayoutItem*> shown;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) shown.push_back(item);

    int y = area.y();
    std::size_t first = 0;
    std::vector<int> widths;
    while (first < shown.size()) {
        // As many items as fit at their hinted width (at least one, cut to the line), then the
        // room left over to the expanding ones.
        std::size_t last = first;
        int used = 0;
        widths.clear();
        while (last < shown.size()) {
            const QLayoutItem* item = shown[last];
            const int w = std::min(std::max(item->sizeHint().width(), item->minimumSize().width()), area.width());
            // The first item of a line is never refused, so each pass consumes at least one and
            // the outer loop ends. With width 200 and gap 6, items of 90, 80 and 60 break before
            // the third: 90 + 6 + 80 = 176, and 176 + 6 + 60 exceeds 200.
            if (last > first && used + gap + w > area.width()) break;
            used += (last > first ? gap : 0) + w;
            widths.push_back(w);
            ++last;
        }
        int expanding = 0;
        for (std::size_t i = first; i < last; ++i)
            if (shown[i]->expandingDirections() & Qt::Horizontal) ++expanding;
        const int spare = std::max(0, area.width() - used);
        int line_height = 0, given = 0;
        for (std::size_t i = first; i < last; ++i) {
            int& w = widths[i - first];
            const QLayoutItem* item = shown[i];
            // The division's remainder goes one pixel each to the first expanding items: 25 spare
            // over two gives 13 and 12. Width refused by an item's maximum is not passed on to the
            // others.
            if (expanding > 0 && (item->expandingDirections() & Qt::Horizontal))
                w = std::min(w + spare / expanding + (given++ < spare % expanding ? 1 : 0), item->maximumSize().width());
            // Measured after the widths are final, since a wrapping item's height depends on its
            // width.
            line_height = std::max(line_height, item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height());
        }
        if (apply) {
            int x = area.x();
            for (std::size_t i = first; i < last; ++i) {
                QLayoutItem* item = shown[i];
                const int w = widths[i - first];
                const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
                // Centred on the line, as a box layout centres a row.
                item->setGeometry(QRect(x, y + (line_height - h) / 2, w, h));
                x += w + gap;
            }
        }
        y += line_height + gap;
        first = last;
    }
    const QMargins m = contentsMargins();
    // The gap added after the last line is taken off again: two lines of 24 with gap 6 leave y at
    // 60 and give 54. With no items the max turns -gap into 0. The height of rect plays no part,
    // so _height can pass 0.
    return std::max(0, y - gap - area.y()) + m.top() + m.bottom();
}

}  // namespace velmora_saft::ui::widgets
