#include "velmora_saft/entry.h"

#include <fstream>
#include <string>
#include <string_view>

#include "velmora_saft/selftest.h"

namespace velmora_saft::entry {

bool is_batch(int argc, const char* const* argv) noexcept {
    return argc >= 4 && argv[1] != nullptr && std::string_view(argv[1]) == BATCH_SWITCH;
}

int run_batch(const std::filesystem::path& xml, const std::filesystem::path& report) noexcept {
    try {
        return selftest::run(xml, report);
    } catch (...) {
        try {
            const std::string text = std::string("ESEC la pornire") + selftest::NEWLINE +
                                     selftest::_trace(std::current_exception(), "pornire");
            std::ofstream out(report, std::ios::binary | std::ios::trunc);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
        } catch (...) {
            // Nowhere left to report: the status says it.
        }
        return 1;
    }
}

}  // namespace velmora_saft::entry
