#pragma once
// The content of the application's window: a navigator filling it and a snack-bar host
// over its bottom. Making one installs the desktop behaviour of every widget
// (desktop_behaviour.h).
//
//     auto *root = new platform::ui::AppRoot;
//     root->navigator()->setRoot(new AuthGate);
//     root->navigator()->addObserver(observer);
//     root->resize(1280, 720);
//     root->show();

#include <QWidget>

namespace platform::ui {

class Navigator;
class SnackBarHost;

class AppRoot : public QWidget {
    Q_OBJECT
public:
    explicit AppRoot(QWidget *parent = nullptr);

    Navigator *navigator() const { return m_navigator; }
    SnackBarHost *snackBars() const { return m_snackBars; }

private:
    Navigator *m_navigator;
    SnackBarHost *m_snackBars;
};

} // namespace platform::ui
