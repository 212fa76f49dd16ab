// The tester-number screen against the fake study server: what is sent for a typed
// suffix, which replies confirm, what is stored and in which cases nothing is, the
// field's check, skipping (also while a check runs, whose late answer then stores
// nothing), closing mid-request, "Continue to App", and the field's focus in sight (its
// ring and text cursor).

#include "beta_sdk/beta_storage.h"
#include "beta_sdk/view/beta_tester_id_screen.h"
#include "platform/ui/theme.h"
#include "support/screen_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QHostAddress>
#include <QImage>
#include <QLineEdit>
#include <QStyleHints>
#include <QTcpServer>
#include <QTest>

using standin::Reply;
using testsupport::ScreenFixture;
namespace ui = testsupport::ui;

namespace {

const QString kCheck = QStringLiteral("/api/v1/beta/testers/check");
// Shown when the server did answer but did not confirm: any status other than 200, or a 200 whose
// flag is not the boolean true.
const QString kNotFound = QStringLiteral("Tester ID not found. Check your assigned number and try again.");
// Shown for every other failure too: a 200 that cannot be read, an agreement number of the wrong
// type, and a secure store that fails.
const QString kUnreachable = QStringLiteral("Could not reach the server. Check your connection.");

// Puts one screen on top of the fixture's fake server and application. The screen's callback
// captures this object, so a Harness has to stay where it was built; the tests keep it as a local.
struct Harness : ScreenFixture {
    // One entry for each time the screen reports that it is finished. An empty list means not yet,
    // a nullopt entry means skipped, and a number means that the tester continued with it.
    QList<std::optional<QString>> done;
    // Dangles once closeScreens() has led to the screen's deletion; a test that closes it needs a
    // QPointer.
    BetaTesterIdScreen *screen = nullptr;

    // Without an origin the screen talks to the fixture's fake. A test passes one only to point
    // the screen at a port where nothing listens.
    explicit Harness(std::optional<QString> origin = std::nullopt) {
        screen = setRoot(new BetaTesterIdScreen(origin.value_or(fake.origin()), QStringLiteral("bequora"),
                                                [this](std::optional<QString> id) { done.append(id); }));
    }
    QLineEdit *field() const { return screen->findChild<QLineEdit *>(QStringLiteral("testerIdSuffix")); }
    // Returns as soon as the button is tapped, with the request possibly still under way, so
    // callers wait for the outcome they expect.
    void submit(const QString &suffix) {
        ui::typeInto(field(), suffix);
        ui::tap(ui::findButton(QStringLiteral("Verify & Register"), screen));
    }
    std::optional<QString> stored(const QString &key) { return testsupport::runTask(app->secureStore->read(key)); }
    // Covers the three keys that registering writes. The store must be working when this is
    // called, or the reads themselves may fail.
    bool storedNothing() {
        return !stored(betakeys::testerId) && !stored(betakeys::agreementNumber) && !stored(betakeys::promptSeen);
    }
};

} // namespace

