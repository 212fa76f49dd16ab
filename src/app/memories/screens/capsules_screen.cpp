/*
 * Lists the time capsules the user has made and builds new ones in a four-step wizard that ends
 * with sealing. The list screen reads the stored capsules into a member, draws its rows from that,
 * and reads again once the wizard it pushed is left. The wizard keeps its choices and added
 * contents in members, and the handlers that change them call refresh(), which redraws the steps
 * from those members. Typed text stays in its fields until it is added or sealed. Sealing works on
 * a copy of the draft, so a failure leaves the wizard as it was, while a success closes it after a
 * pause.
 */
#include "memories/screens/capsules_screen.h"

#include "core/failures.h"
#include "core/json_read.h"
#include "core/worker.h"
#include "kit/empty_view.h"
#include "kit/feedback.h"
#include "kit/row_list.h"
#include "kit/widgets.h"
#include "platform/clock/clock.h"
#include "platform/media/media_picker.h"
#include "platform/media/tick_source.h"
#include "platform/ui/column.h"
#include "platform/ui/date_picker.h"
#include "platform/ui/floating_button.h"
#include "platform/ui/focus.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace platform::ui;
using platform::media::MediaPicker;
using platform::media::PickedFile;
using platform::media::PickSource;

namespace {

// Converted with fromLatin1 where it is shown, so the text must stay within Latin-1.
constexpr auto kSealedNotice = "Capsule sealed! The countdown has begun.";

// A radio row per choice (icon 20 and label, the description under it), in `group`
// with the choice's index as its id.
void addChoices(QVBoxLayout *into, QButtonGroup *group, const QList<capsules::Choice> &choices, QWidget *parent) {
    // The button id is the position in `choices`. The click handlers and refresh() turn an id back
    // into a choice by looking it up in the same list, so that list must keep its order while the
    // screen lives.
    for (qsizetype i = 0; i < choices.size(); ++i) {
        const capsules::Choice &choice = choices[i];
        auto *radio = new QRadioButton(buttonText(choice.label), parent);
        radio->setObjectName(QStringLiteral("choice_") + choice.id);
        radio->setIcon(icon(choice.icon, {}, 20));
        radio->setIconSize(QSize(20, 20));
        group->addButton(radio, int(i));
        into->addWidget(radio, 0, Qt::AlignLeft);
        auto *description = new QLabel(choice.description, parent);
        setTextStyle(description, TextStyle::BodySmall);
        setTextTone(description, TextTone::Secondary);
        description->setContentsMargins(28, 0, 0, Spacing::tight);
        description->setWordWrap(true);
        into->addWidget(description);
    }
}

// The height is fixed to `lines` rows of the field's own font, so longer text scrolls inside. With
// a line spacing of 16, a document margin of 4 and 3 lines it is 48 + 8 + 8 = 64 pixels.
QPlainTextEdit *multiLineField(const QString &hint, int lines, QWidget *parent) {
    auto *field = new QPlainTextEdit(parent);
    field->setPlaceholderText(hint);
    // Tab moves on to the next control instead of typing a tab character, so the keyboard can
    // leave the field.
    field->setTabChangesFocus(true);
    const int lineHeight = field->fontMetrics().lineSpacing();
    field->setFixedHeight(lineHeight * lines + 2 * int(field->document()->documentMargin()) + 8);
    return field;
}

QLabel *fieldLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    setTextStyle(label, TextStyle::LabelSmall);
    setTextTone(label, TextTone::Secondary);
    return label;
}

// Any type not named here, a new one included, gets the note icon, so an unknown entry still has a
// picture in its line.
QString contentIcon(const QString &type) {
    if (type == QLatin1String("photo")) return QStringLiteral("photo");
    if (type == QLatin1String("video")) return QStringLiteral("videocam");
    if (type == QLatin1String("voice")) return QStringLiteral("mic");
    if (type == QLatin1String("doc")) return QStringLiteral("description");
    return QStringLiteral("note");
}

constexpr int kImageQuality = 85; // a photo taken for a capsule

// Seals; a failure is said as the seal's.
QCoro::Task<void> sealOrSay(capsules::Draft draft) {
    try {
        // The draft was passed by value and so lives in this coroutine's frame; it is moved on
        // from there, and nothing of the caller's is needed once the seal suspends.
        capsules::Draft sealing = std::move(draft);
        co_await capsules::seal(std::move(sealing));
    } catch (const std::exception &e) {
        // The cause follows the fixed sentence, so the user reads first what failed and then why.
        // Only exceptions derived from std::exception are reworded; others pass through as they
        // are.
        throw AppFailure(QStringLiteral("The capsule could not be sealed. ") + failureText(e));
    }
}

