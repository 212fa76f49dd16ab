#pragma once
// The stand-in's routes, one registration function per area. Each area lives in its
// own file, routes/<area>.cpp, and declares its routes there on a RouteRegistrar
// (see route_registrar.h); addAllRoutes() calls every area once, from the
// StandInService constructor. A new area: write routes/<area>.cpp with
// `void add<Area>Routes(RouteRegistrar &r)`, declare it here and call it from
// addAllRoutes() (routes.cpp). README.md beside this file says more.
//
// Uploaded files are served back, without a token, at the "url" of the upload's reply
// ("/media/files/<id>" on the stand-in's own origin), and a released message can be
// read at its "open_url" ("/m/<code>").

namespace standin {

class RouteRegistrar;
class StandInService;

void addAuthRoutes(RouteRegistrar &r);        // /v1/auth: sign-in and register
void addProfileRoutes(RouteRegistrar &r);     // profile and check-in
void addJournalRoutes(RouteRegistrar &r);     // /v1/journal
void addInterviewRoutes(RouteRegistrar &r);   // interviews, chapter by chapter
void addMessageRoutes(RouteRegistrar &r);     // sealed messages, inbox, opened messages
void addStewardRoutes(RouteRegistrar &r);     // stewards and stewardships
void addStoryRoutes(RouteRegistrar &r);       // stories and the ask preview
void addMediaRoutes(RouteRegistrar &r);       // uploads, files, media reflections
void addAuditRoutes(RouteRegistrar &r);       // the audit list
void addKeysRoutes(RouteRegistrar &r);        // devices, key sets, practice, stewards, refresh
void addCustodyRoutes(RouteRegistrar &r);     // record state, custody, export, receipts
void addPlanRoutes(RouteRegistrar &r);        // release plans, message care
void addSafeguardRoutes(RouteRegistrar &r);   // safeguards, succession
void addLifeInOrderRoutes(RouteRegistrar &r); // timeline, coverage, reconciliation
void addImportRoutes(RouteRegistrar &r);      // imports of outside records, media analysis
void addMemoryRoutes(RouteRegistrar &r);      // /v1/memories/: the memories product's list
void addConnectionRoutes(RouteRegistrar &r);  // /v1/connections: connections by share code
void addPhoneVoiceRoutes(RouteRegistrar &r);  // phone line, voice profile, speakers of an interview

// The family track: one area per group of the family client's calls.
void addFamilyQuestRoutes(RouteRegistrar &r);  // /v1/bequora/groups: family quests, shared events
void addFamilyPromptRoutes(RouteRegistrar &r); // /v1/bequora/family-prompts: questions from family
void addFamilyGraphRoutes(RouteRegistrar &r);  // /v1/bequora/family-graph: trees, matches, themes
void addFamilyHealthRoutes(RouteRegistrar &r); // /v1/bequora/health: family health history
void addFamilyMemoryRoutes(RouteRegistrar &r); // /v1/bequora/memory: memory support, caring
void addToolRoutes(RouteRegistrar &r);         // /v1/bequora/answers, /v1/bequora/documents: the tools

// The beta programme's study server: /api/v1/beta/, reached without a token.
void addStudyRoutes(RouteRegistrar &r);

// The record's signed roots and proofs (signed with the key of keys_custodian.h).
void addRecordProofRoutes(RouteRegistrar &r);

// Adds every area's routes to `service`, sharing the service's AccountState (which
// lives as long as the service, and so as long as the routes).
void addAllRoutes(StandInService &service);

} // namespace standin
