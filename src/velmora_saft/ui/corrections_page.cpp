/*
 * Keeps the grid of stored corrections in step with the project and drives the run that writes
 * corrected copies. Loading a project or deleting corrections ends in a refresh, which reads the
 * list again and rebuilds the model. A run first checks the sources and asks for every
 * destination, then opens a busy dialog and hands copies of the list and the targets to a worker
 * thread. The worker answers through queued signals, so the page's own state is touched on the GUI
 * thread alone; the shared atomic flag carries a cancellation to the worker. Success and failure
 * both pass through the same closing step before anything is shown to the user.
 */
#include "velmora_saft/ui/corrections_page.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/regex.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/patcher.h"
#include "velmora_saft/ui/apply_report_dialog.h"
#include "velmora_saft/ui/busy.h"
#include "velmora_saft/ui/file_names.h"
#include "velmora_saft/ui/flow_layout.h"
#include "velmora_saft/ui/grid.h"
#include "velmora_saft/ui/models.h"
#include "velmora_saft/ui/proposal_dialog.h"
#include "velmora_saft/ui/question.h"
#include "velmora_saft/ui/pages.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/widgets.h"
#include "velmora_saft/ui/workers.h"

namespace velmora_saft::ui::corrections_page {

using core::Value;
using core::ValueType;

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// File names keep their bytes through the dialogs and signals (Linux names need not be UTF-8).
fs::path from_qs(const QString& s) { return file_names::from_qstring(s); }
QString path_qs(const fs::path& p) { return file_names::to_qstring(p); }

// Absolute with links resolved; a path whose last steps do not exist yet keeps them as written
// below the real path of the part that exists.
fs::path real(const fs::path& p) {
    // Error codes replace exceptions here: if the absolute form cannot be had, the path is used as
    // given, and if links cannot be resolved, the dots are still folded by text alone, so a
    // comparison has something to work on.
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path r = fs::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal() : r;
}

// The form in which the platform compares paths.
std::string path_key(const fs::path& p) {
    // The key is for comparing, not for opening or showing a file. With "sub" a plain folder,
    // "sub/../decl.xml" and "decl.xml" give the same key, whether or not decl.xml exists yet.
    std::string s = real(p).string();
#ifdef _WIN32
    // Windows compares file names without regard to case.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
#endif
    return s;
}

}  // namespace

// ---- names and destinations -----------------------------------------------------------------

std::string _stem(const fs::path& src) {
    // The pattern is anchored at the end and takes one suffix, in any letter case: "decl_V2.xml"
    // gives "decl", while "decl_V2_corectat.xml" gives "decl_V2". The underscore is required, so
    // "declv2.xml" keeps its whole stem.
    static const core::regex::Pattern SUFFIX("(?i)_(v\\d+|corectat|revizuit)$");
    // Name and extension are both measured in UTF-8 bytes. Mixing in the platform's native length
    // would cut at the wrong place on Windows, where native paths are UTF-16.
    const std::u8string u = src.filename().u8string();
    std::string name(reinterpret_cast<const char*>(u.data()), u.size());
    // The last extension goes, as a file name without a dot keeps its name.
    const std::string stem = src.filename().has_extension()
                                 ? name.substr(0, name.size() - src.filename().extension().u8string().size())
                                 : name;
    const auto m = SUFFIX.search(stem);
    if (!m) return stem;
    // The pointer difference is the byte offset at which the suffix starts: 4 for "decl_v12",
    // which leaves "decl".
    return stem.substr(0, static_cast<std::size_t>(m->str(0).data() - stem.data()));
}

// Tries _V1, _V2 and so on beside the source until a name is free both on disk and among the
// destinations already chosen, which are not written yet and so cannot be found on disk. With
// "decl.xml" and "decl_corectat.xml" in one folder, both have the stem "decl": the first is
// offered decl_V1.xml and the second, in the same run, decl_V2.xml.
fs::path _proposed_path(const fs::path& src, const std::map<std::int64_t, fs::path>& chosen) {
    const std::string stem = _stem(src);
    const fs::path folder = src.parent_path();
    for (std::int64_t n = 1;; ++n) {
        const std::string name = stem + "_V" + std::to_string(n) + ".xml";
        fs::path candidate = folder / fs::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
        std::error_code ec;
        // An existence check that fails yields false and counts as a free name, so a folder that
        // cannot be looked into does not keep the loop going.
        if (fs::exists(candidate, ec)) continue;
        if (std::none_of(chosen.begin(), chosen.end(), [&](const auto& c) { return _same_file(candidate, c.second); }))
            return candidate;
    }
}

