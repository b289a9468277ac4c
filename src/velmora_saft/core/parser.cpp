/*
 * Reads a SAF-T XML file as a stream through libxml2's push parser and turns it into table rows
 * for a RowSink, keeping only the outermost open unit (a Customer, an Invoice, a Transaction) in
 * memory. The unit table is compiled once into name ids and tries; the SAX callbacks build a small
 * tree for the open unit, and when that unit closes the tree is matched against the tries and its
 * rows are emitted, a parent row before its child rows. Journal fields and section totals lie
 * outside the units, so they are captured separately: the first fill columns of later rows, the
 * second become rows once the document has ended. An exception cannot cross libxml2, so callbacks
 * park it and it is thrown again after each chunk. Rows reach the sink while reading goes on, so a
 * file that fails halfway has already delivered some of them.
 */
#include "velmora_saft/core/parser.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "velmora_saft/core/text.h"
#include "velmora_saft/core/xmlinit.h"

namespace velmora_saft::core::parser {

namespace S = schema;
namespace fs = std::filesystem;

namespace {

// Line children shared by transactions, invoices and payments, in emission order.
const std::vector<std::pair<std::string, const S::Table*>> LINE_KIDS{
    {"TaxInformation", &S::TAX_INFO},
    {"Analysis", &S::ANALYSIS_LINES},
};

}  // namespace

// Each entry gives the parent and element name that identify a unit, then its table, the path from
// the unit to its repeated record, the child tables below each record, and the child tables below
// the unit itself. An empty record path means the unit gives one row; otherwise each record gives
// one. "Invoice" stands here twice, so the parent name is what tells sales from purchases.
const std::vector<UnitEntry> UNITS{
    {"AuditFile", "Header", {&S::HEADER, {}, {}, {{"Company/BankAccount", &S::HEADER_BANK}}}},
    {"GeneralLedgerAccounts", "Account", {&S::GL_ACCOUNTS, {}, {}, {}}},
    {"Customers", "Customer", {&S::CUSTOMERS, {}, {}, {}}},
    {"Suppliers", "Supplier", {&S::SUPPLIERS, {}, {}, {}}},
    {"TaxTable", "TaxTableEntry", {&S::TAX_TABLE, {"TaxCodeDetails"}, {}, {}}},
    {"UOMTable", "UOMTableEntry", {&S::UOM, {}, {}, {}}},
    {"AnalysisTypeTable", "AnalysisTypeTableEntry", {&S::ANALYSIS_TYPES, {}, {}, {}}},
    {"MovementTypeTable", "MovementTypeTableEntry", {&S::MOVEMENT_TYPES, {}, {}, {}}},
    {"Products", "Product", {&S::PRODUCTS, {}, {}, {}}},
    {"PhysicalStock", "PhysicalStockEntry", {&S::PHYSICAL_STOCK, {}, {}, {}}},
    {"Owners", "Owner", {&S::OWNERS, {}, {}, {}}},
    {"Assets", "Asset", {&S::ASSETS, {}, {}, {{"Valuations/Valuation", &S::ASSET_VALUATIONS}}}},
    {"Journal", "Transaction", {&S::GL_ENTRIES, {"TransactionLine"}, LINE_KIDS, {}}},
    {"SalesInvoices", "Invoice", {&S::SALES_INVOICES, {"InvoiceLine"}, LINE_KIDS, {}}},
    {"PurchaseInvoices", "Invoice", {&S::PURCHASE_INVOICES, {"InvoiceLine"}, LINE_KIDS, {}}},
    {"Payments", "Payment", {&S::PAYMENTS, {"PaymentLine"}, LINE_KIDS, {}}},
    {"MovementOfGoods",
     "StockMovement",
     {&S::STOCK_MOVEMENTS, {"StockMovementLine"}, {{"TaxInformation", &S::TAX_INFO}}, {}}},
    {"AssetTransactions",
     "AssetTransaction",
     {&S::ASSET_TRANSACTIONS, {"AssetTransactionValuations", "AssetTransactionValuation"}, {}, {}}},
};

// A plain scan over a short table. The pointer refers into UNITS and stays good for the whole run;
// a pair that is not listed gives nullptr.
const Unit* find_unit(std::string_view parent, std::string_view name) noexcept {
    for (const UnitEntry& e : UNITS)
        if (e.parent == parent && e.name == name) return &e.unit;
    return nullptr;
}

// The second member is the declaration kind stored in the metadata. A namespace outside this list
// does not stop the import, it only adds a warning in parse_file.
const std::vector<std::pair<std::string_view, std::string_view>> KNOWN_NAMESPACES{
    {"mfp:anaf:dgti:d406:declaratie:v1", "D406"},
    {"mfp:anaf:dgti:d406t:declaratie:v1", "D406T"},
};

// ---- the byte source ------------------------------------------------------------------------

CountingFile::CountingFile(const fs::path& path) : path_(path) {
#ifdef _WIN32
    // Windows paths are wide strings, so the narrow fopen could not open every name there.
    f_ = _wfopen(path.c_str(), L"rb");
#else
    f_ = std::fopen(path.c_str(), "rb");
#endif
    if (!f_)
        throw fs::filesystem_error("cannot open file", path,
                                   std::error_code(errno, std::generic_category()));
    std::setvbuf(f_, nullptr, _IONBF, 0);  // reads are large already; no second copy
    // The digest object exists only when digests are on; read() tests the pointer to decide
    // whether to feed it.
    if (digest::enabled()) whole_ = std::make_unique<digest::Whole>();
}

CountingFile::~CountingFile() { close(); }

// Returns 0 at the end of the file, after close() and for an empty request, so the caller's loop
// ends on 0 alone. A short read counts as an error only when the stream's error flag is set, since
// the last block of a file is normally short.
std::size_t CountingFile::read(char* buf, std::size_t n) {
    if (!f_ || n == 0) return 0;
    std::size_t got = std::fread(buf, 1, n, f_);
    if (got < n && std::ferror(f_))
        throw fs::filesystem_error("cannot read file", path_,
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
    read_bytes_ += static_cast<std::int64_t>(got);
    // The digest sees the very bytes handed to the parser, in order and once, so no second pass
    // over the file is needed. It covers the whole file only when the caller has read to the end.
    if (whole_) whole_->update(buf, got);
    return got;
}

// Can be called repeatedly: the handle is nulled, so the destructor does nothing after an explicit
// close, and later reads return 0.
void CountingFile::close() noexcept {
    if (f_) std::fclose(f_);
    f_ = nullptr;
}

namespace {

// ---- the compiled unit table ----------------------------------------------------------------
// Names are turned into small ids once; column paths become tries over those ids, so a unit is
// matched to its columns without building path strings.

using NameId = std::uint16_t;
// Id 0 belongs to the empty first entry of Model::names, so a real name never gets it and a failed
// lookup can still index the per-name tables.
constexpr NameId UNKNOWN_NAME = 0;

// Column paths that start with "^" take their value from the enclosing journal. The position in
// this array must match JOURNAL_CTX_NAMES: index 1 ties the element "Description" to the column
// path "^JournalDescription".
constexpr std::array<std::string_view, 3> JOURNAL_CTX_KEYS{"^JournalID", "^JournalDescription",
                                                           "^JournalType"};
// Direct children of a Journal that feed the journal context, by key index.
constexpr std::array<std::string_view, 3> JOURNAL_CTX_NAMES{"JournalID", "Description", "Type"};

// Elements whose direct children may be control totals; each one found in a file gives one row of
// the section totals table.
constexpr std::array<std::string_view, 6> TOTAL_SECTIONS{
    "GeneralLedgerEntries", "SalesInvoices", "PurchaseInvoices",
    "Payments",             "MovementOfGoods", "AssetTransactions"};
// Column paths of the section totals table. A position here is the field number used in
// TOTAL_FIELDS, SectionTotals::fields and Model::total_col, so these have to change together.
constexpr std::array<std::string_view, 5> TOTAL_FIELD_NAMES{
    "NumberOfEntries", "TotalDebit", "TotalCredit", "TotalQuantityReceived", "TotalQuantityIssued"};
// Maps element names to field numbers. The three counting elements share field 0, so
// NumberOfMovementLines lands in the NumberOfEntries column.
constexpr std::array<std::pair<std::string_view, int>, 7> TOTAL_FIELDS{{
    {"NumberOfEntries", 0},
    {"NumberOfMovementLines", 0},
    {"NumberOfAssetTransactions", 0},
    {"TotalDebit", 1},
    {"TotalCredit", 2},
    {"TotalQuantityReceived", 3},
    {"TotalQuantityIssued", 4},
}};

// Cuts a path at its slashes: "Company/BankAccount" gives "Company" and "BankAccount", and a path
// without a slash gives itself. The pieces are views into the argument, which must outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto slash = path.find('/', start);
        out.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// A set of column paths stored as a tree of name ids. Node 0 is the root and stands for the
// element the paths start from; col is the column whose path ends at a node, or -1 when the node
// is only passed through. Nodes refer to each other by index because the vector moves as it grows.
struct Trie {
    struct Node {
        std::vector<std::pair<NameId, std::int32_t>> kids;
        std::int32_t col = -1;
    };
    std::vector<Node> nodes{Node{}};

    // Follows the steps from the root and creates what is missing. Adding A/B to an empty trie
    // makes node 1 for A and node 2 for B; adding A/C then reuses node 1 and makes node 3.
    void add(const std::vector<NameId>& steps, std::int32_t col) {
        std::int32_t at = 0;
        for (NameId step : steps) {
            std::int32_t next = child(at, step);
            if (next < 0) {
                next = static_cast<std::int32_t>(nodes.size());
                nodes[static_cast<std::size_t>(at)].kids.emplace_back(step, next);
                nodes.emplace_back();
            }
            at = next;
        }
        auto& n = nodes[static_cast<std::size_t>(at)];
        if (n.col < 0) n.col = col;  // two columns on one path: the first one reads it
    }

    // A linear search among the children of one node; -1 means no column path continues with this
    // name, so the caller can drop the whole subtree.
    std::int32_t child(std::int32_t at, NameId name) const noexcept {
        for (const auto& [k, c] : nodes[static_cast<std::size_t>(at)].kids)
            if (k == name) return c;
        return -1;
    }
};

// One table with its own column paths compiled. Paths that climb out of the row's element or refer
// to the journal are not in rel; UnitPlan handles those.
struct TablePlan {
    const S::Table* table = nullptr;
    std::size_t slot = 0;  // position in ALL_TABLES
    Trie rel;              // paths relative to the row's own element
};

// A unit with its names replaced by ids. The table pointers lead into Model::tables, and ctx_col
// holds, for each journal field, the column that receives it, or -1.
struct UnitPlan {
    const Unit* unit = nullptr;
    const TablePlan* table = nullptr;
    std::vector<NameId> record;
    Trie head;                              // unit fields of record rows, relative to the unit
    std::array<std::int32_t, 3> ctx_col{-1, -1, -1};
    std::vector<NameId> skip;               // direct children of the unit left out of its fields
    std::vector<NameId> rec_skip;           // direct children of a record left out of its row
    std::vector<std::pair<NameId, const TablePlan*>> line_kids;
    std::vector<std::pair<std::vector<NameId>, const TablePlan*>> unit_kids;
};

// The compiled form of the schema, read-only once built. Plans point at each other inside the
// vectors tables and units, so a copy of a Model would still point into the original; moving is
// fine because a moved vector keeps its storage.
struct Model {
    std::unordered_map<std::string, NameId> ids;
    std::vector<std::string> names{""};
    std::vector<TablePlan> tables;
    std::vector<UnitPlan> units;
    // Per name id.
    std::vector<std::vector<std::pair<NameId, const UnitPlan*>>> units_by_name;  // (parent, unit)
    std::vector<std::int8_t> journal_ctx;
    std::vector<std::int8_t> total_field;
    std::vector<std::uint8_t> total_section;
    std::vector<std::uint8_t> leaf;  // last step of some column path: its text may be read
    NameId journal = UNKNOWN_NAME;
    const TablePlan* section_totals = nullptr;
    std::int32_t section_col = -1;
    std::array<std::int32_t, 5> total_col{-1, -1, -1, -1, -1};

    // Returns the existing id or hands out the next one, which equals the index of the name in
    // names. Used only while the model is built; the per-name tables are sized afterwards and
    // would be too short for a later id.
    NameId intern(std::string_view name) {
        auto it = ids.find(std::string(name));
        if (it != ids.end()) return it->second;
        auto id = static_cast<NameId>(names.size());
        names.emplace_back(name);
        ids.emplace(std::string(name), id);
        return id;
    }
    // Lookup that adds nothing: a name no schema path or unit mentions gives UNKNOWN_NAME, so
    // foreign elements in a file do not enlarge the model.
    NameId id(std::string_view name) const {
        auto it = ids.find(std::string(name));
        return it == ids.end() ? UNKNOWN_NAME : it->second;
    }
    std::vector<NameId> steps(std::string_view path) {
        std::vector<NameId> out;
        for (auto s : split_path(path)) out.push_back(intern(s));
        return out;
    }
};

// Works in two passes: first every name is interned while tries and plans are made, then the
// tables indexed by name id are sized and filled. A name interned after the sizing would index
// past their end.
Model build_model() {
    Model m;
    // Sized once and never grown, because plan_of hands out pointers to these elements; the same
    // holds for units below.
    m.tables.resize(S::ALL_TABLES.size());
    for (std::size_t slot = 0; slot < S::ALL_TABLES.size(); ++slot) {
        TablePlan& tp = m.tables[slot];
        tp.table = S::ALL_TABLES[slot];
        tp.slot = slot;
        for (std::size_t c = 0; c < tp.table->cols.size(); ++c) {
            const std::string& path = tp.table->cols[c].path;
            if (path.starts_with("../") || path.starts_with("^")) continue;  // unit-level, below
            tp.rel.add(m.steps(path), static_cast<std::int32_t>(c));
        }
    }
    auto plan_of = [&](const S::Table* t) -> const TablePlan* {
        for (const TablePlan& tp : m.tables)
            if (tp.table == t) return &tp;
        return nullptr;
    };

    m.units.resize(UNITS.size());
    for (std::size_t u = 0; u < UNITS.size(); ++u) {
        const Unit& unit = UNITS[u].unit;
        UnitPlan& up = m.units[u];
        up.unit = &unit;
        up.table = plan_of(unit.table);
        for (const auto& step : unit.record) up.record.push_back(m.intern(step));
        if (unit.record.empty()) {
            for (const auto& [path, table] : unit.unit_children) {
                auto steps = m.steps(path);
                // The header's own columns live under its children's first step ("Company").
                if (unit.table != &S::HEADER) up.skip.push_back(steps.front());
                up.unit_kids.emplace_back(std::move(steps), plan_of(table));
            }
        } else {
            // The first step of the record path is enough to keep all records out of the unit's
            // own fields, because flat() applies the list to direct children only and does not
            // enter what it skips.
            up.skip.push_back(up.record.front());
            std::string up_prefix;
            // Column paths start at the record, so reaching the unit takes one "../" per record
            // step. With "InvoiceLine" the prefix is "../"; with "AssetTransactionValuations" and
            // "AssetTransactionValuation" it is "../../". What follows the prefix is a path from
            // the unit and goes into the head trie.
            for (std::size_t k = 0; k < unit.record.size(); ++k) up_prefix += "../";
            const auto& cols = unit.table->cols;
            for (std::size_t c = 0; c < cols.size(); ++c) {
                std::string_view path = cols[c].path;
                if (path.starts_with("^")) {
                    for (std::size_t k = 0; k < JOURNAL_CTX_KEYS.size(); ++k)
                        if (path == JOURNAL_CTX_KEYS[k]) up.ctx_col[k] = static_cast<std::int32_t>(c);
                } else if (path.starts_with(up_prefix)) {
                    up.head.add(m.steps(path.substr(up_prefix.size())),
                                static_cast<std::int32_t>(c));
                }
            }
            // These children become rows of their own, so they are both listed for emission and
            // left out of the record's row.
            for (const auto& [name, table] : unit.line_children) {
                NameId id = m.intern(name);
                up.rec_skip.push_back(id);
                up.line_kids.emplace_back(id, plan_of(table));
            }
        }
    }

    // Interned even where no column path uses them, because the reader compares these names by id;
    // left at 0 they would look like any unknown element.
    m.journal = m.intern("Journal");
    for (auto n : JOURNAL_CTX_NAMES) m.intern(n);
    for (auto n : TOTAL_SECTIONS) m.intern(n);
    for (const auto& [n, _] : TOTAL_FIELDS) m.intern(n);
    for (const auto& e : UNITS) {
        m.intern(e.parent);
        m.intern(e.name);
    }

    const std::size_t n = m.names.size();
    m.units_by_name.resize(n);
    m.journal_ctx.assign(n, -1);
    m.total_field.assign(n, -1);
    m.total_section.assign(n, 0);
    m.leaf.assign(n, 0);
    // Marks by the last step alone, whatever the path, so the reader can decide whether to store
    // text from the element name only. A name that is a leaf in one table is therefore stored
    // elsewhere too, and the tries drop it later.
    for (const S::Table* t : S::ALL_TABLES)
        for (const S::Col& c : t->cols) {
            if (c.path.starts_with("^")) continue;
            m.leaf[m.id(split_path(c.path).back())] = 1;
        }
    // Indexed by the unit's name with the parent as second key, so a start tag costs one index and
    // a very short scan.
    for (std::size_t u = 0; u < UNITS.size(); ++u)
        m.units_by_name[m.id(UNITS[u].name)].emplace_back(m.id(UNITS[u].parent), &m.units[u]);
    for (std::size_t k = 0; k < JOURNAL_CTX_NAMES.size(); ++k)
        m.journal_ctx[m.id(JOURNAL_CTX_NAMES[k])] = static_cast<std::int8_t>(k);
    for (auto s : TOTAL_SECTIONS) m.total_section[m.id(s)] = 1;
    for (const auto& [name, field] : TOTAL_FIELDS)
        m.total_field[m.id(name)] = static_cast<std::int8_t>(field);

    // The columns of the totals table are located by path here, so the order of columns in the
    // schema is free to change.
    m.section_totals = plan_of(&S::SECTION_TOTALS);
    const auto& st = S::SECTION_TOTALS.cols;
    for (std::size_t c = 0; c < st.size(); ++c) {
        if (st[c].path == "Section") m.section_col = static_cast<std::int32_t>(c);
        for (std::size_t k = 0; k < TOTAL_FIELD_NAMES.size(); ++k)
            if (st[c].path == TOTAL_FIELD_NAMES[k]) m.total_col[k] = static_cast<std::int32_t>(c);
    }
    return m;
}

// Built on first use and shared by all later parses; initialising a local static is thread-safe in
// C++, and the model is const afterwards.
const Model& model() {
    static const Model m = build_model();
    return m;
}

// Goes through u8string so that the text is UTF-8 on every platform, whatever the native path
// encoding.
std::string path_text(const fs::path& p) {
    auto u = p.u8string();
    return std::string(u.begin(), u.end());
}

// ---- the reader -----------------------------------------------------------------------------

// One element of the unit being read. Children are linked in document order.
struct Node {
    NameId name = UNKNOWN_NAME;
    bool has_text = false;
    bool has_kids = false;  // any child element
    bool keep_text = false; // some column may read its text
    std::int32_t first_child = -1;
    std::int32_t last_child = -1;
    std::int32_t next = -1;
    // Place of the text in the reader's shared text buffer. An offset is kept instead of a pointer
    // because the buffer moves as it grows.
    std::uint32_t text_off = 0;
    std::uint32_t text_len = 0;
    std::int64_t line = 0;
    std::int64_t nth = 0;  // which start tag of its name on its line
};

// One open element.
struct Frame {
    NameId name = UNKNOWN_NAME;
    std::int32_t node = -1;            // its tree node, when it lies inside a unit
    const UnitPlan* unit = nullptr;    // set when the element is a unit
    std::size_t node_mark = 0;         // tree sizes when the unit started
    std::size_t text_mark = 0;
    std::int8_t capture = 0;           // 1: journal context, 2: control total
    std::int8_t capture_index = 0;
    bool capture_open = false;         // no child node yet: text still belongs to it
    bool capture_has_text = false;
    std::string capture_text;
};

// Control totals captured from one section, as owned strings since they outlive the tree. An empty
// optional means the element was absent or had no text.
struct SectionTotals {
    NameId section;
    std::array<std::optional<std::string>, 5> fields;
};

// Serves one file: the buffers, the captured context and the error state belong to a single parse.
// It holds references to the sink, metadata, callbacks and byte source, which must all outlive it.
class Reader {
public:
    Reader(const Model& m, RowSink& sink, std::int64_t file_index, S::Meta& meta,
           const ProgressFn& progress, const CancelFn& cancelled, const CountingFile& src,
           std::int64_t total)
        : m_(m), sink_(sink), file_index_(file_index), meta_(meta), progress_(progress),
          cancelled_(cancelled), src_(src), total_(total) {
        counters_.fill(nullptr);
        for (const TablePlan& tp : m_.tables) {
            vals_[tp.slot].resize(tp.table->cols.size());
            filled_[tp.slot].resize(tp.table->cols.size());
        }
        // The head buffers serve every unit in turn, so they get the width of the widest table and
        // need no resizing during the parse.
        std::size_t widest = 0;
        for (const TablePlan& tp : m_.tables) widest = std::max(widest, tp.table->cols.size());
        head_vals_.resize(widest);
        head_filled_.resize(widest);
    }

    void parse(CountingFile& src);
    void emit_totals();
    const std::string& namespace_seen() const noexcept { return ns_seen_; }
    std::int64_t rows_written() const noexcept { return rows_written_; }

private:
    // libxml2 callbacks: nothing may escape them, so each one parks its exception and stops the
    // parser; parse() throws it again once xmlParseChunk has returned.
    static void on_start(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
                         const xmlChar**, int, int, const xmlChar**) noexcept;
    static void on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar* uri) noexcept;
    static void on_text(void* ctx, const xmlChar* ch, int len) noexcept;
    static void on_error(void* ctx, xmlErrorPtr error) noexcept;
    static void on_generic_error(void* ctx, const char* msg, ...) noexcept;

    // Called first by the element and text callbacks, so nothing is processed after a failure or
    // an XML error. The parser is told to stop once only, from an ordinary callback or feed's next
    // event, and later calls just report true.
    bool halted() {
        if (failure_ || !xml_error_.empty()) {
            if (!stopped_) {
                stopped_ = true;
                xmlStopParser(ctxt_);
            }
            return true;
        }
        return false;
    }
    // Valid only inside a catch block, where current_exception() has something to park. Stopping
    // right away keeps libxml2 from working through the rest of the chunk.
    void fail() noexcept {
        failure_ = std::current_exception();
        halted();
    }
    void feed(const char* data, std::size_t len, bool terminate);

    NameId name_id(const xmlChar* name);
    void child_started();
    void start(const xmlChar* localname);
    void end(const xmlChar* uri);
    void text(const char* ch, std::size_t len);
    void after_unit();

    // An element without any text gives null. The result is a view into text_, good only until
    // that buffer changes, which is why rows are emitted before a unit's text is dropped. Bytes
    // from 0x80 up take the slow path, since they may belong to white space outside ASCII.
    Value text_of(const Node& n) const noexcept {
        if (!n.has_text) return std::nullopt;
        const std::string_view s(text_.data() + n.text_off, n.text_len);
        if (s.empty()) return s;
        // Most values start and end with a visible ASCII character: nothing to strip.
        const auto a = static_cast<unsigned char>(s.front()), b = static_cast<unsigned char>(s.back());
        if (a > 0x20 && a < 0x80 && b > 0x20 && b < 0x80) return s;
        return text::strip(s);
    }
    void flat(const Trie& trie, std::int32_t at, std::int32_t el, std::span<const NameId> skip,
              Value* vals, std::uint8_t* filled) const;
    void children(std::int32_t el, const std::vector<NameId>& steps, std::vector<std::int32_t>& out);
    void process_unit(const UnitPlan& u, std::int32_t el);
    std::int64_t emit(const TablePlan& tp, const Value* vals, std::int64_t line, std::int64_t nth,
                      std::optional<ParentRef> parent, std::int64_t note_line = 0, std::int64_t note_nth = 0);
    // Both arrays must be cleared together: a filled mark left over from the last row would block
    // the new value, and a value left over would appear in a row that lacks it.
    void reset(const TablePlan& tp) {
        std::fill(vals_[tp.slot].begin(), vals_[tp.slot].end(), std::nullopt);
        std::fill(filled_[tp.slot].begin(), filled_[tp.slot].end(), 0);
    }

    const Model& m_;
    RowSink& sink_;
    std::int64_t file_index_;
    S::Meta& meta_;
    const ProgressFn& progress_;
    const CancelFn& cancelled_;
    const CountingFile& src_;
    std::int64_t total_;

    // Borrowed from the owner inside parse(); the callbacks need it for the current line, the name
    // dictionary and stopping.
    xmlParserCtxtPtr ctxt_ = nullptr;
    std::exception_ptr failure_;
    std::string xml_error_;
    std::string generic_error_;  // the first message libxml2 wrote outside its structured reports
    std::string head_;           // the file's first bytes, to say what a refused file holds
    int error_line_ = 0, error_column_ = 0;
    bool encoding_error_ = false;
    bool unknown_encoding_ = false;  // the declared encoding is none the parser knows
    bool stopped_ = false;
    bool blank_ = true;          // nothing but white space (and a byte-order mark) fed so far

    // Dictionary name pointer -> id. libxml2 hands out each distinct name from its dictionary, so
    // the pointer identifies the name for the whole parse.
    std::vector<std::pair<const xmlChar*, NameId>> cache_ = std::vector<std::pair<const xmlChar*, NameId>>(1024);
    std::size_t cache_used_ = 0;

    std::vector<Frame> frames_;
    // Number of open elements. frames_ itself does not shrink, so frames above this depth are
    // reused and keep the capacity of their strings.
    std::size_t depth_ = 0;
    // More than 1 while a unit lies inside another; the tree is cleared only when this goes back
    // to 0.
    std::size_t open_units_ = 0;

    // Start tags per name on the current line, every one counted whatever its parent: the writer
    // counts them the same way to find a record among others of its name on one line.
    std::int64_t count_line_ = -1;
    // One counter for every possible 16-bit id, 65536 in all, so the count needs no bounds check
    // and no lookup.
    std::vector<std::uint32_t> line_count_ = std::vector<std::uint32_t>(std::size_t{1} << (8 * sizeof(NameId)));
    std::vector<NameId> counted_;
    std::vector<Node> nodes_;
    std::string text_;

    // Fields of the journal being read, in the order of JOURNAL_CTX_NAMES. Rows take whatever has
    // been captured by the time their unit closes, so these elements have to precede the
    // transactions.
    std::array<std::optional<std::string>, 3> ctx_;
    std::vector<SectionTotals> totals_;
    std::string ns_seen_;

    // One row buffer per table, indexed by TablePlan::slot, so emitting a row allocates nothing
    // here. The schema may not hold more tables than the size of these arrays; counters_ below has
    // the same limit.
    std::array<std::vector<Value>, 23> vals_;
    std::array<std::vector<std::uint8_t>, 23> filled_;
    std::vector<Value> head_vals_;
    std::vector<std::uint8_t> head_filled_;
    // Scratch lists kept as members to reuse their memory. step_a_ and step_b_ belong to
    // children(), so they must not be passed to it as the output.
    std::vector<std::int32_t> records_, kids_, step_a_, step_b_;
    // Pointers to the per-table counts in the metadata, looked up with the first row of each
    // table, so a row costs no map search.
    std::array<std::int64_t*, 23> counters_{};

    std::int64_t rows_written_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_report_;
};

// Maps a libxml2 name pointer to an id through a hash table with linear probing, and looks the
// text up in the model only the first time a pointer is seen. Masking the hash works because the
// table size is a power of two.
NameId Reader::name_id(const xmlChar* name) {
    auto hash = [&](const xmlChar* p) {
        return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(p) >> 3) *
                                        0x9E3779B97F4A7C15ull);
    };
    std::size_t mask = cache_.size() - 1;
    // Ends at the name or at the first empty slot. There is always an empty one, because the table
    // is kept at most half full.
    for (std::size_t i = hash(name) & mask;; i = (i + 1) & mask) {
        if (cache_[i].first == name) return cache_[i].second;
        if (!cache_[i].first) break;
    }
    NameId id = m_.id(reinterpret_cast<const char*>(name));
    if (!xmlDictOwns(ctxt_->dict, name)) return id;  // not a stable pointer: never cached
    // Doubles before the load passes one half: with 1024 slots, 512 names still fit (512 * 2 =
    // 1024) and the 513th makes the table grow to 2048. Every entry is placed again, because its
    // slot depends on the mask.
    if ((cache_used_ + 1) * 2 > cache_.size()) {
        std::vector<std::pair<const xmlChar*, NameId>> old(cache_.size() * 2);
        old.swap(cache_);
        mask = cache_.size() - 1;
        for (const auto& e : old) {
            if (!e.first) continue;
            std::size_t i = hash(e.first) & mask;
            while (cache_[i].first) i = (i + 1) & mask;
            cache_[i] = e;
        }
    }
    std::size_t i = hash(name) & mask;
    while (cache_[i].first) i = (i + 1) & mask;
    cache_[i] = {name, id};
    ++cache_used_;
    return id;
}

