// The report submitter against the fake study server: what it refuses without
// sending, the multipart form it posts (the report's JSON first, then the screenshots
// that exist), the JSON's members and their order, which replies count, and today's
// counters across a local midnight.

#include "beta_sdk/report_submitter.h"
#include "fake_service.h"
#include "platform/clock/clock.h"
#include "support/doubles/manual_clock.h"
#include "support/run_task.h"
#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <ctime>

using standin::FakeService;
using testsupport::runTask;

// Lets the two enums be columns of a test table, as names_data() uses them. The macro has to stand
// outside any namespace, hence its place above the anonymous one.
Q_DECLARE_METATYPE(ReportCategory)
Q_DECLARE_METATYPE(ReportSeverity)

namespace {

const QString kReports = QStringLiteral("/api/v1/beta/reports");
// At 47 characters with no spaces around it, this passes the length check and comes back unchanged
// by trimming.
const QString kComment = QStringLiteral("The save button does nothing on the second try.");

QString writeFile(const QDir &dir, const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    // A short write counts as failure too, and gives an empty path. On success the file is closed
    // as the function returns, so its bytes are on disk before the caller uses the path.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
    return path;
}

// Where each of `keys` first appears as a member name in `json`; -1 for one that does
// not. Increasing positions mean the members were sent in that order.
QList<qsizetype> memberPositions(const QByteArray &json, const QStringList &keys) {
    QList<qsizetype> out;
    // The opening quote and the colon are part of the search, so "id" is not found inside
    // "beta_tester_id". This relies on compact JSON, with no space before the colon.
    for (const QString &key : keys) out.append(json.indexOf("\"" + key.toUtf8() + "\":"));
    return out;
}

} // namespace

class BetaReportsTest : public QObject {
    Q_OBJECT

private:
    // Created with the test object, before initTestCase() checks it, and removed with it. The
    // tests share this folder, so each gives its files names of their own.
    QTemporaryDir m_dir{testsupport::testHome() + QStringLiteral("/reports-XXXXXX")};

    QDir dir() const { return QDir(m_dir.path()); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // A zone behind UTC, so that a late evening is already the next day in UTC.
        qputenv("TZ", "America/New_York");
        // Makes the C library read TZ again; changing the variable alone need not affect a zone
        // that has already been loaded.
        tzset();
    }

    void refusedUnsent_data() {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<bool>("withScreenshot");
        QTest::addColumn<bool>("accepted");
        // Raw length 25, trimmed length 19: a check made before trimming would let it through.
        QTest::newRow("19 letters in spaces") << "   abcdefghijklmnopqrs   " << true << false;
        QTest::newRow("exactly 20 letters") << "abcdefghijklmnopqrst" << true << true;
        QTest::newRow("only spaces") << QString(30, QLatin1Char(' ')) << true << false;
        // The comment is long enough here, so the missing screenshot alone must cause the refusal.
        QTest::newRow("no screenshot") << kComment << false << false;
    }
    void refusedUnsent() {
        QFETCH(QString, comment);
        QFETCH(bool, withScreenshot);
        QFETCH(bool, accepted);
        FakeService fake(FakeService::Fallback::NotFound);
        // The server would accept the refused rows as well, so a false result can only be the
        // submitter's own decision, and the count of 0 below confirms that nothing was sent.
        fake.replyJson("POST", kReports, 201, QJsonObject{{"id", "r-1"}});
        ReportSubmitter submitter(QUrl(fake.origin()), QStringLiteral("bequora"), QStringLiteral("tester-AB12"));
        QStringList paths;
        if (withScreenshot) paths << writeFile(dir(), QStringLiteral("refused.png"), "png");
        QCOMPARE(runTask(submitter.submit(ReportCategory::bug, comment, paths, ReportSeverity::high)), accepted);
        QCOMPARE(fake.count("POST", kReports), accepted ? 1 : 0);
        QCOMPARE(submitter.today().reportsSubmitted, accepted ? 1 : 0);
    }

