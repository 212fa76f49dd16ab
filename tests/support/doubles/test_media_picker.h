#pragma once
// A picker that hands out scripted files, installed with
// `platform::ScopedService<MediaPicker, TestMediaPicker> picker;`.

#include "platform/media/media_picker.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <optional>
#include <variant>

namespace platform::media {

class TestMediaPicker final : public MediaPicker {
public:
    enum class Kind { image, video, images, file };
    struct Request {
        Kind kind;
        PickSource source;
        std::optional<std::chrono::seconds> maxDuration;
        QStringList extensions;          // what a file pick offers
        std::optional<int> imageQuality; // what an image pick asked for
    };

    QCoro::Task<std::optional<PickedFile>> pickImage(PickSource source,
                                                     std::optional<int> imageQuality = std::nullopt) override;
    QCoro::Task<std::optional<PickedFile>> pickVideo(PickSource source,
                                                     std::optional<std::chrono::seconds> maxDuration) override;
    bool isCameraAvailable() const override { return cameraAvailable; }
    QCoro::Task<QList<PickedFile>> pickImages() override;
    QCoro::Task<std::optional<PickedFile>> pickFile(QStringList extensions) override;

    // The answers to the next picks, in order; when none is left the user cancels. A
    // single file answers a pick of several as a list of one; a list answers a pick of
    // one with its first file.
    void enqueue(PickedFile file) { m_answers.emplace_back(std::move(file)); }
    void enqueue(QList<PickedFile> files) { m_answers.emplace_back(std::move(files)); }
    void enqueueCancel() { m_answers.emplace_back(std::monostate{}); }
    void enqueueFailure(QString message) { m_answers.emplace_back(Failure{std::move(message)}); }

    const QList<Request> &requests() const { return m_requests; }

    bool cameraAvailable = true;

private:
    struct Failure {
        QString message;
    };
    using Answer = std::variant<std::monostate, PickedFile, QList<PickedFile>, Failure>;
    // The next answer (a cancel when none is left); throws a scripted failure.
    Answer take(const Request &request);
    QCoro::Task<std::optional<PickedFile>> answer(Request request);

    std::deque<Answer> m_answers;
    QList<Request> m_requests;
};

} // namespace platform::media
