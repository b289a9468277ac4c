#include "velmora_saft/ui/app.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>

#include <QIcon>
#include <QMetaObject>
#include <QString>

#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/temp_file.h"
#include "velmora_saft/entry.h"
#include "velmora_saft/selftest.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/resources.h"
#include "velmora_saft/ui/keyboard.h"
#include "velmora_saft/ui/main_window.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/theme.h"
#include "velmora_saft/ui/translation.h"

namespace velmora_saft::ui::app {

namespace fs = std::filesystem;

std::vector<fs::path> _command_line_files(const std::vector<std::string>& args) {
    std::vector<fs::path> out;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 4) continue;
        std::string tail = a.substr(a.size() - 4);
        for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (tail != ".xml") continue;
        const fs::path p = core::paths::from_utf8(a);
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) out.push_back(p);
    }
    return out;
}

namespace {

// The window a signal closes, while the event loop runs; the signal is kept for the status.
struct SignalTarget {
    std::mutex m;
    main_window::MainWindow* window = nullptr;
    int signal = 0;
};

SignalTarget& signal_target() {
    static auto* t = new SignalTarget;  // never destroyed: a signal may come while statics go
    return *t;
}

// On the signal watch's thread: the close itself runs on the GUI thread, as a close request.
void on_signal(int signal) {
    SignalTarget& t = signal_target();
    std::lock_guard lock(t.m);
    if (!t.signal) t.signal = signal;
    if (main_window::MainWindow* w = t.window)
        QMetaObject::invokeMethod(w, [w, signal] { w->close_on_signal(signal); }, Qt::QueuedConnection);
}

void set_signal_target(main_window::MainWindow* window) {
    SignalTarget& t = signal_target();
    std::lock_guard lock(t.m);
    t.window = window;
    if (window && t.signal) {
        const int signal = t.signal;
        QMetaObject::invokeMethod(window, [window, signal] { window->close_on_signal(signal); }, Qt::QueuedConnection);
    }
}

int signalled() {
    SignalTarget& t = signal_target();
    std::lock_guard lock(t.m);
    return t.signal;
}

}  // namespace

void _prune() noexcept {
    try {
        core::store::prune_old_projects();
    } catch (...) {
    }
}

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    // A caller with its own argument list may ask for the batch verification here too; its
    // failure goes to the caller unguarded.
    if (entry::is_batch(argc, argv)) return selftest::run(core::paths::from_utf8(args[2]), core::paths::from_utf8(args[3]));

    // SIGINT, SIGTERM and SIGHUP close the window as a close request does, so nothing unfinished
    // stays behind. Made before any other thread, which then inherits the blocked mask.
    std::unique_ptr<core::platform::SignalWatch> watch;
    try {
        watch = std::make_unique<core::platform::SignalWatch>(on_signal);
    } catch (...) {
    }

    try {
        safety::install();
    } catch (const std::exception& e) {
        // No data folder: nothing can be logged and no window shown.
        std::cerr << e.what() << std::endl;
        return 1;
    }
    _prune();

    int qt_argc = argc;
    safety::SafeApplication application(qt_argc, argv);
    // Qt put the process in the user's locale; the workbook writer prints numbers with printf.
    std::setlocale(LC_NUMERIC, "C");
    int status = 1;
    bool abandoned = false;
    try {
        QApplication::setApplicationName(QString::fromUtf8(APP_NAME));
        QApplication::setOrganizationName(QString::fromUtf8(ORG_NAME));
        const fs::path icon = resources::path(ICON);
        std::error_code ec;
        if (fs::is_regular_file(icon, ec))
            QApplication::setWindowIcon(QIcon(QString::fromStdString(core::paths::to_utf8(icon))));
        translation::install(application);  // missing: Qt's texts stay English
        theme::apply(application);
        keyboard::install(application);

        auto window = std::make_unique<main_window::MainWindow>();
        window->show_on_screen();
        struct Target {
            explicit Target(main_window::MainWindow* w) { set_signal_target(w); }
            ~Target() { set_signal_target(nullptr); }
        } target(window.get());
        if (auto files = _command_line_files(args); !files.empty() && !signalled()) window->analyze(files, false);
        status = QApplication::exec();
        set_signal_target(nullptr);  // before the window goes
        abandoned = window->abandoned();
        if (!abandoned) window.reset();
        else (void)window.release();  // its analysis thread still runs: nothing of it is destroyed
    } catch (...) {
        safety::_write(safety::trace_of(std::current_exception(), "pornire"));
        status = 1;
    }
    if (signalled()) status = 1;
    if (abandoned) {
        // A thread still inside a query: end here, without destructors that would wait for it or
        // abort on it.
        core::temp_file::remove_all();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace velmora_saft::ui::app
