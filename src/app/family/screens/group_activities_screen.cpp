/*
 * Shows group quests and shared events: a list with invitations, a sheet that starts a new one,
 * the page of one quest, and a page that sets out everyone's contributions in clusters. Requests
 * to the service run through each screen's m_state; the replies land in members, and the widgets
 * are drawn from those members. The unlock token links the steps on a quest's page: contributing
 * returns it, it goes into the secure store under a key of that quest, and later loads read it
 * back to open the others' memories. One photo, recording or video at a time is held in memory
 * until it is sent with the contribution.
 */
#include "family/screens/group_activities_screen.h"

#include "core/local_storage.h"
#include "core/tasks.h"
#include "core/voice_recorder.h"
#include "family/connections.h"
#include "family/screens/family_views.h"
#include "family/track_c_api.h"
#include "kit/widgets.h"
#include "platform/clock/clock.h"
#include "platform/device/geolocation.h"
#include "platform/log/log.h"
#include "platform/media/media_picker.h"
#include "platform/securestore/secure_store.h"
#include "platform/ui/buttons.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/floating_button.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"
#include "story/screens/bequora_common.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

using namespace platform::ui;

namespace {

// In pixels. Only the width is compared, so a picture of 2000 × 6000 is sent unreduced.
constexpr int kMaxPhotoWidth = 2400;

// Whether the position may be used: asked for when it was refused before.
QCoro::Task<bool> locationAllowed() {
    using platform::device::LocationPermission;
    // The result is a plain yes or no, so that checkIn() can show its own message and stop before
    // a position is ever read.
    const auto geo = platform::device::Geolocation::instance();
    LocationPermission permission = co_await geo->checkPermission();
    // Only `denied` leads to a request. Every other value goes straight to the comparison below,
    // where nothing but `granted` counts as a yes.
    if (permission == LocationPermission::denied) permission = co_await geo->requestPermission();
    co_return permission == LocationPermission::granted;
}

// The current position, coarsened here, before it leaves the device.
QCoro::Task<platform::device::GeoPosition> coarsePosition() {
    // The exact position exists only in the local of this coroutine; the caller gets the coarsened
    // copy, so no later step can send the finer one by mistake.
    const auto geo = platform::device::Geolocation::instance();
    const platform::device::GeoPosition here = co_await geo->currentPosition();
    co_return here.coarsened();
}

} // namespace

// ---------------------------------------------------------------------------
// Shared pieces

namespace group_activities {

// One entry per quest: the id `42` gives `group_unlock_42`. The same key names the secure entry
// (through secretName) and the older copy in the settings box, so with another prefix the tokens
// already stored would no longer be found.
QString unlockKey(const QString &activityId) { return QStringLiteral("group_unlock_") + activityId; }

// Looks in the secure store first and falls back to the settings box, moving a copy found there on
// the way. Gives nothing when no one is signed in, when neither place has a token, or when the
// account changed during the first read.
QCoro::Task<std::optional<QString>> unlockToken(QString activityId) {
    const QString key = unlockKey(activityId);
    // Taken before the first wait, because someone else may sign in while the store is being read.
    // Both the check after that read and the removal at the end use this value.
    const std::optional<QString> account = LocalStorage::account();
    if (!account) co_return std::nullopt;
    // The entry's name is worked out now, together with the account, and not after a wait, so that
    // a moved token is written under the name that belonged to this moment.
    const QString entry = LocalStorage::secretName(key);
    std::optional<QString> stored = co_await LocalStorage::readSecret(key);
    if (stored) co_return stored;
    if (LocalStorage::account() != account) co_return std::nullopt; // another's settings are not looked at
    const QJsonValue boxed = LocalStorage::getSetting(key);
    if (boxed.isUndefined() || boxed.isNull()) co_return std::nullopt;
    // A copy an older installation kept in the (person's) settings box: into the secure
    // store, then out of the box (its files rewritten without it).
    std::optional<QString> token;
    // A value that is empty or not a string is not written to the secure store, but it is still
    // removed from the box below, and the caller gets nothing.
    if (boxed.isString() && !boxed.toString().isEmpty()) {
        QString value = boxed.toString();
        const auto store = platform::SecureStore::instance();
        // The write comes before the removal: if it throws, the coroutine ends here, the copy in
        // the box stays, and the next call tries the move again.
        co_await store->write(entry, value);
        token = value;
    }
    // Out of the settings of the person it was read for, whoever is signed in by now.
    co_await LocalStorage::removeSetting(key, account);
    // Names neither the quest nor the token, so nothing that opens a quest ends up in the log.
    qCInfo(lcApp, "A quest's unlock token was moved out of the settings box");
    co_return token;
}

// Takes the finished entry name and not a quest id, so that contribute() can work the name out
// before it waits for the service. The parameters are values because a coroutine may still be
// suspended when the caller's own variables are gone.
QCoro::Task<void> saveUnlockToken(QString entry, QString token) {
    const auto store = platform::SecureStore::instance();
    co_await store->write(entry, token);
}

// An unknown state gives nothing rather than a guess; the callers then show the state as it was
// sent, through value_or.
std::optional<QString> stateLabel(const QString &state) {
    if (state == QLatin1String("invited")) return QStringLiteral("Invited");
    if (state == QLatin1String("accepted")) return QStringLiteral("Accepted");
    if (state == QLatin1String("contributed")) return QStringLiteral("Contributed");
    if (state == QLatin1String("declined")) return QStringLiteral("Declined");
    return std::nullopt;
}

// A run of commas and white space counts as one separator and empty pieces are dropped: "a, b,,c"
// gives a, b and c, and a blank text gives an empty list. Both the email field and the nearby
// codes are read this way.
QStringList splitList(const QString &text) {
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    return text.split(separators, Qt::SkipEmptyParts);
}

// Twelve characters out of 36, drawn from the operating system's random source. The alphabet has
// neither commas nor spaces, so splitList() on another person's device keeps a typed code in one
// piece.
QString newNearbyCode() {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString code;
    code.reserve(12);
    // bounded(36) gives 0 to 35, which covers the 36 characters and leaves out the terminating
    // zero of the array.
    for (int i = 0; i < 12; ++i) code += QLatin1Char(digits[QRandomGenerator::system()->bounded(36)]);
    return code;
}

// Reduces a wide photo before it is uploaded: 4000 × 3000 becomes 2400 × 1800 as JPEG with quality
// 90. Narrower pictures, and those that cannot be decoded or written again, go out with the bytes
// and the type they were picked with.
UploadBlob photoUpload(const platform::media::PickedFile &file) {
    QByteArray bytes = file.readAll();
    QString type = file.mimeType.isEmpty() ? QStringLiteral("image/jpeg") : file.mimeType;
    QString name = file.name.isEmpty() ? QStringLiteral("photo.jpg") : file.name;
    QBuffer in(&bytes);
    QImageReader reader(&in);
    // Asks for the size alone, which does not decode the picture, so the costly full read below
    // happens only for photos over the limit. A format that cannot tell its size gives an invalid
    // one and is sent unchanged.
    const QSize size = reader.size();
    if (size.isValid() && size.width() > kMaxPhotoWidth) {
        // The first reader has already taken bytes from the buffer. A fresh reader on the rewound
        // buffer starts at the image's first byte again.
        in.seek(0);
        QImageReader full(&in);
        const QImage image = full.read();
        if (!image.isNull()) {
            QByteArray reduced;
            QBuffer out(&reduced);
            out.open(QIODevice::WriteOnly);
            // scaledToWidth keeps the proportions. The bytes and the type change together, and
            // only after the JPEG was written, so the type keeps matching the data when saving
            // fails.
            if (image.scaledToWidth(kMaxPhotoWidth, Qt::SmoothTransformation).save(&out, "JPEG", 90)) {
                bytes = reduced;
                type = QStringLiteral("image/jpeg");
            }
        }
    }
    return UploadBlob(bytes, name, type);
}

// The file is read into memory whole and sent without any reduction; the default name and type
// stand in only where the picker gave none.
UploadBlob videoUpload(const platform::media::PickedFile &file) {
    return UploadBlob(file.readAll(), file.name.isEmpty() ? QStringLiteral("video.mp4") : file.name,
                      file.mimeType.isEmpty() ? QStringLiteral("video/mp4") : file.mimeType);
}

} // namespace group_activities

