/*
 * Carries out the app's calls to the service for prompts, answers, tribute documents, story links,
 * consent and the persona, one HTTP request per method. A method builds a path or Request, adds a
 * body or form where one is needed, and hands it to the shared m_web client, whose decoded reply
 * goes back to the caller. Ids, positions and document versions come in with each call and are not
 * remembered or checked here. Arguments are taken by value because these are coroutines: a
 * reference could dangle once the caller's expression ends.
 */
#include "tools/intel_api.h"

#include "core/build_config.h"
#include "signin/auth_state.h"

using platform::http::Multipart;
using platform::http::Request;

// Every operation builds its request as a named local and moves it into the awaited
// call (GCC 12 can destroy a temporary inside a co_await expression twice).

namespace {

// "<prefix><id><suffix>" with the id as one path segment.
QString under(const char *prefix, const QString &id, const char *suffix = "") {
    // Only the id goes through pathSegment. Prefix and suffix are copied as they are, so they must
    // already be valid path text with their own slashes.
    return QLatin1String(prefix) + pathSegment(id) + QLatin1String(suffix);
}

// Document "7" with "/stance" gives "/bequora/documents/7/stance"; without a suffix the path names
// the document itself.
QString documentPath(const QString &id, const char *suffix = "") { return under("/bequora/documents/", id, suffix); }

} // namespace

// Only the timeouts vary between clients. The texts and the failure function are fixed here, so
// each IntelApi reports failures in the same way.
ClientPolicy intelClientPolicy(const ClientTimeouts &timeouts) {
    ClientPolicy policy;
    policy.timeouts = timeouts;
    policy.texts = serviceTexts(true);
    policy.failure = &failureOf<ApiError>;
    return policy;
}

// The question documentStance sends for each document; changing the wording changes what the
// service is asked.
QString IntelApi::remembranceQuestion() { return QStringLiteral("A short remembrance"); }

// An empty base URL stands for the app's configured one. The emptiness test is evaluated before
// the move, so the URL is still whole when it is checked.
IntelApi::IntelApi(std::optional<QString> token, QUrl baseUrl, ClientTimeouts timeouts)
    : m_web(intelClientPolicy(timeouts), baseUrl.isEmpty() ? apiBaseUrl() : std::move(baseUrl), std::move(token)) {}

IntelApi::~IntelApi() = default;

// ---------------------------------------------------------------------------
// Adaptive prompts

