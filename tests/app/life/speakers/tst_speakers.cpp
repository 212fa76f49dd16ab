// Voice enrolment (the profile, recording and sending one sample, refusals, empty
// recordings) and the speakers review (chips, passages, the three decisions exactly as
// sent, naming and keeping, stories, failures), each with the screen closed while a
// request runs.
#include "fake_service.h"
#include "life/screens/speakers_screen.h"
#include "platform/ui/dialogs.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "support/doubles/test_audio_recorder.h"
#include "support/replies_in_flight.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <chrono>

using namespace testsupport::ui;
using namespace std::chrono_literals;
using platform::media::ScopedTestAudioRecorder;

namespace {

// The fake service matches scripted answers and counts requests by these exact paths. The
// interview paths carry the id "iv-7", which is also the id the tests hand to SpeakersScreen, so
// both must change together; with a different id the screen would ask for paths that have no
// scripted answer.
const QString kVoice = QStringLiteral("/v1/bequora/voice");
const QString kEnroll = QStringLiteral("/v1/bequora/voice/enroll");
const QString kSpeakers = QStringLiteral("/v1/bequora/interviews/iv-7/speakers");
const QString kConfirm = QStringLiteral("/v1/bequora/interviews/iv-7/speakers/confirm");
const QString kKeep = QStringLiteral("/v1/bequora/interviews/iv-7/other-speaker");
const QString kReassemble = QStringLiteral("/v1/bequora/interviews/iv-7/reassemble");

// Serves both as a scripted profile reply and as an expected value: the numbers turn up in the
// label "15 s sample · sharpened by 3 recording(s)", and failedEnrolmentKeepsTheProfile compares
// the whole object with the screen's profile. Changing a number here means changing that label
// text too.
const QJsonObject kEnrolled{{"enrolled", true}, {"sample_seconds", 15}, {"samples", 3}};

// One answer (turn 2) with the person and speaker "B", a held passage of index 4, the
// person's own passage and one of the other speaker.
QJsonObject review(const QJsonObject &more = {}) {
    // The three passages cover the three ways a speaker is told: index 5 has "is_subject" and
    // reads "You", index 6 has "speaker_name" and reads "Ann", index 4 has neither and reads
    // "Someone else". Speaker "B" carries no name, so its chip falls back to "Speaker B". The
    // top-level "held" list has one entry, which gives the "1 parts" in the banner.
    QJsonObject r{
        {"answers",
         QJsonArray{QJsonObject{
             {"turn", 2},
             {"speakers", QJsonArray{QJsonObject{{"label", "A"}, {"is_subject", true}}, QJsonObject{{"label", "B"}}}},
             {"segments",
              QJsonArray{
                  QJsonObject{{"index", 4}, {"start", 3.5}, {"text", "We lived by the river."}, {"held", true}},
                  QJsonObject{{"index", 5}, {"start", 9}, {"text", "Mine."}, {"is_subject", true}},
                  QJsonObject{
                      {"index", 6}, {"start", 12}, {"text", "Tell them about the boat."}, {"speaker_name", "Ann"}}}}}}},
        {"held", QJsonArray{QJsonObject{{"turn", 2}}}},
        {"voice", QJsonObject{{"enrolled", true}}}};
    // insert() replaces a top-level key outright and does not merge inside it. Passing {"voice",
    // {}} therefore leaves a voice object without "enrolled", not one that still says true.
    for (auto it = more.begin(); it != more.end(); ++it) r.insert(it.key(), it.value());
    return r;
}

// One signed-in app with a fake service, built afresh by each test. The helpers script the first
// reply, open the screen and wait until it is quiet, so a test body starts from a loaded screen
// and scripts just what its own action will ask for.
class SpeakersApp : public testsupport::ScreenFixture {
public:
    explicit SpeakersApp(standin::FakeService::Fallback fallback = standin::FakeService::Fallback::NotFound)
        : ScreenFixture(Options{.windowSize = QSize(480, 1400), .fallback = fallback}) {
        if (fallback == standin::FakeService::Fallback::StandIn)
            signInToStandIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        else signIn();
    }
    // Takes the place of the microphone while the fixture lives. Tests set its script (permission,
    // input device, whether stopping writes anything) before opening the screen, and afterwards
    // read its counts of starts, stops, created and destroyed recorders.
    ScopedTestAudioRecorder recorder;
    testsupport::RepliesInFlight replies;

