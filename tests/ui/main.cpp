// The Qt tests run in one QApplication themed as the application is, so pictures look as on screen.
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#include "velmora_saft/ui/theme.h"

int main(int argc, char** argv) {
    // Also when CTest lists the tests at build time, outside the offscreen environment.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    velmora_saft::ui::theme::apply(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
