/*
 * Provides text dialogs that are awaited, a media box, a button that plays one stretch of a
 * recording, a quotation tile and a notice card. The recording path is lazy twice over: opening a
 * tile's drawer builds its SegmentPlayer, and the first press there loads the sound through
 * loadedPlayer, after which presses reuse the loaded player. SegmentPlayer draws its button and
 * text from a few fields in refresh(), so a change to those fields must be followed by that call.
 * A dialog that sends its text stays open, its button disabled, until the send reports success or
 * the user closes it.
 */
#include "family/screens/family_views.h"

#include "core/json_read.h"
#include "kit/widgets.h"
#include "platform/log/log.h"
#include "platform/media/media_player.h"
#include "platform/media/tick_source.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/spinner.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_media_view.h"

#include <QHBoxLayout>
#include <QJsonValue>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

using namespace platform::ui;

namespace {

// Nearest whole number, halves away from zero.
qint64 roundHalfAway(double value) { return qint64(std::llround(value)); }

// Gives nothing for a missing key, a null or a number sent as a string ("12.5"), while a real 0
// comes back as 0. The segment code depends on that difference: a start of 0 is shown as a time,
// no start is not.
std::optional<double> numberOf(const QJsonObject &record, const QString &key) {
    const QJsonValue v = record.value(key);
    if (!v.isDouble()) return std::nullopt;
    return v.toDouble();
}

// A player that has loaded `url`; none when it could not (the failure is logged).
// Addresses come from the service: only http and https are played.
QCoro::Task<std::unique_ptr<platform::media::MediaPlayer>> loadedPlayer(QString url) {
    std::unique_ptr<platform::media::MediaPlayer> player = platform::media::MediaPlayer::create();
    try {
        const QUrl address(url);
        if (address.scheme() != QLatin1String("http") && address.scheme() != QLatin1String("https"))
            throw platform::media::MediaFailure(QStringLiteral("Not a web address"));
        co_await player->load(address);
        co_return player;
    } catch (const std::exception &e) {
        qCWarning(lcApp, "A recording's segment could not be loaded: %s", e.what());
    }
    co_return std::unique_ptr<platform::media::MediaPlayer>();
}

} // namespace

// ---------------------------------------------------------------------------
// askText

QCoro::Task<std::optional<QString>> askText(QWidget *context, QString title, QString hint, QString initial,
                                            int maxLines, QString action) {
    // The texts are taken by value because the coroutine is suspended while the dialog is open,
    // when a caller's temporaries may be gone.
    TextInputOptions options;
    options.title = std::move(title);
    options.hint = std::move(hint);
    options.initial = std::move(initial);
    options.maxLines = maxLines;
    options.action = std::move(action);
    std::optional<QString> answer = co_await showTextInputDialog(context, std::move(options));
    // Cancelling gives nullopt, while confirming a blank field gives an empty string, so callers
    // can tell the two apart.
    if (!answer) co_return std::nullopt;
    const QString trimmed = answer->trimmed();
    co_return trimmed;
}

namespace {

// Both pointers are guarded because the dialog can be closed and destroyed while the send is
// running. The coroutine starts at once, so the button is already disabled when the click handler
// returns and a second click cannot send twice.
QCoro::Task<void> sendThenClose(QPointer<QWidget> dialog, QPointer<QPushButton> button,
                                std::function<QCoro::Task<bool>()> send) {
    button->setEnabled(false);
    const bool sent = co_await send();
    // Closed during the send: there is nothing left to pop or to enable again, whatever the
    // outcome was.
    if (!dialog) co_return;
    if (sent) {
        pop(dialog, QVariant(true));
        co_return;
    }
    if (button) button->setEnabled(true); // the text stays for another try
}

} // namespace

// A disabled button means a send is already under way, so the call does nothing. The button must
// also be non-null, since sendThenClose uses it before its first wait.
void sendFromDialog(QWidget *dialog, QPushButton *button, std::function<QCoro::Task<bool>()> send) {
    if (!dialog || !button || !button->isEnabled()) return;
    sendThenClose(dialog, button, std::move(send)); // not awaited: the dialog is awaited
}

