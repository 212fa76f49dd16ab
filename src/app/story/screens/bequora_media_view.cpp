/*
 * Shows one story medium as a widget: a photo fetched and painted in place, or a player row that
 * creates its player on a press of play. BequoraMediaView picks one of the two by kind.
 * NetworkImage goes once from Loading to Loaded or Failed, and painting follows that state. In
 * PlayableMedia a press goes to togglePlay(), which loads into m_pending, moves the player to
 * m_player, connects it with attach() and starts it; the player's signals then lead to refresh(),
 * which sets the row from the current state.
 */
#include "story/screens/bequora_media_view.h"

#include "keys/screens/verified_original_badge.h"
#include "platform/http/http_client.h"
#include "platform/media/media_module.h"
#include "platform/media/media_player.h"
#include "platform/ui/icons.h"
#include "platform/ui/spinner.h"
#include "platform/ui/theme.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace platform::ui;
using platform::media::MediaPlayer;

namespace {

constexpr qreal kCornerRadius = 12;

// One network manager for every photo, deleted as the application object goes (its
// connection thread with it).
QNetworkAccessManager *imageNetwork() {
    // The QPointer turns null when the manager is deleted, so a later call makes a new one instead
    // of returning a dangling pointer.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager;
        platform::http::deleteAtApplicationEnd(manager);
    }
    return manager;
}

QPainterPath roundedShape(const QRect &rect) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), kCornerRadius, kCornerRadius);
    return path;
}

// `image` scaled to cover `target` (cut to it, centred).
void drawCovering(QPainter &p, const QRect &target, const QImage &image) {
    // A target of 0 by 0 would make the scaled size 0 as well, and the source rectangle below
    // divides by it.
    if (image.isNull() || target.isEmpty()) return;
    // Works out the covering size, centres the target in it and converts back to image pixels. A
    // 400x200 image on a 100x100 target scales to 200x100; the source is then x = (200 - 100) / 2
    // * 400 / 200 = 100, y = 0, 200 wide and 200 high: the middle half of the image.
    const QSizeF scaled = QSizeF(image.size()).scaled(QSizeF(target.size()), Qt::KeepAspectRatioByExpanding);
    const QRectF source((scaled.width() - target.width()) / 2 * image.width() / scaled.width(),
                        (scaled.height() - target.height()) / 2 * image.height() / scaled.height(),
                        target.width() * image.width() / scaled.width(),
                        target.height() * image.height() / scaled.height());
    p.drawImage(QRectF(target), image, source);
}

} // namespace

QString mediaKindOf(const std::optional<QString> &mimeType) {
    const QString type = mimeType.value_or(QString());
    if (type.startsWith(QLatin1String("image"))) return QStringLiteral("image");
    if (type.startsWith(QLatin1String("video"))) return QStringLiteral("video");
    return QStringLiteral("audio");
}

QString mediaTimeText(qint64 milliseconds) {
    // Part seconds are cut, not rounded: 59999 ms gives 59 and reads "0:59". Hours are not split
    // off, so 3725000 ms is 3725 s and reads "62:05".
    const qint64 seconds = milliseconds > 0 ? milliseconds / 1000 : 0;
    return QString::number(seconds / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// ---- NetworkImage

NetworkImage::NetworkImage(const QUrl &address, int height, QWidget *parent, std::chrono::milliseconds loadLimit)
    : QWidget(parent), m_height(height) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(std::max(0, height));
    m_broken = new IconLabel(QStringLiteral("broken_image"), 40, Theme::current().onSurfaceVariant, this);
    m_broken->setObjectName(QStringLiteral("brokenImageIcon"));
    m_broken->hide();

    // Here the state is Failed before the constructor returns, so stateChanged goes out before a
    // caller can connect to it. Callers have to read state() as well as listen.
    if (!platform::http::isHttpUrl(address)) {
        setFailed();
        return;
    }
    // A plain request: no credentials, and Qt's default policy follows redirects only
    // to http(s) and never from https to http.
    // The network layer's own transfer time-out restarts with every byte received, so
    // the limit is a timer of the view's that ends the request, however it is going.
    QNetworkRequest request(address);
    QNetworkReply *reply = imageNetwork()->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
    // The timer is not cancelled when the photo arrives: finish() has cleared m_reply by then, so
    // a late firing does nothing. With this as its context it does not fire after the view is
    // gone.
    QTimer::singleShot(loadLimit, this, [this] {
        if (m_reply) m_reply->abort(); // finish() then sees the failure
    });
}

NetworkImage::~NetworkImage() {
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        // abort() emits finished, which would run finish() on a view that is being destroyed, so
        // the connection is cut first. The reply must then be released here, as finish() no longer
        // does it.
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
}

QSize NetworkImage::sizeHint() const { return QSize(200, m_height); }
QSize NetworkImage::minimumSizeHint() const { return QSize(0, m_height); }

void NetworkImage::finish(QNetworkReply *reply) {
    // Tells the timer and the destructor that nothing is left to abort. The reply is released with
    // deleteLater() because this runs inside its own signal, and it stays readable for the rest of
    // the method.
    m_reply = nullptr;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        setFailed();
        return;
    }
    QByteArray bytes = reply->readAll();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        setFailed();
        return;
    }
    m_image = std::move(image);
    m_state = State::Loaded;
    update();
    emit stateChanged(m_state);
}

