#pragma once
// run_busy: a short job on a plain thread while the GUI thread keeps processing events behind a
// delayed, application-modal busy dialog. To the caller it is a blocking call that returns the
// job's value or rethrows the job's exception.
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <QProgressDialog>
#include <QString>

#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/threads.h"

class QPushButton;
class QWidget;

namespace velmora_saft::ui::widgets {

// The busy dialog: an indeterminate bar, no cancel button, and neither Esc nor the close button
// closes it (a closed dialog would let the user start a second job or close what the job uses).
class BusyDialog : public QProgressDialog {
    Q_OBJECT
public:
    BusyDialog(QWidget* parent, const QString& text);
    void finish();  // the only way it closes
    // A button `text` that emits canceled() (the dialog stays until finish()); Esc and the close
    // button then emit close_asked(), for the owner to ask before it cancels.
    void offer_cancel(const QString& text);
    QPushButton* cancel_button() const { return cancel_; }
    // No button: Esc and the close button emit close_asked() (a job the user may stop).
    void allow_stop();

signals:
    void close_asked();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool finished_ = false;
    bool stoppable_ = false;
    QPushButton* cancel_ = nullptr;
};

inline constexpr std::chrono::milliseconds BUSY_DELAY{300};
inline constexpr std::chrono::milliseconds BUSY_SLICE{50};

// Waits for `ready` for BUSY_DELAY without processing events; if it is still not ready, shows the
// busy dialog and processes events in slices of BUSY_SLICE until it is. With `stop`, Esc and the
// dialog's close button call it, and again at every slice until the job has ended (a query that
// began just after the first call is stopped too); true when that happened.
bool _wait_busy(QWidget* parent, const QString& text, const std::function<bool(std::chrono::milliseconds)>& ready,
                const std::function<void()>& stop = {});

// Said by the InterruptedError of a job the user stopped.
inline constexpr const char* BUSY_STOPPED = "Operația a fost oprită.";

// `stop` (may be empty: the job cannot be stopped) runs on the GUI thread and must make the job
// end soon (interrupt its queries, set a flag it reads). A stopped job ends in InterruptedError,
// whatever it returned or threw.
template <class F>
auto run_busy(QWidget* parent, const QString& text, F&& fn, const std::function<void()>& stop)
    -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    std::promise<void> finished;
    auto future = finished.get_future();
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<R>, char, R>> value;
    std::thread worker([&] {
        core::threads::ensure_alt_stack();
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
            } else {
                value.emplace(fn());
            }
        } catch (...) {
            error = std::current_exception();
        }
        finished.set_value();
    });
    const bool stopped = _wait_busy(
        parent, text, [&](std::chrono::milliseconds d) { return future.wait_for(d) == std::future_status::ready; },
        stop);
    worker.join();
    if (stopped) throw core::InterruptedError(BUSY_STOPPED);
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>) return std::move(*value);
}

template <class F>
auto run_busy(QWidget* parent, const QString& text, F&& fn) -> std::invoke_result_t<F&> {
    return run_busy(parent, text, std::forward<F>(fn), std::function<void()>{});
}

}  // namespace velmora_saft::ui::widgets
