#pragma once
// The URL launcher of tests, installed with
// platform::ScopedService<UrlLauncher, RecordingUrlLauncher>.

#include "platform/device/url_launcher.h"

#include <QList>
#include <QUrl>

namespace platform::device {

// A launcher for tests: records every address it was asked to open (refused addresses never
// get here) and answers with a scripted result, true unless set otherwise.
class RecordingUrlLauncher final : public UrlLauncher {
public:
    const QList<QUrl> &opened() const { return m_opened; }
    void setResult(bool opens) { m_result = opens; }

protected:
    QCoro::Task<bool> open(QUrl url) override {
        m_opened.append(url);
        co_return m_result;
    }

private:
    QList<QUrl> m_opened;
    bool m_result = true;
};

} // namespace platform::device
