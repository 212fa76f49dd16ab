// The Digital Self's chat, the Me tab, the personality review and the activation
// settings, over the fake service and the local store.

#include "app/memories/kestrune_options.h"
#include "core/failures.h"
#include "core/local_storage.h"
#include "family/connections.h"
#include "family/track_c_api.h"
#include "kit/widgets.h"
#include "memories/api_client.h"
#include "memories/digital_self.h"
#include "memories/enrichment_service.h"
#include "memories/screens/activation_settings_screen.h"
#include "memories/screens/chat_with_self_screen.h"
#include "memories/screens/digital_self_dashboard.h"
#include "memories/screens/personality_review_screen.h"
#include "platform/http/http_client.h"
#include "platform/service_slot.h"
#include "platform/ui/icons.h"
#include "support/doubles/recording_clipboard.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "support/witnesses.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using testsupport::answeredBehind;
using testsupport::runTask;
using testsupport::ScreenFixture;
using namespace testsupport::ui;

namespace {

// Both paths are written as the fake service is keyed on them, with the version prefix and a
// closing slash. Calls made straight through ApiClient further down name the same endpoints
// without either.
const QString kChat = QStringLiteral("/v1/digital-self/v2/chat/");
const QString kFeedback = QStringLiteral("/v1/digital-self/v2/feedback/");

// Builds a stored memory with a fresh id. An empty date or tag list leaves its key out altogether
// instead of writing an empty value, which is how the tests get a memory of unknown date.
QJsonObject memory(const QString &text, const QString &created, const QStringList &tags = {}) {
    QJsonObject m{{"id", QUuid::createUuid().toString()}, {"type", "text"}, {"content_text", text}};
    if (!created.isEmpty()) m.insert("created_at", created);
    if (!tags.isEmpty()) m.insert("tags", QJsonArray::fromStringList(tags));
    return m;
}

// Gathers the texts of the labels with exactly this object name at any depth below root. No match
// gives an empty list, so one comparison checks the texts, their number and their order, and an
// empty result proves absence.
QStringList labelsNamed(QWidget *root, const QString &name) {
    QStringList out;
    for (QLabel *l : root->findChildren<QLabel *>(name)) out << l->text();
    return out;
}

// A body that is not a JSON object reads as an empty one, so a lookup in it gives an empty string
// or 0 and the caller's comparison fails.
QJsonObject bodyOf(const standin::ReceivedRequest &r) { return QJsonDocument::fromJson(r.body).object(); }

// Types a question into the chat on top of the navigator, presses Enter and waits until the list
// has grown by two, the question and its answer. On a new chat that is from 1 (the greeting) to 3,
// so the first answer is bubble 2 and the second is bubble 4. The chat screen must be open and on
// top before the call.
ChatWithSelfScreen *ask(ScreenFixture &f, const QString &question) {
    auto *s = f.top<ChatWithSelfScreen>();
    const int before = int(s->messages().size());
    typeInto(s->field(), question);
    pressEnter(s->field());
    f.waitUntil([&] { return s->messages().size() == before + 2; });
    return s;
}

} // namespace

// Qt Test runs each private slot as a test, in the order declared. A slot whose name ends in _data
// is not a test itself: it fills the table for the slot of the same name, which then runs once per
// row. The screen tests build their own ScreenFixture, so replies, sign-in and open screens are
// set up anew in each.
class DigitalSelfTest : public QObject {
    Q_OBJECT

private slots:
    void replyReading_data();
    void replyReading();
    void replyOfWrongTypeFails_data();
    void replyOfWrongTypeFails();
    void localAnswer_data();
    void localAnswer();
    void percentages_data();
    void percentages();
    void chatCarriesTheTokenAndShowsTheAnswer();
    void offlineTwoMatchesQuoteBothAt60();
    void blankQuestionSendsNothing();
    void greetingHasNoRatings();
    void ratingSendsTheQuestionAbove();
    void chatClosingMidRequest();
    void standInAnswersFromTheAccountsMemories();
    void progressOnTheMeTab_data();
    void progressOnTheMeTab();
    void knowledgeAreasTopEightStable();
    void meTabConnectionsAndProfile();
    void meTabCopyWithoutCodeCopiesNothing_data();
    void meTabCopyWithoutCodeCopiesNothing();
    void meTabClosingMidRequest();
    void personalityPercentages();
    void correctionsAccumulate();
    void correctionNeedsBothFields();
    void correctionIsWrittenFromTheKeyboard();
    void activationReopensWithWhatWasSaved();
    void familyPickerOffersFiveAndSkipsEqualNames();
};

void DigitalSelfTest::replyReading_data() {
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("confidence");
    QTest::addColumn<QStringList>("citations");
    QTest::addColumn<QString>("risk"); // empty: none
    // With nothing but a response, the confidence falls back to 0.5, the citations to an empty
    // list and the risk to none.
    QTest::newRow("only response") << QJsonObject{{"response", "Hi"}} << "Hi" << 0.5 << QStringList{} << "";
    QTest::newRow("nothing") << QJsonObject{} << "I couldn't find relevant memories for that." << 0.5 << QStringList{}
                             << "";
    // Of the three citations, the one without a snippet is dropped and the number 3 is turned into
    // the text "3", so two remain. A snippet is read leniently, unlike the response itself, where
    // a number is an error.
    QTest::newRow("full") << QJsonObject{{"response", "Yes"},
                                         {"confidence", 0.9},
                                         {"citations", QJsonArray{QJsonObject{{"snippet", "a"}}, QJsonObject{},
                                                                  QJsonObject{{"snippet", 3}}}},
                                         {"validation", QJsonObject{{"risk", "low"}}}}
                          << "Yes" << 0.9 << QStringList{"a", "3"} << "low";
    QTest::newRow("validation without risk")
        << QJsonObject{{"response", "x"}, {"validation", QJsonObject{}}} << "x" << 0.5 << QStringList{} << "";
    // A null counts as a missing key: the fallback text and 0.5 appear, and no FormatError is
    // thrown.
    QTest::newRow("nulls") << QJsonObject{{"response", QJsonValue()}, {"confidence", QJsonValue()}}
                           << "I couldn't find relevant memories for that." << 0.5 << QStringList{} << "";
}

