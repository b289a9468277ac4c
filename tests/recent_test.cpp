#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <nlohmann/json.hpp>

#include "any_user.h"
#include "d406_fixture.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/recent.h"
#include "velmora_saft/core/store.h"
#include "other_process.h"

namespace fs = std::filesystem;
namespace r = velmora_saft::core::recent;
namespace store = velmora_saft::core::store;
using velmora_saft::core::paths::data_root;

namespace {

using saft_test::StuckHolder;

struct TempDir : saft_test::TempDir {
    TempDir() : saft_test::TempDir("recent") {}
};

// Sets or clears an environment variable for one test and puts the old value back.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A data root with project files that exist, as the list only shows live projects.
struct Root : TempDir {
    std::string project(const std::string& name) {
        fs::create_directories(path / "proiecte");
        const fs::path p = path / "proiecte" / (name + ".duckdb");
        write_file(p, "");
        return p.string();
    }
    r::RecentItem item(const std::string& name) {
        r::RecentItem it;
        it.db_path = project(name);
        it.files = {"/date/" + name + ".xml"};
        it.company = "Firma " + name;
        it.opened = "2025-03-14 09:05";
        return it;
    }
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& it : r::load(path)) out.push_back(it.db_path);
        return out;
    }
    fs::path file() const { return r::_path(path); }
};

}  // namespace

TEST(Recent, NoFileGivesAnEmptyListAndCreatesOnlyTheDataRoot) {
    TempDir home;
    EnvVar env("VELMORA_SAFT_HOME", home.path.c_str());
    EXPECT_TRUE(r::load().empty());
    EXPECT_TRUE(fs::is_directory(home.path / "Velmora SAF-T"));
    EXPECT_TRUE(fs::is_empty(home.path / "Velmora SAF-T"));
    EXPECT_EQ(r::_path(), home.path / "Velmora SAF-T" / "recente.json");
}

TEST(Recent, UnreadableContentGivesAnEmptyList) {
    Root root;
    const std::string live = root.project("a");
    const std::string entry = R"({"db_path": ")" + live + R"(", "files": []})";
    for (const std::string& text : {std::string("not json"), std::string("{\"db_path\": \"x\"}"), std::string("42"),
                                   std::string("\"text\""),
                                   "[{\"db_path\": \"" + live + "\", \"files\": [], \"company\": \"\xC3\x28\"}]"}) {
        SCOPED_TRACE(text);
        write_file(root.file(), text);
        EXPECT_TRUE(r::load(root.path).empty());
    }
    // A list cut short or begun with a byte-order mark keeps the entries that still read.
    for (const std::string& text : {std::string("[") + entry, "\xEF\xBB\xBF[" + entry + "]"}) {
        SCOPED_TRACE(text);
        write_file(root.file(), text);
        EXPECT_EQ(root.paths(), std::vector<std::string>{live});
    }
    write_file(root.file(), "[" + entry + "]");
    EXPECT_EQ(root.paths(), std::vector<std::string>{live}) << "the same entry reads in a well-formed file";
}

TEST(Recent, UnusableEntriesAreSkipped) {
    Root root;
    const std::string live = root.project("live");
    const std::string gone = (root.path / "proiecte" / "gone.duckdb").string();
    auto entry = [&](const std::string& members) { return "{\"db_path\": \"" + live + "\", " + members + "}"; };
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not an object", "[\"" + live + "\"]"},
        {"without files", "{\"db_path\": \"" + live + "\"}"},
        {"without db_path", R"({"files": []})"},
        {"db_path not a text", R"({"db_path": 7, "files": []})"},
        {"unknown member", entry(R"("files": [], "later": 1)")},
        {"files not a list", entry(R"("files": "a.xml")")},
        {"score not a number", entry(R"("files": [], "score": "90")")},
        {"errors not whole", entry(R"("files": [], "errors": 1.5)")},
        {"project gone", "{\"db_path\": \"" + gone + "\", \"files\": []}"},
        {"empty db_path", R"({"db_path": "", "files": []})"},
    };
    for (const auto& [name, element] : cases) {
        SCOPED_TRACE(name);
        write_file(root.file(), "[" + element + ", " + entry(R"("files": ["x.xml"], "score": null)") + "]");
        const auto items = r::load(root.path);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].files, std::vector<std::string>{"x.xml"});
    }
}

