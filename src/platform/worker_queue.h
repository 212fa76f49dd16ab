#pragma once
// WorkerQueue: jobs on a thread of their own, one after the other; WorkerThreads: the
// threads of one-off work, none of which outlives the application (see below).

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace platform {

namespace worker_detail {
// Runs `work` into `promise`: its value, or its failure.
template <typename T>
void fulfil(QPromise<T> &promise, const std::function<T()> &work) {
    promise.start();
    try {
        if constexpr (std::is_void_v<T>) work();
        else promise.addResult(work());
    } catch (...) {
        promise.setException(std::current_exception());
    }
    promise.finish();
}
} // namespace worker_detail

// Jobs run one after the other, in the order they were given, on one thread of the
// queue's own: for an object that one thread may use at a time (a box of the local
// store, a database connection), so that two jobs never interleave (two
// read-modify-writes of one list never lose one of them) and a job sees what every job
// given before it did.
//
//     QCoro::Task<void> writing = queue.run<void>([box] { box->put(...); });
//     co_await writing;   // back on the calling thread
//
// A job gets copies of what it needs and touches no widget; its
// failure is rethrown where the task is awaited. A job always runs to its end, also
// when its caller went away (its result is then dropped): drain() waits for every job
// given so far, so that the end of the process cuts none short, and the destructor
// drains before it ends the thread. The thread starts with the first job. Jobs reach
// the thread without Qt's event delivery, so that a queue also drains and ends once the
// application object is gone (Qt then delivers no event to any thread); only the
// awaiting of run()'s task needs the event loop.
class WorkerQueue {
public:
    WorkerQueue() = default;
    ~WorkerQueue();
    WorkerQueue(const WorkerQueue &) = delete;
    WorkerQueue &operator=(const WorkerQueue &) = delete;

    // Gives `work` to the queue at once (when the call is made, not when the task is
    // awaited); the task completes on the calling thread with its value.
    template <typename T>
    QCoro::Task<T> run(std::function<T()> work) {
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        post([promise, work = std::move(work)] { worker_detail::fulfil(*promise, work); });
        co_return co_await future;
    }

    // Runs `work` after the jobs given before it and blocks the calling thread until it
    // ended; its failure is rethrown. Called from a job of this queue, it runs at once.
    template <typename T>
    T runAndWait(std::function<T()> work) {
        if (isQueueThread()) return work();
        std::packaged_task<T()> job(std::move(work));
        std::future<T> result = job.get_future();
        auto shared = std::make_shared<std::packaged_task<T()>>(std::move(job));
        post([shared] { (*shared)(); });
        return result.get();
    }

    // Gives `job` to the queue: it runs after the jobs given before it, on the queue's
    // thread, and must throw nothing.
    void post(std::function<void()> job);

    // Blocks until every job given so far has ended (jobs given meanwhile included).
    void drain();

    // For tests: the jobs given after this call wait until the hold is released (or
    // destroyed), so that a test can look at a caller while its job has not run yet.
    // Release it before anything drains the queue.
    class Hold {
    public:
        Hold(Hold &&) = default;
        Hold &operator=(Hold &&) = delete;
        ~Hold() { release(); }
        void release();
        // How many jobs wait to start (behind the hold, while it holds).
        int waiting() const { return m_queue->waiting(); }

    private:
        friend class WorkerQueue;
        Hold(WorkerQueue *queue, std::shared_ptr<std::promise<void>> open) : m_queue(queue), m_open(std::move(open)) {}
        WorkerQueue *m_queue;
        std::shared_ptr<std::promise<void>> m_open;
    };
    Hold hold();

private:
    int waiting();
    void serve();
    bool isQueueThread() const;

    std::mutex m_lock;
    std::condition_variable m_changed; // a job given or ended, or the queue stopping
    std::deque<std::function<void()>> m_jobs;
    bool m_running = false; // a job runs now
    bool m_stopping = false;
    std::thread m_thread;
    std::atomic<std::thread::id> m_threadId; // set by the thread itself, before its first job
};

// One-off work, each on a thread of its own (core/worker.h's onWorkerThread): its caller
// awaits a result, never the thread, and may be gone before it ends. No such thread
// runs on while the process ends: each is counted here from its start, and every one
// is joined when the application object is destroyed (a Qt post routine: before main()
// returns, so before any static object is destroyed); in a program that never made an
// application object, when this registry (a static object, made before the first
// thread) is destroyed. Work that must not be cut short (a write) goes on a WorkerQueue
// or is waited for where the application quits (LocalStorage::finishPendingWrites).
class WorkerThreads {
public:
    WorkerThreads() = delete;
    // Runs `work` (which must throw nothing) on a new thread, counted until it ends.
    static void start(std::function<void()> work);
    // Waits until no thread started so far runs, at most `limit`, and joins those that
    // ended; true when none runs.
    static bool waitAll(std::chrono::milliseconds limit);
    // Joins every thread started so far, however long they run.
    static void joinAll();
    // How many have started and not yet ended.
    static int running();
};

} // namespace platform
