/*
 * Records and uploads a sample of the person's voice on one page, and on another shows who spoke
 * each passage of an interview and sends the person's corrections. The requests go through a
 * ScreenState, and refresh() or rebuild() brings the widgets back in line with the held data. On
 * the second page load() replaces m_review and raises m_reviewChanged, and the next rebuild()
 * recreates the rows from it. confirm() and reassemble() finish with load(), so a decision becomes
 * visible through the service's answer and not through a local edit. Busy changes without new data
 * just switch the buttons held in m_busyButtons.
 */
#include "life/screens/speakers_screen.h"

#include "core/tasks.h"
#include "kit/widgets.h"
#include "life/track_a_api.h"
#include "platform/log/log.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "platform/ui/wrapping_label.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_screens.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <exception>

using namespace platform::ui;

namespace {

// Accepts a JSON number without a fraction: 3 and 3.0 both give 3, while 2.5, the string "3" and a
// missing key give nullopt. Callers treat nullopt as "not known" and disable the matching action
// or leave the value out.
std::optional<int> wholeOf(const QJsonObject &record, const char *key) {
    const QJsonValue v = record.value(QLatin1String(key));
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // The cast to qint64 cuts off a fraction, so 2.5 comes back as 2.0 and fails the comparison.
    if (d != double(qint64(d))) return std::nullopt;
    return int(d);
}

// A rounded box in `background`, padded by 12.
QFrame *roundedBox(const QColor &background) {
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("segmentBox"));
    // The selector repeats the object name set above, so the two must change together. Without the
    // selector the style would also reach the labels inside the box. HexArgb keeps the alpha
    // channel, which buildSegment() relies on for its translucent colour.
    box->setStyleSheet(QStringLiteral("QFrame#segmentBox { background: %1; border: none; border-radius: 12px; }")
                           .arg(background.name(QColor::HexArgb)));
    return box;
}

} // namespace

// ---------------------------------------------------------------------------
// Your voice

VoiceEnrollScreen::VoiceEnrollScreen(QWidget *parent) : Page(QStringLiteral("Your voice"), parent) {
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(pageMargins());
    column->setSpacing(16);

    column->addWidget(plainLabel(QStringLiteral("When someone helps you record \u2014 reading questions aloud, or "
                                                "chiming in \u2014 we use your voice to keep only your own words in "
                                                "your stories. Their words are kept apart, never mixed in."),
                                 inner));

    auto *card = new Card(CardKind::Filled, inner);
    card->setObjectName(QStringLiteral("readAloudCard"));
    auto *cardBox = new QVBoxLayout(card);
    cardBox->setContentsMargins(16, 16, 16, 16);
    cardBox->setSpacing(0);
    cardBox->addWidget(new WrappingLabel(
        QStringLiteral("Read this aloud in your normal voice:\n\n\u201cMy name is \u2026 and I am recording this so my "
                       "family will always know my voice. I grew up in \u2026, and the people who mattered most to me "
                       "were \u2026\u201d"),
        card));
    column->addWidget(card);

    m_saved = new QWidget(inner);
    m_saved->setObjectName(QStringLiteral("voiceSavedRow"));
    auto *savedBox = new QHBoxLayout(m_saved);
    savedBox->setContentsMargins(0, 0, 0, 0);
    savedBox->setSpacing(16);
    savedBox->addWidget(new IconLabel(QStringLiteral("verified_user"), 24, Theme::current().primary, m_saved), 0,
                        Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *savedTitle = plainLabel(QStringLiteral("Your voice is saved"), m_saved);
    setTextStyle(savedTitle, TextStyle::BodyLarge);
    texts->addWidget(savedTitle);
    m_sampleLine = plainLabel(QString(), m_saved);
    setTextTone(m_sampleLine, TextTone::Secondary);
    texts->addWidget(m_sampleLine);
    savedBox->addLayout(texts, 1);
    // Hidden at first; refresh() decides from the profile whether the row is seen.
    m_saved->hide();
    column->addWidget(m_saved);

    // Created without a text because refresh() picks label, icon and colours from the current
    // state.
    m_button = makeButton(QString(), ButtonKind::Filled, QStringLiteral("mic"), inner);
    m_button->setObjectName(QStringLiteral("voiceRecordButton"));
    m_button->setFixedHeight(56);
    m_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_button, &QPushButton::clicked, this, [this] { toggle(); });
    column->addWidget(m_button);
    column->addStretch(1);

    setBody(scrollingColumn(inner));
    // Runs after the widgets are made, since refresh() writes to m_saved, m_sampleLine and
    // m_button. It gives the button its label at once, without waiting for the profile that
    // loadProfile() asks for next.
    refresh();
    loadProfile();
}

