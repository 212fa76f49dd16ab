#include "keys/device/rehearsal.h"

#include "core/failures.h"
#include "core/json_read.h"
#include "keys/crypto/tss.h"
#include "keys/device/device_identity.h"
#include "keys/device/device_store.h"
#include "keys/device/keysets.h"
#include "keys/device/request_binding.h"
#include "keys/device/share_release.h"
#include "keys/track_b_api.h"

#include <optional>

// Every awaited call gets named locals as arguments (GCC 12 may destroy a temporary
// inside a co_await expression twice).

namespace rehearsal {

namespace {

// The practice item's plaintext: the JSON text {"body":"practice"}, without spaces.
QByteArray practicePlaintext() { return QByteArrayLiteral("{\"body\":\"practice\"}"); }

// The key set a release request names: its id, or the record of the key set.
QString requestKeyset(const QJsonObject &request) {
    const QJsonValue keyset = request.value("keyset");
    if (keyset.isObject())
        return requiredText(keyset.toObject(), "id", QStringLiteral("The release request's key set"),
                            EmptyText::Refused);
    return requiredText(request, "keyset", QStringLiteral("The release request"), EmptyText::Refused);
}

} // namespace

QCoro::Task<QString> start(TrackBApi &api, const DeviceIdentity &identity, QJsonObject setup) {
    const QString record = requiredText(setup, "record", QStringLiteral("The key setup"), EmptyText::Refused);
    const QJsonValue threshold = setup.value("threshold");
    if (!threshold.isDouble()) throw TypeFailure(QStringLiteral("The key setup has no threshold."));
    const int k = threshold.toInt();
    // Devices whose safety code does not check are left out, as for a real message;
    // with too few left nothing is created on the service.
    const keysets::HolderChoice choice = keysets::enoughHolders(setup, k);

    JsonBody request{{"purpose", "rehearsal"}, {"label", "Practice release"}};
    const QJsonObject created = co_await api.createKeyset(request);
    const QString keysetId = requiredText(created, "id", QStringLiteral("The new key set"), EmptyText::Refused);

    // The practice secret lives only in this coroutine: only the stewards' released
    // parts can bring it back.
    const tss::BigInt secret = tss::randomScalar();
    const QJsonObject terms{{"purpose", QStringLiteral("rehearsal")}};
    const keysets::VersionExtras extras;
    const QJsonObject document =
        co_await keysets::buildVersion(identity, record, keysetId, 1, secret, k, choice.holders, terms, extras);
    JsonBody published = keysets::versionBody(document);
    co_await api.publishVersion(keysetId, std::move(published));

    const QByteArray contentKey = tss::randomBytes(32);
    const QString clientRef = QStringLiteral("rehearsal-") + keysetId;
    JsonBody item{{"item_type", "rehearsal"},
                  {"client_ref", clientRef},
                  {"replace_server_copy", false},
                  {"ciphertext", tss::encryptItem(contentKey, clientRef, practicePlaintext())},
                  {"wrapped_key", tss::wrapContentKey(secret, keysetId, clientRef, contentKey)}};
    co_await api.addItem(keysetId, item);

    const tss::XKeys ephemeral = tss::XKeys::generate();
    QString ephemeralPub = tss::b64e(ephemeral.pub);
    QJsonObject binding = requestBinding(identity, keysetId, ephemeral.pub);
    const QJsonObject started = co_await api.startRehearsal(keysetId, ephemeralPub, binding);
    const QString requestId =
        requiredText(started, "request_id", QStringLiteral("The practice release"), EmptyText::Refused);
    co_await devicekeys::saveEphemeral(requestId, ephemeral);
    co_return requestId;
}

QCoro::Task<QJsonArray> finish(TrackBApi &api, const DeviceIdentity &identity, QJsonObject run) {
    Q_UNUSED(identity);
    const QString requestId = requiredText(run.value("state").toObject(), "request_id",
                                           QStringLiteral("The practice run's state"), EmptyText::Refused);
    const std::optional<tss::XKeys> ephemeral = co_await devicekeys::loadEphemeral(requestId);
    if (!ephemeral) throw StateError(QStringLiteral("Open this practice run on the device that started it."));
    const QJsonObject request = co_await api.request(requestId);
    const QList<QByteArray> commitments = releaseCommitments(request);

    // One row per released part, in the request's order: valid when it opens under the
    // context computed here, is a scalar below L and verifies against the commitments.
    QJsonArray report;
    for (const QJsonValue &value : request.value("shares").toArray()) {
        const QJsonObject entry = value.toObject();
        const std::optional<tss::Share> part = openReleasedPart(*ephemeral, requestId, entry);
        const bool valid = part && tss::verifyShare(*part, commitments);
        report.append(QJsonObject{{"index", entry.value("index")}, {"valid", valid}});
    }

    const tss::BigInt secret = reconstructFrom(*ephemeral, requestId, request);
    const QJsonValue items = request.value("items");
    const QJsonValue first = items.toArray().at(0); // undefined when there is none
    if (!first.isObject()) throw TypeFailure(QStringLiteral("The release request holds no practice item."));
    tss::openItem(secret, requestKeyset(request), first.toObject());

    co_await api.rehearsalReport(requestId, report);
    co_return report;
}

} // namespace rehearsal
