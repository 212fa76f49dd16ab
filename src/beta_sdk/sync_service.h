#pragma once
// Uploads the buffered events to the study server in batches of at most 200: every
// 60 seconds, and whenever the device reports a connection (any kind but "none").
// One run at a time: a run sends batch after batch until the buffer has no more
// undelivered events or an upload fails; a trigger during a run returns at once.
//
// A batch counts as delivered on any 2xx reply; its rows are then marked, and only
// its own. After a failed upload (another status, no reply, or the marking failing)
// the run waits min(2^failures, 300) seconds (2, 4, ... 256, then 300 each time) and
// ends; the count is reset by the next success. The wait happens inside the run, so
// triggers during it return at once. The wait is a sleeper that tests replace.
//
// The service must outlive its runs (the tracker keeps it for the life of the process).

#include "beta_sdk/event_recorder.h"

#include <QCoroTask>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QObject;
class QTimer;

class SyncService {
public:
    using Sleeper = std::function<QCoro::Task<void>(std::chrono::seconds)>;

    static constexpr std::chrono::seconds kInterval{60};
    static constexpr int kBatchSize = EventRecorder::kReadLimit;
    static constexpr std::chrono::seconds kMaxBackoff{300};

    // `sleeper`: how a back-off waits (a timer by default).
    SyncService(QUrl apiBaseUrl, EventRecorder &recorder, Sleeper sleeper = {});
    ~SyncService();
    SyncService(const SyncService &) = delete;
    SyncService &operator=(const SyncService &) = delete;

    // Starts the 60-second timer and listens to connectivity changes; uploads nothing
    // itself.
    void start();
    // One upload run.
    QCoro::Task<void> sync();
    // A connectivity change: the kinds of connection now available ("wifi",
    // "ethernet", "mobile", ... or "none"). Any kind but "none" starts a run.
    void connectivityChanged(const QStringList &kinds);

    int failureCount() const { return m_failureCount; }
    bool syncing() const { return m_syncing; }

private:
    QCoro::Task<bool> uploadBatch(QList<EngagementEvent> batch);
    QCoro::Task<void> backoff();

    QUrl m_apiBaseUrl;
    EventRecorder &m_recorder;
    Sleeper m_sleeper;
    int m_failureCount = 0;
    bool m_syncing = false;
    std::unique_ptr<QTimer> m_timer;
    std::unique_ptr<QObject> m_connectivity; // the subscription's context
};
