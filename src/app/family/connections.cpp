/*
 * Reads connection records from the service and the local store and keeps the notifier's list in
 * step with both. The provider seeds the list from the local copy and schedules a refresh; adding
 * by code sends the code and then goes through that same refresh, while a removal drops the entry
 * from the list itself. A refresh and a removal both end in setState and then persist. The
 * coroutines own a reference to the notifier across their waits, and refresh and remove ask
 * current() again afterwards, so that a replaced notifier neither publishes nor saves.
 */
#include "family/connections.h"

#include "core/failures.h"
#include "core/json_read.h"
#include "core/local_storage.h"
#include "family/track_c_api.h"
#include "platform/log/log.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTimer>

namespace {

const QString kConnection = QStringLiteral("The connection");

QString required(const QJsonObject &json, const QString &key) { return requiredText(json, key, kConnection); }

// No value becomes an empty string, which is how UserConnection marks an absent user id or email;
// toJson turns it back into null.
QString textOrNull(const QJsonObject &json, const QString &key) {
    return nullableText(json, key, kConnection).value_or(QString());
}

// Text that does not parse gives an invalid QDateTime, not an error, so each caller has to test
// isValid().
QDateTime isoTime(const QString &text) { return QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs); }

// A local time is written without a zone mark, which isoTime reads back as local; any other time
// is converted to UTC and marked with Z.
QString isoText(const QDateTime &time) {
    if (time.timeSpec() == Qt::LocalTime) return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

const QString kFormatText = QStringLiteral("Invalid code format. Should be KSTR-XXXX-XXXX");

} // namespace

QString connectionTypeName(ConnectionType type) {
    return type == ConnectionType::friend_ ? QStringLiteral("friend") : QStringLiteral("family");
}

QString connectionStatusName(ConnectionStatus status) {
    switch (status) {
    case ConnectionStatus::pending:
        return QStringLiteral("pending");
    case ConnectionStatus::connected:
        return QStringLiteral("connected");
    // Leaves the switch for the shared return below, so that every path returns a text. With no
    // default case, the compiler can warn when a new status is not handled.
    case ConnectionStatus::declined:
        break;
    }
    return QStringLiteral("declined");
}

QString connectionTypeText(ConnectionType type) { return QStringLiteral("ConnectionType.") + connectionTypeName(type); }

QString connectionStatusText(ConnectionStatus status) {
    return QStringLiteral("ConnectionStatus.") + connectionStatusName(status);
}

UserConnection UserConnection::fromServer(const QJsonObject &json) {
    UserConnection c;
    c.id = required(json, QStringLiteral("id"));
    c.userId = textOrNull(json, QStringLiteral("user_id"));
    const QString name = required(json, QStringLiteral("name"));
    // A label "Gran" with the name "Ann Lee" shows as "Gran (Ann Lee)". A label that is empty or
    // no text leaves the plain name.
    const QJsonValue label = json.value(QStringLiteral("label"));
    c.name = label.isString() && !label.toString().isEmpty()
                 ? label.toString() + QStringLiteral(" (") + name + QLatin1Char(')')
                 : name;
    c.kestruneCode = required(json, QStringLiteral("share_code"));
    c.type = json.value(QStringLiteral("kind")).toString() == QLatin1String("friend") ? ConnectionType::friend_
                                                                                      : ConnectionType::family;
    c.status = ConnectionStatus::connected;
    const QJsonValue at = json.value(QStringLiteral("connected_at"));
    // Absent or null keeps the member's default, the moment this record was built. A value that is
    // no text, such as a number, turns into an empty string here and so ends in the FormatError.
    if (!at.isUndefined() && !at.isNull()) {
        const QDateTime t = isoTime(at.toString());
        if (!t.isValid()) throw FormatError(QStringLiteral("The connection's \"connected_at\" is no time."));
        c.connectedAt = t;
    }
    return c;
}

UserConnection UserConnection::fromJson(const QJsonObject &json) {
    UserConnection c;
    c.id = required(json, QStringLiteral("id"));
    c.userId = textOrNull(json, QStringLiteral("userId"));
    c.name = required(json, QStringLiteral("name"));
    c.kestruneCode = required(json, QStringLiteral("kestruneCode"));
    c.email = textOrNull(json, QStringLiteral("email"));
    const QString type = json.value(QStringLiteral("type")).toString();
    // The fallback is the reverse of fromServer's: there all but "friend" is family, here all but
    // "family" is a friend.
    c.type = type == QLatin1String("family") ? ConnectionType::family : ConnectionType::friend_;
    const QString status = json.value(QStringLiteral("status")).toString();
    c.status = status == QLatin1String("connected")  ? ConnectionStatus::connected
               : status == QLatin1String("declined") ? ConnectionStatus::declined
                                                     : ConnectionStatus::pending;
    const QJsonValue at = json.value(QStringLiteral("connectedAt"));
    if (!at.isUndefined() && !at.isNull()) {
        const QDateTime t = isoTime(at.toString());
        if (!t.isValid()) throw FormatError(QStringLiteral("The connection's \"connectedAt\" is no time."));
        c.connectedAt = t;
    }
    return c;
}

// fromJson reads these same keys, so a key renamed here has to change there too, and copies
// already stored would still hold the old one.
QJsonObject UserConnection::toJson() const {
    return QJsonObject{{"id", id},
                       {"userId", userId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(userId)},
                       {"name", name},
                       {"kestruneCode", kestruneCode},
                       {"email", email.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(email)},
                       {"type", connectionTypeName(type)},
                       {"status", connectionStatusName(status)},
                       {"connectedAt", isoText(connectedAt)}};
}

