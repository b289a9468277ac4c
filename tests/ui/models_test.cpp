// Display form, the paged query model and the frame model, on small projects made with SQL.
#include <gtest/gtest.h>

#include <QBrush>
#include <QCoreApplication>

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
#include "velmora_saft/ui/models.h"

namespace {

using namespace velmora_saft;
using core::Date;
using core::Decimal;
using core::Timestamp;
using core::Value;
using ui::models::fmt;
using ui::models::LazyOptions;
using ui::models::LazyQueryModel;

std::string text(const QVariant& v) { return v.toString().toStdString(); }

// ---- display form ---------------------------------------------------------------------------

TEST(Fmt, CaseTable) {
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
    for (const auto& c : cases) EXPECT_EQ(fmt(c.v), c.shown) << c.v.to_string();
}

TEST(Fmt, WideIntegersFromTheDatabaseStayWhole) {
    auto con = core::db::Connection::open(":memory:");
    const auto f = con.query(
        "SELECT 170141183460469231731687303715884105727::HUGEINT AS h, 12345::HUGEINT AS small, "
        "18446744073709551615::UBIGINT AS u, 12.5::DECIMAL(38,0) AS d");
    EXPECT_EQ(fmt(f.rows[0][0], f.types[0]), "170.141.183.460.469.231.731.687.303.715.884.105.727");
    EXPECT_EQ(fmt(f.rows[0][1], f.types[1]), "12.345");
    EXPECT_EQ(fmt(f.rows[0][2], f.types[2]), "18.446.744.073.709.551.615");
    EXPECT_EQ(fmt(f.rows[0][3], f.types[3]), "13,00");  // a decimal column keeps its two decimals
}

TEST(Fmt, IsNum) {
    using ui::models::_is_num;
    EXPECT_TRUE(_is_num(Value(3)));
    EXPECT_TRUE(_is_num(Value(std::nan(""))));
    EXPECT_TRUE(_is_num(Value(Decimal{1, 2})));
    EXPECT_FALSE(_is_num(Value()));
    EXPECT_FALSE(_is_num(Value(true)));
    EXPECT_FALSE(_is_num(Value("123")));
    EXPECT_FALSE(_is_num(Value(Date::from_ymd(2025, 1, 1))));
}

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
    for (const auto& c : cases) EXPECT_EQ(_looks_num(std::string_view(c.s)), c.num) << '"' << c.s << '"';
    EXPECT_TRUE(_looks_num(Value(7)));
    EXPECT_TRUE(_looks_num(Value(true)));
    EXPECT_TRUE(_looks_num(Value(Decimal{5, 1})));
    EXPECT_TRUE(_looks_num(Value("2.5")));
    EXPECT_FALSE(_looks_num(Value()));
    EXPECT_FALSE(_looks_num(Value(Date::from_ymd(2025, 1, 1))));
}

// ---- paged query model ----------------------------------------------------------------------

