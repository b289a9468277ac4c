/*
 * Builds the four-tab page of simulated D300 returns, computes the figures behind a busy dialog
 * and writes them into cards and grids. Loading a project marks the figures stale; a refresh then
 * runs at once on a visible page or after the next show, and hands one D300PageData to the code
 * that fills the widgets. The constructor creates every label and grid first, because the filling
 * code uses them without checks. Card labels are found again by key and source text, so both sides
 * must use the same strings. Grids and cards mark a difference after rounding it to two decimals
 * and comparing it with DIFF_LIMIT.
 */
#include "velmora_saft/ui/d300_page.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include <QBrush>
#include <QColor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QHeaderView>
#include <QShowEvent>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/ui/busy.h"
#include "velmora_saft/ui/grid.h"
#include "velmora_saft/ui/pages.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/theme.h"
#include "velmora_saft/ui/widgets.h"

namespace velmora_saft::ui::pages {

namespace d300 = fiscal::d300;
namespace num = core::num;
using core::Value;
using core::ValueType;
using theme::Brand;
using widgets::label;

namespace {

// The literals here hold Romanian letters and signs as UTF-8 bytes, so they are decoded as UTF-8
// explicitly.
QString u(const char* s) { return QString::fromUtf8(s); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

// A tab's body: as high as its layout needs at least at its width (the notes wrapped, the grids at
// their floor), not as it would like; a scroll area asks a body with wrapped texts for the latter.
class TabBody : public QWidget {
public:
    // Without a layout it answers -1, as a plain QWidget does when its height does not depend on
    // its width.
    int heightForWidth(int w) const override { return layout() ? layout()->minimumHeightForWidth(w) : -1; }
};

// The body in a frameless scroll area: a low window scrolls the tab, never the page, and where the
// window has the room the body fills the tab as before.
QScrollArea* scrolled(QWidget* body) {
    // Created without a parent; the tab widget takes the area over when the constructor adds it as
    // a tab.
    auto* area = new QScrollArea();
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);  // its controls are the stops; it scrolls to the focused one
    // Lets the area stretch the body to the viewport; otherwise the body would keep its own size
    // and the grids would gain nothing from a taller window.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area owns the body from here on, so the caller's pointer needs no delete.
    area->setWidget(body);
    return area;
}

// A tab's page: a vertical layout with the tabs' margins.
QVBoxLayout* tab_layout(QWidget* w) {
    auto* lay = new QVBoxLayout(w);
    lay->setContentsMargins(4, 10, 4, 4);
    return lay;
}

// A heading over a grid, without margins.
QWidget* titled(const char* heading, QTableView* grid) {
    // The box has no parent yet; the layout or splitter it is added to adopts it, and the grid
    // becomes its child through the inner layout.
    auto* w = new QWidget();
    auto* lay = new QVBoxLayout(w);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(label(u(heading), QStringLiteral("h2")));
    lay->addWidget(grid);
    return w;
}

// `text` may hold rich text such as <b>; a null `sheet` leaves the label with the look it was
// created with.
QLabel* note(const char* text, const char* sheet = nullptr) {
    QLabel* l = label(u(text), {}, true);
    if (sheet) l->setStyleSheet(u(sheet));
    return l;
}

// Puts a new DiffFrameModel over `df` on `grid` (the grid owns it) and fits the columns.
void show_frame(QTableView* grid, const core::Frame& df, int max_width) {
    // The model goes in before the fit, since column widths have to be measured on the new
    // contents and not on those being replaced.
    grid::replace_model(grid, new DiffFrameModel(df, grid));
    grid::fit_columns(grid, max_width);
}

// The order is a contract: caption i, KPI_KEYS[i] and element i of figures() describe the same
// amount, and they are paired by index alone.
constexpr const char* CAPTIONS[] = {"TVA colectată", "TVA deductibilă", "De plată (+) / de recuperat (−)"};

std::vector<QString> captions() { return {u(CAPTIONS[0]), u(CAPTIONS[1]), u(CAPTIONS[2])}; }

// The three figures of a simulation in card order.
template <class T>
std::array<double, 3> figures(const T& s) {
    // Works on any result with these three members, which lets the ledger, invoice and comparison
    // results fill their cards through the same loop.
    return {s.collected, s.deductible, s.balance};
}

// These three texts are both the captions shown on the cards of the third tab and the keys by
// which _refresh finds the labels again.
constexpr const char* SRC_GL = "Jurnal (GL)";
constexpr const char* SRC_INV = "Facturi";
constexpr const char* SRC_DIFF = "Diferență";

}  // namespace

// Searches the cards by key, then the lines of that card by source. A miss throws instead of
// returning null, which is why callers use the label directly; a source text that differs by one
// letter from the one given to _kpis ends here as out_of_range.
QLabel* KpiRow::at(std::string_view key, const QString& source) const {
    for (const auto& [k, values] : cards) {
        if (k != key) continue;
        for (const auto& [s, l] : values)
            if (s == source) return l;
    }
    throw std::out_of_range("no KPI value " + std::string(key) + "/" + source.toStdString());
}

// ---- difference colouring -------------------------------------------------------------------

std::optional<bool> _diff_alert(const Value& v) {
    // The answer has three states: none for a cell that is not a number, false for a difference
    // within the limit and true for one beyond it. The model treats none and false differently.
    double x = 0.0;
    switch (v.type()) {
        case ValueType::Null: return std::nullopt;
        case ValueType::Text: {
            // A plain decimal with a point; the display form ("1.234,50") is not a number here.
            const std::string_view t = core::text::strip(v.as_text());
            // Digits grouped with an underscore, such as "1_000", are turned away here whatever
            // the check before it says.
            if (!models::_looks_num(t) || t.find('_') != std::string_view::npos) return std::nullopt;
            std::string_view digits = t;
            // std::from_chars accepts a leading minus but no plus, so "+2.50" is parsed as "2.50".
            if (digits.starts_with('+')) digits.remove_prefix(1);
            const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), x);
            // The whole text must be consumed. For "1.234,50" the parser would stop at the comma
            // with 1.234, and that partial value must not be taken for the difference; a number
            // out of range for a double gives none too.
            if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
            break;
        }
        default:
            // Booleans take the numeric path along with the number types; any other type gives no
            // colour.
            if (!v.is_number() && v.type() != ValueType::Bool) return std::nullopt;
            x = v.as_double();
    }
    // Rounded to bani first: a difference shown as 1,00 is never red.
    return std::fabs(num::round_half_even(x, 2)) > DIFF_LIMIT;
}

