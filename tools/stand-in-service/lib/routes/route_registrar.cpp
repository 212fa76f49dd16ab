/*
 * Turns an area's handler into a function of request and account that the service can store with a
 * route. Each closure holds the service by reference and shares ownership of the AccountState, so
 * the state lasts as long as any route. The call object is a temporary full of references, so a
 * handler must not keep it after returning.
 */
#include "routes/route_registrar.h"

#include "routes/route_helpers.h"

namespace standin {

std::optional<QJsonObject> PublicCall::body() const { return objectBody(request); }

RouteRegistrar::RouteRegistrar(StandInService &service, std::shared_ptr<AccountState> state)
    : m_service(service), m_state(std::move(state)) {}

void RouteRegistrar::add(const QByteArray &method, const QString &pattern, Handler handler) {
    // The service owns its routes, so it outlives every handler that refers to it.
    m_service.addRoute(method, pattern, StandInService::Access::SignedIn,
                       [&service = m_service, state = m_state,
                        handler = std::move(handler)](const ReceivedRequest &request, const Account *account) {
                           // Only a SignedIn route reaches this, which is why the account pointer
                           // is dereferenced without a null check.
                           Owner &owner = state->owner(*account);
                           return handler(SignedInCall{{request, request.params, service, *state}, *account, owner});
                       });
}

void RouteRegistrar::addPublic(const QByteArray &method, const QString &pattern, PublicHandler handler) {
    m_service.addRoute(method, pattern, StandInService::Access::Public,
                       [&service = m_service, state = m_state,
                        handler = std::move(handler)](const ReceivedRequest &request, const Account *) {
                           return handler(PublicCall{request, request.params, service, *state});
                       });
}

} // namespace standin
