// The results page: layout and wiring, the header and summary of a loaded project, the test list,
// the detail card with its finding grid, and the review and correction actions. Modal steps are
// answered through the pages' seams.
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "d406_fixture.h"
#include "ui_support.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/editor/patcher.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"
#include "velmora_saft/rules/xmlcheck.h"
#include "velmora_saft/ui/edit_dialog.h"
#include "velmora_saft/ui/main_window.h"
#include "velmora_saft/ui/proposal_dialog.h"
#include "velmora_saft/ui/results_page.h"
#include "velmora_saft/ui/widgets.h"

namespace {

using namespace velmora_saft;
namespace P = ui::pages;
namespace E = rules::engine;
namespace M = editor::model;
using E::Category;
using E::Result;
using E::Severity;
using ui::models::LazyQueryModel;

// The expected texts hold Romanian letters, arrows and marks as UTF-8 bytes. Decoding them here
// gives a QString that can be compared letter by letter with what a widget returns.
QString u8(const char* s) { return QString::fromUtf8(s); }

// The defaults describe a failing structure rule whose source does not begin with "ANAF", so such
// a rule counts neither for the ANAF risk line of the verdict nor for the ANAF entry of the source
// box. Fields and remedy stay empty; a test that needs a correctable column or the remedy line
// sets them on the returned rule.
E::Rule rule(std::string id, Category c = Category::STRUCTURE, Severity s = Severity::ERROR,
             std::string source = "Test Velmora", std::string title = "Titlu") {
    E::Rule r{.id = std::move(id), .title = std::move(title), .category = c, .severity = s};
    r.source = std::move(source);
    r.explanation = "Explicație.";
    return r;
}

// The count and the amount are plain claims that are not read from any result table, so a test can
// announce 1234 problems over a table of two rows and see which of the two numbers a label uses.
// An omitted amount means that no affected value is shown.
Result res(E::Rule r, std::string_view status, std::int64_t count = 0, std::optional<double> amount = {}) {
    Result x;
    x.rule = std::move(r);
    x.status = std::string(status);
    x.count = count;
    x.amount = amount;
    return x;
}

// ERR is the outcome of a test that could not run and has nothing to do with Severity::ERROR,
// which says how serious a rule is. The page puts ERR together with SKIP in the "does not apply"
// card and filter.
constexpr std::string_view OK = E::STATUS_OK, FAIL = E::STATUS_FAIL, SKIP = E::STATUS_SKIPPED, ERR = E::STATUS_ERROR;

// Texts of the test rows, category by category.
std::vector<std::string> rows(QTreeWidget* t) {
    // A category row is marked with "# ", so the size of the result counts headings as well: two
    // failing tests of one category give three entries. The order is the order on screen.
    std::vector<std::string> out;
    for (int c = 0; c < t->topLevelItemCount(); ++c) {
        out.push_back("# " + t->topLevelItem(c)->text(0).toStdString());
        for (int k = 0; k < t->topLevelItem(c)->childCount(); ++k)
            out.push_back(t->topLevelItem(c)->child(k)->text(0).toStdString());
    }
    return out;
}

// The labels come in layout order, so a test may address them by index: 0 is the outcome badge and
// 3 the sections of a failed test. A spacer has no widget; qobject_cast passes the null on and the
// item is skipped.
std::vector<QString> badges(QLayout* l) {
    std::vector<QString> out;
    for (int i = 0; i < l->count(); ++i)
        if (auto* w = qobject_cast<QLabel*>(l->itemAt(i)->widget())) out.push_back(w->text());
    return out;
}

// Gives each test a real project on disk, with a page that shows nothing until load is called. The
// usual order is build, then table for the failing tests whose grid matters, then load. Results
// are handed in by the test rather than computed, so the page is checked apart from the rules.
class ResultsPageTest : public ::testing::Test {
protected:
    void SetUp() override { build({}); }
    // The seams are shared by all pages and their lambdas capture the fixture or locals of the
    // test. Left in place, they would be called in a later test with references to objects that
    // are gone.
    void TearDown() override { P::seams() = {}; }

    // The name goes into the XML as it is, so markup characters must already be escaped by the
    // caller. The literal replaced is 19 bytes long, and the first place where it stands is the
    // company name the header shows. If the text were not there, replace would throw on the npos
    // position.
    void build(saft_test::D406Spec spec, const std::string& name = {}) {
        std::string xml = saft_test::d406_xml(spec);
        if (!name.empty()) xml.replace(xml.find("Societatea Test SRL"), 19, name);
        build_xml(xml);
    }
    void build_xml(const std::string& xml) {
        // The page goes before the project, because it keeps a pointer to the project it was
        // loaded with and its grid model reads from that database.
        page_.reset();
        project_.reset();
        // The counter moves on here, so the first build writes d406-0.xml and then opens
        // p1.duckdb. Each build gets names of its own, which lets a test move project_ aside and
        // build a second one while the first database is still open.
        xml_ = dir_.path / ("d406-" + std::to_string(n_++) + ".xml");
        saft_test::write_text(xml_, xml);
        core::store::BuildOptions o;
        o.db_path = dir_.path / ("p" + std::to_string(n_) + ".duckdb");
        o.reuse = false;
        project_ = core::store::Project::build({xml_}, o);
        E::run_rules(*project_, {});  // the outcome and review tables
        page_ = std::make_unique<P::ResultsPage>();
    }

    // A result table for `id` with `n` gl_entries rows: _table, _row, _line and Description.
    void table(const std::string& id, int n, const std::string& second_table = {}) {
        // The table name is derived from the id, for example T-1 becomes f_T_1. The extra column
        // _c_Description names the field that a cell of the Description column corrects; without
        // it the grid could not tell which field a typed text belongs to. Sorting by _row before
        // the LIMIT makes grid row k the same ledger line on each run.
        const std::string t = core::db::quote_ident(E::table_name(id));
        project_->con.execute("CREATE OR REPLACE TABLE " + t +
                              " AS SELECT 'gl_entries' AS _table, _row, _line, Description, "
                              "'Description' AS \"_c_Description\" FROM gl_entries ORDER BY _row LIMIT " +
                              std::to_string(n));
        // The added row makes the table one longer than n and puts a second section in _table,
        // which is what makes the page treat the findings as mixed.
        if (!second_table.empty())
            project_->con.execute("INSERT INTO " + t + " SELECT '" + second_table + "', 1, 1, 'x', 'Description'");
    }

    // The page is given a reference to the project and not a share in it, so project_ has to stay
    // alive for as long as the page may read from it.
    void load(std::vector<Result> results, P::Reviews reviews = {}) {
        page_->load(*project_, std::move(results), std::move(reviews));
    }

