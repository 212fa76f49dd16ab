/*
 * Turns each operation of the client into one HTTP request and awaits its reply through m_web, the
 * only state the operations share, which works under the policy given to it in the constructor.
 * Fixed paths are written out where they are used, while a path that holds an identifier is put
 * together by one helper. What is sent is a bare request, a JSON body or a multipart form, and the
 * reply comes back as a list or a map, or is dropped where the operation returns nothing. No
 * operation stores anything in the client, so this code needs no order of calls.
 */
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

// Puts nothing between the three pieces, so `area` has to end in "/" and a `tail` has to begin
// with one: under("imports/", "7", "/records") gives "/bequora/imports/7/records". Only `id` is
// percent-encoded; `area` and `tail` go in as they are and must be literals from this code, never
// text from a reply.
QString under(const char *area, const QString &id, const char *tail = "") {
    return QStringLiteral("/bequora/") + QLatin1String(area) + pathSegment(id) + QLatin1String(tail);
}

} // namespace

ClientPolicy lifeInOrderClientPolicy(const ClientTimeouts &timeouts) {
    ClientPolicy policy;
    policy.timeouts = timeouts;
    policy.texts = serviceTexts(true);
    // Setting a function here is what turns a failure into an ApiError. The memories client leaves
    // this pointer null, and its callers see the HTTP layer's own failures instead.
    policy.failure = &failureOf<ApiError>;
    policy.nestedRejected = true;
    return policy;
}

// lastIndexOf gives -1 for a separator that is absent, so the larger of the two is the last
// separator of either kind, or -1 when there is none. Then mid(0) returns the whole text. In
// "C:\a/b.png" the "\" is at 2 and the "/" at 4, so the result starts at 5: "b.png". A name that
// ends in a separator gives an empty text.
QString baseFileName(const QString &pathOrName) {
    const qsizetype cut = std::max(pathOrName.lastIndexOf(u'/'), pathOrName.lastIndexOf(u'\\'));
    return pathOrName.mid(cut + 1);
}

// The encoder escapes what would break the array: the id a"b comes out as ["a\"b"], still one
// element. Joining the ids by hand would lose that.
QString supersededIdsField(const QStringList &ids) {
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
}

// An empty `baseUrl`, which is also the default, selects the application's URL. Emptiness is
// tested before either branch runs, so the argument is moved from only when it is the one used.
TrackAApi::TrackAApi(std::optional<QString> token, QUrl baseUrl, ClientTimeouts timeouts)
    : m_web(lifeInOrderClientPolicy(timeouts), baseUrl.isEmpty() ? QUrl(apiBaseUrl()) : std::move(baseUrl),
            std::move(token)) {}

TrackAApi::~TrackAApi() = default;

// ---------------------------------------------------------------------------
// Timeline and coverage

