// The row correction dialog on a small analysed file laid out one element per line.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QAbstractItemModel>
#include <QComboBox>
#include <QTableView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "d406_fixture.h"
#include "ui/ui_support.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/editor/patcher.h"
#include "velmora_saft/ui/corrections_page.h"
#include "velmora_saft/ui/edit_dialog.h"
#include "velmora_saft/ui/theme.h"

namespace {

namespace fs = std::filesystem;
namespace E = velmora_saft::ui::edit_dialog;
namespace M = velmora_saft::editor::model;
using velmora_saft::core::store::Project;
using velmora_saft::ui::theme::Brand;

// Live labels put the sign in front; the box shown on saving quotes the same sentence after the
// column name, without the sign.
const QString IDENTICAL = QStringLiteral("✖ Valoarea nouă este identică cu cea existentă.");

// A D406 file with one element per line; its sales invoice line has two VAT blocks and one
// analysis dimension; the first ledger line's description reads "None".
std::string layout() {
    saft_test::D406Spec spec;
    // Becomes the header's SelectionEndDate, which the ledger test reads back.
    spec.end = "2025-09-30";
    std::string x = saft_test::d406_xml(spec);
    // Changes the first match only. A pattern that is absent leaves the text as it was, so a
    // different fixture text shows up in the tests' assertions and not here.
    auto replace = [&](const std::string& from, const std::string& to) {
        const auto at = x.find(from);
        if (at != std::string::npos) x.replace(at, from.size(), to);
    };
    // The closing tags of the last VAT block and its invoice line are the anchor, so the second
    // block and the dimension land inside the same line. The tax amount agrees with its base: 9%
    // of 10 is 0.90.
    replace("</TaxInformation></InvoiceLine>",
            "</TaxInformation><TaxInformation><TaxType>300</TaxType><TaxCode>310301</TaxCode>"
            "<TaxPercentage>9</TaxPercentage><TaxBase>10</TaxBase><TaxAmount><Amount>0.90</Amount></TaxAmount>"
            "</TaxInformation><Analysis><AnalysisType>CC</AnalysisType><AnalysisID>A1</AnalysisID></Analysis>"
            "</InvoiceLine>");
    replace("<Description>D</Description>", "<Description>None</Description>");
    std::string out;
    // Breaks only where one tag directly follows another, so no element's text changes:
    // <A><B>x</B></A> becomes the three lines <A>, <B>x</B> and </A>. Each record thus gets a line
    // number of its own, and the tests can find <Transaction> at the start of a line.
    for (std::size_t i = 0; i < x.size(); ++i) {
        out += x[i];
        if (x[i] == '>' && i + 1 < x.size() && x[i + 1] == '<') out += '\n';
    }
    return out;
}

// Answers the dialog's message boxes and remembers them.
struct Boxes {
    struct Shown {
        QMessageBox::Icon icon;
        QString title, text;
    };
    std::vector<Shown> shown;
    // Initialised before the constructor body runs, so it holds the hook as it was before the
    // replacement.
    E::EditDialog::Notify saved = E::EditDialog::notify;
    Boxes() {
        // The lambda keeps this object's address: a Boxes must stay where it was built and outlive
        // the dialogs that report to it. As a fixture member it is in place before SetUp and until
        // the test body has ended.
        E::EditDialog::notify = [this](QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text) {
            shown.push_back({icon, title, text});
        };
    }
    ~Boxes() { E::EditDialog::notify = saved; }
};

// The order of the members matters: xml is built from dir, and project, declared after both, is
// destroyed before them, so the database is closed while its directory object still exists.
class EditDialogTest : public ::testing::Test {
protected:
    saft_test::TempDir dir{"edit-dialog"};
    fs::path xml = dir.path / "d406.xml";
    std::unique_ptr<Project> project;
    Boxes boxes;