using namespace group_activities;

// ---------------------------------------------------------------------------
// GroupActivitiesScreen

GroupActivitiesScreen::GroupActivitiesScreen(QList<QWidget *> extraActions, QWidget *parent)
    : LoadingPage(QStringLiteral("Family quests"), parent) {
    // The kind passed here travels through create() and the sheet into the request; the floating
    // button below calls create() without one and so gets its default.
    appBar()->addIconAction(QStringLiteral("celebration"), QStringLiteral("Start an event"),
                            [this] { create(QStringLiteral("event")); });
    for (QWidget *action : extraActions) appBar()->addActionWidget(action);
    // createContent() makes an empty column; refreshContent() fills it later. Pulling to refresh
    // runs the same load() as opening the screen.
    m_refresh = setRefreshingContent(createContent(), [this] { return load(); });
    m_new = new FloatingButton(QStringLiteral("New quest"), QStringLiteral("add"), this);
    m_new->setObjectName(QStringLiteral("newQuest"));
    connect(m_new, &QPushButton::clicked, this, [this] { create(); });
    // Comes last because refreshContent(), which draws the result, uses m_refresh and m_column.
    // Nothing waits for the task here.
    load();
}

GroupActivitiesScreen::~GroupActivitiesScreen() = default;

// Builds, for example, "1 of 3 shared" followed by "Accepted" when one of three participants has
// contributed and the person has accepted. A status other than `open` is added at the end, in the
// service's own word.
QString GroupActivitiesScreen::cardSubtitle(const QJsonObject &activity) {
    const QList<QJsonObject> people = objectsOf(activity.value(QStringLiteral("participants")));
    int shared = 0;
    for (const QJsonObject &p : people)
        if (textOf(p, QStringLiteral("state")) == QLatin1String("contributed")) ++shared;
    const QString myState = textOf(activity, QStringLiteral("my_state"));
    // The total counts participants in every state, also those who declined, so "3 of 3" is not
    // reached once somebody has said no.
    QString line =
        QStringLiteral("%1 of %2 shared").arg(shared).arg(people.size()) + kSep + stateLabel(myState).value_or(myState);
    const QString status = textOf(activity, QStringLiteral("status"));
    if (status != QLatin1String("open")) line += kSep + status;
    return line;
}

QCoro::Task<bool> GroupActivitiesScreen::load() {
    // The two lists travel as one value, so that a load replaces both members or, when either
    // request fails, neither of them.
    struct Lists {
        JsonList activities;
        JsonList invitations;
    };
    return m_state.load(
        trackCApiProvider,
        [](TrackCApi &api) -> QCoro::Task<Lists> {
            // Both at once; the load fails when either does.
            QCoro::Task<JsonList> activities = api.activities();
            // Called before anything is awaited, so that the second request does not have to wait
            // for the first one's answer.
            QCoro::Task<JsonList> invitations = api.groupInvitations();
            QCoro::Task<std::tuple<JsonList, JsonList>> both = awaitAll(std::move(activities), std::move(invitations));
            std::tuple<JsonList, JsonList> lists = co_await both;
            co_return Lists{std::move(std::get<0>(lists)), std::move(std::get<1>(lists))};
        },
        [this](Lists lists) {
            m_activities = std::move(lists.activities);
            m_invitations = std::move(lists.invitations);
        });
}

// Accepts or declines an invitation. The code comes from the invitation when it carries one and
// otherwise from a dialog; both ways end in the same lambda, and an answer that went through
// reloads the lists.
QCoro::Task<bool> GroupActivitiesScreen::respond(QJsonObject invitation, bool accept) {
    const auto answer = [this, accept](const std::optional<QString> &code) {
        // A cancelled dialog gives nothing and a confirmed blank field gives an empty text; in
        // both cases no request is sent.
        if (!code || code->isEmpty()) return ScreenState::skipped();
        return m_state.run(
            trackCApiProvider,
            [token = *code, accept](TrackCApi &api) {
                return accept ? api.acceptInvitation(token) : api.declineInvitation(token);
            },
            [this](const JsonMap &) { return load(); });
    };
    const std::optional<QString> code = optionalTextOf(invitation, QStringLiteral("invite_token"));
    if (code) return answer(code);
    return m_state.run(askText(this, QStringLiteral("Invitation code"),
                               QStringLiteral("Paste the code from your email"), {}, 1, QStringLiteral("Continue")),
                       answer);
}

// Completes when the sheet has closed and the reply was looked at; what follows a new quest runs
// on its own. The reply is matched by its exact type, so CreateActivitySheet::save() has to pop a
// QJsonObject, or a created quest would be taken for a dismissal.
QCoro::Task<void> GroupActivitiesScreen::create(QString kind) {
    SheetOptions options;
    options.fullHeight = true;
    return m_state.after(showBottomSheet(this, new CreateActivitySheet(std::move(kind)), options),
                         [this](const QVariant &reply) {
                             // Dismissed: nothing changes and nothing opens.
                             if (reply.metaType() != QMetaType::fromType<QJsonObject>()) return;
                             afterCreated(reply.toJsonObject()); // not awaited
                         });
}

// Keeps a fixed order: the dialog with the codes, if there are any to show, then the reload, then
// the page of the new quest.
QCoro::Task<void> GroupActivitiesScreen::afterCreated(QJsonObject created) {
    // The list reloads, then the new quest opens (also when the reload failed).
    const auto reloadAndOpen = [this, id = textOf(created, QStringLiteral("id"))] {
        return m_state.after(load(), [this, id](bool) {
            openActivity(id); // not awaited
        });
    };
    // Only invitations with a non-null `email` are listed. Of three invitations, one of them
    // without an address, the dialog shows two lines.
    QList<QJsonObject> mailed;
    for (const QJsonObject &invitation : objectsOf(created.value(QStringLiteral("invitations"))))
        if (invitation.contains(QStringLiteral("email")) && !invitation.value(QStringLiteral("email")).isNull())
            mailed << invitation;
    if (!mailed.isEmpty()) {
        auto *dialog = new AlertDialog(QStringLiteral("Invitation codes"));
        dialog->setObjectName(QStringLiteral("invitationCodes"));
        dialog->setText(
            QStringLiteral("Email isn't set up yet \u2014 share each code by hand. It is shown only once."));
        auto *list = new QWidget;
        auto *lines = new QVBoxLayout(list);
        lines->setContentsMargins(0, 0, 0, 0);
        for (const QJsonObject &invitation : mailed) {
            auto *line = plainLabel(textOf(invitation, QStringLiteral("name")) + QStringLiteral(": ") +
                                        textOf(invitation, QStringLiteral("invite_token")),
                                    list);
            line->setObjectName(QStringLiteral("invitationCode"));
            // The text can be selected and copied with mouse or keyboard, since this dialog is the
            // one chance to pass a code on.
            line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            lines->addWidget(line);
        }
        dialog->setContent(list);
        dialog->addAction(QStringLiteral("Done"), true, ButtonKind::Filled);
        // The dialog's reply is ignored: the reload and the opening follow whichever way it is
        // closed. They wait for it, so the new page does not cover the codes.
        return m_state.after(showDialog(this, dialog), [reloadAndOpen](const QVariant &) { return reloadAndOpen(); });
    }
    return reloadAndOpen();
}

// The list reloads when the person comes back, because a contribution made on the quest's page
// changes the count, the state and the lock shown on its card.
QCoro::Task<void> GroupActivitiesScreen::openActivity(QString id) {
    return m_state.after(push(this, new GroupActivityScreen(std::move(id))), [this](const QVariant &) {
        load(); // not awaited
    });
}

