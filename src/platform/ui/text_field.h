#pragma once
// A labelled single-line text field: the label above, the field with an optional
// leading icon, and a helper (or error) line below.
//
//     auto *email = new platform::ui::TextField(QStringLiteral("Email"), QStringLiteral("email"));
//     email->setInputKind(TextField::InputKind::Email);
//     email->setKeyboardAction(TextField::KeyboardAction::Next);
//
// Capitalisation, the input kind and autofill hints are hints for the platform's input
// methods; the typed text is never changed by them.

#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;

namespace platform::ui {

class TextField : public QWidget {
    Q_OBJECT
public:
    enum class Capitalization { None, Words, Sentences, Characters };
    enum class InputKind { Text, Email, Password, Number, Phone, Url };
    // What Enter in the field does: nothing, move the focus to the next field, or emit
    // submitted().
    enum class KeyboardAction { None, Next, Done };

    explicit TextField(const QString &label = {}, const QString &leadingIcon = {}, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }
    QString text() const { return m_edit->text(); }
    void setText(const QString &text) { m_edit->setText(text); }

    void setLabel(const QString &label);
    QString label() const;
    void setLeadingIcon(const QString &iconName);
    void setHint(const QString &hint); // placeholder text
    // The line under the field; hidden when empty.
    void setHelperText(const QString &text);
    QString helperText() const;
    QLabel *helperLabel() const { return m_helper; }
    // An error line in place of the helper text; the field's border turns to the error
    // colour. Empty clears it.
    void setErrorText(const QString &text);

    // Password: the text is hidden.
    void setInputKind(InputKind kind);
    void setCapitalization(Capitalization capitalization);
    void setAutofillHints(const QStringList &hints);
    QStringList autofillHints() const { return m_autofill; }
    void setKeyboardAction(KeyboardAction action) { m_action = action; }

signals:
    void textChanged(const QString &text);
    void submitted();

private:
    void refreshHelper();
    QLabel *m_label;
    QLineEdit *m_edit;
    QLabel *m_helper;
    QString m_helperText;
    QString m_errorText;
    QAction *m_leading = nullptr;
    QStringList m_autofill;
    KeyboardAction m_action = KeyboardAction::None;
};

} // namespace platform::ui
