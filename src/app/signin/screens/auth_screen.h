#pragma once
// The sign-in screen of a signed-out user: create an account (the default) or sign in.
// It never navigates: when the signed-in state changes, AuthGate replaces it. The
// keyboard starts in its first field; Tab visits its controls in the order they show.
//
// Shown over the pages of a person whose session the service refused (AuthGate), it
// opens on "Sign in" with their e-mail (returnTo); a request for someone else (another
// e-mail, or a new account) then goes out only after the pages' typed work may go. There
// it has a back arrow at its top (the back action of its route, as Escape and Alt+Left
// are), back to those pages.

#include "kit/screen_state.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>

namespace platform::ui {
class AppBar;
class BusyButton;
class SegmentedButton;
class TextField;
} // namespace platform::ui

class AuthScreen : public QWidget {
    Q_OBJECT
public:
    explicit AuthScreen(QWidget *parent = nullptr);

    bool isRegisterMode() const { return m_registerMode; }
    bool isBusy() const { return m_busy; }

    // For the person `email` coming back to their pages: sign-in mode, their e-mail in
    // its field, and the back arrow. Before a request for anyone else (an e-mail that
    // differs, ignoring case and surrounding blanks; or a new account) it awaits
    // `mayLeavePages`, which may ask the person, and sends nothing on false. With an
    // empty `email` only a new account counts as someone else.
    void returnTo(const QString &email, std::function<QCoro::Task<bool>()> mayLeavePages);
    // The bar of the back arrow; shown only after returnTo.
    platform::ui::AppBar *appBar() const { return m_appBar; }

    // Checks the fields and runs register or sign-in (the button, and Enter in the
    // password or the invite code field). Ignored while a request runs.
    QCoro::Task<void> submit();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setRegisterMode(bool on);
    void setBusy(bool busy);
    void refresh();
    // The request itself (register or sign in); busy until it ends.
    QCoro::Task<bool> send(bool registering, QString name, QString email, QString password, QString inviteCode);

    platform::ui::AppBar *m_appBar;
    // The four inputs live as long as the screen; the mode only hides two of them.
    platform::ui::TextField *m_name;
    platform::ui::TextField *m_email;
    platform::ui::TextField *m_password;
    platform::ui::TextField *m_inviteCode;
    platform::ui::SegmentedButton *m_mode;
    platform::ui::BusyButton *m_submit;
    bool m_busy = false;
    bool m_registerMode = true;
    bool m_focusPlaced = false; // the first field got the keyboard on the first show
    // Set by returnTo.
    QString m_returningEmail;
    std::function<QCoro::Task<bool>()> m_mayLeavePages;
    bool m_asking = false; // mayLeavePages is running
    ScreenState m_state{this, [this] { refresh(); }};
};
