#pragma once
// The memory list of the memories product: shown from the service when it answers and
// from the local copy in the box store when it does not.
//
//  - The state is an AsyncValue of the list: loading, the list, or the failure.
//  - Building the holder starts a fetch of the first page (after the current event, so
//    that the provider's value exists when the state changes); the state is loading,
//    then the list. It holds a failure only when the local copy itself cannot be read.
//  - A fetch merges the page into the local copy instead of replacing it: memories
//    created on this device that the service has not got ("synced" false) stay in
//    front of the page, and a fetch of one type keeps the stored memories of every
//    other type. The list shown is those unsynced memories (of the fetched type) and
//    the page. Any failure falls back to the local copy (of that type) without a word.
//  - The list shown (fetched or searched) is in date order, newest first: a memory kept
//    on this device only takes its place by its time among the service's, not always
//    the top. A memory just created goes first.
//  - createMemory sends the memory; when that fails in any way it is kept on this
//    device with a new UUID (version 4), the current local time and "synced" false.
//    Either way it goes first in the local copy and, when the list is shown, first in
//    the list, once (a fetch that already brought it leaves no second copy). Only a
//    failure of the local save reaches the caller: as MemoryNotKeptHere when the
//    service took the memory (it exists, and sending it again would make a second),
//    as the save's own failure when nothing holds it.
//  - A memory kept on this device after a create that the service may have taken all
//    the same carries "sent_at" (when the request went, UTC), after its other members:
//    the request went out whole and no answer said otherwise (its time-out, a connection
//    reset after it was sent, the window closed while it was out, which cuts the request
//    short), or the service answered that it took it with a reply that is no memory. A
//    create that never reached the service (no connection, the host not found, a TLS
//    failure, the connect time-out) or that the service refused with a status cannot
//    have been taken, and carries none: it is never taken for a served record.
//    A fetch whose page holds a memory this device did not know, that says the same
//    (every member but the id, owner, time and state), that the service made while the
//    request could still have been out (from two minutes before "sent_at" to the
//    client's time-outs and two minutes after: the clocks' slack) and whose file kept
//    here, if it has one, is the same, takes it for that memory: the page's record is
//    kept and shown, the one kept here goes, and its kept file becomes the service's
//    record's (memories/memory_media.h). It does so only when the kept memory says
//    something of its own (its words, place or tags: a photo, voice or video memory
//    without them says what any other device's of the same minutes says, and that
//    device's file is not here to compare), that memory fits that record alone and the
//    record that memory alone: where two records or two kept memories fit, or none
//    does, both stay and are shown. A memory is seen twice rather than lost, and a
//    delete here never removes another device's memory taken for one kept here.
//  - deleteMemory removes the memory locally whatever the service says.
//  - Calls that overlap a fetch: a memory deleted while the fetch is out (or whose
//    delete was still out when the fetch started) stays deleted, also when the
//    fetched page still lists it; a memory created on the service while the fetch is
//    out stays in the list and the local copy when the page was made before it.
//  - search filters the local copy (text, tags and place, ignoring case); it never
//    asks the service.
//  - The list follows the signed-in account: the provider watches authProvider, so a
//    sign-in or sign-out drops the holder, and the next read builds one for the account
//    signed in then, with that account's local copy. A holder reads and writes the
//    local copy only while its account's boxes are the open ones (core/local_storage.h):
//    answered after another account signed in, a fetch gives nothing and stores
//    nothing, and a create or delete fails with StateError and leaves that account's
//    copy alone (a create that the service took fails as MemoryNotKeptHere). Each operation reads the current memories
//    client (apiClientProvider) when it starts.

#include "core/web_client.h"
#include "memories/memory.h"
#include "platform/state/async_value.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

// The service took a new memory but this device could not keep its copy: the memory
// exists (with the service's id) and must not be sent again. what() gives the local
// failure's text.
class MemoryNotKeptHere : public std::runtime_error {
public:
    MemoryNotKeptHere(Memory kept, const std::string &why) : std::runtime_error(why), memory(std::move(kept)) {}
    Memory memory; // as the service answered
};

class MemoryListNotifier : public platform::Notifier<platform::AsyncValue<QList<Memory>>>,
                           public std::enable_shared_from_this<MemoryListNotifier> {
public:
    // The list of `account` (LocalStorage::account() when the provider builds it).
    MemoryListNotifier(platform::ProviderScope &scope, std::optional<QString> account);

    // Loading, then the outcome of a fetch (of one type when given).
    QCoro::Task<void> refresh(std::optional<QString> type = std::nullopt);
    // `memory` is the new memory's body (sent with its members in order), the caller's
    // own copy. The memory as kept is the result: the service's reply, or, when the
    // service cannot take it, the body with "id", "created_at" and "synced" added. A
    // pending write from its start (LocalStorage::beginWrite): the application that
    // quits while the service is asked waits for the memory to be kept.
    QCoro::Task<Memory> createMemory(JsonBody memory);
    QCoro::Task<void> deleteMemory(QString id);
    // Sets the memories of the local copy that match `query` as the list.
    void search(const QString &query);

    // Starts the first fetch after the current event (the provider calls it).
    void start();

private:
    // What changed while one fetch was out, for its merge.
    struct Overlap {
        QSet<QString> created; // on the service, after the fetch started
        QSet<QString> deleted; // here, while the fetch was out
    };

    QCoro::Task<QList<Memory>> fetch(std::optional<QString> type);
    bool alive() const { return !m_home.isNull(); }
    // The local copy of this list's account, or nothing once another account's boxes
    // are open.
    platform::http::JsonBodyList localCopy() const;
    bool ownsLocalCopy() const;
    // StateError when another account's boxes are open.
    void requireLocalCopy() const;

    QPointer<platform::ProviderScope> m_home;
    std::optional<QString> m_account;
    QList<std::shared_ptr<Overlap>> m_openFetches;
    QSet<QString> m_deleting; // ids whose delete is out
};

extern const platform::NotifierProvider<MemoryListNotifier> memoryListProvider;
