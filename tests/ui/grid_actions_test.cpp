// Corrections from a grid (a typed cell, the row dialog) and the grid's right-click menu, on a
// project built from a small declaration; every modal step is answered through the pages' seams.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QContextMenuEvent>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "d406_fixture.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/ui/edit_dialog.h"
#include "velmora_saft/ui/grid.h"
#include "velmora_saft/ui/models.h"
#include "velmora_saft/ui/pages.h"
#include "velmora_saft/ui/xml_viewer.h"

namespace {

using namespace velmora_saft;
using core::Value;
namespace P = ui::pages;
namespace M = editor::model;
namespace fs = std::filesystem;
using ui::models::LazyQueryModel;

// One message box as a test sees it. Boxes reach the list by two routes, the pages' box seam and
// the dialog's notify hook, and both are reduced to this form.
struct Box {
    P::BoxKind kind;
    QString title;
    QString text;
};

// Builds a new project from a generated XML file for each test and catches every box the pages or
// the edit dialog raise, so no test waits for a click. A test sets answer_ before the call, then
// checks boxes_ and the number of stored edits.
class GridActions : public ::testing::Test {
protected:
    void SetUp() override {
        xml_ = dir_.path / "d406.xml";
        saft_test::write_text(xml_, saft_test::d406_xml({}));
        core::store::BuildOptions o;
        o.db_path = dir_.path / "p.duckdb";
        o.reuse = false;
        project_ = core::store::Project::build({xml_}, o);
        // The lowest row id is read from the project instead of being assumed, and the tests
        // address this one record through it.
        gl_ = project_->scalar("SELECT min(_row) FROM gl_entries").as_int();
        // The seam returns answer_ at the moment of the call, so a test can change the reply
        // between two steps.
        P::seams().box = [this](P::BoxKind k, QWidget*, const QString& t, const QString& x) {
            boxes_.push_back({k, t, x});
            return answer_;
        };
        // notify belongs to the class, not to one dialog, so a replacement outlives the test. The
        // old value is kept for TearDown. The hook drops the icon and records Information whatever
        // icon was asked for.
        saved_notify_ = ui::edit_dialog::EditDialog::notify;
        ui::edit_dialog::EditDialog::notify = [this](QWidget*, QMessageBox::Icon, const QString& t, const QString& x) {
            boxes_.push_back({P::BoxKind::Information, t, x});
        };
    }
    void TearDown() override {
        // Both hooks capture this fixture, so leaving them set would let a later test call into a
        // destroyed object. Assigning an empty value also clears the exec and menu seams that
        // single tests install.
        P::seams() = {};
        ui::edit_dialog::EditDialog::notify = saved_notify_;
    }
    std::int64_t stored() { return M::count_edits(*project_); }

