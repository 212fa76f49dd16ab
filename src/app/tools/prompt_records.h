#pragma once
// What the adaptive-prompt screen reads from the service and sends back: the texts it
// makes from the user's level, a question and an answer's reply, and the pace settings
// (how many questions a week, quiet hours, how deep to go, which locked topics to open
// now). The service chooses and schedules every question; these only read and write
// what it sends.

#include "core/json_read.h"
#include "platform/http/json_body.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace prompts {

// The line under a question: "voice" gives "best answered out loud", "photo" "pick a
// photo and talk about it", "video" "a short video works well", "document" "a letter
// or document could help"; any other modality, or none, "type or record".
QString modalityHint(const QString &modality);

// What a saved answer says: the reply's "message" when it has one; else "Saved in your
// own words." when the answer added no story, else "Saved — <n> story/stories added
// from your words." (n: the entries of "assembled"."stories").
QString answerMessage(const QJsonObject &reply);

// The level card's small line: "Every topic is open." when the state has no
// "next_level", else "Deeper topics open after <answers_needed> more answers[ and
// <days_needed rounded up> more days]. You can open any topic yourself."; the days
// part only when days_needed is above 0.
QString levelProgress(const QJsonObject &state);

// An hour of the day as the quiet-hours lists show it: "0:00", "9:00", "21:00".
QString hourLabel(int hour);

// The delivery's current question: its "prompt" object, none without one.
std::optional<QJsonObject> currentPrompt(const QJsonObject &delivery);

// The delivery that asks a follow-up at once: status "delivered", the follow-up as its
// prompt.
QJsonObject followUpDelivery(const QJsonObject &followUp);

// The title and text of the notice shown when there is no question: "Your next
// question is scheduled" for status "scheduled", else "Resting for now"; the
// delivery's "message", else its "reason", else "Come back any time.".
QString restingTitle(const QJsonObject &delivery);
QString restingText(const QJsonObject &delivery);

} // namespace prompts

// The pace settings, as the pace sheet edits them. Read from the elicitation state with
// its defaults (5 questions a week, quiet from 21:00 to 8:00, automatic depth, no
// topic opened) and sent whole as the body of the settings call, members in the order
// the service lists them: weekly_cap, quiet_start, quiet_end, trust_override (-1 for
// automatic), open_topics.
struct PaceSettings {
    static constexpr int kMinCap = 1;
    static constexpr int kMaxCap = 14;
    static constexpr int kMaxOverride = 3;

    int cap = 5;
    int quietStart = 21;
    int quietEnd = 8;
    std::optional<int> override; // none: automatic
    QStringList open;            // topic keys, in the order they were opened

    // Values outside what the sheet can show (a cap outside 1..14, an hour outside
    // 0..23, a depth outside 0..3) are moved to the nearest it can, so that what the
    // sheet shows is what it sends; a depth outside 0..3 counts as automatic. Keys of
    // "open_topics" are kept as sent, also those of topics the sheet shows no chip for.
    static PaceSettings fromState(const QJsonObject &state);
    platform::http::JsonBody toJson() const;

    // Opens or closes a topic: an opened key goes to the end, a closed one leaves.
    void setOpen(const QString &key, bool open);
};

// A topic that the user's level does not open yet (its "level" above "earned_level"):
// the sheet offers each as a chip, in the state's order.
struct LockedTopic {
    QString key;
    QString label;
};
QList<LockedTopic> lockedTopics(const QJsonObject &state);
