#pragma once
// Projects for the engine and catalogue tests: an empty project with every data table, the
// nomenclatures, the tax-code view and the working views; tests write the few rows they need.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "d406_fixture.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/value.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"

namespace saft_test {

inline std::unique_ptr<velmora_saft::core::store::Project> empty_project(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    auto p = std::make_unique<velmora_saft::core::store::Project>(dir / "p.duckdb");
    p->load_nomenclatures();
    p->finalize();
    return p;
}

// A fresh folder and empty project per test.
class ProjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fresh_dir(std::string(info->test_suite_name()) + "-" + info->name());
        p_ = empty_project(dir_);
    }
    void TearDown() override {
        p_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    void exec(const std::string& sql) { p_->con.execute(sql); }
    velmora_saft::core::Frame query(const std::string& sql) { return p_->sql(sql); }
    // Every row of a query as text cells ("" for null), for compact comparisons.
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        for (const auto& r : p_->sql(sql).rows) {
            std::vector<std::string> cells;
            for (const auto& v : r) cells.push_back(v.is_null() ? "NULL" : v.to_string());
            out.push_back(std::move(cells));
        }
        return out;
    }
    std::filesystem::path dir_;
    std::unique_ptr<velmora_saft::core::store::Project> p_;
};

// One case of a catalogue test: rows to write, and how many problem rows the test must find.
struct RuleCase {
    const char* name;
    std::string setup;
    std::int64_t count;
};

// Runs catalogue tests by id on the empty project.
class RuleCaseTest : public ProjectTest {
protected:
    velmora_saft::rules::engine::Result run(const std::string& id) {
        return velmora_saft::rules::engine::run_rules(*p_, {*velmora_saft::rules::catalog::BY_ID->at(id)}).at(0);
    }

    // Every case on the same empty project, inside a transaction that is rolled back afterwards.
    void check(const std::string& id, const std::string& common, const std::vector<RuleCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(id + " / " + c.name);
            exec("BEGIN TRANSACTION");
            if (!common.empty()) exec(common);
            if (!c.setup.empty()) exec(c.setup);
            const auto r = run(id);
            EXPECT_EQ(r.status, c.count ? "fail" : "ok") << r.note;
            EXPECT_EQ(r.count, c.count);
            exec("ROLLBACK");
        }
    }
};

}  // namespace saft_test
