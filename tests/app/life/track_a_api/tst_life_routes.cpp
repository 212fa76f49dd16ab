// The stand-in's life-in-order routes, driven through the life-in-order and story clients
// as the screens drive them. The timeline, coverage and reconciliation are made from the
// same stored records, so what one screen saves the others show: a fresh account has an
// empty timeline (no imported record without an import), a year and place given for a
// photo date the story saved on it, coverage lists every decade without a story as a
// gap, imports count on the timeline only while they are kept and not excluded, and
// every passage of a reconciliation question carries its own moment's year. A scan
// raises a question once per pair; an answer (checked by its form) or a dismissal takes
// it off the pending list, and a moment marked simply wrong leaves the timeline.
#include "fake_service.h"
#include "life/track_a_api.h"
#include "story/bequora_api.h"
#include "support/run_task.h"

#include <QDate>
#include <QJsonArray>
#include <QTest>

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
    std::unique_ptr<BequoraApi> stories;
    Session() {
        const auto &account = fake.standIn().createAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.org"),
                                                           QStringLiteral("secret-pass"));
        const QString token = fake.standIn().issueToken(account.userId);
        api = std::make_unique<TrackAApi>(token, QUrl(fake.baseUrl()));
        stories = std::make_unique<BequoraApi>(token, QUrl(fake.baseUrl()));
    }

    // A story told in an interview, its year taken from the words, titled with the
    // words and placed where given. Gives the story's id.
    QString tell(const QString &words, const QString &place = {}) {
        const QString id = runTask(stories->startInterview(QStringLiteral("childhood"), false)).value("id").toString();
        runTask(stories->answerInterview(id, std::nullopt, words));
        const QJsonArray made = runTask(stories->finishInterview(id)).value("stories").toArray();
        const QString storyId = made.first().toObject().value("id").toString();
        JsonMap changes{{"title", words}};
        if (!place.isEmpty()) changes.insert("places", QJsonArray{place});
        runTask(stories->updateStory(storyId, changes));
        return storyId;
    }

    // A calendar import of one event on `day`; gives the import's id.
    QString importCalendar(const QString &summary, const QDate &day) {
        const QByteArray ics = "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:" + summary.toUtf8() +
                               "\nDTSTART:" + day.toString(QStringLiteral("yyyyMMdd")).toLatin1() +
                               "\nEND:VEVENT\nEND:VCALENDAR\n";
        runTask(api->createImport(QStringLiteral("calendar"),
                                  {UploadBlob(ics, QStringLiteral("dates.ics"), QStringLiteral("text/calendar"))}));
        return runTask(api->imports()).first().value("id").toString();
    }

    JsonMap eventTitled(const QString &title) {
        for (const JsonMap &e : runTask(api->timeline()))
            if (e.value("title").toString() == title) return e;
        return {};
    }
};

QStringList titlesOf(const JsonList &events) {
    QStringList out;
    for (const JsonMap &e : events) out << e.value("title").toString();
    return out;
}

} // namespace

class LifeRoutesTest : public QObject {
    Q_OBJECT

private slots:
    void freshAccountHasNothingToShow() {
        Session s;
        QVERIFY(runTask(s.api->timeline()).isEmpty()); // no imported record without an import
        QVERIFY(runTask(s.api->mediaChanges()).isEmpty());
        const JsonMap report = runTask(s.api->coverage());
        QCOMPARE(report.value("covered_years").toInt(), 0);
        QVERIFY(report.value("periods").toArray().isEmpty());
        QVERIFY(report.value("gaps").toArray().isEmpty());
        QVERIFY(!report.value("chapters").toArray().isEmpty());
        runTask(s.api->scanReconciliations());
        QVERIFY(runTask(s.api->reconciliations()).isEmpty());

        QVERIFY(runTask(s.api->nextQuestion()).value("question").isString());
        const JsonMap gap = runTask(s.api->startGapInterview());
        QVERIFY(!gap.value("chapter").toString().isEmpty());
        QVERIFY(!gap.contains("id")); // the interview screen starts it for the chapter
    }

