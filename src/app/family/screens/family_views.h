#pragma once
// Small views that the family-and-memory screens share, so that every screen asks for
// a line of text, shows a photo or recording, quotes a person's own words and marks
// health and wellbeing output the same way. None of them calls the web service.
//
// Two records of the service are read here:
//  - a passage: "text" (else "quote" when "text" is missing or null; else empty) and
//    an optional "recording" {"url", "start", "end"} (seconds, numbers or null);
//  - a media object: "url" (nothing to show without it), "kind" (else
//    "content_type" when "kind" is null).
//
//     const std::optional<QString> code = co_await askText(this, QStringLiteral("Invitation code"),
//                                                          QStringLiteral("Paste the code from your email"), {}, 1,
//                                                          QStringLiteral("Continue"));
//     column->addWidget(mediaOrNothing(contribution.value("media").toObject()));
//     column->addWidget(new PassageTile(passage, std::nullopt, 1.2));

#include "kit/screen_state.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QMouseEvent;
class QToolButton;
namespace platform::media {
class MediaPlayer;
class TickSource;
} // namespace platform::media
namespace platform::ui {
class Spinner;
} // namespace platform::ui

// A modal dialog asking for one text: the title, one field (focused, holding `initial`,
// with `hint`, `maxLines` lines high), "Cancel" and a filled button labelled `action`.
// Completes with the field's text trimmed (possibly empty) on `action`, or nothing when
// cancelled or dismissed. Enter does not close it.
QCoro::Task<std::optional<QString>> askText(QWidget *context, QString title, QString hint = {}, QString initial = {},
                                            int maxLines = 1, QString action = QStringLiteral("Save"));

// askText for a text that is sent from the dialog: the action runs `send` with the
// field's text trimmed, and the dialog closes only once `send` completes with true (a
// failed send, which the screen shows, leaves the dialog open with the text as typed,
// to send again or cancel). The action is disabled while `send` runs, so one request
// is out at a time. An empty (trimmed) text closes the dialog and sends nothing.
// Completes when the dialog has closed.
QCoro::Task<void> askTextAndSend(QWidget *context, QString title, QString hint, int maxLines, QString action,
                                 std::function<QCoro::Task<bool>(QString)> send);

// The action `button` of `dialog` as a send: runs `send` (the button disabled meanwhile)
// and closes the dialog with true once it completes with true; otherwise the dialog
// stays as it is. Nothing when the button is disabled.
void sendFromDialog(QWidget *dialog, QPushButton *button, std::function<QCoro::Task<bool>()> send);

// The view of an optional media object: a BequoraMediaView of its "url" with the kind
// that mediaKindOf gives "kind" (or "content_type" when "kind" is null), `height` high,
// without a media id, with 8 of space above and below; an empty view of zero size when
// there is no object or no "url".
QWidget *mediaOrNothing(const std::optional<QJsonObject> &media, double height = 200);

// Plays one segment of a recording: a round tonal button (a spinner while loading, a
// pause icon while playing, else a speaking head), the label (or the failure text "Could
// not play this recording") and, with a start, the start as m:ss.
//
// The player is made on the first press (MediaPlayer::create(); a failed load leaves
// none, and the next press tries again). A press while playing pauses; otherwise it
// seeks to the start (rounded ms, 0 without a start), plays, and, with an end, starts
// a one-shot stop after (end - start) seconds in ms, rounded, plus 300 ms (a
// TickSource: tests drive it by hand), replacing any stop still pending; the stop
// pauses the player. Removing the view cancels the stop and releases the player.
// Rounding is to the nearest whole number, halves away from zero.
class SegmentPlayer : public QWidget {
    Q_OBJECT
public:
    SegmentPlayer(QString url, std::optional<double> start, std::optional<double> end,
                  QString label = QStringLiteral("Hear it in their own voice"), QWidget *parent = nullptr);
    ~SegmentPlayer() override;

    // "m:ss" of a time in seconds, rounded to whole seconds (75.4 gives "1:15").
    static QString startText(double seconds);
    // The seek position of a start, in ms (0 without a start).
    static qint64 seekMs(std::optional<double> start);
    // The delay of the stop after playback starts, in ms; none without an end.
    static std::optional<qint64> stopDelayMs(std::optional<double> start, std::optional<double> end);

    // What the button does (see the class comment).
    QCoro::Task<void> press();

    QToolButton *button() const { return m_button; }
    QLabel *textLabel() const { return m_text; }
    QLabel *timeLabel() const { return m_time; }
    platform::media::MediaPlayer *player() const { return m_player.get(); }
    bool isBusy() const { return m_busy; }
    bool stopPending() const;

private:
    void refresh();
    void playOrPause();
    void stopSegment();

    QString m_url;
    std::optional<double> m_start;
    std::optional<double> m_end;
    QString m_label;
    std::unique_ptr<platform::media::MediaPlayer> m_player;
    std::unique_ptr<platform::media::TickSource> m_stop;
    bool m_busy = false;
    QString m_error;

    QToolButton *m_button;
    platform::ui::Spinner *m_spinner;
    QLabel *m_text;
    QLabel *m_time;
    ScreenState m_state{this, [this] { refresh(); }};
};

// One quoted passage of a person's own words: the label line ("Your own words" by
// default, small label style, primary colour) above the quote "“…”" (large body,
// italic, 16 × `textScale` points when the style gives no size). With a recording the
// tile is an expandable row, collapsed at first, with a play-circle mark; expanding it
// shows a SegmentPlayer of the recording.
class PassageTile : public QWidget {
    Q_OBJECT
public:
    explicit PassageTile(const QJsonObject &passage, const std::optional<QString> &label = std::nullopt,
                         double textScale = 1.0, QWidget *parent = nullptr);

    // The passage's words: "text", else "quote", else empty.
    static QString quoteOf(const QJsonObject &passage);

    QLabel *labelLine() const { return m_label; }
    QLabel *quoteLine() const { return m_quote; }
    // The expand button (null without a recording) and the player (null until expanded).
    QToolButton *expandButton() const { return m_expand; }
    SegmentPlayer *segmentPlayer() const { return m_player; }
    bool isExpanded() const;

protected:
    // With a recording, a click anywhere on the header row (the label and the quote)
    // opens or closes the player, as the expand button does.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setExpanded(bool expanded);
    bool isOnHeader(const QPoint &at) const;

    QJsonObject m_recording;
    QLabel *m_label;
    QLabel *m_quote;
    QToolButton *m_expand = nullptr;
    QWidget *m_drawer = nullptr;
    SegmentPlayer *m_player = nullptr;
};

// A card in the tertiary container colour with a health-and-safety icon and the
// disclaimer beside it, wrapped.
class NotDiagnosticBanner : public QWidget {
    Q_OBJECT
public:
    explicit NotDiagnosticBanner(const QString &disclaimer, QWidget *parent = nullptr);
    QLabel *textLabel() const { return m_text; }

private:
    QLabel *m_text;
};
