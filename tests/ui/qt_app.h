#pragma once
// The Qt tests need one QApplication; created on first use when the test main has none. Pictures
// of widgets go to build/shots (beside build/bin) for a person to look at.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdlib>

namespace saft_test {

inline void ensure_qt_app() {
    if (QCoreApplication::instance()) return;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own statics may already be gone.
    static auto* app = new QApplication(argc, argv);
    (void)app;
}

// Writes the widget, laid out at width x height, to build/shots/<name>.png.
inline QImage shot(QWidget& w, const QString& name, int width, int height) {
    w.resize(width, height);
    w.show();
    QCoreApplication::processEvents();
    const QPixmap picture = w.grab();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../shots");
    QDir().mkpath(dir);
    picture.save(dir + QStringLiteral("/") + name + QStringLiteral(".png"));
    return picture.toImage();
}

}  // namespace saft_test
