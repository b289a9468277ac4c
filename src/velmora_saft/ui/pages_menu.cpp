// The right-click menu of the grids over a project query.
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPointer>
#include <QTableView>

#include "velmora_saft/core/store.h"
#include "velmora_saft/ui/pages.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/xml_viewer.h"

namespace velmora_saft::ui::pages {

void grid_menu(QWidget* parent, QTableView* grid, ProjectGetter project_getter, std::function<void()> after_edit) {
    // Qt emits customContextMenuRequested only under this policy.
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // The grid is also the context object, so the connection ends with it and the captured grid
    // pointer cannot dangle. parent is captured as a bare pointer and must live as long as the
    // grid. The getter is asked at each click, so a project opened or closed after this call is
    // taken into account.
    QObject::connect(grid, &QWidget::customContextMenuRequested, grid,
                     safety::guarded(
                         [parent, grid, project_getter = std::move(project_getter),
                          after_edit = std::move(after_edit)](const QPoint& pos) {
                             _show_grid_menu(parent, grid, project_getter, after_edit, pos);
                         },
                         "meniul tabelului"));
}

void _show_grid_menu(QWidget* parent, QTableView* grid, const ProjectGetter& project_getter,
                     const std::function<void()>& after_edit, const QPoint& pos) {
    const QModelIndex index = grid->indexAt(pos);
    auto* model = qobject_cast<models::LazyQueryModel*>(grid->model());
    core::store::Project* project = project_getter ? project_getter() : nullptr;
    if (!index.isValid() || !model || !project) return;

    QMenu menu(grid);
    const QString shown = model->data(index, Qt::DisplayRole).toString();
    // Maps the shown column to the column of the query. A negative entry has no raw value behind
    // it, so the term then comes from the shown text. Otherwise the raw value is used: an amount
    // displayed as "1.234,50" is searched as "1234.5", the way the XML writes it.
    const int col = model->visible().at(static_cast<std::size_t>(index.column()));
    const std::string term = col >= 0 ? search_term(model->raw(index.row(), static_cast<std::size_t>(col)))
                                      : search_term(Value(shown.toStdString()));
    // Null when the top-level window offers no whole-file search; the entry is then shown
    // disabled.
    auto* host = dynamic_cast<GlobalSearchHost*>(grid->window());

    QAction* copy = menu.addAction(QString::fromUtf8(M_COPY));
    copy->setEnabled(!shown.isEmpty());
    QAction* search = menu.addAction(QString::fromUtf8(M_SEARCH_A) + QString::fromStdString(_menu_term(term)) +
                                     QString::fromUtf8(M_SEARCH_B));
    search->setEnabled(!term.empty() && host != nullptr);
    menu.addSeparator();
    QAction* cell = menu.addAction(QString::fromUtf8(M_CELL));
    cell->setEnabled(model->flags(index).testFlag(Qt::ItemIsEditable));
    QAction* row = menu.addAction(QString::fromUtf8(M_ROW));
    menu.addSeparator();
    QAction* xml = menu.addAction(QString::fromUtf8(M_XML));

    const QPoint global = grid->viewport()->mapToGlobal(pos);
    // The actions belong to the menu on the stack, so the chosen pointer is good only for the
    // comparisons below. It is null when the menu is closed without a choice.
    QAction* chosen = seams().menu ? seams().menu(menu, global) : menu.exec(global);
    if (!chosen) return;
    // The dialogs below are modal, but the model may still be replaced by what they trigger.
    const QPointer<models::LazyQueryModel> alive(model);
    if (chosen == copy) {
        QApplication::clipboard()->setText(shown);
    } else if (chosen == search) {
        if (host) host->global_search(QString::fromStdString(term));
    } else if (chosen == cell) {
        grid->edit(index);
    } else if (chosen == row) {
        if (edit_record(parent, *project, model->row_dict(index.row()))) {
            // The pointer turns null if the model was destroyed while the dialog ran. The reload
            // is then skipped, but after_edit still runs because the corrections are stored.
            if (alive) {
                model->reload_pending();
                // Makes the view lay out and paint its rows again from the reloaded state;
                // after_edit follows, so it finds the grid already up to date.
                emit model->layoutChanged();
            }
            if (after_edit) after_edit();
        }
    } else if (chosen == xml) {
        open_xml_at(parent, *project, model->row_dict(index.row()));
    }
}

}  // namespace velmora_saft::ui::pages
