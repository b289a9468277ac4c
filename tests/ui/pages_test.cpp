// The pages' vocabulary and display helpers, the search term, the section column and test titles.
#include <cmath>
#include <limits>
#include <memory>

#include <QApplication>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <QTest>
#include <gtest/gtest.h>

#include "d406_fixture.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/ui/data_query.h"
#include "velmora_saft/ui/grid.h"
#include "velmora_saft/ui/pages.h"

namespace {

using namespace velmora_saft;
using core::Date;
using core::Decimal;
using core::Timestamp;
using core::Value;
namespace P = ui::pages;

TEST(Vocabulary, DecisionsClearedAndFilters) {
    EXPECT_EQ(P::DECISIONS[0], "Neverificat");
    EXPECT_EQ(P::DECISIONS[3], "Fals pozitiv");
    EXPECT_FALSE(P::is_cleared("Neverificat"));
    EXPECT_FALSE(P::is_cleared("De corectat"));
    // Empty text is not a decision, so a row without one still counts as open. Only the last two
    // texts checked here clear a row.
    EXPECT_FALSE(P::is_cleared(""));
    EXPECT_TRUE(P::is_cleared("Justificat (acceptat)"));
    EXPECT_TRUE(P::is_cleared("Fals pozitiv"));
    // Exact text only: case and blanks matter.
    EXPECT_FALSE(P::is_cleared("fals pozitiv"));
    EXPECT_FALSE(P::is_cleared("Fals pozitiv "));
    EXPECT_EQ(P::FILTERS.size(), 6u);
    EXPECT_EQ(P::FILTERS[0], "Cu probleme");
    EXPECT_EQ(P::FILTERS[5], "Nu se aplică");
}

// Whether a cell editor is open on the grid.
bool editing(QTableView& t) {
    // An item view parents its cell editor to the viewport. A closed editor is hidden at once but
    // deleted later, so finding a line edit is not enough and its visibility decides.
    for (auto* e : t.viewport()->findChildren<QLineEdit*>())
        if (e->isVisible()) return true;
    return false;
}

// Measured on a real grid: typing over a correctable cell starts an edit with what was typed, as
// F2 and a double click do; a cell that cannot be corrected stays as it is; Tab leaves the grid.
TEST(Vocabulary, EditTriggersOpenOnTypingF2AndDoubleClick) {
    // Declared before the window, so it is destroyed after the view that reads it.
    QStandardItemModel model(3, 2);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c) model.setItem(r, c, new QStandardItem(QStringLiteral("v")));
    // Only the cell (2, 1) refuses editing; the first key press below is aimed at it.
    model.item(2, 1)->setEditable(false);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QTableView* t = ui::grid::table_view();
    auto* after = new QLineEdit;
    // The layout belongs to the window, so adding both widgets hands them to the window, which
    // deletes them. The order also puts the line edit after the grid in the focus chain, where Tab
    // must land.
    layout->addWidget(t);
    layout->addWidget(after);
    t->setModel(&model);
    t->setEditTriggers(P::EDIT_TRIGGERS);
    window.resize(300, 260);
    window.show();
    // Without an active window, QApplication::focusWidget() can be null, and the checks on the
    // editor and on Tab rely on it.
    QApplication::setActiveWindow(&window);
    t->setFocus();
    t->setCurrentIndex(model.index(2, 1));
    QTest::keyClick(t, Qt::Key_A);
    EXPECT_FALSE(editing(*t)) << "a cell that cannot be corrected opened the editor";

    t->setCurrentIndex(model.index(1, 1));
    QTest::keyClick(t, Qt::Key_5);
    ASSERT_TRUE(editing(*t)) << "typing did not open the editor";
    // The view gives focus to the editor it opens, so the focus widget is the editor itself.
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_TRUE(editor);
    // The typed key replaces the old text: "5", not "v5".
    EXPECT_EQ(editor->text(), "5");
    // Escape drops the edit, so the model must still hold "v". Focus goes back to the grid with
    // (1, 1) current, which the F2 step relies on.
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(editing(*t));
    EXPECT_EQ(model.item(1, 1)->text(), "v");

    QTest::keyClick(t, Qt::Key_F2);
    EXPECT_TRUE(editing(*t)) << "F2 did not open the editor";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(editing(*t));

