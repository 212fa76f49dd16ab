// The capsules tab and the capsule wizard: the two empty tabs, the four steps and what
// each offers, the lines of content, the release date and add window, the review, and
// sealing (the dialog, the stored record, the pause, a failed seal, a wizard closed
// while it seals); where the keyboard goes as steps change and dialogs close, and Back
// asking before it throws away what was entered.

#include "app/memories/kestrune_options.h"
#include "core/json_read.h"
#include "core/local_storage.h"
#include "kit/empty_view.h"
#include "kit/loading_body.h"
#include "kit/row_list.h"
#include "memories/capsule_seal.h"
#include "memories/screens/capsules_screen.h"
#include "platform/boxstore/box.h"
#include "platform/media/media_picker.h"
#include "platform/service_slot.h"
#include "platform/ui/date_picker.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "support/doubles/manual_ticks.h"
#include "support/doubles/recording_date_picker.h"
#include "support/doubles/test_media_picker.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

using platform::media::PickedFile;
using platform::media::PickSource;
using platform::media::ScopedManualTicks;
using platform::media::TestMediaPicker;
using platform::ui::RecordingDatePicker;
using testsupport::runTask;
using testsupport::ScreenFixture;
using namespace testsupport::ui;

namespace {

// The wizard pushed as the capsules tab pushes it, with the value it closes with.
struct Wizard {
    ScreenFixture f{testsupport::kestruneOptions()};
    ScopedManualTicks &ticks = f.hold<ScopedManualTicks>();
    platform::ScopedService<platform::media::MediaPicker, TestMediaPicker> &picker =
        f.hold<platform::ScopedService<platform::media::MediaPicker, TestMediaPicker>>();
    std::shared_ptr<RecordingDatePicker> dates = std::make_shared<RecordingDatePicker>();
    platform::ScopedService<platform::ui::DatePicker> &datesScope =
        f.hold<platform::ScopedService<platform::ui::DatePicker>>(dates);
    CreateCapsuleScreen *page = nullptr;
    std::shared_ptr<std::optional<QVariant>> result = std::make_shared<std::optional<QVariant>>();
    std::optional<QVariant> &closedWith = *result;

    Wizard() {
        f.signIn();
        page = new CreateCapsuleScreen;
        [](platform::ui::Navigator *navigator, QWidget *page,
           std::shared_ptr<std::optional<QVariant>> out) -> QCoro::Task<void> {
            *out = co_await platform::ui::push(navigator, page);
        }(f.navigator(), page, result);
        settle();
    }

    void next() { tap(page->continueButton(page->step())); }
    void typeMessage(const QString &text) { page->messageField()->setPlainText(text); }
    QStringList lineTitles() const {
        QStringList titles;
        for (const auto &entry : page->contents()) titles << entry.title;
        return titles;
    }
    QWidget *sealing() const { return f.navigator()->topOverlay(); }
    // Taps "Seal Capsule" on the last step and waits until the record is stored.
    void sealAndWaitForTheStore() {
        page->goTo(3);
        tap(page->continueButton(3));
        QVERIFY(f.waitUntil([] { return !LocalStorage::getCapsules().toArray().isEmpty(); }));
    }
    // Lets the pause after sealing pass.
    bool endThePause() {
        if (!f.waitUntil([&] { return ticks.latest() && ticks.latest()->isActive(); })) return false;
        ticks.advance(1, CreateCapsuleScreen::kSealPause);
        return true;
    }
};

// Stores a capsule with the members its row shows (no date chosen).
void storeCapsule(const QString &id, const QString &title, const QString &type, const QString &releaseType,
                  const QString &createdAt) {
    runTask(LocalStorage::addCapsule(QJsonObject{{"id", id},
                                                 {"title", title},
                                                 {"type", type},
                                                 {"release_type", releaseType},
                                                 {"release_date", QJsonValue::Null},
                                                 {"created_at", createdAt}}));
}

} // namespace

class CapsulesScreenTest : public QObject {
    Q_OBJECT

private slots:
    void tabsShowTheirEmptyStates();
    void newCapsuleOpensTheWizard();
    void stepsMoveWithoutChecks();
    void everyChoiceIconIsDrawn();
    void messages_data();
    void messages();
    void removingALine();
    void mediaRows_data();
    void mediaRows();
    void cancelledOrFailedPickAddsNothing();
    void releaseDateRowAndReview();
    void addWindowSlider();
    void reviewOfAnEmptyCapsule();
    void sealStoresTheDefaultRecordThenCloses();
    void sealKeepsTheMessagesWhole();
    void failedSealKeepsTheWizardOpen();
    void closingMidRequest();
    void mediaOverTheLimitIsRefused_data();
    void mediaOverTheLimitIsRefused();
    void anUnreadableFileIsSaid();
    void sealedCapsulesAreListedNewestFirst();
    void aMessageNotAddedJoinsAtTheReview();
    void theListIsReadOffTheUiThread();
    void aFailedReadOffersTryAgain();
    void closingMidRead();
    void closingTheWizardMidWrite();
    void aNewStepTakesTheKeyboard_data();
    void aNewStepTakesTheKeyboard();
    void aClosedDialogGivesTheKeyboardBack_data();
    void aClosedDialogGivesTheKeyboardBack();
    void backAsksBeforeItDiscardsWhatWasEntered_data();
    void backAsksBeforeItDiscardsWhatWasEntered();
};

