// The corrections page: the list, deletions, names and destinations of the copies, and a run
// driven through the worker seam.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rules_fixture.h"
#include "ui/ui_support.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/ui/busy.h"
#include "velmora_saft/ui/corrections_page.h"
#include "velmora_saft/ui/file_names.h"
#include "velmora_saft/ui/safety.h"

namespace {

using namespace velmora_saft;
namespace cp = ui::corrections_page;
namespace fs = std::filesystem;
using editor::model::Edit;
using editor::patcher::ApplyReport;

Edit edit(std::int64_t row, std::string column, std::optional<std::string> old, std::string new_,
          std::int64_t file = 0, std::string table = "tax_info", std::string source = "manual") {
    Edit e;
    e.table = std::move(table);
    e.row = row;
    e.column = std::move(column);
    e.old = std::move(old);
    e.new_ = std::move(new_);
    e.file = file;
    e.anchor_line = row * 10;
    e.anchor_tag = "TaxInformation";
    // Copied from the field and not from the parameter, which was moved from a few lines above.
    e.path = e.column;
    e.source = std::move(source);
    return e;
}

QString cell(QAbstractItemModel* m, int r, int c) { return m->data(m->index(r, c)).toString(); }

// ---- names and destinations ------------------------------------------------------------------

TEST(CopyNames, StemAndFirstFreeNumber) {
    struct {
        const char* source;
        std::vector<const char*> others;
        const char* stem;
        const char* proposal;
    } cases[] = {
        {"decl.xml", {}, "decl", "decl_V1.xml"},
        {"decl.xml", {"decl_V1.xml", "decl_V2.xml"}, "decl", "decl_V3.xml"},
        {"decl_V1.xml", {}, "decl", "decl_V2.xml"},
        {"decl_v7.xml", {}, "decl", "decl_V1.xml"},
        {"Decl_CORECTAT.xml", {}, "Decl", "Decl_V1.xml"},
        {"decl_v1_revizuit.xml", {}, "decl_v1", "decl_v1_V1.xml"},
        {"decl.final.xml", {}, "decl.final", "decl.final_V1.xml"},
        {"declarație_Revizuit.XML", {}, "declarație", "declarație_V1.xml"},
        {"decl_v.xml", {}, "decl_v", "decl_v_V1.xml"},
    };
    // The number is the first free one, not the source's plus one: decl_v7.xml gives decl_V1.xml.
    // decl_V1.xml gives V2 because the source itself occupies V1. One ending is removed at most,
    // so decl_v1_revizuit keeps decl_v1, and decl_v, which has no digits, stays whole.
    for (const auto& c : cases) {
        saft_test::TempDir dir("names");
        // The literal is passed as UTF-8 so that the accented names do not depend on the locale's
        // encoding.
        const fs::path src = dir.path / fs::path(std::u8string(reinterpret_cast<const char8_t*>(c.source)));
        saft_test::write_text(src, "<x/>");
        for (const char* o : c.others) saft_test::write_text(dir.path / o, "<x/>");
        EXPECT_EQ(cp::_stem(src), c.stem) << c.source;
        // A name chosen for another file of the run is not offered again.
        const fs::path first = cp::_proposed_path(src);
        // The first proposal was not written to disk, so it is skipped purely because the map
        // lists it, here under file 9.
        EXPECT_NE(cp::_proposed_path(src, {{9, first}}), first);
        EXPECT_EQ(cp::_proposed_path(src), dir.path / fs::path(std::u8string(reinterpret_cast<const char8_t*>(c.proposal))))
            << c.source;
    }
}

TEST(CopyNames, DestinationsThatWouldReplaceASourceOrACopy) {
    saft_test::TempDir dir("dest");
    const fs::path a = dir.path / "a.xml", b = dir.path / "b.xml";
    saft_test::write_text(a, "<a/>");
    saft_test::write_text(b, "<b/>");
    // The folder has to exist, since one destination below goes through sub and back up with two
    // dots.
    fs::create_directories(dir.path / "sub");
    fs::create_symlink(a, dir.path / "link.xml");
    // Resolving the path does not reveal a hard link, so this case needs a comparison of the files
    // themselves.
    fs::create_hard_link(a, dir.path / "hard.xml");
    fs::create_directory_symlink(dir.path, dir.path / "alias");
    const std::vector<fs::path> sources{a, b};
    const std::map<std::int64_t, fs::path> none;
    const QString own = cp::REFUSE_SOURCE, other = cp::REFUSE_OTHER_SOURCE, twice = cp::REFUSE_TWICE;

    struct {
        fs::path dst;
        std::int64_t file;
        std::optional<QString> why;
    } cases[] = {
        {a, 0, own},
        {dir.path / "sub" / ".." / "a.xml", 0, own},
        {dir.path / "." / "a.xml", 0, own},
        {dir.path / "link.xml", 0, own},           // a symbolic link to the source
        {dir.path / "hard.xml", 0, own},           // a hard link: another name, the same file
        {dir.path / "alias" / "a.xml", 0, own},    // through a linked folder
        {b, 0, other},                             // another file's source
        {dir.path / "alias" / "b.xml", 0, other},
        {dir.path / "a_V1.xml", 0, std::nullopt},  // a new file
        {dir.path / "alias" / "new.xml", 1, std::nullopt},
    };
    // The file number is an index into the sources. For file 0, a.xml is its own source and b.xml
    // is another's, which gives two different messages.
    for (const auto& c : cases) EXPECT_EQ(cp::_refusal(c.dst, c.file, sources, none), c.why) << c.dst;

    // Chosen for another file of the same run, also spelt differently or through a link.
    const std::map<std::int64_t, fs::path> chosen{{0, dir.path / "out.xml"}};
    EXPECT_EQ(cp::_refusal(dir.path / "out.xml", 1, sources, chosen), twice);
    // out.xml does not exist yet, so the two spellings cannot be compared as files. They match
    // only once the linked folder in front of the name is resolved.
    EXPECT_EQ(cp::_refusal(dir.path / "alias" / "out.xml", 1, sources, chosen), twice);
    EXPECT_EQ(cp::_refusal(dir.path / "out2.xml", 1, sources, chosen), std::nullopt);
}

// ---- the page --------------------------------------------------------------------------------

class PageTest : public saft_test::ProjectTest {
protected:
    // Replaces every hook through which the page would open a window or start a thread. Questions,
    // warnings, reports and runs are recorded, and the tests then play the writer by calling
    // _progress, _applied or _apply_failed themselves.
    void SetUp() override {
        ProjectTest::SetUp();
        page_.ask_yes = [this](QWidget*, const QString& title, const QString& text) {
            questions_.push_back(title + "|" + text);
            return answer_;
        };
        page_.warn = [this](QWidget*, const QString& title, const QString& text) { warnings_.push_back(title + "|" + text); };
        page_.ask_save = [this](QWidget*, const QString& title, const QString& start, const QString& filter) {
            asked_.push_back(title + "|" + start + "|" + filter);
            // A save dialog with no prepared answer returns an empty string, which the page takes
            // as a cancel.
            if (answers_.empty()) return QString();
            QString a = answers_.front();
            answers_.erase(answers_.begin());
            return a;
        };
        page_.show_report = [this](QWidget*, const ApplyReport& rep, const std::vector<std::int64_t>& order) {
            reports_.push_back(rep);
            orders_.push_back(order);
        };
        page_.start_worker = [this](cp::CorrectionsPage&, cp::ApplyArgs args) -> QThread* {
            // Keeps the arguments and starts nothing, so a run stays open until the test reports
            // its end.
            runs_.push_back(std::move(args));
            return nullptr;
        };
    }
    void TearDown() override {
        // The page holds a plain pointer to the project, so it lets go before the base fixture
        // tears the project down.
        page_.load(nullptr);
        ProjectTest::TearDown();
    }
    // Source files on disk, recorded as the project's files.
    std::vector<fs::path> sources(int n) {
        std::vector<fs::path> out;
        // The position in this list is the file number used by the corrections, so the old entries
        // are cleared first. Each source gets its own folder: file 1 is src1/decl1.xml.
        p_->meta().files.clear();
        for (int i = 0; i < n; ++i) {
            out.push_back(dir_ / ("src" + std::to_string(i)) / ("decl" + std::to_string(i) + ".xml"));
            saft_test::write_text(out.back(), "<x/>");
            p_->meta().files.push_back(out.back().string());
        }
        return out;
    }
    void save(const std::vector<Edit>& edits) { editor::model::save_edits(*p_, edits); }
    static QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

