// Opening a project in the window (after an analysis or from the recent list) and closing it.
#include <QPushButton>

#include <algorithm>
#include <utility>

#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/recent.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/ui/grid.h"
#include "velmora_saft/ui/main_window.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/workers.h"

namespace velmora_saft::ui::main_window {

using pages::BoxKind;
using safety::guarded;

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

std::string header_text(const core::store::Header& header, std::string_view column) {
    const core::Value* v = core::store::header_value(header, column);
    return v ? v->to_string() : std::string();
}

}  // namespace

RecentItem _recent_item(const fs::path& db_path, const std::vector<std::string>& files,
                        const core::store::Header& header, const std::vector<Result>& effective) {
    RecentItem item;
    item.db_path = core::paths::to_utf8(db_path);
    item.files = files;
    item.company = header_text(header, "Name");
    item.cui = header_text(header, "RegistrationNumber");
    item.period = header_text(header, "SelectionStartDate") + PERIOD_SEP + header_text(header, "SelectionEndDate");
    item.score = rules::engine::score(effective);
    for (const Result& r : effective) {
        if (!r.failed()) continue;
        if (r.rule.severity == rules::engine::Severity::ERROR)
            ++item.errors;
        else
            ++item.warnings;
    }
    return item;
}

QString _window_title(const std::vector<std::string>& files) {
    const std::string caption = pages::files_caption(files);
    QString name = QString::fromStdString(caption);
    name.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    return caption.empty() ? u8(TITLE) : name + QStringLiteral(" — ") + u8(TITLE);
}

QString _changed_question(const std::vector<std::string>& changed, std::int64_t edits, std::int64_t reviewed) {
    QStringList names;
    for (const std::string& f : changed)
        names << QString::fromStdString(core::paths::to_utf8(core::paths::from_utf8(f).filename()));
    const bool one = names.size() == 1;
    QString text = u8(one ? CHANGED_ONE_A : CHANGED_MANY_A) + names.join(QStringLiteral(", ")) +
                   u8(one ? CHANGED_ONE_B : CHANGED_MANY_B);
    if (edits <= 0 && reviewed <= 0) return text;
    std::string stays;
    if (edits > 0) stays = pages::counted(edits, "corectură în așteptare", "corecturi în așteptare");
    if (reviewed > 0) stays += (stays.empty() ? "" : " și ") + pages::counted(reviewed, "verificare", "verificări");
    const bool single = edits + reviewed == 1;
    // "Verificările trec și la analiza nouă; corecturile se refac pe ea." / "Pe analiza nouă
    // corectura se reface." / "Verificarea trece și la analiza nouă."
    std::string after;
    const std::string redo = edits == 1 ? CHANGED_EDITS_REDO_ONE : CHANGED_EDITS_REDO_MANY;
    if (reviewed > 0) {
        after = reviewed == 1 ? CHANGED_REVIEWS_PASS_ONE : CHANGED_REVIEWS_PASS_MANY;
        after += edits > 0 ? "; " + redo + "." : std::string(".");
    } else {
        after = edits == 1 ? CHANGED_EDITS_ONLY_ONE : CHANGED_EDITS_ONLY_MANY;
    }
    return text + QStringLiteral("\n\n") +
           QString::fromStdString(stays + (single ? CHANGED_STAY_ONE : CHANGED_STAY_MANY) + CHANGED_STAY_LIST + after);
}

std::int64_t _reviewed_count(const std::map<std::string, std::pair<std::string, std::string>>& reviews) {
    std::int64_t n = 0;
    for (const auto& [id, review] : reviews)
        if ((!review.first.empty() && review.first != pages::DECISIONS[0]) || !review.second.empty()) ++n;
    return n;
}

std::size_t _listed_files(const fs::path& db) {
    const std::string key = core::paths::to_utf8(db);
    for (const RecentItem& item : core::recent::load())
        if (item.db_path == key) return item.files.size();
    return 0;
}

