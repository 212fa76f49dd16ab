// Buffered events per second: bursts of events recorded into the event buffer's SQLite
// file (as a burst of input records them: each burst written in one transaction), and
// reading them back in batches of 200. Each round starts from an empty file; the
// default, 20,000 events, is about what two days of a tester's use leave in the buffer
// (the prune keeps no more): a larger buffer writes more of the ids' index per commit,
// so the rate falls as it grows. The file goes under the current folder (or
// $BENCH_DIR): run it on the disk to be measured.
//
//     bench_beta_buffer [events] [burst] [rounds]

#include "beta_sdk/event_recorder.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QList<EngagementEvent> makeEvents(int n, int offset) {
    QList<EngagementEvent> events;
    events.reserve(n);
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < n; ++i) {
        EngagementEvent e;
        e.id = betarecords::newId();
        e.sessionId = QStringLiteral("bench-session");
        e.type = (i % 3 == 0) ? EngagementEventType::scroll : EngagementEventType::tap;
        e.timestamp = start.addMSecs(offset + i);
        e.screenName = QStringLiteral("/stories");
        e.x = 10.5 + i % 640;
        e.y = 20.25 + i % 480;
        if (e.type == EngagementEventType::scroll) e.durationMs = i % 120;
        events.append(std::move(e));
    }
    return events;
}

QCoro::Task<void> run(int total, int burst, int rounds) {
    const QString base =
        qEnvironmentVariableIsSet("BENCH_DIR") ? qEnvironmentVariable("BENCH_DIR") : QDir::currentPath();
    std::vector<double> rates;
    std::vector<double> readRates;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir dir(QDir(base).filePath(QStringLiteral("bench_beta_buffer-XXXXXX")));
        EventRecorder recorder(dir.filePath(QStringLiteral("beta_events.sqlite")));
        // Open the file first, so that its opening is not timed.
        QStringList none{QStringLiteral("none")};
        co_await recorder.markSynced(std::move(none));
        const QList<EngagementEvent> events = makeEvents(total, 0);

        QElapsedTimer timer;
        timer.start();
        for (int from = 0; from < total; from += burst) {
            std::vector<QCoro::Task<void>> recorded;
            for (int i = from; i < std::min(total, from + burst); ++i)
                recorded.push_back(recorder.record(events.at(i)));
            for (QCoro::Task<void> &t : recorded) co_await std::move(t);
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        rates.push_back(total / seconds);

        timer.restart();
        int read = 0;
        for (;;) {
            const QList<EngagementEvent> batch = co_await recorder.readUnsynced();
            if (batch.isEmpty()) break;
            read += int(batch.size());
            QStringList ids;
            for (const EngagementEvent &e : batch) ids << e.id;
            co_await recorder.markSynced(std::move(ids));
        }
        readRates.push_back(read / (double(timer.nsecsElapsed()) / 1e9));
        std::printf("round %d: %d events recorded in %.3f s (%.0f/s); %d read and marked (%.0f/s)\n", round + 1, total,
                    seconds, rates.back(), read, readRates.back());
    }
    std::sort(rates.begin(), rates.end());
    std::sort(readRates.begin(), readRates.end());
    std::printf("buffered events per second (median of %d, bursts of %d): %.0f\n", rounds, burst,
                rates.at(rates.size() / 2));
    std::printf("read and marked per second (median, batches of %d): %.0f\n", EventRecorder::kReadLimit,
                readRates.at(readRates.size() / 2));
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int total = args.size() > 1 ? args.at(1).toInt() : 20000;
    const int burst = args.size() > 2 ? args.at(2).toInt() : 1000;
    const int rounds = args.size() > 3 ? args.at(3).toInt() : 5;
    QTimer::singleShot(0, [&] {
        QCoro::Task<void> bench = [](int t, int b, int r) -> QCoro::Task<void> {
            co_await run(t, b, r);
            QCoreApplication::quit();
        }(total, burst, rounds);
    });
    return app.exec();
}
