#include "story/bequora_api.h"

#include "core/product_config.h"
#include "signin/auth_state.h"

#include <QJsonDocument>
#include <QRegularExpression>

using platform::http::Multipart;
using platform::http::Request;

// Every operation builds its request as a named local and moves it into the awaited
// call (GCC 12 can destroy a temporary inside a co_await expression twice).

ClientPolicy storyClientPolicy(const BequoraApi::Timeouts &timeouts) {
    ClientPolicy policy;
    policy.connectTimeout = timeouts.connect;
    policy.sendTimeout = timeouts.send;
    policy.receiveTimeout = timeouts.receive;
    policy.headers = appHeaders();
    const QString noConnection = QStringLiteral("Could not reach Kestrune. Check your connection and try again.");
    policy.texts.receiveTimeout = QStringLiteral("This is taking longer than expected. Please try again.");
    policy.texts.noConnection = noConnection;
    policy.texts.other = noConnection;
    policy.failure = &failureOf<ApiError>;
    return policy;
}

BequoraApi::BequoraApi(std::optional<QString> token, QUrl baseUrl)
    : BequoraApi(std::move(token), std::move(baseUrl), Timeouts{}) {}

BequoraApi::BequoraApi(std::optional<QString> token, QUrl baseUrl, Timeouts timeouts)
    : m_web(storyClientPolicy(timeouts), baseUrl.isEmpty() ? apiBaseUrl() : std::move(baseUrl), std::move(token)) {}

BequoraApi::~BequoraApi() = default;

// ---------------------------------------------------------------------------
// Profile and check-in

