// The story helpers: the text of each kind of failure, snack bars that follow their
// screen, dates in local time, LoadingBody's precedence and the empty-list view.

#include "core/failures.h"
#include "kit/widgets.h"
#include "platform/http/http_client.h"
#include "platform/ui/icons.h"
#include "platform/ui/page.h"
#include "platform/ui/spinner.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "support/ui_helpers.h"

#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <ctime>
#include <functional>
#include <stdexcept>

using namespace platform::ui;
using namespace testsupport::ui;
using testsupport::runTask;
using testsupport::ScopedTimeZone;

namespace {

using Thrower = std::function<void()>;

// Turns whatever the function throws into a pointer that outlives the handler. The catch-all is
// needed because one row throws a plain QString, which is no std::exception. Null means that
// nothing was thrown, and the test rejects that.
std::exception_ptr captured(const Thrower &thrower) {
    try {
        thrower();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

const QString kNoConnection = QStringLiteral("Could not reach Kestrune. Check your connection and try again.");

// A page with a button; the page stands for a screen that shows messages.
Page *screenPage(const QString &title) {
    // The page has no parent yet, so the caller must hand it to a navigator. Once popped, it is
    // deleted later from the event loop.
    auto *page = new Page(title);
    page->setBody(new QLabel(title));
    return page;
}

} // namespace

// Lets Qt Test store the function type in a data column. The macro has to stand outside any
// namespace, hence its place after the anonymous one.
Q_DECLARE_METATYPE(Thrower)

class TestBequoraCommon : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test. Later checks compare icon colours with the current theme,
    // so it must be set before any view is built.
    void initTestCase() { Theme::apply(QColor(0x8A5A2B), Brightness::Light); }

    // ---- failure texts

    void failureTextByKind_data() {
        QTest::addColumn<Thrower>("thrower");
        QTest::addColumn<QString>("expected");
        QTest::newRow("service detail") << Thrower([] { throw ApiError(QStringLiteral("That code has expired.")); })
                                        << QStringLiteral("That code has expired.");
        QTest::newRow("no connection") << Thrower([] { throw ApiError(kNoConnection); }) << kNoConnection;
        QTest::newRow("sign-in failure") << Thrower([] {
            throw AuthException(QStringLiteral("Wrong email or password."));
        }) << QStringLiteral("Wrong email or password.");
        // The one kind whose text gets a prefix, "Bad state: "; the others show their message as
        // it is.
        QTest::newRow("state failure") << Thrower([] {
            throw StateError(QStringLiteral("share commitment does not match"));
        }) << QStringLiteral("Bad state: share commitment does not match");
        QTest::newRow("type failure") << Thrower([] {
            throw TypeFailure(QStringLiteral("expected a JSON object, got an array"));
        }) << QStringLiteral("expected a JSON object, got an array");
        QTest::newRow("format failure") << Thrower([] { throw FormatError(QStringLiteral("bad MIME type")); })
                                        << QStringLiteral("bad MIME type");
        QTest::newRow("transport failure") << Thrower([] {
            throw platform::http::HttpFailure(platform::http::FailureKind::Connection,
                                              QStringLiteral("Connection refused"));
        }) << QStringLiteral("Connection refused");
        // The two escaped bytes are the UTF-8 form of é. Reading the message as Latin-1 would give
        // two wrong characters in its place.
        QTest::newRow("standard failure")
            << Thrower([] { throw std::runtime_error("disk full \xc3\xa9"); }) << QStringLiteral("disk full \u00e9");
        // Not an exception class at all: the text itself is thrown and must come back unchanged.
        QTest::newRow("a text in place of a failure")
            << Thrower([] { throw QStringLiteral("Microphone permission is needed to record your answer."); })
            << QStringLiteral("Microphone permission is needed to record your answer.");
    }
    void failureTextByKind() {
        QFETCH(Thrower, thrower);
        QFETCH(QString, expected);
        const std::exception_ptr error = captured(thrower);
        QVERIFY(error);
        QCOMPARE(failureText(error), expected);
        // Repeats the check through a base-class reference, as a catch block has it. The text must
        // still depend on the actual type, so the state failure keeps its prefix here too. A
        // thrown value outside std::exception ends in the empty handler, having been checked
        // above.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            QCOMPARE(failureText(e), expected); // the same through a reference
        } catch (...) {}
    }