// Overrides only the text colour, and only in columns whose name starts with "Diferență"; other
// roles and columns are answered by FrameModel.
QVariant DiffFrameModel::data(const QModelIndex& index, int role) const {
    if (role == Qt::ForegroundRole && index.isValid()) {
        const auto r = static_cast<std::size_t>(index.row()), c = static_cast<std::size_t>(index.column());
        // Both the column list and the row itself are checked for length, so a row shorter than
        // the header falls through to the base model instead of being read past its end.
        if (c < df.columns.size() && r < df.rows.size() && c < df.rows[r].size() &&
            df.columns[c].starts_with("Diferență")) {
            const auto alert = _diff_alert(df.rows[r][c]);
            // An empty answer ends the matter for a cell that is not a number: the view uses its
            // default colour and the base model is not asked. A number within the limit does go on
            // to the base model.
            if (!alert) return {};
            if (*alert) return QBrush(QColor(Brand::ALERT));
        }
    }
    return FrameModel::data(index, role);
}

// ---- page -----------------------------------------------------------------------------------

KpiRow D300Page::_kpis(QVBoxLayout* lay, const std::vector<QString>& captions, const std::vector<QString>& sources) {
    // Each caption takes the key at its own index, so another count would leave a card missing or
    // read past KPI_KEYS. The check precedes the first allocation, so a refused call leaves no
    // widgets behind.
    if (captions.size() != std::size(KPI_KEYS))
        throw std::invalid_argument("a KPI row has exactly three captions");
    auto* row = new QHBoxLayout();
    KpiRow out;
    for (std::size_t i = 0; i < captions.size(); ++i) {
        QFrame* c = widgets::card();
        auto* v = new QVBoxLayout(c);
        v->setContentsMargins(16, 10, 16, 10);
        v->addWidget(label(captions[i], QStringLiteral("kpiLabel")));
        KpiRow::Values values;
        for (const QString& source : sources) {
            auto* line = new QHBoxLayout();
            // With one source its name would say nothing, so the line shows just the figure; the
            // name is still stored below as the lookup key.
            if (sources.size() > 1) line->addWidget(label(source, QStringLiteral("muted")));
            line->addStretch(1);
            // Holds the placeholder until the first refresh, so a page not yet computed shows no
            // figure that could be read as zero.
            QLabel* value = label(u(KPI_NO_VALUE));
            value->setStyleSheet(QStringLiteral("font-size:16px;font-weight:700;"));
            line->addWidget(value);
            v->addLayout(line);
            // The stored pointer is for lookup and does not own the label, which belongs to the
            // card's widget tree.
            values.emplace_back(source, value);
        }
        out.cards.emplace_back(KPI_KEYS[i], std::move(values));
        row->addWidget(c);
    }
    lay->addLayout(row);
    return out;
}

