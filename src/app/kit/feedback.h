#pragma once
// How a screen tells the person what happened: a snack bar (no action, the default
// 4 s, queued behind one on screen) in the application's snack-bar host, with a
// failure's text (failureText, core/failures.h) or a confirmation. Nothing is shown
// when `context` is null or belongs to a view that was closed, so a step that ends
// after its screen closed says nothing.
//
// While the service refuses the signed-in session (core/session_refusal.h), a failure's
// bar also offers "Sign in", and stays longer.
//
// A product may give these its own names (the story product's showBequoraError and
// showBequoraInfo are these).

#include <QFrame>
#include <QString>

#include <exception>

class QLabel;
class QPushButton;
class QWidget;

void showFailure(const QWidget *context, const std::exception_ptr &error);
void showFailure(const QWidget *context, const std::exception &error);
void showFailure(const QWidget *context, const QString &text);
void showNotice(const QWidget *context, const QString &text);
// The bar of a refused session: `text` (the service's, or the usual one when empty) and
// "Sign in".
void showSessionRefused(const QWidget *context, const QString &text = {});

// The bar that says the service refused the signed-in session (core/session_refusal.h),
// with "Sign in": part of the signed-in page (the auth gate puts it above the product's
// shell), so that every tab shows it for as long as the refusal stands, and nothing of
// it lies hidden under a dialog: it is still there when the dialog has closed.
//
// It shows itself while the session stands refused and hides itself once the same
// person signed in again (the gate hides it when a new session begins). "Sign in"
// runs SessionRefusal::signIn.
class SessionRefusedBar : public QFrame {
    Q_OBJECT
public:
    explicit SessionRefusedBar(QWidget *parent = nullptr);

    QLabel *textLabel() const { return m_text; }
    QPushButton *signInButton() const { return m_signIn; }
    // Shown when the session stands refused, else hidden.
    void follow();

private:
    QLabel *m_text;
    QPushButton *m_signIn;
};
