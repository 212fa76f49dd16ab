#pragma once
// Sharing a text with other programs.
//
//   platform::device::shareText(invitation, subject);   // not awaited: nothing follows it
//
// The desktop has no system share sheet; the desktop backend shows a bottom sheet in
// the active window when that window holds a navigator, else a modal dialog
// with the text (read-only), a "Copy" button (the clipboard) and an "Email" button
// (the mail client, through a mailto: address carrying the subject and the text).

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

class QPushButton;

namespace platform::device {

class ShareSheet {
public:
    virtual ~ShareSheet() = default;

    // Offers `text` for sharing; `subject` is used where the target has one (an
    // e-mail's subject). Completes when the sheet is closed, whatever was chosen.
    virtual QCoro::Task<void> share(QString text, QString subject = {}) = 0;

    // The process-wide share sheet (the desktop one unless a test replaced it).
    static std::shared_ptr<ShareSheet> instance();
    // Replaces the process-wide share sheet; nullptr restores the desktop one.
    static void setInstance(std::shared_ptr<ShareSheet> sheet);
};

// Shares with the process-wide share sheet, which is kept alive until it closes.
QCoro::Task<void> shareText(QString text, QString subject = {});

// A mailto: address without a recipient that opens a new mail with `subject` and
// `body`. Both are percent-encoded as UTF-8 (only letters, digits and "-._~" stay
// as they are), and line breaks in the body are written as CR LF, as mailto:
// addresses require. An empty subject or body is left out.
QUrl mailtoUrl(const QString &subject, const QString &body);

// The desktop share sheet (see ShareDialog).
class DesktopShareSheet final : public ShareSheet {
public:
    QCoro::Task<void> share(QString text, QString subject = {}) override;
};

// The dialog of the desktop share sheet. It only reports the choice as its result
// code; DesktopShareSheet carries the choice out after the dialog has closed.
class ShareDialog final : public QDialog {
    Q_OBJECT
public:
    enum Choice { Closed = QDialog::Rejected, Copy = 2, Email = 3 };

    ShareDialog(const QString &text, const QString &subject, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *emailButton() const { return m_email; }
    QPushButton *closeButton() const { return m_close; }

private:
    QString m_text;
    QPushButton *m_copy = nullptr;
    QPushButton *m_email = nullptr;
    QPushButton *m_close = nullptr;
};

// Test backend: records every request and closes at once.
class RecordingShareSheet final : public ShareSheet {
public:
    struct Request {
        QString text;
        QString subject;
    };

    QCoro::Task<void> share(QString text, QString subject = {}) override;
    const QList<Request> &requests() const { return m_requests; }

private:
    QList<Request> m_requests;
};

} // namespace platform::device
