/*
 * Takes one photo or video from picking through upload and questions to a saved reflection. The
 * reply to each request is put into members, setState() asks for a redraw, and rebuild() brings
 * widgets that were built once in line with those members. m_status is both the progress text and
 * the lock: while it holds text, idle() is false and the operations that check it turn a new call
 * away. Questions and answer fields are two parallel lists, matched by index when saving. Fields
 * are replaced only when a new questions reply has arrived, because replacing them loses what was
 * typed.
 */
#include "story/screens/media_reflection_screen.h"

#include "core/voice_recorder.h"
#include "kit/widgets.h"
#include "platform/log/log.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/spinner.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_media_view.h"
#include "story/screens/bequora_screens.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <utility>

using namespace platform::ui;
using platform::media::MediaPicker;
using platform::media::PickedFile;
using platform::media::PickSource;

const QString MediaReflectionScreen::kNothingToSave =
    QStringLiteral("Answer at least one question or record your thoughts.");
const QString MediaReflectionScreen::kMicrophoneRefused = QStringLiteral("Microphone permission is needed to record.");
const QString MediaReflectionScreen::kSaved = QStringLiteral("Saved to your bequora.");
const QString MediaReflectionScreen::kDefaultTitle = QStringLiteral("A moment worth remembering");

namespace {

const QString kUploading = QStringLiteral("Uploading\u2026");
const QString kLooking = QStringLiteral("Looking at it\u2026");
const QString kChecking = QStringLiteral("Checking your timeline\u2026");
const QString kSaving = QStringLiteral("Saving\u2026");

// 600 seconds are ten minutes; the limit goes to the picker for videos, while photos are picked
// without one.
constexpr std::chrono::seconds kReflectionVideoLimit{600};
// The questions' lines are 1.35 times the font's height apart.
constexpr qreal kReflectionLineHeight = 1.35;

// A photo (video false) or a video from `source`; nothing when nothing was picked or
// when the picker itself failed (no camera here), which leaves the screen as it was.
QCoro::Task<std::optional<PickedFile>> pickMedium(PickSource source, bool video) {
    try {
        if (video) {
            std::optional<std::chrono::seconds> limit = kReflectionVideoLimit;
            co_return co_await MediaPicker::instance().pickVideo(source, std::move(limit));
        }
        co_return co_await MediaPicker::instance().pickImage(source);
    } catch (...) {
        // The exception ends here and goes to the log, so the person sees no error.
        qCWarning(lcApp) << "The media picker failed:" << failureText(std::current_exception());
    }
    // Reached only after a caught exception; pick() then treats a failed picker just like a
    // cancelled one.
    co_return std::nullopt;
}

// The call that asks for the questions about the stored medium `id`, with a rough year
// and place when given.
auto questionsCall(QString id, std::optional<int> year, QString place) {
    // The values are captured by copy because the call is made later, when the caller's locals may
    // be gone.
    return [id, year, place](BequoraApi &api) {
        std::optional<QString> where;
        // An empty place is passed as no value at all, not as an empty string.
        if (!place.isEmpty()) where = place;
        return api.mediaQuestions(id, year, where);
    };
}

} // namespace

// m_recorder is declared before m_state and so is constructed first; its callback uses m_state and
// must not run during that construction. createContent() has to come before the leave guard, which
// is handed m_questionsBox, and before rebuild(), which writes to the views.
MediaReflectionScreen::MediaReflectionScreen(QWidget *parent)
    : Page(QStringLiteral("Your take on a photo or video"), parent),
      // A failed stop drops the recording, so that the row is ready for another try.
      m_recorder(this, {kMicrophoneRefused, VoiceRecorder::kNoMicrophone, true, true}, [this] { m_state.setState(); }) {
    m_save = appBar()->addTextAction(QStringLiteral("Save"), [this] { save(); });
    m_save->hide();
    m_state.setLoaded(); // nothing to load
    setBody(createContent());
    // The guard counts the answers; a title, year or place typed asks as any typing does.
    setLeaveGuard(this, {[this] { return hasUnsavedReflection(); },
                         QStringLiteral("Discard your reflection?"),
                         QStringLiteral("Your answers and your recording have not been saved."),
                         {m_questionsBox}});
    // The first drawing: without a medium it shows the pick buttons and hides the reflecting part
    // and Save.
    rebuild();
}

MediaReflectionScreen::~MediaReflectionScreen() = default;

