/*
 * Builds the page on which a person sees whose devices can hold parts of their keys and acts on
 * those keys: sealing messages, renewing key sets, confirming new devices, practising a release
 * and reading the recovery phrase. A load gathers the service's answers and this device's identity
 * into one Loaded value, and the sections are rebuilt from it. The sealing, renewing, vouching and
 * practice buttons copy what they need out of Loaded into an action and pass it to run(). That
 * method lets one action through at a time, keeps a key telling which row shows a spinner, and
 * loads again after a success. The coroutines in the unnamed namespace do the work and return the
 * text to show.
 */
#include "keys/screens/keys_screen.h"

#include "core/failures.h"
#include "keys/crypto/bytes.h"
#include "keys/crypto/keys.h"
#include "keys/device/device_store.h"
#include "keys/device/keysets.h"
#include "keys/device/rehearsal.h"
#include "keys/track_b_api.h"
#include "kit/widgets.h"
#include "platform/device/clipboard.h"
#include "platform/log/log.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/spinner.h"
#include "platform/ui/theme.h"
#include "platform/ui/wrapping_label.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"
#include "story/screens/bequora_screens.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace platform::ui;

// Every awaited call gets named locals as arguments (GCC 12 may destroy a temporary
// inside a co_await expression twice).

namespace {

const QString kRenewed =
    QStringLiteral("New key version made and shared with your stewards. Older shares stop working.");
const QString kPracticeStarted =
    QStringLiteral("Practice release started. Your stewards have been asked to take part.");
const QString kPracticeComplete = QStringLiteral("Practice release complete.");
const QString kMyDevice = QStringLiteral("My device");
const QString kVouched = QStringLiteral(
    "Confirmed. The new steward\u2019s device gets its key part once your stewards\u2019 devices have done their "
    "part.");
const QString kRecoveryText = QStringLiteral(
    "Write this down and keep it somewhere safe. With it you can open your sealed messages on a new device. Without "
    "it, your stewards can help \u2014 every one of them is told, and it takes 48 hours.");

// The ready stewards and, per steward of the setup in order, what its row says.
struct StewardView {
    QString name;
    bool hasDevice = false;
    // True only when stewardHolders accepted a device. With hasDevice true and this false, the
    // subtitle holds the reason for the refusal, and the row gets the error icon.
    bool ready = false;
    QString subtitle;
};

// A steward's row: no device; a device whose code computed here checks (the code); or
// a device that is not sealed to (why, in the words of keysets::stewardHolders).
StewardView stewardView(const QJsonObject &steward) {
    StewardView v;
    v.name = textOf(steward, QStringLiteral("name"));
    // A missing or malformed "devices" value reads as an empty array, so such a steward is treated
    // like one who has no device yet.
    const QJsonArray devices = steward.value(QStringLiteral("devices")).toArray();
    v.hasDevice = !devices.isEmpty();
    if (!v.hasDevice) {
        v.subtitle =
            QStringLiteral("Needs to open Kestrune \u2192 Keys, release & proof \u2192 My steward duties once");
        return v;
    }
    // The steward is wrapped in a setup of its own so that the same rule that readyStewards()
    // applies to the whole setup decides this one row. The row and the count above it would drift
    // apart if either used a check of its own.
    const keysets::HolderChoice choice =
        keysets::stewardHolders(QJsonObject{{QStringLiteral("stewards"), QJsonArray{steward}}});
    if (choice.holders.isEmpty()) {
        // value(0) gives an empty text instead of reading past the end when no reason came with
        // the refusal.
        v.subtitle = choice.refused.value(0);
        return v;
    }
    const QJsonObject device = devices.first().toObject();
    const std::optional<QByteArray> x = tss::key32Of(device.value(QStringLiteral("x25519_pub")));
    const std::optional<QByteArray> ed = tss::key32Of(device.value(QStringLiteral("ed25519_pub")));
    v.ready = true;
    // The code is computed over the X25519 key followed by the Ed25519 key. Joining them the other
    // way round would feed different bytes to safetyCode, and the result would no longer match a
    // code computed in this order.
    v.subtitle = QStringLiteral("Safety code ") + tss::safetyCode(*x + *ed) +
                 QStringLiteral(" \u2014 read it with them by phone or in person");
    return v;
}

// Turns the service's reason codes into words by replacing underscores: for example "steward_left"
// and "key_old" become "Because: steward left, key old". An empty or missing list leaves just the
// opening word.
QString reasonsText(const QJsonValue &reasons) {
    QStringList out;
    for (const QJsonValue &r : reasons.toArray()) out << r.toString().replace(QLatin1Char('_'), QLatin1Char(' '));
    return QStringLiteral("Because: ") + out.join(QStringLiteral(", "));
}

// Returns the first key set whose "id" is this very string; an id sent as a JSON number does not
// match. The copy returned stays usable after a reload has replaced the list.
std::optional<QJsonObject> keysetById(const QList<QJsonObject> &keysets, const QString &id) {
    for (const QJsonObject &k : keysets)
        if (k.value(QStringLiteral("id")) == QJsonValue(id)) return k;
    return std::nullopt;
}

// Whether this device's X25519 key is among the setup's "my_devices".
bool isListed(const QJsonObject &setup, const DeviceIdentity &identity) {
    // The keys are compared as base64 text, not as bytes, so the service must send the key in the
    // same encoding that b64e writes.
    const QString mine = tss::b64e(identity.x.pub);
    for (const QJsonValue &d : setup.value(QStringLiteral("my_devices")).toArray())
        if (d.toObject().value(QStringLiteral("x25519_pub")) == QJsonValue(mine)) return true;
    return false;
}

// The recovery phrase, or nothing when the secret cannot be read: deliberately silent
// on screen, and the failure's text is not logged either, as it comes from the secure
// store.
QCoro::Task<std::optional<QString>> readRecoveryPhrase() {
    try {
        const QByteArray secret = co_await devicekeys::recoverySecret();
        // The phrase is derived anew from the stored secret at each request; it is not part of
        // Loaded, so the screen's state does not carry it.
        co_return devicekeys::recoveryPhrase(secret);
    } catch (...) {
        qCWarning(lcApp, "The recovery secret could not be read; the recovery phrase is not shown.");
    }
    co_return std::nullopt;
}

// Collects everything in a local value and hands it over at the end. An exception from any step
// discards that value, so the screen keeps what the last successful load gave it and never shows a
// mixture of old and new answers.
QCoro::Task<KeysScreen::Loaded> loadAll(TrackBApi &api) {
    KeysScreen::Loaded out;
    out.identity = co_await DeviceIdentity::load();
    out.setup = co_await api.keySetup();
    // Registration is needed in two cases: this device has no id yet, or it has one but the
    // service's setup does not list its key. out.setup is not read again afterwards, so it still
    // holds the answer from before the registration.
    if (!out.identity.id || !isListed(out.setup, out.identity)) {
        // The code the service returns is not shown: the screen shows the one computed here.
        QString label = kMyDevice;
        co_await out.identity.registerDevice(api, label);
    }
    out.safety = out.identity.safety();
    out.keysets = co_await api.keysets();
    // Needs both the setup and the key sets, so it has to come after both answers have arrived.
    out.enrolments = enrolmentsToVouch(out.setup, out.keysets);
    // A copy is moved into the call because out.keysets must stay filled: titles, renewals and the
    // enrolment rows look key sets up in it later.
    QList<QJsonObject> listed = out.keysets;
    out.sealed = co_await keysets::sealedMessageIds(api, std::move(listed));
    const std::shared_ptr<BequoraApi> story = readClient(bequoraApiProvider);
    out.messages = co_await story->messages();
    out.rehearsals = co_await api.rehearsals();
    co_return out;
}

// Fetches the message again by its id and seals the body from that answer, not from the entry in
// the list. The identity and id are taken by value because a coroutine keeps its parameters across
// suspensions, whereas references into the action's captures would depend on the lambda living on.
// `api` is a reference and must outlive the whole task.
QCoro::Task<QString> sealMessage(TrackBApi &api, DeviceIdentity identity, QString messageId) {
    const std::shared_ptr<BequoraApi> story = readClient(bequoraApiProvider);
    const QJsonObject message = co_await story->message(messageId);
    QString body = textOf(message, QStringLiteral("body_text"));
    const keysets::Outcome done = co_await keysets::protectMessage(api, identity, message, body);
    // The success text comes first and any notices follow it, joined by spaces, since run() shows
    // the result as one message.
    QStringList text{keysets::protectSuccessText(message)};
    text << done.notices;
    co_return text.join(QLatin1Char(' '));
}

QCoro::Task<QString> renewKeyset(TrackBApi &api, DeviceIdentity identity, std::optional<QJsonObject> keyset,
                                 QString reason) {
    // rotate() passes on an empty optional when the entry's id matched no loaded key set. Throwing
    // here, before any request is sent, makes that case fail like any other failed action.
    if (!keyset) throw StateError(QStringLiteral("This key set is not among your key sets any more."));
    const keysets::Outcome done = co_await keysets::rotateKeyset(api, identity, *keyset, reason);
    QStringList text{kRenewed};
    text << done.notices;
    co_return text.join(QLatin1Char(' '));
}

// What start() yields is not used; the new practice run reaches the page through the load that
// follows a successful action.
QCoro::Task<QString> startPractice(TrackBApi &api, DeviceIdentity identity, QJsonObject setup) {
    co_await rehearsal::start(api, identity, setup);
    co_return kPracticeStarted;
}

QCoro::Task<QString> checkPractice(TrackBApi &api, DeviceIdentity identity, QJsonObject run) {
    // The text about completion is returned only if this call does not throw, so a failed check
    // cannot announce a finished practice.
    co_await rehearsal::finish(api, identity, run);
    co_return kPracticeComplete;
}

QCoro::Task<QString> sendVouch(TrackBApi &api, DeviceIdentity identity, QString record, PendingEnrolment enrolment) {
    co_await vouchForEnrolment(api, identity, std::move(record), std::move(enrolment));
    co_return kVouched;
}

// The name the setup gives the steward, or a stand-in when it names none.
QString stewardNameOf(const QJsonObject &setup, const QString &stewardId) {
    for (const QJsonValue &s : setup.value(QStringLiteral("stewards")).toArray()) {
        const QJsonObject steward = s.toObject();
        if (!stewardId.isEmpty() && steward.value(QStringLiteral("steward_id")) == QJsonValue(stewardId) &&
            !textOf(steward, QStringLiteral("name")).isEmpty())
            return textOf(steward, QStringLiteral("name"));
    }
    return QStringLiteral("A new steward");
}

// The key set's label, else its purpose.
QString keysetTitle(const QList<QJsonObject> &keysets, const QString &id) {
    for (const QJsonObject &k : keysets)
        if (k.value(QStringLiteral("id")) == QJsonValue(id)) {
            const QString label = textOf(k, QStringLiteral("label"));
            return label.isEmpty() ? textOf(k, QStringLiteral("purpose")) : label;
        }
    // An id that is not among the loaded key sets is shown as it stands, so that the row or dialog
    // still names something.
    return id;
}

// A row: a leading icon, a title and a subtitle (people's and the service's words wrap),
// and trailing controls. Dense rows have less room above and below.
ListTile *row(const QString &icon, const QString &title, const QString &subtitle, const QColor &iconColor,
              bool dense = false) {
    auto *tile = new ListTile(icon, title, subtitle);
    tile->setIconColor(iconColor);
    // The row itself does not react to taps; whatever can be done with it is offered by the
    // controls that addTrailing() puts at its end.
    tile->setTappable(false);
    if (dense) tile->layout()->setContentsMargins(16, 4, 16, 4);
    return tile;
}

void addTrailing(ListTile *tile, QWidget *widget) {
    // The cast is unchecked, so the tile's layout must be a QBoxLayout. Widgets are appended in
    // call order: on a message row the care button therefore stands before "Seal".
    static_cast<QBoxLayout *>(tile->layout())->addWidget(widget, 0, Qt::AlignVCenter);
}

Spinner *rowSpinner() {
    auto *spinner = new Spinner(20);
    spinner->setObjectName(QStringLiteral("rowSpinner"));
    return spinner;
}

// Lets the delayed clearing in copyForAWhile() recognise its own text without keeping the text
// itself in memory while it waits.
QByteArray digestOf(const QString &text) { return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256); }

} // namespace

