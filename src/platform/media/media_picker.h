#pragma once
// The image and video picker. MediaPicker is the interface; FileDialogMediaPicker
// picks from the file system with a file dialog, and TestMediaPicker hands out
// scripted files. The process-wide picker is MediaPicker::instance(); tests replace it
// for a scope with `platform::ScopedService<MediaPicker, TestMediaPicker> picker;`.

#include "platform/media/media_failure.h"
#include "platform/media/picked_file.h"
#include "platform/service_slot.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <variant>

namespace platform::media {

enum class PickSource { gallery, camera };

class MediaPicker {
public:
    virtual ~MediaPicker() = default;

    // Lets the user pick a photo, or take one with the camera. Gives nothing when the
    // user cancels; throws MediaUnavailable when the source does not exist here.
    virtual QCoro::Task<std::optional<PickedFile>> pickImage(PickSource source) = 0;
    // The same for a video; `maxDuration` limits a camera recording.
    virtual QCoro::Task<std::optional<PickedFile>>
    pickVideo(PickSource source, std::optional<std::chrono::seconds> maxDuration = std::nullopt) = 0;
    virtual bool isCameraAvailable() const = 0;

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
    QCoro::Task<std::optional<PickedFile>> pickImage(PickSource source) override;
    QCoro::Task<std::optional<PickedFile>> pickVideo(PickSource source,
                                                     std::optional<std::chrono::seconds> maxDuration) override;
    bool isCameraAvailable() const override { return false; }

    // The dialog's name filters.
    static QStringList imageFilters();
    static QStringList videoFilters();

private:
    QCoro::Task<std::optional<PickedFile>> pick(QString title, QStringList filters);
};

class TestMediaPicker final : public MediaPicker {
public:
    enum class Kind { image, video };
    struct Request {
        Kind kind;
        PickSource source;
        std::optional<std::chrono::seconds> maxDuration;
    };

    QCoro::Task<std::optional<PickedFile>> pickImage(PickSource source) override;
    QCoro::Task<std::optional<PickedFile>> pickVideo(PickSource source,
                                                     std::optional<std::chrono::seconds> maxDuration) override;
    bool isCameraAvailable() const override { return cameraAvailable; }

    // The answers to the next picks, in order; when none is left the user cancels.
    void enqueue(PickedFile file) { m_answers.emplace_back(std::move(file)); }
    void enqueueCancel() { m_answers.emplace_back(std::monostate{}); }
    void enqueueFailure(QString message) { m_answers.emplace_back(Failure{std::move(message)}); }

    const QList<Request> &requests() const { return m_requests; }

    bool cameraAvailable = true;

private:
    struct Failure {
        QString message;
    };
    QCoro::Task<std::optional<PickedFile>> answer(Request request);

    std::deque<std::variant<std::monostate, PickedFile, Failure>> m_answers;
    QList<Request> m_requests;
};

} // namespace platform::media
