// A workbook takes its name only whole: the library's temporary files live beside the target, and
// a part cut short by a failing write there (or a zip damaged anywhere) is refused in words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "d406_fixture.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/exports/book_check.h"
#include "velmora_saft/exports/excel.h"
#include "xlsx_reader.h"

namespace {

namespace fs = std::filesystem;
namespace X = velmora_saft::exports::excel;
namespace K = velmora_saft::exports::book_check;
using saft_test::TempDir;
using ::testing::HasSubstr;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A sheet of some hundred kilobytes that compresses well.
void fill(X::_Book& book) {
    lxw_worksheet* ws = book.add_worksheet(book.sheet_name("Registru jurnal"));
    for (int r = 0; r < 3000; ++r) {
        X::_string(ws, r, 0, "Notă contabilă", nullptr);
        X::_number(ws, r, 1, r * 0.07, nullptr);
        X::_string(ws, r, 2, "4111 Clienți", nullptr);
        X::_number(ws, r, 3, 998.07, nullptr);
    }
}

TEST(BookCheck, WholeXmlCases) {
    const struct {
        const char* xml;
        bool whole;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a x=\"1&gt;2\" y='>'><b/><c>t</c></a>\n", true},
        {"<a/>", true},
        {"<a><b></b ></a>", true},
        {"", false},
        {"   ", false},
        {"<a><b></a></b>", false},
        {"<a></a><b/>", false},
        {"<a>text", false},
        {"text<a/>", false},
        {"<a></a>x", false},
        {"<a x=\"<\"/>", false},
        {"</a>", false},
    };
    for (const auto& c : cases) {
        K::Whole w;
        w.feed(c.xml);
        EXPECT_EQ(w.whole(), c.whole) << c.xml;
    }
    // Every cut of a document is seen, fed in one piece or byte by byte.
    const std::string doc = "<?xml version=\"1.0\"?><worksheet xmlns=\"x\"><sheetData><row r=\"1\"><c r=\"A1\" "
                            "t=\"inlineStr\"><is><t>a</t></is></c></row></sheetData><pageMargins left=\"0.7\"/>"
                            "</worksheet>";
    for (std::size_t n = 0; n < doc.size(); ++n) {
        K::Whole one, bytes;
        one.feed(std::string_view(doc).substr(0, n));
        for (std::size_t i = 0; i < n; ++i) bytes.feed(std::string_view(doc).substr(i, 1));
        EXPECT_FALSE(one.whole()) << n;
        EXPECT_FALSE(bytes.whole()) << n;
    }
    K::Whole all;
    all.feed(doc);
    EXPECT_TRUE(all.whole());
}

TEST(BookCheck, CutOrCorruptedWorkbooksAreDamaged) {
    TempDir dir("bookcheck");
    const fs::path good = dir.path / "bun.xlsx";
    {
        X::_Book book(good);
        fill(book);
        book.close();
    }
    EXPECT_EQ(K::damage(good), std::nullopt);
    // Its numbers, cells cut by the pieces the row file is written in among them, read back exact.
    const saft_test::xlsx::Book back(good);
    EXPECT_THAT(saft_test::xlsx::bad_numbers(back), ::testing::IsEmpty());
    EXPECT_EQ(back.sheet("Registru jurnal").text("B2001"), velmora_saft::core::num::shortest(2000 * 0.07));
    EXPECT_EQ(back.sheet("Registru jurnal").text("B3"), "0.14");
    EXPECT_EQ(back.sheet("Registru jurnal").text("D3000"), "998.07");
    const std::string bytes = read(good);
    ASSERT_GT(bytes.size(), 1000u);

    const fs::path cut = dir.path / "taiat.xlsx";
    write(cut, bytes.substr(0, bytes.size() / 2));
    EXPECT_NE(K::damage(cut), std::nullopt);

    const fs::path no_end = dir.path / "fara-sfarsit.xlsx";
    write(no_end, bytes.substr(0, bytes.size() - 10));
    EXPECT_NE(K::damage(no_end), std::nullopt);

    // One byte changed inside the largest entry's compressed data.
    const std::size_t sheet = bytes.find("xl/worksheets/sheet1.xml");
    ASSERT_NE(sheet, std::string::npos);
    for (const std::size_t off : {sheet + 200, sheet + 2000, sheet + 5000}) {
        std::string bad = bytes;
        bad[off] = static_cast<char>(bad[off] ^ 0x5A);
        const fs::path corrupt = dir.path / "stricat.xlsx";
        write(corrupt, bad);
        EXPECT_NE(K::damage(corrupt), std::nullopt) << off;
    }
    EXPECT_NE(K::damage(dir.path / "lipsa.xlsx"), std::nullopt);
}

