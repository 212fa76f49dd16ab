/*
 * Shows a steward the requests, refresh rounds and key parts that concern this device, and runs
 * the steps the steward takes on them. loadDuties() gathers all the data into one value, which
 * load() moves into the members together. A release is prepared, confirmed by the steward,
 * completed and followed by a reload; a refresh round runs its step and reloads without asking.
 * Both refuse to start while m_busyId is set, put their own id there and hand over endStep() to
 * clear it. refreshContent() rebuilds the whole list from the members, and m_busyId decides there
 * between spinner, enabled button and disabled button.
 */
#include "keys/screens/steward_duties_screen.h"

#include "keys/device/device_identity.h"
#include "keys/device/housekeeping.h"
#include "keys/device/refresh.h"
#include "keys/device/steward_release.h"
#include "keys/track_b_api.h"
#include "kit/widgets.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/navigator.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/spinner.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_common.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

// One load, without touching the screen: identity (registered when it has no id yet),
// safety code, the three fetches, then the housekeeping.
QCoro::Task<StewardDutiesScreen::Loaded> loadDuties(TrackBApi &api) {
    StewardDutiesScreen::Loaded loaded;
    loaded.identity = std::make_shared<DeviceIdentity>(co_await DeviceIdentity::load());
    // Comes before the three fetches, so they run for a device that has been through registration.
    // An identity that already has an id is not registered again by a reload.
    if (!loaded.identity->id) {
        QString label = QStringLiteral("Steward device");
        co_await loaded.identity->registerDevice(api, label);
    }
    loaded.safety = loaded.identity->safety();
    loaded.shares = co_await api.stewardShares();
    loaded.pending = co_await api.stewardPending();
    loaded.rounds = co_await api.protocols();
    const std::shared_ptr<DeviceIdentity> identity = loaded.identity;
    // Housekeeping is given this copy, so loaded.shares, which the screen shows, stays as it was
    // fetched.
    JsonList shares = loaded.shares;
    co_await stewardHousekeeping(api, *identity, shares);
    co_return loaded;
}

// The two halves of a release, on one client (which they keep for as long as they run).
QCoro::Task<PreparedRelease> prepareOn(std::shared_ptr<TrackBApi> api, std::shared_ptr<DeviceIdentity> identity,
                                       QJsonObject pending, QJsonObject request, JsonList held) {
    // The parameters are taken by value so that they live in this coroutine's frame. The client
    // and the identity are passed on as plain objects, and the shared pointers held here keep both
    // alive until the awaited work has ended.
    co_return co_await prepareRelease(*api, *identity, std::move(pending), std::move(request), std::move(held));
}
QCoro::Task<void> completeOn(std::shared_ptr<TrackBApi> api, PreparedRelease prepared) {
    co_await completeRelease(*api, std::move(prepared));
}

// Gives a JSON number or text as text: 3 and "3" both give "3". A missing member, or one of
// another type, gives an empty text, and a number with a fraction gives "0", the default of
// toInteger().
QString numberText(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isDouble() ? QString::number(v.toInteger()) : v.toString();
}

const HeadingLook kHeading{.style = TextStyle::TitleSmall, .above = Spacing::page, .below = Spacing::item};

QLabel *denseRow(const QString &text) {
    auto *label = plainLabel(text);
    setTextTone(label, TextTone::Secondary);
    return label;
}

} // namespace

StewardDutiesScreen::StewardDutiesScreen(QWidget *parent) : LoadingPage(QStringLiteral("My steward duties"), parent) {
    m_list = new QWidget;
    auto *column = new QVBoxLayout(m_list);
    column->setContentsMargins(pageMargins());
    column->setSpacing(0);
    m_refresh = setRefreshingContent(m_list, [this] { return load(); });
    // Comes last because a load leads to refreshContent(), which needs m_list with its layout and
    // m_refresh.
    load();
}

StewardDutiesScreen::~StewardDutiesScreen() = default;

QCoro::Task<bool> StewardDutiesScreen::load() {
    // The loading function captures nothing of the screen, so the members change only in the
    // second function, all five together. The lists therefore always come from the same load as
    // the identity.
    return m_state.load(
        trackBApiProvider, [](TrackBApi &api) { return loadDuties(api); },
        [this](Loaded loaded) {
            m_identity = std::move(loaded.identity);
            m_safety = std::move(loaded.safety);
            m_shares = std::move(loaded.shares);
            m_pending = std::move(loaded.pending);
            m_rounds = std::move(loaded.rounds);
        });
}