bool MediaReflectionScreen::isRecording() const { return m_recorder.isRecording(); }

bool MediaReflectionScreen::hasUnsavedReflection() const {
    // During a save this is what lets the screen close without the guard counting the answers:
    // m_status still holds the saving text when pop() is called.
    if (!m_media || !m_status.isEmpty()) return false; // nothing to lose yet, or a step runs
    if (m_commentary || isRecording()) return true;
    // With no answer fields this gives false, so a stored medium without questions, commentary or
    // recording does not count as unsaved.
    return std::any_of(m_answers.begin(), m_answers.end(),
                       [](const QPlainTextEdit *answer) { return holdsText(answer); });
}

// Changes the lock and redraws together, so that the buttons are disabled or enabled along with
// the text. Every step that sets a status hands act() a last callback that empties it again;
// without it idle() would stay false.
void MediaReflectionScreen::setStatus(const QString &status) {
    m_status = status;
    m_state.setState();
}

// ---- the operations

QCoro::Task<bool> MediaReflectionScreen::pick(PickSource source, bool video) {
    // A screen handles one medium: once m_media is set, a further pick does nothing.
    if (!idle() || m_media) return ScreenState::skipped();
    return m_state.run(pickMedium(source, video), [this, video](std::optional<PickedFile> &picked) {
        // Checked a second time because no status is set while the picker is open, so another pick
        // may have started an upload or stored a medium in the meantime.
        if (!picked || !idle() || m_media) return ScreenState::skipped();
        return upload(std::move(*picked), video);
    });
}

// Expects that the caller has checked idle() and that there is no medium yet, as pick() does just
// before calling it.
QCoro::Task<bool> MediaReflectionScreen::upload(PickedFile file, bool video) {
    setStatus(kUploading);
    // The upload, then (with the medium shown) its questions; a failure of either is
    // shown, and a medium that was stored stays.
    return m_state.act(
        bequoraApiProvider,
        [file = std::move(file), video](BequoraApi &api) mutable -> QCoro::Task<QJsonObject> {
            // The captures of a coroutine lambda live in the lambda object and not in the
            // coroutine's frame. Moving the file into a local before the first co_await keeps it
            // alive across the suspensions; the lambda is mutable to allow that move.
            PickedFile chosen = std::move(file);
            UploadBlob blob = co_await blobFromXFile(std::move(chosen), video);
            co_return co_await api.uploadMedia(std::move(blob));
        },
        [this](const QJsonObject &reply) {
            // Keeps just the three keys that the screen uses later. This has to be set before
            // setStatus(), whose redraw then switches from the pick buttons to the medium.
            m_media = QJsonObject{{QStringLiteral("id"), reply.value(QStringLiteral("id"))},
                                  {QStringLiteral("url"), reply.value(QStringLiteral("url"))},
                                  {QStringLiteral("kind"), reply.value(QStringLiteral("kind"))}};
            setStatus(kLooking);
            // The first request carries neither year nor place; askWithWhenWhere() may send them
            // later. Returning this task from the callback chains the questions to the upload as
            // one operation.
            return m_state.run(bequoraApiProvider,
                               questionsCall(idText(m_media->value(QStringLiteral("id"))), std::nullopt, QString()),
                               [this](const QJsonObject &questions) { applyQuestions(questions); });
        },
        [this] { setStatus(QString()); });
}

// Reads each key by its type, so a missing or odd value leaves that part empty and does not fail
// the whole reply. It also replaces everything an earlier reply set, apart from a title already in
// the field.
void MediaReflectionScreen::applyQuestions(const QJsonObject &reply) {
    m_questions.clear();
    // Entries that are not strings are skipped: a reply of "Who?", 5 and "Where?" gives two
    // questions.
    for (const QJsonValue &q : reply.value(QStringLiteral("questions")).toArray())
        if (q.isString()) m_questions << q.toString();
    const QJsonValue notice = reply.value(QStringLiteral("what_i_notice"));
    // A notice that is only spaces becomes an empty text, which refreshContent() hides just as it
    // hides a missing one.
    m_notice = notice.isString() ? std::optional<QString>(notice.toString().trimmed()) : std::nullopt;
    const QJsonValue match = reply.value(QStringLiteral("match"));
    m_match = match.isObject() ? optionalTextOf(match.toObject(), QStringLiteral("summary")) : std::nullopt;
    // Only a JSON true counts; a missing key, null, 1 or the text "true" all give false.
    m_needsWhenWhere = reply.value(QStringLiteral("needs_when_where")) == QJsonValue(true);
    // The field is filled only when empty, so a title typed by the person, or one suggested by an
    // earlier reply, outlives "Update".
    if (m_title->text().isEmpty()) m_title->setText(textOf(reply, QStringLiteral("suggested_title")));
    // Until the redraw calls rebuildQuestions(), m_answers still belongs to the previous
    // questions.
    m_questionsChanged = true; // new, empty answer fields
    m_state.setState();
}

