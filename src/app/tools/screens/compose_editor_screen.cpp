/*
 * Builds the editor page once, then redraws its changing parts from m_copy, the last document
 * taken from the service. An action that edits passes a small lambda to run(), which has
 * editThenReload call it with the id and the copy of that moment, stores the document that comes
 * back in m_copy and has the page drawn again. Actions that open a dialog first check the copy and
 * busy, copy what they need out of m_copy, wait, and check through a QPointer that the page still
 * exists before they go on. The tellings and the export go to m_state directly and leave m_copy
 * alone.
 */
#include "tools/screens/compose_editor_screen.h"

#include "kit/widgets.h"
#include "platform/device/clipboard.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/growing_text_edit.h"
#include "platform/ui/icons.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"
#include "platform/ui/wrapping_label.h"
#include "story/screens/bequora_common.h"
#include "tools/screens/tier_chip.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantMap>

#include <algorithm>
#include <memory>

using namespace platform::ui;

namespace {

const QString kEmptyDraftText = QStringLiteral("Start with your own words below, or answer one of the questions.");
const QString kCopied = QStringLiteral("Copied as a web page that shows where every passage came from.");
const QString kTellingsNote =
    QStringLiteral("Shown for inspiration only. Nothing here is added to your document unless you write it yourself.");
// How long the left button has to stay down on a span before removal is asked; a release at 300 ms
// stops the timer, so a plain click does nothing.
constexpr int kLongPressMs = 500;

// Shared by the legend and the span blocks so that their colours agree. A class other than "own"
// and "quoted" gets the error colour, so a class unknown here looks the same as "suggested".
QColor colorFor(const QString &cls) {
    const ColorScheme &c = Theme::current();
    if (cls == QLatin1String("own")) return c.primary;
    if (cls == QLatin1String("quoted")) return c.tertiary;
    return c.error;
}

// One span of the text as a block of its own: its text over a 2-high line in the span's
// colour, lines 1.6 times the font size apart, italic when quoted. A long press (or the
// context menu's click) asks to remove it.
class SpanBlock : public SpacedLabel {
public:
    // The callback must not be empty: the timer and the context menu call it unchecked, and
    // calling an empty std::function throws.
    SpanBlock(const QString &text, const QString &cls, std::function<void()> onLongPress, QWidget *parent)
        : SpacedLabel(text, 1.6, parent), m_onLongPress(std::move(onLongPress)) {
        setObjectName(QStringLiteral("span"));
        setProperty("cls", cls);
        setTextStyle(this, TextStyle::BodyLarge);
        // The selector needs the object name set above; without the match neither the line nor the
        // italics would apply. For a class other than "quoted" the second placeholder becomes an
        // empty string.
        setStyleSheet(QStringLiteral("QLabel#span { border-bottom: 2px solid %1; %2 }")
                          .arg(colorFor(cls).name(),
                               cls == QLatin1String("quoted") ? QStringLiteral("font-style: italic;") : QString()));
        // Without single shot, the timer would ask again every 500 ms while the button is held.
        m_timer.setSingleShot(true);
        m_timer.setInterval(kLongPressMs);
        connect(&m_timer, &QTimer::timeout, this, [this] { m_onLongPress(); });
    }

protected:
    // Only the left button starts the timer. The right one leads to contextMenuEvent, so one right
    // click does not ask a second time through the timer.
    void mousePressEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton) m_timer.start();
        SpacedLabel::mousePressEvent(event);
    }
    // Stopping is harmless when the timer has already fired or was never started, so the button
    // need not be checked here.
    void mouseReleaseEvent(QMouseEvent *event) override {
        m_timer.stop();
        SpacedLabel::mouseReleaseEvent(event);
    }
    // Accepting the event keeps it from travelling on to the parent widget.
    void contextMenuEvent(QContextMenuEvent *event) override {
        event->accept();
        m_onLongPress();
    }

private:
    std::function<void()> m_onLongPress;
    QTimer m_timer;
};

// An edit's outcome: the result, or (after a failure, already shown) the document
// fetched again, when that fetch succeeded.
struct EditOutcome {
    // At most one of the two members is set. Both are empty when the reload failed as well, or
    // when the screen was gone before it could begin.
    std::optional<EditResult> result;
    std::optional<TributeDocument> reloaded;
};

