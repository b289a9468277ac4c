/*
 * Tests how a project copies nomen.json into its nomen_ tables and how the tax codes get their
 * d300 columns from the separate mapping. The fixture points the resource lookup at a private
 * folder, so a test writes its JSON first, then opens a project, loads, and reads the tables back
 * through SQL. Opening an older project file is covered too, both read-only and writable. The last
 * test runs without the fixture, on the resources of the build.
 */
#include <gtest/gtest.h>

#include "d406_fixture.h"
#include "velmora_saft/core/db.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/fiscal/mapping.h"
#include "velmora_saft/resources.h"

namespace store = velmora_saft::core::store;
namespace db = velmora_saft::core::db;
namespace fs = std::filesystem;

namespace {

// A resource folder of the test's own, through the extraction-folder hook of the resource lookup.
class NomenTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = saft_test::fresh_dir(std::string("nomen-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        setenv("VELMORA_SAFT_EXTRACT_DIR", dir_.c_str(), 1);
    }
    // The variable belongs to the process, so leaving it set would send later tests to a deleted
    // folder. The error code keeps a failed removal from throwing.
    void TearDown() override {
        unsetenv("VELMORA_SAFT_EXTRACT_DIR");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void nomen(const std::string& json) { saft_test::write_text(dir_ / "velmora_saft" / "resources" / "nomen.json", json); }
    std::unique_ptr<store::Project> project() { return std::make_unique<store::Project>(dir_ / "p.duckdb"); }
    fs::path dir_;
};

// Not valid JSON until with_methods replaces PM. The repeats, the null sheet, the start that is no
// date and the BANCI plan that account_plans lacks feed the checks below.
const char* BASE = R"({"version": "2026-01-01", "source": "x",
 "tax_codes": [
   {"code": "310309", "sheet": "L", "kind": "L", "rate": 19, "description": "Livrări 19%", "start": "2017-01-01", "end": "", "d300": "9", "d300_old": "9"},
   {"code": "310309", "sheet": "A", "kind": "A", "rate": 19, "description": "Achiziții", "start": "nu e dată", "end": "2025-07-31"},
   {"code": "999999", "sheet": null, "kind": "L", "rate": 0, "description": "fără", "start": "", "end": ""}],
 "plan_by_basis": {"A": "general", "I": "general", "BANCI": "banci"},
 "account_plans": {"general": ["401", "4111", "401"]},
 "uom": [{"code": "KGM"}, {"code": "H87"}, {"code": "KGM"}],
 "nc8": ["01012100", "01012100"],
 "currencies": [{"code": "RON"}, {"code": "EUR"}],
 "countries": [{"code": "RO"}],
 "invoice_types": [{"code": "380"}],
 "payment_mechanisms": [{"code": "42"}],
 "asset_movements": [{"code": "1"}],
 "stock_movements": [{"code": "10"}],
 "payment_methods_duk": PM})";

std::string with_methods(const std::string& methods) {
    std::string s = BASE;
    s.replace(s.find("PM"), 2, methods);
    return s;
}

std::vector<std::string> column(store::Project& p, const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& r : p.sql(sql).rows) out.push_back(r[0].to_string());
    return out;
}

}  // namespace

TEST_F(NomenTest, ListsAreCopiedSortedAndWithoutRepeats) {
    nomen(with_methods(R"(["x|b|c", "abc", "y|", "z|02"])"));
    auto p = project();
    p->load_nomenclatures();
    EXPECT_EQ(column(*p, "SELECT code FROM nomen_uom"), (std::vector<std::string>{"H87", "KGM"}));
    EXPECT_EQ(column(*p, "SELECT code FROM nomen_nc8"), (std::vector<std::string>{"01012100"}));
    EXPECT_EQ(column(*p, "SELECT code FROM nomen_currency"), (std::vector<std::string>{"EUR", "RON"}));
    // The code is the part after the first bar, up to a second: x|b|c gives b, z|02 gives 02 and
    // y| an empty code, while abc has no bar and is left out.
    EXPECT_EQ(column(*p, "SELECT code FROM nomen_payment_method"), (std::vector<std::string>{"", "02", "b"}));
    // Accounts keep the file's order and its repeated 401, unlike the lists above. BANCI names a
    // plan that is absent and yields no rows.
    EXPECT_EQ(column(*p, "SELECT basis || ':' || account FROM nomen_accounts"),
              (std::vector<std::string>{"A:401", "A:4111", "A:401", "I:401", "I:4111", "I:401"}));
    EXPECT_EQ(p->scalar("SELECT version FROM _meta_nomen").as_text(), "2026-01-01");
    // Dates: empty or not a date gives NULL; d300 columns never come from the file.
    EXPECT_EQ(column(*p, "SELECT coalesce(start::VARCHAR, '-') FROM nomen_tax_base"),
              (std::vector<std::string>{"2017-01-01", "-", "-"}));
    EXPECT_EQ(p->scalar("SELECT count(*) FROM information_schema.columns WHERE table_name = 'nomen_tax_base' "
                        "AND column_name IN ('d300', 'd300_old')").as_int(), 0);
    // The rates in the file are whole numbers, 19 and 0, so the column type must not follow from
    // the values.
    EXPECT_EQ(p->scalar("SELECT data_type FROM information_schema.columns WHERE table_name = 'nomen_tax_base' "
                        "AND column_name = 'rate'").as_text(), "DOUBLE");
}

