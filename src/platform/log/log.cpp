/*
 * Defines the two logging categories; both drop debug messages by default.
 */
#include "platform/log/log.h"

Q_LOGGING_CATEGORY(lcPlatform, "bequora.platform", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApp, "bequora.app", QtInfoMsg)
