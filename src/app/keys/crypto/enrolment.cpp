/*
 * Builds and checks a signed JSON statement over a set of facts. Both directions go through
 * bodyOf, so the signer and the checker share one layout. The checker trusts no received member:
 * it rebuilds the body from its own facts, compares the received one with it, and verifies the
 * signature over the rebuilt copy.
 */
#include "enrolment.h"

#include "bytes.h"

namespace tss {

namespace {

const QString kTyp = QStringLiteral("bequora-enrolment");

QJsonObject bodyOf(const EnrolmentFacts &facts) {
    return QJsonObject{{QStringLiteral("typ"), kTyp},
                       {QStringLiteral("record"), facts.record},
                       {QStringLiteral("keyset"), facts.keyset},
                       {QStringLiteral("version"), facts.version},
                       {QStringLiteral("protocol"), facts.protocol},
                       {QStringLiteral("new_index"), facts.newIndex},
                       {QStringLiteral("new_pub"), b64e(facts.newPub)}};
}

} // namespace

QJsonObject signEnrolment(const EdKeys &subject, const EnrolmentFacts &facts) {
    QJsonObject statement = bodyOf(facts);
    // sign runs before insert adds "sig", so the signature covers the seven body members only.
    statement.insert(QStringLiteral("sig"), subject.sign(statement));
    return statement;
}

bool checkEnrolment(const QJsonObject &statement, const EnrolmentFacts &facts, const QByteArray &subjectPub) noexcept {
    try {
        if (facts.record.isEmpty() || facts.keyset.isEmpty() || facts.protocol.isEmpty() || facts.newPub.size() != 32)
            return false;
        const QJsonObject expected = bodyOf(facts);
        const QJsonValue sig = statement.value(QStringLiteral("sig"));
        // Seven body members plus "sig" make eight. Together with the loop below, which needs each
        // expected member to match, this count refuses a statement that carries an extra one.
        if (!sig.isString() || statement.size() != expected.size() + 1) return false;
        // Each member as the facts name it; numbers compare as numbers, so 2 and 2.0
        // are one value, while "2" (text) is not.
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
            if (statement.value(it.key()) != it.value()) return false;
        return verifySig(subjectPub, expected, sig.toString());
    } catch (...) {
        return false;
    }
}

} // namespace tss
