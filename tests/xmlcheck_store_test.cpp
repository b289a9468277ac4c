// The XML-check store on real projects: findings tied to rows and columns, status notes, the
// stamp that makes the work happen once, the stand-in kit, and the tests' SELECT.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "d406_fixture.h"
#include "duk_kit.h"
#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/duk.h"
#include "velmora_saft/rules/engine.h"
#include "velmora_saft/rules/xmlcheck.h"

namespace fs = std::filesystem;
namespace xc = velmora_saft::rules::xmlcheck;
namespace store = velmora_saft::core::store;
using velmora_saft::core::Frame;
using velmora_saft::core::Value;
using saft_test::FakeKit;
using saft_test::fresh_dir;
using saft_test::ScopedEnv;
using saft_test::write_text;

namespace {

std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Throws when the text is missing or comes twice, so a changed fixture fails loudly instead of
// giving a file without the intended fault. The second search starts at at + 1 and so also finds
// an overlapping match.
std::string replaced_once(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    if (at == std::string::npos || text.find(from, at + 1) != std::string::npos)
        throw std::runtime_error("not exactly once: " + std::string(from));
    return text.replace(at, from.size(), to);
}

// The complete declaration with an amount written with a comma and an empty transaction date.
std::string faulty_declaration() {
    std::string x = saft_test::slurp(fs::path(SAFT_TEST_FIXTURES) / "xsd" / "d406_complet.xml");
    // The description singles out one of the amounts, and the newlines and tabs must match the
    // fixture exactly. Neither replacement adds or removes a newline, so the line numbers expected
    // below are those of the fixture itself.
    x = replaced_once(x, "<Description>TVA colectată</Description>\n\t\t\t\t\t<CreditAmount>\n\t\t\t\t\t\t<Amount>190.00</Amount>",
                      "<Description>TVA colectată</Description>\n\t\t\t\t\t<CreditAmount>\n\t\t\t\t\t\t<Amount>190,00</Amount>");
    x = replaced_once(x, "<TransactionDate>2024-03-05</TransactionDate>\n\t\t\t\t<SourceID>admin</SourceID>\n\t\t\t\t<TransactionType>",
                      "<TransactionDate></TransactionDate>\n\t\t\t\t<SourceID>admin</SourceID>\n\t\t\t\t<TransactionType>");
    return x;
}

// One record of _xml_checks without its message, which the tests check separately. table, row and
// col are empty for a finding that couldn't be tied to a row.
struct Row {
    std::string src, kind;
    std::int64_t file, line;
    std::string path, element;
    std::optional<std::string> table;
    std::optional<std::int64_t> row;
    std::optional<std::string> col;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Row& r) {
    return o << r.src << "/" << r.kind << " f" << r.file << " l" << r.line << " [" << r.path << "] " << r.element << " "
             << r.table.value_or("-") << "#" << (r.row ? std::to_string(*r.row) : "-") << " " << r.col.value_or("-");
}

std::optional<std::string> text_or_none(const Value& v) {
    if (v.is_null()) return std::nullopt;
    return v.as_text();
}

std::vector<Row> stored(store::Project& p) {
    // The columns are read by position below, so this list and the indexes must change together.
    // There is no ORDER BY: expected lists follow the order in which the table gives the rows.
    const Frame f = p.sql("SELECT src, kind, _file, line, path, element, _table, _row, col FROM _xml_checks");
    std::vector<Row> out;
    for (const auto& r : f.rows)
        out.push_back({r[0].as_text(), r[1].as_text(), r[2].as_int(), r[3].as_int(), r[4].as_text(), r[5].as_text(),
                       text_or_none(r[6]), r[7].is_null() ? std::nullopt : std::optional<std::int64_t>(r[7].as_int()),
                       text_or_none(r[8])});
    return out;
}

class XmlCheckStore : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_dir("xmlcheck-" + test_name());
        for (const char* d : {"home", "tmp"}) fs::create_directories(dir_ / d);
        env_.push_back(std::make_unique<ScopedEnv>("VELMORA_SAFT_HOME", (dir_ / "data").string()));
        env_.push_back(std::make_unique<ScopedEnv>("HOME", (dir_ / "home").string()));
        env_.push_back(std::make_unique<ScopedEnv>("TMPDIR", (dir_ / "tmp").string()));
        // With no value here and an empty HOME, tests start without a kit; those that need one
        // call use_kit.
        env_.push_back(std::make_unique<ScopedEnv>("VELMORA_DUK", std::nullopt));
    }
    void TearDown() override {
        env_.clear();
        fs::remove_all(dir_);
    }
    fs::path xml(const std::string& name, const std::string& content) {
        write_text(dir_ / name, content);
        return dir_ / name;
    }
    // The override stays in env_ until TearDown, so it holds for the rest of the test. It also
    // works after a project was built, because ensure looks for the kit anew.
    void use_kit(const FakeKit& kit) { env_.push_back(std::make_unique<ScopedEnv>("VELMORA_DUK", kit.root().string())); }

    fs::path dir_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// The amount with the comma sits in the second TransactionLine, so it belongs to row 2 of
