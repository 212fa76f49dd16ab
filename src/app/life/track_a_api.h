#pragma once
// The life-in-order web client: the timeline, coverage and gap interviews, imports of
// outside records, media links, reconciliation questions, voice enrolment, speakers
// and the phone-interview line, all under the service's paths "/bequora/". Each
// operation runs one request on the web client frame (see web_client.h) under this
// client's policy: connect time-out 15 s, receive time-out 360 s, send time-out
// 1200 s (recordings and imports are large), no "X-App" header, "Authorization:
// Bearer <token>" only with a token. A refusal shows the service's "detail" text, or
// the text of a nested "detail": {"rejected": ...}; a receive time-out shows "This is
// taking longer than expected. Please try again."; everything else "Could not reach
// Kestrune. Check your connection and try again.". A reply of the wrong kind fails
// with TypeFailure, never with ApiError. A JSON body holds the members named below in
// the order named.
//
//     std::shared_ptr<TrackAApi> api = readClient(trackAApiProvider); // at the call
//     const JsonMap report = co_await api->coverage();
//
// Identifiers go into paths as one percent-encoded segment each (pathSegment), so an
// id from a reply never changes which route is called. The client holds nothing
// between calls and retries nothing.

#include "core/upload_blob.h"
#include "core/web_client.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class TrackAApi {
public:
    static constexpr ClientTimeouts kTimeouts{
        .connect = std::chrono::seconds(15), .send = std::chrono::seconds(1200), .receive = std::chrono::seconds(360)};

    // `token` absent or empty: no "Authorization" header. `baseUrl` defaults to the
    // application's API base URL; tests shorten the time-outs.
    explicit TrackAApi(std::optional<QString> token, QUrl baseUrl = {}, ClientTimeouts timeouts = kTimeouts);
    ~TrackAApi();
    TrackAApi(const TrackAApi &) = delete;
    TrackAApi &operator=(const TrackAApi &) = delete;

    const std::optional<QString> &token() const { return m_web.token(); }

    // Timeline and coverage
    QCoro::Task<JsonList> timeline();
    QCoro::Task<JsonList> mediaChanges();
    QCoro::Task<JsonMap> coverage();
    QCoro::Task<JsonMap> nextQuestion();
    // Opens a gap interview on the service: sends {"mode": "self", "assisted_by": null};
    // the reply holds "id", "chapter" and "chapter_label".
    QCoro::Task<JsonMap> startGapInterview();

    // Imports of outside records
    QCoro::Task<JsonList> imports();
    QCoro::Task<JsonList> importRecords(QString importId);
    // The text field "kind", then one file part "file" per file, in order. Each part
    // carries only the base name of its file's name (baseFileName): a local path never
    // leaves the device.
    QCoro::Task<JsonMap> createImport(QString kind, QList<UploadBlob> files);
    QCoro::Task<JsonMap> includeRecord(QString recordId);
    QCoro::Task<void> unincludeRecord(QString recordId);
    QCoro::Task<JsonMap> excludeImport(QString importId, bool excluded);
    QCoro::Task<void> deleteImport(QString importId);

    // Media links
    QCoro::Task<JsonMap> mediaAssociations(QString mediaId);
    QCoro::Task<JsonMap> analyzeMedia(QString mediaId);
    // `person` absent: sent as null (the face is no longer named).
    QCoro::Task<JsonMap> nameFace(QString mediaId, int faceIndex, std::optional<QString> person);

    // Reconciliation questions
    // The pending ones (query status=pending).
    QCoro::Task<JsonList> reconciliations();
    QCoro::Task<JsonMap> scanReconciliations();
    QCoro::Task<JsonMap> dismissReconciliation(QString reconciliationId);
    // A multipart form: "text" only when not empty (the caller trims it), "recording"
    // only when given, "outcome" always, and "superseded_event_ids" always, as the
    // JSON text of the list of ids ("[]" for none). The list is written by a JSON
    // encoder: ordinary ids read as by hand (["a1","b2"]), and an id holding a quote or
    // a backslash stays one id. (The frame sends text fields before file parts.)
    QCoro::Task<JsonMap> answerReconciliation(QString reconciliationId, QString outcome,
                                              std::optional<UploadBlob> recording, QStringList supersededEventIds,
                                              QString text);

    // Voice and speakers
    QCoro::Task<JsonMap> voice();
    QCoro::Task<JsonMap> enrollVoice(UploadBlob sample);
    QCoro::Task<JsonMap> speakers(QString interviewId);
    // Sends "turn", "segment" (only when given), "speaker" (only when given),
    // "is_subject", "speaker_name" (only when given and not empty) and "by" ("helper"
    // or "subject").
    QCoro::Task<JsonMap> confirmSpeaker(QString interviewId, int turn, std::optional<int> segment,
                                        std::optional<QString> speaker, bool isSubject,
                                        std::optional<QString> speakerName, bool fromHelper);
    QCoro::Task<JsonMap> keepOtherSpeaker(QString interviewId, int turn, QString speaker, QString name);
    QCoro::Task<JsonMap> reassemble(QString interviewId);

    // The phone-interview line
    QCoro::Task<JsonMap> phoneLine();
    // The caller's body sent unchanged, members in its order.
    QCoro::Task<JsonMap> savePhoneLine(JsonBody line);
    QCoro::Task<JsonMap> callNow();

private:
    WebClient m_web;
};

// The life-in-order client's policy: the given time-outs, the token as "Authorization:
// Bearer", no product header, ApiError with the service's "detail" (or its nested
// "rejected"), else the receive time-out text or the no-connection text.
ClientPolicy lifeInOrderClientPolicy(const ClientTimeouts &timeouts);

// A file's name without any folder: what follows the last "/" or "\\" of `pathOrName`
// (the whole text when it has neither). "/home/u/beach.png" and "C:\\Photos\\beach.png"
// both give "beach.png".
QString baseFileName(const QString &pathOrName);

// The superseded event ids as the one form field the service reads: a JSON array of
// texts in compact form.
QString supersededIdsField(const QStringList &ids);

// The provider of the one current client: rebuilt with the current token whenever the
// signed-in state changes. Screens read it when a call starts.
extern const platform::Provider<std::shared_ptr<TrackAApi>> trackAApiProvider;