    // Members are destroyed from the last to the first: the page, then the project, then the
    // directory. In this order the database is closed before its files are removed, and the page
    // never outlives its project.
    saft_test::TempDir dir_{"results-page"};
    int n_ = 0;
    std::filesystem::path xml_;
    std::unique_ptr<core::store::Project> project_;
    std::unique_ptr<P::ResultsPage> page_;
};

// ---- layout and wiring ----------------------------------------------------------------------

TEST(ResultsPageBuild, StartsEmptyWithOnlyTheFirstChipOn) {
    // No project is loaded here, so these are the values the constructor alone gives: a dash
    // instead of a number on the cards, no score in the ring and no model in the grid.
    P::ResultsPage page;
    EXPECT_EQ(page.objectName(), "page");
    ASSERT_EQ(page.chips.size(), P::FILTERS.size());
    for (std::size_t i = 0; i < P::FILTERS.size(); ++i) {
        EXPECT_EQ(page.chips[i].first, P::FILTERS[i]);
        EXPECT_EQ(page.chips[i].second->text().toStdString(), P::FILTERS[i]);
        EXPECT_EQ(page.chips[i].second->isChecked(), i == 0);
        EXPECT_EQ(page.chips[i].second->objectName(), "chip");
    }
    EXPECT_EQ(page.filter, "Cu probleme");
    EXPECT_EQ(page.project, nullptr);
    EXPECT_FALSE(page.current);
    EXPECT_FALSE(page.ring->score());
    EXPECT_EQ(page.k_err->value()->text(), u8("–"));
    EXPECT_EQ(page.d_title->text(), u8("Alegeți un test din listă"));
    EXPECT_EQ(page.grid->model(), nullptr);
    EXPECT_EQ(page.grid->editTriggers(), P::EDIT_TRIGGERS);
    EXPECT_EQ(page.tree->topLevelItemCount(), 0);
    EXPECT_EQ(page.tree->headerItem()->text(2), "Probleme");
    EXPECT_EQ(page.tree->headerItem()->toolTip(1), u8("Partea din fișierul SAF-T verificată de test"));
    EXPECT_GE(page.tree->header()->sectionSize(2), 76);
    EXPECT_EQ(page.search->width(), 220);
    EXPECT_EQ(page.source->count(), 3);
    EXPECT_EQ(page.decision->count(), 4);
    EXPECT_EQ(page.decision->currentText(), "Neverificat");
    EXPECT_EQ(page.k_skip->toolTip(), u8("Teste pentru secțiuni fără date în fișier. Clic: arată doar aceste teste."));
    EXPECT_EQ(page.k_err->toolTip(), u8("Clic: arată doar aceste teste."));
    // The actions are enabled before anything is loaded. It is showing a test that has not failed,
    // or a list without a match, that disables them; without a grid model the row actions simply
    // return.
    for (QWidget* w : std::initializer_list<QWidget*>{page.btn_save, page.btn_xml, page.btn_edit, page.btn_fix,
                                                      page.decision, page.comment})
        EXPECT_TRUE(w->isEnabled());
}

// The data button is clicked twice and the others once, so its count of 2 cannot come from a
// handler that belongs to another button. None of the three is a correction, hence no
// edits_changed.
TEST(ResultsPageBuild, ButtonsEmitTheirSignals) {
    P::ResultsPage page;
    QSignalSpy report(&page, &P::ResultsPage::export_report), data(&page, &P::ResultsPage::export_data),
        rerun(&page, &P::ResultsPage::rerun), edits(&page, &P::ResultsPage::edits_changed);
    page.btn_report->click();
    page.btn_data->click();
    page.btn_data->click();
    page.btn_rerun->click();
    EXPECT_EQ(report.count(), 1);
    EXPECT_EQ(data.count(), 2);
    EXPECT_EQ(rerun.count(), 1);
    EXPECT_EQ(edits.count(), 0);
}

// The results are put straight into the page, without load and without a project. Filtering and
// listing depend on the results alone, and this test relies on that.
TEST(ResultsPageBuild, ChipsAndCardsChooseTheFilterAndRefill) {
    P::ResultsPage page;
    page.results = {res(rule("A-1"), FAIL, 2), res(rule("A-2", Category::STRUCTURE, Severity::WARNING), FAIL, 1),
                    res(rule("A-3"), OK)};
    QSignalSpy changed(page.tree, &QTreeWidget::currentItemChanged);
    // The chip already on: the click turns it off, set_filter turns it on again and refills.
    page.chip("Cu probleme")->click();
    EXPECT_TRUE(page.chip("Cu probleme")->isChecked());
    // The heading and the two failing tests; the passed A-3 is left out by this filter.
    EXPECT_EQ(rows(page.tree).size(), 3u);
    // A refill that selected row after row would build the detail card each time. One change of
    // the current item shows that the list is filled first and the choice made once at the end.
    EXPECT_EQ(changed.count(), 1);
    // A card is the same as its chip.
    emit page.k_warn->clicked();
    EXPECT_EQ(page.filter, "Avertismente");
    for (const auto& [name, b] : page.chips) EXPECT_EQ(b->isChecked(), name == "Avertismente") << name;
    // The heading and A-2, the one failure with warning severity.
    EXPECT_EQ(rows(page.tree).size(), 2u);
    emit page.k_ok->clicked();
    EXPECT_TRUE(page.chip("Trecute")->isChecked());
    EXPECT_EQ(page.current->rule.id, "A-3");
    // Every change of the search text or the source refills at once.
    page.search->setText("zzz");
    EXPECT_EQ(page.tree->topLevelItemCount(), 0);
    page.search->clear();
    EXPECT_EQ(page.tree->topLevelItemCount(), 1);
    page.source->setCurrentIndex(1);
    // Index 1 keeps ANAF rules, and the remaining rule comes from "Test Velmora". The heading goes
    // too: a category without shown tests is not listed.
    EXPECT_EQ(page.tree->topLevelItemCount(), 0);
    // Refill false touches neither the tree nor the detail.
    page.source->setCurrentIndex(0);
    page.set_filter("Toate", false);
    EXPECT_TRUE(page.chip("Toate")->isChecked());
    // The list still holds what the previous filter put there, a heading and A-3. Had the call
    // refilled it, "Toate" would give four entries: the heading and three tests.
    EXPECT_EQ(rows(page.tree).size(), 2u);
}

// ---- header and summary ---------------------------------------------------------------------

TEST_F(ResultsPageTest, SubtitleHasFivePartsAsPlainText) {
    build({.cui = "RO123"});
    load({});
    // The number of records in the subtitle is the sum over the tables in the project's meta data,
    // so the expected text is computed from there and not written down as a constant.
    std::int64_t total = 0;
    for (const auto& [t, n] : project_->meta().rows) total += n;
    ASSERT_GE(total, 10);
    EXPECT_EQ(page_->company->text(), "Societatea Test SRL");
    EXPECT_EQ(page_->subtitle->text().toStdString(),
              "CUI RO123  ·  perioada 01.01.2025 – 31.01.2025  ·  D406  ·  TaxAccountingBasis A  ·  1 fișier, " +
                  P::thousands(total) + " înregistrări");
    EXPECT_EQ(page_->subtitle->textFormat(), Qt::PlainText);
    EXPECT_TRUE(page_->subtitle->wordWrap());
}

// The later month is passed first on purpose. A header taken from the first file alone would begin
// in February, so the span can come out right only when it uses the earliest start and the latest
// end.
TEST_F(ResultsPageTest, TwoMonthsShowTheSpanTheyCover) {
    // January and February of one company, given in reverse order.
    const auto month = [&](const char* name, const char* start, const char* end) {
        saft_test::D406Spec spec;
        spec.start = start;
        spec.end = end;
        const auto path = dir_.path / name;
        saft_test::write_text(path, saft_test::d406_xml(spec));
        return path;
    };
    const auto feb = month("feb.xml", "2025-02-01", "2025-02-28");
    const auto jan = month("ian.xml", "2025-01-01", "2025-01-31");
    // The project of SetUp is replaced by one built from two files, which the build helper cannot
    // do. The page is again released before the project it might point to.
    page_.reset();
    project_.reset();
    core::store::BuildOptions o;
    o.db_path = dir_.path / "two.duckdb";
    o.reuse = false;
    project_ = core::store::Project::build({feb, jan}, o);
    auto outcome = E::run_rules(*project_, *rules::catalog::RULES);
    page_ = std::make_unique<P::ResultsPage>();
    load(outcome);
    EXPECT_NE(page_->subtitle->text().indexOf(u8("perioada 01.01.2025 – 28.02.2025")), -1)
        << page_->subtitle->text().toStdString();
    saft_test::save_shot(*page_, "ResultsPage_two_months", 1440, 900);

    // The entry for recently opened projects takes its period from the header it is given, so it
    // is handed the spanning header. The same two months then read 2025-01-01 – 2025-02-28 there,
    // in ISO form, and with dots on the page.
    const auto item = ui::main_window::_recent_item(*o.db_path, project_->meta().files, P::span_header(*project_), {});
    EXPECT_EQ(item.period, "2025-01-01 – 2025-02-28");
    // Equal sizes mean that the spanning header has as many entries as the stored one; the span is
    // carried by changed values rather than by extra entries.
    EXPECT_EQ(P::span_header(*project_).size(), project_->header().size());
}

// The status is written straight into the _meta table, and load must be called after it because
// the subtitle is made there. INSERT OR REPLACE keeps one value per key, so the second status
// takes the place of the first within the same project.
TEST_F(ResultsPageTest, AKitThatDidNotRunIsSaidInTheHeader) {
    const auto set_status = [&](const std::string& note) {
        project_->con.execute("INSERT OR REPLACE INTO _meta (k, v) VALUES ('xml_DUK_status', ?)", {core::Value(note)});
    };
    set_status("d406.xml: DUK nu a produs rezultat: Error: Invalid or corrupt jarfile DUKIntegrator_AnLunaUI.jar");
    load({});
    // Any warning turns the subtitle from plain into rich text, since the coloured lines need
    // markup.
    EXPECT_EQ(page_->subtitle->textFormat(), Qt::RichText);
    EXPECT_NE(page_->subtitle->text().indexOf(
                  u8("⚠ Validatorul ANAF (DUK) nu a putut rula, testele DUK nu au verificat fișierul: d406.xml: DUK nu "
                     "a produs rezultat: Error: Invalid or corrupt jarfile DUKIntegrator_AnLunaUI.jar")),
              -1)
        << page_->subtitle->text().toStdString();

    // No kit chosen at all is no failure of one: nothing more is said.
    set_status(std::string(rules::xmlcheck::NOT_INSTALLED_NOTE));
    load({});
    EXPECT_EQ(page_->subtitle->text().indexOf(u8("nu a putut rula")), -1);
}

TEST_F(ResultsPageTest, FileTextsNeverBecomeMarkup) {
    // A name that reads as markup keeps its brackets; so does a CUI on the plain line.
    build({.cui = "RO&lt;i&gt;1&lt;/i&gt;", .basis = "A&amp;B"}, "&lt;b&gt;X&lt;/b&gt;");
    load({});
    // The XML parser has already turned the entities into brackets, so the name is the seven
    // characters-and-tags text <b>X</b>. The label is set to plain text; left to detect the format
    // itself, Qt could show a bold X.
    EXPECT_EQ(page_->company->text(), "<b>X</b>");
    EXPECT_EQ(page_->company->textFormat(), Qt::PlainText);
    EXPECT_TRUE(page_->subtitle->text().startsWith("CUI RO<i>1</i>  ·  "));
    EXPECT_EQ(page_->subtitle->textFormat(), Qt::PlainText);

    // With warnings the line is rich text: every file-derived part is escaped.
    auto& w = project_->meta().warnings;
    w = {"Fișierul <b>a.xml</b>: spațiu de nume <urn:x>", "doi", "trei", "patru", "cinci"};
    load({});
    const QString s = page_->subtitle->text();
    EXPECT_EQ(page_->subtitle->textFormat(), Qt::RichText);
    // Of the five warnings the first three are shown, which keeps the header from growing with the
    // number of files; "patru" and "cinci" are left out.
    EXPECT_EQ(s.count(u8("⚠")), 3);
    EXPECT_TRUE(s.contains(u8("<br><span style='color:#B26A00'>⚠ Fișierul &lt;b&gt;a.xml&lt;/b&gt;: spațiu de nume "
                              "&lt;urn:x&gt;</span>")));
    EXPECT_TRUE(s.contains(u8("<span style='color:#B26A00'>⚠ trei</span>")));
    EXPECT_FALSE(s.contains("patru"));
    // The same CUI that stood unescaped on the plain line is escaped now that the line is rich
    // text. The two go together: escaping on a plain line would show the entities, and no escaping
    // on a rich one would turn file content into markup.
    EXPECT_TRUE(s.startsWith("CUI RO&lt;i&gt;1&lt;/i&gt;  ·  "));
    EXPECT_TRUE(s.contains("TaxAccountingBasis A&amp;B"));
}

// With no results at all the score is 100 and the cards read 0, not the dash of a page that was
// never loaded. The title stays empty, unlike the "no test matches the filter" text, which is for
// a list that has tests but shows none.
TEST_F(ResultsPageTest, EmptyResultsGiveTheCleanVerdictByteForByte) {
    load({});
    EXPECT_EQ(page_->ring->score(), 100);
    for (auto* k : {page_->k_err, page_->k_warn, page_->k_ok, page_->k_skip}) EXPECT_EQ(k->value()->text(), "0");
    EXPECT_EQ(page_->verdict->textFormat(), Qt::RichText);
    EXPECT_EQ(page_->verdict->text().toStdString(),
              "<span style='color:#1B7F3B;font-weight:700;'>✔ La depunere:</span> <span style='color:#14202C;'>"
              "nicio eroare de structură (schema ANAF; DUK nu a rulat)</span><br>"
              "<span style='color:#1B7F3B;font-weight:700;'>✔ Risc de notificare:</span> <span "
              "style='color:#14202C;'>testele ANAF de consistență trec</span>");
    EXPECT_EQ(page_->d_title->text(), "");
    EXPECT_EQ(page_->tree->topLevelItemCount(), 0);
}

// The first verdict line counts failed tests of the XML category with error severity, so the
// failing XSD-03, a warning, leaves it green. The second counts failed tests whose source begins
// with ANAF, whatever their severity. Both count tests and not rows: XSD-02 fails with a count of
// 0 and is still one of the three. DUK is named as having run as soon as one DUK test has a status
// other than skipped.
TEST_F(ResultsPageTest, VerdictLines) {
    const auto xml = [](std::string id, Severity s = Severity::ERROR) { return rule(std::move(id), Category::XML, s); };
    struct Case {
        std::vector<Result> results;
        const char* line1;
        const char* line2;
    } cases[] = {
        {{res(xml("XSD-01"), FAIL, 3)},
         "● La depunere:</span> <span style='color:#14202C;'>un test de structură cu erori — fișierul ar fi respins "
         "(schema ANAF; DUK nu a rulat)",
         "✔ Risc de notificare"},
        {{res(xml("XSD-01"), FAIL, 3), res(xml("XSD-02"), FAIL), res(xml("DUK-01"), FAIL)},
         "3 teste de structură cu erori — fișierul ar fi respins (schema ANAF și DUK)", "✔ Risc de notificare"},
        // A validator test that did not run still ran; skipped ones did not.
        {{res(xml("DUK-01"), ERR), res(xml("DUK-02"), SKIP)}, "nicio eroare de structură (schema ANAF și DUK)",
         "✔ Risc de notificare"},
        {{res(xml("DUK-01"), SKIP), res(xml("XSD-03", Severity::WARNING), FAIL)},
         "✔ La depunere:</span> <span style='color:#14202C;'>nicio eroare de structură (schema ANAF; DUK nu a rulat)",
         "✔ Risc de notificare"},
        {{res(rule("ANAF-I.01", Category::VAT, Severity::WARNING, "ANAF 2023"), FAIL)}, "✔ La depunere",
         "● Risc de notificare:</span> <span style='color:#14202C;'>un test ANAF de consistență are probleme"},
        {{res(rule("ANAF-I.01", Category::VAT, Severity::INFO, "ANAF"), FAIL), res(rule("ANAF-I.02", Category::VAT, Severity::ERROR, "ANAF"), FAIL)},
         "✔ La depunere", "2 teste ANAF de consistență au probleme"},
    };
    for (const auto& c : cases) {
        load(c.results);
        const QStringList lines = page_->verdict->text().split("<br>");
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].contains(u8(c.line1))) << lines[0].toStdString();
        EXPECT_TRUE(lines[1].contains(u8(c.line2))) << lines[1].toStdString();
        // The first line should be red when it holds no check mark. The expected text may start in
        // the middle of the line: "nicio eroare…" has no mark of its own, yet the rendered line
        // does, so red1 is false there; for "3 teste…" neither has one and red1 is true.
        const bool red1 = !QString(u8(c.line1)).startsWith(u8("✔")) && !lines[0].contains(u8("✔"));
        EXPECT_EQ(lines[0].startsWith("<span style='color:#D42024;"), red1) << lines[0].toStdString();
    }
}

