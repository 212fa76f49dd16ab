#include "stand_in_service.h"
#include "bequora_routes.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <stdexcept>

namespace standin {

namespace {

constexpr int kPasswordIterations = 10000;
constexpr int kMinPasswordLength = 8;

QByteArray randomBytes(int n) {
    QByteArray bytes(n, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), n / 4);
    return bytes;
}

QByteArray hashPassword(const QString &password, const QByteArray &salt) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              kPasswordIterations, 32);
}

bool equalInConstantTime(const QByteArray &a, const QByteArray &b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= uchar(a[i]) ^ uchar(b[i]);
    return diff == 0;
}

QString normalisedEmail(const QString &email) {
    return email.trimmed().toLower();
}

bool looksLikeEmail(const QString &email) {
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    return at > 0 && at == email.lastIndexOf(QLatin1Char('@')) && at < email.size() - 1
           && !email.contains(QLatin1Char(' '));
}

// A text member of a JSON object, or nothing when absent, null or not text.
std::optional<QString> textMember(const QJsonObject &object, const QString &key) {
    const QJsonValue v = object.value(key);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

Reply signedInReply(int status, const Account &account, const QString &token) {
    return Reply::json(status, QJsonObject{
                                   {QStringLiteral("user_id"), account.userId},
                                   {QStringLiteral("name"), account.name},
                                   {QStringLiteral("email"), account.email},
                                   {QStringLiteral("token"), token},
                               });
}

} // namespace

StandInService::StandInService() {
    addAuthRoutes();
    addBequoraRoutes(*this);
}

void StandInService::addRoute(const QByteArray &method, const QString &pattern, Access access, Handler handler) {
    m_routes.add(method, pattern, Route{access, std::move(handler)});
}

Reply StandInService::handle(ReceivedRequest &request) {
    RouteTable<Route>::Match match;
    switch (m_routes.find(request.method, request.rawPath, &match)) {
    case RouteTable<Route>::Outcome::NotFound:
        return Reply::detail(404, QStringLiteral("Not Found"));
    case RouteTable<Route>::Outcome::MethodNotAllowed:
        return Reply::detail(405, QStringLiteral("Method Not Allowed"));
    case RouteTable<Route>::Outcome::Found:
        break;
    }
    request.params = match.params;
    const Route &route = *match.value;
    const Account *account = nullptr;
    if (route.access == Access::SignedIn) {
        const QString token = request.bearerToken();
        if (token.isEmpty())
            return Reply::detail(401, QStringLiteral("Not signed in.")).withHeader("WWW-Authenticate", "Bearer");
        account = accountForToken(token);
        if (!account)
            return Reply::detail(401, QStringLiteral("Your session has expired. Please sign in again."))
                .withHeader("WWW-Authenticate", "Bearer");
    }
    return route.handler(request, account);
}

const Account &StandInService::createAccount(const QString &name, const QString &email, const QString &password) {
    const QString key = normalisedEmail(email);
    if (m_userByEmail.contains(key)) throw std::invalid_argument("e-mail already registered");
    auto account = std::make_shared<Account>();
    do {
        account->userId = QStringLiteral("usr_") + QString::fromLatin1(randomBytes(8).toHex());
    } while (m_accounts.contains(account->userId));
    account->name = name;
    account->email = email.trimmed();
    account->salt = randomBytes(16);
    account->passwordHash = hashPassword(password, account->salt);
    m_accounts.insert(account->userId, account);
    m_userByEmail.insert(key, account->userId);
    return *account;
}

QString StandInService::issueToken(const QString &userId) {
    QString token;
    do {
        token = QString::fromLatin1(
            randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    } while (m_userByToken.contains(token));
    m_userByToken.insert(token, userId);
    return token;
}

const Account *StandInService::accountForToken(const QString &token) const {
    const auto it = m_userByToken.constFind(token);
    if (it == m_userByToken.cend()) return nullptr;
    const auto account = m_accounts.value(*it);
    return account.get();
}

const Account *StandInService::accountForEmail(const QString &email) const {
    const auto it = m_userByEmail.constFind(normalisedEmail(email));
    if (it == m_userByEmail.cend()) return nullptr;
    return m_accounts.value(*it).get();
}

bool StandInService::checkPassword(const Account &account, const QString &password) const {
    return equalInConstantTime(hashPassword(password, account.salt), account.passwordHash);
}

// ---------------------------------------------------------------------------
// /v1/auth

void StandInService::addAuthRoutes() {
    addRoute("POST", QStringLiteral("/v1/auth/login"), Access::Public,
             [this](const ReceivedRequest &r, const Account *) { return login(r); });
    addRoute("POST", QStringLiteral("/v1/auth/register"), Access::Public,
             [this](const ReceivedRequest &r, const Account *) { return registerAccount(r); });
}

Reply StandInService::login(const ReceivedRequest &request) {
    const QJsonValue body = request.json();
    if (!body.isObject()) return Reply::detail(400, QStringLiteral("The request body must be a JSON object."));
    const QJsonObject o = body.toObject();
    const auto email = textMember(o, QStringLiteral("email"));
    const auto password = textMember(o, QStringLiteral("password"));
    if (!email || email->trimmed().isEmpty() || !password || password->isEmpty())
        return Reply::detail(400, QStringLiteral("Email and password are required."));
    const Account *account = accountForEmail(*email);
    // One answer for an unknown e-mail and a wrong password.
    if (!account || !checkPassword(*account, *password))
        return Reply::detail(401, QStringLiteral("Incorrect email or password."));
    return signedInReply(200, *account, issueToken(account->userId));
}

Reply StandInService::registerAccount(const ReceivedRequest &request) {
    const QJsonValue body = request.json();
    if (!body.isObject()) return Reply::detail(400, QStringLiteral("The request body must be a JSON object."));
    const QJsonObject o = body.toObject();
    const auto name = textMember(o, QStringLiteral("name"));
    const auto email = textMember(o, QStringLiteral("email"));
    const auto password = textMember(o, QStringLiteral("password"));
    if (!name || name->trimmed().isEmpty() || !email || email->trimmed().isEmpty() || !password
        || password->isEmpty())
        return Reply::detail(400, QStringLiteral("Name, email and password are required."));
    if (!looksLikeEmail(email->trimmed())) return Reply::detail(400, QStringLiteral("Enter a valid email address."));
    if (password->size() < kMinPasswordLength)
        return Reply::detail(400, QStringLiteral("Password must be at least 8 characters."));
    if (accountForEmail(*email))
        return Reply::detail(409, QStringLiteral("An account with this email already exists."));
    // Any invite code is accepted, and none is needed; "bequora_device_id" is not used.
    const Account &account = createAccount(*name, *email, *password);
    return signedInReply(201, account, issueToken(account.userId));
}

// ---------------------------------------------------------------------------

StandInServer::StandInServer(QObject *parent)
    : QObject(parent),
      m_endpoint(new HttpEndpoint(
          [this](ReceivedRequest request, ReplyChannel channel) { channel.send(m_service.handle(request)); },
          this)) {}

quint16 StandInServer::listen(const QHostAddress &address, quint16 port) {
    return m_endpoint->listenOn(address, port);
}

} // namespace standin
