/*
 * A form that gathers one memory (text, a picked file or a recording, mood, place and tags) and
 * saves it. The controls write into members, and refresh() redraws the media parts, the text
 * field's look and the buttons from them. Recording and picking run as tasks whose callbacks
 * change the members once the result is there. save() is one coroutine with a fixed order: stop a
 * running recording, settle on one medium, collect the fields, store the media, create the memory,
 * attach the media by the new id and leave the page.
 */
#include "memories/screens/new_memory_screen.h"

#include "core/failures.h"
#include "core/voice_recorder.h"
#include "kit/feedback.h"
#include "kit/widgets.h"
#include "memories/enrichment_service.h"
#include "memories/memory_list.h"
#include "memories/memory_media.h"
#include "memories/screens/mood_selector.h"
#include "memories/screens/tag_input.h"
#include "platform/http/json_body.h"
#include "platform/log/log.h"
#include "platform/media/media_picker.h"
#include "platform/ui/buttons.h"
#include "platform/ui/column.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace platform::ui;
using platform::media::MediaPicker;
using platform::media::PickedFile;
using platform::media::PickSource;

namespace {

// What changes in the shared text field with the memory type: the placeholder and the height,
// counted in text lines. refresh() turns the lines into pixels.
struct FieldLook {
    QString hint;
    int lines;
};

FieldLook fieldLookOf(const QString &type) {
    if (type == QLatin1String("voice")) return {QStringLiteral("Add notes about this voice memory..."), 4};
    if (type == QLatin1String("photo")) return {QStringLiteral("Describe this photo..."), 4};
    if (type == QLatin1String("video")) return {QStringLiteral("Caption this video..."), 3};
    if (type == QLatin1String("doc")) return {QStringLiteral("Notes about this document..."), 4};
    // Reached by "text" and by any type not named above.
    return {QStringLiteral("Write about this memory..."), 8};
}

QLabel *heading(const QString &text, QWidget *parent) {
    auto *label = sectionHeading(text, {}, parent);
    return label;
}

} // namespace

// The order here is the order of the tabs: buildBody adds them from this list, and selectType uses
// the tab's index to look up the type. The type strings are also compared in fieldLookOf, refresh
// and pick and sent with the memory, so a change to one has to be made there too.
const QList<NewMemoryScreen::TabEntry> &NewMemoryScreen::tabEntries() {
    static const QList<TabEntry> entries{
        {QStringLiteral("text"), QStringLiteral("edit_note"), QStringLiteral("Text")},
        {QStringLiteral("voice"), QStringLiteral("mic"), QStringLiteral("Voice")},
        {QStringLiteral("photo"), QStringLiteral("camera_alt"), QStringLiteral("Photo")},
        {QStringLiteral("video"), QStringLiteral("videocam"), QStringLiteral("Video")},
        {QStringLiteral("doc"), QStringLiteral("document_scanner"), QStringLiteral("Doc")},
    };
    return entries;
}

