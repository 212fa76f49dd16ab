// The ordered JSON body: members go out in the order they were put in, at every depth,
// scalars exactly as QJsonDocument writes them, and the HTTP layer sends it as it is;
// JSON text parsed into it keeps the text's order, and is written indented in order.

#include "fake_service.h"
#include "platform/http/http_client.h"
#include "platform/http/json_body.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <limits>

using platform::http::JsonBody;
using platform::http::JsonBodyList;
using platform::http::JsonBodyValue;

// Qt Test cases for the JSON body types, most of them tables: a function ending in _data fills the
// rows, and the test of the same name runs once per row and fetches the columns by name. Member
// order and indentation are held against literal bytes or name lists, while content and scalar
// text are held against what Qt's own JSON classes give for the same input. Two tests go through
// the HTTP client to a fake service, one for the request body and one for the reply. The tests
// share no state. The metatype declarations let the body types serve as table columns.
Q_DECLARE_METATYPE(JsonBody)
Q_DECLARE_METATYPE(JsonBodyValue)

class JsonBodyTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs these slots by name: the one ending in _data is run first to supply rows and
    // is not a test itself, so both must be renamed together.
    void writtenInOrder_data();
    void writtenInOrder();
    void scalarsAsQtWritesThem_data();
    void scalarsAsQtWritesThem();
    void realsKeepAFraction_data();
    void realsKeepAFraction();
    void insertReplacesInPlace();
    void fromObjectPutsNamedMembersFirst();
    void comparesOrder();
    void readsAsQtJson();
    void sentAsBuilt();
    void parsedInTheTextsOrder_data();
    void parsedInTheTextsOrder();
    void parsedScalarsAsQtReadsThem_data();
    void parsedScalarsAsQtReadsThem();
    void parseRefuses_data();
    void parseRefuses();
    void replyReadInOrder();
    void writtenIndented_data();
    void writtenIndented();
};

void JsonBodyTest::writtenInOrder_data() {
    QTest::addColumn<JsonBody>("body");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << JsonBody() << QByteArray("{}");
    QTest::newRow("insertion order, not sorted")
        << JsonBody{{"turn", 3}, {"speaker", "S1"}, {"is_subject", false}, {"by", "helper"}}
        << QByteArray(R"({"turn":3,"speaker":"S1","is_subject":false,"by":"helper"})");
    // A null member is written out, not dropped, whether it is given as nullptr or as
    // QJsonValue::Null.
    QTest::newRow("null members") << JsonBody{{"mode", "self"}, {"assisted_by", nullptr}, {"x", QJsonValue::Null}}
                                  << QByteArray(R"({"mode":"self","assisted_by":null,"x":null})");
    QTest::newRow("nested body and list of bodies")
        << JsonBody{{"theme", "Lake"},
                    {"participants", JsonBodyList{JsonBody{{"share_code", "K-1"}}, JsonBody{{"email", "a@x.org"}}}},
                    {"sealed", JsonBody{{"epk", "e"}, {"ct", "c"}, {"ctx", "share|k|1|2"}}}}
        << QByteArray(R"({"theme":"Lake","participants":[{"share_code":"K-1"},{"email":"a@x.org"}],)"
                      R"("sealed":{"epk":"e","ct":"c","ctx":"share|k|1|2"}})");
    // QJsonObject sorts its keys, so purpose, though listed first, comes out after not_before.
    // Only the outer body keeps insertion order here.
    QTest::newRow("a Qt object inside keeps its own order")
        << JsonBody{{"z", 1}, {"terms", QJsonObject{{"purpose", "date"}, {"not_before", "2031"}}}}
        << QByteArray(R"({"z":1,"terms":{"not_before":"2031","purpose":"date"}})");
    QTest::newRow("empty list and texts")
        << JsonBody{{"about_people", JsonBodyList()}, {"ids", JsonBodyList::fromStringList({"b", "a"})}}
        << QByteArray(R"({"about_people":[],"ids":["b","a"]})");
    // Quotes, backslashes and newlines are escaped, while é and ë go out as plain UTF-8. The
    // expected text is not a raw literal, so each backslash in the output is doubled here.
    QTest::newRow("escapes in names and texts")
        << JsonBody{{"a\"b", "line\n\"quoted\"\\"}, {"é", "Zoë"}}
        << QByteArray("{\"a\\\"b\":\"line\\n\\\"quoted\\\"\\\\\",\"é\":\"Zoë\"}");
}