// Runs the edit; after a failure, reports it and fetches the document once. The client
// is kept until both ended.
QCoro::Task<EditOutcome> editThenReload(std::shared_ptr<IntelApi> api, QString id, ComposeEditorScreen::Edit edit,
                                        TributeDocument copy, std::function<bool(std::exception_ptr)> report) {
    // The parameters are taken by value, so they live in the coroutine's frame: the client, the id
    // and the document stay valid across both requests even if the page goes away.
    EditOutcome outcome;
    // A coroutine may not co_await inside a catch block, so the exception is kept here and the
    // reload happens after the handler has ended.
    std::exception_ptr failure;
    try {
        // The edit receives references to this frame's own client, id and copy, which outlive the
        // wait for its task.
        QCoro::Task<JsonMap> editing = edit(*api, id, copy);
        const JsonMap reply = co_await editing;
        // Reading the reply is inside the try as well, so a reply that makes fromJson throw is
        // handled like a failed request: reported, then reloaded.
        outcome.result = EditResult::fromJson(reply);
        co_return outcome;
    } catch (...) {
        failure = std::current_exception();
    }
    // Reporting comes before the reload, so the message does not have to wait for a second
    // request.
    if (!report(failure)) co_return outcome; // the screen is gone
    try {
        const JsonMap current = co_await api->document(id);
        outcome.reloaded = TributeDocument::fromJson(current);
    } catch (...) {
        // The last copy stays; this failure is not shown.
    }
    co_return outcome;
}

QPushButton *actionChip(const QString &text, const QString &icon, QWidget *parent) {
    auto *b = makeButton(text, ButtonKind::Outlined, icon, parent);
    b->setProperty("chip", true);
    return b;
}

} // namespace

// ---- RatioBar

RatioBar::RatioBar(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ratioBar"));
    auto *column = new QVBoxLayout(this);
    // The bottom margin of 10 keeps the label clear of the bar that paintEvent draws in the lowest
    // 6 pixels, which leaves a gap of 4 between them.
    column->setContentsMargins(0, 0, 0, 10);
    column->setSpacing(0);
    m_text = plainLabel(QString(), this);
    m_text->setObjectName(QStringLiteral("ratioText"));
    column->addWidget(m_text);
}

// Both shares are stored first because belowMinimum() reads them. The tone compares the raw shares
// and not the percentages shown, so the two texts may show the same number while the tone is still
// the error one.
void RatioBar::setRatios(double own, double minimum) {
    m_own = own;
    m_minimum = minimum;
    m_text->setText(QString::number(tributes::percent(own)) + QStringLiteral("% your own words \u00b7 minimum ") +
                    QString::number(tributes::percent(minimum)) + QLatin1Char('%'));
    setTextTone(m_text, belowMinimum() ? TextTone::Error : TextTone::Primary);
    // The label repaints itself, but the bar is drawn by hand from the stored shares and needs its
    // own repaint.
    update();
}

// Keeps the fill inside the track: a share of 1.2 fills it to 1.0, and a negative share leaves it
// empty.
double RatioBar::filled() const { return std::clamp(m_own, 0.0, 1.0); }

void RatioBar::paintEvent(QPaintEvent *) {
    const ColorScheme &c = Theme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The track sits on the bottom edge: in a widget 30 high it runs from 24 to 30, inside the
    // layout's bottom margin.
    const QRectF track(0, height() - 6, width(), 6);
    p.setPen(Qt::NoPen);
    p.setBrush(c.surfaceContainerHighest);
    p.drawRoundedRect(track, 3, 3);
    if (filled() > 0) {
        p.setBrush(belowMinimum() ? c.error : c.primary);
        // The fill starts at the track's left edge. With a width of 200 and an own share of 0.35
        // it is 70 wide, in the error colour if the minimum is 0.5. The radius of 3 is half the
        // height, which makes the ends round.
        p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * filled(), track.height()), 3, 3);
    }
}

// ---- ComposeEditorScreen

ComposeEditorScreen::ComposeEditorScreen(QString documentId, QWidget *parent)
    : LoadingPage(QStringLiteral("Document"), parent), m_id(std::move(documentId)) {
    setObjectName(QStringLiteral("composeEditor"));
    m_export = appBar()->addIconAction(QStringLiteral("share"), QStringLiteral("Export with provenance"),
                                       [this] { exportHtml(); });
    // buildContent() runs before setContent is entered and sets the widget pointers the rest of
    // the class uses; they have no initial value, so nothing may touch them earlier.
    setContent(buildContent(), [this] { return load(); });
    // Has to follow buildContent(), because m_composer is passed by value in the last list and
    // would otherwise be an unset pointer.
    setLeaveGuard(this, {[this] { return holdsText(m_composer); },
                         QStringLiteral("Discard your words?"),
                         QStringLiteral("They have not been added to the document."),
                         {m_composer}});
    // Comes last because rebuild() uses m_export, m_progress and m_add. The returned task may be
    // dropped: a QCoro task starts at once and runs on without its handle, which the button
    // handlers below rely on too.
    load();
}

