/*
 * Shows the application's name from ProductConfig as one centred headline; adding the label to the
 * layout makes the shell its parent and owner.
 */
#include "modules/kestrune_shell/kestrune_shell.h"

#include "core/product_config.h"
#include "platform/ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

KestruneShell::KestruneShell(QWidget *parent) : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(ProductConfig::appName());
    title->setAlignment(Qt::AlignCenter);
    platform::ui::setTextStyle(title, platform::ui::TextStyle::HeadlineMedium, true);
    layout->addWidget(title);
}
