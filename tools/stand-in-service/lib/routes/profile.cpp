// Profile and check-in: the owner's settings, status and chapters, and "I'm still here".

#include "routes/chapters.h"
#include "routes/record_views.h"
#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QHash>
#include <QJsonArray>
#include <QStringList>

#include <algorithm>

namespace standin {

namespace {

QJsonObject profileOf(const Owner &o) {
    // Starts from a copy of the stored settings and lays the derived values over it, so a computed
    // key wins over a setting of the same name and the owner's settings stay unchanged.
    QJsonObject p = o.settings;
    p.insert("id", o.userId);
    p.insert("owner_name", o.name);

    QJsonArray chapterList;
    for (const Chapter &c : chapters()) {
        const QString key = QLatin1String(c.key);
        // The stories are gone through once per chapter. A story whose chapter is not in the list
        // is in no chapter's count but still in "story_count", so the chapter counts may add up to
        // less than the total.
        const auto count = std::count_if(o.stories.begin(), o.stories.end(),
                                         [&](const QJsonObject &s) { return s.value("chapter").toString() == key; });
        chapterList.append(QJsonObject{{"key", key},
                                       {"label", QString::fromUtf8(c.label)},
                                       {"hint", QString::fromUtf8(c.hint)},
                                       {"story_count", int(count)}});
    }
    p.insert("chapters", chapterList);
    p.insert("stewards", publicArray(o.stewards));

    // The four known states start at 0 so that they are present even for an owner without
    // messages. Any other status gets its own key, because a missing count reads as 0 before one
    // is added.
    QJsonObject counts{{"draft", 0}, {"sealed", 0}, {"delivered", 0}, {"revoked", 0}};
    for (const QJsonObject &m : o.messages) {
        const QString s = m.value("status").toString();
        counts.insert(s, counts.value(s).toInt() + 1);
    }
    p.insert("message_counts", counts);
    p.insert("story_count", int(o.stories.size()));
    p.insert("status", o.status);
    p.insert("protected", o.isProtected());
    p.insert("status_explanation", statusExplanation(o));
    // Both times are left out while unset, so a reader must expect the key to be missing instead
    // of null.
    if (o.lastCheckin.isValid()) p.insert("last_checkin_at", iso(o.lastCheckin));
    if (o.disputeEndsAt.isValid()) p.insert("dispute_ends_at", iso(o.disputeEndsAt));
    return p;
}

Reply updateProfile(const SignedInCall &call) {
    Owner &o = call.owner;
    const auto body = call.body();
    if (!body) return bad(kNeedObject);
    // Both ends of each range are included: 1 and 3650 days pass, 0 does not.
    static const QHash<QString, QPair<int, int>> dayRanges = {
        {"checkin_interval_days", {1, 3650}},
        {"checkin_grace_days", {1, 3650}},
        {"dispute_window_days", {1, 3650}},
        {"steward_threshold", {2, 5}},
    };
    static const QStringList switches = {"ask_enabled", "journal_feeds_bequora", "stewards_see_schedule"};
    static const QStringList texts = {"pronouns", "intent_statement"};

    // Checked whole before anything changes.
    for (auto it = body->begin(); it != body->end(); ++it) {
        const QString key = it.key();
        const QJsonValue v = it.value();
        if (dayRanges.contains(key)) {
            const auto [lo, hi] = dayRanges.value(key);
            // The whole-number test guards the comparisons, since toInt() does not tell a wrong
            // type apart from a real 0.
            if (!isWholeNumber(v) || v.toInt() < lo || v.toInt() > hi)
                return bad(key == QLatin1String("steward_threshold")
                               ? QStringLiteral("Between 2 and 5 stewards must agree.")
                               : QStringLiteral("\"%1\" must be a whole number of days.").arg(key));
        } else if (switches.contains(key) || key == QLatin1String("paused")) {
            if (!v.isBool()) return bad(QStringLiteral("\"%1\" must be true or false.").arg(key));
        } else if (texts.contains(key)) {
            if (!v.isString()) return bad(QStringLiteral("\"%1\" must be text.").arg(key));
        } else {
            // An unknown key refuses the whole request, so a misspelt setting is reported and not
            // dropped. A new setting must be added to one of the lists above before it can be
            // saved.
            return bad(QStringLiteral("\"%1\" is not a setting.").arg(key));
        }
    }
    // Pausing comes before the other settings because it can still be refused. Saving them first
    // would leave half a request applied when the conflict is returned.
    if (body->contains("paused")) {
        const bool pause = body->value("paused").toBool();
        // Asking for the state already held changes nothing and logs nothing; so does "paused":
        // false while the status is anything but paused.
        if (pause && o.status != QLatin1String("paused")) {
            if (o.status != QLatin1String("active") && o.status != QLatin1String("checkin_overdue"))
                return conflict(QStringLiteral("Your bequora cannot be paused while it is %1.")
                                    .arg(statusLabel(o.status).toLower()));
            o.status = QStringLiteral("paused");
            o.log(o.name, QStringLiteral("paused"));
        } else if (!pause && o.status == QLatin1String("paused")) {
            o.status = QStringLiteral("active");
            // Resuming counts as a check-in. Otherwise the last one would still date from before
            // the pause.
            o.lastCheckin = now();
            o.log(o.name, QStringLiteral("resumed"));
        }
    }
    bool changed = false;
    for (auto it = body->begin(); it != body->end(); ++it) {
        // Pausing lives in the status, so it must not be stored as a setting as well.
        if (it.key() == QLatin1String("paused")) continue;
        QJsonValue v = it.value();
        // Trimmed before the comparison, so spaces added around an unchanged text do not count as
        // a change.
        if (it.key() == QLatin1String("pronouns") || it.key() == QLatin1String("intent_statement"))
            v = v.toString().trimmed();
        if (o.settings.value(it.key()) != v) changed = true;
        o.settings.insert(it.key(), v);
    }
    // One entry is logged per request, however many settings changed, and none when the values
    // sent equal those held. Pausing and resuming have logged their own entry by then.
    if (changed)
        o.log(o.name, body->contains("intent_statement") ? QStringLiteral("wishes_updated")
                                                         : QStringLiteral("settings_changed"));
    return Reply::json(200, profileOf(o));
}

Reply checkin(const SignedInCall &call) {
    Owner &o = call.owner;
    // Read before anything changes, because the status may be overwritten below while the notice
    // still depends on the old one.
    const QString before = o.status;
    o.lastCheckin = now();
    QString notice = QStringLiteral("Checked in. Thank you — your next check-in is due within %1 days.")
                         .arg(o.setting("checkin_interval_days"));
    // Only these states go back to active. A paused owner who checks in gets a new check-in time
    // but stays paused.
    static const QStringList cancellable = {"checkin_overdue", "verification", "dispute_window", "disputed"};
    if (cancellable.contains(before)) {
        o.status = QStringLiteral("active");
        // Names and deadline are dropped together with the status, so that a later report starts
        // from nothing. The empty date is invalid, which makes profileOf leave out
        // "dispute_ends_at".
        o.reporters.clear();
        o.objectors.clear();
        o.disputeEndsAt = {};
        // An overdue check-in is not treated as a report, so it keeps the ordinary notice; the
        // other three states get the one about the cancelled report.
        if (before != QLatin1String("checkin_overdue"))
            notice = QStringLiteral(
                "Welcome back. The report about you has been cancelled and your stewards have been told.");
    }
    o.log(o.name, QStringLiteral("checked_in"));
    return Reply::json(200,
                       QJsonObject{{"notice", notice}, {"last_checkin_at", iso(o.lastCheckin)}, {"status", o.status}});
}

Reply profile(const SignedInCall &call) { return Reply::json(200, profileOf(call.owner)); }

} // namespace

void addProfileRoutes(RouteRegistrar &r) {
    r.get("/v1/bequora/profile", profile);
    r.put("/v1/bequora/profile", updateProfile);
    r.post("/v1/bequora/checkin", checkin);
}

} // namespace standin
