#pragma once
// The streaming reader: turns one D406 / D406T file into rows of the analysis tables, one XML unit
// (a transaction, an invoice, an account...) at a time, in constant memory.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora_saft/core/digest.h"
#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/schema.h"

namespace velmora_saft::core::parser {

// One kind of unit: the table it fills and how its rows are found below the unit element.
struct Unit {
    const schema::Table* table = nullptr;
    // Steps from the unit element down to the repeating record (a line); empty: the unit element
    // itself is the one row.
    std::vector<std::string> record;
    // Direct children of each record that become child rows of the record's row, in this order.
    std::vector<std::pair<std::string, const schema::Table*>> line_children;
    // Paths from the unit element ("Valuations/Valuation") to child rows of the unit's row; only
    // used when record is empty.
    std::vector<std::pair<std::string, const schema::Table*>> unit_children;
};

// A unit is recognised by the local names of its parent and of itself.
struct UnitEntry {
    std::string parent;
    std::string name;
    Unit unit;
};

// The 18 kinds of unit, in their fixed order. Built at start-up; not for other static initialisers.
extern const std::vector<UnitEntry> UNITS;
// The unit for (parent local name, local name), none when the pair is not a unit.
const Unit* find_unit(std::string_view parent, std::string_view name) noexcept;

// Namespace URI to declaration type ("D406", "D406T").
extern const std::vector<std::pair<std::string_view, std::string_view>> KNOWN_NAMESPACES;

// A value as read: the element's text without surrounding white space; none for an element without
// text, the empty text for white space only.
using Value = std::optional<std::string_view>;

struct ParentRef {
    std::int64_t row = 0;    // _parent: _row of the owning row
    std::string_view table;  // _ptable: name of the owning row's table
};

// One row as handed to RowSink::add, in the order of Table::all_columns(): _row, _file, _line, _nth,
// _note_line and _note_nth for a table of note lines, then _parent and _ptable when `parent` is
// set (exactly the child tables), then one value per
// data column of table.cols, in order. Every view (the values, the parent's table name) is valid
// only during the add() call: a sink that keeps a row copies what it needs.
struct Row {
    std::int64_t row = 0;
    std::int64_t file = 0;
    std::int64_t line = 0;
    std::optional<ParentRef> parent;
    std::span<const Value> values;
    // Which start tag of the record element's local name on `line` the record is, counting every
    // one whatever its parent (1 on formatted files); 0 when the row has no record element.
    std::int64_t nth = 0;
    // The note (the unit element: a transaction, an invoice...) whose line the row is: the line
    // and count of the note's start tag, as for `line` and `nth`; 0 for rows of other tables.
    std::int64_t note_line = 0;
    std::int64_t note_nth = 0;
};

// Where rows go. For each row the reader calls next_id, then add, in row order.
class RowSink {
public:
    virtual ~RowSink() = default;
    // The id of the next row of that table.
    virtual std::int64_t next_id(const schema::Table& table) = 0;
    // Takes one finished row.
    virtual void add(const schema::Table& table, const Row& row) = 0;
};

// (bytes read so far, file size, rows emitted from this file so far).
using ProgressFn = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;
// True when the user asked to stop.
using CancelFn = std::function<bool()>;

// A read-only file that counts the bytes it has delivered.
class CountingFile {
public:
    // Throws std::filesystem::filesystem_error when the file cannot be opened.
    explicit CountingFile(const std::filesystem::path& path);
    ~CountingFile();
    CountingFile(const CountingFile&) = delete;
    CountingFile& operator=(const CountingFile&) = delete;

    // Reads up to n bytes into buf; 0 at the end of the file. Throws on a read error.
    std::size_t read(char* buf, std::size_t n);
    std::int64_t read_bytes() const noexcept { return read_bytes_; }
    // The digest of the bytes delivered so far (core/digest); empty when digests are off.
    std::string digest() const { return whole_ ? whole_->hex() : std::string(); }
    void close() noexcept;

private:
    std::filesystem::path path_;
    std::FILE* f_ = nullptr;
    std::int64_t read_bytes_ = 0;
    std::unique_ptr<digest::Whole> whole_;
};

// A file that is not well-formed XML: what the user reads (a Romanian sentence on what the file
// holds: nothing, binary data, plain text, or XML that breaks at a line and column), and the XML
// library's own report, for the error log only.
class XmlError : public SaftError {
public:
    XmlError(const std::string& message, std::string detail) : SaftError(message), detail_(std::move(detail)) {}
    const std::string& detail() const noexcept { return detail_; }

private:
    std::string detail_;
};

// The sentence for a file that the XML parser refused. `head`: the file's first bytes; `line`,
// `column`: where parsing stopped (0 when unknown); `encoding`: the failure was a conversion from
// the declared encoding; `unknown_encoding`: the declared encoding is none the parser knows.
std::string not_xml_message(std::string_view head, int line, int column, bool encoding,
                            bool unknown_encoding = false);

// Reads one file into `sink`; `file_index` is its position in the build (the rows' _file); `meta`
// is updated in place (rows, files, bytes, seconds, namespace, warnings). Returns the digest of
// every byte parsed (core/digest; empty when digests are off).
// Throws XmlError for a file that is not XML, SaftError for one that (with no header row so far in the build) has no
// Header, InterruptedError "Citire anulata" when `cancelled` says so after a unit, and passes on
// the operating system's errors and whatever the sink or the callbacks throw.
std::string parse_file(const std::filesystem::path& path, RowSink& sink, std::int64_t file_index,
                schema::Meta& meta, const ProgressFn& progress = {},
                const CancelFn& cancelled = {});

}  // namespace velmora_saft::core::parser
