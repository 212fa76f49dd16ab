/*
 * Shows questions between the user and their family in both directions: those waiting for an
 * answer, the people who may ask or be asked, and those the user sent. FamilyPromptsScreen::load()
 * fetches four lists together, and refreshContent() turns them into three tabs. Inviting,
 * accepting a code, stopping an invitation and returning from a pushed screen lead to another
 * load(), so the lists are replaced from the service and not edited in place.
 * InviteContributorForm hands its fields over as a QVariantMap, which invitationOf() turns into a
 * request. SendPromptScreen composes one question and closes itself once it is sent.
 */
#include "family/screens/family_prompts_screen.h"

#include "core/tasks.h"
#include "family/connections.h"
#include "family/screens/answer_prompt_screen.h"
#include "family/screens/family_views.h"
#include "family/screens/group_activities_screen.h"
#include "family/track_c_api.h"
#include "kit/row_list.h"
#include "kit/widgets.h"
#include "platform/media/media_picker.h"
#include "platform/ui/buttons.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/refresh_area.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_common.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <tuple>

using namespace platform::ui;

namespace {

// Trims and turns blank input into nullopt, so that "left empty" is distinct from a value: "  Ana
// " gives "Ana", while "   " gives nullopt and not an empty string.
std::optional<QString> unlessBlank(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// A page of a tab: the content over the whole tab.
QWidget *tabPage(QWidget *content) {
    // Adding the content to the layout makes the page its parent, so the content is deleted
    // together with the page.
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return page;
}

} // namespace

namespace family_prompts {

// Turns a status of the service into words for the card. A status that is not listed is returned
// unchanged, so an unknown one still shows something on the card instead of a blank.
QString sentStatusLabel(const QString &status) {
    if (status == QLatin1String("queued")) return QStringLiteral("Waiting");
    if (status == QLatin1String("with_subject")) return QStringLiteral("With them");
    if (status == QLatin1String("held_for_later")) return QStringLiteral("Answered \u2014 saved for later");
    if (status == QLatin1String("answered")) return QStringLiteral("Answered");
    return status;
}

// The separator is added only together with a relationship, so an invitation without one shows the
// bare name and no trailing separator.
QString inviteTitle(const QJsonObject &invite) {
    QString title = textOf(invite, QStringLiteral("name"));
    const std::optional<QString> relationship = optionalTextOf(invite, QStringLiteral("relationship"));
    if (relationship) title += kSep + *relationship;
    return title;
}

// Only "accepted" and "revoked" have an icon of their own. Any other status, an empty or unknown
// one included, gets the clock and so reads as still pending.
QString inviteStatusIcon(const QString &status) {
    if (status == QLatin1String("accepted")) return QStringLiteral("check_circle");
    if (status == QLatin1String("revoked")) return QStringLiteral("block");
    return QStringLiteral("schedule");
}

// Builds the request from raw form text, with blank fields left out. A connection wins over an
// email: with connection id "u7", name " Ana ", a blank relationship and some email typed, the
// result holds "u7" and "Ana", and both relationship and email stay unset. With an empty
// connection id the trimmed email is used instead.
Invitation invitationOf(const QString &name, const QString &relationship, const QString &email,
                        const QString &connectionUserId) {
    Invitation out;
    if (!connectionUserId.isEmpty()) out.connectionUserId = connectionUserId;
    // An address typed before a connection was chosen is not sent with it.
    else out.email = unlessBlank(email);
    out.name = unlessBlank(name);
    out.relationship = unlessBlank(relationship);
    return out;
}

} // namespace family_prompts

using namespace family_prompts;

// ---------------------------------------------------------------------------
// FamilyPromptsScreen

FamilyPromptsScreen::FamilyPromptsScreen(QWidget *parent)
    : LoadingPage(QStringLiteral("Questions from family"), parent) {
    m_state.showsHeldFromStart();
    // The content has to be set before loading starts, because refreshContent() uses the tabs,
    // columns and lists made by createContent() without checking them for null.
    setContent(createContent(), [this] { return load(); });
    // The task is dropped on purpose: a QCoro task starts running when it is called and goes on
    // without being awaited, which a constructor could not do.
    load();
}

FamilyPromptsScreen::~FamilyPromptsScreen() = default;

// Fetches the four lists and stores them together in the last callback, so the members are not
// touched until all the replies are there. The tabs therefore do not mix lists of two different
// loads.
QCoro::Task<bool> FamilyPromptsScreen::load() {
    using Lists = std::tuple<JsonList, JsonList, JsonList, JsonList>;
    return m_state.load(
        trackCApiProvider,
        [](TrackCApi &api) -> QCoro::Task<Lists> {
            // All four at once; the load fails when any does.
            QCoro::Task<JsonList> queue = api.promptQueue();
            QCoro::Task<JsonList> invites = api.contributorInvites();
            QCoro::Task<JsonList> askable = api.canAsk();
            QCoro::Task<JsonList> sent = api.sentPrompts();
            // The requests are already running at this point, since each QCoro task starts when
            // its function is called; awaitAll only gathers the results.
            QCoro::Task<Lists> all =
                awaitAll(std::move(queue), std::move(invites), std::move(askable), std::move(sent));
            co_return co_await all;
        },
        [this](Lists lists) {
            // The positions follow the order of the arguments to awaitAll. All four lists have the
            // same type, so a swapped index would still compile and put the wrong list into a tab.
            m_queue = std::move(std::get<0>(lists));
            m_invites = std::move(std::get<1>(lists));
            m_askable = std::move(std::get<2>(lists));
            m_sent = std::move(std::get<3>(lists));
        });
}

// Asks for the details in a dialog and passes them to sendInvitation(). The form is read inside
// the Invite button's handler, before pop() closes the dialog, so its fields still exist when
// entries() runs.
QCoro::Task<bool> FamilyPromptsScreen::invite() {
    auto *form = new InviteContributorForm;
    auto *dialog = new AlertDialog(QStringLiteral("Invite someone to ask you questions"));
    dialog->setObjectName(QStringLiteral("inviteDialog"));
    dialog->setContent(scrollingColumn(form));
    dialog->addButton(QStringLiteral("Cancel"), ButtonKind::Text, [dialog] { pop(dialog, QVariant(false)); });
    dialog->addButton(QStringLiteral("Invite"), ButtonKind::Filled,
                      [dialog, form] { pop(dialog, QVariant(form->entries())); });
    return m_state.run(showDialog(this, dialog), [this](const QVariant &result) {
        // Only the Invite button closes the dialog with a map. Cancel gives a bool, and that or
        // any other kind of result counts as skipped, so no request is made.
        if (result.metaType() != QMetaType::fromType<QVariantMap>()) return ScreenState::skipped();
        return sendInvitation(result.toMap());
    });
}

// The keys read here must match those written by InviteContributorForm::entries(). A key that
// differs would not fail; it would give an empty string, which invitationOf() treats as a field
// left blank.
QCoro::Task<bool> FamilyPromptsScreen::sendInvitation(QVariantMap entries) {
    const Invitation invitation = invitationOf(entries.value(QStringLiteral("name")).toString(),
                                               entries.value(QStringLiteral("relationship")).toString(),
                                               entries.value(QStringLiteral("email")).toString(),
                                               entries.value(QStringLiteral("connection_user_id")).toString());
    // Without a name nothing is sent and nothing is said.
    if (!invitation.name) return ScreenState::skipped();
    return m_state.run(
        trackCApiProvider,
        [invitation](TrackCApi &api) {
            return api.inviteContributor(invitation.connectionUserId, invitation.email, invitation.name,
                                         invitation.relationship);
        },
        [this](const JsonMap &reply) { return showCode(reply); });
}

// Second half of an invitation: shows the code from the reply, then reloads. A reply without a
// token has nothing to hand over, so it goes straight to the reload.
QCoro::Task<bool> FamilyPromptsScreen::showCode(JsonMap reply) {
    const std::optional<QString> token = optionalTextOf(reply, QStringLiteral("token"));
    if (!token) return load();
    auto *dialog = new AlertDialog(QStringLiteral("Invitation code"));
    dialog->setObjectName(QStringLiteral("invitationCode"));
    auto *text = plainLabel(QStringLiteral("Give ") + textOf(reply, QStringLiteral("name")) +
                            QStringLiteral(" this code (shown only once):\n\n") + *token);
    text->setObjectName(QStringLiteral("invitationCodeText"));
    // Lets the user select and copy the code by mouse or keyboard. The screen keeps no copy of it
    // in a member, so this dialog is the place to take it from.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    dialog->setContent(text);
    dialog->addAction(QStringLiteral("Done"), true, ButtonKind::Filled);
    // The reload waits until the dialog is closed and ignores the dialog's result, so the new
    // invitation is fetched however the user leaves the dialog.
    return m_state.run(showDialog(this, dialog), [this](const QVariant &) { return load(); });
}

// Chains three steps: ask for the code, send it, then name the person who can now be asked and
// reload. The reload is what brings that person into "People you can ask".
QCoro::Task<bool> FamilyPromptsScreen::acceptCode() {
    return m_state.run(
        askText(this, QStringLiteral("Invitation code"), QStringLiteral("The code someone gave you"), {}, 1,
                QStringLiteral("Accept")),
        [this](const std::optional<QString> &code) {
            // No value and an empty text are both treated as giving up, so no request is sent for
            // them.
            if (!code || code->isEmpty()) return ScreenState::skipped();
            // The token is copied into the call because code is only a reference to the dialog's
            // result, and the call should not depend on how long that result lives.
            return m_state.run(
                trackCApiProvider, [token = *code](TrackCApi &api) { return api.acceptContributorInvite(token); },
                [this](const JsonMap &reply) {
                    const QJsonObject subject = reply.value(QStringLiteral("subject")).toObject();
                    showBequoraInfo(this, QStringLiteral("You can now send questions to ") +
                                              textOf(subject, QStringLiteral("name")) + QStringLiteral("."));
                    return load();
                });
        });
}

QCoro::Task<bool> FamilyPromptsScreen::stopInvite(QString inviteId) {
    // At once, without asking; a refusal is shown like any other failure.
    return m_state.run(
        trackCApiProvider, [inviteId](TrackCApi &api) { return api.revokeContributorInvite(inviteId); },
        [this](const JsonMap &) { return load(); });
}

// Takes the prompt by value: a reload replaces m_queue, and the opened screen must not depend on
// an element of the old list. The reload runs whatever the screen returned, since the answer may
// have changed the queue.
QCoro::Task<void> FamilyPromptsScreen::answer(QJsonObject prompt) {
    return m_state.after(push(this, new AnswerPromptScreen(std::move(prompt), false)), [this](const QVariant &) {
        load(); // not awaited
    });
}

QCoro::Task<void> FamilyPromptsScreen::ask(QString subjectId, QString name) {
    return m_state.after(push(this, new SendPromptScreen(std::move(subjectId), std::move(name))),
                         [this](const QVariant &) {
                             load(); // not awaited
                         });
}

// Builds the fixed frame of the three tabs once; the refresh functions fill it later. Two
// arrangements matter to them: "For me" must stay the first tab, because its title is rewritten by
// index 0, and m_queueArea and m_sentScroll must be direct children of their stacks, because the
// stacks are found again through parentWidget().
QWidget *FamilyPromptsScreen::createContent() {
    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("promptTabs"));
    m_tabs->setDocumentMode(true);

