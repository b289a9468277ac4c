#pragma once
// Crash safety: what escapes on the GUI thread is logged and shown (at most once per 30 s for the
// same error) while the application stays open; what escapes a plain background thread is only
// logged; a native crash leaves its fault and call stack in the same log.
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include <QApplication>
#include <QString>

class QWidget;

namespace velmora_saft::ui::safety {

inline constexpr const char* LOG_NAME = "jurnal_erori.txt";
inline constexpr double HOLD_SECONDS = 30.0;
inline constexpr const char* BOX_TITLE = "A apărut o eroare";
inline constexpr const char* MEMORY_SENTENCE =
    "Operația cere mai multă memorie decât este liberă. Închideți alte programe sau folosiți filtrele "
    "(de exemplu „Doar rândurile cu probleme” sau căutarea), ca să încărcați mai puține rânduri deodată.";
inline constexpr const char* STAYS_OPEN =
    "Aplicația rămâne deschisă; puteți continua lucrul. Detaliile tehnice sunt în:";

// The data root joined with "jurnal_erori.txt"; creates the data root; file-system errors reach
// the caller.
std::filesystem::path log_path();

// Appends one entry (CR LF, "=== date time", the text, CR LF); file-system errors are swallowed.
void _write(const std::string& text);

// The kind of an exception (its demangled type name) and its message.
std::string kind_of(std::exception_ptr error);
std::string text_of(std::exception_ptr error);
// The entry text of an exception: where it was caught, then "kind: message".
std::string trace_of(std::exception_ptr error, const std::string& where);

// The sentence the warning box shows.
std::string _message(std::exception_ptr error);

// Handles one exception that escaped on the GUI thread: logs it, then shows it unless a box is
// open or the same error was shown less than 30 s ago. The box is shown later, from the event loop,
// never from inside the failing handler (a paint event, a slot).
void _hook(std::exception_ptr error, const std::string& where = "interfață");

// Logs an exception that escaped a plain background thread; nothing is shown.
void _thread_hook(std::exception_ptr error, const std::string& where = "fir de lucru");

// Installs the crash handler (fault signals) on the log held open; called once, before the Qt
// application exists. Errors opening the log for the crash handler are swallowed.
void install();

// Seams for tests: the monotonic clock (seconds) and the warning box.
using Clock = std::function<double()>;
using Box = std::function<void(QWidget* parent, const QString& title, const QString& text)>;
void set_clock(Clock clock);
void set_box(Box box);
void _reset_for_tests();

// QApplication whose notify() catches what an event handler lets escape and hands it to _hook.
class SafeApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

// Runs a slot body; an exception goes to _hook instead of through Qt.
template <class F>
auto guarded(F fn, std::string where = "acțiune") {
    return [fn = std::move(fn), where = std::move(where)](auto&&... args) {
        try {
            // Qt drops a signal's extra arguments for a slot that takes fewer; so does this.
            if constexpr (std::is_invocable_v<const F&, decltype(args)...>) {
                fn(std::forward<decltype(args)>(args)...);
            } else {
                fn();
            }
        } catch (...) {
            _hook(std::current_exception(), where);
        }
    };
}

// Runs a background-thread body; an exception is logged only.
template <class F>
void guarded_thread_body(F&& fn, const std::string& where = "fir de lucru") {
    try {
        fn();
    } catch (...) {
        _thread_hook(std::current_exception(), where);
    }
}

}  // namespace velmora_saft::ui::safety
