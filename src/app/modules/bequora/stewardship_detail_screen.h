#pragma once
// One bequora that the user stewards: its protection status, the owner's wishes, the
// actions that the status and the user's role allow, the life events to confirm, what
// is scheduled for whom (never the content) and its history.
//
// The service holds all state and decides what each report, objection or confirmation
// does; this screen sends the user's decision (after a confirmation dialog with an
// optional note) and reloads. The reloaded status card is the feedback.

#include "platform/ui/scheduled_call.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <optional>

class LoadingBody;
class QScrollArea;

class StewardshipDetailScreen : public platform::ui::Page {
    Q_OBJECT
public:
    // `profileId`: the owner's profile id.
    explicit StewardshipDetailScreen(QString profileId, QWidget *parent = nullptr);
    ~StewardshipDetailScreen() override;

    const QString &profileId() const { return m_profileId; }

    // The state.
    bool isLoading() const { return m_loading; }
    std::exception_ptr failure() const { return m_failure; }
    const std::optional<QJsonObject> &detail() const { return m_detail; }
    bool isBusy() const { return m_busy; }

    LoadingBody *loadingBody() const { return m_body; }
    // The scrolling column of the content (null until content is shown); it ignores
    // pointer input while an action is being sent.
    QWidget *contentColumn() const { return m_column; }

    // Loads the detail (when created, from "Try again" and after every confirmed action).
    // Its failure is held and shown in place of the content; it never throws.
    QCoro::Task<void> load();

private:
    // Confirms one action: the dialog with `title`, `text` and the note field; on
    // "Confirm" sends the attestation {"kind", "reason"?, "message_id"?, "note"?} and
    // reloads.
    QCoro::Task<void> attest(QString kind, QString text, QString title, std::optional<QString> reason,
                             std::optional<QString> messageId);

    // Redraws what depends on the state, once, from the event loop.
    void setState();
    void rebuild();
    QWidget *buildContent();

    QString m_profileId;
    bool m_loading = true;
    std::exception_ptr m_failure;
    std::optional<QJsonObject> m_detail;
    bool m_busy = false;
    platform::ui::ScheduledCall m_rebuild{this, [this] { rebuild(); }};

    LoadingBody *m_body;
    // The content view, kept across reloads so that its scroll position stays.
    QPointer<QScrollArea> m_scroll;
    QPointer<QWidget> m_column;
};
