#include "memories/memory_list.h"

#include "core/failures.h"
#include "core/json_read.h"
#include "core/local_storage.h"
#include "memories/api_client.h"
#include "memories/memory_media.h"
#include "platform/http/http_client.h"
#include "platform/log/log.h"
#include "signin/auth_state.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace {

using List = platform::AsyncValue<QList<Memory>>;

bool isUnsynced(const JsonBody &entry) {
    const QJsonValue synced = entry.value(QStringLiteral("synced"));
    return synced.isBool() && !synced.toBool();
}

// Newest first; memories of the same time keep their order.
QList<Memory> newestFirst(QList<Memory> memories) {
    std::stable_sort(memories.begin(), memories.end(),
                     [](const Memory &a, const Memory &b) { return a.createdAt > b.createdAt; });
    return memories;
}

QString lowerText(const QJsonValue &value) {
    if (value.isUndefined() || value.isNull()) return QString();
    if (value.isString()) return value.toString().toLower();
    if (value.isDouble()) return QString::number(value.toDouble()).toLower();
    if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

// The member of a memory kept on this device after a create that the service may have
// taken all the same: when the request was sent (UTC). Only a create whose request went
// out whole and whose answer never came (its time-out, a connection reset after it was
// sent, the window closed while it was out), or whose answer said it was taken without
// a memory this device could read, carries it.
constexpr auto kSentAt = "sent_at";

// Whether the service may hold a memory whose create failed with `failure`: the request
// went out and no answer said otherwise. One that never went out (no connection, the
// host not found, a TLS failure, a connect time-out) cannot have been taken, and one the
// service answered with a failing status was refused.
bool mayHaveBeenTaken(const platform::http::HttpFailure &failure) {
    return failure.requestSent() && failure.kind() != platform::http::FailureKind::BadResponse;
}

// Time between this device's clock and the service's that a match still allows.
constexpr qint64 kClockSlackSeconds = 2 * 60;

// The longest a create could have been out before this device gave up on it: the
// client's connect and receive time-outs (and its send time-out when it has one). A
// record the service made after that cannot be the one this device sent.
qint64 requestLifetimeSeconds() {
    const ClientTimeouts &limits = ApiClient::kTimeouts;
    return std::chrono::duration_cast<std::chrono::seconds>(limits.connect + limits.send + limits.receive).count();
}

// What a memory says, without what the service or this device gave it (its id, owner,
// time and state): two records of the same saving say the same.
QByteArray sayingOf(const JsonBody &record) {
    const JsonBody written = Memory::fromJson(record).toJson();
    JsonBody out;
    for (const JsonBody::Member &member : written.members())
        if (member.first != QLatin1String("id") && member.first != QLatin1String("user_id") &&
            member.first != QLatin1String("created_at") && member.first != QLatin1String("synced"))
            out.insert(member.first, member.second);
    return out.toJson();
}

// Whether a memory says something a person wrote for it: its words, its place or its
// tags. A photo, voice or video memory without them says only its type and that its
// file waits ({type, media_url}), as every other such memory of the same minutes does,
// another device's among them, whose file is not here to compare.
bool saysSomethingOfItsOwn(const JsonBody &record) {
    const Memory memory = Memory::fromJson(record);
    const auto written = [](const std::optional<QString> &text) { return text && !text->trimmed().isEmpty(); };
    return written(memory.contentText) || written(memory.location) || !memory.tags.isEmpty();
}

// The bytes of the file kept here for memory `id`, if it has one.
std::optional<QByteArray> keptBytesOf(const QString &id) {
    const std::optional<QString> path = memory_media::fileOf(id);
    if (!path) return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll();
}

// Whether the page's record `entry` can be the create of `kept` (a memory kept here
// after its create failed) that the service took after all: new to this device, saying
// the same, made by the service while that request could still have been out (from
// shortly before "sent_at" to its time-outs after, with the clocks' slack), and not
// holding another file here than the one kept for it.
bool canBeItsCreate(const JsonBody &kept, const QDateTime &sent, const QByteArray &saying, const JsonBody &entry,
                    const QSet<QString> &knownIds) {
    const QString servedId = entry.value(QStringLiteral("id")).toString();
    if (servedId.isEmpty() || knownIds.contains(servedId)) return false;
    try {
        const Memory candidate = Memory::fromJson(entry);
        if (candidate.createdAt < sent.addSecs(-kClockSlackSeconds) ||
            candidate.createdAt > sent.addSecs(requestLifetimeSeconds() + kClockSlackSeconds))
            return false;
        if (sayingOf(entry) != saying) return false;
    } catch (const std::exception &) {
        return false;
    }
    const std::optional<QByteArray> servedFile = keptBytesOf(servedId);
    if (!servedFile) return true;
    return keptBytesOf(kept.value(QStringLiteral("id")).toString()) == servedFile;
}

// The memories kept here after their create failed (`local`, the local copy) that the
// service took after all, each with the index of its record in `page`: a pair is taken
// only when that memory says something of its own, fits that record alone and the
// record that memory alone (canBeItsCreate). Where it is in doubt (a memory that says
// nothing of its own, two records of the page, or two memories kept here, that fit),
// nothing is taken and both are shown: seen twice is better than lost.
QHash<QString, qsizetype> takenAfterAll(const JsonBodyList &local, const QList<JsonBody> &page,
                                        const QSet<QString> &knownIds) {
    QHash<QString, QList<qsizetype>> fitsOfKept;
    QHash<qsizetype, int> keptFitting;
    for (const JsonBodyValue &value : local.values()) {
        const JsonBody &kept = *value.body();
        if (!isUnsynced(kept)) continue;
        const QDateTime sent = QDateTime::fromString(kept.value(QLatin1String(kSentAt)).toString(), Qt::ISODateWithMs);
        if (!sent.isValid()) continue;
        QByteArray saying;
        try {
            if (!saysSomethingOfItsOwn(kept)) continue;
            saying = sayingOf(kept);
        } catch (const std::exception &) {
            continue;
        }
        QList<qsizetype> fits;
        for (qsizetype i = 0; i < page.size(); ++i)
            if (canBeItsCreate(kept, sent, saying, page.at(i), knownIds)) fits << i;
        for (const qsizetype i : std::as_const(fits)) ++keptFitting[i];
        fitsOfKept.insert(kept.value(QStringLiteral("id")).toString(), fits);
    }
    QHash<QString, qsizetype> taken;
    for (auto it = fitsOfKept.cbegin(); it != fitsOfKept.cend(); ++it)
        if (it.value().size() == 1 && keptFitting.value(it.value().first()) == 1)
            taken.insert(it.key(), it.value().first());
    return taken;
}

} // namespace