TEST_F(ResultsPageTest, CountsLeaveClearedFailuresOutOfEveryCard) {
    load({res(rule("E-1"), FAIL, 10), res(rule("E-2"), FAIL, 1), res(rule("W-1", Category::VAT, Severity::WARNING), FAIL, 2),
          res(rule("I-1", Category::VAT, Severity::INFO), FAIL, 1), res(rule("O-1"), OK), res(rule("O-2"), OK),
          res(rule("S-1"), SKIP), res(rule("X-1"), ERR)},
         {{"E-2", {"Fals pozitiv", ""}}, {"O-2", {"Justificat (acceptat)", ""}}, {"E-1", {"De corectat", ""}}});
    // E-2 counts nowhere; the cleared pass O-2 still counts as passed; info failures are warnings.
    EXPECT_EQ(page_->k_err->value()->text(), "1");
    EXPECT_EQ(page_->k_warn->value()->text(), "2");
    EXPECT_EQ(page_->k_ok->value()->text(), "2");
    // The fourth card adds the skipped S-1 and X-1, which could not run.
    EXPECT_EQ(page_->k_skip->value()->text(), "2");
    std::vector<std::string> ids;
    for (const Result& r : page_->effective()) ids.push_back(r.rule.id);
    // Both decided tests are dropped, the failed E-2 and the passed O-2, while E-1 stays because
    // "De corectat" clears nothing. The passed card is therefore not counted from this list: it
    // says 2 although O-1 is the one pass left here.
    EXPECT_EQ(ids, (std::vector<std::string>{"E-1", "W-1", "I-1", "O-1", "S-1", "X-1"}));
    // The ring takes its score from the same reduced list, so clearing a failure improves the
    // score without running any rule again.
    EXPECT_EQ(page_->ring->score(), E::score(page_->effective()));
}

// ---- the test list --------------------------------------------------------------------------

TEST_F(ResultsPageTest, ListOrderIsCategoryFailedSeverityId) {
    // The input is shuffled so that each sort key has to work: category, failed before not failed,
    // severity, id. S-3 is skipped but has error severity, so it comes ahead of the passed warning
    // S-1; past the first split between failed and the rest, the status plays no part.
    std::vector<Result> rs = {
        res(rule("X-2", Category::XML), FAIL, 1),
        res(rule("S-9", Category::STRUCTURE, Severity::INFO), OK),
        res(rule("S-5", Category::STRUCTURE, Severity::WARNING), FAIL, 1),
        res(rule("S-3"), SKIP),
        res(rule("S-4"), FAIL, 1),
        res(rule("S-1", Category::STRUCTURE, Severity::WARNING), OK),
        res(rule("V-1", Category::VAT), ERR),
        res(rule("S-2"), FAIL, 1),
    };
    // The order comes back as indices into rs. The results themselves are not moved, which is why
    // the page can keep them as the caller gave them.
    const auto order = P::_tree_order(rs);
    std::vector<std::string> ids;
    for (auto i : order) ids.push_back(rs[i].rule.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"S-2", "S-4", "S-5", "S-3", "S-1", "S-9", "V-1", "X-2"}));
    // The filter is set without a refill, as there is nothing to list yet; load fills the tree
    // under it.
    page_->set_filter("Toate", false);
    load(rs);
    EXPECT_EQ(rows(page_->tree),
              (std::vector<std::string>{"# Completitudine date", "●  S-2  Titlu", "●  S-4  Titlu", "●  S-5  Titlu",
                                        "○  S-3  Titlu", "●  S-1  Titlu", "●  S-9  Titlu", "# TVA", "⚠  V-1  Titlu",
                                        "# Structură XML (schema ANAF și DUK)", "●  X-2  Titlu"}));
    // The page's own list keeps the caller's order.
    EXPECT_EQ(page_->results[0].rule.id, "X-2");
    EXPECT_EQ(page_->current->rule.id, "S-2");
}

// The four reviews cover a failure that stays open, a cleared failure, a cleared pass and the
// explicit "Neverificat". Only a decision other than "Neverificat" is appended in brackets, and
// the two clearing decisions also turn the row grey.
TEST_F(ResultsPageTest, RowsCarryMarksColoursDecisionsAndCounts) {
    page_->set_filter("Toate", false);
    load({res(rule("A-1"), FAIL, 1234, 1234.5), res(rule("A-2", Category::STRUCTURE, Severity::WARNING), FAIL, 7),
          res(rule("A-3"), OK), res(rule("A-4"), OK), res(rule("A-5"), ERR)},
         {{"A-2", {"Fals pozitiv", "x"}}, {"A-3", {"Justificat (acceptat)", ""}}, {"A-1", {"De corectat", ""}},
          {"A-4", {"Neverificat", ""}}});
    QTreeWidgetItem* cat = page_->tree->topLevelItem(0);
    ASSERT_EQ(cat->childCount(), 5);
    EXPECT_TRUE(cat->font(0).bold());
    // Enabled but not selectable: a heading can be opened and closed, yet choosing it with the
    // mouse does not select it as a test.
    EXPECT_EQ(cat->flags(), Qt::ItemIsEnabled);
    // The heading counts A-1 and also the cleared A-2. This differs from the cards above the list,
    // which leave cleared failures out.
    EXPECT_EQ(cat->text(2), "2");
    EXPECT_EQ(cat->toolTip(2), u8("2 teste cu probleme în această categorie"));
    const auto colour = [&](int k) { return saft_test::hex(cat->child(k)->foreground(0).color()); };
    EXPECT_EQ(cat->child(0)->text(0), u8("●  A-1  Titlu   [De corectat]"));
    EXPECT_EQ(colour(0), "#D42024");
    EXPECT_EQ(cat->child(0)->text(2), "1.234");
    EXPECT_EQ(cat->child(0)->textAlignment(2), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(cat->child(0)->toolTip(0), u8("Titlu\nSecțiunea: Tot fișierul\nValoare afectată: 1.234,50 lei"));
    EXPECT_EQ(cat->child(1)->text(0), u8("●  A-2  Titlu   [Fals pozitiv]"));
    EXPECT_EQ(colour(1), "#5B6B7D");
    EXPECT_EQ(cat->child(1)->text(2), "7");
    EXPECT_EQ(cat->child(1)->toolTip(0), u8("Titlu\nSecțiunea: Tot fișierul"));
    EXPECT_EQ(colour(2), "#5B6B7D") << "a cleared pass is muted";
    EXPECT_EQ(colour(3), "#1B7F3B");
    EXPECT_EQ(cat->child(3)->text(0), u8("●  A-4  Titlu"));
    EXPECT_EQ(cat->child(3)->text(2), "");
    EXPECT_EQ(cat->child(4)->text(0), u8("⚠  A-5  Titlu"));
    EXPECT_EQ(saft_test::hex(cat->child(4)->foreground(1).color()), "#5B6B7D");
    EXPECT_EQ(cat->child(4)->text(1), u8("Tot fișierul"));

    page_->set_filter("Trecute");
    // The heading counts the rows shown under the filter and not all results: A-1 and A-2 still
    // fail, but "Trecute" hides them. A zero is left blank in the column and spelled out in the
    // tooltip.
    EXPECT_EQ(page_->tree->topLevelItem(0)->text(2), "");
    EXPECT_EQ(page_->tree->topLevelItem(0)->toolTip(2), u8("0 teste cu probleme în această categorie"));
}

TEST_F(ResultsPageTest, FiltersSourceAndSearch) {
    std::vector<Result> rs = {
        res(rule("ANAF-I.01", Category::VAT, Severity::ERROR, "ANAF 2023", "Cote de TVA"), FAIL, 1),
        res(rule("VMR-1", Category::VAT, Severity::INFO, "Velmora ANAF", "Informare"), FAIL, 1),
        res(rule("VMR-2", Category::BALANCE, Severity::WARNING, "Test Velmora", "Balanță și solduri"), OK),
        res(rule("VMR-3", Category::BALANCE, Severity::WARNING, "Test Velmora", "Solduri"), SKIP),
        res(rule("VMR-4", Category::BALANCE, Severity::WARNING, "Test Velmora", "Solduri"), ERR),
    };
    load(rs);
    // Cuts the id out of a row text, between the first double blank and the next. In "●  VMR-1
    // Informare" the mark takes 3 bytes, so the first pair is at 3, the id starts at 5, the next
    // pair is at 10 and the length is 10 - 3 - 2 = 5. Headings are passed over by their leading
    // "#".
    const auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& r : rows(page_->tree))
            if (r[0] != '#') out.push_back(r.substr(r.find("  ") + 2, r.find("  ", r.find("  ") + 2) - r.find("  ") - 2));
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ids(), (V{"ANAF-I.01", "VMR-1"}));
    page_->set_filter("Erori");
    EXPECT_EQ(ids(), (V{"ANAF-I.01"}));
    page_->set_filter("Avertismente");
    // A failing rule of severity INFO is listed with the warnings, the same grouping the cards
    // use.
    EXPECT_EQ(ids(), (V{"VMR-1"}));
    page_->set_filter("Nu se aplică");
    // A test that could not run is listed beside the skipped ones and not among the problems.
    EXPECT_EQ(ids(), (V{"VMR-3", "VMR-4"}));
    page_->set_filter("Toate");
    page_->source->setCurrentIndex(2);
    EXPECT_EQ(ids(), (V{"VMR-2", "VMR-3", "VMR-4", "VMR-1"})) << "only a source that begins with ANAF is ANAF's";
    page_->source->setCurrentIndex(1);
    EXPECT_EQ(ids(), (V{"ANAF-I.01"}));
    page_->source->setCurrentIndex(0);
    // The blanks around the text are dropped and case does not matter, so "  tva " finds "Cote de
    // TVA". The filter is still "Toate", so what is missing from the list is missing because of
    // the search.
    page_->search->setText("  tva ");
    EXPECT_EQ(ids(), (V{"ANAF-I.01"}));
    page_->search->setText("balanta");
    EXPECT_EQ(ids(), V{}) << "diacritics are letters of their own";
    page_->search->setText(u8("BALANȚĂ"));
    EXPECT_EQ(ids(), (V{"VMR-2"}));
    page_->search->setText("i.01 cote");
    EXPECT_EQ(ids(), (V{"ANAF-I.01"})) << "across the blank between id and title";
    // Blanks alone are no search, and all five tests come back.
    page_->search->setText("   ");
    EXPECT_EQ(ids().size(), 5u);
    // A list replaced in place is searched by its own texts, not by those of the loaded one.
    page_->results = rs;
    page_->results[0].rule.id = "NOU-1";
    page_->results[0].rule.title = "Alt titlu";
    page_->search->setText("alt titlu");
    EXPECT_EQ(ids(), (V{"NOU-1"}));
}

