// The picker's pick of several photos and of one file limited to some extensions: the
// in-window chooser offers only those names and gives every chosen file (or none when
// cancelled); the scripted picker answers a pick of several with a list and records
// what each pick offered.
#include "support/doubles/test_media_picker.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace testsupport::ui;
using platform::media::FileDialogMediaPicker;
using platform::media::PickedFile;
using platform::media::TestMediaPicker;

namespace {

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList canonical(const QList<PickedFile> &files) {
    QStringList out;
    for (const PickedFile &f : files) out << QFileInfo(f.path).canonicalFilePath();
    return out;
}

} // namespace

class TestMediaPickerModes : public QObject {
    Q_OBJECT

private slots:
    void fileFiltersOfferOnlyTheExtensions_data() {
        QTest::addColumn<QStringList>("extensions");
        QTest::addColumn<QString>("filter");
        QTest::newRow("calendar") << QStringList{"ics"} << "Files (*.ics *.ICS)";
        QTest::newRow("export") << QStringList{"zip", "json"} << "Files (*.zip *.json *.ZIP *.JSON)";
    }
    void fileFiltersOfferOnlyTheExtensions() {
        QFETCH(QStringList, extensions);
        QFETCH(QString, filter);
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
        testsupport::ScreenFixture f(testsupport::ScreenFixture::Options{.windowSize = QSize(1280, 720)});
        QWidget *window = f.window->root()->window();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        FileDialogMediaPicker picker;
        std::optional<QList<PickedFile>> result;
        auto run = [&]() -> QCoro::Task<void> { result = co_await picker.pickImages(); };
        auto task = run();
        QVERIFY(f.waitUntil([&] { return f.overlay() != nullptr; }));
        settle(50);
        auto *chooser = f.overlay()->findChild<QFileDialog *>();
        QVERIFY(chooser);
        QCOMPARE(chooser->fileMode(), QFileDialog::ExistingFiles);
        QCOMPARE(chooser->nameFilters(), FileDialogMediaPicker::imageFilters());
        if (cancel) {
            tap(findButton(QStringLiteral("Cancel"), chooser));
        } else {
            chooser->setDirectory(dir.path());
            auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            typeInto(name, QStringLiteral("\"a.png\" \"b.jpg\""));
            pressEnter(name);
        }
        QVERIFY(f.waitUntil([&] { return result.has_value(); }));
        QCOMPARE(f.overlay(), nullptr);
        if (cancel) {
            QVERIFY(result->isEmpty());
        } else {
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
        testsupport::ScreenFixture f(testsupport::ScreenFixture::Options{.windowSize = QSize(1280, 720)});
        QWidget *window = f.window->root()->window();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        FileDialogMediaPicker picker;
        std::optional<std::optional<PickedFile>> result;
        auto run = [&]() -> QCoro::Task<void> {
            QStringList extensions{QStringLiteral("ics")};
            result = co_await picker.pickFile(extensions);
        };
        auto task = run();
        QVERIFY(f.waitUntil([&] { return f.overlay() != nullptr; }));
        settle(50);
        auto *chooser = f.overlay()->findChild<QFileDialog *>();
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
        bool failed = false;
        try {
            testsupport::runTask(picker.pickFile(extensions));
        } catch (const platform::media::MediaFailure &) {
            failed = true;
        }
        QVERIFY(failed);
        QVERIFY(testsupport::runTask(picker.pickImages()).isEmpty()); // none left: cancelled
        QCOMPARE(picker.requests().size(), 5);
        QVERIFY(picker.requests()[2].kind == TestMediaPicker::Kind::file);
        QCOMPARE(picker.requests()[2].extensions, extensions);
        QVERIFY(picker.requests()[0].kind == TestMediaPicker::Kind::images);
    }
};

QTEST_MAIN(TestMediaPickerModes)
#include "tst_media_picker.moc"
