// The memories shell: the tabs in order and kept alive, the walkthrough's count, the
// tab tips (first three taps of each tab, replaced by the next tab's, "Got it", their
// icon and action readable in both schemes, clear of the tab's main button, hidden
// under what opens above the shell and on every other tab, waiting behind a later
// start's bar, which starts in a row say once), and the product chosen on the command
// line.

#include "app/memories/kestrune_options.h"
#include "core/local_storage.h"
#include "core/running_window.h"
#include "core/screens/app_root.h"
#include "core/screens/later_starts.h"
#include "core/screens/root_view.h"
#include "core/session_refusal.h"
#include "family/track_c_api.h"
#include "kit/feedback.h"
#include "kit/loading_body.h"
#include "memories/family_tree.h"
#include "memories/screens/add_member_sheet.h"
#include "memories/screens/app_walkthrough.h"
#include "memories/screens/capsules_screen.h"
#include "memories/screens/connections_screen.h"
#include "memories/screens/family_tree_screen.h"
#include "memories/screens/kestrune_shell.h"
#include "memories/screens/memory_feed_screen.h"
#include "platform/service_slot.h"
#include "platform/ui/icons.h"
#include "platform/ui/page.h"
#include "platform/ui/pan_zoom_area.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/tab_shell.h"
#include "platform/ui/theme.h"
#include "signin/auth_state.h"
#include "signin/screens/auth_screen.h"
#include "support/doubles/recording_window_activation.h"
#include "support/replies_in_flight.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "support/witnesses.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsProxyWidget>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

using testsupport::queuedCallsRan;
using testsupport::runTask;
using testsupport::ScreenFixture;
using namespace testsupport::ui;

namespace {

// A shell past its walkthrough (openings already counted), so tips are what shows.
struct Shell {
    ScreenFixture f;
    KestruneShell *shell = nullptr;

    static ScreenFixture::Options sized(QSize window) {
        ScreenFixture::Options options = testsupport::kestruneOptions();
        options.windowSize = window;
        return options;
    }
    explicit Shell(QSize window = QSize(480, 900)) : f(sized(window)) {
        f.signIn();
        f.fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{});
        runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 5));
        shell = f.setRoot(new KestruneShell);
        f.waitUntil([&] { return LocalStorage::getSetting(QStringLiteral("app_open_count"), 0) == QJsonValue(6); });
    }
    platform::ui::SnackBarHost *host() const { return platform::ui::SnackBarHost::of(shell); }
    QString current() const { return host()->currentText(); }
    int visits(int tab) const {
        return LocalStorage::getSetting(QStringLiteral("tab_visit_") + QString::number(tab), 0).toInt();
    }
    // Taps a destination and waits until its count is stored.
    void tapTab(int tab) {
        const int before = visits(tab);
        tap(shell->tabs()->destinations().at(tab));
        f.waitUntil([&] { return visits(tab) == std::min(3, before + 1); });
        settle(30);
    }
};

const QString kPassword = QStringLiteral("correct horse");

// The memories product against the stand-in, signed in as Ada, past its walkthrough
// unless told otherwise, with AuthGate at the root.
struct SignedInApp {
    ScreenFixture f{[] {
        ScreenFixture::Options options = testsupport::kestruneOptions();
        options.fallback = standin::FakeService::Fallback::StandIn;
        return options;
    }()};
    AuthGate *gate = nullptr;
    QPointer<KestruneShell> shell;
    QString oldToken;

    // `expired`: the stored token is one the service no longer takes.
    explicit SignedInApp(int openings = 5, bool expired = false) {
        f.signInToStandIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"), kPassword);
        AuthState stored = AuthState::fromJson(LocalStorage::getAuth().value_or(QJsonObject()));
        if (expired) {
            stored.token = QStringLiteral("tok-expired");
            f.signIn(stored);
        }
        oldToken = stored.token;
        runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), openings));
    }
    void start() {
        gate = f.setRoot(new AuthGate);
        shell = gate->findChild<KestruneShell *>();
    }
    // Chooses the tab `tab` of the started shell and waits until its tip shows and its
    // page holds the button reading `button`: that button, or null when either never came.
    QAbstractButton *chooseTabWithTip(int tab, const QString &button) {
        tap(shell->tabs()->destinations().at(tab));
        const QString tip = KestruneShell::tabTips().at(tab).text;
        QAbstractButton *found = nullptr;
        if (!f.waitUntil([&] { return f.window->snackBarText() == tip; }) ||
            !f.waitUntil([&] { return (found = findButton(button, shell->tabs()->page(tab))) != nullptr; }))
            return nullptr;
        return found;
    }
    // The window answers later starts on its data, as the application's does; then a
    // start of the other product asks for it: true once the window answered.
    bool aStartOfBequoraAsks() { return runTask(aStartOfBequora()); }
    // The same start, asking: its request on its way, not yet read by the window.
    QCoro::Task<bool> aStartOfBequora() {
        if (!answering) {
            answerLaterStarts(f.window->root(), f.app->folder.path());
            answering = true;
        }
        return askRunningWindowToShow(f.app->folder.path(), {Product::bequora, {}});
    }
    // Until what the start asked has been answered and said (the hub's check-in, in a bar
    // of its own, which a first tip replaces).
    bool startSaidItsCheckIn(testsupport::RepliesInFlight &replies) const {
        platform::ui::SnackBarHost *bars = f.window->snackBars();
        return f.waitUntil([&] {
            const QStringList shown = bars->shownTexts();
            return std::any_of(shown.begin(), shown.end(),
                               [](const QString &text) { return text.startsWith(QStringLiteral("Checked in.")); });
        }) && f.waitUntil([&] { return replies.none(); });
    }
    bool answering = false;
    QAbstractButton *failureBarsSignIn() const {
        QFrame *bar = f.window->snackBars()->currentBar();
        return bar ? findButton(QStringLiteral("Sign in"), bar) : nullptr;
    }
    QWidget *signInPage() const { return gate->signInPage(); }
    void signInAs(const QString &email) {
        typeInto(findField(QStringLiteral("Email"), signInPage()), email);
        typeInto(findField(QStringLiteral("Password"), signInPage()), kPassword);
        tap(findButton(QStringLiteral("Sign In"), signInPage()));
    }
};

// The share code of `account` as the stand-in gives it to them (which also makes their
// record there, so that others can connect to them).
QString shareCodeOf(standin::FakeService &fake, const standin::Account &account) {
    standin::ReceivedRequest me;
    me.method = "GET";
    me.path = me.rawPath = QStringLiteral("/v1/connections/me");
    me.headers = {{"Authorization", "Bearer " + fake.standIn().issueToken(account.userId).toUtf8()}};
    return QJsonDocument::fromJson(fake.standIn().handle(me).body).object().value("share_code").toString();
}

// The `n`th person of a family the tests make.
FamilyMember familyMember(int n) {
    FamilyMember member;
    member.id = QString::number(1700000000000 + n);
    member.name = QStringLiteral("Member %1").arg(n);
    member.relationship = n % 2 ? QStringLiteral("parent") : QStringLiteral("sibling");
    return member;
}

// The Family tab's cases with people in it: 1, 3 and 10, at 900x600 and 1400x900, in the
// light and the dark scheme; `name` says which, for a row's name.
struct FamilyCase {
    int members;
    QSize window;
    bool dark;
    QString name;
};
QList<FamilyCase> familyCases() {
    QList<FamilyCase> cases;
    for (const int members : {1, 3, 10})
        for (const QSize size : {QSize(900, 600), QSize(1400, 900)})
            for (const bool dark : {false, true})
                cases << FamilyCase{members, size, dark,
                                    QStringLiteral("%1, %2x%3, %4")
                                        .arg(members)
                                        .arg(size.width())
                                        .arg(size.height())
                                        .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))};
    return cases;
}

// Applies the product's dark (or light) scheme until what it returns goes, then the
// light one again.
[[nodiscard]] auto inScheme(bool dark) {
    using platform::ui::Brightness;
    platform::ui::Theme::apply(ProductConfig::seedColor(), dark ? Brightness::Dark : Brightness::Light);
    return qScopeGuard([] { platform::ui::Theme::apply(ProductConfig::seedColor(), Brightness::Light); });
}

// A family of `count` people, stored before the shell is made (as at a start).
void storeFamily(int count) {
    for (int n = 1; n <= count; ++n) runTask(family_tree::addMember(familyMember(n)));
}

