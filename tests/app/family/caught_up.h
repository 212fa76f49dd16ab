#pragma once
// The family tests' witness for a check that something did not happen (nothing sent,
// nothing shown for a late reply): the family client has caught up with the service.
//
//     a.fake.releaseHeld();                         // a late reply, its screen gone
//     QVERIFY(family_tests::clientCaughtUp(a));
//     QCOMPARE(a.requestedSnackBars(), QStringList{});
//
// It sends requests of its own (GET /v1/connections/me, kCaughtUpPath) through the
// client every family screen reads (trackCApiProvider), one after the other, and waits
// for their answers, whatever they say (support/witnesses.h, answeredBehind): then a
// request a screen started before them has reached the service, and a reply the service
// wrote before them has been handed to the step that awaited it, which has gone on from
// there (shown a failure, stored a value, or dropped it for a screen that closed). A
// check that counts every request the service received leaves these out
// (requestsBesideCaughtUp).

#include "fake_service.h"
#include "family/track_c_api.h"
#include "kit/screen_state.h"
#include "support/screen_fixture.h"
#include "support/witnesses.h"

#include <QString>

namespace family_tests {

inline const QString kCaughtUpPath = QStringLiteral("/v1/connections/me");

// True once two requests sent now through the family client, one after the other, have
// been answered (testsupport::answeredBehind).
inline bool clientCaughtUp(const testsupport::ScreenFixture &f) {
    // What the turns before posted runs first (a dialog's answer, a reload asked for as
    // a page closed; waitUntil reads its condition only after them), so that a request
    // it starts goes out before these.
    f.waitUntil([] { return true; });
    return testsupport::answeredBehind([] { return readClient(trackCApiProvider)->myCode(); });
}

// Every request the service received, less those clientCaughtUp sent.
inline int requestsBesideCaughtUp(const standin::FakeService &fake) {
    return fake.count() - fake.count("GET", kCaughtUpPath);
}

} // namespace family_tests