QCoro::Task<bool> MediaReflectionScreen::askWithWhenWhere() {
    if (!idle() || !m_media) return ScreenState::skipped();
    bool whole = false;
    // toInt() reports through `whole` whether the entire text is a number: "1987" gives 1987,
    // while "about 1987" or an empty field gives no year.
    const int number = m_year->text().trimmed().toInt(&whole);
    std::optional<int> year;
    if (whole) year = number;
    QString place = m_place->text().trimmed();
    // One of the two is enough. With "about 1987" and "Ogden, Utah" the request goes out with the
    // place alone; with the place empty too, nothing is sent.
    if (!year && place.isEmpty()) return ScreenState::skipped();

    // Set after the checks, so a call that sends nothing never locks the screen.
    setStatus(kChecking);
    // If the request fails, applyQuestions() is not reached, and the old questions and the answers
    // typed to them stay.
    return m_state.act(
        bequoraApiProvider, questionsCall(idText(m_media->value(QStringLiteral("id"))), year, place),
        [this](const QJsonObject &reply) { applyQuestions(reply); }, [this] { setStatus(QString()); });
}

// Both toggleCommentary() and save() hand this to the recorder, so a recording is kept the same
// way whichever of them stops it. The blob is moved out of the recorder's argument and replaces an
// earlier commentary.
std::function<void(UploadBlob &)> MediaReflectionScreen::keepCommentary() {
    // A recording that holds nothing never gets here: the commentary held before stays.
    return [this](UploadBlob &recording) { m_commentary = std::move(recording); };
}

QCoro::Task<bool> MediaReflectionScreen::toggleCommentary() {
    // A running recording does not make idle() false, so the same call can stop it; only a step or
    // a toggle still under way is turned away.
    if (!idle()) return ScreenState::skipped();
    return m_recorder.toggle(keepCommentary());
}

QCoro::Task<bool> MediaReflectionScreen::save() {
    if (!idle() || !m_media) return ScreenState::skipped();
    if (!isRecording()) return saveReflection();
    // A recording still running belongs to what is saved; when the recorder could not
    // finish it (shown), nothing is saved.
    return m_state.run(m_recorder.toggle(keepCommentary()), [this](bool stopped) {
        if (!stopped) return ScreenState::skipped();
        return saveReflection();
    });
}

// Callers must make sure that m_media is set, since its id is read here without a check; save()
// does so for both of its ways in.
QCoro::Task<bool> MediaReflectionScreen::saveReflection() {
    QJsonArray answers;
    // Index i means the same question in both lists. Testing both sizes keeps the access in range
    // even when the fields have not yet caught up with the questions.
    for (qsizetype i = 0; i < m_questions.size() && i < m_answers.size(); ++i) {
        const QString text = m_answers.at(i)->toPlainText().trimmed();
        // Blank answers are left out, and each entry carries its question's text, so gaps do no
        // harm: with three questions and the second left blank, two entries are sent.
        if (text.isEmpty()) continue;
        answers.append(QJsonObject{{QStringLiteral("question"), m_questions.at(i)}, {QStringLiteral("text"), text}});
    }
    // A commentary alone is enough to save. This test comes before setStatus(), so a refused save
    // leaves the screen free for another try.
    if (answers.isEmpty() && !m_commentary) {
        showBequoraError(this, kNothingToSave);
        return ScreenState::skipped();
    }

    setStatus(kSaving);
    QString title = m_title->text().trimmed();
    // Also used when the title holds nothing but spaces, as it was trimmed first.
    if (title.isEmpty()) title = kDefaultTitle;
    return m_state.act(
        bequoraApiProvider,
        [answers, commentary = m_commentary, id = idText(m_media->value(QStringLiteral("id"))),
         title](BequoraApi &api) { return api.saveMediaReflection(answers, commentary, id, title); },
        [this](const QJsonObject &) {
            showBequoraInfo(this, kSaved);
            // Comes last, since the message before it is still given this screen.
            pop(this);
        },
        [this] { setStatus(QString()); });
}

