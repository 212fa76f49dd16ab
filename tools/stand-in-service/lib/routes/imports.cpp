// Imports of outside records and the analysis of media, as "Your life, in order" uses
// them.
//
// Imports: an upload (multipart: "kind", then one or more parts "file") becomes one
// import with records made from what the files hold: a calendar's events (SUMMARY and
// DTSTART of each VEVENT), a family tree's people (NAME of each INDI), a journal's
// entries (one per paragraph, the person's own writing), one record per photo, and one
// per file of any other kind. Records with a date count as moments on the timeline. An
// import can be excluded, its own-writing records put into the stories and taken out
// again, and the import deleted with its records. The imports are kept with the
// account's bequora (Owner), where the timeline reads their dated records.
//
// Media: the associations of one of the account's own uploads hold no "features" until
// it is analysed; an analysis describes the medium, finds two faces (keeping the names
// given to them) and links it to the account's stories: the first story with a year
// "fits", the others by "People in it" when they name people, and an album link that
// says it is not in the story yet. A later analysis tells how a link's kind changed.
//
// The analyses live here, per account, as long as the routes that share them.

#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>

#include <memory>

namespace standin {

namespace {

const QStringList kKinds{"google_takeout", "facebook", "instagram", "photo_library", "journal", "gedcom", "calendar"};

struct ImportsData {
    QHash<QString, QJsonObject> analyses;          // media id → the latest analysis
    QHash<QString, QHash<int, QString>> faceNames; // media id → face index → name
};

struct AreaData {
    QHash<QString, ImportsData> accounts;
};

template <typename Fields>
void describe(Fields &f, ImportsData &d) {
    f("analyses", d.analyses);
    f("face_names", d.faceNames);
}

template <typename Fields>
void describe(Fields &f, AreaData &d) {
    f("accounts", d.accounts);
}

QJsonObject record(const QString &title, const QString &provenance, const QString &occurredAt = {},
                   const QString &place = {}) {
    QJsonObject r{{"id", newId("irec")}, {"title", title}, {"provenance_class", provenance}, {"included", false}};
    if (!occurredAt.isEmpty()) r.insert("occurred_at", occurredAt);
    if (!place.isEmpty()) r.insert("place", place);
    return r;
}

// "20190305" or "20190305T100000Z" as ISO 8601; empty when it is neither.
QString icsDate(const QString &value) {
    static const QRegularExpression form(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})(?:T(\\d{2})(\\d{2})(\\d{2})Z?)?$"));
    const auto m = form.match(value.trimmed());
    if (!m.hasMatch()) return {};
    if (m.captured(4).isEmpty()) return QStringLiteral("%1-%2-%3").arg(m.captured(1), m.captured(2), m.captured(3));
    return QStringLiteral("%1-%2-%3T%4:%5:%6Z")
        .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4), m.captured(5), m.captured(6));
}

QList<QJsonObject> calendarRecords(const QString &text) {
    QList<QJsonObject> out;
    QString summary, start, location;
    bool inEvent = false;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line == QStringLiteral("BEGIN:VEVENT")) {
            inEvent = true;
            summary.clear();
            start.clear();
            location.clear();
        } else if (line == QStringLiteral("END:VEVENT") && inEvent) {
            inEvent = false;
            out << record(summary.isEmpty() ? QStringLiteral("Calendar entry") : summary, "external", icsDate(start),
                          location);
        } else if (inEvent) {
            const QString key = line.section(QLatin1Char(':'), 0, 0).section(QLatin1Char(';'), 0, 0);
            const QString value = line.section(QLatin1Char(':'), 1);
            if (key == QStringLiteral("SUMMARY")) summary = value;
            else if (key == QStringLiteral("DTSTART")) start = value;
            else if (key == QStringLiteral("LOCATION")) location = value;
        }
    }
    return out;
}

QList<QJsonObject> familyTreeRecords(const QString &text) {
    QList<QJsonObject> out;
    static const QRegularExpression name(QStringLiteral("^1 NAME (.+)$"), QRegularExpression::MultilineOption);
    auto it = name.globalMatch(text);
    while (it.hasNext()) {
        const QString person = it.next().captured(1).remove(QLatin1Char('/')).trimmed();
        if (!person.isEmpty()) out << record(person, "external");
    }
    return out;
}

QList<QJsonObject> journalRecords(const QString &text) {
    QList<QJsonObject> out;
    static const QRegularExpression paragraphs(QStringLiteral("\\n\\s*\\n"));
    for (const QString &paragraph : text.split(paragraphs)) {
        const QString entry = paragraph.simplified();
        if (!entry.isEmpty()) out << record(shortened(entry, 80), "subject_authored");
    }
    return out;
}

