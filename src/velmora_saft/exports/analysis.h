#pragma once
// What the sheet "Analiză" shows: the totals an accountant compares with the trial balance and the
// monthly declarations, each computed inside the project database over the whole file. Values keep
// their kinds: amounts are exact decimals with two places, counts whole numbers, labels texts.
//
// Everything here runs on the caller's Project (its own connection or a worker handle): the
// tax-code blocks read the temporary view nomen_tax_codes, which a bare cursor does not see.
#include <string>
#include <string_view>
#include <vector>

#include "velmora_saft/core/value.h"

namespace velmora_saft::core::store {
class Project;
}
namespace velmora_saft::fiscal::d300 {
class UniqueTax;
}

namespace velmora_saft::exports::analysis {

using core::Frame;
using core::Value;
using core::store::Project;

// One block of the sheet: a title, a table whose column names are the headings shown, a note.
struct Block {
    std::string title;
    Frame df;
    std::string note;
    int level = 1;           // 1 a chapter, 2 a sub-block of the chapter above
    bool total_row = false;  // the table's last row is a total

    bool operator==(const Block&) const = default;
};

// An amount rounded to 2 decimals (exact); 0.00 when the query yields nothing or fails.
Value _v(Project& project, const std::string& sql);
// A whole number; 0 when the query yields nothing or fails.
Value _n(Project& project, const std::string& sql);
// A header value as dd.mm.yyyy; "" for nothing; a text that is not a date unchanged.
std::string _date(const Value& v);

using fiscal::d300::UniqueTax;

Block identification(Project& project);
Block reconciliation(Project& project);
Block d112(Project& project);
Block sections(Project& project);
Block classes(Project& project);
Block tax_codes(Project& project);
// The nine D300 blocks: the form from the ledger, the account check, the comparison with the
// invoices and the form from the invoices alone. The ledger simulation and the de-duplicated tax
// views are computed once for all nine.
std::vector<Block> d300_blocks(Project& project);

// The same blocks on tax views already de-duplicated: one sheet de-duplicates them once for all its
// blocks. The results equal those of the overloads above.
Block reconciliation(Project& project, const UniqueTax& tax);
Block tax_codes(Project& project, const UniqueTax& tax);
std::vector<Block> d300_blocks(Project& project, const UniqueTax& tax);

// The 15 blocks of the sheet in order; nothing cached between calls.
std::vector<Block> blocks(Project& project);

extern const std::string SECTIONS_SQL;
const std::string& tax_codes_sql();

}  // namespace velmora_saft::exports::analysis
