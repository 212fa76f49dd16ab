#pragma once
// Witnesses that what a check must not find has had its chance to happen, instead of a
// fixed wait: the test waits for something that comes after it. (RepliesInFlight, in
// replies_in_flight.h, is the other: every reply the application made has been handled,
// whatever its client; it cannot hold while the test holds a reply back or a request
// hangs, where these can.)
//
// queuedCallsRan(): a call queued now runs after every event posted before it (a
// QTimer::singleShot of no delay, a closed route's waiter, a coroutine resumed by a
// signal it awaited), so once it has run, what those set going without waiting for
// anything else has happened too.
//
// answeredBehind(ask): two requests of the test's own through a web client, one after
// the other, each until its answer came. A client hands its requests to its connections
// in the order they are made and hands their answers on in the order they came, so
// once the second is answered, a request made through that client before them has
// reached the service, and an answer the service wrote to it before them has reached
// the step that awaited it. (Two, because an answer that came while the first was out
// may be handed on right after the first's.) `ask` makes the request: a call on the
// same client, whose answer may be a failure (a path the fake service was not told
// about answers 404), but not one the service holds or leaves unanswered.
//
//     f.closeScreens();
//     QCOMPARE(f.fake.releaseHeld(), 1);
//     QVERIFY(answeredBehind([&] { return f.app->scope->read(trackCApiProvider)->connections(); }));
//     QCOMPARE(f.snackBars(), QStringList{}); // the late answer said nothing
//
// roundTrip(fake, through): answeredBehind for the screens of the keys and messages
// areas, through the client such a screen reads: the keys client on a path of the test's
// own (kKeysRoundTripPath), the story client on its audit (kStoryRoundTripPath, which no
// such screen reads), or both; the fake service answers them. A count of what the screens
// sent leaves these calls out. Fails the test (it throws) when they are not answered.
//
//     h.fake.releaseHeld();                                   // a late reply, its screen gone
//     testsupport::roundTrip(h.fake, testsupport::RoundTripThrough::story);
//     QCOMPARE(h.snackBars(), QStringList{});

#include "fake_service.h"
#include "keys/track_b_api.h"
#include "kit/screen_state.h"
#include "story/bequora_api.h"
#include "support/run_task.h"
#include "support/ui_helpers.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaObject>
#include <QString>

namespace testsupport {

inline bool queuedCallsRan() {
    bool ran = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&ran] { ran = true; }, Qt::QueuedConnection);
    return ui::waitFor([&ran] { return ran; });
}

template <typename Ask>
bool answeredBehind(Ask ask) {
    for (int round = 0; round < 2; ++round) {
        auto asked = ask();
        if (!ui::waitFor([&] { return asked.isReady(); })) return false;
    }
    return true;
}

inline const QString kKeysRoundTripPath = QStringLiteral("/v1/bequora/round-trip");
inline const QString kStoryRoundTripPath = QStringLiteral("/v1/bequora/audit");

enum class RoundTripThrough { keys, story, both };

inline void roundTrip(standin::FakeService &fake, RoundTripThrough through) {
    ui::settle(); // what the last turn posted (an action waiting its turn) goes first
    const bool keys = through != RoundTripThrough::story;
    const bool story = through != RoundTripThrough::keys;
    if (keys) fake.replyJson("GET", kKeysRoundTripPath, 200, QJsonObject{});
    if (story) fake.replyJson("GET", kStoryRoundTripPath, 200, QJsonArray{});
    for (int call = 0; call < 2; ++call) {
        if (keys) runTask(readClient(trackBApiProvider)->get(QStringLiteral("/bequora/round-trip")));
        if (story) runTask(readClient(bequoraApiProvider)->audit());
    }
    ui::settle();
}

} // namespace testsupport
