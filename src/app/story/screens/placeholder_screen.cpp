/*
 * Builds a fixed body of an icon over a short text in its constructor; nothing is loaded or
 * redrawn afterwards, and the arguments are stored without affecting what is shown.
 */
#include "story/screens/placeholder_screen.h"

#include "platform/ui/icons.h"
#include "platform/ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

// Until its screen is built, the page says so plainly instead of showing an empty body.
const QString PlaceholderScreen::kNotAvailable = QStringLiteral("This part is not available yet.");

PlaceholderScreen::PlaceholderScreen(const QString &title, QVariantMap arguments, QWidget *parent)
    : Page(title, parent), m_arguments(std::move(arguments)) {
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    // With the stretch of 2 at the end, a third of the spare height lies above the icon: of 300
    // pixels, 100 above and 200 below.
    column->addStretch(1);
    auto *icon = new platform::ui::IconLabel(QStringLiteral("construction"), 48,
                                             platform::ui::Theme::current().onSurfaceVariant, body);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto *text = new QLabel(kNotAvailable, body);
    // Keeps QLabel from guessing whether the text is rich text.
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    platform::ui::setTextStyle(text, platform::ui::TextStyle::BodyLarge);
    platform::ui::setTextTone(text, platform::ui::TextTone::Secondary);
    column->addWidget(text);
    column->addStretch(2);
    setBody(body);
}
