/*
 * Runs a question-and-answer conversation as a column of bubbles. sendMessage() adds the question,
 * shows the typing indicator and hands the text to digital_self::ask; the callback adds the answer
 * and takes the indicator away. Both kinds of message go through addMessage(), which keeps the
 * message list and the bubble list in step, so one index serves for both. The rating buttons carry
 * that index back to sendFeedback(), which looks up the texts in the message list.
 */
#include "memories/screens/chat_with_self_screen.h"

#include "kit/feedback.h"
#include "kit/widgets.h"
#include "memories/api_client.h"
#include "platform/ui/column.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/spinner.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

// Green marks a confident or grounded answer, orange one to be checked; the confidence icon and
// the risk badge share the pair.
const QColor kGreen(0x4C, 0xAF, 0x50);
const QColor kOrange(0xFF, 0x98, 0x00);

QLabel *smallLabel(const QString &text, const QColor &color, QWidget *parent) {
    QLabel *l = plainLabel(text, parent);
    setTextStyle(l, TextStyle::BodySmall);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    return l;
}

QWidget *avatar(QWidget *parent) {
    auto *a = new IconLabel(QStringLiteral("person"), 18, Theme::current().onPrimaryContainer, parent);
    a->setFixedSize(32, 32);
    a->setAlignment(Qt::AlignCenter);
    // HexArgb writes the alpha into the style sheet too, which a plain name() would drop. The
    // radius of 16 is half the size of 32, giving a circle.
    a->setStyleSheet(QStringLiteral("background: %1; border-radius: 16px;")
                         .arg(Theme::current().primaryContainer.name(QColor::HexArgb)));
    return a;
}

} // namespace

// Builds the banner, the scrolling conversation and the input row, then adds the greeting. The
// greeting comes last because addMessage() needs the column and the typing indicator in place.
ChatWithSelfScreen::ChatWithSelfScreen(QWidget *parent) : Page(QStringLiteral("Digital Self"), parent) {
    appBar()->addIconAction(QStringLiteral("info_outline"), QStringLiteral("About Digital Self"),
                            [this] { showDisclaimerDialog(); });
    const ColorScheme &c = Theme::current();
    auto *page = new QWidget;
    auto *box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    QLabel *banner = plainLabel(QStringLiteral("AI representation - responses are based on recorded memories"), page);
    banner->setAlignment(Qt::AlignCenter);
    setTextStyle(banner, TextStyle::BodySmall);
    banner->setStyleSheet(
        QStringLiteral("background: %1; padding: 6px;").arg(c.tertiaryContainer.name(QColor::HexArgb)));
    box->addWidget(banner);

    auto *list = new QWidget;
    m_column = new QVBoxLayout(list);
    m_column->setContentsMargins(pageMargins());
    m_column->setSpacing(Spacing::group);
    m_typing = new QWidget(list);
    auto *typingRow = new QHBoxLayout(m_typing);
    typingRow->setContentsMargins(0, 0, 0, 0);
    typingRow->addWidget(avatar(m_typing), 0, Qt::AlignTop);
    auto *typingBubble = new QFrame(m_typing);
    typingBubble->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 12px;").arg(c.surfaceContainerHighest.name(QColor::HexArgb)));
    auto *typingBox = new QHBoxLayout(typingBubble);
    typingBox->addWidget(new Spinner(16, typingBubble));
    typingBox->addWidget(plainLabel(QStringLiteral("Searching memories..."), typingBubble));
    typingRow->addWidget(typingBubble);
    typingRow->addStretch(1);
    // The indicator is made once and then only shown and hidden. It stays in the column while
    // hidden, because addMessage() uses its position to insert bubbles.
    m_typing->hide();
    m_column->addWidget(m_typing);
    m_column->addStretch(1); // the conversation starts at the top
    m_scroll = scrollingColumn(list, page);
    box->addWidget(m_scroll, 1);

    auto *inputRow = new QHBoxLayout;
    inputRow->setContentsMargins(Spacing::page, Spacing::item, Spacing::page, Spacing::item);
    m_field = new QLineEdit(page);
    m_field->setPlaceholderText(QStringLiteral("Ask something..."));
    ignoreTypedWork(m_field); // a question to the digital self, like a search: nothing to keep
    connect(m_field, &QLineEdit::returnPressed, this, [this] { sendMessage(); });
    inputRow->addWidget(m_field, 1);
    m_send = makeButton(QString(), ButtonKind::Filled, QStringLiteral("send"), page);
    m_send->setToolTip(QStringLiteral("Send"));
    // The button has only an icon, so its name for screen readers has to be set by hand.
    m_send->setAccessibleName(QStringLiteral("Send"));
    connect(m_send, &QPushButton::clicked, this, [this] { sendMessage(); });
    inputRow->addWidget(m_send);
    box->addLayout(inputRow);
    setBody(page);

    // The greeting is message 0. It has a confidence but neither citations nor a risk, so its
    // bubble shows the confidence line without badge or sources.
    addMessage({.fromUser = false,
                .text = QString::fromUtf8(digital_self::kGreeting),
                .confidence = 1.0,
                .citations = std::nullopt,
                .risk = std::nullopt});
}

