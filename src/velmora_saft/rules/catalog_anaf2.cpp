// The authority's second series (communiqué of 19.08.2024): eight tests over gl_tax that apply
// when TaxAccountingBasis is not I, in catalogue order.
#include "velmora_saft/rules/catalog.h"

namespace velmora_saft::rules::catalog {

using engine::Category;
using engine::Severity;

namespace {

// Every test of the series reads gl_tax with the shared column list; only the tail differs.
Rule anaf2(std::string id, std::string title, std::string tail, std::string explanation, std::string test_no,
           std::string remedy = {}, std::optional<std::string> amount_col = "TaxAmount") {
    // The shared SELECT is joined directly to tail, so each tail must begin with a space or a
    // comma: " FROM gl_tax ..." in most tests, ", CASE ... FROM gl_tax ..." where a test adds a
    // column. Callers pass std::nullopt for amount_col when TaxAmount is not the figure to show,
    // and leave remedy empty when there is no fixed advice. Designated initializers must keep the
    // order in which Rule declares its fields.
    return Rule{
        .id = std::move(id),
        .title = std::move(title),
        .category = Category::VAT,
        .severity = Severity::ERROR,
        .sql = "SELECT " + std::string(GL_TAX_COLS) + tail,
        .explanation = std::move(explanation),
        .source = std::string(I2) + std::move(test_no),
        .remedy = std::move(remedy),
        .amount_col = std::move(amount_col),
        .applies = _not_invoice_basis,
        .requires_ = {"gl_entries"},
    };
}

}  // namespace

// Rules are added at the end of out and nothing already there is touched, so the order of the
// push_back calls is the catalogue order. ANAF-II.04 stands for tests 4, 5 and 6, which is why no
// rule carries the numbers 05 or 06.
void _append_anaf2(std::vector<Rule>& out) {
    // VAT_ACC is spliced in as a whole condition, before AND in ANAF-II.04 and after NOT in
    // ANAF-II.11. It must therefore hold together as one operand, with brackets around any OR.
    const std::string vat_acc(VAT_ACC);

    // COALESCE turns a missing amount into 0, so only a real non-zero value is reported: 19 and
    // -19 are both hits, null is not.
    out.push_back(anaf2("ANAF-II.01", "TaxType 300 cu cod 000000 și TaxAmount ≠ 0",
                        " FROM gl_tax WHERE TaxType = '300' AND TaxCode = '000000' AND COALESCE(TaxAmount, 0) <> 0",
                        "Codul de taxă 000000 nu poate avea TVA. O linie cu TaxType 300 și TaxAmount diferit de 0 "
                        "trebuie să aibă un cod de taxă din nomenclator.",
                        ", testul 1"));

    // Differs from ANAF-II.01 only in TaxType, so one row can never be reported by both.
    out.push_back(anaf2("ANAF-II.03", "TaxType 000 cu cod 000000 și TaxAmount ≠ 0",
                        " FROM gl_tax WHERE TaxType = '000' AND TaxCode = '000000' AND COALESCE(TaxAmount, 0) <> 0",
                        "Liniile fără TVA (TaxType 000, cod 000000) nu pot avea TaxAmount diferit de 0.",
                        ", testul 3"));

    // The ELSE label covers whatever VAT_ACC accepts beyond 4426 and 4427, so a wider VAT_ACC
    // would show other accounts as test 6. A row on 4427.01 with TaxAmount 19 is labelled "Testul
    // 5 (4427)".
    out.push_back(anaf2("ANAF-II.04", "TaxAmount ≠ 0 pe conturile de TVA 4426/4427/4428",
                        ", CASE WHEN starts_with(AccountID, '4426') THEN 'Testul 4 (4426)' "
                        "WHEN starts_with(AccountID, '4427') THEN 'Testul 5 (4427)' ELSE 'Testul 6 (4428)' END "
                        "AS \"Test\" FROM gl_tax WHERE " + vat_acc + " AND COALESCE(TaxAmount, 0) <> 0",
                        "Pe liniile conturilor de TVA, TaxAmount trebuie să fie 0: TVA-ul se raportează pe linia bazei "
                        "(cheltuială, venit, imobilizare).",
                        ", testele 4, 5 și 6",
                        "Setați TaxAmount = 0 pe aceste linii și verificați că TVA-ul e pe linia bazei."));

    // Codes outside the nomenclature are left alone: that keeps the VAT payment lines (000000 with
    // TaxType 301-304) out.
    out.push_back(anaf2("ANAF-II.07", "Cod de taxă TVA raportat cu TaxType diferit de 300",
                        " FROM gl_tax WHERE TaxCode IN (SELECT code FROM nomen_tax_codes) "
                        "AND COALESCE(TRIM(TaxType), '') <> '300'",
                        "Pe liniile cu un cod de taxă TVA din nomenclatorul ANAF (achiziții, livrări, note contabile), "
                        "TaxType trebuie să fie 300. Valorile 301, 302, … 390 sunt de fapt începutul codului de taxă. "
                        "TaxType 301–304 (perioada TVA) se folosește doar la plata TVA către buget, cu codul 000000, și "
                        "nu e semnalat (răspunsurile ANAF la întrebările SAF-T v1.2, răspunsurile 4 și 6 la TaxTable / "
                        "Payments).",
                        ", testul 7", "Corectați TaxType la 300 pe aceste linii.", std::nullopt));

    // EXEMPT_SALES goes between the brackets of IN, so it has to be a comma-separated list of SQL
    // literals.
    out.push_back(anaf2("ANAF-II.08", "TVA pe livrări scutite / neimpozabile",
                        " FROM gl_tax WHERE TaxCode IN (" + EXEMPT_SALES + ") AND COALESCE(TaxAmount, 0) <> 0",
                        "Codurile de taxă pentru livrările scutite, neimpozabile sau cu taxare inversă (rândurile 1, 2, "
                        "3, 3.1, 4, 13, 14, 15 din D300) trebuie să aibă TaxAmount 0.",
                        ", testul 8"));

    // Here a missing amount counts as 0 and is a hit. Lines on 4426 and 4427 are left out because
    // ANAF-II.04 wants 0 there; otherwise such a line would fail one test or the other whatever
    // its amount. No amount column is given, since it would be 0 or empty on each hit.
    out.push_back(anaf2("ANAF-II.09", "Taxare inversă fără TVA calculat",
                        " FROM gl_tax WHERE TaxCode IN (" + REVERSE_CHARGE +
                            ") AND COALESCE(TaxAmount, 0) = 0 AND NOT starts_with(AccountID, '4426') "
                            "AND NOT starts_with(AccountID, '4427')",
                        "Pentru achizițiile cu taxare inversă (rândurile 5–8 și 12 din D300), linia bazei trebuie să "
                        "aibă TaxAmount diferit de 0.",
                        ", testul 9", {}, std::nullopt));

    // The same condition as ANAF-II.08, applied to the purchase codes.
    out.push_back(anaf2("ANAF-II.10", "TVA pe achiziții scutite / neimpozabile",
                        " FROM gl_tax WHERE TaxCode IN (" + EXEMPT_PURCH + ") AND COALESCE(TaxAmount, 0) <> 0",
                        "Codurile pentru achiziții scutite sau neimpozabile (rândurile 30 și 30.1 din D300) trebuie să "
                        "aibă TaxAmount 0.",
                        ", testul 10"));

    // VAT account lines are excluded because ANAF-II.04 already reports their non-zero amounts;
    // without this, a 4427 line with code 380001 and TaxAmount 19 would appear twice.
    out.push_back(anaf2("ANAF-II.11", "Autocolectare (380001–380005) cu TaxAmount ≠ 0",
                        " FROM gl_tax WHERE TaxCode IN ('380001', '380002', '380003', '380004', '380005') "
                        "AND COALESCE(TaxAmount, 0) <> 0 AND NOT " + vat_acc,
                        "Pentru notele contabile de autocolectare (coduri 380001–380005), TaxAmount trebuie să fie 0 pe "
                        "liniile care nu sunt conturi de TVA.",
                        ", testul 11"));
}

}  // namespace velmora_saft::rules::catalog
