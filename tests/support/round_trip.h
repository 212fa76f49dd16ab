#pragma once
// The witness for a check that something did not happen (nothing sent, nothing shown for
// a late reply) on the screens of the keys and messages areas: two calls, one after the
// other, through the client such a screen reads: the keys client on a path of the test's
// own (kKeysRoundTripPath), the story client on its audit (kStoryRoundTripPath, which no
// such screen reads). Once the second is answered, every reply the service wrote before
// has reached the screen that awaited it, and what the screen sent before, or on such a
// reply, has reached the service. A count of what the screens sent leaves these calls out.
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

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace testsupport {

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
