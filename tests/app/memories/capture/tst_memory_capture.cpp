// The memory capture page (NewMemoryScreen) against the fake service: what a save sends
// and keeps, the recorder card, the pickers, Back asking before it throws a memory
// away, and a page closed while its save is out.

#include "app/memories/kestrune_options.h"
#include "core/local_storage.h"
#include "memories/memory.h"
#include "memories/memory_media.h"
#include "memories/screens/memory_detail_screen.h"
#include "memories/screens/mood_selector.h"
#include "memories/screens/new_memory_screen.h"
#include "memories/screens/tag_input.h"
#include "platform/media/media_picker.h"
#include "platform/media/media_player.h"
#include "platform/service_slot.h"
#include "platform/ui/buttons.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/navigator.h"
#include "story/screens/bequora_media_view.h"
#include "support/doubles/test_audio_recorder.h"
#include "support/doubles/test_media_picker.h"
#include "support/doubles/test_media_player.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

using platform::media::MediaPicker;
using platform::media::PickedFile;
using platform::media::ScopedTestAudioRecorder;
using platform::media::TestMediaPicker;
using testsupport::runTask;
using testsupport::ScreenFixture;
using namespace testsupport::ui;

namespace {

// The capture page pushed as the feed pushes it, with the value it closes with.
struct Capture {
    // Declared first and so destroyed last: when the fixture goes, the other members are already
    // gone. The push may still complete at that point, and it then writes through its own copy of
    // the shared pointer, not through this struct.
    ScreenFixture f{testsupport::kestruneOptions()};
    // Not owned here. Closing the screens deletes the page and leaves this pointer dangling, so a
    // test that closes them watches the page through a QPointer instead.
    NewMemoryScreen *page = nullptr;
    // Shared with the push, which may complete after the test (when the fixture closes
    // the page).
    std::shared_ptr<std::optional<QVariant>> result = std::make_shared<std::optional<QVariant>>();
    // Must follow `result`, which it refers into. It has two levels: the optional is empty while
    // the page is open, and once the page has closed it holds a QVariant, which is `true` after a
    // save and invalid after leaving without one.
    std::optional<QVariant> &closedWith = *result;

    // Signs in and sets the reply for the list's load before the page is pushed. Replies to the
    // post are left to each test, which can set them after construction because nothing is posted
    // until a save is pressed.
    explicit Capture(std::optional<QString> prompt = std::nullopt) {
        f.signIn();
        f.fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{});
        page = new NewMemoryScreen(std::move(prompt));
        // The lambda captures nothing on purpose. The coroutine outlives the lambda object, so
        // captures would dangle at the first suspension, while parameters are copied into the
        // coroutine's frame. The returned task is not awaited: the constructor goes on while the
        // page is open, and the outcome arrives through `out`.
        [](platform::ui::Navigator *navigator, QWidget *page,
           std::shared_ptr<std::optional<QVariant>> out) -> QCoro::Task<void> {
            *out = co_await platform::ui::push(navigator, page);
        }(f.navigator(), page, result);
        settle();
    }

    // Finds the tab by its visible text. A label that matches no tab changes nothing and reports
    // nothing, so a misspelt label shows up only in the checks that follow.
    void selectTab(const QString &label) {
        for (int i = 0; i < page->tabBar()->count(); ++i)
            if (page->tabBar()->tabText(i) == label) page->tabBar()->setCurrentIndex(i);
    }
    // Replaces the whole text in one step, without key events. The tests about leaving the page
    // type through typeInto or typeLines instead.
    void typeText(const QString &text) { page->textField()->setPlainText(text); }
    // The bodies of the memories posted so far.
    QList<QByteArray> posted() const {
        QList<QByteArray> bodies;
        for (const auto &r : f.fake.requests("POST", "/v1/memories/")) bodies << r.body;
        return bodies;
    }
    // True means only that the page closed within the wait, not what it closed with. Tests that
    // care about the value compare closedWith afterwards.
    bool saveAndWaitForClose() {
        tap(page->saveButton());
        return f.waitUntil([&] { return closedWith.has_value(); });
    }
};

// Bytes that are not a JSON object give an empty object. Together with `posted().value(0)`, which
// gives empty bytes when nothing was posted, a missing request ends in a failed comparison and not
// in an index out of range.
QJsonObject parsed(const QByteArray &body) { return QJsonDocument::fromJson(body).object(); }

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// `_data` supplies rows. Each page test builds its own Capture, and where it needs a recorder or
// picker double it declares that first, so that the double is in place before the page exists and
// is destroyed after it.
class MemoryCaptureTest : public QObject {
    Q_OBJECT

private slots:
    void withoutContentNothingIsSent_data();
    void withoutContentNothingIsSent();
    void textMemoryMembersInOrder();
    void spacesAreContentAndKeptAsTyped();
    void userTagAlsoSuggestedIsKeptOnceInItsPlace();
    void voiceMemoryKeepsItsRecordingAndTheDetailPlaysIt();
    void photoPickedThenTextTabKeepsThePhoto();
    void docTabPicksNothing();
    void memoryKeptOfflineClosesWithTrue();
    void saveWhileRecordingKeepsTheRecording_data();
    void saveWhileRecordingKeepsTheRecording();
    void aFileAndARecordingAskWhichToKeep_data();
    void aFileAndARecordingAskWhichToKeep();
    void takenByTheServiceButNotKeptHereIsNotReportedLost();
    void aSaveThatKeepsNothingIsReportedAsAFailure();
    void microphoneRefused();
    void reRecordingStartsTheClockAgain();
    void clockText_data();
    void clockText();
    void promptIsShownNotStored();
    void closingMidRequest();
    void closingWhileRecordingEndsTheRecording();
    void backAsksBeforeItDiscardsTheMemory_data();
    void backAsksBeforeItDiscardsTheMemory();
    void aTagTypedButNotAddedAsks();
    void closingTheWindowAsksBeforeItDiscardsTheMemory_data();
    void closingTheWindowAsksBeforeItDiscardsTheMemory();
};

