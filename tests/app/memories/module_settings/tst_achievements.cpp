// The Quests tab (the family quests page with a trophy after its own actions) and the
// achievements page, a fixed display of zero stats and eight badges never earned.

#include "app/memories/kestrune_options.h"
#include "family/screens/group_activities_screen.h"
#include "family/track_c_api.h"
#include "memories/module_settings.h"
#include "memories/screens/challenges_screen.h"
#include "platform/ui/icons.h"
#include "platform/ui/page.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "support/witnesses.h"

#include <QJsonArray>
#include <QLabel>
#include <QTest>
#include <QToolButton>

using testsupport::answeredBehind;
using testsupport::ScreenFixture;
using namespace testsupport::ui;

namespace {

// Scripts empty answers for the two requests that the Quests tab sends when it opens, so its tests
// start from a page with no groups and no invitations. The replies must be in place before the
// screen is created. With held timing the answers wait until releaseHeld(), which lets a test
// close the tab while both requests are out. The achievements page asks the service for nothing:
// its stats and badges are fixed, and the tests read them from its labels and from
// module_settings.
void scriptQuests(ScreenFixture &f, standin::ReplyTiming timing = {}) {
    f.fake.replyJson("GET", "/v1/bequora/groups", 200, QJsonArray{}, timing);
    f.fake.replyJson("GET", "/v1/bequora/groups/invitations", 200, QJsonArray{}, timing);
}

// The text of each label named `name` under `root`, in order.
QStringList labelsNamed(QWidget *root, const QString &name) {
    QStringList out;
    // findChildren() goes through the whole subtree, so the order follows the widget tree; the
    // callers compare it as a list.
    for (QLabel *l : root->findChildren<QLabel *>(name)) out << l->text();
    return out;
}

} // namespace

class AchievementsTest : public QObject {
    Q_OBJECT

private slots:
    void trophyComesAfterTheQuestsOwnActions();
    void badgesAndStatsAreFixed();
    void badgeIcons_data();
    void badgeIcons();
    void closingMidRequest();
};

void AchievementsTest::trophyComesAfterTheQuestsOwnActions() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    scriptQuests(f);
    auto *tab = f.setRoot(new ChallengesScreen);
    // The two requests are the groups and the invitations. Waiting for both also fixes the count
    // that is compared again at the end.
    QVERIFY(f.waitForRequests(2));
    QCOMPARE(tab->quests()->title(), QStringLiteral("Family quests"));
    QToolButton *trophy = tab->achievementsButton();
    QCOMPARE(trophy->toolTip(), QStringLiteral("Achievements"));
    QToolButton *event = nullptr;
    // The quests page's own button has no accessor here, so it is picked out by its tooltip. It
    // stays null when none matches, and the next check tests that before using it.
    for (QToolButton *b : tab->quests()->appBar()->findChildren<QToolButton *>())
        if (b->toolTip() == QStringLiteral("Start an event")) event = b;
    QVERIFY(event && isShown(event) && isShown(trophy));
    // x() is relative to the parent widget, so comparing the two positions means something only
    // when both buttons share one parent.
    QCOMPARE(trophy->parentWidget(), event->parentWidget());
    QVERIFY(event->x() < trophy->x());

    tap(trophy);
    QVERIFY(f.waitUntil([&] { return f.top<AchievementsScreen>() != nullptr; }));
    QCOMPARE(f.top<AchievementsScreen>()->title(), QStringLiteral("Achievements"));
    // Still the two requests of the Quests tab, so opening the achievements page added none.
    QCOMPARE(f.fake.requests().size(), 2); // the page loads nothing
}

void AchievementsTest::badgesAndStatsAreFixed() {
    // No sign-in precedes this: the page has to show its fixed content without a session.
    ScreenFixture f(testsupport::kestruneOptions());
    auto *page = f.open(new AchievementsScreen);
    QCOMPARE(page->statCards().size(), 3);
    QCOMPARE(labelsNamed(page, "statLabel"), (QStringList{"Total XP", "Streak", "Best Streak"}));
    QCOMPARE(labelsNamed(page, "statValue"), (QStringList{"0", "0 days", "0 days"}));
    QVERIFY(isShown(findLabel("Badges", page)));
    QCOMPARE(page->badgeCards().size(), 8);
    QStringList names, targets;
    for (QWidget *card : page->badgeCards()) {
        QVERIFY(isShown(card));
        names << card->findChild<QLabel *>("badgeName")->text();
        targets << card->findChild<QLabel *>("badgeTarget")->text();
    }
    QCOMPARE(names, (QStringList{"First Memory", "Story Keeper", "Week Warrior", "Month Marathon", "Bridge Builder",
                                 "Historian", "Family Bond", "Voice of Memory"}));
    // Targets stand in the same order as the names above: "First Memory" needs 1, "Story Keeper"
    // 100 and "Historian" 50, which agrees with the description checked next.
    QCOMPARE(targets, (QStringList{"1", "100", "7", "30", "3", "50", "10", "25"}));
    QVERIFY(isShown(findLabel("Upload 50 vault documents", page)));
    for (const AppBadge &badge : module_settings::badges()) {
        QVERIFY(!badge.earned);
        // A badge holds a name that badgeIcon() translates first, for example "diversity_3" to
        // "groups"; it is the translated name that must have a drawing.
        QVERIFY2(platform::ui::hasIcon(module_settings::badgeIcon(badge.iconName)), qPrintable(badge.iconName));
    }
}

void AchievementsTest::badgeIcons_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("icon");
    QTest::newRow("three people") << "diversity_3"
                                  << "groups";
    QTest::newRow("the microphone") << "mic"
                                    << "mic";
    // A name without a mapping gives the star, so a new badge still gets an icon.
    QTest::newRow("unknown: star") << "rocket"
                                   << "star";
    QTest::newRow("empty: star") << ""
                                 << "star";
}

void AchievementsTest::badgeIcons() {
    QFETCH(QString, name);
    QFETCH(QString, icon);
    QCOMPARE(module_settings::badgeIcon(name), icon);
}

void AchievementsTest::closingMidRequest() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    scriptQuests(f, {.held = true});
    // The QPointer becomes null when the screen is destroyed, so the test can watch for that
    // without owning the screen or touching freed memory.
    QPointer<ChallengesScreen> tab = f.open(new ChallengesScreen);
    QVERIFY(f.waitForRequests(2));
    f.closeScreens();
    QVERIFY(f.waitUntil([&] { return tab.isNull(); }));
    // Both answers are let go only after the screen is gone. The returned 2 proves that they
    // really were still waiting.
    QCOMPARE(f.fake.releaseHeld(), 2);
    // Both late answers have been dealt with once the same client has answered two more.
    QVERIFY(answeredBehind([&] { return f.app->scope->read(trackCApiProvider)->connections(); }));
    // An answer for a closed screen must be dropped quietly, with no message shown to the user.
    QCOMPARE(f.snackBars(), QStringList{});
}

QTEST_MAIN(AchievementsTest)
#include "tst_achievements.moc"
