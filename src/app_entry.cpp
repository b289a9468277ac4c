// Process entry: batch verification with --verifica, otherwise the window.
#include <iostream>
#include <string_view>

#include "velmora_saft/core/xmlinit.h"
#include "velmora_saft/entry.h"
#include "velmora_saft/ui/app.h"
#include "velmora_saft/version.h"

#ifdef _WIN32
#include <windows.h>

// The taskbar groups the windows under the application's own identity; the shell function is
// looked up at run time and skipped silently where it is missing.
static void set_app_user_model_id() {
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    if (!shell) return;
    using Fn = HRESULT(WINAPI*)(PCWSTR);
    if (auto fn = reinterpret_cast<Fn>(GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID")))
        fn(L"Velmora.SAF-T Lumeris");
}
#endif

int main(int argc, char** argv) {
    using namespace velmora_saft;
#ifdef _WIN32
    set_app_user_model_id();
#endif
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
