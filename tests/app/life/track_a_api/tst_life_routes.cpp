// The stand-in's life-in-order routes, driven through the life-in-order client as the
// screens drive them: the timeline holds the imported record, coverage counts its
// year, the gap interview names a chapter, and the first scan raises one question,
// which an answer (checked by its form) or a dismissal takes off the pending list.
#include "fake_service.h"
#include "life/track_a_api.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QtTest>

#include <memory>

using standin::FakeService;
using testsupport::runTask;

namespace {

QString apiErrorOf(QCoro::Task<void> task) {
    try {
        runTask(std::move(task));
    } catch (const ApiError &e) {
        return e.detail();
    }
    return QStringLiteral("<no ApiError>");
}

struct Session {
    FakeService fake;
    std::unique_ptr<TrackAApi> api;
    Session() {
        const auto &account = fake.standIn().createAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.org"),
                                                           QStringLiteral("secret-pass"));
        api = std::make_unique<TrackAApi>(fake.standIn().issueToken(account.userId), QUrl(fake.baseUrl()));
    }
};

} // namespace

class LifeRoutesTest : public QObject {
    Q_OBJECT

private slots:
    void timelineCoverageAndGapInterview() {
        Session s;
        const JsonList events = runTask(s.api->timeline());
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().value("provenance_class").toString(), QStringLiteral("external"));
        QVERIFY(runTask(s.api->mediaChanges()).isEmpty());

        const JsonMap report = runTask(s.api->coverage());
        QCOMPARE(report.value("covered_years").toInt(), 1);
        QCOMPARE(report.value("first_year").toInt(), events.first().value("year_start").toInt());
        QVERIFY(!report.value("periods").toArray().isEmpty());
        QVERIFY(!report.value("chapters").toArray().isEmpty());

        QVERIFY(runTask(s.api->nextQuestion()).value("question").isString());
        const JsonMap gap = runTask(s.api->startGapInterview());
        QVERIFY(!gap.value("chapter").toString().isEmpty());
        QVERIFY(!gap.contains("id")); // the interview screen starts it for the chapter
    }

    void scanAnswerAndDismiss() {
        Session s;
        QVERIFY(runTask(s.api->reconciliations()).isEmpty());
        runTask(s.api->scanReconciliations());
        runTask(s.api->scanReconciliations()); // raises nothing new
        JsonList pending = runTask(s.api->reconciliations());
        QCOMPARE(pending.size(), 1);
        const QString id = pending.first().value("id").toString();
        QCOMPARE(pending.first().value("passages").toArray().size(), 2);

        QCOMPARE(apiErrorOf([](TrackAApi &a, QString rid) -> QCoro::Task<void> {
                     co_await a.answerReconciliation(rid, "maybe", std::nullopt, {}, "");
                 }(*s.api, id)),
                 QStringLiteral("The outcome is \"resolved\" or \"ambiguous\"."));
        runTask(s.api->answerReconciliation(id, QStringLiteral("ambiguous"), std::nullopt, {}, QString()));
        QVERIFY(runTask(s.api->reconciliations()).isEmpty());
        QCOMPARE(apiErrorOf([](TrackAApi &a, QString rid) -> QCoro::Task<void> {
                     co_await a.dismissReconciliation(rid);
                 }(*s.api, id)),
                 QStringLiteral("No such question."));
    }
};

QTEST_GUILESS_MAIN(LifeRoutesTest)
#include "tst_life_routes.moc"
