// The stand-in's consent routes driven through the tools client: the modules a new
// account starts with and its outside apps as nodes, a grant (refused without the
// password for health and messages, or with a wrong one; dormant while it waits for
// the release), a revoke and a module switch, each written to the decision log, newest
// first, with the hash chain intact.

#include "fake_service.h"
#include "support/run_task.h"
#include "support/web_outcome.h"
#include "tools/consent_records.h"
#include "tools/intel_api.h"

#include <QJsonArray>
#include <QTest>

using standin::FakeService;
using testsupport::outcomeOf;
using testsupport::runTask;

namespace {

// Exercises the consent routes end to end: a signed-in owner on a private fake service grants,
// revokes and switches through the real client, then reads the map and the log back. Each test, or
// each data row, builds its own Owner, so pathways and log entries never carry over. Most checks
// compare counts taken before and after a change, because a new account already has modules and
// pathways. The service member comes before the client, so it exists when the client needs its
// address and is destroyed after it.
struct Owner {
    FakeService fake;
    std::unique_ptr<IntelApi> api;
    Owner() {
        auto &s = fake.standIn();
        const QString token =
            s.issueToken(s.createAccount("Ada", "ada@example.org", QStringLiteral("pw-12345678")).userId);
        api = std::make_unique<IntelApi>(token, QUrl(fake.baseUrl()));
    }
    ConsentMap map() { return ConsentMap::fromJson(runTask(api->consentMap())); }
    ConsentLog log() { return ConsentLog::fromJson(runTask(api->consentLog())); }
    // The body comes from the same grantBody the records test checks, so a choice is followed from
    // its raw text to the stored pathway.
    JsonMap grant(const PathwayChoice &choice) {
        JsonBody body = consent_map::grantBody(choice);
        return runTask(api->grantToken(std::move(body)));
    }
};

// These wrappers drop the reply, giving the Task<void> that outcomeOf turns into "ok" or an error
// text. Body and ids are taken by value so the coroutine frame owns them, while the client is a
// reference and must outlive the task.
QCoro::Task<void> granting(IntelApi &api, JsonBody body) { co_await api.grantToken(std::move(body)); }
QCoro::Task<void> revoking(IntelApi &api, QString id) { co_await api.revokeToken(id); }
QCoro::Task<void> switching(IntelApi &api, QString id, bool on) { co_await api.setModule(id, on); }

} // namespace

class ConsentRoutesTest : public QObject {
    Q_OBJECT

private slots:
    void aGrantAddsAPathwayAndOneDecisionPerKind() {
        Owner o;
        const ConsentMap before = o.map();
        QVERIFY(before.moduleIds().contains("record"));
        QVERIFY(before.moduleIds().contains("family"));
        // The log may already hold entries, so the later checks count from this number and not
        // from zero.
        const int logged = int(o.log().entries.size());

        const JsonMap made = o.grant({.from = "record",
                                      .to = "family",
                                      .outsideApp = " therapy_app ",
                                      .kinds = "record.story,, x ,",
                                      .transitive = true,
                                      .afterRelease = true});
        const ConsentMap after = o.map();
        // Two kinds make one pathway that lists both, although they make two log entries further
        // down.
        QCOMPARE(after.edges.size(), before.edges.size() + 1);
        // This refers to an element inside after, so after has to stay alive and unchanged while t
        // is used. The new pathway is expected last in the list.
        const ConsentToken &t = after.edges.last();
        QCOMPARE(t.id, made.value("id").toString());
        QCOMPARE(t.destination, QStringLiteral("external:therapy_app"));
        QCOMPARE(t.categories, (QStringList{"record.story", "x"}));
        QVERIFY(t.isDormant()); // the bequora is not released
        // The body carried {"released":true}, and the record holds it as the text "released".
        QCOMPARE(t.condition, QStringLiteral("released"));
        QVERIFY(t.transitive);
        // The grant body names no end date, so this one was set by the service.
        QVERIFY(t.validUntil); // an outside app's pathway expires
        // The outside app became a node, not a module.
        QCOMPARE(after.label("external:therapy_app"), QStringLiteral("therapy_app"));
        QVERIFY(!after.moduleIds().contains("external:therapy_app"));

        const ConsentLog log = o.log();
        // One entry for each kind: "record.story" and "x" add two.
        QCOMPARE(log.entries.size(), logged + 2);
        // The kinds are logged in the order sent, so the last one, "x", stands first when the
        // newest entry leads.
        QCOMPARE(log.entries.at(0).category, QStringLiteral("x")); // newest first
        QCOMPARE(log.entries.at(1).category, QStringLiteral("record.story"));
        QVERIFY(log.entries.at(0).granted);
        QVERIFY(log.valid);
        // The count is kept as text, hence the conversion. It has to cover the whole log, earlier
        // entries included, and not just the two new ones.
        QCOMPARE(log.verifiedCount, QString::number(logged + 2));
    }

