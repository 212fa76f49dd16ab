// The stand-in's family tree, story match and theme routes, driven through the family
// client: a group with an imported tree, proposed links, "this is me", members who
// share their stories and the matches between them, themes and the historical context.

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

// Both accounts are created with this password, but the clients are built from issued tokens, so
// no test here signs in with it.
const QString kPassword = QStringLiteral("pw-12345678");

// Two person records and one family record. Rose has a birth date and place while Albert has
// neither, so one import shows both filled-in and absent birth details. The slashes mark the
// surname in GEDCOM, and "Rose /Hart/" has to come back as "Rose Hart".
const QString kTree = QStringLiteral("0 HEAD\n"
                                     "0 @I1@ INDI\n1 NAME Rose /Hart/\n1 BIRT\n2 DATE 12 MAR 1931\n2 PLAC Hull\n"
                                     "0 @I2@ INDI\n1 NAME Albert /Hart/\n1 SEX M\n"
                                     "0 @F1@ FAM\n1 HUSB @I2@\n"
                                     "0 TRLR\n");

// Ada owns a family group that Bo is not yet in. Members are destroyed in reverse order, so keep
// the service declared before the clients: they hold its address and must go first.
struct Tree {
    FakeService fake;
    std::unique_ptr<TrackCApi> ada, bo;
    QString boId, groupId;

    // The accounts and tokens come straight from the service object, while the group is made
    // through Ada's client. Bo stays outside it until a test calls addFamilyMember with boId.
    Tree() {
        auto &s = fake.standIn();
        ada = std::make_unique<TrackCApi>(s.issueToken(s.createAccount("Ada", "ada@example.org", kPassword).userId),
                                          QUrl(fake.baseUrl()));
        const standin::Account &b = s.createAccount("Bo", "bo@example.org", kPassword);
        boId = b.userId;
        bo = std::make_unique<TrackCApi>(s.issueToken(b.userId), QUrl(fake.baseUrl()));
        runTask(ada->createFamilyGroup(QStringLiteral("The Harts")));
        // The id is read back from Ada's list, which holds just the group created above. If
        // creation had failed, first() would be called on an empty list, which Qt does not allow.
        groupId = runTask(ada->familyGroups()).first().value("id").toString();
    }

    // Each of Ada and Bo gets one story of their own (through a shared quest).
    void tellStories(const QString &adaText, const QString &boText) {
        // Bo is named as a participant by his share code, so it has to be fetched before the quest
        // can be created.
        const QString code = runTask(bo->myCode()).value("share_code").toString();
        const JsonMap body{{"theme", "The old house"},
                           {"kind", "activity"},
                           {"participants", QJsonArray{QJsonObject{{"share_code", code}}}}};
        const JsonMap created = runTask(ada->createActivity(body));
        const QString quest = created.value("id").toString();
        // Bo is the one participant, so the first invitation in the reply is his. He accepts
        // before he contributes.
        runTask(bo->acceptInvitation(
            created.value("invitations").toArray().first().toObject().value("invite_token").toString()));
        // A fixed time keeps the run independent of the clock. The years the tests look for, such
        // as 1962, come from the words of the stories and not from this date.
        const QDateTime when(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
        runTask(ada->contribute(quest, adaText, when, QString(), std::nullopt));
        runTask(bo->contribute(quest, boText, when, QString(), std::nullopt));
        // This runs after both contributions are in, and once per client, because it gives a story
        // to the person who calls it.
        runTask(ada->groupToMyStory(quest));
        runTask(bo->groupToMyStory(quest));
    }
};

} // namespace

class FamilyGraphRoutesTest : public QObject {
    Q_OBJECT

private slots:
    void treeImportAndLinks();
    void matchesNeedConsentAndFindTheSameYear();
    void themesAndContext();
};

