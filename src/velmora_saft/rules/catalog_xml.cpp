// The schema and validator tests, first in the catalogue: XSD-01, XSD-02, XSD-03, DUK-01 … DUK-04.
// They only select the findings that the XML structure checks stored in _xml_checks; all seven
// share the one preparation step xmlcheck::ensure, held in a single engine::Prepare so the run
// calls it once.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora_saft/core/store.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/xmlcheck.h"

namespace velmora_saft::rules::catalog {

using engine::Category;
using engine::Severity;

namespace {

constexpr std::string_view XSD_SOURCE = "Schema XSD ANAF 2.4.9 (aceeași structură pe care o verifică DUK)";
constexpr std::string_view XSD_REMEDY =
    "Corectați valoarea în „Datele fișierului” (celula colorată) sau în programul de contabilitate și "
    "reexportați. Un element lipsă se adaugă din programul de contabilitate.";
constexpr std::string_view DUK_SOURCE = "Validatorul ANAF (DUK Integrator), rulat pe fișier";
constexpr std::string_view DUK_REMEDY =
    "Mesajul este cel din DUK. Corectați valoarea în „Datele fișierului” sau în programul de contabilitate; DUK "
    "respinge declarația până la corectare.";
constexpr std::string_view DUK_ONLY_IF_INSTALLED =
    " Testele DUK rulează doar dacă validatorul ANAF este instalat pe calculator.";

// One object for every build of the catalogue: the run tells preparation steps apart by identity.
const engine::Prepare& ensure_step() {
    static const engine::Prepare step(xmlcheck::ensure);
    return step;
}

// Skips a test whose source stored no finding at all, with the check's reason (none when it ran
// and found nothing). src is bound, never pasted into the query.
engine::SkipNote _skip(std::string src) {
    return [src = std::move(src)](Project& p) {
        const auto rows =
            p.con.query("SELECT COUNT(*) FROM " + std::string(xmlcheck::TABLE) + " WHERE src = ?", {core::Value(src)})
                .rows;
        if (!rows.empty() && !rows.front().empty() && !rows.front().front().is_null() &&
            rows.front().front().as_int() != 0)
            return std::string();
        return xmlcheck::status(p, src);
    };
}

// A test that runs on the findings of some files still says which files were not checked (one
// too large for the schema, one the kit failed on): the stored note goes with its outcome.
engine::RunNote _partial(std::string src) {
    return [src = std::move(src)](Project& p) { return xmlcheck::status(p, src); };
}

Rule xml_rule(std::string id, std::string title, Severity severity, std::string_view src, std::string_view kind,
              std::string explanation, std::string_view source, std::string_view remedy) {
    return Rule{
        .id = std::move(id),
        .title = std::move(title),
        .category = Category::XML,
        .severity = severity,
        .sql = xmlcheck::sql(src, {kind}),
        .explanation = std::move(explanation),
        .source = std::string(source),
        .remedy = std::string(remedy),
        .prepare = ensure_step(),
        .skip_note = _skip(std::string(src)),
        .run_note = _partial(std::string(src)),
    };
}

}  // namespace

void _append_xml(std::vector<Rule>& out) {
    out.push_back(xml_rule(
        "XSD-01", "Câmpuri obligatorii lipsă sau goale (schema ANAF)", Severity::ERROR, "XSD", "lipsa",
        "Schema SAF-T publicată de ANAF cere aceste elemente, în această ordine. Un element obligatoriu lipsă sau gol "
        "face ca DUK să respingă fișierul cu „eroare structură”. Verificarea rulează în aplicație, fără DUK.",
        XSD_SOURCE, XSD_REMEDY));
    out.push_back(xml_rule(
        "XSD-02", "Valori în alt format decât cere schema ANAF", Severity::ERROR, "XSD", "format",
        "Lungimea maximă a textelor, numerele (cu cel mult 2 zecimale la sume), datele AAAA-LL-ZZ și listele închise "
        "de valori (de exemplu TaxAccountingBasis, AccountType) sunt cele din schema XSD ANAF 2.4.9.",
        XSD_SOURCE, XSD_REMEDY));
    out.push_back(xml_rule(
        "XSD-03", "Elemente neprevăzute sau în altă ordine decât cere schema ANAF", Severity::ERROR, "XSD", "ordine",
        "Schema ANAF fixează ordinea elementelor. Un element pus în alt loc, sau unul care nu există în schemă, face ca "
        "fișierul să fie respins la validare.",
        XSD_SOURCE, "Corectați configurarea exportului SAF-T din programul de contabilitate."));

    struct Duk {
        std::string_view id, kind, title;
        Severity severity;
        std::string_view text;
    };
    static constexpr Duk DUK[] = {
        {"DUK-01", "structura", "DUK: erori de structură (elemente lipsă sau în plus)", Severity::ERROR,
         "Erorile de structură raportate de DUK: elemente obligatorii lipsă, repetate de prea multe ori sau "
         "neprevăzute."},
        {"DUK-02", "atribut", "DUK: valori respinse (format, liste de valori)", Severity::ERROR,
         "Valori pe care DUK nu le acceptă: numere sau date în alt format, coduri care nu sunt în nomenclatoarele "
         "ANAF (de exemplu coduri de taxă valabile în altă perioadă)."},
        {"DUK-03", "regula", "DUK: reguli de validare ANAF", Severity::ERROR,
         "Regulile semantice ale validatorului: conturi care nu corespund planului de conturi, coduri de partener, "
         "corelații între câmpuri."},
        {"DUK-04", "atentionare", "DUK: atenționări", Severity::WARNING,
         "Atenționări DUK: fișierul se depune, dar ANAF semnalează aceste valori."},
    };
    for (const Duk& d : DUK)
        out.push_back(xml_rule(std::string(d.id), std::string(d.title), d.severity, "DUK", d.kind,
                               std::string(d.text) + std::string(DUK_ONLY_IF_INSTALLED), DUK_SOURCE, DUK_REMEDY));
}

}  // namespace velmora_saft::rules::catalog