void NetworkImage::setFailed() {
    m_state = State::Failed;
    m_broken->show();
    // Centred here too, because a view that already has its final size gets no further resize
    // event to do it.
    m_broken->move((width() - m_broken->width()) / 2, (height() - m_broken->height()) / 2);
    update();
    emit stateChanged(m_state);
}

void NetworkImage::resizeEvent(QResizeEvent *) {
    m_broken->move((width() - m_broken->width()) / 2, (height() - m_broken->height()) / 2);
}

void NetworkImage::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPainterPath shape = roundedShape(rect());
    if (m_state == State::Loaded) {
        p.setClipPath(shape);
        drawCovering(p, rect(), m_image);
    } else {
        p.fillPath(shape, Theme::current().surfaceContainerHighest);
    }
}

namespace {

// Whether `player` loaded `source`; its failure says only that it did not.
QCoro::Task<bool> loaded(MediaPlayer *player, QUrl source) {
    // source is taken by value so that it lives in the coroutine while the load is suspended.
    // player is a bare pointer that its owner must keep alive; togglePlay() holds it in m_pending.
    try {
        co_await player->load(std::move(source));
        co_return true;
    } catch (...) {
        co_return false;
    }
}

} // namespace

// ---- VideoPicture

VideoPicture::VideoPicture(QWidget *parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QVideoSink *VideoPicture::sink() {
    // Made on first use by the media module, so that showing a view loads no multimedia.
    if (m_sink || m_sinkTried) return m_sink;
    m_sinkTried = true;
    if (const platform::media::MediaModule *module = platform::media::mediaModule()) {
        // Guarded by hand: the frames come through a plain callback of the media module,
        // not an awaited step, and the sink may hand one over after the picture is gone.
        QPointer<VideoPicture> self(this);
        m_sink = module->makeVideoSink(this, [self](const QImage &frame) {
            if (!self) return;
            self->m_frame = frame;
            // A new frame size changes the aspect ratio and so the layout. A null frame clears the
            // picture but keeps the last size, so the widget holds its shape.
            if (!frame.isNull() && frame.size() != self->m_videoSize) self->setVideoSize(frame.size());
            self->update();
        });
    }
    return m_sink;
}

double VideoPicture::aspectRatio() const {
    // heightForWidth() divides by this ratio, so it must not be 0: missing, zero or negative sizes
    // give 1.
    if (!m_videoSize.isValid() || m_videoSize.height() <= 0 || m_videoSize.width() <= 0) return 1.0;
    return double(m_videoSize.width()) / double(m_videoSize.height());
}

void VideoPicture::setVideoSize(const QSize &size) {
    if (size == m_videoSize) return;
    m_videoSize = size;
    updateGeometry();
    update();
}

// At 1920x1080 the ratio is about 1.78, so a width of 320 gives 180. With no size known the height
// equals the width, and sizeHint() is 320x320.
int VideoPicture::heightForWidth(int width) const { return int(std::lround(width / aspectRatio())); }

QSize VideoPicture::sizeHint() const { return QSize(320, heightForWidth(320)); }

void VideoPicture::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPainterPath shape = roundedShape(rect());
    p.fillPath(shape, Qt::black);
    if (m_frame.isNull()) return;
    p.setClipPath(shape);
    // The whole frame is kept and centred, and the black fill shows where it does not reach. A
    // 400x300 frame in a 200x200 widget is fitted to 200x150 and placed 25 pixels down.
    const QSize fitted = m_frame.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    p.drawImage(target, m_frame);
}

