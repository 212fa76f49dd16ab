/*
 * Answers questions put to the Digital Self, sends ratings of the answers, and derives the
 * progress, personality and activation values shown around the chat. A question goes to the
 * service first, and its checked reply becomes the answer; a failure on that path leads to a
 * keyword search of the memories cached on the device. Progress is computed afresh from the
 * memories passed in, while corrections and activation live in the settings box of LocalStorage.
 * No state is held here between calls, so what one call saves reaches another only through
 * LocalStorage.
 */
#include "memories/digital_self.h"

#include "core/failures.h"
#include "core/json_read.h"
#include "core/local_storage.h"
#include "memories/api_client.h"
#include "memories/enrichment_service.h"
#include "platform/clock/clock.h"

#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <exception>

namespace digital_self {

namespace {

// Milliseconds but no UTC offset: a time written this way can be read back correctly only as local
// time.
const QString kFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");

// Returns the error instead of throwing it, so each call site spells out its own throw.
FormatError wrongType(const QString &member) {
    return FormatError(QStringLiteral("The Digital Self's reply has a \"%1\" of the wrong type.").arg(member));
}

// The question is kept running even when the caller no longer waits for it.
QCoro::Task<void> postIgnored(std::shared_ptr<ApiClient> api, JsonBody body) {
    // Both parameters are taken by value, so the coroutine owns the client and the body while the
    // request runs; sendFeedback does not await it and has returned by then.
    try {
        QString path = QStringLiteral("/digital-self/v2/feedback");
        co_await api->post(std::move(path), std::move(body));
    } catch (...) {
        // A rating that does not arrive is not worth a word.
    }
}

} // namespace

QString storedUserId() {
    const std::optional<QJsonObject> auth = LocalStorage::getAuth();
    if (!auth) return QString();
    const QJsonValue id = auth->value(QStringLiteral("userId"));
    // An id stored as a number or another type counts as no id.
    return id.isString() ? id.toString() : QString();
}

JsonBody chatRequest(const QString &question, const QString &userId) {
    JsonBody body;
    body.insert("question", question);
    body.insert("user_id", userId);
    return body;
}

JsonBody feedbackRequest(const QString &question, const QString &response, int rating, const QString &userId) {
    JsonBody body;
    body.insert("question", question);
    body.insert("response", response);
    body.insert("rating", rating);
    body.insert("user_id", userId);
    return body;
}

// Each optional member follows one rule: the right type is taken, absent or null keeps the default
// set beforehand, and another type throws, so ask never shows a half-understood reply.
ChatAnswer readChatReply(const QJsonObject &reply) {
    ChatAnswer answer;
    answer.text = QStringLiteral("I couldn't find relevant memories for that.");
    const QJsonValue response = reply.value(QStringLiteral("response"));
    if (response.isString()) answer.text = response.toString();
    else if (!response.isUndefined() && !response.isNull()) throw wrongType(QStringLiteral("response"));
    const QJsonValue confidence = reply.value(QStringLiteral("confidence"));
    if (confidence.isDouble()) answer.confidence = confidence.toDouble();
    else if (!confidence.isUndefined() && !confidence.isNull()) throw wrongType(QStringLiteral("confidence"));
    const QJsonValue citations = reply.value(QStringLiteral("citations"));
    if (citations.isArray()) {
        for (const QJsonValue &c : citations.toArray()) {
            // One entry that is not an object rejects the whole reply, not just that citation.
            if (!c.isObject()) throw wrongType(QStringLiteral("citations"));
            const QString snippet = asSent(c.toObject().value(QStringLiteral("snippet")));
            if (!snippet.isEmpty()) answer.citations.append(snippet);
        }
    } else if (!citations.isUndefined() && !citations.isNull()) {
        throw wrongType(QStringLiteral("citations"));
    }
    const QJsonValue validation = reply.value(QStringLiteral("validation"));
    if (validation.isObject()) {
        const QJsonValue risk = validation.toObject().value(QStringLiteral("risk"));
        if (risk.isString()) answer.risk = risk.toString();
        else if (!risk.isUndefined() && !risk.isNull()) throw wrongType(QStringLiteral("risk"));
    } else if (!validation.isUndefined() && !validation.isNull()) {
        throw wrongType(QStringLiteral("validation"));
    }
    return answer;
}

ChatAnswer localAnswer(const QString &question, const QJsonArray &memories) {
    // An empty question is contained in every text, so it matches the first memories of the cache.
    const QString asked = question.trimmed().toLower();
    QList<QJsonObject> matches;
    for (const QJsonValue &value : memories) {
        const QJsonObject memory = value.toObject();
        // The text is tried first; the tags are searched only when it does not match.
        bool match = asSent(memory.value(QStringLiteral("content_text"))).toLower().contains(asked);
        const QJsonValue tags = memory.value(QStringLiteral("tags"));
        if (!match && tags.isArray()) {
            for (const QJsonValue &tag : tags.toArray()) {
                if (asSent(tag).toLower().contains(asked)) {
                    match = true;
                    break;
                }
            }
        }
        if (!match) continue;
        matches.append(memory);
        // Three matches are as many as the answer cites, so the rest of the cache need not be
        // searched.
        if (matches.size() == 3) break;
    }
    ChatAnswer answer;
    if (matches.isEmpty()) {
        answer.text = QStringLiteral("I don't remember sharing anything specific about that. Could you tell me more? "
                                     "I'd love to add it to my story.");
        answer.confidence = 0.1;
        return answer;
    }
    answer.text = QStringLiteral("I remember this. ") + asSent(matches[0].value(QStringLiteral("content_text")));
    if (matches.size() >= 2)
        answer.text +=
            QStringLiteral(" That also reminds me: ") + asSent(matches[1].value(QStringLiteral("content_text")));
    for (const QJsonObject &m : std::as_const(matches)) {
        const QJsonValue created = m.value(QStringLiteral("created_at"));
        // The first ten characters of an ISO time are its date: "2024-05-01T09:30:00" gives
        // "2024-05-01".
        const QString date =
            created.isUndefined() || created.isNull() ? QStringLiteral("unknown date") : asSent(created).left(10);
        answer.citations.append(QStringLiteral("Memory from ") + date);
    }
    answer.confidence = 0.6;
    return answer;
}

QCoro::Task<ChatAnswer> ask(std::shared_ptr<ApiClient> api, QString question) {
    const QString asked = question.trimmed();
    // The sign-in record is read inside the try too, so a failure there also ends in the local
    // answer. Success leaves through co_return, which means the code after the handler runs only
    // when something threw.
    try {
        JsonBody body = chatRequest(asked, storedUserId());
        QString path = QStringLiteral("/digital-self/v2/chat");
        const QJsonObject reply = co_await api->post(std::move(path), std::move(body));
        co_return readChatReply(reply);
    } catch (...) {
        // Whatever went wrong, the person gets an answer from what this device holds.
    }
    QJsonArray memories;
    // Needs a try of its own, as the one above no longer covers it; with the list left empty,
    // localAnswer gives its "don't remember" text at confidence 0.1.
    try {
        memories = LocalStorage::getMemories().toArray();
    } catch (...) {
        // An unreadable cache remembers nothing.
    }
    co_return localAnswer(asked, memories);
}

bool sendFeedback(std::shared_ptr<ApiClient> api, const QString &question, const QString &response, int rating) {
    QString userId;
    try {
        userId = storedUserId();
    } catch (...) {
        return false;
    }
    // The returned task is dropped on purpose. True therefore means that the request was started,
    // not that the rating arrived.
    postIgnored(std::move(api), feedbackRequest(question, response, rating, userId));
    return true;
}

int percentOf(double value) { return int(std::trunc(value * 100)); }

Progress progressOf(const QJsonArray &memories) {
    Progress p;
    p.memories = int(memories.size());
    QList<std::pair<QString, int>> counts; // in first-seen order
    for (const QJsonValue &value : memories) {
        // A memory without a text still counts towards the total; its tags are suggested from an
        // empty text.
        const QJsonValue text = value.toObject().value(QStringLiteral("content_text"));
        for (const QString &tag : EnrichmentService::suggestTags(text.isString() ? text.toString() : QString())) {
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto &e) { return e.first == tag; });
            if (it == counts.end()) counts.append({tag, 1});
            else ++it->second;
        }
    }
    // Stability keeps tags of equal count in first-seen order, so the cut to eight below gives the
    // same result for the same memories.
    std::stable_sort(counts.begin(), counts.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    p.areas = counts.mid(0, 8);
    // The cast avoids integer division, which would give 0 for every count below 50. 25 memories
    // give 0.5 and 50 percent; 60 give 1.2, clamped to 1.
    p.ratio = std::clamp(double(p.memories) / kPreviewThreshold, 0.0, 1.0);
    p.percent = percentOf(p.ratio);
    return p;
}

