#include "platform/ui/file_chooser.h"

#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace platform::ui {

namespace {

// Qt's dialog is laid out for a window of its own: its accept and Cancel buttons stand
// in a column right of the name field, and the type list is as wide as its longest
// filter ("Images (*.jpg *.jpeg *.png ...)"), so that in a panel narrower than that
// the buttons were cut off at its right. Here the buttons stand in a row of their own
// under the fields, at the right as a dialog's actions do, the type list is as wide as
// its panel allows (its open list still shows each filter whole), and the dialog has no
// margins of its own (the chooser's are around it).
void fitNarrowPanels(QFileDialog *dialog) {
    auto *grid = qobject_cast<QGridLayout *>(dialog->layout());
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    if (grid && buttons) {
        grid->setContentsMargins(0, 0, 0, 0);
        grid->removeWidget(buttons);
        buttons->setOrientation(Qt::Horizontal);
        grid->addWidget(buttons, grid->rowCount(), 0, 1, grid->columnCount());
    }
    if (auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"))) {
        types->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        types->setMinimumContentsLength(12);
    }
}

} // namespace

FileChooser::FileChooser(const FileChooserOptions &options, QWidget *parent) : QWidget(parent) {
    using Mode = FileChooserOptions::Mode;
    setObjectName(QStringLiteral("fileChooser"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(12);
    auto *heading = new QLabel(options.title, this);
    heading->setTextFormat(Qt::PlainText);
    setTextStyle(heading, TextStyle::HeadlineSmall);
    column->addWidget(heading);
    m_dialog = new QFileDialog(this, options.title, options.folder);
    m_dialog->setOption(QFileDialog::DontUseNativeDialog);
    m_dialog->setWindowFlags(Qt::Widget);
    m_dialog->setSizeGripEnabled(false);
    if (options.mode == Mode::Save) {
        m_dialog->setAcceptMode(QFileDialog::AcceptSave);
        m_dialog->setFileMode(QFileDialog::AnyFile);
        // Its question would open a window of its own; the caller asks in the window.
        m_dialog->setOption(QFileDialog::DontConfirmOverwrite);
        if (!options.fileName.isEmpty()) m_dialog->selectFile(options.fileName);
    } else {
        m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
        m_dialog->setFileMode(options.mode == Mode::OpenSeveral ? QFileDialog::ExistingFiles
                                                                : QFileDialog::ExistingFile);
    }
    if (!options.filters.isEmpty()) m_dialog->setNameFilters(options.filters);
    m_dialog->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    const QColor tint = Theme::current().onSurfaceVariant;
    const std::pair<const char *, const char *> icons[] = {
        {"backButton", "arrow_back"},       {"forwardButton", "arrow_forward"},
        {"toParentButton", "arrow_upward"}, {"newFolderButton", "create_new_folder"},
        {"listModeButton", "view_list"},    {"detailModeButton", "view_headline"},
    };
    for (const auto &[name, iconName] : icons) {
        auto *button = m_dialog->findChild<QToolButton *>(QString::fromLatin1(name));
        const QIcon themed = icon(QString::fromLatin1(iconName), tint, 20);
        if (button && !themed.isNull()) button->setIcon(themed);
    }
    fitNarrowPanels(m_dialog);
    column->addWidget(m_dialog, 1);
    // The chooser's own buttons end it: the chosen paths, or no value.
    QObject::connect(m_dialog, &QDialog::finished, this, [this](int result) {
        const QStringList files = m_dialog->selectedFiles();
        pop(this, result == QDialog::Accepted && !files.isEmpty() ? QVariant(files) : QVariant());
    });
}

QCoro::Task<QStringList> chooseFiles(Navigator *navigator, FileChooserOptions options) {
    const bool several = options.mode == FileChooserOptions::Mode::OpenSeveral;
    auto *chooser = new FileChooser(options);
    DialogOptions dialog;
    dialog.maxWidth = 880;
    dialog.name = QStringLiteral("fileChooser");
    const QVariant chosen = co_await navigator->showDialog(chooser, dialog);
    QStringList paths = chosen.toStringList();
    paths.removeAll(QString());
    if (!several && paths.size() > 1) paths = paths.mid(0, 1);
    co_return paths;
}

} // namespace platform::ui
