// The strict readers: a required member is given as it is, and one that is absent,
// null or of another kind fails with FormatError naming the record and the member;
// a nullable text is none when absent or null. And lists of records read and written
// with their type's own fromJson and toJson. Ordered records give their members in the
// order they were read, at every depth.

#include "core/json_read.h"
#include "platform/http/json_body.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <functional>

namespace {

// What a reader gave: its value as JSON writes it, or "FormatError: <message>".
using Reader = std::function<QString(const QJsonObject &)>;

// Folds both kinds of result into one text, so that a single expected column can hold a value or a
// failure. Nothing but FormatError is caught; another exception passes through and is not mistaken
// for a refusal.
QString outcome(const Reader &read, const QJsonObject &record) {
    try {
        return read(record);
    } catch (const FormatError &e) {
        return QStringLiteral("FormatError: ") + e.message();
    }
}

// A small record with the fromJson and toJson that recordsFromJson and recordsToJson call. Both
// members are required, so an entry without b throws instead of keeping the default 0.
struct Pair {
    QString a;
    int b = 0;
    static Pair fromJson(const QJsonObject &json) {
        return {requiredText(json, QStringLiteral("a"), QStringLiteral("The pair")),
                int(requiredInteger(json, QStringLiteral("b"), QStringLiteral("The pair")))};
    }
    // Writes the same two names that fromJson reads; the round trip below compares equal because
    // of that.
    QJsonObject toJson() const { return {{"a", a}, {"b", b}}; }
};

} // namespace

// Lets QTest::addColumn and QFETCH carry a std::function through the data table. The macro
// specializes a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Reader)

class JsonReadTest : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a reader with a record and the text that outcome should give. The readers
    // capture the record's name by value because they stay in the table after this function has
    // returned.
    void strictReaders_data() {
        QTest::addColumn<Reader>("read");
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("expected");
        const QString what = QStringLiteral("The key set");
        const Reader text = [what](const QJsonObject &r) { return requiredText(r, "id", what); };
        // With EmptyText::Refused an empty text fails with the same message as an absent one; the
        // plain reader above lets "" through.
        const Reader filled = [what](const QJsonObject &r) { return requiredText(r, "id", what, EmptyText::Refused); };
        const Reader nullable = [what](const QJsonObject &r) {
            return nullableText(r, "id", what).value_or(QStringLiteral("<none>"));
        };
        const Reader integer = [what](const QJsonObject &r) {
            return QString::number(requiredInteger(r, "version", what));
        };
        // Objects and lists are reported by their size, which shows that the member itself was
        // handed over: one term gives "1", and the list [1, 2] further down gives "2".
        const Reader object = [what](const QJsonObject &r) {
            return QString::number(requiredObject(r, "terms", what).size());
        };
        const Reader list = [what](const QJsonObject &r) {
            return QString::number(requiredList(r, "items", what).size());
        };
        // Absent, null, another kind and a refused empty text share this message, so it tells
        // which member is wrong but not in what way.
        const QString noText = QStringLiteral("FormatError: The key set has no text \"id\".");

        QTest::newRow("text") << text << QJsonObject{{"id", "ks-1"}} << "ks-1";
        QTest::newRow("empty text") << text << QJsonObject{{"id", ""}} << "";
        QTest::newRow("text absent") << text << QJsonObject{} << noText;
        QTest::newRow("text null") << text << QJsonObject{{"id", QJsonValue::Null}} << noText;
        QTest::newRow("text a number") << text << QJsonObject{{"id", 7}} << noText;
        QTest::newRow("filled text") << filled << QJsonObject{{"id", "ks-1"}} << "ks-1";
        QTest::newRow("filled text empty") << filled << QJsonObject{{"id", ""}} << noText;
        QTest::newRow("nullable text") << nullable << QJsonObject{{"id", "x"}} << "x";
        QTest::newRow("nullable absent") << nullable << QJsonObject{} << "<none>";
        QTest::newRow("nullable null") << nullable << QJsonObject{{"id", QJsonValue::Null}} << "<none>";
        // Being nullable forgives absence and null, not another kind: a list still fails.
        QTest::newRow("nullable a list") << nullable << QJsonObject{{"id", QJsonArray{}}} << noText;
        QTest::newRow("integer") << integer << QJsonObject{{"version", 3}} << "3";
        // No conversion takes place: the text "3" is refused although it spells an integer.
        QTest::newRow("integer as text") << integer << QJsonObject{{"version", "3"}}
                                         << "FormatError: The key set has no integer \"version\".";
        // 2.5 is a JSON number, but it is refused rather than cut down to 2.
        QTest::newRow("integer with a fraction")
            << integer << QJsonObject{{"version", 2.5}} << "FormatError: The key set has no integer \"version\".";
        QTest::newRow("object") << object << QJsonObject{{"terms", QJsonObject{{"purpose", "date"}}}} << "1";
        QTest::newRow("object a text") << object << QJsonObject{{"terms", "date"}}
                                       << "FormatError: The key set has no object \"terms\".";
        QTest::newRow("list") << list << QJsonObject{{"items", QJsonArray{1, 2}}} << "2";
        QTest::newRow("list an object") << list << QJsonObject{{"items", QJsonObject{}}}
                                        << "FormatError: The key set has no list \"items\".";
    }
    void strictReaders() {
        QFETCH(Reader, read);
        QFETCH(QJsonObject, record);
        QFETCH(QString, expected);
        QCOMPARE(outcome(read, record), expected);
    }

    // Unlike the strict readers, isTrue does not throw: the JSON value true gives true, while the
    // text "true", the number 1 and an absent member give false.
    void lenientTruth() {
        QVERIFY(isTrue(QJsonObject{{"on", true}}, "on"));
        QVERIFY(!isTrue(QJsonObject{{"on", "true"}}, "on"));
        QVERIFY(!isTrue(QJsonObject{{"on", 1}}, "on"));
        QVERIFY(!isTrue(QJsonObject{}, "on"));
    }

    void orderedObjects_data();
    void orderedObjects();
    void orderedOfAQtObject();

    void recordListsRoundTrip() {
        const QJsonArray stored{QJsonObject{{"a", "x"}, {"b", 1}}, QJsonObject{{"a", "y"}, {"b", 2}}};
        const QList<Pair> pairs = recordsFromJson<Pair>(stored);
        QCOMPARE(pairs.size(), 2);
        QCOMPARE(pairs.at(1).a, QStringLiteral("y"));
        QCOMPARE(recordsToJson(pairs), stored);
        // One entry that does not read fails the whole list, as its reader says.
        QVERIFY_THROWS_EXCEPTION(FormatError, recordsFromJson<Pair>(QJsonArray{QJsonObject{{"a", "x"}}, "b"}));
        // A null in place of the list reads as no records, while a bad entry inside a list throws.
        QVERIFY(recordsFromJson<Pair>(QJsonValue()).isEmpty());
    }
};

