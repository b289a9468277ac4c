// Starting, following, cancelling and ending an analysis; drops on the window; closing it.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/ui/busy.h"
#include "velmora_saft/ui/main_window.h"
#include "velmora_saft/ui/question.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/widgets.h"
#include "velmora_saft/ui/workers.h"

namespace velmora_saft::ui::main_window {

using pages::BoxKind;
using safety::guarded;

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }
QString q(const fs::path& p) { return QString::fromStdString(core::paths::to_utf8(p)); }

// The close question about a copy or an export being written; it closes by itself when that ends.
question::Reply ask_stop(QWidget* parent, const QString& text, const std::function<bool()>& running) {
    question::Seam seam;
    if (pages::seams().box)
        seam = [](QWidget* p, const QString& title, const QString& x) {
            return pages::seams().box(BoxKind::Question, p, title, x) == QMessageBox::Yes;
        };
    return question::ask_while_running(parent, u8(STOP_TITLE), text, running, seam);
}

}  // namespace

bool _is_xml(const fs::path& path) {
    // The text after the last dot of the name; a name that starts with its only dot has none.
    const std::string name = core::paths::to_utf8(path.filename());
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string suffix = name.substr(dot + 1);
    for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return suffix == "xml";
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    try {
        std::vector<fs::path> files;
        for (const QString& p : widgets::_existing_files(event->mimeData()->urls()))
            files.push_back(core::paths::from_utf8(p.toStdString()));
        if (!files.empty()) analyze(files, false);
    } catch (...) {
        safety::_hook(std::current_exception(), "fișiere trase în fereastră");
    }
}

namespace {

// The files' current analysis is open in another window: that is what is true of them first.
bool held_elsewhere(const std::vector<fs::path>& files) {
    try {
        const fs::path db = core::store::project_path(files);
        return !core::db::is_open_in_process(db) && core::platform::locked_by_other_process(db);
    } catch (const std::exception&) {
        return false;  // the analysis says what is wrong with the files
    }
}

}  // namespace

bool MainWindow::analyze(const std::vector<fs::path>& files, bool rerun_) {
    // Whichever way the files came, an earlier analysis of them holding the user's work is said.
    if (!rerun_ && !(worker && worker->isRunning()) && std::all_of(files.begin(), files.end(), _is_xml)) {
        if (held_elsewhere(files)) {
            _box(BoxKind::Warning, u8(FAILED_TITLE), u8(core::store::HELD_TEXT));
            return false;
        }
        if (const std::optional<Earlier> earlier = _earlier_work(files); earlier && !_ask_new_analysis(*earlier)) {
            _before.reset();
            open_project(earlier->db);
            return false;
        }
    }
    return _start_analysis(files, rerun_);
}

bool MainWindow::_start_analysis(const std::vector<fs::path>& files, bool rerun_) {
    QStringList refused;
    for (const fs::path& f : files)
        if (!_is_xml(f)) refused << q(f.filename());
    if (!refused.isEmpty()) {
        _box(BoxKind::Warning, u8(WRONG_FILE_TITLE), u8(WRONG_FILE_TEXT) + "\n" + refused.join("\n"));
        return false;
    }
    if (worker && worker->isRunning()) return false;

    _close_project();
    progress->start(files);
    go("progress");
    _set_nav_enabled(false);

    if (worker) worker->wait();  // finished already; its thread may still be unwinding
    worker.reset(seams.make_worker ? seams.make_worker(files, rerun_) : new workers::AnalysisWorker(files, rerun_));
    workers::AnalysisWorker* w = worker.get();
    connect(w, &workers::AnalysisWorker::progress, progress, &ProgressPage::update_progress);
    // A report still queued from an earlier worker (replaced meanwhile) is dropped; counted, not
    // compared by address, which a new worker may reuse.
    const std::uint64_t run = ++_runs;
    connect(w, &workers::AnalysisWorker::done, this,
            guarded([this, run](const QString& path) { if (run == _runs) _analysis_done(path); }, "analiză"));
    connect(w, &workers::AnalysisWorker::failed, this,
            guarded([this, run](const QString& msg) { if (run == _runs) _analysis_failed(msg); }, "analiză"));
    w->start();
    return true;
}

void MainWindow::cancel() {
    if (!worker) return;
    worker->cancel();
    if (worker->isRunning()) progress->cancelling();
}

