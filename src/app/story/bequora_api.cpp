/*
 * Turns each operation of the story client into one HTTP request and returns the parsed reply. The
 * helper called on m_web fits the shape of the call: getMap or getList for plain reads, sendJson
 * for JSON bodies, postBare for actions without a body, sendForm for uploads, and a Request built
 * by hand for the deletes and the journal list. Ids enter a path only through pathSegment. The
 * operations share nothing but m_web, which the constructor sets up with policy, base address and
 * token. At the end stand the provider that gives screens the client, and apiUrl, which builds
 * addresses without going through the client.
 */
#include "story/bequora_api.h"

#include "core/product_config.h"
#include "signin/auth_state.h"

#include <QJsonDocument>
#include <QRegularExpression>

using platform::http::Multipart;
using platform::http::Request;

// Every operation builds its request as a named local and moves it into the awaited
// call (GCC 12 can destroy a temporary inside a co_await expression twice).

ClientPolicy storyClientPolicy(const ClientTimeouts &timeouts) {
    ClientPolicy policy;
    policy.timeouts = timeouts;
    policy.headers = appHeaders();
    policy.texts = serviceTexts(true);
    // A pointer to the ApiError instance of the template, so it decides the type callers catch.
    // Another type here would slip past every handler written for ApiError.
    policy.failure = &failureOf<ApiError>;
    return policy;
}

// The condition is evaluated before either branch, so baseUrl is moved from only after isEmpty has
// looked at it, and only when it is the address to use.
BequoraApi::BequoraApi(std::optional<QString> token, QUrl baseUrl, ClientTimeouts timeouts)
    : m_web(storyClientPolicy(timeouts), baseUrl.isEmpty() ? apiBaseUrl() : std::move(baseUrl), std::move(token)) {}

BequoraApi::~BequoraApi() = default;

// ---------------------------------------------------------------------------
// Profile and check-in

QCoro::Task<JsonMap> BequoraApi::profile() {
    QString path = QStringLiteral("/bequora/profile");
    co_return co_await m_web.getMap(std::move(path));
}

// Parameters are taken by value here and in the operations below because a coroutine keeps its own
// copies across a suspension. With references, a caller's temporary could be gone before the
// request is finished.
QCoro::Task<JsonMap> BequoraApi::updateProfile(JsonBody changes) {
    QString path = QStringLiteral("/bequora/profile");
    co_return co_await m_web.sendJson("PUT", std::move(path), std::move(changes));
}

QCoro::Task<JsonMap> BequoraApi::checkin() {
    QString path = QStringLiteral("/bequora/checkin");
    co_return co_await m_web.postBare(std::move(path));
}

// ---------------------------------------------------------------------------
// Journal