// No result tables are built for these failing tests. The list, the current test and the title
// work without them; what is checked here is the choice and not the grid.
TEST_F(ResultsPageTest, RefillSelectsTheShownTestAgainOrTheFirst) {
    load({res(rule("A-1"), FAIL, 1), res(rule("A-2"), FAIL, 1), res(rule("B-1", Category::VAT), FAIL, 1)});
    EXPECT_EQ(page_->current->rule.id, "A-1");
    page_->tree->setCurrentItem(page_->tree->topLevelItem(1)->child(0));
    EXPECT_EQ(page_->current->rule.id, "B-1");
    QSignalSpy changed(page_->tree, &QTreeWidget::currentItemChanged);
    page_->search->setText("b-");
    EXPECT_EQ(changed.count(), 1) << "the same test is chosen and shown again";
    EXPECT_EQ(page_->current->rule.id, "B-1");
    // B-1 no longer matches, so there is nothing to return to and the first shown test takes its
    // place.
    page_->search->setText("a-2");
    EXPECT_EQ(page_->current->rule.id, "A-2");
    // A list with nothing to show empties the detail; the next refill starts from the first test.
    page_->search->setText("nimic");
    EXPECT_FALSE(page_->current);
    EXPECT_EQ(page_->d_title->text(), "Niciun test nu corespunde filtrului");
    EXPECT_EQ(page_->d_badges->count(), 0);
    page_->search->clear();
    EXPECT_EQ(page_->current->rule.id, "A-1");
    // A category row chosen by the keyboard leaves the detail as it is.
    page_->tree->setCurrentItem(page_->tree->topLevelItem(1));
    EXPECT_EQ(page_->current->rule.id, "A-1");
}

// One page goes through all four rounds, as it does when a user opens file after file. The filter
// and the source are the user's settings and survive a load; the search, the chosen test and the
// review fields belong to the old file and must not. The two files share their ids, so anything
// carried over by id would show up here.
TEST_F(ResultsPageTest, AnotherProjectStartsWithoutThePreviousSearchAndWithItsFirstFailingTest) {
    struct Case {
        const char* filter;  // the chip the user left on; it stays
        int source;
    } cases[] = {{"Cu probleme", 0}, {"Toate", 0}, {"Toate", 2}, {"Erori", 0}};
    for (const Case& c : cases) {
        // The file shown before: a search and a reviewed test chosen.
        table("A-1", 1);
        table("A-2", 2);
        load({res(rule("A-1"), FAIL, 1), res(rule("A-2"), FAIL, 2), res(rule("B-1", Category::VAT), FAIL, 1)},
             {{"A-2", {"De corectat", "comentariu vechi"}}});
        page_->set_filter(c.filter);
        page_->source->setCurrentIndex(c.source);
        // The search leaves A-2 alone in the list and so makes it current, together with its
        // stored comment. That gives the load below something old that it has to drop.
        page_->search->setText("a-2");
        ASSERT_EQ(page_->current->rule.id, "A-2") << c.filter;
        ASSERT_EQ(page_->comment->text(), "comentariu vechi") << c.filter;

        // The next file: the same ids and a passed test before them in the list; no reviews.
        table("A-1", 4);
        table("A-2", 3);
        // No reviews are passed this time, so "Neverificat" and an empty comment can only come
        // from the new load.
        load({res(rule("A-0"), OK), res(rule("A-1"), FAIL, 4), res(rule("A-2"), FAIL, 3),
              res(rule("C-1", Category::BALANCE), OK)});
        EXPECT_EQ(page_->search->text(), "") << c.filter;
        EXPECT_EQ(page_->filter, c.filter);
        EXPECT_EQ(page_->source->currentIndex(), c.source) << c.filter;
        ASSERT_TRUE(page_->current) << c.filter;
        EXPECT_EQ(page_->current->rule.id, "A-1") << c.filter << ": the first failing test, not the one shown before";
        EXPECT_EQ(page_->d_title->text(), u8("A-1 · Titlu")) << c.filter;
        EXPECT_EQ(page_->decision->currentText(), "Neverificat") << c.filter;
        EXPECT_EQ(page_->comment->text(), "") << c.filter;
        for (QWidget* w : std::initializer_list<QWidget*>{page_->decision, page_->comment, page_->btn_save,
                                                          page_->btn_xml, page_->btn_edit})
            EXPECT_TRUE(w->isEnabled()) << c.filter;
    }
}

// The header's box scrolled down to its last note: the analysis shown next, or the same one
// opened again, starts at its name.
TEST_F(ResultsPageTest, AnotherAnalysisShowsItsHeaderFromItsName) {
    const std::vector<std::string> notes = {
        "Modulul MasterFiles lipsește din fișierele alese; partenerii nu pot fi verificați.",
        "Modulul SourceDocuments apare în două fișiere; s-a păstrat cel din primul.",
        "Fișierul al doilea are alt spațiu de nume decât primul."};
    // The long company names and three warnings make the header taller than its box. Without that
    // there would be nothing to scroll and the test would prove nothing.
    build({}, "Comerț SRL, distribuitor de produse alimentare și nealimentare pentru toată regiunea");
    table("A-1", 3);
    project_->meta().warnings = notes;
    // The first project is moved out before build resets project_, so both databases stay open
    // side by side under their own file names.
    auto other = std::move(project_);
    build({}, "Comerț și Distribuție de Produse Alimentare și Nealimentare pentru Toată Regiunea de Nord-Est SRL");
    table("A-1", 3);
    project_->meta().warnings = notes;
    const std::vector<Result> failing = {res(rule("A-1"), FAIL, 3)};

    page_->resize(1136, 620);
    page_->show();
    QScrollBar* bar = page_->h_scroll->verticalScrollBar();
    // Showing, loading and scrolling post layout events, and handling one of these may post more.
    // A single pass could read the scroll bar before its range is up to date.
    const auto settle = [] {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    };
    // The round ends on project_ for a reason beyond the check: other is a local and is gone when
    // the test returns, while the page lives on until the fixture is destroyed. The page must not
    // be left pointing to it.
    const std::pair<const char*, core::store::Project*> next[] = {{"the same analysis", project_.get()},
                                                                  {"another analysis", other.get()},
                                                                  {"the first again", project_.get()}};
    page_->load(*project_, failing, {});
    for (const auto& [name, p] : next) {
        settle();
        // Guards the check below. With a maximum of 0 the bar would stand at 0 no matter what load
        // does.
        ASSERT_GT(bar->maximum(), 0) << name << ": the header's box has more than it shows";
        bar->setValue(bar->maximum());
        settle();
        page_->load(*p, failing, {});
        settle();
        EXPECT_EQ(bar->value(), 0) << name;
        // The inner widget is moved to a negative y when the box is scrolled, so this checks the
        // content itself and not just the bar's number.
        EXPECT_EQ(page_->h_scroll->widget()->y(), 0) << name << ": the box shows its first line";
    }
    saft_test::save_shot(*page_, "ResultsPage_header_top", 1136, 620);
}

// A rule from the catalogue is used because the button for proposed corrections is offered for it,
// and so its hiding can be checked as well. Its source is ANAF's, which is why source index 2
// empties the list.
TEST_F(ResultsPageTest, AnEmptyListLeavesNothingToReviewOrCorrect) {
    E::Rule fixable = *rules::catalog::BY_ID->at("ANAF-II.07");
    table(fixable.id, 2);
    struct Case {
        const char* what;
        std::function<void(P::ResultsPage&)> empty;
    } cases[] = {
        {"a search that matches nothing", [](P::ResultsPage& p) { p.search->setText("nimic"); }},
        {"a filter without tests", [](P::ResultsPage& p) { p.set_filter("Trecute"); }},
        {"a source without tests", [](P::ResultsPage& p) { p.source->setCurrentIndex(2); }},
        {"another file with no failing test",
         [this](P::ResultsPage& p) { p.load(*project_, {res(rule("Z-1"), OK)}, {}); }},
    };
    for (const Case& c : cases) {
        // Undoes the filter and the source left by the previous case; the search is cleared by
        // load itself. Without this the starting state asserted below would hold for the first
        // case alone.
        page_->set_filter("Cu probleme", false);
        page_->source->setCurrentIndex(0);
        load({res(fixable, FAIL, 2)}, {{fixable.id, {"De corectat", "de văzut"}}});
        ASSERT_EQ(page_->current->rule.id, fixable.id) << c.what;
        ASSERT_TRUE(page_->btn_fix->isEnabled() && !page_->btn_fix->isHidden()) << c.what;
        c.empty(*page_);
        EXPECT_FALSE(page_->current) << c.what;
        EXPECT_EQ(page_->d_title->text(), "Niciun test nu corespunde filtrului") << c.what;
        EXPECT_EQ(page_->decision->currentText(), "Neverificat") << c.what;
        EXPECT_EQ(page_->comment->text(), "") << c.what;
        // All six are disabled and not merely emptied: with no current test, a saved decision or a
        // correction would have nothing to belong to.
        for (QWidget* w : std::initializer_list<QWidget*>{page_->decision, page_->comment, page_->btn_save,
                                                          page_->btn_xml, page_->btn_edit, page_->btn_fix})
            EXPECT_FALSE(w->isEnabled()) << c.what << " " << w->metaObject()->className();
        for (QWidget* w : std::initializer_list<QWidget*>{page_->grid, page_->d_hint, page_->d_legend, page_->btn_fix})
            EXPECT_TRUE(w->isHidden()) << c.what;
    }
    // The test back in the list brings its own review and actions back.
    page_->set_filter("Cu probleme", false);
    page_->source->setCurrentIndex(0);
    load({res(fixable, FAIL, 2)}, {{fixable.id, {"De corectat", "de văzut"}}});
    // Emptying and refilling the list has to bring back the stored decision and comment, which
    // shows that blanking the fields did not change the review itself.
    page_->search->setText("nimic");
    page_->search->clear();
    ASSERT_TRUE(page_->current);
    EXPECT_EQ(page_->decision->currentText(), "De corectat");
    EXPECT_EQ(page_->comment->text(), u8("de văzut"));
    EXPECT_TRUE(page_->btn_save->isEnabled() && page_->btn_fix->isEnabled() && !page_->btn_fix->isHidden());
    EXPECT_FALSE(page_->grid->isHidden());
}

// ---- the detail card ------------------------------------------------------------------------