// A child node (element or processing instruction) starts inside the innermost open element:
// that element's text is complete, and it is no longer a leaf.
void Reader::child_started() {
    // Must run before the new element's frame is pushed, as it takes the top frame for the parent.
    // It throws away the indentation between a parent's start tag and its first child, so
    // formatting white space does not pile up in text_.
    if (depth_ == 0) return;
    Frame& p = frames_[depth_ - 1];
    p.capture_open = false;
    if (p.node >= 0) {
        Node& pn = nodes_[static_cast<std::size_t>(p.node)];
        if (!pn.has_kids) {
            pn.has_kids = true;
            // Text of an element with children is never read; it is the last text stored.
            if (pn.has_text) {
                text_.resize(pn.text_off);
                pn.has_text = false;
            }
        }
    }
}

// Handles a start tag: counts it on its line, opens a frame, decides whether it is a unit or a
// captured field, and adds a tree node when it lies inside a unit. The namespace is not looked at,
// only the local name.
void Reader::start(const xmlChar* localname) {
    const NameId id = name_id(localname);
    child_started();
    // The line libxml2 is on once it has read the start tag, with no 16-bit cap.
    const std::int64_t line = ctxt_->input ? ctxt_->input->line : 0;
    // Only the counters touched on the previous line are zeroed; clearing the whole array at every
    // new line would cost far more than the parsing.
    if (line != count_line_) {
        for (const NameId c : counted_) line_count_[c] = 0;
        counted_.clear();
        count_line_ = line;
    }
    if (line_count_[id]++ == 0) counted_.push_back(id);
    // Counts from 1: in <A/><B/><A/> on one line, the second A gets 2 and B gets 1.
    const std::int64_t nth = line_count_[id];
    const bool has_parent = depth_ > 0;
    // The parent's name and node are copied out before the push, since emplace_back may move the
    // frames and leave a reference to the parent dangling.
    const NameId pname = has_parent ? frames_[depth_ - 1].name : UNKNOWN_NAME;
    const std::int32_t pnode = has_parent ? frames_[depth_ - 1].node : -1;
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[depth_++];
    // The frame may be left over from an element closed earlier, so the fields that steer the
    // logic are set again. The capture text is reset only when a capture starts, because it is
    // read only then.
    f.name = id;
    f.node = -1;
    f.unit = nullptr;
    f.capture = 0;

    if (has_parent && id != UNKNOWN_NAME) {
        // A unit needs both names to match: an Invoice below an element other than SalesInvoices
        // or PurchaseInvoices is not one.
        for (const auto& [pid, plan] : m_.units_by_name[id])
            if (pid == pname) {
                f.unit = plan;
                break;
            }
        // Captures watch only direct children, of Journal or of a section. The Description of a
        // Transaction therefore does not overwrite that of its Journal.
        if (!f.unit) {
            if (pname == m_.journal && m_.journal_ctx[id] >= 0) {
                f.capture = 1;
                f.capture_index = m_.journal_ctx[id];
            } else if (pname != UNKNOWN_NAME && m_.total_section[pname] && m_.total_field[id] >= 0) {
                f.capture = 2;
                f.capture_index = m_.total_field[id];
            }
            if (f.capture) {
                f.capture_open = true;
                f.capture_has_text = false;
                f.capture_text.clear();
            }
        }
    }
    // Every journal starts with an empty context: one journal's fields never leak into the next.
    if (id == m_.journal && id != UNKNOWN_NAME) ctx_.fill(std::nullopt);

    // Outside every unit nothing is kept; inside one, an element no column path passes through
    // (an unknown name) is left out with its whole subtree.
    if (!f.unit && (pnode < 0 || id == UNKNOWN_NAME)) return;
    // The outermost unit starts with empty buffers. A nested one records where the text ends now,
    // so that end() can cut back to that point.
    if (f.unit) {
        if (open_units_ == 0) {
            nodes_.clear();
            text_.clear();
        }
        f.node_mark = nodes_.size();
        f.text_mark = text_.size();
        ++open_units_;
    }
    // Nodes are appended in document order, so all descendants of a node come after it; end()
    // relies on this when it truncates the tree after a nested unit.
    auto idx = static_cast<std::int32_t>(nodes_.size());
    Node& n = nodes_.emplace_back();
    n.name = id;
    n.keep_text = m_.leaf[id] != 0;
    n.line = line;
    n.nth = line ? nth : 0;
    f.node = idx;
    // Appended through last_child, which keeps siblings in document order without walking the
    // list. A unit whose parent is outside any unit has no parent node and becomes the root of the
    // tree.
    if (pnode >= 0) {
        Node& pn = nodes_[static_cast<std::size_t>(pnode)];
        if (pn.last_child >= 0)
            nodes_[static_cast<std::size_t>(pn.last_child)].next = idx;
        else
            pn.first_child = idx;
        pn.last_child = idx;
    }
}