QCoro::Task<bool> StewardDutiesScreen::release(QJsonObject request) {
    // There is no identity until a load has delivered one, and a second step is refused while
    // m_busyId names a running one.
    if (!m_identity || !m_busyId.isEmpty()) return ScreenState::skipped();
    // Set before any request starts, and setState() follows at once, so that the row can show its
    // spinner while the release is being prepared.
    m_busyId = textOf(request, "request_id");
    m_state.setState();
    // Both halves on the client read now; the list reloads after a release.
    const std::shared_ptr<TrackBApi> api = readClient(trackBApiProvider);
    return m_state.run(
        prepareOn(api, m_identity, m_pending, request, m_shares),
        [this, api, request](const PreparedRelease &prepared) {
            // The steps are nested so that each starts only from the result of the one before. The
            // client is captured along the way, so the release is completed on the one that
            // prepared it, even if the provider has a new client by then. "Not now" ends here:
            // nothing is completed and nothing is reloaded.
            return m_state.run(confirm(request, prepared), [this, api, prepared](bool confirmed) {
                if (!confirmed) return ScreenState::skipped();
                return m_state.run(completeOn(api, prepared), [this] {
                    showBequoraInfo(this, QStringLiteral("Your part of the key was released."));
                    return load();
                });
            });
        },
        [this] { endStep(); });
}

QCoro::Task<bool> StewardDutiesScreen::refreshStep(QJsonObject round) {
    if (!m_identity || !m_busyId.isEmpty()) return ScreenState::skipped();
    m_busyId = textOf(round, "id");
    m_state.setState();
    return m_state.run(
        trackBApiProvider,
        [identity = m_identity, round](TrackBApi &api) { return ::refreshStep(api, *identity, round); },
        [this] { return load(); }, [this] { endStep(); });
}

// The id is cleared before setState(), so that the rebuilt rows find no running step and enable
// their buttons again.
void StewardDutiesScreen::endStep() {
    m_busyId.clear();
    m_state.setState();
}

QCoro::Task<bool> StewardDutiesScreen::confirm(QJsonObject request, const PreparedRelease &prepared) {
    const QString label = textOf(request, "recipient_label");
    auto *dialog = new AlertDialog(label.isEmpty() ? QStringLiteral("Release your part of the key?") : label);
    dialog->setObjectName(QStringLiteral("releaseConfirmation"));
    auto *content = new QWidget;
    auto *box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(12);
    box->addWidget(plainLabel(releaseReasonText(prepared.payload)));
    box->addWidget(
        plainLabel(QStringLiteral("Ask them to read you the code on their screen. Release only if it matches:")));
    // The code computed here from the requester's signed keys; never the service's text.
    auto *code = new QLabel(prepared.requester.safetyCode);
    code->setObjectName(QStringLiteral("requesterSafetyCode"));
    code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono(QStringLiteral("monospace"));
    // The hint makes Qt look for another fixed-width font where no family called "monospace"
    // exists, so the characters of the code stay aligned.
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(18);
    mono.setBold(true);
    code->setFont(mono);
    box->addWidget(code);
    dialog->setContent(content);
    dialog->addAction(QStringLiteral("Not now"), false);
    dialog->addAction(QStringLiteral("It matches — release"), true, ButtonKind::Filled);
    // All that is needed from prepared has been read by now. It is a reference held across this
    // wait, so keep any further use of it above this line.
    const QVariant answer = co_await showDialog(this, dialog);
    // Only the release button gives true. "Not now" gives false, and a dismissed dialog gives an
    // invalid answer, which counts as a refusal too.
    co_return answer.isValid() && answer.toBool();
}

void StewardDutiesScreen::refreshContent() {
    // Called before the rows are cleared, since an emptied list has no height left to hold a
    // scroll position.
    m_refresh->holdScrollPosition();
    // The cast relies on the constructor having given m_list a QVBoxLayout; change both together.
    auto *column = static_cast<QVBoxLayout *>(m_list->layout());
    clearLayout(column);

    auto *card = new Card(CardKind::Filled);
    auto *cardBox = new QVBoxLayout(card);
    cardBox->setContentsMargins(0, 4, 0, 4);
    auto *device = new ListTile(QStringLiteral("phone_android"), QStringLiteral("This device holds your key parts"),
                                QStringLiteral("Safety code: ") + m_safety +
                                    QStringLiteral("\nThe person you are a steward for can compare it with you."),
                                card);
    device->setTappable(false);
    cardBox->addWidget(device);
    column->addWidget(card);

    column->addWidget(sectionHeading(QStringLiteral("Waiting for you"), kHeading));
    const QJsonArray requests = m_pending.value("requests").toArray();
    if (requests.isEmpty()) column->addWidget(denseRow(QStringLiteral("Nothing needs you right now.")));
    for (const QJsonValue &r : requests) column->addWidget(buildRequestRow(r.toObject()));
    for (const QJsonObject &round : m_rounds) column->addWidget(buildRoundRow(round));

    column->addWidget(sectionHeading(QStringLiteral("Key parts you hold"), kHeading));
    // Counts the rows really added, because m_shares may hold only parts with another status. In
    // that case the list is not empty, yet "None yet." has to appear.
    int active = 0;
    for (const QJsonObject &part : m_shares) {
        if (textOf(part, "status") != QLatin1String("active")) continue;
        ++active;
        column->addWidget(buildHeldRow(part));
    }
    if (active == 0) column->addWidget(denseRow(QStringLiteral("None yet.")));
    column->addStretch(1);
}

