// The authority's first series (communiqué of 09.03.2023): ANAF-I.01 … ANAF-I.22 with I.06b and
// I.07b, in catalogue order.
#include "velmora_saft/rules/catalog.h"

namespace velmora_saft::rules::catalog {

using engine::Category;
using engine::Severity;

void _append_anaf1(std::vector<Rule>& out) {
    const std::string src = std::string(I1) + ", testul ";

    out.push_back(Rule{
        .id = "ANAF-I.15",
        .title = "Sold inițial + rulaje = sold final, pe fiecare cont",
        .category = Category::BALANCE,
        .severity = Severity::ERROR,
        .sql = ROLLFORWARD,
        .explanation = "Pentru fiecare cont: sold inițial + rulaj debitor − rulaj creditor = sold final (pentru "
                       "conturile de pasiv cu semn invers). Pentru conturile sintetice se iau rulajele tuturor "
                       "analiticelor.",
        .source = src + "15",
        .amount_col = "Diferență",
        .requires_ = {"gl_accounts"},
    });
}

}  // namespace velmora_saft::rules::catalog
