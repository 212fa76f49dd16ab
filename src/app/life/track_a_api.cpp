#include "life/track_a_api.h"

#include "core/build_config.h"
#include "signin/auth_state.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

using platform::http::Multipart;
using platform::http::Request;

// Every operation builds its request as a named local and moves it into the awaited
// call (GCC 12 can destroy a temporary inside a co_await expression twice).

namespace {

QString under(const char *area, const QString &id, const char *tail = "") {
    return QStringLiteral("/bequora/") + QLatin1String(area) + pathSegment(id) + QLatin1String(tail);
}

} // namespace

ClientPolicy lifeInOrderClientPolicy(const TrackAApi::Timeouts &timeouts) {
    ClientPolicy policy;
    policy.connectTimeout = timeouts.connect;
    policy.receiveTimeout = timeouts.receive;
    policy.sendTimeout = timeouts.send;
    const QString unreachable = QStringLiteral("Could not reach Kestrune. Check your connection and try again.");
    policy.texts = {QStringLiteral("This is taking longer than expected. Please try again."), unreachable, unreachable};
    policy.failure = &failureOf<ApiError>;
    policy.nestedRejected = true;
    return policy;
}

QString baseFileName(const QString &pathOrName) {
    const qsizetype cut = std::max(pathOrName.lastIndexOf(u'/'), pathOrName.lastIndexOf(u'\\'));
    return pathOrName.mid(cut + 1);
}

QString supersededIdsField(const QStringList &ids) {
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
}

TrackAApi::TrackAApi(std::optional<QString> token, QUrl baseUrl)
    : TrackAApi(std::move(token), std::move(baseUrl), Timeouts{}) {}

TrackAApi::TrackAApi(std::optional<QString> token, QUrl baseUrl, Timeouts timeouts)
    : m_web(lifeInOrderClientPolicy(timeouts), baseUrl.isEmpty() ? QUrl(apiBaseUrl()) : std::move(baseUrl),
            std::move(token)) {}

TrackAApi::~TrackAApi() = default;

