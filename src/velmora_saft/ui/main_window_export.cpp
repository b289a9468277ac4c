// The Excel export flow: the proposed name, the save dialog, the export worker with its progress in
// the status bar, and the box that offers to open the written workbook.
#include <QFileDialog>
#include <QStatusBar>
#include <QThread>

#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/ui/busy.h"
#include "velmora_saft/ui/main_window.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/workers.h"

namespace velmora_saft::ui::main_window {

using safety::guarded;

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

bool forbidden(char32_t c) {
    return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' ||
           c == '?' || c == '*';
}

}  // namespace

QString _export_name(const core::store::Header& header, std::string_view kind) {
    std::string period;
    if (const core::Value* v = core::store::header_value(header, "SelectionStartDate")) {
        const std::string text = v->to_string();  // ISO for dates and timestamps: "%Y-%m" is its start
        period = std::string(core::text::cut(text, 7));
    }
    std::string company;
    if (const core::Value* v = core::store::header_value(header, "RegistrationNumber")) company = v->to_string();
    if (company.empty()) company = NO_COMPANY;

    QString base = QString::fromStdString(company + "_" + period);
    qsizetype from = 0, to = base.size();
    while (from < to && base[from] == u'_') ++from;
    while (to > from && base[to - 1] == u'_') --to;
    base = base.mid(from, to - from);

    QString clean;
    bool in_run = false;
    for (char32_t c : base.toUcs4()) {
        if (forbidden(c)) {
            if (!in_run) clean += u'-';
            in_run = true;
            continue;
        }
        in_run = false;
        clean += QString::fromUcs4(&c, 1);
    }
    return u8(kind == "report" ? REPORT_PREFIX : DATA_PREFIX) + clean + ".xlsx";
}

void MainWindow::export_(std::string_view kind) {
    if (!project) return;
    const QString name = _export_name(project->header(), kind);
    QString start = name;
    if (!project->meta().files.empty()) {
        const fs::path first = core::paths::from_utf8(project->meta().files.front());
        start = QString::fromStdString(core::paths::to_utf8(first.parent_path() / core::paths::from_utf8(name.toStdString())));
    }
    const QString chosen = seams.ask_save ? seams.ask_save(this, u8(SAVE_CAPTION), start, u8(SAVE_FILTER))
                                          : QFileDialog::getSaveFileName(this, u8(SAVE_CAPTION), start, u8(SAVE_FILTER));
    if (chosen.isEmpty()) return;
    _start_export(core::paths::from_utf8(chosen.toStdString()), kind);
}

void MainWindow::_start_export(const fs::path& target, std::string_view kind) {
    const QString db = QString::fromStdString(core::paths::to_utf8(project->db_path));
    const QString k = QString::fromUtf8(kind.data(), static_cast<qsizetype>(kind.size()));
    workers::ExportWorker* w =
        seams.make_exporter ? seams.make_exporter(db, target, k) : new workers::ExportWorker(db, target, k);
    _exports.emplace_back(w);
    exporter = w;
    statusBar()->showMessage(u8(EXPORT_RUNNING));
    connect(w, &workers::ExportWorker::progress, this,
            guarded([this](const QString& text) { statusBar()->showMessage(text); }, "export"));
    // Reports already queued when the window started closing are dropped with the rest.
    connect(w, &workers::ExportWorker::done, this, guarded([this](const QString& path) {
                if (!_closing) _export_done(path);
            }, "export"));
    connect(w, &workers::ExportWorker::failed, this, guarded([this](const QString& msg) {
                if (_closing) return;
                statusBar()->clearMessage();
                if (msg.isEmpty()) return;  // cancelled
                _box(pages::BoxKind::Warning, u8(EXPORT_FAILED_TITLE), msg);
            }, "export"));
    // Each worker goes once it has reported and its thread has ended.
    connect(w, &QThread::finished, this, guarded([this, w] {
                if (_closing) return;  // the close waits for it and releases it
                w->wait();
                for (auto it = _exports.begin(); it != _exports.end(); ++it)
                    if (it->get() == w) {
                        it->release()->deleteLater();
                        _exports.erase(it);
                        break;
                    }
            }, "export"));
    w->start();
}

void MainWindow::_export_done(const QString& path) {
    statusBar()->showMessage(u8(EXPORT_SAVED) + path, EXPORT_SAVED_MS);
    const int answer = _choose(QMessageBox::NoIcon, u8(EXPORT_DONE_TITLE), u8(EXPORT_DONE_TEXT) + "\n" + path,
                               {{u8(EXPORT_OPEN), QMessageBox::AcceptRole}, {u8(EXPORT_CLOSE), QMessageBox::RejectRole}});
    if (answer != 0) return;
    const fs::path file = core::paths::from_utf8(path.toStdString());
    const bool opened = seams.open_default ? seams.open_default(file) : core::platform::open_with_default_program(file);
    // No spreadsheet program on this machine is no error: the workbook is saved all the same.
    if (!opened)
        _box(pages::BoxKind::Information, u8(EXPORT_NO_PROGRAM_TITLE),
             u8(EXPORT_NO_PROGRAM_A) + path + "\n\n" + u8(EXPORT_NO_PROGRAM_B));
}

std::size_t MainWindow::running_exports() const {
    std::size_t n = 0;
    for (const auto& e : _exports) n += e->isRunning() ? 1 : 0;
    return n;
}

void MainWindow::_wait_exports() {
    _closing = true;
    if (_exports.empty()) return;
    // The window is closing: what the exports still report would open boxes over nothing.
    std::vector<workers::ExportWorker*> live;
    for (auto& e : _exports) {
        e->disconnect(this);
        e->cancel();  // an unfinished workbook is not saved
        live.push_back(e.get());
    }
    if (running_exports() > 0)
        widgets::run_busy(this, u8(EXPORT_WAIT), [live] {
            for (auto* e : live) e->wait();
        });
    for (auto* e : live) e->wait();
    _exports.clear();
}

}  // namespace velmora_saft::ui::main_window
