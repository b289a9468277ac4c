// Validation of corrections typed by the user, and placement of missing elements.
#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/editor/xsd.h"

namespace velmora_saft::editor::model {

namespace db = core::db;
namespace S = core::schema;
using core::store::Project;

namespace {

// One lookup of a value in a nomenclature table: the query yields a row when the value is known,
// and the warning is shown when it yields none.
struct NomenCheck {
    std::string_view field;
    std::string_view sql;  // two parameters, both the new value
    std::string_view warning;
};

// validate binds the new value twice for every query, so each needs exactly two placeholders;
// where one would do, the IS NOT NULL test takes up the second. Currency and country are compared
// in upper case, so eur matches EUR, while the other codes must match as typed. 000000 passes as a
// TaxCode even when the table lacks it.
constexpr std::array<NomenCheck, 5> NOMEN_CHECKS{{
    {"TaxCode", "SELECT 1 FROM nomen_tax_codes WHERE code = ? UNION SELECT 1 WHERE ? = '000000'",
     "Codul de taxă nu există în nomenclatorul ANAF."},
    {"CurrencyCode", "SELECT 1 FROM nomen_currency WHERE code = upper(?) AND ? IS NOT NULL",
     "Cod de monedă necunoscut (ISO 4217)."},
    {"Country", "SELECT 1 FROM nomen_country WHERE code = upper(?) AND ? IS NOT NULL",
     "Cod de țară necunoscut (ISO 3166)."},
    {"InvoiceType", "SELECT 1 FROM nomen_invoice_type WHERE code = ? AND ? IS NOT NULL",
     "Tip de factură inexistent în nomenclator."},
    {"UnitOfMeasure", "SELECT 1 FROM nomen_uom WHERE code = ? AND ? IS NOT NULL",
     "Unitate de măsură inexistentă în nomenclator."},
}};

// Tables whose line amounts feed the control totals of a section.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> TOTALS_SECTION{{
    {"gl_entries", "GeneralLedgerEntries"},
    {"sales_invoices", "SalesInvoices"},
    {"purchase_invoices", "PurchaseInvoices"},
    {"payments", "Payments"},
}};

std::string_view before_bracket(std::string_view step) { return step.substr(0, step.find('[')); }

// Always returns at least one piece: A/B gives A and B, and an empty path gives one empty piece.
// The pieces are views into the argument, which must outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

}  // namespace

// Walks the path down from the anchor to the first element the row does not yet have and asks the
// schema whether its parent may take it. Returns the refusal text, or nothing when the insertion
// is allowed or cannot be judged, as for a table outside the catalogue or an expert: column.
std::optional<std::string> insert_problem(Project& project, const Edit& edit) {
    const auto table = S::BY_NAME.find(edit.table);
    if (table == S::BY_NAME.end() || edit.column.starts_with("expert:")) return std::nullopt;
    const auto& cols = table->second->cols;
    const auto steps = split_path(edit.path);
    const xsd::Schema& model = xsd::schema();

    // The prefix spells the current parent the way catalogue paths do: with up 1 and path A/B it
    // is ../ at level 0 and ../A/ at level 1.
    std::string prefix;
    for (int i = 0; i < edit.up; ++i) prefix += "../";
    for (std::size_t level = 0; level < steps.size(); ++level) {
        if (level > 0) {
            prefix += steps[level - 1];
            prefix += '/';
        }
        if (level == 0 && edit.up > 0) continue;  // hangs under an element the correction does not name
        const std::string parent(level == 0 ? std::string_view(edit.anchor_tag) : before_bracket(steps[level - 1]));
        const std::string want(before_bracket(steps[level]));

        // Children of the parent that the row's other columns show, in catalogue order.
        std::vector<std::pair<std::string, std::vector<std::string>>> groups;
        for (const auto& c : cols) {
            // The corrected column itself is skipped, since it names the element being added and
            // must not count as evidence that it is there.
            if (c.name == edit.column || !c.path.starts_with(prefix)) continue;
            const std::string_view rest = std::string_view(c.path).substr(prefix.size());
            if (rest.empty() || rest.starts_with("../") || rest.starts_with('^')) continue;
            // Deeper columns count for the direct child that holds them: Tax/Code and Tax/Amount
            // both fall under Tax.
            const std::string child(before_bracket(rest.substr(0, rest.find('/'))));
            auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == child; });
            if (it == groups.end()) it = groups.insert(groups.end(), {child, {}});
            it->second.push_back(c.name);
        }
        std::set<std::string> present;
        if (!groups.empty()) {
            std::string select;
            // Cells come back in the order of the groups, and the loop that reads them repeats the
            // same nesting with one running index; changing either order alone would credit values
            // to the wrong child.
            for (const auto& [_, names] : groups)
                for (const auto& n : names) select += (select.empty() ? "" : ", ") + db::quote_ident(n);
            const core::Frame f = project.sql(
                "SELECT " + select + " FROM " + db::quote_ident(edit.table) + " WHERE _row = ?", {edit.row});
            // One filled column is enough to make its child present. A row that is not found
            // leaves the set empty, so every sibling counts as missing.
            if (!f.empty()) {
                std::size_t i = 0;
                for (const auto& [child, names] : groups)
                    for (std::size_t k = 0; k < names.size(); ++k, ++i)
                        if (!_absent(f.rows[0][i])) present.insert(child);
            }
        }
        // The element exists already, so the insertion happens further down and the next level is
        // tried.
        if (present.count(want)) continue;

        // The element this correction adds, with everything below it: judged here, and only here.
        const auto list = model.children(parent, present, want);
        if (!list) return "Schema ANAF nu permite elementul " + want + " în " + parent + ".";
        const auto wanted = std::find_if(list->begin(), list->end(), [&](const auto& s) { return s.name == want; });
        // The parent may allow both elements in general and still offer them as alternatives, so
        // each sibling already present is tested against the wanted one.
        for (const auto& s : *list)
            if (present.count(s.name) && wanted->excludes(s))
                return "Schema ANAF permite în " + parent + " fie " + want + ", fie " + s.name +
                       ", nu amândouă, iar rândul are deja " + s.name + ". Corectați " + s.name + " sau completați " +
                       want + " în programul de contabilitate.";
        return std::nullopt;
    }
    // Reached when no level had a missing element to judge, for instance a single-step path with
    // up above 0.
    return std::nullopt;
}

