#include "platform/ui/focus.h"

#include "platform/ui/navigator.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>
#include <QWidget>

namespace platform::ui {

namespace {

bool takesTabFocus(const QWidget *w, const QWidget *root) {
    return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(root);
}

bool isValueField(const QWidget *w) {
    return qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QComboBox *>(w);
}

} // namespace

bool isTextField(const QWidget *w) {
    if (const auto *line = qobject_cast<const QLineEdit *>(w)) return !line->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(w)) return !plain->isReadOnly();
    if (const auto *rich = qobject_cast<const QTextEdit *>(w)) return !rich->isReadOnly();
    return false;
}

bool canTakeFocus(const QWidget *w) {
    return w && w->focusPolicy() != Qt::NoFocus && w->isEnabled() && w->isVisibleTo(w->window()) && isMounted(w);
}

bool isTabStop(const QWidget *w, const QWidget *within) { return !w->focusProxy() && takesTabFocus(w, within); }

QWidget *firstTextField(QWidget *root) {
    if (!root) return nullptr;
    const auto children = root->findChildren<QWidget *>();
    for (QWidget *w : children)
        if (takesTabFocus(w, root) && isTextField(w)) return w;
    return nullptr;
}

QWidget *firstFocusable(QWidget *root) {
    if (!root) return nullptr;
    const auto children = root->findChildren<QWidget *>();
    QWidget *control = nullptr;
    for (QWidget *w : children) {
        if (!takesTabFocus(w, root) || qobject_cast<QScrollArea *>(w)) continue;
        if (isTextField(w) || isValueField(w)) return w;
        if (!control) control = w;
    }
    return control;
}

void focusStep(QWidget *step, QWidget *mainButton) {
    if (!step) return;
    QWidget *target = isTextField(step) && takesTabFocus(step, step->window()) ? step : firstTextField(step);
    if (!target && mainButton && step->isAncestorOf(mainButton) && takesTabFocus(mainButton, step)) target = mainButton;
    if (!target) target = firstFocusable(step);
    if (target) target->setFocus(Qt::OtherFocusReason);
}

} // namespace platform::ui
