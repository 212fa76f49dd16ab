#pragma once
// The person's own view of the steward-held keys ("Steward-held keys"), opened from the
// keys hub. Each load makes sure this device is registered with the web service (again,
// with the label "My device", when the service does not list its X25519 key among
// "my_devices" or it has no device id yet), then shows:
//  - this device's safety code, computed here;
//  - the stewards and whether their devices can hold a key part. A steward device's
//    safety code is computed here from the keys the service lists ("x25519_pub" then
//    "ed25519_pub"), never taken from the service; a device whose code cannot be
//    computed or differs from the service's is not sealed to, and its row says why;
//  - the new steward devices that a refresh names for one of the person's key sets
//    and that wait to be vouched for (the setup's "enrolments", refresh.h), each with
//    its safety code computed here and "Confirm": once the person confirms that the
//    code matches the steward's, this device signs the statement that lets the
//    stewards' devices give the new device its key part, and sends it;
//  - the key sets that need renewing, each with "Renew";
//  - the person's messages that are not delivered, each sealed or with "Seal" (enabled
//    once as many stewards are ready as the threshold asks). A message counts as sealed
//    only when its item exists on the service (keysets::sealedMessageIds);
//  - the health of the key holders, the recovery phrase and the practice releases.
//
// Every action (seal, renew, start or check a practice release) runs through one frame:
// the row of the action shows a spinner (one action at a time), a success is confirmed
// in a snack bar and the whole screen reloads; a failure is shown in a snack bar and the
// page stays as it was.
//
// The recovery phrase is shown in a dialog; "Copy" is the one way to copy it: it puts
// the phrase on the clipboard and takes it off again after kClipboardHold, or when the
// application quits before then, unless something else was copied meanwhile. The
// phrase itself cannot be selected, so it never lands in the X11 selection (which
// anything that is selected fills). The phrase is never logged nor written to a file.

#include "keys/device/device_identity.h"
#include "keys/device/refresh.h"
#include "kit/loading_page.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

class QVBoxLayout;
class TrackBApi;
namespace platform::ui {
class RefreshArea;
} // namespace platform::ui

// Puts `text` on the clipboard and, after `hold` or when the application quits before
// then, clears the clipboard if it still holds that text (something copied meanwhile
// stays). Only a digest of the text is kept until then.
void copyForAWhile(const QString &text, std::chrono::milliseconds hold);

class KeysScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit KeysScreen(QWidget *parent = nullptr);
    ~KeysScreen() override;

    // How long a copied recovery phrase stays on the clipboard.
    static constexpr std::chrono::seconds kClipboardHold{60};

    // Everything one load reads.
    struct Loaded {
        DeviceIdentity identity;
        QJsonObject setup;
        QString safety;
        QList<QJsonObject> keysets;
        QList<PendingEnrolment> enrolments; // new steward devices to vouch for
        QStringList sealed;                 // ids of messages whose item exists on the service
        QList<QJsonObject> messages;
        QList<QJsonObject> rehearsals;
    };

    // The state.
    const std::optional<Loaded> &loaded() const { return m_loaded; }
    // The action under way ("protect:<message id>", "rotate:<key set id>", "rehearsal",
    // "finish:<run id>", "vouch:<protocol id>"), empty when none.
    const QString &busyKey() const { return m_busyKey; }
    // Stewards whose device this device would seal to.
    int readyStewards() const;
    int threshold() const;

    // The load: also pull-to-refresh, "Try again" and the end of every action. Its
    // failure is held and shown in place of the content; it never throws.
    QCoro::Task<bool> load();

    // The actions (each completes with true when it succeeded).
    QCoro::Task<bool> protect(QJsonObject message);
    QCoro::Task<bool> rotate(QJsonObject entry);
    QCoro::Task<bool> rehearse();
    QCoro::Task<bool> finishRehearsal(QJsonObject run);
    // Asks the person to compare the new steward device's safety code; on "It matches —
    // confirm" signs and sends the statement that vouches for it. False when not
    // confirmed.
    QCoro::Task<bool> vouch(PendingEnrolment enrolment);
    // Opens the recovery phrase dialog; a failure to read the secret opens nothing.
    QCoro::Task<void> showRecovery();

    // An action: runs `action` (which gives the text to confirm it with) with `busyKey`
    // set, confirms it, reloads, and shows a failure in a snack bar.
    using Action = std::function<QCoro::Task<QString>(TrackBApi &)>;
    QCoro::Task<bool> run(QString busyKey, Action action);

private:
    void openCare(const QJsonObject &message);
    void rebuild() override;
    void refreshContent() override;

    std::optional<Loaded> m_loaded;
    QString m_busyKey;
    platform::ui::RefreshArea *m_refresh;
    QVBoxLayout *m_sections;
};