// gl_entries. The element is Amount but the column is CreditAmount, the step above it. The path
// shows an index where it isn't 1.
const Row XSD_AMOUNT{"XSD", "format", 0, 350,
                     "GeneralLedgerEntries › Journal › Transaction › TransactionLine (2) › CreditAmount › Amount", "Amount",
                     "gl_entries", 2, "CreditAmount"};
const Row XSD_DATE{"XSD", "lipsa", 0, 310, "GeneralLedgerEntries › Journal › Transaction › TransactionDate", "TransactionDate",
                   "gl_entries", 1, "TransactionDate"};

}  // namespace

TEST_F(XmlCheckStore, SchemaFindingsWithoutAKit) {
    auto p = store::Project::build({xml("a.xml", faulty_declaration())});
    xc::ensure(*p);
    const auto rows = stored(*p);
    EXPECT_EQ(rows, (std::vector<Row>{XSD_DATE, XSD_AMOUNT}));
    EXPECT_EQ(xc::status(*p, "XSD"), "");
    EXPECT_EQ(xc::status(*p, "DUK"), xc::NOT_INSTALLED_NOTE);
    // The stamp ends with the kit's directory; nothing after the bar means there was no kit. When
    // one appears the stamp differs and the checks run again.
    EXPECT_EQ(xc::_meta(*p, "xml_checks"), "1|");

    const Frame f = p->sql(xc::sql("XSD", {"lipsa", "format"}));
    EXPECT_EQ(f.columns, (std::vector<std::string>{"_table", "_row", "_line", "Element", "Câmp", "Mesaj",
                                                   "Locul în fișier", "Linia XML"}));
    ASSERT_EQ(f.rows.size(), 2u);
    EXPECT_EQ(f.rows[0][2].as_int(), 310);  // by file, then line
    EXPECT_EQ(f.rows[0][5].as_text(), "Câmpul TransactionDate este gol; schema cere o valoare.");
    EXPECT_NE(f.rows[1][5].as_text().find("„190,00”"), std::string::npos);
    EXPECT_EQ(p->sql(xc::sql("XSD", {"ordine"})).rows.size(), 0u);
    EXPECT_EQ(p->sql(xc::sql("DUK", {"regula"})).rows.size(), 0u);
}

