/*
 * Builds a dialog that collects corrections to one database row and its child rows and hands them
 * to the project as pending edits. The constructor lists the records; choosing one makes _load
 * rebuild the field form from the database, then _load_expert rebuild the tree from the XML
 * source. These two fill fields_ and expert_rows_, which point at inputs owned by the widgets just
 * built, while cur_ names the row that checks and saving refer to. Typing only marks the input
 * concerned; _save reads all inputs again and calls save_edits only when no value was refused.
 * Values typed for one record are gone once another is chosen, so each record is saved on its own.
 */
#include "velmora_saft/ui/edit_dialog.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/editor/xsd.h"
#include "velmora_saft/ui/fragment.h"
#include "velmora_saft/ui/models.h"
#include "velmora_saft/ui/proposal_dialog.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/theme.h"
#include "velmora_saft/ui/busy.h"
#include "velmora_saft/ui/widgets.h"

namespace velmora_saft::ui::edit_dialog {

namespace fs = std::filesystem;
namespace M = editor::model;
namespace S = core::schema;
using core::Value;
using proposal_dialog::MISSING_OLD;
using theme::Brand;

namespace {

const char* const INTRO =
    "Corectați valorile existente. Fișierul original nu se modifică: corecturile se adaugă în listă "
    "și se aplică la generarea copiei corectate.";
const char* const EXPERT_INTRO =
    "Toate elementele înregistrării, citite direct din fișierul XML. Valorile se verifică după tipul "
    "din schema XSD ANAF (lungime, zecimale, dată, valori permise).";

// The length goes along with the pointer, so the view need not end in a null byte.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The bytes stay in a named local because the view points into them; the stripped part is copied
// out before they go.
std::string trimmed(const QString& s) {
    const QByteArray bytes = s.toUtf8();
    return std::string(core::text::strip(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
}

// The value as the file writes it; its plain text when the kind's form does not apply to it.
std::string file_form(const Value& v, std::string_view kind) {
    try {
        return M::format_value(v, kind);
    } catch (const std::invalid_argument&) {
        return v.to_string();
    }
}

// Without a bracket find gives npos and substr keeps the whole step: "A[2]" becomes "A", "A" stays
// as it is.
std::string before_bracket(std::string_view step) { return std::string(step.substr(0, step.find('['))); }

// Whether a field the record lacks may be added to it: the schema allows it where it would go.
bool insertable(core::store::Project& project, const std::string& table, std::int64_t row, const std::string& col) {
    // The "x" is only a probe value: the edit exists to ask insert_problem about its place and is
    // dropped here, not saved. A field for which no edit can be made counts as not insertable.
    try {
        return !M::insert_problem(project, M::make_edit(project, table, row, col, "x"));
    } catch (const M::EditError&) {
        return false;
    }
}

// Leaves the schema allows under an element the fragment holds and the fragment lacks, in schema
// order per element; the table's own columns (the fields tab's) and the VAT blocks and analysis
// dimensions (records of their own in the chooser) are left out.
std::vector<fragment::Leaf> missing_leaves(const std::vector<fragment::Leaf>& leaves, std::string_view tag,
                                           const S::Table& table, const editor::xsd::Schema& xsd) {
    // An element of the fragment that has children, with the names of the children seen under it.
    struct Box {
        std::string path, plain, local;  // plain: the path without "[k]", as the columns name it
        std::set<std::string> kids;
    };
    // The root box exists before any leaf is read, so a record without leaves still gets its
    // missing children listed. The other boxes follow in the order the leaves first mention them.
    std::vector<Box> boxes{{"", "", std::string(tag), {}}};
    // Finds the box of a path or adds it. The reference must be used at once: the next box added
    // may move the vector's elements.
    auto box = [&](const std::string& path, const std::string& plain, const std::string& local) -> Box& {
        for (Box& b : boxes)
            if (b.path == path) return b;
        return boxes.emplace_back(Box{path, plain, local, {}});
    };
    // Enters every step of a path as a child of the box above it. For "A[2]/B" the root box gets
    // the child "A", then the box "A[2]" (plain and local "A") gets "B". Occurrences keep separate
    // boxes, since "A[1]" may hold a child that "A[2]" lacks. The last step is the leaf itself and
    // gets no box.
    for (const fragment::Leaf& leaf : leaves) {
        std::string at, plain, local(tag);
        for (std::size_t from = 0;;) {
            const std::size_t slash = leaf.path.find('/', from);
            const std::string step = leaf.path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            box(at, plain, local).kids.insert(before_bracket(step));
            if (slash == std::string::npos) break;
            local = before_bracket(step);
            at += (at.empty() ? "" : "/") + step;
            plain += (plain.empty() ? "" : "/") + local;
            from = slash + 1;
        }
    }
    // Columns whose path starts with "../" or "^" are passed over: the plain paths compared below
    // only go down from the record's element.
    std::set<std::string> own;
    for (const S::Col& c : table.cols)
        if (!c.path.starts_with("../") && !c.path.starts_with('^')) own.insert(c.path);
    std::vector<fragment::Leaf> out;
    for (const Box& b : boxes) {
        // The root is exempt: when such a block is itself the record shown, the root bears its
        // name and its missing leaves are wanted.
        if (!b.path.empty() && (b.local == "TaxInformation" || b.local == "Analysis")) continue;
        const auto list = xsd.children(b.local, b.kids);
        if (!list) continue;
        for (const auto& spec : *list) {
            if (b.kids.count(spec.name)) continue;
            // A sibling that is already present can rule this element out; siblings that are
            // merely allowed do not count.
            const bool excluded = std::any_of(list->begin(), list->end(), [&](const auto& other) {
                return b.kids.count(other.name) && spec.excludes(other);
            });
            // Only simple elements: a group would be added empty.
            if (excluded || xsd.lookup(spec.name, b.local).empty() || xsd.children(spec.name)) continue;
            // The comparison uses the path without occurrence numbers, so a column "A/B" keeps B
            // from being offered under "A[2]" as well as under "A[1]".
            if (own.count(b.plain.empty() ? spec.name : b.plain + "/" + spec.name)) continue;
            // The path keeps the occurrence number of its box, so the new element goes into that
            // very occurrence; the parent's name serves the later schema lookups.
            out.push_back({b.path.empty() ? spec.name : b.path + "/" + spec.name, std::string(), b.local});
        }
    }
    return out;
}

// Counts the "../" steps of a path: "../../X" gives 2, "X" gives 0.
int climbs(std::string_view path) {
    int n = 0;
    for (std::size_t at = path.find("../"); at != std::string_view::npos; at = path.find("../", at + 3)) ++n;
    return n;
}

}  // namespace

QLabel* _ok_label() {
    QLabel* lab = widgets::label(QString(), QString(), true);
    lab->setStyleSheet(QStringLiteral("font-size:11px;"));
    return lab;
}

// An error that is set but empty counts as none, so the warnings still get shown.
void _set_msg(QLabel* lab, const std::optional<std::string>& err, const std::vector<std::string>& warns) {
    if (err && !err->empty()) {
        lab->setText(QStringLiteral("✖ ") + q(*err));
        lab->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(Brand::ALERT));
    } else if (!warns.empty()) {
        QStringList parts;
        for (const auto& w : warns) parts << q(w);
        lab->setText(QStringLiteral("⚠ ") + parts.join(QLatin1Char(' ')));
        lab->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(Brand::WARN));
    } else {
        lab->setText(QString());
    }
}

// The bracket is looked for in the last step alone: "A[2]/B[3]" gives "B", "A[2]/B" gives "B" too.
std::string _element_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (const std::size_t bracket = last.find('['); bracket != std::string_view::npos) last = last.substr(0, bracket);
    return std::string(last);
}

