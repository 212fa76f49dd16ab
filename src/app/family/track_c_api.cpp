/*
 * Turns each operation of the family features into one HTTP request through m_web and returns the
 * decoded reply. A method builds the path, adds a JSON body, a multipart form or nothing, and
 * picks the m_web call by the shape it expects back: a list, a map, an ordered map or a bare
 * value. Nearly all pass the reply on untouched; nextPrompt() and openContributions() unpack it
 * and throw TypeFailure when its shape is wrong. At the end the client is offered through
 * trackCApiProvider, and ShareCodeNotifier uses it to load the user's share code and publish it as
 * an AsyncValue.
 */
#include "family/track_c_api.h"

#include "core/failures.h"
#include "platform/log/log.h"
#include "signin/auth_state.h"

#include <QJsonArray>
#include <QTimer>

using platform::http::Multipart;
using platform::http::Request;

// Every operation builds its request as a named local and moves it into the awaited
// call (GCC 12 can destroy a temporary inside a co_await expression twice).

ClientPolicy familyClientPolicy(const ClientTimeouts &timeouts) {
    // Called from the constructor's initializer list, since m_web needs the finished policy when
    // it is built. The failure member receives a pointer to the ApiError instance of failureOf;
    // nothing is called at this point.
    ClientPolicy policy;
    policy.timeouts = timeouts;
    policy.texts = serviceTexts(true);
    policy.failure = &failureOf<ApiError>;
    return policy;
}

// An empty address selects apiBaseUrl(). The test on baseUrl is complete before the move in the
// other branch, so reading and moving it in one expression is in order.
TrackCApi::TrackCApi(std::optional<QString> token, QUrl baseUrl, ClientTimeouts timeouts)
    : m_web(familyClientPolicy(timeouts), baseUrl.isEmpty() ? apiBaseUrl() : std::move(baseUrl), std::move(token)) {}

TrackCApi::~TrackCApi() = default;

