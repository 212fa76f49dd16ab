/*
 * Turns calls on the Bequora web service into HTTP requests and typed results. A public method
 * builds a Request with request(), jsonRequest() or formRequest() and awaits map() or list(), or
 * req() directly when the reply is of no use. Both runners go through req(), which sends on the
 * one HttpClient, turns an HttpFailure into ApiError and decodes the body; they then check its
 * shape and throw TypeFailure. Token and base URL are fixed at construction, so bequoraApiProvider
 * builds a new client when the signed-in state changes.
 */
#include "services/bequora_api/bequora_api.h"

#include "core/product_config.h"
#include "services/auth/auth_state.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

using platform::http::ClientOptions;
using platform::http::FailureKind;
using platform::http::HttpClient;
using platform::http::HttpFailure;
using platform::http::Multipart;
using platform::http::Request;
using platform::http::Response;

namespace {

// Both texts become the detail of an ApiError, which is displayed as it stands, so they must
// remain complete sentences for the user.
const QString kNoConnectionText = QStringLiteral("Could not reach Kestrune. Check your connection and try again.");
const QString kTimeoutText = QStringLiteral("This is taking longer than expected. Please try again.");

// A reply body as the client reads it: JSON when the reply is marked as JSON and
// parses, null when empty, otherwise the body as text.
QJsonValue decodedBody(const Response &response) {
    // A body of nothing but white space counts as empty too. Testing this before the JSON branch
    // lets an empty reply marked as JSON give null instead of a parse failure that would end as
    // text.
    if (response.body.trimmed().isEmpty()) return QJsonValue(QJsonValue::Null);
    if (response.isJson()) {
        try {
            return response.json();
        } catch (const platform::http::FormatFailure &) {
            // read as text below
        }
    }
    // Malformed JSON lands here as well, so map() reports it as "got text". The body is kept
    // untrimmed, and invalid UTF-8 becomes replacement characters rather than an error.
    return QJsonValue(QString::fromUtf8(response.body));
}

// The user-readable detail of a transport failure, in this order: the service's own
// "detail" text, the receive time-out text, the no-connection text.
QString detailOf(const HttpFailure &failure) {
    // A failure that carries no response goes straight to the fixed texts.
    if (failure.response()) {
        const QJsonValue body = decodedBody(*failure.response());
        if (body.isObject()) {
            const QJsonValue detail = body.toObject().value(QStringLiteral("detail"));
            // Only a string is taken: with {"detail": ["x"]}, or an object without the key, the
            // fixed texts below apply.
            if (detail.isString()) return detail.toString();
        }
    }
    if (failure.kind() == FailureKind::ReceiveTimeout) return kTimeoutText;
    return kNoConnectionText;
}

// Supplies the words that end the TypeFailure messages of map() and list(): an empty body reads
// "Expected an object in the reply, got nothing."
QString kindName(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("nothing");
    case QJsonValue::Bool: return QStringLiteral("a boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("text");
    case QJsonValue::Array: return QStringLiteral("a list");
    case QJsonValue::Object: return QStringLiteral("an object");
    // The switch has no default, so a compiler that warns about unhandled enum values can point
    // out a new type. Undefined shares the final return.
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("nothing");
}

// Sets no body, so checkin(), sealMessage() and the like send a bare POST.
Request request(QByteArray method, QString path) {
    Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    return r;
}

// The type stored in r.body tells the two kinds of body apart: a QJsonValue here, a Multipart in
// formRequest(). Neither helper sets a content type itself.
Request jsonRequest(QByteArray method, QString path, QJsonObject body) {
    Request r = request(std::move(method), std::move(path));
    r.body = QJsonValue(std::move(body));
    return r;
}

Request formRequest(QByteArray method, QString path, Multipart form) {
    Request r = request(std::move(method), std::move(path));
    r.body = std::move(form);
    return r;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and runners

BequoraApi::BequoraApi(std::optional<QString> token, QUrl baseUrl)
    : BequoraApi(std::move(token), std::move(baseUrl), Timeouts{}) {}

// An empty token is stored as nullopt, so token() and the header test below treat "" and no token
// alike.
BequoraApi::BequoraApi(std::optional<QString> token, QUrl baseUrl, Timeouts timeouts)
    : m_token(token && !token->isEmpty() ? std::move(token) : std::nullopt) {
    ClientOptions options;
    // The base URL is read once, here; a later setApiBaseUrl() does not reach a client that
    // already exists.
    options.baseUrl = baseUrl.isEmpty() ? apiBaseUrl() : std::move(baseUrl);
    // By default 15 s to connect, 600 s to send and 240 s to receive. No method here overrides
    // them, so uploads and short reads run under the same limits.
    options.connectTimeout = timeouts.connect;
    options.sendTimeout = timeouts.send;
    options.receiveTimeout = timeouts.receive;
    // Uses m_token because the parameter may already have been moved from. For the token "abc" the
    // value is "Bearer abc".
    if (m_token) options.headers.insert("Authorization", "Bearer " + m_token->toUtf8());
    options.headers.insert("X-App", ProductConfig::appId().toUtf8());
    m_client = std::make_unique<HttpClient>(std::move(options));
}

BequoraApi::~BequoraApi() = default;

// The request is taken by value, like the arguments of the public methods: the coroutine frame
// then owns it across suspension, where a reference to a caller's temporary could dangle.
QCoro::Task<QJsonValue> BequoraApi::req(Request request) {
    Response response;
    try {
        response = co_await m_client->send(std::move(request));
    } catch (const HttpFailure &failure) {
        // Only HttpFailure is mapped; any other exception from send() passes to the caller
        // unchanged.
        throw ApiError(detailOf(failure));
    }
    co_return decodedBody(response);
}

// Demands a JSON object, so an empty body, which req() returns as null, is a TypeFailure. An
// operation whose reply may be empty has to await req() directly.
QCoro::Task<JsonMap> BequoraApi::map(Request request) {
    const QJsonValue body = co_await req(std::move(request));
    if (!body.isObject())
        throw TypeFailure(QStringLiteral("Expected an object in the reply, got %1.").arg(kindName(body)));
    co_return body.toObject();
}

// All or nothing: one item that is not an object fails the whole call. [{"a":1}, 3] throws with
// "found a number in it", whereas [] gives an empty list.
QCoro::Task<JsonList> BequoraApi::list(Request request) {
    const QJsonValue body = co_await req(std::move(request));
    if (!body.isArray())
        throw TypeFailure(QStringLiteral("Expected a list in the reply, got %1.").arg(kindName(body)));
    JsonList out;
    const QJsonArray items = body.toArray();
    out.reserve(items.size());
    for (const QJsonValue &item : items) {
        if (!item.isObject())
            throw TypeFailure(
                QStringLiteral("Expected a list of objects in the reply, found %1 in it.").arg(kindName(item)));
        out.append(item.toObject());
    }
    co_return out;
}

// ---------------------------------------------------------------------------
// Profile and check-in

QCoro::Task<JsonMap> BequoraApi::profile() {
    co_return co_await map(request("GET", QStringLiteral("/bequora/profile")));
}

// The changes go out exactly as given; no key is added or checked here.
QCoro::Task<JsonMap> BequoraApi::updateProfile(JsonMap changes) {
    co_return co_await map(jsonRequest("PUT", QStringLiteral("/bequora/profile"), std::move(changes)));
}

QCoro::Task<JsonMap> BequoraApi::checkin() {
    co_return co_await map(request("POST", QStringLiteral("/bequora/checkin")));
}

// ---------------------------------------------------------------------------
// Journal

QCoro::Task<JsonList> BequoraApi::journal() {
    // Asks for one fixed page, at most 50 entries from offset 0. No further page is requested.
    Request r = request("GET", QStringLiteral("/journal"));
    r.query.addQueryItem(QStringLiteral("limit"), QStringLiteral("50"));
    r.query.addQueryItem(QStringLiteral("offset"), QStringLiteral("0"));
    co_return co_await list(std::move(r));
}

QCoro::Task<JsonMap> BequoraApi::createJournal(QString bodyText, bool feedsBequora, std::optional<int> moodScore) {
    QJsonObject body{{QStringLiteral("body_text"), bodyText}};
    // Without a score the key is left out, which keeps "no score" distinct from a score of 0. The
    // feeds_bequora flag is sent either way, also when false.
    if (moodScore) body.insert(QStringLiteral("mood_score"), *moodScore);
    body.insert(QStringLiteral("feeds_bequora"), feedsBequora);
    co_return co_await map(jsonRequest("POST", QStringLiteral("/journal"), std::move(body)));
}

QCoro::Task<JsonMap> BequoraApi::replyJournal(QString id, QString text) {
    // An unusable id makes pathSegment() throw StateError before any request is sent. In a
    // coroutine that failure reaches the caller at its co_await, and it is not an ApiError.
    const QString path = QStringLiteral("/journal/") + pathSegment(id) + QStringLiteral("/reply");
    const QJsonObject body{{QStringLiteral("text"), text}};
    co_return co_await map(jsonRequest("POST", path, body));
}

QCoro::Task<JsonMap> BequoraApi::updateJournal(QString id, JsonMap changes) {
    co_return co_await map(jsonRequest("PUT", QStringLiteral("/journal/") + pathSegment(id), std::move(changes)));
}

// Awaits req() instead of map(), so a successful reply of any shape will do, an empty one
// included.
QCoro::Task<void> BequoraApi::deleteJournal(QString id) {
    co_await req(request("DELETE", QStringLiteral("/journal/") + pathSegment(id)));
}

QCoro::Task<JsonMap> BequoraApi::journalToStory(QString id, QString title) {
    const QString path = QStringLiteral("/journal/") + pathSegment(id) + QStringLiteral("/to-story");
    const QJsonObject body{{QStringLiteral("title"), title}};
    co_return co_await map(jsonRequest("POST", path, body));
}

// ---------------------------------------------------------------------------
// Interviews

QCoro::Task<JsonMap> BequoraApi::startInterview(QString chapter, bool assisted, std::optional<QString> assistedBy) {
    // The assisted_by key is present in each request, as null when no name is given. It does not
    // depend on the assisted flag, so the caller keeps the two in step.
    const QJsonObject body{
        {QStringLiteral("chapter"), chapter},
        {QStringLiteral("mode"), assisted ? QStringLiteral("assisted") : QStringLiteral("self")},
        {QStringLiteral("assisted_by"), assistedBy ? QJsonValue(*assistedBy) : QJsonValue(QJsonValue::Null)},
    };
    co_return co_await map(jsonRequest("POST", QStringLiteral("/bequora/interviews"), body));
}

QCoro::Task<JsonMap> BequoraApi::interview(QString id) {
    co_return co_await map(request("GET", QStringLiteral("/bequora/interviews/") + pathSegment(id)));
}

QCoro::Task<JsonList> BequoraApi::interviews() {
    co_return co_await list(request("GET", QStringLiteral("/bequora/interviews")));
}

// Each part is added only when there is one, so an answer can be text, a recording or both in one
// form.
QCoro::Task<JsonMap> BequoraApi::answerInterview(QString id, std::optional<UploadBlob> recording, QString text) {
    const QString path = QStringLiteral("/bequora/interviews/") + pathSegment(id) + QStringLiteral("/answer");
    Multipart form;
    if (!text.isEmpty()) form.fields.append({QStringLiteral("text"), text});
    if (recording) form.files.append(recording->toMultipart(QStringLiteral("recording")));
    co_return co_await map(formRequest("POST", path, std::move(form)));
}

QCoro::Task<JsonMap> BequoraApi::finishInterview(QString id) {
    const QString path = QStringLiteral("/bequora/interviews/") + pathSegment(id) + QStringLiteral("/finish");
    co_return co_await map(request("POST", path));
}

// ---------------------------------------------------------------------------
// Sealed messages and inbox

QCoro::Task<JsonList> BequoraApi::messages() {
    co_return co_await list(request("GET", QStringLiteral("/bequora/messages")));
}

QCoro::Task<JsonMap> BequoraApi::message(QString id) {
    co_return co_await map(request("GET", QStringLiteral("/bequora/messages/") + pathSegment(id)));
}

QCoro::Task<JsonMap> BequoraApi::createMessage(JsonMap payload) {
    co_return co_await map(jsonRequest("POST", QStringLiteral("/bequora/messages"), std::move(payload)));
}

QCoro::Task<JsonMap> BequoraApi::updateMessage(QString id, JsonMap payload) {
    co_return co_await map(
        jsonRequest("PUT", QStringLiteral("/bequora/messages/") + pathSegment(id), std::move(payload)));
}

// Carries no body: the id and the last path segment are the whole instruction. Changed content
// goes through updateMessage() as a request of its own.
QCoro::Task<JsonMap> BequoraApi::sealMessage(QString id) {
    const QString path = QStringLiteral("/bequora/messages/") + pathSegment(id) + QStringLiteral("/seal");
    co_return co_await map(request("POST", path));
}

QCoro::Task<JsonMap> BequoraApi::revokeMessage(QString id) {
    const QString path = QStringLiteral("/bequora/messages/") + pathSegment(id) + QStringLiteral("/revoke");
    co_return co_await map(request("POST", path));
}

QCoro::Task<JsonList> BequoraApi::inbox() {
    co_return co_await list(request("GET", QStringLiteral("/bequora/inbox")));
}

// ---------------------------------------------------------------------------
// Stewards and stewardships

QCoro::Task<JsonMap> BequoraApi::addSteward(JsonMap steward) {
    co_return co_await map(jsonRequest("POST", QStringLiteral("/bequora/stewards"), std::move(steward)));
}

// Like deleteJournal(), ignores what the reply holds; only a failed request is reported.
QCoro::Task<void> BequoraApi::removeSteward(QString id) {
    co_await req(request("DELETE", QStringLiteral("/bequora/stewards/") + pathSegment(id)));
}

QCoro::Task<JsonList> BequoraApi::stewardships() {
    co_return co_await list(request("GET", QStringLiteral("/bequora/stewardships")));
}

QCoro::Task<JsonMap> BequoraApi::stewardship(QString profileId) {
    co_return co_await map(request("GET", QStringLiteral("/bequora/stewardships/") + pathSegment(profileId)));
}

// The code travels in the JSON body, not in the path, so it needs no pathSegment() encoding.
QCoro::Task<JsonMap> BequoraApi::acceptStewardship(QString code) {
    const QJsonObject body{{QStringLiteral("code"), code}};
    co_return co_await map(jsonRequest("POST", QStringLiteral("/bequora/stewardships/accept"), body));
}

QCoro::Task<JsonMap> BequoraApi::attest(QString profileId, JsonMap attestation) {
    const QString path = QStringLiteral("/bequora/stewardships/") + pathSegment(profileId) + QStringLiteral("/attest");
    co_return co_await map(jsonRequest("POST", path, std::move(attestation)));
}

// ---------------------------------------------------------------------------
// Stories, ask, media and audit

QCoro::Task<JsonList> BequoraApi::stories() {
    co_return co_await list(request("GET", QStringLiteral("/bequora/stories")));
}

QCoro::Task<JsonMap> BequoraApi::updateStory(QString id, JsonMap changes) {
    co_return co_await map(
        jsonRequest("PUT", QStringLiteral("/bequora/stories/") + pathSegment(id), std::move(changes)));
}

QCoro::Task<void> BequoraApi::deleteStory(QString id) {
    co_await req(request("DELETE", QStringLiteral("/bequora/stories/") + pathSegment(id)));
}

QCoro::Task<JsonMap> BequoraApi::ask(QString question) {
    const QJsonObject body{{QStringLiteral("question"), question}};
    co_return co_await map(jsonRequest("POST", QStringLiteral("/bequora/ask"), body));
}

QCoro::Task<JsonMap> BequoraApi::mediaQuestions(QString mediaId, std::optional<int> year,
                                                std::optional<QString> place) {
    // The optional keys are left out when unknown. An empty place counts as unknown, unlike an
    // empty assistedBy in startInterview(), which is sent as "".
    QJsonObject body{{QStringLiteral("media_id"), mediaId}};
    if (year) body.insert(QStringLiteral("year"), *year);
    if (place && !place->isEmpty()) body.insert(QStringLiteral("place"), *place);
    co_return co_await map(jsonRequest("POST", QStringLiteral("/bequora/media-reflections/questions"), body));
}

QCoro::Task<JsonMap> BequoraApi::uploadMedia(UploadBlob file) {
    Multipart form;
    form.files.append(file.toMultipart(QStringLiteral("file")));
    co_return co_await map(formRequest("POST", QStringLiteral("/media/upload"), std::move(form)));
}

QCoro::Task<JsonMap> BequoraApi::saveMediaReflection(QJsonArray answers, std::optional<UploadBlob> commentary,
                                                     QString mediaId, QString title) {
    Multipart form;
    form.fields.append({QStringLiteral("media_id"), mediaId});
    form.fields.append({QStringLiteral("title"), title});
    // Form fields hold text, so the array travels as one compact JSON string, for example
    // ["a","b"]. An empty array is still sent, as [].
    form.fields.append({QStringLiteral("answers_json"),
                        QString::fromUtf8(QJsonDocument(answers).toJson(QJsonDocument::Compact))});
    if (commentary) form.files.append(commentary->toMultipart(QStringLiteral("commentary")));
    co_return co_await map(formRequest("POST", QStringLiteral("/bequora/media-reflections"), std::move(form)));
}

QCoro::Task<JsonList> BequoraApi::audit() {
    co_return co_await list(request("GET", QStringLiteral("/bequora/audit")));
}

// ---------------------------------------------------------------------------
// Provider and helpers

const platform::Provider<std::shared_ptr<BequoraApi>> bequoraApiProvider(
    QStringLiteral("bequoraApiProvider"), [](platform::Ref &ref) {
        // Watching, rather than reading once, makes this function run again when the state
        // changes. A new token needs that, since the client's header cannot change later.
        const std::shared_ptr<AuthNotifier> auth = ref.watch(authProvider);
        const QString token = auth->state().token;
        // The token alone decides here; isLoggedIn is not consulted. With no URL passed, the
        // client falls back to apiBaseUrl().
        return std::make_shared<BequoraApi>(token.isEmpty() ? std::nullopt : std::optional<QString>(token));
    });

QUrl apiUrl(const QString &path) {
    // Only a path on the service's own host: "/..." but not "//host/...".
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//"))) return QUrl();
    const QUrl base = apiBaseUrl();
    // Without a host there is no origin to compare with, so a relative or empty base gives an
    // invalid URL.
    if (!base.isValid() || base.host().isEmpty()) return QUrl();
    static const QRegularExpression finalV1(QStringLiteral("/v1$"));
    // A query or fragment on the base would stand between the root and the appended path, so both
    // are dropped first.
    QString root = base.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment);
    root.replace(finalV1, QString());
    const QUrl url(root + path, QUrl::TolerantMode);
    // The joined text is parsed anew, so the result is compared with the base part by part. When
    // neither URL names a port, both report -1 and match.
    const bool sameOrigin = url.isValid() && url.scheme() == base.scheme() && url.host() == base.host()
                            && url.port() == base.port() && url.userInfo() == base.userInfo();
    return sameOrigin ? url : QUrl();
}

// Encodes everything but letters, digits and "-._~", so an id cannot add segments or a query to
// the path: "a/b?c" becomes "a%2Fb%3Fc".
QString pathSegment(const QString &id) {
    // An empty id would turn "/journal/" plus id into the address of the collection instead of one
    // entry.
    if (id.isEmpty()) throw StateError(QStringLiteral("An empty identifier cannot be sent."));
    if (id == QLatin1String(".") || id == QLatin1String(".."))
        throw StateError(QStringLiteral("The identifier \"%1\" cannot be sent.").arg(id));
    // Percent-encoded output is pure ASCII, so the Latin-1 conversion loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}
