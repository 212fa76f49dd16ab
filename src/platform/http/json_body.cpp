/*
 * Reads JSON text into ordered values and writes such values back as compact or indented text.
 * Reading goes through JsonBodyValue::parse, which bounds the nesting, then lets the nlohmann
 * parser drive OrderedBuilder, whose stack of open containers ends in one finished value. Writing
 * goes down the tree: value, object and list call one another's write() or writeIndented(), all
 * appending to the one buffer that the public method made, with scalars left to QJsonDocument.
 * Conversion to Qt's types follows the same recursion but gives up the member order.
 */
#include "platform/http/json_body.h"

#include <QJsonDocument>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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
        // QJsonDocument takes only an object or array at its top, hence the array around the
        // scalar. For true the text is "[true]", 6 bytes, and sliced(1, 4) leaves "true".
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        out += QByteArrayView(wrapped).sliced(1, wrapped.size() - 2);
    }
}

// The deepest nesting parse() takes, as Qt's own parser.
constexpr int kDeepestNesting = 1024;

// Whether the lists and objects of `text` nest deeper than kDeepestNesting; brackets
// inside texts do not count. Checked before the text is parsed, so that neither the
// parser nor the conversion below goes that deep.
bool nestsTooDeep(QByteArrayView text) {
    int depth = 0;
    bool inText = false;
    bool escaped = false;
    // Going byte by byte is enough for UTF-8: the bytes of a multi-byte character are all above
    // 127, so none of them looks like a quote, backslash or bracket.
    for (const char c : text) {
        if (inText) {
            // The byte after a backslash is skipped whatever it is, so in "a\"[" the inner quote
            // does not end the text and the bracket is not counted.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == '[' || c == '{') {
            // Counted before the comparison: the 1024th open bracket still passes, the 1025th is
            // refused.
            if (++depth > kDeepestNesting) return true;
        } else if (c == ']' || c == '}') {
            // May go below zero for a stray closing bracket. The parser stops with an error at
            // that bracket, so nothing after it is nested any deeper.
            --depth;
        }
    }
    return false;
}

QString qtText(const std::string &text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Builds the ordered value as the parser reads the text, with no document of the
// parser's own in between: a list of thousands of records is held once, not twice.
class OrderedBuilder final : public nlohmann::json_sax<nlohmann::ordered_json> {
public:
    bool null() override { return add(JsonBodyValue(nullptr)); }
    bool boolean(bool value) override { return add(JsonBodyValue(value)); }
    bool number_integer(number_integer_t value) override { return add(JsonBodyValue(qint64(value))); }
    // The parser reports integers without a minus sign here and negative ones to number_integer.
    // Up to 9223372036854775807 the value fits qint64 and stays exact; from 9223372036854775808 on
    // it becomes a double and may be rounded.
    bool number_unsigned(number_unsigned_t value) override {
        if (value <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) return add(JsonBodyValue(qint64(value)));
        return add(JsonBodyValue(double(value)));
    }
    // The number's source text is ignored, so 1.0 becomes a plain double without the mark that
    // real() sets, and is written back as 1.
    bool number_float(number_float_t value, const string_t &) override { return add(JsonBodyValue(double(value))); }
    bool string(string_t &value) override { return add(JsonBodyValue(qtText(value))); }
    // JSON text has no binary values; the override is there because the base class declares it
    // pure virtual.
    bool binary(binary_t &) override { return add(JsonBodyValue(nullptr)); }
    bool start_object(std::size_t) override {
        m_open.push_back(Open{true, {}, {}, {}});
        return true;
    }
    // Kept in the innermost frame until the value arrives. An object nested in that value has a
    // frame of its own, so its keys leave this one untouched.
    bool key(string_t &name) override {
        m_open.back().key = qtText(name);
        return true;
    }
    bool end_object() override {
        // The order matters: the body is moved out before pop_back() destroys its frame, and the
        // frame is gone before add() runs, so that the finished object lands in its parent and not
        // in itself.
        JsonBody body = std::move(m_open.back().body);
        m_open.pop_back();
        return add(JsonBodyValue(std::move(body)));
    }
    bool start_array(std::size_t) override {
        m_open.push_back(Open{false, {}, {}, {}});
        return true;
    }
    bool end_array() override {
        JsonBodyList list = std::move(m_open.back().list);
        m_open.pop_back();
        return add(JsonBodyValue(std::move(list)));
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &failure) override {
        m_error = QString::fromUtf8(failure.what());
        // False makes sax_parse stop and return false; parse() then takes the reason from error().
        return false;
    }

    // Moves the result out, so it is good for one call, after sax_parse has returned true.
    JsonBodyValue take() { return std::move(m_result); }
    const QString &error() const { return m_error; }

private:
    // An object or list still being read.
    struct Open {
        bool object;
        JsonBody body;
        JsonBodyList list;
        QString key; // the member whose value comes next
    };

    // Puts a finished value where it belongs: into the innermost open object or list, or into the
    // result when nothing is open. For {"a":[1]}, 1 goes to the list, the closed list goes to the
    // object under "a", and the closed object becomes m_result.
    bool add(JsonBodyValue value) {
        if (m_open.empty()) m_result = std::move(value);
        else if (m_open.back().object) m_open.back().body.insert(m_open.back().key, std::move(value));
        else m_open.back().list.append(std::move(value));
        return true;
    }

    // Outermost container first, the one being read last.
    std::vector<Open> m_open;
    JsonBodyValue m_result;
    QString m_error;
};

void newLine(QByteArray &out, int indent, int depth) {
    out += '\n';
    out += QByteArray(qsizetype(indent) * depth, ' ');
}

} // namespace