ComposeEditorScreen::~ComposeEditorScreen() = default;

// Creates the parts that stay for the life of the page and stores those that change later in
// members. The text area and the pending list are left empty here; refreshContent fills them.
QWidget *ComposeEditorScreen::buildContent() {
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_progress = new QProgressBar(content);
    // A range from 0 to 0 makes the bar an endless animation, as the length of an operation is not
    // known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    column->addWidget(m_progress);

    auto *ratioBox = new QWidget(content);
    auto *ratioLine = new QVBoxLayout(ratioBox);
    ratioLine->setContentsMargins(16, 12, 16, 4);
    m_ratio = new RatioBar(ratioBox);
    ratioLine->addWidget(m_ratio);
    column->addWidget(ratioBox);

    auto *scrolled = new QWidget;
    auto *inside = new QVBoxLayout(scrolled);
    inside->setContentsMargins(16, 8, 16, 16);
    inside->setSpacing(Spacing::item);
    auto *legend = new QWidget(scrolled);
    auto *legendLine = new QHBoxLayout(legend);
    legendLine->setContentsMargins(0, 0, 0, 0);
    legendLine->setSpacing(12);
    for (const QString &cls : {QStringLiteral("own"), QStringLiteral("quoted"), QStringLiteral("suggested")}) {
        auto *bar = new QWidget(legend);
        bar->setFixedSize(12, 3);
        bar->setStyleSheet(QStringLiteral("background: %1;").arg(colorFor(cls).name()));
        legendLine->addWidget(bar, 0, Qt::AlignVCenter);
        // The label is dereferenced unchecked, so a class added to this list must be one that
        // spanLabel knows. removalTitle, which gets its class from the document, does check.
        auto *name = new QLabel(*tributes::spanLabel(cls), legend);
        setTextStyle(name, TextStyle::LabelSmall);
        legendLine->addWidget(name);
    }
    legendLine->addStretch(1);
    inside->addWidget(legend);
    m_textView = new QWidget(scrolled);
    m_textView->setObjectName(QStringLiteral("documentText"));
    // The layout installs itself on m_textView through its parent argument; the next line and
    // refreshContent reach it again through layout().
    new WrapLayout(m_textView, 6, 4);
    m_textView->layout()->setContentsMargins(0, 0, 0, 0);
    inside->addWidget(m_textView);
    auto *pendingBox = new QWidget(scrolled);
    m_pending = new QVBoxLayout(pendingBox);
    m_pending->setContentsMargins(0, 0, 0, 0);
    m_pending->setSpacing(Spacing::tight);
    inside->addWidget(pendingBox);
    inside->addStretch(1);
    // The stretch factor gives the spare height to the scrolled part, so that the ratio bar above
    // and the composer below stay in view at their own heights.
    column->addWidget(scrollingColumn(scrolled), 1);

    auto *composer = new QWidget(content);
    auto *composerColumn = new QVBoxLayout(composer);
    composerColumn->setContentsMargins(16, 8, 16, 16);
    composerColumn->setSpacing(8);
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    m_composer = new GrowingTextEdit(1, 5, composer);
    m_composer->setObjectName(QStringLiteral("composer"));
    m_composer->setPlaceholderText(QStringLiteral("Add your own words"));
    // The keyboard path does not pass through the "Add" button, so disabling that button does not
    // stop it; addWords checks busy itself for this reason.
    connect(m_composer, &GrowingTextEdit::submitted, this, [this] { addWords(); });
    line->addWidget(m_composer, 1);
    m_add = makeIconButton(QStringLiteral("send"), QStringLiteral("Add"), true, composer);
    connect(m_add, &QToolButton::clicked, this, [this] { addWords(); });
    line->addWidget(m_add, 0, Qt::AlignBottom);
    composerColumn->addLayout(line);
    auto *chips = new QWidget(composer);
    auto *wrap = new WrapLayout(chips);
    wrap->setContentsMargins(0, 0, 0, 0);
    const QList<std::tuple<QString, QString, std::function<void()>>> actions{
        {QStringLiteral("Help me start"), QStringLiteral("lightbulb"), [this] { openingQuestions(); }},
        {QStringLiteral("Quote the record"), QStringLiteral("format_quote"), [this] { pickEvidence(); }},
        {QStringLiteral("Quote a source"), QStringLiteral("menu_book"), [this] { quoteExternal(); }},
        {QStringLiteral("Suggest"), QStringLiteral("auto_awesome"), [this] { askSuggestion(); }},
        {QStringLiteral("Three tellings"), QStringLiteral("theater_comedy"), [this] { stance(); }},
    };
    // connect keeps its own copy of the action, so the local list may go when this method returns.
    // The buttons are collected in m_chips for rebuild() to switch on and off.
    for (const auto &[text, icon, action] : actions) {
        QPushButton *b = actionChip(text, icon, chips);
        connect(b, &QPushButton::clicked, this, action);
        wrap->addWidget(b);
        m_chips << b;
    }
    composerColumn->addWidget(chips);
    column->addWidget(composer);
    return content;
}

