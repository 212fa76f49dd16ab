// The wrapper around a real widget tree, with a started tracker: which presses count as
// taps and long presses (and what the control under a long press then does), the
// person's scrolls, key presses once each, nothing while a password field has focus,
// the route observer's names, the lifecycle, the status button's place over the
// application and the report page it opens.

#include "beta_sdk/view/beta_sdk_wrapper.h"
#include "platform/ui/app_root.h"
#include "platform/ui/navigator.h"
#include "support/ui_helpers.h"
#include "tracker_rig.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <QTest>
#include <QVBoxLayout>

namespace ui = testsupport::ui;

namespace {

// The application's home page: an empty area, a button, a field, a password field and
// a list that scrolls.
class Home : public QWidget {
public:
    // The children belong to the page and go with it. The button counts its clicks, so a test can
    // tell whether a press reached the control apart from whether the tracker recorded it.
    Home() {
        auto *layout = new QVBoxLayout(this);
        blank = new QWidget(this);
        // Keeps the points the tests press, down to y = 90, inside the empty area.
        blank->setMinimumHeight(120);
        layout->addWidget(blank);
        button = new QPushButton(QStringLiteral("Press me"), this);
        connect(button, &QPushButton::clicked, this, [this] { ++clicks; });
        layout->addWidget(button);
        field = new QLineEdit(this);
        layout->addWidget(field);
        password = new QLineEdit(this);
        password->setEchoMode(QLineEdit::Password);
        layout->addWidget(password);
        area = new QScrollArea(this);
        auto *tall = new QWidget;
        // Far taller than the 900 px window, so the list has a range to scroll through. The
        // resizable setting follows the area's size but never goes below this height.
        tall->setMinimumHeight(3000);
        area->setWidget(tall);
        area->setWidgetResizable(true);
        layout->addWidget(area, 1);
    }
    QWidget *blank;
    QPushButton *button;
    QLineEdit *field;
    QLineEdit *password;
    QScrollArea *area;
    int clicks = 0;
};

// A Rig whose tracker is wrapped around a shown window. Once constructed, the window is active,
// the home page is in place and events() is empty, so a test can compare whole event lists with
// what it did itself.
struct WrapperRig : Rig {
    platform::ui::AppRoot *app = new platform::ui::AppRoot;
    Home *home = new Home;
    int reportPages = 0;
    std::unique_ptr<BetaSdkWrapper> wrapper;

    explicit WrapperRig(BetaWrapperParts parts = {}) {
        // The observer has to be there before setRoot, or the home route would pass unseen and the
        // wait for a navigation event below would run out.
        app->navigator()->addObserver(std::make_shared<BetaNavObserver>(tracker->routeReport()));
        wrapper = std::make_unique<BetaSdkWrapper>(*tracker, app, std::move(parts));
        app->navigator()->setRoot(home);
        wrapper->resize(480, 900);
        wrapper->show();
        // The focus tests need an active window. Waiting for it here also keeps the events of the
        // activation out of the tests, because they come before clearEvents.
        QVERIFY(QTest::qWaitForWindowActive(wrapper.get(), testsupport::kPatienceMs));
        // What the set-up recorded (the home route, the application turning active) is
        // not what a test looks at.
        QTRY_VERIFY_WITH_TIMEOUT(types().contains(QStringLiteral("navigation")), testsupport::kPatienceMs);
        ui::settle();
        clearEvents();
    }
    // The wrapper was given a reference to the tracker, which belongs to the base, so it goes
    // first while the tracker still lives.
    ~WrapperRig() { wrapper.reset(); }

    // Marks what events() lists as synced, which takes it off that list. The exact counts in the
    // tests rest on this.
    void clearEvents() {
        QStringList ids;
        for (const QJsonObject &e : events()) ids.append(e.value("id").toString());
        testsupport::runTask(tracker->eventRecorder()->markSynced(ids));
    }
};

} // namespace

