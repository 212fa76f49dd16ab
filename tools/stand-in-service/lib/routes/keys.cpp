// Keys, release and proof: devices and their safety codes, the key setup, key sets
// with their versions and items, practice releases, a steward's shares and refresh
// protocols. (Release plans and message care are in release_plans.cpp, safeguards and
// succession in safeguards.cpp, custody, the record's state, its export and receipts in
// custody.cpp, the record's proofs in record_proofs.cpp.) The custodian key that signs
// for the service is the process-wide one of keys_custodian.h.
//
// The stand-in plays one device for each steward of an account (its own X25519 and
// Ed25519 keys, made when the steward is first seen, its seeds kept here), so a subject
// can seal shares to stewards who have no real device; a steward's account that
// registers a device of its own has that device listed first. Safety codes are
// computed as every device computes them (tss::safetyCode, with the shared prefix of
// crypto/constants.h). For a practice release the played devices check the request's
// binding to the requesting device, open the shares sealed to them and seal their
// values to the request's ephemeral key, as a steward's device would after its steward
// confirmed the code. It also runs refresh protocols among the devices it knows (see
// "refresh protocols" below), its played devices taking part as stewards' devices do.
//
// The area's data lives here, per account, as long as the routes that share it.

#include "keys/crypto/keys.h"

#include "keys/crypto/binding.h"
#include "keys/crypto/bytes.h"
#include "keys/crypto/constants.h"
#include "keys/crypto/curve.h"
#include "keys/crypto/enrolment.h"
#include "keys/crypto/seal.h"
#include "keys/crypto/sharing.h"
#include "routes/keys_custodian.h"
#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace standin {

namespace {

struct Device {
    QString id;
    QString userId;    // the account that registered it; empty for a played device
    QString stewardId; // the steward a played device stands for
    QString label;
    QString platform;
    QString keystore;
    QByteArray xSeed; // played devices only
    QByteArray xPub;
    QByteArray edPub;
    QString createdAt;

    QJsonObject view() const {
        QJsonObject o{{"id", id},
                      {"label", label},
                      {"x25519_pub", tss::b64e(xPub)},
                      {"ed25519_pub", tss::b64e(edPub)},
                      {"safety_code", tss::safetyCode(xPub + edPub)},
                      {"created_at", createdAt}};
        if (!platform.isEmpty()) o.insert("platform", platform);
        if (!keystore.isEmpty()) o.insert("keystore", keystore);
        return o;
    }
};

struct KeySet {
    QJsonObject record; // id, purpose, label, message_id, current_version, terms, created_at
    QMap<int, QJsonObject> versions;
    QList<QJsonObject> items;

    QString id() const { return record.value("id").toString(); }
    int current() const { return record.value("current_version").toInt(); }
};

// A share as a steward's device sees it.
struct HeldShare {
    QString ownerId;
    QJsonObject record; // share_id, keyset, version, index, status, acked, sealed, device_id, ...
};

// A refresh protocol of one key set version (see "refresh protocols" below).
struct RefreshProtocol {
    QString id;
    QString ownerId;
    QString keysetId;
    int fromVersion = 0;
    int k = 0;
    QList<int> participants;
    QJsonObject holders; // index text -> {"x25519_pub"}, every holder of the version
    std::optional<int> newIndex;
    QByteArray newPub;
    QString newDeviceId;
    QString newStewardId;
    QJsonValue enrolment = QJsonValue::Null; // the subject's statement vouching for the new holder
    QJsonObject subjectTerms;                // {"signed_terms", "subject_sig", "subject_pub"} for the enrolled form
    QJsonObject round1;                      // sender index text -> its round-1 body
    QJsonObject round2;                      // sender index text -> its round-2 body
    bool done = false;
};

struct KeysAccount {
    QString recordId;
    QList<Device> devices;
    QList<KeySet> keysets;
    QList<QJsonObject> rehearsals;
    QHash<QString, QJsonObject> requests;
    QByteArray timelockPub;
};

struct KeysData {
    QHash<QString, KeysAccount> accounts;     // by user id
    QHash<QString, Device> playedDevices;     // by steward id
    QHash<QString, HeldShare> shares;         // by share id
    QMap<QString, RefreshProtocol> protocols; // by protocol id
    const tss::EdKeys &custodian() const { return custodianKeys(); }
    const QString &custodianKeyId() const { return standin::custodianKeyId(); }

    KeysAccount &account(const QString &userId) {
        auto it = accounts.find(userId);
        if (it == accounts.end()) {
            it = accounts.insert(userId, KeysAccount{});
            it->recordId = newId("rec");
            it->timelockPub = tss::XKeys::generate().pub;
        }
        return *it;
    }

    Device &playedDevice(const QJsonObject &steward) {
        const QString stewardId = steward.value("id").toString();
        auto it = playedDevices.find(stewardId);
        if (it == playedDevices.end()) {
            Device d;
            d.id = newId("dev");
            d.stewardId = stewardId;
            d.label = QStringLiteral("Stand-in device");
            d.xSeed = tss::randomBytes(32);
            d.xPub = tss::XKeys::fromSeed(d.xSeed).pub;
            d.edPub = tss::EdKeys::fromSeed(tss::randomBytes(32)).pub;
            d.createdAt = iso(now());
            it = playedDevices.insert(stewardId, d);
        }
        return *it;
    }

    // The devices of a steward: those the steward's own account registered, then the
    // one the stand-in plays.
    QList<Device> stewardDevices(const QJsonObject &steward) {
        QList<Device> out;
        const QString userId = steward.value("_user_id").toString();
        if (steward.value("accepted").toBool() && !userId.isEmpty() && accounts.contains(userId))
            out = accounts.value(userId).devices;
        out.append(playedDevice(steward));
        return out;
    }

    const Device *deviceById(const QString &id) const {
        for (const KeysAccount &a : accounts)
            for (const Device &d : a.devices)
                if (d.id == id) return &d;
        for (const Device &d : playedDevices)
            if (d.id == id) return &d;
        return nullptr;
    }

    QJsonObject signedPayload(const QJsonObject &payload) const { return custodianSigned(payload); }
};

using Keyed = std::function<Reply(const SignedInCall &, KeysData &, KeysAccount &)>;

QJsonArray toArray(const QList<QJsonObject> &list) {
    QJsonArray out;
    for (const QJsonObject &o : list) out.append(o);
    return out;
}

KeySet *keysetOf(KeysAccount &a, const QString &id) {
    for (KeySet &k : a.keysets)
        if (k.id() == id) return &k;
    return nullptr;
}

const QString kNoKeyset = QStringLiteral("Key set not found.");

// --- devices and the key setup

Reply registerDevice(const SignedInCall &call, KeysData &, KeysAccount &a) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const auto xPub = tss::key32Of(body->value("x25519_pub"));
    const auto edPub = tss::key32Of(body->value("ed25519_pub"));
    if (!xPub) return bad(QStringLiteral("\"x25519_pub\" must be a 32-byte key in base64url."));
    if (!edPub) return bad(QStringLiteral("\"ed25519_pub\" must be a 32-byte key in base64url."));
    for (const char *key : {"label", "platform", "keystore"})
        if (!textMember(*body, QLatin1String(key)))
            return bad(QStringLiteral("\"%1\" must be text.").arg(QLatin1String(key)));
    Device *device = nullptr;
    for (Device &d : a.devices)
        if (d.xPub == *xPub) device = &d;
    const bool isNew = device == nullptr;
    if (isNew) {
        a.devices.append(Device{});
        device = &a.devices.last();
        device->id = newId("dev");
        device->userId = call.account.userId;
        device->createdAt = iso(now());
        device->xPub = *xPub;
    }
    device->edPub = *edPub;
    device->label = body->value("label").toString();
    device->platform = body->value("platform").toString();
    device->keystore = body->value("keystore").toString();
    return Reply::json(isNew ? 201 : 200, device->view());
}

QJsonArray holderHealth(const KeysData &data, const KeysAccount &a) {
    QJsonArray out;
    for (const KeySet &k : a.keysets) {
        if (k.current() <= 0) continue;
        const QJsonObject version = k.versions.value(k.current());
        int confirmed = 0;
        int n = 0;
        for (const HeldShare &s : data.shares) {
            if (s.record.value("keyset").toString() != k.id() || s.record.value("version").toInt() != k.current())
                continue;
            ++n;
            if (s.record.value("acked").toBool()) ++confirmed;
        }
        const int kk = version.value("k").toInt();
        out.append(QJsonObject{{"keyset", k.id()},
                               {"label", k.record.value("label")},
                               {"purpose", k.record.value("purpose")},
                               {"version", k.current()},
                               {"confirmed", confirmed},
                               {"n", version.value("n").toInt()},
                               {"k", kk},
                               {"resplit_needed", n < kk}});
    }
    return out;
}