TEST_F(ResultsPageTest, FailedTestShowsBadgesCountLineAndItsRows) {
    // The claimed count is 1234 while the table has two rows. The badge and the count line follow
    // the claim, the grid follows the table. The section badge is read from the _table values,
    // here gl_entries, shown as "Registru jurnal".
    E::Rule r = rule("T-1", Category::STRUCTURE, Severity::WARNING, "ANAF 2024");
    r.fields = {"Description"};
    r.remedy = "Corectați descrierea.";
    table("T-1", 2);
    load({res(r, FAIL, 1234, 1234.5)}, {{"T-1", {"", "c"}}});
    EXPECT_EQ(page_->d_title->text(), u8("T-1 · Titlu"));
    EXPECT_EQ(badges(page_->d_badges),
              (std::vector<QString>{u8("1.234 de probleme"), "Avertisment", "ANAF 2024", u8("Secțiunea: Registru jurnal")}));
    EXPECT_EQ(page_->d_count->text(), u8("1.234 de rânduri · valoare afectată 1.234,50 lei"));
    EXPECT_EQ(page_->d_remedy->text(), u8("Ce puteți face: Corectați descrierea."));
    EXPECT_FALSE(page_->d_remedy->isHidden());
    auto* m = qobject_cast<LazyQueryModel*>(page_->grid->model());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->rowCount(), 2);
    EXPECT_TRUE(m->fields().count("Description"));
    // The page hooks itself into the model here. A text typed into a cell reaches the store
    // through this function, so a grid without it could not save.
    EXPECT_TRUE(m->on_edit);
    EXPECT_FALSE(page_->grid->isHidden());
    EXPECT_EQ(page_->decision->currentText(), "Neverificat") << "an empty stored decision";
    EXPECT_EQ(page_->comment->text(), "c");
    EXPECT_TRUE(page_->btn_save->isEnabled());
    EXPECT_TRUE(page_->btn_edit->isEnabled());
    EXPECT_TRUE(page_->btn_fix->isHidden()) << "no automatic proposals for this test";

    // One row, no amount.
    load({res(r, FAIL, 1, 0.0)});
    // An amount of 0.0 is treated like no amount, and a count of one takes the singular both in
    // this line and in the badge.
    EXPECT_EQ(page_->d_count->text(), u8("1 rând"));
    EXPECT_EQ(badges(page_->d_badges)[0], "1 problemă");
}

// A table view by default uses Tab to go from cell to cell, which would hold the keyboard inside
// the findings. Here the first Tab leaves the grid, and the next ones follow the order in which a
// finding is handled: decision, comment, save, view in XML, correct.
TEST_F(ResultsPageTest, TabLeavesTheFindingsGridForTheReviewAndCorrectionButtons) {
    table("T-1", 3);
    load({res(rule("T-1"), FAIL, 3)});
    page_->_show(&page_->results[0]);
    ASSERT_NE(page_->grid->model(), nullptr);
    page_->resize(1440, 900);
    page_->show();
    // Keyboard focus needs an active window, and on the offscreen platform no window manager makes
    // one active.
    QApplication::setActiveWindow(page_.get());
    page_->grid->setFocus();
    page_->grid->setCurrentIndex(page_->grid->model()->index(0, 0));
    std::vector<QWidget*> order;
    for (int i = 0; i < 5; ++i) {
        // The key goes to whichever widget has the focus now, so each step starts where the
        // previous one ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(order, (std::vector<QWidget*>{page_->decision, page_->comment, page_->btn_save, page_->btn_xml,
                                            page_->btn_edit}));
    page_->hide();
}

TEST_F(ResultsPageTest, MixedSectionsGetTheSectionColumn) {
    // Two ledger rows and one invoice row, hence the count of 3 given to the result.
    table("T-1", 2, "sales_invoices");
    load({res(rule("T-1"), FAIL, 3)});
    auto* m = qobject_cast<LazyQueryModel*>(page_->grid->model());
    ASSERT_NE(m, nullptr);
    // With more than one section in the table a row no longer says by itself where it comes from,
    // so its section is put in front as a column of its own.
    EXPECT_EQ(m->all_cols()[0], u8("Secțiune").toStdString());
    const QString b = badges(page_->d_badges)[3];
    EXPECT_TRUE(b.contains("Registru jurnal") && b.contains(", ")) << b.toStdString();
    // Every _table null: the test's own sections.
    project_->con.execute("UPDATE f_T_1 SET _table = NULL");
    E::Rule r = rule("T-1");
    // With each _table empty there is nothing to derive the sections from, and the rule's own
    // label is used instead.
    EXPECT_EQ(page_->_sections(res(r, FAIL, 1)), r.section_label());
}

// The failing result comes first so that a grid, a remedy and the proposal button are really on
// screen; the other outcomes then have something to take away. The remedy text is set for the same
// reason, since an empty one would be hidden anyway.
TEST_F(ResultsPageTest, OtherOutcomesHideTheGridAndDisableTheActions) {
    E::Rule fixable = *rules::catalog::BY_ID->at("ANAF-II.07");
    fixable.remedy = "Ceva.";
    table(fixable.id, 2);
    page_->set_filter("Toate", false);
    load({res(fixable, FAIL, 2)});
    EXPECT_FALSE(page_->btn_fix->isHidden());
    EXPECT_EQ(page_->btn_fix->text(), u8("Corecturi propuse…"));
    struct Case {
        std::string_view status;
        const char* badge;
        const char* colour;
    } cases[] = {{OK, "Trecut", "#1B7F3B"}, {SKIP, "Nu se aplică", "#5B6B7D"}, {ERR, "Nu a rulat", "#5B6B7D"}};
    for (const auto& c : cases) {
        // The rule and its result table stay as they were and only the status differs, so what
        // disappears does so because of the status and not because data is missing.
        Result x = res(fixable, c.status);
        x.note = "Motivul.";
        page_->_show(&x);
        auto* b = qobject_cast<QLabel*>(page_->d_badges->itemAt(0)->widget());
        EXPECT_EQ(b->text(), u8(c.badge));
        EXPECT_TRUE(b->styleSheet().contains(c.colour));
        // The reason for the outcome is added to the explanation after an empty line.
        EXPECT_TRUE(page_->d_expl->text().endsWith("\n\nMotivul."));
        EXPECT_EQ(page_->grid->model(), nullptr);
        for (QWidget* w : std::initializer_list<QWidget*>{page_->grid, page_->d_hint, page_->d_legend, page_->d_remedy,
                                                          page_->btn_fix})
            EXPECT_TRUE(w->isHidden());
        for (QWidget* w : std::initializer_list<QWidget*>{page_->decision, page_->comment, page_->btn_save, page_->btn_xml,
                                                          page_->btn_edit})
            EXPECT_FALSE(w->isEnabled());
        EXPECT_EQ(page_->d_count->text(), "");
    }
    // The empty state leaves nothing usable either.
    page_->_show(nullptr);
    // A null result must not leave the buttons of the test shown last usable.
    EXPECT_FALSE(page_->btn_save->isEnabled());
    EXPECT_EQ(page_->d_remedy->text(), "");
}

TEST_F(ResultsPageTest, AFailedGridBuildLeavesAnEmptyGridNotTheOldRows) {
    table("T-1", 2);
    load({res(rule("T-1"), FAIL, 2), res(rule("T-2"), FAIL, 5)});
    // QPointer turns null when its object is deleted, which is how the end of the test can tell
    // that the model is really gone.
    QPointer<QAbstractItemModel> old = page_->grid->model();
    ASSERT_TRUE(old);
    Result missing = page_->results[1];  // no result table
    // T-2 is failing but has no result table, so the query for its grid throws. By then the title
    // is already that of T-2, and the old model has to be gone as well, or the rows of T-1 would
    // stand under the name of T-2.
    EXPECT_ANY_THROW(page_->_show(&missing));
    EXPECT_EQ(page_->grid->model(), nullptr);
    EXPECT_EQ(page_->d_title->text(), u8("T-2 · Titlu"));
    // An object given to deleteLater is destroyed when its deferred-delete event is handled. No
    // event loop runs here, so that event is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(old) << "the replaced model is released";
}

// ---- actions --------------------------------------------------------------------------------

TEST_F(ResultsPageTest, SavingAReviewRescoresAndEmitsNothing) {
    // A review changes the score and the cards but no value of the file, which is why
    // edits_changed must stay silent. T-2 passes, so clearing T-1 leaves no failure and the score
    // goes to 100.
    table("T-1", 2);
    load({res(rule("T-1"), FAIL, 40), res(rule("T-2"), OK)});
    EXPECT_LT(page_->ring->score(), 100);
    QSignalSpy edits(page_.get(), &P::ResultsPage::edits_changed);
    page_->decision->setCurrentText("Fals pozitiv");
    page_->comment->setText("   ");
    page_->_save_review();
    EXPECT_EQ(page_->ring->score(), 100);
    EXPECT_EQ(page_->k_err->value()->text(), "0");
    EXPECT_EQ(edits.count(), 0);
    // A comment of blanks alone is trimmed to an empty one, and the page's own copy is updated
    // along with the store.
    EXPECT_EQ(page_->reviews.at("T-1"), (std::pair<std::string, std::string>{"Fals pozitiv", ""}));
    EXPECT_EQ(page_->tree->topLevelItem(0)->child(0)->text(0), u8("●  T-1  Titlu   [Fals pozitiv]"));
    EXPECT_EQ(page_->decision->currentText(), "Fals pozitiv") << "shown again with what was saved";

    page_->decision->setCurrentText("De corectat");
    page_->comment->setText(" de văzut ");
    page_->_save_review();
    // "De corectat" does not clear the failure, so the decision can be taken back and the old
    // counts return.
    EXPECT_LT(page_->ring->score(), 100);
    EXPECT_EQ(page_->k_err->value()->text(), "1");
    const auto stored = E::reviews(*project_);
    // The second save replaced the first one: reviews are kept per test id, and the table still
    // has a single row.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.at("T-1"), (std::pair<std::string, std::string>{"De corectat", "de văzut"}));
    EXPECT_EQ(project_->scalar("SELECT count(*) FROM _review").as_int(), 1);
}

TEST_F(ResultsPageTest, RowActionsWithoutARow) {
    std::vector<QString> boxes;
    // Replaces the page's message boxes, which would otherwise wait for a click, and records each
    // as "title|text". The returned button is what the page takes for the user's answer.
    P::seams().box = [&](P::BoxKind, QWidget*, const QString& t, const QString& x) {
        boxes.push_back(t + "|" + x);
        return QMessageBox::Ok;
    };
    int opened = 0;
    // The comma expression counts the dialog and then returns 0, the value of QDialog::Rejected,
    // so a dialog opened by mistake would be seen and would change nothing.
    P::seams().exec = [&](QDialog&) { return ++opened, 0; };
    // No model: both return silently.
    page_->_edit_row();
    page_->_show_xml({});
    EXPECT_TRUE(boxes.empty());
    // A grid without rows: both say so.
    table("T-1", 0);
    load({res(rule("T-1"), FAIL, 1)});
    page_->btn_xml->click();
    page_->btn_edit->click();
    EXPECT_EQ(boxes, (std::vector<QString>{u8("Linia din XML|Selectați mai întâi un rând din tabel."),
                                           u8("Corectare|Selectați mai întâi un rând din tabel.")}));
    EXPECT_EQ(opened, 0);
}

