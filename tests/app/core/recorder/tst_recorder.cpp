// The voice recorder, picked-file upload units, UploadBlob's multipart part and the
// media layer's scripted backends.

#include "core/failures.h"
#include "core/upload_blob.h"
#include "core/voice_recorder.h"
#include "support/doubles/manual_clock.h"
#include "support/doubles/manual_ticks.h"
#include "support/doubles/test_audio_recorder.h"
#include "support/doubles/test_media_picker.h"
#include "support/run_task.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using namespace std::chrono_literals;
using platform::media::MediaFailure;
using platform::media::MediaUnavailable;
using platform::media::PickedFile;
using platform::media::PickSource;
using platform::media::ScopedTestAudioRecorder;
using testsupport::runTask;

namespace {

// Gives the permission bits of a path, with the set-id and sticky bits, or -1 if it cannot be
// read. A missing path therefore cannot pass for one with the expected mode.
int modeOf(const QString &path) {
    // The word struct is needed because the function stat hides the type of the same name.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

// Hidden and system entries are listed too, so a leftover under a dotted name would still be
// noticed. QDir takes an empty path for the current folder, so call this after a start has made
// the recorder's folder.
QStringList filesIn(const QString &folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System); }

// A fixed start in UTC keeps the sums free of time zones and clock changes: 65 seconds on is
// 10:01:05.
QDateTime t0() { return QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC); }

} // namespace

// The recorder tests put a ScopedTestAudioRecorder in place first and create the VoiceRecorder
// after it. That order matters at both ends: the recorder takes its backend when it is
// constructed, and locals are destroyed in reverse, so the recorder is gone before the script it
// reports to.
class RecorderTest : public QObject {
    Q_OBJECT

private slots:
    // ---- VoiceRecorder ----
    void stopGivesTheAnswerAndDeletesTheFile();
    void recordingsLiveInAPrivateFolderUnderNewNames();
    void eachRecorderHasItsOwnFolder();
    void refusedPermissionGivesFalse();
    void stopWithoutRecordingTouchesNothing();
    void startTwiceKeepsTheFirstStart();
    void elapsedFollowsTheClock();
    void cancelDiscardsTheRecording();
    void disposeRemovesEverything();
    void destructionRemovesEverything();
    void emptyOrMissingRecordingGivesNothing_data();
    void emptyOrMissingRecordingGivesNothing();
    void failedStartLeavesIdleAndNoFile();
    void failedStopKeepsRecordingUntilCancel();
    void failedCancelStillEndsTheRecording();

    // ---- blobFromXFile ----
    void blobFromXFile_data();
    void blobFromXFile();
    void blobFromXFileReadsTheFileOnDisk();
    void blobFromXFileUnreadableFileFails();

    // ---- UploadBlob ----
    void toMultipart();
    void validMediaTypes_data();
    void validMediaTypes();
    void invalidMediaTypeFailsBeforeSending_data();
    void invalidMediaTypeFailsBeforeSending();

    // ---- ticks ----
    void manualTicksMoveTheClock();
    void recordingClockReadsElapsedAtEachTick();
    void timerTicks();

    // ---- picker ----
    void testPickerAnswersInOrder();
    void fileDialogPickerPicksAFile();
    void fileDialogPickerCancel();
    void fileDialogPickerHasNoCamera();
};

// ---- VoiceRecorder ----

void RecorderTest::stopGivesTheAnswerAndDeletesTheFile() {
    ScopedTestAudioRecorder fake;
    // The length is given because the bytes begin with zeros, where a plain C string would end: 4
    // bytes and 22 characters make 26. The literal is split because the f of "ftyp" is a hex digit
    // and would otherwise be read as part of \x18.
    fake.script().recording = QByteArray("\x00\x00\x00\x18"
                                         "ftypM4A recorded voice",
                                         26);
    VoiceRecorder recorder;
    // The backend is created with the recorder, not at the first start.
    QCOMPARE(fake.script().created, 1);

    QVERIFY(runTask(recorder.start()));
    QVERIFY(recorder.isRecording());
    QCOMPARE(fake.script().startedPaths.size(), 1);
    const QString path = fake.script().startedPaths.first();
    // The file is there as soon as recording starts. Without this check, its absence after stop
    // would prove nothing.
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(fake.script().lastSettings, VoiceRecorder::settings());
    // The comparison above would still hold if the settings themselves changed, so the values are
    // also pinned one by one.
    const auto s = VoiceRecorder::settings();
    QCOMPARE(s.codec, platform::media::AudioCodec::aacLc);
    QCOMPARE(s.container, platform::media::AudioContainer::mp4);
    QCOMPARE(s.bitRate, 96000);
    QCOMPARE(s.sampleRate, 44100);
    QCOMPARE(s.channels, 2);
    QVERIFY(!s.autoGain && !s.echoCancel && !s.noiseSuppress);

    // stop reads the file into memory before deleting it; the blob does not depend on the path,
    // which is gone a few lines further down.
    const auto blob = runTask(recorder.stop());
    QVERIFY(blob.has_value());
    QCOMPARE(blob->bytes(), fake.script().recording);
    QCOMPARE(blob->filename(), QStringLiteral("answer.m4a"));
    QCOMPARE(blob->contentType(), QStringLiteral("audio/mp4"));
    QVERIFY(!recorder.isRecording());
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(filesIn(recorder.folderPath()).isEmpty());

    // Built after the file was deleted, the part still carries the whole recording.
    const auto part = blob->toMultipart(QStringLiteral("recording"));
    QCOMPARE(part.field, QStringLiteral("recording"));
    QCOMPARE(part.fileName, QStringLiteral("answer.m4a"));
    QCOMPARE(part.mimeType, QStringLiteral("audio/mp4"));
    QCOMPARE(part.bytes, fake.script().recording);
}