QJsonArray enrolmentsToVouch(const KeysData &data, const QString &ownerId); // see "refresh protocols"

Reply keySetup(const SignedInCall &call, KeysData &data, KeysAccount &a) {
    const Owner &o = call.owner;
    QJsonArray stewards;
    QSet<QString> stewardIds;
    for (const QJsonObject &s : o.stewards) {
        stewardIds.insert(s.value("id").toString());
        QJsonArray devices;
        for (const Device &d : data.stewardDevices(s)) devices.append(d.view());
        stewards.append(QJsonObject{{"steward_id", s.value("id")},
                                    {"name", s.value("name")},
                                    {"role", s.value("role")},
                                    {"accepted", s.value("accepted")},
                                    {"devices", devices}});
    }
    // A key set whose current version was shared with a steward who has since been
    // removed needs renewing.
    QJsonArray rotation;
    for (const KeySet &k : a.keysets) {
        if (k.current() <= 0) continue;
        const QJsonArray shares = k.versions.value(k.current()).value("shares").toArray();
        for (const QJsonValue &v : shares) {
            const QJsonObject share = v.toObject();
            if (share.value("holder_type") == QLatin1String("steward") &&
                !stewardIds.contains(share.value("steward_id").toString())) {
                rotation.append(QJsonObject{{"keyset", k.id()},
                                            {"reasons", QJsonArray{QStringLiteral("steward_removed")}},
                                            {"purpose", k.record.value("purpose")}});
                break;
            }
        }
    }
    QJsonArray mine;
    for (const Device &d : a.devices) mine.append(d.view());
    const QJsonObject services{{"timelock", tss::b64e(a.timelockPub)}, {"issued_at", iso(now())}};
    return Reply::json(200, QJsonObject{{"record", a.recordId},
                                        {"threshold", o.threshold()},
                                        {"stewards", stewards},
                                        {"rotation_needed", rotation},
                                        {"holder_health", holderHealth(data, a)},
                                        {"my_devices", mine},
                                        {"enrolments", enrolmentsToVouch(data, call.account.userId)},
                                        {"services", data.signedPayload(services)}});
}

// --- key sets

Reply keysets(const SignedInCall &, KeysData &, KeysAccount &a) {
    QJsonArray out;
    for (const KeySet &k : a.keysets) out.append(k.record);
    return Reply::json(200, out);
}

Reply createKeyset(const SignedInCall &call, KeysData &, KeysAccount &a) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const auto purpose = textMember(*body, "purpose");
    if (!purpose || purpose->isEmpty()) return bad(QStringLiteral("\"purpose\" must be text."));
    const QJsonValue messageId = body->value("message_id");
    if (!messageId.isUndefined() && !messageId.isNull()) {
        if (!messageId.isString() || !byId(call.owner.messages, messageId.toString()))
            return notFound(QStringLiteral("Message not found."));
    }
    KeySet k;
    k.record = QJsonObject{{"id", newId("ks")},
                           {"purpose", *purpose},
                           {"label", body->value("label").isString() ? body->value("label") : QJsonValue::Null},
                           {"message_id", messageId.isString() ? messageId : QJsonValue::Null},
                           {"current_version", 0},
                           {"terms", QJsonValue::Null},
                           {"created_at", iso(now())}};
    a.keysets.append(k);
    return Reply::json(201, k.record);
}

QString versionProblem(const QJsonObject &doc, int expected) {
    if (!isWholeNumber(doc.value("version")) || doc.value("version").toInt() != expected)
        return QStringLiteral("Version %1 is expected.").arg(expected);
    const int k = doc.value("k").toInt();
    const int n = doc.value("n").toInt();
    if (!isWholeNumber(doc.value("k")) || !isWholeNumber(doc.value("n")) || k < 2 || n < k || n > 255)
        return QStringLiteral("\"k\" and \"n\" must satisfy 2 <= k <= n <= 255.");
    const QJsonArray commitments = doc.value("commitments").toArray();
    if (commitments.size() != k) return QStringLiteral("\"commitments\" must hold k entries.");
    for (const QJsonValue &c : commitments)
        if (!tss::key32Of(c)) return QStringLiteral("Each commitment must be a 32-byte point in base64url.");
    const QJsonArray shares = doc.value("shares").toArray();
    if (shares.size() != n) return QStringLiteral("\"shares\" must hold n entries.");
    for (const QJsonValue &v : shares) {
        const QJsonObject s = v.toObject();
        if (!isWholeNumber(s.value("index")) || !s.value("sealed").isObject() || !s.value("holder_type").isString())
            return QStringLiteral("Each share needs \"index\", \"holder_type\" and \"sealed\".");
    }
    if (!doc.value("terms").isObject()) return QStringLiteral("\"terms\" must be an object.");
    if (!doc.value("subject_sig").isString()) return QStringLiteral("\"subject_sig\" must be text.");
    if (!doc.value("owner_recovery_wrap").isString()) return QStringLiteral("\"owner_recovery_wrap\" must be text.");
    if (!doc.value("items").isArray()) return QStringLiteral("\"items\" must be a list.");
    if (expected > 1 && !doc.value("rotation_notice").isObject())
        return QStringLiteral("A new version needs a \"rotation_notice\".");
    return {};
}

Reply publishVersion(const SignedInCall &call, KeysData &data, KeysAccount &a) {
    KeySet *k = keysetOf(a, call.param("id"));
    if (!k) return notFound(kNoKeyset);
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const int version = k->current() + 1;
    const QString problem = versionProblem(*body, version);
    if (!problem.isEmpty()) return body->value("version").toInt() != version ? conflict(problem) : bad(problem);
    k->versions.insert(version, *body);
    k->record.insert("current_version", version);
    k->record.insert("terms", body->value("terms"));
    // Items rewrapped under the new secret.
    for (const QJsonValue &v : body->value("items").toArray()) {
        const QJsonObject entry = v.toObject();
        QJsonObject *item =
            findIn(k->items, [&](const QJsonObject &i) { return i.value("client_ref") == entry.value("item_id"); });
        if (item) item->insert("wrapped_key", entry.value("wrapped_key"));
    }
    // Earlier versions' shares retire; this version's go to their holders.
    for (HeldShare &s : data.shares)
        if (s.ownerId == call.account.userId && s.record.value("keyset").toString() == k->id()) {
            s.record.insert("status", QStringLiteral("retired"));
            s.record.insert("rotation_notice", body->value("rotation_notice"));
        }
    for (const QJsonValue &v : body->value("shares").toArray()) {
        const QJsonObject share = v.toObject();
        if (share.value("holder_type") != QLatin1String("steward")) continue;
        HeldShare held{call.account.userId, QJsonObject{{"share_id", newId("shr")},
                                                        {"keyset", k->id()},
                                                        {"version", version},
                                                        {"index", share.value("index")},
                                                        {"steward_id", share.value("steward_id")},
                                                        {"device_id", share.value("device_id")},
                                                        {"status", QStringLiteral("active")},
                                                        {"acked", false},
                                                        {"sealed", share.value("sealed")},
                                                        {"rotation_notice", QJsonValue::Null},
                                                        {"owner_name", call.owner.name},
                                                        {"record", a.recordId}}};
        data.shares.insert(held.record.value("share_id").toString(), held);
    }
    return Reply::json(201, QJsonObject{{"keyset", k->id()}, {"version", version}});
}

Reply items(const SignedInCall &call, KeysData &, KeysAccount &a) {
    KeySet *k = keysetOf(a, call.param("id"));
    if (!k) return notFound(kNoKeyset);
    return Reply::json(200, toArray(k->items));
}

