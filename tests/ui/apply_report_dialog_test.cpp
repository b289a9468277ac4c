// The report of a generation: applied count, copies with their logs, refused corrections.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QLabel>
#include <QTableView>

#include <string>
#include <vector>

#include "ui/ui_support.h"
#include "velmora_saft/ui/apply_report_dialog.h"

namespace {

using namespace velmora_saft;
namespace ard = ui::apply_report_dialog;
using editor::model::Edit;
using editor::patcher::ApplyReport;

// Fills the parts that the report's grid displays, the line, column and new value, plus the file
// number that ties a correction to its copy. The rest keeps its defaults.
Edit edit(std::int64_t file, std::int64_t line, std::string column = "TaxAmount", std::string new_ = "0.00") {
    Edit e;
    e.file = file;
    e.anchor_line = line;
    e.column = std::move(column);
    e.new_ = std::move(new_);
    return e;
}

// Every label's text with its object name, in layout order.
std::vector<std::pair<QString, QString>> labels(const QDialog& d) {
    std::vector<std::pair<QString, QString>> out;
    // The object name is compared with the text because it sets a heading (h2) or a secondary line
    // (muted) apart from plain text.
    for (const QLabel* l : d.findChildren<QLabel*>()) out.emplace_back(l->text(), l->objectName());
    return out;
}

using Lines = std::vector<std::pair<QString, QString>>;

TEST(ApplyReport, NothingRefused) {
    ApplyReport rep;
    rep.applied = {edit(1, 10), edit(1, 12)};
    // Outputs and logs are keyed by the file number, so both entries use 1, the file of the two
    // corrections.
    rep.outputs[1] = "/tmp/a/decl_V1.xml";
    rep.logs[1] = "/tmp/a/decl_V1_jurnal_corecturi.csv";
    ard::ApplyReportDialog d(rep);
    EXPECT_EQ(d.windowTitle(), "Fișierul corectat");
    EXPECT_EQ(d.size(), QSize(820, 520));
    // The grid exists only when something was refused, so callers have to check the pointer.
    EXPECT_EQ(d.grid, nullptr);
    // Comparing the whole list also proves that no heading for refusals appears.
    EXPECT_EQ(labels(d), (Lines{{"2 corecturi aplicate", "h2"},
                                {"Fișier: /tmp/a/decl_V1.xml", ""},
                                {"Jurnalul corecturilor: /tmp/a/decl_V1_jurnal_corecturi.csv", "muted"},
                                {"Copia corectată se analizează acum automat, ca să vedeți scorul nou.", "muted"}}));
}

TEST(ApplyReport, EverythingRefused) {
    ApplyReport rep;
    rep.refused = {{edit(0, 12345), "Valoarea din fișier s-a schimbat."},
                   {edit(0, 7, "expert:../Description", "x"), "Fișierul sursă nu este disponibil."}};
    ard::ApplyReportDialog d(rep);
    // With no copy written, the file lines and the announcement of a new analysis are both left
    // out.
    EXPECT_EQ(labels(d), (Lines{{"0 corecturi aplicate", "h2"}, {"2 corecturi refuzate:", "h2"}}));
    ASSERT_NE(d.grid, nullptr);
    auto* m = d.grid->model();
    ASSERT_EQ(m->rowCount(), 2);
    ASSERT_EQ(m->columnCount(), 4);
    EXPECT_EQ(m->headerData(3, Qt::Horizontal).toString(), "Motiv");
    // Line numbers are shown with a dot between thousands: 12345 becomes 12.345.
    EXPECT_EQ(m->data(m->index(0, 0)).toString(), "12.345");
    EXPECT_EQ(m->data(m->index(1, 1)).toString(), "expert:../Description");
    EXPECT_EQ(m->data(m->index(1, 2)).toString(), "x");
    EXPECT_EQ(m->data(m->index(1, 3)).toString(), "Fișierul sursă nu este disponibil.");
}

TEST(ApplyReport, LargeCountsAndColumnWidths) {
    ApplyReport rep;
    rep.applied.assign(12345, edit(0, 1));
    // One reason, at index 3, has 400 characters and the others 10, so a single long text is
    // enough to push the column to its limit.
    for (int i = 0; i < 12345; ++i) rep.refused.emplace_back(edit(0, i), std::string(i == 3 ? 400 : 10, 'M'));
    rep.outputs[0] = "/x/a_V1.xml";
    rep.logs[0] = "/x/a_V1_jurnal_corecturi.csv";
    ard::ApplyReportDialog d(rep);
    const auto l = labels(d);
    EXPECT_EQ(l.front().first, "12.345 de corecturi aplicate");
    // Index 3 follows the applied heading, the file line and the log line. The count in this
    // heading has no thousands dot, unlike the one in the first heading.
    EXPECT_EQ(l.at(3).first, "12345 de corecturi refuzate:");
    ASSERT_NE(d.grid, nullptr);
    EXPECT_EQ(d.grid->model()->rowCount(), 12345) << "no cap";
    EXPECT_EQ(d.grid->columnWidth(3), 520) << "a long reason is cut at 520";

    ApplyReport narrow;
    narrow.refused = {{edit(0, 1), "Scurt."}};
    ard::ApplyReportDialog n(narrow);
    // With a short reason the column stays narrow, so 520 is an upper limit and not a fixed width.
    EXPECT_LT(n.grid->columnWidth(3), 320);
}

TEST(ApplyReport, CopiesInTheWritersOrder) {
    ApplyReport rep;
    rep.outputs = {{0, "/a_V1.xml"}, {1, "/b_V1.xml"}, {2, "/c_V1.xml"}};
    rep.logs = {{0, "/a.csv"}, {1, "/b.csv"}, {2, "/c.csv"}};
    // The writer handles files in the order of their first correction; totals-only files follow.
    const std::vector<Edit> edits = {edit(1, 5), edit(3, 1), edit(0, 2), edit(1, 9)};
    // The corrections name files 1, 3, 0, 1. File 3 has no copy and is skipped, the second 1 adds
    // nothing, and file 2, which has a copy but no correction, goes last: 1, 0, 2.
    const auto order = ard::output_order(rep, edits);
    EXPECT_EQ(order, (std::vector<std::int64_t>{1, 0, 2}));
    ard::ApplyReportDialog d(rep, nullptr, order);
    const auto l = labels(d);
    // After the heading each file takes two labels, its copy and its log, so the files start at
    // indexes 1, 3 and 5.
    EXPECT_EQ(l.at(1).first, "Fișier: /b_V1.xml");
    EXPECT_EQ(l.at(2).first, "Jurnalul corecturilor: /b.csv");
    EXPECT_EQ(l.at(3).first, "Fișier: /a_V1.xml");
    EXPECT_EQ(l.at(5).first, "Fișier: /c_V1.xml");
}

TEST(ApplyReport, Picture) {
    ApplyReport rep;
    // The picture combines a large count, two copies and three refusals; it asserts nothing about
    // the text.
    rep.applied.assign(1234, edit(0, 1));
    rep.outputs = {{0, "/home/contabil/Declarații/decl_ianuarie_V1.xml"}, {1, "/home/contabil/Declarații/decl_ianuarie_2_V1.xml"}};
    rep.logs = {{0, "/home/contabil/Declarații/decl_ianuarie_V1_jurnal_corecturi.csv"},
                {1, "/home/contabil/Declarații/decl_ianuarie_2_V1_jurnal_corecturi.csv"}};
    rep.refused = {
        {edit(0, 18342, "TaxAmount"), "Valoarea din fișier nu mai este cea așteptată (5.00); corectura nu se aplică."},
        {edit(0, 120455, "TaxPercentage", "19"), "Elementul nu a fost găsit în fișier la linia indicată."},
        {edit(1, 77, "TotalDebit", "15234.10"), "Fișierul sursă nu este disponibil."},
    };
    ard::ApplyReportDialog d(rep);
    saft_test::save_shot(d, "ApplyReportDialog", 820, 520);
}

}  // namespace
