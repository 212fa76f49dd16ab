// "Your life, in order": the timeline, coverage with the next question and gap
// interviews, and the reconciliation questions.
//
// One list of moments feeds all three, so that what one screen saves the others show:
// each story (its year, first place and people), and each dated record of an import
// that is not excluded, minus the moments the person marked simply wrong; in the order
// of their years, undated ones last. Coverage counts the years of the person's own
// moments (imported records are hints, never coverage), period by decade from the
// first one to this year, and lists every period without a story as a gap. The next
// question and a gap interview go to the first chapter with no story.
//
// Reconciliation keeps its pending questions per account here. A scan raises at most
// one question, about a pair of moments not asked about before: two in the same year
// in different places, else the two oldest of the person's own; every passage carries
// its own moment's year. A dismissal or an answer takes the question off the list; an
// answer's "simply wrong" moments leave the timeline.

#include "routes/chapters.h"
#include "routes/record_views.h"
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
#include <optional>

namespace standin {

namespace {

struct Reconciling {
    QSet<QString> asked; // pairs of moments already asked about
    QList<QJsonObject> pending;
};

struct LifeData {
    QHash<QString, Reconciling> accounts;
};

template <typename Fields>
void describe(Fields &f, Reconciling &r) {
    f("asked", r.asked);
    f("pending", r.pending);
}

template <typename Fields>
void describe(Fields &f, LifeData &d) {
    f("accounts", d.accounts);
}

bool isImported(const QJsonObject &event) { return event.value("provenance_class") == QJsonValue("external"); }

// The account's moments, dated ones in the order of their years, then the undated.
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
        if (story.contains("summary")) e.insert("_excerpt", story.value("summary"));
        events << e;
    }
    for (const QJsonObject &batch : owner.imports) {
        if (batch.value("excluded").toBool()) continue;
        for (const QJsonObject &record : owner.importRecords.value(batch.value("id").toString())) {
            const QDate date = QDate::fromString(record.value("occurred_at").toString().left(10), Qt::ISODate);
            if (!date.isValid()) continue;
            QJsonObject e{{"id", QStringLiteral("ev_") + record.value("id").toString()},
                          {"title", record.value("title")},
                          {"year_start", date.year()},
                          {"provenance_class", record.value("provenance_class")}};
            if (record.contains("place")) e.insert("place_label", record.value("place"));
            events << e;
        }
    }
    events.removeIf([&](const QJsonObject &e) { return owner.supersededEvents.contains(e.value("id").toString()); });
    std::stable_sort(events.begin(), events.end(), [](const QJsonObject &a, const QJsonObject &b) {
        const bool aDated = a.contains("year_start"), bDated = b.contains("year_start");
        if (aDated != bDated) return aDated;
        return aDated && a.value("year_start").toInt() < b.value("year_start").toInt();
    });
    return events;
}

Reply timeline(const SignedInCall &call) { return Reply::json(200, publicArray(eventsOf(call.owner))); }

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

// Years a story can stand in: none before 1800, none after this year.
bool countable(int year, int thisYear) { return year >= 1800 && year <= thisYear; }

