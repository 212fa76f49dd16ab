#pragma once
// A witness for a check that something did not happen (nothing sent, nothing reloaded,
// nothing shown for a late reply): no call of a screen runs on a client any more (the
// story and sign-in tests; for the sign-in page, the signed-in state's holder).
//
// A screen reads its client from the client's provider as a call starts and holds it
// until the call has ended (kit/screen_state.h): its request answered and the answer
// handled, shown as a failure, stored, or dropped for a screen that closed. What
// follows an answer inside the same step (the profile after the check-in, the fetch
// after a failed answer) runs on the same client. So once nobody but its holders at
// rest (the provider and this watch) holds the client, every call a screen started on
// it has reached the service and been answered, and what the screen did about the
// answer is done.
//
//     const testsupport::ClientCalls calls(bequoraApiProvider);   // while no call runs
//     ... close the screen; a.fake.releaseHeld() ...
//     QVERIFY(waitFor([&] { return calls.ended(); }));
//     QVERIFY(a.snackBars().isEmpty());
//
// Make it once the test has signed in and before the screen opens: the holders it sees
// then are those at rest. ended() and running() count on the client staying the
// provider's; once the signed-in state changed, ask endedOnceReplaced().

#include "platform/state/provider.h"

#include <memory>

namespace testsupport {

template <typename Client>
class ClientCalls {
public:
    explicit ClientCalls(const platform::Provider<std::shared_ptr<Client>> &provider)
        : m_client(platform::ProviderScope::root().read(provider)), m_atRest(m_client.use_count()) {}
    explicit ClientCalls(const platform::NotifierProvider<Client> &provider)
        : m_client(platform::ProviderScope::root().read(provider)), m_atRest(m_client.use_count()) {}

    // True when no call holds the client.
    bool ended() const { return m_client.use_count() == m_atRest; }
    // True while a call holds it.
    bool running() const { return m_client.use_count() > m_atRest; }
    // After the signed-in state changed, when the provider made a new client and let
    // this one go: true when no call holds it any more, only this watch.
    bool endedOnceReplaced() const { return m_client.use_count() == 1; }
    // The client watched.
    const std::shared_ptr<Client> &client() const { return m_client; }

private:
    std::shared_ptr<Client> m_client;
    long m_atRest;
};

template <typename Client>
ClientCalls(const platform::Provider<std::shared_ptr<Client>> &) -> ClientCalls<Client>;
template <typename Client>
ClientCalls(const platform::NotifierProvider<Client> &) -> ClientCalls<Client>;

} // namespace testsupport
