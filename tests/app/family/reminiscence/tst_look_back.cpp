// Look back, the memory game and recognition: the deck's wrapping (previous from the
// first card is the last), the empty deck, a recording about the card shown when it
// started (the chevrons held while it runs; an empty one sends nothing), what a
// recording sends and its confirmation (the chevrons held until it was sent), choices
// or a typed answer and the verdict (one answer out at a time, a verdict only under
// its own question), "Another one" clearing what was there, the recognition report,
// large text, and the screens closed while a request runs.
#include "../caught_up.h"
#include "fake_service.h"
#include "family/screens/family_views.h"
#include "family/screens/look_back_screens.h"
#include "platform/ui/text_field.h"
#include "support/doubles/test_audio_recorder.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace testsupport::ui;
using platform::media::ScopedTestAudioRecorder;

namespace {

// The paths carry the ids the tests use: u-5 is the id given to the screens, and at-1 is the
// attempt_id in both sample questions. Change an id in one place and the fake no longer has a
// reply at the path being asked for.
const QString kDeck = QStringLiteral("/v1/bequora/memory/reminiscence/u-5");
const QString kRecord = QStringLiteral("/v1/bequora/memory/reminiscence/u-5/record");
const QString kNext = QStringLiteral("/v1/bequora/memory/recall/next");
const QString kAnswer = QStringLiteral("/v1/bequora/memory/recall/at-1/answer");
const QString kRecognition = QStringLiteral("/v1/bequora/memory/recognition/u-5");

// The passage text is built from the title, so a test can tell which card's passage is on screen:
// "Mill Street" gives "Mill Street in my words".
QJsonObject card(const QString &title, const QJsonArray &storyIds = {}) {
    return QJsonObject{{"title", title},
                       {"story_ids", storyIds},
                       {"passages", QJsonArray{QJsonObject{{"text", title + " in my words"}}}}};
}

// The three cards differ in their stories on purpose: two, none and one. The first shows that a
// recording names s-1 and not s-2, the second that the story part is left out altogether.
const QJsonObject kThreeCards{
    {"cards", QJsonArray{card("Mill Street", {"s-1", "s-2"}), card("The bakery"), card("Sunday lunch", {"s-3"})}}};

class LookBackApp : public testsupport::ScreenFixture {
public:
    // The window is tall and the account is signed in before any screen opens, so the helpers
    // below can go straight to opening one.
    LookBackApp() : ScreenFixture(Options{.windowSize = QSize(480, 1200)}) { signIn(); }
    // As a member it is set up before the constructor body signs in, and it is destroyed before
    // the base fixture.
    ScopedTestAudioRecorder recorder;

    // The reply is set before the screen opens, because opening it starts the load. An empty deck
    // also ends the wait: what counts is that deck() holds a value, not that it has cards.
    ReminiscenceScreen *deck(const QJsonObject &reply = kThreeCards, std::optional<QString> name = std::nullopt,
                             bool big = false) {
        fake.replyJson("GET", kDeck, 200, reply);
        auto *s = open(new ReminiscenceScreen(QStringLiteral("u-5"), std::move(name), big));
        // QVERIFY returns without a value when it fails, which would not compile in a function
        // returning a pointer, so it sits in a lambda called on the spot. A failure therefore
        // leaves just the lambda: the screen is still returned and the test carries on.
        [&] { QVERIFY(waitUntil([s] { return s->deck().has_value(); })); }();
        settle();
        return s;
    }
    // Without a card title this gives an empty string, so a comparison fails with a readable
    // message instead of crashing on a null pointer.
    QString shownTitle(ReminiscenceScreen *s) const { return s->cardTitle() ? s->cardTitle()->text() : QString(); }
    // Taps the record button and waits until it both reads as expected and is enabled again. The
    // text alone is not enough, since the next tap needs a button that accepts it.
    void toggle(ReminiscenceScreen *s, const QString &expect) {
        tap(s->recordButton());
        [&] {
            QVERIFY(waitUntil([&] { return s->recordButton()->text() == expect && s->recordButton()->isEnabled(); }));
        }();
    }
    // Flattens the first POST to the path into one string per part, in the order sent: a file
    // becomes "recording:answer.m4a", a field "title=Mill Street". Wait for the request's count
    // first, because first() needs a list that isn't empty.
    QStringList parts(const QString &path) const {
        QStringList out;
        const standin::ReceivedRequest sent = fake.requests("POST", path).first();
        for (const auto &part : sent.parts)
            out << (part.hasFileName ? part.name + QLatin1Char(':') + part.fileName
                                     : part.name + QLatin1Char('=') + QString::fromUtf8(part.body));
        return out;
    }