// Each test builds its own WrapperRig. The one thing they share is the shortened press-and-hold
// time, set once for the whole application.
class BetaWrapperTest : public QObject {
    Q_OBJECT

private slots:
    // 60 ms keeps the long-press tests short. A simulated click is released at once, well within
    // that time, and so stays a tap.
    void initTestCase() { QGuiApplication::styleHints()->setMousePressAndHoldInterval(60); }

    void tapsOnlyWhereNoControlTakesThem() {
        WrapperRig rig;
        QTest::mouseClick(rig.home->blank, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
        ui::tap(rig.home->button);
        // The click proves that the press did reach the button, so the single event below is the
        // empty area's and the button's press was left out on purpose.
        QCOMPARE(rig.home->clicks, 1);
        const QList<QJsonObject> events = rig.events();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].value("event_type").toString(), QStringLiteral("tap"));
        // Positions are recorded in the wrapper's coordinates, not in those of the widget pressed:
        // with the empty area's corner at (9, 9), a press at (30, 40) would be stored as (39, 49).
        const QPoint expected = rig.home->blank->mapTo(rig.wrapper.get(), QPoint(30, 40));
        QCOMPARE(events[0].value("x").toDouble(), double(expected.x()));
        QCOMPARE(events[0].value("y").toDouble(), double(expected.y()));
        QCOMPARE(events[0].value("screen_name").toString(), QStringLiteral("/"));
    }

    void aPressThatMovesIsNoTap() {
        WrapperRig rig;
        QTest::mousePress(rig.home->blank, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
        // 50 px down, yet still inside the empty area: it is the movement that rules out the tap,
        // not leaving the widget.
        QTest::mouseMove(rig.home->blank, QPoint(30, 90));
        QTest::mouseRelease(rig.home->blank, Qt::LeftButton, Qt::NoModifier, QPoint(30, 90));
        QCOMPARE(rig.events(), QList<QJsonObject>{});
    }

    void longPressOnAButtonIsRecordedAndTheButtonDoesNotAct_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("on a button") << "button";
        QTest::newRow("on an empty area") << "blank";
    }
    // The press is held until the long press is stored, and only then released. That release must
    // neither click the button, nor leave it drawn as pressed, nor add a tap to the list.
    void longPressOnAButtonIsRecordedAndTheButtonDoesNotAct() {
        QFETCH(QString, where);
        WrapperRig rig;
        QWidget *target = where == "button" ? static_cast<QWidget *>(rig.home->button) : rig.home->blank;
        QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        // The wait runs the event loop, which lets the press-and-hold time pass while the button
        // of the mouse is still down.
        QTRY_COMPARE_WITH_TIMEOUT(rig.types(), QStringList{"longPress"}, testsupport::kPatienceMs);
        QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        ui::settle();
        QCOMPARE(rig.home->clicks, 0);
        QVERIFY(!rig.home->button->isDown());
        QCOMPARE(rig.types(), QStringList{"longPress"}); // and no tap after it
        // The next press is the button's again.
        ui::tap(rig.home->button);
        QCOMPARE(rig.home->clicks, 1);
    }

    // A press held past the long-press time stays the control's: dragged on, it moves
    // the scroll bar's slider or selects the field's text.
    void aHeldPressStillDrags_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("scroll bar") << "bar";
        QTest::newRow("text field") << "field";
    }
    // The drag begins only after the long press is recorded, so it shows that recording does not
    // take the press away from the control. Both rows share the same steps and differ in the
    // widget, the path and what has to have changed at the end.
    void aHeldPressStillDrags() {
        QFETCH(QString, control);
        WrapperRig rig;
        QScrollBar *bar = rig.home->area->verticalScrollBar();
        QWidget *target = rig.home->field;
        // For the text field: from 4 px inside the left edge to 4 px inside the right one, at half
        // height, which passes over the text.
        QPoint from(4, rig.home->field->height() / 2);
        QPoint to(rig.home->field->width() - 4, from.y());
        if (control == "bar") {
            // The press must land on the slider itself, as one beside it would page instead of
            // drag. Only the style knows where the slider is, and since the scroll bar's
            // initStyleOption is protected, the option is filled by hand from its public values.
            QStyleOptionSlider option;
            option.initFrom(bar);
            option.subControls = QStyle::SC_All;
            option.orientation = bar->orientation();
            option.minimum = bar->minimum();
            option.maximum = bar->maximum();
            option.sliderPosition = option.sliderValue = bar->value();
            option.singleStep = bar->singleStep();
            option.pageStep = bar->pageStep();
            const QRect slider =
                bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
            QVERIFY(!slider.isEmpty());
            target = bar;
            from = slider.center();
            to = from + QPoint(0, 80);
        } else {
            rig.home->field->setText(QStringLiteral("some words to select"));
        }
        QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, from);
        QTRY_VERIFY_WITH_TIMEOUT(rig.types().contains(QStringLiteral("longPress")), testsupport::kPatienceMs);
        // The way is covered in quarters, as a hand would move: for the scroll bar 20, 40, 60 and
        // 80 px below the start.
        for (int step = 1; step <= 4; ++step) QTest::mouseMove(target, from + (to - from) * step / 4);
        QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, to);
        if (control == "bar") QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0, testsupport::kPatienceMs);
        else QTRY_VERIFY_WITH_TIMEOUT(!rig.home->field->selectedText().isEmpty(), testsupport::kPatienceMs);
    }

    void personsScrollsAreRecordedByDistance() {
        WrapperRig rig;
        QScrollBar *bar = rig.home->area->verticalScrollBar();
        ui::wheelOver(rig.home->area, -1);
        // How far one wheel step scrolls depends on the system and the style, so the distance is
        // read off the bar. The check that it is above 0 keeps the comparison below from passing
        // on nothing.
        const int moved = bar->value();
        QVERIFY(moved > 0);
        ui::wheelOver(rig.home->area, 1);
        QCOMPARE(bar->value(), 0);
        // The application's own scroll is not the person's.
        bar->setValue(200);
        const QList<QJsonObject> events = rig.events();
        QCOMPARE(events.size(), 2);
        for (const QJsonObject &e : events) {
            QCOMPARE(e.value("event_type").toString(), QStringLiteral("scroll"));
            // Both ways store the same positive distance: down by moved, then back by minus moved.
            QCOMPARE(e.value("duration_ms").toInt(), moved);
            QCOMPARE(e.value("x").toDouble(), 0.0);
        }
    }

    void aHeldKeyIsOnePress() {
        WrapperRig rig;
        rig.home->field->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(rig.home->field->hasFocus(), testsupport::kPatienceMs);
        QTest::keyPress(rig.home->field, Qt::Key_A);
        for (int i = 0; i < 3; ++i) {
            // The last argument marks the event as an auto-repeat, as a held key sends them. The
            // field still takes each one, so its text is one "a" from the press and three from the
            // repeats, while the tracker counts a single press.
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), true);
            QCoreApplication::sendEvent(rig.home->field, &repeat);
        }
        QTest::keyRelease(rig.home->field, Qt::Key_A);
        QCOMPARE(rig.home->field->text(), QStringLiteral("aaaa")); // every key reached the field
        QCOMPARE(rig.types(), QStringList{"textInput"});
    }

    void nothingWhileAPasswordFieldHasFocus() {
        WrapperRig rig;
        rig.home->password->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(rig.home->password->hasFocus(), testsupport::kPatienceMs);
        QTest::keyClicks(rig.home->password, QStringLiteral("secret"));
        QCOMPARE(rig.home->password->text(), QStringLiteral("secret"));
        // The hold covers presses and scrolls as well as keys. A plain QWidget takes no focus when
        // clicked, so the password field keeps it throughout.
        QTest::mouseClick(rig.home->blank, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
        ui::wheelOver(rig.home->area, -1);
        QCOMPARE(rig.events(), QList<QJsonObject>{});
        // Out of the password field, keys count again.
        rig.home->field->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(rig.home->field->hasFocus(), testsupport::kPatienceMs);
        QTest::keyClick(rig.home->field, Qt::Key_B);
        QCOMPARE(rig.types(), QStringList{"textInput"});
    }

    void routeChangesCarryTheHomeNameOnly() {
        WrapperRig rig;
        auto *page = new QWidget;
        // The task is kept for the length of the test but not waited for; pop below takes the page
        // off again.
        QCoro::Task<QVariant> shown = rig.app->navigator()->push(page);
        ui::settle();
        rig.app->navigator()->pop();
        ui::settle();
        const QList<QJsonObject> events = rig.events();
        // The push reports the new page, which has no name, and the pop reports the page that
        // shows again, which is home. The name therefore disappears and then comes back as "/".
        QCOMPARE(events.size(), 2);
        QVERIFY(!events[0].contains("screen_name"));
        QCOMPARE(events[0].value("metadata").toObject(), (QJsonObject{{"screen", QJsonValue::Null}}));
        QCOMPARE(events[1].value("screen_name").toString(), QStringLiteral("/"));
        QCOMPARE(events[1].value("metadata").toObject(), (QJsonObject{{"screen", "/"}}));
    }

    void lifecycleChangesReachTheTracker() {
        WrapperRig rig;
        // Only the signal is sent; the application's real state stays as it is. That is enough to
        // see that the wrapper passes the change on to the tracker.
        emit qApp->applicationStateChanged(Qt::ApplicationSuspended);
        QCOMPARE(rig.tracker->idleDetector()->state(), ActivityState::background);
        emit qApp->applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(rig.tracker->idleDetector()->state(), ActivityState::active);
        QCOMPARE(rig.types(), (QStringList{"background", "foreground"}));
    }

    void statusButtonSitsBottomRightAndOpensTheReportPage() {
        // Declared ahead of the rig, because the page factory writes to it through a reference and
        // so must not outlive it.
        QPointer<QWidget> captured;
        BetaWrapperParts parts;
        parts.overlay = [](QWidget *wrapper, EngagementTracker &, std::function<void()> openReport) {
            auto *button = new QPushButton(QStringLiteral("Report"), wrapper);
            button->setFixedSize(56, 56);
            // The callback is captured by value, since the button lives on after the factory has
            // returned and its parameter is gone.
            QObject::connect(button, &QPushButton::clicked, button, [openReport] { openReport(); });
            return button;
        };
        parts.reportPage = [&captured](QWidget *boundary, EngagementTracker &) {
            captured = boundary;
            auto *page = new QWidget;
            page->setObjectName(QStringLiteral("reportPage"));
            return page;
        };
        WrapperRig rig(parts);
        QWidget *overlay = rig.wrapper->overlay();
        QVERIFY(overlay);
        QCOMPARE(overlay->size(), QSize(56, 56));
        QCOMPARE(overlay->geometry().bottomRight(), rig.wrapper->rect().bottomRight());
        // A larger window moves the corner by (120, 40), and the button has to follow it.
        rig.wrapper->resize(rig.wrapper->width() + 120, rig.wrapper->height() + 40);
        QTRY_COMPARE_WITH_TIMEOUT(overlay->geometry().bottomRight(), rig.wrapper->rect().bottomRight(),
                                  testsupport::kPatienceMs);

        ui::tap(qobject_cast<QPushButton *>(overlay));
        QTRY_COMPARE_WITH_TIMEOUT(rig.app->navigator()->pageCount(), 2, testsupport::kPatienceMs);
        QCOMPARE(rig.app->navigator()->currentPage()->objectName(), QStringLiteral("reportPage"));
        // The report page is handed the whole wrapper as its boundary, not just the application
        // inside it.
        QCOMPARE(captured.data(), rig.wrapper.get());
        // The press on the status button is no tap; the push is a route change.
        QCOMPARE(rig.types(), QStringList{"navigation"});
        // The status button stays over the pushed page.
        QVERIFY(rig.wrapper->childAt(overlay->geometry().center()) == overlay ||
                overlay->isAncestorOf(rig.wrapper->childAt(overlay->geometry().center())));
    }

    // The real status button, at a narrow and a wide window: the application ends above
    // it, so that no control of any page (a floating "+" at a page's bottom right, a
    // send arrow, the last tab) lies under it; and Esc closes its stats panel without
    // closing the page below.
    void statusButtonCoversNoControl_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("600 px") << 600;
        QTest::newRow("1400 px") << 1400;
    }
    void statusButtonCoversNoControl() {
        QFETCH(int, width);
        WrapperRig rig(betaWrapperParts());
        auto *page = new QWidget;
        auto *send = new QPushButton(QStringLiteral("Send"), page);
        auto *pageLayout = new QVBoxLayout(page);
        // The stretch pushes Send into the bottom right corner of the page, where the status
        // button would cover it if the application filled the wrapper.
        pageLayout->addStretch(1);
        pageLayout->addWidget(send, 0, Qt::AlignRight | Qt::AlignBottom);
        QCoro::Task<QVariant> pushed = rig.app->navigator()->push(page);
        rig.wrapper->resize(width, 700);
        QWidget *fab = rig.wrapper->overlay();
        QVERIFY(fab);
        // The widgets compared sit at different depths, so their rectangles are brought into the
        // wrapper's coordinates before they are held against each other.
        const auto inWrapper = [&](QWidget *w) { return QRect(w->mapTo(rig.wrapper.get(), QPoint(0, 0)), w->size()); };
        // Laid out: the page shows, the application ends above the status button and the
        // status button has taken its place (it is placed once its own layout settled).
        QVERIFY(ui::waitFor([&] {
            // QRect's bottom() and right() are the last pixel inside, so 1 is added to get the
            // edge. In a wrapper of 600 by 700 the edges are at 584 and 676, leaving 16 px at the
            // right and 24 px below.
            return send->isVisible() && rig.app->height() < rig.wrapper->height() &&
                   fab->geometry().bottom() + 1 == rig.wrapper->height() - 24 &&
                   fab->geometry().right() + 1 == rig.wrapper->width() - 16;
        }));
        QVERIFY2(!inWrapper(fab).intersects(inWrapper(rig.app)), "the status button lies over the application");
        QVERIFY(!inWrapper(fab).intersects(inWrapper(send)));
        QCOMPARE(fab->geometry().bottom() + 1, rig.wrapper->height() - 24);
        QCOMPARE(fab->geometry().right() + 1, rig.wrapper->width() - 16);

        auto *chip = fab->findChild<QPushButton *>(QStringLiteral("betaTimerChip"));
        QVERIFY(chip);
        auto *panel = fab->findChild<QWidget *>(QStringLiteral("betaStatsPanel"));
        QVERIFY(panel);
        ui::tap(chip);
        QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), testsupport::kPatienceMs);
        // The key goes to a control of the page while the panel is open, so the panel has to get
        // hold of Esc before the page does.
        send->setFocus();
        QTest::keyClick(send, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), testsupport::kPatienceMs);
        ui::settle();
        // The first Esc was used up by the panel. Only the second one, with the panel closed,
        // reaches the navigator and takes the count from 2 to 1.
        QCOMPARE(rig.app->navigator()->pageCount(), 2); // the page stays
        QTest::keyClick(send, Qt::Key_Escape);          // the page's own Esc again
        QTRY_COMPARE_WITH_TIMEOUT(rig.app->navigator()->pageCount(), 1, testsupport::kPatienceMs);
    }
};

QTEST_MAIN(BetaWrapperTest)
#include "tst_beta_wrapper.moc"