// Each row fills in one field that is not content by itself, so the save has to be refused in all
// three.
void MemoryCaptureTest::withoutContentNothingIsSent_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("only a mood") << "mood";
    QTest::newRow("only a place") << "location";
    QTest::newRow("only tags") << "tags";
}

void MemoryCaptureTest::withoutContentNothingIsSent() {
    QFETCH(QString, what);
    Capture c;
    // Boxes are addressed by score: pressing box 4 gives mood 4, as checked below.
    if (what == "mood") tap(c.page->moodSelector()->moodBox(4));
    if (what == "location") c.page->locationField()->setText("Lisbon");
    if (what == "tags") c.page->tagInput()->addTag("summer");
    tap(c.page->saveButton());
    QVERIFY(c.f.waitUntil([&] { return c.f.snackBars().contains("Please add some content"); }));
    QVERIFY(c.posted().isEmpty());
    // The refusal leaves the page open, and the checks that follow show that the mood or the place
    // entered is still there.
    QVERIFY(!c.closedWith);
    if (what == "mood") QCOMPARE(c.page->mood(), std::optional<int>(4));
    if (what == "location") QCOMPARE(c.page->locationField()->text(), QStringLiteral("Lisbon"));
    // With words the memory goes: alone, so the press before sent nothing.
    c.typeText("Words now");
    QVERIFY(c.saveAndWaitForClose());
    // Exactly one request in total. A late post from the refused press would make this two.
    QCOMPARE(c.posted().size(), 1);
    QCOMPARE(parsed(c.posted().first()).value("content_text"), QJsonValue("Words now"));
}

void MemoryCaptureTest::textMemoryMembersInOrder() {
    Capture c;
    c.f.fake.replyJson("POST", "/v1/memories/", 201,
                       QJsonObject{{"id", "m-1"}, {"type", "text"}, {"content_text", "A quiet day"}});
    c.typeText("A quiet day");
    // The trailing space is deliberate: the place has to reach the service as typed, which the
    // comparison of the body shows.
    c.page->locationField()->setText("Porto ");
    tap(c.page->moodSelector()->moodBox(5));
    c.page->tagInput()->addTag("calm");
    QVERIFY(c.saveAndWaitForClose());
    QCOMPARE(*c.closedWith, QVariant(true));
    // Compared as raw bytes, because parsing into a QJsonObject would lose the order of the
    // members. The bytes also show that no further member is sent and that this text adds no
    // suggested tag to "calm".
    QCOMPARE(c.posted(),
             QList<QByteArray>{
                 R"({"type":"text","content_text":"A quiet day","location":"Porto ","tags":["calm"],"mood_score":5})"});
    // A save the service accepts closes without any message.
    QCOMPARE(c.f.snackBars(), QStringList{});
}

void MemoryCaptureTest::spacesAreContentAndKeptAsTyped() {
    Capture c;
    c.f.fake.replyJson("POST", "/v1/memories/", 201, QJsonObject{{"id", "m-1"}});
    // Three blanks are enough for a save, although Back treats blanks alone as nothing worth
    // asking about. The two rules differ, so a shared "is empty" check would break one of them.
    c.typeText("   ");
    QVERIFY(c.saveAndWaitForClose());
    // Fields left empty are absent from the body, not sent as null or as empty strings.
    QCOMPARE(c.posted(), QList<QByteArray>{R"({"type":"text","content_text":"   "})"});
}

void MemoryCaptureTest::userTagAlsoSuggestedIsKeptOnceInItsPlace() {
    Capture c;
    c.f.fake.replyJson("POST", "/v1/memories/", 201, QJsonObject{{"id", "m-1"}});
    // "mom" gives family, "beach" travel, "dinner" food, in that order.
    c.typeText("Dinner at the beach with mom");
    c.page->tagInput()->addTag("summer");
    c.page->tagInput()->addTag("travel");
    QVERIFY(c.saveAndWaitForClose());
    // The person's tags come first, in the order added: summer, travel. Then the suggestions
    // family, travel, food are appended, and travel is skipped because it is already there, which
    // leaves family and food. Suggestions do not follow the order of the words: "Dinner" opens the
    // text, yet food comes last.
    QCOMPARE(parsed(c.posted().value(0)).value("tags").toArray(), (QJsonArray{"summer", "travel", "family", "food"}));
}

