#pragma once
// Family quests and shared events.
//
// GroupActivitiesScreen ("Family quests") lists the quests and events the person takes
// part in and the invitations to new ones, answers invitations (also by a code typed
// by hand) and starts new ones in CreateActivitySheet. After a start, the invitation
// codes that went out by e-mail are shown once, then the list reloads and the new
// quest opens.
//
// GroupActivityScreen shows one quest or event: what it asks, who takes part, the
// contribute panel (text, photo, voice; a video picker on a "video" quest), an event's
// check-in (manual, geofence with a coarsened position, or proximity with this
// screen's nearby code), everyone's memories once the service says they are unlocked
// and this device holds the quest's unlock token, votes on others' event memories, and
// the combined view (CompositeScreen).
//
// The unlock token is a secret: it lives in the secure store only, under
// "group_unlock_<quest id>", is never shown, logged or written to the settings box; a
// copy an older installation left in the settings box is moved to the secure store and
// deleted from the box the first time it is read. A contribution's token is stored
// whether or not the contribution passed the check. The device never decides that a
// quest is unlocked: it asks for everyone's memories only when the record's
// "unlocked" is exactly true and a token is held.
//
// An empty re-recording keeps the media held before it; a recommendation reply that
// answers an older request than the latest one is dropped.

#include "core/upload_blob.h"
#include "core/web_client.h"
#include "kit/loading_page.h"
#include "kit/record_control.h"
#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
namespace platform::ui {
class BusyButton;
class FloatingButton;
class GrowingTextEdit;
class RefreshArea;
class TextField;
} // namespace platform::ui

namespace platform::media {
struct PickedFile;
} // namespace platform::media

namespace group_activities {

// The name of a quest's unlock token among the person's secure-store entries
// (LocalStorage::secretName gives the entry of the account signed in).
QString unlockKey(const QString &activityId);
// The signed-in person's unlock token of the quest: their secure-store entry, else a
// copy in their settings box, which is then moved to the secure store and removed from
// the box. None when neither holds one, and while nobody is signed in.
QCoro::Task<std::optional<QString>> unlockToken(QString activityId);
// Stores the token under the secure-store entry `entry` (taken with
// LocalStorage::secretName before the request that gave the token), there only.
QCoro::Task<void> saveUnlockToken(QString entry, QString token);

// "Invited", "Accepted", "Contributed", "Declined"; none for another state.
std::optional<QString> stateLabel(const QString &state);
// The pieces of `text` between runs of commas and white space, empty ones dropped.
QStringList splitList(const QString &text);
// A new nearby code: 12 base-36 digits (0-9, a-z) from the system's secure random source.
QString newNearbyCode();
// A photo from the picker as an upload, reduced to at most 2400 pixels wide (then
// re-encoded as a JPEG); the picker's MIME type, "image/jpeg" when it gives none.
UploadBlob photoUpload(const platform::media::PickedFile &file);
// A video from the picker as an upload; the picker's MIME type, "video/mp4" when it
// gives none.
UploadBlob videoUpload(const platform::media::PickedFile &file);

} // namespace group_activities

class GroupActivitiesScreen : public LoadingPage {
    Q_OBJECT
public:
    // `extraActions`: app-bar controls after "Start an event" (the screen owns them).
    explicit GroupActivitiesScreen(QList<QWidget *> extraActions = {}, QWidget *parent = nullptr);
    ~GroupActivitiesScreen() override;

    // The card's subtitle: "<contributed> of <n> shared · <state label>", then
    // " · <status>" when not open.
    static QString cardSubtitle(const QJsonObject &activity);

    const QList<QJsonObject> &activities() const { return m_activities; }
    const QList<QJsonObject> &invitations() const { return m_invitations; }

    // Loads the quests and the invitations together; never throws.
    QCoro::Task<bool> load();
    // Accepts or declines `invitation`; without an "invite_token" asks for a code.
    QCoro::Task<bool> respond(QJsonObject invitation, bool accept);
    // Opens the creation sheet for kind "activity" or "event".
    QCoro::Task<void> create(QString kind = QStringLiteral("activity"));
    // Pushes the quest's screen; reloads when it returns.
    QCoro::Task<void> openActivity(QString id);

private:
    void rebuild() override;
    QWidget *createContent();
    void refreshContent() override;
    QWidget *invitationCard(const QJsonObject &invitation);
    QWidget *activityCard(const QJsonObject &activity);
    QCoro::Task<void> afterCreated(QJsonObject created);

    QList<QJsonObject> m_activities;
    QList<QJsonObject> m_invitations;

    platform::ui::RefreshArea *m_refresh;
    QVBoxLayout *m_column;
    platform::ui::FloatingButton *m_new;
};

// The sheet that starts a quest (kind "activity") or a shared event (kind "event").
// Closes with the service's reply ("id", "invitations"), or nothing when dismissed.
class CreateActivitySheet : public QWidget {
    Q_OBJECT
public:
    explicit CreateActivitySheet(QString kind, QWidget *parent = nullptr);
    ~CreateActivitySheet() override;

