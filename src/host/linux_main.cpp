// The program the user starts on Linux: opens the window, starts the application
// file in it, shows and activates the window on the application's first frame and runs
// the loop. When a window of the application is open already on the same data, that
// window is brought forward instead and this program ends with status 0.

#include "engine/engine.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QWidget>

#include <cstdio>
#include <optional>

int main(int argc, char **argv) {
    // Qt's GStreamer media backend: the other one crashes on this Qt version.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "gstreamer");

    // What the desktop gave this start to activate its window with, taken before the
    // toolkit reads it (under X11 it unsets the startup id as it connects): a window of the
    // application already open, brought forward in this one's place, is activated with it.
    const QByteArray startupId = qgetenv("DESKTOP_STARTUP_ID");
    const QByteArray waylandToken = qgetenv("XDG_ACTIVATION_TOKEN");

    QApplication app(argc, argv);
    const QByteArray activationToken =
        QGuiApplication::platformName().startsWith(QLatin1String("wayland")) ? waylandToken : startupId;

    QWidget window;
    window.setWindowTitle(QStringLiteral("Bequora \u2014 Calmera"));
    window.setGeometry(10, 10, 1280, 720);

    const QString appFile = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libapp.so"));
    engine::Engine engine(appFile);
    QString error;
    if (!engine.load(&error)) {
        std::fprintf(stderr, "bequora: cannot load the application: %s\n", qPrintable(error));
        return 1;
    }

    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty()) args.removeFirst();

    // Set once start-up ended before the loop's natural end: 1 when it failed, 0 when a
    // window of the application already open was brought forward in this one's place.
    std::optional<int> ended;
    // On the first frame the window shows and takes the keyboard, as a window its user
    // just opened does: the first screen's field gets the focus it was given (its text
    // cursor and ring show). A window manager would activate the window; a display
    // without one activates none by itself.
    engine.start(
        &window, args,
        [&window] {
            window.show();
            window.activateWindow();
        },
        [&ended](const QString &message) {
            std::fprintf(stderr, "bequora: start-up failed: %s\n", qPrintable(message));
            ended = 1;
            QCoreApplication::exit(1);
        },
        [&ended] {
            std::fprintf(stderr, "bequora: the application's window was already open; it was brought forward\n");
            ended = 0;
            QCoreApplication::exit(0);
        },
        activationToken);
    if (ended) return *ended; // ended before the loop started
    const int loopResult = app.exec();
    return ended.value_or(loopResult);
}
