#pragma once
// The records of the consent map (where the person's data may flow) and the texts the
// consent screen makes of them. The service keeps the modules (parts of the product and
// outside apps), the pathways between them (consent tokens) and a hash-chained log of
// every decision; it enforces every rule and judges the chain itself. These records only
// read what it sent, leniently: a member that is absent or of another kind gives its
// empty value, so that the screen shows what it can.
//
// A new pathway is asked for with a PathwayGrant body built from what the person chose
// in the pathway dialog (grantBody). The password typed there goes into that body only,
// and only when one was typed; nothing here keeps it.

#include "core/web_client.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

// A module of the map: a part of the product, or an outside app (`external`).
struct ConsentNode {
    QString id;
    QString label;
    QString privacy; // how private the module's data is; empty when absent
    bool enabled = false;
    bool external = false;

    static ConsentNode fromJson(const QJsonObject &record);
};

// A pathway: one module may pass the named kinds of data to another module or to an
// outside app ("external:" and its name).
struct ConsentToken {
    QString id;
    QString source;
    QString destination;
    QStringList categories;
    QString state;     // "dormant" while its condition is not met
    QString effect;    // "deny" for a blocking pathway
    QString condition; // the condition as text (see consent_map::conditionText)
    bool transitive = false;
    std::optional<QString> validUntil; // none: it does not expire

    static ConsentToken fromJson(const QJsonObject &record);
    bool isDormant() const { return state == QLatin1String("dormant"); }
    bool isDeny() const { return effect == QLatin1String("deny"); }
};

struct ConsentMap {
    QList<ConsentNode> nodes;
    QList<ConsentToken> edges;

    static ConsentMap fromJson(const QJsonObject &reply);
    // The label of the first node (outside apps included) with this id; the id itself
    // when no node has it.
    QString label(const QString &id) const;
    // The ids of the product's own modules (nodes that are not outside apps), in order.
    QStringList moduleIds() const;
};

// One consent decision. A `destination` of "*" means every destination.
struct ConsentLogEntry {
    bool granted = false;
    QString kind;
    QString source;
    QString destination;
    QString category;
    QString reason;
    QString at; // ISO-8601

    static ConsentLogEntry fromJson(const QJsonObject &record);
};

// The decisions in the service's order, and the service's verdict on the hash chain.
struct ConsentLog {
    QList<ConsentLogEntry> entries;
    bool valid = false;    // verify.valid: the chain is intact
    QString verifiedCount; // verify.entries, as sent
    QString brokenAt;      // verify.broken_at, as sent

    static ConsentLog fromJson(const QJsonObject &reply);
};

// What the person chose in the pathway dialog.
struct PathwayChoice {
    QString from;
    QString to;
    QString outsideApp; // as typed
    QString kinds;      // as typed: kinds of data separated by commas
    bool transitive = false;
    bool afterRelease = false;
    QString password; // as typed
};
Q_DECLARE_METATYPE(PathwayChoice)

namespace consent_map {

// How many decisions of the log the screen shows (the first ones, in the log's order).
inline constexpr int kShownLogEntries = 50;

// A condition as the service sent it, as text: a text as it is; an object as its
// members "name" (for a member that is true) or "name: value", joined with ", "; a
// list as its elements so written, joined with ", "; absent or null as nothing.
QString conditionText(const QJsonValue &condition);

// The kinds text split at every ",", each part trimmed, empty parts dropped, in order.
QStringList kindsFrom(const QString &text);
// "external:" + the outside app's name trimmed when that is not empty, else `to`.
QString destinationFor(const QString &outsideApp, const QString &to);
// The PathwayGrant body: {"source_module", "destination", "categories", "transitive"},
// then "condition": {"released": true} only when the pathway waits for the release,
// then "password" exactly as typed only when one was typed.
JsonBody grantBody(const PathwayChoice &choice);

// A pathway row's subtitle: the kinds joined with ", "; "waits for: <condition>" when
// dormant; "not passed on" unless transitive; "until <date>" when it expires; all
// joined with " · ".
QString pathwaySubtitle(const ConsentToken &token);
// A decision row's title: "<kind>: <source> → <destination or "all"> · <category>",
// modules by their labels.
QString logTitle(const ConsentMap &map, const ConsentLogEntry &entry);
// A decision row's subtitle: "<reason> · <date>".
QString logSubtitle(const ConsentLogEntry &entry);
// The chain's state beside the "Decision log" heading: " intact (<n> entries)" or
// " chain broken at <where>" (both begin with a blank).
QString verdictText(const ConsentLog &log);

} // namespace consent_map
