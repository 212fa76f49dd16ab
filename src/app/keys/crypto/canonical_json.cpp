/*
 * Writes a JSON value as one fixed text, so that equal values give equal bytes to sign or hash. A
 * recursive writer appends each value to a single output string, sorting object members at every
 * level and passing numbers and strings to their own formatters. An error anywhere in the tree
 * throws out of the whole call, so no partial text is returned. Any change to the output here
 * changes what existing signatures and hashes were made over.
 */
#include "canonical_json.h"

#include "bytes.h"
#include "errors.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVariant>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace tss {

namespace {

// Compares raw code units, not code points or locale order. The two differ beyond U+FFFF: U+1F600
// starts with the unit D83D and so sorts before U+FF5E, although its code point is larger.
bool codeUnitsLess(const QString &a, const QString &b) {
    const char16_t *pa = reinterpret_cast<const char16_t *>(a.utf16());
    const char16_t *pb = reinterpret_cast<const char16_t *>(b.utf16());
    return std::lexicographical_compare(pa, pa + a.size(), pb, pb + b.size());
}

const char hexDigits[] = "0123456789abcdef";

void appendEscape(QString &out, char16_t unit) {
    out.append(QLatin1String("\\u"));
    out.append(QLatin1Char(hexDigits[(unit >> 12) & 0xF]));
    out.append(QLatin1Char(hexDigits[(unit >> 8) & 0xF]));
    out.append(QLatin1Char(hexDigits[(unit >> 4) & 0xF]));
    out.append(QLatin1Char(hexDigits[unit & 0xF]));
}

void writeString(QString &out, const QString &s) {
    out.append(QLatin1Char('"'));
    const char16_t *u = reinterpret_cast<const char16_t *>(s.utf16());
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = u[i];
        switch (c) {
        case u'"':
            out.append(QLatin1String("\\\""));
            // Inside the switch, continue moves on to the next character of the loop, while the
            // break of the default case goes on to the range tests below.
            continue;
        case u'\\':
            out.append(QLatin1String("\\\\"));
            continue;
        case 0x08:
            out.append(QLatin1String("\\b"));
            continue;
        case 0x09:
            out.append(QLatin1String("\\t"));
            continue;
        case 0x0A:
            out.append(QLatin1String("\\n"));
            continue;
        case 0x0C:
            out.append(QLatin1String("\\f"));
            continue;
        case 0x0D:
            out.append(QLatin1String("\\r"));
            continue;
        default:
            break;
        }
        if (c < 0x20) {
            appendEscape(out, c);
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            // A valid pair is copied whole and its second unit skipped. A lone half is escaped
            // instead, since utf8Bytes would turn it into U+FFFD and different strings would then
            // end in the same bytes.
            if (i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
                out.append(QChar(c));
                out.append(QChar(u[i + 1]));
                ++i;
            } else {
                appendEscape(out, c);
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            appendEscape(out, c); // a low surrogate without its high one
        } else {
            out.append(QChar(c));
        }
    }
    out.append(QLatin1Char('"'));
}

// The shortest decimal text that reads back as the same double, laid out as
// ECMAScript's Number-to-String does: plain digits for exponents up to 21, a leading
// "0." down to 1e-6, otherwise d[.ddd]e+n / e-n.
QString doubleText(double d) {
    if (!std::isfinite(d)) throw FormatError(QStringLiteral("number without a JSON text: %1").arg(d));
    // Catches negative zero too, which compares equal to 0 and is written without a sign.
    if (d == 0) return QStringLiteral("0");
    char buf[64];
    // Without a precision argument, to_chars gives the fewest digits that read back as the same
    // double. The sign is left out here and put back at the end, so the layout below deals with
    // digits only.
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const auto ePos = sci.find('e');
    std::string digits = sci.substr(0, ePos);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exp10 = std::stoi(sci.substr(ePos + 1));
    const int k = static_cast<int>(digits.size());
    // For 1.5 the text is "1.5e+00": digits "15", k = 2, n = 1, and the point goes after the first
    // digit.
    const int n = exp10 + 1; // the value is 0.digits * 10^n
    std::string out;
    // A whole number, filled up with zeros: 1e20 has k = 1 and n = 21 and gets 20 of them. At 1e21
    // n is 22, and the exponent form takes over.
    if (k <= n && n <= 21) {
        out = digits + std::string(static_cast<size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out = digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
    } else if (-6 < n && n <= 0) {
        out = "0." + std::string(static_cast<size_t>(-n), '0') + digits;
    } else {
        out = digits.substr(0, 1);
        if (k > 1) out += "." + digits.substr(1);
        out += (n - 1 >= 0 ? "e+" : "e-") + std::to_string(std::abs(n - 1));
    }
    if (d < 0) out.insert(out.begin(), '-');
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

void writeValue(QString &out, const QJsonValue &v) {
    switch (v.type()) {
    case QJsonValue::Null:
        out.append(QLatin1String("null"));
        return;
    case QJsonValue::Bool:
        out.append(v.toBool() ? QLatin1String("true") : QLatin1String("false"));
        return;
    case QJsonValue::Double: {
        const QVariant var = v.toVariant();
        // A number held as a 64-bit integer is printed from that integer. Going through a double
        // would lose digits beyond 2^53, turning 9007199254740993 into 9007199254740992.
        if (var.typeId() == QMetaType::LongLong) out.append(QString::number(var.toLongLong()));
        else out.append(doubleText(v.toDouble()));
        return;
    }
    case QJsonValue::String:
        writeString(out, v.toString());
        return;
    case QJsonValue::Array: {
        const QJsonArray a = v.toArray();
        out.append(QLatin1Char('['));
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (i) out.append(QLatin1Char(','));
            writeValue(out, a.at(i));
        }
        out.append(QLatin1Char(']'));
        return;
    }
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        QStringList keys = o.keys();
        // Sorted here so that the text does not depend on the order in which QJsonObject lists its
        // keys.
        std::sort(keys.begin(), keys.end(), codeUnitsLess);
        out.append(QLatin1Char('{'));
        bool first = true;
        for (const QString &key : keys) {
            if (!first) out.append(QLatin1Char(','));
            first = false;
            writeString(out, key);
            out.append(QLatin1Char(':'));
            writeValue(out, o.value(key));
        }
        out.append(QLatin1Char('}'));
        return;
    }
    case QJsonValue::Undefined:
        break;
    }
    // Reached only by leaving the switch, as the undefined case does; the other cases return.
    throw FormatError(QStringLiteral("undefined value without a JSON text"));
}

} // namespace

QString canonical(const QJsonValue &value) {
    QString out;
    writeValue(out, value);
    return out;
}

QByteArray canonicalBytes(const QJsonValue &value) { return utf8Bytes(canonical(value)); }

} // namespace tss
