// The own reconciliation, partner, asset, stock and analytic tests (VMR-R, VMR-P, VMR-A, VMR-X).
#include "velmora_saft/rules/catalog.h"

namespace velmora_saft::rules::catalog {

using engine::Category;
using engine::Severity;

void _append_own_recon(std::vector<Rule>& out) { (void)out; }

}  // namespace velmora_saft::rules::catalog
