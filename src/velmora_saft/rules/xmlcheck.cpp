// The XML-check store: one computation per project and kit folder, its findings in _xml_checks,
// its notes and stamp in _meta; and the validator's findings.
#include "velmora_saft/rules/xmlcheck.h"

#include <algorithm>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/regex.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"

namespace velmora_saft::rules::xmlcheck {

namespace text = core::text;
namespace paths = core::paths;
using core::Value;

// ---- small helpers of the store ----

std::string _meta(core::store::Project& project, std::string_view key) {
    // A null value and a failed query both come back as an empty string, so a project whose _meta
    // cannot be read looks like one with nothing stored, and ensure computes again.
    try {
        const Value v = project.scalar("SELECT v FROM _meta WHERE k = ?", {Value(key)});
        if (v.is_null()) return {};
        return v.to_string();
    } catch (const std::exception&) {
        return {};
    }
}

// Unlike _meta, errors reach the caller: ensure calls this inside its transaction and must not
// commit after a failed write.
void _set_meta(core::store::Project& project, std::string_view key, std::string_view value) {
    project.con.execute("INSERT OR REPLACE INTO _meta (k, v) VALUES (?, ?)", {Value(key), Value(value)});
}

// Joins the steps from the outermost element inward. An index is shown only above 1, so
// {A,1},{B,3} becomes "A › B (3)".
std::string _pretty(const Chain& chain) {
    std::string out;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (i) out += " \u203A ";
        out += chain[i].name;
        if (chain[i].index > 1) out += " (" + core::num::integer(chain[i].index) + ")";
    }
    return out;
}

// src has to be spelled as in the keys ensure writes, "XSD" or "DUK". Empty means either no notes
// or no computation yet.
std::string status(core::store::Project& project, std::string_view src) {
    return _meta(project, "xml_" + std::string(src) + "_status");
}

// Builds the complete query text with quoted literals, because a rule stores plain SQL and has no
// place for parameters. kinds needs at least one entry to fill the IN list.
std::string sql(std::string_view src, const std::vector<std::string_view>& kinds) {
    std::string in;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (i) in += ", ";
        in += core::db::quote_literal(kinds[i]);
    }
    // line is selected twice: as _line beside the other underscore columns and as a captioned
    // column for display.
    return "SELECT _table, _row, line AS _line, element AS \"Element\", col AS \"Câmp\", message AS \"Mesaj\", "
           "path AS \"Locul în fișier\", line AS \"Linia XML\" FROM " +
           std::string(TABLE) + " WHERE src = " + core::db::quote_literal(src) + " AND kind IN (" + in +
           ") ORDER BY _file, line";
}

// ---- validator findings ----

std::string _duk_kind(const duk::DukError& error) {
    // The level decides before the text is looked at: a message starting "Eroare atribut" at level
    // W is still "atentionare".
    if (error.level == "A" || error.level == "W") return "atentionare";
    const std::string m = text::ascii_lower(error.message);
    if (m.starts_with("eroare structura")) return "structura";
    if (m.starts_with("eroare atribut")) return "atribut";
    // Messages with neither prefix land here too, so each finding has a kind that a query can
    // select.
    return "regula";
}

// Drops the leading class words that _duk_kind already turned into a kind: "eroare regula: : suma"
// gives "suma". When nothing follows the prefix, the whole message is kept so that the finding is
// not blank.
std::string _duk_text(std::string_view message) {
    static const core::regex::Pattern prefix(R"(^eroare (structura|atribut|regula):\s*:?\s*)");
    if (const auto m = prefix.match(message)) {
        const std::string_view rest = text::strip(message.substr(m->str(0).size()));
        if (!rest.empty()) return std::string(rest);
    }
    return std::string(message);
}