void copyForAWhile(const QString &text, std::chrono::milliseconds hold) {
    // Belongs to the application object, not to a widget, so the clearing still happens when the
    // dialog or the screen that asked for the copy is long gone.
    platform::device::Clipboard::instance()->setText(text);
    // Cleared after `hold`, or when the application quits first: a clipboard that the
    // application still owns at exit is handed to the desktop's clipboard keeper.
    auto *pending = new QObject(QCoreApplication::instance());
    const auto clear = [pending, digest = digestOf(text)] {
        const auto clipboard = platform::device::Clipboard::instance();
        // Clears only if the clipboard still holds the copied text. If the person has copied
        // something else in the meantime, the digests differ and that newer text stays.
        if (digestOf(clipboard->text()) == digest) clipboard->setText(QString());
        QObject::disconnect(pending, nullptr, nullptr, nullptr);
        // Both triggers use this object as their context, so deleting it also drops the one that
        // has not fired: after the timer has run, quitting does not clear again.
        pending->deleteLater();
    };
    QTimer::singleShot(hold, pending, clear);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, pending, clear);
}

// ---- KeysScreen

KeysScreen::KeysScreen(QWidget *parent) : LoadingPage(QStringLiteral("Steward-held keys"), parent) {
    auto *list = new QWidget;
    m_sections = new QVBoxLayout(list);
    m_sections->setContentsMargins(pageMargins());
    m_sections->setSpacing(Spacing::item);
    m_refresh = setRefreshingContent(list, [this] { return load(); });
    // Comes last because the rebuild that a load leads to uses m_sections and m_refresh. The task
    // is not awaited, as a constructor cannot suspend; pulling to refresh calls the same method.
    load();
}

