// Media: uploads (served back without a token at "/media/files/<id>" on the stand-in's
// own origin), and reflections on a photo or video: questions about it, then the
// answers (and a spoken commentary) saved as a story. The year and place the person
// gives for a medium while asking are kept with it, and the story saved on it takes
// them, so that the timeline dates it as the person did.

#include "routes/record_views.h"
#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace standin {

namespace {

// Checks run from cheap to final, and nothing is stored until all of them pass, so a refused
// upload leaves no medium behind. The part must carry a file name: a plain form field called
// "file" is refused like a missing one. The kind comes from the content type and the file name
// together, and an empty kind means the 415 reply.
Reply uploadMedia(const SignedInCall &call) {
    Owner &o = call.owner;
    const ReceivedRequest &r = call.request;
    const MultipartPart *file = r.part("file");
    if (!file || !file->hasFileName) return bad(QStringLiteral("Send the file as the form part \"file\"."));
    if (file->body.isEmpty()) return bad(QStringLiteral("The file is empty."));
    const QString kind = mediaKindFor(file->contentType, file->fileName);
    if (kind.isEmpty()) return Reply::detail(415, QStringLiteral("Upload a photo, a video or a recording."));
    const Media &m = call.state.storeMedia(o.userId, *file, kind, hostOf(r));
    QJsonObject reply = mediaRef(m);
    reply.insert("content_type", QString::fromLatin1(m.contentType));
    reply.insert("filename", m.fileName);
    reply.insert("size", int(m.bytes.size()));
    return Reply::json(201, reply);
}

// The id in the path is the only key: the lookup goes through media(), not through ownMedia() as
// in the two reflection handlers, so no account is compared.
Reply mediaFile(const PublicCall &call) {
    const Media *m = call.state.media(call.param("id"));
    if (!m) return Reply::detail(404, QStringLiteral("Not Found"));
    Reply reply = Reply::text(200, m->bytes, m->contentType);
    // "private" keeps the file out of shared caches, while the viewer's own client may reuse its
    // copy for 3600 seconds, one hour, without asking again.
    reply.withHeader("Cache-Control", "private, max-age=3600");
    return reply;
}

// Besides giving questions, this keeps the year and place under the medium's id, where
// saveMediaReflection looks them up. They reach a story only if this call comes before the one
// that saves it.
Reply mediaQuestions(const SignedInCall &call) {
    Owner &o = call.owner;
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const Media *m = call.state.ownMedia(o, body->value("media_id").toString());
    if (!m) return notFound(QStringLiteral("That photo or video could not be found."));
    // An absent year and a null one both mean "not given". A value such as 1974.5 is refused here,
    // before anything is kept for the medium.
    const QJsonValue yearValue = body->value("year");
    if (!yearValue.isUndefined() && !yearValue.isNull() && !isWholeNumber(yearValue))
        return bad(QStringLiteral("\"year\" must be a whole number."));
    const bool hasYear = isWholeNumber(yearValue);
    const int year = hasYear ? yearValue.toInt() : 0;
    // toString() gives an empty text for a value that is not text, so such a place counts as not
    // given and is not refused.
    const QString place = body->value("place").toString().trimmed();
    // The subscript below creates an entry when there is none, so this condition keeps media
    // without a year or place out of the map. Each field is written only when given: a call with
    // the year 1974 followed by one with only a place leaves both in the entry.
    if (hasYear || !place.isEmpty()) {
        QJsonObject &given = o.mediaWhenWhere[m->id];
        if (hasYear) given.insert("year", year);
        if (!place.isEmpty()) given.insert("place", place);
    }

    QJsonArray questions;
    QString notice;
    QString title;
    // The kind sets default questions, notice and title. The last branch takes whatever is neither
    // video nor audio, with the wording for a photo.
    if (m->kind == QLatin1String("video")) {
        questions = {"Where was this filmed, and who was holding the camera?",
                     "What was going on that the video does not show?", "What do you feel when you watch it now?"};
        notice = QStringLiteral("A moment someone thought was worth filming.");
        title = QStringLiteral("A clip worth explaining");
    } else if (m->kind == QLatin1String("audio")) {
        questions = {"Whose voice is this, and when was it recorded?", "What was happening around the recording?",
                     "Why did you keep it?"};
        notice = QStringLiteral("A recording you chose to keep.");
        title = QStringLiteral("A recording worth explaining");
    } else {
        questions = {"Who is in this picture, and what were they to you then?",
                     "What was happening just before or after it was taken?",
                     "What do you want your family to understand about this moment?"};
        notice = QStringLiteral("A photo you chose to keep — the people and the place in it clearly matter.");
        title = QStringLiteral("A moment worth explaining");
    }
    // What the person gave replaces the defaults. With 1974 and Leeds the notice is "Taken around
    // 1974 in Leeds." and the title "Leeds, 1974"; with only one of the two, just the title
    // changes and the notice for the kind stays.
    if (hasYear && !place.isEmpty()) {
        notice = QStringLiteral("Taken around %1 in %2.").arg(year).arg(place);
        title = QStringLiteral("%1, %2").arg(place).arg(year);
    } else if (hasYear) {
        title = QStringLiteral("Around %1").arg(year);
    } else if (!place.isEmpty()) {
        title = place;
    }
    QJsonObject reply{{"media_id", m->id},
                      {"questions", questions},
                      {"what_i_notice", notice},
                      {"needs_when_where", !hasYear && place.isEmpty()},
                      {"suggested_title", title}};
    // The guard matters because toInt() gives 0 for a story without a year, and year is also 0
    // when none was given: without it, undated stories would match. The first story of that year
    // in list order is the one offered.
    if (hasYear) {
        for (const QJsonObject &s : o.stories) {
            if (s.value("year").toInt() == year) {
                reply.insert("match", QJsonObject{{"summary", QStringLiteral("You told a story from %1: \"%2\".")
                                                                  .arg(year)
                                                                  .arg(s.value("title").toString())},
                                                  {"story_id", s.value("id")}});
                break;
            }
        }
    }
    return Reply::json(200, reply);
}

// Builds a story and a reflection that point to each other, and adds both to the account only at
// the end. Each refusal comes before that, and before the commentary is stored, so a refused
// request changes nothing. A new check belongs above the storing too.
Reply saveMediaReflection(const SignedInCall &call) {
    Owner &o = call.owner;
    const ReceivedRequest &r = call.request;
    const MultipartPart *mediaId = r.part("media_id");
    // A missing "media_id" part gives a null pointer and so the same 404 as an id that ownMedia
    // does not find.
    const Media *m = mediaId ? call.state.ownMedia(o, QString::fromUtf8(mediaId->body)) : nullptr;
    if (!m) return notFound(QStringLiteral("That photo or video could not be found."));
    const MultipartPart *titlePart = r.part("title");
    const MultipartPart *answersPart = r.part("answers_json");
    QJsonArray answers;
    if (answersPart) {
        const QJsonDocument doc = QJsonDocument::fromJson(answersPart->body);
        if (!doc.isArray()) return bad(QStringLiteral("\"answers_json\" must be a JSON list of answers."));
        // toObject() gives an empty object for other values, so reading it before the isObject()
        // test does no harm. The whole object is kept, including fields other than the question
        // and the text.
        for (const QJsonValue &a : doc.array()) {
            const QJsonObject ao = a.toObject();
            if (!a.isObject() || !ao.value("question").isString() || !ao.value("text").isString())
                return bad(QStringLiteral("Each answer needs a \"question\" and a \"text\"."));
            answers.append(ao);
        }
    }
    const MultipartPart *commentary = r.part("commentary");
    // An empty list of answers is valid JSON and passes the checks above; it is enough only
    // together with a recording.
    if (answers.isEmpty() && !commentary)
        return bad(QStringLiteral("Answer at least one question or record your thoughts."));

    // The timeline reads its fields from this object: id, title, year, the first place, people and
    // summary. Renaming a key here would drop it there.
    QJsonObject story{
        {"id", newId("sto")},     {"source", "media"},      {"include_in_bequora", true}, {"media", mediaRef(*m)},
        {"people", QJsonArray{}}, {"places", QJsonArray{}}, {"created_at", iso(now())},
    };
    QString title = titlePart ? QString::fromUtf8(titlePart->body).trimmed() : QString();
    if (title.isEmpty()) title = QStringLiteral("Untitled");
    story.insert("title", title);
    QStringList parts;
    for (const QJsonValue &a : answers)
        parts.append(a.toObject().value("question").toString() + QLatin1Char('\n') +
                     a.toObject().value("text").toString());
    // Each answer is its question with the text on the next line, and a blank line parts one
    // answer from the next. With only a commentary the body is empty.
    const QString bodyText = parts.join(QStringLiteral("\n\n"));
    story.insert("body_text", bodyText);
    story.insert("summary",
                 shortened(answers.isEmpty() ? QString() : answers.first().toObject().value("text").toString(), 140));
    // When and where: as the person gave them for the medium, else a year written in
    // the title or the answers.
    const QJsonObject given = o.mediaWhenWhere.value(m->id);
    // The kept year wins: with 1974 kept, an answer that mentions 1990 still gives 1974. The
    // search also sees the questions, since the body holds them. With no year found the key stays
    // out, and the timeline puts the story among the undated ones.
    if (isWholeNumber(given.value("year"))) story.insert("year", given.value("year").toInt());
    else if (const auto year = yearIn(title + QLatin1Char(' ') + bodyText)) story.insert("year", *year);
    // mediaQuestions keeps a place only when it is not empty after trimming, so its presence is
    // test enough. Unlike the year, a place is not searched for in the text.
    if (given.contains("place")) story.insert("places", QJsonArray{given.value("place")});

    QJsonObject reflection{{"id", newId("ref")},
                           {"media_id", m->id},
                           {"title", title},
                           {"answers", answers},
                           {"story_id", story.value("id")},
                           {"created_at", iso(now())}};
    if (commentary) {
        const QString kind = mediaKindFor(commentary->contentType, commentary->fileName);
        if (kind != QLatin1String("audio") && kind != QLatin1String("video"))
            return bad(QStringLiteral("The commentary must be a recording."));
        // Nothing from here on reads m; its id and reference were copied into the story and the
        // reflection earlier. Keep it so, since m points into the state that this call changes.
        const Media &c = call.state.storeMedia(o.userId, *commentary, kind, hostOf(r));
        story.insert("commentary", mediaRef(c));
        reflection.insert("commentary", mediaRef(c));
    }
    o.stories.prepend(story);
    o.reflections.prepend(reflection);
    // Added after the reflection was put in the list, so the kept one holds just "story_id" while
    // the reply carries the whole story.
    reflection.insert("story", story);
    return Reply::json(201, reflection);
}

} // namespace

void addMediaRoutes(RouteRegistrar &r) {
    r.post("/v1/media/upload", uploadMedia);
    r.publicGet("/media/files/{id}", mediaFile);
    r.post("/v1/bequora/media-reflections/questions", mediaQuestions);
    r.post("/v1/bequora/media-reflections", saveMediaReflection);
}

} // namespace standin