void DigitalSelfTest::replyReading() {
    QFETCH(QJsonObject, reply);
    QFETCH(QString, text);
    QFETCH(double, confidence);
    QFETCH(QStringList, citations);
    QFETCH(QString, risk);
    const auto answer = digital_self::readChatReply(reply);
    QCOMPARE(answer.text, text);
    QCOMPARE(answer.confidence, confidence);
    QCOMPARE(answer.citations, citations);
    // A missing risk is folded into an empty string to fit the table's column, so this comparison
    // does not tell a missing risk from an empty one.
    QCOMPARE(answer.risk.value_or(QString()), risk);
}

// Each row spoils one place in the reply: a top-level field, an element of the citations, or the
// risk inside the validation. A missing or null value has a fallback, but a present value of the
// wrong type must stop the reading.
void DigitalSelfTest::replyOfWrongTypeFails_data() {
    QTest::addColumn<QJsonObject>("reply");
    QTest::newRow("response") << QJsonObject{{"response", 4}};
    QTest::newRow("confidence") << QJsonObject{{"confidence", "high"}};
    QTest::newRow("citations") << QJsonObject{{"citations", "a"}};
    QTest::newRow("citation") << QJsonObject{{"citations", QJsonArray{"a"}}};
    QTest::newRow("validation") << QJsonObject{{"validation", "low"}};
    QTest::newRow("risk") << QJsonObject{{"validation", QJsonObject{{"risk", 1}}}};
}

void DigitalSelfTest::replyOfWrongTypeFails() {
    QFETCH(QJsonObject, reply);
    // The reader has to throw FormatError and not some other exception type, so a caller can tell
    // a malformed reply by its type.
    QVERIFY_THROWS_EXCEPTION(FormatError, digital_self::readChatReply(reply));
}

void DigitalSelfTest::localAnswer_data() {
    QTest::addColumn<QJsonArray>("memories");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("citations");
    QTest::addColumn<double>("confidence");
    // Five memories, of which four contain "lake"; "No" is there to be skipped. The third has no
    // date and the fourth has just a year, to exercise the wording of the citations.
    const QJsonArray four{memory("The LAKE at dawn", "2020-06-01T10:00:00"), memory("No", "2021-01-01"),
                          memory("a lake house", ""), memory("lake again", "2019"), memory("lake four", "2018-01-01")};
    // The question is trimmed and compared without regard to case, so "  Lake " finds "The LAKE at
    // dawn". The first two matches are quoted and the first three cited; "lake four" appears in
    // neither. Dates lose their time part, "2019" stays as it is, and a missing date is cited as
    // unknown.
    QTest::newRow("case and three cited")
        << four << "  Lake "
        << "I remember this. The LAKE at dawn That also reminds me: a lake house"
        << QStringList{"Memory from 2020-06-01", "Memory from unknown date", "Memory from 2019"} << 0.6;
    // "Sunday" does not contain the question, so the match must come from the tag "Family", again
    // without regard to case. With a single match the "That also reminds me" part is left out,
    // while the confidence is still 0.6.
    QTest::newRow("through a tag") << QJsonArray{memory("Sunday", "2022-02-02T00:00:00", {"Family"})} << "family"
                                   << "I remember this. Sunday" << QStringList{"Memory from 2022-02-02"} << 0.6;
    // The question is looked up as one piece: the memory contains "lake" but not "lake summer", so
    // nothing matches. The answer is then the invitation to tell more, with no citations and a
    // confidence of 0.1.
    QTest::newRow("whole question, not words")
        << QJsonArray{memory("the lake house", "2020-01-01")} << "lake summer"
        << "I don't remember sharing anything specific about that. Could you tell me more? I'd love to add it to my "
           "story."
        << QStringList{} << 0.1;
}

void DigitalSelfTest::localAnswer() {
    QFETCH(QJsonArray, memories);
    QFETCH(QString, question);
    QFETCH(QString, text);
    QFETCH(QStringList, citations);
    QFETCH(double, confidence);
    const auto answer = digital_self::localAnswer(question, memories);
    QCOMPARE(answer.text, text);
    QCOMPARE(answer.citations, citations);
    QCOMPARE(answer.confidence, confidence);
    // An answer made on the device has no risk rating at all, which is why its bubble shows no
    // badge in the offline test.
    QVERIFY(!answer.risk);
}