    cp::CorrectionsPage page_;
    // Questions are answered with No unless a test changes this.
    bool answer_ = false;
    std::vector<QString> questions_, warnings_, asked_, answers_;
    std::vector<ApplyReport> reports_;
    std::vector<std::vector<std::int64_t>> orders_;
    std::vector<cp::ApplyArgs> runs_;
};

TEST_F(PageTest, EmptyAndWithoutProject) {
    QSignalSpy changed(&page_, &cp::CorrectionsPage::changed);
    EXPECT_EQ(page_.grid->model(), nullptr) << "no model before the first load";
    // A missing project and a project without corrections must look the same: headers, no rows,
    // the empty notice visible and the buttons disabled.
    for (core::store::Project* p : {static_cast<core::store::Project*>(nullptr), p_.get()}) {
        page_.load(p);
        auto* m = page_.grid->model();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->columnCount(), 7);
        EXPECT_EQ(m->rowCount(), 0);
        EXPECT_EQ(m->headerData(5, Qt::Horizontal).toString(), "Sursa");
        EXPECT_EQ(page_.count->text(), "");
        EXPECT_FALSE(page_.empty->isHidden());
        EXPECT_FALSE(page_.btn_del->isEnabled());
        EXPECT_FALSE(page_.btn_clear->isEnabled());
        EXPECT_FALSE(page_.btn_gen->isEnabled());
    }
    // One signal for each of the two loads, even though the list stayed empty.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(page_.grid->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(page_.objectName(), "page");
    EXPECT_TRUE(page_.totals->isChecked());
    EXPECT_EQ(page_.btn_gen->objectName(), "primary");
}

TEST_F(PageTest, ListsEveryCorrection) {
    Edit expert = edit(2, "expert:../Description", "Veche", "Nouă", 0, "gl_entries", "expert");
    expert.note = "descriere";
    // A table without a display name is listed under its raw name instead of being left out.
    Edit foreign = edit(4, "X", "a", "b", 0, "no_such_table");
    Edit line = edit(5, "TaxCode", "", "310309", 0, "tax_info", "VMR-V.02");
    line.anchor_line = 12345;
    // The first correction has no old value and the last has an empty one. The first shows the
    // notice that the element will be added, the last a blank cell.
    save({edit(1, "TaxAmount", std::nullopt, "0.00"), expert, foreign, line});
    page_.load(p_.get());
    auto* m = page_.grid->model();
    ASSERT_EQ(m->rowCount(), 4);
    const QStringList headers = {"Secțiune", "Linia XML", "Câmp", "Valoare actuală", "Valoare nouă", "Sursa", "Observații"};
    for (int c = 0; c < 7; ++c) EXPECT_EQ(m->headerData(c, Qt::Horizontal).toString(), headers[c]);
    EXPECT_EQ(cell(m, 0, 0), "Informații TVA pe linii");
    EXPECT_EQ(cell(m, 0, 3), "— lipsește; se adaugă —");
    EXPECT_EQ(cell(m, 0, 5), "Manual");
    EXPECT_EQ(cell(m, 1, 0), "Registru jurnal");
    EXPECT_EQ(cell(m, 1, 2), "../Description");  // no internal prefix
    EXPECT_EQ(cell(m, 1, 5), "Mod expert");
    EXPECT_EQ(cell(m, 1, 6), "descriere");
    EXPECT_EQ(cell(m, 2, 0), "no_such_table");
    EXPECT_EQ(cell(m, 3, 1), "12.345");
    EXPECT_EQ(cell(m, 3, 3), "");
    EXPECT_EQ(cell(m, 3, 5), "VMR-V.02");
    EXPECT_EQ(page_.count->text(), "4 corecturi în listă");
    EXPECT_TRUE(page_.empty->isHidden());
    EXPECT_TRUE(page_.btn_del->isEnabled() && page_.btn_clear->isEnabled() && page_.btn_gen->isEnabled());

    std::vector<Edit> many;
    // Adds 996 corrections, rows 10 to 1005, to the four already stored, which makes exactly 1000.
    // The rows start at 10 so that they do not meet the earlier ones.
    for (int i = 10; i < 1006; ++i) many.push_back(edit(i, "TaxAmount", "1", "2"));
    save(many);
    page_.refresh();
    EXPECT_EQ(page_.count->text(), "1.000 de corecturi în listă");
    editor::model::delete_edits(*p_);
    save({edit(1, "TaxAmount", "1", "2")});
    page_.refresh();
    // One correction takes the singular, 4 the plain plural, and 1000 the plural with "de".
    EXPECT_EQ(page_.count->text(), "1 corectură în listă");
}

