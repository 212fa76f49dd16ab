// The report page over a page of the application: the description's check and the
// screenshot rule (nothing is sent before both hold), capturing the screen under the
// page into a folder of the application's cache for the user alone, picking from the
// gallery, removing a thumbnail, what the server's answer does to the page, the
// captured files going with the page however it closes, the day's counters at the top,
// and closing the page while a report is on its way.

#include "beta_sdk/view/report_dialog.h"
#include "beta_sdk/view/screenshot_controller.h"
#include "platform/clock/clock.h"
#include "platform/ui/growing_text_edit.h"
#include "platform/ui/icons.h"
#include "support/doubles/manual_clock.h"
#include "support/doubles/test_media_picker.h"
#include "support/screen_fixture.h"
#include "support/test_home.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

using namespace testsupport::ui;
using testsupport::ScreenFixture;
using ScopedTestMediaPicker = platform::ScopedService<platform::media::MediaPicker, platform::media::TestMediaPicker>;

namespace {

const QString kReports = QStringLiteral("/api/v1/beta/reports");
// At 39 characters with no spaces around it, this is over the 20-character minimum and unchanged
// by trimming, so a test can compare the sent text with it directly.
const QString kComment = QStringLiteral("The list jumps to the top after saving.");
const QColor kUnder(18, 52, 86);

// A page of the application in one plain colour, so that a picture of it is easy to tell
// from a picture of the report form.
class PlainPage final : public QWidget {
public:
    PlainPage() {
        // A plain child widget paints its Window colour only with this set; without it the palette
        // below would have no visible effect and the captured picture could not be recognised.
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, kUnder);
        setPalette(p);
    }
};

// What the page closed with; shared with the coroutine that awaits the push, whose
// resumption may come after the fixture is gone.
struct Closing {
    QVariant result;
    bool closed = false;
};

// The parameters are copied into the coroutine's frame. Taking the shared pointer by value keeps
// the Closing alive while the push is suspended; a reference to the harness's member would dangle
// once the harness is gone.
QCoro::Task<void> pushAndKeep(platform::ui::Navigator *navigator, QWidget *page, std::shared_ptr<Closing> closing) {
    closing->result = co_await navigator->push(page);
    // Set after the result, so a test that has seen `closed` can read `result` at once.
    closing->closed = true;
}

// The share of `image`'s pixels in `color`.
double shareOf(const QImage &image, const QColor &color) {
    qint64 same = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == color.rgb()) ++same;
    // The product is taken in 64 bits and divided as a double, so the share keeps its fraction. An
    // empty image gives 0/0, which is not a number and fails a `> 0.9` check.
    return double(same) / double(qint64(image.width()) * image.height());
}

// The base fixture is constructed first, which is why the initialisers below can already use
// `fake` and `navigator()`. A test sets its canned replies on `fake`, calls open(), and then
// drives the dialog as a user would.
struct Harness : ScreenFixture {
    ReportSubmitter &submitter;
    ScreenshotController capture;
    // Becomes null when the dialog is destroyed, so tests can wait on `!h.dialog` to learn that
    // the page is really gone and not just popped.
    QPointer<ReportDialog> dialog;
    std::shared_ptr<Closing> closing = std::make_shared<Closing>();