// What of the Family tab's page `tree` (with people in it; a bar on screen over it) is
// not as a person needs it: "Add Member" whole and clear of the bar, taking a click at
// its middle and at its lower edge, its focus ring showing along that edge; no control
// of the page (the member cards in the tree included) under the bar, as the page shows
// and with the tree panned to its end; each card, panned into the tree's view, whole and
// clear of the bar. Empty when all is.
QStringList familyTabFaults(FamilyTreeScreen *tree) {
    QStringList faults;
    QWidget *window = tree->window();
    QPushButton *add = tree->addButton();
    if (const QString why = notWhollyShown(add); !why.isEmpty()) faults << why;
    const QRect at = rectInWindow(add);
    for (const QPoint point : {at.center(), QPoint(at.center().x(), at.bottom() - 3)})
        if (window->childAt(point) != add)
            faults << QStringLiteral("a click at %1,%2 reaches no \"Add Member\"").arg(point.x()).arg(point.y());
    if (QWidget *focus = QApplication::focusWidget()) focus->clearFocus();
    settle();
    const QImage without = window->grab().toImage();
    add->setFocus(Qt::TabFocusReason);
    settle();
    const QImage with = window->grab().toImage();
    // The ring's strokes run inside the button along its edge: along its lower edge, as
    // many pixels as one stroke across the button change visibly.
    int changed = 0;
    for (int y = at.bottom() - 5; y <= at.bottom(); ++y)
        for (int x = at.left(); x <= at.right(); ++x)
            if (platform::ui::contrastRatio(without.pixelColor(x, y), with.pixelColor(x, y)) >= 1.5) ++changed;
    if (changed < at.width())
        faults << QStringLiteral("the focus ring of \"Add Member\" does not show along its lower edge (%1 pixels)")
                      .arg(changed);
    add->clearFocus();
    settle();
    faults << controlsUnderSnackBar(tree);
    platform::ui::PanZoomArea *area = tree->treeArea();
    RowList *list = tree->memberList();
    for (int row = 0; row < list->count(); ++row) {
        const QRectF card = list->graphicsProxyWidget()->mapRectToScene(QRectF(list->rowRect(row)));
        area->ensureVisible(card, 0, 0);
        settle();
        if (const QString why = notWhollyShown(RowRef{list, row}); !why.isEmpty()) faults << why;
    }
    faults << controlsUnderSnackBar(tree);
    return faults;
}

} // namespace

class KestruneShellTest : public QObject {
    Q_OBJECT

private slots:
    // The product's look, as the application applies it at its start.
    void initTestCase() {
        ProductConfig::setCurrent(Product::kestrune);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }
    void sevenTabsInOrder();
    void walkthroughOnTheFirstThreeOpenings();
    void walkthroughAtAStartWithASavedSignIn();
    void eachTabsTipOnItsFirstThreeTaps();
    void tipTexts_data();
    void tipTexts();
    void aTipGivesWayToTheNextTabsTip();
    void gotItRemovesTheTip();
    void aTipHidesUnderWhatOpensAbove_data();
    void aTipHidesUnderWhatOpensAbove();
    void aTabNeverShowsAnotherTabsTip_data();
    void aTabNeverShowsAnotherTabsTip();
    void aCountThatIsNoNumberShowsNothing();
    void typedTextStaysAcrossTabs();
    void productFromArguments_data();
    void productFromArguments();
    void tipReadsInBothSchemes_data();
    void tipReadsInBothSchemes();
    void aTipLeavesItsTabsButtonClear_data();
    void aTipLeavesItsTabsButtonClear();
    void gotItLeavesTheKeyboardWhereItWas_data();
    void gotItLeavesTheKeyboardWhereItWas();
    void aSnackBarStandsAboveTheTabBar_data();
    void aSnackBarStandsAboveTheTabBar();
    void theKeyboardNeverStopsUnderATip_data();
    void theKeyboardNeverStopsUnderATip();
    void aTipsGotItComesAfterThePagesLastControl_data();
    void aTipsGotItComesAfterThePagesLastControl();
    void aSnackBarCoversNoControlInFront_data();
    void aSnackBarCoversNoControlInFront();
    void theLaterStartsBarComesBeforeATabsTip_data();
    void theLaterStartsBarComesBeforeATabsTip();
    void laterStartsInARowSayItOnce_data();
    void laterStartsInARowSayItOnce();
    void theSignInPageLeavesTheLaterStartsBar();
    void aRefusedSessionOffersSignIn();
    void aRefusedStartShowsTheBarOnEveryTab();
    void signingInAgainReturnsToAPushedPage();
    void anotherPersonGetsAFreshShell();
    void aChosenTabHoldsTheKeyboard_data();
    void aChosenTabHoldsTheKeyboard();
};

void KestruneShellTest::sevenTabsInOrder() {
    Shell s;
    QStringList labels;
    for (QToolButton *b : s.shell->tabs()->destinations()) labels << b->text();
    QCOMPARE(labels, (QStringList{"Memories", "Journal", "Bequora", "Family", "Quests", "Capsules", "Me"}));
    QVERIFY(qobject_cast<MemoryFeedScreen *>(s.shell->tabs()->page(0)));
    QCOMPARE(s.shell->tabs()->selectedTab(), 0);
    // No tip for the tab shown at the start, once the start's own step (counting the
    // opening) has run.
    QVERIFY(
        s.f.waitUntil([] { return LocalStorage::getSetting(QStringLiteral("app_open_count"), 0) == QJsonValue(6); }));
    QCOMPARE(s.current(), QString());
    QCOMPARE(s.visits(0), 0);
}

void KestruneShellTest::walkthroughOnTheFirstThreeOpenings() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    f.fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{});
    for (int opening = 1; opening <= 4; ++opening) {
        auto *shell = f.setRoot(new KestruneShell);
        QVERIFY(f.waitUntil(
            [&] { return LocalStorage::getSetting(QStringLiteral("app_open_count"), 0) == QJsonValue(opening); }));
        // The step that stored the count opens the walkthrough, or does not.
        if (opening <= 3) QVERIFY(f.waitUntil([&] { return f.overlay<AppWalkthrough>() != nullptr; }));
        AppWalkthrough *w = f.overlay<AppWalkthrough>();
        QCOMPARE(w != nullptr, opening <= 3);
        if (w) {
            tap(w->skipButton());
            QVERIFY(f.waitUntil([&] { return !f.overlay<AppWalkthrough>(); }));
        }
        Q_UNUSED(shell);
    }
    QCOMPARE(LocalStorage::getSetting(QStringLiteral("app_open_count"), 0), QJsonValue(4));
}

void KestruneShellTest::walkthroughAtAStartWithASavedSignIn() {
    // As the launcher starts: the shell is built inside a hidden window, which the first
    // frame's report shows.
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    f.fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{});
    auto window = std::make_unique<QWidget>();
    window->resize(480, 900);
    QWidget *host = window.get();
    rootview::setHost(host, [host] { host->show(); });
    rootview::run(buildRootView());
    QVERIFY(!host->isVisible());
    QVERIFY(host->findChild<KestruneShell *>());
    QVERIFY(f.waitUntil([] { return LocalStorage::getSetting(QStringLiteral("app_open_count"), 0) == QJsonValue(1); }));
    const auto shownWalkthrough = [host]() -> AppWalkthrough * {
        for (AppWalkthrough *w : host->findChildren<AppWalkthrough *>())
            if (w->isVisible()) return w;
        return nullptr;
    };
    QVERIFY(f.waitUntil([&] { return shownWalkthrough() != nullptr; }));
    QVERIFY(host->isVisible());
    QVERIFY(queuedCallsRan()); // a second count the showing set going would have run
    QCOMPARE(LocalStorage::getSetting(QStringLiteral("app_open_count"), 0), QJsonValue(1));
    rootview::reset();
    window.reset();
}

void KestruneShellTest::eachTabsTipOnItsFirstThreeTaps() {
    Shell s;
    const QString journalTip = KestruneShell::tabTips().at(1).text;
    for (int tap = 1; tap <= 5; ++tap) {
        s.host()->clearSnackBars();
        s.tapTab(1);
        QCOMPARE(s.shell->tabs()->selectedTab(), 1);
        QCOMPARE(s.current(), tap <= 3 ? journalTip : QString());
        QCOMPARE(s.visits(1), std::min(tap, 3));
    }
    // Each tab counts on its own; the one already shown counts too.
    QCOMPARE(s.visits(0), 0);
    s.tapTab(0);
    s.tapTab(0);
    QCOMPARE(s.visits(0), 2);
    QCOMPARE(s.current(), KestruneShell::tabTips().at(0).text);
    QCOMPARE(s.f.snackBars().count(journalTip), 3);
}

void KestruneShellTest::tipTexts_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("icon");
    QTest::newRow("Bequora")
        << 2 << "Bequora \u2014 Calmera. Record your life in your own voice for the generations after you."
        << "history_edu";
    QTest::newRow("Capsules")
        << 5
        << "Seal messages, photos, and videos for the future. Set a date, event, or conditions to "
           "open them."
        << "lock_clock";
}