TEST_F(PageTest, EachRefreshReleasesTheOldModel) {
    save({edit(1, "TaxAmount", "1", "2")});
    page_.load(p_.get());
    // Becomes null by itself when the model is destroyed, so the test can tell a released model
    // from one that is merely no longer shown.
    QPointer<QAbstractItemModel> old = page_.grid->model();
    page_.refresh();
    EXPECT_NE(page_.grid->model(), old.data());
    // deleteLater waits for an event loop, which this test does not run, so the pending deletions
    // are delivered by hand. Until then the old model is still alive, which keeps its address from
    // being reused by the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
}

TEST_F(PageTest, DeletesSelectedRowsAndAllAfterTheQuestion) {
    std::vector<Edit> six;
    for (int i = 1; i <= 6; ++i) six.push_back(edit(i, "TaxAmount", "1", "2"));
    save(six);
    page_.load(p_.get());
    QSignalSpy changed(&page_, &cp::CorrectionsPage::changed);
    // Nothing selected: nothing happens.
    page_.btn_del->click();
    EXPECT_EQ(changed.count(), 0);

    auto* sel = page_.grid->selectionModel();
    auto* m = page_.grid->model();
    // The lower row is selected first, so the deletion cannot depend on the order of selection.
    // Indexes 5 and 2 stand for corrections 6 and 3, which leaves 1, 2, 4 and 5.
    sel->select(m->index(5, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sel->select(m->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    page_.btn_del->click();
    EXPECT_EQ(changed.count(), 1);
    std::vector<std::int64_t> left;
    for (const auto& e : page_.edits) left.push_back(e.row);
    EXPECT_EQ(left, (std::vector<std::int64_t>{1, 2, 4, 5}));

    // A row counts only when selected whole, also when its columns come in two ranges.
    sel = page_.grid->selectionModel();
    m = page_.grid->model();
    // Row 0 gets columns 0 to 3 and 4 to 6, which together are all seven. Row 2 gets three columns
    // and does not count, so just correction 1 goes.
    sel->select(QItemSelection(m->index(0, 0), m->index(0, 3)), QItemSelectionModel::Select);
    sel->select(QItemSelection(m->index(0, 4), m->index(0, 6)), QItemSelectionModel::Select);
    sel->select(QItemSelection(m->index(2, 0), m->index(2, 2)), QItemSelectionModel::Select);
    page_.btn_del->click();
    EXPECT_EQ(changed.count(), 2);
    left.clear();
    for (const auto& e : page_.edits) left.push_back(e.row);
    EXPECT_EQ(left, (std::vector<std::int64_t>{2, 4, 5}));

    // "No" deletes nothing and does not refresh; "Yes" also takes a correction saved since.
    answer_ = false;
    page_.btn_clear->click();
    EXPECT_EQ(questions_, (std::vector<QString>{"Ștergere|Ștergeți toate corecturile din listă?"}));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(editor::model::count_edits(*p_), 3);
    // Stored without a refresh, so the page's list still has three while the store has four. The
    // count of 0 afterwards shows that the store is emptied, not merely the listed rows.
    save({edit(9, "TaxAmount", "1", "2")});
    answer_ = true;
    page_.btn_clear->click();
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(editor::model::count_edits(*p_), 0);
    EXPECT_TRUE(page_.edits.empty());
}

TEST_F(PageTest, GeneratesOnlyForFilesWithCorrections) {
    const auto src = sources(2);
    // Both corrections belong to file 1, so file 0 must get neither a save dialog nor a target.
    save({edit(1, "TaxAmount", "1", "2", 1), edit(2, "TaxAmount", "1", "2", 1)});
    page_.load(p_.get());
    page_.totals->setChecked(false);
    const fs::path copy = src[1].parent_path() / "decl1_V1.xml";
    answers_ = {q(copy)};
    page_.btn_gen->click();
    // The dialog opens on the proposed name in the source's own folder, not on the source.
    EXPECT_EQ(asked_, (std::vector<QString>{"Salvați copia corectată a decl1.xml|" + q(copy) + "|SAF-T (*.xml)"}));
    ASSERT_EQ(runs_.size(), 1u);
    EXPECT_EQ(runs_[0].db_path, q(p_->db_path));
    EXPECT_EQ(runs_[0].edits.size(), 2u);
    EXPECT_EQ(runs_[0].targets, (std::map<std::int64_t, fs::path>{{1, copy}}));
    EXPECT_FALSE(runs_[0].recompute_totals);

    // The run: a window-modal progress dialog that neither Esc nor its close button closes.
    ASSERT_TRUE(page_.wait);
    EXPECT_TRUE(page_.wait->isVisible());
    EXPECT_EQ(page_.wait->windowTitle(), "Generez fișierul corectat");
    EXPECT_EQ(page_.wait->labelText(), "Pregătesc corecturile…");
    EXPECT_EQ(page_.wait->windowModality(), Qt::WindowModal);
    EXPECT_GE(page_.wait->minimumWidth(), 460);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(page_.wait, &esc);
    page_.wait->close();
    EXPECT_TRUE(page_.wait->isVisible());
    EXPECT_FALSE(page_.btn_gen->isEnabled());
    // The list is not empty, so a refresh that looked at the list alone would enable the button
    // again in the middle of the run.
    page_.refresh();
    EXPECT_FALSE(page_.btn_gen->isEnabled()) << "a refresh during a run offers no second run";
    page_._progress("Scriu decl1_V1.xml…");
    EXPECT_EQ(page_.wait->labelText(), "Scriu decl1_V1.xml…");

    QSignalSpy generated(&page_, &cp::CorrectionsPage::generated);
    ApplyReport rep;
    // Plays the writer's report by hand. Outputs and logs are keyed by file number, hence 1.
    rep.applied = runs_[0].edits;
    rep.outputs[1] = copy;
    rep.logs[1] = src[1].parent_path() / "decl1_V1_jurnal_corecturi.csv";
    page_._applied(rep);
    EXPECT_FALSE(page_.wait->isVisible());
    EXPECT_TRUE(page_.btn_gen->isEnabled());
    ASSERT_EQ(reports_.size(), 1u);
    ASSERT_EQ(generated.count(), 1);
    EXPECT_EQ(generated[0][0].toString(), q(copy));
    // The list is the full set for the next analysis: the source where nothing was corrected, the
    // copy where one was written. Leaving out file 0 would analyse half of the declaration.
    EXPECT_EQ(generated[0][1].toStringList(), (QStringList{q(src[0]), q(copy)}));
    // The corrections belong to the unchanged sources, so they stay in the list and another copy
    // can be made from them.
    EXPECT_EQ(page_.edits.size(), 2u) << "the corrections stay pending";
    EXPECT_EQ(page_.count->text(), "2 corecturi în listă");
}

// A Linux file name that is not UTF-8: the proposal, the destination and the files handed to the
// re-analysis keep its bytes, also through the dialog's text.
TEST_F(PageTest, FileNamesThatAreNotUtf8KeepTheirBytes) {
    // The first two names are not valid UTF-8. The third is valid and already contains the
    // replacement character, so a conversion that merely substitutes that character for bad bytes
    // could not bring all three back.
    for (const char* name : {"decl\xE9.xml", "\xC0\xAF\xED\xA0\x80.xml", "\xEF\xBF\xBD-\xF0\x9F\x98\x80-ș.xml"}) {
        const fs::path p = dir_ / name;
        EXPECT_EQ(ui::file_names::from_qstring(ui::file_names::to_qstring(p)), p) << name;
    }
    p_->meta().files.clear();
    const fs::path src = dir_ / "l1" / "decl\xE9.xml";
    saft_test::write_text(src, "<x/>");
    p_->meta().files.push_back(src.string());
    save({edit(1, "TaxAmount", "1", "2", 0)});
    page_.load(p_.get());
    // Accepting the proposal sends the name from path to dialog text and back, the step where its
    // bytes could be lost.
    page_.ask_save = [](QWidget*, const QString&, const QString& start, const QString&) { return start; };
    page_._generate();
    const fs::path copy = src.parent_path() / "decl\xE9_V1.xml";
    ASSERT_EQ(runs_.size(), 1u);
    EXPECT_EQ(runs_[0].targets, (std::map<std::int64_t, fs::path>{{0, copy}}));
    QSignalSpy generated(&page_, &cp::CorrectionsPage::generated);
    ApplyReport rep;
    rep.applied = runs_[0].edits;
    rep.outputs[0] = copy;
    rep.logs[0] = copy;
    page_._applied(rep);
    ASSERT_EQ(generated.count(), 1);
    EXPECT_EQ(ui::file_names::from_qstring(generated[0][0].toString()), copy);
    // The project has one file and it was corrected, so the list for the next analysis holds the
    // copy alone.
    EXPECT_EQ(ui::file_names::from_qstrings(generated[0][1].toStringList()), std::vector<fs::path>{copy});
}

TEST_F(PageTest, TheGenerationCanBeCancelled) {
    const auto src = sources(1);
    save({edit(1, "TaxAmount", "1", "2", 0)});
    page_.load(p_.get());
    answers_ = {q(src[0].parent_path() / "decl0_V1.xml")};
    page_.btn_gen->click();
    ASSERT_EQ(runs_.size(), 1u);
    // The flag is shared between the page and the arguments handed to the worker, so the test sees
    // through its recorded run what the page sets.
    ASSERT_TRUE(runs_[0].cancel);
    ASSERT_TRUE(page_.wait && page_.wait->cancel_button());
    EXPECT_EQ(page_.wait->cancel_button()->text(), "Anulează");
    EXPECT_TRUE(page_.wait->cancel_button()->isVisible());

    // Esc and the close button ask first; "No" goes on writing.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(page_.wait, &esc);
    page_.wait->close();
    // Two identical questions, one for Esc and one for the close button. Both are answered with
    // No, so the flag stays down and the dialog stays open.
    EXPECT_EQ(questions_, (std::vector<QString>(2, "Oprire|Opriți scrierea copiei corectate? Nu se salvează nimic.")));
    EXPECT_FALSE(runs_[0].cancel->load());
    EXPECT_TRUE(page_.wait->isVisible());

    // The label can still change after a refused stop, so the run goes on reporting.
    page_._progress("Caut valorile în decl0.xml… 42%");
    saft_test::save_shot(*page_.wait, "GenerateProgress");
    page_.wait->show();  // the picture hid it

    // The button stops it at once; the dialog stays until the writer has stopped.
    page_.wait->cancel_button()->click();
    EXPECT_TRUE(runs_[0].cancel->load());
    // Still the two questions from before: the button is taken as a clear wish and asks nothing.
    EXPECT_EQ(questions_.size(), 2u);
    EXPECT_EQ(page_.wait->labelText(), "Anulez… nu se salvează nicio copie.");
    // Disabled after the click, since the stop is already requested and the dialog stays up until
    // the writer reports back.
    EXPECT_FALSE(page_.wait->cancel_button()->isEnabled());
    EXPECT_TRUE(page_.wait->isVisible());

    // An empty text means a cancelled run and closes the dialog without a warning. A text that is
    // not empty is shown to the user, as the failure test checks.
    page_._apply_failed(QString());  // the writer's report of a cancelled run
    EXPECT_FALSE(page_.wait->isVisible());
    EXPECT_TRUE(warnings_.empty());
    EXPECT_TRUE(reports_.empty());
    EXPECT_TRUE(page_.btn_gen->isEnabled());
    // Returns false once no run is open, so a late request to stop changes nothing.
    EXPECT_FALSE(page_._cancel_run(false)) << "nothing left to stop";
}

TEST_F(PageTest, TheStopQuestionGoesWhenTheCopyIsWritten) {
    // Without the hook the page opens its own message box, which runs a nested event loop. The
    // probe timer below keeps firing inside that loop and is what drives the test.
    page_.ask_yes = nullptr;  // the real question box
    const auto src = sources(1);
    save({edit(1, "TaxAmount", "1", "2", 0)});
    page_.load(p_.get());
    const fs::path copy = src[0].parent_path() / "decl0_V1.xml";
    answers_ = {q(copy)};
    page_.btn_gen->click();
    ASSERT_EQ(runs_.size(), 1u);
    QSignalSpy generated(&page_, &cp::CorrectionsPage::generated);

    const QString question = QString::fromUtf8(cp::CANCEL_QUESTION);
    // The page gives no access to its box, so it is recognised among the visible windows by the
    // text of the question.
    const auto shown = [&]() -> QMessageBox* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->text() == question) return b;
        return nullptr;
    };
    bool asked = false, stayed = false;
    auto written = std::chrono::steady_clock::now();
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        QMessageBox* b = shown();
        if (b == nullptr) return;
        // The first tick that sees the box delivers the finished report, and the page then has to
        // take the box down itself. If the box is still there ten seconds later, a click ends its
        // loop, so the test fails instead of hanging.
        if (!asked) {
            asked = true;
            ApplyReport rep;  // the writer's report arrives while the question is open
            rep.outputs[0] = copy;
            page_._applied(rep);
            written = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - written > std::chrono::seconds(10)) {
            stayed = true;  // answered so that the test ends: "Da" on a copy already written
            b->button(QMessageBox::Yes)->click();
        }
    });
    probe.start(20);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Does not return until the question is gone, so all that the probe does happens inside this
    // call.
    QCoreApplication::sendEvent(page_.wait, &esc);
    probe.stop();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(stayed) << "the question stayed over what followed the copy";
    EXPECT_EQ(shown(), nullptr);
    // A box closed by the page must not count as a Yes, or the cancel flag of a run that already
    // wrote its copy would be set.
    EXPECT_FALSE(runs_[0].cancel->load()) << "no answer reached the finished run";
    EXPECT_EQ(reports_.size(), 1u);
    EXPECT_EQ(generated.count(), 1);
    EXPECT_FALSE(page_.running());
}

