/*
 * Shows the user's share code and connections, and lets them add, remove or send a quest to one.
 * The page holds no truth of its own: rebuild() reads the sign-in, share code and connections
 * holders, and listeners on these three report changes. A tapped row opens a menu whose choice
 * goes to handleConnectionAction(). AddConnectionSheet connects by a typed code and closes with
 * true on success; SendQuestDialog is only the form inside the dialog that showSendQuestDialog()
 * builds and sends from.
 */
#include "memories/screens/connections_screen.h"

#include "family/screens/group_activities_screen.h"
#include "family/track_c_api.h"
#include "kit/feedback.h"
#include "kit/row_list.h"
#include "kit/widgets.h"
#include "memories/screens/page_parts.h"
#include "platform/device/clipboard.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/theme.h"
#include "signin/auth_state.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

using namespace platform::ui;

namespace kestrune {

namespace {

// Both the text shown while there is no code and the mark by which the copy functions recognise
// that case, so the display and the checks must use this same constant.
const auto kMissingCode = QStringLiteral("...");
const QColor kDeepPurple(0x67, 0x3A, 0xB7);
const QColor kCodeOrange(0xFF, 0x98, 0x00);
// The length of a full code with its dashes, as in KSTR-XXXX-XXXX: 4 + 1 + 4 + 1 + 4 = 14.
constexpr qsizetype kCodeLength = 14;

// Compares ASCII ranges by hand, because QChar's own letter tests would also let through letters
// such as "é". Lower case is accepted and not changed.
bool isCodeCharacter(QChar ch) {
    const char16_t u = ch.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-';
}

// Keeps the holder until its refresh ends, also when the page closes meanwhile.
QCoro::Task<void> refreshConnections() {
    auto connections = readClient(connectionsProvider);
    co_await connections->refresh();
}

} // namespace

// Puts the code in unchecked; copyShareText() turns away a missing one before it gets here.
QString shareText(const QString &code) {
    return QStringLiteral("Connect with me on Kestrune! My code is: ") + code +
           QStringLiteral("\n\nDownload Kestrune to preserve your life story together.");
}

// With no code to give, the clipboard keeps what it held and a notice says so. `copied` is the
// message for success, so that each caller can word its own.
void copyShareCode(const QWidget *context, const QString &code, const QString &copied) {
    if (code.isEmpty() || code == kMissingCode) {
        showNotice(context, QStringLiteral("Your Kestrune Code has not loaded yet. Nothing was copied."));
        return;
    }
    platform::device::Clipboard::instance()->setText(code);
    showNotice(context, copied);
}

// The same check as in copyShareCode(); without it an invitation with "..." in place of the code
// could be passed on.
void copyShareText(const QWidget *context, const QString &code) {
    if (code.isEmpty() || code == kMissingCode) {
        showNotice(context, QStringLiteral("Your Kestrune Code has not loaded yet. Nothing was copied."));
        return;
    }
    platform::device::Clipboard::instance()->setText(shareText(code));
    showNotice(context, QStringLiteral("Share text copied!"));
}

// Drops every character a code cannot contain and stops at 14 kept ones: "KSTR AB12" becomes
// "KSTRAB12". Dashes are kept where typed, but none are added.
QString filteredCode(const QString &typed) {
    QString kept;
    for (const QChar ch : typed) {
        if (isCodeCharacter(ch)) kept.append(ch);
        if (kept.size() == kCodeLength) break;
    }
    return kept;
}

// Decides what the field holds after an edit. With 14 characters already there, a 15th is refused
// and the old text returned; plain cutting would let a character typed in the middle push out the
// last one. A shorter text takes a long paste cut to its first 14 allowed characters.
QString codeAfterEdit(const QString &before, const QString &edited) {
    const auto allowed = std::count_if(edited.begin(), edited.end(), isCodeCharacter);
    if (allowed > kCodeLength && before.size() >= kCodeLength) return before;
    return filteredCode(edited);
}

// The list is built at the first call and lives until the program ends, so the returned reference
// stays valid.
const QStringList &ConnectionsScreen::questSuggestions() {
    static const QStringList all{
        QStringLiteral("Share your earliest memory"), QStringLiteral("Post a photo of your favorite place"),
        QStringLiteral("What advice changed your life?"), QStringLiteral("Share a memory about a grandparent"),
        QStringLiteral("Record a family recipe in your own words")};
    return all;
}

// Each pair is an action id and its label. The ids are the strings handleConnectionAction()
// compares with, so the two must change together. A family connection gets three entries, any
// other two.
QList<std::pair<QString, QString>> ConnectionsScreen::menuEntries(const UserConnection &connection) {
    QList<std::pair<QString, QString>> entries{{QStringLiteral("challenge"), QStringLiteral("Send Quest")}};
    if (connection.type == ConnectionType::family)
        entries.append({QStringLiteral("tree"), QStringLiteral("Add to Family Tree")});
    entries.append({QStringLiteral("remove"), QStringLiteral("Remove")});
    return entries;
}

// Builds both the empty view and the list up front; rebuild() then only switches their visibility
// and fills in texts and rows.
ConnectionsScreen::ConnectionsScreen(QWidget *parent) : Page(QStringLiteral("Connections"), parent) {
    const ColorScheme &c = Theme::current();
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(pageMargins());
    column->setSpacing(Spacing::group);

    Card *card = memory_pages::tintedCard(c.primaryContainer, content);
    auto *cardBox = new QVBoxLayout(card);
    cardBox->setContentsMargins(Spacing::page, Spacing::page, Spacing::page, Spacing::page);
    cardBox->setSpacing(Spacing::item);
    QLabel *caption = plainLabel(QStringLiteral("Your Kestrune Code"), card);
    caption->setAlignment(Qt::AlignCenter);
    cardBox->addWidget(caption);
    m_code = plainLabel(kMissingCode, card);
    m_code->setObjectName(QStringLiteral("shareCode"));
    m_code->setAlignment(Qt::AlignCenter);
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_code->setFont(memory_pages::codeFont(20, 2));
    cardBox->addWidget(m_code);
    m_name = plainLabel(QString(), card);
    m_name->setAlignment(Qt::AlignCenter);
    cardBox->addWidget(m_name);
    auto *buttons = new QHBoxLayout;
    QPushButton *copy = makeButton(QStringLiteral("Copy"), ButtonKind::Outlined, QStringLiteral("content_copy"), card);
    QPushButton *share = makeButton(QStringLiteral("Share"), ButtonKind::Outlined, QStringLiteral("share"), card);
    connect(copy, &QPushButton::clicked, this, [this] { copyCode(); });
    connect(share, &QPushButton::clicked, this, [this] { shareCode(); });
    buttons->addWidget(copy);
    buttons->addWidget(share);
    cardBox->addLayout(buttons);
    column->addWidget(card);

    QPushButton *add =
        makeButton(QStringLiteral("Add Friend or Family"), ButtonKind::Filled, QStringLiteral("person_add"), content);
    connect(add, &QPushButton::clicked, this, [this] { showAddConnectionDialog(); });
    column->addWidget(add);

    m_empty = new QWidget(content);
    auto *emptyBox = new QVBoxLayout(m_empty);
    emptyBox->setContentsMargins(0, Spacing::wide, 0, 0);
    emptyBox->addWidget(new IconLabel(QStringLiteral("people_outline"), 64, c.outline, m_empty), 0, Qt::AlignHCenter);
    QLabel *none = plainLabel(QStringLiteral("No connections yet"), m_empty);
    none->setAlignment(Qt::AlignCenter);
    setTextStyle(none, TextStyle::TitleMedium);
    emptyBox->addWidget(none);
    QLabel *hint = plainLabel(QStringLiteral("Share your Kestrune Code with family and friends,\nor enter theirs to "
                                             "connect."),
                              m_empty);
    hint->setAlignment(Qt::AlignCenter);
    setTextTone(hint, TextTone::Secondary);
    emptyBox->addWidget(hint);
    column->addWidget(m_empty);

    m_heading = sectionHeading(QStringLiteral("My Connections"), {.style = TextStyle::TitleMedium}, content);
    QFont bold = m_heading->font();
    bold.setBold(true);
    m_heading->setFont(bold);
    column->addWidget(m_heading);
    m_list = new RowList(content);
    connect(m_list, &RowList::rowActivated, this, [this](int row) { showMenu(row); });
    column->addWidget(m_list);
    column->addStretch(1);

    m_area = new RefreshArea(content);
    // The handler captures nothing of the page, so a refresh still running does not depend on the
    // page being there.
    m_area->setOnRefresh([] { return refreshConnections(); });
    setBody(m_area);

    platform::ProviderScope &scope = platform::ProviderScope::root();
    // rebuild() reads these three holders. If it comes to read another one, that needs a listener
    // here as well, or its changes would not show.
    scope.listen(authProvider, this, [this] { m_state.setState(); });
    scope.listen(shareCodeProvider, this, [this] { m_state.setState(); });
    scope.listen(connectionsProvider, this, [this] { m_state.setState(); });
    m_state.setLoaded();
    // Fills the page from what the holders have already, without waiting for a first change.
    rebuild();
}

ConnectionsScreen::~ConnectionsScreen() = default;

// Gives the placeholder both when there is no value and when the value is empty, so the copy
// functions have one case to recognise.
QString ConnectionsScreen::shownCode() const {
    const auto code = readClient(shareCodeProvider);
    const auto &value = code->state();
    return value.hasValue() && !value.value.isEmpty() ? value.value : kMissingCode;
}

// Sets every changing part anew from the holders, so it can run at any time and any number of
// times.
void ConnectionsScreen::rebuild() {
    m_code->setText(shownCode());
    m_name->setText(readClient(authProvider)->state().userName);
    m_name->setVisible(!m_name->text().isEmpty());
    // The snapshot and the rows are made in the same pass and the same order, so row n of the list
    // is entry n of m_shown; showMenu() depends on that.
    m_shown = readClient(connectionsProvider)->state();
    m_empty->setVisible(m_shown.isEmpty());
    m_heading->setVisible(!m_shown.isEmpty());
    m_list->setVisible(!m_shown.isEmpty());
    const ColorScheme &c = Theme::current();
    QList<ListRow> rows;
    for (const UserConnection &connection : std::as_const(m_shown)) {
        // Every type other than family gets the person icon in the primary colour.
        const bool family = connection.type == ConnectionType::family;
        ListRow row{.kind = ListRow::Kind::Tile,
                    .icon = family ? QStringLiteral("family_restroom") : QStringLiteral("person"),
                    .iconColor = family ? kDeepPurple : c.primary,
                    .title = connection.name,
                    .subtitle = connection.kestruneCode,
                    .trailing = QStringLiteral("more_vert"),
                    .trailingTip = QStringLiteral("Actions"),
                    .name = QStringLiteral("connection"),
                    .key = connection.id};
        // Only a pending connection carries a chip; any other status shows none.
        if (connection.status == ConnectionStatus::pending) {
            row.chip = QStringLiteral("Pending");
            row.chipColor = kCodeOrange;
        }
        rows.append(std::move(row));
    }
    m_list->setRows(std::move(rows));
}

void ConnectionsScreen::showMenu(int row) {
    if (row < 0 || row >= m_shown.size()) return;
    // A copy, not a reference: m_shown may be replaced while the menu is open, and the action must
    // still concern the connection that was tapped.
    const UserConnection connection = m_shown.at(row);
    auto *menu = new QMenu(this);
    // Each tap makes a new menu. Without this attribute the closed ones would pile up as children
    // of the page.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto &[value, label] : menuEntries(connection)) {
        // Copied for the lambda, because the list of entries is a temporary that is gone by the
        // time the user chooses.
        const QString action = value;
        menu->addAction(label, this, [this, action, connection] { handleConnectionAction(action, connection); });
    }
    const QRect at = m_list->rowRect(row);
    // popup() returns at once and the choice arrives through the action. The menu opens 8 pixels
    // in from the row's right edge, at half its height.
    menu->popup(m_list->mapToGlobal(QPoint(at.right() - 8, at.center().y())));
}

