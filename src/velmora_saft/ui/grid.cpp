#include "velmora_saft/ui/grid.h"

#include <optional>
#include <utility>

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

#include "velmora_saft/ui/models.h"

namespace velmora_saft::ui::grid {

namespace {

// The cell editor of every grid: a typed text the model refused is not thrown away; the editor
// opens again on the same cell with the text as typed, the focus in it, for the user to mend.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (line != nullptr && retry_ && retry_->first == index) {
            line->setText(retry_->second);
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        QStyledItemDelegate::setModelData(editor, model, index);
        auto* lazy = qobject_cast<models::LazyQueryModel*>(model);
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (lazy == nullptr || line == nullptr || !lazy->_take_refusal()) return;
        // Posted: it runs once the view has closed this editor.
        const QPointer<QAbstractItemView> view(qobject_cast<QAbstractItemView*>(parent()));
        const QPointer<const CellDelegate> self(this);
        const QPersistentModelIndex at(index);
        const QString typed = line->text();
        QMetaObject::invokeMethod(parent(), [view, self, at, typed] {
            if (!view || !self || !at.isValid() || view->model() != at.model()) return;
            const QModelIndex cell = view->model()->index(at.row(), at.column());
            self->retry_.emplace(at, typed);
            view->setCurrentIndex(cell);
            view->edit(cell);
            self->retry_.reset();
        }, Qt::QueuedConnection);
    }

private:
    mutable std::optional<std::pair<QPersistentModelIndex, QString>> retry_;
};

}  // namespace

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
    t->setItemDelegate(new CellDelegate(t));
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
