// Tying findings to table rows: one streaming pass over a file that counts rows exactly where the
// reader creates them, the target table of a chain, and row numbers to _row ids.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <mutex>
#include <unordered_map>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/xmlinit.h"
#include "velmora_saft/core/parser.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/rules/xmlcheck.h"

namespace velmora_saft::rules::xmlcheck {

namespace S = core::schema;
namespace P = core::parser;

namespace {

#if LIBXML_VERSION >= 21200
using ErrorArg = const xmlError*;
#else
using ErrorArg = xmlError*;
#endif

// Doubles as the "no slot" value: slots run from 0 to NTABLES - 1, so table < NTABLES means that a
// table was found.
constexpr std::size_t NTABLES = S::ALL_TABLES.size();

// Compares addresses, not names: t has to be the very object ALL_TABLES points to, otherwise the
// result is NTABLES.
std::size_t slot_of(const S::Table* t) {
    for (std::size_t i = 0; i < NTABLES; ++i)
        if (S::ALL_TABLES[i] == t) return i;
    return NTABLES;
}

// Keeps empty pieces, so the result has at least one entry: "A/B" gives A and B, and an empty path
// gives one empty piece.
std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> out;
    while (true) {
        const auto slash = path.find('/');
        out.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

// A unit of the reader's table with its paths as name ids.
struct UnitPlan {
    // Points into P::UNITS itself. start() finds the plan by comparing this address with the one
    // find_unit returns, so a pointer to a copied entry would never match.
    const P::Unit* unit = nullptr;
    std::size_t table = NTABLES;
    // Steps from the unit element down to its line element. Empty when the unit element is itself
    // the table row.
    std::vector<int> record;
    std::vector<std::pair<int, std::size_t>> line_kids;           // name id -> table slot
    std::vector<std::pair<std::vector<int>, std::size_t>> unit_kids;  // path -> table slot
};

// Finds all wanted anchors in one pass. The constructor turns the chains into a trie and the
// reader's units into id paths; run() feeds the file to libxml2, whose callbacks drive start() and
// end(). start() numbers siblings, follows the trie and counts rows, and spot() records the
// counters when an anchor is reached. end() closes rows and units and completes spots whose
// document range was still open. Nothing resets the counters or the stack, so one object serves
// one run.
class Locator {
public:
    // Trie nodes keep pointers to the chains inside wanted, so the set must outlive the Locator
    // and stay unchanged.
    Locator(const std::set<Chain>& wanted) {
        // Anchors as a trie over (name id, index); node 0 is the root element (the empty chain).
        trie_.emplace_back();
        for (const Chain& c : wanted) {
            int at = 0;
            for (const Step& s : c) {
                // Chains share their common beginnings. With A(1)/B(2) and A(1)/C(1), A(1) becomes
                // node 1, B(2) node 2 and C(1) node 3; the second chain reuses node 1 through the
                // key {0, A, 1}.
                const Key k{at, intern(s.name), s.index};
                auto it = kids_.find(k);
                if (it == kids_.end()) {
                    // The new node's number is the trie's size before it grows, so this has to
                    // come before the emplace_back below.
                    it = kids_.emplace(k, static_cast<int>(trie_.size())).first;
                    trie_.emplace_back();
                }
                at = it->second;
            }
            // An empty chain leaves at on 0, which makes the root element itself the anchor.
            trie_[static_cast<std::size_t>(at)].anchor = &c;
        }
        wanted_ = wanted.size();
        for (const P::UnitEntry& e : P::UNITS) {
            UnitPlan plan;
            // The loop variable is a reference on purpose: the address kept here is that of the
            // entry in P::UNITS.
            plan.unit = &e.unit;
            plan.table = slot_of(e.unit.table);
            for (const auto& s : e.unit.record) plan.record.push_back(intern(s));
            for (const auto& [name, t] : e.unit.line_children) plan.line_kids.emplace_back(intern(name), slot_of(t));
            for (const auto& [path, t] : e.unit.unit_children) {
                std::vector<int> steps;
                for (const auto& s : split(path)) steps.push_back(intern(s));
                plan.unit_kids.emplace_back(std::move(steps), slot_of(t));
            }
            plans_.push_back(std::move(plan));
        }
        std::vector<int> unit_names;
        for (const P::UnitEntry& e : P::UNITS) unit_names.push_back(intern(e.name));
        // Sized only after every name is interned, because each intern() may add an id. The flags
        // spare start() a find_unit call for names that no unit bears.
        unit_name_.assign(names_.size(), 0);
        for (const int id : unit_names) unit_name_[static_cast<std::size_t>(id)] = 1;
    }

    std::map<Chain, Spot> run(const fs::path& path);

private:
    struct Key {
        int node;
        int name;
        std::int64_t index;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            std::size_t h = static_cast<std::size_t>(k.node) * 0x9E3779B97F4A7C15ull;
            h ^= static_cast<std::size_t>(k.name) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
            h ^= static_cast<std::size_t>(k.index) + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
            return h;
        }
    };
    struct TrieNode {
        // Null on nodes that are only passed through on the way to a deeper anchor.
        const Chain* anchor = nullptr;
    };
    struct Frame {
        int name = 0;
        int trie = -1;  // node of this element's chain in the trie, -1 when no anchor lies below
        // Searched linearly; start() clears it when a frame is used again, so sibling numbering
        // begins anew under each parent.
        std::vector<std::pair<int, std::int64_t>> counts;  // children begun so far, per name
    };
    struct OpenUnit {
        const UnitPlan* plan;
        // Value of depth_ at the unit element. The steps of paths inside the unit are compared
        // from depth + 1 on.
        std::size_t depth;
        std::int64_t records = 0;
        // Zero means that no line has been counted yet; row numbers start at 1.
        std::int64_t first = 0, last = 0;  // rows of its own table counted for it
        // Holds indexes into spots_. end() fills these spots in when the unit closes, because the
        // last row is not known earlier.
        std::vector<std::size_t> waiting;  // spots whose document rows are known at its end
    };
    struct OpenRow {
        std::size_t depth;
        std::size_t table;
        std::int64_t number;
    };

    int intern(std::string_view name) {
        auto it = ids_.find(std::string(name));
        if (it != ids_.end()) return it->second;
        const int id = static_cast<int>(names_.size());
        names_.emplace_back(name);
        ids_.emplace(std::string(name), id);
        return id;
    }
    int name_id(const xmlChar* name);
    // Returns the number after raising it, so the first row of a table is 1 and counter_ holds the
    // last number given out.
    std::int64_t bump(std::size_t table) { return ++counter_[table]; }
    void start(const xmlChar* localname);
    void end();
    void spot(const Chain& anchor);

    static void on_start(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**,
                         int, int, const xmlChar**) noexcept;
    static void on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) noexcept;
    static void on_error(void* ctx, ErrorArg e) noexcept;
    // The flag makes on_start and on_end ignore events that libxml2 might still deliver after the
    // stop request.
    void halt() {
        if (!stopped_) {
            stopped_ = true;
            xmlStopParser(ctxt_);
        }
    }

