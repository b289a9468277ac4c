// Fields a record lacks altogether: offered by the row dialog (fields tab for the table's columns,
// expert tab for the rest), correctable from the findings grid, and added in schema order by the
// corrected copy.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "d406_fixture.h"
#include "ui/ui_support.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/editor/patcher.h"
#include "velmora_saft/ui/edit_dialog.h"
#include "velmora_saft/ui/models.h"
#include "velmora_saft/ui/proposal_dialog.h"

namespace {

namespace fs = std::filesystem;
namespace E = velmora_saft::ui::edit_dialog;
namespace M = velmora_saft::editor::model;
namespace P = velmora_saft::editor::patcher;
namespace models = velmora_saft::ui::models;
using velmora_saft::core::store::Project;

// The customer's address has a street and a country but no City element at all.
std::string customer_without_city() {
    // The fixture text with an Address that stops at StreetName and Country, so the City column of
    // the customers table stays null. The test relies on the exact line breaks and two-space
    // indents inserted here when it compares the copy.
    std::string x = saft_test::d406_xml({});
    const std::string from = "<Name>Client Ț</Name></CompanyStructure>";
    // The fixture must contain this exact run of tags. If it changes, find gives npos and replace
    // throws std::out_of_range, so the test stops here instead of running on an unaltered
    // document.
    x.replace(x.find(from), from.size(),
              "<Name>Client Ț</Name>\n<Address>\n  <StreetName>Str. Lungă</StreetName>\n  <Country>RO</Country>\n"
              "</Address></CompanyStructure>");
    return x;
}

// Reads in binary mode so that line ends reach the comparison as the patcher wrote them, without
// translation by the platform.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AbsentFields : public ::testing::Test {
protected:
    // The declaration order matters: xml is built from dir.path, and the project, declared later,
    // is destroyed before the folder that holds its database.
    saft_test::TempDir dir{"absent"};
    fs::path xml = dir.path / "d406.xml";
    std::unique_ptr<Project> project;
    // The hook is static and shared by all dialogs in the process. It is read while the fixture is
    // constructed, before SetUp replaces it, and TearDown puts it back for the tests that follow.
    E::EditDialog::Notify saved_notify = E::EditDialog::notify;

    void SetUp() override {
        // A message from the dialog is reported as a failure with its title and text. A real
        // message box would wait for a click and hang the run.
        E::EditDialog::notify = [](QWidget*, QMessageBox::Icon, const QString& title, const QString& text) {
            ADD_FAILURE() << title.toStdString() << ": " << text.toStdString();
        };
        saft_test::write_text(xml, customer_without_city());
        velmora_saft::core::store::BuildOptions options;
        options.db_path = dir.path / "p.duckdb";
        options.reuse = false;
        project = Project::build({xml}, options);
    }
    void TearDown() override { E::EditDialog::notify = saved_notify; }

    // Searches by the full element path and returns a pointer into the dialog's own list, so it
    // must not outlive the dialog. The result is null when the expert tab has no such row, which
    // the tests use to prove absence.
    static const E::EditDialog::ExpertRow* expert_row(const E::EditDialog& d, const std::string& path) {
        for (const auto& r : d.expert_rows())
            if (r.path == path) return &r;
        return nullptr;
    }
};

TEST_F(AbsentFields, TheDialogOffersThemAndTheCopyAddsThemInSchemaOrder) {
    const std::int64_t row = project->scalar("SELECT _row FROM customers").as_int();
    // A null, not an empty string, is what marks the element as absent from the source.
    ASSERT_TRUE(project->scalar("SELECT City FROM customers").is_null());
    E::EditDialog d(*project, "customers", row);

    // Fields tab: the table's column, shown as missing.
    const auto* city = d.field("City");
    ASSERT_TRUE(city);
    EXPECT_TRUE(city->current.empty());
    EXPECT_TRUE(city->input->isEnabled());
    bool shown_missing = false;
    // The marker is a label beside the input, not text inside it, so the input's parent is
    // searched. The input itself has to stay empty for a value to be typed.
    for (QLabel* l : city->input->parentWidget()->findChildren<QLabel*>())
        shown_missing |= l->text() == QString::fromUtf8(velmora_saft::ui::proposal_dialog::MISSING_OLD.data());
    EXPECT_TRUE(shown_missing);
    EXPECT_TRUE(d.field("CustomerID"));  // present fields stay

    // Expert tab: the rest, never a column of the fields tab again.
    const auto* number = expert_row(d, "CompanyStructure/Address/Number");
    ASSERT_TRUE(number);
    EXPECT_TRUE(number->missing);
    // The parent is the nearest enclosing element, while the row is looked up by its whole path.
    EXPECT_EQ(number->parent, "Address");
    EXPECT_FALSE(expert_row(d, "CompanyStructure/Address/City"));
    EXPECT_FALSE(expert_row(d, "CompanyStructure/Address/StreetName")->missing);
    // The tree is flat: one top-level item for each expert row, with none nested under a parent.
    EXPECT_EQ(d.tree()->topLevelItemCount(), static_cast<int>(d.expert_rows().size()));

    d.tabs()->setCurrentIndex(0);
    city->input->setText("Cluj-Napoca");
    EXPECT_TRUE(d._check("City"));
    saft_test::save_shot(d, "EditDialog_absent", 900, 720);

    number->input->setText("7A");
    d._save();
    // One save collects both tabs: City from the fields tab and Number from the expert tab.
    ASSERT_EQ(d.saved(), 2);
    const auto stored = M::load_edits(*project);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[0].inserts());
    EXPECT_TRUE(stored[1].inserts());
    // City was stored first, under its plain column name. The expert tab's correction comes second
    // and carries its path behind the expert: prefix.
    EXPECT_EQ(stored[1].column, "expert:CompanyStructure/Address/Number");

    // The copy: both inserted where the schema puts them, with the neighbours' indentation.
    const fs::path out = dir.path / "out.xml";
    const auto report = P::apply_edits(*project, stored, {{0, out}});
    EXPECT_TRUE(report.refused.empty()) << (report.refused.empty() ? "" : report.refused[0].second);
    const std::string copy = slurp(out);
    // City was stored before Number, yet Number has to stand before City here: the position comes
    // from the schema, not from the order of the corrections. Both land between StreetName and
    // Country.
    EXPECT_NE(copy.find("<Address>\n  <StreetName>Str. Lungă</StreetName>\n  <Number>7A</Number>\n"
                        "  <City>Cluj-Napoca</City>\n  <Country>RO</Country>\n</Address>"),
              std::string::npos)
        << copy;
    velmora_saft::core::store::BuildOptions options;
    options.db_path = dir.path / "q.duckdb";
    options.reuse = false;
    // Importing the copy again shows that the new element is read into the column that was null at
    // the start.
    EXPECT_EQ(Project::build({out}, options)->scalar("SELECT City FROM customers").to_string(), "Cluj-Napoca");
}