// The cards are left as they are while a load runs or a failure is held, so a failed refresh does
// not take away the list that was shown before.
void GroupActivitiesScreen::rebuild() {
    m_state.showIn(loadingBody());
    if (!m_state.isLoading() && !m_state.failure()) refreshContent();
}

QWidget *GroupActivitiesScreen::createContent() {
    auto *list = new QWidget;
    m_column = new QVBoxLayout(list);
    // The bottom margin keeps the last card from staying underneath the floating button when the
    // list is scrolled to its end.
    m_column->setContentsMargins(16, 16, 16, 96); // room for the floating button
    m_column->setSpacing(Spacing::group);
    return list;
}

// Throws all cards away and makes them again from m_invitations and m_activities, so a card never
// has to be matched with a changed record. Anything a card should keep must therefore live in a
// member of the screen.
void GroupActivitiesScreen::refreshContent() {
    // Has to come before the column is emptied: with no cards the content shrinks, and the scroll
    // position would be lost with it.
    m_refresh->holdScrollPosition();
    clearLayout(m_column);
    QWidget *list = m_column->parentWidget();
    if (!m_invitations.isEmpty()) {
        m_column->addWidget(sectionHeading(QStringLiteral("Invitations"), {}, list));
        for (const QJsonObject &invitation : m_invitations) m_column->addWidget(invitationCard(invitation));
    }
    auto *code =
        makeButton(QStringLiteral("I have an invitation code"), ButtonKind::Outlined, QStringLiteral("key"), list);
    // A code typed by hand can only be used to join, as this button passes `true`. Declining needs
    // an invitation from the list.
    connect(code, &QPushButton::clicked, this, [this] { respond(QJsonObject{}, true); });
    m_column->addWidget(code, 0, Qt::AlignLeft);
    if (m_activities.isEmpty()) {
        m_column->addWidget(new BequoraEmpty(QStringLiteral("groups"), QStringLiteral("No quests yet"),
                                             QStringLiteral("Start one: everyone shares their own memory of the same "
                                                            "thing, and only then sees everyone else's."),
                                             list));
    }
    for (const QJsonObject &activity : m_activities) m_column->addWidget(activityCard(activity));
    // Takes up the space that is left, so that a few cards stay at the top and are not spread over
    // the page.
    m_column->addStretch(1);
}

QWidget *GroupActivitiesScreen::invitationCard(const QJsonObject &invitation) {
    auto *card = new Card(CardKind::Filled);
    card->setObjectName(QStringLiteral("invitationCard"));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(new IconLabel(QStringLiteral("mail"), 24, {}, card), 0, Qt::AlignTop);
    // An invitation without a sender's name reads "From family".
    const QString from = textOr(invitation, QStringLiteral("from"), QStringLiteral("family"));
    row->addLayout(titleAndSubtitle(textOf(invitation, QStringLiteral("theme")), QStringLiteral("From ") + from, card),
                   1);
    auto *decline = makeButton(QStringLiteral("Decline"), ButtonKind::Text, {}, card);
    // The lambda owns a copy of the invitation, because the answer leads to a reload that replaces
    // m_invitations while the request still needs the token.
    connect(decline, &QPushButton::clicked, this, [this, invitation] { respond(invitation, false); });
    row->addWidget(decline);
    auto *join = makeButton(QStringLiteral("Join"), ButtonKind::Filled, {}, card);
    connect(join, &QPushButton::clicked, this, [this, invitation] { respond(invitation, true); });
    row->addWidget(join);
    return card;
}

QWidget *GroupActivitiesScreen::activityCard(const QJsonObject &activity) {
    // Only the exact word `event` gives the event icon; every other kind is drawn as a quest.
    const bool event = textOf(activity, QStringLiteral("kind")) == QLatin1String("event");
    const bool open = textOf(activity, QStringLiteral("status")) == QLatin1String("open");
    auto *tile = new ListTile(event ? QStringLiteral("celebration") : QStringLiteral("auto_awesome"),
                              textOf(activity, QStringLiteral("theme")), cardSubtitle(activity));
    tile->setObjectName(QStringLiteral("activityCard"));
    // A quest that is no longer open keeps its card and stays tappable; only its icon turns pale.
    if (!open) tile->setIconColor(Theme::current().outline);
    auto *lock = new IconLabel(isTrue(activity, "unlocked") ? QStringLiteral("lock_open") : QStringLiteral("lock"), 20,
                               {}, tile);
    lock->setObjectName(QStringLiteral("lockMark"));
    // Added behind the tile's own items, so the mark sits at the far end of the row. Should the
    // tile's layout not be a box, the mark would remain its child without getting a place in the
    // row.
    if (auto *box = qobject_cast<QBoxLayout *>(tile->layout())) box->addWidget(lock, 0, Qt::AlignVCenter);
    const QString id = textOf(activity, QStringLiteral("id"));
    // Keeps only the id, so the page that opens fetches a fresh record and does not depend on the
    // one this card was drawn from.
    connect(tile, &ListTile::clicked, this, [this, id] { openActivity(id); });
    return tile;
}

// ---------------------------------------------------------------------------
// CreateActivitySheet

CreateActivitySheet::CreateActivitySheet(QString kind, QWidget *parent) : QWidget(parent), m_kind(std::move(kind)) {
    // The kind is fixed for as long as the sheet lives. It changes the wording here and is sent
    // unchanged by save().
    setObjectName(QStringLiteral("createActivitySheet"));
    const bool event = m_kind == QLatin1String("event");
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto *title = plainLabel(event ? QStringLiteral("New shared event") : QStringLiteral("New family quest"), inner);
    setTextStyle(title, TextStyle::TitleLarge);
    column->addWidget(title);

    m_theme = new TextField(event ? QStringLiteral("Event name") : QStringLiteral("Theme"), {}, inner);
    m_theme->setHint(event ? QStringLiteral("Lake weekend 2026")
                           : QStringLiteral("Everyone's favourite memory of Grandma's kitchen"));
    column->addWidget(m_theme);

    column->addWidget(sectionHeading(QStringLiteral("Who's in it"), {}, inner));
    m_chips = new QWidget(inner);
    m_chips->setObjectName(QStringLiteral("connectionChips"));
    // The layout installs itself on m_chips through its parent argument; refreshChips() gets it
    // back with layout() and so needs no member for it.
    new WrapLayout(m_chips);
    column->addWidget(m_chips);
    // Connections can arrive or change while the sheet is open. This only covers later changes;
    // the first fill is the call at the end of the constructor.
    platform::ProviderScope::root().listen(connectionsProvider, this, [this] { refreshChips(); });

    m_emails = new TextField(QStringLiteral("Or invite by email (comma-separated)"), {}, inner);
    column->addWidget(m_emails);

    auto *shareAs = new QLabel(QStringLiteral("Share as"), inner);
    column->addWidget(shareAs);
    m_modality = new QComboBox(inner);
    m_modality->setObjectName(QStringLiteral("shareAs"));
    shareAs->setBuddy(m_modality);
    // The first text of each pair is shown, the second is stored as item data and sent as the
    // modality. A combo box selects the first item added to it, so `any` is the default.
    for (const auto &[label, value] :
         {std::pair{"Anything", "any"}, std::pair{"Writing", "text"}, std::pair{"Voice", "voice"},
          std::pair{"Photo", "photo"}, std::pair{"Video", "video"}})
        m_modality->addItem(QString::fromLatin1(label), QString::fromLatin1(value));
    column->addWidget(m_modality);

    m_relevance = new QCheckBox(QStringLiteral("Check that answers are on topic"), inner);
    m_relevance->setObjectName(QStringLiteral("relevanceSwitch"));
    column->addWidget(m_relevance, 0, Qt::AlignLeft);

    // Made empty and kept for the life of the sheet; refresh() shows it once recommend() has
    // stored a suggestion.
    m_recommendCard = new Card(CardKind::Outlined, inner);
    m_recommendCard->setObjectName(QStringLiteral("recommendation"));
    auto *rec = new QHBoxLayout(m_recommendCard);
    rec->setContentsMargins(12, 12, 12, 12);
    rec->setSpacing(12);
    rec->addWidget(new IconLabel(QStringLiteral("tune"), 24, {}, m_recommendCard), 0, Qt::AlignTop);
    auto *recTexts = new QVBoxLayout;
    m_recommendTitle = plainLabel({}, m_recommendCard);
    m_recommendReason = plainLabel({}, m_recommendCard);
    setTextTone(m_recommendReason, TextTone::Secondary);
    recTexts->addWidget(m_recommendTitle);
    recTexts->addWidget(m_recommendReason);
    rec->addLayout(recTexts, 1);
    column->addWidget(m_recommendCard);

    m_start = new BusyButton(QStringLiteral("Start"), ButtonKind::Filled, inner);
    m_start->setObjectName(QStringLiteral("startButton"));
    connect(m_start, &QPushButton::clicked, this, [this] { save(); });
    // Enter in either text field starts, as the sheet's one action does.
    for (TextField *field : {m_theme, m_emails}) {
        field->setKeyboardAction(TextField::KeyboardAction::Done);
        // Goes through the button's click() and not straight to save(), as a disabled button
        // ignores it: Enter does nothing while a request is running.
        connect(field, &TextField::submitted, m_start, &QPushButton::click);
    }
    column->addWidget(m_start);
    column->addStretch(1);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scrollingColumn(inner));
    // Both calls come last because they write into widgets made above: the chips' container, the
    // start button and the recommendation card.
    refreshChips();
    refresh();
}

