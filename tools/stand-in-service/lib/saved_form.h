#pragma once
// The form in which a route area keeps its data across runs of the stand-in-service
// program (RouteRegistrar::keep, state_folder.h): one rule to write a value as JSON
// (toSaved) and one to read it back (fromSaved), for the values areas hold (texts,
// numbers, times, bytes, Qt JSON values, optionals, lists, sets and maps of them) and
// for an area's own records, each described once by the area:
//
//   struct Device { QString id; QByteArray xPub; QList<int> shares; };
//   template <typename Fields>
//   void describe(Fields &f, Device &d) { f("id", d.id); f("x_pub", d.xPub); f("shares", d.shares); }
//
// describe() lists the record's members in the order they are written; it is found by
// argument-dependent lookup, so it lives beside the record (in the area's anonymous
// namespace). A record is written as an object with its members in that order; maps
// as objects and sets as lists in the order of their keys, so that the same data is
// always the same text; times as ISO 8601 in UTC (null when not set); bytes as base64.
//
// Reading is strict about form and lenient about absence: a member that is absent
// keeps the value the record starts with (a file written before the member existed
// still loads), one of another form makes the whole value unreadable (fromSaved is
// false). Read into a fresh value and take it only when fromSaved says so: a value
// read in part is left half-filled.

#include "platform/http/json_body.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <algorithm>
#include <optional>
#include <utility>

namespace standin::saved {

using platform::http::JsonBody;
using platform::http::JsonBodyList;
using platform::http::JsonBodyValue;

class FieldWriter;
class FieldReader;

// A record: a type with a describe() of its members.
template <typename T>
concept Record = requires(FieldWriter &writer, FieldReader &reader, T &record) {
    describe(writer, record);
    describe(reader, record);
};

// ---- writing
inline JsonBodyValue toSaved(const QString &value) { return value; }
inline JsonBodyValue toSaved(bool value) { return value; }
inline JsonBodyValue toSaved(int value) { return value; }
inline JsonBodyValue toSaved(qint64 value) { return value; }
inline JsonBodyValue toSaved(double value) { return value; }
inline JsonBodyValue toSaved(const QJsonValue &value) { return value; }
inline JsonBodyValue toSaved(const QJsonObject &value) { return value; }
inline JsonBodyValue toSaved(const QJsonArray &value) { return value; }
JsonBodyValue toSaved(const QDateTime &value);
JsonBodyValue toSaved(const QByteArray &value);
template <typename T>
JsonBodyValue toSaved(const std::optional<T> &value);
template <typename T>
JsonBodyValue toSaved(const QList<T> &values);
template <typename T>
JsonBodyValue toSaved(const QSet<T> &values);
template <typename K, typename V>
JsonBodyValue toSaved(const QMap<K, V> &map);
template <typename K, typename V>
JsonBodyValue toSaved(const QHash<K, V> &map);
template <Record T>
JsonBodyValue toSaved(const T &record);

// ---- reading: false when `saved` is not of the value's form
bool fromSaved(const QJsonValue &saved, QString &value);
bool fromSaved(const QJsonValue &saved, bool &value);
bool fromSaved(const QJsonValue &saved, int &value);
bool fromSaved(const QJsonValue &saved, qint64 &value);
bool fromSaved(const QJsonValue &saved, double &value);
bool fromSaved(const QJsonValue &saved, QJsonValue &value);
bool fromSaved(const QJsonValue &saved, QJsonObject &value);
bool fromSaved(const QJsonValue &saved, QJsonArray &value);
bool fromSaved(const QJsonValue &saved, QDateTime &value);
bool fromSaved(const QJsonValue &saved, QByteArray &value);
template <typename T>
bool fromSaved(const QJsonValue &saved, std::optional<T> &value);
template <typename T>
bool fromSaved(const QJsonValue &saved, QList<T> &values);
template <typename T>
bool fromSaved(const QJsonValue &saved, QSet<T> &values);
template <typename K, typename V>
bool fromSaved(const QJsonValue &saved, QMap<K, V> &map);
template <typename K, typename V>
bool fromSaved(const QJsonValue &saved, QHash<K, V> &map);
template <Record T>
bool fromSaved(const QJsonValue &saved, T &record);

// ---- map keys: texts as they are, whole numbers in decimal
inline QString keyText(const QString &key) { return key; }
inline QString keyText(int key) { return QString::number(key); }
bool keyFromText(const QString &text, QString &key);
bool keyFromText(const QString &text, int &key);

// Writes a record's members, in the order its describe() lists them.
class FieldWriter {
public:
    template <typename T>
    void operator()(const char *name, const T &member) {
        m_body.insert(QLatin1String(name), toSaved(member));
    }
    JsonBody take() { return std::move(m_body); }

private:
    JsonBody m_body;
};

// Reads a record's members; the first that is not of its form stops it.
class FieldReader {
public:
    explicit FieldReader(QJsonObject saved) : m_saved(std::move(saved)) {}

