// Which stored project an analysis reuses: not one whose file the writer found changed under the
// same size and time, nor one of today's layout stored without its digests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "d406_fixture.h"
#include "swapped_notes.h"
#include "velmora_saft/core/digest.h"
#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/editor/patcher.h"

namespace {

namespace fs = std::filesystem;
namespace store = velmora_saft::core::store;
namespace M = velmora_saft::editor::model;
namespace P = velmora_saft::editor::patcher;

struct StoreVersions : ::testing::Test {
    saft_test::TempDir dir{"store-versions"};
    void SetUp() override { setenv("VELMORA_SAFT_HOME", (dir.path / "home").c_str(), 1); }
    void TearDown() override {
        unsetenv("VELMORA_SAFT_HOME");
        velmora_saft::core::digest::_set_enabled(true);
    }
};

// Two notes of one shape swapped in the middle of a large file, its size and time put back (a
// restore, `cp -p`): the writer refuses the copy, and the next analysis of the files is a new one,
// the old project kept with its correction.
TEST_F(StoreVersions, AFileTheWriterFoundChangedIsAnalysedAnewAndTheOldAnalysisStays) {
    const saft_test::SwappedNotes notes = saft_test::swapped_notes();
    ASSERT_EQ(notes.swapped.size(), notes.original.size());
    const struct {
        const char* what;
        int corrected;     // the file the correction is on; the first file is the one that changed
        bool during_copy;  // changed after its locating pass, while its copy is written
    } cases[] = {{"the corrected file", 0, false},
                 {"a file without corrections", 1, false},
                 {"the corrected file while its copy is written", 0, true}};
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const fs::path folder = dir.path / std::to_string(n++);
        const std::vector<fs::path> files{folder / "a.xml", folder / "b.xml"};
        saft_test::write_text(files[0], notes.original);
        saft_test::write_text(files[1], saft_test::d406_xml({}));
        for (const fs::path& f : files) fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(1));
        fs::path old_db;
        {
            auto p = store::Project::build(files);
            old_db = p->db_path;
            const std::int64_t row = k.corrected == 0 ? 7999 : 16001;  // T4000's debit line, b's first
            M::save_edit(*p, M::make_edit(*p, "gl_entries", row, "Description", "X"));
        }
        const auto time = fs::last_write_time(files[0]);
        auto swap = [&] {
            saft_test::write_text(files[0], notes.swapped);
            fs::last_write_time(files[0], time);
        };
        if (!k.during_copy) swap();
        {
            store::Project p(old_db);
            ASSERT_TRUE(p.changed_sources().empty()) << "the stamps alone cannot tell";
            const fs::path out = folder / "out" / "c.xml";
            P::ApplyOptions o;
            bool swapped = !k.during_copy;
            o.progress = [&](const std::string& t) {
                if (!swapped && t.starts_with("Scriu")) {
                    swap();
                    swapped = true;
                }
            };
            EXPECT_THROW(P::apply_edits(p, M::load_edits(p), {{k.corrected, out}}, o), velmora_saft::core::SaftError);
            EXPECT_TRUE(swapped);
            EXPECT_EQ(p.changed_sources(), std::vector<std::string>{files[0].string()});
            EXPECT_EQ(p.stale_sources(), std::vector<std::string>{files[0].string()});
        }
        auto fresh = store::Project::build(files);
        EXPECT_FALSE(fresh->reused);
        EXPECT_NE(fresh->db_path, old_db);
        EXPECT_EQ(fresh->db_path, store::project_path(files));
        EXPECT_TRUE(fresh->changed_sources().empty());
        fresh.reset();
        auto again = store::Project::build(files);
        EXPECT_TRUE(again->reused) << "the new analysis is the files' own from now on";
        EXPECT_EQ(again->db_path, store::project_path(files));
        again.reset();
        store::Project old(old_db);
        EXPECT_EQ(M::count_edits(old), 1) << "the old analysis keeps the user's work";
    }
}

