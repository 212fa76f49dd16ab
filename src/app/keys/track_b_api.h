#pragma once
// The keys web client: every call of the key system, the release plans, the
// safeguards, custody and the record's proofs goes through it to the service's paths
// under "/bequora/". Each operation runs one request on the web client frame (see
// web_client.h) under the keys policy: connect time-out 15 s, receive time-out 120 s,
// no send time-out, no "X-App" header, "Authorization: Bearer <token>" only with a
// token, and one failure text for everything the service or the network refuses
// without a "detail" of its own (also a receive time-out). A reply of the wrong kind
// fails with TypeFailure, never with ApiError. JSON bodies go out as they are built,
// members in insertion order (JsonBody).
//
//     std::shared_ptr<TrackBApi> api = scope.read(trackBApiProvider); // at the call
//     const JsonMap setup = co_await api->keySetup();
//
// Identifiers go into paths as one percent-encoded segment each (pathSegment), so an
// id from a reply never changes which route is called. Operations whose reply nobody
// reads accept any successful reply (an empty one included).
//
// Credentials stay on the API's own origin: `bytes` sends "Authorization" for a path
// beneath the base URL and for a full URL with the API's scheme, host and port; any
// other full URL is fetched without credentials (and redirects never leave the origin
// of the request, see platform/http/http_client.h).

