/*
 * Turns a live widget into an image, and an image into PNG bytes held in memory, without writing a
 * file.
 */
#include "beta_sdk/view/screenshot_controller.h"

#include <QBuffer>

ScreenshotController::ScreenshotController(QWidget *boundary) : m_boundary(boundary) {}

QImage ScreenshotController::picture() const {
    // The QPointer reads null once the widget is destroyed.
    if (!m_boundary || !m_boundary->isVisible()) return {};
    return m_boundary->grab().toImage();
}

std::optional<QByteArray> ScreenshotController::toPng(const QImage &image) {
    if (image.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
    return bytes;
}
