// The stand-in's memory support, look back, memory game, wellbeing and caring routes,
// driven through the family client: settings and the roles they give to others, who
// may read or add what, the deck, recognition, the game, the simple view's curation
// and the wellbeing report.

#include "fake_service.h"
#include "family/track_c_api.h"
#include "support/run_task.h"
#include "support/web_outcome.h"
#include "told_story.h"

#include <QJsonArray>
#include <QTest>

using standin::FakeService;
using testsupport::outcomeOf;
using testsupport::runTask;

namespace {

// Shared by the three accounts; the clients are given tokens and do not sign in with it.
const QString kPassword = QStringLiteral("pw-12345678");
// One refusal covers care wishes, the caregiver summary, adding a memory and looking back, so the
// message does not say which role is lacking.
const QString kNotAllowed = QStringLiteral("ApiError: They have not asked you to help with this.");

// Ada names Bo her caregiver and one who may add memories of her, and Cy as the one who
// receives her care wishes.
struct Carers {
    // Declared ahead of the clients, which hold its address, so that it is destroyed after them.
    FakeService fake;
    std::unique_ptr<TrackCApi> ada, bo, cy;
    // Ada's id tells the other clients whose data to ask for, and Bo's id is what Ada's settings
    // name him by. Cy needs none, as the settings name Cy by email.
    QString adaId, boId;

    // Creates the three accounts but gives out no roles. That is left to appoint(), so a test can
    // also check what is refused beforehand.
    Carers() {
        auto &s = fake.standIn();
        const standin::Account &a = s.createAccount("Ada", "ada@example.org", kPassword);
        const standin::Account &b = s.createAccount("Bo", "bo@example.org", kPassword);
        adaId = a.userId;
        boId = b.userId;
        ada = std::make_unique<TrackCApi>(s.issueToken(a.userId), QUrl(fake.baseUrl()));
        bo = std::make_unique<TrackCApi>(s.issueToken(b.userId), QUrl(fake.baseUrl()));
        cy = std::make_unique<TrackCApi>(s.issueToken(s.createAccount("Cy", "cy@example.org", kPassword).userId),
                                         QUrl(fake.baseUrl()));
        // The stand-in knows an account's data from its first signed-in request.
        for (TrackCApi *api : {ada.get(), bo.get(), cy.get()}) runTask(api->myCode());
    }

    // Reads the current permissions, changes two entries and sends the whole object back, so the
    // other permissions go back as they were. Bo is named by user id and Cy by email address,
    // which exercises both ways of naming a helper.
    void appoint() {
        JsonMap permissions = runTask(ada->memorySettings()).value("incapacity_permissions").toObject();
        permissions.insert("family_corpus_user_ids", QJsonArray{boId});
        permissions.insert("care_wishes_recipients", QJsonArray{"cy@example.org"});
        const JsonMap changes{{"caregiver_user_ids", QJsonArray{boId}},
                              {"care_wishes", "Music in the mornings, please."},
                              {"reminiscence_enabled", true},
                              {"incapacity_permissions", permissions}};
        runTask(ada->updateMemorySettings(changes));
    }
};

} // namespace

// Each test builds its own Carers, so settings, roles and stories from one test do not reach the
// next and the slots do not depend on their order.
class FamilyMemoryRoutesTest : public QObject {
    Q_OBJECT

private slots:
    void settingsStartPlainAndChangeWhole();
    void rolesFollowTheSettings();
    void lookBackRecognitionAndFamilyMemories();
    void memoryGame();
    void curationShapesTheSimpleView();
    void wellbeingNeedsConsent();
};

