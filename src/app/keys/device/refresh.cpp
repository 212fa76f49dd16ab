/*
 * Works out and posts what a device owes in a share refresh, and lets the subject vouch for a new
 * holder. refreshStep reads the service's round state, picks the round each of the device's
 * indexes owes, checks the subject's statement when a new holder is named, and passes the result
 * of refreshRound1 or refreshRound2 through the body builders to postOnce. The stored map of sent
 * rounds is the only state kept between calls, and it is touched only under storeMutex. The two
 * sides meet through the service: the statement that vouchForEnrolment sends is what refreshStep
 * later checks as the round's enrolment.
 */
#include "keys/device/refresh.h"

#include "core/failures.h"
#include "keys/crypto/bytes.h"
#include "keys/crypto/curve.h"
#include "keys/crypto/enrolment.h"
#include "keys/crypto/keys.h"
#include "keys/crypto/seal.h"
#include "keys/device/device_identity.h"
#include "keys/device/device_store.h"
#include "keys/device/held_share.h"
#include "keys/track_b_api.h"
#include "platform/log/log.h"

#include <QJsonArray>

const QString kNotVouchedText =
    QStringLiteral("The subject has not confirmed the new steward’s device for this key set, so nothing was sent.");

const QString kRefreshRepeatedText =
    QStringLiteral("This device already took part in this refresh, so it was not sent again.");

namespace {

// The text form of every sealed scalar here; refreshRound2 undoes it with b64d and scalarDecode,
// so the two must change together.
QString valueText(const tss::BigInt &v) { return tss::b64e(tss::scalarEncode(v)); }

// Holders are keyed by the plain decimal text of the index. A missing holder or unusable key
// throws, so a round is never built with one recipient left out.
QByteArray holderKey(const QJsonObject &holders, int index) {
    const QJsonValue holder = holders.value(QString::number(index));
    if (!holder.isObject()) throw TypeFailure(QStringLiteral("Key part %1 has no holder in this refresh.").arg(index));
    const std::optional<QByteArray> key = tss::key32Of(holder.toObject().value("x25519_pub"));
    if (!key) throw TypeFailure(QStringLiteral("The holder of key part %1 has no usable key.").arg(index));
    return *key;
}

QList<int> intsOf(const QJsonValue &list) {
    QList<int> out;
    for (const QJsonValue &v : list.toArray()) {
        // Without this test toInt would turn a text into 0, which would then pass as a key part
        // number.
        if (!v.isDouble()) throw TypeFailure(QStringLiteral("A list of key part numbers holds something else."));
        out.append(v.toInt());
    }
    return out;
}

// Absent and null both mean a refresh without a new holder. Any other non-number throws, so a
// malformed index is not mistaken for that case.
std::optional<int> optionalInt(const QJsonValue &v) {
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isDouble()) throw TypeFailure(QStringLiteral("The refresh's new key part is not a number."));
    return v.toInt();
}

// Whether this device sent `round` ("round1" / "round2") for `index` under protocol `pid`.
QCoro::Task<bool> sentBefore(QString pid, QString round, int index) {
    co_await devicekeys::storeMutex().lock();
    AsyncMutex::Holder held(devicekeys::storeMutex());
    QString storeKey = QString::fromLatin1(kRefreshRunsKey);
    const QJsonObject runs = co_await devicekeys::readJsonEntry(storeKey);
    // An unknown protocol id or round reads as an empty object or array, so the answer is then
    // false.
    co_return runs.value(pid).toObject().value(round).toArray().contains(QJsonValue(index));
}