class GridModel : public ::testing::Test {
protected:
    void SetUp() override {
        p_ = std::make_unique<core::store::Project>(dir_.path / "p.duckdb");
    }
    void exec(const std::string& sql) { p_->con.execute(sql); }
    // A result-like table of n rows: a, _row, _line, b.
    void result_table(int n) {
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
    std::size_t col(const LazyQueryModel& m, const std::string& name) {
        for (std::size_t i = 0; i < m.all_cols().size(); ++i)
            if (m.all_cols()[i] == name) return i;
        throw std::out_of_range(name);
    }

    saft_test::TempDir dir_{"grid"};
    std::unique_ptr<core::store::Project> p_;
};

TEST_F(GridModel, ColumnsCountAndOffsetPages) {
    result_table(1234);
    LazyQueryModel m(*p_, "SELECT a, _row, _line, b FROM r");
    EXPECT_EQ(m.all_cols(), (std::vector<std::string>{"a", "_row", "_line", "b"}));
    EXPECT_EQ(m.visible(), (std::vector<int>{2, 0, 3}));
    EXPECT_EQ(m.rowCount(), 1234);
    EXPECT_EQ(m.columnCount(), 3);

    const std::size_t built = m.queries();
    EXPECT_EQ(m.raw(0, 0).as_int(), 0);
    EXPECT_EQ(m.raw(499, 0).as_int(), 499);
    EXPECT_EQ(m.queries(), built + 1) << "rows 0 and 499 share page 0";
    EXPECT_EQ(m.raw(500, 0).as_int(), 500);
    EXPECT_EQ(m.queries(), built + 2);
    EXPECT_TRUE(m.is_cached(0) && m.is_cached(1));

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
    EXPECT_EQ(m.queries(), before);

    const auto d = m.row_dict(2);
    EXPECT_EQ(d.size(), 4u);
    EXPECT_EQ(d.at("_row").as_int(), 3);
    EXPECT_EQ(d.at("b").as_text(), "t2");
}

TEST_F(GridModel, EmptyQuery) {
    result_table(0);
    LazyQueryModel m(*p_, "SELECT * FROM r");
    EXPECT_EQ(m.rowCount(), 0);
    const auto d = m.row_dict(0);
    ASSERT_EQ(d.size(), 4u);
    for (const auto& [name, v] : d) EXPECT_TRUE(v.is_null()) << name;
    EXPECT_TRUE(m.is_cached(0));
}

TEST_F(GridModel, CacheIsFirstInFirstOut) {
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
    EXPECT_EQ(m.queries(), q + 2);
    EXPECT_FALSE(m.is_cached(1));
}

TEST_F(GridModel, KeysPagesFollowTheKeyOrderWithVatRows) {
    const int n = 1400;
    ledger(n);
    namespace S = core::schema;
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
    for (std::size_t r = 0; r < expected.size(); ++r) {
        const auto& e = expected.rows[r];
        ASSERT_EQ(m.raw(static_cast<std::int64_t>(r), row_col), e[expected.index("_row")]) << r;
        ASSERT_EQ(m.raw(static_cast<std::int64_t>(r), tax_col), e[expected.index("_tax_row")]) << r;
        ASSERT_EQ(m.raw(static_cast<std::int64_t>(r), code), e[expected.index("TaxCode")]) << r;
    }
    EXPECT_EQ(m.raw(500, col(m, "_rn")).as_int(), 501) << "page 1 starts at _rn 501";
    EXPECT_EQ(m.raw(499, col(m, "_rn")).as_int(), 500);
    EXPECT_TRUE(m._page(100).empty()) << "past the end: no range, no rows";
}

TEST_F(GridModel, KeysTableWithoutVatAndFilteredKeys) {
    exec("INSERT INTO customers (_row, _file, _line, CustomerID) SELECT range + 1, 0, range, 'C' || range FROM range(30)");
    namespace S = core::schema;
    // A filter with a bound parameter, as the data screen builds it: keys built beforehand.
    auto cur = p_->con.cursor();
    ui::models::build_keys(cur, S::line_keys_sql("customers") + " WHERE i.CustomerID LIKE ?", "k\"odd", {Value("C1%")});
    S::LineSqlOptions keyed;
    keyed.keys = "k\"odd";
    LazyOptions o;
    o.source_table = "customers";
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
    EXPECT_THROW(LazyQueryModel(*p_, S::line_with_tax_sql("customers", keyed), nullptr, o), core::db::DbError);
}

TEST_F(GridModel, OffsetPagingOnlyOverOneTableScan) {
    result_table(10);
    exec("CREATE TABLE u AS SELECT range::INT AS a FROM range(10)");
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
        if (c.accepted) EXPECT_NO_THROW(LazyQueryModel(*p_, c.query)) << c.query;
        else EXPECT_THROW(LazyQueryModel(*p_, c.query), std::invalid_argument) << c.query;
    }
}

TEST_F(GridModel, UserTextIsBoundNeverSpliced) {
    result_table(10);
    LazyOptions o;
    o.params = {Value("t1' OR '1'='1")};
    LazyQueryModel hostile(*p_, "SELECT * FROM r WHERE b = ?", nullptr, o);
    EXPECT_EQ(hostile.rowCount(), 0);
    o.params = {Value("t7")};
    LazyQueryModel m(*p_, "SELECT * FROM r WHERE b = ?", nullptr, o);
    ASSERT_EQ(m.rowCount(), 1);
    EXPECT_EQ(m.raw(0, 0).as_int(), 7);
}

