#pragma once
// The tools web client: the calls behind the product's tools menu (adaptive prompts,
// answers from the record, tribute documents with their versioned edits, story links,
// the consent map and the interactive persona). Each operation runs one request on the
// web client frame (see web_client.h) under the tools policy: connect time-out 15 s,
// receive time-out 240 s, send time-out 600 s, no "X-App" header, "Authorization:
// Bearer <token>" only with a token, paths sent exactly as written. An empty token
// counts as none and sends no header at all: "Bearer " with nothing after it carries
// no credential, is malformed, and would only have the service (or anything between)
// guess what a signed-out request means; without the header every request is plainly
// anonymous and the service answers it as such. A failure becomes
// ApiError with the service's "detail" text, else "This is taking longer than expected.
// Please try again." after a receive time-out, else "Could not reach Kestrune. Check
// your connection and try again."; a reply of the wrong kind fails with TypeFailure.
//
//     std::shared_ptr<IntelApi> api = scope.read(intelApiProvider); // at the call
//     const JsonMap answer = co_await api->ask(question);
//
// Identifiers go into paths as one percent-encoded segment (pathSegment): an id holding
// "/" or "?" never changes which route is called, and empty, "." and ".." ids are
// refused before anything is sent. A JSON body holds exactly the members an operation
// names, in the order named. The client keeps no cache, holds nothing between calls
// and retries nothing; a document edit names the version the caller holds and the
// service decides what a stale one means.

#include "core/upload_blob.h"
#include "core/web_client.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class IntelApi {
public:
    static constexpr ClientTimeouts kTimeouts{
        .connect = std::chrono::seconds(15), .send = std::chrono::seconds(600), .receive = std::chrono::seconds(240)};

    // The question every document stance asks.
    static QString remembranceQuestion();

    // `token` absent or empty: no "Authorization" header. `baseUrl` defaults to the
    // application's API base URL; tests shorten the time-outs.
    explicit IntelApi(std::optional<QString> token, QUrl baseUrl = {}, ClientTimeouts timeouts = kTimeouts);
    ~IntelApi();
    IntelApi(const IntelApi &) = delete;
    IntelApi &operator=(const IntelApi &) = delete;

    const std::optional<QString> &token() const { return m_web.token(); }

    // --- Adaptive prompts ("/bequora/elicit/")

    QCoro::Task<JsonMap> elicitState();
    // Query "topic" only when a topic is given.
    QCoro::Task<JsonMap> nextPrompt(std::optional<QString> topic = std::nullopt);
    // Form: field "text" only when not empty, the file part "recording" only when given;
    // with neither, a form without parts.
    QCoro::Task<JsonMap> answerPrompt(QString id, std::optional<UploadBlob> recording, QString text);
    QCoro::Task<JsonMap> dismissPrompt(QString id);
    // The caller's pace settings sent unchanged (PUT).
    QCoro::Task<JsonMap> elicitSettings(JsonBody settings);

    // --- Answers from the record ("/bequora/answers/")

    // {"question"}
    QCoro::Task<JsonMap> ask(QString question);
    // The tellings ("modes") in the order the service lists them.
    QCoro::Task<JsonBody> stance(QString question);

    // --- Tribute documents ("/bequora/documents"); positions count UTF-16 code units,
    // `version` is the version of the text the caller holds.

    QCoro::Task<JsonList> documents();
    QCoro::Task<JsonMap> document(QString id);
    // The caller's body ("kind", "title", "min_own_ratio") sent unchanged; the reply's
    // "id" is the new document.
    QCoro::Task<JsonMap> createDocument(JsonBody body);
    // {"question": remembranceQuestion()}; the tellings in the service's order, as stance.
    QCoro::Task<JsonBody> documentStance(QString id);
    QCoro::Task<JsonMap> chooseEvidence(QString id, QString purpose);
    // {"point", "position"}: no version.
    QCoro::Task<JsonMap> suggest(QString id, QString point, int position);
    // {"start": position, "end": position, "text", "source", "version"}: the quote is
    // inserted, nothing replaced.
    QCoro::Task<JsonMap> pasteQuote(QString id, int position, QString text, JsonBody source, int version);
    QCoro::Task<JsonMap> insertEvidence(QString id, QString eid, int position, int version);
    QCoro::Task<JsonMap> openingQuestions(QString id);
    // Insert when start == end, delete when the text is empty, else replace.
    QCoro::Task<JsonMap> typeText(QString id, int start, int end, QString text, int version);
    QCoro::Task<JsonMap> acceptSuggestion(QString id, QString suggestionId, int version);
    QCoro::Task<JsonMap> answerQuestion(QString id, QString questionId, QString answer, int position, int version);
    // Query "format" = "html"; the reply body as text (a web page), never decoded as JSON.
    QCoro::Task<QString> exportHtml(QString id);

    // --- Story links ("/bequora/links")

    QCoro::Task<JsonList> links();
    QCoro::Task<JsonList> discoverLinks();
    // {"confirm"}
    QCoro::Task<JsonMap> decideLink(QString id, bool confirm);

    // --- Consent map ("/bequora/consent/")

    QCoro::Task<JsonMap> consentMap();
    QCoro::Task<JsonMap> consentLog();
    // The caller's pathway grant sent unchanged.
    QCoro::Task<JsonMap> grantToken(JsonBody grant);
    QCoro::Task<JsonMap> revokeToken(QString id);
    // {"enabled"} (PUT)
    QCoro::Task<JsonMap> setModule(QString id, bool enabled);

    // --- Interactive persona ("/bequora/persona/", and the one status outside "/bequora")

    // GET "/digital-self/v2/status"
    QCoro::Task<JsonMap> v2Status();
    QCoro::Task<JsonMap> personaConsent();
    // The caller's consent form sent unchanged.
    QCoro::Task<JsonMap> giveConsent(JsonBody form);
    QCoro::Task<JsonMap> previewConsent(JsonBody form);
    QCoro::Task<JsonMap> withdrawConsent();
    // {"question", "voice": false}
    QCoro::Task<JsonMap> personaChat(QString userId, QString question);
    // {"correction"} only when one is given, else {}.
    QCoro::Task<JsonMap> personaCorrect(QString userId, QString turnId, std::optional<QString> correction);

private:
    WebClient m_web;
};

// The tools client's policy (see the class comment).
ClientPolicy intelClientPolicy(const ClientTimeouts &timeouts);

// The current tools client: rebuilt with the current token whenever the signed-in
// state changes. Screens read it when an action starts and never keep it.
extern const platform::Provider<std::shared_ptr<IntelApi>> intelApiProvider;
