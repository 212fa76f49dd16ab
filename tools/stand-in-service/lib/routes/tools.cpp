// The tools: answers from the record (each sentence a quote of the owner's stories with
// its support tier, or the tellings of one set of passages for different audiences) and
// tribute documents with versioned edits. A document is kept as pieces of text by
// origin (own words, quoted, suggested); every edit names the version it was made
// against and is refused with 409 when the document moved on, so the editor fetches it
// again. Quotes of an outside source must appear word for word in the source, and an AI
// suggestion is held back when accepting it would let suggestions outweigh the owner's
// own words. Offsets count UTF-16 code units.
//
// Also the adaptive prompts (a fixed set of questions opened by level or by the owner,
// text answers kept as stories, one follow-up per question), story links (pairs of
// stories sharing a long word, found on request) and the persona (a consent signed with
// the account's password, replies quoting the owner's stories, corrections kept). The
// consent map keeps each account's modules, pathways and hash-chained decision log (see
// addConsentRoutes).

#include "ordered_reply.h"
#include "routes/record_views.h"
#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace standin {

namespace {

// A run of text with one origin. Its place in the document is not stored: it follows from the
// lengths of the pieces before it, so reordering or resizing a piece moves those after it.
struct Piece {
    QString cls; // "own", "quoted", "suggested"
    QString text;
};

// A document's text exists only as its pieces joined in order. Changes to that text go through
// splice, which also moves the version on; the handlers check version and positions before calling
// it, because splice itself checks neither.
struct Document {
    QString id;
    QString kind;
    QString title;
    double minOwnRatio = 0.7;
    // Moved on by splice alone. New evidence, questions and suggestions leave it as it is, so an
    // editor holding unsent typing is not refused because of them.
    int version = 1;
    QList<Piece> pieces;
    // Open questions and open suggestions share this list and are told apart by "kind". An entry
    // leaves it when it is answered or accepted.
    QList<QJsonObject> pending;
    // Passages that may be inserted, each under an "eid"; replaced as a whole by chooseEvidence.
    QList<QJsonObject> evidence;
    QString updatedAt;

    QString text() const {
        QString t;
        for (const Piece &p : pieces) t += p.text;
        return t;
    }
    // The part of the text, from 0 to 1, that has the given origin. With 30 units of own words and
    // 10 quoted, "own" gives 0.75.
    double share(const QString &cls) const {
        const qsizetype total = text().size();
        // An empty document counts as wholly the owner's, which also avoids dividing by zero.
        if (total == 0) return cls == QLatin1String("own") ? 1.0 : 0.0;
        qsizetype n = 0;
        for (const Piece &p : pieces)
            if (p.cls == cls) n += p.text.size();
        return double(n) / double(total);
    }
    // Removes [start, end) and puts `inserted` of class `cls` at `start`; neighbouring
    // pieces of one class are merged.
    void splice(qsizetype start, qsizetype end, const QString &inserted, const QString &cls) {
        // The result is built in a second list, so the loop can read the old pieces undisturbed.
        // The caller must ensure 0 <= start <= end <= length.
        QList<Piece> out;
        qsizetype at = 0;
        bool placed = false;
        // Several pieces may reach past `start`, but the new text must go in once. The flag is set
        // even when there is nothing to insert, as in a plain deletion.
        const auto place = [&] {
            if (!placed && !inserted.isEmpty()) out.append({cls, inserted});
            placed = true;
        };
        for (const Piece &p : std::as_const(pieces)) {
            // Example: "Hello " (own, 0 to 6) and "world" (quoted, 6 to 11) with "X" of class own
            // put over 3 to 8. The first piece leaves "Hel", then "X" is placed; the second leaves
            // "rld". After merging, the pieces are "HelX" (own) and "rld" (quoted).
            const qsizetype from = at;
            const qsizetype to = at + p.text.size();
            at = to;
            // A piece that ends exactly at `start` stays whole, so text inserted on a border lands
            // after the left piece and before the right one.
            if (to <= start) {
                out.append(p);
                continue;
            }
            if (from < start) out.append({p.cls, p.text.left(start - from)});
            if (from >= start || to > start) place();
            // For a piece that begins after `end` the difference is negative; raised to 0, it
            // keeps the whole piece.
            if (to > end) out.append({p.cls, p.text.mid(std::max<qsizetype>(end - from, 0))});
        }
        // Still needed when no piece reaches past `start`: an insertion at the very end, or into
        // an empty document.
        place();
        // Afterwards no piece is empty and no two neighbours share a class. Without the merge,
        // each typed letter would stay a piece, and a span, of its own.
        pieces.clear();
        for (const Piece &p : std::as_const(out)) {
            if (p.text.isEmpty()) continue;
            if (!pieces.isEmpty() && pieces.last().cls == p.cls) pieces.last().text += p.text;
            else pieces.append(p);
        }
        // Goes up on each call, even if the text comes out the same, so an edit made against the
        // earlier version is refused.
        ++version;
        updatedAt = iso(now());
    }

    // The short form for the list of documents; it leaves out the text and the spans, which the
    // single-document route gives.
    QJsonObject summary() const {
        return QJsonObject{
            {"id", id}, {"kind", kind}, {"title", title}, {"own_ratio", share("own")}, {"updated_at", updatedAt}};
    }
    // The full form, which the editing handlers also return, so that the client gets the new
    // version and offsets along with the text.
    QJsonObject json() const {
        QJsonArray spans;
        qsizetype at = 0;
        for (const Piece &p : pieces) {
            // Offsets are a running sum of the lengths: pieces of 6 and 5 units give the spans 0
            // to 6 and 6 to 11. They join without gaps, and each end is exclusive.
            spans.append(QJsonObject{{"cls", p.cls}, {"start", int(at)}, {"end", int(at + p.text.size())}});
            at += p.text.size();
        }
        QJsonArray pendingList;
        for (const QJsonObject &p : pending) pendingList.append(p);
        QJsonArray evidenceList;
        for (const QJsonObject &e : evidence) evidenceList.append(e);
        return QJsonObject{{"id", id},
                           {"kind", kind},
                           {"title", title},
                           {"text", text()},
                           {"version", version},
                           {"spans", spans},
                           {"own_ratio", share("own")},
                           {"min_own_ratio", minOwnRatio},
                           {"pending", pendingList},
                           {"evidence", evidenceList},
                           {"updated_at", updatedAt}};
    }
};

// The kinds accepted when a document is created.
const QStringList kKinds = {"eulogy", "tribute", "chapter", "talk", "reply"};

// Pairs each field with its stored name. A field added to the struct reaches `f` only if it is
// listed here as well, and renaming a key changes the name under which the value is looked up.
template <typename Fields>
void describe(Fields &f, Piece &p) {
    f("cls", p.cls);
    f("text", p.text);
}

template <typename Fields>
void describe(Fields &f, Document &d) {
    f("id", d.id);
    f("kind", d.kind);
    f("title", d.title);
    f("min_own_ratio", d.minOwnRatio);
    f("version", d.version);
    f("pieces", d.pieces);
    f("pending", d.pending);
    f("evidence", d.evidence);
    f("updated_at", d.updatedAt);
}

// Documents grouped by account, so a search covers only the documents of the user it is given.
struct ToolsData {
    QHash<QString, QList<Document>> documents; // by user id

