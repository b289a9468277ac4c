// The projects on disk as they say of themselves (files, summary, work, age), and the pruning that
// judges them by it: a project that holds the user's work, or that another window has open, stays.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <nlohmann/json.hpp>

#include "velmora_saft/core/json.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"

namespace velmora_saft::core::store {

namespace S = schema;
using nlohmann::ordered_json;

namespace {

// Both tests for a set-aside copy rest on this text being part of the file name, such as
// "<stem>.deteriorat-1.duckdb". store_open.cpp builds those names from its own constant of the
// same value, so the two must change together.
inline constexpr const char* ASIDE_MARK = ".deteriorat-";

bool has_table(db::Connection& con, const char* name) {
    return !con.query("SELECT 1 FROM information_schema.tables WHERE table_name = ?", {Value(std::string(name))})
                .rows.empty();
}

// A null becomes empty text, so a header without dates still yields a period, one with nothing on
// either side of the dash.
std::string text_of(const Value& v) { return v.is_null() ? std::string() : v.to_string(); }

// The newest modification time of the project file and its ".wal" (DuckDB writes there first).
fs::file_time_type newest_of(const fs::path& db_path) {
    // A file that is missing or can't be read leaves this minimum in place, so such a project
    // sorts as the oldest when project_path breaks a tie by age.
    fs::file_time_type newest = fs::file_time_type::min();
    for (const fs::path& p : {db_path, fs::path(db_path.string() + ".wal")}) {
        std::error_code ec;
        const auto t = fs::last_write_time(p, ec);
        if (!ec && t > newest) newest = t;
    }
    return newest;
}

// Fills the result step by step and lets database and JSON exceptions out; look_at turns them into
// a reach and decides what of the partial result survives.
void read_records(db::Connection& con, StoredProject& out) {
    const Frame m = con.query("SELECT v FROM _meta WHERE k = 'meta'");
    if (!m.rows.empty() && !m.rows[0][0].is_null()) {
        const S::Meta meta = S::meta_from_json(json::loads(m.rows[0][0].as_text()));
        out.files = meta.files;
        const auto header_rows = meta.rows.find("header");
        // Complete means that the record names at least one file and counts a nonzero number of
        // header rows; a record without a "header" count is incomplete.
        out.complete = !meta.files.empty() && header_rows != meta.rows.end() && header_rows->second != 0;
    }
    const Frame st = con.query("SELECT v FROM _meta WHERE k = 'stale'");
    if (!st.rows.empty() && !st.rows[0][0].is_null()) {
        const ordered_json list = json::loads(st.rows[0][0].as_text());
        out.stale = list.is_array() && !list.empty();
    }
    // Counted even for an incomplete project, since pruning must see the user's work there too.
    out.work = _work_of(con);
    if (out.complete && has_table(con, "header")) {
        // Name and registration number come from the lowest _row, while the period spans all
        // header rows: January and February files give January's start and February's end.
        const Frame h = con.query(
            "SELECT first(Name ORDER BY _row), first(RegistrationNumber ORDER BY _row), "
            "min(SelectionStartDate), max(SelectionEndDate) FROM header");
        if (!h.rows.empty()) {
            out.company = text_of(h.rows[0][0]);
            out.cui = text_of(h.rows[0][1]);
            out.period = text_of(h.rows[0][2]) + " – " + text_of(h.rows[0][3]);
        }
    }
}

}  // namespace

// A file that is simply gone counts as reachable, because its absence is a definite answer. Only
// other failures, such as a denied folder or an I/O error, return false.
bool reachable(const fs::path& file) noexcept {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) return true;
    return errno == ENOENT || errno == ENOTDIR;
}

StoredProject look_at(const fs::path& db_path) noexcept {
    StoredProject out;
    try {
        out.path = db_path;
        out.set_aside = paths::to_utf8(db_path.filename()).find(ASIDE_MARK) != std::string::npos;
        out.newest = newest_of(db_path);
        try {
            db::OpenOptions o;
            // DuckDB refuses a second connection to the same file in one process under a different
            // configuration, so read-only is asked for only when this process doesn't have the
            // file open.
            o.read_only = !db::is_open_in_process(db_path);
            db::Connection con = db::Connection::open(db_path, o);
            read_records(con, out);
            con.close();
            out.reach = Reach::read;
        } catch (const db::DbError&) {
            // Starting from a fresh record drops whatever was read before the failure, so no
            // half-filled summary gets out; only path, set-aside mark and age carry over. The lock
            // and access probes then run only if the file isn't open in this process, as probing
            // it would drop this process's own lock.
            StoredProject none;
            none.path = out.path;
            none.set_aside = out.set_aside;
            none.newest = out.newest;
            out = std::move(none);
            if (!db::is_open_in_process(db_path)) {
                if (platform::locked_by_other_process(db_path))
                    out.reach = Reach::held;
                else if (::access(db_path.c_str(), R_OK) != 0 && (errno == EACCES || errno == EPERM))
                    out.reach = Reach::denied;
            }
        } catch (const nlohmann::json::exception&) {
            // Unlike a database error, this keeps the fields already read, but leaves the work
            // unset, meaning unknown and not zero.
            out.reach = Reach::damaged;
            out.work.reset();
        }
        for (const std::string& f : out.files)
            if (!reachable(paths::from_utf8(f))) out.unreachable = true;
    } catch (...) {
        out.reach = Reach::damaged;
        out.work.reset();
    }
    return out;
}

