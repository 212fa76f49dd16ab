// The stand-in's family health routes, driven through the family client: mentions
// found in the user's stories (relative, condition, negation, age at onset), review,
// conflicts, coded uploads, sharing rules and what a relative then reads, and the
// export.

#include "fake_service.h"
#include "family/on_device_health.h"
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

// The password is needed to create the accounts; the clients below use issued tokens instead.
const QString kPassword = QStringLiteral("pw-12345678");

// Ada tells stories and owns the health data, and Bo is the relative who may be allowed to read
// it. The service is declared first so that it outlives the clients pointing at it.
struct Relatives {
    FakeService fake;
    std::unique_ptr<TrackCApi> ada, bo;
    // Bo's client needs this id to ask for what Ada shares.
    QString adaId;

    Relatives() {
        auto &s = fake.standIn();
        const standin::Account &a = s.createAccount("Ada", "ada@example.org", kPassword);
        adaId = a.userId;
        ada = std::make_unique<TrackCApi>(s.issueToken(a.userId), QUrl(fake.baseUrl()));
        bo = std::make_unique<TrackCApi>(s.issueToken(s.createAccount("Bo", "bo@example.org", kPassword).userId),
                                         QUrl(fake.baseUrl()));
    }

    // Returns the first of Ada's observations with this relation and negation. It asks the service
    // again on each call, so a status changed by a review shows up in the next lookup. With no
    // match it returns an empty map, whose id reads as an empty string, so a missing mention shows
    // up as a failed comparison and not a crash.
    JsonMap observationOf(const QString &relation, bool negated) {
        for (const QJsonValue &v : runTask(ada->healthObservations()).value("observations").toArray())
            if (v.toObject().value("relation") == relation && v.toObject().value("negated").toBool() == negated)
                return v.toObject();
        return {};
    }
};

} // namespace

// Qt Test pairs a test with its rows by name: the slot ending in _data runs first, then
// mentionsFoundInStories runs once for each row. Renaming one means renaming the other.
class FamilyHealthRoutesTest : public QObject {
    Q_OBJECT

private slots:
    void mentionsFoundInStories_data();
    void mentionsFoundInStories();
    void reviewConflictsAndCodedUploads();
    void sharingRules();
    void codedOnTheDeviceReviewedAndShared();
};

// Each row is a single sentence, because the test compares the quote with the whole story. Rows
// with an empty relation expect no observation, and their other columns are not looked at.
void FamilyHealthRoutesTest::mentionsFoundInStories_data() {
    QTest::addColumn<QString>("story");
    QTest::addColumn<QString>("relation"); // empty: nothing found
    QTest::addColumn<QString>("conceptName");
    QTest::addColumn<bool>("negated");
    QTest::addColumn<int>("age"); // -1: none
    // The age comes from "at 52". The sister at the end of the sentence must not produce a second
    // observation.
    QTest::newRow("mother, age") << "My mother had diabetes at 52, like her sister."
                                 << "mother"
                                 << "Diabetes mellitus" << false << 52;
    // A denied condition is still recorded, marked as negated. The everyday "heart attack" has to
    // come back under its clinical name.
    QTest::newRow("grandad, negated") << "Grandad never had a heart attack, whatever they say."
                                      << "grandfather"
                                      << "Myocardial infarction" << true << -1;
    // "My mother's mother" must be read as one relation. Stopping at the first word would wrongly
    // give the stroke to the mother.
    QTest::newRow("maternal grandmother") << "My mother's mother had a stroke at age 80."
                                          << "maternal_grandmother"
                                          << "Cerebrovascular accident" << false << 80;
    QTest::newRow("self") << "I have had asthma since school."
                          << "self"
                          << "Asthma" << false << -1;
    // The last two rows each lack one half: here a condition without a relative, below a relative
    // without a condition. Neither may be recorded.
    QTest::newRow("no relative") << "The neighbour's dog had diabetes."
                                 << ""
                                 << "" << false << -1;
    QTest::newRow("no condition") << "My mother loved the seaside every summer."
                                  << ""
                                  << "" << false << -1;
}

void FamilyHealthRoutesTest::mentionsFoundInStories() {
    QFETCH(QString, story);
    QFETCH(QString, relation);
    QFETCH(QString, conceptName);
    QFETCH(bool, negated);
    QFETCH(int, age);
    // New accounts for each row, so the count below includes nothing found in an earlier row.
    Relatives r;
    testsupport::tellStory(*r.ada, *r.bo, story);
    runTask(r.ada->extractHealth());
    runTask(r.ada->extractHealth()); // found once
    const JsonMap set = runTask(r.ada->healthObservations());
    QVERIFY(set.value("disclaimer").toString().startsWith("Not a diagnosis."));
    const QJsonArray found = set.value("observations").toArray();
    // Exactly one observation is expected after two extractions, or none for the rows with an
    // empty relation.
    QCOMPARE(found.size(), relation.isEmpty() ? 0 : 1);
    if (relation.isEmpty()) return;
    const QJsonObject o = found.first().toObject();
    QCOMPARE(o.value("relation").toString(), relation);
    QCOMPARE(o.value("concept").toString(), conceptName);
    QCOMPARE(o.value("negated").toBool(), negated);
    QCOMPARE(o.value("status"), QJsonValue("pending"));
    // An unknown age means the key is absent, so presence is checked before the value.
    QCOMPARE(o.contains("age_at_onset"), age >= 0);
    if (age >= 0) QCOMPARE(o.value("age_at_onset"), QJsonValue(age));
    // The quote is the sentence the mention was found in, which for these one-sentence stories is
    // the full text.
    QCOMPARE(o.value("source").toObject().value("quote"), QJsonValue(story));
    QVERIFY(!o.contains("_key"));
}