QCoro::Task<void> askTextAndSend(QWidget *context, QString title, QString hint, int maxLines, QString action,
                                 std::function<QCoro::Task<bool>(QString)> send) {
    // The field and buttons of showTextInputDialog's dialog, whose action closes it at
    // once: here it closes only once the text was sent.
    auto *dialog = new AlertDialog(title);
    TextInputOptions options;
    options.hint = hint;
    options.maxLines = maxLines;
    const TextInputContent content = makeTextInputContent(options);
    // Copied out so that the click handler can read the field without holding the whole content
    // struct.
    const std::function<QString()> read = content.read;
    dialog->setContent(content.widget);
    dialog->setMinimumWidth(320);
    dialog->addAction(QStringLiteral("Cancel"), QVariant(), ButtonKind::Text);
    // The click handler needs the button that addButton returns only after the handler has been
    // built. Both share this slot, which is filled before the dialog is shown.
    auto button = std::make_shared<QPointer<QPushButton>>();
    *button = dialog->addButton(action, ButtonKind::Filled, [dialog, read, send, button] {
        const QString text = read().trimmed();
        // Blank text, including spaces alone, closes the dialog without calling send.
        if (text.isEmpty()) {
            pop(dialog);
            return;
        }
        sendFromDialog(dialog, *button, [send, text] { return send(text); });
    });
    // The result is dropped, so the caller learns only that the dialog has closed, not whether the
    // text was sent. After Cancel during a send, this can finish before the send does.
    const QVariant closed = co_await showDialog(context, dialog);
    Q_UNUSED(closed);
}

// ---------------------------------------------------------------------------
// mediaOrNothing

QWidget *mediaOrNothing(const std::optional<QJsonObject> &media, double height) {
    // Without a record or an address the result is an invisible zero-size widget instead of null,
    // so a caller can add it to a layout unconditionally. Neither result has a parent yet.
    const std::optional<QString> url = media ? optionalTextOf(*media, QStringLiteral("url")) : std::nullopt;
    if (!url) {
        auto *nothing = new QWidget;
        nothing->setObjectName(QStringLiteral("noMedia"));
        nothing->setFixedSize(0, 0);
        return nothing;
    }
    // The content type is consulted only when "kind" is missing or null; a kind with any other
    // value, even an empty string, rules it out.
    const QJsonValue kind = media->value(QStringLiteral("kind"));
    const std::optional<QString> type = kind.isNull() || kind.isUndefined()
                                            ? optionalTextOf(*media, QStringLiteral("content_type"))
                                            : optionalTextOf(*media, QStringLiteral("kind"));
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("mediaBox"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 8, 0, 8);
    column->addWidget(new BequoraMediaView(*url, mediaKindOf(type), height));
    return box;
}

// ---------------------------------------------------------------------------
// SegmentPlayer