// A project of today's layout stored without whole digests (a benchmark's build) is rebuilt, not
// checked by its stamps alone; one digest missing of two is enough.
TEST_F(StoreVersions, AProjectOfThisLayoutWithoutEveryDigestIsRebuilt) {
    const std::vector<fs::path> files{dir.path / "a.xml", dir.path / "b.xml"};
    saft_test::write_text(files[0], saft_test::d406_xml({}));
    saft_test::write_text(files[1], saft_test::d406_xml({}));
    const struct {
        const char* what;
        std::string sources;  // `_meta` "sources" written over the build's
        bool reused;
    } cases[] = {
        {"every digest", "", true},
        {"no digest", R"([{"size":S0,"mtime_ns":T0,"ends":"E0"},{"size":S1,"mtime_ns":T1,"ends":"E1"}])", false},
        {"one digest of two", R"([{"size":S0,"mtime_ns":T0,"ends":"E0","whole":"W0"},{"size":S1,"mtime_ns":T1,"ends":"E1"}])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path db;
        {
            auto p = store::Project::build(files, {});
            db = p->db_path;
            if (!c.sources.empty()) {
                std::string text = c.sources;
                const std::vector<std::string> whole = p->source_digests();
                for (int i = 0; i < 2; ++i) {
                    const store::SourceStamp s = store::source_stamp(files[i]);
                    for (const auto& [from, to] : {std::pair<std::string, std::string>{"S", std::to_string(s.size)},
                                                   {"T", std::to_string(s.mtime_ns)},
                                                   {"E", s.ends},
                                                   {"W", whole[i]}}) {
                        const std::string mark = from + std::to_string(i);
                        if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), to);
                    }
                }
                p->con.execute("UPDATE _meta SET v = ? WHERE k = 'sources'", {velmora_saft::core::Value(text)});
                ASSERT_TRUE(p->changed_sources().empty());
            }
        }
        auto p = store::Project::build(files);
        EXPECT_EQ(p->reused, c.reused);
        EXPECT_EQ(p->db_path, db);
        EXPECT_EQ(p->source_digests().size(), 2u);
        for (const std::string& d : p->source_digests()) EXPECT_FALSE(d.empty());
    }
}

// Such a project holding pending corrections or reviews, its file byte for byte the one analysed,
// is the files' analysis still: no digest is no change. It is reused with its work, not called
// changed; a file that did change is told by its measures as before.
TEST_F(StoreVersions, AProjectWithoutItsDigestsThatHoldsWorkIsStillTheFilesAnalysis) {
    const fs::path f = dir.path / "a.xml";
    saft_test::write_text(f, saft_test::d406_xml({}));
    fs::path old_db;
    {
        velmora_saft::core::digest::_set_enabled(false);
        store::BuildOptions o;
        o.db_path = store::default_project_path({f});  // where an analysis of the file looks
        auto p = store::Project::build({f}, o);
        velmora_saft::core::digest::_set_enabled(true);
        old_db = p->db_path;
        M::count_edits(*p);  // creates the table
        p->con.execute("INSERT INTO _edits (id, tbl, row_id, col, old, new, file) "
                       "VALUES (1, 'gl_entries', 1, 'Description', 'D', 'X', 0)");
    }
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        auto p = store::Project::build({f});
        EXPECT_TRUE(p->reused);
        EXPECT_EQ(p->db_path, old_db);
        EXPECT_EQ(M::count_edits(*p), 1);
        EXPECT_TRUE(p->changed_sources().empty());
        EXPECT_TRUE(p->stale_sources().empty());
    }
    EXPECT_EQ(store::project_path({f}), old_db);
    const fs::path second = old_db.parent_path() / (old_db.stem().string() + "-2.duckdb");
    EXPECT_FALSE(fs::exists(second));
    // Its file changed: a new analysis of its own, the old one keeps its correction.
    saft_test::write_text(f, saft_test::d406_xml({.cui = "RO1"}));
    auto p = store::Project::build({f});
    EXPECT_FALSE(p->reused);
    EXPECT_NE(p->db_path, old_db);
    EXPECT_EQ(M::count_edits(*p), 0);
    p.reset();
    store::Project old(old_db);
    EXPECT_EQ(M::count_edits(old), 1);
    EXPECT_EQ(old.changed_sources().size(), 1u);
}

}  // namespace