    saft_test::TempDir dir_{"grid-actions"};
    fs::path xml_;
    // Declared after dir_ and therefore destroyed before it: the project goes away while the
    // directory holding its database file still exists.
    std::unique_ptr<core::store::Project> project_;
    std::int64_t gl_ = 0;
    std::vector<Box> boxes_;
    QMessageBox::StandardButton answer_ = QMessageBox::Ok;
    ui::edit_dialog::EditDialog::Notify saved_notify_;
    QWidget page_;
};

// ---- a typed cell ---------------------------------------------------------------------------

TEST_F(GridActions, InlineEditIgnoresTheValueTheFileHolds) {
    EXPECT_FALSE(P::inline_edit(&page_, *project_, {"gl_entries", gl_, "Description"}, "D"));
    // The amount is typed with a decimal comma and still counts as unchanged, so it is neither
    // refused nor stored.
    EXPECT_FALSE(P::inline_edit(&page_, *project_, {"gl_entries", gl_, "DebitAmount"}, "119,00"));
    // An empty text for a field the file does not have.
    EXPECT_FALSE(P::inline_edit(&page_, *project_, {"gl_entries", gl_, "CustomerID"}, ""));
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(stored(), 0);
}

TEST_F(GridActions, InlineEditShowsTheModelsRefusalsWordForWord) {
    // Three different refusals: a table that cannot be corrected, a row id that is not there, and
    // a text that is no amount. The first is checked as Information, the unparsable value as
    // Warning with its own title.
    EXPECT_FALSE(P::inline_edit(&page_, *project_, {"nomen_x", 1, "A"}, "1"));
    EXPECT_FALSE(P::inline_edit(&page_, *project_, {"gl_entries", 99999, "Description"}, "x"));
    EXPECT_FALSE(P::inline_edit(&page_, *project_, {"gl_entries", gl_, "DebitAmount"}, "doi lei"));
    ASSERT_EQ(boxes_.size(), 3u);
    EXPECT_EQ(boxes_[0].kind, P::BoxKind::Information);
    EXPECT_EQ(boxes_[0].title, "Corectare");
    EXPECT_EQ(boxes_[0].text, "Această secțiune nu se poate corecta.");
    EXPECT_EQ(boxes_[1].text, "Rândul nu mai există în analiză.");
    EXPECT_EQ(boxes_[2].kind, P::BoxKind::Warning);
    EXPECT_EQ(boxes_[2].title, "Valoare respinsă");
    // The expected text is taken from the model's own validation, so this test keeps holding when
    // the wording of that refusal changes.
    const auto e = M::make_edit(*project_, "gl_entries", gl_, "DebitAmount", "doi lei");
    EXPECT_EQ(boxes_[2].text, QString::fromStdString(*M::validate(*project_, e).error));
    EXPECT_EQ(stored(), 0);
}

TEST_F(GridActions, InlineEditAsksAboutWarningsAndStoresOnlyOnYes) {
    // An account outside the chart of accounts and outside the nomenclature: warnings, no refusal.
    const auto e = M::make_edit(*project_, "gl_entries", gl_, "AccountID", "9999");
    const auto v = M::validate(*project_, e);
    // The precondition of the whole test: an error would end in a refusal and an empty warning
    // list would store at once, and in neither case would the question be asked.
    ASSERT_FALSE(v.error);
    ASSERT_FALSE(v.warnings.empty());
    std::string want;
    // Warnings are separated by a blank line and the question follows after another. Two warnings
    // A and B give "A", blank line, "B", blank line, then the question.
    for (const auto& w : v.warnings) want += (want.empty() ? "" : "\n\n") + w;
    want += "\n\nSalvați corectura totuși?";

    // No comes first, so the count of 0 shows that nothing was written before the answer. Typing
    // the same value again asks again, which makes two boxes in total.
    answer_ = QMessageBox::No;
    EXPECT_FALSE(P::inline_edit(&page_, *project_, {"gl_entries", gl_, "AccountID"}, "9999"));
    EXPECT_EQ(stored(), 0);
    answer_ = QMessageBox::Yes;
    EXPECT_TRUE(P::inline_edit(&page_, *project_, {"gl_entries", gl_, "AccountID"}, "9999"));
    EXPECT_EQ(stored(), 1);
    ASSERT_EQ(boxes_.size(), 2u) << "one question per typed value";
    for (const auto& b : boxes_) {
        EXPECT_EQ(b.kind, P::BoxKind::Question);
        EXPECT_EQ(b.title, "Verificați valoarea");
        EXPECT_EQ(b.text, QString::fromStdString(want));
    }
    // A clean value is stored without a box.
    EXPECT_TRUE(P::inline_edit(&page_, *project_, {"gl_entries", gl_, "Description"}, "Încasare"));
    EXPECT_EQ(boxes_.size(), 2u);
    // Corrections of two different fields of one row count as two edits.
    EXPECT_EQ(stored(), 2);
}

// ---- the row dialog -------------------------------------------------------------------------

TEST_F(GridActions, EditRecordNeedsARecordRow) {
    int opened = 0;
    // The comma expression counts the call and returns 0, the value of QDialog::Rejected. The
    // counter must stay at 0, because the record is checked before a dialog is run.
    P::seams().exec = [&](QDialog&) { return ++opened, 0; };
    // Each record lacks one thing: the table name, a table that holds correctable records, or the
    // row id, which is null in the last. All three end in the same NO_RECORD text.
    EXPECT_FALSE(P::edit_record(&page_, *project_, {{"_row", Value(gl_)}}));
    EXPECT_FALSE(P::edit_record(&page_, *project_, {{"_table", Value("_xml_checks")}, {"_row", Value(gl_)}}));
    EXPECT_FALSE(P::edit_record(&page_, *project_, {{"_table", Value("gl_entries")}, {"_row", Value()}}));
    EXPECT_EQ(opened, 0);
    ASSERT_EQ(boxes_.size(), 3u);
    for (const auto& b : boxes_) {
        EXPECT_EQ(b.title, "Corectare");
        EXPECT_EQ(b.text, QString::fromUtf8(P::NO_RECORD));
    }
}

TEST_F(GridActions, EditRecordIsTrueOnlyWhenTheDialogStored) {
    std::vector<std::pair<std::string, std::int64_t>> seen;
    bool save = false;
    P::seams().exec = [&](QDialog& d) {
        // The cast to a reference throws if some other dialog is run, so the test fails here
        // instead of going on with the wrong window.
        auto& e = dynamic_cast<ui::edit_dialog::EditDialog&>(d);
        seen.push_back(e.cur());
        // The cast to int gives both returns of the lambda the same type, which the deduced return
        // type requires.
        if (!save) return static_cast<int>(QDialog::Rejected);
        e.field("Description")->input->setText("Încasare");
        // Saving has to come before result() is read, since that value is what tells edit_record
        // how the dialog ended.
        e._save();
        return e.result();
    };
    // A row id delivered as a real number is the same row.
    const P::Record rec{{"_table", Value("gl_entries")}, {"_row", Value(static_cast<double>(gl_))}};
    EXPECT_FALSE(P::edit_record(&page_, *project_, rec));
    EXPECT_EQ(stored(), 0);
    save = true;
    EXPECT_TRUE(P::edit_record(&page_, *project_, rec));
    EXPECT_EQ(stored(), 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<std::string, std::int64_t>{"gl_entries", gl_}));
}