TEST_F(GridModel, Headers) {
    ledger(3);
    exec("CREATE TABLE _issues (_table VARCHAR, _row BIGINT, col VARCHAR, rule_id VARCHAR)");
    exec("INSERT INTO _issues VALUES ('tax_info', 1, 'TaxCode', 'ANAF-I.01')");
    namespace S = core::schema;
    LazyOptions o;
    o.source_table = "gl_entries";
    o.keys = ui::models::KeysOption{S::line_keys_sql("gl_entries"), "k"};
    S::LineSqlOptions keyed;
    keyed.keys = "k";
    LazyQueryModel data(*p_, S::line_with_tax_sql("gl_entries", keyed), nullptr, o);
    ASSERT_TRUE(data.has_issues()) << "a flag on a VAT row of the table counts";
    EXPECT_EQ(data.visible().at(0), -1);
    EXPECT_EQ(text(data.headerData(0, Qt::Horizontal)), "Probleme");
    EXPECT_EQ(text(data.headerData(0, Qt::Horizontal, Qt::ToolTipRole)),
              "Testele care semnalează rândul. Celula cu problema este colorată.");
    EXPECT_EQ(text(data.headerData(1, Qt::Horizontal)), "Linia XML");
    EXPECT_FALSE(data.headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_EQ(text(data.headerData(2, Qt::Horizontal)), "JournalID");
    EXPECT_EQ(text(data.headerData(0, Qt::Vertical)), "1");
    EXPECT_EQ(text(data.headerData(10001, Qt::Vertical)), "10002");
    EXPECT_FALSE(data.headerData(0, Qt::Vertical, Qt::ToolTipRole).isValid());
    EXPECT_FALSE(data.headerData(999, Qt::Horizontal).isValid());

    // A result grid never has the issues column; its wrong-value columns are red.
    exec("CREATE TABLE f_x AS SELECT 'gl_entries' AS _table, 1::BIGINT AS _row, 10 AS _line, 5.0 AS \"Debit\"");
    LazyOptions r;
    r.fields = {"Debit"};
    LazyQueryModel result(*p_, "SELECT * FROM f_x", nullptr, r);
    EXPECT_FALSE(result.has_issues());
    EXPECT_EQ(result.columnCount(), 2);
    EXPECT_EQ(text(result.headerData(0, Qt::Horizontal)), "Linia XML");
    EXPECT_EQ(result.headerData(1, Qt::Horizontal, Qt::ForegroundRole).value<QBrush>().color(), ui::models::BAD_FG);
    EXPECT_FALSE(result.headerData(0, Qt::Horizontal, Qt::ForegroundRole).isValid());
}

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
    exec("INSERT INTO _edits VALUES (1, 'customers', 4, 'Name', 'A', 'B'), (2, 'tax_info', 9, 'TaxCode', NULL, '301101'), "
         "(3, 'customers', 4, 'expert:Address/City', 'X', 'Y'), (4, 'gl_entries', 2, 'Description', 'd', 'e')");
    LazyQueryModel result(*p_, "SELECT * FROM r");
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(result.pending().size(), 3u) << "every table in result mode, never expert corrections";
    EXPECT_EQ(result.pending().at({"tax_info", 9, "TaxCode"}), (P{"", "301101"}));

    LazyOptions o;
    o.source_table = "customers";
    LazyQueryModel data(*p_, "SELECT _row, _line, CustomerID FROM customers", nullptr, o);
    ASSERT_EQ(data.pending().size(), 1u);
    EXPECT_EQ(data.pending().at({"customers", 4, "Name"}), (P{"A", "B"}));
}

TEST_F(GridModel, FailingPageDrawsEmptyAndKeepsTheCache) {
    result_table(1200);
    LazyQueryModel m(*p_, "SELECT * FROM r");
    EXPECT_EQ(text(m.data(m.index(3, 1))), "3");
    exec("ALTER TABLE r RENAME TO r_away");
    const std::size_t q = m.queries();
    for (int c = 0; c < m.columnCount(); ++c) EXPECT_FALSE(m.data(m.index(700, c)).isValid());
    EXPECT_EQ(m.queries(), q + 1) << "one repaint of a failing page runs one query";
    EXPECT_EQ(m.cached_pages(), 1u);
    EXPECT_TRUE(m.is_cached(0));
    EXPECT_EQ(text(m.data(m.index(3, 1))), "3") << "cached pages still draw";
    EXPECT_THROW(m.raw(700, 0), core::db::DbError) << "a screen's own read gets the error";

    exec("ALTER TABLE r_away RENAME TO r");
    QCoreApplication::processEvents();  // the next turn of the event loop reads again
    EXPECT_EQ(text(m.data(m.index(700, 1))), "700");
}

TEST_F(GridModel, CellDisplay) {
    exec("CREATE TABLE f_y AS SELECT 12345::BIGINT AS n, 2.675::DECIMAL(20,3) AS m, DATE '2025-08-01' AS d, "
         "'  ' AS blank, NULL::VARCHAR AS nothing");
    LazyQueryModel m(*p_, "SELECT * FROM f_y");
    EXPECT_EQ(text(m.data(m.index(0, 0))), "12.345");
    EXPECT_EQ(text(m.data(m.index(0, 1))), "2,67");  // shown as its double, just below 2.675
    EXPECT_EQ(text(m.data(m.index(0, 2))), "01.08.2025");
    EXPECT_EQ(m.data(m.index(0, 0), Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_FALSE(m.data(m.index(0, 2), Qt::TextAlignmentRole).isValid());
    EXPECT_EQ(text(m.data(m.index(0, 3), Qt::EditRole)), "");
    EXPECT_EQ(text(m.data(m.index(0, 0), Qt::EditRole)), "12.345");
    EXPECT_FALSE(m.data(QModelIndex()).isValid());
}

// ---- frame model ----------------------------------------------------------------------------

TEST(FrameModel, Cells) {
    using core::ValueType;
    core::Frame f;
    f.columns = {"Nume", "Sumă", "Activ", "2025"};
    f.types = {ValueType::Text, ValueType::Double, ValueType::Bool, ValueType::Int};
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
    for (int role : {int(Qt::BackgroundRole), int(Qt::FontRole), int(Qt::ToolTipRole), int(Qt::ForegroundRole)})
        EXPECT_FALSE(m.data(m.index(0, 1), role).isValid());
    EXPECT_FALSE(m.data(QModelIndex()).isValid());
    EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_EQ(m.rowCount(m.index(0, 0)), 0);
}

TEST(FrameModel, EmptyFrames) {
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
