/*
 * Builds and checks the signed statement that ties a release request to the keys of the requesting
 * device. Signing and checking both build the five signed members through one helper, so the two
 * sides agree on what the signature covers. The check returns a requester only after the member,
 * key set, key length and signature tests have passed; a failed test gives nothing, without
 * telling which one.
 */
#include "binding.h"

#include "bytes.h"
#include "core/json_read.h"

namespace tss {

namespace {

QJsonObject statementOf(const QString &keyset, const QString &ephemeral, const QString &nonce, const QString &x,
                        const QString &ed) {
    return QJsonObject{{QStringLiteral("keyset"), keyset},
                       {QStringLiteral("ephemeral_pub"), ephemeral},
                       {QStringLiteral("nonce"), nonce},
                       {QStringLiteral("x25519_pub"), x},
                       {QStringLiteral("ed25519_pub"), ed}};
}

} // namespace

QJsonObject signRequestBinding(const EdKeys &ed, const QByteArray &xPub, const QString &keyset,
                               const QByteArray &ephemeralPub) {
    QJsonObject statement = statementOf(keyset, b64e(ephemeralPub), b64e(randomBytes(16)), b64e(xPub), b64e(ed.pub));
    // The signature is computed before "sig" goes in, so it covers the other five members alone.
    statement.insert(QStringLiteral("sig"), ed.sign(statement));
    return statement;
}

std::optional<BoundRequester> checkRequestBinding(const QJsonObject &binding, const QString &keyset) {
    const std::optional<QString> boundKeyset = optionalTextOf(binding, "keyset");
    const std::optional<QString> ephemeral = optionalTextOf(binding, "ephemeral_pub");
    const std::optional<QString> nonce = optionalTextOf(binding, "nonce");
    const std::optional<QString> x = optionalTextOf(binding, "x25519_pub");
    const std::optional<QString> ed = optionalTextOf(binding, "ed25519_pub");
    const std::optional<QString> sig = optionalTextOf(binding, "sig");
    if (!boundKeyset || !ephemeral || !nonce || !x || !ed || !sig) return std::nullopt;
    if (*boundKeyset != keyset || nonce->isEmpty()) return std::nullopt;
    const std::optional<QByteArray> xPub = key32Of(*x);
    const std::optional<QByteArray> edPub = key32Of(*ed);
    const std::optional<QByteArray> ephemeralPub = key32Of(*ephemeral);
    if (!xPub || !edPub || !ephemeralPub) return std::nullopt;
    // Rebuilt from the received texts, not from the decoded keys: key32Of takes either base64
    // alphabet, so encoding the keys again could give another text than the signed one.
    if (!verifySig(*edPub, statementOf(*boundKeyset, *ephemeral, *nonce, *x, *ed), *sig)) return std::nullopt;
    return BoundRequester{*xPub, *edPub, *ephemeralPub, *nonce, safetyCode(*xPub + *edPub)};
}

} // namespace tss