// libxml2 may deliver one value in several pieces, for example around a CDATA section or at a
// chunk boundary. They are joined by appending: until a child starts nothing else writes to text_,
// so the pieces of one element stay contiguous and offset plus length describe them.
void Reader::text(const char* ch, std::size_t len) {
    if (depth_ == 0) return;
    Frame& f = frames_[depth_ - 1];
    if (f.node >= 0) {
        Node& n = nodes_[static_cast<std::size_t>(f.node)];
        if (!n.has_kids && n.keep_text) {
            if (!n.has_text) {
                n.has_text = true;
                n.text_off = static_cast<std::uint32_t>(text_.size());
                n.text_len = 0;
            }
            text_.append(ch, len);
            n.text_len += static_cast<std::uint32_t>(len);
        }
    }
    // Captured elements usually lie outside the tree, so their text has its own buffer. It closes
    // with the first child element, leaving only the text before that child.
    if (f.capture && f.capture_open) {
        f.capture_has_text = true;
        f.capture_text.append(ch, len);
    }
}

// The popped frame stays readable through the reference, because nothing is pushed before the
// function returns. Units are processed here since only now is their whole subtree known.
void Reader::end(const xmlChar* uri) {
    Frame& f = frames_[--depth_];
    if (depth_ == 0) return;  // the root element is never a unit
    // Taken from the first non-root element to close that has a namespace, and not changed
    // afterwards.
    if (ns_seen_.empty() && uri && *uri) ns_seen_ = reinterpret_cast<const char*>(uri);

    if (f.unit) {
        process_unit(*f.unit, f.node);
        --open_units_;
        if (open_units_ == 0) {
            nodes_.clear();
            text_.clear();
        } else {
            // A unit inside another unit: its rows are out, it stays as an empty element.
            nodes_.resize(static_cast<std::size_t>(f.node) + 1);
            text_.resize(f.text_mark);
            Node& n = nodes_[static_cast<std::size_t>(f.node)];
            n.first_child = n.last_child = -1;
            n.has_kids = n.has_text = false;
        }
        after_unit();
        return;
    }
    if (!f.capture) return;
    std::optional<std::string> value;
    // An element without text gives null, and this replaces an earlier value: for captured fields
    // the last occurrence wins, unlike the columns read by flat(), where the first one does.
    if (f.capture_has_text) value = std::string(text::strip(f.capture_text));
    if (f.capture == 1) {
        ctx_[static_cast<std::size_t>(f.capture_index)] = std::move(value);
    } else {
        // The frame is already popped, so the top one is the section. Sections are matched by
        // name, so repeated sections of one name share a single entry.
        const NameId section = frames_[depth_ - 1].name;
        SectionTotals* st = nullptr;
        for (auto& t : totals_)
            if (t.section == section) st = &t;
        if (!st) st = &totals_.emplace_back(SectionTotals{section, {}});
        st->fields[static_cast<std::size_t>(f.capture_index)] = std::move(value);
    }
}

