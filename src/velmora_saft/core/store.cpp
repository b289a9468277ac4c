/*
 * Turns a set of input files into one DuckDB database and reopens it later. Project::build takes a
 * lock, reuses a project that still passes its checks or else creates a fresh one, then lets the
 * parser hand rows to add. Rows gather in one Buffer per table; full ones go to that table's
 * Writer thread while the pipeline runs, or straight to the main connection otherwise. flush must
 * come before anything reads the rows back, and finalize adds the views and the meta record.
 * Opening, worker copies and the change check rely on that record and its neighbours in _meta.
 */
#include "velmora_saft/core/store.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <fstream>
#include <set>
#include <sstream>

#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/json.h"
#include "velmora_saft/core/modal.h"
#include "velmora_saft/core/outputs.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/core/threads.h"
#include "velmora_saft/fiscal/mapping.h"
#include "velmora_saft/resources.h"

namespace velmora_saft::core::store {

namespace S = schema;
using nlohmann::ordered_json;

// ---------------------------------------------------------------- data root, key, memory, pruning

fs::path data_root() { return paths::data_root(); }

// Links are followed here, so two names of one file give one path; _layout_key depends on that to
// give them one key. It throws fs::filesystem_error, which the caller turns into a refusal.
fs::path resolved(const fs::path& file) {
    return fs::weakly_canonical(fs::absolute(file));
}

// Makes a path absolute and removes "." and ".." without replacing links that no ".." steps back
// over. With /data/link pointing to /srv/x, "/data/link/../a.xml" becomes "/srv/a.xml", while
// "/data/link/a.xml" stays as it is.
fs::path absolute_normal(const fs::path& file) {
    std::error_code ec;
    fs::path abs = fs::absolute(file, ec);
    if (ec) abs = file;
    // The steps still to walk, front first: a link before a ".." is replaced by its target's steps.
    std::deque<fs::path> rest(abs.begin(), abs.end());
    fs::path out;
    int links = 0;
    while (!rest.empty()) {
        const fs::path step = std::move(rest.front());
        rest.pop_front();
        if (step.empty() || step == ".") continue;
        if (step != "..") {
            out /= step;
            continue;
        }
        // "link/.." is the folder above the link's target, not the folder holding the link.
        std::error_code e;
        const fs::file_status st = fs::symlink_status(out, e);
        // A step that is not there is gone from the path either way; one that cannot be looked at
        // may be a link, and dropping it would name another file.
        if (e && e != std::errc::no_such_file_or_directory) outputs::refuse_input(file, e);
        if (!e && fs::is_symlink(st)) {
            // Past the system's own limit the path names no file (a loop of links).
            if (++links > 40) outputs::refuse_input(file, std::make_error_code(std::errc::too_many_symbolic_link_levels));
            const fs::path target = fs::read_symlink(out, e);
            if (e) outputs::refuse_input(file, e);
            // The ".." goes back first and the target's steps are put in front of it, last step
            // first, so the target is walked before the ".." applies to it. A relative target
            // starts from the folder holding the link, an absolute one from nothing.
            rest.push_front(step);
            for (auto it = target.end(); it != target.begin();) rest.push_front(*--it);
            out = target.is_absolute() ? fs::path() : out.parent_path();
            continue;
        }
        // At the root there is no relative part left, so a further ".." stays at the root, as the
        // system itself does.
        if (out.has_relative_path()) out = out.parent_path();
    }
    return out;
}

namespace {

inline constexpr std::size_t KEY_SAMPLE = 1 << 20;  // bytes hashed at each end of a file

// The first and the last MiB of the file (the whole of a small one) into the digest: an edit within
// the same second as the last build, or under a kept modification time, still changes the key.
void digest_ends(EVP_MD_CTX* ctx, const fs::path& p, std::uint64_t size) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) outputs::refuse_input(p, std::error_code(errno, std::generic_category()));
    std::vector<unsigned char> buf(KEY_SAMPLE);
    auto take = [&](std::uint64_t offset, std::size_t n) {
        if (n == 0) return;
        if (::fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return;
        const std::size_t got = std::fread(buf.data(), 1, n, f);
        EVP_DigestUpdate(ctx, buf.data(), got);
    };
    // The two ranges never overlap. A file of 1.5 MiB gives a head of 1 MiB and a tail of the
    // remaining 0.5 MiB, starting at 1 MiB; one of 5 MiB has its tail start at 4 MiB; one of up to
    // 1 MiB has a head only.
    const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(size, KEY_SAMPLE));
    take(0, head);
    if (size > head) {
        const std::uint64_t tail_start = std::max<std::uint64_t>(head, size - KEY_SAMPLE);
        take(tail_start, static_cast<std::size_t>(size - tail_start));
    }
    // The error flag is read before fclose, because the stream may not be used afterwards, and the
    // refusal comes after it so that the handle is not leaked.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) outputs::refuse_input(p, std::make_error_code(std::errc::io_error));
}

std::string hex_of(const unsigned char* bytes, unsigned n) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned i = 0; i < n; ++i) {
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 0xF]);
    }
    return out;
}

inline constexpr const char* SOURCES_KEY = "sources";
inline constexpr const char* LAYOUT_KEY = "layout";

}  // namespace

// Measures a file for the later change check: size, modification time in nanoseconds and the SHA-1
// of its two ends. The field "whole" stays empty here; build fills it with what the parser
// returns.
SourceStamp source_stamp(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) outputs::refuse_input(file, std::error_code(errno, std::generic_category()));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> holder(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(holder.get(), EVP_sha1(), nullptr);
    digest_ends(holder.get(), file, static_cast<std::uint64_t>(st.st_size));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(holder.get(), digest, &len);
    return {static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, hex_of(digest, len)};
}

// Checks existence first and kind second, so a missing file gets its own message and not the one
// about pipes, devices and folders.
void _require_readable(const fs::path& file) {
    outputs::require_input(file);
    if (!platform::readable_as_file(file))
        throw SaftError("„" + paths::to_utf8(file.filename()) +
                        "” nu este un fișier obișnuit (ci, de exemplu, un pipe, un dispozitiv sau un folder) "
                        "și nu poate fi citit.");
}