    // The form: report_json first, then one "screenshots" part per existing file, in
    // order; the JSON names the screenshots by base name only, also a missing one.
    void theForm() {
        FakeService fake(FakeService::Fallback::NotFound);
        fake.replyJson("POST", kReports, 201, QJsonObject{{"id", "r-1"}});
        const QString first = writeFile(dir(), QStringLiteral("beta_screenshot_1.png"), "first-png");
        // Only the path is made; nothing is written there. It stands between two real files to
        // show that skipping it does not disturb their order.
        const QString missing = dir().filePath(QStringLiteral("beta_screenshot_2.png"));
        const QString third = writeFile(dir(), QStringLiteral("picked photo.jpg"), "third-jpeg");
        // A different application id from the one in the other tests, so that a value fixed in the
        // code would be noticed below.
        ReportSubmitter submitter(QUrl(fake.origin()), QStringLiteral("kestrune"), QStringLiteral("tester-AB12"));
        // The two leading spaces and the newline must be gone from the report, which is compared
        // with the bare comment further down.
        const QString comment = QStringLiteral("  ") + kComment + QStringLiteral("\n");
        QVERIFY(runTask(submitter.submit(ReportCategory::uxFeedback, comment, {first, missing, third},
                                         ReportSeverity::informational)));

        const standin::ReceivedRequest request = fake.lastRequest();
        // Only the start is compared, because a boundary parameter follows the type.
        QVERIFY(request.header("content-type").startsWith("multipart/form-data"));
        QVERIFY(!request.hasHeader("authorization"));
        // One part for the JSON and two for the files that exist; the missing one gets no part at
        // all.
        QCOMPARE(request.parts.size(), 3);
        QCOMPARE(request.parts.at(0).name, QStringLiteral("report_json"));
        // Without a file name, the JSON arrives as an ordinary form field and not as an upload.
        QVERIFY(!request.parts.at(0).hasFileName);
        QCOMPARE(request.parts.at(1).name, QStringLiteral("screenshots"));
        QCOMPARE(request.parts.at(1).fileName, QStringLiteral("beta_screenshot_1.png"));
        // The type is the generic one even for a .png file; it is not derived from the suffix.
        QCOMPARE(request.parts.at(1).contentType, QByteArray("application/octet-stream"));
        QCOMPARE(request.parts.at(1).body, QByteArray("first-png"));
        QCOMPARE(request.parts.at(2).fileName, QStringLiteral("picked photo.jpg"));
        QCOMPARE(request.parts.at(2).body, QByteArray("third-jpeg"));

        const QByteArray json = request.parts.at(0).body;
        const QList<qsizetype> positions =
            memberPositions(json, {"id", "beta_tester_id", "session_id", "app_id", "report_date", "comment_text",
                                   "screenshot_paths", "category", "severity"});
        // "id" must open the object: after the brace at 0, its quote is at 1. A member that is not
        // found gives -1, which is less than the position before it, so the sorted check catches
        // absence as well as wrong order.
        QVERIFY2(positions.first() == 1 && std::is_sorted(positions.begin(), positions.end()), json.constData());
        const QJsonObject report = QJsonDocument::fromJson(json).object();
        QCOMPARE(report.value("id").toString().size(), 36);
        QCOMPARE(report.value("beta_tester_id").toString(), QStringLiteral("tester-AB12"));
        // The member has to be present with the value null. For an absent one, QJsonObject gives
        // an undefined value, for which isNull() is false.
        QVERIFY(report.value("session_id").isNull());
        QCOMPARE(report.value("app_id").toString(), QStringLiteral("kestrune"));
        QCOMPARE(report.value("comment_text").toString(), kComment);
        QCOMPARE(report.value("screenshot_paths").toArray(),
                 (QJsonArray{"beta_screenshot_1.png", "beta_screenshot_2.png", "picked photo.jpg"}));
        // Searches the raw JSON for the folder's path, so that a full path would be caught in any
        // member, not just in the list of screenshots.
        QVERIFY(!json.contains(m_dir.path().toUtf8()));
        QCOMPARE(report.value("category").toString(), QStringLiteral("uxFeedback"));
        QCOMPARE(report.value("severity").toString(), QStringLiteral("informational"));
    }

    void everyFileMissing() {
        FakeService fake(FakeService::Fallback::NotFound);
        fake.replyJson("POST", kReports, 200, QJsonObject{});
        ReportSubmitter submitter(QUrl(fake.origin()), QStringLiteral("bequora"), QStringLiteral("tester-AB12"));
        const QString gone = dir().filePath(QStringLiteral("gone.png"));
        // The rule asks for at least one path, not for a file that exists: the report is accepted
        // although the single path leads nowhere, and goes out with the JSON alone.
        QVERIFY(runTask(submitter.submit(ReportCategory::general, kComment, {gone}, ReportSeverity::medium)));
        const standin::ReceivedRequest request = fake.lastRequest();
        QCOMPARE(request.parts.size(), 1);
        QCOMPARE(request.parts.first().name, QStringLiteral("report_json"));
    }

