// Corrections from a grid: a typed cell and the row correction dialog.
#include <algorithm>

#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/ui/edit_dialog.h"
#include "velmora_saft/ui/pages.h"

namespace velmora_saft::ui::pages {

namespace M = editor::model;

models::EditOutcome inline_edit(QWidget* parent, core::store::Project& project, const models::Source& src,
                                const std::string& text) {
    M::Edit e;
    try {
        // The edit is declared outside the try because every later step works on it, while the
        // handler covers only its building.
        e = M::make_edit(project, src.table, src.row, src.field, text);
    } catch (const M::EditError& err) {
        _box(BoxKind::Information, parent, QString::fromUtf8(T_CORRECT), QString::fromUtf8(err.what()));
        // A plain false, unlike refusal(), does not ask the grid to keep the typed text.
        return false;
    }
    // Never rounded behind the user's back: "1.677" may well mean 1677.
    if (const auto refusal = models::_decimals_refusal(text, e.kind)) {
        _box(BoxKind::Warning, parent, QString::fromUtf8(T_REFUSED), QString::fromStdString(*refusal));
        return models::EditOutcome::refusal();
    }
    // The value the file already holds: nothing to store, nothing to say.
    if (e.new_ == e.old.value_or(std::string())) return false;
    const M::Validation v = M::validate(project, e);
    if (v.error) {
        _box(BoxKind::Warning, parent, QString::fromUtf8(T_REFUSED), QString::fromStdString(*v.error));
        return models::EditOutcome::refusal();
    }
    // All warnings go into one question, parted by blank lines, and SAVE_ANYWAY brings its own
    // blank line. Any answer but Yes, closing the box included, leaves the project unchanged.
    if (!v.warnings.empty()) {
        std::string question;
        for (const auto& w : v.warnings) question += (question.empty() ? "" : "\n\n") + w;
        question += SAVE_ANYWAY;
        if (_box(BoxKind::Question, parent, QString::fromUtf8(T_CHECK), QString::fromStdString(question)) !=
            QMessageBox::Yes)
            return false;
    }
    M::save_edit(project, e);
    models::_drop_note_twins(project, e);
    return true;
}

bool edit_record(QWidget* parent, core::store::Project& project, const Record& rec) {
    const auto t = rec.find("_table");
    const auto r = rec.find("_row");
    // The order of the tests matters: the iterator first, then the type, and only then as_text().
    // A text that names no table of RECORD_TAG is no record either.
    const bool is_record =
        t != rec.end() && t->second.type() == core::ValueType::Text &&
        std::any_of(M::RECORD_TAG.begin(), M::RECORD_TAG.end(), [&](const auto& rt) { return rt.table == t->second.as_text(); });
    const std::optional<std::int64_t> row = r != rec.end() ? _as_int(r->second) : std::nullopt;
    if (!is_record || !row) {
        _box(BoxKind::Information, parent, QString::fromUtf8(T_CORRECT), QString::fromUtf8(NO_RECORD));
        return false;
    }
    edit_dialog::EditDialog dialog(project, t->second.as_text(), *row, parent);
    const int result = _exec(dialog);
    // An accepted dialog that saved nothing also gives false, so the caller does not reload for
    // it.
    return result == QDialog::Accepted && dialog.saved() != 0;
}

}  // namespace velmora_saft::ui::pages
