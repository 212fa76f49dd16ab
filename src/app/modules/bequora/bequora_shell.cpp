#include "modules/bequora/bequora_shell.h"

#include "core/product_config.h"
#include "platform/ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

// A plain page with the product's name until the story hub takes its place.
BequoraShell::BequoraShell(QWidget *parent) : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(ProductConfig::appName());
    title->setAlignment(Qt::AlignCenter);
    platform::ui::setTextStyle(title, platform::ui::TextStyle::HeadlineMedium, true);
    layout->addWidget(title);
}