    // "For me": the waiting questions scroll in a refreshing area; the empty view
    // stands outside it, so that it cannot be pulled.
    auto *queue = new QStackedWidget;
    m_queueList = new RowList;
    m_queueList->setObjectName(QStringLiteral("queueList"));
    m_queueList->setMargins(QMargins(Spacing::page, Spacing::page, Spacing::page, Spacing::section));
    connect(m_queueList, &RowList::rowActivated, this, [this](int row) {
        // The key is the position the prompt had in m_queue when the rows were made. The range
        // check keeps a key that no longer fits the current list from reading past its end.
        const int index = m_queueList->row(row).key.toInt();
        if (index >= 0 && index < m_queue.size()) answer(m_queue.at(index)); // not awaited
    });
    m_queueArea = new RefreshArea(m_queueList);
    // The refresh handler returns a task without a value while load() returns a bool, so this
    // wrapper awaits the load and drops its result. Awaiting it also keeps the handler's task
    // unfinished until the load is over.
    m_queueArea->setOnRefresh([this]() -> QCoro::Task<void> { co_await load(); });
    queue->addWidget(m_queueArea);
    m_queueEmpty = new BequoraEmpty(QStringLiteral("question_answer"), QStringLiteral("No questions waiting"),
                                    QStringLiteral("Invite family to ask you things \u2014 a question, an old photo, "
                                                   "or a person or place they'd love to hear about."));
    queue->addWidget(m_queueEmpty);
    m_tabs->addTab(queue, QStringLiteral("For me"));