KeysScreen::~KeysScreen() = default;

// Counts the holders that stewardHolders picks from the current setup, computed anew on each call;
// 0 before the first load.
int KeysScreen::readyStewards() const {
    if (!m_loaded) return 0;
    return int(keysets::stewardHolders(m_loaded->setup).holders.size());
}

int KeysScreen::threshold() const {
    return m_loaded ? int(wholeOr(m_loaded->setup, QStringLiteral("threshold"), 0)) : 0;
}

QCoro::Task<bool> KeysScreen::load() {
    // m_loaded is replaced in one step, and only when loadAll has delivered a complete value.
    return m_state.load(
        trackBApiProvider, [](TrackBApi &api) { return loadAll(api); },
        [this](Loaded loaded) { m_loaded = std::move(loaded); });
}

QCoro::Task<bool> KeysScreen::run(QString busyKey, Action action) {
    if (m_state.isBusy()) return ScreenState::skipped(); // one action at a time
    // Set after the busy check, since a refused second call would otherwise overwrite the running
    // action's key and move the spinner to the wrong row. The last lambda below clears it again.
    m_busyKey = busyKey;
    return m_state.act(
        trackBApiProvider, std::move(action),
        [this](const QString &text) {
            showBequoraInfo(this, text);
            return load(); // its own failure is the page's, never the action's
        },
        [this] { m_busyKey.clear(); });
}

