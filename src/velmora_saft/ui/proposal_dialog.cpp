/*
 * Shows the corrections that one fix proposes and, on acceptance, stores them all in one go. The
 * constructor searches for them on a worker project behind a busy display, so the list is complete
 * before the dialog can be shown. It keeps the corrections in edits and gives the grid a separate
 * text table made from them, which a cap may shorten. Accepting runs _save, which hands those same
 * edits to a second worker project, leaves the stored count in saved and closes the dialog.
 * Rejecting closes it with nothing stored.
 */
#include "velmora_saft/ui/proposal_dialog.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/ui/busy.h"
#include "velmora_saft/ui/grid.h"
#include "velmora_saft/ui/models.h"
#include "velmora_saft/ui/pages.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/widgets.h"

namespace velmora_saft::ui::proposal_dialog {

namespace num = core::num;
using core::Value;
using core::ValueType;

namespace {

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

std::string grouped(std::int64_t n) { return num::group_thousands(num::integer(n), '.'); }

std::string info_line(std::size_t proposals, std::size_t problems) {
    std::string s = pages::counted(static_cast<std::int64_t>(proposals), "corectură propusă", "corecturi propuse");
    // BATCH is also the limit given to propose, so reaching it is read as a full lot. A lot that
    // happens to hold exactly that many shows the hint too, since the count alone cannot tell the
    // two cases apart.
    if (static_cast<std::int64_t>(proposals) >= editor::fixes::BATCH)
        s += " (primul lot de " + grouped(editor::fixes::BATCH) +
             "; după ce le adăugați, apăsați din nou „Corecturi propuse” pentru următorul lot)";
    // No problems add nothing to the line. 1 gives "1 rând nu poate fi…", 21 gives "21 de rânduri
    // nu pot fi…".
    if (problems > 0)
        s += " · " + pages::counted(static_cast<std::int64_t>(problems), "rând nu poate fi corectat automat",
                                    "rânduri nu pot fi corectate automat", false);
    return s;
}

core::Frame _proposal_frame(const std::vector<Edit>& edits, std::size_t cap) {
    core::Frame f;
    // Without edits the frame has no columns either, not just no rows.
    if (edits.empty()) return f;
    f.columns = {"Linia XML", "Câmp", "Valoare actuală", "Valoare nouă"};
    f.types = {ValueType::Int, ValueType::Text, ValueType::Text, ValueType::Text};
    // The cap shortens only this table; the edits passed in stay whole and are what gets saved.
    const std::size_t n = std::min(edits.size(), cap);
    f.rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Edit& e = edits[i];
        // A missing old value shows as MISSING_OLD, which keeps it apart from one that is present
        // but empty, shown as an empty cell.
        f.rows.push_back({Value(e.anchor_line), Value(e.column), Value(e.old ? *e.old : std::string(MISSING_OLD)),
                          Value(e.new_)});
    }
    return f;
}

ProposalDialog::ProposalDialog(core::store::Project& p, const editor::fixes::Fix& fix, QWidget* parent)
    : QDialog(parent), project(p) {
    setWindowTitle(QStringLiteral("Corecturi propuse"));
    widgets::fit_to_screen(this, {980, 640});
    auto* lay = new QVBoxLayout(this);
    auto* title = widgets::label(qs(fix.title), QStringLiteral("h2"));
    title->setTextFormat(Qt::PlainText);
    lay->addWidget(title);
    auto* explanation = widgets::label(qs(fix.explanation), {}, true);
    explanation->setTextFormat(Qt::PlainText);
    lay->addWidget(explanation);

    // The query, the building of up to BATCH corrections and of the shown table run on a cursor
    // of their own (the tax-code view attached), never on the window's connection.
    struct Batch {
        editor::model::BuiltEdits built;
        core::Frame shown;
    };
    // The busy display is tied to parent because this dialog is still under construction. The task
    // holds p and fix by reference, which works since run_busy hands back the finished result
    // before the constructor goes on.
    Batch batch = widgets::run_busy(parent, QStringLiteral("Caut corecturile propuse…"), [&p, &fix] {
        const std::unique_ptr<core::store::Project> cur = p.worker();
        Batch b{editor::fixes::propose(*cur, fix, editor::fixes::BATCH), {}};
        // The table is built from the edits while they are still in the batch; they are moved out
        // only after the task has ended.
        b.shown = _proposal_frame(b.built.edits);
        return b;
    });
    edits = std::move(batch.built.edits);

    // The problems are still in the batch: only the edits were moved out of it. The counts come
    // from the full lists, not from the rows shown.
    info = widgets::label(qs(info_line(edits.size(), batch.built.problems.size())), QStringLiteral("muted"));
    lay->addWidget(info);

    grid = grid::table_view();
    // setModel does not take ownership, so the model gets the grid as its parent and is deleted
    // with it.
    grid->setModel(new models::FrameModel(std::move(batch.shown), grid));
    grid::fit_columns(grid);
    lay->addWidget(grid, 1);

    lay->addWidget(widgets::label(
        QStringLiteral("Verificați lista. Corecturile se adaugă în lista de corecturi și se aplică doar la generarea "
                       "copiei corectate; le puteți șterge oricând de acolo."),
        QStringLiteral("muted"), true));

    auto* box = new QDialogButtonBox();
    btn_add = box->addButton(QStringLiteral("Adaugă toate (") + qs(grouped(static_cast<std::int64_t>(edits.size()))) +
                                 QStringLiteral(")"),
                             QDialogButtonBox::AcceptRole);
    btn_add->setObjectName(QStringLiteral("primary"));
    // With nothing proposed the button reads 0 and stays disabled, so an empty batch cannot be
    // saved from here.
    btn_add->setEnabled(!edits.empty());
    box->addButton(QStringLiteral("Renunță"), QDialogButtonBox::RejectRole);
    // A failed save goes to the error handler; the dialog stays open with nothing saved.
    connect(box, &QDialogButtonBox::accepted, this, safety::guarded([this] { _save(); }, "corecturi propuse"));
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(box);
}

void ProposalDialog::_save() {
    core::store::Project& p = project;
    const std::vector<Edit>& batch = edits;
    // The task reads edits by reference, so they must not change until run_busy returns.
    const std::int64_t n = widgets::run_busy(this, QStringLiteral("Adaug corecturile…"), [&p, &batch] {
        const std::unique_ptr<core::store::Project> cur = p.worker();
        return editor::model::save_edits(*cur, batch);
    });
    // Set only once save_edits has returned, and before accept(), so a caller that sees the dialog
    // accepted can read the final count.
    saved = n;
    accept();
}

}  // namespace velmora_saft::ui::proposal_dialog
