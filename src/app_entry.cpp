// Process entry: batch mode with --verifica, otherwise the window.
#include <iostream>
#include <string_view>

#include "velmora_saft/core/xmlinit.h"
#include "velmora_saft/version.h"

int main(int argc, char** argv) {
    velmora_saft::core::xmlinit::ensure_libxml_initialised();  // before any thread starts
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::cout << "SAF-T Lumeris " << velmora_saft::VERSION << "\n";
            return 0;
        }
    }
    std::cout << velmora_saft::DESCRIPTION << "\nversiunea " << velmora_saft::VERSION << "\n";
    return 0;
}