void MemoryCaptureTest::voiceMemoryKeepsItsRecordingAndTheDetailPlaysIt() {
    ScopedTestAudioRecorder recorder;
    // The bytes the recorder double delivers as its recording. They are followed from here into
    // the kept file, so any mix-up on the way shows as different content.
    recorder.script().recording = QByteArray("voice-bytes-of-a-memory");
    Capture c;
    // An error answer from the service, not a lost connection. The memory is then kept on the
    // device, and the page still closes.
    c.f.fake.replyJson("POST", "/v1/memories/", 500, QJsonObject{{"detail", "down"}});
    c.selectTab("Voice");
    QCOMPARE(c.page->memoryType(), QStringLiteral("voice"));
    QCOMPARE(c.page->recordButton()->text(), QStringLiteral("Start Recording"));
    tap(c.page->recordButton());
    QVERIFY(c.f.waitUntil([&] { return c.page->isRecording(); }));
    QCOMPARE(c.page->recordButton()->text(), QStringLiteral("Stop Recording"));
    const QString recordedAt = recorder.script().startedPaths.value(0);
    // Recorded into the recorder's own folder, not a shared one under a guessable name.
    QVERIFY(!recordedAt.startsWith(QStringLiteral("/tmp/kestrune_voice_")));
    // Masks the folder's permissions down to group and other read. An empty result means that
    // neither bit is set, so other accounts cannot list the recording's folder.
    QCOMPARE(QFileInfo(QFileInfo(recordedAt).path()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());
    tap(c.page->recordButton());
    // Both conditions are needed. During a re-recording hasRecording() is already true because of
    // the earlier one, so it does not by itself say that the recorder has stopped.
    QVERIFY(c.f.waitUntil([&] { return c.page->hasRecording() && !c.page->isRecording(); }));
    QCOMPARE(c.page->recordButton()->text(), QStringLiteral("Re-record"));
    // Stopped before a full second had passed, so the clock still reads 00:00.
    QVERIFY(c.page->recordingSaved()->text().contains(QStringLiteral("Recording saved (00:00)")));
    QVERIFY(!QFile::exists(recordedAt)); // read into the page, then removed

    QVERIFY(c.saveAndWaitForClose());
    const QJsonObject body = parsed(c.posted().value(0));
    QCOMPARE(body.value("type").toString(), QStringLiteral("voice"));
    QVERIFY(!body.contains("content_text"));
    // The service learns that the memory has media, not where it lies on this device.
    QCOMPARE(body.value("media_url").toString(), QStringLiteral("pending_upload"));
    // The service answered with an error and gave no id, so the id is read from the memory stored
    // on the device. The media file is looked up by that same id.
    const QString id = LocalStorage::getMemories().toArray().first().toObject().value("id").toString();
    const std::optional<QString> kept = memory_media::fileOf(id);
    QVERIFY(kept);
    QFile file(*kept);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("voice-bytes-of-a-memory"));
    // The kept copy is as private as the recording was: neither the group nor others may read it.
    QCOMPARE(QFileInfo(*kept).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    // The memory as kept on this device (the service was down) refers to the same file,
    // and its page plays it.
    const QJsonArray cached = LocalStorage::getMemories().toArray();
    QCOMPARE(cached.size(), 1);
    const Memory memory = Memory::fromJson(cached.first().toObject());
    // The placeholder is stored as it was sent, not replaced by a path. The detail page reaches
    // the file through the memory's id, and the player's source at the end proves it.
    QCOMPARE(memory.mediaUrl, std::optional<QString>(QStringLiteral("pending_upload")));
    QVERIFY(!memory.synced);
    // Put in place before the detail page opens, so that the player this page creates is the
    // double whose source can be read.
    platform::media::ScopedTestMediaPlayers players;
    auto *detail = c.f.open(new MemoryDetailScreen(memory));
    QVERIFY(findLabel("Media attached", detail));
    auto *playable = detail->findChild<PlayableMedia *>();
    QVERIFY(playable);
    QCoro::Task<void> pressed = playable->togglePlay();
    // Waits for either outcome, a player or a failure message. If playing fails, the next
    // comparison prints the reason, where waiting for the player alone would only time out.
    QVERIFY(c.f.waitUntil([&] { return playable->player() != nullptr || !playable->failure().isEmpty(); }));
    QCOMPARE(playable->failure(), QString());
    QCOMPARE(players.players().value(0)->source(), QUrl::fromLocalFile(*kept));
}

void MemoryCaptureTest::photoPickedThenTextTabKeepsThePhoto() {
    platform::ScopedService<MediaPicker, TestMediaPicker> picker;
    QTemporaryDir dir;
    // A real file in a temporary folder, since the save has to read its bytes. Tests that only
    // pick, without saving, get by with a path that does not exist.
    const QString path = dir.filePath("beach.jpg");
    QFile photo(path);
    QVERIFY(photo.open(QIODevice::WriteOnly));
    photo.write("jpeg-bytes");
    photo.close();
    // Queued before the button is pressed: the double answers a pick with the queued file.
    picker->enqueue(PickedFile::fromPath(path));
    Capture c;
    c.f.fake.replyJson("POST", "/v1/memories/", 201, QJsonObject{{"id", "m-1"}});
    c.selectTab("Photo");
    tap(findButton("Gallery", c.page));
    QVERIFY(c.f.waitUntil([&] { return c.page->pickedFile().has_value(); }));
    // The Gallery button on the Photo tab has to ask for images. On the Video tab the same button
    // asks for videos, as the test about choosing between two media checks.
    QCOMPARE(picker->requests().value(0).kind, TestMediaPicker::Kind::image);
    // The same file shows on the Video tab.
    c.selectTab("Video");
    QVERIFY(findButton("Remove", c.page) || c.page->findChild<QToolButton *>("forgetFileButton")->isVisible());
    c.selectTab("Text");
    // No text was typed, so the picked photo is the memory's only content, and it counts although
    // the Text tab is showing.
    QVERIFY(c.saveAndWaitForClose());
    // Removed only after the page has closed. A file already gone when the save starts makes the
    // save fail, as aSaveThatKeepsNothingIsReportedAsAFailure shows.
    QFile::remove(path); // the picker's file goes away; the memory keeps its copy
    const QJsonObject body = parsed(c.posted().value(0));
    QCOMPARE(body.value("type").toString(), QStringLiteral("photo")); // the medium's, not the tab's
    QCOMPARE(body.value("media_url").toString(), QStringLiteral("pending_upload"));
    QVERIFY(!c.posted().value(0).contains("file:"));
    // Kept with the memory the service answered with, and its page shows it.
    const std::optional<QString> kept = memory_media::fileOf("m-1");
    QVERIFY(kept);
    // The copy is stored under the memory's id but keeps the extension of the picked file.
    QVERIFY(kept->endsWith(".jpg"));
    QFile copy(*kept);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("jpeg-bytes"));
    auto *detail =
        c.f.open(new MemoryDetailScreen(Memory::fromJson(LocalStorage::getMemories().toArray().first().toObject())));
    QVERIFY(findLabel("Media attached", detail));
}

