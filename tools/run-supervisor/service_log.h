#pragma once
// What the stand-in service says (its stdout and stderr, in the order it said it), kept
// in an anonymous file in memory that the service writes to and the run reads from.
// Not a pipe: a service whose run has gone (killed outright) writes on into the file,
// where a pipe would end it by SIGPIPE in the middle of its work; and all it wrote is
// there to read once it has ended, however many of its own children still hold the
// file. Nothing of it is left on disk.

#include <string>
#include <sys/types.h>

namespace runsupervisor {

class ServiceLog {
public:
    ServiceLog();
    ~ServiceLog();
    ServiceLog(const ServiceLog &) = delete;
    ServiceLog &operator=(const ServiceLog &) = delete;

    // False when no file could be made (why is said on stderr).
    bool isValid() const { return m_fd >= 0; }
    // The descriptor the service writes to, as its stdout and stderr.
    int fd() const { return m_fd; }

    // Reads what the service wrote since the last read.
    void read();
    // All it said so far.
    const std::string &text() const { return m_text; }
    // What was not taken yet: its whole lines, and with `all` the rest as well (the
    // service has ended).
    std::string takeNew(bool all);

private:
    int m_fd = -1;
    std::string m_text;
    size_t m_taken = 0;
};

// The address in the service's line "listening on http://HOST:PORT", its first; empty
// until it said it. A last line not ended yet counts only when `whole` (the service has
// ended): until then it may still grow.
std::string listeningUrl(const std::string &said, bool whole);

// `said` without the lines that name the address.
std::string withoutListeningLines(const std::string &said);

} // namespace runsupervisor
