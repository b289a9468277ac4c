#pragma once
// The steps of apply_edits, in their order: check the run (patcher_check), plan each file
// (patcher_plan), write each copy and put them all in place (patcher_write). Internal to the writer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora_saft/core/value.h"
#include "velmora_saft/editor/patcher.h"

namespace velmora_saft::editor::patcher::steps {

// ---- check the run ---------------------------------------------------------------------------

// What a later look at a file must find again for it to be the file of the start of the run: a
// write, a replacement or a time put back changes its identity or its change time.
struct Seen {
    bool present = false;
    std::uint64_t dev = 0, ino = 0;
    std::int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
    bool known = false;  // the numbers were read (present but not statable: false)
    bool operator==(const Seen&) const = default;
};
Seen seen(const std::string& file);

// What the check leaves for the other steps.
struct Run {
    std::vector<std::string> files;  // the project's sources, as meta().files holds them
    std::vector<std::string> names;  // source_names(files)
    std::vector<Seen> at_start;      // taken before any of them is read
    // Files in the order of their first correction; with recomputed totals, every other file that
    // has a destination follows in file order.
    std::vector<std::pair<std::int64_t, std::vector<Edit>>> groups;
    // The whole digest stored for each file; empty: none stored (or digests off), stamps only.
    std::vector<std::string> digests;

    const std::string& digest(std::int64_t fi) const;
    const std::string& name(std::int64_t fi) const;
};

// Groups the corrections, then refuses the run before anything is written when an output is a
// source or a file of the project, or two outputs are one file (OutputClash), and when any source
// of the project is gone or no longer the file analysed (SaftError naming every such file): its
// stamp differs, or, for a file no later step reads, its whole digest does (read with progress and
// cancel).
Run check_run(core::store::Project& project, const std::vector<Edit>& edits,
              const std::map<std::int64_t, fs::path>& targets, const ApplyOptions& options);

// The refusal of a run whose sources (by name) changed since the analysis.
struct SourceChanged : core::SaftError {
    using core::SaftError::SaftError;
};
[[noreturn]] void refuse_changed(const std::vector<std::string>& names);
// The same for sources changed and sources gone, of an analysis of `files` files; nothing when both
// are empty.
void refuse_sources(const std::vector<std::string>& changed, const std::vector<std::string>& gone, std::size_t files);
// Refuses the run when a source is gone or its bytes are not those of the start. A file whose
// identity or change time alone moved is read whole again and judged by its stored digest (a
// change found marks it stale); without one, or unreadable, it is refused saying so.
void check_still_seen(core::store::Project& project, const Run& run, const ApplyOptions& options);

// ---- plan each file --------------------------------------------------------------------------

// One piece of the copy that differs from the source: bytes [start, end) replaced.
struct Repl {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string bytes;
    std::size_t pos = 0;  // the correction's position in the file's list
    std::int64_t rank = 0;
    bool insertion = false;
};

// What one file's copy will be: the source on its open descriptor, the replacements in order and
// the corrections they write.
struct Plan {
    std::int64_t fi = 0;
    fs::path dst;
    std::unique_ptr<SourceFile> source;
    SourceFile::Stamp stamp;
    std::vector<Repl> repl;
    std::vector<Edit> written;
};

// Locates and decides one file's corrections; refusals go to `rep`. None when nothing of the file
// is written. With a stored digest, the locating pass must have read the bytes analysed, and a
// file not located is read for its digest alone; else the run is refused (refuse_changed).
std::optional<Plan> plan_file(core::store::Project& project, const Run& run, std::int64_t fi,
                              const std::vector<Edit>& list, const std::map<std::int64_t, fs::path>& targets,
                              const ApplyOptions& options, ApplyReport& rep);

// ---- write and commit ------------------------------------------------------------------------

// A copy and its log written under their temporary names.
struct Pending {
    std::int64_t fi = 0;
    fs::path dst;
    std::vector<Edit> written;
    std::unique_ptr<SourceFile> source;
    SourceFile::Stamp stamp;
    std::unique_ptr<TempFile> copy, log;
    std::unique_ptr<TempFile> kept;  // the log of an earlier copy, under a second name
};

// Writes the copy of a plan and its log under temporary names. With a digest (not empty), the copy
// is made of bytes read through this process and digested as they are copied: it is kept only when
// they are the bytes analysed, else the run is refused (refuse_changed).
// Folders it creates for the copy go to `made`, deepest first.
Pending write_file(Plan plan, const std::string& digest, const ApplyOptions& options, std::vector<fs::path>& made);

// Removes the folders of `made` that are still empty, in order.
void remove_made(const std::vector<fs::path>& made) noexcept;

// Puts every log, then every copy, in place, once no source changed since the check, all under
// one temp_file::Placing (a signal's clean-up waits for them); fills `rep`.
void commit(core::store::Project& project, const Run& run, std::vector<Pending>& pending, ApplyReport& rep,
            const ApplyOptions& options);

// ---- shared ----------------------------------------------------------------------------------

// Throws InterruptedError when the user asked to stop.
void check_cancel(const ApplyOptions& options);

// For a long read of `size` bytes: called with the bytes done, it honours a cancel and reports
// `head` + " P%" at most about twice a second (never 100). None without progress nor cancel.
std::function<void(std::int64_t)> percent(const ApplyOptions& options, const std::string& head, std::int64_t size);

// Adds to a field of _step_seconds() the seconds since the last lap (or restart).
class Lap {
public:
    void operator()(double StepSeconds::*field) {
        const double now = _now();
        _step_seconds().*field += now - t_;
        t_ = now;
    }
    void restart() { t_ = _now(); }

private:
    double t_ = _now();
};

// A file's name as text: bytes that are not UTF-8 shown as the window shows them.
std::string shown(const fs::path& p);

// The file-system error in hand, told in Romanian: a read of the source names the source, any
// other the copy or its log; the system's text stays for the error log.
[[noreturn]] void rethrow_in_words(const fs::path& dst, const SourceFile& src);

// A declared ledger total of one file.
struct Declared {
    std::string name;    // "TotalDebit" or "TotalCredit"
    std::string column;  // gl_entries column whose sum it is
    core::Decimal declared;
};
std::vector<Declared> declared_totals(core::store::Project& project, std::int64_t file);
Edit total_edit(const Declared& d, std::int64_t file);
// The recomputed value of a declared total: the file's line sum shifted by these amount
// corrections; none when it matches the declared value within 0.005.
std::optional<std::string> recomputed(core::store::Project& project, std::int64_t file, const Declared& d,
                                      const std::vector<const Edit*>& line_edits);

}  // namespace velmora_saft::editor::patcher::steps
