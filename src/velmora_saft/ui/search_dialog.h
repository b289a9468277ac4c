#pragma once
// The whole-file search: how many rows of every section contain a text, counted behind the busy
// dialog; the section picked is handed back with the text, for the data page to open filtered.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace velmora_saft::core::db {
class Connection;
}
namespace velmora_saft::core::store {
class Project;
}

namespace velmora_saft::ui::pages {

inline constexpr const char* SEARCH_TITLE = "Caută în tot fișierul";
inline constexpr const char* SEARCH_TOO_SHORT = "Scrieți cel puțin două caractere.";

inline constexpr const char* SEARCH_STOPPED = "Căutarea a fost oprită.";

using Hits = std::vector<std::pair<std::string, std::int64_t>>;

// Per section on screen (ALL_TABLES without SCREEN_HIDDEN), in table order, the rows whose text
// contains `term` (ILIKE on search_patterns); sections without hits are left out. A section whose
// count fails is left out too, and its error written to the error log. Once `stop` is set (the
// cursor's query interrupted with it) the count ends in core::InterruptedError, nothing logged.
Hits count_hits(core::db::Connection& cursor, std::string_view term, const std::atomic<bool>* stop = nullptr);

class SearchDialog : public QDialog {
    Q_OBJECT
public:
    // With a term, the search starts as soon as the dialog's event loop runs.
    explicit SearchDialog(core::store::Project& project, QWidget* parent = nullptr, const QString& term = {});

    // Counts the stripped term in every section and lists the sections found. Esc and the close
    // button of the busy dialog stop the count at once (its queries interrupted).
    void run();
    // Picks the item's section with the field's text as it is now, and accepts.
    void _pick(QListWidgetItem* item);
    // Keys: the arrows in the query lead into the results; text typed in the results goes to the query.
    bool eventFilter(QObject* watched, QEvent* event) override;

    core::store::Project& project;
    // (table name, search text stripped) once a section was picked.
    std::optional<std::pair<std::string, QString>> choice;
    QLineEdit* term = nullptr;
    QListWidget* hits = nullptr;
    QLabel* status = nullptr;
    // The count of a search, run on the busy runner's thread (tests may hand a slower one).
    std::function<Hits(core::db::Connection& cursor, std::string_view term, const std::atomic<bool>* stop)> count =
        count_hits;
};

}  // namespace velmora_saft::ui::pages
