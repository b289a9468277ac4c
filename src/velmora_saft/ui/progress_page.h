#pragma once
// The progress page: one centred card naming what is analysed, with the bar, the current step, a
// detail line and the cancel button. It shows what it is told and reports the cancel click.
#include <QStringList>
#include <QWidget>

#include <filesystem>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace velmora_saft::ui::pages {

inline constexpr const char* PROGRESS_TITLE = "Analizez fișierul…";
inline constexpr const char* PROGRESS_READY = "Pregătesc…";
inline constexpr const char* PROGRESS_CANCEL = "Anulează";
inline constexpr const char* PROGRESS_CANCELLING = "Anulez analiza…";
inline constexpr const char* PROGRESS_CANCELLING_DETAIL = "Opresc pasul în curs.";
inline constexpr int PROGRESS_CARD_WIDTH = 560;

class ProgressPage : public QWidget {
    Q_OBJECT
public:
    ProgressPage();

    // A new analysis of these files: title, empty bar, "Pregătesc…", no detail.
    void start(const std::vector<std::filesystem::path>& files);
    void start(const QStringList& files);
    // The worker's report, shown as it stands; after cancelling(), dropped until the next start.
    void update_progress(int pct, const QString& step, const QString& detail);
    // The cancel was heard: says so at once and keeps saying it while the worker winds down (its
    // reports still queued would read as if the analysis went on).
    void cancelling();

    QLabel* title = nullptr;
    QProgressBar* bar = nullptr;
    QLabel* step = nullptr;
    QLabel* detail = nullptr;
    QPushButton* cancel_button = nullptr;
    bool _cancelling = false;

signals:
    void cancel();
};

}  // namespace velmora_saft::ui::pages