    void timelineAndCoverageTellOneStory() {
        Session s;
        s.tell(QStringLiteral("We moved to the coast in 1958."));
        s.tell(QStringLiteral("I was born in 1952, the winter the river froze."));
        s.importCalendar(QStringLiteral("Registered at the town hall"), QDate(1979, 5, 2));

        const JsonList events = runTask(s.api->timeline());
        QCOMPARE(events.size(), 3);
        // In the order of their years, each with its own year.
        QCOMPARE(events.at(0).value("year_start").toInt(), 1952);
        QCOMPARE(events.at(1).value("year_start").toInt(), 1958);
        QCOMPARE(events.at(2).value("year_start").toInt(), 1979);
        QCOMPARE(events.at(2).value("title").toString(), QStringLiteral("Registered at the town hall"));
        QCOMPARE(events.at(2).value("provenance_class").toString(), QStringLiteral("external"));

        const JsonMap report = runTask(s.api->coverage());
        const int thisYear = QDate::currentDate().year();
        QCOMPARE(report.value("first_year").toInt(), 1952);
        QCOMPARE(report.value("covered_years").toInt(), 2); // imported records are no story
        QCOMPARE(report.value("total_years").toInt(), thisYear - 1952 + 1);
        const QJsonArray periods = report.value("periods").toArray();
        QCOMPARE(periods.first().toObject().value("start").toInt(), 1952);
        QCOMPARE(periods.last().toObject().value("end").toInt(), thisYear);
        // Every period without a story is a gap, the last ones up to this year included.
        QList<int> emptyStarts, gapStarts;
        for (const QJsonValue &p : periods)
            if (p.toObject().value("covered_years").toInt() == 0) emptyStarts << p.toObject().value("start").toInt();
        const QJsonArray gaps = report.value("gaps").toArray();
        for (const QJsonValue &g : gaps) gapStarts << g.toObject().value("start").toInt();
        QCOMPARE(gapStarts, emptyStarts);
        QCOMPARE(gapStarts.size(), (thisYear - 1960) / 10 + 1);
        // The 1970s hold the imported record as a hint, after the last story before them.
        const QJsonObject seventies = gaps.at(1).toObject();
        QCOMPARE(seventies.value("start").toInt(), 1970);
        QCOMPARE(seventies.value("external_hints").toArray().size(), 1);
        QVERIFY(!seventies.value("before").toObject().value("title").toString().isEmpty());
    }

    void importsCountWhileKeptAndIncluded() {
        Session s;
        const QString id = s.importCalendar(QStringLiteral("Started at the mill"), QDate(1983, 9, 1));
        QCOMPARE(titlesOf(runTask(s.api->timeline())), QStringList{QStringLiteral("Started at the mill")});

        runTask(s.api->excludeImport(id, true));
        QVERIFY(runTask(s.api->timeline()).isEmpty());
        runTask(s.api->excludeImport(id, false));
        QCOMPARE(runTask(s.api->timeline()).size(), 1);
        runTask(s.api->deleteImport(id));
        QVERIFY(runTask(s.api->timeline()).isEmpty());
    }

    void yearGivenForAPhotoReachesTheTimeline() {
        Session s;
        const QString mediaId =
            runTask(s.stories->uploadMedia(
                        UploadBlob(QByteArray(64, 'p'), QStringLiteral("pier.png"), QStringLiteral("image/png"))))
                .value("id")
                .toString();
        const JsonMap first = runTask(s.stories->mediaQuestions(mediaId));
        // The screen keeps the first suggested title, which names no year.
        const QString title = first.value("suggested_title").toString();
        QVERIFY(!title.contains(QStringLiteral("1952")));
        runTask(s.stories->mediaQuestions(mediaId, 1952, QStringLiteral("Blackpool")));
        const QJsonArray answers{QJsonObject{{"question", first.value("questions").toArray().first()},
                                             {"text", QStringLiteral("Dad on the pier, squinting.")}}};
        runTask(s.stories->saveMediaReflection(answers, std::nullopt, mediaId, title));

        const JsonMap event = s.eventTitled(title);
        QCOMPARE(event.value("year_start").toInt(), 1952);
        QCOMPARE(event.value("place_label").toString(), QStringLiteral("Blackpool"));
        QCOMPARE(runTask(s.api->coverage()).value("first_year").toInt(), 1952);
    }

