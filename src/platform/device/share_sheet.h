#pragma once
// Sharing a text, or files with a text, with other programs.
//
//   platform::device::shareText(invitation, subject);   // not awaited: nothing follows it
//   co_await platform::device::shareFiles(files, text); // throws ShareUnavailable
//
// The desktop has no system share sheet; the desktop backend shows a bottom sheet in
// the active window when that window holds a navigator, else a modal dialog
// with the text (read-only), a "Copy" button (the clipboard) and an "Email" button
// (the mail client, through a mailto: address carrying the subject and the text).
// Files go to a save chooser, one per file, inside the window and in the theme when the
// active window holds a navigator (a replacement is confirmed there too). It starts in
// the documents folder and proposes the file's own name, else one made from its type
// and today's date; once files are saved it says where, then shows the text.

#include <QCoroTask>
#include <QDate>
#include <QDialog>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <stdexcept>

class QPushButton;

namespace platform::device {

// One file handed to the share sheet: its bytes and MIME type, and a name of its own
// (empty: the sheet names it).
struct SharedFile {
    QByteArray bytes;
    QString mimeType;
    QString name;
};

// A share sheet that cannot take files (or could not write one). Its text says so
// in words fit to show.
class ShareUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ShareSheet {
public:
    virtual ~ShareSheet() = default;

    // Offers `text` for sharing; `subject` is used where the target has one (an
    // e-mail's subject). Completes when the sheet is closed, whatever was chosen.
    virtual QCoro::Task<void> share(QString text, QString subject = {}) = 0;
    // Offers `files` with `text` (a message that goes with them). Completes when the
    // sheet is closed, whatever was chosen; fails with ShareUnavailable when the sheet
    // takes no files (the default) or a file could not be written.
    virtual QCoro::Task<void> shareFiles(QList<SharedFile> files, QString text);

    // The process-wide share sheet (the desktop one unless a test replaced it).
    static std::shared_ptr<ShareSheet> instance();
    // Replaces the process-wide share sheet; nullptr restores the desktop one.
    static void setInstance(std::shared_ptr<ShareSheet> sheet);
};

// Shares with the process-wide share sheet, which is kept alive until it closes.
QCoro::Task<void> shareText(QString text, QString subject = {});
// Shares files with the process-wide share sheet, which is kept alive until it closes.
QCoro::Task<void> shareFiles(QList<SharedFile> files, QString text);
// The name the sheet gives a file without one: what its type is, the day and the type's
// extension ("application/zip" on 2026-12-14: "Zip archive 2026-12-14.zip"; an unknown
// type: "File 2026-12-14"). Callers that know what they save give a name of their own.
QString defaultFileName(const QString &mimeType, const QDate &day = QDate::currentDate());

// A mailto: address without a recipient that opens a new mail with `subject` and
// `body`. Both are percent-encoded as UTF-8 (only letters, digits and "-._~" stay
// as they are), and line breaks in the body are written as CR LF, as mailto:
// addresses require. An empty subject or body is left out.
QUrl mailtoUrl(const QString &subject, const QString &body);

// The desktop share sheet (see ShareDialog).
class DesktopShareSheet final : public ShareSheet {
public:
    QCoro::Task<void> share(QString text, QString subject = {}) override;
    QCoro::Task<void> shareFiles(QList<SharedFile> files, QString text) override;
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

} // namespace platform::device
