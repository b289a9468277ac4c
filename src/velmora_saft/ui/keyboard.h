#pragma once
// The keys users of Windows expect in every window of the application: Enter presses the focused
// button, on a page as in a dialog (where it would otherwise press the default button), and
// Shift+F10 opens the focused widget's context menu, as the Menu key does.
class QApplication;
class QEvent;
class QObject;

namespace velmora_saft::ui::keyboard {

// Installs the keys on the application. Once, on the GUI thread, before any window is shown.
void install(QApplication& app);

// What the application-wide filter does with one event on its way to `receiver`: true when it took
// the event (the receiver then never sees it).
bool _take(QObject* receiver, QEvent* event);

}  // namespace velmora_saft::ui::keyboard
