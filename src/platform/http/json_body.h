#pragma once
// A JSON object that keeps its members in the order they were put in: the request
// bodies, and the replies and records whose member order means something.
//
// QJsonObject sorts its keys, so a body built with it goes out in alphabetical order
// whatever order its builder wrote. A service may read its members in the order a
// protocol lists them, and a body is easier to compare with the protocol when it reads
// the same, so requests are built as JsonBody instead: members go out exactly in
// insertion order, also in nested bodies and lists. The same holds the other way: a
// reply whose members are shown in the order the service lists them, or a record kept
// in an order of its own, is read with JsonBodyValue::parse, which keeps the text's
// order at every depth.
//
//     JsonBody body{{"turn", turn}, {"is_subject", true}};
//     if (name) body.insert("speaker_name", *name);   // appended
//     body.insert("turn", 3);                          // replaced in its place
//     request.body = body;                             // {"turn":3,"is_subject":true,"speaker_name":"..."}
//
// Values are null, booleans, numbers, texts, nested JsonBody and JsonBodyList, or any
// QJsonValue; a QJsonObject (as a value, or as a whole body) keeps its own sorted order,
// which suits a document whose member order means nothing or that is signed over its
// canonical form. Scalars are written exactly as QJsonDocument writes them (numbers,
// escapes), compact.
//
// toObject() and toJsonValue() give Qt's form for reading and signing; the canonical
// text of a signed document does not depend on member order.

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform::http {

class JsonBody;
class JsonBodyList;

// One value of a body: a scalar or Qt JSON value, or an ordered object or list.
class JsonBodyValue {
public:
    JsonBodyValue() : m_scalar(QJsonValue::Null) {}
    JsonBodyValue(std::nullptr_t) : m_scalar(QJsonValue::Null) {}
    // QJsonValue::Null (and the other kinds' empty values), as QJsonValue reads them.
    JsonBodyValue(QJsonValue::Type type) : m_scalar(type) {}
    JsonBodyValue(bool value) : m_scalar(value) {}
    // Any number: integers stay integers, other numbers are doubles.
    template <typename T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, int> = 0>
    JsonBodyValue(T number) : m_scalar(numberValue(number)) {}
    JsonBodyValue(const QString &text) : m_scalar(text) {}
    JsonBodyValue(QLatin1String text) : m_scalar(text) {}
    JsonBodyValue(const char *text) : m_scalar(QString::fromUtf8(text)) {}
    JsonBodyValue(const QJsonValue &value) : m_scalar(value) {}
    JsonBodyValue(const QJsonObject &object) : m_scalar(object) {}
    JsonBodyValue(const QJsonArray &array) : m_scalar(array) {}
    JsonBodyValue(JsonBody body);
    JsonBodyValue(JsonBodyList list);
    // A real number that is written with a fraction part even when it is whole ("0.0",
    // "12.0" where a plain double gives "0", "12"), for a peer that tells reals from
    // integers by their text. Not a finite number: null, as for any double.
    static JsonBodyValue real(double number);
    // JSON text (one value, blanks around it allowed) in ordered form: every object a
    // JsonBody with its members in the order the text lists them, every list a
    // JsonBodyList, scalars as Qt reads them (a number without fraction or exponent that
    // fits 64 bits an integer, any other a double). A name listed twice keeps its first
    // place and its last value. Nothing, with the reason in `error`, for text that is
    // not one JSON value, for text that is not UTF-8, and for nesting deeper than 1024
    // (the bound of Qt's own parser), so that no reply can exhaust the stack.
    static std::optional<JsonBodyValue> parse(QByteArrayView text, QString *error = nullptr);

    // The nested ordered object or list, or nullptr for any other value.
    const JsonBody *body() const { return m_body.get(); }
    const JsonBodyList *list() const { return m_list.get(); }
    // The value as Qt's JSON holds it (nested ordered objects become QJsonObject).
    QJsonValue toJsonValue() const;
    // Compact JSON text, members of ordered objects in their order.
    QByteArray toJson() const;
    // The same, one member or element a line, each depth indented by `indent` more
    // blanks ("key": value, a blank after the colon); an empty object or list as {} or [].
    QByteArray toIndentedJson(int indent) const;

    // Equal values with their members in the same order.
    friend bool operator==(const JsonBodyValue &a, const JsonBodyValue &b);

private:
    template <typename T>
    static QJsonValue numberValue(T number) {
        if constexpr (std::is_integral_v<T>) return QJsonValue(qint64(number));
        else return QJsonValue(double(number));
    }
    void write(QByteArray &out) const;
    void writeIndented(QByteArray &out, int indent, int depth) const;
    friend class JsonBody;
    friend class JsonBodyList;

    QJsonValue m_scalar; // when neither of the two below is set
    bool m_real = false; // m_scalar is a double written with a fraction part
    std::shared_ptr<const JsonBody> m_body;
    std::shared_ptr<const JsonBodyList> m_list;
};

// A JSON object whose members keep their insertion order.
class JsonBody {
public:
    using Member = std::pair<QString, JsonBodyValue>;

    JsonBody() = default;
    // The members in the order given; a name given twice keeps its first place and its
    // last value (as insert does).
    JsonBody(std::initializer_list<Member> members);
    // The members of a Qt object in the object's own (sorted) order: for a map that
    // reached the caller as a QJsonObject (a record of the service's, a caller's map) and
    // goes out unchanged. A body whose members have an order of their own is built as a
    // JsonBody, never as a QJsonObject.
    JsonBody(const QJsonObject &object) : JsonBody(fromObject(object)) {}
    // The members of a Qt object: those named in `first` in that order, then the others
    // in the object's own (sorted) order. For a document built or received as a
    // QJsonObject whose members a protocol lists in an order of its own.
    static JsonBody fromObject(const QJsonObject &object, const QStringList &first = {});

    // Sets a member: in its place when the body has it, else at the end.
    void insert(const QString &name, JsonBodyValue value);
    void remove(const QString &name);
    bool contains(const QString &name) const;
    // A member's value as Qt's JSON holds it; undefined when absent.
    QJsonValue value(const QString &name) const;
    // The member names in order.
    QStringList keys() const;
    qsizetype size() const { return m_members.size(); }
    bool isEmpty() const { return m_members.isEmpty(); }
    const QList<Member> &members() const { return m_members; }

    // Qt's form (members sorted): for reading, comparing by content and signing.
    QJsonObject toObject() const;
    // Compact JSON text with the members in order: what goes on the wire.
    QByteArray toJson() const;
    // Indented JSON text with the members in order (see JsonBodyValue::toIndentedJson).
    QByteArray toIndentedJson(int indent) const;

    // The same members in the same order, nested bodies included.
    friend bool operator==(const JsonBody &a, const JsonBody &b) { return a.m_members == b.m_members; }

private:
    friend class JsonBodyValue;
    void write(QByteArray &out) const;
    void writeIndented(QByteArray &out, int indent, int depth) const;

    QList<Member> m_members;
};

// A JSON list whose elements may be ordered bodies.
class JsonBodyList {
public:
    JsonBodyList() = default;
    JsonBodyList(std::initializer_list<JsonBodyValue> values) : m_values(values) {}
    // The elements of a Qt list, objects in their own (sorted) order (as JsonBody's
    // constructor from a Qt object).
    JsonBodyList(const QJsonArray &array);
    // Texts, each an element.
    static JsonBodyList fromStringList(const QStringList &texts);

    void append(JsonBodyValue value) { m_values.append(std::move(value)); }
    qsizetype size() const { return m_values.size(); }
    bool isEmpty() const { return m_values.isEmpty(); }
    const QList<JsonBodyValue> &values() const { return m_values; }

    QJsonArray toArray() const;
    QByteArray toJson() const;

    friend bool operator==(const JsonBodyList &a, const JsonBodyList &b) { return a.m_values == b.m_values; }

private:
    friend class JsonBodyValue;
    void write(QByteArray &out) const;
    void writeIndented(QByteArray &out, int indent, int depth) const;

    QList<JsonBodyValue> m_values;
};

} // namespace platform::http