TEST(Recent, MissingOptionalMembersTakeTheirDefaults) {
    Root root;
    const std::string live = root.project("p");
    write_file(root.file(), "[{\"files\": [], \"db_path\": \"" + live + "\"}]");
    const auto items = r::load(root.path);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].company, "");
    EXPECT_EQ(items[0].score, std::nullopt);
    EXPECT_EQ(items[0].errors, 0);
    EXPECT_TRUE(std::regex_match(items[0].opened, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})")));
}

TEST(Recent, RememberPutsTheNewestFirstAndMovesARepeatToTheFront) {
    Root root;
    r::remember(root.item("a"), root.path);
    r::remember(root.item("b"), root.path);
    r::remember(root.item("c"), root.path);
    EXPECT_EQ(root.paths(), (std::vector<std::string>{root.project("c"), root.project("b"), root.project("a")}));

    auto again = root.item("a");
    again.score = 87;
    again.opened = "2025-04-01 10:00";
    r::remember(again, root.path);
    const auto items = r::load(root.path);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], again);
    EXPECT_EQ(items[1].db_path, root.project("c"));
}

// A review changes the summary of an analysis, not when it was opened, nor its place.
TEST(Recent, UpdateKeepsTheTimeOpenedAndThePlace) {
    Root root;
    r::remember(root.item("a"), root.path);
    r::remember(root.item("b"), root.path);
    auto reviewed = root.item("a");
    reviewed.score = 91;
    reviewed.errors = 2;
    reviewed.opened = "2025-04-01 10:00";
    r::update(reviewed, root.path);
    auto items = r::load(root.path);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].db_path, root.project("b"));
    auto want = reviewed;
    want.opened = "2025-03-14 09:05";
    EXPECT_EQ(items[1], want);

    auto fresh = root.item("c");  // not listed: remembered, first
    fresh.opened = "2025-04-02 11:00";
    r::update(fresh, root.path);
    items = r::load(root.path);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], fresh);
}

namespace {

// A stored analysis of `files` whose sources read as `stamps` (no stamps: stored by an earlier
// layout), enough for telling analyses apart by what they read.
std::string analysis(Root& root, const std::string& name, const std::vector<std::string>& files,
                     std::optional<std::vector<store::SourceStamp>> stamps) {
    const std::string db = root.project(name);
    fs::remove(db);
    store::Project p(db);
    p.meta().files = files;
    p.save_meta();
    if (stamps) p._save_sources(*stamps);
    return db;
}

store::SourceStamp stamp(std::int64_t mtime, const char* whole) { return {100, mtime, "e1", whole}; }

}  // namespace

// Two analyses of one file: the other one is marked when it read other bytes, and a review of it
// keeps the mark.
TEST(Recent, AnotherAnalysisOfOtherBytesOfTheSameFilesIsMarkedEarlier) {
    Root root;
    const std::vector<std::string> files{"/date/a.xml"};
    auto old = root.item("a");
    old.db_path = analysis(root, "a", files, std::vector{stamp(1, "d1")});
    auto other = root.item("b");
    r::remember(old, root.path);
    r::remember(other, root.path);
    auto now = root.item("a2");
    now.files = old.files;
    now.db_path = analysis(root, "a2", files, std::vector{stamp(2, "d2")});
    r::remember(now, root.path);
    r::mark_earlier(now.files, now.db_path, root.path);
    auto items = r::load(root.path);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FALSE(items[0].earlier) << "the analysis of the files as they are";
    EXPECT_FALSE(items[1].earlier) << "another file";
    EXPECT_TRUE(items[2].earlier);
    EXPECT_EQ(items[2].db_path, old.db_path);

    auto reviewed = old;
    reviewed.score = 70;
    r::update(reviewed, root.path);
    items = r::load(root.path);
    EXPECT_TRUE(items[2].earlier) << "a review keeps the mark";
    EXPECT_EQ(items[2].score, 70);
}

