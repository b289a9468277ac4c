// Putting an analysed project on the results page: the company and identification line, the
// effective results (reviews in CLEARED left out), score, counts and the two-line verdict.
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeWidget>

#include "velmora_saft/core/modal.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/rules/xmlcheck.h"
#include "velmora_saft/ui/results_page.h"
#include "velmora_saft/ui/theme.h"
#include "velmora_saft/ui/widgets.h"

namespace velmora_saft::ui::pages {

namespace engine = rules::engine;
using theme::Brand;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(const char* s) { return QString::fromUtf8(s); }

// A header value as text; empty for a missing value.
std::string text_of(const core::store::Header& h, std::string_view column) {
    const Value* v = core::store::header_value(h, column);
    if (v == nullptr || v->is_null()) return {};
    return v->to_string();
}

std::string fmt_of(const core::store::Header& h, std::string_view column) {
    const Value* v = core::store::header_value(h, column);
    return v == nullptr ? std::string() : models::fmt(*v);
}

}  // namespace

QString _verdict_line(bool ok, const QString& what, const QString& text) {
    return QStringLiteral("<span style='color:") + qs(ok ? Brand::OK : Brand::ALERT) +
           QStringLiteral(";font-weight:700;'>") + (ok ? QStringLiteral("✔") : QStringLiteral("●")) +
           QStringLiteral(" ") + what + QStringLiteral(":</span> <span style='color:") + qs(Brand::INK) +
           QStringLiteral(";'>") + text + QStringLiteral("</span>");
}

void ResultsPage::load(core::store::Project& p, std::vector<Result> rs, Reviews rv) {
    project = &p;
    results = std::move(rs);
    reviews = std::move(rv);
    cache_.clear();
    // The test chosen in the file shown before belongs to that file (so does its search, below).
    current.reset();

    const core::store::Header h = span_header(p);
    const std::string name = text_of(h, "Name");
    company->setText(name.empty() ? qs(UNKNOWN_COMPANY) : qs(name));

    const core::schema::Meta& meta = p.meta();
    const std::string cui = text_of(h, "RegistrationNumber");
    const std::string basis = text_of(h, "TaxAccountingBasis");
    std::int64_t rows = 0;
    for (const auto& [table, n] : meta.rows) rows += n;
    const std::string parts[] = {
        "CUI " + (cui.empty() ? std::string(NO_VALUE) : cui),
        "perioada " + fmt_of(h, "SelectionStartDate") + " – " + fmt_of(h, "SelectionEndDate"),
        meta.declaration.empty() ? std::string("D406") : meta.declaration,
        "TaxAccountingBasis " + (basis.empty() ? std::string(NO_VALUE) : basis),
        counted(static_cast<std::int64_t>(meta.files.size()), "fișier", "fișiere", false) + ", " +
            counted(rows, "înregistrare", "înregistrări"),
    };

    const std::string note = core::modal::describe(p);
    QStringList extra;
    if (!note.empty())
        extra << QStringLiteral("<br><span style='color:#1B7F3B'>✔ ") + qs(note).toHtmlEscaped() +
                     QStringLiteral("</span>");
    for (std::size_t i = 0; i < meta.warnings.size() && i < SHOWN_WARNINGS; ++i)
        extra << QStringLiteral("<br><span style='color:#B26A00'>⚠ ") + qs(meta.warnings[i]).toHtmlEscaped() +
                     QStringLiteral("</span>");
    if (const std::vector<std::string> changed = p.changed_sources(); !changed.empty()) {
        std::string names;
        for (const std::string& f : changed)
            names += (names.empty() ? "" : ", ") + core::paths::to_utf8(core::paths::from_utf8(f).filename());
        const bool one = changed.size() == 1;
        extra << QStringLiteral("<br><span style='color:#B42318'>⚠ ") +
                     (qs(one ? STALE_ONE_A : STALE_MANY_A) + qs(names) + qs(one ? STALE_ONE_B : STALE_MANY_B))
                         .toHtmlEscaped() +
                     QStringLiteral("</span>");
    }
    // A kit that was chosen but did not run: said here, not only in the workbook.
    if (const std::string duk = rules::xmlcheck::status(p, "DUK");
        !duk.empty() && duk != rules::xmlcheck::NOT_INSTALLED_NOTE)
        extra << QStringLiteral("<br><span style='color:#B42318'>⚠ ") + (qs(DUK_FAILED) + qs(duk)).toHtmlEscaped() +
                     QStringLiteral("</span>");

    // The parts come from the file: as rich text (with a note or warnings) each is escaped; without
    // them the line is plain text, so a value that looks like markup is never read as markup.
    QString text;
    for (const std::string& part : parts) {
        if (!text.isEmpty()) text += qs(SUBTITLE_SEP);
        text += extra.isEmpty() ? qs(part) : qs(part).toHtmlEscaped();
    }
    subtitle->setWordWrap(true);
    if (extra.isEmpty()) {
        subtitle->setTextFormat(Qt::PlainText);
        subtitle->setText(text);
    } else {
        subtitle->setTextFormat(Qt::RichText);
        subtitle->setText(text + extra.join(QString()));
    }
    // Another analysis is read from its name down, wherever the one before was left.
    for (QScrollArea* area : {static_cast<QScrollArea*>(h_scroll), static_cast<QScrollArea*>(d_scroll)}) {
        area->verticalScrollBar()->setValue(0);
        area->horizontalScrollBar()->setValue(0);
    }

    refresh_summary();
    // Clearing the search refills the list itself (and hides the field's clear button).
    if (search->text().isEmpty()) fill_tree();
    else search->clear();
    // A project opens on its first failing test, also under a filter that lists passed tests first.
    if (current && current->failed()) return;
    for (int c = 0; c < tree->topLevelItemCount(); ++c) {
        QTreeWidgetItem* cat = tree->topLevelItem(c);
        for (int k = 0; k < cat->childCount(); ++k) {
            const QVariant v = cat->child(k)->data(0, Qt::UserRole);
            if (v.isValid() && v.toULongLong() < results.size() && results[v.toULongLong()].failed()) {
                tree->setCurrentItem(cat->child(k));
                return;
            }
        }
    }
}