// Runs the validator once for the whole file and turns each error into an unplaced finding.
// Failures of the run are not caught here; ensure turns them into notes or passes an interruption
// on.
std::vector<Finding> duk_findings(const fs::path& path, std::int64_t file_index, std::string_view declaration,
                                  int year, int month, const std::optional<fs::path>& dist) {
    duk::RunOptions options;
    options.dist = dist;
    const auto errors = duk::run(path, declaration, year, month, options);
    std::vector<Finding> out;
    out.reserve(errors.size());
    for (const duk::DukError& e : errors) {
        Chain chain;
        for (const auto& [name, index] : e.path) chain.push_back({name, index});
        Finding f;
        f.src = "DUK";
        f.kind = _duk_kind(e);
        f.file = file_index;
        // Zero stands for "line not known"; ensure replaces it once the anchor has been located.
        f.line = 0;
        f.element = chain.empty() ? std::string() : chain.back().name;
        f.message = _duk_text(e.message);
        // The anchor is copied before the next statement moves chain away; swapping the two would
        // leave it empty and the finding could not be located.
        f.anchor = chain;
        f.chain = std::move(chain);
        out.push_back(std::move(f));
    }
    return out;
}

// ---- the computation ----

namespace {

std::string file_name(const fs::path& p) { return paths::to_utf8(p.filename()); }

std::string joined(const std::vector<std::string>& notes) {
    std::string out;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (i) out += ' ';
        out += notes[i];
    }
    return out;
}

