#include "core/screens/app_root.h"

#include "beta_sdk/beta_sdk.h"
#include "core/failures.h"
#include "core/local_storage.h"
#include "core/product_config.h"
#include "core/screens/root_view.h"
#include "core/screens/startup_failure.h"
#include "core/session_refusal.h"
#include "kit/feedback.h"
#include "kit/screen_state.h"
#include "memories/screens/kestrune_shell.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/app_root.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/theme.h"
#include "signin/auth_state.h"
#include "signin/screens/auth_screen.h"
#include "story/screens/bequora_shell.h"

#include <QApplication>
#include <QLocale>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
std::optional<Product> g_requestedProduct;

// Whether the pages under the sign-in page may go (their leave guards' questions),
// asked by the sign-in page itself. Nothing is touched once the question is out: the
// navigator keeps its own asking safe.
QCoro::Task<bool> mayLeavePagesUnder(const QWidget *signInPage) {
    platform::ui::Navigator *nav = platform::ui::Navigator::of(signInPage);
    if (!nav) co_return true;
    co_return co_await nav->mayLeaveAll();
}
} // namespace

std::optional<Product> productFromArguments(const QStringList &arguments) {
    std::optional<Product> chosen;
    for (int i = 0; i < arguments.size(); ++i) {
        QString name;
        if (arguments[i] == QLatin1String("--product") && i + 1 < arguments.size()) name = arguments[++i];
        else if (arguments[i].startsWith(QLatin1String("--product="))) name = arguments[i].mid(10);
        else continue;
        if (name == QLatin1String("kestrune")) chosen = Product::kestrune;
        else if (name == QLatin1String("bequora")) chosen = Product::bequora;
    }
    return chosen;
}

void setRequestedProduct(std::optional<Product> product) { g_requestedProduct = product; }

Product requestedProduct() { return g_requestedProduct.value_or(Product::bequora); }

QCoro::Task<void> appMain(LocalStorage::HolderCheck holderShown) { co_await runProduct(std::move(holderShown)); }

QCoro::Task<void> runProduct(LocalStorage::HolderCheck holderShown) {
    // The toolkit is up before this runs (the host made the application object).
    ProductConfig::setCurrent(requestedProduct());
    QString documentsFolder; // the default
    co_await LocalStorage::init(std::move(documentsFolder), std::move(holderShown));
    RootViewBuilder builder = &buildRootView;
    co_await startWithBeta(std::move(builder));
}

void showStartupFailure(const std::exception_ptr &failure, std::function<void(const QByteArray &what)> ended) {
    QByteArray what = "unknown failure";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        what = e.what();
    } catch (...) {}
    qCWarning(lcApp, "The application could not start: %s", what.constData());
    if (!rootview::hostWindow()) {
        ended(what);
        return;
    }
    rootview::run(new StartupFailureScreen(
        startupFailureWords(failure), [ended = std::move(ended), what] { ended(what); }, rootview::hostWindow()));
}

// Every view of the start is made inside the parent it is shown in, down to the first
// screen. Moving a made subtree into another parent polishes each of its widgets again
// under the application's style sheet, and lays out its wrapping labels again: with the
// sign-in screen that was more than half of the work before the first frame.
QWidget *buildRootView() { return new RootScopeView(rootview::hostWindow()); }

RootScopeView::RootScopeView(QWidget *parent) : QWidget(parent), m_scope(new platform::ProviderScope(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(BetaSDK::wrapApp(new ProductApp(this)));
}

RootScopeView::~RootScopeView() {
    // Views go before the providers they read.
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    delete m_scope;
}

ProductApp::ProductApp(QWidget *parent) : QWidget(parent) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    platform::ui::Theme::apply(ProductConfig::seedColor());
    if (QWidget *window = rootview::hostWindow()) window->setWindowTitle(ProductConfig::appName());
    setWindowTitle(ProductConfig::appName());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_root = new platform::ui::AppRoot(this);
    layout->addWidget(m_root);
    for (auto &observer : betaNavigatorObservers()) m_root->navigator()->addObserver(observer);
    // The root page is made inside the navigator's page stack, where setRoot puts it.
    auto *pages = m_root->navigator()->findChild<QStackedWidget *>(QString(), Qt::FindDirectChildrenOnly);
    m_root->navigator()->setRoot(new AuthGate(pages));
}

platform::ui::Navigator *ProductApp::navigator() const { return m_root->navigator(); }

