#pragma once
// The one QApplication of the UI tests and the pictures they leave in build/shots.
#include <filesystem>
#include <string>

#include <QApplication>
#include <QWidget>

namespace saft_ui_test {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    static QApplication instance(argc, argv);
    return instance;
}

// Writes the widget's picture to build/shots/<name>.png and returns the path.
inline std::filesystem::path shot(QWidget& widget, const std::string& name) {
    std::filesystem::path dir = SAFT_SHOTS_DIR;
    std::filesystem::create_directories(dir);
    auto path = dir / (name + ".png");
    widget.grab().save(QString::fromStdString(path.string()));
    return path;
}

}  // namespace saft_ui_test
