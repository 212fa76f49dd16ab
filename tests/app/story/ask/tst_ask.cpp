// The ask preview against the fake service: what a question sends (trimmed, alone,
// nothing for a blank one), the suggestions and when they show, the answer as
// statements with their quotations or as plain text with its sources, the tip, one
// question at a time, a failed question taken back out, and results after a close.

#include "core/product_config.h"
#include "fake_service.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/ask_screen.h"
#include "story/screens/bequora_common.h"
#include "support/client_calls.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>

#include <chrono>

using namespace testsupport::ui;
using namespace std::chrono_literals;
using testsupport::ClientCalls;

namespace {

// Drives an AskScreen through its widgets while a scripted fake service replies at kAsk, and
// checks both ends: the request that reached the service, and the labels, buttons and snack bars
// that follow. AskApp joins the two, and each test builds its own, so scripted replies and open
// screens do not carry over. A test scripts its reply first, then calls start(), sends a question
// and waits. Replies arrive while the event loop runs, so what depends on one is polled with
// waitFor() before plain comparisons are made.
const QString kAsk = QStringLiteral("/v1/bequora/ask");
const QString kTip = QStringLiteral("Tip: record a story about this so your family can know.");

// The signed-in app with one ask screen. field() and typeAndSend() dereference screen, so start()
// has to come first; answered() checks for null instead.
class AskApp : public testsupport::ScreenFixture {
public:
    explicit AskApp(standin::FakeService::Fallback fallback = standin::FakeService::Fallback::NotFound)
        : ScreenFixture(Options{.windowSize = QSize(600, 1200), .fallback = fallback}) {
        // The fallback also picks the sign-in: StandIn signs in with a name and an address,
        // NotFound takes the plain signIn().
        if (fallback == standin::FakeService::Fallback::StandIn)
            signInToStandIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        else signIn();
    }

    void start() { screen = open(new AskScreen); }

    QLineEdit *field() const { return screen->questionField()->lineEdit(); }
    void typeAndSend(const QString &question) {
        typeInto(field(), question);
        tap(screen->sendButton());
    }
    // True only when every suggestion has a button; one missing is enough for false.
    bool chipsShown() const {
        for (const QString &s : AskScreen::suggestions())
            if (!findButton(s, screen)) return false;
        return true;
    }
    // Not the opposite of chipsShown(): with some of the buttons left, chipsShown() is false while
    // this is true. Tests that expect no suggestions therefore use !anyChipShown(), since
    // !chipsShown() would pass with some still there.
    bool anyChipShown() const {
        for (const QString &s : AskScreen::suggestions())
            if (findButton(s, screen)) return true;
        return false;
    }
    // The shown texts of the labels named `name`, in order.
    QStringList named(const QString &name) const {
        // Several labels may share an object name, so two statements give two entries. With no
        // match the list is empty, which is how tests check that something is absent.
        QStringList out;
        for (QLabel *l : shownWidgets<QLabel>(screen))
            if (l->objectName() == name) out << l->text();
        return out;
    }
    // An answer counts once the screen is idle, no progress bar is left and the last exchange
    // holds an answer. After a failed second question the last exchange is the earlier, answered
    // one, so this would be true again; tests of failures wait for the snack bar instead.
    bool answered() const {
        return screen && !screen->isBusy() && shownWidgets<QProgressBar>(screen).isEmpty() &&
               !screen->conversation().isEmpty() && screen->conversation().last().contains(QStringLiteral("answer"));
    }

    // Becomes null when the screen is destroyed, so a test may close the screen while a question
    // is still open.
    QPointer<AskScreen> screen;
};

} // namespace

