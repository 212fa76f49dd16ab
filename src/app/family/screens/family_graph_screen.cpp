/*
 * Shows the user's family groups and, on a second screen, one group with its consent switch,
 * proposed links between persons, matching stories and the people of imported trees. Both screens
 * read their lists through m_state, keep them in members and draw them in refreshContent(), so the
 * view follows what the service last returned. Changes to a group aren't applied locally: after
 * the call succeeds the lists are loaded again, mostly by way of runAction(). Consent decides
 * whether story matches are requested at all.
 */
#include "family/screens/family_graph_screen.h"

#include "core/json_read.h"
#include "family/connections.h"
#include "family/family_tree.h"
#include "family/screens/family_views.h"
#include "family/screens/story_matches.h"
#include "family/track_c_api.h"
#include "kit/row_list.h"
#include "kit/widgets.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"
#include "signin/auth_state.h"
#include "story/screens/bequora_common.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using namespace platform::ui;
using namespace family_tree;

// ---------------------------------------------------------------------------
// FamilyGraphScreen

FamilyGraphScreen::FamilyGraphScreen(QWidget *parent) : LoadingPage(QStringLiteral("Family"), parent) {
    appBar()->addIconAction(QStringLiteral("auto_awesome"), QStringLiteral("Themes in my stories"),
                            [this] { openThemes(); });
    auto *stack = new QStackedWidget;
    m_stack = stack;
    m_list = new RowList;
    m_list->setObjectName(QStringLiteral("familyGroups"));
    // Room at the end, so that the floating button never hides the last group.
    m_list->setMargins(QMargins(Spacing::page, Spacing::page, Spacing::page, 88));
    // The key is the group's position in m_groups, written by refreshContent().
    connect(m_list, &RowList::rowActivated, this, [this](int row) { openGroup(m_list->row(row).key.toInt()); });
    // Must be the first page added: refreshContent() finds the list as widget(0).
    stack->addWidget(scrollingColumn(m_list));
    m_empty = new BequoraEmpty(QStringLiteral("account_tree"), QStringLiteral("No family groups"),
                               QStringLiteral("Create one, import your family tree, and add the relatives you're "
                                              "connected to."));
    stack->addWidget(m_empty);
    setContent(stack, [this] { return load(); });
    m_create = new FloatingButton(QStringLiteral("Family group"), QStringLiteral("add"), this);
    connect(m_create, &QPushButton::clicked, this, [this] { create(); });
    // The constructor doesn't wait for this first load; the result is drawn when it arrives.
    load();
}

FamilyGraphScreen::~FamilyGraphScreen() = default;

// m_groups has no value until a load has stored one, and each later load replaces the list as a
// whole.
QCoro::Task<bool> FamilyGraphScreen::load() {
    return m_state.load(
        trackCApiProvider, [](TrackCApi &api) { return api.familyGroups(); },
        [this](JsonList groups) { m_groups = std::move(groups); });
}

QCoro::Task<void> FamilyGraphScreen::create() {
    return m_state.after(askText(this, QStringLiteral("New family group"), QStringLiteral("The Harrison family"), {}, 1,
                                 QStringLiteral("Create")),
                         [this](std::optional<QString> name) {
                             // No name or an empty one ends here without a call to the service.
                             if (!name || name->isEmpty()) return;
                             // The reply isn't used to add a card. The reload brings the new group
                             // in with the others, in the service's order and with the fields the
                             // card needs.
                             m_state.run(
                                 trackCApiProvider,
                                 [name = *name](TrackCApi &api) { return api.createFamilyGroup(name); },
                                 [this](const JsonMap &) { return load(); }); // not awaited
                         });
}

// `index` is a position in the current m_groups, so it is checked against the list as it is now.
// The group screen takes its object by value and isn't affected when a reload replaces the list
// behind it.
void FamilyGraphScreen::openGroup(int index) {
    if (!m_groups || index < 0 || index >= m_groups->size()) return;
    // Members and consent may have changed in the group. The group screen takes its first consent
    // state from the object it is given, so without this reload reopening the group could show an
    // outdated switch.
    m_state.after(push(this, new FamilyGroupScreen(m_groups->at(index))), [this](const QVariant &) {
        load(); // not awaited
    });
}

QCoro::Task<void> FamilyGraphScreen::openThemes() {
    return m_state.after(push(this, new ThemesScreen), [](const QVariant &) {});
}

