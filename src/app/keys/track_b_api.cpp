/*
 * Builds one request for each operation, sends it on the shared m_web and gives back a JSON map, a
 * JSON list, raw bytes or nothing. Operations that return a map or list use get, getList, post and
 * put, except setAlternates; those that return nothing build a Request and await run. Only m_web
 * is held between calls, so an order between operations is the caller's to keep. Parameters come
 * by value because a coroutine keeps its own copies across a suspension, where a reference could
 * dangle. The frame holds just a pointer to the client, so the caller must keep the client alive
 * until the task ends.
 */
#include "keys/track_b_api.h"

#include "core/build_config.h"
#include "keys/crypto/enrolment.h"
#include "signin/auth_state.h"

using platform::http::Request;

// Every operation builds its request as a named local and moves it into the awaited
// call (GCC 12 can destroy a temporary inside a co_await expression twice).

namespace {

// Begins and ends with a slash, so what is appended must not start with one: kKeys + "setup" gives
// "/bequora/keys/setup".
const QString kKeys = QStringLiteral("/bequora/keys/");

// Only the id is encoded; `tail` is appended as it stands, so it must bring its own leading slash
// and be fixed Latin-1 text, never an id. Id "k1" with "/items" gives
// "/bequora/keys/keysets/k1/items", while an id "a/b" becomes the single segment "a%2Fb".
QString keysetPath(const QString &keysetId, const char *tail) {
    return kKeys + QStringLiteral("keysets/") + pathSegment(keysetId) + QLatin1String(tail);
}

} // namespace

ClientPolicy keysClientPolicy(const ClientTimeouts &timeouts) {
    ClientPolicy policy;
    policy.timeouts = timeouts;
    policy.texts = serviceTexts(false);
    // Failures are built through this function pointer, which is what makes them arrive as
    // ApiError; callers that catch ApiError depend on it.
    policy.failure = &failureOf<ApiError>;
    return policy;
}

// QJsonObject keeps its keys sorted, so without the explicit list the members would go out as
// "ct", "ctx", "epk". The list is static: built on the first call and only read afterwards.
JsonBody sealedItemBody(const QJsonObject &sealed) {
    static const QStringList order{QStringLiteral("epk"), QStringLiteral("ct"), QStringLiteral("ctx")};
    return JsonBody::fromObject(sealed, order);
}

// The emptiness test is evaluated before baseUrl is moved from, so the conditional is sound; an
// empty URL falls back to apiBaseUrl(). The policy is complete before m_web is constructed, so the
// time-outs hold from the first request on.
TrackBApi::TrackBApi(std::optional<QString> token, QUrl baseUrl, ClientTimeouts timeouts)
    : m_web(keysClientPolicy(timeouts), baseUrl.isEmpty() ? QUrl(apiBaseUrl()) : std::move(baseUrl), std::move(token)) {
}

TrackBApi::~TrackBApi() = default;

// ---------------------------------------------------------------------------
// Generic calls

QCoro::Task<JsonMap> TrackBApi::get(QString path) { co_return co_await m_web.getMap(std::move(path)); }

// Separate from get because the expected kind of reply is part of the call: an object where a list
// is expected fails with TypeFailure instead of giving an empty list.
QCoro::Task<JsonList> TrackBApi::getList(QString path) { co_return co_await m_web.getList(std::move(path)); }

// Requires a JSON object in the reply. Operations whose reply may be empty therefore go through
// jsonRequest and run instead.
QCoro::Task<JsonMap> TrackBApi::post(QString path, JsonBody body) {
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackBApi::put(QString path, JsonBody body) {
    co_return co_await m_web.sendJson("PUT", std::move(path), std::move(body));
}

QCoro::Task<QByteArray> TrackBApi::bytes(QString pathOrUrl) {
    // Parsed from a copy of the text, so pathOrUrl is still whole when the path branch moves it
    // into the request.
    QUrl url(pathOrUrl, QUrl::TolerantMode);
    if (url.isRelative()) {
        // A path (with or without a query): beneath the base URL, with the client's headers.
        Request r = webRequest("GET", std::move(pathOrUrl));
        co_return co_await m_web.bytes(std::move(r));
    }
    // A full URL: the token goes only to the API's own origin.
    co_return co_await m_web.bytesAt(std::move(url));
}

// Ignores what send gives back, but not a failure: the exception passes through this co_await to
// whoever awaits the operation, so operations that return nothing still report a refusal.
QCoro::Task<void> TrackBApi::run(Request request) { co_await m_web.send(std::move(request)); }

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
    // Named here instead of relying on post's default argument, which would be a temporary inside
    // the awaited expression.
    JsonBody empty;
    co_return co_await post(std::move(path), std::move(empty));
}