// Of the same bytes is no earlier version: judged by the whole digests where both have one, else
// by the stamps; a mark set on the same bytes goes; an analysis that cannot be read keeps its own.
TEST(Recent, OnlyAnAnalysisOfOtherBytesIsMarked) {
    using Stamps = std::optional<std::vector<store::SourceStamp>>;
    const struct {
        const char* name;
        Stamps theirs, ours;
        bool was_marked;
        std::optional<bool> marked;  // none: not a project that opens
    } cases[] = {
        {"other bytes", std::vector{stamp(1, "d1")}, std::vector{stamp(1, "d2")}, false, true},
        {"same bytes, file touched since", std::vector{stamp(1, "d1")}, std::vector{stamp(9, "d1")}, false, false},
        {"same bytes, marked before", std::vector{stamp(1, "d1")}, std::vector{stamp(9, "d1")}, true, false},
        {"no whole digest, same stamps", std::vector{stamp(1, "")}, std::vector{stamp(1, "d2")}, false, false},
        {"no whole digest, other stamps", std::vector{stamp(1, "")}, std::vector{stamp(2, "d2")}, false, true},
        {"cannot be read, marked", std::nullopt, std::vector{stamp(1, "d1")}, true, std::nullopt},
        {"cannot be read", std::nullopt, std::vector{stamp(1, "d1")}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Root root;
        const std::vector<std::string> files{"/date/a.xml"};
        auto old = root.item("old");
        old.files = files;
        if (c.marked) old.db_path = analysis(root, "old", files, c.theirs);
        else saft_test::write_text(old.db_path, "not a database");
        old.earlier = c.was_marked;
        r::remember(old, root.path);
        auto now = root.item("now");
        now.files = files;
        now.db_path = analysis(root, "now", files, c.ours);
        r::remember(now, root.path);
        r::mark_earlier(files, now.db_path, root.path);
        const auto items = r::load(root.path);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_FALSE(items[0].earlier);
        EXPECT_EQ(items[1].earlier, c.marked.value_or(c.was_marked));
    }
}

// Every entry keeps the nine members a version without marks reads; the marks follow as a list of
// the marked paths, an element such a version skips, so it keeps every entry.
TEST(Recent, MarksAreAListBesideEntriesOfNineMembers) {
    Root root;
    auto a = root.item("a");
    auto b = root.item("b");
    auto c = root.item("c");
    a.earlier = c.earlier = true;
    r::remember(c, root.path);
    r::remember(b, root.path);
    r::remember(a, root.path);
    const std::string text = read_file(root.file());
    EXPECT_EQ(text.find("earlier_version"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n },\n [\n  \"" + a.db_path + "\",\n  \"" + c.db_path + "\"\n ]\n]")) << text;
    const auto doc = nlohmann::ordered_json::parse(text);
    std::size_t entries = 0;
    for (const auto& el : doc) {
        if (!el.is_object()) continue;
        ++entries;
        std::vector<std::string> keys;
        for (const auto& [k, v] : el.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"db_path", "files", "company", "cui", "period", "score", "errors",
                                                  "warnings", "opened"}));
    }
    EXPECT_EQ(entries, 3u);
    EXPECT_EQ(r::load(root.path), (std::vector<r::RecentItem>{a, b, c}));

    // A mark whose entry is gone goes with it; without marks the file is the plain list.
    r::forget(a.db_path, root.path);
    r::forget(c.db_path, root.path);
    for (const auto& el : nlohmann::ordered_json::parse(read_file(root.file()))) EXPECT_TRUE(el.is_object()) << el;
}

// Entries written with the mark as their own member still read, and are written back in the new
// form; a member of the wrong type makes the entry unusable, as any other.
TEST(Recent, EntriesMarkedAsTheirOwnMemberStillLoad) {
    Root root;
    const std::string marked = root.project("m"), plain = root.project("p");
    write_file(root.file(), "[{\"db_path\": \"" + marked + "\", \"files\": [], \"earlier_version\": true},\n"
                            "{\"db_path\": \"" + plain + "\", \"files\": [], \"earlier_version\": false}]");
    auto items = r::load(root.path);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0].earlier);
    EXPECT_FALSE(items[1].earlier);
    r::forget("/not/listed.duckdb", root.path);
    const std::string text = read_file(root.file());
    EXPECT_EQ(text.find("earlier_version"), std::string::npos) << text;
    EXPECT_EQ(r::load(root.path), items);

    write_file(root.file(), "[{\"files\": [], \"db_path\": \"" + plain + "\", \"earlier_version\": 1}]");
    EXPECT_TRUE(r::load(root.path).empty());
}

