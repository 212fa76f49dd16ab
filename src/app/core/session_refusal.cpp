/*
 * Keeps one flag for the refusal and signals only its change from clear to set, whereas
 * noteRenewed() signals on every call.
 */
#include "core/session_refusal.h"

SessionRefusal &SessionRefusal::instance() {
    static auto *refusal = new SessionRefusal; // for the life of the process
    return *refusal;
}

void SessionRefusal::noteRefused(const QString &token) {
    // An optional without a value equals no string, so while nobody is signed in no token passes.
    if (token.isEmpty() || token != m_tokenInUse) return;
    standRefused();
}

void SessionRefusal::standRefused() {
    if (m_refused) return;
    m_refused = true;
    emit refused();
}

void SessionRefusal::noteRenewed() {
    m_refused = false;
    emit renewed();
}

void SessionRefusal::signIn() {
    const auto signIn = m_signIn; // a copy: signing out may replace it
    if (signIn) signIn();
}

QString SessionRefusal::text() { return QStringLiteral("Your session has expired. Please sign in again."); }
