/*
 * Puts a trophy button on the family quests page and builds the achievements page it opens.
 * ChallengesScreen is a bare frame around GroupActivitiesScreen, and the trophy reaches that
 * page's actions through its constructor. A press pushes a fresh AchievementsScreen, whose
 * constructor lays out everything from constants and module_settings::badges(), so nothing is
 * refreshed when it closes.
 */
#include "memories/screens/challenges_screen.h"

#include "family/screens/group_activities_screen.h"
#include "kit/widgets.h"
#include "memories/module_settings.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

using namespace platform::ui;

// ---- ChallengesScreen

ChallengesScreen::ChallengesScreen(QWidget *parent) : QWidget(parent) {
    // The trophy has to exist before the quests page, because that page takes its extra actions as
    // a constructor argument.
    m_trophy = makeIconButton(QStringLiteral("emoji_events"), QStringLiteral("Achievements"));
    m_trophy->setObjectName(QStringLiteral("achievements"));
    connect(m_trophy, &QToolButton::clicked, this, [this] { openAchievements(); });
    m_quests = new GroupActivitiesScreen({m_trophy}, this);
    auto *box = new QVBoxLayout(this);
    // Zero margins let the quests page fill the tab edge to edge, as if no wrapper were there.
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(m_quests);
}

QCoro::Task<void> ChallengesScreen::openAchievements() {
    // The closing result is dropped: the achievements page changes nothing this tab would have to
    // show.
    return m_state.after(push(this, new AchievementsScreen), [](const QVariant &) {});
}

// ---- AchievementsScreen

namespace {

// A stat: the icon (28) in its colour, the value (bold medium title), the label (small body).
QWidget *statCard(const QString &iconName, const QColor &color, const QString &value, const QString &label) {
    // The card starts without a parent; it gets one when the layout it is put in joins the page's
    // column.
    auto *card = new Card(CardKind::Elevated);
    card->setObjectName(QStringLiteral("statCard"));
    auto *box = new QVBoxLayout(card);
    box->setContentsMargins(Spacing::group, Spacing::page, Spacing::group, Spacing::page);
    box->setSpacing(Spacing::tight);
    box->addWidget(new IconLabel(iconName, 28, color, card), 0, Qt::AlignHCenter);
    auto *v = new QLabel(value, card);
    v->setObjectName(QStringLiteral("statValue"));
    setTextStyle(v, TextStyle::TitleMedium, true);
    box->addWidget(v, 0, Qt::AlignHCenter);
    auto *l = new QLabel(label, card);
    l->setObjectName(QStringLiteral("statLabel"));
    setTextStyle(l, TextStyle::BodySmall);
    box->addWidget(l, 0, Qt::AlignHCenter);
    return card;
}

// A badge not earned: a round avatar on the highest container colour with the icon in
// the muted colour, the name (muted) over the description, the target at the end.
QWidget *badgeCard(const AppBadge &badge) {
    const ColorScheme &c = Theme::current();
    auto *card = new Card(CardKind::Elevated);
    card->setObjectName(QStringLiteral("badgeCard"));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(Spacing::page, Spacing::group, Spacing::page, Spacing::group);
    row->setSpacing(Spacing::page);
    auto *avatar = new IconLabel(module_settings::badgeIcon(badge.iconName), 24, c.onSurfaceVariant, card);
    avatar->setObjectName(QStringLiteral("badgeIcon"));
    avatar->setFixedSize(40, 40);
    avatar->setAlignment(Qt::AlignCenter);
    // The radius is half the fixed size of 40, which turns the square label into a circle; change
    // both together.
    avatar->setStyleSheet(QStringLiteral("border-radius: 20px; background: %1;").arg(c.surfaceContainerHighest.name()));
    row->addWidget(avatar);
    auto *texts = titleAndSubtitle(badge.name, badge.description, card);
    // Relies on the name being the first item of the returned layout. The cast skips the restyling
    // when that item is not a label.
    if (auto *name = qobject_cast<QLabel *>(texts->itemAt(0)->widget())) {
        name->setObjectName(QStringLiteral("badgeName"));
        setTextTone(name, TextTone::Secondary);
    }
    row->addLayout(texts, 1);
    auto *target = new QLabel(QString::number(badge.target), card);
    target->setObjectName(QStringLiteral("badgeTarget"));
    setTextStyle(target, TextStyle::BodySmall);
    row->addWidget(target);
    return card;
}

} // namespace

// Builds the whole page once, top to bottom. The values are literals, so a card shows the same
// text however often the page is opened.
AchievementsScreen::AchievementsScreen(QWidget *parent) : Page(QStringLiteral("Achievements"), parent) {
    const ColorScheme &c = Theme::current();
    auto *column = new QWidget;
    auto *box = new QVBoxLayout(column);
    box->setContentsMargins(pageMargins());
    box->setSpacing(Spacing::group);
    auto *stats = new QHBoxLayout;
    stats->setSpacing(Spacing::item);
    // The order here is both the order on screen and the order in which statCards() hands the
    // cards out.
    m_stats << statCard(QStringLiteral("star"), QColor(0xFF, 0xC1, 0x07), QStringLiteral("0"),
                        QStringLiteral("Total XP"))
            << statCard(QStringLiteral("local_fire_department"), QColor(0xFF, 0x98, 0x00), QStringLiteral("0 days"),
                        QStringLiteral("Streak"))
            << statCard(QStringLiteral("emoji_events"), c.primary, QStringLiteral("0 days"),
                        QStringLiteral("Best Streak"));
    // The equal stretch of 1 gives the three cards the same share of the width. as_const keeps the
    // loop from detaching the shared list.
    for (QWidget *stat : std::as_const(m_stats)) stats->addWidget(stat, 1);
    box->addLayout(stats);
    box->addWidget(sectionHeading(QStringLiteral("Badges"), {.style = TextStyle::TitleLarge}));
    for (const AppBadge &badge : module_settings::badges()) {
        m_badges << badgeCard(badge);
        box->addWidget(m_badges.last());
    }
    // Takes up the spare height, so that the cards stay at the top instead of spreading out.
    box->addStretch(1);
    setBody(scrollingColumn(column));
}
