/*
 * Both functions end in a StateError and leave their arguments unused.
 */
#include "modules/bequora/track_b/device/rehearsal.h"

#include "core/failures.h"

namespace rehearsal {

QCoro::Task<QString> start(TrackBApi &api, const DeviceIdentity &identity, QJsonObject setup) {
    Q_UNUSED(api);
    Q_UNUSED(identity);
    Q_UNUSED(setup);
    throw StateError(QStringLiteral("This part is not available yet."));
    // Never reached, but co_return makes this a coroutine, so the error arrives when the task is
    // awaited and not at the call.
    co_return QString();
}

QCoro::Task<QJsonArray> finish(TrackBApi &api, const DeviceIdentity &identity, QJsonObject run) {
    Q_UNUSED(api);
    Q_UNUSED(identity);
    Q_UNUSED(run);
    throw StateError(QStringLiteral("This part is not available yet."));
    co_return QJsonArray();
}

} // namespace rehearsal
