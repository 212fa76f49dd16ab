/*
 * Carries a service's state between memory and a group of files that share one base name. load()
 * restores the accounts first, then the uploads, then the areas, and remembers what each file
 * holds; save() goes through the same files and leaves it to StateFile to skip those whose bytes
 * are unchanged. Uploads are kept apart: m_media lists those whose bytes are on disk, and
 * m_recordsChanged says that their records' file is behind that list. An area is tied to its file
 * by its position in keptAreas(), so that order must stay as it was at load().
 */
#include "state_folder.h"

#include "account_state.h"
#include "saved_form.h"
#include "stand_in_service.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace standin {

namespace {

// The form of an area's file and of the uploads' records; a file of another is not read.
constexpr int kAreaFormat = 1;

// Both the contents to save and the "no file yet" state given to load() are made here, so an
// unused area compares equal byte for byte and gets no file.
QByteArray areaFileBytes(const saved::JsonBodyValue &data) {
    return saved::JsonBody{{"format", kAreaFormat}, {"data", data}}.toIndentedJson(4) + '\n';
}

// Reads an area's file: its "data" goes to `restore`.
StateFile::Restore areaRestore(const std::function<bool(const QJsonValue &)> &restore) {
    return [restore](const QJsonObject &saved, QString *why) {
        // A missing "format" is an undefined value, which also differs from the number, so such a
        // file is refused too.
        if (saved.value("format") != QJsonValue(kAreaFormat)) {
            *why = QStringLiteral("its format is not known");
            return false;
        }
        if (!restore(saved.value("data"))) {
            *why = QStringLiteral("its data is not of the saved form");
            return false;
        }
        return true;
    };
}

QString sha256Hex(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// An upload's id as the stand-in makes them: safe as a file name.
bool isMediaId(const QString &id) {
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_]{1,64}$"));
    return form.match(id).hasMatch();
}

} // namespace

// m_mediaRecords is built from m_base, so m_base must stay declared before it in the class. For
// "/tmp/state.json" the base is "/tmp/state" and the records go to "/tmp/state.media.json".
StateFolder::StateFolder(QString statePath)
    : m_state(statePath, QStringLiteral("the service starts empty")), m_base(basePath(statePath)),
      m_mediaRecords(m_base + QStringLiteral(".media.json"), QStringLiteral("the service starts without uploads")) {}

StateFolder::~StateFolder() = default;

// The 5 is the length of ".json": "state.json" gives "state", while a name without that ending is
// its own base.
QString StateFolder::basePath(const QString &statePath) {
    return statePath.endsWith(QLatin1String(".json")) ? statePath.chopped(5) : statePath;
}

QStringList StateFolder::load(StandInService &service) {
    QStringList warnings;
    const auto note = [&warnings](const QString &warning) {
        if (!warning.isEmpty()) warnings.append(warning);
    };
    note(m_state.load([&service](const QJsonObject &saved, QString *why) { return service.restoreState(saved, why); }));
    // After the accounts: restoring them replaces the whole account state.
    warnings += loadMedia(service);
    m_areas.clear();
    // One entry for each kept area, in the same order: save() pairs the two lists by index.
    for (const KeptArea &area : service.keptAreas()) {
        m_areas.push_back(Area{area.name, StateFile(m_base + QLatin1Char('.') + area.name + QStringLiteral(".json"),
                                                    QStringLiteral("the %1 area starts empty").arg(area.name))});
        // Before it is read, the area holds what it holds with no file.
        note(m_areas.back().file.load(areaRestore(area.restore), areaFileBytes(area.save())));
    }
    return warnings;
}