// Two windows change the list at once: each change is one step, so no entry and no mark is lost.
TEST(Recent, TwoProcessesLoseNoneOfEachOthersEntries) {
    constexpr int EACH = 15;  // both together within MAX_ITEMS: nothing may drop out
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        Root root;
        std::vector<std::vector<r::RecentItem>> mine(2);
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < EACH; ++i) {
                mine[k].push_back(root.item("p" + std::to_string(k) + "_" + std::to_string(i)));
                mine[k].back().earlier = i % 3 == 0;
            }
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        pid_t pids[2];
        for (int k = 0; k < 2; ++k) {
            pids[k] = ::fork();
            if (pids[k] == 0) {
                ::close(go[1]);
                char c;
                if (::read(go[0], &c, 1) != 0) ::_exit(2);  // both start when the pipe closes
                try {
                    for (int i = 0; i < EACH; ++i) {
                        if (i % 2) r::update(mine[k][i], root.path);  // not listed: remembered
                        else r::remember(mine[k][i], root.path);
                    }
                } catch (...) {
                    ::_exit(3);
                }
                ::_exit(0);
            }
        }
        ::close(go[0]);
        ::close(go[1]);
        for (pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::map<std::string, bool> listed;
        for (const auto& it : r::load(root.path)) listed[it.db_path] = it.earlier;
        for (const auto& list : mine)
            for (const auto& it : list) {
                ASSERT_TRUE(listed.count(it.db_path)) << it.db_path << " lost";
                EXPECT_EQ(listed[it.db_path], it.earlier) << it.db_path;
            }
    }
}

TEST(Recent, KeepsAtMostThirtyEntries) {
    Root root;
    for (int i = 0; i < 31; ++i) r::remember(root.item("p" + std::to_string(i)), root.path);
    const auto paths = root.paths();
    ASSERT_EQ(paths.size(), r::MAX_ITEMS);
    EXPECT_EQ(paths.front(), root.project("p30"));
    EXPECT_EQ(paths.back(), root.project("p1")) << "the oldest entry drops out";
}

TEST(Recent, RewritesLeaveOutVanishedProjectsAndForeignEntries) {
    Root root;
    r::remember(root.item("a"), root.path);
    r::remember(root.item("b"), root.path);
    fs::remove(root.project("a"));
    const std::string live = root.project("b");
    // An entry written by a later version, with a member this one does not know.
    std::string text = read_file(root.file());
    text.insert(1, "\n {\"db_path\": \"" + live + "\", \"files\": [], \"later\": true},");
    write_file(root.file(), text);

    r::forget("/not/listed.duckdb", root.path);
    EXPECT_EQ(root.paths(), std::vector<std::string>{live});
    const std::string after = read_file(root.file());
    EXPECT_EQ(after.find("later"), std::string::npos);
    EXPECT_EQ(after.find("a.duckdb"), std::string::npos);
}

TEST(Recent, ForgetRemovesEveryEntryOfThePath) {
    Root root;
    r::remember(root.item("a"), root.path);
    r::remember(root.item("b"), root.path);
    r::forget(root.project("a"), root.path);
    EXPECT_EQ(root.paths(), std::vector<std::string>{root.project("b")});
    r::forget(root.project("b"), root.path);
    EXPECT_TRUE(root.paths().empty());
    EXPECT_EQ(read_file(root.file()), "[]");
}

TEST(Recent, PathsAreComparedAsExactTexts) {
    Root root;
    r::remember(root.item("Proj"), root.path);
    r::remember(root.item("proj"), root.path);
    EXPECT_EQ(root.paths().size(), 2u);
}

TEST(Recent, FileLayout) {
    Root root;
    r::RecentItem it;
    it.db_path = root.project("x");
    it.files = {};
    it.company = "Societatea Știință SRL";
    it.cui = "RO123";
    it.period = "2025-01-01 – 2025-01-31";
    it.errors = 2;
    it.warnings = 5;
    it.opened = "2025-03-14 09:05";
    r::remember(it, root.path);
    EXPECT_EQ(read_file(root.file()),
              "[\n {\n  \"db_path\": \"" + it.db_path +
                  "\",\n  \"files\": [],\n  \"company\": \"Societatea Știință SRL\",\n  \"cui\": \"RO123\",\n"
                  "  \"period\": \"2025-01-01 – 2025-01-31\",\n  \"score\": null,\n  \"errors\": 2,\n"
                  "  \"warnings\": 5,\n  \"opened\": \"2025-03-14 09:05\"\n }\n]");
    EXPECT_EQ(r::load(root.path), std::vector<r::RecentItem>{it});
}

