// Keys, release and proof: devices and their safety codes, the key setup, key sets
// with their versions and items, practice releases, a steward's shares, safeguards,
// succession and the record's proofs. (Release plans and message care are in
// release_plans.cpp; custody, the record's state, its export and receipts in
// custody.cpp.) The custodian key that signs for the service is the process-wide one
// of keys_custodian.h.
//
// The stand-in plays one device for each steward of an account (its own X25519 and
// Ed25519 keys, made when the steward is first seen, its seeds kept here), so a subject
// can seal shares to stewards who have no real device; a steward's account that
// registers a device of its own has that device listed first. Safety codes are
// computed as every device computes them (tss::safetyCode, with the shared prefix of
// crypto/constants.h). For a practice release the played devices check the request's
// binding to the requesting device, open the shares sealed to them and seal their
// values to the request's ephemeral key, as a steward's device would after its steward
// confirmed the code.
//
// The area's data lives here, per account, as long as the routes that share it.

#include "modules/bequora/track_b/crypto/keys.h"

#include "modules/bequora/track_b/crypto/binding.h"
#include "modules/bequora/track_b/crypto/bytes.h"
#include "modules/bequora/track_b/crypto/constants.h"
#include "modules/bequora/track_b/crypto/seal.h"
#include "routes/keys_custodian.h"
#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSet>

#include <exception>
#include <memory>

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

struct KeysAccount {
    QString recordId;
    QList<Device> devices;
    QList<KeySet> keysets;
    QList<QJsonObject> rehearsals;
    QHash<QString, QJsonObject> requests;
    QJsonObject rules;
    QJsonObject pace;
    bool checkinCodeSet = false;
    bool duressCodeSet = false;
    QStringList alternates;
    QJsonValue succession = QJsonValue::Null;
    QByteArray timelockPub;
};

struct KeysData {
    QHash<QString, KeysAccount> accounts; // by user id
    QHash<QString, Device> playedDevices; // by steward id
    QHash<QString, HeldShare> shares;     // by share id
    const tss::EdKeys &custodian = custodianKeys();
    const QString &custodianKeyId = standin::custodianKeyId();

    KeysAccount &account(const QString &userId) {
        auto it = accounts.find(userId);
        if (it == accounts.end()) {
            it = accounts.insert(userId, KeysAccount{});
            it->recordId = newId("rec");
            it->timelockPub = tss::XKeys::generate().pub;
            it->rules = QJsonObject{{"incapacity", QJsonObject{{"enabled", false}, {"window_days", QJsonValue::Null}}}};
            it->pace = QJsonObject{{"max_releases_per_day", 3}};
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
            const QString context = QStringLiteral("share|%1|%2|%3").arg(k.id()).arg(version).arg(index);
            const QByteArray plain =
                tss::unseal(tss::XKeys::fromSeed(device->xSeed), share.value("sealed").toObject(), context);
            const QString y = QJsonDocument::fromJson(plain).object().value("y").toString();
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
        {"custodian", data.custodianKeyId},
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
                       {"token", QJsonObject{{"payload", payload}, {"sig", data.custodian.sign(payload)}}},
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
                                        {"custodian", QJsonObject{{"key_id", data.custodianKeyId},
                                                                  {"ed25519_pub", tss::b64e(data.custodian.pub)}}},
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

Reply noProtocol(const SignedInCall &, KeysData &, KeysAccount &) {
    return notFound(QStringLiteral("Refresh round not found."));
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

// --- safeguards and succession

QJsonObject safeguardsView(const KeysAccount &a) {
    return QJsonObject{
        {"rules", a.rules},
        {"pace", a.pace},
        {"codes", QJsonObject{{"checkin_code_set", a.checkinCodeSet}, {"duress_code_set", a.duressCodeSet}}}};
}

Reply safeguards(const SignedInCall &, KeysData &, KeysAccount &a) { return Reply::json(200, safeguardsView(a)); }

Reply setRules(const SignedInCall &call, KeysData &, KeysAccount &a) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    a.rules = *body;
    return Reply::json(200, safeguardsView(a));
}

Reply setPace(const SignedInCall &call, KeysData &, KeysAccount &a) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    a.pace = *body;
    return Reply::json(200, safeguardsView(a));
}

// The codes themselves are never answered back; only whether each is set.
Reply setCodes(const SignedInCall &call, KeysData &, KeysAccount &a) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const auto checkin = textMember(*body, "checkin_code");
    const auto duress = textMember(*body, "duress_code");
    if (body->contains("checkin_code") && (!checkin || checkin->isEmpty()))
        return bad(QStringLiteral("\"checkin_code\" must be text."));
    if (body->contains("duress_code") && (!duress || duress->isEmpty()))
        return bad(QStringLiteral("\"duress_code\" must be text."));
    if (checkin && duress && *checkin == *duress)
        return bad(QStringLiteral("The duress code must differ from the check-in code."));
    if (checkin) a.checkinCodeSet = true;
    if (duress) a.duressCodeSet = true;
    return Reply::json(200, safeguardsView(a));
}

QJsonObject stewardRef(const QJsonObject &s) {
    return QJsonObject{{"steward_id", s.value("id")}, {"name", s.value("name")}};
}

QJsonObject successionView(const SignedInCall &call, const KeysAccount &a) {
    QJsonArray alternates;
    for (const QString &id : a.alternates)
        for (const QJsonObject &s : call.owner.stewards)
            if (s.value("id").toString() == id) alternates.append(stewardRef(s));
    return QJsonObject{{"alternates", alternates}, {"started", a.succession}};
}

Reply succession(const SignedInCall &call, KeysData &, KeysAccount &a) {
    return Reply::json(200, successionView(call, a));
}

Reply setAlternates(const SignedInCall &call, KeysData &, KeysAccount &a) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    if (!body->value("steward_ids").isArray()) return bad(QStringLiteral("\"steward_ids\" must be a list."));
    QStringList ids;
    QJsonArray out;
    for (const QJsonValue &v : body->value("steward_ids").toArray()) {
        const QJsonObject *s = v.isString() ? byId(call.owner.stewards, v.toString()) : nullptr;
        if (!s) return bad(QStringLiteral("Each alternate must be one of your stewards."));
        ids.append(v.toString());
        out.append(stewardRef(*s));
    }
    a.alternates = ids;
    return Reply::json(200, out);
}