QWidget *StewardDutiesScreen::trailing(const QString &id, const QString &action, std::function<void()> run) {
    // The check for an empty id matters when nothing runs: m_busyId is empty then, and a row
    // without an id would match it and show a spinner. While "r1" runs, row "r1" has the spinner
    // and row "r2" a disabled button.
    if (!id.isEmpty() && m_busyId == id) return new Spinner(24);
    QPushButton *button = makeButton(action, ButtonKind::Tonal);
    // One step at a time: while one runs, the others' buttons are disabled rather than
    // taking a press they would ignore.
    button->setEnabled(m_busyId.isEmpty());
    connect(button, &QPushButton::clicked, this, std::move(run));
    return button;
}

QWidget *StewardDutiesScreen::buildRequestRow(const QJsonObject &request) {
    auto *row = new QWidget;
    auto *box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    // Either mark is enough to make it a practice request. Missing levels of the token read as
    // empty objects, so the chain needs no checks. The result only picks the icon; the button
    // starts the same release() in both cases.
    const bool practice =
        request.value("requester") == QLatin1String("rehearsal") ||
        request.value("token").toObject().value("payload").toObject().value("kind") == QLatin1String("rehearsal");
    // The title is the recipient's label, else the requester when that is a text, else a general
    // phrase.
    QString title = textOf(request, "recipient_label");
    if (title.isEmpty())
        title =
            request.value("requester").isString() ? textOf(request, "requester") : QStringLiteral("Release request");
    auto *tile =
        new ListTile(practice ? QStringLiteral("school") : QStringLiteral("lock_open"), title,
                     textOf(request, "purpose") + QStringLiteral(" · part ") + numberText(request, "share_index"), row);
    tile->setTappable(false);
    box->addWidget(tile, 1);
    // The request is captured by value because a reload replaces m_pending while the button may
    // still exist.
    box->addWidget(
        trailing(textOf(request, "request_id"), QStringLiteral("Review"), [this, request] { release(request); }), 0,
        Qt::AlignVCenter);
    return row;
}

QWidget *StewardDutiesScreen::buildRoundRow(const QJsonObject &round) {
    auto *row = new QWidget;
    auto *box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    auto *tile = new ListTile(QStringLiteral("autorenew"), QStringLiteral("Refresh key parts after a steward change"),
                              QStringLiteral("Step %1 of 2").arg(refreshStepNumber(round)), row);
    tile->setTappable(false);
    box->addWidget(tile, 1);
    // Inside the class this name finds the member function, which keeps m_busyId and reloads. The
    // member in turn needs the leading :: to reach the free function of the same name.
    box->addWidget(trailing(textOf(round, "id"), QStringLiteral("Do my part"), [this, round] { refreshStep(round); }),
                   0, Qt::AlignVCenter);
    return row;
}

QWidget *StewardDutiesScreen::buildHeldRow(const QJsonObject &part) {
    // Only a JSON true counts as acknowledged; a missing member, 1 or "true" leaves the part
    // pending.
    const bool acked = part.value("acked") == QJsonValue(true);
    QString title = textOf(part, "label");
    if (title.isEmpty()) title = textOf(part, "purpose");
    // With version 2, index 3, n 5 and k 3 this reads "Version 2 · part 3 of 5 · 3 needed".
    const QString subtitle = QStringLiteral("Version ") + numberText(part, "version") + QStringLiteral(" · part ") +
                             numberText(part, "index") + QStringLiteral(" of ") + numberText(part, "n") +
                             QStringLiteral(" · ") + numberText(part, "k") + QStringLiteral(" needed");
    auto *tile = new ListTile(acked ? QStringLiteral("check_circle") : QStringLiteral("pending"), title, subtitle);
    tile->setObjectName(QStringLiteral("heldKeyPart"));
    if (acked) tile->setIconColor(Theme::current().success);
    tile->setTappable(false);
    return tile;
}