SegmentPlayer::SegmentPlayer(QString url, std::optional<double> start, std::optional<double> end, QString label,
                             QWidget *parent)
    : QWidget(parent), m_url(std::move(url)), m_start(start), m_end(end), m_label(std::move(label)) {
    // No player is made here; the address is only stored until the first press.
    setObjectName(QStringLiteral("segmentPlayer"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("segmentButton"));
    m_button->setToolTip(plainToolTip(m_label));
    m_button->setIconSize(QSize(24, 24));
    m_button->setFixedSize(40, 40);
    setButtonKind(m_button, ButtonKind::Tonal);
    // A layout inside the button keeps the spinner centred on it, where refresh() removes the icon
    // while loading.
    auto *inButton = new QHBoxLayout(m_button);
    inButton->setContentsMargins(0, 0, 0, 0);
    m_spinner = new Spinner(18, m_button);
    m_spinner->setStrokeWidth(2);
    m_spinner->hide();
    inButton->addWidget(m_spinner, 0, Qt::AlignCenter);
    connect(m_button, &QToolButton::clicked, this, [this] { press(); });
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    row->addSpacing(8);

    m_text = plainLabel(m_label, this);
    m_text->setObjectName(QStringLiteral("segmentText"));
    setTextStyle(m_text, TextStyle::BodySmall);
    row->addWidget(m_text, 1);

    m_time = new QLabel(this);
    m_time->setObjectName(QStringLiteral("segmentStart"));
    setTextStyle(m_time, TextStyle::BodySmall);
    if (m_start) {
        m_time->setText(startText(*m_start));
        row->addWidget(m_time);
    } else {
        // The label has a parent but no place in the layout, so left visible it would be drawn
        // over the row's top left corner.
        m_time->hide();
    }
    refresh();
}

SegmentPlayer::~SegmentPlayer() {
    // The pending stop goes first, then the player.
    m_stop.reset();
    m_player.reset();
}

// Rounds before splitting, so 59.6 becomes 60 and reads "1:00", never "0:60". Minutes are not
// carried into hours: 3725 reads "62:05".
QString SegmentPlayer::startText(double seconds) {
    const qint64 whole = roundHalfAway(seconds);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

qint64 SegmentPlayer::seekMs(std::optional<double> start) { return start ? roundHalfAway(*start * 1000) : 0; }

// The wait from the start of playback to the pause, with 300 ms added: start 12.5 and end 15 give
// 2500 + 300 = 2800. A missing start counts as 0; without an end there is no timed stop and the
// recording plays on.
std::optional<qint64> SegmentPlayer::stopDelayMs(std::optional<double> start, std::optional<double> end) {
    if (!end) return std::nullopt;
    return roundHalfAway((*end - start.value_or(0)) * 1000) + 300;
}

bool SegmentPlayer::stopPending() const { return m_stop && m_stop->isActive(); }

QCoro::Task<void> SegmentPlayer::press() {
    if (m_busy) co_return;
    // Set only by a successful load, so after a failure the next press tries to load again.
    if (m_player) {
        playOrPause();
        co_return;
    }
    m_busy = true;
    refresh();
    // When the view goes away meanwhile, the player goes with the task.
    QCoro::Task<bool> loading =
        m_state.run(loadedPlayer(m_url), [this](std::unique_ptr<platform::media::MediaPlayer> &player) {
            if (player) {
                m_error.clear();
                // Connected before the move, which leaves the local pointer empty. The signal
                // keeps the icon right when playback starts or ends without a press.
                connect(player.get(), &platform::media::MediaPlayer::playingChanged, this, [this] { refresh(); });
                m_player = std::move(player);
            } else {
                m_error = QStringLiteral("Could not play this recording");
            }
            m_busy = false;
            refresh();
            // The press that loaded the recording also starts it, so no second press is needed.
            if (m_player) playOrPause();
        });
    co_await loading;
}

void SegmentPlayer::playOrPause() {
    // A pause is not a resume point: the next press seeks back to the segment's start. The stop
    // timer may still tick after a pause, which merely pauses again.
    if (m_player->isPlaying()) {
        m_player->pause();
        refresh();
        return;
    }
    m_player->seek(seekMs(m_start));
    m_player->play();
    m_stop.reset(); // a new playback replaces the stop still pending
    if (const std::optional<qint64> delay = stopDelayMs(m_start, m_end)) {
        m_stop = platform::media::TickSource::create();
        connect(m_stop.get(), &platform::media::TickSource::tick, this, [this] { stopSegment(); });
        // The timer counts elapsed time from play(), not the player's position.
        m_stop->start(std::chrono::milliseconds(*delay));
    }
    refresh();
}

void SegmentPlayer::stopSegment() {
    // Stopped rather than reset, because this runs inside the timer's own tick signal and
    // destroying the sender there would be unsafe.
    if (m_stop) m_stop->stop(); // one shot
    if (m_player) m_player->pause();
    refresh();
}

void SegmentPlayer::refresh() {
    m_button->setEnabled(!m_busy);
    m_spinner->setVisible(m_busy);
    if (m_busy) m_button->setIcon(QIcon());
    else if (m_player && m_player->isPlaying()) m_button->setIcon(icon(QStringLiteral("pause")));
    else m_button->setIcon(icon(QStringLiteral("record_voice_over")));
    // A load error takes the label's place and stays through a retry, until a load succeeds.
    m_text->setText(m_error.isEmpty() ? m_label : m_error);
}

// ---------------------------------------------------------------------------
// PassageTile

PassageTile::PassageTile(const QJsonObject &passage, const std::optional<QString> &label, double textScale,
                         QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("passageTile"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 6, 0, 6);
    outer->setSpacing(4);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_label = plainLabel(label.value_or(QStringLiteral("Your own words")), this);
    m_label->setObjectName(QStringLiteral("passageLabel"));
    setTextStyle(m_label, TextStyle::LabelSmall);
    setTextTone(m_label, TextTone::Primary);
    texts->addWidget(m_label);
    m_quote = plainLabel(QStringLiteral("\u201c%1\u201d").arg(quoteOf(passage)), this);
    m_quote->setObjectName(QStringLiteral("passageQuote"));
    // The large body style (16 px), scaled, in italics.
    m_quote->setStyleSheet(QStringLiteral("font-size: %1px; font-style: italic;").arg(qRound(16 * textScale)));
    texts->addWidget(m_quote);
    header->addLayout(texts, 1);
    outer->addLayout(header);

    const QJsonValue recording = passage.value(QStringLiteral("recording"));
    // Without a recording the tile is only label and quote: there is no expand button or drawer,
    // and the methods below check for that.
    if (!recording.isObject()) return;
    m_recording = recording.toObject();
    m_expand = makeIconButton(QStringLiteral("play_circle_outline"), QStringLiteral("Hear it in their own voice"),
                              false, this);
    m_expand->setObjectName(QStringLiteral("passageExpand"));
    m_expand->setCheckable(true);
    // The button's checked state drives the drawer. Clicks on the header toggle the button too, so
    // both routes end in setExpanded and cannot disagree.
    connect(m_expand, &QToolButton::toggled, this, [this](bool on) { setExpanded(on); });
    header->addWidget(m_expand, 0, Qt::AlignVCenter);
    m_label->setCursor(Qt::PointingHandCursor);
    m_quote->setCursor(Qt::PointingHandCursor);
    m_drawer = new QWidget(this);
    auto *drawer = new QVBoxLayout(m_drawer);
    drawer->setContentsMargins(0, 0, 0, 8);
    m_drawer->hide();
    outer->addWidget(m_drawer);
}

QString PassageTile::quoteOf(const QJsonObject &passage) {
    for (const char *key : {"text", "quote"}) {
        const QJsonValue v = passage.value(QLatin1String(key));
        // "text" wins over "quote" unless it is missing or null; an empty "text" still counts and
        // gives an empty quotation.
        if (!v.isUndefined() && !v.isNull()) return v.isString() ? v.toString() : asSent(v);
    }
    return {};
}

// isHidden() reports the drawer's own setting, so the answer holds even while the whole tile is
// off screen.
bool PassageTile::isExpanded() const { return m_drawer && !m_drawer->isHidden(); }

bool PassageTile::isOnHeader(const QPoint &at) const {
    // While closed the whole tile is the header; while open only the part above the drawer is.
    // With the drawer at y = 60, a click at 59 toggles and one at 60 does not.
    return m_expand && rect().contains(at) && at.y() < (isExpanded() ? m_drawer->y() : height());
}

void PassageTile::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && isOnHeader(event->position().toPoint())) {
        event->accept(); // so that the release comes here
        return;
    }
    QWidget::mousePressEvent(event);
}

