#include "platform/ui/floating_button.h"

#include "platform/ui/icons.h"
#include "platform/ui/theme.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>

namespace platform::ui {

namespace {
constexpr int kMargin = 16;
constexpr int kHeight = 56;
} // namespace

FloatingButton::FloatingButton(const QString &text, const QString &iconName, QWidget *parent)
    : QPushButton(text, parent) {
    const ColorScheme &c = Theme::current();
    setCursor(Qt::PointingHandCursor);
    setIcon(platform::ui::icon(iconName, c.onPrimaryContainer, 24));
    setIconSize(QSize(24, 24));
    setMinimumHeight(kHeight);
    // The look comes from the application style sheet (QPushButton[floating="true"]),
    // the same for every floating button; a shadow lifts it off the page in both schemes.
    setProperty("floating", true);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    shadow->setColor(withOpacity(c.shadow, c.isDark() ? 0.6 : 0.3));
    setGraphicsEffect(shadow);
    if (parent) parent->installEventFilter(this);
    place();
}

void FloatingButton::place() {
    QWidget *parent = parentWidget();
    if (!parent) return;
    adjustSize();
    const QSize size = sizeHint().expandedTo(QSize(0, kHeight));
    setGeometry(parent->width() - size.width() - kMargin, parent->height() - size.height() - kMargin, size.width(),
                size.height());
    raise();
}

bool FloatingButton::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget()) {
        // A child added later (a new body) would be drawn over the button.
        if (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded ||
            event->type() == QEvent::LayoutRequest)
            place();
    }
    return QPushButton::eventFilter(watched, event);
}

bool FloatingButton::event(QEvent *event) {
    if (event->type() == QEvent::ParentChange) {
        if (parentWidget()) parentWidget()->installEventFilter(this);
        place();
    }
    return QPushButton::event(event);
}

} // namespace platform::ui
