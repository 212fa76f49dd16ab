#include "platform/device/share_sheet.h"

#include "platform/device/clipboard.h"
#include "platform/device/dialog_await.h"
#include "platform/device/standard_folders.h"
#include "platform/device/url_launcher.h"
#include "platform/service_slot.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/file_chooser.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/theme.h"

#include <QApplication>
#include <QDate>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace platform::device {

namespace {

using ShareSheetSlot = ServiceSlot<ShareSheet, DesktopShareSheet>;

// Percent-encodes a header value of a mailto: address. QUrlQuery would leave "?",
// "/" and "+" as they are; mailto: values must not hold the first two, and many
// mail clients read a bare "+" as a space. Encoding everything but the unreserved
// characters keeps every value exact.
QString encodedMailValue(const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

QString withCrLf(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text;
}

// Inside the active window when it holds a navigator: the share dialog as a bottom
// sheet over a scrim, like the application's other sheets. Gives the choice, or
// Rejected when the sheet is dismissed or the window goes.
QCoro::Task<int> runInWindowShare(platform::ui::Navigator *navigator, QString text, QString subject) {
    auto *dialog = new ShareDialog(text, subject);
    dialog->setWindowFlags(Qt::Widget);
    dialog->setMinimumHeight(280);
    platform::ui::setButtonKind(dialog->copyButton(), platform::ui::ButtonKind::Filled);
    platform::ui::setButtonKind(dialog->emailButton(), platform::ui::ButtonKind::Tonal);
    platform::ui::setButtonKind(dialog->closeButton(), platform::ui::ButtonKind::Text);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog](int result) { platform::ui::pop(dialog, result); });
    platform::ui::SheetOptions options;
    options.name = QStringLiteral("shareSheet");
    const QVariant choice = co_await navigator->showBottomSheet(dialog, options);
    co_return choice.isValid() ? choice.toInt() : int(QDialog::Rejected);
}

QCoro::Task<void> runShareDialog(QString text, QString subject) {
    int choice = QDialog::Rejected;
    if (platform::ui::Navigator *navigator = platform::ui::Navigator::of(QApplication::activeWindow())) {
        choice = co_await runInWindowShare(navigator, text, subject);
    } else {
        QPointer<ShareDialog> dialog = new ShareDialog(text, subject, QApplication::activeWindow());
        choice = co_await openDialog(dialog);
        delete dialog.data();
    }

    if (choice == ShareDialog::Copy) {
        Clipboard::instance()->setText(text);
    } else if (choice == ShareDialog::Email) {
        co_await launchUrl(mailtoUrl(subject, text));
    }
}

// Outside a window of ours: Qt's own save dialog as a window (never the platform's).
QCoro::Task<QString> askSavePathInAWindow(QString proposed) {
    QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow(), QStringLiteral("Save"), proposed);
    dialog->setObjectName(QStringLiteral("shareSaveDialog"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    const int result = co_await openDialog(dialog);
    QString path;
    if (dialog && result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        path = dialog->selectedFiles().constFirst();
    delete dialog.data();
    co_return path;
}

// The path to save one file under, or empty when cancelled. Inside the active window
// when it holds a navigator: the theme's file chooser, proposing `name` in the documents
// folder (the home folder when there is none), and a question in the window before a
// file already there is replaced (no means choosing again).
QCoro::Task<QString> askSavePath(QString name) {
    QString proposed = QDir(existingStandardFolder(QStandardPaths::DocumentsLocation)).filePath(name);
    QPointer<QWidget> window = QApplication::activeWindow();
    if (!platform::ui::Navigator::of(window)) co_return co_await askSavePathInAWindow(proposed);
    for (;;) {
        platform::ui::Navigator *navigator = platform::ui::Navigator::of(window);
        if (!navigator) co_return QString();
        platform::ui::FileChooserOptions options;
        options.mode = platform::ui::FileChooserOptions::Mode::Save;
        options.title = QStringLiteral("Save");
        options.folder = QFileInfo(proposed).absolutePath();
        options.fileName = QFileInfo(proposed).fileName();
        const QStringList chosen = co_await platform::ui::chooseFiles(navigator, std::move(options));
        if (chosen.isEmpty()) co_return QString();
        const QString path = chosen.constFirst();
        if (!QFileInfo::exists(path)) co_return path;
        QList<platform::ui::AlertButton> buttons;
        buttons.append({QStringLiteral("Cancel"), false});
        buttons.append({QStringLiteral("Replace"), true, platform::ui::ButtonKind::Filled});
        const QVariant replace = co_await platform::ui::showAlert(
            window, QStringLiteral("Replace “%1”?").arg(QFileInfo(path).fileName()),
            QStringLiteral("A file with this name is already in %1. Replacing it overwrites what it holds.")
                .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath())),
            buttons);
        if (replace.toBool()) co_return path;
        proposed = path;
    }
}

