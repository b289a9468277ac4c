// What the window shows belongs to what is open and running now: a project opened after another
// starts its results page afresh, and a close question goes when the copy or export it asks about
// ends (an answer given after that does nothing).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "d406_fixture.h"
#include "duk_kit.h"
#include "ui/ui_support.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/editor/patcher.h"
#include "velmora_saft/ui/corrections_page.h"
#include "velmora_saft/ui/main_window.h"
#include "velmora_saft/ui/main_window_pages.h"
#include "velmora_saft/ui/results_page.h"
#include "velmora_saft/ui/workers.h"

namespace {

namespace M = velmora_saft::ui::main_window;
namespace P = velmora_saft::ui::pages;
namespace W = velmora_saft::ui::workers;
namespace E = velmora_saft::rules::engine;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

QString u8(const char* s) { return QString::fromUtf8(s); }

// An export that starts writing only when the test lets it.
class HeldExport : public W::ExportWorker {
public:
    using W::ExportWorker::ExportWorker;
    std::atomic<bool> go{false};

protected:
    void run() override {
        while (!go.load()) QThread::msleep(5);
        W::ExportWorker::run();
    }
};

// A visible message box with this text.
QMessageBox* shown_box(const QString& text) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->text() == text) return b;
    return nullptr;
}

// A window with real message boxes, its own data root and the file dialogs answered.
struct WindowState : ::testing::Test {
    saft_test::TempDir home{"window-state"};
    saft_test::ScopedEnv env{"VELMORA_SAFT_HOME", home.path.string()};
    saft_test::ScopedEnv duk{"VELMORA_DUK", std::nullopt};
    std::unique_ptr<M::MainWindow> w;
    std::vector<QString> choices;  // titles of the window's own choice boxes
    std::vector<QString> infos;    // texts of the information boxes answered on the way
    QTimer answerer;               // answers the boxes a flow opens after its operation

    void SetUp() override {
        P::seams() = {};
        w = std::make_unique<M::MainWindow>();
        w->seams.choose = [this](QWidget*, QMessageBox::Icon, const QString& t, const QString&,
                                 const std::vector<std::pair<QString, QMessageBox::ButtonRole>>&) {
            choices.push_back(t);
            return 1;  // "Închide"
        };
        w->seams.open_default = [](const fs::path&) { return true; };
        QObject::connect(&answerer, &QTimer::timeout, [this] {
            for (QWidget* t : QApplication::topLevelWidgets()) {
                auto* b = qobject_cast<QMessageBox*>(t);
                if (b && b->isVisible() && b->windowTitle() == u8("Rezultatul corecturilor")) {
                    infos.push_back(b->text());
                    b->button(QMessageBox::Ok)->click();
                }
            }
        });
        answerer.start(20);
    }
    void TearDown() override {
        answerer.stop();
        // Whatever a failed test left running ends without a box.
        if (held) held->go.store(true);
        P::seams().box = [](P::BoxKind, QWidget*, const QString&, const QString&) { return QMessageBox::Yes; };
        if (w) {
            w->close();
            w.reset();
        }
        P::seams() = {};
    }

    fs::path xml(const std::string& name, const saft_test::D406Spec& spec = {}) {
        const fs::path p = home.path / "in" / name;
        saft_test::write_text(p, saft_test::d406_xml(spec));
        return p;
    }
    static bool until(const std::function<bool()>& ready, int ms = 60000) { return saft_test::until(ready, ms); }
    // The window as a user sees it: shown at the laptop size and laid out before the picture.
    void settled_shot(const char* name) {
        w->resize(1366, 768);
        w->show();
        for (int i = 0; i < 6; ++i) QApplication::processEvents();
        saft_test::save_shot(*w, name, 1366, 768);
    }
    bool analysed(const std::vector<fs::path>& files) {
        if (!w->analyze(files)) return false;
        return until([&] { return !w->worker->isRunning() && w->project && w->current() == "results"; });
    }
    bool opened(const fs::path& file) {
        return until([&] {
            return w->worker && !w->worker->isRunning() && w->project && w->current() == "results" &&
                   velmora_saft::core::store::resolved(w->project->meta().files.at(0)) ==
                       velmora_saft::core::store::resolved(file);
        });
    }

    // ---- the operations a close question is about
    struct Op {
        QString question;
        std::function<void()> start;
        std::function<void()> finish;  // the operation ends as it would by itself
        std::function<bool()> running;
        std::function<void()> check_after;  // what the end of the operation must have left
    };
    HeldExport* held = nullptr;
    fs::path workbook, copy;

    Op export_op() {
        workbook = home.path / "date.xlsx";
        return {u8(M::STOP_EXPORT),
                [this] {
                    w->seams.ask_save = [this](QWidget*, const QString&, const QString&, const QString&) {
                        return QString::fromStdString(workbook.string());
                    };
                    w->seams.make_exporter = [this](const QString& db, const fs::path& target, const QString& kind) {
                        return held = new HeldExport(db, target, kind);
                    };
                    w->export_("data");
                },
                [this] { held->go.store(true); },
                [this] { return w->running_exports() > 0; },
                [this] {
                    ASSERT_TRUE(until([&] { return w->running_exports() == 0 && !choices.empty(); }));
                    EXPECT_EQ(choices, (std::vector<QString>{u8("Export terminat")}));
                    EXPECT_TRUE(fs::exists(workbook)) << "the export went to its end and saved its workbook";
                    EXPECT_NE(w->project, nullptr);
                }};
    }