// Runs after every unit, nested ones included. Progress is limited to one report per 150 ms, with
// the first sent at once, while cancelling is checked every time. The exception thrown here leaves
// through on_end, is parked like any other, and reaches the caller from feed().
void Reader::after_unit() {
    if (progress_) {
        auto now = std::chrono::steady_clock::now();
        if (!last_report_ || now - *last_report_ > std::chrono::milliseconds(150)) {
            last_report_ = now;
            progress_(src_.read_bytes(), total_, rows_written_);
        }
    }
    if (cancelled_ && cancelled_()) throw InterruptedError("Citire anulata");
}

// Walks the element tree and the trie side by side and fills the columns whose paths end at a
// childless element. For a column path A/B, element A leads to a trie node without a column and is
// entered; B inside it then stores its text. An element that has children never fills a column
// itself.
void Reader::flat(const Trie& trie, std::int32_t at, std::int32_t el, std::span<const NameId> skip,
                  Value* vals, std::uint8_t* filled) const {
    for (std::int32_t c = nodes_[static_cast<std::size_t>(el)].first_child; c >= 0;
         c = nodes_[static_cast<std::size_t>(c)].next) {
        const Node& ch = nodes_[static_cast<std::size_t>(c)];
        if (!skip.empty() && std::find(skip.begin(), skip.end(), ch.name) != skip.end()) continue;
        const std::int32_t t = trie.child(at, ch.name);
        if (t < 0) continue;  // no column reads anything below this element
        if (ch.has_kids) {
            // The skip list is not passed down: it names direct children only, and the same name
            // deeper inside is an ordinary field.
            flat(trie, t, c, {}, vals, filled);
        } else {
            const std::int32_t col = trie.nodes[static_cast<std::size_t>(t)].col;
            // The mark is set even when the value is null, so an empty first element is not
            // replaced by a later one with text. This is why filled exists beside vals.
            if (col >= 0 && !filled[col]) {  // the first occurrence of a path wins
                filled[col] = 1;
                vals[col] = text_of(ch);
            }
        }
    }
}