QCoro::Task<JsonList> TrackAApi::timeline() {
    QString path = QStringLiteral("/bequora/timeline");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonList> TrackAApi::mediaChanges() {
    QString path = QStringLiteral("/bequora/timeline/media-changes");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonMap> TrackAApi::coverage() {
    QString path = QStringLiteral("/bequora/coverage");
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonMap> TrackAApi::nextQuestion() {
    QString path = QStringLiteral("/bequora/next-question");
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonMap> TrackAApi::startGapInterview() {
    QString path = QStringLiteral("/bequora/interviews/next");
    // The nullptr writes "assisted_by" as an explicit null, so the member is present in the body
    // rather than left out.
    JsonBody body{{"mode", "self"}, {"assisted_by", nullptr}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

// ---------------------------------------------------------------------------
// Imports

QCoro::Task<JsonList> TrackAApi::imports() {
    QString path = QStringLiteral("/bequora/imports");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonList> TrackAApi::importRecords(QString importId) {
    QString path = under("imports/", importId, "/records");
    co_return co_await m_web.getList(std::move(path));
}

// An empty `files` is not refused here: the form then holds the "kind" field alone.
QCoro::Task<JsonMap> TrackAApi::createImport(QString kind, QList<UploadBlob> files) {
    Multipart form;
    form.fields.append({QStringLiteral("kind"), kind});
    for (const UploadBlob &file : files) {
        // The caller's blob keeps its full name, and a second blob with the same bytes and content
        // type but the shortened name goes into the form. Files from different folders may
        // therefore share a name: "a/x.png" and "b/x.png" are both sent as "x.png", told apart
        // only by their order.
        const UploadBlob named(file.bytes(), baseFileName(file.filename()), file.contentType());
        form.files.append(named.toMultipart(QStringLiteral("file")));
    }
    QString path = QStringLiteral("/bequora/imports");
    co_return co_await m_web.sendForm("POST", std::move(path), std::move(form));
}

QCoro::Task<JsonMap> TrackAApi::includeRecord(QString recordId) {
    QString path = under("imports/records/", recordId, "/include");
    co_return co_await m_web.postBare(std::move(path));
}

QCoro::Task<void> TrackAApi::unincludeRecord(QString recordId) {
    // The same path as in includeRecord, with DELETE as the method: the two must stay in step,
    // since one takes back what the other did.
    Request r = webRequest("DELETE", under("imports/records/", recordId, "/include"));
    co_await m_web.send(std::move(r));
}

// Works in both directions through one route: `excluded` false sends {"excluded": false} to bring
// the import back, where a single record is taken back with DELETE.
QCoro::Task<JsonMap> TrackAApi::excludeImport(QString importId, bool excluded) {
    QString path = under("imports/", importId, "/exclude");
    JsonBody body{{"excluded", excluded}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<void> TrackAApi::deleteImport(QString importId) {
    // Without a tail the path ends at the identifier, "/bequora/imports/7" for the id "7", and so
    // names the import itself.
    Request r = webRequest("DELETE", under("imports/", importId));
    co_await m_web.send(std::move(r));
}

// ---------------------------------------------------------------------------
// Media links

QCoro::Task<JsonMap> TrackAApi::mediaAssociations(QString mediaId) {
    QString path = under("media/", mediaId, "/associations");
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonMap> TrackAApi::analyzeMedia(QString mediaId) {
    QString path = under("media/", mediaId, "/analyze");
    // Fixed at true: callers of this client cannot ask for an analysis without it.
    JsonBody body{{"describe", true}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackAApi::nameFace(QString mediaId, int faceIndex, std::optional<QString> person) {
    // The index is appended afterwards because `tail` takes literal text only. Media "m1" and face
    // 2 give "/bequora/media/m1/faces/2"; a number needs no percent-encoding.
    QString path = under("media/", mediaId, "/faces/") + QString::number(faceIndex);
    // Both branches must have the one type JsonBodyValue, whose default value is the JSON null.
    // Only an absent `person` becomes null; an empty text is sent as "".
    JsonBody body{{"person", person ? JsonBodyValue(*person) : JsonBodyValue()}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

// ---------------------------------------------------------------------------
// Reconciliation questions

QCoro::Task<JsonList> TrackAApi::reconciliations() {
    Request r = webRequest("GET", QStringLiteral("/bequora/reconciliations"));
    // The filter is a query item and not part of the path, which is why this operation builds a
    // Request itself instead of handing a path to getList as the other lists do.
    r.query.addQueryItem(QStringLiteral("status"), QStringLiteral("pending"));
    co_return co_await m_web.list(std::move(r));
}

QCoro::Task<JsonMap> TrackAApi::scanReconciliations() {
    QString path = QStringLiteral("/bequora/reconciliations/scan");
    co_return co_await m_web.postBare(std::move(path));
}

QCoro::Task<JsonMap> TrackAApi::dismissReconciliation(QString reconciliationId) {
    QString path = under("reconciliations/", reconciliationId, "/dismiss");
    co_return co_await m_web.postBare(std::move(path));
}

// Builds the form in two separate lists, text fields and files, so the position of the recording
// among these lines does not matter. With no text, no recording and no ids, the form still holds
// two fields: the outcome and "[]".
QCoro::Task<JsonMap> TrackAApi::answerReconciliation(QString reconciliationId, QString outcome,
                                                     std::optional<UploadBlob> recording,
                                                     QStringList supersededEventIds, QString text) {
    QString path = under("reconciliations/", reconciliationId, "/answer");
    Multipart form;
    // Tests for an empty text only. A text of blanks counts as an answer and is sent, hence the
    // caller's duty to trim it.
    if (!text.isEmpty()) form.fields.append({QStringLiteral("text"), text});
    if (recording) form.files.append(recording->toMultipart(QStringLiteral("recording")));
    form.fields.append({QStringLiteral("outcome"), outcome});
    form.fields.append({QStringLiteral("superseded_event_ids"), supersededIdsField(supersededEventIds)});
    co_return co_await m_web.sendForm("POST", std::move(path), std::move(form));
}

// ---------------------------------------------------------------------------
// Voice and speakers

QCoro::Task<JsonMap> TrackAApi::voice() {
    QString path = QStringLiteral("/bequora/voice");
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonMap> TrackAApi::enrollVoice(UploadBlob sample) {
    Multipart form;
    // The form consists of this one file part; unlike an import it has no text field beside it.
    form.files.append(sample.toMultipart(QStringLiteral("sample")));
    QString path = QStringLiteral("/bequora/voice/enroll");
    co_return co_await m_web.sendForm("POST", std::move(path), std::move(form));
}

QCoro::Task<JsonMap> TrackAApi::speakers(QString interviewId) {
    QString path = under("interviews/", interviewId, "/speakers");
    co_return co_await m_web.getMap(std::move(path));
}

// Builds the body step by step because absent values are left out altogether, not sent as null as
// in nameFace. Turn 3 with speaker "S1", the subject speaking, no segment, no name and no helper
// gives {"turn":3,"speaker":"S1","is_subject":true,"by":"subject"}.
QCoro::Task<JsonMap> TrackAApi::confirmSpeaker(QString interviewId, int turn, std::optional<int> segment,
                                               std::optional<QString> speaker, bool isSubject,
                                               std::optional<QString> speakerName, bool fromHelper) {
    QString path = under("interviews/", interviewId, "/speakers/confirm");
    JsonBody body{{"turn", turn}};
    // The test is for presence and not for value, so segment 0 is sent like any other.
    if (segment) body.insert(QStringLiteral("segment"), *segment);
    if (speaker) body.insert(QStringLiteral("speaker"), *speaker);
    body.insert(QStringLiteral("is_subject"), isSubject);
    // An empty name is treated as no name, whereas an empty `speaker` above would still be sent.
    if (speakerName && !speakerName->isEmpty()) body.insert(QStringLiteral("speaker_name"), *speakerName);
    body.insert(QStringLiteral("by"), fromHelper ? QStringLiteral("helper") : QStringLiteral("subject"));
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackAApi::keepOtherSpeaker(QString interviewId, int turn, QString speaker, QString name) {
    QString path = under("interviews/", interviewId, "/other-speaker");
    // All three members are sent every time, also when a text is empty; nothing is left out as in
    // confirmSpeaker.
    JsonBody body{{"turn", turn}, {"speaker", speaker}, {"name", name}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackAApi::reassemble(QString interviewId) {
    QString path = under("interviews/", interviewId, "/reassemble");
    co_return co_await m_web.postBare(std::move(path));
}

// ---------------------------------------------------------------------------
// The phone-interview line

QCoro::Task<JsonMap> TrackAApi::phoneLine() {
    QString path = QStringLiteral("/bequora/phone/line");
    co_return co_await m_web.getMap(std::move(path));
}

// Writes to the path that phoneLine reads, with PUT. The body is not checked or completed here, so
// what the caller leaves out is not sent.
QCoro::Task<JsonMap> TrackAApi::savePhoneLine(JsonBody line) {
    QString path = QStringLiteral("/bequora/phone/line");
    co_return co_await m_web.sendJson("PUT", std::move(path), std::move(line));
}

QCoro::Task<JsonMap> TrackAApi::callNow() {
    QString path = QStringLiteral("/bequora/phone/call-now");
    co_return co_await m_web.postBare(std::move(path));
}

// ---------------------------------------------------------------------------
// Provider

const platform::Provider<std::shared_ptr<TrackAApi>> trackAApiProvider(QStringLiteral("trackAApiProvider"),
                                                                       signedInClient<TrackAApi>());
