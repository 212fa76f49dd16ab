#include "platform/ui/dialogs.h"

#include "platform/ui/buttons.h"
#include "platform/ui/wrapping_label.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace platform::ui {

namespace {

// The title and the content of a dialog: as tall as they are when there is room, and
// scrolling inside the dialog when there is not, so that the buttons below stay in view
// whatever the text (a long message, a name of 2,000 characters).
class DialogBodyScroll : public QScrollArea {
public:
    explicit DialogBodyScroll(QWidget *parent) : QScrollArea(parent) {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFocusPolicy(Qt::NoFocus); // focus goes to the dialog's fields and buttons
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const QWidget *w = widget();
        if (!w) return 0;
        return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    }
    QSize sizeHint() const override {
        const QWidget *w = widget();
        if (!w) return {};
        const QSize hint = w->sizeHint();
        return {hint.width(), heightForWidth(hint.width())};
    }
    QSize minimumSizeHint() const override {
        const QWidget *w = widget();
        const int width = w ? w->minimumSizeHint().width() : 0;
        return {width, std::min(48, sizeHint().height())};
    }

protected:
    // The scroll bar shows only when the content is taller than the area at the area's
    // full width. Left to decide by itself, a scroll bar that appeared during a passing
    // layout narrows the content by its own width, the text wraps onto one more line,
    // and the bar stays although the text fits without it.
    void resizeEvent(QResizeEvent *event) override {
        chooseScrollBar(event->size());
        QScrollArea::resizeEvent(event);
    }
    // The text's height is known only once the theme's fonts are applied.
    void showEvent(QShowEvent *event) override {
        chooseScrollBar(size());
        QScrollArea::showEvent(event);
    }

private:
    void chooseScrollBar(QSize size) {
        const bool fits = heightForWidth(size.width()) <= size.height();
        setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    }
};

} // namespace

AlertDialog::AlertDialog(const QString &title, QWidget *parent) : QWidget(parent) {
    // The navigator gives the dialog at most the window's height; the body scrolls.
    setProperty("scrollsItself", true);
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(24, 24, 24, 24);
    frame->setSpacing(0);
    auto *scroll = new DialogBodyScroll(this);
    auto *inner = new QWidget(scroll);
    inner->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(inner);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(16);
    scroll->setWidget(inner);
    frame->addWidget(scroll, 1);

    // Titles and texts often hold people's names: long words break, never widen it.
    m_title = new WrappingLabel(title, inner);
    setTextStyle(m_title, TextStyle::HeadlineSmall);
    m_title->setVisible(!title.isEmpty());
    outer->addWidget(m_title);

    m_body = new QVBoxLayout;
    m_body->setSpacing(12);
    m_text = new WrappingLabel(QString(), inner);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextTone(m_text, TextTone::Secondary);
    m_text->hide();
    m_body->addWidget(m_text);
    outer->addLayout(m_body);

    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(8);
    m_buttons->addStretch(1);
    frame->addSpacing(24);
    frame->addLayout(m_buttons);
}

void AlertDialog::setTitle(const QString &title) {
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
}

QString AlertDialog::title() const { return m_title->text(); }

void AlertDialog::setText(const QString &text) {
    m_text->setText(text);
    m_text->setVisible(!text.isEmpty());
}

void AlertDialog::setContent(QWidget *content) {
    if (m_content == content) return;
    if (m_content) m_content->deleteLater();
    m_content = content;
    if (content) m_body->addWidget(content);
}

QPushButton *AlertDialog::addAction(const QString &text, const QVariant &value, ButtonKind kind) {
    return addButton(text, kind, [this, value] { pop(this, value); });
}

QPushButton *AlertDialog::addButton(const QString &text, ButtonKind kind, std::function<void()> onClick) {
    // The row is as wide as the dialog: a button too long for it shows its text elided
    // (the whole text as its tooltip) rather than widening the dialog past the window.
    auto *b = new FittingButton(buttonText(text), kind, this);
    b->setAutoDefault(false);
    if (onClick) connect(b, &QPushButton::clicked, this, [f = std::move(onClick)] { f(); });
    m_buttons->addWidget(b);
    if (kind == ButtonKind::Filled && !m_defaultChosen) m_default = b;
    return b;
}

void AlertDialog::setDefaultButton(QPushButton *button) {
    m_default = button;
    m_defaultChosen = true;
}

bool pressOnEnter(QKeyEvent *event, QPushButton *button) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (!enter || (modifiers != Qt::NoModifier && modifiers != Qt::ControlModifier) || event->isAutoRepeat())
        return false;
    event->accept();
    if (button && button->isEnabled() && button->isVisible()) button->click();
    return true;
}

void AlertDialog::keyPressEvent(QKeyEvent *event) {
    if (!pressOnEnter(event, m_default)) QWidget::keyPressEvent(event);
}

QSize AlertDialog::sizeHint() const {
    QSize hint = QWidget::sizeHint();
    hint.setWidth(std::max(hint.width(), 360));
    return hint;
}

QCoro::Task<QVariant> showAlert(QWidget *context, const QString &title, const QString &text,
                                const QList<AlertButton> &buttons, bool barrierDismissible) {
    auto *dialog = new AlertDialog(title);
    dialog->setText(text);
    for (const AlertButton &b : buttons) dialog->addAction(b.text, b.value, b.kind);
    DialogOptions options;
    options.barrierDismissible = barrierDismissible;
    co_return co_await showDialog(context, dialog, options);
}

TextInputContent makeTextInputContent(const TextInputOptions &options) {
    auto *box = new QWidget;
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    if (!options.label.isEmpty()) {
        auto *label = new QLabel(options.label, box);
        label->setTextFormat(Qt::PlainText);
        setTextStyle(label, TextStyle::BodySmall);
        setTextTone(label, TextTone::Secondary);
        col->addWidget(label);
    }
    TextInputContent content{box, {}};
    if (options.maxLines <= 1) {
        auto *field = new QLineEdit(options.initial, box);
        field->setPlaceholderText(options.hint);
        field->setAccessibleName(options.label.isEmpty() ? options.hint : options.label);
        col->addWidget(field);
        content.read = [field] { return field->text(); };
    } else {
        auto *field = new QPlainTextEdit(options.initial, box);
        field->setPlaceholderText(options.hint);
        field->setAccessibleName(options.label.isEmpty() ? options.hint : options.label);
        field->setTabChangesFocus(true);
        const int line = QFontMetrics(field->font()).lineSpacing();
        field->setFixedHeight(line * options.maxLines + 22);
        col->addWidget(field);
        content.read = [field] { return field->toPlainText(); };
    }
    return content;
}

QCoro::Task<std::optional<QString>> showTextInputDialog(QWidget *context, TextInputOptions options) {
    auto *dialog = new AlertDialog(options.title);
    const TextInputContent content = makeTextInputContent(options);
    const std::function<QString()> read = content.read;
    dialog->setContent(content.widget);
    dialog->setMinimumWidth(320);
    dialog->addAction(options.cancel, QVariant(), ButtonKind::Text);
    dialog->addButton(options.action, ButtonKind::Filled, [dialog, read] { pop(dialog, QVariant(read())); });

    DialogOptions dialogOptions;
    dialogOptions.barrierDismissible = options.barrierDismissible;
    const QVariant result = co_await showDialog(context, dialog, dialogOptions);
    if (!result.isValid()) co_return std::nullopt;
    co_return result.toString();
}

} // namespace platform::ui
