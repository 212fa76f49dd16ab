/*
 * Shows a titled page with an empty body, keeping its arguments.
 */
#include "modules/bequora/placeholder_screen.h"

PlaceholderScreen::PlaceholderScreen(const QString &title, QVariantMap arguments, QWidget *parent)
    : Page(title, parent), m_arguments(std::move(arguments)) {
    setBody(new QWidget);
}