VoiceEnrollScreen::~VoiceEnrollScreen() = default;

// Each value is filled into its own literal before the two are joined, so a percent sign in one
// value cannot be taken for the place marker of the other.
QString VoiceEnrollScreen::sampleLine(const QJsonObject &profile) {
    return QStringLiteral("%1 s sample").arg(asSent(profile.value(QStringLiteral("sample_seconds")))) + kSep +
           QStringLiteral("sharpened by %1 recording(s)").arg(asSent(profile.value(QStringLiteral("samples"))));
}

bool VoiceEnrollScreen::isRecording() const { return m_recorder.isRecording(); }

// Worked out from m_profile on demand and not kept as a flag, so replacing the profile is enough
// to change the saved row and the button label at the next refresh().
bool VoiceEnrollScreen::enrolled() const { return isTrue(m_profile, "enrolled"); }

QCoro::Task<bool> VoiceEnrollScreen::loadProfile() {
    return m_state.run(
        trackAApiProvider,
        [](TrackAApi &api) {
            // Not shown: without a profile the screen simply offers a first recording.
            return orNothing(api.voice(), "voice profile not read");
        },
        [this](std::optional<JsonMap> &profile) {
            // No value means the read failed. m_profile then keeps what it had, and the
            // dereference below is reached with a value present.
            if (!profile) return;
            m_profile = std::move(*profile);
            refresh();
        });
}

// Recomputes the whole look from m_saving, the recorder and m_profile, without relying on what was
// shown before. That lets the recorder, m_state and the methods here call it in any order and as
// often as they like.
void VoiceEnrollScreen::refresh() {
    const bool recording = m_recorder.isRecording();
    m_saved->setVisible(enrolled());
    m_sampleLine->setText(sampleLine(m_profile));
    QString label;
    // The order is a ranking: saving hides the other states, and a running recording outranks a
    // saved profile. Someone already enrolled who records anew therefore sees "Stop" first, then
    // "Saving…", and "Record again" at the end.
    if (m_saving) label = QStringLiteral("Saving\u2026");
    else if (recording) label = QStringLiteral("Stop");
    else if (enrolled()) label = QStringLiteral("Record again");
    else label = QStringLiteral("Record about 15 seconds");
    m_button->setText(buttonText(label));
    m_button->setIcon(icon(recording ? QStringLiteral("stop") : QStringLiteral("mic"),
                           recording ? Theme::current().onError : Theme::current().onPrimary));
    m_button->setEnabled(!m_saving &&
                         !m_recorder.isToggling()); // a press while the recorder starts or stops would be ignored
    const ColorScheme &c = Theme::current();
    // The empty style sheet matters as much as the coloured one: it removes the error colours left
    // by the recording state, which would otherwise stay after the stop.
    m_button->setStyleSheet(recording ? QStringLiteral("QPushButton { background: %1; color: %2; }")
                                            .arg(c.error.name(QColor::HexArgb), c.onError.name(QColor::HexArgb))
                                      : QString());
}

QCoro::Task<bool> VoiceEnrollScreen::toggle() {
    // Checked here as well as through the disabled button, because toggle() is public and can be
    // called without a press. A second sample is thus not started while the first is being sent.
    if (m_saving) return ScreenState::skipped();
    // An empty recording is neither sent nor reported.
    return m_recorder.toggle([this](UploadBlob &sample) { return enroll(std::move(sample)); });
}

// Raises m_saving and redraws before the request starts, so the button is already disabled while
// the sample travels. The last callback passed to run() lowers the flag again.
QCoro::Task<bool> VoiceEnrollScreen::enroll(UploadBlob sample) {
    m_saving = true;
    refresh();
    return m_state.run(
        trackAApiProvider, [sample](TrackAApi &api) { return api.enrollVoice(sample); },
        [this](JsonMap &profile) {
            m_profile = std::move(profile);
            showBequoraInfo(this, QStringLiteral("Got it \u2014 your voice is saved."));
        },
        [this] { m_saving = false; }); // after a failure the profile stays as it was
}

// ---------------------------------------------------------------------------
// Who said what

SpeakersScreen::SpeakersScreen(const QString &interviewId, QWidget *parent)
    : LoadingPage(QStringLiteral("Who said what"), parent), m_interviewId(interviewId) {
    // createContent() has to come before load(), because rebuild() uses the pages and the list
    // made there. The lambda gives the page a way to call load() again.
    setContent(createContent(), [this] { return load(); });
    load();
}

