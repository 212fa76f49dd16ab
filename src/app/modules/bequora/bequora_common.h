#pragma once
// The Bequora product's shared helpers: how every screen shows outcomes, failures,
// loading and emptiness.
//
// The pattern every screen with a web operation follows:
//  - its state is a ScreenState (screen_state.h): load() for the screen's load, act()
//    for each action, after() for what follows a closed screen or dialog. They read the
//    client when the call starts, keep the busy flag, the loading flag and the failure,
//    guard against a closed screen and schedule the rebuild;
//  - the body is a LoadingBody around a content view that the screen makes once and
//    updates in place: the spinner while there is nothing to show, the failure with
//    "Try again" after a failed load, else the content;
//  - an empty list shows a BequoraEmpty;
//  - a failed action goes to showBequoraError (act() does this), a completed one is
//    confirmed with showBequoraInfo;
//  - records of the service are read with the readers of core/json_read.h (included
//    here).
//
//     return m_state.act(bequoraApiProvider, [id](BequoraApi &api) { return api.deleteStory(id); },
//                        [this] { showBequoraInfo(this, QStringLiteral("Story removed.")); });
//
// The snack-bar helpers take the screen as their context: a screen that is gone, or
// null, shows nothing.

#include "core/json_read.h"

#include <QColor>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>

class QLabel;
class QPushButton;

namespace platform::ui {
class IconLabel;
class Spinner;
} // namespace platform::ui

// The text of a failure as the user sees it:
//  - ApiError and AuthException: their detail;
//  - a state failure (StateError): "Bad state: " followed by its message;
//  - a text thrown in place of a failure (QString): that text;
//  - any other failure: its own text (what()).
// A null exception_ptr gives empty text.
QString failureText(const std::exception &error);
QString failureText(const std::exception_ptr &error);

// A snack bar (no action, the default 4 s, queued behind one on screen) in the
// application's snack-bar host, with the failure's text or the given text. Nothing is
// shown when `context` is null or belongs to a view that was closed.
void showBequoraError(const QWidget *context, const std::exception_ptr &error);
void showBequoraError(const QWidget *context, const std::exception &error);
void showBequoraError(const QWidget *context, const QString &text);
void showBequoraInfo(const QWidget *context, const QString &text);

// The label of a protection status key of the service ("active" gives "Protected",
// "checkin_overdue" "Check-in overdue", ...); a key the table lacks is shown as it is.
QString statusLabel(const QString &status);

// The body of a screen that loads: one of three views, chosen by the state it is given.
//  1. loading: only a centred spinner;
//  2. else a failure: a struck-through cloud, the failure's text and "Try again";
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

private:
    void showView(View view);

    bool m_loading = true;
    std::exception_ptr m_error;
    bool m_hasContent = false;
    std::function<void()> m_onRetry;
    View m_view = View::Spinner;
    QWidget *m_spinner;
    QWidget *m_failure;
    QLabel *m_failureLabel;
    QPushButton *m_retry;
    QPointer<QWidget> m_content;
};

// An empty list: centred, the icon (64, the primary colour at alpha 120), the title in
// the large title style and the message in the secondary colour.
class BequoraEmpty : public QWidget {
    Q_OBJECT
public:
    BequoraEmpty(const QString &iconName, const QString &title, const QString &message, QWidget *parent = nullptr);

    platform::ui::IconLabel *iconLabel() const { return m_icon; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }

private:
    platform::ui::IconLabel *m_icon;
    QLabel *m_title;
    QLabel *m_message;
};