// ---- the menu -------------------------------------------------------------------------------

// A top-level window that offers the whole-file search, as the main window does.
class SearchWindow : public QWidget, public P::GlobalSearchHost {
public:
    // Only records the term, in call order, so a test can check what was searched and that a
    // search was started.
    void global_search(const QString& term) override { terms.push_back(term); }
    QStringList terms;
};

// The grid model with every cell editable, as a model with on_edit set makes file fields.
class EditableModel : public LazyQueryModel {
public:
    using LazyQueryModel::LazyQueryModel;
    // Adds the one flag to whatever the base model reports. A Qt view opens an editor only for a
    // cell that carries it.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return LazyQueryModel::flags(index) | Qt::ItemIsEditable;
    }
};

// Puts the grid in a window that can search and replaces the popup with a seam: it records the
// entries the menu would show, then "clicks" the one a test named in choose_. Tests therefore set
// choose_ first, raise the menu, and read entries_ and the effects afterwards.
class GridMenu : public GridActions {
protected:
    void SetUp() override {
        GridActions::SetUp();
        // Values picked for the menu tests: the amount has a thousands separator on screen but not
        // in the search term, and the description has 31 characters, enough to be shortened. The
        // update runs before any model reads the table.
        project_->con.execute("UPDATE gl_entries SET DebitAmount = 1194.50, "
                              "Description = 'abcdefghijklmnopqrstuvwxyzăâîșț' WHERE _row = " + std::to_string(gl_));
        grid_ = ui::grid::table_view();
        auto* lay = new QVBoxLayout(&window_);
        // The layout makes window_ the grid's parent, so the grid is freed with it and its
        // top-level window is a search host.
        lay->addWidget(grid_);
        window_.resize(900, 300);
        P::seams().menu = [this](QMenu& menu, const QPoint& at) -> QAction* {
            at_ = at;
            // Cleared at every menu, so entries_ describes the last one only. If no menu opens,
            // the old content stays, which is why some tests clear it themselves.
            entries_.clear();
            for (QAction* a : menu.actions())
                entries_.push_back({a->isSeparator() ? QString("—") : a->text(), a->isEnabled()});
            // The first entry whose text starts with choose_ is returned. The check for an empty
            // choose_ matters because every string starts with the empty one; without it an
            // untouched choose_ would trigger the first entry instead of dismissing the menu.
            for (QAction* a : menu.actions())
                if (!choose_.isEmpty() && a->text().startsWith(choose_)) return a;
            return nullptr;
        };
        // The menu receives a function for the project, not a pointer, so a test can take the
        // project away after the menu is wired by clearing with_project_.
        P::grid_menu(&page_, grid_, [this] { return with_project_ ? project_.get() : nullptr; },
                     [this] { ++after_edit_; });
    }
    template <class Model = LazyQueryModel>
    Model* show_model() {
        // The query carries _row and _table beside the visible fields, since a record without them
        // cannot be opened for correction. The model is a child of the grid; setModel does not
        // delete the previous one, so that stays until the grid goes.
        auto* m = new Model(*project_,
                            "SELECT _row, _file, _line, 'gl_entries' AS _table, Description, DebitAmount, "
                            "TransactionDate FROM gl_entries",
                            grid_);
        grid_->setModel(m);
        window_.show();
        return m;
    }
    // Right click on the cell of the first row under the header `name`.
    void right_click(const QString& name, int row = 0) {
        // Columns are found by header text, so the tests do not depend on their order. The signal
        // carries viewport coordinates, which is what visualRect returns. FAIL() leaves only this
        // helper, not the test that called it.
        for (int c = 0; c < grid_->model()->columnCount(); ++c)
            if (grid_->model()->headerData(c, Qt::Horizontal).toString() == name) {
                emit grid_->customContextMenuRequested(grid_->visualRect(grid_->model()->index(row, c)).center());
                return;
            }
        FAIL() << name.toStdString();
    }
    int column(const QString& name) {
        for (int c = 0; c < grid_->model()->columnCount(); ++c)
            if (grid_->model()->headerData(c, Qt::Horizontal).toString() == name) return c;
        // With -1 the caller's index() yields an invalid index, not a wrong cell.
        return -1;
    }