// "A[1]/B[2]" becomes "A/B[2]". Only a step ending in exactly "[1]" is shortened, so "A[11]" is
// kept whole.
std::string _first_path(std::string_view path) {
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        std::string_view step = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (step.ends_with("[1]")) step.remove_suffix(3);
        out += step;
        if (slash == std::string_view::npos) return out;
        out += '/';
        start = slash + 1;
    }
}

// Icons other than Warning are shown as Information. The function is static, so replacing it
// changes the messages of every dialog.
EditDialog::Notify EditDialog::notify = [](QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                           const QString& text) {
    widgets::plain_box(parent, icon == QMessageBox::Warning ? QMessageBox::Warning : QMessageBox::Information, title,
                       text);
};

EditDialog::EditDialog(core::store::Project& project, std::string table, std::int64_t row, QWidget* parent)
    : QDialog(parent), project_(project) {
    setWindowTitle(QString::fromUtf8(TITLE));
    widgets::fit_to_screen(this, {900, 720});

    auto* lay = new QVBoxLayout(this);
    lay->addWidget(widgets::label(QString::fromUtf8(INTRO), QStringLiteral("muted"), true));
    records_ = new QComboBox;
    auto* chooser = new QHBoxLayout;
    chooser->addWidget(widgets::label(QStringLiteral("Înregistrarea:")));
    chooser->addWidget(records_, 1);
    lay->addLayout(chooser);

    tabs_ = new QTabWidget;
    form_host_ = new QScrollArea;
    form_host_->setWidgetResizable(true);
    tabs_->addTab(form_host_, QStringLiteral("Câmpuri"));
    expert_ = new QWidget;
    auto* expert_lay = new QVBoxLayout(expert_);
    expert_lay->addWidget(widgets::label(QString::fromUtf8(EXPERT_INTRO), QStringLiteral("muted"), true));
    tree_ = new QTreeWidget;
    tree_->setHeaderLabels({QStringLiteral("Element"), QStringLiteral("Valoare actuală"),
                            QStringLiteral("Valoare nouă"), QStringLiteral("Tip (XSD)")});
    // The tree serves as a flat list: each leaf is a top-level item named by its full path, so
    // there are no branches to open.
    tree_->setRootIsDecorated(false);
    tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree_->setColumnWidth(1, 200);
    tree_->setColumnWidth(2, 200);
    expert_lay->addWidget(tree_, 1);
    expert_msg_ = _ok_label();
    expert_lay->addWidget(expert_msg_);
    tabs_->addTab(expert_, QStringLiteral("Avansat (expert)"));
    lay->addWidget(tabs_, 1);

    note_ = new QLineEdit;
    note_->setPlaceholderText(QStringLiteral("Motivul corecturii (apare în jurnalul de corecturi)"));
    lay->addWidget(note_);
    auto* box = new QDialogButtonBox;
    btn_add_ = box->addButton(QStringLiteral("Adaugă în lista de corecturi"), QDialogButtonBox::AcceptRole);
    btn_add_->setObjectName(QStringLiteral("primary"));
    box->addButton(QStringLiteral("Renunță"), QDialogButtonBox::RejectRole);
    // The accepting button leads to _save and not straight to accept(), so the dialog stays open
    // when a value is refused.
    connect(box, &QDialogButtonBox::accepted, this, safety::guarded([this] { _save(); }, "corecturi"));
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(box);

    // The record, then its VAT blocks and analysis dimensions, each kind numbered from 1.
    const S::Table& own = *S::BY_NAME.at(table);
    // The record itself is item 0. The chooser is filled in the order of items_, because _load
    // takes the chooser's index as an index into that list.
    items_.push_back({table, row, std::string(own.short_name())});
    static const std::pair<const char*, const char*> CHILDREN[] = {
        {"tax_info", "Informații TVA"},
        {"analysis", "Dimensiune de gestiune (Analysis)"},
    };
    for (const auto& [child, caption] : CHILDREN) {
        const S::Table& t = *S::BY_NAME.at(child);
        // Leaves out a table without a parent column, and the record's own table, so a tax_info
        // row is not searched for further tax_info rows.
        if (!t.parent_col || t.name == table) continue;
        // The child is found by _ptable and _parent together, as a row number alone does not say
        // which table it belongs to. _row is named first and excluded from the star so that it
        // comes back once. A table name cannot be a bound parameter and is therefore quoted.
        const core::Frame rows = project_.sql(
            "SELECT _row, * EXCLUDE(_row, _file, _line, _parent, _ptable) FROM " + core::db::quote_ident(child) +
                " WHERE _ptable = ? AND _parent = ? ORDER BY _row",
            {Value(table), Value(row)});
        for (std::size_t i = 0; i < rows.size(); ++i) {
            auto text = [&](std::string_view col) { return rows.at(i, col).to_string(); };
            const std::string description =
                t.name == "tax_info"
                    ? text("TaxType") + " / " + text("TaxCode") + " / TVA " + models::fmt(rows.at(i, "TaxAmount"))
                    : text("AnalysisType") + " / " + text("AnalysisID");
            items_.push_back({child, rows.at(i, "_row").as_int(),
                              std::string(caption) + " " + std::to_string(i + 1) + ": " + description});
        }
    }
    // Filled before the signal is connected: QComboBox makes the first item added the current one
    // by itself, which would already call _load. The explicit _load(0) below does the first load
    // instead.
    for (const Item& it : items_) records_->addItem(q(it.label));
    // Qt reports -1 when no item is current; there is nothing to load then.
    connect(records_, &QComboBox::currentIndexChanged, this,
            safety::guarded([this](int i) { if (i >= 0) _load(i); }, "corecturi"));
    _load(0);
}

