#pragma once
// The family tests' witness for a check that something did not happen (nothing sent,
// nothing shown for a late reply): the family client has caught up with the service.
//
//     a.fake.releaseHeld();                         // a late reply, its screen gone
//     QVERIFY(family_tests::clientCaughtUp(a));
//     QCOMPARE(a.requestedSnackBars(), QStringList{});
//
// It sends a request of its own (GET /v1/connections/me, kCaughtUpPath) through the
// client every family screen reads (trackCApiProvider) and waits for its answer,
// whatever it says. One client sends its requests in the order they were started and
// hears its replies in the order the service wrote them, so once this answer is in, a
// request a screen started before it has reached the service, and a reply the service
// wrote before it has been handed to the step that awaited it, which has gone on from
// there (shown a failure, stored a value, or dropped it for a screen that closed). A
// check that counts every request the service received leaves this one out
// (requestsBesideCaughtUp).

#include "fake_service.h"
#include "family/track_c_api.h"
#include "kit/screen_state.h"
#include "support/screen_fixture.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace family_tests {

inline const QString kCaughtUpPath = QStringLiteral("/v1/connections/me");

inline QCoro::Task<void> askAndNote(std::shared_ptr<TrackCApi> api, std::shared_ptr<bool> answered) {
    try {
        QCoro::Task<JsonMap> asked = api->myCode();
        co_await asked;
    } catch (...) {
        // A refusal is an answer too: only that it came counts.
    }
    *answered = true;
}

// True once the answer to a request sent now through the family client has come in.
inline bool clientCaughtUp(const testsupport::ScreenFixture &f) {
    // What the turns before posted runs first (a dialog's answer, a reload asked for as
    // a page closed; waitUntil reads its condition only after them), so that a request
    // it starts goes out before this one.
    f.waitUntil([] { return true; });
    const auto answered = std::make_shared<bool>(false);
    askAndNote(readClient(trackCApiProvider), answered); // not awaited: its answer is waited for
    return f.waitUntil([answered] { return *answered; });
}

// Every request the service received, less those clientCaughtUp sent.
inline int requestsBesideCaughtUp(const standin::FakeService &fake) {
    return fake.count() - fake.count("GET", kCaughtUpPath);
}

} // namespace family_tests