    std::unordered_map<std::string, int> ids_;
    std::vector<std::string> names_;
    std::vector<std::uint8_t> unit_name_;
    std::unordered_map<const xmlChar*, int> ptr_ids_;
    std::vector<TrieNode> trie_;
    std::unordered_map<Key, int, KeyHash> kids_;
    std::size_t wanted_ = 0;
    std::vector<UnitPlan> plans_;

    xmlParserCtxtPtr ctxt_ = nullptr;
    std::vector<Frame> frames_;  // frames_[0] is the level above the root
    std::size_t depth_ = 0;
    std::vector<OpenUnit> units_;
    std::vector<OpenRow> rows_;
    std::array<std::int64_t, NTABLES> counter_{};
    std::map<Chain, Spot> found_;
    std::vector<Spot*> spots_;  // by the index the waiting lists hold
    std::size_t pending_ = 0;   // spots waiting for their document to end

    bool stopped_ = false;    // halted by us: every anchor is placed
    bool done_ = false;
    std::exception_ptr failure_;
    std::string xml_error_;
    bool no_memory_ = false;
};

int Locator::name_id(const xmlChar* name) {
    // Within one parse libxml2's dictionary gives equal names the same address, so most lookups
    // need no string to be built.
    if (auto it = ptr_ids_.find(name); it != ptr_ids_.end()) return it->second;
    const int id = intern(reinterpret_cast<const char*>(name));
    // Names first met in the file get ids beyond the flags made by the constructor. The added
    // flags are 0, as all unit names were interned there.
    if (unit_name_.size() < names_.size()) unit_name_.resize(names_.size());
    // Only strings owned by the dictionary are cached by address. Another string's memory could be
    // reused for a different name and return a wrong id.
    if (xmlDictOwns(ctxt_->dict, name) == 1) ptr_ids_.emplace(name, id);  // stable for the parse
    return id;
}

void Locator::start(const xmlChar* localname) {
    const int id = name_id(localname);
    Frame& parent = frames_[depth_];
    std::int64_t index = 0;
    // The index counts siblings of the same name only: for children A, B, A the second A gets 2
    // and B gets 1, which is how Step::index is defined.
    for (auto& [n, c] : parent.counts)
        if (n == id) index = ++c;
    if (!index) parent.counts.emplace_back(id, index = 1);
    // Copied before the stack grows: the emplace_back below may move frames_ and leave the
    // reference parent dangling.
    const int parent_trie = parent.trie;
    const int parent_name = parent.name;

    ++depth_;
    if (frames_.size() <= depth_) frames_.emplace_back();
    Frame& f = frames_[depth_];
    f.name = id;
    f.counts.clear();
    if (depth_ == 1) {
        f.trie = 0;  // the root is never a step: its chain is the empty one
    } else if (parent_trie >= 0) {
        // Once an element has no trie node, its whole subtree gets -1 and skips this lookup.
        const auto it = kids_.find(Key{parent_trie, id, index});
        f.trie = it == kids_.end() ? -1 : it->second;
    } else {
        f.trie = -1;
    }

    // Rows, counted where the reader creates them.
    const P::Unit* unit = nullptr;
    // The root is excluded because frames_[0] stands for no element, yet its name is 0, which is a
    // real name id.
    if (depth_ > 1 && unit_name_[static_cast<std::size_t>(id)])
        unit = P::find_unit(names_[static_cast<std::size_t>(parent_name)], names_[static_cast<std::size_t>(id)]);
    if (unit) {
        const UnitPlan* plan = nullptr;
        for (const UnitPlan& p : plans_)
            if (p.unit == unit) plan = &p;
        units_.push_back(OpenUnit{plan, depth_});
        // A unit without a record path is a single row, opened with the unit element and closed
        // with it.
        if (plan->record.empty() && plan->table < NTABLES)
            rows_.push_back({depth_, plan->table, bump(plan->table)});
    } else if (!units_.empty()) {
        // Only the innermost open unit is consulted, so elements of a nested unit are never
        // matched against the paths of the unit around it.
        OpenUnit& u = units_.back();
        const UnitPlan& plan = *u.plan;
        // With the unit at depth 3 and this element at depth 5, rel is 2 and frames_[4] and
        // frames_[5] are compared with the path.
        const std::size_t rel = depth_ - u.depth;  // steps below the unit element, this one included
        auto rel_equals = [&](const std::vector<int>& steps) {
            if (steps.size() != rel) return false;
            for (std::size_t k = 0; k < rel; ++k)
                if (frames_[u.depth + 1 + k].name != steps[k]) return false;
            return true;
        };
        bool done = false;
        if (!plan.record.empty() && rel_equals(plan.record)) {
            ++u.records;
            const std::int64_t n = bump(plan.table);
            // Set by the first line only, while last follows each line; together they give the row
            // range that end() hands to the waiting spots.
            if (!u.first) u.first = n;
            u.last = n;
            rows_.push_back({depth_, plan.table, n});
            done = true;
        }
        // A line child counts only directly below the line element, hence exactly one step more
        // than the record path.
        if (!done && !plan.record.empty() && rel == plan.record.size() + 1) {
            bool under_record = true;
            for (std::size_t k = 0; k < plan.record.size(); ++k)
                if (frames_[u.depth + 1 + k].name != plan.record[k]) under_record = false;
            if (under_record)
                for (const auto& [kid, table] : plan.line_kids)
                    if (kid == id) {
                        rows_.push_back({depth_, table, bump(table)});
                        done = true;
                        break;
                    }
        }
        if (!done)
            for (const auto& [steps, table] : plan.unit_kids)
                if (rel_equals(steps)) rows_.push_back({depth_, table, bump(table)});
    }

    // Done after the row counting above, so an anchor that is itself a row element finds its own
    // row among the open ones.
    if (f.trie >= 0)
        if (const Chain* anchor = trie_[static_cast<std::size_t>(f.trie)].anchor) spot(*anchor);
}

void Locator::spot(const Chain& anchor) {
    Spot s;
    s.line = ctxt_->input ? ctxt_->input->line : 0;
    for (const OpenRow& r : rows_) s.anc[S::ALL_TABLES[r.table]->name] = r.number;  // inner rows win
    // Tables without a row so far are left out; _row_for takes a missing entry as 1. After four
    // rows the entry is 5.
    for (std::size_t t = 0; t < NTABLES; ++t)
        if (counter_[t]) s.nxt[S::ALL_TABLES[t]->name] = counter_[t] + 1;
    auto [it, fresh] = found_.emplace(anchor, std::move(s));
    if (!fresh) return;
    // Inside a unit with lines the document's row range is still growing, so the spot waits for
    // end(). The table check also guarantees that end() can index ALL_TABLES with the plan's slot.
    if (!units_.empty() && !units_.back().plan->record.empty() && units_.back().plan->table < NTABLES) {
        units_.back().waiting.push_back(spots_.size());
        ++pending_;
    }
    // The address stays valid while found_ grows, because std::map does not move its nodes.
    spots_.push_back(&it->second);
}

void Locator::end() {
    const std::size_t depth = depth_;
    while (!rows_.empty() && rows_.back().depth == depth) rows_.pop_back();
    if (!units_.empty() && units_.back().depth == depth) {
        // Taken off the stack before its spots are completed; the plan it refers to lives in
        // plans_ and is unaffected.
        OpenUnit u = std::move(units_.back());
        units_.pop_back();
        const UnitPlan& plan = *u.plan;
        // A document without lines still makes its one row, at its end, as the reader does.
        if (!plan.record.empty() && u.records == 0 && plan.table < NTABLES) u.first = u.last = bump(plan.table);
        for (const std::size_t i : u.waiting) {
            Spot& s = *spots_[i];
            s.unit_table = S::ALL_TABLES[plan.table]->name;
            s.unit_first = u.first;
            s.unit_last = u.last;
        }
        pending_ -= u.waiting.size();
    }
    --depth_;
    // Both conditions are needed: an anchor may be found while its document's last row is still
    // unknown. If a wanted anchor is absent from the file, the counts never agree and the file is
    // read to its end.
    if (found_.size() == wanted_ && pending_ == 0) {
        done_ = true;
        halt();
    }
}

void Locator::on_start(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
                       int, const xmlChar**) noexcept {
    auto* l = static_cast<Locator*>(ctx);
    if (l->stopped_) return;
    // An exception must not pass through libxml2's C code. It is stored here, the parser is
    // halted, and feed() throws it again once xmlParseChunk has returned.
    try {
        l->start(localname);
    } catch (...) {
        l->failure_ = std::current_exception();
        l->halt();
    }
}

void Locator::on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) noexcept {
    auto* l = static_cast<Locator*>(ctx);
    if (l->stopped_) return;
    try {
        l->end();
    } catch (...) {
        l->failure_ = std::current_exception();
        l->halt();
    }
}

