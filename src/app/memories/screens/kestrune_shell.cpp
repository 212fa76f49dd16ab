#include "memories/screens/kestrune_shell.h"

#include "core/local_storage.h"
#include "memories/screens/app_walkthrough.h"
#include "platform/ui/navigator.h"
#include "platform/ui/tab_shell.h"
#include "story/screens/bequora_hub_screen.h"
#include "story/screens/bequora_screens.h"
#include "story/screens/placeholder_screen.h"

#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using platform::ui::NavigationDestination;

KestruneShell::KestruneShell(QWidget *parent) : QWidget(parent) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_tabs = new platform::ui::TabShell(this);
    column->addWidget(m_tabs);

    // The memories modules' own screens take the place-holders' places as they arrive.
    m_tabs->addTab(new PlaceholderScreen(QStringLiteral("Memories")),
                   {QStringLiteral("Memories"), QStringLiteral("auto_stories"), QStringLiteral("auto_stories")});
    m_tabs->addTab(bequora_screens::journal(),
                   {QStringLiteral("Journal"), QStringLiteral("edit_note"), QStringLiteral("edit_note")});
    m_tabs->addTab(new BequoraHubScreen,
                   {QStringLiteral("Bequora"), QStringLiteral("history_edu"), QStringLiteral("history_edu")});
    m_tabs->addTab(new PlaceholderScreen(QStringLiteral("Family")),
                   {QStringLiteral("Family"), QStringLiteral("family_restroom"), QStringLiteral("family_restroom")});
    m_tabs->addTab(new PlaceholderScreen(QStringLiteral("Quests")),
                   {QStringLiteral("Quests"), QStringLiteral("emoji_events"), QStringLiteral("emoji_events")});
    m_tabs->addTab(new PlaceholderScreen(QStringLiteral("Capsules")),
                   {QStringLiteral("Capsules"), QStringLiteral("lock_clock"), QStringLiteral("lock_clock")});
    m_tabs->addTab(new PlaceholderScreen(QStringLiteral("Me")),
                   {QStringLiteral("Me"), QStringLiteral("person_outline"), QStringLiteral("person")});
    m_tabs->selectTab(0);

    // After the first frame.
    QTimer::singleShot(0, this, [this] { countOpening(); });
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