    void SetUp() override {
        saft_test::write_text(xml, layout());
        velmora_saft::core::store::BuildOptions options;
        options.db_path = dir.path / "p.duckdb";
        // One test calls SetUp again on the same database path after altering rows; it needs a new
        // analysis, not the altered database.
        options.reuse = false;
        project = Project::build({xml}, options);
    }
    std::int64_t row_of(const std::string& sql) { return project->scalar(sql).as_int(); }
    std::int64_t invoice_line() { return row_of("SELECT min(_row) FROM sales_invoices"); }
    std::int64_t first_gl_line() { return row_of("SELECT min(_row) FROM gl_entries"); }

    static QLineEdit* expert_input(E::EditDialog& d, const std::string& path) {
        for (const auto& r : d.expert_rows())
            if (r.path == path) return r.input;
        return nullptr;
    }
    // The result points into the dialog's own list and is null when the path is absent. Choosing
    // another record fills that list anew, so fetch the row again after a switch.
    static const E::EditDialog::ExpertRow* expert_row(E::EditDialog& d, const std::string& path) {
        for (const auto& r : d.expert_rows())
            if (r.path == path) return &r;
        return nullptr;
    }
    static std::vector<std::string> columns(const E::EditDialog& d) {
        std::vector<std::string> out;
        for (const auto& f : d.fields()) out.push_back(f.column);
        return out;
    }
};

TEST_F(EditDialogTest, RecordsOfferedAndTheirForms) {
    E::EditDialog d(*project, "sales_invoices", invoice_line());
    EXPECT_EQ(d.windowTitle(), "Corectează înregistrarea");
    EXPECT_EQ(d.size(), QSize(900, 720));
    // The invoice line itself, its two VAT blocks and its one dimension. The labels write amounts
    // with a decimal comma (0,90), while the fields further down keep the file's point (119.00).
    ASSERT_EQ(d.records()->count(), 4);
    EXPECT_EQ(d.records()->itemText(0), "Facturi emise");
    EXPECT_EQ(d.records()->itemText(1), "Informații TVA 1: 300 / 310309 / TVA 19,00");
    EXPECT_EQ(d.records()->itemText(2), "Informații TVA 2: 300 / 310301 / TVA 0,90");
    EXPECT_EQ(d.records()->itemText(3), "Dimensiune de gestiune (Analysis) 1: CC / A1");
    EXPECT_EQ(d.tabs()->tabText(0), "Câmpuri");
    EXPECT_EQ(d.tabs()->tabText(1), "Avansat (expert)");
    EXPECT_EQ(d.btn_add()->objectName(), "primary");

    // Own fields first, then the invoice's (marked), values in the file's form.
    const auto cols = columns(d);
    ASSERT_FALSE(cols.empty());
    EXPECT_EQ(cols.front(), "LineNumber");
    EXPECT_EQ(cols.back(), "GrossTotal");
    EXPECT_EQ(d.field("GrossTotal")->current, "119.00");
    EXPECT_EQ(d.field("InvoiceDate")->current, "2025-01-15");
    EXPECT_EQ(d.field("Amount")->current, "100.00");
    EXPECT_EQ(d.field("Quantity")->current, "2");
    ASSERT_TRUE(d.field("PaymentTerms"));  // absent from the file: offered, to be added
    EXPECT_TRUE(d.field("PaymentTerms")->current.empty());
    // The tooltip is what marks a field that belongs to the invoice and not to the line.
    EXPECT_FALSE(d.field("GrossTotal")->input->toolTip().isEmpty());

    // A VAT block: its own fields, then the dialog shows only its leaves in the expert tab.
    d.records()->setCurrentIndex(2);
    EXPECT_EQ(d.cur().first, "tax_info");
    EXPECT_EQ(d.field("TaxCode")->current, "310301");
    std::vector<std::string> paths;
    // Elements the file lacks are listed too, flagged as missing, and are left out of the
    // comparison. The paths start inside the chosen block, so they have no TaxInformation[2] in
    // front, unlike the same leaves seen from the invoice line.
    for (const auto& r : d.expert_rows())
        if (!r.missing) paths.push_back(r.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"TaxType", "TaxCode", "TaxPercentage", "TaxBase", "TaxAmount/Amount"}));

    // Switching away and back: nothing typed survives.
    d.records()->setCurrentIndex(0);
    // The field is looked up again after each switch, because the form is built anew for the
    // chosen record and an earlier pointer would refer to the old one.
    d.field("LineNumber")->input->setText("7");
    d.records()->setCurrentIndex(1);
    d.records()->setCurrentIndex(0);
    EXPECT_TRUE(d.field("LineNumber")->input->text().isEmpty());

    // A VAT block opened on its own offers itself only.
    E::EditDialog vat(*project, "tax_info", row_of("SELECT min(_row) FROM tax_info"));
    EXPECT_EQ(vat.records()->count(), 1);
}

