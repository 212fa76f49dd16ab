/*
 * Lets a person put questions to the record and shows each one with its reply below it, oldest
 * first. ask() adds an entry without a reply to m_history, sends the question, then either stores
 * the reply in that entry or removes the entry. rebuild() draws the whole list again from
 * m_history and sets the controls from m_state, so the widgets hold no data of their own that must
 * be kept. A plain question is drawn by answerView as sentences with sources, a stance question by
 * stanceView as tabs. Only one question may be out at a time, and the handling of replies relies
 * on that.
 */
#include "tools/screens/answers_screen.h"

#include "core/json_read.h"
#include "kit/widgets.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"
#include "platform/ui/wrapping_label.h"
#include "story/screens/bequora_common.h"
#include "tools/intel_api.h"
#include "tools/screens/tier_chip.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QProgressBar>
#include <QScrollArea>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

const QString kAnswersExplanation = QStringLiteral(
    "Answers quote only your record. Each sentence shows its source: your recorded voice is strongest, then your "
    "own writing, then what family recalls. Questions about what you believed use only your own words.");
const QString kNoTelling = QStringLiteral("Nothing in the evidence fits this telling.");

QLabel *label(const QString &text, TextStyle style, QWidget *parent, const char *name = nullptr) {
    auto *l = new WrappingLabel(text, parent);
    setTextStyle(l, style);
    if (name) l->setObjectName(QLatin1String(name));
    return l;
}

// The question, to the right, as a chip with the kind of question as its icon.
QWidget *questionChip(const AnswersScreen::Entry &entry, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(48, 0, 0, 0);
    line->addStretch(1);
    auto *chip = makeButton(entry.q, ButtonKind::Outlined,
                            entry.stance ? QStringLiteral("theater_comedy") : QStringLiteral("help_outline"), row);
    chip->setObjectName(QStringLiteral("question"));
    chip->setProperty("chip", true);
    // The chip is a button in looks only: nothing is connected to its click, so it is kept out of
    // the tab order.
    chip->setFocusPolicy(Qt::NoFocus);
    line->addWidget(chip);
    return row;
}

// The passage behind a sentence: “quote” in small italics, set off by a bar on its left
// in the primary colour.
QWidget *quoteBox(const QString &quote, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto *bar = new QFrame(row);
    bar->setFixedWidth(3);
    // The colour is read from the theme once, when the box is built.
    bar->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::current().primary.name()));
    line->addWidget(bar);
    auto *text = label(QStringLiteral("\u201c") + quote + QStringLiteral("\u201d"), TextStyle::BodySmall, row, "quote");
    text->setStyleSheet(QStringLiteral("font-style: italic;"));
    line->addWidget(text, 1);
    return row;
}

// The reply to a question: the tellings for a stance question, in the service's order,
// else the answer (whose members are only read by name).
QCoro::Task<JsonBody> replyTo(IntelApi &api, QString question, bool stance) {
    // The client is taken by reference, so the caller must keep it alive until this coroutine has
    // finished. The ordered body is passed on untouched here because the order of the tellings
    // matters.
    if (stance) co_return co_await api.stance(std::move(question));
    // QJsonObject does not keep the order of its members, which is harmless for an answer because
    // answerView looks them up by name.
    QJsonObject answer = co_await api.ask(std::move(question));
    co_return JsonBody(answer);
}

QWidget *answerView(const QJsonObject &answer, QWidget *parent) {
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("answerView"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Spacing::tight);
    const QList<QJsonObject> sentences = objectsOf(answer.value(QStringLiteral("sentences")));
    // Without sentences there is nothing to attach a source to, so the answer text stands alone;
    // the footer is still added below it.
    if (sentences.isEmpty())
        column->addWidget(label(textOf(answer, QStringLiteral("answer")), TextStyle::BodyLarge, view, "answer"));
    for (const QJsonObject &s : sentences) {
        // The presence of "display" decides, not its content: an empty "display" is shown as it is
        // and does not fall back to "text".
        const QString text = s.contains(QStringLiteral("display")) ? textOf(s, QStringLiteral("display"))
                                                                   : textOf(s, QStringLiteral("text"));
        auto *sentence = new SpacedLabel(text, 1.45, view);
        sentence->setObjectName(QStringLiteral("sentence"));
        setTextStyle(sentence, TextStyle::BodyLarge);
        column->addWidget(sentence);
        auto *source = new QWidget(view);
        auto *line = new QHBoxLayout(source);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        // A sentence without a tier is given 5, the same default that persona::supportTier uses.
        line->addWidget(new TierChip(wholeOr(s, QStringLiteral("support_tier"), 5), source));
        line->addWidget(label(textOf(s, QStringLiteral("title")), TextStyle::LabelSmall, source, "sourceTitle"), 1);
        column->addWidget(source);
        column->addWidget(quoteBox(textOf(s, QStringLiteral("quote")), view));
    }
    auto *footer = label(AnswersScreen::answerFooter(answer), TextStyle::LabelSmall, view, "footer");
    setTextTone(footer, TextTone::Secondary);
    column->addWidget(footer);
    return view;
}

