/*
 * Turns a key part this device holds into its share value and the signed facts around it.
 * openShare chooses the path: a part with "enrol" goes to openEnrolled, which builds the value
 * purely from sealed updates, while the other forms unseal a signed share document and add the
 * deltas to its "y". Both paths check the subject's signature, then the signed version, then the
 * pinned key, before they open an update. One UpdateOpener serves a whole part, because its record
 * of senders must span all the updates. checkSubjectPin alone touches the secure store, under
 * storeMutex.
 */
#include "keys/device/held_share.h"

#include "core/failures.h"
#include "core/json_read.h"
#include "keys/crypto/bytes.h"
#include "keys/crypto/curve.h"
#include "keys/crypto/keys.h"
#include "keys/crypto/seal.h"
#include "keys/device/device_identity.h"
#include "keys/device/device_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QStringList>

#include <optional>

// A const at namespace scope is private to its source file unless declared extern before; the
// declarations in held_share.h give this text and the next their external linkage.
const QString kSubjectChangedText =
    QStringLiteral("This key part is signed with another key than the subject’s key this device trusts.");

const QString kOtherVersionText =
    QStringLiteral("This key part’s signed document is for another key version than it was sealed for.");

namespace {

const QString kNotAddressed = QStringLiteral("A key part update is not addressed to this key part.");
const QString kOutsider = QStringLiteral("A key part update comes from outside its refresh round.");
const QString kTwice = QStringLiteral("A key part update was delivered twice.");
const QString kNotCommitted = QStringLiteral("A key part update does not match its sender’s commitments.");

const QString kHeldPart = QStringLiteral("The held key part");
const QString kKeyPart = QStringLiteral("The key part");

// A decimal index 1..255 written as its canonical digits, else nothing.
std::optional<int> indexOf(const QString &text) {
    bool ok = false;
    const int v = text.toInt(&ok);
    // Writing the number back refuses second spellings: "05" parses to 5 but prints as "5".
    // Otherwise one sender could pass as two in m_seen, which keeps the text as it came.
    if (!ok || v < 1 || v > 255 || QString::number(v) != text) return std::nullopt;
    return v;
}

// A value that is not an array reads as an empty one, so an unknown protocol or a missing
// participant list gives false and senderOf refuses the update.
bool isIndexAmong(const QJsonValue &list, int index) {
    for (const QJsonValue &v : list.toArray())
        if (v.isDouble() && v.toInt() == index && v.toDouble() == index) return true;
    return false;
}

// The scalar a sealed update carries: b64e of 32 little-endian bytes, as UTF-8 text.
tss::BigInt scalarOf(const QByteArray &plaintext) { return tss::scalarDecode(tss::b64d(QString::fromUtf8(plaintext))); }

// Opens the deltas and enrolment parts of one held key part and sums them mod L. Each
// item's context is rebuilt here from the protocol and sender it names (see the header).
class UpdateOpener {
public:
    // The keys are held by reference and must outlive the opener. m_protocolsGiven is kept apart
    // because a missing block and an empty one both read as an empty object, yet an empty one must
    // refuse each sender.
    UpdateOpener(const tss::XKeys &keys, const QJsonObject &held, int index)
        : m_keys(keys), m_protocols(held.value(QLatin1String("protocols")).toObject()),
          m_protocolsGiven(held.contains(QLatin1String("protocols"))), m_index(index) {}