void RecorderTest::recordingsLiveInAPrivateFolderUnderNewNames() {
    ScopedTestAudioRecorder fake;
    VoiceRecorder recorder;
    // The folder is made by the first start, not by the constructor, so a recorder that is never
    // used leaves nothing on disk.
    QVERIFY(recorder.folderPath().isEmpty());

    QVERIFY(runTask(recorder.start()));
    const QString folder = recorder.folderPath();
    QVERIFY(!folder.isEmpty());
    // Both sides are made absolute, since the temporary path may be given with a trailing slash or
    // in a relative form.
    QCOMPARE(QFileInfo(folder).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    // The temporary folder is shared between users, so the owner alone may list or enter this one.
    // A missing folder would give -1 here.
    QCOMPARE(modeOf(folder), 0700);

    const QString first = fake.script().startedPaths.at(0);
    QCOMPARE(QFileInfo(first).absolutePath(), QFileInfo(folder).absoluteFilePath());
    // The middle of the name is a random (version 4) UUID: the third group starts with 4, and the
    // fourth with 8, 9, a or b.
    const QRegularExpression name(
        QStringLiteral("^bequora_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.m4a$"));
    QVERIFY2(name.match(QFileInfo(first).fileName()).hasMatch(), qPrintable(first));
    QVERIFY(first.startsWith(folder + QLatin1Char('/')));

    QVERIFY(runTask(recorder.stop()));
    // A second recording after a stop gets a new file name but stays in the folder of the first,
    // as the comparisons below show.
    QVERIFY(runTask(recorder.start()));
    const QString second = fake.script().startedPaths.at(1);
    QVERIFY(name.match(QFileInfo(second).fileName()).hasMatch());
    QVERIFY(second != first);
    QCOMPARE(recorder.folderPath(), folder);
    runTask(recorder.cancel());
}

// Two recorders are active under one script. With separate folders, clearing up after one cannot
// take away the file that the other is still writing.
void RecorderTest::eachRecorderHasItsOwnFolder() {
    ScopedTestAudioRecorder fake;
    VoiceRecorder a;
    VoiceRecorder b;
    QVERIFY(runTask(a.start()));
    QVERIFY(runTask(b.start()));
    QVERIFY(a.folderPath() != b.folderPath());
    // Stopping one leaves the other's recording alone.
    QVERIFY(runTask(a.stop()).has_value());
    // The one file left is b's running recording, untouched by the stop of a.
    QCOMPARE(filesIn(b.folderPath()).size(), 1);
    QVERIFY(runTask(b.stop()).has_value());
}

void RecorderTest::refusedPermissionGivesFalse() {
    ScopedTestAudioRecorder fake;
    fake.script().permission = false;
    VoiceRecorder recorder;
    // A refusal is an ordinary answer, not an exception. The backend's start is not called and no
    // folder is made.
    QCOMPARE(runTask(recorder.start()), false);
    QCOMPARE(fake.script().permissionChecks, 1);
    QCOMPARE(fake.script().starts, 0);
    QVERIFY(!recorder.isRecording());
    QCOMPARE(recorder.elapsed(), 0ms);
    QVERIFY(recorder.folderPath().isEmpty());
    // With nothing recording, stop gives no blob and does not reach the backend, so its count of
    // stops stays 0.
    QVERIFY(!runTask(recorder.stop()).has_value());
    QCOMPARE(fake.script().stops, 0);

    // Permission given later: the next start records.
    fake.script().permission = true;
    // The refusal is not remembered: start asks for permission again, and this time it is given.
    QCOMPARE(runTask(recorder.start()), true);
    QVERIFY(recorder.isRecording());
    runTask(recorder.cancel());
}

void RecorderTest::stopWithoutRecordingTouchesNothing() {
    ScopedTestAudioRecorder fake;
    VoiceRecorder recorder;
    // Stopping or cancelling while idle is allowed and does nothing, so a screen may call either
    // without first asking isRecording. The zero counts show that the backend hears of neither.
    QVERIFY(!runTask(recorder.stop()).has_value());
    runTask(recorder.cancel());
    QCOMPARE(fake.script().stops, 0);
    QCOMPARE(fake.script().cancels, 0);
    QCOMPARE(fake.script().permissionChecks, 0);
}

void RecorderTest::startTwiceKeepsTheFirstStart() {
    platform::ManualClock clock(t0());
    // Puts the manual clock in the place of the platform clock until the end of the scope. It has
    // to be there before start, which takes its starting time from it.
    platform::ScopedService<platform::Clock> scoped(clock);
    ScopedTestAudioRecorder fake;
    VoiceRecorder recorder;
    QVERIFY(runTask(recorder.start()));
    clock.advanceSeconds(5);
    // The second start answers true because a recording is running, but it asks for no permission
    // and starts no backend.
    QVERIFY(runTask(recorder.start()));
    QCOMPARE(fake.script().starts, 1);
    QCOMPARE(fake.script().permissionChecks, 1);
    // Counted from the first start, five seconds have passed; if the second had set the time anew,
    // this would be 0.
    QCOMPARE(recorder.elapsed(), 5000ms);
    runTask(recorder.cancel());
}

void RecorderTest::elapsedFollowsTheClock() {
    platform::ManualClock clock(t0());
    platform::ScopedService<platform::Clock> scoped(clock);
    ScopedTestAudioRecorder fake;
    VoiceRecorder recorder;
    QCOMPARE(recorder.elapsed(), 0ms);
    QVERIFY(runTask(recorder.start()));
    QCOMPARE(recorder.elapsed(), 0ms);
    clock.advanceSeconds(65);
    // No real time passes in this test: elapsed is the clock's present time less the time of the
    // start, here 65 seconds or 65000 ms.
    QCOMPARE(recorder.elapsed(), 65000ms);
    QVERIFY(runTask(recorder.stop()));
    // Once idle, elapsed goes back to 0 instead of keeping the length of the last recording.
    QCOMPARE(recorder.elapsed(), 0ms);

    QVERIFY(runTask(recorder.start()));
    clock.advanceMs(1500);
    // The second recording counts from its own start. Counted from the first one it would be 65000
    // + 1500 = 66500 ms.
    QCOMPARE(recorder.elapsed(), 1500ms);
    runTask(recorder.cancel());
    QCOMPARE(recorder.elapsed(), 0ms);
}

void RecorderTest::cancelDiscardsTheRecording() {
    ScopedTestAudioRecorder fake;
    VoiceRecorder recorder;
    QVERIFY(runTask(recorder.start()));
    const QString path = fake.script().startedPaths.first();
    QVERIFY(QFileInfo::exists(path));

    // Cancelling goes through the backend's cancel, and the voice recorder then removes the file
    // itself.
    runTask(recorder.cancel());
    QCOMPARE(fake.script().cancels, 1);
    QVERIFY(!recorder.isRecording());
    // The scripted platform recorder leaves its file behind; the voice recorder may not.
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(filesIn(recorder.folderPath()).isEmpty());
    // A stop after the cancel must not bring the discarded recording back: it finds the recorder
    // idle and gives no blob.
    QVERIFY(!runTask(recorder.stop()).has_value());
}

void RecorderTest::disposeRemovesEverything() {
    ScopedTestAudioRecorder fake;
    VoiceRecorder recorder;
    QVERIFY(runTask(recorder.start()));
    const QString folder = recorder.folderPath();
    const QString path = fake.script().startedPaths.first();

    // dispose is a plain call, not a task: when it returns, the backend, the file and the folder
    // are gone, even though a recording was running.
    recorder.dispose();
    QCOMPARE(fake.script().destroyed, 1);
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(!recorder.isRecording());
    QCOMPARE(recorder.elapsed(), 0ms);
    // After dispose, stop and cancel behave as they do when idle, but start throws StateError, so
    // a disposed recorder cannot be used again.
    QVERIFY(!runTask(recorder.stop()).has_value());
    runTask(recorder.cancel());
    QVERIFY_THROWS_EXCEPTION(StateError, runTask(recorder.start()));
    recorder.dispose(); // twice is harmless
    // Still one: the second dispose finds no backend left to destroy.
    QCOMPARE(fake.script().destroyed, 1);
}

void RecorderTest::destructionRemovesEverything() {
    ScopedTestAudioRecorder fake;
    QString folder;
    {
        // The inner scope makes the destructor run while the script is still there to count it.
        VoiceRecorder recorder;
        QVERIFY(runTask(recorder.start()));
        QVERIFY(runTask(recorder.stop()).has_value());
        // This second recording is still running when the scope ends, so the destructor has to
        // clear away a live recording as well as the folder.
        QVERIFY(runTask(recorder.start()));
        // Copied out, since the recorder cannot be asked once the scope has ended.
        folder = recorder.folderPath();
        QVERIFY(QFileInfo::exists(folder));
    }
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(fake.script().destroyed, 1);
}

void RecorderTest::emptyOrMissingRecordingGivesNothing_data() {
    QTest::addColumn<bool>("writeOnStop");
    QTest::addColumn<bool>("noPath");
    QTest::addColumn<QByteArray>("recording");
    // Three ways to end up without a recording. The last two rows script the byte "x", so there
    // the empty answer comes from the missing write or the missing path and not from an empty
    // recording.
    QTest::newRow("empty file") << true << false << QByteArray();
    QTest::newRow("file never written") << false << false << QByteArray("x");
    QTest::newRow("no path") << true << true << QByteArray("x");
}

void RecorderTest::emptyOrMissingRecordingGivesNothing() {
    QFETCH(bool, writeOnStop);
    QFETCH(bool, noPath);
    QFETCH(QByteArray, recording);
    ScopedTestAudioRecorder fake;
    fake.script().writeOnStop = writeOnStop;
    fake.script().stopGivesNoPath = noPath;
    fake.script().recording = recording;
    VoiceRecorder recorder;
    QVERIFY(runTask(recorder.start()));
    // Nothing recorded is an empty optional, not an exception and not a blob of no bytes that
    // could be uploaded by mistake.
    QVERIFY(!runTask(recorder.stop()).has_value());
    QVERIFY(!recorder.isRecording());
    // The file has to go in the "no path" row too, so the clean-up cannot rely on the path that
    // the backend's stop returns.
    QVERIFY(filesIn(recorder.folderPath()).isEmpty());
}

void RecorderTest::failedStartLeavesIdleAndNoFile() {
    ScopedTestAudioRecorder fake;
    fake.script().failStart = QStringLiteral("No microphone was found on this device.");
    VoiceRecorder recorder;
    try {
        runTask(recorder.start());
        // QFAIL returns from the test, so the checks below run only when start has thrown.
        QFAIL("start should fail");
    } catch (const MediaFailure &e) {
        // The backend's message reaches the caller unchanged.
        QCOMPARE(e.message(), QStringLiteral("No microphone was found on this device."));
    }
    QVERIFY(!recorder.isRecording());
    QCOMPARE(recorder.elapsed(), 0ms);
    // The backend was given a path before it failed, so there may be a file to remove although no
    // recording began.
    QVERIFY(!QFileInfo::exists(fake.script().startedPaths.first()));
    QVERIFY(filesIn(recorder.folderPath()).isEmpty());
    QVERIFY(!runTask(recorder.stop()).has_value());
    // The failed start left the recorder idle, so the stop above did not reach the backend.
    QCOMPARE(fake.script().stops, 0);
}

// A failed stop is not an end: the recorder keeps its state and its file, and it is up to the
// caller to cancel.
void RecorderTest::failedStopKeepsRecordingUntilCancel() {
    platform::ManualClock clock(t0());
    platform::ScopedService<platform::Clock> scoped(clock);
    ScopedTestAudioRecorder fake;
    VoiceRecorder recorder;
    QVERIFY(runTask(recorder.start()));
    const QString path = fake.script().startedPaths.first();
    clock.advanceSeconds(3);
    fake.script().failStop = QStringLiteral("The recording could not be finished in time.");
    QVERIFY_THROWS_EXCEPTION(MediaFailure, runTask(recorder.stop()));
    QVERIFY(recorder.isRecording());
    // The starting time is kept as well: three seconds have passed, so elapsed still gives 3000 ms
    // rather than 0.
    QCOMPARE(recorder.elapsed(), 3000ms);

    runTask(recorder.cancel());
    QVERIFY(!recorder.isRecording());
    QCOMPARE(recorder.elapsed(), 0ms);
    QVERIFY(!QFileInfo::exists(path));
}

void RecorderTest::failedCancelStillEndsTheRecording() {
    ScopedTestAudioRecorder fake;
    VoiceRecorder recorder;
    QVERIFY(runTask(recorder.start()));
    const QString path = fake.script().startedPaths.first();
    fake.script().failCancel = QStringLiteral("device went away");
    // The failure is passed on to the caller, yet the recorder is idle and the file is gone by
    // then. Unlike after a failed stop, nothing is left to cancel.
    QVERIFY_THROWS_EXCEPTION(MediaFailure, runTask(recorder.cancel()));
    QVERIFY(!recorder.isRecording());
    QCOMPARE(recorder.elapsed(), 0ms);
    QVERIFY(!QFileInfo::exists(path));
}

// ---- blobFromXFile ----

void RecorderTest::blobFromXFile_data() {
    // The rule behind the rows: a type given by the picker wins; otherwise the last ending of the
    // name is looked up, in any case, among those for a photo or a video; an ending not found
    // there gives image/jpeg or video/mp4. An empty name becomes photo.jpg or video.mp4.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pickerType");
    QTest::addColumn<bool>("video");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<QString>("expectedType");

    QTest::newRow("photo .png") << "beach.png"
                                << "" << false << "beach.png"
                                << "image/png";
    // Capitals are ignored when the ending is looked up, but the name itself is passed on as it
    // was.
    QTest::newRow("photo .PNG keeps its capitals") << "IMG_0001.PNG"
                                                   << "" << false << "IMG_0001.PNG"
                                                   << "image/png";
    QTest::newRow("photo .heic") << "a.heic"
                                 << "" << false << "a.heic"
                                 << "image/heic";
    QTest::newRow("photo .HeIc") << "a.HeIc"
                                 << "" << false << "a.HeIc"
                                 << "image/heic";
    QTest::newRow("photo .webp") << "a.webp"
                                 << "" << false << "a.webp"
                                 << "image/webp";
    QTest::newRow("photo .WEBP") << "a.WEBP"
                                 << "" << false << "a.WEBP"
                                 << "image/webp";
    QTest::newRow("photo .jpg") << "a.jpg"
                                << "" << false << "a.jpg"
                                << "image/jpeg";
    // An ending outside the photo list is not looked up elsewhere: a .gif without a picker type
    // goes out as image/jpeg.
    QTest::newRow("photo unknown ending") << "a.gif"
                                          << "" << false << "a.gif"
                                          << "image/jpeg";
    QTest::newRow("photo no ending") << "scan"
                                     << "" << false << "scan"
                                     << "image/jpeg";
    // What counts is the end of the name, so the .png in the middle does not make this a PNG.
    QTest::newRow("photo ending only inside the name") << "a.png.txt"
                                                       << "" << false << "a.png.txt"
                                                       << "image/jpeg";
    // The video flag decides which endings apply. With it off, .mov is an unknown ending and gives
    // the photo default.
    QTest::newRow("photo with a video ending") << "a.mov"
                                               << "" << false << "a.mov"
                                               << "image/jpeg";
    QTest::newRow("photo without a name") << ""
                                          << "" << false << "photo.jpg"
                                          << "image/jpeg";
    QTest::newRow("video .mov") << "clip.mov"
                                << "" << true << "clip.mov"
                                << "video/quicktime";
    QTest::newRow("video .MOV") << "CLIP.MOV"
                                << "" << true << "CLIP.MOV"
                                << "video/quicktime";
    QTest::newRow("video .webm") << "clip.webm"
                                 << "" << true << "clip.webm"
                                 << "video/webm";
    QTest::newRow("video .WebM") << "clip.WebM"
                                 << "" << true << "clip.WebM"
                                 << "video/webm";
    QTest::newRow("video .mp4") << "clip.mp4"
                                << "" << true << "clip.mp4"
                                << "video/mp4";
    QTest::newRow("video unknown ending") << "clip.avi"
                                          << "" << true << "clip.avi"
                                          << "video/mp4";
    QTest::newRow("video with a photo ending") << "clip.png"
                                               << "" << true << "clip.png"
                                               << "video/mp4";
    QTest::newRow("video without a name") << ""
                                          << "" << true << "video.mp4"
                                          << "video/mp4";
    // Here the ending would give image/png. The picker's type is used as it stands, even one that
    // no ending leads to.
    QTest::newRow("picker type wins over the name") << "a.png"
                                                    << "image/gif" << false << "a.png"
                                                    << "image/gif";
    QTest::newRow("picker type wins for a video") << "clip.mov"
                                                  << "video/x-matroska" << true << "clip.mov"
                                                  << "video/x-matroska";
    QTest::newRow("picker type for a nameless video") << ""
                                                      << "video/webm" << true << "video.mp4"
                                                      << "video/webm";
}

void RecorderTest::blobFromXFile() {
    QFETCH(QString, name);
    QFETCH(QString, pickerType);
    QFETCH(bool, video);
    QFETCH(QString, expectedName);
    QFETCH(QString, expectedType);

    PickedFile file;
    file.name = name;
    file.mimeType = pickerType;
    // The 13 characters of text and two more bytes make 15. The length is given so that the zero
    // byte and the 0xff after it are part of the content.
    file.content = QByteArray("picked bytes \x00\xff", 15);
    // The leading :: is needed because the test slot of the same name hides the free function
    // inside this class.
    const UploadBlob blob = runTask(::blobFromXFile(file, video));
    QCOMPARE(blob.filename(), expectedName);
    QCOMPARE(blob.contentType(), expectedType);
    QCOMPARE(blob.bytes(), *file.content);
}

void RecorderTest::blobFromXFileReadsTheFileOnDisk() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Holiday.HEIC"));
    QByteArray bytes;
    // 70000 bytes are more than one block of 65536, so a reader that stops after such a block
    // would be noticed. As 31 is odd, i * 31 runs through all 256 byte values, zeros and line ends
    // among them; i = 9 gives 279 - 256 = 23.
    for (int i = 0; i < 70000; ++i) bytes.append(char(i * 31));
    {
        // The inner scope closes the file, which writes out what is still buffered before it is
        // read back.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const UploadBlob blob = runTask(::blobFromXFile(PickedFile::fromPath(path), false));
    // fromPath takes the name from the path, capitals included, and the type below follows from
    // its ending.
    QCOMPARE(blob.filename(), QStringLiteral("Holiday.HEIC"));
    QCOMPARE(blob.contentType(), QStringLiteral("image/heic"));
    QCOMPARE(blob.bytes(), bytes);
    QVERIFY(QFileInfo::exists(path)); // a picked file belongs to the user: never deleted
}

void RecorderTest::blobFromXFileUnreadableFileFails() {
    QTemporaryDir dir;
    const PickedFile missing = PickedFile::fromPath(dir.filePath(QStringLiteral("gone.jpg")));
    // A file that cannot be read fails while the blob is being made, so no empty upload comes of
    // it.
    QVERIFY_THROWS_EXCEPTION(MediaFailure, runTask(::blobFromXFile(missing, false)));
}

// ---- UploadBlob ----

void RecorderTest::toMultipart() {
    // Three control bytes and the five characters of " clip" make 8. The first byte is zero, so
    // without the length the array would be empty.
    const QByteArray bytes("\x00\x01\x02 clip", 8);
    const UploadBlob blob(bytes, QStringLiteral("Clip One.MOV"), QStringLiteral("video/quicktime"));
    const auto part = blob.toMultipart(QStringLiteral("file"));
    QCOMPARE(part.field, QStringLiteral("file"));
    QCOMPARE(part.bytes, bytes);
    // The name goes into the part as given, with its blank and its capitals.
    QCOMPARE(part.fileName, QStringLiteral("Clip One.MOV"));
    QCOMPARE(part.mimeType, QStringLiteral("video/quicktime"));
}

void RecorderTest::validMediaTypes_data() {
    // What normalizing does: blanks around are dropped, type and subtype become lower case, and
    // parameters are joined with "; ". A parameter's value keeps its case, so
    // text/plain;charset=UTF-8 becomes text/plain; charset=UTF-8.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "audio/mp4"
                           << "audio/mp4";
    QTest::newRow("upper case") << "Audio/MP4"
                                << "audio/mp4";
    QTest::newRow("blanks around") << "  image/png\t"
                                   << "image/png";
    QTest::newRow("vendor subtype") << "application/vnd.example+json"
                                    << "application/vnd.example+json";
    QTest::newRow("parameter") << "text/plain; charset=utf-8"
                               << "text/plain; charset=utf-8";
    QTest::newRow("parameter without blank") << "text/plain;charset=UTF-8"
                                             << "text/plain; charset=UTF-8";
    // Quotes are dropped where the value can stand without them.
    QTest::newRow("quoted parameter") << "text/plain; charset=\"utf-8\""
                                      << "text/plain; charset=utf-8";
    // A blank cannot stand in a bare value, so here the quotes stay.
    QTest::newRow("quoted with blank") << "a/b; x=\"hello world\""
                                       << "a/b; x=\"hello world\"";
    // Behind the C++ escapes the text is x="say \"hi\"". The inner quotes are still escaped in the
    // result, or the value would end at the first of them.
    QTest::newRow("quoted with escape") << "a/b; x=\"say \\\"hi\\\"\""
                                        << "a/b; x=\"say \\\"hi\\\"\"";
    QTest::newRow("two parameters") << "audio/mp4; codecs=mp4a.40.2; rate=44100"
                                    << "audio/mp4; codecs=mp4a.40.2; rate=44100";
}

void RecorderTest::validMediaTypes() {
    QFETCH(QString, type);
    QFETCH(QString, expected);
    // The blob takes the type as it is given; toMultipart is where it is normalized.
    const UploadBlob blob(QByteArray("x"), QStringLiteral("f"), type);
    QCOMPARE(blob.toMultipart(QStringLiteral("file")).mimeType, expected);
}

void RecorderTest::invalidMediaTypeFailsBeforeSending_data() {
    QTest::addColumn<QString>("type");
    QTest::newRow("empty") << "";
    // Once the blanks around it are dropped, nothing is left, so this fails like the empty text.
    QTest::newRow("blank") << "   ";
    QTest::newRow("no subtype") << "audio";
    QTest::newRow("empty subtype") << "audio/";
    QTest::newRow("empty type") << "/mp4";
    QTest::newRow("two slashes") << "audio/mp4/x";
    QTest::newRow("space instead of slash") << "audio mp4";
    QTest::newRow("space inside the type") << "aud io/mp4";
    QTest::newRow("non-ASCII") << "aud\u00efo/mp4";
    // The comma would make this a list of two types, and a part has one.
    QTest::newRow("separator in subtype") << "audio/mp4,video/mp4";
    // A semicolon has to be followed by a parameter, so a trailing one is refused rather than
    // dropped.
    QTest::newRow("dangling semicolon") << "audio/mp4;";
    QTest::newRow("parameter without value") << "audio/mp4; charset";
    QTest::newRow("parameter without name") << "audio/mp4; =x";
    QTest::newRow("parameter with empty value") << "audio/mp4; charset=";
    QTest::newRow("unterminated quote") << "a/b; x=\"open";
    // The type is written into a header of the part. A line break in it would end that header and
    // begin another, so the whole text is refused.
    QTest::newRow("header injection") << "audio/mp4\r\nX-Evil: 1";
}

void RecorderTest::invalidMediaTypeFailsBeforeSending() {
    QFETCH(QString, type);
    // Built outside the try: constructing a blob with such a type succeeds, and it is toMultipart
    // that refuses it.
    const UploadBlob blob(QByteArray("bytes"), QStringLiteral("answer.m4a"), type);
    // A format failure, not a transport failure: the part is built before any request.
    try {
        (void)blob.toMultipart(QStringLiteral("recording"));
        QFAIL("the part should not be built");
    } catch (const FormatError &e) {
        QVERIFY(e.message().contains(QStringLiteral("Invalid media type")));
    } catch (const std::exception &e) {
        // Reached by exceptions other than FormatError, so that a failure of the wrong type is
        // reported with its own text.
        QFAIL(qPrintable(QStringLiteral("wrong failure: ") + QString::fromUtf8(e.what())));
    }
    // The same check as a plain question: normalizedMediaType answers with an empty optional where
    // toMultipart throws.
    QVERIFY(!normalizedMediaType(type).has_value());
}

// ---- ticks ----

void RecorderTest::manualTicksMoveTheClock() {
    platform::ManualClock clock(t0());
    // Given the clock, the source moves it along as it ticks, so the two cannot drift apart.
    platform::media::ManualTickSource ticks(&clock);
    QSignalSpy spy(&ticks, &platform::media::TickSource::tick);
    ticks.advance(3); // not started: nothing happens
    QCOMPARE(spy.count(), 0);
    // An idle source does not move the clock either.
    QCOMPARE(clock.now(), t0());

    ticks.start(1s);
    // 65 ticks at the interval of one second move the clock by 65 seconds.
    ticks.advance(65);
    QCOMPARE(spy.count(), 65);
    QCOMPARE(clock.now(), t0().addSecs(65));

    // A slot that stops the source ends the run.
    int seen = 0;
    connect(&ticks, &platform::media::TickSource::tick, &ticks, [&] {
        if (++seen == 2) ticks.stop();
    });
    // Ten ticks are asked for, but the slot stops the source at the second, and the other eight
    // are dropped.
    ticks.advance(10);
    QCOMPARE(seen, 2);
    QVERIFY(!ticks.isActive());
}

void RecorderTest::recordingClockReadsElapsedAtEachTick() {
    platform::ManualClock clock(t0());
    platform::ScopedService<platform::Clock> scopedClock(clock);
    // While this is in scope, TickSource::create gives manual sources, so the code under test gets
    // one without knowing it.
    platform::media::ScopedManualTicks ticks(&clock);
    ScopedTestAudioRecorder fake;
    VoiceRecorder recorder;

    // What a recording screen does: start, then run a one-second clock that reads elapsed.
    QVERIFY(runTask(recorder.start()));
    auto source = platform::media::TickSource::create();
    QCOMPARE(ticks.latest(), source.get());
    QList<qint64> seen;
    // The source is also the context of the connection, which therefore ends when the source is
    // destroyed.
    connect(source.get(), &platform::media::TickSource::tick, source.get(),
            [&] { seen << recorder.elapsed().count(); });
    source->start(1s);
    ticks.advance(65);
    QCOMPARE(seen.size(), 65);
    // The clock moves before the tick is sent, so the first reading is 1000 and not 0, and the
    // 65th is 65000.
    QCOMPARE(seen.first(), 1000);
    QCOMPARE(seen.last(), 65000);

    source->stop();
    ticks.advance(2);
    // A stopped source sends nothing more, so the number of readings stays at 65.
    QCOMPARE(seen.size(), 65);
    source.reset();
    // A destroyed source is dropped from the list, which would otherwise hold a dangling pointer.
    QVERIFY(ticks.sources().isEmpty());
    runTask(recorder.cancel());
}

void RecorderTest::timerTicks() {
    auto source = platform::media::TickSource::create();
    // With no manual ticks in scope, create gives the real timer.
    QVERIFY(dynamic_cast<platform::media::TimerTickSource *>(source.get()));
    QSignalSpy spy(source.get(), &platform::media::TickSource::tick);
    source->start(10ms);
    QVERIFY(source->isActive());
    // Real time passes here, so the test waits for a lower bound instead of an exact count: the
    // timer may fire again between two checks.
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 3, testsupport::kPatienceMs);
    source->stop();
    QVERIFY(!source->isActive());
}