// The percentage is cut off, not rounded. In a double, 0.29 * 100 comes to 28.999..., which gives
// 28, and 29.0 / 50 * 100 falls just short of 58 and gives 57. Values that are exact in binary,
// such as 0.5 and 1.0, come out as 50 and 100. Rounding in percentOf would change the texts
// expected by the chat and Me tab tests too.
void DigitalSelfTest::percentages_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("percent");
    QTest::newRow("0.29") << 0.29 << 28;
    QTest::newRow("29 of 50") << 29.0 / 50 << 57;
    QTest::newRow("25 of 50") << 25.0 / 50 << 50;
    QTest::newRow("1") << 1.0 << 100;
    QTest::newRow("2.8 of 5") << 2.8 / 5 << 55;
}

void DigitalSelfTest::percentages() {
    QFETCH(double, value);
    QFETCH(int, percent);
    QCOMPARE(digital_self::percentOf(value), percent);
}

void DigitalSelfTest::chatCarriesTheTokenAndShowsTheAnswer() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn(QStringLiteral("tok-9"));
    // The confidence of 0.29 is one that truncation and rounding show differently, so the bubble's
    // 28% also proves that the screen goes through the truncating conversion.
    f.fake.replyJson("POST", kChat, 200,
                     QJsonObject{{"response", "We went to the sea."},
                                 {"confidence", 0.29},
                                 {"citations", QJsonArray{QJsonObject{{"snippet", "Sea trip"}}}},
                                 {"validation", QJsonObject{{"risk", "medium"}}}});
    f.open(new ChatWithSelfScreen);
    auto *s = ask(f, "  Where did we go?  ");
    // The greeting, the question and the answer.
    QCOMPARE(s->messages().size(), 3);
    const standin::ReceivedRequest r = f.fake.requests("POST", kChat).value(0);
    QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok-9"));
    // The body is compared byte for byte, which fixes the key order and the compact form as well
    // as the values. The blanks typed around the question are gone, and the user id is that of the
    // signed-in account.
    QCOMPARE(r.body, QByteArray(R"({"question":"Where did we go?","user_id":"user-1"})"));
    QWidget *bubble = s->bubble(2);
    QCOMPARE(labelsNamed(bubble, "confidence"), QStringList{"Confidence: 28%"});
    // The badge shows wording for the reader, not the service's own word "medium".
    QCOMPARE(labelsNamed(bubble, "riskBadge"), QStringList{"Check sources"});
    QCOMPARE(labelsNamed(bubble, "source"), QStringList{"Source: Sea trip"});
    // The chat is ready for the next question: the busy state has ended and the sent text has left
    // the field.
    QVERIFY(!s->isBusy());
    QVERIFY(s->field()->text().isEmpty());
}

void DigitalSelfTest::offlineTwoMatchesQuoteBothAt60() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // The chat request fails at the connection, so the screen has to answer from the memories in
    // local storage. They must be saved before the question is asked.
    f.fake.dropConnection("POST", kChat);
    runTask(LocalStorage::saveMemories(QJsonArray{memory("Grandma's GARDEN roses", "2021-05-04T09:00:00"),
                                                  memory("Other", "2021-01-01"),
                                                  memory("The garden shed", "2022-07-08T10:00:00")}));
    f.open(new ChatWithSelfScreen);
    auto *s = ask(f, "garden");
    const auto &answer = s->messages().last();
    // "garden" matches "GARDEN" and "The garden shed" but not "Other", so two memories are quoted,
    // in the order they were stored.
    QCOMPARE(answer.text,
             QStringLiteral("I remember this. Grandma's GARDEN roses That also reminds me: The garden shed"));
    QWidget *bubble = s->bubble(2);
    QCOMPARE(labelsNamed(bubble, "confidence"), QStringList{"Confidence: 60%"});
    // The icon goes with the confidence: "info" at 60%, where the greeting at 100% has "verified".
    QCOMPARE(bubble->findChild<platform::ui::IconLabel *>("confidenceIcon")->iconName(), QStringLiteral("info"));
    QCOMPARE(labelsNamed(bubble, "source"),
             (QStringList{"Source: Memory from 2021-05-04", "Source: Memory from 2022-07-08"}));
    // The local answer carries no risk, so the badge is left out and not shown empty.
    QVERIFY(labelsNamed(bubble, "riskBadge").isEmpty());
}

void DigitalSelfTest::blankQuestionSendsNothing() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *s = f.open(new ChatWithSelfScreen);
    typeInto(s->field(), "   ");
    tap(s->sendButton());
    QCOMPARE(s->messages().size(), 1);
    // Refused input stays in the field as typed; a question that is sent clears it.
    QCOMPARE(s->field()->text(), QStringLiteral("   "));
    // The count covers requests to any path, so it also shows that opening the chat sends nothing.
    QCOMPARE(f.fake.count(), 0);
    // A question sends: it goes alone, and its answer follows it, so the blanks sent
    // nothing and added nothing.
    ask(f, "garden");
    // No chat reply is set up here, so the answer's text is not checked. Waiting for the busy
    // state to end makes sure the counts below are taken after the whole exchange.
    QVERIFY(f.waitUntil([&] { return !s->isBusy(); }));
    QCOMPARE(s->messages().size(), 3);
    QCOMPARE(s->messages().at(1).text, QStringLiteral("garden"));
    QCOMPARE(f.fake.count(), 1);
    QCOMPARE(bodyOf(f.fake.lastRequest()).value("question").toString(), QStringLiteral("garden"));
}

