/*
 * Offers fixed interviews and saves a person's answers to them. InterviewSaving::save turns each
 * answer that is not blank into a memory of its own through answerMemory, then stores one record
 * of the whole interview, which isDone later looks for. The object remembers which answers were
 * already created, so after a failure save should be called again on the same object, with answers
 * in the order of the questions. The record comes last, so a failure while creating memories
 * leaves that call without one.
 */
#include "memories/guided_interviews.h"

#include "core/failures.h"
#include "core/json_read.h"
#include "core/local_storage.h"
#include "memories/memory_list.h"
#include "platform/clock/clock.h"

#include <QJsonObject>
#include <QUuid>

namespace guided_interviews {

// An id is stored in the tags of the answers and as "template_id" in the record, so changing one
// makes isDone return false for interviews completed under the old id. Answers are matched to
// questions by position, so the order of questions matters too.
const QList<InterviewTemplate> &templates() {
    static const QList<InterviewTemplate> all{
        {"childhood_home",
         "Your Childhood Home",
         "Walk through the house you grew up in",
         "home",
         {"Describe the outside of the home you grew up in. What did it look like?",
          "When you walked through the front door, what did you see?",
          "What room did you spend the most time in? What was it like?",
          "What smells or sounds do you associate with this home?", "What is your happiest memory in this home?"}},
        {"career_story",
         "Your Career Journey",
         "From first job to where you are now",
         "work",
         {"What was your very first job? How did you get it?",
          "What was a pivotal moment that changed your career direction?",
          "Who was the most influential mentor or colleague you've had?",
          "What professional achievement are you most proud of?",
          "What would you tell someone just starting in your field?"}},
        {"love_story",
         "Your Love Story",
         "How you met your significant other",
         "favorite",
         {"How did you first meet your partner? What was your first impression?", "What was your first date like?",
          "When did you realize this was something special?",
          "What's a challenge you faced together that made you stronger?",
          "What do you admire most about your partner today?"}},
        {"life_at_25",
         "A Day in Your Life at 25",
         "Relive a typical day from your twenties",
         "calendar_today",
         {"Where were you living when you were 25? Describe your neighborhood.",
          "What did a typical morning look like for you?", "What were you working on at that age?",
          "Who were the people you spent the most time with?",
          "What were you worried about? What were you excited about?"}},
        {"family_traditions",
         "Family Traditions",
         "The rituals that bind your family together",
         "celebration",
         {"What holiday tradition is most meaningful to your family?",
          "Is there a meal or recipe that always brings the family together?",
          "What bedtime or morning rituals did you have growing up?",
          "What tradition have you started in your own family?",
          "What tradition do you hope carries on for generations?"}},
        {"life_lessons",
         "Wisdom & Life Lessons",
         "The truths you've learned along the way",
         "school",
         {"What is the most important lesson life has taught you?", "What mistake are you most grateful for?",
          "What do you wish you had known at 20 that you know now?",
          "What advice would you give your grandchildren about money?",
          "What advice would you give about love and relationships?",
          "If you could leave one message for the future, what would it be?"}},
        {"sensory_memories",
         "Sensory Memories",
         "Memories triggered by your five senses",
         "spa",
         {"What SMELL instantly transports you to a specific memory?", "What SOUND takes you back to a moment in time?",
          "What TASTE do you associate with comfort or home?",
          "Describe a TOUCH or texture that brings a vivid memory.",
          "What SIGHT \u2014 a place, a face, a scene \u2014 is burned into your memory?"}},
    };
    return all;
}

// `position` counts from 1, as the reader sees it, and the question is looked up at position - 1:
// position 2 of "family_traditions" writes "Q2" with the question about a meal or recipe. Title,
// question and answer are separated by blank lines, with Markdown marks for bold and italics.
JsonBody answerMemory(const InterviewTemplate &interview, int position, const QString &answer) {
    JsonBody memory;
    memory.insert("type", "text");
    memory.insert("content_text", QStringLiteral("**") + interview.title + QStringLiteral("** \u2014 Q") +
                                      QString::number(position) + QStringLiteral("\n\n_") +
                                      interview.questions.value(position - 1) + QStringLiteral("_\n\n") + answer);
    // family_activity::itemsOf looks for the tag "interview" to make its row about a guided
    // interview; the second tag tells which interview it was.
    memory.insert("tags", QJsonArray{QStringLiteral("interview"), interview.id});
    return memory;
}

// One record with this template id is enough, whatever number of answers it counts.
bool isDone(const QString &templateId) {
    const JsonBodyList records = LocalStorage::getInterviews();
    for (const JsonBodyValue &record : records.values())
        if (orderedObjectOf(record).value(QStringLiteral("template_id")).toString() == templateId) return true;
    return false;
}

// The record id is drawn once per object, so repeated calls of save write their record under the
// same id.
InterviewSaving::InterviewSaving(InterviewTemplate interview)
    : m_interview(std::move(interview)), m_recordId(QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

// Both parameters are taken by value, which keeps the notifier and the answers alive while the
// coroutine is suspended. The result is true only when every memory created through this object
// was also synced.
QCoro::Task<bool> InterviewSaving::save(std::shared_ptr<MemoryListNotifier> memories, QStringList answers) {
    int answered = 0;
    for (int i = 0; i < answers.size(); ++i) {
        const QString answer = answers.at(i).trimmed();
        if (answer.isEmpty()) continue;
        // This is counted before the check for earlier creation, so a repeated call still counts
        // answers saved the first time. With three of five answers filled in, "question_count" is
        // 3.
        ++answered;
        // The number keeps the same answer to two questions apart. The line break keeps number and
        // text apart: without it, answer "2x" to question 1 and answer "x" to question 12 would
        // both read "12x".
        const QString key = QString::number(i + 1) + QLatin1Char('\n') + answer;
        // A repeated call skips what is already created. An answer edited in between has a new key
        // and is created as a further memory.
        if (m_created.contains(key)) continue;
        JsonBody memory = answerMemory(m_interview, i + 1, answer);
        try {
            const Memory created = co_await memories->createMemory(std::move(memory));
            // The flag is a member and is not reset here, because a repeated call skips this
            // answer and would otherwise forget that it was not synced.
            if (!created.synced) m_keptHereOnly = true;
        } catch (const MemoryNotKeptHere &e) {
            // The service already has this answer, so it is marked before the throw; otherwise the
            // next call would create it twice. Other exceptions pass through without marking, and
            // that answer is tried again.
            m_created.insert(key);
            throw AppFailure(QStringLiteral("The service has the answer to question ") + QString::number(i + 1) +
                             QStringLiteral(", but this device could not keep its copy: ") +
                             QString::fromStdString(e.what()));
        }
        // Marking comes after the co_await, so an answer whose creation failed is not taken for a
        // saved one.
        m_created.insert(key);
    }
    // The time is local and written without an offset. If all answers are blank, no memory is
    // created and the record is written with a count of 0.
    JsonBody record{{QStringLiteral("id"), m_recordId},
                    {QStringLiteral("template_id"), m_interview.id},
                    {QStringLiteral("completed_at"), platform::Clock::instance().now().toLocalTime().toString(
                                                         QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))},
                    {QStringLiteral("question_count"), answered}};
    co_await LocalStorage::saveInterview(std::move(record));
    co_return !m_keptHereOnly;
}

} // namespace guided_interviews