CreateActivitySheet::~CreateActivitySheet() = default;

// Builds the request from plain values, without touching the widgets. Picked connections come
// first and addresses after them: one code and one address give two participants, the first with
// only `share_code` and the second with only `email`. An empty modality becomes `any`, and
// `adaptive` is sent as true because the sheet has no control for it.
JsonBody CreateActivitySheet::newActivity(const QString &theme, const QString &kind, const QString &modality,
                                          bool relevanceCheck, const QStringList &codes, const QStringList &emails) {
    JsonBodyList participants;
    for (const QString &code : codes) participants.append(JsonBody{{"share_code", code}});
    for (const QString &email : emails) participants.append(JsonBody{{"email", email}});
    return JsonBody{{"theme", theme.trimmed()},
                    {"kind", kind},
                    {"modality", modality.isEmpty() ? QStringLiteral("any") : modality},
                    {"relevance_check", relevanceCheck},
                    {"adaptive", true},
                    {"participants", std::move(participants)}};
}

// Pieces without an @ are dropped without a message, and the form of an address is not examined
// further. A text with no @ at all therefore counts as nobody invited when save() checks for
// people.
QStringList CreateActivitySheet::emailsOf(const QString &text) {
    QStringList emails;
    for (const QString &piece : splitList(text))
        if (piece.contains(QLatin1Char('@'))) emails << piece;
    return emails;
}

void CreateActivitySheet::setPicked(const QString &code, bool picked) {
    // Removing first means a code is held at most once, however often it is picked; a code picked
    // again moves to the end.
    m_picked.removeAll(code);
    if (picked) m_picked << code;
    refreshChips();
    recommend(); // not awaited
}

// Asks for a suggestion that fits the people picked so far. It also runs after a pick is taken
// back, and then possibly with an empty list.
QCoro::Task<bool> CreateActivitySheet::recommend() {
    // Replies may overtake one another. If the first pick sends request 1 and the second sends
    // request 2, the counter stands at 2, and an answer to request 1 that comes in late is dropped
    // because 1 is not 2.
    const quint64 request = ++m_recommendRequests;
    return m_state.run(
        trackCApiProvider,
        [codes = m_picked](TrackCApi &api) {
            // A failure is only logged; the recommendation held before stays.
            return orNothing(api.recommendation(codes), "A quest recommendation was not shown");
        },
        [this, request](const std::optional<JsonMap> &reply) {
            // An answer to an older request than the latest is out of date.
            if (!reply || request != m_recommendRequests) return;
            const QJsonValue recommendation = reply->value(QStringLiteral("recommendation"));
            // A reply without a suggestion changes nothing, so a card already shown keeps its
            // earlier text.
            if (!recommendation.isObject()) return;
            m_recommendation = recommendation.toObject();
            refresh();
        });
}

QCoro::Task<bool> CreateActivitySheet::save() {
    // Keeps a second press from creating the quest twice while the first request is still out.
    if (m_state.isBusy()) return ScreenState::skipped();
    const QString theme = m_theme->text().trimmed();
    const QStringList emails = emailsOf(m_emails->text());
    // The length is that of the trimmed theme: "Tea" is enough, "Te" or three blanks are not. One
    // picked connection or one address with an @ is enough as well.
    if (theme.size() < 3 || (m_picked.isEmpty() && emails.isEmpty())) {
        showBequoraInfo(this, QStringLiteral("Add a theme and at least one person"));
        return ScreenState::skipped();
    }
    // A failure leaves everything entered as it was.
    return m_state.act(
        trackCApiProvider,
        [body = newActivity(theme, m_kind, m_modality->currentData().toString(), m_relevance->isChecked(), m_picked,
                            emails)](TrackCApi &api) { return api.createActivity(body); },
        [this](const JsonMap &created) { pop(this, QVariant(created)); });
}

// Makes the chips anew from the connections. Which of them are checked is decided by m_picked and
// not by the old chips, so a selection survives a change in the connections.
void CreateActivitySheet::refreshChips() {
    auto *wrap = m_chips->layout();
    clearLayout(wrap);
    const auto connections = readClient(connectionsProvider);
    for (const UserConnection &connection : connections->state()) {
        auto *chip = makeButton(connection.name, ButtonKind::Outlined, {}, m_chips);
        chip->setObjectName(QStringLiteral("connectionChip"));
        chip->setCheckable(true);
        chip->setChecked(m_picked.contains(connection.kestruneCode));
        if (chip->isChecked()) chip->setIcon(icon(QStringLiteral("check")));
        const QString code = connection.kestruneCode;
        // Connected only after setChecked() above. The other way round, drawing a picked chip
        // would emit toggled, and setPicked() would rebuild the chips again and again without end.
        connect(chip, &QPushButton::toggled, this, [this, code](bool on) { setPicked(code, on); });
        wrap->addWidget(chip);
    }
}

// Brings the button and the recommendation card in line with the state without making new widgets,
// so what was typed in the fields is not disturbed.
void CreateActivitySheet::refresh() {
    const bool busy = m_state.isBusy();
    m_start->setText(busy ? QStringLiteral("Starting\u2026") : QStringLiteral("Start"));
    m_start->setEnabled(!busy);
    m_recommendCard->setVisible(m_recommendation.has_value());
    if (m_recommendation) {
        const QJsonObject &r = *m_recommendation;
        // A style of `story` with 7 days reads "Suggested: story within 7 days". It is for
        // information only: save() does not send the style or the deadline.
        m_recommendTitle->setText(QStringLiteral("Suggested: ") + asSent(r.value(QStringLiteral("style"))) +
                                  QStringLiteral(" within ") + asSent(r.value(QStringLiteral("deadline_days"))) +
                                  QStringLiteral(" days"));
        m_recommendReason->setText(textOf(r, QStringLiteral("reason")));
    }
}

// ---------------------------------------------------------------------------
// GroupActivityScreen

struct GroupActivityScreen::Loaded {
    // Requested first. If this request fails, the whole load fails and the page keeps the record
    // it had.
    JsonMap activity;
    // Filled only when the quest is unlocked and a token was found. Unset means "not fetched",
    // which is different from an empty list.
    std::optional<JsonList> memories;
    std::exception_ptr openFailure; // the record came, opening everyone's memories failed
};

