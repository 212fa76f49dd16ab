// Sign-in and register (/v1/auth): public routes that answer with the account and a
// new bearer token. One refusal for an unknown e-mail and a wrong password, so the
// service does not tell which e-mails have accounts.

#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QJsonObject>

namespace standin {

namespace {

constexpr int kMinPasswordLength = 8;

bool looksLikeEmail(const QString &email) {
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    return at > 0 && at == email.lastIndexOf(QLatin1Char('@')) && at < email.size() - 1 &&
           !email.contains(QLatin1Char(' '));
}

Reply signedInReply(int status, const Account &account, const QString &token) {
    return Reply::json(status, QJsonObject{
                                   {QStringLiteral("user_id"), account.userId},
                                   {QStringLiteral("name"), account.name},
                                   {QStringLiteral("email"), account.email},
                                   {QStringLiteral("token"), token},
                               });
}

Reply login(const PublicCall &call) {
    const auto o = call.body();
    if (!o) return bad(kNeedObject);
    const auto email = textMember(*o, QStringLiteral("email"));
    const auto password = textMember(*o, QStringLiteral("password"));
    if (!email || email->trimmed().isEmpty() || !password || password->isEmpty())
        return bad(QStringLiteral("Email and password are required."));
    const Account *account = call.service.accountForEmail(*email);
    // One answer for an unknown e-mail and a wrong password.
    if (!account || !call.service.checkPassword(*account, *password))
        return Reply::detail(401, QStringLiteral("Incorrect email or password."));
    return signedInReply(200, *account, call.service.issueToken(account->userId));
}

Reply registerAccount(const PublicCall &call) {
    const auto o = call.body();
    if (!o) return bad(kNeedObject);
    const auto name = textMember(*o, QStringLiteral("name"));
    const auto email = textMember(*o, QStringLiteral("email"));
    const auto password = textMember(*o, QStringLiteral("password"));
    if (!name || name->trimmed().isEmpty() || !email || email->trimmed().isEmpty() || !password || password->isEmpty())
        return bad(QStringLiteral("Name, email and password are required."));
    if (!looksLikeEmail(email->trimmed())) return bad(QStringLiteral("Enter a valid email address."));
    if (password->size() < kMinPasswordLength) return bad(QStringLiteral("Password must be at least 8 characters."));
    if (call.service.accountForEmail(*email))
        return conflict(QStringLiteral("An account with this email already exists."));
    // Any invite code is accepted, and none is needed; "bequora_device_id" is not used.
    const Account &account = call.service.createAccount(*name, *email, *password);
    return signedInReply(201, account, call.service.issueToken(account.userId));
}

} // namespace

void addAuthRoutes(RouteRegistrar &r) {
    r.publicPost("/v1/auth/login", login);
    r.publicPost("/v1/auth/register", registerAccount);
}

} // namespace standin