    void passagesCarryTheirOwnYears_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("firstPlace");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("secondPlace");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QStringList>("years");
        QTest::newRow("two years") << "The winter the river froze, 1952."
                                   << ""
                                   << "We moved to the coast in 1958."
                                   << ""
                                   << "Which came first" << QStringList{"1952", "1958"};
        QTest::newRow("two places in one year") << "In 1952 we lived in Leeds."
                                                << "Leeds"
                                                << "In 1952 I started school."
                                                << "York"
                                                << "Where were you in 1952?" << QStringList{"1952", "1952"};
    }

    void passagesCarryTheirOwnYears() {
        QFETCH(QString, first);
        QFETCH(QString, firstPlace);
        QFETCH(QString, second);
        QFETCH(QString, secondPlace);
        QFETCH(QString, question);
        QFETCH(QStringList, years);
        Session s;
        s.tell(first, firstPlace);
        s.tell(second, secondPlace);
        runTask(s.api->scanReconciliations());
        const JsonList pending = runTask(s.api->reconciliations());
        QCOMPARE(pending.size(), 1);
        QVERIFY2(pending.first().value("question").toString().startsWith(question),
                 qPrintable(pending.first().value("question").toString()));
        QStringList shown;
        for (const QJsonValue &p : pending.first().value("passages").toArray()) {
            const QJsonObject passage = p.toObject();
            shown << passage.value("years").toString();
            // The year shown is the one its moment has on the timeline.
            QCOMPARE(s.eventTitled(passage.value("title").toString()).value("year_start").toInt(),
                     passage.value("years").toString().toInt());
        }
        shown.sort();
        QCOMPARE(shown, years);
        QVERIFY(!pending.first().value("involves_external").toBool());
    }

    void scanAnswerAndDismiss() {
        Session s;
        s.tell(QStringLiteral("The winter the river froze, 1952."));
        s.tell(QStringLiteral("We moved to the coast in 1958."));
        QVERIFY(runTask(s.api->reconciliations()).isEmpty());
        runTask(s.api->scanReconciliations());
        runTask(s.api->scanReconciliations()); // raises nothing new about the same pair
        JsonList pending = runTask(s.api->reconciliations());
        QCOMPARE(pending.size(), 1);
        const QString id = pending.first().value("id").toString();
        const QJsonArray passages = pending.first().value("passages").toArray();
        QCOMPARE(passages.size(), 2);

        QCOMPARE(apiErrorOf([](TrackAApi &a, QString rid) -> QCoro::Task<void> {
                     co_await a.answerReconciliation(rid, "maybe", std::nullopt, {}, "");
                 }(*s.api, id)),
                 QStringLiteral("The outcome is \"resolved\" or \"ambiguous\"."));
        // The first passage is simply wrong: it stops being used on the timeline.
        const QJsonObject wrong = passages.first().toObject();
        runTask(s.api->answerReconciliation(id, QStringLiteral("resolved"), std::nullopt,
                                            {wrong.value("event_id").toString()}, QString()));
        QVERIFY(runTask(s.api->reconciliations()).isEmpty());
        QVERIFY(!titlesOf(runTask(s.api->timeline())).contains(wrong.value("title").toString()));
        QCOMPARE(runTask(s.api->timeline()).size(), 1);
        QCOMPARE(apiErrorOf([](TrackAApi &a, QString rid) -> QCoro::Task<void> {
                     co_await a.dismissReconciliation(rid);
                 }(*s.api, id)),
                 QStringLiteral("No such question."));
    }
};

QTEST_GUILESS_MAIN(LifeRoutesTest)
#include "tst_life_routes.moc"
