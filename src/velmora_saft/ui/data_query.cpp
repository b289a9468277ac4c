/*
 * Writes the SQL and the bound values behind the data screen's filters and the text search. What
 * the user types reaches the query only as ILIKE patterns bound to "?", while column and table
 * names are written into the text quoted. search_patterns decides how a typed term may be stored,
 * match_sql makes one placeholder per pattern, and keys_query joins the conditions, adding values
 * in the order of their placeholders.
 */
#include "velmora_saft/ui/data_query.h"

#include <algorithm>
#include <stdexcept>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/schema.h"

namespace velmora_saft::ui::pages {

namespace schema = core::schema;
using core::db::quote_ident;

// The alias goes into the SQL unquoted, so only the two known ones pass: i for the line, x for its
// VAT row. Anything else throws.
std::string column_sql(const ColumnRef& ref) {
    if (ref.alias != "i" && ref.alias != "x") throw std::invalid_argument("unknown query alias: " + ref.alias);
    return ref.alias + "." + quote_ident(ref.column);
}

// The x columns are usable only in a query that joins the VAT rows under that alias.
std::vector<ColumnRef> search_columns(const schema::Table& t, bool with_tax) {
    std::vector<ColumnRef> out;
    for (const auto& c : t.cols) out.push_back({"i", c.name});
    if (with_tax)
        for (const auto& n : schema::TAX_COLUMNS) out.push_back({"x", n});
    return out;
}

std::string row_text_sql(const std::vector<ColumnRef>& cols) {
    if (cols.empty()) return "''";
    // One concat_ws instead of a chain of "||": the same text (nothing is NULL after COALESCE, so
    // every separator stays), about a third faster over millions of rows.
    std::string out = "concat_ws(' '";
    // A null column becomes an empty text, so it cannot drop out: the values 401, null and 12.5
    // give "401", two spaces, "12.5".
    for (const auto& c : cols) out += ", COALESCE(CAST(" + column_sql(c) + " AS VARCHAR), '')";
    return out + ")";
}

std::string like_pattern(std::string_view term) {
    // A typed decimal comma becomes the point of the stored number: "12,5" gives "%12.5%".
    std::string p = "%";
    for (char ch : term) p += ch == ',' ? '.' : ch;
    return p + "%";
}

namespace {

bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "1.832", "12.345.678": one to three digits, then groups of three after each ".".
bool grouped_whole(std::string_view s) {
    const std::size_t dot = s.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > 3 || !digits(s.substr(0, dot))) return false;
    // Each step lands on the next point: in "12.345.678" at is 2, then 6, then 10, the length, and
    // the loop ends. "1.83" fails because fewer than three digits follow the point.
    for (std::size_t at = dot; at < s.size(); at += 4)
        if (s[at] != '.' || s.size() < at + 4 || !digits(s.substr(at + 1, 3))) return false;
    return true;
}

}  // namespace

// Returns one pattern for each way the term may be stored. "1.832" may be a decimal or a grouped
// whole number, so it gives "%1.832%" and "%1832%"; "31.12.2024" gives itself and "%2024-12-31%".
// A leading minus is kept in the ungrouped form, a plus is dropped.
std::vector<std::string> search_patterns(std::string_view term) {
    std::string_view body = term;
    std::string sign;
    if (!body.empty() && (body.front() == '-' || body.front() == '+')) {
        sign = body.front() == '-' ? "-" : "";
        body.remove_prefix(1);
    }
    const std::size_t comma = body.find(',');
    const std::string_view whole = body.substr(0, comma);
    const std::string_view decimals = comma == std::string_view::npos ? std::string_view() : body.substr(comma + 1);
    if (grouped_whole(whole) && (comma == std::string_view::npos || decimals.empty() || digits(decimals))) {
        std::string stored = sign;
        for (char c : whole)
            if (c != '.') stored += c;
        if (comma != std::string_view::npos) stored += "." + std::string(decimals);
        // With a comma present the points can only be grouping, so one reading is left:
        // "-1.832,50" gives "%-1832.50%".
        if (comma != std::string_view::npos) return {"%" + stored + "%"};
        return {like_pattern(term), "%" + stored + "%"};
    }
    // dd.mm.yyyy as the grids show dates.
    if (term.size() == 10 && term[2] == '.' && term[5] == '.' && digits(term.substr(0, 2)) &&
        digits(term.substr(3, 2)) && digits(term.substr(6, 4)))
        return {like_pattern(term), "%" + std::string(term.substr(6, 4)) + "-" + std::string(term.substr(3, 2)) +
                                        "-" + std::string(term.substr(0, 2)) + "%"};
    return {like_pattern(term)};
}

// The brackets keep the OR together when keys_query joins the result to other conditions with AND.
// The caller binds one value per pattern, in order.
std::string match_sql(const std::string& expr, std::size_t patterns) {
    if (patterns <= 1) return expr + " ILIKE ?";
    std::string out = "(";
    for (std::size_t k = 0; k < patterns; ++k) out += (k ? " OR " : "") + expr + " ILIKE ?";
    return out + ")";
}

// Only the table itself is in FROM, so the VAT columns are left out and lines are counted, not VAT
// rows.
std::string search_count_sql(const schema::Table& t, std::size_t patterns) {
    return "SELECT COUNT(*) FROM " + quote_ident(t.name) + " i WHERE " +
           match_sql(row_text_sql(search_columns(t, false)), patterns);
}

// Every condition adds its values right after its text, because the placeholders are filled by
// position; a new condition has to keep the two in step.
KeysQuery keys_query(const schema::Table& t, const DataFilters& f) {
    const bool tax = schema::is_tax_parent(t.name);
    KeysQuery q;
    std::vector<std::string> conds;
    if (!f.search.empty()) {
        const auto patterns = search_patterns(f.search);
        conds.push_back(match_sql(row_text_sql(search_columns(t, tax)), patterns.size()));
        for (const auto& p : patterns) q.params.emplace_back(p);
    }
    if (f.column && !f.value.empty()) {
        const auto patterns = search_patterns(f.value);
        conds.push_back(match_sql("CAST(" + column_sql(*f.column) + " AS VARCHAR)", patterns.size()));
        for (const auto& p : patterns) q.params.emplace_back(p);
    }
    if (f.only_issues) {
        std::string c = "i._row IN (SELECT _row FROM _issues WHERE _table = ?)";
        // A line with VAT rows also counts as flagged through its x row. The outer brackets keep
        // this OR from loosening the other conditions.
        if (tax) c = "(" + c + " OR x._row IN (SELECT _row FROM _issues WHERE _table = 'tax_info'))";
        conds.push_back(std::move(c));
        q.params.emplace_back(t.name);
    }
    q.sql = schema::line_keys_sql(t.name);
    q.filtered = !conds.empty();
    // The first condition opens the WHERE, so the base SQL has to end where one can follow.
    for (std::size_t k = 0; k < conds.size(); ++k) q.sql += (k ? " AND " : " WHERE ") + conds[k];
    return q;
}

}  // namespace velmora_saft::ui::pages
