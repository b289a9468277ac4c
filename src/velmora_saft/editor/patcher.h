#pragma once
// The corrected-copy writer. A corrected copy is the source file byte for byte, with only the
// corrected values replaced and the missing elements inserted: nothing is rebuilt from a parsed
// tree, so order, white space, prefixes, comments and the declaration stay as they were.
//
// Two streaming passes per file over one open descriptor: the locator (Expat, exact 64-bit byte
// offsets) finds every corrected value, then the copy is written in 1 MiB blocks to a fresh
// temporary file that is moved over the destination. A change log is written beside the copy.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/temp_file.h"
#include "velmora_saft/core/value.h"
#include "velmora_saft/editor/model.h"

namespace velmora_saft::core::store {
class Project;
}

namespace velmora_saft::editor::patcher {

namespace fs = std::filesystem;
using model::Edit;

// Leaf keys one open element collects at most (tested once per closing child).
inline constexpr std::size_t MAX_KEYS = 5000;
// Block size of every byte copy.
inline constexpr std::size_t CHUNK = 1 << 20;
// Characters of a leaf's text kept before later pieces are dropped.
inline constexpr std::size_t MAX_TEXT = 100000;

// Local names of the record elements: a record's fields belong to that record alone.
const std::set<std::string, std::less<>>& record_tags();

// ---- the source file -------------------------------------------------------------------------

// A source file open read-only on one descriptor for every pass; reads name their offsets, so
// passes never disturb each other.
class SourceFile {
public:
    // Throws std::filesystem::filesystem_error when the file cannot be opened.
    explicit SourceFile(fs::path path);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    // Up to n bytes from offset; fewer only at the end of the file. Throws on a read error.
    std::size_t read_at(std::int64_t offset, char* buf, std::size_t n) const;
    // Exactly n bytes from offset; a file that ends first is an error.
    void read_exact(std::int64_t offset, char* buf, std::size_t n) const;
    // Throws the error of a source that ended before the copy did.
    [[noreturn]] void shortened() const;

    // Size and modification time, to tell whether the file changed under us.
    struct Stamp {
        std::int64_t size = 0;
        std::int64_t mtime_ns = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stamp() const;
    // Throws SaftError when the stamp differs from `before`.
    void check_unchanged(const Stamp& before) const;

