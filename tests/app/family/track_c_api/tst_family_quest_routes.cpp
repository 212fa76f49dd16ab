// The stand-in's family quest routes driven through the family client: creating a
// quest with a connection's share code and e-mail invitations, contributing (the
// check, the unlock token), opening everyone's memories with the token only, votes,
// invitations by code, and an event's check-ins.

#include "fake_service.h"
#include "family/track_c_api.h"
#include "support/run_task.h"
#include "support/web_outcome.h"

#include <QJsonArray>
#include <QTest>
#include <QTimeZone>

using standin::FakeService;
using testsupport::outcomeOf;
using testsupport::runTask;

namespace {

const QString kPassword = QStringLiteral("pw-12345678");

// Three people with accounts, clients and share codes. Ada creates the quests; Bo and Cy are the
// ones invited. The constructor makes no quest, so a test either calls quest() or sends a body of
// its own.
struct Family {
    // Comes first so that it is destroyed last, after the three clients that hold its address.
    FakeService fake;
    std::unique_ptr<TrackCApi> ada, bo, cy;
    QString boCode, cyCode;

    Family() {
        auto &s = fake.standIn();
        const QString url = fake.baseUrl();
        ada = std::make_unique<TrackCApi>(s.issueToken(s.createAccount("Ada", "ada@example.org", kPassword).userId),
                                          QUrl(url));
        bo = std::make_unique<TrackCApi>(s.issueToken(s.createAccount("Bo", "bo@example.org", kPassword).userId),
                                         QUrl(url));
        cy = std::make_unique<TrackCApi>(s.issueToken(s.createAccount("Cy", "cy@example.org", kPassword).userId),
                                         QUrl(url));
        // The codes are given out by the service, so they are read back here, before quest() or a
        // test puts them in a list of participants.
        boCode = runTask(bo->myCode()).value("share_code").toString();
        cyCode = runTask(cy->myCode()).value("share_code").toString();
    }

    // A quest (or event) of Ada's with Bo (by code) and Cy (accepted by code too).
    QString quest(const QString &kind = QStringLiteral("activity"), bool relevance = false) {
        // The theme matters beyond its look: theCheck relies on the word "kitchen" in it when the
        // relevance check is on.
        const JsonMap body{
            {"theme", "Grandma's kitchen"},
            {"kind", kind},
            {"modality", "any"},
            {"relevance_check", relevance},
            {"adaptive", true},
            {"participants", QJsonArray{QJsonObject{{"share_code", boCode}}, QJsonObject{{"share_code", cyCode}}}}};
        const JsonMap created = runTask(ada->createActivity(body));
        // The reply holds an invitation with its own token for each participant. They are matched
        // by name because a token accepted by one person is refused for another, as
        // invitationByEmailCode shows.
        for (const QJsonValue &i : created.value("invitations").toArray()) {
            const QString token = i.toObject().value("invite_token").toString();
            if (i.toObject().value("name") == QLatin1String("Bo")) runTask(bo->acceptInvitation(token));
            if (i.toObject().value("name") == QLatin1String("Cy")) runTask(cy->acceptInvitation(token));
        }
        // By now Ada, Bo and Cy are all in the state "accepted" and nobody has contributed, so the
        // quest is locked for the three of them.
        return created.value("id").toString();
    }
};

// A fixed moment in UTC, so the day derived from it does not depend on the machine's time zone:
// 2026-07-04 here, and 2026-07-05 after addDays(1) in votesAndComposite.
QDateTime at() { return QDateTime(QDate(2026, 7, 4), QTime(15, 0), Qt::UTC); }

// Passes the check without any media; openingNeedsTheRightToken sends it that way and needs a
// token in return.
const QString kLongMemory = QStringLiteral("The kitchen smelled of cinnamon every Sunday morning.");

} // namespace

class FamilyQuestRoutesTest : public QObject {
    Q_OBJECT

private slots:
    void createWithCodesAndEmails();
    void createRefusals_data();
    void createRefusals();
    void contributeUnlocksAndOpens();
    void theCheck_data();
    void theCheck();
    void openingNeedsTheRightToken_data();
    void openingNeedsTheRightToken();
    void invitationByEmailCode();
    void votesAndComposite();
    void eventCheckIns();
};

