#pragma once
// Whether the cells a results grid lets the user correct show the very field the correction would
// change: for every editable cell, the shown value against the stored value of its source (same
// table, row and field). saft-bench editable runs it over every failed test of a project.
#include <cstdint>
#include <string>
#include <vector>

#include "velmora_saft/ui/models.h"

namespace velmora_saft::ui::editable_audit {

struct Column {
    std::string name;            // the grid column (query column name)
    std::int64_t rows = 0;       // editable cells read
    std::int64_t mismatches = 0;  // of them, cells showing another value than their stored field
    std::vector<std::string> examples;  // the first few mismatches, as sentences
};

inline constexpr std::size_t EXAMPLES = 3;

// The same value: both absent, equal exact decimals, equal numbers (NaN equals NaN), or the same
// text of one type.
bool same(const core::Value& a, const core::Value& b);

// The columns of `m` with at least one editable cell among its first `max_rows` rows (all when 0),
// in grid order. Reads the stored fields page by page, one query per table and field.
std::vector<Column> audit(const models::LazyQueryModel& m, std::int64_t max_rows = 0);

}  // namespace velmora_saft::ui::editable_audit