void KestruneShellTest::tipTexts() {
    QFETCH(int, tab);
    QFETCH(QString, text);
    QFETCH(QString, icon);
    Shell s;
    // A bar without a time of its own would go after a millisecond.
    s.host()->setDefaultDuration(std::chrono::milliseconds(1));
    s.tapTab(tab);
    QCOMPARE(s.current(), text);
    QCOMPARE(KestruneShell::tabTips().at(tab).icon, icon);
    // It floats above the bar and stays until it is dismissed.
    QFrame *bar = s.host()->currentBar();
    QVERIFY(bar);
    QVERIFY(findButton("Got it", bar));
    // A timer started after the bar showed, and longer than the default, has run out: the
    // bar's own would have too, had it been given the default.
    bool later = false;
    QTimer::singleShot(20, s.host(), [&later] { later = true; });
    QVERIFY(s.f.waitUntil([&] { return later; }));
    QCOMPARE(s.current(), text);
}

void KestruneShellTest::aTipGivesWayToTheNextTabsTip() {
    Shell s;
    s.tapTab(3);
    QCOMPARE(s.current(), KestruneShell::tabTips().at(3).text);
    s.tapTab(4);
    QCOMPARE(s.current(), KestruneShell::tabTips().at(4).text);
    QCOMPARE(s.host()->queuedTexts(), QStringList{});
}

void KestruneShellTest::gotItRemovesTheTip() {
    Shell s;
    s.tapTab(6);
    QCOMPARE(s.current(), KestruneShell::tabTips().at(6).text);
    tap(findButton("Got it", s.host()->currentBar()));
    QVERIFY(s.f.waitUntil([&] { return s.current().isEmpty(); }));
}

// A tab's tip lies over nothing opened above the shell: it waits (the bar gone, its
// text still queued) while the capsule wizard is pushed (on its review step "Seal
// Capsule" takes a click), while the wizard's date dialog is open, while the Family
// tab's add-member sheet or its invitation dialog is open, and shows again once they
// closed.
void KestruneShellTest::aTipHidesUnderWhatOpensAbove_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("above");
    QTest::newRow("capsule wizard") << 5 << QStringLiteral("wizard");
    QTest::newRow("date dialog over the wizard") << 5 << QStringLiteral("date dialog");
    QTest::newRow("add-member sheet") << 3 << QStringLiteral("sheet");
    QTest::newRow("invitation dialog") << 3 << QStringLiteral("dialog");
}

void KestruneShellTest::aTipHidesUnderWhatOpensAbove() {
    QFETCH(int, tab);
    QFETCH(QString, above);
    Shell s;
    const QString tip = KestruneShell::tabTips().at(tab).text;
    s.tapTab(tab);
    QCOMPARE(s.current(), tip);
    // Off screen, still waiting for its page.
    const auto waits = [&] {
        return !s.host()->isShowing() && !s.host()->isVisible() && s.host()->queuedTexts() == QStringList{tip};
    };
    platform::ui::Navigator *nav = s.f.navigator();
    QWidget *page = s.shell->tabs()->page(tab);
    if (above == QStringLiteral("wizard") || above == QStringLiteral("date dialog")) {
        auto *capsules = qobject_cast<CapsulesScreen *>(page);
        QVERIFY(capsules);
        capsules->openWizard(); // completes when the wizard closed
        QVERIFY(s.f.waitUntil([&] { return s.f.top<CreateCapsuleScreen>() != nullptr; }));
        CreateCapsuleScreen *wizard = s.f.top<CreateCapsuleScreen>();
        settle();
        QVERIFY(waits());
        if (above == QStringLiteral("wizard")) {
            wizard->goTo(3);
            settle();
            QVERIFY(waits());
            QPushButton *seal = wizard->continueButton(3);
            QCOMPARE(seal->text(), QStringLiteral("Seal Capsule"));
            QWidget *top = s.shell->window();
            QCOMPARE(top->childAt(seal->mapTo(top, seal->rect().center())), seal);
        } else {
            wizard->goTo(2);
            wizard->pickDate(); // completes when the dialog closed
            QVERIFY(s.f.waitUntil([&] { return nav->topOverlay() != nullptr; }));
            QVERIFY(waits());
            tapOutsideOverlay(nav);
            QVERIFY(s.f.waitUntil([&] { return nav->topOverlay() == nullptr; }));
            settle();
            QVERIFY(waits()); // the wizard is still above
        }
        nav->pop();
    } else {
        auto *family = qobject_cast<FamilyTreeScreen *>(page);
        QVERIFY(family);
        if (above == QStringLiteral("sheet")) family->showAddMemberSheet();
        else family->showInviteDialog();
        QVERIFY(s.f.waitUntil([&] { return nav->topOverlay() != nullptr; }));
        settle();
        QVERIFY(waits());
        tapOutsideOverlay(nav);
    }
    QVERIFY(s.f.waitUntil([&] { return nav->routes().size() == 1; }));
    QVERIFY(s.f.waitUntil([&] { return s.current() == tip; }));
    QVERIFY(isShown(s.host()->currentBar()));
}

// Each tab shows its own tip or none: a tab whose tips are used up shows nothing of
// the tab tapped before it, whose tip (on its last showing, not dismissed) waits for
// its own page and shows there again.
void KestruneShellTest::aTabNeverShowsAnotherTabsTip_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("Bequora, then Family") << 2 << 3;
    QTest::newRow("Quests, then Capsules") << 4 << 5;
    QTest::newRow("Capsules, then Memories") << 5 << 0;
    QTest::newRow("Journal, then Me") << 1 << 6;
}

void KestruneShellTest::aTabNeverShowsAnotherTabsTip() {
    QFETCH(int, from);
    QFETCH(int, to);
    Shell s;
    runTask(LocalStorage::setSetting(QStringLiteral("tab_visit_") + QString::number(from), 2));
    runTask(LocalStorage::setSetting(QStringLiteral("tab_visit_") + QString::number(to), 3));
    const QString tip = KestruneShell::tabTips().at(from).text;
    s.tapTab(from);
    QCOMPARE(s.current(), tip);
    s.tapTab(to);
    QCOMPARE(s.shell->tabs()->selectedTab(), to);
    QCOMPARE(s.current(), QString());
    QVERIFY(!s.host()->isVisible());
    s.tapTab(from);
    QCOMPARE(s.visits(from), 3);
    QCOMPARE(s.current(), tip);
    QVERIFY(isShown(s.host()->currentBar()));
}

void KestruneShellTest::aCountThatIsNoNumberShowsNothing() {
    Shell s;
    runTask(LocalStorage::setSetting(QStringLiteral("tab_visit_2"), QStringLiteral("two")));
    tap(s.shell->tabs()->destinations().at(2));
    QCOMPARE(s.shell->tabs()->selectedTab(), 2);
    QCOMPARE(s.current(), QString());
    // The next tab's tip, asked for after that tap, shows, and is the only bar shown.
    s.tapTab(3);
    QCOMPARE(s.current(), KestruneShell::tabTips().at(3).text);
    QCOMPARE(s.f.snackBars(), QStringList{KestruneShell::tabTips().at(3).text});
    QCOMPARE(LocalStorage::getSetting(QStringLiteral("tab_visit_2")), QJsonValue(QStringLiteral("two")));
}

void KestruneShellTest::typedTextStaysAcrossTabs() {
    Shell s;
    auto *feed = qobject_cast<MemoryFeedScreen *>(s.shell->tabs()->page(0));
    feed->setSearching(true);
    feed->searchField()->setText("lake");
    s.tapTab(4);
    s.tapTab(0);
    QCOMPARE(s.shell->tabs()->page(0), feed);
    QCOMPARE(feed->searchField()->text(), QStringLiteral("lake"));
}

void KestruneShellTest::productFromArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("product"); // -1: none
    QTest::newRow("none") << QStringList{} << -1;
    QTest::newRow("kestrune") << QStringList{"--product", "kestrune"} << int(Product::kestrune);
    QTest::newRow("with =") << QStringList{"--product=kestrune"} << int(Product::kestrune);
    QTest::newRow("bequora") << QStringList{"-v", "--product", "bequora"} << int(Product::bequora);
    QTest::newRow("unknown name") << QStringList{"--product", "other"} << -1;
    QTest::newRow("name missing") << QStringList{"--product"} << -1;
}

void KestruneShellTest::productFromArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(int, product);
    const std::optional<Product> chosen = ::productFromArguments(arguments);
    QCOMPARE(chosen ? int(*chosen) : -1, product);
}

