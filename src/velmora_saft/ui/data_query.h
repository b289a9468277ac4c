#pragma once
// The text search over a section's data, shared by the data page and the whole-file search, and
// the data page's keys query. User text only ever becomes a bound parameter; column names come
// from the table descriptors and are quoted when the SQL is made.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_saft/core/value.h"

namespace velmora_saft::core::schema {
struct Table;
}

namespace velmora_saft::ui::pages {

// A column of the data page's query: alias "i" (the section's table) or "x" (its joined tax_info
// rows), and the column's name.
struct ColumnRef {
    std::string alias;
    std::string column;
    bool operator==(const ColumnRef&) const = default;
};

// `alias."column"`, the name quoted; std::invalid_argument for an alias other than "i" or "x".
std::string column_sql(const ColumnRef& ref);

// The data columns of `t` as i."name", then, with `with_tax`, every tax_info column as x."name".
std::vector<ColumnRef> search_columns(const core::schema::Table& t, bool with_tax);

// A row's text: every column cast to VARCHAR, a missing value as '', joined by one space
// (a term may span two neighbouring columns).
std::string row_text_sql(const std::vector<ColumnRef>& cols);

// "%" + term + "%", every "," of the term turned into "." ("%" and "_" keep their wildcard meaning).
std::string like_pattern(std::string_view term);

// The patterns a term is searched with. A term typed as the window shows an amount or a date is
// also looked for as the project stores it: "1.832,84" as 1832.84 (only so: "1.832.84" is no
// value), "12.345" as itself and as 12345, "31.01.2025" as itself and as 2025-01-31.
std::vector<std::string> search_patterns(std::string_view term);

// `expr ILIKE ?` once per pattern, joined by OR.
std::string match_sql(const std::string& expr, std::size_t patterns);

// How the whole-file search counts the rows of `t` whose text matches one of `patterns` bound
// patterns.
std::string search_count_sql(const core::schema::Table& t, std::size_t patterns = 1);

// The data page's filters, as read from its controls (texts already stripped).
struct DataFilters {
    std::string search;               // "" for none
    std::optional<ColumnRef> column;  // none for "(alege)"
    std::string value;                // "" for none
    bool only_issues = false;
};

struct KeysQuery {
    std::string sql;                 // yields k1, k2
    std::vector<core::Value> params; // search pattern, column pattern, section name, as made
    bool filtered = false;           // at least one condition
};

// line_keys_sql of the section with the conditions of `f` joined by AND.
KeysQuery keys_query(const core::schema::Table& t, const DataFilters& f);

}  // namespace velmora_saft::ui::pages
