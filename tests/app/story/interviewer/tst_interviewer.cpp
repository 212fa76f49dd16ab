// The chapter interviewer against the fake service: starting and resuming, typed,
// spoken and filmed answers, the clock of a running recording, the covered line and a
// finished interview, finishing with its dialog, failures (the keyboard back in the
// answer after one), "Who said what", and screens closed while a request runs (late
// results are dropped; recordings are not left behind).

#include "core/local_storage.h"
#include "core/product_config.h"
#include "core/screens/app_root.h"
#include "core/voice_recorder.h"
#include "fake_service.h"
#include "life/screens/speakers_screen.h"
#include "life/track_a_api.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/theme.h"
#include "signin/auth_state.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_media_view.h"
#include "story/screens/interview_screen.h"
#include "story/screens/placeholder_screen.h"
#include "support/client_calls.h"
#include "support/doubles/manual_clock.h"
#include "support/doubles/manual_ticks.h"
#include "support/doubles/test_audio_recorder.h"
#include "support/doubles/test_media_picker.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/screen_requests.h"
#include "support/ui_helpers.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <memory>

using namespace testsupport::ui;
using namespace std::chrono_literals;
using platform::media::PickedFile;
using platform::media::ScopedManualTicks;
using platform::media::ScopedTestAudioRecorder;
using ScopedTestMediaPicker = platform::ScopedService<platform::media::MediaPicker, platform::media::TestMediaPicker>;
using platform::media::TestMediaPicker;
using testsupport::ClientCalls;
using testsupport::runTask;

namespace {

// A POST to this path starts an interview, and a GET of one with an id appended fetches it. The
// helpers below build on it, so answerPath("int-1") gives "/v1/bequora/interviews/int-1/answer".
// The same strings key the scripted replies and the request counts, which keeps both sides of a
// test in step when a path changes.
const QString kInterviews = QStringLiteral("/v1/bequora/interviews");
QString interviewPath(const QString &id) { return kInterviews + QLatin1Char('/') + id; }
QString answerPath(const QString &id) { return interviewPath(id) + QStringLiteral("/answer"); }
QString finishPath(const QString &id) { return interviewPath(id) + QStringLiteral("/finish"); }

const QString kFirstQuestion = QStringLiteral("What is the first home you remember? Walk me through it.");
// The row shown at the end of the conversation while an answer or a finish is out. Tests look for
// it to catch that state and check that it goes away afterwards.
const QString kListening = QStringLiteral("Listening\u2026");

// The default reflection is a null string, which leaves the key out of the turn. An empty but
// non-null string would put "reflection": "" into it, so the two are different replies.
QJsonObject question(const QString &text, const QString &reflection = {}) {
    QJsonObject turn{{"role", "interviewer"}, {"text", text}};
    if (!reflection.isNull()) turn.insert("reflection", reflection);
    return turn;
}

// Undefined, not null, means "no media": the key is then left out. Passing QJsonValue::Null would
// insert "media": null, because isUndefined() is false for it.
QJsonObject answer(const QString &text, const QJsonValue &media = QJsonValue::Undefined) {
    QJsonObject turn{{"role", "owner"}, {"text", text}};
    if (!media.isUndefined()) turn.insert("media", media);
    return turn;
}

// The id is fixed to "int-1", which is why most scripted paths use that id; a test that needs
// another one replaces the key afterwards. `covered` ends up in "chapter_feels_complete", the flag
// behind the covered line.
QJsonObject interviewJson(const QJsonArray &turns, const QString &mode = QStringLiteral("self"),
                          const QString &status = QStringLiteral("active"), bool covered = false) {
    return QJsonObject{{"id", "int-1"},    {"chapter", "childhood"}, {"mode", mode},
                       {"status", status}, {"turns", turns},         {"chapter_feels_complete", covered}};
}

// Keeps the order of the parts in the request, so comparing with {"text", "recording"} checks
// their order as well, and a further part would make the comparison fail.
QStringList partNames(const standin::ReceivedRequest &r) {
    QStringList names;
    for (const auto &p : r.parts) names << p.name;
    return names;
}

// A clock that the test moves, the ticks that go with it, and a scripted recorder.
struct RecordingRig {
    // Members are built in the order they are declared, not in the order of this list. `clock` has
    // to stay the first member, since both `scopedClock` and `ticks` are handed it while they are
    // constructed.
    RecordingRig() : clock(QDateTime(QDate(2025, 1, 5), QTime(10, 0), Qt::UTC)), scopedClock(clock), ticks(&clock) {}
    platform::ManualClock clock;
    platform::ScopedService<platform::Clock> scopedClock;
    ScopedManualTicks ticks;
    ScopedTestAudioRecorder recorder;
};

// The application signed in against a fake service, with a home page under the
// interviewer, a scripted recorder and a clock the test moves. With the stand-in's own
// routes the account is a real one of the stand-in; with scripted replies any token does.
class InterviewApp : public testsupport::ScreenFixture {
public:
    explicit InterviewApp(standin::FakeService::Fallback fallback = standin::FakeService::Fallback::NotFound)
        : ScreenFixture(Options{.fallback = fallback}) {
        if (fallback == standin::FakeService::Fallback::StandIn)
            signInToStandIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"), QStringLiteral("correct horse"));
        else signIn();
    }

    // Opens the page and returns at once, while the first request is still out. Tests that want to
    // see a failed start, or to close the page early, use this one instead of openReady(). Passing
    // an id resumes that interview; leaving it out starts a new one.
    InterviewScreen *openInterview(bool assisted = false, std::optional<QString> helper = std::nullopt,
                                   std::optional<QString> id = std::nullopt) {
        // The result goes into a QPointer, which turns null when the page is destroyed. The tests
        // use that as the sign that the page is really gone, so a plain pointer would not do here.
        screen =
            open(new InterviewScreen(QStringLiteral("childhood"), QStringLiteral("Childhood"), assisted, helper, id));
        return screen;
    }
    // Opens the screen and waits for its conversation.
    InterviewScreen *openReady(bool assisted = false, std::optional<QString> helper = std::nullopt,
                               std::optional<QString> id = std::nullopt) {
        // openInterview() sets `screen` before the wait begins, because ready() reads it. If the
        // conversation does not come in time the result is null, so callers put the call in
        // QVERIFY and stop there rather than go on with an unfinished page.
        openInterview(assisted, std::move(helper), std::move(id));
        if (!waitFor([this] { return ready(); })) return nullptr;
        settle(); // new rows are shown from the event loop
        return screen;
    }
    // Asks for both the conversation's widget and the interview's data. After a failed start the
    // page exists without a conversation, so this stays false until a retry has worked.
    bool ready() const { return screen && screen->conversation() && screen->interview(); }
    // One page left means the home page under the interviewer. The check for an overlay matters
    // too: a dialog still standing over the home page does not count as closed. It doesn't touch
    // `screen`, so it can be called after the page has been destroyed.
    bool closed() const { return navigator()->pageCount() == 1 && !navigator()->topOverlay(); }
    // Empty while there is no page or no interview yet, so a test can check the id before it
    // builds paths from it.
    QString id() const {
        return screen && screen->interview() ? screen->interview()->value("id").toString() : QString();
    }
    // Follows `screen` without a check, so it must not be called once the page has closed.
    QPlainTextEdit *field() const { return screen->answerField(); }
    // Waits until the conversation shows `texts`, top to bottom.
    bool showsConversation(const QStringList &texts) const {
        // The texts are collected afresh at each try of the wait, as rows may still be on their
        // way in. The whole list has to match: a missing row, an extra one or a different order
        // keeps it false.
        return waitFor([&] { return conversationTexts() == texts; });
    }
    // The texts shown in the conversation, top to bottom.
    QStringList conversationTexts() const {
        // Positions are measured against the scrolled content rather than the viewport, so how far
        // the conversation is scrolled does not affect the order.
        QWidget *list = screen->conversation()->widget();
        QList<QLabel *> labels;
        for (QLabel *l : shownWidgets<QLabel>(list))
            if (!l->text().isEmpty()) labels << l;
        // The labels sit in different rows and at different depths, so their own y() values are
        // relative to different parents. Mapping each to the common list widget makes them
        // comparable. The stable sort leaves labels at the same height in the order they were
        // found.
        std::stable_sort(labels.begin(), labels.end(), [list](QLabel *x, QLabel *y) {
            return x->mapTo(list, QPoint()).y() < y->mapTo(list, QPoint()).y();
        });
        QStringList out;
        for (QLabel *l : labels) out << l->text();
        return out;
    }

    // A default member initializer runs before the constructor's body, so the moved clock and the
    // scripted recorder are already there when the fixture signs in.
    RecordingRig &rig = hold<RecordingRig>(); // outlives the screen
    QPointer<InterviewScreen> screen;
};

} // namespace