// ---------------------------------------------------------------------------
// Values

JsonBodyValue::JsonBodyValue(JsonBody body) : m_body(std::make_shared<const JsonBody>(std::move(body))) {}

// Held as a shared const object, so copies of a value share one list and none can change it for
// the others. The pointer also lets the class have this member where JsonBodyList is only
// declared.
JsonBodyValue::JsonBodyValue(JsonBodyList list) : m_list(std::make_shared<const JsonBodyList>(std::move(list))) {}

// The mark affects write() alone: toJsonValue() drops it and operator== does not look at it, so
// real(12.0) equals a plain 12.0.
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
        // The buffer may already hold the text of enclosing objects, such as {"x":1.5,"y": whose
        // point must not count, so only what is written from here on is examined. real(12) gives
        // "12" and becomes "12.0". The view points into the buffer and must not be used after the
        // append.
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

std::optional<JsonBodyValue> JsonBodyValue::parse(QByteArrayView text, QString *error) {
    if (nestsTooDeep(text)) {
        if (error) *error = QStringLiteral("The JSON text nests deeper than %1 levels.").arg(kDeepestNesting);
        return std::nullopt;
    }
    OrderedBuilder builder;
    // By default sax_parse wants the whole input to be one value, so empty text or anything but
    // blanks after the value fails too. `error` is written on failure only.
    if (!nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &builder)) {
        if (error) *error = builder.error();
        return std::nullopt;
    }
    return builder.take();
}

QByteArray JsonBodyValue::toIndentedJson(int indent) const {
    QByteArray out;
    writeIndented(out, indent, 0);
    return out;
}

// Qt objects and arrays held as scalars are first turned into a temporary JsonBody or
// JsonBodyList, so that one layout serves both kinds. Their nested containers are still Qt values
// and come through here again, one depth further down.
void JsonBodyValue::writeIndented(QByteArray &out, int indent, int depth) const {
    if (m_body) m_body->writeIndented(out, indent, depth);
    else if (m_list) m_list->writeIndented(out, indent, depth);
    else if (m_scalar.isObject()) JsonBody(m_scalar.toObject()).writeIndented(out, indent, depth);
    else if (m_scalar.isArray()) {
        JsonBodyList list;
        for (const QJsonValue &element : m_scalar.toArray()) list.append(element);
        list.writeIndented(out, indent, depth);
    } else write(out);
}

// Contents are compared, not pointers. An ordered object or list never equals a Qt object or array
// held as a scalar, even with the same members.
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
    // Members are appended without insert()'s search for duplicates, so `first` must not name a
    // member twice. Names the object lacks are skipped: {a, b, c} with first = {b, z} gives b, a,
    // c.
    for (const QString &name : first)
        if (object.contains(name)) body.m_members.append(Member(name, JsonBodyValue(object.value(name))));
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        if (!first.contains(it.key())) body.m_members.append(Member(it.key(), JsonBodyValue(QJsonValue(it.value()))));
    return body;
}

// Searches the members one by one, so filling a body takes time that grows with the square of its
// size. This search is also what keeps names unique when a parsed text repeats one.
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
    // A nested ordered object or list is converted whole on each call; body() or list() of the
    // member's value reaches it without that.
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
    // QJsonObject::insert removes the key when given an undefined value, so a member holding one
    // does not appear in the result.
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
        // Names go through the same writer as text values, which adds the quotes and escapes: a"b
        // goes out as "a\"b".
        writeQtValue(out, QJsonValue(member.first));
        out += ':';
        member.second.write(out);
    }
    out += '}';
}

QByteArray JsonBody::toIndentedJson(int indent) const {
    QByteArray out;
    writeIndented(out, indent, 0);
    return out;
}

// The caller has already placed the cursor, so the opening brace goes right there, after the
// parent's "key": for a nested object. Members sit at depth + 1 and the closing brace at depth:
// with an indent of 2, a nested object at depth 1 has its members at 4 blanks and its brace at 2.
void JsonBody::writeIndented(QByteArray &out, int indent, int depth) const {
    if (m_members.isEmpty()) {
        out += "{}";
        return;
    }
    out += '{';
    bool first = true;
    for (const Member &member : m_members) {
        if (!first) out += ',';
        first = false;
        newLine(out, indent, depth + 1);
        writeQtValue(out, QJsonValue(member.first));
        out += ": ";
        member.second.writeIndented(out, indent, depth + 1);
    }
    newLine(out, indent, depth);
    out += '}';
}

// ---------------------------------------------------------------------------
// Lists

JsonBodyList::JsonBodyList(const QJsonArray &array) {
    m_values.reserve(array.size());
    // Each element stays a Qt value inside its JsonBodyValue; nested objects are not turned into
    // JsonBody, so body() gives nullptr for them.
    for (const QJsonValue &value : array) m_values.append(value);
}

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

void JsonBodyList::writeIndented(QByteArray &out, int indent, int depth) const {
    if (m_values.isEmpty()) {
        out += "[]";
        return;
    }
    out += '[';
    bool first = true;
    for (const JsonBodyValue &value : m_values) {
        if (!first) out += ',';
        first = false;
        // The list breaks the line for each element, as the element's own writeIndented() starts
        // writing where the buffer ends.
        newLine(out, indent, depth + 1);
        value.writeIndented(out, indent, depth + 1);
    }
    newLine(out, indent, depth);
    out += ']';
}

} // namespace platform::http
