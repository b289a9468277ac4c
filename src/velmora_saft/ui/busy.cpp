#include "velmora_saft/ui/busy.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <QLabel>

namespace velmora_saft::ui::widgets {

BusyDialog::BusyDialog(QWidget* parent, const QString& text) : QProgressDialog(parent) {
    setObjectName("BusyDialog");
    // The text may hold a search term or a file name: never markup.
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    setLabel(label);
    setLabelText(text);
    setRange(0, 0);
    setWindowTitle(QStringLiteral("Lucrez…"));
    setCancelButton(nullptr);
    setWindowModality(Qt::ApplicationModal);
    setMinimumDuration(0);
    setAutoClose(false);
    setAutoReset(false);
    // No close button in the title bar either.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint) & ~Qt::WindowCloseButtonHint);
}

void BusyDialog::finish() {
    finished_ = true;
    close();
}

void BusyDialog::offer_cancel(const QString& text) {
    cancel_ = new QPushButton(text);
    setCancelButton(cancel_);
    // The dialog stays up until the job has stopped: canceled() alone, no reset or hide.
    disconnect(this, SIGNAL(canceled()), this, SLOT(cancel()));  // Qt connects it by name
    stoppable_ = true;
    setWindowFlags(windowFlags() | Qt::WindowCloseButtonHint);
}

void BusyDialog::allow_stop() {
    stoppable_ = true;
    setWindowFlags(windowFlags() | Qt::WindowCloseButtonHint);
}

void BusyDialog::reject() {
    if (finished_) QProgressDialog::reject();
    else if (stoppable_) emit close_asked();
}

void BusyDialog::closeEvent(QCloseEvent* event) {
    if (finished_) {
        QProgressDialog::closeEvent(event);
    } else {
        event->ignore();
        if (stoppable_) emit close_asked();
    }
}

void BusyDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (!finished_ && stoppable_) emit close_asked();
        return;
    }
    QProgressDialog::keyPressEvent(event);
}

bool _wait_busy(QWidget* parent, const QString& text, const std::function<bool(std::chrono::milliseconds)>& ready,
                const std::function<void()>& stop) {
    if (ready(BUSY_DELAY)) return false;
    auto* dialog = new BusyDialog(parent, text);
    bool stopped = false;
    QMetaObject::Connection asked;
    if (stop) {
        dialog->allow_stop();
        asked = QObject::connect(dialog, &BusyDialog::close_asked, dialog, [&] {
            stopped = true;
            stop();
        });
    }
    dialog->show();
    // Events are handled as they arrive, so the dialog is painted as soon as it is on screen (a
    // wait on the job between slices left it blank meanwhile); the job is looked at every slice.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (ready(std::chrono::milliseconds(0))) loop.quit();
        else if (stopped) stop();
    });
    poll.start(BUSY_SLICE);
    if (!ready(std::chrono::milliseconds(0))) loop.exec();
    poll.stop();
    // An application exit ends every event loop: then wait as before.
    while (!ready(BUSY_SLICE)) {
        if (stopped) stop();
        QApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(BUSY_SLICE.count()));
    }
    QObject::disconnect(asked);  // it refers to this frame
    dialog->finish();
    dialog->deleteLater();
    return stopped;
}

}  // namespace velmora_saft::ui::widgets
