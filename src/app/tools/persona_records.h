#pragma once
// The interactive persona's consent and replies, without widgets: the consent form
// that is previewed and signed, the consent states a person may give, and the texts of
// a generated reply (support of each sentence, the passages behind it, the plain
// answer when nothing was generated).
//
// The form is sent as the body of both the preview and the signing, members in this
// order: family, emails, states, modalities, review_on, capacity_affirmed,
// signature_name and, only when one was typed, password. The password is a secret: it
// goes into each request's body as typed and nowhere else (no log, no copy kept once
// the body is made; the form reads it from its field for each request).

#include "core/json_read.h"
#include "platform/http/json_body.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace persona {

// A consent state: the key sent and the label shown, in the order the form lists them:
// "preview" "Preview — only me", "shared" "Shared — family I name, while I'm alive",
// "bequora" "Bequora — after release".
struct ConsentState {
    QString key;
    QString label;
};
const QList<ConsentState> &consentStates();

// The e-mail field "Other people, by email (comma separated)" as a list: split at
// every ",", each part trimmed, empty parts dropped.
QStringList emailsFrom(const QString &field);

// The review date a new form starts with: one year (365 days, 31 536 000 s) from `now`,
// as a local day.
QDate defaultReviewDate(const QDateTime &now);
// The last day the review date may be: 3650 days (315 360 000 s) from `now`.
QDate lastReviewDate(const QDateTime &now);

// The consent is active only when the record's "active" is true.
bool isActive(const QJsonObject &consent);
// The digital-self status kept by the screen: its "state", none when the reply's state
// is "not_consented" or absent, and its "label".
struct StatusCopy {
    std::optional<QString> state;
    std::optional<QString> label;
    static StatusCopy fromJson(const QJsonObject &status);
};

// The banner over the chat: the status label, else "AI persona — generated, not a real
// person speaking.".
QString bannerText(const StatusCopy &status);
// A sentence's support: "support " and its score × 100 rounded to a whole number, "%".
QString supportText(const QJsonObject &sentence);
// A sentence's support tier, 5 when absent.
qint64 supportTier(const QJsonObject &sentence);
// A passage's subtitle: its title, or "<title> · verified recording at <audio_start>s"
// when it is a verified recording (has "audio_start").
QString passageSubtitle(const QJsonObject &support);
// The text of a reply that was not generated: the fallback's "answer", else the
// reply's "reason", else nothing.
QString plainAnswer(const QJsonObject &reply);
// A generated reply ("persona" true) shows its sentences and may be corrected.
bool isGenerated(const QJsonObject &reply);

} // namespace persona

// The consent form as it is sent (see the file comment).
struct PersonaConsentForm {
    bool family = false;
    QStringList emails;
    QStringList states;
    bool voice = false;
    QDate reviewOn;
    bool capacityAffirmed = false;
    QString signatureName; // trimmed when sent
    QString password;      // sent as typed, only when not empty

    platform::http::JsonBody toJson() const;
};
