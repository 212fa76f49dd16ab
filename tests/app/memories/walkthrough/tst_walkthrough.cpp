// The walkthrough's pages and buttons (Skip closes with true on every page, "Get
// Started" with false, the last page's top-right button has no text), and the memories
// shell, which shows it on its first three openings only and counts every opening.

#include "app/memories/kestrune_options.h"
#include "core/local_storage.h"
#include "memories/screens/app_walkthrough.h"
#include "memories/screens/kestrune_shell.h"
#include "platform/ui/dialogs.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "support/witnesses.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using testsupport::ScreenFixture;

namespace {

// Shows a walkthrough as the shell does and gives its result once it closes.
struct Shown {
    AppWalkthrough *walkthrough = nullptr;
    // Empty while the walkthrough is open. Once it closes it holds the dialog's result, so a
    // result of false can be told apart from none yet.
    std::optional<QVariant> result;
};

// Returns while the dialog is still open. The coroutine keeps references to `f` and `shown` and
// writes to `shown` on closing, so both must outlive the walkthrough.
void show(ScreenFixture &f, Shown &shown) {
    shown.walkthrough = new AppWalkthrough;
    platform::ui::DialogOptions options;
    options.barrierDismissible = false;
    options.fullScreen = true;
    // Everything is passed as a parameter and nothing is captured: the lambda object is gone after
    // this statement, while parameters live on in the coroutine's frame across the co_await.
    [](ScreenFixture &fx, AppWalkthrough *w, platform::ui::DialogOptions o, Shown &out) -> QCoro::Task<void> {
        out.result = co_await platform::ui::showDialog(fx.navigator(), w, std::move(o));
    }(f, shown.walkthrough, options, shown);
    testsupport::ui::settle();
}

// Looks only inside the page now showing, since the title label is sought under the same object
// name on each page.
QString titleOf(AppWalkthrough *w) {
    return w->findChild<QStackedWidget *>()->currentWidget()->findChild<QLabel *>("walkthroughTitle")->text();
}

} // namespace

// Some tests drive a bare walkthrough, some show it as a dialog to read its result, and the last
// two go through the shell, where the stored opening count decides.
class WalkthroughTest : public QObject {
    Q_OBJECT

private slots:
    void pagesInOrder();
    void skipClosesWithTrue_data();
    void skipClosesWithTrue();
    void getStartedClosesWithFalse();
    void swipingChangesTheButtons();
    void dotsFollowThePage();
    void shellShowsItOnTheFirstThreeOpenings_data();
    void shellShowsItOnTheFirstThreeOpenings();
    void shellClosedBeforeItsFirstFrameShowsNothing();
};

void WalkthroughTest::pagesInOrder() {
    AppWalkthrough w;
    QStringList titles;
    // The comparison with seven titles also fixes kPages at 7, so the last page is number 6, which
    // other tests use directly.
    for (int i = 0; i < AppWalkthrough::kPages; ++i) {
        w.showPage(i);
        titles << titleOf(&w);
    }
    QCOMPARE(titles, (QStringList{"Welcome to Kestrune", "Memories", "Daily Prompts", "Family Tree & Vault", "Quests",
                                  "Time Capsules", "Digital Self"}));
    w.showPage(6);
    QCOMPARE(w.findChild<QStackedWidget *>()->currentWidget()->findChild<QLabel *>("walkthroughText")->text(),
             QStringLiteral("Over time, Kestrune builds an AI version of you \u2014 trained on your memories \u2014 so "
                            "family can always hear your stories."));
}

void WalkthroughTest::skipClosesWithTrue_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("text");
    QTest::newRow("first page") << 0 << "Skip";
    QTest::newRow("sixth page") << 5 << "Skip";
    // The button has no text on the last page but still takes a click and still closes with true.
    QTest::newRow("last page") << 6 << "";
}

void WalkthroughTest::skipClosesWithTrue() {
    QFETCH(int, page);
    QFETCH(QString, text);
    ScreenFixture f(testsupport::kestruneOptions());
    Shown shown;
    show(f, shown);
    QCOMPARE(shown.walkthrough->currentPage(), 0);
    shown.walkthrough->showPage(page);
    QCOMPARE(shown.walkthrough->skipButton()->text(), text);
    QTest::mouseClick(shown.walkthrough->skipButton(), Qt::LeftButton);
    QVERIFY(f.waitUntil([&] { return shown.result.has_value(); }));
    QCOMPARE(*shown.result, QVariant(true));
}

