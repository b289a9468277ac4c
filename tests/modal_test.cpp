/*
 * Tests how several D406 files loaded together become one project. Each test writes small XML
 * files from a D406Spec, builds a store::Project from them, and then checks its warnings, its
 * tables and the text from modal::describe. Files of one company and one period count as modules
 * of a single declaration, different periods stay apart, and different companies are refused.
 */
#include <gtest/gtest.h>

#include "d406_fixture.h"
#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/modal.h"
#include "velmora_saft/core/store.h"

namespace store = velmora_saft::core::store;
namespace modal = velmora_saft::core::modal;
using velmora_saft::core::Value;
namespace fs = std::filesystem;
using saft_test::D406Spec;

namespace {

class ModalTest : public ::testing::Test {
protected:
    // Gives each test a home named after it, so runs do not share state. It must be set before a
    // test builds its project, as the variable holds for the whole process.
    void SetUp() override {
        home_ = saft_test::fresh_dir(std::string("modal-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        setenv("VELMORA_SAFT_HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VELMORA_SAFT_HOME");
        // The error code overload keeps a failed delete from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    // The file name matters beyond the path: warnings and refusals quote it.
    fs::path xml(const std::string& name, const D406Spec& spec) {
        const fs::path p = home_ / "in" / name;
        saft_test::write_text(p, saft_test::d406_xml(spec));
        return p;
    }
    fs::path home_;
};

// Builds a file with just the chosen sections, the way a modal declaration is split.
D406Spec only(bool master, bool gl, bool source) {
    D406Spec s;
    s.master = master;
    s.gl_transactions = gl ? 1 : 0;
    s.source = source;
    return s;
}

}  // namespace

TEST(ModalCui, NormalisesCodes) {
    // Null and empty give empty text, numbers are read as their digits, and spaces, including the
    // no-break one, are dropped. The RO prefix goes in either letter case but only once, so RORO1
    // keeps RO1.
    const std::vector<std::pair<Value, std::string>> cases = {
        {Value(), ""}, {Value(""), ""}, {Value("RO 14399840"), "14399840"}, {Value("ro14399840"), "14399840"},
        {Value("\xC2\xA0" "14399840\t"), "14399840"}, {Value(std::int64_t{14399840}), "14399840"},
        {Value("RORO1"), "RO1"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(modal::_cui(in), out) << in.to_string();
}

TEST_F(ModalTest, ThreeModuleFilesOfOnePeriodMergeQuietly) {
    const auto a = xml("m1.xml", only(true, false, false));
    const auto b = xml("m2.xml", only(false, true, false));
    auto cspec = only(false, false, true);
    cspec.cui = "ro 14399840";  // same company, other spelling
    const auto c = xml("m3.xml", cspec);
    auto p = store::Project::build({a, b, c});
    // The streamed front() is evaluated only when the check fails, so it never touches an empty
    // list.
    EXPECT_TRUE(p->meta().warnings.empty()) << p->meta().warnings.front();
    EXPECT_EQ(p->scalar("SELECT count(*) FROM header_bank").as_int(), 1);
    // The three files repeat the same bank row; the one kept belongs to the first file loaded. The
    // header table still has a row per file.
    EXPECT_EQ(p->scalar("SELECT min(_file) FROM header_bank").as_int(), 0);
    EXPECT_EQ(p->count("header"), 3);
    EXPECT_EQ(modal::describe(*p),
              "SAF-T modal: 3 fișiere unite pentru analiză (MasterFiles (nomenclatoare); registrul jurnal; "
              "SourceDocuments (facturi, plăți)).");
}

// The repeated section is reported against the first file that has it: a with b, then a with c,
// but not b with c. The missing module comes after the duplicates.
TEST_F(ModalTest, DuplicateAndMissingModulesAreWarnedInOrder) {
    const auto a = xml("a.xml", only(true, false, false));
    const auto b = xml("b.xml", only(true, false, true));
    const auto c = xml("c.xml", only(true, false, false));
    auto p = store::Project::build({a, b, c});
    const std::vector<std::string> expected = {
        "Secțiunea MasterFiles (nomenclatoare) apare în două fișiere pentru aceeași perioadă (2025-01-01 \u2013 "
        "2025-01-31): a.xml și b.xml. Dacă același modul a fost încărcat de două ori, sumele sunt dublate.",
        "Secțiunea MasterFiles (nomenclatoare) apare în două fișiere pentru aceeași perioadă (2025-01-01 \u2013 "
        "2025-01-31): a.xml și c.xml. Dacă același modul a fost încărcat de două ori, sumele sunt dublate.",
        "Declarația modală pentru 2025-01-01 \u2013 2025-01-31 nu conține: registrul jurnal. Testele care au nevoie "
        "de aceste secțiuni nu rulează.",
    };
    std::vector<std::string> got = p->meta().warnings;
    // The reader may add its own warnings first; the multi-file ones come last.
    ASSERT_GE(got.size(), expected.size());
    // Keeps only the last three warnings, so the order is still checked exactly.
    got.erase(got.begin(), got.end() - static_cast<std::ptrdiff_t>(expected.size()));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(p->scalar("SELECT count(*) FROM header_bank").as_int(), 1);
}

// Two complete files with different periods are not modules of one declaration: both bank rows
// stay and describe returns nothing.
TEST_F(ModalTest, ConsecutiveMonthsStayApart) {
    auto feb = D406Spec{};
    feb.start = "2025-02-01";
    feb.end = "2025-02-28";
    auto p = store::Project::build({xml("ian.xml", D406Spec{}), xml("feb.xml", feb)});
    EXPECT_TRUE(p->meta().warnings.empty());
    EXPECT_EQ(p->scalar("SELECT count(*) FROM header_bank").as_int(), 2);
    EXPECT_EQ(modal::describe(*p), "");
}

TEST_F(ModalTest, DifferentCompaniesAreRefusedListingEveryFile) {
    auto other = D406Spec{};
    other.cui = "RO18547290";
    auto none = D406Spec{};
    // A file without a code is still listed, marked as missing, so the user sees every file in
    // load order.
    none.cui = "";
    try {
        store::Project::build({xml("a.xml", D406Spec{}), xml("b.xml", none), xml("c.xml", other)});
        FAIL();
    } catch (const velmora_saft::core::SaftError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Fișierele încărcate împreună sunt ale unor societăți diferite:\n\n"
                  "\u2022 a.xml: CUI 14399840\n\u2022 b.xml: CUI (lipsă)\n\u2022 c.xml: CUI 18547290\n\n"
                  "Încărcați împreună doar modulele aceleiași declarații (sau lunile aceleiași societăți).");
    }
}
