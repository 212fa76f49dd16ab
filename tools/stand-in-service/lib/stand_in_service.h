#pragma once
// The stand-in of the product's web service: in-memory accounts and bearer tokens, and
// a route table of the service's routes answering as the real service does.
//
// Adding routes: the service's own routes are declared by area, one file each under
// routes/ (see routes/README.md and routes/route_registrar.h), and the constructor adds
// them all (addAllRoutes). addRoute() is the table underneath: tests use it to add a
// route of their own. SignedIn routes are only reached with "Authorization: Bearer
// <token>" of a known account, and their handler receives that account; patterns take
// path parameters in braces, e.g. "/v1/bequora/messages/{id}".

#include "http_endpoint.h"
#include "http_message.h"
#include "route_table.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <memory>

namespace standin {

struct Account {
    QString userId;
    QString name;
    QString email;
    QByteArray salt;
    QByteArray passwordHash;
};

class StandInService {
public:
    enum class Access { Public, SignedIn };
    // `account` is the signed-in account on SignedIn routes, nullptr on public ones.
    using Handler = std::function<Reply(const ReceivedRequest &request, const Account *account)>;

    StandInService();
    StandInService(const StandInService &) = delete;
    StandInService &operator=(const StandInService &) = delete;

    void addRoute(const QByteArray &method, const QString &pattern, Access access, Handler handler);

    // Answers a request from the route table (and fills its path parameters): 404 for
    // an unknown path, 405 for a known path asked with another method, 401 for a
    // SignedIn route without the bearer token of a known account.
    Reply handle(ReceivedRequest &request);

    // Accounts. createAccount throws std::invalid_argument when the e-mail is taken.
    const Account &createAccount(const QString &name, const QString &email, const QString &password);
    // A new bearer token for the account; every token stays valid.
    QString issueToken(const QString &userId);
    const Account *accountForToken(const QString &token) const;
    const Account *accountForEmail(const QString &email) const;
    bool checkPassword(const Account &account, const QString &password) const;

private:
    struct Route {
        Access access = Access::Public;
        Handler handler;
    };

    RouteTable<Route> m_routes;
    QHash<QString, std::shared_ptr<Account>> m_accounts; // by user id
    QHash<QString, QString> m_userByEmail;               // normalised e-mail → user id
    QHash<QString, QString> m_userByToken;
};

// The stand-in service on its own HTTP listener (the stand-in-service program).
class StandInServer : public QObject {
    Q_OBJECT
public:
    explicit StandInServer(QObject *parent = nullptr);

    // Returns the port listened on, or 0 on failure.
    quint16 listen(const QHostAddress &address, quint16 port = 0);
    StandInService &service() { return m_service; }

private:
    StandInService m_service;
    HttpEndpoint *m_endpoint;
};

} // namespace standin
