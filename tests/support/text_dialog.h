#pragma once
// Answers the text dialog on top of a screen under test (askText's or
// showTextInputDialog's, of one line or several): fills its field with `text` and
// presses its button `action`. False when no such dialog shows or it stays open.
//
//     tap(findButton("Import tree"));
//     QVERIFY(testsupport::answerTextDialog(f, "0 HEAD", "Import"));

#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>

namespace testsupport {

inline bool answerTextDialog(ScreenFixture &f, const QString &text, const QString &action) {
    QWidget *dialog = nullptr;
    if (!f.waitUntil([&] { return (dialog = f.overlay()) != nullptr; })) return false;
    if (auto *lines = dialog->findChild<QPlainTextEdit *>()) lines->setPlainText(text);
    else if (auto *line = dialog->findChild<QLineEdit *>()) line->setText(text);
    else return false;
    ui::tap(ui::findButton(action, dialog));
    return f.waitUntil([&] { return !f.overlay(); });
}

} // namespace testsupport
