#pragma once
// The stand-in-service program's hold on its state folder (state_folder.h): one
// program at a time serves a state. Two services over one set of state files would
// each write what it holds over what the other wrote, and one of them would lose it.
//
// The lock is an exclusive flock(2) on "<base>.lock" beside the state file (made when
// missing, readable and writable by the user alone; a symbolic link there is refused, not
// followed, and so is a hard link, a file that has another name too, as the holder
// empties and writes the file, which would empty the file of that other name), as the
// device's box store holds its boxes: it belongs to the open file description, so a
// second holder is refused in the same process as in another one, and the kernel lets
// it go when the process ends, however it ends (no stale lock to clean up after a
// kill). The program takes it before it touches anything of the state (its custodian
// key, its port, its files); a program refused it ends at once, having written nothing.
//
// The lock file also says where its holder serves, so that a run can find the service
// already serving the state and use it instead of starting another: once the holder
// listens it writes the one line "listening on http://HOST:PORT\n" into the file (the
// same line it prints). Only the holder writes it: it empties the file when it takes
// the lock (a line left by an earlier holder names a service that is gone) and writes
// the line in one write, so a reader that holds no lock reads an empty file while the
// holder starts, then the whole line. What the file says is only true while the lock is
// held: a reader checks that first (e.g. util-linux `flock -n FILE true` fails).

#include <QString>

#include <memory>

namespace standin {

class StateLock {
public:
    enum class Refusal {
        HeldByAnother, // another holder, in this process or another one, has it
        Failed,        // the file could not be opened (or is a symbolic or hard link) or locked
    };

    // The lock file of the state kept in `statePath`: "<base>.lock" beside it.
    static QString lockPathFor(const QString &statePath);

    // Takes the lock of the state kept in `statePath` without waiting. Null when it is
    // not taken, with why in `refusal` and a message naming the file in `error`; a
    // refusal because another holds it opens the existing file and changes nothing.
    static std::unique_ptr<StateLock> take(const QString &statePath, Refusal *refusal, QString *error);

    ~StateLock(); // lets the lock go (the file stays)
    StateLock(const StateLock &) = delete;
    StateLock &operator=(const StateLock &) = delete;

    const QString &path() const { return m_path; }

    // Says in the lock file that the holder listens on `url` ("http://HOST:PORT"). False,
    // with the reason in `error`, when the file could not be written.
    bool announce(const QString &url, QString *error);

private:
    StateLock(QString path, int fd);

    QString m_path;
    int m_fd = -1;
};

} // namespace standin
