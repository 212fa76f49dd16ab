/*
 * Runs an interview from its first question to the stories saved from it. Typed, spoken and filmed
 * answers all end in send(), and the interview that the service returns replaces m_interview as a
 * whole. rebuild() then draws everything from m_interview, the busy state of m_state and the
 * recorder. That busy state keeps a second answer or a finish from starting while an operation
 * runs. finish() lists the saved stories in a dialog and closes the screen after it.
 */
#include "story/screens/interview_screen.h"

#include "core/voice_recorder.h"
#include "kit/widgets.h"
#include "platform/log/log.h"
#include "platform/media/media_picker.h"
#include "platform/media/tick_source.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/spinner.h"
#include "platform/ui/theme.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_media_view.h"
#include "story/screens/bequora_screens.h"

#include <QEasingCurve>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace platform::ui;
using namespace std::chrono_literals;

const QString InterviewScreen::kHelperBand =
    QStringLiteral("Helper mode \u2014 read each question aloud, then record the answer.");
// The button's name is written out here and again in kFinishText; a change to one needs the same
// change in the other.
const QString InterviewScreen::kCoveredLine =
    QStringLiteral("This chapter feels well covered. Keep going, or tap \"Finish & save\".");
const QString InterviewScreen::kMicrophoneRefused =
    QStringLiteral("Microphone permission is needed to record your answer.");
const QString InterviewScreen::kNoWords = QStringLiteral("(No words detected in this recording)");

namespace {

const QString kFinishText = QStringLiteral("Finish & save");
// 600 seconds are ten minutes; recordVideo() hands this to the picker.
constexpr std::chrono::seconds kVideoLimit{600};

// The interviewer's lines are 1.35 times the font's height apart.
constexpr qreal kQuestionLineHeight = 1.35;

// A word-wrapped label that asks for the width of its longest line, so that a short
// answer gets a narrow bubble and a long one wraps.
class NaturalLabel : public QLabel {
public:
    explicit NaturalLabel(const QString &text, QWidget *parent = nullptr) : QLabel(text, parent) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
    }
    // The widest line between line breaks sets the width, and the height is what the text needs at
    // that width. With lines of 40 and 120 pixels and no margins the hint is 122 wide; the 2 extra
    // pixels keep the longest line from wrapping at exactly its own width. The width has no upper
    // limit here: when the layout gives less, word wrap takes over.
    QSize sizeHint() const override {
        int width = 0;
        for (const QString &line : text().split(QLatin1Char('\n')))
            width = std::max(width, fontMetrics().horizontalAdvance(line));
        const QMargins m = contentsMargins();
        width += m.left() + m.right() + 2;
        return QSize(width, heightForWidth(width));
    }
};

// A question of the interviewer: the reflection on the last answer (when there is one)
// in italics, then the question, large while it is the one being asked.
class QuestionBubble : public QWidget {
public:
    QuestionBubble(const QJsonObject &turn, bool current, QWidget *parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("questionBubble"));
        auto *column = new QVBoxLayout(this);
        // The 48 on the right keeps questions to the left; AnswerBubble has the same margin on its
        // left side.
        column->setContentsMargins(0, 4, 48, 4);
        column->setSpacing(6);
        // Trimmed first, so a reflection of blanks counts as none and leaves no empty row.
        const QString reflection = textOf(turn, QStringLiteral("reflection")).trimmed();
        if (!reflection.isEmpty()) {
            auto *label = new SpacedLabel(reflection, kQuestionLineHeight, this);
            label->setObjectName(QStringLiteral("reflection"));
            setTextTone(label, TextTone::Secondary);
            label->setStyleSheet(QStringLiteral("font-style: italic;"));
            column->addWidget(label);
        }
        auto *question = new SpacedLabel(textOf(turn, QStringLiteral("text")), kQuestionLineHeight, this);
        question->setObjectName(QStringLiteral("question"));
        // The size is fixed when the bubble is made. An earlier question becomes smaller because
        // rebuildConversation() makes new bubbles once the turns change.
        setTextStyle(question, current ? TextStyle::HeadlineLarge : TextStyle::TitleMedium);
        column->addWidget(question);
    }
};