// Imports the same small tree twice: the first time to check what is read from it, the second to
// see people proposed as the same person. After that come claiming a person and the two refusals.
void FamilyGraphRoutesTest::treeImportAndLinks() {
    Tree t;
    const JsonMap group = runTask(t.ada->familyGroups()).first();
    // A new group holds its creator alone, and sharing stories is off until that person agrees.
    // Bo, who has not been added, sees no groups.
    QCOMPARE(group.value("name"), QJsonValue("The Harts"));
    QCOMPARE(group.value("kind"), QJsonValue("birth"));
    QCOMPARE(group.value("members").toArray().size(), 1);
    QCOMPARE(group.value("my_consent").toObject().value("share_stories"), QJsonValue(false));
    QCOMPARE(runTask(t.bo->familyGroups()).size(), 0);

    runTask(t.ada->importGedcom(t.groupId, kTree));
    const JsonList persons = runTask(t.ada->familyPersons(t.groupId));
    QCOMPARE(persons.size(), 2); // the family record is not a person
    QCOMPARE(persons.at(0).value("name"), QJsonValue("Rose Hart"));
    // The full date "12 MAR 1931" is reduced to the number 1931.
    QCOMPARE(persons.at(0).value("birth_year"), QJsonValue(1931));
    QCOMPARE(persons.at(0).value("birth_place"), QJsonValue("Hull"));
    QCOMPARE(persons.at(0).value("source"), QJsonValue("gedcom"));
    // Albert has no birth record, so the key is left out altogether and is not sent as null or 0.
    QVERIFY(!persons.at(1).contains("birth_year"));
    QCOMPARE(runTask(t.ada->personLinks(t.groupId)).size(), 0);

    // The same tree again: each person may be one already there.
    runTask(t.ada->importGedcom(t.groupId, kTree));
    // Importing again yields two proposals, one for each person in the tree.
    const JsonList links = runTask(t.ada->personLinks(t.groupId));
    QCOMPARE(links.size(), 2);
    QCOMPARE(links.at(0).value("a").toObject().value("name"), QJsonValue("Rose Hart"));
    // Rose's pair ranks first. Her record has a birth date and place to compare as well as a name,
    // where Albert's has just a name and a sex.
    QVERIFY(links.at(0).value("probability").toDouble() > links.at(1).value("probability").toDouble());
    runTask(t.ada->reviewLink(t.groupId, links.at(0).value("id").toString(), true));
    QCOMPARE(runTask(t.ada->personLinks(t.groupId)).size(), 1); // only proposed ones are listed

    // The id comes from the list read before the second import, and the check below reads position
    // 0 again. Both rely on the first imported Rose keeping her id and her place at the head of
    // the list.
    const QString rose = persons.at(0).value("id").toString();
    runTask(t.ada->thisIsMe(t.groupId, rose));
    QVERIFY(runTask(t.ada->familyPersons(t.groupId)).at(0).value("linked_user_id").isString());
    // A header and a trailer with no person between them is refused as an error, not accepted as
    // an empty tree. The lambda's captures last until the end of this statement, so outcomeOf has
    // to finish the task before it returns its text.
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await t.ada->importGedcom(t.groupId, "0 HEAD\n0 TRLR\n"); }()),
             QStringLiteral("ApiError: No people were found in that family tree."));
    // Someone outside the group is told that it was not found, not that they may not read it.
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await t.bo->familyPersons(t.groupId); }()),
             QStringLiteral("ApiError: Family group not found."));
}