    // visualRect answers in viewport coordinates, so the mouse events go to the viewport and not
    // to the table.
    const QRect cell = t->visualRect(model.index(0, 0));
    // The single click makes (0, 0) the pressed cell; a view treats a double click on any other
    // cell as a plain press and opens nothing.
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_TRUE(editing(*t)) << "a double click did not open the editor";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);

    // Tab: to the next control, not to the next cell; the arrows still move between cells.
    t->setFocus();
    t->setCurrentIndex(model.index(0, 0));
    QTest::keyClick(t, Qt::Key_Right);
    EXPECT_EQ(t->currentIndex(), model.index(0, 1));
    QTest::keyClick(t, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after);
    // The current cell must not have moved: Tab changed the focus only.
    EXPECT_EQ(t->currentIndex(), model.index(0, 1));
}

// Null gives empty text, while zero is a real amount. Decimal holds digits and a scale: {123450,
// 2} is 1234.50, and {-1234567891, 3} is -1234567.891, shown with two decimals as -1.234.567,89.
// The exact tie -0.125 goes to the even digit, -0,12.
TEST(DisplayHelpers, MoneyCases) {
    const struct {
        Value v;
        const char* shown;
    } cases[] = {
        {Value(), ""},
        {Value(7), "7,00 lei"},
        {Value(1234.5), "1.234,50 lei"},
        {Value(Decimal{123450, 2}), "1.234,50 lei"},
        {Value(10000), "10.000,00 lei"},
        {Value(0), "0,00 lei"},
        {Value(-0.125), "-0,12 lei"},
        {Value(Decimal{-1234567891, 3}), "-1.234.567,89 lei"},
    };
    for (const auto& c : cases) EXPECT_EQ(P::money(c.v), c.shown) << c.v.to_string();
    EXPECT_EQ(P::money(std::optional<double>()), "");
    EXPECT_EQ(P::money(std::optional<double>(2.5)), "2,50 lei");
}

// The text is trimmed and cut to ten characters, then reordered when the fifth is a dash.
// "abcd-efghij" becomes "abcd-efghi", and characters 9-10, 6-7 and 1-4 give "hi.ef.abcd"; digits
// are not checked, nor is the eighth character. "2025-8-1" is shorter than ten, so it stays as it
// is.
TEST(DisplayHelpers, ShortDateCases) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"2025-08-01", "01.08.2025"},
        {"  2025-08-01 13:45:00+02:00", "01.08.2025"},
        {"01.08.2025", "01.08.2025"},
        {"2025-8-1", "2025-8-1"},
        {"", ""},
        {"   ", ""},
        {"abcd-efghij", "hi.ef.abcd"},
        {"ăîșț-țșîăâx", "ăâ.țș.ăîșț"},  // characters, not bytes
        {"  un text mai lung ", "un text ma"},
    };
    for (const auto& c : cases) EXPECT_EQ(P::_short_date(c.in), c.out) << '"' << c.in << '"';
}

// The minus sign is not counted as a digit: -1234 gives "-1.234".
TEST(DisplayHelpers, ThousandsGroupsFromOneThousand) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1.000"}, {1234, "1.234"}, {12345, "12.345"},
        {1234567, "1.234.567"}, {-1234, "-1.234"},
    };
    for (const auto& [n, s] : cases) EXPECT_EQ(P::thousands(n), s) << n;
}

// The singular for one; "de" before the noun when the last two digits are 00 (but not for 0) or 20 to 99.
TEST(DisplayHelpers, CountedNounsTakeTheSingularForOneAndDeFromTwenty) {
    // The sign is ignored for "de" but not for the singular: -25 takes "de", while -1 is plural.
    // Only the last two digits count, so 119 (19) and 1205 (05) go without it. Turning grouping
    // off changes the digits alone: 12345 still takes "de" because of 45.
    const struct {
        std::int64_t n;
        bool group;
        const char* text;
    } cases[] = {
        {0, true, "0 rânduri"},           {1, true, "1 rând"},
        {2, true, "2 rânduri"},           {19, true, "19 rânduri"},
        {20, true, "20 de rânduri"},      {25, true, "25 de rânduri"},
        {99, true, "99 de rânduri"},      {100, true, "100 de rânduri"},
        {101, true, "101 rânduri"},       {119, true, "119 rânduri"},
        {120, true, "120 de rânduri"},    {1000, true, "1.000 de rânduri"},
        {1001, true, "1.001 rânduri"},    {-1, true, "-1 rânduri"},
        {-25, true, "-25 de rânduri"},    {1234, true, "1.234 de rânduri"},
        {1205, true, "1.205 rânduri"},    {12345, false, "12345 de rânduri"},
    };
    for (const auto& c : cases) EXPECT_EQ(P::counted(c.n, "rând", "rânduri", c.group), c.text) << c.n;
}