// Creates an event with one participant by code and two by e-mail, then reads it as the creator
// and as the people invited, up to a refusal of the invitation.
void FamilyQuestRoutesTest::createWithCodesAndEmails() {
    Family f;
    // The body is untidy on purpose: the theme has blanks around it and must come back as "Lake
    // weekend 2026", and Bo's code is in lower case and must still find him.
    const JsonMap body{{"theme", " Lake weekend 2026 "},
                       {"kind", "event"},
                       {"modality", "photo"},
                       {"relevance_check", false},
                       {"adaptive", true},
                       {"participants", QJsonArray{QJsonObject{{"share_code", f.boCode.toLower()}},
                                                   QJsonObject{{"email", "dee@example.org"}},
                                                   QJsonObject{{"email", "cy@example.org"}}}}};
    const JsonMap created = runTask(f.ada->createActivity(body));
    const QString id = created.value("id").toString();
    QVERIFY(!id.isEmpty());
    const QJsonArray invitations = created.value("invitations").toArray();
    QCOMPARE(invitations.size(), 3);
    QCOMPARE(invitations.at(0).toObject().value("email"), QJsonValue(QJsonValue::Null)); // by code: no e-mail
    // Nobody in this test has an account with this address, yet the invitation is made and carries
    // a token that can be passed on.
    QCOMPARE(invitations.at(1).toObject().value("email"), QJsonValue("dee@example.org"));
    QVERIFY(!invitations.at(1).toObject().value("invite_token").toString().isEmpty());

    const JsonMap quest = runTask(f.ada->activity(id));
    QCOMPARE(quest.value("theme"), QJsonValue("Lake weekend 2026"));
    QCOMPARE(quest.value("kind"), QJsonValue("event"));
    QCOMPARE(quest.value("status"), QJsonValue("open"));
    QCOMPARE(quest.value("my_state"), QJsonValue("accepted"));
    // Creating a quest does not open it. Ada has to contribute like the others.
    QCOMPARE(quest.value("unlocked"), QJsonValue(false));
    QCOMPARE(quest.value("modality"), QJsonValue("photo"));
    // The three people invited plus Ada, who takes part without an invitation; hence 4 here
    // against 3 invitations above.
    QCOMPARE(quest.value("participants").toArray().size(), 4);
    QCOMPARE(runTask(f.ada->activities()).size(), 1);

    // Bo sees the invitation (from Ada) and the quest; Cy, invited by e-mail, too.
    const JsonList boInvites = runTask(f.bo->groupInvitations());
    QCOMPARE(boInvites.size(), 1);
    QCOMPARE(boInvites.first().value("from"), QJsonValue("Ada"));
    QCOMPARE(boInvites.first().value("theme"), QJsonValue("Lake weekend 2026"));
    QCOMPARE(runTask(f.cy->groupInvitations()).size(), 1);
    // Being invited is enough to read the quest, and it stays readable after declining. Someone
    // who was not invited gets "Quest not found." instead, as invitationByEmailCode checks.
    QCOMPARE(runTask(f.bo->activity(id)).value("my_state"), QJsonValue("invited"));
    runTask(f.bo->declineInvitation(boInvites.first().value("invite_token").toString()));
    QCOMPARE(runTask(f.bo->activity(id)).value("my_state"), QJsonValue("declined"));
    // A declined invitation leaves the list of open ones, although the quest still records the
    // answer as "declined".
    QCOMPARE(runTask(f.bo->groupInvitations()).size(), 0);
}