void MemoryCaptureTest::docTabPicksNothing() {
    platform::ScopedService<MediaPicker, TestMediaPicker> picker;
    // The only file in the queue. If scanning a document took it, the camera further down would
    // have nothing to receive.
    picker->enqueue(PickedFile::fromPath("/nowhere/scan.jpg"));
    Capture c;
    c.selectTab("Doc");
    tap(findButton("Scan Document", c.page));
    QVERIFY(picker->requests().isEmpty());
    QVERIFY(!c.page->pickedFile());
    // The Photo tab's camera is the first to ask the picker, and gets its file.
    c.selectTab("Photo");
    tap(findButton("Camera", c.page));
    QVERIFY(c.f.waitUntil([&] { return c.page->pickedFile().has_value(); }));
    // Counts the requests of the whole test. A request the Doc tab had sent late, after the check
    // above, would make this two.
    QCOMPARE(picker->requests().size(), 1);
    QCOMPARE(c.page->pickedFile()->path, QStringLiteral("/nowhere/scan.jpg"));
}

void MemoryCaptureTest::memoryKeptOfflineClosesWithTrue() {
    Capture c;
    // No answer at all, unlike the error answer in the voice test. Both end with the memory kept
    // on the device and marked as not synced.
    c.f.fake.dropConnection("POST", "/v1/memories/");
    c.typeText("Offline note");
    QVERIFY(c.saveAndWaitForClose());
    // A memory kept only on the device counts as saved, so the page closes with the same value as
    // after an accepted save.
    QCOMPARE(*c.closedWith, QVariant(true));
    // Kept on the device, unsynced; nothing claims a sync that nothing will do.
    const QJsonObject kept = LocalStorage::getMemories().toArray().first().toObject();
    QCOMPARE(kept.value("content_text").toString(), QStringLiteral("Offline note"));
    QCOMPARE(kept.value("synced"), QJsonValue(false));
    for (const QString &text : c.f.snackBars()) QVERIFY2(!text.contains("Will sync"), qPrintable(text));
    // The person is told where the memory is.
    QCOMPARE(c.f.snackBars(), QStringList{"Memory kept on this device only: it could not be sent to the service."});
}

void MemoryCaptureTest::saveWhileRecordingKeepsTheRecording_data() {
    QTest::addColumn<QString>("notes");
    QTest::newRow("no notes") << "";
    QTest::newRow("with notes") << "Birdsong at dawn";
}

void MemoryCaptureTest::saveWhileRecordingKeepsTheRecording() {
    QFETCH(QString, notes);
    ScopedTestAudioRecorder recorder;
    // The double's recording must come out complete although nobody presses stop: the save has to
    // end the recording and collect its bytes before it can store them.
    recorder.script().recording = QByteArray("still-running-recording");
    Capture c;
    c.f.fake.replyJson("POST", "/v1/memories/", 201, QJsonObject{{"id", "m-5"}, {"type", "voice"}});
    c.selectTab("Voice");
    c.typeText(notes);
    tap(c.page->recordButton());
    QVERIFY(c.f.waitUntil([&] { return c.page->isRecording(); }));
    // Saved without pressing "Stop Recording" first.
    QVERIFY(c.saveAndWaitForClose());
    QCOMPARE(*c.closedWith, QVariant(true));
    // A recording still running counts as content, also in the row without notes.
    QVERIFY(!c.f.snackBars().contains("Please add some content"));
    const QJsonObject body = parsed(c.posted().value(0));
    QCOMPARE(body.value("type").toString(), QStringLiteral("voice"));
    QCOMPARE(body.value("content_text").toString(), notes);
    // A missing member reads as an empty string, so the comparison above cannot tell "absent" from
    // "sent empty". This one does: without notes the member must not be there.
    QCOMPARE(body.contains("content_text"), !notes.isEmpty());
    QCOMPARE(body.value("media_url").toString(), QStringLiteral("pending_upload"));
    // Filed under the id from the service's answer, "m-5".
    const std::optional<QString> kept = memory_media::fileOf("m-5");
    QVERIFY(kept);
    QFile file(*kept);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("still-running-recording"));
}

// The memory's type is the medium it keeps, whichever tab shows at the save: the
// recording kept makes a voice memory also on the Photo tab, the file kept makes the
// photo or video it was picked as also on the Voice tab; its page says so.
void MemoryCaptureTest::aFileAndARecordingAskWhichToKeep_data() {
    QTest::addColumn<QString>("pickedOn"); // the tab whose picker gave the file
    QTest::addColumn<QString>("savedOn");  // the tab showing at the save
    QTest::addColumn<QString>("answer");   // the alert's button
    QTest::addColumn<QByteArray>("kept");  // the memory's media; empty: nothing saved
    QTest::addColumn<QString>("type");     // the memory's type
    QTest::newRow("the recording") << "Photo"
                                   << "Voice"
                                   << "Keep the recording" << QByteArray("voice-of-both") << "voice";
    QTest::newRow("the recording, saved on the Photo tab")
        << "Photo"
        << "Photo"
        << "Keep the recording" << QByteArray("voice-of-both") << "voice";
    QTest::newRow("the photo, saved on the Voice tab") << "Photo"
                                                       << "Voice"
                                                       << "Keep the file" << QByteArray("file-of-both") << "photo";
    QTest::newRow("the video, saved on the Text tab") << "Video"
                                                      << "Text"
                                                      << "Keep the file" << QByteArray("file-of-both") << "video";
    QTest::newRow("cancel") << "Photo"
                            << "Voice"
                            << "Cancel" << QByteArray() << QString();
}

