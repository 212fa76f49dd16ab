#pragma once
// Work that must not hold up the UI thread (encoding and encrypting megabytes, reading
// a large file), run on a thread of its own:
//
//     QCoro::Task<QByteArray> reading = onWorkerThread<QByteArray>([path] { return readWhole(path); });
//     const QByteArray bytes = co_await reading;   // back on the calling thread
//
// `work` gets copies of what it needs and touches no widget and no object of the
// calling thread; its failure is rethrown where the task is awaited. The thread is not
// joined: a task whose caller went away lets its work end by itself and drops the
// result. Work that must not be cut short when the process ends (a write), or that uses
// an object one thread at a time, goes on a WorkerQueue (platform/worker_queue.h) instead.

#include "platform/worker_queue.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>

#include <functional>
#include <thread>
#include <utility>

using platform::WorkerQueue;

template <typename T>
QCoro::Task<T> onWorkerThread(std::function<T()> work) {
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    std::thread([promise = std::move(promise), work = std::move(work)]() mutable {
        platform::worker_detail::fulfil(promise, work);
    }).detach();
    co_return co_await future;
}
