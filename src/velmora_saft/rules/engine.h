#pragma once
// The test model and the test run: a test is one SQL query over the project that returns its
// problem rows. run_rules stores each test's rows in its own table (f_<id>) and its outcome in
// _results, rebuilds the flagged-cell map _issues and leaves reviews (_review) alone.
//
// Rules, results and the constant maps are immutable after construction and may be read from any
// thread; a run uses only the connection of the Project it is given, on the caller's thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/value.h"

namespace velmora_saft::core::store {
class Project;
}

namespace velmora_saft::rules::engine {

using core::store::Project;

// A constant built on first use. Module constants that read other modules' tables (ALL_TABLES,
// the catalogue) must not be built by a static initialiser, whose order between files is unknown.
template <class T, const T& (*Make)()>
struct Lazy {
    const T& get() const { return Make(); }
    operator const T&() const { return Make(); }
    const T& operator*() const { return Make(); }
    const T* operator->() const { return &Make(); }
    auto begin() const { return Make().begin(); }
    auto end() const { return Make().end(); }
};

// ---------------------------------------------------------------- severity and category

enum class Severity { ERROR, WARNING, INFO };

inline constexpr Severity ALL_SEVERITIES[] = {Severity::ERROR, Severity::WARNING, Severity::INFO};

// "eroare", "avertisment", "info": the stored and keyed form.
std::string_view to_string(Severity s) noexcept;
// Penalty unit in the score: 10, 3, 0.
int weight(Severity s) noexcept;
// Display name: "Eroare", "Avertisment", "Informare".
std::string_view label(Severity s) noexcept;
std::optional<Severity> severity_from_text(std::string_view text) noexcept;
// A severity is interchangeable with its text value.
inline bool operator==(Severity s, std::string_view text) noexcept { return to_string(s) == text; }

// Display order is member order.
enum class Category { STRUCTURE, BALANCE, VAT, CURRENCY, NOMEN, RECON, PARTNERS, ASSETS, ANALYTIC, XML };

inline constexpr Category ALL_CATEGORIES[] = {
    Category::STRUCTURE, Category::BALANCE,  Category::VAT,    Category::CURRENCY, Category::NOMEN,
    Category::RECON,     Category::PARTNERS, Category::ASSETS, Category::ANALYTIC, Category::XML};

// The name shown to the user ("Completitudine date" … "Structură XML (schema ANAF și DUK)").
std::string_view to_string(Category c) noexcept;
std::optional<Category> category_from_text(std::string_view text) noexcept;
inline bool operator==(Category c, std::string_view text) noexcept { return to_string(c) == text; }

// ---------------------------------------------------------------- callbacks

// A callback held by shared pointer: copies of a rule share it, and two callbacks are equal only
// when they are the same object. That is how one preparation step shared by several tests is run
// once per run.
template <class Sig>
class Callback {
public:
    Callback() = default;
    Callback(std::nullptr_t) {}
    Callback(std::function<Sig> fn)
        : fn_(fn ? std::make_shared<const std::function<Sig>>(std::move(fn)) : nullptr) {}
    template <class F>
        requires(std::is_invocable_v<F&, Project&> && !std::is_same_v<std::decay_t<F>, Callback> &&
                 !std::is_same_v<std::decay_t<F>, std::function<Sig>>)
    Callback(F f) : fn_(std::make_shared<const std::function<Sig>>(std::move(f))) {}

    explicit operator bool() const noexcept { return fn_ != nullptr; }
    auto operator()(Project& p) const { return (*fn_)(p); }
    // The identity of the step: the same for every copy, distinct for separately made callbacks.
    const void* id() const noexcept { return fn_.get(); }
    friend bool operator==(const Callback& a, const Callback& b) noexcept { return a.fn_ == b.fn_; }

private:
    std::shared_ptr<const std::function<Sig>> fn_;
};

using Applies = Callback<bool(Project&)>;
using Prepare = Callback<void(Project&)>;
using SkipNote = Callback<std::string(Project&)>;
using RunNote = Callback<std::string(Project&)>;

// ---------------------------------------------------------------- rule and result

inline constexpr std::string_view DEFAULT_SOURCE = "Test Velmora";

// One test. Built with designated initialisers: the first six fields always, the others where a
// test differs from the default. Rules are values; catalogue rules are never changed after load.
struct Rule {
    std::string id;
    std::string title;
    Category category = Category::STRUCTURE;
    Severity severity = Severity::ERROR;
    std::string sql;
    std::string explanation;
    std::string source = std::string(DEFAULT_SOURCE);
    std::string remedy;
    std::optional<std::string> amount_col;
    Applies applies;
    std::vector<std::string> requires_;  // "requires" is a C++20 keyword
    std::vector<std::string> fields;
    Prepare prepare;
    SkipNote skip_note;
    // Asked only when the test runs: a non-empty text becomes the note of an "ok" or "fail"
    // outcome, for what the rows cannot show (a file the check could not cover).
    RunNote run_note;

    friend bool operator==(const Rule&, const Rule&) = default;