    // A null pointer means no failure and gives an empty text; rethrowing it without a check would
    // be undefined.
    void noFailureHasNoText() { QCOMPARE(failureText(std::exception_ptr()), QString()); }

    // ---- snack bars

    void errorsAndInfosShowTheirTextOnTheVisibleScreen() {
        TestWindow window;
        window.navigator()->setRoot(screenPage(QStringLiteral("Home")));
        QWidget *home = window.navigator()->root();
        auto *host = window.snackBars();

        // The three error calls pass a stored exception, a plain text and an exception object, so
        // each way of calling is covered. The messages come in quick succession: the first is
        // shown and the other three wait in the order they were sent.
        showBequoraError(home, std::make_exception_ptr(ApiError(kNoConnection)));
        showBequoraError(home, QStringLiteral("Microphone permission is needed to record your answer."));
        showBequoraError(home, StateError(QStringLiteral("no key set")));
        showBequoraInfo(home, QStringLiteral("Draft saved."));
        settle();
        QCOMPARE(host->currentText(), kNoConnection);
        QCOMPARE(host->queuedTexts(),
                 (QStringList{QStringLiteral("Microphone permission is needed to record your answer."),
                              QStringLiteral("Bad state: no key set"), QStringLiteral("Draft saved.")}));

        // A screen that is not on top (a page pushed over it) still reaches the app's
        // host: the bar appears on whatever is visible.
        host->clearSnackBars();
        // Pushing returns a task that ends when the page is popped. It is kept and run to its end
        // below, so it does not outlive the window.
        auto pushed = window.navigator()->push(screenPage(QStringLiteral("Above")));
        showBequoraInfo(home, QStringLiteral("Checked in."));
        QCOMPARE(host->currentText(), QStringLiteral("Checked in."));
        window.navigator()->pop();
        runTask(std::move(pushed));
    }

    // Covers the two stages after a screen closes: popped but still allocated, and deleted. A late
    // reply from a request can arrive in either, and in neither may a bar appear over the next
    // screen.
    void snackBarAfterItsScreenClosedIsNotShown() {
        TestWindow window;
        window.navigator()->setRoot(screenPage(QStringLiteral("Home")));
        auto *host = window.snackBars();
        auto *screen = screenPage(QStringLiteral("Stories"));
        // Turns null by itself when the screen is deleted, so it can be passed on at any later
        // time where a raw pointer would dangle.
        QPointer<QWidget> self(screen);
        auto pushed = window.navigator()->push(screen);
        settle();
        window.navigator()->pop();
        runTask(std::move(pushed));

        // Closed but not deleted yet: the view is no longer mounted.
        if (self) {
            showBequoraError(self, std::make_exception_ptr(ApiError(QStringLiteral("late failure"))));
            showBequoraInfo(self, QStringLiteral("late info"));
        }
        QVERIFY(waitFor([&] { return !self; })); // deleted from the event loop
        // Gone: the screen's QPointer is null, which the helpers take as no context.
        showBequoraError(self, QStringLiteral("later failure"));
        showBequoraInfo(self, QStringLiteral("later info"));
        // Gives a wrongly shown bar time to turn up. The checks then cover the present, the past
        // and the queue, since a bar could have come and gone.
        settle(50);
        QVERIFY(!host->isShowing());
        QVERIFY(host->shownTexts().isEmpty());
        QVERIFY(host->queuedTexts().isEmpty());
    }

