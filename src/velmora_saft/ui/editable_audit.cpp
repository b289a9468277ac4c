/*
 * Checks that each editable cell of a grid shows what the database holds in the field named as its
 * source. audit walks the model page by page, groups the editable cells by table and field, reads
 * each group with one query and compares the values through same. It only reads, and returns
 * counts and sample mismatches per column.
 */
#include "velmora_saft/ui/editable_audit.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"

namespace velmora_saft::ui::editable_audit {

namespace db = core::db;
namespace num = core::num;
using core::Value;
using core::ValueType;

// Null equals only null. Two decimals compare exactly, other pairs of numbers as doubles, and
// everything else must agree in both type and text, so the text "5" is not the number 5.
bool same(const Value& a, const Value& b) {
    if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
    if (a.type() == ValueType::Decimal && b.type() == ValueType::Decimal) return a.as_decimal() == b.as_decimal();
    if (a.is_number() && b.is_number()) {
        // A NaN the grid shows is the NaN stored: the same value, though never == itself.
        const double x = a.as_double(), y = b.as_double();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    return a.type() == b.type() && a.to_string() == b.to_string();
}

std::vector<Column> audit(const models::LazyQueryModel& m, std::int64_t max_rows) {
    const int cols = m.columnCount();
    // Turns a visible column into its column in the query; a negative result has no query column,
    // hence the empty name below.
    auto query_col = [&](int vcol) { return m.visible()[static_cast<std::size_t>(vcol)]; };
    std::vector<Column> counts(static_cast<std::size_t>(cols));
    for (int c = 0; c < cols; ++c) counts[static_cast<std::size_t>(c)].name = query_col(c) < 0 ? std::string() : m.all_cols()[static_cast<std::size_t>(query_col(c))];

    // A limit of zero or less means all rows.
    const std::int64_t rows = max_rows > 0 ? std::min(m.count(), max_rows) : m.count();
    for (std::int64_t first = 0; first < rows; first += models::PAGE) {
        const std::int64_t last = std::min(rows, first + models::PAGE);
        // (table, field) -> (row id, grid row, visible column) of this page's editable cells
        std::map<std::pair<std::string, std::string>, std::vector<std::tuple<std::int64_t, std::int64_t, int>>> wanted;
        for (std::int64_t row = first; row < last; ++row)
            for (int c = 0; c < cols; ++c)
                if (const auto src = m.cell_source(row, c)) wanted[{src->table, src->field}].emplace_back(src->row, row, c);
        // A group exists only once a cell was put in it, so the IN list is never empty. Row ids 3
        // and 7 give "3, 7".
        for (const auto& [key, cells] : wanted) {
            std::string ids;
            for (const auto& [id, row, c] : cells) ids += (ids.empty() ? "" : ", ") + num::integer(id);
            // An id the table does not hold gets no entry here and is counted as a mismatch below.
            std::map<std::int64_t, Value> stored;
            for (const auto& r : m.project().sql("SELECT _row, " + db::quote_ident(key.second) + " FROM " +
                                                 db::quote_ident(key.first) + " WHERE _row IN (" + ids + ")")
                                     .rows)
                stored[r[0].as_int()] = r[1];
            for (const auto& [id, row, c] : cells) {
                Column& col = counts[static_cast<std::size_t>(c)];
                ++col.rows;
                const Value shown = m.raw(row, static_cast<std::size_t>(query_col(c)));
                const auto it = stored.find(id);
                // A missing field's cell names the field and opens empty: the field must be empty.
                if (it != stored.end() && col.name == models::MISSING_FIELD_COL &&
                    (it->second.is_null() || core::text::strip(it->second.to_string()).empty()))
                    continue;
                if (it != stored.end() && same(shown, it->second)) continue;
                ++col.mismatches;
                // Only the examples are capped; the mismatch count goes on. Rows are numbered from
                // 1 in the text.
                if (col.examples.size() < EXAMPLES)
                    col.examples.push_back("rândul " + num::integer(row + 1) + " arată „" + shown.to_string() + "”, iar " +
                                           key.first + "._row " + num::integer(id) + "." + key.second + " este „" +
                                           (it == stored.end() ? std::string("(rând lipsă)") : it->second.to_string()) + "”");
            }
        }
    }
    std::vector<Column> out;
    // Columns in which no editable cell was met are left out of the result.
    for (Column& c : counts)
        if (c.rows > 0) out.push_back(std::move(c));
    return out;
}

}  // namespace velmora_saft::ui::editable_audit
