// The validator kit: reading its errors file, finding and remembering the kit, choosing Java, and
// runs of a stand-in kit through every way a run can end.
#include <gtest/gtest.h>
#include <iconv.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "d406_fixture.h"
#include "duk_kit.h"
#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/rules/duk.h"
#include "velmora_saft/rules/xmlcheck.h"

namespace fs = std::filesystem;
namespace duk = velmora_saft::rules::duk;
namespace xc = velmora_saft::rules::xmlcheck;
using duk::DukError;
using saft_test::FakeKit;
using saft_test::fresh_dir;
using saft_test::ScopedEnv;
using saft_test::slurp;
using saft_test::write_text;

namespace {

std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Every test gets its own data root, home, temporary folder and no kit variable, so nothing of the
// machine's own setup takes part.
class DukTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_dir("duk-" + test_name());
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "tmp");
        // ScopedEnv can be neither copied nor moved, hence the pointers in the vector. It also
        // keeps the name as a bare pointer, so names have to outlive it, as these literals do.
        env_.emplace_back(std::make_unique<ScopedEnv>("VELMORA_SAFT_HOME", (dir_ / "data").string()));
        env_.emplace_back(std::make_unique<ScopedEnv>("HOME", (dir_ / "home").string()));
        env_.emplace_back(std::make_unique<ScopedEnv>("TMPDIR", (dir_ / "tmp").string()));
        env_.emplace_back(std::make_unique<ScopedEnv>("VELMORA_DUK", std::nullopt));
        env_.emplace_back(std::make_unique<ScopedEnv>("ProgramFiles", std::nullopt));
        env_.emplace_back(std::make_unique<ScopedEnv>("ProgramFiles(x86)", std::nullopt));
    }
    void TearDown() override {
        env_.clear();
        fs::remove_all(dir_);
    }
    // Nothing a run made is left in the temporary folder.
    bool temp_is_empty() const { return fs::is_empty(dir_ / "tmp"); }

    fs::path dir_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace

// ---- the errors file ----

