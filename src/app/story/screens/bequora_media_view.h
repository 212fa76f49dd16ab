#pragma once
// The one view that shows a story's photo, video or voice recording wherever media is
// shown.
//
//     auto *view = new BequoraMediaView(media["url"], mediaKindOf(mimeType), 220, media["id"]);
//
// A photo is loaded over the network and shown inline (a broken-image box of the same
// height when it cannot be loaded). A video or recording gets a small player that loads
// only when the user presses play. Media with an id on the server has, under it, the
// verified-original badge (VerifiedOriginalBadge) in a container named "verifiedOriginalSlot"
// (see verifiedOriginalSlot()) carrying the properties "mediaId" and "mediaUrl".
//
// Media addresses come from the service's replies, so the view trusts none of them:
// only absolute http and https URLs are fetched (a photo with any other address shows
// the broken-image box, a player shows its failure on play and is never given the
// address), so a reply cannot make the view show a local file or inline data. Media is
// fetched without credentials, whatever its host: the API's token stays with the API's
// web clients.

#include "kit/screen_state.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QLabel;
class QNetworkReply;
class QSlider;
class QToolButton;
class QVideoSink;

namespace platform::media {
class MediaPlayer;
}
namespace platform::ui {
class IconLabel;
class Spinner;
} // namespace platform::ui

// The kind of media a MIME type names: "image" for "image…", else "video" for
// "video…", else "audio" (an empty or absent type included).
QString mediaKindOf(const std::optional<QString> &mimeType);

// A playing time as whole minutes, ":" and the seconds of the minute in two digits
// ("4:05" for 245 s; minutes are neither padded nor limited to 59). Negative times
// count as 0.
QString mediaTimeText(qint64 milliseconds);

// A photo from the network: the full width at a fixed height, cover-fitted, with
// rounded corners (12). While it loads it shows an empty rounded box; when it cannot
// be loaded, a box of the same height with a broken-image icon in its centre. Loading
// never blocks: the reply arrives on the event loop and is dropped with the view.
class NetworkImage : public QWidget {
    Q_OBJECT
public:
    enum class State { Loading, Loaded, Failed };

    // `loadLimit`: how long the photo may take, from the request to its last byte,
    // before it counts as failed (tests shorten it).
    NetworkImage(const QUrl &address, int height, QWidget *parent = nullptr,
                 std::chrono::milliseconds loadLimit = kLoadLimit);
    ~NetworkImage() override;

    State state() const { return m_state; }
    const QImage &image() const { return m_image; }
    // The broken-image icon (shown only in the Failed state).
    platform::ui::IconLabel *brokenIcon() const { return m_broken; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Longest a photo may take, whole, before it counts as failed: a server that sends
    // it a byte at a time does not keep the box loading for ever.
    static constexpr std::chrono::milliseconds kLoadLimit{30000};

signals:
    void stateChanged(NetworkImage::State state);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void finish(QNetworkReply *reply);
    void setFailed();

    int m_height;
    State m_state = State::Loading;
    QImage m_image;
    QPointer<QNetworkReply> m_reply;
    platform::ui::IconLabel *m_broken;
};

// Paints the frames of a playing video, with rounded corners (12), in the video's
// aspect ratio (1 while unknown).
class VideoPicture : public QWidget {
    Q_OBJECT
public:
    explicit VideoPicture(QWidget *parent = nullptr);

    // The sink the player feeds; made on the first call (nullptr when the device cannot
    // play media).
    QVideoSink *sink();
    // Width / height of the picture; 1 while the video's size is unknown.
    double aspectRatio() const;
    void setVideoSize(const QSize &size);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVideoSink *m_sink = nullptr;
    bool m_sinkTried = false;
    QImage m_frame;
    QSize m_videoSize;
};

// A video or recording with a play/pause button. The network player is made on the
// first press of play and released with the view.
class PlayableMedia : public QWidget {
    Q_OBJECT
public:
    PlayableMedia(const QUrl &address, bool video, QWidget *parent = nullptr);
    ~PlayableMedia() override;
    // A file the application keeps itself (a memory's own recording or video, see
    // memories/memory_media.h): played from the device. The caller vouches for the
    // path; addresses from replies never come here.
    static PlayableMedia *ofKeptFile(const QString &path, bool video, QWidget *parent = nullptr);

    static constexpr auto kFailureText = "Could not play this recording";

    bool isVideo() const { return m_video; }
    // The player; null until the first press of play has loaded it.
    platform::media::MediaPlayer *player() const { return m_player.get(); }
    bool isLoading() const { return m_loading; }
    // Empty unless the last load failed.
    QString failure() const { return m_failure; }

    // The play/pause button ("Play" / "Pause" tooltips), the label shown before a
    // player exists, the progress bar (with scrubbing) and the time text shown once it
    // does, and the video's picture (for a video with a player).
    QToolButton *playButton() const { return m_button; }
    QLabel *label() const { return m_label; }
    QSlider *progress() const { return m_progress; }
    QLabel *timeLabel() const { return m_time; }
    VideoPicture *picture() const { return m_picture; }

    // The button's action: loads the player on first use, then plays or pauses; a
    // medium that has reached its end starts again from the beginning. Completes once
    // the press has been handled (after the load, on the first press).
    QCoro::Task<void> togglePlay();

private:
    void attach(platform::media::MediaPlayer *player);
    void playOrPause();
    void refresh();

    QUrl m_address;
    bool m_video;
    bool m_keptFile = false;
    std::unique_ptr<platform::media::MediaPlayer> m_player;
    std::unique_ptr<platform::media::MediaPlayer> m_pending; // the player being loaded
    bool m_loading = false;
    QString m_failure;

    VideoPicture *m_picture;
    QToolButton *m_button;
    platform::ui::Spinner *m_spinner;
    QLabel *m_label;
    QSlider *m_progress;
    QLabel *m_time;
    ScreenState m_state{this, [this] { refresh(); }};
};

class BequoraMediaView : public QWidget {
    Q_OBJECT
public:
    // `kind`: "image", "video" or anything else (played as audio). `height` is the
    // photo's height; the player does not use it. With a media id, the badge's place is
    // shown under the media.
    BequoraMediaView(const QString &address, const QString &kind, double height,
                     const std::optional<QString> &mediaId = std::nullopt, QWidget *parent = nullptr);

    QString address() const { return m_address; }
    QString kind() const { return m_kind; }
    std::optional<QString> mediaId() const { return m_mediaId; }

    // The photo (kind "image") or the player (any other kind); the other is null.
    NetworkImage *image() const { return m_image; }
    PlayableMedia *playable() const { return m_playable; }
    // The container of the verified-original badge, aligned to the start
    // and as small as its contents, with the properties "mediaId" and "mediaUrl". Null
    // without a media id.
    QWidget *verifiedOriginalSlot() const { return m_badgeSlot; }

private:
    QString m_address;
    QString m_kind;
    std::optional<QString> m_mediaId;
    NetworkImage *m_image = nullptr;
    PlayableMedia *m_playable = nullptr;
    QWidget *m_badgeSlot = nullptr;
};
