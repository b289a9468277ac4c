/*
 * Checks the text, number, decimal, date, platform and resource helpers against fixed inputs and
 * exact expected results. The tests share no objects, but some change or use the process itself:
 * the locale test switches the process-wide locale and sets it back to C before ending. The
 * process tests start real /bin/sh children and read /proc, so they need Linux and judge
 * run_process by exit code, output tail and elapsed time.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unistd.h>
#include <thread>
#include <fstream>

#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/core/value.h"
#include "velmora_saft/resources.h"

namespace t = velmora_saft::core::text;
namespace num = velmora_saft::core::num;
namespace platform = velmora_saft::core::platform;
using velmora_saft::core::Date;
using velmora_saft::core::Decimal;
namespace fs = std::filesystem;

TEST(Text, Utf8HelpersCountCodePoints) {
    struct Case { std::string in; std::string stripped; std::size_t len; };
    // Some literals are split because a hex escape swallows every hex digit after it: \x80 written
    // directly before the B of Brașov would become one longer escape. The lengths are code points,
    // not bytes: Știință is 7 code points in 10 bytes.
    const std::vector<Case> cases = {
        {"  abc\t\n", "abc", 3},
        {"\xC2\xA0" "Știință" "\xE2\x80\x83", "Știință", 7},
        {" \xC2\xA0 ", "", 0},
        {"\xE3\x80\x80" "Brașov\x1f", "Brașov", 6},
        {"ăîâșț ĂÎÂȘȚ", "ăîâșț ĂÎÂȘȚ", 11},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t::strip(c.in), c.stripped) << c.in;
        EXPECT_EQ(t::length(t::strip(c.in)), c.len) << c.in;
    }
    // The limit counts code points, so 4 keeps the 6 bytes of Țară and never splits a letter; a
    // limit past the end returns the whole text.
    EXPECT_EQ(t::cut("Țară mică", 4), "Țară");
    EXPECT_EQ(t::cut("ab", 5), "ab");
    EXPECT_EQ(t::cut("ș", 0), "");
}

// Each byte that cannot be decoded yields its own U+FFFD, and decoding resumes at the very next
// byte. So the truncated E2 82 before x gives two replacements and then x itself, which is not
// swallowed.
TEST(Text, InvalidUtf8DecodesAsReplacementCharacters) {
    const char32_t R = 0xFFFD;
    struct Case { std::string in; std::u32string out; };
    const std::vector<Case> cases = {
        {"a\xC8\x99" "\xE2\x82\xAC" "\xF0\x9F\x98\x80", {U'a', 0x219, 0x20AC, 0x1F600}},
        {"\xEF\xBF\xBD", {R}},                                  // U+FFFD itself
        {"\xED\x9F\xBF" "\xEE\x80\x80" "\xF4\x8F\xBF\xBF", {0xD7FF, 0xE000, 0x10FFFF}},
        {"\xC0\xAF", {R, R}},                                    // overlong "/"
        {"\xC1\xBF", {R, R}},
        {"\xE0\x80\xAF", {R, R, R}},
        {"\xF0\x80\x80\xAF", {R, R, R, R}},
        {"\xED\xA0\x80", {R, R, R}},                            // high surrogate D800
        {"\xED\xBF\xBF", {R, R, R}},                            // low surrogate DFFF
        {"\xF4\x90\x80\x80", {R, R, R, R}},                    // U+110000
        {"\xF7\xBF\xBF\xBF", {R, R, R, R}},
        {"\xF8\x88\x80\x80\x80", {R, R, R, R, R}},            // five-byte form
        {"\x80x", {R, U'x'}},                                     // lone continuation byte
        {"\xFEx\xFF", {R, U'x', R}},
        {"\xE2\x82", {R, R}},                                    // cut short at the end
        {"\xE2\x82x", {R, R, U'x'}},
    };
    for (const auto& c : cases) {
        std::u32string got;
        // next_code_point moves i forward itself, so the loop has no increment; it must consume at
        // least one byte even on bad input, or this would never end.
        for (std::size_t i = 0; i < c.in.size();) got.push_back(t::next_code_point(c.in, i));
        EXPECT_EQ(got, c.out) << ::testing::PrintToString(c.in);
    }
}

TEST(Text, AsciiDigitsOnly) {
    EXPECT_TRUE(t::is_ascii_digits("0123456789"));
    EXPECT_FALSE(t::is_ascii_digits(""));
    EXPECT_FALSE(t::is_ascii_digits("12a"));
    EXPECT_FALSE(t::is_ascii_digits("\xD9\xA1\xD9\xA2"));  // Arabic-Indic digits
    EXPECT_FALSE(t::is_ascii_digits("\xEF\xBC\x91"));      // full-width one
}

TEST(Numbers, HalfToEvenAndShortestText) {
    EXPECT_EQ(num::round_half_even(0.5), 0.0);
    EXPECT_EQ(num::round_half_even(1.5), 2.0);
    EXPECT_EQ(num::round_half_even(2.5), 2.0);
    EXPECT_EQ(num::round_half_even(-2.5), -2.0);
    // Rounding goes by the exact binary value of the double, not by its decimal text, so a number
    // that only looks like a tie goes to the nearer side.
    EXPECT_EQ(num::round_half_even(2.675, 2), 2.67);  // 2.675 is 2.67499… in binary
    EXPECT_EQ(num::round_half_even(0.125, 2), 0.12);   // exact tie: to even
    // 0.375 is exact in binary, so it is a true tie between 0.37 and 0.38, and the even last digit
    // 8 wins.
    EXPECT_EQ(num::round_half_even(0.375, 2), 0.38);
    EXPECT_EQ(num::round_half_even(-1.005, 2), -1.0);  // -1.00499…
    EXPECT_EQ(num::round_half_even(9.995, 2), 9.99);   // 9.99499…
    EXPECT_EQ(num::round_half_even(99.5), 100.0);
    EXPECT_EQ(num::round_half_even(123456789.125, 2), 123456789.12);
    // Negative digits round to the left of the point: 1250 is 12.5 hundreds, a tie that goes to
    // the even 12, giving 1200.
    EXPECT_EQ(num::round_half_even(1250, -2), 1200.0);
    EXPECT_EQ(num::shortest(0.1), "0.1");
    EXPECT_EQ(num::shortest(1234.5), "1234.5");
    EXPECT_EQ(num::fixed(1234.5, 2), "1234.50");
    // A negative value that rounds to zero loses its sign, where printf would give -0.00.
    EXPECT_EQ(num::fixed(-0.001, 2), "0.00");
    // Only the integer part is grouped and the decimal point stays as it was, so a '.' separator
    // leaves both kinds of dot in the result.
    EXPECT_EQ(num::group_thousands("1234567.89", '.'), "1.234.567.89");
    // The sign is not counted as a digit when the groups of three are formed.
    EXPECT_EQ(num::group_thousands("-1234", '.'), "-1.234");
    EXPECT_EQ(num::group_thousands("999", '.'), "999");
}

TEST(Numbers, TextIgnoresARomanianLocale) {
    const fs::path dir = fs::temp_directory_path() / "saft-locale";
    fs::create_directories(dir);
    const std::string cmd = "localedef -i ro_RO -f UTF-8 " + (dir / "ro_RO.UTF-8").string() + " >/dev/null 2>&1";
    // The folder is reused between runs. A failing exit status from localedef alone does not skip
    // the test: what counts is whether the locale was written.
    if (!fs::exists(dir / "ro_RO.UTF-8") && std::system(cmd.c_str()) != 0 && !fs::exists(dir / "ro_RO.UTF-8"))
        GTEST_SKIP() << "cannot generate ro_RO.UTF-8 with localedef";
    // Must come before setlocale, which in glibc looks for the locale under LOCPATH.
    setenv("LOCPATH", dir.c_str(), 1);
    if (!std::setlocale(LC_ALL, "ro_RO.UTF-8")) GTEST_SKIP() << "ro_RO.UTF-8 locale not usable";
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.1f", 1234.5);
    EXPECT_STREQ(probe, "1234,5");  // the locale really is in force
    EXPECT_EQ(num::shortest(1234.5), "1234.5");
    EXPECT_EQ(num::fixed(1234.5, 2), "1234.50");
    EXPECT_EQ(Decimal::parse("-12.30")->to_string(), "-12.30");
    EXPECT_EQ(Decimal::parse("1.5")->to_double(), 1.5);
    // The locale belongs to the whole process, so later tests would format with a decimal comma if
    // it stayed.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

TEST(Values, DecimalParseRescaleAndDates) {
    // The parser takes plain decimals with a point only: a comma, an exponent or a point without
    // digits gives an empty result, not an exception.
    EXPECT_FALSE(Decimal::parse("1,5"));
    EXPECT_FALSE(Decimal::parse("1e5"));
    EXPECT_FALSE(Decimal::parse("."));
    EXPECT_EQ(Decimal::parse(".5")->to_string(), "0.5");
    // Ties are exact here because the value is decimal: 0.125 is 12.5 hundredths and goes to the
    // even 12, while 0.135 is 13.5 and goes to 14.
    EXPECT_EQ(Decimal::parse("0.125")->rescaled(2).to_string(), "0.12");
    EXPECT_EQ(Decimal::parse("0.135")->rescaled(2).to_string(), "0.14");
    EXPECT_EQ(Decimal::parse("-0.125")->rescaled(2).to_string(), "-0.12");
    // Equality compares values, not the stored scale: 150 at scale 2 equals 15 at scale 1.
    EXPECT_TRUE(*Decimal::parse("1.50") == *Decimal::parse("1.5"));
    EXPECT_EQ(Date::parse_iso("2024-02-29")->iso(), "2024-02-29");
    EXPECT_FALSE(Date::parse_iso("2023-02-29"));
    EXPECT_FALSE(Date::parse_iso("2024-13-01"));
    EXPECT_FALSE(Date::parse_iso("2024-1-01"));
    EXPECT_EQ(Date::from_ymd(1970, 1, 1).days, 0);
    // days counts from 1970-01-01, so dates before it are negative.
    EXPECT_EQ(Date{-1}.iso(), "1969-12-31");
}

// At the limits of 128 bits: the minimum value's text, rescaling that would overflow, rounding at
// the widest divisor and comparisons across scales far apart.
TEST(Values, DecimalAtTheLimitsOf128Bits) {
    using velmora_saft::core::int128;
    // Shifting 128 one-bits right by one leaves 2^127 - 1. The minimum is reached as -max - 1
    // because its magnitude, 2^127, does not fit in the signed type.
    const int128 max = static_cast<int128>((~static_cast<velmora_saft::core::uint128>(0)) >> 1);
    const int128 min = -max - 1;
    // C++ has no 128-bit integer literals, so the powers of ten are multiplied up. 10^38 still
    // fits, the maximum being about 1.7 * 10^38, but 10^39 does not.
    int128 e37 = 1;
    for (int i = 0; i < 37; ++i) e37 *= 10;
    const int128 e38 = e37 * 10, e20 = static_cast<int128>(10000000000LL) * 10000000000LL;

    // The minimum cannot be negated within int128, so its text cannot come from simply flipping
    // the sign and printing the digits.
    EXPECT_EQ((Decimal{min, 0}.to_string()), "-170141183460469231731687303715884105728");
    EXPECT_EQ((Decimal{min, 38}.to_string()), "-1.70141183460469231731687303715884105728");
    EXPECT_EQ((Decimal{max, 38}.to_string()), "1.70141183460469231731687303715884105727");

    // Raising the scale multiplies the units by ten per step and must throw rather than wrap. From
    // 1, scale 38 is the last that fits; zero fits at any scale, hence the 200 below.
    EXPECT_THROW((Decimal{max, 0}.rescaled(1)), std::overflow_error);
    EXPECT_THROW((Decimal{min, 0}.rescaled(1)), std::overflow_error);
    EXPECT_THROW((Decimal{1, 0}.rescaled(39)), std::overflow_error);
    EXPECT_EQ((Decimal{1, 0}.rescaled(38).units), e38);
    EXPECT_EQ((Decimal{0, 0}.rescaled(200).units), 0);
    struct Down { Decimal from; int128 expected; };
    // Each row is units and scale, rounded to a whole number. The maximum at scale 38 is about 1.7
    // and gives 2; 5 * 10^37 is exactly 0.5 and gives the even 0. At scales 60 and 255 the divisor
    // itself exceeds 128 bits, yet the answer must still be 0.
    const Down downs[] = {
        {{max, 38}, 2}, {{min, 38}, -2},
        {{5 * e37, 38}, 0}, {{15 * e37, 38}, 2}, {{-15 * e37, 38}, -2},  // exact halves at 10^38
        {{max, 60}, 0}, {{min, 255}, 0},
    };
    for (const auto& d : downs) {
        SCOPED_TRACE(d.from.to_string());
        EXPECT_EQ(d.from.rescaled(0).units, d.expected);
    }

    struct Order { Decimal a, b; std::strong_ordering expected; };
    // Bringing both sides to one scale would overflow in many of these rows: 10^20 at scale 38
    // needs 10^58 units. The equal rows hold one value at two scales, such as 10^22 at scale 22
    // and 10^20 at scale 20, both 1.
    const Order orders[] = {
        {{e20, 0}, {1, 38}, std::strong_ordering::greater},
        {{-e20, 0}, {-1, 38}, std::strong_ordering::less},
        {{max, 0}, {max, 1}, std::strong_ordering::greater},
        {{min, 0}, {max, 38}, std::strong_ordering::less},
        {{1, 38}, {1, 37}, std::strong_ordering::less},
        {{1, 60}, {1, 59}, std::strong_ordering::less},
        {{e38, 38}, {1, 0}, std::strong_ordering::equal},
        {{e20 * 100, 22}, {e20, 20}, std::strong_ordering::equal},
        {{max, 0}, {max, 200}, std::strong_ordering::greater},
        {{-max, 200}, {-max, 201}, std::strong_ordering::less},
    };
    for (const auto& o : orders) {
        SCOPED_TRACE(o.a.to_string() + " / " + o.b.to_string());
        EXPECT_EQ(o.a <=> o.b, o.expected);
        // Swapping the operands must mirror the result; 0 <=> expected turns less into greater and
        // leaves equal alone.
        EXPECT_EQ(o.b <=> o.a, 0 <=> o.expected);
        EXPECT_EQ(o.a == o.b, o.expected == std::strong_ordering::equal);
    }
}

TEST(Platform, MemoryAndFolders) {
    // Stops the test here if the size is unknown, since the next line dereferences the optional.
    ASSERT_TRUE(platform::total_physical_memory());
    EXPECT_GT(*platform::total_physical_memory(), 64ull << 20);
    // Ties the test to its program's name: the folder must hold a file called unit_tests.
    EXPECT_TRUE(fs::exists(platform::executable_dir() / "unit_tests"));
}

TEST(Platform, ChildProcessOutputExitCodeAndTimeLimit) {
    platform::ProcessOptions o;
    o.program = "/bin/sh";
    // One run covers three things: pwd proves the working folder, the exit code comes back as
    // given, and standard error lands in the same output_tail as standard output.
    o.args = {"-c", "pwd; echo err >&2; exit 3"};
    o.working_dir = fs::temp_directory_path();
    auto r = platform::run_process(o);
    ASSERT_TRUE(r.exit_code);
    EXPECT_EQ(*r.exit_code, 3);
    EXPECT_NE(r.output_tail.find(fs::temp_directory_path().string()), std::string::npos);
    EXPECT_NE(r.output_tail.find("err"), std::string::npos);

    // Far more output than the tail keeps: of 300000 letters and END, only the last 100 bytes
    // remain, so END and its newline sit at offset 96.
    o.args = {"-c", "head -c 300000 /dev/zero | tr '\\0' a; echo END"};
    o.tail_bytes = 100;
    r = platform::run_process(o);
    EXPECT_EQ(r.output_tail.size(), 100u);
    EXPECT_EQ(r.output_tail.substr(96), "END\n");

    // Both the shell and a background process would run for 30 s. Returning within 10 s shows the
    // limit ended the call without waiting for either.
    o.args = {"-c", "sleep 30 & sleep 30"};
    o.timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    r = platform::run_process(o);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.exit_code);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // A program that cannot be started is reported by an exception, not by an exit code. The
    // options still carry the earlier arguments and limit.
    o.program = "/nonexistent/program";
    EXPECT_THROW(platform::run_process(o), std::system_error);
}

// A cancel ends the child and what it started in its group, however long they meant to run; a
// probe that never says yes changes nothing.
TEST(Platform, ACancelEndsTheChildAndWhatItStarted) {
    // The process id keeps concurrent runs apart, and the folder is cleared first because an old
    // started file would trigger the cancel at once.
    const fs::path dir = fs::temp_directory_path() / ("cancel-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path started = dir / "started";
    platform::ProcessOptions o;
    o.program = "/bin/sh";
    // The background process id is written under another name and then renamed, so started only
    // ever appears complete. The cancel probe waits for that file, which guarantees there is a
    // grandchild to kill and an id to read. The extra "sh" fills $0, making the path $1.
    o.args = {"-c", "sleep 120 & echo $! > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; sleep 120", "sh", started.string()};
    o.timeout = std::chrono::seconds(60);  // only so that a broken cancel cannot hang the suite
    o.cancelled = [&] { return fs::exists(started); };
    auto r = platform::run_process(o);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(r.exit_code);

    std::ifstream in(started);
    int leftover = 0;
    ASSERT_TRUE(in >> leftover);
    // Killed; it may stay a zombie until its new parent reaps it.
    const auto running = [&] {
        // The third field of the stat file is the process state. If the process is gone the file
        // cannot be read, the extraction fails and the result is false.
        std::ifstream stat("/proc/" + std::to_string(leftover) + "/stat");
        std::string pid, name, state;
        return stat >> pid >> name >> state && state != "Z";
    };
    // The kill may take a moment to show, so this polls for up to 30 s (3000 times 10 ms).
    for (int i = 0; i < 3000 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(running());

    o.args = {"-c", "exit 5"};
    o.cancelled = [] { return false; };
    r = platform::run_process(o);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.exit_code, 5);
    fs::remove_all(dir);
}

// A program started while the signals are watched does not get them blocked: a spreadsheet opened
// from the window, or the validator kit, must still end on SIGTERM.
TEST(Platform, ChildrenDoNotInheritTheWatchedSignalsBlocked) {
    // Must stay alive across run_process, since the case under test is a child started during the
    // watch.
    platform::SignalWatch watch([](int) {});
    platform::ProcessOptions o;
    o.program = "/bin/sh";
    // SigBlk is the mask of blocked signals in hex, and grep inherits it from the shell; all zeros
    // means none is blocked.
    o.args = {"-c", "grep SigBlk /proc/self/status"};
    const auto r = platform::run_process(o);
    EXPECT_EQ(r.output_tail, "SigBlk:\t0000000000000000\n");
}

// The time limit holds the child itself: not its output, not what it left running.
TEST(Platform, ChildProcessTimeLimitFollowsTheChildNotItsOutput) {
    // Closed output must not be taken for the child's end, nor open output for the child still
    // running. An empty exit_code goes with a timeout.
    struct Case {
        const char* script;
        int limit_ms;
        bool timed_out;
        std::optional<int> exit_code;
        const char* output;
    };
    const Case cases[] = {
        {"exec >/dev/null 2>&1; sleep 6", 1000, true, std::nullopt, ""},  // closes its output, runs on
        {"sleep 30 & echo done; exit 0", 2000, false, 0, "done\n"},       // exits; a leftover holds the pipe
        {"exec >/dev/null 2>&1; sleep 0.2; exit 4", 3000, false, 4, ""},  // closes its output, then exits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        platform::ProcessOptions o;
        o.program = "/bin/sh";
        o.args = {"-c", c.script};
        o.timeout = std::chrono::milliseconds(c.limit_ms);
        const auto start = std::chrono::steady_clock::now();
        const auto r = platform::run_process(o);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.timed_out, c.timed_out);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.output_tail, c.output);
        // The 2 s margin tells the outcomes apart: the first case must return before its 6 s sleep
        // ends, and the second in under 4 s although its leftover holds the pipe for 30 s.
        EXPECT_LT(took, std::chrono::milliseconds(c.limit_ms) + std::chrono::seconds(2));
    }
}

TEST(Resources, PathsLieBelowTheExecutableOrExtractionFolder) {
    const fs::path exe = "/opt/app";
    // The first argument is the extraction folder and wins when given; an empty one falls back to
    // the executable's folder.
    EXPECT_EQ(velmora_saft::resources::resource_dir_for("", exe), fs::path("/opt/app/velmora_saft/resources"));
    EXPECT_EQ(velmora_saft::resources::resource_dir_for("/tmp/x", exe), fs::path("/tmp/x/velmora_saft/resources"));
    const fs::path logo = velmora_saft::resources::path("brand/logo.png");
    EXPECT_EQ(logo.filename(), "logo.png");
    EXPECT_EQ(logo.parent_path().filename(), "brand");
    EXPECT_EQ(logo.parent_path().parent_path(), velmora_saft::resources::resource_dir());
    EXPECT_EQ(velmora_saft::resources::resource_dir().parent_path().filename(), "velmora_saft");
    // path only builds the name, so asking for a missing resource neither throws nor creates it.
    EXPECT_FALSE(fs::exists(velmora_saft::resources::path("missing.file")));
}