    // The body of a new quest: "theme" (trimmed), "kind", "modality",
    // "relevance_check", "adaptive" true and "participants": one {"share_code"} per
    // picked code in the order of picking, then one {"email"} per address in the order
    // typed.
    static JsonBody newActivity(const QString &theme, const QString &kind, const QString &modality, bool relevanceCheck,
                                const QStringList &codes, const QStringList &emails);
    // The pieces of `text` (see splitList) that contain "@", in order.
    static QStringList emailsOf(const QString &text);

    platform::ui::TextField *themeField() const { return m_theme; }
    platform::ui::TextField *emailField() const { return m_emails; }
    QComboBox *modalityBox() const { return m_modality; }
    QCheckBox *relevanceSwitch() const { return m_relevance; }
    platform::ui::BusyButton *startButton() const { return m_start; }
    const QStringList &pickedCodes() const { return m_picked; }
    const std::optional<QJsonObject> &recommendation() const { return m_recommendation; }

    // Picks or drops a connection's share code, then asks for a recommendation.
    void setPicked(const QString &code, bool picked);
    QCoro::Task<bool> recommend();
    // "Start": checks the entries, then creates the quest and closes with the reply.
    QCoro::Task<bool> save();

private:
    void refreshChips();
    void refresh();

    QString m_kind;
    QStringList m_picked;
    std::optional<QJsonObject> m_recommendation;
    quint64 m_recommendRequests = 0;
    ScreenState m_state{this, [this] { refresh(); }};

    platform::ui::TextField *m_theme;
    QWidget *m_chips;
    platform::ui::TextField *m_emails;
    QComboBox *m_modality;
    QCheckBox *m_relevance;
    QWidget *m_recommendCard;
    QLabel *m_recommendTitle;
    QLabel *m_recommendReason;
    platform::ui::BusyButton *m_start;
};

class GroupActivityScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit GroupActivityScreen(QString activityId, QWidget *parent = nullptr);
    ~GroupActivityScreen() override;

    // "Share <style>[ (<modality>)]. [Open until <date>.]"
    static QString shareLine(const QJsonObject &activity);
    // Whether the person may contribute: open, and "accepted" (or, for an event,
    // also "contributed").
    static bool mayContribute(const QJsonObject &activity);

    const std::optional<QJsonObject> &activity() const { return m_activity; }
    const std::optional<QList<QJsonObject>> &memories() const { return m_memories; }
    const std::optional<QJsonObject> &presence() const { return m_presence; }
    const std::optional<UploadBlob> &media() const { return m_media; }
    bool colocationConsent() const { return m_consent; }
    bool isBusy() const { return m_state.isBusy(); }
    platform::ui::GrowingTextEdit *memoryField() const { return m_memoryField; }
    QLineEdit *captionField() const { return m_captionField; }
    QLineEdit *placeField() const { return m_placeField; }
    QPushButton *shareButton() const { return m_share; }
    // The screen's nearby code (made on first use, kept for the screen's life).
    QString proximityToken();

    QCoro::Task<bool> load();
    QCoro::Task<bool> contribute();
    QCoro::Task<bool> toggleRecord();
    QCoro::Task<bool> pickPhoto();
    QCoro::Task<bool> pickVideo();
    // method: "manual", "geofence" or "proximity".
    QCoro::Task<bool> checkIn(QString method);
    QCoro::Task<bool> setConsent(bool on);
    QCoro::Task<bool> vote(QString contributionId);
    QCoro::Task<bool> toMyStory();
    QCoro::Task<bool> showComposite();

private:
    struct Loaded;
    void rebuild() override;
    QWidget *createContent();
    void refreshContent() override;
    void refreshPanel();
    QWidget *eventPanel();
    QWidget *memoryCard(const QJsonObject &contribution, bool isEvent);
    void holdMedia(std::optional<UploadBlob> media);
    QCoro::Task<bool> sendPresence(JsonBody body);

    QString m_id;
    std::optional<QJsonObject> m_activity;
    std::optional<QList<QJsonObject>> m_memories;
    std::optional<QJsonObject> m_presence;
    QString m_memory;
    QString m_place;
    RecordControl m_recorder{
        this, {QStringLiteral("Microphone permission is needed to record")}, [this] { refreshPanel(); }};
    std::optional<UploadBlob> m_media;
    QString m_nearby;
    bool m_consent = false;

    platform::ui::RefreshArea *m_refresh;
    QVBoxLayout *m_top;
    QWidget *m_panel;
    platform::ui::GrowingTextEdit *m_memoryField;
    QLineEdit *m_captionField;
    QLineEdit *m_placeField;
    QPushButton *m_photo;
    QPushButton *m_record;
    QPushButton *m_video;
    QPushButton *m_mediaChip;
    QPushButton *m_share;
    QVBoxLayout *m_bottom;
    QWidget *m_compositeAction = nullptr;
};

// The combined view of an event's memories: the moment of the day, then per cluster a
// heading (the day as a short date, " · " and the place when given) and its items.
class CompositeScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit CompositeScreen(const QJsonObject &composite, QWidget *parent = nullptr);
    // The heading of a cluster.
    static QString clusterHeading(const QJsonObject &cluster);
};
