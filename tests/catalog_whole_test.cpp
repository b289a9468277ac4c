// The catalogue as a whole: its 72 tests in run order, and a full run on the example declaration.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "d406_fixture.h"
#include "duk_kit.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"

namespace fs = std::filesystem;
namespace C = velmora_saft::rules::catalog;
namespace E = velmora_saft::rules::engine;
namespace store = velmora_saft::core::store;
using saft_test::ScopedEnv;

namespace {

// The position of each id counts: this list is compared element by element with the catalogue,
// with the results of a run and with the rows saved in _results. A test that is added, renamed or
// moved in the catalogue needs the same change at the same place here, and a change in their
// number also touches the literal 72s below.
const std::vector<std::string> ORDER = {
    "XSD-01",    "XSD-02",    "XSD-03",    "DUK-01",    "DUK-02",    "DUK-03",     "DUK-04",    "ANAF-I.01",
    "ANAF-I.02", "ANAF-I.03", "ANAF-I.04", "ANAF-I.05", "ANAF-I.06", "ANAF-I.06b", "ANAF-I.07", "ANAF-I.07b",
    "ANAF-I.08", "ANAF-I.09", "ANAF-I.10", "ANAF-I.11", "ANAF-I.12", "ANAF-I.13",  "ANAF-I.14", "ANAF-I.15",
    "ANAF-I.16", "ANAF-I.17", "ANAF-I.18", "ANAF-I.19", "ANAF-I.20", "ANAF-I.21",  "ANAF-I.22", "ANAF-II.01",
    "ANAF-II.03", "ANAF-II.04", "ANAF-II.07", "ANAF-II.08", "ANAF-II.09", "ANAF-II.10", "ANAF-II.11", "VMR-B.01",
    "VMR-B.02",  "VMR-B.02b", "VMR-B.03",  "VMR-B.04",  "VMR-V.01",  "VMR-V.02",   "VMR-V.03",  "VMR-V.04",
    "VMR-V.05",  "VMR-V.06",  "VMR-V.07",  "VMR-N.01",  "VMR-N.01b", "VMR-N.02",   "VMR-N.03",  "VMR-N.04",
    "VMR-N.05",  "VMR-N.06",  "VMR-N.07",  "VMR-R.01",  "VMR-R.02",  "VMR-R.03",   "VMR-R.04",  "VMR-R.05",
    "VMR-R.06",  "VMR-R.07",  "VMR-R.08",  "VMR-P.01",  "VMR-P.02",  "VMR-A.01",   "VMR-A.02",  "VMR-X.01",
};

// Keeps order and repeats, so comparing with ORDER catches two swapped tests as well as a lost
// one.
std::vector<std::string> ids(const std::vector<E::Rule>& rules) {
    std::vector<std::string> out;
    for (const auto& r : rules) out.push_back(r.id);
    return out;
}

}  // namespace

TEST(CatalogWhole, SeventyTwoTestsInRunOrder) {
    ASSERT_EQ(ORDER.size(), 72u);
    EXPECT_EQ(ids(C::RULES), ORDER);
    EXPECT_EQ(ids(C::build_rules()), ORDER);
    // The set drops repeats, so 72 here means that no id is listed twice; with the equalities
    // above, that holds for the catalogue too.
    EXPECT_EQ(std::set<std::string>(ORDER.begin(), ORDER.end()).size(), 72u);
    EXPECT_EQ(C::BY_ID->size(), 72u);
}

TEST(CatalogWhole, TheExampleRunsEveryTest) {
    const fs::path dir = saft_test::fresh_dir("catalog-whole");
    ScopedEnv home("VELMORA_SAFT_HOME", (dir / "data").string());
    ScopedEnv user("HOME", (dir / "home").string());
    // No kit is configured for this run, which the expected list of skipped tests below depends
    // on.
    ScopedEnv kit("VELMORA_DUK", std::nullopt);
    {
        // The project lives in this inner block so that its handle is gone before the directory is
        // removed at the end.
        auto p = store::Project::build({fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml"});
        const auto results = E::run_rules(*p, C::RULES);
        ASSERT_EQ(results.size(), 72u);

        // The example is a correct declaration of one month: every test that runs passes; the
        // validator's tests wait for a kit and the month-to-month test for a second month.
        std::vector<std::string> ran, saved, skipped;
        for (const auto& r : results) {
            ran.push_back(r.rule.id);
            EXPECT_NE(r.status, E::STATUS_ERROR) << r.rule.id << ": " << r.note;
            EXPECT_FALSE(r.failed()) << r.rule.id << " fails on the example with " << r.count << " rows";
            // Skipped tests stay in ran as well, so ran has all 72 ids and skipped is a subset of
            // it.
            if (r.status == E::STATUS_SKIPPED) skipped.push_back(r.rule.id);
        }
        EXPECT_EQ(ran, ORDER);
        EXPECT_EQ(skipped, (std::vector<std::string>{"DUK-01", "DUK-02", "DUK-03", "DUK-04", "ANAF-I.14"}));
        // Five of the 72 tests are skipped and the score is still 100: a skipped test costs
        // nothing.
        EXPECT_EQ(E::score(results), 100);
        // Skipped tests are saved too, so all 72 ids are expected here and not just the 67 that
        // ran.
        for (const auto& row : p->sql("SELECT rule_id FROM _results").rows) saved.push_back(row[0].to_string());
        EXPECT_EQ(saved, ORDER);
        const auto loaded = E::load_results(*p, C::RULES);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->size(), 72u);
    }
    // With an error code, remove_all reports a failed cleanup without throwing, so leftovers on
    // disk do not fail the test.
    std::error_code ec;
    fs::remove_all(dir, ec);
}