// Each body has a single fault, so the text names that fault and nothing else. The members left
// out, such as "modality", are no fault: invitationByEmailCode creates a quest without them.
void FamilyQuestRoutesTest::createRefusals_data() {
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QString>("outcome");
    const QJsonArray someone{QJsonObject{{"email", "dee@example.org"}}};
    // Four characters as sent but two once trimmed, so the minimum of 3 has to be measured after
    // trimming.
    QTest::newRow("theme of two") << QJsonObject{{"theme", " ab "}, {"kind", "activity"}, {"participants", someone}}
                                  << "ApiError: Give the quest a theme of at least 3 characters.";
    QTest::newRow("nobody") << QJsonObject{{"theme", "abc"}, {"kind", "activity"}, {"participants", QJsonArray{}}}
                            << "ApiError: Add at least one person.";
    // The code has the right form but belongs to nobody. The refusal repeats it, so that one wrong
    // code can be found among several.
    QTest::newRow("unknown code") << QJsonObject{{"theme", "abc"},
                                                 {"kind", "activity"},
                                                 {"participants",
                                                  QJsonArray{QJsonObject{{"share_code", "KSTR-ZZZZ-ZZZZ"}}}}}
                                  << "ApiError: No one has the code KSTR-ZZZZ-ZZZZ.";
    QTest::newRow("other kind") << QJsonObject{{"theme", "abc"}, {"kind", "party"}, {"participants", someone}}
                                << "ApiError: \"kind\" must be \"activity\" or \"event\".";
}

void FamilyQuestRoutesTest::createRefusals() {
    QFETCH(QJsonObject, body);
    QFETCH(QString, outcome);
    Family f;
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await f.ada->createActivity(body); }()), outcome);
    // A refusal must leave nothing behind: no quest without its participants turns up in Ada's
    // list.
    QCOMPARE(runTask(f.ada->activities()).size(), 0);
}

// Walks one quest from locked to open: a refusal before contributing, Ada's memory and token, her
// second attempt, Bo's memory, and then the opened list as Ada sees it.
void FamilyQuestRoutesTest::contributeUnlocksAndOpens() {
    Family f;
    const QString id = f.quest();
    // Before contributing: locked, and opening is refused.
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await f.bo->openContributions(id, "guess"); }()),
             QStringLiteral("ApiError: Share your own memory first."));

    const UploadBlob photo(QByteArray("JPEG"), QStringLiteral("kitchen.jpg"), QStringLiteral("image/jpeg"));
    // The empty string is the place, which is optional; the photo goes along with the text in the
    // same call.
    const JsonMap adaReply = runTask(f.ada->contribute(id, kLongMemory, at(), QString(), photo));
    QCOMPARE(adaReply.value("check_passed"), QJsonValue(true));
    // Kept for openContributions below, which takes the token from the contributor's own reply.
    const QString adaToken = adaReply.value("unlock_token").toString();
    QVERIFY(!adaToken.isEmpty());
    const JsonMap quest = runTask(f.ada->activity(id));
    QCOMPARE(quest.value("unlocked"), QJsonValue(true));
    QCOMPARE(quest.value("my_state"), QJsonValue("contributed"));
    QCOMPARE(quest.value("contributions_total"), QJsonValue(1));
    // A quest takes one contribution from each person.
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> {
                 // This is a quest of kind "activity". An event accepts a second contribution from
                 // the same person, as votesAndComposite shows.
                 co_await f.ada->contribute(id, kLongMemory, at(), QString(), std::nullopt);
             }()),
             QStringLiteral("ApiError: You cannot add a memory to this quest now."));

    const JsonMap boReply =
        runTask(f.bo->contribute(id, "Bo remembers the kitchen radio.", at(), "Leeds", std::nullopt));
    const QString boToken = boReply.value("unlock_token").toString();
    QVERIFY(!boToken.isEmpty());
    // Tokens belong to a person, not to the quest, so two contributors must not share one.
    QVERIFY(boToken != adaToken);

    // Ada's token was issued before Bo contributed and still shows his memory: it opens the quest
    // as it stands now, not as it was when the token was made.
    const JsonList seen = runTask(f.ada->openContributions(id, adaToken));
    QCOMPARE(seen.size(), 2);
    // The list is in the order of contributing, so Ada comes first. "mine" is relative to the
    // caller and would be the other way round for Bo.
    QCOMPARE(seen.at(0).value("mine"), QJsonValue(true));
    QCOMPARE(seen.at(0).value("author"), QJsonValue("Ada"));
    QCOMPARE(seen.at(0).value("media").toObject().value("content_type"), QJsonValue("image/jpeg"));
    QVERIFY(seen.at(0).value("media").toObject().value("url").toString().contains("/media/files/"));
    QCOMPARE(seen.at(1).value("mine"), QJsonValue(false));
    QCOMPARE(seen.at(1).value("text"), QJsonValue("Bo remembers the kitchen radio."));
    QCOMPARE(seen.at(1).value("votes"), QJsonValue(0));
    // Cy has not contributed: still locked for Cy.
    QCOMPARE(runTask(f.cy->activity(id)).value("unlocked"), QJsonValue(false));
}

