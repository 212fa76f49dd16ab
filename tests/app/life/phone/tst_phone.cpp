// The phone-interview line: what a load fills (and never the passcode), the body a
// save sends, call times with their own zones, the pickers, "Call them now", failures,
// and the screen closed while a request runs.
#include "fake_service.h"
#include "life/screens/phone_screen.h"
#include "platform/service_slot.h"
#include "platform/ui/buttons.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/text_field.h"
#include "story/screens/bequora_common.h"
#include "support/doubles/recording_time_picker.h"
#include "support/replies_in_flight.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>

#include <chrono>

using namespace testsupport::ui;
using namespace std::chrono_literals;
using platform::ScopedService;
using platform::ui::RecordingTimePicker;
using platform::ui::TimePicker;

namespace {

const QString kLine = QStringLiteral("/v1/bequora/phone/line");
const QString kCallNow = QStringLiteral("/v1/bequora/phone/call-now");
// Five digits, so it passes the limit of 4 to 8. It appears nowhere else in the test data, so
// finding it in a label, a log message or the held line can only mean that the passcode got there.
const QString kSecret = QStringLiteral("80417");

// A call time in the form the screen sends for a new one, without an "id". Weekdays count from 0
// for Monday to 6 for Sunday.
QJsonObject slot(int weekday, int hour, int minute, const QString &tz) {
    return QJsonObject{{"weekday", weekday}, {"hour", hour}, {"minute", minute}, {"tz", tz}};
}

// A line that is set up and can be called. The first call time has an "id" and the second has
// none, and they are in different zones, so a save that drops a key or rewrites a zone shows up in
// the comparison.
QJsonObject configuredLine(const QJsonObject &more = {}) {
    QJsonObject line{
        {"configured", true},
        {"enabled", true},
        {"flag", true},
        {"service_number", "+1 801 555 0100"},
        {"phone_numbers", QJsonArray{"555-0101", "555-0102"}},
        {"jurisdiction", "US-UT"},
        {"schedule",
         QJsonArray{QJsonObject{{"id", "s-1"}, {"weekday", 1}, {"hour", 9}, {"minute", 5}, {"tz", "America/Denver"}},
                    slot(5, 7, 0, "Asia/Tokyo")}}};
    // A key in `more` replaces the default of the same name completely: passing a "schedule" would
    // drop both call times above.
    for (auto it = more.begin(); it != more.end(); ++it) line.insert(it.key(), it.value());
    return line;
}

class PhoneApp : public testsupport::ScreenFixture {
public:
    explicit PhoneApp(standin::FakeService::Fallback fallback = standin::FakeService::Fallback::NotFound)
        : ScreenFixture(Options{.windowSize = QSize(480, 1400), .fallback = fallback}) {
        if (fallback == standin::FakeService::Fallback::StandIn)
            signInToStandIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        else signIn();
    }
    // Stands in for the time picker, so no real one opens: a test sets the answer first, and
    // afterwards can read from requests() what the screen asked for.
    ScopedService<TimePicker, RecordingTimePicker> picker;
    testsupport::RepliesInFlight replies;

    // For tests with a prepared line. The reply has to be in place before the screen opens, since
    // opening it sends the GET.
    PhoneScreen *start(const QJsonObject &line = configuredLine()) {
        fake.replyJson("GET", kLine, 200, line);
        auto *s = open(new PhoneScreen);
        // The void lambda lets QVERIFY, which returns without a value on failure, be used in a
        // function that returns a pointer.
        [&] { QVERIFY(waitUntil([s] { return !s->isLoading(); })); }();
        settle();
        return s;
    }
    // "Add a time", the picker answering `time`, then `day` in "Which day?" (empty:
    // the dialog is closed without a choice).
    void addTime(PhoneScreen *s, std::optional<QTime> time, const QString &day) {
        // Must come before the tap, because the picker gives its answer as soon as the screen
        // asks.
        picker->answer(time);
        tap(s->addTimeButton());
        // No time means that the picker was cancelled; the question about the day then never
        // comes, and waiting for its dialog would run into the timeout.
        if (!time) return;
        [&] { QVERIFY(waitUntil([this] { return overlay<platform::ui::AlertDialog>(); })); }();
        auto *dialog = overlay<platform::ui::AlertDialog>();
        QCOMPARE(dialog->title(), QStringLiteral("Which day?"));
        if (day.isEmpty()) tapOutsideOverlay(navigator());
        else tap(findButton(day, dialog));
        [&] { QVERIFY(waitUntil([this] { return !overlay(); })); }();
        settle();
    }
    // Call this only once a PUT has reached the service: last() on an empty list is not allowed.
    QJsonObject lastSaved() const { return fake.requests("PUT", kLine).last().json().toObject(); }
};

// Reads the call times from the visible labels, while callTimes() gives the list the screen holds.
// A removed row may take a moment to leave the window, so tests wait on this after a change.
QStringList slotTexts(QWidget *root) {
    QStringList out;
    for (QLabel *l : shownWidgets<QLabel>(root))
        if (l->objectName() == QLatin1String("callSlotText")) out << l->text();
    return out;
}

} // namespace

