#pragma once
// The analysis project: one DuckDB file per set of input files, cached under the data root and
// reused while the files are unchanged. Project is the reader's row sink.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/parser.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/value.h"

namespace velmora_saft::core::store {

namespace fs = std::filesystem;

inline constexpr std::size_t FLUSH_ROWS = 50000;
// Part of every project key: a project stored in another layout is rebuilt, never misread. A build
// keeps it in the project (`_meta` "layout"), so a later version judges the project by its own.
inline constexpr std::string_view SCHEMA_VERSION = "4";
// The first layout. A project stored without the "layout" entry (every version up to the one that
// added it, "2", "3" and the first builds of "4") is of the layout its columns show
// (`_unmarked_layout`): "3" added `_nth`, "4" the place of a line's note.
inline constexpr std::string_view UNMARKED_LAYOUT = "2";
inline constexpr int PRUNE_DAYS = 30;

// The application's data folder, created on demand: VELMORA_SAFT_HOME, else LOCALAPPDATA, else
// the home folder, then "Velmora SAF-T".
fs::path data_root();

// Throws outputs::InputError for an input that cannot be read, SaftError for one that is not a
// regular file (a FIFO, a device, a folder).
void _require_readable(const fs::path& file);

// 16 hex digits naming the project of these files: paths, sizes, modification times to the
// nanosecond and a digest of each file's first and last MiB. An input that cannot be read is
// refused as by _require_readable.
std::string project_key(const std::vector<fs::path>& files);
// The key as a version of that layout made it: the name of a project stored in it. Every layout so
// far made its key the same way, the layout version first.
std::string _layout_key(const std::vector<fs::path>& files, std::string_view layout);

// Canonical form of an input path: absolute, links and ".." resolved. The project key is made from
// it, so a file reached through a link and through its own name has one project.
fs::path resolved(const fs::path& file);

// An input path as it is stored, titled and listed: absolute, "." steps dropped, links kept, so a
// declaration opened through a link keeps the link's name and folder. A ".." after a link goes up
// from the folder the link names, as the file system does (only that link is followed); any other
// ".." drops the step before it. A link that cannot be read, or more than 40 of them (a loop), refuse
// the path (outputs::InputError), as the system would.
fs::path absolute_normal(const fs::path& file);

// What a project keeps of each input file to tell later whether it is still the file analysed:
// the measures of the project key (size, modification time, digest of the first and last MiB).
struct SourceStamp {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string ends;  // SHA-1 of the first and last MiB, hex
    // The digest of every byte the reader parsed (core/digest), stored beside the measures; empty
    // when none was taken. source_stamp() never takes it (that is a read of the whole file), so
    // the measures of a file on disk compare equal to the stored ones read without it.
    std::string whole;
    bool operator==(const SourceStamp&) const = default;
};
// The measures only (no whole digest). A file that cannot be read: outputs::InputError.
SourceStamp source_stamp(const fs::path& file);
// Size, time and ends equal, whatever the whole digests.
bool same_measures(const SourceStamp& a, const SourceStamp& b);

// The default project file of a set of files: data root / "proiecte" / key + ".duckdb".
fs::path default_project_path(const std::vector<fs::path>& files);
// Where build() keeps the analysis of these files, read from all their projects (the default file
// and key + "-2.duckdb", "-3"…): the one not marked stale (mark_stale), one holding work before
// another, the newest before an older; else one another process holds, whose mark cannot be read;
// else one that does not open (build() sets it aside or refuses it); else the first free name.
fs::path project_path(const std::vector<fs::path>& files);

// Input paths stored relative (by earlier versions) made absolute, from the current folder only
// when that gives back the files the project at db_path was keyed on (with the key of its layout);
// false when it does not.
bool _resolve_files(const fs::path& db_path, std::vector<std::string>& files, std::string_view layout);

// A stored project whose input files cannot be placed (relative paths, made elsewhere). build()
// rebuilds such a project; opening it directly raises this.
class UnplacedFilesError : public SaftError {
public:
    using SaftError::SaftError;
};

// Total physical memory in bytes, 0 when unknown.
std::uint64_t _physical_ram();
// Caps the database's memory at half the physical memory; database errors are ignored.
void _limit_memory(db::Connection& con);
// The memory statement for a given amount of RAM ("" for 0).
std::string _memory_statement(std::uint64_t ram);

// Deletes project files unused for `days` days; returns how many were deleted. The age is that of
// the newest of a project's files (its ".wal" too). Never pruned: a project holding the user's work
// (pending corrections, reviews), one open in another process, one this process has open.
int prune_old_projects(int days = PRUNE_DAYS);

// A header row as (column, value) pairs in table order.
using Header = std::vector<std::pair<std::string, Value>>;
const Value* header_value(const Header& header, std::string_view column);

struct OpenOptions {
    bool read_only = false;
};

using BuildProgress =
    std::function<void(const std::string& name, std::int64_t done, std::int64_t total, std::int64_t rows)>;

struct BuildOptions {
    BuildProgress progress;                 // file name, bytes read, file size, rows of this file
    std::function<bool()> cancelled;        // true when the user asked to stop
    std::optional<fs::path> db_path;        // default: the project of the files under the data root
    bool reuse = true;
};

class Project : public parser::RowSink {
public:
    explicit Project(fs::path db_path, OpenOptions options = {});
    ~Project() override;
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;

