// The own tests on ledger balance and control totals (VMR-B) and on tax blocks (VMR-V).
#include "velmora_saft/rules/catalog.h"

namespace velmora_saft::rules::catalog {

using engine::Category;
using engine::Severity;

void _append_own_balance(std::vector<Rule>& out) { (void)out; }

}  // namespace velmora_saft::rules::catalog
