/*
 * Moves JSON between boxes and Qt along two separate paths. Documents are stored as one Text
 * value: a reader fetches it, checks its kind, parses its UTF-8 form and then checks its shape,
 * while the writers run the same path backwards through textValue. Settings skip the text step, as
 * fromJson and toJson convert a value tree node by node, calling themselves for nested lists and
 * maps. Nothing is cached here, so each read parses the stored text again.
 */
#include "core/box_json.h"

#include "core/failures.h"

#include <QVariant>

using platform::boxstore::BoxList;
using platform::boxstore::BoxMap;
using platform::http::JsonBodyList;
using platform::http::JsonBodyValue;

namespace boxjson {

// An absent key gives nothing, just as a null box does, so callers cannot tell the two apart. A
// stored value of another kind throws instead, which keeps damaged data from passing for missing
// data.
std::optional<QJsonDocument> readJson(const Box *box, const QString &key) {
    if (!box) return std::nullopt;
    const Box &b = *box;
    const auto value = b.get(key);
    if (!value) return std::nullopt;
    if (value->kind() != BoxValue::Kind::Text)
        throw FormatError(QStringLiteral("The value under \"%1\" in box \"%2\" is not JSON text").arg(key, b.name()));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(platform::boxstore::format::utf8Of(value->toText()), &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatError(QStringLiteral("The value under \"%1\" in box \"%2\" is not valid JSON: %3")
                              .arg(key, b.name(), error.errorString()));
    return doc;
}

QJsonArray readObjectList(const Box *b, const QString &key) {
    const auto doc = readJson(b, key);
    // A document comes back only when b is not null, so the messages below may dereference b.
    if (!doc) return {};
    if (!doc->isArray())
        throw FormatError(
            QStringLiteral("The value under \"%1\" in box \"%2\" is not a JSON array").arg(key, b->name()));
    const QJsonArray list = doc->array();
    // One wrong item refuses the whole list: [{}, 3] throws rather than giving the one object.
    for (const auto &item : list)
        if (!item.isObject())
            throw FormatError(QStringLiteral("The list under \"%1\" in box \"%2\" holds an item that is not an object")
                                  .arg(key, b->name()));
    return list;
}

std::optional<QJsonObject> readObject(const Box *b, const QString &key) {
    const auto doc = readJson(b, key);
    if (!doc) return std::nullopt;
    if (!doc->isObject())
        throw FormatError(
            QStringLiteral("The value under \"%1\" in box \"%2\" is not a JSON object").arg(key, b->name()));
    return doc->object();
}

// Takes the same steps as readJson but parses with JsonBodyValue, because a QJsonObject sorts its
// keys and would lose the stored member order.
JsonBodyList readOrderedList(const Box *box, const QString &key) {
    if (!box) return {};
    const Box &b = *box;
    const auto value = b.get(key);
    if (!value) return {};
    if (value->kind() != BoxValue::Kind::Text)
        throw FormatError(QStringLiteral("The value under \"%1\" in box \"%2\" is not JSON text").arg(key, b.name()));
    QString reason;
    const std::optional<JsonBodyValue> parsed =
        JsonBodyValue::parse(platform::boxstore::format::utf8Of(value->toText()), &reason);
    if (!parsed)
        throw FormatError(
            QStringLiteral("The value under \"%1\" in box \"%2\" is not valid JSON: %3").arg(key, b.name(), reason));
    if (!parsed->list())
        throw FormatError(
            QStringLiteral("The value under \"%1\" in box \"%2\" is not a JSON array").arg(key, b.name()));
    // Code in capsule_files.cpp dereferences body() of each item without a check, so this loop
    // must stay ahead of the return.
    for (const JsonBodyValue &item : parsed->list()->values())
        if (!item.body())
            throw FormatError(QStringLiteral("The list under \"%1\" in box \"%2\" holds an item that is not an object")
                                  .arg(key, b.name()));
    return *parsed->list();
}

BoxValue textValue(const JsonBodyList &list) {
    // The UTF-8 form is let go before the box encodes the text again (a list of
    // thousands of memories is megabytes of each).
    return BoxValue::text(QString::fromUtf8(list.toJson()));
}

BoxValue textValue(const QJsonDocument &doc) {
    return BoxValue::text(QString::fromUtf8(doc.toJson(QJsonDocument::Compact)));
}

// The list replaces what was under the key, so adding one record means reading the list, extending
// it and writing it all back.
void writeOrderedList(Box &b, const QString &key, const JsonBodyList &list) { b.put(key, textValue(list)); }

void writeJson(Box &b, const QString &key, const QJsonDocument &doc) { b.put(key, textValue(doc)); }

// ---- settings values ----

BoxValue fromJson(const QJsonValue &v) {
    switch (v.type()) {
    case QJsonValue::Null:
    // Undefined is stored as null and therefore comes back from toJson as Null, not as Undefined.
    case QJsonValue::Undefined:
        return BoxValue::null();
    case QJsonValue::Bool:
        return BoxValue::boolean(v.toBool());
    case QJsonValue::Double:
        // JSON numbers held as whole numbers are integers; everything else is real.
        if (v.toVariant().typeId() == QMetaType::LongLong) return BoxValue::integer(v.toInteger());
        // A fraction such as 1.5 ends here, and so does 1e300, which is too large for a 64-bit
        // integer.
        return BoxValue::real(v.toDouble());
    case QJsonValue::String:
        return BoxValue::text(v.toString());
    case QJsonValue::Array: {
        BoxList list;
        for (const auto &e : v.toArray()) list.push_back(fromJson(e));
        return BoxValue::list(std::move(list));
    }
    case QJsonValue::Object: {
        BoxMap map;
        const QJsonObject o = v.toObject();
        // Keys are written as Text, the one kind of key that toJson accepts on the way back.
        for (auto it = o.begin(); it != o.end(); ++it) map.push_back({BoxValue::text(it.key()), fromJson(it.value())});
        return BoxValue::map(std::move(map));
    }
    }
    return BoxValue::null();
}

QJsonValue toJson(const BoxValue &v) {
    switch (v.kind()) {
    case BoxValue::Kind::Null:
        return QJsonValue(QJsonValue::Null);
    case BoxValue::Kind::Integer:
        return QJsonValue(v.toInteger());
    case BoxValue::Kind::Real:
        return QJsonValue(v.toReal());
    case BoxValue::Kind::Bool:
        return QJsonValue(v.toBool());
    case BoxValue::Kind::Text:
        return QJsonValue(v.toText());
    case BoxValue::Kind::Bytes: {
        QJsonArray a;
        // The cast to quint8 keeps bytes in 0 to 255: where char is signed, 0xFF would otherwise
        // become -1. The result is a plain array of numbers, so fromJson turns it into a List of
        // integers and not back into Bytes.
        for (const char c : v.toBytes()) a.append(int(quint8(c)));
        return a;
    }
    case BoxValue::Kind::List: {
        QJsonArray a;
        for (const auto &e : v.toList()) a.append(toJson(e));
        return a;
    }
    case BoxValue::Kind::Map: {
        QJsonObject o;
        for (const auto &entry : v.toMap()) {
            if (entry.key.kind() != BoxValue::Kind::Text)
                throw FormatError(QStringLiteral("A stored setting holds a map whose keys are not texts"));
            // Should two entries share a key, the later one replaces the earlier, since a
            // QJsonObject holds a key once.
            o.insert(entry.key.toText(), toJson(entry.value));
        }
        return o;
    }
    }
    return {};
}

} // namespace boxjson