QWidget *stanceView(const JsonBody &reply, QWidget *parent) {
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("stanceView"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Spacing::tight);
    // The tellings in the order the service lists them.
    const QJsonObject result = reply.toObject();
    // Tabs and tellings are filled from the same list in the same order, so a tab's index is also
    // the index of its telling. The order must come from the ordered body, since a QJsonObject
    // would sort the keys.
    QList<QJsonObject> tellings;
    const JsonBody modes = orderedObjectOf(reply, QStringLiteral("modes"));
    for (const auto &[key, telling] : modes.members()) tellings << orderedObjectOf(telling).toObject();
    auto *tabs = new QTabBar(view);
    tabs->setObjectName(QStringLiteral("tellings"));
    tabs->setUsesScrollButtons(true);
    tabs->setExpanding(false);
    for (const QJsonObject &t : std::as_const(tellings)) tabs->addTab(buttonText(textOf(t, QStringLiteral("label"))));
    column->addWidget(tabs);
    auto *area = new QScrollArea(view);
    // The fixed height keeps the entries below from moving when tabs with texts of different
    // length are chosen; longer tellings scroll inside the area.
    area->setFixedHeight(220);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto *shown = label(QString(), TextStyle::Body, area, "telling");
    area->setWidget(shown);
    column->addWidget(area);
    // The list is captured by value because the lambda outlives this function. The range check
    // covers index -1, which QTabBar reports when it has no tabs, and an empty text falls back to
    // the notice.
    const auto show = [shown, tellings](int index) {
        const QString text =
            index >= 0 && index < tellings.size() ? textOf(tellings.at(index), QStringLiteral("text")) : QString();
        shown->setText(text.isEmpty() ? kNoTelling : text);
    };
    // The label is the context object, so the connection ends with it and the captured pointer is
    // not used after the label is destroyed.
    QObject::connect(tabs, &QTabBar::currentChanged, shown, show);
    // Adding the first tab already made it current before the connection existed, so the first
    // telling has to be shown by hand.
    show(tabs->currentIndex());
    if (tellings.isEmpty()) area->hide();
    // Counts the entries of the reply's shared "evidence" array, which belongs to the reply as a
    // whole and not to one telling.
    const qsizetype passages = result.value(QStringLiteral("evidence")).toArray().size();
    column->addWidget(label(QStringLiteral("Same %1 quoted passages in every tab (evidence %2).")
                                .arg(passages)
                                .arg(AnswersScreen::shortHash(textOf(result, QStringLiteral("evidence_hash")))),
                            TextStyle::LabelSmall, view, "footer"));
    return view;
}

} // namespace

AnswersScreen::AnswersScreen(QWidget *parent) : Page(QStringLiteral("What family can ask"), parent) {
    setObjectName(QStringLiteral("answersScreen"));
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *content = new QWidget(body);
    m_list = new QVBoxLayout(content);
    m_list->setContentsMargins(pageMargins());
    m_list->setSpacing(Spacing::item);
    column->addWidget(scrollingColumn(content), 1);

    auto *bottom = new QWidget(body);
    auto *line = new QHBoxLayout(bottom);
    line->setContentsMargins(16, 8, 16, 16);
    line->setSpacing(8);
    m_field = new TextField({}, {}, bottom);
    m_field->setHint(QStringLiteral("Ask a question"));
    ignoreTypedWork(m_field); // a question to the record, like a search: nothing to keep
    m_field->setKeyboardAction(TextField::KeyboardAction::Done);
    connect(m_field, &TextField::submitted, this, [this] { ask(); });
    line->addWidget(m_field, 1);
    m_ask = makeIconButton(QStringLiteral("send"), QStringLiteral("Ask"), false, bottom);
    connect(m_ask, &QToolButton::clicked, this, [this] { ask(); });
    line->addWidget(m_ask, 0, Qt::AlignBottom);
    m_stanceButton = makeIconButton(QStringLiteral("theater_comedy"), QStringLiteral("Tell it for different audiences"),
                                    false, bottom);
    connect(m_stanceButton, &QToolButton::clicked, this, [this] { ask(true); });
    line->addWidget(m_stanceButton, 0, Qt::AlignBottom);
    column->addWidget(bottom);

    setBody(body);
    // The page fetches nothing when it opens, so its state is marked as loaded straight away.
    // rebuild() comes last because it uses the list, the field and both buttons created above.
    m_state.setLoaded();
    rebuild();
}

