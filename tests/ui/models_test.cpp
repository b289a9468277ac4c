// Display form, the paged query model and the frame model, on small projects made with SQL.
#include <gtest/gtest.h>

#include <QBrush>
#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QHeaderView>
#include <QTableView>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "d406_fixture.h"
#include "ui_support.h"
#include "velmora_saft/core/db.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/ui/grid.h"
#include "velmora_saft/ui/models.h"
#include "velmora_saft/ui/safety.h"

namespace {

using namespace velmora_saft;
using core::Date;
using core::Decimal;
using core::Timestamp;
using core::Value;
using ui::models::fmt;
using ui::models::LazyOptions;
using ui::models::LazyQueryModel;

// Goes through std::string so that a failed comparison prints readable text and UTF-8 literals
// compare byte for byte. An invalid QVariant also comes out as "", so a check that must tell "no
// value for this role" from "empty text" uses isValid() instead.
std::string text(const QVariant& v) { return v.toString().toStdString(); }

// ---- display form ---------------------------------------------------------------------------

TEST(Fmt, CaseTable) {
    // NaN and the infinities are expected to part ways: NaN displays like null, as an empty text,
    // while an infinity keeps its name and sign.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        Value v;
        const char* shown;
    } cases[] = {
        {Value(), ""},
        {Value(nan), ""},
        {Value(0), "0"},
        {Value(9999), "9999"},
        {Value(-9999), "-9999"},
        {Value(10000), "10.000"},
        {Value(-10000), "-10.000"},
        {Value(1234567), "1.234.567"},
        {Value(std::numeric_limits<std::int64_t>::min()), "-9.223.372.036.854.775.808"},
        {Value(12.0), "12,00"},
        {Value(0.5), "0,50"},
        {Value(1234.0), "1.234,00"},
        {Value(1234.5), "1.234,50"},
        {Value(999.999), "1.000,00"},
        {Value(-1234567.891), "-1.234.567,89"},
        {Value(-0.001), "-0,00"},
        {Value(0.005), "0,01"},  // the double lies just above 0.005
        {Value(0.125), "0,12"},  // an exact tie: to even
        {Value(0.375), "0,38"},
        {Value(2.675), "2,67"},  // the double lies just below 2.675
        {Value(1e20), "100.000.000.000.000.000.000,00"},
        {Value(inf), "inf"},
        {Value(-inf), "-inf"},
        {Value(Decimal{1234567, 3}), "1.234,57"},
        {Value(Decimal{2675, 3}), "2,67"},
        {Value(Decimal{-150, 2}), "-1,50"},
        {Value(Date::from_ymd(2025, 8, 1)), "01.08.2025"},
        {Value(Timestamp{(Date::from_ymd(2025, 8, 1).days * 86400LL + 86399) * 1000000}), "01.08.2025"},
        {Value(Timestamp{-3600LL * 1000000}), "31.12.1969"},
        {Value(Date::from_ymd(999, 1, 2)), "02.01.0999"},
        {Value(" 1,5 "), " 1,5 "},
        {Value("12345"), "12345"},
        {Value(true), "True"},
        {Value(false), "False"},
    };
    // The raw value is added to the message because the displayed text alone would not tell which
    // row of the table failed. EXPECT does not stop the loop, so one run reports each wrong row.
    for (const auto& c : cases) EXPECT_EQ(fmt(c.v), c.shown) << c.v.to_string();
}

// The first value is 2^127 - 1 and the third 2^64 - 1: neither fits a signed 64-bit integer, and a
// double holds only about 16 exact digits, so a detour through either would change the last
// groups. The small HUGEINT checks that a wide type does not alter the form of an ordinary number.
TEST(Fmt, WideIntegersFromTheDatabaseStayWhole) {
    auto con = core::db::Connection::open(":memory:");
    // The column types are kept together with the rows because fmt takes both here. The last
    // column needs it: 12.5 cast to a decimal without decimals is 13, and only the type says that
    // it is to be shown as an amount, 13,00, and not as the whole number 13.
    const auto f = con.query(
        "SELECT 170141183460469231731687303715884105727::HUGEINT AS h, 12345::HUGEINT AS small, "
        "18446744073709551615::UBIGINT AS u, 12.5::DECIMAL(38,0) AS d");
    EXPECT_EQ(fmt(f.rows[0][0], f.types[0]), "170.141.183.460.469.231.731.687.303.715.884.105.727");
    EXPECT_EQ(fmt(f.rows[0][1], f.types[1]), "12.345");
    EXPECT_EQ(fmt(f.rows[0][2], f.types[2]), "18.446.744.073.709.551.615");
    EXPECT_EQ(fmt(f.rows[0][3], f.types[3]), "13,00");  // a decimal column keeps its two decimals
}

// _is_num judges the type of a value, not what it reads like: the text "123" is refused although
// it looks like a number, and a boolean is refused although it could count as 0 or 1. _looks_num
// answers differently on both.
TEST(Fmt, IsNum) {
    using ui::models::_is_num;
    EXPECT_TRUE(_is_num(Value(3)));
    // NaN displays as an empty text but is still a number by type, so a column with gaps in it
    // keeps one alignment.
    EXPECT_TRUE(_is_num(Value(std::nan(""))));
    EXPECT_TRUE(_is_num(Value(Decimal{1, 2})));
    EXPECT_FALSE(_is_num(Value()));
    EXPECT_FALSE(_is_num(Value(true)));
    EXPECT_FALSE(_is_num(Value("123")));
    EXPECT_FALSE(_is_num(Value(Date::from_ymd(2025, 1, 1))));
}

// The accepted texts follow the grammar of a program's float literal, not the Romanian form: a
// point for decimals, an optional exponent, and underscores only between two digits. So "1_000"
// passes while "1__0", "_1" and "1_.5" fail, and "1,5" fails because of its comma. White space
// around the number is ignored, the no-break space included, but white space alone is no number.
TEST(Fmt, LooksNum) {
    using ui::models::_looks_num;
    const struct {
        const char* s;
        bool num;
    } cases[] = {
        {" 12 ", true}, {"-.5", true}, {"5.", true}, {"1e3", true}, {"1E-5", true}, {"1_000", true},
        {"1_0.0_1e1_0", true}, {"NaN", true}, {"+inf", true}, {"-Infinity", true}, {"\u00a012.5\t", true},
        {" 1.5 ", true}, {"1,5", false}, {" 1,5 ", false}, {"1.234,56", false}, {"12 lei", false},
        {".", false}, {"1__0", false}, {"_1", false}, {"1_", false}, {"1_.5", false}, {"1._5", false},
        {"1e", false}, {"1e_5", false}, {"e5", false}, {"+", false}, {"0x10", false}, {"", false},
        {"   ", false}, {"infinit", false}, {"1.2.3", false}, {"--1", false},
    };
    // The string_view picks the overload for plain text; the lines after the loop use the one for
    // Value. The quotes in the message make blanks at either end visible.
    for (const auto& c : cases) EXPECT_EQ(_looks_num(std::string_view(c.s)), c.num) << '"' << c.s << '"';
    EXPECT_TRUE(_looks_num(Value(7)));
    // A boolean counts as a number here, unlike in _is_num. Null and dates are refused by both,
    // and a text is judged by its content.
    EXPECT_TRUE(_looks_num(Value(true)));
    EXPECT_TRUE(_looks_num(Value(Decimal{5, 1})));
    EXPECT_TRUE(_looks_num(Value("2.5")));
    EXPECT_FALSE(_looks_num(Value()));
    EXPECT_FALSE(_looks_num(Value(Date::from_ymd(2025, 1, 1))));
}

// ---- paged query model ----------------------------------------------------------------------

class GridModel : public ::testing::Test {
protected:
    // The test framework builds a new fixture object for each test, so each one opens a Project of
    // its own and the tables it creates do not have to be dropped.
    void SetUp() override {
        p_ = std::make_unique<core::store::Project>(dir_.path / "p.duckdb");
    }
    // Runs on the connection of the same project that is handed to the models, so a change made
    // here, even a renamed table, is met by a model's next page read.
    void exec(const std::string& sql) { p_->con.execute(sql); }
    // A result-like table of n rows: a, _row, _line, b.
    void result_table(int n) {
        // The offsets differ per column so that a mixed-up column shows: grid row r holds a = r,
        // _row = r + 1, _line = r + 100 and b = "t" followed by r. Row 2, for example, is 2, 3,
        // 102, "t2".
        exec("CREATE TABLE r AS SELECT range::INT AS a, range + 1 AS _row, range + 100 AS _line, "
             "'t' || range AS b FROM range(" + std::to_string(n) + ")");
    }
    // n ledger lines; every second line has one VAT row, every sixth a second one.
    void ledger(int n) {
        exec("INSERT INTO gl_entries (_row, _file, _line, AccountID, DebitAmount, Description) "
             "SELECT range + 1, 0, 10 + range, '4111', (range % 1000)::DECIMAL(20,2), 'linia ' || range "
             "FROM range(" + std::to_string(n) + ")");
        exec("INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxType, TaxCode, TaxAmount) "
             "SELECT row_number() OVER (ORDER BY p, k), 0, 0, p, 'gl_entries', '300', "
             "CASE k WHEN 0 THEN '301101' ELSE '301104' END, (p % 100)::DECIMAL(20,2) FROM ("
             "SELECT range + 1 AS p, 0 AS k FROM range(" + std::to_string(n) + ") WHERE range % 2 = 0 "
             "UNION ALL SELECT range + 1, 1 FROM range(" + std::to_string(n) + ") WHERE range % 6 = 0) "
             "ORDER BY random()");
    }
    // Gives a position in all_cols(), which is what raw() takes. A position in the visible
    // columns, as index() wants, is a different number; vcol in FlaggedGrid finds that one.
    std::size_t col(const LazyQueryModel& m, const std::string& name) {
        for (std::size_t i = 0; i < m.all_cols().size(); ++i)
            if (m.all_cols()[i] == name) return i;
        // An unknown name ends the test with that name, where a default such as 0 would silently
        // compare another column.
        throw std::out_of_range(name);
    }

