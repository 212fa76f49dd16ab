#pragma once
// This device's long-lived keys in the key system: an X25519 pair to which shares and
// keys are sealed, an Ed25519 pair with which the subject's device signs documents,
// and the id the web service gave the device when it was registered. The seeds are
// made once, on the first load, and kept in the secure store for good (see
// device_store.h for the layout); every later load gives the same pairs.
//
//     DeviceIdentity me = co_await DeviceIdentity::load();
//     TrackBApi &api = ...;
//     QString serviceCode = co_await me.registerDevice(api, QStringLiteral("My device"));
//     QString localCode = me.safety(); // the same code, computed here
//
// A store that holds only one of the two seeds is not made into a new identity (that
// would lose the seed that is there and force a new registration): load() fails with
// StateError and leaves the store as it is.

#include "keys/crypto/keys.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class TrackBApi;

class DeviceIdentity {
public:
    tss::XKeys x;
    tss::EdKeys ed;
    std::optional<QString> id; // nothing before the first successful registration

    // This device's identity from the secure store, making and storing two fresh seeds
    // ("bequora.x25519" first) when the store holds neither.
    static QCoro::Task<DeviceIdentity> load();

    // Registers the public keys with the web service: POST /bequora/keys/devices with
    // {"x25519_pub", "ed25519_pub", "label", "platform", "keystore"}, where platform and
    // keystore name the operating system and the secure store actually in use. The
    // answer's "id" (text) becomes `id` and is stored; an answer without one removes the
    // stored id. Returns the answer's "safety_code"; an answer without that text fails
    // with TypeFailure after the id was stored. A refused registration (ApiError)
    // leaves the stored id as it was. The identity must outlive the call.
    QCoro::Task<QString> registerDevice(TrackBApi &api, QString label);

    // This device's safety code, tss::safetyCode(x.pub followed by ed.pub).
    QString safety() const;

    // The name of the operating system sent at registration ("linux", "windows", ...).
    static QString platformName();
};
