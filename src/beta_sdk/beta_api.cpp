/*
 * Builds one request for each endpoint and sends it through the single web client the object
 * holds. The two calls whose replies matter hand the client's task straight on; the others await
 * it, drop the reply and let a failure travel to their caller. Replies are interpreted apart from
 * sending, by static functions that need no client: enrolmentOf checks the status, then uses
 * jsonObjectOf, which decodes the body by its declared charset before parsing.
 */
#include "beta_sdk/beta_api.h"

#include <QJsonDocument>
#include <QStringDecoder>
#include <QUrlQuery>

using platform::http::JsonBody;
using platform::http::JsonBodyList;
using platform::http::Multipart;
using platform::http::MultipartFile;
using platform::http::Request;
using platform::http::Response;

namespace {

ClientPolicy betaPolicy(const ClientTimeouts &timeouts) {
    ClientPolicy p;
    p.timeouts = timeouts;
    p.failure = nullptr; // callers tell the failures apart themselves
    return p;
}

// A reply's body as text, by the charset its Content-Type names (see enrolmentOf).
QString replyText(const Response &reply) {
    const QList<QByteArray> parts = reply.headers.value("content-type").split(';');
    const QByteArray type = parts.value(0).trimmed().toLower();
    // Part 0 is the media type, so parameters start at 1. The first charset parameter decides, and
    // later ones are not looked at.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts.at(i).trimmed();
        if (!parameter.toLower().startsWith("charset=")) continue;
        // Eight is the length of "charset=". Lower case serves only the comparison above; the name
        // keeps its own letters. A quoted "utf-8" loses its quotes next, since the decoder would
        // not know the name with them.
        QByteArray charset = parameter.mid(8).trimmed();
        if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
            charset = charset.mid(1, charset.size() - 2);
        // An unknown name makes the decoder invalid. Latin-1 then takes over, because it gives a
        // character for every byte and so cannot fail.
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid()) return decoder.decode(reply.body);
        return QString::fromLatin1(reply.body);
    }
    // Only this exact type gets UTF-8 by default; "application/problem+json" without a charset is
    // read as Latin-1.
    if (type == "application/json") return QString::fromUtf8(reply.body);
    return QString::fromLatin1(reply.body);
}

// A JSON request of the study server: the body's UTF-8 text, its type naming the charset.
Request studyJsonRequest(QByteArray method, QString path, JsonBody body) {
    Request request = jsonRequest(std::move(method), std::move(path), std::move(body));
    request.headers.insert("Content-Type", "application/json; charset=utf-8");
    return request;
}

} // namespace

BetaApi::BetaApi(QUrl baseUrl, ClientTimeouts timeouts) : m_web(betaPolicy(timeouts), std::move(baseUrl)) {}

QCoro::Task<Response> BetaApi::checkTester(QString userId, QString appId) {
    Request request = webRequest("GET", QStringLiteral("/api/v1/beta/testers/check"));
    request.query.addQueryItem(QStringLiteral("user_id"), userId);
    request.query.addQueryItem(QStringLiteral("app_id"), appId);
    // Returned without being awaited here, so a failure shows when the caller awaits the task.
    return m_web.http().send(std::move(request));
}

QCoro::Task<Response> BetaApi::facialVerify(QString testerId, QByteArray selfie) {
    Multipart form;
    form.fields.append({QStringLiteral("beta_tester_id"), testerId});
    // The image bytes are moved, not copied, into the form. They go out under a fixed file name
    // and a neutral type, whatever their real format is.
    form.files.append(MultipartFile{QStringLiteral("selfie"), std::move(selfie), QStringLiteral("selfie.jpg"),
                                    QStringLiteral("application/octet-stream")});
    Request request = formRequest("POST", QStringLiteral("/api/v1/beta/facial-verify"), std::move(form));
    return m_web.http().send(std::move(request));
}

QCoro::Task<void> BetaApi::notifyAccountLock(QString testerId) {
    JsonBody body{{"beta_tester_id", testerId}, {"reason", "facial_id_3_failures"}};
    Request request = studyJsonRequest("POST", QStringLiteral("/api/v1/beta/account-lock"), std::move(body));
    QCoro::Task<Response> sent = m_web.http().send(std::move(request));
    // Awaiting without using the result is what makes this a task of void. The await is still
    // needed: it completes the call only after the reply and passes a failure on.
    co_await std::move(sent);
}

QCoro::Task<void> BetaApi::postSession(BetaSession session) {
    JsonBody body = session.toJson();
    Request request = studyJsonRequest("POST", QStringLiteral("/api/v1/beta/sessions"), std::move(body));
    QCoro::Task<Response> sent = m_web.http().send(std::move(request));
    co_await std::move(sent);
}

QCoro::Task<void> BetaApi::uploadEvents(QList<EngagementEvent> events) {
    JsonBodyList list;
    // Appending in list order keeps the events in the order given. An empty list is not held back:
    // it sends {"events": []}.
    for (const EngagementEvent &event : events) list.append(event.toJson());
    JsonBody body{{"events", std::move(list)}};
    Request request = studyJsonRequest("POST", QStringLiteral("/api/v1/beta/events/batch"), std::move(body));
    QCoro::Task<Response> sent = m_web.http().send(std::move(request));
    co_await std::move(sent);
}

QCoro::Task<void> BetaApi::submitReport(QByteArray reportJson, QList<MultipartFile> screenshots) {
    Multipart form;
    // The form's fields hold text, so the report's bytes are decoded as UTF-8 and must already be
    // in that encoding.
    form.fields.append({QStringLiteral("report_json"), QString::fromUtf8(reportJson)});
    form.files = std::move(screenshots);
    Request request = formRequest("POST", QStringLiteral("/api/v1/beta/reports"), std::move(form));
    QCoro::Task<Response> sent = m_web.http().send(std::move(request));
    co_await std::move(sent);
}

std::optional<QJsonObject> BetaApi::jsonObjectOf(const Response &reply) {
    QJsonParseError error{};
    // QJsonDocument reads UTF-8 only, so the decoded text is encoded again. Parsing the raw body
    // would fail or garble letters when the reply came in another charset.
    const QJsonDocument doc = QJsonDocument::fromJson(replyText(reply).toUtf8(), &error);
    // A valid JSON array is refused as well, as callers look members up by name.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

std::optional<QJsonObject> BetaApi::enrolmentOf(const Response &reply) {
    // A 201 or 204 passes as success in the HTTP layer but ends here, before its body is decoded.
    if (reply.status != 200) return std::nullopt;
    const std::optional<QJsonObject> body = jsonObjectOf(reply);
    if (!body) return std::nullopt;
    const QJsonObject &object = *body;
    const QJsonValue enrolled = object.value(QStringLiteral("is_beta_tester"));
    if (!enrolled.isBool() || !enrolled.toBool()) return std::nullopt;
    return object;
}