// Each test builds its own Harness, so scripts, stored values and the screen start afresh without
// init() or cleanup().
class BetaTesterIdTest : public QObject {
    Q_OBJECT

private slots:
    void lowerCaseSuffixIsSentUpperCasedAndStored() {
        Harness h;
        h.fake.replyJson("GET", kCheck, 200,
                         QJsonObject{{"is_beta_tester", true}, {"id", "t-1"}, {"agreement_number", "AGR-77"}});
        h.submit(QStringLiteral("a1b2"));
        // The stored values are read without further waiting below, so the welcome may appear only
        // after all three writes are done.
        QVERIFY(h.waitUntil([&] { return ui::hasText(QStringLiteral("Welcome, Beta Tester!")); }));
        const auto sent = h.fake.requests("GET", kCheck);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].queryValue("user_id"), QStringLiteral("JOZ-BTA-A1B2"));
        QCOMPARE(sent[0].queryValue("app_id"), QStringLiteral("bequora"));
        QVERIFY(ui::hasText(QStringLiteral("Your tester ID JOZ-BTA-A1B2 has been verified.")));
        QVERIFY(ui::hasText(QStringLiteral("Agreement: AGR-77")));
        QCOMPARE(h.stored(betakeys::testerId), std::optional<QString>(QStringLiteral("JOZ-BTA-A1B2")));
        QCOMPARE(h.stored(betakeys::agreementNumber), std::optional<QString>(QStringLiteral("AGR-77")));
        QCOMPARE(h.stored(betakeys::promptSeen), std::optional<QString>(QStringLiteral("true")));
        QVERIFY(h.done.isEmpty()); // until the tester continues
        ui::tap(ui::findButton(QStringLiteral("Continue to App")));
        QCOMPARE(h.done, (QList<std::optional<QString>>{QStringLiteral("JOZ-BTA-A1B2")}));
        // The harness only records the callback and leaves the screen up, so the button can be
        // tapped again. The second tap must not report a second time.
        ui::tap(ui::findButton(QStringLiteral("Continue to App")));
        QCOMPARE(h.done.size(), 1);
    }

    // The keyboard alone: the field has the focus when the screen shows, Enter in it
    // checks the number, and Enter then continues to the application.
    void theKeyboardAloneRegisters() {
        Harness h;
        h.fake.replyJson("GET", kCheck, 200, QJsonObject{{"is_beta_tester", true}, {"agreement_number", "AGR-77"}});
        // Focus arrives through the event loop once the window is active, hence the wait. The keys
        // below go to whichever widget has the focus, not to field(), so a misplaced focus makes
        // the test fail.
        QTRY_VERIFY_WITH_TIMEOUT(h.field()->hasFocus(), testsupport::kPatienceMs);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("a1b2"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(h.waitUntil([&] { return ui::hasText(QStringLiteral("Welcome, Beta Tester!")); }));
        QAbstractButton *next = ui::findButton(QStringLiteral("Continue to App"));
        // Enter is pressed only once the button has the focus; sooner, it would go to whatever had
        // the focus before.
        QTRY_VERIFY_WITH_TIMEOUT(next->hasFocus(), testsupport::kPatienceMs);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(h.done, (QList<std::optional<QString>>{QStringLiteral("JOZ-BTA-A1B2")}),
                                  testsupport::kPatienceMs);
    }

    // The field the screen starts in shows that it has the keyboard, as every focused
    // field does: a ring of 2 px in the primary colour, 3:1 against the page, and the
    // text cursor, neither of them there once the focus is elsewhere.
    void theFieldShowsItHasTheFocus() {
        // A cursor that does not blink, so that it shows in the picture.
        const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
        // The flash time belongs to the whole application. The guard puts it back even when a
        // failed check leaves the test early.
        const auto restore = qScopeGuard([flashTime] { QGuiApplication::styleHints()->setCursorFlashTime(flashTime); });
        // Set before the screen exists, so that the field gains the focus with the cursor already
        // steady.
        QGuiApplication::styleHints()->setCursorFlashTime(0);
        Harness h;
        QLineEdit *field = h.field();
        QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), testsupport::kPatienceMs);
        ui::settle();
        const QImage focused = field->grab().toImage();
        // The field is empty in both pictures and only the focus moves, so a difference between
        // them comes from the focus.
        ui::findButton(QStringLiteral("Verify & Register"), h.screen)->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(!field->hasFocus(), testsupport::kPatienceMs);
        ui::settle();
        const QImage plain = field->grab().toImage();

        const platform::ui::ColorScheme &c = platform::ui::Theme::current();
        QVERIFY(platform::ui::contrastRatio(c.primary, c.surface) >= 3.0);
        // Adds up the differences of the three channels, which leaves room for slight blending.
        // For example (30, 100, 200) and (35, 104, 190) differ by 5 + 4 + 10 = 19 and count as the
        // same colour.
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 30;
        };
        // The ring: the primary colour along the field's right and bottom edges.
        const int w = field->width(), height = field->height();
        // Samples both pixels of the ring's depth at the middle of each edge, away from the
        // corners. In a field of 300 by 48 these are (299, 24), (298, 24), (150, 47) and (150,
        // 46).
        for (const QPoint p : {QPoint(w - 1, height / 2), QPoint(w - 2, height / 2), QPoint(w / 2, height - 1),
                               QPoint(w / 2, height - 2)}) {
            QVERIFY2(near(focused.pixelColor(p), c.primary), qPrintable(focused.pixelColor(p).name()));
            QVERIFY2(!near(plain.pixelColor(p), c.primary), qPrintable(plain.pixelColor(p).name()));
        }
        // The cursor: a column inside the field, at the start of its text, that only the
        // focused field has, dark as the text on the page.
        int cursorRows = 0;
        // Starts 4 px in, clear of the 2 px ring. The inner loop always finishes its column and
        // the outer one stops after the first column with a match, so cursorRows counts the rows
        // of a single column.
        for (int x = 4; x < w / 2 && cursorRows == 0; ++x)
            for (int y = 4; y < height - 4; ++y)
                if (focused.pixelColor(x, y) != plain.pixelColor(x, y) &&
                    platform::ui::contrastRatio(focused.pixelColor(x, y), c.surface) >= 3.0)
                    ++cursorRows;
        // Half the ascent is enough to tell a cursor from a stray pixel: with an ascent of 15, at
        // least 7 rows must match.
        QVERIFY2(cursorRows >= field->fontMetrics().ascent() / 2, qPrintable(QString::number(cursorRows)));
    }

    // Undefined marks the row whose reply lacks the key altogether, as opposed to one that holds
    // an explicit null.
    void withoutAnAgreementNumberTheTesterNumberStandsIn_data() {
        QTest::addColumn<QJsonValue>("agreement");
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("null") << QJsonValue(QJsonValue::Null);
    }
    void withoutAnAgreementNumberTheTesterNumberStandsIn() {
        QFETCH(QJsonValue, agreement);
        Harness h;
        QJsonObject reply{{"is_beta_tester", true}, {"id", "t-1"}};
        if (!agreement.isUndefined()) reply.insert("agreement_number", agreement);
        h.fake.replyJson("GET", kCheck, 200, reply);
        h.submit(QStringLiteral("ZZ99"));
        QVERIFY(h.waitUntil([&] { return ui::hasText(QStringLiteral("Agreement: JOZ-BTA-ZZ99")); }));
        QCOMPARE(h.stored(betakeys::agreementNumber), std::optional<QString>(QStringLiteral("JOZ-BTA-ZZ99")));
    }

    // The status column also selects the set-up: a positive value is scripted as the reply, 0
    // means that nothing listens, and -1 means that the server confirms but the store fails.
    void refusalsAndFailuresStoreNothing_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("not enrolled") << 200 << QByteArray(R"({"is_beta_tester": false})") << kNotFound;
        QTest::newRow("\"true\" as text") << 200 << QByteArray(R"({"is_beta_tester": "true"})") << kNotFound;
        QTest::newRow("the number 1") << 200 << QByteArray(R"({"is_beta_tester": 1})") << kNotFound;
        QTest::newRow("404") << 404 << QByteArray(R"({"detail": "Not found"})") << kNotFound;
        QTest::newRow("201") << 201 << QByteArray(R"({"is_beta_tester": true})") << kNotFound;
        // This body is not JSON either, yet the error is the "not found" one: the status is judged
        // before the body is parsed.
        QTest::newRow("500") << 500 << QByteArray("oops") << kNotFound;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << kUnreachable;
        // The flag alone would confirm this tester. The wrong type has to be noticed before the
        // first write, as nothing may be stored.
        QTest::newRow("agreement number of another type")
            << 200 << QByteArray(R"({"is_beta_tester": true, "agreement_number": 5})") << kUnreachable;
        QTest::newRow("nothing answers") << 0 << QByteArray() << kUnreachable;
        QTest::newRow("the secure store fails") << -1 << QByteArray() << kUnreachable;
    }
    void refusalsAndFailuresStoreNothing() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        std::optional<QString> origin;
        // The probe lives only in this block, so its port is closed again before the screen is
        // built with it.
        if (status == 0) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            origin = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
        }
        Harness h(origin);
        if (status > 0) h.fake.reply("GET", kCheck, Reply::text(status, body, "application/json"));
        // The server confirms here, so the screen gets as far as storing and fails there.
        if (status == -1) {
            h.fake.replyJson("GET", kCheck, 200, QJsonObject{{"is_beta_tester", true}});
            h.app->secureStore->setFailing(true);
        }
        h.submit(QStringLiteral("A1B2"));
        QVERIFY(h.waitUntil([&] { return ui::hasText(error, h.screen); }));
        QVERIFY(!h.screen->isBusy());
        // The store has to work again before storedNothing() can read it, and for the retry below
        // to succeed.
        h.app->secureStore->setFailing(false);
        QVERIFY(h.storedNothing());
        QVERIFY(h.done.isEmpty());
        // The tester may try again at once; the old error goes when the next check starts.
        h.fake.clearScripts();
        // Held back so that the test can look at the screen while the retry is under way, when the
        // old error must already be gone.
        h.fake.replyJson("GET", kCheck, 200, QJsonObject{{"is_beta_tester", true}}, {.held = true});
        // With status 0 the screen still points at the closed port, so a retry could not reach the
        // fake.
        if (status != 0) {
            ui::tap(ui::findButton(QStringLiteral("Verify & Register"), h.screen));
            QVERIFY(h.waitUntil([&] { return h.fake.heldCount() == 1; }));
            QVERIFY(!ui::hasText(error, h.screen));
            h.fake.releaseHeld();
            QVERIFY(h.waitUntil([&] { return h.screen->isVerified(); }));
        }
    }

    // "A-B2", " AB1" and "AB1!" are four characters long, so it takes a check of the characters,
    // not just of the length, to refuse them.
    void anInvalidSuffixSendsNothing_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("three characters") << "A1B";
        QTest::newRow("a hyphen") << "A-B2";
        QTest::newRow("empty") << "";
        QTest::newRow("a space and three") << " AB1";
        QTest::newRow("punctuation") << "AB1!";
    }
    void anInvalidSuffixSendsNothing() {
        QFETCH(QString, typed);
        Harness h;
        h.submit(typed);
        // Checked straight after the tap, without waiting: the suffix is judged in the screen
        // itself.
        QVERIFY(ui::hasText(QStringLiteral("Enter 4 alphanumeric characters"), h.screen));
        QVERIFY(!h.screen->isBusy());
        // Gives a request sent by mistake the chance to go out before the count, which takes in
        // every route.
        ui::settle();
        QCOMPARE(h.fake.count(), 0);
    }

    // The limit drops "ef" while typing. The field keeps the case as typed, and only fullId()
    // turns "abcd" into the upper-case form that is sent.
    void theFieldTakesFourCharacters() {
        Harness h;
        ui::typeInto(h.field(), QStringLiteral("abcdef"));
        QCOMPARE(h.field()->text(), QStringLiteral("abcd"));
        QCOMPARE(h.screen->fullId(), QStringLiteral("JOZ-BTA-ABCD"));
    }

    void skipStoresOnlyThePromptMark() {
        Harness h;
        ui::tap(ui::findButton(QStringLiteral("Skip \u2014 I'm not a beta tester"), h.screen));
        QVERIFY(h.waitUntil([&] { return !h.done.isEmpty(); }));
        // Exactly one entry, and it is nullopt: the caller is told once that there is no tester
        // number.
        QCOMPARE(h.done, QList<std::optional<QString>>{std::nullopt});
        QCOMPARE(h.stored(betakeys::promptSeen), std::optional<QString>(QStringLiteral("true")));
        QCOMPARE(h.stored(betakeys::testerId), std::nullopt);
        QCOMPARE(h.stored(betakeys::agreementNumber), std::nullopt);
        QCOMPARE(h.fake.count(), 0);
    }

    void aCheckThatFinishesAfterSkipStoresNothing() {
        Harness h;
        h.fake.replyJson("GET", kCheck, 200, QJsonObject{{"is_beta_tester", true}, {"agreement_number", "AGR-1"}},
                         {.held = true});
        ui::typeInto(h.field(), QStringLiteral("A1B2"));
        // Called directly to keep hold of the task. After a skip nothing on the screen shows when
        // the late answer has been handled, but isReady() does.
        QCoro::Task<void> check = h.screen->verify(); // what "Verify & Register" runs
        // Waits until the request has reached the server, so the skip really falls in the middle
        // of a check.
        QVERIFY(h.waitUntil([&] { return h.fake.heldCount() == 1; }));
        QVERIFY(h.screen->isBusy());
        QAbstractButton *skip = ui::findButton(QStringLiteral("Skip \u2014 I'm not a beta tester"), h.screen);
        // Skip has to stay usable while the screen is busy, or a slow server would keep the tester
        // here.
        QVERIFY(skip && skip->isEnabled());
        ui::tap(skip);
        QVERIFY(h.waitUntil([&] { return !h.done.isEmpty(); }));
        // Released only after the skip has been reported, which fixes the order of the two events.
        h.fake.releaseHeld();
        QVERIFY(h.waitUntil([&] { return check.isReady(); })); // the late answer has been dealt with
        QCOMPARE(h.done, QList<std::optional<QString>>{std::nullopt});
        QCOMPARE(h.stored(betakeys::testerId), std::nullopt);
        QCOMPARE(h.stored(betakeys::agreementNumber), std::nullopt);
        QVERIFY(!h.screen->isVerified());
    }

    // The failed write must not keep the tester from the product, so the callback comes all the
    // same. The cost is that the mark is not saved.
    void skipStillEndsWhenTheMarkCannotBeStored() {
        Harness h;
        h.app->secureStore->setFailing(true);
        ui::tap(ui::findButton(QStringLiteral("Skip \u2014 I'm not a beta tester"), h.screen));
        QVERIFY(h.waitUntil([&] { return !h.done.isEmpty(); }));
        QCOMPARE(h.done, QList<std::optional<QString>>{std::nullopt});
    }

    void closingMidRequestDropsTheAnswer() {
        Harness h;
        h.fake.replyJson("GET", kCheck, 200, QJsonObject{{"is_beta_tester", true}}, {.held = true});
        ui::typeInto(h.field(), QStringLiteral("A1B2"));
        QCoro::Task<void> check = h.screen->verify(); // what "Verify & Register" runs
        QVERIFY(h.waitUntil([&] { return h.fake.heldCount() == 1; }));
        // Turns null when the screen is deleted, whereas h.screen would keep the old address. From
        // here on the test uses only the fixture's own members.
        QPointer<BetaTesterIdScreen> screen(h.screen);
        h.closeScreens();
        // The answer is let go only once the screen is really gone, so that verify() resumes
        // without it.
        QVERIFY(h.waitUntil([&] { return screen.isNull(); }));
        h.fake.releaseHeld();
        QVERIFY(h.waitUntil([&] { return check.isReady(); })); // the late answer has been dealt with
        QVERIFY(h.storedNothing());
        QVERIFY(h.done.isEmpty());
        // With the screen closed there is nobody to tell, so no message may pop up elsewhere
        // either.
        QCOMPARE(h.snackBars(), QStringList{});
    }
};

// Widgets, focus and grabbed pictures need a full QApplication, which this macro creates.
QTEST_MAIN(BetaTesterIdTest)
#include "tst_beta_tester_id.moc"