D300Page::D300Page() {
    setObjectName(QStringLiteral("page"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 18, 24, 18);
    root->setSpacing(10);
    root->addWidget(label(u("Decontul de TVA (D300) simulat din SAF-T"), QStringLiteral("h1")));
    root->addWidget(label(u("ANAF compară D406 cu D300 pentru aceeași perioadă. Aici decontul e reconstruit "
                            "în patru feluri; comparați-le între ele și cu D300 depus."),
                          QStringLiteral("muted"), true));
    QLabel* caveat = label(
        u("<b>Ce este și ce nu este această simulare.</b> Sumele sunt adunate din fișierul SAF-T după codurile "
          "de taxă (TaxCode) din TaxInformation: din registrul jurnal (GeneralLedgerEntries) sau din facturi "
          "(SalesInvoices / PurchaseInvoices), după tab. Este o încercare de a reconstitui decontul din datele "
          "raportate, nu decontul în sine. <b>Nu trebuie să fie egală cu D300 scos din programul de "
          "contabilitate</b>, care are logica lui (conturi, jurnale de TVA, TVA la încasare, regularizări, "
          "ajustări manuale). O diferență arată unde merită verificată maparea codurilor de taxă din SAF-T, nu "
          "neapărat o eroare în decont."),
        {}, true);
    caveat->setStyleSheet(QStringLiteral("background:#EEF4FB;border-left:3px solid ") + u(Brand::PRIMARY) +
                          QStringLiteral(";padding:8px;"));
    root->addWidget(caveat);
    tabs = new QTabWidget();
    // The stretch gives the tabs all the height left under the heading and the notes.
    root->addWidget(tabs, 1);

    // 1. ANAF mapping.
    auto* t1 = new TabBody();
    QVBoxLayout* l1 = tab_layout(t1);
    l1->addWidget(note(
        "<b>Sursa: maparea ANAF.</b> Calculul urmează aplicația ANAF „D300_2026”: liniile din registrul jurnal "
        "(GeneralLedgerEntries) care au cod de taxă sunt duse pe rândul D300 indicat de nomenclatorul ANAF al "
        "codurilor de taxă (schema SAF-T din 16.02.2026), după data operațiunii (înainte sau după 01.08.2025). "
        "Liniile conturilor 4426/4427/4428 nu intră. La taxarea inversă, codul apare și la TVA colectată, și la "
        "TVA deductibilă. Sunt afișate toate rândurile decontului, și cele fără valori. În dreapta: codurile care "
        "au valori în fișier și toate codurile pe care nomenclatorul le duce pe acel rând.",
        "background:#EEF4FB;border:1px solid #C9D8EA;border-radius:8px;padding:8px;"));
    dup_note = label({}, {}, true);
    dup_note->setStyleSheet(QStringLiteral("color:#B26A00;"));
    // Hidden until a refresh reports at least one duplicate block.
    dup_note->hide();
    l1->addWidget(dup_note);
    // No sources are named, so each card has a single line, which _refresh looks up under
    // VALUE_SOURCE.
    k_anaf = _kpis(l1, captions());
    l1->addWidget(label(u("Rândurile decontului"), QStringLiteral("h2")));
    anaf_rows = grid::table_view();
    l1->addWidget(anaf_rows, 1);
    tabs->addTab(scrolled(t1), u("1. Pe baza mapării ANAF"));

    // 2. Accounts.
    auto* t2 = new TabBody();
    QVBoxLayout* l2 = tab_layout(t2);
    l2->addWidget(note(
        "<b>Sursa: conturile contabile (calcul Velmora).</b> Aceleași rânduri D300, desfăcute pe conturile pe care "
        "s-au înregistrat liniile cu cod de taxă, plus rulajele conturilor de TVA (4426, 4427, 4428, 4423, 4424) "
        "fără nota de regularizare lunară. Diferența dintre conturi și maparea ANAF arată TVA înregistrat fără cod "
        "de taxă (de exemplu taxarea inversă înregistrată doar pe 4426/4427), TVA nedeductibil sau coduri de taxă "
        "greșite.",
        "background:#FFF7E6;border:1px solid #F0D9A8;border-radius:8px;padding:8px;"));
    // The check has three rows and a long last column: the whole width, above the splitter,
    // so "Cum se calculează" is never cut.
    acc_check = grid::table_view();
    acc_check->horizontalHeader()->setStretchLastSection(true);
    // The height is fixed because _refresh sets it from the number of rows once the model is in.
    acc_check->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QWidget* check_box = titled("Conturi vs. maparea ANAF", acc_check);
    // The box is fixed in height as well; otherwise it could take spare room that is meant for the
    // splitter below.
    check_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    l2->addWidget(check_box);
    auto* split2 = new QSplitter(Qt::Vertical);
    acc_vat = grid::table_view();
    split2->addWidget(titled("Conturile de TVA", acc_vat));
    acc_detail = grid::table_view();
    split2->addWidget(titled("Rânduri D300 pe coduri de taxă și conturi", acc_detail));
    split2->setSizes({260, 420});
    l2->addWidget(split2, 1);
    tabs->addTab(scrolled(t2), u("2. Pe conturi (Velmora)"));

    // 3. Ledger against invoices.
    auto* t3 = new TabBody();
    QVBoxLayout* l3 = tab_layout(t3);
    l3->addWidget(label(u("Decontul calculat de două ori, cu aceeași mapare ANAF: din registrul jurnal și din "
                          "facturile emise și primite (SalesInvoices / PurchaseInvoices). Unde cele două nu se "
                          "potrivesc, SAF-T nu spune același lucru în secțiuni diferite."),
                        QStringLiteral("muted"), true));
    // Three cards with three lines each, nine labels in all: for each amount the ledger figure,
    // the invoice figure and their difference.
    k = _kpis(l3, captions(), {u(SRC_GL), u(SRC_INV), u(SRC_DIFF)});
    auto* split3 = new QSplitter(Qt::Vertical);
    rows = grid::table_view();
    codes = grid::table_view();
    split3->addWidget(titled("Pe rânduri D300", rows));
    split3->addWidget(titled("Pe coduri de taxă", codes));
    l3->addWidget(split3, 1);
    tabs->addTab(scrolled(t3), u("3. Jurnal vs. facturi"));

    // 4. Invoices alone.
    auto* t4 = new TabBody();
    QVBoxLayout* l4 = tab_layout(t4);
    l4->addWidget(note(
        "<b>Sursa: doar facturile, cu maparea din aplicația Quorvan.</b> Decontul este calculat numai din "
        "secțiunile <b>facturi emise</b> (SalesInvoices) și <b>facturi primite</b> (PurchaseInvoices), tipurile "
        "380, 381 și 389. Baza este valoarea liniei de factură în lei, TVA este TaxAmount; semnul vine din "
        "indicatorul D/C (facturi emise: C − D, facturi primite: D − C). Rândurile 20–23 (deducerea la taxarea "
        "inversă) folosesc aceleași coduri ca rândurile 5–8.",
        "background:#EEF7EE;border:1px solid #C5DFC5;border-radius:8px;padding:8px;"));
    l4->addWidget(note(
        "⚠ Maparea aduce doar valorile din facturile primite și emise. <b>Nu conține</b> facturile cu TVA la "
        "încasare (4428) și nici ajustările de TVA înregistrate în registrul jurnal (GeneralLedgerEntries), de "
        "exemplu pro-rata, regularizări sau TVA nedeductibil înregistrat prin note contabile. De aceea poate "
        "diferi de decontul depus.",
        "background:#FFF4E5;border:1px solid #F0C98A;border-radius:8px;padding:8px;color:#7A4B00;"));
    k_inv = _kpis(l4, captions());
    auto* split4 = new QSplitter(Qt::Vertical);
    inv_rows = grid::table_view();
    inv_unmapped = grid::table_view();
    split4->addWidget(titled("Rândurile decontului (toate)", inv_rows));
    // The box is kept as a member, not just the grid, so that _refresh can hide the heading
    // together with the table when there is nothing to list.
    inv_unmapped_box = titled("Coduri de taxă din facturi care nu intră în nicio linie a mapării", inv_unmapped);
    split4->addWidget(inv_unmapped_box);
    split4->setSizes({480, 160});
    l4->addWidget(split4, 1);
    tabs->addTab(scrolled(t4), u("4. Pe facturi (maparea Quorvan)"));
}

// A hidden page only notes that its figures are out of date, so loading a project costs no
// computation until the page is shown.
void D300Page::load(core::store::Project* p) {
    project = p;
    _stale = true;
    if (isVisible()) refresh();
}

void D300Page::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Going back to a page whose figures are current computes nothing.
    if (!_stale) return;
    // After the show is processed, so the page is painted before the busy dialog; a second show
    // before the timer fires finds the flag cleared and computes nothing more.
    QTimer::singleShot(0, this, safety::guarded([this] {
                           if (_stale) refresh();
                       }, "Simulare D300"));
}

