// The schema and validator tests on projects built from small files: each test fails for the
// fault it exists for and passes on a clean file, the checks run once for all seven, and a file
// that could not be checked is still told when the others have findings.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "d406_fixture.h"
#include "duk_kit.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"
#include "velmora_saft/rules/xmlcheck.h"

namespace fs = std::filesystem;
namespace C = velmora_saft::rules::catalog;
namespace E = velmora_saft::rules::engine;
namespace xc = velmora_saft::rules::xmlcheck;
namespace store = velmora_saft::core::store;
using saft_test::FakeKit;
using saft_test::ScopedEnv;

namespace {

// The order is shared: position i here is position i in Outcomes, in the list from xml_rules() and
// in the query table of the records test. Positions 0 to 2 are the schema tests and 3 to 6 the
// validator tests, which is what the checks on i < 3 and i >= 3 rely on.
const std::array<std::string, 7> IDS = {"XSD-01", "XSD-02", "XSD-03", "DUK-01", "DUK-02", "DUK-03", "DUK-04"};
using Outcomes = std::array<std::string, 7>;

// Returns copies of the catalogue's rules, so a test may change one, as the test without stored
// findings does with prepare, and leave the catalogue as it was. An id that the catalogue does not
// have throws in at().
std::vector<E::Rule> xml_rules() {
    std::vector<E::Rule> out;
    for (const auto& id : IDS) out.push_back(*C::BY_ID->at(id));
    return out;
}

std::string replaced_once(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    // The second search starts one character after the first match, so overlapping matches count
    // as well: "aa" in "aaa" is found at 0 and again at 1, and throws. Without this check a
    // changed fixture could leave the text without its fault, or with the fault in the wrong
    // place.
    if (at == std::string::npos || text.find(from, at + 1) != std::string::npos)
        throw std::runtime_error("not exactly once: " + std::string(from));
    return text.replace(at, from.size(), to);
}

// A complete declaration that the schema accepts.
std::string clean() { return saft_test::slurp(fs::path(SAFT_TEST_FIXTURES) / "xsd" / "d406_complet.xml"); }

// The whole text has to match the fixture, tabs and line breaks included. If the fixture is laid
// out anew, replaced_once throws here rather than letting a test run on an unchanged file.
constexpr std::string_view DATE_AND_SOURCE =
    "<TransactionDate>2024-03-05</TransactionDate>\n\t\t\t\t<SourceID>admin</SourceID>\n\t\t\t\t"
    "<TransactionType>normal</TransactionType>";

std::string empty_date() {
    // The element stays and only its content goes. The schema tests count this under XSD-01, as a
    // missing value, and not under XSD-02 as a badly written one.
    return replaced_once(clean(), DATE_AND_SOURCE,
                         "<TransactionDate></TransactionDate>\n\t\t\t\t<SourceID>admin</SourceID>\n\t\t\t\t"
                         "<TransactionType>normal</TransactionType>");
}
std::string comma_amount() {
    // Just the decimal separator changes, 190.00 to 190,00. The description in front ties the edit
    // to one ledger line, the one whose cell SchemaFindingMarksItsCell looks up.
    return replaced_once(clean(), "<Description>TVA colectată</Description>\n\t\t\t\t\t<CreditAmount>\n\t\t\t\t\t\t<Amount>190.00",
                         "<Description>TVA colectată</Description>\n\t\t\t\t\t<CreditAmount>\n\t\t\t\t\t\t<Amount>190,00");
}
// An element the schema does not know, where several optional ones may follow.
std::string stray_element() {
    // Nimic goes in right after GLPostingDate, with both neighbours left intact, so the one fault
    // is an element out of place, counted under XSD-03.
    return replaced_once(clean(), "<GLPostingDate>2024-03-05</GLPostingDate>\n\t\t\t\t<CustomerID>C001</CustomerID>",
                         "<GLPostingDate>2024-03-05</GLPostingDate><Nimic>x</Nimic>\n\t\t\t\t<CustomerID>C001</CustomerID>");
}

// "ok 0", "fail 2", "skipped", "error": enough to tell every case apart.
std::string outcome(const E::Result& r) {
    // These two drop the count, and neither says why the test did not run; the tests check the
    // note separately for that.
    if (r.status == E::STATUS_SKIPPED || r.status == E::STATUS_ERROR) return r.status;
    return r.status + " " + std::to_string(r.count);
}

// Gives each test a directory of its own and points the environment into it, so a run does not
// depend on a kit or data set up on the machine. Tests write their input with xml(), may install a
// kit with use_kit(), then build a project and compare what run() returns.
class CatalogXml : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory carries the name of the running test, so two tests of this fixture do not
        // share files.
        dir_ = saft_test::fresh_dir(std::string("catxml-") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        for (const char* d : {"home", "tmp"}) fs::create_directories(dir_ / d);
        env_.push_back(std::make_unique<ScopedEnv>("VELMORA_SAFT_HOME", (dir_ / "data").string()));
        env_.push_back(std::make_unique<ScopedEnv>("HOME", (dir_ / "home").string()));
        env_.push_back(std::make_unique<ScopedEnv>("TMPDIR", (dir_ / "tmp").string()));
        // The kit variable starts out unset, so the DUK tests are skipped unless a test calls
        // use_kit().
        env_.push_back(std::make_unique<ScopedEnv>("VELMORA_DUK", std::nullopt));
    }
    void TearDown() override {
        // The overrides are dropped first, so the environment no longer points into the directory
        // when it is deleted.
        env_.clear();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path xml(const std::string& name, const std::string& content) {
        saft_test::write_text(dir_ / name, content);
        return dir_ / name;
    }
    // Only the path is taken, not the kit itself. The override joins env_ and so lasts until
    // TearDown; in a loop, each later kit is set on top of the one before.
    void use_kit(const FakeKit& kit) { env_.push_back(std::make_unique<ScopedEnv>("VELMORA_DUK", kit.root().string())); }

    // Results are looked up by id, so the run order is lost; tests that need the order or the
    // score call E::run_rules directly. The key is copied before the result is moved, because a
    // pair initialises its first member before its second.
    std::map<std::string, E::Result> run(store::Project& p, const std::vector<E::Rule>& rules = xml_rules()) {
        std::map<std::string, E::Result> out;
        for (auto& r : E::run_rules(p, rules)) out.emplace(r.rule.id, std::move(r));
        return out;
    }
    static Outcomes outcomes(const std::map<std::string, E::Result>& by_id) {
        Outcomes o;
        // A test that gave no result makes at() throw instead of passing as an empty outcome.
        for (std::size_t i = 0; i < IDS.size(); ++i) o[i] = outcome(by_id.at(IDS[i]));
        return o;
    }

    fs::path dir_;
    // Held by pointer so that the vector can grow without moving or copying an active override.
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace

// ---------------------------------------------------------------- the records

TEST(CatalogXmlRecords, SevenTestsOverTheStoredFindings) {
    const auto rules = xml_rules();
    // One row for each entry of IDS, in the same order: the checker that stored the finding, then
    // the kind of finding the test selects.
    const std::array<std::pair<std::string_view, std::string_view>, 7> query{{{"XSD", "lipsa"},
                                                                              {"XSD", "format"},
                                                                              {"XSD", "ordine"},
                                                                              {"DUK", "structura"},
                                                                              {"DUK", "atribut"},
                                                                              {"DUK", "regula"},
                                                                              {"DUK", "atentionare"}}};
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const E::Rule& r = rules[i];
        SCOPED_TRACE(r.id);
        // The rule's query has to be the very text that xc::sql builds for this pair, so the seven
        // tests differ in what they select from the stored findings and not in how they read them.
        EXPECT_EQ(r.sql, xc::sql(query[i].first, {query[i].second}));
        EXPECT_EQ(r.category, E::Category::XML);
        EXPECT_EQ(r.severity, r.id == "DUK-04" ? E::Severity::WARNING : E::Severity::ERROR);
        EXPECT_FALSE(r.is_anaf());
        EXPECT_EQ(r.section_label(), "Tot fișierul (XML)");
        EXPECT_TRUE(r.requires_.empty());
        EXPECT_TRUE(r.fields.empty());
        EXPECT_FALSE(r.amount_col);
        EXPECT_FALSE(r.applies);
        // A hard stop, since the comparisons of prepare below would also hold between empty values
        // and prove nothing.
        ASSERT_TRUE(r.prepare && r.skip_note);
        // One preparation step for the seven, also across builds of the catalogue.
        EXPECT_EQ(r.prepare, rules[0].prepare);
        // The same index works on the full catalogue because these seven tests open it, in the
        // order of IDS.
        EXPECT_EQ(r.prepare, C::build_rules()[i].prepare);
        // Checked both ways: the three schema tests must name this source and the four validator
        // tests must not.
        EXPECT_EQ(r.source.starts_with("Schema XSD ANAF 2.4.9"), i < 3);
        if (i >= 3) {
            EXPECT_TRUE(r.explanation.ends_with(
                ". Testele DUK rulează doar dacă validatorul ANAF este instalat pe calculator."));
        }
    }
    // Index 3 is DUK-01. Its text is pinned in full, while the loop checks just the shared ending.
    EXPECT_EQ(rules[3].explanation,
              "Erorile de structură raportate de DUK: elemente obligatorii lipsă, repetate de prea multe ori sau "
              "neprevăzute. Testele DUK rulează doar dacă validatorul ANAF este instalat pe calculator.");
}

// ---------------------------------------------------------------- failing and passing files

TEST_F(CatalogXml, SchemaFaultsFailTheirOwnTest) {
    struct Case {
        const char* name;
        std::string content;
        Outcomes expected;
    };
    // Each fault moves a single column away from the clean row, so a test that also counted its
    // neighbour's fault would show up here.
    const Case cases[] = {
        {"clean", clean(), {"ok 0", "ok 0", "ok 0", "skipped", "skipped", "skipped", "skipped"}},
        {"empty date", empty_date(), {"fail 1", "ok 0", "ok 0", "skipped", "skipped", "skipped", "skipped"}},
        {"comma amount", comma_amount(), {"ok 0", "fail 1", "ok 0", "skipped", "skipped", "skipped", "skipped"}},
        {"stray element", stray_element(), {"ok 0", "ok 0", "fail 1", "skipped", "skipped", "skipped", "skipped"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = store::Project::build({xml(std::to_string(n++) + ".xml", c.content)});
        const auto res = run(*p);
        EXPECT_EQ(outcomes(res), c.expected);
        for (const char* id : {"XSD-01", "XSD-02", "XSD-03"}) EXPECT_EQ(res.at(id).note, "") << id;
        // The skipped tests have to say why: no kit is installed in this test.
        for (const char* id : {"DUK-01", "DUK-02", "DUK-03", "DUK-04"}) EXPECT_EQ(res.at(id).note, xc::NOT_INSTALLED_NOTE);
    }
}

TEST_F(CatalogXml, SchemaFindingMarksItsCell) {
    auto p = store::Project::build({xml("a.xml", comma_amount())});
    run(*p);
    // The result table is named after the rule, with an underscore for the dash. The bad value
    // sits in Amount, nested in CreditAmount: the finding names the inner element, while the
    // column to mark is CreditAmount.
    const auto f = p->sql("SELECT _table, _row, \"Câmp\", \"Element\" FROM f_XSD_02");
    ASSERT_EQ(f.rows.size(), 1u);
    EXPECT_EQ(f.rows[0][0].to_string(), "gl_entries");
    EXPECT_EQ(f.rows[0][1].as_int(), 2);
    EXPECT_EQ(f.rows[0][2].to_string(), "CreditAmount");
    EXPECT_EQ(f.rows[0][3].to_string(), "Amount");
    EXPECT_EQ(p->scalar("SELECT COUNT(*) FROM _issues WHERE rule_id = 'XSD-02' AND _table = 'gl_entries' AND _row = 2 "
                        "AND col = 'CreditAmount'")
                  .as_int(),
              1);
    // Skipped tests leave no result table behind.
    EXPECT_EQ(p->scalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_name = 'f_DUK_01'").as_int(), 0);
}

TEST_F(CatalogXml, ValidatorFindingsFailTheirOwnTest) {
    struct Case {
        const char* name;
        std::optional<std::string> errors;  // none: the kit accepts the file
        Outcomes expected;
    };
    // The word on the second line of a report decides the test, not the letter alone: both the
    // value and the rule case start with E, yet "eroare atribut" goes to DUK-02 and "eroare
    // regula" to DUK-03. The file itself is clean, so the schema columns stay at "ok 0".
    const Case cases[] = {
        {"accepted", std::nullopt, {"ok 0", "ok 0", "ok 0", "ok 0", "ok 0", "ok 0", "ok 0"}},
        {"structure", "F: SourceDocuments (1) sectiune Nimic (1)\n eroare structura: lipsește\n",
         {"ok 0", "ok 0", "ok 0", "fail 1", "ok 0", "ok 0", "ok 0"}},
        {"value", "E: Header (1) sectiune Company (1) sectiune BankAccount (1) sectiune IBANNumber (1)\n"
                  " eroare atribut: IBAN invalid\n",
         {"ok 0", "ok 0", "ok 0", "ok 0", "fail 1", "ok 0", "ok 0"}},
        {"rule", "E: GeneralLedgerEntries (1) sectiune Journal (1)\n eroare regula: cont inexistent\n",
         {"ok 0", "ok 0", "ok 0", "ok 0", "ok 0", "fail 1", "ok 0"}},
        {"warning", "W: GeneralLedgerEntries (1) sectiune Journal (1) sectiune Transaction (1)\n atentionare: x\n",
         {"ok 0", "ok 0", "ok 0", "ok 0", "ok 0", "ok 0", "fail 1"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a new kit in its own directory, so the mode and errors set for one case
        // do not reach the next. The number goes up only when the file is written, so kits/0
        // belongs to 0.xml.
        const FakeKit kit(dir_ / "kits" / std::to_string(n));
        if (c.errors) {
            kit.mode("sidecar");
            kit.errors(*c.errors);
        }
        use_kit(kit);
        auto p = store::Project::build({xml(std::to_string(n++) + ".xml", clean())});
        const auto res = run(*p);
        EXPECT_EQ(outcomes(res), c.expected);
        for (const auto& id : IDS) EXPECT_EQ(res.at(id).note, "") << id;
    }
}

TEST_F(CatalogXml, AWarningOfTheKitCostsLessThanAnError) {
    const FakeKit kit(dir_ / "K");
    kit.mode("sidecar");
    kit.errors("W: GeneralLedgerEntries (1) sectiune Journal (1)\n atentionare: x\n");
    use_kit(kit);
    auto p = store::Project::build({xml("a.xml", clean())});
    // The score is computed from the result list itself, so run() and its map are of no use here.
    const auto results = E::run_rules(*p, xml_rules());
    // One failing warning among seven tests takes a single point off 100.
    EXPECT_EQ(E::score(results), 99);
}

// ---------------------------------------------------------------- notes of what was not checked

TEST_F(CatalogXml, AFileTooLargeForTheSchemaIsStillTold) {
    const fs::path small = xml("a.xml", comma_amount());
    const fs::path big = xml("b.xml", clean());
    // Both projects are built while b.xml is still whole. The resize adds zero bytes after the
    // closing tag, which is no longer well-formed XML, so it has to come after loading.
    auto both = store::Project::build({small, big});
    auto alone = store::Project::build({big});
    // Past the limit the schema check does not open the file; a sparse file takes no room.
    fs::resize_file(big, static_cast<std::uintmax_t>(xc::XSD_MAX_BYTES) + 1);

    // The other file's findings make the tests run; the note stays with their outcome.
    const auto res = run(*both);
    // XSD-01 and XSD-03 pass with no findings although b.xml was not checked, so the note is the
    // only sign that their result covers a.xml alone.
    EXPECT_EQ(outcomes(res), (Outcomes{"ok 0", "fail 1", "ok 0", "skipped", "skipped", "skipped", "skipped"}));
    for (const char* id : {"XSD-01", "XSD-02", "XSD-03"}) EXPECT_EQ(res.at(id).note, xc::OVERSIZE_NOTE) << id;
    // The note must also survive saving: it is read once from the table and once through
    // load_results, where index 1 is XSD-02.
    EXPECT_EQ(both->scalar("SELECT note FROM _results WHERE rule_id = 'XSD-02'").to_string(), xc::OVERSIZE_NOTE);
    const auto saved = E::load_results(*both, xml_rules());
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)[1].note, xc::OVERSIZE_NOTE);

    // Nothing checked at all: skipped with the same note.
    const auto only = run(*alone);
    for (const char* id : {"XSD-01", "XSD-02", "XSD-03"}) {
        EXPECT_EQ(only.at(id).status, E::STATUS_SKIPPED) << id;
        EXPECT_EQ(only.at(id).note, xc::OVERSIZE_NOTE) << id;
    }
}

TEST_F(CatalogXml, WithoutStoredFindingsTheTestsEndInError) {
    auto p = store::Project::build({xml("a.xml", clean())});
    auto rules = xml_rules();
    // Clears the step in the copies only. The queries then have no stored findings to read, and
    // that must end in an error, since a pass with zero rows would look like a clean file.
    for (auto& r : rules) r.prepare = {};  // as if the checks failed before storing anything
    const auto res = run(*p, rules);
    for (const auto& id : IDS) {
        EXPECT_EQ(res.at(id).status, E::STATUS_ERROR) << id;
        EXPECT_TRUE(res.at(id).note.starts_with(E::NOTE_ERROR_PREFIX)) << res.at(id).note;
    }
}

// ---------------------------------------------------------------- one preparation per run

TEST_F(CatalogXml, TheChecksRunOncePerRun) {
    const FakeKit kit(dir_ / "K");
    use_kit(kit);
    auto p = store::Project::build({xml("a.xml", clean())});
    int prepared = 0;
    const E::Progress progress = [&](int, int, const std::string& text) {
        // Progress is reported for other steps too; matching the text counts the preparations
        // alone.
        if (text == E::PREPARE_TEXT) ++prepared;
    };
    // The full catalogue runs here, so the single preparation also holds among the other tests.
    // The seven come first, which lets the loop below index results by position in IDS.
    const auto results = E::run_rules(*p, C::RULES, progress);
    EXPECT_EQ(prepared, 1);
    // One file and four validator tests make one call to the kit.
    EXPECT_EQ(kit.calls().size(), 1u);
    for (std::size_t i = 0; i < IDS.size(); ++i) EXPECT_EQ(results[i].status, E::STATUS_OK) << IDS[i];

    // The next run prepares once more, and the stored findings spare the kit.
    E::run_rules(*p, xml_rules(), progress);
    // The counter carries on from the first run, so 2 means one more preparation, while the kit's
    // list of calls stays at 1.
    EXPECT_EQ(prepared, 2);
    EXPECT_EQ(kit.calls().size(), 1u);
}
