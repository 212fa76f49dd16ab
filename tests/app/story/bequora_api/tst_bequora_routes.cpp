// The stand-in service's story routes, driven through the story client: what the
// local run and the screen tests rely on.

#include "api_test_util.h"
#include "core/product_config.h"
#include "fake_service.h"
#include "support/app_fixture.h"

#include <QJsonArray>
#include <QTest>

#include <memory>

using apitest::apiErrorOf;
using standin::FakeService;
using testsupport::runTask;

namespace {

// Statuses a profile may report. The sign-up test first checks membership here and then pins the
// value to "active", so a service that returns an unknown status fails on the earlier, more
// telling line.
const QStringList kStatusKeys = {"active",   "checkin_overdue", "verification", "dispute_window",
                                 "disputed", "released",        "paused"};

// The stand-in (which serves the story routes), and signed-in clients on it.
struct StandIn {
    // One service per StandIn, so accounts made from the same object can see each other's messages
    // and stewardships, while two tests share nothing. Tests declare the StandIn before their
    // clients; locals are destroyed in reverse order, so the service outlives the clients that
    // call it.
    FakeService fake;

    // Creates the account directly on the service and issues its token there, without going
    // through the sign-up or sign-in routes. A test can so start at the story route it is about,
    // and may call this repeatedly to get an owner, a recipient or several stewards.
    std::unique_ptr<BequoraApi> account(const QString &name, const QString &email) {
        const auto &a = fake.standIn().createAccount(name, email, QStringLiteral("password1"));
        return std::make_unique<BequoraApi>(fake.standIn().issueToken(a.userId), QUrl(fake.baseUrl()));
    }
};

// GETs an absolute URL without any header of the story client.
platform::http::Response fetch(const QString &url) {
    // The full address is given as the base URL and the request is left at its defaults, so the
    // client asks for exactly that address. No token goes along: a body that matches shows that
    // the link works for a player or browser that knows nothing of the account. The status is left
    // to the caller.
    platform::http::ClientOptions options;
    options.baseUrl = QUrl(url);
    options.receiveTimeout = std::chrono::seconds(30);
    platform::http::HttpClient client(options);
    // The task is run to its end here, while the local client it depends on still exists.
    return runTask(client.send(platform::http::Request{}));
}

// Finds a chapter by its key, whatever its place in the list. An unknown key gives an empty
// object, whose members read as undefined, so a comparison with a number fails instead of passing
// by accident.
QJsonObject chapterOf(const JsonMap &profile, const QString &key) {
    for (const QJsonValue &c : profile.value("chapters").toArray())
        if (c.toObject().value("key").toString() == key) return c.toObject();
    return {};
}

} // namespace

// Each test builds its own service and accounts, so the tests can run alone or in any order.
// Within a test the order matters: later steps use ids, codes and states made by earlier ones, and
// a failed check returns from the function at once. Refusals are compared by their full wording,
// so a changed sentence in the service has to be changed here too.
class BequoraRoutesTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before each test function, so the product is set again even if the
    // previous test changed this shared setting.
    void init() { ProductConfig::setCurrent(Product::bequora); }

    void signUpThenCheckInShowsInTheProfile();
    void interviewRoundTrip();
    void sealedMessagesAndInbox();
    void stewardsAndStewardships();
    void journalStoriesAndAsk();
    void mediaReflection();
    void refusals();
};