void CapsulesScreenTest::tabsShowTheirEmptyStates() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *screen = f.open(new CapsulesScreen);
    QCOMPARE(screen->title(), QStringLiteral("Time Capsules"));
    QCOMPARE(screen->tabBar()->count(), 2);
    QCOMPARE(screen->tabBar()->tabText(0), QStringLiteral("My Capsules"));
    QCOMPARE(screen->tabBar()->tabText(1), QStringLiteral("Received"));
    QVERIFY(f.waitUntil([&] { return isShown(findLabel("Seal a moment in time", screen)); }));
    QVERIFY(isShown(findLabel("Create a time capsule for your future self or loved ones", screen)));
    screen->tabBar()->setCurrentIndex(1);
    QVERIFY(f.waitUntil([&] { return isShown(findLabel("No capsules received yet", screen)); }));
    QVERIFY(isShown(findLabel("When someone sends you a capsule, it will appear here", screen)));
    QVERIFY(!isShown(screen->emptyView(0)));
    QVERIFY(screen->made().isEmpty() && screen->received().isEmpty());
}

void CapsulesScreenTest::newCapsuleOpensTheWizard() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    auto *screen = f.open(new CapsulesScreen);
    QCOMPARE(screen->newCapsuleButton()->text(), QStringLiteral("New Capsule"));
    tap(screen->newCapsuleButton());
    QVERIFY(f.waitUntil([&] { return f.top<CreateCapsuleScreen>() != nullptr; }));
    QCOMPARE(f.top<CreateCapsuleScreen>()->title(), QStringLiteral("Create Time Capsule"));
    f.navigator()->pop();
    QVERIFY(f.waitUntil([&] { return f.top<CapsulesScreen>() == screen; }));
    // Nothing reloads or lists the stored capsules.
    QVERIFY(isShown(findLabel("Seal a moment in time", screen)));
}

void CapsulesScreenTest::stepsMoveWithoutChecks() {
    Wizard w;
    QCOMPARE(w.page->step(), 0);
    QCOMPARE(w.page->stepSubtitle(0)->text(), QStringLiteral("Personal"));
    QCOMPARE(w.page->stepSubtitle(1)->text(), QStringLiteral("0 items added"));
    QCOMPARE(w.page->stepSubtitle(2)->text(), QStringLiteral("Date & Time"));
    QVERIFY(w.page->findChild<QRadioButton *>("choice_personal")->isChecked());
    QVERIFY(!w.page->backButton(0));
    QVERIFY(isShown(w.page->stepBody(0)) && !isShown(w.page->stepBody(1)));

    tap(w.page->findChild<QRadioButton *>("choice_milestone"));
    QCOMPARE(w.page->kind(), QStringLiteral("milestone"));
    QCOMPARE(w.page->stepSubtitle(0)->text(), QStringLiteral("Milestone"));

    for (int step = 1; step <= 3; ++step) {
        w.next(); // an empty title holds nothing up
        QCOMPARE(w.page->step(), step);
        QVERIFY(isShown(w.page->stepBody(step)) && !isShown(w.page->stepBody(step - 1)));
        QCOMPARE(w.page->backButton(step)->text(), QStringLiteral("Back"));
    }
    QCOMPARE(w.page->continueButton(3)->text(), QStringLiteral("Seal Capsule"));
    tap(w.page->backButton(3));
    QCOMPARE(w.page->step(), 2);
}

void CapsulesScreenTest::everyChoiceIconIsDrawn() {
    for (const auto *choices : {&capsules::capsuleKinds(), &capsules::releaseKinds()})
        for (const capsules::Choice &choice : *choices)
            QVERIFY2(platform::ui::hasIcon(choice.icon), qPrintable(choice.icon));
}

void CapsulesScreenTest::messages_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("titles");
    const QString forty = QString(40, QLatin1Char('m'));
    QTest::newRow("40 characters") << forty << QStringList{forty};
    QTest::newRow("41 characters") << forty + "!" << QStringList{forty + "..."};
    QTest::newRow("blanks only") << "  " << QStringList{"  "};
    QTest::newRow("empty: nothing") << "" << QStringList{};
}

void CapsulesScreenTest::messages() {
    QFETCH(QString, message);
    QFETCH(QStringList, titles);
    Wizard w;
    w.page->goTo(1);
    w.typeMessage(message);
    tap(w.page->addMessageButton());
    QCOMPARE(w.lineTitles(), titles);
    QCOMPARE(w.page->messageField()->toPlainText(), QString()); // cleared after adding
    QCOMPARE(w.page->stepSubtitle(1)->text(), QString::number(titles.size()) + " items added");
    for (const QString &title : titles) QVERIFY(isShown(findLabel(title, w.page)));
}

void CapsulesScreenTest::removingALine() {
    Wizard w;
    w.page->goTo(1);
    for (const QString m : {"first", "second", "third"}) {
        w.typeMessage(m);
        tap(w.page->addMessageButton());
    }
    QList<QWidget *> removes;
    for (QWidget *b : shownWidgets<QWidget>(w.page))
        if (b->objectName() == "removeLine") removes << b;
    QCOMPARE(removes.size(), 3);
    tap(removes.at(1));
    QCOMPARE(w.lineTitles(), (QStringList{"first", "third"}));
}