QString _set_aside_text(const core::store::SetAside& aside, std::size_t files) {
    QString text = u8(files == 1 ? SET_ASIDE_TEXT_ONE : SET_ASIDE_TEXT) + QStringLiteral("\n\n");
    if (!aside.held) {
        text += u8(SET_ASIDE_UNKNOWN);
    } else {
        const auto& held = *aside.held;
        std::string what;
        if (held.edits > 0) what = pages::counted(held.edits, "corectură în așteptare", "corecturi în așteptare", true);
        if (held.reviews > 0)
            what += (what.empty() ? "" : " și ") + pages::counted(held.reviews, "verificare", "verificări", true);
        text += u8(SET_ASIDE_HELD) + QString::fromStdString(what) +
                u8(held.edits + held.reviews == 1 ? SET_ASIDE_HELD_END_ONE : SET_ASIDE_HELD_END);
    }
    return text + QStringLiteral(" ") + u8(SET_ASIDE_KEPT) + QStringLiteral("\n") +
           QString::fromStdString(core::paths::to_utf8(aside.path));
}

QString _damaged_text(const std::optional<core::store::SetAside>& aside, bool held_none) {
    QString text = u8(DAMAGED_TEXT) + QStringLiteral("\n\n");
    if (held_none) return text + u8(DAMAGED_NONE);
    if (!aside || !aside->held) {
        text += u8(SET_ASIDE_UNKNOWN);
    } else {
        std::string what;
        if (aside->held->edits > 0)
            what = pages::counted(aside->held->edits, "corectură în așteptare", "corecturi în așteptare", true);
        if (aside->held->reviews > 0)
            what += (what.empty() ? "" : " și ") + pages::counted(aside->held->reviews, "verificare", "verificări", true);
        text += u8(DAMAGED_HELD) + QString::fromStdString(what) + QStringLiteral(".");
    }
    if (!aside) return text;
    return text + QStringLiteral(" ") + u8(DAMAGED_KEPT) + QStringLiteral("\n") +
           QString::fromStdString(core::paths::to_utf8(aside->path));
}

namespace {
bool _earlier_by_bytes(Project& open);
}  // namespace

