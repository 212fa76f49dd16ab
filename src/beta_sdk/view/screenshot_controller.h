#pragma once
// The study wrapper's capture boundary: pictures the widget it is given (the
// application with the status button over it) as it is drawn, at the screen's pixel
// ratio.
//
//     ScreenshotController capture(wrapper);       // what a report pictures
//     const QImage now = capture.picture();        // null when the boundary is gone
//     const std::optional<QByteArray> png = ScreenshotController::toPng(now);
//
// The report page is pushed onto the application's own page stack, so once it shows it
// is inside the boundary; a picture of "the screen being reported" is therefore taken
// before the page covers it (see ReportDialog).

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

class ScreenshotController {
public:
    explicit ScreenshotController(QWidget *boundary);

    QWidget *boundary() const { return m_boundary; }
    // The boundary and everything inside it as drawn now; a null image when the
    // boundary is gone or not shown.
    QImage picture() const;
    // `image` as PNG bytes; none for a null image or when encoding fails.
    static std::optional<QByteArray> toPng(const QImage &image);

private:
    QPointer<QWidget> m_boundary;
};