// Copying and sharing both start from shownCode(), so pressing either before the code is there
// meets the placeholder check.
void ConnectionsScreen::copyCode() { copyShareCode(this, shownCode(), QStringLiteral("Code copied!")); }

void ConnectionsScreen::shareCode() { copyShareText(this, shownCode()); }

// Takes its arguments by value, since a coroutine goes on after its caller has returned and
// references could dangle at the first suspension. An unknown action falls through and does
// nothing.
QCoro::Task<void> ConnectionsScreen::handleConnectionAction(QString action, UserConnection connection) {
    if (action == QLatin1String("challenge")) {
        QCoro::Task<void> dialog = showSendQuestDialog(std::move(connection));
        co_await dialog;
    } else if (action == QLatin1String("remove")) {
        const QString id = connection.id;
        // No confirmation: the row goes once the service confirms.
        QCoro::Task<bool> removing = m_state.run(
            connectionsProvider, [id](ConnectionsNotifier &holder) { return holder.remove(id); }, [] {});
        co_await removing;
    }
    // "tree" is offered to family connections but does nothing.
}

// The sheet closes with true only after a successful connect. Any other result converts to false,
// so a dismissed sheet shows no notice.
QCoro::Task<void> ConnectionsScreen::showAddConnectionDialog() {
    SheetOptions options;
    options.fullHeight = true;
    return m_state.after(showBottomSheet(this, new AddConnectionSheet, options), [this](const QVariant &connected) {
        if (connected.toBool())
            showNotice(this, QStringLiteral("Connected! A connection by itself shares nothing from your record."));
    });
}