    // Declared before p_ on purpose: members are destroyed in reverse order, so the project closes
    // its database file before the folder object goes.
    saft_test::TempDir dir_{"grid"};
    std::unique_ptr<core::store::Project> p_;
};

// With 500 rows to a page, 1234 rows make pages 0 (rows 0 to 499), 1 (500 to 999) and 2 (1000 to
// 1233). The test counts queries to prove which reads share a page.
TEST_F(GridModel, ColumnsCountAndOffsetPages) {
    result_table(1234);
    LazyQueryModel m(*p_, "SELECT a, _row, _line, b FROM r");
    EXPECT_EQ(m.all_cols(), (std::vector<std::string>{"a", "_row", "_line", "b"}));
    // visible() holds positions in all_cols(), in display order: _line (2) is moved to the front,
    // a (0) and b (3) follow, and _row (1) is left out.
    EXPECT_EQ(m.visible(), (std::vector<int>{2, 0, 3}));
    EXPECT_EQ(m.rowCount(), 1234);
    EXPECT_EQ(m.columnCount(), 3);

    // Building the model already runs queries of its own, so the checks compare differences from
    // this point and not absolute counts.
    const std::size_t built = m.queries();
    EXPECT_EQ(m.raw(0, 0).as_int(), 0);
    EXPECT_EQ(m.raw(499, 0).as_int(), 499);
    EXPECT_EQ(m.queries(), built + 1) << "rows 0 and 499 share page 0";
    EXPECT_EQ(m.raw(500, 0).as_int(), 500);
    EXPECT_EQ(m.queries(), built + 2);
    EXPECT_TRUE(m.is_cached(0) && m.is_cached(1));

    // Row 1233 is the last one: it lies on page 2, at place 233 of a page that is only partly
    // filled. The column index 3 counts in all_cols(), so it is b.
    EXPECT_EQ(m.raw(1233, 3).as_text(), "t1233");
    EXPECT_TRUE(m.raw(1234, 0).is_null()) << "raw past the count";
    EXPECT_TRUE(m._page(7).empty()) << "a page past the end";

    // rowCount, columnCount and headers never query.
    const std::size_t before = m.queries();
    m.rowCount();
    m.columnCount();
    m.headerData(0, Qt::Horizontal);
    m.headerData(3, Qt::Vertical);
    // Every display cell of a cached page comes from the cache.
    for (int r = 0; r < 500; ++r)
        for (int c = 0; c < 3; ++c) m.data(m.index(r, c));
    // The loop asked for 500 x 3 = 1500 cells. Painting and scrolling call data() and the headers
    // very often, so a query in any of them would make the grid crawl.
    EXPECT_EQ(m.queries(), before);

    // The dictionary covers the hidden columns too, which is how a caller gets at _row. Grid row 2
    // has _row 3, since rows count from 0 and _row from 1.
    const auto d = m.row_dict(2);
    EXPECT_EQ(d.size(), 4u);
    EXPECT_EQ(d.at("_row").as_int(), 3);
    EXPECT_EQ(d.at("b").as_text(), "t2");
}

// A row that does not exist gives a dictionary with all the column names and null values, so a
// caller may look up a name without checking for rows first.
TEST_F(GridModel, EmptyQuery) {
    result_table(0);
    LazyQueryModel m(*p_, "SELECT * FROM r");
    EXPECT_EQ(m.rowCount(), 0);
    const auto d = m.row_dict(0);
    ASSERT_EQ(d.size(), 4u);
    for (const auto& [name, v] : d) EXPECT_TRUE(v.is_null()) << name;
    // The empty page is stored like a full one; otherwise each further look at an empty grid would
    // run the query again.
    EXPECT_TRUE(m.is_cached(0));
}

TEST_F(GridModel, CacheIsFirstInFirstOut) {
    // 21000 rows are 42 pages, more than the 40 that the cache keeps.
    result_table(21000);
    LazyQueryModel m(*p_, "SELECT * FROM r");
    for (int page = 0; page < 40; ++page) m._page(page);
    EXPECT_EQ(m.cached_pages(), 40u);
    const std::size_t q = m.queries();
    m._page(0);  // a hit: no query and no change of place
    EXPECT_EQ(m.queries(), q);
    m._page(40);
    EXPECT_EQ(m.cached_pages(), 40u);
    EXPECT_FALSE(m.is_cached(0)) << "the first stored page leaves, even just after a read";
    EXPECT_TRUE(m.is_cached(1));
    EXPECT_EQ(m._page(0).at(0).at(0).as_int(), 0);
    // Two queries since q: one for page 40 and one for page 0, which had been dropped. Storing
    // page 0 again made page 1 the oldest, so that one is gone now.
    EXPECT_EQ(m.queries(), q + 2);
    EXPECT_FALSE(m.is_cached(1));
}

// Keyed paging picks rows by a range of _rn in a keys table instead of by OFFSET, which allows it
// over a join. 1400 lines, of which 234 have a second VAT row, make 1634 grid rows on four pages,
// so the comparison crosses three page boundaries.
TEST_F(GridModel, KeysPagesFollowTheKeyOrderWithVatRows) {
    const int n = 1400;
    ledger(n);
    namespace S = core::schema;
    // The query text and the model's KeysOption name the same keys table, so the two names have to
    // agree. Here the option also carries the SQL for the keys, and the model builds the table
    // itself.
    S::LineSqlOptions keyed;
    keyed.keys = "_data_view_keys_0";
    LazyOptions o;
    o.source_table = "gl_entries";
    o.keys = ui::models::KeysOption{S::line_keys_sql("gl_entries"), "_data_view_keys_0"};
    LazyQueryModel m(*p_, S::line_with_tax_sql("gl_entries", keyed), nullptr, o);
    EXPECT_TRUE(m.with_tax());

    // The same rows as the plain query in its own order, row for row, across page boundaries.
    const auto expected = p_->sql(S::line_with_tax_sql("gl_entries") + S::line_order("gl_entries"));
    ASSERT_EQ(m.rowCount(), static_cast<int>(expected.size()));
    const std::size_t row_col = col(m, "_row"), tax_col = col(m, "_tax_row"), code = col(m, "TaxCode");
    // ASSERT stops at the first row that differs; once the order slips by one, all later rows
    // would be reported as well. TaxCode is compared because it comes from the VAT side of the
    // join and is null for lines without a VAT row.
    for (std::size_t r = 0; r < expected.size(); ++r) {
        const auto& e = expected.rows[r];
        ASSERT_EQ(m.raw(static_cast<std::int64_t>(r), row_col), e[expected.index("_row")]) << r;
        ASSERT_EQ(m.raw(static_cast<std::int64_t>(r), tax_col), e[expected.index("_tax_row")]) << r;
        ASSERT_EQ(m.raw(static_cast<std::int64_t>(r), code), e[expected.index("TaxCode")]) << r;
    }
    // _rn counts from 1 and grid rows from 0, so page p covers _rn p * 500 + 1 to (p + 1) * 500.
    // Page 100 would start at 50001, far past the last key.
    EXPECT_EQ(m.raw(500, col(m, "_rn")).as_int(), 501) << "page 1 starts at _rn 501";
    EXPECT_EQ(m.raw(499, col(m, "_rn")).as_int(), 500);
    EXPECT_TRUE(m._page(100).empty()) << "past the end: no range, no rows";
}

TEST_F(GridModel, KeysTableWithoutVatAndFilteredKeys) {
    // Customers C0 to C29. The pattern C1% used below fits C1 and C10 to C19, eleven in all.
    exec("INSERT INTO customers (_row, _file, _line, CustomerID) SELECT range + 1, 0, range, 'C' || range FROM range(30)");
    namespace S = core::schema;
    // A filter with a bound parameter, as the data screen builds it: keys built beforehand.
    auto cur = p_->con.cursor();
    // The table name contains a double quote, so it works only if it is quoted as an identifier
    // both where the keys are built and where they are read. The keys are built through cur while
    // the model is given just the project, so it has to find the table by name.
    ui::models::build_keys(cur, S::line_keys_sql("customers") + " WHERE i.CustomerID LIKE ?", "k\"odd", {Value("C1%")});
    S::LineSqlOptions keyed;
    keyed.keys = "k\"odd";
    LazyOptions o;
    o.source_table = "customers";
    // Without SQL in the option the model builds nothing and expects the table to be there.
    // Filtered keys come this way because their query has a parameter to bind.
    o.keys = ui::models::KeysOption{std::nullopt, "k\"odd"};
    LazyQueryModel m(*p_, S::line_with_tax_sql("customers", keyed), nullptr, o);
    EXPECT_FALSE(m.with_tax());
    ASSERT_EQ(m.rowCount(), 11);  // C1, C10..C19
    EXPECT_EQ(m.raw(0, col(m, "CustomerID")).as_text(), "C1");
    EXPECT_EQ(m.raw(10, col(m, "CustomerID")).as_text(), "C19");

    // No keys at all: an empty keys table, count 0.
    ui::models::build_keys(cur, S::line_keys_sql("customers") + " WHERE false", "k_empty");
    o.keys = ui::models::KeysOption{std::nullopt, "k_empty"};
    keyed.keys = "k_empty";
    EXPECT_EQ(LazyQueryModel(*p_, S::line_with_tax_sql("customers", keyed), nullptr, o).rowCount(), 0);

    // A missing keys table: the database's error reaches the caller.
    o.keys = ui::models::KeysOption{std::nullopt, "k_missing"};
    keyed.keys = "k_missing";
    // The error comes out of the constructor, so a caller never holds a model whose keys table is
    // missing.
    EXPECT_THROW(LazyQueryModel(*p_, S::line_with_tax_sql("customers", keyed), nullptr, o), core::db::DbError);
}

