#pragma once
// Helpers of the Qt tests: pictures of widgets for a person to look at, and pixel colours.
#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <thread>

namespace saft_test {

// Lays the widget out at `width` x `height` (its size hint where 0), grabs it and writes
// build/shots/<name>.png; returns the picture for pixel checks.
inline QImage save_shot(QWidget& widget, const QString& name, int width = 0, int height = 0) {
    widget.ensurePolished();
    const QSize hint = widget.sizeHint().expandedTo(widget.minimumSize());
    widget.resize(width > 0 ? width : hint.width(), height > 0 ? height : hint.height());
    widget.show();
    const QPixmap picture = widget.grab();
    widget.hide();
    QDir().mkpath(QStringLiteral(SAFT_SHOTS_DIR));
    picture.save(QStringLiteral(SAFT_SHOTS_DIR "/") + name + QStringLiteral(".png"));
    return picture.toImage();
}

// The widget as painted now, at its current size, without showing it.
inline QImage render(QWidget& widget) {
    return widget.grab().toImage();
}

inline QString hex(const QColor& c) {
    return c.name(QColor::HexRgb).toUpper();
}

// Runs the event loop until `ready` or the time limit; false when the time ran out.
inline bool until(const std::function<bool()>& ready, int ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs `look` on the next modal dialog once it is on screen, then closes it with `result`.
inline void on_modal(std::function<void(QDialog&)> look, int result) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, look, result] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        look(*d);
        d->done(result);
    });
    timer->start();
}

}  // namespace saft_test
