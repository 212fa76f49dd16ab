#pragma once
// The clipboard of tests, installed with
// platform::ScopedService<Clipboard, RecordingClipboard>.

#include "platform/device/clipboard.h"

#include <QString>
#include <QStringList>

namespace platform::device {

// A clipboard for tests: keeps the text in memory and records every write in order.
class RecordingClipboard final : public Clipboard {
public:
    void setText(const QString &text) override {
        m_text = text;
        m_writes.append(text);
    }
    QString text() const override { return m_text; }

    // Every text written with setText(), oldest first.
    const QStringList &writes() const { return m_writes; }
    // Sets what text() answers, as if another program had copied it (not a write).
    void setContent(const QString &text) { m_text = text; }

private:
    QString m_text;
    QStringList m_writes;
};

} // namespace platform::device
