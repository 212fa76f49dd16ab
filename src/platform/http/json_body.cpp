#include "platform/http/json_body.h"

#include <QJsonDocument>

#include <cmath>

namespace platform::http {

namespace {

// A Qt JSON value in QJsonDocument's compact form: an object or array as it writes
// them, a scalar as the one element of an array without the brackets.
void writeQtValue(QByteArray &out, const QJsonValue &value) {
    if (value.isObject()) {
        out += QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    } else if (value.isArray()) {
        out += QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    } else {
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        out += QByteArrayView(wrapped).sliced(1, wrapped.size() - 2);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Values

JsonBodyValue::JsonBodyValue(JsonBody body) : m_body(std::make_shared<const JsonBody>(std::move(body))) {}

JsonBodyValue::JsonBodyValue(JsonBodyList list) : m_list(std::make_shared<const JsonBodyList>(std::move(list))) {}

JsonBodyValue JsonBodyValue::real(double number) {
    JsonBodyValue value(number);
    value.m_real = true;
    return value;
}

QJsonValue JsonBodyValue::toJsonValue() const {
    if (m_body) return m_body->toObject();
    if (m_list) return m_list->toArray();
    return m_scalar;
}

QByteArray JsonBodyValue::toJson() const {
    QByteArray out;
    write(out);
    return out;
}

void JsonBodyValue::write(QByteArray &out) const {
    if (m_body) m_body->write(out);
    else if (m_list) m_list->write(out);
    else {
        const qsizetype start = out.size();
        writeQtValue(out, m_scalar);
        // A whole double is written without a fraction part ("0", "1e+20"): append one
        // where the text has neither a fraction nor an exponent.
        const QByteArrayView written = QByteArrayView(out).sliced(start);
        // Not a finite number: written as null, which stays as it is.
        if (m_real && m_scalar.isDouble() && std::isfinite(m_scalar.toDouble()) && !written.contains('.') &&
            !written.contains('e') && !written.contains('E'))
            out += ".0";
    }
}

bool operator==(const JsonBodyValue &a, const JsonBodyValue &b) {
    if (a.m_body || b.m_body) return a.m_body && b.m_body && *a.m_body == *b.m_body;
    if (a.m_list || b.m_list) return a.m_list && b.m_list && *a.m_list == *b.m_list;
    return a.m_scalar == b.m_scalar;
}

// ---------------------------------------------------------------------------
// Objects

JsonBody::JsonBody(std::initializer_list<Member> members) {
    for (const Member &member : members) insert(member.first, member.second);
}

JsonBody JsonBody::fromObject(const QJsonObject &object, const QStringList &first) {
    JsonBody body;
    for (const QString &name : first)
        if (object.contains(name)) body.m_members.append(Member(name, JsonBodyValue(object.value(name))));
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        if (!first.contains(it.key())) body.m_members.append(Member(it.key(), JsonBodyValue(QJsonValue(it.value()))));
    return body;
}

void JsonBody::insert(const QString &name, JsonBodyValue value) {
    for (Member &member : m_members) {
        if (member.first == name) {
            member.second = std::move(value);
            return;
        }
    }
    m_members.append(Member(name, std::move(value)));
}

void JsonBody::remove(const QString &name) {
    m_members.removeIf([&name](const Member &member) { return member.first == name; });
}

bool JsonBody::contains(const QString &name) const {
    for (const Member &member : m_members)
        if (member.first == name) return true;
    return false;
}

QJsonValue JsonBody::value(const QString &name) const {
    for (const Member &member : m_members)
        if (member.first == name) return member.second.toJsonValue();
    return QJsonValue(QJsonValue::Undefined);
}

QStringList JsonBody::keys() const {
    QStringList out;
    out.reserve(m_members.size());
    for (const Member &member : m_members) out.append(member.first);
    return out;
}

QJsonObject JsonBody::toObject() const {
    QJsonObject out;
    for (const Member &member : m_members) out.insert(member.first, member.second.toJsonValue());
    return out;
}

QByteArray JsonBody::toJson() const {
    QByteArray out;
    write(out);
    return out;
}

void JsonBody::write(QByteArray &out) const {
    out += '{';
    bool first = true;
    for (const Member &member : m_members) {
        if (!first) out += ',';
        first = false;
        writeQtValue(out, QJsonValue(member.first));
        out += ':';
        member.second.write(out);
    }
    out += '}';
}

// ---------------------------------------------------------------------------
// Lists

JsonBodyList JsonBodyList::fromStringList(const QStringList &texts) {
    JsonBodyList out;
    for (const QString &text : texts) out.append(text);
    return out;
}

QJsonArray JsonBodyList::toArray() const {
    QJsonArray out;
    for (const JsonBodyValue &value : m_values) out.append(value.toJsonValue());
    return out;
}

QByteArray JsonBodyList::toJson() const {
    QByteArray out;
    write(out);
    return out;
}

void JsonBodyList::write(QByteArray &out) const {
    out += '[';
    bool first = true;
    for (const JsonBodyValue &value : m_values) {
        if (!first) out += ',';
        first = false;
        value.write(out);
    }
    out += ']';
}

} // namespace platform::http
