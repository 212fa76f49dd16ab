#pragma once
// Guided interviews: seven fixed sets of questions about a part of one's life, each
// answer becoming a text memory of the memories product, and a record of every
// completed interview in the local store (box "interviews").
//
// The memory of answer i (counting from 1) is {"type": "text", "content_text":
// "**<title>** — Q<i>\n\n_<question i>_\n\n<answer>", "tags": ["interview", <id>]};
// empty answers (blanks only count as empty) make none, but keep their numbers. The
// record is {"id", "template_id", "completed_at" (local ISO-8601), "question_count"
// (the answers that were not empty)}, stored with its members in that order.
//
// InterviewSaving is one flow's saving step, which may be tried again after a failure:
// an answer whose memory an earlier attempt created (same position, same text) is not
// sent again, and the record keeps the id of the first attempt, so a retry replaces it
// instead of adding a second one. An interview counts as done when any record names
// its template.

#include "core/web_client.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

class MemoryListNotifier;

namespace guided_interviews {

struct InterviewTemplate {
    QString id;
    QString title;
    QString description;
    QString icon; // an icon name of the set ("home", "work", ...)
    QStringList questions;
};

// The seven templates, in list order.
const QList<InterviewTemplate> &templates();

// The memory body of answer `position` (from 1) of `interview`.
JsonBody answerMemory(const InterviewTemplate &interview, int position, const QString &answer);

// True when a stored record names `templateId`. Throws when the box cannot be read.
bool isDone(const QString &templateId);

class InterviewSaving {
public:
    explicit InterviewSaving(InterviewTemplate interview);

    // Creates the memories of the non-empty `answers` (question order, trimmed by the
    // caller) one after another through `memories`, then saves the record. Gives true
    // when the service has every memory of the interview, false when any is kept on
    // this device only. A failure stops the step and reaches the caller; what was
    // created stays created, also a memory the service took while this device could
    // not keep its copy (it is not sent again).
    QCoro::Task<bool> save(std::shared_ptr<MemoryListNotifier> memories, QStringList answers);

    const QString &recordId() const { return m_recordId; }

private:
    InterviewTemplate m_interview;
    QString m_recordId;
    QSet<QString> m_created;     // "<position>\n<answer>" of the memories made so far
    bool m_keptHereOnly = false; // a memory made so far is on this device only
};

} // namespace guided_interviews