TEST(DukErrors, PairsOfLocationAndMessageLines) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<DukError> expected;
    };
    // The line after a location is its message, whatever it looks like. In the case with two
    // locations in a row, E: Company (1) becomes the message of Header and x belongs to nothing. A
    // location on the last line gets an empty message, and the spelling secțiune does not split a
    // location as sectiune does.
    const Case cases[] = {
        {"location and message",
         "E: Header (1) sectiune Company (1)\n eroare regula: AccountID: lipsă \n",
         {{"E", {{"Header", 1}, {"Company", 1}}, "eroare regula: AccountID: lipsă"}}},
        {"every level letter",
         "F: A (1)\nf\nE: B (2)\ne\nA: C (3)\na\nW: D (4)\nw\n",
         {{"F", {{"A", 1}}, "f"}, {"E", {{"B", 2}}, "e"}, {"A", {{"C", 3}}, "a"}, {"W", {{"D", 4}}, "w"}}},
        {"lower-case letter is no location", "e: Header (1)\nmesaj\n", {}},
        {"no space after the colon", "F:Header (2)\nm", {{"F", {{"Header", 2}}, "m"}}},
        {"location as the last line", "A: Header (1)", {{"A", {{"Header", 1}}, ""}}},
        {"segment without its number is dropped", "E: Header sectiune Company (1)\nm", {{"E", {{"Company", 1}}, "m"}}},
        {"another separator leaves one piece", "E: Header (1) secțiune Company (1)\nm", {{"E", {}, "m"}}},
        {"two locations in a row", "E: Header (1)\nE: Company (1)\nx\n", {{"E", {{"Header", 1}}, "E: Company (1)"}}},
        {"CRLF and lone CR", "E: Header (1)\r\n m \rE: Company (2)\r\nn", {{"E", {{"Header", 1}}, "m"}, {"E", {{"Company", 2}}, "n"}}},
        {"text before the first location", "Validare D406\n\nE: Header (1)\n m", {{"E", {{"Header", 1}}, "m"}}},
        {"blanks around the separator", "E:  Header (1)  sectiune  Company (2)\nm", {{"E", {{"Header", 1}, {"Company", 2}}, "m"}}},
        {"names of any letters", "E: Antet_ă (3)\nm", {{"E", {{"Antet_ă", 3}}, "m"}}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(duk::parse_errors(c.text), c.expected) << c.name;
}

TEST(DukErrors, Utf8PassesWindows1250IsConverted) {
    EXPECT_EQ(duk::_decode("E: Antet (1)\nCâmp ăîșț"), "E: Antet (1)\nCâmp ăîșț");
    EXPECT_EQ(duk::_decode("\xEF\xBB\xBFok"), "ok");  // a byte-order mark is not text
    // ş ţ ă î â Ş Ţ in Windows-1250 (the cedilla forms that code page has).
    EXPECT_EQ(duk::_decode("C\xE2mp \xBA\xFE\xE3\xEE\xE2\xAA\xDE"), "Câmp şţăîâŞŢ");
    // 0x81 has no character in Windows-1250 and becomes U+FFFD; the letters around it stay, so one
    // bad byte does not cost the text.
    EXPECT_EQ(duk::_decode("a\x81z"), "a\uFFFDz");

    // The whole upper half against the C library's own converter.
    iconv_t cd = iconv_open("UTF-8", "CP1250");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    int defined = 0;
    for (int b = 0x80; b <= 0xFF; ++b) {
        char in[1] = {static_cast<char>(b)};
        char out[8] = {};
        char* ip = in;
        char* op = out;
        size_t il = 1, ol = sizeof out;
        // With null buffers iconv only resets its state, so a byte it refused cannot affect the
        // next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv moves op past the bytes it wrote, so the range from out to op is the converted
        // character. A return of -1 marks a byte the code page leaves undefined.
        const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
        // A lone byte of the upper half is never UTF-8: the file is read as Windows-1250.
        const std::string got = duk::_decode(std::string(1, in[0]));
        if (ok) {
            ++defined;
            EXPECT_EQ(got, std::string(out, op)) << std::hex << b;
        } else {
            EXPECT_EQ(got, "\uFFFD") << std::hex << b;
        }
    }
    iconv_close(cd);
    // 128 bytes less the five that CP1250 leaves undefined. Without this count, a converter that
    // refused every byte would turn the loop into a check of U+FFFD alone.
    EXPECT_EQ(defined, 123);
}

TEST(DukErrors, Utf8Validity) {
    // Rejected are an overlong form, a surrogate, a value above U+10FFFF, the first two bytes of
    // the euro sign alone, a stray continuation byte and a byte UTF-8 never uses. A lax check
    // would keep such text from being read as Windows-1250.
    for (const char* good : {"", "ok", "€", "𝄞", "ăîșț"}) EXPECT_TRUE(duk::_is_utf8(good)) << good;
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80", "\xFE"})
        EXPECT_FALSE(duk::_is_utf8(bad));
}

// ---- finding the kit ----

TEST_F(DukTest, AKitIsFoundFromItsFolderUpToTwoLevelsAbove) {
    const FakeKit kit(dir_ / "a" / "b" / "K");
    const fs::path dist = kit.dist();
    struct Case {
        fs::path chosen;
        std::optional<fs::path> expected;
    };
    // The search goes downwards from the chosen folder: the kit lies in a/b/K, so a still reaches
    // it and dir_, one level further up, does not. A folder inside dist does not lead back up to
    // it.
    const Case cases[] = {
        {kit.root(), dist},
        {dist, dist},
        {dir_ / "a" / "b", dist},
        {dir_ / "a", dist},
        {dir_, std::nullopt},  // three levels above the kit
        {dist / "lib", std::nullopt},
        {dir_ / "missing", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(duk::_valid(c.chosen), c.expected) << c.chosen;
        fs::remove(duk::_setting());
        // What is saved is the dist folder that was found, not the folder chosen, so the four
        // accepted choices all leave the same text.
        EXPECT_EQ(duk::set_folder(c.chosen), c.expected) << c.chosen;
        if (c.expected)
            EXPECT_EQ(slurp(duk::_setting()), dist.string());
        else
            EXPECT_FALSE(fs::exists(duk::_setting())) << c.chosen;
    }
}

TEST_F(DukTest, BothJarsMakeAKit) {
    write_text(dir_ / "half" / "dist" / "DUKIntegrator_AnLunaUI.jar", "");
    EXPECT_FALSE(duk::_valid(dir_ / "half"));
    write_text(dir_ / "half" / "dist" / "lib" / "D406Validator.jar", "");
    EXPECT_EQ(duk::_valid(dir_ / "half"), dir_ / "half" / "dist");
}

TEST_F(DukTest, AFailedChoiceKeepsTheSavedOne) {
    const FakeKit kit(dir_ / "K");
    ASSERT_TRUE(duk::set_folder(kit.root()));
    EXPECT_FALSE(duk::set_folder(dir_ / "home"));
    EXPECT_EQ(slurp(duk::_setting()), kit.dist().string());
}

TEST_F(DukTest, TheVariableDecidesAlone) {
    const FakeKit saved(dir_ / "saved");
    ASSERT_TRUE(duk::set_folder(saved.root()));
    fs::create_directories(dir_ / "empty");
    {
        ScopedEnv env("VELMORA_DUK", (dir_ / "empty").string());
        // There is a saved kit that works, yet the answer is none: a variable that leads nowhere
        // is not passed over in favour of the setting.
        EXPECT_EQ(duk::folder(), std::nullopt);
    }
    const FakeKit other(dir_ / "other");
    {
        ScopedEnv env("VELMORA_DUK", other.root().string());
        // The variable may name the kit's root, and dist is what comes back. The second field
        // tells a kit the user chose from one merely come across; the variable counts as a choice.
        EXPECT_EQ(duk::folder(), (duk::KitFolder{other.dist(), true}));
    }
    {
        ScopedEnv env("VELMORA_DUK", "");  // empty counts as unset
        EXPECT_EQ(duk::folder(), (duk::KitFolder{saved.dist(), true}));
    }
}

TEST_F(DukTest, TheSavedChoiceIsReadTrimmedAndAStaleOneIsPassedOver) {
    const FakeKit kit(dir_ / "K");
    write_text(duk::_setting(), "  " + kit.dist().string() + "\r\n  ");
    EXPECT_EQ(duk::folder(), (duk::KitFolder{kit.dist(), true}));
    EXPECT_EQ(duk::confirmed_folder(), kit.dist());

    write_text(duk::_setting(), (dir_ / "gone").string());
    EXPECT_EQ(duk::folder(), std::nullopt);
    EXPECT_EQ(slurp(duk::_setting()), (dir_ / "gone").string());  // left as it was

    write_text(duk::_setting(), "\xFF\xFE");
    EXPECT_EQ(duk::folder(), std::nullopt);
}

TEST_F(DukTest, AKitInTheUsualFoldersIsOnlyProposed) {
    const FakeKit deeper(dir_ / "home" / "Downloads" / "x" / "Validator-DUK");
    EXPECT_EQ(duk::folder(), std::nullopt);  // its parent's name has no "duk"

    const FakeKit kit(dir_ / "home" / "Downloads" / "Validator-DUK");
    // false marks a proposal. confirmed_folder leaves it out and run refuses it, so a kit that
    // just lies in Downloads is not started until it has been chosen.
    EXPECT_EQ(duk::folder(), (duk::KitFolder{kit.dist(), false}));
    EXPECT_EQ(duk::confirmed_folder(), std::nullopt);
    EXPECT_THROW(duk::run(dir_ / "f.xml", "", 2025, 1), std::runtime_error);
    EXPECT_TRUE(deeper.calls().empty());
    EXPECT_TRUE(kit.calls().empty());

    // Once the user confirms the proposal, it runs.
    ASSERT_EQ(duk::set_folder(kit.dist()), kit.dist());
    EXPECT_EQ(duk::folder(), (duk::KitFolder{kit.dist(), true}));
}

TEST_F(DukTest, JavaOfTheKitThenOfTheSearchPath) {
    const fs::path d = dir_ / "dist";
    // PATH holds just this folder, which does not exist yet, so the first lookup finds nothing and
    // a Java installed on the machine stays out of it.
    ScopedEnv path("PATH", (dir_ / "bin").string());
    EXPECT_EQ(duk::java(d), std::nullopt);
    write_text(dir_ / "bin" / "java", "#!/bin/sh\n");
    fs::permissions(dir_ / "bin" / "java", fs::perms::owner_all);
    EXPECT_EQ(duk::java(d), dir_ / "bin" / "java");
    // The files pile up in rising order of preference, and each new one has to win over those
    // before: jre6 over the search path, jre8 over jre6, and in jre8 java.exe over java.
    for (const char* rel : {"jre6/bin/java.exe", "jre8/bin/java", "jre8/bin/java.exe"}) {
        write_text(d / rel, "");
        EXPECT_EQ(duk::java(d), d / rel) << rel;
    }
}

// ---- runs ----

TEST_F(DukTest, ArgumentsWorkingFolderAndTemporaryFolder) {
    const FakeKit kit(dir_ / "K");
    write_text(dir_ / "data files" / "decl.xml", "<AuditFile/>");
    // The run is given a path through this link, with a blank in the real folder's name. The kit
    // has to receive the resolved path as one argument.
    fs::create_directory_symlink(dir_ / "data files", dir_ / "link");
    const fs::path real = fs::canonical(dir_ / "data files" / "decl.xml");

    struct Case {
        std::string declaration;
        int year, month;
        std::vector<std::string> tail;  // arguments 7 and 10-12
    };
    // An empty declaration name stands for D406, and the month goes out without a leading zero: 3
    // becomes luna=3.
    const Case cases[] = {
        {"", 2025, 3, {"D406", "$", "an=2025", "luna=3"}},
        {"D406T", 2024, 12, {"D406T", "$", "an=2024", "luna=12"}},
    };
    for (const auto& c : cases) {
        fs::remove(kit.dist() / "calls.log");
        EXPECT_TRUE(duk::run(dir_ / "link" / "decl.xml", c.declaration, c.year, c.month, {kit.dist()}).empty());
        const auto calls = kit.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].cwd, fs::canonical(kit.dist()).string());
        // Five fixed arguments, the declaration, the input, the errors file and three at the end
        // make 11. The comment on tail counts the program as number 1, so its 7 is index 5 here.
        ASSERT_EQ(calls[0].args.size(), 11u);
        const std::vector<std::string> head(calls[0].args.begin(), calls[0].args.begin() + 5);
        EXPECT_EQ(head, (std::vector<std::string>{"-Xms250m", "-Xmx4g", "-jar", "DUKIntegrator_AnLunaUI.jar", "-v"}));
        EXPECT_EQ(calls[0].args[5], c.tail[0]);
        EXPECT_EQ(calls[0].args[6], real.generic_string());
        const fs::path errors = calls[0].args[7];
        EXPECT_EQ(errors.filename(), "erori.txt");
        EXPECT_EQ(errors.parent_path().parent_path(), dir_ / "tmp");
        EXPECT_EQ(std::vector<std::string>(calls[0].args.begin() + 8, calls[0].args.end()),
                  std::vector<std::string>(c.tail.begin() + 1, c.tail.end()));
        EXPECT_FALSE(fs::exists(errors.parent_path()));
        EXPECT_TRUE(temp_is_empty());
    }
}

