#pragma once
// Ready-made dialog content and awaited helpers over Navigator::showDialog.
//
//     // Title, text and buttons; gives the chosen button's value, or an invalid
//     // QVariant when dismissed (tap outside, Escape).
//     const QVariant answer = co_await platform::ui::showAlert(
//         this, QStringLiteral("Remove this story?"), QStringLiteral("It will no longer be part of your bequora."),
//         {{QStringLiteral("Cancel"), false}, {QStringLiteral("Remove"), true, ButtonKind::Filled}});
//     if (!self || !answer.toBool()) co_return;
//
//     // A dialog of one's own: an AlertDialog with any content widget.
//     auto *dialog = new platform::ui::AlertDialog(QStringLiteral("Add a steward"));
//     dialog->setContent(form);
//     dialog->addButton(QStringLiteral("Cancel"), ButtonKind::Text, [dialog] { platform::ui::pop(dialog); });
//     dialog->addButton(QStringLiteral("Add & invite"), ButtonKind::Filled, [dialog, form] {
//         if (form->name().trimmed().isEmpty()) return;      // the dialog stays
//         platform::ui::pop(dialog, form->body());
//     });
//     const QVariant body = co_await platform::ui::showDialog(this, dialog);

#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QVBoxLayout;

namespace platform::ui {

// The standard dialog layout: a title, content (a text, a widget or both) and a row of
// buttons at the bottom right, padded by 24.
//
// The keyboard: the dialog opens with its first field focused (the navigator's rule).
// Enter in a field (Ctrl+Enter in a field of several lines) presses the default button,
// the last filled one unless another was set; its action checks the fields, so that a
// dialog whose fields are not valid stays open as it does for a click. Enter on a
// focused button presses that button; Escape dismisses a dismissible dialog.
class AlertDialog : public QWidget {
    Q_OBJECT
public:
    explicit AlertDialog(const QString &title = {}, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    // A text under the title (word-wrapped, secondary colour).
    void setText(const QString &text);
    QLabel *textLabel() const { return m_text; }
    // A widget under the text; the dialog owns it.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

    // A button that closes the dialog with `value`. Both kinds of button show `text` as
    // it is (see buttonText).
    QPushButton *addAction(const QString &text, const QVariant &value, ButtonKind kind = ButtonKind::Text);
    // A button that runs `onClick` (which may close the dialog with platform::ui::pop).
    // Buttons fit the row: one whose text is too long for the dialog shows it elided,
    // with the whole text as its tooltip (see fitButtonText).
    QPushButton *addButton(const QString &text, ButtonKind kind, std::function<void()> onClick);

    // The button Enter presses (null: none). By default the last filled button added.
    void setDefaultButton(QPushButton *button);
    QPushButton *defaultButton() const { return m_default; }

    // At least 360 wide, so that a short text is not wrapped early.
    QSize sizeHint() const override;

protected:
    // Enter that no field or button of the dialog took.
    void keyPressEvent(QKeyEvent *event) override;

private:
    QLabel *m_title;
    QLabel *m_text;
    QVBoxLayout *m_body;
    QWidget *m_content = nullptr;
    QHBoxLayout *m_buttons;
    QPointer<QPushButton> m_default;
    bool m_defaultChosen = false; // set by setDefaultButton, not by a filled button
};

// The keyboard's rule for a dialog or sheet: Enter that no control of it took (Ctrl+Enter
// from a field of several lines, where Enter starts a new line) presses `button` when it
// is enabled and shown. True when the key was such an Enter: it is taken then, pressed
// or not.
bool pressOnEnter(QKeyEvent *event, QPushButton *button);

struct AlertButton {
    QString text;
    QVariant value;
    ButtonKind kind = ButtonKind::Text;
};

// An alert with a title, a text and buttons; completes with the chosen button's value,
// or an invalid QVariant when it was dismissed.
QCoro::Task<QVariant> showAlert(QWidget *context, const QString &title, const QString &text,
                                const QList<AlertButton> &buttons, bool barrierDismissible = true);

struct TextInputOptions {
    QString title;
    QString hint;     // placeholder
    QString label;    // label above the field (none when empty)
    QString initial;  // starting text
    int maxLines = 1; // 1: a single-line field; more: a multi-line field this many lines high
    QString action = QStringLiteral("Save");
    QString cancel = QStringLiteral("Cancel");
    bool barrierDismissible = true;
};

// The content of a text-input dialog: the label (when given) above one field of
// `maxLines` lines holding `initial`, with `hint` as its placeholder; and how to read
// the field's text as typed. For a dialog that does more with the text than hand it
// back (sending it before it closes).
struct TextInputContent {
    QWidget *widget = nullptr;
    std::function<QString()> read;
};
TextInputContent makeTextInputContent(const TextInputOptions &options);

// A dialog with one text field, focused at once. Completes with the field's text as
// typed (not trimmed) when the action button is pressed (or Enter in a single-line
// field, Ctrl+Enter in a multi-line one), or nullopt when cancelled or dismissed.
QCoro::Task<std::optional<QString>> showTextInputDialog(QWidget *context, TextInputOptions options);

} // namespace platform::ui
