// What the application writes for the user never replaces a declaration or a project file, under
// any spelling; failed writes are told in Romanian.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "any_user.h"
#include "d406_fixture.h"
#include "velmora_saft/core/outputs.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/entry.h"
#include "velmora_saft/exports/excel.h"
#include "velmora_saft/rules/engine.h"

namespace {

namespace fs = std::filesystem;
namespace O = velmora_saft::core::outputs;
namespace X = velmora_saft::exports::excel;
namespace store = velmora_saft::core::store;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Outputs, OneFileUnderEverySpelling) {
    saft_test::TempDir d("same");
    const fs::path a = d.path / "a.xml";
    saft_test::write_text(a, "a");
    saft_test::write_text(d.path / "b.xml", "b");
    fs::create_directories(d.path / "sub");
    fs::create_symlink(a, d.path / "link.xml");
    fs::create_hard_link(a, d.path / "hard.xml");
    fs::create_directory_symlink(d.path, d.path / "sub" / "up");
    fs::create_symlink(d.path / "nou.xml", d.path / "dangling.xml");
    struct Case {
        fs::path a, b;
        bool same;
    } cases[] = {
        {a, a, true},
        {a, d.path / "sub" / ".." / "a.xml", true},
        {a, d.path / "link.xml", true},
        {a, d.path / "hard.xml", true},
        {a, d.path / "sub" / "up" / "a.xml", true},
        {d.path / "nou.xml", d.path / "dangling.xml", true},  // a write there lands on nou.xml
        {d.path / "nou.xml", d.path / "sub" / ".." / "nou.xml", true},
        {a, d.path / "b.xml", false},
        {d.path / "nou.xml", d.path / "alt.xml", false},
    };
    for (const auto& c : cases) EXPECT_EQ(O::same_file(c.a, c.b), c.same) << c.a << " " << c.b;
}

// A small declaration analysed into a project, and the names under which a write would reach one
// of them.
struct Declaration : ::testing::Test {
    saft_test::TempDir dir{"outputs"};
    fs::path xml = dir.path / "decl.xml";
    fs::path db = dir.path / "p.duckdb";
    std::unique_ptr<store::Project> p;
    void SetUp() override {
        saft_test::write_text(xml, saft_test::d406_xml({}));
        store::BuildOptions o;
        o.db_path = db;
        o.reuse = false;
        p = store::Project::build({xml}, o);
        fs::create_symlink(xml, dir.path / "link.xml");
        fs::create_hard_link(xml, dir.path / "hard.xml");
        fs::create_symlink(db, dir.path / "db_link.xlsx");
    }
    std::vector<fs::path> forbidden() const {
        fs::path wal = db;
        wal += ".wal";
        return {xml, dir.path / "." / "decl.xml", dir.path / "link.xml", dir.path / "hard.xml",
                db,  wal,                         dir.path / "db_link.xlsx"};
    }
};

TEST_F(Declaration, WorkbooksNeverReplaceTheDeclarationOrTheProject) {
    const std::string xml_bytes = slurp(xml);
    const std::string db_bytes = slurp(db);
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = listing();
    using Writer = std::function<void(const fs::path&)>;
    const std::vector<std::pair<const char*, Writer>> writers = {
        {"report", [&](const fs::path& t) { X::export_report(*p, {}, t); }},
        {"data", [&](const fs::path& t) { X::export_tables(*p, t); }},
    };
    for (const auto& [kind, write] : writers) {
        for (const fs::path& target : forbidden()) {
            try {
                write(target);
                ADD_FAILURE() << kind << " " << target;
            } catch (const O::OutputError& e) {
                EXPECT_THAT(e.what(), ::testing::HasSubstr("nu poate fi înlocuit. Alegeți alt nume.")) << target;
            }
        }
    }
    EXPECT_EQ(slurp(xml), xml_bytes);
    EXPECT_EQ(slurp(db), db_bytes);
    EXPECT_EQ(listing(), before);  // no workbook, no temporary file
    // Any other name is written.
    X::export_tables(*p, dir.path / "date.xlsx");
    EXPECT_TRUE(fs::is_regular_file(dir.path / "date.xlsx"));
}

