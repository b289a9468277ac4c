/*
 * Builds the data screen and turns its section list and filter boxes into one grid model per
 * reload. User actions, a new project and a whole-file search lead to _load, which reads the
 * widgets into a DataFilters, has keys_query write the SQL, stores the matching rows in a keys
 * table behind the busy dialog and puts a LazyQueryModel over that table into the grid. The code
 * that sets widgets itself blocks their signals, so that a change of several boxes costs one
 * query. _filter_section, _keys_turn and the two _applied_ texts carry the state from one reload
 * to the next.
 */
#include "velmora_saft/ui/data_page.h"

#include <algorithm>
#include <exception>

#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/ui/busy.h"
#include "velmora_saft/ui/flow_layout.h"
#include "velmora_saft/ui/grid.h"
#include "velmora_saft/ui/pages.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/theme.h"
#include "velmora_saft/ui/widgets.h"
#include "velmora_saft/ui/xml_viewer.h"

namespace velmora_saft::ui::pages {

namespace schema = core::schema;
using theme::Brand;
using widgets::label;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }
QString qs(const std::string& s) { return QString::fromStdString(s); }
// A box holding only spaces gives an empty text here and so counts as no filter.
std::string stripped(const QLineEdit* e) { return std::string(core::text::strip(e->text().toStdString())); }

bool screen_hidden(std::string_view name) {
    return std::find(schema::SCREEN_HIDDEN.begin(), schema::SCREEN_HIDDEN.end(), name) != schema::SCREEN_HIDDEN.end();
}

constexpr const char* PROBLEMS_SQL =
    "SELECT tbl, COUNT(DISTINCT r) FROM ("
    "SELECT _table AS tbl, _row AS r FROM _issues WHERE _table <> 'tax_info' "
    "UNION ALL "
    "SELECT t._ptable, t._parent FROM _issues i JOIN tax_info t ON i._table = 'tax_info' AND t._row = i._row"
    ") GROUP BY tbl";

constexpr const char* LEGEND =
    "<span style='background:#FDE2E1;color:#B42318;'>&nbsp;valoare semnalată de un test&nbsp;</span>&nbsp; "
    "<span style='background:#FEF0C7;'>&nbsp;informație lipsă&nbsp;</span>&nbsp; "
    "<span style='background:#DCFCE7;color:#166534;'>&nbsp;corectat (în listă)&nbsp;</span>";

constexpr const char* HINT =
    "Dublu-clic pe o celulă o corectează direct (coloanele marcate ✎). Clic dreapta: fereastra completă de "
    "corectare sau rândul din XML. Tabelul încarcă datele pe măsură ce derulați, deci merge și cu milioane de "
    "rânduri.";

}  // namespace

std::map<std::string, std::int64_t> problem_counts(core::store::Project& project) {
    std::map<std::string, std::int64_t> out;
    try {
        for (const auto& r : project.con.query(PROBLEMS_SQL).rows)
            if (!r[0].is_null()) out[r[0].to_string()] = r[1].as_int();
    } catch (const std::exception&) {
        out.clear();  // no _issues: listed without problem counts
    }
    return out;
}