    // Returns a pointer into the user's list, usable until that list grows or shrinks; null when
    // the id is not there. Another account's document id gives null as well.
    Document *find(const QString &userId, const QString &id) {
        // The index operator creates an empty list for a user who has none yet, so the loop simply
        // does not run.
        for (Document &d : documents[userId])
            if (d.id == id) return &d;
        return nullptr;
    }
};

template <typename Fields>
void describe(Fields &f, ToolsData &d) {
    f("documents", d.documents);
}

// One quoted sentence of a story.
struct Passage {
    // The sentence without surrounding spaces; the title and id name the story it came from.
    QString quote;
    QString title;
    QString storyId;
};

// The sentences of the owner's stories kept in the bequora, in story order; those that
// share a word of four letters or more with `question` when one is given.
QList<Passage> passagesFor(const Owner &o, const QString &question) {
    static const QRegularExpression nonWord(QStringLiteral("[^\\p{L}\\p{N}]+"));
    static const QRegularExpression sentenceEnd(QStringLiteral("(?<=[.!?])\\s+"));
    QStringList words;
    // No list of common words is applied here, unlike the ask preview: "that" or "with" in a
    // question counts as a word to match.
    for (const QString &w : question.toLower().split(nonWord, Qt::SkipEmptyParts))
        if (w.size() >= 4) words.append(w);
    QList<Passage> out;
    for (const QJsonObject &s : o.stories) {
        // A story without the flag counts as included here.
        if (!s.value("include_in_bequora").toBool(true)) continue;
        for (const QString &sentence : s.value("body_text").toString().split(sentenceEnd, Qt::SkipEmptyParts)) {
            const QString lower = sentence.toLower();
            // An empty question takes every sentence. A question with only short words, such as
            // "Who was he?", leaves no word to test, and any_of over nothing is false, so it finds
            // none.
            const bool matches = question.isEmpty() || std::any_of(words.begin(), words.end(),
                                                                   [&](const QString &w) { return lower.contains(w); });
            if (matches) out.append({sentence.trimmed(), s.value("title").toString(), s.value("id").toString()});
        }
    }
    return out;
}

// Hashes the quotes joined by line breaks, so the same quotes in another order give another value.
// The result is 64 hexadecimal digits.
QString hashOf(const QStringList &quotes) {
    return QString::fromLatin1(
        QCryptographicHash::hash(quotes.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The same quotes told for three audiences, listed plain, family, child (the app shows
// them in the order listed).
platform::http::JsonBody tellings(const QStringList &quotes) {
    using platform::http::JsonBody;
    // The plain and family tellings use at most the first three quotes and the child's telling
    // only the first, while the evidence list and its hash below cover them all.
    const QString joined = quotes.mid(0, 3).join(QLatin1Char(' '));
    // A QJsonObject sorts its keys and would put "child" first, so the tellings are built as a
    // JsonBody and sent through orderedJsonReply.
    JsonBody modes{
        {"plain", JsonBody{{"label", "Plainly"}, {"text", joined}}},
        {"family", JsonBody{{"label", "For family"},
                            {"text", quotes.isEmpty() ? QString() : QStringLiteral("In her words: ") + joined}}},
        {"child",
         JsonBody{{"label", "For a child"},
                  {"text", quotes.isEmpty() ? QString() : QStringLiteral("She once said: ") + quotes.first()}}},
    };
    QJsonArray evidence;
    for (const QString &q : quotes) evidence.append(q);
    return JsonBody{{"modes", modes}, {"evidence", evidence}, {"evidence_hash", hashOf(quotes)}};
}

// Answers with matching sentences rather than composed text. The first three in story order become
// the answer and the others are returned as "removed": five matches give three sentences and two
// removed.
Reply askElicit(const SignedInCall &call) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QString question = body->value("question").toString().trimmed();
    if (question.isEmpty()) return bad(QStringLiteral("Ask a question."));
    const QList<Passage> found = passagesFor(call.owner, question);
    QJsonArray sentences;
    QJsonArray removed;
    for (qsizetype i = 0; i < found.size(); ++i) {
        if (i >= 3) {
            removed.append(found.at(i).quote);
            continue;
        }
        sentences.append(QJsonObject{{"text", found.at(i).quote},
                                     {"support_tier", 1},
                                     {"title", found.at(i).title},
                                     {"quote", shortened(found.at(i).quote, 200)}});
    }
    // "answer" carries words only when nothing matched; otherwise it is empty and the client shows
    // the sentences.
    return Reply::json(
        200, QJsonObject{{"sentences", sentences},
                         {"answer", sentences.isEmpty() ? QStringLiteral("Nothing you have recorded answers this yet.")
                                                        : QString()},
                         {"cached", false},
                         {"removed", removed}});
}

// Gathers every matching sentence and leaves the choice of how many to tell to tellings. When none
// match, the reply still succeeds, with the three tellings empty.
Reply stance(const SignedInCall &call) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QString question = body->value("question").toString().trimmed();
    if (question.isEmpty()) return bad(QStringLiteral("Ask a question."));
    QStringList quotes;
    for (const Passage &p : passagesFor(call.owner, question)) quotes << p.quote;
    return orderedJsonReply(200, tellings(quotes));
}

// ---- Documents

using DocumentHandler = std::function<Reply(const SignedInCall &, Document &, const QJsonObject &)>;

// The version an edit was made against must be the document's own.
std::optional<Reply> staleVersion(const Document &d, const QJsonObject &body) {
    // Checked before the comparison because toInt turns a missing value into 0, which would be
    // reported as a changed document instead of a faulty request.
    if (!isWholeNumber(body.value("version"))) return bad(QStringLiteral("\"version\" must be a whole number."));
    // An empty result means "go on"; handlers return the reply if there is one. Handlers that
    // change the text call this first, since offsets mean something only against the version they
    // were counted in.
    if (body.value("version").toInt() != d.version)
        return conflict(QStringLiteral("This document changed since you opened it. Here it is as it stands now."));
    return std::nullopt;
}

// The end of the text is a valid position, because that is where text is appended: in a text of 10
// units, 10 is accepted and 11 refused.
std::optional<Reply> badPosition(const Document &d, const QJsonValue &position) {
    if (!isWholeNumber(position) || position.toInt() < 0 || position.toInt() > d.text().size())
        return bad(QStringLiteral("That position is outside the document."));
    return std::nullopt;
}

// One route for typing, replacing and deleting. Equal start and end insert, a range with text
// replaces it, and a range with empty text deletes it. Whatever is typed counts as the owner's own
// words, even in the middle of a quoted piece, which is then split in two.
Reply typeText(const SignedInCall &, Document &d, const QJsonObject &body) {
    if (auto refused = staleVersion(d, body)) return *refused;
    if (auto refused = badPosition(d, body.value("start"))) return *refused;
    if (auto refused = badPosition(d, body.value("end"))) return *refused;
    const int start = body.value("start").toInt();
    const int end = body.value("end").toInt();
    // Each position has been checked alone; splice also relies on their order.
    if (end < start) return bad(QStringLiteral("The end comes before the start."));
    if (!body.value("text").isString()) return bad(QStringLiteral("\"text\" must be text."));
    d.splice(start, end, body.value("text").toString(), QStringLiteral("own"));
    return Reply::json(200, d.json());
}

// Inserts a passage as quoted text after comparing it with the source sent in the same request.
Reply pasteQuote(const SignedInCall &, Document &d, const QJsonObject &body) {
    if (auto refused = staleVersion(d, body)) return *refused;
    if (auto refused = badPosition(d, body.value("start"))) return *refused;
    const QString text = body.value("text").toString();
    const QString source = body.value("source").toObject().value("source_text").toString();
    // Must come before the search below: an empty string is contained in every text and would pass
    // as a quote.
    if (text.trimmed().isEmpty()) return bad(QStringLiteral("There is no passage to quote."));
    // The comparison ignores only spaces around the passage; capitals and punctuation must agree.
    // A missing source reads as empty and is refused here.
    if (!source.contains(text.trimmed()))
        return Reply::detail(422, QStringLiteral("The passage must appear word for word in the source."));
    const int at = body.value("start").toInt();
    // Equal start and end make this a pure insertion. The passage goes in as sent, including the
    // outer spaces that the comparison left out.
    d.splice(at, at, text, QStringLiteral("quoted"));
    return Reply::json(200, d.json());
}

// The client names a passage by its "eid" and never sends the words, so what is inserted as quoted
// is the sentence held in the document's evidence.
Reply insertEvidence(const SignedInCall &, Document &d, const QJsonObject &body) {
    if (auto refused = staleVersion(d, body)) return *refused;
    if (auto refused = badPosition(d, body.value("position"))) return *refused;
    const QString eid = body.value("eid").toString();
    const auto e = std::find_if(d.evidence.begin(), d.evidence.end(),
                                [&](const QJsonObject &x) { return x.value("eid").toString() == eid; });
    if (e == d.evidence.end()) return notFound(QStringLiteral("That passage is not among this document's evidence."));
    const int at = body.value("position").toInt();
    // A space keeps the quote apart from the text before it and becomes part of the quoted piece.
    // An empty document needs none.
    const QString glue = d.text().isEmpty() ? QString() : QStringLiteral(" ");
    d.splice(at, at, glue + e->value("quote").toString(), QStringLiteral("quoted"));
    return Reply::json(200, d.json());
}

// Refills the evidence with the first five sentences of the included stories. The ids start again
// from "e-1" each time, so an eid has meaning only against the latest list. The text is untouched,
// hence no version check.
Reply chooseEvidence(const SignedInCall &call, Document &d, const QJsonObject &) {
    d.evidence.clear();
    int n = 0;
    for (const Passage &p : passagesFor(call.owner, QString())) {
        if (n == 5) break;
        // The counter is raised inside the id, so ids run from "e-1" to "e-5", and the test at the
        // top of the loop stops after the fifth.
        d.evidence.append(
            QJsonObject{{"eid", QStringLiteral("e-%1").arg(++n)}, {"quote", p.quote}, {"title", p.title}, {"tier", 1}});
    }
    return Reply::json(200, d.json());
}

// Puts the three starting questions among the pending entries, skipping those still open, so that
// calling it twice does not double them. An answered question has left the list and is therefore
// asked again by a later call.
Reply opening(const SignedInCall &, Document &d, const QJsonObject &) {
    static const QStringList questions = {QStringLiteral("What is one thing everyone should know about them?"),
                                          QStringLiteral("What did a usual day with them look like?"),
                                          QStringLiteral("What will you miss most?")};
    for (const QString &q : questions) {
        const bool open = std::any_of(d.pending.begin(), d.pending.end(),
                                      [&](const QJsonObject &p) { return p.value("question").toString() == q; });
        if (!open) d.pending.append(QJsonObject{{"kind", "question"}, {"id", newId("q")}, {"question", q}});
    }
    return Reply::json(200, d.json());
}

// Builds a fixed sentence around the given point: "her garden" gives "There is more to tell about
// her garden." It only waits in the pending list; the text changes when accept is called.
Reply suggest(const SignedInCall &, Document &d, const QJsonObject &body) {
    const QString point = body.value("point").toString().trimmed();
    if (point.isEmpty()) return bad(QStringLiteral("Say what the next part should be about."));
    d.pending.append(QJsonObject{{"kind", "suggestion"},
                                 {"id", newId("s")},
                                 {"text", QStringLiteral("There is more to tell about %1.").arg(point)}});
    return Reply::json(200, d.json());
}

// Appends a pending suggestion to the end of the text, unless suggested words would then outnumber
// the owner's own.
Reply accept(const SignedInCall &call, Document &d, const QJsonObject &body) {
    if (auto refused = staleVersion(d, body)) return *refused;
    const QString id = call.param("suggestionId");
    // Questions share the pending list, so they are passed over here; they are closed through
    // answerQuestion.
    const auto p = std::find_if(d.pending.begin(), d.pending.end(), [&](const QJsonObject &x) {
        return x.value("kind").toString() != QLatin1String("question") && x.value("id").toString() == id;
    });
    if (p == d.pending.end()) return notFound(QStringLiteral("That suggestion is no longer open."));
    // Copied out now because the entry is erased before its text is used.
    const QString text = (d.text().isEmpty() ? QString() : QStringLiteral(" ")) + p->value("text").toString();
    // Tried on a copy, so a refusal leaves the text, the version and the pending entry as they
    // were, and the suggestion can be accepted later.
    Document trial = d;
    trial.splice(trial.text().size(), trial.text().size(), text, QStringLiteral("suggested"));
    // Equal shares still pass: with 40 units of own words, a suggestion of 40 including its
    // leading space is accepted and one of 41 is withheld. Quoted text weighs on neither side. In
    // a document with no own words, any suggestion is withheld.
    if (trial.share("suggested") > trial.share("own"))
        return Reply::json(200, QJsonObject{{"document", d.json()},
                                            {"withheld", true},
                                            {"reason", "Accepting this would let suggestions outweigh your own "
                                                       "words. Write a little more of your own first."}});
    // The iterator is not valid after this line.
    d.pending.erase(p);
    d.splice(d.text().size(), d.text().size(), text, QStringLiteral("suggested"));
    return Reply::json(200, d.json());
}

// Turns the answer to a pending question into own words at the chosen position and closes the
// question.
Reply answerQuestion(const SignedInCall &call, Document &d, const QJsonObject &body) {
    if (auto refused = staleVersion(d, body)) return *refused;
    if (auto refused = badPosition(d, body.value("position"))) return *refused;
    const QString id = call.param("questionId");
    const auto p = std::find_if(d.pending.begin(), d.pending.end(), [&](const QJsonObject &x) {
        return x.value("kind").toString() == QLatin1String("question") && x.value("id").toString() == id;
    });
    if (p == d.pending.end()) return notFound(QStringLiteral("That question is no longer open."));
    const QString answer = body.value("answer").toString();
    // Tested before the question is erased, so a blank answer leaves it open.
    if (answer.trimmed().isEmpty()) return bad(QStringLiteral("Write an answer first."));
    d.pending.erase(p);
    const int at = body.value("position").toInt();
    // Goes in exactly as written, with no space added around it.
    d.splice(at, at, answer, QStringLiteral("own"));
    return Reply::json(200, d.json());
}

// Works like stance, but tells the passages already chosen for this document. Until chooseEvidence
// has found some, the tellings are empty.
Reply documentStance(const SignedInCall &, Document &d, const QJsonObject &) {
    QStringList quotes;
    for (const QJsonObject &e : std::as_const(d.evidence)) quotes << e.value("quote").toString();
    return orderedJsonReply(200, tellings(quotes));
}

// Turns characters such as < and & into entities, so a title like "Tom & Ann" appears in the page
// as it was typed.
QString escaped(const QString &text) { return text.toHtmlEscaped(); }

// Builds one self-contained page in which each piece is marked by its origin, followed by the
// share of own words. The document itself is not changed.
Reply exportDocument(const SignedInCall &call, Document &d, const QJsonObject &) {
    if (call.request.queryValue(QStringLiteral("format")) != QLatin1String("html"))
        return bad(QStringLiteral("Only \"html\" can be exported."));
    QString page = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>") + escaped(d.title) +
                   QStringLiteral("</title><style>.own{}.quoted{font-style:italic;border-bottom:2px solid "
                                  "#7a5}.suggested{border-bottom:2px dashed #c55}</style></head><body><h1>") +
                   escaped(d.title) + QStringLiteral("</h1><p>");
    // The class name doubles as the style class defined above. The three values are passed to one
    // arg call, which replaces them in a single pass; in chained calls, a "%3" typed by the owner
    // would be taken for a placeholder.
    for (const Piece &p : std::as_const(d.pieces))
        page += QStringLiteral("<span class=\"%1\" title=\"%2\">%3</span>")
                    .arg(p.cls,
                         p.cls == QLatin1String("own")      ? QStringLiteral("In their own words")
                         : p.cls == QLatin1String("quoted") ? QStringLiteral("Quoted word for word")
                                                            : QStringLiteral("Suggested, then accepted"),
                         escaped(p.text));
    // Rounded to a whole percent: a share of 0.666 is shown as 67%.
    page += QStringLiteral("</p><p>%1% in their own words.</p></body></html>\n")
                .arg(qRound(d.share(QStringLiteral("own")) * 100));
    return Reply::text(200, page.toUtf8(), "text/html; charset=utf-8");
}

// ---- Adaptive prompts, story links and the persona

// One question the service may ask, open from `level` on.
struct ElicitQuestion {
    // Kept in each account's sets of finished and followed-up questions, so changing an id opens
    // that question again. It must not end in "-more", which the answer route cuts off to find the
    // main question.
    const char *id;
    const char *question;
    // The key compared with the topics an account has opened.
    const char *topic;
    const char *topicLabel;
    const char *modality;
    // An account below this level is still asked the question if it has opened the topic.
    int level;
};

// The order is the order of asking, because the "next" route takes the first entry that is open
// and not done.
const ElicitQuestion kElicitQuestions[] = {
    {"ep-home", "What did the house you grew up in smell like?", "childhood", "Childhood", "voice", 0},
    {"ep-work", "What was your first paid job, and what did you buy with the money?", "work", "Work", "text", 0},
    {"ep-photo", "Is there a photo of you that you love? What was happening?", "family", "Family", "photo", 1},
    {"ep-loss", "Who do you still miss, and what would you tell them?", "loss", "Loss and grief", "voice", 2},
    {"ep-belief", "What do you believe now that you did not believe at twenty?", "beliefs", "Beliefs", "document", 3},
};

// Indexed by level, so it needs an entry for every level from 0 to 3. A higher cap in earnedLevel
// or in the settings route needs a further name here.
const char *const kLevelNames[] = {"Getting to know you", "Opening up", "Going deeper", "Everything is open"};

// The prompts, links and persona of one account.
struct ElicitData {
    // Counts answers to follow-ups as well as to main questions; the earned level is worked out
    // from it.
    int answers = 0;
    QSet<QString> done; // answered or dismissed question ids
    // Main question ids whose follow-up was offered. The answer route accepts a "-more" id only
    // for these.
    QSet<QString> followedUp;
    // These defaults apply until the owner saves settings. The quiet hours run over midnight, from
    // 21 to 8.
    QJsonObject settings{{"weekly_cap", 5}, {"quiet_start", 21}, {"quiet_end", 8}};
    // A level chosen by the owner; when empty, the earned level applies.
    std::optional<int> override;
    // Topic keys the owner has opened regardless of level.
    QStringList openTopics;
};

// Withdrawing consent clears only `active`, so the form, turns and corrections remain. The form is
// kept without the password. `turns` holds the ids of the replies given, and a correction must
// name one of them.
struct PersonaData {
    bool active = false;
    QJsonObject form;
    QSet<QString> turns;
    QList<QJsonObject> corrections;
};

struct ToolsMoreData {
    QHash<QString, ElicitData> elicit;        // by user id
    QHash<QString, QList<QJsonObject>> links; // by user id
    QHash<QString, PersonaData> persona;      // by user id
};

template <typename Fields>
void describe(Fields &f, ElicitData &e) {
    f("answers", e.answers);
    f("done", e.done);
    f("followed_up", e.followedUp);
    f("settings", e.settings);
    f("override", e.override);
    f("open_topics", e.openTopics);
}

template <typename Fields>
void describe(Fields &f, PersonaData &p) {
    f("active", p.active);
    f("form", p.form);
    f("turns", p.turns);
    f("corrections", p.corrections);
}

template <typename Fields>
void describe(Fields &f, ToolsMoreData &d) {
    f("elicit", d.elicit);
    f("links", d.links);
    f("persona", d.persona);
}

// One level for every two answers, up to 3: 0 or 1 answers give level 0, 2 or 3 give level 1, and
// 6 or more give level 3.
int earnedLevel(const ElicitData &e) { return std::min(e.answers / 2, 3); }

QJsonObject elicitState(const ElicitData &e) {
    // The owner's choice wins over the earned level, in both directions. It must lie between 0 and
    // 3, because it indexes kLevelNames below; the settings route sees to that.
    const int level = e.override.value_or(earnedLevel(e));
    QJsonArray topics;
    for (const ElicitQuestion &q : kElicitQuestions)
        topics.append(QJsonObject{{"key", q.topic}, {"label", q.topicLabel}, {"level", q.level}});
    QJsonObject state{{"trust_level", level},
                      {"level_name", kLevelNames[level]},
                      {"earned_level", earnedLevel(e)},
                      {"topics", topics},
                      {"weekly_cap", e.settings.value("weekly_cap")},
                      {"quiet_start", e.settings.value("quiet_start")},
                      {"quiet_end", e.settings.value("quiet_end")},
                      {"open_topics", QJsonArray::fromStringList(e.openTopics)}};
    if (e.override) state.insert("override", *e.override);
    // Left out once the highest level is earned. The remainder gives the answers still missing:
    // after 3 answers one more is needed, after 4 two more.
    if (earnedLevel(e) < 3)
        state.insert("next_level", QJsonObject{{"answers_needed", 2 - e.answers % 2}, {"days_needed", 1.5}});
    return state;
}

// `depth` is 0 for a main question and 1 for its follow-up. Questions from level 2 on are marked
// as supportive.
QJsonObject promptJson(const ElicitQuestion &q, int depth) {
    return QJsonObject{{"id", q.id},
                       {"question", q.question},
                       {"topic", q.topic},
                       {"topic_label", q.topicLabel},
                       {"modality", q.modality},
                       {"chain_depth", depth},
                       {"supportive", q.level >= 2}};
}

// The two stories share a word of six letters or more in their titles or texts.
bool belongTogether(const QJsonObject &a, const QJsonObject &b) {
    // Whole words are compared, not parts of them: "garden" in both stories links them, "garden"
    // and "gardens" do not, and "house" with its five letters is never considered.
    static const QRegularExpression nonWord(QStringLiteral("[^\\p{L}\\p{N}]+"));
    const auto words = [](const QJsonObject &s) {
        QSet<QString> out;
        const QString text = s.value("title").toString() + QLatin1Char(' ') + s.value("body_text").toString();
        for (const QString &w : text.toLower().split(nonWord, Qt::SkipEmptyParts))
            if (w.size() >= 6) out.insert(w);
        return out;
    };
    return words(a).intersects(words(b));
}

// A copy made when the link is found, so a later change to the story's title or year does not show
// in the link. The year is left out when the story has none, rather than sent as null.
QJsonObject storyRef(const QJsonObject &story) {
    QJsonObject ref{{"id", story.value("id")}, {"title", story.value("title")}};
    if (story.contains("year")) ref.insert("year", story.value("year"));
    return ref;
}

// Each state needs its own wording in consentStatement; one added only here would be accepted but
// missing from the signed sentence.
const QStringList kConsentStates = {"preview", "shared", "bequora"};

// A consent form's refusal, or none.
std::optional<Reply> badConsentForm(const QJsonObject &form) {
    // A missing or mistyped list reads as empty, so both end in the same refusal.
    const QJsonArray states = form.value("states").toArray();
    if (states.isEmpty()) return bad(QStringLiteral("Choose at least one way the persona may be used."));
    for (const QJsonValue &s : states)
        if (!kConsentStates.contains(s.toString())) return bad(QStringLiteral("Unknown consent state."));
    // An impossible day, such as 30 February, gives an invalid date and is refused, as is a
    // missing one. consentStatement relies on this when it writes out the date.
    if (!QDate::fromString(form.value("review_on").toString(), Qt::ISODate).isValid())
        return bad(QStringLiteral("Choose when to review this choice."));
    return std::nullopt;
}

// Puts the form into one sentence for the owner to read before signing. It stores nothing and
// expects a form that badConsentForm has passed.
QString consentStatement(const Account &account, const QJsonObject &form) {
    QStringList who;
    // `who` stays empty when neither the family nor an address is given, and the "used by" part is
    // then left out altogether.
    if (form.value("family").toBool()) who << QStringLiteral("my family, stewards and message recipients");
    for (const QJsonValue &e : form.value("emails").toArray()) who << e.toString();
    QStringList uses;
    for (const QJsonValue &s : form.value("states").toArray()) {
        if (s.toString() == QLatin1String("preview")) uses << QStringLiteral("a preview only I can use");
        if (s.toString() == QLatin1String("shared"))
            uses << QStringLiteral("sharing with the people I name while I am alive");
        if (s.toString() == QLatin1String("bequora")) uses << QStringLiteral("use after my bequora is released");
    }
    const bool voice = form.value("modalities").toArray().contains(QJsonValue("voice"));
    // The preview may be asked for before a name is typed; the account's name stands in until
    // then.
    const QString name = form.value("signature_name").toString().trimmed();
    // All five values go into one arg call, so a percent sign in a typed name is not read as a
    // placeholder.
    return QStringLiteral("I, %1, allow an AI persona built only from what I recorded, for %2%3. It always says it "
                          "is generated%4. I will review this choice by %5.")
        .arg(name.isEmpty() ? account.name : name, uses.join(QStringLiteral(", ")),
             who.isEmpty() ? QString() : QStringLiteral(", used by ") + who.join(QStringLiteral(", ")),
             voice ? QStringLiteral(" and may speak in a watermarked synthesized voice") : QString(),
             longDate(QDate::fromString(form.value("review_on").toString(), Qt::ISODate)));
}
// ---- The consent map: per account, the product's modules, the pathways (consent
// tokens) between them or to outside apps, and the log of every decision, each entry
// chained to the one before by a SHA-256 hash. A pathway that touches health or sealed
// messages needs the account's password, which is checked and never kept.

struct ConsentData {
    // An empty list means the account has not been set up yet; consentOf tests exactly this.
    QList<QJsonObject> modules;
    // The pathways, both allowing and denying ones. Revoking removes a pathway from here, while
    // its log entries stay.
    QList<QJsonObject> tokens;
    QList<QJsonObject> log; // oldest first, each with its "_hash"
};

template <typename Fields>
void describe(Fields &f, ConsentData &c) {
    f("modules", c.modules);
    f("tokens", c.tokens);
    f("log", c.log);
}

// Hashes the previous entry's hash followed by this entry's JSON. Changing an old entry therefore
// changes its own hash and breaks the link to the entries after it.
QString chainHash(const QString &previous, const QJsonObject &entry) {
    QJsonObject shown = entry;
    // The hash cannot cover itself. Taking it out lets a stored entry be checked with the same
    // function that first hashed it.
    shown.remove(QStringLiteral("_hash"));
    // QJsonObject writes its keys in sorted order and the compact form adds no spaces, so equal
    // entries give equal bytes however they were filled.
    const QByteArray text = previous.toUtf8() + QJsonDocument(shown).toJson(QJsonDocument::Compact);
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

// Adds one decision at the end of the chain. Entries must never be edited, reordered or removed
// afterwards, or consentLogOf reports the log as broken.
void logDecision(ConsentData &c, bool granted, const QString &kind, const QString &source, const QString &destination,
                 const QString &category, const QString &reason) {
    QJsonObject entry{{"granted", granted},   {"kind", kind},     {"source", source}, {"destination", destination},
                      {"category", category}, {"reason", reason}, {"at", iso(now())}};
    // The first entry has nothing before it and is chained to an empty string, the same start that
    // consentLogOf uses.
    entry.insert(QStringLiteral("_hash"),
                 chainHash(c.log.isEmpty() ? QString() : c.log.last().value("_hash").toString(), entry));
    c.log.append(entry);
}

// The state is settled here from the owner's status at the time of the call. Only a pathway that
// waits for a release that has not happened is dormant; one that does not wait, or comes after the
// release, is active. The effect is "allow", and a caller wanting a denial replaces it.
QJsonObject makeToken(const QString &source, const QString &destination, const QStringList &categories, bool released,
                      bool waitsForRelease, bool transitive) {
    QJsonObject t{{"id", newId(QStringLiteral("tok"))},
                  {"source", source},
                  {"destination", destination},
                  {"categories", QJsonArray::fromStringList(categories)},
                  {"state", waitsForRelease && !released ? "dormant" : "active"},
                  {"effect", "allow"},
                  {"transitive", transitive}};
    // The condition is recorded even if the release has already happened, so the pathway still
    // shows what it was tied to.
    if (waitsForRelease) t.insert(QStringLiteral("condition"), QJsonObject{{"released", true}});
    // A pathway to an outside app lasts a year; one inside the product until revoked.
    if (destination.startsWith(QLatin1String("external:")))
        t.insert(QStringLiteral("valid_until"), iso(now().addDays(365)));
    return t;
}

// Writes one entry for each category: a pathway for stories and voice gives two. A denying pathway
// is logged with the same kind, but with "granted" false.
void grantLogged(ConsentData &c, const QJsonObject &token, const QString &reason) {
    for (const QJsonValue &category : token.value("categories").toArray())
        logDecision(c, token.value("effect").toString() != QLatin1String("deny"), QStringLiteral("grant"),
                    token.value("source").toString(), token.value("destination").toString(), category.toString(),
                    reason);
}

// The modules every account starts with, and a few pathways to show.
ConsentData &consentOf(QHash<QString, ConsentData> &all, const SignedInCall &call) {
    // A reference into the hash, good for the current request; adding another account may move the
    // entries.
    ConsentData &c = all[call.account.userId];
    // Runs the set-up once per account. Without this test, each call would add the starting
    // pathways and their log entries again.
    if (!c.modules.isEmpty()) return c;
    const auto module = [](const char *id, const char *label, const char *privacy) {
        return QJsonObject{{"id", id}, {"label", label}, {"privacy", privacy}, {"enabled", true}, {"external", false}};
    };
    c.modules = {module("record", "Your record", "Your stories and recordings"),
                 module("interviewer", "Interviewer", "Reads your stories to ask better questions"),
                 module("journal", "Journal", "Private unless you share an entry"),
                 module("health", "Health history", "Sensitive: your password is needed"),
                 module("messages", "Sealed messages", "Sensitive: your password is needed"),
                 module("family", "Family circle", "Shared with the family you invite"),
                 module("persona", "Interactive persona", "Only with your signed consent")};
    // Read once, so the starting pathways agree on whether the release has happened.
    const bool released = call.owner.status == QLatin1String("released");
    c.tokens.append(makeToken("record", "interviewer", {"record.story"}, released, false, false));
    grantLogged(c, c.tokens.last(), QStringLiteral("Allowed by you"));
    // Waits for the release, so it starts dormant for an owner who is not yet released.
    c.tokens.append(makeToken("record", "family", {"record.story", "record.voice"}, released, true, true));
    grantLogged(c, c.tokens.last(), QStringLiteral("Allowed by you, after your release"));
    QJsonObject deny = makeToken("health", "persona", {"health.condition"}, released, false, false);
    // Must be set before the token is stored and logged, because grantLogged reads the effect to
    // decide whether the entry counts as granted. With this one, a new account's log holds four
    // entries: one, two and one.
    deny.insert(QStringLiteral("effect"), QStringLiteral("deny"));
    c.tokens.append(deny);
    grantLogged(c, deny, QStringLiteral("Kept out of the persona"));
    return c;
}

// Turns modules into nodes and pathways into edges. Outside apps are not stored as modules, so
// their nodes are derived from the pathways that lead to them and vanish with the last one.
QJsonObject consentMapOf(const ConsentData &c) {
    QJsonArray nodes;
    for (const QJsonObject &m : c.modules) nodes.append(m);
    QStringList outside;
    QJsonArray edges;
    for (const QJsonObject &t : c.tokens) {
        edges.append(t);
        const QString destination = t.value("destination").toString();
        // Two pathways to the same app must still give one node, hence the list of those already
        // seen.
        if (destination.startsWith(QLatin1String("external:")) && !outside.contains(destination)) {
            outside << destination;
            nodes.append(QJsonObject{{"id", destination},
                                     {"label", destination.mid(9)},
                                     {"privacy", "An outside app"},
                                     {"enabled", true},
                                     {"external", true}});
        }
    }
    return QJsonObject{{"nodes", nodes}, {"edges", edges}};
}

QJsonObject consentLogOf(const ConsentData &c) {
    // Newest first; the chain is checked from the oldest entry on.
    QJsonArray entries;
    for (auto it = c.log.rbegin(); it != c.log.rend(); ++it) entries.append(publicView(*it));
    // Recomputes the chain from an empty start, as logDecision built it. A null `brokenAt` means
    // that every entry matched.
    QString previous;
    QJsonValue brokenAt;
    for (int i = 0; i < c.log.size(); ++i) {
        const QString hash = chainHash(previous, c.log.at(i));
        if (hash != c.log.at(i).value("_hash").toString()) {
            // Counted from the oldest entry, whereas the list above runs from the newest: in a log
            // of five, a break at 1 is the item at index 3 of "entries".
            brokenAt = i;
            // Later hashes build on this one, so going on would say nothing new.
            break;
        }
        previous = hash;
    }
    return QJsonObject{
        {"entries", entries},
        {"verify", QJsonObject{{"valid", brokenAt.isNull()}, {"entries", int(c.log.size())}, {"broken_at", brokenAt}}}};
}

// Judges modules only; grantPathway tests the kinds of data by their prefix as well.
bool isSensitive(const QString &module) {
    return module == QLatin1String("health") || module == QLatin1String("messages");
}

// Every check comes before the first change, so a refused request adds neither a pathway nor a log
// entry.
Reply grantPathway(ConsentData &c, const SignedInCall &call) {
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QString source = body->value("source_module").toString();
    const QString destination = body->value("destination").toString();
    // A missing member reads as an empty string, which is no module's id, so it is refused like an
    // unknown one.
    const auto isModule = [&c](const QString &id) {
        return std::any_of(c.modules.begin(), c.modules.end(),
                           [&id](const QJsonObject &m) { return m.value("id").toString() == id; });
    };
    if (!isModule(source)) return bad(QStringLiteral("Choose a part of Bequora to start from."));
    // The length test asks for at least one character after the nine of "external:".
    const bool outside = destination.startsWith(QLatin1String("external:")) && destination.size() > 9;
    if (!outside && !isModule(destination)) return bad(QStringLiteral("Choose where the data may go."));
    const QJsonValue given = body->value("categories");
    QStringList categories;
    for (const QJsonValue &v : given.toArray()) {
        if (!v.isString()) return bad(QStringLiteral("Kinds of data are texts."));
        categories << v.toString();
    }
    // Anything that is not a list yields no items in the loop above, so it arrives here with no
    // categories and is refused together with an empty list.
    if (!given.isArray() || categories.isEmpty()) return bad(QStringLiteral("Name at least one kind of data."));
    const QJsonValue condition = body->value("condition");
    // Leaving the condition out means "at once". A null is not the same as leaving it out: it has
    // no "released" member and is refused.
    if (!condition.isUndefined() && condition.toObject().value("released") != QJsonValue(true))
        return bad(QStringLiteral("The only condition is the release of your bequora."));
    // The kinds of data are tested too, so "health.condition" sent from the record module also
    // asks for the password.
    const bool sensitive = isSensitive(source) || isSensitive(destination) ||
                           std::any_of(categories.begin(), categories.end(), [](const QString &k) {
                               return k.startsWith(QLatin1String("health")) || k.startsWith(QLatin1String("messages"));
                           });
    // The password is only compared here. It goes into neither the token nor the log.
    if (sensitive) {
        const auto password = textMember(*body, QStringLiteral("password"));
        if (!password || password->isEmpty())
            return Reply::detail(403, QStringLiteral("Your password is needed for health and messages."));
        if (!call.service.checkPassword(call.account, *password))
            return Reply::detail(403, QStringLiteral("That password is not right."));
    }
    const bool released = call.owner.status == QLatin1String("released");
    // Leaving out "transitive" reads as false, so a pathway is passed on only when that is asked
    // for.
    c.tokens.append(makeToken(source, destination, categories, released, !condition.isUndefined(),
                              body->value("transitive").toBool()));
    grantLogged(c, c.tokens.last(),
                condition.isUndefined() ? QStringLiteral("Allowed by you")
                                        : QStringLiteral("Allowed by you, after your release"));
    return Reply::json(201, QJsonObject{{"id", c.tokens.last().value("id")}});
}

// Each handler reaches its data through consentOf, so whichever route an account calls first sets
// up its modules and starting pathways.
void addConsentRoutes(RouteRegistrar &r) {
    auto consent = std::make_shared<QHash<QString, ConsentData>>();
    r.keep("tools-consent", consent);
    r.get("/v1/bequora/consent/map",
          [consent](const SignedInCall &call) { return Reply::json(200, consentMapOf(consentOf(*consent, call))); });
    r.get("/v1/bequora/consent/log",
          [consent](const SignedInCall &call) { return Reply::json(200, consentLogOf(consentOf(*consent, call))); });
    r.post("/v1/bequora/consent/tokens",
           [consent](const SignedInCall &call) { return grantPathway(consentOf(*consent, call), call); });
    r.del("/v1/bequora/consent/tokens/{id}", [consent](const SignedInCall &call) {
        ConsentData &c = consentOf(*consent, call);
        for (qsizetype i = 0; i < c.tokens.size(); ++i) {
            // A copy, not a reference: the entry is removed two lines below, and the log still
            // needs its source, destination and categories.
            const QJsonObject t = c.tokens.at(i);
            if (t.value("id").toString() != call.param("id")) continue;
            c.tokens.removeAt(i);
            // One entry for each category, matching how the grant was logged.
            for (const QJsonValue &category : t.value("categories").toArray())
                logDecision(c, false, QStringLiteral("revoke"), t.value("source").toString(),
                            t.value("destination").toString(), category.toString(), QStringLiteral("Revoked by you"));
            return Reply::json(200, QJsonObject{{"revoked", t.value("id")}});
        }
        return notFound(QStringLiteral("Pathway not found."));
    });
    // Switches a module on or off and logs it with "*" for destination and category. Its pathways
    // are left as they are.
    r.put("/v1/bequora/consent/modules/{id}", [consent](const SignedInCall &call) {
        ConsentData &c = consentOf(*consent, call);
        const auto body = call.body();
        if (!body) return bad(kNeedObject);
        const QJsonValue enabled = body->value("enabled");
        if (!enabled.isBool()) return bad(QStringLiteral("Say whether the module is on."));
        // By reference, so that the change reaches the stored module and not a copy.
        for (QJsonObject &m : c.modules) {
            if (m.value("id").toString() != call.param("id")) continue;
            m.insert(QStringLiteral("enabled"), enabled.toBool());
            logDecision(c, enabled.toBool(), QStringLiteral("module"), m.value("id").toString(), QStringLiteral("*"),
                        QStringLiteral("*"),
                        enabled.toBool() ? QStringLiteral("Turned on by you") : QStringLiteral("Turned off by you"));
            return Reply::json(200, m);
        }
        return notFound(QStringLiteral("Module not found."));
    });
}

} // namespace

// Sets up the stores and hands them to the handlers as shared pointers: each lambda holds its own
// share, so the data lives as long as the routes do, well after this function returns.
void addToolRoutes(RouteRegistrar &r) {
    auto data = std::make_shared<ToolsData>();
    // The name identifies the kept data, so each store needs its own and must keep it from one run
    // to the next.
    r.keep("tools-documents", data);
    r.post("/v1/bequora/answers/ask", askElicit);
    r.post("/v1/bequora/answers/stance", stance);

    r.get("/v1/bequora/documents", [data](const SignedInCall &call) {
        QList<Document> &mine = data->documents[call.account.userId];
        QJsonArray list;
        for (const Document &d : std::as_const(mine)) list.append(d.summary());
        return Reply::json(200, list);
    });
    r.post("/v1/bequora/documents", [data](const SignedInCall &call) {
        const auto body = call.body();
        if (!body) return bad(kNeedObject);
        const QString kind = body->value("kind").toString();
        const QString title = body->value("title").toString().trimmed();
        const QJsonValue ratio = body->value("min_own_ratio");
        if (!kKinds.contains(kind)) return bad(QStringLiteral("Choose what kind of document this is."));
        if (title.isEmpty()) return bad(QStringLiteral("Give the document a title."));
        // A missing ratio is not a number and is refused as well; there is no falling back on the
        // struct's default.
        if (!ratio.isDouble() || ratio.toDouble() < 0.3 || ratio.toDouble() > 1.0)
            return bad(QStringLiteral("The share of your own words must be between 30% and 100%."));
        // Starts without text at version 1, so its first edit must name version 1 and its share of
        // own words reads as 1.0.
        Document d;
        d.id = newId(QStringLiteral("doc"));
        d.kind = kind;
        d.title = title;
        d.minOwnRatio = ratio.toDouble();
        d.updatedAt = iso(now());
        data->documents[call.account.userId].append(d);
        // Returns only the id; the client fetches the document itself through its own route.
        return Reply::json(201, QJsonObject{{"id", d.id}});
    });
    // Every route of one document: the document found (404 otherwise), its JSON body read
    // when the request has one.
    const auto on = [data](DocumentHandler handler, bool needsBody) {
        // The handler is moved into the returned function, which outlives this call. Handlers take
        // the document by reference and change it in place, so nothing has to be written back.
        return [data, handler = std::move(handler), needsBody](const SignedInCall &call) {
            // Looks only among the signed-in account's documents, so someone else's id gets the
            // same answer as an unknown one.
            Document *d = data->find(call.account.userId, call.param("id"));
            if (!d) return notFound(QStringLiteral("Document not found."));
            QJsonObject body;
            // Routes without a body pass an empty object, so their handlers must not expect
            // members in it.
            if (needsBody) {
                const auto given = call.body();
                if (!given) return bad(kNeedObject);
                body = *given;
            }
            return handler(call, *d, body);
        };
    };
    r.get("/v1/bequora/documents/{id}",
          on([](const SignedInCall &, Document &d, const QJsonObject &) { return Reply::json(200, d.json()); }, false));
    r.post("/v1/bequora/documents/{id}/type", on(typeText, true));
    r.post("/v1/bequora/documents/{id}/paste", on(pasteQuote, true));
    r.post("/v1/bequora/documents/{id}/insert-evidence", on(insertEvidence, true));
    r.post("/v1/bequora/documents/{id}/evidence", on(chooseEvidence, true));
    r.post("/v1/bequora/documents/{id}/opening", on(opening, false));
    r.post("/v1/bequora/documents/{id}/suggest", on(suggest, true));
    r.post("/v1/bequora/documents/{id}/suggestions/{suggestionId}/accept", on(accept, true));
    r.post("/v1/bequora/documents/{id}/questions/{questionId}/answer", on(answerQuestion, true));
    r.post("/v1/bequora/documents/{id}/stance", on(documentStance, true));
    r.get("/v1/bequora/documents/{id}/export", on(exportDocument, false));

    // Adaptive prompts.
    auto more = std::make_shared<ToolsMoreData>();
    // Prompts, links and persona share this one store, under a name that mentions only the
    // prompts.
    r.keep("tools-prompts", more);
    r.get("/v1/bequora/elicit/state", [more](const SignedInCall &call) {
        return Reply::json(200, elicitState(more->elicit[call.account.userId]));
    });
    // Asking does not mark a question as used: the same one comes back until it is answered or
    // dismissed. A new account gets "ep-home", the first entry open at level 0.
    r.get("/v1/bequora/elicit/next", [more](const SignedInCall &call) {
        const ElicitData &e = more->elicit[call.account.userId];
        const int level = e.override.value_or(earnedLevel(e));
        for (const ElicitQuestion &q : kElicitQuestions) {
            if (e.done.contains(QLatin1String(q.id))) continue;
            // A question above the account's level is still asked when its topic was opened by
            // hand.
            if (q.level > level && !e.openTopics.contains(QLatin1String(q.topic))) continue;
            return Reply::json(200, QJsonObject{{"status", "delivered"}, {"prompt", promptJson(q, 0)}});
        }
        return Reply::json(200, QJsonObject{{"status", "scheduled"},
                                            {"message", "That is all for now. Your next question comes on Monday."}});
    });
    // Takes an answer to a main question or to its follow-up. Typed text becomes a story; a
    // recording alone counts as an answer but adds no story here.
    r.post("/v1/bequora/elicit/prompts/{id}/answer", [more](const SignedInCall &call) {
        ElicitData &e = more->elicit[call.account.userId];
        const QString id = call.param("id");
        // The follow-up has no entry in the table; its id is the main id plus "-more". Cutting
        // those five characters turns "ep-home-more" into "ep-home".
        const bool followUp = id.endsWith(QLatin1String("-more"));
        const QString root = followUp ? id.chopped(5) : id;
        const auto q = std::find_if(std::begin(kElicitQuestions), std::end(kElicitQuestions),
                                    [&](const ElicitQuestion &x) { return root == QLatin1String(x.id); });
        // A follow-up is accepted only after it was offered, and nothing is accepted for a
        // question that is done.
        if (q == std::end(kElicitQuestions) || e.done.contains(root) || (followUp && !e.followedUp.contains(root)))
            return notFound(QStringLiteral("That question is no longer open."));
        const MultipartPart *textPart = call.request.part(QStringLiteral("text"));
        const QString text = textPart ? QString::fromUtf8(textPart->body).trimmed() : QString();
        const MultipartPart *recording = call.request.part(QStringLiteral("recording"));
        // Either part is enough; an empty recording counts as none.
        if (text.isEmpty() && (!recording || recording->body.isEmpty()))
            return bad(QStringLiteral("Type or record an answer first."));
        QJsonArray stories;
        if (!text.isEmpty()) {
            QJsonObject story = newStory(QString::fromUtf8(q->question), text, QStringLiteral("prompt"));
            // The main question's id is stored for follow-ups too, so both stories point to the
            // same prompt.
            story.insert("prompt_id", root);
            // Put in front, so the newest answer comes first wherever stories are read in list
            // order.
            call.owner.stories.prepend(story);
            stories.append(storyRef(story));
        }
        // Follow-ups count as well: answering "ep-home" and then its follow-up makes two answers,
        // enough for level 1.
        ++e.answers;
        QJsonObject reply{{"assembled", QJsonObject{{"stories", stories}}}};
        // A typed answer to a main question earns one follow-up, and the question stays open until
        // that is answered or dismissed. A recording or the follow-up's own answer closes it, so
        // the chain ends after one step.
        if (!recording && !followUp && !text.isEmpty()) {
            e.followedUp.insert(root);
            // Within this block the name hides the captured store; `more` here is the reply's
            // JSON.
            QJsonObject more = promptJson(*q, 1);
            more.insert("id", root + QStringLiteral("-more"));
            more.insert("question", QStringLiteral("What do you remember most about that?"));
            reply.insert("follow_up", more);
        } else {
            e.done.insert(root);
        }
        if (recording) reply.insert("message", QStringLiteral("Saved. Your recording is being written out."));
        return Reply::json(200, reply);
    });
    r.post("/v1/bequora/elicit/prompts/{id}/dismiss", [more](const SignedInCall &call) {
        QString id = call.param("id");
        // Dismissing a follow-up closes its main question, since the done set holds only main ids.
        if (id.endsWith(QLatin1String("-more"))) id.chop(5);
        more->elicit[call.account.userId].done.insert(id);
        return Reply::json(200, QJsonObject{{"ok", true}});
    });
    // Saves all settings at once. The checks come first, so one bad value leaves the earlier
    // settings whole.
    r.put("/v1/bequora/elicit/settings", [more](const SignedInCall &call) {
        const auto body = call.body();
        if (!body) return bad(kNeedObject);
        const QJsonValue cap = body->value("weekly_cap");
        const QJsonValue start = body->value("quiet_start");
        const QJsonValue end = body->value("quiet_end");
        const QJsonValue override = body->value("trust_override");
        if (!isWholeNumber(cap) || cap.toInt() < 1 || cap.toInt() > 14)
            return bad(QStringLiteral("Choose between 1 and 14 questions a week."));
        // Start and end are not compared, because quiet hours may run over midnight, as the
        // default from 21 to 8 does.
        for (const QJsonValue &hour : {start, end})
            if (!isWholeNumber(hour) || hour.toInt() < 0 || hour.toInt() > 23)
                return bad(QStringLiteral("Quiet hours run from 0 to 23."));
        if (!isWholeNumber(override) || override.toInt() < -1 || override.toInt() > 3)
            return bad(QStringLiteral("Choose a depth from 0 to 3, or automatic."));
        ElicitData &e = more->elicit[call.account.userId];
        e.settings = QJsonObject{{"weekly_cap", cap}, {"quiet_start", start}, {"quiet_end", end}};
        // -1 is the request's way of saying "automatic": it empties the override, and the earned
        // level applies again.
        e.override = override.toInt() < 0 ? std::nullopt : std::optional<int>(override.toInt());
        // The sent list replaces the old one, so leaving it out closes every topic opened by hand.
        e.openTopics.clear();
        for (const QJsonValue &key : body->value("open_topics").toArray()) e.openTopics.append(key.toString());
        return Reply::json(200, elicitState(e));
    });

    // Story links.
    r.get("/v1/bequora/links", [more](const SignedInCall &call) {
        QJsonArray list;
        for (const QJsonObject &link : std::as_const(more->links[call.account.userId])) list.append(link);
        return Reply::json(200, list);
    });
    // Proposes a link for each pair of stories not yet paired. The reply holds only the new ones,
    // so a second call with unchanged stories returns an empty list.
    r.post("/v1/bequora/links/discover", [more](const SignedInCall &call) {
        QList<QJsonObject> &links = more->links[call.account.userId];
        const QList<QJsonObject> &stories = call.owner.stories;
        QJsonArray found;
        for (qsizetype i = 0; i < stories.size(); ++i)
            for (qsizetype j = i + 1; j < stories.size(); ++j) {
                const QString a = stories.at(i).value("id").toString();
                const QString b = stories.at(j).value("id").toString();
                // Compared as sets, so a pair is recognised whichever story comes first. The
                // link's status is not looked at, so a rejected pair is not proposed again.
                const bool known = std::any_of(links.begin(), links.end(), [&](const QJsonObject &l) {
                    const QSet<QString> pair{l.value("a").toObject().value("id").toString(),
                                             l.value("b").toObject().value("id").toString()};
                    return pair == QSet<QString>{a, b};
                });
                // The known pairs are ruled out first, which spares splitting both texts into
                // words.
                if (known || !belongTogether(stories.at(i), stories.at(j))) continue;
                QJsonObject link{{"id", newId("lnk")},
                                 {"status", "suggested"},
                                 {"a", storyRef(stories.at(i))},
                                 {"b", storyRef(stories.at(j))}};
                links.append(link);
                found.append(link);
            }
        return Reply::json(200, found);
    });
    // Confirms or rejects a link. A rejected link stays in the list with its new status, which is
    // what keeps discover from proposing the pair again.
    r.post("/v1/bequora/links/{id}", [more](const SignedInCall &call) {
        const auto body = call.body();
        if (!body) return bad(kNeedObject);
        if (!body->value("confirm").isBool()) return bad(QStringLiteral("\"confirm\" must be true or false."));
        QJsonObject *link = byId(more->links[call.account.userId], call.param("id"));
        if (!link) return notFound(QStringLiteral("That suggestion is no longer open."));
        link->insert("status", body->value("confirm").toBool() ? "confirmed" : "rejected");
        return Reply::json(200, *link);
    });

    // The interactive persona.
    r.get("/v1/digital-self/v2/status", [more](const SignedInCall &call) {
        const bool active = more->persona[call.account.userId].active;
        return Reply::json(200, QJsonObject{{"state", active ? "active" : "not_consented"}});
    });
    r.get("/v1/bequora/persona/consent", [more](const SignedInCall &call) {
        const PersonaData &p = more->persona[call.account.userId];
        QJsonObject record = p.form;
        record.remove("password");
        // Written after the form's members, so the current state replaces anything the form held
        // under this name.
        record.insert("active", p.active);
        return Reply::json(200, record);
    });
    // Needs no password, because it stores nothing; the same form check as in signing means that a
    // previewed form will not fail that check later.
    r.post("/v1/bequora/persona/consent/preview", [](const SignedInCall &call) {
        const auto body = call.body();
        if (!body) return bad(kNeedObject);
        if (auto refused = badConsentForm(*body)) return *refused;
        return Reply::json(200, QJsonObject{{"statement", consentStatement(call.account, *body)}});
    });
    // Signs the consent. The password comes last among the checks, and nothing is stored until all
    // have passed. Signing again replaces the earlier form.
    r.post("/v1/bequora/persona/consent", [more](const SignedInCall &call) {
        const auto body = call.body();
        if (!body) return bad(kNeedObject);
        if (auto refused = badConsentForm(*body)) return *refused;
        if (!body->value("capacity_affirmed").toBool())
            return bad(QStringLiteral("Confirm that you are making this choice yourself."));
        if (body->value("signature_name").toString().trimmed().isEmpty())
            return bad(QStringLiteral("Type your full name to sign."));
        const auto password = textMember(*body, QStringLiteral("password"));
        if (!password) return Reply::detail(403, QStringLiteral("Enter your password to sign."));
        if (!call.service.checkPassword(call.account, *password))
            return Reply::detail(403, QStringLiteral("That password is not right."));
        PersonaData &p = more->persona[call.account.userId];
        p.form = *body;
        // Taken out at once, so the stored form never holds the password that came with the
        // request.
        p.form.remove("password");
        p.active = true;
        return Reply::json(201, QJsonObject{{"active", true}});
    });
    // Switches the persona off, which makes the chat route refuse. The form stays, and the consent
    // route then shows it with "active" false.
    r.del("/v1/bequora/persona/consent", [more](const SignedInCall &call) {
        more->persona[call.account.userId].active = false;
        return Reply::json(200, QJsonObject{{"active", false}});
    });
    r.post("/v1/bequora/persona/{userId}/chat", [more](const SignedInCall &call) {
        if (call.param("userId") != call.account.userId)
            return Reply::detail(403, QStringLiteral("You can only talk with your own persona."));
        // Consent is looked up on each question, so a withdrawal takes effect with the next one.
        PersonaData &p = more->persona[call.account.userId];
        if (!p.active) return Reply::detail(403, QStringLiteral("The persona is off."));
        const auto body = call.body();
        if (!body) return bad(kNeedObject);
        const QString question = body->value("question").toString().trimmed();
        if (question.isEmpty()) return bad(QStringLiteral("Ask a question."));
        const QString turn = newId(QStringLiteral("turn"));
        // Recorded before the search, so a reply that found nothing can be corrected too.
        p.turns.insert(turn);
        const QList<Passage> found = passagesFor(call.owner, question);
        if (found.isEmpty())
            return Reply::json(200, QJsonObject{{"persona", false},
                                                {"fallback", QJsonObject{{"answer", "Nothing recorded about that."}}},
                                                {"turn_id", turn}});
        QJsonArray sentences;
        // At most three sentences, scored by position only: 0.9, 0.8 and 0.7.
        for (qsizetype i = 0; i < found.size() && i < 3; ++i)
            sentences.append(QJsonObject{
                {"text", found.at(i).quote},
                {"support_tier", 2},
                {"score", 0.9 - 0.1 * double(i)},
                {"support", QJsonArray{QJsonObject{{"passage", found.at(i).quote}, {"title", found.at(i).title}}}}});
        return Reply::json(200, QJsonObject{{"persona", true},
                                            {"sentences", sentences},
                                            {"did_not_record", "I never spoke about how it ended."},
                                            {"turn_id", turn}});
    });
    r.post("/v1/bequora/persona/{userId}/turns/{turnId}/correct", [more](const SignedInCall &call) {
        if (call.param("userId") != call.account.userId)
            return Reply::detail(403, QStringLiteral("You can only correct your own persona."));
        PersonaData &p = more->persona[call.account.userId];
        // Only the ids this account received from the chat route are known, so a correction always
        // belongs to a real reply.
        if (!p.turns.contains(call.param("turnId"))) return notFound(QStringLiteral("That reply is not known."));
        const auto body = call.body();
        if (!body) return bad(kNeedObject);
        p.corrections.append(QJsonObject{{"turn_id", call.param("turnId")}, {"correction", body->value("correction")}});
        return Reply::json(200, QJsonObject{{"ok", true}});
    });
    // The consent map keeps its data in a store of its own, apart from the two above.
    addConsentRoutes(r);
}

} // namespace standin