    // Reuses the complete project of these files, or builds it afresh. On any failure, cancel
    // included, no project file and no ".wal" remain and the original error is raised.
    static std::unique_ptr<Project> build(const std::vector<fs::path>& files, const BuildOptions& options = {});

    fs::path db_path;
    db::Connection con;
    bool reused = false;  // build() took the stored project as it was
    schema::Meta& meta() const { return *meta_; }

    void close();

    // Row sink.
    std::int64_t next_id(const schema::Table& table) override;
    void add(const schema::Table& table, const parser::Row& row) override;

    void flush();
    void finalize();
    void save_meta();

    void load_nomenclatures();
    void _attach_tax_mapping(bool read_only);

    // A copy reading on its own connection to the same instance, sharing `meta`, for another thread.
    std::unique_ptr<Project> worker() const;

    Frame sql(std::string_view query, const std::vector<Value>& params = {});
    Value scalar(std::string_view query, const std::vector<Value>& params = {});
    std::int64_t count(std::string_view table);
    Header header();
    std::string tax_basis();

    // The input files (as meta().files holds them) that are no longer the files analysed: size,
    // modification time or the digest of their ends differ, the file cannot be read, or the writer
    // found its bytes changed under the same measures (mark_stale). A file that no longer exists is not listed (callers say so in their own words). A project stored
    // without the stamps is judged by its name, the key of its own layout: when that differs,
    // every file present is listed.
    std::vector<std::string> changed_sources();
    // The layout version the project was stored in: its `_meta` "layout", else `_unmarked_layout()`.
    std::string layout();
    // The layout of a project stored without the entry, told from the columns each layout added.
    std::string _unmarked_layout();
    // Records SCHEMA_VERSION as the project's layout.
    void _save_layout();
    // The stamps of meta().files, in order, stored beside the metadata.
    void _save_sources(const std::vector<SourceStamp>& stamps);
    // The whole digest stored for each of meta().files, in order; an empty text for a file stored
    // without one, and none at all for a project stored without stamps.
    std::vector<std::string> source_digests();
    // The stamps stored for meta().files, whole digests included; none for a project stored
    // without them or with a list that does not match its files.
    std::optional<std::vector<SourceStamp>> stored_sources();
    // The writer found this file (meta().files[file]) other than the bytes analysed: from now on
    // changed_sources() lists it and build() no longer reuses the project, which stays (with the
    // user's work) beside the next analysis of the files. Never throws: the refusal comes first.
    void mark_stale(std::int64_t file) noexcept;
    // The files marked so, in order.
    std::vector<std::string> stale_sources();
    // Whether build() may take the project as it is: no file marked stale, and a project of this
    // layout holds every file's whole digest or else the user's work (no digest is no change).
    bool _reusable();

    // During a build, full batches are written by one thread per table on connections of their
    // own, while the reader goes on; flush() waits for them and commits.
    void _start_pipeline();
    void _stop_pipeline() noexcept;

    // Exposed for tests of the layout and the cast expressions.
    void _create_schema();
    void _create_views();
    void _load_meta();
    void _flush_table(const schema::Table& table);
    static std::string _create_table_sql(const schema::Table& table);
    static std::string _insert_select_sql(const schema::Table& table);
    // How the reader turns the text of a value (the SQL expression `text`) into a column of a kind.
    static std::string _read_cast_sql(schema::Kind kind, const std::string& text);

private:
    struct Buffer;
    class Writer;
    Project(fs::path path, db::Connection connection, std::shared_ptr<schema::Meta> meta);
    void _write_batch(db::Connection& on, const schema::Table& table, Buffer& buffer);
    std::unique_ptr<Buffer> _take_buffer(const schema::Table& table);

