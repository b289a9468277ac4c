/*
 * Runs short and long jobs through run_busy and watches from timers what appears on screen
 * meanwhile. The timers fire while the job sleeps, so the job has to run on another thread while
 * the caller keeps handling events. A quick job shows no dialog, a long one shows a modal dialog,
 * and in both cases the job's value or exception comes back to the caller. Esc and the close
 * button do nothing unless a stop callback is passed; with one, the call ends in InterruptedError.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include "ui/ui_support.h"
#include "velmora_saft/core/errors.h"
#include "velmora_saft/ui/busy.h"

using velmora_saft::ui::widgets::BusyDialog;
using velmora_saft::ui::widgets::run_busy;

namespace {

// run_busy hands out no pointer to its dialog, so it is looked for among the application's
// top-level windows. Null means that none is visible.
BusyDialog* visible_busy_dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<BusyDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

// A type of its own shows that the job's exception arrives with its exact type, not as a general
// error.
struct JobFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

TEST(RunBusy, QuickJobShowsNoDialogAndReturnsItsValue) {
    bool seen = false;
    QTimer probe;
    // Looks every 10 ms and keeps a sighting, so a dialog that flashes up briefly is still
    // noticed.
    QObject::connect(&probe, &QTimer::timeout, [&] { seen = seen || visible_busy_dialog(); });
    probe.start(10);
    int v = run_busy(nullptr, "Număr", [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return 42;
    });
    EXPECT_EQ(v, 42);
    // Lets events still queued run first, so a dialog opened late would be caught by the next
    // checks.
    QApplication::processEvents();
    EXPECT_FALSE(seen);
    EXPECT_EQ(visible_busy_dialog(), nullptr);

    EXPECT_THROW(run_busy(nullptr, "x", []() -> int { throw JobFailed("rapid"); }), JobFailed);
    run_busy(nullptr, "nimic", [] {});  // a job without a value
}

TEST(RunBusy, LongJobShowsAModalDialogThatEscAndCloseDoNotEnd) {
    // The flags start with the values opposite to those expected, so the test fails if the timer
    // never reaches the dialog.
    QString title, label;
    bool modal = false, survived_esc = false, has_cancel = true;
    // Fires at 600 ms of a 1000 ms job, when the dialog is up and the job still runs. What it sees
    // is copied out because the dialog is gone once run_busy returns.
    QTimer::singleShot(600, [&] {
        BusyDialog* d = visible_busy_dialog();
        ASSERT_NE(d, nullptr);
        title = d->windowTitle();
        label = d->labelText();
        modal = d->windowModality() == Qt::ApplicationModal;
        has_cancel = !d->findChildren<QPushButton*>().isEmpty();
        d->resize(360, 110);
        QDir().mkpath(QStringLiteral(SAFT_SHOTS_DIR));
        d->grab().save(QStringLiteral(SAFT_SHOTS_DIR "/BusyDialog.png"));
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(d, &esc);
        d->close();
        survived_esc = d->isVisible();
    });
    const auto start = std::chrono::steady_clock::now();
    std::string v = run_busy(nullptr, "Construiesc ordinea rândurilor…", [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        return std::string("gata");
    });
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(v, "gata");
    EXPECT_EQ(title, "Lucrez…");
    EXPECT_EQ(label, "Construiesc ordinea rândurilor…");
    EXPECT_TRUE(modal);
    EXPECT_FALSE(has_cancel);
    EXPECT_TRUE(survived_esc);
    EXPECT_EQ(visible_busy_dialog(), nullptr);  // closed before returning
}

TEST(RunBusy, ErrorAfterTheDialogIsRethrownOnceTheDialogIsGone) {
    bool shown = false;
    QTimer::singleShot(500, [&] { shown = visible_busy_dialog() != nullptr; });
    try {
        run_busy(nullptr, "x", []() -> int {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            throw JobFailed("târziu");
        });
        FAIL() << "no exception";
    } catch (const JobFailed& e) {
        EXPECT_STREQ(e.what(), "târziu");
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(visible_busy_dialog(), nullptr);
}

TEST(RunBusy, AStoppableJobStopsOnEscOrCloseAndIsStoppedAgainUntilItEnds) {
    const struct {
        const char* how;
        std::function<void(BusyDialog*)> ask;
    } cases[] = {
        {"Esc",
         [](BusyDialog* d) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(d, &esc);
         }},
        {"close button", [](BusyDialog* d) { d->close(); }},
    };
    for (const auto& c : cases) {
        // Atomic because the stop callback raises it while the job reads it from its own thread.
        std::atomic<int> stops{0};
        bool closable = false, buttons = true, asked = false;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            BusyDialog* d = visible_busy_dialog();
            // The dialog is asked once per case. The second stop that the job waits for must
            // therefore come from run_busy repeating the callback.
            if (d == nullptr || asked) return;
            asked = true;
            closable = d->windowFlags().testFlag(Qt::WindowCloseButtonHint);
            buttons = !d->findChildren<QPushButton*>().isEmpty();
            c.ask(d);
        });
        probe.start(20);
        // The job misses the first stop (as a query that begins just after it would) and ends at
        // the second; it would run for a minute otherwise.
        const auto job = [&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (stops.load() < 2 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return stops.load();
        };
        // The stopped job does return a number, but run_busy drops it and throws, so a caller
        // cannot take a partial result for a complete one.
        EXPECT_THROW(run_busy(nullptr, "Caut…", job, [&] { ++stops; }), velmora_saft::core::InterruptedError)
            << c.how;
        probe.stop();
        EXPECT_TRUE(asked) << c.how;
        EXPECT_GE(stops.load(), 2) << c.how;
        EXPECT_TRUE(closable) << c.how;
        EXPECT_FALSE(buttons) << c.how;
        EXPECT_EQ(visible_busy_dialog(), nullptr) << c.how;
    }
    // A stoppable job that nobody stops returns its value.
    EXPECT_EQ(run_busy(nullptr, "x", [] { return 5; }, [] {}), 5);
}