    Harness()
        : submitter(
              hold<ReportSubmitter>(QUrl(fake.origin()), QStringLiteral("bequora"), QStringLiteral("tester-AB12"))),
          capture(navigator()) {
        // In place before open() pushes the form, so this is the page that lies underneath when a
        // picture is taken.
        setRoot(new PlainPage);
    }
    void open() {
        dialog = new ReportDialog(submitter, capture);
        // A QCoro task starts running when it is called, so the push has been made when this
        // returns. The task object is dropped at the end of open(), while the coroutine stays
        // suspended until the page closes.
        auto pushed = pushAndKeep(navigator(), dialog, closing);
        Q_UNUSED(pushed);
        testsupport::ui::settle();
    }
    QString captureOne() {
        // Counting from the present size lets this be called repeatedly: a second capture waits
        // for the list to go from 1 to 2. The new path is taken to be the last one.
        const qsizetype before = dialog->screenshotPaths().size();
        tap(findButton(QStringLiteral("Capture Screen"), dialog));
        // A timeout is reported as an empty path, because QVERIFY returns without a value and
        // cannot be used in a function that returns a string. Callers that need the capture check
        // for emptiness.
        if (!waitFor([&] { return dialog->screenshotPaths().size() == before + 1; })) return {};
        return dialog->screenshotPaths().last();
    }
    // Gives an empty object when the last request has no report part, so a later comparison of a
    // member fails with a readable message instead of dereferencing null.
    QJsonObject sentReport() const {
        const standin::MultipartPart *part = fake.lastRequest().part(QStringLiteral("report_json"));
        return part ? QJsonDocument::fromJson(part->body).object() : QJsonObject();
    }
};

} // namespace

