#include "velmora_saft/ui/data_query.h"

#include <stdexcept>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/schema.h"

namespace velmora_saft::ui::pages {

namespace schema = core::schema;
using core::db::quote_ident;

std::string column_sql(const ColumnRef& ref) {
    if (ref.alias != "i" && ref.alias != "x") throw std::invalid_argument("unknown query alias: " + ref.alias);
    return ref.alias + "." + quote_ident(ref.column);
}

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
    for (const auto& c : cols) out += ", COALESCE(CAST(" + column_sql(c) + " AS VARCHAR), '')";
    return out + ")";
}

std::string like_pattern(std::string_view term) {
    std::string p = "%";
    for (char ch : term) p += ch == ',' ? '.' : ch;
    return p + "%";
}

std::string search_count_sql(const schema::Table& t) {
    return "SELECT COUNT(*) FROM " + quote_ident(t.name) + " i WHERE " + row_text_sql(search_columns(t, false)) +
           " ILIKE ?";
}

KeysQuery keys_query(const schema::Table& t, const DataFilters& f) {
    const bool tax = schema::is_tax_parent(t.name);
    KeysQuery q;
    std::vector<std::string> conds;
    if (!f.search.empty()) {
        conds.push_back(row_text_sql(search_columns(t, tax)) + " ILIKE ?");
        q.params.emplace_back(like_pattern(f.search));
    }
    if (f.column && !f.value.empty()) {
        std::string c = "CAST(";
        c += column_sql(*f.column);
        c += " AS VARCHAR) ILIKE ?";
        conds.push_back(std::move(c));
        q.params.emplace_back(like_pattern(f.value));
    }
    if (f.only_issues) {
        std::string c = "i._row IN (SELECT _row FROM _issues WHERE _table = ?)";
        if (tax) c = "(" + c + " OR x._row IN (SELECT _row FROM _issues WHERE _table = 'tax_info'))";
        conds.push_back(std::move(c));
        q.params.emplace_back(t.name);
    }
    q.sql = schema::line_keys_sql(t.name);
    q.filtered = !conds.empty();
    for (std::size_t k = 0; k < conds.size(); ++k) q.sql += (k ? " AND " : " WHERE ") + conds[k];
    return q;
}

}  // namespace velmora_saft::ui::pages
