#pragma once
// The share sheet of tests, installed with
// platform::ScopedService<ShareSheet, RecordingShareSheet>.

#include "platform/device/share_sheet.h"

#include <QList>
#include <QString>

namespace platform::device {

// A share sheet for tests: records every request and closes at once.
class RecordingShareSheet final : public ShareSheet {
public:
    struct Request {
        QString text;
        QString subject;
    };
    struct FileRequest {
        QList<SharedFile> files;
        QString text;
    };

    QCoro::Task<void> share(QString text, QString subject = {}) override {
        m_requests.append(Request{std::move(text), std::move(subject)});
        co_return;
    }
    QCoro::Task<void> shareFiles(QList<SharedFile> files, QString text) override {
        m_fileRequests.append(FileRequest{std::move(files), std::move(text)});
        co_return;
    }
    const QList<Request> &requests() const { return m_requests; }
    const QList<FileRequest> &fileRequests() const { return m_fileRequests; }

private:
    QList<Request> m_requests;
    QList<FileRequest> m_fileRequests;
};

} // namespace platform::device