// Each test function builds its own Harness, so the fake server, the day's counters and the dialog
// start afresh. The cache folder on disk is shared by the whole run.
class BetaReportDialogTest : public QObject {
    Q_OBJECT

private:
    QString m_tmp;

private slots:
    void initTestCase() {
        // The temporary folder is this test's own too (captures go to the cache).
        m_tmp = testsupport::testHome() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(m_tmp));
        qputenv("TMPDIR", m_tmp.toLocal8Bit());
        // On Unix QDir::tempPath() reads TMPDIR, so this shows that the override took effect
        // before any test relies on it.
        QCOMPARE(QDir::tempPath(), m_tmp);
    }

    // The picture is of the page the report is about, not of the form over it.
    void captureShowsTheScreenUnderThePage() {
        Harness h;
        h.open();
        // The hint's absence at the end of the test proves something only because it is seen here
        // first.
        QVERIFY(findLabel(QStringLiteral("At least 1 screenshot required"), h.dialog));
        const QString path = h.captureOne();
        QVERIFY(!path.isEmpty());
        // In the application's own cache, for the user alone.
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/screenshots";
        // Checked before anything else about the folder: captureFails() deletes this same path
        // recursively, so it must lie in the test's own home.
        QVERIFY(testsupport::isInTestHome(folder));
        QCOMPARE(QFileInfo(path).absolutePath(), folder);
        // Every group and other bit. A file with mode 0600 leaves nothing under this mask, while
        // 0644 would leave ReadGroup and ReadOther and fail the comparison.
        const auto othersMay = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                               QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(path).permissions() & othersMay, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(folder).permissions() & othersMay, QFileDevice::Permissions());
        // On a folder, the owner's execute bit is what allows entering it; without it the captures
        // inside could not be opened even by their owner.
        QVERIFY(QFileInfo(folder).permissions().testFlag(QFileDevice::ExeOwner));
        QVERIFY2(
            QFileInfo(path).fileName().contains(QRegularExpression(QStringLiteral("^beta_screenshot_\\d+\\.png$"))),
            qPrintable(path));
        QImage picture;
        // Naming the format makes the content itself have to be PNG, not just the file's suffix.
        QVERIFY(picture.load(path, "PNG"));
        QVERIFY(!picture.isNull());
        // The page's colour has to match exactly, but not everywhere. In an 800 by 600 picture,
        // more than 432000 of the 480000 pixels must have it, which a picture mostly of the form
        // would not reach.
        QVERIFY2(shareOf(picture, kUnder) > 0.9, "the picture is not of the page under the form");
        QVERIFY(!findLabel(QStringLiteral("At least 1 screenshot required"), h.dialog));
        QCOMPARE(h.dialog->findChildren<QLabel *>(QStringLiteral("screenshotThumbnail")).size(), 1);
    }

    void captureFails() {
        Harness h;
        h.open();
        // A file where the folder of captures belongs.
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/screenshots";
        // Earlier tests may have left the real folder here. It has to go, with only its parent
        // recreated, before a plain file can take its name and make the folder impossible to
        // create.
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Tapped directly, because captureOne() would wait for a new path that never comes.
        tap(findButton(QStringLiteral("Capture Screen"), h.dialog));
        QVERIFY(h.waitUntil([&] { return h.snackBars().contains(QStringLiteral("Failed to capture screenshot")); }));
        // The blocker may go only after the failure has been seen, or the capture could still
        // succeed. It must go before the test ends, since later tests capture into a folder of
        // this name.
        QVERIFY(QFile::remove(folder));
        QVERIFY(h.waitUntil([&] { return h.snackBars().contains(QStringLiteral("Failed to capture screenshot")); }));
        QVERIFY(h.dialog->screenshotPaths().isEmpty());
    }

    void description_data() {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<bool>("sent");
        // The raw text is 24 characters long, 3 + 19 + 2, and would pass a check that forgot to
        // trim; only the 19 letters count.
        QTest::newRow("19 letters in spaces") << "   abcdefghijklmnopqrs  " << false;
        QTest::newRow("empty") << "" << false;
        // The lower bound is inclusive: 20 characters are enough.
        QTest::newRow("exactly 20 letters") << "abcdefghijklmnopqrst" << true;
    }
    void description() {
        QFETCH(QString, comment);
        QFETCH(bool, sent);
        Harness h;
        // Registered for the refused rows as well, so that a report sent by mistake would be
        // accepted and show up in the count, not be hidden by a failed request.
        h.fake.replyJson("POST", kReports, 201, QJsonObject{{"id", "r-1"}});
        h.open();
        // With a screenshot on the list, the description is the only thing that can hold the
        // report back.
        h.captureOne();
        typeInto(h.dialog->descriptionField(), comment);
        tap(h.dialog->submitButton());
        if (sent) {
            QVERIFY(h.waitUntil([&] { return h.closing->closed; }));
            QCOMPARE(h.fake.count("POST", kReports), 1);
            QCOMPARE(h.sentReport().value("comment_text").toString(), comment.trimmed());
        } else {
            QVERIFY(isShown(h.dialog->descriptionError()));
            QCOMPARE(h.dialog->descriptionError()->text(), QStringLiteral("Please enter at least 20 characters"));
            // A count of 0 taken straight after the tap would also be true for a request that had
            // not yet arrived, so pending work gets its turn first.
            settle();
            QCOMPARE(h.fake.count(), 0);
            QVERIFY(h.snackBars().isEmpty());
            QVERIFY(!h.closing->closed);
        }
    }

    // Ctrl+Enter in the description sends, as the button does.
    void ctrlEnterSends() {
        Harness h;
        // The reply has no id, yet the page closes: acceptance does not depend on the reply's
        // members.
        h.fake.replyJson("POST", kReports, 201, QJsonObject{});
        h.open();
        h.captureOne();
        typeInto(h.dialog->descriptionField(), kComment);
        pressKey(h.dialog->descriptionField(), Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(h.waitUntil([&] { return h.closing->closed; }));
        QCOMPARE(h.fake.count("POST", kReports), 1);
        QCOMPARE(h.sentReport().value("comment_text").toString(), kComment);
    }

    void noScreenshot() {
        Harness h;
        h.open();
        h.dialog->descriptionField()->setPlainText(kComment);
        tap(h.dialog->submitButton());
        // Comparing the whole list, not just looking for the text, also shows that the message
        // appears once and alone.
        QVERIFY(h.waitUntil([&] { return h.snackBars() == QStringList{"At least one screenshot is required"}; }));
        QVERIFY(!isShown(h.dialog->descriptionError()));
        QCOMPARE(h.fake.count(), 0);
    }

    // Accepted: the page closes with true, the report names its screenshots by base
    // name, the captured file is deleted and the picked one stays.
    void accepted() {
        Harness h;
        ScopedTestMediaPicker picker;
        const QString picked = testsupport::testHome() + QStringLiteral("/Documents/holiday.png");
        // The pixels are left uninitialised, since only the file's name and existence matter.
        // QImage::save() creates no folders, so Documents must already be there in the test home.
        QVERIFY(QImage(4, 4, QImage::Format_RGB32).save(picked));
        picker->enqueue(platform::media::PickedFile::fromPath(picked));
        // The reply is held back so that the page can be examined while the report is on its way;
        // without this the submitting state could be over before the checks below.
        h.fake.replyJson("POST", kReports, 201, QJsonObject{{"id", "r-1"}}, {.held = true});
        h.open();
        const QString captured = h.captureOne();
        tap(findButton(QStringLiteral("Gallery"), h.dialog));
        QVERIFY(h.waitUntil([&] { return h.dialog->screenshotPaths() == QStringList{captured, picked}; }));
        // The indexes tie the order of the two lists to the names sent: position 1 must give
        // uxFeedback and position 4 informational, as checked below. Reordering either list in the
        // dialog breaks this test.
        h.dialog->findChild<QComboBox *>(QStringLiteral("reportCategory"))->setCurrentIndex(1);
        h.dialog->findChild<QComboBox *>(QStringLiteral("reportSeverity"))->setCurrentIndex(4);
        h.dialog->descriptionField()->setPlainText(kComment);
        tap(h.dialog->submitButton());

        QVERIFY(h.waitForRequests(1));
        QVERIFY(h.dialog->isSubmitting());
        QVERIFY(!h.dialog->submitButton()->isEnabled());
        QVERIFY(h.dialog->submitButton()->text().isEmpty());
        // One held reply released means that the tap sent exactly one report.
        QCOMPARE(h.fake.releaseHeld(), 1);
        QVERIFY(h.waitUntil([&] { return h.closing->closed; }));
        QCOMPARE(h.closing->result, QVariant(true));
        QVERIFY(h.snackBars().isEmpty());

        const QJsonObject report = h.sentReport();
        QCOMPARE(report.value("screenshot_paths").toArray(),
                 (QJsonArray{QFileInfo(captured).fileName(), QStringLiteral("holiday.png")}));
        QCOMPARE(report.value("category").toString(), QStringLiteral("uxFeedback"));
        QCOMPARE(report.value("severity").toString(), QStringLiteral("informational"));
        QVERIFY(!QFile::exists(captured));
        QVERIFY(QFile::exists(picked));
        QCOMPARE(h.submitter.today().reportsSubmitted, 1);
    }

    // Refused: a message, every input kept, the files kept.
    void refused() {
        Harness h;
        // The server's own "No." is not what the user sees; the page shows a fixed message
        // instead, as the comparison below requires.
        h.fake.replyDetail("POST", kReports, 400, QStringLiteral("No."));
        h.open();
        const QString captured = h.captureOne();
        h.dialog->descriptionField()->setPlainText(kComment);
        tap(h.dialog->submitButton());
        QVERIFY(h.waitUntil([&] { return h.snackBars() == QStringList{"Submission failed. Please try again."}; }));
        QVERIFY(!h.closing->closed);
        QVERIFY(!h.dialog->isSubmitting());
        // The button must be usable again with its text restored, and the capture still listed and
        // on disk, or the tester could not send the same report a second time.
        QVERIFY(h.dialog->submitButton()->isEnabled());
        QCOMPARE(h.dialog->submitButton()->text(), QStringLiteral("Submit Report"));
        QCOMPARE(h.dialog->descriptionField()->toPlainText(), kComment);
        QCOMPARE(h.dialog->screenshotPaths(), QStringList{captured});
        QVERIFY(QFile::exists(captured));
        QCOMPARE(h.submitter.today().reportsSubmitted, 0);
    }

    void gallery_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("cancelled") << "cancel";
        QTest::newRow("failing picker") << "failure";
    }
    void gallery() {
        QFETCH(QString, answer);
        Harness h;
        ScopedTestMediaPicker picker;
        if (answer == QLatin1String("cancel")) picker->enqueueCancel();
        else picker->enqueueFailure(QStringLiteral("No pictures here."));
        h.open();
        tap(findButton(QStringLiteral("Gallery"), h.dialog));
        // Waiting for the request first matters: the list is empty from the start, so the checks
        // below would pass even if the button did nothing.
        QVERIFY(h.waitUntil([&] { return picker->requests().size() == 1; }));
        QCOMPARE(picker->requests().first().source, platform::media::PickSource::gallery);
        settle();
        QVERIFY(h.dialog->screenshotPaths().isEmpty());
        // Cancelling and failing look the same to the user: no path is added, and the picker's
        // failure text is not shown.
        QVERIFY(h.snackBars().isEmpty());
    }

    void removeAThumbnail() {
        // Declared before the harness, so the clock is in place when the harness is built and
        // outlives it, as locals are destroyed in reverse order.
        platform::ManualClock clock(QDateTime(QDate(2026, 3, 4), QTime(10, 0)));
        platform::ScopedService<platform::Clock> scoped(clock);
        Harness h;
        h.open();
        const QString first = h.captureOne();
        clock.advanceMs(1); // a capture a millisecond later has a name of its own
        const QString second = h.captureOne();
        QVERIFY(!second.isEmpty() && second != first);
        // Looks the buttons up afresh on each call, because removing a thumbnail takes its button
        // away and a stored pointer could dangle.
        const auto removers = [&] {
            QList<QToolButton *> out;
            for (QToolButton *b : shownWidgets<QToolButton>(h.dialog))
                if (b->objectName() == QLatin1String("removeScreenshot")) out << b;
            return out;
        };
        QVERIFY(h.waitUntil([&] { return removers().size() == 2; }));
        tap(removers().first());
        QVERIFY(h.waitUntil([&] { return h.dialog->screenshotPaths() == QStringList{second}; }));
        // Removing a thumbnail only takes the path off the list. The file stays until the page
        // closes, which capturesGoWhenThePageCloses() checks.
        QVERIFY(QFile::exists(first));
        QVERIFY(h.waitUntil([&] { return removers().size() == 1; }));
        tap(removers().first());
        QVERIFY(h.waitUntil([&] { return h.dialog->screenshotPaths().isEmpty(); }));
        QVERIFY(findLabel(QStringLiteral("At least 1 screenshot required"), h.dialog));
    }

    void counters_data() {
        QTest::addColumn<int>("required");
        QTest::addColumn<int>("submitted");
        QTest::addColumn<bool>("done");
        // Submitted at least equal to required counts as done, so 0 of 0 is already complete, 1 of
        // 2 is not, and 2 of 2 is.
        QTest::newRow("none required") << 0 << 0 << true;
        QTest::newRow("behind") << 2 << 1 << false;
        QTest::newRow("caught up") << 2 << 2 << true;
    }
    void counters() {
        QFETCH(int, required);
        QFETCH(int, submitted);
        QFETCH(bool, done);
        Harness h;
        // Called before the counters are set, because a minute update that finds a new day starts
        // them again at 0.
        h.submitter.updateActiveMinutes(20);
        h.submitter.today().reportsRequired = required;
        h.submitter.today().reportsSubmitted = submitted;
        h.open();
        QVERIFY(findLabel(QStringLiteral("20/60 min"), h.dialog));
        // The 5 is fixed and does not follow `required`: the "behind" row shows 1/5 although 2 are
        // required, and only the mark reflects the requirement.
        QVERIFY(findLabel(QString::number(submitted) + QStringLiteral("/5"), h.dialog));
        QStringList marks;
        for (auto *mark : h.dialog->findChildren<platform::ui::IconLabel *>())
            if (mark->property("done").isValid()) marks << mark->iconName();
        // The minutes come first and stay unchecked in each row, since 20 is short of 60. Only the
        // second mark, for the reports, changes with the row.
        QCOMPARE(marks, (QStringList{"radio_button_unchecked", done ? "check_circle" : "radio_button_unchecked"}));
    }

    // However the page closes, the screenshots it captured go with it; a picture picked
    // from the gallery is the tester's own and stays.
    void capturesGoWhenThePageCloses_data() {
        QTest::addColumn<bool>("refusedFirst");
        QTest::newRow("left without sending") << false;
        QTest::newRow("left after a refusal") << true;
    }
    void capturesGoWhenThePageCloses() {
        QFETCH(bool, refusedFirst);
        // Each row gets its own hour, so the names of its captures, which follow the clock, differ
        // from those of the other row and a leftover file cannot be mistaken for a new one.
        platform::ManualClock clock(QDateTime(QDate(2026, 3, 5), QTime(refusedFirst ? 12 : 11, 0)));
        platform::ScopedService<platform::Clock> scoped(clock);
        Harness h;
        ScopedTestMediaPicker picker;
        const QString picked = testsupport::testHome() + QStringLiteral("/Documents/holiday.png");
        QVERIFY(QImage(4, 4, QImage::Format_RGB32).save(picked));
        picker->enqueue(platform::media::PickedFile::fromPath(picked));
        h.fake.replyDetail("POST", kReports, 400, QStringLiteral("No."));
        h.open();
        const QString captured = h.captureOne();
        clock.advanceMs(1);
        const QString removed = h.captureOne(); // taken off the list first
        QVERIFY(!captured.isEmpty() && !removed.isEmpty() && captured != removed);
        // Thumbnails are in the order of the list, so the last button belongs to the second
        // capture.
        tap(h.dialog->findChildren<QToolButton *>(QStringLiteral("removeScreenshot")).last());
        QVERIFY(h.waitUntil([&] { return h.dialog->screenshotPaths() == QStringList{captured}; }));
        tap(findButton(QStringLiteral("Gallery"), h.dialog));
        QVERIFY(h.waitUntil([&] { return h.dialog->screenshotPaths().size() == 2; }));
        if (refusedFirst) {
            h.dialog->descriptionField()->setPlainText(kComment);
            tap(h.dialog->submitButton());
            QVERIFY(h.waitUntil([&] { return h.snackBars() == QStringList{"Submission failed. Please try again."}; }));
        }
        // Both files must still exist just before the pop, the one off the list included;
        // otherwise their absence afterwards would say nothing about closing.
        QVERIFY(QFile::exists(captured) && QFile::exists(removed));
        platform::ui::pop(h.dialog);
        // Waits for both the end of the push and the destruction of the dialog, since the captures
        // are to go with the page.
        QVERIFY(h.waitUntil([&] { return h.closing->closed && !h.dialog; }));
        QVERIFY(!QFile::exists(captured));
        QVERIFY(!QFile::exists(removed));
        QVERIFY(QFile::exists(picked));
    }

    // Closed while the report is on its way: the answer changes nothing on screen; the
    // captures go with the page, the report on its way has them already.
    void closingMidRequest() {
        Harness h;
        h.fake.replyJson("POST", kReports, 201, QJsonObject{}, {.held = true});
        h.open();
        const QString captured = h.captureOne();
        h.dialog->descriptionField()->setPlainText(kComment);
        tap(h.dialog->submitButton());
        // The server must have the request before the page is closed, or the test would be about a
        // report that was never sent.
        QVERIFY(h.waitForRequests(1));
        h.closeScreens();
        QVERIFY(h.waitUntil([&] { return !h.dialog; }));
        QVERIFY(!QFile::exists(captured));
        QVERIFY(h.fake.lastRequest().part(QStringLiteral("screenshots")));
        QCOMPARE(h.fake.releaseHeld(), 1);
        // The counter still rises with the dialog destroyed, so the submission must not depend on
        // the page to finish.
        QVERIFY(h.waitUntil([&] { return h.submitter.today().reportsSubmitted == 1; }));
        QVERIFY(h.snackBars().isEmpty());
    }
};

// Widgets need a QApplication, which this macro creates. The include below it is needed because
// the Q_OBJECT class is defined in a source file.
QTEST_MAIN(BetaReportDialogTest)
#include "tst_beta_report_dialog.moc"