void CapsulesScreenTest::mediaRows_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("kind"); // TestMediaPicker::Kind
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("limit"); // seconds; 0: none
    QTest::addColumn<QString>("type");
    using K = TestMediaPicker::Kind;
    QTest::newRow("take photo") << "Take Photo" << int(K::image) << int(PickSource::camera) << 0 << "photo";
    QTest::newRow("gallery photo") << "Choose from Gallery" << int(K::image) << int(PickSource::gallery) << 0
                                   << "photo";
    QTest::newRow("record video") << "Record Video" << int(K::video) << int(PickSource::camera) << 180 << "video";
    QTest::newRow("gallery video") << "Choose Video from Gallery" << int(K::video) << int(PickSource::gallery) << 0
                                   << "video";
}

void CapsulesScreenTest::mediaRows() {
    QFETCH(QString, row);
    QFETCH(int, kind);
    QFETCH(int, source);
    QFETCH(int, limit);
    QFETCH(QString, type);
    Wizard w;
    PickedFile file;
    file.name = "lake.media";
    file.mimeType = "application/octet-stream";
    file.content = QByteArray("media-bytes");
    w.picker->enqueue(file);
    w.page->goTo(1);
    tap(w.page->mediaButton());
    QVERIFY(w.f.waitUntil([&] { return findButton(row, w.sealing()) != nullptr; }));
    tap(findButton(row, w.sealing()));
    QVERIFY(w.f.waitUntil([&] { return w.page->contents().size() == 1; }));
    QVERIFY(!w.f.navigator()->topOverlay()); // the sheet closed first
    const TestMediaPicker::Request asked = w.picker->requests().value(0);
    QCOMPARE(int(asked.kind), kind);
    QCOMPARE(int(asked.source), source);
    QCOMPARE(asked.maxDuration.value_or(std::chrono::seconds(0)).count(), limit);
    if (asked.kind == TestMediaPicker::Kind::image) QCOMPARE(asked.imageQuality, std::optional<int>(85));
    const capsules::ContentEntry line = w.page->contents().first();
    QCOMPARE(line.type, type);
    QCOMPARE(line.title, QStringLiteral("lake.media"));
    QCOMPARE(line.data, QByteArray("media-bytes"));
}

void CapsulesScreenTest::cancelledOrFailedPickAddsNothing() {
    Wizard w;
    w.picker->enqueueCancel();
    w.picker->enqueueFailure("This desktop has no camera");
    w.page->goTo(1);
    for (int i = 0; i < 2; ++i) {
        tap(w.page->mediaButton());
        QVERIFY(w.f.waitUntil([&] { return findButton("Take Photo", w.sealing()) != nullptr; }));
        tap(findButton("Take Photo", w.sealing()));
        QVERIFY(w.f.waitUntil([&] { return w.picker->requests().size() == i + 1; }));
    }
    QVERIFY(w.page->contents().isEmpty());
    QCOMPARE(w.f.snackBars(), QStringList{}); // a picker that cannot serve is not reported
    // A pick that brings a file is added, alone: the two before added nothing.
    PickedFile photo;
    photo.name = "kept.jpg";
    photo.content = QByteArray("jpeg-bytes");
    w.picker->enqueue(photo);
    tap(w.page->mediaButton());
    QVERIFY(w.f.waitUntil([&] { return findButton("Take Photo", w.sealing()) != nullptr; }));
    tap(findButton("Take Photo", w.sealing()));
    QVERIFY(w.f.waitUntil([&] { return !w.page->contents().isEmpty(); }));
    QCOMPARE(w.lineTitles(), QStringList{"kept.jpg"});
    QCOMPARE(w.f.snackBars(), QStringList{});
}

void CapsulesScreenTest::releaseDateRowAndReview() {
    Wizard w;
    w.page->goTo(2);
    QVERIFY(isShown(w.page->dateRow()));
    QVERIFY(isShown(findButton("Select release date", w.page)));
    w.dates->answer(QDate(2031, 3, 5));
    tap(w.page->dateRow()->findChild<QAbstractButton *>("releaseDate"));
    QVERIFY(w.f.waitUntil([&] { return w.page->releaseDate().has_value(); }));
    const RecordingDatePicker::Request asked = w.dates->requests().value(0);
    const QDateTime now = QDateTime::currentDateTime();
    QCOMPARE(asked.first, now.addSecs(24 * 3600).date());
    QCOMPARE(asked.initial, now.addDays(365).date());
    QCOMPARE(asked.last, QDate(2100, 1, 1));
    // The day as every date of the application reads: "Mar 5, 2031".
    const QString day = friendlyDate(QStringLiteral("2031-03-05"));
    QCOMPARE(day, QStringLiteral("Mar 5, 2031"));
    QVERIFY(isShown(findButton(day, w.page)));

    // A dismissed picker changes nothing.
    tap(w.page->dateRow()->findChild<QAbstractButton *>("releaseDate"));
    QVERIFY(w.f.waitUntil([&] { return w.dates->requests().size() == 2; }));
    settle(30);
    QCOMPARE(w.page->releaseDate(), std::optional<QDate>(QDate(2031, 3, 5)));

    tap(w.page->findChild<QRadioButton *>("choice_consensus"));
    QCOMPARE(w.page->stepSubtitle(2)->text(), QStringLiteral("Group Vote"));
    QVERIFY(!isShown(w.page->dateRow()));
    QCOMPARE(w.page->reviewRows(), (QStringList{"Type: Personal", "Contents: 0 items", "Release: Group Vote",
                                                "Opens: " + day, "Add window: 7 days"}));
    QCOMPARE(w.page->draft().releaseDate, std::optional<QDate>(QDate(2031, 3, 5)));
}

