#include "keys/track_b_api.h"

#include "core/build_config.h"
#include "platform/log/log.h"
#include "signin/auth_state.h"

using platform::http::ClientOptions;
using platform::http::HttpClient;
using platform::http::HttpFailure;
using platform::http::Request;
using platform::http::Response;

// Every operation builds its request as a named local and moves it into the awaited
// call (GCC 12 can destroy a temporary inside a co_await expression twice).

namespace {

const QString kKeys = QStringLiteral("/bequora/keys/");

QString keysetPath(const QString &keysetId, const char *tail) {
    return kKeys + QStringLiteral("keysets/") + pathSegment(keysetId) + QLatin1String(tail);
}

} // namespace

ClientPolicy keysClientPolicy(const TrackBApi::Timeouts &timeouts) {
    ClientPolicy policy;
    policy.connectTimeout = timeouts.connect;
    policy.receiveTimeout = timeouts.receive;
    policy.texts =
        FailureTexts::single(QStringLiteral("Could not reach Kestrune. Check your connection and try again."));
    policy.failure = &failureOf<ApiError>;
    return policy;
}

TrackBApi::TrackBApi(std::optional<QString> token, QUrl baseUrl)
    : TrackBApi(std::move(token), std::move(baseUrl), Timeouts{}) {}

TrackBApi::TrackBApi(std::optional<QString> token, QUrl baseUrl, Timeouts timeouts)
    : m_baseUrl(baseUrl.isEmpty() ? QUrl(apiBaseUrl()) : std::move(baseUrl)), m_timeouts(timeouts),
      m_web(keysClientPolicy(timeouts), m_baseUrl, std::move(token)) {}

TrackBApi::~TrackBApi() = default;

// ---------------------------------------------------------------------------
// Generic calls

