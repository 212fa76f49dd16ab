#include "platform/ui/desktop_behaviour.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QWheelEvent>

namespace platform::ui {

namespace {

class DesktopBehaviour : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::Polish:
            if (auto *w = qobject_cast<QWidget *>(watched)) {
                dropWheelFocus(w);
                dropTabStop(w);
                passTabOn(w);
            }
            break;
        case QEvent::FocusIn:
            if (const auto reason = static_cast<QFocusEvent *>(event)->reason();
                reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
                if (auto *w = qobject_cast<QWidget *>(watched)) scrollIntoView(w);
            break;
        case QEvent::Wheel:
            if (auto *w = qobject_cast<QWidget *>(watched); w && isWheelValueControl(w) && !w->hasFocus()) {
                // Not this control's: ignored, the application hands the wheel on to
                // its parents, up to the scroll area that holds it.
                event->ignore();
                return true;
            }
            break;
        case QEvent::KeyPress:
            if (activatesOnEnter(watched, static_cast<QKeyEvent *>(event))) return true;
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Drop-downs and sliders take the focus on a wheel tick by default (Qt::WheelFocus):
    // they would then take every tick after the first.
    static void dropWheelFocus(QWidget *w) {
        if (!isWheelValueControl(w)) return;
        const Qt::FocusPolicy policy = w->focusPolicy();
        if ((policy & Qt::WheelFocus) == Qt::WheelFocus) w->setFocusPolicy(Qt::StrongFocus);
    }

    // A page's scroll area takes the keyboard by a click only (see the header).
    static void dropTabStop(QWidget *w) {
        if (!qobject_cast<QScrollArea *>(w)) return;
        if (w->focusPolicy() & Qt::TabFocus) w->setFocusPolicy(Qt::ClickFocus);
    }

    // A text field of several lines hands Tab and Shift+Tab on (see the header).
    static void passTabOn(QWidget *w) {
        if (auto *plain = qobject_cast<QPlainTextEdit *>(w)) plain->setTabChangesFocus(true);
        else if (auto *rich = qobject_cast<QTextEdit *>(w)) rich->setTabChangesFocus(true);
    }

    // Innermost area first: each outer one then scrolls to where the inner one put it.
    static void scrollIntoView(QWidget *w) {
        for (QWidget *up = w->parentWidget(); up; up = up->parentWidget()) {
            auto *area = qobject_cast<QScrollArea *>(up);
            if (area && area->widget() && area->widget()->isAncestorOf(w)) area->ensureWidgetVisible(w);
        }
    }

    static bool activatesOnEnter(QObject *watched, QKeyEvent *key) {
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat()) return false;
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (!button || qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button)) return false;
        if (!button->hasFocus() || !button->isEnabled() || !button->isVisible()) return false;
        button->click();
        return true;
    }
};

} // namespace

bool isWheelValueControl(const QWidget *widget) {
    if (!widget) return false;
    if (qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)) return true;
    return qobject_cast<const QAbstractSlider *>(widget) && !qobject_cast<const QScrollBar *>(widget);
}

void installDesktopBehaviour() {
    static QPointer<DesktopBehaviour> installed; // goes with the application object
    if (installed || !qApp) return;
    installed = new DesktopBehaviour(qApp);
    qApp->installEventFilter(installed);
}

} // namespace platform::ui