    void viewOutsideAnyWindowShowsNothing() {
        TestWindow window;
        window.navigator()->setRoot(screenPage(QStringLiteral("Home")));
        // The widget belongs to no window, while a window with a host is open. The message must be
        // dropped and not sent to whichever window can be found.
        QWidget loose;
        showBequoraInfo(&loose, QStringLiteral("nowhere"));
        showBequoraInfo(nullptr, QStringLiteral("nowhere"));
        settle();
        QVERIFY(window.snackBars()->shownTexts().isEmpty());
    }

    // ---- dates

    void friendlyDateInLocalTime_data() {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("expected");
        // In this zone notation the sign is reversed: the number is added to local time to get
        // UTC, so 5 lies west and -9 lies east.
        const QByteArray newYork = "EST5"; // UTC-5, no summer time
        const QByteArray tokyo = "JST-9";  // UTC+9
        // A bare date has no time to convert. If it were taken as midnight UTC, New York would see
        // 19:00 on January 4 and show the wrong day.
        QTest::newRow("date only") << newYork << QStringLiteral("2025-01-05") << QStringLiteral("Jan 5, 2025");
        QTest::newRow("date only east") << tokyo << QStringLiteral("2025-01-05") << QStringLiteral("Jan 5, 2025");
        // A time without a zone already counts as local, so one second before midnight stays on
        // the 5th. Taken as UTC it would be 08:59 on the 6th in Tokyo.
        QTest::newRow("local time without zone")
            << tokyo << QStringLiteral("2025-01-05T23:59:59") << QStringLiteral("Jan 5, 2025");
        // 23:30 UTC plus nine hours is 08:30 on the 6th.
        QTest::newRow("UTC before midnight, east")
            << tokyo << QStringLiteral("2025-01-05T23:30:00Z") << QStringLiteral("Jan 6, 2025");
        QTest::newRow("UTC before midnight, west")
            << newYork << QStringLiteral("2025-01-05T23:30:00Z") << QStringLiteral("Jan 5, 2025");
        // 03:30 UTC minus five hours is 22:30 on the 5th.
        QTest::newRow("UTC after midnight, west")
            << newYork << QStringLiteral("2025-01-06T03:30:00Z") << QStringLiteral("Jan 5, 2025");
        QTest::newRow("microseconds and +00:00")
            << tokyo << QStringLiteral("2025-01-05T23:30:00.123456+00:00") << QStringLiteral("Jan 6, 2025");
        // 10:00 at -05:00 is 15:00 UTC and exactly 00:00 on the 6th in Tokyo, so the first moment
        // of a day must count to that day.
        QTest::newRow("other offset") << tokyo << QStringLiteral("2025-01-05T10:00:00-05:00")
                                      << QStringLiteral("Jan 6, 2025");
        // 04:59 UTC is 23:59 on the 5th in New York. The next row, one minute later, is midnight
        // and so the 6th; together they pin the boundary.
        QTest::newRow("space separator and lower z")
            << newYork << QStringLiteral("2025-01-06 04:59z") << QStringLiteral("Jan 5, 2025");
        QTest::newRow("basic form") << newYork << QStringLiteral("20250106T050000Z") << QStringLiteral("Jan 6, 2025");
        // The shift carries over month and year: 01:00 UTC on January 1 is 20:00 on December 31.
        QTest::newRow("year end") << newYork << QStringLiteral("2025-01-01T01:00:00Z")
                                  << QStringLiteral("Dec 31, 2024");
        QTest::newRow("leap day") << tokyo << QStringLiteral("2024-02-29") << QStringLiteral("Feb 29, 2024");
        QTest::newRow("null") << tokyo << QString() << QString();
        QTest::newRow("empty") << tokyo << QStringLiteral("") << QString();
        QTest::newRow("not a date") << tokyo << QStringLiteral("yesterday") << QString();
        // The rows from here on must be refused and not rolled over: month 13 does not become
        // January, nor February 29 of a common year March 1, nor hour 25 the next day.
        QTest::newRow("no such month") << tokyo << QStringLiteral("2025-13-01") << QString();
        QTest::newRow("no such day") << tokyo << QStringLiteral("2023-02-29") << QString();
        QTest::newRow("no such hour") << tokyo << QStringLiteral("2025-01-05T25:00:00Z") << QString();
        QTest::newRow("trailing text") << tokyo << QStringLiteral("2025-01-05 and more") << QString();
    }
    void friendlyDateInLocalTime() {
        QFETCH(QByteArray, tz);
        QFETCH(QString, iso);
        QFETCH(QString, expected);
        // The zone has to be in force before the date is read, and stays so for both comparisons
        // below.
        ScopedTimeZone zone(tz);
        QCOMPARE(friendlyDate(iso), expected);
        // The same through the JSON overload. A null string is passed as a JSON null, which is how
        // a service sends a missing date.
        QCOMPARE(friendlyDate(iso.isNull() ? QJsonValue() : QJsonValue(iso)), expected);
    }