// The folder is dropped and the rest is counted: three files give the first name and "încă 2".
// Markup in a name comes back unchanged, so this text is not escaped for rich text.
TEST(DisplayHelpers, FilesCaptionNamesTheFirstFileAndHowManyMore) {
    EXPECT_EQ(P::files_caption({}), "");
    EXPECT_EQ(P::files_caption({"/d/decl.xml"}), "decl.xml");
    EXPECT_EQ(P::files_caption({"/d/<i>a.xml", "/d/b.xml", "/d/c.xml"}), "<i>a.xml și încă 2");
}

// An amount or a date typed as the window shows it is also looked for as the project stores it.
TEST(SearchTerm, PatternsOfTheDisplayForm) {
    using V = std::vector<std::string>;
    // A decimal comma becomes a point, and dots go only where they group by thousands: "1.832,84"
    // gives 1832.84, but "1.23,4" keeps its dot. "12.345" can be a decimal or a grouped whole
    // number, so both readings are searched; "12.34" can only be a decimal. A day-first date is
    // searched as typed and in ISO order.
    const std::pair<const char*, V> cases[] = {
        {"1.832,84", {"%1832.84%"}},
        {"-1.832,84", {"%-1832.84%"}},
        {"12.345.678,5", {"%12345678.5%"}},
        {"1.832,", {"%1832.%"}},
        {"12.345", {"%12.345%", "%12345%"}},
        {"31.01.2025", {"%31.01.2025%", "%2025-01-31%"}},
        {"1832,84", {"%1832.84%"}},
        {"1250.00", {"%1250.00%"}},
        {"12.34", {"%12.34%"}},
        {"1.23,4", {"%1.23.4%"}},
        {"4111", {"%4111%"}},
        {"a.b,c", {"%a.b.c%"}},
    };
    for (const auto& [term, patterns] : cases) EXPECT_EQ(P::search_patterns(term), patterns) << term;
    EXPECT_EQ(P::match_sql("t", 1), "t ILIKE ?");
    // One placeholder for each pattern, and brackets so that the OR holds together when joined to
    // other conditions with AND.
    EXPECT_EQ(P::match_sql("t", 2), "(t ILIKE ? OR t ILIKE ?)");
}

TEST(SearchTerm, Cases) {
    // NaN has no text worth searching, so it gives an empty term just as null does.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Numbers are rounded to two decimals and then lose trailing zeros after the point: 4.9751
    // gives 4.98, 0.001 gives 0, and 1200.00 gives 1200 with its own zeros kept. Timestamps count
    // microseconds, so the last case is 01:00 on that day, and only the date remains.
    const struct {
        Value v;
        const char* term;
    } cases[] = {
        {Value(), ""},
        {Value(nan), ""},
        {Value(1194.5), "1194.5"},
        {Value(Decimal{119450, 2}), "1194.5"},
        {Value(Decimal{120000, 2}), "1200"},
        {Value(4.9751), "4.98"},
        {Value(-12.30), "-12.3"},
        {Value(0.001), "0"},
        {Value(1234567.891), "1234567.89"},
        {Value(7), "7"},
        {Value(1194), "1194"},
        {Value("  RO123 \t"), "RO123"},
        {Value(Date::from_ymd(2025, 8, 1)), "2025-08-01"},
        {Value(Timestamp{(Date::from_ymd(2025, 8, 1).days * 86400LL + 3600) * 1000000}), "2025-08-01"},
    };
    for (const auto& c : cases) EXPECT_EQ(P::search_term(c.v), c.term) << c.v.to_string();
}

