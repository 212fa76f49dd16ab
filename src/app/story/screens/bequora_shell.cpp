/*
 * Builds the three-tab home of a signed-in user. The account tab draws itself from the state that
 * authProvider holds and draws again when that state changes; its one action asks the same
 * provider to sign out. The shell makes the tabs, adds them to a TabShell in the order of the Tab
 * enum and from then on only passes calls through, so the selected index is held in one place.
 */
#include "story/screens/bequora_shell.h"

#include "core/product_config.h"
#include "kit/screen_state.h"
#include "kit/widgets.h"
#include "platform/state/provider.h"
#include "platform/ui/icons.h"
#include "platform/ui/page.h"
#include "platform/ui/tab_shell.h"
#include "platform/ui/theme.h"
#include "signin/auth_state.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_hub_screen.h"
#include "story/screens/bequora_screens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

// The account tab: who is signed in, their share code, and "Sign out". It follows the
// signed-in state and calls no web service.
class BequoraAccountScreen : public Page {
    Q_OBJECT
public:
    explicit BequoraAccountScreen(QWidget *parent = nullptr) : Page(QStringLiteral("Account"), parent) {
        // The listener redraws on later changes of the signed-in state; the direct rebuild() call
        // draws the first body without waiting for one.
        platform::ProviderScope::root().listen(authProvider, this, [this] { rebuild(); });
        rebuild();
    }

private:
    void rebuild() {
        // The whole body is made anew from the state read here. No row is kept as a member, so
        // none can show an earlier user's data after a change.
        const AuthState state = readClient(authProvider)->state();
        auto *list = new QWidget;
        auto *column = new QVBoxLayout(list);
        column->setContentsMargins(0, 8, 0, 16);
        column->setSpacing(0);

        // An empty user name becomes "Signed in", so the row still has a title.
        auto *user =
            new ListTile(QStringLiteral("person"),
                         state.userName.isEmpty() ? QStringLiteral("Signed in") : state.userName, state.email, list);
        user->setTappable(false);
        column->addWidget(user);
        auto *code = new ListTile(QStringLiteral("key"), QStringLiteral("Your share code"),
                                  state.kestruneCode.isEmpty() ? QStringLiteral("\u2014") : state.kestruneCode, list);
        code->setTappable(false);
        column->addWidget(code);

        column->addSpacing(8);
        column->addWidget(makeDivider(list));
        column->addSpacing(16);

        auto *note = new QLabel(ProductConfig::appName() +
                                    QStringLiteral(" uses your Kestrune account. Everything you record here also "
                                                   "appears in the Bequora tab of the Kestrune app."),
                                list);
        // The text includes the product name; plain text stops QLabel from reading any part of it
        // as markup.
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        note->setContentsMargins(16, 0, 16, 0);
        setTextStyle(note, TextStyle::BodySmall);
        setTextTone(note, TextTone::Secondary);
        column->addWidget(note);
        column->addSpacing(16);

        auto *signOut = makeButton(QStringLiteral("Sign out"), ButtonKind::Tonal, QStringLiteral("logout"), list);
        // The local button is also called signOut and hides the method, hence the explicit this->.
        connect(signOut, &QPushButton::clicked, this, [this] { this->signOut(); });
        auto *row = new QHBoxLayout;
        row->setContentsMargins(16, 0, 16, 0);
        row->addWidget(signOut);
        row->addStretch(1);
        column->addLayout(row);
        column->addStretch(1);
        setBody(list);
    }

    // At once, without confirmation; AuthGate then replaces the shell.
    QCoro::Task<bool> signOut() {
        // The completion step is empty because the listener set up in the constructor does the
        // redrawing.
        return m_state.act(
            authProvider, [](AuthNotifier &auth) { return auth.signOut(); }, [] {});
    }

    // The tab shows nothing of the sign-out's progress: nothing to redraw.
    ScreenState m_state{this, [] {}};
};

// The icon font has no outlined forms of these two; the selected destination is told
// apart by its indicator and colour.
const NavigationDestination kDestinations[] = {
    {QStringLiteral("Bequora"), QStringLiteral("history_edu"), QStringLiteral("history_edu")},
    {QStringLiteral("Journal"), QStringLiteral("edit_note"), QStringLiteral("edit_note")},
    {QStringLiteral("Account"), QStringLiteral("person_outline"), QStringLiteral("person")},
};

} // namespace

BequoraShell::BequoraShell(QWidget *parent) : QWidget(parent) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_tabs = new TabShell(this);
    column->addWidget(m_tabs);

    m_hub = new BequoraHubScreen;
    m_journal = bequora_screens::journal();
    m_account = new BequoraAccountScreen;
    // The Tab values index kDestinations and are also the positions passed to selectTab(). The
    // enum, the array and these three calls must therefore keep one order: JournalTab is 1, picks
    // the "Journal" entry and has to be the second tab added.
    m_tabs->addTab(m_hub, kDestinations[HubTab]);
    m_tabs->addTab(m_journal, kDestinations[JournalTab]);
    m_tabs->addTab(m_account, kDestinations[AccountTab]);
    // Comes after the addTab() calls, so that the index it names exists.
    m_tabs->selectTab(HubTab);
}

int BequoraShell::selectedTab() const { return m_tabs->selectedTab(); }

void BequoraShell::selectTab(int index) { m_tabs->selectTab(index); }

QList<QToolButton *> BequoraShell::destinations() const { return m_tabs->destinations(); }

#include "bequora_shell.moc"