Reply addItem(const SignedInCall &call, KeysData &, KeysAccount &a) {
    KeySet *k = keysetOf(a, call.param("id"));
    if (!k) return notFound(kNoKeyset);
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    for (const char *key : {"item_type", "client_ref", "ciphertext", "wrapped_key"})
        if (!textMember(*body, QLatin1String(key)))
            return bad(QStringLiteral("\"%1\" must be text.").arg(QLatin1String(key)));
    if (k->current() <= 0) return conflict(QStringLiteral("Publish a key version before adding items."));
    QJsonObject item = *body;
    item.insert("id", newId("itm"));
    item.insert("created_at", iso(now()));
    const QString ref = body->value("client_ref").toString();
    k->items.removeIf([&](const QJsonObject &i) { return i.value("client_ref").toString() == ref; });
    k->items.append(item);
    // A message sealed under its stewards' keys: the readable copy on the service goes.
    if (body->value("item_type") == QLatin1String("message")) {
        if (QJsonObject *m = byId(call.owner.messages, body->value("message_id").toString()))
            m->insert("body_text", QString());
    }
    return Reply::json(201, item);
}

Reply recoveryWrap(const SignedInCall &call, KeysData &, KeysAccount &a) {
    KeySet *k = keysetOf(a, call.param("id"));
    if (!k) return notFound(kNoKeyset);
    if (k->current() <= 0) return notFound(QStringLiteral("This key set has no version yet."));
    return Reply::json(
        200, QJsonObject{{"keyset", k->id()},
                         {"version", k->current()},
                         {"owner_recovery_wrap", k->versions.value(k->current()).value("owner_recovery_wrap")}});
}

// --- practice releases

// The share document under a played device's key part in plain or base form, opened
// under the context of the version it was sealed for.
QJsonObject playedDocument(const tss::XKeys &keys, const QJsonObject &sealed, const QString &keyset, int version,
                           int index) {
    const bool base = sealed.contains("base");
    const QJsonObject item = base ? sealed.value("base").toObject() : sealed;
    const int baseVersion =
        base && sealed.value("base_version").isDouble() ? sealed.value("base_version").toInt() : version;
    const QString context = QStringLiteral("share|%1|%2|%3").arg(keyset).arg(baseVersion).arg(index);
    return QJsonDocument::fromJson(tss::unseal(keys, item, context)).object();
}

// The value of a key part that a played device holds, in any of its forms: the share
// document (plain, or the base of a refreshed part) plus the refresh deltas, or the
// enrolment parts plus deltas of a holder that joined in a refresh. The stand-in opens
// its own devices' parts under the contexts its own items name.
tss::BigInt playedShareValue(const tss::XKeys &keys, const QJsonObject &sealed, const QString &keyset, int version,
                             int index) {
    const auto scalarIn = [&keys](const QJsonValue &value) {
        const QJsonObject item = value.toObject();
        const QByteArray plain = tss::unseal(keys, item, item.value("ctx").toString());
        return tss::scalarDecode(tss::b64d(QString::fromUtf8(plain)));
    };
    tss::BigInt y;
    if (sealed.contains("enrol")) {
        for (const QJsonValue &v : sealed.value("enrol").toArray()) y = (y + scalarIn(v)).mod(tss::groupOrder());
    } else {
        y = tss::scalarDecode(tss::b64d(playedDocument(keys, sealed, keyset, version, index).value("y").toString()));
    }
    for (const QJsonValue &v : sealed.value("deltas").toArray()) y = (y + scalarIn(v)).mod(tss::groupOrder());
    return y;
}

// The played devices' answers to a release request. As a steward's device does, each
// first checks the request's binding (tss::checkRequestBinding): signed by the
// requesting device, for this key set, naming the ephemeral key the request gives.
// Without that check passing nothing is released. Each played device then opens the
// share sealed to it and seals the share's value to the ephemeral key.
QJsonArray playedReleases(const KeysData &data, const KeySet &k, const QString &requestId, const QByteArray &ephemeral,
                          const QJsonObject &binding) {
    QJsonArray out;
    const std::optional<tss::BoundRequester> requester = tss::checkRequestBinding(binding, k.id());
    if (!requester || requester->ephemeralPub != ephemeral) return out;
    const int version = k.current();
    const QJsonArray shares = k.versions.value(version).value("shares").toArray();
    for (const QJsonValue &v : shares) {
        const QJsonObject share = v.toObject();
        const Device *device = data.deviceById(share.value("device_id").toString());
        if (!device || device->xSeed.isEmpty()) continue;
        const int index = share.value("index").toInt();
        try {
            const QString y =
                tss::Share{index, playedShareValue(tss::XKeys::fromSeed(device->xSeed),
                                                   share.value("sealed").toObject(), k.id(), version, index)}
                    .encode();
            const QString release = QStringLiteral("release|%1|%2").arg(requestId).arg(index);
            out.append(QJsonObject{{"index", index},
                                   {"sealed", tss::seal(requester->ephemeralPub, y.toUtf8(), release)},
                                   {"context", release}});
        } catch (const std::exception &) {
            // A share that does not open is not released; the requester counts too few.
            continue;
        }
    }
    return out;
}

Reply startRehearsal(const SignedInCall &call, KeysData &data, KeysAccount &a) {
    KeySet *k = keysetOf(a, call.param("id"));
    if (!k) return notFound(kNoKeyset);
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const auto ephemeral = tss::key32Of(body->value("ephemeral_pub"));
    if (!ephemeral) return bad(QStringLiteral("\"ephemeral_pub\" must be a 32-byte key in base64url."));
    const QJsonValue requester = body->value("requester");
    if (!requester.isObject()) return bad(QStringLiteral("\"requester\" must be the request's signed binding."));
    if (k->current() <= 0) return conflict(QStringLiteral("This key set has no version yet."));
    const QString requestId = newId("req");
    const QJsonObject version = k->versions.value(k->current());
    a.requests.insert(requestId,
                      QJsonObject{{"id", requestId},
                                  {"k", version.value("k")},
                                  {"commitments", version.value("commitments")},
                                  {"shares", playedReleases(data, *k, requestId, *ephemeral, requester.toObject())},
                                  {"keyset", k->record},
                                  {"items", toArray(k->items)},
                                  {"ephemeral_pub", body->value("ephemeral_pub")},
                                  {"requester", requester}});
    const QJsonObject rehearsal{{"id", newId("reh")},
                                {"keyset", k->id()},
                                {"status", QStringLiteral("open")},
                                {"created_at", iso(now())},
                                {"state", QJsonObject{{"request_id", requestId}, {"result", QJsonArray{}}}}};
    a.rehearsals.prepend(rehearsal);
    return Reply::json(201, QJsonObject{{"request_id", requestId}, {"rehearsal", rehearsal}});
}

Reply rehearsals(const SignedInCall &, KeysData &, KeysAccount &a) { return Reply::json(200, toArray(a.rehearsals)); }

// The name of the steward whose device holds the key part with that index in the key
// set's current version; "Key part <index>" for a part without one.
QString stewardNameOf(const SignedInCall &call, const KeysAccount &a, const QString &keysetId, int index) {
    for (const KeySet &k : a.keysets) {
        if (k.id() != keysetId) continue;
        for (const QJsonValue &v : k.versions.value(k.current()).value("shares").toArray()) {
            const QJsonObject share = v.toObject();
            if (share.value("index").toInt() != index) continue;
            for (const QJsonObject &s : call.owner.stewards)
                if (s.value("id") == share.value("steward_id") && s.value("name").isString())
                    return s.value("name").toString();
        }
    }
    return QStringLiteral("Key part %1").arg(index);
}

// The requester's report completes the run: one result per released part, under the
// name of the steward who released it.
Reply rehearsalReport(const SignedInCall &call, KeysData &, KeysAccount &a) {
    const QString requestId = call.param("requestId");
    QJsonObject *rehearsal = findIn(a.rehearsals, [&](const QJsonObject &r) {
        return r.value("state").toObject().value("request_id").toString() == requestId;
    });
    if (!rehearsal) return notFound(QStringLiteral("Practice release not found."));
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    if (!body->value("report").isArray()) return bad(QStringLiteral("\"report\" must be a list."));
    const QString keysetId = rehearsal->value("keyset").toString();
    QJsonArray result;
    for (const QJsonValue &v : body->value("report").toArray()) {
        const QJsonObject entry = v.toObject();
        if (!isWholeNumber(entry.value("index")) || !entry.value("valid").isBool())
            return bad(QStringLiteral("Each report entry needs \"index\" and \"valid\"."));
        const int index = entry.value("index").toInt();
        result.append(QJsonObject{
            {"steward", stewardNameOf(call, a, keysetId, index)}, {"index", index}, {"valid", entry.value("valid")}});
    }
    QJsonObject state = rehearsal->value("state").toObject();
    state.insert("result", result);
    rehearsal->insert("state", state);
    rehearsal->insert("status", QStringLiteral("complete"));
    rehearsal->insert("completed_at", iso(now()));
    return Reply::json(200, *rehearsal);
}