void JsonReadTest::orderedObjects_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("names"); // of "current"."channels"
    // The names are deliberately out of alphabetical order. Had the record passed through a
    // QJsonObject on the way, the keys would come back as alpha, gait, speech and the row would
    // fail.
    QTest::newRow("in the record's order") << QByteArray(R"({"current":{"channels":{"speech":1,"gait":2,"alpha":3}}})")
                                           << QStringList{"speech", "gait", "alpha"};
    // In this row and the two after it a step on the way is absent or of another kind. The result
    // is an empty record, not a FormatError.
    QTest::newRow("channels absent") << QByteArray(R"({"current":{}})") << QStringList{};
    QTest::newRow("channels not an object") << QByteArray(R"({"current":{"channels":[1]}})") << QStringList{};
    QTest::newRow("current not an object") << QByteArray(R"({"current":"x"})") << QStringList{};
}

void JsonReadTest::orderedObjects() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, names);
    // Both dereferences need a text that parses to an object, which holds for the four rows. The
    // record is a copy, so it outlives the temporary that parse returns.
    const JsonBody record = *JsonBodyValue::parse(text)->body();
    // The lookups can be nested without a check between them: if "current" is no object, the inner
    // call gives an empty record, and looking for "channels" in that gives an empty one again.
    QCOMPARE(orderedObjectOf(orderedObjectOf(record, QStringLiteral("current")), QStringLiteral("channels")).keys(),
             names);
}

void JsonReadTest::orderedOfAQtObject() {
    // A Qt object put into an ordered record keeps its own (sorted) order.
    const JsonBody record{{"m", QJsonObject{{"b", 1}, {"a", 2}}}};
    QCOMPARE(orderedObjectOf(record, QStringLiteral("m")).keys(), (QStringList{"a", "b"}));
    // A bare number has no members, so it too gives an empty record instead of throwing.
    QVERIFY(orderedObjectOf(JsonBodyValue(3)).isEmpty());
}

// Nothing here needs a window, so the test runs on a QCoreApplication and works without a display.
QTEST_GUILESS_MAIN(JsonReadTest)
#include "tst_json_read.moc"