void JsonBodyTest::writtenInOrder() {
    QFETCH(JsonBody, body);
    QFETCH(QByteArray, text);
    QCOMPARE(body.toJson(), text);
    // Whatever the order, it is JSON that reads back to the same content.
    QJsonParseError error;
    // QJsonObject ignores the order in which members were put in, so this comparison covers names
    // and values only. The byte comparison above covers the order.
    const QJsonDocument read = QJsonDocument::fromJson(body.toJson(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(read.object(), body.toObject());
}

void JsonBodyTest::scalarsAsQtWritesThem_data() {
    QTest::addColumn<JsonBodyValue>("value");
    QTest::addColumn<QJsonValue>("qt");
    QTest::newRow("int") << JsonBodyValue(7) << QJsonValue(7);
    QTest::newRow("negative") << JsonBodyValue(-12) << QJsonValue(-12);
    // The cast comes before the shift because shifting a 32-bit int by 53 is undefined. The value,
    // 9007199254740992, is the end of the range in which a double holds every integer.
    QTest::newRow("64-bit") << JsonBodyValue(qint64(1) << 53) << QJsonValue(qint64(1) << 53);
    // In C++ long is a type of its own beside int and long long, so this row also shows that a
    // long converts without an ambiguous overload.
    QTest::newRow("long") << JsonBodyValue(long(150)) << QJsonValue(150);
    QTest::newRow("double") << JsonBodyValue(52.521) << QJsonValue(52.521);
    QTest::newRow("whole double") << JsonBodyValue(4.0) << QJsonValue(4.0);
    QTest::newRow("tiny") << JsonBodyValue(1e-7) << QJsonValue(1e-7);
    QTest::newRow("true") << JsonBodyValue(true) << QJsonValue(true);
    QTest::newRow("text") << JsonBodyValue("x\ty") << QJsonValue(QStringLiteral("x\ty"));
    QTest::newRow("control character") << JsonBodyValue(QStringLiteral("\x01")) << QJsonValue(QStringLiteral("\x01"));
    QTest::newRow("null") << JsonBodyValue() << QJsonValue(QJsonValue::Null);
    QTest::newRow("Qt array") << JsonBodyValue(QJsonArray{1, "a", QJsonObject{{"b", 2}, {"a", 1}}})
                              << QJsonValue(QJsonArray{1, "a", QJsonObject{{"b", 2}, {"a", 1}}});
}

void JsonBodyTest::scalarsAsQtWritesThem() {
    QFETCH(JsonBodyValue, value);
    QFETCH(QJsonValue, qt);
    // QJsonDocument holds only an array or an object at the top, so the scalar is wrapped in an
    // array and the brackets are cut off again: [7] has three bytes, and mid(1, 1) leaves 7.
    const QByteArray wrapped = QJsonDocument(QJsonArray{qt}).toJson(QJsonDocument::Compact);
    QCOMPARE(value.toJson(), wrapped.mid(1, wrapped.size() - 2));
    QCOMPARE(value.toJsonValue(), qt);
}

void JsonBodyTest::realsKeepAFraction_data() {
    QTest::addColumn<double>("number");
    QTest::addColumn<QByteArray>("suffix"); // after what a plain double writes
    QTest::newRow("zero") << 0.0 << QByteArray(".0");
    QTest::newRow("whole") << 12.0 << QByteArray(".0");
    QTest::newRow("negative whole") << -3.0 << QByteArray(".0");
    QTest::newRow("fraction") << 52.521 << QByteArray();
    QTest::newRow("exponent") << 1e-7 << QByteArray();
    // Very large and very small numbers are expected exactly as the plain double writes them,
    // since a .0 after an exponent would not be a JSON number.
    QTest::newRow("large") << 1e21 << QByteArray();
    // Qt writes a value that is not finite as null, so a suffix here would give null.0, which is
    // not JSON.
    QTest::newRow("not a number") << std::nan("") << QByteArray();
}

void JsonBodyTest::realsKeepAFraction() {
    QFETCH(double, number);
    QFETCH(QByteArray, suffix);
    const QByteArray plain = JsonBodyValue(number).toJson();
    // The expected text is built from the plain output, so the test pins the suffix and not the
    // digits: 12.0 is plainly 12 and as a real 12.0.
    QCOMPARE(JsonBodyValue::real(number).toJson(), plain + suffix);
    QCOMPARE(JsonBody({{"x", JsonBodyValue::real(number)}}).toJson(), "{\"x\":" + plain + suffix + "}");
    // The fraction is a matter of text only, and the value read back must be the same. NaN is left
    // out because it does not equal itself.
    if (std::isfinite(number)) QCOMPARE(JsonBodyValue::real(number).toJsonValue(), JsonBodyValue(number).toJsonValue());
}

void JsonBodyTest::insertReplacesInPlace() {
    JsonBody body{{"a", 1}, {"b", 2}};
    body.insert(QStringLiteral("c"), 3);
    body.insert(QStringLiteral("a"), 10); // keeps its place
    QCOMPARE(body.toJson(), QByteArray(R"({"a":10,"b":2,"c":3})"));
    QCOMPARE(body.keys(), (QStringList{"a", "b", "c"}));
    // Removing the middle member leaves the others in their order, so a and c close up.
    body.remove(QStringLiteral("b"));
    QCOMPARE(body.toJson(), QByteArray(R"({"a":10,"c":3})"));
    QVERIFY(body.contains(QStringLiteral("c")));
    QVERIFY(!body.contains(QStringLiteral("b")));
    // A missing name gives Undefined, which differs from the Null of a member that is there and
    // holds null.
    QCOMPARE(body.value(QStringLiteral("b")), QJsonValue(QJsonValue::Undefined));
    // A name given twice in the list keeps its first place and its last value.
    QCOMPARE((JsonBody{{"x", 1}, {"y", 2}, {"x", 3}}).toJson(), QByteArray(R"({"x":3,"y":2})"));
}

void JsonBodyTest::fromObjectPutsNamedMembersFirst() {
    const QJsonObject sealed{{"ctx", "c|1"}, {"ct", "CT"}, {"epk", "E"}, {"extra", 1}};
    // The object itself holds its keys sorted as ct, ctx, epk, extra. The named ones are taken in
    // the order of the list, and whatever the list does not name follows, here extra.
    QCOMPARE(JsonBody::fromObject(sealed, {"epk", "ct", "ctx"}).toJson(),
             QByteArray(R"({"epk":"E","ct":"CT","ctx":"c|1","extra":1})"));
    QCOMPARE(JsonBody::fromObject(sealed).toJson(), QJsonDocument(sealed).toJson(QJsonDocument::Compact));
    // A named member the object lacks is not made up.
    QCOMPARE(JsonBody::fromObject(QJsonObject{{"b", 1}}, {"a", "b"}).toJson(), QByteArray(R"({"b":1})"));
}

void JsonBodyTest::comparesOrder() {
    // The inner parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces.
    QVERIFY((JsonBody{{"a", 1}, {"b", 2}}) == (JsonBody{{"a", 1}, {"b", 2}}));
    QVERIFY(!((JsonBody{{"a", 1}, {"b", 2}}) == (JsonBody{{"b", 2}, {"a", 1}})));
    // Both sides would be written as the same text, yet they are unequal: a nested body and a Qt
    // object count as different kinds of value.
    QVERIFY(!((JsonBody{{"a", JsonBody{{"x", 1}}}}) == (JsonBody{{"a", QJsonObject{{"x", 1}}}})));
    QVERIFY((JsonBody{{"a", JsonBodyList{1, "b"}}}) == (JsonBody{{"a", JsonBodyList{1, "b"}}}));
}

void JsonBodyTest::readsAsQtJson() {
    const JsonBody body{{"n", JsonBody{{"b", 1}, {"a", JsonBodyList{JsonBody{{"y", true}}}}}}};
    // Reading through value() turns nested bodies and lists into Qt objects and arrays, so their
    // order is lost: b, a in the body becomes a, b in the keys below.
    QCOMPARE(body.value(QStringLiteral("n")),
             QJsonValue(QJsonObject{{"a", QJsonArray{QJsonObject{{"y", true}}}}, {"b", 1}}));
    QCOMPARE(body.toObject().value(QStringLiteral("n")).toObject().keys(), (QStringList{"a", "b"}));
}

void JsonBodyTest::sentAsBuilt() {
    standin::FakeService fake(standin::FakeService::Fallback::NotFound);
    // The reply is set up under /v1/thing while the request names only /thing, so the prefix has
    // to be added on the way for the two to meet.
    fake.replyJson("POST", "/v1/thing", 200, QJsonObject{});
    platform::http::ClientOptions options;
    options.baseUrl = QUrl(fake.baseUrl());
    platform::http::HttpClient client(options);
    platform::http::Request request;
    request.method = "POST";
    request.path = QStringLiteral("/thing");
    request.body = JsonBody{{"z", 1}, {"a", JsonBody{{"y", 2}, {"b", 3}}}};
    // The task is run before the fake is asked for its last request. The reply is dropped because
    // only what was sent matters, and the request is moved from and must not be used afterwards.
    testsupport::runTask(client.send(std::move(request)));
    // z before a, and y before b, show that the body did not pass through a QJsonObject, which
    // would have sorted both levels.
    QCOMPARE(fake.lastRequest().body, QByteArray(R"({"z":1,"a":{"y":2,"b":3}})"));
    QCOMPARE(fake.lastRequest().header("Content-Type"), QByteArray("application/json"));
}

void JsonBodyTest::parsedInTheTextsOrder_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("not alphabetical") << QByteArray(R"({"plain":1,"family":2,"child":3})")
                                      << QStringList{"plain", "family", "child"};
    QTest::newRow("blanks around") << QByteArray(" \n {\"b\" : true , \"a\":null}\t") << QStringList{"b", "a"};
    // The names come out as z, y, and the comparison with Qt's reading in the test checks which of
    // the two values z keeps.
    QTest::newRow("a name twice keeps its first place")
        << QByteArray(R"({"z":1,"y":2,"z":3})") << QStringList{"z", "y"};
    QTest::newRow("empty") << QByteArray("{}") << QStringList{};
}

void JsonBodyTest::parsedInTheTextsOrder() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, names);
    const std::optional<JsonBodyValue> parsed = JsonBodyValue::parse(text);
    // QVERIFY returns from the test when it fails, so the dereferences below are reached only with
    // a parsed value that is an object.
    QVERIFY(parsed);
    QVERIFY(parsed->body());
    QCOMPARE(parsed->body()->keys(), names);
    // The same content as Qt reads.
    QCOMPARE(parsed->toJsonValue(), QJsonValue(QJsonDocument::fromJson(text).object()));
}

