#pragma once
// The dialog that corrects one record of the analysis: the record and its VAT blocks and analysis
// dimensions to choose from, a form of the fields with their current values (in the file's form)
// and live checks, and an expert tab with every leaf of the record read from the XML file. Nothing
// is written to the file: the corrections go to the project's pending list, all or nothing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>
#include <QMessageBox>
#include <QString>

#include "velmora_saft/editor/model.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace velmora_saft::core::store {
class Project;
}

namespace velmora_saft::ui::edit_dialog {

using editor::model::Edit;

inline constexpr const char* TITLE = "Corectează înregistrarea";
inline constexpr const char* MISSING_FILE = "Fișierul original nu mai există; modul expert nu e disponibil.";
inline constexpr const char* UNREADABLE = "Înregistrarea nu a putut fi citită din fișier (fișier pe o singură linie?).";
inline constexpr const char* BAD_FRAGMENT = "Fragment XML necitibil: ";
inline constexpr const char* EXPERT_ONLY = "se corectează în modul expert";
// A field and an expert row that name one element: the store would keep only one of the two.
inline constexpr const char* TWICE = ": același element are o valoare nouă și în modul expert (";
inline constexpr const char* TWICE_END = "); completați-l într-un singur loc.";

// A label for check messages: empty, word-wrapped, 11 px.
QLabel* _ok_label();

// Shows a blocking error ("✖ ", alert colour), else the warnings ("⚠ ", warning colour), else
// nothing (the style kept).
void _set_msg(QLabel* lab, const std::optional<std::string>& err, const std::vector<std::string>& warns);

// The leaf's element name: the last path step without its "[k]".
std::string _element_name(std::string_view path);
// An expert path as a field's path names it: "[1]" (a first occurrence) dropped from every step.
std::string _first_path(std::string_view path);

class EditDialog : public QDialog {
    Q_OBJECT
public:
    // (parent, icon, title, text): a message box. Qt's static boxes by default; tests answer it.
    using Notify = std::function<void(QWidget*, QMessageBox::Icon, const QString&, const QString&)>;
    static Notify notify;

    // `table` is a key of RECORD_TAG and `row` a _row of it. Query failures reach the caller.
    EditDialog(core::store::Project& project, std::string table, std::int64_t row, QWidget* parent = nullptr);

    // How many corrections the dialog added; 0 until a successful save, and after a cancel.
    int saved() const { return saved_; }

    struct Item {
        std::string table;
        std::int64_t row = 0;
        std::string label;
    };
    struct Field {
        std::string column;
        QLineEdit* input = nullptr;
        QLabel* msg = nullptr;
        std::string current;  // the value as the file holds it; "" when the record lacks the field
    };
    struct ExpertRow {
        std::string path;
        std::string current;
        QLineEdit* input = nullptr;
        QTreeWidgetItem* item = nullptr;
        std::string parent;
        bool missing = false;  // the record lacks the element: saving adds it
    };

    // Read-only views for the screens and tests.
    const std::vector<Item>& items() const { return items_; }
    const std::pair<std::string, std::int64_t>& cur() const { return cur_; }
    const std::vector<Field>& fields() const { return fields_; }
    const Field* field(std::string_view column) const;
    const std::vector<ExpertRow>& expert_rows() const { return expert_rows_; }
    QComboBox* records() const { return records_; }
    QTabWidget* tabs() const { return tabs_; }
    QTreeWidget* tree() const { return tree_; }
    QLabel* expert_msg() const { return expert_msg_; }
    QLineEdit* note() const { return note_; }
    QPushButton* btn_add() const { return btn_add_; }

    // Shows item i of items(): the fields form, then the expert tab.
    void _load(int i);
    // The live check of one field; the correction when nothing blocks it.
    std::optional<Edit> _check(const std::string& col);
    void _load_expert(const std::string& table, std::int64_t row);
    void _check_expert(QLineEdit* ed, const std::string& p, const std::string& parent, QTreeWidgetItem* it);
    // Adds every typed value as one batch, or none; closes only when the batch was stored.
    void _save();

private:
    core::store::Project& project_;
    int saved_ = 0;
    QComboBox* records_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QScrollArea* form_host_ = nullptr;
    QWidget* expert_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QLabel* expert_msg_ = nullptr;
    QLineEdit* note_ = nullptr;
    QPushButton* btn_add_ = nullptr;
    std::vector<Item> items_;
    std::pair<std::string, std::int64_t> cur_;
    std::vector<Field> fields_;
    std::vector<ExpertRow> expert_rows_;
};

}  // namespace velmora_saft::ui::edit_dialog