QCoro::Task<bool> ComposeEditorScreen::load() {
    // The fetch captures a copy of the id and not the page, so the request itself needs nothing of
    // the page while it is out. Only the last lambda, which stores the document, uses this.
    return m_state.load(
        intelApiProvider,
        [id = m_id](IntelApi &api) -> QCoro::Task<TributeDocument> {
            const JsonMap record = co_await api.document(id);
            co_return TributeDocument::fromJson(record);
        },
        [this](TributeDocument document) { m_copy = std::move(document); });
}

// Sets what lies outside the document's own content and has to be right before there is a copy
// too: the title falls back to "Document" and the export stays disabled until one is held.
void ComposeEditorScreen::rebuild() {
    setTitle(m_copy ? m_copy->title : QStringLiteral("Document"));
    m_export->setEnabled(m_copy.has_value());
    const bool busy = m_state.isBusy();
    m_progress->setVisible(busy);
    m_add->setEnabled(!busy);
    // as_const makes the loop use const iterators, which keeps the list from detaching.
    for (QPushButton *b : std::as_const(m_chips)) b->setEnabled(!busy);
    LoadingPage::rebuild();
}

// Rebuilds the blocks and cards from scratch instead of adjusting them. Their handlers capture
// positions in the copy's lists, so they have to be made anew whenever m_copy is replaced.
void ComposeEditorScreen::refreshContent() {
    if (!m_copy) return;
    const TributeDocument &d = *m_copy;
    const bool busy = m_state.isBusy();
    m_ratio->setRatios(d.ownRatio, d.minOwnRatio);

    QLayout *text = m_textView->layout();
    clearLayout(text);
    if (d.text.isEmpty()) {
        auto *hint = new WrappingLabel(kEmptyDraftText, m_textView);
        hint->setObjectName(QStringLiteral("emptyHint"));
        setTextTone(hint, TextTone::Secondary);
        text->addWidget(hint);
    }
    // The test for text is repeated in the loop condition so that spans listed with an empty text
    // are not drawn below the hint.
    for (int i = 0; !d.text.isEmpty() && i < d.spans.size(); ++i) {
        auto *block = new SpanBlock(
            d.spanText(d.spans.at(i)), d.spans.at(i).cls, [this, i] { deleteSpan(i); }, m_textView);
        // Qt delivers neither mouse presses nor context menu events to a disabled widget, so this
        // closes both ways to ask for removal while busy.
        block->setEnabled(!busy);
        text->addWidget(block);
    }

    clearLayout(m_pending);
    QWidget *pendingBox = m_pending->parentWidget();
    // A pending entry is either a question, which shows its question and leads to answer(), or a
    // suggestion, which shows its text and leads to accept(). Both get the entry's position in the
    // list just drawn.
    for (int i = 0; i < d.pending.size(); ++i) {
        const PendingEntry &p = d.pending.at(i);
        auto *card = new Card(CardKind::Outlined, pendingBox);
        card->setObjectName(QStringLiteral("pendingEntry"));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(12);
        auto *icon = new IconLabel(p.isQuestion() ? QStringLiteral("help_outline") : QStringLiteral("auto_awesome"), 24,
                                   Theme::current().primary, card);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addLayout(
            titleAndSubtitle(p.isQuestion() ? p.question : p.text,
                             p.isQuestion()
                                 ? QStringLiteral("Answer in your own words")
                                 : QStringLiteral("AI suggestion \u2014 accept to add it, marked as suggested"),
                             card),
            1);
        QPushButton *button = makeButton(p.isQuestion() ? QStringLiteral("Answer") : QStringLiteral("Accept"),
                                         ButtonKind::Tonal, {}, card);
        button->setEnabled(!busy);
        if (p.isQuestion()) connect(button, &QPushButton::clicked, this, [this, i] { answer(i); });
        else connect(button, &QPushButton::clicked, this, [this, i] { accept(i); });
        row->addWidget(button, 0, Qt::AlignVCenter);
        m_pending->addWidget(card);
    }
}