// ---- picker ----

void RecorderTest::testPickerAnswersInOrder() {
    using platform::media::MediaPicker;
    using platform::media::TestMediaPicker;
    // Creates the scripted picker and makes it the platform's MediaPicker until the end of the
    // scope.
    platform::ScopedService<MediaPicker, TestMediaPicker> scoped;
    QCOMPARE(&MediaPicker::instance(), &scoped.service());

    PickedFile clip;
    clip.name = QStringLiteral("clip.webm");
    clip.content = QByteArray("webm");
    // One queue serves photos and videos alike: the calls below take the clip, then the cancel,
    // then the failure, whichever method asks.
    scoped->enqueue(clip);
    scoped->enqueueCancel();
    scoped->enqueueFailure(QStringLiteral("broken"));

    const auto first = runTask(MediaPicker::instance().pickVideo(PickSource::camera, 600s));
    QVERIFY(first.has_value());
    QCOMPARE(first->name, QStringLiteral("clip.webm"));
    QVERIFY(!runTask(MediaPicker::instance().pickImage(PickSource::gallery)).has_value());
    QVERIFY_THROWS_EXCEPTION(MediaFailure, runTask(MediaPicker::instance().pickImage(PickSource::gallery)));
    QVERIFY(!runTask(MediaPicker::instance().pickImage(PickSource::gallery)).has_value()); // none left: cancel

    // The requests are recorded whatever came of them, the cancelled and the failed ones included.
    QCOMPARE(scoped->requests().size(), 4);
    QCOMPARE(scoped->requests().at(0).kind, TestMediaPicker::Kind::video);
    QCOMPARE(scoped->requests().at(0).source, PickSource::camera);
    QCOMPARE(scoped->requests().at(0).maxDuration, std::optional<std::chrono::seconds>(600s));

    // This is a switch and not a queued answer; a request for the camera then throws
    // MediaUnavailable.
    scoped->cameraAvailable = false;
    QVERIFY_THROWS_EXCEPTION(MediaUnavailable, runTask(MediaPicker::instance().pickVideo(PickSource::camera, 600s)));
}