    void unreadableScreenshot() {
        FakeService fake(FakeService::Fallback::NotFound);
        fake.replyJson("POST", kReports, 201, QJsonObject{});
        ReportSubmitter submitter(QUrl(fake.origin()), QStringLiteral("bequora"), QStringLiteral("tester-AB12"));
        // A folder passes a test for existence but cannot be opened as a file. Unlike a missing
        // screenshot, which is skipped, this one stops the whole report before anything is sent.
        QVERIFY(dir().mkpath(QStringLiteral("a-folder.png"))); // exists, but is no file to read
        QVERIFY(!runTask(
            submitter.submit(ReportCategory::bug, kComment, {dir().filePath("a-folder.png")}, ReportSeverity::low)));
        QCOMPARE(fake.count(), 0);
        QCOMPARE(submitter.today().reportsSubmitted, 0);
    }

    void names_data() {
        QTest::addColumn<ReportCategory>("category");
        QTest::addColumn<ReportSeverity>("severity");
        QTest::addColumn<QString>("categoryName");
        QTest::addColumn<QString>("severityName");
        QTest::addColumn<QString>("label");
        // Each row pairs the names used in the JSON with the label for people, which can differ,
        // as in featureRequest and "Feature Request". The uxFeedback and informational names are
        // checked in theForm().
        QTest::newRow("bug, critical") << ReportCategory::bug << ReportSeverity::critical << "bug"
                                       << "critical"
                                       << "Bug";
        QTest::newRow("feature request, high")
            << ReportCategory::featureRequest << ReportSeverity::high << "featureRequest"
            << "high"
            << "Feature Request";
        QTest::newRow("performance, low") << ReportCategory::performance << ReportSeverity::low << "performance"
                                          << "low"
                                          << "Performance";
        QTest::newRow("accessibility, medium")
            << ReportCategory::accessibility << ReportSeverity::medium << "accessibility"
            << "medium"
            << "Accessibility";
    }
    void names() {
        QFETCH(ReportCategory, category);
        QFETCH(ReportSeverity, severity);
        QFETCH(QString, categoryName);
        QFETCH(QString, severityName);
        QFETCH(QString, label);
        // buildReport() is called without submitting, so no server has to listen at this URL.
        ReportSubmitter submitter(QUrl(QStringLiteral("http://127.0.0.1:1")), QStringLiteral("bequora"),
                                  QStringLiteral("t"));
        const QJsonObject json =
            submitter.buildReport(category, kComment, {QStringLiteral("/x/a.png")}, severity).toJson().toObject();
        QCOMPARE(json.value("category").toString(), categoryName);
        QCOMPARE(json.value("severity").toString(), severityName);
        QCOMPARE(betareports::categoryLabel(category), label);
    }

    // The local date, whatever the date in UTC.
    void reportDateIsLocal() {
        // New York is five hours behind UTC on this date, so 23:30 on the 4th is 04:30 on the 5th
        // in UTC.
        const QDateTime lateEvening(QDate(2026, 3, 4), QTime(23, 30));
        // Checks the setup itself: had the zone not taken effect, both dates could be the same and
        // the test would pass without showing anything.
        QCOMPARE(lateEvening.toUTC().date(), QDate(2026, 3, 5));
        platform::ManualClock clock(lateEvening);
        platform::ScopedService<platform::Clock> scoped(clock);
        ReportSubmitter submitter(QUrl(QStringLiteral("http://127.0.0.1:1")), QStringLiteral("bequora"),
                                  QStringLiteral("t"));
        const BetaReport report =
            submitter.buildReport(ReportCategory::bug, kComment, {QStringLiteral("/x/a.png")}, ReportSeverity::low);
        // Must be the 4th; a date taken from UTC would give 2026-03-05.
        QCOMPARE(report.toJson().value("report_date").toString(), QStringLiteral("2026-03-04"));
    }