QCoro::Task<void> ConnectionsScreen::showSendQuestDialog(UserConnection connection) {
    auto *dialog = new AlertDialog(QStringLiteral("Send Quest to ") + connection.name);
    auto *form = new SendQuestDialog;
    dialog->setContent(form);
    dialog->addButton(QStringLiteral("Cancel"), ButtonKind::Text, [dialog] { pop(dialog); });
    const QString code = connection.kestruneCode;
    // The reply can come after the page or the dialog is gone. These pointers turn null then, and
    // the callbacks test them before closing the dialog or enabling the button.
    QPointer<ConnectionsScreen> self(this);
    QPointer<AlertDialog> open(dialog);
    // The button is known once added; its handler disables it while the quest is out,
    // so that a second press sends no second quest.
    auto sendButton = std::make_shared<QPointer<QPushButton>>();
    *sendButton =
        dialog->addButton(QStringLiteral("Send Quest"), ButtonKind::Filled, [self, open, form, code, sendButton] {
            const QString theme = form->themeField()->text().trimmed();
            // The theme is counted after trimming, so "ab " has 2 characters and is not sent. A
            // press that fails one of these tests is ignored without a message.
            if (!self || !open || theme.size() < 3 || self->m_state.isBusy()) return;
            if (*sendButton) (*sendButton)->setEnabled(false);
            self->m_state.act(
                trackCApiProvider,
                [theme, code](TrackCApi &api) {
                    // Builds a body with one participant: {"theme": "...", "participants":
                    // [{"share_code": "..."}]}.
                    JsonBody participant;
                    participant.insert("share_code", code);
                    JsonBodyList participants;
                    participants.append(std::move(participant));
                    JsonBody body;
                    body.insert("theme", theme);
                    body.insert("participants", std::move(participants));
                    return api.createActivity(std::move(body));
                },
                [self, open](const JsonMap &reply) {
                    // Closes the dialog before looking at the id: the quest exists by now, and an
                    // open dialog would invite sending it twice.
                    if (open) pop(open);
                    const QJsonValue id = reply.value(QStringLiteral("id"));
                    // An id that is absent, empty or not a string leaves no page to open, so the
                    // user is told that the sending itself went through.
                    if (!id.isString() || id.toString().isEmpty()) {
                        showFailure(self, QStringLiteral("The quest was sent, but its page could not be opened."));
                        return;
                    }
                    push(self, new GroupActivityScreen(id.toString()));
                },
                [sendButton] {
                    // The dialog may have been closed in the meantime and the button with it,
                    // hence the test.
                    if (*sendButton) (*sendButton)->setEnabled(true);
                });
        });
    return m_state.after(showDialog(this, dialog), [](const QVariant &) {});
}

