/*
 * Shows a single memory from the copy handed to the constructor, which fills the app bar and then
 * builds the body once; parts the memory lacks add no widget. Media comes from a file on the
 * device if there is one, otherwise from a web address. Sharing and deleting are coroutines run
 * through m_state. Deleting goes in a fixed order: the question, the list's delete, then, only on
 * success, the media files and the closing of the page.
 */
#include "memories/screens/memory_detail_screen.h"

#include "core/failures.h"
#include "core/json_read.h"
#include "kit/widgets.h"
#include "memories/memory_list.h"
#include "memories/memory_media.h"
#include "memories/mood_scale.h"
#include "memories/screens/memory_card.h"
#include "platform/device/share_sheet.h"
#include "platform/ui/column.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/layouts.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_media_view.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QJsonDocument>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

// Fixed, so that month and day names stay English whatever language the device is set to, like the
// rest of the page's text.
QLocale detailLocale() { return QLocale(QLocale::English, QLocale::UnitedStates); }

// A map in its usual text form: braces around "key: value" pairs, comma-separated.
QString mapText(const JsonBody &map) {
    // Strings are written without quotes, nested objects go through this function again and arrays
    // fall to the last branch as JSON text. For example, a = 1 and b = an object with c = true
    // give "{a: 1, b: {c: true}}"; an empty map gives "{}".
    QStringList pairs;
    for (const auto &[key, value] : map.members()) {
        const QJsonValue v = value.toJsonValue();
        QString text;
        if (v.isString()) text = v.toString();
        else if (v.isDouble()) text = QString::number(v.toDouble());
        else if (v.isBool()) text = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        else if (v.isNull()) text = QStringLiteral("null");
        else if (v.isObject()) text = mapText(orderedObjectOf(value));
        else text = QString::fromUtf8(value.toJson());
        pairs << key + QStringLiteral(": ") + text;
    }
    return QLatin1Char('{') + pairs.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// The memory's own photo, kept on this device, scaled to the page's width.
class KeptPhoto : public QLabel {
public:
    // The image is read once and kept at full size, so each resize scales from the original and
    // quality is not lost step by step. A file that cannot be read leaves a null image, and the
    // label then asks for no height.
    KeptPhoto(const QString &path, QWidget *parent) : QLabel(parent) {
        setObjectName(QStringLiteral("memoryPhoto"));
        QImageReader reader(path);
        // Must be set before read(): it applies the orientation stored in the file, without which
        // many phone photos would lie on their side.
        reader.setAutoTransform(true);
        m_image = reader.read();
        setMinimumHeight(m_image.isNull() ? 0 : 120);
        setAlignment(Qt::AlignCenter);
    }
    bool hasHeightForWidth() const override { return !m_image.isNull(); }
    int heightForWidth(int w) const override {
        // The height that keeps the proportions, at most 360. A 4000 x 3000 photo gets 300 at
        // width 400; at width 800 it would need 600 and gets 360. Multiplying before dividing
        // matters, since 3000 / 4000 is 0 in whole numbers.
        return m_image.isNull() ? 0 : std::min(360, w * m_image.height() / std::max(1, m_image.width()));
    }
    const QImage &image() const { return m_image; }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QLabel::resizeEvent(event);
        // Fits the photo inside the label without stretching it. Where the height was capped the
        // photo is narrower than the label: 4000 x 3000 in 800 x 360 becomes 480 x 360, centred by
        // the alignment set above.
        if (!m_image.isNull())
            setPixmap(QPixmap::fromImage(m_image.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }

private:
    QImage m_image;
};

} // namespace

// Unlike MemoryCard::typeIcon(), an unlisted type gets "edit_note" here. The chip and the media
// card both use this one.
QString MemoryDetailScreen::typeIcon(const QString &type) {
    if (type == QLatin1String("voice")) return QStringLiteral("mic");
    if (type == QLatin1String("photo")) return QStringLiteral("camera_alt");
    if (type == QLatin1String("video")) return QStringLiteral("videocam");
    if (type == QLatin1String("doc")) return QStringLiteral("document_scanner");
    return QStringLiteral("edit_note");
}

QString MemoryDetailScreen::timeText(const QDateTime &time) {
    // In Qt's patterns "dddd" is the full weekday name, and "AP" makes "h" count in twelve hours:
    // 15:04 becomes "3:04 PM".
    return detailLocale().toString(time.toLocalTime(), QStringLiteral("dddd, MMMM d, yyyy h:mm AP"));
}

QString MemoryDetailScreen::shareText(const Memory &memory) {
    const QString body = memory.contentText ? *memory.contentText : QStringLiteral("A memory from Kestrune");
    return body + QStringLiteral("\n\n- From my Kestrune journal (") +
           detailLocale().toString(memory.createdAt.toLocalTime().date(), QStringLiteral("MMM d, yyyy")) +
           QLatin1Char(')');
}

MemoryDetailScreen::MemoryDetailScreen(Memory memory, QWidget *parent)
    : Page(QString(), parent), m_memory(std::move(memory)) {
    QToolButton *shareButton =
        appBar()->addIconAction(QStringLiteral("share"), QStringLiteral("Share"), [this] { share(); });
    shareButton->setObjectName(QStringLiteral("shareButton"));
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("memoryMenu"));
    m_menu->addAction(platform::ui::icon(QStringLiteral("edit")),
                      QStringLiteral("Edit")); // memories are not edited yet
    QAction *del = m_menu->addAction(platform::ui::icon(QStringLiteral("delete"), Theme::current().error),
                                     QStringLiteral("Delete"));
    connect(del, &QAction::triggered, this, [this] { remove(); });
    QToolButton *more = appBar()->addIconAction(QStringLiteral("more_vert"), QStringLiteral("More"),
                                                [this] { m_menu->popup(QCursor::pos()); });
    more->setObjectName(QStringLiteral("menuButton"));
    // Comes after m_memory is set, as buildBody() reads nothing else of the page; it is called
    // only here, so later changes to m_memory would not show.
    setBody(buildBody());
}

