#pragma once
// The logging categories of the application. Every warning goes through one of them,
// so that `QT_LOGGING_RULES="bequora.*=false"` silences the application and
// `bequora.platform.debug=true` turns on what a layer says while it works.
//
// Where code deliberately swallows a failure (a best-effort clean-up, a fallback to
// another backend, a late reply that nobody waits for any more), it says so with
// qCWarning on one of these, naming what failed. Never log a secret: no token, key,
// password, recovery phrase or value of the secure store goes into a message, also not
// inside a failure's text that might echo it.
//
//     try { QFile::remove(path); } catch (const std::exception &e) {
//         qCWarning(lcPlatform, "recording %s not removed: %s", qPrintable(path), e.what());
//     }

#include <QLoggingCategory>

// The platform layers (state, http, secure store, box store, media, device, ui).
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
// The application: start-up, services and screens.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
