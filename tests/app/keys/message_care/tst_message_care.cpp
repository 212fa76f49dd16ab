// The care sheet of a sealed message against the fake service: the waiting days, the
// opt-in and its note as loaded and as sent, the three actions once the waiting is over,
// the waiting line, a failed load with "Try again", failed saves that keep the sheet
// open, and closing the sheet while a request runs.

#include "core/product_config.h"
#include "fake_service.h"
#include "keys/screens/message_care_sheet.h"
#include "keys/track_b_api.h"
#include "kit/screen_state.h"
#include "platform/ui/growing_text_edit.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_screens.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "support/witnesses.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>

using namespace testsupport::ui;
using namespace std::chrono_literals;

namespace {

// Both paths carry the id "m-1" of kMessage. Change one and the scripted replies no longer match
// what the sheet requests.
const QString kCare = QStringLiteral("/v1/bequora/messages/m-1/care");
const QString kCooling = QStringLiteral("/v1/bequora/messages/m-1/cooling");
const QString kRoundTrip = testsupport::kKeysRoundTripPath;
const QJsonObject kMessage{{"id", "m-1"}, {"title", "For Ben"}};

// Starts from 14 days, no opt-in and a null note, then lays the given keys over that. An insert
// replaces a key already present, so careWith({{"require_opt_in", true}}) keeps the 14 days and
// changes just the opt-in, while a new key such as "cooling_state" is added.
QJsonObject careWith(const QJsonObject &more = {}) {
    QJsonObject c{{"cooling_days", 14}, {"require_opt_in", false}, {"gentle_note", QJsonValue::Null}};
    for (auto it = more.begin(); it != more.end(); ++it) c.insert(it.key(), it.value());
    return c;
}

// The sheet shown over the fixture's home page as its opener shows it.
class CareApp : public testsupport::ScreenFixture {
public:
    // Against scripted replies, or against the stand-in's own routes as an account.
    explicit CareApp(bool standIn = false)
        : ScreenFixture(Options{.fallback = standIn ? standin::FakeService::Fallback::StandIn
                                                    : standin::FakeService::Fallback::NotFound}) {
        if (standIn) signInToStandIn(QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.com"));
        else signIn();
    }

    // Returns without waiting for the load, so a test can look at the sheet while the request
    // still runs or after it fails. Calling it again points the sheet and its task at the new
    // opening, which is how one test opens the sheet three times.
    void start(const QJsonObject &message = kMessage) {
        platform::ui::SheetOptions options;
        options.fullHeight = true;
        sheet = static_cast<MessageCareSheet *>(bequora_screens::messageCare(message));
        closed.emplace(platform::ui::showBottomSheet(navigator()->currentPage(), sheet, options));
        settle();
    }
    // The reply is scripted before the sheet opens, because opening is what sends the GET. Once
    // this returns normally, the fields hold the values of the care object.
    void startWith(const QJsonObject &care) {
        fake.replyJson("GET", kCare, 200, care);
        start();
        QVERIFY(waitUntil([this] { return loaded(); }));
    }
    // The pointer is tested first because it turns null when the sheet is destroyed. After that
    // both the care object and the content view must be there, so a sheet still loading or showing
    // its failure doesn't count.
    bool loaded() const { return sheet && sheet->care() && sheet->loadingBody()->view() == LoadingBody::View::Content; }
    // Asks for the overlay on show and not for the pointer, so it tells whether the user still has
    // the sheet in front of them.
    bool isOpen() const { return overlay<MessageCareSheet>() != nullptr; }
    // Without a matching request this gives a null value, so a comparison with the expected object
    // fails cleanly where last() on an empty list would not.
    QJsonValue lastBody(const QByteArray &method, const QString &path) const {
        const auto list = fake.requests(method, path);
        return list.isEmpty() ? QJsonValue() : list.last().json();
    }
    // A witness for what must not happen (support/witnesses.h).
    void roundTrip() { testsupport::roundTrip(fake, testsupport::RoundTripThrough::keys); }

    // Clears itself when the sheet is deleted, which lets a test wait for the real end of the
    // widget.
    QPointer<MessageCareSheet> sheet;
    // Holds the task returned by showBottomSheet. It is empty until start() runs, and each start()
    // replaces it.
    std::optional<QCoro::Task<QVariant>> closed;
};

} // namespace

// Each test builds its own CareApp, so scripted replies, request counts and snack bars start
// afresh for every function and data row.
class TestMessageCare : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests. The product is chosen first because the theme takes its seed
    // colour from ProductConfig, and both are in place before any sheet is built.
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    void waitingDaysFollowTheCareObject_data() {
        QTest::addColumn<QJsonValue>("days");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("entries");
        // Undefined stands for a key that is left out altogether, as distinct from the null in the
        // next row. Both fall back to 7 days.
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "7" << 7;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "7" << 7;
        QTest::newRow("zero") << QJsonValue(0) << "0" << 7;
        QTest::newRow("ninety") << QJsonValue(90) << "90" << 7;
        // A stored value outside the seven choices gets an entry of its own, so 5 is shown as it
        // is and the box grows to 8 entries.
        QTest::newRow("not a choice") << QJsonValue(5) << "5" << 8;
    }
    void waitingDaysFollowTheCareObject() {
        QFETCH(QJsonValue, days);
        QFETCH(QString, shown);
        QFETCH(int, entries);
        CareApp a;
        QJsonObject care = careWith();
        // careWith() always brings 14 days, so the key is taken out first and put back for the
        // rows that have a value.
        care.remove("cooling_days");
        if (!days.isUndefined()) care.insert("cooling_days", days);
        a.startWith(care);
        QCOMPARE(a.sheet->daysBox()->currentText(), shown);
        QCOMPARE(a.sheet->daysBox()->count(), entries);
        // Zero stays the first entry even when an extra value is added. Other tests rely on this
        // when they pick index 0 for no waiting.
        QCOMPARE(a.sheet->daysBox()->itemText(0), QStringLiteral("0"));
    }