    // The reply is scripted before the screen opens because opening it sends the load. That first
    // GET stays in the fake's request list, so a test that counts requests either clears the list
    // after this call or adds one to its total.
    SpeakersScreen *start(const QJsonObject &r = review()) {
        fake.replyJson("GET", kSpeakers, 200, r);
        auto *s = open(new SpeakersScreen(QStringLiteral("iv-7")));
        // QVERIFY expands to a plain "return;", which does not compile in a function that returns
        // a pointer, so it sits in a void lambda. A failed check marks the test as failed but
        // leaves just the lambda: start() goes on and still returns the screen.
        [&] { QVERIFY(waitUntil([s] { return !s->isLoading(); })); }();
        settle();
        return s;
    }
    // Opens the enrolment screen and returns once its profile read has been handled. Without an
    // argument the person is not enrolled, so the record button offers a first recording.
    VoiceEnrollScreen *startVoice(const QJsonObject &profile = QJsonObject{{"enrolled", false}}) {
        fake.replyJson("GET", kVoice, 200, profile);
        auto *s = open(new VoiceEnrollScreen);
        [&] {
            // The order of the two waits matters: before the request has gone out there is nothing
            // in flight either, so waiting on replies.none() alone could succeed too early, with
            // the profile still to come.
            QVERIFY(waitForRequests(1));
            QVERIFY(waitUntil([this] { return replies.none(); })); // the profile read
        }();
        return s;
    }
    // Types `name` into "Who is this?" and presses "Save".
    void nameIn(const QString &name) {
        // The dialog opens some time after the tap on the chip, so its arrival is awaited here and
        // callers can call this straight after tapping.
        [&] { QVERIFY(waitUntil([this] { return overlay<platform::ui::AlertDialog>(); })); }();
        auto *dialog = overlay<platform::ui::AlertDialog>();
        QCOMPARE(dialog->title(), QStringLiteral("Who is this?"));
        auto fields = shownWidgets<QLineEdit>(dialog);
        // Exactly one field must be shown, which also makes first() valid on the next line.
        QCOMPARE(fields.size(), 1);
        typeInto(fields.first(), name);
        // The search for "Save" starts at the dialog, so a button with the same text on the screen
        // beneath cannot be pressed by mistake.
        tap(findButton(QStringLiteral("Save"), dialog));
    }
    // last() needs a non-empty list, so call this only after a confirm request is known to have
    // arrived, for example once the screen has reacted to its reply.
    QJsonObject lastConfirm() const { return fake.requests("POST", kConfirm).last().json().toObject(); }
};

// Finds a shown speaker chip by its exact text, or returns nullptr. The object name is checked as
// well because passages and buttons can carry the same words. Callers that expect a chip to exist
// verify the pointer before using it.
QAbstractButton *chip(QWidget *root, const QString &text) {
    for (QAbstractButton *b : shownWidgets<QAbstractButton>(root))
        if (b->objectName() == QLatin1String("speakerChip") && b->text() == text) return b;
    return nullptr;
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". Every test, and every row of one, builds its own SpeakersApp, so no scripts,
// requests or screens carry over and the tests do not depend on their order.
class TestSpeakers : public QObject {
    Q_OBJECT

private slots:
    // ---- who said what ----------------------------------------------------------

    void chipsAndPassagesShowWhoSpoke() {
        SpeakersApp a;
        auto *s = a.start(review({{"voice", QJsonObject{{"enrolled", "true"}}}}));
        QVERIFY(chip(s, "You"));
        // The person's own chip is there to be read, not pressed: naming is offered for the other
        // speakers, so "Speaker B" is enabled and "You" is not.
        QVERIFY(!chip(s, "You")->isEnabled());
        QVERIFY(chip(s, "Speaker B"));
        QVERIFY(chip(s, "Speaker B")->isEnabled());
        // Start times are written without needless decimals: 3.5 becomes "3.5s" while 9 becomes
        // "9s".
        QVERIFY(findLabel("Someone else \u00b7 3.5s", s));
        QVERIFY(findLabel("You \u00b7 9s", s));
        QVERIFY(findLabel("Ann \u00b7 12s", s));
        QVERIFY(findLabel("Tell them about the boat.", s));
        QVERIFY(findLabel("1 parts need a quick check: are these your words?", s));
        QVERIFY(findLabel("Save your voice first", s)); // "enrolled" is not exactly true
        // Only the held passage offers the two decisions.
        QCOMPARE(shownWidgets<QAbstractButton>(s).count(findButton("That's me", s)), 1);
        // Counts over the whole screen, because finding one button says nothing of extra ones. One
        // held passage gives two decision buttons; if all three passages offered them the count
        // would be six. The label "Someone else · 3.5s" is not counted, as it is not a button with
        // that exact text.
        int decisions = 0;
        for (QAbstractButton *b : shownWidgets<QAbstractButton>(s))
            if (b->text() == QLatin1String("That's me") || b->text() == QLatin1String("Someone else")) ++decisions;
        QCOMPARE(decisions, 2);
    }

    void namedSpeakerChipShowsTheName() {
        SpeakersApp a;
        QJsonObject r = review();
        // toObject() and toArray() return copies, so a change deep in the reply has to be written
        // back level by level; without putting the answer back into r the screen would be sent the
        // unchanged review.
        QJsonObject answer = r["answers"].toArray().first().toObject();
        answer["speakers"] = QJsonArray{QJsonObject{{"label", "B"}, {"name", "Ann (daughter)"}}};
        r["answers"] = QJsonArray{answer};
        // The passage with index 4 still says "held": true, yet the banner must go. It follows the
        // top-level "held" list, not the flags on the passages.
        r["held"] = QJsonArray{};
        auto *s = a.start(r);
        QVERIFY(chip(s, "Ann (daughter)"));
        QVERIFY(!hasText("parts need a quick check", s));
        QVERIFY(!findLabel("Save your voice first", s));
    }

    void noAnswersShowsNothingToSortOut() {
        SpeakersApp a;
        // The reply has no "voice" at all, which elsewhere counts as not enrolled, but with no
        // answers to sort out the prompt to save a voice stays away as well.
        auto *s = a.start(QJsonObject{{"answers", QJsonArray{}}, {"held", QJsonArray{}}});
        QVERIFY(findLabel("Nothing to sort out", s));
        QVERIFY(!findLabel("Save your voice first", s));
    }

    // Each row pairs a button with the complete body it must send. "segment" is the passage's own
    // "index" (4), not its position in the list (0), and "by" is "subject" because the person
    // decides about their own words. For a passage without an index the key is left out, not sent
    // as null or 0.
    void decisionsSendExactlyTheirBodies_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("withIndex");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("that's me") << "That's me" << true
                                   << QJsonObject{{"turn", 2}, {"segment", 4}, {"is_subject", true}, {"by", "subject"}};
        QTest::newRow("someone else") << "Someone else" << true
                                      << QJsonObject{
                                             {"turn", 2}, {"segment", 4}, {"is_subject", false}, {"by", "subject"}};
        QTest::newRow("that's me, passage without index")
            << "That's me" << false << QJsonObject{{"turn", 2}, {"is_subject", true}, {"by", "subject"}};
        QTest::newRow("someone else, passage without index")
            << "Someone else" << false << QJsonObject{{"turn", 2}, {"is_subject", false}, {"by", "subject"}};
    }
    void decisionsSendExactlyTheirBodies() {
        QFETCH(QString, button);
        QFETCH(bool, withIndex);
        QFETCH(QJsonObject, body);
        SpeakersApp a;
        QJsonObject r = review();
        if (!withIndex) {
            QJsonObject answer = r["answers"].toArray().first().toObject();
            QJsonArray segments = answer["segments"].toArray();
            QJsonObject held = segments.first().toObject();
            // Takes the index off the held passage alone; the copies are then put back from the
            // inside out: passage, segments, answer, reply.
            held.remove("index");
            segments[0] = held;
            answer["segments"] = segments;
            r["answers"] = QJsonArray{answer};
        }
        auto *s = a.start(r);
        // Drops the load made by start(), so the count of one further down stands for the reload
        // after the decision and nothing else.
        a.fake.clearRequests();
        // The delay keeps the decision running long enough for the busy state to be seen and
        // drawn. With an immediate reply the screen could be idle again before the waits below
        // look at it.
        a.fake.replyJson("POST", kConfirm, 200, QJsonObject{}, {.delay = 200ms});
        // The reload gets an empty list, which makes "Nothing to sort out" a sure sign that the
        // second load has been shown; an unchanged review could not be told from the old one.
        a.fake.replyJson("GET", kSpeakers, 200, QJsonObject{{"answers", QJsonArray{}}, {"held", QJsonArray{}}});
        tap(findButton(button, s));
        // Busy while the decision runs: every chip and decision button is disabled.
        QVERIFY(a.waitUntil([&] { return s->isBusy(); }));
        QVERIFY(a.waitUntil([&] { // drawn by the next rebuild
            return !findButton("That's me", s)->isEnabled() && !chip(s, "Speaker B")->isEnabled() &&
                   !findButton("Make stories from the confirmed words", s)->isEnabled();
        }));
        QVERIFY(a.waitUntil([&] { return findLabel("Nothing to sort out", s); }));
        // Compares whole objects, so an extra key fails the test just as an absent or wrong one
        // does.
        QCOMPARE(a.lastConfirm(), body);
        QCOMPARE(a.fake.count("GET", kSpeakers), 1);
        QVERIFY(a.snackBars().isEmpty());
    }

    void failedDecisionKeepsTheList() {
        SpeakersApp a;
        auto *s = a.start();
        a.fake.clearRequests();
        a.fake.replyDetail("POST", kConfirm, 409, QStringLiteral("Already decided."));
        tap(findButton("That's me", s));
        // The detail text of the refusal is shown to the person word for word. The snack bar, the
        // end of the busy state and the redrawn buttons may come one after another, so each has
        // its own wait.
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Already decided."); }));
        QVERIFY(a.waitUntil([&] { return !s->isBusy(); }));
        QVERIFY(a.waitUntil([&] { return findButton("That's me", s)->isEnabled(); })); // redrawn after the failure
        // A refused decision changed nothing on the service, so the list on screen is kept and not
        // fetched again.
        QCOMPARE(a.fake.count("GET", kSpeakers), 0);
    }

    // The third row pins down that the question about keeping the words does not depend on the
    // naming: it is asked, and its answer sent, even after the confirm request failed with a 500.
    void namingSendsTheNameByHelperThenKeeps_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("namingFails");
        QTest::newRow("keep") << "Keep" << false;
        QTest::newRow("no") << "No" << false;
        QTest::newRow("naming failed, still asked, kept") << "Keep" << true;
    }
    void namingSendsTheNameByHelperThenKeeps() {
        QFETCH(QString, answer);
        QFETCH(bool, namingFails);
        SpeakersApp a;
        auto *s = a.start();
        a.fake.clearRequests();
        if (namingFails) a.fake.replyDetail("POST", kConfirm, 500, QStringLiteral("Naming failed."));
        else a.fake.replyJson("POST", kConfirm, 200, QJsonObject{});
        // The reload still leaves "B" without a name, so the name in the next dialog's title must
        // come from what was typed, with the outer spaces removed: "  Ann (daughter) " becomes
        // "Ann (daughter)".
        a.fake.replyJson("GET", kSpeakers, 200, review());
        a.fake.replyJson("POST", kKeep, 200, QJsonObject{});
        tap(chip(s, "Speaker B"));
        a.nameIn(QStringLiteral("  Ann (daughter) "));
        // Both questions are AlertDialogs, so waiting for any dialog could catch the naming one on
        // its way out. Waiting for the title makes sure the second question is up, and by then the
        // confirm request has been sent, as lastConfirm() requires.
        QVERIFY(a.waitUntil([&] {
            auto *d = a.overlay<platform::ui::AlertDialog>();
            return d && d->title() == QStringLiteral("Keep Ann (daughter)'s words too?");
        }));
        // Naming addresses the whole speaker by label and has no "segment", unlike the decisions
        // on a passage. It is also sent as "by": "helper", where those say "subject".
        QCOMPARE(a.lastConfirm(), (QJsonObject{{"turn", 2},
                                               {"speaker", "B"},
                                               {"is_subject", false},
                                               {"speaker_name", "Ann (daughter)"},
                                               {"by", "helper"}}));
        auto *dialog = a.overlay<platform::ui::AlertDialog>();
        QVERIFY(findLabel("They are saved as their own memory, linked to this sitting \u2014 never as part of your "
                          "story.",
                          dialog));
        tap(findButton(answer, dialog));
        QVERIFY(a.waitUntil([&] { return !a.overlay(); }));
        // What the answer sends (nothing for "No") has been answered and handled.
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        if (answer == "Keep") {
            QCOMPARE(a.fake.count("POST", kKeep), 1);
            QCOMPARE(a.fake.requests("POST", kKeep).first().json().toObject(),
                     (QJsonObject{{"turn", 2}, {"speaker", "B"}, {"name", "Ann (daughter)"}}));
        } else {
            QCOMPARE(a.fake.count("POST", kKeep), 0);
        }
        // Keeping reloads nothing; the naming reloaded once when it went through.
        QCOMPARE(a.fake.count("GET", kSpeakers), namingFails ? 0 : 1);
        // Comparing the full list shows that a successful keep is silent: the only message
        // possible here is the failed naming, and it appears once.
        QCOMPARE(a.snackBars(), namingFails ? QStringList{"Naming failed."} : QStringList{});
    }

