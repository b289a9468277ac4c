/*
 * Runs a thread's body so that no exception leaves it and signal handlers can have a stack of
 * their own. run_body sets up that stack, calls the body and passes what escapes to the handler, a
 * function pointer all threads share through an atomic.
 */
#include "velmora_saft/core/threads.h"

#include <atomic>
#include <cstdio>
#include <memory>

#ifndef _WIN32
#include <signal.h>
#endif

namespace velmora_saft::core::threads {

namespace {

void to_stderr(std::exception_ptr error, const std::string& where) {
    std::string text = "?";
    try {
        // Rethrown to reach its type; anything not derived from std::exception keeps the "?" text.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "Eroare în: %s\n%s\n", where.c_str(), text.c_str());
}

std::atomic<ErrorHandler> handler{to_stderr};

#ifndef _WIN32
// Enough for the crash handler's backtrace; freed when the thread ends.
constexpr std::size_t ALT_STACK_BYTES = 1 << 16;

class AltStack {
public:
    AltStack() {
        stack_t current{};
        // A stack that is already set stays in use. memory_ is then null, which tells the
        // destructor there is nothing to undo.
        if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
        memory_ = std::make_unique<char[]>(ALT_STACK_BYTES);
        stack_t ss{};
        ss.ss_sp = memory_.get();
        ss.ss_size = ALT_STACK_BYTES;
        if (::sigaltstack(&ss, nullptr) != 0) memory_.reset();
    }
    AltStack(const AltStack&) = delete;
    AltStack& operator=(const AltStack&) = delete;
    ~AltStack() {
        if (!memory_) return;
        // Switched off before memory_ is freed, so no signal can arrive on released memory.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }

private:
    std::unique_ptr<char[]> memory_;
};
#endif

}  // namespace

void ensure_alt_stack() {
#ifndef _WIN32
    // Built on the first call in each thread; later calls do nothing.
    thread_local AltStack stack;
    (void)stack;
#endif
    // Windows: stack overflows reach the unhandled-exception filter on the guard page; nothing to do.
}

void set_error_handler(ErrorHandler h) { handler.store(h ? h : to_stderr); }

void run_body(const std::string& where, const std::function<void()>& body) noexcept {
    try {
        ensure_alt_stack();
        body();
    } catch (...) {
        try {
            // A throwing handler is swallowed too, as leaving a noexcept function would end the
            // process.
            handler.load()(std::current_exception(), where);
        } catch (...) {
        }
    }
}

}  // namespace velmora_saft::core::threads