void DigitalSelfTest::greetingHasNoRatings() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *s = f.open(new ChatWithSelfScreen);
    // Bubble 0 is the greeting, which is there before anything has been asked. It answers no
    // question, so there would be nothing to send along with a rating.
    QWidget *greeting = s->bubble(0);
    QCOMPARE(labelsNamed(greeting, "confidence"), QStringList{"Confidence: 100%"});
    QCOMPARE(greeting->findChild<platform::ui::IconLabel *>("confidenceIcon")->iconName(), QStringLiteral("verified"));
    QVERIFY(!findButton("Sounds like me", greeting));
}

void DigitalSelfTest::ratingSendsTheQuestionAbove() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // Both questions get the same answer text. The feedback body can therefore show which bubble
    // was rated through its question alone.
    f.fake.replyJson("POST", kChat, 200, QJsonObject{{"response", "An answer"}});
    f.fake.replyJson("POST", kFeedback, 200, QJsonObject{});
    f.open(new ChatWithSelfScreen);
    ask(f, "first question");
    auto *s = ask(f, "second question");
    QCOMPARE(s->messages().size(), 5);
    // The bubbles are greeting, first question, its answer, second question, its answer. Rating
    // bubble 2 after the second question has been answered must send the question just above it,
    // not the latest one.
    tap(findButton("Not quite", s->bubble(2)));
    // The first feedback has to arrive before the second tap, or the order of the requests read
    // below would not be certain.
    QVERIFY(f.waitUntil([&] { return f.fake.count("POST", kFeedback) == 1; }));
    tap(findButton("Sounds like me", s->bubble(2)));
    QVERIFY(f.waitUntil([&] { return f.fake.count("POST", kFeedback) == 2; }));
    const auto sent = f.fake.requests("POST", kFeedback);
    QCOMPARE(sent[0].body,
             QByteArray(R"({"question":"first question","response":"An answer","rating":2,"user_id":"user-1"})"));
    // "Not quite" sends a rating of 2 and "Sounds like me" a rating of 5. The second tap on the
    // same bubble is sent as well, so an answer can be rated again.
    QCOMPARE(bodyOf(sent[1]).value("rating").toInt(), 5);
    QCOMPARE(sent[1].header("Authorization"), QByteArray("Bearer tok-1"));
    // The first snack bar belongs to the low rating, which was sent first.
    QCOMPARE(f.snackBars().value(0), QStringLiteral("Got it. I'll try to do better."));
}

void DigitalSelfTest::chatClosingMidRequest() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // A held reply is kept back by the fake service until releaseHeld, which leaves time to close
    // the screen while the request is under way.
    f.fake.replyJson("POST", kChat, 200, QJsonObject{{"response", "Late"}}, {.held = true});
    // The QPointer turns null when the screen is destroyed, so the test can wait for the deletion
    // itself without touching a dead object.
    QPointer<ChatWithSelfScreen> s = f.open(new ChatWithSelfScreen);
    typeInto(s->field(), "hello");
    // The task is kept by the test and not by the screen, so its end can still be awaited after
    // the screen is gone. The call runs up to its first wait before returning, which is why the
    // busy state can be checked at once.
    QCoro::Task<bool> sending = s->sendMessage(); // as Enter does
    QVERIFY(s->isBusy());
    QVERIFY(f.waitForRequests(1));
    f.closeScreens();
    // The screen must really be deleted before the reply is released; otherwise the answer would
    // reach a living screen and the test would prove nothing about a late one.
    QVERIFY(f.waitUntil([&] { return s.isNull(); }));
    QCOMPARE(f.fake.releaseHeld(), 1);
    QVERIFY(f.waitUntil([&] { return sending.isReady(); })); // the late answer has been dealt with
    // An answer that arrives for a closed chat is dropped without a message to the user.
    QCOMPARE(f.snackBars(), QStringList{});
}

void DigitalSelfTest::standInAnswersFromTheAccountsMemories() {
    standin::FakeService fake;
    const standin::Account &ada = fake.standIn().createAccount("Ada", "ada@example.org", "pw-12345678");
    const standin::Account &bo = fake.standIn().createAccount("Bo", "bo@example.org", "pw-12345678");
    auto api = std::make_shared<ApiClient>(fake.standIn().issueToken(ada.userId), QUrl(fake.baseUrl()));
    runTask(api->createMemory(JsonBody{{"content_text", "Summers at the lake house"}}));
    const auto answer = digital_self::readChatReply(
        runTask(api->post("/digital-self/v2/chat", digital_self::chatRequest("Tell me about the lake", ada.userId))));
    QCOMPARE(answer.text, QStringLiteral("From what I remember: Summers at the lake house"));
    QCOMPARE(answer.citations, QStringList{"Summers at the lake house"});
    QCOMPARE(answer.risk, std::optional<QString>("low"));
    // Another account's id in the body is refused; no token is refused.
    QVERIFY_THROWS_EXCEPTION(platform::http::HttpFailure,
                             runTask(api->post("/digital-self/v2/chat", digital_self::chatRequest("lake", bo.userId))));
    // A client without a token, as when nobody is signed in; the request then carries an empty
    // user id too.
    ApiClient signedOut(std::nullopt, QUrl(fake.baseUrl()));
    QVERIFY_THROWS_EXCEPTION(platform::http::HttpFailure,
                             runTask(signedOut.post("/digital-self/v2/chat", digital_self::chatRequest("lake", ""))));
    const JsonMap taken =
        runTask(api->post("/digital-self/v2/feedback", digital_self::feedbackRequest("q", "r", 5, ada.userId)));
    QCOMPARE(taken.value("status").toString(), QStringLiteral("received"));
}