TEST_F(PageTest, FirstCopyIsTheWritersFirstFile) {
    const auto src = sources(2);
    // The first stored correction belongs to file 1 and the second to file 0, so the order of the
    // files and the order of the corrections differ.
    save({edit(1, "TaxAmount", "1", "2", 1), edit(2, "TaxAmount", "1", "2", 0)});
    page_.load(p_.get());
    // The dialogs follow the file numbers, so a.xml goes to file 0 and b.xml to file 1.
    answers_ = {q(dir_ / "a.xml"), q(dir_ / "b.xml")};
    page_._generate();
    ASSERT_EQ(asked_.size(), 2u);
    EXPECT_TRUE(asked_[0].startsWith("Salvați copia corectată a decl0.xml|")) << "dialogs in file order";
    ApplyReport rep;
    rep.outputs = {{0, dir_ / "a.xml"}, {1, dir_ / "b.xml"}};
    rep.logs = rep.outputs;
    QSignalSpy generated(&page_, &cp::CorrectionsPage::generated);
    page_._applied(rep);
    ASSERT_EQ(generated.count(), 1);
    EXPECT_EQ(generated[0][0].toString(), q(dir_ / "b.xml")) << "file 1 holds the first correction";
    // The same order goes to the report dialog, so the copy announced first is also the one listed
    // first.
    EXPECT_EQ(orders_.at(0), (std::vector<std::int64_t>{1, 0}));
}

