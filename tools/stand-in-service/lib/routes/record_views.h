#pragma once
// How stored records read in replies, shared by the areas that show the same record:
// the public view of a record (without its "_" bookkeeping), the words for a bequora's
// status (profile and stewardships), a message's trigger in words (messages and the
// stewards' schedule) and the reference to an uploaded file (interviews, messages,
// media).

#include "account_state.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace standin {

// A stored record without the record's private bookkeeping ("_" keys).
QJsonObject publicView(const QJsonObject &record);
QJsonArray publicArray(const QList<QJsonObject> &records);

// The label of a status key ("dispute_window" → "Waiting period"); the key when unknown.
QString statusLabel(const QString &status);
// What the owner's status means, in a sentence or two.
QString statusExplanation(const Owner &o);

// When a message is delivered, in words ("On March 4, 2031").
QString triggerSummary(const QJsonObject &message);

// {"id", "url", "kind"} of an upload.
QJsonObject mediaRef(const Media &m);

} // namespace standin