QString Weight::label() const {
    // QString::replace changes the string in place, so it works on a copy and the key keeps its
    // underscores.
    QString l = key;
    return l.replace(QLatin1Char('_'), QLatin1Char(' '));
}

const QList<Weight> &communicationStyle() {
    static const QList<Weight> w{{"emotional", 3.2}, {"storyteller", 2.8}, {"casual", 2.1}, {"analytical", 1.5}};
    return w;
}

const QList<Weight> &coreValues() {
    static const QList<Weight> w{
        {"family_oriented", 4.1}, {"compassionate", 3.5}, {"creative", 2.8}, {"intellectual", 2.2}};
    return w;
}

const QList<Weight> &topicsOfInterest() {
    static const QList<Weight> w{
        {"family", 0.95}, {"childhood", 0.82}, {"career", 0.71}, {"travel", 0.6}, {"food", 0.45}};
    return w;
}

// For example 1.5 / 5 = 0.3, shown as 30.
int weightPercent(double weight) { return percentOf(weight / 5); }

// 0.95 gives 242.25, cut to 242 and halved to 121; 0.3 gives 76.5, raised to 80 and halved to 40.
// Results stay within 40 to 127.
int topicAlpha(double weight) { return int(std::clamp(weight * 255, 80.0, 255.0)) / 2; }