class TestPhone : public QObject {
    Q_OBJECT

private slots:
    // Commas separate the numbers, each piece is trimmed, and empty pieces are dropped. " 555 ,
    // ,556," has the pieces " 555 ", " ", "556" and "", of which "555" and "556" remain. Spaces
    // inside a number are left alone.
    void numbersAreTrimmedWithoutEmptyPieces_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QStringList>("numbers");
        QTest::newRow("spaces, an empty piece, a trailing comma") << " 555 , ,556," << QStringList{"555", "556"};
        QTest::newRow("one") << "555" << QStringList{"555"};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("only commas and spaces") << " , ,, " << QStringList{};
        QTest::newRow("inner spaces stay") << "+1 801 555, 0100 " << QStringList{"+1 801 555", "0100"};
    }
    void numbersAreTrimmedWithoutEmptyPieces() {
        QFETCH(QString, field);
        QFETCH(QStringList, numbers);
        QCOMPARE(PhoneScreen::numbersOf(field), numbers);
    }

    // A blank field gives a JSON null and not an empty text, so the key is still sent and tells
    // the service that there is no jurisdiction.
    void jurisdictionIsTrimmedUpperOrNull_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QJsonValue>("sent");
        QTest::newRow("lower case with spaces") << " us-ut " << QJsonValue("US-UT");
        QTest::newRow("empty") << "" << QJsonValue(QJsonValue::Null);
        QTest::newRow("blank") << "   " << QJsonValue(QJsonValue::Null);
    }
    void jurisdictionIsTrimmedUpperOrNull() {
        QFETCH(QString, field);
        QFETCH(QJsonValue, sent);
        QCOMPARE(PhoneScreen::jurisdictionOf(field), sent);
    }

    // The time is shown as the call time holds it, with its zone's id behind it and no conversion
    // to the zone of the machine. Hours and minutes have two digits, so 9 and 5 give "09:05". The
    // midnight row checks that zeros count as real values, and the last row that a missing zone
    // leaves no trailing space.
    void slotShowsItsOwnZone_data() {
        QTest::addColumn<QJsonObject>("slot");
        QTest::addColumn<QString>("text");
        QTest::newRow("Sunday evening, Denver") << slot(6, 18, 30, "America/Denver") << "Sun 18:30 America/Denver";
        QTest::newRow("Tuesday morning, Berlin") << slot(1, 9, 5, "Europe/Berlin") << "Tue 09:05 Europe/Berlin";
        QTest::newRow("Monday midnight, Tokyo") << slot(0, 0, 0, "Asia/Tokyo") << "Mon 00:00 Asia/Tokyo";
        QTest::newRow("no zone sent") << QJsonObject{{"weekday", 4}, {"hour", 12}, {"minute", 0}} << "Fri 12:00";
    }
    void slotShowsItsOwnZone() {
        QFETCH(QJsonObject, slot);
        QFETCH(QString, text);
        QCOMPARE(PhoneScreen::slotText(slot), text);
    }

    void systemZoneIsTheSystems_data() {
        QTest::addColumn<QByteArray>("tz");
        QTest::newRow("Tokyo") << QByteArray("Asia/Tokyo");
        QTest::newRow("Denver") << QByteArray("America/Denver");
        QTest::newRow("Berlin") << QByteArray("Europe/Berlin");
    }
    void systemZoneIsTheSystems() {
        QFETCH(QByteArray, tz);
        const QByteArray before = qgetenv("TZ");
        // qgetenv() returns an empty array both for a variable that is unset and for one that is
        // set but empty, so this separate flag decides whether to put the old value back or to
        // remove the variable.
        const bool had = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", tz);
        // The result is kept and compared only after TZ has been restored. A failing QCOMPARE
        // leaves the function at once, and the changed zone would then stay in place for the tests
        // that follow.
        const QString zone = PhoneScreen::systemZoneId();
        if (had) qputenv("TZ", before);
        else qunsetenv("TZ");
        QCOMPARE(zone, QString::fromLatin1(tz));
    }

    // Only the JSON value true counts as set up. A missing key, the text "true" and the number 1
    // are all treated like false.
    void lineNotSetUpLeavesFieldsEmpty_data() {
        QTest::addColumn<QJsonValue>("configured");
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("false") << QJsonValue(false);
        QTest::newRow("text true") << QJsonValue("true");
        QTest::newRow("one") << QJsonValue(1);
    }
    void lineNotSetUpLeavesFieldsEmpty() {
        QFETCH(QJsonValue, configured);
        PhoneApp a;
        // The rest of the line is complete, with numbers, a jurisdiction and call times, so empty
        // fields can only be due to the value of "configured".
        QJsonObject line = configuredLine();
        if (configured.isUndefined()) line.remove("configured");
        else line.insert("configured", configured);
        auto *s = a.start(line);
        QVERIFY(s->numbersField()->text().isEmpty());
        QVERIFY(s->jurisdictionField()->text().isEmpty());
        QVERIFY(s->callTimes().isEmpty());
        QVERIFY(slotTexts(s).isEmpty());
        QCOMPARE(s->passcodeField()->label(), QStringLiteral("Passcode (4\u20138 digits)"));
    }

    void setUpLineFillsFieldsButNeverThePasscode() {
        PhoneApp a;
        // The passcode is put into the reply on purpose: the empty field and the search through
        // the shown texts then prove that the screen passes it over, not merely that none came.
        auto *s = a.start(configuredLine({{"passcode", kSecret}}));
        QCOMPARE(s->numbersField()->text(), QStringLiteral("555-0101, 555-0102"));
        QCOMPARE(s->jurisdictionField()->text(), QStringLiteral("US-UT"));
        QVERIFY(s->passcodeField()->text().isEmpty());
        QCOMPARE(s->passcodeField()->lineEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(s->passcodeField()->lineEdit()->maxLength(), 8);
        QVERIFY(a.waitUntil(
            [&] { return s->passcodeField()->label() == QStringLiteral("New passcode (leave blank to keep)"); }));
        QCOMPARE(slotTexts(s), (QStringList{"Tue 09:05 America/Denver", "Sat 07:00 Asia/Tokyo"}));
        // Zones are shown by id, so the everyday name for America/Denver must not appear.
        QVERIFY(!hasText("Mountain", s));
        QVERIFY(findLabel("Call +1 801 555 0100", s));
        QVERIFY(!hasText(kSecret, s));
    }

    // The "Coming soon" card depends on "enabled" alone and shows whenever that isn't exactly
    // true. Calling needs both values to be exactly true, so an enabled line whose flag is the
    // text "true" has neither the card nor a usable button.
    void cardAndCallNowFollowEnabledAndFlag_data() {
        QTest::addColumn<QJsonValue>("enabled");
        QTest::addColumn<QJsonValue>("flag");
        QTest::addColumn<bool>("card");
        QTest::addColumn<bool>("callable");
        const QJsonValue missing(QJsonValue::Undefined);
        QTest::newRow("both true") << QJsonValue(true) << QJsonValue(true) << false << true;
        QTest::newRow("enabled, flag missing") << QJsonValue(true) << missing << false << false;
        QTest::newRow("enabled, flag false") << QJsonValue(true) << QJsonValue(false) << false << false;
        QTest::newRow("enabled, flag text") << QJsonValue(true) << QJsonValue("true") << false << false;
        QTest::newRow("not enabled, flag true") << QJsonValue(false) << QJsonValue(true) << true << false;
        QTest::newRow("enabled missing") << missing << QJsonValue(true) << true << false;
    }
    void cardAndCallNowFollowEnabledAndFlag() {
        QFETCH(QJsonValue, enabled);
        QFETCH(QJsonValue, flag);
        QFETCH(bool, card);
        QFETCH(bool, callable);
        PhoneApp a;
        QJsonObject line = configuredLine();
        // Both keys are removed first and put back only if the row has a value, so an undefined
        // column really means a missing key. The service number goes as well, to check that the
        // "Call +" line is left out without one.
        line.remove("enabled");
        line.remove("flag");
        line.remove("service_number");
        if (!enabled.isUndefined()) line.insert("enabled", enabled);
        if (!flag.isUndefined()) line.insert("flag", flag);
        auto *s = a.start(line);
        QCOMPARE(bool(findLabel("Coming soon", s)), card);
        QCOMPARE(findButton("Call them now", s)->isEnabled(), callable);
        QVERIFY(!hasText("Call +", s));
    }

    // The rows give the complete body. A blank passcode leaves its key out, so that a passcode
    // already held is kept, while a blank jurisdiction is sent as null and empty numbers as an
    // empty list.
    void saveSendsTheFieldsAsTheServiceReadsThem_data() {
        QTest::addColumn<QString>("numbers");
        QTest::addColumn<QString>("passcode");
        QTest::addColumn<QString>("jurisdiction");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("trimmed, upper case, with passcode") << " 555 , ,556,"
                                                            << " 1234 "
                                                            << " us-ut "
                                                            << QJsonObject{{"phone_numbers", QJsonArray{"555", "556"}},
                                                                           {"passcode", "1234"},
                                                                           {"jurisdiction", "US-UT"},
                                                                           {"schedule", QJsonArray{}}};
        QTest::newRow("blank passcode sends no key, blank state null")
            << "555"
            << "   "
            << "  "
            << QJsonObject{{"phone_numbers", QJsonArray{"555"}},
                           {"jurisdiction", QJsonValue::Null},
                           {"schedule", QJsonArray{}}};
        QTest::newRow("empty numbers send an empty list")
            << ""
            << ""
            << "ca" << QJsonObject{{"phone_numbers", QJsonArray{}}, {"jurisdiction", "CA"}, {"schedule", QJsonArray{}}};
    }
    void saveSendsTheFieldsAsTheServiceReadsThem() {
        QFETCH(QString, numbers);
        QFETCH(QString, passcode);
        QFETCH(QString, jurisdiction);
        QFETCH(QJsonObject, body);
        PhoneApp a;
        // An empty reply counts as a line that is not set up, so the fields start blank and there
        // are no call times. All that the save sends comes from the typing below, and the schedule
        // is an empty list.
        auto *s = a.start(QJsonObject{});
        typeInto(s->numbersField()->lineEdit(), numbers);
        typeInto(s->passcodeField()->lineEdit(), passcode);
        typeInto(s->jurisdictionField()->lineEdit(), jurisdiction);
        // The reply differs from what was typed: it has other numbers, a jurisdiction and two call
        // times, and is not enabled. This lets the checks after the save tell what follows the
        // reply from what stays as edited.
        a.fake.replyJson("PUT", kLine, 200, configuredLine({{"enabled", false}}));
        tap(s->saveButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Saved."); }));
        QCOMPARE(a.lastSaved(), body);
        // After a save the passcode field is empty; the rest stays as typed, while the
        // card and the passcode label follow the reply.
        QVERIFY(s->passcodeField()->text().isEmpty());
        QCOMPARE(s->numbersField()->text(), numbers);
        QCOMPARE(s->jurisdictionField()->text(), jurisdiction);
        QVERIFY(a.waitUntil([&] { return findLabel("Coming soon", s); }));
        QVERIFY(a.waitUntil(
            [&] { return s->passcodeField()->label() == QStringLiteral("New passcode (leave blank to keep)"); }));
        QVERIFY(s->callTimes().isEmpty()); // the reply's schedule does not replace the edited list
    }

    void saveSendsServiceSlotsAsTheyCameAndNewOnesWithTheSystemZone() {
        PhoneApp a;
        auto *s = a.start();
        a.addTime(s, QTime(18, 30), "Sun");
        QCOMPARE(a.picker->requests().size(), 1);
        QCOMPARE(a.picker->requests().first().initial, QTime(10, 0));
        const QString zone = PhoneScreen::systemZoneId();
        // A new time goes to the end of the list and takes the zone of the machine, whatever zones
        // the other call times have.
        QCOMPARE(slotTexts(s).last(), QStringLiteral("Sun 18:30 ") + zone);

        a.fake.replyJson("PUT", kLine, 200, configuredLine());
        tap(s->saveButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Saved."); }));
        const QJsonArray schedule = a.lastSaved().value("schedule").toArray();
        // Whole objects are compared: the first call time must come back with its "id", the second
        // must not gain one, and the new one has just its four values.
        QCOMPARE(schedule,
                 (QJsonArray{
                     QJsonObject{{"id", "s-1"}, {"weekday", 1}, {"hour", 9}, {"minute", 5}, {"tz", "America/Denver"}},
                     slot(5, 7, 0, "Asia/Tokyo"), slot(6, 18, 30, zone)}));
        // The passcode field was never touched, so its key must be missing; sending an empty one
        // would not mean the same as keeping the old.
        QVERIFY(!a.lastSaved().contains("passcode"));
    }

    // Adding a time takes two answers, the time and then the day, and giving up at either step
    // must leave the list as it was.
    void addingATimeStopsWhenNothingIsChosen_data() {
        QTest::addColumn<bool>("pickTime");
        QTest::newRow("time picker cancelled") << false;
        QTest::newRow("no day chosen") << true;
    }
    void addingATimeStopsWhenNothingIsChosen() {
        QFETCH(bool, pickTime);
        PhoneApp a;
        auto *s = a.start();
        a.addTime(s, pickTime ? std::optional<QTime>(QTime(8, 0)) : std::nullopt, QString());
        // The picker was asked (it answers at once) and the day's question, if any, is gone:
        // the step has ended; whatever it sent has been answered.
        QVERIFY(a.waitUntil([&] { return a.picker->requests().size() == 1 && !a.overlay() && a.replies.none(); }));
        QVERIFY(!a.overlay());
        // The two call times from configuredLine(); a half-finished entry would make it three.
        QCOMPARE(s->callTimes().size(), 2);
        QCOMPARE(a.fake.count(), 1); // only the load
    }

    void removingATimeSendsNothingUntilSave() {
        PhoneApp a;
        auto *s = a.start();
        auto buttons = shownWidgets<QAbstractButton>(s);
        QAbstractButton *first = nullptr;
        // Each row has a button of this name, so the first one found belongs to the first call
        // time, "Tue 09:05", and the Saturday one is what must remain.
        for (QAbstractButton *b : buttons)
            if (b->objectName() == QLatin1String("removeSlot")) {
                first = b;
                break;
            }
        QVERIFY(first);
        tap(first);
        QVERIFY(a.waitUntil([&] { return slotTexts(s) == QStringList{"Sat 07:00 Asia/Tokyo"}; }));
        QCOMPARE(a.fake.count(), 1);
        a.fake.replyJson("PUT", kLine, 200, configuredLine());
        tap(s->saveButton());
        // The load is the first request and the save the second, so the PUT has arrived by the
        // time lastSaved() reads it.
        QVERIFY(a.waitForRequests(2));
        QCOMPARE(a.lastSaved().value("schedule").toArray(), QJsonArray{slot(5, 7, 0, "Asia/Tokyo")});
    }

    void failedSaveKeepsWhatWasTypedAndLogsNoPasscode() {
        PhoneApp a;
        auto *s = a.start();
        typeInto(s->passcodeField()->lineEdit(), kSecret);
        typeInto(s->numbersField()->lineEdit(), QStringLiteral("555-0199"));
        // A message handler is a plain function pointer, so the lambda can't capture anything and
        // needs a static list. Being static, the list outlives the call and is cleared before use.
        static QStringList logged;
        logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &message) { logged << message; });
        a.fake.replyDetail("PUT", kLine, 422, QStringLiteral("That number is not valid."));
        tap(s->saveButton());
        // The results are stored and checked only after the previous handler is back. A QVERIFY
        // that failed here would return at once and leave the test's handler installed for
        // everything that runs later.
        const bool shown = a.waitUntil([&] { return a.snackBars().contains("That number is not valid."); });
        const bool handled = a.waitUntil([&] { return a.replies.none(); }); // all that the failure logs is logged
        qInstallMessageHandler(previous);
        QVERIFY(shown);
        QVERIFY(handled);
        QCOMPARE(a.lastSaved().value("passcode"), QJsonValue(kSecret));
        // The passcode field is emptied only by a successful save. After a failure the typed text
        // stays, so the user can correct the number and save again without entering everything
        // anew.
        QCOMPARE(s->passcodeField()->text(), kSecret);
        QCOMPARE(s->numbersField()->text(), QStringLiteral("555-0199"));
        QCOMPARE(s->callTimes().size(), 2);
        QVERIFY(s->saveButton()->isEnabled());
        for (const QString &message : logged) QVERIFY2(!message.contains(kSecret), qPrintable(message));
    }

    void saveButtonIsBusyWhileSaving() {
        PhoneApp a;
        auto *s = a.start();
        // The delay leaves time to see the busy state. While it lasts the button is disabled,
        // which keeps a second tap from sending the same save twice; the count at the end confirms
        // a single PUT.
        a.fake.replyJson("PUT", kLine, 200, configuredLine(), {.delay = 300ms});
        tap(s->saveButton());
        QVERIFY(a.waitUntil([&] { return s->saveButton()->isBusy(); }));
        QVERIFY(!s->saveButton()->isEnabled());
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Saved."); }));
        QVERIFY(a.waitUntil([&] { return s->saveButton()->isEnabled(); }));
        QCOMPARE(a.fake.count("PUT", kLine), 1);
    }

    void callNowReportsItsOutcome_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("shown");
        QTest::newRow("called") << 200 << "Calling now.";
        QTest::newRow("refused") << 409 << "A call is already under way.";
    }
    // A success shows the screen's own text, while a refusal shows the detail sent by the service,
    // which is why the row's text also serves as the prepared reply.
    void callNowReportsItsOutcome() {
        QFETCH(int, status);
        QFETCH(QString, shown);
        PhoneApp a;
        auto *s = a.start();
        if (status == 200) a.fake.replyJson("POST", kCallNow, 200, QJsonObject{{"ok", true}});
        else a.fake.replyDetail("POST", kCallNow, status, shown);
        tap(findButton("Call them now", s));
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains(shown); }));
        // The POST is sent with no body at all, not even an empty JSON object.
        QCOMPARE(a.fake.lastRequest().body, QByteArray());
    }

    void tryAgainAfterAFailedLoadShowsTheLine() {
        PhoneApp a;
        a.fake.replyDetail("GET", kLine, 500, QStringLiteral("Line unavailable."));
        auto *s = a.open(new PhoneScreen);
        QVERIFY(a.waitUntil([&] { return s->loadingBody()->failureLabel(); }));
        QCOMPARE(s->loadingBody()->failureLabel()->text(), QStringLiteral("Line unavailable."));
        a.fake.replyJson("GET", kLine, 200, configuredLine());
        tap(s->loadingBody()->retryButton());
        QVERIFY(a.waitUntil([&] { return findLabel("Call +1 801 555 0100", s); }));
        QCOMPARE(s->numbersField()->text(), QStringLiteral("555-0101, 555-0102"));
    }

    // Against the stand-in's own routes, as on the local run: a first save needs a
    // passcode, the line comes back set up without it, and a call can then be asked for.
    void setsUpTheLineOnTheStandIn() {
        PhoneApp a(standin::FakeService::Fallback::StandIn);
        auto *s = a.open(new PhoneScreen);
        QVERIFY(a.waitUntil([s] { return !s->isLoading(); }));
        QCOMPARE(s->passcodeField()->label(), QStringLiteral("Passcode (4\u20138 digits)"));
        QVERIFY(!s->callButton()->isEnabled());
        typeInto(s->numbersField()->lineEdit(), QStringLiteral("+1 801 555 0101, "));
        typeInto(s->jurisdictionField()->lineEdit(), QStringLiteral(" us-ut "));
        tap(s->saveButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Choose a passcode of 4 to 8 digits."); }));

        // The refused save has kept the numbers and the jurisdiction, so only the passcode and a
        // call time are added before the second attempt.
        typeInto(s->passcodeField()->lineEdit(), kSecret);
        a.addTime(s, QTime(18, 30), "Sun");
        tap(s->saveButton());
        QVERIFY2(a.waitUntil([&] { return a.snackBars().contains("Saved."); }), qPrintable(a.snackBars().join('|')));
        QVERIFY(s->passcodeField()->text().isEmpty());
        QVERIFY(a.waitUntil([&] { return s->callButton()->isEnabled(); }));
        QVERIFY(!QJsonDocument(s->line()).toJson().contains(kSecret.toUtf8()));

        // Opened again: the line as saved, the passcode kept by the service but not shown.
        auto *again = a.open(new PhoneScreen);
        QVERIFY(a.waitUntil([again] { return !again->isLoading(); }));
        // The first screen was left with "+1 801 555 0101, " as typed. The new one is filled from
        // the saved line, so the trailing comma and space are gone and the jurisdiction is in
        // upper case.
        QCOMPARE(again->numbersField()->text(), QStringLiteral("+1 801 555 0101"));
        QCOMPARE(again->jurisdictionField()->text(), QStringLiteral("US-UT"));
        QVERIFY(again->passcodeField()->text().isEmpty());
        QCOMPARE(slotTexts(again), QStringList{QStringLiteral("Sun 18:30 ") + PhoneScreen::systemZoneId()});
        tap(again->saveButton()); // a blank passcode keeps the one held
        // The "Saved." of the first screen is still in the list, so contains() would be true at
        // once; only a count of two shows that this save went through.
        QVERIFY(a.waitUntil([&] { return a.snackBars().count("Saved.") == 2; }));
        tap(again->callButton());
        QVERIFY(a.waitUntil([&] { return a.snackBars().contains("Calling now."); }));
    }

    void closingMidRequestShowsNothing_data() {
        QTest::addColumn<QString>("during");
        QTest::newRow("the load") << "load";
        QTest::newRow("a save") << "save";
        QTest::newRow("call now") << "call";
        QTest::newRow("the time picker") << "picker";
    }
    void closingMidRequestShowsNothing() {
        QFETCH(QString, during);
        PhoneApp a;
        QPointer<PhoneScreen> screen;
        // Requests are not cleared after start() here, so the load counts too: 2 for a save or a
        // call. The load row has only the load itself, and the picker row sends nothing further,
        // so both set it to 1.
        int expected = 2;
        if (during == "load") {
            a.fake.replyDetail("GET", kLine, 500, QStringLiteral("Late failure"), {.held = true});
            screen = a.open(new PhoneScreen);
            expected = 1;
        } else {
            screen = a.start();
            if (during == "save") {
                typeInto(screen->passcodeField()->lineEdit(), kSecret);
                // A late success is held back here and late failures in the other two held rows,
                // so neither "Saved." nor an error message may appear once the screen is gone.
                a.fake.replyJson("PUT", kLine, 200, configuredLine(), {.held = true});
                tap(screen->saveButton());
            } else if (during == "call") {
                a.fake.replyDetail("POST", kCallNow, 500, QStringLiteral("Late failure"), {.held = true});
                tap(findButton("Call them now", screen));
            } else {
                // In this row no reply is outstanding. The screen is closed while the question
                // about the day is still open, so the unfinished step must end without adding
                // anything or sending a request.
                a.picker->answer(QTime(9, 0));
                tap(screen->addTimeButton());
                QVERIFY(a.waitUntil([&] { return a.overlay<platform::ui::AlertDialog>(); }));
                expected = 1;
            }
        }
        // Makes sure that the held request has reached the service before the screen closes. In
        // the picker row the load alone already satisfies it.
        QVERIFY(a.waitForRequests(expected));
        a.closeScreens();
        QVERIFY(waitFor([&] { return !screen; }));
        // A late reply comes once the screen is gone; it has been handled once none is out.
        a.fake.releaseHeld();
        QVERIFY(a.waitUntil([&] { return a.replies.none(); }));
        QVERIFY(a.snackBars().isEmpty());
        QCOMPARE(a.fake.count(), expected);
    }
};

QTEST_MAIN(TestPhone)
#include "tst_phone.moc"