TEST(SearchTerm, MenuShowsThirtyCharactersWholeAndCutsLongerOnes) {
    const std::string t30 = "ăăăăăăăăăă" "bbbbbbbbbb" "cccccccccc";  // 30 code points, 40 bytes
    EXPECT_EQ(P::_menu_term(t30), t30);
    const std::string t31 = t30 + "d";
    // The ellipsis counts towards the limit: 29 characters and the mark make 30.
    EXPECT_EQ(P::_menu_term(t31), "ăăăăăăăăăăbbbbbbbbbbccccccccc…");
    EXPECT_EQ(P::_menu_term(""), "");
}

// The project is opened inside the directory, so the directory must be declared first. Destruction
// runs in reverse, and the project goes before it.
class SectionCase : public ::testing::Test {
protected:
    saft_test::TempDir dir_{"section-case"};
    core::store::Project p_{dir_.path / "p.duckdb"};
};

TEST_F(SectionCase, Cases) {
    p_.con.execute("CREATE TABLE f_one (_table VARCHAR, _row BIGINT)");
    p_.con.execute("INSERT INTO f_one VALUES ('gl_entries', 1), ('gl_entries', 2)");
    p_.con.execute("CREATE TABLE f_empty (_table VARCHAR, _row BIGINT)");
    p_.con.execute("CREATE TABLE f_nocol (x INT)");
    p_.con.execute("INSERT INTO f_nocol VALUES (1), (2)");
    p_.con.execute("CREATE TABLE f_gl_null (_table VARCHAR)");
    // NULL counts as a second section beside 'gl_entries', which is enough to make the column
    // useful.
    p_.con.execute("INSERT INTO f_gl_null VALUES ('gl_entries'), (NULL)");
    EXPECT_EQ(P::section_case(p_, "f_missing"), std::nullopt);
    EXPECT_EQ(P::section_case(p_, "f_empty"), std::nullopt);
    // Two rows but one distinct section: a column repeating the same label is not offered. A
    // missing table, an empty one and one without _table give nothing either, and none of them
    // throws.
    EXPECT_EQ(P::section_case(p_, "f_one"), std::nullopt);
    EXPECT_EQ(P::section_case(p_, "f_nocol"), std::nullopt);
    const auto& labels = rules::engine::SECTION_SHORT.get();
    // Only sections found in the table get a WHEN. NULL falls to ELSE and stays NULL.
    EXPECT_EQ(P::section_case(p_, "f_gl_null"),
              "CASE _table WHEN 'gl_entries' THEN '" + labels.at("gl_entries") + "' ELSE _table END AS \"Secțiune\"");
}

TEST_F(SectionCase, LabelsTheRowsAndKeepsQuotesInsideLiterals) {
    p_.con.execute("CREATE TABLE f_mix (_table VARCHAR, _row BIGINT)");
    // The doubled quote is SQL escaping; the stored text is x' OR 1=1 --, with one quote.
    p_.con.execute("INSERT INTO f_mix VALUES ('header', 1), ('tax_info', 2), ('x'' OR 1=1 --', 3), ('', 4)");
    const auto expr = P::section_case(p_, "f_mix");
    ASSERT_TRUE(expr);
    // The expression is spliced in as SQL text, so a bare quote from the data would end a literal
    // early. Sorting by _row fixes which row each check reads.
    const core::Frame df = p_.con.query("SELECT _row, " + *expr + " FROM f_mix ORDER BY _row");
    ASSERT_EQ(df.size(), 4u);
    EXPECT_EQ(df.columns[1], "Secțiune");
    EXPECT_EQ(df.rows[0][1].to_string(), "Antet");
    EXPECT_EQ(df.rows[1][1].to_string(), "Informații TVA");
    // A value with a quote stays a value: it labels itself and changes nothing else.
    EXPECT_EQ(df.rows[2][1].to_string(), "x' OR 1=1 --");
    EXPECT_EQ(df.rows[3][1].to_string(), "");
}

TEST(RuleTitles, EveryTestOnce) {
    const auto titles = P::rule_titles();
    const auto& rules = rules::catalog::RULES.get();
    // Titles are looked up by rule id, so two rules sharing an id would make this count fall
    // short.
    EXPECT_EQ(titles.size(), rules.size());
    for (const auto& r : rules) EXPECT_EQ(titles.at(r.id), r.title) << r.id;
}

}  // namespace