// Modules of one name in two folders: each save dialog names its file by the folder that tells it
// apart, as the writer's refusals do; a module moved away is refused before any name is asked.
TEST_F(PageTest, ModulesOfOneNameAreNamedByTheirFoldersAndAGoneOneIsRefusedFirst) {
    p_->meta().files.clear();
    std::vector<fs::path> src;
    for (const char* month : {"ian", "feb"}) {
        // Both files are called decl.xml, so the bare name cannot tell them apart and the messages
        // below have to add the folder.
        src.push_back(dir_ / "client" / month / "decl.xml");
        saft_test::write_text(src.back(), "<x/>");
        p_->meta().files.push_back(src.back().string());
    }
    save({edit(1, "TaxAmount", "1", "2", 0), edit(2, "TaxAmount", "1", "2", 1)});
    page_.load(p_.get());

    const fs::path away = dir_ / "decl_mutat.xml";
    fs::rename(src[1], away);
    // No dialog opens in the two refused attempts, so these answers are still unused when the
    // third attempt, with both files back, asks for them.
    answers_ = {q(dir_ / "a.xml"), q(dir_ / "b.xml")};
    page_._generate();
    EXPECT_TRUE(asked_.empty()) << "no name is asked for a copy that cannot be written";
    EXPECT_EQ(warnings_, (std::vector<QString>{QString::fromUtf8(
                             "Fișier lipsă|Fișierul feb/decl.xml nu mai există unde a fost analizat; copia corectată "
                             "nu poate fi scrisă. Puneți fișierul la loc sau analizați din nou fișierele și refaceți "
                             "corecturile pe noua analiză.")}));
    EXPECT_TRUE(runs_.empty());
    EXPECT_TRUE(page_.btn_gen->isEnabled());

    // Both gone: named together.
    fs::rename(src[0], dir_ / "decl_mutat_2.xml");
    warnings_.clear();
    // One warning lists both files in the plural form instead of a box for each.
    page_._generate();
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_TRUE(warnings_[0].startsWith(
        QString::fromUtf8("Fișier lipsă|Fișierele ian/decl.xml, feb/decl.xml nu mai există unde au fost analizate;")))
        << warnings_[0].toStdString();
    EXPECT_TRUE(asked_.empty());

    fs::rename(dir_ / "decl_mutat_2.xml", src[0]);
    fs::rename(away, src[1]);
    warnings_.clear();
    page_._generate();
    EXPECT_TRUE(warnings_.empty());
    ASSERT_EQ(asked_.size(), 2u);
    EXPECT_TRUE(asked_[0].startsWith(QString::fromUtf8("Salvați copia corectată a ian/decl.xml|"))) << asked_[0].toStdString();
    EXPECT_TRUE(asked_[1].startsWith(QString::fromUtf8("Salvați copia corectată a feb/decl.xml|"))) << asked_[1].toStdString();
    ASSERT_EQ(runs_.size(), 1u);
    // An empty report ends the open run, so the page is not torn down with a progress dialog still
    // waiting.
    page_._applied(ApplyReport{});
}

