#include "velmora_saft/entry.h"

#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "velmora_saft/core/outputs.h"
#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/temp_file.h"
#include "velmora_saft/selftest.h"

namespace velmora_saft::entry {

bool is_batch(int argc, const char* const* argv) noexcept {
    return argc >= 4 && argv[1] != nullptr && std::string_view(argv[1]) == BATCH_SWITCH;
}

namespace {

int run_chain(const std::filesystem::path& xml, const std::filesystem::path& report) noexcept {
    try {
        return selftest::run(xml, report);
    } catch (const core::outputs::OutputError& e) {
        // The report path is the input itself, or no file at all: nothing may be written there.
        try {
            std::cerr << e.what() << std::endl;
        } catch (...) {
        }
        return 1;
    } catch (...) {
        try {
            const std::string text = std::string("ESEC la pornire") + selftest::NEWLINE +
                                     selftest::_trace(std::current_exception(), "pornire");
            core::temp_file::write_file(report, text);
        } catch (...) {
            // Nowhere left to report: the status says it.
        }
        return 1;
    }
}

}  // namespace

int run_batch(const std::filesystem::path& xml, const std::filesystem::path& report) noexcept {
    selftest::_reset_stop();
    // Interrupted, the chain still deletes its folder and reports; the status is then 1.
    std::unique_ptr<core::platform::SignalWatch> watch;
    try {
        watch = std::make_unique<core::platform::SignalWatch>([](int signal) { selftest::stop(signal); });
    } catch (...) {
    }
    const int code = run_chain(xml, report);
    watch.reset();
    return selftest::stopped_by() ? 1 : code;
}

}  // namespace velmora_saft::entry
