#include "binding.h"

#include "bytes.h"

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

std::optional<QString> textOf(const QJsonObject &binding, const char *key) {
    const QJsonValue value = binding.value(QLatin1String(key));
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

} // namespace

QJsonObject signRequestBinding(const EdKeys &ed, const QByteArray &xPub, const QString &keyset,
                               const QByteArray &ephemeralPub) {
    QJsonObject statement = statementOf(keyset, b64e(ephemeralPub), b64e(randomBytes(16)), b64e(xPub), b64e(ed.pub));
    statement.insert(QStringLiteral("sig"), ed.sign(statement));
    return statement;
}

std::optional<BoundRequester> checkRequestBinding(const QJsonObject &binding, const QString &keyset) {
    const std::optional<QString> boundKeyset = textOf(binding, "keyset");
    const std::optional<QString> ephemeral = textOf(binding, "ephemeral_pub");
    const std::optional<QString> nonce = textOf(binding, "nonce");
    const std::optional<QString> x = textOf(binding, "x25519_pub");
    const std::optional<QString> ed = textOf(binding, "ed25519_pub");
    const std::optional<QString> sig = textOf(binding, "sig");
    if (!boundKeyset || !ephemeral || !nonce || !x || !ed || !sig) return std::nullopt;
    if (*boundKeyset != keyset || nonce->isEmpty()) return std::nullopt;
    const std::optional<QByteArray> xPub = key32Of(*x);
    const std::optional<QByteArray> edPub = key32Of(*ed);
    const std::optional<QByteArray> ephemeralPub = key32Of(*ephemeral);
    if (!xPub || !edPub || !ephemeralPub) return std::nullopt;
    if (!verifySig(*edPub, statementOf(*boundKeyset, *ephemeral, *nonce, *x, *ed), *sig)) return std::nullopt;
    return BoundRequester{*xPub, *edPub, *ephemeralPub, *nonce, safetyCode(*xPub + *edPub)};
}

} // namespace tss
