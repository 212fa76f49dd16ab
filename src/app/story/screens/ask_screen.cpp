/*
 * Lets the person try out the questions a family might ask and shows each answer with the
 * quotations or sources behind it. m_conversation is the single source of the view: rebuild throws
 * the list away and draws every exchange from it again. A question is stored at once as an
 * exchange holding only "q"; the reply's members are merged into it later, or it is removed on
 * failure. Only one question runs at a time, which is what lets ask treat the last exchange as the
 * one being answered.
 */
#include "story/screens/ask_screen.h"

#include "kit/widgets.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"
#include "platform/ui/wrapping_label.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

const QString kIntro = QStringLiteral(
    "This is what your family will see after your bequora is released. Answers use only what you recorded \u2014 if "
    "you never talked about something, it says so.");
const QString kTip = QStringLiteral("Tip: record a story about this so your family can know.");

constexpr qreal kAnswerLineHeight = 1.5;

// Text of the service, in large body text with airy lines.
QLabel *answerText(const QString &text, QWidget *parent) {
    auto *label = new SpacedLabel(text, kAnswerLineHeight, parent);
    setTextStyle(label, TextStyle::BodyLarge);
    return label;
}

// The question, to the right in a rounded box in the primary container colour.
QWidget *questionBubble(const QString &question, QWidget *parent) {
    // Colours are read when the bubble is built and written into its style as text, so a bubble
    // already on show keeps them until rebuild makes a new one.
    const ColorScheme &c = Theme::current();
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    // The left margin keeps even a long question clear of the left edge, and the stretch pushes a
    // short one to the right.
    line->setContentsMargins(48, 0, 0, 0);
    line->addStretch(1);
    auto *box = new QFrame(row);
    box->setObjectName(QStringLiteral("questionBox"));
    // The selector ties the style to this one frame by its object name. A bare "background: ..."
    // would also reach the label inside, and renaming the object without the selector would lose
    // the box.
    box->setStyleSheet(
        QStringLiteral("QFrame#questionBox { background: %1; border-radius: 16px; }").arg(c.primaryContainer.name()));
    auto *inside = new QVBoxLayout(box);
    inside->setContentsMargins(14, 10, 14, 10);
    auto *text = new WrappingLabel(question, box);
    text->setObjectName(QStringLiteral("question"));
    setTextTone(text, TextTone::OnPrimaryContainer);
    inside->addWidget(text);
    line->addWidget(box);
    return row;
}

// The quotation behind a statement: italic, secondary, set off by a bar on its left.
QWidget *quoteLine(const QJsonObject &statement, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    auto *bar = new QFrame(row);
    bar->setFixedWidth(3);
    bar->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::current().primary.name()));
    line->addWidget(bar);
    // A quote "We moved" from a story titled "Youth" reads: "We moved" — Youth.
    auto *quote = new WrappingLabel(QStringLiteral("\"") + textOf(statement, QStringLiteral("quote")) +
                                        QStringLiteral("\" \u2014 ") + textOf(statement, QStringLiteral("title")),
                                    row);
    quote->setObjectName(QStringLiteral("quote"));
    setTextTone(quote, TextTone::Secondary);
    quote->setStyleSheet(QStringLiteral("font-style: italic;"));
    line->addWidget(quote, 1);
    return row;
}

} // namespace

AskScreen::AskScreen(QWidget *parent) : Page(QStringLiteral("What family can ask"), parent) {
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *content = new QWidget(body);
    m_list = new QVBoxLayout(content);
    m_list->setContentsMargins(16, 16, 16, 16);
    m_list->setSpacing(12);
    // The stretch gives the list all spare height, so the input row added below it stays at the
    // bottom while the exchanges scroll.
    column->addWidget(scrollingColumn(content), 1);

    auto *bottom = new QWidget(body);
    auto *line = new QHBoxLayout(bottom);
    line->setContentsMargins(16, 8, 16, 16);
    line->setSpacing(8);
    m_field = new TextField({}, {}, bottom);
    m_field->setHint(QStringLiteral("Ask a question\u2026"));
    ignoreTypedWork(m_field); // a question to the stories, like a search: nothing to keep
    m_field->setKeyboardAction(TextField::KeyboardAction::Done);
    // Enter and the send button both call ask without an argument, which makes it read the field.
    // The task they get back is dropped: a QCoro task starts at once and runs on without being
    // awaited.
    connect(m_field, &TextField::submitted, this, [this] { ask(); });
    line->addWidget(m_field, 1);
    m_send = makeIconButton(QStringLiteral("send"), QStringLiteral("Send"), true, bottom);
    connect(m_send, &QToolButton::clicked, this, [this] { ask(); });
    line->addWidget(m_send, 0, Qt::AlignBottom);
    column->addWidget(bottom);

    setBody(body);
    // There is nothing to fetch before the first question, so the page counts as loaded straight
    // away. rebuild must come last, as it uses m_list, m_field and m_send.
    m_state.setLoaded();
    rebuild();
}

AskScreen::~AskScreen() = default;

const QStringList &AskScreen::suggestions() {
    static const QStringList all{
        QStringLiteral("What was their childhood like?"),
        QStringLiteral("What did they regret?"),
        QStringLiteral("What advice did they leave for us?"),
        QStringLiteral("How did they meet their partner?"),
    };
    return all;
}