Reply request(const SignedInCall &call, KeysData &, KeysAccount &a) {
    const auto it = a.requests.constFind(call.param("requestId"));
    if (it == a.requests.constEnd()) return notFound(QStringLiteral("Release request not found."));
    return Reply::json(200, *it);
}

// --- a steward's side

bool heldBy(const KeysData &data, const HeldShare &s, const QString &userId) {
    const Device *d = data.deviceById(s.record.value("device_id").toString());
    return d && d->userId == userId;
}

Reply stewardShares(const SignedInCall &call, KeysData &data, KeysAccount &) {
    QJsonArray out;
    for (const HeldShare &s : data.shares)
        if (heldBy(data, s, call.account.userId)) out.append(s.record);
    return Reply::json(200, out);
}

// The single-use value of the authorisation that releases one key part to one request:
// the same on every listing, so that the release can be matched to what was issued.
QString releaseNonce(const QString &requestId, const QString &shareId) {
    return tss::b64e(tss::sha256(tss::utf8Bytes(QStringLiteral("release-nonce|%1|%2").arg(requestId, shareId))))
        .left(22);
}

bool alreadyReleased(const QJsonObject &request, int index) {
    for (const QJsonValue &v : request.value("shares").toArray())
        if (v.toObject().value("index").toInt() == index) return true;
    return false;
}

// A release request as a steward's own device sees it: the practice release of a key
// set that it holds a current key part of, with an authorisation signed by the
// custodian key for that key part and the requester's ephemeral key. The requester's
// binding ("requester") is passed on as the requesting device made it; the device
// checks it and computes the code to compare itself ("requester_safety_code" is only
// the service's copy).
QJsonObject pendingRelease(const KeysData &data, const HeldShare &s, const QJsonObject &request) {
    const QJsonObject binding = request.value("requester").toObject();
    const QString requestId = request.value("id").toString();
    const QString shareId = s.record.value("share_id").toString();
    const QJsonObject keyset = request.value("keyset").toObject();
    const auto x = tss::key32Of(binding.value("x25519_pub"));
    const auto ed = tss::key32Of(binding.value("ed25519_pub"));
    const QJsonObject payload{
        {"typ", "bequora-release-auth"},
        {"custodian", data.custodianKeyId()},
        {"record", s.record.value("record")},
        {"keyset", s.record.value("keyset")},
        {"key_version", s.record.value("version")},
        {"nonce", releaseNonce(requestId, shareId)},
        {"expires_at", iso(now().addDays(1))},
        {"not_before", iso(now().addSecs(-60))},
        {"requester_pub", binding.value("ephemeral_pub")},
        {"kind", "rehearsal"},
        {"audit", QJsonObject{{"count", 0}, {"head", QString::fromLatin1(tss::auditChainStart)}}}};
    return QJsonObject{{"request_id", requestId},
                       {"share_id", shareId},
                       {"requester", binding},
                       {"recipient_label", QStringLiteral("Practice release")},
                       {"purpose", keyset.value("purpose")},
                       {"share_index", s.record.value("index")},
                       {"keyset", s.record.value("keyset")},
                       {"sealed_share", s.record.value("sealed")},
                       {"token", QJsonObject{{"payload", payload}, {"sig", data.custodian().sign(payload)}}},
                       {"profile_id", s.record.value("record")},
                       {"ephemeral_pub", binding.value("ephemeral_pub")},
                       {"requester_safety_code", x && ed ? tss::safetyCode(*x + *ed) : QString()}};
}

Reply stewardPending(const SignedInCall &call, KeysData &data, KeysAccount &) {
    QJsonArray requests;
    for (const HeldShare &s : data.shares) {
        if (!heldBy(data, s, call.account.userId) || s.record.value("status") != QLatin1String("active")) continue;
        const KeysAccount &owner = data.account(s.ownerId);
        for (const QJsonObject &request : owner.requests) {
            const QJsonObject keyset = request.value("keyset").toObject();
            if (keyset.value("id") != s.record.value("keyset") ||
                keyset.value("current_version") != s.record.value("version") ||
                alreadyReleased(request, s.record.value("index").toInt()))
                continue;
            requests.append(pendingRelease(data, s, request));
        }
    }
    return Reply::json(200, QJsonObject{{"requests", requests},
                                        {"custodian", QJsonObject{{"key_id", data.custodianKeyId()},
                                                                  {"ed25519_pub", tss::b64e(data.custodian().pub)}}},
                                        {"audit", QJsonObject{}}});
}

Reply emptyList(const SignedInCall &, KeysData &, KeysAccount &) { return Reply::json(200, QJsonArray{}); }

HeldShare *ownShare(const SignedInCall &call, KeysData &data) {
    auto it = data.shares.find(call.param("shareId"));
    if (it == data.shares.end() || !heldBy(data, *it, call.account.userId)) return nullptr;
    return &*it;
}

bool isProof(const QJsonValue &proof) {
    const QJsonObject p = proof.toObject();
    return proof.isObject() && tss::key32Of(p.value("R")) && tss::key32Of(p.value("z"));
}

Reply ackShare(const SignedInCall &call, KeysData &data, KeysAccount &) {
    HeldShare *s = ownShare(call, data);
    if (!s) return notFound(QStringLiteral("Share not found."));
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    if (!isProof(body->value("proof"))) return bad(QStringLiteral("\"proof\" must hold \"R\" and \"z\"."));
    s->record.insert("acked", true);
    s->record.insert("acked_at", iso(now()));
    return Reply::json(200, s->record);
}

Reply shareDeleted(const SignedInCall &call, KeysData &data, KeysAccount &) {
    HeldShare *s = ownShare(call, data);
    if (!s) return notFound(QStringLiteral("Share not found."));
    s->record.insert("status", QStringLiteral("deleted"));
    return Reply::json(200, s->record);
}

Reply noPossessionCheck(const SignedInCall &, KeysData &, KeysAccount &) {
    return notFound(QStringLiteral("Possession check not found."));
}

Reply releaseShare(const SignedInCall &call, KeysData &data, KeysAccount &) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    for (const char *key : {"request_id", "share_id", "token_nonce"})
        if (!textMember(*body, QLatin1String(key)))
            return bad(QStringLiteral("\"%1\" must be text.").arg(QLatin1String(key)));
    if (!body->value("sealed_for_requester").isObject())
        return bad(QStringLiteral("\"sealed_for_requester\" must be a sealed item."));
    if (body->value("confirmed_code") != QJsonValue(true))
        return bad(QStringLiteral("Compare the safety code before releasing."));
    auto share = data.shares.find(body->value("share_id").toString());
    if (share == data.shares.end() || !heldBy(data, *share, call.account.userId))
        return notFound(QStringLiteral("Share not found."));
    KeysAccount &owner = data.account(share->ownerId);
    auto req = owner.requests.find(body->value("request_id").toString());
    if (req == owner.requests.end()) return notFound(QStringLiteral("Release request not found."));
    const int index = share->record.value("index").toInt();
    if (body->value("token_nonce").toString() !=
        releaseNonce(req->value("id").toString(), share->record.value("share_id").toString()))
        return conflict(QStringLiteral("This authorization was not issued for this key part."));
    if (alreadyReleased(*req, index)) return conflict(QStringLiteral("This key part was already released."));
    QJsonArray shares = req->value("shares").toArray();
    shares.append(
        QJsonObject{{"index", index},
                    {"sealed", body->value("sealed_for_requester")},
                    {"context", QStringLiteral("release|%1|%2").arg(req->value("id").toString()).arg(index)}});
    req->insert("shares", shares);
    return Reply::json(200, QJsonObject{{"released", true}});
}

// --- refresh protocols
//
// A refresh re-randomises the holders' key parts of one key set version without
// changing the secret and, when the subject names one, enrols a new holder's device
// with a key part of its own. The stand-in keeps each protocol's state, relays the
// sealed parts and plays its own devices' part as a steward's device does: round 1 as
// soon as the subject vouched for the new holder, round 2 once every participant sent
// round 1. It starts a refresh itself when a steward with a registered device holds no
// key part of a key set (see "enrolling refresh" below). A part
// sealed under another context than the one the round names for it is refused. When
// the last part is in, every holder's key part is served in base form with the deltas
// sent to its index, the new holder's in enrolled form, each with the protocol's
// participants and commitments, and the version's commitments move by the deltas'
// commitments, so that a release of the refreshed parts checks as before.