// "Vezi în XML" and "Fereastra de corectare…" take the same row: the selected one, else the current
// cell's, else the first.
TEST_F(ResultsPageTest, BothRowActionsTakeTheSameRow) {
    // Two transactions give four ledger lines, too few for the five rows wanted here, hence three.
    build({.gl_transactions = 3});
    table("T-1", 5);
    struct Case {
        const char* what;
        int current;   // -1: no current cell
        int selected;  // -1: no row selected
        int want;
    } cases[] = {
        {"nothing chosen", -1, -1, 0},
        {"a current cell", 3, -1, 3},
        {"a selected row", -1, 2, 2},
        {"a selected row and another current cell", 4, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load({res(rule("T-1"), FAIL, 5)});
        auto* m = qobject_cast<LazyQueryModel*>(page_->grid->model());
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->rowCount(), 5);
        QItemSelectionModel* sel = page_->grid->selectionModel();
        // Drops both the selection and the current cell that the load may have left, so that
        // "nothing chosen" is really that.
        sel->clear();
        // NoUpdate moves the current cell without selecting it. With another flag the row would be
        // selected too, and the case could not tell the two apart.
        if (c.current >= 0) sel->setCurrentIndex(m->index(c.current, 0), QItemSelectionModel::NoUpdate);
        if (c.selected >= 0)
            sel->select(m->index(c.selected, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The expected row is read through the model, giving the line and row number that the two
        // dialogs must then show.
        const auto rec = m->row_dict(c.want);
        std::vector<std::string> opened;
        std::vector<QString> boxes;
        P::seams().box = [&](P::BoxKind, QWidget*, const QString& t, const QString& x) {
            boxes.push_back(t + "|" + x);
            return QMessageBox::Ok;
        };
        P::seams().exec = [&](QDialog& d) {
            // Both actions open their dialog through this one seam. The correction window is known
            // by its type and tells its table and row; the other is told by its title, which holds
            // the line number.
            if (auto* e = dynamic_cast<ui::edit_dialog::EditDialog*>(&d))
                opened.push_back("edit " + e->cur().first + " " + std::to_string(e->cur().second));
            else
                opened.push_back("xml " + d.windowTitle().toStdString());
            return static_cast<int>(QDialog::Rejected);
        };
        page_->btn_xml->click();
        page_->btn_edit->click();
        EXPECT_TRUE(boxes.empty());
        const std::string line = std::to_string(rec.at("_line").as_int());
        ASSERT_EQ(opened.size(), 2u);
        EXPECT_NE(opened[0].find("linia " + line), std::string::npos) << opened[0];
        EXPECT_EQ(opened[1], "edit gl_entries " + std::to_string(rec.at("_row").as_int()));
    }
}

TEST_F(ResultsPageTest, TypedCellStoresAndEmitsOnce) {
    table("T-1", 2);
    E::Rule r = rule("T-1");
    r.fields = {"Description"};
    load({res(r, FAIL, 2)});
    QSignalSpy edits(page_.get(), &P::ResultsPage::edits_changed);
    auto* m = qobject_cast<LazyQueryModel*>(page_->grid->model());
    // The column is looked up by its header because the position depends on which columns the grid
    // shows; -1 is caught by the assertion below.
    const int col = [&] {
        for (int c = 0; c < m->columnCount(); ++c)
            if (m->headerData(c, Qt::Horizontal).toString().contains("Description")) return c;
        return -1;
    }();
    ASSERT_GE(col, 0);
    // setData is what a cell editor calls on commit, so this takes the same path as typing: the
    // model hands the text to the page, the page stores it and emits.
    EXPECT_TRUE(m->setData(m->index(0, col), "Descriere nouă"));
    EXPECT_EQ(edits.count(), 1);
    EXPECT_EQ(M::count_edits(*project_), 1);
    EXPECT_EQ(m->pending().size(), 1u);
    // The value the file holds already: nothing stored, nothing emitted.
    EXPECT_FALSE(page_->_inline_edit(*m->cell_source(1, col), m->raw(1, 3).as_text()));
    // The text offered was what row 1 already holds: raw column 3 of the result table is
    // Description, after _table, _row and _line. A value equal to the file's is not a correction,
    // so the count stays at one.
    EXPECT_EQ(edits.count(), 1);
}

TEST_F(ResultsPageTest, RowDialogRefreshesTheGridBeforeItAnnounces) {
    table("T-1", 2);
    load({res(rule("T-1"), FAIL, 2)});
    auto* m = qobject_cast<LazyQueryModel*>(page_->grid->model());
    page_->grid->setCurrentIndex(m->index(1, 0));
    // Plays the user inside the modal dialog: fills in the field, saves and returns the dialog's
    // own result. The cast to a reference throws if another kind of dialog is opened.
    P::seams().exec = [&](QDialog& d) {
        auto& e = dynamic_cast<ui::edit_dialog::EditDialog&>(d);
        e.field("Description")->input->setText("Încasare");
        e._save();
        return e.result();
    };
    std::vector<std::size_t> pending_at_emit;
    QObject::connect(page_.get(), &P::ResultsPage::edits_changed, [&] { pending_at_emit.push_back(m->pending().size()); });
    QSignalSpy layout(m, &QAbstractItemModel::layoutChanged);
    page_->btn_edit->click();
    // The size was taken inside the signal handler. A 1 there means that the model had already
    // read the new correction when the page announced it, so a listener finds the grid up to date.
    EXPECT_EQ(pending_at_emit, (std::vector<std::size_t>{1}));
    EXPECT_EQ(layout.count(), 1);
    // A dialog closed without saving changes nothing.
    P::seams().exec = [](QDialog&) { return static_cast<int>(QDialog::Rejected); };
    page_->_edit_row();
    EXPECT_EQ(pending_at_emit.size(), 1u);
}

// Starts each test with a failing catalogue rule for which the page offers proposals. Twenty
// transactions give enough ledger lines for the 37 rows. model_ belongs to the page's grid and is
// valid while this test stays on show.
class ResultsProposals : public ResultsPageTest {
protected:
    void SetUp() override {
        build({.gl_transactions = 20});
        table("ANAF-II.07", 37);
        load({res(*rules::catalog::BY_ID->at("ANAF-II.07"), FAIL, 37)});
        model_ = qobject_cast<LazyQueryModel*>(page_->grid->model());
        ASSERT_NE(model_, nullptr);
        for (int c = 0; c < model_->columnCount(); ++c)
            if (model_->headerData(c, Qt::Horizontal).toString().contains("Description")) col_ = c;
        ASSERT_GE(col_, 0);
    }
    // The dialog "stores" `n` corrections: one real one on grid row `row`, the count as given.
    void answer(std::int64_t n, int row) {
        // One real correction is stored whatever n says, and the dialog then reports n. The count
        // line can so be checked against the reported number, and the grid against what the store
        // really holds.
        P::seams().exec = [this, n, row](QDialog& d) {
            auto& dlg = dynamic_cast<ui::proposal_dialog::ProposalDialog&>(d);
            const auto src = *model_->cell_source(row, col_);
            // The text contains n, so that the two batches of one test write different values.
            M::save_edit(*project_, M::make_edit(*project_, src.table, src.row, src.field, "Nou " + std::to_string(n)));
            dlg.saved = n;
            return static_cast<int>(QDialog::Accepted);
        };
    }
    LazyQueryModel* model_ = nullptr;
    int col_ = -1;
};

TEST_F(ResultsProposals, CountLineKeepsOnlyTheLastBatch) {
    EXPECT_FALSE(page_->btn_fix->isHidden());
    std::vector<std::size_t> pending_at_emit;
    QObject::connect(page_.get(), &P::ResultsPage::edits_changed,
                     [&] { pending_at_emit.push_back(model_->pending().size()); });
    answer(5, 30);
    page_->btn_fix->click();
    EXPECT_EQ(page_->d_count->text(), u8("37 de rânduri  ·  ✔ 5 corecturi adăugate (verde)"));
    // Announced before the grid re-reads its pending corrections.
    EXPECT_EQ(pending_at_emit, (std::vector<std::size_t>{0}));
    EXPECT_EQ(model_->pending().size(), 1u);
    // After a batch the grid goes to the corrected cell, which at row 30 may well lie outside the
    // visible part.
    EXPECT_EQ(page_->grid->currentIndex(), model_->index(30, col_));
    answer(2, 5);
    page_->_propose();
    // The note about the second batch replaces the first one. Were it appended to the existing
    // text, the line would show two check marks.
    EXPECT_EQ(page_->d_count->text(), u8("37 de rânduri  ·  ✔ 2 corecturi adăugate (verde)"));
    EXPECT_EQ(page_->d_count->text().count(u8("✔")), 1);
    // Both corrections are pending now, on rows 30 and 5. The search runs from the top, so row 5
    // is found first; that it is also the newer one plays no part.
    EXPECT_EQ(page_->grid->currentIndex(), model_->index(5, col_)) << "the first pending cell wins";
    EXPECT_EQ(page_->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ResultsProposals, NothingAddedChangesNothing) {
    QSignalSpy edits(page_.get(), &P::ResultsPage::edits_changed);
    P::seams().exec = [](QDialog&) { return static_cast<int>(QDialog::Rejected); };
    page_->_propose();
    // An accepted dialog that saved nothing counts as no change: the page goes by the saved number
    // and not by the return value alone.
    P::seams().exec = [](QDialog&) { return static_cast<int>(QDialog::Accepted); };  // saved stays 0
    page_->_propose();
    EXPECT_EQ(edits.count(), 0);
    EXPECT_EQ(page_->d_count->text(), u8("37 de rânduri"));
}

TEST_F(ResultsProposals, FirstEditLooksAtTheFirst200RowsOnly) {
    M::save_edit(*project_, M::make_edit(*project_, "gl_entries", model_->cell_source(36, col_)->row, "Description", "Nou"));
    // The correction was written to the store behind the model's back, so the model must read it
    // again before it can be found. The current cell is then cleared to make the jump visible.
    model_->reload_pending();
    page_->grid->setCurrentIndex({});
    page_->_show_first_edit(*model_);
    EXPECT_EQ(page_->grid->currentIndex(), model_->index(36, col_));
}

// ---- picture --------------------------------------------------------------------------------

TEST(ResultsPagePicture, LoadedExample) {
    saft_test::TempDir dir("results-shot");
    core::store::BuildOptions o;
    o.db_path = dir.path / "p.duckdb";
    o.reuse = false;
    // The example with a few faults, so that the list and the detail have something to show.
    std::ifstream in(std::filesystem::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function.
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"RO43BRDE", "RO44BRDE"},
                                   {"<TaxCode>", "<TaxCode>9"}, {"<TaxCode>", "<TaxCode>9"}})
        if (const auto at = xml.find(from, from == "<TaxCode>" ? xml.find("<SourceDocuments") : 0); at != std::string::npos)
            xml.replace(at, from.size(), to);
    saft_test::write_text(dir.path / "d406_exemplu.xml", xml);
    auto project = core::store::Project::build({dir.path / "d406_exemplu.xml"}, o);
    const auto results = E::run_rules(*project, rules::catalog::RULES);
    // Declared after the project, so that it is destroyed before it.
    P::ResultsPage page;
    page.load(*project, results, E::reviews(*project));
    ASSERT_TRUE(page.current);
    saft_test::save_shot(page, "ResultsPage", 1440, 900);
}

}  // namespace

// ---- typing into the findings grid as a user does ---------------------------------------------