    void healthAndMessagesNeedThePassword_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("kinds");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("outcome");
        // An empty password is left out of the body, so this row tests a missing member, while the
        // next one tests a wrong value.
        QTest::newRow("health without") << "health"
                                        << "health.condition"
                                        << ""
                                        << "ApiError: Your password is needed for health and messages.";
        // The source is "record", which needs no password for a story, so here it is the kind that
        // calls for one.
        QTest::newRow("messages kind, wrong") << "record"
                                              << "messages.sealed"
                                              << "nope"
                                              << "ApiError: That password is not right.";
        QTest::newRow("health, right") << "health"
                                       << "health.condition"
                                       << "pw-12345678"
                                       << "ok";
        QTest::newRow("story, none needed") << "record"
                                            << "record.story"
                                            << ""
                                            << "ok";
    }
    void healthAndMessagesNeedThePassword() {
        QFETCH(QString, from);
        QFETCH(QString, kinds);
        QFETCH(QString, password);
        QFETCH(QString, outcome);
        Owner o;
        // Read before the attempt, so that a refused grant can be shown to have stored nothing.
        const qsizetype edges = o.map().edges.size();
        JsonBody body = consent_map::grantBody({.from = from, .to = "family", .kinds = kinds, .password = password});
        // The body is moved into the coroutine and is not used again afterwards.
        QCOMPARE(outcomeOf(granting(*o.api, std::move(body))), outcome);
        QCOMPARE(o.map().edges.size(), edges + (outcome == QLatin1String("ok") ? 1 : 0));
        // The password is checked and never kept with the pathway.
        for (const QJsonValue &e : runTask(o.api->consentMap()).value("edges").toArray())
            QVERIFY(!e.toObject().contains(QStringLiteral("password")));
    }

    void aRevokeAndASwitchAreLogged() {
        Owner o;
        const ConsentMap before = o.map();
        QVERIFY(!before.edges.isEmpty());
        // A copy, because its id and source are still needed after the pathway has been revoked.
        const ConsentToken first = before.edges.first();
        // The order of these two calls fixes the log positions checked below: the switch, done
        // last, is entry 0 and the revoke entry 1.
        runTask(o.api->revokeToken(first.id));
        runTask(o.api->setModule(QStringLiteral("journal"), false));
        const ConsentMap after = o.map();
        // Only the revoke removes a pathway. Switching a module off leaves the number of pathways
        // alone.
        QCOMPARE(after.edges.size(), before.edges.size() - 1);
        for (const ConsentNode &n : after.nodes)
            if (n.id == QLatin1String("journal")) QVERIFY(!n.enabled);
        const ConsentLog log = o.log();
        QCOMPARE(log.entries.at(0).kind, QStringLiteral("module"));
        // A module switch has no single destination, so it is logged with the star that logTitle
        // shows as "all".
        QCOMPARE(log.entries.at(0).destination, QStringLiteral("*"));
        QVERIFY(!log.entries.at(0).granted);
        QCOMPARE(log.entries.at(1).kind, QStringLiteral("revoke"));
        // The revoke entry still names the source of a pathway that is no longer on the map.
        QCOMPARE(log.entries.at(1).source, first.source);
        QVERIFY(log.valid);
        // A second revoke of the same id is refused, which shows that the first one took effect on
        // the service.
        QCOMPARE(outcomeOf(revoking(*o.api, first.id)), QStringLiteral("ApiError: Pathway not found."));
        QCOMPARE(outcomeOf(switching(*o.api, QStringLiteral("ghost"), true)),
                 QStringLiteral("ApiError: Module not found."));
    }
};

QTEST_MAIN(ConsentRoutesTest)
#include "tst_consent_routes.moc"