// The records of one uploaded file of that kind.
QList<QJsonObject> recordsOf(const QString &kind, const MultipartPart &file) {
    const QString text = QString::fromUtf8(file.body);
    QList<QJsonObject> out;
    if (kind == QStringLiteral("calendar")) out = calendarRecords(text);
    else if (kind == QStringLiteral("gedcom")) out = familyTreeRecords(text);
    else if (kind == QStringLiteral("journal") && !file.fileName.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive))
        out = journalRecords(text);
    if (!out.isEmpty()) return out;
    if (kind == QStringLiteral("photo_library")) return {record(file.fileName, "external")};
    return {record(QStringLiteral("From %1").arg(file.fileName), "external")};
}

int momentsIn(const QList<QJsonObject> &records) {
    int n = 0;
    for (const QJsonObject &r : records)
        if (r.contains("occurred_at")) ++n;
    return n;
}

Reply createImport(const SignedInCall &call) {
    const MultipartPart *kindPart = call.request.part("kind");
    const QString kind = kindPart ? QString::fromUtf8(kindPart->body).trimmed() : QString();
    if (!kKinds.contains(kind)) return bad(QStringLiteral("Choose what kind of records these are."));
    QList<const MultipartPart *> files;
    for (const MultipartPart &part : call.request.parts)
        if (part.name == QStringLiteral("file") && part.hasFileName) files << &part;
    if (files.isEmpty()) return bad(QStringLiteral("Add at least one file."));
    for (const MultipartPart *file : files)
        if (file->fileName.contains(QLatin1Char('/')) || file->fileName.contains(QLatin1Char('\\')))
            return bad(QStringLiteral("Send the file's name without its folder."));

    QList<QJsonObject> records;
    for (const MultipartPart *file : files) records << recordsOf(kind, *file);
    QString filename = files.first()->fileName;
    if (files.size() > 1) filename += QStringLiteral(" and %1 more").arg(files.size() - 1);
    const QJsonObject batch{
        {"id", newId("imp")},           {"kind", kind},      {"filename", filename},    {"items", records.size()},
        {"events", momentsIn(records)}, {"excluded", false}, {"created_at", iso(now())}};
    call.owner.imports.prepend(batch);
    call.owner.importRecords.insert(batch.value("id").toString(), records);
    return Reply::json(
        201,
        QJsonObject{{"id", batch.value("id")}, {"items", batch.value("items")}, {"events", batch.value("events")}});
}

// The record with that id among all of an account's imports, or nullptr.
QJsonObject *findRecord(Owner &owner, const QString &id) {
    for (auto it = owner.importRecords.begin(); it != owner.importRecords.end(); ++it)
        if (QJsonObject *r = byId(it.value(), id)) return r;
    return nullptr;
}

Reply setIncluded(const SignedInCall &call, bool included) {
    QJsonObject *r = findRecord(call.owner, call.param("id"));
    if (!r) return notFound(QStringLiteral("No such record."));
    if (r->value("provenance_class") != QJsonValue("subject_authored"))
        return conflict(QStringLiteral("Only your own writing can be added to your stories."));
    r->insert("included", included);
    if (!included) return Reply::empty(204);
    return Reply::json(200, QJsonObject{{"id", r->value("id")}, {"included", true}});
}

// ---- media

QJsonArray facesOf(const QHash<int, QString> &names) {
    QJsonArray faces;
    for (int index = 0; index < 2; ++index) {
        QJsonObject face{{"index", index}};
        if (names.contains(index)) {
            face.insert("person", names.value(index));
            face.insert("confirmed", true);
        } else if (index == 0) {
            face.insert("person", QStringLiteral("Mum")); // a guess until someone names it
        }
        faces.append(face);
    }
    return faces;
}

QJsonArray associationsFor(const Owner &owner, const QJsonObject &previous) {
    QJsonArray out;
    const QJsonObject *dated = nullptr;
    QList<const QJsonObject *> withPeople;
    for (const QJsonObject &story : owner.stories) {
        if (!dated && isWholeNumber(story.value("year"))) dated = &story;
        else if (!story.value("people").toArray().isEmpty()) withPeople << &story;
    }
    if (dated) {
        out.append(QJsonObject{{"kind", "overlap"},
                               {"method", "time_place"},
                               {"events", QJsonArray{QJsonObject{{"title", dated->value("title")},
                                                                 {"year_start", dated->value("year")},
                                                                 {"why", QStringLiteral("Taken the same year")}}}}});
    }
    if (!withPeople.isEmpty()) {
        QJsonArray events;
        for (const QJsonObject *story : withPeople)
            events.append(
                QJsonObject{{"title", story->value("title")}, {"why", QStringLiteral("The same people are in it")}});
        out.append(QJsonObject{{"kind", "conflict"}, {"method", "person"}, {"events", events}});
    }
    out.append(QJsonObject{
        {"kind", "gap"}, {"method", "album"}, {"events", QJsonArray{}}, {"inferred", QJsonObject{{"year", 1968}}}});
    // How each link's kind changed since the analysis before.
    const QJsonArray before = previous.value("associations").toArray();
    for (qsizetype i = 0; i < out.size(); ++i) {
        QJsonObject link = out[i].toObject();
        for (const QJsonValue &old : before) {
            const QJsonObject o = old.toObject();
            if (o.value("method") == link.value("method") && o.value("kind") != link.value("kind"))
                link.insert("previous_kind", o.value("kind"));
        }
        out[i] = link;
    }
    return out;
}

