/*
 * Shows the open questions as cards and collects an answer to one of them in a bottom sheet. The
 * list goes one way: load() fills m_questions, rebuild() and refreshContent() turn it into cards,
 * and a card's buttons lead to dismiss() or answer(), which reload the list after success instead
 * of editing it. In the sheet, one flag, m_saving, spans the whole path from save() through an
 * optional recorder stop to send(), and each way out that keeps the sheet open must clear it. Both
 * the recorder and the request state call the sheet's refresh(), which derives the buttons from
 * the current fields.
 */
#include "life/screens/reconcile_screen.h"

#include "core/voice_recorder.h"
#include "kit/widgets.h"
#include "life/track_a_api.h"
#include "platform/log/log.h"
#include "platform/ui/buttons.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_common.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <exception>

using namespace platform::ui;

namespace {

// Needs the exact string "external". A passage with the key missing, null or spelled otherwise
// counts as the person's own, so it gets the primary bar and a box in the answer sheet.
bool isExternal(const QJsonObject &passage) {
    return passage.value(QStringLiteral("provenance_class")) == QJsonValue(QStringLiteral("external"));
}

// One passage as a quote: a bar on the left (outline for an imported record, primary
// for the person's own), the source line and the excerpt in italics.
QWidget *passageQuote(const QJsonObject &passage) {
    // The colours are read once and written into the style sheet, so a quote keeps them until
    // refreshContent() builds the cards again.
    const ColorScheme &c = Theme::current();
    auto *block = new QFrame;
    block->setObjectName(QStringLiteral("passageQuote"));
    QColor background = c.surfaceContainerHighest;
    // An alpha of 80 out of 255 is about 31 percent. It survives only because the colour is
    // written as HexArgb, where it becomes the leading "50" of "#50rrggbb".
    background.setAlpha(80);
    // The selector names the object because QLabel is itself a QFrame: a plain "QFrame" rule would
    // also draw the background and bar on the labels inside.
    block->setStyleSheet(QStringLiteral("QFrame#passageQuote { background: %1; border: none; border-left: 3px solid "
                                        "%2; }")
                             .arg(background.name(QColor::HexArgb),
                                  (isExternal(passage) ? c.outline : c.primary).name(QColor::HexArgb)));
    auto *box = new QVBoxLayout(block);
    box->setContentsMargins(12, 8, 12, 8);
    box->setSpacing(4);
    auto *source = plainLabel(ReconcileScreen::sourceLine(passage), block);
    source->setObjectName(QStringLiteral("passageSource"));
    setTextStyle(source, TextStyle::LabelSmall);
    box->addWidget(source);
    const QJsonValue excerpt = passage.value(QStringLiteral("excerpt"));
    // A missing or null excerpt leaves just the source line. An empty string is neither, so it
    // still gets a label.
    if (!excerpt.isUndefined() && !excerpt.isNull()) {
        auto *quote = plainLabel(QStringLiteral("\u201c%1\u201d").arg(asSent(excerpt)), block);
        quote->setObjectName(QStringLiteral("passageExcerpt"));
        QFont font = quote->font();
        font.setItalic(true);
        quote->setFont(font);
        box->addWidget(quote);
    }
    return block;
}

} // namespace

// ---------------------------------------------------------------------------
// The list

ReconcileScreen::ReconcileScreen(QWidget *parent) : LoadingPage(QStringLiteral("Getting the order right"), parent) {
    m_state.showsHeldFromStart(); // after the first load: the questions held, or "Everything lines up"
    // The content has to exist before the first load: createContent() sets the page pointers that
    // refreshContent() uses, and they have no initial value. The callback handed over here loads
    // without a scan.
    setContent(createContent(), [this] { return load(); });
    load(true);
}

ReconcileScreen::~ReconcileScreen() = default;

QString ReconcileScreen::sourceLine(const QJsonObject &passage) {
    QString source;
    // The first key that is present and not null wins. With a null story_title, source_label
    // "Letter", years "1961" and place "Oslo" the line is "Letter · 1961 · Oslo". An empty string
    // also ends the search, since only missing and null values are passed over.
    for (const char *key : {"story_title", "source_label", "title"}) {
        const QJsonValue v = passage.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isNull()) {
            source = asSent(v);
            break;
        }
    }
    QString line = source + kSep + asSent(passage.value(QStringLiteral("years")));
    const QJsonValue place = passage.value(QStringLiteral("place"));
    if (!place.isUndefined() && !place.isNull()) line += kSep + asSent(place);
    return line;
}