void MemoryCaptureTest::aFileAndARecordingAskWhichToKeep() {
    QFETCH(QString, pickedOn);
    QFETCH(QString, savedOn);
    QFETCH(QString, answer);
    QFETCH(QByteArray, kept);
    QFETCH(QString, type);
    ScopedTestAudioRecorder recorder;
    recorder.script().recording = QByteArray("voice-of-both");
    platform::ScopedService<MediaPicker, TestMediaPicker> picker;
    QTemporaryDir dir;
    // The extension follows the tab, so the picker hands over a photo or a video. The bytes
    // written below are the same for both, which is why the type is checked separately from the
    // content.
    const QString path = dir.filePath(pickedOn == "Photo" ? "hill.jpg" : "hill.mp4");
    QFile photo(path);
    QVERIFY(photo.open(QIODevice::WriteOnly));
    photo.write("file-of-both");
    photo.close();
    picker->enqueue(PickedFile::fromPath(path));
    Capture c;
    c.f.fake.replyJson("POST", "/v1/memories/", 201, QJsonObject{{"id", "m-6"}, {"type", type}});
    c.selectTab(pickedOn);
    tap(findButton("Gallery", c.page));
    QVERIFY(c.f.waitUntil([&] { return c.page->pickedFile().has_value(); }));
    QCOMPARE(picker->requests().value(0).kind,
             pickedOn == "Photo" ? TestMediaPicker::Kind::image : TestMediaPicker::Kind::video);
    c.selectTab("Voice");
    // The file picked earlier does not stop a recording from being made. From here on the page
    // holds both, which is what brings up the question at the save.
    tap(c.page->recordButton());
    QVERIFY(c.f.waitUntil([&] { return c.page->isRecording(); }));
    tap(c.page->recordButton());
    QVERIFY(c.f.waitUntil([&] { return c.page->hasRecording() && !c.page->isRecording(); }));
    c.selectTab(savedOn);
    // memoryType() follows the tab showing, unlike the type that is posted. In the row saved on
    // the Text tab it is "text" here, while the memory goes out as "video".
    QCOMPARE(c.page->memoryType(), savedOn.toLower());

    tap(c.page->saveButton());
    QVERIFY(c.f.waitUntil([&] { return c.f.overlay<platform::ui::AlertDialog>() != nullptr; }));
    auto *alert = c.f.overlay<platform::ui::AlertDialog>();
    QVERIFY(findLabel("Keep which one?", alert));
    QVERIFY(c.posted().isEmpty()); // nothing goes before the person chose
    tap(findButton(answer, alert));
    // The cancel row. Both media must still be on the page, so that the person can press save
    // again and choose.
    if (kept.isEmpty()) {
        QVERIFY(c.f.waitUntil([&] { return c.f.overlay<platform::ui::AlertDialog>() == nullptr; }));
        // The save has ended, without a request: one it sent would have been answered first.
        QVERIFY(c.f.waitUntil([&] { return !c.page->isSaving(); }));
        QVERIFY(c.posted().isEmpty());
        QVERIFY(!c.closedWith);
        QVERIFY(c.page->pickedFile().has_value());
        QVERIFY(c.page->hasRecording());
        return;
    }
    QVERIFY(c.f.waitUntil([&] { return c.closedWith.has_value(); }));
    const QJsonObject body = parsed(c.posted().value(0));
    QCOMPARE(body.value("media_url").toString(), QStringLiteral("pending_upload"));
    QCOMPARE(body.value("type").toString(), type);
    const std::optional<QString> file = memory_media::fileOf("m-6");
    QVERIFY(file);
    QFile media(*file);
    QVERIFY(media.open(QIODevice::ReadOnly));
    QCOMPARE(media.readAll(), kept);
    // Its page names the medium it holds.
    const Memory memory = Memory::fromJson(LocalStorage::getMemories().toArray().first().toObject());
    QCOMPARE(memory.type, type);
    auto *detail = c.f.open(new MemoryDetailScreen(memory));
    QWidget *card = detail->findChild<QWidget *>("mediaCard");
    QVERIFY(card && findLabel("Media attached", card));
    // Searched inside the media card only, so that the same word elsewhere on the page cannot
    // satisfy the check.
    QVERIFY(findLabel(type, card));
}

