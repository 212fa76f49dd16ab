#include "memories/screens/kestrune_shell.h"

#include "core/local_storage.h"
#include "memories/screens/app_walkthrough.h"
#include "memories/screens/capsules_screen.h"
#include "memories/screens/challenges_screen.h"
#include "memories/screens/digital_self_dashboard.h"
#include "memories/screens/family_tree_screen.h"
#include "memories/screens/memory_feed_screen.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/tab_shell.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_hub_screen.h"
#include "story/screens/bequora_screens.h"
#include "story/screens/placeholder_screen.h"

#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using platform::ui::NavigationDestination;

KestruneShell::KestruneShell(QWidget *parent) : QWidget(parent) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_tabs = new platform::ui::TabShell(this);
    column->addWidget(m_tabs);

    // The memories modules' own screens take the place-holders' places as they arrive.
    m_tabs->addTab(new MemoryFeedScreen,
                   {QStringLiteral("Memories"), QStringLiteral("auto_stories"), QStringLiteral("auto_stories")});
    m_tabs->addTab(bequora_screens::journal(),
                   {QStringLiteral("Journal"), QStringLiteral("edit_note"), QStringLiteral("edit_note")});
    m_tabs->addTab(new BequoraHubScreen,
                   {QStringLiteral("Bequora"), QStringLiteral("history_edu"), QStringLiteral("history_edu")});
    m_tabs->addTab(new FamilyTreeScreen,
                   {QStringLiteral("Family"), QStringLiteral("family_restroom"), QStringLiteral("family_restroom")});
    m_tabs->addTab(new ChallengesScreen,
                   {QStringLiteral("Quests"), QStringLiteral("emoji_events"), QStringLiteral("emoji_events")});
    m_tabs->addTab(new CapsulesScreen,
                   {QStringLiteral("Capsules"), QStringLiteral("lock_clock"), QStringLiteral("lock_clock")});
    m_tabs->addTab(new DigitalSelfDashboard,
                   {QStringLiteral("Me"), QStringLiteral("person_outline"), QStringLiteral("person")});
    m_tabs->selectTab(0);
    // Tips follow taps on the bar only, not a tab shown by code.
    const QList<QToolButton *> destinations = m_tabs->destinations();
    for (int i = 0; i < destinations.size(); ++i)
        connect(destinations[i], &QToolButton::clicked, this, [this, i] { onTabSelected(i); });
}

void KestruneShell::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (m_openingCounted) return;
    // A shell built at a start with a saved sign-in exists before the window shows it:
    // the opening counts from the first time it is on screen, after that frame is drawn.
    m_openingCounted = true;
    QTimer::singleShot(0, this, [this] { countOpening(); });
}

const QList<KestruneShell::TabTip> &KestruneShell::tabTips() {
    static const QList<TabTip> tips{
        {QStringLiteral("Your personal journal. Capture text, voice, photos, and videos to preserve your life story."),
         QStringLiteral("auto_stories")},
        {QStringLiteral("Write freely \u2014 a gentle guide reflects back and asks one question. Today's prompt is at "
                        "the top."),
         QStringLiteral("edit_note")},
        {QStringLiteral("Bequora \u2014 Calmera. Record your life in your own voice for the generations after you."),
         QStringLiteral("history_edu")},
        {QStringLiteral("Build your family tree, share a vault of photos and documents, and invite relatives to "
                        "collaborate."),
         QStringLiteral("family_restroom")},
        {QStringLiteral("Fun challenges you share with family. Everyone contributes a memory before unlocking others' "
                        "stories."),
         QStringLiteral("emoji_events")},
        {QStringLiteral("Seal messages, photos, and videos for the future. Set a date, event, or conditions to open "
                        "them."),
         QStringLiteral("lock_clock")},
        {QStringLiteral(
             "Your Digital Self \u2014 an AI built from your memories that family can talk to. Your bequora, "
             "forever."),
         QStringLiteral("person")},
    };
    return tips;
}

void KestruneShell::onTabSelected(int index) {
    if (m_tabs->selectedTab() != index) m_tabs->selectTab(index);
    maybeShowTabTip(index); // not awaited
}

QCoro::Task<void> KestruneShell::maybeShowTabTip(int index) {
    if (index < 0 || index >= tabTips().size()) co_return;
    const QString key = QStringLiteral("tab_visit_") + QString::number(index);
    const QJsonValue stored = LocalStorage::getSetting(key, 0);
    // A count that is not a whole number ends the step quietly; it is not overwritten.
    const double shown = stored.toDouble();
    if (!stored.isDouble() || shown != std::floor(shown) || shown >= 3) co_return;
    QJsonValue next(qint64(shown) + 1);
    QCoro::Task<void> counted = m_state.after(LocalStorage::setSetting(key, std::move(next)), [this, index] {
        if (!isVisible()) return;
        platform::ui::SnackBarHost *host = platform::ui::SnackBarHost::of(this);
        if (!host) return;
        // The last tab's tip (and what the pages said) gives way to this one; a bar about
        // the window (a later start's) stays, and the tip follows it.
        host->clearSnackBars();
        const TabTip &tip = tabTips().at(index);
        platform::ui::SnackBar bar;
        bar.text = tip.text;
        // The icon in the bar's own text colour: white on the light scheme's dark bar,
        // dark on the dark scheme's light bar (white there could not be seen).
        bar.iconName = tip.icon;
        bar.duration = std::chrono::milliseconds(0); // until dismissed
        bar.floatingMargins = QMargins(16, 0, 16, 70);
        bar.actionLabel = QStringLiteral("Got it");
        // The tip is about its tab's page: it waits while another tab shows, or while a
        // page, dialog or sheet lies above the shell, and comes back after.
        bar.onlyOnTop = true;
        // Amber reads on the light scheme's dark bar only; on the dark scheme's light bar
        // the action keeps the bar's own action colour.
        if (!platform::ui::Theme::current().isDark()) bar.actionColor = QColor(0xFF, 0xC1, 0x07);
        // "Got it" clears the bars: the tip goes first, what waited behind it goes without
        // showing, and a bar about the window stays.
        bar.onAction = [host = QPointer<platform::ui::SnackBarHost>(host)] {
            if (host) host->clearSnackBars();
        };
        host->showSnackBar(std::move(bar), m_tabs->page(index));
    });
    co_await counted;
}

QCoro::Task<void> KestruneShell::countOpening() {
    const QString key = QStringLiteral("app_open_count");
    const QJsonValue stored = LocalStorage::getSetting(key, 0);
    // A count that is not a whole number ends the step quietly; it is not overwritten.
    const double opened = stored.toDouble();
    if (!stored.isDouble() || opened != std::floor(opened) || std::abs(opened) >= 9.0e15) co_return;
    QJsonValue next(qint64(opened) + 1);
    QCoro::Task<void> counted = m_state.after(LocalStorage::setSetting(key, std::move(next)), [this, opened] {
        // The first three openings introduce the product, while the shell is still shown.
        if (opened >= 3 || !isVisible()) return;
        platform::ui::DialogOptions options;
        options.barrierDismissible = false;
        options.fullScreen = true;
        auto *walkthrough = new AppWalkthrough;
        platform::ui::showDialog(this, walkthrough, std::move(options)); // its answer is not needed
    });
    co_await counted;
}
