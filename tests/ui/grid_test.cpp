// The standard grid and column fitting; pictures of a data grid and a small table.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QPointer>
#include <QStandardItemModel>
#include <QTableView>

#include <memory>
#include <string>

#include "d406_fixture.h"
#include "ui_support.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/ui/grid.h"
#include "velmora_saft/ui/models.h"

namespace {

using namespace velmora_saft;
namespace grid = ui::grid;
using core::Value;

TEST(Grid, StandardSettings) {
    std::unique_ptr<QTableView> t(grid::table_view());
    EXPECT_EQ(t->model(), nullptr);
    // Without a parent the view belongs to the caller, here the unique_ptr.
    EXPECT_EQ(t->parent(), nullptr);
    EXPECT_TRUE(t->alternatingRowColors());
    EXPECT_EQ(t->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(t->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(t->verticalHeader()->defaultSectionSize(), 26);
    EXPECT_TRUE(t->verticalHeader()->isHidden());
    EXPECT_FALSE(t->horizontalHeader()->stretchLastSection());
    EXPECT_EQ(t->horizontalHeader()->defaultSectionSize(), 130);
    EXPECT_FALSE(t->wordWrap());
}

// One short column and one of 200 characters.
core::Frame wide_frame(int rows) {
    core::Frame f;
    f.columns = {"n", "text"};
    f.types = {core::ValueType::Int, core::ValueType::Text};
    // Row i holds the number i and 200 wide letters, far more than any cap used here. With rows =
    // 0 only the columns remain.
    for (int i = 0; i < rows; ++i) f.rows.push_back({Value(i), Value(std::string(200, 'W'))});
    return f;
}

TEST(Grid, FitColumnsCapsWideColumns) {
    std::unique_ptr<QTableView> t(grid::table_view());
    t->setModel(new ui::models::FrameModel(wide_frame(5), t.get()));
    grid::fit_columns(t.get());
    // Qt measures at most this many rows when it fits a column, so the cost does not grow with the
    // table.
    EXPECT_EQ(t->horizontalHeader()->resizeContentsPrecision(), 60);
    // 320 is the cap when none is passed; the second call below passes 260 instead. The narrow
    // column lies under both and keeps its width.
    EXPECT_EQ(t->columnWidth(1), 320) << "a 200-character column is capped";
    const int narrow = t->columnWidth(0);
    EXPECT_GT(narrow, 0);
    EXPECT_LT(narrow, 130) << "fitted to its contents, never widened";
    grid::fit_columns(t.get(), 260);
    EXPECT_EQ(t->columnWidth(1), 260);
    EXPECT_EQ(t->columnWidth(0), narrow);

    // Without rows the headers decide, and the cap still holds.
    core::Frame empty;
    // The 120-character header alone has to go beyond the cap, as there are no cells to measure.
    empty.columns = {"a", std::string(120, 'H')};
    empty.types = {core::ValueType::Text, core::ValueType::Text};
    grid::replace_model(t.get(), new ui::models::FrameModel(empty, t.get()));
    grid::fit_columns(t.get());
    EXPECT_LT(t->columnWidth(0), 130);
    EXPECT_EQ(t->columnWidth(1), 320);
}

TEST(Grid, ReplaceModelDisposesOfTheOldOneLater) {
    std::unique_ptr<QTableView> t(grid::table_view());
    // The QPointer turns null when the model is destroyed, which makes the moment of deletion
    // visible.
    QPointer<QAbstractItemModel> first = new ui::models::FrameModel(wide_frame(1), t.get());
    // It lives on the stack and has no parent, so deleting it from replace_model would be an
    // error; the last line still uses it.
    QStandardItemModel foreign;  // not owned by the grid: left alone
    grid::replace_model(t.get(), first);
    grid::replace_model(t.get(), &foreign);
    EXPECT_FALSE(first.isNull()) << "still alive until the event loop turns";
    // No event loop runs in this test, so the deferred deletions are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    grid::replace_model(t.get(), new ui::models::FrameModel(wide_frame(1), t.get()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(foreign.rowCount(), 0);  // alive
}

// Pictures for a person to look at: a data grid with VAT rows and a small table.
TEST(Grid, Pictures) {
    saft_test::TempDir dir("grid-shot");
    core::store::Project p(dir.path / "p.duckdb");
    // Forty lines in pairs: even range values are debits on 4111, odd ones credits on 707, and two
    // neighbours share a transaction. For range = 2 this gives _row 3, _line 134, transaction T1,
    // date 2025-01-17 and invoice 1002.
    p.con.execute(
        "INSERT INTO gl_entries (_row, _file, _line, JournalID, TransactionID, TransactionDate, AccountID, "
        "Description, DebitAmount, CreditAmount) "
        "SELECT range + 1, 0, 120 + 7 * range, 'J1', 'T' || (range // 2), DATE '2025-01-15' + range::INT, "
        "CASE range % 2 WHEN 0 THEN '4111' ELSE '707' END, 'Factura nr. ' || (1000 + range), "
        "CASE range % 2 WHEN 0 THEN (range * 1234.5 + 0.125)::DECIMAL(20,2) END, "
        "CASE range % 2 WHEN 1 THEN (range * 1234.5)::DECIMAL(20,2) END FROM range(40)");
    // _parent runs 2, 4, … 40, so the twenty tax rows hang on the credit lines only. For range = 3
    // the parent is row 8 and the amount 57.00.
    p.con.execute(
        "INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxType, TaxCode, TaxPercentage, TaxAmount) "
        "SELECT range + 1, 0, 0, range * 2 + 2, 'gl_entries', '300', '301101', 19, (range * 19.0)::DECIMAL(20,2) "
        "FROM range(20)");
    namespace S = core::schema;
    S::LineSqlOptions keyed;
    // The same name is given to the model's KeysOption below; the two must agree, because the row
    // query refers to the keys by it.
    keyed.keys = "_data_view_keys_0";
    ui::models::LazyOptions o;
    o.source_table = "gl_entries";
    o.keys = ui::models::KeysOption{S::line_keys_sql("gl_entries"), "_data_view_keys_0"};
    std::unique_ptr<QTableView> t(grid::table_view());
    auto* m = new ui::models::LazyQueryModel(p, S::line_with_tax_sql("gl_entries", keyed), t.get(), o);
    t->setModel(m);
    grid::fit_columns(t.get());
    for (int c = 0; c < m->columnCount(); ++c) {  // the picture leaves out the empty columns
        bool empty = true;
        // The scan of a column stops at its first filled cell; a column is hidden only if all of
        // its rows show no text.
        for (int r = 0; r < m->rowCount() && empty; ++r) empty = m->data(m->index(r, c)).toString().isEmpty();
        t->setColumnHidden(c, empty);
    }
    saft_test::save_shot(*t, "LazyQueryModel", 1400, 420);
    // Twenty lines have a tax row and twenty have none, so 40 shows that joining the tax neither
    // drops nor repeats a line.
    EXPECT_EQ(m->rowCount(), 40);

    std::unique_ptr<QTableView> small(grid::table_view());
    core::Frame f;
    f.columns = {"Rând D300", "Bază", "TVA", "Diferență"};
    f.types = {core::ValueType::Text, core::ValueType::Double, core::ValueType::Decimal, core::ValueType::Double};
    // The second row has the awkward numbers: a negative that rounds to zero at two decimals, and
    // a NaN.
    f.rows = {{Value("9"), Value(123456.789), Value(core::Decimal{2345678, 2}), Value(0.0)},
              {Value("24"), Value(-0.001), Value(core::Decimal{-150, 2}), Value(std::nan(""))}};
    small->setModel(new ui::models::FrameModel(f, small.get()));
    grid::fit_columns(small.get());
    saft_test::save_shot(*small, "FrameModel", 520, 140);
}

}  // namespace
