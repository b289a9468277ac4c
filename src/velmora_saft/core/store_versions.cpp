// Which stored project is still the analysis of its files: the layout of a project stored without
// its record, the files the writer found changed under the same measures, and where the next
// analysis of such files goes.
#include <algorithm>

#include "velmora_saft/core/json.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/store.h"

namespace velmora_saft::core::store {

namespace S = schema;
using nlohmann::ordered_json;

namespace {

inline constexpr const char* STALE_KEY = "stale";

// The files a project's "stale" record names, as stored.
std::vector<std::string> stale_list(db::Connection& con) {
    std::vector<std::string> out;
    try {
        const Value v = con.scalar("SELECT v FROM _meta WHERE k = ?", {Value(STALE_KEY)});
        if (v.is_null()) return out;
        const ordered_json list = json::loads(v.as_text());
        if (!list.is_array()) return out;
        for (const auto& f : list)
            if (f.is_string()) out.push_back(f.get<std::string>());
    } catch (const db::DbError&) {
        out.clear();
    } catch (const nlohmann::json::exception&) {
        out.clear();
    }
    return out;
}

}  // namespace

std::string Project::_unmarked_layout() {
    auto has = [this](const S::Table& table, const char* column) {
        try {
            return scalar("SELECT count(*) FROM duckdb_columns() WHERE database_name = current_database() "
                          "AND schema_name = 'main' AND table_name = ? AND column_name = ?",
                          {Value(table.name), Value(std::string(column))})
                       .as_int() > 0;
        } catch (const db::DbError&) {
            return false;
        }
    };
    if (!has(S::HEADER, "_nth")) return std::string(UNMARKED_LAYOUT);
    if (!has(S::GL_ENTRIES, "_note_line")) return "3";
    return "4";
}

std::vector<std::string> Project::stale_sources() {
    const std::vector<std::string> marked = stale_list(con);
    std::vector<std::string> out;
    for (const std::string& f : meta_->files)
        if (std::find(marked.begin(), marked.end(), f) != marked.end()) out.push_back(f);
    return out;
}

void Project::mark_stale(std::int64_t file) noexcept {
    try {
        if (file < 0 || file >= static_cast<std::int64_t>(meta_->files.size())) return;
        const std::string& f = meta_->files[static_cast<std::size_t>(file)];
        std::vector<std::string> list = stale_list(con);
        if (std::find(list.begin(), list.end(), f) != list.end()) return;
        list.push_back(f);
        con.execute("INSERT OR REPLACE INTO _meta VALUES (?, ?)",
                    {Value(STALE_KEY), Value(json::dumps(ordered_json(list)))});
    } catch (...) {
        // A project opened read-only, or a failed write: the refusal still reaches the user.
    }
}

bool Project::_reusable() {
    if (!stale_sources().empty()) return false;
    if (layout() != SCHEMA_VERSION) return true;
    // Stored without a digest (a benchmark's build): only the measures could be compared, so it is
    // built again with one, unless it holds the user's work: no digest is no change, and its
    // measures are the files'.
    const std::vector<std::string> digests = source_digests();
    if (digests.size() == meta_->files.size() &&
        std::none_of(digests.begin(), digests.end(), [](const std::string& d) { return d.empty(); }))
        return true;
    try {
        const HeldWork work = _work_of(con);
        return work.edits > 0 || work.reviews > 0;
    } catch (const db::DbError&) {
        return false;
    }
}

fs::path project_path(const std::vector<fs::path>& files) {
    const fs::path first = default_project_path(files);
    const fs::path folder = first.parent_path();
    const std::string key = paths::to_utf8(first.stem());
    std::vector<StoredProject> looks;
    for (const fs::path& p : _projects_named(folder, key)) looks.push_back(look_at(p));
    // What a project says of itself decides, not its name: a pruned or set-aside "<key>" leaves
    // "<key>-2" the files' analysis, and one held elsewhere is passed over for one that reads.
    const auto rank = [](const StoredProject& l) {
        if (l.reach == Reach::read && !l.stale) return l.complete ? (l.may_hold_work() ? 5 : 4) : 3;
        if (l.reach == Reach::held) return 2;
        if (l.reach != Reach::read) return 1;
        return 0;  // marked stale: no longer the files' analysis
    };
    const StoredProject* best = nullptr;
    for (const StoredProject& l : looks) {
        const int r = rank(l);
        if (r == 0) continue;
        if (!best || r > rank(*best) || (r == rank(*best) && l.newest > best->newest)) best = &l;
    }
    if (best) return best->path;
    for (int n = 1;; ++n) {
        const fs::path p = n == 1 ? first : folder / paths::from_utf8(key + "-" + std::to_string(n) + ".duckdb");
        std::error_code ec;
        if (!fs::exists(p, ec) && !fs::exists(p.string() + ".wal", ec)) return p;
    }
}

}  // namespace velmora_saft::core::store