TEST_F(DukTest, EveryWayARunEnds) {
    const FakeKit kit(dir_ / "K");
    write_text(dir_ / "decl.xml", "<AuditFile/>");
    // The trace is longer than 300 characters, so the expected text below is only its tail: of a
    // long result the message keeps the last 300. In the same way 700 a and 300 b leave just the
    // b.
    const std::string trace =
        "Exception in thread \"main\" java.lang.NullPointerException\n" + std::string(400, 'x') + "\n\tat Validator.main";
    const std::string long_output = std::string(700, 'a') + std::string(300, 'b');

    struct Case {
        const char* name;
        std::string mode;
        std::optional<std::string> errors;  // the kit's errors file
        std::optional<std::string> output;  // what it prints without one
        std::vector<DukError> expected;
        std::optional<std::string> failure;  // the runtime error's text
    };
    // The errors file decides, not the exit: a failing exit with a location in its file still
    // returns findings. OK gives an empty list, and a file with neither OK nor a location counts
    // as no result and throws, with the printed or written text in the message.
    const Case cases[] = {
        {"ok", "ok", {}, {}, {}, {}},
        {"OK with a line break", "sidecar", "OK\n", {}, {}, {}},
        {"UTF-8 errors", "sidecar", "E: Header (1) sectiune Company (1)\n eroare atribut: Denumire „Ăă”\n", {},
         {{"E", {{"Header", 1}, {"Company", 1}}, "eroare atribut: Denumire „Ăă”"}}, {}},
        {"Windows-1250 errors", "sidecar", "A: Header (1)\n atentionare: c\xE2mpul \xBA\xFE\n", {},
         {{"A", {{"Header", 1}}, "atentionare: câmpul şţ"}}, {}},
        {"failing exit with a file", "fail", "F: MasterFiles (1)\neroare structura: x\n", {},
         {{"F", {{"MasterFiles", 1}}, "eroare structura: x"}}, {}},
        {"failing exit without a file", "fail", {}, {}, {},
         "DUK nu a produs rezultat: Exception in thread \"main\" java.lang.IllegalStateException: validare esuata"},
        {"no file, long output", "nofile", {}, long_output, {}, "DUK nu a produs rezultat: " + std::string(300, 'b')},
        {"no file, no output", "nofile", {}, "", {}, "DUK nu a produs rezultat: "},
        {"a stack trace is no verdict", "sidecar", trace, {}, {},
         "DUK nu a produs rezultat: " + trace.substr(trace.size() - 300)},
        {"an empty file is no verdict", "sidecar", "", "", {}, "DUK nu a produs rezultat: "},
    };
    for (const auto& c : cases) {
        kit.mode(c.mode);
        fs::remove(kit.dist() / "erori.sidecar");
        if (c.errors) kit.errors(*c.errors);
        fs::remove(kit.dist() / "output.sidecar");
        if (c.output) kit.output(*c.output);
        try {
            const auto got = duk::run(dir_ / "decl.xml", "", 2025, 1, {kit.dist()});
            EXPECT_FALSE(c.failure) << c.name;
            EXPECT_EQ(got, c.expected) << c.name;
        } catch (const std::runtime_error& e) {
            ASSERT_TRUE(c.failure) << c.name << ": " << e.what();
            EXPECT_EQ(e.what(), *c.failure) << c.name;
        }
        EXPECT_TRUE(temp_is_empty()) << c.name;
    }
}