AuthGate::AuthGate(QWidget *parent) : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The bar that says the session was refused stays above the shell, on every tab, and
    // above every page pushed on it, for as long as the refusal stands (a page may show
    // no failure of its own: a cached list, a code left empty, a chat that answers from
    // this device, a kept page back from the sign-in page). It goes over the navigator's
    // pages once the gate is one of them (placeBar).
    m_bar = new SessionRefusedBar(this);
    layout->addWidget(m_bar);
    placeBar();
    auto &scope = platform::ProviderScope::root();
    scope.listen(authProvider, this, [this] { rebuild(); });
    SessionRefusal::instance().setSignIn(m_state.guarded([this] { signInAgain(); }));
    rebuild();
}

AuthGate::~AuthGate() {
    // The refusal noted for pages kept signed out goes with them.
    if (m_awayUser) SessionRefusal::instance().reset();
    // The bar goes with the gate, also from over the navigator's pages.
    if (m_bar && m_bar->parentWidget() != this) {
        if (auto *nav = qobject_cast<platform::ui::Navigator *>(m_bar->parentWidget()); nav && nav->header() == m_bar)
            nav->setHeader(nullptr);
        delete m_bar;
    }
}

QWidget *AuthGate::refusedBar() const { return m_bar; }

bool AuthGate::event(QEvent *event) {
    if (event->type() == QEvent::ParentChange) placeBar();
    return QWidget::event(event);
}

void AuthGate::placeBar() {
    if (!m_bar || m_bar->parentWidget() != this) return; // placed already
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *nav = qobject_cast<platform::ui::Navigator *>(w)) {
            layout()->removeWidget(m_bar);
            nav->setHeader(m_bar);
            return;
        }
    }
}

void AuthGate::signInAgain() {
    if (!m_showsShell || m_signInPage) return;
    if (m_awayUser) {
        // Back on the kept pages by the sign-in page's way back: the session has ended
        // already, the page shows again.
        showSignInPage();
        return;
    }
    const AuthState state = readClient(authProvider)->state();
    if (!state.isLoggedIn || !SessionRefusal::instance().isRefused()) return;
    if (platform::ui::Navigator::of(this)) {
        m_awayUser = state.userId;
        m_awayEmail = state.email;
        showSignInPage();
    }
    QCoro::Task<void> out = readClient(authProvider)->signOut(); // runs on by itself
}

void AuthGate::showSignInPage() {
    // What the bars would still say is about the refused session, and nothing stands
    // refused for the sign-in page's own failures.
    if (platform::ui::SnackBarHost *bars = platform::ui::SnackBarHost::of(this)) bars->clearSnackBars();
    SessionRefusal::instance().reset();
    // Over everything that is open. A click beside it cannot happen (it fills the
    // window); its back arrow and Escape go back to the pages (see the header).
    auto *page = new AuthScreen;
    page->returnTo(m_awayEmail, [page] { return mayLeavePagesUnder(page); });
    m_signInPage = page;
    platform::ui::DialogOptions options;
    options.fullScreen = true;
    // Closed by rebuild() once someone signed in, or by the person going back.
    QCoro::Task<void> shown =
        m_state.after(platform::ui::showDialog(this, page, std::move(options)), [this](const QVariant &) {
            m_signInPage = nullptr;
            // Back on the pages, still signed out: the session stands refused there.
            if (m_awayUser) SessionRefusal::instance().standRefused();
        });
}

void AuthGate::rebuild() {
    const AuthState state = platform::ProviderScope::root().read(authProvider)->state();
    const bool signedIn = state.isLoggedIn;
    if (m_awayUser) {
        // The sign-in page lies over the pages of the person whose session was refused.
        if (!signedIn) {
            SessionRefusal::instance().reset(); // (the sign-out that showed it)
            return;
        }
        const bool samePerson = !m_awayUser->isEmpty() && state.userId == *m_awayUser;
        m_awayUser.reset();
        platform::ui::Navigator *nav = platform::ui::Navigator::of(this);
        if (samePerson) {
            if (nav && m_signInPage) nav->popRoute(m_signInPage);
            SessionRefusal::instance().noteRenewed(); // back where they were
            return;
        }
        // Someone else: nothing of the first person's stays on screen or waits to show.
        if (nav) nav->popToRoot();
        if (platform::ui::SnackBarHost *bars = platform::ui::SnackBarHost::of(this)) bars->clearSnackBars();
        m_built = false;
    }
    if (m_built && signedIn == m_showsShell) return;
    m_built = true;
    m_showsShell = signedIn;
    SessionRefusal::instance().reset(); // a new session, or none
    m_bar->hide();
    if (m_content) {
        // Out of the gate at once, so nothing treats it as shown any more.
        m_content->hide();
        layout()->removeWidget(m_content);
        m_content->deleteLater();
    }
    QWidget *next = nullptr;
    if (!signedIn) next = new AuthScreen(this);
    else if (ProductConfig::current() == Product::bequora) next = new BequoraShell(this);
    else next = new KestruneShell(this);
    m_content = next;
    layout()->addWidget(next);
}
