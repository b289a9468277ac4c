// Review and correction actions of the results page: a typed cell, the review decision, the XML
// lines of a row, the row dialog and the automatic proposals. Every stored correction is announced
// with edits_changed; a saved review announces nothing.
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>

#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/fixes.h"
#include "velmora_saft/ui/proposal_dialog.h"
#include "velmora_saft/ui/results_page.h"
#include "velmora_saft/ui/xml_viewer.h"

namespace velmora_saft::ui::pages {

namespace engine = rules::engine;
using models::LazyQueryModel;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(const char* s) { return QString::fromUtf8(s); }

}  // namespace

// Runs as the on_edit callback that _show installs on the grid's model. The outcome goes back to
// that model unchanged, and edits_changed is emitted only when it says a correction was recorded.
models::EditOutcome ResultsPage::_inline_edit(const models::Source& src, const std::string& text) {
    if (project == nullptr) return false;
    const models::EditOutcome stored = inline_edit(this, *project, src, text);
    if (stored.recorded) emit edits_changed();
    return stored;
}

void ResultsPage::_save_review() {
    if (!current || project == nullptr) return;
    const std::string id = current->rule.id;
    const std::string d = decision->currentText().toStdString();
    const std::string c = comment->text().trimmed().toStdString();
    // The project is written first: if set_review throws, the reviews map keeps its old entry. The
    // map must be current before the tree is refilled, since _show and _decision read it.
    engine::set_review(*project, id, d, c);
    reviews[id] = {d, c};
    refresh_summary();
    fill_tree();
    emit reviews_changed();
}

// Picks the row an action works on: the first fully selected row, else the row of the given index,
// else row 0. With 30 rows, no selection and an invalid index it gives 0; it gives -1 without a
// model or without rows.
int ResultsPage::_action_row(const QModelIndex& index) const {
    auto* m = qobject_cast<LazyQueryModel*>(grid->model());
    if (m == nullptr) return -1;
    if (QItemSelectionModel* sel = grid->selectionModel(); sel != nullptr && !sel->selectedRows().isEmpty())
        return sel->selectedRows().first().row();
    // An index of another model is ignored, as its row number means nothing in this grid.
    if (index.isValid() && index.model() == m) return index.row();
    return m->rowCount() > 0 ? 0 : -1;
}

void ResultsPage::_show_xml(const QModelIndex& index) {
    auto* m = qobject_cast<LazyQueryModel*>(grid->model());
    if (m == nullptr || project == nullptr) return;
    const int row = _action_row(index);
    // The model was checked above, so -1 here means an empty grid.
    if (row < 0) {
        _box(BoxKind::Information, this, qs(T_XML), qs(PICK_ROW));
        return;
    }
    open_xml_at(this, *project, m->row_dict(row));
}

void ResultsPage::_edit_row() {
    auto* m = qobject_cast<LazyQueryModel*>(grid->model());
    if (m == nullptr || project == nullptr) return;
    const int row = _action_row(grid->currentIndex());
    if (row < 0) {
        _box(BoxKind::Information, this, qs(T_CORRECT), qs(PICK_ROW));
        return;
    }
    if (!edit_record(this, *project, m->row_dict(row))) return;
    // Pending corrections are reloaded before layoutChanged, so the view redraws from the new set.
    m->reload_pending();
    emit m->layoutChanged();
    emit edits_changed();
}

void ResultsPage::_propose() {
    const editor::fixes::Fix* fix = nullptr;
    if (current) {
        const auto it = editor::fixes::BY_RULE->find(current->rule.id);
        if (it != editor::fixes::BY_RULE->end()) fix = it->second;
    }
    if (fix == nullptr || project == nullptr) return;

    std::unique_ptr<proposal_dialog::ProposalDialog> dialog;
    setCursor(Qt::WaitCursor);
    // The constructor fetches the batch and may throw; the wait cursor must be reset on that path
    // too before the error travels on.
    try {
        dialog = std::make_unique<proposal_dialog::ProposalDialog>(*project, *fix, this);
    } catch (...) {
        unsetCursor();
        throw;
    }
    unsetCursor();
    if (_exec(*dialog) != QDialog::Accepted || dialog->saved == 0) return;
    // The count is copied out because the dialog, with its whole batch, is destroyed before the
    // handlers of edits_changed run.
    const std::int64_t saved = dialog->saved;
    dialog.reset();

    emit edits_changed();
    // The handlers of edits_changed may have replaced the grid's model: read it afresh.
    auto* m = qobject_cast<LazyQueryModel*>(grid->model());
    if (m == nullptr) return;
    m->reload_pending();
    emit m->layoutChanged();
    _show_first_edit(*m);

    QString line = d_count->text();
    // Text from ADDED_SEP on is dropped before the new count is appended; when it is not found,
    // the line stays whole.
    const int at = line.indexOf(qs(ADDED_SEP));
    if (at >= 0) line.truncate(at);
    d_count->setText(line + QStringLiteral("  ·  ✔ ") +
                     qs(counted(saved, "corectură adăugată (verde)", "corecturi adăugate (verde)")));
}

}  // namespace velmora_saft::ui::pages
