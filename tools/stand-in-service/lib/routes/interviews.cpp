// Interviews: one chapter at a time, a question after each answer (with a short
// reflection); finishing turns each answer into a story titled after its question.

#include "routes/chapters.h"
#include "routes/record_views.h"
#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QJsonArray>

namespace standin {

namespace {

// Runs a chapter interview as a stored list of turns that alternate between the service's
// questions and the owner's answers. Starting one stores it with the chapter's first question.
// Each answer then adds two turns, the answer itself and the next question, so an open interview
// ends on a question still waiting. Finishing walks the same turns, makes a story of each answer
// and closes the interview to further answers. No separate counter is stored: the next question
// and the story titles are both worked out from the turns, so their order must be kept.
const char *const kFollowUpQuestion = "Is there anything else about this chapter you want your family to know?";
// answerInterview picks from these in turn with a literal 4, so the number of entries and that 4
// must change together.
const char *const kReflections[] = {
    "Thank you — that is the kind of detail your family will treasure.",
    "That paints a clear picture.",
    "It sounds like that stayed with you.",
    "I can hear how much that meant to you.",
};
// This only sets the "chapter_feels_complete" flag: from the third answer on it is true, yet
// further answers are still taken and finishing does not look at it.
constexpr int kAnswersForCoveredChapter = 3;

// Each turn whose role is not "interviewer" counts as an answer, so a new kind of turn would be
// counted here too.
int ownerAnswers(const QJsonObject &interview) {
    int n = 0;
    for (const QJsonValue &t : interview.value("turns").toArray())
        if (t.toObject().value("role") != QLatin1String("interviewer")) ++n;
    return n;
}

// Because questions are numbered from 0, the number already asked is also the index of the next
// one: after one question this gives 1, the chapter's second.
int questionsAsked(const QJsonObject &interview) {
    return int(interview.value("turns").toArray().size()) - ownerAnswers(interview);
}

// An index past the chapter's own questions gives the general follow-up, so an interview never
// runs out of questions. With 5 questions, indexes 0 to 4 are the chapter's and 5 onwards repeat
// the follow-up. The "reflection" member is left out when there is nothing to reflect on, as at
// the start.
QJsonObject questionTurn(const Chapter &c, int index, const QString &reflection) {
    const auto &qs = c.questions;
    const QString text = index < int(qs.size()) ? QString::fromUtf8(qs[std::size_t(index)].question)
                                                : QString::fromUtf8(kFollowUpQuestion);
    QJsonObject turn{{"role", "interviewer"}, {"text", text}};
    if (!reflection.isEmpty()) turn.insert("reflection", reflection);
    return turn;
}

Reply startInterview(const SignedInCall &call) {
    Owner &o = call.owner;
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const Chapter *c = chapterFor(body->value("chapter").toString());
    if (!c) return bad(QStringLiteral("Pick one of the chapters."));
    // The default also stands in for a value that is not text, so only a wrong string reaches the
    // refusal below.
    const QString mode = body->value("mode").toString(QStringLiteral("self"));
    if (mode != QLatin1String("self") && mode != QLatin1String("assisted"))
        return bad(QStringLiteral("\"mode\" must be \"self\" or \"assisted\"."));
    const QJsonValue by = body->value("assisted_by");
    if (!by.isNull() && !by.isUndefined() && !by.isString())
        return bad(QStringLiteral("\"assisted_by\" must be text or null."));

    // A helper's name that is blank after trimming is stored as null, the same as none given.
    QJsonObject interview{
        {"id", newId("int")},
        {"chapter", QString::fromLatin1(c->key)},
        {"chapter_label", QString::fromUtf8(c->label)},
        {"mode", mode},
        {"assisted_by", by.isString() && !by.toString().trimmed().isEmpty() ? QJsonValue(by.toString().trimmed())
                                                                            : QJsonValue(QJsonValue::Null)},
        {"status", "active"},
        {"turns", QJsonArray{questionTurn(*c, 0, {})}},
        {"chapter_feels_complete", false},
        {"created_at", iso(now())},
    };
    o.interviews.prepend(interview);
    return Reply::json(201, interview);
}

Reply answerInterview(const SignedInCall &call) {
    Owner &o = call.owner;
    const ReceivedRequest &r = call.request;
    // The pointer leads into the owner's own list, so the inserts below change the stored
    // interview directly.
    QJsonObject *interview = byId(o.interviews, call.param("id"));
    if (!interview) return notFound(QStringLiteral("Interview not found."));
    if (interview->value("status") == QLatin1String("finished"))
        return conflict(QStringLiteral("This interview is finished."));
    const Chapter *c = chapterFor(interview->value("chapter").toString());
    if (!c) return notFound(QStringLiteral("Interview not found."));

    const MultipartPart *textPart = r.part("text");
    const MultipartPart *recording = r.part("recording");
    // A body that was not split into parts, such as JSON, gets a message about the format; an
    // entirely empty request falls through to the check for words or a recording.
    if (r.parts.isEmpty() && !r.body.isEmpty())
        return bad(QStringLiteral("Send the answer as form data with \"text\" and/or \"recording\"."));
    const QString text = textPart ? QString::fromUtf8(textPart->body).trimmed() : QString();
    if (text.isEmpty() && !recording) return bad(QStringLiteral("Answer with words or a recording."));

    QJsonObject answer{{"role", "owner"}, {"text", text}};
    if (recording) {
        // The kind is checked before storeMedia runs, so a refused recording leaves neither a
        // stored file nor a half-written turn.
        const QString kind = mediaKindFor(recording->contentType, recording->fileName);
        if (kind != QLatin1String("audio") && kind != QLatin1String("video"))
            return bad(QStringLiteral("A recorded answer must be audio or video."));
        const Media &m = call.state.storeMedia(o.userId, *recording, kind, hostOf(r));
        answer.insert("media", mediaRef(m));
    }
    // This array is a copy. The counts below still read the stored turns, hence the + 1 for the
    // answer being added, and nothing is kept until the array is inserted back.
    QJsonArray turns = interview->value("turns").toArray();
    const int answered = ownerAnswers(*interview) + 1;
    const int asked = questionsAsked(*interview);
    turns.append(answer);
    // For the first answer, asked is 1 and answered is 1, which gives the second question with the
    // first reflection. The fifth answer gives (5 - 1) % 4 = 0 and starts the reflections again.
    turns.append(questionTurn(*c, asked, QString::fromUtf8(kReflections[(answered - 1) % 4])));
    interview->insert("turns", turns);
    interview->insert("chapter_feels_complete", answered >= kAnswersForCoveredChapter);
    interview->insert("updated_at", iso(now()));
    return Reply::json(200, *interview);
}

Reply finishInterview(const SignedInCall &call) {
    Owner &o = call.owner;
    QJsonObject *interview = byId(o.interviews, call.param("id"));
    if (!interview) return notFound(QStringLiteral("Interview not found."));
    // Without this refusal a second call would make every story again.
    if (interview->value("status") == QLatin1String("finished"))
        return conflict(QStringLiteral("This interview is already finished."));
    // A chapter that is no longer found does not stop the finish, unlike an answer: only the
    // titles need it, and they have a fallback.
    const Chapter *c = chapterFor(interview->value("chapter").toString());

    // One story per answer, titled after the question it answers.
    QJsonArray made;
    QString lastQuestion;
    // The first question raises this to 0, so every answer shares the index of the question before
    // it. That relies on the turns opening with a question, as startInterview makes them.
    int questionIndex = -1;
    for (const QJsonValue &tv : interview->value("turns").toArray()) {
        const QJsonObject turn = tv.toObject();
        if (turn.value("role") == QLatin1String("interviewer")) {
            lastQuestion = turn.value("text").toString();
            ++questionIndex;
            continue;
        }
        QString title;
        // Answers to the follow-up have no title of their own and take the chapter's label with
        // "more" added.
        if (c && questionIndex < int(c->questions.size()))
            title = QString::fromUtf8(c->questions[std::size_t(questionIndex)].storyTitle);
        else title = (c ? QString::fromUtf8(c->label) : QStringLiteral("More")) + QStringLiteral(" — more");
        const QString text = turn.value("text").toString();
        QJsonObject story{
            {"id", newId("sto")},
            {"title", title},
            {"summary", shortened(text, 140)},
            {"source", "interview"},
            {"include_in_bequora", true},
            {"body_text", text},
            {"people", QJsonArray{}},
            {"places", QJsonArray{}},
            {"chapter", interview->value("chapter")},
            {"interview_id", interview->value("id")},
            {"question", lastQuestion},
            {"created_at", iso(now())},
        };
        // A story carries "year" only when one was found in the words, so readers must allow for
        // its absence.
        if (const auto year = yearIn(text)) story.insert("year", *year);
        if (turn.contains("media")) {
            const QJsonObject media = turn.value("media").toObject();
            // A video becomes the story's main media, while an audio recording goes in as
            // commentary.
            story.insert(media.value("kind") == QLatin1String("video") ? "media" : "commentary", media);
        }
        // Prepending puts the last answer's story first in the owner's list, while the reply lists
        // them in the order they were answered.
        o.stories.prepend(story);
        QJsonObject brief{{"id", story.value("id")}, {"title", title}};
        if (story.contains("year")) brief.insert("year", story.value("year"));
        made.append(brief);
    }
    interview->insert("status", "finished");
    interview->insert("finished_at", iso(now()));
    o.log(o.name, QStringLiteral("interview_finished"));
    return Reply::json(200, QJsonObject{{"id", interview->value("id")}, {"status", "finished"}, {"stories", made}});
}

Reply interviews(const SignedInCall &call) { return Reply::json(200, publicArray(call.owner.interviews)); }

Reply interview(const SignedInCall &call) {
    const QJsonObject *i = byId(call.owner.interviews, call.param("id"));
    return i ? Reply::json(200, *i) : notFound(QStringLiteral("Interview not found."));
}

} // namespace

void addInterviewRoutes(RouteRegistrar &r) {
    r.post("/v1/bequora/interviews", startInterview);
    r.get("/v1/bequora/interviews", interviews);
    r.get("/v1/bequora/interviews/{id}", interview);
    r.post("/v1/bequora/interviews/{id}/answer", answerInterview);
    r.post("/v1/bequora/interviews/{id}/finish", finishInterview);
}

} // namespace standin