// Follows Ada's observations through a conflict, a review and an upload. The counts build on each
// other, so an added story or mention changes the later numbers.
void FamilyHealthRoutesTest::reviewConflictsAndCodedUploads() {
    Relatives r;
    testsupport::tellStory(*r.ada, *r.bo, QStringLiteral("Mum had diabetes. Dad did not have diabetes."));
    testsupport::tellStory(*r.ada, *r.bo, QStringLiteral("Mum didn't have diabetes, I think."));
    runTask(r.ada->extractHealth());
    // The first story gives two observations, Mum with diabetes and Dad without. The second adds
    // Mum without it, which makes three.
    QCOMPARE(runTask(r.ada->healthObservations()).value("observations").toArray().size(), 3);
    const QJsonArray conflicts = runTask(r.ada->healthConflicts()).value("conflicts").toArray();
    // Dad is mentioned just once, so his denial conflicts with nothing.
    QCOMPARE(conflicts.size(), 1); // Mum: had and did not have
    QCOMPARE(conflicts.first().toObject().value("status"), QJsonValue("open"));
    QCOMPARE(conflicts.first().toObject().value("observations").toArray().size(), 2);
    runTask(r.ada->resolveConflict(conflicts.first().toObject().value("id").toString()));
    // A resolved conflict stays in the list with a new status; it is not removed.
    QCOMPARE(runTask(r.ada->healthConflicts()).value("conflicts").toArray().first().toObject().value("status"),
             QJsonValue("resolved"));

    // Mum now has two observations, one for each side of the conflict. The negated flag picks the
    // one saying that she had diabetes.
    const QString id = r.observationOf("mother", false).value("id").toString();
    runTask(r.ada->reviewObservation(id, QStringLiteral("confirmed")));
    QCOMPARE(r.observationOf("mother", false).value("status"), QJsonValue("confirmed"));
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await r.ada->reviewObservation(id, "maybe"); }()),
             QStringLiteral("ApiError: \"status\" must be pending, confirmed or rejected."));

    // An upload coded elsewhere carries the concept and a position in the story, but none of the
    // story's words. Positions 4 to 10 span six characters, the length of "Asthma".
    const QList<JsonBody> coded{JsonBody{{"relation", "father"},
                                         {"entity_type", "condition"},
                                         {"concept", "Asthma"},
                                         {"category", "respiratory"},
                                         {"snomed", "195967001"},
                                         {"confidence", 0.8},
                                         {"negated", false},
                                         {"deceased", false},
                                         {"story_id", "s-1"},
                                         {"char_start", 4},
                                         {"char_end", 10}}};
    runTask(r.ada->uploadCodedHealth(coded));
    // Dad's diabetes is negated, so asking for a father who is not negated finds the uploaded
    // asthma.
    const QJsonObject uploaded = r.observationOf("father", false);
    QCOMPARE(uploaded.value("concept"), QJsonValue("Asthma"));
    // With no text uploaded there is nothing to quote, and the key is present with a null value.
    QCOMPARE(uploaded.value("source").toObject().value("quote"), QJsonValue(QJsonValue::Null));
    // Three from the stories plus the one uploaded.
    QCOMPARE(runTask(r.ada->healthObservations()).value("observations").toArray().size(), 4);
}