void Locator::on_error(void* ctx, ErrorArg e) noexcept {
    auto* l = static_cast<Locator*>(ctx);
    // Warnings are skipped and only the first error is kept, since later ones are often
    // consequences of it.
    if (!e || e->level < XML_ERR_ERROR || !l->xml_error_.empty()) return;
    if (e->code == XML_ERR_NO_MEMORY) l->no_memory_ = true;
    try {
        std::string m = e->message ? e->message : "";
        while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
        l->xml_error_ = m + ", line " + std::to_string(e->line) + ", column " + std::to_string(e->int2);
    } catch (...) {
        // Building the text can itself run out of memory; the flag then makes feed() throw
        // std::bad_alloc.
        l->no_memory_ = true;
    }
}

struct CtxtFree {
    void operator()(xmlParserCtxt* c) const noexcept {
        // xmlFreeParserCtxt does not free a document attached to the context, so that is done
        // first.
        if (c->myDoc) xmlFreeDoc(c->myDoc);
        xmlFreeParserCtxt(c);
    }
};

std::map<Chain, Spot> Locator::run(const fs::path& path) {
    core::xmlinit::ensure_libxml_initialised();

    // Start and end events only; no DTD declarations are kept, so no entity is ever expanded,
    // and nothing is fetched.
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    // Without this marker libxml2 would use neither the namespace-aware element callbacks nor
    // serror.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &Locator::on_start;
    sax.endElementNs = &Locator::on_end;
    sax.serror = &Locator::on_error;

    P::CountingFile src(path);
    constexpr std::size_t CHUNK = 256 * 1024;
    std::unique_ptr<char[]> buf(new char[CHUNK]);
    std::size_t n = src.read(buf.get(), CHUNK);
    // Four bytes are enough for libxml2 to detect the encoding. A 100-byte file is passed as 4
    // bytes here and 96 in the first feed(); a 3-byte file is used up here.
    const std::size_t first = std::min<std::size_t>(n, 4);
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(
        xmlCreatePushParserCtxt(&sax, this, buf.get(), static_cast<int>(first), nullptr));
    if (!ctxt) throw std::bad_alloc();
    ctxt_ = ctxt.get();
    xmlCtxtUseOptions(ctxt_, XML_PARSE_HUGE | XML_PARSE_NONET);
    frames_.resize(1);
    // The level above the root belongs to no chain; start() gives the root node 0 explicitly.
    frames_[0].trie = -1;

    // Returns false when all spots are complete. The order of the tests matters: a stored
    // exception comes first, then success, because halting the parser leaves it in an error state
    // that must not be taken for a fault in the file. Memory is tested before the error text, as a
    // memory error sets both.
    auto feed = [&](const char* data, std::size_t len, bool terminate) {
        const int rc = xmlParseChunk(ctxt_, data, static_cast<int>(len), terminate ? 1 : 0);
        if (failure_) std::rethrow_exception(failure_);
        if (done_) return false;
        if (no_memory_) throw std::bad_alloc();
        if (!xml_error_.empty()) throw XmlSyntaxError(xml_error_);
        if (rc != 0 || !ctxt_->wellFormed) {
            const xmlError* e = xmlCtxtGetLastError(ctxt_);
            throw XmlSyntaxError(e && e->message ? e->message : "Fișierul nu este un XML bine format.");
        }
        return true;
    };
    bool more = n <= first || feed(buf.get() + first, n - first, false);
    while (more && n > 0) {
        n = src.read(buf.get(), CHUNK);
        if (n) more = feed(buf.get(), n, false);
    }
    // The final call lets the parser process what it still buffers and report elements left open
    // or an empty file. It is skipped after an early stop.
    if (more) feed(nullptr, 0, true);
    ctxt_ = nullptr;
    return std::move(found_);
}

}  // namespace

