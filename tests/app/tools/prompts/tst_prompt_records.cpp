// The adaptive prompts' records without widgets: the confirmation of a saved answer,
// the level card's line, the modality hints, the notice without a question, and the
// pace settings read from the state (defaults, values out of range, topics opened) and
// written as the settings body.

#include "tools/prompt_records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {
// fromJson() gets no error pointer, so malformed text gives an empty object instead of a failure.
// A typo in a row's JSON would therefore test the defaults, not the case the row names.
QJsonObject parse(const char *json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }
} // namespace

class TestPromptRecords : public QObject {
    Q_OBJECT

private slots:
    void answerMessage_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("message");
        // The count comes from the length of the stories array: two entries give "2 stories", a
        // single one gives "1 story". The column holds QString, and QTest reads a plain literal
        // streamed into a row as UTF-8, which is how the dash survives.
        QTest::newRow("two stories") << parse(R"({"assembled":{"stories":[{"id":"s1"},{"id":"s2"}]}})")
                                     << "Saved \u2014 2 stories added from your words.";
        QTest::newRow("one story") << parse(R"({"assembled":{"stories":[{"id":"s1"}]}})")
                                   << "Saved \u2014 1 story added from your words.";
        QTest::newRow("no stories") << parse(R"({"assembled":{"stories":[]}})") << "Saved in your own words.";
        // A reply without "assembled" has to read the same as one with an empty stories list, so
        // neither key may be required.
        QTest::newRow("nothing assembled") << QJsonObject{} << "Saved in your own words.";
        // This reply also holds one story, which alone would give "1 story added". The row fixes
        // the precedence: a message in the reply replaces the counted sentence.
        QTest::newRow("the service's message wins")
            << parse(R"({"message":"Kept for later.","assembled":{"stories":[{"id":"s1"}]}})") << "Kept for later.";
    }
    void answerMessage() {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, message);
        QCOMPARE(prompts::answerMessage(reply), message);
    }

    void levelProgress_data() {
        QTest::addColumn<QJsonObject>("state");
        QTest::addColumn<QString>("line");
        // An empty state has no "next_level", and that absence means there is nothing left to
        // open.
        QTest::newRow("every topic open") << QJsonObject{} << "Every topic is open.";
        // Part days round up, not to the nearest: 2.2 becomes 3, where ordinary rounding would
        // promise 2.
        QTest::newRow("days rounded up") << parse(R"({"next_level":{"answers_needed":3,"days_needed":2.2}})")
                                         << "Deeper topics open after 3 more answers and 3 more days. You can open "
                                            "any topic yourself.";
        // Zero days drops the whole "and ... more days" phrase instead of printing a 0. The next
        // row expects the same when the key is missing.
        QTest::newRow("no days") << parse(R"({"next_level":{"answers_needed":1,"days_needed":0}})")
                                 << "Deeper topics open after 1 more answers. You can open any topic yourself.";
        QTest::newRow("days absent") << parse(R"({"next_level":{"answers_needed":4}})")
                                     << "Deeper topics open after 4 more answers. You can open any topic yourself.";
    }
    void levelProgress() {
        QFETCH(QJsonObject, state);
        QFETCH(QString, line);
        QCOMPARE(prompts::levelProgress(state), line);
    }

    void modalityHint_data() {
        QTest::addColumn<QString>("modality");
        QTest::addColumn<QString>("hint");
        QTest::newRow("voice") << "voice"
                               << "best answered out loud";
        QTest::newRow("photo") << "photo"
                               << "pick a photo and talk about it";
        QTest::newRow("video") << "video"
                               << "a short video works well";
        QTest::newRow("document") << "document"
                                  << "a letter or document could help";
        // A modality without a phrase of its own falls back to the general hint, so a new kind
        // from the service still gets a usable line.
        QTest::newRow("other") << "text"
                               << "type or record";
        QTest::newRow("none") << ""
                              << "type or record";
    }
    void modalityHint() {
        QFETCH(QString, modality);
        QFETCH(QString, hint);
        QCOMPARE(prompts::modalityHint(modality), hint);
    }

    void restingNotice_data() {
        QTest::addColumn<QJsonObject>("delivery");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // Title and text are chosen separately. The title depends on the status alone, while the
        // text falls back to a stock sentence when the delivery brings none.
        QTest::newRow("scheduled, no texts") << parse(R"({"status":"scheduled"})") << "Your next question is scheduled"
                                             << "Come back any time.";
        // Statuses other than "scheduled" share one title. The status here differs from the one
        // used in the screen test, and both must end in "Resting for now".
        QTest::newRow("another status with a reason")
            << parse(R"({"status":"quiet_hours","reason":"It is late."})") << "Resting for now"
            << "It is late.";
        // Both texts are present, so this row settles the order: message first, then reason, then
        // the stock sentence.
        QTest::newRow("message before reason")
            << parse(R"({"status":"scheduled","message":"Monday.","reason":"x"})") << "Your next question is scheduled"
            << "Monday.";
    }
    void restingNotice() {
        QFETCH(QJsonObject, delivery);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QCOMPARE(prompts::restingTitle(delivery), title);
        QCOMPARE(prompts::restingText(delivery), text);
        // The notice and the question exclude each other: a delivery that yields a notice here
        // must yield no prompt, or the screen would have both to show.
        QVERIFY(!prompts::currentPrompt(delivery));
    }

    // The hour is not padded and the minutes are fixed, so 9 gives "9:00" and not "09:00". The
    // pace sheet's boxes show labels of this form.
    void hourLabels() {
        QCOMPARE(prompts::hourLabel(0), QStringLiteral("0:00"));
        QCOMPARE(prompts::hourLabel(9), QStringLiteral("9:00"));
        QCOMPARE(prompts::hourLabel(21), QStringLiteral("21:00"));
    }

    void paceSettingsFromState_data() {
        QTest::addColumn<QJsonObject>("state");
        QTest::addColumn<QByteArray>("sent");
        // The comparison is on bytes, so key order and the absence of spaces count as well as the
        // values. An empty state gives a cap of 5, quiet hours from 21 to 8, and -1 for no
        // override.
        QTest::newRow("defaults") << QJsonObject{}
                                  << QByteArray(R"({"weekly_cap":5,"quiet_start":21,"quiet_end":8,)"
                                                R"("trust_override":-1,"open_topics":[]})");
        // The state's "override" goes out as "trust_override". The open topics are passed on as
        // they are, even though this state has no topic list to check them against.
        QTest::newRow("as held") << parse(R"({"weekly_cap":3,"quiet_start":22,"quiet_end":7,"override":2,)"
                                          R"("open_topics":["loss","gone"]})")
                                 << QByteArray(R"({"weekly_cap":3,"quiet_start":22,"quiet_end":7,)"
                                               R"("trust_override":2,"open_topics":["loss","gone"]})");
        // Cap and hours move to the nearest bound: 40 becomes 14, -2 becomes 0 and 30 becomes 23.
        // An override out of range is not moved to a bound but dropped to -1, so a bad value
        // cannot pick a depth.
        QTest::newRow("out of range moved in")
            << parse(R"({"weekly_cap":40,"quiet_start":-2,"quiet_end":30,"override":7})")
            << QByteArray(R"({"weekly_cap":14,"quiet_start":0,"quiet_end":23,"trust_override":-1,"open_topics":[]})");
    }
    void paceSettingsFromState() {
        QFETCH(QJsonObject, state);
        QFETCH(QByteArray, sent);
        QCOMPARE(PaceSettings::fromState(state).toJson().toJson(), sent);
    }

    // Opening appends, closing removes, and neither reorders the rest. From "gone" the list grows
    // to gone, loss, work; the second "loss" changes nothing, "work" leaves, and "beliefs" joins
    // at the end.
    void openingAndClosingTopicsKeepsTheirOrder() {
        PaceSettings s = PaceSettings::fromState(parse(R"({"open_topics":["gone"]})"));
        s.setOpen(QStringLiteral("loss"), true);
        s.setOpen(QStringLiteral("work"), true);
        s.setOpen(QStringLiteral("loss"), true); // already open: stays in its place
        s.setOpen(QStringLiteral("work"), false);
        s.setOpen(QStringLiteral("beliefs"), true);
        QCOMPARE(s.open, (QStringList{"gone", "loss", "beliefs"}));
    }

    // The test is strictly above: with level 1 earned, "family" at level 1 is already free, while
    // levels 2 and 3 are locked. The result keeps the order of the state's list.
    void onlyTopicsAboveTheEarnedLevelAreLocked() {
        const QJsonObject state = parse(R"({"earned_level":1,"topics":[
            {"key":"home","label":"Home","level":0},{"key":"family","label":"Family","level":1},
            {"key":"loss","label":"Loss","level":2},{"key":"beliefs","label":"Beliefs","level":3}]})");
        QStringList keys;
        for (const LockedTopic &t : lockedTopics(state)) keys << t.key;
        QCOMPARE(keys, (QStringList{"loss", "beliefs"}));
    }
};

// No widget is created here, so the guiless main is enough and needs no display. The moc include
// after it is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestPromptRecords)
#include "tst_prompt_records.moc"
