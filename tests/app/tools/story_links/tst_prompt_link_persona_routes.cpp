// The stand-in's routes for adaptive prompts, story links and the persona, driven
// through the tools client: a text answer kept as a story with one follow-up, the level
// and settings (refused outside their ranges), pairs of stories found and decided, and
// the persona's consent (previewed, signed only with the account's password, withdrawn)
// with a chat that quotes the owner's stories and takes corrections.

#include "fake_service.h"
#include "support/run_task.h"
#include "support/web_outcome.h"
#include "tools/intel_api.h"

#include <QJsonArray>
#include <QTest>

using standin::FakeService;
using testsupport::outcomeOf;
using testsupport::runTask;

namespace {

// Drives IntelApi's coroutines over HTTP against a FakeService that keeps accounts, prompts, links
// and consents. A test makes its own Owner, which creates an account, issues a token for it and
// gives the client that token with the service's base URL. runTask hands back the result of a call
// meant to succeed, and outcomeOf turns a refused one into text that can be compared. The calls
// inside a test build on one another, so their order matters: answers come before a discovery, and
// a signed consent comes before a chat.
struct Owner {
    FakeService fake;
    QString userId;
    QString token;
    // Declared last, so it is destroyed first, while the service it talks to still exists. It is a
    // pointer because the token and base URL it needs are known only inside the constructor's
    // body.
    std::unique_ptr<IntelApi> api;
    Owner() {
        auto &s = fake.standIn();
        // The consent test signs with this same password, so the two literals have to change
        // together.
        userId = s.createAccount("Ada", "ada@example.org", QStringLiteral("pw-12345678")).userId;
        token = s.issueToken(userId);
        api = std::make_unique<IntelApi>(token, QUrl(fake.baseUrl()));
    }
    // Builds the body shared by previewing and signing. Without a password the key is left out
    // altogether instead of being sent empty.
    JsonBody form(const std::optional<QString> &password) const {
        JsonBody body{{"family", true},
                      {"emails", JsonBodyList{"a@x"}},
                      {"states", JsonBodyList{"preview"}},
                      {"modalities", JsonBodyList{"text"}},
                      {"review_on", "2027-12-15"},
                      {"capacity_affirmed", true},
                      {"signature_name", "Ada Lovelace"}};
        if (password) body.insert(QStringLiteral("password"), *password);
        return body;
    }
};

} // namespace