std::optional<Earlier> _earlier_of(const fs::path& db) {
    try {
        std::error_code ec;
        if (!fs::is_regular_file(db, ec)) return std::nullopt;
        Project look(db);
        Earlier e;
        e.db = db;
        e.files = look.meta().files;
        e.changed = look.changed_sources();
        // Touched, copied back: the analysis of the files as they are read the same bytes.
        if (!e.changed.empty() && !_earlier_by_bytes(look)) e.changed.clear();
        if (!e.changed.empty()) {
            e.edits = editor::model::count_edits(look);
            e.reviews = rules::engine::reviews(look);
        }
        look.close();
        if (e.changed.empty()) return std::nullopt;
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// Whether the open analysis was made on other bytes than its files hold now. Its measures differ
// (a file touched, copied back): the analysis of the files as they are, when one is stored, tells
// by the bytes both read.
bool _earlier_by_bytes(Project& open) {
    if (open.changed_sources().empty()) return false;
    try {
        std::vector<fs::path> files;
        for (const std::string& f : open.meta().files) files.push_back(core::paths::from_utf8(f));
        const fs::path current = core::store::project_path(files);
        std::error_code ec;
        if (current != open.db_path && fs::is_regular_file(current, ec))
            if (const auto other = core::store::analysed_other_bytes(open.db_path, current)) return *other;
    } catch (const std::exception&) {
    }
    return true;
}

// The stored analysis of the files as they are, which build() takes as it is: nothing new is made.
bool analysed_as_they_are(const std::vector<fs::path>& files) {
    try {
        const fs::path db = core::store::project_path(files);
        std::error_code ec;
        if (!fs::is_regular_file(db, ec)) return false;
        Project look(db);
        const bool current = !look.meta().files.empty() && look.changed_sources().empty() && look._reusable();
        look.close();
        return current;
    } catch (...) {
        return false;
    }
}

// Damaged, as a new analysis finds one: moved aside with its ".wal" when it may hold work, and said
// where and with what.
QString _set_damaged_aside(const fs::path& db) {
    try {
        const std::optional<core::store::SetAside> aside = core::store::_set_aside(db);
        return _damaged_text(aside, !aside);
    } catch (const std::exception&) {
        return _damaged_text(core::store::SetAside{db, core::store::_readable_work(db)}, false);
    }
}

}  // namespace

std::optional<Earlier> _earlier_work(const std::vector<fs::path>& files) {
    if (analysed_as_they_are(files)) return std::nullopt;
    auto real = [](const std::vector<fs::path>& list) {
        std::vector<fs::path> out;
        for (const fs::path& f : list) out.push_back(core::store::resolved(f));
        std::sort(out.begin(), out.end());
        return out;
    };
    std::vector<fs::path> wanted;
    try {
        wanted = real(files);
    } catch (const std::exception&) {
        return std::nullopt;  // the analysis says what is wrong with the files
    }
    for (const RecentItem& item : core::recent::load()) {
        // An entry whose files cannot be looked at now is none of these, and stops nothing.
        if (item.unreachable) continue;
        std::vector<fs::path> listed;
        for (const std::string& f : item.files) listed.push_back(core::paths::from_utf8(f));
        try {
            if (real(listed) != wanted) continue;
        } catch (const std::exception&) {
            continue;
        }
        std::optional<Earlier> e = _earlier_of(core::paths::from_utf8(item.db_path));
        if (e && e->holds_work()) return e;
    }
    return std::nullopt;
}

bool MainWindow::_ask_new_analysis(const Earlier& earlier) {
    const char* title = earlier.changed.size() == 1 ? CHANGED_TITLE : CHANGED_TITLE_MANY;
    if (_box(BoxKind::Question, u8(title),
             _changed_question(earlier.changed, earlier.edits, _reviewed_count(earlier.reviews))) != QMessageBox::Yes)
        return false;
    // The reviews pass to the new analysis as they pass to a copy's (a copy's own come first); the
    // corrections stay with the old one, whose places in the file may now hold other records.
    Before carried;
    carried.compare = false;
    if (_before) carried = std::move(*_before);
    for (const auto& [id, review] : earlier.reviews) carried.reviews.emplace(id, review);
    _before = std::move(carried);
    return true;
}

void MainWindow::open_recent(const RecentItem& item) {
    const fs::path db = core::paths::from_utf8(item.db_path);
    // Its results describe the files as they were: asked before the analysis opens.
    if (const std::optional<Earlier> earlier = _earlier_of(db); earlier && _ask_new_analysis(*earlier)) {
        std::vector<fs::path> paths;
        for (const std::string& f : earlier->files) paths.push_back(core::paths::from_utf8(f));
        if (!_start_analysis(paths, false)) _before.reset();
        return;
    }
    open_project(db, [this] {
        if (!project) return;
        // The results still open, but the XML view and the corrected copy need the files.
        QStringList missing;
        for (const std::string& f : project->meta().files) {
            std::error_code ec;
            if (!fs::is_regular_file(core::paths::from_utf8(f), ec)) missing << QString::fromStdString(f);
        }
        if (!missing.isEmpty())
            _box(BoxKind::Warning, u8(MISSING_TITLE), u8(MISSING_TEXT) + "\n" + missing.join("\n"));
    });
}

void MainWindow::_remember_recent() {
    if (!project) return;
    RecentItem item =
        _recent_item(project->db_path, project->meta().files, pages::span_header(*project), results->effective());
    // Analyses of the same files are told apart by the bytes they read: those made before the
    // files changed are marked.
    item.earlier = _earlier_by_bytes(*project);
    core::recent::remember(item);
    if (!item.earlier) core::recent::mark_earlier(item.files, item.db_path);
    home->refresh();
    _tell_list_set_aside();
}

void MainWindow::_tell_list_set_aside() {
    if (const auto kept = core::recent::take_set_aside())
        _box(BoxKind::Warning, u8(LIST_SET_ASIDE_TITLE),
             u8(LIST_SET_ASIDE_TEXT) + "\n" + QString::fromStdString(core::paths::to_utf8(*kept)));
}

void MainWindow::_update_recent() {
    if (!project) return;
    core::recent::update(
        _recent_item(project->db_path, project->meta().files, pages::span_header(*project), results->effective()));
    home->refresh();
}

void MainWindow::open_project(fs::path db_path, std::function<void()> then) {
    std::optional<std::vector<Result>> tested = std::exchange(_tested, std::nullopt);
    _close_project();
    try {
        // The store would create an empty project in place of a vanished file.
        std::error_code ec;
        if (!fs::is_regular_file(db_path, ec))
            throw core::SaftError(std::string(VANISHED_TEXT) + "\n" + core::paths::to_utf8(db_path));
        project = std::make_shared<Project>(db_path);
    } catch (...) {
        project.reset();
        QString text = QString::fromStdString(safety::text_of(std::current_exception()));
        // Held by another window, or not ours to write: no damage, and its entry is the way back.
        bool keep = false;
        std::error_code ec;
        if (fs::is_regular_file(db_path, ec)) {
            const auto why = core::store::why_unopenable(db_path);
            keep = why != core::store::Unopenable::damaged;
            if (why == core::store::Unopenable::held)
                text = u8(_listed_files(db_path) == 1 ? core::store::HELD_TEXT_ONE : core::store::HELD_TEXT);
            if (why == core::store::Unopenable::denied)
                text = u8(core::store::DENIED_TEXT) + "\n" + QString::fromStdString(core::paths::to_utf8(db_path));
            if (why == core::store::Unopenable::damaged) text = _set_damaged_aside(db_path);
        }
        // A failed open leaves no project: its pages must not stay reachable.
        _set_project_nav(false);
        go("home");
        _box(BoxKind::Warning, u8(OPEN_FAILED_TITLE), text);
        if (!keep) core::recent::forget(core::paths::to_utf8(db_path));
        home->refresh();
        _before.reset();
        return;
    }
    std::vector<Result> outcome;
    if (tested) {
        outcome = std::move(*tested);
    } else {
        std::optional<std::vector<Result>> loaded = rules::engine::load_results(*project, *rules::catalog::RULES);
        if (!loaded || project->scalar(ISSUES_QUERY).is_null()) {
            // Not current: the tests (the validator kit with them) may take many minutes.
            _test_on_open(std::move(then));
            return;
        }
        outcome = std::move(*loaded);
    }
    // The corrected copies are judged as their source was: both sides of the comparison leave out
    // the same justified tests.
    if (_before) _take_over_reviews(*project, *_before);
    auto decisions = rules::engine::reviews(*project);

    results->load(*project, std::move(outcome), std::move(decisions));
    data->load(project.get());
    d300->load(project.get());
    corrections->load(project.get());
    _retired.reset();  // no page refers to it any more
    _set_project_nav(true);
    setWindowTitle(_window_title(project->meta().files));
    go("results");

    _remember_recent();
    _show_before_after();
    if (const auto aside = core::store::take_set_aside(*project))
        _box(BoxKind::Warning, u8(SET_ASIDE_TITLE), _set_aside_text(*aside, project->meta().files.size()));
    if (then) then();
}

void MainWindow::_test_on_open(std::function<void()> then) {
    const fs::path db = project->db_path;
    std::vector<fs::path> files;
    for (const std::string& f : project->meta().files) files.push_back(core::paths::from_utf8(f));
    // Given to no page yet: the pages keep the project closed before, still retired.
    project->close();
    project.reset();
    _set_project_nav(false);  // its counts go with it
    progress->start(files);
    go("progress");
    _set_nav_enabled(false);

    if (worker) worker->wait();  // an analysis that just ended may still be unwinding
    worker = std::make_unique<workers::AnalysisWorker>(db, files);
    workers::AnalysisWorker* w = worker.get();
    connect(w, &workers::AnalysisWorker::progress, progress, &ProgressPage::update_progress);
    // As an analysis: a report of a worker replaced meanwhile is dropped.
    const std::uint64_t run = ++_runs;
    connect(w, &workers::AnalysisWorker::done, this, guarded([this, run, w, then](const QString& path) {
        if (run != _runs) return;
        _set_nav_enabled(true);
        _tested = std::move(w->results);
        open_project(core::paths::from_utf8(path.toStdString()), then);
    }, "deschiderea analizei"));
    // Cancelled: back to the start page, the stored results as they were or marked not current.
    connect(w, &workers::AnalysisWorker::failed, this, guarded([this, run](const QString& msg) {
        if (run != _runs) return;
        _set_nav_enabled(true);
        go("home");
        if (!msg.isEmpty()) _box(BoxKind::Warning, u8(OPEN_FAILED_TITLE), msg);
        _before.reset();
    }, "deschiderea analizei"));
    w->start();
}

void MainWindow::_close_project() {
    if (!project) return;
    // The grids read through the project's connection: they let go of it first.
    grid::replace_model(results->grid, nullptr);
    grid::replace_model(data->grid, nullptr);
    grid::replace_model(corrections->grid, nullptr);
    corrections->project = nullptr;
    setWindowTitle(u8(TITLE));
    project->close();
    _retired = std::move(project);
    project.reset();
}

}  // namespace velmora_saft::ui::main_window
