/*
 * Checks that platform services can be swapped for doubles, and that the desktop backends for
 * clipboard, links, sharing and dates behave at their edges. A test puts a double or a desktop
 * backend in a service slot for one scope, calls the free function or the instance, and then
 * inspects what was recorded. Dialog tests follow a fixed order: start the task, wait for its
 * modal window, click or press a key, then run the task to its end for the result. Table-driven
 * tests take their rows from the function of the same name ending in _data. The slots and Qt's URL
 * handlers are shared by the whole process, so they are put back before a test ends.
 */
#include "platform/device/window_activation.h"
#include "platform/service_slot.h"
#include "support/doubles/recording_clipboard.h"
#include "support/doubles/recording_date_picker.h"
#include "support/doubles/recording_share_sheet.h"
#include "support/doubles/recording_url_launcher.h"
#include "support/run_task.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

#include <optional>
#include <stdexcept>

using namespace platform::device;
using platform::ScopedService;
using platform::ui::DatePicker;
using platform::ui::DatePickerDialog;
using platform::ui::DesktopDatePicker;
using platform::ui::pickDate;
using platform::ui::RecordingDatePicker;
using testsupport::runTask;

using OptionalDate = std::optional<QDate>;
// Stands at global scope because the macro specialises a Qt template, which cannot be done inside
// the unnamed namespace below.
Q_DECLARE_METATYPE(OptionalDate)

namespace {

// Stands in for the system's URL handlers, so that no test starts a browser.
class UrlSink : public QObject {
    Q_OBJECT
public:
    // Addresses in order of arrival. An empty list shows that nothing reached the system's
    // handlers.
    QList<QUrl> received;
public slots:
    // Qt calls this by its name, given as the string "open" to setUrlHandler. It must stay a slot
    // that takes a QUrl, and renaming it means changing that string too.
    void open(const QUrl &url) { received.append(url); }
};

// The modal dialog of type D that is open now (waits for it to appear).
template <typename D>
D *openDialogOf() {
    // Set by the lambda on each poll. The cast gives null while there is no modal window or one of
    // another type, so the wait goes on until a D is both active and visible. The wait runs the
    // event loop, which lets a task already started show its window.
    D *found = nullptr;
    const bool open = QTest::qWaitFor(
        [&] {
            found = qobject_cast<D *>(QApplication::activeModalWidget());
            return found != nullptr && found->isVisible();
        },
        60000);
    // After a timeout found may still point to a dialog that was not visible, so the outcome of
    // the wait decides, not the pointer. Callers check for null.
    return open ? found : nullptr;
}

// Holds the scheme of every absolute address in launcherSchemeRule_data, including the refused
// ones: if the launcher let an ftp address through, it would land in the sink and fail the test. A
// row with a new scheme needs an entry here. Lower case is enough, since QUrl lower-cases the
// scheme it parses.
const QStringList kSinkSchemes = {"http", "https", "mailto", "ftp", "file", "javascript", "data", "bequora"};

// A service of the test's own, kept in a ServiceSlot the way the platform's are.
class Greeter {
public:
    virtual ~Greeter() = default;
    virtual QString hello() const = 0;
    static std::shared_ptr<Greeter> instance();
    static void setInstance(std::shared_ptr<Greeter> greeter);
};
class DesktopGreeter final : public Greeter {
public:
    QString hello() const override { return QStringLiteral("desktop"); }
};
// The text can be changed from outside, so a test can mark an instance and tell from hello() which
// one the slot is serving.
class TestGreeter final : public Greeter {
public:
    QString hello() const override { return text; }
    QString text = QStringLiteral("double");
};
using GreeterSlot = platform::ServiceSlot<Greeter, DesktopGreeter>;
// Both accessors go through the same GreeterSlot, so what setInstance stores is what instance()
// hands out. They are defined here because the alias needs both greeter types first.
std::shared_ptr<Greeter> Greeter::instance() { return GreeterSlot::instance(); }
void Greeter::setInstance(std::shared_ptr<Greeter> greeter) { GreeterSlot::setInstance(std::move(greeter)); }

// A service whose default is chosen when it is first needed.
class Chosen {
public:
    explicit Chosen(int n) : number(n) {}
    int number;
    // Counts for the whole process and is not reset, so a test compares against the value it read
    // beforehand.
    static inline int made = 0;
    // Raises the counter before constructing, so the first object is number 1. Chosen has no
    // default constructor, so a slot that uses it as its own default depends on this function.
    static std::shared_ptr<Chosen> make() { return std::make_shared<Chosen>(++made); }
};

} // namespace