// Collects all elements at the end of a path, in document order, by going down one level per step.
// For AssetTransactionValuations/AssetTransactionValuation it first gathers every container, then
// the entries of each, so records spread over several containers are all found.
void Reader::children(std::int32_t el, const std::vector<NameId>& steps,
                      std::vector<std::int32_t>& out) {
    step_a_.assign(1, el);
    for (NameId step : steps) {
        step_b_.clear();
        for (std::int32_t member : step_a_)
            for (std::int32_t c = nodes_[static_cast<std::size_t>(member)].first_child; c >= 0;
                 c = nodes_[static_cast<std::size_t>(c)].next)
                if (nodes_[static_cast<std::size_t>(c)].name == step) step_b_.push_back(c);
        step_a_.swap(step_b_);
    }
    out.assign(step_a_.begin(), step_a_.end());
}

// Turns a finished unit into rows. Without a record path the unit is one row, followed by its
// child tables; with one, the unit's fields are read once and repeated on the row of each record.
void Reader::process_unit(const UnitPlan& u, std::int32_t el) {
    const TablePlan& tp = *u.table;
    const std::int64_t line = nodes_[static_cast<std::size_t>(el)].line;
    const std::int64_t el_nth = nodes_[static_cast<std::size_t>(el)].nth;
    // A node whose line is unknown (0) borrows the unit's line, so its row still leads to a useful
    // place in the file.
    auto line_of = [&](std::int32_t n) {
        std::int64_t l = nodes_[static_cast<std::size_t>(n)].line;
        return l ? l : line;
    };
    // Counted on the element's own line; none when the row stands on another element's line.
    auto nth_of = [&](std::int32_t n) {
        const Node& node = nodes_[static_cast<std::size_t>(n)];
        return node.line ? node.nth : 0;
    };
    Value* vals = vals_[tp.slot].data();
    std::uint8_t* filled = filled_[tp.slot].data();
    const std::size_t ncols = tp.table->cols.size();

    if (u.record.empty()) {
        reset(tp);
        flat(tp.rel, 0, el, u.skip, vals, filled);
        // The parent goes out before its children because they need its row id.
        const std::int64_t rid = emit(tp, vals, line, el_nth, std::nullopt);
        for (const auto& [steps, kid] : u.unit_kids) {
            children(el, steps, kids_);
            for (std::int32_t k : kids_) {
                reset(*kid);
                flat(kid->rel, 0, k, {}, vals_[kid->slot].data(), filled_[kid->slot].data());
                std::optional<ParentRef> parent;
                // A child table without a parent column gets no reference.
                if (kid->table->parent_col) parent = ParentRef{rid, tp.table->name};
                emit(*kid, vals_[kid->slot].data(), line_of(k), nth_of(k), parent);
            }
        }
        return;
    }

    // Clears only the columns this table uses; the buffer may be wider and hold leftovers of
    // another unit.
    std::fill(head_vals_.begin(), head_vals_.begin() + static_cast<std::ptrdiff_t>(ncols), std::nullopt);
    std::fill(head_filled_.begin(), head_filled_.begin() + static_cast<std::ptrdiff_t>(ncols), 0);
    flat(u.head, 0, el, u.skip, head_vals_.data(), head_filled_.data());
    // Journal fields are put straight into their columns, null when the journal lacks them. The
    // views point into ctx_, which does not change while this unit is being processed.
    for (std::size_t k = 0; k < ctx_.size(); ++k) {
        const std::int32_t c = u.ctx_col[k];
        if (c < 0) continue;
        head_vals_[static_cast<std::size_t>(c)] =
            ctx_[k] ? Value(std::string_view(*ctx_[k])) : std::nullopt;
        head_filled_[static_cast<std::size_t>(c)] = 1;
    }
    children(el, u.record, records_);
    if (records_.empty()) {  // a document without lines still gives its one row
        // The row carries the unit's line but nth 0, since no record element of its own stands
        // there; the unit's own position travels in the note fields.
        emit(tp, head_vals_.data(), line, 0, std::nullopt, line, el_nth);
        return;
    }
    for (std::int32_t rec : records_) {
        // Each record starts again from the unit's fields, so nothing from the previous record
        // shows up in it. An invoice with three lines gives three rows that repeat the same
        // invoice fields.
        std::copy_n(head_vals_.begin(), ncols, vals);
        std::copy_n(head_filled_.begin(), ncols, filled);
        flat(tp.rel, 0, rec, u.rec_skip, vals, filled);
        const std::int64_t rid = emit(tp, vals, line_of(rec), nth_of(rec), std::nullopt, line, el_nth);
        // Child rows follow their line: every TaxInformation first, then every Analysis.
        for (const auto& [kid_name, kid] : u.line_kids) {
            for (std::int32_t c = nodes_[static_cast<std::size_t>(rec)].first_child; c >= 0;
                 c = nodes_[static_cast<std::size_t>(c)].next) {
                if (nodes_[static_cast<std::size_t>(c)].name != kid_name) continue;
                reset(*kid);
                flat(kid->rel, 0, c, {}, vals_[kid->slot].data(), filled_[kid->slot].data());
                emit(*kid, vals_[kid->slot].data(), line_of(c), nth_of(c), ParentRef{rid, tp.table->name});
            }
        }
    }
}

