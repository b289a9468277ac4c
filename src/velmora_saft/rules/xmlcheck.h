#pragma once
// XML structure checks: every input file of a project validated against the D406 schema (XSD)
// and, when the user installed it, by the authority's validator kit (DUK); each message
// translated, classified and tied to its XML line and, where it can be placed, to the table row
// and column that hold the value. Findings live in the project table _xml_checks, computed once
// per project and per kit folder.
#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora_saft/rules/duk.h"

struct _xmlDoc;
struct _xmlSchema;

namespace velmora_saft::core::store {
class Project;
}

namespace velmora_saft::rules::xmlcheck {

namespace fs = std::filesystem;

// ---- constants ------------------------------------------------------------------------------

inline constexpr std::string_view VERSION = "1";
inline constexpr std::string_view TABLE = "_xml_checks";
inline constexpr std::string_view COLUMNS =
    "src VARCHAR, kind VARCHAR, _file INTEGER, line BIGINT, path VARCHAR, element VARCHAR, "
    "message VARCHAR, _table VARCHAR, _row BIGINT, col VARCHAR";
// Largest file validated in the application (600 MiB); larger ones are left to the kit.
inline constexpr std::int64_t XSD_MAX_BYTES = 629145600;
// Top-level sections whose absence is not reported: a declaration may come in modules.
inline constexpr std::array<std::string_view, 3> MODULES{"MasterFiles", "GeneralLedgerEntries",
                                                         "SourceDocuments"};
// Namespace of a root element that has none.
inline constexpr std::string_view DEFAULT_NAMESPACE = "mfp:anaf:dgti:d406:declaratie:v1";
inline constexpr std::string_view SCHEMA_RESOURCE = "saft_2.4.9.xsd";

inline constexpr std::string_view OVERSIZE_NOTE =
    "Fișierul e prea mare pentru verificarea XSD în aplicație; folosiți DUK.";
inline constexpr std::string_view GONE_NOTE = " nu mai există pe disc.";
inline constexpr std::string_view NO_PERIOD_NOTE = ": perioada din Header nu poate fi citită.";
inline constexpr std::string_view NOT_INSTALLED_NOTE =
    "Validatorul ANAF (DUK) nu este instalat pe acest calculator sau nu a fost găsit. Descărcați-l "
    "de pe site-ul ANAF și indicați folderul din „Validator ANAF (DUK)” din meniul din stânga.";

// ---- findings -------------------------------------------------------------------------------

// One step of an element chain: local name and 1-based index among same-named siblings.
struct Step {
    std::string name;
    std::int64_t index = 1;

    auto operator<=>(const Step&) const = default;
};

// Position of an element: steps from the first level below the root down to it. Empty: the root,
// or an element that could not be placed.
using Chain = std::vector<Step>;

// One finding of either source.
struct Finding {
    std::string src;      // "XSD" or "DUK"
    std::string kind;     // XSD: "lipsa", "format", "ordine"; DUK: "structura", "atribut", "regula", "atentionare"
    std::int64_t file = 0;  // index of the file in the project (_file)
    std::int64_t line = 0;  // 0: not known (every DUK finding until it is located)
    Chain chain;          // the element concerned; for an absent one, where it belongs
    std::string element;  // local name of chain's last step, "" for an empty chain
    std::string message;  // Romanian text shown to the user
    Chain anchor;         // an element present in the file that stands for the finding

    bool operator==(const Finding&) const = default;
};

// A file that is not well-formed XML: libxml2's message with its line and column.
class XmlSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The schema text is well-formed but libxml2 cannot compile it.
class SchemaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The error kind of the validator's process runner (failures and time-out).
using subprocess_errors = duk::ProcessError;

// ---- the store and the test hook ------------------------------------------------------------

// Brings _xml_checks and the _meta keys "xml_XSD_status", "xml_DUK_status" and "xml_checks" up to
// date; returns at once when the stored stamp ("1|" + confirmed kit folder) is current. Failures
// of one file (syntax, file system, memory, schema compilation; the kit's run) become notes of
// their source; database errors and a cancel of the kit's run (core::InterruptedError) reach the
// caller and leave what was stored before. The `prepare`
// hook of the XSD and DUK tests.
void ensure(core::store::Project& project);

// The stored status note of a source ("XSD" or "DUK"): why the check did not run, or ran in part;
// empty when it ran on every file, and when nothing is stored or it cannot be read.
std::string status(core::store::Project& project, std::string_view src);

// The SELECT of an XML test over _xml_checks: rows of that source whose kind is one of `kinds`,
// ordered by _file then line, with the columns _table, _row, _line, "Element", "Câmp", "Mesaj",
// "Locul în fișier", "Linia XML".
std::string sql(std::string_view src, const std::vector<std::string_view>& kinds);

// The value under key in _meta; empty when absent, null, empty or unreadable.
std::string _meta(core::store::Project& project, std::string_view key);
// Stores key = value in _meta (insert or replace); errors reach the caller.
void _set_meta(core::store::Project& project, std::string_view key, std::string_view value);
// "GeneralLedgerEntries › Journal (2) › Transaction (15)".
std::string _pretty(const Chain& chain);

// ---- XSD validation -------------------------------------------------------------------------

// The XSD findings of one file, in libxml2's log order, and a note (empty, or OVERSIZE_NOTE when
// the file is over XSD_MAX_BYTES and was not read). The file is validated while it streams, in
// flat memory: chains, lines and node values come from the check's own stack of open elements
// and are those a validation of the whole tree gives. Throws XmlSyntaxError, std::system_error
// (file or schema resource unreadable), std::bad_alloc, and SchemaError.
std::pair<std::vector<Finding>, std::string> xsd_findings(const fs::path& path, std::int64_t file_index);
// The same against another schema file (the tests' small schema).
std::pair<std::vector<Finding>, std::string> xsd_findings(const fs::path& path, std::int64_t file_index,
                                                          const fs::path& schema_file);
// The earlier form: the whole file parsed into a tree, then validated. Memory grows with the
// file (about eight times its size); kept so that the tests can compare the two whole.
std::pair<std::vector<Finding>, std::string> _xsd_findings_tree(const fs::path& path, std::int64_t file_index,
                                                                const fs::path& schema_file);

// One entry of the validation log as a finding: `message` as libxml2 words it, `node_value` the
// text of the reported element (used by its length messages), `line` and `chain` those of the
// reported element. For an absent element the chain becomes the place where it belongs. None when
// the entry only says that a module is absent directly under the root: a "Missing child" at the
// root's end, or an element the schema does not expect whose place the module would take (a later
// module, the first of its name). A repeated module, or one out of order, is reported.
std::optional<Finding> _xsd_finding(std::string_view message, std::string_view node_value, std::int64_t line,
                                    Chain chain, std::int64_t file_index);

// (kind, Romanian message, name of a required element the message shows missing).
struct Translation {
    std::string kind;
    std::string message;
    std::optional<std::string> missing;

