// The saft-bench tool as a user runs it: its JSON must come out whatever the paths hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "d406_fixture.h"
#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/store.h"

namespace fs = std::filesystem;
namespace platform = velmora_saft::core::platform;
namespace store = velmora_saft::core::store;

namespace {

nlohmann::json run_bench(const std::vector<std::string>& args) {
    platform::ProcessOptions o;
    o.program = platform::executable_dir() / "saft-bench";
    o.args = args;
    o.timeout = std::chrono::minutes(3);
    const auto r = platform::run_process(o);
    EXPECT_EQ(r.exit_code, 0) << r.output_tail;
    // The JSON object is the last line.
    std::string text = r.output_tail;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const auto line = text.rfind('\n');
    return nlohmann::json::parse(line == std::string::npos ? text : text.substr(line + 1), nullptr, false);
}

}  // namespace

// A home folder whose name is not UTF-8, and a project left incomplete by a killed build: the run
// rebuilds it and says so, then the next run reuses it.
TEST(BenchCheck, HomeThatIsNotUtf8AndARebuiltProject) {
    const fs::path dir = saft_test::fresh_dir("bench-check");
    const fs::path home = dir / "acas\xE3";  // a Latin-2 name
    const fs::path input = dir / "f.xml";
    fs::copy_file(fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml", input);
    {
        setenv("VELMORA_SAFT_HOME", home.c_str(), 1);
        const fs::path target = store::default_project_path({input});
        fs::create_directories(target.parent_path());
        store::Project killed(target);  // tables, but no metadata: a build that never finished
        unsetenv("VELMORA_SAFT_HOME");
    }
    const auto first = run_bench({"check", input.string(), "--home", home.string()});
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["project"]["reused"], false);
    EXPECT_EQ(first["project"]["rows"]["header"], 1);
    const auto second = run_bench({"check", input.string(), "--home", home.string()});
    ASSERT_TRUE(second.is_object());
    EXPECT_EQ(second["project"]["reused"], true);
    EXPECT_EQ(second["score"], first["score"]);
    fs::remove_all(dir);
}

// A build without the whole-file digests goes to a folder of its own: an analysis of the file
// (the window's too) never finds it at the file's place, and builds its own with the digests.
TEST(BenchBuild, WithoutDigestsInAFolderOfItsOwn) {
    const fs::path dir = saft_test::fresh_dir("bench-build");
    const fs::path home = dir / "home", input = dir / "f.xml";
    fs::copy_file(fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml", input);
    const auto r = run_bench({"build", input.string(), "--home", home.string(), "--no-digest"});
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["digest"], false);
    setenv("VELMORA_SAFT_HOME", home.c_str(), 1);
    const fs::path own = store::default_project_path({input});
    EXPECT_NE(fs::path(r["project"].get<std::string>()), own);
    EXPECT_FALSE(fs::exists(own));
    {
        auto p = store::Project::build({input});
        EXPECT_FALSE(p->reused);
        EXPECT_EQ(p->source_digests().size(), 1u);
        EXPECT_FALSE(p->source_digests().at(0).empty());
    }
    unsetenv("VELMORA_SAFT_HOME");
    fs::remove_all(dir);
}