// Only builds and connects the widgets; project is still null here, so each slot has to cope with
// that until load has run.
DataPage::DataPage() {
    setObjectName(QStringLiteral("page"));
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(24, 18, 24, 18);
    root->setSpacing(14);

    auto* left = new QVBoxLayout();
    left->addWidget(label(u("Secțiunile fișierului"), QStringLiteral("h2")));
    sections = new QListWidget();
    sections->setFixedWidth(300);
    // A long section name wraps in the list, never hidden beyond a sideways scroll.
    sections->setWordWrap(true);
    sections->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    left->addWidget(sections, 1);
    root->addLayout(left);

    auto* right = new QVBoxLayout();
    title = label({}, QStringLiteral("h2"), true);
    right->addWidget(title);

    // Wraps onto a second line where the page is narrow.
    auto* filters = new widgets::FlowLayout(nullptr, 6);
    search = new QLineEdit();
    search->setPlaceholderText(u("Caută în toate coloanele (cont, partener, factură, sumă…)"));
    search->setClearButtonEnabled(true);
    search->setMinimumWidth(180);
    search->setMaximumWidth(420);
    filters->addWidget(search);
    auto* go = new QPushButton(u("Caută"));
    filters->addWidget(go);
    only_issues = new QCheckBox(u(ONLY_ISSUES));
    only_issues->setToolTip(u("Arată doar rândurile semnalate de teste (coloana „Probleme”)"));
    filters->addWidget(only_issues);
    filters->addWidget(label(u("Coloană:"), QStringLiteral("muted")));
    col_filter = new QComboBox();
    col_filter->setMinimumWidth(150);
    col_filter->setToolTip(u("Filtrează rândurile după valoarea dintr-o singură coloană"));
    filters->addWidget(col_filter);
    col_value = new QLineEdit();
    col_value->setPlaceholderText(u("valoare în coloană…"));
    col_value->setClearButtonEnabled(true);
    col_value->setMaximumWidth(200);
    filters->addWidget(col_value);
    btn_xml = new QPushButton(u("Vezi în XML"));
    filters->addWidget(btn_xml);
    right->addLayout(filters);

    count = label({}, QStringLiteral("muted"), true);
    count->setTextFormat(Qt::PlainText);  // it quotes the typed term
    right->addWidget(count);
    right->addWidget(label(u(LEGEND), QStringLiteral("muted"), true));
    grid = grid::table_view();
    grid->setEditTriggers(EDIT_TRIGGERS);
    right->addWidget(grid, 1);
    right->addWidget(label(u(HINT), QStringLiteral("muted"), true));
    root->addLayout(right, 1);

    // Only these user actions reload; the page's own changes are made with signals blocked.
    const auto reload = [this] { return safety::guarded([this] { _load(); }, "Datele fișierului"); };
    // reload is a factory: every reload() makes a fresh slot around _load, which is why it is
    // called here and not passed by name.
    connect(sections, &QListWidget::currentItemChanged, this, reload());
    connect(search, &QLineEdit::returnPressed, this, reload());
    connect(go, &QPushButton::clicked, this, reload());
    connect(only_issues, &QCheckBox::toggled, this, reload());
    // A column without a value filters nothing, so choosing one reloads only when a value is
    // already typed. Going back to "(alege)" with a value in the box also reloads, and the column
    // filter drops out.
    connect(col_filter, &QComboBox::currentIndexChanged, this, safety::guarded([this] {
                if (!stripped(col_value).empty()) _load();
            }, "Datele fișierului"));
    connect(col_value, &QLineEdit::returnPressed, this, reload());
    // Emptied boxes (the ⊗ button) drop their filter at once.
    connect(search, &QLineEdit::textChanged, this, safety::guarded([this](const QString& text) {
                // textChanged fires on every keystroke. The test on the applied text lets a term
                // that was typed and deleted without Enter pass without a query.
                if (text.isEmpty() && !_applied_search.empty()) _load();
            }, "Datele fișierului"));
    connect(col_value, &QLineEdit::textChanged, this, safety::guarded([this](const QString& text) {
                // _applied_value is empty when the value was typed with no column chosen, so
                // emptying the box then costs no reload.
                if (text.isEmpty() && !_applied_value.empty()) _load();
            }, "Datele fișierului"));
    // The button works on the current cell, which _start_view places on the first row after each
    // reload that finds rows; no click in the grid is needed first.
    connect(btn_xml, &QPushButton::clicked, this,
            safety::guarded([this] { _show_xml(grid->currentIndex()); }, "Vezi în XML"));
    // The menu gets a function for the project, not the pointer itself, because the pointer is
    // null now and changes with each load.
    grid_menu(this, grid, [this] { return project; }, [this] { emit edits_changed(); });
}

// p must not be null, since it is dereferenced below, and it must stay alive while the page shows
// it: the page and the grid's model go on reading through it.
void DataPage::load(core::store::Project* p) {
    project = p;
    {
        // A filter of the previous file must not make this one look empty.
        const QSignalBlocker b1(search), b2(only_issues), b3(col_value);
        search->clear();
        only_issues->setChecked(false);
        col_value->clear();
        _applied_search.clear();
        _applied_value.clear();
        // Forgetting the section makes the next _load treat even a table of the same name as new:
        // the column chooser is refilled and the grid scrolls back to its first column.
        _filter_section.reset();
    }
    {
        // Clearing the list and choosing a row both change the current item. With signals blocked
        // neither starts a reload, and the single _load at the end does the work.
        const QSignalBlocker block(sections);
        sections->clear();
        const auto problems = problem_counts(*project);
        int ledger = -1;
        for (const schema::Table* t : schema::ALL_TABLES) {
            if (screen_hidden(t->name)) continue;
            const std::int64_t n = project->count(t->name);
            if (n == 0) continue;
            std::string text = t->label + "\n" + counted(n, "rând", "rânduri");
            auto* item = new QListWidgetItem();
            if (const auto k = problems.find(t->name); k != problems.end() && k->second > 0) {
                text += "  ·  ⚠ " + thousands(k->second) + " cu probleme";
                item->setForeground(QBrush(QColor(Brand::ALERT)));
            }
            item->setText(qs(text));
            // The table name travels with the item, as the visible text is a label with counts.
            // _load and show_search both find the section through this role.
            item->setData(Qt::UserRole, qs(t->name));
            // Read before addItem, the count is the index this item is about to get. Empty tables
            // are skipped, so a position in ALL_TABLES would not serve as a list row.
            if (t->name == "gl_entries") ledger = sections->count();
            sections->addItem(item);
        }
        if (sections->count() > 0) sections->setCurrentRow(ledger >= 0 ? ledger : 0);
    }
    if (sections->count() > 0) _load();
}