const QString kNoProtocol = QStringLiteral("Refresh round not found.");
const QString kWrongContext = QStringLiteral("A sealed part is not sealed under this refresh round’s context.");

QString deltaContext(const QString &pid, int sender, int recipient) {
    return QStringLiteral("refresh-delta|%1|%2|%3").arg(pid).arg(sender).arg(recipient);
}

QString maskContext(const QString &pid, int sender, int recipient) {
    return QStringLiteral("refresh-mask|%1|%2|%3").arg(pid).arg(sender).arg(recipient);
}

QString enrolContext(const QString &pid, int sender) {
    return QStringLiteral("refresh-enrol|%1|%2").arg(pid).arg(sender);
}

QJsonArray intArray(const QList<int> &list) {
    QJsonArray out;
    for (const int i : list) out.append(i);
    return out;
}

QJsonObject sealedScalar(const QByteArray &pub, const tss::BigInt &v, const QString &context) {
    return tss::seal(pub, tss::b64e(tss::scalarEncode(v)).toUtf8(), context);
}

bool inProtocol(const HeldShare &s, const RefreshProtocol &p) {
    return s.ownerId == p.ownerId && s.record.value("keyset").toString() == p.keysetId &&
           s.record.value("version").toInt() == p.fromVersion && s.record.value("status") == QLatin1String("active");
}

HeldShare *shareAt(KeysData &data, const RefreshProtocol &p, int index) {
    for (HeldShare &s : data.shares)
        if (inProtocol(s, p) && s.record.value("index").toInt() == index) return &s;
    return nullptr;
}

QByteArray holderPub(const RefreshProtocol &p, int index) {
    return tss::b64d(p.holders.value(QString::number(index)).toObject().value("x25519_pub").toString());
}

// A played participant's round 1, computed as a steward's device computes it.
QJsonObject playedRoundOne(const RefreshProtocol &p, int i) {
    const QList<tss::BigInt> delta = tss::zeroPoly(p.k);
    const QList<tss::BigInt> mask = p.newIndex ? tss::zeroPoly(p.k, tss::BigInt(*p.newIndex)) : QList<tss::BigInt>(p.k);
    QJsonObject deltas;
    for (auto it = p.holders.constBegin(); it != p.holders.constEnd(); ++it) {
        const int j = it.key().toInt();
        deltas.insert(it.key(), sealedScalar(holderPub(p, j), tss::evalPoly(delta, j), deltaContext(p.id, i, j)));
    }
    if (p.newIndex)
        deltas.insert(QString::number(*p.newIndex),
                      sealedScalar(p.newPub, tss::evalPoly(delta, *p.newIndex), deltaContext(p.id, i, *p.newIndex)));
    QJsonObject masks;
    for (const int j : p.participants)
        masks.insert(QString::number(j),
                     sealedScalar(holderPub(p, j), tss::evalPoly(mask, j), maskContext(p.id, i, j)));
    QJsonArray commitments;
    for (const tss::BigInt &c : delta) commitments.append(tss::b64e(tss::baseMul(c)));
    return QJsonObject{{"index", i}, {"commitments", commitments}, {"sealed_deltas", deltas}, {"sealed_masks", masks}};
}

// A played participant's round 2: its key part plus the masks it received, times its
// Lagrange coefficient at the new index, sealed to the new holder.
QJsonObject playedRoundTwo(const RefreshProtocol &p, int i, const tss::XKeys &keys, const QJsonObject &sealedShare) {
    tss::BigInt sum;
    for (const int s : p.participants) {
        const QJsonObject item = p.round1.value(QString::number(s))
                                     .toObject()
                                     .value("sealed_masks")
                                     .toObject()
                                     .value(QString::number(i))
                                     .toObject();
        const QByteArray plain = tss::unseal(keys, item, maskContext(p.id, s, i));
        sum = (sum + tss::scalarDecode(tss::b64d(QString::fromUtf8(plain)))).mod(tss::groupOrder());
    }
    const tss::BigInt y = playedShareValue(keys, sealedShare, p.keysetId, p.fromVersion, i);
    const tss::BigInt lambda = tss::lagrangeAt(p.participants, i, tss::BigInt(*p.newIndex));
    const tss::BigInt value = (lambda * (y + sum).mod(tss::groupOrder())).mod(tss::groupOrder());
    return QJsonObject{{"index", i}, {"sealed_for_new", sealedScalar(p.newPub, value, enrolContext(p.id, i))}};
}

bool roundOneComplete(const RefreshProtocol &p) { return p.round1.size() == p.participants.size(); }

// Whether a played holder may take part: a refresh without a new holder always; one
// that enrols a new holder only with the subject's statement for this very refresh,
// signed by the subject key of the share document (or signed terms) the holder keeps.
bool playedSeesVouch(const RefreshProtocol &p, const tss::XKeys &keys, const QJsonObject &sealed, int index) {
    if (!p.newIndex) return true;
    if (!p.enrolment.isObject()) return false;
    try {
        QJsonObject signedBy = sealed;
        QString record = sealed.value("signed_terms").toObject().value("record").toString();
        if (!sealed.contains("enrol")) {
            signedBy = playedDocument(keys, sealed, p.keysetId, p.fromVersion, index);
            record = signedBy.value("record").toString();
        }
        const std::optional<QByteArray> subjectPub = tss::key32Of(signedBy.value("subject_pub"));
        const tss::EnrolmentFacts facts{record, p.keysetId, p.fromVersion, p.id, *p.newIndex, p.newPub};
        return subjectPub && tss::checkEnrolment(p.enrolment.toObject(), facts, *subjectPub);
    } catch (const std::exception &) {
        return false;
    }
}

// The played participants send what they owe: round 1 first, then round 2 once every
// participant sent round 1.
void playRounds(KeysData &data, RefreshProtocol &p) {
    for (const bool second : {false, true}) {
        if (second && (!p.newIndex || !roundOneComplete(p))) return;
        for (const int i : p.participants) {
            const HeldShare *s = shareAt(data, p, i);
            const Device *d = s ? data.deviceById(s->record.value("device_id").toString()) : nullptr;
            const QString key = QString::number(i);
            if (!d || d->xSeed.isEmpty() || (second ? p.round2.contains(key) : p.round1.contains(key))) continue;
            const tss::XKeys keys = tss::XKeys::fromSeed(d->xSeed);
            if (!playedSeesVouch(p, keys, s->record.value("sealed").toObject(), i)) continue;
            if (!second) {
                p.round1.insert(key, playedRoundOne(p, i));
                continue;
            }
            try {
                p.round2.insert(key, playedRoundTwo(p, i, keys, s->record.value("sealed").toObject()));
            } catch (const std::exception &) {
                // A mask or key part that does not open: this part stays unsent and the
                // protocol does not complete, as with a device that cannot take part.
                continue;
            }
        }
    }
}

// A held key part after a refresh: base form with the deltas sent to its index, and
// the protocol's participants and commitments.
QJsonObject refreshedForm(const QJsonObject &sealed, int fromVersion, const QJsonArray &deltas, const QString &pid,
                          const QJsonObject &info) {
    QJsonObject out = sealed.contains("base") || sealed.contains("enrol")
                          ? sealed
                          : QJsonObject{{"base", sealed}, {"base_version", fromVersion}};
    QJsonArray all = out.value("deltas").toArray();
    for (const QJsonValue &d : deltas) all.append(d);
    out.insert("deltas", all);
    QJsonObject protocols = out.value("protocols").toObject();
    protocols.insert(pid, info);
    out.insert("protocols", protocols);
    return out;
}