    // "Who can ask": one plain list, without pull-to-refresh.
    auto *invites = new QWidget;
    m_invitesColumn = new QVBoxLayout(invites);
    m_invitesColumn->setContentsMargins(pageMargins());
    m_invitesColumn->setSpacing(Spacing::item);
    m_tabs->addTab(tabPage(scrollingColumn(invites)), QStringLiteral("Who can ask"));

    // "I asked".
    auto *sent = new QStackedWidget;
    auto *sentList = new QWidget;
    m_sentColumn = new QVBoxLayout(sentList);
    m_sentColumn->setContentsMargins(pageMargins());
    m_sentColumn->setSpacing(Spacing::group);
    m_sentScroll = scrollingColumn(sentList);
    sent->addWidget(m_sentScroll);
    m_sentEmpty = new BequoraEmpty(QStringLiteral("outbox"), QStringLiteral("Nothing asked yet"),
                                   QStringLiteral("When someone invites you, you can send them questions here."));
    sent->addWidget(m_sentEmpty);
    m_tabs->addTab(sent, QStringLiteral("I asked"));

    m_tabs->setCurrentIndex(0);
    return m_tabs;
}

void FamilyPromptsScreen::refreshContent() {
    const int waiting = int(m_queue.size());
    // The count appears only when something waits: three prompts give "For me (3)", none gives
    // plain "For me" and not "For me (0)".
    m_tabs->setTabText(0, waiting > 0 ? QStringLiteral("For me (%1)").arg(waiting) : QStringLiteral("For me"));
    refreshQueue();
    refreshInvites();
    refreshSent();
}

