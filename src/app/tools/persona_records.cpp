/*
 * Turns consent records and persona replies, held as JSON objects, into the text, dates and
 * numbers a screen can show, and turns the filled consent form into a request body. The readers
 * change nothing they are given and fall back to a fixed value when a member is missing.
 * isGenerated decides how a reply is read: sentence by sentence through supportText and
 * supportTier, or as one text through plainAnswer.
 */
#include "tools/persona_records.h"

#include <QJsonArray>

#include <cmath>

namespace {
constexpr qint64 kYearSeconds = 31'536'000;      // 365 days
constexpr qint64 kTenYearsSeconds = 315'360'000; // 3650 days
} // namespace

namespace persona {

const QList<ConsentState> &consentStates() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QList<ConsentState> states{
        {QStringLiteral("preview"), QStringLiteral("Preview \u2014 only me")},
        {QStringLiteral("shared"), QStringLiteral("Shared \u2014 family I name, while I'm alive")},
        {QStringLiteral("bequora"), QStringLiteral("Bequora \u2014 after release")},
    };
    return states;
}

QStringList emailsFrom(const QString &field) {
    QStringList out;
    for (const QString &part : field.split(QLatin1Char(','))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty()) out.append(trimmed);
    }
    return out;
}

// A fixed span of seconds, not a calendar year: from 10 January 2024 it gives 9 January 2025,
// because 2024 has a leap day.
QDate defaultReviewDate(const QDateTime &now) { return now.toLocalTime().addSecs(kYearSeconds).date(); }

QDate lastReviewDate(const QDateTime &now) { return now.toLocalTime().addSecs(kTenYearsSeconds).date(); }

bool isActive(const QJsonObject &consent) { return isTrue(consent, QStringLiteral("active")); }

StatusCopy StatusCopy::fromJson(const QJsonObject &status) {
    StatusCopy copy;
    const auto state = optionalTextOf(status, QStringLiteral("state"));
    if (state && *state != QLatin1String("not_consented")) copy.state = state;
    copy.label = optionalTextOf(status, QStringLiteral("label"));
    return copy;
}

QString bannerText(const StatusCopy &status) {
    return status.label.value_or(QStringLiteral("AI persona \u2014 generated, not a real person speaking."));
}

// A score of 0.876 becomes 87.6 and shows as "support 88%"; a missing or non-numeric score shows
// as 0%.
QString supportText(const QJsonObject &sentence) {
    const double score = sentence.value(QStringLiteral("score")).toDouble(0);
    return QStringLiteral("support ") + QString::number(qint64(std::round(score * 100))) + QLatin1Char('%');
}

qint64 supportTier(const QJsonObject &sentence) { return wholeOr(sentence, QStringLiteral("support_tier"), 5); }

QString passageSubtitle(const QJsonObject &support) {
    const QString title = textOf(support, QStringLiteral("title"));
    const QJsonValue start = support.value(QStringLiteral("audio_start"));
    // Only an absent or null start drops the suffix; a recording that starts at 0 still gets it.
    if (start.isUndefined() || start.isNull()) return title;
    return title + QStringLiteral(" \u00b7 verified recording at ") + asSent(start) + QLatin1Char('s');
}

QString plainAnswer(const QJsonObject &reply) {
    const QJsonValue fallback = reply.value(QStringLiteral("fallback"));
    // A fallback object without an "answer" does not end the search; the reply's "reason" is still
    // used.
    if (fallback.isObject())
        if (const auto answer = optionalTextOf(fallback.toObject(), QStringLiteral("answer"))) return *answer;
    return textOf(reply, QStringLiteral("reason"));
}

bool isGenerated(const QJsonObject &reply) { return isTrue(reply, QStringLiteral("persona")); }

} // namespace persona

platform::http::JsonBody PersonaConsentForm::toJson() const {
    using platform::http::JsonBody;
    using platform::http::JsonBodyList;
    // Text is sent for every form; the voice flag only adds a second modality.
    QStringList modalities{QStringLiteral("text")};
    if (voice) modalities.append(QStringLiteral("voice"));
    JsonBody body{{"family", family},
                  {"emails", JsonBodyList::fromStringList(emails)},
                  {"states", JsonBodyList::fromStringList(states)},
                  {"modalities", JsonBodyList::fromStringList(modalities)},
                  {"review_on", reviewOn.toString(Qt::ISODate)},
                  {"capacity_affirmed", capacityAffirmed},
                  {"signature_name", signatureName.trimmed()}};
    if (!password.isEmpty()) body.insert(QStringLiteral("password"), password);
    return body;
}
