#pragma once
// The file in which the stand-in-service program keeps its service's state across runs
// (its --state option): the accounts with their salts and password hashes, the tokens
// issued and every account's story data (StandInService::saveState), so that a device
// signed in on one run is still signed in on the next. Without the option nothing is
// written; the tests' FakeService never keeps state.
//
// The file holds secrets of a local test service, so it is written for its owner alone
// (mode 0600) and none of its contents ever goes to the log. Every write replaces it
// whole: the new state goes to a temporary file beside it, which is synced and then
// renamed over it, so that a crash at any moment leaves the old state or the new one.
//
// A file that cannot be read or is not a saved state is never overwritten: it is
// renamed "<file>.damaged-<UTC time>" (platform/damaged_file.h) and the service starts
// empty; when even the rename fails, the service keeps this run's state in memory only.

#include <QByteArray>
#include <QString>

namespace standin {

class StandInService;

class StateFile {
public:
    explicit StateFile(QString path);

    const QString &path() const { return m_path; }

    // Restores `service` from the file, before the service takes requests. Returns
    // what the log should say: empty when the file was read or did not exist (the
    // service starts empty), else a warning that names the file, says why it was not
    // read and where it was put aside.
    QString load(StandInService &service);

    // Writes the service's state when it differs from what the file holds. Returns
    // false, with the reason in `error`, when the file could not be replaced (it then
    // keeps its last state). Writes nothing after load() could not put a damaged file
    // aside.
    bool save(const StandInService &service, QString *error);

private:
    QString setAside(const QString &why);

    QString m_path;
    QByteArray m_saved;     // the file's contents as last read or written
    bool m_writable = true; // false once a damaged file could not be set aside
};

} // namespace standin
