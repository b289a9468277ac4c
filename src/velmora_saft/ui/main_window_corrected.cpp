// Corrected copies: the score and failing tests kept before the copies are analysed, and the
// comparison shown once their project opens.
#include <algorithm>
#include <set>

#include "velmora_saft/ui/main_window.h"

namespace velmora_saft::ui::main_window {

// Carries what was known of the open project across the analysis of its corrected copies.
// _corrected puts score, failing tests and reviews into _before, then starts the analysis, which
// closes that project, so the order matters. Once a new project is open, _show_before_after uses
// the snapshot up and shows the comparison, while _take_over_reviews copies reviews into a project
// that lacks them.
Before _before_of(const std::vector<Result>& effective) {
    Before b;
    b.score = rules::engine::score(effective);
    for (const Result& r : effective)
        if (r.failed()) b.failing.emplace_back(r.rule.id, r.rule.title);
    return b;
}

void _take_over_reviews(Project& project, const Before& before) {
    const auto own = rules::engine::reviews(project);
    // A review the project already holds wins over the one carried along.
    for (const auto& [id, review] : before.reviews)
        if (!own.contains(id)) rules::engine::set_review(project, id, review.first, review.second);
}

QString _before_after_text(const Before& before, const std::vector<Result>& after) {
    std::set<std::string> now;
    for (const Result& r : after)
        if (r.failed()) now.insert(r.rule.id);
    std::vector<std::string> solved;
    std::set<std::string> was;
    for (const auto& [id, title] : before.failing) {
        was.insert(id);
        // With A and B failing before, and B and C now, A is solved, C is fresh and B appears in
        // neither list. A test absent from the new results counts as solved too.
        if (!now.contains(id)) solved.push_back(id + "  " + title);
    }
    std::vector<std::string> fresh;  // std::set keeps them in ascending text order
    for (const std::string& id : now)
        if (!was.contains(id)) fresh.push_back(id);

    std::string text = "Scor înainte: " + std::to_string(before.score) + "   →   după corectare: " +
                       std::to_string(rules::engine::score(after)) + "\n\n";
    if (!solved.empty()) {
        text += "Teste rezolvate (" + std::to_string(solved.size()) + "):\n";
        // The heading gives the full count even when fewer lines follow.
        const std::size_t shown = std::min(solved.size(), SOLVED_SHOWN);
        for (std::size_t i = 0; i < shown; ++i) text += (i ? "\n" : "") + solved[i];
    } else {
        text += "Niciun test nu a fost rezolvat complet.";
    }
    if (!fresh.empty()) {
        text += "\n\nTeste care pică acum și nu picau înainte: ";
        for (std::size_t i = 0; i < fresh.size(); ++i) text += (i ? ", " : "") + fresh[i];
    }
    return QString::fromStdString(text);
}

void MainWindow::_corrected(const QString& /*out*/, const QStringList& files) {
    _before = _before_of(results->effective());
    _before->reviews = results->reviews;
    // Without a started analysis the snapshot must go, or the next project opened would be
    // compared with it.
    if (!analyze(_paths(files), false)) _before.reset();
}

void MainWindow::_show_before_after() {
    if (!_before || !project) return;
    const Before kept = std::move(*_before);
    // Moving from the optional leaves it engaged; the reset is what makes this run once, even when
    // compare is false.
    _before.reset();
    if (!kept.compare) return;
    _box(pages::BoxKind::Information, QString::fromUtf8(BEFORE_AFTER_TITLE),
         _before_after_text(kept, results->effective()));
}

}  // namespace velmora_saft::ui::main_window