// A tip's icon stands out from its bar (3:1, graphics) and its "Got it" reads on it
// (4.5:1, text) in the light and the dark scheme: the dark scheme's bar is light.
void KestruneShellTest::tipReadsInBothSchemes_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void KestruneShellTest::tipReadsInBothSchemes() {
    QFETCH(bool, dark);
    using platform::ui::Theme;
    Shell s;
    const auto scheme = inScheme(dark);
    s.tapTab(5);
    QFrame *bar = s.host()->currentBar();
    QVERIFY(bar);
    const QColor ground = Theme::current().inverseSurface; // the bar's colour
    const QImage picture = bar->grab().toImage();
    QCOMPARE(picture.pixelColor(2, bar->height() / 2).rgb(), ground.rgb());
    auto *icon = bar->findChild<platform::ui::IconLabel *>();
    QVERIFY(icon);
    QVERIFY2(platform::ui::contrastRatio(icon->color(), ground) >= 3.0,
             qPrintable(icon->color().name() + QStringLiteral(" on ") + ground.name()));
    QAbstractButton *gotIt = findButton("Got it", bar);
    QVERIFY(gotIt);
    const QColor action = gotIt->palette().color(QPalette::ButtonText);
    QVERIFY2(platform::ui::contrastRatio(action, ground) >= 4.5,
             qPrintable(action.name() + QStringLiteral(" on ") + ground.name()));
}

// A tab's tip stands clear of the tab's main button ("Add Member", "New Capsule"), at
// 1280x720 and at 600 px wide: above it, still above the bar and inside the window, and
// a click on the button reaches the button. So too on the Family tab with people in it
// (1, 3 and 10, at 900x600 and 1400x900, in both schemes), where the tree fills the
// page: "Add Member" whole, clickable and its focus ring seen, no control of the page
// and no member card under the tip, each card panned clear of it (familyTabFaults).
void KestruneShellTest::aTipLeavesItsTabsButtonClear_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("members");
    QTest::addColumn<bool>("dark");
    for (const QSize size : {QSize(1280, 720), QSize(600, 720)}) {
        const QString at = QStringLiteral(", %1x%2").arg(size.width()).arg(size.height());
        QTest::newRow(qPrintable(QStringLiteral("Family") + at))
            << 3 << QStringLiteral("Add Member") << size << 0 << false;
        QTest::newRow(qPrintable(QStringLiteral("Capsules") + at))
            << 5 << QStringLiteral("New Capsule") << size << 0 << false;
    }
    for (const FamilyCase &family : familyCases())
        QTest::newRow(qPrintable(QStringLiteral("Family with ") + family.name))
            << 3 << QStringLiteral("Add Member") << family.window << family.members << family.dark;
}

void KestruneShellTest::aTipLeavesItsTabsButtonClear() {
    QFETCH(int, tab);
    QFETCH(QString, button);
    QFETCH(QSize, window);
    QFETCH(int, members);
    QFETCH(bool, dark);
    const auto scheme = inScheme(dark);
    Shell s(window);
    auto *tree = qobject_cast<FamilyTreeScreen *>(s.shell->tabs()->page(3));
    QVERIFY(tree);
    for (int n = 1; n <= members; ++n) QVERIFY(runTask(tree->addMember(familyMember(n))));
    s.tapTab(tab);
    QCOMPARE(s.current(), KestruneShell::tabTips().at(tab).text);
    QFrame *bar = s.host()->currentBar();
    QAbstractButton *action = findButton(button, s.shell);
    QVERIFY(bar);
    QVERIFY(action);
    QWidget *top = s.shell->window();
    const QRect tip(bar->mapTo(top, QPoint(0, 0)), bar->size());
    const QRect main(action->mapTo(top, QPoint(0, 0)), action->size());
    QVERIFY2(!tip.intersects(main), qPrintable(QStringLiteral("the tip at %1,%2 %3x%4 covers the button at %5,%6 %7x%8")
                                                   .arg(tip.x())
                                                   .arg(tip.y())
                                                   .arg(tip.width())
                                                   .arg(tip.height())
                                                   .arg(main.x())
                                                   .arg(main.y())
                                                   .arg(main.width())
                                                   .arg(main.height())));
    QVERIFY(top->rect().contains(tip));
    const QToolButton *destination = s.shell->tabs()->destinations().at(tab);
    QVERIFY(tip.bottom() < destination->mapTo(top, QPoint(0, 0)).y());
    QCOMPARE(top->childAt(main.center()), action);
    if (members > 0) {
        QVERIFY(isShown(tree->treeArea()));
        const QStringList faults = familyTabFaults(tree);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        QCOMPARE(s.current(), KestruneShell::tabTips().at(tab).text);
    }
}

// "Got it" on a tab's tip leaves the keyboard where it was (clicked, or from the
// keyboard): in the search field the person typed in while the tip showed, where a
// space goes on with the search, not on a tab the person did not choose.
void KestruneShellTest::gotItLeavesTheKeyboardWhereItWas_data() {
    QTest::addColumn<bool>("byKeyboard");
    QTest::newRow("clicked") << false;
    QTest::newRow("from the keyboard") << true;
}

void KestruneShellTest::gotItLeavesTheKeyboardWhereItWas() {
    QFETCH(bool, byKeyboard);
    Shell s;
    auto *feed = qobject_cast<MemoryFeedScreen *>(s.shell->tabs()->page(0));
    s.tapTab(0);
    QCOMPARE(s.current(), KestruneShell::tabTips().at(0).text);
    feed->setSearching(true);
    typeInto(feed->searchField(), QStringLiteral("lake"));
    QVERIFY(feed->searchField()->hasFocus());
    QAbstractButton *gotIt = findButton("Got it", s.host()->currentBar());
    QVERIFY(gotIt);
    if (byKeyboard) {
        gotIt->setFocus(Qt::TabFocusReason);
        typeAtFocus(s.shell, QStringLiteral(" "));
    } else {
        tap(gotIt);
    }
    QVERIFY(s.f.waitUntil([&] { return s.current().isEmpty(); }));
    settle();
    QCOMPARE(QApplication::focusWidget(), feed->searchField());
    typeAtFocus(s.shell, QStringLiteral(" house"));
    settle();
    QCOMPARE(feed->searchField()->text(), QStringLiteral("lake house"));
    QCOMPARE(s.shell->tabs()->selectedTab(), 0);
}

// No snack bar covers the tab bar: the start-up "Checked in" bar (of the Bequora tab,
// built at once) stands above it, at 1280x720 and at 600 px wide; so does a bar shown
// while a page above the shell hid the tab bar (at the bottom of the window then), once
// that page closed.
void KestruneShellTest::aSnackBarStandsAboveTheTabBar_data() {
    QTest::addColumn<QSize>("window");
    QTest::addColumn<bool>("fromAPage");
    for (const QSize size : {QSize(1280, 720), QSize(600, 720)}) {
        const QString at = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        QTest::newRow(qPrintable(QStringLiteral("at the start, ") + at)) << size << false;
        QTest::newRow(qPrintable(QStringLiteral("from a page that closed, ") + at)) << size << true;
    }
}

void KestruneShellTest::aSnackBarStandsAboveTheTabBar() {
    QFETCH(QSize, window);
    QFETCH(bool, fromAPage);
    const QString checkedIn = QStringLiteral("Checked in. Thank you \u2014 your bequora stays protected.");
    const QString saved = QStringLiteral("Draft saved.");
    SignedInApp a;
    a.f.resizeWindow(window);
    a.f.fake.replyJson("POST", QStringLiteral("/v1/bequora/checkin"), 200, QJsonObject{{"notice", checkedIn}});
    a.start();
    QVERIFY(a.f.waitUntil([&] { return a.f.window->snackBarText() == checkedIn; }));
    if (fromAPage) {
        a.f.window->snackBars()->clearSnackBars();
        auto *page = a.f.open(new platform::ui::Page(QStringLiteral("Draft")));
        platform::ui::showSnackBar(page, saved);
        const QRect atTheBottom = rectInWindow(a.f.window->snackBars()->currentBar());
        QCOMPARE(atTheBottom.bottom(), a.shell->window()->height() - 1); // nothing to keep clear of
        a.f.navigator()->popRoute(page);
        settle();
        QCOMPARE(a.f.window->snackBarText(), saved); // it runs out its time
    }
    const QRect bar = rectInWindow(a.f.window->snackBars()->currentBar());
    const QRect tabs = rectInWindow(a.shell->tabs()->navigationBar());
    QVERIFY2(
        bar.bottom() < tabs.top(),
        qPrintable(QStringLiteral("the bar ends at %1, the tab bar starts at %2").arg(bar.bottom()).arg(tabs.top())));
    QVERIFY(a.shell->window()->rect().contains(bar));
    for (const QToolButton *destination : a.shell->tabs()->destinations())
        QVERIFY2(!bar.intersects(rectInWindow(destination)), qPrintable(destination->text()));
}