    tss::BigInt delta(const QJsonValue &itemValue) {
        const QJsonObject item = itemValue.toObject();
        const QStringList parts = requiredText(item, "ctx", kKeyPart).split(QLatin1Char('|'));
        // The split keeps empty parts, so the count is exact: at index 5, "refresh-delta|p7|3|5"
        // passes, while a protocol id with its own "|" gives five parts and is refused.
        if (parts.size() != 4 || parts[0] != QLatin1String("refresh-delta") || parts[3] != QString::number(m_index))
            throw StateError(kNotAddressed);
        const int sender = senderOf(parts[1], parts[2], QStringLiteral("delta"));
        // This form of arg fills the places in one pass, so a "%2" inside the protocol text is not
        // replaced in its turn.
        const QString context =
            QStringLiteral("refresh-delta|%1|%2|%3").arg(parts[1], QString::number(sender), QString::number(m_index));
        const tss::BigInt value = scalarOf(tss::unseal(m_keys, item, context));
        // Commitments are looked up by the sender's text, which senderOf has already proved
        // canonical. A missing level yields undefined instead of failing.
        const QJsonValue commitments =
            m_protocols.value(parts[1]).toObject().value(QLatin1String("commitments")).toObject().value(parts[2]);
        if (commitments.isArray()) feldmanCheck(value, commitments.toArray());
        return value;
    }

    // An enrolment context carries no index, hence three parts where a delta has four. The value
    // is one addend of the share, not a share by itself.
    tss::BigInt enrolmentPart(const QJsonValue &itemValue) {
        const QJsonObject item = itemValue.toObject();
        const QStringList parts = requiredText(item, "ctx", kKeyPart).split(QLatin1Char('|'));
        if (parts.size() != 3 || parts[0] != QLatin1String("refresh-enrol")) throw StateError(kNotAddressed);
        const int sender = senderOf(parts[1], parts[2], QStringLiteral("enrol"));
        const QString context = QStringLiteral("refresh-enrol|%1|%2").arg(parts[1], QString::number(sender));
        return scalarOf(tss::unseal(m_keys, item, context));
    }

private:
    int senderOf(const QString &protocol, const QString &senderText, const QString &kind) {
        const std::optional<int> sender = indexOf(senderText);
        if (protocol.isEmpty() || !sender) throw StateError(kNotAddressed);
        // Without a "protocols" block the service names no participants to hold the
        // sender against; the computed context and the once-per-sender rule still hold.
        // Once the block is given, every protocol an update names must be in it.
        if (m_protocolsGiven) {
            const QJsonValue participants = m_protocols.value(protocol).toObject().value(QLatin1String("participants"));
            if (!isIndexAmong(participants, *sender)) throw StateError(kOutsider);
        }
        // The kind is part of the entry, so one sender may give both an enrolment part and a delta
        // in the same protocol, but not two of either. The protocol came out of a split at "|", so
        // two different triples cannot make the same text.
        const QString seen = kind + QLatin1Char('|') + protocol + QLatin1Char('|') + senderText;
        if (m_seen.contains(seen)) throw StateError(kTwice);
        m_seen.insert(seen);
        return *sender;
    }

    void feldmanCheck(const tss::BigInt &value, const QJsonArray &commitmentTexts) const {
        QList<QByteArray> commitments;
        for (const QJsonValue &c : commitmentTexts) commitments.append(tss::b64d(c.toString()));
        // The empty test must come first, since first() needs an element. Commitment 0 stands for
        // the polynomial's constant term, and the identity there means that term is zero.
        if (commitments.isEmpty() || commitments.first() != tss::ptEncode(tss::identity()) ||
            !tss::verifyShare(tss::Share{m_index, value}, commitments))
            throw StateError(kNotCommitted);
    }