GroupActivityScreen::GroupActivityScreen(QString activityId, QWidget *parent)
    : LoadingPage(QStringLiteral("Quest"), parent), m_id(std::move(activityId)) {
    m_refresh = setRefreshingContent(createContent(), [this] { return load(); });
    // Started last, since the content it will fill was made on the line above; the task is not
    // awaited.
    load();
}

GroupActivityScreen::~GroupActivityScreen() = default;

// With the style `story` and the modality `voice` the line starts "Share story (voice). " and,
// when there is a deadline, goes on with "Open until" and the date. `any` sets no limit and is
// left out.
QString GroupActivityScreen::shareLine(const QJsonObject &activity) {
    QString line = QStringLiteral("Share ") + textOf(activity, QStringLiteral("style"));
    const QString modality = textOf(activity, QStringLiteral("modality"));
    if (modality != QLatin1String("any")) line += QStringLiteral(" (") + modality + QStringLiteral(")");
    line += QStringLiteral(". ");
    const QJsonValue deadline = activity.value(QStringLiteral("deadline_at"));
    if (!deadline.isUndefined() && !deadline.isNull())
        line += QStringLiteral("Open until ") + friendlyDate(deadline) + QStringLiteral(".");
    return line;
}

// For an open quest, `accepted` may share and `contributed` may not share again; in an open event
// both may, since people add several moments to it. Invited and declined people may not share, and
// once the status is no longer `open` nobody may.
bool GroupActivityScreen::mayContribute(const QJsonObject &activity) {
    if (textOf(activity, QStringLiteral("status")) != QLatin1String("open")) return false;
    const QString mine = textOf(activity, QStringLiteral("my_state"));
    if (mine == QLatin1String("accepted")) return true;
    return textOf(activity, QStringLiteral("kind")) == QLatin1String("event") && mine == QLatin1String("contributed");
}

// Made at the first use and then kept for the life of the screen. The card shows it and checkIn()
// sends it as `my_token`; with a new code for each call, the one others copied from this screen
// would not match the one sent.
QString GroupActivityScreen::proximityToken() {
    if (m_nearby.isEmpty()) m_nearby = newNearbyCode();
    return m_nearby;
}

// Fetches the record and, when the quest is unlocked and this device has a token, everyone's
// memories too. The record is applied even if the second part fails.
QCoro::Task<bool> GroupActivityScreen::load() {
    const QString id = m_id;
    return m_state.load(
        trackCApiProvider,
        [id](TrackCApi &api) -> QCoro::Task<Loaded> {
            Loaded loaded;
            // Copied into the coroutine's own frame before the first wait. `id` belongs to the
            // lambda object, and a suspended coroutine does not keep that object alive.
            QString questId = id;
            loaded.activity = co_await api.activity(questId);
            // Covers reading the token as well as the request, so trouble with the secure store
            // does not hide the quest's record either.
            try {
                std::optional<QString> token = co_await unlockToken(questId);
                // A stored token alone is not enough: the record just fetched must also say
                // `unlocked` with a real JSON true.
                if (token && loaded.activity.value(QStringLiteral("unlocked")) == QJsonValue(true)) {
                    QString proof = *token;
                    loaded.memories = co_await api.openContributions(questId, proof);
                }
            } catch (...) {
                // Carried along as a value instead of being thrown here, which would lose the
                // record already fetched. The step that applies the result throws it again, once
                // the record is in place.
                loaded.openFailure = std::current_exception();
            }
            co_return loaded;
        },
        [this](Loaded loaded) {
            m_activity = std::move(loaded.activity);
            // The service's record overrules whatever the switch showed before, at every load.
            m_consent = isTrue(*m_activity, "my_colocation_consent");
            // Memories opened earlier stay on the page when a load brings none, for instance
            // because opening them failed this time.
            if (loaded.memories) m_memories = std::move(loaded.memories);
            // The new record stays; the failure is held and shown.
            if (loaded.openFailure) std::rethrow_exception(loaded.openFailure);
        });
}

// Sends the held text, place and media with the time of the press. All of them are copied into the
// request, so typing on while it runs changes only the next contribution. Whether it counted is
// read from `check_passed` in the reply.
QCoro::Task<bool> GroupActivityScreen::contribute() {
    return m_state.act(
        trackCApiProvider,
        [id = m_id, text = m_memory.trimmed(), capturedAt = platform::Clock::instance().now(),
         place = m_place.trimmed(), media = m_media](TrackCApi &api) -> QCoro::Task<JsonMap> {
            // The token is kept for the person who contributed, whoever is signed in by
            // the time the service answers.
            const QString entry = LocalStorage::secretName(unlockKey(id));
            // Everything needed after this wait is in locals, above all the entry's name. The
            // captured values are used only up to this call.
            const JsonMap reply = co_await api.contribute(id, text, capturedAt, place, media);
            const std::optional<QString> token = optionalTextOf(reply, QStringLiteral("unlock_token"));
            if (token && !token->isEmpty()) {
                // Stored whether or not the contribution counted, also when the screen closed.
                QString value = *token;
                // Done as part of the request and not in the step below, which works on the screen
                // and its widgets.
                co_await saveUnlockToken(entry, value);
            }
            co_return reply;
        },
        [this](const JsonMap &reply) {
            const std::optional<QString> token = optionalTextOf(reply, QStringLiteral("unlock_token"));
            const bool hasToken = token && !token->isEmpty();
            if (isTrue(reply, "check_passed")) {
                // m_memory has to be emptied along with the two fields: in a photo quest the
                // memory field is hidden and does not report its change, and refreshPanel() would
                // then write the old text back into both.
                m_memory.clear();
                m_memoryField->clear();
                m_captionField->clear();
                markTypedWorkSaved(m_placeField); // sent with it, kept for the next one
                m_media.reset();
                showBequoraInfo(this, hasToken ? QStringLiteral("Shared! Everyone else's memories are now open to you.")
                                               : QStringLiteral("Added."));
            } else {
                // Here the text, the caption and the media stay as they are, so the person can add
                // to them and press again.
                const QJsonObject check = reply.value(QStringLiteral("check")).toObject();
                showBequoraInfo(this,
                                textOr(check, QStringLiteral("reason"),
                                       QStringLiteral("That didn't quite count \u2014 try adding a little more.")));
            }
            // Reloads in both cases. After a first contribution that counted, the token has been
            // stored by now, so this load can open the others' memories.
            return load();
        });
}

// There is a single slot for media: a new photo, video or recording replaces the one held, and an
// empty value, as the chip's press gives, clears it.
void GroupActivityScreen::holdMedia(std::optional<UploadBlob> media) {
    m_media = std::move(media);
    refreshPanel();
}

// One button both starts and stops. A finished recording takes the same slot that a picked photo
// or video would.
QCoro::Task<bool> GroupActivityScreen::toggleRecord() {
    // An empty re-recording keeps what was held.
    return m_recorder.toggle([this](UploadBlob &recording) { m_media = std::move(recording); });
}

// Also opened by the group photo prompt on the event card; the photo then waits in the panel until
// it is shared. Leaving the picker without a choice keeps the media held before.
QCoro::Task<bool> GroupActivityScreen::pickPhoto() {
    return m_state.run(platform::media::MediaPicker::instance().pickImage(platform::media::PickSource::gallery),
                       [this](const std::optional<platform::media::PickedFile> &picked) {
                           if (picked) holdMedia(photoUpload(*picked));
                       });
}

QCoro::Task<bool> GroupActivityScreen::pickVideo() {
    return m_state.run(platform::media::MediaPicker::instance().pickVideo(platform::media::PickSource::gallery),
                       [this](const std::optional<platform::media::PickedFile> &picked) {
                           if (picked) holdMedia(videoUpload(*picked));
                       });
}

