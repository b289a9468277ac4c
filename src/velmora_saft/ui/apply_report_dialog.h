#pragma once
// What writing the corrected copies did: corrections applied, each copy and its change log,
// corrections refused with their reasons.
#include <cstdint>
#include <vector>

#include <QDialog>

#include "velmora_saft/core/value.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/editor/patcher.h"

class QTableView;

namespace velmora_saft::ui::apply_report_dialog {

using editor::patcher::ApplyReport;

// The refused column may grow this wide before it is cut.
inline constexpr int REFUSED_MAX_WIDTH = 520;

// The files of `outputs` in the order the writer handled them: the order in which each file
// index first occurs in `edits`, then any other output in ascending index.
std::vector<std::int64_t> output_order(const ApplyReport& rep, const std::vector<editor::model::Edit>& edits);

// "Linia XML", "Câmp", "Valoare nouă", "Motiv" of every refused correction, in report order.
core::Frame _refused_frame(const ApplyReport& rep);

class ApplyReportDialog : public QDialog {
    Q_OBJECT

public:
    // `order` lists the copies' file indices; empty: ascending index.
    explicit ApplyReportDialog(const ApplyReport& rep, QWidget* parent = nullptr,
                               const std::vector<std::int64_t>& order = {});

    QTableView* grid = nullptr;  // the refused corrections; none when nothing was refused
};

}  // namespace velmora_saft::ui::apply_report_dialog
