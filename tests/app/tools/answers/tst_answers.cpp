// "What family can ask" against the fake service: a question is sent trimmed (a blank
// one not at all) to ask or to stance; the answer's sentences with their TierChip
// ("Inference" without a tier, "Tier 7" for an unknown one), source title and quote;
// the tellings in tabs, in the order the service lists them, with their footer; a
// question or label holding "&" shown as it is on its chip or tab; the answer's footer
// notes; one question at a time; a failed question removed from the history with the
// question kept in the field; and results after a close dropped.

#include "core/product_config.h"
#include "fake_service.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "support/replies_in_flight.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "tools/screens/answers_screen.h"
#include "tools/screens/tier_chip.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

using namespace testsupport::ui;
using platform::http::JsonBody;

// Makes JsonBody a type QVariant can carry, since tellingsShowInTabs_data has a column of it that
// QFETCH reads back. The QJsonObject column in theAnswersFooter_data needs no such line, as Qt
// already knows that type.
Q_DECLARE_METATYPE(JsonBody)

namespace {

const QString kAsk = QStringLiteral("/v1/bequora/answers/ask");
const QString kStance = QStringLiteral("/v1/bequora/answers/stance");

// Signs in and opens the screen before a test scripts its replies. That order works because
// opening the screen asks the service for nothing: the blank rows of aQuestionIsSentTrimmed still
// find a request count of 0. Each test run builds its own, so no history or scripted reply carries
// over.
class AnswersApp : public testsupport::ScreenFixture {
public:
    AnswersApp() : ScreenFixture(Options{.windowSize = QSize(600, 1200)}) {
        signIn();
        screen = open(new AnswersScreen);
    }

    QLineEdit *field() const { return screen->questionField()->lineEdit(); }
    // Returns as soon as the button is tapped, without waiting for a reply. A caller has to wait
    // itself, with answered() for the finished screen or waitForRequests() for a request still
    // under way.
    void typeAndAsk(const QString &question, bool stance = false) {
        typeInto(field(), question);
        tap(stance ? screen->stanceButton() : screen->askButton());
    }
    // Gives one text per visible label, empty ones included, so comparing the whole list checks
    // number, order and wording together. A label with no text counts as "", which is not the same
    // as no label.
    QStringList named(const QString &name) const {
        QStringList out;
        for (QLabel *l : shownWidgets<QLabel>(screen))
            if (l->objectName() == name) out << l->text();
        return out;
    }
    QStringList chips() const {
        QStringList out;
        for (TierChip *c : shownWidgets<TierChip>(screen)) out << c->text();
        return out;
    }
    // True once the answer is in and also drawn: not busy, the last entry holds its reply, no
    // progress bar, and one footer label per entry, even an empty one. The size is compared before
    // last() is called, so `entries` must be at least 1; with 0, last() would run on an empty
    // history.
    bool answered(int entries) const {
        return screen && !screen->isBusy() && screen->history().size() == entries && screen->history().last().r &&
               shownWidgets<QProgressBar>(screen).isEmpty() && named(QStringLiteral("footer")).size() == entries;
    }

    // Turns null when the screen is destroyed, which answered() checks first, so a wait that
    // outlives the screen gives false instead of reading a dead object.
    QPointer<AnswersScreen> screen;
    // Waited on with none() where the screen gives nothing to wait for: after a blank question,
    // and after the screen has closed.
    testsupport::RepliesInFlight replies;
};

} // namespace

