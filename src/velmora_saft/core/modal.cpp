/*
 * Checks that files loaded into one project belong together and settles what they hold in common.
 * headers() reads the company code and period of each file from the database, and modules_of()
 * tells which sections a file has filled. combine() uses both to refuse mixed companies, warn of
 * repeated or absent sections within a period and delete surplus header_bank rows, so it changes
 * the project. describe() only reads, and builds the summary line.
 */
#include "velmora_saft/core/modal.h"

#include <algorithm>
#include <map>
#include <set>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"

namespace velmora_saft::core::modal {

// The order of the modules fixes the order of modules_of() and of the missing sections listed in
// warnings. A table added here counts as evidence that its module is present, and must exist in
// the project because modules_of() may query it.
const std::array<Module, 3> MODULES = {{
    {"MasterFiles", "MasterFiles (nomenclatoare)",
     {"gl_accounts", "customers", "suppliers", "tax_table", "uom", "analysis_types", "movement_types", "products",
      "physical_stock", "owners", "assets"}},
    {"GeneralLedgerEntries", "registrul jurnal", {"gl_entries"}},
    {"SourceDocuments", "SourceDocuments (facturi, plăți)",
     {"sales_invoices", "purchase_invoices", "payments", "stock_movements", "asset_transactions"}},
}};

namespace {

// An unknown name is returned as it came; that view points at the caller's text and must not
// outlive it.
std::string_view label_of(std::string_view module) {
    for (const auto& m : MODULES)
        if (m.name == module) return m.label;
    return module;
}

// File numbers start at 0 and index the stored list of files. Both kinds of separator are cut,
// whatever the platform: C:\a\b.xml gives b.xml. A number outside the list is shown counted from
// one, so 2 reads as the third file.
std::string display_name(const store::Project& project, int file) {
    const auto& files = project.meta().files;
    if (file >= 0 && static_cast<std::size_t>(file) < files.size()) {
        std::string name = files[static_cast<std::size_t>(file)];
        if (auto p = name.rfind('\\'); p != std::string::npos) name = name.substr(p + 1);
        if (auto p = name.rfind('/'); p != std::string::npos) name = name.substr(p + 1);
        return name;
    }
    return "fișierul " + std::to_string(file + 1);
}

std::string date_text(const Value& v) {
    if (v.is_null()) return {};
    return v.to_string();
}

}  // namespace

std::string _cui(const Value& v) {
    if (v.is_null()) return {};
    std::string s = text::ascii_upper(v.to_string());
    // Upper-casing beyond ASCII is not needed: fiscal codes are digits with an optional "RO".
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    std::string out(text::strip(s));
    // Spaces are gone by now, so "ro 123 45" has become RO12345 and ends as 12345. The prefix is
    // removed once only.
    if (out.starts_with("RO")) out.erase(0, 2);
    return out;
}

// Grouping gives one summary per file even if it has several header rows, each column taking its
// own minimum. A file with no header row does not appear at all.
std::vector<HeaderSummary> headers(store::Project& project) {
    std::vector<HeaderSummary> out;
    const Frame f = project.sql(
        "SELECT _file, MIN(RegistrationNumber), MIN(SelectionStartDate), MIN(SelectionEndDate) FROM header "
        "GROUP BY _file ORDER BY _file");
    for (const auto& r : f.rows)
        out.push_back({static_cast<int>(r[0].as_int()), _cui(r[1]), date_text(r[2]), date_text(r[3])});
    return out;
}

std::vector<std::string> modules_of(store::Project& project, int file_no) {
    std::vector<std::string> out;
    for (const auto& m : MODULES) {
        for (const auto table : m.tables) {
            // One row answers the question, hence LIMIT 1. The table name cannot be a bound
            // parameter and is quoted instead; the file number is bound.
            const Frame f = project.sql("SELECT 1 FROM " + db::quote_ident(table) + " WHERE _file = ? LIMIT 1",
                                        {Value(static_cast<std::int64_t>(file_no))});
            if (!f.rows.empty()) {
                out.emplace_back(m.name);
                break;
            }
        }
    }
    return out;
}

std::vector<std::string> combine(store::Project& project) {
    const auto heads = headers(project);
    if (heads.size() < 2) return {};
    std::set<std::string> cuis;
    // Files without a code are left out of the comparison, so one known code beside an empty one
    // is accepted. They are still listed in the message when two known codes differ.
    for (const auto& h : heads)
        if (!h.cui.empty()) cuis.insert(h.cui);
    // Must stay ahead of the DELETE further down, so that a refusal leaves the project's rows
    // untouched.
    if (cuis.size() > 1) {
        std::string msg = "Fișierele încărcate împreună sunt ale unor societăți diferite:\n";
        for (const auto& h : heads)
            msg += "\n\u2022 " + display_name(project, h.file) + ": CUI " + (h.cui.empty() ? "(lipsă)" : h.cui);
        msg += "\n\nÎncărcați împreună doar modulele aceleiași declarații (sau lunile aceleiași societăți).";
        throw SaftError(msg);
    }

    // A list searched linearly keeps periods in the order of their first file. As headers() sorts
    // by file number, the first entry of each group is its lowest file.
    std::vector<std::pair<std::pair<std::string, std::string>, std::vector<int>>> by_period;
    for (const auto& h : heads) {
        const auto key = std::make_pair(h.start, h.end);
        auto it = std::find_if(by_period.begin(), by_period.end(), [&](const auto& g) { return g.first == key; });
        if (it == by_period.end()) by_period.push_back({key, {h.file}});
        else it->second.push_back(h.file);
    }

    std::vector<std::string> warnings;
    for (const auto& [period, group] : by_period) {
        // A file alone in its period is not treated as part of a modal declaration, so its absent
        // sections bring no warning.
        if (group.size() < 2) continue;
        const std::string span = period.first + " \u2013 " + period.second;
        // Remembers the first file seen with each module. If files 0, 1 and 2 all hold one, the
        // warnings pair 0 with 1 and 0 with 2.
        std::map<std::string, int> seen;
        for (int file : group) {
            for (const auto& mod : modules_of(project, file)) {
                if (auto it = seen.find(mod); it != seen.end()) {
                    warnings.push_back("Secțiunea " + std::string(label_of(mod)) +
                                       " apare în două fișiere pentru aceeași perioadă (" + span + "): " +
                                       display_name(project, it->second) + " și " + display_name(project, file) +
                                       ". Dacă același modul a fost încărcat de două ori, sumele sunt dublate.");
                } else {
                    seen.emplace(mod, file);
                }
            }
        }
        // Files after the first lose their bank rows, leaving one set per period: the group 0, 2,
        // 3 yields "2, 3". Only integers are joined into the SQL, and the list is not empty
        // because the group has at least two files.
        std::string others;
        for (std::size_t i = 1; i < group.size(); ++i) others += (i > 1 ? ", " : "") + std::to_string(group[i]);
        project.con.execute("DELETE FROM header_bank WHERE _file IN (" + others + ")");
        std::string missing;
        for (const auto& m : MODULES)
            if (!seen.count(std::string(m.name))) missing += (missing.empty() ? "" : ", ") + std::string(m.label);
        if (!missing.empty())
            warnings.push_back("Declarația modală pentru " + span + " nu conține: " + missing +
                               ". Testele care au nevoie de aceste secțiuni nu rulează.");
    }
    return warnings;
}

std::string describe(store::Project& project) {
    std::set<std::pair<std::string, std::string>> periods;
    for (const auto& h : headers(project)) periods.insert({h.start, h.end});
    const auto n = project.meta().files.size();
    // The line is given only when several files share a single period; months of one company
    // loaded together yield an empty string.
    if (n < 2 || periods.size() != 1) return {};
    std::string parts;
    for (std::size_t i = 0; i < n; ++i) {
        const auto mods = modules_of(project, static_cast<int>(i));
        // A file without rows in the listed tables adds no part to the text, though n still counts
        // it.
        if (mods.empty()) continue;
        std::string part;
        for (const auto& m : mods) part += (part.empty() ? "" : " + ") + std::string(label_of(m));
        parts += (parts.empty() ? "" : "; ") + part;
    }
    return "SAF-T modal: " + std::to_string(n) + " fișiere unite pentru analiză (" + parts + ").";
}

}  // namespace velmora_saft::core::modal