void FamilyGraphScreen::refreshContent() {
    // The cast holds because the constructor stores a QStackedWidget in m_stack.
    auto *stack = static_cast<QStackedWidget *>(m_stack);
    const QList<QJsonObject> groups = m_groups.value_or(QList<QJsonObject>{});
    // A list that was never loaded is treated like an empty one and selects the empty page.
    stack->setCurrentWidget(groups.isEmpty() ? m_empty : stack->widget(0));
    QList<ListRow> rows;
    for (int i = 0; i < groups.size(); ++i)
        rows << ListRow{.kind = ListRow::Kind::Card,
                        .icon = QStringLiteral("account_tree"),
                        .title = textOf(groups.at(i), QStringLiteral("name")),
                        .subtitle = membersText(groups.at(i)),
                        .name = QStringLiteral("groupCard"),
                        .key = i};
    // Rows are replaced together with the list they index, so a key always fits the m_groups it
    // was made from.
    m_list->setRows(rows);
}

// ---------------------------------------------------------------------------
// FamilyGroupScreen

// What one load read, up to its first failure (kept with it, thrown when stored).
struct FamilyGroupScreen::Lists {
    // No value means the load didn't get this far, and the list already on screen stays. An empty
    // list is a real answer and replaces it.
    std::optional<JsonList> persons;
    std::optional<JsonList> links;
    std::optional<JsonList> matches;
    // Null when everything was read.
    std::exception_ptr failure;
};

