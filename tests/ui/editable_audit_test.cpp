// The results grids of the whole catalogue, over the example declaration with faults planted in
// it: every cell the user may correct shows the very field its correction changes.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "d406_fixture.h"
#include "duk_kit.h"
#include "velmora_saft/core/db.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"
#include "velmora_saft/ui/editable_audit.h"
#include "velmora_saft/ui/models.h"
#include "velmora_saft/ui/pages.h"

namespace fs = std::filesystem;
namespace A = velmora_saft::ui::editable_audit;
namespace E = velmora_saft::rules::engine;
namespace M = velmora_saft::ui::models;
using velmora_saft::core::Value;
using velmora_saft::core::store::Project;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the first occurrence; the fixture must hold it.
void plant(std::string& xml, const std::string& from, const std::string& to) {
    const auto at = xml.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    xml.replace(at, from.size(), to);
}

// Test id -> its editable columns with their counts, for every failed test.
std::map<std::string, std::vector<A::Column>> audit_catalogue(Project& p) {
    std::map<std::string, std::vector<A::Column>> out;
    for (const E::Result& r : E::run_rules(p, *velmora_saft::rules::catalog::RULES)) {
        if (!r.failed()) continue;
        const std::string table = E::table_name(r.rule.id);
        const auto section = velmora_saft::ui::pages::section_case(p, table);
        M::LazyOptions o;
        o.fields = r.rule.fields;
        M::LazyQueryModel m(p, "SELECT " + (section ? *section + ", " : std::string()) + "* FROM " +
                                   velmora_saft::core::db::quote_ident(table), nullptr, o);
        out[r.rule.id] = A::audit(m);
    }
    return out;
}

}  // namespace

TEST(EditableAudit, SameValueComparesExactlyAcrossNumberTypes) {
    const struct {
        Value a, b;
        bool same;
    } cases[] = {
        {Value(), Value(), true},
        {Value(), Value(std::string()), false},
        {Value(velmora_saft::core::Decimal{183284, 2}), Value(velmora_saft::core::Decimal{1832840, 3}), true},
        {Value(velmora_saft::core::Decimal{183284, 2}), Value(velmora_saft::core::Decimal{512444, 2}), false},
        {Value(std::int64_t{19}), Value(19.0), true},
        {Value(std::string("19")), Value(std::int64_t{19}), false},
        {Value(std::string("RO")), Value(std::string("RO")), true},
    };
    for (const auto& c : cases) EXPECT_EQ(A::same(c.a, c.b), c.same) << c.a.to_string() << " / " << c.b.to_string();
}

// A NaN cell shows the NaN stored in its field: no mismatch (the check reported "nan" against "nan").
TEST(EditableAudit, NanIsTheSameAsNan) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        Value a, b;
        bool same;
    } cases[] = {
        {Value(nan), Value(nan), true},
        {Value(nan), Value(-nan), true},
        {Value(nan), Value(0.0), false},
        {Value(1.5), Value(nan), false},
        {Value(nan), Value(), false},
        {Value(nan), Value(std::string("nan")), false},
    };
    for (const auto& c : cases) EXPECT_EQ(A::same(c.a, c.b), c.same) << c.a.to_string() << " / " << c.b.to_string();
}

TEST(EditableAudit, EveryEditableResultCellShowsTheFieldItCorrects) {
    saft_test::TempDir home("editable");
    saft_test::ScopedEnv env("VELMORA_SAFT_HOME", home.path.string());
    std::string xml = read_all(fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml");
    plant(xml, "<Amount>10464.00</Amount>", "<Amount>10474.00</Amount>");  // an unbalanced note
    plant(xml, "<TaxCode>301102</TaxCode>\n            <TaxPercentage>9</TaxPercentage>",
          "<TaxCode>301102</TaxCode>\n            <TaxPercentage>999</TaxPercentage>");
    plant(xml, "<TaxCode>301101</TaxCode>\n            <TaxPercentage>19</TaxPercentage>",
          "<TaxCode>399999</TaxCode>\n            <TaxPercentage>19</TaxPercentage>");
    plant(xml, "<City>Iași</City>", "");
    plant(xml, "RO43BRDE270SV49213452700", "RO43BRDE270SV49213452701");
    const fs::path file = home.path / "plantat.xml";
    saft_test::write_text(file, xml);
    auto project = Project::build({file});

    const auto tests = audit_catalogue(*project);
    for (const auto& [id, columns] : tests)
        for (const A::Column& c : columns)
            EXPECT_EQ(c.mismatches, 0) << id << " " << c.name << ": " << (c.examples.empty() ? "" : c.examples[0]);

    auto columns_of = [&](const std::string& id) {
        std::set<std::string> names;
        if (auto it = tests.find(id); it != tests.end())
            for (const A::Column& c : it->second) names.insert(c.name);
        return names;
    };
    // The note's totals are sums: nothing of a grouped row reaches one of its lines.
    ASSERT_TRUE(tests.count("VMR-B.01"));
    EXPECT_EQ(columns_of("VMR-B.01"), std::set<std::string>{});
    // A line's own amounts and its VAT block's fields are correctable; recomputed ones are not.
    EXPECT_TRUE(columns_of("ANAF-I.17").count("Amount (RON)"));
    EXPECT_FALSE(columns_of("ANAF-I.17").count("Diferență"));
    EXPECT_TRUE(columns_of("VMR-V.02").count("TaxPercentage"));
    EXPECT_TRUE(columns_of("ANAF-I.06").count("Partener"));
    EXPECT_TRUE(columns_of("VMR-N.07").count("IBAN"));
    EXPECT_TRUE(columns_of("VMR-V.03").count("TaxCode"));
}