QCoro::Task<JsonMap> IntelApi::elicitState() {
    QString path = QStringLiteral("/bequora/elicit/state");
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonMap> IntelApi::nextPrompt(std::optional<QString> topic) {
    Request r = webRequest("GET", QStringLiteral("/bequora/elicit/next"));
    // No topic must be passed as nullopt: an empty string counts as present and would still add a
    // "topic" item to the query.
    if (topic) r.query.addQueryItem(QStringLiteral("topic"), *topic);
    co_return co_await m_web.map(std::move(r));
}

// Text and recording are independent, so the form may hold either or both. An empty text is left
// out instead of being sent as a blank field, and the call stays a form even when only text is
// given.
QCoro::Task<JsonMap> IntelApi::answerPrompt(QString id, std::optional<UploadBlob> recording, QString text) {
    QString path = under("/bequora/elicit/prompts/", id, "/answer");
    Multipart form;
    if (!text.isEmpty()) form.fields.append({QStringLiteral("text"), text});
    if (recording) form.files.append(recording->toMultipart(QStringLiteral("recording")));
    co_return co_await m_web.sendForm("POST", std::move(path), std::move(form));
}

QCoro::Task<JsonMap> IntelApi::dismissPrompt(QString id) {
    QString path = under("/bequora/elicit/prompts/", id, "/dismiss");
    co_return co_await m_web.postBare(std::move(path));
}

// The settings go out as the caller built them; no key is added or checked here.
QCoro::Task<JsonMap> IntelApi::elicitSettings(JsonBody settings) {
    QString path = QStringLiteral("/bequora/elicit/settings");
    co_return co_await m_web.sendJson("PUT", std::move(path), std::move(settings));
}

// ---------------------------------------------------------------------------
// Answers from the record

QCoro::Task<JsonMap> IntelApi::ask(QString question) {
    QString path = QStringLiteral("/bequora/answers/ask");
    JsonBody body{{"question", question}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

// The reply is wanted as a JsonBody from orderedMap, not as the JsonMap that sendJson gives, so
// the request is built separately with jsonRequest. documentStance takes the same route, and a
// change to one usually belongs in both.
QCoro::Task<JsonBody> IntelApi::stance(QString question) {
    QString path = QStringLiteral("/bequora/answers/stance");
    JsonBody body{{"question", question}};
    platform::http::Request request = jsonRequest("POST", std::move(path), std::move(body));
    co_return co_await m_web.orderedMap(std::move(request));
}

// ---------------------------------------------------------------------------
// Tribute documents

QCoro::Task<JsonList> IntelApi::documents() {
    QString path = QStringLiteral("/bequora/documents");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonMap> IntelApi::document(QString id) {
    QString path = documentPath(id);
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonMap> IntelApi::createDocument(JsonBody body) {
    QString path = QStringLiteral("/bequora/documents");
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

// Takes no question from the caller: the fixed remembranceQuestion() is sent, and the id in the
// path says which document it concerns.
QCoro::Task<JsonBody> IntelApi::documentStance(QString id) {
    QString path = documentPath(id, "/stance");
    JsonBody body{{"question", remembranceQuestion()}};
    platform::http::Request request = jsonRequest("POST", std::move(path), std::move(body));
    co_return co_await m_web.orderedMap(std::move(request));
}

QCoro::Task<JsonMap> IntelApi::chooseEvidence(QString id, QString purpose) {
    QString path = documentPath(id, "/evidence");
    JsonBody body{{"purpose", purpose}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

// No version accompanies the position here, unlike in the calls that take one, such as typeText
// and insertEvidence.
QCoro::Task<JsonMap> IntelApi::suggest(QString id, QString point, int position) {
    QString path = documentPath(id, "/suggest");
    JsonBody body{{"point", point}, {"position", position}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> IntelApi::pasteQuote(QString id, int position, QString text, JsonBody source, int version) {
    QString path = documentPath(id, "/paste");
    // Start and end are the same position, an empty range, so the quote is inserted and replaces
    // nothing: position 12 sends start 12 and end 12.
    JsonBody body{
        {"start", position}, {"end", position}, {"text", text}, {"source", std::move(source)}, {"version", version}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> IntelApi::insertEvidence(QString id, QString eid, int position, int version) {
    QString path = documentPath(id, "/insert-evidence");
    JsonBody body{{"eid", eid}, {"position", position}, {"version", version}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> IntelApi::openingQuestions(QString id) {
    QString path = documentPath(id, "/opening");
    co_return co_await m_web.postBare(std::move(path));
}

// Start and end are separate, so one call can describe an insertion (start equal to end), a
// replacement or, with an empty text, a deletion. Their order and bounds are not checked here.
QCoro::Task<JsonMap> IntelApi::typeText(QString id, int start, int end, QString text, int version) {
    QString path = documentPath(id, "/type");
    JsonBody body{{"start", start}, {"end", end}, {"text", text}, {"version", version}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> IntelApi::acceptSuggestion(QString id, QString suggestionId, int version) {
    // documentPath encodes only the document id, so the second id needs its own pathSegment to
    // stay one segment. Document "7" and suggestion "3" give
    // "/bequora/documents/7/suggestions/3/accept".
    QString path = documentPath(id, "/suggestions/") + pathSegment(suggestionId) + QStringLiteral("/accept");
    JsonBody body{{"version", version}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> IntelApi::answerQuestion(QString id, QString questionId, QString answer, int position,
                                              int version) {
    // Built like the path in acceptSuggestion: document "7" and question "2" end in
    // "/7/questions/2/answer".
    QString path = documentPath(id, "/questions/") + pathSegment(questionId) + QStringLiteral("/answer");
    JsonBody body{{"answer", answer}, {"position", position}, {"version", version}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<QString> IntelApi::exportHtml(QString id) {
    Request r = webRequest("GET", documentPath(id, "/export"));
    r.query.addQueryItem(QStringLiteral("format"), QStringLiteral("html"));
    // The reply is a page and not JSON, so it is fetched as raw bytes. fromUtf8 does not fail on
    // malformed input but puts replacement characters in its place.
    const QByteArray page = co_await m_web.bytes(std::move(r));
    co_return QString::fromUtf8(page);
}

// ---------------------------------------------------------------------------
// Story links

QCoro::Task<JsonList> IntelApi::links() {
    QString path = QStringLiteral("/bequora/links");
    co_return co_await m_web.getList(std::move(path));
}

// A POST without a body whose reply is a list, so it builds its own Request and does not go
// through getList as links() does.
QCoro::Task<JsonList> IntelApi::discoverLinks() {
    Request r = webRequest("POST", QStringLiteral("/bequora/links/discover"));
    co_return co_await m_web.list(std::move(r));
}

// Serves both decisions: a refusal is sent explicitly as "confirm": false, not by leaving the
// member out.
QCoro::Task<JsonMap> IntelApi::decideLink(QString id, bool confirm) {
    QString path = under("/bequora/links/", id);
    JsonBody body{{"confirm", confirm}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

// ---------------------------------------------------------------------------
// Consent map

QCoro::Task<JsonMap> IntelApi::consentMap() {
    QString path = QStringLiteral("/bequora/consent/map");
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonMap> IntelApi::consentLog() {
    QString path = QStringLiteral("/bequora/consent/log");
    co_return co_await m_web.getMap(std::move(path));
}

// Accepts a body such as consent_map::grantBody makes, which may hold the typed password. It is
// moved straight into the request; keep it out of any logging added here.
QCoro::Task<JsonMap> IntelApi::grantToken(JsonBody grant) {
    QString path = QStringLiteral("/bequora/consent/tokens");
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(grant));
}

// Expects the id of a pathway (ConsentToken::id), whereas setModule expects that of a module.
QCoro::Task<JsonMap> IntelApi::revokeToken(QString id) {
    Request r = webRequest("DELETE", under("/bequora/consent/tokens/", id));
    co_return co_await m_web.map(std::move(r));
}

// Sends the wanted state and not a toggle, so repeating the call asks for the same result.
QCoro::Task<JsonMap> IntelApi::setModule(QString id, bool enabled) {
    QString path = under("/bequora/consent/modules/", id);
    JsonBody body{{"enabled", enabled}};
    co_return co_await m_web.sendJson("PUT", std::move(path), std::move(body));
}

// ---------------------------------------------------------------------------
// Interactive persona

QCoro::Task<JsonMap> IntelApi::v2Status() {
    QString path = QStringLiteral("/digital-self/v2/status");
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonMap> IntelApi::personaConsent() {
    // personaConsent, giveConsent and withdrawConsent share this path; only GET, POST or DELETE
    // tells them apart, so the verb must not be changed lightly.
    QString path = QStringLiteral("/bequora/persona/consent");
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonMap> IntelApi::giveConsent(JsonBody form) {
    QString path = QStringLiteral("/bequora/persona/consent");
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(form));
}

// Has its own path, so asking for a preview never posts to the one giveConsent uses.
QCoro::Task<JsonMap> IntelApi::previewConsent(JsonBody form) {
    QString path = QStringLiteral("/bequora/persona/consent/preview");
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(form));
}

QCoro::Task<JsonMap> IntelApi::withdrawConsent() {
    Request r = webRequest("DELETE", QStringLiteral("/bequora/persona/consent"));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> IntelApi::personaChat(QString userId, QString question) {
    QString path = under("/bequora/persona/", userId, "/chat");
    // Voice is fixed to false; callers cannot ask for it through this method.
    JsonBody body{{"question", question}, {"voice", false}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> IntelApi::personaCorrect(QString userId, QString turnId, std::optional<QString> correction) {
    QString path = under("/bequora/persona/", userId, "/turns/") + pathSegment(turnId) + QStringLiteral("/correct");
    JsonBody body;
    // Without a correction an empty JSON object is sent. An empty string still counts as a
    // correction and is sent as "correction": "", so callers must keep the two apart.
    if (correction) body.insert("correction", *correction);
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

// The methods are coroutines that reach m_web through the object, so a caller must hold its
// shared_ptr until the awaited call has finished. The provider is built during static
// initialisation, whose order across source files is not fixed, so other global objects must not
// use it while they are being constructed.
const platform::Provider<std::shared_ptr<IntelApi>> intelApiProvider(QStringLiteral("intelApiProvider"),
                                                                     signedInClient<IntelApi>());
