#include "kit/feedback.h"

#include "core/failures.h"
#include "core/session_refusal.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"

#include <QWidget>

namespace {
void showText(const QWidget *context, const QString &text) {
    if (!context || !platform::ui::isMounted(context)) return;
    platform::ui::showSnackBar(context, text);
}
} // namespace

void showFailure(const QWidget *context, const std::exception_ptr &error) {
    if (!context || !platform::ui::isMounted(context)) return;
    showFailure(context, failureText(error));
}

void showFailure(const QWidget *context, const std::exception &error) { showFailure(context, failureText(error)); }

void showFailure(const QWidget *context, const QString &text) {
    if (!SessionRefusal::instance().isRefused()) {
        showText(context, text);
        return;
    }
    showSessionRefused(context, text);
}

void showSessionRefused(const QWidget *context, const QString &text) {
    if (!context || !platform::ui::isMounted(context)) return;
    platform::ui::SnackBar bar;
    bar.text = text.isEmpty() ? SessionRefusal::text() : text;
    bar.duration = std::chrono::seconds(10);
    bar.actionLabel = QStringLiteral("Sign in");
    bar.onAction = [] { SessionRefusal::instance().signIn(); };
    platform::ui::showSnackBar(context, std::move(bar));
}

void showNotice(const QWidget *context, const QString &text) { showText(context, text); }