TEST_F(EditDialogTest, LedgerLineFieldsDatesAndTextsThatLookMissing) {
    // Both are ordinary texts that happen to look like markers for a missing value. Changing the
    // stored row is enough, since the fields tab takes its current values from the database and
    // not from the XML.
    project->sql("UPDATE gl_entries SET SourceDocumentID = 'NaT', SupplierID = 'nan' WHERE _row = ?", {first_gl_line()});
    E::EditDialog d(*project, "gl_entries", first_gl_line());
    const auto cols = columns(d);
    // The line's own fields, then the transaction's, then the journal's.
    ASSERT_GE(cols.size(), 6u);
    EXPECT_EQ(cols.front(), "RecordID");
    EXPECT_EQ(std::vector<std::string>(cols.end() - 3, cols.end()),
              (std::vector<std::string>{"JournalID", "JournalDescription", "JournalType"}));
    EXPECT_EQ(d.field("DebitAmount")->current, "119.00");
    EXPECT_EQ(d.field("TransactionDate")->current, "2025-01-15");
    // "None" is what the file holds: shown and correctable.
    ASSERT_TRUE(d.field("Description"));
    EXPECT_EQ(d.field("Description")->current, "None");
    EXPECT_TRUE(d.field("Description")->input->isEnabled());
    ASSERT_TRUE(d.field("SourceDocumentID") && d.field("SupplierID"));
    EXPECT_EQ(d.field("SourceDocumentID")->current, "NaT");
    EXPECT_EQ(d.field("SupplierID")->current, "nan");

    const auto* journal = d.field("JournalID");
    // A journal's field is visible but cannot be typed into. The placeholder says where to correct
    // it, so no tooltip is needed.
    EXPECT_FALSE(journal->input->isEnabled());
    EXPECT_EQ(journal->input->placeholderText(), "se corectează în modul expert");
    EXPECT_TRUE(journal->input->toolTip().isEmpty());

    E::EditDialog header(*project, "header", 1);
    EXPECT_EQ(header.field("SelectionEndDate")->current, "2025-09-30");
}

TEST_F(EditDialogTest, LiveChecksOfFields) {
    E::EditDialog d(*project, "gl_entries", first_gl_line());
    const auto* f = d.field("DebitAmount");
    // The comparison is made on the value and not on the typed text: 119,00 is read as 119.00,
    // which is what the row already holds.
    f->input->setText("119,00");
    EXPECT_EQ(f->msg->text(), IDENTICAL);
    EXPECT_TRUE(f->msg->styleSheet().contains(Brand::ALERT));
    EXPECT_FALSE(d._check("DebitAmount"));

    // Blanks mean that no correction is wanted: there is no error to show and nothing for _check
    // to return.
    f->input->setText("   ");
    EXPECT_TRUE(f->msg->text().isEmpty());
    EXPECT_FALSE(d._check("DebitAmount"));

    // With a comma present the point separates thousands, so this reads as 1234.5 and is stored
    // with two decimals as 1234.50. Warnings may still appear, hence only the error sign is ruled
    // out.
    f->input->setText("1.234,5");
    EXPECT_FALSE(f->msg->text().startsWith(QStringLiteral("✖"))) << f->msg->text().toStdString();
    const auto e = d._check("DebitAmount");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->new_, "1234.50");
    EXPECT_EQ(e->old, "119.00");

    // Warnings only: shown in the warning colour, the correction still given.
    const auto* account = d.field("AccountID");
    account->input->setText("999999");
    EXPECT_TRUE(account->msg->text().startsWith(QStringLiteral("⚠ "))) << account->msg->text().toStdString();
    EXPECT_TRUE(account->msg->styleSheet().contains(Brand::WARN));
    EXPECT_TRUE(d._check("AccountID"));
}

