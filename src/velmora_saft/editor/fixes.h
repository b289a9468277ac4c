#pragma once
// Automatic corrections for the tests whose correction is unambiguous. A fix only proposes: the
// proposal dialog lists the corrections and the accountant stores them. Every fix changes cells
// of tax_info only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_saft/editor/model.h"
#include "velmora_saft/rules/engine.h"

namespace velmora_saft::editor::fixes {

struct Fix {
    std::vector<std::string> rule_ids;  // the first one becomes the source of its corrections
    std::string title;                  // becomes the note of its corrections
    std::string explanation;
    std::string sql;  // one row per cell to change: _row (tax_info), col, new (text)

    bool operator==(const Fix&) const = default;
};

// Each tax row joined to its general-ledger line (t: tax_info, g: gl_entries); tax rows of
// invoices, payments and stock movements do not pass.
inline constexpr std::string_view GL_TAX =
    "\n    FROM tax_info t JOIN gl_entries g ON t._ptable = 'gl_entries' AND t._parent = g._row\n";

// The query that sets TaxAmount (and, where non-zero, TaxAmountCurrencyAmount) to 0 on the
// general-ledger tax rows that meet `cond`.
std::string _zero_tax(std::string_view cond);

const std::vector<Fix>& _fixes();
const std::map<std::string, const Fix*, std::less<>>& _by_rule();

// The seven fixes, in order; built on first use (they embed the catalogue's fragments).
inline constexpr rules::engine::Lazy<std::vector<Fix>, &_fixes> FIXES{};
// Test id -> its fix; a test that is not a key has none.
inline constexpr rules::engine::Lazy<std::map<std::string, const Fix*, std::less<>>, &_by_rule> BY_RULE{};
// How many proposals the dialog asks for at once.
inline constexpr std::int64_t BATCH = 200000;

// The corrections `fix` proposes on the project, ordered by anchor line and column, leaving out
// targets that already hold a pending correction of the same column; at most `limit` (none or
// 0: all). The next call after storing them gives the next ones. Uses the project's connection,
// which must carry the tax-code view; database errors reach the caller.
model::BuiltEdits propose(core::store::Project& project, const Fix& fix, std::optional<std::int64_t> limit = std::nullopt);

}  // namespace velmora_saft::editor::fixes