    void replies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("201") << 201 << true;
        // The top of the 2xx range: any status in it counts as accepted, not just 200 and 201.
        QTest::newRow("299") << 299 << true;
        QTest::newRow("400") << 400 << false;
        QTest::newRow("500") << 500 << false;
    }
    void replies() {
        QFETCH(int, status);
        QFETCH(bool, accepted);
        FakeService fake(FakeService::Fallback::NotFound);
        // The body is an empty object in each row, so the status alone decides the outcome.
        fake.replyJson("POST", kReports, status, QJsonObject{});
        ReportSubmitter submitter(QUrl(fake.origin()), QStringLiteral("bequora"), QStringLiteral("tester-AB12"));
        const QString shot = writeFile(dir(), QStringLiteral("reply.png"), "png");
        QCOMPARE(runTask(submitter.submit(ReportCategory::bug, kComment, {shot}, ReportSeverity::low)), accepted);
        QCOMPARE(fake.count("POST", kReports), 1); // never retried
        QCOMPARE(submitter.today().reportsSubmitted, accepted ? 1 : 0);
    }

    void droppedConnection() {
        FakeService fake(FakeService::Fallback::NotFound);
        // There is no status to judge here. The lost connection must come back as a plain false
        // and leave the counter alone.
        fake.dropConnection("POST", kReports);
        ReportSubmitter submitter(QUrl(fake.origin()), QStringLiteral("bequora"), QStringLiteral("tester-AB12"));
        const QString shot = writeFile(dir(), QStringLiteral("dropped.png"), "png");
        QVERIFY(!runTask(submitter.submit(ReportCategory::bug, kComment, {shot}, ReportSeverity::low)));
        QCOMPARE(submitter.today().reportsSubmitted, 0);
    }

    // Two accepted reports count 2 today; after local midnight the counters start at 0,
    // at the first reset, minute update or accepted report.
    void theDay() {
        FakeService fake(FakeService::Fallback::NotFound);
        fake.replyJson("POST", kReports, 201, QJsonObject{});
        // Ten minutes before local midnight, which is already the 5th in UTC; a day kept in UTC
        // would not change over at the times tested below.
        platform::ManualClock clock(QDateTime(QDate(2026, 3, 4), QTime(23, 50)));
        platform::ScopedService<platform::Clock> scoped(clock);
        ReportSubmitter submitter(QUrl(fake.origin()), QStringLiteral("bequora"), QStringLiteral("tester-AB12"));
        const QString shot = writeFile(dir(), QStringLiteral("day.png"), "png");
        QVERIFY(runTask(submitter.submit(ReportCategory::bug, kComment, {shot}, ReportSeverity::low)));
        QVERIFY(runTask(submitter.submit(ReportCategory::bug, kComment, {shot}, ReportSeverity::low)));
        submitter.updateActiveMinutes(20);
        // today() gives access to the live counters, so they can be written. A value other than 0
        // is needed here for the reset after midnight to be visible.
        submitter.today().reportsRequired = 1;
        QCOMPARE(submitter.today().reportsSubmitted, 2);

        // The last second of the same day: the reset must find nothing to do and keep the count of
        // 2.
        clock.set(QDateTime(QDate(2026, 3, 4), QTime(23, 59, 59)));
        submitter.resetDayIfNeeded();
        QCOMPARE(submitter.today().reportsSubmitted, 2);

        clock.set(QDateTime(QDate(2026, 3, 5), QTime(0, 0, 1)));
        // The new day has to be started before the minutes are stored. In the opposite order the
        // reset would wipe out the 21 expected below.
        submitter.updateActiveMinutes(21);
        QCOMPARE(submitter.today().reportsSubmitted, 0);
        QCOMPARE(submitter.today().reportsRequired, 0);
        QCOMPARE(submitter.today().activeMinutes, 21);
        QCOMPARE(submitter.today().date.date(), QDate(2026, 3, 5));

        clock.set(QDateTime(QDate(2026, 3, 6), QTime(9, 0)));
        // Here the accepted report itself starts the new day. The reset comes before the count,
        // giving 1 and not 3 or 0, and the 21 minutes of the day before are gone.
        QVERIFY(runTask(submitter.submit(ReportCategory::bug, kComment, {shot}, ReportSeverity::low)));
        QCOMPARE(submitter.today().reportsSubmitted, 1);
        QCOMPARE(submitter.today().activeMinutes, 0);
    }

    // The stand-in's study server takes a report and says what it received.
    void theStandIn() {
        FakeService fake;
        ReportSubmitter submitter(QUrl(fake.origin()), QStringLiteral("bequora"), QStringLiteral("tester-AB12"));
        const QString shot = writeFile(dir(), QStringLiteral("beta_screenshot_42.png"), "png");
        QVERIFY(runTask(submitter.submit(ReportCategory::performance, kComment, {shot}, ReportSeverity::high)));

        // A separate client asks the server what it got, so the check does not rest on what the
        // submitter says about itself.
        platform::http::HttpClient http({.baseUrl = QUrl(fake.origin())});
        platform::http::Request look;
        look.path = QStringLiteral("/api/v1/beta/stand-in/received");
        const QJsonObject received = runTask(http.send(std::move(look))).json().toObject();
        const QJsonArray reports = received.value("reports").toArray();
        QCOMPARE(reports.size(), 1);
        const QJsonObject report = reports.first().toObject();
        QCOMPARE(report.value("category").toString(), QStringLiteral("performance"));
        // The first list is the files that arrived, the second the names the report claims; with
        // one existing file the two must agree.
        QCOMPARE(report.value("received_files").toArray(), QJsonArray{"beta_screenshot_42.png"});
        QCOMPARE(report.value("screenshot_paths").toArray(), QJsonArray{"beta_screenshot_42.png"});
    }
};

// No widgets are used here, so a QCoreApplication is enough and the tests need no display.
QTEST_GUILESS_MAIN(BetaReportsTest)
#include "tst_beta_reports.moc"