TEST_F(NomenTest, PaymentMethodsDefaultWhenNoneAreGiven) {
    // Both inputs leave no usable code. The second pass reopens the file filled by the first, so
    // the load has to replace the codes, not add to them.
    for (const char* methods : {"[]", R"(["no bar"])"}) {
        nomen(with_methods(methods));
        auto p = project();
        p->load_nomenclatures();
        EXPECT_EQ(column(*p, "SELECT code FROM nomen_payment_method"),
                  (std::vector<std::string>{"01", "02", "03", "99"}));
    }
}

TEST_F(NomenTest, MissingKeysAndCodesFailTheLoad) {
    nomen(R"({"version": "1", "tax_codes": []})");
    EXPECT_ANY_THROW(project()->load_nomenclatures());
    std::string bad = with_methods("[]");
    // 15 is the length of {"code": "H87"}, so the whole record is swapped for one without a code.
    bad.replace(bad.find(R"({"code": "H87"})"), 15, R"({"cod": "H87"})");
    nomen(bad);
    EXPECT_ANY_THROW(project()->load_nomenclatures());
}

TEST_F(NomenTest, TaxCodeViewJoinsTheMappingPerConnection) {
    nomen(with_methods("[]"));
    auto p = project();
    p->load_nomenclatures();
    // Without nomen.bin in this resource folder the process-wide mapping is whatever was read first;
    // the view always has one row per base row here, since no code/sheet pair repeats.
    EXPECT_EQ(p->scalar("SELECT count(*) FROM nomen_tax_codes").as_int(), 3);
    // The record with the null sheet must stay in the view, with an empty d300.
    EXPECT_EQ(p->scalar("SELECT d300 FROM nomen_tax_codes WHERE code = '999999'").as_text(), "");
    p->_attach_tax_mapping(false);  // a second attach rebuilds both objects
    EXPECT_EQ(p->scalar("SELECT count(*) FROM nomen_tax_codes").as_int(), 3);
    auto cursor = p->con.cursor();
    // The view exists only on the connection that attached it, so a plain cursor on the same
    // database does not find it.
    EXPECT_THROW(cursor.query("SELECT 1 FROM nomen_tax_codes"), db::DbError);
}

TEST_F(NomenTest, OlderFilesAreMigratedOnlyWhenWritable) {
    const fs::path file = dir_ / "old.duckdb";
    {
        auto c = db::Connection::open(file);
        c.execute("CREATE TABLE nomen_tax_codes AS SELECT '310309' AS code, 'L' AS sheet, 'L' AS kind, "
                  "'9' AS d300, '9' AS d300_old");
    }
    {
        store::Project ro(file, {.read_only = true});
        EXPECT_EQ(ro.scalar("SELECT d300 FROM nomen_tax_codes").as_text(), "9");  // stored table, unchanged
    }
    {
        // Opening is enough to migrate; no load is called. This has to follow the read-only block,
        // since it changes the file: nomen_tax_codes stops being a stored table and its records
        // move to nomen_tax_base without d300.
        store::Project rw(file);
        EXPECT_EQ(rw.scalar("SELECT count(*) FROM information_schema.tables WHERE table_name = 'nomen_tax_base' "
                            "AND table_type = 'BASE TABLE'").as_int(), 1);
        EXPECT_EQ(rw.scalar("SELECT count(*) FROM information_schema.tables WHERE table_name = 'nomen_tax_codes' "
                            "AND table_type = 'BASE TABLE'").as_int(), 0);
        EXPECT_EQ(rw.scalar("SELECT kind FROM nomen_tax_codes").as_text(), "L");
        EXPECT_EQ(rw.scalar("SELECT count(*) FROM information_schema.columns WHERE table_name = 'nomen_tax_base' "
                            "AND column_name = 'd300'").as_int(), 0);
    }
}

TEST(NomenShipped, BuiltProjectsCarryTheMappedTaxCodes) {
    const auto& rows = velmora_saft::fiscal::mapping::rows();
    ASSERT_FALSE(rows.empty()) << "the build writes nomen.bin beside the tests";
    const fs::path dir = saft_test::fresh_dir("nomen-shipped");
    store::Project p(dir / "p.duckdb");
    p.load_nomenclatures();
    EXPECT_GT(p.scalar("SELECT count(*) FROM nomen_tax_codes WHERE d300 <> ''").as_int(), 0);
    // Unlike the plain cursor above, a worker must come with the view attached and see as many
    // rows as the project.
    auto w = p.worker();
    EXPECT_EQ(w->scalar("SELECT count(*) FROM nomen_tax_codes").as_int(), p.scalar("SELECT count(*) FROM nomen_tax_codes").as_int());
}