QCoro::Task<JsonMap> TrackBApi::storyProof(QString storyId) {
    // Encoding the id keeps it below "story/": "a/b" ends the path as "a%2Fb" and cannot add a
    // segment.
    QString path = QStringLiteral("/bequora/record/proof/story/") + pathSegment(storyId);
    co_return co_await get(std::move(path));
}

QCoro::Task<JsonMap> TrackBApi::mediaProof(QString mediaId) {
    QString path = QStringLiteral("/bequora/record/proof/media/") + pathSegment(mediaId);
    co_return co_await get(std::move(path));
}

QCoro::Task<QByteArray> TrackBApi::exportPackage(bool includeMedia) {
    // The flag belongs in the request's query and not in the path text, so this builds a Request
    // itself and calls m_web.bytes directly instead of the client's own bytes, which takes only a
    // string.
    Request r = webRequest("GET", QStringLiteral("/bequora/custody/export"));
    // Sent in both cases, as the words "true" or "false"; false is stated and not expressed by
    // leaving the item out.
    r.query.addQueryItem(QStringLiteral("include_media"),
                         includeMedia ? QStringLiteral("true") : QStringLiteral("false"));
    co_return co_await m_web.bytes(std::move(r));
}

QCoro::Task<void> TrackBApi::addSuccessor(JsonBody successor) {
    // Uses jsonRequest and run, not post, so an empty successful reply is accepted. The
    // temporaries of this statement are gone before the next one suspends.
    Request r = jsonRequest("POST", QStringLiteral("/bequora/custody/successors"), std::move(successor));
    co_await run(std::move(r));
}

QCoro::Task<void> TrackBApi::prepareTransfer(JsonBody transfer) {
    Request r = jsonRequest("POST", QStringLiteral("/bequora/custody/transfers"), std::move(transfer));
    co_await run(std::move(r));
}

// ---------------------------------------------------------------------------
// Devices and key sets

QCoro::Task<JsonMap> TrackBApi::keySetup() {
    QString path = kKeys + QStringLiteral("setup");
    co_return co_await get(std::move(path));
}

QCoro::Task<JsonMap> TrackBApi::registerDevice(JsonBody device) {
    QString path = kKeys + QStringLiteral("devices");
    co_return co_await post(std::move(path), std::move(device));
}

QCoro::Task<JsonList> TrackBApi::keysets() {
    QString path = kKeys + QStringLiteral("keysets");
    co_return co_await getList(std::move(path));
}

// Same path as keysets(); only the HTTP method tells creating from listing. The same holds for
// items and addItem, care and setCare, and policies and createPolicy.
QCoro::Task<JsonMap> TrackBApi::createKeyset(JsonBody keyset) {
    QString path = kKeys + QStringLiteral("keysets");
    co_return co_await post(std::move(path), std::move(keyset));
}

QCoro::Task<void> TrackBApi::publishVersion(QString keysetId, JsonBody versionDocument) {
    // The version document is the whole body; the key set it belongs to is named only in the path,
    // so both arguments must refer to the same key set.
    Request r = jsonRequest("POST", keysetPath(keysetId, "/versions"), std::move(versionDocument));
    co_await run(std::move(r));
}

QCoro::Task<JsonList> TrackBApi::items(QString keysetId) {
    QString path = keysetPath(keysetId, "/items");
    co_return co_await getList(std::move(path));
}

QCoro::Task<void> TrackBApi::addItem(QString keysetId, JsonBody item) {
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
    // The members go out in the order written here. `requester` is a signed object and is passed
    // on untouched.
    JsonBody body{{"ephemeral_pub", ephemeralPub}, {"requester", requester}};
    QString path = keysetPath(keysetId, "/rehearsal");
    co_return co_await post(std::move(path), std::move(body));
}

QCoro::Task<JsonList> TrackBApi::rehearsals() {
    // No key set id in this path: the list is not limited to one key set, although startRehearsal
    // starts from one.
    QString path = kKeys + QStringLiteral("rehearsals");
    co_return co_await getList(std::move(path));
}