QCoro::Task<JsonMap> BequoraApi::profile() {
    Request r = webRequest("GET", QStringLiteral("/bequora/profile"));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::updateProfile(JsonMap changes) {
    Request r = jsonRequest("PUT", QStringLiteral("/bequora/profile"), std::move(changes));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::checkin() {
    Request r = webRequest("POST", QStringLiteral("/bequora/checkin"));
    co_return co_await m_web.map(std::move(r));
}

// ---------------------------------------------------------------------------
// Journal

QCoro::Task<JsonList> BequoraApi::journal() {
    Request r = webRequest("GET", QStringLiteral("/journal"));
    r.query.addQueryItem(QStringLiteral("limit"), QStringLiteral("50"));
    r.query.addQueryItem(QStringLiteral("offset"), QStringLiteral("0"));
    co_return co_await m_web.list(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::createJournal(QString bodyText, bool feedsBequora, std::optional<int> moodScore) {
    QJsonObject body{{QStringLiteral("body_text"), bodyText}};
    if (moodScore) body.insert(QStringLiteral("mood_score"), *moodScore);
    body.insert(QStringLiteral("feeds_bequora"), feedsBequora);
    Request r = jsonRequest("POST", QStringLiteral("/journal"), std::move(body));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::replyJournal(QString id, QString text) {
    const QString path = QStringLiteral("/journal/") + pathSegment(id) + QStringLiteral("/reply");
    Request r = jsonRequest("POST", path, QJsonObject{{QStringLiteral("text"), text}});
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::updateJournal(QString id, JsonMap changes) {
    Request r = jsonRequest("PUT", QStringLiteral("/journal/") + pathSegment(id), std::move(changes));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<void> BequoraApi::deleteJournal(QString id) {
    Request r = webRequest("DELETE", QStringLiteral("/journal/") + pathSegment(id));
    co_await m_web.send(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::journalToStory(QString id, QString title) {
    const QString path = QStringLiteral("/journal/") + pathSegment(id) + QStringLiteral("/to-story");
    Request r = jsonRequest("POST", path, QJsonObject{{QStringLiteral("title"), title}});
    co_return co_await m_web.map(std::move(r));
}

// ---------------------------------------------------------------------------
// Interviews

QCoro::Task<JsonMap> BequoraApi::startInterview(QString chapter, bool assisted, std::optional<QString> assistedBy) {
    const QJsonObject body{
        {QStringLiteral("chapter"), chapter},
        {QStringLiteral("mode"), assisted ? QStringLiteral("assisted") : QStringLiteral("self")},
        {QStringLiteral("assisted_by"), assistedBy ? QJsonValue(*assistedBy) : QJsonValue(QJsonValue::Null)},
    };
    Request r = jsonRequest("POST", QStringLiteral("/bequora/interviews"), body);
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::interview(QString id) {
    Request r = webRequest("GET", QStringLiteral("/bequora/interviews/") + pathSegment(id));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonList> BequoraApi::interviews() {
    Request r = webRequest("GET", QStringLiteral("/bequora/interviews"));
    co_return co_await m_web.list(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::answerInterview(QString id, std::optional<UploadBlob> recording, QString text) {
    const QString path = QStringLiteral("/bequora/interviews/") + pathSegment(id) + QStringLiteral("/answer");
    Multipart form;
    if (!text.isEmpty()) form.fields.append({QStringLiteral("text"), text});
    if (recording) form.files.append(recording->toMultipart(QStringLiteral("recording")));
    Request r = formRequest("POST", path, std::move(form));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::finishInterview(QString id) {
    const QString path = QStringLiteral("/bequora/interviews/") + pathSegment(id) + QStringLiteral("/finish");
    Request r = webRequest("POST", path);
    co_return co_await m_web.map(std::move(r));
}

// ---------------------------------------------------------------------------
// Sealed messages and inbox

QCoro::Task<JsonList> BequoraApi::messages() {
    Request r = webRequest("GET", QStringLiteral("/bequora/messages"));
    co_return co_await m_web.list(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::message(QString id) {
    Request r = webRequest("GET", QStringLiteral("/bequora/messages/") + pathSegment(id));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::createMessage(JsonMap payload) {
    Request r = jsonRequest("POST", QStringLiteral("/bequora/messages"), std::move(payload));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::updateMessage(QString id, JsonMap payload) {
    Request r = jsonRequest("PUT", QStringLiteral("/bequora/messages/") + pathSegment(id), std::move(payload));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::sealMessage(QString id) {
    Request r = webRequest("POST", QStringLiteral("/bequora/messages/") + pathSegment(id) + QStringLiteral("/seal"));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::revokeMessage(QString id) {
    Request r = webRequest("POST", QStringLiteral("/bequora/messages/") + pathSegment(id) + QStringLiteral("/revoke"));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonList> BequoraApi::inbox() {
    Request r = webRequest("GET", QStringLiteral("/bequora/inbox"));
    co_return co_await m_web.list(std::move(r));
}

// ---------------------------------------------------------------------------
// Stewards and stewardships

QCoro::Task<JsonMap> BequoraApi::addSteward(JsonMap steward) {
    Request r = jsonRequest("POST", QStringLiteral("/bequora/stewards"), std::move(steward));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<void> BequoraApi::removeSteward(QString id) {
    Request r = webRequest("DELETE", QStringLiteral("/bequora/stewards/") + pathSegment(id));
    co_await m_web.send(std::move(r));
}

QCoro::Task<JsonList> BequoraApi::stewardships() {
    Request r = webRequest("GET", QStringLiteral("/bequora/stewardships"));
    co_return co_await m_web.list(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::stewardship(QString profileId) {
    Request r = webRequest("GET", QStringLiteral("/bequora/stewardships/") + pathSegment(profileId));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::acceptStewardship(QString code) {
    const QJsonObject body{{QStringLiteral("code"), code}};
    Request r = jsonRequest("POST", QStringLiteral("/bequora/stewardships/accept"), body);
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::attest(QString profileId, JsonMap attestation) {
    const QString path = QStringLiteral("/bequora/stewardships/") + pathSegment(profileId) + QStringLiteral("/attest");
    Request r = jsonRequest("POST", path, std::move(attestation));
    co_return co_await m_web.map(std::move(r));
}

// ---------------------------------------------------------------------------
// Stories, ask, media and audit

QCoro::Task<JsonList> BequoraApi::stories() {
    Request r = webRequest("GET", QStringLiteral("/bequora/stories"));
    co_return co_await m_web.list(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::updateStory(QString id, JsonMap changes) {
    Request r = jsonRequest("PUT", QStringLiteral("/bequora/stories/") + pathSegment(id), std::move(changes));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<void> BequoraApi::deleteStory(QString id) {
    Request r = webRequest("DELETE", QStringLiteral("/bequora/stories/") + pathSegment(id));
    co_await m_web.send(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::ask(QString question) {
    const QJsonObject body{{QStringLiteral("question"), question}};
    Request r = jsonRequest("POST", QStringLiteral("/bequora/ask"), body);
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::mediaQuestions(QString mediaId, std::optional<int> year,
                                                std::optional<QString> place) {
    QJsonObject body{{QStringLiteral("media_id"), mediaId}};
    if (year) body.insert(QStringLiteral("year"), *year);
    if (place && !place->isEmpty()) body.insert(QStringLiteral("place"), *place);
    Request r = jsonRequest("POST", QStringLiteral("/bequora/media-reflections/questions"), std::move(body));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::uploadMedia(UploadBlob file) {
    Multipart form;
    form.files.append(file.toMultipart(QStringLiteral("file")));
    Request r = formRequest("POST", QStringLiteral("/media/upload"), std::move(form));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::saveMediaReflection(QJsonArray answers, std::optional<UploadBlob> commentary,
                                                     QString mediaId, QString title) {
    Multipart form;
    form.fields.append({QStringLiteral("media_id"), mediaId});
    form.fields.append({QStringLiteral("title"), title});
    form.fields.append(
        {QStringLiteral("answers_json"), QString::fromUtf8(QJsonDocument(answers).toJson(QJsonDocument::Compact))});
    if (commentary) form.files.append(commentary->toMultipart(QStringLiteral("commentary")));
    Request r = formRequest("POST", QStringLiteral("/bequora/media-reflections"), std::move(form));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonList> BequoraApi::audit() {
    Request r = webRequest("GET", QStringLiteral("/bequora/audit"));
    co_return co_await m_web.list(std::move(r));
}

// ---------------------------------------------------------------------------
// Provider and helpers

const platform::Provider<std::shared_ptr<BequoraApi>>
    bequoraApiProvider(QStringLiteral("bequoraApiProvider"), [](platform::Ref &ref) {
        const std::shared_ptr<AuthNotifier> auth = ref.watch(authProvider);
        const QString token = auth->state().token;
        return std::make_shared<BequoraApi>(token.isEmpty() ? std::nullopt : std::optional<QString>(token));
    });

QUrl apiUrl(const QString &path) {
    // Only a path on the service's own host: "/..." but not "//host/...".
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//"))) return QUrl();
    const QUrl base = apiBaseUrl();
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