MemoryListNotifier::MemoryListNotifier(platform::ProviderScope &scope, std::optional<QString> account)
    : m_home(&scope), m_account(std::move(account)) {}

bool MemoryListNotifier::ownsLocalCopy() const { return LocalStorage::account() == m_account; }

void MemoryListNotifier::requireLocalCopy() const {
    // With nobody signed in, the local store's own writers say so.
    const std::optional<QString> open = LocalStorage::account();
    if (open && open != m_account)
        throw StateError(QStringLiteral("Another account signed in meanwhile; this device's copy was left alone"));
}

JsonBodyList MemoryListNotifier::localCopy() const {
    if (!ownsLocalCopy()) return {};
    return LocalStorage::getMemories();
}

void MemoryListNotifier::start() {
    std::weak_ptr<MemoryListNotifier> weak = weak_from_this();
    QTimer::singleShot(0, m_home.data(), [weak] {
        if (std::shared_ptr<MemoryListNotifier> self = weak.lock()) self->refresh();
    });
}

QCoro::Task<void> MemoryListNotifier::refresh(std::optional<QString> type) {
    const std::shared_ptr<MemoryListNotifier> keep = shared_from_this();
    setState(List::loading());
    List next;
    try {
        QList<Memory> fetched = co_await fetch(std::move(type));
        next = List::of(newestFirst(std::move(fetched)));
    } catch (const std::exception &) {
        next = List::failedWith(std::current_exception());
    }
    if (!alive() || !ownsLocalCopy()) co_return; // (a holder of another account's list is dropped)
    setState(std::move(next));
}