std::map<Chain, Spot> _locate(const fs::path& path, const std::set<Chain>& wanted) {
    if (wanted.empty()) return {};
    Locator l(wanted);
    return l.run(path);
}

// ---- targets ----

Target _target(const Chain& chain) {
    // Chains leave out the root, but find_unit needs a parent name even for the first step, so the
    // root's name is put in front.
    std::vector<std::string_view> full{"AuditFile"};
    for (const Step& s : chain) full.push_back(s.name);
    const P::Unit* unit = nullptr;
    std::size_t at = 0;
    // Searched from the deepest step upward, so the innermost unit wins, as in Locator::start().
    // For an empty chain the loop does not run and no table results.
    for (std::size_t i = full.size() - 1; i >= 1; --i)
        if ((unit = P::find_unit(full[i - 1], full[i]))) {
            at = i;
            break;
        }
    if (!unit) return {std::nullopt, Mode::Back, ""};
    // The steps below the unit element; empty when the chain ends at the unit itself.
    const std::vector<std::string_view> rest(full.begin() + static_cast<std::ptrdiff_t>(at) + 1, full.end());

    auto join = [](auto first, auto last) {
        std::string out;
        for (auto it = first; it != last; ++it) {
            if (it != first) out += '/';
            out += *it;
        }
        return out;
    };
    auto starts_with = [&](const std::vector<std::string_view>& steps) {
        if (steps.size() > rest.size()) return false;
        return std::equal(steps.begin(), steps.end(), rest.begin());
    };

    // A path declared in unit_children has its own table. The rest of the chain becomes the column
    // path: for path A/B and steps A/B/C it is C.
    for (const auto& [path, table] : unit->unit_children) {
        const auto parts = split(path);
        const std::vector<std::string_view> p(parts.begin(), parts.end());
        if (starts_with(p))
            return {table->name, Mode::Back, join(rest.begin() + static_cast<std::ptrdiff_t>(p.size()), rest.end())};
    }
    if (unit->record.empty()) return {unit->table->name, Mode::Back, join(rest.begin(), rest.end())};

    const std::vector<std::string_view> record(unit->record.begin(), unit->record.end());
    if (starts_with(record)) {
        // Suppose the record is A/B and the steps are A/B/C/D. If C is a declared line child, its
        // table is taken with path D; otherwise the unit's table with path C/D.
        const auto sub = rest.begin() + static_cast<std::ptrdiff_t>(record.size());
        // A line child the unit declares has rows of its own; any other element below a line
        // belongs to the line's row.
        if (sub != rest.end())
            for (const auto& [kid, table] : unit->line_children)
                if (*sub == kid) return {table->name, Mode::Back, join(sub + 1, rest.end())};
        return {unit->table->name, Mode::Back, join(sub, rest.end())};
    }
    std::string rel;
    // The path is written as seen from the line element, one "../" per record step: with record
    // A/B, the field X/Y becomes "../../X/Y".
    for (std::size_t k = 0; k < record.size(); ++k) rel += "../";
    rel += join(rest.begin(), rest.end());
    // A field with a step ending in "Totals" takes the document's last row, any other field
    // outside the lines its first row; _row_for turns the mode into a number.
    const bool totals = std::any_of(rest.begin(), rest.end(), [](std::string_view n) { return n.ends_with("Totals"); });
    return {unit->table->name, totals ? Mode::Back : Mode::Fwd, rel};
}

