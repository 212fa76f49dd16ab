/*
 * Walks through the key parts a steward holds, then answers the possession checks that the service
 * lists. An active part not yet acknowledged is opened and proved; a retired one is passed to
 * shareDeleted only when a signed rotation notice covers it. Each item has its own try block, so
 * one failure is logged and the rest still run. The api and identity are references and must
 * outlive the call.
 */
#include "keys/device/housekeeping.h"

#include "core/failures.h"
#include "core/json_read.h"
#include "keys/crypto/bytes.h"
#include "keys/crypto/keys.h"
#include "keys/crypto/sharing.h"
#include "keys/device/device_identity.h"
#include "keys/device/held_share.h"
#include "keys/track_b_api.h"
#include "platform/log/log.h"

#include <QJsonArray>

#include <exception>
#include <optional>

namespace {

// A missing member or one that is not a number reads as 0.
int intOf(const QJsonObject &o, const char *key) { return o.value(QLatin1String(key)).toInt(); }

// The held key part opened with its own members.
QCoro::Task<OpenedShare> openHeld(const DeviceIdentity &identity, QJsonObject part, const char *sealedKey) {
    // A missing member becomes an empty object, which openShare treats as the plain form.
    QJsonObject held = part.value(QLatin1String(sealedKey)).toObject();
    QString keyset = textOf(part, "keyset");
    OpenedShare opened = co_await openShare(identity, held, keyset, intOf(part, "version"), intOf(part, "index"));
    co_return opened;
}

QJsonObject proofFor(const OpenedShare &opened, const QJsonObject &part, const QString &message) {
    // Uses the version listed for the part, not sealedVersion: a part sealed for 3 and refreshed
    // to 5 is proved under 5.
    const QString context = shareContext(textOf(part, "keyset"), intOf(part, "version"), opened.share.index);
    return tss::provePossession(opened.share, message, context);
}

// Whether a valid rotation notice retires this key part: signed by the subject's key
// that the active key part of the same key set names, for this key set and version.
QCoro::Task<bool> retiredByNotice(const DeviceIdentity &identity, QJsonObject retired, JsonList all) {
    // take() also removes "sig" from this copy, leaving the content that was signed.
    QJsonObject notice = retired.value("rotation_notice").toObject();
    const QString sig = notice.take(QStringLiteral("sig")).toString();
    const QJsonObject *active = nullptr;
    for (const QJsonObject &p : all)
        if (textOf(p, "keyset") == textOf(retired, "keyset") && textOf(p, "status") == QLatin1String("active")) {
            active = &p;
            break;
        }
    // With no active part there is no subject key to hold the notice against, so the retired part
    // is kept.
    if (!active) co_return false;
    QJsonObject activePart = *active;
    // Opening the active part runs openShare's pin check, so the key that judges the notice is the
    // one pinned for the key set.
    const OpenedShare opened = co_await openHeld(identity, activePart, "sealed");
    const std::optional<QByteArray> subjectPub = tss::key32Of(opened.metadata.value("subject_pub"));
    if (!subjectPub || !tss::verifySig(*subjectPub, notice, sig)) co_return false;
    if (notice.value("typ") != QLatin1String("bequora-rotation") || notice.value("keyset") != retired.value("keyset"))
        co_return false;
    // With "retire_versions" [1, 2], version 2 is retired and version 3 is not.
    co_return notice.value("retire_versions").toArray().contains(retired.value("version"));
}

void skipped(const QString &what, const QString &id, const std::exception_ptr &error) {
    qCWarning(lcApp) << "Steward housekeeping skipped" << what << id << "for now:" << failureText(error);
}

} // namespace

QCoro::Task<void> stewardHousekeeping(TrackBApi &api, const DeviceIdentity &identity, JsonList heldShares) {
    for (const QJsonObject &part : heldShares) {
        // Read outside the try block so that the catch can name the part.
        QString shareId = textOf(part, "share_id");
        try {
            const QString status = textOf(part, "status");
            // Anything but a JSON true, even a missing member, counts as not acknowledged.
            if (status == QLatin1String("active") && part.value("acked") != QJsonValue(true)) {
                QJsonObject copy = part;
                const OpenedShare opened = co_await openHeld(identity, copy, "sealed");
                // The "ack|" prefix and the id tie the proof to this acknowledgement; a possession
                // check signs its nonce instead.
                QJsonObject proof = proofFor(opened, part, QStringLiteral("ack|") + shareId);
                co_await api.ackShare(shareId, proof);
            } else if (status == QLatin1String("retired") && part.value("rotation_notice").isObject()) {
                QJsonObject copy = part;
                if (co_await retiredByNotice(identity, copy, heldShares)) co_await api.shareDeleted(shareId);
            }
        } catch (...) {
            skipped(QStringLiteral("key part"), shareId, std::current_exception());
        }
    }

    // Outside any try block: a failure here reaches the caller, after the held parts have been
    // handled.
    const JsonList checks = co_await api.possessionChecks();
    for (const QJsonObject &check : checks) {
        QString checkId = textOf(check, "check_id");
        try {
            QJsonObject copy = check;
            // A check brings its own sealed part, key set, version and index, so heldShares is not
            // consulted.
            const OpenedShare opened = co_await openHeld(identity, copy, "sealed_share");
            QJsonObject proof = proofFor(opened, check, textOf(check, "nonce"));
            co_await api.answerPossession(checkId, proof);
        } catch (...) {
            skipped(QStringLiteral("possession check"), checkId, std::current_exception());
        }
    }
}
