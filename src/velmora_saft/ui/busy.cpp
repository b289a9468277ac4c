#include "velmora_saft/ui/busy.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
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

void BusyDialog::reject() {
    if (finished_) QProgressDialog::reject();
}

void BusyDialog::closeEvent(QCloseEvent* event) {
    if (finished_) {
        QProgressDialog::closeEvent(event);
    } else {
        event->ignore();
    }
}

void BusyDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QProgressDialog::keyPressEvent(event);
}

void _wait_busy(QWidget* parent, const QString& text, const std::function<bool(std::chrono::milliseconds)>& ready) {
    if (ready(BUSY_DELAY)) return;
    auto* dialog = new BusyDialog(parent, text);
    dialog->show();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(BUSY_SLICE.count()));
    } while (!ready(BUSY_SLICE));
    dialog->finish();
    dialog->deleteLater();
}

}  // namespace velmora_saft::ui::widgets
