// The picker's pick of several photos and of one file limited to some extensions: the
// in-window chooser offers only those names and gives every chosen file (or none when
// cancelled); the scripted picker answers a pick of several with a list and records
// what each pick offered.
#include "support/doubles/test_media_picker.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/test_home.h"
#include "support/ui_helpers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace testsupport::ui;
using platform::media::FileDialogMediaPicker;
using platform::media::PickedFile;
using platform::media::TestMediaPicker;

namespace {

// The file is closed, and so flushed, when it goes out of scope, so its bytes are on disk once
// this returns. QVERIFY returns from this helper only: a failed open marks the test failed, but
// the caller runs on.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The application's window at 1280x720, where the picker opens its chooser once the
// window is active.
struct ChooserWindow {
    testsupport::ScreenFixture f{testsupport::ScreenFixture::Options{.windowSize = QSize(1280, 720)}};
    // Called before a pick starts, because the chooser waits for an active window. Gives false if
    // the window has not become active within 60 seconds.
    bool activate() {
        QWidget *window = f.window->root()->window();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window, 60000);
    }
    // The chooser once a pick opened it; null when none opened.
    QFileDialog *chooser() {
        // The overlay is tested first because it is null while nothing is open over the screen.
        if (!f.waitUntil([&] { return f.overlay() && f.overlay()->findChild<QFileDialog *>(); })) return nullptr;
        return f.overlay()->findChild<QFileDialog *>();
    }
};

// Resolves symbolic links, so a file reached through a linked temporary folder still compares
// equal. A path that does not exist becomes an empty string.
QStringList canonical(const QList<PickedFile> &files) {
    QStringList out;
    for (const PickedFile &f : files) out << QFileInfo(f.path).canonicalFilePath();
    return out;
}

} // namespace

// The window tests share one pattern: start the pick as a coroutine, wait for its chooser, drive
// that by hand, then wait for the result to be filled in. The scripted picker needs no window and
// is run to its end call by call.
class TestMediaPickerModes : public QObject {
    Q_OBJECT

private slots:
    // Every extension comes in lower case first, then all again in upper case: zip and json give
    // *.zip *.json *.ZIP *.JSON.
    void fileFiltersOfferOnlyTheExtensions_data() {
        QTest::addColumn<QStringList>("extensions");
        QTest::addColumn<QString>("filter");
        QTest::newRow("calendar") << QStringList{"ics"} << "Files (*.ics *.ICS)";
        QTest::newRow("export") << QStringList{"zip", "json"} << "Files (*.zip *.json *.ZIP *.JSON)";
    }
    void fileFiltersOfferOnlyTheExtensions() {
        QFETCH(QStringList, extensions);
        QFETCH(QString, filter);
        // Comparing with a list of one also proves that no second filter, such as one for all
        // files, is offered.
        QCOMPARE(FileDialogMediaPicker::fileFilters(extensions), QStringList{filter});
    }

