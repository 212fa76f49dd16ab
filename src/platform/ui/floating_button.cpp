#include "platform/ui/floating_button.h"

#include "platform/ui/icons.h"
#include "platform/ui/theme.h"

#include <QEvent>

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
    setProperty("floating", true);
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 16px;"
                                 " padding: 16px 20px; font-weight: 500; }"
                                 " QPushButton:hover { background: %3; }")
                      .arg(c.primaryContainer.name(QColor::HexArgb), c.onPrimaryContainer.name(QColor::HexArgb),
                           blend(c.primaryContainer, c.onPrimaryContainer, 0.08).name(QColor::HexArgb)));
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