    const tss::XKeys &m_keys;
    QJsonObject m_protocols;
    bool m_protocolsGiven;
    int m_index;
    QSet<QString> m_seen;
};

// The version a signed document names, which must be `expected`.
int signedVersionOf(const QJsonObject &document, int expected) {
    const QJsonValue v = document.value(QLatin1String("version"));
    // Compared as a double so that a signed 3.5 is not taken for 3; text or a missing version is
    // refused too.
    if (!v.isDouble() || v.toDouble() != expected) throw StateError(kOtherVersionText);
    return expected;
}

// Pins the key set's subject key on first contact; refuses any other key later. A
// key set without a pin of its own takes the pin an earlier version of this device
// kept for its record.
QCoro::Task<void> checkSubjectPin(QString keyset, QString record, QString subjectPub) {
    const std::optional<QByteArray> key = tss::key32Of(subjectPub);
    // Refused before the lock is taken: without a key set id or a well-formed key there is nothing
    // to pin.
    if (keyset.isEmpty() || !key) throw StateError(kSubjectChangedText);
    // The lock covers both reads and the write. Without it, two first contacts with a key set
    // could each find no pin, and the later write would replace the earlier key.
    co_await devicekeys::storeMutex().lock();
    AsyncMutex::Holder held(devicekeys::storeMutex());
    // Three answers: nothing when there is no pin, true for the same key, false for another. A
    // malformed pin throws instead of counting as absent, or the new key would silently take its
    // place.
    const auto pinnedIn = [&key](const QJsonObject &pins, const QString &id) -> std::optional<bool> {
        const QJsonValue pinned = pins.value(id);
        if (id.isEmpty() || pinned.isUndefined()) return std::nullopt;
        const std::optional<QByteArray> pinnedKey = tss::key32Of(pinned);
        if (!pinnedKey) throw FormatError(QStringLiteral("A pinned subject key in the secure store is malformed."));
        return *pinnedKey == *key;
    };
    QString storeKey = QString::fromLatin1(kKeysetSubjectsKey);
    QJsonObject pins = co_await devicekeys::readJsonEntry(storeKey);
    // The key set's own pin settles the matter alone; the older entry is read only when there is
    // none.
    if (const std::optional<bool> same = pinnedIn(pins, keyset)) {
        if (!*same) throw StateError(kSubjectChangedText);
        co_return;
    }
    QString legacyKey = QString::fromLatin1(kSubjectsKey);
    const QJsonObject legacy = co_await devicekeys::readJsonEntry(legacyKey);
    // A matching older pin and no pin at all both go on to the write below, so later calls for
    // this key set stop at the first test.
    if (const std::optional<bool> same = pinnedIn(legacy, record); same && !*same)
        throw StateError(kSubjectChangedText);
    pins.insert(keyset, tss::b64e(*key));
    co_await devicekeys::writeJsonEntry(storeKey, pins);
}

QCoro::Task<OpenedShare> openEnrolled(const DeviceIdentity &identity, QJsonObject held, QString keyset, int index) {
    const QJsonObject terms = requiredObject(held, "signed_terms", kHeldPart);
    // This key arrives in the same object as the signature, so verifying shows only that the two
    // belong together; checkSubjectPin below ties the key to the one this device knows.
    const QJsonValue subjectPub = held.value(QLatin1String("subject_pub"));
    const std::optional<QByteArray> pub = tss::key32Of(subjectPub);
    if (!pub || !tss::verifySig(*pub, terms, held.value(QLatin1String("subject_sig")).toString()))
        throw StateError(QStringLiteral("The subject signature over these terms does not verify"));
    // Terms of another key set (a practice set, say) must not stand in for this one's.
    if (terms.value(QLatin1String("typ")) != QLatin1String("bequora-terms") ||
        terms.value(QLatin1String("keyset")) != keyset)
        throw StateError(QStringLiteral("The subject signature over these terms does not verify"));
    // The version is the one the subject signed the terms for, not the service's word.
    const QJsonValue baseVersion = held.value(QLatin1String("base_version"));
    // toInt() would turn text into 0, so the type is tested first. This form has no fallback to
    // the version the caller asked for.
    if (!baseVersion.isDouble()) throw TypeFailure(QStringLiteral("The held key part has no \"base_version\"."));
    const int version = signedVersionOf(terms, baseVersion.toInt());

    QString record = terms.value(QLatin1String("record")).toString();
    QString pubText = subjectPub.toString();
    // Pinning waits for the signature and version checks, so terms that fail them leave no pin
    // behind.
    co_await checkSubjectPin(keyset, record, pubText);

    UpdateOpener opener(identity.x, held, index);
    tss::BigInt y;
    // Reducing at each step keeps y below the group order L: addends 7 and L - 3 give 4.
    for (const QJsonValue &item : requiredList(held, "enrol", kHeldPart))
        y = (y + opener.enrolmentPart(item)).mod(tss::groupOrder());
    for (const QJsonValue &item : requiredList(held, "deltas", kHeldPart))
        y = (y + opener.delta(item)).mod(tss::groupOrder());

    // Uses the member names of a share document, so callers read "subject_pub" or "terms" the same
    // way for each form.
    const QJsonObject metadata{{QStringLiteral("record"), terms.value(QLatin1String("record"))},
                               {QStringLiteral("keyset"), keyset},
                               {QStringLiteral("version"), held.value(QLatin1String("base_version"))},
                               {QStringLiteral("terms"), terms.value(QLatin1String("terms"))},
                               {QStringLiteral("subject_pub"), subjectPub}};
    co_return OpenedShare{metadata, tss::Share{index, y}, version};
}

} // namespace