namespace {
// Waits (bounded) for the picker's dialog, then hands it to `act`.
void whenDialogShows(std::function<void(QFileDialog *)> act) {
    // On the heap, because this function returns before the dialog opens. Call it ahead of the
    // pick: the timer fires from the event loop that runs while the pick is awaited.
    auto *poll = new QTimer;
    // Shared so that the copies of the lambda use the same deadline, 20000 ms from this call.
    auto deadline = std::make_shared<QDeadlineTimer>(20000);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, deadline, act] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            if (dialog && dialog->isVisible()) {
                // Stopped before act runs, so that act is called once even if it lets events
                // through. deleteLater is used because this code runs in the timer's own signal.
                poll->deleteLater();
                poll->stop();
                act(dialog);
                return;
            }
        }
        // If no dialog shows in time, polling ends without a word and act is not called; the
        // caller's wait for the pick has to report it.
        if (deadline->hasExpired()) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(10);
}
} // namespace

void RecorderTest::fileDialogPickerPicksAFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Portrait.PNG"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("png bytes");
    }
    platform::media::FileDialogMediaPicker picker;
    QStringList filters;
    // Capturing by reference works because runTask below does not return until the pick is over,
    // so these locals outlive the call.
    whenDialogShows([&](QFileDialog *dialog) {
        filters = dialog->nameFilters();
        dialog->setDirectory(dir.path());
        dialog->selectFile(path);
        // accept is a protected slot of QFileDialog, so it is called by name through the
        // meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    const auto picked = runTask(picker.pickImage(PickSource::gallery), 30000);
    QVERIFY(picked.has_value());
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link, which would make equal files differ as text.
    QCOMPARE(QFileInfo(picked->path).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
    QCOMPARE(picked->name, QStringLiteral("Portrait.PNG"));
    QVERIFY(picked->mimeType.isEmpty()); // the extension decides, as for any picker without types
    QCOMPARE(picked->readAll(), QByteArray("png bytes"));
    QCOMPARE(filters, platform::media::FileDialogMediaPicker::imageFilters());
    // Both spellings are listed, so that a file such as Portrait.PNG is offered even where filters
    // distinguish capitals.
    QVERIFY(filters.first().contains(QStringLiteral("*.png")) && filters.first().contains(QStringLiteral("*.PNG")));
}

void RecorderTest::fileDialogPickerCancel() {
    platform::media::FileDialogMediaPicker picker;
    whenDialogShows([](QFileDialog *dialog) { dialog->reject(); });
    // Closing the dialog without a choice is an empty optional, not a failure.
    QVERIFY(!runTask(picker.pickVideo(PickSource::gallery, std::nullopt), 30000).has_value());
}

void RecorderTest::fileDialogPickerHasNoCamera() {
    platform::media::FileDialogMediaPicker picker;
    QVERIFY(!picker.isCameraAvailable());
    try {
        // No whenDialogShows is set up here: the refusal has to come without a dialog that would
        // need an answer.
        runTask(picker.pickVideo(PickSource::camera, 600s));
        QFAIL("the camera should be unavailable");
    } catch (const MediaUnavailable &e) {
        QCOMPARE(e.message(), QStringLiteral("No camera is available on this device."));
    }
    QVERIFY_THROWS_EXCEPTION(MediaUnavailable, runTask(picker.pickImage(PickSource::camera)));
}

// The file dialogs are widgets, so this test needs a full QApplication.
QTEST_MAIN(RecorderTest)
#include "tst_recorder.moc"
