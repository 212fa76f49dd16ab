#pragma once
// The practice release on the subject's device: start makes a practice key set shared
// among the stewards' devices exactly as for a real message, stores one practice item
// under it and asks the web service for a release request sealed to a fresh key of this
// device; finish opens the key parts the stewards released to that key, marks each one
// valid or not, rebuilds the secret, opens the practice item and posts the report.
//
//     const QString requestId = co_await rehearsal::start(*api, me, setup);
//     ...                          // the stewards release their parts
//     const QJsonArray report = co_await rehearsal::finish(*api, me, run);
//
// The practice secret is never kept on this device; only the ephemeral seed is, in the
// secure store under the request id. The api and identity must outlive each call.

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class DeviceIdentity;
class TrackBApi;

namespace rehearsal {

// Starts a practice release for the key setup (TrackBApi::keySetup) and returns the
// release request's id. A failure stops the start where it happens; what the web
// service already received stays there.
QCoro::Task<QString> start(TrackBApi &api, const DeviceIdentity &identity, QJsonObject setup);

// Checks one practice run (an entry of TrackBApi::rehearsals) and returns the report it
// posted: one {"index", "valid"} row per released part, in the request's order.
// StateError "Open this practice run on the device that started it." when this device
// holds no ephemeral key for the run's request.
QCoro::Task<QJsonArray> finish(TrackBApi &api, const DeviceIdentity &identity, QJsonObject run);

} // namespace rehearsal