// Tab (or Shift+Tab) through a tab's page, loaded from the service, while the tab's
// tip shows: every control the keyboard stops at there shows whole, clear of the tip
// and inside the page's view, down to the last ones ("Sign Out" on Me, "Messages left
// for me" on Bequora), which the page scrolls up above the tip (it leaves room for it
// at its end). The tip stays.
void KestruneShellTest::theKeyboardNeverStopsUnderATip_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("last");
    QTest::addColumn<bool>("backwards");
    QTest::addColumn<QSize>("window");
    for (const QSize size : {QSize(1280, 720), QSize(600, 720)}) {
        const QString at = QStringLiteral(", %1x%2").arg(size.width()).arg(size.height());
        for (const bool backwards : {false, true}) {
            const QString keys = backwards ? QStringLiteral(", Shift+Tab") : QStringLiteral(", Tab");
            QTest::newRow(qPrintable(QStringLiteral("Me") + keys + at)) << 6 << "Sign Out" << backwards << size;
            QTest::newRow(qPrintable(QStringLiteral("Bequora") + keys + at))
                << 2 << "Messages left for me" << backwards << size;
        }
    }
}

void KestruneShellTest::theKeyboardNeverStopsUnderATip() {
    QFETCH(int, tab);
    QFETCH(QString, last);
    QFETCH(bool, backwards);
    QFETCH(QSize, window);
    SignedInApp a;
    a.f.resizeWindow(window);
    a.start();
    QWidget *page = a.shell->tabs()->page(tab);
    const QString tip = KestruneShell::tabTips().at(tab).text;
    QAbstractButton *target = a.chooseTabWithTip(tab, last);
    QVERIFY(target);
    settle();

    page->setFocus(Qt::OtherFocusReason);
    QStringList stops;
    for (int press = 0; press < 100 && QApplication::focusWidget() != target; ++press) {
        QWidget *from = QApplication::focusWidget();
        QVERIFY(from);
        QTest::keyClick(from, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        QWidget *now = QApplication::focusWidget();
        if (!now || !page->isAncestorOf(now)) continue; // the tab bar, the tip's "Got it"
        stops << now->metaObject()->className();
        QVERIFY2(notWhollyShown(now).isEmpty(), qPrintable(notWhollyShown(now)));
    }
    QCOMPARE(QApplication::focusWidget(), target);
    QVERIFY(!stops.isEmpty()); // the last one checked too
    QCOMPARE(a.f.window->snackBarText(), tip);
}

// A tab's tip comes after the page in the Tab's round: Shift+Tab from its "Got it" goes
// to the control the page ends with ("Sign Out" on Me, though the invitation's "Go" above
// it was made after it, once the connections came), and Tab from there to "Got it".
void KestruneShellTest::aTipsGotItComesAfterThePagesLastControl_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("last");
    QTest::newRow("Me") << 6 << "Sign Out";
    QTest::newRow("Bequora") << 2 << "Messages left for me";
}

void KestruneShellTest::aTipsGotItComesAfterThePagesLastControl() {
    QFETCH(int, tab);
    QFETCH(QString, last);
    SignedInApp a;
    a.start();
    QWidget *page = a.shell->tabs()->page(tab);
    QAbstractButton *target = a.chooseTabWithTip(tab, last);
    QVERIFY(target);
    if (tab == 6) QVERIFY(a.f.waitUntil([&] { return findButton(QStringLiteral("Go"), page) != nullptr; }));
    settle();
    QAbstractButton *gotIt = findButton(QStringLiteral("Got it"), a.f.window->snackBars()->currentBar());
    QVERIFY(gotIt);
    gotIt->setFocus(Qt::TabFocusReason);
    QTest::keyClick(gotIt, Qt::Key_Tab, Qt::ShiftModifier);
    settle();
    const QWidget *focus = QApplication::focusWidget();
    QVERIFY2(focus == target, qPrintable(focus ? focus->property("text").toString() : QStringLiteral("nothing")));
    QTest::keyClick(target, Qt::Key_Tab);
    settle();
    QCOMPARE(QApplication::focusWidget(), gotIt);
    QCOMPARE(a.f.window->snackBarText(), KestruneShell::tabTips().at(tab).text);
}

// The bar the start-up check-in shows ("Checked in. ...", about the Bequora tab, built
// at once) covers no control of what is in front, at 1280x720 and at 600 px wide: the
// capsule wizard's buttons at the end of each step, scrolled to its end; the Memories
// tab's "+ Memory" and the Capsules tab's "New Capsule" (it stands above them); the
// Family tab's add-member sheet, its "Connect to" drop-down and "Add Member" (the bar
// stands above the sheet, or above "Add Member" with the form ending above it); the
// Family tab with people in it (1, 3 and 10, at 900x600 and 1400x900, in both schemes),
// its tree filling the page: "Add Member" and every member card (familyTabFaults).
void KestruneShellTest::aSnackBarCoversNoControlInFront_data() {
    QTest::addColumn<QString>("front");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("members");
    QTest::addColumn<bool>("dark");
    for (const QSize size : {QSize(1280, 720), QSize(600, 720)}) {
        const QString at = QStringLiteral(", %1x%2").arg(size.width()).arg(size.height());
        for (const char *front : {"capsule wizard", "add-member sheet", "+ Memory", "New Capsule"})
            QTest::newRow(qPrintable(QString::fromLatin1(front) + at))
                << QString::fromLatin1(front) << size << 0 << false;
    }
    for (const FamilyCase &family : familyCases())
        QTest::newRow(qPrintable(QStringLiteral("family tree of ") + family.name))
            << QStringLiteral("family tree") << family.window << family.members << family.dark;
}

void KestruneShellTest::aSnackBarCoversNoControlInFront() {
    QFETCH(QString, front);
    QFETCH(QSize, window);
    QFETCH(int, members);
    QFETCH(bool, dark);
    const auto scheme = inScheme(dark);
    SignedInApp a;
    a.f.resizeWindow(window);
    storeFamily(members);
    // A memory to show: the feed offers "+ Memory" once it has one.
    a.f.fake.replyJson("GET", "/v1/memories/", 200,
                       QJsonArray{QJsonObject{{"id", "m-1"},
                                              {"type", "text"},
                                              {"content_text", "The summer at the lake house."},
                                              {"created_at", "2025-06-01T18:30:00.000Z"}}});
    platform::ui::SnackBarHost *host = a.f.window->snackBars();
    host->setDefaultDuration(std::chrono::minutes(10)); // it stays while the test looks
    a.start();
    const auto checkedIn = [&] { return host->currentText().startsWith(QStringLiteral("Checked in.")); };
    QVERIFY(a.f.waitUntil(checkedIn));
    const QString shown = host->currentText();
    const auto clear = [](const QWidget *control) {
        const QString why = notWhollyShown(control);
        if (!why.isEmpty()) qWarning().noquote() << why;
        return why.isEmpty();
    };
    platform::ui::TabShell *tabs = a.shell->tabs();

    if (front == QStringLiteral("capsule wizard")) {
        auto *capsules = qobject_cast<CapsulesScreen *>(tabs->page(5));
        QVERIFY(capsules);
        capsules->openWizard(); // completes when the wizard closed
        CreateCapsuleScreen *wizard = nullptr;
        QVERIFY(a.f.waitUntil([&] { return (wizard = a.f.top<CreateCapsuleScreen>()) != nullptr; }));
        wizard->titleField()->setText(QStringLiteral("Letter to 2030 Me"));
        // Lines enough that the steps run past the window's bottom.
        wizard->goTo(1);
        for (const char *line : {"Remember the summer at the lake.", "Call your sister.", "Plant the apple tree.",
                                 "Keep the blue bicycle.", "Read the letters in the attic."}) {
            wizard->messageField()->setPlainText(QString::fromLatin1(line));
            wizard->addMessage();
        }
        QCOMPARE(wizard->contents().size(), 5);
        auto *column = qobject_cast<QScrollArea *>(wizard->body());
        QVERIFY(column);
        for (int step = 0; step < CreateCapsuleScreen::kSteps; ++step) {
            wizard->goTo(step);
            settle();
            // As the step opens, then scrolled to its end: no control in view lies under
            // the bar, and the step's buttons show whole at the end.
            QStringList under = controlsUnderSnackBar(wizard);
            QVERIFY2(under.isEmpty(), qPrintable(under.join(QLatin1Char('\n'))));
            QScrollBar *scroll = column->verticalScrollBar();
            scroll->setValue(scroll->maximum());
            settle();
            QCOMPARE(host->currentText(), shown);
            under = controlsUnderSnackBar(wizard);
            QVERIFY2(under.isEmpty(), qPrintable(under.join(QLatin1Char('\n'))));
            QVERIFY2(clear(wizard->continueButton(step)), qPrintable(wizard->continueButton(step)->text()));
            if (step > 0) QVERIFY2(clear(wizard->backButton(step)), qPrintable(QString::number(step)));
        }
        a.f.navigator()->popRoute(wizard);
    } else if (front == QStringLiteral("add-member sheet")) {
        auto *family = qobject_cast<FamilyTreeScreen *>(tabs->page(3));
        QVERIFY(family);
        FamilyMember rosa;
        rosa.id = QStringLiteral("1700000001000");
        rosa.name = QStringLiteral("Rosa Byrne");
        rosa.relationship = QStringLiteral("parent");
        QVERIFY(runTask(family->addMember(rosa)));
        tabs->selectTab(3);
        family->showAddMemberSheet();
        AddMemberSheet *sheet = nullptr;
        QVERIFY(a.f.waitUntil([&] { return (sheet = a.f.overlay<AddMemberSheet>()) != nullptr; }));
        QVERIFY(a.f.waitUntil([&] { return overlaySettled(sheet); }));
        QVERIFY(sheet->connectChoice() && isShown(sheet->connectChoice()));
        QCOMPARE(host->currentText(), shown);
        const QStringList under = controlsUnderSnackBar(sheet);
        QVERIFY2(under.isEmpty(), qPrintable(under.join(QLatin1Char('\n'))));
        // Reached from the keyboard, "Connect to" and "Add Member" show whole.
        sheet->connectChoice()->setFocus(Qt::TabFocusReason);
        QVERIFY(clear(sheet->connectChoice()));
        QAbstractButton *add = findButton(QStringLiteral("Add Member"), sheet);
        QVERIFY(add);
        QVERIFY(clear(add));
        tapOutsideOverlay(a.f.navigator());
        QVERIFY(a.f.waitUntil([&] { return !a.f.overlay(); }));
    } else if (front == QStringLiteral("family tree")) {
        auto *family = qobject_cast<FamilyTreeScreen *>(tabs->page(3));
        QVERIFY(family);
        tabs->selectTab(3);
        QVERIFY(a.f.waitUntil([&] { return isShown(family->treeArea()); }));
        QCOMPARE(family->memberList()->count(), members);
        settle();
        QCOMPARE(host->currentText(), shown);
        const QStringList faults = familyTabFaults(family);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    } else {
        const int tab = front == QStringLiteral("+ Memory") ? 0 : 5;
        tabs->selectTab(tab);
        QAbstractButton *button = nullptr;
        const QString text = tab == 0 ? QStringLiteral("Memory") : QStringLiteral("New Capsule");
        QVERIFY(a.f.waitUntil([&] { return (button = findButton(text, tabs->page(tab))) != nullptr; }));
        settle();
        QCOMPARE(host->currentText(), shown);
        QVERIFY(clear(button));
    }
    QVERIFY(a.f.waitUntil([&] { return host->currentText() == shown; }));
}