    // source begins with "ANAF" (case-sensitive).
    bool is_anaf() const;
    // sections_of(sql, requires_).
    std::vector<std::string> sections() const;
    // The short labels of sections() joined with ", "; "Tot fișierul" when there is none.
    std::string section_label() const;
};

inline constexpr std::string_view STATUS_OK = "ok";
inline constexpr std::string_view STATUS_FAIL = "fail";
inline constexpr std::string_view STATUS_SKIPPED = "skipped";
inline constexpr std::string_view STATUS_ERROR = "error";

// The outcome of one test in one run.
struct Result {
    Rule rule;
    std::int64_t count = 0;
    std::optional<double> amount;
    std::string status = std::string(STATUS_OK);
    std::string note;
    double seconds = 0.0;

    bool failed() const { return status == STATUS_FAIL; }
};

// ---------------------------------------------------------------- sections and names

using TextMap = std::map<std::string, std::string, std::less<>>;

const TextMap& _section_short();
// Table name -> short section label: the 23 data tables and _xml_checks (24 entries).
inline constexpr Lazy<TextMap, &_section_short> SECTION_SHORT{};

// Working view -> the data table whose rows it shows (read only by sections_of).
extern const std::map<std::string, std::string, std::less<>> _view_table;

// Data columns of tax_info that a finding can flag.
extern const std::set<std::string, std::less<>> TAX_FIELDS;
// Display caption -> data column; other names stand for themselves.
extern const std::map<std::string, std::string, std::less<>> FIELD_ALIAS;

// "f_" + the id with every character other than an ASCII letter or digit turned into "_".
std::string table_name(std::string_view rule_id);

// The sections a query checks: "'x' AS _table" literals, then FROM/JOIN targets (views mapped to
// their tables), then `requires`; known sections only, without repeats; the header only when it is
// the only one; tax_info first for queries that point at a tax record's parent line.
std::vector<std::string> sections_of(std::string_view sql, const std::vector<std::string>& requires_ = {});

// ---------------------------------------------------------------- the run

inline constexpr std::string_view PREPARE_TEXT = "Verificarea structurii XML (schema ANAF, DUK)";
inline constexpr std::string_view NOTE_NO_DATA = "Secțiunea nu conține date în acest fișier.";
inline constexpr std::string_view NOTE_NOT_APPLICABLE = "Testul nu se aplică pentru acest tip de declarație.";
inline constexpr std::string_view NOTE_ERROR_PREFIX = "Testul nu a putut rula: ";

using Progress = std::function<void(int done, int total, const std::string& text)>;

// Runs the tests in order on the project's connection and returns their outcomes in that order.
// A database error of one test becomes its "error" outcome; any other error (a callback's, or the
// progress callback's, which is how a caller cancels) ends the run and reaches the caller. An error
// of a preparation step is passed over (the tests' skip notes explain), a core::InterruptedError
// excepted.
std::vector<Result> run_rules(Project& project, const std::vector<Rule>& rules, const Progress& progress = {});

// Registers iban_ok on the connection; an error (already registered) is ignored.
void _register_functions(core::db::Connection& con);

// ISO 13616 check digits (mod 97 = 1) of a value taken as written; absent or unsuitable: false.
bool _iban_ok(std::optional<std::string_view> value) noexcept;

// Replaces _issues with the cell marks of the failed results. Every mark is copied inside the
// database; only column lists and distinct table names are read back.
void build_issues(Project& project, const std::vector<Result>& results);

// ---------------------------------------------------------------- saved results and reviews

// The version saved with each outcome. Raise it when what the tests find or note changes outside
// their query texts; a test whose query, amount column or marked fields change gets a new
// version by itself (result_version).
inline constexpr std::string_view CATALOG_VERSION = "2";
// CATALOG_VERSION and a digest of the test's id, query, amount column and marked fields.
std::string result_version(const Rule& rule);

// The saved outcomes of exactly these tests, in their order; none when _results cannot be read, is
// empty, or lacks any one of them. An outcome saved under another version (an earlier catalogue)
// counts as missing, so the tests run again; reviews and corrections stay in the project.
std::optional<std::vector<Result>> load_results(Project& project, const std::vector<Rule>& rules);

// The stored problem rows of a test (all of them when limit is none or 0); an empty frame when the
// test has no result table.
core::Frame finding_rows(Project& project, const Rule& rule, std::optional<std::int64_t> limit = std::nullopt);

// Stores (or replaces) the review decision of a test; database errors reach the caller.
void set_review(Project& project, std::string_view rule_id, std::string_view decision, std::string_view comment);

// Test id -> (decision, comment); empty when nothing can be read.
std::map<std::string, std::pair<std::string, std::string>> reviews(Project& project);

// ---------------------------------------------------------------- score

// 0..100: 100 × e^(−total/200), total = Σ weight × (1 + log10(max(count, 1))) over failed results,
// rounded half to even.
int score(const std::vector<Result>& results);

}  // namespace velmora_saft::rules::engine