// Checks the starting values, then that an update changes what it names and nothing else, and that
// a refused update changes nothing.
void FamilyMemoryRoutesTest::settingsStartPlainAndChangeWhole() {
    Carers c;
    const JsonMap first = runTask(c.ada->memorySettings());
    QCOMPARE(first.value("phase"), QJsonValue("active"));
    QCOMPARE(first.value("effective").toObject().value("incapacity_attested"), QJsonValue(false));
    QVERIFY(first.value("incapacity_permissions").isObject());

    const JsonMap changed = runTask(c.ada->updateMemorySettings(JsonMap{{"cognitive_consent", true}}));
    QCOMPARE(changed.value("cognitive_consent"), QJsonValue(true));
    QCOMPARE(changed.value("phase"), QJsonValue("active")); // the rest stays
    // One known setting and one unknown. The error names the unknown one, and the read below shows
    // that the known one was not saved either.
    const JsonMap mixed{{"health_device_only", true}, {"colour", "blue"}};
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await c.ada->updateMemorySettings(mixed); }()),
             QStringLiteral("ApiError: Unknown setting \"colour\"."));
    QCOMPARE(runTask(c.ada->memorySettings()).value("health_device_only"), QJsonValue(false)); // all or nothing
    // The effective values can be read in the settings but not written through them.
    const JsonMap effective{{"effective", QJsonObject{{"incapacity_attested", true}}}};
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await c.ada->updateMemorySettings(effective); }()),
             QStringLiteral("ApiError: \"effective\" is set by your stewards, not here."));

    // The phase is set through a call of its own, yet both the view configuration and the settings
    // must report the new value.
    runTask(c.ada->setPhase(QStringLiteral("supported")));
    QCOMPARE(runTask(c.ada->uiConfig()).value("phase"), QJsonValue("supported"));
    QCOMPARE(runTask(c.ada->memorySettings()).value("phase"), QJsonValue("supported"));
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await c.ada->setPhase("asleep"); }()),
             QStringLiteral("ApiError: \"phase\" must be active or supported."));
}

// Starts before any appointment, so the refusals come first, and then checks what each role opens
// up.
void FamilyMemoryRoutesTest::rolesFollowTheSettings() {
    Carers c;
    QCOMPARE(runTask(c.bo->caringFor()).size(), 0);
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await c.bo->careWishes(c.adaId); }()), kNotAllowed);
    c.appoint();

    const JsonList boCares = runTask(c.bo->caringFor());
    QCOMPARE(boCares.size(), 1);
    QCOMPARE(boCares.first().value("user_id"), QJsonValue(c.adaId));
    QCOMPARE(boCares.first().value("name"), QJsonValue("Ada"));
    // Bo holds two roles from two separate settings. Arrays compare in order, so caregiver has to
    // come first.
    QCOMPARE(boCares.first().value("roles"), QJsonValue(QJsonArray{"caregiver", "family_corpus"}));
    QCOMPARE(boCares.first().value("reminiscence_active"), QJsonValue(true));
    QCOMPARE(boCares.first().value("incapacity_attested"), QJsonValue(false));
    // Cy was named by email alone and must still be recognised by the signed-in account.
    QCOMPARE(runTask(c.cy->caringFor()).first().value("roles"), QJsonValue(QJsonArray{"care_wishes"}));

    // Care wishes can be read by the named recipient and also by the caregiver.
    QCOMPARE(runTask(c.cy->careWishes(c.adaId)).value("care_wishes"), QJsonValue("Music in the mornings, please."));
    QCOMPARE(runTask(c.bo->careWishes(c.adaId)).value("care_wishes"), QJsonValue("Music in the mornings, please."));
    const JsonMap summary = runTask(c.bo->caregiverSummary(c.adaId));
    QVERIFY(summary.value("privacy").isString());
    QVERIFY(summary.value("disclaimer").isString());
    // Receiving the care wishes does not open the caregiver summary.
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await c.cy->caregiverSummary(c.adaId); }()), kNotAllowed);
}

