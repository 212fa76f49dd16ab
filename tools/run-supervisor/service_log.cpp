#include "service_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace runsupervisor {

namespace {
constexpr char kListening[] = "listening on http://";
}

ServiceLog::ServiceLog() : m_fd(memfd_create("stand-in-service", MFD_CLOEXEC)) {
    if (m_fd < 0) std::fprintf(stderr, "run: cannot keep what the service says: %s\n", std::strerror(errno));
}

ServiceLog::~ServiceLog() {
    if (m_fd >= 0) close(m_fd);
}

void ServiceLog::read() {
    if (m_fd < 0) return;
    char buffer[8192];
    for (;;) {
        const ssize_t got = pread(m_fd, buffer, sizeof buffer, off_t(m_text.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        m_text.append(buffer, size_t(got));
    }
}

std::string ServiceLog::takeNew(bool all) {
    size_t end = m_text.size();
    if (!all) {
        const size_t lastNewline = m_text.rfind('\n');
        end = lastNewline == std::string::npos || lastNewline < m_taken ? m_taken : lastNewline + 1;
    }
    std::string taken = m_text.substr(m_taken, end - m_taken);
    m_taken = end;
    return taken;
}

std::string listeningUrl(const std::string &said, bool whole) {
    size_t line = 0;
    while (line < said.size()) {
        size_t end = said.find('\n', line);
        if (end == std::string::npos) {
            if (!whole) return {};
            end = said.size();
        }
        if (said.compare(line, sizeof kListening - 1, kListening) == 0) {
            const size_t address = line + std::strlen("listening on ");
            const size_t stop = said.find_first_of(" \n", address);
            return said.substr(address, stop - address);
        }
        line = end + 1;
    }
    return {};
}

std::string withoutListeningLines(const std::string &said) {
    std::string kept;
    size_t line = 0;
    while (line < said.size()) {
        size_t end = said.find('\n', line);
        end = end == std::string::npos ? said.size() : end + 1;
        if (said.compare(line, sizeof kListening - 1, kListening) != 0) kept.append(said, line, end - line);
        line = end;
    }
    return kept;
}

} // namespace runsupervisor