// Gives the row its id, passes it to the sink and counts it in the reader's total and per table.
// The values are a span over buffers that the next row overwrites, so they are valid only during
// the add call.
std::int64_t Reader::emit(const TablePlan& tp, const Value* vals, std::int64_t line, std::int64_t nth,
                          std::optional<ParentRef> parent, std::int64_t note_line, std::int64_t note_nth) {
    Row row;
    row.row = sink_.next_id(*tp.table);
    row.file = file_index_;
    row.line = line;
    row.nth = nth;
    row.note_line = note_line;
    // The ordinal means nothing without a line, so it is dropped when there is no note line.
    row.note_nth = note_line ? note_nth : 0;
    row.parent = parent;
    row.values = std::span<const Value>(vals, tp.table->cols.size());
    sink_.add(*tp.table, row);
    ++rows_written_;
    std::int64_t*& counter = counters_[tp.slot];
    if (!counter) counter = &meta_.rows[tp.table->name];  // map nodes never move
    ++*counter;
    return row.row;
}

void Reader::emit_totals() {
    const TablePlan& tp = *m_.section_totals;
    for (const SectionTotals& st : totals_) {
        reset(tp);
        Value* vals = vals_[tp.slot].data();
        vals[m_.section_col] = std::string_view(m_.names[st.section]);
        for (std::size_t k = 0; k < st.fields.size(); ++k)
            if (st.fields[k]) vals[m_.total_col[k]] = std::string_view(*st.fields[k]);
        emit(tp, vals, 0, 0, std::nullopt);
    }
}

// ---- libxml2 glue ---------------------------------------------------------------------------

void Reader::on_start(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
                      const xmlChar**, int, int, const xmlChar**) noexcept {
    // The context is the Reader handed to libxml2 when the parser was created; the other callbacks
    // get it back the same way.
    auto* r = static_cast<Reader*>(ctx);
    if (r->halted()) return;
    try {
        r->start(localname);
    } catch (...) {
        r->fail();
    }
}

void Reader::on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar* uri) noexcept {
    auto* r = static_cast<Reader*>(ctx);
    if (r->halted()) return;
    try {
        r->end(uri);
    } catch (...) {
        r->fail();
    }
}