// The title is read before `group` is moved from, since the base class is initialised first.
// Members are initialised in order of declaration, so m_group has to be declared before m_gid and
// m_shareStories, which read from it.
FamilyGroupScreen::FamilyGroupScreen(QJsonObject group, QWidget *parent)
    : LoadingPage(textOf(group, QStringLiteral("name")), parent), m_group(std::move(group)),
      m_gid(idText(m_group.value(QStringLiteral("id")))), m_shareStories(family_tree::sharesStories(m_group)) {
    m_state.showsHeldFromStart();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("familyGroup"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(pageMargins());
    column->setSpacing(Spacing::item);

    // The consent switch.
    auto *consentRow = new QWidget(content);
    auto *consentLine = new QHBoxLayout(consentRow);
    consentLine->setContentsMargins(0, 0, 0, 0);
    consentLine->setSpacing(Spacing::group);
    const QString consentTitle = QStringLiteral("Compare my stories with the family's");
    consentLine->addLayout(titleAndSubtitle(consentTitle,
                                            QStringLiteral("Stories about the same day are shown side by side. "
                                                           "Nothing in your stories is ever changed."),
                                            consentRow),
                           1);
    m_consent = new QCheckBox(consentRow);
    m_consent->setProperty("switch", true); // drawn as a switch by the theme
    m_consent->setAccessibleName(consentTitle);
    m_consent->setChecked(m_shareStories);
    // clicked, not toggled: setChecked() emits toggled but not clicked. The calls that bring the
    // switch in line with m_shareStories would otherwise send a consent change of their own.
    connect(m_consent, &QCheckBox::clicked, this, [this](bool on) { setConsent(on); });
    consentLine->addWidget(m_consent, 0, Qt::AlignVCenter);
    column->addWidget(consentRow);

    // The actions.
    auto *actions = new QWidget(content);
    auto *wrap = new WrapLayout(actions, Spacing::item, Spacing::item);
    auto *add = makeButton(QStringLiteral("Add member"), ButtonKind::Tonal, QStringLiteral("person_add"), actions);
    connect(add, &QPushButton::clicked, this, [this] { addMember(); });
    wrap->addWidget(add);
    auto *import = makeButton(QStringLiteral("Import tree"), ButtonKind::Tonal, QStringLiteral("upload_file"), actions);
    connect(import, &QPushButton::clicked, this, [this] { importTree(); });
    wrap->addWidget(import);
    // Kept in a member because refreshContent() shows it only while stories are shared.
    m_find =
        makeButton(QStringLiteral("Find shared stories"), ButtonKind::Tonal, QStringLiteral("join_inner"), actions);
    connect(m_find, &QPushButton::clicked, this, [this] { findSharedStories(); });
    wrap->addWidget(m_find);
    column->addWidget(actions);

    // Links and matches each get a box of their own, so refreshContent() can refill one or hide
    // it, heading included, without disturbing its neighbours.
    auto *linksBox = new QWidget(content);
    m_linksColumn = new QVBoxLayout(linksBox);
    m_linksColumn->setContentsMargins(0, 0, 0, 0);
    m_linksColumn->setSpacing(Spacing::item);
    column->addWidget(linksBox);
    auto *matchesBox = new QWidget(content);
    m_matchesColumn = new QVBoxLayout(matchesBox);
    m_matchesColumn->setContentsMargins(0, 0, 0, 0);
    m_matchesColumn->setSpacing(Spacing::item);
    column->addWidget(matchesBox);

    // The people of imported trees: a header that opens and closes the list (closed at
    // first). A tree may hold thousands, so they are rows of one list.
    column->addSpacing(Spacing::page);
    // The text is set by refreshContent(), which knows the number of people.
    m_peopleHeader = makeButton(QString(), ButtonKind::Text, QStringLiteral("expand_more"), content);
    m_peopleHeader->setObjectName(QStringLiteral("peopleHeader"));
    m_peopleHeader->setCheckable(true);
    column->addWidget(m_peopleHeader, 0, Qt::AlignLeft);
    m_people = new RowList(content);
    m_people->setObjectName(QStringLiteral("treePeople"));
    // Matches the unchecked header; toggled reports only changes, so the closed state at the start
    // has to be set by hand.
    m_people->hide();
    connect(m_peopleHeader, &QPushButton::toggled, this, [this](bool open) {
        m_people->setVisible(open);
        m_peopleHeader->setIcon(icon(open ? QStringLiteral("expand_less") : QStringLiteral("expand_more")));
    });
    // Only the row's "This is me" button claims the person: a click elsewhere on the row,
    // which may be a stray one, claims nobody.
    connect(m_people, &RowList::trailingActivated, this, [this](int row) { claim(m_people->row(row).key.toInt()); });
    column->addWidget(m_people);
    column->addStretch(1);

    setContent(scrollingColumn(content), [this] { return load(); });
    load();
}

FamilyGroupScreen::~FamilyGroupScreen() = default;

// The reading coroutine and the storing callback share one Lists object, which lives as long as
// either needs it. Group id and consent are copied when the load starts, so a load already running
// keeps the consent it began with.
QCoro::Task<bool> FamilyGroupScreen::load() {
    auto got = std::make_shared<Lists>();
    return m_state.load(
        trackCApiProvider,
        [gid = m_gid, share = m_shareStories, got](TrackCApi &api) -> QCoro::Task<bool> {
            // One after the other; the first failure ends the load, and what was read
            // before it is still shown.
            try {
                got->persons = co_await api.familyPersons(gid);
                got->links = co_await api.personLinks(gid);
                // (An if, not ?: : GCC 12 runs a co_await in either arm of ?:.)
                if (share) got->matches = co_await api.storyMatches(gid);
                else got->matches = JsonList{};
            } catch (...) {
                // Held back instead of thrown, because the storing callback has to run for the
                // lists already read to be kept.
                got->failure = std::current_exception();
            }
            // Says only that the reading is over; success or failure is told by got->failure.
            co_return true;
        },
        [this, got](bool) {
            // Stores first and throws last. If personLinks() fails, for example, persons has a
            // value and the other two don't: the new people are kept beside the earlier links and
            // matches, and the load still counts as failed.
            if (got->persons) m_persons = *got->persons;
            if (got->links) m_links = *got->links;
            if (got->matches) m_matches = *got->matches;
            if (got->failure) std::rethrow_exception(got->failure); // the load's failure
        });
}

// The common path of the group's actions: call the service, show `done` unless it is empty, then
// load everything again. The callback takes any reply, or none, and ignores it, so calls with
// different result types fit. As a template defined in this source file, it can be used only from
// here.
template <typename Call>
QCoro::Task<bool> FamilyGroupScreen::runAction(Call call, QString done) {
    return m_state.run(trackCApiProvider, std::move(call), [this, done](const auto &...) {
        if (!done.isEmpty()) showBequoraInfo(this, done);
        return load();
    });
}

// The held consent changes only after the service has accepted the new one.
QCoro::Task<bool> FamilyGroupScreen::setConsent(bool share) {
    return m_state.run(
        trackCApiProvider, [gid = m_gid, share](TrackCApi &api) { return api.familyConsent(gid, share); },
        [this, share](const JsonMap &) {
            // Has to come before load(), which reads m_shareStories to decide about the matches.
            // Switching off makes that load store an empty list, so matches shown until then
            // disappear.
            m_shareStories = share;
            return load();
        },
        [this] {
            // The switch shows the held consent: a failed change takes it back.
            m_consent->setChecked(m_shareStories);
            m_state.setState();
        });
}

// Offers one button per connection and closes the dialog with the chosen user id; the adding
// itself happens after the dialog has closed.
QCoro::Task<void> FamilyGroupScreen::addMember() {
    // The connections as they are now (read once, not followed), those with a user id.
    auto *dialog = new AlertDialog(QStringLiteral("Add a connection"));
    dialog->setObjectName(QStringLiteral("addConnectionDialog"));
    auto *options = new QWidget;
    auto *list = new QVBoxLayout(options);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    for (const UserConnection &c : readClient(connectionsProvider)->state()) {
        // A connection without a user id can't be added, since the id is all that the request
        // names.
        if (c.userId.isEmpty()) continue;
        auto *option = makeButton(c.name, ButtonKind::Text, {}, options);
        option->setObjectName(QStringLiteral("connectionOption"));
        // Copied for the click handler, because `c` refers to an element of the list being walked
        // and is gone when the click comes.
        const QString userId = c.userId;
        connect(option, &QPushButton::clicked, dialog, [dialog, userId] { pop(dialog, userId); });
        list->addWidget(option, 0, Qt::AlignLeft);
    }
    dialog->setContent(options);
    return m_state.after(showDialog(this, dialog), [this](const QVariant &chosen) {
        // An invalid value means that nobody was chosen.
        if (!chosen.isValid()) return;
        runAction(
            [gid = m_gid, userId = chosen.toString()](TrackCApi &api) { return api.addFamilyMember(gid, userId); },
            QStringLiteral("Added. They decide for themselves whether to share their stories.")); // not awaited
    });
}

QCoro::Task<void> FamilyGroupScreen::importTree() {
    // The dialog stays, with the pasted tree, until it was imported.
    return askTextAndSend(this, QStringLiteral("Paste a GEDCOM file"), QStringLiteral("0 HEAD \u2026"), 12,
                          QStringLiteral("Import"), [self = QPointer<FamilyGroupScreen>(this)](QString text) {
                              // The pointer is null once this screen has been destroyed. The text
                              // may be handed over after that, and there is then no group screen
                              // left to act for.
                              if (!self) return ScreenState::skipped();
                              // Sent as pasted (trimmed): the service reads the tree.
                              return self->runAction(
                                  [gid = self->m_gid, text](TrackCApi &api) { return api.importGedcom(gid, text); },
                                  QStringLiteral("Tree imported. It is marked as an outside source."));
                          });
}

// The call only starts the search and its reply isn't read; the matches on screen come from the
// reload that follows.
QCoro::Task<bool> FamilyGroupScreen::findSharedStories() {
    return runAction([gid = m_gid](TrackCApi &api) { return api.matchStories(gid); },
                     QStringLiteral("Looked for stories about the same people and days."));
}

// Confirming and rejecting differ only in the flag. The empty text means no message: the redrawn
// list of links is the answer.
QCoro::Task<bool> FamilyGroupScreen::reviewLink(QString linkId, bool confirm) {
    return runAction([gid = m_gid, linkId, confirm](TrackCApi &api) { return api.reviewLink(gid, linkId, confirm); },
                     {});
}

QCoro::Task<bool> FamilyGroupScreen::claim(int index) {
    // `index` counts in m_treePersons, the list the rows were made from, not in m_persons. The
    // check covers a list that has become shorter since.
    if (index < 0 || index >= m_treePersons.size()) return ScreenState::skipped();
    const QJsonObject person = m_treePersons.at(index);
    // A person someone else is linked to is not the user's to claim.
    if (claimOf(person, readClient(authProvider)->state().userId) == Claim::SomeoneElse) return ScreenState::skipped();
    // A person already linked to the user also gets here and is sent again; only one linked to
    // someone else is held back above.
    return runAction([gid = m_gid, personId = idText(person.value(QStringLiteral("id")))](
                         TrackCApi &api) { return api.thisIsMe(gid, personId); },
                     QStringLiteral("Linked to you."));
}

// Draws everything from the held lists and starts no request. Cards are thrown away and made anew
// each time, so nothing may keep a pointer to one of them across a refresh.
void FamilyGroupScreen::refreshContent() {
    m_consent->setChecked(m_shareStories);
    // Searching makes sense only with consent, as load() doesn't ask for matches without it.
    m_find->setVisible(m_shareStories);

    clearLayout(m_linksColumn);
    QWidget *linksBox = m_linksColumn->parentWidget();
    // A hidden box takes no room in the layout, so an empty section leaves neither a heading nor a
    // gap.
    linksBox->setVisible(!m_links.isEmpty());
    if (!m_links.isEmpty()) {
        m_linksColumn->addWidget(sectionHeading(QStringLiteral("Is this the same person?"), {}, linksBox));
        for (const QJsonObject &link : std::as_const(m_links)) {
            auto *card = new Card(CardKind::Outlined, linksBox);
            card->setObjectName(QStringLiteral("linkCard"));
            auto *row = new QHBoxLayout(card);
            row->setContentsMargins(Spacing::page, Spacing::group, Spacing::item, Spacing::group);
            row->addLayout(titleAndSubtitle(linkTitle(link), linkSubtitle(link), card), 1);
            // The handlers copy the id rather than refer to `link`, since m_links is replaced by
            // the next load.
            const QString id = idText(link.value(QStringLiteral("id")));
            auto *reject = makeIconButton(QStringLiteral("close"), QStringLiteral("Not the same person"), false, card);
            reject->setObjectName(QStringLiteral("rejectLink"));
            connect(reject, &QToolButton::clicked, this, [this, id] { reviewLink(id, false); });
            row->addWidget(reject, 0, Qt::AlignVCenter);
            auto *confirm = makeIconButton(QStringLiteral("check"), QStringLiteral("The same person"), false, card);
            confirm->setObjectName(QStringLiteral("confirmLink"));
            connect(confirm, &QToolButton::clicked, this, [this, id] { reviewLink(id, true); });
            row->addWidget(confirm, 0, Qt::AlignVCenter);
            m_linksColumn->addWidget(card);
        }
    }

    clearLayout(m_matchesColumn);
    QWidget *matchesBox = m_matchesColumn->parentWidget();
    matchesBox->setVisible(!m_matches.isEmpty());
    if (!m_matches.isEmpty()) {
        m_matchesColumn->addWidget(sectionHeading(QStringLiteral("Stories about the same time"), {}, matchesBox));
        // Each card gets the screen's own state and a way to reload, so that an action on a card
        // can refresh the whole group.
        for (const QJsonObject &match : std::as_const(m_matches))
            m_matchesColumn->addWidget(new MatchCard(
                match, m_state, [this] { load(); }, matchesBox));
    }

    // Set before the rows are built, because each row's key is a position in this list and claim()
    // looks the person up by it.
    m_treePersons = treePersons(m_persons);
    m_peopleHeader->setText(QStringLiteral("People in the tree (%1)").arg(m_treePersons.size()));
    // Read once for all rows, since a tree can be long.
    const QString me = readClient(authProvider)->state().userId;
    QList<ListRow> rows;
    for (int i = 0; i < m_treePersons.size(); ++i) {
        const QJsonObject &person = m_treePersons.at(i);
        const Claim claim = claimOf(person, me);
        // An open person gets a "This is me" button and one linked to someone else a plain
        // "Linked" chip. In the remaining case, the user's own person, the button stays but reads
        // "Linked".
        const QString state = claim == Claim::Open ? QStringLiteral("This is me") : QStringLiteral("Linked");
        // Someone else's person shows "Linked" as a label: not the user's to claim.
        const bool claimable = claim != Claim::SomeoneElse;
        // Chip and trailing button exclude each other: a claimable row has an empty chip, another
        // row has no button and no button text. The row itself isn't tappable, which leaves the
        // button as the only way to claim.
        rows << ListRow{.kind = ListRow::Kind::Tile,
                        .tappable = false,
                        .icon = QStringLiteral("person_outline"),
                        .title = textOf(person, QStringLiteral("name")),
                        .subtitle = personSubtitle(person),
                        .chip = claimable ? QString() : state,
                        .chipColor = Theme::current().primary,
                        .trailingButton = claimable,
                        .trailingText = claimable ? state : QString(),
                        .name = QStringLiteral("treePerson"),
                        .key = i,
                        .gapAfter = 0};
    }
    // The rows are set even while the list is closed, so opening it only has to make it visible.
    m_people->setRows(rows);
}