void CapsulesScreenTest::addWindowSlider() {
    Wizard w;
    w.page->goTo(2);
    QCOMPARE(w.page->addWindowDays(), 7);
    QCOMPARE(w.page->addWindowSlider()->value(), 7);
    QVERIFY(isShown(findLabel("7 days", w.page)));
    QCOMPARE(w.page->addWindowLine()->text(), QStringLiteral("You can add more content for 7 days after sealing"));
    w.page->addWindowSlider()->setValue(12); // rounded to the nearest step of 5
    QCOMPARE(w.page->addWindowDays(), 10);
    QCOMPARE(w.page->addWindowSlider()->value(), 10);
    QCOMPARE(w.page->addWindowLine()->text(), QStringLiteral("You can add more content for 10 days after sealing"));
    w.page->addWindowSlider()->setValue(30);
    QCOMPARE(w.page->addWindowDays(), 30);
}

void CapsulesScreenTest::reviewOfAnEmptyCapsule() {
    Wizard w;
    w.page->goTo(1);
    w.typeMessage("one line");
    tap(w.page->addMessageButton());
    w.page->goTo(3);
    QCOMPARE(w.page->reviewTitle()->text(), QStringLiteral("Untitled Capsule"));
    QCOMPARE(w.page->reviewRows(),
             (QStringList{"Type: Personal", "Contents: 1 items", "Release: Date & Time", "Add window: 7 days"}));
    QVERIFY(isShown(findLabel(
        "Once sealed, contents are encrypted and cannot be viewed until release conditions are met.", w.page)));
    w.page->titleField()->setText("Letter to 2030 Me");
    QCOMPARE(w.page->reviewTitle()->text(), QStringLiteral("Letter to 2030 Me"));
}

void CapsulesScreenTest::sealStoresTheDefaultRecordThenCloses() {
    Wizard w;
    runTask(LocalStorage::addCapsule(QJsonObject{{"id", "earlier"}}));
    w.page->goTo(3);
    tap(w.page->continueButton(3));
    QVERIFY(w.f.waitUntil([] { return LocalStorage::getCapsules().toArray().size() == 2; }));
    // The dialog stays for the pause; the wizard is still open under it.
    QVERIFY(w.sealing());
    QVERIFY(findLabel("Encrypting and sealing...", w.sealing()));
    QVERIFY(findLabel("Your memories are being locked away safely.", w.sealing()));
    tapOutsideOverlay(w.f.navigator());
    settle(30);
    QVERIFY(w.sealing()); // a tap outside does not close it
    QVERIFY(!w.closedWith);

    const QJsonObject record = LocalStorage::getCapsules().toArray().at(0).toObject();
    QCOMPARE(record.value("type"), QJsonValue("personal"));
    QCOMPARE(record.value("release_type"), QJsonValue("temporal"));
    QCOMPARE(record.value("release_date"), QJsonValue(QJsonValue::Null));
    QCOMPARE(record.value("add_window_days"), QJsonValue(7));
    QCOMPARE(record.value("status"), QJsonValue("sealed"));
    QCOMPARE(LocalStorage::getCapsules().toArray().at(1).toObject().value("id"), QJsonValue("earlier"));
    QCOMPARE(runTask(capsules::openContents(record)), QJsonArray{});

    QVERIFY(w.endThePause());
    QVERIFY(w.f.waitUntil([&] { return w.closedWith.has_value(); }));
    QCOMPARE(*w.closedWith, QVariant(true));
    QVERIFY(!w.f.navigator()->topOverlay());
    QVERIFY(w.f.waitUntil([&] { return w.f.snackBars() == QStringList{"Capsule sealed! The countdown has begun."}; }));
}

void CapsulesScreenTest::sealKeepsTheMessagesWhole() {
    Wizard w;
    const QString letter = QStringLiteral("Dear future me, remember the night the power went out and we sang.");
    w.page->titleField()->setText("Winter");
    w.page->goTo(1);
    w.typeMessage(letter);
    tap(w.page->addMessageButton());
    w.sealAndWaitForTheStore();
    const QJsonObject record = LocalStorage::getCapsules().toArray().at(0).toObject();
    QCOMPARE(record.value("title"), QJsonValue("Winter"));
    QVERIFY(!QJsonDocument(record).toJson().contains("Dear future me"));
    const QJsonArray lines = runTask(capsules::openContents(record));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0).toObject().value("title"), QJsonValue(letter.left(40) + "..."));
    QCOMPARE(lines.at(0).toObject().value("text"), QJsonValue(letter));
    QVERIFY(w.endThePause());
    QVERIFY(w.f.waitUntil([&] { return w.closedWith.has_value(); }));
}

void CapsulesScreenTest::failedSealKeepsTheWizardOpen() {
    Wizard w;
    w.f.app->secureStore->setFailing(true);
    w.page->titleField()->setText("Kept");
    w.page->goTo(3);
    tap(w.page->continueButton(3));
    QVERIFY(w.f.waitUntil([&] { return !w.f.snackBars().isEmpty(); }));
    QCOMPARE(w.f.snackBars(), QStringList{"The capsule could not be sealed. The secure store is unavailable"});
    QVERIFY(w.f.waitUntil([&] { return !w.f.navigator()->topOverlay(); })); // the dialog closed
    QVERIFY(!w.closedWith);
    QCOMPARE(w.f.top<CreateCapsuleScreen>(), w.page);
    QCOMPARE(w.page->titleField()->text(), QStringLiteral("Kept"));
    QVERIFY(w.page->hasUnsealedWork()); // unsealed again: leaving asks first
    QCOMPARE(LocalStorage::getCapsules().toArray(), QJsonArray{});
    QVERIFY(!w.ticks.latest()); // no pause after a failure
}

