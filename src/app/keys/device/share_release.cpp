/*
 * Turns the sealed parts of one release request back into the key set's secret. The commitments
 * are decoded and the threshold checked first, then the parts are opened one by one and those that
 * open go to tss::reconstruct. A malformed threshold or commitment list throws, while a part that
 * does not open only lowers the number left to reconstruct from.
 */
#include "keys/device/share_release.h"

#include "core/failures.h"
#include "keys/crypto/bytes.h"
#include "keys/crypto/curve.h"
#include "keys/crypto/seal.h"
#include "platform/log/log.h"

#include <QJsonArray>

#include <exception>

QString releaseContext(const QString &requestId, int index) {
    // Both sides must build exactly this text, or the seal does not open: request "r7" with index
    // 3 gives "release|r7|3".
    return QStringLiteral("release|%1|%2").arg(requestId).arg(index);
}

std::optional<tss::Share> openReleasedPart(const tss::XKeys &ephemeral, const QString &requestId,
                                           const QJsonObject &entry) {
    const QJsonValue index = entry.value(QStringLiteral("index"));
    const QJsonValue sealed = entry.value(QStringLiteral("sealed"));
    if (!index.isDouble() || !sealed.isObject()) return std::nullopt;
    const double number = index.toDouble();
    // JSON numbers are doubles, so 2.5 becomes 2 as an int and no longer matches; 0 and 256 fall
    // outside the range.
    if (number != double(int(number)) || number < 1 || number > 255) return std::nullopt;
    try {
        const QByteArray plain = tss::unseal(ephemeral, sealed.toObject(), releaseContext(requestId, int(number)));
        // scalarDecode refuses a value that is not below L.
        return tss::Share{int(number), tss::scalarDecode(tss::b64d(QString::fromUtf8(plain)))};
    } catch (const std::exception &) {
        // A part that does not open or decode counts as not released; the caller
        // counts the parts that remain. The failure's text is not logged: it may
        // come from decoding the opened value.
        qCWarning(lcApp, "A released key part (index %d) does not open or is not a key value; it is not used.",
                  int(number));
        return std::nullopt;
    }
}

QList<QByteArray> releaseCommitments(const QJsonObject &request) {
    const QJsonValue list = request.value(QStringLiteral("commitments"));
    if (!list.isArray()) throw FormatError(QStringLiteral("The release request has no commitments."));
    QList<QByteArray> out;
    for (const QJsonValue &c : list.toArray()) {
        if (!c.isString()) throw FormatError(QStringLiteral("A commitment of the release request is not text."));
        out.append(tss::b64d(c.toString()));
    }
    return out;
}

tss::BigInt reconstructFrom(const tss::XKeys &ephemeral, const QString &requestId, const QJsonObject &request) {
    const QList<QByteArray> commitments = releaseCommitments(request);
    const QJsonValue kValue = request.value(QStringLiteral("k"));
    const double k = kValue.toDouble();
    // Two commitments go with k = 2 only. A fractional k fails the comparison, and k = 0 with an
    // empty list is caught by k < 1.
    if (!kValue.isDouble() || k < 1 || k != double(commitments.size()))
        throw FormatError(QStringLiteral("The release request's threshold does not match its commitments."));
    QList<tss::Share> parts;
    // A missing "shares" reads as an empty array, so it is left to reconstruct to refuse for want
    // of parts.
    for (const QJsonValue &entry : request.value(QStringLiteral("shares")).toArray())
        if (std::optional<tss::Share> part = openReleasedPart(ephemeral, requestId, entry.toObject()))
            parts.append(std::move(*part));
    return tss::reconstruct(parts, int(k), commitments);
}