// A picked photo or video with its bytes; none when the picker gave nothing or failed
// (the desktop has no camera: a picker that cannot serve is not reported). A file over
// the capsule's limits is refused with the reason (thrown) before it is read; the bytes
// are read on a worker thread.
QCoro::Task<std::optional<capsules::ContentEntry>> pickEntry(int row, QList<capsules::ContentEntry> held) {
    // `row` is the position in the media sheet: 0 camera photo, 1 gallery photo, 2 camera video, 3
    // gallery video. Row 3 gives video (3 >= 2) and gallery (3 % 2 = 1). Reordering the sheet's
    // rows means changing this arithmetic too.
    const bool video = row >= 2;
    const PickSource source = row % 2 == 0 ? PickSource::camera : PickSource::gallery;
    std::optional<PickedFile> picked;
    try {
        if (video) {
            std::optional<std::chrono::seconds> limit;
            // Only a recording is limited in time, to 180 seconds or three minutes. A video chosen
            // from the gallery is passed without a limit and is held back only by the checks of
            // refusalOf.
            if (source == PickSource::camera) limit = std::chrono::seconds(180);
            picked = co_await MediaPicker::instance().pickVideo(source, limit);
        } else {
            picked = co_await MediaPicker::instance().pickImage(source, kImageQuality);
        }
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    if (!picked) co_return std::nullopt;
    // A picker may hand over the bytes in memory or only a path. The size comes from the bytes
    // when they are there and otherwise from the disk, where QFileInfo gives 0 for a path that
    // does not exist.
    const qint64 size = picked->content ? picked->content->size() : QFileInfo(picked->path).size();
    const QString refusal = capsules::refusalOf(picked->name, size, held);
    if (!refusal.isEmpty()) throw AppFailure(refusal);
    // A file that cannot be read is said (readAll throws): the capsule keeps what it shows.
    QCoro::Task<QByteArray> reading = onWorkerThread<QByteArray>([file = *picked] { return file.readAll(); });
    // The worker's function owns a copy of the picked file, so it does not reach into this
    // coroutine while it is suspended here.
    QByteArray bytes = co_await reading;
    // The file may have grown since it was measured.
    const QString grown = capsules::refusalOf(picked->name, bytes.size(), held);
    if (!grown.isEmpty()) throw AppFailure(grown);
    co_return capsules::mediaEntry(video ? QStringLiteral("video") : QStringLiteral("photo"), picked->name,
                                   picked->mimeType, std::move(bytes));
}

} // namespace

// ---- CapsulesScreen

CapsulesScreen::CapsulesScreen(QWidget *parent) : LoadingPage(QStringLiteral("Time Capsules"), parent) {
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_tabs = new QTabBar(body);
    m_tabs->setObjectName(QStringLiteral("capsuleTabs"));
    m_tabs->addTab(QStringLiteral("My Capsules"));
    m_tabs->addTab(QStringLiteral("Received"));
    m_tabs->setExpanding(true);
    column->addWidget(m_tabs);
    m_pages = new QStackedWidget(body);
    m_empty[0] = new EmptyView(QStringLiteral("lock_clock"), QStringLiteral("Seal a moment in time"),
                               QStringLiteral("Create a time capsule for your future self or loved ones"));
    m_empty[1] = new EmptyView(QStringLiteral("lock_clock"), QStringLiteral("No capsules received yet"),
                               QStringLiteral("When someone sends you a capsule, it will appear here"));
    for (EmptyView *empty : m_empty) empty->iconLabel()->setIconSize(80);
    // The made tab is a stack of its own: index 0 is the empty view and index 1 the scrolling
    // list. refreshContent() switches between them by these numbers, so the two addWidget calls
    // must keep their order.
    m_madePage = new QStackedWidget(m_pages);
    m_madePage->addWidget(m_empty[0]);
    auto *listColumn = new QWidget;
    auto *listBox = new QVBoxLayout(listColumn);
    listBox->setContentsMargins(Spacing::page, Spacing::page, Spacing::page, Spacing::underFloatingButton);
    m_madeList = new RowList(listColumn);
    m_madeList->setObjectName(QStringLiteral("madeCapsules"));
    listBox->addWidget(m_madeList);
    listBox->addStretch(1);
    m_madePage->addWidget(scrollingColumn(listColumn));
    m_pages->addWidget(m_madePage);
    m_pages->addWidget(m_empty[1]);
    column->addWidget(m_pages, 1);
    // The tab index is used directly as the page index, so pages must be added in the order of the
    // tabs: the made capsules at 0, the received ones at 1. The made tab's inner stack is not
    // touched by this.
    connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);
    // The page gets the read as a function, so that it can be run again later; the call at the end
    // of this constructor is the first run.
    setContent(body, [this] { return load(); });
    m_new = new FloatingButton(QStringLiteral("New Capsule"), QStringLiteral("lock_clock"), this);
    m_new->setObjectName(QStringLiteral("newCapsule"));
    connect(m_new, &QPushButton::clicked, this, [this] { openWizard(); });
    // The returned task is dropped on purpose of nothing but the start: a QCoro task runs as soon
    // as it is called, and letting go of it does not cancel the read.
    load();
}

// The first function fetches the list, the second only stores it in m_made. No widget is touched
// here; the rows are drawn from m_made in refreshContent().
QCoro::Task<bool> CapsulesScreen::load() {
    return m_state.load([] { return capsules::storedCapsules(); },
                        [this](QList<Capsule> made) { m_made = std::move(made); });
}