// Rose is named in Ada's story and again in Bo's memory, so the recognition step can show both
// sources side by side.
void FamilyMemoryRoutesTest::lookBackRecognitionAndFamilyMemories() {
    Carers c;
    c.appoint();
    testsupport::tellStory(*c.ada, *c.bo, QStringLiteral("In 1958 Rose and I worked at the mill."),
                           QStringLiteral("The mill"));
    // Bo may add this because appoint() put him among the family contributors; Cy was not, and is
    // refused just below.
    runTask(c.bo->addFamilyMemory(c.adaId, QStringLiteral("Ada and Rose sang all the way home.")));
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await c.cy->addFamilyMemory(c.adaId, "Hello"); }()),
             kNotAllowed);

    const QJsonArray cards = runTask(c.bo->reminiscence(c.adaId)).value("cards").toArray();
    // One card, made from Ada's story. The memory Bo added does not become a card of its own.
    QCOMPARE(cards.size(), 1);
    QCOMPARE(cards.first().toObject().value("title"), QJsonValue("The mill"));
    QCOMPARE(cards.first().toObject().value("story_ids").toArray().size(), 1);
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await c.cy->reminiscence(c.adaId); }()), kNotAllowed);

    // Three bytes stand for the recording. The clip is saved against the card's title and the
    // first story id on it.
    const UploadBlob clip(QByteArray("AAC"), QStringLiteral("look.m4a"), QStringLiteral("audio/mp4"));
    const JsonMap saved = runTask(
        c.ada->reminiscenceRecord(c.adaId, QStringLiteral("The mill"),
                                  cards.first().toObject().value("story_ids").toArray().first().toString(), clip));
    QCOMPARE(saved.value("capacity_state"), QJsonValue("capable"));

    const JsonMap rose = runTask(c.ada->recognition(c.adaId, QStringLiteral("Rose")));
    // Ada's own words and the family's are kept apart: one entry from her story, and one from Bo
    // that is labelled with his name.
    QCOMPARE(rose.value("heading"), QJsonValue("What you've said about Rose"));
    QCOMPARE(rose.value("empty"), QJsonValue(false));
    QCOMPARE(rose.value("your_words").toArray().size(), 1);
    const QJsonArray family = rose.value("family_contributions").toArray();
    QCOMPARE(family.size(), 1);
    QCOMPARE(family.first().toObject().value("label"), QJsonValue("From Bo"));
    // A name nobody has mentioned is a normal answer with the empty flag set, not an error.
    QCOMPARE(runTask(c.ada->recognition(c.adaId, QStringLiteral("Walter"))).value("empty"), QJsonValue(true));
}

// One question is carried through another person's attempt, a wrong answer and a right one.
void FamilyMemoryRoutesTest::memoryGame() {
    Carers c;
    // The game needs a year from the player's own stories, and at this point Ada has told none.
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await c.ada->recallNext(); }()),
             QStringLiteral("ApiError: Tell a story with a year in it first — the game asks about your own stories."));
    // 1974 is the only year in Ada's stories, so the right answer is known in advance.
    testsupport::tellStory(*c.ada, *c.bo, QStringLiteral("We moved to Leeds in 1974, in the snow."));
    const JsonMap question = runTask(c.ada->recallNext());
    QVERIFY(question.value("question").toString().startsWith("In which year?"));
    // The choices are strings, so the year is compared as text. The right one must be among the
    // three offered.
    QVERIFY(question.value("choices").toArray().contains("1974"));
    QCOMPARE(question.value("choices").toArray().size(), 3);
    const QString attempt = question.value("attempt_id").toString();
    // An attempt belongs to the person who was asked. Bo is told it has gone, and his try does not
    // use it up, since Ada answers it next.
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await c.bo->recallAnswer(attempt, "1974"); }()),
             QStringLiteral("ApiError: That question has gone; try another one."));
    // A wrong answer is not an error: the reply gives the right year and shows the story it came
    // from.
    const JsonMap wrong = runTask(c.ada->recallAnswer(attempt, QStringLiteral("1970")));
    QCOMPARE(wrong.value("correct"), QJsonValue(false));
    QCOMPARE(wrong.value("answer"), QJsonValue("1974"));
    QVERIFY(wrong.value("reveal").toObject().value("text").toString().contains("Leeds"));
    // The same attempt can be answered again, and spaces around the year are ignored.
    QCOMPARE(runTask(c.ada->recallAnswer(attempt, QStringLiteral(" 1974 "))).value("correct"), QJsonValue(true));
}