// "relevance" is the quest's own setting, while the text and media are what Bo sends. The rows
// vary length, media and topic to show which of them decides.
void FamilyQuestRoutesTest::theCheck_data() {
    QTest::addColumn<bool>("relevance");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("withMedia");
    QTest::addColumn<bool>("passes");
    // Five characters without media are too few, whereas the next row has no text at all and
    // passes because a file comes with it.
    QTest::newRow("very short") << false << "Nice." << false << false;
    QTest::newRow("short with a photo") << false << "" << true << true;
    QTest::newRow("long enough") << false << "We baked bread every Friday." << false << true;
    // The last row sends the same text with the relevance check off and passes, so the topic alone
    // makes the difference.
    QTest::newRow("off topic, checked") << true << "The football match went to penalties." << false << false;
    // The theme is "Grandma's kitchen", so the word has to be matched without regard to case.
    QTest::newRow("on topic, checked") << true << "Her KITCHEN table had a wobbly leg." << false << true;
    QTest::newRow("off topic, unchecked") << false << "The football match went to penalties." << false << true;
}

// A failed check is an ordinary reply, not an error: the call succeeds, and the reply says why the
// memory did not pass.
void FamilyQuestRoutesTest::theCheck() {
    QFETCH(bool, relevance);
    QFETCH(QString, text);
    QFETCH(bool, withMedia);
    QFETCH(bool, passes);
    Family f;
    const QString id = f.quest(QStringLiteral("activity"), relevance);
    std::optional<UploadBlob> media;
    if (withMedia) media = UploadBlob(QByteArray("AAC"), QStringLiteral("memo.m4a"), QStringLiteral("audio/mp4"));
    const JsonMap reply = runTask(f.bo->contribute(id, text, at(), QString(), media));
    QCOMPARE(reply.value("check_passed"), QJsonValue(passes));
    // The token is there exactly when the check passed, and a reason exactly when it did not, so a
    // client can tell the two replies apart by either.
    QCOMPARE(reply.contains("unlock_token"), passes);
    QCOMPARE(reply.value("check").toObject().value("reason").isString(), !passes);
    const JsonMap quest = runTask(f.bo->activity(id));
    QCOMPARE(quest.value("unlocked"), QJsonValue(passes));
    // A failed check leaves Bo where he was before the attempt: accepted, with the quest still
    // locked.
    QCOMPARE(quest.value("my_state"), passes ? QJsonValue("contributed") : QJsonValue("accepted"));
}

// Real tokens exist only once the service has issued them during the run, so the rows hold
// placeholders that the test replaces.
void FamilyQuestRoutesTest::openingNeedsTheRightToken_data() {
    QTest::addColumn<QString>("sent"); // "<own>" stands for the caller's own token
    QTest::addColumn<QString>("outcome");
    QTest::newRow("own token") << "<own>"
                               << "ok";
    QTest::newRow("missing") << ""
                             << "ApiError: That unlock token does not open this quest.";
    QTest::newRow("wrong") << "unl_0000"
                           << "ApiError: That unlock token does not open this quest.";
    // Bo's token is genuine and belongs to the same quest, but it was issued to him, so it must
    // not work for Ada.
    QTest::newRow("someone else's") << "<other>"
                                    << "ApiError: That unlock token does not open this quest.";
}

// Both people contribute first. Ada would otherwise be refused for not having shared a memory,
// with another text, and her token would not be tested.
void FamilyQuestRoutesTest::openingNeedsTheRightToken() {
    QFETCH(QString, sent);
    QFETCH(QString, outcome);
    Family f;
    const QString id = f.quest();
    const QString own =
        runTask(f.ada->contribute(id, kLongMemory, at(), {}, std::nullopt)).value("unlock_token").toString();
    const QString other =
        runTask(f.bo->contribute(id, kLongMemory, at(), {}, std::nullopt)).value("unlock_token").toString();
    // The two placeholders become the tokens issued above; other values, the empty one included,
    // are sent as they stand.
    const QString token = sent == QLatin1String("<own>") ? own : sent == QLatin1String("<other>") ? other : sent;
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await f.ada->openContributions(id, token); }()), outcome);
    // The composite is made from the same memories, so it has to be guarded by the same token with
    // the same texts.
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await f.ada->composite(id, token); }()), outcome);
}