// ---- PlayableMedia

PlayableMedia::PlayableMedia(const QUrl &address, bool video, QWidget *parent)
    : QWidget(parent), m_address(address), m_video(video) {
    const ColorScheme &c = Theme::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_picture = new VideoPicture(this);
    m_picture->hide();
    column->addWidget(m_picture);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    column->addLayout(row);

    // A tonal icon button; while loading, a small spinner in its place.
    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("playPauseButton"));
    m_button->setFixedSize(40, 40);
    m_button->setIconSize(QSize(24, 24));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border-radius: 20px; padding: 0; }"
                       "QToolButton:hover { background: %2; }")
            .arg(c.secondaryContainer.name(), blend(c.secondaryContainer, c.onSecondaryContainer, 0.08).name()));
    m_spinner = new Spinner(18, m_button);
    m_spinner->setStrokeWidth(2);
    m_spinner->move((40 - 18) / 2, (40 - 18) / 2);
    m_spinner->hide();
    // The returned task is dropped: a QCoro task starts at once and runs on without being awaited.
    connect(m_button, &QToolButton::clicked, this, [this] { togglePlay(); });
    row->addWidget(m_button);

    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_label, 1);

    m_progress = new QSlider(Qt::Horizontal, this);
    m_progress->setObjectName(QStringLiteral("mediaProgress"));
    m_progress->setRange(0, 0);
    m_progress->hide();
    // Scrubbing: a value the user sets moves the player there.
    connect(m_progress, &QSlider::valueChanged, this, [this](int value) {
        // refresh() gives the slider a range in milliseconds, so the value goes to seek()
        // unchanged. Before a player exists the range is 0 to 0.
        if (m_player) m_player->seek(value);
    });
    row->addWidget(m_progress, 1);

    m_time = new QLabel(this);
    m_time->setTextFormat(Qt::PlainText);
    setTextStyle(m_time, TextStyle::BodySmall);
    m_time->hide();
    row->addWidget(m_time);

    refresh();
}

PlayableMedia::~PlayableMedia() {
    // The players go before the picture whose sink they may feed.
    if (m_player) disconnect(m_player.get(), nullptr, this, nullptr);
    m_player.reset();
    m_pending.reset();
}

PlayableMedia *PlayableMedia::ofKeptFile(const QString &path, bool video, QWidget *parent) {
    auto *media = new PlayableMedia(QUrl::fromLocalFile(path), video, parent);
    media->m_keptFile = true;
    return media;
}

QCoro::Task<void> PlayableMedia::togglePlay() {
    if (m_loading) co_return;
    if (m_player) {
        playOrPause();
        co_return;
    }
    if (!m_keptFile && !platform::http::isHttpUrl(m_address)) {
        // Not handed to a player at all: it would open a local file or inline data.
        m_failure = QString::fromLatin1(kFailureText);
        refresh();
        co_return;
    }
    m_loading = true;
    refresh();
    m_pending = MediaPlayer::create();
    // When the view goes away meanwhile, its player goes with it.
    QCoro::Task<bool> loading =
        m_state.run(loaded(m_pending.get(), m_address), [this, pending = m_pending.get()](bool ready) {
            // Checks that the player that finished loading is still the one held in m_pending.
            // Once it is in m_player, later presses go straight to playOrPause(); on failure
            // m_player stays null, so the next press creates a new player.
            if (ready && m_pending.get() == pending) {
                m_player = std::move(m_pending);
                attach(m_player.get());
            } else {
                m_failure = QString::fromLatin1(kFailureText);
                m_pending.reset();
            }
            // Cleared before refresh(), which would otherwise keep the spinner and the disabled
            // button. The press that started the load also starts playback, so one click is
            // enough.
            m_loading = false;
            refresh();
            if (m_player) playOrPause();
        });
    co_await loading;
}

