// The data screen: the section list, the reload with its filters and alternating keys tables, the
// failed reloads, the jump from the whole-file search and the row actions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <fstream>
#include <sstream>
#include <string>

#include "data_fixture.h"
#include "ui_support.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/ui/data_page.h"
#include "velmora_saft/ui/data_query.h"
#include "velmora_saft/ui/pages.h"
#include "velmora_saft/ui/safety.h"

namespace {

using namespace velmora_saft;
using core::Value;
using ui::models::LazyQueryModel;
using ui::pages::DataPage;
namespace P = ui::pages;

QString u(const char* s) { return QString::fromUtf8(s); }

const char* VAT_NOTE = " linii în XML; liniile cu mai multe blocuri de TVA (TaxInformation) apar pe câte un rând pentru "
                       "fiecare bloc";

std::string log_text() {
    std::ifstream in(ui::safety::log_path());
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

class DataPageTest : public saft_test::DataProjectTest {
protected:
    LazyQueryModel* model() const { return qobject_cast<LazyQueryModel*>(page_.grid->model()); }
    std::string keys() const { return model() ? model()->keys().value_or("") : ""; }
    std::int64_t rows() const { return model() ? model()->count() : -1; }
    QString item_text(const char* table) const {
        for (int i = 0; i < page_.sections->count(); ++i)
            if (page_.sections->item(i)->data(Qt::UserRole).toString() == table) return page_.sections->item(i)->text();
        return {};
    }
    void select(const char* table) {
        for (int i = 0; i < page_.sections->count(); ++i)
            if (page_.sections->item(i)->data(Qt::UserRole).toString() == table) page_.sections->setCurrentRow(i);
    }
    void type_search(const char* text) {
        page_.search->setText(u(text));
        QTest::keyClick(page_.search, Qt::Key_Return);
    }
    void choose_column(const char* name) { page_.col_filter->setCurrentIndex(page_.col_filter->findText(u(name))); }

    DataPage page_;
};

TEST_F(DataPageTest, SectionListCountsAndTheDefaultSection) {
    EXPECT_EQ(page_.grid->model(), nullptr);
    page_._load();  // before load: nothing
    EXPECT_EQ(page_.grid->model(), nullptr);

    page_.load(p_.get());
    QStringList names;
    for (int i = 0; i < page_.sections->count(); ++i) names << page_.sections->item(i)->data(Qt::UserRole).toString();
    EXPECT_EQ(names, (QStringList{"header", "customers", "gl_entries"}));  // never tax_info, nor empty tables
    EXPECT_EQ(item_text("header"), u("Antet (Header)\n1 rând"));
    EXPECT_EQ(item_text("customers"), u("Clienți (Customers)\n3 rânduri  ·  ⚠ 1 cu probleme"));
    // A line flagged on itself and on its blocks counts once; a flagged block counts its line.
    EXPECT_EQ(item_text("gl_entries"), u("Registru jurnal (GeneralLedgerEntries)\n1.000 de rânduri  ·  ⚠ 87 cu probleme"));
    EXPECT_EQ(page_.sections->item(2)->foreground().color(), QColor("#D42024"));
    EXPECT_EQ(page_.sections->item(0)->foreground().style(), Qt::NoBrush);

    // The ledger opens, one grid row per VAT block.
    EXPECT_EQ(page_.sections->currentRow(), 2);
    EXPECT_EQ(page_.title->text(),
              u("Registru jurnal (GeneralLedgerEntries)  ·  cu informațiile de TVA pe linie (TaxInformation)"));
    EXPECT_EQ(rows(), 1200);
    EXPECT_EQ(page_.count->text(), u("1.200 de rânduri  ·  1.000 de") + u(VAT_NOTE));
    EXPECT_EQ(keys(), "_data_view_keys_0");
    // Line 1's two blocks in the order of their row ids, then line 2's.
    const auto first = model()->row_dict(0), second = model()->row_dict(1);
    EXPECT_EQ(first.at("_row").as_int(), 1);
    EXPECT_EQ(second.at("_row").as_int(), 1);
    EXPECT_LT(first.at("_tax_row").as_int(), second.at("_tax_row").as_int());
    // The column chooser: "(alege)", the line's columns, then the VAT columns.
    const auto& gl = core::schema::by_name("gl_entries");
    ASSERT_EQ(page_.col_filter->count(), 1 + int(gl.cols.size()) + 11);
    EXPECT_EQ(page_.col_filter->itemText(0), u("(alege)"));
    EXPECT_FALSE(page_.col_filter->itemData(0).isValid());
    EXPECT_EQ(page_.col_filter->itemData(int(gl.cols.size()) + 2).toStringList(), (QStringList{"x", "TaxCode"}));
}

TEST_F(DataPageTest, EmptyLedgerOpensTheFirstSectionAndNoIssuesTableListsPlainCounts) {
    exec("DELETE FROM gl_entries; DROP TABLE _issues");
    page_.load(p_.get());
    EXPECT_EQ(page_.sections->currentRow(), 0);
    EXPECT_EQ(page_.title->text(), u("Antet (Header)"));
    EXPECT_EQ(item_text("customers"), u("Clienți (Customers)\n3 rânduri"));
    EXPECT_EQ(page_.sections->item(1)->foreground().style(), Qt::NoBrush);
}

TEST_F(DataPageTest, SearchColumnAndProblemFilters) {
    page_.load(p_.get());
    const struct {
        const char* search;
        std::int64_t rows;
    } searches[] = {
        {"1250,00", 2},      // the DECIMAL 1250.00 of line 7, on both its blocks
        {"1.250,00", 2},     // the same amount as the grid shows it
        {"O'Brien", 2},      // an apostrophe as typed (line 13, two blocks)
        {"\\", 2},           // a backslash is no escape character
        {"FV_1", 2},         // "_" stays a wildcard: finds FV-1
        {"zztaxonly", 200},  // the VAT columns are searched here
        {"qqzz", 0},
    };
    for (const auto& s : searches) {
        type_search(s.search);
        EXPECT_EQ(rows(), s.rows) << s.search;
        EXPECT_EQ(page_.count->text(),
                  QString::fromStdString(P::thousands(s.rows)) + u(s.rows == 200 ? " de rânduri care conțin „" : " rânduri care conțin „") + u(s.search) + u("”"));
    }
    // Blanks only: no condition, no " care conțin".
    type_search("   ");
    EXPECT_EQ(rows(), 1200);
    // Typing, or clearing the field, reloads nothing until Enter or "Caută".
    const std::string shown = keys();
    page_.search->setText(u("Linia 5"));
    page_.search->clear();
    page_.col_value->setText(u("4111"));
    EXPECT_EQ(keys(), shown);
    page_.col_value->clear();

    // Problems: a flagged line shows all its blocks, a flagged block only itself.
    page_.only_issues->setChecked(true);
    EXPECT_EQ(rows(), 80 * 2 + 7);
    EXPECT_EQ(page_.count->text(), u("167 de rânduri cu probleme"));
    type_search("Linia 12");
    EXPECT_EQ(rows(), 9 * 2);  // lines 121..129
    EXPECT_EQ(page_.count->text(), u("18 rânduri care conțin „Linia 12” cu probleme"));
    page_.only_issues->setChecked(false);
    type_search("");

    // A column chosen without a value does not reload; a value then filters that column alone.
    const std::string before = keys();
    choose_column("TaxCode");
    EXPECT_EQ(keys(), before);
    page_.col_value->setText(u(" zz "));
    QTest::keyClick(page_.col_value, Qt::Key_Return);
    EXPECT_EQ(rows(), 200);
    EXPECT_EQ(page_.count->text(), u("200 de rânduri"));  // no VAT note with a condition
    choose_column("Description");                    // a value typed: the change reloads
    EXPECT_EQ(rows(), 0);
    choose_column("(alege)");
    EXPECT_EQ(rows(), 1200);

    // Another section: the chooser starts over and holds that section's columns only.
    choose_column("AccountID");
    select("customers");
    EXPECT_EQ(page_.col_filter->currentIndex(), 0);
    EXPECT_TRUE(page_.col_value->text().isEmpty());
    EXPECT_EQ(page_.col_filter->count(), 1 + int(core::schema::by_name("customers").cols.size()));
    EXPECT_EQ(page_.title->text(), u("Clienți (Customers)"));
    EXPECT_EQ(page_.count->text(), u("3 rânduri"));
    page_.only_issues->setChecked(true);
    EXPECT_EQ(page_.count->text(), u("1 rând cu probleme"));
}

TEST_F(DataPageTest, KeysTablesAlternateAndUserTextIsNeverSpliced) {
    page_.load(p_.get());
    EXPECT_EQ(keys(), "_data_view_keys_0");
    type_search("Linia");
    EXPECT_EQ(keys(), "_data_view_keys_1");
    type_search("'; DROP TABLE customers; --");
    EXPECT_EQ(keys(), "_data_view_keys_0");
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(p_->count("customers"), 3);

    const auto q = P::keys_query(core::schema::by_name("gl_entries"),
                                 {"a'b", P::ColumnRef{"x", "TaxCode"}, "c,d", true});
    EXPECT_EQ(q.sql.find("a'b"), std::string::npos);
    ASSERT_EQ(q.params.size(), 3u);
    EXPECT_EQ(q.params[0].as_text(), "%a'b%");
    EXPECT_EQ(q.params[1].as_text(), "%c.d%");
    EXPECT_EQ(q.params[2].as_text(), "gl_entries");
    EXPECT_THROW(P::column_sql({"i; DROP", "x"}), std::invalid_argument);

    // A missing value is empty text between its two separators; numbers and dates as DuckDB writes them.
    exec("CREATE TEMP TABLE rt (a VARCHAR, b VARCHAR, c DECIMAL(20,2), d DATE); "
         "INSERT INTO rt VALUES ('ab', NULL, 1250.00, DATE '2025-01-15'), (NULL, NULL, NULL, NULL)");
    const std::string text = P::row_text_sql({{"i", "a"}, {"i", "b"}, {"i", "c"}, {"i", "d"}});
    const auto f = p_->sql("SELECT " + text + " FROM rt i");
    EXPECT_EQ(f.rows.at(0).at(0).as_text(), "ab  1250.00 2025-01-15");
    EXPECT_EQ(f.rows.at(1).at(0).as_text(), "   ");
    EXPECT_EQ(P::column_sql({"i", "a\"b"}), "i.\"a\"\"b\"");
}

TEST_F(DataPageTest, AFailedReloadNeverRebuildsTheKeysOnScreen) {
    // Ticking the box without _issues: the box unticks itself and the section shows unfiltered,
    // built into the table the grid was not reading.
    exec("DROP TABLE _issues");
    page_.load(p_.get());
    ASSERT_EQ(keys(), "_data_view_keys_0");
    page_.only_issues->setChecked(true);
    EXPECT_FALSE(page_.only_issues->isChecked());
    EXPECT_EQ(keys(), "_data_view_keys_1");
    EXPECT_EQ(rows(), 1200);
    type_search("Linia");
    EXPECT_EQ(keys(), "_data_view_keys_0");
}

TEST_F(DataPageTest, AFailedReloadWithTheBoxUntickedIsLoggedAndEmptiesTheGrid) {
    page_.load(p_.get());
    select("customers");
    ASSERT_EQ(page_.count->text(), u("3 rânduri"));
    const std::string on_screen = keys();
    exec("ALTER TABLE tax_info RENAME TO tax_info_gone");
    select("gl_entries");
    EXPECT_EQ(page_.grid->model(), nullptr);  // not the customers under the ledger's title
    EXPECT_TRUE(page_.count->text().isEmpty());
    EXPECT_EQ(page_.title->text(), u("Registru jurnal (GeneralLedgerEntries)"));
    EXPECT_NE(log_text().find("Datele fișierului: gl_entries"), std::string::npos);
    exec("ALTER TABLE tax_info_gone RENAME TO tax_info");
    select("customers");
    // The failed build turned back: the next one took the same name again, not the one that was on screen.
    EXPECT_NE(keys(), on_screen);
    EXPECT_EQ(rows(), 3);
}

TEST_F(DataPageTest, ShowSearch) {
    page_.load(p_.get());
    choose_column("AccountID");
    page_.col_value->setText(u("4111"));
    QTest::keyClick(page_.col_value, Qt::Key_Return);
    ASSERT_EQ(rows(), 600);  // odd lines: 100 with two blocks, 400 without

    // An unlisted table changes nothing.
    page_.only_issues->setChecked(true);
    const std::string before = keys();
    page_.show_search("tax_info", u("x"));
    EXPECT_TRUE(page_.only_issues->isChecked());
    EXPECT_TRUE(page_.search->text().isEmpty());
    EXPECT_EQ(keys(), before);

    // The same section: unticked without a second reload, the column filter kept.
    page_.show_search("gl_entries", u("Linia 99"));
    EXPECT_FALSE(page_.only_issues->isChecked());
    EXPECT_NE(keys(), before);  // one reload: the other table; two would have come back
    EXPECT_EQ(page_.col_filter->currentText(), u("AccountID"));
    EXPECT_EQ(rows(), 7);  // 99 (two blocks), 991, 993, 995, 997, 999
    EXPECT_EQ(page_.count->text(), u("7 rânduri care conțin „Linia 99”"));

    // Another section: the column filter starts over.
    page_.show_search("customers", u("brien"));
    EXPECT_EQ(page_.sections->currentItem()->data(Qt::UserRole).toString(), u("customers"));
    EXPECT_EQ(page_.col_filter->currentIndex(), 0);
    EXPECT_EQ(rows(), 1);

    EXPECT_EQ(page_.count->text(), u("1 rând care conține „brien”"));
    page_.grid->setModel(nullptr);
}

// Another project opens unfiltered; emptying a box with its clear button drops its filter; the
// typed term is shown as typed, never as markup.
TEST_F(DataPageTest, FiltersResetOnAnotherProjectAndOnClearing) {
    page_.load(p_.get());
    type_search("Linia 12");
    ASSERT_LT(rows(), 1200);
    page_.search->clear();  // what the ⊗ button does
    EXPECT_EQ(rows(), 1200);
    EXPECT_EQ(page_.count->text(), u("1.200 de rânduri  ·  1.000 de") + u(VAT_NOTE));

    choose_column("TaxCode");
    page_.col_value->setText(u("zz"));
    QTest::keyClick(page_.col_value, Qt::Key_Return);
    ASSERT_EQ(rows(), 200);
    page_.col_value->clear();
    EXPECT_EQ(rows(), 1200);

    type_search("<b>Linia 5</b>");
    EXPECT_EQ(page_.count->textFormat(), Qt::PlainText);
    EXPECT_EQ(page_.count->text(), u("0 rânduri care conțin „<b>Linia 5</b>”"));

    // Filters of every kind on the first project; the second opens with none.
    choose_column("AccountID");
    page_.col_value->setText(u("4"));
    page_.search->setText(u("Linia 1"));
    page_.only_issues->setChecked(true);
    ASSERT_LT(rows(), 1200);
    auto other = saft_test::empty_project(dir_ / "other");
    saft_test::fill_data_project(*other);
    page_.load(other.get());
    EXPECT_TRUE(page_.search->text().isEmpty());
    EXPECT_FALSE(page_.only_issues->isChecked());
    EXPECT_TRUE(page_.col_value->text().isEmpty());
    EXPECT_EQ(page_.col_filter->currentIndex(), 0);
    EXPECT_EQ(rows(), 1200);
    EXPECT_EQ(page_.count->text(), u("1.200 de rânduri  ·  1.000 de") + u(VAT_NOTE));
    page_.grid->setModel(nullptr);
}

// Scrolled far right with the current cell there, then another section: its grid starts at its
// first column and the current cell is one the user sees. Both ways round.
TEST_F(DataPageTest, AnotherSectionStartsAtItsFirstColumn) {
    page_.resize(1366, 768);
    page_.show();
    page_.load(p_.get());
    for (const char* table : {"customers", "gl_entries"}) {
        QScrollBar* bar = page_.grid->horizontalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        page_.grid->setCurrentIndex(model()->index(3, model()->columnCount() - 1));
        bar->setValue(bar->maximum());

        select(table);
        QApplication::processEvents();
        SCOPED_TRACE(table);
        EXPECT_EQ(page_.grid->horizontalScrollBar()->value(), 0);
        const QModelIndex current = page_.grid->currentIndex();
        ASSERT_TRUE(current.isValid());
        EXPECT_EQ(current.row(), 0);
        EXPECT_TRUE(page_.grid->viewport()->rect().contains(page_.grid->visualRect(current)));
    }
    // A filter on the same section leaves the columns scrolled; the current cell is still in view.
    QScrollBar* bar = page_.grid->horizontalScrollBar();
    bar->setValue(bar->maximum() / 2);
    type_search("Linia 1");
    EXPECT_GT(page_.grid->horizontalScrollBar()->value(), 0);
    EXPECT_TRUE(page_.grid->viewport()->rect().intersects(page_.grid->visualRect(page_.grid->currentIndex())));

    page_.search->clear();
    page_.grid->horizontalScrollBar()->setValue(page_.grid->horizontalScrollBar()->maximum());
    select("customers");
    saft_test::save_shot(page_, "DataPage_section_change_1366x768", 1366, 768);
    page_.grid->setModel(nullptr);
}

TEST_F(DataPageTest, PictureForAPerson) {
    page_.load(p_.get());
    page_.search->setText(u("Linia 1"));
    QTest::keyClick(page_.search, Qt::Key_Return);
    saft_test::save_shot(page_, "DataPage", 1400, 760);
}

// Row actions on a project read from a file: a typed cell and the XML line of a VAT-block row.
TEST(DataPageActions, TypedCellAndXmlLine) {
    saft_test::TempDir dir("datapage-actions");
    const auto xml = dir.path / "d406.xml";
    saft_test::D406Spec spec;
    spec.gl_line_extra =
        "<TaxInformation><TaxType>300</TaxType><TaxCode>310309</TaxCode><TaxAmount><Amount>19.00</Amount></TaxAmount>"
        "</TaxInformation><TaxInformation><TaxType>300</TaxType><TaxCode>310310</TaxCode><TaxAmount><Amount>9.00"
        "</Amount></TaxAmount></TaxInformation>";
    saft_test::write_text(xml, saft_test::d406_xml(spec));
    core::store::BuildOptions o;
    o.db_path = dir.path / "p.duckdb";
    o.reuse = false;
    auto project = core::store::Project::build({xml}, o);
    P::seams().box = [](P::BoxKind, QWidget*, const QString&, const QString&) { return QMessageBox::Yes; };
    QStringList titles;
    P::seams().exec = [&](QDialog& d) {
        titles << d.windowTitle();
        return 0;
    };
    {
        DataPage page;
        QSignalSpy changed(&page, &DataPage::edits_changed);
        page.load(project.get());
        auto* m = qobject_cast<LazyQueryModel*>(page.grid->model());
        ASSERT_NE(m, nullptr);
        ASSERT_GE(m->count(), 3);  // the first line's two blocks, then the second line
        ASSERT_TRUE(m->on_edit);
        const auto src = m->row_dict(0);
        EXPECT_TRUE(page._inline_edit({"gl_entries", src.at("_row").as_int(), "Description"}, "Încasare"));
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(editor::model::count_edits(*project), 1);
        EXPECT_FALSE(page._inline_edit({"gl_entries", src.at("_row").as_int(), "Description"}, "D"));  // unchanged
        EXPECT_EQ(changed.count(), 1);

        // "Vezi în XML" on the second block's row opens the line's own line, not the block's.
        page.grid->setCurrentIndex(m->index(1, 0));
        page.btn_xml->click();
        const auto line = m->row_dict(1).at("_line").as_int();
        EXPECT_EQ(titles, QStringList{"d406.xml — linia " + QString::number(line)});
        page._show_xml(QModelIndex());
        EXPECT_EQ(titles.size(), 1);
    }
    P::seams() = {};
}

}  // namespace