void CapsulesScreenTest::closingMidRequest() {
    Wizard w;
    w.page->goTo(3);
    QCoro::Task<bool> sealing = w.page->sealCapsule(); // as "Seal Capsule" does
    QVERIFY(w.f.waitUntil([] { return !LocalStorage::getCapsules().toArray().isEmpty(); }));
    QPointer<CreateCapsuleScreen> page(w.page);
    w.f.closeScreens();
    QVERIFY(w.f.waitUntil([&] { return page.isNull(); }));
    QVERIFY(w.f.waitUntil([&] { return sealing.isReady(); })); // the seal's step has ended
    // The pause went with the wizard: nothing waits for its tick (a step left waiting
    // would never end, and would be lost with the process).
    QVERIFY(!w.ticks.latest());
    QCOMPARE(w.f.snackBars(), QStringList{});
    QCOMPARE(LocalStorage::getCapsules().toArray().size(), 1); // what was sealed stays sealed
}

void CapsulesScreenTest::mediaOverTheLimitIsRefused_data() {
    QTest::addColumn<qint64>("held"); // bytes of photos already in the capsule
    QTest::addColumn<qint64>("size"); // bytes of the picked file
    QTest::addColumn<QString>("reason");
    QTest::newRow("a file over 25 MB") << qint64(0) << capsules::kMaxFileBytes + 1
                                       << "\u201cbig.mov\u201d is too large for a capsule (26 MB). A photo or video "
                                          "may have up to 25 MB.";
    QTest::newRow("a capsule over 50 MB")
        << qint64(40) * 1024 * 1024 << qint64(11) * 1024 * 1024
        << "\u201cbig.mov\u201d does not fit in this capsule. The photos and videos of a capsule may have up to 50 "
           "MB together; 40 MB are in it already.";
}

// A file over the limits is refused with the reason, before it is read, and the capsule
// keeps what it had.
void CapsulesScreenTest::mediaOverTheLimitIsRefused() {
    QFETCH(qint64, held);
    QFETCH(qint64, size);
    QFETCH(QString, reason);
    Wizard w;
    for (qint64 left = held; left > 0; left -= 20 * 1024 * 1024) { // photos of 20 MB at most
        PickedFile photo;
        photo.name = "held.jpg";
        photo.content = QByteArray(std::min<qint64>(left, 20 * 1024 * 1024), 'x');
        w.picker->enqueue(photo);
        QVERIFY(runTask(w.page->pickMedia(1)));
    }
    const qsizetype lines = w.page->contents().size();
    QTemporaryDir dir;
    QFile big(dir.filePath("big.mov"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(size)); // sparse: nothing is written
    big.close();
    w.picker->enqueue(PickedFile::fromPath(big.fileName()));
    w.page->pickMedia(3);
    QVERIFY(w.f.waitUntil([&] { return !w.f.snackBars().isEmpty(); }));
    QCOMPARE(w.f.snackBars(), QStringList{reason});
    QCOMPARE(w.page->contents().size(), lines);
}

// A file that cannot be read (read on a worker thread) is said; nothing is added.
void CapsulesScreenTest::anUnreadableFileIsSaid() {
    Wizard w;
    w.picker->enqueue(PickedFile::fromPath(QStringLiteral("/nowhere/gone.mov")));
    QVERIFY(!runTask(w.page->pickMedia(3)));
    QVERIFY(w.f.waitUntil([&] { return !w.f.snackBars().isEmpty(); }));
    QVERIFY(w.page->contents().isEmpty());
}

// "My Capsules" lists the capsules stored on this device, newest first, and a capsule
// sealed in the wizard shows there once the wizard closed.
void CapsulesScreenTest::sealedCapsulesAreListedNewestFirst() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    ScopedManualTicks &ticks = f.hold<ScopedManualTicks>();
    auto dates = std::make_shared<RecordingDatePicker>();
    f.hold<platform::ScopedService<platform::ui::DatePicker>>(dates);
    f.signIn();
    storeCapsule("older", "", "family", "consensus", "2024-01-02T10:00:00.000");
    auto *screen = f.open(new CapsulesScreen);
    QVERIFY(f.waitUntil([&] {
        return rowTitles(screen->madeList(), QStringLiteral("capsuleRow")) == QStringList{"Untitled Capsule"};
    }));
    QCOMPARE(screen->madeList()->row(0).subtitle, QStringLiteral("Family \u00b7 Group Vote"));
    QVERIFY(!isShown(screen->emptyView(0)));

    tap(screen->newCapsuleButton());
    QVERIFY(f.waitUntil([&] { return f.top<CreateCapsuleScreen>() != nullptr; }));
    auto *wizard = f.top<CreateCapsuleScreen>();
    wizard->titleField()->setText("Letter to 2030 Me");
    wizard->goTo(2);
    dates->answer(QDate(2031, 3, 5));
    runTask(wizard->pickDate());
    wizard->goTo(3);
    tap(wizard->continueButton(3));
    QVERIFY(f.waitUntil([] { return LocalStorage::getCapsules().size() == 2; }));
    QVERIFY(f.waitUntil([&] { return ticks.latest() && ticks.latest()->isActive(); }));
    ticks.advance(1, CreateCapsuleScreen::kSealPause);
    QVERIFY(f.waitUntil([&] { return f.top<CapsulesScreen>() == screen; }));
    QVERIFY(f.waitUntil([&] {
        return rowTitles(screen->madeList(), QStringLiteral("capsuleRow")) ==
               QStringList({"Letter to 2030 Me", "Untitled Capsule"});
    }));
    QCOMPARE(screen->madeList()->row(0).subtitle, QStringLiteral("Personal \u00b7 Opens Mar 5, 2031"));
}