// The keys settle paths that do not exist yet, as a destination usually does not. The second test
// asks the file system and catches one file under two names, such as hard links; it needs existing
// files, and an error there counts as different.
bool _same_file(const fs::path& a, const fs::path& b) {
    if (path_key(a) == path_key(b)) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// Returns the reason a destination is not acceptable, or nothing when it is. The file's own source
// is tested first because the loop after it covers every source and would give the message meant
// for another file.
std::optional<QString> _refusal(const fs::path& dst, std::int64_t file, const std::vector<fs::path>& sources,
                                const std::map<std::int64_t, fs::path>& chosen) {
    if (file >= 0 && static_cast<std::size_t>(file) < sources.size() &&
        _same_file(dst, sources[static_cast<std::size_t>(file)]))
        return QString::fromUtf8(REFUSE_SOURCE);
    for (const auto& s : sources)
        if (_same_file(dst, s)) return QString::fromUtf8(REFUSE_OTHER_SOURCE);
    // The entry of the same index is skipped: choosing a file's destination again is no clash with
    // itself.
    for (const auto& [i, other] : chosen)
        if (i != file && _same_file(dst, other)) return QString::fromUtf8(REFUSE_TWICE);
    return std::nullopt;
}

// ---- the list -------------------------------------------------------------------------------

std::string _shown_value(const std::string& table, const std::string& column, const std::string& value) {
    // A table or column the schema does not know, and a column of text, leave the value exactly as
    // stored. A code such as "00123" in a text column therefore keeps its zeros and gets no
    // separators.
    const auto t = core::schema::BY_NAME.find(table);
    if (t == core::schema::BY_NAME.end()) return value;
    const auto& cols = t->second->cols;
    const auto c = std::find_if(cols.begin(), cols.end(), [&](const core::schema::Col& x) { return x.name == column; });
    if (c == cols.end() || c->kind == core::schema::Kind::TEXT) return value;
    if (c->kind == core::schema::Kind::DATE) return pages::_short_date(value);
    // The file's "-1234.5" as the grids write numbers: "-1.234,5"; whole numbers grouped from 10 000.
    std::string_view v = value;
    // The sign is set aside so that the digit tests and the grouping see digits alone; it is put
    // back in front at the end.
    const bool negative = v.starts_with('-');
    if (negative) v.remove_prefix(1);
    const std::size_t dot = v.find('.');
    const std::string_view whole = v.substr(0, dot);
    const std::string_view decimals = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
    const auto digits = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    };
    // Anything but digits with at most one inner dot is shown as written: "1e5", "+3", ".5" and
    // "5." all fail here. The user then sees what the file really holds instead of a guessed
    // number.
    if (!digits(whole) || (dot != std::string_view::npos && !digits(decimals))) return value;
    std::string out = negative ? "-" : "";
    // Decimals force the grouping, otherwise it takes more than four digits: "1234" stays "1234",
    // "12345" becomes "12.345", and "1234.50" becomes "1.234,50" with its last zero kept.
    out += dot != std::string_view::npos || whole.size() > 4 ? core::num::group_thousands(std::string(whole), '.')
                                                             : std::string(whole);
    if (dot != std::string_view::npos) out += "," + std::string(decimals);
    return out;
}

// Row i describes edits[i]. _delete_selected uses row numbers as indices into the list, so rows
// must not be skipped, added or reordered here.
core::Frame _edits_frame(const std::vector<Edit>& edits) {
    // Built once for each frame, so that a long list costs one map lookup a row and not a walk
    // over the tables.
    std::map<std::string, std::string, std::less<>> sections;
    for (const auto* t : core::schema::ALL_TABLES) sections.emplace(t->name, std::string(t->short_name()));
    core::Frame f;
    f.columns = {"Secțiune", "Linia XML", "Câmp", "Valoare actuală", "Valoare nouă", "Sursa", "Observații"};
    f.types = {ValueType::Text, ValueType::Int, ValueType::Text, ValueType::Text,
               ValueType::Text, ValueType::Text, ValueType::Text};
    f.rows.reserve(edits.size());
    for (const Edit& e : edits) {
        const auto s = sections.find(e.table);
        std::string source = e.source == "manual" ? "Manual" : e.source == "expert" ? "Mod expert" : e.source;
        // An expert correction's field is its path below the record.
        std::string_view field = e.column;
        if (field.starts_with(EXPERT_PREFIX)) field.remove_prefix(std::string_view(EXPERT_PREFIX).size());
        // The column's kind is looked up under the full e.column, while the grid shows the field
        // with the expert prefix removed. A missing section falls back to the table's own name,
        // and a correction without an old value shows a fixed text in its place.
        f.rows.push_back({Value(s != sections.end() ? s->second : e.table), Value(editor::model::named_line(e)),
                          Value(std::string(field)),
                          Value(e.old ? _shown_value(e.table, e.column, *e.old) : std::string(proposal_dialog::MISSING_OLD)),
                          Value(_shown_value(e.table, e.column, e.new_)), Value(std::move(source)), Value(e.note)});
    }
    return f;
}