// Linux file names may hold any bytes: they come back unchanged, written as \udcXX, while valid
// text (diacritics, a real U+FFFD, quotes and control characters) is written as before.
TEST(Recent, FileNamesThatAreNotUtf8ComeBackAsTheyWere) {
    Root root;
    r::RecentItem it = root.item("octeti\xE9");  // the project file's own name is Latin-1
    it.files = {"/date/decl\xE9.xml", "/date/\xC0\xAF\xED\xA0\x80.xml", "/date/\xEF\xBF\xBD\"\\\t\x01.xml",
                "/date/Știință.xml"};
    r::remember(it, root.path);
    const std::string text = read_file(root.file());
    EXPECT_NE(text.find("\"/date/decl\\udce9.xml\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"/date/\\udcc0\\udcaf\\udced\\udca0\\udc80.xml\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"/date/\xEF\xBF\xBD\\\"\\\\\\t\\u0001.xml\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"/date/Știință.xml\""), std::string::npos) << text;
    EXPECT_EQ(r::load(root.path), std::vector<r::RecentItem>{it});
}

// An interrupted rewrite must not lose the list: the new text goes to a temporary file first.
TEST(Recent, AFailedRewriteKeepsThePreviousList) {
    Root root;
    r::remember(root.item("a"), root.path);
    const std::string before = read_file(root.file());
    fs::create_directories(r::_temp_path(root.file()));  // the temporary file cannot be written
    EXPECT_ANY_THROW(r::remember(root.item("b"), root.path));
    EXPECT_EQ(read_file(root.file()), before);
    EXPECT_EQ(root.paths(), std::vector<std::string>{root.project("a")});

    fs::remove(r::_temp_path(root.file()));
    r::remember(root.item("b"), root.path);
    EXPECT_EQ(root.paths().size(), 2u);
    for (const auto& e : fs::directory_iterator(root.path))
        EXPECT_NE(e.path().extension(), ".tmp") << "no temporary file is left behind";
}

TEST(Recent, WriteErrorsReachTheCaller) {
    Root root;
    fs::create_directories(root.file());  // a folder where the list belongs
    EXPECT_ANY_THROW(r::remember(root.item("a"), root.path));
    EXPECT_ANY_THROW(r::forget("x", root.path));
    EXPECT_TRUE(fs::is_directory(root.file()));
}

namespace {

struct BusyNotice {
    int said = 0;
    BusyNotice() { r::set_busy_notice([this] { ++said; }); }
    ~BusyNotice() { r::set_busy_notice({}); }
};

}  // namespace

// A window stuck while it holds the list's lock stops no other: a change waits LOCK_WAIT, is said
// and put off (the next one at once), and is made, in order, once the lock frees.
TEST(Recent, ALockHeldByAStuckProcessIsWaitedForABoundedTime) {
    using clock = std::chrono::steady_clock;
    Root root;
    r::remember(root.item("a"), root.path);
    BusyNotice notice;
    StuckHolder stuck(r::_lock_path(root.path), std::chrono::seconds(12));
    ASSERT_TRUE(stuck.held());
    auto start = clock::now();
    r::remember(root.item("b"), root.path);
    const auto first = clock::now() - start;
    EXPECT_GE(first, r::LOCK_WAIT);
    EXPECT_LT(first, r::LOCK_WAIT + std::chrono::seconds(1));
    start = clock::now();
    r::forget(root.project("a"), root.path);
    EXPECT_LT(clock::now() - start, std::chrono::milliseconds(500)) << "a change waiting already: not waited again";
    EXPECT_EQ(notice.said, 2);
    EXPECT_EQ(root.paths(), std::vector<std::string>{root.project("a")}) << "nothing made yet";
    EXPECT_FALSE(r::retry_pending());

    stuck.release();
    EXPECT_TRUE(r::retry_pending());
    EXPECT_EQ(root.paths(), std::vector<std::string>{root.project("b")});
    EXPECT_TRUE(r::retry_pending()) << "nothing left";
    r::remember(root.item("c"), root.path);
    EXPECT_EQ(root.paths(), (std::vector<std::string>{root.project("c"), root.project("b")}));
    EXPECT_EQ(notice.said, 2);
}

