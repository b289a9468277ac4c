// The detail card of the results page: the chosen test's badges and texts, the grid of its problem
// rows (a paged model over its result table, cells correctable through _inline_edit), the count
// line and the review and action widgets.
#include <QComboBox>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QHeaderView>
#include <QStyle>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/fixes.h"
#include "velmora_saft/ui/grid.h"
#include "velmora_saft/ui/results_page.h"
#include "velmora_saft/ui/theme.h"
#include "velmora_saft/ui/widgets.h"

namespace velmora_saft::ui::pages {

namespace engine = rules::engine;
using theme::Brand;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString qs(const char* s) { return QString::fromUtf8(s); }

}  // namespace

void ResultsPage::_show(const Result* r) {
    // The section badge first, while r may still point into results; then a copy.
    const std::string sections = r ? _sections(*r) : std::string();
    current = r ? std::optional<Result>(*r) : std::nullopt;

    while (QLayoutItem* item = d_badges->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }

    if (!current) {
        d_title->setText(results.empty() ? QString() : qs(NO_MATCH));
        d_expl->clear();
        d_remedy->clear();
        d_count->clear();
        d_remedy->hide();
        grid::replace_model(grid, nullptr);
        // No test, nothing to review or correct: neither the review nor the actions of the test
        // shown before (possibly of another file) may stay usable.
        grid->hide();
        d_hint->hide();
        d_legend->hide();
        decision->setCurrentText(qs(DECISIONS[0]));
        comment->clear();
        for (QWidget* w : {static_cast<QWidget*>(decision), static_cast<QWidget*>(comment),
                           static_cast<QWidget*>(btn_save), static_cast<QWidget*>(btn_xml),
                           static_cast<QWidget*>(btn_edit), static_cast<QWidget*>(btn_fix)})
            w->setEnabled(false);
        btn_fix->hide();
        _fit_texts();  // the card's room goes to the texts, not to the hidden grid's place
        return;
    }
    const Result& res = *current;
    const engine::Rule& rule = res.rule;
    const bool failed = res.failed();
    const char* severity_color = theme::SEVERITY_COLOR.at(engine::to_string(rule.severity));

    d_title->setText(qs(rule.id) + QStringLiteral(" · ") + qs(rule.title));

    QString outcome;
    const char* outcome_color = Brand::MUTED;
    if (res.status == engine::STATUS_OK) {
        outcome = QStringLiteral("Trecut");
        outcome_color = Brand::OK;
    } else if (failed) {
        outcome = qs(counted(res.count, "problemă", "probleme"));
        outcome_color = severity_color;
    } else if (res.status == engine::STATUS_SKIPPED) {
        outcome = QStringLiteral("Nu se aplică");
    } else {
        outcome = QStringLiteral("Nu a rulat");
    }
    d_badges->addWidget(widgets::badge(outcome, qs(outcome_color)));
    d_badges->addWidget(widgets::badge(qs(engine::label(rule.severity)), qs(severity_color)));
    d_badges->addWidget(widgets::badge(qs(rule.source), qs(rule.is_anaf() ? Brand::PRIMARY : Brand::ACCENT)));
    d_badges->addWidget(widgets::badge(QStringLiteral("Secțiunea: ") + qs(sections), qs(Brand::MUTED)));
    // A badge that may be wider than the narrowest card (a test of two ANAF lists) wraps rather
    // than being cut; short ones keep their one line.
    for (int i = 0; i < d_badges->count(); ++i)
        if (auto* b = qobject_cast<QLabel*>(d_badges->itemAt(i)->widget()); b && b->sizeHint().width() > WIDE_BADGE)
            b->setWordWrap(true);

    QString expl = qs(rule.explanation);
    if (!res.note.empty()) expl += QStringLiteral("\n\n") + qs(res.note);
    d_expl->setText(expl);

    d_remedy->setText(rule.remedy.empty() ? QString() : QStringLiteral("Ce puteți face: ") + qs(rule.remedy));
    d_remedy->setVisible(!rule.remedy.empty() && failed);

    if (failed && project != nullptr) {
        // The old model goes first: should the new one fail, the grid is empty rather than showing
        // the previous test's rows under this test's title.
        grid::replace_model(grid, nullptr);
        const std::string table = engine::table_name(rule.id);
        const std::optional<std::string> section = section_case(*project, table);
        const std::string query =
            "SELECT " + (section ? *section + ", " : std::string()) + "* FROM " + core::db::quote_ident(table);
        models::LazyOptions options;
        options.fields = rule.fields;
        auto* model = new models::LazyQueryModel(*project, query, grid, std::move(options));
        model->on_edit = [this](const models::Source& src, const std::string& text) { return _inline_edit(src, text); };
        grid::replace_model(grid, model);
        grid::fit_columns(grid);
        _fit_grid_floor();

        QString count = qs(counted(res.count, "rând", "rânduri"));
        if (res.amount && *res.amount != 0.0) count += QStringLiteral(" · valoare afectată ") + qs(money(res.amount));
        d_count->setText(count);
        grid->show();
        d_hint->show();
        d_legend->show();
    } else {
        grid::replace_model(grid, nullptr);
        grid->hide();
        d_hint->hide();
        d_legend->hide();
        d_count->clear();
    }

    _fit_texts();

    const auto review = reviews.find(rule.id);
    const std::string stored = review == reviews.end() ? std::string() : review->second.first;
    decision->setCurrentText(stored.empty() ? qs(DECISIONS[0]) : qs(stored));
    comment->setText(review == reviews.end() ? QString() : qs(review->second.second));
    for (QWidget* w : {static_cast<QWidget*>(decision), static_cast<QWidget*>(comment),
                       static_cast<QWidget*>(btn_save), static_cast<QWidget*>(btn_xml)})
        w->setEnabled(failed);

    const bool has_fix = editor::fixes::BY_RULE->count(rule.id) != 0;
    btn_fix->setVisible(has_fix && failed);
    btn_fix->setText(qs(R_FIX_SHOWN));
    btn_fix->setEnabled(true);
    btn_edit->setEnabled(failed);
}