ChatWithSelfScreen::~ChatWithSelfScreen() = default;

// Appends the message first, because the bubble is built by reading it back from the list: with
// the first message the size is 1 and the index 0. Messages are only ever appended here, so an
// index stored in a button stays right.
void ChatWithSelfScreen::addMessage(Message message) {
    m_messages.append(std::move(message));
    QWidget *b = buildMessageBubble(int(m_messages.size()) - 1);
    m_bubbles.append(b);
    // Above the typing indicator, which stays last.
    m_column->insertWidget(m_column->indexOf(m_typing), b);
}

// Builds one row: a question is a plain bubble at the right, an answer has an avatar at the left
// and adds confidence, sources and rating buttons as far as the message has them. The buttons
// capture the index and not the reference `m`, which would dangle once the list grows.
QWidget *ChatWithSelfScreen::buildMessageBubble(int index) {
    const Message &m = m_messages.at(index);
    const ColorScheme &c = Theme::current();
    auto *row = new QWidget;
    row->setObjectName(m.fromUser ? QStringLiteral("questionBubble") : QStringLiteral("answerBubble"));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto *bubble = new QFrame(row);
    auto *box = new QVBoxLayout(bubble);
    box->setContentsMargins(12, 10, 12, 10);
    box->setSpacing(Spacing::tight);
    QLabel *text = plainLabel(m.text, bubble);
    text->setObjectName(QStringLiteral("bubbleText"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->addWidget(text);
    if (m.fromUser) {
        // QLabel is itself a QFrame, so the first rule reaches the text label as well as the
        // bubble; the second sets the text colour that goes with it.
        bubble->setStyleSheet(QStringLiteral("QFrame { background: %1; border-radius: 12px; } QLabel { color: %2; }")
                                  .arg(c.primary.name(), c.onPrimary.name()));
        // The spacer and the bubble share the width 1 to 4: of 500 free pixels about 100 stay
        // empty at the left and 400 go to the bubble.
        line->addStretch(1);
        line->addWidget(bubble, 4);
        return row;
    }
    bubble->setStyleSheet(QStringLiteral("QFrame { background: %1; border-radius: 12px; }")
                              .arg(c.surfaceContainerHighest.name(QColor::HexArgb)));
    // The risk badge sits inside this block, so a message without a confidence shows no badge
    // either, whatever its risk.
    if (m.confidence) {
        auto *conf = new QHBoxLayout;
        conf->setSpacing(Spacing::tight);
        // The bound is exclusive: 0.61 gets the green mark, exactly 0.6 still gets the orange one.
        const bool sure = *m.confidence > 0.6;
        auto *icon = new IconLabel(sure ? QStringLiteral("verified") : QStringLiteral("info"), 14,
                                   sure ? kGreen : kOrange, bubble);
        icon->setObjectName(QStringLiteral("confidenceIcon"));
        conf->addWidget(icon);
        QLabel *pct = smallLabel(QStringLiteral("Confidence: ") +
                                     QString::number(digital_self::percentOf(*m.confidence)) + QStringLiteral("%"),
                                 c.onSurfaceVariant, bubble);
        pct->setObjectName(QStringLiteral("confidence"));
        conf->addWidget(pct);
        if (m.risk) {
            // Only the exact text "low" counts as grounded; every other value, also an unknown
            // one, asks to check the sources.
            const bool grounded = *m.risk == QLatin1String("low");
            QLabel *badge = smallLabel(grounded ? QStringLiteral("Grounded") : QStringLiteral("Check sources"),
                                       grounded ? kGreen : kOrange, bubble);
            badge->setObjectName(QStringLiteral("riskBadge"));
            conf->addWidget(badge);
        }
        conf->addStretch(1);
        box->addLayout(conf);
    }
    if (m.citations) {
        for (const QString &citation : *m.citations) {
            QLabel *source = smallLabel(QStringLiteral("Source: ") + citation, c.primary, bubble);
            source->setObjectName(QStringLiteral("source"));
            QFont f = source->font();
            f.setItalic(true);
            source->setFont(f);
            box->addWidget(source);
        }
    }
    // Index 0 is the greeting, which answers no question and so cannot be rated.
    if (index > 0) {
        auto *chips = new QHBoxLayout;
        QPushButton *like = makeButton(QStringLiteral("Sounds like me"), ButtonKind::Outlined, {}, bubble);
        QPushButton *unlike = makeButton(QStringLiteral("Not quite"), ButtonKind::Outlined, {}, bubble);
        connect(like, &QPushButton::clicked, this, [this, index] { sendFeedback(index, 5); });
        connect(unlike, &QPushButton::clicked, this, [this, index] { sendFeedback(index, 2); });
        chips->addWidget(like);
        chips->addWidget(unlike);
        chips->addStretch(1);
        box->addLayout(chips);
    }
    // The mirror image of a question: the avatar and bubble come first and the spacer last, which
    // keeps answers at the left.
    line->addWidget(avatar(row), 0, Qt::AlignTop);
    line->addWidget(bubble, 4);
    line->addStretch(1);
    return row;
}

// Takes the text before clearing the field and shows the question at once, ahead of any reply.
// Blank input changes nothing and returns a skipped result.
QCoro::Task<bool> ChatWithSelfScreen::sendMessage() {
    const QString question = m_field->text().trimmed();
    if (question.isEmpty()) return ScreenState::skipped();
    addMessage({.fromUser = true, .text = question});
    m_busy = true;
    m_typing->show();
    m_field->clear();
    scrollToBottom();
    auto api = readClient(apiClientProvider);
    // The busy flag and the indicator are reset only in this callback, so ask() has to deliver an
    // answer for failed requests too; otherwise "Searching memories..." would stay.
    return m_state.run(digital_self::ask(std::move(api), question), [this](digital_self::ChatAnswer answer) {
        addMessage({.fromUser = false,
                    .text = answer.text,
                    .confidence = answer.confidence,
                    .citations = answer.citations,
                    .risk = answer.risk});
        m_busy = false;
        m_typing->hide();
        scrollToBottom();
    });
}

void ChatWithSelfScreen::sendFeedback(int index, int rating) {
    // Questions and indexes outside the list are ignored, so the lookups below need no further
    // checks.
    if (index < 0 || index >= m_messages.size() || m_messages[index].fromUser) return;
    QString question;
    // Walks up to the nearest question above the rated message. With greeting 0, question 1 and
    // answer 2, rating 2 finds 1. Without any question above, an empty text is sent.
    for (int i = index - 1; i >= 0; --i) {
        if (m_messages[i].fromUser) {
            question = m_messages[i].text;
            break;
        }
    }
    digital_self::sendFeedback(readClient(apiClientProvider), question, m_messages[index].text, rating);
    // The notice depends on the rating alone, not on how the sending went: 2 is below 4 and gets
    // the first text, 5 the second.
    showNotice(this, rating < 4 ? QStringLiteral("Got it. I'll try to do better.")
                                : QStringLiteral("Thanks! This helps me learn."));
}

// Waits 100 ms so that the layout can take in the new bubble; read at once, the bar's maximum
// would still be the old one. Passing `this` as the timer's context drops the call when the screen
// is destroyed first.
void ChatWithSelfScreen::scrollToBottom() {
    QTimer::singleShot(100, this, [this] {
        if (!isVisible()) return;
        QScrollBar *bar = m_scroll->verticalScrollBar();
        // No start value is set, so the animation begins wherever the bar stands. It deletes
        // itself when it ends, as each call makes a new one.
        auto *animation = new QPropertyAnimation(bar, "value", this);
        animation->setDuration(300);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setEndValue(bar->maximum());
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// Shows fixed text only; the result is ignored because closing the dialog decides nothing.
QCoro::Task<void> ChatWithSelfScreen::showDisclaimerDialog() {
    auto *dialog = new AlertDialog(QStringLiteral("About Digital Self"));
    dialog->setText(QStringLiteral("The Digital Self is an AI representation built from recorded memories. It is not "
                                   "the actual person. Every response is based on specific memories and includes "
                                   "confidence scores and citations.\n\nUse the \"Sounds like me\" and \"Not quite\" "
                                   "buttons to help improve accuracy."));
    dialog->addAction(QStringLiteral("Got it"), true, ButtonKind::Filled);
    return m_state.after(showDialog(this, dialog), [](const QVariant &) {});
}
