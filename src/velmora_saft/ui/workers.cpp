#include "velmora_saft/ui/workers.h"

#include <chrono>
#include <iostream>
#include <new>
#include <optional>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/outputs.h"
#include "velmora_saft/core/parser.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/core/threads.h"
#include "velmora_saft/exports/excel.h"
#include "velmora_saft/fiscal/d300.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/duk.h"
#include "velmora_saft/rules/engine.h"
#include "velmora_saft/ui/pages.h"
#include "velmora_saft/ui/safety.h"

namespace velmora_saft::ui::workers {

namespace fs = std::filesystem;
using core::store::Project;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Standard error and the error log: an error handled here would otherwise leave no trace a user
// can send.
void _log(std::exception_ptr error, const std::string& where) {
    const std::string trace = safety::trace_of(error, where) + core::outputs::technical_of(error);
    std::cerr << trace << std::flush;
    safety::_write(trace);
}

std::string grouped(std::int64_t n) { return core::num::group_thousands(core::num::integer(n), '.'); }

bool is_out_of_memory(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const core::db::DbError& e) {
        // DuckDB's own allocation failures (its memory limit) are the same condition.
        return std::string_view(e.what()).starts_with("Out of Memory Error");
    } catch (...) {
        return false;
    }
}

}  // namespace

std::string _mb(std::int64_t n) {
    const double mib = static_cast<double>(n) / 1048576.0;
    const auto whole = static_cast<std::int64_t>(core::num::round_half_even(mib, 0));
    return grouped(whole) + " MB";
}

Step _parse_step(const std::string& name, std::int64_t done, std::int64_t total, std::int64_t rows) {
    // The bar measures what the detail line counts: the bytes read of this step.
    const std::int64_t percent = done * 100 / std::max<std::int64_t>(total, 1);
    return {static_cast<int>(percent), q("Citesc " + name),
            q(_mb(done) + " din " + _mb(total) + " · " + pages::counted(rows, "rând", "rânduri"))};
}

Step _rule_step(int i, int n, const std::string& title) {
    const int percent = i * 100 / std::max(n, 1);  // the tests run, as "i din n" says
    QString detail = title.empty() ? QString() : q(std::to_string(i + 1) + " din " + std::to_string(n) + ": " + title);
    return {percent, QStringLiteral("Rulez testele"), detail};
}

void Thread::run() { core::threads::run_body(where_, [this] { work(); }); }

AnalysisWorker::AnalysisWorker(std::vector<fs::path> files_, bool rerun_)
    : Thread("analiză"), files(std::move(files_)), rerun(rerun_) {}

AnalysisWorker::AnalysisWorker(fs::path db_, std::vector<fs::path> files_)
    : Thread("analiză"), files(std::move(files_)), rerun(false), db(std::move(db_)) {}

std::vector<rules::engine::Result> AnalysisWorker::_run_tests(Project& project) {
    // Results written part way (some tests of this version, the cell marks of the last run) must
    // not read as current: without the marks, the next opening runs the tests again.
    project.con.execute("DROP TABLE IF EXISTS _issues");
    // The validator kit runs inside the tests' preparation, for up to its time limit: a cancel
    // ends its process rather than waiting for it.
    const rules::duk::CancelScope kit_cancel([this] { return _cancel.load(); });
    return rules::engine::run_rules(project, *rules::catalog::RULES, [this](int i, int n, const std::string& title) {
        if (_cancel.load()) throw core::InterruptedError("Analiză anulată");
        const Step s = _rule_step(i, n, title);
        emit progress(s.percent, s.text, s.detail);
    });
}

void AnalysisWorker::work() {
    try {
        const auto start = std::chrono::steady_clock::now();
        if (!db.empty()) {
            Project project(db);
            try {
                results = _run_tests(project);
            } catch (...) {
                project.close();
                throw;
            }
            project.close();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            emit progress(100, QStringLiteral("Gata"), q(core::num::fixed(seconds, 1) + " secunde"));
            emit done(q(core::paths::to_utf8(db)));
            return;
        }
        // Asked of the build, not looked at here: another window may build the files meanwhile,
        // and its project is then reused.
        const bool reuse = !rerun;
        core::store::BuildOptions options;
        options.progress = [this](const std::string& name, std::int64_t done, std::int64_t total, std::int64_t rows) {
            const Step s = _parse_step(name, done, total, rows);
            emit progress(s.percent, s.text, s.detail);
        };
        options.cancelled = [this] { return _cancel.load(); };
        options.reuse = reuse;
        std::unique_ptr<Project> project = Project::build(files, options);
        std::string path;
        try {
            std::optional<std::vector<rules::engine::Result>> saved;
            if (project->reused) saved = rules::engine::load_results(*project, *rules::catalog::RULES);
            if (!saved) _run_tests(*project);
            path = core::paths::to_utf8(project->db_path);
        } catch (...) {
            project->close();
            throw;
        }
        project->close();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        emit progress(100, QStringLiteral("Gata"), q(core::num::fixed(seconds, 1) + " secunde"));
        emit done(q(path));
    } catch (const core::InterruptedError&) {
        emit failed(QString());
    } catch (const core::parser::XmlError& e) {
        // The XML library's own words are for the log; the user reads the sentence.
        safety::_write("analiză: " + std::string(e.what()) + "\r\n" + e.detail());
        emit failed(q(e.what()));
    } catch (const core::SaftError& e) {
        emit failed(q(e.what()));
    } catch (...) {
        auto error = std::current_exception();
        if (is_out_of_memory(error)) {
            emit failed(QStringLiteral("Memorie insuficientă pentru acest fișier."));
            return;
        }
        _log(error, "analiză");
        emit failed(q("Eroare neașteptată: " + safety::text_of(error)));
    }
}