QCoro::Task<bool> GroupActivityScreen::checkIn(QString method) {
    JsonBody body{{"method", method}};
    if (method == QLatin1String("geofence")) {
        // Permission, position and request follow one another, each started from the step before
        // it, so a refusal ends the chain before the position is asked for.
        return m_state.run(locationAllowed(), [this, body](bool allowed) -> QCoro::Task<bool> {
            if (!allowed) {
                showBequoraInfo(this,
                                QStringLiteral("Location permission is off \u2014 use \"We're together\" instead."));
                return ScreenState::skipped();
            }
            return m_state.run(coarsePosition(), [this, body](const platform::device::GeoPosition &here) {
                // The captured body is read-only inside the lambda, so the position goes into a
                // copy.
                JsonBody located = body;
                located.insert(QStringLiteral("lat"), here.latitude);
                located.insert(QStringLiteral("lon"), here.longitude);
                located.insert(QStringLiteral("radius_m"), 150);
                return sendPresence(located);
            });
        });
    }
    if (method == QLatin1String("proximity")) {
        // The dialog's answer is not tested for a cancel: without an answer the heard list is
        // empty, and the check-in still goes out with this person's own code.
        return m_state.run(askText(this, QStringLiteral("Nearby codes"),
                                   QStringLiteral("Codes shown on the others' screens, comma-separated"), {}, 1,
                                   QStringLiteral("Check")),
                           [this, body](const std::optional<QString> &heard) {
                               JsonBody codes = body;
                               // Must be the code shown on the card, since that is the one the
                               // others type in.
                               codes.insert(QStringLiteral("my_token"), proximityToken());
                               codes.insert(QStringLiteral("heard_tokens"),
                                            JsonBodyList::fromStringList(splitList(heard.value_or(QString()))));
                               return sendPresence(codes);
                           });
    }
    return sendPresence(body);
}

// The last step of every way to check in. The reply replaces the previous one and is kept in a
// member, because the event card that shows it is made anew at each redraw.
QCoro::Task<bool> GroupActivityScreen::sendPresence(JsonBody body) {
    return m_state.run(
        trackCApiProvider, [id = m_id, body](TrackCApi &api) { return api.presence(id, body); },
        [this](const JsonMap &reply) {
            m_presence = reply;
            m_state.setState();
        });
}

// The checkbox has already flipped when this runs, but m_consent changes only once the service
// agrees. If turning it on fails, m_consent is still false and the redraw shows an unchecked box
// again.
QCoro::Task<bool> GroupActivityScreen::setConsent(bool on) {
    return m_state.run(
        trackCApiProvider, [id = m_id, on](TrackCApi &api) { return api.colocationConsent(id, on); },
        [this, on](const JsonMap &) { m_consent = on; },
        [this] { m_state.setState(); }); // a refused change puts the switch back
}

// The count is not raised here; the reload fetches the number the service holds, so a vote it did
// not count is not shown.
QCoro::Task<bool> GroupActivityScreen::vote(QString contributionId) {
    return m_state.run(
        trackCApiProvider, [id = m_id, contributionId](TrackCApi &api) { return api.vote(id, contributionId); },
        [this](const JsonMap &) {
            load(); // not awaited
        });
}

// Sends only the quest's id and leaves out a reload, as nothing shown on this page changes.
QCoro::Task<bool> GroupActivityScreen::toMyStory() {
    return m_state.run(
        trackCApiProvider, [id = m_id](TrackCApi &api) { return api.groupToMyStory(id); },
        [this](const JsonMap &) {
            showBequoraInfo(this, QStringLiteral("Added to your stories \u2014 in your own words only."));
        });
}

// Reads the token from the store again, because the page does not keep it in a member. Without
// one, the press ends with no request and no new page.
QCoro::Task<bool> GroupActivityScreen::showComposite() {
    return m_state.run(unlockToken(m_id), [this](const std::optional<QString> &token) {
        if (!token) return ScreenState::skipped();
        return m_state.run(
            trackCApiProvider, [id = m_id, proof = *token](TrackCApi &api) { return api.composite(id, proof); },
            [this](const JsonMap &composite) {
                push(this, new CompositeScreen(composite)); // not awaited; nothing to reload
            });
    });
}

// Unlike the list screen, this one redraws during a load and after a failure too, as soon as a
// record is held. The share button needs this to show that it is busy, and a record whose memories
// could not be opened still appears.
void GroupActivityScreen::rebuild() {
    m_state.showIn(loadingBody());
    if (m_activity) refreshContent();
}

// Lays out three parts: a top and a bottom that refreshContent() empties and fills again, and
// between them the panel for contributing, which is made once.
QWidget *GroupActivityScreen::createContent() {
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(pageMargins());
    column->setSpacing(12);
    auto *top = new QWidget(list);
    m_top = new QVBoxLayout(top);
    m_top->setContentsMargins(0, 0, 0, 0);
    m_top->setSpacing(12);
    column->addWidget(top);

    // The contribute panel lives as long as the screen, so what is typed stays.
    m_panel = new Card(CardKind::Outlined, list);
    m_panel->setObjectName(QStringLiteral("contributePanel"));
    auto *panel = new QVBoxLayout(m_panel);
    panel->setContentsMargins(12, 12, 12, 12);
    panel->setSpacing(8);
    m_memoryField = new GrowingTextEdit(3, 5, m_panel);
    m_memoryField->setObjectName(QStringLiteral("memoryField"));
    m_memoryField->setPlaceholderText(QStringLiteral("Your memory\u2026"));
    connect(m_memoryField, &QPlainTextEdit::textChanged, this, [this] {
        // isVisibleTo(m_panel) asks about the field itself and not about whether the panel is on
        // screen. While the caption stands in for this field, text that refreshPanel() writes here
        // does not come back into m_memory.
        if (m_memoryField->isVisibleTo(m_panel)) m_memory = m_memoryField->toPlainText();
    });
    panel->addWidget(m_memoryField);
    m_captionField = new QLineEdit(m_panel);
    m_captionField->setObjectName(QStringLiteral("captionField"));
    m_captionField->setPlaceholderText(QStringLiteral("A caption (optional)"));
    // textEdited reports only what the person types. With textChanged, the copy that
    // refreshPanel() puts into this field would be written back to m_memory as if it had been
    // typed.
    connect(m_captionField, &QLineEdit::textEdited, this, [this](const QString &text) { m_memory = text; });
    panel->addWidget(m_captionField);
    m_placeField = new QLineEdit(m_panel);
    m_placeField->setObjectName(QStringLiteral("placeField"));
    m_placeField->setPlaceholderText(QStringLiteral("Where are you? (optional)"));
    connect(m_placeField, &QLineEdit::textChanged, this, [this](const QString &text) { m_place = text; });
    panel->addWidget(m_placeField);
    auto *controls = new QWidget(m_panel);
    auto *wrap = new WrapLayout(controls);
    m_photo = makeButton(QStringLiteral("Photo"), ButtonKind::Outlined, QStringLiteral("photo_camera"), controls);
    connect(m_photo, &QPushButton::clicked, this, [this] { pickPhoto(); });
    wrap->addWidget(m_photo);
    m_record = makeButton(QStringLiteral("Record"), ButtonKind::Outlined, QStringLiteral("mic"), controls);
    m_record->setObjectName(QStringLiteral("recordButton"));
    connect(m_record, &QPushButton::clicked, this, [this] { toggleRecord(); });
    wrap->addWidget(m_record);
    m_video = makeButton(QStringLiteral("Video"), ButtonKind::Outlined, QStringLiteral("videocam"), controls);
    connect(m_video, &QPushButton::clicked, this, [this] { pickVideo(); });
    wrap->addWidget(m_video);
    m_mediaChip = makeButton(QString(), ButtonKind::Tonal, {}, controls);
    m_mediaChip->setObjectName(QStringLiteral("mediaChip"));
    m_mediaChip->setToolTip(QStringLiteral("Remove"));
    // Pressing the chip with the file's name lets go of the held media; a hidden chip means there
    // is none.
    connect(m_mediaChip, &QPushButton::clicked, this, [this] { holdMedia(std::nullopt); });
    wrap->addWidget(m_mediaChip);
    panel->addWidget(controls);
    m_share = makeButton(QStringLiteral("Share my memory"), ButtonKind::Filled, {}, m_panel);
    m_share->setObjectName(QStringLiteral("shareButton"));
    connect(m_share, &QPushButton::clicked, this, [this] { contribute(); });
    panel->addWidget(m_share);
    // Hidden until a record has arrived and refreshPanel() finds that the person may contribute.
    m_panel->hide();
    column->addWidget(m_panel);

    auto *bottom = new QWidget(list);
    m_bottom = new QVBoxLayout(bottom);
    m_bottom->setContentsMargins(0, 0, 0, 0);
    m_bottom->setSpacing(12);
    column->addWidget(bottom);
    column->addStretch(1);
    return list;
}

