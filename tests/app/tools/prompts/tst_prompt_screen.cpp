// "Ask me something" against the fake service: the question with its lines and hint,
// the notice without a question, an answer's message and what it sends, a follow-up
// asked at once, a failed answer keeping the typed text, a voice answer whose upload
// failed kept and sent again, the controls while recording, a skip (the dismissed
// question closed until the next is shown), the pace sheet's defaults and what it
// saves, and results after a close.

#include "fake_service.h"
#include "kit/loading_body.h"
#include "kit/widgets.h"
#include "platform/ui/buttons.h"
#include "platform/ui/growing_text_edit.h"
#include "platform/ui/theme.h"
#include "support/doubles/test_audio_recorder.h"
#include "support/replies_in_flight.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "tools/screens/prompt_screen.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

using namespace testsupport::ui;
using platform::media::ScopedTestAudioRecorder;

namespace {

const QString kNext = QStringLiteral("/v1/bequora/elicit/next");
const QString kState = QStringLiteral("/v1/bequora/elicit/state");
// The {id} part is a placeholder: the fake matches any prompt's answer against it, and the
// recorded request still holds the real path. Tests that care about one question spell the path
// out instead.
const QString kAnswer = QStringLiteral("/v1/bequora/elicit/prompts/{id}/answer");
const QString kSettings = QStringLiteral("/v1/bequora/elicit/settings");

// The topic label and the modality together make the line under the question, here "Work" with the
// voice hint. A depth above 0 marks a follow-up, and supportive adds the gentle notice.
QJsonObject prompt(const QString &id, const QString &question, int depth = 0, bool supportive = false) {
    return QJsonObject{{"id", id},
                       {"question", question},
                       {"topic", "work"},
                       {"topic_label", "Work"},
                       {"modality", "voice"},
                       {"chain_depth", depth},
                       {"supportive", supportive}};
}
QJsonObject delivered(const QJsonObject &p) { return QJsonObject{{"status", "delivered"}, {"prompt", p}}; }
// The weekly cap, quiet hours and override are left out on purpose, so the pace sheet opens at its
// defaults. "gone" is open but not among the topics, which lets a test see that saving does not
// lose it. With level 1 earned, Loss and Faith are locked and Home is not.
QJsonObject state() {
    return QJsonObject{{"trust_level", 1},
                       {"level_name", "Opening up"},
                       {"earned_level", 1},
                       {"next_level", QJsonObject{{"answers_needed", 2}, {"days_needed", 2.2}}},
                       {"topics", QJsonArray{QJsonObject{{"key", "home"}, {"label", "Home"}, {"level", 0}},
                                             QJsonObject{{"key", "loss"}, {"label", "Loss"}, {"level", 2}},
                                             QJsonObject{{"key", "faith"}, {"label", "Faith"}, {"level", 3}}}},
                       {"open_topics", QJsonArray{"gone"}}};
}

// Joins a signed-in fixture, a scripted recorder and a watch on replies, so that a test only has
// to script the service and call start(). Each test makes its own, and therefore request counts
// begin at zero.
class PromptApp : public testsupport::ScreenFixture {
public:
    PromptApp() : ScreenFixture(Options{.windowSize = QSize(600, 1200)}) { signIn(); }
    // The double is in place before start() opens a screen. Its script decides whether permission
    // is granted and which bytes a recording holds, and a test may change it up to the moment it
    // taps the record button.
    ScopedTestAudioRecorder recorder;

    // The replies are scripted before the screen opens, because opening it sends the requests.
    // After start() the service has seen two: the question and the state. Tests that wait for a
    // third request count from there.
    PromptScreen *start(const QJsonObject &delivery = delivered(prompt("p-1", "What was your first job?"))) {
        fake.replyJson("GET", kNext, 200, delivery);
        fake.replyJson("GET", kState, 200, state());
        screen = open(new PromptScreen);
        // QVERIFY returns without a value when it fails, which a function returning a pointer
        // cannot do, so it sits in a lambda called on the spot. A failure leaves the lambda alone:
        // it is recorded, and the pointer is still returned.
        [&] { QVERIFY(waitUntil([this] { return loaded(); })); }();
        return screen;
    }
    // Loaded, idle, and the content drawn from what was loaded.
    bool loaded() const {
        // The pointer is tested first, so a screen that was never opened or is already destroyed
        // counts as not loaded instead of being dereferenced.
        return screen && !screen->isLoading() && !screen->failure() && !screen->isBusy() &&
               screen->loadingBody()->view() == LoadingBody::View::Content;
    }
    // Flattens one answer's form into strings that can be compared: a file part becomes
    // "recording:answer.m4a", a text part "text=At the mill.". The index counts answers in the
    // order they arrived, so wait for the request before asking for its parts.
    QStringList parts(int index = 0) const {
        QStringList out;
        const standin::ReceivedRequest sent = fake.requests("POST", kAnswer).at(index);
        for (const auto &part : sent.parts)
            out << (part.hasFileName ? part.name + QLatin1Char(':') + part.fileName
                                     : part.name + QLatin1Char('=') + QString::fromUtf8(part.body));
        return out;
    }

