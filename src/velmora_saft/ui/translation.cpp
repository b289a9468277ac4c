/*
 * Changes the default locale before loading the catalogue into a translator, so the locale stays
 * changed even when loading fails and the translator is deleted.
 */
#include "velmora_saft/ui/translation.h"

#include <QCoreApplication>
#include <QString>
#include <QTranslator>

#include "velmora_saft/core/paths.h"
#include "velmora_saft/resources.h"

namespace velmora_saft::ui::translation {

bool install(QCoreApplication& app) {
    QLocale::setDefault(LOCALE);
    auto* qt = new QTranslator(&app);
    if (!qt->load(QString::fromStdString(core::paths::to_utf8(resources::path(CATALOGUE))))) {
        delete qt;
        return false;
    }
    return QCoreApplication::installTranslator(qt);
}

}  // namespace velmora_saft::ui::translation
