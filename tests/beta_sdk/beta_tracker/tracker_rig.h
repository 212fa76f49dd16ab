#pragma once
// A started engagement tracker for tests: a manual clock, an identity check that passes
// (or not), the fake study server, and the event buffer read back as the server would
// receive it. The buffer's file goes with the rig.

#include "beta_sdk/engagement_tracker.h"
#include "fake_service.h"
#include "platform/clock/clock.h"
#include "support/doubles/manual_clock.h"
#include "support/doubles/test_identity_devices.h"
#include "support/run_task.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <memory>

namespace {

const QDateTime kStart(QDate(2026, 3, 4), QTime(10, 0), QTimeZone::utc());
const QString kVerify = QStringLiteral("/api/v1/beta/facial-verify");
const QString kSessions = QStringLiteral("/api/v1/beta/sessions");

struct Rig {
    platform::ManualClock clock{kStart};
    platform::ScopedService<platform::Clock> scopedClock{clock};
    platform::ScopedService<LocalAuthentication, TestLocalAuthentication> auth;
    platform::ScopedService<SelfieCamera, TestSelfieCamera> camera;
    standin::FakeService fake{standin::FakeService::Fallback::NotFound}; // event batches stay in the buffer
    std::unique_ptr<EngagementTracker> tracker;
    QString databasePath;

    // `sessionOpens`: whether the identity check passes.
    explicit Rig(bool sessionOpens = true) {
        if (!sessionOpens) auth->authenticated = false;
        fake.replyJson("POST", kVerify, 200, QJsonObject{{"verified", true}, {"confidence", 0.9}});
        fake.reply("POST", kSessions, standin::Reply::empty(201));
        tracker = std::make_unique<EngagementTracker>(QUrl(fake.origin()), QStringLiteral("bequora"),
                                                      QStringLiteral("tester-A1B2"));
        // Each recorded event a millisecond after the one before, so that the buffer's
        // time order is the order of recording.
        QObject::connect(tracker.get(), &EngagementTracker::activeSeconds, tracker.get(),
                         [this] { clock.advanceMs(1); });
        testsupport::runTask(tracker->start());
        databasePath = tracker->eventRecorder()->databasePath();
    }
    ~Rig() {
        tracker.reset();
        QFile::remove(databasePath);
    }

    // The stored events, oldest first, as sent.
    QList<QJsonObject> events() {
        QList<QJsonObject> out;
        for (const EngagementEvent &e : testsupport::runTask(tracker->eventRecorder()->readUnsynced()))
            out.append(QJsonDocument::fromJson(e.toJson().toJson()).object());
        return out;
    }
    QStringList types() {
        QStringList out;
        for (const QJsonObject &e : events()) out.append(e.value("event_type").toString());
        return out;
    }
    // Each source with a millisecond between, so that the stored order is the recorded one.
    void fire(const QString &source) {
        clock.advanceMs(1);
        if (source == "tap") tracker->onTap(QPointF(120.5, 48));
        else if (source == "long press") tracker->onLongPress(QPointF(10, 20.25));
        else if (source == "scroll") tracker->onScroll(-12.7);
        else if (source == "key") tracker->onTextInput();
        else if (source == "route") tracker->onRouteChanged(QStringLiteral("/"));
        else if (source == "unnamed route") tracker->onRouteChanged(std::nullopt);
        else if (source == "resumed") tracker->onAppLifecycle(AppLifecycleState::resumed);
        else if (source == "paused") tracker->onAppLifecycle(AppLifecycleState::paused);
        else if (source == "inactive") tracker->onAppLifecycle(AppLifecycleState::inactive);
        else if (source == "hidden") tracker->onAppLifecycle(AppLifecycleState::hidden);
        else qFatal("unknown source %s", qPrintable(source));
    }
};

} // namespace
