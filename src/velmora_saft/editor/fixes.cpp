/*
 * Holds a fixed list of corrections, each an SQL query tied to one or more rule ids, and turns one
 * of them into a list of edits to cells of tax_info. The queries share one contract: they yield a
 * row id, a column name and the new value, in that order. The list is built once and the rule
 * index points into it, so a rule id leads to its correction and that correction goes to propose.
 * There the query is run without the cells that already have an entry in _edits, and the model
 * layer builds the edits column by column.
 */
#include "velmora_saft/editor/fixes.h"

#include <algorithm>

#include "velmora_saft/core/text.h"

#include "velmora_saft/core/store.h"
#include "velmora_saft/rules/catalog.h"

namespace velmora_saft::editor::fixes {

namespace C = rules::catalog;
using core::store::Project;

namespace {

// The search resumes after the inserted text, so a replacement that contains the pattern, such as
// "AccountID" to "g.AccountID", is not matched again. The pattern must not be empty.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Every AccountID in the catalogue condition gets the prefix g, so the SQL it is joined to must
// define that alias.
std::string gl_vat_acc() { return replace_all(std::string(C::VAT_ACC), "AccountID", "g.AccountID"); }

}  // namespace

// Gives one result row per cell to clear: a line with TaxAmount 19 and currency amount 4 yields
// two, one with currency amount 0 yields only TaxAmount. The parentheses keep an OR inside the
// condition from escaping the amount tests.
std::string _zero_tax(std::string_view cond) {
    const std::string c(cond);
    return "SELECT t._row, 'TaxAmount' AS col, '0' AS new" + std::string(GL_TAX) +
           "    WHERE COALESCE(t.TaxAmount, 0) <> 0 AND (" + c + ")\nUNION ALL\nSELECT t._row, "
           "'TaxAmountCurrencyAmount', '0'" + std::string(GL_TAX) +
           "    WHERE COALESCE(t.TaxAmount, 0) <> 0 AND COALESCE(t.TaxAmountCurrencyAmount, 0) <> 0 AND (" + c + ")";
}

// The vector must stay unchanged after it is built, because _by_rule keeps pointers to its
// elements.
const std::vector<Fix>& _fixes() {
    static const std::vector<Fix> all = {
        {{"ANAF-II.07"},
         "TaxType 300 pentru codurile de TVA",
         "Pe toate liniile (registru jurnal, facturi, plăți) cu un cod de taxă din nomenclatorul TVA și TaxType "
         "diferit de 300, TaxType devine 300.",
         "SELECT _row, 'TaxType' AS col, '300' AS new FROM tax_info WHERE TaxCode IN (SELECT code FROM "
         "nomen_tax_codes) AND COALESCE(TaxType, '') NOT IN ('300', '000')"},
        {{"ANAF-II.04"},
         "TaxAmount 0 pe conturile de TVA 4426/4427/4428",
         "TVA-ul se raportează pe linia bazei; pe liniile conturilor de TVA, TaxAmount (și suma în valută) devin 0.",
         _zero_tax(gl_vat_acc())},
        {{"ANAF-II.08"},
         "TaxAmount 0 pe livrările scutite / neimpozabile",
         "Pentru codurile de livrări scutite sau neimpozabile, TaxAmount (și suma în valută) devin 0.",
         _zero_tax("t.TaxCode IN (" + C::EXEMPT_SALES + ")")},
        {{"ANAF-II.10"},
         "TaxAmount 0 pe achizițiile scutite / neimpozabile",
         "Pentru codurile de achiziții scutite sau neimpozabile (rândurile 30 și 30.1 din D300), TaxAmount (și suma "
         "în valută) devin 0.",
         _zero_tax("t.TaxCode IN (" + C::EXEMPT_PURCH + ")")},
        {{"ANAF-II.11"},
         "TaxAmount 0 pe autocolectare (38000x)",
         "Pentru codurile de autocolectare 380001–380005, pe liniile care nu sunt conturi de TVA, TaxAmount (și suma "
         "în valută) devin 0.",
         _zero_tax("t.TaxCode LIKE '38000%' AND NOT " + gl_vat_acc())},
        {{"ANAF-II.01", "ANAF-II.03"},
         "TaxAmount 0 pe codul 000000",
         "Codul 000000 înseamnă „fără TVA”; TaxAmount (și suma în valută) devin 0. Verificați înainte că TVA-ul nu "
         "trebuia de fapt raportat cu un cod din nomenclator.",
         _zero_tax("t.TaxCode = '000000'")},
        {{"VMR-V.02"},
         "Procentul de TVA din nomenclator",
         "Procentele aberante (peste 100) se înlocuiesc cu cota codului de taxă din nomenclatorul ANAF.",
         "SELECT t._row, 'TaxPercentage' AS col, CAST(n.rate AS VARCHAR) AS new FROM tax_info t JOIN (SELECT code, "
         "MAX(rate) rate FROM nomen_tax_codes GROUP BY code) n ON n.code = t.TaxCode WHERE ABS(t.TaxPercentage) > 100 "
         "AND n.rate IS NOT NULL"},
    };
    return all;
}

// A correction with several ids is entered under each, so ANAF-II.01 and ANAF-II.03 lead to the
// same object.
const std::map<std::string, const Fix*, std::less<>>& _by_rule() {
    static const auto index = [] {
        std::map<std::string, const Fix*, std::less<>> m;
        for (const Fix& f : _fixes())
            for (const auto& id : f.rule_ids) m[id] = &f;
        return m;
    }();
    return index;
}

model::BuiltEdits propose(Project& project, const Fix& fix, std::optional<std::int64_t> limit) {
    model::_ensure(project);
    // Ordered, so that pages of a limit come in a stable order.
    std::string q = "SELECT * FROM (" + fix.sql +
                    ") f WHERE NOT EXISTS (SELECT 1 FROM _edits e WHERE e.tbl = 'tax_info' AND e.row_id = f._row AND "
                    "e.col = f.col) ORDER BY f._row, f.col";
    // An absent limit and 0 both mean no limit. The limit counts cells, so a line with two amounts
    // to clear uses two of it.
    if (limit && *limit != 0) q += " LIMIT " + core::num::integer(*limit);
    const core::Frame rows = project.sql(q);

    // Columns in order of first appearance, each with its (row, new value) pairs.
    std::vector<std::pair<std::string, std::vector<std::pair<std::int64_t, std::string>>>> by_col;
    for (const auto& r : rows.rows) {
        const std::string col = r[1].to_string();
        auto it = std::find_if(by_col.begin(), by_col.end(), [&](const auto& c) { return c.first == col; });
        // Insertion can move the elements, so the iterator is taken again from its result.
        if (it == by_col.end()) it = by_col.insert(by_col.end(), {col, {}});
        it->second.emplace_back(r[0].as_int(), r[2].to_string());
    }
    model::BuiltEdits out;
    // Only the first rule id is passed on, whichever id led to this correction.
    const model::MakeOptions options{fix.rule_ids.front(), fix.title};
    for (const auto& [col, pairs] : by_col) {
        auto built = model::make_edits(project, "tax_info", col, pairs, options);
        out.edits.insert(out.edits.end(), std::make_move_iterator(built.edits.begin()),
                         std::make_move_iterator(built.edits.end()));
        out.problems.insert(out.problems.end(), built.problems.begin(), built.problems.end());
    }
    // The edits arrive grouped by column; sorting brings those of the same line together, while
    // the problems stay in column order.
    std::stable_sort(out.edits.begin(), out.edits.end(), [](const model::Edit& a, const model::Edit& b) {
        return a.anchor_line != b.anchor_line ? a.anchor_line < b.anchor_line : a.column < b.column;
    });
    return out;
}

}  // namespace velmora_saft::editor::fixes