void DigitalSelfTest::progressOnTheMeTab_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("percent");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("icon");
    QTest::newRow("none") << 0 << "Building"
                          << "0%"
                          << "0 of 50 memories needed for preview"
                          << "construction";
    // 29 / 50 is 0.58, which is shown as 57% because the percentage is cut off and not rounded.
    QTest::newRow("29") << 29 << "Building"
                        << "57%"
                        << "29 of 50 memories needed for preview"
                        << "construction";
    // Fifty memories is where the preview starts: the status, the line and the icon all change
    // together.
    QTest::newRow("50") << 50 << "Preview Ready"
                        << "100%"
                        << "Your Digital Self can answer questions!"
                        << "visibility";
}

void DigitalSelfTest::progressOnTheMeTab() {
    QFETCH(int, count);
    QFETCH(QString, status);
    QFETCH(QString, percent);
    QFETCH(QString, line);
    QFETCH(QString, icon);
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    QJsonArray memories;
    // The numbered texts are meant to hold no word that yields a knowledge area, so the card must
    // leave that section out.
    for (int i = 0; i < count; ++i) memories.append(memory(QStringLiteral("plain words %1").arg(i), "2020-01-01"));
    // The memories are saved before the page opens, since the page reads them from local storage.
    runTask(LocalStorage::saveMemories(memories));
    auto *s = f.open(new DigitalSelfDashboard);
    QWidget *card = s->progressCard();
    // The card is filled again as the page's loads answer (the labels it drops go on the
    // next turn of the event loop): what it shows is awaited.
    const auto shows = [&] {
        return labelsNamed(card, "progressStatus") == QStringList{status} &&
               labelsNamed(card, "progressPercent") == QStringList{percent} &&
               labelsNamed(card, "progressLine") == QStringList{line};
    };
    // The three labels are awaited together, as a half-filled card could match one of them by
    // chance. On a timeout the message lists what the card showed.
    QVERIFY2(f.waitUntil(shows), qPrintable((labelsNamed(card, "progressStatus") +
                                             labelsNamed(card, "progressPercent") + labelsNamed(card, "progressLine"))
                                                .join(" | ")));
    QCOMPARE(card->findChild<platform::ui::IconLabel *>("progressIcon")->iconName(), icon);
    QVERIFY(!card->findChild<QWidget *>("knowledgeAreas")); // texts without tags
}

void DigitalSelfTest::knowledgeAreasTopEightStable() {
    QJsonArray memories;
    // One tag per text: nine tags, first seen in this order; "hopes", seen last, is the
    // only one seen twice.
    const QStringList texts{"my mom",     "at school", "the wedding",      "a vacation", "a recipe",
                            "the garden", "a concert", "church on Sunday", "a dream",    "another dream"};
    for (const QString &t : texts) memories.append(memory(t, "2020-01-01"));
    // The memories carry no tags of their own, so the areas come from words in the texts: "my mom"
    // counts as family and "a recipe" as food.
    const auto p = digital_self::progressOf(memories);
    // The most seen first, then equal counts in the order first seen; the ninth is cut.
    const QList<std::pair<QString, int>> expected{{"hopes", 2},  {"family", 1}, {"education", 1}, {"milestone", 1},
                                                  {"travel", 1}, {"food", 1},   {"nature", 1},    {"music", 1}};
    // Eight tags are seen once and only seven of them fit behind "hopes". The one from "church on
    // Sunday" comes last among them and is cut. A sort that did not keep equal counts in order
    // could cut a different one from run to run.
    QCOMPARE(p.areas, expected);
}

void DigitalSelfTest::meTabConnectionsAndProfile() {
    ScreenFixture f(testsupport::kestruneOptions());
    // The first sign-in supplies a complete state; it is then used again with the name removed, to
    // get an account without a name and so the "?" avatar.
    AuthState state = f.signIn();
    state.userName.clear();
    f.signIn(state);
    f.fake.replyJson("GET", "/v1/connections/me", 200, QJsonObject{{"share_code", "KSTR-ABCD-EFGH"}});
    QJsonArray stored;
    // Five connections are stored because the card shows at most three tiles, while the button
    // counts them all.
    for (int i = 1; i <= 5; ++i) {
        UserConnection c;
        c.id = QString::number(i);
        c.userId = QStringLiteral("u%1").arg(i);
        c.name = QStringLiteral("Person %1").arg(i);
        c.kestruneCode = QStringLiteral("KSTR-AAAA-AAA%1").arg(i + 1);
        stored.append(c.toJson());
    }
    runTask(LocalStorage::saveConnections(stored));
    auto *s = f.open(new DigitalSelfDashboard);
    QCOMPARE(s->findChild<QLabel *>("avatarLetter")->text(), QStringLiteral("?"));
    QCOMPARE(s->connectionsButton()->text(), QStringLiteral("5 Connected"));
    QCOMPARE(s->connectionsBody()->findChildren<ListTile *>("connectionTile").size(), 3);
    // The code comes from the service and has to be awaited, whereas the connections above are
    // read from local storage and are there as soon as the page is open.
    QVERIFY(f.waitUntil([&] { return s->shownCode() == "KSTR-ABCD-EFGH"; }));
    auto clipboard = std::make_shared<platform::device::RecordingClipboard>();
    // The recording clipboard takes the place of the platform's one until the end of this scope,
    // so it must be in place before anything is shared or copied.
    platform::ScopedService<platform::device::Clipboard> scoped(clipboard);
    // Sharing puts a whole invitation with the code in it on the clipboard; copying, below, puts
    // the bare code there.
    s->shareCode();
    QCOMPARE(clipboard->writes().last(),
             QStringLiteral("Connect with me on Kestrune! My code is: KSTR-ABCD-EFGH\n\nDownload Kestrune to preserve "
                            "your life story together."));
    s->copyCode();
    QCOMPARE(clipboard->writes().last(), QStringLiteral("KSTR-ABCD-EFGH"));
    QVERIFY(f.waitUntil([&] { return f.requestedSnackBars().contains("Code copied to clipboard!"); }));
    // The avatar's letter is upper case even when the name is not.
    QCOMPARE(DigitalSelfDashboard::avatarLetter("ada"), QStringLiteral("A"));
}

