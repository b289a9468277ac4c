#pragma once
// Qt's own texts (dialog buttons, the file dialog, the edit menus) in Romanian, and the Romanian
// locale for Qt's dialogs. The program's own numbers never read the locale (core::num).
#include <QLocale>

class QCoreApplication;

namespace velmora_saft::ui::translation {

// The compiled catalogue in the resource folder (built from translations/qt_ro.ts).
inline constexpr const char* CATALOGUE = "translations/qt_ro.qm";
inline const QLocale LOCALE{QLocale::Romanian, QLocale::Romania};

// Makes LOCALE the default and installs the catalogue on `app` (the translator is the app's
// child); false when the catalogue is missing or unreadable, and Qt then speaks English.
bool install(QCoreApplication& app);

}  // namespace velmora_saft::ui::translation
