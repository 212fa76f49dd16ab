#pragma once
// One bequora that the user stewards: its protection status, the owner's wishes, the
// actions that the status and the user's role allow, the life events to confirm, what
// is scheduled for whom (never the content) and its history.
//
// The service holds all state and decides what each report, objection or confirmation
// does; this screen sends the user's decision (after a confirmation dialog with an
// optional note) and reloads. The reloaded status card is the feedback.

#include "kit/loading_page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <optional>

class StewardshipDetailScreen : public LoadingPage {
    Q_OBJECT
public:
    // `profileId`: the owner's profile id.
    explicit StewardshipDetailScreen(QString profileId, QWidget *parent = nullptr);
    ~StewardshipDetailScreen() override;

    const QString &profileId() const { return m_profileId; }

    // The state.
    const std::optional<QJsonObject> &detail() const { return m_detail; }
    bool isBusy() const { return m_state.isBusy(); }

    // The scrolling column of the content (null until content is shown); it ignores
    // pointer input while an action is being sent.
    QWidget *contentColumn() const { return loadingBody()->content() ? m_column : nullptr; }

    // Loads the detail (when created, from "Try again" and after every confirmed action).
    // Its failure is held and shown in place of the content; it never throws.
    QCoro::Task<bool> load();

private:
    // Confirms one action: the dialog with `title`, `text` and the note field; on
    // "Confirm" sends the attestation {"kind", "reason"?, "message_id"?, "note"?} and
    // reloads. Nothing happens while an action is out.
    void attest(const QString &kind, const QString &text, const QString &title, const std::optional<QString> &reason,
                const std::optional<QString> &messageId);

    // Redraws what depends on the state (run by the state after each change).
    void rebuild() override;
    QWidget *createContent();
    void refreshContent() override;

    QString m_profileId;
    std::optional<QJsonObject> m_detail;

    // The content view: it stays for the screen's life, and with it its scroll position.
    QWidget *m_column;
};
