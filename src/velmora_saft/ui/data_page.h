#pragma once
// The data screen: the file's sections with their row and problem counts, and one section at a
// time in a paged grid with a text search, a one-column filter and "only flagged rows". Each reload
// orders the chosen rows once, into a keys table built behind the busy dialog; scrolling then reads
// pages by row number. Two keys tables alternate so that the grid on screen keeps reading its own
// while the next one is built.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <QModelIndex>
#include <QString>
#include <QWidget>

#include "velmora_saft/ui/data_query.h"
#include "velmora_saft/ui/models.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableView;

namespace velmora_saft::core::schema {
struct Table;
}
namespace velmora_saft::core::store {
class Project;
}

namespace velmora_saft::ui::pages {

inline constexpr const char* KEYS_PREFIX = "_data_view_keys_";
inline constexpr const char* CHOOSE_COLUMN = "(alege)";
inline constexpr const char* ONLY_ISSUES = "Doar rândurile cu probleme";
inline constexpr int DATA_COLUMN_WIDTH = 260;

// Per table, the rows flagged in _issues, a flagged VAT row counted on its line; empty on any
// error (a project on which the tests never ran has no _issues).
std::map<std::string, std::int64_t> problem_counts(core::store::Project& project);

class DataPage : public QWidget {
    Q_OBJECT
public:
    DataPage();

    // Lists the project's non-empty sections and opens the default one (the ledger when listed),
    // with no filter: the previous project's search, tick and column filter are cleared.
    void load(core::store::Project* project);
    // Opens `table` filtered by `term` (from the whole-file search); nothing for an unlisted table.
    void show_search(const std::string& table, const QString& term);
    // Refills the column chooser for another section; keeps it for the same one.
    void _sync_col_filter(const core::schema::Table& t, bool has_tax);
    // Turns the current section and the filters into a keys table and a new grid model.
    void _load();
    // After a reload: a new section starts at its first column; the current cell is on row 0 at
    // the first column in view.
    void _start_view(bool new_section);
    // A typed cell: stored as a pending correction when the checks and the user agree.
    models::EditOutcome _inline_edit(const models::Source& src, const std::string& text);
    // The grid row's line in its XML file.
    void _show_xml(const QModelIndex& index);

    // The column chosen in col_filter; none on "(alege)".
    std::optional<ColumnRef> _chosen_column() const;

    core::store::Project* project = nullptr;
    QListWidget* sections = nullptr;
    QLabel* title = nullptr;
    QLineEdit* search = nullptr;
    QCheckBox* only_issues = nullptr;
    QComboBox* col_filter = nullptr;
    QLineEdit* col_value = nullptr;
    QPushButton* btn_xml = nullptr;
    QLabel* count = nullptr;
    QTableView* grid = nullptr;
    std::optional<std::string> _filter_section;
    std::optional<int> _keys_turn;
    // The search and column texts the grid on screen is filtered by: emptying a box that held one
    // (its clear button) reloads without it.
    std::string _applied_search;
    std::string _applied_value;

signals:
    void edits_changed();
};

}  // namespace velmora_saft::ui::pages