// A lock file the user may read but not write still locks: the lock needs no more.
TEST(Recent, ALockFileTheUserMayOnlyReadStillServes) {
    Root root;
    write_file(r::_lock_path(root.path), "");
    fs::permissions(r::_lock_path(root.path), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    saft_test::AsAnyUser as_user;
    if (!as_user.held()) GTEST_SKIP() << "file permissions cannot be made to hold for this process";
    r::remember(root.item("a"), root.path);
    r::forget(root.project("b"), root.path);
    EXPECT_EQ(root.paths(), std::vector<std::string>{root.project("a")});
}

// A process killed between writing its temporary list and renaming it leaves it behind: the next
// change removes those of processes that have ended, and nothing else.
TEST(Recent, TemporariesOfEndedProcessesAreRemoved) {
    Root root;
    r::remember(root.item("a"), root.path);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const std::string list = root.file().string(), ended = std::to_string(child);
    const std::string gone = list + "." + ended + ".tmp";
    const std::vector<std::string> kept = {
        list + ".1.tmp",  // a process that runs
        list + "." + ended + ".tmp.keep", list + ".0" + ended + ".tmp", list + "." + ended + "x.tmp",
        list + ".-" + ended + ".tmp", list + "." + ".tmp", root.path.string() + "/alt.json." + ended + ".tmp",
    };
    for (const std::string& f : kept) write_file(f, "[]");
    write_file(gone, read_file(root.file()));
    r::remember(root.item("b"), root.path);
    EXPECT_FALSE(fs::exists(gone));
    for (const std::string& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_EQ(root.paths(), (std::vector<std::string>{root.project("b"), root.project("a")}));
}

// A link planted at the name of the temporary list: nothing is written through it, and the list
// stays a file of its own.
TEST(Recent, ALinkPlantedAtTheTemporaryNameIsNotWrittenThrough) {
    Root root;
    const fs::path victim = root.path / "victima.txt", absent = root.path / "nou.txt";
    for (const fs::path& aim : {victim, absent}) {
        SCOPED_TRACE(aim.string());
        write_file(victim, "al altcuiva");
        fs::create_symlink(aim, r::_temp_path(root.file()));
        r::remember(root.item("a"), root.path);
        EXPECT_EQ(read_file(victim), "al altcuiva");
        EXPECT_FALSE(fs::exists(absent));
        EXPECT_FALSE(fs::is_symlink(root.file()));
        EXPECT_EQ(root.paths(), std::vector<std::string>{root.project("a")});
        EXPECT_FALSE(fs::exists(fs::symlink_status(r::_temp_path(root.file()))));
        fs::remove(root.file());
    }
}

TEST(DataRoot, FollowsTheEnvironment) {
    TempDir base;
    {
        const fs::path home = base.path / "new" / "folder";
        EnvVar env("VELMORA_SAFT_HOME", home.c_str());
        EXPECT_EQ(data_root(), home / "Velmora SAF-T");
        EXPECT_TRUE(fs::is_directory(home / "Velmora SAF-T")) << "created with its parents";
        EXPECT_EQ(data_root(), home / "Velmora SAF-T") << "an existing root is no error";
    }
    {
        EnvVar env("VELMORA_SAFT_HOME", "");
        EnvVar local("LOCALAPPDATA", (base.path / "local").c_str());
        EXPECT_EQ(data_root(), base.path / "local" / "Velmora SAF-T") << "an empty value counts as unset";
    }
    {
        EnvVar env("VELMORA_SAFT_HOME", nullptr);
        EnvVar local("LOCALAPPDATA", nullptr);
        EnvVar xdg("XDG_DATA_HOME", nullptr);
        EnvVar home("HOME", (base.path / "home").c_str());
        EXPECT_EQ(data_root(), base.path / "home" / ".local" / "share" / "Velmora SAF-T");
    }
    {
        write_file(base.path / "file", "");
        EnvVar env("VELMORA_SAFT_HOME", (base.path / "file").c_str());
        EXPECT_ANY_THROW(data_root());
        EXPECT_TRUE(r::load().empty()) << "the list reads as empty when the root cannot be made";
    }
}

namespace {

// A real analysis in the root's projects folder holding `edits` pending corrections.
std::string project_with_work(const fs::path& root, const std::string& name, int edits) {
    const fs::path in = root / "in" / (name + ".xml");
    saft_test::write_text(in, saft_test::d406_xml({}));
    store::BuildOptions o;
    o.db_path = root / "proiecte" / (name + ".duckdb");
    auto p = store::Project::build({in}, o);
    p->con.execute("CREATE TABLE _edits (id BIGINT, tbl VARCHAR, row_id BIGINT, col VARCHAR, old VARCHAR, "
                   "new VARCHAR, file INTEGER)");
    p->con.execute("INSERT INTO _edits SELECT range, 'gl_entries', 1, 'Description', 'D', 'X', 0 FROM range(" +
                   std::to_string(edits) + ")");
    return p->db_path.string();
}

}  // namespace

// The cap counts only the entries without work: one holding pending corrections stays however many
// analyses come after it.
TEST(Recent, AnEntryHoldingWorkIsNeverDroppedByTheCap) {
    Root root;
    r::RecentItem work = root.item("w");
    work.db_path = project_with_work(root.path, "w", 2);
    work.earlier = true;
    r::remember(work, root.path);
    for (int i = 0; i < 31; ++i) r::remember(root.item("p" + std::to_string(i)), root.path);
    const auto list = r::load(root.path);
    ASSERT_EQ(list.size(), r::MAX_ITEMS + 1);
    EXPECT_EQ(list.front().db_path, root.project("p30"));
    EXPECT_EQ(list[r::MAX_ITEMS - 1].db_path, root.project("p1")) << "the oldest entry without work drops out";
    EXPECT_EQ(list.back().db_path, work.db_path);
    EXPECT_TRUE(list.back().earlier);
}

// A damaged list keeps what reads; the file as it was is kept beside it and named once; the
// analyses holding work come back from their projects.
TEST(Recent, ADamagedListKeepsWhatReadsAndTheProjectsBringBackTheirWork) {
    const struct {
        const char* what;
        std::function<std::string(std::string)> damage;
    } cases[] = {
        {"cut by its last two bytes", [](std::string t) { return t.substr(0, t.size() - 2); }},
        {"cut inside its last entry", [](std::string t) { return t.substr(0, t.rfind("\"opened\"")); }},
        {"a byte-order mark", [](std::string t) { return "\xEF\xBB\xBF" + t; }},
        {"a trailing comma", [](std::string t) { return t.insert(t.rfind(']'), ",\n"); }},
        {"a quote lost", [](std::string t) { return t.erase(t.rfind("\"company\""), 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Root root;
        r::RecentItem work = root.item("w");
        work.db_path = project_with_work(root.path, "w", 3);
        work.company = "Societatea Test SRL";
        r::remember(work, root.path);
        for (const char* name : {"a", "b"}) {
            r::RecentItem it = root.item(name);
            it.opened = r::now_text();  // after the work's project was written: a restored entry goes after
            r::remember(it, root.path);
        }
        const std::string damaged = c.damage(read_file(root.file()));
        write_file(root.file(), damaged);

        const auto read = root.paths();
        ASSERT_GE(read.size(), 2u);
        EXPECT_EQ(read[0], root.project("b"));
        EXPECT_EQ(read[1], root.project("a"));
        EXPECT_FALSE(r::take_set_aside()) << "reading tells nothing and writes nothing";

        r::remember(root.item("c"), root.path);
        const auto list = r::load(root.path);
        std::vector<std::string> paths;
        for (const auto& it : list) paths.push_back(it.db_path);
        EXPECT_EQ(paths, (std::vector<std::string>{root.project("c"), root.project("b"), root.project("a"), work.db_path}));
        EXPECT_EQ(list.back().company, "Societatea Test SRL");
        EXPECT_EQ(list.back().files.size(), 1u);
        const auto kept = r::take_set_aside();
        ASSERT_TRUE(kept);
        EXPECT_EQ(*kept, root.path / "recente.deteriorat-1.json");
        EXPECT_EQ(read_file(*kept), damaged);
        EXPECT_FALSE(r::take_set_aside()) << "said once";
        r::remember(root.item("d"), root.path);
        EXPECT_FALSE(r::take_set_aside());
        EXPECT_FALSE(fs::exists(root.path / "recente.deteriorat-2.json"));
    }
}

// An entry whose file lies behind a loop of links is read, marked unreachable, and stops nothing.
TEST(Recent, AnEntryWhoseFileCannotBeReachedIsMarked) {
    Root root;
    const fs::path loop = root.path / "loop.xml";
    fs::create_symlink(loop.filename(), loop);
    r::RecentItem it = root.item("l");
    it.files = {loop.string()};
    r::remember(it, root.path);
    r::remember(root.item("x"), root.path);
    const auto list = r::load(root.path);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0].unreachable);
    EXPECT_TRUE(list[1].unreachable);
}
