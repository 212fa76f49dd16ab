#pragma once
// A session bus of a test's own, never the person's: dbus-daemon with a configuration
// that lists no service folders (a desktop that installs a keyring lists it for
// activation in the standard ones, and the bus would start it on the first question)
// and lets a monitor watch it. It listens in `folder`.
//
//     QProcess bus;
//     const QByteArray address = startPrivateBus(bus, home.path()); // empty on failure

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

inline QByteArray startPrivateBus(QProcess &bus, const QString &folder) {
    QFile config(QDir(folder).filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly)) return {};
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:dir=" +
                 QFile::encodeName(folder) +
                 "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    config.close();
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
               QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!bus.waitForStarted(10000)) return {};
    QByteArray address;
    while (!address.contains('\n') && bus.waitForReadyRead(60000)) address += bus.readAllStandardOutput();
    return address.trimmed();
}