std::string ResultsPage::_sections(const Result& r) {
    if (r.failed() && project != nullptr) {
        try {
            const core::Frame f = project->sql("SELECT DISTINCT _table FROM " +
                                              core::db::quote_ident(engine::table_name(r.rule.id)) +
                                              " WHERE _table IS NOT NULL");
            std::string out;
            for (const auto& row : f.rows) {
                if (row.empty() || row[0].is_null()) continue;
                const std::string t = row[0].to_string();
                const auto it = engine::SECTION_SHORT->find(t);
                if (!out.empty()) out += ", ";
                out += it == engine::SECTION_SHORT->end() ? t : it->second;
            }
            if (!out.empty()) return out;
        } catch (...) {
            // A missing result table or one without _table: the test's own sections.
        }
    }
    return _section_label(r);
}

void ResultsPage::_fit_grid_floor() {
    // A sideways bar is counted in: wide findings take it from the rows otherwise.
    const int header = grid->horizontalHeader()->sizeHint().height();
    const int bar = grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid);
    grid->setMinimumHeight(2 * grid->frameWidth() + header + GRID_ROWS * grid->verticalHeader()->defaultSectionSize() +
                           bar);
}

void ResultsPage::_show_first_edit(models::LazyQueryModel& m) {
    const std::int64_t rows = std::min<std::int64_t>(m.rowCount(), FIRST_EDIT_ROWS);
    const int cols = m.columnCount();
    for (std::int64_t row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            const std::optional<models::Source> src = m.cell_source(row, col);
            if (!src || m.pending().count(*src) == 0) continue;
            const QModelIndex idx = m.index(static_cast<int>(row), col);
            grid->scrollTo(idx, QAbstractItemView::PositionAtCenter);
            grid->setCurrentIndex(idx);
            return;
        }
    }
}

}  // namespace velmora_saft::ui::pages
