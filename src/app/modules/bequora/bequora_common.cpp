/*
 * Turns failures and status words into text for the user and holds two widgets for pages without
 * content to show. The showBequora functions end in showText(), which displays a snack bar only on
 * a mounted context. LoadingBody switches between a spinner, a failure with a retry button and the
 * page's content, as setState() tells it; it uses failureText() for its message. BequoraEmpty is a
 * fixed, centred icon with a title and a message.
 */
#include "modules/bequora/bequora_common.h"

#include "core/failures.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"
#include "platform/ui/theme.h"
#include "services/bequora_api/bequora_api.h"

#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace platform::ui;

// ---- failure texts and snack bars

QString failureText(const std::exception &error) {
    // The known types are tried first because each carries a text of its own; what() is the
    // fallback for any other exception. A StateError with the message "No element" becomes "Bad
    // state: No element".
    if (const auto *api = dynamic_cast<const ApiError *>(&error)) return api->detail();
    if (const auto *auth = dynamic_cast<const AuthException *>(&error)) return auth->detail();
    if (const auto *state = dynamic_cast<const StateError *>(&error))
        return QStringLiteral("Bad state: ") + state->message();
    if (const auto *own = dynamic_cast<const AppFailure *>(&error)) return own->message();
    return QString::fromUtf8(error.what());
}

QString failureText(const std::exception_ptr &error) {
    // Rethrowing a null exception_ptr is undefined, so null ends here with an empty text.
    if (!error) return {};
    try {
        // An exception_ptr can only be examined by rethrowing it. Standard exceptions go to the
        // overload above, a thrown QString is its own message, and every other type gets the fixed
        // text.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return failureText(e);
    } catch (const QString &text) {
        return text;
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

namespace {
void showText(const QWidget *context, const QString &text) {
    // A reply can arrive after its page has gone; the message is then dropped.
    if (!context || !isMounted(context)) return;
    showSnackBar(context, text);
}
} // namespace

void showBequoraError(const QWidget *context, const std::exception_ptr &error) {
    // Checked before the conversion, so without a usable context nothing is rethrown.
    if (!context || !isMounted(context)) return;
    showText(context, failureText(error));
}

void showBequoraError(const QWidget *context, const std::exception &error) { showText(context, failureText(error)); }

void showBequoraError(const QWidget *context, const QString &text) { showText(context, text); }

void showBequoraInfo(const QWidget *context, const QString &text) { showText(context, text); }

// ---- statuses

QString statusLabel(const QString &status) {
    // Built once, on the first call. A status without an entry is returned unchanged, so an
    // unlisted "archived" would show as "archived" and not as a blank.
    static const QHash<QString, QString> labels{
        {QStringLiteral("active"), QStringLiteral("Protected")},
        {QStringLiteral("checkin_overdue"), QStringLiteral("Check-in overdue")},
        {QStringLiteral("verification"), QStringLiteral("Being verified")},
        {QStringLiteral("dispute_window"), QStringLiteral("Waiting period")},
        {QStringLiteral("disputed"), QStringLiteral("On hold \u2014 disputed")},
        {QStringLiteral("released"), QStringLiteral("Released")},
        {QStringLiteral("paused"), QStringLiteral("Paused")},
    };
    return labels.value(status, status);
}

// ---- LoadingBody

LoadingBody::LoadingBody(QWidget *content, std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent), m_onRetry(std::move(onRetry)), m_content(content) {
    const ColorScheme &c = Theme::current();
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    m_spinner = new QWidget(this);
    auto *spinnerBox = new QVBoxLayout(m_spinner);
    spinnerBox->addWidget(new Spinner(36, m_spinner), 0, Qt::AlignCenter);
    box->addWidget(m_spinner);

    m_failure = new QWidget(this);
    auto *outer = new QVBoxLayout(m_failure);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto *icon = new IconLabel(QStringLiteral("cloud_off"), 48, c.outline, m_failure);
    icon->setObjectName(QStringLiteral("loadingBodyFailureIcon"));
    outer->addWidget(icon, 0, Qt::AlignHCenter);
    outer->addSpacing(12);
    m_failureLabel = new QLabel(m_failure);
    // Plain text shows characters such as < and & as they stand, whereas QLabel by default guesses
    // whether a text is rich text.
    m_failureLabel->setTextFormat(Qt::PlainText);
    m_failureLabel->setWordWrap(true);
    m_failureLabel->setAlignment(Qt::AlignCenter);
    outer->addWidget(m_failureLabel);
    outer->addSpacing(16);
    m_retry = makeButton(QStringLiteral("Try again"), ButtonKind::Tonal, {}, m_failure);
    connect(m_retry, &QPushButton::clicked, this, [this] {
        // Clears the failure at once, before the retry action runs. Without earlier content the
        // call is setState(true, nullptr, false) and the spinner appears; with it, setState(false,
        // nullptr, true) brings the content back while the retry runs.
        setState(!m_hasContent, nullptr, m_hasContent);
        auto onRetry = m_onRetry; // a copy: the call may replace the retry action
        if (onRetry) onRetry();
    });
    outer->addWidget(m_retry, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    box->addWidget(m_failure);

    // A null content is replaced by an empty widget, so the layout and showView() have one to work
    // with. setParent() makes this widget the owner of the content.
    if (!m_content) m_content = new QWidget;
    m_content->setParent(this);
    box->addWidget(m_content);
    // Has to come last, since it hides and shows the three views created above.
    showView(View::Spinner);
}

// Loading wins over an error and an error wins over content: setState(true, error, true) still
// shows the spinner. hasContent does not choose the view here; it is kept for the retry button.
void LoadingBody::setState(bool loading, std::exception_ptr error, bool hasContent) {
    m_loading = loading;
    m_error = std::move(error);
    m_hasContent = hasContent;
    if (m_loading) {
        showView(View::Spinner);
    } else if (m_error) {
        m_failureLabel->setText(failureText(m_error));
        showView(View::Failure);
    } else {
        showView(View::Content);
    }
}

void LoadingBody::showView(View view) {
    m_view = view;
    QWidget *const shown = view == View::Spinner ? m_spinner : view == View::Failure ? m_failure : m_content.data();
    // The other views are hidden before the chosen one is shown, so two are never visible in the
    // layout together. A null content pointer is passed over.
    for (QWidget *w : {m_spinner, m_failure, m_content.data()})
        if (w && w != shown) w->hide();
    if (shown) shown->show();
}

// ---- BequoraEmpty

BequoraEmpty::BequoraEmpty(const QString &iconName, const QString &title, const QString &message, QWidget *parent)
    : QWidget(parent) {
    const ColorScheme &c = Theme::current();
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(32, 32, 32, 32);
    // This stretch and the one at the end share the spare height and keep the block vertically
    // centred.
    box->addStretch(1);
    QColor iconColor = c.primary;
    // Alpha runs from 0 to 255, so 120 makes the icon a little less than half opaque.
    iconColor.setAlpha(120);
    m_icon = new IconLabel(iconName, 64, iconColor, this);
    box->addWidget(m_icon, 0, Qt::AlignHCenter);
    box->addSpacing(16);
    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setAlignment(Qt::AlignCenter);
    setTextStyle(m_title, TextStyle::TitleLarge);
    box->addWidget(m_title);
    box->addSpacing(8);
    m_message = new QLabel(message, this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    setTextTone(m_message, TextTone::Secondary);
    box->addWidget(m_message);
    box->addStretch(1);
}