TEST(EditDialogMessages, ErrorWinsOverWarnings) {
    // The label has no parent to delete it, so the test does so itself below.
    QLabel* lab = E::_ok_label();
    EXPECT_EQ(lab->styleSheet(), "font-size:11px;");
    EXPECT_TRUE(lab->wordWrap());
    E::_set_msg(lab, std::string("E"), {"w1", "w2"});
    EXPECT_EQ(lab->text(), "✖ E");
    E::_set_msg(lab, std::nullopt, {"w1", "w2"});
    EXPECT_EQ(lab->text(), "⚠ w1 w2");
    EXPECT_EQ(lab->styleSheet(), QStringLiteral("color:%1;font-size:11px;").arg(Brand::WARN));
    // An empty error text counts as no error. With nothing to say, only the text is cleared and
    // the last colour remains, which cannot be seen on an empty label.
    E::_set_msg(lab, std::string(), {});
    EXPECT_EQ(lab->text(), "");
    EXPECT_EQ(lab->styleSheet(), QStringLiteral("color:%1;font-size:11px;").arg(Brand::WARN));  // kept
    delete lab;
    // Takes the last step of the path and drops its index: A/Reference[2] gives Reference.
    EXPECT_EQ(E::_element_name("TaxInformation[2]/TaxType"), "TaxType");
    EXPECT_EQ(E::_element_name("A/Reference[2]"), "Reference");
    EXPECT_EQ(E::_element_name("Amount"), "Amount");
}

TEST_F(EditDialogTest, ExpertTabChecksEachLeafAgainstItsType) {
    E::EditDialog d(*project, "sales_invoices", invoice_line());
    // The index is part of the path from the second sibling on; the single Analysis below has
    // none. The parent is given as a bare element name, without the index.
    const auto* tax2 = expert_row(d, "TaxInformation[2]/TaxCode");
    ASSERT_TRUE(tax2);
    EXPECT_EQ(tax2->current, "310301");
    EXPECT_EQ(tax2->parent, "TaxInformation");
    EXPECT_TRUE(expert_row(d, "Analysis/AnalysisID"));
    // The tree is flat: each expert row is one top-level item, whatever the depth of its path.
    EXPECT_EQ(d.tree()->topLevelItemCount(), static_cast<int>(d.expert_rows().size()));

    const auto* amount = expert_row(d, "InvoiceLineAmount/Amount");
    ASSERT_TRUE(amount);
    EXPECT_FALSE(amount->item->text(3).isEmpty());
    // Three decimals are one too many for an amount. The refusal shows in three places: the red
    // border, the row's tooltip and the shared message, which names the path because it serves all
    // rows.
    amount->input->setText("12.345");
    EXPECT_EQ(amount->input->styleSheet(), QStringLiteral("border:1px solid #D42024;"));
    EXPECT_FALSE(amount->item->toolTip(2).isEmpty());
    EXPECT_TRUE(d.expert_msg()->text().startsWith("InvoiceLineAmount/Amount: ")) << d.expert_msg()->text().toStdString();
    amount->input->setText("12.34");
    EXPECT_EQ(amount->input->styleSheet(), QStringLiteral("border:1px solid #1B7F3B;"));
    EXPECT_TRUE(amount->item->toolTip(2).isEmpty());
    EXPECT_TRUE(d.expert_msg()->text().isEmpty());
    // Emptying a refused input resets the border and tooltip of that row, since it no longer asks
    // for a change. Unlike a valid value, it does not clear the shared message.
    amount->input->setText("12.345");
    amount->input->setText(" ");
    EXPECT_TRUE(amount->input->styleSheet().isEmpty());
    EXPECT_TRUE(amount->item->toolTip(2).isEmpty());
    EXPECT_FALSE(d.expert_msg()->text().isEmpty());  // the earlier reason stays
}

