/*
 * Checks the rule engine from its value types up to the tables it leaves in a project. Running a
 * rule writes its findings to a table named after its id, its outcome to _results and the flagged
 * cells to _issues; later calls read from there, and the user's verdicts in _review outlive new
 * runs. Most tests build rules by hand, and where only the outcome matters they build results
 * without running a query. Order counts: a run creates _results and _review, so a review cannot be
 * stored before the first run.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <tuple>

#include "rules_fixture.h"
#include "velmora_saft/core/db.h"
#include "velmora_saft/core/errors.h"
#include "velmora_saft/rules/engine.h"

namespace E = velmora_saft::rules::engine;
namespace db = velmora_saft::core::db;
using E::Category;
using E::Result;
using E::Rule;
using E::Severity;
using saft_test::ProjectTest;
using velmora_saft::core::store::Project;

namespace {

// The id is copied, not moved, because the title is built from it right after; a move would leave
// the title without it. The fields not named here keep their defaults, among them the source text
// that a later test reads.
Rule rule(std::string id, std::string sql) {
    return Rule{.id = id, .title = "Titlu " + id, .category = Category::STRUCTURE, .severity = Severity::ERROR,
                .sql = std::move(sql), .explanation = "x"};
}

// Gives a failed outcome without touching a database. score needs nothing more; build_issues also
// reads the findings table of the rule, which its tests create by hand.
Result failed(const Rule& r, std::int64_t count = 1) {
    Result res{r};
    res.status = "fail";
    res.count = count;
    return res;
}

}  // namespace

// ---------------------------------------------------------------- model

TEST(EngineModel, SeverityAndCategoryTexts) {
    // The text of a severity is what is stored and parsed, the label is what is shown. They differ
    // only in the capital letter, so parsing must reject "Eroare".
    EXPECT_EQ(E::to_string(Severity::ERROR), "eroare");
    EXPECT_TRUE(Severity::ERROR == std::string_view("eroare"));
    EXPECT_EQ(E::weight(Severity::ERROR), 10);
    EXPECT_EQ(E::weight(Severity::WARNING), 3);
    EXPECT_EQ(E::weight(Severity::INFO), 0);
    EXPECT_EQ(E::label(Severity::WARNING), "Avertisment");
    EXPECT_EQ(E::label(Severity::INFO), "Informare");
    EXPECT_EQ(E::severity_from_text("avertisment"), Severity::WARNING);
    EXPECT_FALSE(E::severity_from_text("Eroare"));
    // std::less<> lets the map be searched with the string type that to_string returns, without
    // turning it into a std::string key first.
    std::map<std::string, int, std::less<>> by_text{{"eroare", 1}};
    EXPECT_EQ(by_text.find(E::to_string(Severity::ERROR))->second, 1);

    EXPECT_EQ(E::to_string(Category::STRUCTURE), "Completitudine date");
    EXPECT_EQ(E::to_string(Category::CURRENCY), "Valută și sume");
    EXPECT_EQ(E::to_string(Category::XML), "Structură XML (schema ANAF și DUK)");
    EXPECT_EQ(E::category_from_text("TVA"), Category::VAT);
    EXPECT_EQ(std::size(E::ALL_CATEGORIES), 10u);
}

// The rule id becomes part of an SQL table name, so everything but letters and digits of plain
// ASCII turns into an underscore. Since "-" and "." end up the same, two ids must differ in more
// than such characters to have separate tables.
TEST(EngineModel, TableNameReplacesEveryOtherCharacterOneForOne) {
    // In "Ță.1" three characters are replaced, so with the one of the prefix there are four
    // underscores before the digit. Counting bytes would give two more.
    const std::pair<const char*, const char*> cases[] = {
        {"ANAF-I.06b", "f_ANAF_I_06b"}, {"VMR-V.02", "f_VMR_V_02"}, {"XSD-01", "f_XSD_01"},
        {"ANAF-II.07", "f_ANAF_II_07"}, {"A--B", "f_A__B"},         {"Ță.1", "f____1"},
        {"", "f_"},
    };
    for (const auto& [id, name] : cases) EXPECT_EQ(E::table_name(id), name) << id;
    EXPECT_EQ(E::table_name("Ț"), "f__");  // one character, two bytes: one underscore
}

// The map decides which names in a query count as sections, so its size is pinned: a new data
// table needs an entry here as well as in the schema.
TEST(EngineModel, SectionShortHasTheDataTablesAndTheXmlChecks) {
    const E::TextMap& m = E::SECTION_SHORT;
    EXPECT_EQ(m.size(), 24u);
    const std::pair<const char*, const char*> some[] = {
        {"header", "Antet"},
        {"header_bank", "Conturi bancare"},
        {"gl_accounts", "Plan de conturi și solduri"},
        {"movement_types", "Tipuri de mișcări"},
        {"tax_info", "Informații TVA"},
        {"analysis", "Dimensiuni de gestiune pe linii"},
        {"section_totals", "Totaluri de control"},
        {"_xml_checks", "Tot fișierul (XML)"},
    };
    for (const auto& [t, l] : some) EXPECT_EQ(m.at(t), l) << t;
}

// The sections of a rule are read from the text of its query, without parsing SQL: names after
// FROM or JOIN, literals given as _table, and the required tables. Names that are not in
// SECTION_SHORT drop out, so nomenclatures and helper tables do not show up.
TEST(EngineModel, SectionsOfQueries) {
    struct Case {
        std::string sql;
        std::vector<std::string> requires_;
        std::vector<std::string> sections;
        std::string label;
    };
    // header counts only when it stands alone; joined with gl_entries it disappears. The order is
    // part of the result: tax_info comes before sales_invoices although the query names it second.
    // A query without any section gets the label for the whole file.
    const Case cases[] = {
        {"SELECT 'customers' AS _table, c._row FROM customers c JOIN nomen_country n ON n.code = c.Country", {},
         {"customers"}, "Clienți"},
        {"SELECT * FROM header", {}, {"header"}, "Antet"},
        {"SELECT * FROM header h JOIN gl_entries g ON g._file = h._file", {}, {"gl_entries"}, "Registru jurnal"},
        {"SELECT 'gl_entries' AS _table FROM gl_tax", {}, {"gl_entries"}, "Registru jurnal"},
        {"SELECT * FROM sales_invoices_tax", {"sales_invoices"}, {"sales_invoices"}, "Facturi emise"},
        {"SELECT t._ptable AS _table, t._parent AS _row FROM sales_invoices s\nJOIN tax_info t ON t._parent = s._row", {},
         {"tax_info", "sales_invoices"}, "Informații TVA, Facturi emise"},
        {"SELECT * FROM \"f_ANAF_I_01\"", {}, {}, "Tot fișierul"},
        {"SELECT * FROM _xml_checks", {}, {"_xml_checks"}, "Tot fișierul (XML)"},
        {"SELECT 1", {}, {}, "Tot fișierul"},
        {"SELECT * FROM nomen_uom", {"uom"}, {"uom"}, "Unități de măsură"},
        // A literal before a small-letter "as" is not collected; FROM inside a function is.
        {"SELECT 'payments' as _table, extract(year FROM TransactionDate) FROM\n\t\"suppliers\"", {},
         {"suppliers"}, "Furnizori"},
        // The keyword needs no word boundary, and any letter case counts.
        {"select x from assets, y join\nowners", {}, {"assets", "owners"}, "Mijloace fixe, Proprietari"},
        {"SELECT 'uom'  AS\n_table FROM products", {}, {"uom", "products"}, "Unități de măsură, Produse"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(E::sections_of(c.sql, c.requires_), c.sections) << c.sql;
        Rule r = rule("X", c.sql);
        r.requires_ = c.requires_;
        EXPECT_EQ(r.section_label(), c.label) << c.sql;
    }
}

// is_anaf looks at the source text and minds the case, so "anaf" does not count.
TEST(EngineModel, RuleAndResultDerivedValues) {
    Rule r = rule("X", "SELECT 1");
    EXPECT_EQ(r.source, "Test Velmora");
    EXPECT_FALSE(r.is_anaf());
    r.source = "ANAF I · comunicat";
    EXPECT_TRUE(r.is_anaf());
    r.source = "anaf";
    EXPECT_FALSE(r.is_anaf());

    Result res{r};
    EXPECT_EQ(res.status, "ok");
    EXPECT_EQ(res.count, 0);
    EXPECT_FALSE(res.amount);
    // failed() goes by the status alone. A count of 5 is set on purpose, to show that left-over
    // rows do not turn a skipped or broken test into a failed one.
    for (const char* s : {"ok", "skipped", "error"}) {
        res.status = s;
        res.count = 5;
        EXPECT_FALSE(res.failed()) << s;
    }
    res.status = "fail";
    EXPECT_TRUE(res.failed());
}

// Two callbacks count as equal when one is a copy of the other, not when they do the same.
// Preparation steps shared by several rules depend on this, since copies must be recognised as one
// step.
TEST(EngineModel, RulesAreEqualWhenTheirFieldsAndCallbacksAre) {
    E::Prepare step = [](Project&) {};
    Rule a = rule("X", "SELECT 1");
    a.prepare = step;
    Rule b = a;
    EXPECT_EQ(a, b);
    b.prepare = [](Project&) {};  // another step, even if it does the same
    EXPECT_NE(a, b);
    // Restores the common step, so that the fields are the only difference left.
    b.prepare = step;
    b.fields = {"TaxCode"};
    EXPECT_NE(a, b);
}

// ---------------------------------------------------------------- score

TEST(EngineScore, WorkedTable) {
    // The table fits 100 * exp(-p / 100), rounded, where p adds weight / 2 * (1 + log10(rows)) for
    // each failed test. An error with 1000 rows gives p = 5 * 4 = 20 and a score of 82; a warning
    // with one row adds 1.5, which makes 81.
    const Rule err = rule("E", "SELECT 1");
    Rule warn = err;
    warn.severity = Severity::WARNING;
    auto many = [](const Rule& r, int n, std::int64_t rows) {
        std::vector<Result> v;
        for (int i = 0; i < n; ++i) v.push_back(failed(r, rows));
        return v;
    };
    struct Case {
        std::vector<Result> results;
        int score;
    };
    std::vector<Result> mixed = {failed(warn, 1), failed(err, 1000)};
    // The score falls steeply at first and then levels off, so many findings in one test cost less
    // than many failed tests: 1000 rows in one error leave 82, ten errors of one row each leave
    // 61. It reaches 0 only by rounding, at 106 errors, where p is 530 and the value just under
    // 0.5.
    const Case cases[] = {
        {{}, 100},
        {many(err, 1, 1), 95},
        {many(err, 1, 3), 93},
        {many(err, 1, 10), 90},
        {many(err, 1, 30000), 76},
        {many(warn, 1, 1), 99},
        {mixed, 81},
        {many(err, 1, 1000), 82},
        {many(err, 10, 1), 61},
        {many(err, 105, 1), 1},
        {many(err, 106, 1), 0},
        {many(err, 1, 0), 95},  // a failed test with no rows weighs as one row
    };
    for (const auto& c : cases) EXPECT_EQ(E::score(c.results), c.score) << c.results.size();

    // Tests of severity INFO weigh nothing, whatever their row count. Skipped and broken tests are
    // left out by their status, even with counts of 50 and 7, so the score stays at 100.
    Rule info = err;
    info.severity = Severity::INFO;
    std::vector<Result> harmless = many(info, 3, 100000);
    Result skipped{err};
    skipped.status = "skipped";
    skipped.count = 50;
    Result error{err};
    error.status = "error";
    error.count = 7;
    harmless.push_back(skipped);
    harmless.push_back(error);
    EXPECT_EQ(E::score(harmless), 100);
}

// ---------------------------------------------------------------- iban_ok

TEST(EngineIban, CheckDigitsAsWritten) {
    // The value is judged as it stands, so a number with spaces fails although its digits are
    // right. Right check digits are not enough either: the first two characters must be letters,
    // the next two digits, the rest letters or digits, and the length at least 15. The four values
    // after the long one break one of the first four positions each.
    const std::pair<std::optional<std::string_view>, bool> cases[] = {
        {std::nullopt, false},
        {"", false},
        {"GB82WEST12345698765432", true},
        {"DE89370400440532013000", true},
        {"RO49AAAA1B31007593840000", true},
        {"ro49aaaa1b31007593840000", true},                 // lower case counts as upper case
        {"gb82west12345698765432", true},
        {"GB82 WEST 1234 5698 7654 32", false},             // nothing is removed first
        {" GB82WEST12345698765432", false},
        {"GB82WEST12345698765432 ", false},
        {"GB83WEST12345698765432", false},                  // a check digit changed
        {"GB82WEST12345698765433", false},                  // any other digit changed
        {"DE89370400440532013001", false},
        {"NO9386011117947", true},                          // exactly 15 characters
        {"NO698601111794", false},                          // 14 characters, right check digits
        {"XX461234567890ABCDEFGHIJ1234567890ABCDEF", true}, // 40 characters, no upper limit
        {"1B82WEST12345698765432", false},
        {"G282WEST12345698765432", false},
        {"GBX2WEST12345698765432", false},
        {"GB8XWEST12345698765432", false},
        {"GB82-WEST12345698765432", false},
        {"GB82WEST1234569876543.", false},
        {"GB82WEST1234569876543Ț", false},
    };
    // The absent value has no text to print, so the failure message shows NULL for it.
    for (const auto& [v, ok] : cases) EXPECT_EQ(E::_iban_ok(v), ok) << (v ? *v : "NULL");
}

// The SQL function must return false for NULL, while SQL functions normally return NULL. A rule
// with WHERE NOT iban_ok(x) then also finds rows without an account; with a NULL result it would
// pass over them.
TEST_F(ProjectTest, IbanOkInSqlGivesFalseForNullAcrossManyChunks) {
    E::_register_functions(p_->con);
    E::_register_functions(p_->con);  // a second registration is ignored
    EXPECT_EQ(rows("SELECT iban_ok(NULL), NOT iban_ok(NULL), iban_ok('GB82WEST12345698765432'), "
                   "iban_ok('GB82 WEST 1234 5698 7654 32'), iban_ok(UPPER('ro49aaaa1b31007593840000'))"),
              (std::vector<std::vector<std::string>>{{"false", "true", "true", "false", "true"}}));
    // Several vectors of mixed nulls, valid and invalid values.
    exec("CREATE TABLE v AS SELECT i, CASE i % 3 WHEN 0 THEN NULL WHEN 1 THEN 'GB82WEST12345698765432' "
         "ELSE 'GB82WEST12345698765433' END AS x FROM range(10000) t(i)");
    // Of the numbers 0 to 9999, 3334 give NULL, 3333 a valid and 3333 an invalid value. So 3333
    // are true and 3334 + 3333 = 6667 false, and no row may give NULL.
    EXPECT_EQ(rows("SELECT COUNT(*) FILTER (WHERE iban_ok(x)), COUNT(*) FILTER (WHERE NOT iban_ok(x)), "
                   "COUNT(*) FILTER (WHERE iban_ok(x) IS NULL) FROM v"),
              (std::vector<std::vector<std::string>>{{"3333", "6667", "0"}}));
    // A stored column of few distinct values, read back after a checkpoint (dictionary vectors).
    exec("CREATE TABLE d AS SELECT CASE i % 4 WHEN 0 THEN NULL WHEN 1 THEN 'GB82WEST12345698765432' "
         "WHEN 2 THEN 'gb82 west 1234 5698 7654 32' ELSE 'RO49AAAA1B31007593840000' END AS x FROM range(200000) t(i)");
    // Writes the table to storage, so the next query reads compressed columns instead of the plain
    // vectors of a fresh table. The function must find its values and nulls in both forms.
    exec("CHECKPOINT");
    // Each of the four kinds has 50000 rows. Two of them are valid, which gives 100000; the
    // grouped lower-case number fails because of its spaces.
    EXPECT_EQ(rows("SELECT COUNT(*) FILTER (WHERE iban_ok(x)), COUNT(*) FILTER (WHERE x IS NULL AND NOT iban_ok(x)) FROM d"),
              (std::vector<std::vector<std::string>>{{"100000", "50000"}}));
}

// ---------------------------------------------------------------- run_rules

namespace {

// Three ledger lines and one header are enough for the queries. suppliers is left empty on
// purpose: the tests of skipped sections name it as required.
class RunTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        exec("INSERT INTO header (_row, _file, _line, Name, TaxAccountingBasis, SelectionStartDate) "
             "VALUES (1, 0, 3, 'Firma', 'A', DATE '2025-01-01')");
        exec("INSERT INTO gl_entries (_row, _file, _line, TransactionID, AccountID, DebitAmount) VALUES "
             "(1, 0, 10, 'T1', '4111', 100), (2, 0, 11, 'T1', '707', NULL), (3, 0, 12, 'T2', '401', 5)");
    }
    // Joins the saved outcome into one text, with a database NULL shown as "NULL" and "-" for a
    // rule without a row. The id is pasted into the query, so it must not contain a quote.
    std::string status_row(const std::string& id) {
        auto r = rows("SELECT status, cnt, amount, note FROM _results WHERE rule_id = '" + id + "'");
        if (r.empty()) return "-";
        return r[0][0] + "|" + r[0][1] + "|" + r[0][2] + "|" + r[0][3];
    }
    bool table_exists(const std::string& name) {
        return p_->scalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_name = ?", {name}).as_int() > 0;
    }
};

}  // namespace

// One run over eleven rules, each taking another way through the engine. The checks compare three
// places that must agree: the returned result, the row in _results and the findings table.
TEST_F(RunTest, StatusesNotesAndResultTables) {
    int applies_calls = 0;
    // Returns false as well as counting, so a wrong call would change the note of the result too,
    // not only the counter.
    auto counting_no = [&applies_calls](Project&) {
        ++applies_calls;
        return false;
    };
    // The start of a query that each rule completes with its own values, so a rule differs from
    // the next only in its rows and its amount column.
    const std::string rows3 = "SELECT 'gl_entries' AS _table, _row, _line, v AS \"Diferență\" FROM (VALUES ";

    struct Case {
        Rule r;
        std::string status;
        std::int64_t count;
        std::optional<double> amount;
        std::string note;  // a prefix for errors
        bool table_after;
    };
    Rule ok = rule("T-OK", "SELECT 'gl_entries' AS _table, _row, _line FROM gl_entries WHERE FALSE");
    Rule amount = rule("T-AMT", rows3 + "(1, 10, -5), (2, 11, 3)) t(_row, _line, v)");
    // The amounts are -5 and 3. The expected 8 is the sum of their absolute values, so differences
    // in opposite directions do not cancel out; a plain sum would be -2.
    amount.amount_col = "Diferență";
    Rule text_amount = rule("T-TXT", rows3 + "(1, 10, 'abc'), (2, 11, 'x')) t(_row, _line, v)");
    // The amount column holds text that is no number. The test still fails with two rows and
    // merely has no amount, since findings matter more than their sum.
    text_amount.amount_col = "Diferență";
    Rule no_amount = rule("T-NOA", rows3 + "(1, 10, -5)) t(_row, _line, v)");
    Rule noted = rule("T-NOTE", "SELECT 1 AS x");
    noted.skip_note = [](Project&) { return std::string("Motivul meu."); };
    noted.applies = counting_no;
    Rule empty_section = rule("T-EMPTY", "SELECT 1 AS x");
    // gl_entries has rows and suppliers has none. One empty section among the required ones is
    // enough to skip the test.
    empty_section.requires_ = {"gl_entries", "suppliers"};
    empty_section.applies = counting_no;
    Rule not_applicable = rule("T-NA", "SELECT 1 AS x");
    not_applicable.requires_ = {"gl_entries"};
    not_applicable.applies = [](Project&) { return false; };
    Rule bad_column = rule("T-BAD", "SELECT NoSuchColumn FROM gl_entries");
    Rule missing_required = rule("T-MISS", "SELECT 1 AS x");
    missing_required.requires_ = {"no_such_table"};
    // The outcome is an error, not this note, so the required tables are looked at before
    // skip_note is asked.
    missing_required.skip_note = [](Project&) { return std::string("ar fi sărit"); };
    Rule bad_amount = rule("T-BADAMT", rows3 + "(1, 10, 1)) t(_row, _line, v)");
    // The findings are stored and counted before the amount is summed, so this rule ends as an
    // error but keeps its count of 1 and its table.
    bad_amount.amount_col = "Lipsă";
    Rule empty_amount_col = rule("T-EMPTYCOL", rows3 + "(1, 10, 1)) t(_row, _line, v)");
    // An empty column name means the same as none: no amount, and no error.
    empty_amount_col.amount_col = "";

    const std::vector<Case> cases = {
        {ok, "ok", 0, std::nullopt, "", true},
        {amount, "fail", 2, 8.0, "", true},
        {text_amount, "fail", 2, std::nullopt, "", true},
        {no_amount, "fail", 1, std::nullopt, "", true},
        {noted, "skipped", 0, std::nullopt, "Motivul meu.", false},
        {empty_section, "skipped", 0, std::nullopt, "Secțiunea nu conține date în acest fișier.", false},
        {not_applicable, "skipped", 0, std::nullopt, "Testul nu se aplică pentru acest tip de declarație.", false},
        {bad_column, "error", 0, std::nullopt, "Testul nu a putut rula: Binder Error", true},
        {missing_required, "error", 0, std::nullopt, "Testul nu a putut rula: Catalog Error", false},
        {bad_amount, "error", 1, std::nullopt, "Testul nu a putut rula: Binder Error", true},
        {empty_amount_col, "fail", 1, std::nullopt, "", true},
    };
    // Result tables of an earlier run: dropped when skipped, untouched when the query fails.
    for (const char* t : {"f_T_NOTE", "f_T_EMPTY", "f_T_NA", "f_T_BAD"}) exec(std::string("CREATE TABLE ") + t + " AS SELECT 42 AS old");

    std::vector<Rule> rules;
    for (const auto& c : cases) rules.push_back(c.r);
    // One result comes back for each rule, in the order given, whatever happened to the rules
    // before it.
    const auto results = E::run_rules(*p_, rules);
    ASSERT_EQ(results.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto& r = results[i];
        SCOPED_TRACE(c.r.id);
        EXPECT_EQ(r.rule, c.r);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(r.amount, c.amount);
        EXPECT_TRUE(r.note.starts_with(c.note)) << r.note;
        // Every text starts with an empty one, so the prefix check above proves nothing when no
        // note is expected; this compares exactly.
        if (c.note.empty()) {
            EXPECT_EQ(r.note, "");
        }
        EXPECT_GE(r.seconds, 0.0);
        EXPECT_EQ(table_exists(E::table_name(c.r.id)), c.table_after);
        const std::string saved = status_row(c.r.id);
        // The amount goes through the same Value formatting as the query result, so 8.0 is written
        // alike on both sides.
        EXPECT_EQ(saved, r.status + "|" + std::to_string(r.count) + "|" +
                             (r.amount ? velmora_saft::core::Value(*r.amount).to_string() : "NULL") + "|" + r.note);
    }
    EXPECT_EQ(applies_calls, 0);  // never asked when a skip note or an empty section decides
    // The query failed before the old table was replaced, so the findings of the earlier run are
    // still there.
    EXPECT_EQ(rows("SELECT old FROM f_T_BAD"), (std::vector<std::vector<std::string>>{{"42"}}));
    // A test without findings still leaves its table, empty but with its columns, so readers need
    // no special case for it.
    EXPECT_EQ(query("SELECT * FROM f_T_OK").columns, (std::vector<std::string>{"_table", "_row", "_line"}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM f_T_AMT"), (std::vector<std::vector<std::string>>{{"2"}}));
    // Skipped and broken tests are saved too, so a later load can tell them from tests that never
    // ran.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM _results"), (std::vector<std::vector<std::string>>{{"11"}}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM _review"), (std::vector<std::vector<std::string>>{{"0"}}));
}

// Preparation steps run before the first test, one time each, and a failing step does not stop the
// run. The steps write into the same list as the progress calls, which pins the order between
// them.
TEST_F(RunTest, SharedPreparationRunsOnceBeforeTheFirstTest) {
    std::vector<std::tuple<int, int, std::string>> calls;
    int shared_runs = 0, other_runs = 0;
    E::Prepare shared = [&](Project&) {
        ++shared_runs;
        // The -1 values cannot come from a progress call, so they mark the moment the step ran.
        calls.emplace_back(-1, -1, "shared");
    };
    E::Prepare other = [&](Project&) {
        ++other_runs;
        throw std::runtime_error("the checks failed");  // ignored: the tests still run
    };
    std::vector<Rule> rules;
    for (int i = 0; i < 7; ++i) {
        Rule r = rule("XML-" + std::to_string(i), "SELECT 1 AS x WHERE FALSE");
        r.prepare = shared;
        rules.push_back(r);
    }
    Rule last = rule("LAST", "SELECT 1 AS x WHERE FALSE");
    last.prepare = other;
    // Puts another step between rules that share one. The shared step must still run once, so
    // comparing a rule only with its neighbour would not do.
    rules.insert(rules.begin() + 2, last);
    Rule db_fail = rule("DBF", "SELECT 1 AS x WHERE FALSE");
    // A database error inside a step is ignored like the exception above, and the connection must
    // stay usable for the nine tests that follow.
    db_fail.prepare = [](Project& p) { p.con.execute("SELECT * FROM no_such_table"); };
    rules.push_back(db_fail);

    const int n = static_cast<int>(rules.size());
    const auto results = E::run_rules(*p_, rules, [&](int done, int total, const std::string& text) {
        EXPECT_EQ(total, n);
        calls.emplace_back(done, total, text);
    });
    EXPECT_EQ(shared_runs, 1);
    EXPECT_EQ(other_runs, 1);
    for (const auto& r : results) EXPECT_EQ(r.status, "ok") << r.rule.id;

    // There are three distinct steps, so the preparation text is reported three times, each time
    // with 0 done. The shared step ran after its own report and before the next one.
    std::vector<std::tuple<int, int, std::string>> expected = {
        {0, n, "Verificarea structurii XML (schema ANAF, DUK)"}, {-1, -1, "shared"},
        {0, n, "Verificarea structurii XML (schema ANAF, DUK)"},
        {0, n, "Verificarea structurii XML (schema ANAF, DUK)"},
    };
    // Each test is announced before it runs, with the number already done: 0 for the first, 8 for
    // the last of nine. The closing call with the full count and an empty text tells the caller
    // that the run has ended.
    for (int k = 0; k < n; ++k) expected.emplace_back(k, n, rules[static_cast<std::size_t>(k)].title);
    expected.emplace_back(n, n, "");
    EXPECT_EQ(calls, expected);
}

// The tables must exist after an empty run too, because storing a review or reading the flagged
// cells expects them. Progress is the closing call alone.
TEST_F(RunTest, EmptyListCreatesTheTablesAndReportsOnce) {
    std::vector<std::tuple<int, int, std::string>> calls;
    const auto results = E::run_rules(*p_, {}, [&](int d, int t, const std::string& s) { calls.emplace_back(d, t, s); });
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(calls, (std::vector<std::tuple<int, int, std::string>>{{0, 0, ""}}));
    for (const char* t : {"_results", "_review", "_issues"}) EXPECT_TRUE(table_exists(t)) << t;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM _issues"), (std::vector<std::vector<std::string>>{{"0"}}));
}

// The progress callback is also the way to stop a run: an exception from it leaves run_rules.
// Outcomes are saved test by test, so those already finished stay.
TEST_F(RunTest, CancellingProgressKeepsWhatRanAndSkipsTheMap) {
    std::vector<Rule> rules;
    for (int i = 0; i < 4; ++i) rules.push_back(rule("C" + std::to_string(i), "SELECT 'gl_entries' AS _table, 1 AS _row"));
    // An earlier run with the same ids and no findings. It gives C0 to C2 an "ok" row, so a row
    // that was replaced can be told from one that was left alone.
    E::run_rules(*p_, {rule("C0", "SELECT 1 AS x WHERE FALSE"), rule("C1", "SELECT 1 AS x WHERE FALSE"),
                       rule("C2", "SELECT 1 AS x WHERE FALSE")});
    // The map is removed first, so its absence at the end shows that the stopped run did not build
    // it.
    exec("DROP TABLE _issues");
    EXPECT_THROW(E::run_rules(*p_, rules,
                              [](int done, int, const std::string&) {
                                  // Two tests are done at this point and the third has only been
                                  // announced, so C2 keeps its earlier row and C3 has none.
                                  if (done == 2) throw velmora_saft::core::InterruptedError("oprit");
                              }),
                 velmora_saft::core::InterruptedError);
    EXPECT_EQ(status_row("C0"), "fail|1|NULL|");
    EXPECT_EQ(status_row("C1"), "fail|1|NULL|");
    EXPECT_EQ(status_row("C2"), "ok|0|NULL|");  // the earlier run's row stays
    EXPECT_EQ(status_row("C3"), "-");
    EXPECT_FALSE(table_exists("_issues"));

    // A callback error that is not the database's ends the run as well.
    Rule bad = rule("B", "SELECT 1 AS x");
    // An exception in applies that is not from the database passes through to the caller, unlike
    // one in a preparation step. A programming error is not hidden as the outcome of a test.
    bad.applies = [](Project&) -> bool { throw std::logic_error("stricat"); };
    EXPECT_THROW(E::run_rules(*p_, {bad}), std::logic_error);
}

// A database error inside a callback is treated like one in the query: it becomes the outcome of
// that test, and the next test runs as usual.
TEST_F(RunTest, CallbackDatabaseErrorsBecomeTheTestsError) {
    Rule r = rule("CB", "SELECT 1 AS x");
    r.skip_note = [](Project& p) { return p.scalar("SELECT COUNT(*) FROM _xml_checks WHERE src = ?", {"XSD"}).to_string(); };
    const auto results = E::run_rules(*p_, {r, rule("NEXT", "SELECT 1 AS x WHERE FALSE")});
    EXPECT_EQ(results[0].status, "error");
    EXPECT_TRUE(results[0].note.starts_with("Testul nu a putut rula: Catalog Error")) << results[0].note;
    EXPECT_EQ(results[1].status, "ok");
}

// A new run replaces the outcome and the findings of a rule, but the user's verdict is kept,
// although the findings it was given for went from three to one.
TEST_F(RunTest, SecondRunReplacesResultsAndKeepsReviews) {
    Rule a = rule("A", "SELECT 'gl_entries' AS _table, _row, _line FROM gl_entries");
    E::run_rules(*p_, {a});
    E::set_review(*p_, "A", "Fals pozitiv", "verificat");
    exec("DELETE FROM gl_entries WHERE _row > 1");
    const auto second = E::run_rules(*p_, {a});
    EXPECT_EQ(second[0].count, 1);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM f_A"), (std::vector<std::vector<std::string>>{{"1"}}));
    EXPECT_EQ(status_row("A"), "fail|1|NULL|");
    const auto rv = E::reviews(*p_);
    ASSERT_EQ(rv.size(), 1u);
    EXPECT_EQ(rv.at("A"), (std::pair<std::string, std::string>{"Fals pozitiv", "verificat"}));
}

// The full path from an XML file to a marked row, on a project made by the builder rather than
// filled by hand. The test does not register iban_ok itself, so the function must be there by the
// time the rule runs.
TEST(EngineRunBuilt, RunsOnAProjectBuiltFromAFile) {
    const auto dir = saft_test::fresh_dir("engine-built");
    const auto xml = dir / "in" / "d.xml";
    saft_test::write_text(xml, saft_test::d406_xml({}));
    velmora_saft::core::store::BuildOptions o;
    o.db_path = dir / "p.duckdb";
    auto p = velmora_saft::core::store::Project::build({xml}, o);
    Rule banks = rule("IBAN", "SELECT 'header_bank' AS _table, _row, _line, IBANNumber AS \"IBAN\" FROM header_bank "
                              "WHERE NOT iban_ok(IBANNumber)");
    // The field is the caption of the result column, not a column of the table, so it cannot lead
    // to a marked cell; the mark falls back to the row.
    banks.fields = {"IBAN"};
    const auto results = E::run_rules(*p, {banks});
    // The fixture's account carries one digit too many: one finding, marked on its row only (the
    // caption "IBAN" is no column of header_bank).
    EXPECT_EQ(results[0].status, "fail");
    EXPECT_EQ(results[0].count, 1);
    const auto marks = p->sql("SELECT _table, _row, col, rule_id FROM _issues");
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks.rows[0][0].as_text(), "header_bank");
    EXPECT_TRUE(marks.rows[0][2].is_null());
    // Closes the database before its directory is removed, so no open file is deleted.
    p.reset();
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------- flagged-cell map

namespace {

using Mark = std::tuple<std::string, std::string, std::string, std::string>;

// The marks are compared as text. A mark without a column names a whole row, and its third part
// reads "NULL".
class IssuesTest : public RunTest {
protected:
    // No order is asked for here, so the rows come back as they are stored; the check of the
    // stored order depends on that.
    std::vector<Mark> marks() {
        std::vector<Mark> out;
        for (const auto& r : rows("SELECT _table, _row, col, rule_id FROM _issues")) out.emplace_back(r[0], r[1], r[2], r[3]);
        return out;
    }
    // For comparisons where only the set of marks and their repeats matter. The order is that of
    // text, so "10" comes before "9"; this does no harm as long as the expected list is sorted the
    // same way.
    std::vector<Mark> sorted_marks() {
        auto m = marks();
        std::sort(m.begin(), m.end());
        return m;
    }
};

}  // namespace

TEST_F(IssuesTest, LayoutAndEmptyMap) {
    // The map is created even without results, so its readers can count on the table and its four
    // columns.
    E::build_issues(*p_, {});
    EXPECT_EQ(rows("SELECT column_name, data_type FROM information_schema.columns WHERE table_name = '_issues' "
                   "ORDER BY ordinal_position"),
              (std::vector<std::vector<std::string>>{
                  {"_table", "VARCHAR"}, {"_row", "BIGINT"}, {"col", "VARCHAR"}, {"rule_id", "VARCHAR"}}));
    EXPECT_TRUE(marks().empty());
}

TEST_F(IssuesTest, MarksOfFailedTests) {
    // Blank fields: two empty columns of one header row.
    exec("CREATE TABLE f_BLANK AS SELECT * FROM (VALUES ('header', 1, 3, 'City'), ('header', 1, 3, 'Country')) "
         "t(_table, _row, _line, \"Câmp necompletat\")");
    // XML findings: one tied to a column, one to a row only, one to no row.
    exec("CREATE TABLE f_XML AS SELECT * FROM (VALUES ('header_bank', 1, 7, 'IBANNumber'), ('gl_entries', 2, 9, NULL), "
         "(NULL, NULL, 4, 'Name')) t(_table, _row, _line, \"Câmp\")");
    // A declared display field through its alias, on rows of several tables.
    exec("CREATE TABLE f_CONT AS SELECT * FROM (VALUES ('gl_entries', 3, 12, '401'), ('header', 1, 3, 'x'), "
         "('gl_tax', 5, 1, '4111')) t(_table, _row, _line, \"Cont\")");
    // A tax field with _tax_row but without its display column; the tax cells need no _table.
    exec("CREATE TABLE f_TVA AS SELECT * FROM (VALUES ('sales_invoices', 4, 20, 8), ('_xml_checks', NULL, 21, 9), "
         "('purchase_invoices', 6, 22, NULL)) t(_table, _row, _line, _tax_row)");
    // No _row column: nothing at all, tax cells included.
    exec("CREATE TABLE f_NOROW AS SELECT 'gl_entries' AS _table, 1 AS _line, 5 AS _tax_row");
    // Tests that did not fail leave no mark even when a table of that name exists.
    for (const char* t : {"f_OK", "f_SKIP", "f_ERR"}) exec(std::string("CREATE TABLE ") + t + " AS SELECT 'gl_entries' AS _table, 1 AS _row");

    Rule blank = rule("BLANK", "");
    Rule xml = rule("XML", "");
    Rule cont = rule("CONT", "");
    // "Cont" stands for AccountID where the table has such a column, so the ledger row gets a cell
    // mark and the header row only a row mark. The unknown name is passed over without an error.
    cont.fields = {"Cont", "NoSuchColumn"};
    Rule tva = rule("TVA", "");
    // The caption leads to TaxAmount in tax_info, at the row that _tax_row names. The findings
    // table has no column of that name, and none is needed.
    tva.fields = {"TVA declarat"};
    Rule norow = rule("NOROW", "");
    norow.fields = {"TaxCode"};
    Result ok{rule("OK", "")}, skip{rule("SKIP", "")}, err{rule("ERR", "")};
    skip.status = "skipped";
    err.status = "error";
    // A failed result without its findings table must not break the map for the other rules.
    Rule gone = rule("GONE", "");  // failed, but its table is missing

    E::build_issues(*p_, {failed(blank), failed(xml), failed(cont), failed(tva), failed(norow), ok, skip, err, failed(gone)});

    // Each finding gives a row mark and, where a column is known, a cell mark. Repeats stay, so
    // BLANK marks its header row twice. The finding on gl_tax and the one without a row give
    // nothing, as neither leads to a data row. _xml_checks gets no row mark, but its _tax_row
    // still marks tax row 9.
    std::vector<Mark> expected = {
        {"header", "1", "NULL", "BLANK"},           {"header", "1", "NULL", "BLANK"},
        {"header", "1", "City", "BLANK"},           {"header", "1", "Country", "BLANK"},
        {"header_bank", "1", "NULL", "XML"},        {"header_bank", "1", "IBANNumber", "XML"},
        {"gl_entries", "2", "NULL", "XML"},         {"gl_entries", "3", "NULL", "CONT"},
        {"gl_entries", "3", "AccountID", "CONT"},   {"header", "1", "NULL", "CONT"},
        {"sales_invoices", "4", "NULL", "TVA"},     {"purchase_invoices", "6", "NULL", "TVA"},
        {"tax_info", "8", "TaxAmount", "TVA"},      {"tax_info", "9", "TaxAmount", "TVA"},
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_marks(), expected);

    // Stored in order of table, then row.
    const auto stored = marks();
    // Row numbers are compared as numbers, since as text "10" would sort before "9". Equal
    // neighbours are allowed because of the repeated marks.
    for (std::size_t i = 1; i < stored.size(); ++i) {
        const auto& a = stored[i - 1];
        const auto& b = stored[i];
        EXPECT_TRUE(std::get<0>(a) < std::get<0>(b) ||
                    (std::get<0>(a) == std::get<0>(b) && std::stoll(std::get<1>(a)) <= std::stoll(std::get<1>(b))));
    }
}

TEST_F(IssuesTest, ResultsWithoutDataRowsGiveNoRowMarks) {
    exec("CREATE TABLE f_V AS SELECT * FROM (VALUES ('gl_tax', 1, 'x', 3), (NULL, NULL, 'y', 4)) "
         "t(_table, _row, \"Câmp necompletat\", _tax_row)");
    Rule v = rule("V", "");
    // gl_tax and NULL lead to no data table, so neither row marks nor marks for "Câmp necompletat"
    // appear. The tax cells depend on _tax_row alone and are still marked, in rows 3 and 4.
    v.fields = {"TaxCode", "Câmp necompletat"};
    E::build_issues(*p_, {failed(v)});
    EXPECT_EQ(sorted_marks(), (std::vector<Mark>{{"tax_info", "3", "TaxCode", "V"}, {"tax_info", "4", "TaxCode", "V"}}));
}

// The second run does not include A, so its mark disappears. The map describes the latest run and
// is never added to.
TEST_F(IssuesTest, RunRebuildsTheMapFromItsOwnResultsOnly) {
    Rule a = rule("A", "SELECT 'gl_entries' AS _table, _row, _line FROM gl_entries WHERE _row = 1");
    E::run_rules(*p_, {a});
    EXPECT_EQ(marks(), (std::vector<Mark>{{"gl_entries", "1", "NULL", "A"}}));
    Rule b = rule("B", "SELECT 'gl_entries' AS _table, _row, _line FROM gl_entries WHERE _row = 2");
    E::run_rules(*p_, {b});
    EXPECT_EQ(marks(), (std::vector<Mark>{{"gl_entries", "2", "NULL", "B"}}));
}

// ---------------------------------------------------------------- saved results and reviews

TEST_F(RunTest, LoadResultsOnlyWhenEveryTestIsSaved) {
    EXPECT_FALSE(E::load_results(*p_, {}));  // no _results table
    // The amount is a constant 0 over three rows. It gives a saved sum of zero, which must not be
    // read back as an absent amount.
    Rule a = rule("A", "SELECT 'gl_entries' AS _table, _row, _line, 0 AS v FROM gl_entries");
    a.amount_col = "v";
    Rule b = rule("B", "SELECT 1 AS x");
    b.requires_ = {"suppliers"};
    Rule c = rule("C", "SELECT 1 AS x");
    E::run_rules(*p_, {a, b});

    auto both = E::load_results(*p_, {b, a});
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 2u);
    EXPECT_EQ((*both)[0].rule, b);  // the rule from the argument, in its order
    EXPECT_EQ((*both)[0].status, "skipped");
    EXPECT_EQ((*both)[0].note, "Secțiunea nu conține date în acest fișier.");
    EXPECT_EQ((*both)[0].count, 0);
    EXPECT_FALSE((*both)[0].amount);
    EXPECT_EQ((*both)[1].status, "fail");
    EXPECT_EQ((*both)[1].count, 3);
    EXPECT_EQ((*both)[1].amount, 0.0);  // a saved 0 stays 0, not absent
    EXPECT_GE((*both)[1].seconds, 0.0);

    // C never ran. One rule without a saved outcome makes the whole load return nothing, so a
    // caller cannot show half a result as a full one.
    EXPECT_FALSE(E::load_results(*p_, {a, b, c}));
    auto one = E::load_results(*p_, {b});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
    // Asking for no rules succeeds here because _results has rows; further down, with the table
    // emptied, the same call returns nothing. This is how "nothing asked" differs from "never
    // run".
    auto none = E::load_results(*p_, {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // A row with only a status and a version. The version has to match or the row would count as
    // absent; the NULL count, note and seconds then read as 0 and empty text.
    exec("INSERT INTO _results VALUES ('N', 'ok', NULL, NULL, NULL, NULL, '" + E::result_version(rule("N", "")) + "')");
    auto nulls = E::load_results(*p_, {rule("N", "")});
    ASSERT_TRUE(nulls);
    EXPECT_EQ((*nulls)[0].count, 0);
    EXPECT_FALSE((*nulls)[0].amount);
    EXPECT_EQ((*nulls)[0].note, "");
    EXPECT_EQ((*nulls)[0].seconds, 0.0);

    exec("DELETE FROM _results");
    EXPECT_FALSE(E::load_results(*p_, {}));
    EXPECT_FALSE(E::load_results(*p_, {a}));
}

// Saved outcomes carry the catalogue's version: those of another version (an earlier catalogue,
// or a test whose query or marked fields changed since) count as missing, so the tests run again.
// Running them again keeps the reviews; a table saved before versions existed gains the column.
TEST_F(RunTest, ResultsOfAnotherCatalogueVersionCountAsMissing) {
    Rule a = rule("A", "SELECT 'gl_entries' AS _table, _row, _line FROM gl_entries");
    a.fields = {"DebitAmount"};
    Rule b = rule("B", "SELECT 1 AS x WHERE false");
    E::run_rules(*p_, {a, b});
    E::set_review(*p_, "A", "Fals pozitiv", "știut");
    ASSERT_TRUE(E::load_results(*p_, {a, b}));
    // The version is the catalogue's number, a slash and a part that depends on the rule itself,
    // so either can make a saved outcome out of date.
    EXPECT_TRUE(E::result_version(a).starts_with(std::string(E::CATALOG_VERSION) + "/"));

    // Three copies that differ from the rule in one thing each: the query, the marked fields, the
    // amount column. All three shape what a run stores, so each must change the version.
    Rule a_sql = a, a_fields = a, a_amount = a;
    a_sql.sql += " WHERE _row > 1";
    a_fields.fields = {"CreditAmount"};
    a_amount.amount_col = "DebitAmount";
    for (const Rule& changed : {a_sql, a_fields, a_amount}) {
        EXPECT_NE(E::result_version(changed), E::result_version(a));
        // The unchanged rule b is asked for as well, and the load still returns nothing: one
        // outdated outcome spoils the whole list.
        EXPECT_FALSE(E::load_results(*p_, {changed, b}));
    }
    Rule a_title = a;
    a_title.title = "Alt titlu";  // read from the catalogue, never from the saved row
    EXPECT_TRUE(E::load_results(*p_, {a_title, b}));

    exec("UPDATE _results SET version = '1/0123456789abcdef' WHERE rule_id = 'B'");
    EXPECT_FALSE(E::load_results(*p_, {a, b}));
    // The outdated row of B matters only when B is asked for; A alone still loads.
    EXPECT_TRUE(E::load_results(*p_, {a}));
    // A row without a version is treated like one with a wrong version, not as one that fits any.
    exec("UPDATE _results SET version = NULL WHERE rule_id = 'B'");
    EXPECT_FALSE(E::load_results(*p_, {b}));

    // As an earlier version saved it: no version column at all.
    exec("CREATE TABLE _old AS SELECT rule_id, status, cnt, amount, note, seconds FROM _results");
    exec("DROP TABLE _results");
    // The table is declared in full and then filled, because CREATE TABLE AS would copy the rows
    // without the primary key.
    exec("CREATE TABLE _results (rule_id VARCHAR PRIMARY KEY, status VARCHAR, cnt BIGINT, amount DOUBLE, "
         "note VARCHAR, seconds DOUBLE)");
    exec("INSERT INTO _results SELECT * FROM _old");
    EXPECT_FALSE(E::load_results(*p_, {a, b}));
    // The run must add the version column to the existing table before it saves; if it only
    // created the table when absent, the load after it would still find no version.
    E::run_rules(*p_, {a, b});
    const auto again = E::load_results(*p_, {a, b});
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[0].count, 3);
    EXPECT_EQ(E::reviews(*p_).at("A"), (std::pair<std::string, std::string>{"Fals pozitiv", "știut"}));
}

TEST_F(RunTest, ReviewsAreStoredReplacedAndRead) {
    EXPECT_TRUE(E::reviews(*p_).empty());  // no _review table
    // Reading reviews before the first run gives an empty map, but storing one throws, since only
    // a run creates _review.
    EXPECT_THROW(E::set_review(*p_, "A", "De corectat", ""), db::DbError);
    E::run_rules(*p_, {});
    E::set_review(*p_, "A", "De corectat", "prima");
    // The second verdict replaces the first, as there is one row per rule. The note holds both
    // kinds of quotes and must come back unchanged, so it may not be pasted into the SQL text.
    E::set_review(*p_, "A", "Justificat (acceptat)", "a doua; 'ghilimele' \"duble\"");
    E::set_review(*p_, "B", "Neverificat", "");
    // Written past set_review, to have a NULL note in the table; it reads back as empty text.
    exec("INSERT INTO _review VALUES ('C', 'Fals pozitiv', NULL, now())");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM _review WHERE rule_id = 'A'"), (std::vector<std::vector<std::string>>{{"1"}}));
    const auto rv = E::reviews(*p_);
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(rv, (std::map<std::string, P>{{"A", P{"Justificat (acceptat)", "a doua; 'ghilimele' \"duble\""}},
                                            {"B", P{"Neverificat", ""}},
                                            {"C", P{"Fals pozitiv", ""}}}));
}

TEST_F(RunTest, FindingRowsWithAndWithoutLimit) {
    // range(10, 15) gives 10 to 14, so five lines join the three from the set-up and the rule
    // finds eight.
    exec("INSERT INTO gl_entries (_row, _file, _line) SELECT i, 0, i FROM range(10, 15) t(i)");
    Rule a = rule("ANAF-I.99", "SELECT 'gl_entries' AS _table, _row, _line FROM gl_entries ORDER BY _row");
    Rule s = rule("S", "SELECT 1 AS x");
    s.skip_note = [](Project&) { return std::string("sărit"); };
    E::run_rules(*p_, {a, s});
    EXPECT_EQ(E::finding_rows(*p_, a, 5).size(), 5u);
    // A limit of 0 means no limit, the same as leaving it out; it does not mean zero rows.
    EXPECT_EQ(E::finding_rows(*p_, a, 0).size(), 8u);
    const auto all = E::finding_rows(*p_, a);
    EXPECT_EQ(all.size(), 8u);
    EXPECT_EQ(all.columns, (std::vector<std::string>{"_table", "_row", "_line"}));
    // The findings come back in the order in which the rule's query produced them, so the first
    // one is row 1.
    EXPECT_EQ(all.rows[0][1].as_int(), 1);
    // A skipped rule has no findings table. The answer is a result without columns and rows, not a
    // database error.
    const auto skipped = E::finding_rows(*p_, s);
    EXPECT_TRUE(skipped.columns.empty());
    EXPECT_TRUE(skipped.rows.empty());
}
