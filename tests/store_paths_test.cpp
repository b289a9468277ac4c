// Input paths in a project are absolute: a project reopened from another working folder still
// reaches its own files, never a same-named file there.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

#include "d406_fixture.h"
#include "earlier_project.h"
#include "velmora_saft/core/outputs.h"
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
    {
        store::Project p(db);
        EXPECT_EQ(p.meta().files[0], a_xml.string());
    }

    // Stored relative by a version of layout "2", under the key it made: placed where it was made.
    const fs::path earlier = dir.path / "earlier" / (saft_test::earlier_key("2", {a_xml}) + ".duckdb");
    fs::create_directories(earlier.parent_path());
    fs::copy_file(db, earlier);
    {
        store::Project p(earlier);
        saft_test::as_layout_2(p);
        store_relative(p);
    }
    Cwd here(a);
    store::Project p(earlier);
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

// A ".." after a linked folder goes up from the folder the link names, as the file system reads
// the path: the project reads, stores and names that file, never a same-named one beside the link.
// Links before any other step stay as given.
TEST_F(StorePaths, AParentStepAfterALinkNamesTheFileTheSystemReads) {
    saft_test::D406Spec theirs;
    theirs.cui = "RO2222";
    const fs::path data = dir.path / "data";
    saft_test::write_text(data / "decl.xml", saft_test::d406_xml(theirs));
    fs::create_directories(data / "sub");
    saft_test::write_text(dir.path / "decl.xml", saft_test::d406_xml({}));  // another company's, beside the links
    fs::create_directory_symlink(fs::path("data") / "sub", dir.path / "link");  // relative target
    fs::create_directory_symlink(data / "sub", dir.path / "abs");               // absolute target
    fs::create_directory_symlink("link", dir.path / "twice");                   // a link to a link
    fs::create_directory_symlink("data", dir.path / "via");
    struct Case {
        fs::path given;
        fs::path stored;
    };
    const Case cases[] = {
        {dir.path / "link" / ".." / "decl.xml", data / "decl.xml"},
        {dir.path / "abs" / ".." / "decl.xml", data / "decl.xml"},
        {dir.path / "twice" / ".." / "decl.xml", data / "decl.xml"},
        {dir.path / "link" / "." / ".." / "sub" / ".." / "decl.xml", data / "decl.xml"},
        {dir.path / "link" / ".." / ".." / "data" / "decl.xml", data / "decl.xml"},
        {dir.path / "via" / "sub" / ".." / "decl.xml", dir.path / "via" / "decl.xml"},  // "sub" is no link
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.string());
        EXPECT_EQ(store::absolute_normal(c.given), c.stored);
        store::BuildOptions fresh;
        fresh.reuse = false;
        auto p = store::Project::build({c.given}, fresh);
        ASSERT_EQ(p->meta().files.size(), 1u);
        EXPECT_EQ(p->meta().files[0], c.stored.string());
        EXPECT_EQ(p->scalar("SELECT RegistrationNumber FROM header").as_text(), "RO2222");
        EXPECT_EQ(p->db_path, store::default_project_path({data / "decl.xml"}));
        EXPECT_TRUE(p->changed_sources().empty());
    }
}

namespace {

// The sentence `fn` refuses with, empty when it does not refuse in words.
std::string refusal(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const velmora_saft::core::SaftError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("not in words: ") + e.what();
    }
    return {};
}

std::string cannot_read(const fs::path& folder, const std::string& name, const std::string& why) {
    return "Fișierul „" + name + "” din folderul „" + folder.string() + "” nu poate fi citit: " + why + ".";
}

}  // namespace

// A path that names no readable file is refused in words naming it, by the build and the key alike;
// a ".." after a loop of links never falls back to the file beside the loop.
TEST_F(StorePaths, AnInputThatCannotBeReadIsRefusedInWords) {
    saft_test::write_text(dir.path / "decl.xml", saft_test::d406_xml({}));  // beside the loop
    fs::create_directory_symlink("loop2", dir.path / "loop1");
    fs::create_directory_symlink("loop1", dir.path / "loop2");
    fs::create_symlink("nowhere.xml", dir.path / "dangling.xml");
    const std::string loop = "în cale stă o legătură simbolică ce nu poate fi urmată";
    struct Case {
        fs::path given;
        std::string why;
    };
    const Case cases[] = {
        {dir.path / "loop1" / ".." / "decl.xml", loop},
        {dir.path / "loop1" / "decl.xml", loop},
        {dir.path / "missing.xml", "fișierul nu există"},
        {dir.path / "dangling.xml", "este o legătură simbolică spre un fișier care nu există"},
        {dir.path / "nofolder" / "decl.xml", "folderul nu există"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.string());
        const std::string want = cannot_read(c.given.parent_path(), c.given.filename().string(), c.why);
        store::BuildOptions fresh;
        fresh.reuse = false;
        EXPECT_EQ(refusal([&] { store::Project::build({c.given}, fresh); }), want);
        EXPECT_EQ(refusal([&] { store::project_key({c.given}); }), want);
    }
    EXPECT_EQ(refusal([&] { store::absolute_normal(dir.path / "loop1" / ".." / "decl.xml"); }),
              cannot_read(dir.path / "loop1" / "..", "decl.xml", loop));
}

