#pragma once
// The subject's statement that vouches for a new holder of a key set in one refresh
// (device/refresh.h): the subject's device signs it once the person has compared the
// new steward device's safety code, and every holder's device, the stand-in's played
// ones included, checks it with this one function before it seals anything to the
// new holder.
//
//     {"typ": "bequora-enrolment", "record", "keyset", "version", "protocol",
//      "new_index", "new_pub", "sig"}
//
// "record" and "keyset" name the key set, "version" the key-set version whose shares
// the refresh re-randomises, "protocol" the refresh protocol's id, "new_index" the key
// part number of the new holder and "new_pub" its device's X25519 key (base64url).
// "sig" is the subject's Ed25519 signature over the canonical JSON of the other seven
// members (as every signed document of the key system, crypto/canonical_json.h). The
// protocol id and version keep a statement from being replayed: one captured in an
// earlier refresh does not enrol the same device in a later one (after the subject
// rotated that steward out, say), nor in a refresh of another version.
//
//     const QJsonObject statement = tss::signEnrolment(me.ed, facts);
//     if (!tss::checkEnrolment(statement, facts, pinnedSubjectKey)) refuse;

#include "keys.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tss {

// What a statement vouches for, as the refresh protocol names it.
struct EnrolmentFacts {
    QString record;
    QString keyset;
    int version = 0;  // the version the refresh re-randomises ("from_version")
    QString protocol; // the refresh protocol's id
    int newIndex = 0;
    QByteArray newPub; // the new holder's 32-byte X25519 key
};

// The statement's members in the order above, "sig" last: the order it is sent in.
inline const QStringList &enrolmentMembers() {
    static const QStringList members{QStringLiteral("typ"),     QStringLiteral("record"),   QStringLiteral("keyset"),
                                     QStringLiteral("version"), QStringLiteral("protocol"), QStringLiteral("new_index"),
                                     QStringLiteral("new_pub"), QStringLiteral("sig")};
    return members;
}

// The statement for `facts`, signed with the subject's Ed25519 pair, "sig" included.
QJsonObject signEnrolment(const EdKeys &subject, const EnrolmentFacts &facts);

// Whether the statement has exactly the members above, each naming what `facts` say,
// and its signature verifies under the 32-byte subjectPub. Never throws.
bool checkEnrolment(const QJsonObject &statement, const EnrolmentFacts &facts, const QByteArray &subjectPub) noexcept;

} // namespace tss