QCoro::Task<bool> ReconcileScreen::load(bool scan) {
    return m_state.load(
        trackAApiProvider,
        [scan](TrackAApi &api) -> QCoro::Task<JsonList> {
            // The scan is awaited before the list is fetched, so that the list can include what it
            // found. If the scan throws, the fetch is not reached and m_questions stays as it was.
            if (scan) co_await api.scanReconciliations();
            co_return co_await api.reconciliations();
        },
        [this](JsonList questions) { m_questions = std::move(questions); });
}

QCoro::Task<bool> ReconcileScreen::dismiss(QString id) {
    // A failure leaves the list as it was.
    return m_state.run(
        trackAApiProvider, [id](TrackAApi &api) { return api.dismissReconciliation(id); },
        [this](const JsonMap &) {
            // The card is not removed here; it goes once the reload has replaced m_questions with
            // a list that no longer holds it.
            load(); // not awaited
        });
}

QCoro::Task<void> ReconcileScreen::answer(QJsonObject question) {
    SheetOptions options;
    options.fullHeight = true;
    return m_state.after(platform::ui::showBottomSheet(this, new ReconcileAnswerSheet(std::move(question)), options),
                         [this](const QVariant &saved) {
                             // True comes from the sheet's own pop() after a successful send. A
                             // sheet closed without a result gives an invalid QVariant, which
                             // differs from true, so there is no thank-you and no reload.
                             if (saved != QVariant(true)) return;
                             showBequoraInfo(this,
                                             QStringLiteral("Thank you \u2014 saved as a new part of your story."));
                             load(); // not awaited
                         });
}

void ReconcileScreen::rebuild() {
    m_state.showIn(loadingBody());
    refreshContent();
}

QWidget *ReconcileScreen::createContent() {
    auto *content = new QWidget;
    m_pages = new QStackedLayout(content);
    // The empty state stands outside the refresh area: it cannot be pulled to refresh.
    m_empty = new BequoraEmpty(QStringLiteral("check_circle_outline"), QStringLiteral("Everything lines up"),
                               QStringLiteral("When two stories place you in different places at once, or give an "
                                              "event different years, a question will appear here."));
    m_pages->addWidget(m_empty);
    m_refresh = new RefreshArea;
    // Awaiting the load keeps this task unfinished until the scan and the fetch are both over. The
    // bool result is dropped.
    m_refresh->setOnRefresh([this]() -> QCoro::Task<void> { co_await load(true); });
    m_list = new QWidget;
    auto *column = new QVBoxLayout(m_list);
    column->setContentsMargins(pageMargins());
    column->setSpacing(12);
    m_refresh->setContent(m_list);
    m_pages->addWidget(m_refresh);
    return content;
}

void ReconcileScreen::refreshContent() {
    if (m_questions.isEmpty()) {
        m_pages->setCurrentWidget(m_empty);
        return;
    }
    m_pages->setCurrentWidget(m_refresh);
    // Must come before the cards are cleared, while the old scroll position still exists.
    m_refresh->holdScrollPosition();
    auto *column = static_cast<QVBoxLayout *>(m_list->layout());
    clearLayout(column);
    for (const QJsonObject &question : m_questions) column->addWidget(buildCard(question));
    // Takes up the spare height, so a few cards stay at the top at their own size.
    column->addStretch(1);
}

QWidget *ReconcileScreen::buildCard(const QJsonObject &question) {
    auto *card = new Card(CardKind::Elevated);
    card->setObjectName(QStringLiteral("questionCard"));
    auto *box = new QVBoxLayout(card);
    box->setContentsMargins(16, 16, 16, 8);
    box->setSpacing(8);
    auto *title = plainLabel(textOf(question, QStringLiteral("question")), card);
    setTextStyle(title, TextStyle::TitleMedium);
    box->addWidget(title);
    for (const QJsonObject &passage : objectsOf(question.value(QStringLiteral("passages"))))
        box->addWidget(passageQuote(passage));
    // Only a JSON boolean true shows the note; the string "true" or the number 1 does not.
    if (question.value(QStringLiteral("involves_external")) == QJsonValue(true)) {
        auto *note = plainLabel(
            QStringLiteral("One side comes from an imported record. It never overrides what you said."), card);
        setTextStyle(note, TextStyle::BodySmall);
        setTextTone(note, TextTone::Secondary);
        box->addWidget(note);
    }
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    const QString id = textOf(question, QStringLiteral("id"));
    auto *later = makeButton(QStringLiteral("Not now"), ButtonKind::Text, {}, card);
    connect(later, &QPushButton::clicked, this, [this, id] { dismiss(id); });
    actions->addWidget(later);
    auto *answerButton = makeButton(QStringLiteral("Answer"), ButtonKind::Filled, {}, card);
    // The question is captured by value, like the id above: `question` refers to an element of
    // m_questions, which the next load replaces while this button may still be there.
    connect(answerButton, &QPushButton::clicked, this, [this, question] { answer(question); });
    actions->addWidget(answerButton);
    box->addLayout(actions);
    return card;
}

