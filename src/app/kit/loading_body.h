#pragma once

#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>

class QLabel;
class QPushButton;

// The body of a screen that loads: one of three views, chosen by the state it is given.
//  1. loading: only a centred spinner;
//  2. else a failure: a struck-through cloud, the failure's text and "Try again" (and
//     "Sign in" while the service refuses the signed-in session);
//  3. else the content view.
// The content view belongs to the screen: it is made once, handed over here (the body
// becomes its parent) and updated by the screen in place. The body only hides it while
// the spinner or the failure shows and never deletes it, so that what is typed in it,
// its focus and its scroll position stay across reloads and failed loads.
//
// "Try again" runs onRetry (the screen's load) and shows at once what the load shows
// while it runs, the same on every screen: the content when the screen has content to
// show (what it holds, or its empty view), the spinner only when nothing was ever there
// to show.
//
// A failure shown while the service refused the session is tried again by itself when
// the person signs in again over their pages (SessionRefusal::renewed).
class LoadingBody : public QWidget {
    Q_OBJECT
public:
    enum class View { Spinner, Failure, Content };

    // Starts with the spinner.
    explicit LoadingBody(QWidget *content, std::function<void()> onRetry, QWidget *parent = nullptr);

    // New state; redraws at once. `hasContent`: the content view has something to show
    // (what "Try again" shows while the load runs).
    void setState(bool loading, std::exception_ptr error, bool hasContent = false);

    bool loading() const { return m_loading; }
    std::exception_ptr error() const { return m_error; }
    View view() const { return m_view; }
    // The content view while it is shown, else null.
    QWidget *content() const { return m_view == View::Content ? m_content.data() : nullptr; }
    // The failure view's text and button while the failure is shown, else null.
    QLabel *failureLabel() const { return m_view == View::Failure ? m_failureLabel : nullptr; }
    QPushButton *retryButton() const { return m_view == View::Failure ? m_retry : nullptr; }
    // "Sign in" beside "Try again" while the service refuses the signed-in session
    // (core/session_refusal.h), else null.
    QPushButton *signInButton() const;

private:
    void showView(View view);
    // What "Try again" does.
    void retry();

    bool m_loading = true;
    std::exception_ptr m_error;
    bool m_hasContent = false;
    bool m_failedRefused = false; // the failure shown came while the session stood refused
    std::function<void()> m_onRetry;
    View m_view = View::Spinner;
    QWidget *m_spinner;
    QWidget *m_failure;
    QLabel *m_failureLabel;
    QPushButton *m_retry;
    QPushButton *m_signIn;
    QPointer<QWidget> m_content;
};