// Minutes and seconds with two digits each: 75 gives "01:15". Minutes do not roll over into hours,
// so 3661 gives "61:01", and a negative count shows as "00:00".
QString NewMemoryScreen::clockText(int seconds) {
    const int s = std::max(0, seconds);
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

NewMemoryScreen::NewMemoryScreen(std::optional<QString> prompt, QWidget *parent)
    : Page(QStringLiteral("New Memory"), parent), m_prompt(std::move(prompt)),
      m_recorder(std::make_unique<VoiceRecorder>()) {
    m_save = new BusyButton(QStringLiteral("Save"), ButtonKind::Filled, this);
    m_save->setObjectName(QStringLiteral("saveMemoryButton"));
    m_save->setFixedHeight(36);
    m_save->setMinimumWidth(80);
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    appBar()->addActionWidget(m_save);

    m_clockTimer.setInterval(1000);
    connect(&m_clockTimer, &QTimer::timeout, this, [this] {
        // The length of a recording is the number of ticks of this timer. It stays in m_seconds
        // after the stop, where the "Recording saved" note reads it.
        ++m_seconds;
        refresh();
    });
    // buildBody reads m_prompt and creates the widgets that refresh() touches, so the prompt is
    // set before it and refresh() comes after it.
    setBody(buildBody());
    refresh();
    // While a save runs the memory is on its way; it is not thrown away then. A tag typed
    // but not yet added is no part of it: it asks as any typing does.
    setLeaveGuard(this, {[this] {
                             return !m_saving && (holdsText(m_text) || holdsText(m_location) || !m_tags.isEmpty() ||
                                                  m_picked || m_recorded || m_recording);
                         },
                         QStringLiteral("Discard this memory?"),
                         QStringLiteral("It has not been saved."),
                         {m_text, m_location}});
}

NewMemoryScreen::~NewMemoryScreen() {
    // A recording never outlives the page: the clock stops and the recorder's dispose
    // (in its destructor) ends the recording and removes its folder.
    m_clockTimer.stop();
}

// The tabs stay above the scrolling part. The media parts of all types are built once and stay in
// the column; refresh() shows the one that fits the tab. Changing tabs therefore loses nothing
// that was picked, recorded or typed.
QWidget *NewMemoryScreen::buildBody() {
    const ColorScheme &c = Theme::current();
    auto *page = new QWidget;
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_tabs = new QTabBar(page);
    m_tabs->setObjectName(QStringLiteral("memoryTypeTabs"));
    m_tabs->setExpanding(false);
    m_tabs->setUsesScrollButtons(true);
    for (const TabEntry &entry : tabEntries()) m_tabs->addTab(platform::ui::icon(entry.icon), entry.label);
    // Connected after the tabs are added: the first addTab already makes a tab current, and
    // selectType would then call refresh() before the widgets below exist.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) { selectType(index); });
    outer->addWidget(m_tabs, 0, Qt::AlignLeft);

    auto *column = new QWidget;
    auto *box = new QVBoxLayout(column);
    box->setContentsMargins(pageMargins());
    box->setSpacing(Spacing::item);

    if (m_prompt) {
        auto *banner = new Card(CardKind::Filled, column);
        banner->setObjectName(QStringLiteral("promptBanner"));
        banner->setStyleSheet(QStringLiteral("background: %1;").arg(c.secondaryContainer.name(QColor::HexArgb)));
        auto *row = new QHBoxLayout(banner);
        row->setContentsMargins(16, 12, 16, 12);
        row->addWidget(new IconLabel(QStringLiteral("auto_awesome"), 20, c.onSecondaryContainer, banner), 0,
                       Qt::AlignTop);
        auto *text = plainLabel(*m_prompt, banner);
        text->setObjectName(QStringLiteral("promptText"));
        setTextStyle(text, TextStyle::BodyLarge);
        QFont italic = text->font();
        italic.setItalic(true);
        text->setFont(italic);
        row->addWidget(text, 1);
        box->addWidget(banner);
        m_banner = banner;
    }

    // The builders return widgets without a parent; adding them to the column's layout makes the
    // column their parent and owner.
    box->addWidget(m_recorderCard = buildRecorderCard());
    box->addWidget(m_photoArea = buildPickArea(false));
    box->addWidget(m_videoArea = buildPickArea(true));
    box->addWidget(m_docCard = buildDocCard());

    m_text = new QPlainTextEdit(column);
    m_text->setObjectName(QStringLiteral("memoryText"));
    // The Tab key moves on to the mood boxes instead of typing a tab character into the text.
    m_text->setTabChangesFocus(true);
    box->addWidget(m_text);

    box->addWidget(heading(QStringLiteral("How are you feeling?"), column));
    m_moodSelector = new MoodSelector(std::nullopt, column);
    // The selector only reports a choice. The page stores it for save() and hands it back, which
    // is what moves the highlight. Choosing the same mood again keeps it.
    connect(m_moodSelector, &MoodSelector::moodChosen, this, [this](int score) {
        m_mood = score;
        m_moodSelector->setSelected(score);
    });
    box->addWidget(m_moodSelector);

    auto *locationRow = new QWidget(column);
    auto *locationBox = new QHBoxLayout(locationRow);
    locationBox->setContentsMargins(0, 0, 0, 0);
    locationBox->addWidget(new IconLabel(QStringLiteral("location_on"), 20, c.onSurfaceVariant, locationRow));
    m_location = new QLineEdit(locationRow);
    m_location->setObjectName(QStringLiteral("locationField"));
    m_location->setPlaceholderText(QStringLiteral("Location (optional)"));
    m_location->setAccessibleName(QStringLiteral("Location (optional)"));
    locationBox->addWidget(m_location, 1);
    box->addWidget(locationRow);

    box->addWidget(heading(QStringLiteral("Tags"), column));
    m_tagInput = new TagInput({}, column);
    // As with the mood, the page holds the list and hands it back to the input. m_tags is what
    // save() and the leave guard read.
    connect(m_tagInput, &TagInput::tagsChanged, this, [this](const QStringList &next) {
        m_tags = next;
        m_tagInput->setTags(next);
    });
    box->addWidget(m_tagInput);
    box->addStretch(1);

    outer->addWidget(scrollingColumn(column), 1);
    return page;
}

// One button both starts and stops. Its text, icon and colours, the clock and the saved note are
// not settled here but in refresh(), which has to run before the card is shown.
QWidget *NewMemoryScreen::buildRecorderCard() {
    const ColorScheme &c = Theme::current();
    auto *card = new Card(CardKind::Outlined);
    card->setObjectName(QStringLiteral("recorderCard"));
    auto *box = new QVBoxLayout(card);
    box->setContentsMargins(16, 16, 16, 16);
    box->setSpacing(8);
    m_micIcon = new IconLabel(QStringLiteral("mic"), 48, c.primary, card);
    box->addWidget(m_micIcon, 0, Qt::AlignHCenter);
    m_clock = new QLabel(card);
    m_clock->setObjectName(QStringLiteral("recordingClock"));
    setTextStyle(m_clock, TextStyle::HeadlineMedium);
    QFont tabular = m_clock->font();
    tabular.setStyleHint(QFont::Monospace);
    // Digits of equal width keep the centred clock from shifting as the seconds change.
    tabular.setFamilies({QStringLiteral("monospace")});
    m_clock->setFont(tabular);
    box->addWidget(m_clock, 0, Qt::AlignHCenter);
    m_savedNote = new QLabel(card);
    m_savedNote->setObjectName(QStringLiteral("recordingSaved"));
    m_savedNote->setTextFormat(Qt::PlainText);
    box->addWidget(m_savedNote, 0, Qt::AlignHCenter);
    m_record =
        makeButton(QStringLiteral("Start Recording"), ButtonKind::Tonal, QStringLiteral("fiber_manual_record"), card);
    m_record->setObjectName(QStringLiteral("recordButton"));
    connect(m_record, &QPushButton::clicked, this, [this] { toggleRecording(); });
    box->addWidget(m_record, 0, Qt::AlignHCenter);
    return card;
}

// Called once for photos and once for videos. Each call appends one entry to m_pickButtons,
// m_pickedCards and m_pickedNames, so the same index means the same area in all three, as
// refresh() expects. The inner object names are alike in both areas; a search for "cameraButton"
// has to start from "photoInput" or "videoInput".
QWidget *NewMemoryScreen::buildPickArea(bool video) {
    auto *area = new QWidget;
    area->setObjectName(video ? QStringLiteral("videoInput") : QStringLiteral("photoInput"));
    auto *box = new QVBoxLayout(area);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);

    auto *buttons = new QWidget(area);
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    QPushButton *camera = makeButton(video ? QStringLiteral("Record") : QStringLiteral("Camera"), ButtonKind::Outlined,
                                     video ? QStringLiteral("videocam") : QStringLiteral("camera_alt"), buttons);
    camera->setObjectName(QStringLiteral("cameraButton"));
    QPushButton *gallery =
        makeButton(QStringLiteral("Gallery"), ButtonKind::Outlined,
                   video ? QStringLiteral("video_library") : QStringLiteral("photo_library"), buttons);
    gallery->setObjectName(QStringLiteral("galleryButton"));
    // pick() goes by m_type and not by this area's video flag. The two agree because an area is
    // visible only while its own type is chosen.
    connect(camera, &QPushButton::clicked, this, [this] { pick(PickSource::camera); });
    connect(gallery, &QPushButton::clicked, this, [this] { pick(PickSource::gallery); });
    row->addWidget(camera, 1);
    row->addWidget(gallery, 1);
    box->addWidget(buttons);
    m_pickButtons << buttons;

    auto *picked = new Card(CardKind::Outlined, area);
    picked->setObjectName(QStringLiteral("pickedFileCard"));
    auto *pickedRow = new QHBoxLayout(picked);
    pickedRow->setContentsMargins(12, 8, 8, 8);
    pickedRow->addWidget(new IconLabel(video ? QStringLiteral("video_file") : QStringLiteral("image"), 24, {}, picked));
    auto *name = new QLabel(picked);
    name->setObjectName(QStringLiteral("pickedFileName"));
    name->setTextFormat(Qt::PlainText);
    // A long file name may not widen the page: the label takes the width that is left, and
    // refresh() shortens the text to it.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pickedRow->addWidget(name, 1);
    QToolButton *close = makeIconButton(QStringLiteral("close"), QStringLiteral("Remove"), false, picked);
    close->setObjectName(QStringLiteral("forgetFileButton"));
    connect(close, &QToolButton::clicked, this, [this] { forgetPickedFile(); });
    pickedRow->addWidget(close);
    box->addWidget(picked);
    m_pickedCards << picked;
    m_pickedNames << name;

    if (video) {
        // The same limit as the 180 seconds that pick() hands to the video picker.
        auto *note = new QLabel(QStringLiteral("Max 3 minutes"), area);
        setTextStyle(note, TextStyle::BodySmall);
        setTextTone(note, TextTone::Secondary);
        box->addWidget(note);
    }
    return area;
}