void FamilyPromptsScreen::refreshQueue() {
    // The stack is not kept in a member. QStackedWidget becomes the parent of the pages added to
    // it, so the cast holds as long as m_queueArea is added to the stack directly, with no wrapper
    // in between.
    auto *stack = static_cast<QStackedWidget *>(m_queueArea->parentWidget());
    stack->setCurrentWidget(m_queue.isEmpty() ? m_queueEmpty : static_cast<QWidget *>(m_queueArea));
    QList<ListRow> rows;
    for (int i = 0; i < m_queue.size(); ++i) {
        const QJsonObject &prompt = m_queue.at(i);
        const QString kind = textOf(prompt, QStringLiteral("kind"));
        // Photo and topic have icons of their own; any other kind, an unknown one included, falls
        // back to the question mark.
        const QString icon = kind == QLatin1String("photo")   ? QStringLiteral("photo")
                             : kind == QLatin1String("topic") ? QStringLiteral("travel_explore")
                                                              : QStringLiteral("help_outline");
        const QJsonObject contributor = prompt.value(QStringLiteral("contributor")).toObject();
        // For a deferred prompt the note "Saved for later" takes the place of the sender's name;
        // the two are not shown together.
        const QString subtitle = textOf(prompt, QStringLiteral("status")) == QLatin1String("deferred")
                                     ? QStringLiteral("Saved for later")
                                     : QStringLiteral("From ") + textOf(contributor, QStringLiteral("name"));
        rows << ListRow{.kind = ListRow::Kind::Card,
                        .icon = icon,
                        .title = textOf(prompt, QStringLiteral("framing")),
                        .subtitle = subtitle,
                        .name = QStringLiteral("promptCard"),
                        .key = i};
    }
    // Has to come before setRows(), which replaces all the rows, because afterwards the position
    // in the old list would already be gone.
    m_queueArea->holdScrollPosition();
    m_queueList->setRows(rows);
}

