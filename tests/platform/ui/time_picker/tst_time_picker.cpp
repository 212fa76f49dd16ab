// The time picker: the desktop picker shows its dialog inside the window, starts on
// the time given (10:00 for an invalid one), shows two digits, and completes with the
// chosen time on "OK" and with none on "Cancel", a dismissal or without a window.
#include "platform/service_slot.h"
#include "platform/ui/navigator.h"
#include "support/doubles/recording_time_picker.h"
#include "support/run_task.h"
#include "support/ui_helpers.h"

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <memory>
#include <optional>

using namespace testsupport::ui;
using platform::ScopedService;
using platform::ui::DesktopTimePicker;
using platform::ui::RecordingTimePicker;
using platform::ui::TimePicker;
using platform::ui::TimePickerDialog;
using testsupport::runTask;

using OptionalTime = std::optional<QTime>;
Q_DECLARE_METATYPE(OptionalTime)

class TestTimePicker : public QObject {
    Q_OBJECT

private slots:
    // The shown time is both what the dialog opens on and what OK gives back, so one column pins
    // both: 23:59:31 loses its seconds and becomes 23:59, and an invalid time becomes 10:00.
    void startsOnTheGivenTime_data() {
        QTest::addColumn<QTime>("initial");
        QTest::addColumn<QTime>("shown");
        QTest::addColumn<QString>("hourText");
        QTest::addColumn<QString>("minuteText");
        QTest::newRow("ten o'clock") << QTime(10, 0) << QTime(10, 0) << "10"
                                     << "00";
        QTest::newRow("early, two digits") << QTime(7, 5) << QTime(7, 5) << "07"
                                           << "05";
        QTest::newRow("seconds dropped") << QTime(23, 59, 31) << QTime(23, 59) << "23"
                                         << "59";
        QTest::newRow("invalid gives ten") << QTime() << QTime(10, 0) << "10"
                                           << "00";
    }
    void startsOnTheGivenTime() {
        QFETCH(QTime, initial);
        QFETCH(QTime, shown);
        QFETCH(QString, hourText);
        QFETCH(QString, minuteText);
        // Installs the desktop picker as the service that pickTime goes through, for the length of
        // this test.
        ScopedService<TimePicker> scoped(std::make_shared<DesktopTimePicker>());
        TestWindow window;
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        // The task is kept and not run yet, since it completes once the dialog closes and the test
        // has to work the dialog first.
        auto task = platform::ui::pickTime(window.root(), initial);
        // The cast gives null for no overlay and for an overlay of another type, so the wait ends
        // on the time dialog itself.
        QVERIFY(waitFor([&] { return qobject_cast<TimePickerDialog *>(window.navigator()->topOverlay()); }));
        auto *dialog = qobject_cast<TimePickerDialog *>(window.navigator()->topOverlay());
        QCOMPARE(dialog->title(), QStringLiteral("Select time"));
        QCOMPARE(dialog->selectedTime(), shown);
        QCOMPARE(dialog->hourField()->text(), hourText);
        QCOMPARE(dialog->minuteField()->text(), minuteText);
        tap(dialog->okButton());
        QCOMPARE(runTask(std::move(task), 10000), OptionalTime(shown));
    }

    void givesTheChosenTime_data() {
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::newRow("evening") << 18 << 30;
        // Midnight is the low end of both fields and must come back as a real answer, not as none;
        // 23:59 is the high end.
        QTest::newRow("midnight") << 0 << 0;
        QTest::newRow("last minute") << 23 << 59;
    }
    void givesTheChosenTime() {
        QFETCH(int, hour);
        QFETCH(int, minute);
        ScopedService<TimePicker> scoped(std::make_shared<DesktopTimePicker>());
        TestWindow window;
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        auto task = platform::ui::pickTime(window.root(), QTime(10, 0));
        QVERIFY(waitFor([&] { return qobject_cast<TimePickerDialog *>(window.navigator()->topOverlay()); }));
        auto *dialog = qobject_cast<TimePickerDialog *>(window.navigator()->topOverlay());
        dialog->hourField()->setValue(hour);
        dialog->minuteField()->setValue(minute);
        // Two digits in base 10, filled up with zeros: 30 is expected as 30, and 0 as 00.
        QCOMPARE(dialog->minuteField()->text(), QStringLiteral("%1").arg(minute, 2, 10, QLatin1Char('0')));
        tap(dialog->okButton());
        QCOMPARE(runTask(std::move(task), 10000), OptionalTime(QTime(hour, minute)));
        // The overlay may go a little after the result is there, so its absence is waited for.
        QVERIFY(waitFor([&] { return !window.navigator()->topOverlay(); }));
    }

    // Each field wraps by itself: the hour goes from 23 to 0 and the minute from 59 to 0. The
    // minute's wrap carries nothing into the hour, which would otherwise end at 1.
    void fieldsWrapAround() {
        TimePickerDialog dialog(QTime(23, 59));
        dialog.hourField()->stepUp();
        dialog.minuteField()->stepUp();
        QCOMPARE(dialog.selectedTime(), QTime(0, 0));
    }

    void givesNoneWhenNotChosen_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("tap outside") << "outside";
        QTest::newRow("no window") << "no window";
    }
    void givesNoneWhenNotChosen() {
        QFETCH(QString, how);
        ScopedService<TimePicker> scoped(std::make_shared<DesktopTimePicker>());
        TestWindow window;
        window.navigator()->setRoot(new QLabel(QStringLiteral("Home")));
        if (how == "no window") {
            // This widget lies in no window with a navigator, so there is nowhere to show a
            // dialog, and the task ends empty without a tap. The widget outlives the task, which
            // runTask finishes first.
            QWidget loose;
            QCOMPARE(runTask(platform::ui::pickTime(&loose, QTime(10, 0)), 10000), OptionalTime());
            return;
        }
        auto task = platform::ui::pickTime(window.root(), QTime(10, 0));
        QVERIFY(waitFor([&] { return qobject_cast<TimePickerDialog *>(window.navigator()->topOverlay()); }));
        auto *dialog = qobject_cast<TimePickerDialog *>(window.navigator()->topOverlay());
        if (how == "cancel") tap(dialog->cancelButton());
        else tapOutsideOverlay(window.navigator());
        QCOMPARE(runTask(std::move(task), 10000), OptionalTime());
    }

    void recordingPickerAnswersInTurn() {
        // The recording picker stands in for the service and answers from a queue filled
        // beforehand, one answer per request and in order, so no dialog has to be worked.
        ScopedService<TimePicker, RecordingTimePicker> picker;
        // The 42 seconds do not reach the caller: 8:15:42 is answered as 8:15.
        picker->answer(QTime(8, 15, 42));
        picker->answer(std::nullopt);
        QWidget parent;
        QCOMPARE(runTask(platform::ui::pickTime(&parent, QTime(10, 0))), OptionalTime(QTime(8, 15)));
        QCOMPARE(runTask(platform::ui::pickTime(&parent, QTime(11, 0))), OptionalTime());
        QCOMPARE(runTask(platform::ui::pickTime(&parent, QTime(12, 0))), OptionalTime()); // none left
        // A request is recorded even when no answer is left for it: two answers were queued, three
        // requests were made.
        QCOMPARE(picker->requests().size(), 3);
        QCOMPARE(picker->requests().at(1).initial, QTime(11, 0));
        QCOMPARE(picker->requests().at(0).parent.data(), &parent);
    }
};

QTEST_MAIN(TestTimePicker)
#include "tst_time_picker.moc"