// Tries Bo's access in turn with no rule, a rule that does not apply yet, a rule that applies now,
// and that rule deleted.
void FamilyHealthRoutesTest::sharingRules() {
    Relatives r;
    testsupport::tellStory(*r.ada, *r.bo, QStringLiteral("My father had a heart attack at 60. Mum had asthma."));
    runTask(r.ada->extractHealth());
    // Both observations are confirmed, so that later the category filter is what keeps the asthma
    // from Bo.
    runTask(r.ada->reviewObservation(r.observationOf("father", false).value("id").toString(), "confirmed"));
    runTask(r.ada->reviewObservation(r.observationOf("mother", false).value("id").toString(), "confirmed"));
    // With no rule in force Bo gets an error and not an empty list.
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await r.bo->healthSharedWithMe(r.adaId); }()),
             QStringLiteral("ApiError: Nothing is shared with you."));

    // This rule waits for the recipient to reach 40, so creating it must not open anything to Bo
    // yet.
    const JsonMap later{{"name", "For the grandchildren"},
                        {"recipients", QJsonArray{QJsonObject{{"email", "bo@example.org"}}}},
                        {"trigger", "recipient_age"},
                        {"recipient_age", 40},
                        {"include_categories", QJsonValue::Null},
                        {"exclude_categories", QJsonValue::Null},
                        {"heritable_only", true}};
    runTask(r.ada->createHealthPolicy(later));
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await r.bo->healthSharedWithMe(r.adaId); }()),
             QStringLiteral("ApiError: Nothing is shared with you.")); // not yet

    const JsonMap now{{"name", "My heart history for my children"},
                      {"recipients", QJsonArray{QJsonObject{{"email", "BO@example.org"}}}},
                      {"trigger", "now"},
                      {"include_categories", QJsonArray{"cardiac"}},
                      {"exclude_categories", QJsonArray{"substance_use"}},
                      {"heritable_only", true}};
    runTask(r.ada->createHealthPolicy(now));
    const JsonList rules = runTask(r.ada->healthPolicies());
    QCOMPARE(rules.size(), 2);
    // Position 1 is the rule made second. It was created without recipient_age, and the key must
    // stay absent when the rule is read back.
    QCOMPARE(rules.at(1).value("active"), QJsonValue(true));
    QVERIFY(!rules.at(1).contains("recipient_age"));
    const JsonMap shared = runTask(r.bo->healthSharedWithMe(r.adaId));
    QCOMPARE(shared.value("subject"), QJsonValue("Ada"));
    const QJsonArray seen = shared.value("observations").toArray();
    QCOMPARE(seen.size(), 1); // the heart only: asthma is not among the chosen categories
    QCOMPARE(seen.first().toObject().value("concept"), QJsonValue("Myocardial infarction"));

    // The export is Ada's own and follows no sharing rule, so it holds both confirmed
    // observations, the asthma included.
    const QJsonArray entries = runTask(r.ada->fhirExport()).value("entry").toArray();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.first().toObject().value("resource").toObject().value("resourceType"),
             QJsonValue("FamilyMemberHistory"));

    // Deleting the rule ends Bo's access at once. The rule for age 40 remains, but it still opens
    // nothing.
    runTask(r.ada->deleteHealthPolicy(rules.at(1).value("id").toString()));
    QCOMPARE(runTask(r.ada->healthPolicies()).size(), 1);
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await r.bo->healthSharedWithMe(r.adaId); }()),
             QStringLiteral("ApiError: Nothing is shared with you."));
    // A rule without recipients is refused when it is created.
    const JsonMap nobody{{"name", "x"}, {"recipients", QJsonArray{}}, {"trigger", "now"}};
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await r.ada->createHealthPolicy(nobody); }()),
             QStringLiteral("ApiError: Add at least one person to share with."));
}

// The on-device way through: the person's own stories read here, only the coded
// mentions uploaded, one confirmed, then shared by a rule that applies now.
void FamilyHealthRoutesTest::codedOnTheDeviceReviewedAndShared() {
    Relatives r;
    testsupport::tellStory(*r.ada, *r.bo, QStringLiteral("I think Dad died of a heart attack at 62. Mum had asthma."));
    // Gathers the coded mentions of Ada's stories into one list, so a single upload carries them.
    QList<platform::http::JsonBody> coded;
    for (const JsonMap &story : runTask(r.ada->myStories()))
        for (const CodedObservation &o :
             health_coder::extractCoded(story.value("id").toString(), story.value("body_text").toString()))
            coded.append(o.toJson());
    QCOMPARE(coded.size(), 2);
    runTask(r.ada->uploadCodedHealth(coded));
    // Coding on the device does not count as a review: the uploaded mention starts as pending,
    // like one found by the service, and has no quote.
    const JsonMap father = r.observationOf("father", false);
    QCOMPARE(father.value("concept"), QJsonValue("Myocardial infarction"));
    QCOMPARE(father.value("status"), QJsonValue("pending"));
    QCOMPARE(father.value("source").toObject().value("quote"), QJsonValue(QJsonValue::Null));
    // Mum's asthma is deliberately left pending.
    runTask(r.ada->reviewObservation(father.value("id").toString(), "confirmed"));

    // Written as in sharingRules, with the cardiac category alone. The asthma is both unconfirmed
    // and outside that category, so Dad's heart attack is what Bo should see.
    const JsonMap now{{"name", "My heart history for my children"},
                      {"recipients", QJsonArray{QJsonObject{{"email", "bo@example.org"}}}},
                      {"trigger", "now"},
                      {"include_categories", QJsonArray{"cardiac"}},
                      {"exclude_categories", QJsonArray{"substance_use"}},
                      {"heritable_only", true}};
    runTask(r.ada->createHealthPolicy(now));
    const QJsonArray seen = runTask(r.bo->healthSharedWithMe(r.adaId)).value("observations").toArray();
    QCOMPARE(seen.size(), 1); // the confirmed one only
    QCOMPARE(seen.first().toObject().value("relation"), QJsonValue("father"));
}

// Builds this file as its own test program, with the moc output included below for the Q_OBJECT
// class above.
QTEST_MAIN(FamilyHealthRoutesTest)
#include "tst_family_health_routes.moc"