// A message typed in "Add Content" but not added is not dropped: it is in the review
// and in the sealed capsule.
void CapsulesScreenTest::aMessageNotAddedJoinsAtTheReview() {
    Wizard w;
    w.page->goTo(1);
    w.typeMessage("Dear future me, keep the garden.");
    w.next();
    QCOMPARE(w.page->step(), 2);
    w.next();
    QCOMPARE(w.page->step(), 3);
    QCOMPARE(w.lineTitles(), QStringList{"Dear future me, keep the garden."});
    QVERIFY(w.page->reviewRows().contains("Contents: 1 items"));
    QCOMPARE(w.page->messageField()->toPlainText(), QString());
    tap(w.page->continueButton(3));
    QVERIFY(w.f.waitUntil([] { return !LocalStorage::getCapsules().isEmpty(); }));
    const QJsonArray lines = runTask(capsules::openContents(LocalStorage::getCapsules().toArray().at(0).toObject()));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0).toObject().value("text"), QJsonValue("Dear future me, keep the garden."));
    QVERIFY(w.endThePause()); // the sealing step ends, as a person's would
}

// The stored list is read on the capsule queue: until it is read, the screen shows the
// spinner (neither the empty view nor a list), then the list.
void CapsulesScreenTest::theListIsReadOffTheUiThread() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    storeCapsule("c1", "Kept for later", "personal", "event", "2025-01-02T10:00:00.000");
    WorkerQueue::Hold hold = LocalStorage::holdCapsuleJobsForTests();
    // Until the queue takes up the hold's own job, that job counts among the waiting.
    QVERIFY(f.waitUntil([&] { return hold.waiting() == 0; }));
    auto *screen = f.open(new CapsulesScreen);
    QCOMPARE(hold.waiting(), 1); // the read, given when the screen was made
    settle(30);
    QVERIFY(screen->isLoading());
    QCOMPARE(screen->loadingBody()->view(), LoadingBody::View::Spinner);
    QVERIFY(!isShown(screen->emptyView(0)) && !isShown(screen->madeList()));
    hold.release();
    QVERIFY(f.waitUntil(
        [&] { return rowTitles(screen->madeList(), QStringLiteral("capsuleRow")) == QStringList{"Kept for later"}; }));
    QVERIFY(!screen->isLoading());
    QCOMPARE(screen->loadingBody()->view(), LoadingBody::View::Content);
    QCOMPARE(screen->madeList()->row(0).subtitle, QStringLiteral("Personal \u00b7 Life Event"));
}

namespace {
// Replaces the signed-in person's stored capsule list with `json` (the store closed and
// opened again).
void plantCapsules(ScreenFixture &f, const QString &json) {
    const QString boxes = LocalStorage::accountFolder();
    LocalStorage::resetForTests();
    platform::boxstore::Box::open(boxes, QStringLiteral("capsules"))
        ->put(QStringLiteral("list"), platform::boxstore::BoxValue::text(json));
    runTask(LocalStorage::init(f.app->folder.path()));
}
} // namespace

// A list that cannot be read shows the failure with "Try again" (not an empty list);
// "Try again" reads it again.
void CapsulesScreenTest::aFailedReadOffersTryAgain() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    plantCapsules(f, QStringLiteral(R"({"id":"not a list"})"));
    auto *screen = f.open(new CapsulesScreen);
    QVERIFY(f.waitUntil([&] { return screen->loadingBody()->view() == LoadingBody::View::Failure; }));
    QVERIFY2(screen->loadingBody()->failureLabel()->text().contains("is not a JSON array"),
             qPrintable(screen->loadingBody()->failureLabel()->text()));
    QVERIFY(!isShown(screen->emptyView(0)));
    QCOMPARE(f.snackBars(), QStringList{});

    plantCapsules(
        f, QStringLiteral(R"([{"id":"c1","title":"Mended","type":"family","created_at":"2025-01-02T10:00:00.000"}])"));
    tap(screen->loadingBody()->retryButton());
    QVERIFY(f.waitUntil(
        [&] { return rowTitles(screen->madeList(), QStringLiteral("capsuleRow")) == QStringList{"Mended"}; }));
    QCOMPARE(screen->loadingBody()->view(), LoadingBody::View::Content);
}

