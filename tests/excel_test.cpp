// The workbook writer, query sheets, report and data export, read back from the written files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <clocale>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "rules_fixture.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/exports/analysis.h"
#include "velmora_saft/exports/excel.h"
#include "xlsx_reader.h"

namespace {

namespace fs = std::filesystem;
namespace X = velmora_saft::exports::excel;
namespace A = velmora_saft::exports::analysis;
namespace E = velmora_saft::rules::engine;
using saft_test::ProjectTest;
using saft_test::TempDir;
using saft_test::xlsx::Book;
using saft_test::xlsx::ref;
using velmora_saft::core::Date;
using velmora_saft::core::Decimal;
using velmora_saft::core::Frame;
using velmora_saft::core::Timestamp;
using velmora_saft::core::Value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Joins n copies of s, so n counts copies and not characters: repeat("abcdefghij", 4) has 40
// characters, and repeat("ă", 40000) has 40,000 characters in 80,000 bytes. A count of zero or
// less gives an empty string.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// ---------------------------------------------------------------- names and widths

TEST(SheetName, RegisterCases) {
    // The bases of one case go to the same book in order, and expected holds the name for the base
    // at the same position. Order matters, because the first base to ask for a name gets it bare
    // and later ones get a number.
    struct Case {
        const char* name;
        std::vector<std::string> bases;
        std::vector<std::string> expected;
    };
    // Excel allows 31 characters in a sheet name, so a 40-character base must lose its tail.
    // stem31 is what remains of it when nothing clashes.
    const std::string forty = repeat("abcdefghij", 4);
    const std::string stem31 = forty.substr(0, 31);
    // Parentheses are needed here: they ask for ten copies of stem31, while the braces beside them
    // make a list holding one element.
    std::vector<std::string> ten(10, stem31), ten_expected{stem31};
    // The number is taken out of the 31 characters, not added to them. " (2)" to " (9)" take 4 and
    // leave 27 for the stem, while " (10)" takes 5 and leaves 26.
    for (int n = 2; n <= 10; ++n)
        ten_expected.push_back(stem31.substr(0, n < 10 ? 27 : 26) + " (" + std::to_string(n) + ")");
    // Two cases turn on the order of the steps. "  " + 30 x + " y" is 32 characters once stripped,
    // and cutting to 31 leaves 30 x and a blank, which stays. 30 a + "'b" is also 32, and the cut
    // leaves an apostrophe at the end, which must then go, leaving 30 characters.
    const std::vector<Case> cases{
        {"empty and forbidden only", {"", "   ", "[]:*?/\\"}, {"Sheet", "Sheet (2)", "Sheet (3)"}},
        {"forbidden become blanks", {"a:b/c", "  x  "}, {"a b c", "x"}},
        {"case-insensitive clash", {"Sumar", "SUMAR", "sumar"}, {"Sumar", "SUMAR (2)", "sumar (3)"}},
        {"Unicode case clash", {"Ăla", "ăla", "ȘȚ", "șț"}, {"Ăla", "ăla (2)", "ȘȚ", "șț (2)"}},
        {"long base", {forty, forty}, {stem31, stem31.substr(0, 27) + " (2)"}},
        {"ten clashes", ten, ten_expected},
        {"cut after strip keeps a trailing blank", {"  " + repeat("x", 30) + " y"}, {repeat("x", 30) + " "}},
        {"apostrophes at the ends dropped", {"'Citat'", repeat("a", 30) + "'b"}, {"Citat", repeat("a", 30)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A book remembers the names it has given out, so each case starts with a new one. Sharing
        // a book would turn the "Sumar" of a later case into a numbered name.
        TempDir dir("sheetname");
        X::_Book book(dir.path / "b.xlsx");
        std::vector<std::string> got;
        // All names are requested before a single sheet is added, yet clashes are numbered. So
        // sheet_name itself reserves the name, and a caller need not add the sheet before asking
        // for the next one.
        for (const auto& b : c.bases) got.push_back(book.sheet_name(b));
        EXPECT_EQ(got, c.expected);
        for (const auto& n : got) book.add_worksheet(n);  // the library accepts every name
    }
}

// A width comes from the longer of two measures, then a floor and a cap. Values give their
// displayed length plus 2, the heading its length plus 4. The results stay between 9 and 48.
TEST(Width, Cases) {
    // The cases keep pointers to these values, so they must be declared first and outlive the
    // table. Decimal takes the unscaled integer and the number of decimals: {123456750, 2} is
    // 1234567.50.
    const Value big(1234567.5), none, dec(Decimal{123456750, 2}), no(false), long_text(repeat("x", 100));
    struct Case {
        const char* name;
        std::vector<const Value*> values;
        std::string head;
        int width;
    };
    // Worked widths: 1,234,567.50 is 12 characters as shown, plus 2 gives 14, for the double and
    // the decimal alike. "Linia în XML" is 12 characters plus 4, so 16, counted in characters
    // although î takes two bytes. "abc" would give 7 and is raised to 9, and 100 x are held at 48.
    const std::vector<Case> cases{
        {"header only", {}, "abc", 9},
        {"money grouped", {&big}, "x", 14},
        {"decimal grouped", {&dec}, "x", 14},
        {"missing values count nothing", {&none, &none}, "Linia în XML", 16},
        {"long text capped", {&long_text}, "x", 48},
        {"boolean", {&no}, "x", 9},
    };
    for (const auto& c : cases) EXPECT_EQ(X::_width(c.values, c.head), c.width) << c.name;
}

// The sheet name stands between apostrophes, so one inside it must be doubled or it would end the
// name early. In the second case the three apostrophes before the exclamation mark are one doubled
// apostrophe and the closing quote.
TEST(Links, ApostrophesDoubled) {
    EXPECT_EQ(X::internal_link("Sumar"), "internal:'Sumar'!A1");
    EXPECT_EQ(X::internal_link("O'Brien 'x'"), "internal:'O''Brien ''x'''!A1");
}

// ---------------------------------------------------------------- cells, locale, target file

TEST(Cells, EveryKindReadBack) {
    TempDir dir("cells");
    const fs::path path = dir.path / "c.xlsx";
    {
        // The inner block ends the book's life before the file is read back. The workbook reaches
        // its path through close(), so reading earlier would find no file.
        X::_Book book(path);
        lxw_worksheet* ws = book.add_worksheet(book.sheet_name("C"));
        // NaN and the infinities have no number form in a sheet's XML. The two writers treat them
        // differently: _cell leaves the cell out, while _number writes a formula that yields an
        // error value.
        const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
        // Each pair is a value and whether its cell is shaded. The position in the list is the
        // column, so inserting an entry shifts the letters in the notes and in the checks below.
        const std::vector<std::pair<Value, bool>> row{
            {Value(), false},                       // A: nothing
            {Value(), true},                        // B: shaded blank
            {Value(nan), true},                     // C: nothing even shaded
            {Value(Decimal{123450, 2}), false},     // D: 1234.5 as money
            {Value(true), false},                   // E: boolean
            {Value(std::int64_t{42}), true},        // F: int, shaded
            {Value(Date::from_ymd(2025, 1, 1)), false},  // G: date
            {Value(Timestamp{Date::from_ymd(2025, 1, 1).days * 86400000000LL + 6 * 3600000000LL}), false},  // H
            {Value(repeat("ă", 40000)), false},    // I: cut to 32000 characters
            {Value(inf), false},                    // J: nothing
            {Value(0.1), false},                    // K: shortest text of the double
        };
        // Rows and columns are zero-based here and one-based in the cell names read back: row 1,
        // column 0 is A2.
        for (std::size_t c = 0; c < row.size(); ++c) X::_cell(ws, 1, static_cast<int>(c), row[c].first, book, row[c].second);
        X::_number(ws, 2, 0, nan, nullptr);
        X::_number(ws, 2, 1, inf, nullptr);
        X::_number(ws, 2, 2, -inf, nullptr);
        book.close();
    }
    const Book b(path);
    const auto& s = b.sheet("C");
    // at() gives a null pointer for a cell that is not in the file. That differs from a cell that
    // is present without a value, which is how the shaded blank in B2 appears.
    EXPECT_EQ(s.at("A2"), nullptr);
    // ASSERT stops the test here, because the next line goes through the pointer and a null one
    // would crash the whole test program.
    ASSERT_NE(s.at("B2"), nullptr);
    EXPECT_FALSE(s.at("B2")->has_value);
    // Colours are read back with the opacity first, so FF followed by the six digits of the colour
    // EAF6FB.
    EXPECT_EQ(b.style_of(s, "B2").fill, "FFEAF6FB");
    EXPECT_TRUE(b.style_of(s, "B2").border);
    EXPECT_EQ(s.at("C2"), nullptr);
    // The stored number has no trailing zero and no grouping. The two decimals and the thousands
    // separator come from the cell's format, checked on the next line.
    EXPECT_EQ(s.text("D2"), "1234.5");
    EXPECT_EQ(b.style_of(s, "D2").num_format, "#,##0.00");
    EXPECT_EQ(s.at("E2")->type, "b");
    EXPECT_EQ(s.text("E2"), "1");
    EXPECT_EQ(s.text("F2"), "42");
    EXPECT_EQ(b.style_of(s, "F2").num_format, "0");
    EXPECT_EQ(b.style_of(s, "F2").fill, "FFEAF6FB");
    // Dates are stored as day counts, and 2025-01-01 is day 45658. The time is the fraction of a
    // day: the timestamp in H adds 6 hours in microseconds, and 6/24 gives 45658.25.
    EXPECT_EQ(s.text("G2"), "45658");
    EXPECT_EQ(b.style_of(s, "G2").num_format, "dd.mm.yyyy");
    EXPECT_EQ(s.text("H2"), "45658.25");
    // The limit counts characters, not bytes: 32,000 ă take 64,000 bytes. It stays under the
    // 32,767 characters that Excel accepts in one cell.
    EXPECT_EQ(velmora_saft::core::text::length(s.text("I2")), 32000u);
    EXPECT_EQ(s.at("J2"), nullptr);
    // Printing the double with 17 digits would give 0.10000000000000001, so this fails if the
    // number is no longer written in its shortest form.
    EXPECT_EQ(s.text("K2"), "0.1");
    // Error values instead of unreadable numbers.
    EXPECT_EQ(s.at("A3")->formula, "#NUM!");
    // The formula is what a spreadsheet program recalculates, and the text checked for B3 further
    // down is the result stored with it. Both are needed, since a reader that does not calculate
    // shows the stored result.
    EXPECT_EQ(s.at("B3")->formula, "1/0");
    EXPECT_EQ(s.at("C3")->formula, "-1/0");
    EXPECT_EQ(s.text("B3"), "#DIV/0!");
    EXPECT_THAT(saft_test::xlsx::bad_numbers(b), IsEmpty());
}

// libxlsxwriter prints numbers with printf: under a Romanian locale the sheet XML must still hold
// "1234.5", and widths and heights a decimal point.
TEST(Cells, RomanianLocaleWritesPoints) {
    // setlocale returns a pointer to storage that a later call may overwrite, so the name is
    // copied into a string before the locale is changed.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale returns null and leaves the locale as it was, so skipping here needs no
    // restoring.
    if (!std::setlocale(LC_ALL, "ro_RO.UTF-8")) GTEST_SKIP() << "locale ro_RO.UTF-8 missing (localedef -i ro_RO -f UTF-8 ro_RO.UTF-8)";
    TempDir dir("locale");
    const fs::path path = dir.path / "l.xlsx";
    {
        // The book is built and closed while the Romanian locale is in force. Numbers are also
        // printed when the file is put together in close(), so restoring the locale before that
        // would miss part of the output.
        X::_Book book(path);
        lxw_worksheet* ws = book.add_worksheet(book.sheet_name("L"));
        X::check(worksheet_set_column(ws, 0, 0, 18.5, nullptr), "col");
        X::check(worksheet_set_row(ws, 0, 13.5, nullptr), "row");
        X::_cell(ws, 0, 0, Value(1234.5), book);
        X::_cell(ws, 0, 1, Value(Decimal{-98765425, 2}), book);
        book.close();
    }
    // The locale belongs to the whole process. It is set back before the file is read, so neither
    // the reader nor the tests that follow parse numbers with a decimal comma.
    std::setlocale(LC_ALL, before.c_str());
    const Book b(path);
    const auto& s = b.sheet("L");
    EXPECT_EQ(s.text("A1"), "1234.5");
    EXPECT_EQ(s.text("B1"), "-987654.25");
    EXPECT_THAT(saft_test::xlsx::bad_numbers(b), IsEmpty());
    // The file stores the width with padding added, so 18.5 becomes a value between 19 and 20. The
    // search stops after the point because the separator is what matters here: a comma would give
    // "19," and not match.
    EXPECT_NE(s.xml.find("width=\"19.") , std::string::npos) << s.xml.substr(0, 600);
    EXPECT_NE(s.xml.find("ht=\"13.5\""), std::string::npos);
}

// Counts the entries of /proc/self/fd, so it works on Linux. The directory being listed is open
// too and counts itself, in each call alike, so two results can be compared although each is one
// too high.
std::size_t open_files() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(Target, ReplacedOnlyOnSuccess) {
    TempDir dir("target");
    // This call must come before the count below. Otherwise the case table, opened by the first
    // sheet name, would appear as a file left open by the book.
    X::_lower("Ă");  // the case table, opened once per process
    const std::size_t files_before = open_files();
    const fs::path path = dir.path / "r.xlsx";
    // The stream is a temporary that closes at the end of the statement, so the old content is on
    // disk before the book starts.
    std::ofstream(path) << "previous workbook";
    {
        // Leaving this block destroys the book without close(). The destructor must then drop the
        // unfinished work and leave the target alone, which is what an exception during an export
        // relies on.
        X::_Book book(path);
        X::_string(book.add_worksheet(book.sheet_name("A")), 0, 0, "x", nullptr);
        // dropped without close: an export that failed half way
    }
    {
        std::ifstream in(path);
        // The extra parentheses around the first iterator keep this a variable with a value.
        // Without them the line would declare a function.
        const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(kept, "previous workbook");
    }
    {
        // The same path again, this time closed: the old text is replaced by a whole workbook.
        X::_Book book(path);
        X::_string(book.add_worksheet(book.sheet_name("A")), 0, 0, "nou", nullptr);
        book.close();
    }
    EXPECT_EQ(Book(path).sheet("A").text("A1"), "nou");
    std::vector<std::string> left;
    // Listing the folder after both books covers the dropped one and the finished one: neither may
    // leave its temporary file behind.
    for (const auto& e : fs::directory_iterator(dir.path)) left.push_back(e.path().filename().string());
    EXPECT_THAT(left, ElementsAre("r.xlsx"));  // no temporary file remains
    EXPECT_EQ(open_files(), files_before);      // nor an open row file of the dropped book
}

// A text that is not UTF-8 (a Linux file name's byte) would make the sheet unreadable: the byte
// is written as the window shows it, U+FFFD, in cells and sheet names.
TEST(Cells, TextThatIsNotUtf8IsShownAsTheWindowShowsIt) {
    TempDir dir("utf8");
    const fs::path path = dir.path / "r.xlsx";
    {
        // Three kinds of bytes are tried: a lead byte followed by a letter or a blank, a lead byte
        // at the very end of a text, and a valid text that already holds U+FFFD. The last must
        // pass through unchanged and not be replaced a second time.
        X::_Book book(path);
        // A hex escape runs on as long as hex digits follow. The i after E7 is not one, so the
        // escape ends there; a letter from a to f in its place would be swallowed.
        lxw_worksheet* ws = book.add_worksheet(book.sheet_name("Fi\xE7iere"));
        X::_string(ws, 0, 0, "factur\xE3 ian.xml, b.xml", nullptr);
        X::_string(ws, 1, 0, "\xC3", nullptr);
        X::_string(ws, 2, 0, "Mărășești \xEF\xBF\xBD", nullptr);
        book.close();
    }
    const Book b(path);
    EXPECT_THAT(b.names(), ElementsAre("Fi\xEF\xBF\xBDiere"));
    // The sheet is found under its repaired name, since the replacement happens before the name is
    // stored in the workbook.
    const auto& s = b.sheet("Fi\xEF\xBF\xBDiere");
    EXPECT_EQ(s.text("A1"), "factur\xEF\xBF\xBD ian.xml, b.xml");
    EXPECT_EQ(s.text("A2"), "\xEF\xBF\xBD");
    EXPECT_EQ(s.text("A3"), "Mărășești \xEF\xBF\xBD");
}

// Links planted under the temporary names an earlier version used (target.<pid>-<n>.tmp) are
// never followed: the workbook's temporary file has a name of its own, made exclusively.
TEST(Target, TheTemporaryFileIsNeverAPlantedLink) {
    TempDir dir("planted");
    const fs::path path = dir.path / "r.xlsx";
    const fs::path victim = dir.path / "victim.txt";
    std::ofstream(victim) << "keep";
    // All 64 links lead to victim.txt, so opening one of them for writing would change its
    // content, which is checked after both books are closed.
    for (int n = 0; n < 64; ++n)
        fs::create_symlink(victim, dir.path / ("r.xlsx." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp"));
    // Collects the temporary names seen while each book is still open. After close() the file is
    // gone from the folder, so the listing has to sit between the write and close().
    std::vector<std::string> temps;
    for (int k = 0; k < 2; ++k) {
        X::_Book book(path);
        X::_string(book.add_worksheet(book.sheet_name("A")), 0, 0, "nou", nullptr);
        // symlink_status looks at the entry itself, where status would follow the link and report
        // the regular file behind it. The name test leaves out the finished r.xlsx of the first
        // round, which has nothing after "xlsx".
        for (const auto& e : fs::directory_iterator(dir.path)) {
            const std::string name = e.path().filename().string();
            if (!fs::is_symlink(e.symlink_status()) && name.starts_with("r.xlsx.") && name.ends_with(".tmp"))
                temps.push_back(name);
        }
        book.close();
    }
    {
        std::ifstream in(victim);
        const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(kept, "keep");
    }
    // The path is tested without following links as well: the finished workbook must be a file of
    // its own.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(path)));
    EXPECT_EQ(Book(path).sheet("A").text("A1"), "nou");
    ASSERT_EQ(temps.size(), 2u);  // one own file per book, each with another name
    EXPECT_NE(temps[0], temps[1]);
    // The name is the target's name and a point (7 characters), 12 characters that differ from
    // book to book, and ".tmp" (4), 23 in all.
    for (const auto& t : temps) EXPECT_EQ(t.size(), std::string("r.xlsx.").size() + 12 + 4) << t;
}

TEST(Target, UnwritableTargetsReportedInWords) {
    TempDir dir("unwritable");
    // A folder that does not exist: the reason, naming the file.
    X::_Book missing(dir.path / "nu" / "exista.xlsx");
    // The missing folder raises nothing in the constructor or while sheets are added. The error is
    // held until close(), so callers need one place to handle a target that cannot be written.
    missing.add_worksheet(missing.sheet_name("A"));
    try {
        missing.close();
        // Reached when close() does not throw. FAIL also leaves the test, so the checks in the
        // handler cannot be skipped unnoticed.
        FAIL() << "no error";
    } catch (const X::TargetError& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_THAT(e.what(), ::testing::HasSubstr("„exista.xlsx” nu a putut fi scris"));
    }
    // A target that is a folder cannot be replaced; the user's file stays.
    fs::create_directories(dir.path / "dosar.xlsx");
    // The temporary file can be created here, because the parent folder exists. The failure comes
    // at the last step, when it would take the place of a folder.
    X::_Book onto_dir(dir.path / "dosar.xlsx");
    onto_dir.add_worksheet(onto_dir.sheet_name("A"));
    EXPECT_THROW(onto_dir.close(), X::TargetError);
    EXPECT_TRUE(fs::is_directory(dir.path / "dosar.xlsx"));
    // Both books are still alive at this point, so the count of one, the folder itself, shows that
    // a failing close() removes its temporary file and does not wait for the destructor.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++entries;
    EXPECT_EQ(entries, 1u);
    // Permission denied (a workbook open in another program) reads the user's sentence.
    EXPECT_STREQ(X::_target_error("r.xlsx", std::make_error_code(std::errc::permission_denied)).what(),
                 "Fișierul Excel este deschis în alt program. Închideți-l și reîncercați.");
}

// ---------------------------------------------------------------- query sheets

class QuerySheets : public ProjectTest {
protected:
    // The base class must run first, since exec needs the project it opens.
    void SetUp() override {
        ProjectTest::SetUp();
        exec("CREATE TABLE q (_row BIGINT, _file INT, _line BIGINT, Doc VARCHAR, Blank VARCHAR, Zero INT, "
             "Amount DECIMAL(20,2), LineNumber VARCHAR, _table VARCHAR)");
        // range(1, 8) leaves out 8, so there are seven rows. Row i has _line 100 + i and Amount i
        // * 1.5, and Doc is D0 for rows 1 and 2, D1 for 3 to 5, D2 for 6 and 7. Blank is NULL
        // except for two spaces in row 2, so it never holds a value that counts.
        exec("INSERT INTO q SELECT i, 0, 100 + i, 'D' || (i // 3), CASE WHEN i = 2 THEN '  ' END, 0, i * 1.5, "
             "i::VARCHAR, 'q' FROM range(1, 8) t(i)");
    }
};

TEST_F(QuerySheets, ContinuationSheetsKeepTheirHeader) {
    TempDir dir("query");
    const fs::path path = dir.path / "q.xlsx";
    std::vector<std::string> progress;
    std::vector<std::string> sheets;
    {
        X::_Book book(path);
        X::QueryOptions o;
        // Seven rows at three to a sheet give sheets of 3, 3 and 1 rows.
        o.max_rows = 3;
        o.progress = [&](const std::string& m) { progress.push_back(m); };
        // "Nope" is not a column of the query. A name without a match in shade is ignored and is
        // no error.
        o.shade = {"Doc", "Nope"};
        // The base has 40 characters. The first sheet keeps 31 of them; a continuation keeps 24
        // and adds its number, which leaves room for a longer number within the 31. The progress
        // message carries the uncut base.
        sheets = X::write_query(book, *p_, "Registru cu un nume foarte lung de foaie",
                                "SELECT _line, Doc, Blank, Zero, Amount, LineNumber, _row, _table FROM q ORDER BY _row", o);
        book.close();
    }
    EXPECT_THAT(sheets, ElementsAre("Registru cu un nume foarte lung", "Registru cu un nume foar (2)",
                                    "Registru cu un nume foar (3)"));
    EXPECT_THAT(progress, ElementsAre("Registru cu un nume foarte lung de foaie: 7 rânduri"));
    const Book b(path);
    EXPECT_EQ(b.names(), sheets);
    // Continuation sheets must stand on their own, so heading, frozen panes, filter and hidden
    // columns are checked on each sheet and not just on the first.
    for (const auto& name : sheets) {
        SCOPED_TRACE(name);
        const auto& s = b.sheet(name);
        EXPECT_EQ(s.text("A1"), "Linia în XML");
        EXPECT_EQ(s.text("B1"), "Doc");
        EXPECT_EQ(s.text("F1"), "LineNumber");
        // The query selects _row and _table, but they are dropped from the sheet, so the sixth
        // column is the last.
        EXPECT_EQ(s.at("G1"), nullptr);  // _row and _table never shown
        EXPECT_EQ(b.style_of(s, "A1").fill, "FFADD8E6");
        EXPECT_EQ(s.heights.at(1), 30);
        EXPECT_EQ(s.pane_x, "1");
        EXPECT_EQ(s.pane_y, "1");
        EXPECT_EQ(s.autofilter, "A1:F1");
        // Columns and row heights are looked up by one-based numbers: column 3 is C, the Blank
        // column.
        ASSERT_NE(s.col(3), nullptr);
        EXPECT_TRUE(s.col(3)->hidden);   // only NULL and blanks
        EXPECT_FALSE(s.col(4)->hidden);  // zeros are values
        EXPECT_FALSE(s.col(2)->hidden);
    }
    const auto& first = b.sheet(sheets[0]);
    // last_row includes the heading: three data rows end on row 4, and the single row of the third
    // sheet on row 2.
    EXPECT_EQ(first.last_row(), 4);
    EXPECT_EQ(first.text("A2"), "101");
    EXPECT_EQ(b.style_of(first, "B2").fill, "FFEAF6FB");  // shaded document column
    EXPECT_EQ(first.at("C2"), nullptr);                   // a missing value, not shaded: no cell
    const auto& third = b.sheet(sheets[2]);
    EXPECT_EQ(third.last_row(), 2);
    EXPECT_EQ(third.text("A2"), "107");
    // The last row is i = 7, and 7 * 1.5 is 10.5.
    EXPECT_EQ(third.text("E2"), "10.5");
}

TEST_F(QuerySheets, EdgeCases) {
    TempDir dir("query-edges");
    const fs::path path = dir.path / "e.xlsx";
    std::vector<std::string> progress;
    {
        X::_Book book(path);
        X::QueryOptions o;
        // Progress is reported after rows have been written, so the empty query below adds nothing
        // to the list.
        o.progress = [&](const std::string& m) { progress.push_back(m); };
        // An empty result: one sheet, header only, every column hidden, no progress.
        EXPECT_THAT(X::write_query(book, *p_, "Gol", "SELECT Doc, Amount FROM q WHERE false", o), ElementsAre("Gol"));
        // Exactly max_rows rows stay on one sheet; the base name is taken in any case.
        o.max_rows = 7;
        EXPECT_THAT(X::write_query(book, *p_, "GOL", "SELECT Doc FROM q", o), ElementsAre("GOL (2)"));
        // One row more than fits: rows 1 to 6 stay on "Opt" and row 7 moves to "Opt (2)", where
        // its Doc is D2 because 7 // 3 is 2.
        o.max_rows = 6;
        // With hide_empty off the Blank column stays visible although it holds no value.
        o.hide_empty = false;
        EXPECT_THAT(X::write_query(book, *p_, "Opt", "SELECT Blank, Doc FROM q ORDER BY _row", o),
                    ElementsAre("Opt", "Opt (2)"));
        // A refused query fails before any sheet is added.
        EXPECT_THROW(X::write_query(book, *p_, "Rău", "SELECT nu_exista FROM q", o), velmora_saft::core::db::DbError);
        // The refused query above leaves the book usable: it still closes, and "Rău" is not among
        // its sheets.
        book.close();
    }
    EXPECT_THAT(progress, ElementsAre("GOL: 7 rânduri", "Opt: 7 rânduri"));
    const Book b(path);
    EXPECT_THAT(b.names(), ElementsAre("Gol", "GOL (2)", "Opt", "Opt (2)"));
    const auto& gol = b.sheet("Gol");
    EXPECT_EQ(gol.last_row(), 1);
    EXPECT_TRUE(gol.col(1)->hidden);
    EXPECT_TRUE(gol.col(2)->hidden);
    // "Doc" gives 3 + 4 = 7, raised to 10. The rest is the padding the file stores: 5/7 of a
    // character cut down to 1/256, that is 182/256 = 0.7109375.
    EXPECT_EQ(gol.col(1)->width, 10 + 0.7109375);  // header-based: length + 4, at least 10
    // Without a _line column no first column is frozen, just the heading row.
    EXPECT_EQ(gol.pane_x, "");
    EXPECT_EQ(gol.pane_y, "1");
    EXPECT_FALSE(b.sheet("Opt").col(1)->hidden);  // nothing hidden on request
    EXPECT_EQ(b.sheet("Opt (2)").text("B2"), "D2");
    EXPECT_EQ(b.sheet("GOL (2)").last_row(), 8);
}

// A paged query writes what the one query over all its keys writes with the same batches: the same
// cells, widths, hidden columns and progress, across page, batch and sheet bounds that do not meet.
TEST_F(QuerySheets, PagedQueryWritesWhatOneQueryWrites) {
    TempDir dir("query-paged");
    const std::string cols = "SELECT _line, Doc, Blank, Zero, Amount, _row FROM q";
    // The query parameter is auto so that one lambda reaches both forms of write_query, the paged
    // query and the plain text, with the very same options.
    auto write = [&](const fs::path& path, const auto& query, std::vector<std::string>& progress) {
        X::_Book book(path);
        X::QueryOptions o;
        o.batch = 3;
        o.max_rows = 4;
        o.shade = {"Doc"};
        o.progress = [&](const std::string& m) { progress.push_back(m); };
        auto sheets = X::write_query(book, *p_, "Pagini", query, o);
        book.close();
        return sheets;
    };
    std::vector<std::string> paged_progress, whole_progress;
    // Both bounds are inclusive. With pages of 2 keys, batches of 3 rows and sheets of 4, pages
    // end after keys 2, 4 and 6, batches after rows 3, 6 and 7, and the first sheet after row 4,
    // so rows are carried over each kind of bound.
    const X::PagedQuery pq{.sql = cols + " WHERE _row BETWEEN $1 AND $2 ORDER BY _row", .first = 1, .last = 7, .page = 2};
    const auto paged = write(dir.path / "paged.xlsx", pq, paged_progress);
    const auto whole = write(dir.path / "whole.xlsx", cols + " ORDER BY _row", whole_progress);
    EXPECT_THAT(paged_progress, ElementsAre("Pagini: 3 rânduri", "Pagini: 6 rânduri", "Pagini: 7 rânduri"));
    EXPECT_EQ(paged_progress, whole_progress);
    EXPECT_EQ(paged, whole);
    const Book a(dir.path / "paged.xlsx"), b(dir.path / "whole.xlsx");
    // ASSERT, because the loop looks up each name in both books.
    ASSERT_EQ(a.names(), b.names());
    for (const auto& name : a.names()) {
        SCOPED_TRACE(name);
        // Comparing the raw XML covers cells, styles, widths and hidden columns at once, including
        // those this test does not name.
        EXPECT_EQ(a.sheet(name).xml, b.sheet(name).xml);
    }
    EXPECT_TRUE(a.sheet("Pagini").col(3)->hidden);  // Blank: NULL and blanks only
    EXPECT_EQ(a.sheet("Pagini (2)").text("A2"), "105");
}

TEST_F(QuerySheets, PagedQueryEdges) {
    TempDir dir("query-paged-edges");
    const fs::path path = dir.path / "e.xlsx";
    std::vector<std::string> progress;
    {
        X::_Book book(path);
        X::QueryOptions o;
        o.progress = [&](const std::string& m) { progress.push_back(m); };
        // No keys: one sheet, header only, every column hidden, no progress.
        const X::PagedQuery none{.sql = "SELECT Doc, Amount FROM q WHERE _row BETWEEN $1 AND $2", .first = 1, .last = 0};
        EXPECT_THAT(X::write_query(book, *p_, "Gol", none, o), ElementsAre("Gol"));
        // Keys past the rows and pages of one key give the rows once, in page order.
        o.batch = 2;
        const X::PagedQuery sparse{.sql = "SELECT Doc, _line FROM q WHERE _row BETWEEN $1 AND $2", .first = 0, .last = 12, .page = 1};
        EXPECT_THAT(X::write_query(book, *p_, "Rar", sparse, o), ElementsAre("Rar"));
        // A refused query fails before any sheet is added.
        const X::PagedQuery bad{.sql = "SELECT nu_exista FROM q WHERE _row BETWEEN $1 AND $2", .first = 1, .last = 7};
        // The bad column must be noticed before the sheet is created, or an empty "Rău" would stay
        // in the workbook.
        EXPECT_THROW(X::write_query(book, *p_, "Rău", bad, o), velmora_saft::core::db::DbError);
        book.close();
    }
    EXPECT_THAT(progress, ElementsAre("Rar: 2 rânduri", "Rar: 4 rânduri", "Rar: 6 rânduri", "Rar: 7 rânduri"));
    const Book b(path);
    EXPECT_THAT(b.names(), ElementsAre("Gol", "Rar"));
    EXPECT_EQ(b.sheet("Gol").last_row(), 1);
    EXPECT_TRUE(b.sheet("Gol").col(1)->hidden);
    EXPECT_TRUE(b.sheet("Gol").col(2)->hidden);
    const auto& rar = b.sheet("Rar");
    EXPECT_EQ(rar.last_row(), 8);
    // ref takes zero-based row and column, so ref(r, 1) is column B of data row r, the line
    // number, 101 to 107.
    for (int r = 1; r <= 7; ++r) EXPECT_EQ(rar.text(ref(r, 1)), std::to_string(100 + r));
}

// Rows reach the writer in parts smaller than a batch; progress still comes once per batch and the
// widths from the first 500 rows only.
TEST_F(QuerySheets, ProgressPerBatchAcrossParts) {
    // The table has 10,001 rows. The 30 x in row 400 lie among the first 500 rows and the 45 y in
    // row 700 after them, so the column's width tells which rows were measured.
    exec("CREATE TABLE big AS SELECT i AS _row, CASE WHEN i = 400 THEN repeat('x', 30) WHEN i = 700 THEN repeat('y', 45) "
         "ELSE 'a' END AS T FROM range(1, 10002) t(i)");
    TempDir dir("query-parts");
    for (const bool paged : {false, true}) {
        SCOPED_TRACE(paged);
        const fs::path path = dir.path / (paged ? "p.xlsx" : "w.xlsx");
        std::vector<std::string> progress, big_batch;
        {
            X::_Book book(path);
            X::QueryOptions o;
            // Pages end at keys 3000, 6000 and 9000, batches at rows 5000 and 10000. The messages
            // must follow the batches, so a page that crosses a batch bound is split for counting.
            o.batch = 5000;
            o.progress = [&](const std::string& m) { progress.push_back(m); };
            const X::PagedQuery pq{.sql = "SELECT T FROM big WHERE _row BETWEEN $1 AND $2 ORDER BY _row", .first = 1,
                                   .last = 10001, .page = 3000};
            if (paged) X::write_query(book, *p_, "Mare", pq, o);
            else X::write_query(book, *p_, "Mare", "SELECT T FROM big ORDER BY _row", o);
            // The second pass writes into the same book, so its sheet gets a numbered name and the
            // checks on "Mare" below see the first pass. One message for 10,001 rows holds as long
            // as BATCH is at least that large.
            o.batch = X::BATCH;
            o.progress = [&](const std::string& m) { big_batch.push_back(m); };
            if (paged) X::write_query(book, *p_, "Mare", pq, o);
            else X::write_query(book, *p_, "Mare", "SELECT T FROM big ORDER BY _row", o);
            book.close();
        }
        EXPECT_THAT(progress, ElementsAre("Mare: 5.000 rânduri", "Mare: 10.000 rânduri", "Mare: 10.001 rânduri"));
        EXPECT_THAT(big_batch, ElementsAre("Mare: 10.001 rânduri"));
        const Book b(path);
        // 30 characters plus 2 give 32. Had row 700 been measured, the width would be 47. The
        // fraction is the stored padding.
        EXPECT_EQ(b.sheet("Mare").col(1)->width, 32 + 0.7109375);
        EXPECT_EQ(b.sheet("Mare").last_row(), 10002);
        EXPECT_EQ(b.sheet("Mare").text("A701"), repeat("y", 45));
    }
}

// A text counts as a value exactly when the database's TRIM leaves something of it.
TEST_F(QuerySheets, BlankTextsCountAsTheDatabaseTrims) {
    // The list gives no expected results, because the database is asked for each text. It mixes
    // plain, no-break and other Unicode blanks with characters that look empty, such as U+200B,
    // and blanks around visible text.
    const std::vector<std::string> texts{"",       " ",          "\u00a0",       "\u3000",  "\u2003 \u202f\u205f\u1680",
                                         "\t",     "\n",         "\u200b",       "a",       " a ",
                                         "\u00a0x", "\u2000\u200a", "\u2009\u200b", "\xc2\xa0-", "  \u00ad"};
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        // NULLIF turns a text that is empty after TRIM into NULL, which COUNT leaves out. So the
        // scalar is 1 when something remains and 0 otherwise.
        const bool counted =
            p_->con.scalar("SELECT COUNT(NULLIF(TRIM(CAST(? AS VARCHAR)), ''))", {Value(t)}).as_int() > 0;
        EXPECT_EQ(X::_counts(Value(t)), counted);
    }
    EXPECT_FALSE(X::_counts(Value()));
    EXPECT_TRUE(X::_counts(Value(0)));
    // NaN counts as a value here although _cell writes nothing for it, so a column holding just
    // NaN is not treated as empty.
    EXPECT_TRUE(X::_counts(Value(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(X::_counts(Value(Date::from_ymd(2025, 1, 1))));
}

// The result is the columns that stand before the line's own column, LineNumber for invoices and
// RecordID for the journal. Amount comes after it and is left out. Without a line column nothing
// is returned, nor for customers, even when a LineNumber is passed. The names come back in
// alphabetical order, not in the order given.
TEST(RepeatedColumns, DocumentColumnsBeforeTheLine) {
    EXPECT_THAT(X::repeated_columns("sales_invoices", {"InvoiceNo", "InvoiceDate", "LineNumber", "Amount"}),
                ElementsAre("InvoiceDate", "InvoiceNo"));
    EXPECT_THAT(X::repeated_columns("gl_entries", {"JournalID", "RecordID", "X"}), ElementsAre("JournalID"));
    EXPECT_THAT(X::repeated_columns("sales_invoices", {"InvoiceNo", "Amount"}), IsEmpty());
    EXPECT_THAT(X::repeated_columns("customers", {"CustomerID", "LineNumber"}), IsEmpty());
}

// ---------------------------------------------------------------- the analysis sheet layout

TEST(AnalysisSheet, LayoutAndFormats) {
    TempDir dir("analysis-layout");
    const fs::path path = dir.path / "a.xlsx";
    // The two lengths sit on either side of the bound for the note's height: 150 characters get a
    // row of 17 points, 151 get 30.
    const std::string note150 = repeat("n", 150), note151 = repeat("n", 151);
    auto frame = [](std::vector<std::string> cols, std::vector<velmora_saft::core::Row> rows) {
        Frame f;
        f.columns = std::move(cols);
        f.rows = std::move(rows);
        return f;
    };
    // The blocks fill fixed rows, on which the checks below depend. Block 1: title 5, note 6,
    // heading 7, data 8 to 12. One empty row, then the sub-block: title 14, note 15, message 16.
    // Two empty rows, then the next chapter: title 19, message 20. An extra row in the first table
    // shifts everything after it.
    std::vector<A::Block> blocks{
        {"Capitol", frame({"Câmp", "Diferență bază", "Coduri cu valori (GL)", "Nr. linii"},
                          {{Value("Unu"), Value(1.0), Value("a, b, c"), Value(2.5)},
                           {Value(true), Value(-1.5), Value(), Value(std::int64_t{3})},
                           {Value("x"), Value(std::int64_t{250}), Value(false), Value(std::nan(""))},
                           {Value("y"), Value(std::int64_t{0}), Value(), Value()},
                           {Value("TOTAL"), Value(Decimal{100000, 2}), Value("t"), Value()}}),
         note150, 1, true},
        {"Sub", Frame{}, note151, 2, false},
        {"Capitol 2", frame({"A"}, {}), "", 1, false},
    };
    {
        X::_Book book(path);
        lxw_worksheet* ws = nullptr;
        // Filled in by _add_analysis_sheet with the name the sheet really got, which could carry a
        // number in a book where "Analiză" is taken.
        std::string name;
        ws = X::_add_analysis_sheet(book, name);
        EXPECT_EQ(name, "Analiză");
        X::_write_blocks(book, ws, blocks);
        book.close();
    }
    const Book b(path);
    const auto& s = b.sheet("Analiză");
    EXPECT_EQ(s.tab_color, "FF0C2F57");
    EXPECT_TRUE(s.gridlines_hidden);
    EXPECT_EQ(s.col(1)->width, 34 + 0.7109375);
    EXPECT_EQ(s.col(9)->width, 30 + 0.7109375);
    EXPECT_EQ(s.text("A1"), "Analiza fișierului SAF-T · SAF-T Lumeris (Velmora)");
    EXPECT_TRUE(b.style_of(s, "A1").bold);
    // rfind with start 0 tests for a prefix. The rest of the text is the time of the export and
    // differs on each run.
    EXPECT_EQ(s.text("A2").rfind("Generat la ", 0), 0u);
    EXPECT_EQ(s.at("A3"), nullptr);
    EXPECT_EQ(s.at("A4"), nullptr);
    // Chapter title merged over A5:I5, 20 points; note below with 17 points.
    EXPECT_EQ(s.text("A5"), "Capitol");
    EXPECT_EQ(s.heights.at(5), 20);
    EXPECT_EQ(b.style_of(s, "A5").font_color, "FF0C2F57");
    EXPECT_EQ(s.text("A6"), note150);
    EXPECT_EQ(s.heights.at(6), 17);
    // Chapter titles and notes are merged across the nine columns A to I. The sub-block's title in
    // row 14 is not, so it is absent from the list.
    EXPECT_THAT(s.merges, ElementsAre("A5:I5", "A6:I6", "A15:I15", "A19:I19"));
    // Heading row.
    EXPECT_EQ(s.text("B7"), "Diferență bază");
    EXPECT_EQ(s.heights.at(7), 30);
    EXPECT_EQ(b.style_of(s, "B7").font_color, "FFFFFFFF");
    // Data rows: label, differences, lists, counts.
    EXPECT_EQ(b.style_of(s, "A8").fill, "FFCAE1FF");                  // a_label
    // The mark depends on the size of the difference, not its sign: 1.0 stays plain, while -1.5
    // and 250 are marked. It applies under the heading that speaks of a difference.
    EXPECT_EQ(b.style_of(s, "B8").fill, "");                          // 1.0 not marked
    EXPECT_EQ(b.style_of(s, "B8").num_format, "#,##0.00");
    EXPECT_FALSE(b.style_of(s, "C8").wrap);                           // a_list
    EXPECT_EQ(b.style_of(s, "C8").valign, "center");
    // The value is 2.5, yet the format shows no decimals: the "Nr." heading decides, not the type
    // of the value.
    EXPECT_EQ(b.style_of(s, "D8").num_format, "#,##0");               // heading "Nr." -> a_int
    EXPECT_EQ(s.text("A9"), "Da");
    EXPECT_EQ(b.style_of(s, "A9").fill, "FFCAE1FF");
    EXPECT_EQ(b.style_of(s, "B9").fill, "FFFFC7CE");                  // -1.5 marked
    EXPECT_EQ(b.style_of(s, "B9").font_color, "FF9C0006");
    // Unlike _cell, the block writer keeps a styled cell for a missing value, so the table's
    // borders have no gaps. The same holds for the NaN in D10.
    EXPECT_FALSE(s.at("C9")->has_value);                              // empty cell keeps a_text
    EXPECT_TRUE(b.style_of(s, "C9").wrap);
    EXPECT_EQ(b.style_of(s, "B10").fill, "FFFFC7CE");                 // integer 250 marked
    EXPECT_EQ(s.text("C10"), "Nu");
    EXPECT_FALSE(s.at("D10")->has_value);                             // NaN: empty
    EXPECT_EQ(b.style_of(s, "B11").num_format, "#,##0");              // integer 0 -> a_int
    // Total row.
    EXPECT_EQ(b.style_of(s, "A12").fill, "FFDCE6F1");
    // The total is 1000.00, large enough to be marked as a difference, but the style of the total
    // row goes before the mark.
    EXPECT_EQ(b.style_of(s, "B12").fill, "FFDCE6F1");                 // large, yet total style
    EXPECT_EQ(b.style_of(s, "B12").num_format, "#,##0.00");
    EXPECT_EQ(b.style_of(s, "C12").fill, "FFDCE6F1");
    // Sub-block: title in A14 (one empty row), note of 151 characters gets 30 points, no data.
    EXPECT_EQ(s.at("A13"), nullptr);
    EXPECT_EQ(s.text("A14"), "Sub");
    EXPECT_TRUE(b.style_of(s, "A14").bold);
    EXPECT_EQ(s.heights.at(15), 30);
    EXPECT_EQ(s.text("A16"), "Nu există date în fișier pentru acest tabel.");
    // Next chapter after two empty rows; its empty table gives the message, no heading.
    EXPECT_EQ(s.text("A19"), "Capitol 2");
    EXPECT_EQ(s.at("A17"), nullptr);
    EXPECT_EQ(s.at("A18"), nullptr);
    EXPECT_EQ(s.text("A20"), "Nu există date în fișier pentru acest tabel.");
    EXPECT_EQ(s.last_row(), 20);
}

// ---------------------------------------------------------------- report

E::Rule rule(std::string id, std::string title, E::Severity sev) {
    // The SQL is a filler. The results in the report tests are built by hand, so the numbers on
    // the sheets come from those results and from the prepared f_ tables, not from running this
    // query.
    return E::Rule{.id = std::move(id), .title = std::move(title), .category = E::Category::STRUCTURE, .severity = sev,
                   .sql = "SELECT 'gl_entries' AS _table FROM gl_entries", .explanation = "Explicația testului."};
}

E::Result result(E::Rule r, std::string status, std::int64_t count = 0, std::optional<double> amount = std::nullopt,
                 std::string note = "") {
    // The defaults describe a test without findings. An absent amount is not the same as 0.0: the
    // first leaves the amount cell out, the second writes 0.
    E::Result res{std::move(r)};
    res.status = std::move(status);
    res.count = count;
    res.amount = amount;
    res.note = std::move(note);
    return res;
}

class Report : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        // The export reads a failed test's rows from the table named f_ plus the test's id with
        // other characters turned into underscores. So T-01 leads to f_T_01, O'Brien to f_O_Brien,
        // and both A/1 and A?1 to f_A_1.
        exec("CREATE TABLE f_T_01 (_table VARCHAR, _row BIGINT, _line BIGINT, Cont VARCHAR, Gol VARCHAR)");
        // Gol is NULL in both rows, so its column must come out hidden on the detail sheet.
        exec("INSERT INTO f_T_01 VALUES ('gl_entries', 1, 10, '4111', NULL), ('gl_entries', 2, 12, '707', NULL)");
        exec("CREATE TABLE f_O_Brien (_table VARCHAR, _row BIGINT, _line BIGINT, Cont VARCHAR)");
        exec("CREATE TABLE f_A_1 AS SELECT * FROM f_T_01");
        E::run_rules(*p_, {});  // creates the outcome and review tables
        // The reviews need the table created by run_rules, so the order of these calls matters.
        // T-01 gets a state with an empty comment, which must leave the comment cell out.
        E::set_review(*p_, "T-04", "Justificat (acceptat)", "așa e corect");
        E::set_review(*p_, "T-01", "De corectat", "");
        // The summary keeps this order from row 11 on, so T-01 is row 11 and A?1 is row 17. The
        // last two differ in one forbidden character and share a title, so their sheet names
        // clash.
        results = {
            result(rule("T-01", "Primul test", E::Severity::ERROR), "fail", 2, 10.5, "O notă."),
            result(rule("O'Brien", "Al d'oilea", E::Severity::WARNING), "fail", 0, 0.0),
            result(rule("T-03", "Sărit", E::Severity::INFO), "skipped", 0, std::nullopt, "Secțiunea nu conține date."),
            result(rule("T-04", "Trecut", E::Severity::ERROR), "ok"),
            result(rule("T-05", "Eroare", E::Severity::WARNING), "error", 0, std::nullopt, "Testul nu a putut rula: x"),
            result(rule("A/1", repeat("Titlu lung ", 4), E::Severity::ERROR), "fail", 2),
            result(rule("A?1", repeat("Titlu lung ", 4), E::Severity::ERROR), "fail", 2),
        };
    }
    std::vector<E::Result> results;
};

TEST_F(Report, SummaryDetailsLinksAndOrder) {
    TempDir dir("report");
    const fs::path path = dir.path / "raport.xlsx";
    std::vector<std::string> progress;
    X::ReportOptions o;
    o.d300 = true;
    // One row to a sheet makes each two-row result continue on a second sheet.
    o.max_rows = 1;
    o.progress = [&](const std::string& m) { progress.push_back(m); };
    EXPECT_EQ(X::export_report(*p_, results, path, o), path);
    const Book b(path);
    // Both A tests become "A 1 ..." and are cut to the same 31 characters, so the second gets 27
    // of them and " (2)". Its continuation asks for "A 1 Titlu lung Titlu lun (2)", already taken
    // by the first test's continuation, and is cut to 27 characters again, which gives the odd "(2
    // (2)".
    EXPECT_THAT(b.names(), ElementsAre("Sumar", "Analiză", "T-01 Primul test", "T-01 Primul test (2)",
                                       "O'Brien Al d'oilea", "A 1 Titlu lung Titlu lung Titlu",
                                       "A 1 Titlu lung Titlu lun (2)", "A 1 Titlu lung Titlu lung T (2)",
                                       "A 1 Titlu lung Titlu lun (2 (2)"));
    // The title is repeated uncut in the messages, including its trailing blank. O'Brien has no
    // rows, so it has the line announcing the test and no row count.
    EXPECT_THAT(progress, ElementsAre("Export T-01", "T-01 Primul test: 2 rânduri", "Export O'Brien", "Export A/1",
                                      "A/1 Titlu lung Titlu lung Titlu lung Titlu lung : 2 rânduri", "Export A?1",
                                      "A?1 Titlu lung Titlu lung Titlu lung Titlu lung : 2 rânduri"));
    const auto& s = b.sheet("Sumar");
    EXPECT_TRUE(s.gridlines_hidden);
    EXPECT_EQ(s.text("A1"), "Raport de verificare SAF-T · SAF-T Lumeris (Velmora)");
    EXPECT_EQ(s.text("A3"), "Companie");
    EXPECT_TRUE(b.style_of(s, "A3").bold);
    EXPECT_EQ(s.at("B3"), nullptr);  // no header: empty text
    // The project has no header, so both ends of the period are empty and the dash remains alone.
    EXPECT_EQ(s.text("B5"), " – ");
    EXPECT_EQ(s.text("A7"), "Scor de conformitate");
    // The score is computed by the rules engine here too, so this checks that the summary shows it
    // and not how it is worked out.
    EXPECT_EQ(s.text("B7"), std::to_string(E::score(results)) + " / 100");
    EXPECT_EQ(s.text("A10"), "Test");
    EXPECT_EQ(s.text("L10"), "Detalii");
    EXPECT_EQ(s.heights.at(10), 30);
    EXPECT_EQ(s.pane_y, "10");
    EXPECT_EQ(s.pane_x, "");
    EXPECT_EQ(s.autofilter, "");
    EXPECT_EQ(s.col(2)->width, 55 + 0.7109375);
    // Failed test with its note, amount, review and link.
    EXPECT_EQ(s.text("A11"), "T-01");
    EXPECT_EQ(s.text("D11"), "Eroare");
    EXPECT_EQ(b.style_of(s, "D11").font_color, "FFD42024");
    EXPECT_EQ(s.text("E11"), "Probleme");
    EXPECT_EQ(s.text("F11"), "2");
    EXPECT_EQ(s.text("G11"), "10.5");
    EXPECT_EQ(b.style_of(s, "G11").num_format, "#,##0.00");
    EXPECT_EQ(s.text("H11"), "Test Velmora");
    EXPECT_EQ(s.text("I11"), "Explicația testului. O notă.");
    EXPECT_EQ(s.text("J11"), "De corectat");
    EXPECT_EQ(s.at("K11"), nullptr);  // an empty comment
    EXPECT_EQ(s.text("L11"), "Deschide");
    // A warning whose detail sheet name holds apostrophes; an amount of 0 is written.
    EXPECT_EQ(b.style_of(s, "D12").font_color, "FFB26A00");
    EXPECT_EQ(s.text("G12"), "0");
    // Skipped and error: plain labels, no amount, no link.
    EXPECT_EQ(s.text("E13"), "Nu se aplică");
    EXPECT_FALSE(b.style_of(s, "E13").bold);
    // Skipped tests have no detail sheet, so neither an amount nor a link is written. A link would
    // point at a sheet that does not exist.
    EXPECT_EQ(s.at("G13"), nullptr);
    EXPECT_EQ(s.at("L13"), nullptr);
    EXPECT_EQ(s.text("E14"), "Trecut");
    EXPECT_EQ(b.style_of(s, "E14").font_color, "FF1B7F3B");
    EXPECT_EQ(s.text("J14"), "Justificat (acceptat)");
    EXPECT_EQ(s.text("K14"), "așa e corect");
    EXPECT_EQ(s.text("E15"), "Nu a rulat");
    // Links must use the names the sheets finally received. The last one leads to the name with "
    // (2)", since the bare name belongs to A/1 and would open the wrong rows.
    EXPECT_THAT(s.links, ElementsAre(std::pair<std::string, std::string>{"L11", "'T-01 Primul test'!A1"},
                                     std::pair<std::string, std::string>{"L12", "'O''Brien Al d''oilea'!A1"},
                                     std::pair<std::string, std::string>{"L16", "'A 1 Titlu lung Titlu lung Titlu'!A1"},
                                     std::pair<std::string, std::string>{"L17", "'A 1 Titlu lung Titlu lung T (2)'!A1"}));
    // A detail sheet: technical columns gone but the line, the empty column hidden.
    const auto& d = b.sheet("T-01 Primul test");
    // _table and _row are left out, so the line is column A, Cont is B and the hidden Gol is the
    // third column.
    EXPECT_EQ(d.text("A1"), "Linia în XML");
    EXPECT_EQ(d.text("B1"), "Cont");
    EXPECT_EQ(d.text("A2"), "10");
    EXPECT_TRUE(d.col(3)->hidden);
    EXPECT_EQ(b.sheet("T-01 Primul test (2)").text("B2"), "707");
    // The failed test without rows still has its sheet: the header alone.
    EXPECT_EQ(b.sheet("O'Brien Al d'oilea").last_row(), 1);
    EXPECT_EQ(b.sheet("Analiză").tab_color, "FF0C2F57");
    EXPECT_THAT(saft_test::xlsx::bad_numbers(b), IsEmpty());
}

TEST_F(Report, WithoutRowsOrAnalysis) {
    TempDir dir("report-min");
    const fs::path path = dir.path / "r.xlsx";
    std::vector<std::string> progress;
    X::ReportOptions o;
    // With the rows left out and d300 at its default, the summary is the only sheet, so there is
    // nothing to link to and nothing to report as progress.
    o.include_rows = false;
    o.progress = [&](const std::string& m) { progress.push_back(m); };
    X::export_report(*p_, results, path, o);
    const Book b(path);
    EXPECT_THAT(b.names(), ElementsAre("Sumar"));
    EXPECT_THAT(progress, IsEmpty());
    EXPECT_THAT(b.sheet("Sumar").links, IsEmpty());
    // No results at all: the score is 100 and the heading row closes the sheet.
    X::export_report(*p_, {}, path);
    const Book empty(path);
    EXPECT_EQ(empty.sheet("Sumar").text("B7"), "100 / 100");
    EXPECT_EQ(empty.sheet("Sumar").last_row(), 10);
}

// ---------------------------------------------------------------- data export

class DataExport : public ::testing::Test {
protected:
    // Building the project from the example file is done once and shared by the tests of this
    // suite. They read from it and write their workbooks into the same folder, so each test needs
    // file names of its own.
    static void SetUpTestSuite() {
        dir_ = new TempDir("data-export");
        velmora_saft::core::store::BuildOptions o;
        o.db_path = dir_->path / "p.duckdb";
        project_ = velmora_saft::core::store::Project::build({fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml"}, o)
                       .release();
    }
    // The project goes first, because its database file lies in the folder that TempDir removes.
    static void TearDownTestSuite() {
        delete project_;
        delete dir_;
    }
    static inline TempDir* dir_ = nullptr;
    static inline velmora_saft::core::store::Project* project_ = nullptr;
};

TEST_F(DataExport, EveryTableAfterTheAnalysis) {
    namespace S = velmora_saft::core::schema;
    const fs::path path = dir_->path / "date.xlsx";
    std::vector<std::string> progress;
    X::TablesOptions o;
    o.progress = [&](const std::string& m) { progress.push_back(m); };
    X::export_tables(*project_, path, o);
    // The expected list is derived from the schema: its table order, without empty tables and
    // without tax_info, whose blocks are already joined to the lines they belong to.
    std::vector<std::string> expected{"Analiză"};
    for (const S::Table* t : S::ALL_TABLES)
        if (t->name != "tax_info" && project_->count(t->name) > 0) expected.emplace_back(t->short_name());
    const Book b(path);
    EXPECT_EQ(b.names(), expected);
    // Guards against a match that proves little: with a nearly empty project both lists would be
    // short and still equal.
    ASSERT_GT(expected.size(), 15u);
    EXPECT_EQ(progress.front(), "Foaia Analiză");
    EXPECT_THAT(saft_test::xlsx::bad_numbers(b), IsEmpty());
    // Invoice lines: document columns shaded, VAT block at the end of the line, one row per block.
    const auto& inv = b.sheet("Facturi emise");
    EXPECT_EQ(inv.text("A1"), "Linia în XML");
    std::vector<std::string> head;
    // Reads the heading row until the first absent cell, so the headings must stand without a gap.
    for (int c = 0; inv.at(ref(0, c)); ++c) head.push_back(inv.text(ref(0, c)));
    // Gives the zero-based column for ref. A heading that is not found gives head.size(), one past
    // the last column.
    const auto col_of = [&](const std::string& h) {
        return static_cast<int>(std::find(head.begin(), head.end(), h) - head.begin());
    };
    EXPECT_EQ(b.style_of(inv, ref(1, col_of("InvoiceNo"))).fill, "FFEAF6FB");
    EXPECT_EQ(b.style_of(inv, ref(1, col_of("LineNumber"))).fill, "");
    EXPECT_EQ(b.style_of(inv, "A2").fill, "");
    EXPECT_EQ(head.back(), "TaxDeclarationPeriod");  // the VAT block ends the line
    EXPECT_NE(std::find(head.begin(), head.end(), "TaxCode"), head.end());
    // A line with several VAT blocks takes one row per block, so the rows are compared with the
    // joined query and not with the number of invoice lines. One is taken off for the heading.
    EXPECT_EQ(inv.last_row() - 1, project_->scalar("SELECT COUNT(*) FROM (" +
                                                   S::line_with_tax_sql("sales_invoices", {.technical = false}) + ")")
                                      .as_int());
    EXPECT_EQ(inv.pane_x, "1");
    EXPECT_EQ(inv.text("A2"),
              project_->scalar("SELECT _line FROM sales_invoices ORDER BY _row LIMIT 1").to_string());
    EXPECT_EQ(b.sheet("Totaluri de control pe secțiuni").text("B1"), "Section");
}

TEST_F(DataExport, FiltersAndContinuation) {
    const fs::path path = dir_->path / "f.xlsx";
    // Each call writes the same file anew and reads its sheet names. Anything read from path
    // afterwards therefore belongs to the latest call.
    auto names = [&](X::TablesOptions o) {
        X::export_tables(*project_, path, o);
        return Book(path).names();
    };
    X::TablesOptions tax;
    // tax_info is left out of a full export but written when asked for by name. With tables named
    // and analysis not set, no analysis sheet is added.
    tax.tables = std::vector<std::string>{"tax_info"};
    EXPECT_THAT(names(tax), ElementsAre("Informații TVA pe linii"));
    X::TablesOptions gl;
    gl.tables = std::vector<std::string>{"gl_entries"};
    gl.analysis = true;
    gl.max_rows = 12;
    const auto gl_lines = project_->count("gl_entries");
    std::vector<std::string> expected{"Analiză", "Registru jurnal"};
    // Sheet n is needed when the n - 1 sheets before it cannot hold all lines. With 24 lines there
    // are two sheets, since 2 * 12 is not below 24; with 25 there are three.
    for (std::int64_t n = 2; (n - 1) * 12 < gl_lines; ++n) expected.push_back("Registru jurnal (" + std::to_string(n) + ")");
    EXPECT_EQ(names(gl), expected);
    // Reads the journal workbook, so it must stay ahead of the next names() call, which overwrites
    // the file.
    const Book b(path);
    EXPECT_EQ(b.sheet("Registru jurnal (2)").text("A1"), b.sheet("Registru jurnal").text("A1"));
    EXPECT_EQ(b.sheet("Registru jurnal").last_row(), 13);
    X::TablesOptions order;
    // The request names the invoices first, but sheets come in the order of the schema, so "Antet"
    // leads.
    order.tables = std::vector<std::string>{"sales_invoices", "header"};
    EXPECT_THAT(names(order), ElementsAre("Antet", "Facturi emise"));
    X::TablesOptions plain;
    plain.analysis = false;
    EXPECT_EQ(names(plain).front(), "Antet");
    X::TablesOptions nothing;
    // An unknown table name is no error. The workbook then has no sheet of its own, and
    // libxlsxwriter adds one, since a workbook needs at least one.
    nothing.tables = std::vector<std::string>{"nu_exista"};
    EXPECT_THAT(names(nothing), ElementsAre("Sheet1"));  // the library's default sheet
}

// The tables' sheets as one query per table, sorted whole, writes them with the same batches (the
// export before it read tables in pages), beside the export itself; every sheet must be the same.
void expect_pages_match_whole(velmora_saft::core::store::Project& p, const fs::path& dir,
                              const std::vector<std::string>& tables, std::size_t batch, std::int64_t max_rows) {
    namespace S = velmora_saft::core::schema;
    std::vector<std::string> paged_progress, whole_progress;
    X::TablesOptions o;
    o.tables = tables;
    // The analysis sheet is switched off because the workbook made by hand below has none.
    o.analysis = false;
    o.batch = batch;
    o.max_rows = max_rows;
    o.progress = [&](const std::string& m) { paged_progress.push_back(m); };
    X::export_tables(p, dir / "paged.xlsx", o);
    {
        X::_Book book(dir / "whole.xlsx");
        for (const S::Table* t : S::ALL_TABLES) {
            // Skips the same tables as the export: those not asked for and those without rows.
            // Otherwise the lists of sheets would differ.
            if (std::find(tables.begin(), tables.end(), t->name) == tables.end() || p.count(t->name) == 0) continue;
            std::vector<std::string> cols;
            for (const auto& c : t->cols) cols.push_back(c.name);
            X::QueryOptions q;
            q.batch = batch;
            q.max_rows = max_rows;
            // Shading has to be worked out as the export does, from the table's columns in schema
            // order, or the cell styles in the XML would not match.
            q.shade = X::repeated_columns(t->name, cols);
            q.progress = [&](const std::string& m) { whole_progress.push_back(m); };
            X::write_query(book, p, t->short_name(),
                           S::line_with_tax_sql(t->name, {.technical = false}) + S::line_order(t->name), q);
        }
        book.close();
    }
    // Equal messages show that batches are counted across pages and do not start anew with each
    // page.
    EXPECT_EQ(paged_progress, whole_progress);
    const Book a(dir / "paged.xlsx"), b(dir / "whole.xlsx");
    // A failed ASSERT returns from this helper and not from the calling test, which is why the
    // function has to return void.
    ASSERT_EQ(a.names(), b.names());
    for (const auto& name : a.names()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(a.sheet(name).xml, b.sheet(name).xml);
    }
}

// Every table of the example, in pages of two lines, batches of two rows and sheets of five rows.
TEST_F(DataExport, PagedTablesMatchOneSortedQuery) {
    namespace S = velmora_saft::core::schema;
    // Naming every table brings in tax_info too, which an export without a list leaves out.
    std::vector<std::string> tables;
    for (const S::Table* t : S::ALL_TABLES) tables.push_back(t->name);
    const TempDir dir("data-export-pages");
    expect_pages_match_whole(*project_, dir.path, tables, 2, 5);
}

// Lines with no, one and three VAT blocks stored out of order, blocks of another table on the same
// line ids, sparse line ids and blank-only texts: pages, batches and sheets all cut inside a line.
class ExportPages : public ProjectTest {};

TEST_F(ExportPages, RowOrderAndContentAcrossPages) {
    exec("INSERT INTO gl_entries (_row, _file, _line, JournalID, TransactionID, TransactionDescription, RecordID, "
         "Description, DebitAmount) "
         "SELECT r, 0, 10 * r, 'J', 'T' || (r // 3)::VARCHAR, '\u3000 ', r::VARCHAR, "
         "CASE WHEN r % 4 = 0 THEN '\u00a0 ' ELSE 'L' || r::VARCHAR END, r * 1.25 "
         "FROM (VALUES (1), (2), (3), (5), (8), (9), (10), (14), (15), (21)) v(r)");
    // Three blocks for every third line, one for the others but 9 and 10; _row descending in each line.
    exec("INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxType, TaxCode, TaxAmount) "
         "SELECT 100 - 3 * g._row - k, 0, 10 * g._row + k, g._row, 'gl_entries', '300', 'C' || g._row::VARCHAR || '-' || k::VARCHAR, k "
         "FROM gl_entries g, range(0, 3) t(k) WHERE (k = 0 OR g._row % 3 = 0) AND g._row NOT IN (9, 10)");
    // These 24 blocks have the ids 1 to 24 as parents, which include all the journal lines above,
    // but name another table. A join that ignored _ptable would add them to the journal.
    exec("INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxCode) "
         "SELECT 200 + r, 0, 0, r, 'sales_invoices', 'S' FROM range(1, 25) t(r)");
    ASSERT_EQ(p_->count("tax_info"), 38);
    for (const std::size_t batch : {1u, 2u, 3u, 50000u}) {
        SCOPED_TRACE(batch);
        const TempDir dir("export-pages-" + std::to_string(batch));
        expect_pages_match_whole(*p_, dir.path, {"gl_entries"}, batch, 4);
    }
    // The first rows, as the sorted query gives them: line 3 with its blocks in _row order.
    X::TablesOptions o;
    o.tables = std::vector<std::string>{"gl_entries"};
    o.batch = 2;
    const TempDir dir("export-pages-rows");
    X::export_tables(*p_, dir.path / "r.xlsx", o);
    const Book b(dir.path / "r.xlsx");
    const auto& s = b.sheet("Registru jurnal");
    std::vector<std::string> lines;
    for (int r = 1; r <= s.last_row() - 1; ++r) lines.push_back(s.text(ref(r, 0)));
    EXPECT_THAT(lines, ElementsAre("10", "20", "30", "30", "30", "50", "80", "90", "100", "140", "150", "150", "150",
                                   "210", "210", "210"));
    // Searches the heading row for the column. The limit of 100 ends the test if the heading is
    // missing, where the loop would otherwise run on.
    int code = 0;
    while (s.text(ref(0, code)) != "TaxCode") ASSERT_LT(++code, 100);
    EXPECT_EQ(s.text(ref(3, code)), "C3-2");
    EXPECT_EQ(s.text(ref(4, code)), "C3-1");
    EXPECT_EQ(s.text(ref(5, code)), "C3-0");
    int blank = 0;
    while (s.text(ref(0, blank)) != "TransactionDescription") ASSERT_LT(++blank, 100);
    // col counts from one and ref from zero, hence the added 1.
    EXPECT_TRUE(s.col(blank + 1)->hidden);
}

// A real spreadsheet program opens the example's workbook: LibreOffice, where installed, converts
// every sheet to CSV (a workbook it must repair would not convert).
TEST_F(DataExport, OpensInLibreOffice) {
    // The shell's own lookup is used, and its nonzero status skips the test on machines without
    // the program.
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "soffice not installed";
    const fs::path book = dir_->path / "lo.xlsx", out = dir_->path / "csv";
    X::export_tables(*project_, book);
    // A profile folder of its own keeps the run apart from the user's settings and from an
    // instance already open. The time limit turns a hanging conversion into a failure. The last
    // field of the filter, -1, asks for one file per sheet, named after the workbook and the
    // sheet.
    const std::string cmd = "timeout 300 soffice --headless --norestore -env:UserInstallation=file://" +
                            (dir_->path / "profile").string() +
                            " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1'"
                            " --outdir '" + out.string() + "' '" + book.string() + "' >/dev/null 2>&1";
    // Must succeed before the folder is listed, since directory_iterator throws when the output
    // folder was not created.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::size_t csv = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++csv;
    // One CSV file per sheet shows that none was dropped on opening.
    EXPECT_EQ(csv, Book(book).names().size());
    std::ifstream in(out / "lo-Analiză.csv");
    std::string first;
    std::getline(in, first);
    // The title in the first line also shows that the text survived as UTF-8, diacritics included.
    EXPECT_EQ(first.rfind("Analiza fișierului SAF-T · SAF-T Lumeris (Velmora)", 0), 0u);
}

}  // namespace