void MemoryCaptureTest::takenByTheServiceButNotKeptHereIsNotReportedLost() {
    ScopedTestAudioRecorder recorder;
    recorder.script().recording = QByteArray("voice-on-the-service");
    Capture c;
    c.f.fake.replyJson("POST", "/v1/memories/", 201, QJsonObject{{"id", "m-7"}, {"type", "voice"}});
    c.selectTab("Voice");
    tap(c.page->recordButton());
    QVERIFY(c.f.waitUntil([&] { return c.page->isRecording(); }));
    tap(c.page->recordButton());
    QVERIFY(c.f.waitUntil([&] { return c.page->hasRecording() && !c.page->isRecording(); }));
    // The local list cannot be read, so this device cannot keep its copy.
    runTask(LocalStorage::saveMemories(QJsonArray{1}));
    QVERIFY(c.saveAndWaitForClose());
    QCOMPARE(*c.closedWith, QVariant(true)); // closed: saving again would make a second memory
    QCOMPARE(c.posted().size(), 1);
    // Checked before first() is used below, and it also rules out a second message that would call
    // the memory lost.
    QCOMPARE(c.f.snackBars().size(), 1);
    QVERIFY2(c.f.snackBars().first().startsWith("The memory was saved, but this device could not keep its copy: "),
             qPrintable(c.f.snackBars().first()));
    // The media stays with the memory the service holds.
    const std::optional<QString> kept = memory_media::fileOf("m-7");
    QVERIFY(kept);
    QFile file(*kept);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("voice-on-the-service"));
}

void MemoryCaptureTest::aSaveThatKeepsNothingIsReportedAsAFailure() {
    platform::ScopedService<MediaPicker, TestMediaPicker> picker;
    // Picking succeeds without the file existing. The missing file is noticed only when the save
    // tries to read it.
    picker->enqueue(PickedFile::fromPath("/nowhere/gone.jpg")); // vanishes before the save
    Capture c;
    c.selectTab("Photo");
    tap(findButton("Camera", c.page));
    QVERIFY(c.f.waitUntil([&] { return c.page->pickedFile().has_value(); }));
    c.typeText("The view from the top");
    tap(c.page->saveButton());
    QVERIFY(c.f.waitUntil([&] { return !c.f.snackBars().isEmpty(); }));
    QVERIFY2(c.f.snackBars().first().startsWith("The memory could not be saved"), qPrintable(c.f.snackBars().first()));
    for (const QString &text : c.f.snackBars()) QVERIFY(!text.contains("saved locally"));
    QVERIFY(!c.closedWith);
    // Saving is over by the time the message shows, so the page can be used again at once.
    QVERIFY(!c.page->isSaving());
    QCOMPARE(c.page->textField()->toPlainText(), QStringLiteral("The view from the top"));
    // No request went out: the media has to be readable before the memory is posted. Otherwise the
    // service would hold a memory whose media exists nowhere.
    QVERIFY(c.posted().isEmpty());
    QCOMPARE(LocalStorage::getMemories().toArray().size(), 0);
}

void MemoryCaptureTest::microphoneRefused() {
    ScopedTestAudioRecorder recorder;
    // Makes the double refuse the microphone. The page then has to stay as it was before the
    // press, with the button still offering to start.
    recorder.script().permission = false;
    Capture c;
    c.selectTab("Voice");
    tap(c.page->recordButton());
    QVERIFY(c.f.waitUntil([&] { return c.f.snackBars().contains("Microphone permission required"); }));
    QVERIFY(!c.page->isRecording());
    QCOMPARE(c.page->recordButton()->text(), QStringLiteral("Start Recording"));
}

void MemoryCaptureTest::reRecordingStartsTheClockAgain() {
    ScopedTestAudioRecorder recorder;
    Capture c;
    c.selectTab("Voice");
    tap(c.page->recordButton());
    QVERIFY(c.f.waitUntil([&] { return c.page->isRecording(); }));
    // Lets the clock reach at least one second first. Without that, the zero checked after
    // re-recording could come from a clock that never ran.
    QVERIFY(c.f.waitUntil([&] { return c.page->recordedSeconds() >= 1; }));
    tap(c.page->recordButton());
    QVERIFY(c.f.waitUntil([&] { return c.page->hasRecording() && !c.page->isRecording(); }));
    tap(c.page->recordButton()); // "Re-record"
    QVERIFY(c.f.waitUntil([&] { return c.page->isRecording(); }));
    QCOMPARE(c.page->recordedSeconds(), 0);
    QCOMPARE(c.page->recordingClock()->text(), QStringLiteral("00:00"));
    QVERIFY(c.page->hasRecording()); // the earlier one is held until the new one ends
}

// Minutes and seconds only, with no hours: 75 is 1 minute 15, giving 01:15, and 3600 stays 60:00.
// Two digits are a minimum width and not a limit, since 6001 is 100 minutes and 1 second, giving
// 100:01.
void MemoryCaptureTest::clockText_data() {
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << "00:00";
    QTest::newRow("75 s") << 75 << "01:15";
    QTest::newRow("an hour") << 3600 << "60:00";
    QTest::newRow("over 99 min") << 6001 << "100:01";
}

void MemoryCaptureTest::clockText() {
    QFETCH(int, seconds);
    QFETCH(QString, text);
    // Static, so the text can be checked without a page or a fixture.
    QCOMPARE(NewMemoryScreen::clockText(seconds), text);
}

void MemoryCaptureTest::promptIsShownNotStored() {
    Capture c(QStringLiteral("Where was your favorite hiding spot growing up?"));
    c.f.fake.replyJson("POST", "/v1/memories/", 201, QJsonObject{{"id", "m-1"}});
    QVERIFY(c.page->promptBanner());
    QVERIFY(findLabel("Where was your favorite hiding spot growing up?", c.page));
    c.typeText("Under the stairs");
    QVERIFY(c.saveAndWaitForClose());
    // The whole body is compared, so the prompt cannot have slipped in under any member.
    QCOMPARE(c.posted(), QList<QByteArray>{R"({"type":"text","content_text":"Under the stairs"})"});
}