    // Every request started so far has reached the service (one still out included).
    bool allArrived() { return fake.count() >= replies.made(); }

    // A QPointer, because tests close the screen while this fixture lives on; it turns null when
    // the screen is deleted.
    QPointer<PromptScreen> screen;
    // Lets a test show that a request was not sent, not merely that it has yet to arrive: wait
    // until none is out, then count.
    testsupport::RepliesInFlight replies;
};

} // namespace

class TestPromptScreen : public QObject {
    Q_OBJECT

private slots:
    // Runs once before all tests. The product is set first, since the theme is then built from the
    // product's seed colour.
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    void showsTheQuestionAndTheLevel() {
        PromptApp a;
        // Depth 1 and supportive are both set, so the follow-up line and the gentle notice must
        // appear together with the question, not in place of each other.
        a.start(delivered(prompt("p-1", "What was your first job?", 1, true)));
        QVERIFY(findLabel(QStringLiteral("What was your first job?"), a.screen));
        QVERIFY(findLabel(QStringLiteral("Work \u00b7 best answered out loud"), a.screen));
        QVERIFY(findLabel(QStringLiteral("Going gently for now. Answer only if you want to."), a.screen));
        QVERIFY(findLabel(QStringLiteral("Following up on what you just said"), a.screen));
        QVERIFY(findLabel(QStringLiteral("Opening up"), a.screen));
        // The state's 2.2 days show as 3, the same rounding up that the records test checks
        // without a screen.
        QVERIFY(findLabel(QStringLiteral("Deeper topics open after 2 more answers and 3 more days. You can open any "
                                         "topic yourself."),
                          a.screen));
        QVERIFY(a.screen->paceButton()->isEnabled());
        QCOMPARE(a.fake.requests().at(0).path, kNext); // the question first, then the state
        // An ordinary load asks for the next question with no parameters.
        QVERIFY(a.fake.requests().at(0).rawQuery.isEmpty());
    }

    void withoutAQuestion_data() {
        QTest::addColumn<QJsonObject>("delivery");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("scheduled") << QJsonObject{{"status", "scheduled"}} << "Your next question is scheduled"
                                   << "Come back any time.";
        // A status the screen has no title for still gives a notice, with the reason from the
        // service as its text.
        QTest::newRow("resting with a reason")
            << QJsonObject{{"status", "cap_reached"}, {"reason", "Enough for now."}} << "Resting for now"
            << "Enough for now.";
    }
    void withoutAQuestion() {
        QFETCH(QJsonObject, delivery);
        QFETCH(QString, title);
        QFETCH(QString, text);
        PromptApp a;
        a.start(delivery);
        QVERIFY(findLabel(title, a.screen));
        QVERIFY(findLabel(text, a.screen));
        // The button must be absent altogether, not just disabled, as there is nothing to answer.
        QVERIFY(!findButton(QStringLiteral("Save answer"), a.screen));
    }