MemoryDetailScreen::~MemoryDetailScreen() = default;

QWidget *MemoryDetailScreen::buildBody() {
    const ColorScheme &c = Theme::current();
    auto *column = new QWidget;
    auto *box = new QVBoxLayout(column);
    box->setContentsMargins(pageMargins());
    box->setSpacing(Spacing::item);

    auto *top = new QHBoxLayout;
    auto *chip = new QLabel(m_memory.type.toUpper(), column);
    chip->setObjectName(QStringLiteral("typeChip"));
    chip->setTextFormat(Qt::PlainText);
    // The selector has to match the object name given above; renaming one without the other loses
    // the border.
    chip->setStyleSheet(
        QStringLiteral("QLabel#typeChip { border: 1px solid %1; border-radius: 8px; padding: 4px 10px; }")
            .arg(c.outlineVariant.name()));
    auto *chipIcon = new IconLabel(typeIcon(m_memory.type), 18, c.primary, column);
    chipIcon->setObjectName(QStringLiteral("typeIcon"));
    top->addWidget(chipIcon);
    top->addWidget(chip);
    top->addStretch(1);
    // Tests whether a score is there, not its value.
    if (m_memory.moodScore) {
        auto *emoji = new QLabel(mood_scale::emoji(*m_memory.moodScore), column);
        emoji->setObjectName(QStringLiteral("moodEmoji"));
        setEmojiFont(emoji);
        emoji->setStyleSheet(QStringLiteral("font-size: 28pt;"));
        top->addWidget(emoji);
        auto *label = new QLabel(mood_scale::label(*m_memory.moodScore), column);
        label->setObjectName(QStringLiteral("moodLabel"));
        top->addWidget(label);
    }
    box->addLayout(top);

    auto *when = new QLabel(timeText(m_memory.createdAt), column);
    when->setObjectName(QStringLiteral("memoryTime"));
    setTextTone(when, TextTone::Secondary);
    box->addWidget(when);
    if (m_memory.lifeStageAtCreation) {
        auto *stage = plainLabel(QStringLiteral("Life stage: ") + *m_memory.lifeStageAtCreation, column);
        stage->setObjectName(QStringLiteral("lifeStage"));
        box->addWidget(stage);
    }
    box->addWidget(makeDivider(column));

    if (m_memory.contentText && !m_memory.contentText->isEmpty()) {
        auto *text = plainLabel(*m_memory.contentText, column);
        text->setObjectName(QStringLiteral("memoryText"));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setStyleSheet(QStringLiteral("line-height: 160%;"));
        box->addWidget(text);
    }

    // The media: the memory's own kept file, or an address on the web.
    std::optional<QString> kept = memory_media::fileOf(m_memory.id);
    // The file kept under the memory's id comes first; only without one is the media address tried
    // as a file on this device.
    if (!kept) kept = memory_media::localFile(m_memory.mediaUrl);
    const bool onWeb = m_memory.mediaUrl && (m_memory.mediaUrl->startsWith(QLatin1String("https://")) ||
                                             m_memory.mediaUrl->startsWith(QLatin1String("http://")));
    if (kept || onWeb) {
        auto *card = new Card(CardKind::Filled, column);
        card->setObjectName(QStringLiteral("mediaCard"));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(16, 12, 16, 12);
        row->addWidget(new IconLabel(typeIcon(m_memory.type), 28, c.primary, card));
        auto *texts = new QVBoxLayout;
        auto *title = new QLabel(QStringLiteral("Media attached"), card);
        setTextStyle(title, TextStyle::TitleSmall, true);
        texts->addWidget(title);
        auto *type = new QLabel(m_memory.type, card);
        type->setTextFormat(Qt::PlainText);
        setTextTone(type, TextTone::Secondary);
        texts->addWidget(type);
        row->addLayout(texts, 1);
        row->addWidget(new IconLabel(QStringLiteral("play_circle"), 28, c.primary, card));
        box->addWidget(card);

        QWidget *media = nullptr;
        if (kept) {
            // The file itself decides, not the memory's type: whatever the image reader recognises
            // is shown as a photo, and the rest goes to the player, which is told whether the type
            // is "video".
            if (QImageReader(*kept).canRead()) media = new KeptPhoto(*kept, column);
            else media = PlayableMedia::ofKeptFile(*kept, m_memory.type == QLatin1String("video"), column);
        } else {
            // With no local file to look into, the type alone picks the kind: "photo" gives
            // "image", "video" stays "video" and "voice" gives "audio".
            const QString kind = m_memory.type == QLatin1String("photo")   ? QStringLiteral("image")
                                 : m_memory.type == QLatin1String("video") ? QStringLiteral("video")
                                                                           : QStringLiteral("audio");
            media = new BequoraMediaView(*m_memory.mediaUrl, kind, 220, std::nullopt, column);
        }
        // KeptPhoto has already named itself "memoryPhoto" and keeps that name; a view that comes
        // without one becomes "memoryMedia".
        media->setObjectName(media->objectName().isEmpty() ? QStringLiteral("memoryMedia") : media->objectName());
        box->addWidget(media);
    }

    if (m_memory.location) {
        auto *place = new QHBoxLayout;
        place->addWidget(new IconLabel(QStringLiteral("location_on"), 18, c.onSurfaceVariant, column));
        auto *name = plainLabel(*m_memory.location, column);
        name->setObjectName(QStringLiteral("memoryPlace"));
        place->addWidget(name, 1);
        box->addLayout(place);
    }
    if (!m_memory.tags.isEmpty()) box->addWidget(MemoryCard::tagChips(m_memory.tags, column));
    if (m_memory.metadataJson) {
        auto *toggle = makeButton(QStringLiteral("Metadata"), ButtonKind::Text, QStringLiteral("expand_more"), column);
        toggle->setObjectName(QStringLiteral("metadataToggle"));
        toggle->setCheckable(true);
        auto *text = plainLabel(mapText(*m_memory.metadataJson), column);
        text->setObjectName(QStringLiteral("metadataText"));
        // Matches the toggle, which starts unchecked; from then on the toggled signal alone shows
        // and hides the text.
        text->hide();
        connect(toggle, &QPushButton::toggled, text, &QWidget::setVisible);
        box->addWidget(toggle, 0, Qt::AlignLeft);
        box->addWidget(text);
    }
    box->addStretch(1);
    return scrollingColumn(column);
}

