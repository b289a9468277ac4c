#pragma once
// Stand-ins for two services of the window foundation that are not written yet: the busy runner
// and the handler of unexpected errors. Callers include this header only; when the real ones
// exist, the calls below move to them and this file goes.
#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <exception>
#include <future>
#include <thread>

class QWidget;

namespace velmora_saft::ui::standin {

// Runs `fn` on a plain thread and gives its result, or raises its exception again here. The GUI
// thread keeps processing events while it waits (the real runner also shows a busy dialog).
template <class Fn>
auto run_busy(QWidget* parent, const QString& text, Fn fn) -> decltype(fn()) {
    (void)parent;
    (void)text;
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    std::thread worker(std::move(task));
    using namespace std::chrono_literals;
    if (result.wait_for(300ms) != std::future_status::ready) {
        while (result.wait_for(50ms) != std::future_status::ready)
            if (QCoreApplication::instance()) QCoreApplication::processEvents();
    }
    worker.join();
    return result.get();
}

// Reports the exception being handled (call inside a catch block) so that it never crosses Qt:
// written to the error stream with `where`, the Qt operation that caught it.
void report_exception(const char* where) noexcept;

}  // namespace velmora_saft::ui::standin