// Lays out the two fields, the Family and Friend choice and the button. The code field corrects
// itself while it is edited; everything else is read only when connecting.
AddConnectionSheet::AddConnectionSheet(QWidget *parent) : QWidget(parent) {
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(Spacing::section, Spacing::section, Spacing::section, Spacing::section);
    box->setSpacing(Spacing::group);
    QLabel *title = plainLabel(QStringLiteral("Add a Connection"), this);
    setTextStyle(title, TextStyle::TitleLarge);
    box->addWidget(title);
    QLabel *lead =
        plainLabel(QStringLiteral("Enter their Kestrune Code to connect. They can find it on their profile."), this);
    setTextTone(lead, TextTone::Secondary);
    box->addWidget(lead);
    box->addWidget(plainLabel(QStringLiteral("Kestrune Code"), this));
    m_code = new QLineEdit(this);
    m_code->setAccessibleName(QStringLiteral("Kestrune Code"));
    m_code->setPlaceholderText(QStringLiteral("KSTR-XXXX-XXXX"));
    m_code->addAction(icon(QStringLiteral("qr_code"), Theme::current().onSurfaceVariant, 20),
                      QLineEdit::LeadingPosition);
    // m_keptCode holds the last accepted text, which codeAfterEdit() needs for comparison. It is
    // updated before setText(), whose own textChanged signal runs this handler again, finds
    // nothing left to correct and returns.
    connect(m_code, &QLineEdit::textChanged, this, [this](const QString &text) {
        const QString before = m_keptCode;
        const QString kept = codeAfterEdit(before, text);
        m_keptCode = kept;
        if (kept == text) return;
        // A refused edit puts the cursor back where the edit began.
        const int cursor =
            kept == before ? m_code->cursorPosition() - int(text.size() - before.size()) : m_code->cursorPosition();
        // The cursor was worked out above because setText() moves it to the end. Typing at
        // position 5 of a full code gives 15 characters and cursor 6; 6 - (15 - 14) is 5 again.
        m_code->setText(kept);
        // The clamp matters when text was cut: after a paste that ends at position 20, the cursor
        // goes to 14.
        m_code->setCursorPosition(std::clamp(cursor, 0, int(kept.size())));
    });
    box->addWidget(m_code);
    box->addWidget(plainLabel(QStringLiteral("Their Name (optional)"), this));
    m_name = new QLineEdit(this);
    m_name->setAccessibleName(QStringLiteral("Their Name (optional)"));
    m_name->addAction(icon(QStringLiteral("person"), Theme::current().onSurfaceVariant, 20),
                      QLineEdit::LeadingPosition);
    box->addWidget(m_name);
    auto *kinds = new QHBoxLayout;
    kinds->setSpacing(0);
    m_family = makeButton(QStringLiteral("Family"), ButtonKind::Outlined, QStringLiteral("family_restroom"), this);
    m_friend = makeButton(QStringLiteral("Friend"), ButtonKind::Outlined, QStringLiteral("people"), this);
    auto *group = new QButtonGroup(this);
    for (QPushButton *b : {m_family, m_friend}) {
        b->setCheckable(true);
        group->addButton(b);
        kinds->addWidget(b, 1);
    }
    group->setExclusive(true);
    // The chosen segment is the tonal one.
    auto showKind = [this] {
        // Both buttons are restyled on each toggle, since choosing one also releases the other.
        for (QPushButton *b : {m_family, m_friend})
            setButtonKind(b, b->isChecked() ? ButtonKind::Tonal : ButtonKind::Outlined);
    };
    connect(group, &QButtonGroup::buttonToggled, this, showKind);
    // Comes after the connect, so that this first choice already runs showKind() and Friend starts
    // out in the chosen look.
    m_friend->setChecked(true);
    box->addLayout(kinds);
    m_connect = makeButton(QStringLiteral("Connect"), ButtonKind::Filled, {}, this);
    connect(m_connect, &QPushButton::clicked, this, [this] { connectByCode(); });
    // Enter in either field connects, as the sheet's one action.
    connect(m_code, &QLineEdit::returnPressed, m_connect, &QPushButton::click);
    // Goes through click() and does not call connectByCode() directly: a disabled button ignores
    // it, so Enter does nothing while a request is out.
    connect(m_name, &QLineEdit::returnPressed, m_connect, &QPushButton::click);
    box->addWidget(m_connect);
}

