// The study server of the beta programme, on the stand-in's own listener under its own
// path prefix "/api/v1/beta/": the enrolment check, the facial verification, the
// account-lock notice, session summaries, event batches and tester reports. Reached without a token,
// as the study server is. It keeps what it receives (for the life of the service, and
// across runs of the program: RouteRegistrar::keep) and names each arrival in the
// service's log; GET
// "/api/v1/beta/stand-in/received" shows what it holds, for a person trying the
// programme out.
//
// Enrolled testers: every tester number of the form "JOZ-BTA-" followed by four letters
// or digits; the server's tester id is "tester-" followed by those four. Any non-empty
// picture of an enrolled tester verifies, with the confidence 0.97.

#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <memory>

namespace standin {

namespace {

struct StudyData {
    QSet<QString> testers; // the server's tester ids seen in an enrolment check
    QList<QJsonObject> sessions;
    QList<QJsonObject> events;
    QList<QJsonObject> reports; // each report's JSON, with "received_files": the file names
    QSet<QString> eventIds;
    QStringList locks;
    int verifications = 0;
};

template <typename Fields>
void describe(Fields &f, StudyData &d) {
    f("testers", d.testers);
    f("sessions", d.sessions);
    f("events", d.events);
    f("reports", d.reports);
    f("event_ids", d.eventIds);
    f("locks", d.locks);
    f("verifications", d.verifications);
}

// The tester id of an enrolled tester number; empty for any other user id.
QString testerIdOf(const QString &userId) {
    static const QRegularExpression number(QStringLiteral("^JOZ-BTA-([A-Z0-9]{4})$"));
    const QRegularExpressionMatch m = number.match(userId);
    return m.hasMatch() ? QStringLiteral("tester-") + m.captured(1) : QString();
}

} // namespace

void addStudyRoutes(RouteRegistrar &r) {
    auto data = std::make_shared<StudyData>();
    r.keep("study", data);

    r.publicGet(QStringLiteral("/api/v1/beta/testers/check"), [data](const PublicCall &call) {
        const QString userId = call.request.queryValue(QStringLiteral("user_id"));
        const QString testerId = testerIdOf(userId);
        qInfo("study: enrolment check of %s: %s", qUtf8Printable(userId),
              testerId.isEmpty() ? "not enrolled" : "enrolled");
        if (testerId.isEmpty()) return Reply::json(200, QJsonObject{{"is_beta_tester", false}});
        data->testers.insert(testerId);
        return Reply::json(200, QJsonObject{{"is_beta_tester", true},
                                            {"id", testerId},
                                            {"agreement_number", QStringLiteral("AGR-") + userId.right(4)}});
    });

    r.publicPost(QStringLiteral("/api/v1/beta/facial-verify"), [data](const PublicCall &call) {
        const MultipartPart *tester = call.request.part(QStringLiteral("beta_tester_id"));
        const MultipartPart *selfie = call.request.part(QStringLiteral("selfie"));
        if (!tester || !selfie) return bad(QStringLiteral("beta_tester_id and selfie are required."));
        ++data->verifications;
        const bool verified = data->testers.contains(QString::fromUtf8(tester->body)) && !selfie->body.isEmpty();
        qInfo("study: facial verification of %s: %s", tester->body.constData(), verified ? "verified" : "not verified");
        return Reply::json(200, verified ? QJsonObject{{"verified", true}, {"confidence", 0.97}}
                                         : QJsonObject{{"verified", false}, {"confidence", 0.12}});
    });

    r.publicPost(QStringLiteral("/api/v1/beta/account-lock"), [data](const PublicCall &call) {
        const auto o = call.body();
        if (!o) return bad(kNeedObject);
        data->locks.append(o->value(QStringLiteral("beta_tester_id")).toString());
        qInfo("study: account lock of %s", qUtf8Printable(data->locks.last()));
        return Reply::json(200, QJsonObject{{"locked", true}});
    });

    r.publicPost(QStringLiteral("/api/v1/beta/sessions"), [data](const PublicCall &call) {
        const auto o = call.body();
        if (!o) return bad(kNeedObject);
        data->sessions.append(*o);
        qInfo("study: session %s ended (%s), %lld active seconds",
              qUtf8Printable(o->value(QStringLiteral("id")).toString()),
              qUtf8Printable(o->value(QStringLiteral("invalidation_reason")).toString()),
              qint64(o->value(QStringLiteral("total_active_seconds")).toDouble()));
        return Reply::json(201, QJsonObject{{"id", o->value(QStringLiteral("id"))}});
    });

    r.publicPost(QStringLiteral("/api/v1/beta/events/batch"), [data](const PublicCall &call) {
        const auto o = call.body();
        if (!o || !o->value(QStringLiteral("events")).isArray())
            return bad(QStringLiteral("The body must be an object with a list of events."));
        int added = 0;
        for (const QJsonValue &v : o->value(QStringLiteral("events")).toArray()) {
            const QJsonObject event = v.toObject();
            const QString id = event.value(QStringLiteral("id")).toString();
            // A batch sent again (its marking failed) is recognised by the ids.
            if (id.isEmpty() || data->eventIds.contains(id)) continue;
            data->eventIds.insert(id);
            data->events.append(event);
            ++added;
        }
        qInfo("study: %d new events (%lld kept)", added, qint64(data->events.size()));
        return Reply::json(200, QJsonObject{{"accepted", added}});
    });

    r.publicPost(QStringLiteral("/api/v1/beta/reports"), [data](const PublicCall &call) {
        const MultipartPart *json = call.request.part(QStringLiteral("report_json"));
        const QJsonDocument doc = json ? QJsonDocument::fromJson(json->body) : QJsonDocument();
        if (!doc.isObject()) return bad(QStringLiteral("report_json must hold the report as a JSON object."));
        QJsonObject report = doc.object();
        QJsonArray files;
        for (const MultipartPart &part : call.request.parts)
            if (part.name == QLatin1String("screenshots")) files.append(part.fileName);
        report.insert(QStringLiteral("received_files"), files);
        data->reports.append(report);
        qInfo("study: report %s (%s, %s) with %lld screenshots",
              qUtf8Printable(report.value(QStringLiteral("id")).toString()),
              qUtf8Printable(report.value(QStringLiteral("category")).toString()),
              qUtf8Printable(report.value(QStringLiteral("severity")).toString()), qint64(files.size()));
        return Reply::json(201, QJsonObject{{"id", report.value(QStringLiteral("id"))}});
    });

    r.publicGet(QStringLiteral("/api/v1/beta/stand-in/received"), [data](const PublicCall &) {
        QJsonArray sessions;
        for (const QJsonObject &s : data->sessions) sessions.append(s);
        QJsonArray reports;
        for (const QJsonObject &report : data->reports) reports.append(report);
        return Reply::json(200, QJsonObject{{"sessions", sessions},
                                            {"event_count", qint64(data->events.size())},
                                            {"verifications", data->verifications},
                                            {"locks", QJsonArray::fromStringList(data->locks)},
                                            {"reports", reports}});
    });
}

} // namespace standin
