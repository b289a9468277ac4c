/*
 * Exercises the ui::safety layer: how an exception becomes a sentence, what is written to the log
 * and what reaches the message box. The fixture points the data root at a temporary directory and
 * replaces the clock and the box, so tests can move time and count boxes. Errors go in through the
 * hooks and the guarded wrappers; boxes are queued, so a test runs processEvents() before it
 * counts them. The crash tests fork: the child dies from the signal and the parent reads the log
 * it left in the same data root.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <functional>
#include <utility>
#include <vector>

#include <QApplication>
#include <QPushButton>

#include "d406_fixture.h"
#include "duk_kit.h"
#include "ui/ui_support.h"
#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/threads.h"
#include "velmora_saft/ui/busy.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/workers.h"

namespace S = velmora_saft::ui::safety;
namespace threads = velmora_saft::core::threads;

namespace {

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed search
// and not as an exception.
std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" in "aaa"
// gives 2.
int count_of(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (auto pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
    return n;
}

template <class E>
std::exception_ptr error(const std::string& text) {
    return std::make_exception_ptr(E(text));
}

// A data root of its own, a clock the test moves and a box that only counts.
struct Safety : ::testing::Test {
    // Must stay declared before env, whose initialiser reads home.path; destruction runs in
    // reverse, so the directory outlives env.
    saft_test::TempDir home{"safety"};
    saft_test::ScopedEnv env{"VELMORA_SAFT_HOME", home.path.string()};
    // The clock lambda reads this member through this, so adding to it moves time at once.
    double now = 1000.0;
    std::vector<QString> boxes;
    void SetUp() override {
        QApplication::processEvents();  // boxes still queued by earlier tests are not this test's
        S::_reset_for_tests();
        S::set_clock([this] { return now; });
        S::set_box([this](QWidget*, const QString& title, const QString& text) {
            EXPECT_EQ(title, "A apărut o eroare");
            boxes.push_back(text);
        });
    }
    void TearDown() override {
        // The clock and box set in SetUp capture this, so both are replaced before the fixture is
        // destroyed.
        S::set_clock({});
        S::set_box([](QWidget*, const QString&, const QString&) {});
        S::_reset_for_tests();
    }
    std::string log() { return read_all(S::log_path()); }
};

// Volatile, so the compiler cannot assume its value and has to keep the way out of the recursion
// below.
volatile bool never = false;

// Recurses until the thread's stack is gone.
[[gnu::noinline]] int overflow(int depth) {
    // Takes at least 4096 bytes per call; reading pad again after the recursive call keeps that
    // call from becoming a jump that reuses the frame.
    volatile char pad[4096];
    pad[0] = static_cast<char>(depth);
    if (never) return pad[0];
    return overflow(depth + 1) + pad[0];
}

// A worker thread as the workers have it, with a body of the test's choosing.
struct TestThread : velmora_saft::ui::workers::Thread {
    std::function<void()> body;
    explicit TestThread(std::function<void()> fn) : Thread("fir de test"), body(std::move(fn)) {}
    // Nothing is caught here, so an exception from body leaves work() and is left to the base
    // class.
    void work() override { body(); }
};

// The ways the program starts a thread, each running `body`, joined before returning.
const std::vector<std::pair<std::string, std::function<void(std::function<void()>)>>>& thread_kinds() {
    static const std::vector<std::pair<std::string, std::function<void(std::function<void()>)>>> kinds = {
        {"threads::start", [](std::function<void()> body) { threads::start("fir simplu", body).join(); }},
        {"QThread", [](std::function<void()> body) {
             // The thread object lives on this frame, so wait() has to return before t is
             // destroyed; Qt aborts when a running QThread is destroyed.
             TestThread t(body);
             t.start();
             t.wait();
         }},
        {"run_busy", [](std::function<void()> body) {
             try {
                 velmora_saft::ui::widgets::run_busy(nullptr, "Lucrez", body);
             } catch (...) {
             }
         }},
    };
    return kinds;
}

}  // namespace

// The limit acts at 600, not above it: 599 characters come back unchanged, 600 come back whole
// with "…" added, and 700 are cut to 600 plus "…". The out-of-memory wordings match in any letter
// case and inside a longer text. An empty text falls back to the qualified type name.
TEST(SafetyMessage, SentenceOfAnError) {
    const std::string memory = S::MEMORY_SENTENCE;
    struct Case {
        std::exception_ptr error;
        std::string expected;
    } cases[] = {
        {error<std::runtime_error>("Tabel lipsă"), "Tabel lipsă"},
        {std::make_exception_ptr(std::bad_alloc()), memory},
        {error<std::runtime_error>("x: Out Of Memory while sorting"), memory},
        {error<std::runtime_error>("could not allocate: MEMORY LIMIT reached"), memory},
        {error<std::runtime_error>(std::string(599, 'a')), std::string(599, 'a')},
        {error<std::runtime_error>(std::string(600, 'a')), std::string(600, 'a') + "…"},
        {error<std::runtime_error>(std::string(700, 'b')), std::string(600, 'b') + "…"},
        {error<std::runtime_error>(""), "std::runtime_error"},
        {error<velmora_saft::core::SaftError>(""), "velmora_saft::core::SaftError"},
    };
    for (const auto& c : cases) EXPECT_EQ(S::_message(c.error), c.expected);
    // 600 code points, not bytes.
    std::string diacritics;
    // Each "ș" takes two bytes in UTF-8, so the text has 1200 bytes; a cut by bytes would keep
    // only 300 letters.
    for (int i = 0; i < 600; ++i) diacritics += "ș";
    EXPECT_EQ(S::_message(error<std::runtime_error>(diacritics)), diacritics + "…");
}

TEST_F(Safety, SameErrorTwiceIsLoggedTwiceAndShownOnceWithin30Seconds) {
    S::_hook(error<std::runtime_error>("Cheie duplicată"));
    now += 29.9;
    S::_hook(error<std::runtime_error>("Cheie duplicată"));
    QApplication::processEvents();
    EXPECT_EQ(boxes.size(), 1u);
    const std::string text = log();
    EXPECT_EQ(count_of(text, "std::runtime_error: Cheie duplicată"), 2);
    EXPECT_EQ(count_of(text, "\r\n=== "), 2);
    // An entry opens with a line break even at the start of the file, which is why the count above
    // includes the first one.
    EXPECT_EQ(text.substr(0, 6), "\r\n=== ");
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].startsWith("Cheie duplicată\n\nAplicația rămâne deschisă; puteți continua lucrul. "
                                    "Detaliile tehnice sunt în:\n"));
    EXPECT_TRUE(boxes[0].endsWith("jurnal_erori.txt"));

    now += 0.1;  // exactly 30 s after it was let through
    S::_hook(error<std::runtime_error>("Cheie duplicată"));
    S::_hook(error<std::logic_error>("Cheie duplicată"));  // another kind is another error
    QApplication::processEvents();
    // One box from before plus two new ones. The repeat held back at 1029.9 did not restart the
    // window, or the one at 1030 would have been held back too.
    EXPECT_EQ(boxes.size(), 3u);
}

TEST_F(Safety, ErrorWhileABoxIsOpenIsLoggedOnlyAndNotRecorded) {
    bool inner_done = false;
    S::set_box([&](QWidget*, const QString&, const QString& text) {
        boxes.push_back(text);
        // Only the first box raises the inner error; without the flag the second box would raise
        // it again and the log would hold it three times.
        if (!inner_done) {
            inner_done = true;
            S::_hook(error<std::runtime_error>("în timpul casetei"));
            // Runs the event loop inside the box, as a modal box does, so a box wrongly queued for
            // the inner error would appear here.
            QApplication::processEvents();
        }
    });
    S::_hook(error<std::runtime_error>("prima"));
    QApplication::processEvents();
    EXPECT_EQ(boxes.size(), 1u);
    // Not recorded while the box was open: shown now although less than 30 s have passed.
    S::_hook(error<std::runtime_error>("în timpul casetei"));
    QApplication::processEvents();
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(count_of(log(), "în timpul casetei"), 2);
}

TEST_F(Safety, SlotsAndEventsDoNotLetAnErrorThrough) {
    QPushButton button;
    QObject::connect(&button, &QPushButton::clicked,
                     S::guarded([] { throw std::runtime_error("din slot"); }, "buton"));
    button.click();
    QApplication::processEvents();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_NE(log().find("Eroare în: buton"), std::string::npos);

    // A plain background thread: logged, never shown.
    std::thread t([] { S::guarded_thread_body([] { throw std::runtime_error("din fir"); }); });
    // The entry is written on the thread itself, so the join has to come before the log is read.
    t.join();
    QApplication::processEvents();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_NE(log().find("din fir"), std::string::npos);
}

TEST_F(Safety, UnwritableLogStillShowsTheBox) {
    // A data root below a plain file cannot be created, whoever runs the test.
    std::ofstream(home.path / "fisier") << "x";
    saft_test::ScopedEnv blocked{"VELMORA_SAFT_HOME", (home.path / "fisier" / "sub").string()};
    // The failed log write must neither throw out of the hook nor keep the box from being queued.
    S::_hook(error<std::runtime_error>("fără jurnal"));
    QApplication::processEvents();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(home.path / "fisier" / "sub"));
}

TEST_F(Safety, NativeCrashLeavesADumpInTheLog) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Called in the child only, so the test process keeps its own signal handling.
        S::install();
        std::raise(SIGSEGV);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // True only if the signal ended the child: the handler has to write its dump and still let the
    // process die. A child that survived would leave through _exit(0) and fail here.
    EXPECT_TRUE(WIFSIGNALED(status));
    const std::string text = log();
    EXPECT_NE(text.find("=== eroare fatală: SIGSEGV"), std::string::npos) << text;
    EXPECT_NE(text.find("Stiva firului"), std::string::npos);
}

TEST_F(Safety, StackOverflowInAnyThreadLeavesADumpInTheLog) {
    int dumps = 0;
    for (const auto& [name, run] : thread_kinds()) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            S::install();
            // The overflowing thread has no stack left for a handler, so a dump can appear only if
            // the handler runs on an alternate signal stack.
            run([] { overflow(0); });
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << name;
        const std::string text = log();
        // The children append to one log, so the expected count grows by one per round: 1, 2, 3.
        EXPECT_EQ(count_of(text, "=== eroare fatală: SIGSEGV"), ++dumps) << name << "\n" << text;
    }
}

TEST_F(Safety, AnExceptionEscapingAThreadEndsOnlyThatThreadAndIsLogged) {
    // This test does not call install(), so it sets the thread hook itself and takes it back after
    // the loop.
    threads::set_error_handler(&S::_thread_hook);
    for (const auto& [name, run] : thread_kinds()) {
        if (name == "run_busy") continue;  // its job's error is raised again on the calling thread
        // The init-capture copies the name, since C++17 does not let a lambda capture a structured
        // binding directly.
        run([name = name] { throw std::runtime_error("scăpată din " + name); });
        EXPECT_NE(log().find("scăpată din " + name), std::string::npos) << name;
    }
    threads::set_error_handler(nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(boxes.empty());
}