    void friendlyDateOfNonTextJsonIsEmpty() {
        QCOMPARE(friendlyDate(QJsonValue()), QString());
        QCOMPARE(friendlyDate(QJsonValue(QJsonValue::Undefined)), QString());
        // The number looks like a date in basic form, but only text is read as one.
        QCOMPARE(friendlyDate(QJsonValue(20250105)), QString());
        QCOMPARE(friendlyDate(QJsonValue(true)), QString());
    }

    // ---- LoadingBody

    void loadingBodyPrecedence_data() {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("failed");
        // The view travels as an int, so the enum needs no metatype of its own as a data column.
        QTest::addColumn<int>("expected");
        // The order is spinner, then failure, then content. A reload that follows a failure
        // therefore shows the spinner although the old failure is still set.
        QTest::newRow("loading only") << true << false << int(LoadingBody::View::Spinner);
        QTest::newRow("loading wins over a failure") << true << true << int(LoadingBody::View::Spinner);
        QTest::newRow("a failure wins over data") << false << true << int(LoadingBody::View::Failure);
        QTest::newRow("data") << false << false << int(LoadingBody::View::Content);
    }
    void loadingBodyPrecedence() {
        QFETCH(bool, loading);
        QFETCH(bool, failed);
        QFETCH(int, expected);
        TestWindow window;
        auto *content = new QLabel(QStringLiteral("The loaded stories"));
        auto *body = new LoadingBody(content, [] {});
        // A null exception pointer stands for no failure. The state is set before the body is in a
        // window, so the right view must also come up on first showing.
        body->setState(loading, failed ? std::make_exception_ptr(ApiError(kNoConnection)) : nullptr);
        window.navigator()->setRoot(body);
        settle();
        QCOMPARE(int(body->view()), expected);
        // Each of these compares a condition with the expected view, so it checks absence as well
        // as presence. In the spinner row, for example, the text, the retry button and the failure
        // must all be missing.
        QCOMPARE(body->content() == content, expected == int(LoadingBody::View::Content));
        QCOMPARE(hasText(QStringLiteral("The loaded stories")), expected == int(LoadingBody::View::Content));
        QCOMPARE(!shownWidgets<Spinner>(body).isEmpty(), expected == int(LoadingBody::View::Spinner));
        QCOMPARE(findButton(QStringLiteral("Try again")) != nullptr, expected == int(LoadingBody::View::Failure));
        QCOMPARE(hasText(kNoConnection), expected == int(LoadingBody::View::Failure));
    }