// Rebuilds all rows from m_made rather than patching single ones, so it can be called any number
// of times. The rows cannot be tapped: a capsule is shown by title and summary only.
void CapsulesScreen::refreshContent() {
    QList<ListRow> rows;
    rows.reserve(m_made.size());
    // as_const keeps the loop from detaching the implicitly shared list, which would copy it.
    for (const Capsule &capsule : std::as_const(m_made))
        rows << ListRow{.kind = ListRow::Kind::Card,
                        .tappable = false,
                        .icon = QStringLiteral("lock_clock"),
                        .title = capsule.title.isEmpty() ? QStringLiteral("Untitled Capsule") : capsule.title,
                        .subtitle = capsules::capsuleSummary(capsule),
                        .subtitleLines = 1,
                        .name = QStringLiteral("capsuleRow"),
                        .key = capsule.id};
    m_madeList->setRows(std::move(rows));
    m_madePage->setCurrentIndex(m_made.isEmpty() ? 0 : 1);
}

QPushButton *CapsulesScreen::newCapsuleButton() const { return m_new; }

// The wizard's result is ignored, so the list is read again after a cancelled wizard as well as
// after a sealed capsule; the extra read changes nothing.
QCoro::Task<void> CapsulesScreen::openWizard() {
    // A sealed capsule shows once the list is read again (after the seal's write: the
    // capsule queue keeps their order).
    return m_state.after(push(this, new CreateCapsuleScreen), [this](const QVariant &) { load(); });
}

// ---- CreateCapsuleScreen