    // Opening the screen asks for a question by itself, so the reply must be set first. The wait
    // needs both a question and the end of the fetch, so tests begin with a screen that is ready
    // to be answered.
    RecallScreen *game(const QJsonObject &question, bool big = false) {
        fake.replyJson("POST", kNext, 200, question);
        auto *s = open(new RecallScreen(big));
        [&] { QVERIFY(waitUntil([s] { return s->question().has_value() && !s->isFetching(); })); }();
        settle();
        return s;
    }
};

// The choices make this the question with buttons; the typed one below has neither choices nor a
// hint, which brings up the field and "Check" instead. All three choices start with B, so the hint
// fits each of them.
const QJsonObject kChoiceQuestion{{"attempt_id", "at-1"},
                                  {"question", "Where did you go on holiday in 1962?"},
                                  {"hint", "B"},
                                  {"choices", QJsonArray{"Blackpool", "Brighton", "Bath"}}};
const QJsonObject kTypedQuestion{{"attempt_id", "at-1"}, {"question", "What was your first dog called?"}};

} // namespace

// Every private slot is run as a test, and one ending in _data supplies the rows for its namesake.
// Tests that need a screen build their own LookBackApp, so request counts and replies don't carry
// over between rows.
class TestLookBack : public QObject {
    Q_OBJECT

private slots:
    // The index wraps both ways: 4 among 3 cards is 1, and -1 is 2. A bare remainder would fail
    // the negative row, since -1 % 3 is -1 in C++. There is no row for a count of zero.
    void cardAtWraps_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("shown");
        QTest::newRow("first") << 0 << 3 << 0;
        QTest::newRow("past the end") << 4 << 3 << 1;
        QTest::newRow("negative") << -1 << 3 << 2;
        QTest::newRow("one card") << 7 << 1 << 0;
    }
    void cardAtWraps() {
        QFETCH(int, index);
        QFETCH(int, count);
        QFETCH(int, shown);
        QCOMPARE(look_back::cardAt(index, count), shown);
    }

    // Just the state "capable" gets the short text. Another state and a missing one share the
    // longer wording, so an incomplete reply is not announced as capable.
    void savedTexts_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("said");
        QTest::newRow("capable") << QJsonObject{{"capacity_state", "capable"}} << "Saved in your own words (today).";
        QTest::newRow("other") << QJsonObject{{"capacity_state", "supported"}}
                               << "Saved in your own words (labelled with today's date and state).";
        QTest::newRow("none") << QJsonObject{} << "Saved in your own words (labelled with today's date and state).";
    }
    void savedTexts() {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, said);
        QCOMPARE(look_back::savedText(reply), said);
    }

    void titles_data() {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("title");
        // The optional's type is spelled out because a row's values must have exactly the column's
        // type; a bare std::nullopt would not match it.
        QTest::newRow("own") << std::optional<QString>() << "Remembering";
        QTest::newRow("with someone") << std::optional<QString>(QStringLiteral("Mum")) << "Remembering with Mum";
    }
    void titles() {
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, title);
        LookBackApp a;
        auto *s = a.deck(kThreeCards, name);
        QCOMPARE(s->title(), title);
    }

    // A reply without a "cards" member must look the same as one with an empty list.
    void emptyDeck_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::newRow("no cards") << QJsonObject{{"cards", QJsonArray{}}};
        QTest::newRow("no cards member") << QJsonObject{};
    }
    void emptyDeck() {
        QFETCH(QJsonObject, reply);
        LookBackApp a;
        auto *s = a.deck(reply);
        QVERIFY(findLabel("Nothing here yet", s));
        QVERIFY(!isShown(s->recordButton()));
        QVERIFY(!isShown(s->previousButton()));
    }

    // With three cards the index goes 0, 2, 0, then 1 and 2, then 0, so the wrap is crossed twice
    // in each direction or by each button's own path back to the first card.
    void previousAndNextWrap() {
        LookBackApp a;
        auto *s = a.deck();
        QCOMPARE(a.shownTitle(s), QStringLiteral("Mill Street"));
        QVERIFY(findLabel("\u201cMill Street in my words\u201d", s));
        tap(s->previousButton());
        QCOMPARE(a.shownTitle(s), QStringLiteral("Sunday lunch"));
        tap(s->nextButton());
        QCOMPARE(a.shownTitle(s), QStringLiteral("Mill Street"));
        tap(s->nextButton());
        tap(s->nextButton());
        QCOMPARE(a.shownTitle(s), QStringLiteral("Sunday lunch"));
        tap(s->nextButton());
        QCOMPARE(a.shownTitle(s), QStringLiteral("Mill Street"));
    }

    // The row for a card without stories expects no about_story_id part at all, rather than an
    // empty one. The text part is there in both rows, though empty, and the lists also fix the
    // order of the parts.
    void aRecordingIsAboutItsCard_data() {
        QTest::addColumn<int>("nexts");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("the first story of the card")
            << 0 << QStringList{"text=", "title=Mill Street", "about_story_id=s-1", "recording:answer.m4a"};
        QTest::newRow("a card without stories")
            << 1 << QStringList{"text=", "title=The bakery", "recording:answer.m4a"};
    }
    void aRecordingIsAboutItsCard() {
        QFETCH(int, nexts);
        QFETCH(QStringList, parts);
        LookBackApp a;
        auto *s = a.deck();
        // One step leads to "The bakery", the card without stories; no step stays on "Mill
        // Street". This must come before the recording starts, as the chevrons are disabled from
        // then on.
        for (int i = 0; i < nexts; ++i) tap(s->nextButton());
        a.toggle(s, QStringLiteral("Stop"));
        // The card told about stays on screen while the recording runs.
        QVERIFY(!s->previousButton()->isEnabled());
        QVERIFY(!s->nextButton()->isEnabled());
        const int index = s->index();
        s->next();
        s->previous();
        QCOMPARE(s->index(), index);
        // Set before the tap, because stopping the recording is what sends it.
        a.fake.replyJson("POST", kRecord, 200, QJsonObject{{"capacity_state", "capable"}});
        tap(s->recordButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kRecord) == 1; }));
        QCOMPARE(a.parts(kRecord), parts);
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Saved in your own words (today)."); }));
        // The confirmation and the release of the buttons are waited for separately, so the test
        // doesn't depend on which comes first.
        QVERIFY(a.waitUntil([&] { return s->nextButton()->isEnabled() && s->recordButton()->isEnabled(); }));
        QCOMPARE(s->recordButton()->text(), QStringLiteral("Say more about this"));
    }

    void anEmptyRecordingSendsNothing() {
        LookBackApp a;
        // Makes the recorder double write nothing when stopped. It has to be set before the
        // recording is stopped.
        a.recorder.script().writeOnStop = false;
        auto *s = a.deck();
        a.toggle(s, QStringLiteral("Stop"));
        // With nothing to send, the button goes straight back to its first wording, and no reply
        // for the record path is needed.
        a.toggle(s, QStringLiteral("Say more about this"));
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Nothing was recorded."); }));
        // A count of zero proves nothing if it is read too early, so the client has to catch up
        // first.
        QVERIFY(family_tests::clientCaughtUp(a)); // a request the stop started is in by now
        QCOMPARE(a.fake.count("POST", kRecord), 0);
        QVERIFY(s->nextButton()->isEnabled());
    }

    void sendingDisablesTheRecordButtonAndAFailureKeepsTheCard() {
        LookBackApp a;
        auto *s = a.deck();
        tap(s->nextButton());
        a.toggle(s, QStringLiteral("Stop"));
        // Holding the reply keeps the screen in its sending state for as long as the checks below
        // need. Without that the failure could arrive and re-enable the buttons before they were
        // looked at.
        a.fake.replyDetail("POST", kRecord, 500, QStringLiteral("Could not save."), {.held = true});
        tap(s->recordButton());
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kRecord) == 1; }));
        QVERIFY(a.waitUntil([&] { return s->isSending(); }));
        QVERIFY(!s->recordButton()->isEnabled());
        // The card told about stays until its recording has been sent.
        QVERIFY(!s->previousButton()->isEnabled());
        QVERIFY(!s->nextButton()->isEnabled());
        // Called directly, past the disabled button, to show that next() itself refuses to move
        // while a recording is being sent.
        s->next();
        QCOMPARE(a.shownTitle(s), QStringLiteral("The bakery"));
        a.fake.releaseHeld();
        // The message shown is the detail from the server's reply, not a general one.
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Could not save."); }));
        QVERIFY(a.waitUntil([&] { return s->recordButton()->isEnabled(); }));
        QVERIFY(s->previousButton()->isEnabled() && s->nextButton()->isEnabled());
        QCOMPARE(a.shownTitle(s), QStringLiteral("The bakery"));
    }

    void theIndexSurvivesAReload() {
        LookBackApp a;
        auto *s = a.deck();
        tap(s->nextButton());
        a.fake.replyJson("GET", kDeck, 200, kThreeCards);
        // The task is kept so that its end can be polled. The title reads "The bakery" before the
        // reload as well, so a comparison made before the task is ready would pass without testing
        // anything.
        QCoro::Task<bool> reload = s->load();
        QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kDeck) == 2; }));
        QVERIFY(a.waitUntil([&] { return reload.isReady(); })); // the new deck stored and shown
        QCOMPARE(a.shownTitle(s), QStringLiteral("The bakery"));
    }

    void largeTextScalesTheCard() {
        LookBackApp a;
        auto *normal = a.deck();
        // The normal sizes are read before the second screen opens, so they can't be affected by
        // it.
        const int normalTitle = normal->cardTitle()->fontMetrics().height();
        const int normalButton = normal->recordButton()->minimumHeight();
        auto *big = a.deck(kThreeCards, std::nullopt, true);
        testsupport::ui::settle();
        QVERIFY(big->cardTitle()->fontMetrics().height() > normalTitle);
        QCOMPARE(normalButton, 56);
        // 56 times 1.35 is 75.6, which rounds to 76.
        QCOMPARE(big->recordButton()->minimumHeight(), 76); // 75.6
        QCOMPARE(big->nextButton()->iconSize(), QSize(43, 43));
    }

    // ---- the memory game

    void choicesOrATypedAnswer() {
        LookBackApp a;
        auto *s = a.game(kChoiceQuestion);
        QCOMPARE(s->title(), QStringLiteral("Memory game"));
        QVERIFY(findLabel("Where did you go on holiday in 1962?", s));
        QVERIFY(findLabel("Starts with B", s));
        QVERIFY(findButton("Brighton", s));
        // Choices replace typing: the field is hidden and there is no "Check" button.
        QVERIFY(!isShown(s->answerField()));
        QVERIFY(!findButton("Check", s));

        a.fake.replyJson("POST", kAnswer, 200,
                         QJsonObject{{"correct", true},
                                     {"answer", "Blackpool"},
                                     {"reveal", QJsonObject{{"text", "We went to Blackpool every June."}}}});
        tap(findButton("Blackpool", s));
        QVERIFY(a.waitUntil([&] { return s->verdict().has_value(); }));
        // The whole body is compared, so the choice's text must be the answer and no other member
        // may be sent along.
        QCOMPARE(QString::fromUtf8(a.fake.requests("POST", kAnswer).first().body),
                 QStringLiteral(R"({"answer":"Blackpool"})"));
        QVERIFY(a.waitUntil([&] { return findLabel("Yes \u2014 Blackpool", s) != nullptr; }));
        QVERIFY(s->verdictLabel()->styleSheet().contains("#388e3c"));
        // Once there is a verdict the choices are gone, so the same question can't be answered
        // again from them.
        QVERIFY(!findButton("Brighton", s));
        // The reveal's tile joins a layout already on screen: it shows on a later pass.
        QVERIFY(a.waitUntil([&] { return !shownWidgets<PassageTile>(s).isEmpty(); }));
        const QList<PassageTile *> tiles = shownWidgets<PassageTile>(s);
        QCOMPARE(tiles.size(), 1);
        QCOMPARE(tiles.first()->labelLine()->text(), QStringLiteral("How you told it"));
    }

    void aTypedAnswerGoesAsTyped() {
        LookBackApp a;
        auto *s = a.game(kTypedQuestion);
        QVERIFY(isShown(s->answerField()));
        QVERIFY(!findLabel("Starts with ", s));
        // findChildren also returns hidden widgets, so a choice button that exists but isn't shown
        // is accepted too.
        QVERIFY(s->findChildren<QPushButton *>(QStringLiteral("choiceButton")).isEmpty() ||
                !isShown(s->findChildren<QPushButton *>(QStringLiteral("choiceButton")).first()));
        // Here "correct" is the string "yes", not the JSON value true. The spaces and the small r
        // in the typed answer must reach the server unchanged: the screen neither trims nor
        // corrects them.
        a.fake.replyJson("POST", kAnswer, 200, QJsonObject{{"correct", "yes"}, {"answer", "Rex"}});
        typeInto(s->answerField()->lineEdit(), " rex ");
        tap(findButton("Check", s));
        QVERIFY(a.waitUntil([&] { return s->verdict().has_value(); }));
        QCOMPARE(QString::fromUtf8(a.fake.requests("POST", kAnswer).first().body),
                 QStringLiteral(R"({"answer":" rex "})"));
        // Only true counts as right.
        QVERIFY(a.waitUntil([&] { return findLabel("It was Rex", s) != nullptr; }));
        // A wrong answer's verdict has no style of its own, unlike the coloured one for a right
        // answer.
        QVERIFY(s->verdictLabel()->styleSheet().isEmpty());
    }

    void anotherOneClearsAtOnce() {
        LookBackApp a;
        auto *s = a.game(kTypedQuestion);
        a.fake.replyJson("POST", kAnswer, 200, QJsonObject{{"correct", false}, {"answer", "Rex"}});
        typeInto(s->answerField()->lineEdit(), "Spot");
        tap(findButton("Check", s));
        QVERIFY(a.waitUntil([&] { return findButton("Another one", s) != nullptr; }));
        // The second question is held back so that the state between the two can be seen: verdict,
        // typed text and old question must be cleared by the tap itself, not by the reply.
        a.fake.replyJson("POST", kNext, 200, kChoiceQuestion, {.held = true});
        tap(findButton("Another one", s));
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kNext) == 2; }));
        QVERIFY(!s->verdict().has_value());
        QVERIFY(s->answerField()->text().isEmpty());
        QVERIFY(s->isFetching());
        QCOMPARE(s->loadingBody()->view(), LoadingBody::View::Spinner);
        a.fake.releaseHeld();
        QVERIFY(a.waitUntil([&] { return findButton("Bath", s) != nullptr; }));
    }

    // One answer at a time: while it is out, the other choices (or the field and
    // "Check") send nothing.
    void oneAnswerAtATime_data() {
        QTest::addColumn<bool>("choices");
        QTest::newRow("choices") << true;
        QTest::newRow("typed") << false;
    }
    void oneAnswerAtATime() {
        QFETCH(bool, choices);
        LookBackApp a;
        auto *s = a.game(choices ? kChoiceQuestion : kTypedQuestion);
        a.fake.replyJson("POST", kAnswer, 200, QJsonObject{{"correct", true}, {"answer", "Bath"}}, {.held = true});
        // Both rows then try to answer a second time by every way they offer: another choice, or
        // Enter in the field.
        if (choices) {
            tap(findButton("Bath", s));
        } else {
            typeInto(s->answerField()->lineEdit(), "Bath");
            tap(findButton("Check", s));
        }
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kAnswer) == 1; }));
        if (choices) {
            // The request reaching the fake doesn't say that the buttons have been updated, so
            // their state is waited for instead of checked at once.
            QVERIFY(a.waitUntil([&] { return !findButton("Brighton", s)->isEnabled(); }));
            tap(findButton("Brighton", s));
        } else {
            QVERIFY(a.waitUntil([&] { return !findButton("Check", s)->isEnabled(); }));
            QVERIFY(!s->answerField()->isEnabled());
            pressEnter(s->answerField()->lineEdit());
        }
        // Goes past the disabled widgets, so submit() must itself refuse while an answer is out.
        s->submit(QStringLiteral("Brighton"));
        QVERIFY(family_tests::clientCaughtUp(a)); // a request those started is in by now
        QCOMPARE(a.fake.count("POST", kAnswer), 1);
        a.fake.releaseHeld();
        // The refused attempts must not disturb the first answer: its verdict still arrives and is
        // shown.
        QVERIFY(a.waitUntil([&] { return findLabel("Yes \u2014 Bath", s) != nullptr; }));
    }

    // A verdict that comes after its question was replaced is dropped: the new question
    // keeps its way to answer.
    void aVerdictBelongsToItsQuestion() {
        // Both sample questions have the attempt id at-1. Comparing ids would therefore let the
        // late verdict through; the screen has to notice that the question was replaced.
        LookBackApp a;
        auto *s = a.game(kTypedQuestion);
        a.fake.replyJson("POST", kAnswer, 200, QJsonObject{{"correct", true}, {"answer", "Rex"}}, {.held = true});
        typeInto(s->answerField()->lineEdit(), "Rex");
        tap(findButton("Check", s));
        QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kAnswer) == 1; }));
        a.fake.replyJson("POST", kNext, 200, kChoiceQuestion);
        s->nextQuestion();
        QVERIFY(a.waitUntil([&] { return findButton("Bath", s) != nullptr; }));
        a.fake.releaseHeld();
        // The order matters: the new question is on screen before the old answer is released, and
        // the client has handled that reply before the test looks for a verdict. Checked sooner,
        // its absence would mean nothing.
        QVERIFY(a.waitUntil([&] { return a.fake.heldCount() == 0; }));
        QVERIFY(family_tests::clientCaughtUp(a)); // the late verdict was handled
        QVERIFY(!s->verdict().has_value());
        QVERIFY(!findLabel("Yes \u2014 Rex", s));
        QVERIFY(findButton("Bath", s) && findButton("Bath", s)->isEnabled());
    }

    void aFailedAnswerKeepsTheQuestion() {
        LookBackApp a;
        auto *s = a.game(kTypedQuestion);
        a.fake.replyDetail("POST", kAnswer, 500, QStringLiteral("Try that again."));
        typeInto(s->answerField()->lineEdit(), "Rex");
        tap(findButton("Check", s));
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Try that again."); }));
        QVERIFY(!s->verdict().has_value());
        // The typed text is kept, so the person can press "Check" again without retyping.
        QCOMPARE(s->answerField()->text(), QStringLiteral("Rex"));
        QVERIFY(findButton("Check", s));
    }

    void aFailedQuestionShowsTryAgain() {
        LookBackApp a;
        a.fake.replyDetail("POST", kNext, 503, QStringLiteral("No stories yet."));
        // Opened directly rather than through game(), which would wait for a question that never
        // comes.
        auto *s = a.open(new RecallScreen(false));
        QVERIFY(a.waitUntil([&] { return s->loadingBody()->failureLabel() != nullptr; }));
        QCOMPARE(s->loadingBody()->failureLabel()->text(), QStringLiteral("No stories yet."));
        a.fake.replyJson("POST", kNext, 200, kTypedQuestion);
        // The retry sends the same POST again, so the new reply has to be in place before the tap.
        tap(s->loadingBody()->retryButton());
        QVERIFY(a.waitUntil([&] { return findLabel("What was your first dog called?", s) != nullptr; }));
    }

    void largeTextScalesTheGame() {
        LookBackApp a;
        auto *s = a.game(kChoiceQuestion, true);
        // Found by object name, so the test doesn't depend on the choices' texts. The height is
        // the same 76 as the large record button's.
        const QList<QPushButton *> choices = s->findChildren<QPushButton *>(QStringLiteral("choiceButton"));
        QVERIFY(!choices.isEmpty());
        QCOMPARE(choices.first()->minimumHeight(), 76);
        QVERIFY(choices.first()->styleSheet().contains("font-size: 24px"));
    }

    // ---- recognition

    void recognitionReport() {
        LookBackApp a;
        // "empty" is true although passages are given, so the sentence about not having talked
        // about them must appear beside the rest, not instead of it.
        a.fake.replyJson(
            "GET", kRecognition, 200,
            QJsonObject{{"heading", "Aunt May"},
                        {"empty", true},
                        {"your_words", QJsonArray{QJsonObject{{"text", "May taught me to swim."}}}},
                        {"family_contributions",
                         QJsonArray{QJsonObject{{"text", "She ran the post office"}, {"label", "From Ann"}}}},
                        {"note", "Names can be spelled many ways."}});
        // The ampersand checks the query's encoding: sent raw, it would end the value, and the
        // name would arrive as "May " alone.
        auto *s = a.open(new RecognitionScreen(QStringLiteral("u-5"), QStringLiteral("May & co")));
        QVERIFY(a.waitUntil([&] { return findLabel("Aunt May", s) != nullptr; }));
        QCOMPARE(s->title(), QStringLiteral("Who is this?"));
        QCOMPARE(a.fake.requests("GET", kRecognition).first().queryValue("name"), QStringLiteral("May & co"));
        QVERIFY(findLabel("You haven't talked about them in your recordings yet.", s));
        QVERIFY(findLabel("\u201cMay taught me to swim.\u201d", s));
        QVERIFY(findLabel("She ran the post office", s));
        QVERIFY(findLabel("From Ann", s));
        QVERIFY(findLabel("Names can be spelled many ways.", s));
    }

    // One row for each kind of request these screens make. In each, the reply is held until the
    // screen is gone, so it arrives with nothing left to show it.
    void closingMidRequest_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("loading the deck") << "deck";
        QTest::newRow("sending a recording") << "record";
        QTest::newRow("the next question") << "next";
        QTest::newRow("an answer") << "answer";
        QTest::newRow("recognition") << "recognition";
    }
    void closingMidRequest() {
        QFETCH(QString, what);
        LookBackApp a;
        // A QPointer becomes null when its widget is destroyed, which lets the test wait for the
        // real end of the screen and not just for its closing.
        QPointer<QWidget> s;
        if (what == QLatin1String("deck")) {
            a.fake.replyJson("GET", kDeck, 200, kThreeCards, {.held = true});
            s = a.open(new ReminiscenceScreen(QStringLiteral("u-5"), std::nullopt, false));
            QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kDeck) == 1; }));
        } else if (what == QLatin1String("record")) {
            auto *r = a.deck();
            s = r;
            a.toggle(r, QStringLiteral("Stop"));
            a.fake.replyJson("POST", kRecord, 200, QJsonObject{{"capacity_state", "capable"}}, {.held = true});
            tap(r->recordButton());
            QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kRecord) == 1; }));
        } else if (what == QLatin1String("next")) {
            a.fake.replyJson("POST", kNext, 200, kTypedQuestion, {.held = true});
            s = a.open(new RecallScreen(false));
            QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kNext) == 1; }));
        } else if (what == QLatin1String("answer")) {
            auto *g = a.game(kChoiceQuestion);
            s = g;
            a.fake.replyJson("POST", kAnswer, 200, QJsonObject{{"correct", true}, {"answer", "Bath"}}, {.held = true});
            tap(findButton("Bath", g));
            QVERIFY(a.waitUntil([&] { return a.fake.count("POST", kAnswer) == 1; }));
        } else {
            // A failure is used here because it would bring up a message if it were still handled
            // as usual; the record row would likewise announce that it was saved.
            a.fake.replyDetail("GET", kRecognition, 500, QStringLiteral("Late failure."), {.held = true});
            s = a.open(new RecognitionScreen(QStringLiteral("u-5"), QStringLiteral("May")));
            QVERIFY(a.waitUntil([&] { return a.fake.count("GET", kRecognition) == 1; }));
        }
        // The screen must be destroyed before the reply is released, or the late reply would still
        // find it alive. The client then catches up before the messages are checked, since an
        // empty list read earlier would prove nothing.
        a.closeScreens();
        QVERIFY(a.waitUntil([&] { return s.isNull(); }));
        a.fake.releaseHeld();
        QVERIFY(family_tests::clientCaughtUp(a)); // the late reply was handled
        QCOMPARE(a.requestedSnackBars(), QStringList{});
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included below it
// for the test slots to be found and linked.
QTEST_MAIN(TestLookBack)
#include "tst_look_back.moc"