// Needs a record in m_activity, which rebuild() checks first. The parts above and below the panel
// are made anew, while the panel is only updated, so the cursor and the typed text survive a
// redraw.
void GroupActivityScreen::refreshContent() {
    const QJsonObject &a = *m_activity;
    const bool event = textOf(a, QStringLiteral("kind")) == QLatin1String("event");
    const bool unlocked = isTrue(a, "unlocked");
    setTitle(textOr(a, QStringLiteral("theme"), QStringLiteral("Quest")));
    // The action is added at the change from locked to unlocked only. Without the test of
    // m_compositeAction each redraw would put one more icon into the bar.
    if (unlocked && !m_compositeAction) {
        m_compositeAction =
            appBar()->addIconAction(QStringLiteral("auto_stories"), QStringLiteral("Everyone's memories in order"),
                                    [this] { showComposite(); });
    } else if (!unlocked && m_compositeAction) {
        // Empties the whole bar. This action is the only one the screen puts there; if another is
        // added, it has to be put back after this call.
        appBar()->clearActions();
        m_compositeAction = nullptr;
    }
    m_refresh->holdScrollPosition();

    clearLayout(m_top);
    QWidget *top = m_top->parentWidget();
    const QString description = textOf(a, QStringLiteral("description"));
    if (!description.isEmpty()) m_top->addWidget(plainLabel(description, top));
    auto *share = plainLabel(shareLine(a), top);
    share->setObjectName(QStringLiteral("shareLine"));
    setTextTone(share, TextTone::Secondary);
    m_top->addWidget(share);
    auto *chips = new QWidget(top);
    chips->setObjectName(QStringLiteral("participants"));
    auto *wrap = new WrapLayout(chips);
    for (const QJsonObject &p : objectsOf(a.value(QStringLiteral("participants")))) {
        const QString state = textOf(p, QStringLiteral("state"));
        // Invited, accepted and unknown states share the clock icon, as all of them mean that
        // nothing final has come from that person yet.
        const QString iconName = state == QLatin1String("contributed") ? QStringLiteral("check_circle")
                                 : state == QLatin1String("declined")  ? QStringLiteral("cancel")
                                                                       : QStringLiteral("schedule");
        auto *chip = makeButton(textOf(p, QStringLiteral("name")) + kSep + stateLabel(state).value_or(state),
                                ButtonKind::Outlined, iconName, chips);
        chip->setObjectName(QStringLiteral("participantChip"));
        // The chips look like buttons but have no action, so they are kept out of the keyboard's
        // focus order.
        chip->setFocusPolicy(Qt::NoFocus);
        wrap->addWidget(chip);
    }
    m_top->addWidget(chips);
    if (event) m_top->addWidget(eventPanel());

    refreshPanel();

    clearLayout(m_bottom);
    QWidget *bottom = m_bottom->parentWidget();
    if (!unlocked) {
        auto *locked = new Card(CardKind::Filled, bottom);
        locked->setObjectName(QStringLiteral("lockedCard"));
        auto *row = new QHBoxLayout(locked);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(12);
        row->addWidget(new IconLabel(QStringLiteral("lock"), 24, {}, locked), 0, Qt::AlignTop);
        // The total comes from the record and is shown while locked, so people can see that others
        // have shared before they can read what was shared.
        row->addLayout(titleAndSubtitle(asSent(a.value(QStringLiteral("contributions_total"))) +
                                            QStringLiteral(" memories shared so far"),
                                        QStringLiteral("Share your own first \u2014 then you can see everyone else's."),
                                        locked),
                       1);
        m_bottom->addWidget(locked);
    }
    // Goes by the memories held and not by `unlocked`. A quest unlocked from another device, with
    // no token on this one, shows neither the lock card nor this section.
    if (m_memories) {
        m_bottom->addWidget(sectionHeading(QStringLiteral("Everyone's memories"), {}, bottom));
        for (const QJsonObject &c : *m_memories) m_bottom->addWidget(memoryCard(c, event));
        if (event) {
            auto *mine = makeButton(QStringLiteral("Add my part to my bequora"), ButtonKind::Outlined, {}, bottom);
            connect(mine, &QPushButton::clicked, this, [this] { toMyStory(); });
            m_bottom->addWidget(mine);
        }
    }
}

void GroupActivityScreen::refreshPanel() {
    // Media can be held before the first record has arrived; without a record there is no modality
    // to choose the controls by.
    if (!m_activity) return;
    const QJsonObject &a = *m_activity;
    const bool show = mayContribute(a);
    m_panel->setVisible(show);
    // Decides what the panel offers: `any` has the text field, the photo and the record button;
    // `photo` the caption and the photo button; `voice` only recording; `video` only the video
    // button. Any other value gets the text field alone.
    const QString modality = textOf(a, QStringLiteral("modality"));
    const bool event = textOf(a, QStringLiteral("kind")) == QLatin1String("event");
    const bool video = modality == QLatin1String("video");
    const bool voice = modality == QLatin1String("voice");
    const bool photo = modality == QLatin1String("photo");
    const bool any = modality == QLatin1String("any");
    // The one memory text behind both fields.
    m_memoryField->setVisible(!video && !voice && !photo);
    m_captionField->setVisible(photo);
    // Written only when the text differs, since setting it again at each redraw would send the
    // cursor to the start and drop the undo history. It comes after the visibility was set,
    // because the field's change handler goes by that.
    if (m_memoryField->toPlainText() != m_memory) m_memoryField->setPlainText(m_memory);
    if (m_captionField->text() != m_memory) m_captionField->setText(m_memory);
    m_placeField->setVisible(event);
    m_photo->setVisible(any || photo);
    // The recorder is asked each time instead of keeping a flag here, so the button's text cannot
    // drift from what is really going on.
    const bool recording = m_recorder.isRecording();
    m_record->setVisible(any || voice);
    m_record->setText(recording ? QStringLiteral("Stop") : QStringLiteral("Record"));
    m_record->setIcon(icon(recording ? QStringLiteral("stop") : QStringLiteral("mic")));
    m_video->setVisible(video);
    m_mediaChip->setVisible(m_media.has_value());
    if (m_media) {
        m_mediaChip->setText(buttonText(m_media->filename()));
        m_mediaChip->setIcon(icon(QStringLiteral("close")));
    }
    const bool busy = m_state.isBusy();
    // Disabled while the state is busy, so the same memory is not sent twice by a second press.
    m_share->setEnabled(!busy);
    m_share->setText(busy ? QStringLiteral("Sharing\u2026") : QStringLiteral("Share my memory"));
}

