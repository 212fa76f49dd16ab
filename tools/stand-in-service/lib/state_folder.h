#pragma once
// Where the stand-in-service program keeps its service's state across runs (its
// --state FILE option), so that what a person made on one run is there on the next:
//
//   FILE (state.json)          the accounts with their salts and password hashes, the
//                              tokens issued and every account's story data
//                              (StandInService::saveState)
//   <base>.<area>.json         each area's own data (StandInService::keptAreas):
//                              {"format": 1, "data": ...} in the form of saved_form.h
//   <base>.media.json          the uploaded files' records (owner, kind, type, name,
//                              URL, size and SHA-256), and
//   <base>.media/<id>          each uploaded file's bytes, a file of its own
//
// all in FILE's folder, <base> being FILE's name without ".json". Each is a StateFile
// (state_file.h): owner-only, replaced whole and atomically, set aside when damaged
// with a warning on the log, its part then starting empty while the others load.
// Beside them, <base>.lock is the program's lock on them (state_lock.h): no second
// program reads or writes them while one serves them.
//
// save() runs after every request, before its reply goes out (StandInServer), and
// writes only the files whose contents changed: an area's file is written once its
// data differs from what the file holds (an area that was never used has no file), an
// uploaded file once, when it arrives (its bytes never go into any JSON), and the
// records' file when an upload was added.

#include "state_file.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace standin {

class StandInService;

class StateFolder {
public:
    explicit StateFolder(QString statePath);
    ~StateFolder();

    const QString &statePath() const { return m_state.path(); }
    // <base>: the state file's path without ".json", which every other file's name starts with.
    static QString basePath(const QString &statePath);

    // Restores `service` (its accounts, its areas' data, its uploads) from the files,
    // before the service takes requests. Returns a warning for each file that was not
    // used (state_file.h), and for each uploaded file that is missing or damaged.
    QStringList load(StandInService &service);

    // Writes what changed since the last save (or was not written then). False when a
    // file could not be written: it keeps its last contents, the next save tries again,
    // and `errors` gets the reason of each such write (which names its file).
    bool save(const StandInService &service, QStringList *errors);

private:
    struct Area {
        QString name;
        StateFile file;
    };
    // An upload's record in the records' file.
    struct KeptMedia {
        QString id;
        QString ownerId;
        QString kind;
        QString contentType;
        QString fileName;
        QString url;
        qint64 size = 0;
        QString sha256; // hex

        template <typename Fields>
        friend void describe(Fields &f, KeptMedia &m) {
            f("id", m.id);
            f("owner_id", m.ownerId);
            f("kind", m.kind);
            f("content_type", m.contentType);
            f("file_name", m.fileName);
            f("url", m.url);
            f("size", m.size);
            f("sha256", m.sha256);
        }
    };

    QStringList loadMedia(StandInService &service);
    bool saveMedia(const StandInService &service, QString *error);

    StateFile m_state;
    QString m_base; // the state file's path without ".json"
    std::vector<Area> m_areas;
    StateFile m_mediaRecords;
    QHash<QString, KeptMedia> m_media; // by id: the uploads whose bytes are kept
    bool m_recordsChanged = false;     // since the records' file was last written
};

} // namespace standin