QCoro::Task<bool> KeysScreen::protect(QJsonObject message) {
    if (!m_loaded) return ScreenState::skipped();
    const QString id = textOf(message, QStringLiteral("id"));
    // The action holds copies of the identity and the id, because a reload may replace m_loaded
    // while it is still running.
    Action action = [identity = m_loaded->identity, id](TrackBApi &api) { return sealMessage(api, identity, id); };
    // refreshContent() builds the same string to find the row that gets the spinner: message "m7"
    // gives "protect:m7" in both places. Changing the prefix here alone would leave the row
    // without its spinner.
    return run(QStringLiteral("protect:") + id, std::move(action));
}

QCoro::Task<bool> KeysScreen::rotate(QJsonObject entry) {
    if (!m_loaded) return ScreenState::skipped();
    const QString id = textOf(entry, QStringLiteral("keyset"));
    // Only the first reason goes with the renewal, although the row lists them all. An empty list
    // gives an undefined value and so an empty text, not a failure.
    const QString reason = entry.value(QStringLiteral("reasons")).toArray().at(0).toString();
    Action action = [identity = m_loaded->identity, keyset = keysetById(m_loaded->keysets, id),
                     reason](TrackBApi &api) { return renewKeyset(api, identity, keyset, reason); };
    return run(QStringLiteral("rotate:") + id, std::move(action));
}

QCoro::Task<bool> KeysScreen::rehearse() {
    if (!m_loaded) return ScreenState::skipped();
    Action action = [identity = m_loaded->identity, setup = m_loaded->setup](TrackBApi &api) {
        return startPractice(api, identity, setup);
    };
    return run(QStringLiteral("rehearsal"), std::move(action));
}

