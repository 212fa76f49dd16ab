// The stand-in's routes for questions from family, driven through the family client:
// inviting a contributor by code, asking, the subject's queue and next question,
// answering now or for later, putting off, declining, help to remember and stopping
// an invitation.

#include "fake_service.h"
#include "family/track_c_api.h"
#include "support/run_task.h"
#include "support/web_outcome.h"

#include <QJsonArray>
#include <QTest>

using standin::FakeService;
using testsupport::outcomeOf;
using testsupport::runTask;

namespace {

const QString kPassword = QStringLiteral("pw-12345678");

// Nan invites Tom (by e-mail, then Tom accepts the code); Tom may then ask Nan.
struct AskingFamily {
    // Declared before the clients because members are built in this order and destroyed in
    // reverse, so the service they talk to outlives them.
    FakeService fake;
    std::unique_ptr<TrackCApi> nan, tom;
    // nanId addresses questions to Nan. inviteId is what revokeContributorInvite takes; it differs
    // from the invitation's token, which acceptContributorInvite takes.
    QString nanId, inviteId;

    // Runs the whole invitation before a test body starts, so a test begins with one accepted
    // invitation and no question asked yet.
    AskingFamily() {
        auto &s = fake.standIn();
        // The reference is last read two lines down, before Tom's account is created, so nothing
        // here depends on it staying valid after a second createAccount.
        const standin::Account &n = s.createAccount("Nan", "nan@example.org", kPassword);
        nanId = n.userId;
        nan = std::make_unique<TrackCApi>(s.issueToken(n.userId), QUrl(fake.baseUrl()));
        tom = std::make_unique<TrackCApi>(s.issueToken(s.createAccount("Tom", "tom@example.org", kPassword).userId),
                                          QUrl(fake.baseUrl()));
        // With no connection id the invitation goes by e-mail. The token has to be taken from this
        // reply, because the invitation list does not show it again.
        const JsonMap invite = runTask(nan->inviteContributor(std::nullopt, QStringLiteral("tom@example.org"),
                                                              QStringLiteral("Tom"), QStringLiteral("grandson")));
        inviteId = invite.value("id").toString();
        runTask(tom->acceptContributorInvite(invite.value("token").toString()));
    }

    // Sends a plain question from Tom, then finds its id by reading the end of Nan's queue. This
    // relies on the queue being in the order of asking: after a first and a second question,
    // last() is the second.
    QString ask(const QString &text) {
        runTask(tom->sendPrompt(nanId, QStringLiteral("question"), text, std::nullopt, std::nullopt, std::nullopt));
        return runTask(nan->promptQueue()).last().value("id").toString();
    }
};

} // namespace

class FamilyPromptRoutesTest : public QObject {
    Q_OBJECT

private slots:
    void invitationThenAsking();
    // Qt Test calls the slot with the _data suffix first and then runs answerReachesTheAsker once
    // per row, each run with a family of its own.
    void answerReachesTheAsker_data();
    void answerReachesTheAsker();
    void deferDeclineAndNext();
    void stoppedInvitationStopsQuestions();
    void helpToRemember();
};

// Looks at an accepted invitation from both ends, then at how a photo question and a topic
// question arrive in the queue.
void FamilyPromptRoutesTest::invitationThenAsking() {
    AskingFamily f;
    const JsonList invites = runTask(f.nan->contributorInvites());
    QCOMPARE(invites.size(), 1);
    QCOMPARE(invites.first().value("name"), QJsonValue("Tom"));
    QCOMPARE(invites.first().value("relationship"), QJsonValue("grandson"));
    QCOMPARE(invites.first().value("status"), QJsonValue("accepted"));
    QVERIFY(!invites.first().contains("token")); // the code is shown once, at creation
    const JsonList askable = runTask(f.tom->canAsk());
    QCOMPARE(askable.size(), 1);
    QCOMPARE(askable.first().value("subject_user_id"), QJsonValue(f.nanId));
    QCOMPARE(askable.first().value("name"), QJsonValue("Nan"));
    // Permission runs one way: Nan's invitation lets Tom ask her, but gives Nan nobody to ask.
    QCOMPARE(runTask(f.nan->canAsk()).size(), 0);

    const UploadBlob photo(QByteArray("JPEG"), QStringLiteral("wedding.jpg"), QStringLiteral("image/jpeg"));
    runTask(f.tom->sendPrompt(f.nanId, QStringLiteral("photo"), QStringLiteral("Is this you?"), std::nullopt,
                              std::nullopt, photo));
    // A topic question needs no text. The service words it from the topic, so the type "place"
    // with the value "Whitby" has to give the framing checked below.
    runTask(f.tom->sendPrompt(f.nanId, QStringLiteral("topic"), QString(), QStringLiteral("place"),
                              QStringLiteral("Whitby"), std::nullopt));
    const JsonList queue = runTask(f.nan->promptQueue());
    QCOMPARE(queue.size(), 2);
    QCOMPARE(queue.at(0).value("kind"), QJsonValue("photo"));
    QCOMPARE(queue.at(0).value("contributor").toObject().value("name"), QJsonValue("Tom"));
    QCOMPARE(queue.at(0).value("contributor_words").toObject().value("text"), QJsonValue("Is this you?"));
    QCOMPARE(queue.at(0).value("media").toObject().value("kind"), QJsonValue("image"));
    QCOMPARE(queue.at(1).value("framing"), QJsonValue("What do you remember about Whitby?"));
    // The kind "photo" without a file is refused even though a text is given. The lambda's
    // captures live until the end of this statement, and outcomeOf finishes the task within it.
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> {
                 co_await f.tom->sendPrompt(f.nanId, "photo", "No photo", std::nullopt, std::nullopt, std::nullopt);
             }()),
             QStringLiteral("ApiError: Add the photo you want to ask about."));
}

