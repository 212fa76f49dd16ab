#pragma once
// One file in which the stand-in-service program keeps a part of its service's state
// across runs (state_folder.h says which parts and which files). Without the program's
// --state option nothing is written; the tests' FakeService never keeps state.
//
// The file holds secrets of a local test service, so it is written for its owner alone
// (mode 0600) and none of its contents ever goes to the log. Every write replaces it
// whole: the new contents go to a temporary file beside it, which is synced and then
// renamed over it, so that a crash at any moment leaves the old contents or the new.
//
// A file that cannot be read or is not of its saved form is never overwritten: it is
// renamed "<file>.damaged-<UTC time>" (platform/damaged_file.h) and its part of the
// state starts empty; when even the rename fails, that part is kept in memory only for
// this run.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace standin {

class StateFile {
public:
    // Takes the file's JSON object: false, with the reason in `why` (which quotes
    // nothing of the file), when it is not of the saved form; it must then change
    // nothing.
    using Restore = std::function<bool(const QJsonObject &saved, QString *why)>;

    // `loss` ends the log's warning about a damaged file: what starts empty without it
    // ("the service starts empty").
    StateFile(QString path, QString loss);

    const QString &path() const { return m_path; }
    // False once a damaged file could not be set aside: nothing is written to it.
    bool writable() const { return m_writable; }

    // Reads the file and hands it to `restore`, before the service takes requests.
    // Returns what the log should say: empty when the file was read or did not exist,
    // else a warning that names the file, says why it was not read and where it was
    // put aside. When the file was not read, the state it stands for is `absent`:
    // save() writes nothing until it is given other contents.
    QString load(const Restore &restore, const QByteArray &absent = {});

    // Writes `bytes` when they differ from what the file holds. Returns false, with the
    // reason in `error`, when the file could not be replaced (it then keeps its last
    // contents). Writes nothing after load() could not put a damaged file aside.
    bool save(const QByteArray &bytes, QString *error);

private:
    QString setAside(const QString &why);

    QString m_path;
    QString m_loss;
    QByteArray m_saved;     // the file's contents as last read or written
    bool m_writable = true; // false once a damaged file could not be set aside
};

// Replaces the file at `path` with `bytes` as StateFile does (owner-only, synced, then
// renamed over it): for a file that is not JSON.
bool replaceFile(const QString &path, const QByteArray &bytes, QString *error);

// Renames the file at `path` to its damaged-file name (owner-only first). The new
// name, or nothing with the reason in `error`.
std::optional<QString> putAside(const QString &path, QString *error);

} // namespace standin
