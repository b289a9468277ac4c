// The batch verification: the report's lines, the result code, the temporary folder's clean-up,
// and the process entry's outcome when the chain cannot run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "d406_fixture.h"
#include "duk_kit.h"
#include "velmora_saft/core/outputs.h"
#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/temp_file.h"
#include "velmora_saft/core/value.h"
#include "velmora_saft/entry.h"
#include "velmora_saft/selftest.h"

namespace fs = std::filesystem;
namespace T = velmora_saft::selftest;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// True when `line` is "OK   <name> (<d>.<d> s)" followed by `rest` (": …" or nothing).
bool step_line(const std::string& line, const std::string& name, bool detail = false) {
    const std::string head = "OK   " + name + " (";
    if (!line.starts_with(head)) return false;
    const auto close = line.find(" s)", head.size());
    if (close == std::string::npos) return false;
    const std::string secs = line.substr(head.size(), close - head.size());
    const auto dot = secs.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 2 != secs.size()) return false;
    const std::string after = line.substr(close + 3);
    return detail ? after.starts_with(": ") : after.empty();
}

struct Batch : ::testing::Test {
    saft_test::TempDir dir{"batch"};
    fs::path last_temp;
    void SetUp() override {
        T::_set_before_cleanup([this](const fs::path& t) { last_temp = t; });
    }
    void TearDown() override { T::_set_before_cleanup({}); }
    fs::path write(const std::string& name, const std::string& text) {
        auto p = dir.path / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

}  // namespace

TEST_F(Batch, ExampleGivesEveryStepAndCleansUp) {
    const auto report = dir.path / "raport.txt";
    const int code = T::run(fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml", report);
    const std::string text = read_all(report);
    EXPECT_EQ(code, 0) << text;
    const auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 10u) << text;
    EXPECT_EQ(lines[0], "SAF-T Lumeris 1.0.0");
    EXPECT_TRUE(step_line(lines[1], "citire fisier")) << lines[1];
    EXPECT_EQ(lines[2], "     166 inregistrari");
    EXPECT_TRUE(step_line(lines[3], "teste")) << lines[3];
    EXPECT_EQ(lines[4], "     72 teste, scor 100, 0 cu eroare de rulare");
    EXPECT_TRUE(step_line(lines[5], "simulare D300")) << lines[5];
    EXPECT_TRUE(step_line(lines[6], "export Excel")) << lines[6];
    // Our schema allows two decimals: the reason is shown and the step still succeeds.
    EXPECT_TRUE(step_line(lines[7], "schema XSD", true)) << lines[7];
    EXPECT_TRUE(lines[7].ends_with(": Maximum 2 zecimale.")) << lines[7];
    EXPECT_EQ(lines[8], "--   corecturi: nimic de propus pe acest fisier");
    EXPECT_EQ(lines[9], "REZULTAT: OK");
    EXPECT_FALSE(text.ends_with("\n"));
    ASSERT_FALSE(last_temp.empty());
    EXPECT_TRUE(last_temp.filename().string().starts_with("velmora_verifica_"));
    EXPECT_FALSE(fs::exists(last_temp));
    EXPECT_EQ(fs::path(std::getenv("VELMORA_SAFT_HOME")), last_temp / "home");

    // An existing report is replaced, not appended to.
    EXPECT_EQ(T::run(fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml", report), 0);
    EXPECT_EQ(lines_of(read_all(report)).size(), 10u);
}

TEST_F(Batch, RefusedFilesGiveTheFailureBlockAndESEC) {
    struct Case {
        std::string name, content, kind;
    } cases[] = {
        {"nu_xml.xml", "acesta nu este XML", "velmora_saft::core::parser::XmlError: "},
        {"fara_header.xml", "<?xml version=\"1.0\"?><AuditFile xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\">"
                            "<MasterFiles/></AuditFile>", "velmora_saft::core::SaftError: "},
    };
    for (const auto& c : cases) {
        const auto report = dir.path / (c.name + ".txt");
        EXPECT_EQ(T::run(write(c.name, c.content), report), 1) << c.name;
        const auto lines = lines_of(read_all(report));
        ASSERT_GE(lines.size(), 6u) << c.name;
        EXPECT_EQ(lines[0], "SAF-T Lumeris 1.0.0");
        EXPECT_EQ(lines[1], "ESEC");
        EXPECT_EQ(lines[2], "Pasul: citire fisier");
        EXPECT_TRUE(lines[3].starts_with(c.kind)) << lines[3];
        EXPECT_EQ(lines[4], "");
        EXPECT_EQ(lines[5], "REZULTAT: ESEC");
        EXPECT_FALSE(fs::exists(last_temp));
    }
}

// A path that names no readable file: the failure block says so in words naming the file, and a
// ".." after a loop of links never analyses the declaration beside the loop.
TEST_F(Batch, AnInputThatCannotBeReadIsRefusedInWords) {
    write("decl.xml", saft_test::d406_xml({}));
    fs::create_directory_symlink("loop2", dir.path / "loop1");
    fs::create_directory_symlink("loop1", dir.path / "loop2");
    fs::create_symlink("nowhere.xml", dir.path / "dangling.xml");
    const std::pair<fs::path, std::string> cases[] = {
        {dir.path / "loop1" / ".." / "decl.xml", "în cale stă o legătură simbolică ce nu poate fi urmată"},
        {dir.path / "missing.xml", "fișierul nu există"},
        {dir.path / "dangling.xml", "este o legătură simbolică spre un fișier care nu există"},
    };
    for (const auto& [xml, why] : cases) {
        SCOPED_TRACE(xml.string());
        const auto report = dir.path / "raport.txt";
        EXPECT_EQ(T::run(xml, report), 1);
        const auto lines = lines_of(read_all(report));
        ASSERT_EQ(lines.size(), 6u) << read_all(report);
        EXPECT_EQ(lines[2], "Pasul: citire fisier");
        EXPECT_EQ(lines[3], "velmora_saft::core::outputs::InputError: Fișierul „" + xml.filename().string() +
                                "” din folderul „" + xml.parent_path().string() + "” nu poate fi citit: " + why + ".");
        EXPECT_EQ(lines[5], "REZULTAT: ESEC");
    }
}

TEST_F(Batch, PlantedFaultIsCorrectedInTheCopy) {
    saft_test::D406Spec spec;
    spec.gl_line_extra =
        "<TaxInformation><TaxType>300</TaxType><TaxCode>000000</TaxCode>"
        "<TaxAmount><Amount>19.00</Amount></TaxAmount></TaxInformation>";
    const auto xml = write("planted.xml", saft_test::d406_xml(spec));
    std::string copy;
    std::optional<double> amount;
    T::_set_before_cleanup([&](const fs::path& t) {
        last_temp = t;
        copy = read_all(t / "corectat.xml");
        velmora_saft::core::store::BuildOptions options;
        options.db_path = t / "verificare.duckdb";
        auto p = velmora_saft::core::store::Project::build({t / "corectat.xml"}, options);
        const auto v = p->scalar("SELECT CAST(TaxAmount AS DOUBLE) FROM tax_info WHERE TaxCode = '000000'");
        if (!v.is_null()) amount = v.as_double();
        p->close();
    });
    const auto report = dir.path / "r.txt";
    T::run(xml, report);
    const auto lines = lines_of(read_all(report));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(step_line(lines[lines.size() - 3], "corecturi")) << read_all(report);
    EXPECT_EQ(lines[lines.size() - 2], "     1 aplicate, 0 refuzate");
    EXPECT_FALSE(copy.empty());
    ASSERT_TRUE(amount.has_value());
    EXPECT_EQ(*amount, 0.0);
    EXPECT_FALSE(fs::exists(last_temp));
}

TEST_F(Batch, ReportInAMissingFolderFailsAfterTheCleanUp) {
    const auto report = dir.path / "lipsa" / "raport.txt";
    EXPECT_THROW(T::run(fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml", report), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(last_temp));
    // Through the entry: neither report nor crash report, status 1.
    EXPECT_EQ(velmora_saft::entry::run_batch(fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml", report), 1);
    EXPECT_FALSE(fs::exists(report));
}

TEST(BatchEntry, SwitchOnlyAsFirstOfFourArguments) {
    struct Case {
        std::vector<const char*> argv;
        bool batch;
    } cases[] = {
        {{"p", "--verifica", "a.xml", "r.txt"}, true},
        {{"p", "--verifica", "a.xml", "r.txt", "extra"}, true},
        {{"p", "--verifica", "a.xml"}, false},
        {{"p", "--VERIFICA", "a.xml", "r.txt"}, false},
        {{"p", "a.xml", "--verifica", "r.txt"}, false},
        {{"p", "--verif", "a.xml", "r.txt"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velmora_saft::entry::is_batch(static_cast<int>(c.argv.size()), c.argv.data()), c.batch);
}

// The real program, with a resource folder that lacks the XSD: the schema step fails, the
// process ends with 1 and the report says why. No display is needed.
TEST(BatchEntry, MissingXsdFailsTheSchemaStep) {
    saft_test::TempDir dir("batch-xsd");
    const fs::path bin = velmora_saft::core::platform::executable_dir();
    const fs::path resources = dir.path / "velmora_saft" / "resources";
    fs::create_directories(resources);
    for (const auto& e : fs::directory_iterator(bin / "velmora_saft" / "resources"))
        if (e.path().filename() != "saft_2.4.9.xsd") fs::copy(e.path(), resources / e.path().filename(),
                                                               fs::copy_options::recursive);
    const fs::path report = dir.path / "raport.txt";
    const std::string cmd = "env -u DISPLAY -u QT_QPA_PLATFORM VELMORA_SAFT_EXTRACT_DIR='" + dir.path.string() + "' '" +
                            (bin / "saft-lumeris").string() + "' --verifica '" + SAFT_EXAMPLES_DIR +
                            "/d406_exemplu.xml' '" + report.string() + "' >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string text = read_all(report);
    const auto lines = lines_of(text);
    ASSERT_GE(lines.size(), 3u) << text;
    EXPECT_EQ(lines.back(), "REZULTAT: ESEC");
    EXPECT_NE(text.find("OK   export Excel"), std::string::npos) << text;
    EXPECT_EQ(text.find("OK   schema XSD"), std::string::npos) << text;
    EXPECT_NE(text.find("ESEC\nPasul: schema XSD\n"), std::string::npos) << text;
}

// A stop asked while the chain runs (what a signal does): the failure block names the step and
// the signal, the folder is deleted, the report is written and the status is 1.
TEST_F(Batch, AStopCleansUpAndReportsTheStep) {
    for (const std::string step : {"citire fisier", "teste", "export Excel", "schema XSD"}) {
        T::_reset_stop();
        T::_set_step_hook([&](const std::string& name) {
            if (name == step) T::stop(SIGTERM);
        });
        const auto report = dir.path / "oprit.txt";
        EXPECT_EQ(T::run(fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml", report), 1) << step;
        T::_set_step_hook({});
        const std::string text = read_all(report);
        EXPECT_NE(text.find("ESEC\nPasul: " + step + "\noprire: verificarea a fost oprita de SIGTERM\n\nREZULTAT: ESEC"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("OK   " + step), std::string::npos) << text;
        ASSERT_FALSE(last_temp.empty());
        EXPECT_FALSE(fs::exists(last_temp)) << step;
    }
    T::_reset_stop();
}

namespace {

// The program's status for `--verifica xml report`, with its temporary folders under `tmp`;
// `signal` is sent once the chain's folder exists (0: none). -1 when it did not exit by itself.
// The real program on xml; `signal` (0: none) is sent once `ready` says so (by default once its
// temporary folder is made).
int run_program(const fs::path& xml, const fs::path& report, const fs::path& tmp, int signal,
                const std::function<bool()>& ready = {}) {
    const fs::path bin = velmora_saft::core::platform::executable_dir() / "saft-lumeris";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::unsetenv("DISPLAY");
        ::execl(bin.c_str(), bin.c_str(), "--verifica", xml.c_str(), report.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool sent = signal == 0;
    int status = 0;
    for (int waited = 0; waited < 1200; ++waited) {  // at most 120 s
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (!sent && ready && ready()) {
            ::kill(pid, signal);
            sent = true;
        }
        if (!sent && !ready) {
            for (const auto& e : fs::directory_iterator(tmp))
                if (e.path().filename().string().starts_with("velmora_verifica_") && fs::exists(e.path() / "home")) {
                    ::kill(pid, signal);
                    sent = true;
                }
        }
        ::usleep(100 * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

bool leftovers(const fs::path& tmp) {
    for (const auto& e : fs::directory_iterator(tmp))
        if (e.path().filename().string().starts_with("velmora_verifica_")) return true;
    return false;
}

}  // namespace

// The real program, stopped by each signal while it reads a larger file.
TEST(BatchEntry, SignalsCleanUpReportAndEndWithStatus1) {
    saft_test::TempDir dir("batch-signal");
    const fs::path xml = dir.path / "mare.xml";
    const fs::path gen = velmora_saft::core::platform::executable_dir() / "gen_d406";
    ASSERT_EQ(std::system(("'" + gen.string() + "' --size-mb 40 --seed 3 --out '" + xml.string() + "' >/dev/null").c_str()), 0);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const fs::path tmp = dir.path / ("tmp" + std::to_string(sig));
        fs::create_directories(tmp);
        const fs::path report = dir.path / ("raport" + std::to_string(sig) + ".txt");
        EXPECT_EQ(run_program(xml, report, tmp, sig), 1) << sig;
        EXPECT_FALSE(leftovers(tmp)) << sig;
        const std::string text = read_all(report);
        EXPECT_NE(text.find("oprire: verificarea a fost oprita de " +
                            velmora_saft::core::platform::signal_name(sig)), std::string::npos)
            << text;
        EXPECT_TRUE(text.ends_with("REZULTAT: ESEC")) << text;
    }
}

// A stop while the validator kit runs ends the kit with the run, not at the kit's time limit.
TEST(BatchEntry, ASignalWhileTheKitRunsEndsIt) {
    saft_test::TempDir dir("batch-kit-signal");
    const fs::path xml = dir.path / "mic.xml";
    saft_test::write_text(xml, saft_test::d406_xml({}));
    const saft_test::FakeKit kit(dir.path / "K");
    kit.mode("hang");  // sleeps for 120 s, as long as run_program waits
    saft_test::ScopedEnv duk_kit{"VELMORA_DUK", kit.root().string()};
    const fs::path tmp = dir.path / "tmp";
    fs::create_directories(tmp);
    const fs::path report = dir.path / "raport.txt";
    EXPECT_EQ(run_program(xml, report, tmp, SIGTERM, [&] { return !kit.calls().empty(); }), 1);
    EXPECT_TRUE(fs::is_empty(tmp));  // the kit's own folder too: it was ended, not left running
    const std::string text = read_all(report);
    EXPECT_NE(text.find("oprire: verificarea a fost oprita de " + velmora_saft::core::platform::signal_name(SIGTERM)),
              std::string::npos)
        << text;
}

// A FIFO, a device or a folder as input is refused at once, never waited on.
TEST(BatchEntry, NonRegularInputIsRefusedAtOnce) {
    saft_test::TempDir dir("batch-fifo");
    const fs::path fifo = dir.path / "intrare.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir.path / "dosar.xml");
    for (const fs::path& xml : {fifo, fs::path("/dev/zero"), dir.path / "dosar.xml"}) {
        const fs::path report = dir.path / "raport.txt";
        EXPECT_EQ(run_program(xml, report, dir.path, 0), 1) << xml;
        const std::string text = read_all(report);
        EXPECT_NE(text.find("nu este un fișier obișnuit"), std::string::npos) << text;
        EXPECT_NE(text.find("Pasul: citire fisier"), std::string::npos) << text;
        EXPECT_FALSE(leftovers(dir.path));
    }
}

namespace {

// Whether any file of the folder is a temporary file of `target`.
bool temporaries_of(const fs::path& target) {
    for (const auto& e : fs::directory_iterator(target.parent_path()))
        if (velmora_saft::core::temp_file::is_temp_of(e.path(), target)) return true;
    return false;
}

}  // namespace

// A report path that is a FIFO, a device or a folder is refused at the start, like the input: the
// run ends at once (a FIFO used to block it past every signal) and nothing is written there.
TEST(BatchEntry, NonRegularReportIsRefusedAtOnce) {
    saft_test::TempDir dir("batch-report-fifo");
    const fs::path fifo = dir.path / "raport.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir.path / "dosar");
    const fs::path xml = fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml";
    for (const fs::path& report : {fifo, fs::path("/dev/null"), dir.path / "dosar"}) {
        EXPECT_EQ(run_program(xml, report, dir.path, 0), 1) << report;
        EXPECT_FALSE(leftovers(dir.path)) << report;
        if (report != fifo) {  // in this process, the earlier code would wait on it for ever
            EXPECT_THROW(T::run(xml, report), velmora_saft::core::outputs::OutputError) << report;
        }
    }
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_empty(dir.path / "dosar"));
    EXPECT_EQ(T::_not_a_file_text(fifo),
              "„raport.txt” nu este un fișier obișnuit (ci, de exemplu, un pipe, un dispozitiv sau un folder); "
              "raportul nu poate fi scris acolo.");
}

// The report on a full disk (a file-size limit here): neither an empty nor a cut report stands
// under its name; the earlier report stays whole and no temporary file is left.
TEST(BatchEntry, AReportThatCannotBeWrittenWholeLeavesTheEarlierOne) {
    saft_test::TempDir dir("batch-report-full");
    const fs::path report = dir.path / "raport.txt";
    const std::string earlier = "SAF-T Lumeris\nraportul de ieri\nREZULTAT: OK";
    saft_test::write_text(report, earlier);
    const fs::path bin = velmora_saft::core::platform::executable_dir() / "saft-lumeris";
    const fs::path xml = fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml";
    for (const rlim_t limit : {rlim_t{0}, rlim_t{40}}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("TMPDIR", dir.path.c_str(), 1);
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit l{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &l);
            ::execl(bin.c_str(), bin.c_str(), "--verifica", xml.c_str(), report.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1) << limit;
        EXPECT_EQ(read_all(report), earlier) << limit;
        EXPECT_FALSE(temporaries_of(report)) << limit;
        EXPECT_FALSE(leftovers(dir.path)) << limit;
    }
}
