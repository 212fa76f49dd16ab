#include "platform/worker_queue.h"

#include <QCoreApplication>

#include <algorithm>
#include <list>
#include <vector>

namespace platform {

WorkerQueue::~WorkerQueue() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    // The thread serves every job left before it ends.
    if (m_thread.joinable()) m_thread.join();
}

void WorkerQueue::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_lock);
        m_jobs.push_back(std::move(job));
        if (!m_thread.joinable()) m_thread = std::thread([this] { serve(); });
    }
    m_changed.notify_all();
}

void WorkerQueue::serve() {
    m_threadId = std::this_thread::get_id();
    std::unique_lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
        if (m_jobs.empty()) return; // stopping, with nothing left
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_running = true;
        lock.unlock();
        job();         // fulfils its caller's promise, failures included: it throws nothing
        job = nullptr; // what it held goes on this thread, before the queue counts it done
        lock.lock();
        m_running = false;
        m_changed.notify_all();
    }
}

void WorkerQueue::drain() {
    if (isQueueThread()) return; // a job would wait for itself
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_jobs.empty() && !m_running; });
}

bool WorkerQueue::isQueueThread() const { return std::this_thread::get_id() == m_threadId.load(); }

WorkerQueue::Hold WorkerQueue::hold() {
    auto open = std::make_shared<std::promise<void>>();
    post([opened = open->get_future().share()] { opened.wait(); });
    return Hold(this, std::move(open));
}

int WorkerQueue::waiting() {
    std::lock_guard lock(m_lock);
    return int(m_jobs.size());
}

void WorkerQueue::Hold::release() {
    if (!m_open) return;
    m_open->set_value();
    m_open.reset();
}

namespace {

struct WorkerThreadRegistry {
    std::mutex lock;
    std::condition_variable ended;
    std::list<std::thread> threads;        // started and not yet joined
    std::vector<std::thread::id> finished; // of those, the ones whose work ended
    int running = 0;

    ~WorkerThreadRegistry() { WorkerThreads::joinAll(); }

    // Joins the threads whose work ended (each is at most leaving its function).
    void reapFinished(std::unique_lock<std::mutex> &held) {
        std::vector<std::thread> done;
        for (auto it = threads.begin(); it != threads.end();) {
            const auto mark = std::find(finished.begin(), finished.end(), it->get_id());
            if (mark == finished.end()) {
                ++it;
                continue;
            }
            finished.erase(mark);
            done.push_back(std::move(*it));
            it = threads.erase(it);
        }
        held.unlock();
        for (std::thread &t : done) t.join();
        held.lock();
    }
};

WorkerThreadRegistry &workerThreads() {
    static WorkerThreadRegistry registry;
    return registry;
}

void joinWorkerThreadsAtAppEnd() { WorkerThreads::joinAll(); }

} // namespace

void WorkerThreads::start(std::function<void()> work) {
    WorkerThreadRegistry &r = workerThreads(); // made before the first thread, so destroyed after it
    static std::once_flag atAppEnd;
    if (QCoreApplication::instance()) std::call_once(atAppEnd, [] { qAddPostRoutine(joinWorkerThreadsAtAppEnd); });
    std::unique_lock held(r.lock);
    r.reapFinished(held);
    ++r.running;
    r.threads.emplace_back([&r, work = std::move(work)]() mutable {
        work();
        work = nullptr; // what it held goes before the thread counts as ended
        {
            std::lock_guard guard(r.lock);
            --r.running;
            r.finished.push_back(std::this_thread::get_id());
        }
        r.ended.notify_all();
    });
}

bool WorkerThreads::waitAll(std::chrono::milliseconds limit) {
    WorkerThreadRegistry &r = workerThreads();
    std::unique_lock held(r.lock);
    const bool none = r.ended.wait_for(held, limit, [&r] { return r.running == 0; });
    r.reapFinished(held);
    return none;
}

void WorkerThreads::joinAll() {
    WorkerThreadRegistry &r = workerThreads();
    for (;;) {
        std::list<std::thread> all;
        {
            std::lock_guard guard(r.lock);
            if (r.threads.empty()) return;
            all.swap(r.threads);
        }
        std::vector<std::thread::id> ids;
        for (std::thread &t : all) {
            ids.push_back(t.get_id());
            t.join();
        }
        // Each joined thread noted its end before it returned; an id is used again only
        // after its thread was joined, so the marks of these go now.
        std::lock_guard guard(r.lock);
        std::erase_if(r.finished,
                      [&ids](std::thread::id id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); });
    }
}

int WorkerThreads::running() {
    WorkerThreadRegistry &r = workerThreads();
    std::lock_guard guard(r.lock);
    return r.running;
}

} // namespace platform