void FamilyQuestRoutesTest::invitationByEmailCode() {
    Family f;
    const JsonMap created =
        runTask(f.ada->createActivity(JsonMap{{"theme", "First cars"},
                                              {"kind", "activity"},
                                              {"participants", QJsonArray{QJsonObject{{"email", "x@y.org"}}}}}));
    const QString code = created.value("invitations").toArray().first().toObject().value("invite_token").toString();
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await f.bo->acceptInvitation("INV-NOPE"); }()),
             QStringLiteral("ApiError: That invitation code is not known."));
    runTask(f.bo->acceptInvitation(code)); // the code passed on by hand
    QCOMPARE(runTask(f.bo->activity(created.value("id").toString())).value("my_state"), QJsonValue("accepted"));
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await f.cy->acceptInvitation(code); }()),
             QStringLiteral("ApiError: That invitation was made for someone else."));
    // To someone outside the quest the service does not admit that it exists, rather than saying
    // that access is refused.
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await f.cy->activity(created.value("id").toString()); }()),
             QStringLiteral("ApiError: Quest not found."));
}

// Builds an event with three memories, Ada's, Bo's and Ada's again a day later, and uses them for
// the voting rules, the clusters and the copy to Ada's own stories.
void FamilyQuestRoutesTest::votesAndComposite() {
    Family f;
    // It has to be an event, because a quest of kind "activity" refuses Ada's second contribution
    // below.
    const QString id = f.quest(QStringLiteral("event"));
    // Saved now because the reply to Ada's second contribution brings no token.
    const QString adaToken =
        runTask(f.ada->contribute(id, kLongMemory, at(), "Kitchen", std::nullopt)).value("unlock_token").toString();
    runTask(f.bo->contribute(id, "Bo burnt the toast on purpose, twice.", at(), "Garden", std::nullopt));
    // An event takes more than one contribution; no new token for the second.
    const JsonMap again =
        runTask(f.ada->contribute(id, "And then we sang by the stove.", at().addDays(1), "", std::nullopt));
    QCOMPARE(again.value("check_passed"), QJsonValue(true));
    QVERIFY(!again.contains("unlock_token"));

    const JsonList seen = runTask(f.ada->openContributions(id, adaToken));
    QCOMPARE(seen.size(), 3);
    // Index 1 is Bo's memory, since it was sent between Ada's two.
    const QString bosId = seen.at(1).value("id").toString();
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await f.ada->vote(id, seen.at(0).value("id").toString()); }()),
             QStringLiteral("ApiError: You cannot vote for your own memory."));
    // Cy has accepted but not contributed, and voting is locked until then just as opening is.
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await f.cy->vote(id, bosId); }()),
             QStringLiteral("ApiError: Share your own memory first."));
    runTask(f.ada->vote(id, bosId));
    // The repeated vote is not refused, it just does not count again: the total stays at 1.
    runTask(f.ada->vote(id, bosId)); // one vote per person
    QCOMPARE(runTask(f.ada->openContributions(id, adaToken)).at(1).value("votes"), QJsonValue(1));

    const JsonMap composite = runTask(f.ada->composite(id, adaToken));
    // Bo's memory is the one with a vote, which makes it the moment of the day.
    QCOMPARE(composite.value("moment_of_the_day").toObject().value("author"), QJsonValue("Bo"));
    const QJsonArray clusters = composite.value("clusters").toArray();
    QCOMPARE(clusters.size(), 3); // day and place: kitchen, garden, the next day without a place
    QCOMPARE(clusters.at(0).toObject().value("place"), QJsonValue("Kitchen"));
    // Ada's second memory was captured at at().addDays(1), so it falls on 5 July. Its place was
    // sent empty, and the cluster leaves the member out instead of holding an empty text.
    QCOMPARE(clusters.at(2).toObject().value("day"), QJsonValue("2026-07-05"));
    QVERIFY(!clusters.at(2).toObject().contains("place"));

    // Counted before the copy, so the check does not depend on how many stories Ada already has.
    const int stories = int(runTask(f.ada->myStories()).size());
    runTask(f.ada->groupToMyStory(id));
    QCOMPARE(int(runTask(f.ada->myStories()).size()), stories + 2); // Ada's own two, not Bo's
}

