#pragma once
// The story routes of the stand-in service: profile and check-in, interviews, sealed
// messages and inbox, stewards and stewardships, stories, the ask preview, media
// uploads and reflections, the journal and the audit list, with in-memory state per
// account. Uploaded files are served back, without a token, at the "url" of the
// upload's reply ("/media/files/<id>" on the stand-in's own origin), and a released
// message can be read at its "open_url" ("/m/<code>").

namespace standin {

class StandInService;

// Registers every story route on `service`. The state lives as long as the routes.
void addBequoraRoutes(StandInService &service);

} // namespace standin
