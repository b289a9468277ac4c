// Input paths in a project are absolute: a project reopened from another working folder still
// reaches its own files, never a same-named file there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

#include "d406_fixture.h"
#include "velmora_saft/core/store.h"

namespace {

namespace fs = std::filesystem;
namespace store = velmora_saft::core::store;

struct Cwd {
    fs::path old = fs::current_path();
    explicit Cwd(const fs::path& p) { fs::current_path(p); }
    ~Cwd() { fs::current_path(old); }
};

// Two folders that each hold "examples/x.xml", with different declarations.
struct StorePaths : ::testing::Test {
    saft_test::TempDir dir{"store-paths"};
    fs::path a = dir.path / "a";
    fs::path b = dir.path / "b";
    fs::path a_xml = a / "examples" / "x.xml";
    void SetUp() override {
        setenv("VELMORA_SAFT_HOME", (dir.path / "home").c_str(), 1);
        saft_test::D406Spec other;
        other.cui = "RO1111";
        saft_test::write_text(a_xml, saft_test::d406_xml({}));
        saft_test::write_text(b / "examples" / "x.xml", saft_test::d406_xml(other));
    }
    void TearDown() override { unsetenv("VELMORA_SAFT_HOME"); }
    // Rewrites the stored file list as an earlier version kept it: as typed.
    static void store_relative(store::Project& p) {
        p.meta().files = {"examples/x.xml"};
        p.save_meta();
    }
};

TEST_F(StorePaths, ARelativeInputIsStoredAbsolute) {
    fs::path db;
    {
        Cwd here(a);
        auto p = store::Project::build({"examples/x.xml"});
        ASSERT_EQ(p->meta().files.size(), 1u);
        EXPECT_EQ(p->meta().files[0], a_xml.string());
        db = p->db_path;
    }
    Cwd elsewhere(b);
    store::Project q(db);
    EXPECT_EQ(q.meta().files[0], a_xml.string());
}

TEST_F(StorePaths, AStoredRelativePathIsResolvedOnlyWhereItWasMade) {
    fs::path db;
    {
        auto p = store::Project::build({a_xml});
        db = p->db_path;
        store_relative(*p);
    }
    {
        Cwd elsewhere(b);  // a same-named file, another declaration: never taken for the project's
        EXPECT_THROW(store::Project{db}, store::UnplacedFilesError);
    }
    {
        Cwd here(a);  // where it was made: resolved, and stored so
        store::Project p(db);
        EXPECT_EQ(p.meta().files[0], a_xml.string());
    }
    Cwd elsewhere(b);
    store::Project p(db);
    EXPECT_EQ(p.meta().files[0], a_xml.string());
}

TEST_F(StorePaths, AProjectThatCannotPlaceItsFilesIsRebuilt) {
    store::BuildOptions o;
    o.db_path = dir.path / "proiect.duckdb";  // not named by its key: nothing proves where it was made
    store::Project::build({a_xml}, o)->meta();
    {
        store::Project p(*o.db_path);
        store_relative(p);
    }
    Cwd here(a);
    auto p = store::Project::build({a_xml}, o);
    EXPECT_FALSE(p->reused);
    EXPECT_EQ(p->meta().files[0], a_xml.string());
}

// A declaration opened through a link keeps the name and folder the user gave: stored absolute and
// lexically normal, links not followed. Only the key resolves them, so every name of the file
// reaches one project.
TEST_F(StorePaths, APathThroughALinkIsStoredAsGiven) {
    const fs::path real = dir.path / "real" / "x123.xml";
    saft_test::write_text(real, saft_test::d406_xml({}));
    fs::create_directories(dir.path / "luna" / "sub");
    const fs::path link = dir.path / "luna" / "decl_martie.xml";
    fs::create_symlink(real, link);
    fs::create_directory_symlink(dir.path / "real", dir.path / "dosar");
    struct Case {
        fs::path given;
        fs::path stored;
        fs::path cwd;
    };
    const Case cases[] = {
        {link, link, {}},
        {dir.path / "luna" / "." / "sub" / ".." / "decl_martie.xml", link, {}},
        {"decl_martie.xml", link, dir.path / "luna"},
        {dir.path / "dosar" / "x123.xml", dir.path / "dosar" / "x123.xml", {}},  // a linked folder
        {real, real, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.string());
        fs::path db;
        {
            std::optional<Cwd> here;
            if (!c.cwd.empty()) here.emplace(c.cwd);
            store::BuildOptions fresh;
            fresh.reuse = false;
            auto p = store::Project::build({c.given}, fresh);
            ASSERT_EQ(p->meta().files.size(), 1u);
            EXPECT_EQ(p->meta().files[0], c.stored.string());
            EXPECT_TRUE(p->changed_sources().empty());
            db = p->db_path;
        }
        EXPECT_EQ(db, store::default_project_path({real}));
        store::Project q(db);
        EXPECT_EQ(q.meta().files[0], c.stored.string());
    }
}

// Which input files are no longer the files analysed: size, modification time and the digest of
// their ends, as the key sees them; a missing file is left to the callers' own message.
TEST_F(StorePaths, ChangedSourcesNameTheFilesThatDifferFromTheAnalysedOnes) {
    saft_test::D406Spec feb;
    feb.start = "2025-02-01";
    feb.end = "2025-02-28";
    const fs::path a_xml = dir.path / "m" / "ianuarie.xml", b_xml = dir.path / "m" / "februarie.xml";
    const std::string a_text = saft_test::d406_xml({}), b_text = saft_test::d406_xml(feb);
    saft_test::write_text(a_xml, a_text);
    saft_test::write_text(b_xml, b_text);
    for (const fs::path& f : {a_xml, b_xml}) fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(1));
    fs::path db;
    {
        auto p = store::Project::build({a_xml, b_xml});
        db = p->db_path;
    }
    const auto a_time = fs::last_write_time(a_xml), b_time = fs::last_write_time(b_xml);
    auto restore = [&] {
        saft_test::write_text(a_xml, a_text);
        saft_test::write_text(b_xml, b_text);
        fs::last_write_time(a_xml, a_time);
        fs::last_write_time(b_xml, b_time);
    };
    std::string flipped = b_text;
    flipped[flipped.find("2025-02-28")] = '3';
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> changed;
    };
    const std::vector<Case> cases{
        {"untouched", [] {}, {}},
        {"grown", [&] { saft_test::write_text(b_xml, b_text + "\n"); }, {b_xml.string()}},
        {"one byte, size and time kept",
         [&] {
             saft_test::write_text(b_xml, flipped);
             fs::last_write_time(b_xml, b_time);
         },
         {b_xml.string()}},
        {"touched", [&] { fs::last_write_time(a_xml, a_time + std::chrono::nanoseconds(1000)); }, {a_xml.string()}},
        {"both", [&] {
             fs::last_write_time(a_xml, a_time + std::chrono::seconds(5));
             saft_test::write_text(b_xml, "<x/>");
         }, {a_xml.string(), b_xml.string()}},
        {"missing", [&] { fs::remove(a_xml); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restore();
        c.change();
        store::Project p(db);
        EXPECT_EQ(p.changed_sources(), c.changed);
    }

    // Stored by an earlier version without the stamps, under the key it made (no layout version):
    // judged by that key, so an unchanged file is not called changed.
    restore();
    const fs::path legacy = db.parent_path() / (store::_unversioned_project_key({a_xml, b_xml}) + ".duckdb");
    {
        store::Project p(db);
        p.con.execute("DELETE FROM _meta WHERE k = 'sources'");
    }
    fs::copy_file(db, legacy);
    {
        store::Project p(legacy);
        EXPECT_TRUE(p.changed_sources().empty());
    }
    {
        store::Project p(db);  // the same content under today's key is not what an earlier version named
        EXPECT_EQ(p.changed_sources(), (std::vector<std::string>{a_xml.string(), b_xml.string()}));
    }
    saft_test::write_text(a_xml, a_text + " ");
    {
        store::Project p(legacy);
        EXPECT_EQ(p.changed_sources(), (std::vector<std::string>{a_xml.string(), b_xml.string()}));
    }
}

}  // namespace