// Goes through consent, check-ins by position and by nearby codes, and the withdrawal of consent.
// The steps share one event and build on each other, so their order matters.
void FamilyQuestRoutesTest::eventCheckIns() {
    Family f;
    const QString id = f.quest(QStringLiteral("event"));
    const JsonMap manual{{"method", "manual"}};
    // Even a manual check-in, which carries no position, needs the consent first.
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await f.ada->presence(id, manual); }()),
             QStringLiteral("ApiError: Turn on \"Detect when we're together\" first."));
    // The pointers are borrowed from f for this loop. All three must consent here because each of
    // them checks in below.
    for (TrackCApi *api : {f.ada.get(), f.bo.get(), f.cy.get()}) runTask(api->colocationConsent(id, true));
    QCOMPARE(runTask(f.ada->activity(id)).value("my_colocation_consent"), QJsonValue(true));

    // Geofence: Ada at the lake, Bo 100 m away, Cy in another town.
    auto fence = [](double lat, double lon) {
        return JsonMap{{"method", "geofence"}, {"lat", lat}, {"lon", lon}, {"radius_m", 150}};
    };
    // Ada is the first to check in, so there is nobody to be together with yet.
    QCOMPARE(runTask(f.ada->presence(id, fence(52.521, 13.405))).value("together"), QJsonValue(false));
    QCOMPARE(runTask(f.cy->presence(id, fence(48.137, 11.575))).value("together"), QJsonValue(false));
    // The latitudes differ by 0.001 degrees, about 111 m, which is inside the radius of 150 m.
    // Cy's position is more than four degrees away, so the list names Ada alone.
    const JsonMap bo = runTask(f.bo->presence(id, fence(52.522, 13.405)));
    QCOMPARE(bo.value("together"), QJsonValue(true));
    // The extra parentheses keep the braces and their commas one macro argument.
    QCOMPARE(bo.value("with").toArray(), (QJsonArray{QJsonObject{{"name", "Ada"}}}));
    QCOMPARE(bo.value("prompts").toArray().first().toObject().value("kind"), QJsonValue("group_photo"));
    // A latitude alone is no position: "lon" and "radius_m" are missing, and the check-in is
    // refused instead of being filled up with defaults.
    const JsonMap noPosition{{"method", "geofence"}, {"lat", 52.5}};
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await f.bo->presence(id, noPosition); }()),
             QStringLiteral("ApiError: A geofence check-in needs \"lat\", \"lon\" and \"radius_m\"."));

    // Proximity: Cy heard Ada's nearby code.
    runTask(f.ada->presence(
        id, JsonMap{{"method", "proximity"}, {"my_token", "a1b2c3d4e5f6"}, {"heard_tokens", QJsonArray{}}}));
    // One side hearing the other is enough, as Ada's own list of heard codes is empty. Bo was near
    // Ada but is not named, so being together is not passed on from one person to the next.
    const JsonMap cy = runTask(f.cy->presence(
        id,
        JsonMap{{"method", "proximity"}, {"my_token", "zzzzzzzzzzzz"}, {"heard_tokens", QJsonArray{"a1b2c3d4e5f6"}}}));
    QCOMPARE(cy.value("together"), QJsonValue(true));
    QCOMPARE(cy.value("with").toArray(), (QJsonArray{QJsonObject{{"name", "Ada"}}}));

    // Turning the consent off forgets the check-in.
    runTask(f.ada->colocationConsent(id, false));
    // Bo's check-in has to go as well, so that nobody else's is left to match. Cy's consent stays
    // on, which is why the manual check-in below is accepted and simply finds no one.
    runTask(f.bo->colocationConsent(id, false));
    const JsonMap alone = runTask(f.cy->presence(id, manual));
    QCOMPARE(alone.value("together"), QJsonValue(false));
    QCOMPARE(alone.value("with").toArray(), QJsonArray());
}

QTEST_MAIN(FamilyQuestRoutesTest)
#include "tst_family_quest_routes.moc"
