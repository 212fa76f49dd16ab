#include "platform/worker_queue.h"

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

} // namespace platform