QCoro::Task<bool> ComposeEditorScreen::run(Edit edit) {
    // Shared with the lambda that receives the outcome. It stays false after a failed edit even
    // when the reload worked, so a caller can tell a new copy from a successful change.
    auto succeeded = std::make_shared<bool>(false);
    // The wrapped handler's bool tells editThenReload whether the screen is still there; on false
    // it skips the reload.
    std::function<bool(std::exception_ptr)> report =
        m_state.guarded([this](std::exception_ptr failure) { showBequoraError(this, failure); });
    // The first lambda reads the page before the work starts, and editThenReload then works on
    // values of its own. Without a copy the edit gets an empty document.
    QCoro::Task<bool> acting = m_state.act(
        [this, edit = std::move(edit), report]() {
            // The id, the positions and the version as they stand when the edit's turn comes.
            return editThenReload(readClient(intelApiProvider), m_id, edit, m_copy.value_or(TributeDocument{}), report);
        },
        [this, succeeded](EditOutcome &outcome) {
            if (outcome.result) {
                *succeeded = true;
                // Only the document is moved out; withheld and reason are separate members and can
                // still be read on the next line.
                m_copy = std::move(outcome.result->document);
                if (outcome.result->withheld) showBequoraInfo(this, outcome.result->reason);
            } else if (outcome.reloaded) {
                m_copy = std::move(*outcome.reloaded);
            }
            // Runs in all three cases, including the one where neither a result nor a reload came
            // and the old copy stays.
            m_state.setState();
        });
    co_await acting;
    co_return *succeeded;
}

QCoro::Task<void> ComposeEditorScreen::addWords() {
    const QString words = m_composer->toPlainText().trimmed();
    if (words.isEmpty() || m_state.isBusy()) co_return;
    // The page can be destroyed during the wait, so this guarded pointer is checked before any
    // member is touched again.
    const QPointer<ComposeEditorScreen> self(this);
    // Start and end are equal, so nothing is replaced and the words go in at the end. With "She
    // sang." held, the position is 9 and the text sent is the glue, one space, followed by the
    // words. Both come from the document handed in by run(), not from the one held at the click.
    QCoro::Task<bool> adding = run([words](IntelApi &api, const QString &id, const TributeDocument &d) {
        return api.typeText(id, int(d.end()), int(d.end()), d.glue() + words, int(d.version));
    });
    const bool added = co_await adding;
    // Only words that reached the document leave the composer (and only when nothing
    // was typed meanwhile).
    if (added && self && self->m_composer->toPlainText().trimmed() == words) self->m_composer->clear();
}

// A class without a label gives "Remove this text?" instead of failing.
QString ComposeEditorScreen::removalTitle(const QString &cls) {
    const std::optional<QString> label = tributes::spanLabel(cls);
    return QStringLiteral("Remove this ") + (label ? label->toLower() : QStringLiteral("text")) + QLatin1Char('?');
}

QCoro::Task<void> ComposeEditorScreen::deleteSpan(int index) {
    if (!m_copy || index < 0 || index >= m_copy->spans.size() || m_state.isBusy()) co_return;
    // A copy and not a reference, because m_copy may be replaced while the dialog is open.
    const DocumentSpan span = m_copy->spans.at(index);
    const QPointer<ComposeEditorScreen> self(this);
    QCoro::Task<QVariant> asking =
        showAlert(this, removalTitle(span.cls), m_copy->spanText(span),
                  {{QStringLiteral("Keep"), false}, {QStringLiteral("Remove"), true, ButtonKind::Filled}});
    const QVariant answer = co_await asking;
    // An invalid answer converts to false, so it counts as "Keep".
    if (!self || !answer.toBool()) co_return;
    // Removal is a replacement by an empty string: a span from 5 to 12 is sent as that range with
    // no text, which takes out 7 code units. A span without an end reaches to the end of the
    // document.
    QCoro::Task<bool> removing = run([span](IntelApi &api, const QString &id, const TributeDocument &d) {
        return api.typeText(id, int(span.start), int(span.end.value_or(d.end())), QString(), int(d.version));
    });
    co_await removing;
}