// Goes through the app's own sign-up instead of StandIn::account, to show that the client handed
// out by the app's scope carries the new account's token. The rest compares the profile before and
// after one check-in.
void BequoraRoutesTest::signUpThenCheckInShowsInTheProfile() {
    FakeService fake;
    testsupport::AppFixture app(fake.baseUrl());
    runTask(app.auth()->registerUser(QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.org"),
                                     QStringLiteral("password1"), QString()));
    const auto api = app.scope->read(bequoraApiProvider);
    QVERIFY(api->token());

    const JsonMap before = runTask(api->profile());
    const QJsonArray chapters = before.value("chapters").toArray();
    // The exact number of chapters is left open between 8 and 10. The count is passed as the
    // message because the bare condition would not tell which limit was broken.
    QVERIFY2(chapters.size() >= 8 && chapters.size() <= 10, qPrintable(QString::number(chapters.size())));
    QSet<QString> keys;
    for (const QJsonValue &v : chapters) {
        const QJsonObject c = v.toObject();
        QVERIFY(!c.value("key").toString().isEmpty());
        QVERIFY(!c.value("label").toString().isEmpty());
        QVERIFY(!c.value("hint").toString().isEmpty());
        // Also proves that the member exists: a missing one reads as undefined, which is not equal
        // to the number 0.
        QCOMPARE(c.value("story_count"), QJsonValue(0));
        keys.insert(c.value("key").toString());
    }
    // A set drops duplicates, so two chapters with the same key would make it smaller than the
    // list.
    QCOMPARE(keys.size(), chapters.size());
    QVERIFY(kStatusKeys.contains(before.value("status").toString()));
    QCOMPARE(before.value("status").toString(), QStringLiteral("active"));
    QCOMPARE(before.value("protected"), QJsonValue(false));
    QVERIFY(before.value("stewards").isArray());
    QCOMPARE(before.value("message_counts").toObject().value("sealed"), QJsonValue(0));
    // Before the first check-in the member must be absent altogether; a null value would fail
    // here.
    QVERIFY(!before.contains("last_checkin_at"));

    // Two seconds of slack on both sides allow for a service time without fractions. With a start
    // at 12:00:00.7, a check-in written as 12:00:00 would lie before it, but the limit is then
    // 11:59:58.7 and the check holds.
    const QDateTime started = QDateTime::currentDateTimeUtc().addSecs(-2);
    const JsonMap checkin = runTask(api->checkin());
    QVERIFY(!checkin.value("notice").toString().isEmpty());

    const JsonMap after = runTask(api->profile());
    // Text that is missing or malformed parses to an invalid date; the next line then prints the
    // raw text.
    const QDateTime last = QDateTime::fromString(after.value("last_checkin_at").toString(), Qt::ISODate);
    QVERIFY2(last.isValid(), qPrintable(after.value("last_checkin_at").toString()));
    QVERIFY(last >= started && last <= QDateTime::currentDateTimeUtc().addSecs(2));

    const JsonList audit = runTask(api->audit());
    QVERIFY(!audit.isEmpty());
    // The check-in is the latest action, so it must stand at the front of the audit list, under
    // the owner's display name.
    QCOMPARE(audit.first().value("action").toString(), QStringLiteral("checked_in"));
    QCOMPARE(audit.first().value("actor").toString(), QStringLiteral("Ada Lovelace"));
}

