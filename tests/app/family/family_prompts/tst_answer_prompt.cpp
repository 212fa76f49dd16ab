// Answering a question from family: nothing sent without text or recording, a
// recording alone sent with an empty text, the delivery choice and its confirmation,
// "Not now" for 7 days, declining, saving while recording (stopped and sent; an empty
// recording sends nothing), an empty re-recording leaving none held, the buttons
// disabled while saving, memory aids, large text, and closing while a request runs.
#include "../caught_up.h"
#include "fake_service.h"
#include "family/screens/answer_prompt_screen.h"
#include "platform/ui/growing_text_edit.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "support/doubles/test_audio_recorder.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QJsonArray>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace testsupport::ui;
using platform::media::ScopedTestAudioRecorder;

namespace {

// The four paths carry the id fp-1, which prompt() puts in the record, so a scripted reply is met
// only when the screen builds its path from that id.
const QString kAnswer = QStringLiteral("/v1/bequora/family-prompts/fp-1/answer");
const QString kDefer = QStringLiteral("/v1/bequora/family-prompts/fp-1/defer");
const QString kDecline = QStringLiteral("/v1/bequora/family-prompts/fp-1/decline");
const QString kElicit = QStringLiteral("/v1/bequora/family-prompts/fp-1/elicit");

// Entries in `more` replace a default of the same key or add a new one. The merge is shallow: a
// nested object such as "contributor" is swapped whole. For example prompt({{"kind", "photo"}})
// keeps the id fp-1 and the framing and changes only the kind.
QJsonObject prompt(const QJsonObject &more = {}) {
    QJsonObject p{{"id", "fp-1"},
                  {"kind", "question"},
                  {"framing", "What was your first job?"},
                  {"status", "with_subject"},
                  {"contributor", QJsonObject{{"name", "Ann"}}},
                  {"contributor_words", QJsonObject{{"text", "Tell me!"}, {"label", "In Ann's words"}}}};
    for (auto it = more.begin(); it != more.end(); ++it) p.insert(it.key(), it.value());
    return p;
}

// Signs in before a screen opens and puts a scripted recorder in place of a real one. Tests steer
// it through recorder.script() (permission, writeOnStop) and read its counts there (stops,
// created, destroyed).
class AnswerApp : public testsupport::ScreenFixture {
public:
    AnswerApp() : ScreenFixture(Options{.windowSize = QSize(480, 1400)}) { signIn(); }
    ScopedTestAudioRecorder recorder;

    // Returns a plain pointer. Tests in which the screen closes keep it in a QPointer instead,
    // because a plain one would dangle once the screen is deleted.
    AnswerPromptScreen *start(const QJsonObject &record = prompt(), bool big = false) {
        return open(new AnswerPromptScreen(record, big));
    }
    // Returns once the button reads "Stop", so a test may go on to stop or save straight away and
    // knows that a recording is running.
    void record(AnswerPromptScreen *s) {
        tap(s->recordButton());
        // QVERIFY returns from the function around it, here only the lambda. A timeout is recorded
        // as a failure, but the calling test still runs on to its next line.
        [&] { QVERIFY(waitUntil([s] { return s->recordButton()->text() == QStringLiteral("Stop"); })); }();
    }
    // Waits for the recording to end and also for the button to be enabled again. A disabled
    // button would ignore the next tap, and anEmptyReRecordingLeavesNoneHeld() records again right
    // after this.
    void stop(AnswerPromptScreen *s) {
        tap(s->recordButton());
        [&] { QVERIFY(waitUntil([s] { return !s->isRecording() && s->recordButton()->isEnabled(); })); }();
    }
    // Flattens the first POST to `path` into one string per part, in the order sent: "name=value"
    // for a field, "name:filename:type" for a file, such as "recording:answer.m4a:audio/mp4". The
    // bytes of a file are left out and need their own check. Callers must first wait until the
    // request has arrived, because first() may not be called on an empty list.
    QStringList parts(const QString &path) const {
        QStringList out;
        const standin::ReceivedRequest sent = fake.requests("POST", path).first();
        for (const auto &part : sent.parts)
            out << (part.hasFileName ? part.name + QLatin1Char(':') + part.fileName + QLatin1Char(':') +
                                           QString::fromLatin1(part.contentType)
                                     : part.name + QLatin1Char('=') + QString::fromUtf8(part.body));
        return out;
    }
};

} // namespace

