/*
 * Keeps the process-wide clipboard in one ServiceSlot and implements the desktop version, which
 * passes plain text to and from Qt's clipboard.
 */
#include "platform/device/clipboard.h"

#include "platform/service_slot.h"

#include <QClipboard>
#include <QGuiApplication>

namespace platform::device {

namespace {
using ClipboardSlot = ServiceSlot<Clipboard, DesktopClipboard>;
} // namespace

std::shared_ptr<Clipboard> Clipboard::instance() { return ClipboardSlot::instance(); }
void Clipboard::setInstance(std::shared_ptr<Clipboard> clipboard) { ClipboardSlot::setInstance(std::move(clipboard)); }

void DesktopClipboard::setText(const QString &text) {
    // This mode is the ordinary copy-and-paste clipboard, not the X11 mouse selection.
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

QString DesktopClipboard::text() const { return QGuiApplication::clipboard()->text(QClipboard::Clipboard); }

} // namespace platform::device
