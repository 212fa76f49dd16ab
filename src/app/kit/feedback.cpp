/*
 * Reports outcomes in two ways: passing snack bars and a standing bar for a refused session. The
 * exception overloads of showFailure reduce the error to text and hand it to the text overload,
 * which asks SessionRefusal whether to show a plain bar or one with "Sign in". SessionRefusedBar
 * reads the same shared SessionRefusal object, so the two agree on the state.
 */
#include "kit/feedback.h"

#include "core/failures.h"
#include "core/session_refusal.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace {
void showText(const QWidget *context, const QString &text) {
    if (!context || !platform::ui::isMounted(context)) return;
    platform::ui::showSnackBar(context, text);
}
} // namespace

void showFailure(const QWidget *context, const std::exception_ptr &error) {
    // Checked before failureText runs, so a closed view costs no work; the later functions check
    // again because they are also called directly.
    if (!context || !platform::ui::isMounted(context)) return;
    showFailure(context, failureText(error));
}

void showFailure(const QWidget *context, const std::exception &error) { showFailure(context, failureText(error)); }

void showFailure(const QWidget *context, const QString &text) {
    if (!SessionRefusal::instance().isRefused()) {
        showText(context, text);
        return;
    }
    // The refusal decides, not the error: while it stands, even an unrelated failure's text is
    // shown with "Sign in".
    showSessionRefused(context, text);
}

void showSessionRefused(const QWidget *context, const QString &text) {
    if (!context || !platform::ui::isMounted(context)) return;
    platform::ui::SnackBar bar;
    bar.text = text.isEmpty() ? SessionRefusal::text() : text;
    bar.duration = std::chrono::seconds(10);
    bar.actionLabel = QStringLiteral("Sign in");
    // Captures nothing, so the action still works if the context widget is gone when it is
    // pressed.
    bar.onAction = [] { SessionRefusal::instance().signIn(); };
    platform::ui::showSnackBar(context, std::move(bar));
}

void showNotice(const QWidget *context, const QString &text) { showText(context, text); }

SessionRefusedBar::SessionRefusedBar(QWidget *parent) : QFrame(parent) {
    const platform::ui::ColorScheme &c = platform::ui::Theme::current();
    setObjectName(QStringLiteral("sessionRefusedBar"));
    // The object name limits the rule to this frame, so the background does not spread to child
    // widgets.
    setStyleSheet(QStringLiteral("QFrame#sessionRefusedBar { background: %1; border: none; }"
                                 "QFrame#sessionRefusedBar > QLabel { color: %2; }")
                      .arg(c.errorContainer.name(), c.onErrorContainer.name()));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(platform::ui::Spacing::page, 8, platform::ui::Spacing::page, 8);
    row->setSpacing(platform::ui::Spacing::group);
    row->addWidget(new platform::ui::IconLabel(QStringLiteral("lock"), 20, c.onErrorContainer, this));
    m_text = new QLabel(SessionRefusal::text(), this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    row->addWidget(m_text, 1);
    m_signIn = platform::ui::makeButton(QStringLiteral("Sign in"), platform::ui::ButtonKind::Filled, {}, this);
    row->addWidget(m_signIn);
    connect(m_signIn, &QPushButton::clicked, this, [] { SessionRefusal::instance().signIn(); });

    SessionRefusal &refusal = SessionRefusal::instance();
    connect(&refusal, &SessionRefusal::refused, this, &SessionRefusedBar::follow);
    connect(&refusal, &SessionRefusal::renewed, this, &SessionRefusedBar::follow);
    // The signals report only changes, so this call picks up a refusal that already stood before
    // the bar was built.
    follow();
}

void SessionRefusedBar::follow() { setVisible(SessionRefusal::instance().isRefused()); }
