/*
 * Runs a list of rules as SQL in a DuckDB project, puts each rule's findings in a table of its own
 * and keeps the outcomes, flagged cells and review decisions beside them. run_rules registers
 * iban_ok and creates the outcome tables first, calls the shared prepare steps, passes each rule
 * through run_one, saves its outcome and finally has build_issues read the findings tables.
 * load_results takes saved outcomes back only while each rule's result_version still matches.
 * table_name ties the steps together, since the run, the flagged cells and finding_rows all derive
 * the findings table from the rule's id.
 */
#include "velmora_saft/rules/engine.h"

#include <duckdb.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>

#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"

namespace velmora_saft::rules::engine {

namespace db = core::db;
namespace S = core::schema;
using core::Frame;
using core::Value;

// ---------------------------------------------------------------- severity and category

std::string_view to_string(Severity s) noexcept {
    // severity_from_text compares with these words, so text stored under an old wording would no
    // longer read back.
    switch (s) {
        case Severity::ERROR: return "eroare";
        case Severity::WARNING: return "avertisment";
        case Severity::INFO: return "info";
    }
    return {};
}

int weight(Severity s) noexcept {
    // How much one failed rule pulls down score(). INFO weighs nothing, so such findings never
    // change it.
    switch (s) {
        case Severity::ERROR: return 10;
        case Severity::WARNING: return 3;
        case Severity::INFO: return 0;
    }
    return 0;
}

std::string_view label(Severity s) noexcept {
    // A second set of words, which severity_from_text does not recognise.
    switch (s) {
        case Severity::ERROR: return "Eroare";
        case Severity::WARNING: return "Avertisment";
        case Severity::INFO: return "Informare";
    }
    return {};
}

std::optional<Severity> severity_from_text(std::string_view text) noexcept {
    // The match is exact, case included: "eroare" is found, "Eroare" gives none.
    for (Severity s : ALL_SEVERITIES)
        if (to_string(s) == text) return s;
    return std::nullopt;
}

std::string_view to_string(Category c) noexcept {
    // category_from_text reads these same words back, so a change here also changes what it
    // accepts.
    switch (c) {
        case Category::STRUCTURE: return "Completitudine date";
        case Category::BALANCE: return "Echilibru contabil";
        case Category::VAT: return "TVA";
        case Category::CURRENCY: return "Valută și sume";
        case Category::NOMEN: return "Nomenclatoare ANAF";
        case Category::RECON: return "Reconcilieri între secțiuni";
        case Category::PARTNERS: return "Clienți și furnizori";
        case Category::ASSETS: return "Mijloace fixe și stocuri";
        case Category::ANALYTIC: return "Analize de risc";
        case Category::XML: return "Structură XML (schema ANAF și DUK)";
    }
    return {};
}

std::optional<Category> category_from_text(std::string_view text) noexcept {
    for (Category c : ALL_CATEGORIES)
        if (to_string(c) == text) return c;
    return std::nullopt;
}

// ---------------------------------------------------------------- constant maps

const TextMap& _section_short() {
    // Built once, at the first call. Its keys also decide which names sections_of accepts as
    // sections.
    static const TextMap map = [] {
        TextMap m;
        for (const S::Table* t : S::ALL_TABLES) m[t->name] = std::string(t->short_name());
        // Set after the loop, so these labels win over a schema table's own short name and add the
        // names the schema lacks.
        m["header"] = "Antet";
        m["tax_info"] = "Informații TVA";
        m["section_totals"] = "Totaluri de control";
        m["gl_accounts"] = "Plan de conturi și solduri";
        m["_xml_checks"] = "Tot fișierul (XML)";
        return m;
    }();
    return map;
}

// A rule that reads one of these views counts under the table on the right; from_targets makes the
// swap.
const std::map<std::string, std::string, std::less<>> _view_table = {
    {"gl_tax", "gl_entries"},
    {"gl_movements", "gl_entries"},
    {"sales_invoices_tax", "sales_invoices"},
    {"purchase_invoices_tax", "purchase_invoices"},
    {"payments_tax", "payments"},
};

// For these columns build_issues also marks the tax_info row that a finding names in _tax_row.
const std::set<std::string, std::less<>> TAX_FIELDS = {"TaxCode", "TaxType", "TaxBase", "TaxPercentage", "TaxAmount"};

// Result headings on the left, schema columns on the right. build_issues looks for the heading in
// the findings but stores the mark under the schema name.
const std::map<std::string, std::string, std::less<>> FIELD_ALIAS = {
    {"TVA declarat", "TaxAmount"}, {"UM", "UnitOfMeasure"}, {"Cont", "AccountID"},
    {"Client", "CustomerID"},      {"Furnizor", "SupplierID"},
};

// ---------------------------------------------------------------- names and sections

namespace {

// Takes a full code point, so a character beyond ASCII is never cut down to a byte that looks like
// a letter.
bool ascii_alnum(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool word_char(char c) { return ascii_alnum(static_cast<unsigned char>(c)) || c == '_'; }
bool space_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The word must be given in lower case, since only the text is folded. False when too little text
// is left.
bool iequals4(std::string_view s, std::size_t i, std::string_view word) {
    if (i + word.size() > s.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        char c = s[i + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[k]) return false;
    }
    return true;
}

// Matches of '(\w+)'\s+AS\s+_table, left to right, without overlap.
void literal_tables(std::string_view sql, std::vector<std::string>& out) {
    const std::size_t n = sql.size();
    std::size_t i = 0;
    while (i < n) {
        // After a failed try the scan moves on by one character only, so a quote that closed one
        // literal can still open the next match.
        if (sql[i] != '\'') { ++i; continue; }
        std::size_t j = i + 1;
        while (j < n && word_char(sql[j])) ++j;
        if (j == i + 1 || j >= n || sql[j] != '\'') { ++i; continue; }
        std::size_t k = j + 1;
        const std::size_t ws1 = k;
        while (k < n && space_char(sql[k])) ++k;
        // AS must be in capitals with white space on both sides: `'sales_invoices' AS _table`
        // yields sales_invoices.
        if (k == ws1 || sql.substr(k, 2) != "AS") { ++i; continue; }
        k += 2;
        const std::size_t ws2 = k;
        while (k < n && space_char(sql[k])) ++k;
        if (k == ws2 || sql.substr(k, 6) != "_table") { ++i; continue; }
        out.emplace_back(sql.substr(i + 1, j - i - 1));
        i = k + 6;
    }
}

// Matches of (?i)(FROM|JOIN)\s+"?(\w+), left to right, without overlap; no word boundary before.
void from_targets(std::string_view sql, std::vector<std::string>& out) {
    const std::size_t n = sql.size();
    std::size_t i = 0;
    while (i < n) {
        if (!iequals4(sql, i, "from") && !iequals4(sql, i, "join")) { ++i; continue; }
        std::size_t k = i + 4;
        const std::size_t ws = k;
        while (k < n && space_char(sql[k])) ++k;
        if (k == ws) { ++i; continue; }
        // Only the opening quote needs skipping, because the name ends at the first character that
        // is not a word character.
        if (k < n && sql[k] == '"') ++k;
        const std::size_t start = k;
        while (k < n && word_char(sql[k])) ++k;
        // No name follows, as in `FROM (SELECT`; the scan goes on and finds the inner FROM by
        // itself.
        if (k == start) { ++i; continue; }
        std::string name(sql.substr(start, k - start));
        // The base table is recorded in place of the view: `FROM gl_tax` yields gl_entries.
        if (auto v = _view_table.find(name); v != _view_table.end()) name = v->second;
        out.push_back(std::move(name));
        i = k;
    }
}

}  // namespace

std::string table_name(std::string_view rule_id) {
    std::string out = "f_";
    std::size_t i = 0;
    while (i < rule_id.size()) {
        // Read by code point, so a letter of several bytes becomes one underscore: "A-1.2" gives
        // f_A_1_2. Ids must differ in more than their punctuation, or two rules would share a
        // table.
        const char32_t cp = core::text::next_code_point(rule_id, i);
        out.push_back(ascii_alnum(cp) ? static_cast<char>(cp) : '_');
    }
    return out;
}

std::vector<std::string> sections_of(std::string_view sql, const std::vector<std::string>& requires_) {
    // The order matters, because first appearance sets the order of the sections: tables named as
    // literals, then those read from, then the required ones.
    std::vector<std::string> found;
    literal_tables(sql, found);
    from_targets(sql, found);
    found.insert(found.end(), requires_.begin(), requires_.end());

    const TextMap& known_map = SECTION_SHORT;
    std::vector<std::string> known;
    // Drops duplicates and names without a label, such as those of a query's own WITH parts.
    for (auto& name : found)
        if (known_map.count(name) && std::find(known.begin(), known.end(), name) == known.end())
            known.push_back(name);

    // The header is left out when another section is present, and returned when it is the only
    // one.
    std::vector<std::string> main;
    for (const auto& name : known)
        if (name != "header") main.push_back(name);
    if (sql.find("_ptable AS _table") != std::string_view::npos) {
        auto it = std::find(main.begin(), main.end(), "tax_info");
        // Moves tax_info to the front and keeps the order of the rest: {a, tax_info, b} becomes
        // {tax_info, a, b}.
        if (it != main.end()) std::rotate(main.begin(), it, it + 1);
    }
    return main.empty() ? known : main;
}

bool Rule::is_anaf() const { return source.starts_with("ANAF"); }

std::vector<std::string> Rule::sections() const { return sections_of(sql, requires_); }

std::string Rule::section_label() const {
    const auto secs = sections();
    // With no known section in the SQL or the requirements, the rule is shown as covering the
    // whole file.
    if (secs.empty()) return "Tot fișierul";
    const TextMap& short_map = SECTION_SHORT;
    std::string out;
    for (std::size_t i = 0; i < secs.size(); ++i) {
        if (i) out += ", ";
        auto it = short_map.find(secs[i]);
        out += it == short_map.end() ? secs[i] : it->second;
    }
    return out;
}

// ---------------------------------------------------------------- iban_ok

namespace {

// Letters count from A = 10 to Z = 35 in either case, as the IBAN check digits need. Anything
// else, a space included, gives -1 and makes the IBAN invalid.
int base36(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool _iban_ok(std::optional<std::string_view> value) noexcept {
    if (!value || value->empty()) return false;
    const std::string_view v = *value;
    // Fewer than 15 code points is too short; any non-ASCII byte fails below anyway.
    if (core::text::length(v) < 15) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The length test above guarantees that these four characters exist.
    if (!letter(v[0]) || !letter(v[1]) || !digit(v[2]) || !digit(v[3])) return false;
    // The first four characters go to the end; the number is reduced digit by digit, so any
    // length works without big integers.
    unsigned remainder = 0;
    for (std::size_t k = 0; k < v.size(); ++k) {
        // Starts at the fifth character and wraps round: with 24 characters, k = 0 reads index 4
        // and k = 20 reads index 0.
        const char c = v[(k + 4) % v.size()];
        const int d = base36(c);
        if (d < 0) return false;
        // A letter stands for two digits, so it shifts by 100: remainder 5 followed by B (11)
        // gives 511 % 97 = 26. The remainder stays below 97, so the product cannot overflow.
        remainder = d < 10 ? (remainder * 10 + static_cast<unsigned>(d)) % 97
                           : (remainder * 100 + static_cast<unsigned>(d)) % 97;
    }
    return remainder == 1;
}

namespace {

// DuckDB calls this from its own threads; nothing here may throw past the C boundary.
void iban_ok_function(duckdb_function_info info, duckdb_data_chunk input, duckdb_vector output) {
    try {
        const idx_t n = duckdb_data_chunk_get_size(input);
        duckdb_vector in = duckdb_data_chunk_get_vector(input, 0);
        auto* data = static_cast<duckdb_string_t*>(duckdb_vector_get_data(in));
        // A null mask means that no row in the chunk is NULL.
        uint64_t* in_valid = duckdb_vector_get_validity(in);
        auto* out = static_cast<bool*>(duckdb_vector_get_data(output));
        uint64_t* out_valid = duckdb_vector_get_validity(output);
        for (idx_t i = 0; i < n; ++i) {
            // NULL reaches us (special handling) and gives false, never NULL.
            if (in_valid && !duckdb_validity_row_is_valid(in_valid, i)) {
                out[i] = false;
            } else {
                // Needs the address of the element itself: short strings are stored inside it, so
                // a pointer into a copy would dangle.
                const char* p = duckdb_string_t_data(&data[i]);
                const auto len = duckdb_string_t_length(data[i]);
                out[i] = _iban_ok(std::string_view(p, len));
            }
            // The answer is never NULL, so a mask that exists is set to valid for each row.
            if (out_valid) duckdb_validity_set_row_valid(out_valid, i);
        }
    } catch (...) {
        // Turns the exception into an error of the query that called the function.
        duckdb_scalar_function_set_error(info, "iban_ok: eroare internă");
    }
}

}  // namespace

void _register_functions(db::Connection& con) {
    duckdb_scalar_function f = duckdb_create_scalar_function();
    duckdb_scalar_function_set_name(f, "iban_ok");
    duckdb_logical_type varchar = duckdb_create_logical_type(DUCKDB_TYPE_VARCHAR);
    duckdb_logical_type boolean = duckdb_create_logical_type(DUCKDB_TYPE_BOOLEAN);
    duckdb_scalar_function_add_parameter(f, varchar);
    duckdb_scalar_function_set_return_type(f, boolean);
    // Without this, DuckDB answers NULL for a NULL argument and never calls the function.
    duckdb_scalar_function_set_special_handling(f);
    duckdb_scalar_function_set_function(f, iban_ok_function);
    // A second registration on the same connection fails; the first one stays in force.
    (void)duckdb_register_scalar_function(con.raw(), f);
    // These handles are ours to free whether the registration worked or not; the registered
    // function does not depend on them.
    duckdb_destroy_logical_type(&varchar);
    duckdb_destroy_logical_type(&boolean);
    duckdb_destroy_scalar_function(&f);
}

// ---------------------------------------------------------------- the run

namespace {

void create_outcome_tables(db::Connection& con) {
    // The primary key is what lets INSERT OR REPLACE keep one row per rule. Existing tables are
    // kept, so earlier outcomes stay until they are replaced.
    con.execute(
        "CREATE TABLE IF NOT EXISTS _results (rule_id VARCHAR PRIMARY KEY, status VARCHAR, cnt BIGINT, "
        "amount DOUBLE, note VARCHAR, seconds DOUBLE, version VARCHAR)");
    // Saved by an earlier version: its rows keep no version and count as missing.
    if (con.query("SELECT 1 FROM information_schema.columns WHERE table_name = '_results' AND column_name = 'version'")
            .rows.empty())
        con.execute("ALTER TABLE _results ADD COLUMN IF NOT EXISTS version VARCHAR");
    // Nothing in a run clears this table, so decisions outlive new runs. set_review fills it by
    // position, so the column order must stay.
    con.execute(
        "CREATE TABLE IF NOT EXISTS _review (rule_id VARCHAR PRIMARY KEY, decision VARCHAR, comment VARCHAR, "
        "reviewed_at TIMESTAMP)");
}

// Everything between the empty-section count and the result table; database errors escape to
// the caller's guard.
void run_one(Project& project, const Rule& rule, const std::string& table, Result& res) {
    std::vector<std::string> empty;
    for (const auto& t : rule.requires_)
        if (project.count(t) == 0) empty.push_back(t);

    // Asked before the other checks, so a specific reason wins over the general "no data" note.
    const std::string reason = rule.skip_note ? rule.skip_note(project) : std::string();
    if (!reason.empty()) {
        res.status = STATUS_SKIPPED;
        res.note = reason;
        // Removes the findings of an earlier run, which finding_rows would otherwise show for a
        // skipped rule.
        project.con.execute("DROP TABLE IF EXISTS " + db::quote_ident(table));
        return;
    }
    // An empty required section is enough to skip; applies is asked only when there is none.
    if (!empty.empty() || (rule.applies && !rule.applies(project))) {
        res.status = STATUS_SKIPPED;
        res.note = std::string(empty.empty() ? NOTE_NOT_APPLICABLE : NOTE_NO_DATA);
        project.con.execute("DROP TABLE IF EXISTS " + db::quote_ident(table));
        return;
    }
    const std::string q = db::quote_ident(table);
    // The rule's SQL becomes the body of a CREATE TABLE, so it has to be a single query. An
    // earlier table of the same name is replaced.
    project.con.execute("CREATE OR REPLACE TABLE " + q + " AS " + rule.sql);
    const Value n = project.scalar("SELECT COUNT(*) FROM " + q);
    res.count = n.is_null() ? 0 : n.as_int();
    // Absolute values are summed, so opposite signs do not cancel: -5 and 5 give 10. Values that
    // do not convert become NULL and are left out of the sum.
    if (rule.amount_col && !rule.amount_col->empty() && res.count > 0) {
        // Summed as exact decimals: doubles drift (0.10 + 0.20 is 0.30000000000000004).
        const Value a = project.scalar("SELECT SUM(ABS(TRY_CAST(" + db::quote_ident(*rule.amount_col) +
                                       " AS DECIMAL(38, 6)))) FROM " + q);
        // NULL when no value converted; the amount then stays unset rather than zero.
        if (!a.is_null()) res.amount = a.as_double();
    }
    // Each returned row is a finding, so a rule passes only with an empty result.
    res.status = res.count > 0 ? STATUS_FAIL : STATUS_OK;
    // Asked only of rules that ran, after their findings table exists.
    if (rule.run_note) res.note = rule.run_note(project);
}

}  // namespace

std::vector<Result> run_rules(Project& project, const std::vector<Rule>& rules, const Progress& progress) {
    db::Connection& con = project.con;
    const int total = static_cast<int>(rules.size());
    // Comes before the rules because their SQL may call iban_ok.
    _register_functions(con);
    create_outcome_tables(con);

    std::vector<const void*> prepared;
    for (const Rule& rule : rules) {
        if (!rule.prepare) continue;
        // Rules that share a prepare step are recognised by its id, so the step runs once however
        // many of them are in the list.
        if (std::find(prepared.begin(), prepared.end(), rule.prepare.id()) != prepared.end()) continue;
        prepared.push_back(rule.prepare.id());
        if (progress) progress(0, total, std::string(PREPARE_TEXT));
        try {
            rule.prepare(project);
        } catch (const core::InterruptedError&) {
            throw;  // a cancel ends the run
        } catch (const std::exception&) {
            // The XML tests still reach their skip note, which explains what is missing.
        }
    }

    std::vector<Result> results;
    results.reserve(rules.size());
    for (int k = 0; k < total; ++k) {
        const Rule& rule = rules[static_cast<std::size_t>(k)];
        if (progress) progress(k, total, rule.title);
        Result res{rule};
        const auto start = std::chrono::steady_clock::now();
        const std::string table = table_name(rule.id);
        // Only database errors are turned into an outcome. Anything else, a cancel included,
        // leaves run_rules and ends the run.
        try {
            run_one(project, rule, table, res);
        } catch (const db::DbError& e) {
            // One broken rule is recorded as such and the rest still run.
            res.status = STATUS_ERROR;
            res.note = std::string(NOTE_ERROR_PREFIX) + e.what();
        }
        res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Saved for every outcome, skipped and failed ones too, because load_results refuses the
        // whole set when a rule has no row.
        con.execute("INSERT OR REPLACE INTO _results (rule_id, status, cnt, amount, note, seconds, version) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?)",
                    {Value(rule.id), Value(res.status), Value(res.count), Value(res.amount), Value(res.note),
                     Value(res.seconds), Value(result_version(rule))});
        results.push_back(std::move(res));
    }
    // Has to wait until the loop is done, since it reads the findings tables of the failed rules.
    build_issues(project, results);
    if (progress) progress(total, total, std::string());
    return results;
}

// ---------------------------------------------------------------- flagged-cell map

namespace {

const std::string& data_table_list() {
    // Quoted and joined once, as 'a', 'b', ready for an IN list.
    static const std::string list = [] {
        std::string s;
        for (const S::Table* t : S::ALL_TABLES) s += (s.empty() ? "" : ", ") + db::quote_literal(t->name);
        return s;
    }();
    return list;
}

bool has(const std::vector<std::string>& cols, std::string_view name) {
    return std::find(cols.begin(), cols.end(), name) != cols.end();
}

}  // namespace

void build_issues(Project& project, const std::vector<Result>& results) {
    db::Connection& con = project.con;
    // Rebuilt from nothing each time, so marks from an earlier run do not linger.
    con.execute("CREATE OR REPLACE TABLE _issues (_table VARCHAR, _row BIGINT, col VARCHAR, rule_id VARCHAR)");
    // _table is compared as text, so a result whose _table column has another type gives no mark
    // instead of a conversion error that would end the run.
    const std::string in_list = "CAST(_table AS VARCHAR) IN (" + data_table_list() + ")";

    for (const Result& r : results) {
        if (!r.failed()) continue;
        const std::string& id = r.rule.id;
        const std::string tq = db::quote_ident(table_name(id));
        std::vector<std::string> cols;
        try {
            // The columns are read from the table itself, because each rule's query chooses its
            // own.
            for (const auto& row : con.query("DESCRIBE " + tq).rows) cols.push_back(row.at(0).to_string());
        } catch (const db::DbError&) {
            continue;
        }
        // Without both columns a finding cannot be traced to a source row, so the rule marks
        // nothing.
        if (!has(cols, "_table") || !has(cols, "_row")) continue;
        const std::string source = " FROM " + tq + " WHERE _row IS NOT NULL AND " + in_list;

        // A mark without a column stands for the row as a whole; each finding with a known table
        // and row gets one.
        con.execute("INSERT INTO _issues SELECT _table, _row, NULL, ?" + source, {Value(id)});
        for (std::string_view named : {std::string_view("Câmp necompletat"), std::string_view("Câmp")}) {
            if (!has(cols, named)) continue;
            const std::string c = db::quote_ident(named);
            // Here the cell's content is the name of the field at fault, so each row can mark a
            // different column.
            con.execute("INSERT INTO _issues SELECT _table, _row, " + c + ", ?" + source + " AND " + c + " IS NOT NULL",
                        {Value(id)});
        }
        for (const std::string& f : r.rule.fields) {
            const auto alias = FIELD_ALIAS.find(f);
            const std::string column = alias == FIELD_ALIAS.end() ? f : alias->second;
            // Added to the marks below, not in place of them: the amount may sit in tax_info while
            // _table and _row name the document it belongs to.
            if (TAX_FIELDS.count(column) && has(cols, "_tax_row"))
                con.execute("INSERT INTO _issues SELECT 'tax_info', _tax_row, ?, ? FROM " + tq +
                                " WHERE _tax_row IS NOT NULL",
                            {Value(column), Value(id)});
            // Tested with the rule's own heading, because the findings use that and not the schema
            // name.
            if (!has(cols, f)) continue;
            // One result can mix rows of several tables, and a mark makes sense only where the
            // column exists. A "Cont" heading thus marks AccountID just in the tables that have
            // it.
            const Frame tables = con.query("SELECT DISTINCT CAST(_table AS VARCHAR) FROM " + tq + " WHERE " + in_list);
            for (const auto& row : tables.rows) {
                const std::string t = row.at(0).to_string();
                const auto desc = S::BY_NAME.find(t);
                if (desc == S::BY_NAME.end() || !desc->second->col_index(column)) continue;
                con.execute("INSERT INTO _issues SELECT _table, _row, ?, ?" + source + " AND _table = ?",
                            {Value(column), Value(id), Value(t)});
            }
        }
    }
    // Stored again in sorted order, so the marks of one row lie together.
    con.execute("CREATE OR REPLACE TABLE _issues AS SELECT * FROM _issues ORDER BY _table, _row");
}

// ---------------------------------------------------------------- saved results and reviews

std::string result_version(const Rule& rule) {
    // Frees the digest context however the function ends.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> holder(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_MD_CTX* ctx = holder.get();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    // Each piece with its length: no two different tests hash the same bytes.
    auto feed = [&](std::string_view piece) {
        // For example, "ab", "c" feeds 2:ab1:c while "a", "bc" feeds 1:a2:bc.
        const std::string n = std::to_string(piece.size()) + ":";
        EVP_DigestUpdate(ctx, n.data(), n.size());
        EVP_DigestUpdate(ctx, piece.data(), piece.size());
    };
    feed(rule.id);
    feed(rule.sql);
    // The leading digit tells a missing amount column from an empty one: "0" against "1".
    feed(rule.amount_col ? "1" + *rule.amount_col : std::string("0"));
    for (const std::string& f : rule.fields) feed(f);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    static const char* hex = "0123456789abcdef";
    // The functions a rule carries, such as applies and prepare, are not hashed. A change in them
    // is noticed only when CATALOG_VERSION changes too.
    std::string out(CATALOG_VERSION);
    out += '/';
    // Eight digest bytes give 16 hex digits after the slash.
    for (unsigned i = 0; i < 8 && i < len; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

std::optional<std::vector<Result>> load_results(Project& project, const std::vector<Rule>& rules) {
    Frame f;
    try {
        // Fails when the project has never been run, which means no saved results rather than an
        // error.
        f = project.sql("SELECT * FROM _results");
    } catch (const db::DbError&) {
        return std::nullopt;
    }
    if (f.rows.empty()) return std::nullopt;
    // Results saved before outcomes carried a version: none of them is current.
    if (!f.find("version")) return std::nullopt;
    // Looked up by name, because a version column added later stands wherever ALTER TABLE put it.
    const std::size_t c_id = f.index("rule_id"), c_status = f.index("status"), c_cnt = f.index("cnt"),
                      c_amount = f.index("amount"), c_note = f.index("note"), c_seconds = f.index("seconds"),
                      c_version = f.index("version");
    // Holds pointers into f.rows, so f must stay unchanged while the map is in use.
    std::map<std::string, const core::Row*, std::less<>> by_id;
    for (const auto& row : f.rows) by_id[row[c_id].to_string()] = &row;

    std::vector<Result> out;
    out.reserve(rules.size());
    for (const Rule& rule : rules) {
        const auto it = by_id.find(rule.id);
        // All or nothing: one rule without a row, or with an old version, makes the caller run the
        // rules again instead of showing a mixed set. Rows of rules not in the list are ignored.
        if (it == by_id.end()) return std::nullopt;
        const core::Row& row = *it->second;
        if (row[c_version].is_null() || row[c_version].to_string() != result_version(rule)) return std::nullopt;
        Result r{rule};
        r.count = row[c_cnt].is_null() ? 0 : row[c_cnt].as_int();
        if (!row[c_amount].is_null()) r.amount = row[c_amount].as_double();
        r.status = row[c_status].to_string();
        r.note = row[c_note].to_string();
        r.seconds = row[c_seconds].is_null() ? 0.0 : row[c_seconds].as_double();
        out.push_back(std::move(r));
    }
    return out;
}

Frame finding_rows(Project& project, const Rule& rule, std::optional<std::int64_t> limit) {
    std::string q = "SELECT * FROM " + db::quote_ident(table_name(rule.id));
    // No limit and a limit of 0 both mean all rows.
    if (limit && *limit != 0) q += " LIMIT " + core::num::integer(*limit);
    try {
        return project.sql(q);
    } catch (const db::DbError&) {
        // A skipped rule has no findings table, so it shows as having no rows.
        return Frame{};
    }
}

void set_review(Project& project, std::string_view rule_id, std::string_view decision, std::string_view comment) {
    // A new decision replaces the rule's earlier one, comment and time included.
    project.con.execute("INSERT OR REPLACE INTO _review VALUES (?, ?, ?, now())",
                        {Value(rule_id), Value(decision), Value(comment)});
}

std::map<std::string, std::pair<std::string, std::string>> reviews(Project& project) {
    std::map<std::string, std::pair<std::string, std::string>> out;
    Frame f;
    try {
        f = project.sql("SELECT rule_id, decision, comment FROM _review");
    } catch (const db::DbError&) {
        // No review table yet means no reviews.
        return out;
    }
    for (const auto& row : f.rows) out[row[0].to_string()] = {row[1].to_string(), row[2].to_string()};
    return out;
}

// ---------------------------------------------------------------- score

int score(const std::vector<Result>& results) {
    double total = 0.0;
    for (const Result& r : results) {
        if (!r.failed()) continue;
        // A count below one is raised to one, because the logarithm of zero is minus infinity.
        const double rows = static_cast<double>(std::max<std::int64_t>(r.count, 1));
        // Rows count by their logarithm, so one rule with very many findings does not drown the
        // others: an ERROR with 1 row adds 10, with 100 rows 30.
        total += weight(r.rule.severity) * (1.0 + std::log10(rows));
    }
    // Falls from 100 towards 0 without going below. No failures give 100; a total of 30 gives 100
    // * exp(-0.15), about 86.07, so 86.
    const double value = 100.0 * std::exp(-total / 200.0);
    return std::max(0, static_cast<int>(core::num::round_half_even(value)));
}

}  // namespace velmora_saft::rules::engine