TEST_F(DukTest, TheTimeLimitKillsTheKit) {
    const FakeKit kit(dir_ / "K");
    kit.mode("hang");
    write_text(dir_ / "decl.xml", "<AuditFile/>");
    duk::RunOptions o;
    o.dist = kit.dist();
    o.timeout = std::chrono::milliseconds(300);
    EXPECT_THROW(duk::run(dir_ / "decl.xml", "", 2025, 1, o), duk::TimeoutError);
    // One logged call shows that the kit was running when the limit struck, so the exception comes
    // from a kill and not from a failed start.
    EXPECT_EQ(kit.calls().size(), 1u);
    EXPECT_TRUE(temp_is_empty());
}

// A cancel ends the kit's process, given with the run or by the thread's scope, and removes the
// run's folder as the time limit does.
TEST_F(DukTest, ACancelEndsTheKitAndRemovesItsFolder) {
    const FakeKit kit(dir_ / "K");
    kit.mode("hang");
    write_text(dir_ / "decl.xml", "<AuditFile/>");
    const auto kit_started = [&] { return !kit.calls().empty(); };
    for (const bool by_scope : {false, true}) {
        SCOPED_TRACE(by_scope ? "scope" : "option");
        // With the log of the first round still there, kit_started would be true from the outset
        // in the second and could cancel before the kit ran.
        fs::remove(kit.dist() / "calls.log");
        duk::RunOptions o;
        o.dist = kit.dist();
        o.timeout = std::chrono::seconds(60);  // a hang guard: the kit sleeps longer
        if (!by_scope) o.cancelled = kit_started;
        // In the option round the scope gets an empty function, so each round has one source of
        // cancelling. Being local to the loop body, it ends with the round.
        const duk::CancelScope scope(by_scope ? std::function<bool()>(kit_started) : nullptr);
        EXPECT_THROW(duk::run(dir_ / "decl.xml", "", 2025, 1, o), velmora_saft::core::InterruptedError);
        EXPECT_EQ(kit.calls().size(), 1u);
        EXPECT_TRUE(temp_is_empty());
    }
    // The scope ends with its owner: a later run of the thread is not cancelled.
    kit.mode("ok");
    // The log still holds a call, so kit_started would answer true at once; were the scope still
    // in force, this run would throw.
    EXPECT_TRUE(duk::run(dir_ / "decl.xml", "", 2025, 1, {kit.dist()}).empty());
}