// OFFSET without ORDER BY gives matching pages only if the query returns its rows in the same
// order each time. A plain scan of one table, filtered or not, is accepted for that; joins,
// groups, unions, sub-queries and a query with its own ORDER BY are refused, since pages could
// then repeat or skip rows or sort everything again each time.
TEST_F(GridModel, OffsetPagingOnlyOverOneTableScan) {
    result_table(10);
    exec("CREATE TABLE u AS SELECT range::INT AS a FROM range(10)");
    // In the text of a query this view looks like a single table, yet it hides a join. Refusing it
    // shows that looking at the words of the query is not enough to decide.
    exec("CREATE VIEW joined AS SELECT r.* FROM r JOIN u USING (a)");
    const struct {
        const char* query;
        bool accepted;
    } cases[] = {
        {"SELECT * FROM r", true},
        {"SELECT CASE b WHEN 't1' THEN 'X' ELSE b END AS \"Secțiune\", * FROM \"r\"", true},
        {"SELECT * FROM r WHERE a > 3", true},
        {"SELECT 1 AS x", true},
        {"SELECT * FROM r JOIN u USING (a)", false},
        {"SELECT * FROM joined", false},
        {"SELECT * FROM r WHERE a IN (SELECT a FROM u)", false},
        {"SELECT * FROM r ORDER BY b", false},
        {"SELECT a, count(*) AS n FROM r GROUP BY a", false},
        {"SELECT * FROM r UNION ALL SELECT * FROM r", false},
    };
    for (const auto& c : cases) {
        // The refusal happens while the model is built, as std::invalid_argument, before a page
        // could be shown. It is a different type from the DbError of a failing query, so the two
        // can be told apart.
        if (c.accepted) EXPECT_NO_THROW(LazyQueryModel(*p_, c.query)) << c.query;
        else EXPECT_THROW(LazyQueryModel(*p_, c.query), std::invalid_argument) << c.query;
    }
}

// Spliced into the query, the first text would turn the condition into b = 't1' OR '1'='1' and
// return all ten rows. Bound as a parameter it is one odd string that no b equals, hence 0 rows.
TEST_F(GridModel, UserTextIsBoundNeverSpliced) {
    result_table(10);
    LazyOptions o;
    o.params = {Value("t1' OR '1'='1")};
    LazyQueryModel hostile(*p_, "SELECT * FROM r WHERE b = ?", nullptr, o);
    EXPECT_EQ(hostile.rowCount(), 0);
    o.params = {Value("t7")};
    LazyQueryModel m(*p_, "SELECT * FROM r WHERE b = ?", nullptr, o);
    ASSERT_EQ(m.rowCount(), 1);
    // rowCount() shows that the parameter reached the count; this read shows that the page query
    // gets it as well.
    EXPECT_EQ(m.raw(0, 0).as_int(), 7);
}