// Qt Test runs the private slots one after another on a single object, and repeats a table-driven
// one for each row. Whatever a test leaves in a service slot would be seen by the next, hence the
// scoped replacements.
class TestDevice : public QObject {
    Q_OBJECT

private slots:
    // ---- the service slot ------------------------------------------------------

    // The default is made once and kept; a double replaces it for a scope only,
    // whether the scope makes it, shares it or borrows it.
    void scopedServiceReplacesTheDefaultForAScope() {
        const std::shared_ptr<Greeter> desktop = Greeter::instance();
        QCOMPARE(desktop->hello(), QStringLiteral("desktop"));
        // Compares the pointers, not the text: a second call must give the very same object.
        QCOMPARE(Greeter::instance(), desktop);
        {
            platform::ScopedService<Greeter, TestGreeter> owned;
            owned->text = QStringLiteral("owned");
            QCOMPARE(Greeter::instance()->hello(), QStringLiteral("owned"));
            // The slot must serve the scope's own object and not a copy, otherwise setting the
            // text through owned would have no effect on callers.
            QCOMPARE(Greeter::instance().get(), &owned.service());
        }
        QCOMPARE(Greeter::instance()->hello(), QStringLiteral("desktop"));
        auto shared = std::make_shared<TestGreeter>();
        {
            ScopedService<Greeter> scoped(shared);
            QCOMPARE(Greeter::instance(), std::static_pointer_cast<Greeter>(shared));
        }
        QCOMPARE(shared.use_count(), 1); // the slot let go of it
        // Declared outside the inner block so that it outlives the scope that borrows it. The slot
        // must be restored before this object is destroyed.
        TestGreeter borrowed;
        borrowed.text = QStringLiteral("borrowed");
        {
            ScopedService<Greeter> scoped(borrowed);
            QCOMPARE(Greeter::instance()->hello(), QStringLiteral("borrowed"));
        }
        QCOMPARE(Greeter::instance()->hello(), QStringLiteral("desktop"));
    }

    void slotDefaultCanBeChosenAtRunTime() {
        using Slot = platform::ServiceSlot<Chosen, Chosen>;
        // Starting from 0, the first instance() makes number 1, the second returns the same
        // object, and clearing the slot with null leads to number 2.
        const int before = Chosen::made;
        const auto first = Slot::instance();
        QCOMPARE(first->number, before + 1);
        QCOMPARE(Slot::instance(), first);
        Slot::setInstance(nullptr);
        QCOMPARE(Slot::instance()->number, before + 2); // made again after a reset
    }

    // ---- clipboard -------------------------------------------------------------

    void desktopClipboardRoundTrip() {
        DesktopClipboard clipboard;
        // The dash and the accented letter show that text outside ASCII survives the round trip.
        const QString code = QStringLiteral("ABCD2345 — é");
        clipboard.setText(code);
        QCOMPARE(clipboard.text(), code);
        // Reads through Qt directly, so a backend that merely remembered its own text would fail.
        QCOMPARE(QGuiApplication::clipboard()->text(), code);
    }

    void recordingClipboardAndInstance() {
        auto recording = std::make_shared<RecordingClipboard>();
        {
            ScopedService<Clipboard> scoped(recording);
            QCOMPARE(Clipboard::instance(), std::static_pointer_cast<Clipboard>(recording));
            // Plays the part of another program filling the clipboard. It changes what text()
            // returns but is not counted as a write, which is why writes() below holds just "one"
            // and "two".
            recording->setContent(QStringLiteral("from elsewhere"));
            QCOMPARE(Clipboard::instance()->text(), QStringLiteral("from elsewhere"));
            Clipboard::instance()->setText(QStringLiteral("one"));
            Clipboard::instance()->setText(QStringLiteral("two"));
            QCOMPARE(Clipboard::instance()->text(), QStringLiteral("two"));
            QCOMPARE(recording->writes(), (QStringList{"one", "two"}));
        }
        QVERIFY(dynamic_cast<DesktopClipboard *>(Clipboard::instance().get()));
    }