// A start of the other product while a tab's tip is up: the window's bar that says
// so shows at once, the tip waiting behind it. Once its time is up the tip comes back,
// and "Got it" removes every bar on screen or waiting but one about the window: the
// tip, and what a screen said behind it, which never shows; the bar of a start that
// asks as "Got it" is pressed shows. A tab's tip asked for while that bar shows (a tap
// on another tab) leaves it on screen and follows it.
void KestruneShellTest::theLaterStartsBarComesBeforeATabsTip_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("then");
    const QString timeUp = QStringLiteral("its time up, then Got it");
    const QString waiting = QStringLiteral("Got it with a bar waiting");
    const QString asking = QStringLiteral("Got it as a start asks");
    const QString tipAsked = QStringLiteral("a tab's tip asked while it shows");
    QTest::newRow("Bequora: its time up, then Got it") << 2 << timeUp;
    QTest::newRow("Bequora: Got it with a bar waiting") << 2 << waiting;
    QTest::newRow("Bequora: Got it as a start asks") << 2 << asking;
    QTest::newRow("Bequora: a tab's tip asked while it shows") << 2 << tipAsked;
    QTest::newRow("Memories: its time up, then Got it") << 0 << timeUp;
    QTest::newRow("Journal: Got it with a bar waiting") << 1 << waiting;
    QTest::newRow("Family: a tab's tip asked while it shows") << 3 << tipAsked;
    QTest::newRow("Quests: its time up, then Got it") << 4 << timeUp;
    QTest::newRow("Quests: Got it as a start asks") << 4 << asking;
    QTest::newRow("Capsules: Got it with a bar waiting") << 5 << waiting;
    QTest::newRow("Me: a tab's tip asked while it shows") << 6 << tipAsked;
}

void KestruneShellTest::theLaterStartsBarComesBeforeATabsTip() {
    QFETCH(int, tab);
    QFETCH(QString, then);
    platform::ScopedService<platform::device::WindowActivation, platform::device::RecordingWindowActivation> desktop;
    SignedInApp a;
    testsupport::RepliesInFlight replies;
    a.start();
    QVERIFY(a.shell);
    platform::ui::SnackBarHost *bars = a.f.window->snackBars();
    QVERIFY(a.startSaidItsCheckIn(replies));
    const qsizetype before = bars->shownTexts().size();
    const QString said = otherProductWaitsText(Product::kestrune, Product::bequora);
    QCOMPARE(said, QStringLiteral("Kestrune is open. Bequora \u2014 Calmera can be started once you close it."));
    const QString tip = KestruneShell::tabTips().at(tab).text;
    const auto tapTab = [&](int index) { tap(a.shell->tabs()->destinations().at(index)); };

    if (then == QLatin1String("a tab's tip asked while it shows")) {
        // Another tab's tip is up when the start asks; this tab is tapped while the
        // start's bar shows, and its tip takes the other tip's place behind it.
        const int other = tab == 3 ? 4 : 3;
        const QString beforeTip = KestruneShell::tabTips().at(other).text;
        tapTab(other);
        QVERIFY(a.f.waitUntil([&] { return bars->currentText() == beforeTip; }));
        QVERIFY(a.aStartOfBequoraAsks());
        QCOMPARE(bars->currentText(), said);
        QCOMPARE(bars->queuedTexts(), QStringList{beforeTip});
        tapTab(tab);
        // Until the tip was asked for (shown, or waiting its turn).
        QVERIFY(a.f.waitUntil([&] { return (bars->shownTexts() + bars->queuedTexts()).contains(tip); }));
        QCOMPARE(bars->currentText(), said);
        QCOMPARE(bars->queuedTexts(), QStringList{tip});
        QVERIFY(isShown(findLabel(said, bars->currentBar())));
        bars->removeCurrent(); // its time up, as its timer does
        QCOMPARE(bars->currentText(), tip);
        QVERIFY(isShown(bars->currentBar()));
        QCOMPARE(bars->shownTexts().mid(before), (QStringList{beforeTip, said, tip}));
        return;
    }

    tapTab(tab);
    QVERIFY(a.f.waitUntil([&] { return bars->currentText() == tip; }));
    QStringList behind{tip};
    if (then != QLatin1String("its time up, then Got it")) {
        // What a screen of the tab says while the tip is up waits behind it.
        showNotice(a.shell->tabs()->page(tab), QStringLiteral("Saved."));
        behind << QStringLiteral("Saved.");
        QCOMPARE(bars->queuedTexts(), QStringList{"Saved."});
    }
    QVERIFY(a.aStartOfBequoraAsks());
    QCOMPARE(bars->currentText(), said);
    QVERIFY(isShown(findLabel(said, bars->currentBar())));
    QCOMPARE(bars->queuedTexts(), behind);

    bars->removeCurrent(); // its time up, as its timer does
    QCOMPARE(bars->currentText(), tip);
    QAbstractButton *gotIt = findButton(QStringLiteral("Got it"), bars->currentBar());
    QVERIFY(gotIt);
    QStringList shown{tip, said, tip};
    if (then == QLatin1String("Got it as a start asks")) {
        QCoro::Task<bool> asking = a.aStartOfBequora();
        tap(gotIt);
        QVERIFY(runTask(std::move(asking)));
        shown << said;
    } else {
        tap(gotIt);
    }
    QVERIFY(a.f.waitUntil([&] { return bars->currentText() != tip; }));
    QCOMPARE(bars->currentText(), shown.size() > 3 ? said : QString());
    QVERIFY(bars->queuedTexts().isEmpty());
    QCOMPARE(bars->shownTexts().mid(before), shown);
}

// Starts of the other product in a row (a launcher clicked again and again) say so
// once: after twenty, one bar says it and none waits to, its time run from the last
// start. What a screen had up before (a tab's tip that stays; the hub's timed notice of
// its check-in) comes back once that time has run from the last start, neither from
// the first nor after twenty bars, a timed one with its whole time.
void KestruneShellTest::laterStartsInARowSayItOnce_data() {
    QTest::addColumn<int>("tab"); // whose tip is up; -1: none, the hub's notice is
    QTest::newRow("the Bequora tab's tip") << 2;
    QTest::newRow("the hub's notice") << -1;
}