// Reads the fields once before the request, so later edits cannot change what is sent. The code is
// not checked for length here; a problem comes back as text from addByCode().
QCoro::Task<bool> AddConnectionSheet::connectByCode() {
    if (m_state.isBusy()) return ScreenState::skipped(); // one press, one request
    const QString code = m_code->text();
    const QString label = m_name->text(); // empty: no label (sent as null)
    const ConnectionType type = m_family->isChecked() ? ConnectionType::family : ConnectionType::friend_;
    m_connect->setEnabled(false);
    return m_state.act(
        connectionsProvider,
        [code, label, type](ConnectionsNotifier &holder) { return holder.addByCode(code, label, type); },
        [this](const QString &problem) {
            // An empty problem means success. The true passed on is what showAddConnectionDialog()
            // looks for; with a problem the sheet stays open and keeps its fields.
            if (problem.isEmpty()) pop(this, true);
            else showFailure(this, problem);
        },
        [this] { m_connect->setEnabled(true); });
}

// Only the theme field and its suggestions. The buttons and the sending belong to
// showSendQuestDialog(), which reads the text through themeField().
SendQuestDialog::SendQuestDialog(QWidget *parent) : QWidget(parent) {
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(plainLabel(QStringLiteral("Quest theme"), this));
    m_theme = new QLineEdit(this);
    m_theme->setAccessibleName(QStringLiteral("Quest theme"));
    m_theme->setPlaceholderText(QStringLiteral("Or pick one below"));
    box->addWidget(m_theme);
    for (const QString &suggestion : ConnectionsScreen::questSuggestions()) {
        QPushButton *b = makeButton(suggestion, ButtonKind::Text, QStringLiteral("auto_awesome"), this);
        // A suggestion replaces whatever was typed and sends nothing yet, so it can still be
        // edited.
        connect(b, &QPushButton::clicked, this, [this, suggestion] { m_theme->setText(suggestion); });
        m_suggestions.append(b);
        box->addWidget(b);
    }
}

} // namespace kestrune
