#pragma once
// A story of the teller's own on the stand-in, made the way a user makes one from a
// family quest: a quest with the companion, the teller's memory, "add my part to my
// stories". The companion's share code invites them; they do not contribute.

#include "family/track_c_api.h"
#include "support/run_task.h"

#include <QJsonArray>

namespace testsupport {

inline void tellStory(TrackCApi &teller, TrackCApi &companion, const QString &text,
                      const QString &title = QStringLiteral("Family stories")) {
    const QString code = runTask(companion.myCode()).value("share_code").toString();
    const JsonMap body{
        {"theme", title}, {"kind", "activity"}, {"participants", QJsonArray{QJsonObject{{"share_code", code}}}}};
    const QString quest = runTask(teller.createActivity(body)).value("id").toString();
    runTask(teller.contribute(quest, text, QDateTime::currentDateTimeUtc(), QString(), std::nullopt));
    runTask(teller.groupToMyStory(quest));
}

} // namespace testsupport
