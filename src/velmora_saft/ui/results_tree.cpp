// The test list of the results page: filters, source and search; categories in declaration order,
// failed tests first; the row of the shown test chosen again after every refill.
#include <algorithm>
#include <map>
#include <functional>
#include <numeric>
#include <tuple>

#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "velmora_saft/core/text.h"
#include "velmora_saft/ui/results_page.h"
#include "velmora_saft/ui/theme.h"

namespace velmora_saft::ui::pages {

namespace engine = rules::engine;
using theme::Brand;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString qs(const char* s) { return QString::fromUtf8(s); }

// A cleared test is muted before its outcome is looked at, so a failed test the user has cleared
// loses its severity colour. Passed tests get the OK colour; what is left, such as skipped tests,
// is muted too.
const char* status_color(const Result& r, bool cleared) {
    if (cleared) return Brand::MUTED;
    if (r.failed()) return theme::SEVERITY_COLOR.at(engine::to_string(r.rule.severity));
    if (r.status == engine::STATUS_OK) return Brand::OK;
    return Brand::MUTED;
}

// Failed and passed tests share the filled mark; the colour from status_color tells them apart.
const char* status_mark(const Result& r) {
    if (r.status == engine::STATUS_SKIPPED) return "○";
    if (r.status == engine::STATUS_ERROR) return "⚠";
    return "●";
}

// A category absent from ALL_CATEGORIES gives the length of that list, so it sorts after the
// declared ones instead of failing.
int category_pos(engine::Category c) {
    const auto* it = std::find(std::begin(engine::ALL_CATEGORIES), std::end(engine::ALL_CATEGORIES), c);
    return static_cast<int>(it - std::begin(engine::ALL_CATEGORIES));
}

}  // namespace

// Lower ranks sort first in _tree_order, so errors come before warnings and warnings before infos.
// A value outside the three enumerators gets 3 and goes last.
int _severity_rank(engine::Severity s) noexcept {
    switch (s) {
        case engine::Severity::ERROR: return 0;
        case engine::Severity::WARNING: return 1;
        case engine::Severity::INFO: return 2;
    }
    return 3;
}