QCoro::Task<bool> KeysScreen::finishRehearsal(QJsonObject practice) {
    if (!m_loaded) return ScreenState::skipped();
    Action action = [identity = m_loaded->identity, practice](TrackBApi &api) {
        return checkPractice(api, identity, practice);
    };
    // The id goes through idText() both here and in refreshContent(), so the two keys agree
    // whatever JSON type the service uses for it.
    return run(QStringLiteral("finish:") + idText(practice.value(QStringLiteral("id"))), std::move(action));
}

QCoro::Task<bool> KeysScreen::vouch(PendingEnrolment enrolment) {
    // run() would refuse a second action anyway, but only after the person had answered. Checking
    // here as well keeps the dialog from opening for nothing.
    if (!m_loaded || m_state.isBusy()) return ScreenState::skipped();
    const QString name = stewardNameOf(m_loaded->setup, enrolment.stewardId);
    const QString keyset = keysetTitle(m_loaded->keysets, enrolment.keyset);
    auto *dialog = new AlertDialog(QStringLiteral("Confirm %1\u2019s device?").arg(name));
    dialog->setObjectName(QStringLiteral("enrolmentConfirmation"));
    dialog->setText(
        QStringLiteral("This device will hold a part of the key for \u201c%1\u201d. Ask %2 to read you the safety "
                       "code on their screen. Confirm only if it matches:")
            .arg(keyset, name));
    auto *code = new QLabel(enrolment.safetyCode);
    code->setObjectName(QStringLiteral("enrolmentSafetyCode"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(18);
    mono.setBold(true);
    code->setFont(mono);
    dialog->setContent(code);
    dialog->addAction(QStringLiteral("Not now"), false);
    dialog->addAction(QStringLiteral("It matches \u2014 confirm"), true, ButtonKind::Filled);
    return m_state.run(platform::ui::showDialog(this, dialog), [this, enrolment](const QVariant &answer) {
        // The state is checked again because time has passed while the dialog was open. An invalid
        // answer counts as a refusal, just like "Not now": nothing is sent.
        if (!m_loaded || !answer.isValid() || !answer.toBool()) return ScreenState::skipped();
        // The identity and record are taken from the state at the time of the answer, but the
        // enrolment is the one captured when the dialog opened. What is confirmed is therefore the
        // enrolment whose safety code was on display, even if a reload came in between.
        Action action = [identity = m_loaded->identity, record = textOf(m_loaded->setup, QStringLiteral("record")),
                         enrolment](TrackBApi &api) { return sendVouch(api, identity, record, enrolment); };
        return run(QStringLiteral("vouch:") + enrolment.protocolId, std::move(action));
    });
}

QCoro::Task<void> KeysScreen::showRecovery() {
    return m_state.after(readRecoveryPhrase(), [this](const std::optional<QString> &phrase) {
        // Without a phrase no dialog opens; readRecoveryPhrase() has already logged that the
        // secret could not be read.
        if (!phrase) return;
        auto *dialog = new AlertDialog(QStringLiteral("Your recovery phrase"));
        dialog->setObjectName(QStringLiteral("recoveryDialog"));
        dialog->setText(kRecoveryText);
        // Not selectable: a selection would put the phrase into the X11 selection, which
        // any program can read and nothing clears. "Copy" is the way to copy it.
        auto *shown = new WrappingLabel(*phrase);
        shown->setObjectName(QStringLiteral("recoveryPhrase"));
        shown->setTextInteractionFlags(Qt::NoTextInteraction);
        shown->setContextMenuPolicy(Qt::NoContextMenu);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSize(16);
        mono.setWeight(QFont::DemiBold);
        shown->setFont(mono);
        dialog->setContent(shown);
        // The button keeps its own copy of the phrase, since `phrase` is a reference that is valid
        // only during this callback, while the click comes later.
        dialog->addButton(QStringLiteral("Copy"), ButtonKind::Text,
                          [copied = *phrase] { copyForAWhile(copied, std::chrono::milliseconds(kClipboardHold)); });
        dialog->addButton(QStringLiteral("Done"), ButtonKind::Text, [dialog] { platform::ui::pop(dialog); });
        DialogOptions options;
        platform::ui::showDialog(this, dialog, options); // not awaited: nothing follows it
    });
}

void KeysScreen::openCare(const QJsonObject &message) {
    // The screen does not reload when the sheet closes.
    SheetOptions options;
    options.fullHeight = true;
    auto sheet = platform::ui::showBottomSheet(this, bequora_screens::messageCare(message), options);
    Q_UNUSED(sheet);
}

void KeysScreen::rebuild() {
    m_state.showIn(loadingBody());
    // Before the first successful load there is nothing to draw the sections from, and
    // refreshContent() dereferences m_loaded without a check.
    if (m_loaded) refreshContent();
}

void KeysScreen::refreshContent() {
    // Must come before the sections are cleared: with the rows gone the content shrinks, and the
    // place the person had scrolled to would be lost.
    m_refresh->holdScrollPosition();
    clearLayout(m_sections);
    const ColorScheme &c = Theme::current();
    // References into m_loaded are fine within this method, as it runs through without suspending.
    // The click handlers below run later and therefore capture copies of the entries.
    const Loaded &d = *m_loaded;
    const QJsonObject &setup = d.setup;
    const int k = threshold();
    const int ready = readyStewards();
    // Gates "Seal" and the practice release: with 2 ready stewards and a threshold of 3 both stay
    // disabled, and with 3 of 3 they open.
    const bool enough = ready >= k;
    const bool busy = m_state.isBusy();

    // 1. This device.
    auto *deviceCard = new Card(CardKind::Filled);
    auto *deviceBox = new QVBoxLayout(deviceCard);
    deviceBox->setContentsMargins(0, 4, 0, 4);
    deviceBox->addWidget(row(QStringLiteral("smartphone"), QStringLiteral("This device"),
                             QStringLiteral("Safety code: ") + d.safety +
                                 QStringLiteral("\nYour stewards can compare it to confirm it is really you."),
                             c.primary));
    m_sections->addWidget(deviceCard);
    m_sections->addSpacing(8);

    // 2., 3. The stewards' devices.
    const QList<QJsonObject> stewards = objectsOf(setup.value(QStringLiteral("stewards")));
    m_sections->addWidget(sectionHeading(QStringLiteral("Your stewards\u2019 devices")));
    // The second number counts the stewards listed, with or without a device: three stewards, one
    // of whom has no device yet, can give at most "2 of 3".
    auto *readiness =
        new WrappingLabel(QString::number(ready) + QStringLiteral(" of ") + QString::number(stewards.size()) +
                          QStringLiteral(" stewards are ready to hold a key part. Threshold: ") +
                          asSent(setup.value(QStringLiteral("threshold"))) + QStringLiteral("."));
    readiness->setObjectName(QStringLiteral("readiness"));
    setTextTone(readiness, TextTone::Secondary);
    m_sections->addWidget(readiness);
    for (const QJsonObject &steward : stewards) {
        const StewardView v = stewardView(steward);
        QString icon = QStringLiteral("verified_user");
        QColor color = c.primary;
        // Tested before `ready`, because a steward without a device is not ready either and would
        // otherwise get the error mark instead of the hourglass.
        if (!v.hasDevice) {
            icon = QStringLiteral("hourglass_empty");
            color = c.onSurfaceVariant;
        } else if (!v.ready) {
            icon = QStringLiteral("gpp_bad");
            color = c.error;
        }
        m_sections->addWidget(row(icon, v.name, v.subtitle, color, true));
    }

    // New steward devices to vouch for, one per key set that a refresh would give them
    // a part of.
    if (!d.enrolments.isEmpty()) {
        m_sections->addSpacing(8);
        m_sections->addWidget(sectionHeading(QStringLiteral("New stewards to confirm")));
        for (const PendingEnrolment &e : d.enrolments) {
            auto *tile =
                row(QStringLiteral("person_add"), stewardNameOf(setup, e.stewardId) + QStringLiteral("\u2019s device"),
                    QStringLiteral("For \u201c%1\u201d \u00b7 Safety code %2 \u2014 read it with them, then "
                                   "confirm")
                        .arg(keysetTitle(d.keysets, e.keyset), e.safetyCode),
                    c.primary);
            // The key uses the protocol's id and not the steward's, since one steward can have a
            // row for each of several key sets and only the row being confirmed should show the
            // spinner.
            if (m_busyKey == QStringLiteral("vouch:") + e.protocolId) {
                addTrailing(tile, rowSpinner());
            } else {
                auto *confirm = makeButton(QStringLiteral("Confirm"), ButtonKind::Tonal);
                confirm->setEnabled(!busy);
                connect(confirm, &QPushButton::clicked, this, [this, e] { vouch(e); });
                addTrailing(tile, confirm);
            }
            m_sections->addWidget(tile);
        }
    }

    // 4. Keys to renew.
    const QList<QJsonObject> rotation = objectsOf(setup.value(QStringLiteral("rotation_needed")));
    if (!rotation.isEmpty()) {
        m_sections->addSpacing(8);
        m_sections->addWidget(sectionHeading(QStringLiteral("Keys to renew")));
        for (const QJsonObject &entry : rotation) {
            const QString id = textOf(entry, QStringLiteral("keyset"));
            const std::optional<QJsonObject> keyset = keysetById(d.keysets, id);
            // A key set that is not loaded is titled by the entry's own "purpose". "Renew" is
            // still offered for it, and pressing it ends in the error that renewKeyset() throws.
            const QString title =
                keyset ? textOf(*keyset, QStringLiteral("label")) : textOf(entry, QStringLiteral("purpose"));
            auto *tile =
                row(QStringLiteral("autorenew"), title, reasonsText(entry.value(QStringLiteral("reasons"))), c.primary);
            if (m_busyKey == QStringLiteral("rotate:") + id) {
                addTrailing(tile, rowSpinner());
            } else {
                auto *renew = makeButton(QStringLiteral("Renew"), ButtonKind::Tonal);
                renew->setEnabled(!busy);
                connect(renew, &QPushButton::clicked, this, [this, entry] { rotate(entry); });
                addTrailing(tile, renew);
            }
            m_sections->addWidget(tile);
        }
    }

    // 5. Messages.
    m_sections->addSpacing(8);
    m_sections->addWidget(sectionHeading(QStringLiteral("Messages")));
    for (const QJsonObject &message : d.messages) {
        // Delivered messages get no row, so they can be neither sealed nor opened for care from
        // here.
        if (message.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("delivered"))) continue;
        const QString id = textOf(message, QStringLiteral("id"));
        const bool sealed = d.sealed.contains(id);
        auto *tile =
            row(sealed ? QStringLiteral("lock") : QStringLiteral("lock_open"), textOf(message, QStringLiteral("title")),
                sealed ? QStringLiteral("Sealed with your stewards\u2019 keys")
                       : QStringLiteral("Encrypted on the server (Kestrune could open it)"),
                sealed ? c.primary : c.onSurfaceVariant);
        // Offered for sealed and unsealed messages alike and left enabled while an action runs, as
        // opening the sheet does not go through run().
        auto *care = makeIconButton(QStringLiteral("spa"), QStringLiteral("Care: cooling-off and opt-in"));
        connect(care, &QToolButton::clicked, this, [this, message] { openCare(message); });
        addTrailing(tile, care);
        if (!sealed) {
            if (m_busyKey == QStringLiteral("protect:") + id) {
                addTrailing(tile, rowSpinner());
            } else {
                auto *seal = makeButton(QStringLiteral("Seal"), ButtonKind::Text);
                // Sealing needs enough ready stewards as well as no running action; the button
                // stays visible but disabled until both hold.
                seal->setEnabled(enough && !busy);
                connect(seal, &QPushButton::clicked, this, [this, message] { protect(message); });
                addTrailing(tile, seal);
            }
        }
        m_sections->addWidget(tile);
    }

    // 6. Key holders.
    m_sections->addSpacing(8);
    m_sections->addWidget(sectionHeading(QStringLiteral("Key holders")));
    for (const QJsonObject &h : objectsOf(setup.value(QStringLiteral("holder_health")))) {
        // Only a JSON true counts; a missing or differently typed value means that no renewal is
        // asked for.
        const bool resplit = h.value(QStringLiteral("resplit_needed")) == QJsonValue(true);
        const QJsonValue label = h.value(QStringLiteral("label"));
        const QString name =
            label.isNull() || label.isUndefined() ? asSent(h.value(QStringLiteral("purpose"))) : asSent(label);
        QString subtitle = asSent(h.value(QStringLiteral("confirmed"))) + QStringLiteral(" of ") +
                           asSent(h.value(QStringLiteral("n"))) + QStringLiteral(" holders confirmed \u00b7 needs ") +
                           asSent(h.value(QStringLiteral("k")));
        if (resplit) subtitle += QStringLiteral(" \u2014 renew this key soon");
        // The green tick only once every holder has confirmed; until then a pending mark.
        const QJsonValue confirmed = h.value(QStringLiteral("confirmed")), n = h.value(QStringLiteral("n"));
        const bool allConfirmed = confirmed.isDouble() && n.isDouble() && confirmed.toDouble() >= n.toDouble();
        // A needed renewal outranks full confirmation: a key set with 5 of 5 confirmed still gets
        // the warning while "resplit_needed" is true.
        const QString iconName = resplit        ? QStringLiteral("warning")
                                 : allConfirmed ? QStringLiteral("check_circle")
                                                : QStringLiteral("pending");
        const QColor iconColor = resplit ? QColor(0xFF, 0x98, 0x00) : allConfirmed ? c.success : c.outline;
        m_sections->addWidget(
            row(iconName, name + QStringLiteral(" \u00b7 version ") + asSent(h.value(QStringLiteral("version"))),
                subtitle, iconColor, true));
    }

    // 7. Recovery and practice.
    m_sections->addSpacing(8);
    m_sections->addWidget(sectionHeading(QStringLiteral("Recovery and practice")));
    auto *recovery = new ListTile(QStringLiteral("key"), QStringLiteral("Show my recovery phrase"),
                                  QStringLiteral("Opens your sealed messages on a new device"));
    recovery->setIconColor(c.primary);
    // Not tied to `busy`: showing the phrase reads only the secret stored on this device and does
    // not pass through run().
    connect(recovery, &ListTile::clicked, this, [this] { showRecovery(); });
    m_sections->addWidget(recovery);

    auto *practice = new ListTile(
        QStringLiteral("groups"), QStringLiteral("Run a practice release"),
        QStringLiteral("Each steward goes through the steps with a test key. No real content is involved."));
    practice->setObjectName(QStringLiteral("practiceRow"));
    // The colour follows the number of ready stewards alone, so it does not change while another
    // action briefly disables the row.
    practice->setIconColor(enough ? c.primary : c.outline);
    // One action at a time: disabled while another one runs, rather than taking a tap
    // it would ignore.
    practice->setEnabled(enough && !busy);
    if (m_busyKey == QStringLiteral("rehearsal")) addTrailing(practice, rowSpinner());
    connect(practice, &ListTile::clicked, this, [this] { rehearse(); });
    m_sections->addWidget(practice);

    for (const QJsonObject &runEntry : d.rehearsals) {
        const QString status = textOf(runEntry, QStringLiteral("status"));
        const bool complete = status == QStringLiteral("complete");
        // Stands for any status other than "complete"; only a completed run has its results
        // listed.
        QString subtitle = QStringLiteral("Waiting for stewards");
        if (complete) {
            QStringList parts;
            const QJsonObject state = runEntry.value(QStringLiteral("state")).toObject();
            for (const QJsonObject &r : objectsOf(state.value(QStringLiteral("result"))))
                parts << asSent(r.value(QStringLiteral("steward"))) + QStringLiteral(": ") +
                             (r.value(QStringLiteral("valid")) == QJsonValue(true) ? QStringLiteral("ok")
                                                                                   : QStringLiteral("problem"));
            subtitle = parts.join(QStringLiteral(" \u00b7 "));
        }
        auto *tile = row(complete ? QStringLiteral("flag") : QStringLiteral("pending"),
                         complete ? QStringLiteral("Practice complete") : QStringLiteral("Practice in progress"),
                         subtitle, complete ? c.primary : c.onSurfaceVariant, true);
        // "Check" is offered only for runs whose status is exactly "open"; a completed run, or one
        // with some other status, gets a row without a control.
        if (status == QStringLiteral("open")) {
            const QString runId = idText(runEntry.value(QStringLiteral("id")));
            if (m_busyKey == QStringLiteral("finish:") + runId) {
                addTrailing(tile, rowSpinner());
            } else {
                auto *check = makeButton(QStringLiteral("Check"), ButtonKind::Text);
                check->setEnabled(!busy);
                connect(check, &QPushButton::clicked, this, [this, runEntry] { finishRehearsal(runEntry); });
                addTrailing(tile, check);
            }
        }
        m_sections->addWidget(tile);
    }
    // Takes up the spare height, so that a short page keeps its rows at the top instead of
    // spreading them out.
    m_sections->addStretch(1);
}
