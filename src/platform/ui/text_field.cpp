/*
 * Stacks a label, a line edit and a line of helper or error text into one form field. The edit
 * holds the text and the input hints; the setters pass their values on to it, and its signals come
 * out as the field's own. Helper and error text share one label, which refreshHelper fills from
 * the two stored strings. What Return does depends on the keyboard action at the time it is
 * pressed.
 */
#include "platform/ui/text_field.h"

#include "platform/ui/icons.h"
#include "platform/ui/theme.h"

#include <QAction>
#include <QLabel>
#include <QVBoxLayout>

namespace platform::ui {

TextField::TextField(const QString &label, const QString &leadingIcon, QWidget *parent) : QWidget(parent) {
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);

    m_label = new QLabel(label, this);
    m_label->setTextFormat(Qt::PlainText);
    setTextStyle(m_label, TextStyle::BodySmall);
    setTextTone(m_label, TextTone::Secondary);
    m_label->setVisible(!label.isEmpty());
    col->addWidget(m_label);

    m_edit = new QLineEdit(this);
    m_edit->setAccessibleName(label);
    m_edit->setMinimumHeight(48);
    m_label->setBuddy(m_edit);
    col->addWidget(m_edit);
    // Focus given to the field as a whole lands in the edit.
    setFocusProxy(m_edit);

    m_helper = new QLabel(this);
    m_helper->setTextFormat(Qt::PlainText);
    m_helper->setWordWrap(true);
    m_helper->setContentsMargins(16, 0, 16, 0);
    setTextStyle(m_helper, TextStyle::BodySmall);
    setTextTone(m_helper, TextTone::Secondary);
    m_helper->hide();
    col->addWidget(m_helper);

    // Needs m_edit, to which the icon is added, so it comes after the edit is made.
    setLeadingIcon(leadingIcon);
    connect(m_edit, &QLineEdit::textChanged, this, &TextField::textChanged);
    connect(m_edit, &QLineEdit::returnPressed, this, [this] {
        switch (m_action) {
        // The focus chain is a ring, so the walk ends when it is back at the edit; when no other
        // widget qualifies, the keyboard stays here.
        case KeyboardAction::Next: {
            // The next widget in the tab order that takes the focus.
            for (QWidget *w = m_edit->nextInFocusChain(); w && w != m_edit; w = w->nextInFocusChain()) {
                // Tests the Tab bit of the policy: StrongFocus contains it, while ClickFocus and
                // NoFocus do not and are passed over.
                if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible() && w->window() == window()) {
                    w->setFocus(Qt::TabFocusReason);
                    break;
                }
            }
            break;
        }
        case KeyboardAction::Done:
            emit submitted();
            break;
        case KeyboardAction::None:
            break;
        }
    });
}

void TextField::setLabel(const QString &label) {
    m_label->setText(label);
    m_label->setVisible(!label.isEmpty());
    m_edit->setAccessibleName(label);
}

QString TextField::label() const { return m_label->text(); }

void TextField::setLeadingIcon(const QString &iconName) {
    // removeAction only detaches the action, so it is deleted as well. The pointer is cleared
    // because a name that yields no icon adds no new action, and the next call would otherwise
    // delete the old one again.
    if (m_leading) {
        m_edit->removeAction(m_leading);
        delete m_leading;
        m_leading = nullptr;
    }
    const QIcon i = icon(iconName, Theme::current().onSurfaceVariant, 24);
    if (!i.isNull()) m_leading = m_edit->addAction(i, QLineEdit::LeadingPosition);
}

void TextField::setHint(const QString &hint) { m_edit->setPlaceholderText(hint); }

void TextField::setHelperText(const QString &text) {
    m_helperText = text;
    refreshHelper();
}

QString TextField::helperText() const { return m_helperText; }

// An empty text clears the error. The property is set before the repolish, since style sheet rules
// that select on a property are evaluated again only then.
void TextField::setErrorText(const QString &text) {
    m_errorText = text;
    m_edit->setProperty("error", !text.isEmpty());
    repolish(m_edit);
    refreshHelper();
}

// The error wins over the helper text, which stays stored: with helper "Optional" and error "Too
// long" the label reads "Too long", and clearing the error brings "Optional" back. With both empty
// the label hides and takes no room.
void TextField::refreshHelper() {
    const bool error = !m_errorText.isEmpty();
    m_helper->setText(error ? m_errorText : m_helperText);
    setTextTone(m_helper, error ? TextTone::Error : TextTone::Secondary);
    m_helper->setVisible(!m_helper->text().isEmpty());
}

// Clears the hints an earlier kind may have left, then adds those of the new one, so going from
// Number to Email does not keep digits only. Hints outside the mask stay, among them the
// upper-case preference from setCapitalization.
void TextField::setInputKind(InputKind kind) {
    Qt::InputMethodHints hints =
        m_edit->inputMethodHints() &
        ~(Qt::ImhEmailCharactersOnly | Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
          Qt::ImhDigitsOnly | Qt::ImhDialableCharactersOnly | Qt::ImhUrlCharactersOnly);
    // QLineEdit changes input hints itself when the echo mode is set, so the hints are read before
    // this call and written back after it; read later, they could lack the NoAutoUppercase that
    // setCapitalization had set.
    m_edit->setEchoMode(kind == InputKind::Password ? QLineEdit::Password : QLineEdit::Normal);
    switch (kind) {
    case InputKind::Email:
        hints |= Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase;
        break;
    case InputKind::Password:
        hints |= Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText;
        break;
    case InputKind::Number:
        hints |= Qt::ImhDigitsOnly;
        break;
    case InputKind::Phone:
        hints |= Qt::ImhDialableCharactersOnly;
        break;
    case InputKind::Url:
        hints |= Qt::ImhUrlCharactersOnly;
        break;
    case InputKind::Text:
        break;
    }
    m_edit->setInputMethodHints(hints);
}

void TextField::setCapitalization(Capitalization capitalization) {
    // Both case flags go first, so the two never stay set together from successive calls here; a
    // value other than Characters or None leaves neither.
    Qt::InputMethodHints hints = m_edit->inputMethodHints() & ~(Qt::ImhPreferUppercase | Qt::ImhNoAutoUppercase);
    if (capitalization == Capitalization::Characters) hints |= Qt::ImhPreferUppercase;
    if (capitalization == Capitalization::None) hints |= Qt::ImhNoAutoUppercase;
    m_edit->setInputMethodHints(hints);
    m_edit->setProperty("capitalization", int(capitalization));
}

void TextField::setAutofillHints(const QStringList &hints) {
    m_autofill = hints;
    m_edit->setProperty("autofillHints", hints);
}

} // namespace platform::ui