// Gives 16 hexadecimal digits, the first 8 bytes of a SHA-1 over the layout name and, for each
// file, its path, size, modification time and ends. Another layout, a moved file or an edited one
// therefore leads to another key and so to another default project.
std::string _layout_key(const std::vector<fs::path>& files, std::string_view layout) {
    std::vector<fs::path> paths;
    paths.reserve(files.size());
    for (const auto& f : files) {
        _require_readable(f);  // reading a FIFO would wait for a writer forever
        try {
            paths.push_back(resolved(f));
        } catch (const fs::filesystem_error& e) {
            outputs::refuse_input(f, e.code());
        }
    }
    // Sorting makes the key independent of the order in which the files were chosen.
    std::sort(paths.begin(), paths.end());

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> holder(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_MD_CTX* ctx = holder.get();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    EVP_DigestUpdate(ctx, layout.data(), layout.size());
    for (const auto& p : paths) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) outputs::refuse_input(p, std::error_code(errno, std::generic_category()));
        std::int64_t secs = st.st_mtim.tv_sec;
        // A time of -1.5 s is held by the system as -2 s plus 500000000 ns. Adding one gives -1,
        // the truncated second; the nanoseconds go into the key unchanged.
        if (secs < 0 && st.st_mtim.tv_nsec > 0) ++secs;  // the fraction is cut off toward zero
        const std::string piece = p.string() + "|" + std::to_string(static_cast<long long>(st.st_size)) + "|" +
                                  std::to_string(static_cast<long long>(secs)) + "|" +
                                  std::to_string(static_cast<long>(st.st_mtim.tv_nsec)) + "|";
        EVP_DigestUpdate(ctx, piece.data(), piece.size());
        digest_ends(ctx, p, static_cast<std::uint64_t>(st.st_size));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < 8; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

std::string project_key(const std::vector<fs::path>& files) { return _layout_key(files, SCHEMA_VERSION); }

fs::path default_project_path(const std::vector<fs::path>& files) {
    return data_root() / "proiecte" / (project_key(files) + ".duckdb");
}

// Makes relative file names absolute against the current folder, but only when the key of the
// result equals the project's own file name. The key covers size, time and content ends, so equal
// names in another folder do not pass. On false the list is left untouched; an empty or fully
// absolute list is accepted at once.
bool _resolve_files(const fs::path& db_path, std::vector<std::string>& files, std::string_view layout) {
    if (std::all_of(files.begin(), files.end(), [](const std::string& f) { return fs::path(f).is_absolute(); }))
        return true;
    // Only a project keyed on these very files, read from here, was made here.
    std::vector<fs::path> here;
    try {
        for (const auto& f : files) here.push_back(absolute_normal(f));
        if (db_path.stem().string() != _layout_key(here, layout)) return false;
    } catch (const std::exception&) {
        return false;
    }
    for (std::size_t i = 0; i < files.size(); ++i) files[i] = here[i].string();
    return true;
}

// Zero means that the amount is unknown, and _memory_statement then gives no statement at all.
std::uint64_t _physical_ram() {
    try {
        return platform::total_physical_memory().value_or(0);
    } catch (...) {
        return 0;
    }
}

std::string _memory_statement(std::uint64_t ram) {
    if (ram == 0) return {};
    // Half of the memory in whole MiB, at least 1. For 16 GiB: 17179869184 * 5 / 10 / 1048576 =
    // 8192, so the limit reads "8192MB".
    const std::uint64_t n = std::max<std::uint64_t>(1, ram * 5 / 10 / 1048576);
    return "SET memory_limit = '" + std::to_string(n) + "MB'";
}

void _limit_memory(db::Connection& con) {
    const std::string stmt = _memory_statement(_physical_ram());
    if (stmt.empty()) return;
    try {
        con.execute(stmt);
    } catch (const db::DbError&) {
        // DuckDB keeps its own limit.
    }
}

// The pointer leads into the caller's header, so it is valid only while that header lives
// unchanged. Null means that there is no such column, which differs from a column holding a null
// value.
const Value* header_value(const Header& header, std::string_view column) {
    for (const auto& [name, value] : header)
        if (name == column) return &value;
    return nullptr;
}

// ---------------------------------------------------------------- opening

namespace {

void remove_project_files(const fs::path& target) {
    // DuckDB keeps its write-ahead log beside the database under the name plus ".wal". Both must
    // go, or the old log would lie next to a new database of the same name. A file that is already
    // gone counts as removed.
    for (const std::string& name : {target.string(), target.string() + ".wal"}) {
        std::error_code ec;
        fs::remove(name, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw fs::filesystem_error("remove", fs::path(name), ec);
    }
}

// Holds the function that build calls on an existing project before it decides whether to reuse
// it; empty means none. A local static exists from its first use, whatever the order of start-up.
std::function<void(Project&)>& reuse_hook() {
    static std::function<void(Project&)> h;
    return h;
}

// Held while the files' project is built: another window building the same files at the same
// instant would delete the file under this one. Beside the project, gone with the build.
std::unique_ptr<platform::FileLock> build_lock(const fs::path& project, std::size_t files,
                                               const std::function<bool()>& cancelled) {
    fs::path file = project;
    file += ".lock";
    platform::FileLock::Wait wait;
    wait.at_most = BUILD_WAIT;
    wait.cancelled = cancelled;
    wait.remove = true;
    // A null lock means either cancelled or waited too long. The cancel test comes next so that
    // the user who stopped the wait is not told that another build is running.
    if (auto lock = platform::FileLock::try_for(file, wait)) return lock;
    if (cancelled && cancelled()) throw InterruptedError("Citire anulata");
    throw SaftError(files == 1 ? BUILDING_TEXT_ONE : BUILDING_TEXT);
}

// Must run before the project is set aside or deleted; each case here means that the file is in
// use or not ours to replace, not that it is damaged.
void refuse_if_held(const fs::path& target, std::size_t files) {
    if (db::is_open_in_process(target))
        throw SaftError(std::string(files == 1 ? "Proiectul acestui fișier" : "Proiectul acestor fișiere") +
                        " este încă deschis în aplicație, așa că nu poate fi refăcut acum. "
                        "Închideți analiza deschisă și încercați din nou.");
    // Its database lock: that is no damage, and deleting the file would leave the other window
    // writing into a file nobody can open again.
    if (platform::locked_by_other_process(target)) throw SaftError(files == 1 ? HELD_TEXT_ONE : HELD_TEXT);
    // Nor is a file the user may not write: it may hold their work.
    if (platform::access_denied(target)) throw SaftError(std::string(DENIED_TEXT) + "\n" + paths::to_utf8(target));
}

}  // namespace

void _set_reuse_hook(std::function<void(Project&)> hook) { reuse_hook() = std::move(hook); }

// The order matters: the tables, _meta among them, must exist before the metadata is read, and
// layout() reads _meta to find the key that _resolve_files compares. A read-only open creates
// nothing and writes nothing to the file.
Project::Project(fs::path path, OpenOptions options)
    : db_path(std::move(path)), meta_(std::make_shared<S::Meta>()) {
    db::OpenOptions o;
    o.read_only = options.read_only;
    con = db::Connection::open(db_path, o);
    _limit_memory(con);
    if (!options.read_only) _create_schema();
    _load_meta();
    // Kept from before _resolve_files changes the list in place; the comparison below uses it to
    // save only when some path was in fact rewritten.
    const std::vector<std::string> stored = meta_->files;
    if (!_resolve_files(db_path, meta_->files, layout())) {
        const bool one = meta_->files.size() == 1;
        throw UnplacedFilesError("Proiectul „" + paths::to_utf8(db_path.filename()) + "” nu spune unde se află " +
                                 (one ? "fișierul analizat" : "fișierele analizate") +
                                 " (a fost creat cu o cale relativă). Analizați din nou " +
                                 (one ? "fișierul." : "fișierele."));
    }
    if (meta_->files != stored && !options.read_only) {
        // Failing to save is harmless for this opening: the paths are already right in memory, and
        // the next opening resolves them again.
        try {
            save_meta();  // later opens, from any folder, find them too
        } catch (const db::DbError&) {
        }
    }
    // The tax mapping lives in temporary objects, which are gone with the connection, so each
    // opening attaches it anew. The read-only flag keeps it from converting a stored table.
    _attach_tax_mapping(options.read_only);
}

// Used by worker: it takes a ready connection and shares the metadata object, so it creates no
// tables and loads nothing.
Project::Project(fs::path path, db::Connection connection, std::shared_ptr<S::Meta> meta)
    : db_path(std::move(path)), con(std::move(connection)), meta_(std::move(meta)) {}

Project::~Project() {
    // The writers hold cursors made from con and threads that call back into this object, so they
    // are joined before the connection closes and the members go.
    _stop_pipeline();
    close();
}

void Project::close() {
    try {
        con.close();
    } catch (const db::DbError&) {
    }
}

// Returns a finished project or throws, in which case the target is removed and a project set
// aside before is put back if possible. The lock is held until return, so the reuse check, the
// deletion and the whole build happen as one step for other windows building the same files.
std::unique_ptr<Project> Project::build(const std::vector<fs::path>& files_in, const BuildOptions& options) {
    // Stored as absolute paths: the project is reopened from anywhere and must reach these files.
    // Links are kept: the user named the file through them (the key still resolves them).
    std::vector<fs::path> files;
    files.reserve(files_in.size());
    for (const auto& f : files_in) {
        _require_readable(f);
        files.push_back(absolute_normal(f));
    }
    // Where the files' analysis goes is decided under the lock too.
    const fs::path guarded = options.db_path ? *options.db_path : default_project_path(files);
    // The lock file is created beside the project, so its folder has to exist before build_lock is
    // called.
    if (guarded.has_parent_path()) fs::create_directories(guarded.parent_path());
    std::unique_ptr<platform::FileLock> building = build_lock(guarded, files.size(), options.cancelled);
    const fs::path target = options.db_path ? *options.db_path : project_path(files);
    if (target.has_parent_path()) fs::create_directories(target.parent_path());

    bool unreadable = false;  // may be damaged
    if (options.reuse && fs::exists(target)) {
        // A damaged file or "meta" record means: build again. Anything else (a missing resource,
        // no memory) is no damage and reaches the caller with the project left as it is.
        try {
            auto existing = std::make_unique<Project>(target);
            if (reuse_hook()) reuse_hook()(*existing);
            const auto& m = existing->meta();
            const auto header_rows = m.rows.find("header");
            // Reuse needs a stored file list, at least one header row and the approval of
            // _reusable. When one of them is missing, the existing project is closed at the end of
            // this block, before refuse_if_held asks whether the target is still open.
            if (!m.files.empty() && header_rows != m.rows.end() && header_rows->second != 0 &&
                existing->_reusable()) {
                std::error_code ec;
                // A reused project gets the present time, so its file date tells when it was last
                // used and not just when it was built. A failure is ignored, since the project is
                // usable without it.
                fs::last_write_time(target, fs::file_time_type::clock::now(), ec);
                existing->reused = true;
                return existing;
            }
        } catch (const db::DbError&) {
            unreadable = true;
        } catch (const nlohmann::json::exception&) {
            unreadable = true;
        } catch (const UnplacedFilesError&) {
            unreadable = true;
        }
    }

    refuse_if_held(target, files.size());
    // Only a project that could not be read is set aside. One that opened but did not qualify for
    // reuse is simply deleted by the next line.
    const std::optional<SetAside> aside = unreadable ? _set_aside(target) : std::nullopt;
    remove_project_files(target);
    std::unique_ptr<Project> p;
    try {
        p = std::make_unique<Project>(target);
    } catch (...) {
        // Nothing has been built yet, so the earlier project goes back under its name before the
        // error is passed on.
        if (aside) _put_back(*aside, target);
        throw;
    }
    try {
        // Code lists are stored on the main connection before the pipeline starts, so no writer
        // thread is at work yet.
        p->load_nomenclatures();
        p->_start_pipeline();
        // Taken before each file is read: a change while it is read shows later as a change.
        std::vector<SourceStamp> stamps;
        for (std::size_t i = 0; i < files.size(); ++i) {
            stamps.push_back(source_stamp(files[i]));
            const std::string name = files[i].filename().string();
            parser::ProgressFn prog = [&options, name](std::int64_t done, std::int64_t total, std::int64_t rows) {
                if (options.progress) options.progress(name, done, total, rows);
            };
            try {
                stamps.back().whole =
                    parser::parse_file(files[i], *p, static_cast<int>(i), p->meta(), prog, options.cancelled);
            } catch (const fs::filesystem_error& e) {
                outputs::refuse_input(files[i], e.code());  // gone or unreadable since it was checked
            }
            // Waits for the writers and commits, so every row of this file is in the database
            // before the next file is read. The next file's first full batch starts new writers.
            p->flush();
        }
        // From here rows go straight through the main connection. That suits modal::combine, which
        // works on the joined content of several files and has nothing to do for one.
        p->_stop_pipeline();
        if (files.size() > 1) {
            for (auto& w : modal::combine(*p)) p->meta().warnings.push_back(std::move(w));
        }
        // finalize comes after the source and layout records because it writes the metadata. A
        // build broken off before that has no stored file list, so the check for reuse rejects it.
        p->_save_sources(stamps);
        p->_save_layout();
        p->finalize();
        if (aside) _record_set_aside(*p, *aside);
    } catch (...) {
        // The user must see the original error, never one from the clean-up.
        try {
            // The writers and the connection must be gone before the files are deleted; otherwise
            // a thread could still be writing into them.
            p->_stop_pipeline();
            p->close();
            p.reset();
            remove_project_files(target);
            if (aside) _put_back(*aside, target);  // found again, and told, by the next build
        } catch (...) {
        }
        throw;
    }
    return p;
}

void Project::finalize() {
    // Rows still waiting in the buffers are written first, so a caller that used add directly need
    // not call flush. The views can be created again at will, as they replace the existing ones.
    flush();
    _create_views();
    save_meta();
}

// ---------------------------------------------------------------- tables, inserts, metadata

std::string Project::_create_table_sql(const S::Table& table) {
    // The column order here is a contract: _insert_select_sql inserts by position and _write_batch
    // fills its columns in the same order, technical ones, then _parent and _ptable, then data. A
    // change in one must be made in all three.
    std::string sql = "CREATE TABLE IF NOT EXISTS " + db::quote_ident(table.name) + " (";
    for (std::size_t i = 0; i < table.tech.size(); ++i)
        sql += (i ? ", " : "") + table.tech[i] + (table.tech[i] == "_file" ? " INTEGER" : " BIGINT");
    if (table.parent_col) sql += ", _parent BIGINT, _ptable VARCHAR";
    for (const auto& c : table.cols) sql += ", " + db::quote_ident(c.name) + " " + std::string(S::kind_type(c.kind));
    sql += ")";
    return sql;
}

void Project::_create_schema() {
    // Tables that already exist are left alone with their rows, so this can run at each writable
    // opening.
    for (const S::Table* t : S::ALL_TABLES) con.execute(_create_table_sql(*t));
    con.execute("CREATE TABLE IF NOT EXISTS _meta (k VARCHAR PRIMARY KEY, v VARCHAR)");
}

std::int64_t Project::next_id(const S::Table& table) {
    // Numbers each table's rows from 1, which leaves 0 free to mean "no parent" in the buffer. The
    // counters live in this object and do not look at rows already stored.
    auto it = _ids.find(table.name);
    if (it == _ids.end()) it = _ids.emplace(table.name, 0).first;
    return ++it->second;
}

// Rows waiting for one table. Values are copied into one byte arena (the reader's views live only
// for the add call); a cell is an offset and a length, -1 for null. A batch whose texts would pass
// 4 GiB is written early.
struct Project::Buffer {
    const S::Table* table = nullptr;
    std::size_t width = 0;           // data columns per row
    // Per row TECH_PER_ROW numbers: _row, _file, _line, _nth, _note_line, _note_nth, _parent (0 when none).
    static constexpr std::size_t TECH_PER_ROW = 7;
    std::vector<std::int64_t> tech;
    std::vector<std::string> ptable;
    std::string arena;
    // The field widths set the limits that add enforces: an offset fits in 32 bits, so an arena
    // stays under 4 GiB, and a signed length leaves -1 for null, so one value stays under 2 GiB.
    std::vector<std::pair<std::uint32_t, std::int32_t>> cells;
    std::size_t size() const { return tech.size() / TECH_PER_ROW; }
    // Keeps the vectors' memory, which is why a used batch is worth recycling: the next one does
    // not have to grow from nothing.
    void clear() {
        tech.clear();
        ptable.clear();
        arena.clear();
        cells.clear();
    }
};

// Writes the batches of one table on its own thread and connection, in the order they come. The
// queue is short, so at most a few batches per table are held in memory.
class Project::Writer {
public:
    // The thread starts in the body, not in the member list, since it uses the mutex, conditions
    // and queue that are declared after thread_. The transaction is open before the first batch
    // can arrive.
    Writer(Project& owner, const S::Table& table) : owner_(owner), table_(table), con_(owner.con.cursor()) {
        con_.execute("BEGIN TRANSACTION");
        thread_ = threads::start("scriere proiect", [this] { loop(); });
    }
    // Without a successful finish(true) the open transaction is rolled back. After one, the
    // connection is closed already and this does nothing.
    ~Writer() {
        try {
            finish(false);
        } catch (...) {
            // Dropped after a failure elsewhere: that error is the one the caller sees.
        }
    }

    void push(std::unique_ptr<Buffer> batch) {
        std::unique_lock lock(m_);
        // Blocks the parser while two batches wait, which holds memory down when the database is
        // slower than the reading. An error also ends the wait; otherwise the parser would wait
        // for a thread that has already stopped.
        space_.wait(lock, [&] { return queue_.size() < 2 || error_; });
        rethrow_locked();
        queue_.push_back(std::move(batch));
        ready_.notify_one();
    }

    // Waits for every batch; commits when asked and nothing failed. Rethrows the writer's error.
    void finish(bool commit) {
        {
            std::unique_lock lock(m_);
            // Closing does not drop work: the loop returns only once the queue is empty, so join
            // waits for the remaining batches too.
            closing_ = true;
            ready_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
        // Read without the mutex, which is right only after the join: no other thread can touch
        // error_ any more.
        if (error_) {
            auto e = error_;
            error_ = nullptr;
            rollback();
            std::rethrow_exception(e);
        }
        if (commit && con_.is_open()) {
            con_.execute("COMMIT");
            con_.close();
        }
        // Does nothing after a commit, because that closed the connection.
        rollback();
    }

    std::unique_ptr<Buffer> recycled() {
        std::lock_guard lock(m_);
        // Null tells _take_buffer to allocate a new one. At most one spare is kept, so idle
        // batches do not pile up.
        if (spare_.empty()) return nullptr;
        auto b = std::move(spare_.back());
        spare_.pop_back();
        return b;
    }

private:
    void rollback() noexcept {
        if (!con_.is_open()) return;
        try {
            con_.execute("ROLLBACK");
        } catch (...) {
        }
        con_.close();
    }
    // The caller must hold m_. The error is cleared as it is thrown, so finish does not report it
    // a second time.
    void rethrow_locked() {
        if (error_) {
            auto e = error_;
            error_ = nullptr;
            std::rethrow_exception(e);
        }
    }
    void loop() {
        for (;;) {
            std::unique_ptr<Buffer> batch;
            {
                std::unique_lock lock(m_);
                ready_.wait(lock, [&] { return !queue_.empty() || closing_; });
                // The wait ends with an empty queue only when closing, so this is the normal end
                // of the thread.
                if (queue_.empty()) return;
                batch = std::move(queue_.front());
                queue_.pop_front();
            }
            try {
                // Written without holding the mutex, so the parser can queue the next batch during
                // the slow part. Each writer handles one table, which keeps that table's rows in
                // their order of arrival.
                owner_._write_batch(con_, table_, *batch);
                // Committing now and then lets DuckDB let go of what the transaction holds; a
                // failed build deletes the whole file anyway.
                if (++written_ % 4 == 0) {
                    con_.execute("COMMIT");
                    con_.execute("BEGIN TRANSACTION");
                }
            } catch (...) {
                std::lock_guard lock(m_);
                error_ = std::current_exception();
                // The waiting batches are useless after a failure. Clearing them and waking the
                // parser lets its next push rethrow the stored error.
                queue_.clear();
                space_.notify_all();
                return;
            }
            std::lock_guard lock(m_);
            batch->clear();
            // A batch beyond the one spare is freed here, when the local pointer leaves scope.
            if (spare_.empty()) spare_.push_back(std::move(batch));
            space_.notify_all();
        }
    }

    Project& owner_;
    const S::Table& table_;
    db::Connection con_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable ready_, space_;
    std::deque<std::unique_ptr<Buffer>> queue_;
    std::vector<std::unique_ptr<Buffer>> spare_;
    std::exception_ptr error_;
    bool closing_ = false;
    int written_ = 0;
};

// From now on full batches go to writer threads. The threads themselves start with the first batch
// of their table, so a table without rows costs none.
void Project::_start_pipeline() { pipelined_ = true; }

void Project::_stop_pipeline() noexcept {
    pipelined_ = false;
    writers_.clear();  // joins the threads and rolls back whatever was not committed
}

std::unique_ptr<Project::Buffer> Project::_take_buffer(const S::Table& table) {
    std::unique_ptr<Buffer> b;
    if (auto w = writers_.find(table.name); w != writers_.end()) b = w->second->recycled();
    if (!b) b = std::make_unique<Buffer>();
    b->table = &table;
    b->width = table.cols.size();
    return b;
}

// Copies one parsed row into its table's buffer, all values still as text; the casts happen in the
// database during the insert. The row needs one value for each data column, in the table's order,
// as the cells carry no names.
void Project::add(const S::Table& table, const parser::Row& row) {
    auto it = _buffers.find(table.name);
    if (it == _buffers.end()) {
        it = _buffers.emplace(table.name, _take_buffer(table)).first;
        buffer_order_.push_back(table.name);
    }
    Buffer& b = *it->second;
    if (row.values.size() != b.width)
        throw std::invalid_argument("row of " + table.name + " has " + std::to_string(row.values.size()) +
                                    " values, the table has " + std::to_string(b.width) + " data columns");
    std::size_t row_bytes = 0;
    for (const auto& v : row.values) row_bytes += v ? v->size() : 0;
    // A bound on the whole row also bounds every value in it, so each length fits its signed
    // 32-bit field.
    if (row_bytes > 0x7FFFFFFFu) throw SaftError("Fișierul conține o valoare de peste 2 GB, care nu poate fi analizată.");
    // Flushes first when the offsets could pass 32 bits: 3 GiB held plus a row of 1.5 GiB would
    // exceed 4 GiB. An empty buffer needs no flush, since a row alone stays under 2 GiB.
    if (b.size() > 0 && b.arena.size() + row_bytes > 0xFFFFFFFFu) _flush_table(table);
    // Looked up again on purpose: with the pipeline on, the flush above hands the old buffer to
    // the writer and puts another in the map, so b may no longer be ours.
    Buffer& out = *_buffers.find(table.name)->second;
    out.tech.insert(out.tech.end(), {row.row, row.file, row.line, row.nth, row.note_line, row.note_nth,
                                     row.parent ? row.parent->row : 0});
    if (table.parent_col) out.ptable.emplace_back(row.parent ? row.parent->table : std::string_view{});
    for (const auto& v : row.values) {
        if (!v) {
            out.cells.emplace_back(0, -1);
            continue;
        }
        // The offset is the arena's length before the text is appended. For "ab", null, "c" in an
        // empty arena the cells are (0,2), (0,-1), (2,1).
        out.cells.emplace_back(static_cast<std::uint32_t>(out.arena.size()), static_cast<std::int32_t>(v->size()));
        out.arena.append(*v);
    }
    if (out.size() >= FLUSH_ROWS) _flush_table(table);
}

void Project::flush() {
    const auto order = buffer_order_;
    // Tables go out in the order in which they first received rows. by_name throws for a name
    // outside the schema, so add works only with the schema's tables.
    for (const auto& name : order) _flush_table(S::by_name(name));
    // Every batch handed to a writer is in the database once flush returns.
    auto writers = std::move(writers_);
    // The map is emptied before the writers finish, so batches that come later get new writers and
    // never meet a closed one.
    writers_.clear();
    std::exception_ptr first;
    for (auto& [_, w] : writers) {
        try {
            // Each writer is finished even after a failure, so that its thread is joined, but from
            // the first error on they roll back instead of committing. The first error is the one
            // rethrown.
            w->finish(first == nullptr);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

// Money is cast through DECIMAL(18,2) first: DuckDB's text-to-DECIMAL(20,2) cast is slow, and for
// values that fit 18 digits both casts give the same result; the rest take the wide cast.
static std::string money_cast(const std::string& c) {
    // A decimal comma becomes a point, so "12,50" reads as 12.50. A text such as
    // "123456789012345678.90" has 18 digits before the point, too many for DECIMAL(18,2), and is
    // taken by the second cast.
    const std::string x = "replace(" + c + ", ',', '.')";
    return "COALESCE(TRY_CAST(TRY_CAST(" + x + " AS DECIMAL(18,2)) AS DECIMAL(20,2)), TRY_CAST(" + x +
           " AS DECIMAL(20,2)))";
}

std::string Project::_insert_select_sql(const S::Table& table) {
    // Columns below this index are copied as they are. A child table with four technical columns
    // has them in c0 to c3, _parent in c4, _ptable in c5 and its first data column in c6.
    const std::size_t tech = table.tech.size() + (table.parent_col ? 2 : 0);
    std::string sql = "INSERT INTO " + db::quote_ident(table.name) + " SELECT ";
    for (std::size_t i = 0; i < tech + table.cols.size(); ++i) {
        if (i) sql += ", ";
        const std::string c = "c" + std::to_string(i);
        if (i < tech) {
            sql += c;
            continue;
        }
        sql += _read_cast_sql(table.cols[i - tech].kind, c);
    }
    sql += " FROM _buf";
    return sql;
}

// Every conversion is a TRY_CAST, so a value that does not fit its kind becomes NULL and one bad
// cell does not stop the insert of its batch.
std::string Project::_read_cast_sql(S::Kind kind, const std::string& c) {
    switch (kind) {
        case S::Kind::TEXT: return c;
        case S::Kind::MONEY: return money_cast(c);
        case S::Kind::NUM: return "TRY_CAST(replace(" + c + ", ',', '.') AS DOUBLE)";
        case S::Kind::INT:
        case S::Kind::DATE: return "TRY_CAST(" + c + " AS " + std::string(S::kind_type(kind)) + ")";
    }
    return c;
}

void Project::_flush_table(const S::Table& table) {
    auto it = _buffers.find(table.name);
    if (it == _buffers.end() || it->second->size() == 0) return;
    // Without the pipeline the buffer stays in the map and is emptied in place; there is no thread
    // it could be shared with.
    if (!pipelined_) {
        _write_batch(con, table, *it->second);
        it->second->clear();
        return;
    }
    auto w = writers_.find(table.name);
    if (w == writers_.end()) w = writers_.emplace(table.name, std::make_unique<Writer>(*this, table)).first;
    // The replacement buffer is taken before the full one leaves the map, so the table has a
    // buffer even while push waits for room.
    auto full = std::exchange(it->second, _take_buffer(table));
    w->second->push(std::move(full));
}

// May run on several writer threads at once: it uses just its arguments, each thread bringing its
// own connection, table and batch. Rows pass through _buf into the INSERT ... SELECT, which does
// the casts.
void Project::_write_batch(db::Connection& on, const S::Table& table, Buffer& b) {
    // _row, _file, _line, _nth, then _note_line and _note_nth for a table of note lines.
    const std::size_t own = table.tech.size();
    const std::size_t tech = own + (table.parent_col ? 2 : 0);
    const std::size_t n = tech + table.cols.size();
    // The batch is visible to the insert statement as _buf, columns c0 … c(n-1).
    using CT = db::ChunkAppender::Type;
    // All columns are text except the technical numbers and _parent, which are BIGINT. The two
    // type lists built here must agree, as one describes _buf and the other drives the appender.
    std::vector<CT> types(n, CT::Text);
    for (std::size_t i = 0; i < own; ++i) types[i] = CT::BigInt;
    if (table.parent_col) types[own] = CT::BigInt;
    std::vector<std::string> names;
    std::vector<bool> is_bigint;
    for (std::size_t i = 0; i < n; ++i) {
        names.push_back("c" + std::to_string(i));
        is_bigint.push_back(types[i] == CT::BigInt);
    }
    auto app = on.query_appender(_insert_select_sql(table), "_buf", names, is_bigint);
    db::ChunkAppender chunk(app, types);
    const std::size_t rows = b.size();
    const std::string_view arena(b.arena);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::int64_t* t = &b.tech[r * Buffer::TECH_PER_ROW];
        // A table has 4 or 6 technical columns, and the buffer stores 7 numbers per row in the
        // same order; the note's place is simply skipped for tables without it. The parent's
        // number is at index 6 in either case.
        for (std::size_t i = 0; i < own; ++i) chunk.set_int(i, t[i]);  // the first `own` of the row's numbers
        if (table.parent_col) {
            chunk.set_int(own, t[6]);
            chunk.set_text(own + 1, b.ptable[r]);
        }
        const auto* cells = &b.cells[r * b.width];
        for (std::size_t c = 0; c < b.width; ++c) {
            // A negative length is a null; a length of 0 is an empty text and is stored as such.
            if (cells[c].second < 0) chunk.set_null(tech + c);
            else chunk.set_text(tech + c, arena.substr(cells[c].first, static_cast<std::size_t>(cells[c].second)));
        }
        chunk.end_row();
    }
    // The last, partly filled chunk has to reach the appender before it is closed, or its rows
    // would be lost.
    chunk.flush();
    app.close();
}

void Project::save_meta() {
    // Writes the record as it stands in memory, replacing the stored one, so changes to meta() are
    // kept only once this has run.
    con.execute("INSERT OR REPLACE INTO _meta VALUES ('meta', ?)", {Value(json::dumps(S::to_json(*meta_)))});
}

bool same_measures(const SourceStamp& a, const SourceStamp& b) {
    // The "whole" digest is left out: a stamp taken by source_stamp alone does not have one, so
    // comparing it would make every file look changed.
    return a.size == b.size && a.mtime_ns == b.mtime_ns && a.ends == b.ends;
}

// The stamps carry no file names; they belong to the files by position, so the list must follow
// the order of the stored file list.
void Project::_save_sources(const std::vector<SourceStamp>& stamps) {
    ordered_json list = ordered_json::array();
    for (const SourceStamp& s : stamps) {
        ordered_json one{{"size", s.size}, {"mtime_ns", s.mtime_ns}, {"ends", s.ends}};
        if (!s.whole.empty()) one["whole"] = s.whole;
        list.push_back(std::move(one));
    }
    con.execute("INSERT OR REPLACE INTO _meta VALUES (?, ?)", {Value(SOURCES_KEY), Value(json::dumps(list))});
}

// One entry per file in file order, an empty text where none was stored, and an empty list when
// the project has no usable source record.
std::vector<std::string> Project::source_digests() {
    std::vector<std::string> out;
    if (const auto stored = stored_sources())
        for (const SourceStamp& s : *stored) out.push_back(s.whole);
    return out;
}

// None when the record is missing, unreadable or of another length than the file list. The last
// matters because callers pair stamp i with file i.
std::optional<std::vector<SourceStamp>> Project::stored_sources() {
    try {
        const Value v = scalar("SELECT v FROM _meta WHERE k = ?", {Value(SOURCES_KEY)});
        if (v.is_null()) return std::nullopt;
        const ordered_json list = json::loads(v.as_text());
        std::vector<SourceStamp> stamps;
        for (const auto& s : list) {
            SourceStamp one{s.at("size").get<std::int64_t>(), s.at("mtime_ns").get<std::int64_t>(),
                            s.at("ends").get<std::string>()};
            if (const auto w = s.find("whole"); w != s.end() && w->is_string()) one.whole = w->get<std::string>();
            stamps.push_back(std::move(one));
        }
        if (stamps.size() == meta().files.size()) return stamps;
    } catch (const db::DbError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

// The layout name this project was made with, needed to recompute its key. A project without the
// mark gets the name returned by _unmarked_layout.
std::string Project::layout() {
    try {
        const Value v = scalar("SELECT v FROM _meta WHERE k = ?", {Value(LAYOUT_KEY)});
        if (!v.is_null()) return v.as_text();
    } catch (const db::DbError&) {
    }
    return _unmarked_layout();
}

void Project::_save_layout() {
    con.execute("INSERT OR REPLACE INTO _meta VALUES (?, ?)", {Value(LAYOUT_KEY), Value(std::string(SCHEMA_VERSION))});
}

// Lists the analysed files that still exist but differ from what was read; files that are gone are
// left out. An empty result can also mean that nothing could be compared.
std::vector<std::string> Project::changed_sources() {
    const std::vector<std::string>& files = meta_->files;
    std::vector<std::string> present;
    for (const std::string& f : files) {
        std::error_code ec;
        if (fs::exists(paths::from_utf8(f), ec)) present.push_back(f);
    }
    const std::optional<std::vector<SourceStamp>> stored = stored_sources();

    std::vector<std::string> changed;
    if (!stored) {
        // Stored by an earlier version: the key it was named with, made in its own layout, still
        // tells whether the set is the one analysed.
        const std::string stem = paths::to_utf8(db_path.stem());
        // Only a name of 16 lowercase hexadecimal digits can be a key. For a project stored under
        // a chosen name there is nothing to compare, so no change is reported.
        const bool keyed = stem.size() == 16 && std::all_of(stem.begin(), stem.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        });
        // The key covers the whole set, so it cannot be recomputed with a file missing.
        if (!keyed || present.size() != files.size()) return changed;
        std::vector<fs::path> ps;
        for (const std::string& f : files) ps.push_back(paths::from_utf8(f));
        try {
            if (_layout_key(ps, layout()) == stem) return changed;
        } catch (const std::exception&) {
        }
        // A differing key says that something changed but not which file, so all of them are
        // reported.
        return present;
    }
    const std::vector<std::string> stale = stale_sources();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path f = paths::from_utf8(files[i]);
        std::error_code ec;
        if (!fs::exists(f, ec)) continue;
        try {
            // Unchanged needs both: equal measures now, and no mention in stale_sources.
            if (same_measures(source_stamp(f), (*stored)[i]) &&
                std::find(stale.begin(), stale.end(), files[i]) == stale.end())
                continue;
        } catch (const std::exception&) {
            // Unreadable: it cannot be shown to be the file analysed.
        }
        changed.push_back(files[i]);
    }
    return changed;
}

void Project::_load_meta() {
    Frame f;
    try {
        // A read-only database without a _meta table makes the query fail; the metadata then keeps
        // its defaults, as it does when the record is absent.
        f = con.query("SELECT v FROM _meta WHERE k='meta'");
    } catch (const db::DbError&) {
        return;
    }
    if (f.rows.empty()) return;
    const Value& v = f.rows[0][0];
    *meta_ = S::meta_from_json(json::loads(v.is_null() ? std::string("null") : v.as_text()));
}

// ---------------------------------------------------------------- views and query helpers

void Project::_create_views() {
    // The LEFT JOIN gives one row per tax block and one row with nulls for a line without any. A
    // line of 100 with two tax blocks appears twice, so amounts of the line itself must not be
    // summed over this view.
    con.execute(
        "CREATE OR REPLACE VIEW gl_tax AS\n"
        "SELECT g.*, t.TaxType, t.TaxCode, t.TaxPercentage, t.TaxBase,\n"
        "t.TaxAmount, t.TaxAmountCurrencyCode, t.TaxAmountCurrencyAmount,\n"
        "t._line AS _tax_line, t._row AS _tax_row\n"
        "FROM gl_entries g LEFT JOIN tax_info t\n"
        "ON t._ptable = 'gl_entries' AND t._parent = g._row");
    // The parent table's name is part of the join because rows are numbered per table: row 5 of
    // payments and row 5 of sales_invoices are different parents.
    for (const char* t : {"sales_invoices", "purchase_invoices", "payments"}) {
        const std::string name(t);
        con.execute(
            "CREATE OR REPLACE VIEW " + name + "_tax AS\n"
            "SELECT i.*, t.TaxType, t.TaxCode, t.TaxPercentage, t.TaxBase,\n"
            "t.TaxAmount, t.TaxAmountCurrencyCode, t.TaxAmountCurrencyAmount,\n"
            "t._line AS _tax_line, t._row AS _tax_row\n"
            "FROM " + name + " i LEFT JOIN tax_info t\n"
            "ON t._ptable = '" + name + "' AND t._parent = i._row");
    }
    // Built on gl_entries and not on gl_tax, so lines with several tax blocks count once. COALESCE
    // makes an account with only debit lines show 0 as credit instead of NULL.
    con.execute(
        "CREATE OR REPLACE VIEW gl_movements AS\n"
        "SELECT AccountID,\n"
        "SUM(COALESCE(DebitAmount, 0)) AS Debit,\n"
        "SUM(COALESCE(CreditAmount, 0)) AS Credit\n"
        "FROM gl_entries GROUP BY AccountID");
}

// Gives a second project object over the same database with its own cursor. Temporary objects
// belong to one connection, so the tax mapping is attached again; the metadata is shared, and a
// change made through one object is seen by the other.
std::unique_ptr<Project> Project::worker() const {
    auto copy = std::unique_ptr<Project>(new Project(db_path, con.cursor(), meta_));
    copy->_attach_tax_mapping(true);
    return copy;
}

Frame Project::sql(std::string_view query, const std::vector<Value>& params) { return con.query(query, params); }

Value Project::scalar(std::string_view query, const std::vector<Value>& params) {
    return con.scalar(query, params);
}

std::int64_t Project::count(std::string_view table) {
    const Value v = scalar("SELECT COUNT(*) FROM " + db::quote_ident(table));
    return v.is_null() ? 0 : v.as_int();
}

Header Project::header() {
    // With several files, the header is that of the first file. Technical columns are recognised
    // by their leading underscore and left out.
    Frame f = sql("SELECT * FROM header ORDER BY _file, _row LIMIT 1");
    Header out;
    if (f.rows.empty()) return out;
    for (std::size_t i = 0; i < f.columns.size(); ++i)
        if (!f.columns[i].starts_with("_")) out.emplace_back(f.columns[i], f.rows[0][i]);
    return out;
}

// A missing header, a null or an empty text counts as "A". Other values are trimmed and put in
// upper case, so " i " gives "I".
std::string Project::tax_basis() {
    const Header h = header();
    const Value* v = header_value(h, "TaxAccountingBasis");
    std::string basis = (!v || v->is_null() || v->to_string().empty()) ? std::string("A") : v->to_string();
    return text::ascii_upper(text::strip(basis));
}

// ---------------------------------------------------------------- nomenclatures

namespace {

// Returns a reference into the document, which must outlive its use.
const ordered_json& required(const ordered_json& doc, const char* key) {
    if (!doc.contains(key)) throw SaftError(std::string("Fișierul de nomenclatoare nu conține cheia „") + key + "”.");
    return doc.at(key);
}

// Fills `table` (replacing it) from rows prepared in memory, through a short temporary name.
void store_rows(db::Connection& con, const std::string& table, const std::string& temp_name,
                const std::vector<std::pair<std::string, std::string>>& columns, const std::vector<Row>& rows,
                bool temp_target = false) {
    std::string def = "(";
    for (std::size_t i = 0; i < columns.size(); ++i)
        def += (i ? ", " : "") + db::quote_ident(columns[i].first) + " " + columns[i].second;
    def += ")";
    {
        // The block sets the life of the temporary table: rows are appended, the appender is
        // closed so that the SELECT sees them, and the table goes at the closing brace. That lets
        // the next call use the same short name.
        db::TempTable tmp(con, temp_name, def);
        auto app = con.appender(temp_name, "main", "temp");
        for (const auto& r : rows) app.append_row(r);
        app.close();
        con.execute(std::string("CREATE OR REPLACE ") + (temp_target ? "TEMP " : "") + "TABLE " + table +
                    " AS SELECT * FROM " + temp_name);
    }
}

// The set has already sorted the codes and dropped repeats, so each appears once.
std::vector<Row> code_rows(std::set<std::string> codes) {
    std::vector<Row> rows;
    for (const auto& c : codes) rows.push_back({Value(c)});
    return rows;
}

// A string gives its content without quotes, null gives an empty text, and anything else its JSON
// form, so the number 19 becomes "19".
std::string json_text(const ordered_json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return json::dumps(v);
}

}  // namespace

void Project::load_nomenclatures() {
    std::ifstream in(resources::path("nomen.json"), std::ios::binary);
    if (!in) throw SaftError("Fișierul de nomenclatoare „nomen.json” lipsește din resursele aplicației.");
    std::stringstream ss;
    ss << in.rdbuf();
    const ordered_json doc = ordered_json::parse(ss.str());

    con.execute("CREATE OR REPLACE TABLE _meta_nomen AS SELECT ? AS version", {Value(json_text(required(doc, "version")))});

    // Tax codes: columns in order of first appearance; start/end as dates; numbers stay numbers.
    const auto& tax_codes = required(doc, "tax_codes");
    // The columns follow the data, so a new field in the resource needs no change here. The two
    // d300 fields are left out because the view made by _attach_tax_mapping supplies them.
    std::vector<std::string> fields;
    for (const auto& rec : tax_codes)
        for (const auto& [k, _] : rec.items())
            if (k != "d300" && k != "d300_old" && std::find(fields.begin(), fields.end(), k) == fields.end())
                fields.push_back(k);
    for (const char* must : {"start", "end"})
        if (std::find(fields.begin(), fields.end(), must) == fields.end())
            throw SaftError(std::string("Nomenclatorul codurilor de taxă nu are câmpul „") + must + "”.");
    std::vector<std::pair<std::string, std::string>> columns;
    for (const auto& f : fields) {
        std::string type = "VARCHAR";
        if (f == "start" || f == "end") type = "DATE";
        else {
            // A field is DOUBLE only when it has at least one number and nothing else: 19, 9 and
            // null give DOUBLE, 19 and "9" give VARCHAR. A field that is null throughout is
            // VARCHAR as well.
            bool numeric = false, other = false;
            for (const auto& rec : tax_codes) {
                if (!rec.contains(f) || rec.at(f).is_null()) continue;
                (rec.at(f).is_number() ? numeric : other) = true;
            }
            if (numeric && !other) type = "DOUBLE";
        }
        columns.emplace_back(f, type);
    }
    std::vector<Row> rows;
    for (const auto& rec : tax_codes) {
        Row r;
        for (const auto& [f, type] : columns) {
            if (!rec.contains(f) || rec.at(f).is_null()) { r.emplace_back(); continue; }
            const auto& v = rec.at(f);
            if (type == "DATE") {
                const std::string raw = json_text(v);
                // A text that is not an ISO date is stored as null rather than stopping the load.
                if (auto d = Date::parse_iso(text::strip(raw))) r.emplace_back(*d);
                else r.emplace_back();
            } else if (type == "DOUBLE") {
                r.emplace_back(v.get<double>());
            } else {
                r.emplace_back(json_text(v));
            }
        }
        rows.push_back(std::move(r));
    }
    store_rows(con, "nomen_tax_base", "_tc", columns, rows);
    // Comes after nomen_tax_base has been stored, because the view it creates reads that table and
    // would be skipped without it.
    _attach_tax_mapping(false);

    // Accounts per tax accounting basis.
    std::vector<Row> acc;
    const auto& by_basis = required(doc, "plan_by_basis");
    const ordered_json plans = doc.contains("account_plans") ? doc.at("account_plans") : ordered_json::object();
    for (const auto& [basis, plan] : by_basis.items()) {
        const std::string plan_name = json_text(plan);
        // A basis whose plan has no account list adds no rows; it is not an error.
        if (!plans.contains(plan_name)) continue;
        for (const auto& a : plans.at(plan_name)) acc.push_back({Value(basis), Value(json_text(a))});
    }
    store_rows(con, "nomen_accounts", "_acc", {{"basis", "VARCHAR"}, {"account", "VARCHAR"}}, acc);

    // Code lists: read all first, then store each sorted and without repeats.
    const std::vector<std::pair<const char*, const char*>> lists = {
        {"uom", "nomen_uom"}, {"nc8", "nomen_nc8"}, {"currencies", "nomen_currency"},
        {"countries", "nomen_country"}, {"invoice_types", "nomen_invoice_type"},
        {"payment_mechanisms", "nomen_payment_mech"}, {"asset_movements", "nomen_asset_mov"},
        {"stock_movements", "nomen_stock_mov"}};
    std::vector<std::set<std::string>> codes;
    for (const auto& [key, table] : lists) {
        std::set<std::string> set;
        for (const auto& item : required(doc, key)) {
            // Entries of this one list are the codes themselves; in the others each entry is an
            // object with a "code" field.
            if (std::string_view(key) == "nc8") set.insert(json_text(item));
            else if (!item.contains("code")) throw SaftError(std::string("Nomenclatorul „") + key + "” are o intrare fără cod.");
            else set.insert(json_text(item.at("code")));
        }
        codes.push_back(std::move(set));
    }
    for (std::size_t i = 0; i < lists.size(); ++i)
        store_rows(con, lists[i].second, "_v", {{"code", "VARCHAR"}}, code_rows(codes[i]));

    std::set<std::string> methods;
    if (doc.contains("payment_methods_duk")) {
        for (const auto& item : doc.at("payment_methods_duk")) {
            const std::string t = json_text(item);
            const auto bar = t.find('|');
            if (bar == std::string::npos) continue;
            const auto next = t.find('|', bar + 1);
            // Takes what stands between the first and the second bar, or up to the end when there
            // is no second: "x|01|y" and "x|01" both give "01". An entry without a bar is passed
            // over.
            methods.insert(t.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1));
        }
    }
    // Used when the list is absent or yields no code, so the table is never left empty.
    if (methods.empty()) methods = {"01", "02", "03", "99"};
    store_rows(con, "nomen_payment_method", "_v", {{"code", "VARCHAR"}}, code_rows(methods));
}

// Makes nomen_tax_codes available as a temporary view: the stored codes joined with the mapping
// compiled into the program. The mapping in force is thus the program's, not one saved in the
// project.
void Project::_attach_tax_mapping(bool read_only) {
    std::set<std::string> stored;
    for (const auto& r : con.query("SELECT table_name FROM information_schema.tables WHERE table_schema = 'main' "
                                   "AND table_type = 'BASE TABLE'").rows)
        stored.insert(r[0].as_text());
    bool has_base = stored.count("nomen_tax_base") > 0;
    // A stored table of this name is turned into nomen_tax_base without its own mapping columns
    // and then dropped, leaving the name to the view. Read-only openings cannot do this; they keep
    // using the stored table, as nothing is attached without the base table.
    if (stored.count("nomen_tax_codes") && !read_only) {
        if (!has_base)
            con.execute("CREATE TABLE nomen_tax_base AS SELECT * EXCLUDE (d300, d300_old) FROM nomen_tax_codes");
        con.execute("DROP TABLE nomen_tax_codes");
        has_base = true;
    }
    if (!has_base) return;
    std::vector<Row> rows;
    for (const auto& m : fiscal::mapping::rows()) rows.push_back({Value(m[0]), Value(m[1]), Value(m[2]), Value(m[3])});
    store_rows(con, "_d300_map", "_map",
               {{"code", "VARCHAR"}, {"sheet", "VARCHAR"}, {"d300", "VARCHAR"}, {"d300_old", "VARCHAR"}}, rows, true);
    // Both code and sheet must match. A code without a mapping stays in the view with empty texts,
    // so readers need not expect nulls in these two columns.
    con.execute(
        "CREATE OR REPLACE TEMP VIEW nomen_tax_codes AS SELECT b.*, COALESCE(m.d300, '') AS d300, "
        "COALESCE(m.d300_old, '') AS d300_old FROM main.nomen_tax_base b LEFT JOIN _d300_map m ON m.code = b.code "
        "AND m.sheet = b.sheet");
}

}  // namespace velmora_saft::core::store
