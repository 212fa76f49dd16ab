#pragma once
// How stored records read in replies, shared by the areas that show the same record:
// the public view of a record (without its "_" bookkeeping), the words for a bequora's
// status (profile and stewardships), a message's trigger in words (messages and the
// stewards' schedule), the reference to an uploaded file (interviews, messages,
// media) and a new story told in words (the journal and the adaptive prompts).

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

// A new story of the owner's told in `text`, kept in the bequora: its id, title, summary,
// source, text, no people or places, the time now and the year the text names, if any.
// The caller adds what ties it to where it came from and puts it in front of the
// owner's stories.
QJsonObject newStory(const QString &title, const QString &text, const QString &source);

} // namespace standin
