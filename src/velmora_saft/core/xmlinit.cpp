#include "velmora_saft/core/xmlinit.h"

#include <libxml/parser.h>

namespace velmora_saft::core::xmlinit {

void ensure_libxml_initialised() {
    // A function-local static: other threads wait until the first call has finished.
    static const bool done = [] {
        xmlInitParser();
        return true;
    }();
    (void)done;
}

}  // namespace velmora_saft::core::xmlinit
