// The side bar's counts, the pending marks of the two large grids and the whole-file search.
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>

#include "velmora_saft/editor/model.h"
#include "velmora_saft/ui/main_window.h"
#include "velmora_saft/ui/models.h"

namespace velmora_saft::ui::main_window {

namespace {

// Keeps the side bar's counts and the grids' pending marks in step with the open project, and runs
// the search. Counts are worked out afresh on each call; without a project they are zero, which
// leaves the button text bare.
QString u8(const char* text) { return QString::fromUtf8(text); }

}  // namespace

void MainWindow::_update_results_count() {
    std::int64_t n = 0;
    if (project)
        for (const Result& r : results->effective()) n += r.failed() ? 1 : 0;
    btn.at("results")->setText(n > 0 ? u8(RESULTS_TEXT) + " (" + QString::number(n) + ")" : u8(RESULTS_TEXT));
}

void MainWindow::_update_edit_count() {
    _refresh_pending();
    const std::int64_t m = project ? editor::model::count_edits(*project) : 0;
    btn.at("corrections")
        ->setText(m > 0 ? u8(EDITS_TEXT) + " (" + QString::fromStdString(pages::thousands(m)) + ")" : u8(EDITS_TEXT));
}

void MainWindow::_refresh_pending() {
    for (QTableView* grid : {results->grid, data->grid}) {
        // A missing grid and a model of another kind both give null here and are passed over.
        auto* model = grid ? dynamic_cast<models::LazyQueryModel*>(grid->model()) : nullptr;
        if (!model) continue;
        model->reload_pending();
        // Makes the attached view lay out its rows again, so the reloaded marks show.
        emit model->layoutChanged();
    }
}

void MainWindow::_edits_changed() {
    corrections->refresh();
    // The total of edits in the project, not just those saved last.
    const std::int64_t m = project ? editor::model::count_edits(*project) : 0;
    statusBar()->showMessage(QString::fromStdString(pages::thousands(m)) + u8(m == 1 ? EDITS_SAVED_ONE : EDITS_SAVED),
                             EDITS_SAVED_MS);
}

void MainWindow::global_search(const QString& term) {
    if (!project) return;
    SearchDialog dialog(*project, this, term);
    // A dialog accepted without a choice counts as cancelled: the current page stays.
    if (pages::_exec(dialog) != QDialog::Accepted || !dialog.choice) return;
    const auto [table, text] = *dialog.choice;
    go("data");
    data->show_search(table, text);
}

}  // namespace velmora_saft::ui::main_window