void JsonBodyTest::parsedScalarsAsQtReadsThem_data() {
    QTest::addColumn<QByteArray>("text");
    // In the raw literal \n stays a backslash and an n, so the parser meets a JSON escape and the
    // writer has to produce it again.
    QTest::newRow("nested, in order, back to the same text")
        << QByteArray(R"({"z":{"y":[{"d":1,"c":2},"x",null],"b":false},"a":"é\n"})");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it survives only if it is kept
    // as a 64-bit integer.
    QTest::newRow("integers and reals") << QByteArray(R"([0,-7,9007199254740993,1.5,1e3,-0.25])");
    // This is 2^64, one more than the largest unsigned 64-bit number, so it has to be read as a
    // double, as Qt does.
    QTest::newRow("a number past 64 bits") << QByteArray("[18446744073709551616]");
    QTest::newRow("a scalar alone") << QByteArray(R"("text")");
}

// Value and number type are checked apart: toVariant gives a different type for an integer and a
// double, which catches a 0 that comes back as a real although the values are equal.
void JsonBodyTest::parsedScalarsAsQtReadsThem() {
    QFETCH(QByteArray, text);
    const std::optional<JsonBodyValue> parsed = JsonBodyValue::parse(text);
    QVERIFY(parsed);
    const QJsonValue qt = QJsonDocument::fromJson("[" + text + "]").array().first();
    QCOMPARE(parsed->toJsonValue(), qt);
    // Integers stay integers, as the strict readers expect of Qt's own parse.
    if (qt.isArray())
        for (qsizetype i = 0; i < qt.toArray().size(); ++i)
            QCOMPARE(parsed->toJsonValue().toArray().at(i).toVariant().typeId(),
                     qt.toArray().at(i).toVariant().typeId());
    // The same bytes are asked only of the row that is an object. It has no blanks between its
    // tokens, so compact writing can give it back unchanged.
    if (text.startsWith('{')) QCOMPARE(parsed->toJson(), text);
}