    void failureViewShowsTheTextCloudAndRetry() {
        TestWindow window;
        int retried = 0;
        auto *body = new LoadingBody(new QLabel(QStringLiteral("data")), [&retried] { ++retried; });
        body->setState(false, std::make_exception_ptr(ApiError(kNoConnection)));
        window.navigator()->setRoot(body);
        settle();
        QCOMPARE(body->failureLabel()->text(), kNoConnection); // exactly the detail
        // Found by its object name, so renaming the icon in the view makes this fail.
        auto *cloud = body->findChild<IconLabel *>(QStringLiteral("loadingBodyFailureIcon"));
        QVERIFY(cloud && cloud->isVisible());
        QCOMPARE(cloud->iconName(), QStringLiteral("cloud_off"));
        QCOMPARE(cloud->iconSize(), 48);
        QCOMPARE(cloud->color(), Theme::current().outline);
        QCOMPARE(findButton(QStringLiteral("Try again"))->property("variant").toString(), QStringLiteral("tonal"));

        // "Try again" shows the spinner at once, then runs the retry.
        tap(findButton(QStringLiteral("Try again")));
        // The retry here does nothing but count, so the spinner stays up and the button is gone: a
        // second tap cannot start a second load.
        QCOMPARE(retried, 1);
        QCOMPARE(body->view(), LoadingBody::View::Spinner);
        QVERIFY(!findButton(QStringLiteral("Try again")));

        // A repeated failure must replace the spinner, bring the new text and make the button work
        // again.
        body->setState(false, std::make_exception_ptr(ApiError(QStringLiteral("Still down"))));
        settle();
        QCOMPARE(body->failureLabel()->text(), QStringLiteral("Still down"));
        tap(findButton(QStringLiteral("Try again")));
        QCOMPARE(retried, 2);
    }

    // The retry finishes at once, inside the button's own click. The failure view that holds the
    // button is replaced while that click is still being handled, so the button must not be
    // destroyed under it.
    void retryThatReplacesTheFailureViewAtOnceIsSafe() {
        TestWindow window;
        LoadingBody *body = nullptr;
        // The callback captures the variable and not its value, because the body does not exist
        // yet when the callback is made. It is read at the tap, long after the assignment.
        body = new LoadingBody(new QLabel(QStringLiteral("back again")), [&body] { body->setState(false, nullptr); });
        body->setState(false, std::make_exception_ptr(ApiError(QStringLiteral("down"))));
        window.navigator()->setRoot(body);
        settle();
        tap(findButton(QStringLiteral("Try again"))); // replaces the view holding the button
        settle();
        // Content, not Spinner: the spinner must be set before the retry runs. The other way round
        // it would cover the result that the retry has just delivered.
        QCOMPARE(body->view(), LoadingBody::View::Content);
        QVERIFY(hasText(QStringLiteral("back again")));
        QVERIFY(!findButton(QStringLiteral("Try again")));
    }

    void laterFailureHidesTheContentUntilALoadSucceeds() {
        TestWindow window;
        // Watches the label's lifetime: the pointer would be null if changing the view deleted the
        // content.
        QPointer<QLabel> content = new QLabel(QStringLiteral("version 1"));
        auto *body = new LoadingBody(content, [] {});
        body->setState(false, nullptr);
        window.navigator()->setRoot(body);
        settle();
        QVERIFY(hasText(QStringLiteral("version 1")));

        body->setState(false, std::make_exception_ptr(ApiError(QStringLiteral("Service unavailable"))));
        settle();
        QVERIFY(!hasText(QStringLiteral("version 1")));
        QVERIFY(hasText(QStringLiteral("Service unavailable")));
        QVERIFY(content); // hidden, not deleted

        // Changing the hidden label works because the body keeps the same widget and shows it
        // again, instead of asking for a new one.
        content->setText(QStringLiteral("version 2")); // the screen updates its content in place
        body->setState(false, nullptr);
        settle();
        QVERIFY(hasText(QStringLiteral("version 2")));
        QVERIFY(!hasText(QStringLiteral("Service unavailable")));
        QCOMPARE(body->content(), content.data());
    }

