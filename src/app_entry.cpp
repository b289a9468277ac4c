// Process entry: batch verification with --verifica, otherwise the window.
#include <iostream>
#include <string_view>

#include "velmora_saft/core/xmlinit.h"
#include "velmora_saft/entry.h"
#include "velmora_saft/ui/app.h"
#include "velmora_saft/version.h"

int main(int argc, char** argv) {
    using namespace velmora_saft;
    core::xmlinit::ensure_libxml_initialised();  // before any thread starts
    if (entry::is_batch(argc, argv)) return entry::run_batch(argv[2], argv[3]);
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::cout << "SAF-T Lumeris " << VERSION << "\n";
            return 0;
        }
    }
    return ui::app::main(argc, argv);
}