void FamilyPromptRoutesTest::answerReachesTheAsker_data() {
    QTest::addColumn<QString>("delivery");
    QTest::addColumn<QString>("status"); // as the asker sees it
    QTest::addColumn<int>("answers");
    QTest::newRow("now") << "now"
                         << "answered" << 1;
    QTest::newRow("on release") << "on_release"
                                << "held_for_later" << 0;
    // The asker learns that a private answer exists, but gets none of its words: the status is
    // "answered" with 0 answers.
    QTest::newRow("private") << "private"
                             << "answered" << 0;
}

// Follows one question from "with_subject" to the row's status, comparing what Tom sees after Nan
// answers with that row's delivery.
void FamilyPromptRoutesTest::answerReachesTheAsker() {
    QFETCH(QString, delivery);
    QFETCH(QString, status);
    QFETCH(int, answers);
    AskingFamily f;
    const QString id = f.ask(QStringLiteral("Where did you meet Grandad?"));
    QCOMPARE(runTask(f.tom->sentPrompts()).first().value("status"), QJsonValue("with_subject"));
    runTask(f.nan->answerPrompt(id, delivery, QStringLiteral("At the Palais, in 1961."), std::nullopt));
    // An answer takes the question off the queue whichever delivery was chosen, also when the
    // asker does not have it yet.
    QCOMPARE(runTask(f.nan->promptQueue()).size(), 0);
    const JsonMap sent = runTask(f.tom->sentPrompts()).first();
    QCOMPARE(sent.value("status"), QJsonValue(status));
    QCOMPARE(sent.value("subject").toObject().value("name"), QJsonValue("Nan"));
    const QJsonArray got = sent.value("answers").toArray();
    QCOMPARE(got.size(), answers);
    // Rows expecting 0 answers must skip this, since first() may not be called on an empty array.
    if (answers)
        QCOMPARE(got.first().toObject().value("passages").toArray().first().toObject().value("text"),
                 QJsonValue("At the Palais, in 1961."));
    QCOMPARE(
        outcomeOf([&]() -> QCoro::Task<void> { co_await f.nan->answerPrompt(id, "now", "Again", std::nullopt); }()),
        QStringLiteral("ApiError: This question has already been answered."));
}

// Contrasts nextPrompt, which offers one question that is due, with promptQueue, which also keeps
// the ones put off.
void FamilyPromptRoutesTest::deferDeclineAndNext() {
    AskingFamily f;
    QCOMPARE(runTask(f.nan->nextPrompt()), std::nullopt);
    const QString first = f.ask(QStringLiteral("What was your first job?"));
    const QString second = f.ask(QStringLiteral("Who taught you to swim?"));
    QCOMPARE(runTask(f.nan->nextPrompt())->value("id").toString(), first);
    runTask(f.nan->deferPrompt(first));
    QCOMPARE(runTask(f.nan->nextPrompt())->value("id").toString(), second); // put off for a week
    QCOMPARE(runTask(f.nan->promptQueue()).first().value("status"), QJsonValue("deferred"));
    runTask(f.nan->declinePrompt(second));
    QCOMPARE(runTask(f.nan->nextPrompt()), std::nullopt);
    // Two questions minus the declined one leaves the deferred first one, so a queue can hold
    // entries while nextPrompt has nothing to offer.
    QCOMPARE(runTask(f.nan->promptQueue()).size(), 1);
    // Only the person asked can act on a question.
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await f.tom->declinePrompt(first); }()),
             QStringLiteral("ApiError: Question not found."));
}

void FamilyPromptRoutesTest::stoppedInvitationStopsQuestions() {
    AskingFamily f;
    // The invitation was already accepted, so this withdraws a permission in use; it stays in
    // Nan's list as "revoked".
    runTask(f.nan->revokeContributorInvite(f.inviteId));
    QCOMPARE(runTask(f.nan->contributorInvites()).first().value("status"), QJsonValue("revoked"));
    QCOMPARE(runTask(f.tom->canAsk()).size(), 0);
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> {
                 co_await f.tom->sendPrompt(f.nanId, "question", "Still there?", std::nullopt, std::nullopt,
                                            std::nullopt);
             }()),
             QStringLiteral("ApiError: They haven't invited you to send them questions."));
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await f.tom->acceptContributorInvite("ASK-NONE"); }()),
             QStringLiteral("ApiError: That invitation code is not known."));
}

// Checks just the shape of the help, at least one entry with a text under "question", and leaves
// the wording open.
void FamilyPromptRoutesTest::helpToRemember() {
    AskingFamily f;
    const QString id = f.ask(QStringLiteral("What do you remember of Whitby?"));
    const JsonMap help = runTask(f.nan->elicitPrompt(id));
    const QJsonObject elicitation = help.value("elicitation").toObject();
    QVERIFY(!elicitation.value("questions").toArray().isEmpty());
    QVERIFY(elicitation.value("questions").toArray().first().toObject().value("question").isString());
}

// The .moc include must follow, because a Q_OBJECT class declared in a .cpp file needs its
// generated code in the same translation unit.
QTEST_MAIN(FamilyPromptRoutesTest)
#include "tst_family_prompt_routes.moc"