// Follows one interview from start to finish. It opens with a single question, and each of the
// first two answers adds two turns, the answer and the next question, so the count goes 1, 3, 5.
// Three answers then become three stories.
void BequoraRoutesTest::interviewRoundTrip() {
    StandIn s;
    const auto api = s.account(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));

    // The flag and the name go together: the reply must report the mode as assisted and name the
    // helper.
    const JsonMap started = runTask(api->startInterview(QStringLiteral("childhood"), true, QStringLiteral("Ruth")));
    const QString id = started.value("id").toString();
    QVERIFY(!id.isEmpty());
    QCOMPARE(started.value("mode").toString(), QStringLiteral("assisted"));
    QCOMPARE(started.value("assisted_by").toString(), QStringLiteral("Ruth"));
    QCOMPARE(started.value("chapter").toString(), QStringLiteral("childhood"));
    QVERIFY(!started.value("chapter_label").toString().isEmpty());
    QCOMPARE(started.value("status").toString(), QStringLiteral("active"));
    const QJsonArray firstTurns = started.value("turns").toArray();
    QCOMPARE(firstTurns.size(), 1);
    QCOMPARE(firstTurns.at(0).toObject().value("role").toString(), QStringLiteral("interviewer"));

    // A typed answer: the answer and the next question, with a reflection.
    const JsonMap one = runTask(api->answerInterview(id, std::nullopt, QStringLiteral("A farmhouse in 1952.")));
    QJsonArray turns = one.value("turns").toArray();
    QCOMPARE(turns.size(), 3);
    QCOMPARE(turns.at(1).toObject().value("role").toString(), QStringLiteral("owner"));
    QCOMPARE(turns.at(1).toObject().value("text").toString(), QStringLiteral("A farmhouse in 1952."));
    QCOMPARE(turns.at(2).toObject().value("role").toString(), QStringLiteral("interviewer"));
    QVERIFY(!turns.at(2).toObject().value("reflection").toString().isEmpty());
    // Guards against an interviewer that repeats its opening question.
    QVERIFY(turns.at(2).toObject().value("text").toString() != turns.at(0).toObject().value("text").toString());
    QCOMPARE(one.value("chapter_feels_complete"), QJsonValue(false));

    // A spoken answer: an owner turn with media that a player can fetch.
    const QByteArray audio("\x00\x00\x00\x18"
                           "ftypM4A fake audio",
                           22);
    // A spoken answer carries the upload with an empty text, the reverse of the typed one above.
    const JsonMap two = runTask(api->answerInterview(
        id, UploadBlob(audio, QStringLiteral("answer.m4a"), QStringLiteral("audio/mp4")), QString()));
    turns = two.value("turns").toArray();
    QCOMPARE(turns.size(), 5);
    const QJsonObject media = turns.at(3).toObject().value("media").toObject();
    QCOMPARE(media.value("kind").toString(), QStringLiteral("audio"));
    QVERIFY(!media.value("id").toString().isEmpty());
    // The link is absolute and is fetched without the client's token; both the bytes and the
    // content type must come back as uploaded.
    const auto file = fetch(media.value("url").toString());
    QCOMPARE(file.body, audio);
    QCOMPARE(file.headers.value("content-type"), QByteArray("audio/mp4"));

    const JsonMap three = runTask(api->answerInterview(id, std::nullopt, QStringLiteral("My aunt Clara.")));
    // Still false after the first answer and true after the third. The value after the second
    // answer is not pinned.
    QCOMPARE(three.value("chapter_feels_complete"), QJsonValue(true));
    // The reply to an answer is the whole interview record, equal to what a separate read returns,
    // so a screen can use it without loading again.
    QCOMPARE(runTask(api->interview(id)), three);
    const JsonList all = runTask(api->interviews());
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().value("id").toString(), id);

    const JsonMap finished = runTask(api->finishInterview(id));
    const QJsonArray stories = finished.value("stories").toArray();
    QCOMPARE(stories.size(), 3);
    for (const QJsonValue &st : stories) QVERIFY(!st.toObject().value("title").toString().isEmpty());
    // The year comes from the words of the first answer, "A farmhouse in 1952." The second story
    // stems from the recording and must have no year member at all, not even a null one.
    QCOMPARE(stories.at(0).toObject().value("year"), QJsonValue(1952));
    QVERIFY(!stories.at(1).toObject().contains("year"));
    QCOMPARE(runTask(api->interview(id)).value("status").toString(), QStringLiteral("finished"));
    QCOMPARE(runTask(api->stories()).size(), 3);
    // The stories are counted twice, under their chapter and for the whole profile. Both must say
    // 3, since this interview is the only source of stories here.
    QCOMPARE(chapterOf(runTask(api->profile()), QStringLiteral("childhood")).value("story_count"), QJsonValue(3));
    QCOMPARE(runTask(api->profile()).value("story_count"), QJsonValue(3));

    // Finishing closes the interview to answers, though it could still be read a few lines above.
    QCOMPARE(apiErrorOf(api->answerInterview(id, std::nullopt, QStringLiteral("More"))),
             QStringLiteral("This interview is finished."));
}