// Once every part is in: the refreshed key parts replace the old ones, the new holder
// gets its own, and the version's commitments move by the deltas' commitments.
void finishIfDone(KeysData &data, RefreshProtocol &p) {
    if (p.done || !roundOneComplete(p) || (p.newIndex && p.round2.size() != p.participants.size())) return;
    KeysAccount &owner = data.account(p.ownerId);
    KeySet *keyset = keysetOf(owner, p.keysetId);
    if (!keyset) return;
    QJsonObject version = keyset->versions.value(p.fromVersion);

    QJsonObject senderCommitments;
    for (const int s : p.participants)
        senderCommitments.insert(QString::number(s),
                                 p.round1.value(QString::number(s)).toObject().value("commitments"));
    const QJsonObject info{{"participants", intArray(p.participants)}, {"commitments", senderCommitments}};
    const auto deltasFor = [&p](int j) {
        QJsonArray out;
        for (const int s : p.participants)
            out.append(p.round1.value(QString::number(s))
                           .toObject()
                           .value("sealed_deltas")
                           .toObject()
                           .value(QString::number(j)));
        return out;
    };

    QJsonArray versionShares = version.value("shares").toArray();
    const auto setVersionShare = [&versionShares](int index, const QJsonObject &sealed) {
        for (qsizetype n = 0; n < versionShares.size(); ++n) {
            QJsonObject entry = versionShares.at(n).toObject();
            if (entry.value("index").toInt() != index) continue;
            entry.insert("sealed", sealed);
            versionShares.replace(n, entry);
        }
    };
    QString ownerName;
    for (HeldShare &s : data.shares) {
        if (!inProtocol(s, p)) continue;
        const int j = s.record.value("index").toInt();
        const QJsonObject sealed =
            refreshedForm(s.record.value("sealed").toObject(), p.fromVersion, deltasFor(j), p.id, info);
        s.record.insert("sealed", sealed);
        setVersionShare(j, sealed);
        ownerName = s.record.value("owner_name").toString();
    }

    if (p.newIndex) {
        QJsonArray enrol;
        for (const int s : p.participants)
            enrol.append(p.round2.value(QString::number(s)).toObject().value("sealed_for_new"));
        QJsonObject sealed = p.subjectTerms;
        sealed.insert("enrol", enrol);
        sealed.insert("deltas", deltasFor(*p.newIndex));
        sealed.insert("base_version", p.fromVersion);
        sealed.insert("protocols", QJsonObject{{p.id, info}});
        const QJsonValue stewardId = p.newStewardId.isEmpty() ? QJsonValue::Null : QJsonValue(p.newStewardId);
        HeldShare held{p.ownerId, QJsonObject{{"share_id", newId("shr")},
                                              {"keyset", p.keysetId},
                                              {"version", p.fromVersion},
                                              {"index", *p.newIndex},
                                              {"steward_id", stewardId},
                                              {"device_id", p.newDeviceId},
                                              {"status", QStringLiteral("active")},
                                              {"acked", false},
                                              {"sealed", sealed},
                                              {"rotation_notice", QJsonValue::Null},
                                              {"owner_name", ownerName},
                                              {"record", owner.recordId}}};
        data.shares.insert(held.record.value("share_id").toString(), held);
        versionShares.append(QJsonObject{{"index", *p.newIndex},
                                         {"holder_type", QStringLiteral("steward")},
                                         {"steward_id", stewardId},
                                         {"device_id", p.newDeviceId},
                                         {"sealed", sealed}});
        version.insert("n", version.value("n").toInt() + 1);
    }

    QJsonArray commitments = version.value("commitments").toArray();
    for (qsizetype c = 0; c < commitments.size(); ++c) {
        tss::Pt point = tss::ptDecode(tss::b64d(commitments.at(c).toString()));
        for (const QJsonValue &sent : senderCommitments)
            point = tss::ptAdd(point, tss::ptDecode(tss::b64d(sent.toArray().at(c).toString())));
        commitments.replace(c, tss::b64e(tss::ptEncode(point)));
    }
    version.insert("commitments", commitments);
    version.insert("shares", versionShares);
    keyset->versions.insert(p.fromVersion, version);
    p.done = true;
}

// A protocol as a holder's device sees it: its own indexes and held key parts, and the
// state with every participant's round-1 commitments and masks (never the deltas,
// which only their recipients read, from their refreshed key parts).
QJsonObject protocolView(const RefreshProtocol &p, const QJsonArray &mine, const QJsonObject &sealedShares) {
    QJsonObject round1;
    for (auto it = p.round1.constBegin(); it != p.round1.constEnd(); ++it) {
        const QJsonObject body = it.value().toObject();
        round1.insert(it.key(), QJsonObject{{"index", body.value("index")},
                                            {"commitments", body.value("commitments")},
                                            {"masks", body.value("sealed_masks")}});
    }
    QJsonObject round2;
    for (auto it = p.round2.constBegin(); it != p.round2.constEnd(); ++it)
        round2.insert(it.key(), QJsonObject{{"index", it.value().toObject().value("index")}});
    const QJsonObject state{{"participants", intArray(p.participants)},
                            {"holders", p.holders},
                            {"round1", round1},
                            {"round2", round2},
                            {"new_index", p.newIndex ? QJsonValue(*p.newIndex) : QJsonValue::Null},
                            {"new_pub", p.newIndex ? QJsonValue(tss::b64e(p.newPub)) : QJsonValue::Null},
                            {"enrolment", p.enrolment}};
    return QJsonObject{{"id", p.id},           {"k", p.k},
                       {"keyset", p.keysetId}, {"from_version", p.fromVersion},
                       {"my_indexes", mine},   {"my_sealed_shares", sealedShares},
                       {"state", state}};
}

// The refreshes still under way in which the caller's devices hold a key part.
Reply stewardProtocols(const SignedInCall &call, KeysData &data, KeysAccount &) {
    QJsonArray out;
    for (const RefreshProtocol &p : data.protocols) {
        if (p.done) continue;
        QMap<int, QJsonValue> mine;
        for (const HeldShare &s : data.shares)
            if (inProtocol(s, p) && heldBy(data, s, call.account.userId))
                mine.insert(s.record.value("index").toInt(), s.record.value("sealed"));
        if (mine.isEmpty()) continue;
        QJsonArray indexes;
        QJsonObject sealedShares;
        for (auto it = mine.constBegin(); it != mine.constEnd(); ++it) {
            indexes.append(it.key());
            sealedShares.insert(QString::number(it.key()), it.value());
        }
        out.append(protocolView(p, indexes, sealedShares));
    }
    return Reply::json(200, out);
}

// Whether every sealed item of `items` names exactly the expected recipients, each
// under the context this round gives it.
bool sealedFor(const QJsonValue &items, const QList<int> &recipients, const std::function<QString(int)> &context) {
    const QJsonObject object = items.toObject();
    if (!items.isObject() || object.size() != recipients.size()) return false;
    for (const int j : recipients) {
        const QJsonValue item = object.value(QString::number(j));
        if (!item.isObject() || item.toObject().value("ctx").toString() != context(j)) return false;
    }
    return true;
}

// The protocol a round message is for, and the sender's index when the caller's
// device holds it as a participant; otherwise the refusal.
template <typename Fields>
void describe(Fields &f, Device &d) {
    f("id", d.id);
    f("user_id", d.userId);
    f("steward_id", d.stewardId);
    f("label", d.label);
    f("platform", d.platform);
    f("keystore", d.keystore);
    f("x_seed", d.xSeed);
    f("x_pub", d.xPub);
    f("ed_pub", d.edPub);
    f("created_at", d.createdAt);
}

template <typename Fields>
void describe(Fields &f, KeySet &k) {
    f("record", k.record);
    f("versions", k.versions);
    f("items", k.items);
}

template <typename Fields>
void describe(Fields &f, HeldShare &s) {
    f("owner_id", s.ownerId);
    f("record", s.record);
}

template <typename Fields>
void describe(Fields &f, RefreshProtocol &p) {
    f("id", p.id);
    f("owner_id", p.ownerId);
    f("keyset_id", p.keysetId);
    f("from_version", p.fromVersion);
    f("k", p.k);
    f("participants", p.participants);
    f("holders", p.holders);
    f("new_index", p.newIndex);
    f("new_pub", p.newPub);
    f("new_device_id", p.newDeviceId);
    f("new_steward_id", p.newStewardId);
    f("enrolment", p.enrolment);
    f("subject_terms", p.subjectTerms);
    f("round1", p.round1);
    f("round2", p.round2);
    f("done", p.done);
}

template <typename Fields>
void describe(Fields &f, KeysAccount &a) {
    f("record_id", a.recordId);
    f("devices", a.devices);
    f("keysets", a.keysets);
    f("rehearsals", a.rehearsals);
    f("requests", a.requests);
    f("timelock_pub", a.timelockPub);
}

template <typename Fields>
void describe(Fields &f, KeysData &d) {
    f("accounts", d.accounts);
    f("played_devices", d.playedDevices);
    f("shares", d.shares);
    f("protocols", d.protocols);
}

struct RoundCall {
    RefreshProtocol *protocol = nullptr;
    int index = 0;
    std::optional<Reply> refusal;
};

