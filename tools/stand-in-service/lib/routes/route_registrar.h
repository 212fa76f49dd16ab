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
//
// An area that keeps data of its own (shared by its handlers) hands it to keep(), so
// that the stand-in-service program keeps it across runs (--state):
//
//   auto data = std::make_shared<MemoriesData>();
//   r.keep("memories", data); // MemoriesData has a describe() (saved_form.h)

#include "account_state.h"
#include "http_message.h"
#include "saved_form.h"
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

    // Keeps `data` across runs in the area's own file, "<name>" (a-z and "-"): written
    // in the form of saved_form.h, read back into a fresh value that replaces `*data`
    // whole, so the handlers that share `data` see it. T is a record or a container of
    // records (saved_form.h), default-constructible and move-assignable.
    template <typename T>
    void keep(const QString &name, std::shared_ptr<T> data) {
        m_service.keepArea(KeptArea{name, [data] { return saved::toSaved(*data); },
                                    [data](const QJsonValue &value) {
                                        T read{};
                                        if (!saved::fromSaved(value, read)) return false;
                                        *data = std::move(read);
                                        return true;
                                    }});
    }

    StandInService &service() { return m_service; }
    AccountState &state() { return *m_state; }

private:
    StandInService &m_service;
    std::shared_ptr<AccountState> m_state;
};

} // namespace standin