void Reader::on_text(void* ctx, const xmlChar* ch, int len) noexcept {
    auto* r = static_cast<Reader*>(ctx);
    // Ordinary text, white space and CDATA all arrive here. A negative length would turn into a
    // huge size in the cast below.
    if (r->halted() || len < 0) return;
    try {
        r->text(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
    } catch (...) {
        r->fail();
    }
}

void Reader::on_error(void* ctx, xmlErrorPtr error) noexcept {
    auto* r = static_cast<Reader*>(ctx);
    // Warnings are ignored and only the first error is kept, because the ones after it are often
    // mere consequences.
    if (!error || error->level < XML_ERR_ERROR || !r->xml_error_.empty()) return;
    try {
        std::string msg = error->message ? error->message : "eroare necunoscută";
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
        if (error->line > 0) {  // errors of the encoding converter have no position
            msg.append(", line ").append(std::to_string(error->line));
            msg.append(", column ").append(std::to_string(error->int2));
            r->error_line_ = error->line;
            r->error_column_ = error->int2;
        }
        r->encoding_error_ = error->domain == XML_FROM_I18N || error->code == XML_ERR_INVALID_ENCODING;
        r->unknown_encoding_ = error->code == XML_ERR_UNSUPPORTED_ENCODING;
        r->xml_error_ = std::move(msg);
    } catch (...) {
        // Even when building the message fails, xml_error_ must not stay empty, as that is what
        // halted() and feed() test to notice the error.
        r->xml_error_.assign(1, '?');
    }
    // The parser is stopped from the next callback or after the chunk: stopping it from inside
    // its own error report is not safe.
}

// What libxml2 writes through its generic channel (the encoding converter's "xmlParseChunk: encoder
// error", for one) would go to standard error: the first line is kept for the message instead.
void Reader::on_generic_error(void* ctx, const char* msg, ...) noexcept {
    auto* r = static_cast<Reader*>(ctx);
    if (!r || !r->generic_error_.empty() || !msg) return;
    try {
        char buf[512];
        va_list args;
        va_start(args, msg);
        const int n = std::vsnprintf(buf, sizeof buf, msg, args);
        va_end(args);
        if (n <= 0) return;
        // vsnprintf returns the length the full message would have had, which can exceed the
        // buffer; a 600-character message returns 600, but only 511 characters were stored.
        std::string line(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
        line = line.substr(0, line.find('\n'));
        r->generic_error_ = std::move(line);
    } catch (...) {
    }
}

// How much of a file's start tells binary data from text.
constexpr std::size_t HEAD_BYTES = 4096;

// The byte-order mark counts as nothing only at the start of the file. NUL bytes count as content,
// so UTF-16 text is not blank even when it holds only spaces. An empty block is blank.
bool is_blank(const char* data, std::size_t len, bool at_start) {
    std::size_t i = 0;
    if (at_start && len >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) i = 3;
    for (; i < len; ++i)
        if (data[i] != ' ' && data[i] != '\t' && data[i] != '\n' && data[i] != '\r') return false;
    return true;
}

// Hands one block to libxml2 and turns whatever went wrong into an exception. A parked exception
// comes first: it is the true cause, and the parser's state after being stopped would only hide it
// behind an XML error.
void Reader::feed(const char* data, std::size_t len, bool terminate) {
    const int rc = xmlParseChunk(ctxt_, data, static_cast<int>(len), terminate ? 1 : 0);
    if (failure_) std::rethrow_exception(failure_);
    // Catches failures that no callback reported. The context's last error is preferred because it
    // carries a position; the generic message is the second choice, and a fixed text makes sure
    // the error is not lost.
    if (xml_error_.empty() && (rc != 0 || !ctxt_->wellFormed)) {
        const xmlError* e = xmlCtxtGetLastError(ctxt_);
        if (e && e->message) {
            xml_error_ = e->message;
            error_line_ = e->line;
            error_column_ = e->int2;
            unknown_encoding_ = e->code == XML_ERR_UNSUPPORTED_ENCODING;
        } else if (!generic_error_.empty()) {
            xml_error_ = generic_error_;
            encoding_error_ = true;  // the generic channel speaks only for the encoding converter
        } else {
            xml_error_ = "eroare necunoscută";
        }
        while (!xml_error_.empty() && xml_error_.back() == '\n') xml_error_.pop_back();
    }
    if (xml_error_.empty()) return;
    // A file with nothing in it: libxml2 would speak of "extra content at the end".
    if (terminate && blank_) throw XmlError("Fișierul nu este un XML valid: fișierul este gol.", xml_error_);
    // libxml2's English report goes to the error log; the user reads what the file holds.
    throw XmlError(not_xml_message(head_, error_line_, error_column_, encoding_error_, unknown_encoding_), xml_error_);
}

// xmlFreeParserCtxt leaves the document built by the context alone, so it is freed first.
struct CtxtDeleter {
    void operator()(xmlParserCtxt* c) const noexcept {
        if (c->myDoc) xmlFreeDoc(c->myDoc);
        xmlFreeParserCtxt(c);
    }
};

// libxml2's error channels of this thread, pointed at the reader for one parse and restored after.
class ErrorChannels {
public:
    // Saves the current handlers before installing the new ones; the member initialisers run
    // before the body, which makes this order certain.
    ErrorChannels(void* ctx, xmlStructuredErrorFunc structured, xmlGenericErrorFunc generic)
        : structured_(xmlStructuredError), structured_ctx_(xmlStructuredErrorContext),
          generic_(xmlGenericError), generic_ctx_(xmlGenericErrorContext) {
        xmlSetStructuredErrorFunc(ctx, structured);
        xmlSetGenericErrorFunc(ctx, generic);
    }
    // Runs on exceptions as well. Otherwise libxml2 would keep a pointer to a Reader that no
    // longer exists and call it during the next XML work on this thread.
    ~ErrorChannels() {
        xmlSetStructuredErrorFunc(structured_ctx_, structured_);
        xmlSetGenericErrorFunc(generic_ctx_, generic_);
    }
    ErrorChannels(const ErrorChannels&) = delete;
    ErrorChannels& operator=(const ErrorChannels&) = delete;

private:
    xmlStructuredErrorFunc structured_;
    void* structured_ctx_;
    xmlGenericErrorFunc generic_;
    void* generic_ctx_;
};

// Runs the whole parse: sets up the handlers, feeds the file in blocks and finishes with an empty
// final block. The error channels are declared before the context, so they are still in place
// while the context is being freed.
void Reader::parse(CountingFile& src) {
    xmlinit::ensure_libxml_initialised();
    // Errors raised without the parser's context (the encoding converter's) come here too.
    ErrorChannels channels(this, &Reader::on_error, &Reader::on_generic_error);

    // Only the events the rows need; no DTD declarations are kept, so no entity is ever expanded
    // (a reference to one is an undeclared entity), and nothing is loaded from outside.
    xmlSAXHandler sax;
    // A null handler means the event is dropped, so everything not set below is ignored.
    std::memset(&sax, 0, sizeof sax);
    // Without this mark libxml2 does not use the namespace-aware element callbacks.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &Reader::on_start;
    sax.endElementNs = &Reader::on_end;
    sax.characters = &Reader::on_text;
    sax.ignorableWhitespace = &Reader::on_text;
    sax.cdataBlock = &Reader::on_text;
    // No processing-instruction handler: like a comment, one inside a value is not part of it.
    sax.serror = &Reader::on_error;

    constexpr std::size_t CHUNK = 256 * 1024;
    std::unique_ptr<char[]> buf(new char[CHUNK]);
    std::size_t n = src.read(buf.get(), CHUNK);
    const std::size_t first = std::min<std::size_t>(n, 4);  // enough to sniff the encoding
    std::unique_ptr<xmlParserCtxt, CtxtDeleter> ctxt(
        xmlCreatePushParserCtxt(&sax, this, buf.get(), static_cast<int>(first), nullptr));
    if (!ctxt) throw std::bad_alloc();
    ctxt_ = ctxt.get();
    // The first option lifts libxml2's built-in limits on size and depth, which large ledgers can
    // pass; the second forbids network access.
    xmlCtxtUseOptions(ctxt_, XML_PARSE_HUGE | XML_PARSE_NONET);

    // Only the first block is sampled, so the error message can describe the start of the file
    // even when the fault appears much later.
    head_.assign(buf.get(), std::min<std::size_t>(n, HEAD_BYTES));
    blank_ = is_blank(buf.get(), n, true);
    if (n > first) feed(buf.get() + first, n - first, false);
    // Only a read of 0 bytes ends the loop. An empty file skips it and goes straight to the final
    // call, where blank_ is still true and the "empty file" message is given.
    while (n > 0) {
        n = src.read(buf.get(), CHUNK);
        if (blank_ && n) blank_ = is_blank(buf.get(), n, false);
        if (n) feed(buf.get(), n, false);
    }
    // Tells the parser that no more input comes; only now can it report elements left open or a
    // document without a root.
    feed(nullptr, 0, true);
    ctxt_ = nullptr;
}

}  // namespace

namespace {

// The first character other than white space of UTF-16 or UTF-32 text (byte-order mark or not),
// 0 when the head holds none; none for text of one-byte units.
std::optional<char32_t> first_wide_char(std::string_view head) {
    // Finds the unit size, byte order and start of the text from the first bytes, then decodes
    // units until one is not white space.
    int unit = 0;
    bool big = false;
    std::size_t at = 0;
    auto starts = [&](std::string_view p) { return head.starts_with(p); };
    using namespace std::string_view_literals;
    // Longer patterns are tried first because the shorter ones are their prefixes: FF FE 00 00
    // also starts with FF FE and would be taken for UTF-16. The sv suffix keeps the NUL bytes,
    // where a plain string would end at the first one.
    if (starts("\0\0\xFE\xFF"sv)) unit = 4, big = true, at = 4;
    else if (starts("\xFF\xFE\0\0"sv)) unit = 4, at = 4;
    else if (starts("\xFE\xFF"sv)) unit = 2, big = true, at = 2;
    else if (starts("\xFF\xFE"sv)) unit = 2, at = 2;
    else if (starts("\0\0\0<"sv)) unit = 4, big = true;
    else if (starts("<\0\0\0"sv)) unit = 4;
    else if (starts("\0<"sv)) unit = 2, big = true;
    else if (starts("<\0"sv)) unit = 2;
    else return std::nullopt;
    for (; at + static_cast<std::size_t>(unit) <= head.size(); at += static_cast<std::size_t>(unit)) {
        char32_t c = 0;
        for (int k = 0; k < unit; ++k) {
            // Takes the most significant byte first in either order. For the little-endian bytes
            // 3C 00, k = 0 reads index 1 and k = 1 reads index 0, giving 0x3C, the character "<".
            const auto b = static_cast<unsigned char>(head[at + static_cast<std::size_t>(big ? k : unit - 1 - k)]);
            c = (c << 8) | b;
        }
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return c;
    }
    return char32_t{0};
}

// The encoding name of the XML declaration at the head, empty when there is none.
std::string declared_encoding(std::string_view head) {
    // A small text search, used because the parser has already refused the file. Anything
    // incomplete gives an empty name, and the message then leaves the name out.
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    if (!head.starts_with("<?xml")) return {};
    // Limits the search to the declaration, so an "encoding" later in the document is not picked
    // up. If the end mark is missing, the whole head is searched.
    head = head.substr(0, head.find("?>"));
    const std::size_t key = head.find("encoding");
    if (key == std::string_view::npos) return {};
    std::size_t i = head.find('=', key);
    if (i == std::string_view::npos) return {};
    i = head.find_first_not_of(" \t\r\n", i + 1);
    if (i == std::string_view::npos || (head[i] != '"' && head[i] != '\'')) return {};
    // The closing quote must be of the same kind as the opening one.
    const std::size_t end = head.find(head[i], i + 1);
    if (end == std::string_view::npos) return {};
    return text::valid_utf8(head.substr(i + 1, end - i - 1));
}

}  // namespace

// Picks the message from the most basic explanation to the most specific: binary content, plain
// text, unknown encoding, wrong encoding, and last a broken structure. The order matters, because
// a picture also breaks the XML structure and the user should be told it is a picture.
std::string not_xml_message(std::string_view head, int line, int column, bool encoding, bool unknown_encoding) {
    const std::string_view start = "Fișierul nu este un XML valid: ";
    std::string_view body = head;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    // UTF-16 and UTF-32 text carries NUL bytes: it is text, whatever follows.
    const std::optional<char32_t> wide_first = first_wide_char(head);
    // Two leading NUL bytes also count as wide text, even when no known pattern matched and no
    // first character could be read.
    const bool wide = wide_first || head.starts_with(std::string_view("\0\0", 2));
    std::size_t control = 0;
    for (const char ch : body) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ++control;
    }
    // An image, an archive, a document of an office program: NUL or other control bytes early on.
    if (!wide && (body.find('\0') != std::string_view::npos || control * 50 > body.size()))
        return std::string(start) +
               "conținutul este binar (de exemplu o imagine, o arhivă sau un document), nu text XML.";
    const std::string plain = std::string(start) + "conține text obișnuit, nu XML (un fișier XML începe cu „<”).";
    // A first character of 0 means the sample holds only white space, which proves nothing about
    // the content.
    if (wide_first && *wide_first != 0 && *wide_first != '<') return plain;
    const std::size_t first = body.find_first_not_of(" \t\r\n");
    // Left out for encoding errors, so that those get the message about the encoding further down.
    if (!wide && !encoding && first != std::string_view::npos && body[first] != '<') return plain;
    if (unknown_encoding) {
        const std::string name = declared_encoding(head);
        return std::string(start) + "codificarea declarată în antetul fișierului" +
               (name.empty() ? std::string() : " („" + name + "”)") +
               " nu este cunoscută.";
    }
    std::string where;
    // Errors of the encoding converter have no line, and then no position is mentioned; a column
    // is given only together with a line.
    if (line > 0)
        where = " la linia " + num::integer(line) + (column > 0 ? ", coloana " + num::integer(column) : std::string());
    if (encoding)
        return std::string(start) + "caracterele nu corespund codificării declarate în antetul fișierului" + where + ".";
    return std::string(start) + "structura XML se întrerupe" + where + ".";
}