SpeakersScreen::~SpeakersScreen() = default;

QCoro::Task<bool> SpeakersScreen::load() {
    return m_state.load(
        trackAApiProvider, [id = m_interviewId](TrackAApi &api) { return api.speakers(id); },
        [this](JsonMap review) {
            m_review = std::move(review);
            // Marks the rows as outdated without touching them. rebuild() reads and lowers the
            // flag, so the rows are recreated once per answer and not at each busy change.
            m_reviewChanged = true;
        });
}

QCoro::Task<bool> SpeakersScreen::confirm(int turn, bool isSubject, std::optional<int> segment,
                                          std::optional<QString> speaker, std::optional<QString> name) {
    // An absent name and an empty one both count as no naming. confirm(3, true, 2) sends turn 3,
    // segment 2 with byHelper false; confirm(3, false, nullopt, "B", "Sarah") sends no segment,
    // label "B" and the name, with byHelper true.
    const bool byHelper = name && !name->isEmpty();
    return m_state.act(
        trackAApiProvider,
        [id = m_interviewId, turn, isSubject, segment, speaker, name, byHelper](TrackAApi &api) {
            return api.confirmSpeaker(id, turn, segment, speaker, isSubject, name, byHelper);
        },
        [this](const JsonMap &) { return load(); });
}

// Chains three steps, each started from the result of the one before: the name dialog, confirm()
// with that name, then keepWords(). Turn and label are captured by value because the later steps
// run after this method has returned.
QCoro::Task<bool> SpeakersScreen::nameSpeaker(int turn, QString label) {
    TextInputOptions options;
    options.title = QStringLiteral("Who is this?");
    options.hint = QStringLiteral("e.g. Sarah (daughter)");
    return m_state.run(showTextInputDialog(this, options), [this, turn, label](const std::optional<QString> &typed) {
        // A dialog closed without a text and an input of blanks both end up as an empty name and
        // stop the chain here. " Sarah " is sent as "Sarah".
        const QString name = typed ? typed->trimmed() : QString();
        if (name.isEmpty()) return ScreenState::skipped();
        // A failed naming was shown already; the question about the words still follows.
        return m_state.run(confirm(turn, false, std::nullopt, label, name),
                           [this, turn, label, name](bool) { return keepWords(turn, label, name); });
    });
}

// Asks first and sends after a clear yes. The label tells the service whose words are meant; the
// name goes along with it and also fills the dialog title.
QCoro::Task<bool> SpeakersScreen::keepWords(int turn, QString label, QString name) {
    const QList<AlertButton> buttons{{QStringLiteral("No"), false}, {QStringLiteral("Keep"), true, ButtonKind::Filled}};
    const QString title = QStringLiteral("Keep %1's words too?").arg(name);
    const QString text = QStringLiteral(
        "They are saved as their own memory, linked to this sitting \u2014 never as part of your story.");
    return m_state.run(showAlert(this, title, text, buttons), [this, turn, label, name](const QVariant &keep) {
        // Compared with true and not merely tested against "No", so an alert that yields an empty
        // QVariant also counts as a refusal.
        if (keep != QVariant(true)) return ScreenState::skipped();
        // In contrast to confirm(), the reply is dropped and no reload follows, so m_review stays
        // as the naming step left it.
        return m_state.run(
            trackAApiProvider,
            [id = m_interviewId, turn, label, name](TrackAApi &api) {
                return api.keepOtherSpeaker(id, turn, label, name);
            },
            [](const JsonMap &) {});
    });
}

QCoro::Task<bool> SpeakersScreen::reassemble() {
    return m_state.act(
        trackAApiProvider, [id = m_interviewId](TrackAApi &api) { return api.reassemble(id); },
        [this](const JsonMap &reply) {
            // The number shown is the size of the "stories" array in the reply; a reply without
            // that array counts as 0. The message appears before the reload is started.
            const auto stories = reply.value(QStringLiteral("stories")).toArray().size();
            showBequoraInfo(this, QStringLiteral("%1 more stories saved from the confirmed words.").arg(stories));
            return load();
        });
}

// Reloads on return whatever the pushed screen hands back, because a voice saved there can change
// the "enrolled" value that decides about the "Save your voice first" card.
QCoro::Task<void> SpeakersScreen::openVoiceEnrol() {
    return m_state.after(platform::ui::push(this, bequora_screens::voiceEnroll()), [this](const QVariant &) {
        load(); // not awaited
    });
}

