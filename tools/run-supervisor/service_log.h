#pragma once
// What the stand-in service says (its stdout and stderr, in the order it said it), kept
// in an anonymous file in memory that the service writes to and the run reads from.
// Not a pipe: a service whose run has gone (killed outright) writes on into the file,
// where a pipe would end it by SIGPIPE in the middle of its work; and all it wrote is
// there to read once it has ended, however many of its own children still hold the
// file. Nothing of it is left on disk.
//
// Memory stays bounded however much the service says: the run keeps only what it has
// read and not shown yet (until the service's address is read at the start, that is all
// the start said), and what it has read is let go of in the file too (its pages are
// punched out; the file's length, a mere offset, goes on growing). A chatty service
// costs the run what it says between two looks, not all it ever said.

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace runsupervisor {

class ServiceLog {
public:
    // How much one read takes at most: the run shows it before it reads on.
    static constexpr size_t kChunk = 64 * 1024;

    ServiceLog();
    ~ServiceLog();
    ServiceLog(const ServiceLog &) = delete;
    ServiceLog &operator=(const ServiceLog &) = delete;

    // False when no file could be made (why is said on stderr).
    bool isValid() const { return m_fd >= 0; }
    // The descriptor the service writes to, as its stdout and stderr.
    int fd() const { return m_fd; }

    // Reads on from where the last read ended, `limit` bytes at most (0: all there is),
    // and lets go of those bytes in the file; how many it read.
    size_t read(size_t limit = 0);
    // What was read and not taken yet.
    const std::string &pending() const { return m_pending; }
    // Takes what was read and not taken yet: its whole lines, and with `all` the rest as
    // well (the service has ended). A line that has not ended yet after kChunk bytes is
    // taken as far as it goes, so that no line holds the run's memory.
    std::string takeNew(bool all);

private:
    int m_fd = -1;
    off_t m_read = 0; // where the next read starts; the file's pages before it are let go of
    std::string m_pending;
};

// The address in the service's line "listening on http://HOST:PORT", its first; empty
// until it said it. A last line not ended yet counts only when `whole` (the service has
// ended): until then it may still grow.
std::string listeningUrl(const std::string &said, bool whole);

// `said` without the lines that name the address.
std::string withoutListeningLines(const std::string &said);

} // namespace runsupervisor