// Qt Test calls the private slots in turn and runs a test once for each row of the slot with the
// same name and "_data". Each test that needs a page builds its own InterviewApp, so requests,
// replies and pages don't carry over from one to the next. What they share is the product and the
// theme set at the start.
class TestInterviewer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The product is set first, because the next line asks ProductConfig for the seed colour
        // of the theme. initTestCase() runs once, before the first test.
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    // ---- starting and resuming

    void newInterviewSendsChapterModeAndHelper_data() {
        QTest::addColumn<bool>("assisted");
        QTest::addColumn<std::optional<QString>>("helper");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QJsonValue>("assistedBy");
        // Working alone sends "assisted_by": null rather than leaving the key out, and the test
        // compares the whole body, so the difference counts.
        QTest::newRow("on my own") << false << std::optional<QString>() << "self" << QJsonValue(QJsonValue::Null);
        QTest::newRow("with a named helper")
            << true << std::optional<QString>("Maya") << "assisted" << QJsonValue("Maya");
        // A helper without a name also gives a null "assisted_by". What tells this case from
        // working alone is the mode, "assisted" instead of "self".
        QTest::newRow("with a helper, no name")
            << true << std::optional<QString>() << "assisted" << QJsonValue(QJsonValue::Null);
    }
    void newInterviewSendsChapterModeAndHelper() {
        QFETCH(bool, assisted);
        QFETCH(std::optional<QString>, helper);
        QFETCH(QString, mode);
        QFETCH(QJsonValue, assistedBy);
        InterviewApp a(standin::FakeService::Fallback::StandIn);
        QVERIFY(a.openReady(assisted, helper));

        // The single request is the start of the interview; the fixture's sign-in does not add to
        // this count. Checking it first makes lastRequest() below the start and nothing later.
        QCOMPARE(testsupport::screenRequests(a.fake), 1);
        const auto request = a.fake.lastRequest();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, kInterviews);
        const QJsonObject body = request.json().toObject();
        // Comparing whole objects also catches a key too many. A missing "assisted_by" would not
        // equal a null one.
        QCOMPARE(body, (QJsonObject{{"chapter", "childhood"}, {"mode", mode}, {"assisted_by", assistedBy}}));

        QCOMPARE(a.screen->title(), QStringLiteral("Childhood"));
        QVERIFY(hasText(kFirstQuestion, a.screen->conversation()));
        // The band and the speakers action follow the same flag here because a new interview is
        // either alone or assisted. The resumed phone interview below is the case where the two
        // part.
        QCOMPARE(hasText(InterviewScreen::kHelperBand, a.screen), assisted);
        QCOMPARE(isShown(a.screen->speakersAction()), assisted);
        QVERIFY(isShown(a.screen->finishAction()));
        QVERIFY(!isShown(findLabel(InterviewScreen::kCoveredLine, a.screen)));
        QVERIFY(isShown(a.field()));
    }

    void resumeLoadsTheInterview_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("speakers");
        QTest::addColumn<bool>("band");
        // A phone interview has speakers to tell apart but no helper sitting alongside, so it
        // offers the speakers action without the band.
        QTest::newRow("phone") << "phone" << true << false;
        QTest::newRow("assisted") << "assisted" << true << true;
        QTest::newRow("self") << "self" << false << false;
    }
    void resumeLoadsTheInterview() {
        QFETCH(QString, mode);
        QFETCH(bool, speakers);
        QFETCH(bool, band);
        InterviewApp a;
        // The last argument marks the chapter as covered on purpose, so that the check below, that
        // the covered line stays hidden after a resume, has something to prove.
        QJsonObject held = interviewJson(
            QJsonArray{question("Where did you live?"), answer("On a farm."), question("Who else lived there?")}, mode,
            QStringLiteral("active"), true);
        // insert() replaces the "int-1" that interviewJson() wrote, so the reply agrees with the
        // path it is scripted for.
        held.insert("id", "int-7");
        a.fake.replyJson("GET", interviewPath("int-7"), 200, held);
        // The page is opened with assisted = false in all three rows. In the "assisted" row the
        // band can therefore come only from the mode in the fetched interview, not from what the
        // caller passed.
        QVERIFY(a.openReady(false, std::nullopt, QStringLiteral("int-7")));

        QCOMPARE(testsupport::screenRequests(a.fake), 1);
        QCOMPARE(a.fake.lastRequest().method, QByteArray("GET"));
        QCOMPARE(a.fake.lastRequest().path, interviewPath("int-7"));
        QCOMPARE(isShown(a.screen->speakersAction()), speakers);
        QCOMPARE(hasText(InterviewScreen::kHelperBand, a.screen), band);
        // The covered line waits for the next answer, whatever the held interview says.
        QVERIFY(!isShown(findLabel(InterviewScreen::kCoveredLine, a.screen)));
        QVERIFY2(a.showsConversation({"Where did you live?", "On a farm.", "Who else lived there?"}),
                 qPrintable(a.conversationTexts().join(" | ")));
    }

    void failedStartShowsTheFailureWithTryAgain() {
        InterviewApp a;
        // Replies scripted for the same method and path are handed out in the order they were
        // added: the first start gets the 400, and the start made by "Try again" gets the 201.
        a.fake.replyDetail("POST", kInterviews, 400, QStringLiteral("Pick one of the chapters."));
        a.fake.replyJson("POST", kInterviews, 201, interviewJson(QJsonArray{question(kFirstQuestion)}));
        a.openInterview();
        QVERIFY(waitFor([&] { return a.screen->loadingBody()->view() == LoadingBody::View::Failure; }));
        QCOMPARE(a.screen->loadingBody()->failureLabel()->text(), QStringLiteral("Pick one of the chapters."));
        QVERIFY(!isShown(a.screen->finishAction()));
        // No conversation is built for a failed start, so ready() below can become true only
        // through the retry.
        QVERIFY(!a.screen->conversation());

        tap(findButton(QStringLiteral("Try again"), a.screen));
        QVERIFY(waitFor([&] { return a.ready(); }));
        QCOMPARE(a.fake.count("POST", kInterviews), 2); // a new start, not a fetch
        // The new conversation's first bubble shows on the next turn of the event loop.
        QVERIFY(waitFor([&] { return hasText(kFirstQuestion, a.screen->conversation()); }));
    }

    void unreachableServiceShowsTheConnectionText() {
        InterviewApp a;
        // A dropped connection brings no reply, hence no text from the service. The page has to
        // use its own words here, whereas the test above expects the service's detail as it was
        // sent.
        a.fake.dropConnection("POST", kInterviews);
        a.openInterview();
        QVERIFY(waitFor([&] { return a.screen->loadingBody()->view() == LoadingBody::View::Failure; }));
        QCOMPARE(a.screen->loadingBody()->failureLabel()->text(),
                 QStringLiteral("Could not reach Kestrune. Check your connection and try again."));
        QVERIFY(findButton(QStringLiteral("Try again"), a.screen));
    }

    // ---- the conversation

    void onlyTheLastTurnWhenAQuestionIsLarge_data() {
        QTest::addColumn<QJsonArray>("turns");
        QTest::addColumn<QStringList>("styles");
        // The first question has been answered, so it is small; the second is the last turn and is
        // large. Its reflection is given with spaces around it to show that they are trimmed.
        QTest::newRow("question being asked")
            << QJsonArray{question("One?"), answer("Yes."), question("Two?", "  Lovely.  ")}
            << QStringList{"titleMedium", "headlineLarge"};
        // The last turn is the owner's, so no question is waiting for an answer and the one in the
        // list stays small.
        QTest::newRow("ends with an answer")
            << QJsonArray{question("One?"), answer("Yes.")} << QStringList{"titleMedium"};
    }
    void onlyTheLastTurnWhenAQuestionIsLarge() {
        QFETCH(QJsonArray, turns);
        QFETCH(QStringList, styles);
        InterviewApp a;
        a.fake.replyJson("GET", interviewPath("int-1"), 200, interviewJson(turns));
        QVERIFY(a.openReady(false, std::nullopt, QStringLiteral("int-1")));
        QStringList shown;
        // The labels are found by their object name "question" and report their size through the
        // "textStyle" property. Renaming either in the screen would leave this list empty or its
        // entries blank.
        for (QLabel *l : a.screen->conversation()->widget()->findChildren<QLabel *>(QStringLiteral("question")))
            shown << l->property("textStyle").toString();
        QCOMPARE(shown, styles);
        // Two styles stand for the first data row, the one whose reply carries a reflection.
        if (styles.size() == 2) {
            // The reflection, trimmed and in italics, comes above its question.
            QLabel *reflection = findLabel(QStringLiteral("Lovely."), a.screen);
            QVERIFY(reflection);
            QVERIFY(reflection->font().italic());
            // The two labels may have different parents, so both positions are mapped to the page
            // before they are compared.
            QVERIFY(reflection->mapTo(a.screen, QPoint()).y() <
                    findLabel("Two?", a.screen)->mapTo(a.screen, QPoint()).y());
        }
    }

    void answerWithARecordingAndNoWords() {
        InterviewApp a;
        // "kind" is left out on purpose: the view has to take such media for a sound recording.
        const QJsonObject media{{"url", a.fake.origin() + "/media/files/med-1"}, {"id", "med-1"}};
        // The middle turn has media but an empty text, so its row shows the "no words" line along
        // with the player. The reply is a GET because the interview is resumed.
        a.fake.replyJson("GET", interviewPath("int-1"), 200,
                         interviewJson(QJsonArray{question("One?"), answer(QString(), media), question("Two?")}));
        QVERIFY(a.openReady(false, std::nullopt, QStringLiteral("int-1")));
        auto views = a.screen->conversation()->widget()->findChildren<BequoraMediaView *>();
        QCOMPARE(views.size(), 1);
        QCOMPARE(views[0]->kind(), QStringLiteral("audio")); // no kind: a recording
        QCOMPARE(views[0]->address(), a.fake.origin() + "/media/files/med-1");
        QVERIFY(views[0]->playable());
        QVERIFY(views[0]->verifiedOriginalSlot());
        // The slot carries the media's id as a property, which ties the badge's place to this
        // recording.
        QCOMPARE(views[0]->verifiedOriginalSlot()->property("mediaId").toString(), QStringLiteral("med-1"));
        QVERIFY(isShown(findLabel(InterviewScreen::kNoWords, a.screen)));
        QCOMPARE(testsupport::screenRequests(a.fake), 1); // nothing is fetched before play
    }

    // ---- typed answers

    void typedAnswerEndToEnd() {
        InterviewApp a(standin::FakeService::Fallback::StandIn);
        QVERIFY(a.openReady());
        const QString id = a.id();
        QVERIFY(!id.isEmpty());

        // The two spaces at each end are there to be trimmed: the body checked below starts at
        // "We" and ends at the full stop.
        a.field()->setPlainText(QStringLiteral("  We lived on Elm Street from 1952.  "));
        tap(a.screen->sendButton());
        // The tap only sets the sending going, so the test waits until the service has the request
        // before it looks at the parts.
        QVERIFY(waitFor([&] { return a.fake.count("POST", answerPath(id)) == 1; }));
        const auto sent = a.fake.requests("POST", answerPath(id)).value(0);
        QCOMPARE(partNames(sent), QStringList{"text"});
        QCOMPARE(sent.part("text")->body, QByteArray("We lived on Elm Street from 1952."));

        QVERIFY(waitFor([&] { return !a.screen->isSending(); }));
        QVERIFY(waitFor([&] { return hasText("We lived on Elm Street from 1952.", a.screen->conversation()); }));
        QCOMPARE(a.field()->toPlainText(), QString()); // accepted: the field is cleared
        // One reply brings both texts: the reflection on the answer just given and the next
        // question. Waiting for the two together avoids looking at a half-built row.
        QVERIFY(waitFor([&] {
            return hasText(QStringLiteral("Who looked after you when you were small, and what were they like?"),
                           a.screen->conversation()) &&
                   hasText(QStringLiteral("Thank you \u2014 that is the kind of detail your family will treasure."),
                           a.screen->conversation());
        }));
        QVERIFY(!hasText(kListening, a.screen));
    }

    // Ctrl+Enter in the answer field sends the answer as "Send" does; Enter starts a new
    // line of it.
    void ctrlEnterSendsTheAnswer() {
        InterviewApp a;
        a.fake.replyJson("POST", kInterviews, 201, interviewJson(QJsonArray{question(kFirstQuestion)}));
        a.fake.replyJson("POST", answerPath("int-1"), 200,
                         interviewJson(QJsonArray{question(kFirstQuestion), answer("Elm Street.\nBy the mill."),
                                                  question("Who lived there with you?")}));
        QVERIFY(a.openReady());
        // Two lines are typed with a plain Enter between them. After that no answer may have gone
        // out, and the field has to hold "Elm Street.\nBy the mill.".
        typeInto(a.field(), QStringLiteral("Elm Street."));
        pressEnter(a.field());
        QTest::keyClicks(a.field(), QStringLiteral("By the mill."));
        QCOMPARE(a.fake.count("POST", answerPath("int-1")), 0);
        pressKey(a.field(), Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(waitFor([&] { return a.fake.count("POST", answerPath("int-1")) == 1; }));
        const auto sent = a.fake.requests("POST", answerPath("int-1")).value(0);
        // The body also shows which key sent the answer. Had plain Enter done it, this first
        // request would hold "Elm Street." alone, without the second line.
        QCOMPARE(sent.part("text")->body, QByteArray("Elm Street.\nBy the mill."));
        QVERIFY(waitFor([&] { return a.field()->toPlainText().isEmpty(); }));
    }

    // Leaving with an answer typed or a recording running, not sent, asks first: "Keep
    // editing" keeps the answer, "Discard" leaves. With nothing typed nothing is asked.
    void leavingWithAnUnsentAnswerAsks_data() {
        QTest::addColumn<QString>("unsent");
        QTest::newRow("typed") << "typed";
        QTest::newRow("recording") << "recording";
    }
    void leavingWithAnUnsentAnswerAsks() {
        QFETCH(QString, unsent);
        InterviewApp a;
        a.fake.replyJson("POST", kInterviews, 201, interviewJson(QJsonArray{question(kFirstQuestion)}));
        QVERIFY(a.openReady());
        // runTask() runs the coroutine to its end, so the recording is already going when the next
        // line asks about it.
        if (unsent == QLatin1String("typed")) typeInto(a.field(), QStringLiteral("We lived on Elm Street"));
        else runTask(a.screen->toggleRecording());
        QVERIFY(a.screen->hasUnsentAnswer());
        a.field()->setFocus();
        pressKey(a.screen->finishAction(), Qt::Key_Escape);
        QVERIFY(waitFor([&] { return a.overlay() && hasText(QStringLiteral("Discard your answer?"), a.overlay()); }));
        QVERIFY(hasText(QStringLiteral("What you typed or recorded has not been sent."), a.overlay()));
        tap(findButton(QStringLiteral("Keep editing"), a.overlay()));
        QVERIFY(waitFor([&] { return !a.overlay(); }));
        // The QPointer is still set, so "Keep editing" left the same page in place and did not
        // open a new one. For that reason the text, or the running recording, must still be there.
        QVERIFY(a.screen);
        if (unsent == QLatin1String("typed"))
            QCOMPARE(a.field()->toPlainText(), QStringLiteral("We lived on Elm Street"));
        else QVERIFY(a.screen->isRecording());

        // The second attempt to leave uses the back arrow, the first one used Escape. Both ways
        // out have to lead to the same question.
        tap(a.screen->appBar()->backButton());
        QVERIFY(waitFor([&] { return a.overlay() != nullptr; }));
        tap(findButton(QStringLiteral("Discard"), a.overlay()));
        // The page is destroyed after "Discard", so from here on the test uses the app and the
        // service, not the page.
        QVERIFY(waitFor([&] { return a.screen.isNull(); }));
        QVERIFY(a.closed());
        QCOMPARE(a.fake.count("POST", answerPath("int-1")), 0); // nothing was sent
    }

    void leavingWithNothingTypedDoesNotAsk() {
        InterviewApp a;
        a.fake.replyJson("POST", kInterviews, 201, interviewJson(QJsonArray{question(kFirstQuestion)}));
        QVERIFY(a.openReady());
        // Spaces and a line break count as nothing typed. The same rule keeps "Send" from sending
        // them in the next test.
        a.field()->setPlainText(QStringLiteral("  \n "));
        QVERIFY(!a.screen->hasUnsentAnswer());
        tap(a.screen->appBar()->backButton());
        QVERIFY(waitFor([&] { return a.screen.isNull(); }));
        QCOMPARE(a.overlay(), nullptr);
    }

    void sendWithOnlySpacesSendsNothing() {
        InterviewApp a;
        // Watches the calls of the interview's API client, from before the page opens. Waiting for
        // them to end gives a wrongly sent answer time to reach the service; a count taken right
        // after the tap would still be 1 with a request on its way.
        const ClientCalls calls(bequoraApiProvider);
        a.fake.replyJson("POST", kInterviews, 201, interviewJson(QJsonArray{question(kFirstQuestion)}));
        QVERIFY(a.openReady());
        a.field()->setPlainText(QStringLiteral("   \n\t  "));
        tap(a.screen->sendButton());
        QVERIFY(waitFor([&] { return calls.ended(); })); // a sent answer would have had its reply
        // The one request is the start of the interview.
        QCOMPARE(testsupport::screenRequests(a.fake), 1);
        QVERIFY(!a.screen->isSending());
    }

    void whileSendingListeningShowsAndNothingElseCanBeSent() {
        InterviewApp a;
        RecordingRig &rig = a.rig;
        a.fake.replyJson("POST", kInterviews, 201, interviewJson(QJsonArray{question("One?")}));
        // The first answer's reply waits until the test has looked at the screen while it
        // is out; the second one's comes at once.
        a.fake.replyJson("POST", answerPath("int-1"), 200,
                         interviewJson(QJsonArray{question("One?"), answer("First."), question("Two?")}),
                         {.held = true});
        // The second reply repeats the turns of the first, so the conversation looks the same
        // after both answers.
        a.fake.replyJson("POST", answerPath("int-1"), 200,
                         interviewJson(QJsonArray{question("One?"), answer("First."), question("Two?")}));
        QVERIFY(a.openReady());
        a.field()->setPlainText(QStringLiteral("First."));
        tap(a.screen->sendButton());
        // The request has reached the service but its reply is held, so the page stays in the
        // sending state for all the checks that follow, however long they take.
        QVERIFY(waitFor([&] { return a.fake.count("POST", answerPath("int-1")) == 1; }));
        QVERIFY(waitFor([&] { return hasText(kListening, a.screen->conversation()); }));
        QStringList texts = a.conversationTexts();
        QCOMPARE(texts.last(), kListening); // the last row
        QVERIFY(!a.field()->isEnabled());
        QVERIFY(!a.screen->sendButton()->isEnabled());
        QVERIFY(!a.screen->recordButton()->isEnabled());
        QVERIFY(!a.screen->videoButton()->isEnabled());
        QVERIFY(!a.screen->finishAction()->isEnabled());
        // Called directly because the disabled button can't be tapped. The method itself has to
        // refuse, and no recorder may be started.
        runTask(a.screen->toggleRecording()); // refused while sending
        QCOMPARE(rig.recorder.script().starts, 0);
        // An answer asked for meanwhile (no control offers one) waits its turn.
        QCoro::Task<bool> again = a.screen->send(QStringLiteral("Again"), std::nullopt);
        // The second answer has been asked for, yet the service has still seen one request. Two
        // answers out at once would let their replies compete for the conversation.
        QCOMPARE(a.fake.count("POST", answerPath("int-1")), 1);
        // The held reply has to be let go before the second task is run to its end: that task
        // waits for the first answer, and so would not finish. The returned 1 is the number of
        // replies released.
        QCOMPARE(a.fake.releaseHeld(), 1);
        QVERIFY(runTask(std::move(again)));
        QCOMPARE(a.fake.count("POST", answerPath("int-1")), 2);

        QVERIFY(waitFor([&] { return !a.screen->isSending(); }));
        QVERIFY(waitFor([&] { return !hasText(kListening, a.screen); }));
        QVERIFY(a.field()->isEnabled());
        QVERIFY(a.screen->sendButton()->isEnabled());
        QVERIFY(a.screen->recordButton()->isEnabled());
        QVERIFY(a.screen->finishAction()->isEnabled());
        // "Again" was accepted but is not in the scripted reply, and it isn't in the list either:
        // the conversation shows the turns the service returned, not what the page sent.
        QVERIFY2(a.showsConversation((QStringList{"One?", "First.", "Two?"})),
                 qPrintable(a.conversationTexts().join(" | ")));
    }

    void failedAnswerIsShownRefetchedAndKeepsTheText() {
        InterviewApp a;
        a.fake.replyJson("POST", kInterviews, 201, interviewJson(QJsonArray{question("One?")}));
        // The answer fails, and the page then fetches the interview, as it can't know from the
        // failure what the service holds by now.
        a.fake.replyDetail("POST", answerPath("int-1"), 422, QStringLiteral("We could not hear that."));
        // The service took an earlier answer meanwhile: the fetch shows it.
        a.fake.replyJson("GET", interviewPath("int-1"), 200,
                         interviewJson(QJsonArray{question("One?"), answer("From the phone."), question("Two?")}));
        QVERIFY(a.openReady());
        a.field()->setPlainText(QStringLiteral("My answer"));
        tap(a.screen->sendButton());
        // The request seen at the service says nothing about its reply, so the test also waits
        // until the page has left the sending state before it reads the conversation.
        QVERIFY(waitFor([&] { return a.fake.count("GET", interviewPath("int-1")) == 1; }));
        QVERIFY(waitFor([&] { return !a.screen->isSending(); }));
        QCOMPARE(a.snackBars(), QStringList{"We could not hear that."});
        // The refused answer remains in the field although the conversation has been replaced by
        // the fetched one, so it can be sent again without typing.
        QCOMPARE(a.field()->toPlainText(), QStringLiteral("My answer"));
        QVERIFY(a.showsConversation({"One?", "From the phone.", "Two?"}));
        QVERIFY(!isShown(findLabel(InterviewScreen::kCoveredLine, a.screen)));
    }

    // After a failed send the keyboard is back in the answer field, with the answer: a
    // space typed goes on with it. (The field is disabled while the answer is out; Qt
    // handed its keyboard to the back arrow, and the space asked to discard the answer.)
    void aFailedSendGivesTheKeyboardBackToTheAnswer_data() {
        QTest::addColumn<bool>("ctrlEnter");
        QTest::newRow("Send") << false;
        QTest::newRow("Ctrl+Enter") << true;
    }
    void aFailedSendGivesTheKeyboardBackToTheAnswer() {
        QFETCH(bool, ctrlEnter);
        InterviewApp a;
        a.fake.replyJson("POST", kInterviews, 201, interviewJson(QJsonArray{question("One?")}));
        // The delay keeps the page in the sending state long enough for the wait below to see it.
        // With an immediate reply the failure could be over before the first look.
        a.fake.replyDetail("POST", answerPath("int-1"), 500, QStringLiteral("Try later."), {.delay = 100ms});
        a.fake.replyJson("GET", interviewPath("int-1"), 200, interviewJson(QJsonArray{question("One?")}));
        QVERIFY(a.openReady());
        typeInto(a.field(), QStringLiteral("We lived on Elm Street"));
        if (ctrlEnter) pressKey(a.field(), Qt::Key_Return, Qt::ControlModifier);
        else tap(a.screen->sendButton());
        QVERIFY(waitFor([&] { return a.screen->isSending(); }));
        // While the answer is out the field is disabled and can't hold the focus. This checks the
        // moment in between, when the focus must not have moved to the back arrow.
        QVERIFY(!a.screen->appBar()->backButton()->hasFocus());
        QVERIFY(waitFor([&] { return a.fake.count("GET", interviewPath("int-1")) == 1 && !a.screen->isSending(); }));
        QVERIFY(waitFor([&] { return a.field()->hasFocus(); }));

        // The keys go to whatever has the focus, not to the field by name. The leading space is
        // what makes this telling: on a focused button it would press it.
        typeAtFocus(a.screen, QStringLiteral(" and"));
        // Gives a dialog the time to open, so that the check for its absence means something.
        settle();
        QVERIFY(!a.overlay()); // nothing asked to discard it
        QVERIFY(a.screen);
        QCOMPARE(a.field()->toPlainText(), QStringLiteral("We lived on Elm Street and"));
    }

    // "Sign in" on the failure bar of an answer the service refused with the session,
    // then signing in again as the same person: the keyboard is back in the answer,
    // where a space goes on with it. (The bar's action handed the keyboard to the back
    // arrow, the sign-in page gave it back there, and the space asked to discard the
    // answer.)
    void signingInAgainGivesTheKeyboardBackToTheAnswer() {
        InterviewApp a(standin::FakeService::Fallback::StandIn);
        // Read before anything is refused. It names the session that the service will turn down
        // later.
        const QString oldToken = a.app->auth()->state().token;
        // The gate has to be the root before the interview opens, since it is the one that puts up
        // the sign-in page when the session is refused.
        AuthGate *gate = a.setRoot(new AuthGate);
        QVERIFY(a.openReady());
        // The refusal is set for this token on the answer's path, so starting the interview still
        // works with the same token. It has to come after openReady(), as the path needs the
        // interview's id.
        a.expireToken(oldToken, "POST", answerPath(a.id()));
        typeInto(a.field(), QStringLiteral("The blue house on the hill"));
        tap(a.screen->sendButton());
        QAbstractButton *signIn = nullptr;
        // Three things are waited for together: the bar, its button, and the focus back in the
        // answer. The focus is part of it because the tap that follows is meant to take it from
        // there. `signIn` is set within the condition and is valid once the wait has passed.
        QVERIFY(waitFor([&] {
            QFrame *bar = a.window->snackBars()->currentBar();
            return bar && (signIn = findButton(QStringLiteral("Sign in"), bar)) && a.field()->hasFocus();
        }));
        tap(signIn);
        QWidget *page = gate->signInPage();
        QVERIFY(page && isShown(page));
        typeInto(findField(QStringLiteral("Password"), page), QStringLiteral("correct horse"));
        tap(findButton(QStringLiteral("Sign In"), page));
        // The gate's page must be gone and the interview shown again. `a.screen` being set means
        // it is the page from before signing in, which is why the typed text can still be there.
        QVERIFY(waitFor([&] { return !gate->signInPage() && a.screen && isShown(a.screen); }));
        settle();

        // Asks the application for the focus instead of the field, so a failure names the widget
        // that has it.
        QCOMPARE(QApplication::focusWidget(), a.field());
        typeAtFocus(a.screen, QStringLiteral(" and"));
        settle();
        QVERIFY(!a.overlay()); // nothing asked to discard it
        QVERIFY(a.screen);
        QCOMPARE(a.field()->toPlainText(), QStringLiteral("The blue house on the hill and"));
    }

    // The bar of a refused session (with "Sign in", for 10 s) covers nothing of the
    // composer, at 1280x720 and at 600 px wide: it stands above the answer field, "Send",
    // "Answer out loud" and the camera button, and the conversation's view ends above it.
    void theRefusedSessionsBarLeavesTheComposerClear_data() {
        QTest::addColumn<QSize>("window");
        QTest::newRow("1280x720") << QSize(1280, 720);
        QTest::newRow("600x720") << QSize(600, 720);
    }
    void theRefusedSessionsBarLeavesTheComposerClear() {
        QFETCH(QSize, window);
        InterviewApp a(standin::FakeService::Fallback::StandIn);
        // The window gets its size before the page is opened, so the bar and the composer are laid
        // out at the width under test from the start.
        a.resizeWindow(window);
        const QString oldToken = a.app->auth()->state().token;
        a.setRoot(new AuthGate);
        QVERIFY(a.openReady());
        a.expireToken(oldToken, "POST", answerPath(a.id()));
        typeInto(a.field(), QStringLiteral("The blue house on the hill"));
        tap(a.screen->sendButton());
        QVERIFY(waitFor([&] {
            QFrame *bar = a.window->snackBars()->currentBar();
            return bar && findButton(QStringLiteral("Sign in"), bar);
        }));
        // Lets the layout come to rest after the bar has appeared; the positions below are of no
        // use before that.
        settle();
        // The element type is spelled out because the list mixes a text field with buttons, from
        // which a common pointer type can't be deduced. The same check then gives its own message
        // for the control that is covered.
        for (QWidget *control : std::initializer_list<QWidget *>{a.screen->recordButton(), a.screen->videoButton(),
                                                                 a.field(), a.screen->sendButton()})
            QVERIFY2(notWhollyShown(control).isEmpty(), qPrintable(notWhollyShown(control)));
        // Both rectangles are in window coordinates, so they can be compared directly. The
        // viewport is measured, not the content, which is longer than what shows when the
        // conversation scrolls.
        QVERIFY(rectInWindow(a.screen->conversation()->viewport()).bottom() <
                rectInWindow(a.window->snackBars()->currentBar()).top());
    }

    void failedAnswerAndFailedFetchKeepTheInterview() {
        InterviewApp a;
        a.fake.replyJson("POST", kInterviews, 201, interviewJson(QJsonArray{question("One?")}));
        a.fake.replyDetail("POST", answerPath("int-1"), 500, QStringLiteral("Try later."));
        // The fetch that follows the failed answer fails as well. With nothing newer to show, the
        // page keeps the interview it had.
        a.fake.replyDetail("GET", interviewPath("int-1"), 500, QStringLiteral("Also down."));
        QVERIFY(a.openReady());
        a.field()->setPlainText(QStringLiteral("My answer"));
        tap(a.screen->sendButton());
        QVERIFY(waitFor([&] { return a.fake.count("GET", interviewPath("int-1")) == 1; }));
        QVERIFY(waitFor([&] { return !a.screen->isSending(); }));
        // One bar and not two: the person is told about the answer, which is what they asked for,
        // and not about the fetch the page made by itself.
        QCOMPARE(a.snackBars(), QStringList{"Try later."}); // the fetch's failure is not shown
        QVERIFY2(a.showsConversation(QStringList{"One?"}), qPrintable(a.conversationTexts().join(" | ")));
        QVERIFY(a.field()->isEnabled());
    }

    void coveredLineThenFinishedInterview() {
        InterviewApp a;
        a.fake.replyJson("POST", kInterviews, 201,
                         interviewJson(QJsonArray{question("One?")}, QStringLiteral("assisted")));
        // The chapter counts as covered, yet the status is still "active": the covered line
        // appears and the answer field stays, so one may go on.
        a.fake.replyJson("POST", answerPath("int-1"), 200,
                         interviewJson(QJsonArray{question("One?"), answer("A."), question("Two?")},
                                       QStringLiteral("assisted"), QStringLiteral("active"), true));
        // "chapter_feels_complete" is still true here, but the status is "finished". The status
        // wins: the covered line, the field, the buttons and the finish action all go.
        a.fake.replyJson("POST", answerPath("int-1"), 200,
                         interviewJson(QJsonArray{question("One?"), answer("A."), question("Two?"), answer("B.")},
                                       QStringLiteral("assisted"), QStringLiteral("finished"), true));
        QVERIFY(a.openReady(true));

        // Sends without going through the field; std::nullopt means there is no recording. The
        // task ends after the reply, and the wait that follows is for the page to show it.
        runTask(a.screen->send(QStringLiteral("A."), std::nullopt));
        QVERIFY(waitFor([&] { return isShown(findLabel(InterviewScreen::kCoveredLine, a.screen)); }));
        QVERIFY(isShown(a.field()));

        runTask(a.screen->send(QStringLiteral("B."), std::nullopt));
        QVERIFY(waitFor([&] { return !isShown(a.field()); }));
        QVERIFY(!isShown(a.screen->recordButton()));
        QVERIFY(!isShown(a.screen->finishAction()));
        QVERIFY(!isShown(findLabel(InterviewScreen::kCoveredLine, a.screen)));
        // The answers are complete but can still be told apart by speaker, so this action outlives
        // the composer in an assisted interview.
        QVERIFY(isShown(a.screen->speakersAction())); // stays
        QVERIFY2(a.showsConversation((QStringList{"One?", "A.", "Two?", "B."})),
                 qPrintable(a.conversationTexts().join(" | ")));
    }

    void answerFieldGrowsFromOneToFiveLines() {
        InterviewApp a;
        a.fake.replyJson("POST", kInterviews, 201, interviewJson(QJsonArray{question("One?")}));
        QVERIFY(a.openReady());
        settle();
        // Heights are read after settle() and compared with each other, not with pixel counts, so
        // the test does not depend on a font or a style.
        const int one = a.field()->height();
        a.field()->setPlainText(QStringLiteral("a\nb\nc"));
        settle();
        const int three = a.field()->height();
        a.field()->setPlainText(QStringLiteral("a\nb\nc\nd\ne"));
        settle();
        const int five = a.field()->height();
        a.field()->setPlainText(QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh\ni"));
        settle();
        const int nine = a.field()->height();
        QVERIFY2(one < three && three < five, qPrintable(QStringLiteral("%1 %2 %3").arg(one).arg(three).arg(five)));
        // Nine lines take the height of five: from there on the field scrolls instead of growing,
        // which leaves room for the conversation.
        QCOMPARE(nine, five);
        a.field()->clear();
        settle();
        // Clearing has to shrink the field as well, and exactly to where it began.
        QCOMPARE(a.field()->height(), one);
    }

    // ---- spoken answers

    void recordLabel_data() {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("label");
        // The 65 seconds are given although nothing is recording, to show that the idle label
        // ignores the time.
        QTest::newRow("idle") << false << qint64(65000) << "Answer out loud";
        QTest::newRow("just started") << true << qint64(0) << "Stop & send  0:00";
        // 7900 ms is shown as 0:07, not 0:08: part of a second is cut off, not rounded up.
        QTest::newRow("seven seconds") << true << qint64(7900) << "Stop & send  0:07";
        // 102000 ms is 102 seconds, one minute and 42 seconds over.
        QTest::newRow("1:42") << true << qint64(102000) << "Stop & send  1:42";
        // 725000 ms is 725 seconds: 12 times 60 is 720, and the remaining 5 are padded to "05".
        QTest::newRow("12:05") << true << qint64(725000) << "Stop & send  12:05";
    }
    void recordLabel() {
        QFETCH(bool, recording);
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, label);
        // The label is a static function of the two values, so this test needs no page, clock or
        // recorder.
        QCOMPARE(InterviewScreen::recordLabel(recording, elapsedMs), label);
    }

    void voiceAnswerShowsItsClockAndSendsTheRecording() {
        InterviewApp a(standin::FakeService::Fallback::StandIn);
        RecordingRig &rig = a.rig;
        QVERIFY(a.openReady());
        const QString id = a.id();
        // Typed before the recording starts, because the field is locked while it runs. The words
        // then go along with the recording as one answer.
        a.field()->setPlainText(QStringLiteral("About the house"));

        tap(findButton(QStringLiteral("Answer out loud"), a.screen));
        QVERIFY(waitFor([&] { return a.screen->isRecording(); }));
        QVERIFY(waitFor([&] { return findButton(QStringLiteral("Stop & send  0:00"), a.screen) != nullptr; }));
        // The running recording has a tick source of its own, one tick a second. It is what makes
        // the label count.
        QVERIFY(rig.ticks.latest());
        QCOMPARE(rig.ticks.latest()->interval(), std::chrono::milliseconds(1000));
        QVERIFY(!a.field()->isEnabled());
        QVERIFY(!a.screen->sendButton()->isEnabled());
        QVERIFY(!a.screen->videoButton()->isEnabled());
        // The record button is the one control of the composer left enabled, since it is now the
        // way to stop and send.
        QVERIFY(a.screen->recordButton()->isEnabled());
        const QString file = rig.recorder.script().startedPaths.value(0);
        QVERIFY(QFileInfo::exists(file));

        // Seven ticks of one second bring the label to 0:07. The 58 that follow make 65 seconds in
        // all, so the label must read 1:05, past the change of minute.
        rig.ticks.advance(7);
        QVERIFY(waitFor([&] { return findButton(QStringLiteral("Stop & send  0:07"), a.screen) != nullptr; }));
        rig.ticks.advance(58);
        QVERIFY(waitFor([&] { return findButton(QStringLiteral("Stop & send  1:05"), a.screen) != nullptr; }));

        tap(findButton(QStringLiteral("Stop & send  1:05"), a.screen));
        QVERIFY(waitFor([&] { return a.fake.count("POST", answerPath(id)) == 1; }));
        const auto sent = a.fake.requests("POST", answerPath(id)).value(0);
        // The typed words come first and the recording second, in one request.
        QCOMPARE(partNames(sent), (QStringList{"text", "recording"}));
        const standin::MultipartPart *recording = sent.part("recording");
        QCOMPARE(recording->fileName, QStringLiteral("answer.m4a"));
        QCOMPARE(recording->contentType, QByteArray("audio/mp4"));
        // Compared byte for byte with what the scripted recorder wrote, so a file read before it
        // was complete would show.
        QCOMPARE(recording->body, rig.recorder.script().recording);
        QCOMPARE(sent.part("text")->body, QByteArray("About the house"));

        QVERIFY(waitFor([&] { return !a.screen->isSending(); }));
        QVERIFY(!a.screen->isRecording());
        // Either the tick source is gone or it has been stopped; both mean the label no longer
        // counts.
        QVERIFY(!rig.ticks.latest() || !rig.ticks.latest()->isActive()); // the clock stopped
        QCOMPARE(a.field()->toPlainText(), QString());
        QVERIFY(findButton(QStringLiteral("Answer out loud"), a.screen));
        // The answer shows its recording (with the badge's place) and its words.
        QVERIFY(waitFor([&] { return hasText("About the house", a.screen->conversation()); }));
        auto views = a.screen->conversation()->widget()->findChildren<BequoraMediaView *>();
        QCOMPARE(views.size(), 1);
        QCOMPARE(views[0]->kind(), QStringLiteral("audio"));
        QVERIFY(views[0]->verifiedOriginalSlot());
        QVERIFY(!QFileInfo::exists(file)); // the recording is not left behind
    }

    void voiceAnswerWithoutTypedTextSendsOnlyTheRecording() {
        InterviewApp a;
        a.fake.replyJson("POST", kInterviews, 201, interviewJson(QJsonArray{question("One?")}));
        a.fake.replyJson("POST", answerPath("int-1"), 200, interviewJson(QJsonArray{question("One?")}));
        QVERIFY(a.openReady());
        runTask(a.screen->toggleRecording());
        QVERIFY(a.screen->isRecording());
        // The same method starts and then stops and sends. The second run ends after the answer
        // has been sent, so the count can be checked without a wait.
        runTask(a.screen->toggleRecording());
        QCOMPARE(a.fake.count("POST", answerPath("int-1")), 1);
        // With an empty field the "text" part is left out altogether, not sent empty.
        QCOMPARE(partNames(a.fake.requests("POST", answerPath("int-1")).value(0)), QStringList{"recording"});
    }

    void refusedMicrophoneLeavesTheScreenIdle_data() {
        QTest::addColumn<bool>("inputDevice");
        QTest::addColumn<QString>("said");
        QTest::newRow("permission refused") << true << "Microphone permission is needed to record your answer.";
        QTest::newRow("no input device") << false << "No microphone was found on this device.";
    }
    void refusedMicrophoneLeavesTheScreenIdle() {
        QFETCH(bool, inputDevice);
        QFETCH(QString, said);
        InterviewApp a;
        RecordingRig &rig = a.rig;
        // The two causes are kept apart: when the input device is missing the permission is
        // granted, so the second row can fail only for want of a device.
        rig.recorder.script().permission = inputDevice ? false : true;
        rig.recorder.script().inputDevice = inputDevice;
        a.fake.replyJson("POST", kInterviews, 201, interviewJson(QJsonArray{question("One?")}));
        QVERIFY(a.openReady());
        tap(findButton(QStringLiteral("Answer out loud"), a.screen));
        QVERIFY(waitFor([&] { return !a.snackBars().isEmpty(); }));
        QCOMPARE(a.snackBars(), QStringList{said});
        QVERIFY(!a.screen->isRecording());
        // No tick source was created, so the label's clock starts only after the recorder has
        // really started.
        QVERIFY(rig.ticks.sources().isEmpty());
        QVERIFY(findButton(QStringLiteral("Answer out loud"), a.screen));
        QVERIFY(a.field()->isEnabled());
    }

    void emptyRecordingSendsNothing() {
        InterviewApp a;
        const ClientCalls calls(bequoraApiProvider);
        RecordingRig &rig = a.rig;
        // The recorder stops without having written anything. The page has to notice the empty
        // file and treat it as no answer.
        rig.recorder.script().writeOnStop = false;
        a.fake.replyJson("POST", kInterviews, 201, interviewJson(QJsonArray{question("One?")}));
        QVERIFY(a.openReady());
        runTask(a.screen->toggleRecording());
        QVERIFY(a.screen->isRecording());
        const QString file = rig.recorder.script().startedPaths.value(0);
        runTask(a.screen->toggleRecording());
        QVERIFY(waitFor([&] { return calls.ended(); })); // a sent answer would have had its reply
        QCOMPARE(testsupport::screenRequests(a.fake), 1);
        QVERIFY(!a.screen->isRecording());
        QVERIFY(waitFor([&] { return findButton(QStringLiteral("Answer out loud"), a.screen) != nullptr; }));
        // The file existed from the start of the recording, so it has to be removed on this path
        // too, even though nothing was sent.
        QVERIFY(!QFileInfo::exists(file));
    }

    void failedStopIsShownAndTheRecordingDiscarded() {
        InterviewApp a;
        RecordingRig &rig = a.rig;
        rig.recorder.script().failStop = QStringLiteral("The recording could not be finished.");
        a.fake.replyJson("POST", kInterviews, 201, interviewJson(QJsonArray{question("One?")}));
        QVERIFY(a.openReady());
        runTask(a.screen->toggleRecording());
        const QString file = rig.recorder.script().startedPaths.value(0);
        // Checked now so that its absence further down means it was removed, not that it had never
        // been there.
        QVERIFY(QFileInfo::exists(file));
        runTask(a.screen->toggleRecording());
        QCOMPARE(a.snackBars(), QStringList{"The recording could not be finished."});
        QVERIFY(!a.screen->isRecording());
        // Stopping failed, so the recording can't be completed; cancelling is then what discards
        // it, and it happens once.
        QCOMPARE(rig.recorder.script().cancels, 1);
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(testsupport::screenRequests(a.fake), 1); // nothing sent
        QVERIFY(waitFor([&] { return a.field()->isEnabled(); }));
    }

    void closingWhileRecordingDiscardsTheRecording() {
        InterviewApp a;
        RecordingRig &rig = a.rig;
        a.fake.replyJson("POST", kInterviews, 201, interviewJson(QJsonArray{question("One?")}));
        QVERIFY(a.openReady());
        runTask(a.screen->toggleRecording());
        QVERIFY(a.screen->isRecording());
        const QString file = rig.recorder.script().startedPaths.value(0);
        // Both paths are read while the page is open, because its recorder goes away with it.
        const QString folder = a.screen->recorder()->folderPath();
        QVERIFY(QFileInfo::exists(file));

        // Popping the page directly goes past the question that Escape and the back arrow ask, so
        // this is the closing that leaves the page no chance to tidy up beforehand.
        a.navigator()->pop();
        QVERIFY(waitFor([&] { return a.screen.isNull(); }));
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!QFileInfo::exists(folder));
        // Comparing the two counts covers however many recorders were created, without fixing
        // their number.
        QCOMPARE(rig.recorder.script().destroyed, rig.recorder.script().created); // the recorder is released
        QVERIFY(rig.ticks.sources().isEmpty());                                   // and its clock
        // The recording is dropped, not completed: a stop would mean finishing a file that nobody
        // is going to send.
        QCOMPARE(rig.recorder.script().stops, 0);
        QCOMPARE(testsupport::screenRequests(a.fake), 1);
    }

    // ---- filmed answers

    void videoAnswer_data() {
        QTest::addColumn<QString>("outcome");
        QTest::newRow("recorded") << "recorded";
        QTest::newRow("cancelled") << "cancelled";
        QTest::newRow("no camera") << "no camera";
    }
    void videoAnswer() {
        QFETCH(QString, outcome);
        // Declared before the app, so it is destroyed after it and outlives the page that asks it
        // for a video.
        ScopedTestMediaPicker picker;
        InterviewApp a;
        const ClientCalls calls(bequoraApiProvider);
        a.fake.replyJson("POST", kInterviews, 201, interviewJson(QJsonArray{question("One?")}));
        // Scripted in all three rows, though just the recorded one uses it. If a cancelled or
        // failed pick did send something, it would be answered and then counted.
        a.fake.replyJson(
            "POST", answerPath("int-1"), 200,
            interviewJson(QJsonArray{question("One?"), answer("Here.", QJsonObject{{"url", "x"}, {"kind", "video"}}),
                                     question("Two?")}));
        if (outcome == "recorded") {
            PickedFile file;
            // The upper-case extension is deliberate: the content type expected below is still
            // video/quicktime. The name itself is sent unchanged.
            file.name = QStringLiteral("clip.MOV");
            file.content = QByteArray("moov-bytes");
            picker->enqueue(file);
        } else if (outcome == "cancelled") {
            picker->enqueueCancel();
        } else {
            picker->enqueueFailure(QStringLiteral("This device has no camera."));
        }
        QVERIFY(a.openReady());
        a.field()->setPlainText(QStringLiteral("Here."));
        tap(findButton(QStringLiteral("Record a video answer"), a.screen));
        QVERIFY(waitFor([&] { return picker->requests().size() == 1; }));
        const TestMediaPicker::Request asked = picker->requests().value(0);
        QVERIFY(asked.kind == TestMediaPicker::Kind::video);
        QVERIFY(asked.source == platform::media::PickSource::camera);
        // 600 seconds: the camera is asked for at most ten minutes.
        QVERIFY(asked.maxDuration == std::optional<std::chrono::seconds>(600s));

        if (outcome == "recorded") {
            QVERIFY(waitFor([&] { return a.fake.count("POST", answerPath("int-1")) == 1; }));
            const auto sent = a.fake.requests("POST", answerPath("int-1")).value(0);
            QCOMPARE(partNames(sent), (QStringList{"text", "recording"}));
            QCOMPARE(sent.part("recording")->fileName, QStringLiteral("clip.MOV"));
            QCOMPARE(sent.part("recording")->contentType, QByteArray("video/quicktime"));
            QCOMPARE(sent.part("recording")->body, QByteArray("moov-bytes"));
            QVERIFY(waitFor([&] { return !a.screen->isSending() && a.field()->toPlainText().isEmpty(); }));
            // What follows is for the two outcomes in which there is no video to send.
            return;
        }
        QVERIFY(waitFor([&] { return calls.ended(); })); // a sent answer would have had its reply
        QCOMPARE(testsupport::screenRequests(a.fake), 1);
        // Without a video nothing was answered, so the typed words stay in the field for another
        // try.
        QCOMPARE(a.field()->toPlainText(), QStringLiteral("Here."));
        // Cancelling is the person's own choice and is met with silence, while a missing camera is
        // reported in the picker's words.
        if (outcome == "no camera") QCOMPARE(a.snackBars(), QStringList{"This device has no camera."});
        else QVERIFY(a.snackBars().isEmpty());
    }

    // ---- finishing

    void finishWithoutAnAnswerClosesWithoutARequest() {
        // The conversation holds one question and no answer, so there is nothing to save and
        // "Finish & save" simply closes the page. The tests that do expect a finish request
        // therefore begin with an answered interview.
        InterviewApp a;
        const ClientCalls calls(bequoraApiProvider);
        a.fake.replyJson("POST", kInterviews, 201, interviewJson(QJsonArray{question("One?")}));
        QVERIFY(a.openReady());
        tap(findButton(QStringLiteral("Finish & save"), a.screen));
        QVERIFY(waitFor([&] { return a.closed() && calls.ended(); })); // a finish would have been answered
        QCOMPARE(testsupport::screenRequests(a.fake), 1);
    }

    void finishShowsTheSavedStories_data() {
        QTest::addColumn<QJsonValue>("stories");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("tapOutside");
        QTest::newRow("none") << QJsonValue(QJsonArray{}) << "Saved" << QStringList{} << false;
        // Undefined means that the key is left out of the reply further down. The dialog has to
        // treat this like an empty list.
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "Saved" << QStringList{} << true;
        // One story is counted in the singular, and its year follows in parentheses.
        QTest::newRow("one") << QJsonValue(QJsonArray{QJsonObject{{"title", "Elm Street"}, {"year", 1952}}})
                             << "1 story saved" << QStringList{"\u2022 Elm Street (1952)"} << false;
        // The second story has a null year, so its line ends after the title, without empty
        // parentheses.
        QTest::newRow("two") << QJsonValue(QJsonArray{QJsonObject{{"title", "Elm Street"}, {"year", 1952}},
                                                      QJsonObject{{"title", "Grandma"}, {"year", QJsonValue::Null}}})
                             << "2 stories saved" << QStringList{"\u2022 Elm Street (1952)", "\u2022 Grandma"} << true;
    }
    void finishShowsTheSavedStories() {
        QFETCH(QJsonValue, stories);
        QFETCH(QString, title);
        QFETCH(QStringList, lines);
        QFETCH(bool, tapOutside);
        InterviewApp a;
        // The fetched interview holds an answer, which is what makes finishing go to the service
        // at all.
        a.fake.replyJson("GET", interviewPath("int-1"), 200,
                         interviewJson(QJsonArray{question("One?"), answer("Yes."), question("Two?")}));
        QJsonObject reply{{"id", "int-1"}, {"status", "finished"}};
        if (!stories.isUndefined()) reply.insert("stories", stories);
        // The reply comes late enough for the checks of the "Listening" row and the locked
        // controls, which are made before the dialog appears.
        a.fake.replyJson("POST", finishPath("int-1"), 200, reply, {.delay = 300ms});
        QVERIFY(a.openReady(false, std::nullopt, QStringLiteral("int-1")));

        tap(findButton(QStringLiteral("Finish & save"), a.screen));
        QVERIFY(waitFor([&] { return hasText(kListening, a.screen); })); // while finishing
        QVERIFY(!a.field()->isEnabled());
        QVERIFY(!a.screen->finishAction()->isEnabled());
        QVERIFY(waitFor([&] { return a.navigator()->topOverlay() != nullptr; }));
        auto *dialog = qobject_cast<platform::ui::AlertDialog *>(a.navigator()->topOverlay());
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), title);
        QCOMPARE(dialog->textLabel()->text(), QStringLiteral("In your own words, kept for your family:"));
        // Compares all the texts shown in the dialog's content, so with no stories the list has to
        // be empty and not hold a placeholder line.
        QCOMPARE(shownTexts(dialog->content()), lines);
        QVERIFY(a.screen); // still open under the dialog

        // Tapping beside the dialog is as good as "Done": the interview is finished by then, and
        // both ways have to leave the page as well as the dialog.
        if (tapOutside) tapOutsideOverlay(a.navigator());
        else tap(findButton(QStringLiteral("Done"), dialog));
        QVERIFY(waitFor([&] { return a.closed(); }));
        QCOMPARE(a.fake.count("POST", finishPath("int-1")), 1);
    }

    void failedFinishLeavesTheInterviewOpen() {
        InterviewApp a;
        a.fake.replyJson("GET", interviewPath("int-1"), 200,
                         interviewJson(QJsonArray{question("One?"), answer("Yes."), question("Two?")}));
        a.fake.replyDetail("POST", finishPath("int-1"), 409, QStringLiteral("This interview is already finished."));
        QVERIFY(a.openReady(false, std::nullopt, QStringLiteral("int-1")));
        tap(findButton(QStringLiteral("Finish & save"), a.screen));
        QVERIFY(waitFor([&] { return !a.snackBars().isEmpty(); }));
        QCOMPARE(a.snackBars(), QStringList{"This interview is already finished."});
        // The bar can appear before the controls are released, so this waits for the action to be
        // usable again. After it the other checks need no wait.
        QVERIFY(waitFor([&] { return a.screen->finishAction()->isEnabled(); }));
        QVERIFY(!a.navigator()->topOverlay());
        QCOMPARE(a.navigator()->currentPage(), a.screen.data());
        QVERIFY(a.field()->isEnabled());
    }

    void answerAndFinishEndToEnd() {
        InterviewApp a(standin::FakeService::Fallback::StandIn);
        QVERIFY(a.openReady());
        const QString id = a.id();
        runTask(a.screen->send(QStringLiteral("We lived on Elm Street from 1952."), std::nullopt));
        // The three turns are the first question, the answer and the next question. The task has
        // ended by now, so the interview has already been replaced by the one returned.
        QVERIFY(a.screen->interview()->value("turns").toArray().size() == 3);
        // The action is locked while an answer is out, and a tap on it before then would do
        // nothing.
        QVERIFY(waitFor([&] { return a.screen->finishAction()->isEnabled(); }));
        tap(findButton(QStringLiteral("Finish & save"), a.screen));
        QVERIFY(waitFor([&] { return a.navigator()->topOverlay() != nullptr; }));
        auto *dialog = qobject_cast<platform::ui::AlertDialog *>(a.navigator()->topOverlay());
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), QStringLiteral("1 story saved"));
        QCOMPARE(shownTexts(dialog->content()), QStringList{"\u2022 The first home I remember (1952)"});
        tap(findButton(QStringLiteral("Done"), dialog));
        QVERIFY(waitFor([&] { return a.closed(); }));
        QCOMPARE(a.fake.count("POST", finishPath(id)), 1);
    }

    // ---- who said what

    void whoSaidWhatOpensTheSpeakersPage() {
        InterviewApp a(standin::FakeService::Fallback::StandIn);
        const ClientCalls calls(bequoraApiProvider);
        // The speakers page talks through a client of its own, so its calls have to be watched
        // separately from those of the interview.
        const ClientCalls speakersCalls(trackAApiProvider);
        QVERIFY(a.openReady(true, QStringLiteral("Maya")));
        const QString id = a.id();
        // Taken before the page is opened, so that the start of the interview is not in the
        // difference.
        const int before = testsupport::screenRequests(a.fake);
        tap(findButton(QStringLiteral("Who said what"), a.screen));
        QVERIFY(waitFor([&] { return qobject_cast<SpeakersScreen *>(a.navigator()->currentPage()) != nullptr; }));
        auto *speakers = qobject_cast<SpeakersScreen *>(a.navigator()->currentPage());
        QCOMPARE(speakers->interviewId(), id);
        QCOMPARE(speakers->title(), QStringLiteral("Who said what"));

        a.navigator()->pop();
        // Back on the interview, with the calls of both pages answered: the speakers page's
        // own load, and a reload of the interview if one had started.
        QVERIFY(waitFor(
            [&] { return a.navigator()->currentPage() == a.screen.data() && calls.ended() && speakersCalls.ended(); }));
        // The speakers page loads its own review; the interview is not reloaded on return.
        QCOMPARE(testsupport::screenRequests(a.fake), before + 1);
        // Names the one request that was added: the speakers page's own load, made for the id of
        // this interview.
        QCOMPARE(a.fake.count("GET", QStringLiteral("/v1/bequora/interviews/%1/speakers").arg(id)), 1);
    }

    // ---- closing while a request runs

    void closingMidRequestDropsTheLateResult_data() {
        QTest::addColumn<QString>("request");
        QTest::newRow("start") << "start";
        QTest::newRow("start failing") << "start failing";
        QTest::newRow("resume") << "resume";
        QTest::newRow("answer") << "answer";
        QTest::newRow("answer failing") << "answer failing";
        QTest::newRow("finish") << "finish";
        QTest::newRow("voice answer") << "voice answer";
    }
    void closingMidRequestDropsTheLateResult() {
        QFETCH(QString, request);
        InterviewApp a;
        RecordingRig &rig = a.rig;
        const ClientCalls calls(bequoraApiProvider);
        // The reply to the request under test is held until the screen is gone; the others
        // come at once.
        const auto timing = [&](bool underTest) { return standin::ReplyTiming{.held = underTest}; };
        // True for "answer", "answer failing" and "voice answer", all of which end up at the same
        // path.
        const bool answering = request.startsWith("answer") || request == "voice answer";
        const QJsonObject started = interviewJson(QJsonArray{question("One?")});
        const QJsonObject answered = interviewJson(QJsonArray{question("One?"), answer("A."), question("Two?")});
        const QJsonObject finished{{"stories", QJsonArray{QJsonObject{{"title", "T"}}}}};

        if (request == "start") a.fake.replyJson("POST", kInterviews, 201, started, timing(true));
        else if (request == "start failing") a.fake.replyDetail("POST", kInterviews, 400, "No.", timing(true));
        else a.fake.replyJson("POST", kInterviews, 201, started);
        // Also scripted for the row with the failing answer: an open page would fetch the
        // interview after the failure. The closed one must not, which the request count at the end
        // shows.
        a.fake.replyJson("GET", interviewPath("int-1"), 200, request == "resume" ? answered : started,
                         timing(request == "resume"));
        // In the "finish" row this reply comes at once, because an answer has to be accepted
        // before there is anything to finish.
        if (request == "answer failing") a.fake.replyDetail("POST", answerPath("int-1"), 500, "Broken.", timing(true));
        else a.fake.replyJson("POST", answerPath("int-1"), 200, answered, timing(answering));
        a.fake.replyJson("POST", finishPath("int-1"), 200, finished, timing(request == "finish"));

        std::optional<QString> id;
        if (request == "resume") id = QStringLiteral("int-1");
        a.openInterview(false, std::nullopt, id);
        // The request that will still be running when the screen closes.
        QByteArray method = "POST";
        QString path = kInterviews;
        if (request == "resume") {
            method = "GET";
            path = interviewPath("int-1");
        } else if (request.startsWith("answer") || request == "voice answer") {
            path = answerPath("int-1");
        } else if (request == "finish") {
            path = finishPath("int-1");
        }
        // The start and the resume are already running since the page was opened, and their held
        // reply means that ready() would not come true. The other rows need the conversation
        // first.
        if (!request.startsWith("start") && request != "resume") {
            QVERIFY(waitFor([&] { return a.ready(); }));
            if (request.startsWith("answer")) {
                a.screen->answerField()->setPlainText("A.");
                tap(a.screen->sendButton());
            } else if (request == "voice answer") {
                // Starting the recording may be run to its end, but stopping it is done by a tap:
                // that task would wait for the held reply, and the test has to go on while it is
                // out.
                runTask(a.screen->toggleRecording());
                QVERIFY(a.screen->isRecording());
                tap(a.screen->recordButton()); // stop & send
            } else {
                // Sent beforehand because finishing an interview without an answer closes it with
                // no request, and there would be nothing to hold.
                runTask(a.screen->send(QStringLiteral("A."), std::nullopt));
                QVERIFY(waitFor([&] { return a.screen->finishAction()->isEnabled(); }));
                tap(findButton(QStringLiteral("Finish & save"), a.screen));
            }
        }
        // The page may be closed only after the request has reached the service. Closed earlier,
        // it might leave no reply to release.
        QVERIFY(waitFor([&] { return a.fake.count(method, path) == 1; }));
        a.navigator()->pop(); // closed while the request runs
        QVERIFY(waitFor([&] { return a.screen.isNull(); }));
        const int before = testsupport::screenRequests(a.fake);

        // The page is gone but its call is still going, which is the situation this test is about.
        // If it had ended already, the release below would prove nothing.
        QVERIFY(calls.running());                        // the request whose reply is held
        QCOMPARE(a.fake.releaseHeld(), 1);               // the late reply arrives...
        QVERIFY(waitFor([&] { return calls.ended(); })); // ...and is dropped
        // No dialog either: a late finish must not put the saved stories over the home page.
        QVERIFY(a.closed());
        QVERIFY(a.snackBars().isEmpty());
        QCOMPARE(testsupport::screenRequests(a.fake), before); // no fetch after a late failure
        // Rows without a recording have no paths here, so the loop does nothing for them. In the
        // voice row the file has to be gone although the answer was still being sent when the page
        // closed.
        for (const QString &file : rig.recorder.script().startedPaths) QVERIFY(!QFileInfo::exists(file));
    }
};

// Supplies main() with the application object that the widgets need. The include after it brings
// in the meta-object code, which a Q_OBJECT class defined in a .cpp file needs there.
QTEST_MAIN(TestInterviewer)
#include "tst_interviewer.moc"
