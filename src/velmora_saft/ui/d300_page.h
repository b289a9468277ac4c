#pragma once
// The D300 screen: the VAT return rebuilt from the project four ways (ANAF mapping, accounts,
// ledger against invoices, invoices alone), one tab each. The simulations are costly, so they run
// only while the screen is shown, once per project handed to it, behind the busy dialog.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QString>
#include <QWidget>

#include "velmora_saft/fiscal/d300.h"
#include "velmora_saft/ui/models.h"

class QLabel;
class QShowEvent;
class QTabWidget;
class QTableView;
class QVBoxLayout;

namespace velmora_saft::core::store {
class Project;
}

namespace velmora_saft::ui::pages {

// What one computation hands to the screen: the four simulations of one project.
struct D300PageData {
    fiscal::d300::D300Form form;           // anaf_form
    fiscal::d300::D300Form inv;            // invoice_form
    fiscal::d300::D300AccountCheck acc;    // by_accounts, checked against `form`
    fiscal::d300::D300Comparison c;        // compare
};

// The three KPI cards of a tab: for each key ("col", "ded", "bal", in that order) the card's value
// label of every source, in the sources' order.
struct KpiRow {
    using Values = std::vector<std::pair<QString, QLabel*>>;
    std::vector<std::pair<std::string, Values>> cards;

    // The value label of `source` in the card `key`; throws std::out_of_range for unknown names.
    QLabel* at(std::string_view key, const QString& source) const;
};

inline constexpr const char* KPI_KEYS[] = {"col", "ded", "bal"};
inline constexpr const char* VALUE_SOURCE = "Valoare";
inline constexpr const char* KPI_NO_VALUE = "–";
inline constexpr const char* D300_BUSY = "Calculez simularea D300…";
// A difference above this many lei (strictly, on the value rounded to bani) is shown in red.
inline constexpr double DIFF_LIMIT = 1.0;

// A result table whose "Diferență…" columns turn red above one leu; otherwise a FrameModel.
class DiffFrameModel : public models::FrameModel {
    Q_OBJECT
public:
    using FrameModel::FrameModel;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

// Whether a difference (rounded half to even to two decimals first) is above DIFF_LIMIT; a value
// that is no number (null, a text in display form) is none.
std::optional<bool> _diff_alert(const core::Value& v);

class D300Page : public QWidget {
    Q_OBJECT
public:
    D300Page();

    // Records the project; computes at once when the page is on screen, else at the next show.
    void load(core::store::Project* project);
    // Computes the four simulations of `project` behind the busy dialog and shows them; nothing
    // without a project. An error of the computation reaches the caller; the figures stay.
    void refresh();
    // The computation job: one worker handle of `project` for the four operations, released when
    // the job ends. Runs off the GUI thread and touches no widget.
    static D300PageData compute(core::store::Project& project);
    // Fills the cards, the duplicates note and the eight grids from one computation.
    void _refresh(const D300PageData& data);

    // One row of three KPI cards at the end of `lay`; exactly three captions.
    static KpiRow _kpis(QVBoxLayout* lay, const std::vector<QString>& captions,
                        const std::vector<QString>& sources = {QString::fromUtf8(VALUE_SOURCE)});

    core::store::Project* project = nullptr;
    bool _stale = false;
    // The job refresh runs; replaceable so that tests can count or fail computations.
    std::function<D300PageData(core::store::Project&)> job = &D300Page::compute;

    QTabWidget* tabs = nullptr;
    QLabel* dup_note = nullptr;
    KpiRow k_anaf;
    QTableView* anaf_rows = nullptr;
    QTableView* acc_check = nullptr;
    QTableView* acc_vat = nullptr;
    QTableView* acc_detail = nullptr;
    KpiRow k;
    QTableView* rows = nullptr;
    QTableView* codes = nullptr;
    KpiRow k_inv;
    QTableView* inv_rows = nullptr;
    QTableView* inv_unmapped = nullptr;
    QWidget* inv_unmapped_box = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
};

}  // namespace velmora_saft::ui::pages
