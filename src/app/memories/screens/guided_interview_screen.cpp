/*
 * Lists the guided interviews as tiles and runs a chosen one as a form with one question per page.
 * A tile click leads to startInterview, which builds one saving object, wraps it in a callback and
 * pushes the flow page with that callback. The flow only gathers text: finish passes the answers
 * to the callback, which runs saveAnswers. That step stores them, refreshes the list's marks and
 * returns a bool, from which the flow picks its closing notice. The done marks are not cached in
 * the list page; rebuild asks for them again each time.
 */
#include "memories/screens/guided_interview_screen.h"

#include "kit/feedback.h"
#include "kit/widgets.h"
#include "memories/memory_list.h"
#include "memories/screens/page_parts.h"
#include "platform/ui/column.h"
#include "platform/ui/focus.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <memory>

using namespace platform::ui;

namespace {

// Marks a done tile's icon and chevron. It is fixed rather than taken from the theme, so it is the
// same in every colour scheme.
const QColor kInterviewGreen(0x4C, 0xAF, 0x50);

// The list page's saving step: the memories and the record, then the done marks.
QCoro::Task<bool> saveAnswers(std::shared_ptr<guided_interviews::InterviewSaving> saving,
                              QPointer<GuidedInterviewScreen> list, QStringList answers) {
    auto memories = readClient(memoryListProvider);
    // An exception from the save leaves here and reaches the flow through the returned task; the
    // list is then not rebuilt.
    const bool onService = co_await saving->save(std::move(memories), std::move(answers));
    // The list page may have been destroyed during the wait above, so the QPointer is tested only
    // after it.
    if (list) list->rebuild();
    co_return onService;
}

} // namespace

GuidedInterviewScreen::GuidedInterviewScreen(QWidget *parent) : Page(QStringLiteral("Guided Interviews"), parent) {
    const ColorScheme &c = Theme::current();
    auto *content = new QWidget;
    m_list = new QVBoxLayout(content);
    m_list->setContentsMargins(pageMargins());
    m_list->setSpacing(Spacing::item);
    m_list->addWidget(memory_pages::noteCard(QStringLiteral("record_voice_over"), c.primary,
                                             QStringLiteral("Guided interviews walk you through a series of questions "
                                                            "to build rich, detailed memories."),
                                             c.primaryContainer, content));
    const auto &all = guided_interviews::templates();
    // The index ties everything together: m_tiles[i] stands for template i in rebuild, and the
    // click passes the same i to startInterview. Skipping or reordering tiles here would put marks
    // on the wrong interviews.
    for (int i = 0; i < all.size(); ++i) {
        const auto &t = all[i];
        auto *tile = new ListTile(iconForName(t.icon), t.title,
                                  t.description + QLatin1Char('\n') + QString::number(t.questions.size()) +
                                      QStringLiteral(" questions"),
                                  content);
        setTextStyle(tile->titleLabel(), TextStyle::BodyLarge, true);
        connect(tile, &QAbstractButton::clicked, this, [this, i] { startInterview(i); });
        m_tiles.append(tile);
        m_list->addWidget(tile);
    }
    m_list->addStretch(1);
    setBody(scrollingColumn(content));
    // The tiles get their icon colours and chevrons only in rebuild, so it must run once before
    // the page is shown.
    rebuild();
}

GuidedInterviewScreen::~GuidedInterviewScreen() = default;

// A name passes through unchanged only if it is listed here, so a template with a new icon name
// shows the article icon until a line is added for it.
QString GuidedInterviewScreen::iconForName(const QString &name) {
    if (name == QLatin1String("home")) return QStringLiteral("home");
    if (name == QLatin1String("work")) return QStringLiteral("work");
    if (name == QLatin1String("favorite")) return QStringLiteral("favorite");
    if (name == QLatin1String("calendar_today")) return QStringLiteral("calendar_today");
    if (name == QLatin1String("celebration")) return QStringLiteral("celebration");
    if (name == QLatin1String("school")) return QStringLiteral("school");
    if (name == QLatin1String("spa")) return QStringLiteral("spa");
    return QStringLiteral("article");
}

// Sets both the done and the not-done look on every tile, because the same tiles are reused at
// each call.
void GuidedInterviewScreen::rebuild() {
    const ColorScheme &c = Theme::current();
    const auto &all = guided_interviews::templates();
    for (int i = 0; i < m_tiles.size(); ++i) {
        bool done = false;
        // The catch also matters after a save: saveAnswers calls this function, and an exception
        // escaping from here would make a finished save look like a failed one.
        try {
            done = guided_interviews::isDone(all[i].id);
        } catch (...) {
            // An unreadable record box marks nothing done.
        }
        ListTile *tile = m_tiles[i];
        tile->setProperty("done", done);
        tile->leading()->setIconName(done ? QStringLiteral("check") : iconForName(all[i].icon));
        tile->setIconColor(done ? kInterviewGreen : c.primary);
        tile->chevron()->setIconName(done ? QStringLiteral("check_circle") : QStringLiteral("chevron_right"));
        tile->chevron()->setColor(done ? kInterviewGreen : c.onSurfaceVariant);
        tile->setChevron(true);
    }
}

QCoro::Task<void> GuidedInterviewScreen::startInterview(int index) {
    // value() gives a default-built template for an index out of range, where operator[] would be
    // undefined.
    const guided_interviews::InterviewTemplate interview = guided_interviews::templates().value(index);
    // One saving step per flow, so that a retry after a failure knows what it made.
    auto saving = std::make_shared<guided_interviews::InterviewSaving>(interview);
    QPointer<GuidedInterviewScreen> self(this);
    // Not a coroutine itself: the flow page that holds this function may close while
    // the saving runs, so everything the step needs goes into its own frame.
    InterviewFlowScreen::Save save = [saving, self](QStringList answers) {
        return saveAnswers(saving, self, std::move(answers));
    };
    // The flow's result is ignored: the marks are read again whether the user saved or went back.
    return m_state.after(push(this, new InterviewFlowScreen(interview, std::move(save))),
                         [this](const QVariant &) { rebuild(); });
}