// Errors stop at the first one found, from the cheapest test to the one that queries the row;
// warnings are gathered only once no error is left, and several may come back together.
Validation validate(Project& project, const Edit& edit) {
    const std::string& value = edit.new_;
    // An absent old value compares as empty, so an empty entry for a missing element is reported
    // as identical and not as empty.
    if (value == edit.old.value_or("")) return {"Valoarea nouă este identică cu cea existentă.", {}};
    if (value.empty())
        return {"Valoarea nu poate fi goală: un element gol ar fi respins de validator. Dacă valoarea trebuie să fie "
                "zero, scrieți 0.",
                {}};
    const std::string field = edit.field_name();
    if (auto reason = xsd::schema().check(field, value, edit.parent_name().value_or("")))
        return {field + ": " + *reason, {}};
    if (edit.inserts())
        if (auto problem = insert_problem(project, edit)) return {std::move(problem), {}};

    Validation out;
    // Any field whose name ends in CurrencyCode shares the one currency lookup.
    const std::string name = field.ends_with("CurrencyCode") ? std::string("CurrencyCode") : field;
    // A query without rows is taken to give a null scalar, which is why the lookups select the
    // constant 1.
    auto found = [&](std::string_view sql, std::vector<core::Value> params) {
        return !project.scalar(sql, params).is_null();
    };
    for (const auto& check : NOMEN_CHECKS)
        if (check.field == name && !found(check.sql, {value, value})) out.warnings.emplace_back(check.warning);
    // The second query only asks whether the tax nomenclature holds any row; without one this
    // warning is not given.
    if (name == "TaxType" && value != "000" && value != "300" &&
        found("SELECT 1 FROM nomen_tax_codes LIMIT 1", {}))
        out.warnings.emplace_back("Pentru TVA, TaxType trebuie să fie 300; 000 înseamnă fără taxă.");
    // Skipped for gl_accounts itself, where the edited value is the account's own identifier and a
    // new one is naturally not in the table yet.
    if (name == "AccountID" && edit.table != "gl_accounts" &&
        !found("SELECT 1 FROM gl_accounts WHERE AccountID = ?", {value}))
        out.warnings.emplace_back("Contul nu există în planul de conturi din fișier (GeneralLedgerAccounts).");
    if (name == "CustomerID" && !found("SELECT 1 FROM customers WHERE CustomerID = ?", {value}))
        out.warnings.emplace_back("Clientul nu există în MasterFiles – Customers.");
    if (name == "SupplierID" && !found("SELECT 1 FROM suppliers WHERE SupplierID = ?", {value}))
        out.warnings.emplace_back("Furnizorul nu există în MasterFiles – Suppliers.");
    const bool totals_table = std::any_of(TOTALS_SECTION.begin(), TOTALS_SECTION.end(),
                                          [&](const auto& t) { return t.first == edit.table; });
    // All three conditions are needed: a numeric kind, one of the four listed tables and one of
    // the three amount columns. A corrected quantity in sales_invoices, for example, gives no
    // warning.
    if ((edit.kind == "MONEY" || edit.kind == "NUM") && totals_table &&
        (edit.column == "DebitAmount" || edit.column == "CreditAmount" || edit.column == "Amount"))
        out.warnings.emplace_back(
            "Modificarea sumei schimbă totalurile de control ale secțiunii; la generarea fișierului puteți alege "
            "recalcularea lor.");
    return out;
}

}  // namespace velmora_saft::editor::model