    const fs::path& path() const noexcept { return path_; }
    int fd() const noexcept { return fd_; }
    // The file's name in messages: its folder too when another file of the run has its name.
    const std::string& name() const noexcept { return name_; }
    void set_name(std::string name) { name_ = std::move(name); }

private:
    fs::path path_;
    std::string name_;
    int fd_ = -1;
};

// ---- location --------------------------------------------------------------------------------

// What the locator needs of a correction.
struct Probe {
    std::int64_t anchor_line = 0;  // 0: every element named anchor_tag, without climbing
    std::string anchor_tag;
    int up = 0;
    std::string path;
    bool inserts = false;
    // Which start tag named anchor_tag on anchor_line holds the record, every one of that local
    // name counted whatever its parent; 0 unknown: each of them, told apart by a signature.
    std::int64_t nth = 0;
};
Probe probe_of(const Edit& e);

// One place of a correction in the source file.
struct Located {
    std::int64_t start = 0;  // the "<" of the start tag
    std::int64_t end = 0;    // the "<" of the end tag; just past "/>" for a self-closing tag
    std::string text;        // decoded character data; empty for a container
    std::int64_t line = 0;
    bool container = false;  // the element that must receive a missing field
    bool operator==(const Located&) const = default;
};

// One field of a record's identity. An absent value means the analysis holds nothing there: the
// file's record must lack the field (or hold no value in it).
struct SigField {
    std::string path;
    std::optional<std::string> value;
    std::string kind;
    bool operator==(const SigField&) const = default;
};

// The identity of a record that shares its line with other records of its tag: its own fields,
// and its rank among the records of that line whose fields all match. A probe that names its
// start tag (nth) is found by it; its signature then only confirms the record's fields.
struct Signature {
    std::vector<SigField> fields;
    std::int64_t ordinal = 1;
    bool operator==(const Signature&) const = default;
};
using Signatures = std::map<std::size_t, Signature>;

// What the analysis holds for a leaf's text read as a column of a kind, in the form corrections
// hold values (format_value): a value, nothing (NULL, or a NaN), or unknown without the database.
struct Reading {
    enum class State { value, nothing, unknown };
    State state = State::unknown;
    std::string form;
    bool operator==(const Reading&) const = default;
};
// The forms read here without the database: plain digits, ISO dates, text; the rest are unknown.
Reading _read_plain(std::string_view text, std::string_view kind);
using ReadAs = std::function<Reading(std::string_view text, std::string_view kind)>;
// _read_plain, else the reader's own cast run by the project's database (remembered per text).
ReadAs reader_of(core::store::Project& project);

// (byte offset reached, 0).
using LocateProgress = std::function<void(std::int64_t, std::int64_t)>;

// A record found by its start tag whose own field does not hold what the analysis read there.
struct FieldMismatch {
    std::string path;
    std::string found;     // the file's text, stripped
    std::string expected;  // the analysis's form; empty for nothing
    bool operator==(const FieldMismatch&) const = default;
};

struct LocateResult {
    std::vector<std::vector<Located>> found;  // per correction position, in closing order
    std::string encoding;                     // as declared; "utf-8" without a declaration
    std::set<std::size_t> unsure;             // signatures a record could not be tested against, and
                                              // probes without nth that met several records
    std::map<std::size_t, FieldMismatch> mismatched;  // probes whose record failed its signature
    std::string whole;  // digest of every byte the pass read (core/digest); empty when digests are off
};

// A file the writer cannot read in its declared encoding (unknown to it, or a byte it reads
// otherwise than the reader did); the message is that file's refusal.
class EncodingError : public core::SaftError {
public:
    explicit EncodingError(const std::string& encoding);
    const std::string& encoding() const noexcept { return encoding_; }

private:
    std::string encoding_;
};

// One streaming pass over the file. Throws EncodingError for an encoding the parser cannot read,
// SaftError for a document that is not well-formed, and passes on read errors and the progress
// handler's.
// Signature fields are compared as `read` reads the leaves (_read_plain when none).
LocateResult _locate(const SourceFile& src, const std::vector<Probe>& probes, const LocateProgress& progress = {},
                     const Signatures& ident = {}, const ReadAs& read = {});
LocateResult locate(const fs::path& src, const std::vector<Edit>& edits, const LocateProgress& progress = {},
                    const Signatures& ident = {});

// The parse-only pass of the same reading loop: the baseline of the benchmarks.
void _parse_only(const SourceFile& src);

// ---- bytes -----------------------------------------------------------------------------------

// The bytes that hold a leaf's value. For an element with an end tag: from just past its start
// tag to its end tag. For a self-closing element: the whole tag, with `tag` its name as written
// and `open` the start tag to write in its place (its attributes kept).
struct Span {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::optional<std::string> tag;
    std::string open;
    bool operator==(const Span&) const = default;
};
// Throws SaftError "Element de nelocalizat" when no unquoted ">" lies between the element's start
// and its end (plus 512 bytes): the place is not a start tag.
Span _content_span(const SourceFile& f, const Located& loc);

// The located text as it is compared with the old value: the parser already decoded it.
inline const std::string& _unescape(const std::string& s) noexcept { return s; }

// Copies [start, end) of the source (to the end of the file when end is none) to fd `out`. A file
// that ends early is an error, never a shorter copy. `tick` runs after every block.
void _copy(const SourceFile& in, int out, std::int64_t start, std::optional<std::int64_t> end,
           const std::function<void()>& tick = {});

// Writes all of `bytes` to fd `out`.
void _write_all(int out, std::string_view bytes);

// The copy and its log are written under temporary names of their own (core/temp_file) and put
// in place only when complete.
using TempFile = core::temp_file::TempFile;

// ---- same-line records -----------------------------------------------------------------------

// The table's declared columns that are fields of the record element itself.
std::vector<const core::schema::Col*> _own_columns(std::string_view table);

// Signatures for the corrections whose record shares its line with another record of its tag.
Signatures _identify(core::store::Project& project, std::int64_t file_idx, const std::vector<Edit>& edits);

// Gives each correction without its start-tag count (anchor_nth 0) the count its row holds in the
// project, where the project has one.
void _count_anchors(core::store::Project& project, std::vector<Edit>& edits);

// ---- insertion -------------------------------------------------------------------------------

// A missing element that cannot be added without breaking the schema's structure.
class InsertError : public core::SaftError {
public:
    using core::SaftError::SaftError;
};

struct Insertion {
    std::int64_t offset = 0;  // insert before this byte
    std::string bytes;        // in the file's encoding
    std::int64_t rank = 0;    // the created element's position in the schema's order
    std::pair<std::int64_t, std::string> created;  // (receiving element's "<", created name)
    std::int64_t removes = 0;  // source bytes the insertion replaces (the "/>" of an element it opens)
};
Insertion plan_insert(const SourceFile& f, const Located& box, const Edit& e, std::string_view encoding);

// ---- control totals --------------------------------------------------------------------------

inline constexpr std::string_view TOTALS_NOTE = "Recalculat din liniile registrului jurnal";

// The ledger's declared TotalDebit and TotalCredit of each file, recomputed from that file's lines
// as they will be after that file's pending amount corrections; at most two per file, in file
// order, each on its own file.
std::vector<Edit> total_edits(core::store::Project& project, const std::vector<Edit>& edits);

// ---- change log ------------------------------------------------------------------------------

// dst's folder / dst's name without its last extension + "_jurnal_corecturi.csv".
fs::path log_path(const fs::path& dst);
// Writes the change log of the corrections written into dst from src; returns its path.
fs::path write_log(const fs::path& dst, const std::vector<Edit>& applied, const fs::path& src);
// The same, left under its temporary name and synced: commit() puts it in place.
std::unique_ptr<TempFile> _write_log_tmp(const fs::path& dst, const std::vector<Edit>& applied, const fs::path& src);
// The log's bytes for a given time stamp ("%Y-%m-%d %H:%M").
std::string _log_bytes(const std::vector<Edit>& applied, const fs::path& src, std::string_view stamp);

// ---- applying --------------------------------------------------------------------------------

struct ApplyReport {
    std::vector<Edit> applied;
    std::vector<std::pair<Edit, std::string>> refused;
    std::map<std::int64_t, fs::path> outputs;
    std::map<std::int64_t, fs::path> logs;
};

struct ApplyOptions {
    bool recompute_totals = false;
    std::function<void(const std::string&)> progress;
    // Polled between blocks; true stops the run with InterruptedError, removing its temporary file.
    std::function<bool()> cancelled;
};

// An output of the run refused before anything is written (it would replace a source, a file of
// the project or another output): a foreseen refusal, told as it stands.
class OutputClash : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

inline constexpr std::string_view SAME_FILE = "Copia corectată nu poate suprascrie fișierul original.";
inline constexpr std::string_view PROJECT_FILE =
    "Copia corectată nu poate suprascrie fișierele proiectului de analiză; alegeți alt nume.";

// Wall seconds of the writer's steps on this thread, summed over its runs: for saft-bench apply.
struct StepSeconds {
    double check = 0;   // check_run, with the digest of the files without corrections
    double locate = 0;  // plan_file: identify, locate (its digest included), decide
    double read = 0, digest = 0, write = 0;  // the copy's blocks through the process
    double kernel_copy = 0;                  // the copy in the kernel (no digest to compare)
    double sync = 0;                         // the copy's fsync
    double log = 0;                          // the change log, written and synced
    double place = 0;                        // commit: the last checks and the renames
};
StepSeconds& _step_seconds();
double _now() noexcept;  // steady clock, seconds

// Each source's name for messages: the last steps of its path, as many as tell it from the other
// files' ("ian/decl.xml", "feb/decl.xml"); the name alone when no other file has it. Valid UTF-8.
std::vector<std::string> source_names(const std::vector<std::string>& files);

// Writes a corrected copy of each source file that has corrections and a destination in
// `targets`. Throws OutputClash (a std::invalid_argument) before anything is written when a
// destination or its log is a source of the project or a file of the project itself (SAME_FILE,
// PROJECT_FILE), or when two outputs of the run (copies and logs together) are one file; throws
// SaftError, also before anything is written, when any source of the project is gone or no longer
// the file analysed (Project::changed_sources, the digests, and at the end each file whose
// identity or change time moved read whole again: its bytes decide, not its metadata). Every copy
// and log is written under a temporary name first and put in place only when all are complete; a
// run that fails leaves earlier copies and logs as they were. A file-system failure is
// core::outputs::WriteError (a Romanian sentence naming the file and its folder, or the folder
// this process may not write in).
ApplyReport apply_edits(core::store::Project& project, const std::vector<Edit>& edits,
                        const std::map<std::int64_t, fs::path>& targets, const ApplyOptions& options = {});

}  // namespace velmora_saft::editor::patcher
