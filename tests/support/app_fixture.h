#pragma once
// A fresh application state for one test: the Bequora product, an in-memory secure
// store, the box store in a temporary folder (nobody signed in: see signIn), a root
// provider scope, and the web clients pointed at a fake service.

#include "core/local_storage.h"
#include "core/product_config.h"
#include "platform/state/provider.h"
#include "signin/auth_state.h"
#include "support/doubles/test_secure_store.h"
#include "support/run_task.h"

#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace testsupport {

class AppFixture {
public:
    explicit AppFixture(const QString &baseUrl = QStringLiteral("http://127.0.0.1:9/v1"),
                        Product product = Product::bequora)
        : secureStore(std::make_shared<platform::TestSecureStore>()) {
        ProductConfig::setCurrent(product);
        platform::SecureStore::setInstance(secureStore);
        LocalStorage::resetForTests();
        runTask(LocalStorage::init(folder.path()));
        m_previousBaseUrl = apiBaseUrl();
        setApiBaseUrl(QUrl(baseUrl));
        scope = std::make_unique<platform::ProviderScope>();
    }

    ~AppFixture() {
        scope.reset();
        LocalStorage::resetForTests();
        platform::SecureStore::setInstance(nullptr);
        setApiBaseUrl(m_previousBaseUrl);
    }

    AppFixture(const AppFixture &) = delete;
    AppFixture &operator=(const AppFixture &) = delete;

    std::shared_ptr<AuthNotifier> auth() { return scope->read(authProvider); }

    // A stored signed-in state, read by the auth holder when it is first built; it opens
    // that account's boxes (core/local_storage.h), without which nothing of a person's
    // is kept. The first: user "user-1" named "Ada" with `token`.
    AuthState signIn(const QString &token = QStringLiteral("tok-1")) {
        AuthState state;
        state.isLoggedIn = true;
        state.userId = QStringLiteral("user-1");
        state.userName = QStringLiteral("Ada");
        state.token = token;
        signIn(state);
        return state;
    }
    void signIn(const AuthState &state) { runTask(LocalStorage::saveAuth(state.toJson())); }

    QTemporaryDir folder;
    std::shared_ptr<platform::TestSecureStore> secureStore;
    std::unique_ptr<platform::ProviderScope> scope;

private:
    QUrl m_previousBaseUrl;
};

} // namespace testsupport
