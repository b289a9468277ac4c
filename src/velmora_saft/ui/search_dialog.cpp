/*
 * Counts the rows containing a text in the tables shown on screen and lets the user pick one of
 * them. run() takes the term from the field, hands the count to the busy runner with its own
 * cursor and a stop flag, then fills the list and the status line. Each list row carries its table
 * name, which _pick stores with the text in choice before accepting the dialog. The event filter
 * moves keys between the field and the list, so the user can type at any time without the mouse.
 */
#include "velmora_saft/ui/search_dialog.h"

#include <algorithm>
#include <exception>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/ui/busy.h"
#include "velmora_saft/ui/data_query.h"
#include "velmora_saft/ui/pages.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/widgets.h"

namespace velmora_saft::ui::pages {

namespace schema = core::schema;
namespace num = core::num;
using widgets::label;

namespace {
QString u(const char* s) { return QString::fromUtf8(s); }
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// The patterns are bound again for every table, and the SQL is built for their number, so both
// must come from the same search_patterns call. A null stop means the count cannot be stopped.
Hits count_hits(core::db::Connection& cursor, std::string_view term, const std::atomic<bool>* stop) {
    const auto stopped = [stop] { return stop != nullptr && stop->load(); };
    std::vector<core::Value> params;
    for (const auto& p : search_patterns(term)) params.emplace_back(p);
    Hits out;
    for (const schema::Table* t : schema::ALL_TABLES) {
        if (std::find(schema::SCREEN_HIDDEN.begin(), schema::SCREEN_HIDDEN.end(), t->name) !=
            schema::SCREEN_HIDDEN.end())
            continue;
        // Catches a stop that falls between two queries, when there is no running query to
        // interrupt.
        if (stopped()) throw core::InterruptedError(SEARCH_STOPPED);
        // The try block sits inside the loop, so a table whose query fails does not cost the
        // counts of the others.
        try {
            const core::Value n = cursor.scalar(search_count_sql(*t, params.size()), params);
            if (!n.is_null() && n.as_int() > 0) out.emplace_back(t->name, n.as_int());
        } catch (const std::exception&) {
            // An interrupted query is the stop, not a failed section.
            if (stopped()) throw core::InterruptedError(SEARCH_STOPPED);
            // Left out of the result as before, but no longer silently.
            safety::_thread_hook(std::current_exception(), "căutare în " + t->name);
        }
    }
    return out;
}

// The dialog keeps a reference to the project, which must therefore outlive it.
SearchDialog::SearchDialog(core::store::Project& p, QWidget* parent, const QString& initial)
    : QDialog(parent), project(p) {
    setWindowTitle(u(SEARCH_TITLE));
    widgets::fit_to_screen(this, {620, 460});
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(label(u(SEARCH_TITLE), QStringLiteral("h2")));
    lay->addWidget(label(u("Un cont, un partener, un număr de factură, o sumă sau orice alt text. Enter caută; "
                           "dublu-clic pe o secțiune deschide rândurile găsite."),
                         QStringLiteral("muted"), true));
    term = new QLineEdit();
    term->setPlaceholderText(u("De exemplu: 4111, RO12345678, FV-2031, 1250.00"));
    term->setClearButtonEnabled(true);
    lay->addWidget(term);
    hits = new QListWidget();
    lay->addWidget(hits, 1);
    status = label({}, QStringLiteral("muted"));
    status->setTextFormat(Qt::PlainText);  // the term is the user's text, never markup
    lay->addWidget(status);

    // Typing always goes to the query, Enter there searches what it holds; the arrows lead into
    // the results, where Enter opens the section.
    term->installEventFilter(this);
    hits->installEventFilter(this);
    // guarded sends what run() or _pick throws to the error log and the warning box, since an
    // exception must not pass through Qt's signal code.
    connect(term, &QLineEdit::returnPressed, this, safety::guarded([this] { run(); }, "căutare"));
    connect(hits, &QListWidget::itemActivated, this, safety::guarded([this](QListWidgetItem* i) { _pick(i); }));
    connect(hits, &QListWidget::itemDoubleClicked, this, safety::guarded([this](QListWidgetItem* i) { _pick(i); }));

    if (!initial.isEmpty()) {
        term->setText(initial);
        // A zero timer puts the search off until the constructor has returned and events are
        // processed, so the busy dialog does not open from a half-built parent.
        QTimer::singleShot(0, this, safety::guarded([this] { run(); }, "căutare"));
    }
}

void SearchDialog::run() {
    // The list is cleared before the length check, so a term that is too short does not leave the
    // hits of the previous search beside its message.
    const std::string t(core::text::strip(term->text().toStdString()));
    hits->clear();
    if (core::text::length(t) < 2) {
        status->setText(u(SEARCH_TOO_SHORT));
        return;
    }
    // The cursor is made here so that a stop can interrupt its query from the GUI thread.
    core::db::Connection cursor = project.con.cursor();
    // The flag and the cursor are locals that both lambdas hold by reference, so run_busy must not
    // return while the count is still running.
    std::atomic<bool> stop{false};
    Hits found;
    try {
        found = widgets::run_busy(
            this, u("Caut „") + qs(t) + u("” în tot fișierul…"),
            [this, &cursor, &stop, t] { return count(cursor, t, &stop); },
            [&cursor, &stop] {
                // The flag is set before the interrupt: the interrupted query throws inside
                // count_hits, which then reads the flag to tell a stop from a failed section. In
                // the other order the stop could be logged as an error.
                stop.store(true);
                cursor.interrupt();
            });
    } catch (const core::InterruptedError&) {
        // A stop leaves the list empty, without partial counts. Other exceptions leave run() for
        // its caller.
        status->setText(u(SEARCH_STOPPED));
        return;
    }
    std::int64_t total = 0;
    for (const auto& [name, n] : found) {
        total += n;
        // Passing the list as parent appends the item and gives the list its ownership.
        auto* item = new QListWidgetItem(qs(schema::by_name(name).label + "  —  " + counted(n, "rând", "rânduri")), hits);
        // The row shows the label, while the table name that _pick needs travels as item data.
        item->setData(Qt::UserRole, qs(name));
    }
    if (total > 0) {
        // The term as it was searched: "1250,00" as 1250.00; an amount in the window's form as typed.
        std::string shown = t;
        // The comma is replaced only if the first pattern is the one made from the typed text
        // itself; otherwise the term is shown as typed.
        if (search_patterns(t).front() == like_pattern(t)) std::replace(shown.begin(), shown.end(), ',', '.');
        status->setText(qs("„" + shown + "” apare în " + counted(total, "rând.", "rânduri.")));
    } else {
        status->setText(qs("„" + t + "” nu apare în fișier."));
    }
    // The focus stays in the query: a new text typed and Enter searches again.
    if (hits->count() > 0) hits->setCurrentRow(0);
    term->setFocus();
}

bool SearchDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == term) {
        const int k = key->key();
        // With an empty list these keys stay with the field, so the focus never moves to a list
        // without rows.
        if ((k == Qt::Key_Down || k == Qt::Key_Up || k == Qt::Key_PageDown || k == Qt::Key_PageUp) &&
            hits->count() > 0) {
            hits->setFocus();
            if (hits->currentRow() < 0) hits->setCurrentRow(0);
            return true;
        }
        // False lets the field handle the key itself, including those sent on from the list below.
        return false;
    }
    if (watched == hits) {
        // Text and its editing keys belong to the query, never to the list's own type-ahead.
        const bool command = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        // Enter carries a control character as its text, which is not printable, so it stays with
        // the list and opens the section. Delete and Backspace are not printable either, hence the
        // separate test. Shortcuts with Ctrl, Alt or Meta stay with the list too.
        const bool printable = !key->text().isEmpty() && key->text().at(0).isPrint();
        const bool editing = key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete;
        if (!command && (printable || editing)) {
            term->setFocus();
            // The event is delivered at once and passes this filter again with the field as
            // target, where it returns false, so it cannot bounce back.
            QApplication::sendEvent(term, key);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// choice is filled before accept(), so code that runs on acceptance already finds it set.
void SearchDialog::_pick(QListWidgetItem* item) {
    if (item == nullptr) return;
    choice.emplace(item->data(Qt::UserRole).toString().toStdString(),
                   qs(std::string(core::text::strip(term->text().toStdString()))));
    accept();
}

}  // namespace velmora_saft::ui::pages
