/*
 * Stacks three views in one column, a spinner, a failure and the content, and keeps one of them
 * showing. setState() stores the state it is given and picks the view from it; retry() feeds
 * setState() a state of its own before it runs the screen's load; the session's renewed signal
 * leads back into retry(). The switch itself happens in showView(), which keeps m_view in step
 * with what is visible, and the accessors rely on that.
 */
#include "kit/loading_body.h"

#include "core/failures.h"
#include "core/session_refusal.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/spinner.h"
#include "platform/ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace platform::ui;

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
    outer->setContentsMargins(Spacing::section, Spacing::section, Spacing::section, Spacing::section);
    outer->addStretch(1);
    auto *icon = new IconLabel(QStringLiteral("cloud_off"), 48, c.outline, m_failure);
    icon->setObjectName(QStringLiteral("loadingBodyFailureIcon"));
    outer->addWidget(icon, 0, Qt::AlignHCenter);
    outer->addSpacing(Spacing::group);
    m_failureLabel = new QLabel(m_failure);
    m_failureLabel->setTextFormat(Qt::PlainText);
    m_failureLabel->setWordWrap(true);
    m_failureLabel->setAlignment(Qt::AlignCenter);
    outer->addWidget(m_failureLabel);
    outer->addSpacing(Spacing::page);
    m_retry = makeButton(QStringLiteral("Try again"), ButtonKind::Tonal, {}, m_failure);
    connect(m_retry, &QPushButton::clicked, this, [this] { retry(); });
    // While the service refuses the session, trying again cannot help: signing in can.
    m_signIn = makeButton(QStringLiteral("Sign in"), ButtonKind::Filled, {}, m_failure);
    connect(m_signIn, &QPushButton::clicked, this, [] { SessionRefusal::instance().signIn(); });
    // Once the person signed in again, a load that failed under the refusal runs again,
    // as "Try again" would (a body of a closed page stays as it is).
    connect(&SessionRefusal::instance(), &SessionRefusal::renewed, this, [this] {
        m_signIn->hide();
        // A failure that came without a refusal, such as a lost connection, is not run again here
        // and waits for the button.
        if (m_view == View::Failure && m_failedRefused && isMounted(this)) retry();
    });
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(Spacing::group);
    buttons->addStretch(1);
    buttons->addWidget(m_retry);
    buttons->addWidget(m_signIn);
    buttons->addStretch(1);
    outer->addLayout(buttons);
    outer->addStretch(1);
    box->addWidget(m_failure);

    // Without content from the screen an empty widget takes its place, so the body still has a
    // third view to switch to.
    if (!m_content) m_content = new QWidget;
    m_content->setParent(this);
    box->addWidget(m_content);
    showView(View::Spinner);
}

// Loading wins over an error: with both given the spinner shows, while error() still returns the
// error. m_failedRefused is renewed only with a failure, and an old value does no harm because the
// renewed handler looks at m_view first.
void LoadingBody::setState(bool loading, std::exception_ptr error, bool hasContent) {
    m_loading = loading;
    m_error = std::move(error);
    m_hasContent = hasContent;
    if (m_loading) {
        showView(View::Spinner);
    } else if (m_error) {
        m_failureLabel->setText(failureText(m_error));
        m_failedRefused = SessionRefusal::instance().isRefused();
        m_signIn->setVisible(m_failedRefused);
        showView(View::Failure);
    } else {
        showView(View::Content);
    }
}

void LoadingBody::retry() {
    // With content this is setState(false, nullptr, true), which shows the content and leaves
    // loading() false; without it, setState(true, nullptr, false), which shows the spinner.
    setState(!m_hasContent, nullptr, m_hasContent);
    auto onRetry = m_onRetry; // a copy: the call may replace the retry action
    if (onRetry) onRetry();
}

QPushButton *LoadingBody::signInButton() const {
    // isHidden() tells whether the button itself was hidden, so the answer holds even while the
    // window is not on screen, where isVisible() would be false.
    return m_view == View::Failure && !m_signIn->isHidden() ? m_signIn : nullptr;
}

void LoadingBody::showView(View view) {
    m_view = view;
    QWidget *const shown = view == View::Spinner ? m_spinner : view == View::Failure ? m_failure : m_content.data();
    // The others are hidden before the chosen one is shown, so the column does not hold two views
    // at once. m_content is a QPointer and reads null once the widget is deleted, hence the
    // checks.
    for (QWidget *w : {m_spinner, m_failure, m_content.data()})
        if (w && w != shown) w->hide();
    if (shown) shown->show();
}
