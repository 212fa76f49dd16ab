#include "core/screens/startup_failure.h"

#include "core/failures.h"
#include "core/local_storage.h"
#include "core/product_config.h"
#include "kit/empty_view.h"
#include "platform/ui/theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace platform::ui;

StartupFailureWords startupFailureWords(const std::exception_ptr &failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const DataFolderUnusable &e) {
        return {ProductConfig::appName() + QStringLiteral(" could not open its data folder"),
                QStringLiteral("Your data is kept in the folder \u201c%1\u201d, which cannot be written. Check that it "
                               "is a folder you can write to (not a file) and that its disk has room, then start "
                               "again.")
                    .arg(QDir::toNativeSeparators(e.folder())),
                QStringLiteral("Details: ") + e.message()};
    } catch (...) {}
    return {ProductConfig::appName() + QStringLiteral(" could not start"), failureText(failure), {}};
}

StartupFailureScreen::StartupFailureScreen(const StartupFailureWords &words, std::function<void()> closed,
                                           QWidget *parent)
    : QWidget(parent), m_closed(std::move(closed)) {
    Theme::apply(ProductConfig::seedColor());
    // This screen took the font of the window it was made in before the theme set the
    // application's: it takes the theme's now, as every view made after the theme does.
    // With the window's first font, "Close" came out lower than its rounding (the style
    // sheet then draws a button's background square, a block of its colour behind it).
    setFont(QApplication::font());
    setObjectName(QStringLiteral("startupFailure"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(Spacing::wide, Spacing::wide, Spacing::wide, Spacing::wide);
    m_message = new EmptyView(QStringLiteral("error_outline"), words.title, words.message, this);
    m_message->messageLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_message, 1);
    m_detail = new QLabel(words.detail, this);
    m_detail->setObjectName(QStringLiteral("startupFailureDetail"));
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);
    m_detail->setAlignment(Qt::AlignCenter);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextStyle(m_detail, TextStyle::BodySmall);
    setTextTone(m_detail, TextTone::Secondary);
    m_detail->setVisible(!words.detail.isEmpty());
    layout->addWidget(m_detail);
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