    void anAnswerSaysWhatWasSaved_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("message");
        // The typed text is trimmed before it is sent, and the stories are empty objects because
        // only their number matters for the message.
        QTest::newRow("two stories")
            << "  At the mill.  "
            << QJsonObject{{"assembled", QJsonObject{{"stories", QJsonArray{QJsonObject{}, QJsonObject{}}}}}}
            << QStringList{"text=At the mill."} << "Saved \u2014 2 stories added from your words.";
        QTest::newRow("empty field sends a form without parts")
            << "" << QJsonObject{} << QStringList{} << "Saved in your own words.";
    }
    void anAnswerSaysWhatWasSaved() {
        QFETCH(QString, typed);
        QFETCH(QJsonObject, reply);
        QFETCH(QStringList, sent);
        QFETCH(QString, message);
        PromptApp a;
        a.start();
        a.fake.replyJson("POST", kAnswer, 200, reply);
        // A reply without a follow-up makes the screen load the next question, so one must be
        // scripted before the answer is saved.
        a.fake.replyJson("GET", kNext, 200, delivered(prompt("p-2", "Where did you live then?")));
        typeInto(a.screen->answerField(), typed);
        tap(a.screen->saveButton());
        // Waits for the new question and for the load to settle. The checks below then show that
        // the message outlives the reload and that the field was cleared.
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("Where did you live then?"), a.screen) && a.loaded(); }));
        QCOMPARE(a.parts(), sent);
        // The placeholder in the scripted path was filled with the id of the question shown.
        QCOMPARE(a.fake.requests("POST", kAnswer).first().path,
                 QStringLiteral("/v1/bequora/elicit/prompts/p-1/answer"));
        QVERIFY(findLabel(message, a.screen));
        QVERIFY(a.screen->answerField()->toPlainText().isEmpty());
    }

    void aFollowUpIsAskedAtOnce() {
        PromptApp a;
        a.start();
        // The next question travels in the answer's own reply. No second reply for the question
        // path is scripted, because the screen must not ask for one.
        a.fake.replyJson(
            "POST", kAnswer, 200,
            QJsonObject{{"follow_up", prompt("p-1b", "Who worked beside you?", 1)}, {"message", "Noted."}});
        typeInto(a.screen->answerField(), QStringLiteral("The bakery"));
        const int before = a.fake.count();
        tap(a.screen->saveButton());
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("Who worked beside you?"), a.screen); }));
        QVERIFY(findLabel(QStringLiteral("Following up on what you just said"), a.screen));
        QVERIFY(findLabel(QStringLiteral("Noted."), a.screen));
        // Waiting until no reply is out gives a stray reload time to show up, so the count that
        // follows would include it.
        QVERIFY(waitFor([&] { return a.replies.none(); }));
        QCOMPARE(a.fake.count(), before + 1); // the answer only: no reload
    }

    void aFailedAnswerKeepsTheText() {
        PromptApp a;
        a.start();
        a.fake.replyDetail("POST", kAnswer, 409, QStringLiteral("That question was already answered."));
        typeInto(a.screen->answerField(), QStringLiteral("My words"));
        tap(a.screen->saveButton());
        // Comparing the whole list also catches a second message for the same failure.
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{"That question was already answered."}; }));
        // The message can appear before the controls come back, so the button is waited for
        // separately.
        QVERIFY(waitFor([&] { return a.screen->saveButton()->isEnabled(); }));
        QCOMPARE(a.screen->answerField()->toPlainText(), QStringLiteral("My words"));
    }

    void aFailedVoiceAnswerIsKeptAndSentAgain() {
        PromptApp a;
        a.start();
        // Replies for one path are used in the order scripted: the first upload fails, the second
        // succeeds. The question reply after them serves the reload that follows the successful
        // answer.
        a.fake.replyDetail("POST", kAnswer, 503, QStringLiteral("Try later"));
        a.fake.replyJson("POST", kAnswer, 200, QJsonObject{{"message", "Saved your voice."}});
        a.fake.replyJson("GET", kNext, 200, QJsonObject{{"status", "scheduled"}});
        tap(a.screen->recordButton());
        // Qt treats a single ampersand in a button's text as a shortcut mark, so the raw text
        // differs from what is seen. The helper gives the visible label, and the check below makes
        // sure the ampersand creates no shortcut.
        QVERIFY(waitFor(
            [&] { return shownButtonText(a.screen->recordButton()->text()) == QStringLiteral("Stop & save"); }));
        QVERIFY(!makesShortcut(a.screen->recordButton()->text()));
        // While recording: the field and "Save answer" are off, "Not this one" stays on.
        QVERIFY(!a.screen->answerField()->isEnabled());
        QVERIFY(!a.screen->saveButton()->isEnabled());
        QVERIFY(a.screen->skipButton()->isEnabled());
        // The second tap stops the recording and sends it at once, without a tap on "Save answer".
        tap(a.screen->recordButton());
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{"Try later"}; }));
        // Both conditions matter: the recording is still held after the failure, and the button
        // that sends it again is usable.
        QVERIFY(waitFor([&] { return a.screen->holdsRecording() && a.screen->saveButton()->isEnabled(); }));
        QVERIFY(findLabel(QStringLiteral("Your recording was not saved. \u201cSave answer\u201d sends it again."),
                          a.screen));
        // Nothing was typed for the first attempt, so the form has the recording and no text part.
        QCOMPARE(a.parts(0), QStringList{"recording:answer.m4a"});

        typeInto(a.screen->answerField(), QStringLiteral("And a note"));
        tap(a.screen->saveButton());
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("Saved your voice."), a.screen) && a.loaded(); }));
        // The second attempt carries the note typed since then together with the held recording,
        // text first.
        QCOMPARE(a.parts(1), (QStringList{"text=And a note", "recording:answer.m4a"}));
        // The bytes must be those the recorder produced, so the retry sends the same recording and
        // not an empty or new one.
        QCOMPARE(a.fake.requests("POST", kAnswer).at(1).part("recording")->body, a.recorder.script().recording);
        // The recording is let go after a successful upload, not when the upload starts; otherwise
        // the first failure would have lost it.
        QVERIFY(!a.screen->holdsRecording());
    }

    void refusedMicrophone() {
        PromptApp a;
        // Set before the tap, since permission is asked for when recording begins. A refusal must
        // leave the button at "Record" and start nothing.
        a.recorder.script().permission = false;
        a.start();
        tap(a.screen->recordButton());
        QVERIFY(waitFor(
            [&] { return a.snackBars() == QStringList{"Microphone permission is needed to record your answer."}; }));
        QVERIFY(!a.screen->isRecording());
        QCOMPARE(a.screen->recordButton()->text(), QStringLiteral("Record"));
    }

    void skipSaysSoAndLoadsTheNext() {
        PromptApp a;
        a.start();
        a.fake.replyJson("POST", QStringLiteral("/v1/bequora/elicit/prompts/p-1/dismiss"), 200, QJsonObject{});
        a.fake.replyJson("GET", kNext, 200, delivered(prompt("p-2", "Where did you live then?")));
        tap(a.screen->skipButton());
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("Where did you live then?"), a.screen); }));
        // Checked after the next question is on screen, so the message has to survive the reload
        // it announces.
        QVERIFY(findLabel(QStringLiteral("Skipped. We'll ask about other things."), a.screen));
    }

    // From "Not this one" until the next question is shown, the question on screen takes
    // no answer and no second dismissal; a failed dismissal leaves it open, a dismissed
    // question left on screen by a failed reload stays closed.
    void aDismissedQuestionTakesNoAnswer_data() {
        QTest::addColumn<QString>("outcome");
        QTest::newRow("the next question comes") << "next";
        QTest::newRow("the reload fails") << "reload fails";
        QTest::newRow("the dismissal fails") << "dismissal fails";
    }
    // Goes through up to three stages with replies held back: the dismissal is out, the reload is
    // out, the outcome is shown. When the dismissal fails there is no reload, so the middle stage
    // is left out. The closed state is checked at each stage where it must hold.
    void aDismissedQuestionTakesNoAnswer() {
        QFETCH(QString, outcome);
        PromptApp a;
        a.start();
        const QString dismiss = QStringLiteral("/v1/bequora/elicit/prompts/p-1/dismiss");
        if (outcome == "dismissal fails")
            a.fake.replyDetail("POST", dismiss, 500, QStringLiteral("Not now."), {.held = true});
        else a.fake.replyJson("POST", dismiss, 200, QJsonObject{}, {.held = true});
        if (outcome == "reload fails")
            a.fake.replyDetail("GET", kNext, 500, QStringLiteral("Resting."), {.held = true});
        else a.fake.replyJson("GET", kNext, 200, delivered(prompt("p-2", "Where did you live then?")), {.held = true});
        // A reply stands ready for an answer that must never come. If one is sent by mistake it is
        // served like any other, and the count at the end exposes it.
        a.fake.replyJson("POST", QStringLiteral("/v1/bequora/elicit/prompts/p-1/answer"), 200, QJsonObject{});
        typeInto(a.screen->answerField(), QStringLiteral("The mill"));
        tap(a.screen->skipButton());
        // Three requests: the question and the state from start(), then the dismissal.
        QVERIFY(a.fake.waitForRequests(3));
        // All four controls must be off, the record button included, because a recording is an
        // answer too.
        auto closed = [&] {
            return !a.screen->answerField()->isEnabled() && !a.screen->saveButton()->isEnabled() &&
                   !a.screen->recordButton()->isEnabled() && !a.screen->skipButton()->isEnabled();
        };
        // The dismissal is out: the question shown takes nothing more.
        QVERIFY(waitFor(closed));
        // Called directly, past the disabled buttons, to show that the methods themselves refuse
        // and do not rely on the controls being off.
        a.screen->answer();
        a.screen->skip();
        // What they sent, if anything, has reached the service (the dismissal's reply is
        // held: not every reply can have come yet).
        QVERIFY(waitFor([&] { return a.allArrived(); }));
        QCOMPARE(a.fake.count("POST", dismiss), 1);
        if (outcome != "dismissal fails") {
            // This frees the dismissal's reply but not the reload's, which is requested as a
            // result and stays held until the second release. That gap is what makes the middle
            // stage observable.
            a.fake.releaseHeld();
            // The first of the two was the load in start(), so a count of 2 means the reload has
            // reached the service.
            QVERIFY(waitFor([&] { return a.fake.count("GET", kNext) == 2; }));
            // The next question is on its way: the dismissed one still shows, closed.
            QVERIFY(findLabel(QStringLiteral("What was your first job?"), a.screen));
            QVERIFY(closed());
            a.screen->answer();
            a.screen->skip();
            QVERIFY(waitFor([&] { return a.allArrived(); }));
        }
        // Frees whatever is still held: the reload's reply in the first two cases, the dismissal's
        // own error in the third.
        a.fake.releaseHeld();
        if (outcome == "next") {
            QVERIFY(waitFor([&] { return findLabel(QStringLiteral("Where did you live then?"), a.screen); }));
            QVERIFY(waitFor([&] { return a.screen->saveButton()->isEnabled(); }));
            QVERIFY(a.screen->answerField()->isEnabled() && a.screen->skipButton()->isEnabled());
        } else if (outcome == "reload fails") {
            QVERIFY(waitFor([&] { return a.snackBars() == QStringList{"Resting."}; }));
            QVERIFY(findLabel(QStringLiteral("What was your first job?"), a.screen));
            QVERIFY(waitFor([&] { return a.replies.none(); })); // the failed reload has been handled whole
            QVERIFY(closed());
        } else {
            QVERIFY(waitFor([&] { return a.snackBars() == QStringList{"Not now."}; }));
            // The question was not dismissed after all, so it opens again with the typed words
            // still in the field.
            QVERIFY(waitFor([&] { return a.screen->saveButton()->isEnabled(); }));
            QVERIFY(a.screen->skipButton()->isEnabled());
            QCOMPARE(a.screen->answerField()->toPlainText(), QStringLiteral("The mill"));
        }
        // Totals for the whole run: skip() was called again after the tap and answer() at least
        // once, yet one dismissal and no answer went out.
        QCOMPARE(a.fake.count("POST", dismiss), 1);
        QCOMPARE(a.fake.count("POST", QStringLiteral("/v1/bequora/elicit/prompts/p-1/answer")), 0);
    }

    // A recording answers the question shown when it started: stopped after that one
    // was dismissed, it is sent nowhere and the screen says so; it can always be stopped.
    void aRecordingOfADismissedQuestionIsNotSent_data() {
        QTest::addColumn<bool>("reloads");
        QTest::newRow("the next question comes") << true;
        QTest::newRow("the reload fails") << false;
    }
    // Starts recording on p-1, dismisses it while recording, then stops. The rows differ in what
    // is on screen by then: p-2, or p-1 left there closed.
    void aRecordingOfADismissedQuestionIsNotSent() {
        QFETCH(bool, reloads);
        PromptApp a;
        a.start();
        a.fake.replyJson("POST", QStringLiteral("/v1/bequora/elicit/prompts/p-1/dismiss"), 200, QJsonObject{});
        if (reloads) a.fake.replyJson("GET", kNext, 200, delivered(prompt("p-2", "Where did you live then?")));
        else a.fake.replyDetail("GET", kNext, 500, QStringLiteral("Resting."));
        a.fake.replyJson("POST", kAnswer, 200, QJsonObject{});
        tap(a.screen->recordButton());
        QVERIFY(waitFor(
            [&] { return shownButtonText(a.screen->recordButton()->text()) == QStringLiteral("Stop & save"); }));
        tap(a.screen->skipButton());
        QVERIFY(waitFor([&] { return a.fake.count("GET", kNext) == 2; }));
        // The record button must be usable even when the reload failed and the question is closed,
        // or a running recording could not be stopped.
        QVERIFY(waitFor([&] { return !a.screen->isLoading() && a.screen->recordButton()->isEnabled(); }));
        if (reloads) QVERIFY(waitFor([&] { return findLabel(QStringLiteral("Where did you live then?"), a.screen); }));
        // Stopping normally sends at once. Here that would attach words spoken for p-1 to p-2, or
        // answer a question already dismissed.
        tap(a.screen->recordButton());
        QVERIFY(waitFor([&] {
            // Looks for the message among others, since a failed reload may have put its own into
            // the list as well.
            return a.snackBars().contains(
                QStringLiteral("Your recording was for a question no longer shown, so it was not saved."));
        }));
        QVERIFY(!a.screen->isRecording());
        // Until no reply is out, a count of zero could just mean that the answer had not arrived
        // yet.
        QVERIFY(waitFor([&] { return a.replies.none(); }));
        QCOMPARE(a.fake.count("POST", kAnswer), 0);
    }

    // After the pace sheet saved, the question shown waits for the reload.
    void theQuestionWaitsForTheReloadAfterThePace() {
        PromptApp a;
        a.start();
        a.fake.replyJson("PUT", kSettings, 200, QJsonObject{});
        // Held, so that the time between saving the pace and the new question's arrival lasts long
        // enough to check the controls.
        a.fake.replyJson("GET", kNext, 200, delivered(prompt("p-2", "Where did you live then?")), {.held = true});
        tap(a.screen->paceButton());
        PaceSheet *sheet = nullptr;
        // The assignment inside the condition both waits for the sheet and keeps its address. The
        // pointer is good while the sheet is open and must not be used once it has closed.
        QVERIFY(waitFor([&] { return (sheet = a.overlay<PaceSheet>()) != nullptr; }));
        tap(sheet->saveButton());
        // A saved sheet closes itself and the screen then asks for a question again, as the new
        // pace may change what comes next.
        QVERIFY(waitFor([&] { return !a.overlay<PaceSheet>() && a.fake.count("GET", kNext) == 2; }));
        QVERIFY(waitFor([&] { return !a.screen->saveButton()->isEnabled(); }));
        QVERIFY(!a.screen->answerField()->isEnabled());
        QVERIFY(!a.screen->skipButton()->isEnabled());
        a.fake.releaseHeld();
        QVERIFY(waitFor([&] { return findLabel(QStringLiteral("Where did you live then?"), a.screen); }));
        QVERIFY(waitFor([&] { return a.screen->saveButton()->isEnabled(); }));
    }

    void thePaceSheetSavesItsChoices_data() {
        QTest::addColumn<int>("depth"); // the segment chosen: 0 "Auto", 1.. the levels 0..
        QTest::addColumn<QByteArray>("sent");
        // The override sent is the segment number less one: 0 gives -1 for no override, and 3 in
        // the next row gives 2. The quiet end is left alone and goes out at its default of 8.
        QTest::newRow("auto") << 0
                              << QByteArray(R"({"weekly_cap":9,"quiet_start":22,"quiet_end":8,"trust_override":-1,)"
                                            R"("open_topics":["gone","faith"]})");
        QTest::newRow("level 2") << 3
                                 << QByteArray(R"({"weekly_cap":9,"quiet_start":22,"quiet_end":8,"trust_override":2,)"
                                               R"("open_topics":["gone","faith"]})");
    }
    void thePaceSheetSavesItsChoices() {
        QFETCH(int, depth);
        QFETCH(QByteArray, sent);
        PromptApp a;
        a.start();
        a.fake.replyJson("PUT", kSettings, 200, QJsonObject{});
        tap(a.screen->paceButton());
        PaceSheet *sheet = nullptr;
        QVERIFY(waitFor([&] { return (sheet = a.overlay<PaceSheet>()) != nullptr; }));
        // A state without its pace opens at the defaults.
        QCOMPARE(sheet->capText()->text(), QStringLiteral("At most 5 questions a week"));
        QCOMPARE(sheet->quietStartBox()->currentText(), QStringLiteral("21:00"));
        QCOMPARE(sheet->quietEndBox()->currentText(), QStringLiteral("8:00"));
        QVERIFY(findLabel(QStringLiteral("How deep to go (you earned level 1)"), sheet));
        // Only topics above the earned level are offered.
        QVERIFY(!findButton(QStringLiteral("Home"), sheet));
        QVERIFY(findButton(QStringLiteral("Loss"), sheet));
        // Moving the slider must update the sentence beside it straight away, before anything is
        // saved.
        sheet->capSlider()->setValue(9);
        QCOMPARE(sheet->capText()->text(), QStringLiteral("At most 9 questions a week"));
        // The box lists the hours from 0, so the index is the hour itself and 22 is sent as 22.
        sheet->quietStartBox()->setCurrentIndex(22);
        tap(sheet->depth()->segment(depth));
        // Opening Faith appends it after "gone". That topic is not offered on the sheet, yet it
        // must stay in what is sent, or saving would close it unseen.
        tap(findButton(QStringLiteral("Faith"), sheet));
        // Taken before saving, so the check at the end means exactly one further load, whatever
        // came before.
        const int loads = a.fake.count("GET", kNext);
        tap(sheet->saveButton());
        QVERIFY(waitFor([&] { return !a.overlay<PaceSheet>(); }));
        QCOMPARE(a.fake.requests("PUT", kSettings).first().body, sent);
        QVERIFY(waitFor([&] { return a.fake.count("GET", kNext) == loads + 1; }));
    }

    // The refusal comes from the service, not from the slider, where 3 is an ordinary value. The
    // sheet must stay open with its choices so the user can try again.
    void aFailedPaceSaveKeepsTheSheetOpen() {
        PromptApp a;
        a.start();
        a.fake.replyDetail("PUT", kSettings, 400, QStringLiteral("Choose between 1 and 14 questions a week."));
        tap(a.screen->paceButton());
        PaceSheet *sheet = nullptr;
        QVERIFY(waitFor([&] { return (sheet = a.overlay<PaceSheet>()) != nullptr; }));
        sheet->capSlider()->setValue(3);
        tap(sheet->saveButton());
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{"Choose between 1 and 14 questions a week."}; }));
        QVERIFY(waitFor([&] { return sheet->saveButton()->isEnabled(); }));
        // The same sheet, not a fresh one opened at the defaults; the cap of 3 below confirms that
        // the choice was kept.
        QCOMPARE(a.overlay<PaceSheet>(), sheet);
        QCOMPARE(sheet->settings().cap, 3);
    }

    void closingMidRequest_data() {
        QTest::addColumn<QString>("step");
        QTest::newRow("the load") << "load";
        QTest::newRow("an answer") << "answer";
        QTest::newRow("a skip") << "skip";
    }
    // Closes the screen while a reply is held, then lets it arrive. The replies are errors on
    // purpose: an error handled after the close would raise a message, so an empty list shows that
    // it was dropped.
    void closingMidRequest() {
        QFETCH(QString, step);
        PromptApp a;
        if (step == "load") {
            // start() cannot be used for this step, because it waits for a load that is not
            // allowed to finish here.
            a.fake.replyDetail("GET", kNext, 500, QStringLiteral("Late"), {.held = true});
            a.screen = a.open(new PromptScreen);
            QVERIFY(a.fake.waitForRequests(1));
        } else {
            a.start();
            const QString path = step == "answer" ? kAnswer : QStringLiteral("/v1/bequora/elicit/prompts/p-1/dismiss");
            a.fake.replyDetail("POST", path, 500, QStringLiteral("Late"), {.held = true});
            typeInto(a.screen->answerField(), QStringLiteral("words"));
            // The two buttons are cast to a common type, as both arms of the conditional must
            // agree.
            tap(step == "answer" ? static_cast<QWidget *>(a.screen->saveButton()) : a.screen->skipButton());
            QVERIFY(a.fake.waitForRequests(3));
        }
        // A separate guarded pointer tells when the screen is really deleted, not merely hidden.
        // The reply is released after that, so it finds no screen.
        QPointer<QWidget> screen = a.screen.data();
        a.closeScreens();
        QVERIFY(waitFor([&] { return !screen; }));
        // A late reply comes once the screen is gone; it has been handled once none is out.
        a.fake.releaseHeld();
        QVERIFY(waitFor([&] { return a.replies.none(); }));
        QVERIFY(a.snackBars().isEmpty());
    }
};

// Real widgets are shown here, so this needs the main that creates a full application, unlike the
// records test.
QTEST_MAIN(TestPromptScreen)
#include "tst_prompt_screen.moc"
