#pragma once
// The image, video and file picker. MediaPicker is the interface; FileDialogMediaPicker
// picks from the file system with a file dialog. The process-wide picker is
// MediaPicker::instance(); tests replace it for a scope with TestMediaPicker
// (tests/support/doubles): `platform::ScopedService<MediaPicker, TestMediaPicker> picker;`.

#include "platform/media/media_failure.h"
#include "platform/media/picked_file.h"
#include "platform/service_slot.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace platform::media {

enum class PickSource { gallery, camera };

class MediaPicker {
public:
    virtual ~MediaPicker() = default;

    // Lets the user pick a photo, or take one with the camera. Gives nothing when the
    // user cancels; throws MediaUnavailable when the source does not exist here.
    // `imageQuality` (1 to 100) is the JPEG quality a photo taken with the camera is
    // saved at (none: the camera's own); a picked file is given as it is.
    virtual QCoro::Task<std::optional<PickedFile>> pickImage(PickSource source,
                                                             std::optional<int> imageQuality = std::nullopt) = 0;
    // The same for a video; `maxDuration` limits a camera recording.
    virtual QCoro::Task<std::optional<PickedFile>>
    pickVideo(PickSource source, std::optional<std::chrono::seconds> maxDuration = std::nullopt) = 0;
    virtual bool isCameraAvailable() const = 0;
    // Lets the user pick several photos at once; gives them in the order the picker
    // lists them, and an empty list when the user cancels.
    virtual QCoro::Task<QList<PickedFile>> pickImages() = 0;
    // Lets the user pick one file whose name ends in "." and one of `extensions`
    // ("ics", "zip"; matched in either letter case). Gives nothing when the user cancels.
    virtual QCoro::Task<std::optional<PickedFile>> pickFile(QStringList extensions) = 0;

    // The process-wide picker (a FileDialogMediaPicker unless a test replaced it). The
    // reference is good until setInstance() replaces the picker.
    static MediaPicker &instance();
    // Replaces the process-wide picker; nullptr restores the file dialog.
    static void setInstance(std::shared_ptr<MediaPicker> picker);
};

// Picks from the file system. When the active window holds a navigator, the chooser
// is an in-window dialog over a scrim like the application's other dialogs (Qt's file
// dialog as its content, named "fileChooser" for route observers); Escape, a tap on the
// scrim and Cancel give nothing. Without such a window it opens as a window of its own.
// This desktop has no camera capture: the camera source throws MediaUnavailable.
class FileDialogMediaPicker final : public MediaPicker {
public:
    QCoro::Task<std::optional<PickedFile>> pickImage(PickSource source,
                                                     std::optional<int> imageQuality = std::nullopt) override;
    QCoro::Task<std::optional<PickedFile>> pickVideo(PickSource source,
                                                     std::optional<std::chrono::seconds> maxDuration) override;
    bool isCameraAvailable() const override { return false; }
    QCoro::Task<QList<PickedFile>> pickImages() override;
    QCoro::Task<std::optional<PickedFile>> pickFile(QStringList extensions) override;

    // The dialog's name filters.
    static QStringList imageFilters();
    static QStringList videoFilters();
    // Only names ending in "." and one of `extensions`, in either letter case.
    static QStringList fileFilters(const QStringList &extensions);

private:
    QCoro::Task<std::optional<PickedFile>> pick(QString title, QStringList filters);
    // The chosen paths: at most one unless `several`; none when cancelled.
    QCoro::Task<QStringList> pickPaths(QString title, QStringList filters, bool several);
};

} // namespace platform::media
