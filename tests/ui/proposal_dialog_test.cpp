// The proposal dialog: its texts, the shown part of a batch, adding a batch and the next one.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include <string>
#include <vector>

#include "rules_fixture.h"
#include "ui/ui_support.h"
#include "velmora_saft/editor/fixes.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/ui/proposal_dialog.h"

namespace {

using namespace velmora_saft;
namespace pd = ui::proposal_dialog;
using editor::model::Edit;

// The batch note starts at exactly 200.000 and is absent at 199.999. The two counts are written
// differently: proposals are grouped ("12.345") and problem rows are not ("12345"). The verb
// follows the count too, "nu poate" for one row and "nu pot" for more.
TEST(ProposalTexts, InfoLine) {
    const std::string batch =
        " (primul lot de 200.000; după ce le adăugați, apăsați din nou „Corecturi propuse” pentru următorul lot)";
    struct {
        std::size_t n, problems;
        std::string text;
    } cases[] = {
        {0, 0, "0 corecturi propuse"},
        {1, 1, "1 corectură propusă · 1 rând nu poate fi corectat automat"},
        {7, 0, "7 corecturi propuse"},
        {1234, 0, "1.234 de corecturi propuse"},
        {199999, 0, "199.999 de corecturi propuse"},
        {200000, 0, "200.000 de corecturi propuse" + batch},
        {15, 3, "15 corecturi propuse · 3 rânduri nu pot fi corectate automat"},
        {12345, 12345, "12.345 de corecturi propuse · 12345 de rânduri nu pot fi corectate automat"},
        {200000, 2, "200.000 de corecturi propuse" + batch + " · 2 rânduri nu pot fi corectate automat"},
    };
    for (const auto& c : cases) EXPECT_EQ(pd::info_line(c.n, c.problems), c.text) << c.n << " " << c.problems;
}

TEST(ProposalTexts, TableShowsTheFirstRowsAndMissingValues) {
    // More edits than the table shows, so the cut at 50000 rows is exercised.
    std::vector<Edit> edits(120000);
    for (std::size_t i = 0; i < edits.size(); ++i) {
        edits[i].anchor_line = static_cast<std::int64_t>(i) + 1;
        edits[i].column = "TaxAmount";
        edits[i].old = "5.00";
        edits[i].new_ = "0.00";
    }
    // No old value and an empty old value are different cases: the first shows the "lipsește"
    // text, the second stays blank.
    edits[0].old.reset();
    edits[1].old = "";
    edits[2].anchor_line = 12345;
    const auto f = pd::_proposal_frame(edits);
    EXPECT_EQ(f.columns, (std::vector<std::string>{"Linia XML", "Câmp", "Valoare actuală", "Valoare nouă"}));
    ASSERT_EQ(f.rows.size(), 50000u);
    EXPECT_EQ(f.rows[0][2].to_string(), "— lipsește; se adaugă —");
    EXPECT_EQ(f.rows[1][2].to_string(), "");
    EXPECT_EQ(f.rows[49999][0].as_int(), 50000);

    // With no edits the frame has no columns either, not a header over zero rows.
    const auto none = pd::_proposal_frame({});
    EXPECT_TRUE(none.columns.empty());
    EXPECT_TRUE(none.rows.empty());
}

class ProposalDialogTest : public saft_test::ProjectTest {
protected:
    // `n` ledger tax rows with code 000000 and a non-zero TaxAmount: the zero-tax fix proposes one
    // correction for each.
    void zero_code_rows(int n) {
        exec("INSERT INTO gl_entries (_row, _file, _line, AccountID) SELECT i, 0, i * 2, '607' FROM range(1, " +
             std::to_string(n + 1) + ") r(i)");
        // _parent repeats the _row of the entry made above, which ties each tax row to its own
        // ledger line.
        exec("INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxType, TaxCode, TaxAmount) "
             "SELECT i, 0, i * 2 + 1, i, 'gl_entries', '000', '000000', 5 FROM range(1, " +
             std::to_string(n + 1) + ") r(i)");
    }
    const editor::fixes::Fix& zero_fix() { return *editor::fixes::BY_RULE->at("ANAF-II.01"); }
    std::int64_t stored() { return editor::model::count_edits(*p_); }
};

QString cell(QAbstractItemModel* m, int r, int c) { return m->data(m->index(r, c)).toString(); }

TEST_F(ProposalDialogTest, AddsTheWholeBatchThenTheNextOne) {
    // One full batch of 200000 and three more, so a second dialog has something left to propose.
    zero_code_rows(200003);
    pd::ProposalDialog first(*p_, zero_fix());
    EXPECT_EQ(first.windowTitle(), "Corecturi propuse");
    EXPECT_EQ(first.size(), QSize(980, 640));
    EXPECT_EQ(first.edits.size(), 200000u);
    EXPECT_TRUE(first.info->text().startsWith("200.000 de corecturi propuse (primul lot de 200.000;"));
    EXPECT_EQ(first.info->objectName(), "muted");
    EXPECT_EQ(first.btn_add->text(), "Adaugă toate (200.000)");
    EXPECT_EQ(first.btn_add->objectName(), "primary");
    EXPECT_TRUE(first.btn_add->isEnabled());
    auto* m = first.grid->model();
    EXPECT_EQ(m->rowCount(), 50000);
    EXPECT_EQ(m->columnCount(), 4);
    EXPECT_EQ(cell(m, 0, 1), "TaxAmount");
    EXPECT_EQ(cell(m, 0, 2), "5.00");
    EXPECT_EQ(cell(m, 0, 3), "0.00");
    // Row index 4999 is entry 5000, whose tax line is 5000 * 2 + 1 = 10001.
    EXPECT_EQ(cell(m, 4999, 0), "10.001") << "lines from 10 000 up are grouped";
    EXPECT_EQ(cell(m, 0, 0), "3");

    // The click runs the save before it returns, so the results can be read at once without
    // running the dialog's event loop.
    first.btn_add->click();
    EXPECT_EQ(first.saved, 200000);
    EXPECT_EQ(first.result(), QDialog::Accepted);
    EXPECT_EQ(stored(), 200000) << "the whole batch, not only the shown rows";

    // Each dialog queries the project when it is built, and corrections already stored are left
    // out. That is how the next batch is reached.
    pd::ProposalDialog second(*p_, zero_fix());
    ASSERT_EQ(second.edits.size(), 3u);
    EXPECT_EQ(second.info->text(), "3 corecturi propuse");
    EXPECT_EQ(second.edits[0].row, 200001) << "the next batch starts after the stored one";
    second.btn_add->click();
    EXPECT_EQ(second.saved, 3);

    pd::ProposalDialog none(*p_, zero_fix());
    EXPECT_EQ(none.info->text(), "0 corecturi propuse");
    EXPECT_EQ(none.btn_add->text(), "Adaugă toate (0)");
    EXPECT_FALSE(none.btn_add->isEnabled());
    // No proposals means an empty frame, so the grid loses its columns as well as its rows.
    EXPECT_EQ(none.grid->model()->columnCount(), 0);
    EXPECT_EQ(none.grid->model()->rowCount(), 0);
    EXPECT_EQ(stored(), 200003);
}

TEST_F(ProposalDialogTest, CancelAndAFailedSaveStoreNothing) {
    zero_code_rows(4);
    {
        // The block destroys the cancelled dialog before the next one is opened on the same
        // project.
        pd::ProposalDialog d(*p_, zero_fix());
        EXPECT_EQ(d.btn_add->text(), "Adaugă toate (4)");
        d.reject();
        EXPECT_EQ(d.saved, 0);
        EXPECT_EQ(stored(), 0);
    }
    pd::ProposalDialog d(*p_, zero_fix());
    // A save that fails: the dialog stays open, nothing is counted, the user may try again.
    exec("DROP TABLE _edits");
    // The view takes the table's name but accepts no inserts, so the save has to fail.
    exec("CREATE VIEW _edits AS SELECT 1 AS id");
    d.btn_add->click();
    EXPECT_EQ(d.saved, 0);
    EXPECT_NE(d.result(), QDialog::Accepted);
    exec("DROP VIEW _edits");
    // The test does not create the _edits table again, so this second save also shows that it is
    // created when absent. The dialog still holds its four edits from before the failure.
    d.btn_add->click();
    EXPECT_EQ(d.saved, 4);
    EXPECT_EQ(stored(), 4);
}

TEST_F(ProposalDialogTest, QueryErrorReachesTheCaller) {
    // A copy, because zero_fix() returns a reference to the shared fix and changing that would
    // affect other tests.
    editor::fixes::Fix broken = zero_fix();
    broken.sql = "SELECT * FROM no_such_table";
    // The query runs in the constructor, so the error leaves from there and no dialog exists
    // afterwards.
    EXPECT_ANY_THROW(pd::ProposalDialog(*p_, broken));
}

TEST_F(ProposalDialogTest, Picture) {
    zero_code_rows(12);
    exec("UPDATE tax_info SET _line = _line + 12000 WHERE _row > 6");
    pd::ProposalDialog d(*p_, zero_fix());
    saft_test::save_shot(d, "ProposalDialog", 980, 640);
}

}  // namespace