AnswersScreen::~AnswersScreen() = default;

// Shortens for display only: "a1b2c3d4e5f6" becomes "a1b2c3d4", and a text of eight characters or
// fewer is returned whole.
QString AnswersScreen::shortHash(const QString &text) { return text.size() > 8 ? text.left(8) : text; }

// The notes are independent of each other. A cached answer with two removed sentences gives
// "Answered from the verified cache · 2 sentences were left out for lack of support"; with
// neither, the footer is empty.
QString AnswersScreen::answerFooter(const QJsonObject &answer) {
    QStringList notes;
    if (isTrue(answer, QStringLiteral("cached"))) notes << QStringLiteral("Answered from the verified cache");
    const qsizetype removed = answer.value(QStringLiteral("removed")).toArray().size();
    if (removed > 0)
        notes << QString::number(removed) + QLatin1Char(' ') +
                     (removed == 1 ? QStringLiteral("sentence was") : QStringLiteral("sentences were")) +
                     QStringLiteral(" left out for lack of support");
    return notes.join(QStringLiteral(" \u00b7 "));
}

QCoro::Task<void> AnswersScreen::ask(bool stance) {
    const QString q = m_field->text().trimmed();
    // Blank input is ignored. The busy check also covers the ways in that do not depend on a
    // button's enabled state, and it keeps a second entry from being added while the first still
    // waits.
    if (q.isEmpty() || m_state.isBusy()) co_return;
    // Added before the request starts, without a reply, which is what makes buildEntry draw a
    // progress bar for it.
    m_history.append({q, stance, std::nullopt});

    // The pending entry is always the last one: one question is out at a time.
    QCoro::Task<bool> asking = m_state.act(
        intelApiProvider, [q, stance](IntelApi &api) { return replyTo(api, q, stance); },
        [this](const JsonBody &reply) {
            m_history.last().r = reply;
            // The field is cleared only once a reply has arrived, so after a failure the question
            // is still there to send again.
            m_field->setText(QString());
        },
        [this](bool answered) {
            // A failed question leaves no entry behind; otherwise its progress bar would stay in
            // the history for good.
            if (!answered) m_history.removeLast();
        });
    co_await asking;
}

void AnswersScreen::rebuild() {
    const bool busy = m_state.isBusy();
    // The field and both buttons are locked together while a question is out, matching the check
    // in ask().
    m_field->lineEdit()->setEnabled(!busy);
    m_ask->setEnabled(!busy);
    m_stanceButton->setEnabled(!busy);

    QWidget *content = m_list->parentWidget();
    // Everything below the page's margins is made anew on each call, so a stance entry goes back
    // to its first tab.
    clearLayout(m_list);
    auto *explanation = label(kAnswersExplanation, TextStyle::Body, content, "explanation");
    setTextTone(explanation, TextTone::Secondary);
    m_list->addWidget(explanation);
    for (const Entry &entry : std::as_const(m_history)) m_list->addWidget(buildEntry(entry, content));
    // The stretch takes up the spare height, so a short history stays at the top.
    m_list->addStretch(1);
}

QWidget *AnswersScreen::buildEntry(const Entry &entry, QWidget *parent) {
    auto *block = new QWidget(parent);
    block->setObjectName(QStringLiteral("entry"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Spacing::tight);
    column->addWidget(questionChip(entry, block));
    // An empty reply means that the question is still out, since ask() removes the entries that
    // fail.
    if (!entry.r) {
        auto *progress = new QProgressBar(block);
        // A range of 0 to 0 makes the bar a busy indicator without a percentage, as the progress
        // of a request is not known.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumHeight(4);
        column->addWidget(progress);
    } else {
        // stanceView gets the ordered body for the sake of its tabs; answerView needs only a plain
        // object.
        column->addWidget(entry.stance ? stanceView(*entry.r, block) : answerView(entry.r->toObject(), block));
    }
    return block;
}