CreateCapsuleScreen::CreateCapsuleScreen(QWidget *parent) : Page(QStringLiteral("Create Time Capsule"), parent) {
    // Indexed by the step in the loop below, so it needs one title for each of the kSteps steps,
    // in the order of the switch.
    static const QStringList titles{QStringLiteral("Capsule Type"), QStringLiteral("Add Content"),
                                    QStringLiteral("Release Conditions"), QStringLiteral("Review & Seal")};
    auto *column = new QWidget;
    auto *box = new QVBoxLayout(column);
    box->setContentsMargins(pageMargins());
    box->setSpacing(Spacing::item);
    // A switch, not an array of member-function pointers indexed by the step: GCC 12's
    // bounds instrumentation misreads such an index in a class with virtual functions
    // and reports it out of bounds (as -2147483648), which ends a sanitizer build's run.
    static_assert(kSteps == 4, "one case a step");
    // The default case stands for step 3, the review. A fifth step would land there as well and
    // build the review twice, overwriting its member pointers, which the assertion above prevents.
    const auto stepContent = [this](int step) -> QWidget * {
        switch (step) {
        case 0:
            return kindStep();
        case 1:
            return contentStep();
        case 2:
            return releaseStep();
        default:
            return reviewStep();
        }
    };
    for (int i = 0; i < kSteps; ++i) {
        auto *header = new QWidget(column);
        header->setObjectName(QStringLiteral("stepHeader"));
        auto *row = new QHBoxLayout(header);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(Spacing::group);
        m_numbers[i] = new QLabel(QString::number(i + 1), header);
        m_numbers[i]->setAlignment(Qt::AlignCenter);
        // The side of 24 belongs with the 12px border radius set in refresh(): half the side makes
        // the square a circle. Change both together.
        m_numbers[i]->setFixedSize(24, 24);
        row->addWidget(m_numbers[i], 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(Spacing::line);
        auto *title = new QLabel(titles[i], header);
        setTextStyle(title, TextStyle::TitleSmall);
        texts->addWidget(title);
        m_subtitles[i] = new QLabel(header);
        m_subtitles[i]->setObjectName(QStringLiteral("stepSubtitle"));
        setTextStyle(m_subtitles[i], TextStyle::BodySmall);
        setTextTone(m_subtitles[i], TextTone::Secondary);
        texts->addWidget(m_subtitles[i]);
        row->addLayout(texts, 1);
        m_headers[i] = header;
        box->addWidget(header);

        auto *body = new QWidget(column);
        body->setObjectName(QStringLiteral("stepBody"));
        auto *bodyBox = new QVBoxLayout(body);
        bodyBox->setContentsMargins(36, 0, 0, Spacing::page);
        bodyBox->setSpacing(Spacing::item);
        // Building a step's content also sets the member pointers of its fields, so the members
        // for later steps are not set yet while an earlier step is being built.
        bodyBox->addWidget(stepContent(i));
        bodyBox->addWidget(controls(i));
        m_bodies[i] = body;
        box->addWidget(body);
    }
    box->addStretch(1);
    setBody(scrollingColumn(column));
    // Must come after the loop: refresh() writes to widgets of all four steps, the review's labels
    // and the slider among them, and those pointers are set only once each step has been built.
    refresh();
    // The guard takes a function instead of a value, so the answer can follow what the fields hold
    // when it is asked, not what they held at construction, when they were empty.
    setLeaveGuard(this, {[this] { return hasUnsealedWork(); },
                         QStringLiteral("Discard this capsule?"),
                         QStringLiteral("What you entered has not been sealed."),
                         {m_title, m_description, m_message}});
}

// During a seal, and in the pause after a successful one, the answer is no, so closing the
// finished wizard raises no question. A failed seal clears m_sealing and the work counts again.
// Only typed text and added contents count; a changed kind, release, date or add window alone is
// not worth asking about.
bool CreateCapsuleScreen::hasUnsealedWork() const {
    if (m_sealing) return false;
    return holdsText(m_title) || holdsText(m_description) || holdsText(m_message) || !m_contents.isEmpty();
}

QWidget *CreateCapsuleScreen::kindStep() {
    auto *step = new QWidget;
    auto *box = new QVBoxLayout(step);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(Spacing::line);
    m_kinds = new QButtonGroup(step);
    addChoices(box, m_kinds, capsules::capsuleKinds(), step);
    // idClicked comes from a click and not from setChecked, so refresh() can set the radio buttons
    // from m_kind without calling back into chooseKind().
    connect(m_kinds, &QButtonGroup::idClicked, this,
            [this](int id) { chooseKind(capsules::capsuleKinds().value(id).id); });
    box->addSpacing(Spacing::item);
    m_title = new TextField(QStringLiteral("Capsule Title"), {}, step);
    m_title->setObjectName(QStringLiteral("capsuleTitle"));
    m_title->setHint(QStringLiteral("e.g., \"Letter to 2030 Me\""));
    // The title appears only on the review card, so that alone is redrawn while typing. The
    // description is not shown there and needs no handler; draft() reads it when the capsule is
    // sealed.
    connect(m_title, &TextField::textChanged, this, [this] { refreshReview(); });
    box->addWidget(m_title);
    box->addWidget(fieldLabel(QStringLiteral("Description (optional)"), step));
    m_description = multiLineField({}, 3, step);
    m_description->setObjectName(QStringLiteral("capsuleDescription"));
    box->addWidget(m_description);
    return step;
}

QWidget *CreateCapsuleScreen::contentStep() {
    auto *step = new QWidget;
    auto *box = new QVBoxLayout(step);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(Spacing::item);
    // Starts empty and is kept as a member because refreshLines() fills it with one card for each
    // added entry and empties it again before each redraw.
    m_lines = new QVBoxLayout;
    m_lines->setSpacing(Spacing::tight);
    box->addLayout(m_lines);
    box->addWidget(fieldLabel(QStringLiteral("Write a message"), step));
    m_message = multiLineField(QStringLiteral("Dear future me..."), 4, step);
    m_message->setObjectName(QStringLiteral("capsuleMessage"));
    box->addWidget(m_message);
    auto *buttons = new QHBoxLayout;
    m_addMessage = makeButton(QStringLiteral("Add Message"), ButtonKind::Tonal, QStringLiteral("add"), step);
    m_addMessage->setObjectName(QStringLiteral("addMessage"));
    connect(m_addMessage, &QPushButton::clicked, this, [this] { addMessage(); });
    buttons->addWidget(m_addMessage);
    m_media = makeButton(QStringLiteral("Media"), ButtonKind::Outlined, QStringLiteral("camera_alt"), step);
    m_media->setObjectName(QStringLiteral("addMedia"));
    connect(m_media, &QPushButton::clicked, this, [this] { openMediaSheet(); });
    buttons->addWidget(m_media);
    buttons->addStretch(1);
    box->addLayout(buttons);
    return step;
}

QWidget *CreateCapsuleScreen::releaseStep() {
    auto *step = new QWidget;
    auto *box = new QVBoxLayout(step);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(Spacing::line);
    m_releases = new QButtonGroup(step);
    addChoices(box, m_releases, capsules::releaseKinds(), step);
    connect(m_releases, &QButtonGroup::idClicked, this,
            [this](int id) { chooseReleaseKind(capsules::releaseKinds().value(id).id); });

    // The tile sits in a wrapper so that refresh() can hide the date choice together with the
    // space above it when the release kind does not use a date.
    m_dateRow = new QWidget(step);
    auto *dateBox = new QVBoxLayout(m_dateRow);
    dateBox->setContentsMargins(0, Spacing::item, 0, 0);
    m_dateTile = new ListTile(QStringLiteral("calendar_today"), QStringLiteral("Select release date"), {}, m_dateRow);
    m_dateTile->setObjectName(QStringLiteral("releaseDate"));
    m_dateTile->setChevron(true);
    connect(m_dateTile, &QAbstractButton::clicked, this, [this] { pickDate(); });
    dateBox->addWidget(m_dateTile);
    box->addWidget(m_dateRow);

    box->addSpacing(Spacing::item);
    auto *window = new QLabel(QStringLiteral("Add Window"), step);
    setTextStyle(window, TextStyle::TitleSmall);
    box->addWidget(window);
    auto *sliderRow = new QHBoxLayout;
    m_slider = new QSlider(Qt::Horizontal, step);
    m_slider->setObjectName(QStringLiteral("addWindow"));
    m_slider->setRange(0, 30);
    // These steps cover the keys and clicks on the groove. Dragging can still stop between them,
    // at 7 for instance, which is why setAddWindowFromSlider() rounds.
    m_slider->setSingleStep(5);
    m_slider->setPageStep(5);
    m_slider->setTickInterval(5);
    m_slider->setTickPosition(QSlider::TicksBelow);
    // Set before the signal is connected: a valueChanged here would run refresh() while the review
    // step's widgets do not exist yet.
    m_slider->setValue(m_window);
    m_slider->setAccessibleName(QStringLiteral("Add Window"));
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) { setAddWindowFromSlider(value); });
    sliderRow->addWidget(m_slider, 1);
    m_sliderValue = new QLabel(step);
    m_sliderValue->setObjectName(QStringLiteral("addWindowValue"));
    sliderRow->addWidget(m_sliderValue);
    box->addLayout(sliderRow);
    m_windowLine = new QLabel(step);
    m_windowLine->setObjectName(QStringLiteral("addWindowLine"));
    m_windowLine->setWordWrap(true);
    setTextStyle(m_windowLine, TextStyle::BodySmall);
    box->addWidget(m_windowLine);
    return step;
}

