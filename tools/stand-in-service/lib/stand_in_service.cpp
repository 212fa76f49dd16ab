#include "stand_in_service.h"

#include "routes/routes.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <stdexcept>

namespace standin {

namespace {

constexpr int kPasswordIterations = 10000;

QByteArray randomBytes(int n) {
    QByteArray bytes(n, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), n / 4);
    return bytes;
}

QByteArray hashPassword(const QString &password, const QByteArray &salt) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, kPasswordIterations,
                                              32);
}

bool equalInConstantTime(const QByteArray &a, const QByteArray &b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= uchar(a[i]) ^ uchar(b[i]);
    return diff == 0;
}

QString normalisedEmail(const QString &email) { return email.trimmed().toLower(); }

} // namespace

StandInService::StandInService() { addAllRoutes(*this); }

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

StandInServer::StandInServer(QObject *parent)
    : QObject(parent),
      m_endpoint(new HttpEndpoint(
          [this](ReceivedRequest request, ReplyChannel channel) { channel.send(m_service.handle(request)); }, this)) {}

quint16 StandInServer::listen(const QHostAddress &address, quint16 port) { return m_endpoint->listenOn(address, port); }

} // namespace standin