    // A reload must not cost the user what is in a field. The content passes through the spinner
    // and the failure view and has to come back as the same widget, with its text.
    void contentKeepsWhatIsTypedAcrossReloads() {
        TestWindow window;
        QPointer<QLineEdit> field = new QLineEdit;
        auto *body = new LoadingBody(field, [] {});
        body->setState(false, nullptr);
        window.navigator()->setRoot(body);
        settle();
        typeInto(field, QStringLiteral("typed before the reload"));
        body->setState(true, nullptr);
        settle();
        QVERIFY(!field->isVisible());
        body->setState(false, std::make_exception_ptr(ApiError(QStringLiteral("down"))));
        // No pause after the failure: two changes in a row must end in the last one.
        body->setState(false, nullptr);
        settle();
        QVERIFY(field);
        QVERIFY(field->isVisible());
        QCOMPARE(field->text(), QStringLiteral("typed before the reload"));
    }

    // ---- JSON readers

    void readersGiveTheirFallbackForWhatIsNotThere_data() {
        // Each row gives one member and what the readers make of it. Their fallbacks are
        // "fallback" for text, 7 for a whole number and true for a flag, so those values mean that
        // the member was not usable. An id falls back to an empty text.
        QTest::addColumn<QJsonValue>("member");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("whole");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<QString>("id");
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "fallback" << qint64(7) << true << "";
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "fallback" << qint64(7) << true << "";
        // Digits in a text are not converted, so the number reader still falls back to 7, while
        // the id reader takes the text as it is.
        QTest::newRow("text") << QJsonValue("12") << "12" << qint64(7) << true << "12";
        // An empty text is present and is kept; it does not trigger the fallback.
        QTest::newRow("empty text") << QJsonValue("") << "" << qint64(7) << true << "";
        // Ids may come as numbers: 1952 is no text for the text reader but gives "1952" as an id.
        QTest::newRow("whole number") << QJsonValue(1952) << "fallback" << qint64(1952) << true << "1952";
        // The two readers differ here: 2.9 is cut to 2 as a whole number but gives "0" as an id.
        QTest::newRow("fraction is cut") << QJsonValue(2.9) << "fallback" << qint64(2) << true << "0";
        QTest::newRow("false") << QJsonValue(false) << "fallback" << qint64(7) << false << "";
        QTest::newRow("a list") << QJsonValue(QJsonArray{1}) << "fallback" << qint64(7) << true << "";
    }
    void readersGiveTheirFallbackForWhatIsNotThere() {
        QFETCH(QJsonValue, member);
        QFETCH(QString, text);
        QFETCH(qint64, whole);
        QFETCH(bool, flag);
        QFETCH(QString, id);
        QJsonObject record;
        // The undefined row stands for a record without the member, so nothing is inserted.
        if (!member.isUndefined()) record.insert(QStringLiteral("m"), member);
        const QString key = QStringLiteral("m");
        QCOMPARE(textOr(record, key, QStringLiteral("fallback")), text);
        // Behaves like textOr with an empty fallback, so the expected text is derived from the
        // same column.
        QCOMPARE(textOf(record, key), text == QStringLiteral("fallback") ? QString() : text);
        QCOMPARE(optionalTextOf(record, key).has_value(), member.isString());
        QCOMPARE(wholeOr(record, key, 7), whole);
        // With true as the fallback, the row holding false is the one that shows the member is
        // really read.
        QCOMPARE(boolOr(record, key, true), flag);
        QCOMPARE(idText(record.value(key)), id);
    }

    void objectsOfSkipsWhatIsNotARecord() {
        // The number and the null are skipped, and the order is kept: b stands fourth in the list
        // and second in the result.
        const QJsonArray list{QJsonObject{{"id", "a"}}, 42, QJsonValue::Null, QJsonObject{{"id", "b"}}};
        const QList<QJsonObject> records = objectsOf(list);
        QCOMPARE(records.size(), 2);
        QCOMPARE(textOf(records.at(1), QStringLiteral("id")), QStringLiteral("b"));
        QVERIFY(objectsOf(QJsonValue(QStringLiteral("not a list"))).isEmpty());
    }