QWidget *CreateCapsuleScreen::reviewStep() {
    const ColorScheme &c = Theme::current();
    auto *card = new Card(CardKind::Outlined);
    card->setObjectName(QStringLiteral("reviewCard"));
    auto *box = new QVBoxLayout(card);
    box->setContentsMargins(Spacing::page, Spacing::page, Spacing::page, Spacing::page);
    box->setSpacing(Spacing::item);
    box->addWidget(new IconLabel(QStringLiteral("lock_clock"), 48, c.primary, card), 0, Qt::AlignHCenter);
    // Title and rows are created empty here and filled by refreshReview(), so this builder needs
    // no data from the other steps.
    m_reviewTitle = new QLabel(card);
    m_reviewTitle->setObjectName(QStringLiteral("reviewTitle"));
    m_reviewTitle->setAlignment(Qt::AlignCenter);
    m_reviewTitle->setWordWrap(true);
    // The title is the user's own text. Without this QLabel would guess the format, and a title
    // holding tags would be drawn as rich text.
    m_reviewTitle->setTextFormat(Qt::PlainText);
    setTextStyle(m_reviewTitle, TextStyle::HeadlineSmall);
    box->addWidget(m_reviewTitle);
    m_reviewRows = new QVBoxLayout;
    m_reviewRows->setSpacing(Spacing::tight);
    box->addLayout(m_reviewRows);
    auto *warning = new QLabel(
        QStringLiteral("Once sealed, contents are encrypted and cannot be viewed until release conditions are met."),
        card);
    warning->setObjectName(QStringLiteral("sealWarning"));
    warning->setAlignment(Qt::AlignCenter);
    warning->setWordWrap(true);
    setTextStyle(warning, TextStyle::BodySmall);
    setTextTone(warning, TextTone::Error);
    box->addWidget(warning);
    return card;
}

// Each step has its own row of buttons inside its body, so they show and hide with it. The first
// step gets no "Back", so m_back[0] is not set here.
QWidget *CreateCapsuleScreen::controls(int step) {
    auto *row = new QWidget;
    auto *box = new QHBoxLayout(row);
    box->setContentsMargins(0, Spacing::item, 0, 0);
    const bool last = step == kSteps - 1;
    m_continue[step] =
        makeButton(last ? QStringLiteral("Seal Capsule") : QStringLiteral("Continue"), ButtonKind::Filled, {}, row);
    m_continue[step]->setObjectName(last ? QStringLiteral("sealCapsule") : QStringLiteral("continue"));
    // The target is counted from m_step and not from `step`. Both are the same when the button can
    // be pressed, since refresh() shows only the body of the current step.
    connect(m_continue[step], &QPushButton::clicked, this, [this, last] {
        if (last) sealCapsule();
        else goTo(m_step + 1);
    });
    box->addWidget(m_continue[step]);
    if (step > 0) {
        m_back[step] = makeButton(QStringLiteral("Back"), ButtonKind::Text, {}, row);
        m_back[step]->setObjectName(QStringLiteral("back"));
        connect(m_back[step], &QPushButton::clicked, this, [this] { goTo(m_step - 1); });
        box->addWidget(m_back[step]);
    }
    box->addStretch(1);
    return row;
}

// friendlyDate() takes text, so the date goes through its ISO form, year-month-day. The date tile
// and the review both use this, which keeps their wording the same.
QString CreateCapsuleScreen::dayText(const QDate &date) { return friendlyDate(date.toString(Qt::ISODate)); }

// Copies the present state into a value that no longer depends on the widgets. Text still in the
// message field is not part of it; it counts only after addMessage(), which goTo() calls on the
// way to the review.
capsules::Draft CreateCapsuleScreen::draft() const {
    capsules::Draft d;
    d.title = m_title->text();
    d.description = m_description->toPlainText();
    d.type = m_kind;
    d.releaseType = m_release;
    d.releaseDate = m_date;
    d.addWindowDays = m_window;
    d.contents = m_contents;
    return d;
}

