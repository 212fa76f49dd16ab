#pragma once
// Settings fixed when the application is built.

#include <QString>

namespace buildconfig {
// The web service's API base URL (https, path "/v1").
QString apiBaseUrl();
// The product's web app (https); ends the steward invitation text.
QString webAppUrl();
// The study server's default base URL.
QString studyBaseUrl();
} // namespace buildconfig