// The sheets' row files are opened beside the target, in a private folder removed afterwards.
TEST(BookCheck, TheLibraryWritesBesideTheTarget) {
    TempDir dir("beside");
    const fs::path path = dir.path / "r.xlsx";
    X::_Book book(path);
    fill(book);
    std::size_t beside = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string to = fs::read_symlink(e.path(), ec).string();
        if (!ec && to.starts_with((dir.path / "r.xlsx.").string()) && to.find(".tmp.d/") != std::string::npos) ++beside;
    }
    EXPECT_GE(beside, 1u);
    ASSERT_FALSE(book.work_folder().empty());
    EXPECT_EQ(fs::status(book.work_folder()).permissions() & fs::perms::all, fs::perms::owner_all);
    book.close();
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path)) left.push_back(e.path().filename().string());
    EXPECT_THAT(left, ::testing::ElementsAre("r.xlsx"));
}

// A write that fails where the library assembles a part (here: past a file-size limit, as a full
// disk would) cuts that part; the workbook is refused, the earlier file kept, and the sentence
// names the folder where the library wrote.
TEST(BookCheck, APartCutByAFailingWriteIsNeverReportedWritten) {
    TempDir dir("cut");
    const fs::path probe = dir.path / "proba.xlsx";
    {
        X::_Book book(probe);
        fill(book);
        book.close();
    }
    const std::size_t part = saft_test::xlsx::unzip(probe).at("xl/worksheets/sheet1.xml").size();
    ASSERT_GT(part, 100000u);
    fs::remove(probe);
    const fs::path work = dir.path / "lucru";
    fs::create_directories(work);
    for (const bool elsewhere : {false, true}) {
        const fs::path path = dir.path / "r.xlsx";
        write(path, "previous workbook");
        const fs::path said = dir.path / "mesaj.txt";
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The rows fit; the part assembled from them (rows and its closing tags) does not.
            std::signal(SIGXFSZ, SIG_IGN);
            if (elsewhere) X::_set_work_place([&](const fs::path&) { return work; });
            int code = 3;
            try {
                X::_Book book(path);
                fill(book);
                const rlimit limit{static_cast<rlim_t>(part - 40), static_cast<rlim_t>(part - 40)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                book.close();
                code = 1;  // reported as written
            } catch (const X::TargetError& e) {
                const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
                ::setrlimit(RLIMIT_FSIZE, &none);
                write(said, e.what());
                code = 0;
            } catch (...) {
                code = 2;
            }
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported as written";
        EXPECT_TRUE(read(path) == "previous workbook") << "the earlier file was replaced";
        const std::string message = read(said);
        EXPECT_THAT(message, HasSubstr("Fișierul Excel „r.xlsx” nu a putut fi scris"));
        EXPECT_THAT(message, HasSubstr("nu a ieșit întreg"));
        if (elsewhere) {
            EXPECT_THAT(message, HasSubstr("folderul de lucru „" + dir.path.string() + "/lucru”"));
            EXPECT_TRUE(fs::is_empty(work));
        } else {
            EXPECT_THAT(message, HasSubstr("în folderul „" + dir.path.string() + "”"));
        }
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.path)) left.push_back(e.path().filename().string());
        EXPECT_THAT(left, ::testing::UnorderedElementsAre("r.xlsx", "mesaj.txt", "lucru"));
        fs::remove(said);
    }
}

}  // namespace
