#include "core/screens/startup_failure.h"

#include "core/product_config.h"
#include "kit/empty_view.h"
#include "platform/ui/theme.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

using namespace platform::ui;

StartupFailureScreen::StartupFailureScreen(const QString &why, std::function<void()> closed, QWidget *parent)
    : QWidget(parent), m_closed(std::move(closed)) {
    Theme::apply(ProductConfig::seedColor());
    setObjectName(QStringLiteral("startupFailure"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(Spacing::wide, Spacing::wide, Spacing::wide, Spacing::wide);
    m_message = new EmptyView(QStringLiteral("error_outline"),
                              ProductConfig::appName() + QStringLiteral(" could not start"), why, this);
    m_message->messageLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_message, 1);
    m_close = makeButton(QStringLiteral("Close"), ButtonKind::Filled, {}, this);
    m_close->setObjectName(QStringLiteral("closeStartupFailure"));
    m_close->setDefault(true);
    layout->addWidget(m_close, 0, Qt::AlignHCenter);
    layout->addSpacing(Spacing::wide);
    connect(m_close, &QPushButton::clicked, this, &StartupFailureScreen::close);
    setFocusProxy(m_close);
}

void StartupFailureScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The window's own close ends the start as "Close" does.
    if (QWidget *top = window(); top && top != this && top != m_watchedWindow) {
        if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        top->installEventFilter(this);
    }
    m_close->setFocus(Qt::OtherFocusReason);
}

bool StartupFailureScreen::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_watchedWindow && event->type() == QEvent::Close) close();
    return QWidget::eventFilter(watched, event);
}

void StartupFailureScreen::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void StartupFailureScreen::close() {
    // Once: the host ends the process on it.
    if (std::function<void()> closed = std::exchange(m_closed, nullptr)) closed();
}
