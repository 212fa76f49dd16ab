#pragma once
// The window activation of tests, installed with
// platform::ScopedService<WindowActivation>(std::make_shared<RecordingWindowActivation>(...)).

#include "platform/device/window_activation.h"

#include <QByteArray>
#include <QList>
#include <QWindow>

namespace platform::device {

// Plays a desktop that grants every activation (the window becomes the active one) or
// refuses every one (nothing happens), and records what each was asked with.
class RecordingWindowActivation final : public WindowActivation {
public:
    explicit RecordingWindowActivation(bool grants = true) : m_grants(grants) {}

    void activate(QWindow *window, const QByteArray &token) override {
        m_tokens.append(token);
        if (m_grants) window->requestActivate();
    }
    void askForAttention(QWindow *) override { ++m_attention; }

    // The token of every activation, oldest first.
    const QList<QByteArray> &tokens() const { return m_tokens; }
    // How many times a window asked for attention.
    int attentionAsked() const { return m_attention; }

private:
    bool m_grants;
    QList<QByteArray> m_tokens;
    int m_attention = 0;
};

} // namespace platform::device