std::int64_t _row_for(const Spot& spot, std::string_view table, Mode mode) {
    // A row open at the element outranks everything else, whatever the mode.
    if (auto it = spot.anc.find(std::string(table)); it != spot.anc.end()) return it->second;
    // A field of a document outside its lines: the document's first line forward, its last line
    // (or its own row, when it has no lines) backward.
    if (spot.unit_table && *spot.unit_table == table && spot.unit_first > 0)
        return mode == Mode::Fwd ? spot.unit_first : spot.unit_last;
    // Without an open row or a matching document only the neighbours remain. If the next number is
    // 5, forward gives 5 and backward 4; before the first row backward gives 0, which _Rows::nth
    // rejects.
    std::int64_t n = 1;
    if (auto it = spot.nxt.find(std::string(table)); it != spot.nxt.end()) n = it->second;
    return mode == Mode::Fwd ? n : n - 1;
}

std::optional<std::string> _column(std::string_view table, std::string_view rel) {
    const auto t = S::BY_NAME.find(table);
    if (t == S::BY_NAME.end() || rel.empty()) return std::nullopt;
    // Exact paths are tried over all columns first, so that a looser match cannot win over the
    // right column.
    for (const S::Col& c : t->second->cols)
        if (c.path == rel) return c.name;
    auto leaf = [](std::string_view p) {
        const auto slash = p.rfind('/');
        return slash == std::string_view::npos ? p : p.substr(slash + 1);
    };
    auto head = [](std::string_view p) {
        // Leading "../" steps are skipped, so the first real name is compared: the head of
        // "../../X/Y" is X.
        const auto skip = p.find_first_not_of("./");
        p = skip == std::string_view::npos ? std::string_view{} : p.substr(skip);
        return p.substr(0, p.find('/'));
    };
    const std::string_view l = leaf(rel), h = head(rel);
    // Tolerates differing middle steps: "X/M/Y" matches a column with path "X/Y". If several
    // columns fit, the first in schema order is taken.
    for (const S::Col& c : t->second->cols)
        if (leaf(c.path) == l && head(c.path) == h) return c.name;
    return std::nullopt;
}