RoundCall roundCall(const SignedInCall &call, KeysData &data, const QJsonObject &body, const QJsonObject &sent) {
    RoundCall out;
    auto it = data.protocols.find(call.param("protocolId"));
    if (it == data.protocols.end() || it->done) {
        out.refusal = notFound(kNoProtocol);
        return out;
    }
    out.protocol = &*it;
    if (!isWholeNumber(body.value("index"))) {
        out.refusal = bad(QStringLiteral("\"index\" must be a key part number."));
        return out;
    }
    out.index = body.value("index").toInt();
    const HeldShare *s = shareAt(data, *it, out.index);
    if (!s || !heldBy(data, *s, call.account.userId))
        out.refusal =
            Reply::detail(403, QStringLiteral("This device holds no key part %1 of this key set.").arg(out.index));
    else if (!it->participants.contains(out.index))
        out.refusal = bad(QStringLiteral("Key part %1 does not take part in this refresh.").arg(out.index));
    else if (sent.contains(QString::number(out.index)))
        out.refusal = conflict(QStringLiteral("Key part %1 has already sent this round.").arg(out.index));
    return out;
}

Reply refreshRoundOne(const SignedInCall &call, KeysData &data, KeysAccount &) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    auto it = data.protocols.find(call.param("protocolId"));
    RoundCall round = roundCall(call, data, *body, it == data.protocols.end() ? QJsonObject{} : it->round1);
    if (round.refusal) return *round.refusal;
    RefreshProtocol &p = *round.protocol;
    const int i = round.index;
    const QJsonArray commitments = body->value("commitments").toArray();
    bool pointsOk = body->value("commitments").isArray() && commitments.size() == p.k &&
                    commitments.first() == QJsonValue(tss::b64e(tss::ptEncode(tss::identity())));
    for (const QJsonValue &c : commitments) pointsOk = pointsOk && tss::key32Of(c).has_value();
    if (!pointsOk) return bad(QStringLiteral("\"commitments\" must hold k points, the first the identity."));
    QList<int> recipients;
    for (auto h = p.holders.constBegin(); h != p.holders.constEnd(); ++h) recipients.append(h.key().toInt());
    if (p.newIndex) recipients.append(*p.newIndex);
    if (!sealedFor(body->value("sealed_deltas"), recipients, [&](int j) { return deltaContext(p.id, i, j); }) ||
        !sealedFor(body->value("sealed_masks"), p.participants, [&](int j) { return maskContext(p.id, i, j); }))
        return bad(kWrongContext);
    p.round1.insert(QString::number(i), QJsonObject{{"index", i},
                                                    {"commitments", commitments},
                                                    {"sealed_deltas", body->value("sealed_deltas")},
                                                    {"sealed_masks", body->value("sealed_masks")}});
    playRounds(data, p);
    finishIfDone(data, p);
    return Reply::json(200, QJsonObject{{"accepted", true}});
}

Reply refreshRoundTwo(const SignedInCall &call, KeysData &data, KeysAccount &) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    auto it = data.protocols.find(call.param("protocolId"));
    RoundCall round = roundCall(call, data, *body, it == data.protocols.end() ? QJsonObject{} : it->round2);
    if (round.refusal) return *round.refusal;
    RefreshProtocol &p = *round.protocol;
    if (!p.newIndex) return conflict(QStringLiteral("This refresh enrols no new holder."));
    if (!roundOneComplete(p)) return conflict(QStringLiteral("Not every key part has sent round 1 yet."));
    const QJsonValue item = body->value("sealed_for_new");
    if (!item.isObject() || item.toObject().value("ctx").toString() != enrolContext(p.id, round.index))
        return bad(kWrongContext);
    p.round2.insert(QString::number(round.index), QJsonObject{{"index", round.index}, {"sealed_for_new", item}});
    playRounds(data, p);
    finishIfDone(data, p);
    return Reply::json(200, QJsonObject{{"accepted", true}});
}

// An enrolling refresh, as the web service starts one: when a steward whose own
// account registered a device holds no key part of a key set's current version (a
// steward added after the key set was made), a refresh of that version names the
// steward's first registered device as a new holder, at the key part number after the
// version's highest. Practice key sets are left out, and a key set has one refresh
// under way at a time (the next steward's starts once it is done). The stand-in looks
// for such stewards whenever a keys route is called, so the refresh is there at the
// next look after the steward registered a device, and drops one still waiting to be
// vouched for once its steward is removed. Every holder of the version with a device
// takes part.
//
// Nothing is sealed to the new holder before the subject vouched for it: the subject's
// device lists the refreshes waiting for that in the key setup's "enrolments", and
// sends its signed statement (crypto/enrolment.h) to
// "/v1/bequora/keys/protocols/{protocolId}/enrolment", which relays it to the
// participants as the protocol's "enrolment". The played devices check it as a
// steward's device does (against the subject key of the share document they hold)
// before they play any round; a refresh never vouched for stays where it is.

// The statement's facts for a protocol of an owner.
tss::EnrolmentFacts enrolmentFacts(const KeysAccount &owner, const RefreshProtocol &p) {
    return tss::EnrolmentFacts{owner.recordId, p.keysetId, p.fromVersion, p.id, p.newIndex.value_or(0), p.newPub};
}

bool hasOpenProtocol(const KeysData &data, const QString &ownerId, const QString &keysetId) {
    for (const RefreshProtocol &p : data.protocols)
        if (!p.done && p.ownerId == ownerId && p.keysetId == keysetId) return true;
    return false;
}

// Whether a steward (or one of its devices) holds an active key part of the version.
bool holdsPart(const KeysData &data, const QString &ownerId, const QString &keysetId, int version,
               const QString &stewardId, const QList<Device> &devices) {
    for (const HeldShare &s : data.shares) {
        if (s.ownerId != ownerId || s.record.value("keyset").toString() != keysetId ||
            s.record.value("version").toInt() != version || s.record.value("status") != QLatin1String("active"))
            continue;
        if (s.record.value("steward_id").toString() == stewardId) return true;
        for (const Device &d : devices)
            if (s.record.value("device_id").toString() == d.id) return true;
    }
    return false;
}

// The refresh of the key set's current version that enrols `device` for `stewardId`,
// or nothing when the version cannot be refreshed (too few holders with a device, no
// key part number left, the device that made it unknown).
std::optional<RefreshProtocol> enrollingRefresh(KeysData &data, const QString &ownerId, const KeysAccount &a,
                                                const KeySet &k, const Device &device, const QString &stewardId) {
    const QJsonObject version = k.versions.value(k.current());
    RefreshProtocol p;
    p.id = newId("rfp");
    p.ownerId = ownerId;
    p.keysetId = k.id();
    p.fromVersion = k.current();
    p.k = version.value("k").toInt();
    int highest = 0;
    for (const QJsonValue &v : version.value("shares").toArray())
        highest = std::max(highest, v.toObject().value("index").toInt());
    for (const HeldShare &s : data.shares) {
        if (!inProtocol(s, p)) continue;
        const Device *d = data.deviceById(s.record.value("device_id").toString());
        if (!d) continue;
        const int index = s.record.value("index").toInt();
        p.participants.append(index);
        p.holders.insert(QString::number(index), QJsonObject{{"x25519_pub", tss::b64e(d->xPub)}});
    }
    std::sort(p.participants.begin(), p.participants.end());
    const Device *subject = data.deviceById(version.value("subject_device_id").toString());
    if (p.participants.size() < p.k || highest >= 255 || !subject) return std::nullopt;
    p.newIndex = highest + 1;
    p.newPub = device.xPub;
    p.newDeviceId = device.id;
    p.newStewardId = stewardId;
    QList<QByteArray> commitments;
    for (const QJsonValue &c : version.value("commitments").toArray()) commitments.append(tss::b64d(c.toString()));
    const QJsonObject terms{{"typ", QStringLiteral("bequora-terms")},
                            {"record", a.recordId},
                            {"keyset", p.keysetId},
                            {"version", p.fromVersion},
                            {"k", p.k},
                            {"n", version.value("n")},
                            {"commitments_hash", tss::commitmentsHash(commitments)},
                            {"terms", version.value("terms")}};
    p.subjectTerms = QJsonObject{{"signed_terms", terms},
                                 {"subject_sig", version.value("subject_sig")},
                                 {"subject_pub", tss::b64e(subject->edPub)}};
    return p;
}