// Key set "ks", version 3, index 2 gives "share|ks|3|2". Parts already sealed open only under this
// exact text, so its order and separators must stay.
QString shareContext(const QString &keyset, int version, int index) {
    return QStringLiteral("share|%1|%2|%3").arg(keyset).arg(version).arg(index);
}

QCoro::Task<OpenedShare> openShare(const DeviceIdentity &identity, QJsonObject held, QString keyset, int version,
                                   int index) {
    if (held.contains(QLatin1String("enrol"))) {
        OpenedShare opened = co_await openEnrolled(identity, held, keyset, index);
        co_return opened;
    }

    // These defaults are the plain form: the held object is itself the sealed item, sealed for the
    // version asked for, with no deltas.
    QJsonObject item = held;
    int baseVersion = version;
    QJsonArray deltas;
    if (held.contains(QLatin1String("base"))) {
        item = requiredObject(held, "base", kHeldPart);
        const QJsonValue bv = held.value(QLatin1String("base_version"));
        // Null counts as absent and leaves the version asked for in place.
        if (!bv.isUndefined() && !bv.isNull()) {
            if (!bv.isDouble())
                throw TypeFailure(QStringLiteral("The held key part's \"base_version\" is not a number."));
            baseVersion = bv.toInt();
        }
        const QJsonValue d = held.value(QLatin1String("deltas"));
        if (!d.isUndefined() && !d.isNull()) deltas = requiredList(held, "deltas", kHeldPart);
    }

    // Asked for version 5 with "base_version" 3 and index 2, the item opens under "share|ks|3|2";
    // the deltas are then added, the metadata says 5 and sealedVersion stays 3.
    const QByteArray plaintext = tss::unseal(identity.x, item, shareContext(keyset, baseVersion, index));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(plaintext, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw FormatError(QStringLiteral("The share document is not a JSON object."));
    QJsonObject document = doc.object();
    const QString sig = requiredText(document, "sig", kKeyPart);
    // The subject signed the document without its "sig", so that member must go before verifying.
    document.remove(QStringLiteral("sig"));
    const QString subjectPub = requiredText(document, "subject_pub", kKeyPart);
    const std::optional<QByteArray> pub = tss::key32Of(subjectPub);
    if (!pub || !tss::verifySig(*pub, document, sig))
        throw StateError(QStringLiteral("Share signature does not verify"));

    // The context bound the version it was sealed for; the subject's signature binds
    // the document's own, and both must agree.
    const int sealedVersion = signedVersionOf(document, baseVersion);

    QString record = document.value(QLatin1String("record")).toString();
    QString pubText = subjectPub;
    co_await checkSubjectPin(keyset, record, pubText);

    tss::BigInt y = tss::scalarDecode(tss::b64d(requiredText(document, "y", kKeyPart)));
    UpdateOpener opener(identity.x, held, index);
    for (const QJsonValue &delta : deltas) y = (y + opener.delta(delta)).mod(tss::groupOrder());

    // Must follow the signature and version checks, which need the signed number; after this
    // change the document may no longer match its signature.
    document.insert(QStringLiteral("version"), version);
    co_return OpenedShare{document, tss::Share{index, y}, sealedVersion};
}