    bool operator==(const Translation&) const = default;
};

// Translates one libxml2 validation message. `node_value` is the text of the element the entry
// reports: libxml2 leaves the value out of its length messages on elements, so it is taken from
// the node.
Translation _xsd_message(std::string_view msg, std::string_view node_value = {});

// The schema text for a file's namespace: the resource with the prefixes xs, nsSAFT (bound to the
// namespace) and doc added to its first "<xs:schema " tag unless "xmlns:xs=" occurs in its first
// 2000 bytes, and its first targetNamespace set to the namespace. The namespace is written as an
// escaped attribute value.
std::string _xsd_text(std::string raw, std::string_view ns);

// A compiled schema and the document it was compiled from (freed together, schema first).
struct CompiledSchema {
    CompiledSchema() = default;
    CompiledSchema(const CompiledSchema&) = delete;
    CompiledSchema& operator=(const CompiledSchema&) = delete;
    ~CompiledSchema();
    _xmlDoc* doc = nullptr;
    _xmlSchema* schema = nullptr;
};

// The schema resource (or another schema file) patched for a namespace and compiled; read anew
// every call. Throws std::system_error when the file cannot be read, XmlSyntaxError when the
// patched text is not well-formed, SchemaError when it does not compile.
std::unique_ptr<CompiledSchema> _xsd(std::string_view ns);
std::unique_ptr<CompiledSchema> _xsd(std::string_view ns, const fs::path& schema_file);
// Parses (no network, no entities, no DTD) and compiles schema text.
std::unique_ptr<CompiledSchema> _compile_schema(const std::string& text);

// Local name of a qualified name: after the last "}", else after the last ":".
std::string_view _ln(std::string_view name);
// Local names of a comma-separated listing, trimmed, empty pieces dropped.
std::vector<std::string> _names(std::string_view listing);

// ---- validator findings ---------------------------------------------------------------------

// One finding per validator error, in the validator's order, all with line 0. `dist` is the kit
// to run (none: the confirmed one). Errors of the run reach the caller.
std::vector<Finding> duk_findings(const fs::path& path, std::int64_t file_index, std::string_view declaration,
                                  int year, int month, const std::optional<fs::path>& dist = std::nullopt);
std::string _duk_kind(const duk::DukError& error);
std::string _duk_text(std::string_view message);

// ---- locating findings in table rows --------------------------------------------------------

// One located element.
struct Spot {
    std::int64_t line = 0;                     // line of its start tag; 0 when unknown
    std::map<std::string, std::int64_t> anc;   // table -> number of the row open at the element
    std::map<std::string, std::int64_t> nxt;   // table -> number the next row of it will get
    // The rows of the innermost document (a unit with lines) around the element, once it ended:
    // its table, the number of its first and its last row. Fields of a document outside its
    // lines take these rather than a neighbouring document's rows.
    std::optional<std::string> unit_table;
    std::int64_t unit_first = 0;
    std::int64_t unit_last = 0;

    bool operator==(const Spot&) const = default;
};

// Streams the file once and returns the spot of every wanted anchor present in it; stops once all
// are found and their documents have ended. Throws XmlSyntaxError on a fault it reaches and
// std::system_error when the file cannot be read. An empty `wanted` opens nothing.
std::map<Chain, Spot> _locate(const fs::path& path, const std::set<Chain>& wanted);

enum class Mode { Back, Fwd };

// Which table holds an element's value, which row to take (the one before or after it), and its
// path relative to that table's row element.
struct Target {
    std::optional<std::string> table;
    Mode mode = Mode::Back;
    std::string rel;

    bool operator==(const Target&) const = default;
};

Target _target(const Chain& chain);

// Row number (per table and file, from 1) for a spot; 0 when there is none before it.
std::int64_t _row_for(const Spot& spot, std::string_view table, Mode mode);

// Column of a table for a relative path: exact path, else same last step and same first step.
std::optional<std::string> _column(std::string_view table, std::string_view rel);

// Row number -> _row id, per (table, file); ids read once per pair.
class _Rows {
public:
    explicit _Rows(core::store::Project& project);
    std::optional<std::int64_t> nth(const std::string& table, std::int64_t file, std::int64_t n);

private:
    struct Ids {
        std::int64_t first = 0;            // contiguous ids: first .. first + count - 1
        std::int64_t count = 0;
        std::vector<std::int64_t> list;    // otherwise every id, ascending
        bool contiguous = true;
    };
    core::store::Project& p_;
    std::map<std::pair<std::string, std::int64_t>, Ids> cache_;
};

}  // namespace velmora_saft::rules::xmlcheck