TEST_F(Declaration, TheBatchReportNeverReplacesTheDeclaration) {
    const std::string bytes = slurp(xml);
    for (const fs::path& report : {xml, dir.path / "." / "decl.xml", dir.path / "link.xml", dir.path / "hard.xml"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(velmora_saft::entry::run_batch(xml, report), 1) << report;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_THAT(err, ::testing::HasSubstr("este chiar declarația analizată și nu poate fi înlocuit")) << report;
        EXPECT_EQ(slurp(xml), bytes) << report;
    }
}

TEST(Outputs, ClashSentences) {
    EXPECT_EQ(O::clash_text(O::Clash::source, "/d/decl.xml"),
              "Fișierul „decl.xml” este chiar declarația analizată și nu poate fi înlocuit. Alegeți alt nume.");
    EXPECT_EQ(O::clash_text(O::Clash::project, "/d/p.duckdb"),
              "Fișierul „p.duckdb” face parte din proiectul de analiză și nu poate fi înlocuit. Alegeți alt nume.");
}

// Errors that cannot be made here (a read-only disk, a full one, no rights: the tests run as root)
// are checked through their wording.
TEST(Outputs, FailedWritesInWords) {
    struct Case {
        std::errc code;
        const char* reason;
    } cases[] = {
        {std::errc::read_only_file_system, "discul sau folderul este protejat la scriere"},
        {std::errc::no_space_on_device, "nu mai este spațiu liber pe disc"},
        {std::errc::file_too_large, "fișierul depășește mărimea permisă"},
        {std::errc::permission_denied, "lipsește dreptul de scriere"},
        {std::errc::no_such_file_or_directory, "folderul nu există"},
        {std::errc::not_a_directory, "o parte a căii nu este un folder"},
        {std::errc::is_a_directory, "există deja un folder cu acest nume"},
        {std::errc::io_error, "eroare de citire sau de scriere pe disc"},
    };
    for (const auto& c : cases) {
        const auto code = std::make_error_code(c.code);
        EXPECT_EQ(O::reason(code), c.reason);
        EXPECT_EQ(O::write_failed("Copia corectată", "scrisă", "/date/ian/c.xml", code),
                  std::string("Copia corectată „c.xml” nu a putut fi scrisă în folderul „/date/ian”: ") + c.reason + ".");
    }
    EXPECT_EQ(O::reason(std::error_code(EDQUOT, std::generic_category())), "s-a depășit spațiul permis pe disc");
    EXPECT_EQ(O::reason(std::error_code(EXFULL, std::generic_category())),
              "eroare a sistemului de fișiere (codul " + std::to_string(EXFULL) + ")");
    // The workbook: Romanian, with the system's text kept for the error log only.
    const X::TargetError e = X::_target_error("/date/r.xlsx", std::make_error_code(std::errc::read_only_file_system));
    EXPECT_STREQ(e.what(),
                 "Fișierul Excel „r.xlsx” nu a putut fi scris în folderul „/date”: discul sau folderul este protejat la scriere.");
    EXPECT_THAT(O::technical_of(std::make_exception_ptr(e)), ::testing::HasSubstr("Read-only file system"));
}

// A write refused for lack of permission in a folder this process may not write in (held as any
// user: the tests run as root) names that folder, the nearest that exists when the target's own is
// still to be made; a folder it may write in, or another error, is no folder's refusal. A workbook
// asked there says so, not that a file is open in another program.
TEST(Outputs, AFolderThatCannotBeWrittenIsNamed) {
    saft_test::TempDir d("shut");
    const fs::path shut = d.path / "închis";
    fs::create_directories(shut);
    const fs::perms read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(shut, read_only);
    const auto denied = std::make_error_code(std::errc::permission_denied);
    const std::string sentence =
        "Aplicația nu poate scrie în folderul „" + shut.string() + "”. Alegeți alt folder sau cereți dreptul de scriere.";
    EXPECT_EQ(O::unwritable_folder_text(shut), sentence);
    {
        saft_test::AsAnyUser user;
        if (!user.held()) GTEST_SKIP() << "file permissions cannot be made to hold for this process";
        EXPECT_EQ(O::unwritable_folder(shut / "r.xlsx", denied), shut);
        EXPECT_EQ(O::unwritable_folder(shut / "nou" / "ian" / "c.xml", denied), shut);
        EXPECT_EQ(O::unwritable_folder(shut / "r.xlsx", std::make_error_code(std::errc::operation_not_permitted)), shut);
        EXPECT_EQ(O::unwritable_folder(d.path / "r.xlsx", denied), std::nullopt);
        EXPECT_EQ(O::unwritable_folder(shut / "r.xlsx", std::make_error_code(std::errc::no_space_on_device)),
                  std::nullopt);

        X::_Book book(shut / "r.xlsx");
        book.add_worksheet(book.sheet_name("A"));
        try {
            book.close();
            ADD_FAILURE() << "written";
        } catch (const X::TargetError& e) {
            EXPECT_EQ(e.what(), sentence);
            EXPECT_TRUE(e.unwritable_folder());
            EXPECT_EQ(e.code(), denied);
        }
    }
    EXPECT_TRUE(fs::is_empty(shut));
    // Where the folder may be written, a permission refused is still the file's own.
    EXPECT_STREQ(X::_target_error(d.path / "r.xlsx", denied).what(), X::LOCKED_TEXT.data());
    EXPECT_FALSE(X::_target_error(d.path / "r.xlsx", denied).unwritable_folder());
    fs::permissions(shut, fs::perms::owner_all);
}

// A workbook that outgrows the space it may take (a full disk, here a file-size limit in a child
// process) fails with the target's sentence and leaves no file.
TEST(Outputs, AWorkbookOnAFullDiskFailsInWords) {
    saft_test::TempDir d("full");
    const fs::path target = d.path / "mare.xlsx";
    const fs::path result = d.path / "mesaj.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string message = "nicio eroare";
        try {
            X::_Book book(target);
            lxw_worksheet* ws = book.add_worksheet(book.sheet_name("A"));
            std::uint64_t x = 88172645463325252ull;  // text that does not compress
            for (int r = 0; r < 20000; ++r) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                X::_string(ws, r, 0, std::to_string(x), nullptr);
            }
            book.close();
        } catch (const std::exception& e) {
            message = e.what();
        }
        std::ofstream(result) << message;
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_THAT(slurp(result), ::testing::StartsWith("Fișierul Excel „mare.xlsx” nu a putut fi scris în folderul „" +
                                                     d.path.string() + "”: "));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(d.path)) left.push_back(e.path().filename().string());
    EXPECT_THAT(left, ::testing::ElementsAre("mesaj.txt"));
}

}  // namespace
