// "Your life, in order": the timeline, coverage with the next question and gap
// interviews, and the reconciliation questions.
//
// The timeline is made from the account's stories (each story's year and places) plus
// one imported record; coverage counts the years that have a moment, period by decade
// from the first one; the next question and a gap interview go to the first chapter
// with no story. Reconciliation keeps its pending questions per account here: the first
// scan raises one question about the two oldest dated moments (or a fixed one), a
// dismissal or an answer takes a question off the list, and later scans raise nothing
// new. The area's data lives here, per account, as long as the routes that share it.

#include "routes/chapters.h"
#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QDate>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <memory>

namespace standin {

namespace {

struct Reconciling {
    bool scanned = false;
    QList<QJsonObject> pending;
};

struct LifeData {
    QHash<QString, Reconciling> accounts;
};

const QJsonObject kImported{{"id", "ev_import_1"},
                            {"title", "Registered at the town hall"},
                            {"year_start", 1979},
                            {"place_label", "Town hall"},
                            {"provenance_class", "external"}};

QList<QJsonObject> eventsOf(const Owner &owner) {
    QList<QJsonObject> events;
    for (const QJsonObject &story : owner.stories) {
        QJsonObject e{{"id", QStringLiteral("ev_") + story.value("id").toString()},
                      {"title", story.value("title").toString()},
                      {"provenance_class", "testimony"}};
        if (isWholeNumber(story.value("year"))) e.insert("year_start", story.value("year").toInt());
        const QJsonArray places = story.value("places").toArray();
        if (!places.isEmpty()) e.insert("place_label", places.first().toString());
        const QJsonArray people = story.value("people").toArray();
        if (!people.isEmpty()) e.insert("people", people);
        events << e;
    }
    events << kImported;
    return events;
}

Reply timeline(const SignedInCall &call) {
    QJsonArray out;
    for (const QJsonObject &e : eventsOf(call.owner)) out.append(e);
    return Reply::json(200, out);
}

Reply mediaChanges(const SignedInCall &) { return Reply::json(200, QJsonArray{}); }

QString firstUntoldChapter(const Owner &owner) {
    for (const Chapter &chapter : chapters()) {
        const bool told = std::any_of(owner.stories.begin(), owner.stories.end(), [&](const QJsonObject &s) {
            return s.value("chapter").toString() == QLatin1String(chapter.key);
        });
        if (!told) return QString::fromLatin1(chapter.key);
    }
    return QString::fromLatin1(chapters().front().key);
}

Reply coverage(const SignedInCall &call) {
    QSet<int> years;
    for (const QJsonObject &e : eventsOf(call.owner))
        if (e.contains("year_start")) years.insert(e.value("year_start").toInt());
    const int thisYear = QDate::currentDate().year();
    QJsonObject report{{"gaps", QJsonArray{}}, {"unexplained", QJsonArray{}}};
    QJsonArray periods;
    QJsonArray gaps;
    int first = thisYear;
    if (!years.isEmpty()) {
        first = *std::min_element(years.begin(), years.end());
        report.insert("first_year", first);
        int gapStart = 0;
        for (int start = first - first % 10; start <= thisYear; start += 10) {
            const int end = std::min(start + 9, thisYear);
            int covered = 0;
            for (int y = std::max(start, first); y <= end; ++y)
                if (years.contains(y)) ++covered;
            periods.append(QJsonObject{{"start", start},
                                       {"end", end},
                                       {"covered_years", covered},
                                       {"years", end - std::max(start, first) + 1},
                                       {"events", covered}});
            if (covered == 0 && gapStart == 0) gapStart = start;
            if (covered > 0 && gapStart != 0) {
                gaps.append(QJsonObject{{"start", gapStart},
                                        {"end", start - 1},
                                        {"years", start - gapStart},
                                        {"external_hints", QJsonArray{}}});
                gapStart = 0;
            }
        }
    }
    const int total = years.isEmpty() ? 0 : thisYear - first + 1;
    report.insert("periods", periods);
    report.insert("gaps", gaps);
    report.insert("covered_years", int(years.size()));
    report.insert("total_years", total);
    report.insert("percent_years", total == 0 ? 0 : int(years.size()) * 100 / total);
    QJsonArray chapterList;
    for (const Chapter &chapter : chapters()) {
        const qsizetype stories =
            std::count_if(call.owner.stories.begin(), call.owner.stories.end(), [&](const QJsonObject &s) {
                return s.value("chapter").toString() == QLatin1String(chapter.key);
            });
        chapterList.append(QJsonObject{{"key", chapter.key},
                                       {"label", chapter.label},
                                       {"status", stories >= 2   ? "told"
                                                  : stories == 1 ? "thin"
                                                                 : "untold"},
                                       {"stories", int(stories)}});
    }
    report.insert("chapters", chapterList);
    return Reply::json(200, report);
}

Reply nextQuestion(const SignedInCall &call) {
    const Chapter *chapter = chapterFor(firstUntoldChapter(call.owner));
    if (!chapter || chapter->questions.empty()) return Reply::json(200, QJsonObject{{"question", QJsonValue::Null}});
    return Reply::json(200, QJsonObject{{"question", chapter->questions.front().question}});
}

// The gap interview names only the chapter: the interview screen starts it there.
Reply startGapInterview(const SignedInCall &call) {
    const QString key = firstUntoldChapter(call.owner);
    const Chapter *chapter = chapterFor(key);
    return Reply::json(200, QJsonObject{{"chapter", key}, {"chapter_label", chapter ? chapter->label : ""}});
}

QJsonObject passageOf(const QJsonObject &event, const QString &years) {
    QJsonObject p{{"event_id", event.value("id")},
                  {"title", event.value("title")},
                  {"years", years},
                  {"provenance_class", event.value("provenance_class")}};
    if (event.contains("place_label")) p.insert("place", event.value("place_label"));
    return p;
}

QJsonObject raisedQuestion(const Owner &owner) {
    QList<QJsonObject> dated;
    for (const QJsonObject &e : eventsOf(owner))
        if (e.contains("year_start")) dated << e;
    std::sort(dated.begin(), dated.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value("year_start").toInt() < b.value("year_start").toInt();
    });
    if (dated.size() < 2) {
        dated = {QJsonObject{{"id", "ev_sample_a"}, {"title", "Moving to the coast"}, {"place_label", "the coast"}},
                 kImported};
    }
    const QString year = QString::number(dated.at(1).value("year_start").toInt(1979));
    const bool external = dated.at(0).value("provenance_class") == QJsonValue("external") ||
                          dated.at(1).value("provenance_class") == QJsonValue("external");
    return QJsonObject{{"id", newId("rec")},
                       {"question", QStringLiteral("Where were you in %1?").arg(year)},
                       {"passages", QJsonArray{passageOf(dated.at(0), year), passageOf(dated.at(1), year)}},
                       {"involves_external", external}};
}

} // namespace