QCoro::Task<JsonList> TrackCApi::connections() {
    QString path = QStringLiteral("/connections");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::connect(QString code, QString kind, QString label) {
    QString path = QStringLiteral("/connections");
    // An empty label is sent as null, not as "", and the key is present in both cases. Both sides
    // of the conditional have to be of one type, which is why the value is wrapped explicitly.
    JsonBody body{{"code", code}, {"kind", kind}, {"label", label.isEmpty() ? JsonBodyValue() : JsonBodyValue(label)}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackCApi::myCode() {
    QString path = QStringLiteral("/connections/me");
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<QJsonValue> TrackCApi::removeConnection(QString id) {
    // Uses send(), which returns a plain QJsonValue, so this method demands no particular shape of
    // the reply, unlike the calls that return a map.
    Request r = webRequest("DELETE", QStringLiteral("/connections/") + pathSegment(id));
    co_return co_await m_web.send(std::move(r));
}

namespace {

// "<prefix><id><suffix>" with the id as one path segment.
QString under(const char *prefix, const QString &id, const char *suffix = "") {
    // Adds no slashes of its own: the prefix must end with one and the suffix must begin with one.
    // For example, under("/bequora/groups/", "12", "/open") gives "/bequora/groups/12/open". Only
    // the id passes through pathSegment(); prefix and suffix are taken as they stand, so they must
    // be fixed text.
    return QLatin1String(prefix) + pathSegment(id) + QLatin1String(suffix);
}

// Only a missing value becomes null; a present but empty string is sent as "". This differs from
// connect(), which turns an empty label into null.
JsonBodyValue orNull(const std::optional<QString> &value) { return value ? JsonBodyValue(*value) : JsonBodyValue(); }

} // namespace

// ---------------------------------------------------------------------------
// Family tree groups, story matches and themes

QCoro::Task<JsonList> TrackCApi::familyGroups() {
    QString path = QStringLiteral("/bequora/family-graph/groups");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::createFamilyGroup(QString name) {
    QString path = QStringLiteral("/bequora/family-graph/groups");
    // The caller chooses the name only; each group made here has the kind "birth".
    JsonBody body{{"name", name}, {"kind", "birth"}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonList> TrackCApi::familyPersons(QString groupId) {
    QString path = under("/bequora/family-graph/groups/", groupId, "/persons");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::thisIsMe(QString groupId, QString personId) {
    // under() takes one id, so the second is appended with its own pathSegment(). Group 4 and
    // person 9 give "/bequora/family-graph/groups/4/persons/9".
    QString path = under("/bequora/family-graph/groups/", groupId, "/persons/") + pathSegment(personId);
    // The value is fixed to true: this method can claim a person as the user but cannot withdraw
    // the claim.
    JsonBody body{{"this_is_me", true}};
    co_return co_await m_web.sendJson("PUT", std::move(path), std::move(body));
}

QCoro::Task<JsonList> TrackCApi::personLinks(QString groupId) {
    Request r = webRequest("GET", under("/bequora/family-graph/groups/", groupId, "/links"));
    // Restricts the list to links that still wait for a decision, the ones reviewLink() is for.
    // The query item is also why a Request is built here where getList() takes just a path.
    r.query.addQueryItem(QStringLiteral("status"), QStringLiteral("proposed"));
    co_return co_await m_web.list(std::move(r));
}

QCoro::Task<JsonMap> TrackCApi::reviewLink(QString groupId, QString linkId, bool confirm) {
    // Yes and no go to the same address and differ only in the boolean of the body. Group 4 and
    // link 7 give ".../groups/4/links/7/review".
    QString path =
        under("/bequora/family-graph/groups/", groupId, "/links/") + pathSegment(linkId) + QStringLiteral("/review");
    JsonBody body{{"confirm", confirm}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonList> TrackCApi::storyMatches(QString groupId) {
    QString path = under("/bequora/family-graph/groups/", groupId, "/matches");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::matchStories(QString groupId) {
    // Easily confused with storyMatches(): this is a POST to "/match" that returns a map, the
    // other a GET of "/matches" that returns a list.
    QString path = under("/bequora/family-graph/groups/", groupId, "/match");
    co_return co_await m_web.postBare(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::importGedcom(QString groupId, QString gedcomText) {
    QString path = under("/bequora/family-graph/groups/", groupId, "/gedcom");
    Multipart form;
    form.fields.append({QStringLiteral("label"), QStringLiteral("tree")});
    // The encoding of the bytes and the charset named in the content type must agree. Whoever
    // changes one has to change the other, or names with accents would be read wrongly.
    const UploadBlob tree(gedcomText.toUtf8(), QStringLiteral("tree.ged"), QStringLiteral("text/plain; charset=utf-8"));
    form.files.append(tree.toMultipart(QStringLiteral("file")));
    co_return co_await m_web.sendForm("POST", std::move(path), std::move(form));
}

QCoro::Task<JsonMap> TrackCApi::addFamilyMember(QString groupId, QString userId) {
    QString path = under("/bequora/family-graph/groups/", groupId, "/members");
    JsonBody body{{"user_id", userId}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackCApi::familyConsent(QString groupId, bool shareStories) {
    QString path = under("/bequora/family-graph/groups/", groupId, "/consent");
    // Carries the wanted state and not a toggle, so sending the same choice twice asks for the
    // same result. The consent applies to the one group in the path.
    JsonBody body{{"share_stories", shareStories}};
    co_return co_await m_web.sendJson("PUT", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackCApi::dismissDifference(QString differenceId) {
    // A difference is addressed by its own id alone; unlike links and matches it needs no group in
    // the path.
    QString path = under("/bequora/family-graph/differences/", differenceId, "/dismiss");
    co_return co_await m_web.postBare(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::clarifyDifference(QString differenceId, QString text) {
    QString path = under("/bequora/family-graph/differences/", differenceId, "/clarify");
    JsonBody body{{"text", text}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonList> TrackCApi::themes() {
    QString path = QStringLiteral("/bequora/family-graph/themes");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonList> TrackCApi::extractThemes() {
    // The reply to this POST is a list, while postBare() returns a map. Hence the request is built
    // by hand and sent through list().
    Request r = webRequest("POST", QStringLiteral("/bequora/family-graph/themes/extract"));
    co_return co_await m_web.list(std::move(r));
}

QCoro::Task<JsonMap> TrackCApi::updateTheme(QString themeId, std::optional<QString> name,
                                            std::optional<QString> status) {
    QString path = under("/bequora/family-graph/themes/", themeId);
    // Only the members that were given are put in, so a field that is to stay as it is does not
    // appear at all. With the name "Sea" and no status the body is {"name": "Sea"}; with neither
    // it is an empty object. inviteContributor() works differently and sends null for what is
    // missing.
    JsonBody body;
    if (status) body.insert(QStringLiteral("status"), *status);
    if (name) body.insert(QStringLiteral("name"), *name);
    co_return co_await m_web.sendJson("PUT", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackCApi::historicalContext() {
    QString path = QStringLiteral("/bequora/family-graph/context");
    co_return co_await m_web.getMap(std::move(path));
}

// ---------------------------------------------------------------------------
// Questions from family

QCoro::Task<JsonList> TrackCApi::promptQueue() {
    QString path = QStringLiteral("/bequora/family-prompts/queue");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonList> TrackCApi::sentPrompts() {
    QString path = QStringLiteral("/bequora/family-prompts/sent");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonList> TrackCApi::canAsk() {
    QString path = QStringLiteral("/bequora/family-prompts/can-ask");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonList> TrackCApi::contributorInvites() {
    // Shares its path with inviteContributor(): GET reads the invitations, POST adds one.
    QString path = QStringLiteral("/bequora/family-prompts/invites");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::inviteContributor(std::optional<QString> connectionUserId, std::optional<QString> email,
                                                  std::optional<QString> name, std::optional<QString> relationship) {
    QString path = QStringLiteral("/bequora/family-prompts/invites");
    // All four keys are sent each time, with null for what was not given. The method does not
    // check that there is a connection or an email to reach the person by; that is up to the
    // caller.
    JsonBody body{{"name", orNull(name)},
                  {"relationship", orNull(relationship)},
                  {"email", orNull(email)},
                  {"connection_user_id", orNull(connectionUserId)}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackCApi::acceptContributorInvite(QString token) {
    QString path = QStringLiteral("/bequora/family-prompts/invites/accept");
    // The token travels in the body and not in the path, because paths are logged.
    JsonBody body{{"token", token}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackCApi::revokeContributorInvite(QString inviteId) {
    // Goes through map(), so this DELETE expects an object in reply, while removeConnection() and
    // deleteHealthPolicy() accept a value of whatever kind.
    Request r = webRequest("DELETE", under("/bequora/family-prompts/invites/", inviteId));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> TrackCApi::sendPrompt(QString subjectUserId, QString kind, QString text,
                                           std::optional<QString> topicType, std::optional<QString> topicValue,
                                           std::optional<UploadBlob> file) {
    QString path = under("/bequora/family-prompts/to/", subjectUserId);
    // A form is used even when there is no file, so a question has the same format with and
    // without an attachment. Kind and text are always sent, the text even when empty; the two
    // topic fields are left out when not given.
    Multipart form;
    form.fields.append({QStringLiteral("kind"), kind});
    form.fields.append({QStringLiteral("text"), text});
    if (topicType) form.fields.append({QStringLiteral("topic_type"), *topicType});
    if (topicValue) form.fields.append({QStringLiteral("topic_value"), *topicValue});
    // The name of the file part differs between the forms in this class: "file" here, "recording"
    // for answers and look-back recordings, "media" for quest contributions. It has to match the
    // operation.
    if (file) form.files.append(file->toMultipart(QStringLiteral("file")));
    co_return co_await m_web.sendForm("POST", std::move(path), std::move(form));
}

QCoro::Task<JsonMap> TrackCApi::answerPrompt(QString promptId, QString delivery, QString text,
                                             std::optional<UploadBlob> recording) {
    QString path = under("/bequora/family-prompts/", promptId, "/answer");
    // The form holds the written words and the recording side by side: the text field is there
    // even when the answer was only spoken, and the recording part only when there is one.
    Multipart form;
    form.fields.append({QStringLiteral("delivery"), delivery});
    form.fields.append({QStringLiteral("text"), text});
    if (recording) form.files.append(recording->toMultipart(QStringLiteral("recording")));
    co_return co_await m_web.sendForm("POST", std::move(path), std::move(form));
}

QCoro::Task<JsonMap> TrackCApi::declinePrompt(QString promptId) {
    QString path = under("/bequora/family-prompts/", promptId, "/decline");
    co_return co_await m_web.postBare(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::deferPrompt(QString promptId) {
    QString path = under("/bequora/family-prompts/", promptId, "/defer");
    // The delay is fixed at 7 days; a caller cannot choose another.
    JsonBody body{{"days", 7}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackCApi::elicitPrompt(QString promptId) {
    QString path = under("/bequora/family-prompts/", promptId, "/elicit");
    co_return co_await m_web.postBare(std::move(path));
}

QCoro::Task<std::optional<JsonMap>> TrackCApi::nextPrompt() {
    QString path = QStringLiteral("/bequora/family-prompts/next");
    // The question comes wrapped in an outer object, and this method tells three cases apart.
    // {"prompt": null} or a reply without the key gives nullopt, {"prompt": {"id": 3}} gives
    // {"id": 3}, and {"prompt": 5} throws.
    const JsonMap reply = co_await m_web.getMap(std::move(path));
    const QJsonValue prompt = reply.value(QStringLiteral("prompt"));
    // A key that is missing reads as undefined and one sent as null reads as null, so both have to
    // be tested to recognise "no question waiting".
    if (prompt.isNull() || prompt.isUndefined()) co_return std::nullopt;
    // Without this test toObject() would quietly turn a wrong type into an empty object, and the
    // caller would take it for a question without any fields.
    if (!prompt.isObject()) throw TypeFailure(QStringLiteral("The reply's question is not an object."));
    co_return prompt.toObject();
}

// ---------------------------------------------------------------------------
// Family quests and shared events

QCoro::Task<JsonList> TrackCApi::activities() {
    // The quests live under "/bequora/groups", apart from the family tree groups under
    // "/bequora/family-graph/groups". An id from one family of calls does not belong in the other.
    QString path = QStringLiteral("/bequora/groups");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::createActivity(JsonBody body) {
    // The body is the caller's and goes out as it was given; no member is checked or added here.
    QString path = QStringLiteral("/bequora/groups");
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackCApi::activity(QString questId) {
    QString path = under("/bequora/groups/", questId);
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonList> TrackCApi::groupInvitations() {
    QString path = QStringLiteral("/bequora/groups/invitations");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::acceptInvitation(QString invitationToken) {
    QString path = QStringLiteral("/bequora/groups/invitations/accept");
    // As with contributor invitations, the token stays out of the logged path by going into the
    // body.
    JsonBody body{{"token", invitationToken}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackCApi::declineInvitation(QString invitationToken) {
    QString path = QStringLiteral("/bequora/groups/invitations/decline");
    JsonBody body{{"token", invitationToken}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackCApi::recommendation(QStringList shareCodes) {
    Request r = webRequest("GET", QStringLiteral("/bequora/groups/recommendation"));
    // All codes travel in one parameter, joined by commas: "AB" and "CD" become "AB,CD". A code
    // must therefore not contain a comma itself. An empty list still sends the parameter, with an
    // empty value.
    r.query.addQueryItem(QStringLiteral("share_codes"), shareCodes.join(QLatin1Char(',')));
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> TrackCApi::contribute(QString questId, QString text, QDateTime capturedAt, QString place,
                                           std::optional<UploadBlob> media) {
    QString path = under("/bequora/groups/", questId, "/contribute");
    Multipart form;
    form.fields.append({QStringLiteral("text"), text});
    // Converted to UTC first, so the text ends in "Z" and means the same moment in every time
    // zone: 14:30 at UTC+2 is sent as 12:30:00.000Z. An invalid QDateTime would give an empty
    // string.
    form.fields.append({QStringLiteral("captured_at"), capturedAt.toUTC().toString(Qt::ISODateWithMs)});
    // An empty place is left out altogether, while the text above is sent even when it is empty.
    if (!place.isEmpty()) form.fields.append({QStringLiteral("place"), place});
    if (media) form.files.append(media->toMultipart(QStringLiteral("media")));
    co_return co_await m_web.sendForm("POST", std::move(path), std::move(form));
}

namespace {

// A POST without a body that carries the quest's unlock token. The token is a secret:
// it travels only in this header (the frame logs method and path, never headers).
Request unlockedRequest(const QString &path, const QString &unlockToken) {
    // Used by openContributions() and composite(), the two operations that need the token. Both
    // build their path with under(), so only the quest id appears in it.
    Request r = webRequest("POST", path);
    r.headers.insert(QByteArrayLiteral("X-Unlock-Token"), unlockToken.toUtf8());
    return r;
}

} // namespace

QCoro::Task<JsonList> TrackCApi::openContributions(QString questId, QString unlockToken) {
    Request r = unlockedRequest(under("/bequora/groups/", questId, "/open"), unlockToken);
    const JsonMap reply = co_await m_web.map(std::move(r));
    const QJsonValue contributions = reply.value(QStringLiteral("contributions"));
    // A missing key fails here too, since an undefined value is no array. A broken reply thus
    // cannot pass for a quest without contributions, which is an empty array and gives an empty
    // list.
    if (!contributions.isArray()) throw TypeFailure(QStringLiteral("The reply holds no list of contributions."));
    JsonList list;
    // One item of the wrong type fails the whole call. Callers get the complete list in the order
    // it was sent or an exception, never a part of it.
    for (const QJsonValue &item : contributions.toArray()) {
        if (!item.isObject()) throw TypeFailure(QStringLiteral("A contribution in the reply is not an object."));
        list.append(item.toObject());
    }
    co_return list;
}

QCoro::Task<JsonMap> TrackCApi::composite(QString questId, QString unlockToken) {
    Request r = unlockedRequest(under("/bequora/groups/", questId, "/composite"), unlockToken);
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> TrackCApi::vote(QString questId, QString contributionId) {
    // Two ids again, the second escaped by hand: quest 5 and contribution 8 give
    // "/bequora/groups/5/contributions/8/vote". The vote has no body, so the path says everything.
    QString path =
        under("/bequora/groups/", questId, "/contributions/") + pathSegment(contributionId) + QStringLiteral("/vote");
    co_return co_await m_web.postBare(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::presence(QString questId, JsonBody body) {
    QString path = under("/bequora/groups/", questId, "/presence");
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackCApi::colocationConsent(QString questId, bool consent) {
    QString path = under("/bequora/groups/", questId, "/consent");
    // This consent concerns only "colocation" within a quest. It is separate from familyConsent(),
    // which has a similar path ending but sends "share_stories" for a family tree group.
    JsonBody body{{"colocation", consent}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackCApi::groupToMyStory(QString questId) {
    QString path = under("/bequora/groups/", questId, "/to-my-story");
    co_return co_await m_web.postBare(std::move(path));
}

// ---------------------------------------------------------------------------
// Family health history and the user's stories

QCoro::Task<JsonMap> TrackCApi::healthObservations() {
    QString path = QStringLiteral("/bequora/health/observations");
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::reviewObservation(QString observationId, QString status) {
    QString path = under("/bequora/health/observations/", observationId);
    // The status is passed on without a check against a set of allowed words, so a misspelt one is
    // noticed only by the service.
    JsonBody body{{"status", status}};
    co_return co_await m_web.sendJson("PUT", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackCApi::uploadCodedHealth(QList<JsonBody> observations) {
    QString path = QStringLiteral("/bequora/health/observations/coded");
    JsonBodyList list;
    // The parameter is the method's own copy, so its elements can be moved out. If the data is
    // still shared with the caller, the non-const loop detaches it first, and the caller's list
    // keeps its contents.
    for (JsonBody &o : observations) list.append(std::move(o));
    // The list is wrapped in an object under one key. An empty list is not held back and goes out
    // as an empty array.
    JsonBody body{{"observations", list}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackCApi::extractHealth() {
    QString path = QStringLiteral("/bequora/health/extract");
    co_return co_await m_web.postBare(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::healthConflicts() {
    QString path = QStringLiteral("/bequora/health/conflicts");
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::resolveConflict(QString conflictId) {
    QString path = under("/bequora/health/conflicts/", conflictId, "/resolve");
    // The key is sent with null each time: a conflict is resolved from here without a note.
    JsonBody body{{"note", nullptr}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonList> TrackCApi::healthPolicies() {
    QString path = QStringLiteral("/bequora/health/policies");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::createHealthPolicy(JsonBody body) {
    QString path = QStringLiteral("/bequora/health/policies");
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<QJsonValue> TrackCApi::deleteHealthPolicy(QString policyId) {
    // Like removeConnection(), returns whatever value the reply holds and does not insist on an
    // object.
    Request r = webRequest("DELETE", under("/bequora/health/policies/", policyId));
    co_return co_await m_web.send(std::move(r));
}

QCoro::Task<JsonBody> TrackCApi::fhirExport() {
    // Asks for the ordered form because a JsonMap would sort the members by key; the export keeps
    // the order in which the service wrote it.
    QString path = QStringLiteral("/bequora/health/fhir");
    co_return co_await m_web.getOrderedMap(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::healthSharedWithMe(QString userId) {
    QString path = under("/bequora/health/shared/", userId);
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonList> TrackCApi::myStories() {
    QString path = QStringLiteral("/bequora/stories");
    co_return co_await m_web.getList(std::move(path));
}

// ---------------------------------------------------------------------------
// Memory support, look back, memory game, wellbeing and caring

QCoro::Task<JsonMap> TrackCApi::memorySettings() {
    QString path = QStringLiteral("/bequora/memory/settings");
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::updateMemorySettings(JsonBody changes) {
    // Only the members the caller put into the body are sent; nothing is filled in for the
    // settings it left out.
    QString path = QStringLiteral("/bequora/memory/settings");
    co_return co_await m_web.sendJson("PUT", std::move(path), std::move(changes));
}

QCoro::Task<JsonMap> TrackCApi::uiConfig() {
    QString path = QStringLiteral("/bequora/memory/ui");
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::setPhase(QString phase) {
    QString path = QStringLiteral("/bequora/memory/phase");
    JsonBody body{{"phase", phase}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackCApi::curate(QString storyId, bool include) {
    QString path = under("/bequora/memory/curation/", storyId);
    // Adding a story and taking it out are the same call, told apart by this boolean.
    JsonBody body{{"include", include}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonMap> TrackCApi::reminiscence(QString userId) {
    QString path = under("/bequora/memory/reminiscence/", userId);
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::reminiscenceRecord(QString userId, QString title, std::optional<QString> storyId,
                                                   std::optional<UploadBlob> recording) {
    QString path = under("/bequora/memory/reminiscence/", userId, "/record");
    Multipart form;
    // The text field is always present and always empty, because this method has no parameter for
    // written words; what was said travels in the recording part.
    form.fields.append({QStringLiteral("text"), QString()});
    form.fields.append({QStringLiteral("title"), title});
    // Left out when the recording is not about a particular story, so the field is either a real
    // id or absent.
    if (storyId) form.fields.append({QStringLiteral("about_story_id"), *storyId});
    if (recording) form.files.append(recording->toMultipart(QStringLiteral("recording")));
    co_return co_await m_web.sendForm("POST", std::move(path), std::move(form));
}

QCoro::Task<JsonMap> TrackCApi::recognition(QString userId, QString name) {
    Request r = webRequest("GET", under("/bequora/memory/recognition/", userId));
    // The name is free text typed by the user, so it goes into the query as an item of its own and
    // not into the path.
    r.query.addQueryItem(QStringLiteral("name"), name);
    co_return co_await m_web.map(std::move(r));
}

QCoro::Task<JsonMap> TrackCApi::recallNext() {
    // Uses POST although it fetches something, so it is not a harmless read like nextPrompt():
    // repeating it may have an effect at the service.
    QString path = QStringLiteral("/bequora/memory/recall/next");
    co_return co_await m_web.postBare(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::recallAnswer(QString attemptId, QString answer) {
    QString path = under("/bequora/memory/recall/", attemptId, "/answer");
    JsonBody body{{"answer", answer}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonBody> TrackCApi::cognitive() {
    // The wellbeing page lists the channels in the order in which they were sent, which a plain
    // JsonMap would lose; hence getOrderedMap().
    QString path = QStringLiteral("/bequora/memory/cognitive");
    co_return co_await m_web.getOrderedMap(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::cognitiveRun() {
    // WellbeingScreen::check() ignores this reply and calls cognitive() afterwards for the report
    // it shows.
    QString path = QStringLiteral("/bequora/memory/cognitive/run");
    co_return co_await m_web.postBare(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::respondCognitivePrompt(QString promptId, QString response) {
    QString path = under("/bequora/memory/cognitive/prompts/", promptId);
    // The wellbeing page sends "accept_supported" or "dismiss"; the word is passed on here without
    // a check.
    JsonBody body{{"response", response}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

QCoro::Task<JsonList> TrackCApi::caringFor() {
    QString path = QStringLiteral("/bequora/memory/caring-for");
    co_return co_await m_web.getList(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::careWishes(QString userId) {
    QString path = under("/bequora/memory/care-wishes/", userId);
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::caregiverSummary(QString userId) {
    QString path = under("/bequora/memory/caregiver/", userId);
    co_return co_await m_web.getMap(std::move(path));
}

QCoro::Task<JsonMap> TrackCApi::addFamilyMemory(QString userId, QString text) {
    QString path = under("/bequora/memory/", userId, "/family-memories");
    // Besides the text, the body carries an empty list of people and a null relationship. Both
    // keys are sent each time, since this method offers no way to fill them.
    JsonBody body{{"text", text}, {"about_people", JsonBodyList()}, {"relationship", nullptr}};
    co_return co_await m_web.sendJson("POST", std::move(path), std::move(body));
}

// Hands out the client as a shared pointer, so a coroutine that holds a copy, as
// ShareCodeNotifier::load() does, keeps it alive until its request is finished, even if the
// provider has dropped it by then.
const platform::Provider<std::shared_ptr<TrackCApi>> trackCApiProvider(QStringLiteral("trackCApiProvider"),
                                                                       signedInClient<TrackCApi>());

void ShareCodeNotifier::start(platform::ProviderScope &scope, std::shared_ptr<TrackCApi> api) {
    // Remembered for the end of load(), which asks this scope whether the notifier is still the
    // current one.
    m_home = &scope;
    // Works only on an object that a shared_ptr already owns. In a constructor the pointer would
    // be empty, which is why starting is a separate step after make_shared().
    std::weak_ptr<ShareCodeNotifier> weak = weak_from_this();
    // The request waits for the next turn of the event loop. By then the provider's factory has
    // returned and the scope knows the notifier, which the check in load() relies on. The scope is
    // the timer's context, so nothing fires once it is destroyed, and the weak pointer keeps the
    // waiting timer from holding a dropped notifier alive.
    QTimer::singleShot(0, &scope, [weak, api] {
        if (std::shared_ptr<ShareCodeNotifier> self = weak.lock()) self->load(api);
    });
}

QCoro::Task<void> ShareCodeNotifier::load(std::shared_ptr<TrackCApi> api) {
    // A holder dropped mid-request (the sign-in changed, or the scope is gone) keeps
    // quiet: its answer belongs to a client nobody uses any more.
    const std::shared_ptr<ShareCodeNotifier> keep = shared_from_this();
    // Success and failure both end up in this one value, so a single check and a single setState()
    // at the end serve both.
    platform::AsyncValue<QString> next;
    try {
        const JsonMap reply = co_await api->myCode();
        const QJsonValue code = reply.value(QStringLiteral("share_code"));
        // A missing or wrongly typed code is thrown into the handler below and so reaches the
        // listeners in the same way as a failed request.
        if (!code.isString()) throw TypeFailure(QStringLiteral("The reply holds no share code."));
        next = platform::AsyncValue<QString>::of(code.toString());
    } catch (const std::exception &e) {
        qCWarning(lcApp, "The share code could not be loaded: %s", e.what());
        // Keeps the exception itself and not just its text, so a listener can still tell its type.
        // current_exception() gives it only inside the handler.
        next = platform::AsyncValue<QString>::failedWith(std::current_exception());
    }
    // The order of the tests matters: first that there is a scope, then that it has this provider
    // created, and only then the read, which therefore meets an existing notifier. If that is
    // another object than this one, a newer notifier has taken its place and the late answer is
    // dropped.
    if (!m_home || !m_home->isCreated(shareCodeProvider) || m_home->read(shareCodeProvider).get() != this) co_return;
    setState(std::move(next));
}

const platform::NotifierProvider<ShareCodeNotifier>
    shareCodeProvider(QStringLiteral("shareCodeProvider"), [](platform::Ref &ref) {
        auto notifier = std::make_shared<ShareCodeNotifier>();
        // Must follow make_shared(), because start() needs a weak pointer to its own object.
        // Watching the client, and not reading it once, ties the notifier to it: a new client
        // brings a new notifier with its own request, and the old one falls silent through the
        // check at the end of load().
        notifier->start(ref.scope(), ref.watch(trackCApiProvider));
        return notifier;
    });
