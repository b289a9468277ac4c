#include "velmora_saft/ui/keyboard.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include "velmora_saft/ui/theme.h"

namespace velmora_saft::ui::keyboard {

namespace {

// A ring around a frameless text area that has the focus (the header's and the detail's texts):
// drawn just outside it, over nothing it shows, so the area keeps its size and its lines.
class Ring : public QFocusFrame {
public:
    using QFocusFrame::QFocusFrame;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(theme::Brand::PRIMARY_LIGHT), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
};

// A scroll area that draws no frame of its own shows nothing when it has the focus.
bool bare_area(QObject* o) {
    auto* area = qobject_cast<QAbstractScrollArea*>(o);
    return area && !qobject_cast<QAbstractItemView*>(o) && area->frameShape() == QFrame::NoFrame &&
           area->focusPolicy() != Qt::NoFocus;
}

class Filter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && bare_area(receiver)) {
            if (!ring_) ring_ = new Ring();
            ring_->setWidget(static_cast<QWidget*>(receiver));
        } else if (event->type() == QEvent::FocusOut && ring_ && ring_->widget() == receiver) {
            ring_->setWidget(nullptr);
        }
        return _take(receiver, event);
    }

private:
    QPointer<Ring> ring_;
};

bool is_enter(const QKeyEvent& key) {
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
           (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Where the Menu key puts a widget's menu: the current cell of a grid or list, brought into view,
// the text cursor of a field, else the widget's middle. In the coordinates a keyboard context-menu
// event carries for the widget (a scroll area's: its viewport's).
QPoint menu_point(QWidget* w) {
    if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        const QModelIndex current = view->currentIndex();
        if (current.isValid()) {
            view->scrollTo(current);
            return view->visualRect(current).center();
        }
        return view->viewport()->rect().center();
    }
    const QRect cursor = w->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    return cursor.isValid() && w->rect().contains(cursor.center()) ? cursor.center() : w->rect().center();
}

}  // namespace

bool _take(QObject* receiver, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !receiver->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(receiver);
    const auto& key = *static_cast<QKeyEvent*>(event);

    if (is_enter(key)) {
        // A push or tool button with the focus; check boxes and the rest keep Enter for the dialog.
        auto* button = qobject_cast<QAbstractButton*>(w);
        if (!button || !(qobject_cast<QPushButton*>(w) || qobject_cast<QToolButton*>(w))) return false;
        if (!button->hasFocus() || !button->isEnabled() || !button->isVisible()) return false;
        if (!key.isAutoRepeat()) button->click();  // one press, one action: a held key repeats nothing
        return true;
    }

    if (key.key() == Qt::Key_F10 && (key.modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier) {
        // Only on its first stop (the focus widget) and not inside an open menu.
        if (QApplication::activePopupWidget() || w != QApplication::focusWidget() || !w->isEnabled()) return false;
        if (key.isAutoRepeat()) return true;
        const QPoint at = menu_point(w);
        QWidget* origin = w;
        if (auto* view = qobject_cast<QAbstractItemView*>(w)) origin = view->viewport();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, origin->mapToGlobal(at), key.modifiers());
        QApplication::sendEvent(w, &menu);
        return true;
    }
    return false;
}

void install(QApplication& app) {
    app.installEventFilter(new Filter(&app));
}

}  // namespace velmora_saft::ui::keyboard