Reply startSuccession(const SignedInCall &call, KeysData &, KeysAccount &a) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QJsonValue id = body->value("steward_id");
    if (!id.isString() || !byId(call.owner.stewards, id.toString()))
        return notFound(QStringLiteral("Steward not found."));
    const auto reason = textMember(*body, "reason");
    if (!reason) return bad(QStringLiteral("\"reason\" must be text."));
    a.succession = QJsonObject{{"steward_id", id}, {"reason", *reason}, {"started_at", iso(now())}};
    return Reply::json(200, successionView(call, a));
}

// --- trust and the record's proofs

Reply features(const SignedInCall &, KeysData &, KeysAccount &) {
    return Reply::json(200,
                       QJsonObject{{"threshold_keys", true}, {"release_policies", true}, {"duress_checkin", true}});
}

Reply custodian(const SignedInCall &, KeysData &data, KeysAccount &) {
    return Reply::json(200,
                       QJsonObject{{"keys", QJsonArray{QJsonObject{{"key_id", data.custodianKeyId},
                                                                   {"ed25519_pub", tss::b64e(data.custodian.pub)}}}}});
}

Reply noStoryProof(const SignedInCall &, KeysData &, KeysAccount &) {
    return notFound(QStringLiteral("This story is not in the verified record yet."));
}

Reply noMediaProof(const SignedInCall &, KeysData &, KeysAccount &) {
    return notFound(QStringLiteral("This file is not in the verified record yet."));
}

} // namespace

const tss::EdKeys &custodianKeys() {
    static const tss::EdKeys keys = tss::EdKeys::fromSeed(tss::randomBytes(32));
    return keys;
}

const QString &custodianKeyId() {
    static const QString id = newId(QStringLiteral("cust"));
    return id;
}

QJsonObject custodianSigned(const QJsonObject &payload) {
    return QJsonObject{{"payload", payload}, {"key_id", custodianKeyId()}, {"sig", custodianKeys().sign(payload)}};
}

void addKeysRoutes(RouteRegistrar &r) {
    auto data = std::make_shared<KeysData>();
    auto on = [data](Keyed handler) {
        return [data, handler = std::move(handler)](const SignedInCall &call) {
            return handler(call, *data, data->account(call.account.userId));
        };
    };
    // Trust and the record's proofs
    r.get("/v1/bequora/trust/features", on(features));
    r.get("/v1/bequora/trust/custodian", on(custodian));
    r.get("/v1/bequora/record/proof/story/{storyId}", on(noStoryProof));
    r.get("/v1/bequora/record/proof/media/{mediaId}", on(noMediaProof));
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
    r.get("/v1/bequora/keys/steward/protocols", on(emptyList));
    r.get("/v1/bequora/keys/steward/possession", on(emptyList));
    r.post("/v1/bequora/keys/steward/release", on(releaseShare));
    r.post("/v1/bequora/keys/steward/shares/{shareId}/ack", on(ackShare));
    r.post("/v1/bequora/keys/steward/shares/{shareId}/deleted", on(shareDeleted));
    r.post("/v1/bequora/keys/steward/possession/{checkId}", on(noPossessionCheck));
    r.post("/v1/bequora/keys/protocols/{protocolId}/round1", on(noProtocol));
    r.post("/v1/bequora/keys/protocols/{protocolId}/round2", on(noProtocol));
    // Safeguards and succession
    r.get("/v1/bequora/safeguards", on(safeguards));
    r.put("/v1/bequora/safeguards/rules", on(setRules));
    r.put("/v1/bequora/safeguards/pace", on(setPace));
    r.put("/v1/bequora/safeguards/codes", on(setCodes));
    r.get("/v1/bequora/succession", on(succession));
    r.put("/v1/bequora/succession/alternates", on(setAlternates));
    r.post("/v1/bequora/succession/start", on(startSuccession));
}

} // namespace standin