void CreateCapsuleScreen::goTo(int step) {
    // A step outside 0 to kSteps - 1 is ignored, since m_step serves as an index into the arrays
    // of bodies and buttons.
    if (step < 0 || step >= kSteps) return;
    // A message typed but not added is not left behind at the review.
    if (step == kSteps - 1) addMessage();
    // Set before refresh(), which decides from m_step which body is visible and which numbers are
    // highlighted. Focus moves last, because a hidden widget cannot take it.
    m_step = step;
    refresh();
    // The keyboard goes on in the new step (the old one's buttons just hid).
    focusStep(m_bodies[m_step], m_continue[m_step]);
}

// The member is the truth and the radio buttons follow it: refresh() ticks the button for this id,
// so a call from code has the same effect as a click.
void CreateCapsuleScreen::chooseKind(const QString &id) {
    m_kind = id;
    refresh();
}

// Also shows or hides the date row through refresh(). A date chosen earlier is kept, so going away
// from the dated release and back does not lose it.
void CreateCapsuleScreen::chooseReleaseKind(const QString &id) {
    m_release = id;
    refresh();
}

// The field is emptied once its text has become an entry. Without that, pressing "Add Message" and
// then going on to the review would add the same message twice, since goTo() calls this too. An
// empty field adds nothing.
void CreateCapsuleScreen::addMessage() {
    const QString message = m_message->toPlainText();
    if (message.isEmpty()) return;
    m_contents.append(capsules::messageEntry(message));
    m_message->clear();
    refresh();
}

// `index` is the position in m_contents at the last redraw. The refresh() afterwards is required:
// it rebuilds the cards, and with them the indexes their buttons hold.
void CreateCapsuleScreen::removeLine(int index) {
    if (index < 0 || index >= m_contents.size()) return;
    m_contents.removeAt(index);
    refresh();
}

// pickEntry() takes the contents by value, so it checks the limits against its own copy while the
// picker is open. No entry means that nothing was picked and the list stays as it is; a refusal
// arrives as an exception, so the function given here does not see it.
QCoro::Task<bool> CreateCapsuleScreen::pickMedia(int row) {
    return m_state.run(pickEntry(row, m_contents), [this](std::optional<capsules::ContentEntry> entry) {
        if (!entry) return;
        m_contents.append(std::move(*entry));
        refresh();
    });
}

// The row is invalid when the sheet was closed without a choice, and then no picker opens. It is
// passed by value because the coroutine may outlive the caller's variable.
QCoro::Task<void> CreateCapsuleScreen::pickRow(QVariant row) {
    if (row.isValid()) co_await pickMedia(row.toInt());
}

QCoro::Task<void> CreateCapsuleScreen::openMediaSheet() {
    // The position of a row is its meaning: it becomes the sheet's result and pickEntry() derives
    // photo or video and camera or gallery from it.
    static const QList<std::pair<QString, QString>> rows{
        {QStringLiteral("camera_alt"), QStringLiteral("Take Photo")},
        {QStringLiteral("photo_library"), QStringLiteral("Choose from Gallery")},
        {QStringLiteral("videocam"), QStringLiteral("Record Video")},
        {QStringLiteral("video_library"), QStringLiteral("Choose Video from Gallery")},
    };
    auto *sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("capsuleMediaSheet"));
    auto *box = new QVBoxLayout(sheet);
    box->setContentsMargins(0, Spacing::item, 0, Spacing::item);
    box->setSpacing(0);
    for (int i = 0; i < rows.size(); ++i) {
        auto *tile = new ListTile(rows[i].first, rows[i].second, {}, sheet);
        // The tile closes the sheet with its own position as the result, so pressing "Record
        // Video" hands 2 to pickRow(). The index is captured by value, as the loop variable is
        // gone by the time of the click.
        connect(tile, &QAbstractButton::clicked, tile, [tile, i] { pop(tile, i); });
        box->addWidget(tile);
    }
    // The sheet closes first; then the row's picker runs.
    return m_state.after(showBottomSheet(this, sheet), [this](const QVariant &row) { return pickRow(row); });
}

QCoro::Task<void> CreateCapsuleScreen::pickDate() {
    const QDateTime now = platform::Clock::instance().now();
    // The earliest day is the date 24 hours from now, so today cannot be chosen: on a Monday at
    // 15:00 it is Tuesday. The picker opens 365 days ahead, which is one day short of the same
    // calendar day when a 29 February lies between.
    const QDate first = now.addSecs(24 * 3600).date();
    const QDate initial = now.addDays(365).date();
    const QDate last(2100, 1, 1);
    // The qualified name is needed: inside this method a plain pickDate would find the method
    // itself and not the dialog function.
    return m_state.after(platform::ui::pickDate(this, initial, first, last), [this](std::optional<QDate> day) {
        // Closing the picker without a day keeps the date chosen before.
        if (!day) return;
        m_date = day;
        refresh();
    });
}