// A copy named with a byte that is not UTF-8: the copy is written and the JSON still comes out,
// the name shown as the window shows it (U+FFFD).
TEST(BenchApply, AnOutputNameThatIsNotUtf8) {
    const fs::path dir = saft_test::fresh_dir("bench-apply");
    const fs::path input = dir / "f.xml";
    fs::copy_file(fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml", input);
    const fs::path out = dir / "copi\xE3.xml";
    const auto r = run_bench({"apply", input.string(), "--home", (dir / "home").string(), "--out", out.string(),
                              "--spread", "20"});
    ASSERT_TRUE(r.is_object());
    ASSERT_GE(r["applied"].get<int>(), 1);
    EXPECT_EQ(r["outputs"][0], (dir / "copi\xEF\xBF\xBD.xml").string());
    EXPECT_TRUE(fs::exists(out));
    fs::remove_all(dir);
}

// A file to read that is not there is told in words naming it, whichever command reads it.
TEST(BenchCli, AnInputThatCannotBeReadIsToldInWords) {
    const fs::path dir = saft_test::fresh_dir("bench-input");
    fs::create_symlink("nowhere.xml", dir / "dangling.xml");
    const std::string missing = "Fișierul „lipsa.xml” din folderul „" + dir.string() + "” nu poate fi citit: fișierul nu există.";
    const std::string dangling = "Fișierul „dangling.xml” din folderul „" + dir.string() +
                                 "” nu poate fi citit: este o legătură simbolică spre un fișier care nu există.";
    const std::pair<std::vector<std::string>, std::string> calls[] = {
        {{"read", (dir / "lipsa.xml").string()}, missing},
        {{"build", (dir / "dangling.xml").string(), "--home", (dir / "home").string()}, dangling},
        {{"xsd", (dir / "lipsa.xml").string()}, missing},
        {{"locate", (dir / "dangling.xml").string(), "3"}, dangling},
        {{"xml-lines", (dir / "lipsa.xml").string()}, missing},
    };
    platform::ProcessOptions o;
    o.program = platform::executable_dir() / "saft-bench";
    o.timeout = std::chrono::minutes(1);
    for (const auto& [args, said] : calls) {
        o.args = args;
        const auto r = platform::run_process(o);
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_EQ(r.output_tail, said + "\n") << args[0];
    }
    fs::remove_all(dir);
}

// Help and bad arguments answer with the command's usage and status 2, and start nothing: the
// temporary folder, where every command keeps its default home, stays empty.
TEST(BenchCli, HelpAndBadArgumentsPrintUsageAndStartNothing) {
    const fs::path tmp = saft_test::fresh_dir("bench-cli");
    platform::ProcessOptions o;
    o.program = platform::executable_dir() / "saft-bench";
    o.working_dir = tmp;
    o.extra_env = {{"TMPDIR", tmp.string()}, {"QT_QPA_PLATFORM", "offscreen"}};
    o.timeout = std::chrono::minutes(1);
    const auto listing = platform::run_process(o);
    EXPECT_EQ(listing.exit_code, 2);
    const auto at = listing.output_tail.find("comenzi:");
    ASSERT_NE(at, std::string::npos) << listing.output_tail;
    std::vector<std::string> commands;
    std::istringstream names(listing.output_tail.substr(at + 8));
    for (std::string name; names >> name;) commands.push_back(name);
    ASSERT_GE(commands.size(), 20u);

    std::vector<std::vector<std::string>> calls;
    for (const auto& c : commands) {
        calls.push_back({c, "--help"});
        calls.push_back({c, "f.xml", "-h"});
        calls.push_back({c, "f.xml", "--home", tmp.string(), "--nu-exista"});
    }
    calls.push_back({"grid", "--rows"});
    calls.push_back({"grid", "--rows", "multe"});
    calls.push_back({"corrections", "--home"});
    calls.push_back({"results", "de-prisos"});
    calls.push_back({"edits", "f.xml", "--home", tmp.string(), "--n", "2x"});
    calls.push_back({"gen-ledger", "iesire.xml", "zece"});
    for (const auto& call : calls) {
        o.args = call;
        const auto r = platform::run_process(o);
        std::string shown;
        for (const auto& a : call) shown += a + " ";
        EXPECT_EQ(r.exit_code, 2) << shown << r.output_tail;
        EXPECT_NE(r.output_tail.find("folosire: saft-bench " + call[0] + " "), std::string::npos) << shown << r.output_tail;
        EXPECT_TRUE(fs::is_empty(tmp)) << shown;
    }
    fs::remove_all(tmp);
}