QCoro::Task<void> runSaveDialogs(QList<SharedFile> files, QString text) {
    QStringList saved;
    for (const SharedFile &file : files) {
        QString proposed = file.name.isEmpty() ? defaultFileName(file.mimeType) : file.name;
        const QString path = co_await askSavePath(std::move(proposed));
        if (path.isEmpty()) continue;
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(file.bytes) != file.bytes.size() || !out.commit())
            throw ShareUnavailable("The file could not be saved.");
        saved << QDir::toNativeSeparators(path);
    }
    if (saved.isEmpty()) co_return;
    // Where it went, then the message that goes with the files.
    QWidget *window = QApplication::activeWindow();
    platform::ui::showSnackBar(window, QStringLiteral("Saved to %1").arg(saved.join(QStringLiteral(", "))));
    if (!text.isEmpty()) platform::ui::showSnackBar(window, text);
}

} // namespace

QCoro::Task<void> ShareSheet::shareFiles(QList<SharedFile>, QString) {
    throw ShareUnavailable("Sharing files is not available here.");
    co_return;
}

QCoro::Task<void> shareFiles(QList<SharedFile> files, QString text) {
    const std::shared_ptr<ShareSheet> sheet = ShareSheet::instance();
    co_await sheet->shareFiles(std::move(files), std::move(text));
}

QString defaultFileName(const QString &mimeType, const QDate &day) {
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    QString what = type.isValid() ? type.comment() : QString();
    what.replace(QRegularExpression(QStringLiteral("[\\\\/:*?\"<>|]")), QStringLiteral(" "));
    what = what.simplified();
    if (what.isEmpty()) what = QStringLiteral("File");
    const QString stem = what + QLatin1Char(' ') + day.toString(Qt::ISODate);
    const QString suffix = type.preferredSuffix();
    return suffix.isEmpty() ? stem : stem + QLatin1Char('.') + suffix;
}

QCoro::Task<void> DesktopShareSheet::shareFiles(QList<SharedFile> files, QString text) {
    return runSaveDialogs(std::move(files), std::move(text));
}

std::shared_ptr<ShareSheet> ShareSheet::instance() { return ShareSheetSlot::instance(); }
void ShareSheet::setInstance(std::shared_ptr<ShareSheet> sheet) { ShareSheetSlot::setInstance(std::move(sheet)); }

QCoro::Task<void> shareText(QString text, QString subject) {
    const std::shared_ptr<ShareSheet> sheet = ShareSheet::instance();
    co_await sheet->share(std::move(text), std::move(subject));
}

QUrl mailtoUrl(const QString &subject, const QString &body) {
    QUrlQuery query;
    if (!subject.isEmpty()) query.addQueryItem(QStringLiteral("subject"), encodedMailValue(subject));
    if (!body.isEmpty()) query.addQueryItem(QStringLiteral("body"), encodedMailValue(withCrLf(body)));
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    if (!query.isEmpty()) url.setQuery(query);
    return url;
}

QCoro::Task<void> DesktopShareSheet::share(QString text, QString subject) {
    // The dialog runs in a free coroutine, so nothing depends on this object after
    // the call returns.
    return runShareDialog(std::move(text), std::move(subject));
}

ShareDialog::ShareDialog(const QString &text, const QString &subject, QWidget *parent) : QDialog(parent), m_text(text) {
    setObjectName(QStringLiteral("shareDialog"));
    setWindowTitle(subject.isEmpty() ? QStringLiteral("Share") : subject);

    auto *layout = new QVBoxLayout(this);

    auto *view = new QPlainTextEdit(this);
    view->setObjectName(QStringLiteral("shareText"));
    view->setPlainText(text);
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(view, 1);

    auto *buttons = new QDialogButtonBox(this);
    m_copy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
    m_email = buttons->addButton(QStringLiteral("Email"), QDialogButtonBox::ActionRole);
    m_close = buttons->addButton(QDialogButtonBox::Close);
    m_close->setText(QStringLiteral("Close"));
    layout->addWidget(buttons);

    connect(m_copy, &QPushButton::clicked, this, [this] { done(Copy); });
    connect(m_email, &QPushButton::clicked, this, [this] { done(Email); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    resize(440, 320);
}

} // namespace platform::device