// The screen closed while its list is read: the read ends on its own and its result is
// dropped; nothing reaches the gone screen.
void CapsulesScreenTest::closingMidRead() {
    ScreenFixture f(testsupport::kestruneOptions());
    f.signIn();
    runTask(LocalStorage::addCapsule(QJsonObject{{"id", "c1"}, {"title", "Kept"}}));
    WorkerQueue::Hold hold = LocalStorage::holdCapsuleJobsForTests();
    // Until the queue takes up the hold's own job, that job counts among the waiting.
    QVERIFY(f.waitUntil([&] { return hold.waiting() == 0; }));
    QPointer<CapsulesScreen> screen = f.open(new CapsulesScreen);
    QCOMPARE(hold.waiting(), 1);
    f.closeScreens();
    QVERIFY(f.waitUntil([&] { return screen.isNull(); }));
    hold.release();
    QVERIFY(f.waitUntil([&] { return hold.waiting() == 0; }));
    // A read given after the screen's, on the same queue, comes back after it.
    QCoro::Task<int> behind =
        LocalStorage::readCapsules<int>([](const platform::http::JsonBodyList &list) { return int(list.size()); });
    QVERIFY(f.waitUntil([&] { return behind.isReady(); }));
    QCOMPARE(f.snackBars(), QStringList{});
    QCOMPARE(LocalStorage::getCapsules().size(), 1);
}

// The wizard closed while the seal's write waits its turn on the capsule queue: the
// write is not dropped; the capsule is stored, and nothing is said on the gone wizard.
void CapsulesScreenTest::closingTheWizardMidWrite() {
    Wizard w;
    w.page->titleField()->setText("Sealed all the same");
    WorkerQueue::Hold hold = LocalStorage::holdCapsuleJobsForTests();
    // Until the queue takes up the hold's own job, that job counts among the waiting.
    QVERIFY(w.f.waitUntil([&] { return hold.waiting() == 0; }));
    w.page->goTo(3);
    QCoro::Task<bool> sealing = w.page->sealCapsule(); // as "Seal Capsule" does
    // Encrypted and its key kept, the record waits for the queue; the dialog is up
    // meanwhile and the window goes on.
    QVERIFY(w.f.waitUntil([&] { return hold.waiting() == 1; }));
    QVERIFY(w.sealing());
    QVERIFY(findLabel("Encrypting and sealing...", w.sealing()));
    QVERIFY(!w.page->hasUnsealedWork()); // the seal keeps it: closing now asks nothing
    QPointer<CreateCapsuleScreen> page(w.page);
    w.f.closeScreens();
    QVERIFY(w.f.waitUntil([&] { return page.isNull(); }));
    hold.release();
    const platform::http::JsonBodyList stored = LocalStorage::getCapsules();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.values().at(0).body()->value("title"), QJsonValue("Sealed all the same"));
    // The seal's step has ended, and started no pause for a gone wizard.
    QVERIFY(w.f.waitUntil([&] { return sealing.isReady(); }));
    QVERIFY(!w.ticks.latest());
    QCOMPARE(w.f.snackBars(), QStringList{});
    QVERIFY(!w.closedWith.has_value() || *w.closedWith != QVariant(true));
}

// The keyboard after "Continue" or "Back": in the new step's first field, else on its
// main button, never on the app bar's back arrow (which took it when the old step's
// button hid: "Hi there" then closed the wizard at the space and lost its title).
void CapsulesScreenTest::aNewStepTakesTheKeyboard_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("press"); // the step's "Continue" or "Back"
    QTest::addColumn<QString>("lands"); // "message", "title", "continue"
    QTest::newRow("Continue to Add Content") << 0 << "Continue"
                                             << "message";
    QTest::newRow("Back to Capsule Type") << 1 << "Back"
                                          << "title";
    QTest::newRow("Continue to Release Conditions: its Continue") << 1 << "Continue"
                                                                  << "continue";
}

void CapsulesScreenTest::aNewStepTakesTheKeyboard() {
    QFETCH(int, from);
    QFETCH(QString, press);
    QFETCH(QString, lands);
    Wizard w;
    typeInto(w.page->titleField()->lineEdit(), "Summer");
    for (int step = 0; step < from; ++step) w.next();
    QCOMPARE(w.page->step(), from);
    tap(press == "Continue" ? w.page->continueButton(from) : w.page->backButton(from));
    const int to = press == "Continue" ? from + 1 : from - 1;
    QCOMPARE(w.page->step(), to);
    QWidget *expected = lands == "message" ? static_cast<QWidget *>(w.page->messageField())
                        : lands == "title" ? static_cast<QWidget *>(w.page->titleField()->lineEdit())
                                           : static_cast<QWidget *>(w.page->continueButton(to));
    QCOMPARE(QApplication::focusWidget(), expected);

    typeAtFocus(w.page, "Hi there");
    settle();
    QCOMPARE(w.f.top<CreateCapsuleScreen>(), w.page);
    QVERIFY(!w.f.overlay());
    if (lands == "message") {
        QCOMPARE(w.page->messageField()->toPlainText(), QStringLiteral("Hi there"));
        QCOMPARE(w.page->titleField()->text(), QStringLiteral("Summer"));
    } else if (lands == "title") {
        QCOMPARE(w.page->titleField()->text(), QStringLiteral("SummerHi there"));
    } else {
        // The space pressed "Continue": the review, with "Seal Capsule" under the keyboard.
        QCOMPARE(w.page->step(), to + 1);
        QCOMPARE(QApplication::focusWidget(), w.page->continueButton(to + 1));
        QCOMPARE(w.page->titleField()->text(), QStringLiteral("Summer"));
    }
}

// The keyboard after a dialog or sheet of the wizard closes: back on the control that
// opened it, so that a space presses that control again (not the back arrow, which
// closed the wizard and lost its title).
void CapsulesScreenTest::aClosedDialogGivesTheKeyboardBack_data() {
    QTest::addColumn<QString>("route");
    QTest::newRow("date picked") << "date ok";
    QTest::newRow("date picker dismissed") << "date escape";
    QTest::newRow("media sheet dismissed") << "media";
    QTest::newRow("sealing failed") << "seal";
}