// Null for a column that is not on the form. The pointer leads into fields_ and holds only until
// the next _load, which empties that list.
const EditDialog::Field* EditDialog::field(std::string_view column) const {
    for (const Field& f : fields_)
        if (f.column == column) return &f;
    return nullptr;
}

// Replaces the form and the expert rows by those of item i; an index outside items_ throws. cur_
// is set before any input exists, since the live checks and _save build their edits from it.
void EditDialog::_load(int i) {
    const Item item = items_.at(static_cast<std::size_t>(i));
    cur_ = {item.table, item.row};
    const core::Frame record =
        project_.sql("SELECT * FROM " + core::db::quote_ident(item.table) + " WHERE _row = ?", {Value(item.row)});

    auto* form = new QWidget;
    auto* form_lay = new QFormLayout(form);
    form_lay->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Emptied before the old form is replaced below, so that no entry is left pointing at inputs
    // deleted with it.
    fields_.clear();

    const S::Table& t = *S::BY_NAME.at(item.table);
    const std::vector<std::string> editable = M::editable_columns(item.table);
    std::vector<const S::Col*> order;
    for (const S::Col& c : t.cols) order.push_back(&c);
    // Puts the record's own fields first, then those reached through "../", fewest climbs first,
    // and "^" paths last: "^Y", "../Z", "X" becomes "X", "../Z", "^Y". Being stable, the sort
    // keeps the table's column order among equals.
    std::stable_sort(order.begin(), order.end(), [](const S::Col* a, const S::Col* b) {
        const bool ja = a->path.starts_with('^'), jb = b->path.starts_with('^');
        if (ja != jb) return jb;
        return climbs(a->path) < climbs(b->path);
    });
    const editor::xsd::Schema& xsd = editor::xsd::schema();

    for (const S::Col* col : order) {
        // No row was found: the form stays empty, and rows[0] below must not be touched.
        if (record.empty()) break;
        const auto at = record.find(col->name);
        if (!at) continue;
        const Value& v = record.rows[0][*at];
        const bool can_edit = std::find(editable.begin(), editable.end(), col->name) != editable.end();
        // Only a NULL or a NaN is "no value": a text reading "None", "nan" or "NaT" is the file's.
        // A field the record lacks is offered when the schema lets the copy add it.
        const bool absent = M::_absent(v);
        // A value that is present gets a line even when it cannot be edited here, with its input
        // disabled. An absent one needs both conditions, and the insert probe runs only for an
        // editable column.
        if (absent && (!can_edit || !insertable(project_, item.table, item.row, col->name))) continue;
        const std::string kind(S::kind_name(col->kind));
        const std::string current = absent ? std::string() : file_form(v, kind);

        QLabel* now = widgets::label(q(absent ? std::string(MISSING_OLD) : current));
        now->setMinimumWidth(240);
        now->setTextInteractionFlags(Qt::TextSelectableByMouse);
        now->setStyleSheet(QStringLiteral("color:%1;").arg(Brand::MUTED));
        auto* input = new QLineEdit;
        input->setPlaceholderText(QStringLiteral("valoare nouă"));
        if (!can_edit) {
            input->setEnabled(false);
            input->setPlaceholderText(QString::fromUtf8(EXPERT_ONLY));
        } else {
            // Splits the path into the names the schema is asked with: "A/B/C" gives the name "C"
            // and the parent "B", "B/C" gives the same, and a bare "C" leaves the parent empty.
            const std::string path = M::column_spec(item.table, col->name).path;
            const std::size_t slash = path.rfind('/');
            const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            std::string parent;
            if (slash != std::string::npos) {
                const std::size_t before = path.rfind('/', slash - 1);
                parent = path.substr(before == std::string::npos ? 0 : before + 1,
                                     slash - (before == std::string::npos ? 0 : before + 1));
            }
            const auto [type, doc] = xsd.describe(name, parent);
            input->setToolTip(q(core::text::strip(type + "\n" + doc)));
        }
        auto* line = new QHBoxLayout;
        line->addWidget(now, 1);
        line->addWidget(widgets::label(QStringLiteral("→")));
        line->addWidget(input, 1);
        QLabel* msg = _ok_label();
        auto* block = new QVBoxLayout;
        block->setSpacing(2);
        block->addLayout(line);
        block->addWidget(msg);
        const std::string column = col->name;
        // The handler keeps a copy of the column's name and looks the field up when it runs; a
        // pointer into fields_ would go stale as the list grows in this loop.
        connect(input, &QLineEdit::textChanged, this, safety::guarded([this, column] { _check(column); }, "corecturi"));
        const std::string caption = col->name + (col->path.starts_with("../") ? " (tranzacție)" : "") + ":";
        form_lay->addRow(q(caption), block);
        fields_.push_back({column, input, msg, current});
    }
    form_host_->setWidget(form);  // the previous form goes, with whatever was typed in it
    _load_expert(item.table, item.row);
}

