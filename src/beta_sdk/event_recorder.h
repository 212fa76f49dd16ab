#pragma once
// The local buffer of recorded events: an SQLite file, "beta_events.sqlite" in the
// application's data folder, with one table, event_buffer (id, session_id, event_type,
// timestamp, screen_name, x, y, duration_ms, metadata_json, synced). Rows stay until
// they are two days old, delivered or not; the upload service reads the undelivered
// ones in time order and marks those the server took.
//
// The database is opened on first use and runs its statements one at a time, in the
// order they were issued, on a thread of its own, so that no write waits on the disk
// in the UI thread. Events recorded in the same turn of the event loop go in together,
// in one transaction (a burst of scroll updates costs one commit, not one per event);
// a statement issued after them runs after they are in. An event whose id is already
// stored is ignored. The file is readable by the user alone.
//
// The buffer's thread takes its statements from a queue of its own
// (platform/worker_queue.h), not from Qt's event delivery, so that close() (and the
// destructor) can always finish the work issued before them and end the thread, even
// once the application object is gone (from then on Qt delivers no event to any
// thread). The application closes the buffer
// while it still exists (the tracker does so when the application quits), so that the
// calls waiting for the last write resume before the process ends.
//
// Failures (a folder that cannot be made, a file that does not open, a statement
// that fails) fail the call that met them; the buffer stays usable for later calls.
// After close() every call fails with "The event buffer is closed.".

#include "beta_sdk/beta_models.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QTimer;

class EventRecorder {
public:
    static constexpr int kReadLimit = 200;
    static constexpr std::chrono::seconds kPruneInterval{1800};
    static constexpr std::chrono::seconds kKeepFor{172800};

    // `databasePath`: the buffer's file; empty: "beta_events.sqlite" in the
    // application's data folder.
    explicit EventRecorder(QString databasePath = {});
    // As close().
    ~EventRecorder();
    EventRecorder(const EventRecorder &) = delete;
    EventRecorder &operator=(const EventRecorder &) = delete;

    // Starts pruning every 1800 seconds (the first prune 1800 seconds from now).
    void start();
    // Stores the event; complete once it is in the file.
    QCoro::Task<void> record(EngagementEvent event);
    // The oldest undelivered events, at most 200, in time order.
    QCoro::Task<QList<EngagementEvent>> readUnsynced();
    // Marks the events as delivered; an empty list touches nothing.
    QCoro::Task<void> markSynced(QStringList ids);
    // Deletes every row whose time lies more than two days (172 800 s) before now.
    QCoro::Task<void> prune();

    // Writes the events recorded so far, waits for every statement issued before,
    // closes the file and ends the buffer's thread; the calls waiting for those writes
    // resume before it returns. Stops the pruning. Later calls do nothing.
    void close();
    bool isClosed() const;

    // The buffer's file.
    QString databasePath() const;

private:
    struct Shared;
    void flushPending();

    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QTimer> m_pruneTimer;
};
