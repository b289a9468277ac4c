// The Qt tests run in one QApplication themed as the application is, so pictures look as on screen.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <QApplication>
#include <gtest/gtest.h>
#include <unistd.h>

#include "velmora_saft/core/store.h"
#include "velmora_saft/ui/keyboard.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/theme.h"
#include "velmora_saft/ui/translation.h"

namespace {

void silent_box(QWidget*, const QString&, const QString&) {}

// Every test starts clean: what earlier tests queued (a box to show, a deferred delete) is
// delivered now, under the silent box, and the 30-second memory of shown errors is forgotten.
class CleanStart : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        namespace safety = velmora_saft::ui::safety;
        safety::set_box(silent_box);
        safety::set_clock({});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        safety::_reset_for_tests();
    }
};

}  // namespace

// `ui_tests --hold-project DB`: another window of the application, as the tests need one: opens the
// project, says "ready" on its output and holds it until its input closes.
int hold_project(const char* db) {
    try {
        velmora_saft::core::store::Project project(db);
        std::cout << "ready" << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {}
        return 0;
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
        return 1;
    }
}

// `ui_tests --build-project XML MARK`: another window analysing a file, as the tests need one: once
// its input closes, builds the file's project as the analysis does, stores a table named MARK in
// it (the user's correction) and says "stored", or "refused: " and the sentence, or "error: ".
int build_project(const char* xml, const char* mark) {
    std::string line;
    while (std::getline(std::cin, line)) {}
    try {
        auto project = velmora_saft::core::store::Project::build({xml});
        project->con.execute(std::string("CREATE TABLE ") + mark + " (x INTEGER)");
        project->close();
        std::cout << "stored" << std::endl;
    } catch (const velmora_saft::core::SaftError& e) {
        std::cout << "refused: " << e.what() << std::endl;
    } catch (const std::exception& e) {
        std::cout << "error: " << e.what() << std::endl;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--hold-project") return hold_project(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "--build-project") return build_project(argv[2], argv[3]);
    // Also when CTest lists the tests at build time, outside the offscreen environment.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Offscreen, a desktop screen (Qt's own is 800x600), or the one SAFT_TEST_SCREEN names.
    if (std::string(std::getenv("QT_QPA_PLATFORM")) == "offscreen") {
        const char* screen = std::getenv("SAFT_TEST_SCREEN");
        const std::string config = std::string(SAFT_SCREENS_DIR "/") + (screen ? screen : "1920x1080") + ".json";
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    }
    // The error log and projects of the tests stay out of the user's data folder.
    const auto home = std::filesystem::temp_directory_path() / ("saft-ui-" + std::to_string(::getpid()));
    if (std::getenv("VELMORA_SAFT_HOME") == nullptr) ::setenv("VELMORA_SAFT_HOME", home.c_str(), 1);
    QApplication app(argc, argv);
    velmora_saft::ui::translation::install(app);
    velmora_saft::ui::theme::apply(app);
    velmora_saft::ui::keyboard::install(app);
    // An error reported by a widget under test must never open a modal box nobody closes.
    velmora_saft::ui::safety::set_box(silent_box);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new CleanStart);
    const int status = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return status;
}