// The error_code overload does not throw for an inaccessible path; it counts as missing and the
// file gets the "gone" note.
bool on_disk(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

// Works in four stages: compare the stamp, collect findings and notes per file, locate the
// anchors, then write everything in one transaction. Database writes wait until the slow work is
// over.
void ensure(core::store::Project& project) {
    const std::optional<fs::path> kit = duk::confirmed_folder();
    // A different VERSION or kit folder, including a kit added or removed, changes the stamp and
    // forces a new computation.
    const std::string stamp = std::string(VERSION) + "|" + (kit ? paths::to_utf8(*kit) : std::string());

    // The stamp alone is not enough: it may outlive the table, and queries built by sql() need the
    // table to exist.
    bool present = false;
    try {
        const Value n = project.scalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_name = ?",
                                       {Value(TABLE)});
        present = !n.is_null() && n.as_int() != 0;
    } catch (const std::exception&) {
        present = false;
    }
    if (present && _meta(project, "xml_checks") == stamp) return;

    std::vector<Finding> findings;
    std::vector<std::string> xsd_notes, duk_notes;
    std::vector<fs::path> files;
    for (const std::string& f : project.meta().files) files.push_back(paths::from_utf8(f));
    const std::string declaration =
        project.meta().declaration.empty() ? std::string("D406") : project.meta().declaration;

    // Declared period per file: smallest start, largest end.
    std::map<std::int64_t, std::pair<Value, Value>> periods;
    {
        // Grouping gives one period even to a file with several header rows. _file is later
        // matched with the file's position in meta().files.
        const auto f = project.sql(
            "SELECT _file, MIN(SelectionStartDate), MAX(SelectionEndDate) FROM header GROUP BY _file");
        for (const auto& r : f.rows)
            if (!r[0].is_null()) periods[r[0].as_int()] = {r[1], r[2]};
    }

    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path& path = files[i];
        const auto index = static_cast<std::int64_t>(i);
        const std::string name = file_name(path);
        if (!on_disk(path)) {
            xsd_notes.push_back(name + std::string(GONE_NOTE));
            duk_notes.push_back(name + std::string(GONE_NOTE));
            continue;
        }
        // Each XSD failure becomes a note and control continues below, so the validator still runs
        // on a file whose schema check failed.
        try {
            auto [found, note] = xsd_findings(path, index);
            for (auto& f : found) findings.push_back(std::move(f));
            if (!note.empty()) xsd_notes.push_back(std::move(note));
        } catch (const XmlSyntaxError& e) {
            xsd_notes.push_back(name + ": " + e.what());
        } catch (const SchemaError& e) {
            // Noted per file rather than ending the computation: a namespace taken from the file
            // can make the schema fail, and an unfinished computation would be redone on every run.
            xsd_notes.push_back(name + ": " + e.what());
        } catch (const std::system_error& e) {
            xsd_notes.push_back(name + ": " + e.what());
        } catch (const std::bad_alloc&) {
            xsd_notes.push_back(name + ": memoria nu ajunge pentru verificarea XSD.");
        }
        if (!kit) continue;

        std::optional<core::Date> date;
        if (auto it = periods.find(index); it != periods.end()) {
            // The end date wins, the start date being used only when the end is not a date:
            // 2024-01-01 to 2024-03-31 is validated as year 2024, month 3.
            const auto& [start, end] = it->second;
            if (end.type() == core::ValueType::Date) date = end.as_date();
            else if (start.type() == core::ValueType::Date) date = start.as_date();
        }
        if (!date) {
            duk_notes.push_back(name + std::string(NO_PERIOD_NOTE));
            continue;
        }
        int year = 0;
        unsigned month = 0, day = 0;
        date->ymd(year, month, day);
        // The interruption handler stands before the runtime_error one so that a cancelled run
        // cannot be recorded as an ordinary note.
        try {
            auto found = duk_findings(path, index, declaration, year, static_cast<int>(month), kit);
            for (auto& f : found) findings.push_back(std::move(f));
        } catch (const core::InterruptedError&) {
            throw;  // nothing stored: the next analysis runs the kit again
        } catch (const std::runtime_error& e) {  // the run's own errors, system errors, the runner's
            duk_notes.push_back(name + ": " + e.what());
        }
    }
    // Replaces whatever was collected, "gone" notes included, with a single note, since without a
    // kit no file was validated.
    if (!kit) duk_notes.assign(1, std::string(NOT_INSTALLED_NOTE));

    // Locating: one pass per file for all its anchors.
    std::vector<std::map<Chain, Spot>> spots(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // A set, so several findings on the same element cost one lookup. Files skipped below keep
        // an empty map in spots.
        std::set<Chain> wanted;
        for (const Finding& f : findings)
            if (f.file == static_cast<std::int64_t>(i) && !f.anchor.empty()) wanted.insert(f.anchor);
        if (wanted.empty() || !on_disk(files[i])) continue;
        try {
            spots[i] = _locate(files[i], wanted);
        } catch (const XmlSyntaxError&) {
            // A file that is not well-formed (its XSD note says so) keeps its findings unplaced.
        } catch (const std::system_error&) {
        }
    }

    _Rows rows(project);
    std::vector<std::vector<Value>> out;
    out.reserve(findings.size());
    for (Finding& f : findings) {
        const Target target = _target(f.chain);
        std::optional<std::int64_t> row;
        std::optional<std::string> col;
        const Spot* spot = nullptr;
        // The file number is checked before it is used as an index; a finding outside the list
        // stays unplaced.
        if (f.file >= 0 && static_cast<std::size_t>(f.file) < spots.size()) {
            const auto& m = spots[static_cast<std::size_t>(f.file)];
            if (auto it = m.find(f.anchor); it != m.end() && !f.anchor.empty()) spot = &it->second;
        }
        if (spot) {
            // A line already reported by the check is kept; only the unknown value 0 is filled in.
            if (f.line == 0) f.line = spot->line;
            if (target.table) {
                row = rows.nth(*target.table, f.file, _row_for(*spot, *target.table, target.mode));
                col = _column(*target.table, target.rel);
            }
        }
        // Values are appended by position, so their order must match COLUMNS. The table name is
        // stored only together with a row number; an unplaced finding has null in both and is
        // still listed.
        out.push_back({Value(f.src), Value(f.kind), Value(f.file), Value(f.line), Value(_pretty(f.chain)),
                       Value(f.element), Value(f.message), row ? Value(*target.table) : Value(), Value(row),
                       Value(col)});
    }

    // Findings, notes and stamp are committed together, so a stamp is not stored without the
    // results it stands for.
    core::db::Transaction tx(project.con);
    // Created even when there are no findings; otherwise the presence test would fail and each
    // call would compute again.
    project.con.execute("CREATE OR REPLACE TABLE " + std::string(TABLE) + " (" + std::string(COLUMNS) + ")");
    if (!out.empty()) {
        auto app = project.con.appender(TABLE);
        for (const auto& r : out) app.append_row(r);
        // Closing flushes the buffered rows, which has to happen before the commit for them to be
        // part of it.
        app.close();
    }
    _set_meta(project, "xml_XSD_status", joined(xsd_notes));
    _set_meta(project, "xml_DUK_status", joined(duk_notes));
    _set_meta(project, "xml_checks", stamp);
    tx.commit();
}

}  // namespace velmora_saft::rules::xmlcheck
