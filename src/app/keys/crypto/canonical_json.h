#pragma once
// The canonical JSON text of a value: the one exact text that every party writes for
// the same JSON value, and so the text that documents are signed and hashed over.
//
// - Objects: members sorted by key, comparing UTF-16 code units one by one (a proper
//   prefix first), written key ":" value, joined by ","; lists keep their order.
// - No white space anywhere.
// - Integers in decimal digits without exponent. QJsonValue keeps every number that is
//   a whole number as an integer; a number with a fraction is written in its shortest
//   round-trip decimal form (as "1.5", "0.001", "1e-7", "1.5e+300"), a whole number too
//   large for a 64-bit integer in plain digits below 1e21 and in that exponent form above.
//   A number that is not finite, and an undefined value, throw FormatError.
// - Strings: '"' and '\' escaped with a backslash; 0x08, 0x09, 0x0A, 0x0C, 0x0D as
//   \b \t \n \f \r; every other code unit below 0x20 and every surrogate that is not
//   part of a valid pair as \u00xx / \udxxx with lower-case hex digits; everything else
//   (also "/", DEL and all non-ASCII characters) as it is.

#include <QByteArray>
#include <QJsonValue>
#include <QString>

namespace tss {

QString canonical(const QJsonValue &value);

// The UTF-8 bytes of canonical(value): what is signed and hashed.
QByteArray canonicalBytes(const QJsonValue &value);

} // namespace tss