// Takes a field through the same steps as _save: make_edit, the decimals rule, then validate. A
// change to the steps here belongs there too, or the message under a field would differ from what
// saving says. Nothing is stored here.
std::optional<Edit> EditDialog::_check(const std::string& col) {
    const Field* f = field(col);
    if (!f) return std::nullopt;
    const QString text = f->input->text();
    // Blank text means "no new value", not "make the field empty", so it only clears the message.
    if (trimmed(text).empty()) {
        f->msg->setText(QString());
        return std::nullopt;
    }
    Edit e;
    try {
        // The text goes in as typed; trimming only decides whether the field counts as filled.
        e = M::make_edit(project_, cur_.first, cur_.second, col, text.toStdString());
    } catch (const M::EditError& err) {
        _set_msg(f->msg, std::string(err.what()), {});
        return std::nullopt;
    }
    // This rule depends on the kind of the field, which is known only once the edit is made.
    if (const auto refusal = models::_decimals_refusal(text.toStdString(), e.kind)) {
        _set_msg(f->msg, refusal, {});
        return std::nullopt;
    }
    // Warnings are shown but do not block: only an error withholds the edit.
    const M::Validation v = M::validate(project_, e);
    _set_msg(f->msg, v.error, v.warnings);
    if (v.error) return std::nullopt;
    return e;
}