void DataPage::show_search(const std::string& table, const QString& term) {
    int row = -1;
    for (int i = 0; i < sections->count(); ++i)
        if (sections->item(i)->data(Qt::UserRole).toString().toStdString() == table) row = i;
    // Leaves before a box is touched, so a table that is not listed keeps both the filters and the
    // grid as they were.
    if (row < 0) return;
    {
        const QSignalBlocker block(only_issues);
        only_issues->setChecked(false);
    }
    {
        const QSignalBlocker block(search);
        search->setText(term);
    }
    {
        // Without the block, a change of row would run _load through currentItemChanged and the
        // call below would run it a second time.
        const QSignalBlocker block(sections);
        sections->setCurrentRow(row);
    }
    _load();
}

void DataPage::_sync_col_filter(const schema::Table& t, bool has_tax) {
    // Reloads of the same section stop here, so the chosen column and its value survive a new
    // search or a tick.
    if (_filter_section == t.name) return;
    _filter_section = t.name;
    {
        const QSignalBlocker block(col_filter);
        col_filter->clear();
        // The first entry added to an emptied combo box becomes the current one, so a new section
        // starts with no column chosen. Its empty data is what _chosen_column recognises.
        col_filter->addItem(u(CHOOSE_COLUMN), QVariant());
        // The entry keeps (alias, column); the SQL is made, quoted, when the filter is applied.
        for (const ColumnRef& c : search_columns(t, has_tax))
            col_filter->addItem(qs(c.column), QStringList{qs(c.alias), qs(c.column)});
    }
    const QSignalBlocker block(col_value);  // called from _load: no second reload
    col_value->clear();
}

// A real entry holds exactly two strings, alias and column. The "(alege)" entry, or no entry at
// all, converts to an empty list and gives no column.
std::optional<ColumnRef> DataPage::_chosen_column() const {
    const QStringList ref = col_filter->currentData().toStringList();
    if (ref.size() != 2) return std::nullopt;
    return ColumnRef{ref[0].toStdString(), ref[1].toStdString()};
}

