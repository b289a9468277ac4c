// The authority's second series (communiqué of 19.08.2024): eight tests over gl_tax that apply
// when TaxAccountingBasis is not I, in catalogue order.
#include "velmora_saft/rules/catalog.h"

namespace velmora_saft::rules::catalog {

using engine::Category;
using engine::Severity;

void _append_anaf2(std::vector<Rule>& out) {
    const std::string head = "SELECT " + std::string(GL_TAX_COLS);

    out.push_back(Rule{
        .id = "ANAF-II.04",
        .title = "TaxAmount ≠ 0 pe conturile de TVA 4426/4427/4428",
        .category = Category::VAT,
        .severity = Severity::ERROR,
        .sql = head +
               ", CASE WHEN starts_with(AccountID, '4426') THEN 'Testul 4 (4426)' "
               "WHEN starts_with(AccountID, '4427') THEN 'Testul 5 (4427)' ELSE 'Testul 6 (4428)' END AS \"Test\" "
               "FROM gl_tax WHERE " + std::string(VAT_ACC) + " AND COALESCE(TaxAmount, 0) <> 0",
        .explanation = "Pe liniile conturilor de TVA, TaxAmount trebuie să fie 0: TVA-ul se raportează pe linia bazei "
                       "(cheltuială, venit, imobilizare).",
        .source = std::string(I2) + ", testele 4, 5 și 6",
        .remedy = "Setați TaxAmount = 0 pe aceste linii și verificați că TVA-ul e pe linia bazei.",
        .amount_col = "TaxAmount",
        .applies = _not_invoice_basis,
        .requires_ = {"gl_entries"},
    });
}

}  // namespace velmora_saft::rules::catalog