// An answer: to the right, in a rounded box in the primary container colour, with its
// recording or video and its words.
class AnswerBubble : public QWidget {
public:
    explicit AnswerBubble(const QJsonObject &turn, QWidget *parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("answerBubble"));
        const ColorScheme &c = Theme::current();
        // Only a JSON object counts as media; a missing or null value gives a plain text answer.
        const bool hasMedia = turn.value(QStringLiteral("media")).isObject();
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(48, 4, 0, 4);
        row->setSpacing(0);
        // Without media this stretch takes the spare width and pushes the box to the right. With
        // media it is 0, and the box takes the width through its own stretch of 1.
        row->addStretch(hasMedia ? 0 : 1);

        auto *box = new QFrame(this);
        box->setObjectName(QStringLiteral("answerBox"));
        // The selector names this one frame, so the background and the rounded corners are not
        // inherited by the labels and the media view inside it.
        box->setStyleSheet(
            QStringLiteral("QFrame#answerBox { background: %1; border-radius: 14px; }").arg(c.primaryContainer.name()));
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(14, 12, 14, 12);
        column->setSpacing(8);

        const QString text = textOf(turn, QStringLiteral("text"));
        if (hasMedia) {
            const QJsonObject media = turn.value(QStringLiteral("media")).toObject();
            const QString kind = textOr(media, QStringLiteral("kind"), QStringLiteral("audio"));
            const QString id = idText(media.value(QStringLiteral("id")));
            // An empty id is passed on as "no id" rather than as an empty string.
            std::optional<QString> mediaId;
            if (!id.isEmpty()) mediaId = id;
            column->addWidget(new BequoraMediaView(textOf(media, QStringLiteral("url")), kind, 220, mediaId, box));
        }
        // Words are shown whenever there are any, below the media if both exist. Media without
        // words gets the kNoWords line, so the reader can tell that nothing was recognised.
        if (!text.isEmpty()) {
            auto *words = new NaturalLabel(text, box);
            words->setObjectName(QStringLiteral("answerText"));
            setTextTone(words, TextTone::OnPrimaryContainer);
            words->setTextInteractionFlags(Qt::TextSelectableByMouse);
            column->addWidget(words);
        } else if (hasMedia) {
            auto *none = new NaturalLabel(InterviewScreen::kNoWords, box);
            setTextStyle(none, TextStyle::BodySmall);
            setTextTone(none, TextTone::OnPrimaryContainer);
            column->addWidget(none);
        }
        // With media the box takes the whole row; otherwise as much as its words need.
        box->setSizePolicy(hasMedia ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Preferred);
        row->addWidget(box, hasMedia ? 1 : 0);
    }
};

// The row shown while an answer is being sent.
class Thinking : public QWidget {
public:
    explicit Thinking(QWidget *parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("thinking"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 8, 0, 8);
        row->setSpacing(10);
        auto *spinner = new Spinner(16, this);
        spinner->setStrokeWidth(2);
        row->addWidget(spinner);
        auto *text = plainLabel(QStringLiteral("Listening\u2026"), this);
        setTextTone(text, TextTone::Secondary);
        row->addWidget(text);
        row->addStretch(1);
    }
};

// What the finish tells: one line per story made.
QString savedTitle(qsizetype count) {
    // 0 gives "Saved", 1 gives "1 story saved" and 3 gives "3 stories saved".
    if (count == 0) return QStringLiteral("Saved");
    return QString::number(count) + QLatin1Char(' ') +
           (count == 1 ? QStringLiteral("story") : QStringLiteral("stories")) + QStringLiteral(" saved");
}

// The outcome of sending an answer: the interview as the service now holds it, and
// whether the answer was taken (else `interview` is what a fetch after the failure
// gave, when it gave anything).
struct Answered {
    // Empty when the answer failed and no later fetch succeeded; the screen then keeps the
    // interview it already has. It is set whenever `accepted` is true.
    std::optional<QJsonObject> interview;
    bool accepted = false;
};

} // namespace

