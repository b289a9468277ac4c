// The correction store: the project table _edits.
#include <string>
#include <unordered_map>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/model.h"

namespace velmora_saft::editor::model {

namespace db = core::db;
using core::Value;
using core::store::Project;

namespace {

// load_edits reads its cells by position, r[0] for id up to r[16] for note_nth, so a name added,
// removed or moved here must be matched there. The created column is left out because no reader
// here needs it.
constexpr const char* COLUMNS =
    "id, tbl, row_id, col, old, new, file, anchor_line, anchor_tag, up, path, kind, note, source, anchor_nth, "
    "note_line, note_nth";

// Equality of the six target columns between aliases a and b.
std::string same_target(const char* a, const char* b) {
    // The comparison is a plain =, so a row with NULL in any of the six columns matches nothing.
    std::string out;
    for (const char* c : {"tbl", "row_id", "file", "anchor_line", "up", "path"}) {
        if (!out.empty()) out += " AND ";
        out += std::string(a) + "." + c + " = " + b + "." + c;
    }
    return out;
}

// The in-memory counterpart of same_target: both must cover the same six fields, or a batch would
// be deduplicated by another rule than the one it is merged by. The NUL separators keep
// neighbouring numbers apart: row 1 with file 12 and row 11 with file 2 would otherwise both read
// 112.
std::string target_key(const Edit& e) {
    std::string k = e.table;
    k.push_back('\0');
    k += std::to_string(e.row);
    k.push_back('\0');
    k += std::to_string(e.file);
    k.push_back('\0');
    k += std::to_string(e.anchor_line);
    k.push_back('\0');
    k += std::to_string(e.up);
    k.push_back('\0');
    k += e.path;
    return k;
}

std::string text_or_empty(const Value& v) { return v.is_null() ? std::string() : v.to_string(); }

}  // namespace

// Called first by every function that touches _edits, so none depends on an earlier call having
// made the table. Running it again changes nothing.
void _ensure(Project& project) {
    project.con.execute(
        "CREATE TABLE IF NOT EXISTS _edits (id BIGINT PRIMARY KEY, tbl VARCHAR, row_id BIGINT, col VARCHAR, "
        "old VARCHAR, new VARCHAR, file INTEGER, anchor_line BIGINT, anchor_tag VARCHAR, up INTEGER, path VARCHAR, "
        "kind VARCHAR, note VARCHAR, source VARCHAR, created TIMESTAMP, anchor_nth BIGINT, note_line BIGINT, "
        "note_nth BIGINT)");
    // Stores made before records were counted on their line, or before a note's place was kept:
    // their corrections read 0 (unknown). Added in this order, so the columns keep it.
    const core::Frame have = project.sql(
        "SELECT column_name FROM duckdb_columns() WHERE database_name = current_database() AND schema_name = 'main' "
        "AND table_name = '_edits'");
    // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so later columns must be added
    // one by one, each only when the catalogue does not list it.
    for (const char* c : {"anchor_nth", "note_line", "note_nth"}) {
        bool found = false;
        for (const auto& r : have.rows) found = found || (!r[0].is_null() && r[0].to_string() == c);
        if (!found) project.con.execute(std::string("ALTER TABLE _edits ADD COLUMN ") + c + " BIGINT");
    }
}

// Replaces whatever the same target holds and returns the edit as stored, with its number and
// possibly another old value. If 10 was corrected to 12 under id 4 and is now corrected from 12 to
// 15, the row becomes id 4, old 10, new 15. The column name is stored but is not part of the
// target.
Edit save_edit(Project& project, Edit e) {
    _ensure(project);
    db::Transaction tx(project.con);
    const core::Frame stored = project.sql(
        "SELECT id, old FROM _edits WHERE tbl = ? AND row_id = ? AND file = ? AND anchor_line = ? AND up = ? "
        "AND path = ? ORDER BY id",
        {e.table, e.row, e.file, e.anchor_line, static_cast<std::int64_t>(e.up), e.path});
    // Ordered by id, so row 0 is the earliest correction even when several rows share the target;
    // the delete below then removes them all.
    if (!stored.empty()) {
        // The first correction of the target keeps its number and the file's original value.
        e.id = stored.rows[0][0].as_int();
        const Value& old = stored.rows[0][1];
        // A stored NULL stays an absent value here instead of turning into an empty string.
        e.old = old.is_null() ? std::nullopt : std::optional<std::string>(old.to_string());
        project.con.execute(
            "DELETE FROM _edits WHERE tbl = ? AND row_id = ? AND file = ? AND anchor_line = ? AND up = ? AND path = ?",
            {e.table, e.row, e.file, e.anchor_line, static_cast<std::int64_t>(e.up), e.path});
    } else {
        // An empty table gives 1. Because the number comes from the current maximum, the id of a
        // deleted last correction is given out again.
        e.id = project.scalar("SELECT COALESCE(MAX(id), 0) + 1 FROM _edits").as_int();
    }
    // The database sets created at each save, so correcting a target again also renews its time.
    project.con.execute("INSERT INTO _edits (id, tbl, row_id, col, old, new, file, anchor_line, anchor_tag, up, path, kind, note, "
                        "source, created, anchor_nth, note_line, note_nth) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, now(), ?, ?, ?)",
                        {*e.id, e.table, e.row, e.column, Value(e.old), e.new_, e.file, e.anchor_line, e.anchor_tag,
                         static_cast<std::int64_t>(e.up), e.path, e.kind, e.note, e.source, e.anchor_nth, e.note_line,
                         e.note_nth});
    tx.commit();
    return e;
}

// Saves a batch through a temporary table and set-based statements instead of one round of queries
// per edit. A target that was already stored gets a new number here, whereas save_edit keeps the
// old one. The result counts the edits passed in, so three edits of which two share a target
// return 3 and store 2.
std::int64_t save_edits(Project& project, const std::vector<Edit>& edits) {
    if (edits.empty()) return 0;
    _ensure(project);
    // The last correction of each target wins; the kept ones are numbered in batch order.
    std::vector<const Edit*> kept;
    {
        std::unordered_map<std::string, std::size_t> last;
        last.reserve(edits.size() * 2);
        // Later positions overwrite earlier ones. For A1, B1, A2 the map ends as A at 2 and B at
        // 1, so the second pass keeps B1 and then A2, numbered start + 1 and start + 2.
        for (std::size_t i = 0; i < edits.size(); ++i) last[target_key(edits[i])] = i;
        kept.reserve(last.size());
        for (std::size_t i = 0; i < edits.size(); ++i)
            if (last[target_key(edits[i])] == i) kept.push_back(&edits[i]);
    }
    // Read before the old rows are deleted, so every new number lies above all those stored,
    // including the ones about to be replaced.
    const std::int64_t start = project.scalar("SELECT COALESCE(MAX(id), 0) FROM _edits").as_int();

    db::TempTable batch(project.con, "_new_edits",
                        "(id BIGINT, tbl VARCHAR, row_id BIGINT, col VARCHAR, old VARCHAR, new VARCHAR, file BIGINT, "
                        "anchor_line BIGINT, anchor_tag VARCHAR, up BIGINT, path VARCHAR, kind VARCHAR, note VARCHAR, "
                        "source VARCHAR, anchor_nth BIGINT, note_line BIGINT, note_nth BIGINT)");
    {
        using CT = db::ChunkAppender::Type;
        auto app = project.con.appender("_new_edits", "main", "temp");
        // The type list, the column order of _new_edits and the indices of the set calls below
        // describe the same 17 columns and must change together. The file and up columns are
        // BIGINT here although _edits holds them as INTEGER; the final INSERT converts them.
        db::ChunkAppender chunk(app, {CT::BigInt, CT::Text, CT::BigInt, CT::Text, CT::Text, CT::Text, CT::BigInt,
                                      CT::BigInt, CT::Text, CT::BigInt, CT::Text, CT::Text, CT::Text, CT::Text,
                                      CT::BigInt, CT::BigInt, CT::BigInt});
        std::int64_t id = start;
        for (const Edit* e : kept) {
            chunk.set_int(0, ++id);
            chunk.set_text(1, e->table);
            chunk.set_int(2, e->row);
            chunk.set_text(3, e->column);
            if (e->old) chunk.set_text(4, *e->old);
            else chunk.set_null(4);
            chunk.set_text(5, e->new_);
            chunk.set_int(6, e->file);
            chunk.set_int(7, e->anchor_line);
            chunk.set_text(8, e->anchor_tag);
            chunk.set_int(9, e->up);
            chunk.set_text(10, e->path);
            chunk.set_text(11, e->kind);
            chunk.set_text(12, e->note);
            chunk.set_text(13, e->source);
            chunk.set_int(14, e->anchor_nth);
            chunk.set_int(15, e->note_line);
            chunk.set_int(16, e->note_nth);
            chunk.end_row();
        }
        // The appender buffers rows, so they must be flushed and the appender closed before the
        // statements below read _new_edits.
        chunk.flush();
        app.close();
    }

    db::Transaction tx(project.con);
    // The first stored correction of a target holds the file's value before any correction.
    project.con.execute(
        "CREATE OR REPLACE TEMP TABLE _merged AS SELECT n.*, COALESCE(o.old, n.old) AS orig_old "
        "FROM _new_edits n LEFT JOIN (SELECT tbl, row_id, file, anchor_line, up, path, old FROM _edits "
        "QUALIFY row_number() OVER (PARTITION BY tbl, row_id, file, anchor_line, up, path ORDER BY id) = 1) o ON " +
        same_target("n", "o"));
    // Must run after _merged is built: the rows deleted here are the ones it takes the original
    // values from.
    project.con.execute("DELETE FROM _edits WHERE EXISTS (SELECT 1 FROM _new_edits n WHERE " +
                        same_target("n", "_edits") + ")");
    project.con.execute(
        "INSERT INTO _edits (id, tbl, row_id, col, old, new, file, anchor_line, anchor_tag, up, path, kind, note, "
        "source, created, anchor_nth, note_line, note_nth) "
        "SELECT id, tbl, row_id, col, orig_old, new, file, anchor_line, anchor_tag, up, path, "
        "kind, note, source, now(), anchor_nth, note_line, note_nth FROM _merged");
    tx.commit();
    try {
        project.con.execute("DROP TABLE IF EXISTS temp._merged");
    } catch (const db::DbError&) {
        // Only a leftover of this connection; the next save replaces it.
    }
    return static_cast<std::int64_t>(edits.size());
}

// Returns the corrections in number order. NULL numbers read as 0 and NULL texts as empty, which
// is how rows older than the added columns come back; only old keeps the difference between NULL
// and empty.
std::vector<Edit> load_edits(Project& project) {
    _ensure(project);
    const core::Frame f = project.sql(std::string("SELECT ") + COLUMNS + " FROM _edits ORDER BY id");
    std::vector<Edit> out;
    out.reserve(f.size());
    for (const auto& r : f.rows) {
        Edit e{text_or_empty(r[1]), r[2].is_null() ? 0 : r[2].as_int(), text_or_empty(r[3]),
               r[4].is_null() ? std::nullopt : std::optional<std::string>(r[4].to_string()), text_or_empty(r[5])};
        e.file = r[6].is_null() ? 0 : r[6].as_int();
        e.anchor_line = r[7].is_null() ? 0 : r[7].as_int();
        e.anchor_tag = text_or_empty(r[8]);
        e.up = r[9].is_null() ? 0 : static_cast<int>(r[9].as_int());
        e.path = text_or_empty(r[10]);
        e.kind = text_or_empty(r[11]);
        e.note = text_or_empty(r[12]);
        e.source = text_or_empty(r[13]);
        e.anchor_nth = r[14].is_null() ? 0 : r[14].as_int();
        e.note_line = r[15].is_null() ? 0 : r[15].as_int();
        e.note_nth = r[16].is_null() ? 0 : r[16].as_int();
        // Read without a NULL test because id is the primary key.
        e.id = r[0].as_int();
        out.push_back(std::move(e));
    }
    return out;
}

// No list at all deletes every correction, while an empty list deletes none; callers must not swap
// the two.
void delete_edits(Project& project, const std::optional<std::vector<std::int64_t>>& ids) {
    _ensure(project);
    if (!ids) {
        project.con.execute("DELETE FROM _edits");
        return;
    }
    if (ids->empty()) return;
    // The ids go through a temporary table, so the statement stays the same however many there
    // are. Repeated or unknown ids do no harm, since IN only tests membership.
    db::TempTable gone(project.con, "_gone_edits", "(id BIGINT)");
    {
        auto app = project.con.appender("_gone_edits", "main", "temp");
        db::ChunkAppender chunk(app, {db::ChunkAppender::Type::BigInt});
        for (const auto id : *ids) {
            chunk.set_int(0, id);
            chunk.end_row();
        }
        chunk.flush();
        app.close();
    }
    db::Transaction tx(project.con);
    project.con.execute("DELETE FROM _edits WHERE id IN (SELECT id FROM temp._gone_edits)");
    tx.commit();
}

std::int64_t count_edits(Project& project) {
    _ensure(project);
    const Value v = project.scalar("SELECT COUNT(*) FROM _edits");
    return v.is_null() ? 0 : v.as_int();
}

}  // namespace velmora_saft::editor::model