QCoro::Task<void> TrackBApi::rehearsalReport(QString requestId, QJsonArray report) {
    const QString path = kKeys + QStringLiteral("rehearsals/") + pathSegment(requestId) + QStringLiteral("/report");
    // The array is wrapped in an object because bodies are JsonBody objects: a report on part 1
    // goes out as {"report": [{"index": 1, "valid": true}]}.
    JsonBody body{{"report", report}};
    Request r = jsonRequest("POST", path, std::move(body));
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

// Takes no argument for the comparison of codes: "confirmed_code" is the constant true on every
// call, so this method cannot notice a comparison that was skipped. The caller has to hold the
// call back until it is done.
QCoro::Task<void> TrackBApi::releaseShare(QString requestId, QString shareId, QString tokenNonce,
                                          QJsonObject sealedForRequester) {
    // The three ids are sent in the body and not in the path, so they are not percent-encoded. The
    // sealed item passes through sealedItemBody to get its member order.
    JsonBody body{{"request_id", requestId},
                  {"share_id", shareId},
                  {"token_nonce", tokenNonce},
                  {"sealed_for_requester", sealedItemBody(sealedForRequester)},
                  {"confirmed_code", true}};
    Request r = jsonRequest("POST", kKeys + QStringLiteral("steward/release"), std::move(body));
    co_await run(std::move(r));
}

// Sends the same body shape as answerPossession, but the id in the path is a share's here and a
// possession check's there; both are plain strings, so the compiler will not catch a mix-up.
QCoro::Task<void> TrackBApi::ackShare(QString shareId, QJsonObject proof) {
    const QString path = kKeys + QStringLiteral("steward/shares/") + pathSegment(shareId) + QStringLiteral("/ack");
    JsonBody body{{"proof", proof}};
    Request r = jsonRequest("POST", path, std::move(body));
    co_await run(std::move(r));
}

QCoro::Task<void> TrackBApi::shareDeleted(QString shareId) {
    const QString path = kKeys + QStringLiteral("steward/shares/") + pathSegment(shareId) + QStringLiteral("/deleted");
    // The share id in the path says everything, so the body has no members. The temporary JsonBody
    // is harmless here because this statement does not await.
    Request r = jsonRequest("POST", path, JsonBody());
    co_await run(std::move(r));
}

QCoro::Task<void> TrackBApi::answerPossession(QString checkId, QJsonObject proof) {
    const QString path = kKeys + QStringLiteral("steward/possession/") + pathSegment(checkId);
    JsonBody body{{"proof", proof}};
    Request r = jsonRequest("POST", path, std::move(body));
    co_await run(std::move(r));
}

// Differs from refreshRound2 only in the last path segment. Neither checks that the other has run,
// so the caller must keep the rounds in order and pass the body that fits the round.
QCoro::Task<void> TrackBApi::refreshRound1(QString protocolId, JsonBody body) {
    const QString path = kKeys + QStringLiteral("protocols/") + pathSegment(protocolId) + QStringLiteral("/round1");
    Request r = jsonRequest("POST", path, std::move(body));
    co_await run(std::move(r));
}

QCoro::Task<void> TrackBApi::refreshRound2(QString protocolId, JsonBody body) {
    const QString path = kKeys + QStringLiteral("protocols/") + pathSegment(protocolId) + QStringLiteral("/round2");
    Request r = jsonRequest("POST", path, std::move(body));
    co_await run(std::move(r));
}

// The statement is itself the body, not wrapped in a named member as the proofs are.
// tss::enrolmentMembers() supplies the member order, so this method need not change if that list
// does.
QCoro::Task<void> TrackBApi::sendEnrolment(QString protocolId, QJsonObject statement) {
    const QString path = kKeys + QStringLiteral("protocols/") + pathSegment(protocolId) + QStringLiteral("/enrolment");
    // Signed over its canonical text, which member order does not change.
    Request r = jsonRequest("POST", path, JsonBody::fromObject(statement, tss::enrolmentMembers()));
    co_await run(std::move(r));
}

// ---------------------------------------------------------------------------
// Message care

QCoro::Task<JsonMap> TrackBApi::care(QString messageId) {
    QString path = QStringLiteral("/bequora/messages/") + pathSegment(messageId) + QStringLiteral("/care");
    co_return co_await get(std::move(path));
}

QCoro::Task<void> TrackBApi::setCare(QString messageId, JsonBody care) {
    const QString path = QStringLiteral("/bequora/messages/") + pathSegment(messageId) + QStringLiteral("/care");
    // Built by hand instead of through put, which would require a JSON object in the reply.
    Request r = jsonRequest("PUT", path, std::move(care));
    co_await run(std::move(r));
}

QCoro::Task<void> TrackBApi::coolingAction(QString messageId, QString action) {
    const QString path = QStringLiteral("/bequora/messages/") + pathSegment(messageId) + QStringLiteral("/cooling");
    // The action text is passed on as given; no list of valid actions is kept here.
    JsonBody body{{"action", action}};
    Request r = jsonRequest("POST", path, std::move(body));
    co_await run(std::move(r));
}

// ---------------------------------------------------------------------------
// Release plans

QCoro::Task<JsonList> TrackBApi::policies() {
    QString path = QStringLiteral("/bequora/policies");
    co_return co_await getList(std::move(path));
}

QCoro::Task<JsonMap> TrackBApi::createPolicy(JsonBody policy) {
    QString path = QStringLiteral("/bequora/policies");
    co_return co_await post(std::move(path), std::move(policy));
}

// The id comes from the path alone, so `policy` need not repeat it. Unlike setCare, this reads the
// reply as a map and so goes through put.
QCoro::Task<JsonMap> TrackBApi::updatePolicy(QString policyId, JsonBody policy) {
    QString path = QStringLiteral("/bequora/policies/") + pathSegment(policyId);
    co_return co_await put(std::move(path), std::move(policy));
}

QCoro::Task<JsonMap> TrackBApi::preview(JsonBody plan) {
    // "preview" stands where updatePolicy puts a policy id. The methods differ, POST here and PUT
    // there, and the plan travels whole in the body without an id.
    QString path = QStringLiteral("/bequora/policies/preview");
    co_return co_await post(std::move(path), std::move(plan));
}

QCoro::Task<void> TrackBApi::lockPolicy(QString policyId) {
    const QString path = QStringLiteral("/bequora/policies/") + pathSegment(policyId) + QStringLiteral("/lock");
    // Locking takes no input beyond the id, hence the body without members; shareNow does the
    // same.
    Request r = jsonRequest("POST", path, JsonBody());
    co_await run(std::move(r));
}

QCoro::Task<void> TrackBApi::shareNow(QString policyId) {
    const QString path = QStringLiteral("/bequora/policies/") + pathSegment(policyId) + QStringLiteral("/share-now");
    Request r = jsonRequest("POST", path, JsonBody());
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

QCoro::Task<void> TrackBApi::setRules(JsonBody rules) {
    Request r = jsonRequest("PUT", QStringLiteral("/bequora/safeguards/rules"), std::move(rules));
    co_await run(std::move(r));
}

QCoro::Task<void> TrackBApi::setPace(JsonBody pace) {
    Request r = jsonRequest("PUT", QStringLiteral("/bequora/safeguards/pace"), std::move(pace));
    co_await run(std::move(r));
}

// An empty code is left out, not sent as "", so this call cannot ask for a code to be blanked.
// With "1234" and "" the body is {"checkin_code": "1234"}; with two empty codes the request still
// goes out, with no members.
QCoro::Task<void> TrackBApi::setCodes(QString checkinCode, QString duressCode) {
    JsonBody body;
    if (!checkinCode.isEmpty()) body.insert(QStringLiteral("checkin_code"), checkinCode);
    if (!duressCode.isEmpty()) body.insert(QStringLiteral("duress_code"), duressCode);
    Request r = jsonRequest("PUT", QStringLiteral("/bequora/safeguards/codes"), std::move(body));
    co_await run(std::move(r));
}

QCoro::Task<JsonMap> TrackBApi::succession() {
    QString path = QStringLiteral("/bequora/succession");
    co_return co_await get(std::move(path));
}

// The generic calls offer no PUT that answers with a list, so this builds the request and reads it
// with m_web.list. Ids "a" and "b" go out as {"steward_ids": ["a", "b"]}.
QCoro::Task<JsonList> TrackBApi::setAlternates(QStringList stewardIds) {
    JsonBody body{{"steward_ids", JsonBodyList::fromStringList(stewardIds)}};
    Request r = jsonRequest("PUT", QStringLiteral("/bequora/succession/alternates"), std::move(body));
    co_return co_await m_web.list(std::move(r));
}

QCoro::Task<void> TrackBApi::startSuccession(QString stewardId, QString reason) {
    // Both members are sent even when empty, unlike the codes in setCodes: an empty reason goes
    // out as "".
    JsonBody body{{"steward_id", stewardId}, {"reason", reason}};
    Request r = jsonRequest("POST", QStringLiteral("/bequora/succession/start"), std::move(body));
    co_await run(std::move(r));
}

// ---------------------------------------------------------------------------
// Provider

const platform::Provider<std::shared_ptr<TrackBApi>> trackBApiProvider(QStringLiteral("trackBApiProvider"),
                                                                       signedInClient<TrackBApi>());
