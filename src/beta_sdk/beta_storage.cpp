/*
 * Keeps the study's text values in the shared secure store, each method awaiting one or two store
 * calls and letting their exceptions through. Nothing is cached here, so each read asks the store
 * again.
 */
#include "beta_sdk/beta_storage.h"

#include "platform/securestore/secure_store.h"

QCoro::Task<bool> BetaStorage::hasSeenBetaPrompt() {
    auto store = platform::SecureStore::instance();
    const std::optional<QString> seen = co_await store->read(betakeys::promptSeen);
    // An absent value and a differently written one, such as "True", both read as not seen.
    co_return seen &&*seen == QStringLiteral("true");
}

QCoro::Task<void> BetaStorage::markBetaPromptSeen() {
    auto store = platform::SecureStore::instance();
    QString value = QStringLiteral("true");
    co_await store->write(betakeys::promptSeen, std::move(value));
}

QCoro::Task<std::optional<QString>> BetaStorage::getSavedTesterId() {
    auto store = platform::SecureStore::instance();
    std::optional<QString> id = co_await store->read(betakeys::testerId);
    co_return id;
}

QCoro::Task<void> BetaStorage::saveTesterId(QString testerId) {
    auto store = platform::SecureStore::instance();
    co_await store->write(betakeys::testerId, std::move(testerId));
}

QCoro::Task<void> BetaStorage::saveAgreementNumber(QString agreementNumber) {
    auto store = platform::SecureStore::instance();
    co_await store->write(betakeys::agreementNumber, std::move(agreementNumber));
}

QCoro::Task<void> BetaStorage::forgetTester() {
    auto store = platform::SecureStore::instance();
    // The tester number goes first: it is the value initialize looks up, so a failure in the
    // second removal still leaves no saved tester.
    co_await store->remove(betakeys::testerId);
    co_await store->remove(betakeys::agreementNumber);
}

QCoro::Task<std::optional<QString>> BetaStorage::getApiBaseUrl() {
    auto store = platform::SecureStore::instance();
    std::optional<QString> url = co_await store->read(betakeys::apiBaseUrl);
    co_return url;
}
