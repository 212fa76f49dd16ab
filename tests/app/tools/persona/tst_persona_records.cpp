// The persona's records without widgets: the e-mail list, the review date, the consent
// form's body (member order, the password only when typed, the modalities), the status
// copy and the texts of a reply.

#include "tools/persona_records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {
// Checks the persona helpers as plain calls, JSON or typed text in and text, dates or bytes out,
// so no window or service takes part. Slots ending in _data fill a table, and QTest runs the slot
// of the same name once per row. The JSON inputs go through parse(), which gives an empty object
// for malformed text, so a typo in a row shows up as absent members and not as a parse error.
QJsonObject parse(const char *json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }
} // namespace

class TestPersonaRecords : public QObject {
    Q_OBJECT

private slots:
    void emails_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QStringList>("emails");
        // The parts between the commas are an empty one, " a@x ", a lone space and "b@y"; trimming
        // them and dropping the empty ones leaves two addresses.
        QTest::newRow("spaces, a leading comma and an empty part") << ", a@x , ,b@y" << QStringList{"a@x", "b@y"};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("only commas") << " , ,," << QStringList{};
        QTest::newRow("one") << "ann@example.org" << QStringList{"ann@example.org"};
    }
    void emails() {
        QFETCH(QString, field);
        QFETCH(QStringList, emails);
        QCOMPARE(persona::emailsFrom(field), emails);
    }

    void reviewDateIsAYearAhead() {
        const QDateTime now(QDate(2026, 12, 15), QTime(10, 0));
        QCOMPARE(persona::defaultReviewDate(now), QDate(2027, 12, 15));
        // 365 days, not a calendar year: across a leap day it ends a day earlier.
        QCOMPARE(persona::defaultReviewDate(QDateTime(QDate(2027, 3, 1), QTime(10, 0))), QDate(2028, 2, 29));
        // The limit is ten times 365 days, again not calendar years: from 2026-12-15 it passes
        // three leap days and ends on 2036-12-12.
        QCOMPARE(persona::lastReviewDate(now), now.addDays(3650).date());
    }

    void formBody_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("voice");
        QTest::addColumn<QByteArray>("sent");
        // The bytes are compared whole, so member order counts. A QJsonObject would sort its
        // members by name and put "capacity_affirmed" first, which is not the order expected here.
        QTest::newRow("no password, text only")
            << "" << false
            << QByteArray(R"({"family":true,"emails":["a@x","b@y"],"states":["shared","preview"],)"
                          R"("modalities":["text"],"review_on":"2027-12-15","capacity_affirmed":true,)"
                          R"("signature_name":"Ada Lovelace"})");
        // The password keeps its outer spaces, since they may be part of it, while the signature
        // name is trimmed from "  Ada Lovelace ".
        QTest::newRow("password with spaces, voice")
            << " pw 1 " << true
            << QByteArray(R"({"family":true,"emails":["a@x","b@y"],"states":["shared","preview"],)"
                          R"("modalities":["text","voice"],"review_on":"2027-12-15","capacity_affirmed":true,)"
                          R"("signature_name":"Ada Lovelace","password":" pw 1 "})");
    }
    void formBody() {
        QFETCH(QString, password);
        QFETCH(bool, voice);
        QFETCH(QByteArray, sent);
        PersonaConsentForm form;
        form.family = true;
        form.emails = persona::emailsFrom(QStringLiteral(", a@x , ,b@y"));
        form.states = {QStringLiteral("shared"), QStringLiteral("preview")};
        form.voice = voice;
        form.reviewOn = QDate(2027, 12, 15);
        form.capacityAffirmed = true;
        form.signatureName = QStringLiteral("  Ada Lovelace ");
        form.password = password;
        QCOMPARE(form.toJson().toJson(), sent);
    }

    void statusCopy_data() {
        QTest::addColumn<QJsonObject>("status");
        QTest::addColumn<bool>("hasState");
        QTest::addColumn<QString>("banner");
        // "not_consented" counts as having no state, just as an absent member does, yet its label
        // still becomes the banner. The standard sentence appears when there is no label.
        QTest::newRow("not consented") << parse(R"({"state":"not_consented","label":"Off"})") << false << "Off";
        QTest::newRow("absent state") << QJsonObject{} << false
                                      << "AI persona \u2014 generated, not a real person speaking.";
        QTest::newRow("active with label")
            << parse(R"({"state":"active","label":"Your persona, an AI"})") << true << "Your persona, an AI";
    }
    void statusCopy() {
        QFETCH(QJsonObject, status);
        QFETCH(bool, hasState);
        QFETCH(QString, banner);
        const persona::StatusCopy copy = persona::StatusCopy::fromJson(status);
        QCOMPARE(copy.state.has_value(), hasState);
        QCOMPARE(persona::bannerText(copy), banner);
    }

    void consentIsActiveOnlyWhenTrue() {
        QVERIFY(persona::isActive(parse(R"({"active":true})")));
        QVERIFY(!persona::isActive(parse(R"({"active":false})")));
        // A string is not coerced to a boolean, so an unexpected type reads as no consent.
        QVERIFY(!persona::isActive(parse(R"({"active":"yes"})")));
        QVERIFY(!persona::isActive(QJsonObject{}));
    }

    void replyTexts() {
        // 0.876 is 87.6 percent and is rounded, not cut, to 88.
        QCOMPARE(persona::supportText(parse(R"({"score":0.876})")), QStringLiteral("support 88%"));
        // A sentence without a tier falls back to 5.
        QCOMPARE(persona::supportTier(parse(R"({"text":"x"})")), 5);
        QCOMPARE(persona::supportTier(parse(R"({"support_tier":1})")), 1);
        QCOMPARE(persona::passageSubtitle(parse(R"({"title":"The mill"})")), QStringLiteral("The mill"));
        QCOMPARE(persona::passageSubtitle(parse(R"({"title":"The mill","audio_start":12.5})")),
                 QStringLiteral("The mill \u00b7 verified recording at 12.5s"));
        // The fallback's answer wins over the reason, which is used when there is no fallback.
        QCOMPARE(persona::plainAnswer(parse(R"({"persona":false,"fallback":{"answer":"A"},"reason":"R"})")),
                 QStringLiteral("A"));
        QCOMPARE(persona::plainAnswer(parse(R"({"persona":false,"reason":"R"})")), QStringLiteral("R"));
        // A null QString compares equal to an empty one, so this accepts either.
        QCOMPARE(persona::plainAnswer(parse(R"({"persona":false})")), QString());
    }
};

QTEST_GUILESS_MAIN(TestPersonaRecords)
#include "tst_persona_records.moc"
