#pragma once
// The Digital Self of the memories product, without widgets: the chat with it (the
// service's answer, or an answer made on this device from the cached memories), the
// ratings of its answers, its progress and knowledge areas, the fixed personality
// sample with the corrections the person submits, and who may talk to it.
//
// The chat and its ratings go through the signed-in memories client (apiClientProvider),
// so every request carries the person's bearer token: the service knows who asks from
// the token, never from the "user_id" of the body alone (which is still sent, as the
// service's requests list it).
//
//     const ChatAnswer answer = co_await digital_self::ask(readClient(apiClientProvider), question);
//
// Stored settings (raw values of the settings box): "digital_self_activation",
// "digital_self_bequora_enabled", "digital_self_allowed_users",
// "personality_corrections"; corrections also go on the sync queue.

#include "core/web_client.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

class ApiClient;

namespace digital_self {

// ---- chat

struct ChatAnswer {
    QString text;
    double confidence = 0.5;
    QStringList citations;
    std::optional<QString> risk;
};

inline constexpr auto kGreeting =
    "Hello! I'm the Digital Self - an AI built from your memories and experiences. Ask me anything about your "
    "life, and I'll share what I remember. Keep in mind, I'm an AI representation, not the actual person.";

// The "userId" of the stored sign-in record, or the empty text when there is none.
// Throws when the record cannot be read.
QString storedUserId();

// {"question", "user_id"}.
JsonBody chatRequest(const QString &question, const QString &userId);
// {"question", "response", "rating", "user_id"}.
JsonBody feedbackRequest(const QString &question, const QString &response, int rating, const QString &userId);

// The service's reply as an answer: missing or null members take their defaults; a
// member of another type than expected throws FormatError (the caller then answers
// locally).
ChatAnswer readChatReply(const QJsonObject &reply);

// The answer made on this device from `memories` (cache order): those whose text or
// one of whose tags holds the whole trimmed question, ignoring case; the first three
// are cited, the first two quoted; confidence 0.6, or 0.1 with no match.
ChatAnswer localAnswer(const QString &question, const QJsonArray &memories);

// Sends `question` (trimmed) through `api`; any failure (no connection, an error
// status, a reply of the wrong form, an unreadable sign-in record) gives the local
// answer from the cached memories instead. Never throws.
QCoro::Task<ChatAnswer> ask(std::shared_ptr<ApiClient> api, QString question);

// Sends a rating without waiting for the outcome, which is ignored. False (nothing
// sent) when the stored sign-in record cannot be read.
bool sendFeedback(std::shared_ptr<ApiClient> api, const QString &question, const QString &response, int rating);

// The whole part of value × 100, truncated in double precision (0.29 gives 28).
int percentOf(double value);

// ---- progress

inline constexpr int kPreviewThreshold = 50;

struct Progress {
    int memories = 0;
    double ratio = 0;                     // memories / 50, clamped to 0..1
    int percent = 0;                      // percentOf(ratio)
    QList<std::pair<QString, int>> areas; // the first 8 tags by count, highest first, stable
    bool previewReady() const { return memories >= kPreviewThreshold; }
};
// Counts the suggested tags of every memory's "content_text" (cache order).
Progress progressOf(const QJsonArray &memories);

// ---- personality

struct Weight {
    QString key;
    double weight = 0;
    // The label: the key with every "_" as a blank.
    QString label() const;
};
const QList<Weight> &communicationStyle(); // on a scale of 0 to 5
const QList<Weight> &coreValues();         // on a scale of 0 to 5
const QList<Weight> &topicsOfInterest();   // on a scale of 0 to 1
inline constexpr double kAverageMood = 3.8;
inline constexpr bool kTendsPositive = true;
// The shown percentage of a weight on the 0..5 scale: percentOf(weight / 5).
int weightPercent(double weight);
// A topic chip's alpha: weight × 255 clamped to 80..255, its whole part halved.
int topicAlpha(double weight);

// Appends {"claim", "correction", "submitted_at"} to "personality_corrections", then
// queues {"id": "correction_<ms>", "type": "personality_correction", "data": {...}}.
// The texts are kept as typed.
QCoro::Task<void> submitCorrection(QString claim, QString correction);

// ---- activation

struct Activation {
    QString state = QStringLiteral("preview"); // "preview" or "shared"
    bool bequoraEnabled = false;
    QStringList allowedUsers;
    bool operator==(const Activation &) const = default;
};
// What was saved last; a missing or unreadable value takes its default.
Activation storedActivation();
// Stores the three settings in order, each awaited.
QCoro::Task<void> saveActivation(Activation activation);
// `name` added unless `users` already holds an equal text; true when added.
bool addAllowedUser(QStringList &users, const QString &name);

} // namespace digital_self