// Starts by emptying the tree and expert_rows_ together, as the rows point at inputs the tree
// owns. Every early return below therefore leaves no expert rows, and _save then handles the
// form's fields alone.
void EditDialog::_load_expert(const std::string& table, std::int64_t row) {
    tree_->clear();
    expert_rows_.clear();
    const core::Frame pos =
        project_.sql("SELECT _file, _line FROM " + core::db::quote_ident(table) + " WHERE _row = ?", {Value(row)});
    const std::vector<std::string>& files = project_.meta().files;
    if (pos.empty() || files.empty()) return;
    const Value& file_v = pos.rows[0][0];
    const Value& line_v = pos.rows[0][1];
    // A row without a file number is taken to come from the first file of the list.
    const std::int64_t file = file_v.is_null() ? 0 : file_v.as_int();
    // An index past the list names no file of this project: never read another one instead.
    if (file < 0 || file >= static_cast<std::int64_t>(files.size()) ||
        !fs::exists(fs::path(files[static_cast<std::size_t>(file)]))) {
        expert_msg_->setText(QString::fromUtf8(MISSING_FILE));
        return;
    }
    const auto tag = M::record_tag(table);
    if (!tag) return;
    // The record's text is read from the file's start: never on the GUI thread.
    const fs::path source(files[static_cast<std::size_t>(file)]);
    const std::int64_t at = line_v.is_null() ? 0 : line_v.as_int();
    const std::string_view record = *tag;
    const auto text = widgets::run_busy(this, QStringLiteral("Citesc înregistrarea din fișier…"),
                                        [&] { return fragment::read_fragment(source, at, record); });
    if (!text) {
        expert_msg_->setText(QString::fromUtf8(UNREADABLE));
        return;
    }
    std::vector<fragment::Leaf> leaves;
    try {
        leaves = fragment::fragment_leaves(*text, project_.meta().namespace_);
    } catch (const fragment::FragmentError& e) {
        expert_msg_->setText(QString::fromUtf8(BAD_FRAGMENT) + QString::fromUtf8(e.what()));
        return;
    }
    const editor::xsd::Schema& xsd = editor::xsd::schema();
    // The leaves the record has, then those it lacks and may take.
    const std::size_t present = leaves.size();
    // missing_leaves returns a list of its own before the first push_back, so leaves may grow
    // inside the loop.
    for (fragment::Leaf& m : missing_leaves(leaves, *tag, *S::BY_NAME.at(table), xsd)) leaves.push_back(std::move(m));
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const fragment::Leaf& leaf = leaves[i];
        const bool missing = i >= present;
        const auto [type, doc] = xsd.describe(_element_name(leaf.path), leaf.parent);
        auto* it = new QTreeWidgetItem(
            QStringList{q(leaf.path), missing ? q(MISSING_OLD) : q(leaf.value), QString(), q(type)});
        // The type column is narrow: the whole description, with the documentation, on hover.
        it->setToolTip(3, q(core::text::strip(type + "\n" + doc)));
        tree_->addTopLevelItem(it);
        auto* ed = new QLineEdit;
        ed->setPlaceholderText(QStringLiteral("—"));
        // Rows tall enough for the input, whose cell loses the list's item padding (5 px above and below).
        it->setSizeHint(2, QSize(0, ed->sizeHint().height() + 2 * 5 + 4));
        // Path and parent are captured as copies, since leaves ends with this method while the
        // input lives on.
        connect(ed, &QLineEdit::textChanged, this,
                safety::guarded([this, ed, p = leaf.path, parent = leaf.parent, it] { _check_expert(ed, p, parent, it); },
                                "corecturi"));
        // The item has to be in the tree already for this to work; the tree takes ownership of the
        // input.
        tree_->setItemWidget(it, 2, ed);
        expert_rows_.push_back({leaf.path, leaf.value, ed, it, leaf.parent, missing});
    }
}