QCoro::Task<std::optional<QString>> ComposeEditorScreen::prompt(const QString &title, const QString &hint,
                                                                bool multiLine) {
    std::optional<QString> typed;
    if (multiLine) {
        // A field that grows with the words from 3 lines to 10, then scrolls.
        auto *dialog = new AlertDialog(title);
        auto *field = new GrowingTextEdit(3, 10);
        field->setObjectName(QStringLiteral("promptField"));
        field->setPlaceholderText(hint);
        field->setAccessibleName(hint);
        // Lets Tab move on to the buttons instead of typing a tab character into the field.
        field->setTabChangesFocus(true);
        dialog->setContent(field);
        dialog->setMinimumWidth(320);
        // Cancel answers with an invalid QVariant, which the isValid() test below tells apart from
        // OK pressed on an empty field.
        dialog->addAction(QStringLiteral("Cancel"), QVariant(), ButtonKind::Text);
        // The button is kept so that the field's submit signal can click it, which gives both ways
        // one path. The text is read before pop runs, while the field still exists.
        QPushButton *ok = dialog->addButton(QStringLiteral("OK"), ButtonKind::Filled,
                                            [dialog, field] { pop(dialog, QVariant(field->toPlainText())); });
        connect(field, &GrowingTextEdit::submitted, ok, &QPushButton::click); // Ctrl+Enter
        QCoro::Task<QVariant> asking = showDialog(this, dialog);
        const QVariant answered = co_await asking;
        if (answered.isValid()) typed = answered.toString();
    } else {
        TextInputOptions options;
        options.title = title;
        options.hint = hint;
        options.action = QStringLiteral("OK");
        QCoro::Task<std::optional<QString>> asking = showTextInputDialog(this, std::move(options));
        typed = co_await asking;
    }
    // Cancelled and blank input both become nothing, so callers need a single test.
    if (!typed || typed->trimmed().isEmpty()) co_return std::nullopt;
    co_return typed->trimmed();
}

QCoro::Task<void> ComposeEditorScreen::answer(int pendingIndex) {
    if (!m_copy || pendingIndex < 0 || pendingIndex >= m_copy->pending.size() || m_state.isBusy()) co_return;
    // Copied before the prompt opens. Afterwards the position may point at another entry, so the
    // answer is sent with the question's own id.
    const PendingEntry entry = m_copy->pending.at(pendingIndex);
    const QPointer<ComposeEditorScreen> self(this);
    QCoro::Task<std::optional<QString>> asking = prompt(entry.question, QStringLiteral("Your words"), true);
    const std::optional<QString> words = co_await asking;
    if (!self || !words) co_return;
    QCoro::Task<bool> answering =
        self->run([qid = entry.id, words = *words](IntelApi &api, const QString &id, const TributeDocument &d) {
            return api.answerQuestion(id, qid, d.glue() + words, int(d.end()), int(d.version));
        });
    co_await answering;
}

QCoro::Task<void> ComposeEditorScreen::accept(int pendingIndex) {
    if (!m_copy || pendingIndex < 0 || pendingIndex >= m_copy->pending.size()) co_return;
    // There is no dialog to wait for, so no guarded pointer is needed. The suggestion's id is read
    // now, the document's version only when run() calls the edit.
    QCoro::Task<bool> accepting =
        run([sid = m_copy->pending.at(pendingIndex).id](IntelApi &api, const QString &id, const TributeDocument &d) {
            return api.acceptSuggestion(id, sid, int(d.version));
        });
    co_await accepting;
}

QCoro::Task<void> ComposeEditorScreen::openingQuestions() {
    // The edit ignores the document and sends the id alone. Its reply goes through the same path
    // as that of a text edit and replaces the copy; questions in it appear as pending entries.
    QCoro::Task<bool> opening =
        run([](IntelApi &api, const QString &id, const TributeDocument &) { return api.openingQuestions(id); });
    co_await opening;
}

QCoro::Task<void> ComposeEditorScreen::askSuggestion() {
    if (!m_copy || m_state.isBusy()) co_return;
    const QPointer<ComposeEditorScreen> self(this);
    QCoro::Task<std::optional<QString>> asking =
        prompt(QStringLiteral("What should the next part be about?"), QStringLiteral("e.g. her years at the mill"));
    const std::optional<QString> point = co_await asking;
    if (!self || !point) co_return;
    // Sends a position but no version, as this does not change the text: a suggestion waits among
    // the pending entries until it is accepted.
    QCoro::Task<bool> suggesting =
        self->run([point = *point](IntelApi &api, const QString &id, const TributeDocument &d) {
            return api.suggest(id, point, int(d.end()));
        });
    co_await suggesting;
}