// Reads one file into the sink, adds its facts to meta and returns the digest text of its bytes.
// Throws on unreadable files, broken XML, cancelling and a missing Header.
std::string parse_file(const fs::path& path, RowSink& sink, std::int64_t file_index, S::Meta& meta,
                       const ProgressFn& progress, const CancelFn& cancelled) {
    const auto total = static_cast<std::int64_t>(fs::file_size(path));
    const auto started = std::chrono::steady_clock::now();
    // Declared before the reader, which keeps a reference to it for progress reports.
    CountingFile src(path);
    Reader reader(model(), sink, file_index, meta, progress, cancelled, src, total);
    reader.parse(src);
    src.close();
    // Taken after the parse has read to the end of the file, so the digest covers all of it.
    std::string whole = src.digest();

    reader.emit_totals();

    const std::string file_name = path_text(path.filename());
    if (const std::string& ns = reader.namespace_seen(); !ns.empty()) {
        std::string_view declaration;
        bool known = false;
        for (const auto& [uri, decl] : KNOWN_NAMESPACES)
            if (uri == ns) {
                declaration = decl;
                known = true;
            }
        // The first namespace recorded in meta stays: later files sharing it do not change it. An
        // unknown one is stored with an empty declaration.
        if (meta.namespace_.empty()) {
            meta.namespace_ = ns;
            meta.declaration = std::string(declaration);
        }
        if (!known)
            meta.warnings.push_back("Namespace necunoscut în " + file_name + ": " + ns +
                                    ". Fișierul a fost citit, dar verificați că este o "
                                    "declarație D406.");
    }

    // emit() creates the entry with the first row of a table, so a missing entry means that no
    // Header row was counted.
    auto header = meta.rows.find(S::HEADER.name);
    if (header == meta.rows.end() || header->second == 0)
        throw SaftError(file_name +
                        " nu pare a fi un fișier SAF-T (D406): lipsește secțiunea Header.");

    // Reached only on success, so a file that was refused is not listed and adds nothing to the
    // byte and time totals.
    meta.files.push_back(path_text(path));
    meta.bytes_total += total;
    meta.seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The reports during the parse are throttled, so this one makes sure the caller sees the full
    // size and the final row count.
    if (progress) progress(total, total, reader.rows_written());
    return whole;
}

}  // namespace velmora_saft::core::parser