    void calendarDayOfReadsTheDayAsWritten_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QDate>("day");
        QTest::newRow("a bare date") << QJsonValue("2027-01-05") << QDate(2027, 1, 5);
        // Unlike friendlyDate, the day is not moved to local time. No zone is set for this test,
        // so the results must hold wherever it runs.
        QTest::newRow("UTC late in the day") << QJsonValue("2027-01-05T23:30:00Z") << QDate(2027, 1, 5);
        // The day is taken in UTC: 01:00 at +02:00 is 23:00 on the 4th.
        QTest::newRow("an offset moves the day") << QJsonValue("2027-01-05T01:00:00+02:00") << QDate(2027, 1, 4);
        QTest::newRow("a space for the T") << QJsonValue("2027-01-05 10:00:00") << QDate(2027, 1, 5);
        QTest::newRow("no such day") << QJsonValue("2027-02-30") << QDate();
        QTest::newRow("not a date") << QJsonValue("soon") << QDate();
        QTest::newRow("not a text") << QJsonValue(20270105) << QDate();
    }
    void calendarDayOfReadsTheDayAsWritten() {
        QFETCH(QJsonValue, value);
        QFETCH(QDate, day);
        const std::optional<QDate> read = calendarDayOf(value);
        QCOMPARE(read.value_or(QDate()), day);
        // Catches an optional that holds an invalid date: it would pass the line above, but
        // callers that test for a value would take it as a day.
        QCOMPARE(read.has_value(), day.isValid());
    }

    // ---- markup

    // The shared views show the service's text as written: a failure's detail, an
    // empty view's texts, labels and list tiles.
    void markupIsShownAsWritten() {
        auto *body = new LoadingBody(new QLabel(QStringLiteral("content")), [] {});
        body->setState(false, std::make_exception_ptr(ApiError(kMarkup)));
        // The layout is installed on this widget, so the views added below become its children and
        // are deleted with it.
        QWidget holder;
        auto *box = new QVBoxLayout(&holder);
        box->addWidget(body);
        box->addWidget(new BequoraEmpty(QStringLiteral("menu_book"), kMarkup, kMarkup));
        box->addWidget(plainLabel(kMarkup));
        box->addWidget(new ListTile(QStringLiteral("note"), kMarkup, kMarkup));
        QCOMPARE(body->failureLabel()->text(), kMarkup);
        // Collects the places under the holder that would treat the text as rich text. The list
        // must be empty; comparing label texts alone would not show it, since a label returns its
        // source text either way.
        QCOMPARE(richTextHolding(&holder), QStringList());
    }

    // ---- BequoraEmpty

    void emptyViewShowsIconTitleAndMessage() {
        TestWindow window;
        auto *empty = new BequoraEmpty(QStringLiteral("menu_book"), QStringLiteral("No stories yet"),
                                       QStringLiteral("Pick a chapter on the hub to record your first."));
        window.navigator()->setRoot(empty);
        settle();
        QVERIFY(hasText(QStringLiteral("No stories yet")));
        QVERIFY(hasText(QStringLiteral("Pick a chapter on the hub to record your first.")));
        QCOMPARE(empty->iconLabel()->iconName(), QStringLiteral("menu_book"));
        QCOMPARE(empty->iconLabel()->iconSize(), 64);
        QColor expected = Theme::current().primary;
        // The icon takes the theme's primary colour at an opacity of 120 out of 255, so the
        // expected value is built from the theme and follows it.
        expected.setAlpha(120);
        QCOMPARE(empty->iconLabel()->color(), expected);
        // Style and tone are read from the labels' dynamic properties, not from fonts or colours,
        // so a restyled theme does not break these checks.
        QCOMPARE(empty->titleLabel()->property("textStyle").toString(), QStringLiteral("titleLarge"));
        QCOMPARE(empty->messageLabel()->property("tone").toString(), QStringLiteral("secondary"));
        QVERIFY(empty->titleLabel()->alignment() & Qt::AlignHCenter);
    }
};

// Makes this a program of its own, with the application object that widgets need. The class is
// declared in a .cpp, so its generated moc code has to be included below.
QTEST_MAIN(TestBequoraCommon)
#include "tst_bequora_common.moc"