InterviewScreen::InterviewScreen(const QString &chapterKey, const QString &title, bool assisted,
                                 const std::optional<QString> &helperName, const std::optional<QString> &interviewId,
                                 QWidget *parent)
    : LoadingPage(title, parent), m_chapterKey(chapterKey), m_assisted(assisted), m_helperName(helperName),
      m_interviewId(interviewId),
      // A failed stop drops the recording, so that the screen is ready for another try.
      m_recorder(this, {kMicrophoneRefused, VoiceRecorder::kNoMicrophone, true, true}, [this] { followRecorder(); }) {
    // Both actions start hidden, since neither has an interview to work on yet; rebuild() shows
    // them once one is loaded.
    m_speakers =
        appBar()->addIconAction(QStringLiteral("people"), QStringLiteral("Who said what"), [this] { openSpeakers(); });
    m_speakers->hide();
    m_finish = appBar()->addTextAction(kFinishText, [this] { finish(); });
    m_finish->hide();

    // createContent() runs here and sets m_field, which the leave guard below takes. The guard
    // must therefore be set after this call, and begin() comes last, when all the widgets exist.
    setContent(createContent(), [this] { return begin(); });
    setLeaveGuard(this, {[this] { return hasUnsentAnswer(); },
                         QStringLiteral("Discard your answer?"),
                         QStringLiteral("What you typed or recorded has not been sent."),
                         {m_field}});

    begin();
}

InterviewScreen::~InterviewScreen() {
    // The clock stops; a recording still running is discarded with the recorder.
    m_clock.reset();
}

bool InterviewScreen::isRecording() const { return m_recorder.isRecording(); }

QScrollArea *InterviewScreen::conversation() const {
    // Null while the page shows something other than the conversation, so callers have to check
    // the result.
    return loadingBody()->content() == m_content ? m_scroll : nullptr;
}