// ---------------------------------------------------------------------------
// The answer sheet

ReconcileAnswerSheet::ReconcileAnswerSheet(QJsonObject question, QWidget *parent)
    : QWidget(parent), m_question(std::move(question)) {
    setObjectName(QStringLiteral("reconcileAnswerSheet"));
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto *title = plainLabel(textOf(m_question, QStringLiteral("question")), inner);
    setTextStyle(title, TextStyle::TitleMedium);
    column->addWidget(title);

    m_text = new GrowingTextEdit(3, 8, inner);
    m_text->setPlaceholderText(QStringLiteral("Tell it in your own words"));
    column->addWidget(m_text);

    // Created without a text, because refresh() sets the text and icon for the current recording
    // state. That is why the constructor ends with refresh(), once all the widgets it touches
    // exist.
    m_record = makeButton(QString(), ButtonKind::Outlined, {}, inner);
    m_record->setObjectName(QStringLiteral("recordButton"));
    connect(m_record, &QPushButton::clicked, this, [this] { toggleRecord(); });
    column->addWidget(m_record, 0, Qt::AlignLeft);

    m_checklist = new QWidget(inner);
    auto *checks = new QVBoxLayout(m_checklist);
    checks->setContentsMargins(0, 0, 0, 0);
    checks->setSpacing(4);
    auto *heading = plainLabel(QStringLiteral("Is one of these simply wrong? (optional)"), m_checklist);
    setTextStyle(heading, TextStyle::TitleSmall);
    checks->addWidget(heading);
    for (const QJsonObject &passage : objectsOf(m_question.value(QStringLiteral("passages")))) {
        if (isExternal(passage)) continue; // an imported record is never marked wrong
        const QString eventId = textOf(passage, QStringLiteral("event_id"));
        auto *row = new QWidget(m_checklist);
        auto *rowBox = new QVBoxLayout(row);
        rowBox->setContentsMargins(0, 0, 0, 0);
        rowBox->setSpacing(0);
        auto *check = makeCheckBox(QStringLiteral("%1 (%2)").arg(textOf(passage, QStringLiteral("title")),
                                                                 asSent(passage.value(QStringLiteral("years")))),
                                   row);
        check->setObjectName(QStringLiteral("wrongCheck"));
        // The box shows whether its event is in the one set of checked ids: boxes of
        // passages that stand for the same event tick and untick together, and a
        // passage without an event id has nothing to mark (its box stays off).
        check->setEnabled(!eventId.isEmpty());
        connect(check, &QCheckBox::toggled, this, [this, eventId](bool on) {
            if (eventId.isEmpty()) return;
            if (on) m_checked.insert(eventId);
            else m_checked.remove(eventId);
            // If two passages share event "e7", ticking one box adds "e7" to the set once and
            // ticks the other here. The blocker keeps that second change from running this handler
            // again. The list is read at the time of the tap, so boxes appended later are reached
            // too.
            for (const auto &[id, box] : std::as_const(m_checkBoxes)) {
                if (id != eventId || box->isChecked() == on) continue;
                const QSignalBlocker quiet(box);
                box->setChecked(on);
            }
        });
        m_checkBoxes.append({eventId, check});
        rowBox->addWidget(check, 0, Qt::AlignLeft);
        auto *sub =
            plainLabel(QStringLiteral("It stays in your recording; it just stops being used on the timeline"), row);
        setTextTone(sub, TextTone::Secondary);
        rowBox->addWidget(sub);
        checks->addWidget(row);
    }
    column->addWidget(m_checklist);

    m_leave = new QCheckBox(QStringLiteral("Leave it as it is"), inner);
    m_leave->setObjectName(QStringLiteral("leaveSwitch"));
    connect(m_leave, &QCheckBox::toggled, this, [this] { refresh(); });
    column->addWidget(m_leave, 0, Qt::AlignLeft);
    auto *leaveSub = plainLabel(QStringLiteral("Both can be true, or you would rather not say"), inner);
    setTextTone(leaveSub, TextTone::Secondary);
    column->addWidget(leaveSub);

    m_save = new BusyButton(QStringLiteral("Save"), ButtonKind::Filled, inner);
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    column->addWidget(m_save);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scrollingColumn(inner));
    refresh();
}