void CapsulesScreenTest::aClosedDialogGivesTheKeyboardBack() {
    QFETCH(QString, route);
    Wizard w;
    // The date picker of the desktop: a dialog in the window, which hides itself first.
    platform::ScopedService<platform::ui::DatePicker> realDates(std::make_shared<platform::ui::DesktopDatePicker>());
    if (route == "seal") w.f.app->secureStore->setFailing(true);
    typeInto(w.page->titleField()->lineEdit(), "Summer");
    QWidget *opener = nullptr;
    if (route.startsWith("date")) {
        w.page->goTo(2);
        opener = w.page->dateRow()->findChild<QAbstractButton *>("releaseDate");
    } else if (route == "media") {
        w.page->goTo(1);
        opener = w.page->mediaButton();
    } else {
        w.page->goTo(3);
        opener = w.page->continueButton(3);
    }
    opener->setFocus();
    typeAtFocus(w.page, " ");
    // (A seal that fails may have come and gone already.)
    if (route != "seal") QVERIFY(w.f.waitUntil([&] { return w.f.overlay() != nullptr; }));
    settle();
    if (route == "date ok") {
        tap(w.f.overlay()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok));
        QVERIFY(w.f.waitUntil([&] { return w.page->releaseDate().has_value(); }));
    } else if (route == "seal") {
        QVERIFY(w.f.waitUntil([&] { return w.f.snackBars().size() == 1; })); // it failed
    } else {
        QTest::keyClick(w.page->window()->windowHandle(), Qt::Key_Escape);
    }
    QVERIFY(w.f.waitUntil([&] { return !w.f.overlay(); }));
    settle();
    QCOMPARE(QApplication::focusWidget(), opener);

    typeAtFocus(w.page, " ");
    settle();
    QCOMPARE(w.f.top<CreateCapsuleScreen>(), w.page);
    QCOMPARE(w.page->titleField()->text(), QStringLiteral("Summer"));
    if (route == "seal") QVERIFY(w.f.waitUntil([&] { return w.f.snackBars().size() == 2; })); // tried again
    else QVERIFY(w.f.waitUntil([&] { return w.f.overlay() != nullptr; }));                    // opened again
    QVERIFY(!w.closedWith);
}

// Back with something entered asks "Discard this capsule?": "Keep editing" keeps the
// wizard with it, "Discard" leaves without a value. With nothing entered it leaves at
// once, and so it does with blanks alone in a field (a space, a new line: no text).
void CapsulesScreenTest::backAsksBeforeItDiscardsWhatWasEntered_data() {
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("text"); // typed into the field, a new line by Enter
    QTest::newRow("a title") << "title"
                             << "Summer";
    QTest::newRow("a description") << "description"
                                   << "For later";
    QTest::newRow("a message not added") << "message"
                                         << "Dear future me";
    QTest::newRow("an added line") << "line"
                                   << "Dear future me";
    QTest::newRow("nothing: no question") << "nothing"
                                          << "";
    QTest::newRow("a space in the title: no question") << "title"
                                                       << " ";
    QTest::newRow("blanks in the description: no question") << "description"
                                                            << "  \n ";
    QTest::newRow("a space in the message: no question") << "message"
                                                         << " ";
}

void CapsulesScreenTest::backAsksBeforeItDiscardsWhatWasEntered() {
    QFETCH(QString, entered);
    QFETCH(QString, text);
    Wizard w;
    if (entered == "title") typeInto(w.page->titleField()->lineEdit(), text);
    else if (entered == "description") typeLines(w.page->descriptionField(), text);
    else {
        w.next();
        if (entered != "nothing") typeLines(w.page->messageField(), text);
        if (entered == "line") tap(w.page->addMessageButton());
    }
    QCOMPARE(w.page->titleField()->text() + w.page->descriptionField()->toPlainText() +
                 w.page->messageField()->toPlainText() + w.lineTitles().join(""),
             text); // as typed
    const auto back = [&] { QTest::keyClick(w.page->window()->windowHandle(), Qt::Key_Escape); };
    const auto asking = [&] {
        return w.f.overlay() && hasText("Discard this capsule?", w.f.overlay()) &&
               hasText("What you entered has not been sealed.", w.f.overlay());
    };
    back();
    if (text.trimmed().isEmpty()) {
        QVERIFY(w.f.waitUntil([&] { return w.closedWith.has_value(); }));
        QVERIFY(!w.closedWith->isValid());
        return;
    }
    QVERIFY(w.f.waitUntil(asking));
    tap(findButton("Keep editing", w.f.overlay()));
    QVERIFY(w.f.waitUntil([&] { return !w.f.overlay(); }));
    QCOMPARE(w.f.top<CreateCapsuleScreen>(), w.page);
    const capsules::Draft kept = w.page->draft();
    QCOMPARE(kept.title + kept.description + w.page->messageField()->toPlainText() + w.lineTitles().join(""), text);

    back();
    QVERIFY(w.f.waitUntil(asking));
    tap(findButton("Discard", w.f.overlay()));
    QVERIFY(w.f.waitUntil([&] { return w.closedWith.has_value(); }));
    QVERIFY(!w.closedWith->isValid());
    QCOMPARE(LocalStorage::getCapsules().toArray(), QJsonArray{}); // nothing sealed
}

QTEST_MAIN(CapsulesScreenTest)
#include "tst_capsules_screen.moc"
