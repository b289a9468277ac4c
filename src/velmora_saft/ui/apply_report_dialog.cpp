#include "velmora_saft/ui/apply_report_dialog.h"

#include <set>
#include <string_view>

#include <QDialogButtonBox>
#include <QLabel>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

#include "velmora_saft/core/text.h"
#include "velmora_saft/ui/grid.h"
#include "velmora_saft/ui/models.h"
#include "velmora_saft/ui/pages.h"
#include "velmora_saft/ui/proposal_dialog.h"
#include "velmora_saft/ui/widgets.h"

namespace velmora_saft::ui::apply_report_dialog {

using core::Value;
using core::ValueType;

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString path_text(const std::filesystem::path& p) { return qs(p.string()); }

// A label that shows its text as it is: paths may hold characters Qt would read as markup.
QLabel* plain(const QString& text, const QString& name = {}) {
    QLabel* l = widgets::label(text, name, true);
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

}  // namespace

std::vector<std::int64_t> output_order(const ApplyReport& rep, const std::vector<editor::model::Edit>& edits) {
    std::vector<std::int64_t> order;
    std::set<std::int64_t> seen;
    for (const auto& e : edits)
        if (rep.outputs.count(e.file) && seen.insert(e.file).second) order.push_back(e.file);
    for (const auto& [i, path] : rep.outputs)
        if (seen.insert(i).second) order.push_back(i);
    return order;
}

core::Frame _refused_frame(const ApplyReport& rep) {
    core::Frame f;
    f.columns = {"Linia XML", "Câmp", "Valoare nouă", "Motiv"};
    f.types = {ValueType::Int, ValueType::Text, ValueType::Text, ValueType::Text};
    f.rows.reserve(rep.refused.size());
    for (const auto& [e, reason] : rep.refused)
        f.rows.push_back({Value(editor::model::named_line(e)), Value(e.column), Value(e.new_), Value(reason)});
    return f;
}

ApplyReportDialog::ApplyReportDialog(const ApplyReport& rep, QWidget* parent, const std::vector<std::int64_t>& order)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Fișierul corectat"));
    widgets::fit_to_screen(this, {820, 520});
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(widgets::label(
        qs(pages::counted(static_cast<std::int64_t>(rep.applied.size()), "corectură aplicată", "corecturi aplicate")),
        QStringLiteral("h2")));

    std::vector<std::int64_t> files = order;
    if (files.empty())
        for (const auto& [i, path] : rep.outputs) files.push_back(i);
    // The copies' names scroll in their own area: a modular declaration's twelve months never push
    // the button below a laptop's screen.
    auto* names = new QWidget();
    auto* names_lay = new QVBoxLayout(names);
    names_lay->setContentsMargins(0, 0, 0, 0);
    for (const std::int64_t i : files) {
        const auto out = rep.outputs.find(i);
        if (out == rep.outputs.end()) continue;
        names_lay->addWidget(plain(QStringLiteral("Fișier: ") + path_text(out->second)));
        const auto log = rep.logs.find(i);
        names_lay->addWidget(plain(QStringLiteral("Jurnalul corecturilor: ") +
                                 (log != rep.logs.end() ? path_text(log->second) : QString()),
                             QStringLiteral("muted")));
    }

    const bool listed = names_lay->count() > 0;
    if (listed) {
        auto* area = new QScrollArea();
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setWidget(names);
        // The names take the free height when no refused list shares it, at the area's top.
        names_lay->addStretch(1);
        lay->addWidget(area, rep.refused.empty() ? 1 : 0);
    } else {
        delete names;
    }

    if (!rep.refused.empty()) {
        lay->addWidget(widgets::label(qs(pages::counted(static_cast<std::int64_t>(rep.refused.size()),
                                                        "corectură refuzată:", "corecturi refuzate:", false)),
                                      QStringLiteral("h2")));
        grid = grid::table_view();
        grid->setModel(new models::FrameModel(_refused_frame(rep), grid));
        grid::fit_columns(grid, REFUSED_MAX_WIDTH);
        lay->addWidget(grid, 1);
    }
    if (!rep.outputs.empty())
        lay->addWidget(widgets::label(
            QStringLiteral("Copia corectată se analizează acum automat, ca să vedeți scorul nou."),
            QStringLiteral("muted"), true));
    // Without a grid the content stays at the top; with one, the grid takes the free height
    // (a stretch beside it would halve the refused list and leave a blank band under the note).
    if (!grid && (!listed || !rep.refused.empty())) lay->addStretch(1);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    lay->addWidget(box);
}

}  // namespace velmora_saft::ui::apply_report_dialog