// A folder the user may not enter and a file he may not read. Root reads both, so the check runs
// in a child that has given up root.
TEST_F(StorePaths, AFileOrFolderWithoutTheRightToReadIsRefusedInWords) {
    const fs::path locked = dir.path / "locked";
    saft_test::write_text(locked / "decl.xml", saft_test::d406_xml({}));
    fs::create_directory_symlink(".", locked / "link");
    saft_test::write_text(dir.path / "secret.xml", saft_test::d406_xml({}));
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(locked, fs::perms::owner_all);
    fs::permissions(dir.path / "secret.xml", fs::perms::owner_read | fs::perms::owner_write);
    const std::string no_right = "lipsește dreptul de citire a fișierului sau de acces la folderul lui";
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { store::project_key({locked / "decl.xml"}); }, cannot_read(locked, "decl.xml", no_right)},
        {[&] { store::project_key({dir.path / "secret.xml"}); }, cannot_read(dir.path, "secret.xml", no_right)},
        {[&] { store::absolute_normal(locked / "link" / ".." / "decl.xml"); },
         cannot_read(locked / "link" / "..", "decl.xml", no_right)},
    };
    std::string got;
    if (::getuid() != 0) {
        for (const auto& c : cases) got += refusal(c.first) + "\n";
    } else {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(out[0]);
            std::string text;
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) text = "could not drop root";
            else
                for (const auto& c : cases) text += refusal(c.first) + "\n";
            (void)!::write(out[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(out[1]);
        char buf[4096];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    std::string want;
    for (const auto& c : cases) want += c.second + "\n";
    EXPECT_EQ(got, want);
    fs::permissions(locked, fs::perms::owner_all);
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

    // A build keeps its layout beside the stamps.
    {
        store::Project p(db);
        EXPECT_EQ(p.layout(), store::SCHEMA_VERSION);
        EXPECT_EQ(p.scalar("SELECT v FROM _meta WHERE k = 'layout'").as_text(), store::SCHEMA_VERSION);
    }
}

// A project stored without the stamps is judged by its name: the key its version made, in the
// layout the project records, or when it records none (the versions before the record), the
// layout its columns show.
TEST_F(StorePaths, AProjectWithoutStampsIsJudgedByTheKeyOfItsOwnLayout) {
    const fs::path jan = dir.path / "m" / "ianuarie.xml", feb = dir.path / "m" / "februarie.xml";
    saft_test::D406Spec other;
    other.start = "2025-02-01";
    other.end = "2025-02-28";
    saft_test::write_text(jan, saft_test::d406_xml({}));
    saft_test::write_text(feb, saft_test::d406_xml(other));
    fs::path built;
    {
        auto p = store::Project::build({jan, feb});
        built = p->db_path;
    }
    const std::vector<std::string> both{jan.string(), feb.string()};
    struct Case {
        const char* what;
        std::string shape;                    // the layout whose columns the project holds
        std::optional<std::string> recorded;  // `_meta` "layout"; none: an earlier version's project
        std::string named;                    // the layout whose key names the file
        bool touched;                         // one file rewritten since
        std::vector<std::string> changed;
    };
    const Case cases[] = {
        {"a layout 2 project, files as analysed", "2", std::nullopt, "2", false, {}},
        {"a layout 2 project, a file rewritten", "2", std::nullopt, "2", true, both},
        {"a layout 2 project, named in another layout", "2", std::nullopt, "3", false, both},
        {"no record, named without a layout", "2", std::nullopt, "", false, both},
        {"the previous release's project (layout 3), files as analysed", "3", std::nullopt, "3", false, {}},
        {"the previous release's project (layout 3), a file rewritten", "3", std::nullopt, "3", true, both},
        {"a layout 3 project, named in layout 2", "3", std::nullopt, "2", false, both},
        {"the first builds of layout 4, before the record", "4", std::nullopt, "4", false, {}},
        {"a recorded layout, named by it", "2", "3", "3", false, {}},
        {"a recorded layout, named by it, a file rewritten", "2", "3", "3", true, both},
        {"a recorded layout, named by another", "2", "3", "2", false, both},
        {"a later recorded layout, named by it", "2", "7", "7", false, {}},
    };
    std::ifstream in(jan, std::ios::binary);
    const std::string jan_text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto jan_time = fs::last_write_time(jan);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        saft_test::write_text(jan, jan_text);
        fs::last_write_time(jan, jan_time);
        const fs::path db = built.parent_path() / "earlier" / (saft_test::earlier_key(c.named, {feb, jan}) + ".duckdb");
        fs::create_directories(db.parent_path());
        fs::copy_file(built, db, fs::copy_options::overwrite_existing);
        {
            store::Project p(db);
            saft_test::as_layout(p, c.shape);
            if (c.recorded) p.con.execute("INSERT INTO _meta VALUES ('layout', ?)", {velmora_saft::core::Value(*c.recorded)});
        }
        if (c.touched) saft_test::write_text(jan, jan_text + " ");
        store::Project p(db);
        EXPECT_EQ(p.layout(), c.recorded.value_or(c.shape));
        EXPECT_EQ(p.changed_sources(), c.changed);
        p.close();
        fs::remove(db);
    }
}

}  // namespace