// Follows one story through both decisions, checking Ada's prompts and the cards Bo sees.
void FamilyMemoryRoutesTest::curationShapesTheSimpleView() {
    Carers c;
    c.appoint();
    testsupport::tellStory(*c.ada, *c.bo, QStringLiteral("Our first car was a green van."), QStringLiteral("The van"));
    const QJsonArray prompts = runTask(c.ada->uiConfig()).value("ui").toObject().value("curation_prompts").toArray();
    // A story that Ada has not decided on yet brings up one prompt.
    QCOMPARE(prompts.size(), 1);
    QCOMPARE(prompts.first().toObject().value("title"), QJsonValue("The van"));
    const QString story = prompts.first().toObject().value("story_id").toString();
    // The reply to the decision already carries the updated view, so the prompt is gone without a
    // second request.
    const JsonMap after = runTask(c.ada->curate(story, false));
    QCOMPARE(after.value("ui").toObject().value("curation_prompts").toArray().size(), 0); // decided
    QCOMPARE(runTask(c.bo->reminiscence(c.adaId)).value("cards").toArray().size(), 0);    // left out
    // Leaving a story out can be undone: choosing to keep it brings the card back.
    runTask(c.ada->curate(story, true));
    QCOMPARE(runTask(c.bo->reminiscence(c.adaId)).value("cards").toArray().size(), 1);
    // An id that matches no story is an error and is not silently ignored.
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await c.ada->curate("sto_none", true); }()),
             QStringLiteral("ApiError: Story not found."));
}

// Follows the status from no_data, through building_baseline, to ok. Consent comes first, because
// without it a run is refused.
void FamilyMemoryRoutesTest::wellbeingNeedsConsent() {
    Carers c;
    // Reading the report without consent is allowed and says that there is no data; starting a run
    // is what gets refused.
    QCOMPARE(runTask(c.ada->cognitive()).value("current").toObject().value("status"), QJsonValue("no_data"));
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await c.ada->cognitiveRun(); }()),
             QStringLiteral("ApiError: Turn on \"Notice changes in my recordings\" first."));
    runTask(c.ada->updateMemorySettings(JsonMap{{"cognitive_consent", true}}));
    const JsonMap learning = runTask(c.ada->cognitive()).toObject();
    // Consent alone moves the status on. While the baseline is being built, the report says until
    // when.
    QCOMPARE(learning.value("current").toObject().value("status"), QJsonValue("building_baseline"));
    QVERIFY(learning.value("current").toObject().value("baseline_until").isString());
    QVERIFY(!learning.value("disclaimer").toString().isEmpty());

    // A run leaves one prompt for Ada, and answering it takes it off the list.
    runTask(c.ada->cognitiveRun());
    const QJsonArray prompts = runTask(c.ada->cognitive()).value("prompts").toArray();
    QCOMPARE(prompts.size(), 1);
    runTask(c.ada->respondCognitivePrompt(prompts.first().toObject().value("id").toString(), QStringLiteral("yes")));
    QCOMPARE(runTask(c.ada->cognitive()).value("prompts").toArray().size(), 0);

    // Three more stories, numbered 0 to 2 so that their texts differ, are enough to move the
    // status from building_baseline to ok.
    for (int i = 0; i < 3; ++i)
        testsupport::tellStory(*c.ada, *c.bo,
                               QStringLiteral("Another long memory of the allotment, number %1.").arg(i));
    const QJsonObject current = runTask(c.ada->cognitive()).value("current").toObject();
    QCOMPARE(current.value("status"), QJsonValue("ok"));
    // The score has to be a JSON number, not text or null; its size is left open.
    QVERIFY(current.value("channels").toObject().value("engagement").toObject().value("score").isDouble());
}

// Gives this file its own main(); the moc output included below belongs to the Q_OBJECT class
// above.
QTEST_MAIN(FamilyMemoryRoutesTest)
#include "tst_family_memory_routes.moc"