void PlayableMedia::playOrPause() {
    if (m_player->isPlaying()) {
        m_player->pause();
    } else {
        // At 10000 of 10000 ms the medium has ended, so it goes back to 0 before play().
        if (m_player->position() >= m_player->duration()) m_player->seek(0);
        m_player->play();
    }
    refresh();
}

void PlayableMedia::attach(MediaPlayer *player) {
    connect(player, &MediaPlayer::positionChanged, this, [this] { refresh(); });
    connect(player, &MediaPlayer::durationChanged, this, [this] { refresh(); });
    connect(player, &MediaPlayer::playingChanged, this, [this] { refresh(); });
    connect(player, &MediaPlayer::errorOccurred, this, [this] { refresh(); });
    connect(player, &MediaPlayer::videoSizeChanged, this, [this](QSize size) {
        m_picture->setVideoSize(size);
        refresh();
    });
    if (m_video) {
        // The sink is first made here, and just for a video. A size found during the load would
        // have been announced before the connection above existed, so it is read once directly.
        player->setVideoSink(m_picture->sink());
        m_picture->setVideoSize(player->videoSize());
    }
}

void PlayableMedia::refresh() {
    const ColorScheme &c = Theme::current();
    const bool playing = m_player && m_player->isPlaying();

    m_spinner->setVisible(m_loading);
    m_button->setEnabled(!m_loading);
    if (m_loading) {
        m_button->setIcon(QIcon());
    } else {
        m_button->setIcon(
            icon(playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"), c.onSecondaryContainer, 24));
    }
    m_button->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));

    // Without a player the row is the button and a label, where a failure text replaces the
    // prompt. The early return is needed because the code below reads m_player.
    if (!m_player) {
        m_label->setText(!m_failure.isEmpty() ? m_failure
                         : m_video            ? QStringLiteral("Play video")
                                              : QStringLiteral("Play recording"));
        m_label->show();
        m_progress->hide();
        m_time->hide();
        m_picture->hide();
        return;
    }
    m_label->hide();
    const qint64 duration = std::max<qint64>(0, m_player->duration());
    const qint64 position = std::clamp<qint64>(m_player->position(), 0, std::max<qint64>(duration, 0));
    {
        const QSignalBlocker quiet(m_progress); // the player's own position is no scrub
        // Range before value: QSlider cuts a value to its current range, so 5000 set while the
        // range is 0 to 0 would become 0. QSlider holds int, so longer media are capped at
        // 2147483647 ms, about 24.8 days.
        m_progress->setRange(0, int(std::min<qint64>(duration, std::numeric_limits<int>::max())));
        m_progress->setValue(int(std::min<qint64>(position, std::numeric_limits<int>::max())));
    }
    m_progress->show();
    m_time->setText(mediaTimeText(m_player->position()) + QStringLiteral(" / ") + mediaTimeText(duration));
    m_time->show();
    m_picture->setVisible(m_video);
}

// ---- BequoraMediaView

BequoraMediaView::BequoraMediaView(const QString &address, const QString &kind, double height,
                                   const std::optional<QString> &mediaId, QWidget *parent)
    : QWidget(parent), m_address(address), m_kind(kind), m_mediaId(mediaId) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const QUrl url(address);
    if (kind == QLatin1String("image")) {
        m_image = new NetworkImage(url, int(std::lround(height)), this);
        column->addWidget(m_image);
    } else {
        m_playable = new PlayableMedia(url, kind == QLatin1String("video"), this);
        column->addWidget(m_playable);
    }

    // An empty id counts as none: m_badgeSlot stays null, while mediaId() still returns the empty
    // string.
    if (mediaId && !mediaId->isEmpty()) {
        // The verified-original badge, with the media's id and address.
        m_badgeSlot = new QWidget(this);
        m_badgeSlot->setObjectName(QStringLiteral("verifiedOriginalSlot"));
        m_badgeSlot->setProperty("mediaId", *mediaId);
        m_badgeSlot->setProperty("mediaUrl", address);
        m_badgeSlot->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
        auto *slotBox = new QVBoxLayout(m_badgeSlot);
        slotBox->setContentsMargins(0, 0, 0, 0);
        slotBox->setSpacing(0);
        slotBox->addWidget(VerifiedOriginalBadge::forMedia(*mediaId, address, m_badgeSlot));
        column->addWidget(m_badgeSlot, 0, Qt::AlignLeft);
    }
}