void JsonBodyTest::parseRefuses_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("cut off") << QByteArray(R"({"a":)");
    QTest::newRow("two values") << QByteArray("{} {}");
    // The byte 0xff occurs nowhere in valid UTF-8.
    QTest::newRow("not UTF-8") << QByteArray("[\"\xff\"]");
    // The brackets match, so depth is the only reason to refuse: 1025 levels is one more than the
    // 1024 that the test below requires to be read.
    QTest::newRow("too deep") << QByteArray(1025, '[') + QByteArray(1025, ']');
}

void JsonBodyTest::parseRefuses() {
    QFETCH(QByteArray, text);
    QString error;
    // The error text is optional. This call passes a string and expects it to be filled, while the
    // deep one below passes none.
    QVERIFY(!JsonBodyValue::parse(text, &error));
    QVERIFY(!error.isEmpty());
    // As deep as Qt's parser goes is still read.
    QVERIFY(JsonBodyValue::parse(QByteArray(1024, '[') + QByteArray(1024, ']')));
}

void JsonBodyTest::replyReadInOrder() {
    standin::FakeService fake(standin::FakeService::Fallback::NotFound);
    // The reply is given as text because a QJsonObject would sort child before plain and leave no
    // order to check.
    fake.reply("GET", "/v1/thing",
               standin::Reply::text(200, R"({"plain":{"text":"t","label":"l"},"child":{}})", "application/json"));
    platform::http::ClientOptions options;
    options.baseUrl = QUrl(fake.baseUrl());
    platform::http::HttpClient client(options);
    platform::http::Request request;
    // No method is set, so the request must default to GET to match the reply above.
    request.path = QStringLiteral("/thing");
    const platform::http::Response response = testsupport::runTask(client.send(std::move(request)));
    const JsonBodyValue read = response.orderedJson();
    QVERIFY(read.body());
    QCOMPARE(read.body()->keys(), (QStringList{"plain", "child"}));
    // The order must hold below the top level too: the first member is a name and value pair, and
    // its value is again a body with text before label.
    QCOMPARE(read.body()->members().first().second.body()->keys(), (QStringList{"text", "label"}));
}