// Sorts by category position, then failed before the rest, then severity, then id. With one
// category holding 0: passed, 1: failed WARNING, 2: failed ERROR, the result is 2, 1, 0, because
// !failed() is false, hence smaller, for failed tests. Each number is a position in the given
// list, which fill_tree uses for both results and cache_.
std::vector<std::size_t> _tree_order(const std::vector<Result>& results) {
    std::vector<std::size_t> order(results.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Indexes, not the results: the caller's list keeps its order. UTF-8 byte order is code-point
    // order, so ids compare as the list wants them.
    std::stable_sort(order.begin(), order.end(), [&results](std::size_t a, std::size_t b) {
        const Result& x = results[a];
        const Result& y = results[b];
        const auto kx = std::make_tuple(category_pos(x.rule.category), !x.failed(), _severity_rank(x.rule.severity));
        const auto ky = std::make_tuple(category_pos(y.rule.category), !y.failed(), _severity_rank(y.rule.severity));
        // The id decides only between equal keys; results that also share the id keep their list
        // order, as the sort is stable.
        if (kx != ky) return kx < ky;
        return x.rule.id < y.rule.id;
    });
    return order;
}

// With refill false only the filter text and the chips change, and the tree keeps its old rows
// until the next fill_tree().
void ResultsPage::set_filter(std::string_view f, bool refill) {
    filter = std::string(f);
    for (const auto& [name, b] : chips) b->setChecked(name == f);
    if (refill) fill_tree();
}

// A result must pass the filter, the source and the search, in that order, so the cheap
// comparisons come before the text search. FILTERS[1] has no branch here: that filter hides
// nothing by itself, but source and search still apply.
bool ResultsPage::_visible(const Result& r) const {
    const bool error = r.rule.severity == engine::Severity::ERROR;
    if (filter == FILTERS[0]) {
        if (!r.failed()) return false;
    } else if (filter == FILTERS[2]) {
        if (!(r.failed() && error)) return false;
    } else if (filter == FILTERS[3]) {
        if (!(r.failed() && !error)) return false;
    } else if (filter == FILTERS[4]) {
        if (r.status != engine::STATUS_OK) return false;
    } else if (filter == FILTERS[5]) {
        if (r.status != engine::STATUS_SKIPPED && r.status != engine::STATUS_ERROR) return false;
    }

    // Index 1 keeps the is_anaf() tests and index 2 the others; at any other index, including -1
    // for no selection, the source hides nothing.
    const int src = source->currentIndex();
    if (src == 1 && !r.rule.is_anaf()) return false;
    if (src == 2 && r.rule.is_anaf()) return false;

    // The query is lowered because the cached text it is compared with is lowered too; a query of
    // blanks alone counts as no search.
    const QString q = search->text().trimmed().toLower();
    if (q.isEmpty()) return true;
    // A result of the loaded list has its lower-cased text ready; any other is lowered here.
    if (const auto i = _cached(r)) return cache_[*i].hay.contains(q);
    return qs(r.rule.id + " " + r.rule.title + " " + r.rule.explanation).toLower().contains(q);
}

// Keeps cache_ parallel to results, entry i describing results[i]. The cache is reused when the
// ids match position by position, so typing in the search does not rebuild it; a changed length,
// id or order rebuilds it whole.
void ResultsPage::_refresh_cache() {
    bool same = cache_.size() == results.size();
    for (std::size_t i = 0; same && i < results.size(); ++i) same = cache_[i].id == results[i].rule.id;
    if (same) return;
    cache_.clear();
    cache_.reserve(results.size());
    for (const Result& r : results)
        cache_.push_back({r.rule.id, qs(r.rule.id + " " + r.rule.title + " " + r.rule.explanation).toLower(),
                          qs(r.rule.section_label())});
}

// Finds the position of r from its address, so it works for references into results and not for
// copies. std::less is used because a plain < between pointers to unrelated objects has no
// specified result. The id check then rejects an entry that belongs to another test, as after
// results changed without a refresh.
std::optional<std::size_t> ResultsPage::_cached(const Result& r) const {
    const std::less<const Result*> before;
    if (results.empty() || cache_.size() != results.size() || before(&r, results.data()) ||
        !before(&r, results.data() + results.size()))
        return std::nullopt;
    const auto i = static_cast<std::size_t>(&r - results.data());
    if (cache_[i].id != r.rule.id) return std::nullopt;
    return i;
}

std::string ResultsPage::_section_label(const Result& r) {
    _refresh_cache();
    if (const auto i = _cached(r)) return cache_[*i].section.toStdString();
    // Parsed from the test's SQL: slow enough to matter on every keystroke of the search.
    return r.rule.section_label();
}

// Rebuilds the rows from results, then selects the test shown before. If that test is now hidden,
// the first visible one is selected, and with no rows at all the details are cleared through
// _show(nullptr).
void ResultsPage::fill_tree() {
    _refresh_cache();
    // The id is copied, not the position, since the shown test may stand elsewhere after the
    // refill.
    const std::optional<std::string> keep = current ? std::optional(current->rule.id) : std::nullopt;
    QTreeWidgetItem* remembered = nullptr;

    // Signals stay blocked until the rows are complete, so listeners do not react to the clearing
    // or to a half-filled tree.
    tree->blockSignals(true);
    tree->clear();
    std::map<engine::Category, QTreeWidgetItem*> cats;
    // Rows are built detached and handed to the tree at once: one insertion instead of one per row
    // (each would lay out the shown tree again).
    QList<QTreeWidgetItem*> top;
    for (const std::size_t i : _tree_order(results)) {
        const Result& r = results[i];
        if (!_visible(r)) continue;
        // A reference into the map: a new category starts as null, and the assignment below stores
        // its row there. As the results arrive sorted, top receives the categories in declaration
        // order, and one without visible tests gets no row.
        QTreeWidgetItem*& cat = cats[r.rule.category];
        if (cat == nullptr) {
            cat = new QTreeWidgetItem(QStringList{qs(engine::to_string(r.rule.category)), QString()});
            QFont font = cat->font(0);
            font.setBold(true);
            cat->setFont(0, font);
            // Enabled but not selectable, so a category heading cannot be picked like a test.
            cat->setFlags(Qt::ItemIsEnabled);
            top.append(cat);
        }
        const std::string decision = _decision(r.rule.id);
        // Safe to index directly because _refresh_cache() ran at the top and i is a position in
        // results.
        const QString& section = cache_[i].section;
        QString first = qs(status_mark(r)) + QStringLiteral("  ") + qs(r.rule.id) + QStringLiteral("  ") + qs(r.rule.title);
        if (!decision.empty() && decision != DECISIONS[0])
            first += QStringLiteral("   [") + qs(decision) + QStringLiteral("]");
        auto* item = new QTreeWidgetItem(
            QStringList{first, section, r.failed() ? qs(thousands(r.count)) : QString()});
        item->setToolTip(1, section);
        item->setForeground(1, QBrush(QColor(QString::fromUtf8(Brand::MUTED))));
        item->setForeground(0, QBrush(QColor(QString::fromUtf8(status_color(r, is_cleared(decision))))));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        // Test texts only (the catalogue's), never text from the file.
        QString tip = qs(r.rule.title) + QStringLiteral("\nSecțiunea: ") + section;
        if (r.amount && *r.amount != 0.0) tip += QStringLiteral("\nValoare afectată: ") + qs(money(r.amount));
        item->setToolTip(0, tip);
        // The row carries its position in results, not a pointer. These positions hold only for
        // the list the tree was filled from, so replacing results calls for another fill_tree().
        item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<qulonglong>(i)));
        cat->addChild(item);
        if (keep && r.rule.id == *keep) remembered = item;
    }
    // Counts the failed tests among the rows just built, so the number follows the filters: with 5
    // failed tests of which the search leaves 2, the heading shows 2. Zero leaves the cell empty.
    for (QTreeWidgetItem* cat : top) {
        int failed = 0;
        for (int k = 0; k < cat->childCount(); ++k) {
            const QVariant v = cat->child(k)->data(0, Qt::UserRole);
            if (v.isValid() && results[v.toULongLong()].failed()) ++failed;
        }
        const QString n = qs(core::num::integer(failed));
        cat->setText(2, failed == 0 ? QString() : n);
        cat->setToolTip(2, qs(counted(failed, "test cu probleme în această categorie",
                                       "teste cu probleme în această categorie", false)));
    }
    tree->addTopLevelItems(top);
    tree->expandAll();
    tree->blockSignals(false);

    // The child exists, because a category row is created only together with its first test.
    if (remembered == nullptr && tree->topLevelItemCount() > 0) remembered = tree->topLevelItem(0)->child(0);
    if (remembered != nullptr)
        // The tree's current item is none after the blocked clear, so this always emits.
        tree->setCurrentItem(remembered);
    else
        _show(nullptr);
}

// Category rows carry no position and are ignored, which leaves the shown test in place. The bound
// check covers a position left from a longer list.
void ResultsPage::_on_select(QTreeWidgetItem* item, QTreeWidgetItem*) {
    if (item == nullptr) return;
    const QVariant v = item->data(0, Qt::UserRole);
    if (!v.isValid()) return;
    const auto i = static_cast<std::size_t>(v.toULongLong());
    if (i < results.size()) _show(&results[i]);
}

}  // namespace velmora_saft::ui::pages