    void severalPhotosInTheWindow_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("two chosen") << false;
        QTest::newRow("cancelled") << true;
    }
    void severalPhotosInTheWindow() {
        QFETCH(bool, cancel);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("a.png")), "A");
        writeFile(dir.filePath(QStringLiteral("b.jpg")), "B");
        ChooserWindow w;
        testsupport::ScreenFixture &f = w.f;
        QVERIFY(w.activate());
        FileDialogMediaPicker picker;
        // Empty until the pick ends, which tells a pick still running from a cancelled one, whose
        // list is present but has no files.
        std::optional<QList<PickedFile>> result;
        // The lambda has a name because its captures live in the closure object, which must
        // outlast the coroutine; called as a temporary, it would leave the resumed coroutine with
        // dangling references.
        auto run = [&]() -> QCoro::Task<void> { result = co_await picker.pickImages(); };
        auto task = run();
        QFileDialog *chooser = w.chooser();
        QVERIFY(chooser);
        QCOMPARE(chooser->fileMode(), QFileDialog::ExistingFiles);
        QCOMPARE(chooser->nameFilters(), FileDialogMediaPicker::imageFilters());
        if (cancel) {
            tap(findButton(QStringLiteral("Cancel"), chooser));
        } else {
            // Set before typing, since the bare names entered below are looked up in the chooser's
            // current folder.
            chooser->setDirectory(dir.path());
            auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            // With several files, the name box takes each name in its own quotes.
            typeInto(name, QStringLiteral("\"a.png\" \"b.jpg\""));
            pressEnter(name);
        }
        QVERIFY(f.waitUntil([&] { return result.has_value(); }));
        // The chooser must be gone from the overlay by the time the result arrives, whether files
        // were chosen or not.
        QCOMPARE(f.overlay(), nullptr);
        if (cancel) {
            QVERIFY(result->isEmpty());
        } else {
            // Already in sorted order, to match the sorted result: the order in which the chooser
            // returns files is not part of the check.
            QStringList expected{QFileInfo(dir.filePath(QStringLiteral("a.png"))).canonicalFilePath(),
                                 QFileInfo(dir.filePath(QStringLiteral("b.jpg"))).canonicalFilePath()};
            QStringList got = canonical(*result);
            got.sort();
            QCOMPARE(got, expected);
            for (const PickedFile &p : *result) QVERIFY(!p.name.contains(QLatin1Char('/')));
        }
    }

    void oneFileInTheWindow() {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("family.ics")), "BEGIN:VCALENDAR");
        ChooserWindow w;
        testsupport::ScreenFixture &f = w.f;
        QVERIFY(w.activate());
        FileDialogMediaPicker picker;
        // The outer optional says whether the pick has ended, the inner one whether it gave a
        // file; a cancelled pick is a set outer with an empty inner.
        std::optional<std::optional<PickedFile>> result;
        auto run = [&]() -> QCoro::Task<void> {
            // A local of the coroutine, so it lives in the coroutine's frame and stays valid while
            // the pick is suspended.
            QStringList extensions{QStringLiteral("ics")};
            result = co_await picker.pickFile(extensions);
        };
        auto task = run();
        QFileDialog *chooser = w.chooser();
        QVERIFY(chooser);
        QCOMPARE(chooser->fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(chooser->nameFilters(), FileDialogMediaPicker::fileFilters({QStringLiteral("ics")}));
        chooser->setDirectory(dir.path());
        auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        typeInto(name, QStringLiteral("family.ics"));
        pressEnter(name);
        QVERIFY(f.waitUntil([&] { return result.has_value(); }));
        QVERIFY(result->has_value());
        QCOMPARE((*result)->name, QStringLiteral("family.ics"));
        QCOMPARE((*result)->readAll(), QByteArray("BEGIN:VCALENDAR"));
    }

    // The photo chooser opens on a folder that is there -- the pictures folder, else (a
    // home without one) the home folder -- with nothing in its name box.
    void photoChooserOpensOnAFolderThatExists_data() {
        QTest::addColumn<bool>("withPictures");
        QTest::newRow("home without a pictures folder") << false;
        QTest::newRow("home with a pictures folder") << true;
    }
    void photoChooserOpensOnAFolderThatExists() {
        QFETCH(bool, withPictures);
        const QDir home = QDir::home();
        // Must come before any removal: the Pictures folder under this home is deleted with all
        // its contents, so the test stops here unless the home is a test one.
        QVERIFY2(testsupport::isInTestHome(home.path()), qPrintable(home.path()));
        const QString pictures = home.filePath(QStringLiteral("Pictures"));
        // Makes sure the folder created and removed here is the one Qt reports as the pictures
        // location; otherwise the two rows would not differ for the picker.
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), pictures);
        // Runs on every way out, including the early return of a failed check, so no folder is
        // left for later tests.
        const auto removePictures = qScopeGuard([pictures] { QDir(pictures).removeRecursively(); });
        // Clears what an earlier run may have left, so the row without pictures really starts
        // without the folder.
        QDir(pictures).removeRecursively();
        if (withPictures) QVERIFY(home.mkpath(QStringLiteral("Pictures")));
        ChooserWindow w;
        testsupport::ScreenFixture &f = w.f;
        QVERIFY(w.activate());
        FileDialogMediaPicker picker;
        std::optional<std::optional<PickedFile>> result;
        auto run = [&]() -> QCoro::Task<void> {
            result = co_await picker.pickImage(platform::media::PickSource::gallery);
        };
        auto task = run();
        QFileDialog *chooser = w.chooser();
        QVERIFY(chooser);
        const QString expected = withPictures ? pictures : home.path();
        QCOMPARE(QFileInfo(chooser->directory().absolutePath()).canonicalFilePath(),
                 QFileInfo(expected).canonicalFilePath());
        auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        QCOMPARE(name->text(), QString());
        // Cancelling ends the pick, so the coroutine finishes while the picker and result it
        // refers to still exist.
        tap(findButton(QStringLiteral("Cancel"), chooser));
        QVERIFY(f.waitUntil([&] { return result.has_value(); }));
        QVERIFY(!result->has_value());
    }

    // Answers are used up in the order queued, whichever kind of pick asks: two picks of images
    // take the first two, two picks of a file take the list and the failure, and the fifth finds
    // the queue empty.
    void scriptedAnswers() {
        TestMediaPicker picker;
        PickedFile one;
        one.path = QStringLiteral("/x/one.png");
        PickedFile two;
        two.path = QStringLiteral("/x/two.png");
        picker.enqueue(QList<PickedFile>{one, two});
        picker.enqueue(one);
        picker.enqueue(QList<PickedFile>{two, one});
        picker.enqueueFailure(QStringLiteral("Broken"));

        QCOMPARE(testsupport::runTask(picker.pickImages()).size(), 2);
        QCOMPARE(testsupport::runTask(picker.pickImages()).size(), 1); // a single file as a list of one
        const QStringList extensions{QStringLiteral("ged")};
        QCOMPARE(testsupport::runTask(picker.pickFile(extensions))->path, two.path); // a list's first file
        // The queued failure comes out of runTask as an exception; the flag proves it was thrown,
        // as a normal return would leave it false.
        bool failed = false;
        try {
            testsupport::runTask(picker.pickFile(extensions));
        } catch (const platform::media::MediaFailure &) {
            failed = true;
        }
        QVERIFY(failed);
        QVERIFY(testsupport::runTask(picker.pickImages()).isEmpty()); // none left: cancelled
        // Every pick is recorded, including the one that failed and the one with no answer left:
        // three of images and two of a file.
        QCOMPARE(picker.requests().size(), 5);
        // Index 2 is the third pick, the first to ask for a file.
        QVERIFY(picker.requests()[2].kind == TestMediaPicker::Kind::file);
        QCOMPARE(picker.requests()[2].extensions, extensions);
        QVERIFY(picker.requests()[0].kind == TestMediaPicker::Kind::images);
    }
};

QTEST_MAIN(TestMediaPickerModes)
#include "tst_media_picker.moc"