QWidget *NewMemoryScreen::buildDocCard() {
    const ColorScheme &c = Theme::current();
    auto *card = new Card(CardKind::Outlined);
    card->setObjectName(QStringLiteral("docCard"));
    auto *box = new QVBoxLayout(card);
    box->setContentsMargins(16, 16, 16, 16);
    box->addWidget(new IconLabel(QStringLiteral("document_scanner"), 48, c.primary, card), 0, Qt::AlignHCenter);
    QPushButton *scan =
        makeButton(QStringLiteral("Scan Document"), ButtonKind::Tonal, QStringLiteral("camera_alt"), card);
    scan->setObjectName(QStringLiteral("scanButton"));
    // The camera source goes to the same picking step, which picks for photos and videos
    // only: a document memory holds its notes.
    connect(scan, &QPushButton::clicked, this, [this] { pick(PickSource::camera); });
    box->addWidget(scan, 0, Qt::AlignHCenter);
    return card;
}

void NewMemoryScreen::selectType(int index) {
    // QTabBar reports -1 when no tab is current.
    if (index < 0 || index >= tabEntries().size()) return;
    m_type = tabEntries().at(index).type;
    refresh();
}

// Only reads the state and sets the widgets from it, so it can be called after any change, and
// again without harm. A change to m_type, m_picked, m_recording, m_recorded, m_seconds or m_saving
// shows up only once this has run.
void NewMemoryScreen::refresh() {
    const ColorScheme &c = Theme::current();
    m_recorderCard->setVisible(m_type == QLatin1String("voice"));
    m_photoArea->setVisible(m_type == QLatin1String("photo"));
    m_videoArea->setVisible(m_type == QLatin1String("video"));
    m_docCard->setVisible(m_type == QLatin1String("doc"));
    // There is one m_picked for both areas. The hidden area is updated too, so a picked photo also
    // shows as the picked file under the video tab.
    for (int i = 0; i < m_pickButtons.size(); ++i) {
        m_pickButtons[i]->setVisible(!m_picked);
        m_pickedCards[i]->setVisible(m_picked.has_value());
        if (m_picked) {
            // A file without a name of its own goes by the last part of its path: "/tmp/a/cat.jpg"
            // shows as "cat.jpg".
            const QString name = m_picked->name.isEmpty() ? QFileInfo(m_picked->path).fileName() : m_picked->name;
            // The name is shortened to the label's width at this moment, but never to less than 40
            // pixels. The tool tip and the "fullName" property keep it whole.
            m_pickedNames[i]->setText(m_pickedNames[i]->fontMetrics().elidedText(
                name, Qt::ElideRight, std::max(40, m_pickedNames[i]->width())));
            m_pickedNames[i]->setToolTip(plainToolTip(name));
            m_pickedNames[i]->setProperty("fullName", name);
        }
    }
    const FieldLook look = fieldLookOf(m_type);
    m_text->setPlaceholderText(look.hint);
    // With a line spacing of 17 pixels, the 8 lines of a text memory give 8 * 17 + 16 = 152
    // pixels.
    m_text->setFixedHeight(m_text->fontMetrics().lineSpacing() * look.lines + 16);

    m_micIcon->setIconName(m_recording ? QStringLiteral("graphic_eq") : QStringLiteral("mic"));
    m_micIcon->setColor(m_recording ? c.error : c.primary);
    m_clock->setVisible(m_recording);
    m_clock->setText(clockText(m_seconds));
    m_savedNote->setVisible(!m_recording && m_recorded);
    m_savedNote->setText(QStringLiteral("\u2705 Recording saved (") + clockText(m_seconds) + QLatin1Char(')'));
    // A running recording is asked for first: while re-recording, the earlier recording is still
    // in m_recorded, and the button must offer to stop.
    m_record->setText(m_recording  ? QStringLiteral("Stop Recording")
                      : m_recorded ? QStringLiteral("Re-record")
                                   : QStringLiteral("Start Recording"));
    m_record->setIcon(platform::ui::icon(m_recording ? QStringLiteral("stop") : QStringLiteral("fiber_manual_record"),
                                         m_recording ? c.onError : c.error));
    setButtonKind(m_record, m_recording ? ButtonKind::Filled : ButtonKind::Tonal);
    // The empty style sheet takes the error colours off again once the recording has ended.
    m_record->setStyleSheet(m_recording ? QStringLiteral("QPushButton { background: %1; color: %2; }")
                                              .arg(c.error.name(QColor::HexArgb), c.onError.name(QColor::HexArgb))
                                        : QString());
    m_save->setBusy(m_saving);
}