void KestruneShellTest::laterStartsInARowSayItOnce() {
    using std::chrono::milliseconds;
    QFETCH(int, tab);
    platform::ScopedService<platform::device::WindowActivation, platform::device::RecordingWindowActivation> desktop;
    SignedInApp a;
    testsupport::RepliesInFlight replies;
    platform::ui::SnackBarHost *bars = a.f.window->snackBars();
    // A screen's bar stays a minute unless given a time: longer than all the test does.
    const milliseconds aScreensTime = std::chrono::minutes(1);
    bars->setDefaultDuration(aScreensTime);
    a.start();
    QVERIFY(a.shell);
    QVERIFY(a.startSaidItsCheckIn(replies));
    if (tab >= 0) {
        tap(a.shell->tabs()->destinations().at(tab));
        QVERIFY(a.f.waitUntil([&] { return bars->currentText() == KestruneShell::tabTips().at(tab).text; }));
    }
    const QString up = bars->currentText();
    QVERIFY(tab >= 0 || up.startsWith(QStringLiteral("Checked in.")));
    const QStringList waiting = bars->queuedTexts();
    const qsizetype before = bars->shownTexts().size();
    const QString said = otherProductWaitsText(Product::kestrune, Product::bequora);
    const milliseconds itsTime(8000); // (later_starts.h)

    QVERIFY(a.aStartOfBequoraAsks());
    QCOMPARE(bars->currentText(), said);
    // A part of its time has run when the others start.
    const milliseconds run(1500);
    QVERIFY(a.f.waitUntil([&] { return bars->remainingTime().value_or(itsTime) <= itsTime - run; }));
    for (int start = 2; start <= 20; ++start) QVERIFY(a.aStartOfBequoraAsks());
    QElapsedTimer sinceLast;
    sinceLast.start();
    QCOMPARE(bars->currentText(), said);
    QVERIFY(isShown(findLabel(said, bars->currentBar())));
    QCOMPARE(bars->queuedTexts(), QStringList{up} + waiting);
    // Its whole time again, from the last start. (A coarse timer may run out up to 5 %
    // early; the first start's would end in less than itsTime - run from here.)
    const qint64 left = bars->remainingTime().value_or(milliseconds(0)).count() + sinceLast.elapsed();
    QVERIFY2(left >= itsTime.count() * 9 / 10, qPrintable(QString::number(left)));

    QVERIFY(a.f.waitUntil([&] { return bars->currentText() == up; }));
    QVERIFY2(sinceLast.elapsed() >= itsTime.count() * 9 / 10, qPrintable(QString::number(sinceLast.elapsed())));
    QVERIFY(isShown(bars->currentBar()));
    QCOMPARE(bars->queuedTexts(), waiting);
    QCOMPARE(bars->shownTexts().mid(before), (QStringList{said, up}));
    if (tab >= 0) {
        QVERIFY(findButton(QStringLiteral("Got it"), bars->currentBar()));
        QCOMPARE(bars->remainingTime(), std::nullopt); // until dismissed
    } else {
        // Its whole time, not what was left of it when the first start came.
        const milliseconds back = bars->remainingTime().value_or(milliseconds(0));
        QVERIFY2(back >= aScreensTime * 9 / 10, qPrintable(QString::number(back.count())));
    }
}

// The sign-in page clears what the bars said about the refused session, but not the
// window's bar for a later start: it stays on screen over the page.
void KestruneShellTest::theSignInPageLeavesTheLaterStartsBar() {
    platform::ScopedService<platform::device::WindowActivation, platform::device::RecordingWindowActivation> desktop;
    SignedInApp a(5, true);
    testsupport::RepliesInFlight replies;
    a.start();
    QVERIFY(a.f.waitUntil([] { return SessionRefusal::instance().isRefused(); }));
    QVERIFY(a.f.waitUntil([&] { return replies.none(); })); // all the start asked, refused
    platform::ui::SnackBarHost *bars = a.f.window->snackBars();
    showNotice(a.shell->tabs()->page(0), QStringLiteral("Saved."));
    QVERIFY(a.aStartOfBequoraAsks());
    const QString said = otherProductWaitsText(Product::kestrune, Product::bequora);
    QCOMPARE(bars->currentText(), said);
    QVERIFY(bars->queuedTexts().contains(QStringLiteral("Saved.")));

    tap(findButton(QStringLiteral("Sign in"), a.gate->refusedBar()));
    QVERIFY(a.f.waitUntil([&] { return a.signInPage() && isShown(a.signInPage()); }));
    QCOMPARE(bars->currentText(), said);
    QVERIFY(isShown(findLabel(said, bars->currentBar())));
    QCOMPARE(bars->queuedTexts(), QStringList{});
}

// The service refuses the session's token while the pages load: the shell says so in
// its bar with "Sign in" (its pages may show nothing failed: a cached feed, an empty
// code), and the bar's "Sign in" shows the sign-in page.
void KestruneShellTest::aRefusedSessionOffersSignIn() {
    const QString expired = QStringLiteral("Your session has expired. Please sign in again.");
    ScreenFixture f{testsupport::kestruneOptions()};
    f.signIn();
    runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 5));
    f.fake.replyDetail("GET", "/v1/memories/", 401, expired);
    auto *gate = f.setRoot(new AuthGate);
    QAbstractButton *signIn = nullptr;
    QVERIFY(f.waitUntil([&] {
        signIn = findLabel(expired, gate->refusedBar()) ? findButton("Sign in", gate->refusedBar()) : nullptr;
        return signIn != nullptr;
    }));
    tap(signIn);
    QVERIFY(f.waitUntil([&] { return !shownWidgets<AuthScreen>(f.window->root()).isEmpty(); }));
    QVERIFY(!f.app->auth()->state().isLoggedIn);
}

// A start with a token the service no longer takes, on the first opening: nothing
// shows over the walkthrough, the shell's bar with "Sign in" is there once it closed,
// on every tab; its "Sign in" shows the sign-in page, and once the person signed in
// again the bar goes and what the refusal failed loads.
void KestruneShellTest::aRefusedStartShowsTheBarOnEveryTab() {
    const QString expired = SessionRefusal::text();
    SignedInApp a(0, true);
    a.start();
    QVERIFY(a.f.waitUntil([&] { return a.f.overlay<AppWalkthrough>() != nullptr; }));
    QVERIFY(a.f.waitUntil([] { return SessionRefusal::instance().isRefused(); }));
    // What the start asked for has been answered: every page's load has ended (none
    // shows its spinner), and so has the share code's.
    QVERIFY(a.f.waitUntil([&] {
        const QList<LoadingBody *> bodies = a.shell->findChildren<LoadingBody *>();
        return !bodies.isEmpty() && std::none_of(bodies.begin(), bodies.end(), [](const LoadingBody *body) {
            return body->view() == LoadingBody::View::Spinner;
        }) && !a.f.app->scope->read(shareCodeProvider)->state().isLoading();
    }));
    QCOMPARE(a.f.window->snackBarText(), QString());
    QVERIFY(a.f.navigator()->isCovered(a.gate->refusedBar()));
    tap(a.f.overlay<AppWalkthrough>()->skipButton());
    QVERIFY(a.f.waitUntil([&] { return !a.f.overlay<AppWalkthrough>(); }));
    QVERIFY(!a.f.navigator()->isCovered(a.gate->refusedBar()));

    for (int tab = 0; tab < 7; ++tab) {
        tap(a.shell->tabs()->destinations().at(tab));
        QVERIFY2(isShown(a.gate->refusedBar()) && findLabel(expired, a.gate->refusedBar()) &&
                     findButton(QStringLiteral("Sign in"), a.gate->refusedBar()),
                 qPrintable(a.shell->tabs()->destinations().at(tab)->text()));
    }
    tap(a.shell->tabs()->destinations().at(1)); // the journal, whose load was refused
    LoadingBody *journal = nullptr;
    for (LoadingBody *body : shownWidgets<LoadingBody>(a.shell))
        if (body->signInButton()) journal = body;
    QVERIFY(journal);

    tap(findButton(QStringLiteral("Sign in"), a.gate->refusedBar()));
    QVERIFY(a.signInPage() && isShown(a.signInPage()));
    a.signInAs(QStringLiteral("ada@example.com"));
    QVERIFY(a.f.waitUntil([&] { return !a.signInPage(); }));
    QCOMPARE(a.gate->findChild<KestruneShell *>(), a.shell.data());
    QVERIFY(!isShown(a.gate->refusedBar()));
    QVERIFY(a.f.waitUntil([&] { return journal->view() == LoadingBody::View::Content; }));
    QVERIFY(!journal->signInButton());
}