TEST_F(PageTest, CancelAndRefusalsStartNothing) {
    const auto src = sources(3);
    save({edit(1, "TaxAmount", "1", "2", 0), edit(2, "TaxAmount", "1", "2", 1), edit(3, "TaxAmount", "1", "2", 2)});
    page_.load(p_.get());
    QSignalSpy generated(&page_, &cp::CorrectionsPage::generated);

    // One answer for three files: the second dialog finds none and counts as cancelled, and the
    // third does not open.
    answers_ = {q(dir_ / "a.xml")};  // then a cancel in the second dialog
    page_._generate();
    EXPECT_EQ(asked_.size(), 2u);
    EXPECT_TRUE(warnings_.empty()) << "a cancel says nothing";

    struct {
        const char* name;
        std::vector<QString> answers;
        QString warning;
    } cases[] = {
        {"own source", {q(src[0])}, "Alegeți alt nume|Copia nu poate înlocui fișierul original."},
        {"another source", {q(src[1])}, "Alegeți alt nume|Copia nu poate înlocui alt fișier sursă al declarației."},
        {"chosen twice", {q(dir_ / "a.xml"), q(dir_ / "x" / ".." / "a.xml")},
         "Alegeți alt nume|Acest nume a fost ales deja pentru copia altui fișier."},
    };
    for (const auto& c : cases) {
        warnings_.clear();
        answers_ = c.answers;
        page_._generate();
        // Exactly one warning: the first refused name ends the attempt without asking for the
        // remaining files.
        EXPECT_EQ(warnings_, (std::vector<QString>{c.warning})) << c.name;
    }
    // Neither a cancel nor a refusal may leave a run or a progress dialog behind.
    EXPECT_TRUE(runs_.empty());
    EXPECT_FALSE(page_.wait);
    EXPECT_TRUE(page_.btn_gen->isEnabled());
    EXPECT_EQ(generated.count(), 0);
}

TEST_F(PageTest, FailureAndAllRefusedEmitNothing) {
    sources(1);
    save({edit(1, "TaxAmount", "1", "2")});
    page_.load(p_.get());
    QSignalSpy generated(&page_, &cp::CorrectionsPage::generated);

    answers_ = {q(dir_ / "out.xml")};
    page_._generate();
    // The totals box is ticked by default and was not touched, so the run asks for the totals to
    // be recomputed.
    EXPECT_TRUE(runs_.back().recompute_totals);
    // The writer's message goes to the warning box word for word, and the page can start another
    // run at once.
    page_._apply_failed("Fișierul de destinație este deschis în alt program. Închideți-l și reîncercați.");
    EXPECT_EQ(warnings_, (std::vector<QString>{"Corectura nu a reușit|Fișierul de destinație este deschis în alt "
                                               "program. Închideți-l și reîncercați."}));
    EXPECT_FALSE(page_.wait->isVisible());
    EXPECT_TRUE(page_.btn_gen->isEnabled());
    EXPECT_TRUE(reports_.empty());

    answers_ = {q(dir_ / "out.xml")};
    page_._generate();
    ApplyReport rep;
    // Everything refused and no output. The report still opens so that the reasons can be read,
    // but nothing is announced because there is no copy to analyse.
    rep.refused = {{page_.edits[0], "Valoarea din fișier s-a schimbat."}};
    page_._applied(rep);
    EXPECT_EQ(reports_.size(), 1u) << "the report lists the refusals";
    EXPECT_TRUE(page_.btn_gen->isEnabled());
    EXPECT_EQ(generated.count(), 0);
    EXPECT_EQ(runs_.size(), 2u);
}

TEST_F(PageTest, Picture) {
    // Four kinds of source side by side: two rule codes, a manual entry and the expert mode. The
    // second has no old value, so the notice for a missing element is in the picture too.
    std::vector<Edit> edits = {
        edit(1, "TaxAmount", "19.00", "0.00", 0, "tax_info", "ANAF-II.01"),
        edit(2, "TaxCode", std::nullopt, "310309"),
        edit(3, "expert:../Description", "Factura 1", "Factura 0001", 0, "gl_entries", "expert"),
        edit(1250, "TaxPercentage", "9", "19", 0, "tax_info", "VMR-V.02"),
    };
    edits[0].note = "TaxAmount 0 pe codul 000000";
    edits[3].note = "Procentul de TVA din nomenclator";
    save(edits);
    page_.load(p_.get());
    saft_test::save_shot(page_, "CorrectionsPage", 1100, 620);
}

}  // namespace