// A function with a _data twin runs once per row, and each run builds a fresh AskApp.
class TestAsk : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test. The product is set before its seed colour is asked for, and
    // both settings hold for all tests here.
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    void aFailedFirstQuestionBringsTheSuggestionsBack() {
        AskApp a;
        // The delay leaves time to see the waiting state; with an immediate reply the progress bar
        // could be gone before the checks below look for it.
        a.fake.replyDetail("POST", kAsk, 503, QStringLiteral("The answers are resting."), {.delay = 200ms});
        a.start();
        QVERIFY(a.chipsShown());
        a.typeAndSend(QStringLiteral("Where did they grow up?"));
        QVERIFY(a.fake.waitForRequests(1));
        // While it is answered: the question, a progress bar, no suggestions.
        QVERIFY(waitFor([&] { return !a.anyChipShown() && !shownWidgets<QProgressBar>(a.screen).isEmpty(); }));
        QCOMPARE(a.named("question"), QStringList{QStringLiteral("Where did they grow up?")});
        QVERIFY(a.field()->text().isEmpty());

        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{QStringLiteral("The answers are resting.")}; }));
        QVERIFY(waitFor([&] { return a.chipsShown(); }));
        QVERIFY(a.screen->conversation().isEmpty());
        QVERIFY(a.named("question").isEmpty());
        QVERIFY(a.field()->text().isEmpty()); // the question is not put back
        QVERIFY(a.field()->isEnabled());
    }

    void aLaterFailureKeepsTheEarlierExchanges() {
        AskApp a;
        // Replies scripted for the same route are used in order: "Where?" gets the 200 and "When?"
        // the 500.
        a.fake.replyJson("POST", kAsk, 200, QJsonObject{{"answer", "By the sea."}});
        a.fake.replyDetail("POST", kAsk, 500, QStringLiteral("No."));
        a.start();
        a.typeAndSend(QStringLiteral("Where?"));
        QVERIFY(waitFor([&] { return a.answered(); }));
        a.typeAndSend(QStringLiteral("When?"));
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{QStringLiteral("No.")}; }));
        // Until the failed question is taken out, the list would be "Where?", "When?", hence the
        // wait.
        QVERIFY(waitFor([&] { return a.named("question") == QStringList{QStringLiteral("Where?")}; }));
        QCOMPARE(a.screen->conversation().size(), 1);
        // One exchange is left, so the conversation is not empty and the suggestions stay hidden.
        QVERIFY(!a.anyChipShown());
    }

    void aQuestionIsSentTrimmedAndAlone_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent"); // empty: nothing is sent
        QTest::newRow("trimmed") << "  Who was their best friend?  "
                                 << "Who was their best friend?";
        QTest::newRow("only spaces") << "    " << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void aQuestionIsSentTrimmedAndAlone() {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        AskApp a;
        // Gives the blank rows something to wait for, as they have no request or reply to wait on.
        const ClientCalls calls(bequoraApiProvider);
        a.fake.replyJson("POST", kAsk, 200, QJsonObject{{"answer", "Maria."}});
        a.start();
        if (!typed.isEmpty()) typeInto(a.field(), typed);
        // Sends with Enter, where typeAndSend() taps the button, so both ways of sending are
        // covered.
        pressEnter(a.field());
        if (sent.isEmpty()) {
            QVERIFY(waitFor([&] { return calls.ended(); })); // a question would have been answered
            QCOMPARE(a.fake.count(), 0);
            QVERIFY(a.screen->conversation().isEmpty());
            QVERIFY(a.chipsShown());
            QCOMPARE(a.field()->text(), typed); // nothing changes
            return;
        }
        QVERIFY(a.fake.waitForRequests(1));
        QCOMPARE(a.fake.lastRequest().path, kAsk);
        // Compares the whole body, so any field beside the question would fail the test.
        QCOMPARE(a.fake.lastRequest().json(), QJsonValue(QJsonObject{{"question", sent}}));
        QVERIFY(waitFor([&] { return a.answered(); }));
        QCOMPARE(a.named("question"), QStringList{sent});
        QCOMPARE(a.named("answer"), QStringList{QStringLiteral("Maria.")});
    }

    void aSuggestionIsSentAsShown() {
        AskApp a;
        a.fake.replyJson("POST", kAsk, 200, QJsonObject{{"answer", "Happy."}});
        a.start();
        // The draft shows that the tapped suggestion is sent in place of the typed text, and that
        // the field is cleared as well.
        typeInto(a.field(), QStringLiteral("half a question"));
        tap(findButton(QStringLiteral("What was their childhood like?")));
        QVERIFY(a.fake.waitForRequests(1));
        QCOMPARE(a.fake.lastRequest().json(),
                 QJsonValue(QJsonObject{{"question", QStringLiteral("What was their childhood like?")}}));
        QVERIFY(a.field()->text().isEmpty());
        QVERIFY(waitFor([&] { return a.answered(); }));
        QVERIFY(!a.anyChipShown());
    }

    void theAnswerShowsInItsForm_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QStringList>("quotes");
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<bool>("tip");
        // Shared by two rows: with statements present the sources stay hidden, with a plain answer
        // their titles are joined into one "From:" line.
        const QJsonArray twoSources{QJsonObject{{"title", "The farm"}}, QJsonObject{{"title", "School days"}}};
        // The second statement has no text but still takes its place as an empty label, so
        // statements and quotes both have two entries.
        QTest::newRow("statements win over answer and sources")
            << QJsonObject{{"answer", "Plain."},
                           {"statements", QJsonArray{QJsonObject{{"text", "They loved the sea."},
                                                                 {"quote", "I swam every day"},
                                                                 {"title", "Summers"}},
                                                     QJsonObject{{"quote", "Only the sea"}, {"title", "Later"}}}},
                           {"sources", twoSources},
                           {"answerable", true}}
            << QStringList{"They loved the sea.", ""}
            << QStringList{"\"I swam every day\" \u2014 Summers", "\"Only the sea\" \u2014 Later"} << QStringList{}
            << QStringList{} << false;
        // An empty statements array counts as none, so the answer and its sources show.
        QTest::newRow("plain answer with its sources")
            << QJsonObject{{"answer", "On a farm."}, {"statements", QJsonArray{}}, {"sources", twoSources}}
            << QStringList{} << QStringList{} << QStringList{"On a farm."}
            << QStringList{"From: The farm \u00b7 School days"} << false;
        QTest::newRow("plain answer, empty sources")
            << QJsonObject{{"answer", "On a farm."}, {"sources", QJsonArray{}}} << QStringList{} << QStringList{}
            << QStringList{"On a farm."} << QStringList{} << false;
        QTest::newRow("nothing to answer with: the tip")
            << QJsonObject{{"answer", "They never talked about that."}, {"answerable", false}} << QStringList{}
            << QStringList{} << QStringList{"They never talked about that."} << QStringList{} << true;
        // The string "false" is not the boolean false, so it does not bring up the tip. The two
        // rows before the tip row leave the field out, with the same result.
        QTest::newRow("answerable as text: no tip")
            << QJsonObject{{"answer", "Yes."}, {"answerable", "false"}} << QStringList{} << QStringList{}
            << QStringList{"Yes."} << QStringList{} << false;
    }
    void theAnswerShowsInItsForm() {
        QFETCH(QJsonObject, reply);
        QFETCH(QStringList, statements);
        QFETCH(QStringList, quotes);
        QFETCH(QStringList, answer);
        QFETCH(QStringList, sources);
        QFETCH(bool, tip);
        AskApp a;
        a.fake.replyJson("POST", kAsk, 200, reply);
        a.start();
        a.typeAndSend(QStringLiteral("Where did they grow up?"));
        QVERIFY(waitFor([&] { return a.answered(); }));
        // The exchange is drawn again with the answer: wait until it shows in full (the
        // comparisons below say what differs when it never does).
        waitFor([&] {
            return a.named("statement") == statements && a.named("quote") == quotes && a.named("answer") == answer &&
                   a.named("sources") == sources && bool(findLabel(kTip, a.screen)) == tip;
        });
        QCOMPARE(a.named("statement"), statements);
        QCOMPARE(a.named("quote"), quotes);
        QCOMPARE(a.named("answer"), answer);
        QCOMPARE(a.named("sources"), sources);
        QCOMPARE(bool(findLabel(kTip, a.screen)), tip);
    }

    void oneQuestionAtATime() {
        AskApp a;
        // A held reply waits for releaseHeld(), so the busy state lasts as long as the checks
        // need, with no timing involved.
        a.fake.replyJson("POST", kAsk, 200, QJsonObject{{"answer", "Yes."}}, {.held = true});
        a.start();
        a.typeAndSend(QStringLiteral("First?"));
        QVERIFY(a.fake.waitForRequests(1));
        QVERIFY(waitFor([&] { return !a.field()->isEnabled(); }));
        QVERIFY(!a.screen->sendButton()->isEnabled());
        // Calls ask() directly because the field and button are disabled; this tests the screen's
        // own refusal.
        a.screen->ask(QStringLiteral("Second?")); // ignored while the first is answered
        QCOMPARE(a.fake.releaseHeld(), 1);
        QVERIFY(waitFor([&] { return a.answered(); }));
        // Counted after the first answer, so that a second request would have had time to show up.
        QCOMPARE(a.fake.count(), 1);
        QCOMPARE(a.screen->conversation().size(), 1);
        QVERIFY(a.field()->isEnabled());
    }

    // As on the local run: the stand-in answers from the (empty) record and says so.
    void worksAgainstTheStandIn() {
        // No reply is scripted here, so the question is answered by the fallback.
        AskApp a(standin::FakeService::Fallback::StandIn);
        a.start();
        tap(findButton(QStringLiteral("What did they regret?")));
        QVERIFY(waitFor([&] { return a.answered(); }));
        QVERIFY(a.snackBars().isEmpty());
        // The conversation is drawn again after the answer arrives: wait until it shows.
        QVERIFY(waitFor([&] {
            return a.named("question") == QStringList{QStringLiteral("What did they regret?")} &&
                   a.named("answer").size() == 1;
        }));
        QVERIFY(findLabel(kTip, a.screen));
    }

    void closingDropsTheLateResult_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("an answer") << false;
        QTest::newRow("a failure") << true;
    }
    void closingDropsTheLateResult() {
        QFETCH(bool, fails);
        AskApp a;
        const ClientCalls calls(bequoraApiProvider);
        // Both rows hold the reply, so the screen is certain to close before the result arrives.
        if (fails) a.fake.replyDetail("POST", kAsk, 500, QStringLiteral("Late failure"), {.held = true});
        else a.fake.replyJson("POST", kAsk, 200, QJsonObject{{"answer", "Late."}}, {.held = true});
        a.start();
        QPointer<QWidget> screen = a.screen.data();
        a.typeAndSend(QStringLiteral("Anything?"));
        QVERIFY(a.fake.waitForRequests(1));
        a.closeScreens();
        QVERIFY(waitFor([&] { return !screen; }));
        QVERIFY(calls.running());                        // the question whose answer is held
        QCOMPARE(a.fake.releaseHeld(), 1);               // a late reply comes once the screen is gone
        QVERIFY(waitFor([&] { return calls.ended(); })); // and has been handled
        // Checked only after the call has ended; before that, an empty list would prove nothing
        // about the late failure.
        QVERIFY(a.snackBars().isEmpty());
    }
};

// Supplies main(). The .moc include below is needed because the Q_OBJECT class is declared in a
// .cpp file.
QTEST_MAIN(TestAsk)
#include "tst_ask.moc"