// "Sign in" on the failure bar of a sheet over a pushed page of the memories product:
// the sign-in page covers both at once; signing in again as the same person brings
// back the page and the sheet with the code typed, and Connect then goes through.
void KestruneShellTest::signingInAgainReturnsToAPushedPage() {
    SignedInApp a;
    const standin::Account &grace =
        a.f.fake.standIn().createAccount(QStringLiteral("Grace"), QStringLiteral("grace@example.com"), kPassword);
    const QString code = shareCodeOf(a.f.fake, grace);
    a.start();
    QPointer<kestrune::ConnectionsScreen> page = a.f.open(new kestrune::ConnectionsScreen);
    page->showAddConnectionDialog();
    QVERIFY(a.f.waitUntil([&] { return a.f.overlay<kestrune::AddConnectionSheet>() != nullptr; }));
    QPointer<kestrune::AddConnectionSheet> sheet = a.f.overlay<kestrune::AddConnectionSheet>();
    a.f.expireToken(a.oldToken, "POST", QStringLiteral("/v1/connections"));
    typeInto(sheet->codeField(), code);
    tap(sheet->connectButton());
    QAbstractButton *signIn = nullptr;
    QVERIFY(a.f.waitUntil([&] { return (signIn = a.failureBarsSignIn()) != nullptr; }));

    tap(signIn);
    QVERIFY(a.signInPage() && isShown(a.signInPage()));
    QVERIFY(a.f.navigator()->isCovered(sheet) && a.f.navigator()->isCovered(page));
    a.signInAs(QStringLiteral("ada@example.com"));
    QVERIFY(a.f.waitUntil([&] { return !a.signInPage(); }));
    QCOMPARE(a.f.overlay<kestrune::AddConnectionSheet>(), sheet.data());
    QCOMPARE(a.f.top<kestrune::ConnectionsScreen>(), page.data());
    QCOMPARE(sheet->codeField()->text(), code);

    tap(sheet->connectButton());
    QVERIFY(a.f.waitUntil([&] { return !sheet && findRow(QStringLiteral("Grace"), page); }));
    QCOMPARE(a.f.fake.requests("POST", QStringLiteral("/v1/connections")).last().bearerToken(),
             a.f.app->auth()->state().token);
}

// Someone else signing in over the first person's pages gets a new shell: none of the
// first person's pages, nothing they typed, their own first walkthrough, the Me tab theirs.
void KestruneShellTest::anotherPersonGetsAFreshShell() {
    SignedInApp a;
    a.f.fake.standIn().createAccount(QStringLiteral("Grace"), QStringLiteral("grace@example.com"), kPassword);
    a.start();
    auto *feed = qobject_cast<MemoryFeedScreen *>(a.shell->tabs()->page(0));
    feed->setSearching(true);
    feed->searchField()->setText(QStringLiteral("lake"));
    QPointer<kestrune::ConnectionsScreen> page = a.f.open(new kestrune::ConnectionsScreen);
    page->showAddConnectionDialog();
    QVERIFY(a.f.waitUntil([&] { return a.f.overlay<kestrune::AddConnectionSheet>() != nullptr; }));
    QPointer<kestrune::AddConnectionSheet> sheet = a.f.overlay<kestrune::AddConnectionSheet>();
    a.f.expireToken(a.oldToken, "POST", QStringLiteral("/v1/connections"));
    typeInto(sheet->codeField(), QStringLiteral("KSTR-ABCD-EFGH"));
    tap(sheet->connectButton());
    QAbstractButton *signIn = nullptr;
    QVERIFY(a.f.waitUntil([&] { return (signIn = a.failureBarsSignIn()) != nullptr; }));
    tap(signIn);

    a.signInAs(QStringLiteral("grace@example.com"));
    // The code typed into the sheet is asked about before it goes with the first person.
    QVERIFY(a.f.waitUntil([&] { return asksToDiscardTyping(a.f.navigator()); }));
    QVERIFY(answerOnTop(a.f.navigator(), QStringLiteral("Discard")));
    QVERIFY(a.f.waitUntil([&] { return !a.shell && !page && !sheet; }));
    // The new shell shows once the gate's layout has taken it.
    KestruneShell *shell = nullptr;
    QVERIFY(a.f.waitUntil([&] { return (shell = a.gate->findChild<KestruneShell *>()) && isShown(shell); }));
    QCOMPARE(a.f.navigator()->pageCount(), 1);
    // Nothing of the first person lies over it: only Grace's own first-opening walkthrough
    // (the openings are counted per account).
    QVERIFY(a.f.waitUntil([&] { return a.f.navigator()->topOverlay() != nullptr; }));
    QVERIFY(qobject_cast<AppWalkthrough *>(a.f.navigator()->topOverlay()));
    tap(a.f.overlay<AppWalkthrough>()->skipButton());
    QVERIFY(a.f.waitUntil([&] { return !a.f.navigator()->topOverlay(); }));
    QCOMPARE(shell->tabs()->selectedTab(), 0);
    QCOMPARE(qobject_cast<MemoryFeedScreen *>(shell->tabs()->page(0))->searchField()->text(), QString());
    tap(shell->tabs()->destinations().at(6));
    QVERIFY(a.f.waitUntil([&] { return findLabel(QStringLiteral("Grace"), shell->tabs()->page(6)) != nullptr; }));
    QVERIFY(!hasText(QStringLiteral("Ada"), a.f.window->root()));
    QVERIFY(!isShown(a.gate->refusedBar()));
}

// A tab chosen by a click, or by an arrow key from the tab beside it, leaves the keyboard
// on the tab bar's chosen tab, as desktop tab bars do, never on a control of its page
// that the person did not choose (there a space checked in on the Bequora tab, opened
// the vault on the Family tab, the settings under Me): a space typed then opens nothing
// and sends nothing, Tab goes into the page and Shift+Tab back to the tab. The arrows
// stay within the bar at its ends.
void KestruneShellTest::aChosenTabHoldsTheKeyboard_data() {
    QTest::addColumn<bool>("byArrow");
    QTest::newRow("clicked") << false;
    QTest::newRow("by the arrow keys") << true;
}

void KestruneShellTest::aChosenTabHoldsTheKeyboard() {
    QFETCH(bool, byArrow);
    SignedInApp a;
    a.start();
    QVERIFY(a.shell);
    platform::ui::TabShell *tabs = a.shell->tabs();
    const QString checkIn = QStringLiteral("/v1/bequora/checkin");
    QVERIFY(a.f.waitUntil([&] { return a.f.fake.count("POST", checkIn) == 1; })); // the hub's opening check-in
    const auto describe = [](const QWidget *w) {
        if (!w) return QStringLiteral("nothing");
        const auto *button = qobject_cast<const QAbstractButton *>(w);
        return QString::fromLatin1(w->metaObject()->className()) +
               (button ? QStringLiteral(" \"%1\"").arg(button->text()) : QString());
    };
    // The person starts in the Memories tab: the keyboard in its page when the next
    // tab is clicked, on its tab when the arrow is pressed.
    tap(tabs->destinations().at(0));
    if (!byArrow) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    settle();
    QVERIFY(byArrow ? tabs->destinations().at(0)->hasFocus()
                    : tabs->page(0)->isAncestorOf(QApplication::focusWidget()));
    const QList<int> order = byArrow ? QList<int>{1, 2, 3, 4, 5, 6, 6, 5} : QList<int>{2, 3, 6, 5, 1, 4, 0};
    for (const int tab : order) {
        QToolButton *chosen = tabs->destinations().at(tab);
        if (byArrow) {
            const bool right = tab == 6 || tab > tabs->selectedTab();
            QTest::keyClick(QApplication::focusWidget(), right ? Qt::Key_Right : Qt::Key_Left);
        } else {
            tap(chosen);
        }
        settle();
        QCOMPARE(tabs->selectedTab(), tab);
        QWidget *page = tabs->page(tab);
        if (tab == 2)
            QVERIFY(a.f.waitUntil([&] { return findButton(QStringLiteral("I'm still here"), page) != nullptr; }));
        QVERIFY2(chosen->hasFocus(), qPrintable(chosen->text() + QStringLiteral(": the keyboard on ") +
                                                describe(QApplication::focusWidget())));

        typeAtFocus(a.shell, QStringLiteral(" "));
        settle();
        QCOMPARE(a.f.navigator()->pageCount(), 1);
        QVERIFY(!a.f.overlay());
        QCOMPARE(a.f.fake.count("POST", checkIn), 1);
        QCOMPARE(tabs->selectedTab(), tab);
        QVERIFY(chosen->hasFocus());

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        settle();
        QVERIFY2(page->isAncestorOf(QApplication::focusWidget()),
                 qPrintable(chosen->text() + QStringLiteral(": Tab went to ") + describe(QApplication::focusWidget())));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        settle();
        QVERIFY2(chosen->hasFocus(), qPrintable(chosen->text() + QStringLiteral(": Shift+Tab went to ") +
                                                describe(QApplication::focusWidget())));
        if (!byArrow) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); // back to work in the page
        settle();
    }
}

QTEST_MAIN(KestruneShellTest)
#include "tst_kestrune_shell.moc"