class TestAnswers : public QObject {
    Q_OBJECT

private slots:
    // The product is set before its seed color is read for the theme. No test here sets either
    // again, so both hold for the whole run.
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    void aQuestionIsSentTrimmed_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("stance");
        QTest::addColumn<QString>("path"); // empty: nothing is sent
        QTest::newRow("ask") << "  Where did she grow up?  " << false << kAsk;
        QTest::newRow("stance") << "What did she believe? " << true << kStance;
        QTest::newRow("only spaces") << "    " << false << QString();
        QTest::newRow("only spaces, stance") << "  " << true << QString();
    }
    // An empty path marks a row that must send nothing; the others follow the question from the
    // request to the history entry.
    void aQuestionIsSentTrimmed() {
        QFETCH(QString, typed);
        QFETCH(bool, stance);
        QFETCH(QString, path);
        AnswersApp a;
        // Both paths get a reply in every row, so a question sent to the wrong one shows up as a
        // path mismatch below and not as a missing reply.
        a.fake.replyJson("POST", kAsk, 200, QJsonObject{{"answer", "By the sea."}});
        a.fake.replyJson("POST", kStance, 200, QJsonObject{{"modes", QJsonObject{}}});
        a.typeAndAsk(typed, stance);
        if (path.isEmpty()) {
            // The press is handled at once: what it sent, if anything, has been answered.
            QVERIFY(waitFor([&] { return a.replies.none(); }));
            QCOMPARE(a.fake.count(), 0);
            QVERIFY(a.screen->history().isEmpty());
            return;
        }
        QVERIFY(a.fake.waitForRequests(1));
        QCOMPARE(a.fake.lastRequest().path, path);
        // Compares the whole body, so an extra key would fail too. For the first row it is
        // {"question": "Where did she grow up?"}, without the two spaces at either end.
        QCOMPARE(a.fake.lastRequest().json(), QJsonValue(QJsonObject{{"question", typed.trimmed()}}));
        QVERIFY(waitFor([&] { return a.answered(1); }));
        QCOMPARE(a.screen->history().first().q, typed.trimmed());
        QCOMPARE(a.screen->history().first().stance, stance);
        QVERIFY(a.field()->text().isEmpty()); // cleared once answered
    }

    // The three sentences take the three tier cases in turn: a known tier (1), none at all, and an
    // unknown one (7). The first also has both "text" and "display", and "display" is the one that
    // shows.
    void sentencesShowTheirTierTitleAndQuote() {
        AnswersApp a;
        const QJsonArray sentences{
            QJsonObject{{"text", "plain"},
                        {"display", "She sang at the mill."},
                        {"support_tier", 1},
                        {"title", "The mill"},
                        {"quote", "I sang every shift"}},
            QJsonObject{{"text", "She moved in 1962."}, {"title", "Letters"}, {"quote", "We left in May"}},
            QJsonObject{{"text", "She liked rain."}, {"support_tier", 7}, {"quote", "rain"}},
        };
        // "answer" is sent beside the sentences to check that it stays hidden when there are any.
        // "cached" and three removed entries together give a footer of two notes joined by a
        // middle dot.
        a.fake.replyJson("POST", kAsk, 200,
                         QJsonObject{{"sentences", sentences},
                                     {"answer", "not shown"},
                                     {"cached", true},
                                     {"removed", QJsonArray{"x", "y", "z"}}});
        a.typeAndAsk(QStringLiteral("Tell me"));
        QVERIFY(waitFor([&] { return a.answered(1); }));
        QCOMPARE(a.named("sentence"), (QStringList{"She sang at the mill.", "She moved in 1962.", "She liked rain."}));
        QCOMPARE(a.chips(), (QStringList{"Their recorded voice", "Inference", "Tier 7"}));
        // The third sentence has no title but still has its label, left empty, so the list keeps
        // three items and lines up with the sentences.
        QCOMPARE(a.named("sourceTitle"), (QStringList{"The mill", "Letters", ""}));
        // The curly quotation marks are added by the screen; the quotes in the reply have none.
        QCOMPARE(a.named("quote"),
                 (QStringList{"\u201cI sang every shift\u201d", "\u201cWe left in May\u201d", "\u201crain\u201d"}));
        QVERIFY(a.named("answer").isEmpty());
        QCOMPARE(a.named("footer"),
                 QStringList{"Answered from the verified cache \u00b7 3 sentences were left out for lack of support"});
    }

    void theAnswersFooter_data() {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("footer");
        QTest::newRow("neither") << QJsonObject{} << "";
        QTest::newRow("one removed") << QJsonObject{{"removed", QJsonArray{"a"}}}
                                     << "1 sentence was left out for lack of support";
        QTest::newRow("three removed") << QJsonObject{{"removed", QJsonArray{"a", "b", "c"}}}
                                       << "3 sentences were left out for lack of support";
        // An empty "removed" list adds no note, just as a missing one does, so no "0 sentences"
        // appears. The row above and the one before it cover the singular and plural wording.
        QTest::newRow("cached only") << QJsonObject{{"cached", true}, {"removed", QJsonArray{}}}
                                     << "Answered from the verified cache";
    }
    // answerFooter() is static and works from the reply alone, so this needs no screen and no
    // service.
    void theAnswersFooter() {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, footer);
        QCOMPARE(AnswersScreen::answerFooter(answer), footer);
    }

    // The two replies for the same path are used in the order they were scripted, one per
    // question. The second has neither sentences nor an answer, and still gets an "answer" label
    // with empty text, hence the "" in the last check.
    void anAnswerWithoutSentencesShowsItsText() {
        AnswersApp a;
        a.fake.replyJson("POST", kAsk, 200, QJsonObject{{"answer", "Nothing in the record says so."}});
        a.fake.replyJson("POST", kAsk, 200, QJsonObject{});
        a.typeAndAsk(QStringLiteral("One"));
        QVERIFY(waitFor([&] { return a.answered(1); }));
        a.typeAndAsk(QStringLiteral("Two"));
        QVERIFY(waitFor([&] { return a.answered(2); }));
        QCOMPARE(a.named("answer"), (QStringList{"Nothing in the record says so.", ""}));
    }

    void tellingsShowInTabs_data() {
        // The column is a JsonBody and not a QJsonObject because order matters here: QJsonObject
        // sorts its keys and would put "child" before "plain", so the first row could not tell the
        // service's order from the alphabet's.
        QTest::addColumn<JsonBody>("reply"); // the tellings in the order the service lists them
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("footer");
        // Eight characters replace eight, so the hash stays 64 long. The footer shows just its
        // first eight, 0123abcd, while the six of "abc123" in the next row show whole.
        const QString hash64 = QString(64, QLatin1Char('a')).replace(0, 8, QStringLiteral("0123abcd"));
        QTest::newRow("two tellings in the service's order, the first empty")
            << JsonBody{{"modes", JsonBody{{"plain", JsonBody{{"label", "Plainly"}, {"text", ""}}},
                                           {"child", JsonBody{{"label", "For a child"}, {"text", "Yes."}}}}},
                        {"evidence", QJsonArray{"p1", "p2"}},
                        {"evidence_hash", hash64}}
            << QStringList{"Plainly", "For a child"} << "Nothing in the evidence fits this telling."
            << "Same 2 quoted passages in every tab (evidence 0123abcd).";
        // Without an "evidence" list the footer counts 0 passages.
        QTest::newRow("short hash") << JsonBody{{"modes", JsonBody{{"m", JsonBody{{"label", "All"}, {"text", "It."}}}}},
                                                {"evidence_hash", "abc123"}}
                                    << QStringList{"All"} << "It."
                                    << "Same 0 quoted passages in every tab (evidence abc123).";
        // An empty reply still counts as an answer: the tab bar is there with no tabs, and the
        // footer has an empty hash. The null `shown` makes the test skip the telling's text.
        QTest::newRow("no modes") << JsonBody{} << QStringList{} << QString()
                                  << "Same 0 quoted passages in every tab (evidence ).";
    }
    void tellingsShowInTabs() {
        QFETCH(JsonBody, reply);
        QFETCH(QStringList, tabs);
        QFETCH(QString, shown);
        QFETCH(QString, footer);
        AnswersApp a;
        // Sent through orderedJsonReply so that the tellings reach the screen in the order the row
        // wrote them.
        a.fake.reply("POST", kStance, standin::orderedJsonReply(200, reply));
        a.typeAndAsk(QStringLiteral("What mattered?"), true);
        QVERIFY(waitFor([&] { return a.answered(1); }));
        const QList<QTabBar *> bars = shownWidgets<QTabBar>(a.screen);
        QCOMPARE(bars.size(), 1);
        QStringList labels;
        for (int i = 0; i < bars.first()->count(); ++i) labels << bars.first()->tabText(i);
        QCOMPARE(labels, tabs);
        if (!shown.isEmpty()) QCOMPARE(a.named("telling"), QStringList{shown});
        QCOMPARE(a.named("footer"), QStringList{footer});
        // Applies to the row with two tellings. Index 1 is "For a child", whose text is "Yes.", so
        // switching tabs must replace the note shown for the empty first telling.
        if (tabs.size() > 1) {
            bars.first()->setCurrentIndex(1);
            QVERIFY(waitFor([&] { return a.named("telling") == QStringList{QStringLiteral("Yes.")}; }));
        }
    }

    // A question and a telling's label holding "&" show it on the question's chip and on
    // the tab, and neither makes an Alt shortcut.
    void outsideTextOnTheChipAndTabsMakesNoShortcut_data() {
        QTest::addColumn<bool>("stance");
        QTest::newRow("ask") << false;
        QTest::newRow("stance") << true;
    }
    void outsideTextOnTheChipAndTabsMakesNoShortcut() {
        QFETCH(bool, stance);
        AnswersApp a;
        a.fake.replyJson("POST", kAsk, 200, QJsonObject{{"answer", "Yes."}});
        a.fake.replyJson("POST", kStance, 200,
                         QJsonObject{{"modes", QJsonObject{{"m", QJsonObject{{"label", "R&B"}, {"text", "Soul."}}}}}});
        const QString question = QStringLiteral("Did she like R&B?");
        a.typeAndAsk(question, stance);
        QVERIFY(waitFor([&] { return a.answered(1); }));
        QList<QPushButton *> chips;
        for (QPushButton *b : shownWidgets<QPushButton>(a.screen))
            if (b->objectName() == QLatin1String("question")) chips << b;
        QCOMPARE(chips.size(), 1);
        // Qt reads a single "&" in a button's text as the mark of a shortcut: "R&B?" would show as
        // "RB?" and answer to Alt+B. The raw text therefore differs from the question, and
        // shownButtonText() gives what a reader sees.
        QCOMPARE(shownButtonText(chips.first()->text()), question);
        QVERIFY(!makesShortcut(chips.first()->text()));
        // Tabs come with a stance answer; an ask has just the chip to check.
        if (!stance) return;
        const QList<QTabBar *> bars = shownWidgets<QTabBar>(a.screen);
        QCOMPARE(bars.size(), 1);
        QCOMPARE(shownButtonText(bars.first()->tabText(0)), QStringLiteral("R&B"));
        QVERIFY(!makesShortcut(bars.first()->tabText(0)));
    }

    void oneQuestionAtATime() {
        AnswersApp a;
        // The reply is held back until releaseHeld(), so the busy state lasts as long as the
        // checks below need.
        a.fake.replyJson("POST", kAsk, 200, QJsonObject{{"answer", "Yes."}}, {.held = true});
        a.typeAndAsk(QStringLiteral("Is it so?"));
        QVERIFY(a.fake.waitForRequests(1));
        QVERIFY(waitFor([&] { return !shownWidgets<QProgressBar>(a.screen).isEmpty(); }));
        QVERIFY(!a.field()->isEnabled());
        QVERIFY(!a.screen->askButton()->isEnabled());
        QVERIFY(!a.screen->stanceButton()->isEnabled());
        a.fake.releaseHeld();
        QVERIFY(waitFor([&] { return a.answered(1); }));
        // The field and buttons come back with the rebuild that follows the answer.
        QVERIFY(waitFor([&] { return a.field()->isEnabled() && a.screen->askButton()->isEnabled(); }));
        // Counted over the whole test: the one tap led to one request.
        QCOMPARE(a.fake.count(), 1);
    }

    // A first question is answered so that the failure has something to leave alone: the history
    // must go from two entries back to one, and that one must be "Where?".
    void aFailedAskRemovesItsEntryAndKeepsTheQuestion() {
        AnswersApp a;
        a.fake.replyJson("POST", kAsk, 200, QJsonObject{{"answer", "By the sea."}});
        a.fake.replyDetail("POST", kAsk, 409, QStringLiteral("x"));
        a.typeAndAsk(QStringLiteral("Where?"));
        QVERIFY(waitFor([&] { return a.answered(1); }));
        a.typeAndAsk(QStringLiteral("When?"));
        QVERIFY(waitFor([&] { return a.snackBars() == QStringList{QStringLiteral("x")}; }));
        QVERIFY(waitFor([&] { return !a.screen->isBusy() && a.screen->history().size() == 1; }));
        QCOMPARE(a.screen->history().first().q, QStringLiteral("Where?"));
        QVERIFY(waitFor([&] { return a.named("answer") == QStringList{QStringLiteral("By the sea.")}; }));
        // A successful answer clears the field; after a failure the text stays, ready to be sent
        // again.
        QCOMPARE(a.field()->text(), QStringLiteral("When?"));
        QVERIFY(waitFor([&] { return a.field()->isEnabled(); }));
    }

    void closingMidRequestDropsTheLateResult_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("an answer") << false;
        QTest::newRow("a failure") << true;
    }
    void closingMidRequestDropsTheLateResult() {
        QFETCH(bool, fails);
        AnswersApp a;
        if (fails) a.fake.replyDetail("POST", kAsk, 500, QStringLiteral("Late failure"), {.held = true});
        else a.fake.replyJson("POST", kAsk, 200, QJsonObject{{"answer", "Late."}}, {.held = true});
        // Watches for the screen's destruction. The reply may be released only after that, or it
        // would reach a live screen and the test would show nothing.
        QPointer<QWidget> screen = a.screen.data();
        a.typeAndAsk(QStringLiteral("Anything?"));
        // The request must have arrived before the screen closes, otherwise nothing would be under
        // way to drop.
        QVERIFY(a.fake.waitForRequests(1));
        a.closeScreens();
        QVERIFY(waitFor([&] { return !screen; }));
        // A late reply comes once the screen is gone; it has been handled once none is out.
        a.fake.releaseHeld();
        QVERIFY(waitFor([&] { return a.replies.none(); }));
        // In the failure row a handled late result would show "Late failure" here.
        QVERIFY(a.snackBars().isEmpty());
    }
};

// Supplies main() and runs the private slots in turn, with initTestCase first. The moc include
// below is needed because the Q_OBJECT class lives in this .cpp and not in a header.
QTEST_MAIN(TestAnswers)
#include "tst_answers.moc"