QCoro::Task<JsonMap> TrackAApi::getMap(QString path) {
    Request r = webRequest("GET", std::move(path));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonList> TrackAApi::getList(QString path) {
    Request r = webRequest("GET", std::move(path));
    co_return co_await m_web.list(std::move(r));
}

QCoro::Task<JsonMap> TrackAApi::postBare(QString path) {
    Request r = webRequest("POST", std::move(path));
    co_return co_await m_web.map(std::move(r));
}

// ---------------------------------------------------------------------------
// Timeline and coverage

QCoro::Task<JsonList> TrackAApi::timeline() {
    QString path = QStringLiteral("/bequora/timeline");
    co_return co_await getList(std::move(path));
}

QCoro::Task<JsonList> TrackAApi::mediaChanges() {
    QString path = QStringLiteral("/bequora/timeline/media-changes");
    co_return co_await getList(std::move(path));
}

QCoro::Task<JsonMap> TrackAApi::coverage() {
    QString path = QStringLiteral("/bequora/coverage");
    co_return co_await getMap(std::move(path));
}

QCoro::Task<JsonMap> TrackAApi::nextQuestion() {
    QString path = QStringLiteral("/bequora/next-question");
    co_return co_await getMap(std::move(path));
}

QCoro::Task<JsonMap> TrackAApi::startGapInterview() {
    const QJsonObject body{{QStringLiteral("mode"), QStringLiteral("self")},
                           {QStringLiteral("assisted_by"), QJsonValue(QJsonValue::Null)}};
    Request r = jsonRequest("POST", QStringLiteral("/bequora/interviews/next"), body);
    co_return co_await m_web.map(std::move(r));
}

// ---------------------------------------------------------------------------
// Imports

QCoro::Task<JsonList> TrackAApi::imports() {
    QString path = QStringLiteral("/bequora/imports");
    co_return co_await getList(std::move(path));
}

QCoro::Task<JsonList> TrackAApi::importRecords(QString importId) {
    QString path = under("imports/", importId, "/records");
    co_return co_await getList(std::move(path));
}

QCoro::Task<JsonMap> TrackAApi::createImport(QString kind, QList<UploadBlob> files) {
    Multipart form;
    form.fields.append({QStringLiteral("kind"), kind});
    for (const UploadBlob &file : files) {
        const UploadBlob named(file.bytes(), baseFileName(file.filename()), file.contentType());
        form.files.append(named.toMultipart(QStringLiteral("file")));
    }
    Request r = formRequest("POST", QStringLiteral("/bequora/imports"), std::move(form));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> TrackAApi::includeRecord(QString recordId) {
    QString path = under("imports/records/", recordId, "/include");
    co_return co_await postBare(std::move(path));
}

QCoro::Task<void> TrackAApi::unincludeRecord(QString recordId) {
    Request r = webRequest("DELETE", under("imports/records/", recordId, "/include"));
    co_await m_web.send(std::move(r));
}

QCoro::Task<JsonMap> TrackAApi::excludeImport(QString importId, bool excluded) {
    const QJsonObject body{{QStringLiteral("excluded"), excluded}};
    Request r = jsonRequest("POST", under("imports/", importId, "/exclude"), body);
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<void> TrackAApi::deleteImport(QString importId) {
    Request r = webRequest("DELETE", under("imports/", importId));
    co_await m_web.send(std::move(r));
}

// ---------------------------------------------------------------------------
// Media links

QCoro::Task<JsonMap> TrackAApi::mediaAssociations(QString mediaId) {
    QString path = under("media/", mediaId, "/associations");
    co_return co_await getMap(std::move(path));
}

QCoro::Task<JsonMap> TrackAApi::analyzeMedia(QString mediaId) {
    const QJsonObject body{{QStringLiteral("describe"), true}};
    Request r = jsonRequest("POST", under("media/", mediaId, "/analyze"), body);
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> TrackAApi::nameFace(QString mediaId, int faceIndex, std::optional<QString> person) {
    const QJsonObject body{{QStringLiteral("person"), person ? QJsonValue(*person) : QJsonValue(QJsonValue::Null)}};
    Request r = jsonRequest("POST", under("media/", mediaId, "/faces/") + QString::number(faceIndex), body);
    co_return co_await m_web.map(std::move(r));
}

// ---------------------------------------------------------------------------
// Reconciliation questions

QCoro::Task<JsonList> TrackAApi::reconciliations() {
    Request r = webRequest("GET", QStringLiteral("/bequora/reconciliations"));
    r.query.addQueryItem(QStringLiteral("status"), QStringLiteral("pending"));
    co_return co_await m_web.list(std::move(r));
}

QCoro::Task<JsonMap> TrackAApi::scanReconciliations() {
    QString path = QStringLiteral("/bequora/reconciliations/scan");
    co_return co_await postBare(std::move(path));
}

QCoro::Task<JsonMap> TrackAApi::dismissReconciliation(QString reconciliationId) {
    QString path = under("reconciliations/", reconciliationId, "/dismiss");
    co_return co_await postBare(std::move(path));
}

QCoro::Task<JsonMap> TrackAApi::answerReconciliation(QString reconciliationId, QString outcome,
                                                     std::optional<UploadBlob> recording,
                                                     QStringList supersededEventIds, QString text) {
    const QString path = under("reconciliations/", reconciliationId, "/answer");
    Multipart form;
    if (!text.isEmpty()) form.fields.append({QStringLiteral("text"), text});
    if (recording) form.files.append(recording->toMultipart(QStringLiteral("recording")));
    form.fields.append({QStringLiteral("outcome"), outcome});
    form.fields.append({QStringLiteral("superseded_event_ids"), supersededIdsField(supersededEventIds)});
    Request r = formRequest("POST", path, std::move(form));
    co_return co_await m_web.map(std::move(r));
}

// ---------------------------------------------------------------------------
// Voice and speakers

QCoro::Task<JsonMap> TrackAApi::voice() {
    QString path = QStringLiteral("/bequora/voice");
    co_return co_await getMap(std::move(path));
}

QCoro::Task<JsonMap> TrackAApi::enrollVoice(UploadBlob sample) {
    Multipart form;
    form.files.append(sample.toMultipart(QStringLiteral("sample")));
    Request r = formRequest("POST", QStringLiteral("/bequora/voice/enroll"), std::move(form));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> TrackAApi::speakers(QString interviewId) {
    QString path = under("interviews/", interviewId, "/speakers");
    co_return co_await getMap(std::move(path));
}

QCoro::Task<JsonMap> TrackAApi::confirmSpeaker(QString interviewId, int turn, std::optional<int> segment,
                                               std::optional<QString> speaker, bool isSubject,
                                               std::optional<QString> speakerName, bool fromHelper) {
    QJsonObject body{{QStringLiteral("turn"), turn}};
    if (segment) body.insert(QStringLiteral("segment"), *segment);
    if (speaker) body.insert(QStringLiteral("speaker"), *speaker);
    body.insert(QStringLiteral("is_subject"), isSubject);
    if (speakerName && !speakerName->isEmpty()) body.insert(QStringLiteral("speaker_name"), *speakerName);
    body.insert(QStringLiteral("by"), fromHelper ? QStringLiteral("helper") : QStringLiteral("subject"));
    Request r = jsonRequest("POST", under("interviews/", interviewId, "/speakers/confirm"), body);
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> TrackAApi::keepOtherSpeaker(QString interviewId, int turn, QString speaker, QString name) {
    const QJsonObject body{
        {QStringLiteral("turn"), turn}, {QStringLiteral("speaker"), speaker}, {QStringLiteral("name"), name}};
    Request r = jsonRequest("POST", under("interviews/", interviewId, "/other-speaker"), body);
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> TrackAApi::reassemble(QString interviewId) {
    QString path = under("interviews/", interviewId, "/reassemble");
    co_return co_await postBare(std::move(path));
}

// ---------------------------------------------------------------------------
// The phone-interview line

QCoro::Task<JsonMap> TrackAApi::phoneLine() {
    QString path = QStringLiteral("/bequora/phone/line");
    co_return co_await getMap(std::move(path));
}

QCoro::Task<JsonMap> TrackAApi::savePhoneLine(JsonMap line) {
    Request r = jsonRequest("PUT", QStringLiteral("/bequora/phone/line"), std::move(line));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> TrackAApi::callNow() {
    QString path = QStringLiteral("/bequora/phone/call-now");
    co_return co_await postBare(std::move(path));
}

// ---------------------------------------------------------------------------
// Provider

const platform::Provider<std::shared_ptr<TrackAApi>>
    trackAApiProvider(QStringLiteral("trackAApiProvider"), [](platform::Ref &ref) {
        const std::shared_ptr<AuthNotifier> auth = ref.watch(authProvider);
        const QString token = auth->state().token;
        return std::make_shared<TrackAApi>(token.isEmpty() ? std::nullopt : std::optional<QString>(token));
    });