QString normalisedShareCode(const QString &code) {
    static const QRegularExpression rule(QStringLiteral("^KSTR-?[A-Z2-9]{4}-?[A-Z2-9]{4}$"));
    // " kstr-ab2c-d3ef " becomes "KSTR-AB2C-D3EF". Hyphens stay as typed and none are added:
    // "kstrab2cd3ef" passes too, as "KSTRAB2CD3EF".
    const QString c = code.toUpper().trimmed();
    return rule.match(c).hasMatch() ? c : QString();
}

// ---------------------------------------------------------------------------
// The list

ConnectionsNotifier::ConnectionsNotifier(platform::ProviderScope &scope, QList<UserConnection> initial)
    : platform::Notifier<QList<UserConnection>>(std::move(initial)), m_home(&scope) {}

// True only while the scope lives and its provider holds this very object. The QPointer turns null
// with the scope, and comparing addresses rules out a notifier whose place another has taken.
bool ConnectionsNotifier::current() const {
    return m_home && m_home->isCreated(connectionsProvider) && m_home->read(connectionsProvider).get() == this;
}

void ConnectionsNotifier::start() {
    // weak_from_this needs an object already owned by a shared_ptr, so this cannot be called from
    // the constructor. The zero delay lets the provider's builder return first; until then
    // current() could not be true and the refresh would end at once. The weak reference keeps the
    // timer from prolonging the life of a replaced notifier.
    std::weak_ptr<ConnectionsNotifier> weak = weak_from_this();
    QTimer::singleShot(0, m_home.data(), [weak] {
        if (std::shared_ptr<ConnectionsNotifier> self = weak.lock()) self->refresh();
    });
}

QCoro::Task<void> ConnectionsNotifier::refresh() {
    // The coroutine's own reference: the provider may let go of the notifier during the wait, and
    // the members are used after it.
    const std::shared_ptr<ConnectionsNotifier> keep = shared_from_this();
    try {
        if (!current()) co_return;
        const std::shared_ptr<TrackCApi> api = m_home->read(trackCApiProvider);
        const JsonList replies = co_await api->connections();
        // Built whole before it is shown. One record that fromServer rejects throws here, and both
        // the list and the stored copy stay as they were.
        QList<UserConnection> next;
        for (const QJsonObject &reply : replies) next.append(UserConnection::fromServer(reply));
        // A holder replaced while it waited (the sign-in changed) keeps quiet.
        if (!current()) co_return;
        setState(std::move(next));
        persist();
    } catch (const std::exception &e) {
        qCWarning(lcApp, "The connections stay as they were: %s", e.what());
    }
}

QCoro::Task<QString> ConnectionsNotifier::addByCode(QString code, QString label, ConnectionType type) {
    const std::shared_ptr<ConnectionsNotifier> keep = shared_from_this();
    const QString c = normalisedShareCode(code);
    if (c.isEmpty()) co_return kFormatText;
    try {
        if (!m_home) throw StateError(QStringLiteral("The connections are no longer shown."));
        const std::shared_ptr<TrackCApi> api = m_home->read(trackCApiProvider);
        QString sentCode = c;
        QString kind = connectionTypeName(type);
        co_await api->connect(std::move(sentCode), std::move(kind), std::move(label));
        // refresh catches and logs its own failures, so once connect has succeeded the answer is
        // empty even if the reload fails.
        co_await refresh();
    } catch (const AppFailure &failure) {
        // This handler stands before the general one so that the failure's own message() is shown
        // and not its what().
        co_return failure.message();
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return QString();
}

QCoro::Task<void> ConnectionsNotifier::remove(QString id) {
    const std::shared_ptr<ConnectionsNotifier> keep = shared_from_this();
    if (!m_home) co_return;
    const std::shared_ptr<TrackCApi> api = m_home->read(trackCApiProvider);
    // The call takes this copy, because `id` is still needed after the wait to find the entry.
    QString asked = id;
    co_await api->removeConnection(std::move(asked));
    if (!current()) co_return;
    // Read after the wait, so that a refresh which finished meanwhile is not overwritten by an
    // older list.
    QList<UserConnection> next = state();
    next.removeIf([&](const UserConnection &c) { return c.id == id; });
    setState(std::move(next));
    persist();
}

void ConnectionsNotifier::persist() {
    QJsonArray entries = recordsToJson(state());
    // The entries come in as a parameter, not a capture: parameters live in the coroutine's frame,
    // while the lambda object is gone at the end of this statement, before a suspended save
    // resumes. Nobody awaits the task, so it has to catch its own failure.
    [](QJsonArray all) -> QCoro::Task<void> {
        try {
            co_await LocalStorage::saveConnections(std::move(all));
        } catch (const std::exception &e) {
            qCWarning(lcApp, "The connections could not be kept on this device: %s", e.what());
        }
    }(std::move(entries));
}

const platform::NotifierProvider<ConnectionsNotifier>
    connectionsProvider(QStringLiteral("connectionsProvider"), [](platform::Ref &ref) {
        // The value is not kept: watching only ties the rebuild to the API object, which each
        // method reads afresh from the scope.
        ref.watch(trackCApiProvider);
        QList<UserConnection> local;
        for (UserConnection &c : recordsFromJson<UserConnection>(LocalStorage::getConnections()))
            if (!c.userId.isEmpty()) local.append(std::move(c));
        auto notifier = std::make_shared<ConnectionsNotifier>(ref.scope(), std::move(local));
        notifier->start();
        return notifier;
    });