// Lays out two stacked pages, the empty notice and the scrolling list, that live as long as the
// screen. refreshContent() picks one of them and replaces just the rows inside m_list.
QWidget *SpeakersScreen::createContent() {
    auto *content = new QWidget;
    m_pages = new QStackedLayout(content);
    m_empty = new BequoraEmpty(QStringLiteral("people_outline"), QStringLiteral("Nothing to sort out"),
                               QStringLiteral("Recordings made with a helper show here, with each speaker's words "
                                              "marked."));
    m_pages->addWidget(m_empty);
    auto *inner = new QWidget;
    m_list = new QVBoxLayout(inner);
    m_list->setContentsMargins(pageMargins());
    m_list->setSpacing(12);
    m_scroll = scrollingColumn(inner);
    m_pages->addWidget(m_scroll);
    return content;
}

// New rows are built before the button pass, so that the pass works on the buttons now in
// m_busyButtons. With no new review the existing rows are kept and just their enabled state
// changes.
void SpeakersScreen::rebuild() {
    m_state.showIn(loadingBody());
    if (m_reviewChanged) {
        m_reviewChanged = false;
        refreshContent();
    }
    const bool busy = m_state.isBusy();
    // A button comes back after a decision if it was usable to begin with; a chip without a label
    // stays disabled. The QPointer turns null when its button is deleted, hence the check.
    for (const auto &[button, usable] : m_busyButtons)
        if (button) button->setEnabled(usable && !busy);
}

// Registers a button for the busy handling and sets its first state, which matters when rows are
// built while a request is still running. It returns the button so that the call can sit inside
// addWidget().
QAbstractButton *SpeakersScreen::track(QAbstractButton *button, bool usable) {
    m_busyButtons.append({QPointer<QAbstractButton>(button), usable});
    button->setEnabled(usable && !m_state.isBusy());
    return button;
}

void SpeakersScreen::refreshContent() {
    // Emptied first, because the buttons listed here belong to the rows that are about to be
    // replaced.
    m_busyButtons.clear();
    const QList<QJsonObject> answers = objectsOf(m_review.value(QStringLiteral("answers")));
    // The former rows are left in the hidden m_scroll. The next review that has answers clears
    // them before adding its own.
    if (answers.isEmpty()) {
        m_pages->setCurrentWidget(m_empty);
        return;
    }
    m_pages->setCurrentWidget(m_scroll);
    clearLayout(m_list);

    // A review without a "voice" object yields an empty one here, so the lookup below needs no
    // separate check.
    const QJsonObject voice = m_review.value(QStringLiteral("voice")).toObject();
    if (!isTrue(voice, "enrolled")) {
        auto *card = new Card(CardKind::Outlined);
        card->setObjectName(QStringLiteral("saveVoiceCard"));
        auto *cardBox = new QVBoxLayout(card);
        cardBox->setContentsMargins(0, 4, 0, 4);
        auto *tile =
            new ListTile(QStringLiteral("record_voice_over"), QStringLiteral("Save your voice first"),
                         QStringLiteral("Then we can tell your words from your helper's automatically."), card);
        tile->setChevron(true);
        // This tile does not pass through track(), so it can still be pressed while a decision is
        // being sent.
        connect(tile, &QAbstractButton::clicked, this, [this] { openVoiceEnrol(); });
        cardBox->addWidget(tile);
        m_list->addWidget(card);
    }

    // This count comes from the review's own "held" array, whereas the buttons in buildSegment()
    // depend on the flag of the single passage. The two are read independently.
    const auto held = m_review.value(QStringLiteral("held")).toArray().size();
    if (held > 0) {
        auto *note = plainLabel(QStringLiteral("%1 parts need a quick check: are these your words?").arg(held));
        note->setObjectName(QStringLiteral("heldNote"));
        setTextStyle(note, TextStyle::TitleSmall);
        m_list->addWidget(note);
    }

    for (const QJsonObject &answer : answers) {
        m_list->addWidget(buildAnswer(answer));
        m_list->addWidget(makeDivider());
    }

    auto *stories = makeButton(QStringLiteral("Make stories from the confirmed words"), ButtonKind::Filled,
                               QStringLiteral("menu_book"));
    stories->setObjectName(QStringLiteral("reassembleButton"));
    connect(stories, &QPushButton::clicked, this, [this] { reassemble(); });
    m_list->addWidget(track(stories));
    // The stretch goes last to take up spare height, which keeps a short list at the top of the
    // page.
    m_list->addStretch(1);
}

