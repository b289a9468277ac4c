// Every saft-bench command once, with small options, on a tiny generated file: each ends with status
// 0, prints one JSON object on its standard output and leaves every file it was not told to write
// as it was. Speed is not looked at here (that is what the commands are run for, by hand).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "d406_fixture.h"
#include "velmora_saft/core/platform.h"

namespace fs = std::filesystem;
namespace platform = velmora_saft::core::platform;

namespace {

// One call. In `args`, "@xml" is the generated file (f.xml in the call's folder), "@home" the data
// root and "@dir/NAME" a name in the call's folder; `writes` are the names it may add there; `qt`
// when the command starts a Qt application.
struct Call {
    std::string label;
    std::vector<std::string> args;
    std::vector<std::string> writes;
    bool qt = false;
};

void PrintTo(const Call& c, std::ostream* os) { *os << c.label; }

const std::vector<Call>& calls() {
    static const std::vector<Call> all = {
        {"apply", {"apply", "@xml", "--home", "@home", "--out", "@dir/copie.xml", "--spread", "20"},
         {"copie.xml", "copie_jurnal_corecturi.csv"}},
        {"build", {"build", "@xml", "--home", "@home"}, {}},
        {"check", {"check", "@xml", "--home", "@home"}, {}},
        {"corrections", {"corrections", "--rows", "2000", "--edits", "5000", "--home", "@home"}, {}, true},
        {"corrections_generate", {"corrections-generate", "@xml", "--home", "@home", "--n", "50"}, {}, true},
        {"d300", {"d300", "@xml", "--home", "@home"}, {}},
        {"data_page", {"data-page", "--lines", "21000", "--home", "@home"}, {}, true},
        {"data_page_of_a_file", {"data-page", "@xml", "--home", "@home"}, {}, true},
        {"edit", {"edit", "@xml", "--home", "@home", "--table", "gl_entries", "--row", "1", "--field", "Description",
                  "--value", "Plată"},
         {}},
        {"editable", {"editable", "@xml", "--home", "@home", "--rows", "200"}, {}, true},
        {"edits", {"edits", "@xml", "--home", "@home", "--n", "200"}, {}},
        {"explain",
         {"explain", "@xml", "--home", "@home", "--sql", "SELECT COUNT(*) FROM gl_entries", "ANAF-II.01"},
         {}},
        {"export", {"export", "@xml", "--home", "@home", "--out", "@dir/date.xlsx"}, {"date.xlsx"}},
        {"export_report", {"export", "@xml", "--home", "@home", "--out", "@dir/raport.xlsx", "--report"},
         {"raport.xlsx"}},
        {"fragment", {"fragment", "@xml", "--runs", "2"}, {}},
        {"gen_ledger", {"gen-ledger", "@dir/registru.xml", "1", "50"}, {"registru.xml"}},
        {"grid", {"grid", "--rows", "25000", "--pages", "10", "--home", "@home"}, {}, true},
        {"keystroke", {"keystroke", "--home", "@home", "--rows", "1000", "--keys", "40"}, {}},
        {"locate", {"locate", "@xml", "5"}, {}},
        {"locate_edits", {"locate-edits", "@xml", "--home", "@home", "--n", "3"}, {}},
        {"propose", {"propose", "@xml", "--home", "@home", "--save"}, {}},
        {"read", {"read", "@xml"}, {}},
        {"results", {"results", "--rows", "20000", "--home", "@home"}, {}, true},
        {"schema_model", {"schema-model", "@xml", "--home", "@home", "--n", "50"}, {}},
        {"window", {"window", "@xml", "--home", "@home"}, {}, true},
        {"xml_lines", {"xml-lines", "@xml"}, {}},
        {"xsd", {"xsd", "@xml"}, {}},
    };
    return all;
}

// Files a user may keep beside the input and the outputs, under names the commands once used for
// what they only measured: the analysis sheet alone, and the log of the copy the corrections page
// proposes for f.xml (f_V1.xml itself is never proposed while it exists).
const char* const USER_FILES[] = {"analiza-singura.xlsx", "singur.xlsx", "f_V1_jurnal_corecturi.csv"};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

fs::path bench() { return platform::executable_dir() / "saft-bench"; }

class BenchCommand : public testing::TestWithParam<Call> {};

TEST_P(BenchCommand, EndsWellPrintsOneJsonObjectAndTouchesNoOtherFile) {
    const Call& call = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer tree leaves Qt out, as it leaves out the Qt tests.
    if (call.qt) GTEST_SKIP() << "Qt stays out of the sanitizer tree";
#endif
    saft_test::TempDir d("bench-" + call.label);
    const fs::path home = d.path / "home", tmp = d.path / "tmp", xml = d.path / "f.xml";
    fs::create_directories(tmp);
    ASSERT_EQ(std::system(("'" + (platform::executable_dir() / "gen_d406").string() +
                           "' --size-mb 0.3 --seed 11 --out '" + xml.string() + "' >/dev/null")
                              .c_str()),
              0);
    std::map<std::string, std::string> before;
    for (const char* name : USER_FILES) {
        std::ofstream(d.path / name, std::ios::binary) << "fișierul utilizatorului " << name;
        before[name] = slurp(d.path / name);
    }
    before["f.xml"] = slurp(xml);

    std::vector<std::string> args;
    for (const std::string& a : call.args) {
        if (a == "@xml") args.push_back(xml.string());
        else if (a == "@home") args.push_back(home.string());
        else if (a.starts_with("@dir/")) args.push_back((d.path / a.substr(5)).string());
        else args.push_back(a);
    }
    // The standard output alone goes to a file; the error output stays in the tail for the message.
    platform::ProcessOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "exec \"$0\" \"$@\" >\"$SAFT_BENCH_JSON\"", bench().string()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.working_dir = d.path;
    o.extra_env = {{"SAFT_BENCH_JSON", (d.path / "out.json").string()},
                   {"TMPDIR", tmp.string()},
                   {"QT_QPA_PLATFORM", "offscreen"}};
    o.timeout = std::chrono::minutes(3);
    const auto r = platform::run_process(o);
    ASSERT_FALSE(r.timed_out) << r.output_tail;
    ASSERT_EQ(r.exit_code, 0) << r.output_tail;

    const std::string printed = slurp(d.path / "out.json");
    fs::remove(d.path / "out.json");
    const auto json = nlohmann::json::parse(printed, nullptr, false);
    ASSERT_TRUE(json.is_object()) << printed;
    EXPECT_FALSE(json.empty()) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;

    for (const auto& [name, bytes] : before) EXPECT_EQ(slurp(d.path / name), bytes) << name;
    std::set<std::string> allowed{"home", "tmp"};
    for (const auto& [name, _] : before) allowed.insert(name);
    allowed.insert(call.writes.begin(), call.writes.end());
    for (const std::string& name : names_in(d.path)) EXPECT_TRUE(allowed.count(name)) << name;
    // What a command keeps only while it measures goes with it.
    for (const std::string& name : names_in(tmp)) EXPECT_FALSE(name.starts_with("saft-bench")) << name;
}

INSTANTIATE_TEST_SUITE_P(Every, BenchCommand, testing::ValuesIn(calls()),
                         [](const testing::TestParamInfo<Call>& info) { return info.param.label; });

// The table above holds every command the tool lists, so a new command is run here too.
TEST(BenchCommands, EveryListedCommandIsRun) {
    platform::ProcessOptions o;
    o.program = bench();
    o.timeout = std::chrono::minutes(1);
    const auto listing = platform::run_process(o);
    EXPECT_EQ(listing.exit_code, 2);
    const auto at = listing.output_tail.find("comenzi:");
    ASSERT_NE(at, std::string::npos) << listing.output_tail;
    std::set<std::string> listed, run;
    std::istringstream names(listing.output_tail.substr(at + 8));
    for (std::string name; names >> name;) listed.insert(name);
    for (const Call& c : calls()) run.insert(c.args.front());
    EXPECT_EQ(run, listed);
}

}  // namespace