namespace {

// A result table over every gl_entries row with a correctable column `caption` for `field`.
void column_table(core::store::Project& p, const std::string& id, const std::string& caption, const std::string& field) {
    // Unlike the fixture's table, this one takes all ledger lines and lets the caption differ from
    // the field: for "Debit" and "DebitAmount" the column is called Debit, and _c_Debit holds the
    // text DebitAmount, which tells the grid what a typed value corrects.
    p.con.execute("CREATE OR REPLACE TABLE " + core::db::quote_ident(E::table_name(id)) +
                  " AS SELECT 'gl_entries' AS _table, _row, _line, " + core::db::quote_ident(field) + " AS " +
                  core::db::quote_ident(caption) + ", '" + field + "' AS " + core::db::quote_ident("_c_" + caption) +
                  " FROM gl_entries ORDER BY _row");
}

int column_of(QAbstractItemModel* m, const QString& caption) {
    // The header has to begin with the caption but may carry more text after it. The first match
    // wins, and -1 means that there is none.
    for (int c = 0; c < m->columnCount(); ++c)
        if (m->headerData(c, Qt::Horizontal).toString().startsWith(caption)) return c;
    return -1;
}

// Opens the grid's own cell editor on (row, col) as a double click does.
QLineEdit* open_editor(QTableView* grid, int row, int col) {
    const QModelIndex i = grid->model()->index(row, col);
    grid->setCurrentIndex(i);
    grid->edit(i);
    QApplication::processEvents();
    // The editor is a child of the viewport. One that was just closed can still be there, hidden
    // and waiting to be deleted, so the visible one is taken.
    for (auto* e : grid->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible()) return e;
    return nullptr;
}

// Whether a cell editor is open on the grid.
bool editing(QTableView* grid) {
    // Looks at visibility for the same reason: a closed editor that is not deleted yet must not
    // count as open.
    for (auto* e : grid->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible()) return true;
    return false;
}

// The first two TransactionID elements of a written copy, each as its first 20 bytes ("" when missing).
std::pair<std::string, std::string> first_two_ids(const std::filesystem::path& copy) {
    // The opening tag takes 15 of the 20 bytes, which leaves five for the value and the start of
    // the closing tag: "<TransactionID>T1</T". The second search starts one byte further on so
    // that it does not find the first element again.
    std::ifstream in(copy, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    const auto one = written.find("<TransactionID>");
    const auto two = one == std::string::npos ? one : written.find("<TransactionID>", one + 1);
    return {one == std::string::npos ? "" : written.substr(one, 20), two == std::string::npos ? "" : written.substr(two, 20)};
}

// Types `text` into the cell and commits it with Enter.
void type_into(QTableView* grid, int row, int col, const QString& text) {
    QLineEdit* e = open_editor(grid, row, col);
    // A failed assertion returns from this helper and not from the test that called it; it keeps
    // the lines below from using a null editor.
    ASSERT_NE(e, nullptr);
    // The editor opens with the present value in it. Selecting it all makes the insertion replace
    // that value instead of adding to it.
    e->selectAll();
    e->insert(text);  // as typed; QTest's key clicks know ASCII only
    QTest::keyClick(e, Qt::Key_Return);
    QApplication::processEvents();
}

}  // namespace

// Shows the page for real, since cell editors and focus need a visible grid, and lets a test type
// into one ledger column. The default of two transactions gives four rows, 0 and 1 from the first
// note, 2 and 3 from the second.
class ResultsTyping : public ResultsPageTest {
protected:
    void show(const std::string& caption, const std::string& field, saft_test::D406Spec spec = {.gl_transactions = 2}) {
        build(spec);
        show_built(caption, field);
    }
    // Two neighbouring notes alike in every note-level field (a duplicated transaction), their
    // TransactionID in the grid.
    void show_lookalike_notes() {
        std::string xml = saft_test::d406_xml({.gl_transactions = 2});
        // Both replaced texts have the length of their replacements, 18 and 9 bytes, so the rest
        // of the file keeps its positions. The second note now reads like the first, and what is
        // left to tell them apart is where they stand.
        xml.replace(xml.find("<TransactionID>T2<"), 18, "<TransactionID>T1<");
        xml.replace(xml.find("Factura 2"), 9, "Factura 1");
        build_xml(xml);
        show_built("Tranzacție", "TransactionID");
    }
    void show_built(const std::string& caption, const std::string& field) {
        column_table(*project_, "T-1", caption, field);
        load({res(rule("T-1"), FAIL, 4)});
        page_->resize(1366, 768);
        page_->show();
        QApplication::processEvents();
        // Looked up again for each page, because a new caption or project may put the column
        // elsewhere.
        col_ = column_of(page_->grid->model(), QString::fromStdString(caption));
        ASSERT_GE(col_, 0);
        // A warning question (control totals) is accepted; refusals are kept.
        P::seams().box = [this](P::BoxKind k, QWidget*, const QString& t, const QString& x) {
            // Answering yes lets a correction go through where the page merely asks. Other boxes
            // are kept as "title|text", so an empty boxes_ means that nothing was refused, not
            // that nothing was asked.
            if (k == P::BoxKind::Question) return QMessageBox::Yes;
            boxes_.push_back(t + "|" + x);
            return QMessageBox::Ok;
        };
    }
    // The text as the grid displays it, for example 1.677,50, and not the stored form 1677.50.
    QString shown(int row) { return page_->grid->model()->index(row, col_).data().toString(); }
    std::vector<QString> boxes_;
    int col_ = -1;
};

// In "1.677" and "1,677" the separator may group thousands or start decimals, a difference of a
// factor of a thousand, so the box names both readings. "12,3456" and "1.234,567" can be nothing
// but decimals, and a rounded amount is suggested instead. "0.125" has three decimals too, but no
// thousands group starts with 0, so it gets the second sentence as well.
TEST_F(ResultsTyping, AnAmountWithMoreDecimalsThanItKeepsIsRefusedNeverRounded) {
    show("Debit", "DebitAmount");
    const struct {
        const char* typed;
        const char* box;  // "" : stored
    } cases[] = {
        {"1.677", "„1.677” are 3 zecimale; pentru 1677 scrieți 1677 sau 1.677,00."},
        {"1,677", "„1,677” are 3 zecimale; pentru 1677 scrieți 1677 sau 1.677,00."},
        {"-12.500", "„-12.500” are 3 zecimale; pentru -12500 scrieți -12500 sau -12.500,00."},
        {"12,3456", "„12,3456” are 4 zecimale, iar câmpul păstrează 2; scrieți suma cu cel mult 2 zecimale (de "
                    "exemplu 12,35)."},
        {"1.234,567", "„1.234,567” are 3 zecimale, iar câmpul păstrează 2; scrieți suma cu cel mult 2 zecimale (de "
                      "exemplu 1.234,57)."},
        {"0.125", "„0.125” are 3 zecimale, iar câmpul păstrează 2; scrieți suma cu cel mult 2 zecimale (de exemplu "
                  "0,12)."},
    };
    for (const auto& c : cases) {
        boxes_.clear();
        type_into(page_->grid, 0, col_, u8(c.typed));
        EXPECT_EQ(boxes_, (std::vector<QString>{u8("Valoare respinsă|") + u8(c.box)})) << c.typed;
        EXPECT_EQ(M::count_edits(*project_), 0) << c.typed;
        // The cell still shows the amount of the file, so a refusal leaves no trace in the grid
        // either.
        EXPECT_EQ(shown(0), "119,00") << c.typed;
    }
    // What the field keeps goes through as before.
    boxes_.clear();
    type_into(page_->grid, 0, col_, "1.677,50");
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(shown(0), "1.677,50");
    // The store keeps the plain form with a dot and no grouping, whatever way the amount was
    // typed.
    EXPECT_EQ(M::load_edits(*project_).at(0).new_, "1677.50");

    // The refusal as the user sees it.
    QMessageBox box(QMessageBox::Warning, u8("Valoare respinsă"), u8(cases[0].box), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    saft_test::save_shot(box, "AmountDecimals");
}

// A refused text is not thrown away: the editor opens again on the cell with the text as typed and
// the focus in it; mended and committed, it is stored.
TEST_F(ResultsTyping, ARefusedTextStaysInTheCellEditorToBeMended) {
    show("Debit", "DebitAmount");
    // Without an active window no widget would have the focus, and the checks on the reopened
    // editor would fail for a reason of their own.
    QApplication::setActiveWindow(page_.get());
    const struct {
        const char* typed;
        const char* mended;  // what the user then makes of it
        const char* stored;
    } cases[] = {
        {"1.677", "1.677,00", "1677.00"},
        {"12,3456", "12,35", "12.35"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(M::count_edits(*project_), 0) << c.typed;
        boxes_.clear();
        QLineEdit* e = open_editor(page_->grid, 0, col_);
        ASSERT_NE(e, nullptr) << c.typed;
        e->selectAll();
        e->insert(u8(c.typed));
        QTest::keyClick(e, Qt::Key_Return);
        QApplication::processEvents();
        ASSERT_EQ(boxes_.size(), 1u) << c.typed;
        EXPECT_TRUE(boxes_[0].startsWith(u8("Valoare respinsă|"))) << c.typed;
        // Still editing that cell, on the text as typed, with the keyboard in it.
        EXPECT_TRUE(saft_test::until([&] { return editing(page_->grid); }, 5000)) << c.typed;
        // The editor is found through the keyboard focus and not through the grid, since an editor
        // that is open but without the focus would not let the user go on typing.
        auto* again = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(again, nullptr) << c.typed;
        EXPECT_TRUE(editing(page_->grid)) << c.typed;
        EXPECT_EQ(page_->grid->currentIndex(), page_->grid->model()->index(0, col_)) << c.typed;
        EXPECT_EQ(again->text(), u8(c.typed)) << c.typed;
        EXPECT_EQ(M::count_edits(*project_), 0) << c.typed;
        // Mended where it stands.
        again->selectAll();
        again->insert(u8(c.mended));
        QTest::keyClick(again, Qt::Key_Return);
        QApplication::processEvents();
        // Still the one box of the refusal: the mended text went through without another.
        EXPECT_EQ(boxes_.size(), 1u) << c.typed;
        EXPECT_FALSE(editing(page_->grid)) << c.typed;
        ASSERT_EQ(M::count_edits(*project_), 1) << c.typed;
        EXPECT_EQ(M::load_edits(*project_).at(0).new_, c.stored) << c.typed;
        // The next case expects the count at zero and the file's value in the cell. Deleting from
        // the store does not reach the model, so it has to read its pending corrections again.
        M::delete_edits(*project_);
        qobject_cast<LazyQueryModel*>(page_->grid->model())->reload_pending();
    }
    // Esc leaves it as the file has it.
    boxes_.clear();
    type_into(page_->grid, 0, col_, "1.677");
    ASSERT_EQ(boxes_.size(), 1u);
    ASSERT_TRUE(saft_test::until([&] { return editing(page_->grid); }, 5000));
    ASSERT_NE(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr);
    // Escape closes the reopened editor without a commit, so the refused text is dropped at last
    // and no second box follows.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(editing(page_->grid));
    EXPECT_EQ(shown(0), "119,00");
    EXPECT_EQ(M::count_edits(*project_), 0);
}

TEST(TypedDecimals, OnlyFieldsThatRoundAreAsked) {
    namespace Mo = ui::models;
    // An empty result means no objection. The check is about lost decimals and nothing else, so it
    // lets texts, rates and non-numbers pass and leaves them to the other validation.
    EXPECT_FALSE(Mo::_decimals_refusal("1.677", "NUM")) << "a rate keeps its decimals";
    EXPECT_FALSE(Mo::_decimals_refusal("1.677", "TEXT"));
    EXPECT_FALSE(Mo::_decimals_refusal("1,5", "MONEY"));
    EXPECT_FALSE(Mo::_decimals_refusal("1.234,56", "MONEY"));
    EXPECT_FALSE(Mo::_decimals_refusal("12", "INT"));
    EXPECT_FALSE(Mo::_decimals_refusal("abc", "MONEY")) << "not a number: validation speaks";
    // An integer field keeps the schema's sentence, whatever the separator meant.
    for (const char* typed : {"2.025", "1,5", "12.0", " -3,25 ", "1.234,5"})
        EXPECT_EQ(Mo::_decimals_refusal(typed, "INT").value_or(""), "Trebuie să fie un număr întreg.") << typed;
    // The message quotes the text without its outer blanks but keeps the one inside, which groups
    // thousands as typed; the suggested amount is written with a dot for the same group.
    EXPECT_EQ(Mo::_decimals_refusal(" 1 000,125 ", "MONEY").value_or(""),
              "„1 000,125” are 3 zecimale, iar câmpul păstrează 2; scrieți suma cu cel mult 2 zecimale (de exemplu "
              "1.000,12).");
}

// The editor has to open on the correction and not on the value of the file. It does so in display
// form: "250,5" comes back as "250,50".
TEST_F(ResultsTyping, ACorrectedCellIsEditedAgainFromItsPendingValue) {
    const struct {
        const char* caption;
        const char* field;
        const char* typed;
        const char* again;  // the editor's text on the second opening
    } cases[] = {
        {"Debit", "DebitAmount", "250,5", "250,50"},
        {"Descriere", "Description", "Plată furnizor", "Plată furnizor"},
        {"Data", "TransactionDate", "31.01.2025", "31.01.2025"},
    };
    for (const auto& c : cases) {
        // Builds a new project for each case, so the count of corrections starts again from zero.
        show(c.caption, c.field);
        type_into(page_->grid, 0, col_, u8(c.typed));
        ASSERT_TRUE(boxes_.empty()) << c.field << ": " << boxes_[0].toStdString();
        QLineEdit* e = open_editor(page_->grid, 0, col_);
        ASSERT_NE(e, nullptr) << c.field;
        EXPECT_EQ(e->text(), u8(c.again)) << c.field;
        // Committed untouched, it stays what it was.
        QTest::keyClick(e, Qt::Key_Return);
        // Enter on an untouched editor commits the text it was opened with. The display form must
        // therefore be read back to the same stored value, or opening a cell and leaving it would
        // alter the correction.
        QApplication::processEvents();
        EXPECT_TRUE(boxes_.empty()) << c.field;
        ASSERT_EQ(M::count_edits(*project_), 1) << c.field;
        EXPECT_EQ(M::load_edits(*project_).at(0).new_, editor::model::normalize_input(c.typed, M::load_edits(*project_).at(0).kind))
            << c.field;
    }
}

TEST_F(ResultsTyping, ANoteFieldTypedOnOneLineShowsOnEveryLineOfTheNoteAndIsOneCorrection) {
    show("Tranzacție", "TransactionID");
    // Two notes of two lines each. The transaction id is written once in the note, above its
    // lines, so both lines of a note show the same element.
    ASSERT_EQ(page_->grid->model()->rowCount(), 4);
    ASSERT_EQ(shown(1), "T1");
    // The second line of the first note.
    type_into(page_->grid, 1, col_, "T9");
    EXPECT_EQ((std::vector<QString>{shown(0), shown(1), shown(2), shown(3)}),
              (std::vector<QString>{"T9", "T9", "T2", "T2"}));
    // Typed again on the note's other line: still one correction of the note's element.
    type_into(page_->grid, 0, col_, "T8");
    EXPECT_EQ((std::vector<QString>{shown(0), shown(1), shown(2), shown(3)}),
              (std::vector<QString>{"T8", "T8", "T2", "T2"}));
    const auto edits = M::load_edits(*project_);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].new_, "T8");
    // The old value is the one in the file, T1, and not T9 from the correction that was replaced.
    EXPECT_EQ(edits[0].old.value_or(""), "T1");
    // The element lies one level above the ledger line, in the note.
    EXPECT_EQ(edits[0].up, 1);
    // The texts were typed on rows 1 and 0, yet the correction is kept under the first line of the
    // note. This common row is what lets the second text replace the first instead of standing
    // beside it.
    EXPECT_EQ(edits[0].row, project_->scalar("SELECT min(_row) FROM gl_entries").as_int());
    // The line's own fields stay the line's.
    EXPECT_EQ(ui::models::note_rows(*project_, "gl_entries", edits[0].row, 0),
              (std::vector<std::int64_t>{edits[0].row}));
    // The copy changes the note's element once; the other note keeps its own.
    const auto copy = dir_.path / "copie.xml";
    // The map gives the target path for each source file by its index; this project has one file,
    // number 0.
    const auto report = editor::patcher::apply_edits(*project_, edits, {{0, copy}});
    std::ifstream in(copy, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(written.find("<TransactionID>T8</TransactionID>"), std::string::npos);
    EXPECT_EQ(written.find("<TransactionID>T1</TransactionID>"), std::string::npos);
    EXPECT_NE(written.find("<TransactionID>T2</TransactionID>"), std::string::npos);
}

// Two notes alike in every note-level field: a field typed on the second note's line is written to
// the second note, never the first.
TEST_F(ResultsTyping, ANoteFieldGoesToTheNoteItWasTypedOnEvenBesideALookalike) {
    // The files differ in nothing but position here, so a writer that searched for the old text T1
    // would change the first note. The result must be T1 followed by T7.
    show_lookalike_notes();
    type_into(page_->grid, 2, col_, "T7");  // the second note's first line
    const auto edits = M::load_edits(*project_);
    ASSERT_EQ(edits.size(), 1u);
    const auto copy = dir_.path / "copie-lookalike.xml";
    const auto report = editor::patcher::apply_edits(*project_, edits, {{0, copy}});
    EXPECT_EQ(report.applied.size(), 1u);
    EXPECT_EQ(first_two_ids(copy), std::make_pair(std::string("<TransactionID>T1</T"), std::string("<TransactionID>T7</T")));
}

// Two neighbouring notes alike in every note-level field (a duplicated transaction): the rows of a
// note come from the file, so a field typed on one note never touches the other's correction, by
// the grid cell or by the row dialog, and the copy gives each note its own value.
TEST_F(ResultsTyping, TwoLookalikeNotesKeepTheirOwnCorrections) {
    show_lookalike_notes();
    // Replaces the handler from show_built, which accepts questions without recording them. Here
    // every box is recorded, so an empty boxes_ means that neither route opened any.
    P::seams().box = [this](P::BoxKind, QWidget*, const QString& t, const QString& x) {
        boxes_.push_back(t + "|" + x);
        return QMessageBox::Ok;
    };
    // The table is sorted by _row, so grid row k is the ledger row first + k; the dialog route
    // needs this to open the row that the cell route would edit.
    const std::int64_t first = project_->scalar("SELECT min(_row) FROM gl_entries").as_int();
    // The pair _note_line and _note_nth says which note of the file a line comes from. It has two
    // values here although the texts of the notes are equal, and the rest of the test rests on
    // that.
    ASSERT_EQ(project_->scalar("SELECT count(DISTINCT (_note_line, _note_nth)) FROM gl_entries").as_int(), 2);
    auto shown_all = [&] {
        return std::vector<QString>{shown(0), shown(1), shown(2), shown(3)};
    };
    const std::function<void(int, const char*)> by_cell = [&](int row, const char* value) {
        type_into(page_->grid, row, col_, value);
    };
    const std::function<void(int, const char*)> by_dialog = [&](int row, const char* value) {
        // The dialog writes to the store without the grid knowing, so the model is told to read
        // again. The cell route needs no such step, as the text goes through the model.
        ui::edit_dialog::EditDialog d(*project_, "gl_entries", first + row);
        d.field("TransactionID")->input->setText(value);
        d._save();
        ASSERT_EQ(d.saved(), 1);
        qobject_cast<LazyQueryModel*>(page_->grid->model())->reload_pending();
    };
    const struct {
        const char* how;
        std::function<void(int, const char*)> type;
    } routes[] = {{"cell", by_cell}, {"dialog", by_dialog}};
    for (const auto& route : routes) {
        SCOPED_TRACE(route.how);
        // Both routes work on the same project, and corrections left by the first would spoil the
        // counts of the second.
        M::delete_edits(*project_, std::nullopt);
        route.type(2, "T8");  // the second note
        route.type(0, "T7");  // then the first
        EXPECT_TRUE(boxes_.empty());
        auto edits = M::load_edits(*project_);
        ASSERT_EQ(edits.size(), 2u);
        // The second note was typed first. Had the later text for the first note been taken as a
        // correction of the same element, T8 would be gone and one correction would be left.
        EXPECT_EQ(shown_all(), (std::vector<QString>{"T7", "T7", "T8", "T8"}));
        // Typed again on the first note's other line: it replaces that note's correction only.
        route.type(1, "T6");
        edits = M::load_edits(*project_);
        ASSERT_EQ(edits.size(), 2u);
        EXPECT_EQ(shown_all(), (std::vector<QString>{"T6", "T6", "T8", "T8"}));
        const auto copy = dir_.path / (std::string("copie-gemene-") + route.how + ".xml");
        const auto report = editor::patcher::apply_edits(*project_, edits, {{0, copy}});
        EXPECT_EQ(report.applied.size(), 2u);
        EXPECT_EQ(first_two_ids(copy),
                  std::make_pair(std::string("<TransactionID>T6</T"), std::string("<TransactionID>T8</T")));
    }
}

// A project stored before rows carried their note's place: each line is its own note, so nothing
// typed on one line removes or shows on another.
TEST_F(ResultsTyping, WithoutTheNotesPlaceALineIsItsOwnNote) {
    show("Tranzacție", "TransactionID");
    // Dropping the two columns gives the table the form it had in such a project. They go after
    // the page is shown, so what follows must look at the table as it is now.
    project_->con.execute("ALTER TABLE gl_entries DROP COLUMN _note_line");
    project_->con.execute("ALTER TABLE gl_entries DROP COLUMN _note_nth");
    type_into(page_->grid, 1, col_, "T9");
    type_into(page_->grid, 0, col_, "T8");
    EXPECT_TRUE(boxes_.empty());
    // The same typing on a project that has the columns leaves one correction, for the whole note;
    // here each line keeps its own.
    EXPECT_EQ(M::load_edits(*project_).size(), 2u);
    EXPECT_EQ((std::vector<QString>{shown(0), shown(1), shown(2), shown(3)}),
              (std::vector<QString>{"T8", "T9", "T2", "T2"}));
    // Level 1 asks for all lines of the note around this row. Without the columns the answer is
    // the row alone.
    EXPECT_EQ(ui::models::note_rows(*project_, "gl_entries", project_->scalar("SELECT min(_row) FROM gl_entries").as_int(), 1)
                  .size(),
              1u);
}

TEST_F(ResultsTyping, ViewInXmlUsesTheSelectedRowElseTheFirst) {
    show("Tranzacție", "TransactionID");
    std::vector<QString> titles;
    // Records the title of each dialog and closes it at once; the title tells which line was
    // opened.
    P::seams().exec = [&](QDialog& d) {
        titles.push_back(d.windowTitle());
        return 0;
    };
    auto line_of = [&](int row) {
        return qobject_cast<LazyQueryModel*>(page_->grid->model())->row_dict(row).at("_line").as_int();
    };
    const QString name = QString::fromStdString(xml_.filename().string());
    // Nothing selected: the first row, never nothing.
    page_->grid->clearSelection();
    page_->grid->setCurrentIndex({});
    page_->btn_xml->click();
    // The selected row.
    page_->grid->selectRow(3);
    page_->btn_xml->click();
    EXPECT_EQ(titles, (std::vector<QString>{name + u8(" — linia ") + QString::number(line_of(0)),
                                            name + u8(" — linia ") + QString::number(line_of(3))}));
    // Makes sure that the two titles really differ, as equal line numbers would let the check
    // above pass with the wrong row.
    EXPECT_NE(line_of(0), line_of(3));
    EXPECT_TRUE(boxes_.empty());
}