QString InterviewScreen::recordLabel(bool recording, qint64 elapsedMs) {
    if (!recording) return QStringLiteral("Answer out loud");
    // Whole seconds, never below zero. 75400 ms gives 75 seconds and "1:15", 5000 ms gives "0:05".
    // Minutes do not roll over into hours: 3725000 ms gives "62:05".
    const qint64 seconds = std::max<qint64>(0, elapsedMs / 1000);
    return QStringLiteral("Stop & send  ") + QString::number(seconds / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// With the blanks at both ends removed, a field holding only spaces or line breaks counts as empty
// for sending and for the leave guard.
QString InterviewScreen::typedText() const { return m_field->toPlainText().trimmed(); }

void InterviewScreen::sendTyped() {
    const QString text = typedText();
    // The field is not cleared here; send() does that once the service has taken the answer.
    if (text.isEmpty()) return;
    send(text, std::nullopt);
}

bool InterviewScreen::hasUnsentAnswer() const {
    // While an answer is being sent it is the service's; its text stays in the field
    // only until the service took it.
    return !m_state.isBusy() && (isRecording() || !typedText().isEmpty());
}

QString InterviewScreen::interviewIdText() const {
    // Empty until an interview is loaded, so the operations that use the id check m_interview
    // first.
    return m_interview ? idText(m_interview->value(QStringLiteral("id"))) : QString();
}

bool InterviewScreen::isFinished() const {
    // Compared as JSON values: a missing status, or one that is not a string, means not finished.
    return m_interview && m_interview->value(QStringLiteral("status")) == QJsonValue(QStringLiteral("finished"));
}

// ---- the operations

QCoro::Task<bool> InterviewScreen::begin() {
    return m_state.load(
        bequoraApiProvider,
        [this](BequoraApi &api) {
            // Without an id a new interview is started from the chapter key, the helper flag and
            // the helper's name. With an id the existing interview is fetched, and those three are
            // not sent.
            if (!m_interviewId) return api.startInterview(m_chapterKey, m_assisted, m_helperName);
            return api.interview(*m_interviewId);
        },
        [this](QJsonObject reply) {
            m_interview = std::move(reply);
            // Only sets a flag; the scrolling itself happens in the rebuild that shows these
            // turns.
            scrollToEnd();
        });
}

QCoro::Task<bool> InterviewScreen::send(QString text, std::optional<UploadBlob> recording) {
    // Every kind of answer passes through here: text alone, or a recording or video with whatever
    // text was typed, which may be empty. Without a loaded interview there is nothing to answer.
    if (!m_interview) return ScreenState::skipped();
    // A failure is reported at once. The answer may have reached the service all the
    // same: what it holds is fetched and shown. The typed text stays for another try.
    auto report = m_state.guarded([this](std::exception_ptr failure) { showBequoraError(this, failure); });
    // The operation catches its own failures and returns an Answered either way, so the completion
    // step below also runs after a failed answer and can show what the fetch brought.
    return m_state.act(
        bequoraApiProvider,
        [id = interviewIdText(), text = std::move(text), recording = std::move(recording),
         report](BequoraApi &api) mutable -> QCoro::Task<Answered> {
            Answered answered;
            std::exception_ptr failure;
            try {
                // The id is copied because the fetch after a failure needs it again; the recording
                // is moved, which avoids a second copy of its data.
                QString answerId = id;
                std::optional<UploadBlob> answerRecording = std::move(recording);
                QString answerText = text;
                answered.interview = co_await api.answerInterview(std::move(answerId), std::move(answerRecording),
                                                                  std::move(answerText));
                answered.accepted = true;
                co_return answered;
            } catch (...) {
                // C++ does not allow co_await inside a catch block, so the exception is kept and
                // the fetch is made after the block has ended.
                failure = std::current_exception();
            }
            if (!report(failure)) co_return answered; // closed meanwhile: nothing more is fetched
            // A second failure is only logged, as the user has already been told of the first.
            // `interview` then stays empty.
            try {
                QString fetchId = id;
                answered.interview = co_await api.interview(std::move(fetchId));
            } catch (...) {
                qCWarning(lcApp) << "The interview could not be fetched after a failed answer:"
                                 << failureText(std::current_exception());
            }
            co_return answered;
        },
        [this](Answered answered) {
            // Only an accepted answer clears the field and scrolls down. After a failure the text
            // stays, even if the fetched interview replaces the one shown.
            if (answered.accepted) {
                m_field->clear();
                // Set afresh by each accepted answer, so the "well covered" line can also go away
                // again; a missing value counts as false. It has to be read before the interview
                // is moved out below.
                m_chapterCovered =
                    answered.interview->value(QStringLiteral("chapter_feels_complete")) == QJsonValue(true);
                scrollToEnd();
            }
            if (answered.interview) m_interview = std::move(answered.interview);
        });
}

QCoro::Task<bool> InterviewScreen::toggleRecording() {
    // One button does both: the first tap starts a recording, the next one stops and sends it.
    // While another operation runs the tap is ignored.
    if (m_state.isBusy()) return ScreenState::skipped();
    // A recording that holds nothing is not sent.
    return m_recorder.toggle(
        [this](UploadBlob &recording) { return send(typedText(), std::optional<UploadBlob>(std::move(recording))); });
}

void InterviewScreen::followRecorder() {
    // The clock ticks while a recording runs and no start or stop is under way.
    const bool ticking = m_recorder.isRecording() && !m_recorder.isToggling();
    // Called by the recorder through the callback given in the constructor. A clock that already
    // runs is left alone, so repeated calls do not restart its second.
    if (!ticking) {
        m_clock.reset();
    } else if (!m_clock) {
        m_clock = platform::media::TickSource::create();
        // A tick only causes a redraw. The time shown is read from the recorder in
        // refreshComposer(), so a late tick cannot make it drift.
        connect(m_clock.get(), &platform::media::TickSource::tick, this, [this] { setState(); });
        m_clock->start(1s);
    }
    setState();
}

QCoro::Task<bool> InterviewScreen::recordVideo() {
    // Not possible during a recording, so an answer never has both a spoken recording and a video
    // from this screen.
    if (m_state.isBusy() || isRecording() || !m_interview) return ScreenState::skipped();
    return m_state.run(pickVideoUpload(platform::media::PickSource::camera, kVideoLimit),
                       [this](std::optional<UploadBlob> &video) {
                           // No video means that nothing is sent, and the typed text stays in the
                           // field.
                           if (!video) return ScreenState::skipped();
                           return send(typedText(), std::move(video));
                       });
}

QCoro::Task<bool> InterviewScreen::finish() {
    if (!m_interview || m_state.isBusy()) return ScreenState::skipped();
    // The interview counts as answered if at least one turn has the role "owner". One that holds
    // only the interviewer's first question is closed without calling finishInterview().
    bool answered = false;
    for (const QJsonValue &turn : m_interview->value(QStringLiteral("turns")).toArray())
        if (turn.toObject().value(QStringLiteral("role")) == QJsonValue(QStringLiteral("owner"))) answered = true;
    if (!answered) {
        pop(this); // nothing to save
        return ScreenState::skipped();
    }
    // The completion step returns the task of showSaved(), which shows the dialog and closes the
    // screen after it.
    return m_state.act(
        bequoraApiProvider, [id = interviewIdText()](BequoraApi &api) { return api.finishInterview(id); },
        [this](const QJsonObject &reply) { return showSaved(reply.value(QStringLiteral("stories")).toArray()); });
}

QCoro::Task<void> InterviewScreen::showSaved(const QJsonArray &stories) {
    auto *dialog = new AlertDialog(savedTitle(stories.size()));
    dialog->setObjectName(QStringLiteral("storiesSavedDialog"));
    dialog->setText(QStringLiteral("In your own words, kept for your family:"));
    auto *list = new QWidget;
    auto *lines = new QVBoxLayout(list);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    for (const QJsonValue &value : stories) {
        const QJsonObject story = value.toObject();
        // A story with a year reads "• The old mill (1962)", one without a year just "• The old
        // mill". An empty list gives a dialog titled "Saved" with no lines.
        QString line = QStringLiteral("\u2022 ") + textOf(story, QStringLiteral("title"));
        const QString yearText = idText(story.value(QStringLiteral("year")));
        if (!yearText.isEmpty()) line += QStringLiteral(" (") + yearText + QLatin1Char(')');
        lines->addWidget(plainLabel(line, list));
    }
    dialog->setContent(list);
    dialog->addAction(QStringLiteral("Done"), true, ButtonKind::Filled);
    DialogOptions options; // tapping outside closes it too
    options.barrierDismissible = true;
    // The dialog's result is ignored: "Done" and a tap outside both close the interview screen as
    // well.
    return m_state.after(showDialog(this, dialog, std::move(options)), [this](const QVariant &) { pop(this); });
}

void InterviewScreen::openSpeakers() {
    if (!m_interview) return;
    // Neither awaited nor followed by a reload.
    platform::ui::push(this, bequora_screens::speakers(interviewIdText()));
}

// ---- drawing

void InterviewScreen::rebuild() {
    const QString mode = m_interview ? textOf(*m_interview, QStringLiteral("mode")) : QString();
    // m_assisted is what the opener asked for, `mode` is what the service holds. Both are checked
    // because a resumed interview can be assisted although the opener did not say so.
    m_speakers->setVisible(m_interview.has_value() &&
                           (m_assisted || mode == QLatin1String("assisted") || mode == QLatin1String("phone")));
    m_finish->setVisible(m_interview.has_value() && !isFinished());
    m_finish->setEnabled(!m_state.isBusy());
    // This sets what the loading body shows, and conversation() below tests exactly that, so it
    // has to come first.
    m_state.showIn(loadingBody());
    if (m_interview) refreshContent();

    // The flag is cleared only when the conversation is on show. A request made earlier waits for
    // the first rebuild that can carry it out.
    if (m_scrollPending && conversation()) {
        m_scrollPending = false;
        // After the new rows are laid out and drawn.
        QTimer::singleShot(0, this, [this] {
            // Asked again because the page may have changed or been hidden by the time the timer
            // fires.
            QScrollArea *area = conversation();
            if (!area || !area->isVisible()) return;
            QScrollBar *bar = area->verticalScrollBar();
            // The scroll bar is the parent, so the animation cannot outlive the object whose value
            // it sets.
            auto *animation = new QPropertyAnimation(bar, "value", bar);
            animation->setDuration(300);
            animation->setEasingCurve(QEasingCurve::OutCubic);
            animation->setStartValue(bar->value());
            animation->setEndValue(bar->maximum());
            // Rows that settle their height meanwhile move the end.
            connect(bar, &QScrollBar::rangeChanged, animation,
                    [animation](int, int max) { animation->setEndValue(max); });
            // A last jump to the maximum, in case the end moved too late for the animation to
            // reach it.
            connect(animation, &QPropertyAnimation::finished, bar, [bar] { bar->setValue(bar->maximum()); });
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        });
    }
}

// Nothing moves yet, because the new rows do not exist at this point; rebuild() makes them and
// then starts the scrolling.
void InterviewScreen::scrollToEnd() { m_scrollPending = true; }

QWidget *InterviewScreen::createContent() {
    {
        const ColorScheme &c = Theme::current();
        m_content = new QWidget;
        auto *column = new QVBoxLayout(m_content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        auto *band = new QFrame(m_content);
        band->setObjectName(QStringLiteral("helperBand"));
        band->setStyleSheet(QStringLiteral("QFrame#helperBand { background: %1; }").arg(c.tertiaryContainer.name()));
        auto *bandBox = new QHBoxLayout(band);
        bandBox->setContentsMargins(16, 10, 16, 10);
        auto *bandText = plainLabel(kHelperBand, band);
        bandText->setStyleSheet(QStringLiteral("color: %1;").arg(c.onTertiaryContainer.name()));
        bandBox->addWidget(bandText);
        column->addWidget(band);
        m_band = band;

        m_turns = new QWidget;
        auto *rows = new QVBoxLayout(m_turns);
        rows->setContentsMargins(16, 16, 16, 16);
        rows->setSpacing(12);
        // Besides showing progress, this row marks the end of the turns: rebuildConversation()
        // removes and inserts rows only above it. It must stay a direct row of this layout.
        m_thinking = new Thinking(m_turns);
        rows->addWidget(m_thinking);
        rows->addStretch(1);
        m_scroll = scrollingColumn(m_turns, m_content);
        m_scroll->setObjectName(QStringLiteral("conversation"));
        column->addWidget(m_scroll, 1);
        // The new list has no turns, so the record of what was drawn is dropped; otherwise
        // unchanged turns would be skipped and the list would stay empty.
        m_shownTurns.reset();

        m_covered = plainLabel(kCoveredLine, m_content);
        m_covered->setObjectName(QStringLiteral("coveredLine"));
        m_covered->setContentsMargins(16, 8, 16, 0);
        setTextTone(m_covered, TextTone::Primary);
        column->addWidget(m_covered);

        // The composer.
        m_composer = new QWidget(m_content);
        m_composer->setObjectName(QStringLiteral("composer"));
        auto *composer = new QVBoxLayout(m_composer);
        composer->setContentsMargins(16, 12, 16, 16);
        composer->setSpacing(10);

        auto *typing = new QHBoxLayout;
        typing->setSpacing(8);
        // The answer field grows with its text from one to five lines, then scrolls.
        auto *field = new GrowingTextEdit(1, 5, m_composer);
        // The local pointer keeps the GrowingTextEdit type, which the `submitted` connection below
        // needs.
        m_field = field;
        m_field->setObjectName(QStringLiteral("answerField"));
        m_field->setPlaceholderText(QStringLiteral("Type your answer\u2026"));
        m_field->setAccessibleName(QStringLiteral("Type your answer\u2026"));
        typing->addWidget(m_field, 1, Qt::AlignBottom);
        m_send = makeIconButton(QStringLiteral("send"), QStringLiteral("Send"), true, m_composer);
        connect(m_send, &QToolButton::clicked, this, [this] { sendTyped(); });
        // Ctrl+Enter sends as "Send" does; Enter starts a new line.
        connect(field, &GrowingTextEdit::submitted, this, [this] {
            // The shortcut does not go through the button, so it checks the button's state itself
            // and does nothing while sending or recording.
            if (m_send->isEnabled()) sendTyped();
        });
        typing->addWidget(m_send, 0, Qt::AlignBottom);
        composer->addLayout(typing);

        auto *speaking = new QHBoxLayout;
        speaking->setSpacing(8);
        m_record = makeButton(QStringLiteral("Answer out loud"), ButtonKind::Filled, QStringLiteral("mic"), m_composer);
        m_record->setObjectName(QStringLiteral("recordButton"));
        m_record->setFixedHeight(56);
        m_record->setIconSize(QSize(24, 24));
        m_record->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(m_record, &QPushButton::clicked, this, [this] { toggleRecording(); });
        speaking->addWidget(m_record, 1);
        m_video =
            makeIconButton(QStringLiteral("videocam"), QStringLiteral("Record a video answer"), false, m_composer);
        m_video->setProperty("variant", QStringLiteral("outlined"));
        m_video->setFixedSize(56, 56);
        m_video->setIconSize(QSize(26, 26));
        connect(m_video, &QToolButton::clicked, this, [this] { recordVideo(); });
        speaking->addWidget(m_video);
        composer->addLayout(speaking);
        column->addWidget(m_composer);
    }
    return m_content;
}

void InterviewScreen::refreshContent() {
    // Needs a loaded interview, which rebuild() checks before calling.
    const QString mode = textOf(*m_interview, QStringLiteral("mode"));
    const bool finished = isFinished();
    // Narrower than the rule for "Who said what": the mode "phone" shows that action but does not
    // bring up the helper band.
    m_band->setVisible(m_assisted || mode == QLatin1String("assisted"));
    rebuildConversation();
    m_thinking->setVisible(m_state.isBusy());
    m_covered->setVisible(m_chapterCovered && !finished);
    m_composer->setVisible(!finished);
    refreshComposer();
}

void InterviewScreen::rebuildConversation() {
    const QJsonArray turns = m_interview->value(QStringLiteral("turns")).toArray();
    // rebuild() also runs on every clock tick and busy change. Without this check each of them
    // would replace the bubbles, and with them any playing media and selected text.
    if (m_shownTurns && *m_shownTurns == turns) return;
    m_shownTurns = turns;

    // The cast relies on createContent() giving m_turns a QVBoxLayout.
    auto *rows = static_cast<QVBoxLayout *>(m_turns->layout());
    // Every row before the "Listening…" row goes.
    while (rows->count() > 0) {
        // Taking a row moves the next one up to position 0, so the loop looks there each time. It
        // checks before taking, which leaves the "Listening…" row and the stretch after it in
        // place.
        QLayoutItem *item = rows->itemAt(0);
        if (item->widget() == m_thinking) break;
        rows->takeAt(0);
        if (QWidget *w = item->widget()) {
            // The widget lives on until the event loop deletes it; hidden, it cannot show among
            // the new rows.
            w->hide();
            w->deleteLater(); // a tap in it (a player's button) may still be running
        }
        // takeAt() hands the layout item to the caller, and deleting it does not delete its
        // widget.
        delete item;
    }
    int index = 0;
    for (const QJsonValue &value : turns) {
        const QJsonObject turn = value.toObject();
        QWidget *row = nullptr;
        // Only a question in the last position is drawn large. With question, answer, question,
        // index 2 equals 3 - 1 and is large, while index 0 is not; if an answer comes last, no
        // question is. Any role other than "interviewer" is drawn as an answer.
        if (turn.value(QStringLiteral("role")) == QJsonValue(QStringLiteral("interviewer")))
            row = new QuestionBubble(turn, index == turns.size() - 1, m_turns);
        else row = new AnswerBubble(turn, m_turns);
        // Inserting at the turn's own index keeps the order and pushes the "Listening…" row down
        // below the last turn.
        rows->insertWidget(index, row);
        ++index;
    }
}

void InterviewScreen::refreshComposer() {
    const ColorScheme &c = Theme::current();
    const bool sending = m_state.isBusy();
    const bool recording = isRecording();
    // Typing, sending and filming need both to be over: no operation under way and no recording
    // running.
    const bool idle = !sending && !recording;
    m_field->setEnabled(idle);
    m_send->setEnabled(idle);
    m_video->setEnabled(idle);
    // Stays enabled during a recording, since the same button stops it, but not while a start or
    // stop is still under way.
    m_record->setEnabled(!sending && !m_recorder.isToggling());
    m_record->setText(buttonText(recordLabel(recording, qint64(m_recorder.recorder()->elapsed().count()))));
    if (recording) {
        m_record->setIcon(icon(QStringLiteral("stop"), c.onError, 24));
        m_record->setStyleSheet(QStringLiteral("QPushButton { font-size: 17px; background: %1; color: %2; }"
                                               "QPushButton:hover { background: %3; }")
                                    .arg(c.error.name(), c.onError.name(), blend(c.error, c.onError, 0.08).name()));
    } else {
        m_record->setIcon(icon(QStringLiteral("mic"), sending ? QColor() : c.onPrimary, 24));
        // Set again without colours, so that the red of a finished recording does not stay on the
        // button.
        m_record->setStyleSheet(QStringLiteral("QPushButton { font-size: 17px; }"));
    }
}
