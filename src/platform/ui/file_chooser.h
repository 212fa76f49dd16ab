#pragma once
// The file chooser inside the window: Qt's own file dialog (never the platform's, which
// would open a window of its own, outside the theme) as the content of a navigator
// dialog, with the chooser's title above it and the theme's icons on its tool buttons.
// Its accept and Cancel buttons stand in a row under its fields, so that they show in a
// panel as narrow as a 600 px window gives it. It opens one file or several, or names
// a file to save.
//
//   platform::ui::FileChooserOptions options;
//   options.mode = platform::ui::FileChooserOptions::Mode::Save;
//   options.title = QStringLiteral("Save");
//   options.folder = documentsFolder();
//   options.fileName = QStringLiteral("record-2026-12-14.zip");
//   const QStringList paths = co_await platform::ui::chooseFiles(navigator, options);
//
// Escape, a tap on the scrim and Cancel give no path. Saving asks nothing about a file
// that is already there (no window of its own): the caller confirms a replacement in
// the window.

#include <QCoroTask>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

class QFileDialog;

namespace platform::ui {

class Navigator;

struct FileChooserOptions {
    enum class Mode { OpenOne, OpenSeveral, Save };
    Mode mode = Mode::OpenOne;
    QString title;
    QString folder;      // where it starts
    QStringList filters; // name filters, e.g. "Images (*.png *.jpg)"; none: every file
    QString fileName;    // Save: the name it proposes
};

// The chooser's content (named "fileChooser"); its own buttons end it with the chosen
// paths, or with no value.
class FileChooser : public QWidget {
    Q_OBJECT
public:
    explicit FileChooser(const FileChooserOptions &options, QWidget *parent = nullptr);
    QFileDialog *dialog() const { return m_dialog; }
    // Room for the folder's list: as large as the window allows, up to a usual size.
    QSize sizeHint() const override { return {760, 560}; }

private:
    QFileDialog *m_dialog;
};

// Shows a FileChooser as a dialog of `navigator`; completes with the chosen paths (at
// most one unless several may be opened), or none.
QCoro::Task<QStringList> chooseFiles(Navigator *navigator, FileChooserOptions options);

} // namespace platform::ui