// Records (sent = true) or withdraws the round; gives whether it was recorded before.
QCoro::Task<bool> recordRound(QString pid, QString round, int index, bool sent) {
    // The read, the change and the write stay under one lock. Otherwise two coroutines could
    // interleave at an await and both be told that the round was not recorded before.
    co_await devicekeys::storeMutex().lock();
    AsyncMutex::Holder held(devicekeys::storeMutex());
    QString storeKey = QString::fromLatin1(kRefreshRunsKey);
    QJsonObject runs = co_await devicekeys::readJsonEntry(storeKey);
    QJsonObject run = runs.value(pid).toObject();
    QJsonArray indexes = run.value(round).toArray();
    qsizetype at = -1;
    for (qsizetype i = 0; i < indexes.size(); ++i)
        if (indexes.at(i).toInt(-1) == index) at = i;
    const bool before = at >= 0;
    if (sent && !before) indexes.append(index);
    if (!sent && before) indexes.removeAt(at);
    // Nothing changes when a recorded round is recorded again or an absent one is withdrawn, so
    // the store is not written. With sent = true and the index already listed this gives true,
    // which postOnce takes as a repeat.
    if (before == sent) co_return before;
    // QJsonObject hands out copies, so the changed list has to go back into the run and the run
    // back into the map before writing.
    run.insert(round, indexes);
    runs.insert(pid, run);
    co_await devicekeys::writeJsonEntry(storeKey, runs);
    co_return before;
}

// Posts one round, recorded first so that nothing after the post can lose it; a failed
// post withdraws the record (the service's state then does not list the round either).
QCoro::Task<void> postOnce(TrackBApi &api, QString pid, bool firstRound, int index, JsonBody body) {
    QString round = QLatin1String(firstRound ? "round1" : "round2");
    // Testing and recording in one locked step decides the matter: of two steps that both passed
    // the sentBefore check in refreshStep, only one gets past this line.
    if (co_await recordRound(pid, round, index, true)) throw StateError(kRefreshRepeatedText);
    // C++ does not allow co_await inside a catch handler, so the failure is kept here and the
    // withdrawal is awaited after the handler has ended.
    std::exception_ptr failure;
    try {
        if (firstRound) co_await api.refreshRound1(pid, std::move(body));
        else co_await api.refreshRound2(pid, std::move(body));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    try {
        co_await recordRound(pid, round, index, false);
    } catch (...) {
        // A failed withdrawal is only logged, so that the caller still gets the post's own error.
        // The record left behind makes later steps for this index and round end in
        // kRefreshRepeatedText.
        qCWarning(lcApp, "A refresh round that was not sent stays recorded; it cannot be retried.");
    }
    std::rethrow_exception(failure);
}

} // namespace

