/*
 * Rethrows the exception being handled to learn its type and prints one line about it; returns at
 * once when there is none.
 */
#include "velmora_saft/ui/standin.h"

#include <cstdio>
#include <stdexcept>

namespace velmora_saft::ui::standin {

void report_exception(const char* where) noexcept {
    if (!std::current_exception()) return;
    try {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[%s] %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "[%s] unknown error\n", where);
    }
}

}  // namespace velmora_saft::ui::standin