QWidget *SpeakersScreen::buildAnswer(const QJsonObject &answer) {
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("speakerAnswer"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The turn identifies the answer in every decision. Without a whole number here the answer is
    // still shown, but its chips and passage buttons are disabled.
    const std::optional<int> turn = wholeOf(answer, "turn");

    auto *chips = new QWidget(block);
    auto *wrap = new WrapLayout(chips, 8, 8);
    wrap->setContentsMargins(0, 0, 0, 0);
    for (const QJsonObject &speaker : objectsOf(answer.value(QStringLiteral("speakers")))) {
        const bool subject = isTrue(speaker, "is_subject");
        const std::optional<QString> label = optionalTextOf(speaker, QStringLiteral("label"));
        QString text;
        // "You" wins over any name sent along; then comes the given name, then the label, so an
        // unnamed speaker labelled "B" reads "Speaker B".
        if (subject) text = QStringLiteral("You");
        else if (const auto name = optionalTextOf(speaker, QStringLiteral("name"))) text = *name;
        else text = QStringLiteral("Speaker ") + label.value_or(QString());
        auto *chip = makeButton(text, ButtonKind::Outlined,
                                subject ? QStringLiteral("person") : QStringLiteral("person_outline"), chips);
        chip->setObjectName(QStringLiteral("speakerChip"));
        // Uses the same condition as the track() call below, so a chip that can be pressed has a
        // handler. The values are copied out of the optionals, which end with this loop pass.
        if (!subject && label && turn) {
            connect(chip, &QPushButton::clicked, this, [this, t = *turn, l = *label] { nameSpeaker(t, l); });
        }
        // The person's own chip is never tappable; another speaker's needs a label
        // and the answer's turn to be named.
        wrap->addWidget(track(chip, !subject && label && turn));
    }
    column->addWidget(chips);

    // The 0 is a filler for a missing turn. It goes together with hasTurn false, which disables
    // the passage's buttons, so it is not sent.
    for (const QJsonObject &segment : objectsOf(answer.value(QStringLiteral("segments"))))
        column->addWidget(buildSegment(segment, turn.value_or(0), turn.has_value()));
    return block;
}

QWidget *SpeakersScreen::buildSegment(const QJsonObject &segment, int turn, bool hasTurn) {
    const ColorScheme &c = Theme::current();
    const bool held = isTrue(segment, "held");
    const bool subject = isTrue(segment, "is_subject");
    QColor background = c.surfaceContainerHighest;
    // A held passage takes the check colour even when it is also marked as the person's own, so
    // open questions stand out from settled words.
    if (held) {
        background = c.tertiaryContainer;
    } else if (subject) {
        background = c.primaryContainer;
        // 120 of 255 is a little under half opaque, so the person's own passages are tinted
        // lightly and the page shows through.
        background.setAlpha(120);
    }
    QFrame *box = roundedBox(background);
    auto *column = new QVBoxLayout(box);
    // The inner padding is set here on the layout; roundedBox() supplies just the background and
    // corners.
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);

    QString who;
    if (subject) who = QStringLiteral("You");
    else who = optionalTextOf(segment, QStringLiteral("speaker_name")).value_or(QStringLiteral("Someone else"));
    auto *header =
        new WrappingLabel(who + kSep + asSent(segment.value(QStringLiteral("start"))) + QLatin1Char('s'), box);
    header->setObjectName(QStringLiteral("segmentHeader"));
    setTextStyle(header, TextStyle::LabelSmall);
    column->addWidget(header);
    auto *words = new WrappingLabel(textOr(segment, QStringLiteral("text"), QString()), box);
    words->setObjectName(QStringLiteral("segmentWords"));
    column->addWidget(words);

    // Passages that are not held get no buttons and are there for reading.
    if (held) {
        // A missing index is passed on as nullopt, so the decision then carries the turn alone.
        const std::optional<int> index = wholeOf(segment, "index");
        auto *actions = new QHBoxLayout;
        actions->addStretch(1);
        auto *other = makeButton(QStringLiteral("Someone else"), ButtonKind::Text, {}, box);
        // Both buttons send the same turn and index and differ in isSubject. Neither gives a
        // speaker or a name, so confirm() does not treat the decision as a naming.
        connect(other, &QPushButton::clicked, this, [this, turn, index] { confirm(turn, false, index); });
        actions->addWidget(track(other, hasTurn));
        auto *me = makeButton(QStringLiteral("That's me"), ButtonKind::Tonal, {}, box);
        connect(me, &QPushButton::clicked, this, [this, turn, index] { confirm(turn, true, index); });
        actions->addWidget(track(me, hasTurn));
        column->addLayout(actions);
    }
    return box;
}