QCoro::Task<void> ComposeEditorScreen::quoteExternal() {
    if (!m_copy || m_state.isBusy()) co_return;
    auto *dialog = new AlertDialog(QStringLiteral("Quote a source"));
    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Spacing::item);
    auto *source = new TextField(QStringLiteral("Source (e.g. a letter, a poem, scripture)"), {}, form);
    source->setObjectName(QStringLiteral("sourceName"));
    column->addWidget(source);
    auto *fullLabel = new QLabel(QStringLiteral("Paste the full source text"), form);
    column->addWidget(fullLabel);
    auto *full = new GrowingTextEdit(3, 8, form);
    full->setObjectName(QStringLiteral("sourceText"));
    full->setPlaceholderText(QStringLiteral("Paste the full source text"));
    column->addWidget(full);
    auto *passageLabel = new QLabel(QStringLiteral("The passage to quote, word for word"), form);
    column->addWidget(passageLabel);
    auto *passage = new GrowingTextEdit(2, 4, form);
    passage->setObjectName(QStringLiteral("passage"));
    passage->setPlaceholderText(QStringLiteral("The passage to quote, word for word"));
    column->addWidget(passage);
    dialog->setContent(scrollingColumn(form));
    // Closes without a value, which the code after the wait reads as an empty map.
    dialog->addButton(QStringLiteral("Cancel"), ButtonKind::Text, [dialog] { platform::ui::pop(dialog); });
    // Title and passage are trimmed, while the source text is passed on exactly as pasted.
    dialog->addButton(QStringLiteral("Insert"), ButtonKind::Filled, [dialog, source, full, passage] {
        platform::ui::pop(dialog, QVariantMap{{QStringLiteral("title"), source->text().trimmed()},
                                              {QStringLiteral("source_text"), full->toPlainText()},
                                              {QStringLiteral("passage"), passage->toPlainText().trimmed()}});
    });
    const QPointer<ComposeEditorScreen> self(this);
    QCoro::Task<QVariant> asking = showDialog(this, dialog);
    // An invalid answer converts to an empty map, so cancelling and leaving the passage blank both
    // end at the check for an empty quote. An empty title or source text does not stop the
    // insertion.
    const QVariantMap chosen = (co_await asking).toMap();
    const QString quote = chosen.value(QStringLiteral("passage")).toString();
    if (!self || quote.isEmpty()) co_return;
    const QString title = chosen.value(QStringLiteral("title")).toString();
    const QString sourceText = chosen.value(QStringLiteral("source_text")).toString();
    QCoro::Task<bool> pasting =
        self->run([quote, title, sourceText](IntelApi &api, const QString &id, const TributeDocument &d) {
            JsonBody from{{"type", "external"}, {"title", title}, {"source_text", sourceText}};
            return api.pasteQuote(id, int(d.end()), d.glue() + quote, std::move(from), int(d.version));
        });
    co_await pasting;
}

QCoro::Task<void> ComposeEditorScreen::chooseEvidenceIfNone() {
    // Needs a copy: m_copy is dereferenced unchecked, and both callers test it first. A failure is
    // shown by run() and not returned, so a caller that needs passages has to look at the evidence
    // again.
    if (!m_copy->evidence.isEmpty()) co_return;
    QCoro::Task<bool> choosing = run([](IntelApi &api, const QString &id, const TributeDocument &d) {
        return api.chooseEvidence(id, d.evidencePurpose());
    });
    co_await choosing;
}

