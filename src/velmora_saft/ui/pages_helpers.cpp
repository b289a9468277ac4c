// Display helpers, the section column, test titles and the seams of the modal steps.
#include "velmora_saft/ui/pages.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <QDialog>
#include <QMenu>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"
#include "velmora_saft/ui/models.h"
#include "velmora_saft/ui/widgets.h"

namespace velmora_saft::ui::pages {

namespace text = core::text;
namespace num = core::num;
using core::ValueType;

bool is_cleared(std::string_view decision) noexcept {
    // The match is exact to the byte: a decision with an extra blank or another letter case does
    // not count as cleared.
    return std::find(CLEARED.begin(), CLEARED.end(), decision) != CLEARED.end();
}

std::string money(const Value& v) {
    if (v.is_null()) return {};
    // Through a double on purpose: a whole amount is shown with its two decimals too.
    return models::fmt(Value(v.as_double())) + " lei";
}

std::string money(std::optional<double> v) { return v ? money(Value(*v)) : std::string(); }

std::string _short_date(std::string_view s) {
    // Trimming comes before cutting, otherwise leading blanks would use up some of the ten places.
    const std::string_view t = text::cut(text::strip(s), 10);
    // Code points, so that a ten-character text with letters outside ASCII is cut where it ends.
    std::vector<std::string_view> cp;
    // next_code_point moves i past one code point, so each piece holds all of its bytes and cp is
    // indexed by character.
    for (std::size_t i = 0; i < t.size();) {
        const std::size_t from = i;
        text::next_code_point(t, i);
        cp.push_back(t.substr(from, i - from));
    }
    // "2024-03-15T10:00" is cut to "2024-03-15" and gives "15.03.2024": places 8 and 9, then 5 and
    // 6, then 0 to 3, with the separators at 4 and 7 dropped. Shorter texts and those without the
    // dash come back trimmed but otherwise as they are.
    if (cp.size() != 10 || cp[4] != "-") return std::string(t);
    std::string out;
    for (int k : {8, 9}) out += cp[k];
    out += '.';
    for (int k : {5, 6}) out += cp[k];
    out += '.';
    for (int k : {0, 1, 2, 3}) out += cp[k];
    return out;
}

std::string thousands(std::int64_t n) { return num::group_thousands(num::integer(n), '.'); }

std::string counted(std::int64_t n, std::string_view one, std::string_view many, bool group) {
    // Romanian puts "de" before the noun from 20 on: "20 de rânduri", "101 rânduri", "1.000 de rânduri".
    const std::int64_t last = n % 100 < 0 ? -(n % 100) : n % 100;
    // The remainder keeps the sign of n in C++, hence the negation above: -120 gives 20. So 120
    // and 1000 take "de" (last is 20, and 0 with n not 0), while 101 (last is 1) and 0 itself do
    // not.
    const bool de = last >= 20 || (last == 0 && n != 0);
    return (group ? thousands(n) : num::integer(n)) + (n == 1 ? " " : de ? " de " : " ") +
           std::string(n == 1 ? one : many);
}

std::string files_caption(const std::vector<std::string>& files) {
    if (files.empty()) return {};
    std::string out = core::paths::to_utf8(core::paths::from_utf8(files.front()).filename());
    // The number counts the other files only: three files give the first name and " și încă 2".
    if (files.size() > 1) out += " și încă " + thousands(static_cast<std::int64_t>(files.size() - 1));
    return out;
}

std::string search_term(const Value& v) {
    switch (v.type()) {
        case ValueType::Null: return {};
        case ValueType::Double:
        case ValueType::Decimal: {
            const double x = v.as_double();
            // NaN and the infinities leave before the formatting, because the trimming below
            // expects a number with a decimal point.
            if (std::isnan(x)) return {};
            if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
            std::string s = num::fixed(x, 2);
            // A negative amount that rounds to zero keeps its sign, as two-decimal formatting does.
            if (std::signbit(x) && (s.empty() || s[0] != '-')) s.insert(0, 1, '-');
            while (!s.empty() && s.back() == '0') s.pop_back();
            // The two decimals shield the whole part from the zero trimming: "100.00" loses two
            // zeros, stops at the point and ends as "100", while "1234.50" ends as "1234.5".
            if (!s.empty() && s.back() == '.') s.pop_back();
            return s;
        }
        case ValueType::Date: return v.as_date().iso();
        // The first ten characters of an ISO timestamp are its date, so a cell with a time gives
        // the same term as a plain date.
        case ValueType::Timestamp: return v.as_timestamp().iso().substr(0, 10);
        case ValueType::Bool: return v.as_bool() ? "True" : "False";
        default: return std::string(text::strip(v.to_string()));
    }
}

std::string _menu_term(std::string_view term) {
    if (text::length(term) <= MENU_TERM_CHARS) return std::string(term);
    return std::string(text::cut(term, MENU_TERM_CHARS - 1)) + "…";
}

std::optional<std::string> section_case(core::store::Project& project, std::string_view table) {
    core::Frame df;
    try {
        // The table name is quoted as an identifier because it cannot be bound as a value. A
        // missing table makes the query throw, which the handler turns into no column.
        df = project.con.query("SELECT DISTINCT _table FROM " + core::db::quote_ident(table));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // DISTINCT keeps null as a row of its own, so one section mixed with null names passes this
    // test and yields a CASE with a single WHEN.
    if (df.size() < 2) return std::nullopt;
    const auto& labels = rules::engine::SECTION_SHORT.get();
    std::string clauses;
    for (const auto& row : df.rows) {
        const Value& v = row.at(0);
        // WHEN NULL would match no row in SQL. Such rows, like those with an empty name, fall to
        // the ELSE branch and keep their _table value.
        if (v.is_null()) continue;
        const std::string name = v.to_string();
        if (name.empty()) continue;
        const auto it = labels.find(name);
        // A section without a short label is shown under its own table name.
        const std::string& label = it != labels.end() ? it->second : name;
        if (!clauses.empty()) clauses += ' ';
        // Literals, not spliced text: a result table is data, whatever its values hold.
        clauses += "WHEN " + core::db::quote_literal(name) + " THEN " + core::db::quote_literal(label);
    }
    if (clauses.empty()) return std::nullopt;  // only null and empty names: nothing to label
    return "CASE _table " + clauses + " ELSE _table END AS " + core::db::quote_ident(SECTION_COL);
}

std::map<std::string, std::string> rule_titles() {
    std::map<std::string, std::string> out;
    // emplace keeps the first title if an id comes twice.
    for (const auto& r : rules::catalog::RULES.get()) out.emplace(r.id, r.title);
    return out;
}

core::store::Header span_header(core::store::Project& project) {
    core::store::Header h = project.header();
    // An aggregate without GROUP BY returns one row even over an empty table, with nulls in it.
    // The null test below then leaves the value from header() in place.
    const core::Frame f = project.sql("SELECT min(SelectionStartDate), max(SelectionEndDate) FROM header");
    if (f.empty()) return h;
    const char* const names[] = {"SelectionStartDate", "SelectionEndDate"};
    for (std::size_t i = 0; i < 2; ++i) {
        if (f.rows[0][i].is_null()) continue;
        // Only entries already in the header are replaced. A header that lacks one of the two
        // names does not gain it, and the order of the entries stays the same.
        for (auto& [name, value] : h)
            if (name == names[i]) value = f.rows[0][i];
    }
    return h;
}

std::optional<std::int64_t> _as_int(const Value& v) {
    switch (v.type()) {
        case ValueType::Int: return v.as_int();
        case ValueType::Double:
        case ValueType::Decimal: {
            const double x = v.as_double();
            // The bound lies below the largest 64-bit integer (about 9.22e18), so the cast cannot
            // overflow, which would be undefined behaviour.
            if (!std::isfinite(x) || std::fabs(x) > 9e18) return std::nullopt;
            return static_cast<std::int64_t>(x);
        }
        case ValueType::Text: {
            const std::string_view t = text::strip(v.as_text());
            // Eighteen digits fit in 64 bits whatever they are, so stoll cannot run out of range.
            // A sign is not a digit, so "-5" gives none.
            if (!text::is_ascii_digits(t) || t.size() > 18) return std::nullopt;
            return std::stoll(std::string(t));
        }
        default: return std::nullopt;
    }
}

// ---- seams ----------------------------------------------------------------------------------

Seams& seams() {
    // One instance serves the whole process, built on first use. It is handed out by reference, so
    // a member set once is seen by _box, _exec and the grid menu until it is cleared.
    static Seams s;
    return s;
}

QMessageBox::StandardButton _box(BoxKind kind, QWidget* parent, const QString& title, const QString& text) {
    if (seams().box) return seams().box(kind, parent, title, text);
    switch (kind) {
        case BoxKind::Information: return widgets::plain_box(parent, QMessageBox::Information, title, text);
        case BoxKind::Warning: return widgets::plain_box(parent, QMessageBox::Warning, title, text);
        // Only a question asks for Yes and No; the other two kinds leave the buttons to plain_box.
        case BoxKind::Question:
            return widgets::plain_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
    }
    // Reached only when kind holds none of the three named values.
    return QMessageBox::NoButton;
}

int _exec(QDialog& dialog) { return seams().exec ? seams().exec(dialog) : dialog.exec(); }

}  // namespace velmora_saft::ui::pages