// The base class is initialised first, so the title is read before the template is moved into
// m_interview. The body must use m_interview, as the parameter has been moved from by then.
InterviewFlowScreen::InterviewFlowScreen(guided_interviews::InterviewTemplate interview, Save save, QWidget *parent)
    : Page(interview.title, parent), m_interview(std::move(interview)), m_save(std::move(save)) {
    const ColorScheme &c = Theme::current();
    auto *page = new QWidget;
    auto *box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    m_progress = new QProgressBar(page);
    m_progress->setObjectName(QStringLiteral("interviewProgress"));
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->setRange(0, 1000);
    box->addWidget(m_progress);
    auto *inner = new QVBoxLayout;
    inner->setContentsMargins(pageMargins());
    inner->setSpacing(Spacing::group);
    m_counter = plainLabel(QString(), page);
    setTextTone(m_counter, TextTone::Primary);
    inner->addWidget(m_counter);
    m_question = plainLabel(QString(), page);
    setTextStyle(m_question, TextStyle::HeadlineSmall);
    inner->addWidget(m_question);
    auto *fields = new QStackedWidget(page);
    // Each question has its own editor, so text typed on one page is still there when the user
    // goes back to it.
    for (int i = 0; i < m_interview.questions.size(); ++i) {
        auto *field = new QPlainTextEdit(fields);
        field->setPlaceholderText(QStringLiteral("Take your time... write as much or as little as you want"));
        fields->addWidget(field);
        m_fields.append(field);
    }
    fields->setObjectName(QStringLiteral("answerFields"));
    inner->addWidget(fields, 1);
    auto *row = new QHBoxLayout;
    m_back = makeButton(QStringLiteral("Back"), ButtonKind::Outlined, {}, page);
    connect(m_back, &QPushButton::clicked, this, [this] { goTo(m_index - 1); });
    row->addWidget(m_back);
    row->addStretch(1);
    m_next = makeButton(QStringLiteral("Next"), ButtonKind::Filled, {}, page);
    connect(m_next, &QPushButton::clicked, this, [this] { goTo(m_index + 1); });
    row->addWidget(m_next);
    m_finish = new SpinnerIconButton(QStringLiteral("Finish & Save"), QIcon(), page);
    setButtonKind(m_finish, ButtonKind::Filled);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
    // being awaited.
    connect(m_finish, &QPushButton::clicked, this, [this] { finish(); });
    row->addWidget(m_finish);
    inner->addLayout(row);
    box->addLayout(inner, 1);
    setBody(page);
    Q_UNUSED(c);
    // Comes last because showQuestion uses the labels, bar and buttons, whose pointers have no
    // initial value in the class.
    showQuestion();
}

InterviewFlowScreen::~InterviewFlowScreen() = default;

// Null when the interview has no questions, which showQuestion checks before it asks for the
// parent.
QPlainTextEdit *InterviewFlowScreen::field() const { return m_fields.value(m_index); }

// An index outside the list is ignored: with five questions, -1 and 5 leave the page as it is.
void InterviewFlowScreen::goTo(int index) {
    if (index < 0 || index >= m_fields.size()) return;
    m_index = index;
    showQuestion();
}

void InterviewFlowScreen::showQuestion() {
    const int count = int(m_interview.questions.size());
    // Multiplying before dividing keeps the integer result useful: with seven questions the first
    // gives 1000 / 7 = 142 and the last 7000 / 7 = 1000, while 1 / 7 alone would be 0.
    m_progress->setValue(count ? (m_index + 1) * 1000 / count : 0);
    m_counter->setText(QStringLiteral("Question %1 of %2").arg(m_index + 1).arg(count));
    m_question->setText(m_interview.questions.value(m_index));
    // The stack is not kept as a member; it is found as the parent of the current editor.
    if (auto *stack = qobject_cast<QStackedWidget *>(field() ? field()->parentWidget() : nullptr))
        stack->setCurrentWidget(field());
    // With a single question, index 0 is both first and last, so only the finish button shows.
    const bool last = m_index == count - 1;
    m_back->setVisible(m_index > 0);
    m_next->setVisible(!last);
    m_finish->setVisible(last);
    focusStep(field());
}

// Reads every editor, not just the visible one. Empty answers stay in the list so that entry i
// still belongs to question i.
QStringList InterviewFlowScreen::answers() const {
    QStringList out;
    for (const QPlainTextEdit *f : m_fields) out.append(f->toPlainText().trimmed());
    return out;
}

QCoro::Task<bool> InterviewFlowScreen::finish() {
    // A second call while a save is running ends here, so one set of answers is not sent twice at
    // once.
    if (m_saving) return ScreenState::skipped();
    m_saving = true;
    m_finish->setBusy(true);
    return m_state.act(
        [this] { return m_save(answers()); },
        [this](bool onService) { memory_pages::popWithNotice(this, onService ? kSavedText : kKeptHereOnlyText); },
        [this](bool done) {
            // After a success m_saving stays true and the button stays busy, so another press
            // cannot start a new save while the page goes away.
            if (done) return; // the page is closing
            // The failure was shown; the answers stay and "Finish & Save" works again.
            m_saving = false;
            m_finish->setBusy(false);
        });
}