    void showsTitleSettingsAndNote() {
        CareApp a;
        a.startWith(careWith({{"require_opt_in", true}, {"gentle_note", "Sit down first."}}));
        QVERIFY(findLabel(QStringLiteral("Care for \u201cFor Ben\u201d"), a.sheet));
        QVERIFY(findLabel(QStringLiteral("Wait before sealing (days)"), a.sheet));
        QVERIFY(a.sheet->optInSwitch()->isChecked());
        QVERIFY(findButton(QStringLiteral("Let them choose when to open it"), a.sheet));
        QVERIFY(findLabel(QStringLiteral("They see a gentle note first: open now, later, or not at all."), a.sheet));
        QVERIFY(isShown(a.sheet->noteField()));
        QCOMPARE(a.sheet->noteField()->toPlainText(), QStringLiteral("Sit down first."));
        QCOMPARE(a.sheet->noteField()->placeholderText(),
                 QStringLiteral("I left you something difficult to hear\u2026"));
        QVERIFY(findLabel(QStringLiteral("Gentle note shown first"), a.sheet));
        QVERIFY(findButton(QStringLiteral("Save"), a.sheet));
    }

    // The two flags are never both true: a message asks for a decision, or is still waiting, or
    // shows neither.
    void coolingStateChoosesWhatShows_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("actions");
        QTest::addColumn<bool>("waiting");
        QTest::newRow("awaiting confirmation") << "awaiting_confirmation" << true << false;
        QTest::newRow("cooling") << "cooling" << false << true;
        QTest::newRow("sealed") << "sealed" << false << false;
        // An empty state means the key is left out of the care object, see the check before the
        // insert below.
        QTest::newRow("none") << "" << false << false;
    }
    void coolingStateChoosesWhatShows() {
        QFETCH(QString, state);
        QFETCH(bool, actions);
        QFETCH(bool, waiting);
        CareApp a;
        // The date is present in all four rows, so the waiting line has to follow the state and
        // not the mere presence of a date.
        QJsonObject care = careWith({{"cooling_until", "2031-03-04T10:00:00"}});
        if (!state.isEmpty()) care.insert("cooling_state", state);
        a.startWith(care);
        // Comparing "was it found" with the flag checks both directions: the button must be there
        // in one row and absent in the others.
        QCOMPARE(findButton(QStringLiteral("Seal it as it is"), a.sheet) != nullptr, actions);
        QCOMPARE(findButton(QStringLiteral("Edit first"), a.sheet) != nullptr, actions);
        QCOMPARE(findButton(QStringLiteral("Withdraw it"), a.sheet) != nullptr, actions);
        QCOMPARE(findLabel(QStringLiteral("The waiting period is over. Re-read it before it is sealed."), a.sheet) !=
                     nullptr,
                 actions);
        // The timestamp 2031-03-04T10:00:00 appears as a date alone, without its time.
        QCOMPARE(findLabel(QStringLiteral("Waiting until Mar 4, 2031. Then you\u2019ll be asked to re-read it."),
                           a.sheet) != nullptr,
                 waiting);
    }

    void saveSendsTheValuesAndCloses() {
        CareApp a;
        a.startWith(careWith({{"require_opt_in", true}, {"gentle_note", "Old"}}));
        a.fake.replyJson("PUT", kCare, 200, QJsonObject{});
        // QComboBox emits activated when a user chooses, not when code calls setCurrentIndex, so a
        // choice is imitated by doing both.
        a.sheet->daysBox()->activated(0); // chooses 0 days
        a.sheet->daysBox()->setCurrentIndex(0);
        // The note is typed while the opt-in is still on, since the field is hidden once the
        // switch goes off.
        typeLines(a.sheet->noteField(), QStringLiteral("Kept"));
        tap(a.sheet->optInSwitch()); // off: the note hides and keeps its text
        settle();
        QVERIFY(!isShown(a.sheet->noteField()));
        tap(findButton(QStringLiteral("Save"), a.sheet));
        QVERIFY(a.waitUntil([&] { return !a.isOpen(); }));
        // The whole body is compared, so an extra or missing key fails too. The note travels even
        // with the opt-in off, and 0 days is sent as the number 0.
        QCOMPARE(a.lastBody("PUT", kCare),
                 QJsonValue(QJsonObject{{"cooling_days", 0}, {"require_opt_in", false}, {"gentle_note", "Kept"}}));
        QCOMPARE(a.fake.count("GET", kCare), 1); // nothing reloads
        QCOMPARE(a.snackBars(), QStringList{});
    }

    void actionsSendTheirRequestAndClose_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("action");
        QTest::newRow("confirm") << "Seal it as it is"
                                 << "confirm";
        QTest::newRow("edit") << "Edit first"
                              << "edit";
        QTest::newRow("withdraw") << "Withdraw it"
                                  << "withdraw";
    }
    void actionsSendTheirRequestAndClose() {
        QFETCH(QString, button);
        QFETCH(QString, action);
        CareApp a;
        // The three buttons exist in this state alone, so without it there would be nothing to
        // tap.
        a.startWith(careWith({{"cooling_state", "awaiting_confirmation"}}));
        a.fake.replyJson("POST", kCooling, 200, QJsonObject{});
        tap(findButton(button, a.sheet));
        QVERIFY(a.waitUntil([&] { return !a.isOpen(); }));
        QCOMPARE(a.lastBody("POST", kCooling), QJsonValue(QJsonObject{{"action", action}}));
        // An action goes out by itself; the settings on the sheet are not saved along with it.
        QCOMPARE(a.fake.count("PUT", kCare), 0);
        QCOMPARE(a.snackBars(), QStringList{});
    }

    void failedSaveOrActionKeepsTheSheet_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("save") << "Save" << QByteArray("PUT") << kCare;
        QTest::newRow("action") << "Withdraw it" << QByteArray("POST") << kCooling;
    }
    void failedSaveOrActionKeepsTheSheet() {
        QFETCH(QString, button);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        CareApp a;
        // The state brings up "Withdraw it" for the second row, and the opt-in makes the note
        // field visible for typing.
        a.startWith(careWith({{"cooling_state", "awaiting_confirmation"}, {"require_opt_in", true}}));
        a.fake.replyDetail(method, path, 400, QStringLiteral("Too late to change"));
        typeLines(a.sheet->noteField(), QStringLiteral("Still here"));
        tap(findButton(button, a.sheet));
        // The list must equal this single entry, so the service's own text is shown, and shown
        // once.
        QVERIFY(a.waitUntil([&] { return a.snackBars() == QStringList{QStringLiteral("Too late to change")}; }));
        QVERIFY(a.isOpen());
        QCOMPARE(a.sheet->noteField()->toPlainText(), QStringLiteral("Still here"));
        QVERIFY(a.sheet->optInSwitch()->isChecked());
    }

    void failedLoadOffersTryAgain() {
        CareApp a;
        // The two replies for the same path are used in order: the first load gets the 500 and the
        // retry gets the care object.
        a.fake.replyDetail("GET", kCare, 500, QStringLiteral("Service resting"));
        a.fake.replyJson("GET", kCare, 200, careWith());
        a.start();
        QVERIFY(a.waitUntil([&] { return a.sheet->loadingBody()->view() == LoadingBody::View::Failure; }));
        QCOMPARE(a.sheet->loadingBody()->failureLabel()->text(), QStringLiteral("Service resting"));
        tap(a.sheet->loadingBody()->retryButton());
        QVERIFY(a.waitUntil([&] { return a.loaded(); }));
        QCOMPARE(a.sheet->daysBox()->currentText(), QStringLiteral("14"));
        // One request for the first load and one for the tap. An automatic retry would raise the
        // count.
        QCOMPARE(a.fake.count("GET", kCare), 2);
    }

    void standInKeepsTheSettingsAndTheWaiting() {
        CareApp a(true);
        JsonMap draft{{"title", "For Ben"}, {"recipient_name", "Ben"}, {"body_text", "Hello"}};
        const QJsonObject message = testsupport::runTask(readClient(bequoraApiProvider)->createMessage(draft));
        a.start(message);
        QVERIFY(a.waitUntil([&] { return a.loaded(); }));
        QCOMPARE(a.sheet->daysBox()->currentText(), QStringLiteral("7")); // none stored yet
        a.sheet->daysBox()->setCurrentIndex(2);
        emit a.sheet->daysBox()->activated(2); // 3 days
        tap(findButton(QStringLiteral("Save"), a.sheet));
        // A failed save leaves the sheet open, so its closing shows that the settings were
        // accepted before the next opening reads them back.
        QVERIFY(a.waitUntil([&] { return !a.isOpen(); }));

        // The same message object is passed again, so the 3 days seen next come from the service
        // and not from the caller.
        a.start(message);
        QVERIFY(a.waitUntil([&] { return a.loaded(); }));
        QCOMPARE(a.sheet->daysBox()->currentText(), QStringLiteral("3"));
        QCOMPARE(a.sheet->care()->value("cooling_state"), QJsonValue("cooling"));
        QVERIFY(!findButton(QStringLiteral("Seal it as it is"), a.sheet));
        a.sheet->daysBox()->setCurrentIndex(0);
        emit a.sheet->daysBox()->activated(0); // no waiting: re-read at once
        tap(findButton(QStringLiteral("Save"), a.sheet));
        QVERIFY(a.waitUntil([&] { return !a.isOpen(); }));

        // Saving 0 days has moved the message from waiting to the point of decision, so the third
        // opening offers the actions.
        a.start(message);
        QVERIFY(a.waitUntil([&] { return findButton(QStringLiteral("Seal it as it is"), a.sheet) != nullptr; }));
        tap(findButton(QStringLiteral("Seal it as it is"), a.sheet));
        QVERIFY(a.waitUntil([&] { return !a.isOpen(); }));
        QCOMPARE(a.snackBars(), QStringList{});
    }

    void closingMidRequestShowsNothing_data() {
        QTest::addColumn<bool>("duringSave");
        QTest::newRow("the load") << false;
        QTest::newRow("a save") << true;
    }
    void closingMidRequestShowsNothing() {
        QFETCH(bool, duringSave);
        CareApp a;
        if (duringSave) {
            a.startWith(careWith());
            // A held reply stays back until releaseHeld(), which keeps the save running while the
            // sheet is closed. The load before it was answered normally.
            a.fake.replyDetail("PUT", kCare, 500, QStringLiteral("Late failure"), {.held = true});
            tap(findButton(QStringLiteral("Save"), a.sheet));
        } else {
            a.fake.replyJson("GET", kCare, 200, careWith(), {.held = true});
            a.start();
        }
        // The request must have arrived before the sheet goes. For a save that is the GET and the
        // PUT, for a load the GET alone.
        QVERIFY(a.fake.waitForRequests(duringSave ? 2 : 1));
        a.navigator()->maybePop(); // the sheet is dismissed
        QVERIFY(a.waitUntil([&] { return a.sheet.isNull(); }));
        // The count of 1 proves that a reply was really outstanding; with 0 the checks below would
        // pass without testing anything.
        QCOMPARE(a.fake.releaseHeld(), 1); // the reply comes once the sheet is gone
        // Gives the late reply time to be handled, so that the empty snack bar list means
        // something.
        a.roundTrip();
        QCOMPARE(a.snackBars(), QStringList{});
        QVERIFY(!a.isOpen());
        // The home page must remain: neither the dismissal nor the late reply may pop more than
        // the sheet.
        QCOMPARE(a.navigator()->pageCount(), 1);
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this .cpp and
// not in a header.
QTEST_MAIN(TestMessageCare)
#include "tst_message_care.moc"
