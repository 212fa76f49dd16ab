#include "kit/feedback.h"

#include "core/failures.h"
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
    showText(context, failureText(error));
}

void showFailure(const QWidget *context, const std::exception &error) { showText(context, failureText(error)); }

void showFailure(const QWidget *context, const QString &text) { showText(context, text); }

void showNotice(const QWidget *context, const QString &text) { showText(context, text); }