TEST_F(EditDialogTest, ExpertTabWhenTheFileCannotServe) {
    // Read once for all cases: every rebuild analyses the same text, so the first ledger line
    // keeps its row id.
    const auto gl = first_gl_line();
    // spoil runs after the analysis and before the dialog opens, so the stored row and the file on
    // disk no longer fit together. Each case breaks one link: the file index, the line number, the
    // XML of the record or the file itself.
    struct Case {
        const char* name;
        std::function<void()> spoil;
        QString message;
    };
    const std::vector<Case> cases{
        {"index past the file list",
         [&] { project->sql("UPDATE gl_entries SET _file = 3 WHERE _row = ?", {gl}); },
         QString::fromUtf8(E::MISSING_FILE)},
        {"no record on its line",
         [&] { project->sql("UPDATE gl_entries SET _line = 1 WHERE _row = ?", {gl}); },
         QString::fromUtf8(E::UNREADABLE)},
        {"record not well-formed",
         [&] {
             std::string text = layout();
             const auto at = text.find("<Description>None</Description>");
             // 31 is the length of the text found: 13 for the opening tag, 4 for None, 14 for the
             // closing tag. The closing name loses its last letter and no line break moves, so the
             // record is still found on its line but cannot be parsed.
             text.replace(at, 31, "<Description>None</Descriptio>");
             saft_test::write_text(xml, text);
         },
         QString::fromUtf8(E::BAD_FRAGMENT)},
        {"file gone", [&] { fs::remove(xml); }, QString::fromUtf8(E::MISSING_FILE)},
    };
    for (const auto& c : cases) {
        // The old project has to go first. SetUp assigns the new one only after building it, and
        // until then the old one would still hold the same database file open. SetUp also writes
        // the XML again, which undoes the damage of the case before.
        project.reset();
        SetUp();
        c.spoil();
        E::EditDialog d(*project, "gl_entries", gl);
        EXPECT_TRUE(d.expert_msg()->text().startsWith(c.message)) << c.name << ": " << d.expert_msg()->text().toStdString();
        EXPECT_TRUE(d.expert_rows().empty()) << c.name;
        EXPECT_EQ(d.tree()->topLevelItemCount(), 0) << c.name;
        // The fields tab works all the same.
        d.field("RecordID")->input->setText("9");
        // A field correction needs only the stored row, so it stays possible when the file cannot
        // be read.
        EXPECT_TRUE(d._check("RecordID")) << c.name;
    }
}

TEST_F(EditDialogTest, SavesEverythingInOneBatch) {
    E::EditDialog d(*project, "gl_entries", first_gl_line());
    // The blanks around the note are trimmed, and every correction of the batch gets the same
    // note.
    d.note()->setText("  factura refăcută ");
    d.field("RecordID")->input->setText("9");
    d.field("Description")->input->setText("Încasare");
    expert_input(d, "AccountID")->setText("4111");  // its current value: skipped silently
    expert_input(d, "DebitAmount/Amount")->setText("120.00");
    d._save();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // Two fields and one expert row; the AccountID row equals the file's value and is not counted.
    EXPECT_EQ(d.saved(), 3);
    const auto stored = M::load_edits(*project);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].column, "RecordID");
    EXPECT_EQ(stored[1].column, "Description");
    EXPECT_EQ(stored[1].old, "None");
    // An expert correction is stored under its path with the prefix "expert:", which keeps it
    // apart from a correction made through a named field.
    EXPECT_EQ(stored[2].column, "expert:DebitAmount/Amount");
    EXPECT_EQ(stored[2].source, "expert");
    EXPECT_EQ(stored[2].up, 0);
    EXPECT_EQ(stored[2].old, "119.00");
    // The ids run on without a gap in the order of the form, fields first and expert rows after
    // them.
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].id, *stored[0].id + static_cast<std::int64_t>(i));
        EXPECT_EQ(stored[i].note, "factura refăcută");
    }
}

