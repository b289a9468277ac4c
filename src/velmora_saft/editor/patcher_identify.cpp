// Records that share their line with others of their tag (files written on one line): each is
// named by its own fields and its rank among the identical ones. Only the wanted records come out
// of the database; the ranks are counted there against every record of their line.
#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/editor/patcher.h"

namespace velmora_saft::editor::patcher {

namespace S = core::schema;
using core::Value;
using core::db::quote_ident;

// Leaves out paths that start with "../" or "^" and keeps the schema's order for the rest.
// _identify depends on that order: the first table's list fixes both the select list of its query
// and the offsets at which it reads the results.
std::vector<const S::Col*> _own_columns(std::string_view table) {
    std::vector<const S::Col*> out;
    for (const S::Col& c : S::by_name(table).cols)
        if (!c.path.starts_with("../") && !c.path.starts_with("^")) out.push_back(&c);
    return out;
}

namespace {

// Numbered placeholders for a list of values, appended to params.
std::string placeholders(std::vector<Value>& params, const std::vector<std::int64_t>& values) {
    // The list goes straight between the parentheses of an IN, so callers pass at least one value;
    // an empty list would give an empty string.
    std::string s;
    for (const std::int64_t v : values) {
        params.emplace_back(v);
        if (!s.empty()) s += ", ";
        s += '$';
        // The number is the size of params after the push, so it continues from whatever is
        // already bound: with one value in params, the values 7 and 9 give "$2, $3".
        s += core::num::integer(static_cast<std::int64_t>(params.size()));
    }
    return s;
}

// NaN counts as absent as well as NULL, so _identify records no text for either.
bool missing(const Value& v) {
    return v.is_null() || (v.type() == core::ValueType::Double && std::isnan(v.as_double()));
}

// The empty string is refused too, which is how "5.", ".5" and a lone "-" fail the digit test in
// _read_plain.
bool digits(std::string_view s) noexcept { return !s.empty() && core::text::is_ascii_digits(s); }

Reading value_of(std::string form) { return {Reading::State::value, std::move(form)}; }

}  // namespace

// Settles the common forms without the database. There are three results: a value in normal form,
// nothing for an absent one, and an empty Reading when the form is not plain, on which reader_of
// turns to a database cast. For kinds other than the four listed, only a truly empty text is
// nothing; one made of blanks alone becomes an empty value.
Reading _read_plain(std::string_view raw, std::string_view kind) {
    const Reading nothing{Reading::State::nothing, {}};
    if (kind != "MONEY" && kind != "NUM" && kind != "INT" && kind != "DATE") {
        // The reader keeps an element's text stripped; one without character data is NULL.
        return raw.empty() ? nothing : value_of(std::string(core::text::strip(raw)));
    }
    std::string t(core::text::strip(raw));
    if (t.empty()) return nothing;
    if (kind == "DATE") {
        // A text is kept as it stands once it parses as an ISO date. One that starts with '0', or
        // does not parse, is left to the cast.
        if (t[0] != '0' && core::Date::parse_iso(t)) return value_of(std::move(t));
        return {};
    }
    // An amount or a whole number is never read from a text without a digit.
    if ((kind == "MONEY" || kind == "INT") && t.find_first_of("0123456789") == std::string::npos) return nothing;
    // A decimal comma becomes a dot, so "1,5" reads as 1.5. "1,234.5" turns into "1.234.5", whose
    // part after the first dot is not all digits, so it stays undecided. INT keeps its comma and
    // fails the digit test below.
    if (kind != "INT") std::replace(t.begin(), t.end(), ',', '.');
    const bool neg = t.front() == '-';
    // Only a minus is taken off; a leading plus stays in the body and makes the text undecided.
    const std::string_view body = std::string_view(t).substr(neg ? 1 : 0);
    const auto dot = body.find('.');
    const std::string_view whole = body.substr(0, dot);
    const std::string_view frac = dot == std::string_view::npos ? std::string_view{} : body.substr(dot + 1);
    if (!digits(whole) || (dot != std::string_view::npos && !digits(frac))) return {};
    if (kind == "INT") {
        // Eighteen digits fit in 64 bits, so the conversion below cannot overflow. Leading zeros
        // count towards the limit.
        if (dot != std::string_view::npos || whole.size() > 18) return {};
        return value_of(model::format_value(Value(static_cast<std::int64_t>(std::stoll(t))), kind));
    }
    if (kind == "NUM") {
        if (t.size() > 40) return {};
        double d = 0;
        // The text has already been checked as an optional minus, digits and at most one dot, a
        // form from_chars reads whatever the locale.
        std::from_chars(t.data(), t.data() + t.size(), d);
        return value_of(model::format_value(Value(d), kind));
    }
    // MONEY fits DECIMAL(18,2) exactly: at most 16 whole digits and 2 decimals, nothing rounded.
    const std::string_view lead = whole.substr(std::min(whole.find_first_not_of('0'), whole.size()));
    if (lead.size() > 16 || frac.size() > 2) return {};
    // Built from the digits as text, so no binary rounding gets in: "-0012,5" has lead "12" and
    // frac "5", gives "12.50" here and "-12.50" after the sign. An amount without whole digits
    // other than zeros gets a single "0".
    std::string out(lead.empty() ? "0" : lead);
    out += '.';
    out += frac;
    out.append(2 - frac.size(), '0');
    // The sign returns only if some digit is not zero, so "-0,00" comes out as "0.00" and equals a
    // plain zero.
    if (neg && out.find_first_not_of("0.") != std::string::npos) out.insert(0, "-");
    return value_of(std::move(out));
}

// The returned function owns its cache through a shared pointer, so copies of it share the
// prepared casts and the answers. The project is held by bare pointer and must outlive every copy.
ReadAs reader_of(core::store::Project& project) {
    struct Cache {
        core::store::Project* project;
        std::map<std::string, core::db::Statement, std::less<>> casts;  // per kind
        std::unordered_map<std::string, Reading> seen;
    };
    auto cache = std::make_shared<Cache>(Cache{&project, {}, {}});
    return [cache](std::string_view text, std::string_view kind) -> Reading {
        Reading r = _read_plain(text, kind);
        // Only answers that needed the database are cached; plain ones are worked out again each
        // time.
        if (r.state != Reading::State::unknown) return r;
        std::string key(kind);
        // The zero byte keeps the kind and the text apart within one key.
        key += '\0';
        key += text;
        if (const auto it = cache->seen.find(key); it != cache->seen.end()) return it->second;
        auto st = cache->casts.find(kind);
        if (st == cache->casts.end()) {
            // Only MONEY, NUM, INT and DATE get this far, since _read_plain decides every other
            // kind itself.
            const auto k = S::kind_from_name(kind);
            if (!k) throw std::invalid_argument("unknown kind: " + std::string(kind));
            st = cache->casts
                     .emplace(std::string(kind), cache->project->con.prepare(
                                                     "SELECT " + core::store::Project::_read_cast_sql(*k, "$1::VARCHAR")))
                     .first;
        }
        // The statement is prepared once per kind and only its text is bound anew. The key holds
        // the text unstripped, so the same value with other blanks around it is cast once more,
        // with the same answer.
        st->second.bind(1, Value(std::string(core::text::strip(text))));
        const core::Frame f = st->second.query();
        const Value v = f.empty() ? Value() : f.rows[0].at(0);
        r = model::_absent(v) ? Reading{Reading::State::nothing, {}} : value_of(model::format_value(v, kind));
        // Bounds the memory on long runs: at 65536 answers the whole cache is dropped before the
        // new one goes in. Callers hold copies, so clearing leaves their results intact.
        if (cache->seen.size() >= 65536) cache->seen.clear();
        cache->seen.emplace(std::move(key), r);
        return r;
    };
}

// Fills anchor_nth in place for edits that have an anchor line but still hold 0, with one query
// per table instead of one per edit. An edit whose count cannot be found keeps its 0.
void _count_anchors(core::store::Project& project, std::vector<Edit>& edits) {
    std::map<std::string, std::vector<std::size_t>, std::less<>> by_table;
    for (std::size_t i = 0; i < edits.size(); ++i) {
        const Edit& e = edits[i];
        if (e.anchor_nth == 0 && e.anchor_line != 0 && model::record_tag(e.table)) by_table[e.table].push_back(i);
    }
    if (by_table.empty()) return;
    namespace db = core::db;
    for (const auto& [table, positions] : by_table) {
        // A project stored before rows carried their count has none to give.
        const Value has = project.con.scalar(
            "SELECT COUNT(*) FROM duckdb_columns() WHERE database_name = current_database() AND schema_name = 'main' "
            "AND table_name = $1 AND column_name = '_nth'",
            {Value(table)});
        if (has.is_null() || has.as_int() == 0) continue;
        // Declared outside the block because the rows are read after the temporary table's scope
        // has ended.
        core::Frame f;
        {
            db::TempTable wanted(project.con, "_anchor_rows", "(r BIGINT)");
            {
                auto app = project.con.appender("_anchor_rows", "main", "temp");
                db::ChunkAppender chunk(app, {db::ChunkAppender::Type::BigInt});
                for (const std::size_t i : positions) {
                    chunk.set_int(0, edits[i].row);
                    chunk.end_row();
                }
                // The rows must leave the chunk and the appender before the query below, or it
                // would not see them all.
                chunk.flush();
                app.close();
            }
            f = project.con.query("SELECT t._row, t._nth FROM " + quote_ident(table) +
                                  " t WHERE t._row IN (SELECT r FROM temp._anchor_rows)");
        }
        // Rows with a NULL count are left out, so their edits stay at 0. Several edits of one row
        // all find the same entry.
        std::unordered_map<std::int64_t, std::int64_t> nth;
        for (const auto& r : f.rows)
            if (!r.at(1).is_null()) nth.emplace(r.at(0).as_int(), r.at(1).as_int());
        for (const std::size_t i : positions)
            if (const auto it = nth.find(edits[i].row); it != nth.end()) edits[i].anchor_nth = it->second;
    }
}

// The result is keyed by position in `edits` and has entries only for records whose line holds
// several of their tag. An edit without an anchor line, alone on its line or not found in the
// database has no entry.
Signatures _identify(core::store::Project& project, std::int64_t file_idx, const std::vector<Edit>& edits) {
    // Groups by record tag, in order of first appearance.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> groups;
    for (std::size_t i = 0; i < edits.size(); ++i) {
        const Edit& e = edits[i];
        if (e.anchor_line == 0 || !model::record_tag(e.table)) continue;
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == e.anchor_tag; });
        if (it == groups.end()) it = groups.insert(groups.end(), {e.anchor_tag, {}});
        it->second.push_back(i);
    }

    Signatures out;
    for (const auto& [tag, positions] : groups) {
        std::vector<std::string> tables;
        // The order of RECORD_TAG gives each table its index, and that index later decides which
        // table's records rank first.
        for (const auto& r : model::RECORD_TAG)
            if (r.tag == tag) tables.emplace_back(r.table);
        // Columns every table of the tag holds as its own, in the first table's order.
        std::vector<const S::Col*> common;
        if (!tables.empty()) {
            for (const S::Col* c : _own_columns(tables.front())) {
                bool everywhere = true;
                for (std::size_t k = 1; k < tables.size(); ++k) {
                    const auto own = _own_columns(tables[k]);
                    // Columns are matched by name alone; the path and the kind used later are
                    // those of the first table.
                    everywhere = everywhere && std::any_of(own.begin(), own.end(), [&](const S::Col* o) { return o->name == c->name; });
                }
                if (everywhere) common.push_back(c);
            }
        }

        std::vector<std::int64_t> lines;
        for (const std::size_t i : positions) lines.push_back(edits[i].anchor_line);
        std::sort(lines.begin(), lines.end());
        lines.erase(std::unique(lines.begin(), lines.end()), lines.end());

        // Lines on which more than one record of this tag starts.
        std::vector<Value> params{Value(file_idx)};
        // The file is $1, so the lines start at $2. The same numbered list is reused in each
        // table's SELECT without binding the values again.
        const std::string in_lines = placeholders(params, lines);
        std::string parts;
        for (const std::string& t : tables) {
            if (!parts.empty()) parts += " UNION ALL ";
            parts += "SELECT _line FROM " + quote_ident(t) + " WHERE _file = $1 AND _line IN (" + in_lines + ")";
        }
        if (parts.empty()) continue;
        // Counted over all tables of the tag together: one record from each of two tables on a
        // line makes that line crowded, though neither table has two there.
        const core::Frame crowded_rows = project.con.query(
            "SELECT _line FROM (" + parts + ") GROUP BY _line HAVING COUNT(*) > 1 ORDER BY _line", params);
        std::set<std::int64_t> crowded;
        for (const auto& r : crowded_rows.rows) crowded.insert(r.at(0).as_int());

        std::vector<std::size_t> need;
        for (const std::size_t i : positions)
            if (crowded.contains(edits[i].anchor_line)) need.push_back(i);
        if (need.empty()) continue;

        auto table_index = [&](const Edit& e) {
            const auto it = std::find(tables.begin(), tables.end(), e.table);
            // The table must be one of those listed under the edit's own anchor tag; otherwise
            // there is no index to rank it by.
            if (it == tables.end())
                throw std::logic_error("correction of " + e.table + " anchored on " + e.anchor_tag);
            return static_cast<std::int64_t>(it - tables.begin());
        };
        std::map<std::int64_t, std::vector<std::int64_t>> wanted;  // table index -> rows
        for (const std::size_t i : need) wanted[table_index(edits[i])].push_back(edits[i].row);

        // A new statement needs its own list, numbered from $1 again. Each later call to
        // placeholders appends to it, so the text and the values must be built in the same order.
        std::vector<Value> p2{Value(file_idx)};
        const std::string cl = placeholders(p2, std::vector<std::int64_t>(crowded.begin(), crowded.end()));
        std::string names;
        for (const S::Col* c : common) names += ", " + quote_ident(c->name);
        std::string recs;
        std::string want;
        for (std::size_t k = 0; k < tables.size(); ++k) {
            if (!recs.empty()) recs += " UNION ALL ";
            const std::string tk = placeholders(p2, {static_cast<std::int64_t>(k)});
            recs += "SELECT " + tk + "::BIGINT AS _t, _row, _line" + names + " FROM " + quote_ident(tables[k]) +
                    " WHERE _file = $1 AND _line IN (" + cl + ")";
            if (const auto it = wanted.find(static_cast<std::int64_t>(k)); it != wanted.end()) {
                if (!want.empty()) want += " OR ";
                // A wanted record is picked by table index and row together, so an equal row
                // number in another table is not taken for it.
                want += "(_t = " + tk + " AND _row IN (" + placeholders(p2, it->second) + "))";
            }
        }
        // The rank of a wanted record: the records of its line with the same own values (absent
        // equal to absent) that come before it or are it, issued invoices before received ones.
        std::string join = "r._line = w._line";
        std::string cols;
        for (const S::Col* c : common) {
            const std::string q = quote_ident(c->name);
            join += " AND r." + q + " IS NOT DISTINCT FROM w." + q;
            // The same list follows both SELECT and GROUP BY, as columns outside the aggregate
            // must be grouped.
            cols += ", w." + q;
        }
        // A record always joins itself, so ranks start at 1. With identical records at rows 4, 7
        // and 9 of table 0 and row 2 of table 1, row 7 joins 4 and 7 and gets rank 2, while row 2
        // of table 1 comes after all three and gets rank 4.
        const std::string sql = "WITH recs AS (" + recs + "), w AS (SELECT * FROM recs WHERE " + want +
                                ") SELECT w._t, w._row, COUNT(*) AS _rank" + cols + " FROM w JOIN recs r ON " + join +
                                " AND (r._t < w._t OR (r._t = w._t AND r._row <= w._row)) GROUP BY w._t, w._row" + cols;
        const core::Frame found = project.con.query(sql, p2);
        std::map<std::pair<std::int64_t, std::int64_t>, const core::Row*> by_key;
        // The map points into found.rows, so `found` must stay unchanged until the signatures are
        // built.
        for (const auto& r : found.rows) by_key[{r.at(0).as_int(), r.at(1).as_int()}] = &r;

        for (const std::size_t i : need) {
            const auto it = by_key.find({table_index(edits[i]), edits[i].row});
            if (it == by_key.end()) continue;
            const core::Row& r = *it->second;
            Signature sig;
            sig.ordinal = r.at(2).as_int();
            for (std::size_t c = 0; c < common.size(); ++c) {
                // Columns 0 to 2 are the table index, the row and the rank; the common columns
                // follow in the order of `common`.
                const Value& v = r.at(3 + c);
                const std::string kind(S::kind_name(common[c]->kind));
                if (missing(v)) {
                    sig.fields.push_back({common[c]->path, std::nullopt, kind});
                } else {
                    // A timestamp is cut to its day before formatting. Noon on 2 January 1970 is
                    // 1.5 days and gives day 1; floor, unlike truncation, also puts a moment just
                    // before 1970 on day -1 rather than day 0.
                    const Value day = v.type() == core::ValueType::Timestamp
                                          ? Value(core::Date{static_cast<std::int32_t>(
                                                std::floor(static_cast<double>(v.as_timestamp().micros) / 86400e6))})
                                          : v;
                    sig.fields.push_back({common[c]->path, model::format_value(day, kind), kind});
                }
            }
            // Keyed by the edit's position, so two edits of one record each get a signature of
            // their own.
            out.emplace(i, std::move(sig));
        }
    }
    return out;
}

}  // namespace velmora_saft::editor::patcher
