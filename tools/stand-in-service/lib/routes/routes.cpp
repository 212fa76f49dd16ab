/*
 * Registers every area through one short-lived RouteRegistrar, which can go when this returns
 * because each route's closure holds its own share of the state. A route with the same method and
 * pattern replaces an earlier one, so call order decides such clashes.
 */
#include "routes/routes.h"

#include "routes/route_registrar.h"

namespace standin {

void addAllRoutes(StandInService &service) {
    RouteRegistrar r(service, service.sharedAccountState());
    addAuthRoutes(r);
    addProfileRoutes(r);
    addJournalRoutes(r);
    addInterviewRoutes(r);
    addMessageRoutes(r);
    addStewardRoutes(r);
    addStoryRoutes(r);
    addMediaRoutes(r);
    addAuditRoutes(r);
    addKeysRoutes(r);
    addRecordProofRoutes(r);
    addStudyRoutes(r);
    addCustodyRoutes(r);
    addPlanRoutes(r);
    addSafeguardRoutes(r);
    addLifeInOrderRoutes(r);
    addImportRoutes(r);
    addMemoryRoutes(r);
    addConnectionRoutes(r);
    addFamilyQuestRoutes(r);
    addFamilyPromptRoutes(r);
    addFamilyGraphRoutes(r);
    addFamilyHealthRoutes(r);
    addFamilyMemoryRoutes(r);
    addToolRoutes(r);
    addPhoneVoiceRoutes(r);
}

} // namespace standin