void DataPage::_load() {
    QListWidgetItem* item = sections->currentItem();
    if (item == nullptr || project == nullptr) return;
    const schema::Table& t = schema::by_name(item->data(Qt::UserRole).toString().toStdString());
    title->setText(qs(t.label));
    const bool has_tax = schema::is_tax_parent(t.name);
    // Has to be read before _sync_col_filter, which sets _filter_section to this table and would
    // make the answer false every time.
    const bool new_section = _filter_section != t.name;
    // Comes before the filters are read: for a new section it empties the column value, which
    // would otherwise be applied to a table it was not typed for.
    _sync_col_filter(t, has_tax);

    DataFilters f;
    f.search = stripped(search);
    f.column = _chosen_column();
    f.value = stripped(col_value);
    f.only_issues = only_issues->isChecked();
    const KeysQuery q = keys_query(t, f);

    // The grid on screen reads the other table while this one is built; after a failure the turn
    // goes back, so the next reload never rebuilds what the grid reads.
    const std::optional<int> previous = _keys_turn;
    // The turn flips between 0 and 1. With no previous turn, value_or(1) gives 1 - 1 = 0, so the
    // first table is _data_view_keys_0, the next _data_view_keys_1, then 0 again.
    _keys_turn = 1 - previous.value_or(1);
    const std::string keys = KEYS_PREFIX + std::to_string(*_keys_turn);

    models::LazyQueryModel* model = nullptr;
    try {
        core::store::Project* p = project;
        // The job takes copies of the query and the table name, opens its own cursor and touches
        // no widget, so it depends on nothing that the page may change meanwhile.
        widgets::run_busy(this, u(q.filtered ? "Caut rândurile…" : "Încarc secțiunea…"), [p, q, keys] {
            core::db::Connection cursor = p->con.cursor();
            models::build_keys(cursor, q.sql, keys, q.params);
        });
        models::LazyOptions o;
        o.source_table = t.name;
        o.rule_titles = rule_titles();
        o.keys = models::KeysOption{std::nullopt, keys};
        // The filter is not repeated in this SQL: the keys table already holds the matching rows
        // in their order. The model has no parent yet and gets one only once nothing in this block
        // can fail.
        model = new models::LazyQueryModel(*project, schema::line_with_tax_sql(t.name, {.technical = true, .keys = keys}),
                                           nullptr, std::move(o));
    } catch (const std::exception&) {
        // Must precede the untick below, since the reload it starts works out its own turn from
        // this value.
        _keys_turn = previous;
        if (only_issues->isChecked()) {
            // Unticking reloads once more without the problems condition (a project without
            // _issues answers a tick this way).
            only_issues->setChecked(false);
            // The reload started by the untick has already settled the grid, the title and the
            // count. Going on would empty what it has just shown.
            return;
        }
        // Not the previous section's rows under the new title: the grid and the count go empty.
        safety::_write(safety::trace_of(std::current_exception(), "Datele fișierului: " + t.name));
        grid::replace_model(grid, nullptr);
        count->clear();
        return;
    }
    if (has_tax) title->setText(qs(t.label + "  ·  cu informațiile de TVA pe linie (TaxInformation)"));
    model->setParent(grid);
    // Typed cells come back through this hook, so a correction made in the grid is announced by
    // edits_changed like one made from the menu.
    model->on_edit = [this](const models::Source& src, const std::string& text) { return _inline_edit(src, text); };
    grid::replace_model(grid, model);
    grid::fit_columns(grid, DATA_COLUMN_WIDTH);
    // Runs once the new model is in the view and its columns are fitted, because it asks the view
    // which column lies at the left edge.
    _start_view(new_section);

    const std::int64_t shown = model->count();
    _applied_search = f.search;
    // Records what was really applied, not what the box holds: a value without a column had no
    // effect.
    _applied_value = f.column ? f.value : std::string();
    std::string line = counted(shown, "rând", "rânduri");
    if (!f.search.empty()) line += (shown == 1 ? " care conține „" : " care conțin „") + f.search + "”";
    if (f.only_issues) line += " cu probleme";
    const std::int64_t total = project->count(t.name);
    // Two lines with two VAT blocks each show as 4 rows against 2 lines in the XML, and the note
    // explains the gap. Under a filter the two numbers differ anyway, so the note is left out.
    if (has_tax && !q.filtered && model->count() != total)
        line += "  ·  " + counted(total, "linie în XML", "linii în XML") +
                "; liniile cu mai multe blocuri de TVA (TaxInformation) apar pe câte un rând pentru "
                "fiecare bloc";
    count->setText(qs(line));
}

void DataPage::_start_view(bool new_section) {
    // The view keeps its sideways scroll across models: another section's columns would sit
    // under the pointer where the user expects this one's first.
    if (new_section) grid->horizontalScrollBar()->setValue(0);
    QAbstractItemModel* model = grid->model();
    if (model == nullptr || model->rowCount() == 0) return;
    // columnAt gives -1 when no column lies at the left edge; the loop then takes the first column
    // that is not hidden.
    int column = grid->columnAt(0);
    for (int c = 0; column < 0 && c < model->columnCount(); ++c)
        if (!grid->isColumnHidden(c)) column = c;
    // NoUpdate moves the current cell without selecting anything, so the keyboard and the XML
    // button have a starting point while no row looks chosen.
    if (column >= 0)
        grid->selectionModel()->setCurrentIndex(model->index(0, column), QItemSelectionModel::NoUpdate);
}

models::EditOutcome DataPage::_inline_edit(const models::Source& src, const std::string& text) {
    if (project == nullptr) return false;
    const models::EditOutcome stored = inline_edit(this, *project, src, text);
    // Sent only for a correction that was recorded; a refused or cancelled one changes nothing for
    // the listeners. The outcome goes back to the model in both cases.
    if (stored.recorded) emit edits_changed();
    return stored;
}

void DataPage::_show_xml(const QModelIndex& index) {
    // The cast gives null when the grid has no model, as after a failed load, and the request is
    // then dropped.
    auto* model = qobject_cast<models::LazyQueryModel*>(grid->model());
    if (model == nullptr || !index.isValid() || project == nullptr) return;
    open_xml_at(this, *project, model->row_dict(index.row()));
}

}  // namespace velmora_saft::ui::pages
