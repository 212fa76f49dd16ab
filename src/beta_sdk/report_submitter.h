#pragma once
// Tester reports and the day's counters.
//
// A report (BetaReport) is posted to the study server as a multipart form: the text
// field "report_json" with the report's JSON, then one file part "screenshots" per
// screenshot whose file exists, in the report's order (missing files are skipped). The
// JSON names the screenshots by their base names ("beta_screenshot_1700000000000.png"),
// never by their local paths, which would tell the server where files lie on the
// tester's machine; the names match the file parts' file names.
//
// DailyCompliance is today's record: active minutes (from the status button), reports
// submitted (one per accepted report), and what the status button derives each second
// (session minutes, reports required). It lives in memory only, and a new local day
// starts a fresh one at the first of resetDayIfNeeded, updateActiveMinutes or an
// accepted report. "Today" and "now" are the process clock's (platform::Clock), in
// local time.

#include "beta_sdk/beta_api.h"
#include "platform/http/json_body.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// In this order; sent by name.
enum class ReportCategory { bug, uxFeedback, featureRequest, performance, accessibility, general };
// In this order; sent and labelled by name.
enum class ReportSeverity { critical, high, medium, low, informational };

namespace betareports {
inline constexpr int kMinCommentLength = 20; // after trimming, in UTF-16 code units

QString categoryName(ReportCategory category);  // "uxFeedback"
QString categoryLabel(ReportCategory category); // "UX Feedback"
QString severityName(ReportSeverity severity);  // "informational"
// Whether `comment`, with surrounding white space removed, is long enough to send.
bool commentLongEnough(const QString &comment);
} // namespace betareports

struct BetaReport {
    QString id; // random UUID
    QString betaTesterId;
    std::optional<QString> sessionId; // never set: no report carries a session
    QString appId;
    QDateTime reportDate;        // local date and time of building
    QString commentText;         // trimmed
    QStringList screenshotPaths; // local paths, in the order added
    ReportCategory category = ReportCategory::general;
    ReportSeverity severity = ReportSeverity::medium;

    // id, beta_tester_id, session_id (null), app_id, report_date (local "yyyy-MM-dd"),
    // comment_text, screenshot_paths (base names, also of missing files), category,
    // severity.
    platform::http::JsonBody toJson() const;
};

struct DailyCompliance {
    QDateTime date; // when the record was made
    int activeMinutes = 0;
    int creditedMinutes = 0; // nothing credits minutes yet: stays 0
    int reportsSubmitted = 0;
    int reportsRequired = 0;
    int sessionMinutes = 0;
};

class ReportSubmitter {
public:
    // With a fresh record dated now.
    ReportSubmitter(QUrl apiBaseUrl, QString appId, QString testerId);
    ReportSubmitter(const ReportSubmitter &) = delete;
    ReportSubmitter &operator=(const ReportSubmitter &) = delete;

    // Posts a report; true when the server accepted it (any 2xx), which counts it
    // today. False, without sending or counting, for a comment shorter than 20
    // characters after trimming or no screenshots; false for a refusal, a failed
    // connection or an unreadable screenshot. Never throws, never retries. The
    // submitter must outlive the call.
    QCoro::Task<bool> submit(ReportCategory category, QString comment, QStringList screenshotPaths,
                             ReportSeverity severity);

    // A new local day starts a new record with every counter 0.
    void resetDayIfNeeded();
    // resetDayIfNeeded, then today's active minutes = `minutes`.
    void updateActiveMinutes(int minutes);

    DailyCompliance &today() { return m_today; }
    const DailyCompliance &today() const { return m_today; }
    const QString &testerId() const { return m_testerId; }
    const QString &appId() const { return m_appId; }

    // The report that submit would send now.
    BetaReport buildReport(ReportCategory category, const QString &comment, QStringList screenshotPaths,
                           ReportSeverity severity) const;

private:
    QUrl m_apiBaseUrl;
    QString m_testerId;
    QString m_appId;
    DailyCompliance m_today;
    BetaApi m_api;
};