TEST_F(GridModel, Headers) {
    ledger(3);
    exec("CREATE TABLE _issues (_table VARCHAR, _row BIGINT, col VARCHAR, rule_id VARCHAR)");
    // The only flag sits on a VAT row and none on gl_entries itself, so the grid has to look at
    // both tables to decide whether it needs the issues column.
    exec("INSERT INTO _issues VALUES ('tax_info', 1, 'TaxCode', 'ANAF-I.01')");
    namespace S = core::schema;
    LazyOptions o;
    o.source_table = "gl_entries";
    o.keys = ui::models::KeysOption{S::line_keys_sql("gl_entries"), "k"};
    S::LineSqlOptions keyed;
    keyed.keys = "k";
    LazyQueryModel data(*p_, S::line_with_tax_sql("gl_entries", keyed), nullptr, o);
    ASSERT_TRUE(data.has_issues()) << "a flag on a VAT row of the table counts";
    // -1 stands for the issues column, which has no place in all_cols(). Code that uses an entry
    // of visible() as an index must test for it first, as vcol does.
    EXPECT_EQ(data.visible().at(0), -1);
    EXPECT_EQ(text(data.headerData(0, Qt::Horizontal)), "Probleme");
    EXPECT_EQ(text(data.headerData(0, Qt::Horizontal, Qt::ToolTipRole)),
              "Testele care semnalează rândul. Celula cu problema este colorată.");
    EXPECT_EQ(text(data.headerData(1, Qt::Horizontal)), "Linia XML");
    EXPECT_FALSE(data.headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_EQ(text(data.headerData(2, Qt::Horizontal)), "JournalID");
    EXPECT_EQ(text(data.headerData(0, Qt::Vertical)), "1");
    // Row headers are computed as section + 1 without a look at the row count, so 10001 gives
    // "10002" although this grid has four rows. Column headers do check their range: section 999
    // gives no value.
    EXPECT_EQ(text(data.headerData(10001, Qt::Vertical)), "10002");
    EXPECT_FALSE(data.headerData(0, Qt::Vertical, Qt::ToolTipRole).isValid());
    EXPECT_FALSE(data.headerData(999, Qt::Horizontal).isValid());

    // A result grid never has the issues column; its wrong-value columns are red.
    exec("CREATE TABLE f_x AS SELECT 'gl_entries' AS _table, 1::BIGINT AS _row, 10 AS _line, 5.0 AS \"Debit\"");
    LazyOptions r;
    r.fields = {"Debit"};
    LazyQueryModel result(*p_, "SELECT * FROM f_x", nullptr, r);
    EXPECT_FALSE(result.has_issues());
    // Of the four columns of f_x only _line and Debit are shown; _table and _row serve the model
    // and stay hidden.
    EXPECT_EQ(result.columnCount(), 2);
    EXPECT_EQ(text(result.headerData(0, Qt::Horizontal)), "Linia XML");
    EXPECT_EQ(result.headerData(1, Qt::Horizontal, Qt::ForegroundRole).value<QBrush>().color(), ui::models::BAD_FG);
    EXPECT_FALSE(result.headerData(0, Qt::Horizontal, Qt::ForegroundRole).isValid());
}

// The tables _issues and _edits do not exist in this project. The model has to take that as "no
// flags, no corrections" and still open, with the line column first instead of the issues column.
TEST_F(GridModel, ProjectWithoutIssuesOrEditsShowsNeither) {
    ledger(2);
    LazyOptions o;
    o.source_table = "gl_entries";
    LazyQueryModel m(*p_, "SELECT _row, _line, AccountID FROM gl_entries", nullptr, o);
    EXPECT_FALSE(m.has_issues());
    EXPECT_TRUE(m.pending().empty());
    EXPECT_EQ(m.visible().at(0), col(m, "_line"));
}

TEST_F(GridModel, PendingCorrections) {
    result_table(3);
    exec("CREATE TABLE _edits (id BIGINT, tbl VARCHAR, row_id BIGINT, col VARCHAR, old VARCHAR, new VARCHAR)");
    // Correction 3 is an expert one, known by its "expert:" prefix, and is left out in both modes.
    // Correction 2 has no old value, which is read as an empty text.
    exec("INSERT INTO _edits VALUES (1, 'customers', 4, 'Name', 'A', 'B'), (2, 'tax_info', 9, 'TaxCode', NULL, '301101'), "
         "(3, 'customers', 4, 'expert:Address/City', 'X', 'Y'), (4, 'gl_entries', 2, 'Description', 'd', 'e')");
    LazyQueryModel result(*p_, "SELECT * FROM r");
    using P = std::pair<std::string, std::string>;
    // Pending corrections are looked up by table, row and column and give the old and the new
    // text. A result grid can show rows of several tables, so it loads the corrections of all of
    // them: 1, 2 and 4 of the list above.
    EXPECT_EQ(result.pending().size(), 3u) << "every table in result mode, never expert corrections";
    EXPECT_EQ(result.pending().at({"tax_info", 9, "TaxCode"}), (P{"", "301101"}));

    LazyOptions o;
    o.source_table = "customers";
    LazyQueryModel data(*p_, "SELECT _row, _line, CustomerID FROM customers", nullptr, o);
    // With a source table only its own corrections matter: 1 stays, 2 and 4 belong to other tables
    // and 3 is an expert one.
    ASSERT_EQ(data.pending().size(), 1u);
    EXPECT_EQ(data.pending().at({"customers", 4, "Name"}), (P{"A", "B"}));
}

TEST_F(GridModel, FailingPageDrawsEmptyAndKeepsTheCache) {
    result_table(1200);
    LazyQueryModel m(*p_, "SELECT * FROM r");
    // Loads page 0 before the table goes away. Visible column 1 is a, since _line stands first.
    EXPECT_EQ(text(m.data(m.index(3, 1))), "3");
    // Renaming the table makes the next page read fail without touching what is already cached,
    // and it can be undone later in the test.
    exec("ALTER TABLE r RENAME TO r_away");
    const std::size_t q = m.queries();
    for (int c = 0; c < m.columnCount(); ++c) EXPECT_FALSE(m.data(m.index(700, c)).isValid());
    // Qt asks for the cells one by one, so the failure has to be remembered for a while; otherwise
    // a full screen of cells would send the same failing query again and again.
    EXPECT_EQ(m.queries(), q + 1) << "one repaint of a failing page runs one query";
    // The failing page must not be stored as an empty one: it would then stay blank even after the
    // table is back.
    EXPECT_EQ(m.cached_pages(), 1u);
    EXPECT_TRUE(m.is_cached(0));
    EXPECT_EQ(text(m.data(m.index(3, 1))), "3") << "cached pages still draw";
    // Painting swallows the error, as an exception must not travel through Qt's paint code. raw()
    // is called by the screens themselves and lets it through.
    EXPECT_THROW(m.raw(700, 0), core::db::DbError) << "a screen's own read gets the error";

    exec("ALTER TABLE r_away RENAME TO r");
    QCoreApplication::processEvents();  // the next turn of the event loop reads again
    EXPECT_EQ(text(m.data(m.index(700, 1))), "700");
}

// The cell editor starts from a text that the corrections model reads back as the stored value;
// the display form's thousands dots would read as decimal points.
TEST(CellEditText, ReadsBackAsTheStoredValue) {
    namespace Ed = editor::model;
    // No text here has a thousands separator, and decimals use a comma: 638378 with two decimals
    // becomes "6383,78". Date{20089} counts days from 1 January 1970. The last row is a text that
    // looks like a number; it has to stay untouched, point included.
    const struct {
        Value v;
        const char* kind;
        const char* text;
    } cases[] = {
        {Value(Decimal{638378, 2}), "MONEY", "6383,78"},
        {Value(Decimal{-123456789, 2}), "MONEY", "-1234567,89"},
        {Value(Decimal{5, 0}), "MONEY", "5"},
        {Value(std::int64_t{12345}), "INT", "12345"},
        {Value(19.0), "NUM", "19"},
        {Value(0.19), "NUM", "0,19"},
        {Value(Date{20089}), "DATE", "01.01.2025"},
        {Value(std::string("6383.78")), "TEXT", "6383.78"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::models::_edit_text(c.v), c.text);
        // normalize_input reads the typed text and format_value gives the stored form of the
        // original value. If they are equal, opening a cell and closing it unchanged alters
        // nothing, for each kind of field.
        EXPECT_EQ(Ed::normalize_input(c.text, c.kind), Ed::format_value(c.v, c.kind)) << c.text;
    }
}

TEST_F(GridModel, CellDisplay) {
    exec("CREATE TABLE f_y AS SELECT 12345::BIGINT AS n, 2.675::DECIMAL(20,3) AS m, DATE '2025-08-01' AS d, "
         "'  ' AS blank, NULL::VARCHAR AS nothing");
    LazyQueryModel m(*p_, "SELECT * FROM f_y");
    EXPECT_EQ(text(m.data(m.index(0, 0))), "12.345");
    EXPECT_EQ(text(m.data(m.index(0, 1))), "2,67");  // shown as its double, just below 2.675
    EXPECT_EQ(text(m.data(m.index(0, 2))), "01.08.2025");
    // Numbers are aligned right. The date gives no alignment at all, which leaves the choice to
    // the view.
    EXPECT_EQ(m.data(m.index(0, 0), Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_FALSE(m.data(m.index(0, 2), Qt::TextAlignmentRole).isValid());
    // A cell with only blanks opens as an empty editor, so the user does not type after spaces
    // that cannot be seen.
    EXPECT_EQ(text(m.data(m.index(0, 3), Qt::EditRole)), "");
    // The same cell displays as 12.345; for editing the dot is gone, because it could be read as a
    // decimal point.
    EXPECT_EQ(text(m.data(m.index(0, 0), Qt::EditRole)), "12345");
    EXPECT_FALSE(m.data(QModelIndex()).isValid());
}

// A data page is read table by table (its keys, a range of lines, a range of VAT rows) and put
// together as the keyed join gives it: every row, column and value, in both forms of the query,
// for whole sections and for a search's keys (too far apart: read by the join).
TEST_F(GridModel, SplitPagesAreTheJoinsPages) {
    namespace S = core::schema;
    // 8000 lines, 1334 of them with a second VAT row, give 9334 grid rows, enough for many full
    // pages and a partly filled last one.
    ledger(8000);
    // Keys without their line drop out, one without its VAT block has empty VAT columns.
    exec("DELETE FROM gl_entries WHERE _row = 7");
    exec("CREATE TABLE k_all AS SELECT row_number() OVER (ORDER BY k1, k2) AS _rn, k1, k2 FROM (" +
         S::line_keys_sql("gl_entries") + " UNION ALL SELECT 7, NULL)");
    exec("DELETE FROM tax_info WHERE _row = 5");
    // Every eleventh line: 728 lines and 122 second VAT rows make 850 keys, so two pages. The
    // first page spans more than 4000 line numbers for its 500 rows, and reading that whole range
    // would fetch far more lines than the page shows.
    exec("CREATE TABLE k_some AS SELECT row_number() OVER (ORDER BY k1, k2) AS _rn, k1, k2 FROM (" +
         S::line_keys_sql("gl_entries") + ") WHERE k1 % 11 = 1");
    struct Case {
        std::string keys;
        bool technical;
        bool split;
    };
    for (const Case& c : {Case{"k_all", true, true}, Case{"k_all", false, true}, Case{"k_some", true, false}}) {
        const std::string sql = S::line_with_tax_sql("gl_entries", {.technical = c.technical, .keys = c.keys});
        LazyOptions o;
        o.source_table = "gl_entries";
        o.keys = ui::models::KeysOption{std::nullopt, c.keys};
        LazyQueryModel m(*p_, sql, nullptr, o);
        // Rounds up, so a last page that is only partly filled is compared too: 850 keys give (850
        // + 499) / 500 = 2 pages.
        const auto pages = (m.count() + ui::models::PAGE - 1) / ui::models::PAGE;
        ASSERT_GT(pages, 1) << c.keys;
        for (std::int64_t page = 0; page < pages; ++page) {
            // The reference is the same query run as one join. BETWEEN includes both ends, so page
            // 1 asks for _rn 501 to 1000.
            const auto joined = p_->sql(sql + " WHERE v._rn BETWEEN " + std::to_string(page * ui::models::PAGE + 1) +
                                        " AND " + std::to_string((page + 1) * ui::models::PAGE) + " ORDER BY v._rn");
            EXPECT_EQ(m._page(page), joined.rows) << c.keys << " page " << page;
        }
        // Without this count the test would prove little: a model that quietly fell back to the
        // join on each page would pass all the comparisons above.
        EXPECT_EQ(m.split_pages(), c.split ? static_cast<std::size_t>(pages) : 0u) << c.keys;
    }
}

// ---- flagged cells, pending corrections, editing --------------------------------------------

using ui::models::Source;
using OptSource = std::optional<Source>;

// An invalid QVariant gives a default brush, whose colour is black and looks like a real answer.
// Checks for "no colour" therefore test isValid() on the QVariant itself.
QColor brush(const QVariant& v) { return v.value<QBrush>().color(); }

// Grid rows of ledger(n) in key order: 0 = line 1 with VAT row 1, 1 = line 1 with VAT row 2,
// 2 = line 2 without VAT, 3 = line 3 with VAT row 3, 4 = line 4 without VAT ...
class FlaggedGrid : public GridModel {
protected:
    // A flag without a column (NULL) concerns the whole row. The tests add their flags before they
    // build the grid, since the model decides about its issues column from them.
    void issues(const std::string& values) {
        exec("CREATE TABLE IF NOT EXISTS _issues (_table VARCHAR, _row BIGINT, col VARCHAR, rule_id VARCHAR)");
        exec("INSERT INTO _issues VALUES " + values);
    }
    std::unique_ptr<LazyQueryModel> data_grid(const std::string& table = "gl_entries") {
        namespace S = core::schema;
        S::LineSqlOptions keyed;
        // The keys table is named after the data table, so two grids in one test, such as
        // gl_entries and section_totals, do not replace each other's keys.
        keyed.keys = "k_" + table;
        LazyOptions o;
        o.source_table = table;
        o.rule_titles = titles_;
        o.keys = ui::models::KeysOption{S::line_keys_sql(table), "k_" + table};
        return std::make_unique<LazyQueryModel>(*p_, S::line_with_tax_sql(table, keyed), nullptr, o);
    }
    // No source table is set, which puts the model in result mode: it learns from the columns of
    // each row which record a cell belongs to. fields lists the captions that hold the wrong value
    // of a finding.
    std::unique_ptr<LazyQueryModel> result_grid(const std::string& query, std::vector<std::string> fields = {}) {
        LazyOptions o;
        o.fields = std::move(fields);
        o.rule_titles = titles_;
        return std::make_unique<LazyQueryModel>(*p_, query, nullptr, o);
    }
    // Gives the position among the visible columns, as index() and headerData() need it. The entry
    // -1 is skipped because the issues column has no name in all_cols(), so tests address it as
    // column 0.
    static int vcol(const LazyQueryModel& m, const std::string& name) {
        for (std::size_t v = 0; v < m.visible().size(); ++v)
            if (m.visible()[v] >= 0 && m.all_cols()[static_cast<std::size_t>(m.visible()[v])] == name)
                return static_cast<int>(v);
        throw std::out_of_range(name);
    }
    static QVariant cell(const LazyQueryModel& m, int row, const std::string& name, int role = Qt::DisplayRole) {
        return m.data(m.index(row, vcol(m, name)), role);
    }
    // Stores a correction as the screens do, through the corrections model.
    void correct(const std::string& table, std::int64_t row, const std::string& column, const std::string& text) {
        // make_edit turns the typed text into the stored form and notes the old value. A grid that
        // is already open shows the correction only after reload_pending(), which setData takes
        // care of itself when an edit is accepted.
        editor::model::save_edit(*p_, editor::model::make_edit(*p_, table, row, column, text));
    }

    // Some of the ids flagged in the tests are left out here, such as ANAF-I.06b, to show what a
    // rule without a title looks like.
    std::map<std::string, std::string> titles_{{"ANAF-I.01", "Câmp obligatoriu"}, {"ANAF-II.04", "Cod TVA"},
                                               {"VMR-B.01", "Cont inexistent"}};
};

TEST_F(FlaggedGrid, FlagsAreCachedPerPageAndMergedByColumn) {
    ledger(21000);
    issues("('gl_entries', 1, NULL, 'VMR-B.01'), ('tax_info', 1, 'TaxCode', 'ANAF-II.04'), "
           "('gl_entries', 1, NULL, 'ANAF-I.06b'), ('gl_entries', 3, 'TaxCode', 'X-1'), ('tax_info', 3, 'TaxCode', 'X-2'), "
           "('tax_info', 4, NULL, 'X-3'), ('gl_entries', 21000, 'AccountID', 'X-4')");
    auto m = data_grid();
    ASSERT_TRUE(m->has_issues());
    using Ids = std::vector<std::string>;

    const std::size_t q = m->queries();
    const auto row0 = m->_row_issues(0);
    EXPECT_EQ(m->queries(), q + 5)
        << "page 0 (keys, lines, VAT rows), then one range query each for the lines' and the VAT rows' flags";
    // Flags are grouped by column, with nullopt for the whole row, and keep the order in which
    // they were stored. Sorting comes later, in the text of the issues column.
    EXPECT_EQ(row0, (ui::models::CellMap{{std::nullopt, {"VMR-B.01", "ANAF-I.06b"}}, {"TaxCode", {"ANAF-II.04"}}}));
    // Another VAT block of the same line: the line's flags, not the other block's.
    EXPECT_EQ(m->_row_issues(1), (ui::models::CellMap{{std::nullopt, {"VMR-B.01", "ANAF-I.06b"}}}));
    EXPECT_EQ(m->_row_issues(3).at("TaxCode"), (Ids{"X-1", "X-2"})) << "a line column before the VAT column";
    EXPECT_EQ(m->_row_issues(5), (ui::models::CellMap{{std::nullopt, {"X-3"}}})) << "a whole VAT row";
    EXPECT_TRUE(m->_row_issues(2).empty());
    m->_row_issues(499);
    EXPECT_EQ(m->queries(), q + 5) << "rows 0 and 499 share page 0";
    EXPECT_TRUE(m->_row_issues(m->rowCount() + 10).empty()) << "past the last row";

    // The issues column: unique ids sorted on the full id, prefixes dropped; a tooltip line each.
    EXPECT_EQ(text(m->data(m->index(0, 0))), "I.06b, II.04, B.01");
    // A rule without a title still gets its line, with nothing after the colon.
    EXPECT_EQ(text(m->data(m->index(0, 0), Qt::ToolTipRole)), "ANAF-I.06b: \nANAF-II.04: Cod TVA\nVMR-B.01: Cont inexistent");
    EXPECT_EQ(brush(m->data(m->index(0, 0), Qt::ForegroundRole)), ui::models::BAD_FG);
    EXPECT_EQ(text(m->data(m->index(3, 0))), "X-1, X-2");
    EXPECT_EQ(text(m->data(m->index(2, 0))), "");
    for (int role : {int(Qt::ForegroundRole), int(Qt::ToolTipRole), int(Qt::BackgroundRole)})
        EXPECT_FALSE(m->data(m->index(2, 0), role).isValid()) << role;
    // A whole-row flag colours no cell.
    EXPECT_FALSE(cell(*m, 0, "AccountID", Qt::BackgroundRole).isValid());

    // 41 pages: the first stored leaves; coming back reads it again.
    const int last = m->rowCount() - 1;
    // The grid has 24500 rows, so this is page 48 and the second page of flags in the cache, after
    // page 0.
    EXPECT_EQ(m->_row_issues(last).at("AccountID"), (Ids{"X-4"}));
    // Page 0 is a hit in this loop and does not move back in the queue. Pages 1 to 38 fill the
    // cache to 40; page 39 then pushes out page 0, and page 40 pushes out page 48.
    for (int page = 0; page <= 40; ++page) m->_row_issues(static_cast<std::int64_t>(page) * 500);
    EXPECT_EQ(m->cached_flag_pages(), 40u);
    EXPECT_FALSE(m->is_flag_cached(0));
    EXPECT_EQ(m->_row_issues(0).at(std::nullopt).size(), 2u);
    EXPECT_TRUE(m->is_flag_cached(0));
}

TEST_F(FlaggedGrid, FlaggedMissingAndPendingCells) {
    ledger(6);
    exec("UPDATE gl_entries SET Description = NULL WHERE _row = 3");
    // A text of blanks only has to count as missing just like NULL; shown as it is, the user would
    // see a flagged cell with nothing in it.
    exec("UPDATE gl_entries SET Description = '   ' WHERE _row = 4");
    issues("('tax_info', 1, 'TaxCode', 'ANAF-II.04'), ('tax_info', 1, 'TaxCode', 'VMR-B.01'), "
           "('gl_entries', 3, 'Description', 'ANAF-I.01'), ('gl_entries', 4, 'Description', 'ANAF-I.01')");
    auto m = data_grid();

    // A flagged value: red on pink, every test named with its title.
    EXPECT_EQ(text(cell(*m, 0, "TaxCode")), "301101");
    EXPECT_EQ(brush(cell(*m, 0, "TaxCode", Qt::BackgroundRole)), ui::models::BAD_BG);
    EXPECT_EQ(brush(cell(*m, 0, "TaxCode", Qt::ForegroundRole)), ui::models::BAD_FG);
    // Two rules flag the same cell; both are named in one line, separated by a semicolon, in the
    // order they were stored.
    EXPECT_EQ(text(cell(*m, 0, "TaxCode", Qt::ToolTipRole)),
              "Valoare semnalată de: ANAF-II.04 Cod TVA; VMR-B.01 Cont inexistent");
    EXPECT_FALSE(cell(*m, 1, "TaxCode", Qt::BackgroundRole).isValid()) << "the line's other VAT block";

    // A flagged empty value (null, or only blanks): the missing mark on amber; edit text empty.
    for (int row : {3, 4}) {
        EXPECT_EQ(text(cell(*m, row, "Description")), "— lipsește —") << row;
        EXPECT_EQ(brush(cell(*m, row, "Description", Qt::BackgroundRole)), ui::models::MISSING_BG);
        EXPECT_EQ(brush(cell(*m, row, "Description", Qt::ForegroundRole)), QColor(0x93, 0x37, 0x0D));
        EXPECT_EQ(text(cell(*m, row, "Description", Qt::ToolTipRole)), "Informație lipsă de: ANAF-I.01 Câmp obligatoriu");
        // The missing mark is for display only. If it reached the editor, closing the cell
        // unchanged would save the mark as the value.
        EXPECT_EQ(text(cell(*m, row, "Description", Qt::EditRole)), "");
    }
    // Plain cells, the line column.
    EXPECT_EQ(text(cell(*m, 2, "Description")), "linia 1");
    EXPECT_FALSE(cell(*m, 2, "Description", Qt::ForegroundRole).isValid());
    EXPECT_FALSE(cell(*m, 2, "Description", Qt::ToolTipRole).isValid());
    EXPECT_EQ(brush(cell(*m, 2, "_line", Qt::ForegroundRole)), QColor(0x5B, 0x6B, 0x7D));
    EXPECT_EQ(cell(*m, 2, "_line", Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));

    // Corrections: the missing description is filled, a number is typed the Romanian way, an
    // expert correction goes to the corrections page only.
    correct("gl_entries", 3, "Description", "Avans");
    // Typed with a comma and one decimal. It is stored with two decimals, displayed as 1.234,50
    // and offered for editing as 1234,50, without the thousands dot.
    correct("gl_entries", 2, "DebitAmount", "1234,5");
    editor::model::save_edit(*p_, editor::model::make_expert_edit(*p_, "gl_entries", 2, 0, "AccountID", "4111", "5121"));
    correct("tax_info", 1, "TaxCode", "301104");
    m->reload_pending();
    // Two corrections of gl_entries and one of tax_info, since a grid with VAT rows needs the
    // corrections of both tables. The expert one is not counted.
    EXPECT_EQ(m->pending().size(), 3u);

    EXPECT_EQ(text(cell(*m, 3, "Description")), "Avans");
    EXPECT_EQ(brush(cell(*m, 3, "Description", Qt::BackgroundRole)), ui::models::EDITED_BG);
    EXPECT_EQ(brush(cell(*m, 3, "Description", Qt::ForegroundRole)), ui::models::EDITED_FG);
    // The correction does not hide why the cell was flagged: its own line comes first and the
    // reason stays below, as the file is still wrong until it is generated again.
    EXPECT_EQ(text(cell(*m, 3, "Description", Qt::ToolTipRole)),
              "Corectat: „” → „Avans”. Se aplică la generarea fișierului corectat (ecranul „Corecturi”).\n"
              "Informație lipsă de: ANAF-I.01 Câmp obligatoriu");
    EXPECT_EQ(text(cell(*m, 3, "Description", Qt::EditRole)), "Avans") << "editing again starts from the pending value";

    EXPECT_EQ(text(cell(*m, 2, "DebitAmount")), "1.234,50");
    EXPECT_EQ(brush(cell(*m, 2, "DebitAmount", Qt::ForegroundRole)), ui::models::EDITED_FG);
    EXPECT_EQ(text(cell(*m, 2, "DebitAmount", Qt::EditRole)), "1234,50");
    EXPECT_EQ(text(cell(*m, 2, "AccountID")), "4111") << "expert corrections never show";
    EXPECT_FALSE(cell(*m, 2, "AccountID", Qt::BackgroundRole).isValid());

    EXPECT_EQ(text(cell(*m, 0, "TaxCode")), "301104") << "a text field shows the new text as stored";
    EXPECT_EQ(brush(cell(*m, 0, "TaxCode", Qt::BackgroundRole)), ui::models::EDITED_BG);
    EXPECT_EQ(text(cell(*m, 1, "TaxCode")), "301104") << "another VAT block keeps its own value";
}

TEST_F(FlaggedGrid, ResultColumnConventions) {
    // A result table steers the display by its column names: captions that begin with "Diferență"
    // are coloured by size, "Câmp necompletat" holds the name of a missing field, and "_c_Debit"
    // names the record field behind the caption "Debit".
    exec("CREATE TABLE f_r (_table VARCHAR, _row BIGINT, _line BIGINT, \"Debit\" DECIMAL(20,2), "
         "\"Câmp necompletat\" VARCHAR, \"Diferență TVA\" DOUBLE, \"Diferență text\" VARCHAR, \"Descriere\" VARCHAR, "
         "\"_c_Debit\" VARCHAR)");
    exec("INSERT INTO f_r VALUES ('gl_entries', 1, 11, 5, 'Description', 0.005, '-3', repeat('ă', 30), 'DebitAmount'), "
         "('gl_entries', 2, 12, 6, NULL, -3, 'x', repeat('ă', 31), 'DebitAmount'), "
         "('gl_entries', 3, 13, 7, NULL, 0.0051, NULL, NULL, 'DebitAmount'), "
         "('gl_entries', 4, 14, 8, NULL, 'nan'::DOUBLE, NULL, NULL, 'DebitAmount')");
    // The ledger is needed for the correction below: the finding points to gl_entries rows 1 to 4,
    // and the old value of a correction comes from there.
    ledger(4);
    auto m = result_grid("SELECT * FROM f_r", {"Debit"});
    EXPECT_FALSE(m->has_issues());

    const QColor red = ui::models::BAD_FG;
    const struct {
        int row;
        const char* col;
        bool red_bold;
    } diffs[] = {{0, "Diferență TVA", false}, {1, "Diferență TVA", true}, {2, "Diferență TVA", true},
                 {3, "Diferență TVA", false}, {0, "Diferență text", false}};
    for (const auto& d : diffs) {
        const QVariant fg = cell(*m, d.row, d.col, Qt::ForegroundRole), font = cell(*m, d.row, d.col, Qt::FontRole);
        EXPECT_EQ(fg.isValid() && brush(fg) == red, d.red_bold) << d.row << d.col;
        EXPECT_EQ(font.isValid() && font.value<QFont>().bold(), d.red_bold) << d.row << d.col;
    }
    EXPECT_EQ(text(cell(*m, 1, "Diferență TVA")), "-3,00");

    // The wrong value of the finding; the name of a missing field.
    EXPECT_EQ(brush(cell(*m, 0, "Debit", Qt::BackgroundRole)), ui::models::BAD_BG);
    EXPECT_EQ(brush(cell(*m, 0, "Debit", Qt::ForegroundRole)), red);
    EXPECT_EQ(text(cell(*m, 0, "Debit", Qt::ToolTipRole)), "Aceasta este valoarea care nu trece testul.");
    EXPECT_EQ(brush(cell(*m, 0, "Câmp necompletat", Qt::BackgroundRole)), ui::models::MISSING_BG);
    EXPECT_FALSE(cell(*m, 0, "Câmp necompletat", Qt::ForegroundRole).isValid());

    // Long texts get a tooltip, counted in characters.
    EXPECT_FALSE(cell(*m, 0, "Descriere", Qt::ToolTipRole).isValid());
    // The limit is 30 characters. Each ă takes two bytes, so the 31 characters are 62 bytes here.
    // A count in bytes would already have given the text of 30 characters, 60 bytes long, a
    // tooltip.
    EXPECT_EQ(text(cell(*m, 1, "Descriere", Qt::ToolTipRole)).size(), 62u);

    // A pending correction of the wrong value: its colours and line first, the finding's line after.
    correct("gl_entries", 2, "DebitAmount", "100");
    m->reload_pending();
    EXPECT_EQ(text(cell(*m, 1, "Debit")), "100,00");
    EXPECT_EQ(brush(cell(*m, 1, "Debit", Qt::BackgroundRole)), ui::models::EDITED_BG);
    EXPECT_EQ(text(cell(*m, 1, "Debit", Qt::ToolTipRole)),
              "Corectat: „1.00” → „100.00”. Se aplică la generarea fișierului corectat (ecranul „Corecturi”).\n"
              "Aceasta este valoarea care nu trece testul.");
}

TEST_F(FlaggedGrid, PendingNumbersShowAsNumbersOnlyInNumericCells) {
    exec("CREATE TABLE _edits (id BIGINT, tbl VARCHAR, row_id BIGINT, col VARCHAR, old VARCHAR, new VARCHAR)");
    // Written straight into the table, so the texts skip the normalising of make_edit. That is the
    // only way to get "12,5" in here and see what the grid does with a stored text that is not a
    // number.
    exec("INSERT INTO _edits VALUES (1, 'gl_entries', 1, 'DebitAmount', '1', '12.5'), "
         "(2, 'gl_entries', 2, 'DebitAmount', '1', '12,5'), (3, 'gl_entries', 1, 'Description', 'x', '1234')");
    exec("CREATE TABLE f_n AS SELECT 'gl_entries' AS _table, range + 1 AS _row, 5.0::DECIMAL(20,2) AS \"Debit\", "
         "'d' AS \"Descriere\", 'DebitAmount' AS \"_c_Debit\", 'Description' AS \"_c_Descriere\" FROM range(2)");
    auto m = result_grid("SELECT * FROM f_n");
    EXPECT_EQ(text(cell(*m, 0, "Debit")), "12,50");
    EXPECT_EQ(text(cell(*m, 1, "Debit")), "12,5") << "not a decimal number: as stored";
    // The column type decides, not the text: "1234" in a text column must not become 1.234, since
    // it may be a code or a document number.
    EXPECT_EQ(text(cell(*m, 0, "Descriere")), "1234") << "a text cell";
}

TEST_F(FlaggedGrid, PendingWholeNumbersShowAsTheFileWillHoldThem) {
    exec("CREATE TABLE _edits (id BIGINT, tbl VARCHAR, row_id BIGINT, col VARCHAR, old VARCHAR, new VARCHAR)");
    // Period is a whole-number column, so the pending text is shown like a stored integer: "4" and
    // not "4,00", and 12345 with its dot.
    exec("INSERT INTO _edits VALUES (1, 'gl_entries', 1, 'Period', '1', '4'), "
         "(2, 'gl_entries', 2, 'Period', '1', '12345')");
    exec("CREATE TABLE f_p AS SELECT 'gl_entries' AS _table, range + 1 AS _row, 1::INTEGER AS \"Period\", "
         "'Period' AS \"_c_Period\" FROM range(2)");
    auto m = result_grid("SELECT * FROM f_p");
    EXPECT_EQ(text(cell(*m, 0, "Period")), "4");
    EXPECT_EQ(text(cell(*m, 1, "Period")), "12.345");
}

TEST_F(FlaggedGrid, CellSources) {
    ledger(4);
    issues("('gl_entries', 1, NULL, 'ANAF-I.01')");
    // A real record with a real amount, which still gives no source: section_totals is not among
    // the tables that can be corrected.
    exec("INSERT INTO section_totals (_row, _file, _line, Section, TotalDebit) VALUES (1, 0, 5, 'GL', 10)");
    // A result column is a record's field only where the row names it in "_c_<caption>".
    exec("CREATE TABLE f_s (_table VARCHAR, _row BIGINT, _line BIGINT, _tax_row BIGINT, \"_c_Data\" VARCHAR, "
         "\"_c_Debit\" VARCHAR, \"_c_TVA declarat\" VARCHAR, \"Data\" DATE, \"Debit\" DECIMAL(20,2), "
         "\"TVA declarat\" DECIMAL(20,2), \"Tranzacție\" VARCHAR, \"Credit\" DECIMAL(20,2))");
    exec("INSERT INTO f_s VALUES "
         "('gl_entries', 7, 1, 12, 'TransactionDate', 'DebitAmount', 'TaxAmount', DATE '2025-01-01', 1, 2, 'T1', 3), "
         "('gl_entries', 8, 1, NULL, '', NULL, 'TaxAmount', NULL, 1, 2, 'T2', 3), "
         "('section_totals', 1, 1, NULL, NULL, 'DebitAmount', 'TaxAmount', NULL, 1, 2, 'T3', 3), "
         "(NULL, NULL, NULL, 5, NULL, 'DebitAmount', 'TaxAmount', NULL, 1, 2, 'T4', 3)");
    auto data = data_grid();
    auto totals = data_grid("section_totals");
    auto result = result_grid("SELECT * FROM f_s");
    const struct {
        const LazyQueryModel* m;
        int row;
        const char* col;
        OptSource src;
    } cases[] = {
        {data.get(), 0, "DebitAmount", Source{"gl_entries", 1, "DebitAmount"}},
        {data.get(), 0, "TaxCode", Source{"tax_info", 1, "TaxCode"}},
        {data.get(), 1, "TaxAmount", Source{"tax_info", 2, "TaxAmount"}},
        {data.get(), 2, "TaxCode", std::nullopt},  // a line without VAT blocks
        {data.get(), 2, "Description", Source{"gl_entries", 2, "Description"}},
        {data.get(), 0, "JournalID", std::nullopt},  // corrected in expert mode only
        {data.get(), 0, "_line", std::nullopt},
        {data.get(), 99, "DebitAmount", std::nullopt},  // past the end
        {totals.get(), 0, "TotalDebit", std::nullopt},
        {result.get(), 0, "Data", Source{"gl_entries", 7, "TransactionDate"}},
        {result.get(), 0, "Debit", Source{"gl_entries", 7, "DebitAmount"}},
        {result.get(), 0, "TVA declarat", Source{"tax_info", 12, "TaxAmount"}},
        {result.get(), 0, "Tranzacție", std::nullopt},
        {result.get(), 0, "Credit", std::nullopt},  // a caption alone names no field: it may be a sum
        {result.get(), 1, "Data", std::nullopt},          // an empty _c_ names nothing
        {result.get(), 1, "Debit", std::nullopt},         // nor does a NULL one
        {result.get(), 1, "TVA declarat", std::nullopt},  // gl_entries has no TaxAmount
        {result.get(), 2, "Debit", std::nullopt},         // section_totals cannot be corrected
        {result.get(), 3, "Debit", std::nullopt},                         // no record table
        {result.get(), 3, "TVA declarat", Source{"tax_info", 5, "TaxAmount"}},  // but a VAT row
    };
    // For a VAT field the record number is _tax_row, not _row: "TVA declarat" in the first result
    // row leads to tax_info 12, while "Debit" beside it leads to gl_entries 7.
    for (const auto& c : cases) EXPECT_EQ(c.m->cell_source(c.row, vcol(*c.m, c.col)), c.src) << c.row << ' ' << c.col;
    EXPECT_EQ(data->cell_source(0, 0), std::nullopt) << "the issues column";
    EXPECT_EQ(data->cell_source(0, 999), std::nullopt);
}

TEST_F(FlaggedGrid, EditMarkAndEditableFlags) {
    ledger(4);
    exec("CREATE TABLE f_e AS SELECT 'gl_entries' AS _table, 1::BIGINT AS _row, 3 AS _line, 1.0 AS \"Debit\", "
         "'x' AS \"Tranzacție\", 'DebitAmount' AS \"_c_Debit\", 2.0 AS \"Credit\"");
    auto data = data_grid();
    auto totals = data_grid("section_totals");
    auto result = result_grid("SELECT * FROM f_e");
    // Has the same columns as the grid before it but no rows, so nothing says which record field a
    // caption stands for.
    auto empty = result_grid("SELECT * FROM f_e WHERE false");
    auto header = [](const LazyQueryModel& m, const std::string& col, int role = Qt::DisplayRole) {
        return text(m.headerData(vcol(m, col), Qt::Horizontal, role));
    };
    const auto editable = [](const LazyQueryModel& m, int row, int col) {
        return bool(m.flags(m.index(row, col)) & Qt::ItemIsEditable);
    };

    // Read-only until the screen sets on_edit.
    EXPECT_EQ(header(*data, "TaxCode"), "TaxCode");
    EXPECT_FALSE(editable(*data, 0, vcol(*data, "TaxCode")));
    // The callback is both the switch and the target of editing: once it is set, columns that can
    // be corrected get the pencil in their header and their cells become editable. No column is
    // marked by setting it alone; it also needs a source.
    for (auto* m : {data.get(), totals.get(), result.get(), empty.get()}) m->on_edit = [](const Source&, const std::string&) { return true; };

    EXPECT_EQ(header(*data, "TaxCode"), "TaxCode ✎");
    EXPECT_EQ(header(*data, "TaxCode", Qt::ToolTipRole), "Dublu-clic pe o celulă din această coloană o corectează direct.");
    EXPECT_EQ(header(*data, "_line"), "Linia XML");
    EXPECT_EQ(header(*data, "JournalID"), "JournalID");
    EXPECT_TRUE(editable(*data, 0, vcol(*data, "TaxCode")));
    EXPECT_FALSE(editable(*data, 2, vcol(*data, "TaxCode"))) << "no VAT block on that line";
    EXPECT_TRUE(editable(*data, 2, vcol(*data, "DebitAmount")));
    EXPECT_FALSE(editable(*data, 0, vcol(*data, "_line")));
    for (int c = 0; c < totals->columnCount(); ++c) {
        EXPECT_FALSE(text(totals->headerData(c, Qt::Horizontal)).ends_with("✎")) << c;
        EXPECT_FALSE(editable(*totals, 0, c));
    }
    // In a result grid each row could name another field, so the header follows row 0: its
    // _c_Debit holds DebitAmount, which can be corrected.
    EXPECT_EQ(header(*result, "Debit"), "Debit ✎") << "as the first row says";
    EXPECT_EQ(header(*result, "Tranzacție"), "Tranzacție");
    EXPECT_EQ(header(*result, "Credit"), "Credit") << "no _c_Credit: not a record's field";
    EXPECT_EQ(header(*empty, "Debit"), "Debit") << "a grid without rows";
}

TEST_F(FlaggedGrid, SetDataRoundTrip) {
    ledger(4);
    auto m = data_grid();
    int calls = 0;
    std::vector<std::pair<QModelIndex, QModelIndex>> changed;
    QObject::connect(m.get(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& a, const QModelIndex& b) { changed.emplace_back(a, b); });
    const QModelIndex debit = m->index(2, vcol(*m, "DebitAmount"));

    // No callback, another role, a cell without a source: false, nothing called.
    EXPECT_FALSE(m->setData(debit, "5"));
    // The comma expression counts the call and then answers false. calls must stay 0 through the
    // next four checks, which shows that setData turns them away before it asks the callback.
    m->on_edit = [&](const Source&, const std::string&) { return ++calls, false; };
    EXPECT_FALSE(m->setData(debit, "5", Qt::DisplayRole));
    EXPECT_FALSE(m->setData(m->index(2, vcol(*m, "TaxCode")), "5"));
    EXPECT_FALSE(m->setData(m->index(2, vcol(*m, "_line")), "5"));
    EXPECT_FALSE(m->setData(QModelIndex(), "5"));
    EXPECT_EQ(calls, 0);

    // A callback answering false: nothing read again, nothing repainted.
    const std::size_t q = m->queries();
    EXPECT_FALSE(m->setData(debit, "5"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(m->queries(), q);
    EXPECT_TRUE(changed.empty());

    // A callback that stores: the pending value shows at once and the whole row repaints.
    std::optional<Source> got;
    std::string typed;
    // The callback does the storing, and its answer tells setData whether anything changed. Only
    // after true are the pending corrections read again and the row repainted.
    m->on_edit = [&](const Source& src, const std::string& t) {
        got = src;
        typed = t;
        correct(src.table, src.row, src.field, t);
        return true;
    };
    // The typed text reaches the callback unchanged, dots and all. Reading 1.234,5 as 1234.5 is
    // the work of the corrections model, not of the grid.
    EXPECT_TRUE(m->setData(debit, "1.234,5"));
    EXPECT_EQ(got, (Source{"gl_entries", 2, "DebitAmount"}));
    EXPECT_EQ(typed, "1.234,5");
    EXPECT_EQ(text(m->data(debit)), "1.234,50");
    EXPECT_EQ(brush(m->data(debit, Qt::ForegroundRole)), ui::models::EDITED_FG);
    // One signal for the whole row, from the first to the last visible column, and not one per
    // cell.
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].first, m->index(2, 0));
    EXPECT_EQ(changed[0].second, m->index(2, m->columnCount() - 1));
}

TEST_F(FlaggedGrid, CallbackThatDropsTheModelOrTheProject) {
    ledger(2);
    // The model goes while the callback's modal box runs: setData touches nothing of it afterwards.
    auto* m = data_grid().release();
    // The lambda is stored in the very model that it deletes, so after the delete it must not use
    // m or anything else it captured. It only returns.
    m->on_edit = [m](const Source&, const std::string&) {
        delete m;
        return true;
    };
    EXPECT_TRUE(m->setData(m->index(0, vcol(*m, "Description")), "x"));

    // The window that owns the project goes: the model reads nothing more.
    auto* owner = new QObject;
    namespace S = core::schema;
    LazyOptions o;
    o.source_table = "gl_entries";
    // owner stands for the window that holds the project. The model watches it and, once it is
    // gone, takes the project as gone too. Here the project in fact stays open, so a forbidden
    // read would show in the query count instead of crashing.
    o.project_owner = owner;
    LazyQueryModel g(*p_, "SELECT _row, _line, Description FROM gl_entries", nullptr, o);
    int changed = 0;
    QObject::connect(&g, &QAbstractItemModel::dataChanged, [&] { ++changed; });
    g.on_edit = [&](const Source&, const std::string&) {
        delete owner;
        return true;
    };
    // Loads page 0 first, so that finding the source of the cell needs no query and any query
    // counted after q would come from what follows the callback.
    g.raw(0, 0);
    const std::size_t q = g.queries();
    // Still true, because the edit was accepted. Only the reading again and the repaint are left
    // out.
    EXPECT_TRUE(g.setData(g.index(0, vcol(g, "Description")), "x"));
    EXPECT_EQ(g.queries(), q);
    EXPECT_EQ(changed, 0);
}

TEST_F(FlaggedGrid, FailedReadOfPendingCorrectionsIsLogged) {
    ledger(2);
    const QString log = QString::fromStdString(ui::safety::log_path().string());
    // Other tests may write to the same log, so the test compares sizes before and after. A log
    // that does not exist yet counts as 0 bytes.
    auto size = [&] { return QFile(log).exists() ? QFile(log).size() : 0; };

    const qint64 before = size();
    LazyOptions o;
    o.source_table = "gl_entries";
    LazyQueryModel none(*p_, "SELECT _row, _line, Description FROM gl_entries", nullptr, o);
    EXPECT_TRUE(none.pending().empty());
    EXPECT_EQ(size(), before) << "no corrections table yet: nothing to log";

    // The table exists but lacks the columns for the row, the field and the two values, so reading
    // it fails. That must not stop the grid from opening; the user just sees no corrections, and
    // the log says why.
    exec("CREATE TABLE _edits (id BIGINT, tbl VARCHAR)");  // unreadable as corrections
    LazyQueryModel broken(*p_, "SELECT _row, _line, Description FROM gl_entries", nullptr, o);
    EXPECT_TRUE(broken.pending().empty());
    ASSERT_GT(size(), before);
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("corecturile în așteptare nu au putut fi citite"));
}

TEST_F(FlaggedGrid, Picture) {
    ledger(12);
    exec("UPDATE gl_entries SET Description = NULL WHERE _row = 3");
    // Each kind of colour gets one cell: a flagged value on grid row 0, a missing one on row 3
    // and, through the correction below, an edited one on row 2.
    issues("('tax_info', 1, 'TaxCode', 'ANAF-II.04'), ('gl_entries', 3, 'Description', 'ANAF-I.01'), "
           "('gl_entries', 5, 'AccountID', 'VMR-B.01'), ('gl_entries', 5, NULL, 'VMR-B.01')");
    correct("gl_entries", 2, "DebitAmount", "1234,5");
    auto m = data_grid();
    m->on_edit = [](const Source&, const std::string&) { return true; };

    // Declared after the model, so the view is destroyed first and does not outlive the model it
    // shows.
    std::unique_ptr<QTableView> view(ui::grid::table_view());
    view->setModel(m.get());
    // The columns without a colour to show are hidden so that the coloured ones fit into a width
    // of 860.
    for (const char* hidden : {"JournalID", "JournalDescription", "JournalType", "TransactionID", "Period",
                               "PeriodYear", "SourceID", "TransactionType", "TransactionDescription", "BatchID",
                               "SystemEntryDate", "GLPostingDate", "TrCustomerID", "TrSupplierID", "SystemID",
                               "RecordID", "ValueDate", "SourceDocumentID", "CustomerID", "SupplierID", "TransactionDate"})
        view->setColumnHidden(vcol(*m, hidden), true);
    // Starts at a named column, well behind the issues column, so the entries of visible() used
    // here are real positions and not -1.
    for (int c = vcol(*m, "DebitCurrencyCode"); c < m->columnCount(); ++c) {
        const std::string name = m->all_cols()[static_cast<std::size_t>(m->visible()[static_cast<std::size_t>(c)])];
        if (name != "TaxType" && name != "TaxCode" && name != "TaxAmount")
            view->setColumnHidden(c, true);
    }
    view->resize(860, 330);
    // Comes after the hiding and the resizing, because the widths depend on which columns are left
    // and how much room there is.
    ui::grid::fit_columns(view.get());
    const QImage shot = saft_test::save_shot(*view, QStringLiteral("FlaggedGrid"), 860, 330);

    // Set to the size of the picture again and shown, so that the cell positions read from the
    // view match the pixels of the picture.
    view->resize(860, 330);
    view->show();
    auto pixel = [&](int row, const std::string& col) {
        const QRect r = view->visualRect(m->index(row, vcol(*m, col)));
        // visualRect counts from the viewport, but the picture includes the headers, so the point
        // is mapped to the whole view. It lies 3 pixels inside the top right corner, where it
        // meets background and not the vertically centred text.
        const QPoint at = view->viewport()->mapTo(view.get(), QPoint(r.right() - 3, r.top() + 3));
        return saft_test::hex(shot.pixelColor(at));
    };
    EXPECT_EQ(pixel(0, "TaxCode"), saft_test::hex(ui::models::BAD_BG));
    EXPECT_EQ(pixel(3, "Description"), saft_test::hex(ui::models::MISSING_BG));
    EXPECT_EQ(pixel(2, "DebitAmount"), saft_test::hex(ui::models::EDITED_BG));
    view->hide();
}

// ---- frame model ----------------------------------------------------------------------------

TEST(FrameModel, Cells) {
    using core::ValueType;
    core::Frame f;
    f.columns = {"Nume", "Sumă", "Activ", "2025"};
    f.types = {ValueType::Text, ValueType::Double, ValueType::Bool, ValueType::Int};
    // The first row sets type against look: a text made of digits, a NaN in a number column and a
    // boolean. Alignment has to follow the type, so only the NaN cell is aligned right, though it
    // shows nothing.
    f.rows = {{Value("123"), Value(std::nan("")), Value(true), Value(20000)},
              {Value("b"), Value(-1234.5), Value(false), Value()}};
    ui::models::FrameModel m(f);
    EXPECT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.columnCount(), 4);
    EXPECT_EQ(text(m.headerData(3, Qt::Horizontal)), "2025");
    EXPECT_EQ(text(m.headerData(1, Qt::Vertical)), "2");
    EXPECT_FALSE(m.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    const int right = int(Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(text(m.data(m.index(0, 0))), "123");
    EXPECT_FALSE(m.data(m.index(0, 0), Qt::TextAlignmentRole).isValid()) << "a text that reads as a number";
    EXPECT_EQ(text(m.data(m.index(0, 1))), "");
    EXPECT_EQ(m.data(m.index(0, 1), Qt::TextAlignmentRole).toInt(), right) << "NaN is a number";
    EXPECT_EQ(text(m.data(m.index(0, 2))), "True");
    EXPECT_FALSE(m.data(m.index(0, 2), Qt::TextAlignmentRole).isValid());
    EXPECT_EQ(text(m.data(m.index(1, 1))), "-1.234,50");
    EXPECT_EQ(text(m.data(m.index(0, 3))), "20.000");
    // A frame has no records, flags or corrections behind it, so no cell has a colour, a font or a
    // tooltip of its own, not even the NaN.
    for (int role : {int(Qt::BackgroundRole), int(Qt::FontRole), int(Qt::ToolTipRole), int(Qt::ForegroundRole)})
        EXPECT_FALSE(m.data(m.index(0, 1), role).isValid());
    EXPECT_FALSE(m.data(QModelIndex()).isValid());
    EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
    // A table has no child rows. Qt asks for the row count below a cell as well, and an answer
    // other than 0 would make it look like a tree.
    EXPECT_EQ(m.rowCount(m.index(0, 0)), 0);
}

TEST(FrameModel, EmptyFrames) {
    // Columns without rows still give headers, so an empty result keeps its shape on screen. A
    // frame without columns gives a grid of 0 by 0.
    core::Frame with_columns;
    with_columns.columns = {"a", "b"};
    with_columns.types = {core::ValueType::Text, core::ValueType::Text};
    ui::models::FrameModel a(with_columns);
    EXPECT_EQ(a.rowCount(), 0);
    EXPECT_EQ(a.columnCount(), 2);
    EXPECT_EQ(text(a.headerData(1, Qt::Horizontal)), "b");
    ui::models::FrameModel none(core::Frame{});
    EXPECT_EQ(none.rowCount(), 0);
    EXPECT_EQ(none.columnCount(), 0);
}

}  // namespace
