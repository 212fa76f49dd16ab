// The consent map's records and texts: kinds split from the dialog's text, the
// destination of an outside app, the grant body with its optional members in order,
// labels of unknown ids, the pathway and decision rows' texts and the chain's verdict.

#include "tools/consent_records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// Checks, without a server, the functions that turn a dialog choice into a grant body and the
// service's JSON into the consent map's texts. Tests with a _data slot run once for each row, and
// the JSON goes through fromJson before the finished text is compared whole, so separators, blanks
// and order all count. The label and decision row tests share the map built here, whose nodes are
// two modules and one outside app. Its family node leaves out enabled and external, so reading
// that node depends on the defaults of fromJson.
ConsentMap twoModules() {
    return ConsentMap::fromJson(QJsonObject{
        {"nodes", QJsonArray{QJsonObject{{"id", "record"}, {"label", "Your record"}, {"enabled", true}},
                             QJsonObject{{"id", "external:vault"}, {"label", "Vault app"}, {"external", true}},
                             QJsonObject{{"id", "family"}, {"label", "Family circle"}}}}});
}

} // namespace

class ConsentRecordsTest : public QObject {
    Q_OBJECT

private slots:
    void kindsAreSplitTrimmedAndEmptyPartsDropped_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("kinds");
        // The commas cut this into "record.story", "", " x " and "". Trimming turns " x " into "x"
        // and the two empty parts go, which leaves two kinds.
        QTest::newRow("empty part, blanks, trailing comma") << "record.story,, x ," << QStringList{"record.story", "x"};
        QTest::newRow("empty text") << "" << QStringList{};
        // All four parts here are blank or empty. Trimming has to come before the test for
        // emptiness, or parts holding one blank would be kept as kinds.
        QTest::newRow("only commas and blanks") << " , ,, " << QStringList{};
        // The kinds stay in the order typed, neither sorted nor regrouped, because that order is
        // also the order of categories in the grant body.
        QTest::newRow("order kept") << "b, a ,c" << QStringList{"b", "a", "c"};
    }
    void kindsAreSplitTrimmedAndEmptyPartsDropped() {
        QFETCH(QString, text);
        QFETCH(QStringList, kinds);
        QCOMPARE(consent_map::kindsFrom(text), kinds);
    }

    void destinationPrefersTheOutsideApp_data() {
        QTest::addColumn<QString>("outside");
        QTest::addColumn<QString>("destination");
        // The id is trimmed before "external:" goes in front, so a blank never ends up inside the
        // destination.
        QTest::newRow("blanks around") << " therapy_app "
                                       << "external:therapy_app";
        // Blanks alone count as no outside app. Without trimming first, the destination would be
        // "external:" followed by blanks instead of the chosen module.
        QTest::newRow("only blanks") << "   "
                                     << "family";
        QTest::newRow("empty") << ""
                               << "family";
    }
    void destinationPrefersTheOutsideApp() {
        QFETCH(QString, outside);
        QFETCH(QString, destination);
        // "family" is the chosen module in all rows, and it comes back only when the outside app's
        // text holds nothing but blanks or is empty.
        QCOMPARE(consent_map::destinationFor(outside, QStringLiteral("family")), destination);
    }

    void grantBodyHoldsItsMembersInOrder_data() {
        QTest::addColumn<bool>("afterRelease");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("json");
        // The common start is left without its closing brace, so each row can append its optional
        // members and then close the object.
        const QByteArray head = R"({"source_module":"record","destination":"external:therapy_app",)"
                                R"("categories":["record.story","x"],"transitive":true)";
        // An unset condition and an empty password leave their members out altogether; they are
        // not sent as null, false or "".
        QTest::newRow("no condition, no password") << false << "" << head + "}";
        QTest::newRow("after release") << true << "" << head + R"(,"condition":{"released":true}})";
        // Blanks may belong to a password, so it travels as typed, unlike the outside app's id and
        // the kinds, which are trimmed.
        QTest::newRow("password as typed, not trimmed") << false << " s3cret " << head + R"(,"password":" s3cret "})";
        QTest::newRow("both") << true << "pw" << head + R"(,"condition":{"released":true},"password":"pw"})";
    }
    void grantBodyHoldsItsMembersInOrder() {
        QFETCH(bool, afterRelease);
        QFETCH(QString, password);
        QFETCH(QByteArray, json);
        // Both a module and an outside app are chosen here. The outside app wins, which is why the
        // expected destination is "external:therapy_app" and not "family".
        const PathwayChoice choice{.from = "record",
                                   .to = "family",
                                   .outsideApp = " therapy_app ",
                                   .kinds = "record.story,, x ,",
                                   .transitive = true,
                                   .afterRelease = afterRelease,
                                   .password = password};
        // The bytes are compared rather than parsed objects, since QJsonObject sorts its keys and
        // would hide a change in member order.
        QCOMPARE(consent_map::grantBody(choice).toJson(), json);
    }

    void anEmptyKindsTextSendsAnEmptyList() {
        // Members not named here take their defaults: no outside app, so the module itself is the
        // destination, and transitive false, which is still written out. The empty kinds text
        // gives an empty categories list, not a missing member.
        const PathwayChoice choice{.from = "record", .to = "record", .kinds = ""};
        QCOMPARE(consent_map::grantBody(choice).toJson(),
                 QByteArray(R"({"source_module":"record","destination":"record","categories":[],"transitive":false})"));
    }

    void labelsFallBackToTheId() {
        const ConsentMap map = twoModules();
        QCOMPARE(map.label("record"), QStringLiteral("Your record"));
        QCOMPARE(map.label("external:vault"), QStringLiteral("Vault app")); // outside apps too
        QCOMPARE(map.label("ghost"), QStringLiteral("ghost"));
        // The node flagged external is left out although it has a label, and family counts as a
        // module without any external member. The ids keep the order of the nodes.
        QCOMPARE(map.moduleIds(), (QStringList{"record", "family"}));
    }

    void pathwaySubtitle_data() {
        QTest::addColumn<QJsonObject>("token");
        QTest::addColumn<QString>("subtitle");
        // A missing transitive reads as false and adds "not passed on". The active state itself
        // adds nothing to the text.
        QTest::newRow("plain") << QJsonObject{{"categories", QJsonArray{"a", "b"}}, {"state", "active"}}
                               << "a, b \u00b7 not passed on";
        QTest::newRow("transitive, no expiry")
            << QJsonObject{{"categories", QJsonArray{"a"}}, {"transitive", true}} << "a";
        // A member of the condition that is true shows only its key, hence "released". Transitive
        // is true, so no remark about passing on follows.
        QTest::newRow("dormant with an object condition") << QJsonObject{{"categories", QJsonArray{"a"}},
                                                                         {"state", "dormant"},
                                                                         {"condition", QJsonObject{{"released", true}}},
                                                                         {"transitive", true}}
                                                          << "a \u00b7 waits for: released";
        // With all parts present the order is fixed: kinds, what it waits for, "not passed on",
        // then the last day written out from the ISO date.
        QTest::newRow("dormant with a text condition, expiring")
            << QJsonObject{{"categories", QJsonArray{"a"}},
                           {"state", "dormant"},
                           {"condition", "after release"},
                           {"valid_until", "2031-03-04"}}
            << "a \u00b7 waits for: after release \u00b7 not passed on \u00b7 until Mar 4, 2031";
        // With no kinds and nothing to remark on, the text is empty and has no stray separator.
        QTest::newRow("no kinds") << QJsonObject{{"transitive", true}} << "";
    }
    void pathwaySubtitle() {
        QFETCH(QJsonObject, token);
        QFETCH(QString, subtitle);
        QCOMPARE(consent_map::pathwaySubtitle(ConsentToken::fromJson(token)), subtitle);
    }

    void conditionText_data() {
        QTest::addColumn<QJsonValue>("condition");
        QTest::addColumn<QString>("text");
        // A default QJsonValue is null, which is how an absent condition arrives here.
        QTest::newRow("absent") << QJsonValue() << "";
        QTest::newRow("text") << QJsonValue("released") << "released";
        // A true value shows its key alone, any other kind here shows "key: value". QJsonObject
        // iterates by sorted key, so after_days comes before released.
        QTest::newRow("object") << QJsonValue(QJsonObject{{"after_days", 30}, {"released", true}})
                                << "after_days: 30, released";
        // Elements follow the same rules as a single condition, so the nested object becomes
        // "released" before the parts are joined with commas.
        QTest::newRow("list") << QJsonValue(QJsonArray{"a", QJsonObject{{"released", true}}}) << "a, released";
    }
    void conditionText() {
        QFETCH(QJsonValue, condition);
        QFETCH(QString, text);
        QCOMPARE(consent_map::conditionText(condition), text);
    }

    void decisionRows_data() {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QString>("title");
        // The star is replaced by "all" only as a destination; as a category it is shown as it
        // came.
        QTest::newRow("every destination")
            << QJsonObject{{"kind", "module"}, {"source", "record"}, {"destination", "*"}, {"category", "*"}}
            << "module: Your record \u2192 all \u00b7 *";
        QTest::newRow("unknown source shown as its id")
            << QJsonObject{{"kind", "grant"}, {"source", "ghost"}, {"destination", "family"}, {"category", "x"}}
            << "grant: ghost \u2192 Family circle \u00b7 x";
    }
    void decisionRows() {
        QFETCH(QJsonObject, entry);
        QFETCH(QString, title);
        QCOMPARE(consent_map::logTitle(twoModules(), ConsentLogEntry::fromJson(entry)), title);
    }

    void decisionSubtitle() {
        // Noon UTC falls on January 5 for offsets from -12 up to just under +12 hours, so the
        // expected date hardly depends on the machine's time zone.
        const ConsentLogEntry e =
            ConsentLogEntry::fromJson(QJsonObject{{"reason", "Revoked by you"}, {"at", "2026-01-05T12:00:00Z"}});
        QCOMPARE(consent_map::logSubtitle(e), QStringLiteral("Revoked by you \u00b7 Jan 5, 2026"));
    }

    void verdict_data() {
        QTest::addColumn<QJsonObject>("verify");
        QTest::addColumn<QString>("text");
        // The leading blank is part of the expected text in all three rows, so the verdict can
        // follow other words directly.
        QTest::newRow("intact") << QJsonObject{{"valid", true}, {"entries", 37}} << " intact (37 entries)";
        QTest::newRow("broken") << QJsonObject{{"valid", false}, {"entries", 12}, {"broken_at", 7}}
                                << " chain broken at 7";
        // An empty verify object must not read as intact: a missing valid counts as false, and
        // with no broken_at the text ends after "at ".
        QTest::newRow("no verdict") << QJsonObject{} << " chain broken at ";
    }
    void verdict() {
        QFETCH(QJsonObject, verify);
        QFETCH(QString, text);
        QCOMPARE(consent_map::verdictText(ConsentLog::fromJson(QJsonObject{{"verify", verify}})), text);
    }
};

QTEST_GUILESS_MAIN(ConsentRecordsTest)
#include "tst_consent_records.moc"
