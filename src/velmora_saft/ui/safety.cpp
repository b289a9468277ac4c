/*
 * Turns escaped exceptions and fatal signals into entries of one log file, and GUI-thread errors
 * into a warning box as well. SafeApplication::notify and the guarded slots pass exceptions to
 * _hook, which writes the entry, holds back repeats and queues show_box on the event loop;
 * _thread_hook stops after writing. Fatal signals take a separate path, on_fault, which uses the
 * descriptor that install() opened beforehand. The log writes are serialised by a mutex, while the
 * box flag and the table of recent errors have no lock and belong to the GUI thread.
 */
#include "velmora_saft/ui/safety.h"

#include <cxxabi.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <typeinfo>

#include <QCursor>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>

#ifdef _WIN32
// Windows: the crash handler is SetUnhandledExceptionFilter writing the fault and
// MiniDumpWriteDump's stack of every thread to the same log; not built here.
#else
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/core/threads.h"
#include "velmora_saft/ui/widgets.h"

namespace velmora_saft::ui::safety {

namespace fs = std::filesystem;

namespace {

// Set by install(); while it is empty, current_log() works the path out again at each use.
std::optional<fs::path> _LOG;
int _FAULT_FD = -1;
bool _SHOWING = false;
// Clock time at which an error was last passed on for showing, keyed by its kind and the start of
// its text.
std::map<std::pair<std::string, std::string>, double> _LAST;
std::mutex _write_lock;

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
Clock _clock = steady_seconds;

void default_box(QWidget* parent, const QString& title, const QString& text) {
    widgets::plain_box(parent, QMessageBox::Warning, title, text);
}
Box _box = default_box;

// The demangled name is allocated with malloc, hence std::free as the deleter. A name that cannot
// be demangled is returned as it came.
std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string two(int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

std::string now_stamp() {
    std::time_t t = std::time(nullptr);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 become 2024-03.
    const std::tm tm = core::platform::local_time(t);
    return std::to_string(tm.tm_year + 1900) + "-" + two(tm.tm_mon + 1) + "-" + two(tm.tm_mday) + " " +
           two(tm.tm_hour) + ":" + two(tm.tm_min) + ":" + two(tm.tm_sec);
}

// Line breaks of the entry's text become CR LF, as the rest of the log.
std::string crlf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A line feed that already follows a carriage return is left alone: "a\nb" gains one,
        // "a\r\nb" stays the same.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

// Rethrowing is how the type behind an exception_ptr is examined, here and in kind_of and text_of.
// The pointer must not be null, as std::rethrow_exception requires.
bool is_memory_error(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

fs::path current_log() { return _LOG ? *_LOG : log_path(); }

// The box runs its own event loop, in which another queued message may arrive; the flag drops that
// one, whose error is already in the log. Exceptions are swallowed so that the flag is always
// lowered again.
void show_box(std::string message) {
    if (_SHOWING) return;
    _SHOWING = true;
    try {
        // A wait cursor set by the work that failed would otherwise stay over the box.
        QApplication::restoreOverrideCursor();
        QString path;
        // Finding the path may fail by itself; the message is then shown with an empty path.
        try {
            path = QString::fromStdString(core::paths::to_utf8(current_log()));
        } catch (...) {
        }
        const QString text = QString::fromStdString(message) + "\n\n" + QString::fromUtf8(STAYS_OPEN) + "\n" + path;
        _box(QApplication::activeWindow(), QString::fromUtf8(BOX_TITLE), text);
    } catch (...) {
    }
    _SHOWING = false;
}

#ifndef _WIN32
// Returns string literals only, so the signal handler can call it without allocating.
const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV (acces invalid la memorie)";
        case SIGBUS: return "SIGBUS (eroare de magistrală)";
        case SIGILL: return "SIGILL (instrucțiune ilegală)";
        case SIGFPE: return "SIGFPE (eroare aritmetică)";
        case SIGABRT: return "SIGABRT (oprire forțată)";
        default: return "semnal fatal";
    }
}

// write may accept part of the data: if it takes 6 of 10 bytes, the loop goes on with the last 4.
// An error ends it quietly, as a crash handler has nowhere to report it.
void write_all(int fd, const char* s, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        if (w <= 0) return;
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Async-signal-safe: only write(2) and backtrace_symbols_fd on a descriptor opened at install.
void on_fault(int sig) {
    if (_FAULT_FD >= 0) {
        static const char head[] = "\r\n=== eroare fatală: ";
        write_all(_FAULT_FD, head, sizeof head - 1);
        const char* name = signal_name(sig);
        write_all(_FAULT_FD, name, std::strlen(name));
        static const char stack[] = "\r\nStiva firului care a căzut:\r\n";
        write_all(_FAULT_FD, stack, sizeof stack - 1);
        // A fixed array on the stack, because the heap may be what is damaged; deeper stacks are
        // cut at 64 frames.
        void* frames[64];
        int n = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, n, _FAULT_FD);
        write_all(_FAULT_FD, "\r\n", 2);
    }
    // Restoring the default action and raising the signal again lets the process end with the
    // original signal, so the system still sees a crash.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}
#endif

}  // namespace

fs::path log_path() { return core::paths::data_root() / LOG_NAME; }

void _write(const std::string& text) {
    const std::string entry = "\r\n=== " + now_stamp() + "\r\n" + crlf(text) + "\r\n";
    // Keeps entries from several threads from mixing. The file is opened anew for each entry,
    // independently of the descriptor on_fault uses, so the fault handler never needs this lock.
    std::lock_guard lock(_write_lock);
    try {
        std::ofstream out(current_log(), std::ios::binary | std::ios::app);
        if (out) out.write(entry.data(), static_cast<std::streamsize>(entry.size()));
    } catch (const fs::filesystem_error&) {
    } catch (const std::ios_base::failure&) {
    }
}

std::string kind_of(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // typeid on the reference gives the thrown class, not std::exception. A thrown value of
        // another type, such as an int, is named through the ABI call below, which works only
        // inside a handler.
        return demangle(typeid(e).name());
    } catch (...) {
        auto* type = abi::__cxa_current_exception_type();
        return type ? demangle(type->name()) : std::string("necunoscută");
    }
}

std::string text_of(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

std::string trace_of(std::exception_ptr error, const std::string& where) {
    return "Eroare în: " + where + "\n" + kind_of(error) + ": " + text_of(error) + "\n";
}

std::string _message(std::exception_ptr error) {
    std::string text = text_of(error);
    if (text.empty()) text = kind_of(error);
    std::string lower;
    lower.reserve(text.size());
    // Lowers ASCII letters only; the bytes of multi-byte UTF-8 characters fall outside A to Z and
    // pass unchanged.
    for (char c : text) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    // Memory shortage can also arrive as another exception type whose text mentions it, so the
    // wording is checked as well as the type.
    if (is_memory_error(error) || lower.find("out of memory") != std::string::npos ||
        lower.find("memory limit") != std::string::npos) {
        return MEMORY_SENTENCE;
    }
    if (core::text::length(text) < 600) return text;
    return std::string(core::text::cut(text, 600)) + "…";
}

void _hook(std::exception_ptr error, const std::string& where) {
    // Written before any check, so repeats that are not shown are still logged.
    _write(trace_of(error, where));
    if (_SHOWING) return;
    std::pair key{kind_of(error), std::string(core::text::cut(text_of(error), 200))};
    const double now = _clock();
    auto it = _LAST.find(key);
    // -60 lets a first occurrence through even when the clock reads 0, since -60 is not above 0 -
    // 30. An error shown at 100 is held at 120 (100 > 90) and shown again at 130 (100 > 100 is
    // false). Held repeats do not move the time, so a constant error returns about every 30
    // seconds.
    const double last = it == _LAST.end() ? -60.0 : it->second;
    if (last > now - HOLD_SECONDS) return;
    _LAST[key] = now;
    // Without an application object there is no event loop to show a box from, so the log entry is
    // all that remains.
    auto* app = QCoreApplication::instance();
    if (!app) return;
    // Shown from the event loop once the failing handler has returned.
    QMetaObject::invokeMethod(app, [message = _message(error)] { show_box(message); }, Qt::QueuedConnection);
}

void _thread_hook(std::exception_ptr error, const std::string& where) { _write(trace_of(error, where)); }

void install() {
    _LOG = log_path();
#ifndef _WIN32
    // A second call keeps the descriptor already open. If opening fails, no signal handlers are
    // set and the system's default actions remain.
    if (_FAULT_FD < 0) {
        // O_APPEND puts the crash text after whatever _write has added since, although that goes
        // through another descriptor.
        _FAULT_FD = ::open(_LOG->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (_FAULT_FD >= 0) {
        // Preload the unwinder so the handler does not allocate on first use.
        void* warm[2];
        ::backtrace(warm, 2);
        // Every thread the program starts sets up its own (core/threads); this is the main one's.
        core::threads::ensure_alt_stack();
        struct sigaction sa{};
        sa.sa_handler = on_fault;
        // SA_ONSTACK runs the handler on the alternate stack, without which a stack overflow would
        // leave it no room to run. SA_RESETHAND makes a second fault inside the handler end the
        // process instead of looping.
        sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(sig, &sa, nullptr);
    }
#endif
    core::threads::set_error_handler(&_thread_hook);
    // std::terminate may also be called with no exception active; then nothing is written here.
    // The abort raises SIGABRT, so on_fault, where installed, adds the call stack.
    std::set_terminate([] {
        if (auto error = std::current_exception()) _thread_hook(error, "terminare");
        std::abort();
    });
}

// An empty function restores the default, here and in set_box.
void set_clock(Clock clock) { _clock = clock ? std::move(clock) : Clock(steady_seconds); }
void set_box(Box box) { _box = box ? std::move(box) : Box(default_box); }
void _reset_for_tests() {
    _LAST.clear();
    _SHOWING = false;
    _LOG.reset();
}

// Exceptions must not unwind through Qt's event loop. False reports the event as not handled, and
// the loop carries on with the next one.
bool SafeApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        _hook(std::current_exception(), "eveniment");
        return false;
    }
}

}  // namespace velmora_saft::ui::safety
