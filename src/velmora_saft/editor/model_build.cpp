// Building corrections from what the user asks for: one cell, one column over many rows, or an
// expert leaf. Nothing here validates, shows or stores anything.
#include <span>
#include <string>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/model.h"

namespace velmora_saft::editor::model {

namespace db = core::db;
using core::Value;
using core::store::Project;

namespace {

const char* const NOT_CORRECTABLE = "Această secțiune nu se poate corecta.";
const char* const ROW_GONE = "Rândul nu mai există în analiză.";

std::string_view tag_of(std::string_view table) {
    const auto tag = record_tag(table);
    if (!tag) throw EditError(NOT_CORRECTABLE);
    return *tag;
}

// The XML form of a value read from the analysis; none when it holds no value.
std::optional<std::string> old_form(const Value& v, std::string_view kind) {
    if (_absent(v)) return std::nullopt;
    if (v.type() == core::ValueType::Timestamp) {
        // A date with time stands for its calendar date.
        const auto micros = v.as_timestamp().micros;
        std::int64_t days = micros / 86400000000LL;
        if (micros % 86400000000LL < 0) --days;
        return format_value(core::Date{static_cast<std::int32_t>(days)}, kind);
    }
    return format_value(v, kind);
}

// Three columns: the row's count among the start tags of its name on its line, then the line and
// count of its note's start tag; 0 for what a project stored before rows carried them lacks.
std::string place_of(Project& project, std::string_view table, std::string_view alias) {
    const core::Frame have = project.sql(
        "SELECT column_name FROM duckdb_columns() WHERE database_name = current_database() AND schema_name = 'main' "
        "AND table_name = ? AND column_name IN ('_nth', '_note_line', '_note_nth')",
        {Value(std::string(table))});
    std::string out;
    for (const char* c : {"_nth", "_note_line", "_note_nth"}) {
        bool found = false;
        for (const auto& r : have.rows) found = found || (!r[0].is_null() && r[0].to_string() == c);
        out += (out.empty() ? "" : ", ") + (found ? std::string(alias) + c : std::string("0::BIGINT"));
    }
    return out;
}

std::int64_t int_or_zero(const Value& v) { return v.is_null() ? 0 : v.as_int(); }

// `place`: the row's _nth, _note_line and _note_nth.
Edit record(std::string_view table, std::int64_t row, std::string_view column, std::optional<std::string> old,
            std::string new_value, std::string_view tag, const ColumnSpec& spec, const Value& file, const Value& line,
            std::span<const Value> place, const MakeOptions& options) {
    Edit e{std::string(table), row, std::string(column), std::move(old), std::move(new_value)};
    e.file = file.is_null() ? 0 : file.as_int();
    e.anchor_line = line.is_null() ? 0 : line.as_int();
    e.anchor_nth = int_or_zero(place[0]);
    // A field of the note belongs to the note: its place, not the line's, says which one.
    if (spec.up > 0 && spec.up == note_level(table) && int_or_zero(place[1]) > 0) {
        e.note_line = int_or_zero(place[1]);
        e.note_nth = int_or_zero(place[2]);
    }
    e.anchor_tag = std::string(tag);
    e.up = spec.up;
    e.path = spec.path;
    e.kind = spec.kind;
    e.note = options.note;
    e.source = options.source;
    return e;
}

}  // namespace

Edit make_edit(Project& project, std::string_view table, std::int64_t row, std::string_view column,
               std::string_view new_text, const MakeOptions& options) {
    const std::string_view tag = tag_of(table);
    const ColumnSpec spec = column_spec(table, column);
    const core::Frame f = project.sql("SELECT _file, _line, " + db::quote_ident(column) + " AS v, " +
                                          place_of(project, table, "") + " FROM " + db::quote_ident(table) +
                                          " WHERE _row = ?",
                                      {row});
    if (f.empty()) throw EditError(ROW_GONE);
    const auto& r = f.rows[0];
    return record(table, row, column, old_form(r[2], spec.kind), normalize_input(new_text, spec.kind), tag, spec,
                  r[0], r[1], std::span<const Value>(r).subspan(3, 3), options);
}

BuiltEdits make_edits(Project& project, std::string_view table, std::string_view column,
                      const std::vector<std::pair<std::int64_t, std::string>>& pairs, const MakeOptions& options) {
    const std::string_view tag = tag_of(table);
    const ColumnSpec spec = column_spec(table, column);
    BuiltEdits out;
    if (pairs.empty()) return out;

    core::Frame f;
    {
        db::TempTable registered(project.con, "_pairs", "(i BIGINT, r BIGINT, new VARCHAR)");
        {
            using CT = db::ChunkAppender::Type;
            auto app = project.con.appender("_pairs", "main", "temp");
            db::ChunkAppender chunk(app, {CT::BigInt, CT::BigInt, CT::Text});
            std::int64_t i = 0;
            for (const auto& [r, v] : pairs) {
                chunk.set_int(0, i++);
                chunk.set_int(1, r);
                chunk.set_text(2, v);
                chunk.end_row();
            }
            chunk.flush();
            app.close();
        }
        // Pairs of one row keep their given order.
        f = project.sql("SELECT p.r, p.new, t._file, t._line, t." + db::quote_ident(column) + ", " +
                        place_of(project, table, "t.") + " FROM temp._pairs p JOIN " + db::quote_ident(table) +
                        " t ON t._row = p.r ORDER BY p.r, p.i");
    }
    out.edits.reserve(f.size());
    for (const auto& r : f.rows) {
        std::string new_value = normalize_input(r[1].to_string(), spec.kind);
        std::optional<std::string> old = old_form(r[4], spec.kind);
        if (old && *old == new_value) continue;  // already holds the new value
        out.edits.push_back(record(table, r[0].as_int(), column, std::move(old), std::move(new_value), tag, spec, r[2],
                                   r[3], std::span<const Value>(r).subspan(5, 3), options));
    }
    return out;
}

Edit make_expert_edit(Project& project, std::string_view table, std::int64_t row, int up, std::string_view path,
                      std::optional<std::string> old, std::string_view new_text, std::string_view note) {
    const std::string_view tag = tag_of(table);
    const core::Frame f = project.sql(
        "SELECT _file, _line, " + place_of(project, table, "") + " FROM " + db::quote_ident(table) + " WHERE _row = ?",
        {row});
    if (f.empty()) throw EditError(ROW_GONE);
    std::string column = "expert:";
    for (int i = 0; i < up; ++i) column += "../";
    column += path;
    const ColumnSpec spec{up, std::string(path), "TEXT"};
    return record(table, row, column, std::move(old), std::string(core::text::strip(new_text)), tag, spec,
                  f.rows[0][0], f.rows[0][1], std::span<const Value>(f.rows[0]).subspan(2, 3),
                  MakeOptions{"expert", std::string(note)});
}

}  // namespace velmora_saft::editor::model
