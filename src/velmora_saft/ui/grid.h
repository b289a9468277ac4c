#pragma once
// The standard grid of the application: one look for every table view, and column fitting that
// measures only the rows near the view, so it stays cheap over a paged model of millions of rows.
class QAbstractItemModel;
class QTableView;

namespace velmora_saft::ui::grid {

inline constexpr int ROW_HEIGHT = 26;
inline constexpr int COLUMN_WIDTH = 130;
inline constexpr int FIT_ROWS = 60;
inline constexpr int MAX_COLUMN_WIDTH = 320;

// A new grid with the standard settings, without model or parent; the caller sets the model,
// edit triggers, menus and signals. Its cell editor opens again on a text a LazyQueryModel refused
// (LazyQueryModel::_take_refusal), as typed, for the user to mend.
QTableView* table_view();

// Sizes the columns to their contents (at most FIT_ROWS rows measured), then narrows every column
// wider than max_width to max_width. Call after the model is set and whenever it is replaced.
void fit_columns(QTableView* t, int max_width = MAX_COLUMN_WIDTH);

// Sets `model` on the grid; the previous model, when the grid owned it, goes with deleteLater (the
// view may still be inside a call of it).
void replace_model(QTableView* t, QAbstractItemModel* model);

}  // namespace velmora_saft::ui::grid