void WalkthroughTest::getStartedClosesWithFalse() {
    ScreenFixture f(testsupport::kestruneOptions());
    Shown shown;
    show(f, shown);
    // Six clicks lead from page 0 to page 6; only the seventh, on "Get Started", may close the
    // walkthrough.
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(shown.walkthrough->nextButton()->text(), QStringLiteral("Next"));
        QTest::mouseClick(shown.walkthrough->nextButton(), Qt::LeftButton);
        QCOMPARE(shown.walkthrough->currentPage(), i + 1);
    }
    QCOMPARE(shown.walkthrough->nextButton()->text(), QStringLiteral("Get Started"));
    QVERIFY(!shown.result);
    QTest::mouseClick(shown.walkthrough->nextButton(), Qt::LeftButton);
    QVERIFY(f.waitUntil([&] { return shown.result.has_value(); }));
    QCOMPARE(*shown.result, QVariant(false));
}

void WalkthroughTest::swipingChangesTheButtons() {
    AppWalkthrough w;
    w.resize(480, 800);
    w.show();
    // The mouse events below go to a real window, so it has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.showPage(5);
    // A swipe to the left turns the page.
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(400, 400));
    // The drag runs 200 pixels to the left, from 400 to 200, and turns page 5 into page 6. The
    // buttons must follow, as they do with "Next".
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(200, 400));
    QCOMPARE(w.currentPage(), 6);
    QCOMPARE(w.nextButton()->text(), QStringLiteral("Get Started"));
    QCOMPARE(w.skipButton()->text(), QString());
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(100, 400));
    // The same distance to the right goes back one page and restores both button texts.
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(300, 400));
    QCOMPARE(w.currentPage(), 5);
    QCOMPARE(w.nextButton()->text(), QStringLiteral("Next"));
    QCOMPARE(w.skipButton()->text(), QStringLiteral("Skip"));
    // A short drag is no swipe; there is no page before the first.
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(300, 400));
    // At 20 pixels this drag is too short to turn the page.
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(280, 400));
    QCOMPARE(w.currentPage(), 5);
    w.showPage(0);
    QTest::keyClick(&w, Qt::Key_Left);
    QCOMPARE(w.currentPage(), 0);
}

void WalkthroughTest::dotsFollowThePage() {
    AppWalkthrough w;
    w.showPage(2);
    // The current page's dot is stretched to 24 pixels wide; the others stay 8 by 8.
    for (int i = 0; i < AppWalkthrough::kPages; ++i) QCOMPARE(w.dot(i)->size(), i == 2 ? QSize(24, 8) : QSize(8, 8));
}

void WalkthroughTest::shellShowsItOnTheFirstThreeOpenings_data() {
    // The rows give the count before this opening: 2 stored means this is the third, which still
    // shows the walkthrough, and 3 stored means the fourth, which does not.
    QTest::addColumn<int>("stored"); // -1: nothing stored
    QTest::addColumn<bool>("shown");
    QTest::newRow("first opening") << -1 << true;
    QTest::newRow("third opening") << 2 << true;
    QTest::newRow("fourth opening") << 3 << false;
    QTest::newRow("later") << 10 << false;
}

void WalkthroughTest::shellShowsItOnTheFirstThreeOpenings() {
    QFETCH(int, stored);
    QFETCH(bool, shown);
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    // Stored before the shell is made, because the shell reads the count and raises it.
    if (stored >= 0) testsupport::runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), stored));
    f.setRoot(new KestruneShell);
    // Nothing stored counts as 0, so the expected values are 1, 3, 4 and 11 for the four rows. The
    // count rises even when the walkthrough is not shown.
    const int expected = (stored < 0 ? 0 : stored) + 1;
    QVERIFY(f.waitUntil(
        [&] { return LocalStorage::getSetting(QStringLiteral("app_open_count"), 0) == QJsonValue(expected); }));
    // The step that stored the count opens the walkthrough, or does not.
    if (shown) QVERIFY(f.waitUntil([&] { return f.overlay<AppWalkthrough>() != nullptr; }));
    AppWalkthrough *w = f.overlay<AppWalkthrough>();
    QCOMPARE(w != nullptr, shown);
    // The rows that expect no walkthrough end here; the rest also check that it starts on the
    // first page and can be skipped away.
    if (!w) return;
    QCOMPARE(w->currentPage(), 0);
    QTest::mouseClick(w->skipButton(), Qt::LeftButton);
    QVERIFY(f.waitUntil([&] { return !f.overlay<AppWalkthrough>(); }));
}

void WalkthroughTest::shellClosedBeforeItsFirstFrameShowsNothing() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    {
        // Lives only inside this block, so it is destroyed before the checks, without ever having
        // been shown.
        KestruneShell shell; // never shown
        // What its making scheduled has run by now.
        QVERIFY(testsupport::queuedCallsRan());
    }
    // Never on screen, so no opening the person saw: nothing is counted.
    QCOMPARE(LocalStorage::getSetting(QStringLiteral("app_open_count"), 0), QJsonValue(0));
    // Making the shell must not be enough to open the walkthrough; it has to appear on screen
    // first.
    QVERIFY(!f.overlay<AppWalkthrough>());
}

// As the class with Q_OBJECT is defined in this source file, its generated code is included right
// after this line.
QTEST_MAIN(WalkthroughTest)
#include "tst_walkthrough.moc"