ReconcileAnswerSheet::~ReconcileAnswerSheet() = default;

QStringList ReconcileAnswerSheet::checkedIds() const {
    // In the order of the passages, whatever the order of the taps.
    QStringList ids;
    for (const QJsonObject &passage : objectsOf(m_question.value(QStringLiteral("passages")))) {
        const QString id = textOf(passage, QStringLiteral("event_id"));
        // For passages with events A, B, A and taps on B and then A, the result is A, B: the
        // passage order decides and the repeat is dropped. The external test is repeated here
        // because an imported passage may carry the same event id as a ticked one.
        if (!id.isEmpty() && !isExternal(passage) && m_checked.contains(id) && !ids.contains(id)) ids << id;
    }
    return ids;
}

void ReconcileAnswerSheet::refresh() {
    // A running recording is tested before a held one, so during a re-recording the button offers
    // to stop although m_recording still has the earlier take.
    const bool recording = m_recorder.isRecording();
    if (recording) {
        m_record->setIcon(icon(QStringLiteral("stop")));
        m_record->setText(QStringLiteral("Stop recording"));
    } else if (m_recording) {
        m_record->setIcon(icon(QStringLiteral("check")));
        m_record->setText(QStringLiteral("Recorded \u2014 tap to redo"));
    } else {
        m_record->setIcon(icon(QStringLiteral("mic")));
        m_record->setText(QStringLiteral("Or answer out loud"));
    }
    // While the recorder starts or stops, neither button takes a press it would ignore.
    m_record->setEnabled(!m_saving && !m_recorder.isToggling());
    // Hiding the list does not clear m_checked: the ticks are back when "Leave it as it is" is
    // switched off, and send() leaves them out while it is on.
    m_checklist->setVisible(!m_leave->isChecked());
    m_save->setBusy(m_saving);
    // Comes after setBusy() so that the recorder has the last word when no save is running. During
    // a save the busy state is left alone.
    if (!m_saving) m_save->setEnabled(!m_recorder.isToggling());
}

QCoro::Task<bool> ReconcileAnswerSheet::toggleRecord() {
    // Keeps the record button from changing the recording during a save. save() calls the recorder
    // directly because m_saving is already set by then and this check would refuse its stop.
    if (m_saving) return ScreenState::skipped();
    return m_recorder.toggle(holdRecording());
}

std::function<void(UploadBlob &)> ReconcileAnswerSheet::holdRecording() {
    // An empty recording never gets here: the one held before stays.
    return [this](UploadBlob &recording) { m_recording = std::move(recording); };
}

QCoro::Task<bool> ReconcileAnswerSheet::save() {
    if (m_saving || m_recorder.isToggling()) return ScreenState::skipped();
    // Set before anything asynchronous starts, so a second press ends at the check above.
    m_saving = true;
    refresh();
    if (!m_recorder.isRecording()) return send();
    // "Save" while recording sends what was recorded so far; a failed stop (shown)
    // sends nothing.
    return m_state.run(m_recorder.toggle(holdRecording()), [this](bool stopped) {
        if (stopped) return send();
        m_saving = false;
        refresh();
        return ScreenState::skipped();
    });
}

QCoro::Task<bool> ReconcileAnswerSheet::send() {
    const QString text = m_text->toPlainText().trimmed();
    const bool leave = m_leave->isChecked();
    // Text of blanks alone counts as nothing, since it was trimmed. This exit must release
    // m_saving, or the sheet would stay busy with no request under way.
    if (text.isEmpty() && !m_recording && !leave) {
        m_saving = false;
        refresh();
        return ScreenState::skipped();
    }
    // "Leave it as it is" decides the outcome even when there is also a text or a recording. Both
    // are still sent; just the ids are emptied.
    const QString outcome = leave ? QStringLiteral("ambiguous") : QStringLiteral("resolved");
    // The request gets copies taken at this moment. m_recording is copied and not moved, so after
    // a failure it is still held for another try.
    return m_state.run(
        trackAApiProvider,
        [id = textOf(m_question, QStringLiteral("id")), outcome, recording = m_recording,
         ids = leave ? QStringList() : checkedIds(),
         text](TrackAApi &api) { return api.answerReconciliation(id, outcome, recording, ids, text); },
        [this](const JsonMap &) { platform::ui::pop(this, QVariant(true)); },
        [this](bool sent) {
            if (sent) return; // closing: the sheet stays busy
            m_saving = false; // everything entered stays
            refresh();
        });
}
