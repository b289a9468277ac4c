// Files written under a temporary name of their own and renamed into place; what a signal removes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "d406_fixture.h"
#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/temp_file.h"

namespace {

namespace fs = std::filesystem;
namespace T = velmora_saft::core::temp_file;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

TEST(TempFile, NamesAreOwnAndTheTargetIsReplacedWhole) {
    saft_test::TempDir d("tmpfile");
    const fs::path target = d.path / "raport.txt";
    saft_test::write_text(target, "vechi");
    EXPECT_TRUE(T::is_temp_of(d.path / "raport.txt.abcdefghij12.tmp", target));
    EXPECT_FALSE(T::is_temp_of(d.path / "raport.txt.tmp", target));
    EXPECT_FALSE(T::is_temp_of(d.path / "raport.txt.abcdefghij12.tmp.x", target));
    T::write_file(target, "nou");
    EXPECT_EQ(slurp(target), "nou");
    EXPECT_EQ(names_in(d.path), std::set<std::string>{"raport.txt"});
    // A folder under the target's name: the write fails naming the target, nothing is left.
    fs::create_directories(d.path / "dosar");
    try {
        T::write_file(d.path / "dosar", "x");
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.path1(), d.path / "dosar");
        EXPECT_EQ(e.code(), std::errc::is_a_directory);
    }
    EXPECT_EQ(names_in(d.path), (std::set<std::string>{"dosar", "raport.txt"}));
}

// keep(): a second name for an existing file, put back over its name by commit(), or removed.
TEST(TempFile, AKeptFileComesBackExactlyAsItWas) {
    saft_test::TempDir d("tmpkeep");
    const fs::path log = d.path / "jurnal.csv";
    saft_test::write_text(log, "jurnal vechi");
    struct stat before {};
    ASSERT_EQ(::stat(log.c_str(), &before), 0);
    {
        auto kept = T::TempFile::keep(log);
        T::write_file(log, "jurnal nou");
        EXPECT_EQ(slurp(log), "jurnal nou");
        kept->commit();
    }
    struct stat after {};
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(slurp(log), "jurnal vechi");
    {
        auto kept = T::TempFile::keep(log);
    }
    EXPECT_EQ(names_in(d.path), std::set<std::string>{"jurnal.csv"});
    EXPECT_EQ(slurp(log), "jurnal vechi");
}

// What a signal's clean-up does: every live temporary file goes, new ones are refused, a commit
// after it puts nothing in place.
TEST(TempFile, RemoveAllTakesEveryLiveTemporaryFile) {
    saft_test::TempDir d("tmpsignal");
    const fs::path a = d.path / "a.xlsx", b = d.path / "b.xml";
    saft_test::write_text(b, "copia de ieri");
    T::TempFile ta(a);
    T::TempFile tb(b);
    ASSERT_EQ(::write(tb.fd(), "jum", 3), 3);
    EXPECT_EQ(names_in(d.path).size(), 3u);
    T::remove_all();
    EXPECT_EQ(names_in(d.path), std::set<std::string>{"b.xml"});
    EXPECT_THROW(T::TempFile(d.path / "c.xml"), fs::filesystem_error);
    EXPECT_THROW(tb.commit(), fs::filesystem_error);
    EXPECT_EQ(slurp(b), "copia de ieri");
    T::_reopen();
    T::write_file(a, "ok");
    EXPECT_EQ(slurp(a), "ok");
}

// `saft-bench export` ended by SIGINT, SIGTERM or SIGHUP while it writes: its workbook's temporary
// file goes, no workbook is left and the status is not 0.
TEST(TempFile, SignalsToTheBenchLeaveNoWorkbook) {
    saft_test::TempDir d("bench-signal");
    const fs::path bin = velmora_saft::core::platform::executable_dir();
    const fs::path xml = d.path / "mare.xml";
    ASSERT_EQ(std::system(("'" + (bin / "gen_d406").string() + "' --size-mb 30 --seed 5 --out '" + xml.string() +
                           "' >/dev/null").c_str()),
              0);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const fs::path out = d.path / ("iesire" + std::to_string(sig));
        fs::create_directories(out);
        const fs::path book = out / "date.xlsx";
        const fs::path home = d.path / "home";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl((bin / "saft-bench").c_str(), "saft-bench", "export", xml.c_str(), "--home", home.c_str(), "--out",
                    book.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        bool sent = false;
        int status = 0;
        pid_t done = 0;
        for (int waited = 0; waited < 12000 && done == 0; ++waited) {  // at most 120 s
            done = ::waitpid(pid, &status, WNOHANG);
            if (done || sent) {
                if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            for (const auto& e : fs::directory_iterator(out))
                if (T::is_temp_of(e.path(), book)) {
                    ::kill(pid, sig);
                    sent = true;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!done) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(sent) << sig;
        EXPECT_TRUE(done) << sig;
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sig;
        EXPECT_TRUE(names_in(out).empty()) << sig;
    }
}

}  // namespace
