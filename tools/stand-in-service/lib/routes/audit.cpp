// The audit list: what happened to the owner's bequora, newest first.

#include "routes/record_views.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

namespace standin {

namespace {

Reply audit(const SignedInCall &call) { return Reply::json(200, publicArray(call.owner.audit)); }

} // namespace

void addAuditRoutes(RouteRegistrar &r) { r.get("/v1/bequora/audit", audit); }

} // namespace standin
