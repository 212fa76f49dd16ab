#include "platform/ui/app_root.h"

#include "platform/ui/desktop_behaviour.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"

#include <QVBoxLayout>

namespace platform::ui {

AppRoot::AppRoot(QWidget *parent) : QWidget(parent) {
    installDesktopBehaviour(); // the wheel and keyboard rules of every widget
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    m_navigator = new Navigator(this);
    box->addWidget(m_navigator);
    m_snackBars = new SnackBarHost(this);
}

} // namespace platform::ui