std::vector<Result> ResultsPage::effective() const {
    std::vector<Result> out;
    out.reserve(results.size());
    for (const Result& r : results)
        if (!is_cleared(_decision(r.rule.id))) out.push_back(r);
    return out;
}

void ResultsPage::refresh_summary() {
    const std::vector<Result> eff = effective();
    ring->set_score(engine::score(eff));

    int err = 0, warn = 0, ok = 0, skip = 0, anaf_fail = 0, xml_fail = 0;
    for (const Result& r : eff) {
        if (!r.failed()) continue;
        const bool error = r.rule.severity == engine::Severity::ERROR;
        (error ? err : warn) += 1;
        if (r.rule.is_anaf()) ++anaf_fail;
        if (r.rule.category == engine::Category::XML && error) ++xml_fail;
    }
    bool duk_ran = false;
    for (const Result& r : results) {
        if (r.status == engine::STATUS_OK) ++ok;
        if (r.status == engine::STATUS_SKIPPED || r.status == engine::STATUS_ERROR) ++skip;
        if (r.rule.id.starts_with("DUK") && r.status != engine::STATUS_SKIPPED) duk_ran = true;
    }
    k_err->set(err);
    k_warn->set(warn);
    k_ok->set(ok);
    k_skip->set(skip);

    const QString scope = duk_ran ? QStringLiteral("schema ANAF și DUK") : QStringLiteral("schema ANAF; DUK nu a rulat");
    const QString line1 =
        xml_fail == 0
            ? QStringLiteral("nicio eroare de structură (") + scope + QStringLiteral(")")
            : (xml_fail == 1 ? QStringLiteral("un test de structură cu erori")
                             : qs(counted(xml_fail, "test de structură cu erori", "teste de structură cu erori", false))) +
                  QStringLiteral(" — fișierul ar fi respins (") + scope + QStringLiteral(")");
    const QString line2 = anaf_fail == 0 ? QStringLiteral("testele ANAF de consistență trec")
                          : anaf_fail == 1
                              ? QStringLiteral("un test ANAF de consistență are probleme")
                              : qs(counted(anaf_fail, "test ANAF de consistență", "teste ANAF de consistență", false)) +
                                    QStringLiteral(" au probleme");
    verdict->setTextFormat(Qt::RichText);
    verdict->setText(_verdict_line(xml_fail == 0, QStringLiteral("La depunere"), line1) + QStringLiteral("<br>") +
                     _verdict_line(anaf_fail == 0, QStringLiteral("Risc de notificare"), line2));
}

}  // namespace velmora_saft::ui::pages