#include "core/web_client.h"
#include "platform/state/provider.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class TrackBApi {
public:
    // No send time-out.
    static constexpr ClientTimeouts kTimeouts{.connect = std::chrono::seconds(15),
                                              .receive = std::chrono::seconds(120)};

    // `token` absent or empty: no "Authorization" header. `baseUrl` defaults to the
    // application's API base URL; tests shorten the time-outs.
    explicit TrackBApi(std::optional<QString> token, QUrl baseUrl = {}, ClientTimeouts timeouts = kTimeouts);
    ~TrackBApi();
    TrackBApi(const TrackBApi &) = delete;
    TrackBApi &operator=(const TrackBApi &) = delete;

    const std::optional<QString> &token() const { return m_web.token(); }
    const QUrl &baseUrl() const { return m_web.baseUrl(); }

    // Generic calls; `path` is relative to the base URL and must hold identifiers only
    // through pathSegment.
    QCoro::Task<JsonMap> get(QString path);
    QCoro::Task<JsonList> getList(QString path);
    // POST with the body as JSON; without a body an empty object {} is sent. (From a
    // coroutine, pass a named JsonBody: a default argument is a temporary of the awaited
    // call, which GCC 12 may destroy twice.)
    QCoro::Task<JsonMap> post(QString path, JsonBody body = {});
    QCoro::Task<JsonMap> put(QString path, JsonBody body);
    // GET whose reply is read as raw bytes: a path is joined to the base URL, a full
    // http(s) URL is used as it is (with credentials only on the API's origin).
    QCoro::Task<QByteArray> bytes(QString pathOrUrl);

    // Trust, record and custody
    QCoro::Task<JsonMap> features();
    QCoro::Task<JsonMap> custodian();
    QCoro::Task<JsonList> receipts();
    QCoro::Task<JsonMap> custody();
    QCoro::Task<JsonMap> syncRecord();
    QCoro::Task<JsonMap> storyProof(QString storyId);
    QCoro::Task<JsonMap> mediaProof(QString mediaId);
    QCoro::Task<QByteArray> exportPackage(bool includeMedia);
    QCoro::Task<void> addSuccessor(JsonBody successor);
    QCoro::Task<void> prepareTransfer(JsonBody transfer);

    // Devices and key sets
    QCoro::Task<JsonMap> keySetup();
    QCoro::Task<JsonMap> registerDevice(JsonBody device);
    QCoro::Task<JsonList> keysets();
    QCoro::Task<JsonMap> createKeyset(JsonBody keyset);
    QCoro::Task<void> publishVersion(QString keysetId, JsonBody versionDocument);
    QCoro::Task<JsonList> items(QString keysetId);
    QCoro::Task<void> addItem(QString keysetId, JsonBody item);
    QCoro::Task<JsonMap> recoveryWrap(QString keysetId);

    // Practice releases and release requests
    // Sends {"ephemeral_pub", "requester"}; requester is this device's signed binding
    // of the ephemeral key to itself (requestBinding, device/request_binding.h), which
    // stewards' devices check before they seal a key part to that key.
    QCoro::Task<JsonMap> startRehearsal(QString keysetId, QString ephemeralPub, QJsonObject requester);
    QCoro::Task<JsonList> rehearsals();
    // `report`: a list of {"index", "valid"}.
    QCoro::Task<void> rehearsalReport(QString requestId, QJsonArray report);
    QCoro::Task<JsonMap> request(QString requestId);

    // A steward's side
    QCoro::Task<JsonList> stewardShares();
    QCoro::Task<JsonMap> stewardPending();
    QCoro::Task<JsonList> protocols();
    QCoro::Task<JsonList> possessionChecks();
    // Sends {"request_id", "share_id", "token_nonce", "sealed_for_requester",
    // "confirmed_code": true}: only after the steward compared the requester's code. The
    // sealed item goes as sealedItemBody writes it.
    QCoro::Task<void> releaseShare(QString requestId, QString shareId, QString tokenNonce,
                                   QJsonObject sealedForRequester);
    // `proof`: {"R", "z"} of a possession proof.
    QCoro::Task<void> ackShare(QString shareId, QJsonObject proof);
    QCoro::Task<void> shareDeleted(QString shareId);
    QCoro::Task<void> answerPossession(QString checkId, QJsonObject proof);
    QCoro::Task<void> refreshRound1(QString protocolId, JsonBody body);
    QCoro::Task<void> refreshRound2(QString protocolId, JsonBody body);
    // The subject's side of an enrolling refresh: POST
    // "/bequora/keys/protocols/<protocolId>/enrolment" with the subject's signed
    // statement (crypto/enrolment.h) as the body, its members in the order documented
    // there, which the service relays to the refresh's participants as the protocol's
    // "enrolment".
    QCoro::Task<void> sendEnrolment(QString protocolId, QJsonObject statement);

    // Message care
    QCoro::Task<JsonMap> care(QString messageId);
    QCoro::Task<void> setCare(QString messageId, JsonBody care);
    QCoro::Task<void> coolingAction(QString messageId, QString action);

    // Release plans
    QCoro::Task<JsonList> policies();
    QCoro::Task<JsonMap> createPolicy(JsonBody policy);
    QCoro::Task<JsonMap> updatePolicy(QString policyId, JsonBody policy);
    QCoro::Task<JsonMap> preview(JsonBody plan);
    QCoro::Task<void> lockPolicy(QString policyId);
    QCoro::Task<void> shareNow(QString policyId);
    QCoro::Task<JsonList> policyReleases(QString policyId);

    // Safeguards and succession
    QCoro::Task<JsonMap> safeguards();
    QCoro::Task<void> setRules(JsonBody rules);
    QCoro::Task<void> setPace(JsonBody pace);
    // Each code is sent only when not empty.
    QCoro::Task<void> setCodes(QString checkinCode, QString duressCode);
    QCoro::Task<JsonMap> succession();
    QCoro::Task<JsonList> setAlternates(QStringList stewardIds);
    QCoro::Task<void> startSuccession(QString stewardId, QString reason);

private:
    // One request whose reply nobody reads: any successful reply will do.
    QCoro::Task<void> run(platform::http::Request request);

    WebClient m_web;
};

// A sealed item ({"epk", "ct", "ctx"}, as tss::seal makes it) as a body sends it: the
// three members in that order, then any other member the item holds.
JsonBody sealedItemBody(const QJsonObject &sealed);

// The keys client's policy: the given time-outs, the token as "Authorization: Bearer",
// no product header, ApiError with the service's "detail" or else the one text "Could
// not reach Kestrune. Check your connection and try again.".
ClientPolicy keysClientPolicy(const ClientTimeouts &timeouts);

// The provider of the one current client: rebuilt with the current token whenever the
// signed-in state changes. Screens read it when a call starts.
extern const platform::Provider<std::shared_ptr<TrackBApi>> trackBApiProvider;
