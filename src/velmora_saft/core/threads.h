#pragma once
// Threads the program starts. Each gets an alternate signal stack of its own, so that a stack
// overflow still reaches the crash handler, and an exception that escapes its body ends only that
// thread: it goes to the error handler (standard error until the window application installs the
// error log).
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace velmora_saft::core::threads {

// Gives the calling thread an alternate signal stack for as long as it runs; nothing when it has
// one already (the main thread's, a sanitizer's).
void ensure_alt_stack();

using ErrorHandler = void (*)(std::exception_ptr error, const std::string& where);
// Where exceptions that escape a thread body go; none restores the default (standard error).
void set_error_handler(ErrorHandler handler);

// Runs a thread body on the calling thread: alternate stack first, then `body`; what escapes is
// handed to the error handler and not rethrown.
void run_body(const std::string& where, const std::function<void()>& body) noexcept;

// A std::thread whose body runs through run_body.
template <class F>
std::thread start(std::string where, F&& body) {
    return std::thread([where = std::move(where), body = std::forward<F>(body)]() mutable {
        run_body(where, [&] { body(); });
    });
}

}  // namespace velmora_saft::core::threads
