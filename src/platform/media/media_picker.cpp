/*
 * Lets the user choose images, videos or other files in a file dialog and gives them back as
 * PickedFile values. The pick calls supply a title, name filters and single or multiple choice,
 * and pickPaths() does the choosing for them. It uses the in-window chooser when the active window
 * holds a navigator; otherwise it opens a QFileDialog whose signals settle a DialogOutcome that
 * the coroutine waits on. A cancel comes back as an empty path list, which pick() turns into
 * nullopt and pickImages() into an empty list.
 */
#include "platform/media/media_picker.h"

#include "platform/device/standard_folders.h"
#include "platform/log/log.h"
#include "platform/ui/file_chooser.h"
#include "platform/ui/navigator.h"

#include <QApplication>
#include <QCoroSignal>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include <memory>

namespace platform::media {

// ---- the process-wide picker ----

namespace {
using PickerSlot = ServiceSlot<MediaPicker, FileDialogMediaPicker>;

// Both cases of each pattern: the file system's matching may be case-sensitive.
QString filterFor(const QString &label, const QStringList &suffixes) {
    // The suffixes as given come first, then the same ones in capitals: "Files" with ics and zip
    // gives "Files (*.ics *.zip *.ICS *.ZIP)".
    QStringList patterns;
    for (const QString &s : suffixes) patterns << QStringLiteral("*.") + s;
    for (const QString &s : suffixes) patterns << QStringLiteral("*.") + s.toUpper();
    return QStringLiteral("%1 (%2)").arg(label, patterns.join(QLatin1Char(' ')));
}

// Settles once: the dialog's outcome, or its end without one.
class DialogOutcome : public QObject {
    Q_OBJECT
public:
    QStringList files;
    // Lets pickPaths() see that the end has already come, since a done() emitted before it waits
    // would be missed.
    bool settled = false;
    // An accepted dialog reports twice, through finished and later through destroyed; only the
    // first call emits done().
    void settle() {
        if (settled) return;
        settled = true;
        emit done();
    }
signals:
    void done();
};

// Where the chooser opens: the pictures folder, else (none made) the home folder.
QString picturesFolder() { return platform::device::existingStandardFolder(QStandardPaths::PicturesLocation); }
} // namespace

MediaPicker &MediaPicker::instance() { return *PickerSlot::instance(); }

void MediaPicker::setInstance(std::shared_ptr<MediaPicker> picker) { PickerSlot::setInstance(std::move(picker)); }

// ---- FileDialogMediaPicker ----

QStringList FileDialogMediaPicker::imageFilters() {
    return {filterFor(QStringLiteral("Images"),
                      {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("heic"),
                       QStringLiteral("webp"), QStringLiteral("gif"), QStringLiteral("bmp")})};
}

QStringList FileDialogMediaPicker::videoFilters() {
    return {filterFor(QStringLiteral("Videos"), {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("webm"),
                                                 QStringLiteral("m4v"), QStringLiteral("mkv"), QStringLiteral("avi")})};
}

QCoro::Task<std::optional<PickedFile>> FileDialogMediaPicker::pickImage(PickSource source, std::optional<int>) {
    // Thrown inside a coroutine, so the exception is kept in the task and reaches the caller when
    // it awaits the result.
    if (source == PickSource::camera) throw MediaUnavailable(QStringLiteral("No camera is available on this device."));
    co_return co_await pick(QStringLiteral("Choose a photo"), imageFilters());
}

QCoro::Task<std::optional<PickedFile>> FileDialogMediaPicker::pickVideo(PickSource source,
                                                                        std::optional<std::chrono::seconds>) {
    if (source == PickSource::camera) throw MediaUnavailable(QStringLiteral("No camera is available on this device."));
    co_return co_await pick(QStringLiteral("Choose a video"), videoFilters());
}

QStringList FileDialogMediaPicker::fileFilters(const QStringList &extensions) {
    return {filterFor(QStringLiteral("Files"), extensions)};
}

QCoro::Task<QList<PickedFile>> FileDialogMediaPicker::pickImages() {
    const QStringList paths = co_await pickPaths(QStringLiteral("Choose photos"), imageFilters(), true);
    QList<PickedFile> files;
    for (const QString &path : paths) files << PickedFile::fromPath(path);
    co_return files;
}

QCoro::Task<std::optional<PickedFile>> FileDialogMediaPicker::pickFile(QStringList extensions) {
    co_return co_await pick(QStringLiteral("Choose a file"), fileFilters(extensions));
}

QCoro::Task<std::optional<PickedFile>> FileDialogMediaPicker::pick(QString title, QStringList filters) {
    const QStringList paths = co_await pickPaths(std::move(title), std::move(filters), false);
    // Checked first because constFirst() needs a non-empty list.
    if (paths.isEmpty()) co_return std::nullopt;
    co_return PickedFile::fromPath(paths.constFirst());
}

QCoro::Task<QStringList> FileDialogMediaPicker::pickPaths(QString title, QStringList filters, bool several) {
    // Inside the active window when it holds a navigator, as the other dialogs are.
    QWidget *window = QApplication::activeWindow();
    if (platform::ui::Navigator *navigator = platform::ui::Navigator::of(window)) {
        platform::ui::FileChooserOptions options;
        options.mode = several ? platform::ui::FileChooserOptions::Mode::OpenSeveral
                               : platform::ui::FileChooserOptions::Mode::OpenOne;
        options.title = std::move(title);
        options.folder = picturesFolder();
        options.filters = std::move(filters);
        // This branch ends here, so title and filters may be moved from above although the code
        // below uses them too.
        co_return co_await platform::ui::chooseFiles(navigator, std::move(options));
    }
    qCInfo(lcPlatform, "file chooser: no window with a navigator is active; the chooser opens as a window");

    // Deleted later: the coroutine resumes inside the outcome's own signal.
    struct DeleteLater {
        void operator()(QObject *o) const { o->deleteLater(); }
    };
    std::unique_ptr<DialogOutcome, DeleteLater> outcome(new DialogOutcome);
    QPointer<QFileDialog> dialog = new QFileDialog(window, title, picturesFolder());
    // The dialog deletes itself on closing, so nothing here frees it, and the QPointer turns null
    // once it is gone.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(filters);
    DialogOutcome *o = outcome.get();
    // The files are stored before settle(), because done() can resume the coroutine at once and it
    // then reads them. With `o` as context object, the connection ends when the outcome is
    // deleted.
    QObject::connect(dialog, &QFileDialog::finished, o, [o, d = dialog](int result) {
        if (result == QDialog::Accepted && d) o->files = d->selectedFiles();
        o->settle();
    });
    // A dialog that goes away with its window ends the pick as a cancel.
    QObject::connect(dialog, &QObject::destroyed, o, [o] { o->settle(); });
    // open() returns without waiting for the user, so the event loop keeps running while the
    // coroutine is suspended.
    dialog->open();
    if (!o->settled) co_await qCoro(o, &DialogOutcome::done);
    QStringList paths = o->files;
    paths.removeAll(QString());
    // Holds the promise of at most one path for a single pick, whatever the dialog returned.
    if (!several && paths.size() > 1) paths = paths.mid(0, 1);
    co_return paths;
}

} // namespace platform::media

#include "media_picker.moc"
