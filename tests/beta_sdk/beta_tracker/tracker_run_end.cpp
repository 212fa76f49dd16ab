// An enrolled tester's run that ends as the application's does, started by the tracker's
// test: the tracker is a child of the application object, a session is open (the
// identity check passes), and events are recorded up to the very end. Two bursts of
// taps: the first is being written when the second is recorded, and then
//
//   quit      the application quits in that same turn (its loop ends, main returns);
//   destroy   main returns without a loop ever running: the application object goes
//             without a quit, the tracker with it.
//
// Prints "database <file>" and "recorded <count>", then ends with 0; 2 when no session
// opened.

#include "beta_sdk/engagement_tracker.h"
#include "fake_service.h"
#include "support/doubles/test_identity_devices.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kBurst = 2000;

void burst(EngagementTracker *tracker) {
    for (int i = 0; i < kBurst; ++i) tracker->onTap(QPointF(i % 640, i % 480));
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QString how = app.arguments().value(1);

    platform::ScopedService<LocalAuthentication, TestLocalAuthentication> auth;
    platform::ScopedService<SelfieCamera, TestSelfieCamera> camera;
    standin::FakeService study{standin::FakeService::Fallback::NotFound}; // batches stay in the buffer
    study.replyJson("POST", QStringLiteral("/api/v1/beta/facial-verify"), 200,
                    QJsonObject{{"verified", true}, {"confidence", 0.9}});
    study.reply("POST", QStringLiteral("/api/v1/beta/sessions"), standin::Reply::empty(201));

    auto *tracker =
        new EngagementTracker(QUrl(study.origin()), QStringLiteral("bequora"), QStringLiteral("tester-A1B2"), &app);
    testsupport::runTask(tracker->start());
    if (!tracker->sessionManager()->session()) {
        std::fprintf(stderr, "no session opened\n");
        return 2;
    }
    std::printf("database %s\n", qPrintable(tracker->eventRecorder()->databasePath()));

    burst(tracker);
    if (how == QLatin1String("destroy")) {
        // One turn, so that the first burst's write is handed to the buffer's thread.
        QEventLoop turn;
        QTimer::singleShot(0, &turn, &QEventLoop::quit);
        turn.exec();
        burst(tracker);
        std::printf("recorded %d\n", 2 * kBurst);
        std::fflush(stdout);
        return 0;
    }
    // After the first burst's write was handed over (a zero timer runs after the one
    // the buffer set for it).
    QTimer::singleShot(0, &app, [tracker] {
        burst(tracker);
        std::printf("recorded %d\n", 2 * kBurst);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    return app.exec();
}
