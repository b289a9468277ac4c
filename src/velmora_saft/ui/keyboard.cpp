#include "velmora_saft/ui/keyboard.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

namespace velmora_saft::ui::keyboard {

namespace {

class Filter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* receiver, QEvent* event) override { return _take(receiver, event); }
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