// m_recording changes only in the callbacks, when the recorder has answered, so the page does not
// show a recording that never started.
QCoro::Task<bool> NewMemoryScreen::toggleRecording() {
    if (m_recording) {
        // Stopped before the recorder is asked, so that the wait for its answer is not counted in
        // the length.
        m_clockTimer.stop();
        return m_state.run(m_recorder->stop(), [this](std::optional<UploadBlob> recorded) {
            m_recording = false;
            // A stop that yields nothing empties m_recorded as well, and the button goes back to
            // "Start Recording".
            m_recorded = std::move(recorded);
            refresh();
        });
    }
    return m_state.run(m_recorder->start(), [this](bool started) {
        // A refused start changes nothing: m_seconds is reset only below, so an earlier recording
        // keeps its file and its length.
        if (!started) {
            showSnackBar(this, m_recorder->startRefusal(QStringLiteral("Microphone permission required")));
            return;
        }
        m_recording = true;
        m_seconds = 0;
        m_clockTimer.start();
        refresh();
    });
}

QCoro::Task<bool> NewMemoryScreen::pick(PickSource source) {
    // The lambda captures nothing and takes its values as parameters on purpose. Parameters are
    // copied into the coroutine's frame, while captures would be gone with the temporary lambda at
    // the end of this statement, before the picker answers.
    QCoro::Task<std::optional<PickedFile>> picking = [](QString type,
                                                        PickSource from) -> QCoro::Task<std::optional<PickedFile>> {
        if (type == QLatin1String("photo")) co_return co_await MediaPicker::instance().pickImage(from);
        if (type == QLatin1String("video"))
            co_return co_await MediaPicker::instance().pickVideo(from, std::chrono::seconds(180));
        // Other types have no picker; the empty result leaves the page as it was.
        co_return std::nullopt;
    }(m_type, source);
    // The type is the one at the time of the click. If the person changes from Photo to Text while
    // the picker is open, the file still counts as a photo.
    return m_state.run(std::move(picking), [this, type = m_type](std::optional<PickedFile> picked) {
        if (!picked) return; // cancelled: the earlier file stays
        m_picked = std::move(picked);
        m_pickedType = type;
        refresh();
    });
}

