#pragma once
// How a route area declares its routes: once each, with method, path pattern and
// handler, on a RouteRegistrar:
//
//   void addJournalRoutes(RouteRegistrar &r) {
//       r.get("/v1/journal", journalList);
//       r.del("/v1/journal/{id}", deleteJournal);
//       r.publicGet("/m/{code}", openedMessagePage); // reached without a token
//   }
//   Reply deleteJournal(const SignedInCall &c) { ... c.param("id") ... c.owner.journal ... }
//
// Routes are signed in unless declared public: the registrar answers 401 for a
// request without the bearer token of a known account (StandInService::handle), and
// the handler receives that account and its own bequora (made on its first request)
// directly, with the request's percent-decoded path parameters. Every handler reaches
// the same AccountState, so one area sees what another stored.

#include "account_state.h"
#include "http_message.h"
#include "stand_in_service.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace standin {

using PathParams = QMap<QString, QString>;

// What a public route's handler receives.
struct PublicCall {
    const ReceivedRequest &request;
    const PathParams &params; // the pattern's parameters, percent-decoded
    StandInService &service;  // accounts and tokens
    AccountState &state;      // the story data of every account

    // A path parameter's decoded value; empty when the pattern has none of that name.
    QString param(const QString &name) const { return params.value(name); }
    // The body as a JSON object; nothing when it is not one.
    std::optional<QJsonObject> body() const;
};

// What a signed-in route's handler receives: also the account of the bearer token and
// that account's own bequora, brought up to date (AccountState::owner).
struct SignedInCall : PublicCall {
    const Account &account;
    Owner &owner;
};

class RouteRegistrar {
public:
    using Handler = std::function<Reply(const SignedInCall &call)>;
    using PublicHandler = std::function<Reply(const PublicCall &call)>;

    // The routes are added to `service` and share `state`.
    RouteRegistrar(StandInService &service, std::shared_ptr<AccountState> state);

    // Signed-in routes. A route with the same method and pattern is replaced.
    void add(const QByteArray &method, const QString &pattern, Handler handler);
    void get(const QString &pattern, Handler handler) { add("GET", pattern, std::move(handler)); }
    void post(const QString &pattern, Handler handler) { add("POST", pattern, std::move(handler)); }
    void put(const QString &pattern, Handler handler) { add("PUT", pattern, std::move(handler)); }
    void del(const QString &pattern, Handler handler) { add("DELETE", pattern, std::move(handler)); }

    // Routes reached without a token.
    void addPublic(const QByteArray &method, const QString &pattern, PublicHandler handler);
    void publicGet(const QString &pattern, PublicHandler handler) { addPublic("GET", pattern, std::move(handler)); }
    void publicPost(const QString &pattern, PublicHandler handler) { addPublic("POST", pattern, std::move(handler)); }

    StandInService &service() { return m_service; }
    AccountState &state() { return *m_state; }

private:
    StandInService &m_service;
    std::shared_ptr<AccountState> m_state;
};

} // namespace standin