// Takes one message from draft to sealed to revoked, then a second one from draft to delivered.
// Both accounts live on the same service, which finds the recipient by email address.
void BequoraRoutesTest::sealedMessagesAndInbox() {
    StandIn s;
    const auto owner = s.account(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
    const auto maya = s.account(QStringLiteral("Maya"), QStringLiteral("maya@example.org"));

    // The object is reused for the second message below, where insert replaces single members and
    // the rest keeps these values. With release as its trigger and no release in this test, the
    // first message stays sealed until it is revoked.
    QJsonObject payload{{"kind", "blessing"},
                        {"title", "For Maya"},
                        {"recipient_name", "Maya"},
                        {"recipient_email", QJsonValue::Null},
                        {"recipient_relationship", "granddaughter"},
                        {"body_text", "Dear Maya"},
                        {"media_ids", QJsonArray{}},
                        {"trigger_type", "on_release"},
                        {"delay_years", 5},
                        {"release_date", QJsonValue::Null},
                        {"recipient_birth_date", QJsonValue::Null},
                        {"recipient_age", QJsonValue::Null},
                        {"life_event", QJsonValue::Null},
                        {"require_release", true},
                        {"deliver_on_incapacity", true}};
    const JsonMap created = runTask(owner->createMessage(payload));
    const QString id = created.value("id").toString();
    QCOMPARE(created.value("status").toString(), QStringLiteral("draft"));
    QVERIFY(!created.value("trigger_summary").toString().isEmpty());

    QCOMPARE(runTask(owner->sealMessage(id)).value("status").toString(), QStringLiteral("sealed"));
    QCOMPARE(runTask(owner->profile()).value("message_counts").toObject().value("sealed"), QJsonValue(1));
    QCOMPARE(runTask(owner->revokeMessage(id)).value("status").toString(), QStringLiteral("revoked"));
    // Revoking works from the sealed state alone, so repeating it is refused.
    QCOMPARE(apiErrorOf(owner->revokeMessage(id)), QStringLiteral("Only a sealed message can be revoked."));
    // Another account gets the answer for a missing message, which does not tell it that the id
    // exists.
    QCOMPARE(apiErrorOf(maya->message(id)), QStringLiteral("Message not found."));

    // A dated message that need not wait for release goes out once its date has come.
    payload.insert("title", "Happy birthday");
    // Written in other letter case than Maya's account address, so delivery must compare addresses
    // without regard to case.
    payload.insert("recipient_email", "Maya@Example.org");
    payload.insert("trigger_type", "on_date");
    // Yesterday has come in every time zone, whereas today's local date can still be tomorrow in
    // UTC. The five delay years left over from the first message must not hold back a dated one.
    payload.insert("release_date", QDate::currentDate().addDays(-1).toString(Qt::ISODate));
    payload.insert("require_release", false);
    const JsonMap dated = runTask(owner->createMessage(payload));
    // The date has already passed, yet a draft is not delivered; sealing comes first.
    QVERIFY(runTask(maya->inbox()).isEmpty());
    runTask(owner->sealMessage(dated.value("id").toString()));
    // No wait is needed between sealing and this read: the message is already delivered when it is
    // next asked for.
    QCOMPARE(runTask(owner->message(dated.value("id").toString())).value("status").toString(),
             QStringLiteral("delivered"));

    const JsonList inbox = runTask(maya->inbox());
    QCOMPARE(inbox.size(), 1);
    QCOMPARE(inbox.first().value("title").toString(), QStringLiteral("Happy birthday"));
    QCOMPARE(inbox.first().value("from_name").toString(), QStringLiteral("Ada"));
    QVERIFY(QDateTime::fromString(inbox.first().value("delivered_at").toString(), Qt::ISODate).isValid());
    const QString openUrl = inbox.first().value("open_url").toString();
    // The link is a path from the server's root. It is joined to the origin and not to the base
    // URL, and needs its leading slash for the sum to be a proper address.
    QVERIFY(openUrl.startsWith('/'));
    const auto page = fetch(s.fake.origin() + openUrl);
    QVERIFY(page.body.contains("Happy birthday"));
    // The inbox lists what an account received, so the sender's own stays empty.
    QVERIFY(runTask(owner->inbox()).isEmpty());
    QCOMPARE(apiErrorOf(owner->updateMessage(dated.value("id").toString(), payload)),
             QStringLiteral("Delivered. This message can no longer be changed."));
}

// Ada's two stewards accept, one reports and the other objects, and Ada's check-in undoes it. Each
// person has a separate client, since the replies depend on who asks.
void BequoraRoutesTest::stewardsAndStewardships() {
    StandIn s;
    const auto owner = s.account(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
    const auto ann = s.account(QStringLiteral("Ann"), QStringLiteral("ann@example.org"));
    const auto bob = s.account(QStringLiteral("Bob"), QStringLiteral("bob@example.org"));

    // An email is optional for a steward. The invite code in the reply is what links the entry to
    // an account later.
    const JsonMap a = runTask(owner->addSteward(
        QJsonObject{{"name", "Ann"}, {"email", QJsonValue::Null}, {"relationship", "sister"}, {"role", "steward"}}));
    const JsonMap b = runTask(owner->addSteward(QJsonObject{
        {"name", "Bob"}, {"email", "bob@example.org"}, {"relationship", QJsonValue::Null}, {"role", "tiebreaker"}}));
    QCOMPARE(a.value("accepted"), QJsonValue(false));
    QVERIFY(!a.value("invite_code").toString().isEmpty());
    // Bob has not accepted yet, but his entry already takes the single tiebreaker place.
    QCOMPARE(apiErrorOf(owner->addSteward(QJsonObject{{"name", "Cy"}, {"role", "tiebreaker"}})),
             QStringLiteral("You already have a tiebreaker."));

    QCOMPARE(apiErrorOf(ann->acceptStewardship(QStringLiteral("NOPE1234"))),
             QStringLiteral("That invite code is not valid."));
    const JsonMap accepted = runTask(ann->acceptStewardship(a.value("invite_code").toString()));
    const QString profileId = accepted.value("profile_id").toString();
    QVERIFY(!profileId.isEmpty());
    runTask(bob->acceptStewardship(b.value("invite_code").toString()));
    // A code is used up by the first account that accepts it, here Ann's, even if another steward
    // tries it.
    QCOMPARE(apiErrorOf(bob->acceptStewardship(a.value("invite_code").toString())),
             QStringLiteral("This invite code has already been used."));

    JsonMap profile = runTask(owner->profile());
    QCOMPARE(profile.value("protected"), QJsonValue(true));
    for (const QJsonValue &st : profile.value("stewards").toArray())
        QCOMPARE(st.toObject().value("accepted"), QJsonValue(true));

    const JsonList mine = runTask(ann->stewardships());
    QCOMPARE(mine.size(), 1);
    QCOMPARE(mine.first().value("owner_name").toString(), QStringLiteral("Ada"));
    QCOMPARE(mine.first().value("role").toString(), QStringLiteral("steward"));
    // The list shows whose stewards the account is among; an owner is not a steward of her own
    // profile.
    QVERIFY(runTask(owner->stewardships()).isEmpty());

    JsonMap detail = runTask(ann->stewardship(profileId));
    QCOMPARE(detail.value("status").toString(), QStringLiteral("active"));
    QCOMPARE(detail.value("threshold"), QJsonValue(2));

    // With a threshold of 2, one report opens the verification but does not settle it.
    detail = runTask(
        ann->attest(profileId, QJsonObject{{"kind", "report"}, {"reason", "death"}, {"note", "Hospital called"}}));
    QCOMPARE(detail.value("status").toString(), QStringLiteral("verification"));
    // A single objection is enough to turn the verification into a dispute.
    detail = runTask(bob->attest(profileId, QJsonObject{{"kind", "object"}}));
    QCOMPARE(detail.value("status").toString(), QStringLiteral("disputed"));
    // Ann is a plain steward; the deciding role belongs to Bob. The failed call leaves detail as
    // Bob's objection returned it, which the audit check below relies on.
    QCOMPARE(apiErrorOf(ann->attest(profileId, QJsonObject{{"kind", "tiebreak_reject"}})),
             QStringLiteral("Only the tiebreaker can decide."));
    QCOMPARE(detail.value("audit").toArray().first().toObject().value("action").toString(), QStringLiteral("objected"));

    // The owner's check-in cancels everything.
    const JsonMap checkin = runTask(owner->checkin());
    QVERIFY(checkin.value("notice").toString().contains(QStringLiteral("cancelled")));
    QCOMPARE(runTask(owner->profile()).value("status").toString(), QStringLiteral("active"));

    // Removal goes by the id of the steward entry, not of Ann's account, and ends her access
    // although she had accepted.
    runTask(owner->removeSteward(a.value("id").toString()));
    QCOMPARE(apiErrorOf(ann->stewardship(profileId)), QStringLiteral("You are not a steward for this bequora."));
    // Bob alone is left, one steward against a threshold of 2, so the profile no longer counts as
    // protected.
    QCOMPARE(runTask(owner->profile()).value("protected"), QJsonValue(false));
}

// Carries one memory from journal entry to story to answered question, then withdraws it step by
// step until nothing is left.
void BequoraRoutesTest::journalStoriesAndAsk() {
    StandIn s;
    const auto api = s.account(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));

    const JsonMap entry =
        runTask(api->createJournal(QStringLiteral("I remember the lighthouse keeper who taught me to fish."), true, 5));
    const QString id = entry.value("id").toString();
    QCOMPARE(entry.value("mood_score"), QJsonValue(5));
    QCOMPARE(entry.value("feeds_bequora"), QJsonValue(true));
    QCOMPARE(entry.value("thread").toArray().size(), 1);
    QCOMPARE(entry.value("thread").toArray().first().toObject().value("role").toString(), QStringLiteral("guide"));

    const JsonMap replied = runTask(api->replyJournal(id, QStringLiteral("His name was Tom.")));
    // The entry starts with one turn by the guide; a reply adds the writer's turn and one more,
    // giving 3.
    QCOMPARE(replied.value("thread").toArray().size(), 3);
    QCOMPARE(runTask(api->updateJournal(id, QJsonObject{{"feeds_bequora", false}})).value("feeds_bequora"),
             QJsonValue(false));
    const JsonList journal = runTask(api->journal());
    QCOMPARE(journal.size(), 1);

    // Making a story works although the entry was just taken out of the feed. The body must hold
    // the later reply too, not just the first text.
    const JsonMap story = runTask(api->journalToStory(id, QStringLiteral("The lighthouse")));
    QCOMPARE(story.value("source").toString(), QStringLiteral("journal"));
    QVERIFY(story.value("body_text").toString().contains(QStringLiteral("His name was Tom.")));

    const JsonMap answer = runTask(api->ask(QStringLiteral("Who taught you to fish?")));
    QCOMPARE(answer.value("answerable"), QJsonValue(true));
    QCOMPARE(answer.value("statements").toArray().first().toObject().value("title").toString(),
             QStringLiteral("The lighthouse"));
    const JsonMap none = runTask(api->ask(QStringLiteral("What was your first car?")));
    QCOMPARE(none.value("answerable"), QJsonValue(false));

    const QString storyId = story.value("id").toString();
    const JsonMap changed = runTask(api->updateStory(
        storyId, QJsonObject{{"title", "The lighthouse keeper"}, {"year", 1961}, {"include_in_bequora", false}}));
    QCOMPARE(changed.value("year"), QJsonValue(1961));
    // The same question that was answerable above no longer is: the one story has been excluded,
    // and the entry behind it had its feed switched off earlier.
    QCOMPARE(runTask(api->ask(QStringLiteral("Who taught you to fish?"))).value("answerable"), QJsonValue(false));
    // The story goes first and the entry after it, which shows that deleting a story leaves its
    // journal entry in place.
    runTask(api->deleteStory(storyId));
    QVERIFY(runTask(api->stories()).isEmpty());
    runTask(api->deleteJournal(id));
    QVERIFY(runTask(api->journal()).isEmpty());
    QCOMPARE(apiErrorOf(api->deleteJournal(id)), QStringLiteral("Journal entry not found."));
}

void BequoraRoutesTest::mediaReflection() {
    StandIn s;
    const auto api = s.account(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
    // Four escaped bytes and eight characters make the 12. The space after \xe0 ends that escape.
    const QByteArray jpeg("\xff\xd8\xff\xe0 a photo", 12);

    const JsonMap uploaded =
        runTask(api->uploadMedia(UploadBlob(jpeg, QStringLiteral("lake.jpg"), QStringLiteral("image/jpeg"))));
    const QString mediaId = uploaded.value("id").toString();
    QCOMPARE(uploaded.value("kind").toString(), QStringLiteral("image"));
    QCOMPARE(fetch(uploaded.value("url").toString()).body, jpeg);

    const JsonMap first = runTask(api->mediaQuestions(mediaId));
    QCOMPARE(first.value("questions").toArray().size(), 3);
    // Without a year and a place the service still offers three questions and a title, but asks
    // for both.
    QCOMPARE(first.value("needs_when_where"), QJsonValue(true));
    QVERIFY(!first.value("suggested_title").toString().isEmpty());
    const JsonMap second = runTask(api->mediaQuestions(mediaId, 1969, QStringLiteral("Ogden, Utah")));
    QCOMPARE(second.value("needs_when_where"), QJsonValue(false));
    // The suggestion joins the two given values, place first and then year.
    QCOMPARE(second.value("suggested_title").toString(), QStringLiteral("Ogden, Utah, 1969"));

    // Neither an answer nor a recording is given, so nothing may be saved; the single story
    // counted below confirms that this attempt left none behind.
    QCOMPARE(apiErrorOf(api->saveMediaReflection(QJsonArray{}, std::nullopt, mediaId, QStringLiteral("Lake"))),
             QStringLiteral("Answer at least one question or record your thoughts."));
    const QJsonArray answers{QJsonObject{{"question", "Who is in this picture?"}, {"text", "Ruth, my sister."}}};
    const JsonMap saved = runTask(api->saveMediaReflection(
        answers, UploadBlob("voice", QStringLiteral("answer.m4a"), QStringLiteral("audio/mp4")), mediaId,
        QStringLiteral("Ruth at the lake")));
    QCOMPARE(saved.value("answers").toArray(), answers);
    const JsonList stories = runTask(api->stories());
    QCOMPARE(stories.size(), 1);
    // The saved reflection is listed as a story. The photo becomes its media and the recording its
    // commentary, two separate members that must not be swapped.
    QCOMPARE(stories.first().value("source").toString(), QStringLiteral("media"));
    QCOMPARE(stories.first().value("media").toObject().value("id").toString(), mediaId);
    QCOMPARE(stories.first().value("commentary").toObject().value("kind").toString(), QStringLiteral("audio"));

    QCOMPARE(apiErrorOf(api->mediaQuestions(QStringLiteral("med_unknown"))),
             QStringLiteral("That photo or video could not be found."));
}

void BequoraRoutesTest::refusals() {
    StandIn s;
    // A client with no token still sends its request; the refusal is the service's answer.
    BequoraApi anonymous(std::nullopt, QUrl(s.fake.baseUrl()));
    QCOMPARE(apiErrorOf(anonymous.profile()), QStringLiteral("Not signed in."));
    const auto api = s.account(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
    QCOMPARE(apiErrorOf(api->interview(QStringLiteral("int_missing"))), QStringLiteral("Interview not found."));
    QCOMPARE(apiErrorOf(api->startInterview(QStringLiteral("no-such-chapter"), false)),
             QStringLiteral("Pick one of the chapters."));
    // One lies just under the allowed range of 2 to 5.
    QCOMPARE(apiErrorOf(api->updateProfile(QJsonObject{{"steward_threshold", 1}})),
             QStringLiteral("Between 2 and 5 stewards must agree."));
    // Two settings in one update must both take effect, and the pause shows up as the profile's
    // status.
    const JsonMap paused = runTask(api->updateProfile(QJsonObject{{"paused", true}, {"checkin_interval_days", 90}}));
    QCOMPARE(paused.value("status").toString(), QStringLiteral("paused"));
    QCOMPARE(paused.value("checkin_interval_days"), QJsonValue(90));
}

// The test class has no header, so a runner reaches it through this function. The caller owns the
// object.
std::unique_ptr<QObject> makeBequoraRoutesTest() { return std::make_unique<BequoraRoutesTest>(); }

#include "tst_bequora_routes.moc"