QCoro::Task<QList<Memory>> MemoryListNotifier::fetch(std::optional<QString> type) {
    // Creates and deletes that overlap this fetch are noted for its merge; a delete
    // still out when it starts may not have reached the service before the page.
    const auto overlap = std::make_shared<Overlap>();
    overlap->deleted = m_deleting;
    m_openFetches.append(overlap);
    const auto closed = qScopeGuard([this, overlap] { m_openFetches.removeOne(overlap); });
    try {
        if (!alive()) throw std::runtime_error("no scope");
        const std::shared_ptr<ApiClient> api = m_home->read(apiClientProvider);
        std::optional<QString> asked = type;
        const QList<JsonBody> page = co_await api->getMemories(std::move(asked));
        // Another account signed in meanwhile: its copy is none of this list's business.
        if (!ownsLocalCopy()) co_return QList<Memory>();
        QList<Memory> fetched;
        JsonBodyList pageEntries;
        QSet<QString> pageIds;
        for (const JsonBody &entry : page) {
            if (overlap->deleted.contains(entry.value(QStringLiteral("id")).toString())) continue;
            fetched.append(Memory::fromJson(entry));
            pageEntries.append(entry);
            pageIds.insert(fetched.last().id);
        }
        // Merge: unsynced local memories stay in front, memories of other types stay
        // behind the page; everything else of the local copy is the page's to say.
        JsonBodyList front;
        JsonBodyList back;
        QList<Memory> shownFront;
        const JsonBodyList local = localCopy();
        QSet<QString> knownIds;
        for (const JsonBodyValue &value : local.values())
            knownIds.insert(value.body()->value(QStringLiteral("id")).toString());
        const QHash<QString, qsizetype> taken = takenAfterAll(local, page, knownIds);
        for (const JsonBodyValue &value : local.values()) {
            const JsonBody &entry = *value.body();
            const QString id = entry.value(QStringLiteral("id")).toString();
            if (pageIds.contains(id) || overlap->deleted.contains(id)) continue;
            if (const auto served = taken.constFind(id); served != taken.cend()) {
                // Shown once: as the service's record, with the file it kept here.
                memory_media::moveFilesOf(id, page.at(*served).value(QStringLiteral("id")).toString());
                continue;
            }
            const QJsonValue kind = entry.value(QStringLiteral("type"));
            const QString entryType = kind.isString() ? kind.toString() : QStringLiteral("text");
            const bool sameType = !type || entryType == *type;
            // Created on the service after the page was made: kept like an unsynced one.
            if (isUnsynced(entry) || overlap->created.contains(id)) {
                front.append(entry);
                if (sameType) shownFront.append(Memory::fromJson(entry));
            } else if (!sameType) {
                back.append(entry);
            }
        }
        JsonBodyList merged = front;
        for (const JsonBodyValue &entry : pageEntries.values()) merged.append(entry);
        for (const JsonBodyValue &entry : back.values()) merged.append(entry);
        co_await LocalStorage::saveMemories(std::move(merged));
        // The page's list itself when nothing goes in front (no copy of thousands).
        if (shownFront.isEmpty()) co_return fetched;
        shownFront.append(fetched);
        co_return shownFront;
    } catch (const std::exception &e) {
        qCWarning(lcApp, "The memory list is shown from the local copy: %s", e.what());
    }
    QList<Memory> stored;
    const JsonBodyList local = localCopy();
    for (const JsonBodyValue &entry : local.values()) stored.append(Memory::fromJson(*entry.body()));
    if (type) stored.removeIf([&](const Memory &m) { return m.type != *type; });
    co_return stored;
}

