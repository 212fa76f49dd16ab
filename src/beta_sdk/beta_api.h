#pragma once
// The study server's client: its six endpoints, all beneath the base URL, without any
// credentials or application header.
//
//   GET  /api/v1/beta/testers/check?user_id=..&app_id=..   the enrolment check
//   POST /api/v1/beta/facial-verify     multipart: beta_tester_id, then "selfie"
//   POST /api/v1/beta/account-lock      {"beta_tester_id", "reason"}
//   POST /api/v1/beta/sessions          an ended session
//   POST /api/v1/beta/events/batch      {"events": [...]} in the order read
//   POST /api/v1/beta/reports           multipart: report_json, then "screenshots" files
//
// Every request is bounded by ten-second time-outs (connect, send, and the whole
// reply once the request is sent), so that a study server that does not answer, or
// answers a byte at a time, never holds the application up. The server is reached
// over https with the platform's certificate checks; plain http only to a loopback
// address (a local stand-in): a request to any other host over plain http is refused
// before anything is sent. Query values are encoded as query values, whatever they
// hold. JSON bodies are UTF-8 text sent as "application/json; charset=utf-8".
//
// Failures reach the caller as the HTTP layer reports them (HttpFailure: a status
// outside 200..299 with its reply, silence, no connection, a refused address): each
// caller turns them into an outcome of its own, and none of them stops the
// application. The two replies that callers read are handed on whole, since what
// counts as a reply there depends on the exact status.

#include "beta_sdk/beta_models.h"
#include "core/web_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class BetaApi {
public:
    static constexpr ClientTimeouts kTimeouts{
        .connect = std::chrono::seconds(10), .send = std::chrono::seconds(10), .receive = std::chrono::seconds(10)};

    explicit BetaApi(QUrl baseUrl, ClientTimeouts timeouts = kTimeouts);

    // The enrolment check's reply, whatever its 2xx status (see enrolmentOf).
    QCoro::Task<platform::http::Response> checkTester(QString userId, QString appId);
    // The facial verification's reply, whatever its 2xx status.
    QCoro::Task<platform::http::Response> facialVerify(QString testerId, QByteArray selfie);
    // The notice that the tester's identity check failed three times; the reply is not read.
    QCoro::Task<void> notifyAccountLock(QString testerId);
    // An ended session's summary; the reply is not read.
    QCoro::Task<void> postSession(BetaSession session);
    // One batch of events; completes when the server took it (any 2xx).
    QCoro::Task<void> uploadEvents(QList<EngagementEvent> events);
    // One tester report (report_submitter.h): the text field "report_json" holding
    // `reportJson`, then the screenshots as given; completes when the server took it
    // (any 2xx).
    QCoro::Task<void> submitReport(QByteArray reportJson, QList<platform::http::MultipartFile> screenshots);

    // The enrolment that a check's reply confirms: the reply object when the status is
    // exactly 200, the body is a JSON object and its is_beta_tester is the boolean true
    // (not the text "true", not 1); none otherwise. The body is read in the charset its
    // Content-Type names; as UTF-8 for JSON without one; as Latin-1 for another type
    // without one or for a charset that is not known.
    static std::optional<QJsonObject> enrolmentOf(const platform::http::Response &reply);
    // A reply's body as a JSON object, read in the charset rules above; none when it is
    // not one.
    static std::optional<QJsonObject> jsonObjectOf(const platform::http::Response &reply);

private:
    WebClient m_web;
};