namespace {

// Binary mode matters here because the sources are compared whole with the text they were written
// from.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two module files analysed together, with two corrections in each, file 1's stored first.
class PageRun : public ::testing::Test {
protected:
    void SetUp() override {
        spec_.gl_transactions = 2;
        // Both files get the same content, so a copy can be recognised only by the text that its
        // corrections put in.
        for (const auto& s : src_) saft_test::write_text(s, saft_test::d406_xml(spec_));
        core::store::BuildOptions o;
        o.db_path = dir_.path / "p.duckdb";
        o.reuse = false;
        p_ = core::store::Project::build(src_, o);
        // The descending order puts file 1's rows first, so its corrections are also stored first
        // and the writer starts with file 1. The four rows are two for each file.
        const auto rows = p_->sql("SELECT _row, _file FROM gl_entries WHERE Description = 'D' ORDER BY _file DESC");
        ASSERT_EQ(rows.size(), 4u);
        std::vector<Edit> edits;
        for (const auto& r : rows.rows)
            edits.push_back(editor::model::make_edit(*p_, "gl_entries", r[0].as_int(), "Description",
                                                     "Linia " + std::to_string(r[1].as_int())));
        editor::model::save_edits(*p_, edits);

        page_.ask_save = [this](QWidget*, const QString& title, const QString& start, const QString&) {
            asked_.push_back(title);
            // Accepting the proposal unchanged also tests that the two proposals do not collide.
            return start;  // the proposed name
        };
        page_.warn = [this](QWidget*, const QString& title, const QString& text) { warnings_.push_back(title + "|" + text); };
        page_.show_report = [this](QWidget*, const ApplyReport& rep, const std::vector<std::int64_t>&) {
            reports_.push_back(rep);
        };
        page_.load(p_.get());
    }
    // The page is detached from the project while the project still exists.
    void TearDown() override { page_.load(nullptr); }

    // What the run must have done, however the writer was started.
    void expect_written(const QSignalSpy& generated) {
        EXPECT_EQ(asked_, (std::vector<QString>{"Salvați copia corectată a decl.xml",
                                                "Salvați copia corectată a decl_v2.xml"}));
        EXPECT_TRUE(warnings_.empty()) << "the second file is offered the next free name, not the first file's";
        // Both sources reduce to the stem decl. The first is offered V1; for the second V1 is
        // already chosen in this run, so it gets V2, although its own name ends in v2.
        const fs::path c0 = dir_.path / "decl_V1.xml", c1 = dir_.path / "decl_V2.xml";
        ASSERT_EQ(generated.count(), 1);
        EXPECT_EQ(generated[0][0].toString(), QString::fromStdString(c1.string())) << "the writer's first file";
        EXPECT_EQ(generated[0][1].toStringList(),
                  (QStringList{QString::fromStdString(c0.string()), QString::fromStdString(c1.string())}));
        ASSERT_EQ(reports_.size(), 1u);
        const auto& applied = reports_[0].applied;
        // Counted by column because the totals are recomputed by default, and the applied list may
        // then hold more than the four descriptions.
        EXPECT_EQ(std::count_if(applied.begin(), applied.end(), [](const Edit& e) { return e.column == "Description"; }), 4);
        EXPECT_NE(slurp(c0).find("<Description>Linia 0</Description>"), std::string::npos);
        EXPECT_NE(slurp(c1).find("<Description>Linia 1</Description>"), std::string::npos);
        // Compared with freshly generated text, so a change of a single byte in the source would
        // show.
        EXPECT_EQ(slurp(src_[0]), saft_test::d406_xml(spec_)) << "the sources are untouched";
        EXPECT_EQ(page_.edits.size(), 4u);
        EXPECT_EQ(editor::model::count_edits(*p_), 4) << "a generation deletes no correction";
        EXPECT_TRUE(page_.btn_gen->isEnabled());
        EXPECT_FALSE(page_.wait->isVisible());
    }

