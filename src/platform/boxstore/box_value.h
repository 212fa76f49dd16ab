#pragma once
// A value kept in a box: null, integer, real number, boolean, text, byte list, list
// or map. The kind decides the type byte the value is written with, so an integer
// and a real number stay apart (3 and 3.0 are different values here).

#include <QByteArray>
#include <QString>

#include <variant>
#include <vector>

namespace platform::boxstore {

class BoxValue;
struct BoxMapEntry;
using BoxList = std::vector<BoxValue>;
using BoxMap = std::vector<BoxMapEntry>; // entries in their stored order; keys are whole values

class BoxValue {
public:
    enum class Kind { Null, Integer, Real, Bool, Text, Bytes, List, Map };

    // The factories are defined below BoxMapEntry: building the variant needs every
    // alternative complete (clang with libstdc++ insists on it).
    BoxValue() = default; // null
    static BoxValue null();
    static BoxValue integer(qint64 v);
    static BoxValue real(double v);
    static BoxValue boolean(bool v);
    static BoxValue text(QString v);
    static BoxValue bytes(QByteArray v);
    static BoxValue list(BoxList v);
    static BoxValue map(BoxMap v);

    Kind kind() const { return static_cast<Kind>(m_data.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    // Each accessor requires the matching kind (std::bad_variant_access otherwise).
    qint64 toInteger() const { return std::get<1>(m_data); }
    double toReal() const { return std::get<2>(m_data); }
    bool toBool() const { return std::get<3>(m_data); }
    const QString &toText() const { return std::get<4>(m_data); }
    const QByteArray &toBytes() const { return std::get<5>(m_data); }
    const BoxList &toList() const { return std::get<6>(m_data); }
    const BoxMap &toMap() const { return std::get<7>(m_data); }

    bool operator==(const BoxValue &other) const;

private:
    using Data = std::variant<std::monostate, qint64, double, bool, QString, QByteArray, BoxList, BoxMap>;
    explicit BoxValue(Data d);
    Data m_data;
};

struct BoxMapEntry {
    BoxValue key;
    BoxValue value;
    bool operator==(const BoxMapEntry &) const = default;
};

inline BoxValue::BoxValue(Data d) : m_data(std::move(d)) {}
inline BoxValue BoxValue::null() { return {}; }
inline BoxValue BoxValue::integer(qint64 v) { return BoxValue(Data(std::in_place_index<1>, v)); }
inline BoxValue BoxValue::real(double v) { return BoxValue(Data(std::in_place_index<2>, v)); }
inline BoxValue BoxValue::boolean(bool v) { return BoxValue(Data(std::in_place_index<3>, v)); }
inline BoxValue BoxValue::text(QString v) { return BoxValue(Data(std::in_place_index<4>, std::move(v))); }
inline BoxValue BoxValue::bytes(QByteArray v) { return BoxValue(Data(std::in_place_index<5>, std::move(v))); }
inline BoxValue BoxValue::list(BoxList v) { return BoxValue(Data(std::in_place_index<6>, std::move(v))); }
inline BoxValue BoxValue::map(BoxMap v) { return BoxValue(Data(std::in_place_index<7>, std::move(v))); }
inline bool BoxValue::operator==(const BoxValue &other) const { return m_data == other.m_data; }

} // namespace platform::boxstore