void PassageTile::mouseReleaseEvent(QMouseEvent *event) {
    // Checked again on release, so pressing on the header and letting go elsewhere changes
    // nothing.
    if (event->button() == Qt::LeftButton && isOnHeader(event->position().toPoint())) {
        m_expand->toggle();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PassageTile::setExpanded(bool expanded) {
    if (!m_drawer) return;
    // Built on the first opening and kept, so closing and reopening does not load the recording
    // again. A start or end that is not a number is passed as absent.
    if (expanded && !m_player) {
        m_player = new SegmentPlayer(
            textOf(m_recording, QStringLiteral("url")), numberOf(m_recording, QStringLiteral("start")),
            numberOf(m_recording, QStringLiteral("end")), QStringLiteral("Hear it in their own voice"), m_drawer);
        m_drawer->layout()->addWidget(m_player);
    }
    m_drawer->setVisible(expanded);
}

// ---------------------------------------------------------------------------
// NotDiagnosticBanner

NotDiagnosticBanner::NotDiagnosticBanner(const QString &disclaimer, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("notDiagnosticBanner"));
    // The colours are written into style strings here, so the banner keeps those of the theme
    // current at its construction.
    const ColorScheme &c = Theme::current();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new Card(CardKind::Filled, this);
    card->setObjectName(QStringLiteral("notDiagnosticCard"));
    // The selector names this one frame, so the background and border rule does not spread to the
    // widgets inside; it must match the object name set above.
    card->setStyleSheet(QStringLiteral("QFrame#notDiagnosticCard { background: %1; border: none; }")
                            .arg(c.tertiaryContainer.name(QColor::HexArgb)));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    auto *mark = new IconLabel(QStringLiteral("health_and_safety"), 24, c.onTertiaryContainer, card);
    row->addWidget(mark, 0, Qt::AlignTop);
    m_text = plainLabel(disclaimer, card);
    m_text->setObjectName(QStringLiteral("disclaimer"));
    setTextStyle(m_text, TextStyle::Body);
    m_text->setStyleSheet(QStringLiteral("color: %1;").arg(c.onTertiaryContainer.name(QColor::HexArgb)));
    row->addWidget(m_text, 1, Qt::AlignTop);
    outer->addWidget(card);
}
