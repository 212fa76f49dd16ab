#pragma once
// "My steward duties": the steward's side of the steward-held keys. The key parts this
// device holds live on the web service, each sealed to this device; the screen makes
// sure the device is registered, shows its safety code, lists the release requests and
// refresh rounds that wait for this steward and the key parts it holds, and on every
// load does the device's housekeeping (housekeeping.h) without asking.
//
// A release runs in two halves (steward_release.h): the device checks the release
// authorisation itself (refusals are shown and nothing is sent), then the steward
// compares a safety code that this device computed from the requester device's signed
// keys, never the code the service sends; only "It matches — release" seals and posts
// the key part. A refresh step posts what this device owes in the round (refresh.h).
//
// Only the row of the running release or refresh step shows a spinner; the other
// rows' buttons are disabled until it ended (one step at a time). A step that ends
// after the screen closed shows nothing.

#include "core/web_client.h"
#include "kit/loading_page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <memory>

class DeviceIdentity;
struct PreparedRelease;
namespace platform::ui {
class RefreshArea;
} // namespace platform::ui

class StewardDutiesScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit StewardDutiesScreen(QWidget *parent = nullptr);
    ~StewardDutiesScreen() override;

    bool hasLoaded() const { return m_state.hasLoaded(); }
    // The request id or refresh round id whose step runs, or empty.
    const QString &busyId() const { return m_busyId; }
    const QString &safetyCode() const { return m_safety; }

    // Loads identity, key parts, pending requests and refresh rounds, then does the
    // housekeeping (at creation, pull-to-refresh, "Try again", after each step). Its
    // failure is held and shown in place of the content; it never throws.
    QCoro::Task<bool> load();
    // Checks, confirms, seals and posts one release request.
    QCoro::Task<bool> release(QJsonObject request);
    // Posts this device's part of one refresh round.
    QCoro::Task<bool> refreshStep(QJsonObject round);

    // What one load gathers (kept together, stored at once).
    struct Loaded {
        std::shared_ptr<DeviceIdentity> identity;
        QString safety;
        JsonList shares;
        QJsonObject pending;
        JsonList rounds;
    };

private:
    // The steward's answer: true only for "It matches — release".
    QCoro::Task<bool> confirm(QJsonObject request, const PreparedRelease &prepared);
    // The end of a release or a refresh step: no row shows a spinner any more.
    void endStep();

    void refreshContent() override;
    QWidget *buildRequestRow(const QJsonObject &request);
    QWidget *buildRoundRow(const QJsonObject &round);
    QWidget *buildHeldRow(const QJsonObject &part);
    QWidget *trailing(const QString &id, const QString &action, std::function<void()> run);

    std::shared_ptr<DeviceIdentity> m_identity;
    QString m_safety;
    JsonList m_shares;
    QJsonObject m_pending;
    JsonList m_rounds;
    QString m_busyId;

    platform::ui::RefreshArea *m_refresh;
    QWidget *m_list;
};