TEST_F(EditDialogTest, RefusesTheWholeBatchOrNothingToAdd) {
    E::EditDialog d(*project, "gl_entries", first_gl_line());
    d.field("RecordID")->input->setText("9");
    d.field("DebitAmount")->input->setText("119.00");            // identical
    expert_input(d, "DebitAmount/Amount")->setText("1.234");     // three decimals
    d._save();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.shown[0].title, "Corecturi invalide");
    // One line for each refused entry. RecordID is valid and not mentioned, yet it is not stored
    // either: one refusal holds back the whole batch.
    const QStringList lines = boxes.shown[0].text.split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "DebitAmount: Valoarea nouă este identică cu cea existentă.");
    EXPECT_TRUE(lines[1].startsWith("DebitAmount/Amount: ")) << lines[1].toStdString();
    EXPECT_EQ(d.saved(), 0);
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_TRUE(M::load_edits(*project).empty());
    EXPECT_EQ(d.field("RecordID")->input->text(), "9");  // everything typed stays

    E::EditDialog blank(*project, "gl_entries", first_gl_line());
    blank.field("RecordID")->input->setText("   ");
    // An expert row equal to the file's value is skipped, whereas an identical value in a field is
    // an error. That leaves nothing to save and nothing wrong, so the box informs instead of
    // warning.
    expert_input(blank, "Description")->setText("None");  // equal to the file's value
    blank._save();
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.shown[1].title, "Nimic de adăugat");
    EXPECT_EQ(boxes.shown[1].text, "Completați cel puțin o valoare nouă.");
    EXPECT_EQ(blank.saved(), 0);
    EXPECT_TRUE(M::load_edits(*project).empty());
}

// The store keeps one correction per element: a field and an expert row for the same element
// would be counted as two and stored as one.
TEST_F(EditDialogTest, RefusesAFieldAndAnExpertRowForOneElement) {
    E::EditDialog d(*project, "gl_entries", first_gl_line());
    d.field("Description")->input->setText("Încasare");
    d.field("RecordID")->input->setText("9");
    expert_input(d, "Description")->setText("Plată");
    expert_input(d, "DebitAmount/Amount")->setText("120.00");
    d._save();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Corecturi invalide");
    // Only the element given twice is reported; RecordID and DebitAmount/Amount are valid, but
    // wait with the rest of the batch.
    EXPECT_EQ(boxes.shown[0].text.toStdString(),
              "Description: același element are o valoare nouă și în modul expert (Description); completați-l într-un "
              "singur loc.");
    EXPECT_EQ(d.saved(), 0);
    EXPECT_TRUE(M::load_edits(*project).empty());

    // The first sibling may be written with or without [1], so that index is dropped before paths
    // are compared. [2] names another element and has to stay.
    EXPECT_EQ(E::_first_path("TaxInformation[1]/TaxAmount[1]/Amount"), "TaxInformation/TaxAmount/Amount");
    EXPECT_EQ(E::_first_path("TaxInformation[2]/TaxCode"), "TaxInformation[2]/TaxCode");
}

// A file written on one line gives every record the same line number: the expert tab says so
// instead of showing the first record of the line.
TEST_F(EditDialogTest, ExpertTabOfAFileOnOneLine) {
    project.reset();
    std::string one_line = layout();
    one_line.erase(std::remove(one_line.begin(), one_line.end(), '\n'), one_line.end());
    saft_test::write_text(xml, one_line);
    velmora_saft::core::store::BuildOptions options;
    options.db_path = dir.path / "one.duckdb";
    options.reuse = false;
    project = Project::build({xml}, options);
    // The last ledger line is the telling one: a search by line number alone would stop at the
    // first record of the line and show its values under this row.
    E::EditDialog d(*project, "gl_entries", row_of("SELECT max(_row) FROM gl_entries"));
    EXPECT_EQ(d.expert_msg()->text(), QString::fromUtf8(E::UNREADABLE));
    EXPECT_TRUE(d.expert_rows().empty());
}