QCoro::Task<void> MemoryDetailScreen::share() {
    // The qualified name is needed: inside this class a plain shareText() means the static member,
    // which here makes the text for the sheet.
    QCoro::Task<void> sharing = platform::device::shareText(shareText(m_memory));
    return m_state.after(std::move(sharing), [] {});
}

namespace {

// The list's delete, its failure told as the person sees it.
QCoro::Task<void> deleteOnDevice(MemoryListNotifier &list, QString id) {
    // The id is taken by value, so the coroutine has its own copy while the delete is under way.
    // The failure is thrown again with wording fit to be shown, the cause added at its end.
    try {
        co_await list.deleteMemory(std::move(id));
    } catch (const std::exception &e) {
        throw AppFailure(QStringLiteral("The memory could not be deleted on this device: ") + failureText(e));
    }
}

} // namespace

QCoro::Task<void> MemoryDetailScreen::remove() {
    // The flag beside each label is the answer that button gives, read below with toBool().
    const QList<AlertButton> buttons{{QStringLiteral("Cancel"), false, ButtonKind::Text},
                                     {QStringLiteral("Delete"), true, ButtonKind::Filled}};
    QCoro::Task<QVariant> asking = showAlert(this, QStringLiteral("Delete Memory?"),
                                             QStringLiteral("This memory will be removed from your feed."), buttons);
    return m_state.after(std::move(asking), [this](const QVariant &answer) -> QCoro::Task<void> {
        // An empty answer converts to false too, so only an explicit "Delete" goes on.
        if (!answer.toBool()) co_return;
        // Copies for the steps below, so that neither the delete nor the clean-up has to read them
        // from the page while the memory is being removed.
        const QString id = m_memory.id;
        const std::optional<QString> media = m_memory.mediaUrl;
        // The page's action: a delete that fails on this device is said, and the page
        // stays with the memory, which is still stored (its media kept).
        QCoro::Task<bool> deleting = m_state.act(
            memoryListProvider, [id](MemoryListNotifier &list) { return deleteOnDevice(list, id); },
            [this, id, media] {
                // A file may lie under the media address or under the memory's id, the two places
                // buildBody() looks in, so both are cleared. pop() comes last because it closes
                // the page this step belongs to.
                memory_media::forget(media);
                memory_media::forgetFileOf(id);
                platform::ui::pop(this);
            });
        co_await deleting;
    });
}
