// The Qt tests run in one QApplication themed as the application is, so pictures look as on screen.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <gtest/gtest.h>
#include <unistd.h>

#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/theme.h"
#include "velmora_saft/ui/translation.h"

int main(int argc, char** argv) {
    // Also when CTest lists the tests at build time, outside the offscreen environment.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The error log and projects of the tests stay out of the user's data folder.
    const auto home = std::filesystem::temp_directory_path() / ("saft-ui-" + std::to_string(::getpid()));
    if (std::getenv("VELMORA_SAFT_HOME") == nullptr) ::setenv("VELMORA_SAFT_HOME", home.c_str(), 1);
    QApplication app(argc, argv);
    velmora_saft::ui::translation::install(app);
    velmora_saft::ui::theme::apply(app);
    // An error reported by a widget under test must never open a modal box nobody closes.
    velmora_saft::ui::safety::set_box([](QWidget*, const QString&, const QString&) {});
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return status;
}