    Op copy_op() {
        copy = xml("a_V1.xml");
        return {u8(M::STOP_COPY),
                [this] {
                    namespace Ed = velmora_saft::editor::model;
                    auto& p = *w->project;
                    const std::int64_t row = p.scalar("SELECT min(_row) FROM gl_entries").as_int();
                    Ed::save_edits(p, {Ed::make_edit(p, "gl_entries", row, "Description", "Altă descriere")});
                    auto* page = w->corrections;
                    page->refresh();
                    page->ask_save = [this](QWidget*, const QString&, const QString&, const QString&) {
                        return QString::fromStdString(copy.string());
                    };
                    page->show_report = [](QWidget*, const velmora_saft::editor::patcher::ApplyReport&,
                                           const std::vector<std::int64_t>&) {};
                    // The writer is the test: it ends when finish() says so.
                    page->start_worker = [](velmora_saft::ui::corrections_page::CorrectionsPage&,
                                            velmora_saft::ui::corrections_page::ApplyArgs) -> QThread* {
                        return nullptr;
                    };
                    page->btn_gen->click();
                },
                [this] {
                    velmora_saft::editor::patcher::ApplyReport rep;
                    rep.outputs[0] = copy;
                    w->corrections->_applied(rep);  // the copy is written; its analysis starts
                },
                [this] { return w->corrections->running(); },
                [this] {
                    ASSERT_TRUE(opened(copy)) << "the copy's analysis went on to its end";
                    EXPECT_EQ(infos.size(), 1u) << "the before/after comparison";
                }};
    }

    // Closes the window while `op` runs; the operation ends while its question is on screen.
    void question_goes_with(const Op& op) {
        ASSERT_TRUE(analysed({xml("a.xml")}));
        op.start();
        ASSERT_TRUE(op.running());
        bool asked = false, stayed = false;
        Clock::time_point ended{};
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            QMessageBox* q = shown_box(op.question);
            if (q == nullptr) return;
            if (!asked) {
                asked = true;
                EXPECT_EQ(q->windowTitle(), u8("Închidere"));
                op.finish();
                ended = Clock::now();
            } else if (!op.running() && Clock::now() - ended > std::chrono::seconds(10)) {
                stayed = true;  // still asking about what has ended: answered so that the test ends
                q->button(QMessageBox::No)->click();
            }
        });
        probe.start(20);
        const bool closed = w->close();
        probe.stop();
        EXPECT_TRUE(asked);
        EXPECT_FALSE(stayed) << "the question stayed after its operation had ended";
        EXPECT_EQ(shown_box(op.question), nullptr);
        EXPECT_FALSE(closed) << "a question whose operation ended is no answer: the window stays";
        op.check_after();
    }

    // The same, answered "Da" (through the box seam) after the operation has ended.
    void late_yes_does_nothing(const Op& op) {
        ASSERT_TRUE(analysed({xml("a.xml")}));
        op.start();
        ASSERT_TRUE(op.running());
        int asked = 0;
        P::seams().box = [&](P::BoxKind kind, QWidget*, const QString& title, const QString& text) {
            if (kind != P::BoxKind::Question || text != op.question) {
                if (title == u8("Rezultatul corecturilor")) infos.push_back(text);
                return QMessageBox::Ok;
            }
            ++asked;
            op.finish();
            EXPECT_TRUE(until([&] { return !op.running(); }));
            return QMessageBox::Yes;
        };
        EXPECT_FALSE(w->close()) << "the late answer stopped nothing and closed nothing";
        EXPECT_EQ(asked, 1);
        op.check_after();
    }
};

// ---- fault: the results page of the file shown before -------------------------------------------

TEST_F(WindowState, AnotherFileOpensWithoutThePreviousSearchOrReview) {
    ASSERT_TRUE(analysed({xml("a.xml")}));
    P::ResultsPage* page = w->results;
    ASSERT_TRUE(page->current);
    page->decision->setCurrentText(u8("De corectat"));
    page->comment->setText(u8("de întrebat"));
    page->btn_save->click();
    page->search->setText(u8("nu se găsește nicăieri"));
    ASSERT_FALSE(page->current);

    saft_test::D406Spec other;
    other.cui = "RO18547290";
    ASSERT_TRUE(analysed({xml("b.xml", other)}));
    EXPECT_EQ(page->search->text(), "");
    std::string first;
    for (const std::size_t i : P::_tree_order(page->results))
        if (first.empty() && page->results[i].failed()) first = page->results[i].rule.id;
    ASSERT_TRUE(page->current);
    EXPECT_EQ(page->current->rule.id, first) << "the first failing test of the list";
    EXPECT_EQ(page->decision->currentText(), u8("Neverificat"));
    EXPECT_EQ(page->comment->text(), "");
    for (QWidget* b : std::initializer_list<QWidget*>{page->btn_save, page->btn_edit, page->decision, page->comment})
        EXPECT_TRUE(b->isEnabled());
    settled_shot("WindowState_SecondFile");

    // A search that empties the list leaves nothing usable that would act on no test.
    page->search->setText(u8("nu se găsește nicăieri"));
    for (QWidget* b : std::initializer_list<QWidget*>{page->btn_save, page->btn_xml, page->btn_edit, page->btn_fix,
                                                      page->decision, page->comment})
        EXPECT_FALSE(b->isEnabled());
    settled_shot("WindowState_EmptyList");
}

// ---- fault: close questions that outlive their operation ---------------------------------------

TEST_F(WindowState, TheExportQuestionGoesWhenTheExportEnds) { question_goes_with(export_op()); }

TEST_F(WindowState, TheCopyQuestionGoesWhenTheCopyIsWritten) { question_goes_with(copy_op()); }

TEST_F(WindowState, AYesAfterTheExportEndedClosesNothing) { late_yes_does_nothing(export_op()); }

TEST_F(WindowState, AYesAfterTheCopyWasWrittenStopsNotItsAnalysis) { late_yes_does_nothing(copy_op()); }

}  // namespace
