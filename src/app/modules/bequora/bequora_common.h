#pragma once
// The Bequora product's shared helpers: how every screen shows outcomes, failures,
// dates, loading and emptiness.
//
// The pattern every screen with a web operation follows:
//  - the body is a LoadingBody: a spinner while the first load runs, the failure with
//    "Try again" after a failed load, else the content;
//  - an empty list shows a BequoraEmpty;
//  - a failed action goes to showBequoraError, a completed one is confirmed with
//    showBequoraInfo.
//
//     QPointer<StoriesScreen> self(this);
//     try {
//         co_await api->deleteStory(id);
//         if (!self) co_return;
//         showBequoraInfo(self, QStringLiteral("Story removed."));
//     } catch (...) {
//         if (!self) co_return;
//         showBequoraError(self, std::current_exception());
//     }
//
// Passing the screen's QPointer as the context is fine: a screen that is gone gives a
// null context, and nothing is shown.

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

// The text under `key` of a record of the service; empty when absent or not a text.
QString textOf(const QJsonObject &map, const QString &key);
// A value of the service as it comes: a text as it is, anything else as JSON writes it
// (2 gives "2"); absent or null gives empty text.
QString asSent(const QJsonValue &value);

// The label of a protection status key of the service ("active" gives "Protected",
// "checkin_overdue" "Check-in overdue", ...); a key the table lacks is shown as it is.
QString statusLabel(const QString &status);

// An ISO-8601 date or date-time ("2025-01-05", "2025-01-05T23:10:00.123456Z",
// "2025-01-05 10:00+02:00", ...) as a short date in the device's local time, in US
// English: "Jan 5, 2025". A text without offset is read as local time. Null, empty or
// unparsable text gives empty text; so does a JSON value that is not a text.
QString friendlyDate(const QString &iso);
QString friendlyDate(const QJsonValue &iso);

// The body of a screen that loads, drawn by its state in this order:
//  1. loading: only a centred spinner;
//  2. else a failure: a struck-through cloud, the failure's text and "Try again"
//     (which runs onRetry);
//  3. else the content that the builder gives; the builder runs only in this state.
// The screen keeps its loading flag, failure and data and calls setState after each
// change. The builder makes a new content view each time, or hands back the one it gave
// last time (a screen that keeps its content view across reloads); a content view
// that is not handed back is deleted.
class LoadingBody : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget *()>;
    enum class View { Spinner, Failure, Content };

    LoadingBody(bool loading, std::exception_ptr error, std::function<void()> onRetry, Builder builder,
                QWidget *parent = nullptr);

    // New state; redraws at once (the builder runs again when content is shown).
    void setState(bool loading, std::exception_ptr error);
    void setOnRetry(std::function<void()> onRetry) { m_onRetry = std::move(onRetry); }
    void setBuilder(Builder builder) { m_builder = std::move(builder); }
    // Redraws with the current state.
    void rebuild();

    bool loading() const { return m_loading; }
    std::exception_ptr error() const { return m_error; }
    View view() const { return m_view; }
    // The content view while content is shown, else null.
    QWidget *content() const { return m_view == View::Content ? m_shown.data() : nullptr; }
    // The failure view's text and button while the failure is shown, else null.
    QLabel *failureLabel() const { return m_failureLabel; }
    QPushButton *retryButton() const { return m_retry; }

private:
    void place(QWidget *next, View view);

    bool m_loading;
    std::exception_ptr m_error;
    std::function<void()> m_onRetry;
    Builder m_builder;
    View m_view = View::Spinner;
    QPointer<QWidget> m_shown;
    QPointer<QLabel> m_failureLabel;
    QPointer<QPushButton> m_retry;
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
