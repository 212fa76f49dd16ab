/*
 * Answers media picks from a queue of scripted answers. Each pick is described as a Request, which
 * take() records before it removes the next answer or throws. Single picks pass through answer(),
 * which reduces the result to one optional file, while pickImages() turns it into a list; an empty
 * queue gives no file.
 */
#include "support/doubles/test_media_picker.h"

#include "platform/media/media_failure.h"

namespace platform::media {

QCoro::Task<std::optional<PickedFile>> TestMediaPicker::pickImage(PickSource source, std::optional<int> imageQuality) {
    return answer({Kind::image, source, std::nullopt, {}, imageQuality});
}

QCoro::Task<std::optional<PickedFile>> TestMediaPicker::pickVideo(PickSource source,
                                                                  std::optional<std::chrono::seconds> maxDuration) {
    return answer({Kind::video, source, maxDuration, {}, std::nullopt});
}

QCoro::Task<QList<PickedFile>> TestMediaPicker::pickImages() {
    Answer next = take({Kind::images, PickSource::gallery, std::nullopt, {}, std::nullopt});
    if (auto *file = std::get_if<PickedFile>(&next)) co_return QList<PickedFile>{std::move(*file)};
    if (auto *files = std::get_if<QList<PickedFile>>(&next)) co_return std::move(*files);
    co_return QList<PickedFile>{};
}

QCoro::Task<std::optional<PickedFile>> TestMediaPicker::pickFile(QStringList extensions) {
    return answer({Kind::file, PickSource::gallery, std::nullopt, std::move(extensions), std::nullopt});
}

TestMediaPicker::Answer TestMediaPicker::take(const Request &request) {
    m_requests << request;
    // Thrown before the queue is touched, so the scripted answer stays for the next pick.
    if (request.source == PickSource::camera && !cameraAvailable)
        throw MediaUnavailable(QStringLiteral("No camera is available on this device."));
    if (m_answers.empty()) return std::monostate{};
    if (const auto *f = std::get_if<Failure>(&m_answers.front())) {
        // Built before pop_front(), which destroys the Failure that f points to.
        MediaFailure failure(f->message);
        m_answers.pop_front();
        throw failure;
    }
    Answer next = std::move(m_answers.front());
    m_answers.pop_front();
    return next;
}

QCoro::Task<std::optional<PickedFile>> TestMediaPicker::answer(Request request) {
    Answer next = take(request);
    if (auto *file = std::get_if<PickedFile>(&next)) co_return std::move(*file);
    // A single pick takes the first file of a list answer: of three scripted files, one is
    // returned and two are dropped. An empty list gives nothing.
    if (auto *files = std::get_if<QList<PickedFile>>(&next); files && !files->isEmpty())
        co_return std::move(files->first());
    co_return std::nullopt;
}

} // namespace platform::media
