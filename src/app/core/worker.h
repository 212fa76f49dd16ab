#pragma once
// Work that must not hold up the UI thread (encoding and encrypting megabytes, reading
// a large file), run on a thread of its own:
//
//     QCoro::Task<QByteArray> reading = onWorkerThread<QByteArray>([path] { return readWhole(path); });
//     const QByteArray bytes = co_await reading;   // back on the calling thread
//
// `work` gets copies of what it needs and touches no widget and no object of the
// calling thread; its failure is rethrown where the task is awaited. A task whose
// caller went away lets its work end by itself and drops the result; the thread is
// counted until it ends and joined before the process ends (platform::WorkerThreads),
// so that none runs on while static objects are destroyed. Work that must not be cut
// short when the application quits (a write), or that uses an object one thread at a
// time, goes on a WorkerQueue (platform/worker_queue.h) instead, or is held as a
// pending write (LocalStorage::beginWrite) by the task that awaits it.

#include "platform/worker_queue.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>

#include <functional>
#include <utility>

using platform::WorkerQueue;

template <typename T>
QCoro::Task<T> onWorkerThread(std::function<T()> work) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    platform::WorkerThreads::start(
        [promise = std::move(promise), work = std::move(work)] { platform::worker_detail::fulfil(*promise, work); });
    co_return co_await future;
}
