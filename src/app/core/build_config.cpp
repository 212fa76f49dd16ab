/*
 * Gives three base addresses as strings; QStringLiteral requires each macro to be a quoted
 * literal.
 */
#include "core/build_config.h"

namespace buildconfig {
QString apiBaseUrl() { return QStringLiteral(BEQUORA_API_BASE_URL); }
QString webAppUrl() { return QStringLiteral(BEQUORA_WEB_APP_URL); }
QString studyBaseUrl() { return QStringLiteral(BEQUORA_STUDY_BASE_URL); }
} // namespace buildconfig