D300PageData D300Page::compute(core::store::Project& p) {
    // The mapping view lives on the handle's own cursor; the handle goes when the job ends.
    const std::unique_ptr<core::store::Project> w = p.worker();
    D300PageData data;
    data.form = d300::anaf_form(*w);
    data.inv = d300::invoice_form(*w);
    // by_accounts takes the mapping result as input, since the accounts are checked against it;
    // the form must therefore be computed before this call.
    data.acc = d300::by_accounts(*w, &data.form);
    data.c = d300::compare(*w);
    return data;
}

void D300Page::refresh() {
    // Returns before the flag is cleared, so a page without a project stays due for computation.
    if (project == nullptr) return;
    // Cleared before the job starts, so a show event arriving while it runs does not queue a
    // second computation.
    _stale = false;
    core::store::Project* p = project;
    // The job and the project pointer are copied into locals, so the lambda reads no member of the
    // page while it runs.
    auto run = job;
    D300PageData data = widgets::run_busy(this, u(D300_BUSY), [p, run] { return run(*p); });
    // Widgets are touched only here, after the busy call has returned the complete result.
    _refresh(data);
}

// Writes one result into all four tabs without computing any simulation itself, so the tabs always
// show figures from the same run.
void D300Page::_refresh(const D300PageData& data) {
    // 1. The duplicates note.
    const std::int64_t dup = data.form.duplicates;
    dup_note->setText(u("⚠ ") +
                      qs(counted(dup,
                                 "bloc de TVA (TaxInformation) identic, repetat pe aceeași linie, a fost numărat o "
                                 "singură dată",
                                 "blocuri de TVA (TaxInformation) identice, repetate pe aceeași linie, au fost "
                                 "numărate o singură dată")) +
                      u(" în toate simulările. Dublura e semnalată la testul VMR-V.01."));
    dup_note->setVisible(dup != 0);

    const QString value = u(VALUE_SOURCE);
    // 2-3. Tab 1.
    const auto f = figures(data.form);
    // The has_data flag separates a file with nothing to add up from a real total of zero: the
    // first shows "fără date", the second a formatted 0.
    for (std::size_t i = 0; i < 3; ++i)
        k_anaf.at(KPI_KEYS[i], value)->setText(data.form.has_data ? qs(models::fmt(Value(f[i]))) : u("fără date"));
    show_frame(anaf_rows, data.form.rows, 420);

    // 4-5. Tab 4.
    const auto fi = figures(data.inv);
    for (std::size_t i = 0; i < 3; ++i)
        k_inv.at(KPI_KEYS[i], value)->setText(data.inv.has_data ? qs(models::fmt(Value(fi[i]))) : u("fără facturi"));
    grid::replace_model(inv_rows, new DiffFrameModel(data.inv.rows, inv_rows));
    grid::replace_model(inv_unmapped, new DiffFrameModel(data.inv.unmapped, inv_unmapped));
    // With no unmapped codes the whole box disappears and the splitter gives its height to the
    // rows above.
    inv_unmapped_box->setVisible(!data.inv.unmapped.rows.empty());
    grid::fit_columns(inv_rows, 300);
    grid::fit_columns(inv_unmapped, 300);

    // 6. Tab 2.
    grid::replace_model(acc_check, new DiffFrameModel(data.acc.check, acc_check));
    grid::replace_model(acc_vat, new DiffFrameModel(data.acc.accounts, acc_vat));
    grid::replace_model(acc_detail, new DiffFrameModel(data.acc.detail, acc_detail));
    for (QTableView* g : {acc_check, acc_vat, acc_detail}) grid::fit_columns(g, 320);
    // Tall enough for its rows and no more.
    acc_check->setFixedHeight(acc_check->horizontalHeader()->sizeHint().height() +
                              acc_check->verticalHeader()->length() + 2 * acc_check->frameWidth() +
                              acc_check->horizontalScrollBar()->sizeHint().height());

    // 7. Tab 3's cards.
    const auto a = figures(data.c.gl), b = figures(data.c.invoices);
    // The difference is ledger minus invoices, so it is positive when the ledger holds more:
    // 1250.00 against 1000.00 gives 250.00.
    for (std::size_t i = 0; i < 3; ++i) {
        k.at(KPI_KEYS[i], u(SRC_GL))->setText(data.c.has_gl ? qs(models::fmt(Value(a[i]))) : u("fără date"));
        k.at(KPI_KEYS[i], u(SRC_INV))->setText(data.c.has_invoices ? qs(models::fmt(Value(b[i]))) : u("fără date"));
        QLabel* d = k.at(KPI_KEYS[i], u(SRC_DIFF));
        // Needs both sides; with one missing, the other side's full amount would pass for a
        // difference.
        if (data.c.has_gl && data.c.has_invoices) {
            // Rounded before comparing: 2.47 - 1.47 is 1.0000000000000002 in doubles, shown as 1,00.
            const double diff = num::round_half_even(a[i] - b[i], 2);
            d->setText(qs(models::fmt(Value(diff))));
            // setStyleSheet replaces the label's previous sheet, so the size and weight set in
            // _kpis are repeated along with the colour.
            d->setStyleSheet(QStringLiteral("font-size:16px;font-weight:700;color:%1;")
                                 .arg(u(std::fabs(diff) > DIFF_LIMIT ? Brand::ALERT : Brand::OK)));
        } else {
            d->setText(u(KPI_NO_VALUE));
        }
    }
    // 8. Tab 3's grids.
    show_frame(rows, data.c.rows, 300);
    show_frame(codes, data.c.codes, 300);
}

}  // namespace velmora_saft::ui::pages
