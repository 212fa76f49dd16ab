#pragma once
// The service's refusal of the signed-in session: a 401 reply to a request that carried
// the session's token means the token is no longer good (it expired, or the account
// signed out elsewhere). Only the token in use counts: a request sent with an earlier
// session's token (a person who signed out, or another who signed in since) may be
// answered late, and its refusal says nothing of the session now. Nothing the person
// does on a page can mend a refusal, and "Try again" would only be refused again, so
// every way a failure is shown (the kit's failure page and snack bars) also offers
// "Sign in" while the session stands refused, and the signed-in shell shows it in a bar
// of its own for as long as it stands.
//
// The client frame notes the refusal with the token the request carried
// (web_client.cpp); the holder of the signed-in state (signin/auth_state.h) says which
// token is in use whenever it changes; the auth gate (core/screens/app_root.cpp) says
// what "Sign in" does (the sign-in page over the person's pages) and resets the refusal
// when a session begins. When the same person signed in again over their pages, it says
// so (renewed), so that what the refusal broke is tried again. A 401 to a request
// without the token (a wrong password at sign-in) is no refusal of a session.
//
//     if (SessionRefusal::instance().isRefused()) offerSignIn();
//     QObject::connect(&SessionRefusal::instance(), &SessionRefusal::refused, this, [this] { ... });

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class SessionRefusal : public QObject {
    Q_OBJECT
public:
    static SessionRefusal &instance();

    // Whether the service refused the session's token since the last reset.
    bool isRefused() const { return m_refused; }
    // The token of the signed-in session, or none while nobody is signed in.
    void setTokenInUse(std::optional<QString> token) { m_tokenInUse = std::move(token); }
    // A 401 to a request that carried `token`: a refusal of the session when `token` is
    // the one in use, else nothing; refused() follows the first one since the last reset.
    void noteRefused(const QString &token);
    // The refused session's pages are back in view while nobody signed in (the person
    // left the sign-in page): the refusal stands again, whatever token is in use.
    void standRefused();
    // The session changed (signed in anew, or out): nothing stands refused.
    void reset() { m_refused = false; }
    // The person whose session was refused signed in again and is back on their pages:
    // nothing stands refused, and renewed() follows.
    void noteRenewed();

    // What "Sign in" does; none (the default) makes signIn() do nothing.
    void setSignIn(std::function<void()> signIn) { m_signIn = std::move(signIn); }
    void signIn();

    // The text shown with the offer when the service's own is not at hand.
    static QString text();

signals:
    void refused();
    void renewed();

private:
    bool m_refused = false;
    std::optional<QString> m_tokenInUse;
    std::function<void()> m_signIn;
};
