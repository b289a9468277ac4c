// The own tests against the nomenclatures (VMR-N).
#include "velmora_saft/rules/catalog.h"

namespace velmora_saft::rules::catalog {

using engine::Category;
using engine::Severity;

void _append_own_nomen(std::vector<Rule>& out) {
    out.push_back(Rule{
        .id = "VMR-N.07",
        .title = "IBAN invalid (cifra de control)",
        .category = Category::NOMEN,
        .severity = Severity::WARNING,
        .sql = "SELECT _table, _row, _line, IBANNumber AS \"IBAN\" FROM ("
               "SELECT 'header_bank' AS _table, _row, _line, IBANNumber FROM header_bank UNION ALL "
               "SELECT 'customers' AS _table, _row, _line, IBANNumber FROM customers UNION ALL "
               "SELECT 'suppliers' AS _table, _row, _line, IBANNumber FROM suppliers) AS b "
               "WHERE NULLIF(TRIM(IBANNumber), '') IS NOT NULL "
               "AND NOT iban_ok(UPPER(regexp_replace(IBANNumber, '\\s', '', 'g')))",
        .explanation = "IBAN-ul nu trece verificarea cifrei de control (ISO 13616, mod 97).",
    });
}

}  // namespace velmora_saft::rules::catalog
