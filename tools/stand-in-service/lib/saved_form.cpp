/*
 * Writes times and bytes as JSON values and reads JSON back into plain values and map keys. A
 * fromSaved that refuses a value returns false and leaves its output as it was, so the container
 * and record templates can stop at the first bad element. The whole-number and key readers also
 * refuse what would not convert exactly.
 */
#include "saved_form.h"

#include <cmath>
#include <limits>

namespace standin::saved {

JsonBodyValue toSaved(const QDateTime &value) {
    return value.isValid() ? JsonBodyValue(value.toUTC().toString(Qt::ISODateWithMs)) : JsonBodyValue(nullptr);
}

JsonBodyValue toSaved(const QByteArray &value) { return QString::fromLatin1(value.toBase64()); }

bool fromSaved(const QJsonValue &saved, QString &value) {
    if (!saved.isString()) return false;
    value = saved.toString();
    return true;
}

bool fromSaved(const QJsonValue &saved, bool &value) {
    if (!saved.isBool()) return false;
    value = saved.toBool();
    return true;
}

bool fromSaved(const QJsonValue &saved, qint64 &value) {
    if (!saved.isDouble()) return false;
    const double number = saved.toDouble();
    // Whole numbers only, and only those a double holds exactly.
    if (std::trunc(number) != number || std::abs(number) > 9007199254740992.0) return false;
    value = qint64(number);
    return true;
}

bool fromSaved(const QJsonValue &saved, int &value) {
    qint64 wide = 0;
    // The range is checked while the number is still 64 bits wide: 2147483648 passes the qint64
    // reader but is refused here instead of being narrowed to another number.
    if (!fromSaved(saved, wide) || wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
        return false;
    value = int(wide);
    return true;
}

bool fromSaved(const QJsonValue &saved, double &value) {
    if (!saved.isDouble()) return false;
    value = saved.toDouble();
    return true;
}

bool fromSaved(const QJsonValue &saved, QJsonValue &value) {
    value = saved;
    return true;
}

bool fromSaved(const QJsonValue &saved, QJsonObject &value) {
    if (!saved.isObject()) return false;
    value = saved.toObject();
    return true;
}

bool fromSaved(const QJsonValue &saved, QJsonArray &value) {
    if (!saved.isArray()) return false;
    value = saved.toArray();
    return true;
}

bool fromSaved(const QJsonValue &saved, QDateTime &value) {
    // Null stands for an unset time, as toSaved writes it; a text that is no time is refused, not
    // taken as unset.
    if (saved.isNull()) {
        value = QDateTime();
        return true;
    }
    const QDateTime time = QDateTime::fromString(saved.toString(), Qt::ISODateWithMs);
    if (!saved.isString() || !time.isValid()) return false;
    value = time.toUTC();
    return true;
}

bool fromSaved(const QJsonValue &saved, QByteArray &value) {
    if (!saved.isString()) return false;
    // Without the abort option Qt skips characters outside the base64 alphabet, and damaged text
    // would load as other bytes.
    auto decoded = QByteArray::fromBase64Encoding(saved.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return false;
    value = *decoded;
    return true;
}

bool keyFromText(const QString &text, QString &key) {
    key = text;
    return true;
}

bool keyFromText(const QString &text, int &key) {
    bool ok = false;
    key = text.toInt(&ok);
    // Writing the number back must give the same text: "007" parses to 7, whose key text is "7",
    // so it is refused and two keys of one object cannot become the same int. key is overwritten
    // even when the result is false.
    return ok && keyText(key) == text;
}

} // namespace standin::saved