CorrectionsPage::CorrectionsPage() {
    setObjectName(QStringLiteral("page"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(24, 18, 24, 18);
    lay->setSpacing(12);
    lay->addWidget(widgets::label(QStringLiteral("Corecturi"), QStringLiteral("h1")));
    lay->addWidget(widgets::label(
        QStringLiteral("Corecturile modifică doar valori existente, direct în octeții fișierului: ordinea "
                       "elementelor, spațiile și restul conținutului rămân identice, deci structura cerută de "
                       "schemă se păstrează. Se creează o copie nouă; originalul nu se atinge. Fiecare valoare este "
                       "verificată la aplicare: dacă în fișier nu mai este valoarea așteptată, corectura este "
                       "refuzată."),
        QStringLiteral("muted"), true));

    count = widgets::label({}, QStringLiteral("h2"));
    btn_del = new QPushButton(QStringLiteral("Șterge selectate"));
    btn_clear = new QPushButton(QStringLiteral("Șterge toate"));
    auto* bar = new QHBoxLayout();
    bar->addWidget(count);
    bar->addStretch(1);
    bar->addWidget(btn_del);
    bar->addWidget(btn_clear);
    lay->addLayout(bar);

    grid = grid::table_view();
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lay->addWidget(grid, 1);

    QFrame* c = widgets::card();
    // A row that wraps: on a laptop's narrow page the button goes under the option, never cut.
    auto* row = new widgets::FlowLayout(c, 12);
    row->setContentsMargins(16, 12, 16, 12);
    totals = new QCheckBox(
        QStringLiteral("Recalculează totalurile de control ale registrului jurnal (TotalDebit / TotalCredit) din linii"));
    totals->setChecked(true);
    totals->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(totals);
    btn_gen = new QPushButton(QStringLiteral("Generează fișierul corectat…"));
    btn_gen->setObjectName(QStringLiteral("primary"));
    row->addWidget(btn_gen);
    lay->addWidget(c);

    empty = widgets::label(QStringLiteral("Nu există corecturi. Le adăugați din „Rezultate teste” (butoanele "
                                          "„Fereastra de corectare…” și „Corecturi propuse”) sau din „Datele fișierului”."),
                           QStringLiteral("muted"), true);
    lay->addWidget(empty);

    connect(btn_del, &QPushButton::clicked, this, safety::guarded([this] { _delete_selected(); }, "ștergere corecturi"));
    connect(btn_clear, &QPushButton::clicked, this, safety::guarded([this] { _clear(); }, "ștergere corecturi"));
    connect(btn_gen, &QPushButton::clicked, this, safety::guarded([this] { _generate(); }, "copie corectată"));

    // Each dialog and the worker's start go through a function member, filled here with the real
    // one and open to replacement. ask_yes is left as it is: while it is empty, _clear shows a
    // message box itself.
    ask_save = [](QWidget* parent, const QString& title, const QString& start, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, title, start, filter);
    };
    warn = [](QWidget* parent, const QString& title, const QString& text) {
        widgets::plain_box(parent, QMessageBox::Warning, title, text);
    };
    show_report = [](QWidget* parent, const ApplyReport& rep, const std::vector<std::int64_t>& order) {
        apply_report_dialog::ApplyReportDialog dialog(rep, parent, order);
        dialog.exec();
    };
    start_worker = [](CorrectionsPage& page, ApplyArgs args) -> QThread* {
        auto* w = new workers::ApplyWorker(std::move(args.db_path), std::move(args.edits), std::move(args.targets),
                                           args.recompute_totals, std::move(args.cancel));
        // The worker emits on its own thread; the page hears it on the GUI thread, in order.
        connect(w, &workers::ApplyWorker::progress, &page,
                safety::guarded([&page](const QString& text) { page._progress(text); }, "copie corectată"),
                Qt::QueuedConnection);
        connect(w, &workers::ApplyWorker::done, &page,
                safety::guarded(
                    [&page](const std::shared_ptr<const ApplyReport>& rep) {
                        if (rep) page._applied(*rep);
                    },
                    "copie corectată"),
                Qt::QueuedConnection);
        connect(w, &workers::ApplyWorker::failed, &page,
                safety::guarded([&page](const QString& msg) { page._apply_failed(msg); }, "copie corectată"),
                Qt::QueuedConnection);
        // Started after the connections are made, since a signal emitted before them would be
        // lost. The thread object has no parent: the page keeps it in worker and disposes of it in
        // the next run or in its destructor.
        w->start();
        return w;
    };
}

CorrectionsPage::~CorrectionsPage() {
    // A running writer cannot be stopped; its thread must end before its object goes.
    if (worker) {
        // Returns at once when the thread has already ended. Results still queued for the page are
        // dropped by Qt when the page goes.
        worker->wait();
        delete worker.data();
    }
}

// The page keeps the bare pointer and uses it in later clicks, so the project must live until
// another one, or null, is loaded. Null empties the list and disables its buttons.
void CorrectionsPage::load(core::store::Project* p) {
    project = p;
    refresh();
}

void CorrectionsPage::refresh() {
    // Read into a local first: if loading or building the frame throws, the grid and the member
    // still hold the old list and agree with each other.
    std::vector<Edit> fresh = project ? editor::model::load_edits(*project) : std::vector<Edit>{};
    // The old model (and its frame) goes with deleteLater: frames of 200 000 rows must not pile up.
    grid::replace_model(grid, new models::FrameModel(_edits_frame(fresh), grid));
    grid::fit_columns(grid);
    edits = std::move(fresh);
    const bool any = !edits.empty();
    count->setText(any ? qs(pages::counted(static_cast<std::int64_t>(edits.size()), "corectură în listă", "corecturi în listă"))
                       : QString());
    empty->setVisible(!any);
    btn_del->setEnabled(any);
    btn_clear->setEnabled(any);
    // A refresh during a run must not offer a second run.
    btn_gen->setEnabled(any && !running_);
    // Emitted last, when the list, the grid and the buttons already show the new state to whoever
    // listens.
    emit changed();
}

void CorrectionsPage::_delete_selected() {
    if (!project || !grid->selectionModel()) return;
    // Rows selected whole. The grid selects whole rows, so its ranges span every column and are
    // read directly (selectedRows() tests row by row: most of a second for 20 000 rows); a range
    // over some columns only falls back to the exact test.
    std::set<int> rows;
    // Without a model this is -1, which no range's right edge equals.
    const int last = grid->model() ? grid->model()->columnCount() - 1 : -1;
    bool partial = false;
    for (const QItemSelectionRange& r : grid->selectionModel()->selection()) {
        if (r.left() != 0 || r.right() != last) {
            partial = true;
            break;
        }
        for (int i = r.top(); i <= r.bottom(); ++i) rows.insert(i);
    }
    // The rows gathered before the odd range was met are thrown away, because the exact test goes
    // over the whole selection again.
    if (partial) {
        rows.clear();
        for (const QModelIndex& i : grid->selectionModel()->selectedRows()) rows.insert(i.row());
    }
    if (rows.empty()) return;
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    // The row numbers are translated into stored ids. A row beyond the list, or a correction
    // without an id, has nothing to delete by and is passed over.
    for (const int r : rows)
        if (r >= 0 && static_cast<std::size_t>(r) < edits.size() && edits[static_cast<std::size_t>(r)].id)
            ids.push_back(*edits[static_cast<std::size_t>(r)].id);
    editor::model::delete_edits(*project, ids);
    refresh();
}

void CorrectionsPage::_clear() {
    if (!project) return;
    const QString title = QStringLiteral("Ștergere"), text = QStringLiteral("Ștergeți toate corecturile din listă?");
    // Any answer but Yes, including closing the box, leaves the list untouched.
    if (ask_yes ? !ask_yes(this, title, text)
                : widgets::plain_box(this, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No) !=
                      QMessageBox::Yes)
        return;
    editor::model::delete_edits(*project);
    refresh();
}

// ---- generation -----------------------------------------------------------------------------

std::optional<QString> _changed_refusal(const std::vector<std::string>& sources, const std::vector<std::string>& changed,
                                        const std::vector<std::string>& gone) {
    // The shown names run parallel to the sources, so a file is found by its path and named by its
    // position. The message therefore follows the declaration's file order, not the order of the
    // two lists passed in.
    const std::vector<std::string> shown = editor::patcher::source_names(sources);
    const auto named = [&](const std::vector<std::string>& which) {
        QStringList names;
        for (std::size_t i = 0; i < sources.size(); ++i)
            if (std::find(which.begin(), which.end(), sources[i]) != which.end()) names << QString::fromStdString(shown[i]);
        return names;
    };
    // Each group gets its own sentence with its own singular or plural: one changed file and two
    // missing ones give a singular sentence and a plural one, joined by a space. With both groups
    // empty there is no refusal.
    const QStringList moved = named(changed), missing = named(gone);
    QStringList said;
    if (!moved.isEmpty()) {
        const bool one = moved.size() == 1;
        said << QString::fromUtf8(one ? CHANGED_ONE_A : CHANGED_MANY_A) + moved.join(QStringLiteral(", ")) +
                    QString::fromUtf8(one ? CHANGED_ONE_B : CHANGED_MANY_B);
    }
    if (!missing.isEmpty()) {
        const bool one = missing.size() == 1;
        said << QString::fromUtf8(one ? GONE_ONE_A : GONE_MANY_A) + missing.join(QStringLiteral(", ")) +
                    QString::fromUtf8(one ? GONE_ONE_B : GONE_MANY_B);
    }
    if (said.isEmpty()) return std::nullopt;
    return said.join(QLatin1Char(' '));
}

std::vector<std::string> _gone_sources(const std::vector<std::string>& sources) {
    std::vector<std::string> out;
    for (const std::string& f : sources) {
        std::error_code ec;
        // Unknown (no permission to look) is not gone: the writer tells that case itself.
        if (!fs::exists(core::paths::from_utf8(f), ec) && !ec) out.push_back(f);
    }
    return out;
}

void CorrectionsPage::_generate() {
    if (!project || edits.empty() || running_) return;
    std::vector<fs::path> files;
    for (const auto& f : project->meta().files) files.push_back(core::paths::from_utf8(f));

    // One question for each file touched, in ascending index: corrections on files 2, 0 and 2 ask
    // for file 0, then file 2.
    std::set<std::int64_t> indices;
    for (const Edit& e : edits) indices.insert(e.file);
    // The writer refuses a run in which any file changed or went since the analysis (totals,
    // proposals and the score come from the files together): said now, before any name is asked.
    const std::vector<std::string>& sources = project->meta().files;
    const std::vector<std::string> changed = project->changed_sources();
    if (const auto why = _changed_refusal(sources, changed, _gone_sources(sources))) {
        warn(this, QString::fromUtf8(changed.empty() ? GONE_TITLE : CHANGED_TITLE), *why);
        return;
    }
    std::map<std::int64_t, fs::path> targets;
    // Modules of one name in several folders ("ian/decl.xml", "feb/decl.xml") are told apart.
    const std::vector<std::string> names = editor::patcher::source_names(sources);
    for (const std::int64_t i : indices) {
        // An index without a source gets no destination: the writer refuses its corrections.
        if (i < 0 || static_cast<std::size_t>(i) >= files.size()) continue;
        const fs::path& src = files[static_cast<std::size_t>(i)];
        const QString chosen = ask_save(this, QStringLiteral("Salvați copia corectată a ") +
                                                  QString::fromStdString(names[static_cast<std::size_t>(i)]),
                                        path_qs(_proposed_path(src, targets)), QString::fromUtf8(SAVE_FILTER));
        // Leaving one save dialog gives up the whole run. Nothing has to be undone, as the page's
        // members are first changed after the last destination is accepted.
        if (chosen.isEmpty()) return;
        const fs::path dst = from_qs(chosen);
        // No write may replace a source or a copy chosen earlier in this run.
        if (const auto why = _refusal(dst, i, files, targets)) {
            warn(this, QString::fromUtf8(REFUSE_TITLE), *why);
            return;
        }
        targets[i] = dst;
    }

    // Kept for _applied, which builds the new file list from the sources this run started with.
    _files = files;
    // finish() closes a dialog without deleting it, so the one from the previous run is released
    // here.
    if (wait) wait->deleteLater();
    wait = new widgets::BusyDialog(this, QStringLiteral("Pregătesc corecturile…"));
    wait->setWindowTitle(QStringLiteral("Generez fișierul corectat"));
    // Replaces the application-wide modality that BusyDialog sets for itself; the page's window
    // stays blocked.
    wait->setWindowModality(Qt::WindowModal);
    wait->setMinimumWidth(460);
    wait->offer_cancel(QString::fromUtf8(CANCEL));
    connect(wait, &QProgressDialog::canceled, this,
            safety::guarded([this] { _cancel_run(false); }, "copie corectată"));
    connect(wait, &widgets::BusyDialog::close_asked, this,
            safety::guarded([this] { _cancel_run(true); }, "copie corectată"));
    wait->show();
    btn_gen->setEnabled(false);
    running_ = true;
    // The last worker may have delivered its result and still be leaving its thread. Destroying a
    // running QThread aborts the program, so its deletion then waits for finished().
    if (worker) {
        if (worker->isRunning()) {
            connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        } else {
            worker->deleteLater();
        }
    }
    // The report's order is worked out from this copy, because a refresh during the run replaces
    // the list.
    _run_edits = edits;
    try {
        // A new flag for each run: a cancellation asked of an earlier one cannot reach this one.
        // Page and worker share its ownership, so it lives as long as either needs it.
        cancel_ = std::make_shared<std::atomic<bool>>(false);
        ApplyArgs args{path_qs(project->db_path), edits, std::move(targets), totals->isChecked(), cancel_};
        worker = start_worker(*this, std::move(args));
    } catch (...) {
        // A start that throws sends no signal back, so the dialog and the button are restored here
        // before the error goes on to the caller.
        _finish_run();
        throw;
    }
}

void CorrectionsPage::_finish_run() {
    running_ = false;  // first: closing the dialog emits canceled()
    if (wait) wait->finish();
    btn_gen->setEnabled(!edits.empty());
}

// The button cancels without a question, Esc and the close button ask first. True means that this
// call made the request; a second one, or one with no run going on, returns false. running_ stays
// set until the worker reports back, so no other run can begin meanwhile.
bool CorrectionsPage::_cancel_run(bool ask) {
    if (!running_ || !cancel_ || cancel_->load()) return false;
    // The question goes with the run: a copy written meanwhile closes it, and its answer is none.
    if (ask && question::ask_while_running(wait ? static_cast<QWidget*>(wait) : this, QString::fromUtf8(CANCEL_TITLE),
                                           QString::fromUtf8(CANCEL_QUESTION), [this] { return running_; },
                                           ask_yes) != question::Reply::Yes)
        return false;
    if (!running_) return false;  // ended while the question was open
    cancel_->store(true);
    // The dialog stays open with a new text and a dead button, since the worker may need a while
    // to notice the flag.
    if (wait) {
        wait->setLabelText(QString::fromUtf8(CANCELLING));
        if (wait->cancel_button()) wait->cancel_button()->setEnabled(false);
    }
    return true;
}

void CorrectionsPage::_progress(const QString& text) {
    if (wait) wait->setLabelText(text);
}

void CorrectionsPage::_apply_failed(const QString& msg) {
    // Closed before the warning, which would otherwise open with the busy dialog still on screen.
    _finish_run();
    if (msg.isEmpty()) return;  // cancelled: nothing was written under the chosen name
    warn(this, QStringLiteral("Corectura nu a reușit"), msg);
}

void CorrectionsPage::_applied(const ApplyReport& rep) {
    _finish_run();
    const std::vector<std::int64_t> order = apply_report_dialog::output_order(rep, _run_edits);
    // The default report is modal and returns when the user closes it, so generated() goes out
    // after that.
    show_report(this, rep, order);
    if (rep.outputs.empty()) return;
    QStringList list;
    // Each source that got a copy is replaced by it and the rest stay: for a, b and c with a copy
    // of b, the list is a, b's copy, c. Positions do not move, so file indices keep their meaning.
    for (std::size_t i = 0; i < _files.size(); ++i) {
        const auto out = rep.outputs.find(static_cast<std::int64_t>(i));
        list << path_qs(out != rep.outputs.end() ? out->second : _files[i]);
    }
    // With at least one output the order is not empty and holds keys of outputs alone, so both
    // front() and at() find their element.
    emit generated(path_qs(rep.outputs.at(order.front())), list);
}

}  // namespace velmora_saft::ui::corrections_page