class PromptLinkPersonaRoutesTest : public QObject {
    Q_OBJECT

private slots:
    void anAnswerBecomesAStoryWithOneFollowUp() {
        Owner o;
        const JsonMap first = runTask(o.api->nextPrompt());
        const QJsonObject prompt = first.value("prompt").toObject();
        QCOMPARE(first.value("status").toString(), QStringLiteral("delivered"));
        const QString id = prompt.value("id").toString();
        // The blob stays empty in these tests, so the text alone is the answer.
        std::optional<UploadBlob> none;
        const JsonMap reply = runTask(o.api->answerPrompt(id, none, QStringLiteral("We moved to the mill in 1962.")));
        QCOMPARE(reply.value("assembled").toObject().value("stories").toArray().size(), 1);
        // The follow-up arrives inside the reply to the first answer, and its id is what the
        // second answer is sent to. A depth of 1 marks it as one step away from the question first
        // asked.
        const QJsonObject followUp = reply.value("follow_up").toObject();
        QCOMPARE(followUp.value("chain_depth").toInt(), 1);
        const JsonMap second =
            runTask(o.api->answerPrompt(followUp.value("id").toString(), none, QStringLiteral("The noise.")));
        // The key itself has to be missing: that is how a chain ends, and here it ends after one
        // follow-up.
        QVERIFY(!second.contains("follow_up"));
        // The question is done: the next one is another.
        QVERIFY(runTask(o.api->nextPrompt()).value("prompt").toObject().value("id").toString() != id);
        // With neither a recording nor words the answer is refused. The lambda is called on the
        // spot, and its closure lives until the whole expression ends; the coroutine reads its
        // captures through that closure, so it must not go sooner.
        QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> {
                     std::optional<UploadBlob> nothing;
                     co_await o.api->answerPrompt(QStringLiteral("ep-work"), std::move(nothing), QString());
                 }()),
                 QStringLiteral("ApiError: Type or record an answer first."));
        // Two answers have been accepted by now, the refused empty one aside.
        QCOMPARE(runTask(o.api->elicitState()).value("earned_level").toInt(), 1);
    }

    void settingsAreCheckedAndKept() {
        Owner o;
        // Fifteen is one past the top of the range from 1 to 14 that the message names.
        JsonBody tooMany{{"weekly_cap", 15},
                         {"quiet_start", 21},
                         {"quiet_end", 8},
                         {"trust_override", -1},
                         {"open_topics", JsonBodyList{}}};
        QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await o.api->elicitSettings(tooMany); }()),
                 QStringLiteral("ApiError: Choose between 1 and 14 questions a week."));
        JsonBody ok{{"weekly_cap", 3},
                    {"quiet_start", 22},
                    {"quiet_end", 7},
                    {"trust_override", 2},
                    {"open_topics", JsonBodyList{"beliefs"}}};
        runTask(o.api->elicitSettings(ok));
        const JsonMap state = runTask(o.api->elicitState());
        QCOMPARE(state.value("weekly_cap").toInt(), 3);
        // The value goes out as trust_override and comes back as override, so the two bodies can't
        // be compared key by key.
        QCOMPARE(state.value("override").toInt(), 2);
        QCOMPARE(state.value("open_topics").toArray(), QJsonArray{"beliefs"});
        // Skipping the open questions reaches the topic opened by hand.
        for (int i = 0; i < 5; ++i) {
            // Dismissing is what moves the service on to another question, so a turn asks, looks
            // at the id and dismisses it if it is not the wanted one.
            const JsonMap next = runTask(o.api->nextPrompt());
            const QString id = next.value("prompt").toObject().value("id").toString();
            if (id == QLatin1String("ep-belief")) return;
            runTask(o.api->dismissPrompt(id));
        }
        // Reached after five questions without ep-belief. The return inside the loop is the way
        // this test passes.
        QFAIL("the opened topic was never asked");
    }

    void pairsAreFoundAndDecided() {
        Owner o;
        std::optional<UploadBlob> none;
        // The ids are written out instead of taken from nextPrompt, so this relies on the service
        // accepting answers to questions it has not handed out yet. The two texts have the bakery
        // in common.
        runTask(o.api->answerPrompt(QStringLiteral("ep-home"), none, QStringLiteral("Bread from the bakery.")));
        runTask(o.api->answerPrompt(QStringLiteral("ep-work"), none, QStringLiteral("I swept the bakery floor.")));
        // Answering alone makes no pair; it takes a discovery.
        QVERIFY(runTask(o.api->links()).isEmpty());
        runTask(o.api->discoverLinks());
        runTask(o.api->discoverLinks()); // a pair is found once
        const JsonList links = runTask(o.api->links());
        QCOMPARE(links.size(), 1);
        QCOMPARE(links.first().value("status").toString(), QStringLiteral("suggested"));
        runTask(o.api->decideLink(links.first().value("id").toString(), true));
        QCOMPARE(runTask(o.api->links()).first().value("status").toString(), QStringLiteral("confirmed"));
        // An id that belongs to no pair is refused in the same words as a suggestion that is
        // closed.
        QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await o.api->decideLink(QStringLiteral("x"), false); }()),
                 QStringLiteral("ApiError: That suggestion is no longer open."));
    }

    void theConsentIsSignedWithThePassword() {
        Owner o;
        QCOMPARE(runTask(o.api->v2Status()).value("state").toString(), QStringLiteral("not_consented"));
        const QString statement = runTask(o.api->previewConsent(o.form(std::nullopt))).value("statement").toString();
        QVERIFY(statement.contains(QStringLiteral("Ada Lovelace")));
        // The same form that was good enough for the preview is refused for signing, because the
        // password is missing.
        QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await o.api->giveConsent(o.form(std::nullopt)); }()),
                 QStringLiteral("ApiError: Enter your password to sign."));
        QCOMPARE(
            outcomeOf([&]() -> QCoro::Task<void> { co_await o.api->giveConsent(o.form(QStringLiteral("wrong"))); }()),
            QStringLiteral("ApiError: That password is not right."));
        // Covers the preview and both refused signings above: none of the three may leave a
        // consent active.
        QVERIFY(!runTask(o.api->personaConsent()).value("active").toBool());
        runTask(o.api->giveConsent(o.form(QStringLiteral("pw-12345678"))));
        const JsonMap consent = runTask(o.api->personaConsent());
        QVERIFY(consent.value("active").toBool());
        QVERIFY(!consent.contains("password")); // never kept
        QCOMPARE(runTask(o.api->v2Status()).value("state").toString(), QStringLiteral("active"));

        std::optional<UploadBlob> none;
        // Gives the persona a passage to quote. The chat below has to return it word for word as
        // the support of its first sentence.
        runTask(o.api->answerPrompt(QStringLiteral("ep-home"), none, QStringLiteral("The bakery smelled of bread.")));
        const JsonMap reply = runTask(o.api->personaChat(o.userId, QStringLiteral("What about the bakery?")));
        QVERIFY(reply.value("persona").toBool());
        // A level missing on the way down gives an undefined value and in the end an empty string,
        // so the comparison fails without a crash.
        QCOMPARE(reply.value("sentences").toArray().first()["support"].toArray().first()["passage"].toString(),
                 QStringLiteral("The bakery smelled of bread."));
        // The correction names its turn by the id from the chat's reply, and nullopt leaves the
        // optional argument out. Nothing is read back afterwards.
        runTask(o.api->personaCorrect(o.userId, reply.value("turn_id").toString(), std::nullopt));
        // The consent is active at this point, so the refusal comes from the id and not from a
        // persona that is off.
        QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> {
                     co_await o.api->personaChat(QStringLiteral("someone-else"), QStringLiteral("Hi"));
                 }()),
                 QStringLiteral("ApiError: You can only talk with your own persona."));

        runTask(o.api->withdrawConsent());
        // Withdrawing leads back to the state the account started in, not to one of its own.
        QCOMPARE(runTask(o.api->v2Status()).value("state").toString(), QStringLiteral("not_consented"));
        // The same call with the owner's own id worked before the withdrawal.
        QCOMPARE(outcomeOf(
                     [&]() -> QCoro::Task<void> { co_await o.api->personaChat(o.userId, QStringLiteral("Hello?")); }()),
                 QStringLiteral("ApiError: The persona is off."));
    }
};

// Supplies main and runs the private slots as tests. The include after it is needed because a
// class with Q_OBJECT is defined in this source file, so its generated code has to be compiled
// here too.
QTEST_MAIN(PromptLinkPersonaRoutesTest)
#include "tst_prompt_link_persona_routes.moc"