QCoro::Task<void> AskScreen::ask(std::optional<QString> given) {
    // A suggestion passes its own text; otherwise the field is read. Blanks at both ends go, so "
    // Where? " is asked as "Where?" and a field of blanks asks nothing.
    const QString question = (given ? *given : m_field->text()).trimmed();
    // The busy test must stay ahead of the append. A second exchange added while a request runs
    // would become the last one and receive the first question's answer.
    if (question.isEmpty() || m_state.isBusy()) co_return;
    // Stored before the request starts, so that a redraw during the wait already shows the
    // question. Having no "answer" yet is what makes buildExchange draw the progress bar.
    m_conversation.append(QJsonObject{{QStringLiteral("q"), question}});
    m_field->setText(QString());

    // The answer's members join the question's exchange; a failure is shown by act, and
    // the question goes from the conversation.
    QCoro::Task<bool> answering = m_state.act(
        bequoraApiProvider, [question](BequoraApi &api) { return api.ask(question); },
        [this](const QJsonObject &answer) {
            // insert replaces a key that is already there, so where the reply and the exchange
            // share a key, the reply's value stays.
            QJsonObject &exchange = m_conversation.last();
            for (auto it = answer.begin(); it != answer.end(); ++it) exchange.insert(it.key(), it.value());
        },
        [this](bool answered) {
            if (!answered) m_conversation.removeLast();
        });
    // Awaiting a named local keeps temporaries out of the co_await expression, as in the story
    // client. The result can be ignored because the callback above has already dealt with a
    // failure.
    co_await answering;
}

void AskScreen::rebuild() {
    const bool busy = m_state.isBusy();
    m_field->lineEdit()->setEnabled(!busy);
    m_send->setEnabled(!busy);

    // Only what lies in m_list is replaced. The input row belongs to another layout, so text in
    // the field survives a rebuild.
    QWidget *content = m_list->parentWidget();
    clearLayout(m_list);
    auto *intro = new WrappingLabel(kIntro, content);
    setTextTone(intro, TextTone::Secondary);
    m_list->addWidget(intro);

    // Suggestions show only while there is no exchange. If the first question fails, its removal
    // empties the conversation and the next rebuild brings them back.
    if (m_conversation.isEmpty()) {
        auto *chips = new QWidget(content);
        chips->setObjectName(QStringLiteral("suggestions"));
        auto *wrap = new WrapLayout(chips);
        wrap->setContentsMargins(0, 0, 0, 0);
        for (const QString &suggestion : suggestions()) {
            auto *chip = makeButton(suggestion, ButtonKind::Outlined, {}, chips);
            // The suggestion is captured by value, since the click comes long after this loop has
            // ended.
            connect(chip, &QPushButton::clicked, this, [this, suggestion] { ask(suggestion); });
            wrap->addWidget(chip);
        }
        m_list->addWidget(chips);
    }
    // as_const keeps the loop from detaching the list, which a range-for over a non-const Qt
    // container may do.
    for (const QJsonObject &exchange : std::as_const(m_conversation))
        m_list->addWidget(buildExchange(exchange, content));
    // Takes the height left over, so that a few exchanges stay together at the top instead of
    // spreading out.
    m_list->addStretch(1);
}

QWidget *AskScreen::buildExchange(const QJsonObject &exchange, QWidget *parent) {
    auto *block = new QWidget(parent);
    block->setObjectName(QStringLiteral("exchange"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(questionBubble(textOf(exchange, QStringLiteral("q")), block));

    const QJsonValue answer = exchange.value(QStringLiteral("answer"));
    // A missing or null "answer" marks an exchange as still waiting; an empty string counts as an
    // answer.
    if (answer.isUndefined() || answer.isNull()) {
        auto *progress = new QProgressBar(block);
        // Equal minimum and maximum turn the bar into a moving busy indicator, as the length of
        // the wait is unknown.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        column->addWidget(progress);
        return block;
    }

    const QList<QJsonObject> statements = objectsOf(exchange.value(QStringLiteral("statements")));
    // Statements take the place of the plain answer: each is shown with its own quotation, and
    // "answer" and "sources" are then not drawn.
    if (!statements.isEmpty()) {
        for (const QJsonObject &statement : statements) {
            auto *text = answerText(textOf(statement, QStringLiteral("text")), block);
            text->setObjectName(QStringLiteral("statement"));
            column->addWidget(text);
            column->addWidget(quoteLine(statement, block));
        }
    } else {
        auto *text = answerText(textOf(exchange, QStringLiteral("answer")), block);
        text->setObjectName(QStringLiteral("answer"));
        column->addWidget(text);
        const QList<QJsonObject> sources = objectsOf(exchange.value(QStringLiteral("sources")));
        if (!sources.isEmpty()) {
            QStringList titles;
            for (const QJsonObject &source : sources) titles << textOf(source, QStringLiteral("title"));
            // Sources titled "Youth" and "Work" give "From: Youth · Work".
            auto *from = new WrappingLabel(QStringLiteral("From: ") + titles.join(QStringLiteral(" \u00b7 ")), block);
            from->setObjectName(QStringLiteral("sources"));
            setTextStyle(from, TextStyle::BodySmall);
            setTextTone(from, TextTone::Primary);
            column->addWidget(from);
        }
    }
    // Holds only for an explicit false. A reply without "answerable", or with null there, shows no
    // tip, whereas toBool() would read both as false and show it.
    if (exchange.value(QStringLiteral("answerable")) == QJsonValue(false)) {
        auto *tip = new WrappingLabel(kTip, block);
        tip->setObjectName(QStringLiteral("tip"));
        setTextStyle(tip, TextStyle::BodySmall);
        tip->setStyleSheet(QStringLiteral("font-style: italic;"));
        column->addWidget(tip);
    }
    return block;
}
