#pragma once
// The stand-in of the product's web service: in-memory accounts and bearer tokens, and
// a route table of the service's routes answering as the real service does.
//
// State: the accounts, the tokens issued and every account's story data
// (AccountState) can be saved as one JSON object and restored from it (saveState,
// restoreState). An area that keeps data of its own (keys, memories, the family and
// tools areas, the study server, ...) names it as a kept area (keepArea, through
// RouteRegistrar::keep). The stand-in-service program keeps all of it, and the
// uploaded files, in its state folder across runs (state_folder.h); without that
// everything lives as long as the service.
//
// Adding routes: the service's own routes are declared by area, one file each under
// routes/ (see routes/README.md and routes/route_registrar.h), and the constructor adds
// them all (addAllRoutes). addRoute() is the table underneath: tests use it to add a
// route of their own. SignedIn routes are only reached with "Authorization: Bearer
// <token>" of a known account, and their handler receives that account; patterns take
// path parameters in braces, e.g. "/v1/bequora/messages/{id}".

#include "http_endpoint.h"
#include "http_message.h"
#include "platform/http/json_body.h"
#include "route_table.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

namespace standin {

class AccountState;

// The data an area keeps across runs, as an area's own file of the state folder.
struct KeptArea {
    QString name; // the file's part of the name: a-z and "-"
    std::function<platform::http::JsonBodyValue()> save;
    // Takes the data that save() gave; false, changing nothing, when `saved` is not of
    // that form.
    std::function<bool(const QJsonValue &saved)> restore;
};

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
    ~StandInService();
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

    // The story data of every account, shared by the service's own routes.
    AccountState &accountState() { return *m_state; }
    const std::shared_ptr<AccountState> &sharedAccountState() const { return m_state; }

    // The accounts (with their salts and password hashes), the tokens issued and the
    // account state, as one JSON object holding secrets: it goes only to a file that
    // its owner alone can read, never to a log.
    QJsonObject saveState() const;
    // Replaces the accounts, tokens and account state with those of `state` (as
    // saveState() made it), whole or not at all: false, with the reason in `error`
    // (which quotes nothing of the state), leaves the service as it was.
    bool restoreState(const QJsonObject &state, QString *error);

    // The areas' own data, in the order the areas were added. keepArea throws
    // std::logic_error for a name that is taken or not of the form KeptArea says.
    void keepArea(KeptArea area);
    const QList<KeptArea> &keptAreas() const { return m_keptAreas; }

private:
    struct Route {
        Access access = Access::Public;
        Handler handler;
    };

    RouteTable<Route> m_routes;
    QHash<QString, std::shared_ptr<Account>> m_accounts; // by user id
    QHash<QString, QString> m_userByEmail;               // normalised e-mail → user id
    QHash<QString, QString> m_userByToken;
    std::shared_ptr<AccountState> m_state;
    QList<KeptArea> m_keptAreas;
};

class StateFolder;

// The stand-in service on its own HTTP listener (the stand-in-service program).
class StandInServer : public QObject {
    Q_OBJECT
public:
    explicit StandInServer(QObject *parent = nullptr);
    ~StandInServer() override;

    // Returns the port listened on, or 0 on failure.
    quint16 listen(const QHostAddress &address, quint16 port = 0);
    StandInService &service() { return m_service; }

    // Keeps the service's state in the file at `path` and the files beside it
    // (state_folder.h): restores the service from them now, before the event loop
    // hands it the first request, and from then on writes what each request changed
    // before its reply goes out. Returns the warnings for the log, one for each file
    // that was not used (none when every file was read or did not exist yet).
    QStringList keepStateIn(const QString &path);

    // Writes what the state files do not hold yet: after each request, and as the
    // program's last act before it ends (main.cpp), with the state's lock still held,
    // what a write that failed while the service ran left behind. Returns the reason of
    // each write that fails, naming its file (at the stop, what this run changed there
    // is lost). Empty when all of the state is kept, or none is to be (no keepStateIn).
    QStringList keepState();

private:
    StandInService m_service;
    HttpEndpoint *m_endpoint;
    std::unique_ptr<StateFolder> m_stateFolder;
    bool m_saveFailing = false;
};

} // namespace standin