TEST_F(DukTest, RunsThatCannotStart) {
    write_text(dir_ / "decl.xml", "<AuditFile/>");
    fs::create_directories(dir_ / "nokit");
    {
        ScopedEnv env("VELMORA_DUK", (dir_ / "nokit").string());
        try {
            duk::run(dir_ / "decl.xml", "", 2025, 1);
            ADD_FAILURE() << "ran without a kit";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "DUK nu este instalat");
        }
    }
    const FakeKit bare(dir_ / "bare", false);
    // Without this, a Java on the machine could be found and used. It stays in force to the end of
    // the test; the kit in K further down brings its own.
    ScopedEnv path("PATH", (dir_ / "nokit").string());
    try {
        duk::run(dir_ / "decl.xml", "", 2025, 1, {bare.dist()});
        ADD_FAILURE() << "ran without Java";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Java nu a fost găsit (kitul DUK nu are jre8)");
    }
    const FakeKit kit(dir_ / "K");
    // A missing input is reported as a system error before anything starts, so the kit logs no
    // call and no folder stays behind.
    EXPECT_THROW(duk::run(dir_ / "missing.xml", "", 2025, 1, {kit.dist()}), std::system_error);
    EXPECT_TRUE(kit.calls().empty());
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(DukTest, AKitMustStartBeforeItIsTaken) {
    struct Case {
        const char* name;
        const char* mode;  // of the stand-in Java; none: no Java at all
        const char* problem;  // the start of what is said; none: it starts
    };
    const Case cases[] = {
        {"answers", "ok", nullptr},
        {"reports errors", "sidecar", nullptr},
        {"corrupt jar", "nofile", "DUK nu a produs rezultat: Error: Invalid or corrupt jarfile"},
        {"no java", nullptr, "Java nu a fost găsit"},
    };
    for (const Case& c : cases) {
        const FakeKit kit(dir_ / c.name, c.mode != nullptr);
        if (c.mode) kit.mode(c.mode);
        kit.errors("E: Header (1) sectiune Company (1)\n eroare regula: lipsă\n");
        kit.output("Error: Invalid or corrupt jarfile DUKIntegrator_AnLunaUI.jar\n");
        std::optional<ScopedEnv> path;
        if (!c.mode) path.emplace("PATH", (dir_ / "tmp").string());
        const auto problem = duk::start_problem(kit.dist());
        if (!c.problem) {
            EXPECT_FALSE(problem) << c.name << ": " << problem.value_or("");
        } else {
            ASSERT_TRUE(problem) << c.name;
            EXPECT_TRUE(problem->starts_with(c.problem)) << c.name << ": " << *problem;
        }
        if (c.mode) {
            // Started as a validation of a declaration of its own, in a folder that is gone afterwards.
            ASSERT_EQ(kit.calls().size(), 1u) << c.name;
            EXPECT_EQ(kit.calls()[0].args.at(4), "-v") << c.name;
        }
        EXPECT_TRUE(temp_is_empty()) << c.name;
    }
}