    SearchWindow window_;
    QTableView* grid_ = nullptr;
    bool with_project_ = true;
    QString choose_;
    std::vector<std::pair<QString, bool>> entries_;
    QPoint at_;
    int after_edit_ = 0;
};

// From the keyboard, as on Windows: Shift+F10 and the Menu key both open the menu of the current
// cell, at that cell, also when it was scrolled out of view.
TEST_F(GridMenu, ShiftF10AndTheMenuKeyOpenTheMenuOfTheCurrentCell) {
    show_model();
    QApplication::setActiveWindow(&window_);
    grid_->setFocus();
    // Focus is only reported while the application has an active window, hence the activation
    // before setFocus and the hard check here.
    ASSERT_EQ(QApplication::focusWidget(), grid_);
    // Row 1 rather than row 0, so a menu that fell back to the first row would be noticed.
    const QModelIndex cell = grid_->model()->index(1, column("Description"));
    const QString shown = grid_->model()->data(cell).toString();
    ASSERT_FALSE(shown.isEmpty());
    const auto menu_key = [&] {
        // What the platform sends for the Menu key: a keyboard context-menu event at the cursor.
        const QPoint at = grid_->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent e(QContextMenuEvent::Keyboard, at, grid_->mapToGlobal(at));
        QApplication::sendEvent(grid_, &e);
    };
    const std::pair<const char*, std::function<void()>> keys[] = {
        {"Shift+F10", [&] { QTest::keyClick(grid_, Qt::Key_F10, Qt::ShiftModifier); }},
        {"Menu", menu_key},
    };
    choose_ = "Copiază";
    for (const auto& [name, press] : keys) {
        grid_->setCurrentIndex(cell);
        // The entries and the clipboard are emptied before each key; otherwise the second key
        // could pass on what the first one left behind.
        entries_.clear();
        QApplication::clipboard()->clear();
        press();
        ASSERT_EQ(entries_.size(), 7u) << name;
        EXPECT_EQ(QApplication::clipboard()->text(), shown) << name << ": the current cell's value";
        // The seam receives a global position, so it is mapped back to the viewport before it is
        // compared: first that it is visible, then that it hits the cell.
        EXPECT_TRUE(grid_->viewport()->rect().contains(grid_->viewport()->mapFromGlobal(at_))) << name;
        EXPECT_EQ(grid_->indexAt(grid_->viewport()->mapFromGlobal(at_)), cell) << name << ": the menu opens at the cell";
    }
    // Shift+F10 with the current cell scrolled away brings it back before the menu opens.
    grid_->setCurrentIndex(cell);
    // The low window leaves little room for rows, so scrolling to the bottom can push row 1 out at
    // the top.
    window_.resize(900, 120);
    grid_->scrollToBottom();
    entries_.clear();
    QTest::keyClick(grid_, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_EQ(entries_.size(), 7u);
    EXPECT_EQ(grid_->indexAt(grid_->viewport()->mapFromGlobal(at_)), cell);
}

TEST_F(GridMenu, EntriesInOrderCopyAndSearch) {
    show_model();
    choose_ = "Copiază";
    right_click("DebitAmount");
    // The full menu, separators included, and its positions: later tests rely on copy at 0, search
    // at 1 and the cell editor at 3. The cell editor is disabled because this model's cells are
    // not editable.
    const std::vector<std::pair<QString, bool>> want = {
        {"Copiază valoarea", true},
        {"Caută „1194.5” în tot fișierul…", true},
        {"—", true},
        {"Corectează celula (dublu-clic)", false},
        {"Fereastra de corectare a rândului…", true},
        {"—", true},
        {"Vezi rândul în fișierul XML", true},
    };
    EXPECT_EQ(entries_, want);
    EXPECT_EQ(QApplication::clipboard()->text(), "1.194,50") << "the screen form is copied";

    choose_ = "Caută";
    right_click("DebitAmount");
    // The search term uses the plain form with a point and no trailing zero, unlike the copied
    // text: 1194.50 is searched as "1194.5".
    EXPECT_EQ(window_.terms, QStringList{"1194.5"});

    // 31 characters: shown cut to 29 and "…", searched whole.
    right_click("Description");
    // The 26 letters plus "ăâî" make 29, so the cut counts characters and not UTF-8 bytes, where
    // each of those three letters takes two.
    EXPECT_EQ(entries_[1].first, "Caută „abcdefghijklmnopqrstuvwxyzăâî…” în tot fișierul…");
    EXPECT_EQ(window_.terms.last(), "abcdefghijklmnopqrstuvwxyzăâîșț");

    // With nothing chosen the menu is dismissed, so only the caption is checked.
    choose_.clear();
    right_click("TransactionDate");
    EXPECT_EQ(entries_[1].first, "Caută „2025-01-15” în tot fișierul…");
    EXPECT_EQ(after_edit_, 0);
}

TEST_F(GridMenu, NoMenuOffACellWithoutAProjectOrOverAnotherModel) {
    show_model();
    emit grid_->customContextMenuRequested(QPoint(5, grid_->viewport()->height() - 3));  // below the rows
    EXPECT_TRUE(entries_.empty());
    // The grid and model are unchanged; only the project function now returns null, and that alone
    // must keep the menu away.
    with_project_ = false;
    right_click("DebitAmount");
    EXPECT_TRUE(entries_.empty());
    with_project_ = true;
    // A valid cell of a FrameModel, so the missing menu comes from the kind of model and not from
    // the position.
    core::Frame f;
    f.columns = {"a"};
    f.types = {core::ValueType::Int};
    f.rows = {{Value(1)}};
    grid_->setModel(new ui::models::FrameModel(f, grid_));
    emit grid_->customContextMenuRequested(grid_->visualRect(grid_->model()->index(0, 0)).center());
    EXPECT_TRUE(entries_.empty());
}

TEST_F(GridMenu, SearchNeedsAHostWindowAndATerm) {
    // The same grid in a plain window: the search is offered but disabled.
    QWidget plain;
    auto* lay = new QVBoxLayout(&plain);
    // Adding the grid to this layout moves it out of window_. The plain window then owns it and
    // destroys it at the end of the test body. show_model shows window_ only, so plain is shown
    // separately.
    lay->addWidget(grid_);
    show_model();
    plain.show();
    right_click("DebitAmount");
    ASSERT_EQ(entries_.size(), 7u);
    EXPECT_FALSE(entries_[1].second);
    project_->con.execute("UPDATE gl_entries SET Description = NULL");
    // A second model is set so that the grid reads the rows as they are after the update.
    auto* m = show_model();
    (void)m;
    right_click("Description");
    EXPECT_EQ(entries_[0], (std::pair<QString, bool>{"Copiază valoarea", false}));
    EXPECT_EQ(entries_[1], (std::pair<QString, bool>{"Caută „” în tot fișierul…", false}));
}

TEST_F(GridMenu, CellEntryOpensTheEditorOfAnEditableCell) {
    show_model<EditableModel>();
    choose_ = "Corectează celula";
    right_click("Description");
    EXPECT_TRUE(entries_[3].second);
    bool editing = false;
    // The view creates its cell editor as a child of the viewport, so a visible line edit there
    // means that editing has begun.
    for (auto* e : grid_->viewport()->findChildren<QLineEdit*>()) editing |= e->isVisible();
    EXPECT_TRUE(editing);
}

TEST_F(GridMenu, RowEntryReloadsPendingAndCallsAfterEditOnlyWhenStored) {
    auto* m = show_model();
    bool save = false;
    P::seams().exec = [&](QDialog& d) {
        auto& e = dynamic_cast<ui::edit_dialog::EditDialog&>(d);
        if (!save) return static_cast<int>(QDialog::Rejected);
        e.field("Description")->input->setText("Încasare");
        e._save();
        return e.result();
    };
    int repaints = 0;
    // Counts layoutChanged as the sign that the model was told to redraw.
    QObject::connect(m, &QAbstractItemModel::layoutChanged, [&] { ++repaints; });
    choose_ = "Fereastra";
    right_click("Description");
    // A rejected dialog must leave no trace: no callback, no redraw, no pending correction. The
    // second run stores, and each of the three then moves by exactly one.
    EXPECT_EQ(after_edit_, 0);
    EXPECT_EQ(repaints, 0);
    EXPECT_TRUE(m->pending().empty());
    save = true;
    right_click("Description");
    EXPECT_EQ(after_edit_, 1);
    EXPECT_EQ(repaints, 1);
    EXPECT_EQ(m->pending().size(), 1u);
}

TEST_F(GridMenu, XmlEntryOpensTheRowsLine) {
    show_model();
    QStringList titles;
    P::seams().exec = [&](QDialog& d) {
        titles << d.windowTitle();
        return 0;
    };
    choose_ = "Vezi rândul";
    right_click("Description");
    // The expected line is read from the same row in the database, so the check does not depend on
    // how the XML is laid out.
    const auto line = project_->scalar("SELECT _line FROM gl_entries WHERE _row = ?", {Value(gl_)}).as_int();
    EXPECT_EQ(titles, QStringList{"d406.xml — linia " + QString::number(line)});
}

}  // namespace