void addLifeInOrderRoutes(RouteRegistrar &r) {
    auto data = std::make_shared<LifeData>();
    r.get("/v1/bequora/timeline", timeline);
    r.get("/v1/bequora/timeline/media-changes", mediaChanges);
    r.get("/v1/bequora/coverage", coverage);
    r.get("/v1/bequora/next-question", nextQuestion);
    r.post("/v1/bequora/interviews/next", startGapInterview);

    r.get("/v1/bequora/reconciliations", [data](const SignedInCall &call) {
        QJsonArray out;
        for (const QJsonObject &q : data->accounts[call.account.userId].pending) out.append(q);
        return Reply::json(200, out);
    });
    r.post("/v1/bequora/reconciliations/scan", [data](const SignedInCall &call) {
        Reconciling &mine = data->accounts[call.account.userId];
        int raised = 0;
        if (!mine.scanned) {
            mine.scanned = true;
            mine.pending << raisedQuestion(call.owner);
            raised = 1;
        }
        return Reply::json(200, QJsonObject{{"raised", raised}});
    });
    auto settle = [data](const SignedInCall &call) -> Reply {
        QList<QJsonObject> &pending = data->accounts[call.account.userId].pending;
        const QString id = call.param("id");
        const qsizetype before = pending.size();
        pending.removeIf([&](const QJsonObject &q) { return q.value("id").toString() == id; });
        if (pending.size() == before) return notFound(QStringLiteral("No such question."));
        return Reply::json(200, QJsonObject{{"ok", true}});
    };
    r.post("/v1/bequora/reconciliations/{id}/dismiss", settle);
    r.post("/v1/bequora/reconciliations/{id}/answer", [settle](const SignedInCall &call) -> Reply {
        const MultipartPart *outcome = call.request.part("outcome");
        const MultipartPart *ids = call.request.part("superseded_event_ids");
        if (!outcome || (outcome->body != "resolved" && outcome->body != "ambiguous"))
            return bad(QStringLiteral("The outcome is \"resolved\" or \"ambiguous\"."));
        if (!ids || !QJsonDocument::fromJson(ids->body).isArray())
            return bad(QStringLiteral("superseded_event_ids must be a JSON list."));
        return settle(call);
    });
}

} // namespace standin