void NewMemoryScreen::forgetPickedFile() {
    // m_pickedType may stay behind: save() uses it only when the picked file is the medium.
    m_picked.reset();
    refresh();
}

// Stores the chosen medium on the device and returns the reference that attach() or forget() takes
// later; empty when there is no medium.
QCoro::Task<QString> NewMemoryScreen::keptMedia(Medium medium) const {
    if (medium == Medium::picked && m_picked) {
        // A picked file comes either with its bytes or as a path. With bytes, the ending is taken
        // from the name, so "cat.jpg" is stored with ".jpg", and a name without an ending adds
        // none.
        if (m_picked->content) {
            const QString suffix = QFileInfo(m_picked->name).suffix();
            co_return memory_media::keepBytes(*m_picked->content,
                                              suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
        }
        co_return memory_media::keepFile(m_picked->path);
    }
    if (medium == Medium::recording && m_recorded)
        co_return memory_media::keepBytes(m_recorded->bytes(), QStringLiteral(".m4a"));
    co_return QString();
}

// Returns true once the memory exists, even if the page has closed meanwhile, and false when
// nothing was saved.
QCoro::Task<bool> NewMemoryScreen::save() {
    // m_saving stays set across all the waits below, so a second click cannot create a second
    // memory.
    if (m_saving) co_return false;
    // The page can be destroyed during a wait. After a co_await, self has to be checked before the
    // page is touched again.
    const QPointer<NewMemoryScreen> self(this);
    // Each way out that leaves the page open gives the button back.
    const auto stayOpen = [this] {
        m_saving = false;
        refresh();
        return false;
    };
    // A mood, a place or tags alone are not enough. A running recording does count, since it is
    // stopped and kept below.
    if (m_text->toPlainText().isEmpty() && !m_picked && !m_recorded && !m_recording) {
        showSnackBar(this, QStringLiteral("Please add some content"));
        co_return false;
    }
    m_saving = true;
    refresh();

    // A recording still running is part of what is saved: it is stopped and kept.
    if (m_recording) {
        m_clockTimer.stop();
        std::optional<UploadBlob> recorded;
        try {
            QCoro::Task<std::optional<UploadBlob>> stopping = m_recorder->stop();
            recorded = co_await stopping;
        } catch (const std::exception &e) {
            if (!self) co_return false;
            // Still recording: nothing is saved without it.
            m_clockTimer.start();
            showFailure(this, QStringLiteral("The recording could not be stopped: ") + failureText(e));
            co_return stayOpen();
        }
        if (!self) co_return false;
        m_recording = false;
        m_recorded = std::move(recorded);
        refresh();
        // The save ends here even if there is text. The recording is over by now, so pressing Save
        // again goes on without it.
        if (!m_recorded) {
            showSnackBar(this, QStringLiteral("Nothing was recorded."));
            co_return stayOpen();
        }
    }

    // One memory holds one medium: with a picked file and a recording, the person says
    // which one it keeps; nothing is dropped without their word.
    Medium medium = m_picked ? Medium::picked : m_recorded ? Medium::recording : Medium::none;
    if (m_picked && m_recorded) {
        const QString name = m_picked->name.isEmpty() ? QFileInfo(m_picked->path).fileName() : m_picked->name;
        const QList<AlertButton> buttons{
            {QStringLiteral("Cancel"), QVariant(), ButtonKind::Text},
            {QStringLiteral("Keep the recording"), QStringLiteral("recording"), ButtonKind::Text},
            {QStringLiteral("Keep the file"), QStringLiteral("picked"), ButtonKind::Filled}};
        QCoro::Task<QVariant> asking =
            showAlert(this, QStringLiteral("Keep which one?"),
                      QStringLiteral("A memory holds one photo, video or recording. This one has the file \"") + name +
                          QStringLiteral("\" and a recording: which should it keep?"),
                      buttons);
        const QVariant answer = co_await asking;
        if (!self) co_return false;
        // Any other answer, such as the empty value of Cancel, ends the save in the last branch.
        if (answer == QVariant(QStringLiteral("recording"))) medium = Medium::recording;
        else if (answer == QVariant(QStringLiteral("picked"))) medium = Medium::picked;
        else co_return stayOpen(); // both stay on the page
    }

    // From here the fields are copied into locals, after the last question to the person, so what
    // is created does not depend on later typing.
    const QString text = m_text->toPlainText();
    QStringList tags = m_tags;
    // Suggestions go behind the person's own tags, without exact repeats: "home" with the
    // suggestions "home" and "work" gives "home", "work". They go into the local copy only, so a
    // failed save leaves the tags on the page unchanged.
    if (!text.isEmpty())
        for (const QString &suggested : EnrichmentService::suggestTags(text))
            if (!tags.contains(suggested)) tags << suggested;

    // The memory's type is the medium it keeps, whichever tab shows: a recording is a
    // voice memory, a picked file the photo or video it was picked as. Without a medium
    // it is the tab's (a text, a document's notes).
    QString type = m_type;
    if (medium == Medium::recording) type = QStringLiteral("voice");
    else if (medium == Medium::picked) type = m_pickedType;

    // The service learns only that the memory has media; the file stays on this device,
    // where the memory finds it by its id.
    JsonBody memory{{"type", type}};
    // The optional keys are put in only when there is a value; a missing key means that nothing
    // was given.
    if (!text.isEmpty()) memory.insert("content_text", text);
    if (medium != Medium::none) memory.insert("media_url", QStringLiteral("pending_upload"));
    if (!m_location->text().isEmpty()) memory.insert("location", m_location->text());
    if (!tags.isEmpty()) memory.insert("tags", QJsonArray::fromStringList(tags));
    if (m_mood) memory.insert("mood_score", *m_mood);

    QString media;
    std::optional<Memory> created;
    QString notice;
    // The media is stored first: if that fails, no memory has been created yet. MemoryNotKeptHere
    // must not end up in the general handler, which deletes the media and reports the save as
    // failed.
    try {
        QCoro::Task<QString> keeping = keptMedia(medium);
        media = co_await keeping;
        const auto list = readClient(memoryListProvider);
        QCoro::Task<Memory> creating = list->createMemory(std::move(memory));
        created = co_await creating;
        if (!created->synced)
            notice = QStringLiteral("Memory kept on this device only: it could not be sent to the service.");
    } catch (const MemoryNotKeptHere &e) {
        // The service holds the memory: it is not lost, and saving again would make a
        // second one. Its media stays with it.
        created = e.memory;
        notice = QStringLiteral("The memory was saved, but this device could not keep its copy: ") +
                 QString::fromStdString(e.what());
    } catch (const std::exception &e) {
        // Not kept anywhere: said as a failure, and the page keeps what was entered.
        memory_media::forget(media.isEmpty() ? std::nullopt : std::optional<QString>(media));
        if (!self) co_return false;
        showFailure(this, QStringLiteral("The memory could not be saved: ") + failureText(e));
        co_return stayOpen();
    }
    if (!media.isEmpty()) {
        try {
            // Possible only now, as it needs the id of the created memory. created is set on each
            // path that gets here: by the creation or from MemoryNotKeptHere, while the general
            // handler returns. A failure here does not undo the memory; it only replaces the
            // notice.
            memory_media::attach(media, created->id);
        } catch (const std::exception &e) {
            qCWarning(lcApp, "A new memory's media could not be kept with it: %s", e.what());
            notice = QStringLiteral("The memory was saved without its media: ") + failureText(e);
        }
    }
    if (!self) co_return true;
    // Looked up before the pop, while the page is still inside its navigator, and held by a
    // QPointer in case the navigator goes away too.
    QPointer<Navigator> navigator(Navigator::of(this));
    platform::ui::pop(this, QVariant(true));
    // Said on the page below, which stays.
    if (navigator && !notice.isEmpty()) showSnackBar(navigator, notice);
    // The pop may already have deleted the page; if it still exists, its Save button is released.
    if (self) stayOpen();
    co_return true;
}