// Consent is given in two steps, Ada first and then Bo, with matching tried at each stage. A match
// may appear only once both have agreed.
void FamilyGraphRoutesTest::matchesNeedConsentAndFindTheSameYear() {
    Tree t;
    // Both texts name 1962 and Mill Lane, which gives the matcher a shared year and place.
    t.tellStories(QStringLiteral("In 1962 we moved to the house on Mill Lane."),
                  QStringLiteral("I was six in 1962 when we packed up for Mill Lane."));
    runTask(t.ada->addFamilyMember(t.groupId, t.boId));
    QCOMPARE(runTask(t.bo->familyGroups()).size(), 1);
    // Belonging to the group is not enough: the person who asks for matches must have agreed to
    // share first.
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await t.ada->matchStories(t.groupId); }()),
             QStringLiteral("ApiError: Agree to share your stories with this family first."));
    runTask(t.ada->familyConsent(t.groupId, true));
    runTask(t.ada->matchStories(t.groupId));
    QCOMPARE(runTask(t.ada->storyMatches(t.groupId)).size(), 0); // Bo has not agreed

    // Consent belongs to the person, so Bo gives his own, and my_consent shows the caller's
    // answer.
    runTask(t.bo->familyConsent(t.groupId, true));
    QCOMPARE(runTask(t.bo->familyGroups()).first().value("my_consent").toObject().value("share_stories"),
             QJsonValue(true));
    runTask(t.ada->matchStories(t.groupId));
    runTask(t.ada->matchStories(t.groupId)); // found once
    // Ada ran the matching but Bo reads the result, so a match is visible to the other member too.
    const JsonList matches = runTask(t.bo->storyMatches(t.groupId));
    QCOMPARE(matches.size(), 1);
    const QJsonArray stories = matches.first().value("stories").toArray();
    QCOMPARE(stories.size(), 2);
    QCOMPARE(stories.at(0).toObject().value("author"), QJsonValue("Ada"));
    QCOMPARE(stories.at(1).toObject().value("year"), QJsonValue(1962));
    QVERIFY(!stories.at(1).toObject().value("passages").toArray().isEmpty());
    // The key with a leading underscore must not reach the client.
    QVERIFY(!matches.first().contains("_key"));
    const QJsonObject difference = matches.first().value("differences").toArray().first().toObject();
    QCOMPARE(difference.value("status"), QJsonValue("open"));

    // Bo clarifies and Ada reads the new status, which shows that a difference is one shared
    // record and not a copy for each reader.
    runTask(t.bo->clarifyDifference(difference.value("id").toString(), QStringLiteral("It was spring.")));
    const QJsonObject settled =
        runTask(t.ada->storyMatches(t.groupId)).first().value("differences").toArray().first().toObject();
    QCOMPARE(settled.value("status"), QJsonValue("clarified"));
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await t.ada->dismissDifference("dif_nope"); }()),
             QStringLiteral("ApiError: Difference not found."));
}

// The two texts are chosen to give different themes: dancing for Ada, a night shift for Bo. That
// lets the test show that extraction reads the caller's own stories.
void FamilyGraphRoutesTest::themesAndContext() {
    Tree t;
    t.tellStories(QStringLiteral("In 1969 we danced all night at the Palais."),
                  QStringLiteral("Dad worked the night shift at the factory."));
    // Listing themes does not look for them; the list stays empty until extractThemes runs.
    QCOMPARE(runTask(t.ada->themes()).size(), 0);
    const JsonList found = runTask(t.ada->extractThemes());
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().value("name"), QJsonValue("Music and dancing"));
    QCOMPARE(found.first().value("status"), QJsonValue("proposed"));
    QVERIFY(!found.first().contains("_rule"));
    const QString id = found.first().value("id").toString();
    // The theme is both renamed and confirmed, so the next extraction could undo either change. It
    // must find the same theme again without adding a second one or restoring "Music and dancing".
    runTask(t.ada->updateTheme(id, QStringLiteral("Dancing days"), QStringLiteral("confirmed")));
    const JsonList again = runTask(t.ada->extractThemes()); // keeps what the user said
    QCOMPARE(again.size(), 1);
    QCOMPARE(again.first().value("name"), QJsonValue("Dancing days"));
    QCOMPARE(again.first().value("status"), QJsonValue("confirmed"));
    // No name is passed here, so the status alone is what gets refused.
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await t.ada->updateTheme(id, std::nullopt, "maybe"); }()),
             QStringLiteral("ApiError: \"status\" must be proposed, confirmed or rejected."));
    QCOMPARE(runTask(t.bo->extractThemes()).first().value("name"), QJsonValue("Hard work"));

    // One item comes back, for Ada's story, and its title is the theme the quest was created with.
    const QJsonArray items = runTask(t.ada->historicalContext()).value("items").toArray();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().toObject().value("story_title"), QJsonValue("The old house"));
    bool moon = false;
    // The context may hold several events in no promised order, so the loop accepts a 1969 entry
    // at any position.
    for (const QJsonValue &e : items.first().toObject().value("context").toArray())
        moon = moon || e.toObject().value("year") == QJsonValue(1969);
    QVERIFY(moon);
}

// This supplies main() for a test program of its own. The moc file has to be included below
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(FamilyGraphRoutesTest)
#include "tst_family_graph_routes.moc"
