#pragma once
// The study session: at most one open at a time, counted once a second from the idle
// detector's state, ended with a reason and then posted to the study server.
//
//   state on the tick          active seconds  idle seconds  idle run
//   active, possiblyIdle           + 1                        0
//   idle, suspicious                               + 1       + 1
//   background                                     + 1        0
//
// When the idle run reaches 600 seconds the session ends with "auto_end_10min_idle".
// At the end a session is valid when it counted at least 900 active seconds; the
// reason is sent either way. The summary is posted once, at the end; every failure and
// the reply are dropped. A session opens only after the identity check passed.
//
// The tick is public so that tests step it instead of waiting.

#include "beta_sdk/beta_models.h"
#include "beta_sdk/identity_check.h"
#include "beta_sdk/idle_detector.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QTimer;

class SessionManager {
public:
    static constexpr qint64 kValidActiveSeconds = 900;
    static constexpr qint64 kAutoEndIdleSeconds = 600;

    // The detector and the gate must outlive the manager.
    SessionManager(QUrl apiBaseUrl, QString testerId, QString appId, IdleDetector &idleDetector,
                   FacialIdGate &identityGate);
    ~SessionManager();
    SessionManager(const SessionManager &) = delete;
    SessionManager &operator=(const SessionManager &) = delete;

    // The open session; else runs the identity check and opens one when it passed
    // (none when it did not). The manager must outlive the call.
    QCoro::Task<std::optional<BetaSession>> startSession();
    // Ends the open session, if any, and posts its summary. Events arriving meanwhile
    // find no open session.
    QCoro::Task<void> endSession(QString reason);
    void recordInteraction();
    // Counts a route change in the open session, and tells the idle detector in any case.
    void recordScreenTransition();

    const std::optional<BetaSession> &session() const { return m_session; }
    int idleRunSeconds() const { return m_idleRun; }

    // One step of the one-second tick.
    void tick();

private:
    void stopTimer();

    QUrl m_apiBaseUrl;
    QString m_testerId;
    QString m_appId;
    IdleDetector &m_idleDetector;
    FacialIdGate &m_identityGate;
    std::optional<BetaSession> m_session;
    std::unique_ptr<QTimer> m_tickTimer;
    int m_idleRun = 0;
};
