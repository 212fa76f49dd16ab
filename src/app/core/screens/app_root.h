#pragma once
// The application's entry and its root: start-up, the root view and the gate that
// shows the sign-in screen or the product's shell.

#include "core/local_storage.h"
#include "core/product_config.h"
#include "kit/screen_state.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

namespace platform {
class ProviderScope;
}
namespace platform::ui {
class AppRoot;
class Navigator;
} // namespace platform::ui

// The entry point: runs runProduct.
QCoro::Task<void> appMain(LocalStorage::HolderCheck holderShown = {});

// Start-up: product, box store, then the beta programme's gate and the root view.
// The product is Bequora unless the command line chose another (see below). While the
// store is held by another run, `holderShown` is asked whether that run's window came
// forward in this start's place (LocalStorage::init; it then throws StoreHolderShown).
QCoro::Task<void> runProduct(LocalStorage::HolderCheck holderShown = {});

// The product the command line asks for: "--product kestrune" or "--product=kestrune"
// ("bequora" likewise); none when it names none (any other argument is ignored). An
// unknown product name is ignored too, so a typo starts the usual product.
std::optional<Product> productFromArguments(const QStringList &arguments);
// Sets the product runProduct starts (none: Bequora).
void setRequestedProduct(std::optional<Product> product);
// The product runProduct starts.
Product requestedProduct();

// A start that failed (appMain threw `failure`): the host window shows why
// (StartupFailureScreen) until the person closes it, then `ended` gets the failure's
// own text (for the host's log and status). Without a host window, `ended` runs at once.
void showStartupFailure(const std::exception_ptr &failure, std::function<void(const QByteArray &what)> ended);

// The root view: the root provider scope around ProductApp.
QWidget *buildRootView();

// Owns the root provider scope for as long as the root view lives.
class RootScopeView : public QWidget {
    Q_OBJECT
public:
    explicit RootScopeView(QWidget *parent = nullptr);
    ~RootScopeView() override;
    platform::ProviderScope &scope() const { return *m_scope; }

private:
    platform::ProviderScope *m_scope;
};

// The themed application: title, light and dark themes from the product's seed colour,
// en_US, the beta programme's route observer, AuthGate as home; wrapped by the beta
// programme.
class ProductApp : public QWidget {
    Q_OBJECT
public:
    explicit ProductApp(QWidget *parent = nullptr);
    platform::ui::Navigator *navigator() const;

private:
    platform::ui::AppRoot *m_root;
};

// Shows AuthScreen while signed out and the product's shell while signed in.
//
// A session the service refused (core/session_refusal.h) ends by signing in again,
// from any page: the refusal shows in a bar above the shell's every tab and above
// every page pushed over the shell (the gate, as the navigator's root page, puts it
// over the navigator's pages, under its dialogs and sheets), and "Sign in"
// (the bar's, a failure page's or a failure bar's) clears the session and shows the
// sign-in page at once over everything the person has open (the shell, pushed pages,
// dialogs and sheets), which stays as it is underneath. Signing in again as the same
// person (the same user id) takes the sign-in page away: they are back where they
// were, with what they typed, and what failed under the refusal loads again. Signing
// in as anyone else closes every page of the first person (their typed work goes; the
// sign-in page asks first, through the pages' leave guards, where it can tell that
// someone else signs in) and shows a new shell.
//
// The sign-in page over those pages has a way back to them (its back arrow, Escape,
// Alt+Left), for a person who chose to keep their typed work: they are on their pages
// again, still signed out, where the typed work can be read and copied; the session
// stands refused there (the refused bar above the page on top, and "Sign in" on
// failures), and "Sign in" shows the sign-in page again.
class AuthGate : public QWidget {
    Q_OBJECT
public:
    explicit AuthGate(QWidget *parent = nullptr);
    ~AuthGate() override;
    bool showsShell() const { return m_showsShell; }
    QWidget *content() const { return m_content; }
    // The bar of a refused session above the shell and the pages pushed on it.
    QWidget *refusedBar() const;
    // The sign-in page shown over a refused session's pages, or null.
    QWidget *signInPage() const { return m_signInPage; }

protected:
    bool event(QEvent *event) override;

private:
    // Moves the bar from the gate over the pages of the navigator the gate is in (once).
    void placeBar();
    void rebuild();
    // "Sign in" while the session stands refused.
    void signInAgain();
    // The sign-in page over the pages of m_awayUser.
    void showSignInPage();
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_bar;
    bool m_showsShell = false;
    bool m_built = false;
    // While the pages of a refused session are kept (under the sign-in page, or left
    // signed out by its way back): whose they are, and their e-mail.
    std::optional<QString> m_awayUser;
    QString m_awayEmail;
    QPointer<QWidget> m_signInPage;
    ScreenState m_state{this, [] {}}; // nothing of the gate is redrawn from its state
};
