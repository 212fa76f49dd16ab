/*
 * Turns a tester's input into a report, posts it with its screenshots and keeps the day's counters
 * in memory. submit first checks the input, then has buildReport fix the trimmed text, id and
 * date, reads the screenshots into memory and awaits the API. Only when that call returns without
 * throwing does it roll the day over and count the report. The same rollover runs before active
 * minutes are stored, so neither kind of count lands in a past day's record.
 */
#include "beta_sdk/report_submitter.h"

#include "beta_sdk/beta_models.h"
#include "platform/clock/clock.h"

#include <QFile>
#include <QFileInfo>

using platform::http::JsonBody;
using platform::http::JsonBodyList;
using platform::http::MultipartFile;

namespace {

QDateTime localNow() { return platform::Clock::instance().now().toLocalTime(); }

} // namespace

namespace betareports {

// There is no default label, so a compiler that checks switches can point out a category added
// without a name; the return after the switch covers a value outside the enumerators.
QString categoryName(ReportCategory category) {
    switch (category) {
    case ReportCategory::bug:
        return QStringLiteral("bug");
    case ReportCategory::uxFeedback:
        return QStringLiteral("uxFeedback");
    case ReportCategory::featureRequest:
        return QStringLiteral("featureRequest");
    case ReportCategory::performance:
        return QStringLiteral("performance");
    case ReportCategory::accessibility:
        return QStringLiteral("accessibility");
    case ReportCategory::general:
        return QStringLiteral("general");
    }
    return QStringLiteral("general");
}

QString categoryLabel(ReportCategory category) {
    switch (category) {
    case ReportCategory::bug:
        return QStringLiteral("Bug");
    case ReportCategory::uxFeedback:
        return QStringLiteral("UX Feedback");
    case ReportCategory::featureRequest:
        return QStringLiteral("Feature Request");
    case ReportCategory::performance:
        return QStringLiteral("Performance");
    case ReportCategory::accessibility:
        return QStringLiteral("Accessibility");
    case ReportCategory::general:
        return QStringLiteral("General");
    }
    return QStringLiteral("General");
}

QString severityName(ReportSeverity severity) {
    switch (severity) {
    case ReportSeverity::critical:
        return QStringLiteral("critical");
    case ReportSeverity::high:
        return QStringLiteral("high");
    case ReportSeverity::medium:
        return QStringLiteral("medium");
    case ReportSeverity::low:
        return QStringLiteral("low");
    case ReportSeverity::informational:
        return QStringLiteral("informational");
    }
    return QStringLiteral("medium");
}

// Only the ends are trimmed, so 19 letters padded with spaces are refused, while spaces between
// words count. A character outside the basic plane, such as most emoji, counts as two.
bool commentLongEnough(const QString &comment) { return comment.trimmed().size() >= kMinCommentLength; }

} // namespace betareports

JsonBody BetaReport::toJson() const {
    JsonBodyList names;
    for (const QString &path : screenshotPaths) names.append(QFileInfo(path).fileName());
    return JsonBody{{"id", id},
                    {"beta_tester_id", betaTesterId},
                    {"session_id", sessionId ? QJsonValue(*sessionId) : QJsonValue(QJsonValue::Null)},
                    {"app_id", appId},
                    {"report_date", reportDate.date().toString(Qt::ISODate)},
                    {"comment_text", commentText},
                    {"screenshot_paths", std::move(names)},
                    {"category", betareports::categoryName(category)},
                    {"severity", betareports::severityName(severity)}};
}

// m_api is built from the member, not from the parameter, which has been moved from by then. This
// relies on m_apiBaseUrl being declared before m_api.
ReportSubmitter::ReportSubmitter(QUrl apiBaseUrl, QString appId, QString testerId)
    : m_apiBaseUrl(std::move(apiBaseUrl)), m_testerId(std::move(testerId)), m_appId(std::move(appId)),
      m_api(m_apiBaseUrl) {
    m_today.date = localNow();
}

void ReportSubmitter::resetDayIfNeeded() {
    // Compares local calendar dates, not elapsed time: 23:59 to 00:01 starts a new record, 00:01
    // to 23:59 does not. A clock set back to an earlier date starts one too.
    if (localNow().date() == m_today.date.date()) return;
    // Replaces the whole record, so session minutes and required reports also fall to 0 until they
    // are written again.
    m_today = DailyCompliance{};
    m_today.date = localNow();
}

void ReportSubmitter::updateActiveMinutes(int minutes) {
    resetDayIfNeeded();
    m_today.activeMinutes = minutes;
}

// Checks nothing itself: the length and screenshot rules are applied in submit. The session id is
// left unset and so becomes null in the JSON.
BetaReport ReportSubmitter::buildReport(ReportCategory category, const QString &comment, QStringList screenshotPaths,
                                        ReportSeverity severity) const {
    BetaReport report;
    report.id = betarecords::newId();
    report.betaTesterId = m_testerId;
    report.appId = m_appId;
    report.reportDate = localNow();
    report.commentText = comment.trimmed();
    report.screenshotPaths = std::move(screenshotPaths);
    report.category = category;
    report.severity = severity;
    return report;
}

QCoro::Task<bool> ReportSubmitter::submit(ReportCategory category, QString comment, QStringList screenshotPaths,
                                          ReportSeverity severity) {
    if (!betareports::commentLongEnough(comment) || screenshotPaths.isEmpty()) co_return false;
    const BetaReport report = buildReport(category, comment, std::move(screenshotPaths), severity);
    QList<MultipartFile> files;
    for (const QString &path : report.screenshotPaths) {
        const QFileInfo info(path);
        if (!info.exists()) continue; // removed since it was added: the report goes without it
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) co_return false;
        QByteArray bytes = file.readAll();
        // readAll returns whatever it got before an error, so without this check a cut-off
        // screenshot would be sent as if it were whole.
        if (file.error() != QFileDevice::NoError) co_return false;
        files.append(MultipartFile{QStringLiteral("screenshots"), std::move(bytes), info.fileName(),
                                   QStringLiteral("application/octet-stream")});
    }
    try {
        QCoro::Task<void> sent = m_api.submitReport(report.toJson().toJson(), std::move(files));
        co_await std::move(sent);
    } catch (...) {
        co_return false;
    }
    // The day may have changed while the upload was awaited: a report sent at 23:59 and accepted
    // at 00:01 counts for the new day. The reset has to come before the increment, or a later
    // reset would wipe the count.
    resetDayIfNeeded();
    ++m_today.reportsSubmitted;
    co_return true;
}