// Starts the enrolling refreshes that are due (see above).
void startDueEnrolments(AccountState &state, KeysData &data) {
    const QStringList ownerIds = data.accounts.keys();
    for (const QString &ownerId : ownerIds) {
        const Owner *owner = state.ownerById(ownerId);
        const auto found = data.accounts.constFind(ownerId);
        if (!owner || found == data.accounts.constEnd()) continue;
        const KeysAccount &a = *found;
        // A refresh still waiting to be vouched for ends when its new steward is removed.
        const auto isSteward = [owner](const QString &id) {
            return std::any_of(owner->stewards.cbegin(), owner->stewards.cend(),
                               [&id](const QJsonObject &s) { return s.value("id").toString() == id; });
        };
        for (auto it = data.protocols.begin(); it != data.protocols.end();) {
            const RefreshProtocol &p = *it;
            if (!p.done && p.ownerId == ownerId && p.enrolment.isNull() && !isSteward(p.newStewardId))
                it = data.protocols.erase(it);
            else ++it;
        }
        for (const KeySet &k : a.keysets) {
            if (k.current() <= 0 || k.record.value("purpose") == QLatin1String("rehearsal") ||
                hasOpenProtocol(data, ownerId, k.id()))
                continue;
            for (const QJsonObject &steward : owner->stewards) {
                const QString userId = steward.value("_user_id").toString();
                if (!steward.value("accepted").toBool() || userId.isEmpty() || !data.accounts.contains(userId))
                    continue;
                const QList<Device> devices = data.accounts.value(userId).devices;
                const QString stewardId = steward.value("id").toString();
                if (devices.isEmpty() || holdsPart(data, ownerId, k.id(), k.current(), stewardId, devices)) continue;
                if (std::optional<RefreshProtocol> p =
                        enrollingRefresh(data, ownerId, a, k, devices.first(), stewardId)) {
                    data.protocols.insert(p->id, *p);
                    break; // one refresh of a key set at a time
                }
            }
        }
    }
}

// The refreshes of the owner's key sets that wait for the subject to vouch for their
// new holder: the key setup's "enrolments".
QJsonArray enrolmentsToVouch(const KeysData &data, const QString &ownerId) {
    QJsonArray out;
    for (const RefreshProtocol &p : data.protocols) {
        if (p.done || p.ownerId != ownerId || !p.newIndex || !p.enrolment.isNull()) continue;
        const Device *device = data.deviceById(p.newDeviceId);
        if (!device) continue;
        out.append(QJsonObject{{"protocol_id", p.id},
                               {"keyset", p.keysetId},
                               {"version", p.fromVersion},
                               {"new_index", *p.newIndex},
                               {"steward_id", p.newStewardId.isEmpty() ? QJsonValue::Null : QJsonValue(p.newStewardId)},
                               {"device", device->view()}});
    }
    return out;
}

// The subject's statement vouching for a refresh's new holder, relayed to the
// participants with the protocol. Only the subject's account sends it; it must name
// this protocol's facts and be signed by one of the subject's registered devices.
Reply vouchEnrolment(const SignedInCall &call, KeysData &data, KeysAccount &a) {
    auto it = data.protocols.find(call.param("protocolId"));
    if (it == data.protocols.end() || it->done || it->ownerId != call.account.userId) return notFound(kNoProtocol);
    RefreshProtocol &p = *it;
    if (!p.newIndex) return conflict(QStringLiteral("This refresh enrols no new holder."));
    if (!p.enrolment.isNull())
        return conflict(QStringLiteral("The new holder of this refresh was already vouched for."));
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    bool signedBySubject = false;
    for (const Device &d : a.devices)
        if (tss::checkEnrolment(*body, enrolmentFacts(a, p), d.edPub)) signedBySubject = true;
    if (!signedBySubject)
        return bad(QStringLiteral("The statement does not name this refresh’s new holder, or is not signed by your "
                                  "device."));
    p.enrolment = *body;
    playRounds(data, p);
    finishIfDone(data, p);
    return Reply::json(200, QJsonObject{{"id", p.id}, {"enrolment", p.enrolment}, {"done", p.done}});
}

// --- trust

Reply features(const SignedInCall &, KeysData &, KeysAccount &) {
    return Reply::json(200,
                       QJsonObject{{"threshold_keys", true}, {"release_policies", true}, {"duress_checkin", true}});
}

Reply custodian(const SignedInCall &, KeysData &data, KeysAccount &) {
    return Reply::json(
        200, QJsonObject{{"keys", QJsonArray{QJsonObject{{"key_id", data.custodianKeyId()},
                                                         {"ed25519_pub", tss::b64e(data.custodian().pub)}}}}});
}

} // namespace

namespace {
struct CustodianSeed {
    QByteArray given; // from useCustodianSeed, else empty
    bool used = false;
};
CustodianSeed &custodianSeed() {
    static CustodianSeed seed;
    return seed;
}
} // namespace

bool useCustodianSeed(const QByteArray &seed) {
    CustodianSeed &s = custodianSeed();
    if (s.used || seed.size() != 32) return false;
    s.given = seed;
    return true;
}

const tss::EdKeys &custodianKeys() {
    static const tss::EdKeys keys = [] {
        CustodianSeed &s = custodianSeed();
        s.used = true;
        return tss::EdKeys::fromSeed(s.given.isEmpty() ? tss::randomBytes(32) : s.given);
    }();
    return keys;
}

const QString &custodianKeyId() {
    // "cust_" and 12 hex digits, as other ids, made from the public key.
    static const QString id = QStringLiteral("cust_") + tss::sha256Hex(custodianKeys().pub).left(12);
    return id;
}

QJsonObject custodianSigned(const QJsonObject &payload) {
    return QJsonObject{{"payload", payload}, {"key_id", custodianKeyId()}, {"sig", custodianKeys().sign(payload)}};
}

void addKeysRoutes(RouteRegistrar &r) {
    auto data = std::make_shared<KeysData>();
    r.keep("keys", data);
    auto on = [data](Keyed handler) {
        return [data, handler = std::move(handler)](const SignedInCall &call) {
            KeysAccount &account = data->account(call.account.userId);
            startDueEnrolments(call.state, *data);
            return handler(call, *data, account);
        };
    };
    // Trust and the record's proofs
    r.get("/v1/bequora/trust/features", on(features));
    r.get("/v1/bequora/trust/custodian", on(custodian));
    // Devices and key sets
    r.get("/v1/bequora/keys/setup", on(keySetup));
    r.post("/v1/bequora/keys/devices", on(registerDevice));
    r.get("/v1/bequora/keys/keysets", on(keysets));
    r.post("/v1/bequora/keys/keysets", on(createKeyset));
    r.post("/v1/bequora/keys/keysets/{id}/versions", on(publishVersion));
    r.get("/v1/bequora/keys/keysets/{id}/items", on(items));
    r.post("/v1/bequora/keys/keysets/{id}/items", on(addItem));
    r.get("/v1/bequora/keys/keysets/{id}/recovery", on(recoveryWrap));
    // Practice releases and requests
    r.post("/v1/bequora/keys/keysets/{id}/rehearsal", on(startRehearsal));
    r.get("/v1/bequora/keys/rehearsals", on(rehearsals));
    r.post("/v1/bequora/keys/rehearsals/{requestId}/report", on(rehearsalReport));
    r.get("/v1/bequora/keys/requests/{requestId}", on(request));
    // A steward's side
    r.get("/v1/bequora/keys/steward/shares", on(stewardShares));
    r.get("/v1/bequora/keys/steward/pending", on(stewardPending));
    r.get("/v1/bequora/keys/steward/protocols", on(stewardProtocols));
    r.get("/v1/bequora/keys/steward/possession", on(emptyList));
    r.post("/v1/bequora/keys/steward/release", on(releaseShare));
    r.post("/v1/bequora/keys/steward/shares/{shareId}/ack", on(ackShare));
    r.post("/v1/bequora/keys/steward/shares/{shareId}/deleted", on(shareDeleted));
    r.post("/v1/bequora/keys/steward/possession/{checkId}", on(noPossessionCheck));
    r.post("/v1/bequora/keys/protocols/{protocolId}/round1", on(refreshRoundOne));
    r.post("/v1/bequora/keys/protocols/{protocolId}/round2", on(refreshRoundTwo));
    r.post("/v1/bequora/keys/protocols/{protocolId}/enrolment", on(vouchEnrolment));
}

} // namespace standin
