#pragma once
// The system clipboard, plain text only.
//
//   platform::device::Clipboard::instance()->setText(code);

#include <QString>
#include <QStringList>

#include <memory>

namespace platform::device {

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Puts `text` on the clipboard as plain text, replacing what was there.
    virtual void setText(const QString &text) = 0;
    // The clipboard's plain text (empty when it holds none).
    virtual QString text() const = 0;

    // The process-wide clipboard (the desktop one unless a test replaced it).
    static std::shared_ptr<Clipboard> instance();
    // Replaces the process-wide clipboard; nullptr restores the desktop one.
    static void setInstance(std::shared_ptr<Clipboard> clipboard);
};

// The desktop clipboard through QGuiApplication::clipboard().
class DesktopClipboard final : public Clipboard {
public:
    void setText(const QString &text) override;
    QString text() const override;
};

} // namespace platform::device