    // "Who is this?" opens on its field; Enter names the speaker as "Save" does.
    void namingWithEnter() {
        SpeakersApp a;
        auto *s = a.start();
        a.fake.clearRequests();
        a.fake.replyJson("POST", kConfirm, 200, QJsonObject{});
        a.fake.replyJson("GET", kSpeakers, 200, review());
        tap(chip(s, "Speaker B"));
        QVERIFY(a.waitUntil([&] { return a.overlay<platform::ui::AlertDialog>(); }));
        QLineEdit *field = nullptr;
        // Focus may move into the dialog a little after it opens. The ancestor check refuses a
        // line edit elsewhere, and the field kept here is the one that truly had the focus, so the
        // typing below shows the person can start without clicking.
        QVERIFY(a.waitUntil([&] {
            field = qobject_cast<QLineEdit *>(QApplication::focusWidget());
            return field && a.overlay()->isAncestorOf(field);
        }));
        QTest::keyClicks(field, QStringLiteral("Ann"));
        pressEnter(field);
        // Waiting for the request itself is enough, since its body is complete on arrival; it also
        // meets the need of lastConfirm() for at least one request.
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kConfirm) == 1; }));
        QCOMPARE(a.lastConfirm().value("speaker_name"), QJsonValue("Ann"));
    }

    void namingWithABlankNameSendsNothing() {
        SpeakersApp a;
        auto *s = a.start();
        a.fake.clearRequests();
        tap(chip(s, "Speaker B"));
        // Three spaces are an empty name once trimmed, so "Save" closes the dialog and behaves as
        // if nothing had been entered.
        a.nameIn(QStringLiteral("   "));
        QVERIFY(a.waitUntil([&] { return !a.overlay(); }));
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        // Looks again after the replies have settled: the first wait could be met in the gap
        // between the naming dialog closing and a question about keeping the words opening.
        QVERIFY(!a.overlay());
        // Without arguments the count covers all requests since the clear, so neither a confirm
        // nor a reload may have gone out.
        QCOMPARE(a.fake.count(), 0);
    }

    void failedKeepIsShown() {
        SpeakersApp a;
        auto *s = a.start();
        // The naming must succeed here so that the one failure left to report is that of the keep
        // request.
        a.fake.replyJson("POST", kConfirm, 200, QJsonObject{});
        a.fake.replyDetail("POST", kKeep, 500, QStringLiteral("Could not keep."));
        tap(chip(s, "Speaker B"));
        a.nameIn(QStringLiteral("Ann"));
        QVERIFY(a.waitUntil([&] {
            auto *d = a.overlay<platform::ui::AlertDialog>();
            return d && d->title() == QStringLiteral("Keep Ann's words too?");
        }));
        tap(findButton("Keep", a.overlay()));
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Could not keep."); }));
    }

    // Only the number of stories in the reply matters to the message, so empty objects will do.
    // The wording is the same for every count: an empty array still reports "0 more stories".
    void storiesFromTheConfirmedWords_data() {
        QTest::addColumn<QJsonArray>("stories");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << QJsonArray{} << "0 more stories saved from the confirmed words.";
        QTest::newRow("two") << QJsonArray{QJsonObject{}, QJsonObject{}}
                             << "2 more stories saved from the confirmed words.";
    }
    void storiesFromTheConfirmedWords() {
        QFETCH(QJsonArray, stories);
        QFETCH(QString, shown);
        SpeakersApp a;
        auto *s = a.start();
        a.fake.clearRequests();
        a.fake.replyJson("POST", kReassemble, 200, QJsonObject{{"stories", stories}});
        tap(findButton("Make stories from the confirmed words", s));
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains(shown); }));
        QVERIFY(a.waitUntil([&] { return !s->isBusy(); }));
        // The action reloads the review even when it made no stories; the row "none" passes
        // through here too.
        QCOMPARE(a.fake.count("GET", kSpeakers), 1);
        // The request is sent with no body at all; an empty JSON object would arrive as "{}" and
        // fail.
        QCOMPARE(a.fake.requests("POST", kReassemble).first().body, QByteArray());
    }

    void saveYourVoiceFirstOpensEnrolmentAndReloads() {
        SpeakersApp a;
        // A voice object without "enrolled" counts as not enrolled, which brings up the button
        // this test presses.
        auto *s = a.start(review({{"voice", QJsonObject{}}}));
        a.fake.clearRequests();
        a.fake.replyJson("GET", kVoice, 200, QJsonObject{});
        tap(findButton("Save your voice first", s));
        QVERIFY(a.waitUntil([&] { return a.top<VoiceEnrollScreen>(); }));
        // Scripted before the pop, because returning to the review is what sets off the reload. No
        // sample is recorded in between, so the screen reloads whenever enrolment closes, not just
        // after a saved voice.
        a.fake.replyJson("GET", kSpeakers, 200, review());
        a.navigator()->pop();
        QVERIFY(a.waitUntil([&] { return !findLabel("Save your voice first", s); }));
        QCOMPARE(a.fake.count("GET", kSpeakers), 1);
    }

    void tryAgainAfterAFailedLoad() {
        SpeakersApp a;
        a.fake.replyDetail("GET", kSpeakers, 500, QStringLiteral("Review unavailable."));
        // Opened directly and not through start(), which would script a successful load over the
        // failure set above.
        auto *s = a.open(new SpeakersScreen(QStringLiteral("iv-7")));
        QVERIFY(a.waitUntil([&] { return s->loadingBody()->failureLabel(); }));
        QCOMPARE(s->loadingBody()->failureLabel()->text(), QStringLiteral("Review unavailable."));
        // The good answer has to be in place before the press, since "Try again" sends the request
        // at once.
        a.fake.replyJson("GET", kSpeakers, 200, review());
        tap(s->loadingBody()->retryButton());
        QVERIFY(a.waitUntil([&] { return findLabel("We lived by the river.", s); }));
    }

    // Each row closes the screen at a different point of its work, and the test then demands the
    // same of all: no message, no further request, and the screen really gone.
    void closingSpeakersMidRequestShowsNothing_data() {
        QTest::addColumn<QString>("during");
        QTest::newRow("the load") << "load";
        QTest::newRow("a decision") << "decision";
        QTest::newRow("stories") << "stories";
        QTest::newRow("the naming dialog") << "naming";
        QTest::newRow("the keep call") << "keep";
    }
    void closingSpeakersMidRequestShowsNothing() {
        QFETCH(QString, during);
        SpeakersApp a;
        // A QPointer turns null when its object is deleted, which is how the test sees the
        // screen's end; a plain pointer would be left dangling.
        QPointer<SpeakersScreen> screen;
        // The total of requests expected at the moment of closing, counting the load made by
        // start(). A load plus one held request makes 2; the failed load alone and the open naming
        // dialog make 1.
        int expected = 2;
        if (during == "load") {
            a.fake.replyDetail("GET", kSpeakers, 500, QStringLiteral("Late failure"), {.held = true});
            screen = a.open(new SpeakersScreen(QStringLiteral("iv-7")));
            expected = 1;
        } else {
            screen = a.start();
            if (during == "decision") {
                a.fake.replyDetail("POST", kConfirm, 500, QStringLiteral("Late failure"), {.held = true});
                tap(findButton("Someone else", screen));
            } else if (during == "stories") {
                // This held reply is a success, so handling it on a live screen would show "0 more
                // stories saved from the confirmed words." and reload. Neither may happen after
                // the close.
                a.fake.replyJson("POST", kReassemble, 200, QJsonObject{{"stories", QJsonArray{}}}, {.held = true});
                tap(findButton("Make stories from the confirmed words", screen));
            } else if (during == "naming") {
                tap(chip(screen, "Speaker B"));
                QVERIFY(a.waitUntil([&] { return a.overlay(); }));
                expected = 1;
            } else {
                a.fake.replyJson("POST", kConfirm, 200, QJsonObject{});
                a.fake.replyJson("GET", kSpeakers, 200, review());
                a.fake.replyDetail("POST", kKeep, 500, QStringLiteral("Late failure"), {.held = true});
                tap(chip(screen, "Speaker B"));
                a.nameIn(QStringLiteral("Ann"));
                QVERIFY(a.waitUntil([&] { return a.overlay() && findButton("Keep", a.overlay()); }));
                tap(findButton("Keep", a.overlay()));
                // Load, confirm, reload after the naming, then the held keep request: 4.
                expected = 4;
            }
        }
        // Waits until the request is really out. Closing sooner could mean it was not sent, and
        // the late reply this test is about would not exist.
        QVERIFY(a.waitForRequests(expected));
        a.closeScreens();
        // Closing a screen may delete it later from the event loop, so its deletion is awaited
        // before any held reply is let go.
        QVERIFY(waitFor([&] { return !screen; }));
        // A late reply comes once the screen is gone; it has been handled once none is out.
        a.fake.releaseHeld();
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        QVERIFY(a.snackBars().isEmpty());
        // The same total as before the close: a late reply must not lead to a reload or any other
        // follow-up request.
        QCOMPARE(a.fake.count(), expected);
    }

    // Against the stand-in's own routes, as on the local run: an interview with a helper
    // whose answer has two sentences holds the second for a check.
    void sortsOutAnAssistedInterviewOnTheStandIn() {
        SpeakersApp a(standin::FakeService::Fallback::StandIn);
        const auto api = readClient(bequoraApiProvider);
        // The interview is set up through the API client and not the screens; runTask gives back
        // the finished result, so the id is ready for the next call and for the screen.
        const JsonMap interview =
            testsupport::runTask(api->startInterview(QStringLiteral("childhood"), true, QStringLiteral("Sarah")));
        const QString id = interview.value("id").toString();
        testsupport::runTask(
            api->answerInterview(id, std::nullopt, QStringLiteral("We lived by the mill. It was loud.")));

        auto *s = a.open(new SpeakersScreen(id));
        QVERIFY(a.waitUntil([s] { return !s->isLoading(); }));
        QVERIFY(findLabel("1 parts need a quick check: are these your words?", s));
        QVERIFY(findLabel("Save your voice first", s));
        tap(findButton("That's me", s));
        QVERIFY(a.waitUntil([&] { return !hasText("parts need a quick check", s) && !s->isBusy(); }));
        QVERIFY(a.waitUntil([&] { return findLabel("You \u00b7 5s", s); })); // drawn by the next rebuild

        tap(chip(s, "Speaker B"));
        a.nameIn(QStringLiteral("Sarah (daughter)"));
        QVERIFY(a.waitUntil([&] { return a.overlay() && findButton("Keep", a.overlay()); }));
        tap(findButton("Keep", a.overlay()));
        QVERIFY(a.waitUntil([&] { return !a.overlay() && chip(s, "Sarah (daughter)"); }));

        tap(findButton("Make stories from the confirmed words", s));
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("1 more stories saved from the confirmed words."); }));
        // The confirmation comes before the action's reload has ended: its button is
        // disabled until then.
        QVERIFY(a.waitUntil([&] {
            // The search can come up empty while the screen is being rebuilt, so the pointer is
            // tested before it is asked whether it is enabled.
            const QAbstractButton *save = findButton("Save your voice first", s);
            return !s->isBusy() && save && save->isEnabled();
        }));

        tap(findButton("Save your voice first", s));
        QVERIFY(a.waitUntil([&] { return a.top<VoiceEnrollScreen>(); }));
        auto *voice = a.top<VoiceEnrollScreen>();
        QVERIFY(a.waitUntil([&] { return voice->recordButton()->text() == "Record about 15 seconds"; }));
        // The same button starts and ends a recording: the first press records, the second stops
        // and sends the sample. The wait in between matters, as a second press before recording
        // has begun would not be a stop.
        tap(voice->recordButton());
        QVERIFY(a.waitUntil([&] { return voice->isRecording(); }));
        tap(voice->recordButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Got it \u2014 your voice is saved."); }));
        QVERIFY(findLabel("15 s sample \u00b7 sharpened by 1 recording(s)", voice));
        a.navigator()->pop();
        QVERIFY(a.waitUntil([&] { return !findLabel("Save your voice first", s); }));
        QVERIFY(a.snackBars().filter("Could not").isEmpty());
    }

    // ---- your voice ------------------------------------------------------------

    void profileDecidesTheSavedRowAndLabel_data() {
        // Only a real JSON true counts as enrolled. The text "true" and an absent key both give
        // the label for a first recording and no saved row.
        QTest::addColumn<QJsonObject>("profile");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("label");
        QTest::newRow("enrolled") << kEnrolled << true << "Record again";
        QTest::newRow("not enrolled") << QJsonObject{{"enrolled", false}} << false << "Record about 15 seconds";
        QTest::newRow("enrolled as text") << QJsonObject{{"enrolled", "true"}} << false << "Record about 15 seconds";
        QTest::newRow("missing") << QJsonObject{} << false << "Record about 15 seconds";
    }
    void profileDecidesTheSavedRowAndLabel() {
        QFETCH(QJsonObject, profile);
        QFETCH(bool, saved);
        QFETCH(QString, label);
        SpeakersApp a;
        auto *s = a.startVoice(profile);
        QVERIFY(a.waitUntil([&] { return s->recordButton()->text() == label; }));
        // For the rows without enrolment the label is right from the start, so it proves little
        // alone; this check has meaning because startVoice() has already waited for the profile to
        // be handled.
        QCOMPARE(isShown(s->savedRow()), saved);
        if (saved) {
            QVERIFY(findLabel("Your voice is saved", s));
            QVERIFY(findLabel("15 s sample \u00b7 sharpened by 3 recording(s)", s));
        }
    }

    void failedProfileRequestIsNotShown() {
        SpeakersApp a;
        // startVoice() would script a good profile, so this test scripts the failure and opens the
        // screen itself. A profile that cannot be read is treated like no enrolment, with no
        // message.
        a.fake.replyDetail("GET", kVoice, 500, QStringLiteral("Profile unavailable."));
        auto *s = a.open(new VoiceEnrollScreen);
        QVERIFY(a.waitForRequests(1));
        QVERIFY(a.waitUntil([&] { return a.replies.none(); })); // the failure has been handled
        QVERIFY(a.snackBars().isEmpty());
        QCOMPARE(s->recordButton()->text(), QStringLiteral("Record about 15 seconds"));
        QVERIFY(!isShown(s->savedRow()));
    }

    void twoPressesRecordThenSendOneSample() {
        SpeakersApp a;
        auto *s = a.startVoice();
        tap(s->recordButton());
        QVERIFY(a.waitUntil([&] { return s->recordButton()->text() == "Stop"; }));
        QVERIFY(s->isRecording());
        // Scripted before the second press, which sends the sample. The delay leaves time to see
        // "Saving…" and the disabled button, the state that keeps a further press from sending a
        // second sample.
        a.fake.replyJson("POST", kEnroll, 200,
                         QJsonObject{{"enrolled", true}, {"sample_seconds", 14.5}, {"samples", 1}}, {.delay = 300ms});
        tap(s->recordButton());
        QVERIFY(a.waitUntil([&] { return s->recordButton()->text() == QStringLiteral("Saving\u2026"); }));
        QVERIFY(!s->recordButton()->isEnabled());
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Got it \u2014 your voice is saved."); }));
        QVERIFY(a.waitUntil([&] { return s->recordButton()->text() == "Record again"; }));
        QVERIFY(s->recordButton()->isEnabled());
        // The profile script still says not enrolled, so these figures and the label "Record
        // again" must come from the reply to the enrolment. 14.5 keeps its fraction, as the
        // passage times do.
        QVERIFY(findLabel("14.5 s sample \u00b7 sharpened by 1 recording(s)", s));
        QCOMPARE(a.fake.count("POST", kEnroll), 1);
        const auto sent = a.fake.requests("POST", kEnroll).first();
        // The sample travels as a named part of a multipart body. The part is checked to exist
        // before its bytes are compared with exactly what the test recorder produced.
        QVERIFY(sent.part("sample"));
        QCOMPARE(sent.part("sample")->body, a.recorder.script().recording);
        // One start and one stop for two presses: the second press ends the running recording and
        // does not begin another.
        QCOMPARE(a.recorder.script().starts, 1);
        QCOMPARE(a.recorder.script().stops, 1);
    }

    void failedEnrolmentKeepsTheProfile() {
        SpeakersApp a;
        auto *s = a.startVoice(kEnrolled);
        QVERIFY(a.waitUntil([&] { return s->recordButton()->text() == "Record again"; }));
        tap(s->recordButton());
        QVERIFY(a.waitUntil([&] { return s->isRecording(); }));
        a.fake.replyDetail("POST", kEnroll, 422, QStringLiteral("Too short."));
        tap(s->recordButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Too short."); }));
        QVERIFY(a.waitUntil([&] { return s->recordButton()->text() == "Record again"; }));
        // The refused sample leaves the whole earlier profile as it was, which is why the button
        // goes back to "Record again" and not to the first-time label.
        QCOMPARE(s->profile(), kEnrolled);
    }

    // The two refusals each have their own message, while a recording that turns out empty is
    // dropped without a word.
    void nothingRecordedOrRefused_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("microphone refused") << "refused" << QStringList{"Microphone permission is needed."};
        QTest::newRow("no microphone") << "no device" << QStringList{"No microphone was found on this device."};
        QTest::newRow("empty recording") << "empty" << QStringList{};
    }
    void nothingRecordedOrRefused() {
        QFETCH(QString, how);
        QFETCH(QStringList, shown);
        SpeakersApp a;
        // Set before the screen opens, so whenever the screen first turns to the recorder it
        // already meets the scripted condition.
        if (how == "refused") a.recorder.script().permission = false;
        if (how == "no device") a.recorder.script().inputDevice = false;
        if (how == "empty") a.recorder.script().writeOnStop = false;
        auto *s = a.startVoice();
        tap(s->recordButton());
        // A refusal ends the first press, so there is nothing to stop. Only the empty recording
        // gets going and needs the second press.
        if (how == "empty") {
            QVERIFY(a.waitUntil([&] { return s->isRecording(); }));
            tap(s->recordButton());
        }
        QVERIFY(a.waitUntil([&] { return !s->isRecording() && a.snackBars() == shown; }));
        // The toggle has ended (the button is ready again) and nothing it sent is out.
        QVERIFY(a.waitUntil([&] { return s->recordButton()->isEnabled() && a.replies.none(); }));
        QCOMPARE(a.snackBars(), shown);
        QCOMPARE(s->recordButton()->text(), QStringLiteral("Record about 15 seconds"));
        QCOMPARE(a.fake.count("POST", kEnroll), 0);
    }

    // The row "a recording" has no reply outstanding when the screen closes: it checks that an
    // unfinished recording is dropped and not sent.
    void closingVoiceMidRequestShowsNothing_data() {
        QTest::addColumn<QString>("during");
        QTest::newRow("the profile") << "profile";
        QTest::newRow("the upload") << "upload";
        QTest::newRow("a recording") << "recording";
    }
    void closingVoiceMidRequestShowsNothing() {
        QFETCH(QString, during);
        SpeakersApp a;
        QPointer<VoiceEnrollScreen> screen;
        // Counts the profile read, which all rows make. Only the upload adds a second request; a
        // recording in progress has sent nothing yet.
        int expected = 1;
        if (during == "profile") {
            a.fake.replyJson("GET", kVoice, 200, kEnrolled, {.held = true});
            screen = a.open(new VoiceEnrollScreen);
        } else {
            screen = a.startVoice();
            tap(screen->recordButton());
            QVERIFY(a.waitUntil([&] { return screen->isRecording(); }));
            if (during == "upload") {
                a.fake.replyDetail("POST", kEnroll, 500, QStringLiteral("Late failure"), {.held = true});
                tap(screen->recordButton());
                expected = 2;
            }
        }
        QVERIFY(a.waitForRequests(expected));
        a.closeScreens();
        QVERIFY(waitFor([&] { return !screen; }));
        // A late reply comes once the screen is gone; it has been handled once none is out.
        a.fake.releaseHeld();
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        QVERIFY(a.snackBars().isEmpty());
        QCOMPARE(a.fake.count(), expected);
        // The recorder went with the screen.
        QCOMPARE(a.recorder.script().destroyed, a.recorder.script().created);
    }
};

QTEST_MAIN(TestSpeakers)
#include "tst_speakers.moc"