// Each test builds its own AnswerApp, so scripted replies, request counts and messages don't carry
// over. Qt Test finds the private slots by name and runs a test once for each row of its _data
// partner.
class TestAnswerPrompt : public QObject {
    Q_OBJECT

private slots:
    void nothingToSave_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("blank") << "";
        // Spaces count as no answer, so the text has to be trimmed before it is tested for being
        // empty.
        QTest::newRow("only spaces") << "   ";
    }
    void nothingToSave() {
        QFETCH(QString, typed);
        AnswerApp a;
        auto *s = a.start();
        typeInto(s->answerField(), typed);
        tap(s->saveButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Type or record your answer"); }));
        QVERIFY(family_tests::clientCaughtUp(a)); // a request the save started is in by now
        // The catch-up check makes a request of its own, so the plain total would not be zero
        // here. This count leaves that request out.
        QCOMPARE(family_tests::requestsBesideCaughtUp(a.fake), 0);
        QCOMPARE(a.top<AnswerPromptScreen>(), s);
    }

    // The answer needs text or a recording, not both. The button and the mark are followed through
    // the whole change: no recording held, then one held, then sent.
    void aRecordingAloneGoesWithAnEmptyText() {
        AnswerApp a;
        auto *s = a.start();
        QCOMPARE(s->recordButton()->text(), QStringLiteral("Answer by voice"));
        QVERIFY(!isShown(s->recordedMark()));
        a.record(s);
        a.stop(s);
        QVERIFY(s->recording().has_value());
        QCOMPARE(s->recordButton()->text(), QStringLiteral("Record again"));
        QVERIFY(isShown(s->recordedMark()));
        // The reply is scripted before the tap, so that it is ready whenever the request comes in.
        a.fake.replyJson("POST", kAnswer, 200, QJsonObject{{"id", "fp-1"}});
        tap(s->saveButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kAnswer) == 1; }));
        // The text part is sent even when it is empty, and the recording follows the plain fields.
        // The comparison is exact, so a missing, extra or reordered part fails the test.
        QCOMPARE(a.parts(kAnswer), (QStringList{"delivery=now", "text=", "recording:answer.m4a:audio/mp4"}));
        QCOMPARE(a.fake.requests("POST", kAnswer).first().part("recording")->body, a.recorder.script().recording);
    }

    // Only "now" tells the person that the answer went to Ann. The other two rows share one
    // confirmation, so it is the delivery value in the request that tells them apart.
    void deliveryAndItsConfirmation_data() {
        QTest::addColumn<QString>("delivery");
        QTest::addColumn<QString>("said");
        QTest::newRow("now") << "now"
                             << "Saved, and sent to Ann.";
        QTest::newRow("on release") << "on_release"
                                    << "Saved to your bequora.";
        QTest::newRow("private") << "private"
                                 << "Saved to your bequora.";
    }
    void deliveryAndItsConfirmation() {
        QFETCH(QString, delivery);
        QFETCH(QString, said);
        AnswerApp a;
        // The screen closes itself after a successful save. The QPointer turns null when that
        // happens, which is what the last wait looks for.
        QPointer<AnswerPromptScreen> s = a.start();
        QCOMPARE(s->delivery(), QStringLiteral("now"));
        // The choice is found by the "delivery" property of the radio button, not by its wording.
        // In the "now" row this clicks the choice that is already set, and a checked radio button
        // stays checked.
        for (QRadioButton *radio : shownWidgets<QRadioButton>(s))
            if (radio->property("delivery").toString() == delivery) radio->click();
        QCOMPARE(s->delivery(), delivery);
        typeInto(s->answerField(), "  The bakery on Mill Street.  ");
        a.fake.replyJson("POST", kAnswer, 200, QJsonObject{{"id", "fp-1"}});
        tap(s->saveButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kAnswer) == 1; }));
        // The spaces around the typed text are gone. With no recording held there is no recording
        // part at all, unlike the text part, which is sent even when blank.
        QCOMPARE(a.parts(kAnswer),
                 (QStringList{QStringLiteral("delivery=") + delivery, "text=The bakery on Mill Street."}));
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains(said) && s.isNull(); }));
    }

    void notNowAndDecline_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        // The body is compared byte for byte, so it must be compact JSON with this one member.
        // Declining, in the next row, sends no body.
        QTest::newRow("not now") << "Not now" << kDefer << QByteArray(R"({"days":7})");
        QTest::newRow("rather not") << "I'd rather not" << kDecline << QByteArray();
    }
    // Both buttons act on a single tap with no further question, and both close the screen once
    // the service has agreed.
    void notNowAndDecline() {
        QFETCH(QString, button);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        AnswerApp a;
        QPointer<AnswerPromptScreen> s = a.start();
        a.fake.replyJson("POST", path, 200, QJsonObject{{"id", "fp-1"}});
        tap(findButton(button, s));
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", path) == 1; }));
        QCOMPARE(a.fake.requests("POST", path).first().body, body);
        QVERIFY(a.waitUntil([&] { return s.isNull(); }));
    }

    // When the service refuses, its own wording is shown and the screen stays on top, so the
    // person can still answer or try again.
    void aFailedDeferralIsShownAndTheScreenStays() {
        AnswerApp a;
        auto *s = a.start();
        a.fake.replyDetail("POST", kDefer, 409, QStringLiteral("Already put off."));
        tap(findButton("Not now", s));
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Already put off."); }));
        QCOMPARE(a.top<AnswerPromptScreen>(), s);
    }

    // The test never calls stop(): the save has to end the running recording itself, wait for its
    // result and only then send it along with the typed text.
    void savingWhileRecordingStopsAndSendsIt() {
        AnswerApp a;
        auto *s = a.start();
        typeInto(s->answerField(), "And the ovens.");
        a.record(s);
        a.fake.replyJson("POST", kAnswer, 200, QJsonObject{{"id", "fp-1"}});
        tap(s->saveButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kAnswer) == 1; }));
        // Exactly one stop shows that the save ended the recording, and did so once.
        QCOMPARE(a.recorder.script().stops, 1);
        QCOMPARE(a.parts(kAnswer),
                 (QStringList{"delivery=now", "text=And the ovens.", "recording:answer.m4a:audio/mp4"}));
    }

    // There is typed text that could be sent, yet the save is given up as a whole when the
    // recording comes out empty. The text alone is not sent; it stays in the field.
    void savingWhileAnEmptyRecordingRunsSendsNothing() {
        AnswerApp a;
        a.recorder.script().writeOnStop = false; // the recording comes out empty
        auto *s = a.start();
        typeInto(s->answerField(), "And the ovens.");
        a.record(s);
        tap(s->saveButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Nothing was recorded."); }));
        QVERIFY(family_tests::clientCaughtUp(a)); // a request the save started is in by now
        QCOMPARE(family_tests::requestsBesideCaughtUp(a.fake), 0);
        // After the abandoned save neither state may linger: a screen still marked as saving would
        // keep its save button disabled.
        QVERIFY(!s->isRecording());
        QVERIFY(!s->isSaving());
        QVERIFY(s->saveButton()->isEnabled());
        QCOMPARE(s->answerField()->toPlainText(), QStringLiteral("And the ovens."));
    }

    // The first recording is good and the second comes out empty. The earlier one is not brought
    // back, so the screen returns to its starting label and the mark goes away.
    void anEmptyReRecordingLeavesNoneHeld() {
        AnswerApp a;
        auto *s = a.start();
        a.record(s);
        a.stop(s);
        QVERIFY(s->recording().has_value());
        a.recorder.script().writeOnStop = false;
        a.record(s);
        a.stop(s);
        QVERIFY(!s->recording().has_value());
        QCOMPARE(s->recordButton()->text(), QStringLiteral("Answer by voice"));
        QVERIFY(!isShown(s->recordedMark()));
    }

    // A refusal leaves the screen as it was, with a message. The text field doesn't depend on the
    // microphone, so typing an answer remains possible.
    void refusedMicrophone() {
        AnswerApp a;
        a.recorder.script().permission = false;
        auto *s = a.start();
        tap(s->recordButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Microphone permission is needed to record"); }));
        QVERIFY(!s->isRecording());
        QCOMPARE(s->recordButton()->text(), QStringLiteral("Answer by voice"));
    }

    void whileSavingTheOtherActionsWait() {
        AnswerApp a;
        auto *s = a.start();
        typeInto(s->answerField(), "The bakery.");
        // The held reply keeps the request open until releaseHeld(), which gives the test time to
        // look at the screen while it is saving.
        a.fake.replyDetail("POST", kAnswer, 500, QStringLiteral("Not today."), {.held = true});
        tap(s->saveButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kAnswer) == 1; }));
        QCOMPARE(s->saveButton()->text(), QStringLiteral("Saving\u2026"));
        QVERIFY(!s->saveButton()->isEnabled());
        QVERIFY(!s->notNowButton()->isEnabled());
        QVERIFY(!s->declineButton()->isEnabled());
        // Called directly, these get past the disabled buttons. Each method has to turn the call
        // away itself while a save is running.
        s->defer();
        s->decline();
        s->save();
        a.fake.releaseHeld();
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Not today."); }));
        QVERIFY(a.waitUntil([&] { return s->saveButton()->isEnabled(); }));
        // The count covers all paths, so a defer, a decline or a second save let through above
        // would make it more than one.
        QCOMPARE(a.fake.count(), 1);
        QVERIFY(s->notNowButton()->isEnabled());
        QCOMPARE(s->answerField()->toPlainText(), QStringLiteral("The bakery."));
        QCOMPARE(a.top<AnswerPromptScreen>(), s);
    }

    // Memory aids are offered for the two kinds that come with a picture or film; a plain question
    // and a topic have no such button.
    void helpMeRememberIsOfferedFor_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("offered");
        QTest::newRow("photo") << "photo" << true;
        QTest::newRow("video") << "video" << true;
        QTest::newRow("question") << "question" << false;
        QTest::newRow("topic") << "topic" << false;
    }
    void helpMeRememberIsOfferedFor() {
        QFETCH(QString, kind);
        QFETCH(bool, offered);
        AnswerApp a;
        auto *s = a.start(prompt({{"kind", kind}}));
        QCOMPARE(findButton("Help me remember", s) != nullptr, offered);
    }

    void memoryAids() {
        AnswerApp a;
        auto *s = a.start(prompt({{"kind", "photo"}}));
        // The four entries cover the shapes a question may take: its wording under "question",
        // under "text", under neither, or as a bare string. The third has nothing readable, so it
        // is shown as compact JSON, {"other":1}, and not dropped.
        a.fake.replyJson(
            "POST", kElicit, 200,
            QJsonObject{{"elicitation",
                         QJsonObject{{"match", QJsonObject{{"summary", "The summer at the bakery"}}},
                                     {"questions", QJsonArray{QJsonObject{{"question", "Who else was there?"}},
                                                              QJsonObject{{"text", "What could you smell?"}},
                                                              QJsonObject{{"other", 1}}, "How old were you?"}}}}},
            {.held = true});
        tap(findButton("Help me remember", s));
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kElicit) == 1; }));
        // While the request runs the same place shows a disabled button with other wording, which
        // keeps a second request from being started by a tap.
        QVERIFY(a.waitUntil([&] { return findButton("Looking at your timeline\u2026", s) != nullptr; }));
        QVERIFY(!findButton("Looking at your timeline\u2026", s)->isEnabled());
        a.fake.releaseHeld();
        QVERIFY(a.waitUntil([&] { return findLabel("The summer at the bakery", s) != nullptr; }));
        QVERIFY(findLabel("Who else was there?", s));
        QVERIFY(findLabel("What could you smell?", s));
        QVERIFY(findLabel(R"({"other":1})", s));
        QVERIFY(findLabel("How old were you?", s));
        // Once there are aids to read, the button is gone. It returns only when a request brought
        // nothing or failed, as the tests below show.
        QVERIFY(!findButton("Help me remember", s));
        QCOMPARE(a.fake.requests("POST", kElicit).first().body, QByteArray());
    }

    // Aids that come with the record are shown without a request, so there is no button to ask for
    // them.
    void aidsHeldByTheRecordShowAtOnce() {
        AnswerApp a;
        auto *s = a.start(prompt(
            {{"kind", "photo"},
             {"elicitation", QJsonObject{{"match", QJsonObject{{"summary", ""}}},
                                         {"questions", QJsonArray{QJsonObject{{"question", "Who took it?"}}}}}}}));
        QVERIFY(findLabel("Who took it?", s));
        QVERIFY(!findButton("Help me remember", s));
        // An empty summary makes no label at all, not an empty one that would take up room.
        QVERIFY(!s->findChild<QLabel *>(QStringLiteral("matchSummary")));
    }

    // A reply with nothing to show says so, and the button stays for another try.
    void helpWithoutAidsSaysSo_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::newRow("no elicitation") << QJsonObject{};
        QTest::newRow("elicitation null") << QJsonObject{{"elicitation", QJsonValue()}};
        QTest::newRow("nothing in it") << QJsonObject{
            {"elicitation", QJsonObject{{"match", QJsonObject{{"summary", ""}}}, {"questions", QJsonArray{}}}}};
    }
    void helpWithoutAidsSaysSo() {
        QFETCH(QJsonObject, reply);
        AnswerApp a;
        auto *s = a.start(prompt({{"kind", "photo"}}));
        a.fake.replyJson("POST", kElicit, 200, reply);
        tap(findButton("Help me remember", s));
        // The whole list is compared, not just searched, so a second message about the same reply
        // would fail the test.
        QVERIFY(
            a.waitUntil([&] { return a.snackBars() == QStringList{"No memory aids came back for this question."}; }));
        QVERIFY(a.waitUntil([&] {
            // The button is looked up afresh on each try, because its wording differs while the
            // request runs and the lookup then gives null.
            QAbstractButton *help = findButton("Help me remember", s);
            return help && help->isEnabled();
        }));
    }

    // A failed request shows the service's wording and, as with a reply that holds nothing, gives
    // the button back for another try.
    void aFailedHelpBringsTheButtonBack() {
        AnswerApp a;
        auto *s = a.start(prompt({{"kind", "video"}}));
        a.fake.replyDetail("POST", kElicit, 500, QStringLiteral("No timeline yet."));
        tap(findButton("Help me remember", s));
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("No timeline yet."); }));
        QVERIFY(a.waitUntil([&] {
            QAbstractButton *help = findButton("Help me remember", s);
            return help && help->isEnabled();
        }));
    }

    void theScreenShowsTheQuestion() {
        AnswerApp a;
        auto *s = a.start();
        QCOMPARE(s->title(), QStringLiteral("From Ann"));
        QVERIFY(findLabel("What was your first job?", s));
        QVERIFY(findLabel("In Ann's words", s));
        QCOMPARE(answer_prompt::headingSize(false), 22.0);
        // Large text multiplies the heading by 1.3, from 22 to 28.6. QCOMPARE allows for rounding
        // when it compares floating-point numbers.
        QCOMPARE(answer_prompt::headingSize(true), 22.0 * 1.3);
    }

    void largeTextScalesTheHeadingOnly() {
        AnswerApp a;
        auto *normal = a.start();
        // Measured before the second screen opens. That screen goes on top of this one, which
        // stays alive, so its answer field can still be compared at the end.
        const int normalHeight = normal->heading()->fontMetrics().height();
        auto *big = a.start(prompt(), true);
        // Lets pending layout and style work finish, so that the heading is measured at its final
        // size.
        testsupport::ui::settle();
        QVERIFY(big->heading()->fontMetrics().height() > normalHeight);
        QCOMPARE(big->answerField()->font().pixelSize(), normal->answerField()->font().pixelSize());
    }

    void closingMidRequest_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("saving") << kAnswer;
        QTest::newRow("not now") << kDefer;
        QTest::newRow("help me remember") << kElicit;
    }
    void closingMidRequest() {
        QFETCH(QString, path);
        AnswerApp a;
        // The kind is "photo" because a plain question has no "Help me remember" button, which the
        // last row needs.
        QPointer<AnswerPromptScreen> s = a.start(prompt({{"kind", "photo"}}));
        // One reply serves the three rows. It is a success, so a screen that still handled it
        // would have something to say.
        a.fake.replyJson("POST", path, 200, QJsonObject{{"elicitation", QJsonObject{}}}, {.held = true});
        typeInto(s->answerField(), "The bakery.");
        if (path == kAnswer) tap(s->saveButton());
        else if (path == kDefer) tap(findButton("Not now", s));
        else tap(findButton("Help me remember", s));
        // The request must have reached the service before the screens close; otherwise the row
        // would test closing an idle screen.
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", path) == 1; }));
        a.closeScreens();
        QVERIFY(a.waitUntil([&] { return s.isNull(); }));
        a.fake.releaseHeld();
        QVERIFY(family_tests::clientCaughtUp(a)); // the late reply was handled
        QCOMPARE(a.requestedSnackBars(), QStringList{});
    }

    // Closing is not the same as saving: an unfinished recording is thrown away, so the recorder
    // is neither stopped for its result nor is anything sent.
    void closingWhileRecordingDiscardsIt() {
        AnswerApp a;
        QPointer<AnswerPromptScreen> s = a.start();
        a.record(s);
        a.closeScreens();
        QVERIFY(a.waitUntil([&] { return s.isNull(); }));
        // The recorder went with the screen, its recording never stopped nor sent.
        QVERIFY(a.waitUntil([&] { return a.recorder.script().destroyed == a.recorder.script().created; }));
        QCOMPARE(a.recorder.script().stops, 0);
        QCOMPARE(a.fake.count(), 0);
    }
};

// The test class is declared in a .cpp file, so the code that moc generates for it has to be
// included after it. Without that the class has no meta-object and the program doesn't link.
QTEST_MAIN(TestAnswerPrompt)
#include "tst_answer_prompt.moc"