void MediaReflectionScreen::openLinks() {
    // The button is hidden while there is no medium; the test guards the dereferences below all
    // the same.
    if (!m_media) return;
    // Neither awaited nor followed by a reload.
    platform::ui::push(this, bequora_screens::mediaLinks(
                                 idText(m_media->value(QStringLiteral("id"))), textOf(*m_media, QStringLiteral("url")),
                                 textOr(*m_media, QStringLiteral("kind"), QStringLiteral("image"))));
}

// ---- drawing

void MediaReflectionScreen::rebuild() {
    // A medium alone is not enough: Save stays hidden while the first questions are being fetched,
    // and also when the reply holds none.
    m_save->setVisible(m_media.has_value() && !m_questions.isEmpty());
    // Follows the status only; a press while the recorder is switching is turned away by idle() in
    // save().
    m_save->setEnabled(m_status.isEmpty());
    refreshContent();
}

// Builds the parts for choosing, for reflecting and for the status one time, all with empty or
// fixed texts. What is visible, enabled or filled in is left to refreshContent(), so a new view
// that depends on the state needs a line there too.
QWidget *MediaReflectionScreen::createContent() {
    const ColorScheme &c = Theme::current();
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(0);

    // Choosing a medium.
    m_choose = new QWidget(content);
    auto *choose = new QVBoxLayout(m_choose);
    choose->setContentsMargins(0, 0, 0, 0);
    choose->setSpacing(16);
    auto *intro =
        plainLabel(QStringLiteral("Choose something your family should understand through your eyes."), m_choose);
    setTextStyle(intro, TextStyle::BodyLarge);
    choose->addWidget(intro);
    auto *buttons = new QWidget(m_choose);
    auto *wrap = new WrapLayout(buttons, 8, 8);
    wrap->setContentsMargins(0, 0, 0, 0);
    const struct {
        const char *text;
        const char *icon;
        ButtonKind kind;
        PickSource source;
        bool video;
    } choices[] = {
        {"Photo", "photo", ButtonKind::Filled, PickSource::gallery, false},
        {"Video", "movie", ButtonKind::Tonal, PickSource::gallery, true},
        {"Take a photo", "photo_camera", ButtonKind::Outlined, PickSource::camera, false},
    };
    for (const auto &choice : choices) {
        QPushButton *button =
            makeButton(QString::fromLatin1(choice.text), choice.kind, QString::fromLatin1(choice.icon), buttons);
        // Copied out of the table because `choices` ends with this method, while the click comes
        // much later.
        const PickSource source = choice.source;
        const bool video = choice.video;
        connect(button, &QPushButton::clicked, this, [this, source, video] { pick(source, video); });
        wrap->addWidget(button);
        // Remembered so that refreshContent() can disable them while a step runs.
        m_pickButtons << button;
    }
    choose->addWidget(buttons);
    column->addWidget(m_choose);

    // Reflecting on it.
    m_reflect = new QWidget(content);
    auto *reflect = new QVBoxLayout(m_reflect);
    reflect->setContentsMargins(0, 0, 0, 0);
    reflect->setSpacing(12);

    auto *mediaHolder = new QWidget(m_reflect);
    // Stays empty until refreshContent() has a medium to show in it.
    m_mediaBox = new QVBoxLayout(mediaHolder);
    m_mediaBox->setContentsMargins(0, 0, 0, 0);
    reflect->addWidget(mediaHolder);

    QPushButton *links =
        makeButton(QStringLiteral("Where this fits"), ButtonKind::Text, QStringLiteral("hub"), m_reflect);
    links->setObjectName(QStringLiteral("whereThisFits"));
    connect(links, &QPushButton::clicked, this, [this] { openLinks(); });
    reflect->addWidget(links, 0, Qt::AlignRight);

    m_noticeLabel = plainLabel(QString(), m_reflect);
    m_noticeLabel->setObjectName(QStringLiteral("whatINotice"));
    setTextStyle(m_noticeLabel, TextStyle::BodySmall);
    m_noticeLabel->setStyleSheet(QStringLiteral("font-style: italic;"));
    reflect->addWidget(m_noticeLabel);

    auto *matchCard = new QFrame(m_reflect);
    matchCard->setObjectName(QStringLiteral("matchCard"));
    // The selector names the card because QLabel is itself a QFrame; a plain QFrame rule would
    // also paint the labels inside it.
    matchCard->setStyleSheet(
        QStringLiteral("QFrame#matchCard { background: %1; border-radius: 12px; }").arg(c.secondaryContainer.name()));
    auto *matchRow = new QHBoxLayout(matchCard);
    matchRow->setContentsMargins(16, 12, 16, 12);
    matchRow->setSpacing(12);
    matchRow->addWidget(new IconLabel(QStringLiteral("timeline"), 24, c.onSecondaryContainer, matchCard), 0,
                        Qt::AlignTop);
    m_matchLabel = plainLabel(QString(), matchCard);
    m_matchLabel->setStyleSheet(QStringLiteral("color: %1;").arg(c.onSecondaryContainer.name()));
    matchRow->addWidget(m_matchLabel, 1);
    m_matchCard = matchCard;
    reflect->addWidget(m_matchCard);

    m_whenWhere = new QWidget(m_reflect);
    auto *whenWhere = new QVBoxLayout(m_whenWhere);
    whenWhere->setContentsMargins(0, 4, 0, 4);
    whenWhere->setSpacing(8);
    auto *heading = plainLabel(QStringLiteral("Roughly when and where was this?"), m_whenWhere);
    setTextStyle(heading, TextStyle::TitleSmall);
    whenWhere->addWidget(heading);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_year = new TextField(QStringLiteral("Year"), {}, m_whenWhere);
    m_year->setObjectName(QStringLiteral("yearField"));
    m_year->setInputKind(TextField::InputKind::Number);
    // The stretch factors 1 and 2 share the width left beside the button: of 300 pixels the year
    // gets about 100 and the place 200.
    row->addWidget(m_year, 1);
    m_place = new TextField(QStringLiteral("Place"), {}, m_whenWhere);
    m_place->setObjectName(QStringLiteral("placeField"));
    m_place->setHint(QStringLiteral("Ogden, Utah"));
    row->addWidget(m_place, 2);
    m_update = makeButton(QStringLiteral("Update"), ButtonKind::Tonal, {}, m_whenWhere);
    connect(m_update, &QPushButton::clicked, this, [this] { askWithWhenWhere(); });
    row->addWidget(m_update, 0, Qt::AlignBottom);
    whenWhere->addLayout(row);
    reflect->addWidget(m_whenWhere);

    m_title = new TextField(QStringLiteral("Title"), {}, m_reflect);
    m_title->setObjectName(QStringLiteral("titleField"));
    m_title->setCapitalization(TextField::Capitalization::Sentences);
    reflect->addWidget(m_title);

    m_questionsBox = new QWidget(m_reflect);
    // rebuildQuestions() casts this widget's layout back to QVBoxLayout, so it has to remain one.
    auto *questions = new QVBoxLayout(m_questionsBox);
    questions->setContentsMargins(0, 4, 0, 4);
    questions->setSpacing(8);
    reflect->addWidget(m_questionsBox);

    auto *commentaryCard = new Card(CardKind::Outlined, m_reflect);
    auto *cardBox = new QVBoxLayout(commentaryCard);
    cardBox->setContentsMargins(0, 4, 0, 4);
    // The title is left empty here, as refreshCommentaryRow() sets it along with the icon at every
    // redraw.
    m_commentaryRow = new ListTile(QStringLiteral("mic"), QString(),
                                   QStringLiteral("Your voice is kept with the photo and transcribed"), commentaryCard);
    m_commentaryRow->setObjectName(QStringLiteral("commentaryRow"));
    connect(m_commentaryRow, &ListTile::clicked, this, [this] { toggleCommentary(); });
    cardBox->addWidget(m_commentaryRow);
    reflect->addWidget(commentaryCard);
    column->addWidget(m_reflect);

    // The status of a running step.
    m_statusRow = new QWidget(content);
    m_statusRow->setObjectName(QStringLiteral("statusRow"));
    auto *statusBox = new QHBoxLayout(m_statusRow);
    statusBox->setContentsMargins(0, 16, 0, 0);
    statusBox->setSpacing(10);
    // This stretch and the one after the label centre the spinner and its text together.
    statusBox->addStretch(1);
    auto *spinner = new Spinner(16, m_statusRow);
    spinner->setStrokeWidth(2);
    statusBox->addWidget(spinner);
    m_statusLabel = plainLabel(QString(), m_statusRow);
    m_statusLabel->setObjectName(QStringLiteral("statusText"));
    setTextTone(m_statusLabel, TextTone::Secondary);
    statusBox->addWidget(m_statusLabel);
    statusBox->addStretch(1);
    column->addWidget(m_statusRow);
    // Takes up the spare height, so short content stays at the top.
    column->addStretch(1);

    return scrollingColumn(content);
}