TEST_F(XmlCheckStore, ComputedOncePerStamp) {
    auto p = store::Project::build({xml("a.xml", faulty_declaration())});
    xc::ensure(*p);
    // Emptying the table but leaving the stamp is the probe: a second computation would bring the
    // two findings back.
    p->con.execute("DELETE FROM _xml_checks");
    xc::ensure(*p);  // same stamp: nothing is read or written
    EXPECT_EQ(p->count(xc::TABLE), 0);

    const FakeKit kit(dir_ / "K");
    use_kit(kit);
    xc::ensure(*p);  // a kit appeared: both sources again
    // Both are schema findings, as the kit in its default mode reports none. Its one call is for
    // the project's single file.
    EXPECT_EQ(p->count(xc::TABLE), 2);
    EXPECT_EQ(kit.calls().size(), 1u);
    EXPECT_EQ(xc::_meta(*p, "xml_checks"), "1|" + kit.dist().string());
    EXPECT_EQ(xc::status(*p, "DUK"), "");
    xc::ensure(*p);
    EXPECT_EQ(kit.calls().size(), 1u);

    // No table (dropped): computed again.
    p->con.execute("DROP TABLE _xml_checks");
    // The stamp still matches here, so the missing table alone must bring the work back, a new kit
    // run included.
    xc::ensure(*p);
    EXPECT_EQ(kit.calls().size(), 2u);
    EXPECT_EQ(p->count(xc::TABLE), 2);
}