TEST_F(EditDialogTest, Pictures) {
    E::EditDialog d(*project, "sales_invoices", invoice_line());
    d.field("LineNumber")->input->setText("1");
    d.field("AccountID")->input->setText("9999");
    d.field("Quantity")->input->setText("2,5");
    d.note()->setText("Cont greșit pe linia facturii");
    saft_test::save_shot(d, "EditDialog", 900, 720);

    d.tabs()->setCurrentIndex(1);
    expert_input(d, "TaxInformation[2]/TaxCode")->setText("310309");
    // Refused for its three decimals, so the picture shows the red border and the message.
    expert_input(d, "InvoiceLineAmount/Amount")->setText("12.345");
    saft_test::save_shot(d, "EditDialog-expert", 900, 720);
}

}  // namespace

// The corrections list and the change log name one line for a correction: for a field of the note,
// the note's start tag as the analysis stored it (the list reads no file for it), else the record's.
TEST_F(EditDialogTest, TheListAndTheLogNameTheSameLineWithoutReadingTheFile) {
    std::int64_t note_line = 0, n = 0;
    {
        std::ifstream in(xml);
        // n counts from 1, as the stored line numbers do. The closing bracket is part of the text
        // compared, so longer tag names do not match. The block closes the stream before the file
        // is renamed below; some systems refuse to rename an open file.
        for (std::string text; std::getline(in, text);) {
            ++n;
            if (text.rfind("<Transaction>", 0) == 0) note_line = n;
        }
    }
    ASSERT_GT(note_line, 0);
    const std::int64_t second = first_gl_line() + 1;
    const std::int64_t record_line = row_of("SELECT _line FROM gl_entries WHERE _row = " + std::to_string(second));
    // A gap of more than one line between the two, so that neither a mix-up nor a number that is
    // off by one could pass.
    ASSERT_GT(record_line, note_line + 1);
    // TransactionID belongs to the note and Description to the line itself, so the two corrections
    // must name different lines although both were made from the same row.
    M::save_edit(*project, M::make_edit(*project, "gl_entries", second, "TransactionID", "T7"));
    M::save_edit(*project, M::make_edit(*project, "gl_entries", second, "Description", "Alta"));
    const std::vector<std::int64_t> expected{note_line, record_line};

    // The source is away: the list still names the note's line.
    const fs::path away = dir.path / "mutat.xml";
    fs::rename(xml, away);
    velmora_saft::ui::corrections_page::CorrectionsPage page;
    page.load(project.get());
    QAbstractItemModel* m = page.grid->model();
    ASSERT_EQ(m->rowCount(), 2);
    std::vector<std::int64_t> listed;
    for (int r = 0; r < 2; ++r) listed.push_back(m->index(r, 1).data().toLongLong());
    EXPECT_EQ(listed, expected);
    // Back in place before the corrections are applied, because the patcher copies from the source
    // file.
    fs::rename(away, xml);

    // The map gives the output path for each source file by its index; this project has only file
    // 0, hence one log.
    const auto report = velmora_saft::editor::patcher::apply_edits(*project, M::load_edits(*project),
                                                                   {{0, dir.path / "copie.xml"}});
    ASSERT_EQ(report.applied.size(), 2u);
    std::ifstream log(report.logs.at(0), std::ios::binary);
    std::vector<std::int64_t> logged;
    std::string text;
    std::getline(log, text);  // the heading
    while (std::getline(log, text)) {
        // Data;Fișier original;Secțiune;Linia în XML;...
        std::size_t at = 0;
        // Each round moves to just after the next semicolon, so after three rounds the position is
        // the start of the fourth column. In "d;f;s;42;" it goes 2, 4, 6 and the text up to the
        // next semicolon is 42.
        for (int k = 0; k < 3; ++k) at = text.find(';', at) + 1;
        logged.push_back(std::stoll(text.substr(at, text.find(';', at) - at)));
    }
    EXPECT_EQ(logged, expected);
}