Reply analyze(AreaData &data, const SignedInCall &call) {
    const QString id = call.param("id");
    const Media *media = call.state.ownMedia(call.owner, id);
    if (!media) return notFound(QStringLiteral("No such photo or video."));
    ImportsData &mine = data.accounts[call.account.userId];
    const QString what = media->kind == QStringLiteral("video") ? QStringLiteral("A video") : QStringLiteral("A photo");
    const QJsonObject analysis{
        {"media_id", id},
        {"features",
         QJsonObject{{"description",
                      QStringLiteral("%1 of two people outdoors, in summer light (%2).").arg(what, media->fileName)},
                     {"faces", facesOf(mine.faceNames.value(id))}}},
        {"associations", associationsFor(call.owner, mine.analyses.value(id))},
        {"analysed_at", iso(now())}};
    mine.analyses.insert(id, analysis);
    return Reply::json(200, analysis);
}

Reply associations(AreaData &data, const SignedInCall &call) {
    const QString id = call.param("id");
    if (!call.state.ownMedia(call.owner, id)) return notFound(QStringLiteral("No such photo or video."));
    ImportsData &mine = data.accounts[call.account.userId];
    if (!mine.analyses.contains(id))
        return Reply::json(200, QJsonObject{{"media_id", id}, {"associations", QJsonArray{}}});
    QJsonObject analysis = mine.analyses.value(id);
    QJsonObject features = analysis.value("features").toObject();
    features.insert("faces", facesOf(mine.faceNames.value(id)));
    analysis.insert("features", features);
    return Reply::json(200, analysis);
}

Reply nameFace(AreaData &data, const SignedInCall &call) {
    const QString id = call.param("id");
    if (!call.state.ownMedia(call.owner, id)) return notFound(QStringLiteral("No such photo or video."));
    bool ok = false;
    const int index = call.param("index").toInt(&ok);
    if (!ok || index < 0 || index > 1) return notFound(QStringLiteral("No such face."));
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    const QJsonValue person = body->value("person");
    QHash<int, QString> &names = data.accounts[call.account.userId].faceNames[id];
    if (person.isNull()) names.remove(index);
    else if (person.isString() && !person.toString().trimmed().isEmpty())
        names.insert(index, person.toString().trimmed());
    else return bad(QStringLiteral("person is a name or null."));
    return Reply::json(200, QJsonObject{{"index", index}, {"person", person}});
}

} // namespace

void addImportRoutes(RouteRegistrar &r) {
    auto data = std::make_shared<AreaData>();
    r.keep("imports", data);
    r.get("/v1/bequora/imports", [](const SignedInCall &call) {
        QJsonArray out;
        for (const QJsonObject &b : call.owner.imports) out.append(b);
        return Reply::json(200, out);
    });
    r.post("/v1/bequora/imports", createImport);
    r.get("/v1/bequora/imports/{id}/records", [](const SignedInCall &call) -> Reply {
        const QString id = call.param("id");
        if (!call.owner.importRecords.contains(id)) return notFound(QStringLiteral("No such import."));
        QJsonArray out;
        for (const QJsonObject &rec : call.owner.importRecords.value(id)) out.append(rec);
        return Reply::json(200, out);
    });
    r.post("/v1/bequora/imports/records/{id}/include",
           [](const SignedInCall &call) { return setIncluded(call, true); });
    r.del("/v1/bequora/imports/records/{id}/include",
          [](const SignedInCall &call) { return setIncluded(call, false); });
    r.post("/v1/bequora/imports/{id}/exclude", [](const SignedInCall &call) -> Reply {
        const auto body = call.body();
        if (!body) return bad(kNeedObject);
        if (!body->value("excluded").isBool()) return bad(QStringLiteral("excluded is true or false."));
        QJsonObject *batch = byId(call.owner.imports, call.param("id"));
        if (!batch) return notFound(QStringLiteral("No such import."));
        batch->insert("excluded", body->value("excluded").toBool());
        return Reply::json(200, *batch);
    });
    r.del("/v1/bequora/imports/{id}", [](const SignedInCall &call) -> Reply {
        const QString id = call.param("id");
        const qsizetype before = call.owner.imports.size();
        call.owner.imports.removeIf([&](const QJsonObject &b) { return b.value("id").toString() == id; });
        if (call.owner.imports.size() == before) return notFound(QStringLiteral("No such import."));
        call.owner.importRecords.remove(id);
        return Reply::empty(204);
    });

    r.get("/v1/bequora/media/{id}/associations",
          [data](const SignedInCall &call) { return associations(*data, call); });
    r.post("/v1/bequora/media/{id}/analyze", [data](const SignedInCall &call) { return analyze(*data, call); });
    r.post("/v1/bequora/media/{id}/faces/{index}", [data](const SignedInCall &call) { return nameFace(*data, call); });
}

} // namespace standin
