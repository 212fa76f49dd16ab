#include "service_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace runsupervisor {

namespace {
constexpr char kListening[] = "listening on http://";
// The size of a page of memory, or a multiple of it.
constexpr off_t kPage = 64 * 1024;
} // namespace

ServiceLog::ServiceLog() : m_fd(memfd_create("stand-in-service", MFD_CLOEXEC)) {
    if (m_fd < 0) std::fprintf(stderr, "run: cannot keep what the service says: %s\n", std::strerror(errno));
}

ServiceLog::~ServiceLog() {
    if (m_fd >= 0) close(m_fd);
}

size_t ServiceLog::read(size_t limit) {
    if (m_fd < 0) return 0;
    const off_t from = m_read;
    size_t total = 0;
    char buffer[8192];
    while (limit == 0 || total < limit) {
        const size_t want = limit == 0 ? sizeof buffer : std::min(sizeof buffer, limit - total);
        const ssize_t got = pread(m_fd, buffer, want, m_read);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        m_pending.append(buffer, size_t(got));
        m_read += got;
        total += size_t(got);
    }
    // What was read is the run's now: the file's pages for it go. The service writes only
    // after what it wrote, so no byte it has yet to write is touched. Only whole pages
    // are freed (a part of one is zeroed), so each hole starts at the page where the last
    // read ended: the page it ended in goes once it is read to its end.
    if (total > 0) {
        const off_t page = from - from % kPage;
        fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, page, m_read - page);
    }
    return total;
}

std::string ServiceLog::takeNew(bool all) {
    size_t end = m_pending.size();
    if (!all) {
        const size_t lastNewline = m_pending.rfind('\n');
        if (lastNewline != std::string::npos) end = lastNewline + 1;
        else if (end <= kChunk) end = 0;
    }
    std::string taken = m_pending.substr(0, end);
    m_pending.erase(0, end);
    // Its capacity goes with it once it is empty, so that a burst is not held for good.
    if (m_pending.empty()) std::string().swap(m_pending);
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