// Filters entry by entry: a bad one is skipped with a warning and does not hide the others. The
// warnings carry none of the entry's content.
QList<PendingEnrolment> enrolmentsToVouch(const QJsonObject &setup, const QList<QJsonObject> &keysets) {
    QList<PendingEnrolment> out;
    for (const QJsonValue &value : setup.value(QLatin1String("enrolments")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QJsonObject device = entry.value(QLatin1String("device")).toObject();
        PendingEnrolment e;
        e.protocolId = entry.value(QLatin1String("protocol_id")).toString();
        e.keyset = entry.value(QLatin1String("keyset")).toString();
        e.stewardId = entry.value(QLatin1String("steward_id")).toString();
        const QJsonValue version = entry.value(QLatin1String("version"));
        const QJsonValue index = entry.value(QLatin1String("new_index"));
        const std::optional<QByteArray> x = tss::key32Of(device.value(QLatin1String("x25519_pub")));
        const std::optional<QByteArray> ed = tss::key32Of(device.value(QLatin1String("ed25519_pub")));
        const bool wellFormed = !e.protocolId.isEmpty() && !e.keyset.isEmpty() && version.isDouble() &&
                                index.isDouble() && index.toDouble() == index.toInt() && index.toInt() >= 1 &&
                                index.toInt() <= 255 && version.toDouble() == version.toInt() && x && ed;
        if (!wellFormed) {
            qCWarning(lcApp) << "Left out a new steward device to confirm whose entry is malformed";
            continue;
        }
        e.version = version.toInt();
        e.newIndex = index.toInt();
        // Only a key set of this person, at the version the statement would name.
        bool current = false;
        // Both members must match within the same key set entry. An enrolment for version 3 is
        // left out once that key set's current_version is 4.
        for (const QJsonObject &k : keysets)
            if (k.value(QLatin1String("id")) == QJsonValue(e.keyset) &&
                k.value(QLatin1String("current_version")) == QJsonValue(e.version))
                current = true;
        if (!current) {
            qCWarning(lcApp) << "Left out a new steward device to confirm for a key set version that is not current";
            continue;
        }
        e.x25519Pub = *x;
        e.ed25519Pub = *ed;
        // The X25519 key comes first, then the Ed25519 key. The order is part of the code's input,
        // so the steward's side must join them the same way for the two codes to agree.
        e.safetyCode = tss::safetyCode(*x + *ed);
        out.append(e);
    }
    return out;
}

// The record and enrolment are taken by value so that they live in the coroutine across its
// suspension, while api and subject are only referenced.
QCoro::Task<void> vouchForEnrolment(TrackBApi &api, const DeviceIdentity &subject, QString record,
                                    PendingEnrolment enrolment) {
    if (record.isEmpty()) throw TypeFailure(QStringLiteral("The key setup names no record."));
    // These are the same facts, in the same order, that refreshStep rebuilds on a holder's device.
    // A difference in any of them makes the holder's check fail.
    const tss::EnrolmentFacts facts{
        record, enrolment.keyset, enrolment.version, enrolment.protocolId, enrolment.newIndex, enrolment.x25519Pub};
    QJsonObject statement = tss::signEnrolment(subject.ed, facts);
    QString protocolId = enrolment.protocolId;
    co_await api.sendEnrolment(protocolId, statement);
}

QJsonObject refreshRound1(int myIndex, int k, const QJsonObject &holders, const QList<int> &participants,
                          std::optional<int> newIndex, std::optional<QByteArray> newPub, const QString &protocolId) {
    // δ has k coefficients and is zero at 0, so adding it moves the shares but not the secret.
    // With k = 2 and δ(x) = 5x, holders 1, 2 and 3 get 5, 10 and 15, while the value at 0 stays 0.
    const QList<tss::BigInt> delta = tss::zeroPoly(k);
    // The mask is zero at the new index, so it hides each participant's share in round 2 and drops
    // out of the new holder's sum. Without a new holder it is the zero polynomial, and the masks
    // sent carry zeros.
    const QList<tss::BigInt> mask = newIndex ? tss::zeroPoly(k, tss::BigInt(*newIndex)) : QList<tss::BigInt>(k);
    const QString me = QString::number(myIndex);

    QJsonObject deltas;
    // Every holder gets a delta, not only the participants. One left out would keep a share on the
    // old polynomial that no longer combines with the others.
    for (auto it = holders.constBegin(); it != holders.constEnd(); ++it) {
        bool ok = false;
        const int j = it.key().toInt(&ok);
        if (!ok) throw TypeFailure(QStringLiteral("A holder of this refresh has no key part number."));
        // The context binds protocol, sender and receiver in that order, so a sealed delta cannot
        // be opened as one from another refresh or for another index.
        const QString context = QStringLiteral("refresh-delta|%1|%2|%3").arg(protocolId, me, it.key());
        deltas.insert(it.key(), tss::seal(holderKey(holders, j), valueText(tss::evalPoly(delta, j)).toUtf8(), context));
    }
    // Should the new index also be listed among the holders, this insert replaces that entry, so
    // the delta goes to newPub.
    if (newIndex && newPub) {
        const QString j = QString::number(*newIndex);
        const QString context = QStringLiteral("refresh-delta|%1|%2|%3").arg(protocolId, me, j);
        deltas.insert(j, tss::seal(*newPub, valueText(tss::evalPoly(delta, *newIndex)).toUtf8(), context));
    }

    QJsonObject masks;
    // Only participants get a mask, since only they answer in round 2. refreshRound2 rebuilds this
    // context with the sender before itself, for example "refresh-mask|p1|2|3" for a mask from 2
    // to 3.
    for (const int j : participants) {
        const QString context = QStringLiteral("refresh-mask|%1|%2|%3").arg(protocolId, me).arg(j);
        masks.insert(QString::number(j),
                     tss::seal(holderKey(holders, j), valueText(tss::evalPoly(mask, j)).toUtf8(), context));
    }

    QJsonArray commitments;
    // One commitment per coefficient. The constant term is zero and so commits to the identity
    // point, which shows that δ leaves the secret unchanged.
    for (const tss::BigInt &c : delta) commitments.append(tss::b64e(tss::baseMul(c)));

    return QJsonObject{{QStringLiteral("index"), myIndex},
                       {QStringLiteral("commitments"), commitments},
                       {QStringLiteral("sealed_deltas"), deltas},
                       {QStringLiteral("sealed_masks"), masks}};
}

QJsonObject refreshRound2(const DeviceIdentity &identity, int myIndex, const tss::Share &share,
                          const QJsonObject &round1, const QList<int> &participants, int newIndex,
                          const QByteArray &newPub, const QString &protocolId) {
    const QString me = QString::number(myIndex);
    tss::BigInt sum;
    for (auto it = round1.constBegin(); it != round1.constEnd(); ++it) {
        bool ok = false;
        const int sender = it.key().toInt(&ok);
        // toInt also accepts forms such as "07", so the number is turned back into text and
        // compared. Otherwise "7" and "07" could both add a mask for sender 7.
        if (!ok || !participants.contains(sender) || QString::number(sender) != it.key())
            throw StateError(QStringLiteral("A refresh mask comes from outside the refresh round."));
        // One missing mask stops the round, because the masks cancel for the new holder only if
        // every participant summed the same set.
        const QJsonValue item = it.value().toObject().value("masks").toObject().value(me);
        if (!item.isObject()) throw TypeFailure(QStringLiteral("A refresh mask for key part %1 is missing.").arg(me));
        const QString context = QStringLiteral("refresh-mask|%1|%2|%3").arg(protocolId, it.key(), me);
        const QByteArray plain = tss::unseal(identity.x, item.toObject(), context);
        sum = (sum + tss::scalarDecode(tss::b64d(QString::fromUtf8(plain)))).mod(tss::groupOrder());
    }
    // The Lagrange weight carries this share to the new index. Take f(x) = 7 + 2x, participants 1
    // and 2 and new index 4: the weights are -2 and 3, the shares 9 and 11. With a total mask of
    // 3(x - 4) the masked shares are 0 and 5, so the parts are 0 and 15. Their sum 15 equals f(4),
    // and neither part alone shows a share.
    const tss::BigInt lambda = tss::lagrangeAt(participants, myIndex, tss::BigInt(newIndex));
    const tss::BigInt value = (lambda * (share.y + sum).mod(tss::groupOrder())).mod(tss::groupOrder());
    const QString context = QStringLiteral("refresh-enrol|%1|%2").arg(protocolId, me);
    if (newPub.size() != 32) throw TypeFailure(QStringLiteral("The new holder has no usable key."));
    return QJsonObject{{QStringLiteral("index"), myIndex},
                       {QStringLiteral("sealed_for_new"), tss::seal(newPub, valueText(value).toUtf8(), context)}};
}

JsonBody round1Body(const QJsonObject &round1) {
    static const QStringList order{QStringLiteral("index"), QStringLiteral("commitments"),
                                   QStringLiteral("sealed_deltas"), QStringLiteral("sealed_masks")};
    JsonBody body = JsonBody::fromObject(round1, order);
    // The sealed maps are rebuilt so that each item goes through sealedItemBody. An item that is
    // not an object is passed on unchanged instead of being dropped.
    for (const QString &name : {QStringLiteral("sealed_deltas"), QStringLiteral("sealed_masks")}) {
        if (!round1.value(name).isObject()) continue;
        const QJsonObject items = round1.value(name).toObject();
        JsonBody sealed;
        for (auto it = items.constBegin(); it != items.constEnd(); ++it)
            sealed.insert(it.key(), it.value().isObject() ? JsonBodyValue(sealedItemBody(it.value().toObject()))
                                                          : JsonBodyValue(QJsonValue(it.value())));
        body.insert(name, std::move(sealed));
    }
    return body;
}

JsonBody round2Body(const QJsonObject &round2) {
    JsonBody body = JsonBody::fromObject(round2, {QStringLiteral("index"), QStringLiteral("sealed_for_new")});
    const QJsonValue sealed = round2.value("sealed_for_new");
    if (sealed.isObject()) body.insert(QStringLiteral("sealed_for_new"), sealedItemBody(sealed.toObject()));
    return body;
}

// Compares counts only: with three participants, two round-1 entries give 1 and three give 2.
int refreshStepNumber(const QJsonObject &round) {
    const QJsonObject state = round.value("state").toObject();
    return state.value("round1").toObject().size() < state.value("participants").toArray().size() ? 1 : 2;
}

// Works from the state as it was passed in, which is not updated while posting. An index that
// sends round 1 here can send round 2 only in a later call with fresh state.
QCoro::Task<void> refreshStep(TrackBApi &api, const DeviceIdentity &identity, QJsonObject round) {
    const QJsonObject state = round.value("state").toObject();
    const QList<int> participants = intsOf(state.value("participants"));
    const QList<int> mine = intsOf(round.value("my_indexes"));
    const QString id = round.value("id").toString();
    const QString keyset = round.value("keyset").toString();
    const int fromVersion = round.value("from_version").toInt();
    const int k = round.value("k").toInt();
    const QJsonObject holders = state.value("holders").toObject();
    const QJsonObject round1 = state.value("round1").toObject();
    const QJsonObject round2 = state.value("round2").toObject();
    const std::optional<int> newIndex = optionalInt(state.value("new_index"));
    std::optional<QByteArray> newPub;
    if (newIndex) {
        newPub = tss::key32Of(state.value("new_pub"));
        if (!newPub) throw TypeFailure(QStringLiteral("The new holder of this refresh has no usable key."));
    }
    // An "enrolment" member on the round wins over the state's even when it is null, because only
    // its presence is tested.
    const QJsonValue enrolment =
        round.contains(QLatin1String("enrolment")) ? round.value("enrolment") : state.value("enrolment");

    for (const int index : mine) {
        if (!participants.contains(index)) continue;
        const QString me = QString::number(index);
        const bool firstRound = !round1.contains(me);
        // Round 2 waits until all participants have sent round 1, as their masks are needed. With
        // participants 1, 2 and 3 and entries from 1 and 2, index 1 is skipped while index 3 sends
        // round 1. Without a new holder there is no round 2.
        if (!firstRound && (!newIndex || round1.size() != participants.size() || round2.contains(me))) continue;
        // Reached when the service's state lacks a round that the store says was sent. Refusing
        // here comes before the share is opened; postOnce repeats the test when it records.
        if (co_await sentBefore(id, QLatin1String(firstRound ? "round1" : "round2"), index))
            throw StateError(kRefreshRepeatedText);

        // This device's key part of the refreshed version: its value for round 2, and the
        // subject's pinned key that must vouch for a new holder before anything is sealed.
        // A refresh without a new holder needs neither for round 1.
        OpenedShare opened;
        if (newIndex) {
            QJsonObject held = round.value("my_sealed_shares").toObject().value(me).toObject();
            QString ks = keyset;
            opened = co_await openShare(identity, held, ks, fromVersion, index);
            const std::optional<QByteArray> subjectPub = tss::key32Of(opened.metadata.value("subject_pub"));
            // The expected facts come from the opened share's metadata and this round, never from
            // the statement itself, which only has to match them under the pinned key.
            const tss::EnrolmentFacts facts{
                opened.metadata.value("record").toString(), keyset, fromVersion, id, *newIndex, *newPub};
            if (!subjectPub || !tss::checkEnrolment(enrolment.toObject(), facts, *subjectPub))
                throw StateError(kNotVouchedText);
        }

        // newIndex and newPub hold values in the round-2 branch: the test above lets round 2
        // through only with a new index, and a new index without a usable key has already thrown.
        JsonBody body = firstRound ? round1Body(refreshRound1(index, k, holders, participants, newIndex, newPub, id))
                                   : round2Body(refreshRound2(identity, index, opened.share, round1, participants,
                                                              *newIndex, *newPub, id));
        co_await postOnce(api, id, firstRound, index, std::move(body));
    }
}