QCoro::Task<void> submitCorrection(QString claim, QString correction) {
    // Read once, so "submitted_at" and the queue item's id name the same instant.
    const QDateTime now = platform::Clock::instance().now();
    QJsonValue stored = LocalStorage::getSetting(QStringLiteral("personality_corrections"), QJsonArray());
    // A stored value that is not a list is replaced by a new list holding just this correction.
    QJsonArray corrections = stored.isArray() ? stored.toArray() : QJsonArray();
    corrections.append(QJsonObject{{QStringLiteral("claim"), claim},
                                   {QStringLiteral("correction"), correction},
                                   {QStringLiteral("submitted_at"), now.toLocalTime().toString(kFormat)}});
    QJsonValue list(corrections);
    // The whole list is written back before anything is queued: if this throws, no sync item
    // exists, while a failure of the queue leaves the correction stored.
    co_await LocalStorage::setSetting(QStringLiteral("personality_corrections"), std::move(list));
    QJsonObject item{{QStringLiteral("id"), QStringLiteral("correction_") + QString::number(now.toMSecsSinceEpoch())},
                     {QStringLiteral("type"), QStringLiteral("personality_correction")},
                     {QStringLiteral("data"),
                      QJsonObject{{QStringLiteral("claim"), claim}, {QStringLiteral("correction"), correction}}}};
    co_await LocalStorage::addToSyncQueue(std::move(item));
}

Activation storedActivation() {
    Activation a;
    const QJsonValue state = LocalStorage::getSetting(QStringLiteral("digital_self_activation"));
    // Only the exact text "shared" changes the state; everything else stays at "preview".
    if (state.toString() == QLatin1String("shared")) a.state = QStringLiteral("shared");
    const QJsonValue enabled = LocalStorage::getSetting(QStringLiteral("digital_self_bequora_enabled"));
    a.bequoraEnabled = enabled.isBool() && enabled.toBool();
    const QJsonValue users = LocalStorage::getSetting(QStringLiteral("digital_self_allowed_users"));
    // A value that is not a list yields no users, and entries that are not text are skipped.
    for (const QJsonValue &u : users.toArray())
        if (u.isString()) a.allowedUsers.append(u.toString());
    return a;
}

// The three writes are separate: if one throws, the earlier ones stay stored and the later ones
// are not attempted.
QCoro::Task<void> saveActivation(Activation activation) {
    QJsonValue state(activation.state);
    co_await LocalStorage::setSetting(QStringLiteral("digital_self_activation"), std::move(state));
    QJsonValue enabled(activation.bequoraEnabled);
    co_await LocalStorage::setSetting(QStringLiteral("digital_self_bequora_enabled"), std::move(enabled));
    QJsonValue users(QJsonArray::fromStringList(activation.allowedUsers));
    co_await LocalStorage::setSetting(QStringLiteral("digital_self_allowed_users"), std::move(users));
}

bool addAllowedUser(QStringList &users, const QString &name) {
    // The comparison is exact, so names differing in case or surrounding blanks count as different
    // users.
    if (users.contains(name)) return false;
    users.append(name);
    return true;
}

} // namespace digital_self