// ---- row ids ----

_Rows::_Rows(core::store::Project& project) : p_(project) {}

std::optional<std::int64_t> _Rows::nth(const std::string& table, std::int64_t file, std::int64_t n) {
    const auto key = std::make_pair(table, file);
    auto it = cache_.find(key);
    if (it == cache_.end()) {
        // The table name comes from the data model, never from the file.
        const std::string t = core::db::quote_ident(table);
        Ids ids;
        // One query gives the id range and the number of rows. With no rows min and max are null,
        // so they are read only when the count is above zero.
        const auto f = p_.con.query("SELECT min(_row), max(_row), count(*) FROM " + t + " WHERE _file = ?",
                                    {core::Value(file)});
        ids.count = f.rows.at(0).at(2).as_int();
        if (ids.count > 0) {
            ids.first = f.rows[0][0].as_int();
            // Ids of one file are usually one run: answer by arithmetic, keep no list.
            if (f.rows[0][1].as_int() - ids.first + 1 != ids.count) {
                ids.contiguous = false;
                const auto all =
                    p_.con.query("SELECT _row FROM " + t + " WHERE _file = ? ORDER BY _row", {core::Value(file)});
                ids.list.reserve(all.rows.size());
                for (const auto& r : all.rows) ids.list.push_back(r[0].as_int());
            }
        }
        // Empty results are cached as well. Rows added after the first request for a table and
        // file are not seen by this object.
        it = cache_.emplace(key, std::move(ids)).first;
    }
    const Ids& ids = it->second;
    // Also covers the 0 that _row_for returns when no row precedes the element.
    if (n < 1 || n > ids.count) return std::nullopt;
    return ids.contiguous ? ids.first + n - 1 : ids.list[static_cast<std::size_t>(n - 1)];
}

}  // namespace velmora_saft::rules::xmlcheck
