// The projects on disk say which analyses hold the user's work: pruning keeps those and the ones
// another window holds or wrote lately; the files' current analysis is read from all their projects.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "d406_fixture.h"
#include "velmora_saft/core/db.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/rules/engine.h"
#include "other_process.h"

namespace {

using saft_test::OtherProcessLock;

namespace fs = std::filesystem;
namespace store = velmora_saft::core::store;

struct StoreScan : ::testing::Test {
    saft_test::TempDir dir{"store-scan"};
    void SetUp() override { setenv("VELMORA_SAFT_HOME", (dir.path / "home").c_str(), 1); }
    void TearDown() override { unsetenv("VELMORA_SAFT_HOME"); }
    fs::path xml(const std::string& name, const saft_test::D406Spec& spec = {}) {
        const fs::path p = dir.path / "in" / name;
        saft_test::write_text(p, saft_test::d406_xml(spec));
        return p;
    }
};

void add_work(store::Project& p, int edits, int reviews) {
    velmora_saft::editor::model::count_edits(p);  // creates the table
    if (edits > 0)
        p.con.execute("INSERT INTO _edits (id, tbl, row_id, col, old, new, file) SELECT range + 1, 'gl_entries', 1, "
                      "'Description', 'D', 'X' || range, 0 FROM range(" + std::to_string(edits) + ")");
    p.con.execute("CREATE TABLE IF NOT EXISTS _review (rule_id VARCHAR PRIMARY KEY, decision VARCHAR, comment VARCHAR, "
                  "reviewed_at TIMESTAMP)");
    for (int i = 0; i < reviews; ++i)
        velmora_saft::rules::engine::set_review(p, "T" + std::to_string(i), "Fals pozitiv", "");
}

void age(const fs::path& p, int days) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
}

}  // namespace