    std::shared_ptr<schema::Meta> meta_;
    std::vector<std::string> buffer_order_;  // table names in order of first row
    std::map<std::string, std::unique_ptr<Buffer>, std::less<>> _buffers;
    std::map<std::string, std::int64_t, std::less<>> _ids;
    bool pipelined_ = false;
    std::map<std::string, std::unique_ptr<Writer>, std::less<>> writers_;
};

// ---- a stored project that cannot be opened, and two analyses of the same files (store_open.cpp)

inline constexpr const char* HELD_TEXT =
    "Analiza acestor fișiere este deschisă în altă fereastră a aplicației. Închideți-o acolo și încercați din nou.";
inline constexpr const char* HELD_TEXT_ONE =
    "Analiza acestui fișier este deschisă în altă fereastră a aplicației. Închideți-o acolo și încercați din nou.";
// One build at a time of the same files, between windows: the second waits BUILD_WAIT for the
// first (its build may take minutes), then says so.
inline constexpr std::chrono::milliseconds BUILD_WAIT{3000};
inline constexpr const char* BUILDING_TEXT =
    "Analiza acestor fișiere se face acum în altă fereastră a aplicației. Așteptați să se termine acolo și "
    "încercați din nou.";
inline constexpr const char* BUILDING_TEXT_ONE =
    "Analiza acestui fișier se face acum în altă fereastră a aplicației. Așteptați să se termine acolo și "
    "încercați din nou.";
// Followed by a line with the project file's path.
inline constexpr const char* DENIED_TEXT =
    "Aplicația nu are drept de citire și scriere asupra fișierului acestei analize, așa că nu îl poate deschide; "
    "fișierul nu a fost șters. Dați-i acest drept și încercați din nou:";

// Why a project file that exists could not be opened: another process (another window) holds its
// lock, this process may not read and write it, or else it is damaged. A file this process holds
// open is not looked at (damaged).
enum class Unopenable { held, denied, damaged };
Unopenable why_unopenable(const fs::path& db_path);

// What a project that could not be opened held of the user's work, as far as its tables read:
// pending corrections and reviewed tests; none when nothing of it reads.
struct HeldWork {
    std::int64_t edits = 0;
    std::int64_t reviews = 0;
};
std::optional<HeldWork> _readable_work(const fs::path& db_path);
// The same, on a project open in this process. DuckDB errors reach the caller.
HeldWork _work_of(db::Connection& con);

// A damaged project that build() kept beside the new one instead of deleting it.
struct SetAside {
    fs::path path;                  // "<name>.deteriorat-N.duckdb", pruned as any project
    std::optional<HeldWork> held;   // none when nothing of it could be read
};
// The set-aside a build recorded in this project; removed as it is read, so it is told once.
std::optional<SetAside> take_set_aside(Project& project);
// For build(): moves a project that could not be opened aside, with its ".wal", when it may hold
// the user's work (none when what reads of it holds none, and nothing moved); `_put_back` undoes
// it after a failed build; `_record_set_aside` tells the new project.
std::optional<SetAside> _set_aside(const fs::path& target);
void _put_back(const SetAside& aside, const fs::path& target) noexcept;
void _record_set_aside(Project& project, const SetAside& aside);

// Whether the project at `other` analysed other bytes than the one at `current`, which must be
// the analysis of the files as they are now: per file the whole digests where both have one,
// else their stamps; a project stored without stamps is judged against the files themselves
// (changed_sources). None when either cannot be opened.
std::optional<bool> analysed_other_bytes(const fs::path& other, const fs::path& current);

// ---- the projects on disk (store_scan.cpp): which analyses hold work, of which files

// One project file as it says of itself, looked at read-only. Which of the states it is in:
// read (the fields below were read), held by another process (its lock), not ours to read, or it
// does not open as a project.
enum class Reach { read, held, denied, damaged };
struct StoredProject {
    fs::path path;
    Reach reach = Reach::damaged;
    std::vector<std::string> files;  // as its metadata holds them
    std::string company, cui;
    std::string period;              // first start – last end of its header rows, as stored
    std::optional<HeldWork> work;    // none unless read
    bool stale = false;              // marked as no longer its files' analysis (mark_stale)
    bool complete = false;           // a build finished it (metadata with files and a header row)
    bool set_aside = false;          // "<name>.deteriorat-N.duckdb"
    bool unreachable = false;        // a file's path cannot be looked at (a link loop, a closed folder)
    fs::file_time_type newest = fs::file_time_type::min();  // of the file and its ".wal"
    // Pending corrections or reviews; so may one another process holds or that is not ours to read.
    // One that does not open holds none the window could reach (opened, it is set aside and said).
    bool may_hold_work() const {
        return work ? work->edits > 0 || work->reviews > 0 : reach == Reach::held || reach == Reach::denied;
    }
};
// Never throws: whatever stops the look is said by `reach`. A project this process has open is
// read through its own instance.
StoredProject look_at(const fs::path& db_path) noexcept;
// Every project of the data root's folder "proiecte" ("<key>.duckdb", "<key>-N.duckdb", set-asides),
// in name order. Never throws; none when the folder cannot be listed.
std::vector<StoredProject> stored_projects(const fs::path& data_root) noexcept;
// The analyses of one set of files by their names: "<key>.duckdb" and "<key>-N.duckdb" in that
// folder, in order of N. Never throws.
std::vector<fs::path> _projects_named(const fs::path& folder, std::string_view key) noexcept;
// Whether the project's path can be looked at (an error other than "not found" is unreachable).
bool reachable(const fs::path& file) noexcept;

// For tests: called in build() with the stored project just opened for reuse.
void _set_reuse_hook(std::function<void(Project&)> hook);

}  // namespace velmora_saft::core::store