// Made anew for every redraw of an event, so its whole state comes from m_consent, m_presence and
// proximityToken().
QWidget *GroupActivityScreen::eventPanel() {
    auto *card = new Card(CardKind::Outlined);
    card->setObjectName(QStringLiteral("eventPanel"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(sectionHeading(QStringLiteral("Together now?"), {}, card));
    auto *note = plainLabel(
        QStringLiteral("Only when you choose to check in. Locations are coarse and forgotten after two hours."), card);
    setTextTone(note, TextTone::Secondary);
    column->addWidget(note);
    auto *consent = new QCheckBox(QStringLiteral("Detect when we're together"), card);
    consent->setObjectName(QStringLiteral("colocationSwitch"));
    // Set before the signal is connected; otherwise drawing a switch that is on would send the
    // consent to the service again.
    consent->setChecked(m_consent);
    connect(consent, &QCheckBox::toggled, this, [this](bool on) { setConsent(on); });
    column->addWidget(consent, 0, Qt::AlignLeft);
    // The ways to check in, and the person's own code, are offered only after the consent was
    // accepted by the service.
    if (m_consent) {
        auto *buttons = new QWidget(card);
        auto *wrap = new WrapLayout(buttons);
        // The second text of each pair is the method that checkIn() compares and sends, so a
        // change here has to be made there as well.
        for (const auto &[label, method] :
             {std::pair{"Check in here", "geofence"}, std::pair{"Nearby code", "proximity"},
              std::pair{"We're together", "manual"}}) {
            auto *b = makeButton(QString::fromLatin1(label), ButtonKind::Tonal, {}, buttons);
            const QString m = QString::fromLatin1(method);
            connect(b, &QPushButton::clicked, this, [this, m] { checkIn(m); });
            wrap->addWidget(b);
        }
        column->addWidget(buttons);
        auto *code = plainLabel(QStringLiteral("My nearby code: ") + proximityToken(), card);
        code->setObjectName(QStringLiteral("nearbyCode"));
        setTextStyle(code, TextStyle::BodySmall);
        column->addWidget(code);
    }
    if (m_presence) {
        const QJsonObject &p = *m_presence;
        QString line;
        // With two people in `with` the line reads "Together with" and both names, separated by a
        // comma. Any reply without a true `together` gives the other sentence.
        if (isTrue(p, "together")) {
            QStringList names;
            for (const QJsonObject &w : objectsOf(p.value(QStringLiteral("with"))))
                names << textOf(w, QStringLiteral("name"));
            line = QStringLiteral("Together with ") + names.join(QStringLiteral(", "));
        } else {
            line = QStringLiteral("No one else has checked in nearby yet.");
        }
        auto *together = plainLabel(line, card);
        together->setObjectName(QStringLiteral("togetherLine"));
        column->addWidget(together);
        for (const QJsonObject &prompt : objectsOf(p.value(QStringLiteral("prompts")))) {
            auto *tile = new ListTile(QStringLiteral("bolt"), textOf(prompt, QStringLiteral("text")), {}, card);
            tile->setObjectName(QStringLiteral("presencePrompt"));
            // Only a `group_photo` prompt can be tapped, as it is the one kind with an action
            // here; the others are just read.
            const bool groupPhoto = textOf(prompt, QStringLiteral("kind")) == QLatin1String("group_photo");
            tile->setTappable(groupPhoto);
            if (groupPhoto) connect(tile, &ListTile::clicked, this, [this] { pickPhoto(); });
            column->addWidget(tile);
        }
    }
    return card;
}

QWidget *GroupActivityScreen::memoryCard(const QJsonObject &contribution, bool isEvent) {
    auto *card = new Card(CardKind::Elevated);
    card->setObjectName(QStringLiteral("memoryCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(6);
    auto *row = new QHBoxLayout;
    const bool mine = isTrue(contribution, "mine");
    auto *author = plainLabel(mine ? QStringLiteral("You") : textOf(contribution, QStringLiteral("author")), card);
    setTextStyle(author, TextStyle::TitleSmall);
    row->addWidget(author, 1);
    // Votes belong to events and to other people's memories, so a person has no button on their
    // own card. The button's text is the count the service sent.
    if (isEvent && !mine) {
        auto *votes = makeButton(asSent(contribution.value(QStringLiteral("votes"))), ButtonKind::Text,
                                 QStringLiteral("star_border"), card);
        votes->setObjectName(QStringLiteral("voteButton"));
        const QString id = textOf(contribution, QStringLiteral("id"));
        connect(votes, &QPushButton::clicked, this, [this, id] { vote(id); });
        row->addWidget(votes);
    }
    column->addLayout(row);
    const QString text = textOf(contribution, QStringLiteral("text"));
    if (!text.isEmpty()) column->addWidget(plainLabel(text, card));
    const QJsonValue media = contribution.value(QStringLiteral("media"));
    if (media.isObject()) {
        const QJsonObject m = media.toObject();
        // mediaOrNothing() looks at `kind` first, so the content type is handed over under that
        // name; a `kind` of the contribution's own media does not get through. Without a `url` the
        // view is empty and takes no space.
        QJsonObject shown{{QStringLiteral("url"), m.value(QStringLiteral("url"))},
                          {QStringLiteral("kind"), m.value(QStringLiteral("content_type"))}};
        column->addWidget(mediaOrNothing(shown));
    }
    return card;
}

// ---------------------------------------------------------------------------
// CompositeScreen

CompositeScreen::CompositeScreen(const QJsonObject &composite, QWidget *parent)
    : Page(textOr(composite, QStringLiteral("theme"), QStringLiteral("Together")), parent) {
    // Drawn once from the record handed in. The page sends no request and does not refresh, so it
    // stays as it was when it was opened.
    setObjectName(QStringLiteral("compositeScreen"));
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(pageMargins());
    column->setSpacing(12);
    const QJsonValue moment = composite.value(QStringLiteral("moment_of_the_day"));
    // A missing or null moment leaves the card out, and the page starts with the first cluster.
    if (moment.isObject()) {
        const QJsonObject m = moment.toObject();
        auto *card = new Card(CardKind::Filled, list);
        card->setObjectName(QStringLiteral("momentOfTheDay"));
        // The selector carries the object name so that the colour applies to this card and not to
        // frames inside it. It has to stay the same as the name set above, or the card loses its
        // background.
        card->setStyleSheet(QStringLiteral("QFrame#momentOfTheDay { background: %1; border: none; }")
                                .arg(Theme::current().primaryContainer.name(QColor::HexArgb)));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(12);
        row->addWidget(new IconLabel(QStringLiteral("star"), 24, {}, card), 0, Qt::AlignTop);
        row->addLayout(
            titleAndSubtitle(QStringLiteral("Moment of the day \u2014 ") + textOf(m, QStringLiteral("author")),
                             textOf(m, QStringLiteral("text")), card),
            1);
        column->addWidget(card);
    }
    // Clusters and their items appear in the order they were sent; nothing is sorted or merged
    // here.
    for (const QJsonObject &cluster : objectsOf(composite.value(QStringLiteral("clusters")))) {
        auto *head = sectionHeading(clusterHeading(cluster), {}, list);
        head->setObjectName(QStringLiteral("clusterHeading"));
        column->addWidget(head);
        for (const QJsonObject &item : objectsOf(cluster.value(QStringLiteral("items")))) {
            auto *row = new QHBoxLayout;
            row->setSpacing(12);
            row->addWidget(new IconLabel(QStringLiteral("format_quote"), 20, {}, list), 0, Qt::AlignTop);
            // The memory's words take the title's place and the author stands below, the reverse
            // of the moment card above, where the author is in the title.
            row->addLayout(
                titleAndSubtitle(textOf(item, QStringLiteral("text")), textOf(item, QStringLiteral("author")), list),
                1);
            column->addLayout(row);
        }
    }
    column->addStretch(1);
    setBody(scrollingColumn(list));
}

// The heading is the day alone, or the day, the separator and the place when one was sent. A null
// place counts as none.
QString CompositeScreen::clusterHeading(const QJsonObject &cluster) {
    QString head = friendlyDate(cluster.value(QStringLiteral("day")));
    const QJsonValue place = cluster.value(QStringLiteral("place"));
    if (!place.isUndefined() && !place.isNull()) head += kSep + asSent(place);
    return head;
}