Reply coverage(const SignedInCall &call) {
    const QList<QJsonObject> events = eventsOf(call.owner);
    const int thisYear = QDate::currentDate().year();
    QSet<int> years; // of the person's own moments
    for (const QJsonObject &e : events) {
        const int year = e.value("year_start").toInt();
        if (!isImported(e) && e.contains("year_start") && countable(year, thisYear)) years.insert(year);
    }
    QJsonObject report{{"percent_years", 0}, {"covered_years", 0}, {"total_years", 0}};
    QJsonArray periods;
    QJsonArray gaps;
    if (!years.isEmpty()) {
        const int first = *std::min_element(years.begin(), years.end());
        const int total = thisYear - first + 1;
        report.insert("percent_years", int(years.size()) * 100 / total);
        report.insert("covered_years", int(years.size()));
        report.insert("total_years", total);
        report.insert("first_year", first);
        for (int decade = first - first % 10; decade <= thisYear; decade += 10) {
            const int start = std::max(decade, first);
            const int end = std::min(decade + 9, thisYear);
            int covered = 0;
            for (int y = start; y <= end; ++y)
                if (years.contains(y)) ++covered;
            int moments = 0;
            QJsonArray hints;
            const QJsonObject *before = nullptr;
            for (const QJsonObject &e : events) {
                if (!e.contains("year_start")) continue;
                const int year = e.value("year_start").toInt();
                if (year >= start && year <= end) {
                    ++moments;
                    if (isImported(e)) hints.append(QJsonObject{{"title", e.value("title")}, {"year", year}});
                } else if (year < start && !isImported(e)) {
                    before = &e; // the latest of the person's own before the period
                }
            }
            periods.append(QJsonObject{{"start", start},
                                       {"end", end},
                                       {"covered_years", covered},
                                       {"years", end - start + 1},
                                       {"events", moments}});
            if (covered > 0) continue;
            QJsonObject gap{{"start", start}, {"end", end}, {"years", end - start + 1}};
            if (before) gap.insert("before", QJsonObject{{"title", before->value("title")}});
            gap.insert("external_hints", hints);
            gaps.append(gap);
        }
    }
    report.insert("periods", periods);
    report.insert("gaps", gaps);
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

// The years of a moment as the timeline shows them: its own year.
QString yearsOf(const QJsonObject &event) { return QString::number(event.value("year_start").toInt()); }

QJsonObject passageOf(const QJsonObject &event) {
    QJsonObject p{{"event_id", event.value("id")},
                  {isImported(event) ? "source_label" : "story_title",
                   isImported(event) ? QJsonValue(QStringLiteral("Imported record")) : event.value("title")},
                  {"title", event.value("title")},
                  {"years", yearsOf(event)},
                  {"provenance_class", event.value("provenance_class")}};
    if (event.contains("place_label")) p.insert("place", event.value("place_label"));
    if (event.contains("_excerpt")) p.insert("excerpt", event.value("_excerpt"));
    return p;
}

QString pairKey(const QJsonObject &a, const QJsonObject &b) {
    QStringList ids{a.value("id").toString(), b.value("id").toString()};
    ids.sort();
    return ids.join(QLatin1Char('|'));
}

// The next question worth asking, about a pair of moments not asked about before:
// two in the same year in different places (one of them the person's own), else the
// two oldest of the person's own. Nothing when no pair is left.
std::optional<QJsonObject> nextDisagreement(const Owner &owner, const QSet<QString> &asked) {
    QList<QJsonObject> dated;
    for (const QJsonObject &e : eventsOf(owner))
        if (e.contains("year_start")) dated << e;
    const auto question = [](const QJsonObject &a, const QJsonObject &b, const QString &text) {
        return QJsonObject{{"id", newId("rec")},
                           {"question", text},
                           {"passages", QJsonArray{passageOf(a), passageOf(b)}},
                           {"involves_external", isImported(a) || isImported(b)},
                           {"_pair", pairKey(a, b)}};
    };
    for (qsizetype i = 0; i < dated.size(); ++i) {
        for (qsizetype j = i + 1; j < dated.size(); ++j) {
            const QJsonObject &a = dated.at(i), &b = dated.at(j);
            const QString placeA = a.value("place_label").toString(), placeB = b.value("place_label").toString();
            if (a.value("year_start") != b.value("year_start") || placeA.isEmpty() || placeB.isEmpty() ||
                placeA.compare(placeB, Qt::CaseInsensitive) == 0 || (isImported(a) && isImported(b)) ||
                asked.contains(pairKey(a, b)))
                continue;
            return question(a, b, QStringLiteral("Where were you in %1?").arg(yearsOf(a)));
        }
    }
    QList<QJsonObject> own;
    for (const QJsonObject &e : dated)
        if (!isImported(e)) own << e;
    if (own.size() < 2 || asked.contains(pairKey(own.at(0), own.at(1)))) return std::nullopt;
    const QJsonObject &a = own.at(0), &b = own.at(1);
    const QString text = a.value("year_start") == b.value("year_start")
                             ? QStringLiteral("Did “%1” and “%2” happen in the same year?")
                             : QStringLiteral("Which came first: “%1” or “%2”?");
    return question(a, b, text.arg(a.value("title").toString(), b.value("title").toString()));
}

} // namespace

void addLifeInOrderRoutes(RouteRegistrar &r) {
    auto data = std::make_shared<LifeData>();
    r.keep("life-in-order", data);
    r.get("/v1/bequora/timeline", timeline);
    r.get("/v1/bequora/timeline/media-changes", mediaChanges);
    r.get("/v1/bequora/coverage", coverage);
    r.get("/v1/bequora/next-question", nextQuestion);
    r.post("/v1/bequora/interviews/next", startGapInterview);

    r.get("/v1/bequora/reconciliations", [data](const SignedInCall &call) {
        return Reply::json(200, publicArray(data->accounts[call.account.userId].pending));
    });
    r.post("/v1/bequora/reconciliations/scan", [data](const SignedInCall &call) {
        Reconciling &mine = data->accounts[call.account.userId];
        const std::optional<QJsonObject> raised = nextDisagreement(call.owner, mine.asked);
        if (raised) {
            mine.asked.insert(raised->value("_pair").toString());
            mine.pending << *raised;
        }
        return Reply::json(200, QJsonObject{{"raised", raised ? 1 : 0}});
    });
    // Takes the question off the pending list and gives it; nothing when there is none.
    auto settle = [data](const SignedInCall &call) -> std::optional<QJsonObject> {
        QList<QJsonObject> &pending = data->accounts[call.account.userId].pending;
        const QString id = call.param("id");
        for (qsizetype i = 0; i < pending.size(); ++i)
            if (pending.at(i).value("id").toString() == id) return pending.takeAt(i);
        return std::nullopt;
    };
    r.post("/v1/bequora/reconciliations/{id}/dismiss", [settle](const SignedInCall &call) -> Reply {
        if (!settle(call)) return notFound(QStringLiteral("No such question."));
        return Reply::json(200, QJsonObject{{"ok", true}});
    });
    r.post("/v1/bequora/reconciliations/{id}/answer", [settle](const SignedInCall &call) -> Reply {
        const MultipartPart *outcome = call.request.part("outcome");
        const MultipartPart *ids = call.request.part("superseded_event_ids");
        if (!outcome || (outcome->body != "resolved" && outcome->body != "ambiguous"))
            return bad(QStringLiteral("The outcome is \"resolved\" or \"ambiguous\"."));
        const QJsonDocument superseded = ids ? QJsonDocument::fromJson(ids->body) : QJsonDocument();
        if (!superseded.isArray()) return bad(QStringLiteral("superseded_event_ids must be a JSON list."));
        const std::optional<QJsonObject> question = settle(call);
        if (!question) return notFound(QStringLiteral("No such question."));
        // Only the person's own passages of this question can be marked simply wrong.
        if (outcome->body == "resolved") {
            for (const QJsonValue &passage : question->value("passages").toArray()) {
                const QJsonObject p = passage.toObject();
                if (!isImported(p) && superseded.array().contains(p.value("event_id")))
                    call.owner.supersededEvents.insert(p.value("event_id").toString());
            }
        }
        return Reply::json(200, QJsonObject{{"ok", true}});
    });
}

} // namespace standin