// Forty days unused by its file's time: a project goes only when nothing says it is still in use.
TEST_F(StoreScan, PruningKeepsWorkOtherWindowsAndRecentLogs) {
    const struct {
        const char* what;
        int edits, reviews;
        bool held;       // another process has it open
        int wal_days;    // age of a ".wal" beside it; -1: none
        bool pruned;
    } cases[] = {
        {"nothing in use", 0, 0, false, -1, true},
        {"an old log too", 0, 0, false, 40, true},
        {"a pending correction", 1, 0, false, -1, false},
        {"a review", 0, 1, false, -1, false},
        {"open in another window", 0, 0, true, -1, false},
        {"its log written today", 0, 0, false, 0, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path f = xml("p" + std::to_string(n++) + ".xml");
        fs::path db;
        {
            auto p = store::Project::build({f});
            db = p->db_path;
            add_work(*p, c.edits, c.reviews);
        }
        const fs::path wal = db.string() + ".wal";
        if (c.wal_days >= 0) {
            saft_test::write_text(wal, "");
            age(wal, c.wal_days);
        }
        age(db, 40);
        {
            std::optional<OtherProcessLock> other;
            if (c.held) {
                other.emplace(db);
                ASSERT_TRUE(other->locked());
            }
            EXPECT_EQ(store::prune_old_projects(), c.pruned ? 1 : 0);
            EXPECT_EQ(fs::exists(db), !c.pruned);
            EXPECT_EQ(fs::exists(wal), !c.pruned && c.wal_days >= 0);
        }
        if (!c.pruned) {
            const store::StoredProject look = store::look_at(db);
            EXPECT_EQ(look.reach, store::Reach::read);
            ASSERT_TRUE(look.work);
            EXPECT_EQ(look.work->edits, c.edits);
            EXPECT_EQ(look.work->reviews, c.reviews);
        }
        fs::remove(db);
        fs::remove(wal);
    }
}

// What each project says of itself, whatever stops the look; nothing throws.
TEST_F(StoreScan, EveryProjectOfTheFolderIsLookedAtWithoutThrowing) {
    const fs::path f = xml("a.xml");
    fs::path db;
    {
        auto p = store::Project::build({f});
        db = p->db_path;
        add_work(*p, 2, 1);
    }
    const fs::path folder = db.parent_path();
    const fs::path damaged = folder / "0123456789abcdef.duckdb";
    saft_test::write_text(damaged, "no database");
    const fs::path aside = folder / "0123456789abcdef.deteriorat-1.duckdb";
    saft_test::write_text(aside, "no database");
    const fs::path held = folder / "fedcba9876543210.duckdb";
    fs::copy_file(db, held);
    // Its file gone behind a loop of links.
    fs::remove(f);
    fs::create_symlink(f.filename(), f);

    OtherProcessLock other(held);
    ASSERT_TRUE(other.locked());
    const auto all = store::stored_projects(dir.path / "home" / "Velmora SAF-T");
    ASSERT_EQ(all.size(), 4u);
    std::map<fs::path, store::StoredProject> by;
    for (const auto& p : all) by.emplace(p.path, p);
    const store::StoredProject& mine = by.at(db);
    EXPECT_EQ(mine.reach, store::Reach::read);
    EXPECT_TRUE(mine.complete);
    EXPECT_EQ(mine.files, std::vector<std::string>{f.string()});
    EXPECT_EQ(mine.company, "Societatea Test SRL");
    EXPECT_EQ(mine.cui, "RO14399840");
    EXPECT_EQ(mine.period, "2025-01-01 – 2025-01-31");
    ASSERT_TRUE(mine.work);
    EXPECT_EQ(mine.work->edits, 2);
    EXPECT_EQ(mine.work->reviews, 1);
    EXPECT_TRUE(mine.unreachable);
    EXPECT_FALSE(mine.stale);
    EXPECT_EQ(by.at(damaged).reach, store::Reach::damaged);
    EXPECT_FALSE(by.at(damaged).work);
    EXPECT_FALSE(by.at(damaged).may_hold_work());
    EXPECT_TRUE(by.at(aside).set_aside);
    EXPECT_EQ(by.at(held).reach, store::Reach::held);
    EXPECT_TRUE(by.at(held).may_hold_work());
}

// Which of the files' projects is their analysis is read from all of them, not from the first name.
TEST_F(StoreScan, TheFilesCurrentAnalysisIsReadFromAllTheirProjects) {
    const fs::path f = xml("a.xml");
    const fs::path first = store::default_project_path({f});
    const fs::path second = first.parent_path() / (first.stem().string() + "-2.duckdb");
    const fs::path third = first.parent_path() / (first.stem().string() + "-3.duckdb");
    {
        auto p = store::Project::build({f});
        ASSERT_EQ(p->db_path, first);
        p->mark_stale(0);  // the writer found the file changed under the same measures
    }
    {
        auto p = store::Project::build({f});
        ASSERT_EQ(p->db_path, second);
        add_work(*p, 2, 0);
    }
    EXPECT_EQ(store::project_path({f}), second);

    // The stale first pruned: the second is still the files' analysis, and is reused with its work.
    fs::remove(first);
    EXPECT_EQ(store::project_path({f}), second);
    {
        auto p = store::Project::build({f});
        EXPECT_TRUE(p->reused);
        EXPECT_EQ(p->db_path, second);
        EXPECT_EQ(velmora_saft::editor::model::count_edits(*p), 2);
    }
    EXPECT_FALSE(fs::exists(first));

    // A stale one held by another window (its mark cannot be read) is not taken for the files'.
    fs::copy_file(second, first);
    {
        store::Project stale(first);
        stale.mark_stale(0);
    }
    {
        OtherProcessLock other(first);
        ASSERT_TRUE(other.locked());
        EXPECT_EQ(store::project_path({f}), second);
        auto p = store::Project::build({f});
        EXPECT_EQ(p->db_path, second);
    }
    // Only stale ones left: the next goes to a free name; held with only stale ones, it is the one.
    {
        store::Project p(second);
        p.mark_stale(0);
    }
    EXPECT_EQ(store::project_path({f}), third);
    {
        OtherProcessLock other(first);
        ASSERT_TRUE(other.locked());
        fs::copy_file(second, third);
        {
            store::Project p(third);
            p.mark_stale(0);
        }
        // The held one's mark cannot be read: it may be the files' analysis, and the build says so.
        EXPECT_EQ(store::project_path({f}), first);
    }
}