QStringList StateFolder::loadMedia(StandInService &service) {
    QList<KeptMedia> records;
    QStringList warnings;
    const QString warning = m_mediaRecords.load(areaRestore([&records](const QJsonValue &data) {
                                                    // Filled apart from `records` and moved there only
                                                    // when every id has passed, so one bad record
                                                    // refuses the whole file and no upload is restored.
                                                    QList<KeptMedia> read;
                                                    if (!saved::fromSaved(data, read)) return false;
                                                    QSet<QString> ids;
                                                    for (const KeptMedia &m : read) {
                                                        // The id becomes part of a path below, so its form
                                                        // is checked first; a repeated id would leave two
                                                        // records for one file.
                                                        if (!isMediaId(m.id) || ids.contains(m.id)) return false;
                                                        ids.insert(m.id);
                                                    }
                                                    records = std::move(read);
                                                    return true;
                                                }),
                                                areaFileBytes(saved::toSaved(QList<KeptMedia>())));
    if (!warning.isEmpty()) warnings.append(warning);

    for (const KeptMedia &record : std::as_const(records)) {
        const QString path = m_base + QStringLiteral(".media/") + record.id;
        QFile file(path);
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
        // readAll() does not report a failure itself, so the file's error state is checked as
        // well. The upload is dropped from memory, and m_recordsChanged makes the next save drop
        // its record too.
        if (!file.isOpen() || file.error() != QFileDevice::NoError) {
            warnings.append(
                QStringLiteral("the uploaded file \"%1\" cannot be read (%2): the service goes on without it")
                    .arg(path, file.errorString()));
            m_recordsChanged = true;
            continue;
        }
        file.close();
        // The size is compared first, so a file cut short is found without hashing it.
        if (bytes.size() != record.size || sha256Hex(bytes) != record.sha256) {
            QString reason;
            const std::optional<QString> aside = putAside(path, &reason);
            warnings.append(
                aside
                    ? QStringLiteral("the uploaded file \"%1\" is not used (it is not what was uploaded); it was kept "
                                     "as \"%2\", and the service goes on without it")
                          .arg(path, *aside)
                    : QStringLiteral("the uploaded file \"%1\" is not used (it is not what was uploaded), and it "
                                     "cannot be put aside (%2): the service goes on without it")
                          .arg(path, reason));
            m_recordsChanged = true;
            continue;
        }
        service.accountState().restoreMedia(Media{record.id, record.ownerId, record.kind, record.contentType.toLatin1(),
                                                  record.fileName, bytes, record.url});
        // Only restored uploads are entered here, so that m_media matches what the account state
        // was given; saveMedia() relies on this when it compares the two counts.
        m_media.insert(record.id, record);
    }
    return warnings;
}

// A failed write does not stop the others: each file is tried, and each failure adds its reason.
// The result compares the length of `errors` before and after, since the caller's list may already
// hold entries: from 2 to 3 means one failure here.
bool StateFolder::save(const StandInService &service, QStringList *errors) {
    QString why;
    const qsizetype before = errors->size();
    const auto note = [&](bool saved) {
        if (!saved) errors->append(why);
    };
    // The uploads first: the stories and records that show them are written after.
    note(saveMedia(service, &why));
    note(m_state.save(QJsonDocument(service.saveState()).toJson(QJsonDocument::Indented), &why));
    const QList<KeptArea> &areas = service.keptAreas();
    // An area added after load() has no StateFile, so the shorter of the two lists sets the end.
    for (std::size_t i = 0; i < m_areas.size() && i < std::size_t(areas.size()); ++i)
        note(m_areas[i].file.save(areaFileBytes(areas.at(qsizetype(i)).save()), &why));
    return errors->size() == before;
}

bool StateFolder::saveMedia(const StandInService &service, QString *error) {
    // Without a records' file the next run could not find the bytes again, so uploads then stay in
    // memory and this counts as no error.
    if (!m_mediaRecords.writable()) return true;
    const AccountState &state = *service.sharedAccountState();
    // Uploads are only ever added: the same number means none is new.
    if (state.mediaCount() != m_media.size()) {
        const QString folder = m_base + QStringLiteral(".media");
        // The folder is made with the first upload; after that EEXIST is the normal answer.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            *error = QStringLiteral("cannot make the folder \"%1\": %2").arg(folder, reason);
            return false;
        }
        for (const Media *m : state.allMedia()) {
            if (m_media.contains(m->id)) continue;
            // Uploads written before a failure stay in m_media with m_recordsChanged set, so the
            // next save goes on with the rest and then writes the records.
            if (!replaceFile(folder + QLatin1Char('/') + m->id, m->bytes, error)) return false;
            m_media.insert(m->id, KeptMedia{m->id, m->ownerId, m->kind, QString::fromLatin1(m->contentType),
                                            m->fileName, m->url, m->bytes.size(), sha256Hex(m->bytes)});
            m_recordsChanged = true;
        }
    }
    // The flag is cleared only after a successful write, so records that failed to be written are
    // tried again even when no upload is new.
    if (!m_recordsChanged) return true;
    // QHash gives its values in no fixed order; sorting by id makes equal records give equal
    // bytes, which the comparison in StateFile::save() needs.
    QList<KeptMedia> records = m_media.values();
    std::sort(records.begin(), records.end(), [](const KeptMedia &a, const KeptMedia &b) { return a.id < b.id; });
    if (!m_mediaRecords.save(areaFileBytes(saved::toSaved(records)), error)) return false;
    m_recordsChanged = false;
    return true;
}

} // namespace standin