void CreateCapsuleScreen::setAddWindowFromSlider(int value) {
    // Rounds to the nearest multiple of 5: 7 gives 1.4, so 1 and then 5; 8 gives 1.6, so 2 and
    // then 10. Dividing by 5.0 matters, as whole-number division would turn 8 into 5. refresh()
    // then moves the handle to the rounded value.
    m_window = qRound(value / 5.0) * 5;
    refresh();
}

QCoro::Task<bool> CreateCapsuleScreen::sealCapsule() {
    // Taken before anything is shown, so the seal works on the state at the press of the button
    // and the wizard keeps its own contents for the case of a failure.
    capsules::Draft sealing = draft();
    // A guarded pointer, because the dialog may be destroyed before the seal or the pause ends;
    // the steps below test it before closing it.
    QPointer<QWidget> dialog = sealingDialog();
    DialogOptions options;
    options.barrierDismissible = false;
    platform::ui::showDialog(this, dialog, std::move(options)); // closed below, not awaited
    // Looked up now, while the screen is still in its window: the notice is shown after the screen
    // has been popped, when a search starting from it could no longer be relied on.
    QPointer<SnackBarHost> host = SnackBarHost::of(this);
    // Turns the leave guard off for the closing below. It stays set after a success and is cleared
    // only on failure.
    m_sealing = true;
    // The dialog stays up for the pause after the seal. The pause is a tick source the
    // screen owns, not an awaited step: a window closed meanwhile ends the pause with the
    // screen, and no step is left waiting for a tick that never comes.
    return m_state.act([sealing = std::move(sealing)]() mutable { return sealOrSay(std::move(sealing)); },
                       [this, dialog, host] {
                           m_sealPause = platform::media::TickSource::create();
                           connect(m_sealPause.get(), &platform::media::TickSource::tick, this, [this, dialog, host] {
                               // Stopped first, so that a further tick cannot close things a
                               // second time. Then the dialog goes before the wizard it lies on,
                               // and after that only the captured host is used, no member of the
                               // screen.
                               m_sealPause->stop();
                               if (dialog) pop(dialog);
                               pop(this, QVariant(true));
                               if (host) host->showSnackBar(QString::fromLatin1(kSealedNotice));
                           });
                           // Started after the connection is made, so the first tick has a
                           // receiver.
                           m_sealPause->start(kSealPause);
                       },
                       [this, dialog](bool sealed) {
                           // After a failure the dialog gives the wizard back, as it was.
                           if (sealed) return;
                           // The guard counts the unsealed work again before the dialog gives the
                           // wizard back, so the user cannot leave it unasked.
                           m_sealing = false;
                           if (dialog) pop(dialog);
                       });
}

// Has no button, and sealCapsule() shows it without dismissal by a click outside, so it is closed
// from code: after the pause on success, at once on failure.
QWidget *CreateCapsuleScreen::sealingDialog() {
    auto *dialog = new QWidget;
    dialog->setObjectName(QStringLiteral("sealingDialog"));
    auto *box = new QVBoxLayout(dialog);
    box->setContentsMargins(Spacing::section, Spacing::section, Spacing::section, Spacing::section);
    box->setSpacing(Spacing::page);
    box->addWidget(new Spinner(36, dialog), 0, Qt::AlignHCenter);
    auto *title = new QLabel(QStringLiteral("Encrypting and sealing..."), dialog);
    setTextStyle(title, TextStyle::TitleMedium);
    title->setAlignment(Qt::AlignCenter);
    box->addWidget(title);
    auto *text = new QLabel(QStringLiteral("Your memories are being locked away safely."), dialog);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    box->addWidget(text);
    return dialog;
}

