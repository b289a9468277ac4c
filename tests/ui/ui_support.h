#pragma once
// Helpers of the Qt tests: pictures of widgets for a person to look at, and pixel colours.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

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

}  // namespace saft_test