TEST_F(AbsentFields, AFieldTheSchemaCannotTakeIsNotOffered) {
    // The partner's opening balance is a choice of debit or credit: with the debit present the
    // credit cannot be added.
    std::string x = customer_without_city();
    const std::string from = "<AccountID>4111</AccountID></Customer>";
    x.replace(x.find(from), from.size(),
              "<AccountID>4111</AccountID><OpeningDebitBalance>1.00</OpeningDebitBalance></Customer>");
    saft_test::write_text(xml, x);
    // The project built by SetUp describes the earlier text, so it is released and a second one is
    // built from the rewritten file into its own database.
    project.reset();
    velmora_saft::core::store::BuildOptions options;
    options.db_path = dir.path / "p2.duckdb";
    options.reuse = false;
    project = Project::build({xml}, options);
    E::EditDialog d(*project, "customers", project->scalar("SELECT _row FROM customers").as_int());
    EXPECT_TRUE(d.field("OpeningDebitBalance"));
    EXPECT_FALSE(d.field("OpeningCreditBalance"));
    // Neither closing balance is present, so that choice is still open and the credit side can be
    // offered.
    EXPECT_TRUE(d.field("ClosingCreditBalance"));
    // A field refused on the fields tab must not turn up on the expert tab instead.
    EXPECT_FALSE(expert_row(d, "OpeningCreditBalance"));
}

TEST_F(AbsentFields, TheFindingsGridCellOfAMissingFieldCorrectsThatField) {
    const std::int64_t row = project->scalar("SELECT _row FROM customers").as_int();
    // The constants repeat on both rows of VALUES, so both findings point at the same customer.
    // Row 0 names a real column, City; row 1 names a pair of balances that is no column.
    project->sql("CREATE TABLE f_x AS SELECT 'customers' AS _table, " + std::to_string(row) +
                 " AS _row, 9 AS _line, 'C1' AS \"Partener\", * FROM (VALUES ('City'), "
                 "('Opening/Closing Balance')) v(\"Câmp necompletat\")");
    models::LazyQueryModel m(*project, "SELECT * FROM f_x");
    std::vector<models::Source> seen;
    m.on_edit = [&](const models::Source& s, const std::string&) {
        seen.push_back(s);
        return false;
    };
    // The column is found by the start of its header, since its index depends on how the model
    // treats the helper columns before it. It stays -1 when nothing matches.
    int col = -1;
    for (int c = 0; c < m.columnCount(); ++c)
        if (m.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().startsWith(QStringLiteral("Câmp necompletat")))
            col = c;
    ASSERT_GE(col, 0);
    const auto src = m.cell_source(0, col);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->table, "customers");
    EXPECT_EQ(src->row, row);
    // The field comes from the cell's text, not from the column header; the table and row come
    // from _table and _row.
    EXPECT_EQ(src->field, "City");
    EXPECT_TRUE(m.flags(m.index(0, col)) & Qt::ItemIsEditable);
    // The cell shows the name of the missing field, but an edit supplies that field's value.
    // Starting the editor with City would offer the name as the value.
    EXPECT_TRUE(m.data(m.index(0, col), Qt::EditRole).toString().isEmpty());  // the editor starts empty
    EXPECT_EQ(m.data(m.index(0, col), Qt::DisplayRole).toString(), "City");
    EXPECT_FALSE(m.cell_source(1, col));  // not a field of the row
    EXPECT_FALSE(m.flags(m.index(1, col)) & Qt::ItemIsEditable);
}

}  // namespace
