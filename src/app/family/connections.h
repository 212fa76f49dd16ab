#pragma once
// The user's connections by share code: family members and friends who exchanged
// their Kestrune codes.
//
// `UserConnection` has two JSON forms: the service's ("user_id", "label", "name",
// "share_code", "kind", "connected_at"; read by fromServer) and the local camelCase
// one kept in the box store (toJson / fromJson). Connections from the service are
// always `connected`; `pending` and `declined` only occur in local copies.
//
// `ConnectionsNotifier` holds the list: first the local copy (connections without a
// user id left out), then, once the refresh it starts right after being built has
// answered, the service's list. A sign-in or sign-out rebuilds it (it watches
// trackCApiProvider). Every successful refresh or removal is written back to the box
// store. A failed refresh leaves the list as it was.
//
//     const QString problem = co_await scope.read(connectionsProvider)->addByCode(code, label, type);
//     if (!problem.isEmpty()) showBequoraError(problem);

#include "platform/state/provider.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>

// `friend` is a C++ keyword: its value is friend_, named "friend" everywhere else.
enum class ConnectionType { family, friend_ };
enum class ConnectionStatus { pending, connected, declined };

// "family" / "friend"; "pending" / "connected" / "declined".
QString connectionTypeName(ConnectionType type);
QString connectionStatusName(ConnectionStatus status);
// "ConnectionType.family", "ConnectionStatus.pending", ...
QString connectionTypeText(ConnectionType type);
QString connectionStatusText(ConnectionStatus status);

struct UserConnection {
    QString id;
    QString userId; // empty: none
    QString name;
    QString kestruneCode;
    QString email; // empty: none
    ConnectionType type = ConnectionType::family;
    ConnectionStatus status = ConnectionStatus::pending;
    QDateTime connectedAt = QDateTime::currentDateTime();

    // A service record: "id", "name" and "share_code" must be texts (FormatError
    // otherwise); the name is "label (name)" when "label" is a non-empty text; "kind"
    // "friend" is a friend, anything else family; "connected_at" as ISO-8601 when
    // present, else now.
    static UserConnection fromServer(const QJsonObject &json);
    // The local form: "id", "name", "kestruneCode" texts, "userId" and "email" texts or
    // null; a "type" or "status" that names no value reads as friend or pending; a
    // "connectedAt" that does not parse fails. FormatError for any of these.
    static UserConnection fromJson(const QJsonObject &json);
    // The eight local keys; empty userId and email as null.
    QJsonObject toJson() const;
};

// The share code rule: `code` upper-cased and trimmed, or empty when the result is not
// "KSTR", then two groups of four of A-Z and 2-9 (no 0 or 1), each hyphen optional.
QString normalisedShareCode(const QString &code);

class ConnectionsNotifier : public platform::Notifier<QList<UserConnection>>,
                            public std::enable_shared_from_this<ConnectionsNotifier> {
public:
    ConnectionsNotifier(platform::ProviderScope &scope, QList<UserConnection> initial);

    // Replaces the list by the service's; a failure leaves it as it was.
    QCoro::Task<void> refresh();
    // Empty on success (the list is then the service's); else the text to show: the
    // format text for a code that breaks the rule (nothing is sent), or the failure's
    // message. Never fails.
    QCoro::Task<QString> addByCode(QString code, QString label, ConnectionType type);
    // A failure of the service reaches the caller and changes nothing.
    QCoro::Task<void> remove(QString id);

    // Starts the refresh after the current event (the provider calls it).
    void start();

private:
    bool current() const;
    void persist();

    QPointer<platform::ProviderScope> m_home;
};

extern const platform::NotifierProvider<ConnectionsNotifier> connectionsProvider;