void DigitalSelfTest::meTabCopyWithoutCodeCopiesNothing_data() {
    QTest::addColumn<bool>("share");
    QTest::newRow("Copy") << false;
    QTest::newRow("Share") << true;
}

// Neither the code nor the share text is copied while the code is missing, and the
// snack bar says so instead of confirming a copy.
void DigitalSelfTest::meTabCopyWithoutCodeCopiesNothing() {
    QFETCH(bool, share);
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *s = f.open(new DigitalSelfDashboard); // the share code fails to load (404)
    QCOMPARE(s->connectionsButton()->text(), QStringLiteral("Add Friends"));
    // The rebuilt page's buttons show on the next turn of the event loop.
    QVERIFY(f.waitUntil([&] { return findButton("Go", s) != nullptr; }));
    auto clipboard = std::make_shared<platform::device::RecordingClipboard>();
    platform::ScopedService<platform::device::Clipboard> scoped(clipboard);
    if (share) s->shareCode();
    else s->copyCode();
    // Both actions must leave the clipboard alone, so nothing at all may have been written, not
    // even an invitation with a gap where the code belongs.
    QVERIFY(clipboard->writes().isEmpty());
    QVERIFY(f.waitUntil([&] { return !f.snackBars().isEmpty(); }));
    QVERIFY(f.snackBars().first().contains("not loaded"));
}

void DigitalSelfTest::meTabClosingMidRequest() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // Opening the page sends two requests, for the share code and for the connections. Both are
    // held so that both are still open when the page closes.
    f.fake.replyJson("GET", "/v1/connections/me", 200, QJsonObject{{"share_code", "KSTR-ABCD-EFGH"}}, {.held = true});
    f.fake.replyJson("GET", "/v1/connections", 200, QJsonArray{}, {.held = true});
    QPointer<DigitalSelfDashboard> s = f.open(new DigitalSelfDashboard);
    QVERIFY(f.waitForRequests(2));
    f.closeScreens();
    // As in the chat test, the page has to be gone before the replies are released, or they would
    // not be late.
    QVERIFY(f.waitUntil([&] { return s.isNull(); }));
    QCOMPARE(f.fake.releaseHeld(), 2);
    // Both late answers have been dealt with once the same client has answered two more.
    QVERIFY(answeredBehind([&] { return f.app->scope->read(trackCApiProvider)->activities(); }));
    QCOMPARE(f.snackBars(), QStringList{});
}

void DigitalSelfTest::personalityPercentages() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *s = f.open(new PersonalityReviewScreen);
    // The list fixes the order of the bars as well as their values. They are there as soon as the
    // page is open, so nothing is awaited.
    QCOMPARE(labelsNamed(s, "percent"), (QStringList{"64%", "55%", "42%", "30%", "82%", "70%", "55%", "44%"}));
    QCOMPARE(s->findChild<QLabel *>("averageMood")->text(), QStringLiteral("Average Mood: <b>3.8/5</b>"));
    QVERIFY(findLabel("Generally optimistic", s));
    QList<int> alphas;
    // The strength of a topic's colour depends on its weight alone, and the values are checked in
    // the order of the topic list.
    for (const auto &t : digital_self::topicsOfInterest()) alphas << digital_self::topicAlpha(t.weight);
    QCOMPARE(alphas, (QList<int>{121, 104, 90, 76, 57}));
    QCOMPARE(digital_self::coreValues().first().label(), QStringLiteral("family oriented"));
}

void DigitalSelfTest::correctionsAccumulate() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *s = f.open(new PersonalityReviewScreen);
    // The second claim is two blanks. Such a field counts as filled in, and the text is stored
    // untrimmed.
    for (const QString &claim : {QStringLiteral("I hate dogs"), QStringLiteral("  ")}) {
        s->showCorrectionSheet();
        QVERIFY(f.waitUntil([&] { return f.overlay<CorrectionSheet>() != nullptr; }));
        auto *sheet = f.overlay<CorrectionSheet>();
        typeInto(sheet->claimField(), claim);
        typeInto(sheet->correctionField(), "I love dogs");
        tap(sheet->submitButton());
        // The first sheet must be gone before the next round, or the search for an open sheet
        // could find the old one again.
        QVERIFY(f.waitUntil([&] { return f.overlay<CorrectionSheet>() == nullptr; }));
    }
    const QJsonArray corrections = LocalStorage::getSetting("personality_corrections").toArray();
    // The second correction is added to the first and does not replace it.
    QCOMPARE(corrections.size(), 2);
    QCOMPARE(corrections[0].toObject().value("claim").toString(), QStringLiteral("I hate dogs"));
    QCOMPARE(corrections[1].toObject().value("claim").toString(), QStringLiteral("  "));
    QVERIFY(!corrections[0].toObject().value("submitted_at").toString().isEmpty());
    // A correction is written twice: to the settings, with the time it was submitted, and to the
    // sync queue, where an id and a type are put around the data.
    const QJsonArray queue = LocalStorage::getSyncQueue();
    QCOMPARE(queue.size(), 2);
    QCOMPARE(queue[0].toObject().value("type").toString(), QStringLiteral("personality_correction"));
    QVERIFY(queue[0].toObject().value("id").toString().startsWith("correction_"));
    // The whole object is compared, so the queued data holds the claim and the correction and
    // nothing more; the time stays out of it.
    QCOMPARE(queue[0].toObject().value("data").toObject(),
             (QJsonObject{{"claim", "I hate dogs"}, {"correction", "I love dogs"}}));
    QVERIFY(f.waitUntil([&] { return f.requestedSnackBars().contains("Correction saved. Personality will update."); }));
}