void MemoryCaptureTest::closingMidRequest() {
    Capture c;
    // The request is taken but never answered, which holds the save in the middle for as long as
    // the test needs.
    c.f.fake.hang("POST", "/v1/memories/");
    c.typeText("Half sent");
    tap(c.page->saveButton());
    QVERIFY(c.f.fake.waitForRequests(2)); // the list's load, then the post
    QVERIFY(c.page->isSaving());
    // Turns null when the page is deleted, which the wait below relies on. `c.page` would keep its
    // old address.
    QPointer<NewMemoryScreen> page(c.page);
    c.f.closeScreens();
    QVERIFY(c.f.waitUntil([&] { return page.isNull(); }));
    // The request never ends: nothing comes after the page's deletion waited for above.
    QCOMPARE(c.f.snackBars(), QStringList{});
}

void MemoryCaptureTest::closingWhileRecordingEndsTheRecording() {
    ScopedTestAudioRecorder recorder;
    Capture c;
    c.selectTab("Voice");
    tap(c.page->recordButton());
    QVERIFY(c.f.waitUntil([&] { return c.page->isRecording(); }));
    // Noted while the page is alive, so that the file can be looked for after the page has gone.
    const QString path = recorder.script().startedPaths.value(0);
    QPointer<NewMemoryScreen> page(c.page);
    c.f.closeScreens();
    QVERIFY(c.f.waitUntil([&] { return page.isNull(); }));
    // The script's counters outlive the recorders themselves. They are waited for because a
    // recorder may be destroyed later than the page. At least one was created, since recording had
    // started, so equal counts mean that none is left running.
    QVERIFY(c.f.waitUntil([&] { return recorder.script().destroyed == recorder.script().created; }));
    QVERIFY(!QFile::exists(path));
}

// Back with something on the page asks "Discard this memory?": "Keep editing" keeps the
// page with it, "Discard" leaves, giving nothing back and sending nothing. With nothing
// that a save would keep (a mood alone, blanks alone in the text or the place: a space,
// a new line) it leaves at once.
void MemoryCaptureTest::backAsksBeforeItDiscardsTheMemory_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("typed"); // into the text or the place, a new line by Enter
    QTest::newRow("a text") << "text"
                            << "The lake at dawn";
    QTest::newRow("a place") << "location"
                             << "Lisbon";
    QTest::newRow("a tag") << "tags"
                           << "";
    QTest::newRow("a picked photo") << "photo"
                                    << "";
    QTest::newRow("a recording") << "recording"
                                 << "";
    QTest::newRow("only a mood: no question") << "mood"
                                              << "";
    QTest::newRow("a space in the text: no question") << "text"
                                                      << " ";
    QTest::newRow("blanks and a new line in the text: no question") << "text"
                                                                    << "  \n ";
    QTest::newRow("a space in the place: no question") << "location"
                                                       << " ";
}

// The recorder and the picker are set up for every row, though only two rows use them. Each row
// puts one thing on the page and then tries to leave, first by the Back button and then by Escape.
void MemoryCaptureTest::backAsksBeforeItDiscardsTheMemory() {
    QFETCH(QString, what);
    QFETCH(QString, typed);
    ScopedTestAudioRecorder recorder;
    platform::ScopedService<MediaPicker, TestMediaPicker> picker;
    picker->enqueue(PickedFile::fromPath(QStringLiteral("/nowhere/beach.jpg")));
    Capture c;
    if (what == "text") {
        typeLines(c.page->textField(), typed);
        // Makes sure the typing arrived unchanged. Otherwise a row of blanks could pass simply
        // because nothing had reached the field.
        QCOMPARE(c.page->textField()->toPlainText(), typed);
    }
    if (what == "location") {
        typeInto(c.page->locationField(), typed);
        QCOMPARE(c.page->locationField()->text(), typed);
    }
    if (what == "tags") c.page->tagInput()->addTag("summer");
    if (what == "mood") tap(c.page->moodSelector()->moodBox(4));
    if (what == "photo") {
        c.selectTab("Photo");
        tap(findButton("Gallery", c.page));
        QVERIFY(c.f.waitUntil([&] { return c.page->pickedFile().has_value(); }));
    }
    if (what == "recording") {
        c.selectTab("Voice");
        tap(c.page->recordButton());
        // Left running on purpose: an unfinished recording is already something to lose.
        QVERIFY(c.f.waitUntil([&] { return c.page->isRecording(); }));
    }
    // The overlay is tested first because there may be none. The check runs again on each poll, so
    // it also serves for the second question further down.
    const auto asking = [&] {
        return c.f.overlay() && hasText("Discard this memory?", c.f.overlay()) &&
               hasText("It has not been saved.", c.f.overlay());
    };
    tap(c.page->appBar()->backButton());
    // The rows where nothing would be lost. For example "  \n " trims to an empty string and
    // leaves at once, while "Lisbon" does not.
    if (what == "mood" || ((what == "text" || what == "location") && typed.trimmed().isEmpty())) {
        QVERIFY(c.f.waitUntil([&] { return c.closedWith.has_value(); }));
        // The optional is filled, so the page has closed, but the QVariant in it is invalid:
        // nothing was saved.
        QVERIFY(!c.closedWith->isValid());
        return;
    }
    QVERIFY(c.f.waitUntil(asking));
    tap(findButton("Keep editing", c.f.overlay()));
    QVERIFY(c.f.waitUntil([&] { return !c.f.overlay(); }));
    QCOMPARE(c.f.top<NewMemoryScreen>(), c.page);
    if (what == "text") QCOMPARE(c.page->textField()->toPlainText(), typed);
    if (what == "location") QCOMPARE(c.page->locationField()->text(), typed);
    if (what == "tags") QCOMPARE(c.page->tags(), QStringList{"summer"});
    if (what == "photo") QVERIFY(c.page->pickedFile().has_value());
    // The recording goes on while the question is open and after it is answered with "Keep
    // editing".
    if (what == "recording") QVERIFY(c.page->isRecording());

    // The key goes to the native window, as a real key press would, and not straight to the page.
    // Escape has to lead to the same question as the Back button.
    QTest::keyClick(c.page->window()->windowHandle(), Qt::Key_Escape);
    QVERIFY(c.f.waitUntil(asking));
    tap(findButton("Discard", c.f.overlay()));
    QVERIFY(c.f.waitUntil([&] { return c.closedWith.has_value(); }));
    QVERIFY(!c.closedWith->isValid()); // the feed does not reload
    QVERIFY(c.posted().isEmpty());
}