    // The order of these members matters: the sources are built from the folder, and the page,
    // declared after the project, is destroyed before it.
    saft_test::TempDir dir_{"page-run"};
    std::vector<fs::path> src_{dir_.path / "decl.xml", dir_.path / "decl_v2.xml"};
    saft_test::D406Spec spec_;
    std::unique_ptr<core::store::Project> p_;
    cp::CorrectionsPage page_;
    std::vector<QString> asked_, warnings_;
    std::vector<ApplyReport> reports_;
};

TEST_F(PageRun, ApplyWorkerOnItsThread) {
    QSignalSpy generated(&page_, &cp::CorrectionsPage::generated);
    page_.btn_gen->click();
    ASSERT_TRUE(page_.worker);
    EXPECT_TRUE(page_.wait->isVisible());
    // Runs the event loop until the signal comes, which lets the worker's report reach the page.
    // It gives up after a minute.
    ASSERT_TRUE(generated.wait(60000));
    expect_written(generated);
}

TEST_F(PageRun, WorkerFailureIsShownAndNothingAnnounced) {
    // A destination that is a folder: the writer cannot put the copy there and the run fails whole.
    fs::create_directories(dir_.path / "dosar.xml");
    page_.ask_save = [this](QWidget*, const QString&, const QString&, const QString&) {
        asked_.push_back("x");
        // The first dialog is answered with the folder and the second with an ordinary name, so
        // one bad destination is enough to fail the run.
        return QString::fromStdString((asked_.size() == 1 ? dir_.path / "dosar.xml" : dir_.path / "c.xml").string());
    };
    QSignalSpy generated(&page_, &cp::CorrectionsPage::generated);
    page_.btn_gen->click();
    ASSERT_TRUE(page_.worker);
    // Waits for either outcome, so an unexpected success ends the wait at once instead of using up
    // the minute.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !warnings_.empty() || generated.count() > 0; }, 60000));
    EXPECT_TRUE(warnings_[0].startsWith("Corectura nu a reușit|")) << warnings_[0].toStdString();
    EXPECT_EQ(generated.count(), 0);
    EXPECT_TRUE(reports_.empty());
    EXPECT_TRUE(page_.btn_gen->isEnabled());
    EXPECT_FALSE(page_.wait->isVisible());
}

// What the error log holds (empty when there is none).
std::string error_log() {
    std::ifstream in(velmora_saft::ui::safety::log_path(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A source changed since the analysis: refused in words before a single name is asked, and the
// refusal the writer itself foresees (a change after the names were chosen) is told in the box;
// neither is an error for the error log.
// Two files of one name: the refusal says which by its folder.
TEST(CorrectionsPageText, AChangedNamesakeIsNamedByItsFolder) {
    // The text is built from the paths alone, so the files need not exist.
    const std::vector<std::string> files{"/d/ian/decl.xml", "/d/feb/decl.xml"};
    EXPECT_EQ(cp::_changed_refusal(files, {files[1]}),
              QString::fromUtf8("Fișierul feb/decl.xml s-a modificat după ce a fost analizat; copia corectată nu poate "
                                "fi scrisă. Analizați din nou fișierul și refaceți corecturile pe noua analiză."));
    // Two different names need no folder. The 17 characters compared end just after the name, so a
    // folder in front of it would show.
    EXPECT_EQ(cp::_changed_refusal({"/d/a.xml", "/d/b.xml"}, {"/d/b.xml"})->left(17), QString::fromUtf8("Fișierul b.xml s-"));
}

TEST_F(PageRun, AChangedSourceIsRefusedInItsBoxAndNotLogged) {
    // The log may already hold entries from other tests, so it is compared before and after
    // instead of being expected empty.
    const std::string log_before = error_log();
    const std::string original = slurp(src_[1]);
    const auto t0 = fs::last_write_time(src_[0]), t1 = fs::last_write_time(src_[1]);
    // A comment after the root element keeps the XML well formed, so the refusal comes from the
    // change itself and not from a file that cannot be read.
    saft_test::write_text(src_[1], original + "<!-- exportat din nou -->\n");
    QSignalSpy generated(&page_, &cp::CorrectionsPage::generated);
    page_.btn_gen->click();
    EXPECT_TRUE(asked_.empty()) << "no name is asked for a copy that cannot be written";
    // No worker was created, so the refusal came from the page's own check before the dialogs.
    EXPECT_FALSE(page_.worker);
    EXPECT_EQ(warnings_, (std::vector<QString>{QString::fromUtf8(
                             "Fișier modificat|Fișierul decl_v2.xml s-a modificat după ce a fost analizat; copia "
                             "corectată nu poate fi scrisă. Analizați din nou fișierul și refaceți corecturile pe "
                             "noua analiză.")}));
    EXPECT_TRUE(page_.btn_gen->isEnabled());
    // Both files: named together.
    warnings_.clear();
    saft_test::write_text(src_[0], saft_test::d406_xml(spec_) + "<!-- și acesta -->\n");
    page_.btn_gen->click();
    EXPECT_TRUE(asked_.empty());
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_TRUE(warnings_[0].startsWith(QString::fromUtf8("Fișier modificat|Fișierele decl.xml, decl_v2.xml s-au "
                                                          "modificat după ce au fost analizate;")))
        << warnings_[0].toStdString();

    // Changed while the names are chosen: the writer refuses the run, told in the page's box.
    saft_test::write_text(src_[0], saft_test::d406_xml(spec_));
    saft_test::write_text(src_[1], original);
    // Restoring the text gives the files a new write time, so the old times are put back as well.
    // The assertion below confirms that the sources count as unchanged again.
    fs::last_write_time(src_[0], t0);
    fs::last_write_time(src_[1], t1);
    ASSERT_TRUE(p_->changed_sources().empty());
    warnings_.clear();
    page_.ask_save = [this, original](QWidget*, const QString& title, const QString& start, const QString&) {
        asked_.push_back(title);
        // The second dialog opens after the page's own check has passed, so this change can be
        // noticed only by the writer.
        if (asked_.size() == 2) saft_test::write_text(src_[1], original + "<!-- între timp -->\n");
        return start;
    };
    page_.btn_gen->click();
    ASSERT_EQ(asked_.size(), 2u);
    // Waits for the run to end, whatever its result, so a wrong outcome is reported by the checks
    // below and not as a timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page_.running(); }, 60000));
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_TRUE(warnings_[0].startsWith(QString::fromUtf8("Corectura nu a reușit|Fișierul decl_v2.xml s-a modificat")))
        << warnings_[0].toStdString();
    EXPECT_EQ(generated.count(), 0);
    EXPECT_EQ(error_log(), log_before) << "a foreseen refusal is no error";
}

TEST_F(PageRun, ACancelledWorkerLeavesNoCopy) {
    // Cancelled before the writer reads anything: it stops at its first look.
    const auto start = page_.start_worker;
    page_.start_worker = [start](cp::CorrectionsPage& pg, cp::ApplyArgs args) -> QThread* {
        args.cancel->store(true);
        return start(pg, std::move(args));
    };
    QSignalSpy generated(&page_, &cp::CorrectionsPage::generated);
    page_.btn_gen->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page_.running(); }, 60000));
    EXPECT_EQ(generated.count(), 0);
    EXPECT_TRUE(warnings_.empty());
    EXPECT_TRUE(reports_.empty());
    // The names given to copies contain _V with a capital letter. The source decl_v2.xml has a
    // small one and does not match, so any hit is a copy left behind.
    for (const auto& entry : fs::directory_iterator(dir_.path))
        EXPECT_EQ(entry.path().filename().string().find("_V"), std::string::npos) << entry.path();
}

TEST_F(PageRun, WriterDrivenSynchronously) {
    page_.start_worker = [this](cp::CorrectionsPage& pg, cp::ApplyArgs args) -> QThread* {
        // The writer gets its own handle from the project, and its options are filled from the
        // recorded arguments.
        auto cur = p_->worker();
        editor::patcher::ApplyOptions ao;
        ao.recompute_totals = args.recompute_totals;
        // The report arrives before the starter has returned, so the page must already be prepared
        // for the end of the run when it calls the starter. The null result says that there is no
        // thread to follow.
        pg._applied(editor::patcher::apply_edits(*cur, args.edits, args.targets, ao));
        return nullptr;
    };
    QSignalSpy generated(&page_, &cp::CorrectionsPage::generated);
    page_.btn_gen->click();
    // The same checks as for the real thread, which shows that the result does not depend on how
    // the writer is run.
    expect_written(generated);
}

}  // namespace