// Empties the column and builds it again, with headings and both buttons, since their places
// depend on how many rows stand above them. With both lists empty the headings and buttons remain,
// so this tab needs no separate empty view.
void FamilyPromptsScreen::refreshInvites() {
    clearLayout(m_invitesColumn);
    // For a layout, parentWidget() is the widget it is installed on, here the list inside the
    // scroll area. Passing it on gives the new rows their owner from the start.
    QWidget *list = m_invitesColumn->parentWidget();
    m_invitesColumn->addWidget(sectionHeading(QStringLiteral("People who can send you questions"), {}, list));
    for (const QJsonObject &invite : std::as_const(m_invites)) m_invitesColumn->addWidget(inviteRow(invite, list));
    auto *inviteButton =
        makeButton(QStringLiteral("Invite someone"), ButtonKind::Filled, QStringLiteral("person_add"), list);
    inviteButton->setObjectName(QStringLiteral("inviteButton"));
    connect(inviteButton, &QPushButton::clicked, this, [this] { invite(); });
    m_invitesColumn->addWidget(inviteButton, 0, Qt::AlignLeft);
    m_invitesColumn->addWidget(makeDivider(list));
    m_invitesColumn->addWidget(sectionHeading(QStringLiteral("People you can ask"), {}, list));
    for (const QJsonObject &subject : std::as_const(m_askable)) m_invitesColumn->addWidget(askableRow(subject, list));
    auto *code =
        makeButton(QStringLiteral("I have an invitation code"), ButtonKind::Outlined, QStringLiteral("key"), list);
    code->setObjectName(QStringLiteral("acceptCodeButton"));
    connect(code, &QPushButton::clicked, this, [this] { acceptCode(); });
    m_invitesColumn->addWidget(code, 0, Qt::AlignLeft);
    // The stretch takes up the spare height, so that a short list stays at the top and its rows
    // are not spread over the tab. Clearing the layout removes it, hence it is added on every
    // rebuild.
    m_invitesColumn->addStretch(1);
}