void JsonBodyTest::writtenIndented_data() {
    QTest::addColumn<JsonBodyValue>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("members in order, two blanks a level")
        << JsonBodyValue(JsonBody{{"resourceType", "Bundle"}, {"entry", JsonBodyList{JsonBody{{"id", "x"}}}}})
        << QByteArray("{\n  \"resourceType\": \"Bundle\",\n  \"entry\": [\n    {\n      \"id\": \"x\"\n    }\n  ]\n}");
    // Empty objects and lists stay on one line, without a break between their brackets.
    QTest::newRow("empty object and list") << JsonBodyValue(JsonBody{{"a", JsonBody()}, {"b", JsonBodyList()}})
                                           << QByteArray("{\n  \"a\": {},\n  \"b\": []\n}");
    QTest::newRow("a Qt object inside") << JsonBodyValue(JsonBodyList{QJsonObject{{"k", 1.5}}})
                                        << QByteArray("[\n  {\n    \"k\": 1.5\n  }\n]");
    QTest::newRow("a scalar") << JsonBodyValue("x") << QByteArray(R"("x")");
}

void JsonBodyTest::writtenIndented() {
    QFETCH(JsonBodyValue, value);
    QFETCH(QByteArray, text);
    // The argument is the number of blanks per level. The expected texts end without a newline,
    // unlike Qt's own indented output.
    QCOMPARE(value.toIndentedJson(2), text);
}

// The generated main creates a QCoreApplication, so the HTTP tests have an event loop without
// needing a display. The moc output is included below because the Q_OBJECT class is defined in a
// source file, not a header.
QTEST_GUILESS_MAIN(JsonBodyTest)
#include "tst_json_body.moc"
