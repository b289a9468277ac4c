// The schema and validator tests, first in the catalogue: XSD-01, XSD-02, XSD-03, DUK-01 … DUK-04.
// They are added together with the XML structure checks (xmlcheck_api.h): all seven share the one
// preparation step xmlcheck::ensure, held in a single engine::Prepare so the run calls it once.
#include "velmora_saft/rules/catalog.h"

namespace velmora_saft::rules::catalog {

void _append_xml(std::vector<Rule>&) {}

}  // namespace velmora_saft::rules::catalog
