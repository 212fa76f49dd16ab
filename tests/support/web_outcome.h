#pragma once
// Helpers of the web-client tests: a port nothing listens on, and the outcome of a
// finished call as one comparable text.

#include "core/failures.h"
#include "core/web_client.h"
#include "support/run_task.h"

#include <QHostAddress>
#include <QString>
#include <QTcpServer>

namespace testsupport {

// A loopback port on which nothing listens (the probe's port, closed again).
inline quint16 closedPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 1;
    return probe.serverPort();
}

// What a finished call did: "ok", "ApiError: <detail>", "TypeFailure", "StateError",
// "FormatError", "HttpFailure: <kind>" (with " <status>" for a reply: "HttpFailure:
// BadResponse 500"; a failure of the HTTP layer that no client mapped) or
// "other: <text>".
inline QString outcomeOf(QCoro::Task<void> task, int timeoutMs = 60000) {
    try {
        runTask(std::move(task), timeoutMs);
        return QStringLiteral("ok");
    } catch (const ApiError &e) {
        return QStringLiteral("ApiError: ") + e.detail();
    } catch (const TypeFailure &) {
        return QStringLiteral("TypeFailure");
    } catch (const StateError &) {
        return QStringLiteral("StateError");
    } catch (const FormatError &) {
        return QStringLiteral("FormatError");
    } catch (const platform::http::HttpFailure &e) {
        QString text = QStringLiteral("HttpFailure: ") + QLatin1String(platform::http::failureKindName(e.kind()));
        if (e.response()) text += QLatin1Char(' ') + QString::number(e.response()->status);
        return text;
    } catch (const std::exception &e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
}

} // namespace testsupport