    template <typename T>
    void operator()(const char *name, T &member) {
        if (!m_ok) return;
        const QJsonValue value = m_saved.value(QLatin1String(name));
        if (!value.isUndefined() && !fromSaved(value, member)) m_ok = false;
    }
    bool ok() const { return m_ok; }

private:
    QJsonObject m_saved;
    bool m_ok = true;
};

// ---- the templates

template <typename T>
JsonBodyValue toSaved(const std::optional<T> &value) {
    return value ? toSaved(*value) : JsonBodyValue(nullptr);
}

template <typename T>
JsonBodyValue toSaved(const QList<T> &values) {
    JsonBodyList list;
    for (const T &value : values) list.append(toSaved(value));
    return list;
}

template <typename T>
JsonBodyValue toSaved(const QSet<T> &values) {
    QList<T> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    return toSaved(sorted);
}

template <typename K, typename V>
JsonBodyValue toSaved(const QMap<K, V> &map) {
    JsonBody body;
    for (auto it = map.begin(); it != map.end(); ++it) body.insert(keyText(it.key()), toSaved(it.value()));
    return body;
}

template <typename K, typename V>
JsonBodyValue toSaved(const QHash<K, V> &map) {
    QList<K> keys = map.keys();
    std::sort(keys.begin(), keys.end());
    JsonBody body;
    for (const K &key : keys) body.insert(keyText(key), toSaved(map.value(key)));
    return body;
}

template <Record T>
JsonBodyValue toSaved(const T &record) {
    // describe() takes the record to read or fill; writing reads a copy (Qt's values
    // share their data, so the copy costs next to nothing).
    T copy = record;
    FieldWriter writer;
    describe(writer, copy);
    return writer.take();
}

template <typename T>
bool fromSaved(const QJsonValue &saved, std::optional<T> &value) {
    if (saved.isNull()) {
        value.reset();
        return true;
    }
    T read{};
    if (!fromSaved(saved, read)) return false;
    value = std::move(read);
    return true;
}

template <typename T>
bool fromSaved(const QJsonValue &saved, QList<T> &values) {
    if (!saved.isArray()) return false;
    QList<T> read;
    for (const QJsonValue &element : saved.toArray()) {
        T value{};
        if (!fromSaved(element, value)) return false;
        read.append(std::move(value));
    }
    values = std::move(read);
    return true;
}

template <typename T>
bool fromSaved(const QJsonValue &saved, QSet<T> &values) {
    QList<T> read;
    if (!fromSaved(saved, read)) return false;
    values = QSet<T>(read.begin(), read.end());
    return true;
}

template <typename Map>
bool mapFromSaved(const QJsonValue &saved, Map &map) {
    if (!saved.isObject()) return false;
    const QJsonObject object = saved.toObject();
    Map read;
    for (auto it = object.begin(); it != object.end(); ++it) {
        typename Map::key_type key{};
        typename Map::mapped_type value{};
        if (!keyFromText(it.key(), key) || !fromSaved(it.value(), value)) return false;
        read.insert(key, std::move(value));
    }
    map = std::move(read);
    return true;
}

template <typename K, typename V>
bool fromSaved(const QJsonValue &saved, QMap<K, V> &map) {
    return mapFromSaved(saved, map);
}

template <typename K, typename V>
bool fromSaved(const QJsonValue &saved, QHash<K, V> &map) {
    return mapFromSaved(saved, map);
}

template <Record T>
bool fromSaved(const QJsonValue &saved, T &record) {
    if (!saved.isObject()) return false;
    FieldReader reader(saved.toObject());
    describe(reader, record);
    return reader.ok();
}

} // namespace standin::saved