QCoro::Task<JsonList> BequoraApi::journal() {
    // Built by hand because this read needs query items besides its path. The window is fixed: 50
    // entries from offset 0 are asked for, and no parameter lets a caller ask for later ones.
    Request r = webRequest("GET", QStringLiteral("/journal"));
    r.query.addQueryItem(QStringLiteral("limit"), QStringLiteral("50"));
    r.query.addQueryItem(QStringLiteral("offset"), QStringLiteral("0"));
    co_return co_await m_web.list(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::createJournal(QString bodyText, bool feedsBequora, std::optional<int> moodScore) {
    QString path = QStringLiteral("/journal");
    // The members are added in the order they go out, which is why mood_score is inserted between
    // the other two. With a score of 4 the body lists body_text, mood_score, feeds_bequora;
    // without a score it has only the first and the last.
    JsonBody body{{"body_text", bodyText}};
    // Tests whether a score was given, not its value, so a score of 0 is still sent.
    if (moodScore) body.insert(QStringLiteral("mood_score"), *moodScore);
    body.insert(QStringLiteral("feeds_bequora"), feedsBequora);
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> BequoraApi::replyJournal(QString id, QString text) {
    // Only the id passes through pathSegment; the slashes around it belong to the path itself and
    // must stay outside that call.
    QString path = QStringLiteral("/journal/") + pathSegment(id) + QStringLiteral("/reply");
    JsonBody body{{"text", text}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> BequoraApi::updateJournal(QString id, JsonBody changes) {
    QString path = QStringLiteral("/journal/") + pathSegment(id);
    co_return co_await m_web.sendJson("PUT", std::move(path), std::move(changes));
}

QCoro::Task<void> BequoraApi::deleteJournal(QString id) {
    Request r = webRequest("DELETE", QStringLiteral("/journal/") + pathSegment(id));
    // The reply is dropped, so the caller learns of success only by the task ending without an
    // exception; a refused delete is thrown out of this await.
    co_await m_web.send(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::journalToStory(QString id, QString title) {
    QString path = QStringLiteral("/journal/") + pathSegment(id) + QStringLiteral("/to-story");
    JsonBody body{{"title", title}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

// ---------------------------------------------------------------------------
// Interviews

QCoro::Task<JsonMap> BequoraApi::startInterview(QString chapter, bool assisted, std::optional<QString> assistedBy) {
    QString path = QStringLiteral("/bequora/interviews");
    // Unlike the optional mood_score of createJournal, assisted_by is listed in every body;
    // without a name it holds a default JsonBodyValue. The mode depends on `assisted` alone: true
    // without a name still gives "assisted". Both arms are wrapped in JsonBodyValue so that the
    // conditional has one type.
    JsonBody body{{"chapter", chapter},
                  {"mode", assisted ? QStringLiteral("assisted") : QStringLiteral("self")},
                  {"assisted_by", assistedBy ? JsonBodyValue(*assistedBy) : JsonBodyValue()}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> BequoraApi::interview(QString id) {
    QString path = QStringLiteral("/bequora/interviews/") + pathSegment(id);
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonList> BequoraApi::interviews() {
    QString path = QStringLiteral("/bequora/interviews");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonMap> BequoraApi::answerInterview(QString id, std::optional<UploadBlob> recording, QString text) {
    QString path = QStringLiteral("/bequora/interviews/") + pathSegment(id) + QStringLiteral("/answer");
    // Text and recording are independent parts, and each is added only when there is something in
    // it. Text "Yes" without a recording gives one field and no file; a recording with empty text
    // gives one file and no field. With neither, the form still goes out, so it is for the caller
    // to make sure that there is an answer.
    Multipart form;
    if (!text.isEmpty()) form.fields.append({QStringLiteral("text"), text});
    if (recording) form.files.append(recording->toMultipart(QStringLiteral("recording")));
    co_return co_await m_web.sendForm("POST", std::move(path), std::move(form));
}

QCoro::Task<JsonMap> BequoraApi::finishInterview(QString id) {
    QString path = QStringLiteral("/bequora/interviews/") + pathSegment(id) + QStringLiteral("/finish");
    co_return co_await m_web.postBare(std::move(path));
}

// ---------------------------------------------------------------------------
// Sealed messages and inbox

QCoro::Task<JsonList> BequoraApi::messages() {
    QString path = QStringLiteral("/bequora/messages");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonMap> BequoraApi::message(QString id) {
    QString path = QStringLiteral("/bequora/messages/") + pathSegment(id);
    co_return co_await m_web.getMap(std::move(path));
}

// Creating posts to the collection, while updateMessage puts to the address of one message.
// Neither looks into the payload, so the caller must supply the members the service expects.
QCoro::Task<JsonMap> BequoraApi::createMessage(JsonBody payload) {
    QString path = QStringLiteral("/bequora/messages");
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(payload));
}

QCoro::Task<JsonMap> BequoraApi::updateMessage(QString id, JsonBody payload) {
    QString path = QStringLiteral("/bequora/messages/") + pathSegment(id);
    co_return co_await m_web.sendJson("PUT", std::move(path), std::move(payload));
}

// Sealing is a request of its own, not a member of an update. Nothing in this class orders it
// after an updateMessage still running, so a caller who needs the edit in place first must await
// that call before this one.
QCoro::Task<JsonMap> BequoraApi::sealMessage(QString id) {
    QString path = QStringLiteral("/bequora/messages/") + pathSegment(id) + QStringLiteral("/seal");
    co_return co_await m_web.postBare(std::move(path));
}

QCoro::Task<JsonMap> BequoraApi::revokeMessage(QString id) {
    QString path = QStringLiteral("/bequora/messages/") + pathSegment(id) + QStringLiteral("/revoke");
    co_return co_await m_web.postBare(std::move(path));
}

QCoro::Task<JsonList> BequoraApi::inbox() {
    QString path = QStringLiteral("/bequora/inbox");
    co_return co_await m_web.getList(std::move(path));
}

// ---------------------------------------------------------------------------
// Stewards and stewardships

QCoro::Task<JsonMap> BequoraApi::addSteward(JsonBody steward) {
    QString path = QStringLiteral("/bequora/stewards");
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(steward));
}

QCoro::Task<void> BequoraApi::removeSteward(QString id) {
    Request r = webRequest("DELETE", QStringLiteral("/bequora/stewards/") + pathSegment(id));
    co_await m_web.send(std::move(r));
}

QCoro::Task<JsonList> BequoraApi::stewardships() {
    QString path = QStringLiteral("/bequora/stewardships");
    co_return co_await m_web.getList(std::move(path));
}

// Stewardships are addressed by the id of a profile, while removeSteward takes an id under
// /bequora/stewards. Both are plain QStrings, so the compiler does not notice when they are mixed
// up.
QCoro::Task<JsonMap> BequoraApi::stewardship(QString profileId) {
    QString path = QStringLiteral("/bequora/stewardships/") + pathSegment(profileId);
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonMap> BequoraApi::acceptStewardship(QString code) {
    QString path = QStringLiteral("/bequora/stewardships/accept");
    // The code travels in the body and not in the address, so it needs no pathSegment and does not
    // become part of the URL.
    JsonBody body{{"code", code}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> BequoraApi::attest(QString profileId, JsonBody attestation) {
    QString path = QStringLiteral("/bequora/stewardships/") + pathSegment(profileId) + QStringLiteral("/attest");
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(attestation));
}

// ---------------------------------------------------------------------------
// Stories, ask, media and audit

QCoro::Task<JsonList> BequoraApi::stories() {
    QString path = QStringLiteral("/bequora/stories");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonMap> BequoraApi::updateStory(QString id, JsonBody changes) {
    QString path = QStringLiteral("/bequora/stories/") + pathSegment(id);
    co_return co_await m_web.sendJson("PUT", std::move(path), std::move(changes));
}

QCoro::Task<void> BequoraApi::deleteStory(QString id) {
    Request r = webRequest("DELETE", QStringLiteral("/bequora/stories/") + pathSegment(id));
    co_await m_web.send(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::ask(QString question) {
    QString path = QStringLiteral("/bequora/ask");
    JsonBody body{{"question", question}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> BequoraApi::mediaQuestions(QString mediaId, std::optional<int> year,
                                                std::optional<QString> place) {
    QString path = QStringLiteral("/bequora/media-reflections/questions");
    // Details that are not known are left out instead of being sent blank. With year 1980 and an
    // empty place the body holds media_id and year only.
    JsonBody body{{"media_id", mediaId}};
    if (year) body.insert(QStringLiteral("year"), *year);
    // An empty place counts as no place, so a caller may pass the text of an input field as it is.
    if (place && !place->isEmpty()) body.insert(QStringLiteral("place"), *place);
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> BequoraApi::uploadMedia(UploadBlob file) {
    Multipart form;
    form.files.append(file.toMultipart(QStringLiteral("file")));
    QString path = QStringLiteral("/media/upload");
    co_return co_await m_web.sendForm("POST", std::move(path), std::move(form));
}

QCoro::Task<JsonMap> BequoraApi::saveMediaReflection(QJsonArray answers, std::optional<UploadBlob> commentary,
                                                     QString mediaId, QString title) {
    Multipart form;
    // media_id and title are sent even when empty, unlike the text of answerInterview.
    form.fields.append({QStringLiteral("media_id"), mediaId});
    form.fields.append({QStringLiteral("title"), title});
    // A form carries text fields and files, not nested JSON, so the whole array goes into one
    // field as compact JSON text. No answers at all give "[]", not a missing field. toJson returns
    // UTF-8 bytes, hence fromUtf8.
    form.fields.append(
        {QStringLiteral("answers_json"), QString::fromUtf8(QJsonDocument(answers).toJson(QJsonDocument::Compact))});
    if (commentary) form.files.append(commentary->toMultipart(QStringLiteral("commentary")));
    QString path = QStringLiteral("/bequora/media-reflections");
    co_return co_await m_web.sendForm("POST", std::move(path), std::move(form));
}

QCoro::Task<JsonList> BequoraApi::audit() {
    QString path = QStringLiteral("/bequora/audit");
    co_return co_await m_web.getList(std::move(path));
}

// ---------------------------------------------------------------------------
// Provider and helpers

const platform::Provider<std::shared_ptr<BequoraApi>> bequoraApiProvider(QStringLiteral("bequoraApiProvider"),
                                                                         signedInClient<BequoraApi>());

// Joins base and path as text, then parses the result and compares it with the base. Each failed
// check returns an invalid QUrl, so callers must test the result before they use it.
QUrl apiUrl(const QString &path) {
    // Only a path on the service's own host: "/..." but not "//host/...".
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//"))) return QUrl();
    const QUrl base = apiBaseUrl();
    // Without a host there would be no origin to hold the result against.
    if (!base.isValid() || base.host().isEmpty()) return QUrl();
    // "/v1/" is "/v1": without its final slashes the base never doubles the path's "/".
    static const QRegularExpression finalSlashes(QStringLiteral("/+$"));
    static const QRegularExpression finalV1(QStringLiteral("/v1$"));
    QString root = base.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment);
    root.remove(finalSlashes);
    root.remove(finalV1);
    const QUrl url(root + path, QUrl::TolerantMode);
    const bool sameOrigin = url.isValid() && url.scheme() == base.scheme() && url.host() == base.host() &&
                            url.port() == base.port() && url.userInfo() == base.userInfo();
    return sameOrigin ? url : QUrl();
}