// Finds the numbered variants of one key, in numeric order. For key "abc", "abc.duckdb" counts as
// 1 and "abc-12.duckdb" as 12, while "abc-1", "abc-02" and set-aside names are passed over. The
// length limit allows at most eight digits, which std::stol can hold.
std::vector<fs::path> _projects_named(const fs::path& folder, std::string_view key) noexcept {
    std::vector<std::pair<long, fs::path>> found;
    try {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = paths::to_utf8(it->path().filename());
            if (!name.starts_with(key) || !name.ends_with(".duckdb")) continue;
            const std::string_view middle =
                std::string_view(name).substr(key.size(), name.size() - key.size() - std::string_view(".duckdb").size());
            if (middle.empty()) {
                found.emplace_back(1, it->path());
            } else if (middle.size() > 1 && middle.size() < 10 && middle[0] == '-' &&
                       text::is_ascii_digits(middle.substr(1)) && middle[1] != '0') {
                const long n = std::stol(std::string(middle.substr(1)));
                if (n >= 2) found.emplace_back(n, it->path());
            }
        }
    } catch (...) {
    }
    // Sorting on the number first puts "-2" before "-10", which name order would reverse.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    for (auto& [n, p] : found) out.push_back(std::move(p));
    return out;
}

std::vector<StoredProject> stored_projects(const fs::path& data_root) noexcept {
    std::vector<StoredProject> out;
    try {
        const fs::path folder = data_root / "proiecte";
        std::vector<fs::path> names;
        std::error_code ec;
        // The extension test also skips the ".duckdb.wal" companions, whose extension is ".wal". A
        // missing folder sets the error code and gives an empty list.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".duckdb") names.push_back(it->path());
        std::sort(names.begin(), names.end());
        // look_at doesn't throw, so a damaged project is listed with its reach and doesn't end the
        // scan.
        for (const fs::path& p : names) out.push_back(look_at(p));
    } catch (...) {
    }
    return out;
}

int prune_old_projects(int days) {
    const fs::path folder = data_root() / "proiecte";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return 0;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Seconds since the epoch, like st_mtime: with days = 30 the limit lies 2,592,000 seconds
    // before now.
    const long double limit = std::chrono::duration<long double>(now).count() - static_cast<long double>(days) * 86400;
    // The time of a project is its newest file's: its ".wal" takes the work of an open analysis.
    const auto seconds = [](const fs::path& p, long double& out) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) return false;
        out = static_cast<long double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9L;
        return true;
    };
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const fs::path p = entry.path();
        if (p.extension() != ".duckdb") continue;
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        long double mtime = 0, wal = 0;
        if (!seconds(p, mtime)) continue;
        if (seconds(p.string() + ".wal", wal)) mtime = std::max(mtime, wal);
        // Checked before the lock probes and look_at, so recent projects are never opened here.
        if (!(mtime < limit)) continue;
        // Open here or in another window: deleting it would leave that window writing into a file
        // nobody can open again.
        if (db::is_open_in_process(p) || platform::locked_by_other_process(p)) continue;
        const StoredProject look = look_at(p);
        // The earlier lock test may be out of date by the time look_at opens the file, so its own
        // finding is checked too. Denied files stay because their work can't be known.
        if (look.reach == Reach::held || look.reach == Reach::denied) continue;
        // Pending corrections and reviews stay. A set-aside goes after the span the user was told
        // (it does not open as an analysis), and so does one that reads as nothing at all.
        if (look.work && (look.work->edits > 0 || look.work->reviews > 0) && !look.set_aside) continue;
        // The ".wal" goes only once the project file is gone; the other way round, a failed delete
        // would leave a project without its latest writes. A missing ".wal" is normal, so that
        // result is ignored.
        if (::unlink(p.c_str()) != 0) continue;
        ::unlink((p.string() + ".wal").c_str());
        ++count;
    }
    return count;
}

}  // namespace velmora_saft::core::store