// Runs at every redraw, status changes included, so it must not recreate anything that holds the
// person's input or is costly to replace. The medium's view and the answer fields are therefore
// rebuilt only on a change.
void MediaReflectionScreen::refreshContent() {
    const bool free = m_status.isEmpty();
    m_choose->setVisible(!m_media);
    for (QPushButton *button : m_pickButtons) button->setEnabled(free);
    m_reflect->setVisible(m_media.has_value());
    // Compares the contents with what was last shown, so the view is created once for a medium and
    // survives the redraws that follow.
    if (m_media && m_shownMedia != m_media) {
        m_shownMedia = m_media;
        clearLayout(m_mediaBox);
        const QString id = idText(m_media->value(QStringLiteral("id")));
        std::optional<QString> mediaId;
        // A reply without a usable id leaves mediaId unset, so the view gets no id and not an
        // empty one.
        if (!id.isEmpty()) mediaId = id;
        m_mediaBox->addWidget(new BequoraMediaView(textOf(*m_media, QStringLiteral("url")),
                                                   textOr(*m_media, QStringLiteral("kind"), QStringLiteral("image")),
                                                   260, mediaId));
    }
    m_noticeLabel->setText(m_notice.value_or(QString()));
    // The text is set even when the label is hidden, so an old notice cannot come back after a
    // reply without one.
    m_noticeLabel->setVisible(m_notice && !m_notice->isEmpty());
    m_matchLabel->setText(m_match.value_or(QString()));
    m_matchCard->setVisible(m_match && !m_match->isEmpty());
    m_whenWhere->setVisible(m_needsWhenWhere);
    m_update->setEnabled(free);
    // Without the flag each status change would throw away the typed answers.
    if (m_questionsChanged) rebuildQuestions();
    refreshCommentaryRow();
    m_statusLabel->setText(m_status);
    m_statusRow->setVisible(!free);
}