void MainWindow::rerun() {
    if (!project) return;
    std::vector<fs::path> files;
    for (const std::string& f : project->meta().files) files.push_back(core::paths::from_utf8(f));
    QStringList missing;
    for (const fs::path& f : files) {
        std::error_code ec;
        if (!fs::exists(f, ec)) missing << q(f);
    }
    if (!missing.isEmpty()) {
        _box(BoxKind::Warning, u8(MISSING_TITLE), u8(MISSING_TEXT) + "\n" + missing.join("\n"));
        return;
    }
    // An analysis no longer of its files is not rebuilt (its work would stay behind unsaid): the
    // files are analysed anew beside it, as from the start page.
    if (const std::optional<Earlier> earlier = _earlier_of(project->db_path)) {
        if (earlier->holds_work() && !_ask_new_analysis(*earlier)) return;
        if (!_start_analysis(files, false)) _before.reset();
        return;
    }
    const std::int64_t edits = editor::model::count_edits(*project);
    const std::int64_t reviewed = _reviewed_count(rules::engine::reviews(*project));
    if (edits > 0 || reviewed > 0) {
        QString text = u8(files.size() == 1 ? RERUN_LOSES_ONE : RERUN_LOSES);
        if (edits > 0) text += "\n• " + u8(RERUN_EDITS) + QString::fromStdString(pages::thousands(edits));
        if (reviewed > 0) text += "\n• " + u8(RERUN_REVIEWS) + QString::fromStdString(pages::thousands(reviewed));
        if (_box(BoxKind::Question, u8(RERUN_TITLE), text + "\n\n" + u8(RERUN_ASK)) != QMessageBox::Yes) return;
    }
    analyze(files, true);
}

void MainWindow::_set_nav_enabled(bool on) {
    for (auto& [key, b] : btn) b->setEnabled(on);
    if (!on) btn_search->setEnabled(false);  // Ctrl+K has nothing to search while a file is read
    if (on) _set_project_nav(project != nullptr);
}

void MainWindow::_analysis_done(const QString& db_path) {
    _set_nav_enabled(true);
    open_project(core::paths::from_utf8(db_path.toStdString()));
}

void MainWindow::_analysis_failed(const QString& msg) {
    _set_nav_enabled(true);
    go("home");
    if (!msg.isEmpty()) _box(BoxKind::Warning, u8(FAILED_TITLE), msg);
    _before.reset();
}

void MainWindow::close_on_signal(int signal) {
    try {
        _signalled = signal;
        // Whatever opened a dialog must not go on over a closed window: its dialog is left first
        // (the copy's own progress dialog excepted: the close cancels the copy).
        if (QWidget* modal = QApplication::activeModalWidget()) {
            auto* busy = qobject_cast<widgets::BusyDialog*>(modal);
            if (!(busy && corrections && corrections->running())) {
                if (!busy) {
                    if (auto* dialog = qobject_cast<QDialog*>(modal))
                        dialog->reject();
                    else
                        modal->close();
                }
                QTimer::singleShot(SIGNAL_RETRY_MS, this, [this, signal] { close_on_signal(signal); });
                return;
            }
        }
        close();
    } catch (...) {
        safety::_hook(std::current_exception(), "închiderea ferestrei");
    }
    // Qt's exit also stops every event loop started later: only a running loop is ended.
    if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(1);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    try {
        // A copy or a workbook being written is stopped, not waited for: asked first.
        // A question whose operation ended while it was open is no answer: the window stays.
        if (corrections && corrections->running()) {
            if (!_signalled &&
                ask_stop(this, u8(STOP_COPY), [this] { return corrections->running(); }) != question::Reply::Yes) {
                event->ignore();
                return;
            }
            corrections->_cancel_run(false);
            if (corrections->worker) corrections->worker->wait();
        }
        if (running_exports() > 0 && !_closing && !_signalled &&
            ask_stop(this, u8(STOP_EXPORT), [this] { return running_exports() > 0; }) != question::Reply::Yes) {
            event->ignore();
            return;
        }
        if (worker && worker->isRunning()) {
            // Nothing the worker still reports may reach a closing window.
            worker->disconnect(this);
            worker->cancel();
            if (!worker->wait(close_wait_ms)) {
                // Stuck inside one long query: stop the queries on its project file.
                core::db::interrupt_all(worker->project_file());
                if (!worker->wait(INTERRUPT_WAIT_MS)) {
                    // Destroying a running thread would abort the process: leave it to the end of
                    // the process, which exits without destroying it. A half-built project is
                    // rebuilt by the next analysis of the same files.
                    abandoned_ = worker.release();
                    safety::_write("Analiza nu s-a oprit la închiderea ferestrei; procesul se încheie fără ea.");
                }
            }
        }
        _wait_exports();
        _close_project();
    } catch (...) {
        safety::_hook(std::current_exception(), "închiderea ferestrei");
    }
    QMainWindow::closeEvent(event);
}

}  // namespace velmora_saft::ui::main_window