bool _permission_denied(std::exception_ptr error) {
    const auto denied = std::make_error_code(std::errc::permission_denied);
    try {
        std::rethrow_exception(error);
    } catch (const core::outputs::WriteError& e) {  // TargetError too
        return e.code() == denied && !e.unwritable_folder();  // a folder refused is told as it is
    } catch (const std::system_error& e) {
        return e.code() == denied;
    } catch (...) {
        return false;
    }
}

ExportWorker::ExportWorker(QString db_path_, fs::path target_, QString kind_)
    : Thread("export"), db_path(std::move(db_path_)), target(std::move(target_)), kind(std::move(kind_)) {}

void ExportWorker::work() {
    try {
        Project p(core::paths::from_utf8(db_path.toStdString()));
        try {
            // The writers report between batches: a cancel stops them there, the workbook unwritten.
            auto report = [this](const std::string& text) {
                if (_cancel.load()) throw core::InterruptedError("Exportul a fost oprit.");
                emit progress(q(text));
            };
            if (kind == QLatin1String("report")) {
                auto results = rules::engine::load_results(p, *rules::catalog::RULES);
                if (!results || results->empty()) {
                    // A cancel (the window's close) ends a running validator kit rather than waiting for it.
                    const rules::duk::CancelScope kit_cancel([this] { return _cancel.load(); });
                    results = rules::engine::run_rules(p, *rules::catalog::RULES);
                }
                // Computed and handed over: an error here fails the export; the analysis sheet
                // computes its own D300 tables.
                (void)fiscal::d300::compare(p);
                exports::excel::ReportOptions options;
                options.d300 = true;
                options.progress = report;
                exports::excel::export_report(p, *results, target, options);
            } else {
                exports::excel::TablesOptions options;
                options.progress = report;
                exports::excel::export_tables(p, target, options);
            }
        } catch (...) {
            p.close();
            throw;
        }
        p.close();
        emit done(q(core::paths::to_utf8(target)));
    } catch (const core::InterruptedError&) {
        emit failed(QString());
    } catch (...) {
        auto error = std::current_exception();
        _log(error, "export Excel");
        if (_permission_denied(error)) {
            emit failed(QString::fromUtf8(exports::excel::LOCKED_TEXT.data(),
                                          static_cast<qsizetype>(exports::excel::LOCKED_TEXT.size())));
            return;
        }
        emit failed(q(safety::text_of(error)));
    }
}

ApplyWorker::ApplyWorker(QString db_path_, std::vector<editor::model::Edit> edits_,
                         std::map<std::int64_t, fs::path> targets_, bool recompute_totals,
                         std::shared_ptr<std::atomic<bool>> cancel)
    : Thread("copie corectată"),
      db_path(std::move(db_path_)),
      edits(std::move(edits_)),
      targets(std::move(targets_)),
      recompute(recompute_totals),
      cancel_flag(std::move(cancel)) {
    qRegisterMetaType<std::shared_ptr<const editor::patcher::ApplyReport>>();
}

void ApplyWorker::_failed_logged(std::exception_ptr error) {
    _log(error, "copii corectate");
    if (_permission_denied(error)) {
        emit failed(QStringLiteral("Fișierul de destinație este deschis în alt program. Închideți-l și reîncercați."));
        return;
    }
    emit failed(q(safety::text_of(error)));
}

void ApplyWorker::work() {
    try {
        Project p(core::paths::from_utf8(db_path.toStdString()));
        std::shared_ptr<const editor::patcher::ApplyReport> report;
        try {
            editor::patcher::ApplyOptions options;
            options.recompute_totals = recompute;
            options.progress = [this](const std::string& text) { emit progress(q(text)); };
            if (cancel_flag) options.cancelled = [flag = cancel_flag] { return flag->load(); };
            report = std::make_shared<const editor::patcher::ApplyReport>(
                editor::patcher::apply_edits(p, edits, targets, options));
        } catch (...) {
            p.close();
            throw;
        }
        p.close();
        emit done(report);
    } catch (const core::InterruptedError&) {
        emit failed(QString());
    } catch (const core::outputs::WriteError&) {
        // A failed write: the system's own words go to the error log for support.
        _failed_logged(std::current_exception());
    } catch (const core::SaftError& e) {
        // A refusal the writer foresaw (a source changed, a destination it may not replace): told
        // to the user in the page's box, not an error to log.
        emit failed(q(e.what()));
    } catch (const editor::patcher::OutputClash& e) {
        emit failed(q(e.what()));  // foreseen too: outputs that clash
    } catch (...) {
        _failed_logged(std::current_exception());
    }
}

}  // namespace velmora_saft::ui::workers