void MediaReflectionScreen::rebuildQuestions() {
    // Cleared here, so the redraws after this one leave the new fields alone until the next reply.
    m_questionsChanged = false;
    auto *box = static_cast<QVBoxLayout *>(m_questionsBox->layout());
    clearLayout(box);
    // The list holds plain pointers to the fields just cleared from the layout, so it must be
    // emptied together with them.
    m_answers.clear();
    for (const QString &question : m_questions) {
        auto *label = new SpacedLabel(question, kReflectionLineHeight, m_questionsBox);
        label->setObjectName(QStringLiteral("question"));
        setTextStyle(label, TextStyle::TitleMedium);
        box->addWidget(label);
        auto *answer = new GrowingTextEdit(2, 8, m_questionsBox);
        answer->setObjectName(QStringLiteral("answerField"));
        answer->setPlaceholderText(QStringLiteral("In your words\u2026"));
        // The question is a label of its own, so the field needs it as a name for screen readers.
        answer->setAccessibleName(question);
        box->addWidget(answer);
        box->addSpacing(8);
        // Appended in the order of m_questions, which is what saveReflection() relies on to pair
        // them.
        m_answers << answer;
    }
}

void MediaReflectionScreen::refreshCommentaryRow() {
    const ColorScheme &c = Theme::current();
    const bool recording = isRecording();
    QString title;
    QString iconName;
    // Tested first, so that re-recording over a commentary already held shows the stop icon and
    // not the check mark.
    if (recording) {
        title = QStringLiteral("Recording\u2026 tap to stop");
        iconName = QStringLiteral("stop");
    } else if (!m_commentary) {
        title = QStringLiteral("Or just talk about it");
        iconName = QStringLiteral("mic");
    } else {
        title = QStringLiteral("Your voice is attached \u2014 tap to re-record");
        iconName = QStringLiteral("check");
    }
    m_commentaryRow->setText(buttonText(title));
    m_commentaryRow->titleLabel()->setText(title);
    m_commentaryRow->leading()->setIconName(iconName);
    m_commentaryRow->setIconColor(recording ? c.error : c.primary);
    // Stays enabled while a recording runs, because this row is also what stops it; it is disabled
    // during a step and while the recorder is switching.
    m_commentaryRow->setEnabled(idle());
}
