#include "velmora_saft/ui/grid.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

namespace velmora_saft::ui::grid {

QTableView* table_view() {
    auto* t = new QTableView();
    t->setAlternatingRowColors(true);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    t->verticalHeader()->setVisible(false);
    t->horizontalHeader()->setStretchLastSection(false);
    t->horizontalHeader()->setDefaultSectionSize(COLUMN_WIDTH);
    t->setWordWrap(false);
    // Tab goes on to the next control; the arrows move between cells.
    t->setTabKeyNavigation(false);
    return t;
}

void fit_columns(QTableView* t, int max_width) {
    QHeaderView* h = t->horizontalHeader();
    h->setResizeContentsPrecision(FIT_ROWS);
    t->resizeColumnsToContents();
    for (int c = 0; c < h->count(); ++c)
        if (h->sectionSize(c) > max_width) h->resizeSection(c, max_width);
}

void replace_model(QTableView* t, QAbstractItemModel* model) {
    QAbstractItemModel* old = t->model();
    if (old == model) return;
    QItemSelectionModel* selection = t->selectionModel();  // not deleted by setModel
    t->setModel(model);
    if (selection) selection->deleteLater();
    if (old && old->parent() == t) old->deleteLater();
}

}  // namespace velmora_saft::ui::grid
