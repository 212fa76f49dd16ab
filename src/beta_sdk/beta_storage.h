#pragma once
// The study SDK's values in the operating system's secure store. Each is text,
// absent until written; every write replaces the earlier value.
//
//   beta_prompt_seen       "true" once the tester-number screen has finished
//   beta_tester_id         the tester number the server confirmed ("JOZ-BTA-" + 4)
//   beta_agreement_number  the confirmation's agreement number (or the tester number)
//   beta_api_base_url      a study server base URL in place of the built-in one
//   beta_installation_id   this installation's own random id for the study, made on
//                          first use (BetaSDK::resolveUserId)
//
// Failures of the store reach the caller.

#include <QCoroTask>
#include <QString>

#include <optional>

// The keys, as the store holds them.
namespace betakeys {
inline const QString promptSeen = QStringLiteral("beta_prompt_seen");
inline const QString testerId = QStringLiteral("beta_tester_id");
inline const QString agreementNumber = QStringLiteral("beta_agreement_number");
inline const QString apiBaseUrl = QStringLiteral("beta_api_base_url");
inline const QString installationId = QStringLiteral("beta_installation_id");
} // namespace betakeys

class BetaStorage {
public:
    BetaStorage() = delete;

    // True only when the stored text is exactly "true".
    static QCoro::Task<bool> hasSeenBetaPrompt();
    static QCoro::Task<void> markBetaPromptSeen();
    static QCoro::Task<std::optional<QString>> getSavedTesterId();
    static QCoro::Task<void> saveTesterId(QString testerId);
    static QCoro::Task<void> saveAgreementNumber(QString agreementNumber);
    // Removes the tester number and the agreement number (a confirmation the tester
    // skipped after all).
    static QCoro::Task<void> forgetTester();
    static QCoro::Task<std::optional<QString>> getApiBaseUrl();
};
