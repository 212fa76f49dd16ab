/*
 * Splits a random secret into signed shares sealed to the holders' devices, publishes them as a
 * numbered key-set version, and wraps message content keys under that secret. protectMessage and
 * rotateKeyset follow the same path: choose holders and terms, remember the new secret, then pass
 * buildVersion's document through versionBody to publishVersion. The key-set id and version number
 * run through the share context, the recovery wrap and the remembered secret, so all of them must
 * use the same pair. keysetSecret is the way back to an existing version's secret, which a
 * rotation needs to open the items before it can rewrap them. A new message's item goes up after
 * its version, and sealedMessageIds looks for that item to tell finished seals from interrupted
 * ones.
 */
#include "keys/device/keysets.h"

#include "core/failures.h"
#include "core/json_read.h"
#include "keys/crypto/tss.h"
#include "keys/device/custodian_trust.h"
#include "keys/device/device_identity.h"
#include "keys/device/device_store.h"
#include "keys/track_b_api.h"

#include <QDate>
#include <QDateTime>

#include <exception>

// Every awaited call gets named locals as arguments (GCC 12 may destroy a temporary
// inside a co_await expression twice).

namespace keysets {

namespace {

// protectMessage shows this in place of the count that enoughHolders gives; the reasons for
// refused devices are appended after it.
const QString kTooFewStewards = QStringLiteral(
    "Each steward needs to open Kestrune once on their phone before messages can be sealed with their keys.");

// Keeps the member in the document as JSON null, so a time-lock entry, which has neither id, still
// has the same members as a steward's.
QJsonValue textOrNull(const std::optional<QString> &text) { return text ? QJsonValue(*text) : QJsonValue::Null; }

// Checks the type alone. The range 2 <= k <= n is enforced by the split in buildVersion.
int threshold(const QJsonObject &setup) {
    const QJsonValue value = setup.value("threshold");
    // isDouble is true for any JSON number, whole or not; a threshold sent as text, such as "3",
    // is refused.
    if (!value.isDouble()) throw TypeFailure(QStringLiteral("The key setup has no threshold."));
    return value.toInt();
}

// The calendar date of a date text: a text with a zone or offset gives its UTC date,
// a plain date (or a date-time without a zone) its own date.
QDate calendarDate(const QJsonValue &value, const char *name) {
    // A missing or non-text value becomes the empty text here, which neither parser accepts, so it
    // ends in the FormatError below.
    const QString text = value.toString().trimmed();
    // QDate's own parser would read the date part of a date-time and drop its offset.
    QDate date = text.size() == 10 ? QDate::fromString(text, Qt::ISODate) : QDate();
    // Example: "2030-05-01T23:30:00-02:00" is longer than 10 characters, so it is read as a
    // date-time; in UTC it is 01:30 on the next day, and the result is 2 May 2030.
    if (!date.isValid()) {
        const QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
        // Qt gives a text without zone or offset the local time spec. Converting that to UTC would
        // shift it by the device's own zone: "2030-05-01T00:30:00" on a device at +02:00 would
        // become 30 April.
        if (when.isValid()) date = when.timeSpec() == Qt::LocalTime ? when.date() : when.toUTC().date();
    }
    if (!date.isValid())
        throw FormatError(QStringLiteral("The message's \"%1\" is not a date.").arg(QLatin1String(name)));
    return date;
}

// The release moment is midnight UTC at the start of the day, zero-padded whatever the locale: 5
// March 2031 gives "2031-03-05T00:00:00+00:00". The text becomes part of signed documents, so its
// form matters as much as its meaning.
QJsonObject dateTerms(const QDate &date) {
    return QJsonObject{{"purpose", QStringLiteral("date")},
                       {"not_before", QStringLiteral("%1-%2-%3T00:00:00+00:00")
                                          .arg(date.year(), 4, 10, QLatin1Char('0'))
                                          .arg(date.month(), 2, 10, QLatin1Char('0'))
                                          .arg(date.day(), 2, 10, QLatin1Char('0'))}};
}

// Takes an age given either as a number or as text: 18 and " 18 " both give 18.
int wholeNumber(const QJsonValue &value) {
    if (value.isString()) return value.toString().trimmed().toInt();
    return value.toInt();
}

// For current = 3 the notice retires [3] and names 4 as the new version, so the caller must
// publish exactly current + 1 along with it.
QJsonObject rotationNotice(const DeviceIdentity &identity, const QString &record, const QString &keyset, int current) {
    QJsonObject notice{{"typ", QStringLiteral("bequora-rotation")},
                       {"record", record},
                       {"keyset", keyset},
                       {"retire_versions", QJsonArray{current}},
                       {"new_version", current + 1}};
    // Signed before "sig" is inserted, so the signature covers the other five members and a
    // verifier has to leave "sig" out.
    notice.insert("sig", identity.ed.sign(notice));
    return notice;
}

} // namespace

// Order is kept from the setup, and since buildVersion numbers shares by position, it also decides
// which index a steward receives.
HolderChoice stewardHolders(const QJsonObject &setup) {
    HolderChoice choice;
    for (const QJsonValue &v : setup.value("stewards").toArray()) {
        const QJsonObject steward = v.toObject();
        const QJsonArray devices = steward.value("devices").toArray();
        if (devices.isEmpty()) continue;
        // Only the first device is considered. If it fails a check below, the steward is refused
        // even when a second device is listed.
        const QJsonObject device = devices.first().toObject();
        QString name = steward.value("name").toString();
        if (name.isEmpty()) name = steward.value("steward_id").toString();
        // Both keys are needed although shares are sealed to the X25519 key alone, because the
        // safety code is computed over the pair.
        const std::optional<QByteArray> x = tss::key32Of(device.value("x25519_pub"));
        const std::optional<QByteArray> ed = tss::key32Of(device.value("ed25519_pub"));
        if (!x || !ed) {
            choice.refused.append(QStringLiteral("Not sealed to the device of %1: its safety code cannot be computed "
                                                 "from the keys the service gave.")
                                      .arg(name));
            continue;
        }
        const QJsonValue shown = device.value("safety_code");
        // The code is taken over the X25519 key followed by the Ed25519 key; swapping them would
        // give another code and refuse good devices. A missing or non-text code counts as a
        // mismatch.
        if (!shown.isString() || tss::safetyCode(*x + *ed) != shown.toString()) {
            choice.refused.append(QStringLiteral("Not sealed to the device of %1: its safety code differs from the "
                                                 "one the service shows.")
                                      .arg(name));
            continue;
        }
        choice.holders.append(Holder{QStringLiteral("steward"), optionalTextOf(steward, QStringLiteral("steward_id")),
                                     optionalTextOf(device, QStringLiteral("id")), *x});
    }
    return choice;
}

// Counts stewards only. rotateKeyset adds a time-lock holder after this call, so with k = 3, two
// stewards plus the time-lock are still too few.
HolderChoice enoughHolders(const QJsonObject &setup, int k) {
    HolderChoice choice = stewardHolders(setup);
    if (choice.holders.size() < k) {
        QStringList text{QStringLiteral("Too few stewards have a device that can hold a key part: %1 of the %2 needed.")
                             .arg(choice.holders.size())
                             .arg(k)};
        text.append(choice.refused);
        throw StateError(text.join(QLatin1Char(' ')));
    }
    return choice;
}

// Yields one of three purposes: "life_event", "date" or "release". The last is the fallback for
// anything the earlier cases do not take, including an unknown trigger.
QJsonObject termsForMessage(const QJsonObject &message) {
    const QString trigger = message.value("trigger_type").toString();
    const bool requireRelease = message.value("require_release").toBool(false);
    if (trigger == QLatin1String("life_event"))
        return QJsonObject{{"purpose", QStringLiteral("life_event")}, {"life_event", message.value("life_event")}};
    // A dated message with require_release set skips this case and gets release terms, so its date
    // does not appear in the terms.
    if (trigger == QLatin1String("on_date") && !requireRelease)
        return dateTerms(calendarDate(message.value("release_date"), "release_date"));
    // Without a birth date no release day can be computed, so an age-triggered message then falls
    // through to release terms instead of failing.
    const QJsonValue birth = message.value("recipient_birth_date");
    if (trigger == QLatin1String("recipient_age") && !requireRelease && birth.isString() &&
        !birth.toString().trimmed().isEmpty()) {
        const QDate born = calendarDate(birth, "recipient_birth_date");
        // 29 February is moved to the 28th in all years, so the target date exists whether or not
        // its year is a leap year: born 2012-02-29, age 18 gives 2030-02-28, and age 20 gives
        // 2032-02-28.
        const int day = born.month() == 2 && born.day() == 29 ? 28 : born.day();
        return dateTerms(QDate(born.year() + wholeNumber(message.value("recipient_age")), born.month(), day));
    }
    // Incapacity is excluded only by an explicit false. A missing, null or non-boolean value
    // leaves it among the reasons.
    const bool incapacity =
        !(message.value("deliver_on_incapacity").isBool() && !message.value("deliver_on_incapacity").toBool());
    QJsonArray reasons{QStringLiteral("death")};
    if (incapacity) reasons.append(QStringLiteral("incapacity"));
    return QJsonObject{{"purpose", QStringLiteral("release")}, {"reasons", reasons}};
}

QString purposeOf(const QJsonObject &terms) { return terms.value("purpose").toString(); }

// The JSON text is assembled by hand because QJsonObject keeps its keys sorted and would lose the
// document order.
QByteArray shareDocumentText(const QJsonObject &document) {
    static const QStringList members{
        QStringLiteral("typ"),     QStringLiteral("record"),      QStringLiteral("keyset"),
        QStringLiteral("version"), QStringLiteral("index"),       QStringLiteral("y"),
        QStringLiteral("k"),       QStringLiteral("n"),           QStringLiteral("commitments_hash"),
        QStringLiteral("terms"),   QStringLiteral("subject_pub"), QStringLiteral("sig")};
    QStringList parts;
    // Absent members are skipped rather than written as null, so a document without "sig" also
    // serializes.
    for (const QString &name : members)
        if (document.contains(name))
            parts.append(tss::canonical(name) + QLatin1Char(':') + tss::canonical(document.value(name)));
    // Members not in the list follow in QJsonObject's key order, so nothing in the document is
    // dropped from the sealed text.
    for (auto it = document.constBegin(); it != document.constEnd(); ++it)
        if (!members.contains(it.key()))
            parts.append(tss::canonical(it.key()) + QLatin1Char(':') + tss::canonical(it.value()));
    return tss::utf8Bytes(QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}'));
}

// Parameters other than the identity are taken by value, because a coroutine keeps its own copies
// across suspension while a reference would depend on the caller's object staying alive. The
// secret passed in should already be remembered; this function does not store it.
QCoro::Task<QJsonObject> buildVersion(const DeviceIdentity &identity, QString record, QString keyset, int version,
                                      tss::BigInt secret, int k, QList<Holder> holders, QJsonObject terms,
                                      VersionExtras extras) {
    const int n = int(holders.size());
    const tss::Split parts = tss::split(secret, k, n);
    // This hash goes into all share documents and into the signed terms, tying them to one and the
    // same split.
    const QString hash = tss::commitmentsHash(parts.commitments);
    const QString subjectPub = tss::b64e(identity.ed.pub);

    QJsonArray shares;
    for (int i = 0; i < n; ++i) {
        const Holder &holder = holders.at(i);
        // Indexes start at 1, since in Shamir sharing the point 0 is the secret itself. A
        // time-lock holder placed first gets index 1 and the first steward index 2.
        const int index = i + 1;
        // Repeats the version's k, n, terms and commitments hash in the share, so a holder who
        // opens it has the signed conditions at hand without the rest of the version.
        QJsonObject document{{"typ", QStringLiteral("bequora-share")},
                             {"record", record},
                             {"keyset", keyset},
                             {"version", version},
                             {"index", index},
                             {"y", parts.shares.at(i).encode()},
                             {"k", k},
                             {"n", n},
                             {"commitments_hash", hash},
                             {"terms", terms},
                             {"subject_pub", subjectPub}};
        // As with the rotation notice, the signature is made while "sig" is still absent. It must
        // come before sealing, because the sealed text includes it.
        document.insert("sig", identity.ed.sign(document));
        // The context binds the sealed share to its key set, version and index; whoever opens it
        // must build the same context from the same three values.
        const QJsonObject sealed =
            tss::seal(holder.publicKey, shareDocumentText(document), shareContext(keyset, version, index));
        shares.append(QJsonObject{{"index", index},
                                  {"holder_type", holder.type},
                                  {"steward_id", textOrNull(holder.stewardId)},
                                  {"device_id", textOrNull(holder.deviceId)},
                                  {"sealed", sealed}});
    }
    // Only the signature of this document is published, not the document. A verifier rebuilds it
    // from the version's own members, the record and key-set ids, and the hash of the commitments.
    const QJsonObject termsDocument{{"typ", QStringLiteral("bequora-terms")},
                                    {"record", record},
                                    {"keyset", keyset},
                                    {"version", version},
                                    {"k", k},
                                    {"n", n},
                                    {"commitments_hash", hash},
                                    {"terms", terms}};
    // Published in base64, while the hash above is taken over the raw bytes; decode before
    // comparing the two.
    QJsonArray commitments;
    for (const QByteArray &c : parts.commitments) commitments.append(tss::b64e(c));

    // The same device secret opens the wrap again in keysetSecret, so the two functions must go on
    // using the same source.
    const QByteArray recovery = co_await devicekeys::recoverySecret();
    QJsonObject out{{"version", version},
                    {"k", k},
                    {"n", n},
                    {"commitments", commitments},
                    {"terms", terms},
                    {"subject_device_id", textOrNull(identity.id)},
                    {"subject_sig", identity.ed.sign(termsDocument)},
                    {"shares", shares},
                    {"items", extras.items},
                    {"owner_recovery_wrap", tss::wrapForRecovery(recovery, keyset, version, secret)},
                    {"reason", extras.reason}};
    // Left out entirely when nothing is retired, as in a first version, instead of being sent as
    // null.
    if (extras.rotationNotice) out.insert("rotation_notice", *extras.rotationNotice);
    co_return out;
}

// Changes member order only. Order has to be imposed here because the QJsonObject that
// buildVersion returns iterates its keys alphabetically.
JsonBody versionBody(const QJsonObject &document) {
    static const QStringList order{QStringLiteral("version"),     QStringLiteral("k"),
                                   QStringLiteral("n"),           QStringLiteral("commitments"),
                                   QStringLiteral("terms"),       QStringLiteral("subject_device_id"),
                                   QStringLiteral("subject_sig"), QStringLiteral("shares"),
                                   QStringLiteral("items"),       QStringLiteral("owner_recovery_wrap"),
                                   QStringLiteral("reason"),      QStringLiteral("rotation_notice")};
    static const QStringList entryOrder{QStringLiteral("index"), QStringLiteral("holder_type"),
                                        QStringLiteral("steward_id"), QStringLiteral("device_id"),
                                        QStringLiteral("sealed")};
    // The terms lead with their purpose; the rotation notice's members in the order it is
    // described. Both are signed over their canonical text, which no order changes.
    static const QStringList termsOrder{QStringLiteral("purpose")};
    static const QStringList noticeOrder{QStringLiteral("typ"),         QStringLiteral("record"),
                                         QStringLiteral("keyset"),      QStringLiteral("retire_versions"),
                                         QStringLiteral("new_version"), QStringLiteral("sig")};
    JsonBody body = JsonBody::fromObject(document, order);
    if (document.value("terms").isObject())
        body.insert(QStringLiteral("terms"), JsonBody::fromObject(document.value("terms").toObject(), termsOrder));
    if (document.value("rotation_notice").isObject())
        body.insert(QStringLiteral("rotation_notice"),
                    JsonBody::fromObject(document.value("rotation_notice").toObject(), noticeOrder));
    if (document.value("shares").isArray()) {
        JsonBodyList shares;
        for (const QJsonValue &entry : document.value("shares").toArray()) {
            // An entry that is not an object is passed on unchanged, so the list keeps its length
            // and order.
            if (!entry.isObject()) {
                shares.append(entry);
                continue;
            }
            JsonBody ordered = JsonBody::fromObject(entry.toObject(), entryOrder);
            const QJsonValue sealed = entry.toObject().value("sealed");
            if (sealed.isObject()) ordered.insert(QStringLiteral("sealed"), sealedItemBody(sealed.toObject()));
            shares.append(std::move(ordered));
        }
        body.insert(QStringLiteral("shares"), std::move(shares));
    }
    return body;
}

// Tries the device's store first, so the service is asked only when this device does not remember
// the version.
QCoro::Task<tss::BigInt> keysetSecret(TrackBApi &api, QString keysetId, int version) {
    const std::optional<tss::BigInt> remembered = co_await devicekeys::recallSecret(keysetId, version);
    if (remembered) co_return *remembered;
    const QJsonObject wrap = co_await api.recoveryWrap(keysetId);
    const QJsonValue wrapVersion = wrap.value("version");
    // The request names the key set but not a version, so the answer may belong to a different
    // one. Comparing here gives a clear message instead of a failed unwrap.
    if (wrapVersion.isDouble() && wrapVersion.toInt() != version)
        throw StateError(QStringLiteral("The service's recovery wrap is for another version of this key set."));
    const QString text =
        requiredText(wrap, "owner_recovery_wrap", QStringLiteral("The recovery wrap"), EmptyText::Refused);
    const QByteArray recovery = co_await devicekeys::recoverySecret();
    tss::BigInt secret = tss::unwrapRecovery(recovery, keysetId, version, text);
    // Stored only after the unwrap has succeeded; later calls for this version then need no
    // request.
    co_await devicekeys::rememberSecret(keysetId, version, secret);
    co_return secret;
}

QCoro::Task<Outcome> protectMessage(TrackBApi &api, const DeviceIdentity &identity, QJsonObject message, QString body) {
    const QJsonObject setup = co_await api.keySetup();
    const HolderChoice choice = stewardHolders(setup);
    const int k = threshold(setup);
    // The check runs before the time-lock holder is added, so the stewards alone must be able to
    // reach the threshold.
    if (choice.holders.size() < k) {
        QStringList text{kTooFewStewards};
        text.append(choice.refused);
        throw StateError(text.join(QLatin1Char(' ')));
    }
    const QString record = requiredText(setup, "record", QStringLiteral("The key setup"), EmptyText::Refused);
    const QString messageId = requiredText(message, "id", QStringLiteral("The message"), EmptyText::Refused);
    const QJsonObject terms = termsForMessage(message);

    // Everything that can refuse runs before anything is created on the service.
    QList<Holder> holders = choice.holders;
    // The time-lock adds a share without raising k: three stewards with k = 2 give n = 4, the
    // time-lock holding index 1.
    if (purposeOf(terms) == QLatin1String("date")) {
        const QByteArray timelock = co_await setupTimelockKey(api, setup);
        holders.prepend(Holder{QStringLiteral("timelock"), std::nullopt, std::nullopt, timelock});
    }

    // A key set of this message without its item is what a failed earlier run left:
    // it is taken up again, so a message never gets a second key set.
    std::optional<QJsonObject> unfinished;
    const QList<QJsonObject> existing = co_await api.keysets();
    for (const QJsonObject &candidate : existing) {
        // Compared as JSON values, so a key set whose message_id is null or missing does not
        // match.
        if (candidate.value("message_id") != QJsonValue(messageId)) continue;
        // A key set still at version 0 has nothing sealed under it, so its items are not
        // requested.
        if (candidate.value("current_version").toInt() > 0) {
            QString candidateId = requiredText(candidate, "id", QStringLiteral("A key set"), EmptyText::Refused);
            const QList<QJsonObject> present = co_await api.items(candidateId);
            for (const QJsonObject &item : present)
                if (item.value("client_ref") == QJsonValue(messageId))
                    throw StateError(QStringLiteral("This message is already sealed with your stewards’ keys."));
        }
        // The first match is kept, but the loop goes on: a later key set of the same message may
        // hold the item, and that must still refuse the run.
        if (!unfinished) unfinished = candidate;
    }

    QString keysetId;
    int current = 0;
    if (unfinished) {
        keysetId = requiredText(*unfinished, "id", QStringLiteral("A key set"), EmptyText::Refused);
        // May be 0 when the earlier run stopped between creating the key set and publishing; the
        // next version is then an ordinary first one, without a notice.
        current = unfinished->value("current_version").toInt();
    } else {
        JsonBody request{{"purpose", purposeOf(terms)}, {"message_id", messageId}, {"label", message.value("title")}};
        const QJsonObject created = co_await api.createKeyset(request);
        keysetId = requiredText(created, "id", QStringLiteral("The new key set"), EmptyText::Refused);
    }

    // A new key set gives version 1. One left at version 2 without its item gives version 3, with
    // reason "reseal" and a notice retiring 2.
    const int version = current + 1;
    VersionExtras extras;
    if (current > 0) {
        // The unfinished key set already has a version (its item never arrived): a new
        // version with fresh shares retires it, as a rotation would.
        extras.reason = QStringLiteral("reseal");
        extras.rotationNotice = rotationNotice(identity, record, keysetId, current);
    }
    // A new secret is drawn even when an unfinished version exists, so shares handed out earlier
    // do not open what is sealed now.
    const tss::BigInt secret = tss::randomScalar();
    co_await devicekeys::rememberSecret(keysetId, version, secret);
    const QJsonObject document =
        co_await buildVersion(identity, record, keysetId, version, secret, k, holders, terms, extras);
    JsonBody published = versionBody(document);
    co_await api.publishVersion(keysetId, std::move(published));

    // The text is encrypted under its own content key, and the secret wraps just that key. A
    // rotation can therefore replace the 32-byte key's wrapping and leave the ciphertext alone.
    const QByteArray contentKey = tss::randomBytes(32);
    // The message id serves as client_ref and also goes into the encryption and the key wrapping.
    // rotateKeyset unwraps with client_ref, so these must stay equal.
    JsonBody item{{"item_type", QStringLiteral("message")},
                  {"message_id", messageId},
                  {"client_ref", messageId},
                  {"ciphertext", tss::encryptItem(contentKey, messageId, tss::messageItemPlaintext(body))},
                  {"wrapped_key", tss::wrapContentKey(secret, keysetId, messageId, contentKey)}};
    // The last step on purpose: if it fails, the version stays without an item, and the next run
    // finds that key set and takes it up again.
    co_await api.addItem(keysetId, item);
    co_return Outcome{keysetId, version, choice.refused};
}

// Expects an entry that is still current: the new number, the old secret and the retired version
// all come from its current_version.
QCoro::Task<Outcome> rotateKeyset(TrackBApi &api, const DeviceIdentity &identity, QJsonObject keyset, QString reason) {
    const QJsonObject setup = co_await api.keySetup();
    const QString id = requiredText(keyset, "id", QStringLiteral("The key set"), EmptyText::Refused);
    const int current = keyset.value("current_version").toInt();
    if (current < 1) throw StateError(QStringLiteral("This key set has no version to renew yet."));
    const QString record = requiredText(setup, "record", QStringLiteral("The key setup"), EmptyText::Refused);
    const int k = threshold(setup);

    // Fetched before anything is written, because without the old secret no item can be carried
    // over.
    const tss::BigInt old = co_await keysetSecret(api, id, current);
    const tss::BigInt fresh = tss::randomScalar();
    QJsonArray rewrapped;
    const QList<QJsonObject> present = co_await api.items(id);
    for (const QJsonObject &item : present) {
        const QString ref = requiredText(item, "client_ref", QStringLiteral("An item"), EmptyText::Refused);
        // Only the key is unwrapped and wrapped again, with the same key-set id and reference. The
        // message text is neither downloaded for decryption nor encrypted anew here.
        const QByteArray contentKey = tss::unwrapContentKey(
            old, id, ref, requiredText(item, "wrapped_key", QStringLiteral("An item"), EmptyText::Refused));
        rewrapped.append(
            QJsonObject{{"item_id", ref}, {"wrapped_key", tss::wrapContentKey(fresh, id, ref, contentKey)}});
    }

    // The existing terms are carried over as they stand, not recomputed from the message. A key
    // set without a terms object gets terms holding its purpose alone.
    const QJsonObject terms = keyset.value("terms").isObject() ? keyset.value("terms").toObject()
                                                               : QJsonObject{{"purpose", keyset.value("purpose")}};
    // Holders are chosen afresh from the present setup, so a steward added since the last version
    // receives a share and one no longer listed does not.
    const HolderChoice choice = enoughHolders(setup, k);
    QList<Holder> holders = choice.holders;
    if (purposeOf(terms) == QLatin1String("date")) {
        const QByteArray timelock = co_await setupTimelockKey(api, setup);
        holders.prepend(Holder{QStringLiteral("timelock"), std::nullopt, std::nullopt, timelock});
    }

    // Filled by position, so the order must match VersionExtras: items, reason, notice.
    VersionExtras extras{rewrapped, reason, rotationNotice(identity, record, id, current)};
    const int version = current + 1;
    co_await devicekeys::rememberSecret(id, version, fresh);
    const QJsonObject document = co_await buildVersion(identity, record, id, version, fresh, k, holders, terms, extras);
    JsonBody published = versionBody(document);
    // The rewrapped keys travel inside this one document, so no separate item upload follows as it
    // does in protectMessage.
    co_await api.publishVersion(id, std::move(published));
    co_return Outcome{id, version, choice.refused};
}

QCoro::Task<QStringList> sealedMessageIds(TrackBApi &api) {
    QList<QJsonObject> all = co_await api.keysets();
    co_return co_await sealedMessageIds(api, std::move(all));
}

// Makes one items request per key set that has a message id and a version, one after another, so
// the time taken grows with their number.
QCoro::Task<QStringList> sealedMessageIds(TrackBApi &api, QList<QJsonObject> keysets) {
    QStringList sealed;
    for (const QJsonObject &candidate : keysets) {
        const QJsonValue messageId = candidate.value("message_id");
        if (!messageId.isString() || candidate.value("current_version").toInt() < 1) continue;
        QString candidateId = requiredText(candidate, "id", QStringLiteral("A key set"), EmptyText::Refused);
        const QList<QJsonObject> present = co_await api.items(candidateId);
        // The contains test keeps an id from being listed twice when two items or two key sets
        // carry the same message id.
        for (const QJsonObject &item : present)
            if (item.value("client_ref") == messageId && !sealed.contains(messageId.toString()))
                sealed.append(messageId.toString());
    }
    co_return sealed;
}

QString protectSuccessText(const QJsonObject &message) {
    QString text =
        QStringLiteral("Sealed. Only your stewards together can open it now; the readable copy on the server is gone.");
    // A missing or non-array "media" reads as an empty array, so the extra sentence is left out.
    if (!message.value("media").toArray().isEmpty())
        text += QStringLiteral(" Its attachments (recordings and videos) stay readable on the server.");
    return text;
}

} // namespace keysets