void DigitalSelfTest::correctionNeedsBothFields() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *s = f.open(new PersonalityReviewScreen);
    s->showCorrectionSheet();
    QVERIFY(f.waitUntil([&] { return f.overlay<CorrectionSheet>() != nullptr; }));
    // The correction field stays empty, which is different from the blanks accepted above.
    typeInto(f.overlay<CorrectionSheet>()->claimField(), "only this");
    tap(f.overlay<CorrectionSheet>()->submitButton());
    QVERIFY(f.waitUntil([&] { return f.snackBars().contains("Please fill in both fields"); }));
    // The sheet stays open, so what was typed is not lost, and nothing is stored: the setting does
    // not even exist as an empty list.
    QVERIFY(f.overlay<CorrectionSheet>());
    QVERIFY(LocalStorage::getSetting("personality_corrections").isNull());
}

// The sheet filled from the keyboard alone: Tab goes from the first field to the second
// and on to "Submit Correction" (Shift+Tab back), each field keeping what was typed,
// and Enter there saves both.
void DigitalSelfTest::correctionIsWrittenFromTheKeyboard() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *s = f.open(new PersonalityReviewScreen);
    s->showCorrectionSheet();
    QVERIFY(f.waitUntil([&] { return f.overlay<CorrectionSheet>() != nullptr; }));
    auto *sheet = f.overlay<CorrectionSheet>();
    QVERIFY(f.waitUntil([&] { return sheet->claimField()->hasFocus(); })); // it opens on its first field
    typeAtFocus(sheet, QStringLiteral("I hate dogs"));
    // Keys go to whichever widget has the focus and not to a named field, so the test follows the
    // same path as a user with a keyboard.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(sheet->correctionField()->hasFocus());
    // A multi-line text edit takes Tab as a character by default. The exact comparison shows that
    // the key moved the focus and left no tab in the claim.
    QCOMPARE(sheet->claimField()->toPlainText(), QStringLiteral("I hate dogs"));
    typeAtFocus(sheet, QStringLiteral("I love dogs"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(sheet->submitButton()->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QVERIFY(sheet->correctionField()->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QVERIFY(sheet->claimField()->hasFocus());
    // Going back through the fields must neither clear nor change them, nor leave tabs behind.
    QCOMPARE(sheet->claimField()->toPlainText(), QStringLiteral("I hate dogs"));
    QCOMPARE(sheet->correctionField()->toPlainText(), QStringLiteral("I love dogs"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(sheet->submitButton()->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(f.waitUntil([&] { return f.overlay<CorrectionSheet>() == nullptr; }));
    // The sheet has closed without the message for missing fields, so both texts were taken from
    // the keyboard.
    QVERIFY(!f.snackBars().contains(QStringLiteral("Please fill in both fields")));
    const QJsonArray corrections = LocalStorage::getSetting("personality_corrections").toArray();
    // One press of Enter saves one correction, not two.
    QCOMPARE(corrections.size(), 1);
    QCOMPARE(corrections[0].toObject().value("claim").toString(), QStringLiteral("I hate dogs"));
    QCOMPARE(corrections[0].toObject().value("correction").toString(), QStringLiteral("I love dogs"));
}

void DigitalSelfTest::activationReopensWithWhatWasSaved() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *s = f.open(new ActivationSettingsScreen);
    // With nothing saved the mode is "preview", and the card of allowed users is hidden because it
    // belongs to "shared".
    QVERIFY(!isShown(s->allowedUsersCard()));
    QVERIFY(s->option("preview")->property("selected").toBool());
    tap(s->option("shared"));
    // This is a copy, so the names added to it below do not reach the screen until they are
    // assigned back.
    digital_self::Activation a = s->activation();
    // The return value says whether the name was added. An equal name is refused, but the
    // comparison is case-sensitive, so "Ann" and "ann" are two entries.
    QVERIFY(digital_self::addAllowedUser(a.allowedUsers, "Ann"));
    QVERIFY(!digital_self::addAllowedUser(a.allowedUsers, "Ann"));
    QVERIFY(digital_self::addAllowedUser(a.allowedUsers, "ann"));
    s->removeAllowedUser("nobody");
    // The accessor gives a const reference, so the cast is what lets the test put the names
    // straight into the screen's state without going through the picker.
    const_cast<digital_self::Activation &>(s->activation()).allowedUsers = a.allowedUsers;
    s->bequoraSwitch()->click();
    QVERIFY(s->activation().bequoraEnabled);
    QVERIFY(f.waitUntil([&] { return !s->bequoraNote()->isHidden(); }));
    tap(s->saveButton());
    // The stored values are read after the message, since saving runs on after the tap has
    // returned.
    QVERIFY(f.waitUntil([&] { return f.snackBars().contains("Settings saved"); }));
    QCOMPARE(LocalStorage::getSetting("digital_self_activation"), QJsonValue("shared"));
    QCOMPARE(LocalStorage::getSetting("digital_self_bequora_enabled"), QJsonValue(true));
    QCOMPARE(LocalStorage::getSetting("digital_self_allowed_users"), QJsonValue(QJsonArray{"Ann", "ann"}));

    // A second screen is built from what is in local storage, so it shows whether the mode, the
    // switch and the names were really saved.
    auto *again = f.open(new ActivationSettingsScreen);
    QVERIFY(again->option("shared")->property("selected").toBool());
    QVERIFY(again->bequoraSwitch()->isChecked());
    QVERIFY(isShown(again->allowedUsersCard()));
    QCOMPARE(labelsNamed(again, "allowedUserName"), (QStringList{"Ann", "ann"}));
    // A name's remove button takes that name only (names differing in case are two).
    QToolButton *removeAnn = nullptr;
    // The remove buttons are told apart by their accessible names, which include the user's name.
    for (QToolButton *b : again->allowedUsersCard()->findChildren<QToolButton *>())
        if (b->accessibleName() == "Remove Ann") removeAnn = b;
    QVERIFY(isShown(removeAnn));
    tap(removeAnn);
    QVERIFY(f.waitUntil([&] { return labelsNamed(again, "allowedUserName") == QStringList{"ann"}; }));
    // The name must be gone from the screen's state and not just from the labels, as the state is
    // what gets saved.
    QCOMPARE(again->activation().allowedUsers, QStringList{"ann"});
    // Back to "preview" hides the list; saving still keeps the names.
    tap(again->option("preview"));
    settle();
    QVERIFY(!isShown(again->allowedUsersCard()));
    tap(again->saveButton());
    // The stored mode is awaited here and not the snack bar, whose text is the same as for the
    // first save.
    QVERIFY(f.waitUntil([&] { return LocalStorage::getSetting("digital_self_activation") == QJsonValue("preview"); }));
    // Hiding the list does not empty it, so the remaining name is still there when the user goes
    // back to "shared".
    QCOMPARE(LocalStorage::getSetting("digital_self_allowed_users"), QJsonValue(QJsonArray{"ann"}));
}

void DigitalSelfTest::familyPickerOffersFiveAndSkipsEqualNames() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // The first member has no name and is offered as "Unknown". With the six named ones there are
    // seven members, two more than the picker shows.
    QJsonArray members{QJsonObject{{"id", "m0"}}};
    for (int i = 1; i <= 6; ++i) members.append(QJsonObject{{"name", QStringLiteral("Member %1").arg(i)}});
    runTask(LocalStorage::saveFamilyMembers(members));
    auto *s = f.open(new ActivationSettingsScreen);
    tap(s->option("shared"));
    // The same member is picked in both rounds. The second pick closes the dialog as the first did
    // but adds no second "Unknown".
    for (int round = 0; round < 2; ++round) {
        s->showFamilyPickerDialog();
        QVERIFY(f.waitUntil([&] { return findLabel("Select from family tree:", f.navigator()); }));
        auto *picker = f.navigator()->findChild<FamilyPickerDialog *>();
        QCOMPARE(picker->memberTiles().size(), 5);
        QCOMPARE(static_cast<ListTile *>(picker->memberTiles()[0])->titleLabel()->text(), QStringLiteral("Unknown"));
        tap(picker->memberTiles()[0]);
        // The dialog has to be gone before the next round, so that the search finds the new one.
        QVERIFY(f.waitUntil([&] { return !f.navigator()->findChild<FamilyPickerDialog *>(); }));
    }
    QCOMPARE(s->activation().allowedUsers, QStringList{"Unknown"});
    // "Add" with an empty field adds nothing and closes; blanks are a name.
    s->showFamilyPickerDialog();
    QVERIFY(f.waitUntil([&] { return f.navigator()->findChild<FamilyPickerDialog *>() != nullptr; }));
    tap(findButton("Add", f.navigator()->topOverlay()));
    QVERIFY(f.waitUntil([&] { return !f.navigator()->findChild<FamilyPickerDialog *>(); }));
    s->showFamilyPickerDialog();
    QVERIFY(f.waitUntil([&] { return f.navigator()->findChild<FamilyPickerDialog *>() != nullptr; }));
    // Two blanks are not an empty field: they are added as a name of their own, untrimmed, which
    // makes two entries with "Unknown".
    typeInto(f.navigator()->findChild<FamilyPickerDialog *>()->nameField(), "  ");
    tap(findButton("Add", f.navigator()->topOverlay()));
    QVERIFY(f.waitUntil([&] { return s->activation().allowedUsers.size() == 2; }));
    QCOMPARE(s->activation().allowedUsers, (QStringList{"Unknown", "  "}));
}

// Creates the QApplication that widgets need and runs the slots. The include after it brings in
// the code moc makes for this class, which is required because the Q_OBJECT class is declared in a
// .cpp file and not in a header.
QTEST_MAIN(DigitalSelfTest)
#include "tst_digital_self.moc"