QWidget *FamilyPromptsScreen::inviteRow(const QJsonObject &invite, QWidget *parent) {
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("inviteRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, Spacing::tight, 0, Spacing::tight);
    layout->setSpacing(Spacing::group);
    const QString status = textOf(invite, QStringLiteral("status"));
    auto *mark = new IconLabel(inviteStatusIcon(status), 24, {}, row);
    mark->setObjectName(QStringLiteral("inviteStatus"));
    layout->addWidget(mark, 0, Qt::AlignVCenter);
    layout->addLayout(titleAndSubtitle(inviteTitle(invite), status, row), 1);
    // A revoked invitation stays in the list as a record but has nothing left to stop. Any other
    // status, "accepted" included, gets the button.
    if (status != QLatin1String("revoked")) {
        auto *stop = makeIconButton(QStringLiteral("close"), QStringLiteral("Stop"), false, row);
        stop->setObjectName(QStringLiteral("stopInvite"));
        // The handler captures a copy of the id, because the invite reference belongs to a list
        // that the next load replaces.
        const QString id = textOf(invite, QStringLiteral("id"));
        connect(stop, &QToolButton::clicked, this, [this, id] { stopInvite(id); });
        layout->addWidget(stop, 0, Qt::AlignVCenter);
    }
    return row;
}

QWidget *FamilyPromptsScreen::askableRow(const QJsonObject &subject, QWidget *parent) {
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("askableRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, Spacing::tight, 0, Spacing::tight);
    layout->setSpacing(Spacing::group);
    layout->addWidget(new IconLabel(QStringLiteral("forum"), 24, {}, row), 0, Qt::AlignVCenter);
    const QString name = textOf(subject, QStringLiteral("name"));
    layout->addWidget(plainLabel(name, row), 1);
    auto *askButton = makeButton(QStringLiteral("Ask"), ButtonKind::Tonal, {}, row);
    askButton->setAccessibleName(QStringLiteral("Ask ") + name);
    const QString id = textOf(subject, QStringLiteral("subject_user_id"));
    connect(askButton, &QPushButton::clicked, this, [this, id, name] { ask(id, name); });
    layout->addWidget(askButton, 0, Qt::AlignVCenter);
    return row;
}

// Picks the empty view or the list first, then rebuilds the cards. The cards are rebuilt even when
// the list is empty, which removes those of an earlier load.
void FamilyPromptsScreen::refreshSent() {
    auto *stack = static_cast<QStackedWidget *>(m_sentScroll->parentWidget());
    stack->setCurrentWidget(m_sent.isEmpty() ? m_sentEmpty : m_sentScroll);
    clearLayout(m_sentColumn);
    QWidget *list = m_sentColumn->parentWidget();
    for (const QJsonObject &prompt : std::as_const(m_sent)) m_sentColumn->addWidget(sentCard(prompt, list));
    m_sentColumn->addStretch(1);
}

// Builds the card of one question the user sent: whom it went to and its status, the question,
// then each answer below a divider with its title and passages. Without answers the card ends
// after the question.
QWidget *FamilyPromptsScreen::sentCard(const QJsonObject &prompt, QWidget *parent) {
    auto *card = new Card(CardKind::Outlined, parent);
    card->setObjectName(QStringLiteral("sentCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(Spacing::page, Spacing::group, Spacing::page, Spacing::group);
    column->setSpacing(Spacing::item);
    const QJsonObject subject = prompt.value(QStringLiteral("subject")).toObject();
    auto *to = plainLabel(QStringLiteral("To ") + textOf(subject, QStringLiteral("name")) + kSep +
                              sentStatusLabel(textOf(prompt, QStringLiteral("status"))),
                          card);
    to->setObjectName(QStringLiteral("sentTo"));
    setTextStyle(to, TextStyle::Label);
    column->addWidget(to);
    const QJsonObject words = prompt.value(QStringLiteral("contributor_words")).toObject();
    // The contributor's own words come first; the prompt's framing stands in only when they hold
    // no text.
    column->addWidget(plainLabel(
        optionalTextOf(words, QStringLiteral("text")).value_or(textOf(prompt, QStringLiteral("framing"))), card));
    for (const QJsonObject &answer : objectsOf(prompt.value(QStringLiteral("answers")))) {
        column->addWidget(makeDivider(card));
        auto *title = plainLabel(textOf(answer, QStringLiteral("title")), card);
        setTextStyle(title, TextStyle::TitleSmall);
        column->addWidget(title);
        // The label belongs to the answer, not to a passage, so it is read once and given to each
        // passage tile of that answer.
        const std::optional<QString> label = optionalTextOf(answer, QStringLiteral("label"));
        for (const QJsonObject &passage : objectsOf(answer.value(QStringLiteral("passages"))))
            column->addWidget(new PassageTile(passage, label, 1.0, card));
    }
    return card;
}

// ---------------------------------------------------------------------------
// InviteContributorForm

InviteContributorForm::InviteContributorForm(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("inviteForm"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Spacing::group);
    // The connections as the list holds them when the dialog opens.
    const QList<UserConnection> connections = readClient(connectionsProvider)->state();
    // The chooser is built only when there is a connection to choose; otherwise the form is just
    // the three text fields, which is why entries() tests m_connection before reading it.
    if (!connections.isEmpty()) {
        auto *label = new QLabel(QStringLiteral("One of your connections"), this);
        column->addWidget(label);
        m_connection = new QComboBox(this);
        m_connection->setObjectName(QStringLiteral("connectionChoice"));
        label->setBuddy(m_connection);
        // The entry for nobody carries an empty id, which invitationOf() takes as "use the email".
        // It must stay first, since chooseConnection() recognises it by index 0.
        m_connection->addItem(QStringLiteral("Someone else (by email)"), QString());
        // Connections without a user id are left out. Choosing one would hide Email, yet its empty
        // id would make invitationOf() use the email field all the same.
        for (const UserConnection &connection : connections)
            if (!connection.userId.isEmpty()) m_connection->addItem(connection.name, connection.userId);
        // The activated signal comes from the user's choice and not from changes made in code. It
        // also comes when the same entry is chosen again, which puts the connection's name back
        // over an edited one.
        connect(m_connection, &QComboBox::activated, this, [this](int index) { chooseConnection(index); });
        column->addWidget(m_connection);
    }
    m_name = new TextField(QStringLiteral("Name"), {}, this);
    column->addWidget(m_name);
    m_relationship = new TextField(QStringLiteral("They are my\u2026 (granddaughter, son)"), {}, this);
    column->addWidget(m_relationship);
    m_email = new TextField(QStringLiteral("Email"), {}, this);
    m_email->setInputKind(TextField::InputKind::Email);
    column->addWidget(m_email);
}

void InviteContributorForm::chooseConnection(int index) {
    const bool chosen = index > 0;
    // A chosen connection's name goes into Name, where it can still be changed;
    // "Someone else" leaves Name as it is.
    if (chosen) m_name->setText(m_connection->itemText(index));
    // What was typed into Email stays in the field while it is hidden.
    m_email->setVisible(!chosen);
}

// Returns the raw field texts; trimming and the choice between connection and email are left to
// invitationOf(). The email is included even while its field is hidden, and the connection id is
// empty when there is no chooser or "Someone else" is selected.
QVariantMap InviteContributorForm::entries() const {
    return QVariantMap{
        {QStringLiteral("name"), m_name->text()},
        {QStringLiteral("relationship"), m_relationship->text()},
        {QStringLiteral("email"), m_email->text()},
        {QStringLiteral("connection_user_id"), m_connection ? m_connection->currentData().toString() : QString()}};
}

// ---------------------------------------------------------------------------
// SendPromptScreen

SendPromptScreen::SendPromptScreen(QString subjectId, QString subjectName, QWidget *parent)
    : Page(QStringLiteral("Ask ") + subjectName, parent), m_subjectId(std::move(subjectId)),
      m_subjectName(std::move(subjectName)) {
    // This page fetches nothing before it can be used, so its state starts as loaded.
    m_state.setLoaded();
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(pageMargins());
    column->setSpacing(Spacing::group);

    m_kinds = new SegmentedButton(inner);
    m_kinds->setObjectName(QStringLiteral("kindChoice"));
    m_kinds->addSegment(QStringLiteral("Question"), QStringLiteral("help_outline"));
    m_kinds->addSegment(QStringLiteral("Photo"), QStringLiteral("photo"));
    m_kinds->addSegment(QStringLiteral("Video"), QStringLiteral("videocam"));
    m_kinds->addSegment(QStringLiteral("Topic"), QStringLiteral("travel_explore"));
    // Selected before the signal is connected, so that this first selection cannot reach setKind()
    // and refresh() while the widgets they use are not yet made.
    m_kinds->setSelected(0);
    connect(m_kinds, &SegmentedButton::selectedChanged, this, [this](int index) {
        // The order must match the segments added above, as the signal carries only a position:
        // index 2 is the Video segment and gives "video". setKind() holds the same order for the
        // way back.
        static const QStringList kinds{QStringLiteral("question"), QStringLiteral("photo"), QStringLiteral("video"),
                                       QStringLiteral("topic")};
        setKind(kinds.value(index, QStringLiteral("question")));
    });
    column->addWidget(m_kinds);

    m_topicRow = new QWidget(inner);
    auto *topic = new QVBoxLayout(m_topicRow);
    topic->setContentsMargins(0, 0, 0, 0);
    topic->setSpacing(Spacing::group);
    m_topicType = new QComboBox(m_topicRow);
    m_topicType->setObjectName(QStringLiteral("topicType"));
    m_topicType->addItem(QStringLiteral("A person"), QStringLiteral("person"));
    m_topicType->addItem(QStringLiteral("A place"), QStringLiteral("place"));
    m_topicType->addItem(QStringLiteral("A time in their life"), QStringLiteral("period"));
    m_topicType->setAccessibleName(QStringLiteral("Topic type"));
    topic->addWidget(m_topicType);
    m_topic = new TextField(QStringLiteral("Who, where or when?"), {}, m_topicRow);
    topic->addWidget(m_topic);
    column->addWidget(m_topicRow);

    m_pick = makeButton(QString(), ButtonKind::Outlined, QStringLiteral("upload"), inner);
    m_pick->setObjectName(QStringLiteral("pickFile"));
    connect(m_pick, &QPushButton::clicked, this, [this] { pick(); });
    column->addWidget(m_pick, 0, Qt::AlignLeft);

    m_questionLabel = new QLabel(inner);
    column->addWidget(m_questionLabel);
    m_question = new GrowingTextEdit(1, 4, inner);
    m_question->setObjectName(QStringLiteral("questionField"));
    m_questionLabel->setBuddy(m_question);
    column->addWidget(m_question);

    m_send = makeButton(QStringLiteral("Send"), ButtonKind::Filled, {}, inner);
    m_send->setObjectName(QStringLiteral("sendButton"));
    connect(m_send, &QPushButton::clicked, this, [this] { send(); });
    column->addWidget(m_send);
    column->addStretch(1);
    setBody(scrollingColumn(inner));
    // Runs last because it touches nearly every widget made above; it hides the rows that do not
    // belong to the current kind and sets the first texts.
    refresh();
}

SendPromptScreen::~SendPromptScreen() = default;

// Gives the value stored with the entry, not its visible text: "period" for "A time in their
// life".
QString SendPromptScreen::topicType() const { return m_topicType->currentData().toString(); }

void SendPromptScreen::setKind(const QString &kind) {
    // The typed texts and the topic type stay; a picked file does not.
    m_kind = kind;
    // A file was prepared for the kind it was picked under, as a photo or as a video, so it must
    // not go along with another kind.
    m_file.reset();
    static const QStringList kinds{QStringLiteral("question"), QStringLiteral("photo"), QStringLiteral("video"),
                                   QStringLiteral("topic")};
    const int index = int(kinds.indexOf(kind));
    // Covers calls that do not come from the segments: setKind("topic") finds index 3 and moves
    // the selection there. Comparing first keeps setKind() and selectedChanged from calling each
    // other in turn, and an unlisted kind gives -1 and leaves the selection alone.
    if (index >= 0 && m_kinds->selected() != index) m_kinds->setSelected(index);
    refresh();
}

QCoro::Task<bool> SendPromptScreen::pick() {
    // Read once at the start, so that the picker that is opened and the conversion of its result
    // agree on the kind.
    const bool video = m_kind == QLatin1String("video");
    auto &picker = platform::media::MediaPicker::instance();
    return m_state.run(video ? picker.pickVideo(platform::media::PickSource::gallery)
                             : picker.pickImage(platform::media::PickSource::gallery),
                       [this, video](const std::optional<platform::media::PickedFile> &picked) {
                           // Cancelling the picker changes nothing.
                           if (!picked) return;
                           m_file =
                               video ? group_activities::videoUpload(*picked) : group_activities::photoUpload(*picked);
                           refresh();
                       });
}

// Sends what is entered, trimmed. The busy check comes in addition to the disabled button, so that
// a second call during a request does not send the question twice.
QCoro::Task<bool> SendPromptScreen::send() {
    if (m_state.isBusy()) return ScreenState::skipped();
    const bool topic = m_kind == QLatin1String("topic");
    // Topic values go along only for the kind "topic". The topic field keeps its text when the
    // kind changes, so "Lisbon" typed under Topic and then a switch to Photo would otherwise be
    // sent with the photo. For a topic, a blank field is sent as an empty string, not left out.
    const std::optional<QString> topicType = topic ? std::optional<QString>(this->topicType()) : std::nullopt;
    const std::optional<QString> topicValue = topic ? std::optional<QString>(m_topic->text().trimmed()) : std::nullopt;
    // Nothing is checked here: the service decides what it takes. A failure leaves
    // everything entered as it was.
    return m_state.act(
        trackCApiProvider,
        [id = m_subjectId, kind = m_kind, text = m_question->toPlainText().trimmed(), topicType, topicValue,
         file = m_file](TrackCApi &api) { return api.sendPrompt(id, kind, text, topicType, topicValue, file); },
        [this](const JsonMap &) {
            // The message is raised through this page, so it comes before the page is popped.
            showBequoraInfo(this, QStringLiteral("Sent to ") + m_subjectName +
                                      QStringLiteral(". Your words stay labelled as yours."));
            pop(this);
        });
}

// Derives what is visible and every changing text from m_kind, m_file and the busy state, so
// whatever changes one of these needs to call it afterwards. It can be repeated freely, since it
// changes no entered text.
void SendPromptScreen::refresh() {
    const bool topic = m_kind == QLatin1String("topic");
    const bool media = m_kind == QLatin1String("photo") || m_kind == QLatin1String("video");
    m_topicRow->setVisible(topic);
    m_pick->setVisible(media);
    // Shows the picked file's name, or else a prompt made from the kind, such as "Choose a photo".
    // The kind is put into the visible text as it stands, which works because the button shows
    // only for "photo" and "video".
    m_pick->setText(m_file ? buttonText(m_file->filename()) : QStringLiteral("Choose a ") + m_kind);
    m_questionLabel->setText(m_kind == QLatin1String("question") ? QStringLiteral("Your question")
                                                                 : QStringLiteral("A note (optional)"));
    m_question->setPlaceholderText(m_kind == QLatin1String("photo")
                                       ? QStringLiteral("We found this old picture of you and your mom. Tell us "
                                                        "about this day!")
                                       : QString());
    const bool sending = m_state.isBusy();
    m_send->setEnabled(!sending);
    m_send->setText(sending ? QStringLiteral("Sending\u2026") : QStringLiteral("Send"));
}