    // ---- URL launcher ----------------------------------------------------------

    void launcherSchemeRule_data() {
        // The rows spell out the rule: http and https need a host, mailto passes even without a
        // recipient, and the other schemes and relative addresses are refused.
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://api.example/open/m1?t=1" << true;
        QTest::newRow("http loopback with port") << "http://127.0.0.1:8080/x" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://Example.com/Path" << true;
        QTest::newRow("mailto with recipient") << "mailto:someone@example.com?subject=Hi" << true;
        QTest::newRow("mailto without recipient") << "mailto:?body=x" << true;
        // Without the two slashes QUrl reads "example.com" as a path, so the host is empty and the
        // address is refused.
        QTest::newRow("http without host") << "http:example.com" << false;
        QTest::newRow("https with empty host") << "https:///path" << false;
        QTest::newRow("ftp") << "ftp://example.com/file" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("data") << "data:text/html,<b>x</b>" << false;
        QTest::newRow("custom scheme") << "bequora://open/x" << false;
        QTest::newRow("relative path") << "/open/m1" << false;
        QTest::newRow("host without scheme") << "example.com/open" << false;
        QTest::newRow("empty") << "" << false;
    }

    void launcherSchemeRule() {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        const QUrl address(url);
        QCOMPARE(UrlLauncher::isLaunchable(address), opened);

        // The desktop backend, with the system's handlers replaced by a sink.
        UrlSink sink;
        // The handlers are in place before the launch and removed before the results are compared,
        // because a failing QCOMPARE returns from the function at once and would skip the removal.
        for (const QString &scheme : kSinkSchemes) QDesktopServices::setUrlHandler(scheme, &sink, "open");
        DesktopUrlLauncher desktop;
        const bool desktopResult = runTask(desktop.launch(address));
        for (const QString &scheme : kSinkSchemes) QDesktopServices::unsetUrlHandler(scheme);
        QCOMPARE(desktopResult, opened);
        QCOMPARE(sink.received, opened ? QList<QUrl>{address} : QList<QUrl>{});

        // A recording backend never even sees a refused address.
        auto recording = std::make_shared<RecordingUrlLauncher>();
        ScopedService<UrlLauncher> scoped(recording);
        // launchUrl applies the scheme rule before it turns to the service in the slot. An
        // unscripted recording launcher answers true, so false here means the address was refused
        // beforehand.
        QCOMPARE(runTask(launchUrl(address)), opened);
        QCOMPARE(recording->opened(), opened ? QList<QUrl>{address} : QList<QUrl>{});
    }

    void recordingLauncherAnswersAsScripted() {
        auto recording = std::make_shared<RecordingUrlLauncher>();
        ScopedService<UrlLauncher> scoped(recording);
        // The address itself is launchable, so it reaches the backend and is recorded. The false
        // result is therefore the backend's answer, passed on by launchUrl, and not a refusal by
        // the scheme rule.
        recording->setResult(false);
        const QUrl address(QStringLiteral("https://api.example/open/m1"));
        QCOMPARE(runTask(launchUrl(address)), false);
        QCOMPARE(recording->opened(), QList<QUrl>{address});
    }

    // ---- mailto addresses ------------------------------------------------------

    void mailtoEncoding_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QByteArray>("encoded");
        // What a reader of the address gets back. It differs from body where line breaks were
        // normalised.
        QTest::addColumn<QString>("bodyAsSent");