TEST_F(EditDialogTest, AnAmountWithMoreDecimalsIsRefusedLiveAndOnSaving) {
    E::EditDialog d(*project, "gl_entries", first_gl_line());
    const auto* f = d.field("DebitAmount");
    // A lone point before three digits could mean 1677 or 1.677. It is refused instead of guessed,
    // and the message offers two clear spellings. Saving runs the same check and puts the column
    // name in front.
    f->input->setText("1.677");
    EXPECT_EQ(f->msg->text(), QString::fromUtf8("✖ „1.677” are 3 zecimale; pentru 1677 scrieți 1677 sau 1.677,00."));
    EXPECT_FALSE(d._check("DebitAmount"));
    d._save();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Corecturi invalide");
    EXPECT_EQ(boxes.shown[0].text,
              QString::fromUtf8("DebitAmount: „1.677” are 3 zecimale; pentru 1677 scrieți 1677 sau 1.677,00."));
    EXPECT_TRUE(M::load_edits(*project).empty());
    // Two decimals pass as before.
    f->input->setText("1.677,00");
    ASSERT_TRUE(d._check("DebitAmount"));
    EXPECT_EQ(d._check("DebitAmount")->new_, "1677.00");
}

TEST_F(EditDialogTest, ADecimalInAnIntegerFieldGetsTheIntegerSentence) {
    const QString sentence = QString::fromUtf8("Trebuie să fie un număr întreg.");
    // A decimal comma, a point that might pass for a thousands separator, and a decimal whose
    // value is whole: all three get the same sentence, not the one about decimals used for
    // amounts.
    for (const char* typed : {"1,5", "2.025", "9.0"}) {
        // The fixture's list lasts for the whole test, so it is emptied to count the boxes of this
        // value alone.
        boxes.shown.clear();
        E::EditDialog d(*project, "gl_entries", first_gl_line());
        const auto* f = d.field("Period");
        ASSERT_NE(f, nullptr);
        f->input->setText(QString::fromUtf8(typed));
        EXPECT_EQ(f->msg->text(), QStringLiteral("✖ ") + sentence) << typed;
        EXPECT_FALSE(d._check("Period")) << typed;
        d._save();
        ASSERT_EQ(boxes.shown.size(), 1u) << typed;
        EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Period: ") + sentence) << typed;
        EXPECT_TRUE(M::load_edits(*project).empty()) << typed;
    }
}

TEST_F(EditDialogTest, ANoteFieldFromAnyLineIsOneCorrectionOfTheNote) {
    const std::int64_t first = first_gl_line();
    {
        // Started from the second line on purpose: a correction of the note has to end up on the
        // same row whichever of its lines was open.
        E::EditDialog d(*project, "gl_entries", first + 1);
        d.field("TransactionID")->input->setText("T7");
        d._save();
        ASSERT_EQ(d.saved(), 1);
    }
    {
        E::EditDialog d(*project, "gl_entries", first);
        d.field("TransactionID")->input->setText("T8");
        d._save();
        ASSERT_EQ(d.saved(), 1);
    }
    const auto edits = M::load_edits(*project);
    ASSERT_EQ(edits.size(), 1u);
    // The correction is kept on the note's first line, so T8 replaces T7 instead of standing
    // beside it. The old value is still T1, the one in the file, and not the T7 that was waiting.
    EXPECT_EQ(edits[0].row, first);
    EXPECT_EQ(edits[0].new_, "T8");
    EXPECT_EQ(edits[0].old.value_or(""), "T1");

    // The corrections list names the note's own line, where <Transaction> starts, not a line's.
    std::int64_t note_line = 0, n = 0;
    {
        std::ifstream in(xml);
        for (std::string text; std::getline(in, text);) {
            ++n;
            if (text.rfind("<Transaction>", 0) == 0) note_line = n;
        }
    }
    ASSERT_GT(note_line, 0);
    // The stored correction is anchored at a line below the start of the note. The list must
    // therefore work out the note's line and cannot just print the anchor.
    ASSERT_GT(edits[0].anchor_line, note_line);
    velmora_saft::ui::corrections_page::CorrectionsPage page;
    page.load(project.get());
    QAbstractItemModel* m = page.grid->model();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->rowCount(), 1);
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), "Linia XML");
    EXPECT_EQ(m->index(0, 1).data().toString(), QString::number(note_line));
}