QCoro::Task<void> ComposeEditorScreen::pickEvidence() {
    if (!m_copy || m_state.isBusy()) co_return;
    const QPointer<ComposeEditorScreen> self(this);
    co_await chooseEvidenceIfNone();
    // Everything is checked again after the wait: the page may be gone, and the request may have
    // failed or brought no passages.
    if (!self || !self->m_copy || self->m_copy->evidence.isEmpty()) co_return;
    // The tiles answer with positions in this list, so it is copied; a copy replaced while the
    // sheet is open then cannot shift them.
    const QList<EvidencePassage> passages = self->m_copy->evidence;
    auto *sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("evidenceSheet"));
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(Spacing::tight);
    column->addWidget(sectionHeading(QStringLiteral("Quote from the record")));
    for (int i = 0; i < passages.size(); ++i) {
        const EvidencePassage &e = passages.at(i);
        // A tier without a known label leaves the part after the dot empty; the passage can still
        // be chosen.
        auto *tile = new ListTile(
            QStringLiteral("format_quote"), QStringLiteral("\u201c") + e.quote + QStringLiteral("\u201d"),
            e.title + QStringLiteral(" \u00b7 ") + support_tiers::knownLabel(e.tier).value_or(QString()), sheet);
        tile->setObjectName(QStringLiteral("passage"));
        connect(tile, &ListTile::clicked, sheet, [sheet, i] { platform::ui::pop(sheet, i); });
        column->addWidget(tile);
    }
    QCoro::Task<QVariant> picking = showBottomSheet(this, scrollingColumn(sheet));
    const QVariant picked = co_await picking;
    // Tests validity and not truth, because the first passage answers with 0, which would convert
    // to false.
    if (!self || !picked.isValid()) co_return;
    const int index = picked.toInt();
    if (index < 0 || index >= passages.size()) co_return;
    // Sends the passage's eid and a position but neither its words nor any glue, unlike the quote
    // from an outside source.
    QCoro::Task<bool> inserting =
        self->run([eid = passages.at(index).eid](IntelApi &api, const QString &id, const TributeDocument &d) {
            return api.insertEvidence(id, eid, int(d.end()), int(d.version));
        });
    co_await inserting;
}

QCoro::Task<void> ComposeEditorScreen::stance() {
    if (!m_copy || m_state.isBusy()) co_return;
    const QPointer<ComposeEditorScreen> self(this);
    co_await chooseEvidenceIfNone();
    // Goes on even when the copy still holds no evidence, where pickEvidence would stop.
    if (!self) co_return;
    // Busy from the request until the sheet closes; a failure shows in a snack bar and
    // leaves the copy as it is.
    QCoro::Task<bool> telling = self->m_state.act(
        intelApiProvider, [id = self->m_id](IntelApi &api) { return api.documentStance(id); },
        [self](const JsonBody &result) -> QCoro::Task<void> {
            // The result comes by reference and is read completely before the co_await at the end,
            // so it is not needed while the sheet is open.
            auto *sheet = new QWidget;
            sheet->setObjectName(QStringLiteral("tellingsSheet"));
            auto *column = new QVBoxLayout(sheet);
            column->setContentsMargins(16, 16, 16, 16);
            column->setSpacing(Spacing::tight);
            column->addWidget(sectionHeading(QStringLiteral("The same evidence, told three ways")));
            // The tellings in the order the service lists them.
            const JsonBody modes = orderedObjectOf(result, QStringLiteral("modes"));
            for (const auto &[key, value] : modes.members()) {
                const QJsonObject mode = orderedObjectOf(value).toObject();
                column->addWidget(sectionHeading(textOf(mode, QStringLiteral("label")),
                                                 {.style = TextStyle::TitleSmall, .above = Spacing::tight}));
                const QString text = textOf(mode, QStringLiteral("text"));
                // An empty telling shows a dash, so that its heading does not stand alone.
                auto *telling = plainLabel(text.isEmpty() ? QStringLiteral("\u2014") : text, sheet);
                telling->setObjectName(QStringLiteral("telling"));
                column->addWidget(telling);
            }
            auto *note = plainLabel(kTellingsNote, sheet);
            setTextStyle(note, TextStyle::BodySmall);
            setTextTone(note, TextTone::Secondary);
            column->addWidget(note);
            // Waiting here keeps this handler, and with it the whole operation, unfinished until
            // the sheet closes; that is what holds the busy state.
            QCoro::Task<QVariant> showing = showBottomSheet(self, scrollingColumn(sheet));
            co_await showing;
        });
    co_await telling;
}

QCoro::Task<void> ComposeEditorScreen::exportHtml() {
    if (!m_copy) co_return;
    // Uses the state's run and not this class's run(), since the reply is a page and not a
    // document: m_copy stays as it is and a failure causes no reload here.
    QCoro::Task<bool> exporting = m_state.run(
        intelApiProvider, [id = m_id](IntelApi &api) { return api.exportHtml(id); },
        [this](const QString &page) {
            platform::device::Clipboard::instance()->setText(page);
            showBequoraInfo(this, kCopied);
        });
    co_await exporting;
}
