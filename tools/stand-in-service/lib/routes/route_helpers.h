#pragma once
// Small helpers every route area shares: refusals worded as the service words them,
// reading JSON bodies, ids and times as the service writes them, and the few text
// rules (years, summaries, kinds of media) that several areas apply alike.

#include "http_message.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace standin {

// --- replies: {"detail": text} with the status the service uses for each refusal
Reply bad(const QString &text);      // 400
Reply notFound(const QString &text); // 404
Reply conflict(const QString &text); // 409

// --- request bodies
// The body as a JSON object; nothing when it is not one (answer with bad(kNeedObject)).
std::optional<QJsonObject> objectBody(const ReceivedRequest &request);
extern const QString kNeedObject; // "The request body must be a JSON object."
// A text member of a JSON object; nothing when absent, null or not text.
std::optional<QString> textMember(const QJsonObject &object, const QString &key);
// A JSON number without a fractional part.
bool isWholeNumber(const QJsonValue &value);

// --- ids and times
QDateTime now();                    // UTC
QString iso(const QDateTime &time); // ISO 8601 in UTC, seconds precision
QString randomHex(int bytes);
QString newId(const QString &prefix); // "<prefix>_<12 hex digits>"
QString longDate(const QDate &date);  // "March 4, 2031" (en_US)

// --- accounts
// The account's share code: "KSTR-" and two groups of four of A-Z and 2-9, made from
// its user id, so it stays the same for the life of the stand-in.
QString shareCodeOf(const QString &userId);

// --- text
// The first year (1900..2099) written in the text.
std::optional<int> yearIn(const QString &text);
// The text on one line, cut to `max` characters with an ellipsis.
QString shortened(const QString &text, int max);
// "image", "video" or "audio" by content type, else by file extension; empty when neither says.
QString mediaKindFor(const QByteArray &contentType, const QString &fileName);
// The request's Host header when it is a plain host[:port], else "127.0.0.1": the
// authority of URLs the stand-in hands out for its own files.
QString hostOf(const ReceivedRequest &request);

// --- stored records (lists of JSON objects)
template <typename Pred>
QJsonObject *findIn(QList<QJsonObject> &list, Pred pred) {
    for (QJsonObject &o : list)
        if (pred(o)) return &o;
    return nullptr;
}
// The record whose "id" is `id`, or nullptr.
QJsonObject *byId(QList<QJsonObject> &list, const QString &id);

} // namespace standin
