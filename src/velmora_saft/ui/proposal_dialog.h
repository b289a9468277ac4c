#pragma once
// The dialog that lists what one automatic fix proposes and adds the whole batch to the pending
// corrections. The proposals and the save run off the GUI thread (through run_busy, on a cursor
// of their own), so a batch of 200 000 never freezes the window.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QDialog>

#include "velmora_saft/core/value.h"
#include "velmora_saft/editor/fixes.h"
#include "velmora_saft/editor/model.h"

class QLabel;
class QPushButton;
class QTableView;

namespace velmora_saft::core::store {
class Project;
}

namespace velmora_saft::ui::proposal_dialog {

using editor::model::Edit;

// Shown as the current value of a correction that adds a missing element.
inline constexpr std::string_view MISSING_OLD = "— lipsește; se adaugă —";
// Rows the grid shows at most; the save still takes the whole batch.
inline constexpr std::size_t SHOWN = 50000;

// "1.234" for 1234: "." between groups of three digits.
std::string grouped(std::int64_t n);

// "<n> corecturi propuse", the batch sentence when the batch is full, the problem count.
std::string info_line(std::size_t proposals, std::size_t problems);

// "Linia XML", "Câmp", "Valoare actuală", "Valoare nouă" of the first `cap` corrections; no
// columns at all when there is nothing to show.
core::Frame _proposal_frame(const std::vector<Edit>& edits, std::size_t cap = SHOWN);

class ProposalDialog : public QDialog {
    Q_OBJECT

public:
    // Fetches the batch during construction; an error of the query reaches the caller.
    ProposalDialog(core::store::Project& project, const editor::fixes::Fix& fix, QWidget* parent = nullptr);

    core::store::Project& project;
    std::int64_t saved = 0;   // corrections added; 0 until a save succeeds
    std::vector<Edit> edits;  // the whole batch, in the order propose gives

    QLabel* info = nullptr;
    QTableView* grid = nullptr;
    QPushButton* btn_add = nullptr;

    // Stores the whole batch in one bulk save, then accepts. An error leaves the dialog open.
    void _save();
};

}  // namespace velmora_saft::ui::proposal_dialog
