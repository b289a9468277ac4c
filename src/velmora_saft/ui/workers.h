#pragma once
// The background workers of the window: analysis (read + tests), workbook export and corrected
// copies. Each runs once on its own QThread, opens its own project object on the project file and
// ends with exactly one done or one failed; nothing escapes into the window.
#include <atomic>
#include <cstdint>
#include <memory>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <QString>
#include <QThread>

#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/editor/patcher.h"
#include "velmora_saft/rules/engine.h"

namespace velmora_saft::ui::workers {

// Bytes as whole MiB, half to even, "." between thousands: 1234 MiB -> "1.234 MB".
std::string _mb(std::int64_t n);

// Progress (percent, text, detail) of a step; the bar measures what the detail counts: a file's
// bytes while it is read, then the tests run.
struct Step {
    int percent;
    QString text;
    QString detail;
};
Step _parse_step(const std::string& name, std::int64_t done, std::int64_t total, std::int64_t rows);
Step _rule_step(int i, int n, const std::string& title);

// A worker's thread: its body runs with an alternate signal stack of its own, and what escapes it
// is logged and ends only this thread.
class Thread : public QThread {
public:
    explicit Thread(std::string where) : QThread(nullptr), where_(std::move(where)) {}

protected:
    void run() override;
    virtual void work() = 0;

private:
    const std::string where_;
};

class AnalysisWorker : public Thread {
    Q_OBJECT
public:
    explicit AnalysisWorker(std::vector<std::filesystem::path> files, bool rerun = false);
    // The tests of the stored project at `db` (of those files), whose saved results are not
    // current: run as an analysis runs them, their outcomes in `results` once done.
    AnalysisWorker(std::filesystem::path db, std::vector<std::filesystem::path> files);

    const std::vector<std::filesystem::path> files;
    const bool rerun;
    const std::filesystem::path db;  // empty for an analysis of the files
    // The outcomes of a stored project's tests; read after done, when the thread wrote its last.
    std::vector<rules::engine::Result> results;

    // The project file the worker writes.
    std::filesystem::path project_file() const { return db.empty() ? core::store::project_path(files) : db; }

    void cancel() { _cancel.store(true); }

signals:
    void progress(int percent, const QString& text, const QString& detail);
    void done(const QString& path);
    void failed(const QString& message);

protected:
    void work() override;

private:
    // The whole catalogue on `project`, reporting "i din n: title" and stopping on a cancel (a
    // running validator kit ended). The stored results count as not current until it ends.
    std::vector<rules::engine::Result> _run_tests(core::store::Project& project);

    std::atomic<bool> _cancel{false};
};

// Writes a workbook of the project: "report" for the report (tests run first when none are saved,
// then the D300 comparison), anything else for the data workbook. A cancelled export writes
// nothing and fails with an empty message.
class ExportWorker : public Thread {
    Q_OBJECT
public:
    ExportWorker(QString db_path, std::filesystem::path target, QString kind);
    void cancel() { _cancel.store(true); }

    const QString db_path;
    const std::filesystem::path target;
    const QString kind;

signals:
    void progress(const QString& text);
    void done(const QString& path);
    void failed(const QString& message);

protected:
    void work() override;

private:
    std::atomic<bool> _cancel{false};
};

// Writes the corrected copies of the project's files (source index -> destination) and their change
// logs. Refused corrections travel inside the report.
class ApplyWorker : public Thread {
    Q_OBJECT
public:
    // `cancel`, when given and set, stops the writer; the run then fails with an empty message.
    ApplyWorker(QString db_path, std::vector<editor::model::Edit> edits,
                std::map<std::int64_t, std::filesystem::path> targets, bool recompute_totals,
                std::shared_ptr<std::atomic<bool>> cancel = nullptr);

    const QString db_path;
    const std::vector<editor::model::Edit> edits;
    const std::map<std::int64_t, std::filesystem::path> targets;
    const bool recompute;
    const std::shared_ptr<std::atomic<bool>> cancel_flag;

signals:
    void progress(const QString& text);
    // The report is owned by the receiver from the emission on; nobody changes it after.
    void done(std::shared_ptr<const velmora_saft::editor::patcher::ApplyReport> report);
    void failed(const QString& message);

protected:
    void work() override;

private:
    // An error that was not foreseen: logged, then told (a destination open elsewhere in words).
    void _failed_logged(std::exception_ptr error);
};

// True when the error is the file system's "permission denied" on a file (in practice: open in
// another program); not for a folder the process may not write in, told in its own words.
bool _permission_denied(std::exception_ptr error);

}  // namespace velmora_saft::ui::workers