QCoro::Task<Memory> MemoryListNotifier::createMemory(JsonBody memory) {
    // Closing the window while the service is asked does not lose the memory.
    const LocalStorage::PendingWrite pending = LocalStorage::beginWrite();
    const std::shared_ptr<MemoryListNotifier> keep = shared_from_this();
    std::optional<Memory> created;
    bool accepted = false;   // by the service, which said so with a memory
    bool mayBeTaken = false; // by the service, although no memory of it came back
    const QDateTime sentAt = QDateTime::currentDateTimeUtc();
    try {
        if (!alive()) throw std::runtime_error("no scope");
        const std::shared_ptr<ApiClient> api = m_home->read(apiClientProvider);
        JsonBody body = memory;
        const JsonBody reply = co_await api->createMemory(std::move(body));
        mayBeTaken = true; // it answered that it took it; a reply that is no memory fails below
        created = Memory::fromJson(reply);
        accepted = true;
        for (const std::shared_ptr<Overlap> &open : std::as_const(m_openFetches)) open->created.insert(created->id);
    } catch (const platform::http::HttpFailure &e) {
        mayBeTaken = mayHaveBeenTaken(e);
        qCWarning(lcApp, "The memory is kept on this device only (%s): %s",
                  mayBeTaken ? "the service may have it" : "the service never got it", e.what());
    } catch (const std::exception &e) {
        qCWarning(lcApp, "The memory is kept on this device only: %s", e.what());
    }
    if (!created) {
        memory.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
        memory.insert(QStringLiteral("created_at"), memoryTimeText(QDateTime::currentDateTime()));
        memory.insert(QStringLiteral("synced"), false);
        created = Memory::fromJson(memory);
    }
    const Memory result = *created;
    // A fetch that ended meanwhile may have brought the memory already: it is kept
    // once, first.
    try {
        requireLocalCopy();
        const JsonBodyList local = LocalStorage::getMemories();
        const bool storedAlready =
            std::any_of(local.values().begin(), local.values().end(), [&](const JsonBodyValue &entry) {
                return entry.body() && entry.body()->value(QStringLiteral("id")) == QJsonValue(result.id);
            });
        if (storedAlready) {
            QString again = result.id;
            co_await LocalStorage::deleteMemory(std::move(again));
        }
        JsonBody stored = result.toJson();
        if (!accepted && mayBeTaken) stored.insert(QLatin1String(kSentAt), memoryTimeText(sentAt));
        co_await LocalStorage::addMemory(std::move(stored));
    } catch (const std::exception &e) {
        if (accepted) throw MemoryNotKeptHere(result, failureText(e).toStdString());
        throw;
    }
    if (alive() && state().hasValue()) {
        List next = state();
        next.value.removeIf([&](const Memory &m) { return m.id == result.id; });
        next.value.prepend(result);
        setState(std::move(next));
    }
    co_return result;
}

QCoro::Task<void> MemoryListNotifier::deleteMemory(QString id) {
    const std::shared_ptr<MemoryListNotifier> keep = shared_from_this();
    // Fetches out now, and those that start before the service answered, leave it out.
    m_deleting.insert(id);
    for (const std::shared_ptr<Overlap> &open : std::as_const(m_openFetches)) open->deleted.insert(id);
    const auto done = qScopeGuard([this, id] { m_deleting.remove(id); });
    try {
        if (!alive()) throw std::runtime_error("no scope");
        const std::shared_ptr<ApiClient> api = m_home->read(apiClientProvider);
        QString asked = id;
        co_await api->deleteMemory(std::move(asked));
    } catch (const std::exception &e) {
        qCWarning(lcApp, "The service did not delete the memory; it is removed here all the same: %s", e.what());
    }
    requireLocalCopy();
    QString removed = id;
    co_await LocalStorage::deleteMemory(std::move(removed));
    if (alive() && state().hasValue()) {
        List next = state();
        next.value.removeIf([&](const Memory &m) { return m.id == id; });
        setState(std::move(next));
    }
}

void MemoryListNotifier::search(const QString &query) {
    const QString q = query.toLower();
    QList<Memory> found;
    const JsonBodyList local = localCopy();
    for (const JsonBodyValue &value : local.values()) {
        const JsonBody &record = *value.body();
        const QJsonObject entry = record.toObject();
        bool match = lowerText(entry.value(QStringLiteral("content_text"))).contains(q) ||
                     lowerText(entry.value(QStringLiteral("location"))).contains(q);
        const QJsonArray tags = entry.value(QStringLiteral("tags")).toArray();
        for (const QJsonValue &tag : tags) match = match || lowerText(tag).contains(q);
        if (match) found.append(Memory::fromJson(record));
    }
    setState(List::of(newestFirst(std::move(found))));
}

const platform::NotifierProvider<MemoryListNotifier>
    memoryListProvider(QStringLiteral("memoryListProvider"), [](platform::Ref &ref) {
        ref.watch(authProvider); // a holder of its own for each signed-in account
        auto notifier = std::make_shared<MemoryListNotifier>(ref.scope(), LocalStorage::account());
        notifier->start();
        return notifier;
    });