// Checks one value against the schema alone. Whether a form field already names the same element
// is found out only in _save.
void EditDialog::_check_expert(QLineEdit* ed, const std::string& p, const std::string& parent, QTreeWidgetItem* it) {
    const std::string value = trimmed(ed->text());
    if (value.empty()) {
        ed->setStyleSheet(QString());
        it->setToolTip(2, QString());
        return;
    }
    const auto reason = editor::xsd::schema().check(_element_name(p), value, parent);
    ed->setStyleSheet(QStringLiteral("border:1px solid %1;").arg(reason ? Brand::ALERT : Brand::OK));
    it->setToolTip(2, reason ? q(*reason) : QString());
    // One label serves all rows and tells about the row typed in last; the border and the tooltip
    // keep each row's own result.
    expert_msg_->setText(reason ? q(p + ": " + *reason) : QString());
    expert_msg_->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(Brand::ALERT));
}

// Goes through the form, then the expert rows, and gathers every refusal instead of stopping at
// the first, so the user sees them all in one message. Nothing reaches the project until both
// passes are over.
void EditDialog::_save() {
    std::vector<Edit> edits;
    QStringList errors;
    const std::string note = trimmed(note_->text());

    for (const Field& f : fields_) {
        const QString text = f.input->text();
        if (trimmed(text).empty()) continue;
        Edit e;
        try {
            e = M::make_edit(project_, cur_.first, cur_.second, f.column, text.toStdString(),
                             M::MakeOptions{.source = "manual", .note = note});
        } catch (const M::EditError& err) {
            errors << q(f.column + ": " + err.what());
            continue;
        }
        if (const auto refusal = models::_decimals_refusal(text.toStdString(), e.kind)) {
            errors << q(f.column + ": " + *refusal);
            continue;
        }
        const M::Validation v = M::validate(project_, e);
        if (v.error) errors << q(f.column + ": " + *v.error);
        else edits.push_back(std::move(e));
    }

    // Marks where the form's edits end. Twins are searched only before this point, so expert edits
    // are not compared with one another.
    const std::size_t field_edits = edits.size();
    const editor::xsd::Schema& xsd = editor::xsd::schema();
    for (const ExpertRow& r : expert_rows_) {
        const std::string value = trimmed(r.input->text());
        if (value.empty()) continue;
        // A missing element passes no old value at all, because "" is also what an element that is
        // present but empty would give.
        Edit e = M::make_expert_edit(project_, cur_.first, cur_.second, 0, r.path,
                                     r.missing ? std::nullopt : std::optional<std::string>(r.current), value, note);
        // Cannot drop a missing element: its current text is "" and a blank value was skipped
        // above.
        if (value == r.current) continue;  // unchanged: dropped without a word
        // One target holds one pending correction: a field typed for the same element would be
        // silently replaced by this one.
        const std::string first = _first_path(r.path);
        // An expert path "A[1]/B" becomes "A/B" and meets a form edit of that path, while "A[2]/B"
        // is another element and passes. Edits with a nonzero up are passed over even if the path
        // reads the same. The iterators are taken anew for every row, since push_back below may
        // move the edits.
        const auto twin = std::find_if(edits.begin(), edits.begin() + static_cast<std::ptrdiff_t>(field_edits),
                                       [&](const Edit& f) { return f.up == 0 && f.path == first; });
        if (twin != edits.begin() + static_cast<std::ptrdiff_t>(field_edits))
            errors << q(twin->column + TWICE + r.path + TWICE_END);
        else if (const auto reason = xsd.check(_element_name(r.path), value, r.parent))
            errors << q(r.path + ": " + *reason);
        else
            edits.push_back(std::move(e));
    }

    // One refused value holds back the whole batch, and the dialog stays open with everything
    // typed still in place.
    if (!errors.isEmpty()) {
        notify(this, QMessageBox::Warning, QStringLiteral("Corecturi invalide"), errors.join(QLatin1Char('\n')));
        return;
    }
    // Reached when all inputs are blank, and also when the expert values typed merely repeat the
    // current ones.
    if (edits.empty()) {
        notify(this, QMessageBox::Information, QStringLiteral("Nimic de adăugat"),
               QStringLiteral("Completați cel puțin o valoare nouă."));
        return;
    }
    // The steps after this rely on the batch being stored: if save_edits throws, no twins are
    // dropped, saved_ keeps its value and the dialog is not accepted.
    saved_ = static_cast<int>(M::save_edits(project_, edits));
    for (const Edit& e : edits) models::_drop_note_twins(project_, e);
    accept();
}

}  // namespace velmora_saft::ui::edit_dialog