        QTest::newRow("query delimiters")
            << "Q&A? #1"
            << "a=b&c?d#e/f" << QByteArray("mailto:?subject=Q%26A%3F%20%231&body=a%3Db%26c%3Fd%23e%2Ff")
            << "a=b&c?d#e/f";
        // Each line break becomes one CR LF pair. The lone "\n" after "one" gains a CR, the
        // existing "\r\n" stays a single pair and is not doubled, and the next "\n" becomes a
        // second pair, giving %0D%0A%0D%0A. The empty subject leaves no subject key.
        QTest::newRow("spaces and line breaks")
            << ""
            << "line one\nline two\r\n\nend" << QByteArray("mailto:?body=line%20one%0D%0Aline%20two%0D%0A%0D%0Aend")
            << "line one\r\nline two\r\n\r\nend";
        // Characters are percent-encoded as their UTF-8 bytes: "ü" becomes %C3%BC, and the emoji
        // takes four bytes.
        QTest::newRow("non-ASCII")
            << QString::fromUtf8("Grüße") << QString::fromUtf8("€ 😀 — “x”")
            << QByteArray(
                   "mailto:?subject=Gr%C3%BC%C3%9Fe&body=%E2%82%AC%20%F0%9F%98%80%20%E2%80%94%20%E2%80%9Cx%E2%80%9D")
            << QString::fromUtf8("€ 😀 — “x”");
        // The percent sign itself is encoded, so "%41" is sent as %2541 and decodes to "%41" again
        // instead of "A". The plus becomes %2B because some readers take a bare plus for a space.
        QTest::newRow("percent and plus kept literally")
            << ""
            << "100% + %41" << QByteArray("mailto:?body=100%25%20%2B%20%2541") << "100% + %41";
        // The ampersand in the subject becomes %26. Left bare, it would end the subject and start
        // a second body parameter.
        QTest::newRow("subject cannot add a header")
            << "x&body=evil"
            << "real" << QByteArray("mailto:?subject=x%26body%3Devil&body=real") << "real";
        QTest::newRow("nothing to send") << ""
                                         << "" << QByteArray("mailto:") << "";
    }

    void mailtoEncoding() {
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QByteArray, encoded);
        QFETCH(QString, bodyAsSent);

        const QUrl url = mailtoUrl(subject, body);
        QVERIFY(url.isValid());
        // Compares the encoded bytes, since QUrl's readable form can show some escapes decoded and
        // hide a difference.
        QCOMPARE(url.toEncoded(), encoded);
        QVERIFY(UrlLauncher::isLaunchable(url));

        // A mail client reading the address gets exactly one subject and one body back.
        const QUrlQuery query(QUrl::fromEncoded(encoded));
        // Asks for the list of values under the key, so a duplicate would show up as a second
        // entry, and an empty subject must give no entry at all.
        QCOMPARE(query.allQueryItemValues(QStringLiteral("subject"), QUrl::FullyDecoded),
                 subject.isEmpty() ? QStringList{} : QStringList{subject});
        QCOMPARE(query.allQueryItemValues(QStringLiteral("body"), QUrl::FullyDecoded),
                 bodyAsSent.isEmpty() ? QStringList{} : QStringList{bodyAsSent});
    }

    // ---- share sheet -----------------------------------------------------------

    void recordingShareSheet() {
        auto recording = std::make_shared<RecordingShareSheet>();
        ScopedService<ShareSheet> scoped(recording);
        runTask(shareText(QStringLiteral("Join me\n\ncode: ABCD"), QStringLiteral("Invitation")));
        QCOMPARE(recording->requests().size(), 1);
        QCOMPARE(recording->requests().first().text, QStringLiteral("Join me\n\ncode: ABCD"));
        QCOMPARE(recording->requests().first().subject, QStringLiteral("Invitation"));
    }

    void shareDialog_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("copied");
        QTest::addColumn<bool>("mailed");
        QTest::newRow("copy") << "copy" << true << false;
        QTest::newRow("email") << "email" << false << true;
        QTest::newRow("close") << "close" << false << false;
        QTest::newRow("escape") << "escape" << false << false;
    }

    void shareDialog() {
        QFETCH(QString, action);
        QFETCH(bool, copied);
        QFETCH(bool, mailed);

        // Both doubles are in their slots before the sheet opens, so the copy and email buttons
        // act on them and not on the real clipboard or mail program.
        auto clipboard = std::make_shared<RecordingClipboard>();
        auto launcher = std::make_shared<RecordingUrlLauncher>();
        ScopedService<Clipboard> scopedClipboard(clipboard);
        ScopedService<UrlLauncher> scopedLauncher(launcher);

        const QString text = QString::fromUtf8("Ann asked you — code: AB&CD?\nWeb: https://app.example");
        const QString subject = QStringLiteral("Be my steward");
        DesktopShareSheet sheet;
        // A QCoro task starts running when it is called, so the dialog can open while the task
        // waits for an answer. The task is kept so it can be finished after the click.
        QCoro::Task<void> task = sheet.share(text, subject);

        // QPointer turns null when the dialog is deleted, which the check after the task relies
        // on. A plain pointer would dangle there.
        QPointer<ShareDialog> dialog = openDialogOf<ShareDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), subject);
        auto *view = dialog->findChild<QPlainTextEdit *>();
        QVERIFY(view);
        QVERIFY(view->isReadOnly());
        QCOMPARE(view->toPlainText(), text);

        if (action == QLatin1String("copy")) QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
        else if (action == QLatin1String("email")) QTest::mouseClick(dialog->emailButton(), Qt::LeftButton);
        else if (action == QLatin1String("close")) QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        else QTest::keyClick(dialog, Qt::Key_Escape);

        runTask(std::move(task), 10000);
        QVERIFY(!dialog); // the sheet does not leave its window behind
        QCOMPARE(clipboard->writes(), copied ? QStringList{text} : QStringList{});
        // The expected address comes from the same mailtoUrl that mailtoEncoding checks byte by
        // byte. This line therefore tests that subject and text are passed in the right places,
        // with "&", "?" and a line break in the text.
        QCOMPARE(launcher->opened(), mailed ? QList<QUrl>{mailtoUrl(subject, text)} : QList<QUrl>{});
    }

    // ---- date picker: the desktop dialog ---------------------------------------

    void datePickerBounds_data() {
        // The day shown is the initial one moved to the nearest bound: 2025-12-24 becomes
        // 2026-03-10, and 2200-01-01 becomes 2126-01-01. An invalid initial date falls back to the
        // first day. Equal bounds are a valid range of one day.
        QTest::addColumn<QDate>("initial");
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        QTest::addColumn<QDate>("shown");
        const QDate first(2026, 3, 10), last(2126, 1, 1);
        QTest::newRow("initial inside") << QDate(2027, 3, 1) << first << last << QDate(2027, 3, 1);
        QTest::newRow("initial before first") << QDate(2025, 12, 24) << first << last << first;
        QTest::newRow("initial after last") << QDate(2200, 1, 1) << first << last << last;
        QTest::newRow("initial invalid") << QDate() << first << last << first;
        QTest::newRow("one-day range") << QDate(2020, 1, 1) << QDate(2030, 5, 5) << QDate(2030, 5, 5)
                                       << QDate(2030, 5, 5);
    }

    void datePickerBounds() {
        QFETCH(QDate, initial);
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        QFETCH(QDate, shown);

        ScopedService<DatePicker> scoped(std::make_shared<DesktopDatePicker>());
        QWidget parent;
        auto task = pickDate(&parent, initial, first, last);
        DatePickerDialog *dialog = openDialogOf<DatePickerDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->parentWidget(), &parent);
        QCOMPARE(dialog->calendar()->minimumDate(), first);
        QCOMPARE(dialog->calendar()->maximumDate(), last);
        QCOMPARE(dialog->calendar()->selectedDate(), shown);

        // Accepts without touching the calendar, so the result must be the day that was
        // preselected, after clamping.
        QTest::mouseClick(dialog->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(runTask(std::move(task), 10000), OptionalDate(shown));
    }

    void datePickerReturnsChosenDayWithinRange_data() {
        QTest::addColumn<QDate>("selected");
        QTest::addColumn<QDate>("expected");
        QTest::newRow("day inside") << QDate(1990, 7, 14) << QDate(1990, 7, 14);
        QTest::newRow("day before first") << QDate(1899, 12, 31) << QDate(1900, 1, 1);
        QTest::newRow("day after last") << QDate(2126, 1, 2) << QDate(2126, 1, 1);
    }

    void datePickerReturnsChosenDayWithinRange() {
        QFETCH(QDate, selected);
        QFETCH(QDate, expected);
        ScopedService<DatePicker> scoped(std::make_shared<DesktopDatePicker>());
        auto task = pickDate(nullptr, QDate(2021, 1, 1), QDate(1900, 1, 1), QDate(2126, 1, 1));
        DatePickerDialog *dialog = openDialogOf<DatePickerDialog>();
        QVERIFY(dialog);
        // Sets the day from code, as a click could not reach one outside the range. 1899-12-31
        // must come back as 1900-01-01, the nearest bound.
        dialog->calendar()->setSelectedDate(selected);
        QTest::mouseClick(dialog->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(runTask(std::move(task), 10000), OptionalDate(expected));
    }

    void datePickerGivesNoneWhenNotChosen_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("escape") << "escape";
        QTest::newRow("parent window destroyed") << "destroy parent";
    }

    void datePickerGivesNoneWhenNotChosen() {
        QFETCH(QString, how);
        ScopedService<DatePicker> scoped(std::make_shared<DesktopDatePicker>());
        // On the heap because one row destroys it while the dialog is open.
        auto *parent = new QWidget;
        auto task = pickDate(parent, QDate(2027, 3, 1), QDate(2026, 3, 10), QDate(2126, 1, 1));
        QPointer<DatePickerDialog> dialog = openDialogOf<DatePickerDialog>();
        QVERIFY(dialog);
        // Selects a valid day first, so an empty result shows that leaving the dialog discards the
        // selection.
        dialog->calendar()->setSelectedDate(QDate(2030, 1, 1));

        // In the last case the parent takes its child dialog with it, and the waiting task must
        // still finish. The exchange sets parent to null, so the delete at the end does nothing in
        // that row and frees the window in the other two.
        if (how == QLatin1String("cancel"))
            QTest::mouseClick(dialog->buttons()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        else if (how == QLatin1String("escape")) QTest::keyClick(dialog, Qt::Key_Escape);
        else delete std::exchange(parent, nullptr);

        QCOMPARE(runTask(std::move(task), 10000), OptionalDate());
        QVERIFY(!dialog);
        delete parent;
    }

    // ---- date picker: bounds checks and the recording backend -------------------

    void datePickerRejectsEmptyBounds_data() {
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        QTest::newRow("reversed") << QDate(2026, 1, 2) << QDate(2026, 1, 1);
        QTest::newRow("invalid first") << QDate() << QDate(2026, 1, 1);
        QTest::newRow("invalid last") << QDate(2026, 1, 1) << QDate();
    }

    void datePickerRejectsEmptyBounds() {
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        auto recording = std::make_shared<RecordingDatePicker>();
        ScopedService<DatePicker> scoped(recording);
        // Queues an answer that must stay unused. One pending answer and no request afterwards
        // show that pickDate checks the bounds before it turns to the backend.
        recording->answer(QDate(2026, 1, 1));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, runTask(pickDate(nullptr, QDate(2026, 1, 1), first, last)));
        QVERIFY(recording->requests().isEmpty());
        QCOMPARE(recording->pendingAnswers(), 1);
    }

    void recordingDatePickerRecordsAndAnswers() {
        auto recording = std::make_shared<RecordingDatePicker>();
        ScopedService<DatePicker> scoped(recording);
        // Answers are used up in the order given, one per request. An empty optional scripts a
        // cancelled dialog, and the third call below finds the queue empty.
        recording->answer(QDate(2027, 3, 1));
        recording->answer(std::nullopt);
        QWidget parent;

        // A stored day before the first selectable one is handed over as given.
        QCOMPARE(runTask(pickDate(&parent, QDate(2025, 1, 1), QDate(2026, 3, 10), QDate(2126, 1, 1))),
                 OptionalDate(QDate(2027, 3, 1)));
        QCOMPARE(runTask(pickDate(&parent, QDate(2021, 1, 1), QDate(1900, 1, 1), QDate(2126, 1, 1))), OptionalDate());
        // Nothing scripted: cancelled.
        QCOMPARE(runTask(pickDate(nullptr, QDate(2021, 1, 1), QDate(1900, 1, 1), QDate(2126, 1, 1))), OptionalDate());

        const auto &requests = recording->requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests[0].parent.data(), &parent);
        QCOMPARE(requests[0].initial, QDate(2025, 1, 1));
        QCOMPARE(requests[0].first, QDate(2026, 3, 10));
        QCOMPARE(requests[0].last, QDate(2126, 1, 1));
        QCOMPARE(requests[1].first, QDate(1900, 1, 1));
        QCOMPARE(requests[2].parent.data(), nullptr);
    }

    void recordingDatePickerRefusesAnswerOutsideBounds_data() {
        // The first two days lie one day outside the range 2026-03-10 to 2126-01-01. An invalid
        // date is refused as well: it does not count as cancelling, which needs an empty optional.
        QTest::addColumn<QDate>("answer");
        QTest::newRow("before first") << QDate(2026, 3, 9);
        QTest::newRow("after last") << QDate(2126, 1, 2);
        QTest::newRow("invalid") << QDate();
    }

    void recordingDatePickerRefusesAnswerOutsideBounds() {
        QFETCH(QDate, answer);
        auto recording = std::make_shared<RecordingDatePicker>();
        ScopedService<DatePicker> scoped(recording);
        recording->answer(answer);
        QVERIFY_THROWS_EXCEPTION(std::out_of_range,
                                 runTask(pickDate(nullptr, QDate(2027, 1, 1), QDate(2026, 3, 10), QDate(2126, 1, 1))));
        // The request is recorded even though its answer is refused, unlike with bad bounds, where
        // the backend is not reached.
        QCOMPARE(recording->requests().size(), 1);
    }

    // ---- window activation -----------------------------------------------------

    // The X server time an X11 startup id carries: the decimal 32-bit time after its last
    // "_TIME", nothing else; none when it carries none (or 0, which stands for "now").
    void startupIdTimeIsTheLastTimeItCarries_data() {
        QTest::addColumn<QByteArray>("id");
        // A signed 64-bit column has room for the full unsigned 32-bit range as well as -1 as the
        // mark for none.
        QTest::addColumn<qint64>("time"); // -1: none
        QTest::newRow("a launcher's id") << QByteArray("desktop-1234-host-bequora-0_TIME98765") << qint64(98765);
        QTest::newRow("the largest time") << QByteArray("x_TIME4294967295") << qint64(4294967295);
        // One more than the largest 32-bit value, 4294967295. It must give none and not wrap round
        // to 0.
        QTest::newRow("past 32 bits") << QByteArray("x_TIME4294967296") << qint64(-1);
        QTest::newRow("the last of two") << QByteArray("a_TIME1-b_TIME2") << qint64(2);
        QTest::newRow("no time") << QByteArray("desktop-1234") << qint64(-1);
        QTest::newRow("no digits") << QByteArray("x_TIME") << qint64(-1);
        // Digits followed by other characters are refused as a whole; the leading 12 is not taken.
        QTest::newRow("not only digits") << QByteArray("x_TIME12ab") << qint64(-1);
        QTest::newRow("a sign") << QByteArray("x_TIME-12") << qint64(-1);
        QTest::newRow("zero") << QByteArray("x_TIME0") << qint64(-1);
        QTest::newRow("nothing") << QByteArray() << qint64(-1);
    }
    void startupIdTimeIsTheLastTimeItCarries() {
        QFETCH(QByteArray, id);
        QFETCH(qint64, time);
        const std::optional<quint32> read = platform::device::startupIdTime(id);
        // Checks presence first, then the value, since reading an empty optional is undefined. A
        // missing result is expected exactly where the row says -1.
        QCOMPARE(read.has_value(), time >= 0);
        if (read) QCOMPARE(qint64(*read), time);
    }
};

// Supplies main() with the application object that the widgets and the clipboard need. The moc
// output is included below because classes with Q_OBJECT are defined in this source file and not
// in a header.
QTEST_MAIN(TestDevice)
#include "tst_device.moc"