TEST_F(XmlCheckStore, ValidatorFindingsAreLocated) {
    const FakeKit kit(dir_ / "K");
    kit.mode("sidecar");
    // A finding takes two lines: the path, with an index after each step, then the kind and the
    // message. BankAccount (2) must be matched by its index, and Nimic stands for an element that
    // can't be found.
    kit.errors(
        "E: Header (1) sectiune Company (1) sectiune BankAccount (2) sectiune BankAccountNumber (1)\n"
        " eroare atribut: BankAccountNumber invalid\n"
        "W: GeneralLedgerEntries (1) sectiune Journal (1) sectiune Transaction (1) sectiune TransactionDate (1)\n"
        " atentionare: data lipsește\n"
        "F: SourceDocuments (1) sectiune Nimic (1)\n"
        " eroare structura: lipsește\n");
    use_kit(kit);
    auto p = store::Project::build({xml("a.xml", faulty_declaration())});
    xc::ensure(*p);
    const std::vector<Row> expected{
        XSD_DATE,
        XSD_AMOUNT,
        {"DUK", "atribut", 0, 38, "Header › Company › BankAccount (2) › BankAccountNumber", "BankAccountNumber", "header_bank", 2,
         "BankAccountNumber"},
        {"DUK", "atentionare", 0, 310, "GeneralLedgerEntries › Journal › Transaction › TransactionDate", "TransactionDate",
         "gl_entries", 1, "TransactionDate"},
        {"DUK", "structura", 0, 0, "SourceDocuments › Nimic", "Nimic", std::nullopt, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(stored(*p), expected);
    const auto calls = kit.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The period follows the $ argument, as year and month without a leading zero; this
    // declaration is for March 2024.
    EXPECT_EQ(std::vector<std::string>(calls[0].args.begin() + 8, calls[0].args.end()),
              (std::vector<std::string>{"$", "an=2024", "luna=3"}));
    EXPECT_EQ(calls[0].args[5], "D406");
    const Frame f = p->sql(xc::sql("DUK", {"atribut"}));
    ASSERT_EQ(f.rows.size(), 1u);
    EXPECT_EQ(f.rows[0][4].as_text(), "BankAccountNumber");
    EXPECT_EQ(f.rows[0][5].as_text(), "BankAccountNumber invalid");
}

// A cancelled run of the kit is no note: it reaches the caller, through the tests' preparation
// too, and nothing is stored, so the next analysis runs the kit again.
TEST_F(XmlCheckStore, ACancelledKitRunStoresNothing) {
    const FakeKit kit(dir_ / "K");
    kit.mode("hang");
    use_kit(kit);
    auto p = store::Project::build({xml("a.xml", faulty_declaration())});
    {
        // The condition turns true once the kit has logged its call, so the cancel strikes while
        // the kit hangs and not before it starts.
        const velmora_saft::rules::duk::CancelScope cancel([&] { return !kit.calls().empty(); });
        EXPECT_THROW(xc::ensure(*p), velmora_saft::core::InterruptedError);
        EXPECT_EQ(xc::_meta(*p, "xml_checks"), "");
        // With the old log still there the condition would be true from the start, so the second
        // run could be cancelled before its kit began. Removing it also restarts the count: the 1
        // below is the run started by run_rules.
        fs::remove(kit.dist() / "calls.log");
        const std::vector<velmora_saft::rules::engine::Rule> duk_test{*velmora_saft::rules::catalog::BY_ID->at("DUK-01")};
        EXPECT_THROW(velmora_saft::rules::engine::run_rules(*p, duk_test), velmora_saft::core::InterruptedError);
    }
    EXPECT_EQ(kit.calls().size(), 1u);
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
    kit.mode("ok");
    xc::ensure(*p);
    // One call came from run_rules and one from this ensure, which ran the kit because the
    // cancelled runs had stored no stamp.
    EXPECT_EQ(kit.calls().size(), 2u);
    EXPECT_EQ(xc::status(*p, "DUK"), "");
}

TEST_F(XmlCheckStore, NotesOfFilesThatCannotBeChecked) {
    saft_test::D406Spec spec;
    const fs::path a = xml("a.xml", saft_test::d406_xml(spec));
    spec.start = "2025-02-01";
    spec.end = "";  // no end date: the start gives the period
    const fs::path b = xml("b.xml", saft_test::d406_xml(spec));
    // A module without a header of its own has no period.
    const fs::path c = xml("c.xml", "<AuditFile xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\"><MasterFiles/></AuditFile>");
    const FakeKit kit(dir_ / "K");
    use_kit(kit);
    auto p = store::Project::build({a, b, c});
    xc::ensure(*p);
    // a.xml and b.xml have a period and leave no note. c.xml isn't handed to the kit, hence two
    // calls for three files.
    EXPECT_EQ(xc::status(*p, "DUK"), "c.xml: perioada din Header nu poate fi citită.");
    const auto calls = kit.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args.back(), "luna=1");
    // Index 8 is the $ argument, so year and month are at 9 and 10.
    EXPECT_EQ(calls[1].args[9], "an=2025");
    EXPECT_EQ(calls[1].args[10], "luna=2");

    fs::remove(a);
    fs::remove(b);
    // The stamp holds nothing about the files, so removing them wouldn't change it; dropping the
    // table forces a new computation.
    p->con.execute("DROP TABLE _xml_checks");
    xc::ensure(*p);
    // Notes are joined by a space in file order. A missing file is noted under both sources, while
    // an unreadable period matters to the kit alone.
    EXPECT_EQ(xc::status(*p, "XSD"), "a.xml nu mai există pe disc. b.xml nu mai există pe disc.");
    EXPECT_EQ(xc::status(*p, "DUK"),
              "a.xml nu mai există pe disc. b.xml nu mai există pe disc. c.xml: perioada din Header nu poate fi citită.");
}

TEST_F(XmlCheckStore, WithoutAKitOnlyTheNotInstalledNote) {
    const fs::path a = xml("a.xml", saft_test::d406_xml({}));
    auto p = store::Project::build({a});
    // With the file gone and no kit, DUK gives just the not-installed note and leaves the missing
    // file to XSD.
    fs::remove(a);
    xc::ensure(*p);
    EXPECT_EQ(xc::status(*p, "XSD"), "a.xml nu mai există pe disc.");
    EXPECT_EQ(xc::status(*p, "DUK"), xc::NOT_INSTALLED_NOTE);
    EXPECT_EQ(p->count(xc::TABLE), 0);
}

TEST_F(XmlCheckStore, AFileThatBrokeAfterReadingStillGivesItsNotes) {
    const FakeKit kit(dir_ / "K");
    kit.mode("sidecar");
    kit.errors("E: Header (1) sectiune Company (1)\n eroare regula: x\n");
    use_kit(kit);
    const fs::path a = xml("a.xml", saft_test::d406_xml({}));
    auto p = store::Project::build({a});
    write_text(a, "<AuditFile>\n<Header>\n</AuditFile>\n");
    xc::ensure(*p);
    EXPECT_EQ(xc::status(*p, "XSD").rfind("a.xml: ", 0), 0u) << xc::status(*p, "XSD");
    EXPECT_NE(xc::status(*p, "XSD").find("line 3"), std::string::npos);
    // The kit's finding stays, unplaced: locating stops at the fault.
    EXPECT_EQ(stored(*p), (std::vector<Row>{{"DUK", "regula", 0, 0, "Header › Company", "Company", std::nullopt,
                                              std::nullopt, std::nullopt}}));
}

TEST_F(XmlCheckStore, FailedRunsAndSchemaFailuresAreNotes) {
    const FakeKit kit(dir_ / "K");
    kit.mode("nofile");
    kit.output("kitul a căzut");
    use_kit(kit);
    std::string odd = saft_test::d406_xml({});
    // The escaped ampersand makes the namespace urn:a&b. The schema can't be compiled for it,
    // which must end as a note and not as an exception.
    odd = replaced_once(odd, "xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\"", "xmlns=\"urn:a&amp;b\"");
    auto p = store::Project::build({xml("a.xml", odd)});
    xc::ensure(*p);
    EXPECT_EQ(xc::status(*p, "DUK"), "a.xml: DUK nu a produs rezultat: kitul a căzut");
    EXPECT_EQ(xc::status(*p, "XSD").rfind("a.xml: Schema XSD nu poate fi compilată", 0), 0u) << xc::status(*p, "XSD");
    // The stamp is stored although both sources failed, unlike after a cancel, so the failure
    // isn't tried again while the kit and the table stay as they are.
    EXPECT_EQ(xc::_meta(*p, "xml_checks"), "1|" + kit.dist().string());
}

TEST_F(XmlCheckStore, DeclarationTypeGoesToTheKit) {
    const FakeKit kit(dir_ / "K");
    use_kit(kit);
    // The declaration type follows the namespace: d406t there becomes D406T in the kit's sixth
    // argument.
    std::string t = replaced_once(saft_test::d406_xml({}), "d406:declaratie", "d406t:declaratie");
    auto p = store::Project::build({xml("t.xml", t)});
    xc::ensure(*p);
    ASSERT_EQ(kit.calls().size(), 1u);
    EXPECT_EQ(kit.calls()[0].args[5], "D406T");
}

TEST_F(XmlCheckStore, AProjectWithoutFiles) {
    auto p = store::Project::build({});
    xc::ensure(*p);
    EXPECT_EQ(p->count(xc::TABLE), 0);
    EXPECT_EQ(xc::status(*p, "XSD"), "");
    EXPECT_EQ(xc::status(*p, "DUK"), xc::NOT_INSTALLED_NOTE);
}

TEST(XmlCheckHelpers, PrettyChainsAndUnreadableMeta) {
    EXPECT_EQ(xc::_pretty({{"GeneralLedgerEntries", 1}, {"Journal", 2}, {"Transaction", 15}, {"TransactionLine", 1},
                           {"DebitAmount", 1}, {"Amount", 1}}),
              "GeneralLedgerEntries › Journal (2) › Transaction (15) › TransactionLine › DebitAmount › Amount");
    EXPECT_EQ(xc::_pretty({}), "");
    // Kinds go into the IN list as quoted text. line is selected twice, as _line and as the column
    // with the Romanian heading.
    EXPECT_EQ(xc::sql("DUK", {"regula"}),
              "SELECT _table, _row, line AS _line, element AS \"Element\", col AS \"Câmp\", message AS \"Mesaj\", "
              "path AS \"Locul în fișier\", line AS \"Linia XML\" FROM _xml_checks WHERE src = 'DUK' AND kind IN "
              "('regula') ORDER BY _file, line");
}