// ---- findings ----
// ---- findings ----

TEST(DukFindings, KindAndMessage) {
    struct Case {
        const char* level;
        const char* message;
        const char* kind;
        const char* text;
    };
    // Levels W and A give atentionare whatever the message says. Otherwise the kind comes from the
    // prefix, ignoring case, and is regula when none fits; a lower-case w is not the warning
    // level, so structura wins there.
    const Case cases[] = {
        {"W", "eroare structura: lipsește X", "atentionare", "lipsește X"},
        {"A", "eroare regula: R", "atentionare", "R"},
        {"F", "eroare regula: AccountID: ...", "regula", "AccountID: ..."},
        {"E", "eroare structura:x", "structura", "x"},
        {"E", "EROARE ATRIBUT: Valoare", "atribut", "EROARE ATRIBUT: Valoare"},
        {"E", "eroare atribut: : text", "atribut", "text"},
        {"E", "eroare regula:", "regula", "eroare regula:"},
        {"E", "eroare regulă: text", "regula", "eroare regulă: text"},
        {"E", "AccountID lipsește", "regula", "AccountID lipsește"},
        {"w", "eroare structura: x", "structura", "x"},
    };
    for (const auto& c : cases) {
        const DukError e{c.level, {}, c.message};
        EXPECT_EQ(xc::_duk_kind(e), c.kind) << c.message;
        // The text is cut less readily than the kind is read: EROARE ATRIBUT is recognised but
        // left in place. Extra colons and blanks after a prefix go with it, and a prefix with
        // nothing behind it stays whole, so that finding does not end up with an empty text.
        EXPECT_EQ(xc::_duk_text(c.message), c.text) << c.message;
    }
}
