// A stored project that cannot be opened (held, denied, damaged), what a damaged one held, and
// whether two analyses of the same files read the same bytes.
#include <system_error>

#include <nlohmann/json.hpp>

#include "velmora_saft/core/json.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"

namespace velmora_saft::core::store {

namespace {

using ordered_json = nlohmann::ordered_json;

inline constexpr const char* SET_ASIDE_KEY = "set_aside";
inline constexpr const char* ASIDE_MARK = ".deteriorat-";

bool has_table(db::Connection& con, const char* name) {
    return !con.query("SELECT 1 FROM information_schema.tables WHERE table_name = ?", {Value(std::string(name))})
                .rows.empty();
}

std::int64_t count_of(db::Connection& con, std::string_view query) {
    const Value v = con.scalar(query);
    return v.is_null() ? 0 : v.as_int();
}

}  // namespace

Unopenable why_unopenable(const fs::path& db_path) {
    // Our own connections share one instance: a failure then is no lock of another process, and
    // looking at the file would drop the lock this process holds on it.
    if (db::is_open_in_process(db_path)) return Unopenable::damaged;
    if (platform::locked_by_other_process(db_path)) return Unopenable::held;
    if (platform::access_denied(db_path)) return Unopenable::denied;
    return Unopenable::damaged;
}

std::optional<HeldWork> _readable_work(const fs::path& db_path) {
    try {
        db::OpenOptions o;
        o.read_only = true;
        db::Connection con = db::Connection::open(db_path, o);
        const HeldWork held = _work_of(con);
        con.close();
        return held;
    } catch (const db::DbError&) {
        return std::nullopt;
    }
}

HeldWork _work_of(db::Connection& con) {
    HeldWork held;
    if (has_table(con, "_edits")) held.edits = count_of(con, "SELECT COUNT(*) FROM _edits");
    // As the window counts them: a decision other than the first, or a comment.
    if (has_table(con, "_review"))
        held.reviews = count_of(con,
                                "SELECT COUNT(*) FROM _review WHERE (decision IS NOT NULL AND decision <> '' "
                                "AND decision <> 'Neverificat') OR (comment IS NOT NULL AND comment <> '')");
    return held;
}

std::optional<SetAside> _set_aside(const fs::path& target) {
    SetAside aside;
    aside.held = _readable_work(target);
    if (aside.held && aside.held->edits == 0 && aside.held->reviews == 0) return std::nullopt;
    const std::string stem = paths::to_utf8(target.stem());
    for (int n = 1;; ++n) {
        aside.path = target.parent_path() / paths::from_utf8(stem + ASIDE_MARK + num::integer(n) + ".duckdb");
        std::error_code ec;
        if (!fs::exists(aside.path, ec) && !fs::exists(aside.path.string() + ".wal", ec)) break;
    }
    fs::rename(target, aside.path);
    std::error_code ec;
    if (fs::exists(target.string() + ".wal", ec)) fs::rename(target.string() + ".wal", aside.path.string() + ".wal");
    // Pruning counts from the last use: the user has its whole span to go back to it.
    fs::last_write_time(aside.path, fs::file_time_type::clock::now(), ec);
    return aside;
}

void _put_back(const SetAside& aside, const fs::path& target) noexcept {
    std::error_code ec;
    fs::rename(aside.path, target, ec);
    if (!ec && fs::exists(aside.path.string() + ".wal", ec)) fs::rename(aside.path.string() + ".wal", target.string() + ".wal", ec);
}

void _record_set_aside(Project& project, const SetAside& aside) {
    ordered_json rec{{"path", paths::to_utf8(aside.path)}};
    if (aside.held) {
        rec["edits"] = aside.held->edits;
        rec["reviews"] = aside.held->reviews;
    }
    project.con.execute("INSERT OR REPLACE INTO _meta VALUES (?, ?)",
                        {Value(std::string(SET_ASIDE_KEY)), Value(json::dumps(rec))});
}

std::optional<SetAside> take_set_aside(Project& project) {
    try {
        const Value v = project.scalar("SELECT v FROM _meta WHERE k = ?", {Value(std::string(SET_ASIDE_KEY))});
        if (v.is_null()) return std::nullopt;
        project.con.execute("DELETE FROM _meta WHERE k = ?", {Value(std::string(SET_ASIDE_KEY))});
        const ordered_json rec = json::loads(v.as_text());
        SetAside aside;
        aside.path = paths::from_utf8(rec.at("path").get<std::string>());
        if (rec.contains("edits"))
            aside.held = HeldWork{rec.at("edits").get<std::int64_t>(), rec.at("reviews").get<std::int64_t>()};
        return aside;
    } catch (const db::DbError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

std::optional<bool> analysed_other_bytes(const fs::path& other, const fs::path& current) {
    try {
        // Read only: looking must change neither; the window's own project is shared as it is.
        Project theirs(other, {.read_only = true});
        const auto old = theirs.stored_sources();
        if (!old) {
            const bool changed = !theirs.changed_sources().empty();
            theirs.close();
            return changed;
        }
        Project ours(current, {.read_only = true});
        const auto now = ours.stored_sources();
        if (!now || now->size() != old->size()) {
            const bool changed = !theirs.changed_sources().empty();
            theirs.close();
            ours.close();
            return changed;
        }
        ours.close();
        theirs.close();
        for (std::size_t i = 0; i < old->size(); ++i) {
            const SourceStamp& a = (*old)[i];
            const SourceStamp& b = (*now)[i];
            if (!a.whole.empty() && !b.whole.empty() ? a.whole != b.whole : !same_measures(a, b)) return true;
        }
        return false;
    } catch (const db::DbError&) {
    } catch (const SaftError&) {  // files it cannot place
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

}  // namespace velmora_saft::core::store