QCoro::Task<JsonMap> TrackBApi::get(QString path) {
    Request r = webRequest("GET", std::move(path));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonList> TrackBApi::getList(QString path) {
    Request r = webRequest("GET", std::move(path));
    co_return co_await m_web.list(std::move(r));
}

QCoro::Task<JsonMap> TrackBApi::post(QString path, JsonMap body) {
    Request r = jsonRequest("POST", std::move(path), std::move(body));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> TrackBApi::put(QString path, JsonMap body) {
    Request r = jsonRequest("PUT", std::move(path), std::move(body));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<QByteArray> TrackBApi::bytes(QString pathOrUrl) {
    const QUrl url(pathOrUrl, QUrl::TolerantMode);
    if (url.isRelative()) {
        // A path (with or without a query): beneath the base URL, with the client's headers.
        Request r = webRequest("GET", std::move(pathOrUrl));
        co_return co_await fetchBytes(m_web.http(), std::move(r));
    }
    // A full URL: its own client, carrying the token only to the API's own origin. A URL
    // that is not http(s), or plain http to another host, is refused by the HTTP layer
    // before anything is sent.
    ClientOptions options;
    options.baseUrl = url;
    options.connectTimeout = m_timeouts.connect;
    options.receiveTimeout = m_timeouts.receive;
    const ClientPolicy &policy = m_web.policy();
    if (m_web.token() && platform::http::isSameOrigin(url, m_baseUrl))
        options.headers.insert(policy.tokenHeader, policy.tokenPrefix + m_web.token()->toUtf8());
    HttpClient http(std::move(options));
    Request r = webRequest("GET", QString());
    co_return co_await fetchBytes(http, std::move(r));
}

QCoro::Task<void> TrackBApi::run(Request request) { co_await m_web.send(std::move(request)); }

QCoro::Task<QByteArray> TrackBApi::fetchBytes(HttpClient &http, Request request) {
    const QString path = request.path;
    Response response;
    try {
        response = co_await http.send(std::move(request));
    } catch (const HttpFailure &failure) {
        qCWarning(lcApp, "GET %s (bytes) failed: %s (status %d)", qUtf8Printable(path.section(QLatin1Char('?'), 0, 0)),
                  platform::http::failureKindName(failure.kind()), failure.response() ? failure.response()->status : 0);
        std::rethrow_exception(m_web.policy().failure(m_web.failureText(failure)));
    }
    QByteArray body = std::move(response.body);
    co_return body;
}

// ---------------------------------------------------------------------------
// Trust, record and custody

QCoro::Task<JsonMap> TrackBApi::features() {
    QString path = QStringLiteral("/bequora/trust/features");
    co_return co_await get(std::move(path));
}

QCoro::Task<JsonMap> TrackBApi::custodian() {
    QString path = QStringLiteral("/bequora/trust/custodian");
    co_return co_await get(std::move(path));
}

QCoro::Task<JsonList> TrackBApi::receipts() {
    QString path = QStringLiteral("/bequora/receipts");
    co_return co_await getList(std::move(path));
}

QCoro::Task<JsonMap> TrackBApi::custody() {
    QString path = QStringLiteral("/bequora/custody");
    co_return co_await get(std::move(path));
}

QCoro::Task<JsonMap> TrackBApi::syncRecord() {
    QString path = QStringLiteral("/bequora/record/sync");
    JsonMap empty;
    co_return co_await post(std::move(path), std::move(empty));
}

QCoro::Task<JsonMap> TrackBApi::storyProof(QString storyId) {
    QString path = QStringLiteral("/bequora/record/proof/story/") + pathSegment(storyId);
    co_return co_await get(std::move(path));
}

QCoro::Task<JsonMap> TrackBApi::mediaProof(QString mediaId) {
    QString path = QStringLiteral("/bequora/record/proof/media/") + pathSegment(mediaId);
    co_return co_await get(std::move(path));
}

QCoro::Task<QByteArray> TrackBApi::exportPackage(bool includeMedia) {
    Request r = webRequest("GET", QStringLiteral("/bequora/custody/export"));
    r.query.addQueryItem(QStringLiteral("include_media"),
                         includeMedia ? QStringLiteral("true") : QStringLiteral("false"));
    co_return co_await fetchBytes(m_web.http(), std::move(r));
}

QCoro::Task<void> TrackBApi::addSuccessor(JsonMap successor) {
    Request r = jsonRequest("POST", QStringLiteral("/bequora/custody/successors"), std::move(successor));
    co_await run(std::move(r));
}

QCoro::Task<void> TrackBApi::prepareTransfer(JsonMap transfer) {
    Request r = jsonRequest("POST", QStringLiteral("/bequora/custody/transfers"), std::move(transfer));
    co_await run(std::move(r));
}

// ---------------------------------------------------------------------------
// Devices and key sets

QCoro::Task<JsonMap> TrackBApi::keySetup() {
    QString path = kKeys + QStringLiteral("setup");
    co_return co_await get(std::move(path));
}

QCoro::Task<JsonMap> TrackBApi::registerDevice(JsonMap device) {
    QString path = kKeys + QStringLiteral("devices");
    co_return co_await post(std::move(path), std::move(device));
}

QCoro::Task<JsonList> TrackBApi::keysets() {
    QString path = kKeys + QStringLiteral("keysets");
    co_return co_await getList(std::move(path));
}

QCoro::Task<JsonMap> TrackBApi::createKeyset(JsonMap keyset) {
    QString path = kKeys + QStringLiteral("keysets");
    co_return co_await post(std::move(path), std::move(keyset));
}

QCoro::Task<void> TrackBApi::publishVersion(QString keysetId, JsonMap versionDocument) {
    Request r = jsonRequest("POST", keysetPath(keysetId, "/versions"), std::move(versionDocument));
    co_await run(std::move(r));
}

QCoro::Task<JsonList> TrackBApi::items(QString keysetId) {
    QString path = keysetPath(keysetId, "/items");
    co_return co_await getList(std::move(path));
}

QCoro::Task<void> TrackBApi::addItem(QString keysetId, JsonMap item) {
    Request r = jsonRequest("POST", keysetPath(keysetId, "/items"), std::move(item));
    co_await run(std::move(r));
}

QCoro::Task<JsonMap> TrackBApi::recoveryWrap(QString keysetId) {
    QString path = keysetPath(keysetId, "/recovery");
    co_return co_await get(std::move(path));
}

// ---------------------------------------------------------------------------
// Practice releases and release requests

QCoro::Task<JsonMap> TrackBApi::startRehearsal(QString keysetId, QString ephemeralPub, QJsonObject requester) {
    JsonMap body{{QStringLiteral("ephemeral_pub"), ephemeralPub}, {QStringLiteral("requester"), requester}};
    QString path = keysetPath(keysetId, "/rehearsal");
    co_return co_await post(std::move(path), std::move(body));
}

QCoro::Task<JsonList> TrackBApi::rehearsals() {
    QString path = kKeys + QStringLiteral("rehearsals");
    co_return co_await getList(std::move(path));
}

QCoro::Task<void> TrackBApi::rehearsalReport(QString requestId, QJsonArray report) {
    const QString path = kKeys + QStringLiteral("rehearsals/") + pathSegment(requestId) + QStringLiteral("/report");
    Request r = jsonRequest("POST", path, JsonMap{{QStringLiteral("report"), report}});
    co_await run(std::move(r));
}

QCoro::Task<JsonMap> TrackBApi::request(QString requestId) {
    QString path = kKeys + QStringLiteral("requests/") + pathSegment(requestId);
    co_return co_await get(std::move(path));
}

// ---------------------------------------------------------------------------
// A steward's side

QCoro::Task<JsonList> TrackBApi::stewardShares() {
    QString path = kKeys + QStringLiteral("steward/shares");
    co_return co_await getList(std::move(path));
}

QCoro::Task<JsonMap> TrackBApi::stewardPending() {
    QString path = kKeys + QStringLiteral("steward/pending");
    co_return co_await get(std::move(path));
}

QCoro::Task<JsonList> TrackBApi::protocols() {
    QString path = kKeys + QStringLiteral("steward/protocols");
    co_return co_await getList(std::move(path));
}

QCoro::Task<JsonList> TrackBApi::possessionChecks() {
    QString path = kKeys + QStringLiteral("steward/possession");
    co_return co_await getList(std::move(path));
}

QCoro::Task<void> TrackBApi::releaseShare(QString requestId, QString shareId, QString tokenNonce,
                                          QJsonObject sealedForRequester) {
    JsonMap body{{QStringLiteral("request_id"), requestId},
                 {QStringLiteral("share_id"), shareId},
                 {QStringLiteral("token_nonce"), tokenNonce},
                 {QStringLiteral("sealed_for_requester"), sealedForRequester},
                 {QStringLiteral("confirmed_code"), true}};
    Request r = jsonRequest("POST", kKeys + QStringLiteral("steward/release"), std::move(body));
    co_await run(std::move(r));
}

QCoro::Task<void> TrackBApi::ackShare(QString shareId, QJsonObject proof) {
    const QString path = kKeys + QStringLiteral("steward/shares/") + pathSegment(shareId) + QStringLiteral("/ack");
    Request r = jsonRequest("POST", path, JsonMap{{QStringLiteral("proof"), proof}});
    co_await run(std::move(r));
}

QCoro::Task<void> TrackBApi::shareDeleted(QString shareId) {
    const QString path = kKeys + QStringLiteral("steward/shares/") + pathSegment(shareId) + QStringLiteral("/deleted");
    Request r = jsonRequest("POST", path, JsonMap{});
    co_await run(std::move(r));
}

QCoro::Task<void> TrackBApi::answerPossession(QString checkId, QJsonObject proof) {
    const QString path = kKeys + QStringLiteral("steward/possession/") + pathSegment(checkId);
    Request r = jsonRequest("POST", path, JsonMap{{QStringLiteral("proof"), proof}});
    co_await run(std::move(r));
}

QCoro::Task<void> TrackBApi::refreshRound1(QString protocolId, JsonMap body) {
    const QString path = kKeys + QStringLiteral("protocols/") + pathSegment(protocolId) + QStringLiteral("/round1");
    Request r = jsonRequest("POST", path, std::move(body));
    co_await run(std::move(r));
}

QCoro::Task<void> TrackBApi::refreshRound2(QString protocolId, JsonMap body) {
    const QString path = kKeys + QStringLiteral("protocols/") + pathSegment(protocolId) + QStringLiteral("/round2");
    Request r = jsonRequest("POST", path, std::move(body));
    co_await run(std::move(r));
}

QCoro::Task<void> TrackBApi::sendEnrolment(QString protocolId, QJsonObject statement) {
    const QString path = kKeys + QStringLiteral("protocols/") + pathSegment(protocolId) + QStringLiteral("/enrolment");
    Request r = jsonRequest("POST", path, JsonMap(statement));
    co_await run(std::move(r));
}

// ---------------------------------------------------------------------------
// Message care

QCoro::Task<JsonMap> TrackBApi::care(QString messageId) {
    QString path = QStringLiteral("/bequora/messages/") + pathSegment(messageId) + QStringLiteral("/care");
    co_return co_await get(std::move(path));
}

QCoro::Task<void> TrackBApi::setCare(QString messageId, JsonMap care) {
    const QString path = QStringLiteral("/bequora/messages/") + pathSegment(messageId) + QStringLiteral("/care");
    Request r = jsonRequest("PUT", path, std::move(care));
    co_await run(std::move(r));
}

QCoro::Task<void> TrackBApi::coolingAction(QString messageId, QString action) {
    const QString path = QStringLiteral("/bequora/messages/") + pathSegment(messageId) + QStringLiteral("/cooling");
    Request r = jsonRequest("POST", path, JsonMap{{QStringLiteral("action"), action}});
    co_await run(std::move(r));
}

// ---------------------------------------------------------------------------
// Release plans

QCoro::Task<JsonList> TrackBApi::policies() {
    QString path = QStringLiteral("/bequora/policies");
    co_return co_await getList(std::move(path));
}

QCoro::Task<JsonMap> TrackBApi::createPolicy(JsonMap policy) {
    QString path = QStringLiteral("/bequora/policies");
    co_return co_await post(std::move(path), std::move(policy));
}

QCoro::Task<JsonMap> TrackBApi::updatePolicy(QString policyId, JsonMap policy) {
    QString path = QStringLiteral("/bequora/policies/") + pathSegment(policyId);
    co_return co_await put(std::move(path), std::move(policy));
}

QCoro::Task<JsonMap> TrackBApi::preview(JsonMap plan) {
    QString path = QStringLiteral("/bequora/policies/preview");
    co_return co_await post(std::move(path), std::move(plan));
}

QCoro::Task<void> TrackBApi::lockPolicy(QString policyId) {
    const QString path = QStringLiteral("/bequora/policies/") + pathSegment(policyId) + QStringLiteral("/lock");
    Request r = jsonRequest("POST", path, JsonMap{});
    co_await run(std::move(r));
}

QCoro::Task<void> TrackBApi::shareNow(QString policyId) {
    const QString path = QStringLiteral("/bequora/policies/") + pathSegment(policyId) + QStringLiteral("/share-now");
    Request r = jsonRequest("POST", path, JsonMap{});
    co_await run(std::move(r));
}

QCoro::Task<JsonList> TrackBApi::policyReleases(QString policyId) {
    QString path = QStringLiteral("/bequora/policies/") + pathSegment(policyId) + QStringLiteral("/releases");
    co_return co_await getList(std::move(path));
}

// ---------------------------------------------------------------------------
// Safeguards and succession

QCoro::Task<JsonMap> TrackBApi::safeguards() {
    QString path = QStringLiteral("/bequora/safeguards");
    co_return co_await get(std::move(path));
}

QCoro::Task<void> TrackBApi::setRules(JsonMap rules) {
    Request r = jsonRequest("PUT", QStringLiteral("/bequora/safeguards/rules"), std::move(rules));
    co_await run(std::move(r));
}

QCoro::Task<void> TrackBApi::setPace(JsonMap pace) {
    Request r = jsonRequest("PUT", QStringLiteral("/bequora/safeguards/pace"), std::move(pace));
    co_await run(std::move(r));
}

QCoro::Task<void> TrackBApi::setCodes(QString checkinCode, QString duressCode) {
    JsonMap body;
    if (!checkinCode.isEmpty()) body.insert(QStringLiteral("checkin_code"), checkinCode);
    if (!duressCode.isEmpty()) body.insert(QStringLiteral("duress_code"), duressCode);
    Request r = jsonRequest("PUT", QStringLiteral("/bequora/safeguards/codes"), std::move(body));
    co_await run(std::move(r));
}

QCoro::Task<JsonMap> TrackBApi::succession() {
    QString path = QStringLiteral("/bequora/succession");
    co_return co_await get(std::move(path));
}

QCoro::Task<JsonList> TrackBApi::setAlternates(QStringList stewardIds) {
    Request r = jsonRequest("PUT", QStringLiteral("/bequora/succession/alternates"),
                            JsonMap{{QStringLiteral("steward_ids"), QJsonArray::fromStringList(stewardIds)}});
    co_return co_await m_web.list(std::move(r));
}

QCoro::Task<void> TrackBApi::startSuccession(QString stewardId, QString reason) {
    JsonMap body{{QStringLiteral("steward_id"), stewardId}, {QStringLiteral("reason"), reason}};
    Request r = jsonRequest("POST", QStringLiteral("/bequora/succession/start"), std::move(body));
    co_await run(std::move(r));
}

// ---------------------------------------------------------------------------
// Provider

const platform::Provider<std::shared_ptr<TrackBApi>>
    trackBApiProvider(QStringLiteral("trackBApiProvider"), [](platform::Ref &ref) {
        const std::shared_ptr<AuthNotifier> auth = ref.watch(authProvider);
        const QString token = auth->state().token;
        return std::make_shared<TrackBApi>(token.isEmpty() ? std::nullopt : std::optional<QString>(token));
    });