// A tag typed but not yet added (Enter) is not lost to Escape: it asks "Discard your
// changes?" (the memory's own question is about what a save keeps), and "Keep editing"
// keeps it in the field. Added, it is part of the memory: "Discard this memory?".
void MemoryCaptureTest::aTagTypedButNotAddedAsks() {
    Capture c;
    QLineEdit *tagField = c.page->tagInput()->field()->lineEdit();
    typeInto(tagField, "summer");
    // Typed text becomes a tag only on Enter. Until then tags() does not include it, which is why
    // a different question guards it.
    QVERIFY(c.page->tags().isEmpty());
    QTest::keyClick(c.page->window()->windowHandle(), Qt::Key_Escape);
    QVERIFY(c.f.waitUntil([&] { return asksToDiscardTyping(c.f.navigator()); }));
    QVERIFY(answerOnTop(c.f.navigator(), "Keep editing"));
    QVERIFY(c.f.waitUntil([&] { return !c.f.overlay(); }));
    QCOMPARE(c.f.top<NewMemoryScreen>(), c.page);
    QCOMPARE(tagField->text(), QStringLiteral("summer"));

    // Focus is put back on the field before Enter, since a question has been open in between.
    tagField->setFocus();
    pressEnter(tagField);
    QVERIFY(c.f.waitUntil([&] { return c.page->tags() == QStringList{"summer"}; }));
    // Adding the tag empties the field. Nothing half typed is left, so the next Escape asks about
    // the memory and not about the typing.
    QCOMPARE(tagField->text(), QString());
    QTest::keyClick(c.page->window()->windowHandle(), Qt::Key_Escape);
    QVERIFY(c.f.waitUntil([&] { return c.f.overlay() && hasText("Discard this memory?", c.f.overlay()); }));
    QVERIFY(answerOnTop(c.f.navigator(), "Discard"));
    QVERIFY(c.f.waitUntil([&] { return c.closedWith.has_value(); }));
    QVERIFY(c.posted().isEmpty());
}

// Closing the window (as a window manager's close button does) with something on the
// page asks "Discard this memory?" as Back does: "Keep editing" keeps the window open
// and the page with it, "Discard" lets the window close, sending nothing. With nothing
// on the page it closes at once.
void MemoryCaptureTest::closingTheWindowAsksBeforeItDiscardsTheMemory_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("a text") << "text";
    QTest::newRow("a recording") << "recording";
    QTest::newRow("nothing: no question") << "nothing";
}

void MemoryCaptureTest::closingTheWindowAsksBeforeItDiscardsTheMemory() {
    QFETCH(QString, what);
    ScopedTestAudioRecorder recorder;
    Capture c;
    if (what == "text") typeInto(c.page->textField(), "The lake at dawn");
    if (what == "recording") {
        c.selectTab("Voice");
        tap(c.page->recordButton());
        QVERIFY(c.f.waitUntil([&] { return c.page->isRecording(); }));
    }
    // Fetched while the page is open. It is still needed at the end, after the page has been
    // discarded.
    QWidget *window = c.page->window();
    if (what == "nothing") {
        // True means that the window accepted the close at once. No overlay may appear, not even
        // briefly afterwards on a closed window.
        QVERIFY(closeWindowAsTheSystemDoes(window));
        QCOMPARE(c.f.overlay(), nullptr);
        return;
    }
    const auto asking = [&] {
        return c.f.overlay() && hasText("Discard this memory?", c.f.overlay()) &&
               hasText("It has not been saved.", c.f.overlay());
    };
    // The close is refused while the question is open. The answer comes later, so the window
    // cannot wait for it inside the close event.
    QVERIFY(!closeWindowAsTheSystemDoes(window));
    QVERIFY(c.f.waitUntil(asking));
    QVERIFY(answerOnTop(c.f.navigator(), "Keep editing"));
    QVERIFY(c.f.waitUntil([&] { return !c.f.overlay(); }));
    QVERIFY(window->isVisible());
    QCOMPARE(c.f.top<NewMemoryScreen>(), c.page);
    if (what == "text") QCOMPARE(c.page->textField()->toPlainText(), QStringLiteral("The lake at dawn"));
    if (what == "recording") QVERIFY(c.page->isRecording());

    // "Keep editing" answered only the earlier attempt. A new attempt is refused again and has to
    // ask again.
    QVERIFY(!closeWindowAsTheSystemDoes(window));
    QVERIFY(c.f.waitUntil(asking));
    QVERIFY(answerOnTop(c.f.navigator(), "Discard"));
    // The window closes by itself once "Discard" is chosen, without a further attempt, and that
    // happens after the answer, so it is waited for.
    QVERIFY(c.f.waitUntil([&] { return !window->isVisible(); }));
    QVERIFY(c.posted().isEmpty());
}

// Supplies main() with an application object and runs the slots. The generated moc code is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MemoryCaptureTest)
#include "tst_memory_capture.moc"