// Brings all steps in line with the members and changes none of them, so it may be called after
// any change and more than once. It leaves the text fields alone, which keeps the cursor and what
// is being typed.
void CreateCapsuleScreen::refresh() {
    const ColorScheme &c = Theme::current();
    for (int i = 0; i < kSteps; ++i) {
        // Steps already passed stay highlighted along with the current one. With m_step 2 the
        // numbers 1, 2 and 3 take the primary colour and 4 the outline colour.
        const bool reached = i <= m_step;
        m_numbers[i]->setStyleSheet(
            QStringLiteral("border-radius: 12px; background: %1; color: %2;")
                .arg((reached ? c.primary : c.outline).name(), (reached ? c.onPrimary : c.surface).name()));
        m_bodies[i]->setVisible(i == m_step);
    }
    m_subtitles[0]->setText(capsules::labelOf(capsules::capsuleKinds(), m_kind));
    m_subtitles[1]->setText(QString::number(m_contents.size()) + QStringLiteral(" items added"));
    m_subtitles[2]->setText(capsules::labelOf(capsules::releaseKinds(), m_release));
    m_subtitles[3]->setText({});
    // The group is exclusive, so Qt ignores unticking the ticked button and unticks it when
    // another is ticked. The order of the loop therefore does not matter, and an id that matches
    // no choice leaves the old tick in place.
    for (QAbstractButton *b : m_kinds->buttons())
        b->setChecked(capsules::capsuleKinds().value(m_kinds->id(b)).id == m_kind);
    for (QAbstractButton *b : m_releases->buttons())
        b->setChecked(capsules::releaseKinds().value(m_releases->id(b)).id == m_release);
    // Compared with the id from the list of release kinds; if that id changes, this text must
    // change with it or the date can no longer be chosen.
    m_dateRow->setVisible(m_release == QLatin1String("temporal"));
    const QString dateText = m_date ? dayText(*m_date) : QStringLiteral("Select release date");
    // The tile carries its caption twice, as the button's text and in its title label, so both are
    // set to keep them equal.
    m_dateTile->setText(buttonText(dateText));
    m_dateTile->titleLabel()->setText(dateText);
    {
        // Without the blocker a changed value would emit valueChanged and run
        // setAddWindowFromSlider() and a second refresh() inside this one. The braces end the
        // silence right after the value is set, so the user's next move is heard.
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(m_window);
    }
    m_sliderValue->setText(QString::number(m_window) + QStringLiteral(" days"));
    m_windowLine->setText(QStringLiteral("You can add more content for ") + QString::number(m_window) +
                          QStringLiteral(" days after sealing"));
    refreshLines();
    refreshReview();
}

// Each remove button holds the index of its entry, so the cards are built anew after every change.
// When entry 0 of three is removed, the old entries 1 and 2 must answer to 0 and 1.
void CreateCapsuleScreen::refreshLines() {
    clearLayout(m_lines);
    for (int i = 0; i < m_contents.size(); ++i) {
        const capsules::ContentEntry &entry = m_contents[i];
        auto *card = new Card(CardKind::Outlined);
        card->setObjectName(QStringLiteral("contentLine"));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(Spacing::group, Spacing::tight, Spacing::tight, Spacing::tight);
        row->addWidget(new IconLabel(contentIcon(entry.type), 20, {}, card));
        // An entry without a title is named after its type, so a "photo" reads "photo entry".
        auto *title = new QLabel(entry.title.isEmpty() ? entry.type + QStringLiteral(" entry") : entry.title, card);
        title->setObjectName(QStringLiteral("contentTitle"));
        // Titles can come from file names or typed text, so they are shown letter by letter and
        // not read as markup.
        title->setTextFormat(Qt::PlainText);
        title->setWordWrap(true);
        row->addWidget(title, 1);
        QToolButton *remove = makeIconButton(QStringLiteral("delete"), QStringLiteral("Remove"), false, card);
        remove->setObjectName(QStringLiteral("removeLine"));
        connect(remove, &QToolButton::clicked, this, [this, i] { removeLine(i); });
        row->addWidget(remove);
        m_lines->addWidget(card);
    }
}

// Gives five rows with a date and four without. refreshReview() pairs them with icons by position,
// so a row added or moved here needs the same change in its icon list.
QStringList CreateCapsuleScreen::reviewRows() const {
    QStringList rows;
    rows << QStringLiteral("Type: ") + capsules::labelOf(capsules::capsuleKinds(), m_kind);
    rows << QStringLiteral("Contents: ") + QString::number(m_contents.size()) + QStringLiteral(" items");
    rows << QStringLiteral("Release: ") + capsules::labelOf(capsules::releaseKinds(), m_release);
    if (m_date) rows << QStringLiteral("Opens: ") + dayText(*m_date);
    rows << QStringLiteral("Add window: ") + QString::number(m_window) + QStringLiteral(" days");
    return rows;
}

void CreateCapsuleScreen::refreshReview() {
    const QString title = m_title->text();
    m_reviewTitle->setText(title.isEmpty() ? QStringLiteral("Untitled Capsule") : title);
    // In the order of the full five rows. With a date, row 3 is "Opens: " and takes "event", and
    // row 4 takes "schedule". Without one, row 3 is the add window, and the shift by one gives it
    // "schedule" as well.
    static const QStringList icons{QStringLiteral("category"), QStringLiteral("inventory_2"),
                                   QStringLiteral("lock_open"), QStringLiteral("event"), QStringLiteral("schedule")};
    // The old rows go first because their number changes with the date, and because this also runs
    // at each change of the title; otherwise the rows would pile up.
    clearLayout(m_reviewRows);
    const QStringList rows = reviewRows();
    for (int i = 0; i < rows.size(); ++i) {
        // The "Opens: " row is the fourth only when a date is chosen.
        const int iconIndex = (!m_date && i >= 3) ? i + 1 : i;
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("reviewRow"));
        auto *box = new QHBoxLayout(row);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(Spacing::item);
        box->addWidget(new IconLabel(icons.value(iconIndex), 18, Theme::current().onSurfaceVariant, row));
        auto *text = new QLabel(rows[i], row);
        text->setTextFormat(Qt::PlainText);
        box->addWidget(text, 1);
        m_reviewRows->addWidget(row);
    }
}
