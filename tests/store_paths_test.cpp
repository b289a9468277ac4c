// Input paths in a project are absolute: a project reopened from another working folder still
// reaches its own files, never a same-named file there.
#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
