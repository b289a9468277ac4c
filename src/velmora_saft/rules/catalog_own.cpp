// The application's own tests, in catalogue order: balances and control totals (VMR-B), tax
// blocks (VMR-V), nomenclatures (VMR-N), reconciliations (VMR-R), partner balances (VMR-P), assets
// and stocks (VMR-A) and analytics (VMR-X.01, the last test of the catalogue).
#include "velmora_saft/rules/catalog.h"

namespace velmora_saft::rules::catalog {

using engine::Category;
using engine::Severity;

void _append_own(std::vector<Rule>& out) {
    _append_own_balance(out);
    _append_own_nomen(out);
    _append_own_recon(out);
}

}  // namespace velmora_saft::rules::catalog
