/*
 * Keeps the family in m_members and shows it either as a list grouped by generation or, while it
 * is empty, as onboarding steps. reload() reads the members from the store and addMember() appends
 * one once it is stored; both end in refresh(), which rebuilds the rows and picks the page of the
 * stack. A row carries its member's index in m_members as its key; a click goes by it to
 * openMember(), and closing the profile leads back to reload(). Sheets, dialogs and pushed pages
 * answer through callbacks given to m_state, so no method here waits for them.
 */
#include "memories/screens/family_tree_screen.h"

#include "kit/feedback.h"
#include "kit/row_list.h"
#include "kit/widgets.h"
#include "memories/family_tree.h"
#include "memories/screens/add_member_sheet.h"
#include "memories/screens/family_vault_screen.h"
#include "memories/screens/person_profile_screen.h"
#include "platform/ui/column.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/floating_button.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/pan_zoom_area.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_screens.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

constexpr int kTreeMargin = 40;
constexpr int kGenerationGap = 16;
constexpr int kNodeGap = 12;
constexpr int kListWidth = 320;

const QString kImport = QStringLiteral("Import");
const QString kExport = QStringLiteral("Export");

// An onboarding step: the number in a tinted circle, the title, the subtitle and a
// chevron, all in the step's colour.
CardButton *onboardingStep(const QString &number, const QString &title, const QString &subtitle, const QColor &colour) {
    // Made without a parent: buildEmptyState() puts it under its column and connects the click.
    auto *card = new CardButton(title);
    card->setObjectName(QStringLiteral("onboardingStep"));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    auto *circle = new QLabel(number, card);
    circle->setObjectName(QStringLiteral("stepNumber"));
    circle->setAlignment(Qt::AlignCenter);
    circle->setFixedSize(36, 36);
    // The radius is half the fixed side of 36, which makes the square a circle, so the two sizes
    // must change together. The background is written with HexArgb because the plain name() drops
    // the alpha and would give the full colour instead of a 15 % tint.
    circle->setStyleSheet(QStringLiteral("#stepNumber { background: %1; color: %2; border-radius: 18px; "
                                         "font-weight: 700; }")
                              .arg(withOpacity(colour, 0.15).name(QColor::HexArgb), colour.name()));
    row->addWidget(circle);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *head = new QLabel(title, card);
    head->setTextFormat(Qt::PlainText);
    head->setStyleSheet(QStringLiteral("font-weight: 600; color: %1;").arg(colour.name()));
    texts->addWidget(head);
    auto *sub = new QLabel(subtitle, card);
    sub->setTextFormat(Qt::PlainText);
    sub->setWordWrap(true);
    setTextTone(sub, TextTone::Secondary);
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    row->addWidget(new IconLabel(QStringLiteral("chevron_right"), 24, colour, card));
    return card;
}

} // namespace

// `index` is the member's position in m_members and travels as the row's key. The gap set here is
// the one inside a generation; refresh() widens it on the last row of a group. For a member
// without a death date the surface is a default-made, invalid QColor.
ListRow FamilyTreeScreen::rowOf(const FamilyMember &member, int index) {
    const ColorScheme &c = Theme::current();
    const bool died = member.deathDate.has_value();
    return ListRow{.kind = died ? ListRow::Kind::FilledCard : ListRow::Kind::Card,
                   .icon = member.gender == QStringLiteral("male") ? QStringLiteral("man") : QStringLiteral("woman"),
                   .iconColor = c.primary,
                   .title = member.name,
                   .surface = died ? c.surfaceContainerHighest : QColor(),
                   .subtitle = member.dateRange(),
                   .subtitleLines = 1,
                   .chip = member.relationship,
                   .chipColor = c.primary,
                   .name = QStringLiteral("personNode"),
                   .key = index,
                   .gapAfter = kNodeGap};
}

FamilyTreeScreen::FamilyTreeScreen(QWidget *parent) : Page(QStringLiteral("Family Tree"), parent) {
    QToolButton *vault = appBar()->addIconAction(QStringLiteral("inventory_2"), QStringLiteral("Family Vault"), [this] {
        // The empty callback drops the result: closing the vault starts no reload here, unlike
        // closing a profile.
        m_state.after(push(this, new FamilyVaultScreen), [](const QVariant &) {});
    });
    vault->setObjectName(QStringLiteral("familyVaultButton"));
    // The menu is made once and owned by the page; the "More" button opens it at the mouse pointer
    // each time.
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("familyTreeMenu"));
    connect(m_menu->addAction(QStringLiteral("Import GEDCOM")), &QAction::triggered, this,
            [this] { showGedcomComingSoonDialog(kImport); });
    connect(m_menu->addAction(QStringLiteral("Export GEDCOM")), &QAction::triggered, this,
            [this] { showGedcomComingSoonDialog(kExport); });
    connect(m_menu->addAction(QStringLiteral("Invite Family")), &QAction::triggered, this,
            [this] { showInviteDialog(); });
    QToolButton *more = appBar()->addIconAction(QStringLiteral("more_vert"), QStringLiteral("More"),
                                                [this] { m_menu->popup(QCursor::pos()); });
    more->setObjectName(QStringLiteral("familyTreeMoreButton"));

    m_stack = new QStackedWidget;
    m_empty = buildEmptyState();
    m_stack->addWidget(m_empty);
    m_area = new PanZoomArea;
    m_area->setObjectName(QStringLiteral("familyTreeArea"));
    m_area->setMargin(kTreeMargin);
    m_list = new RowList;
    m_list->setObjectName(QStringLiteral("familyTreeList"));
    // The row number follows the generations while m_members follows the order of adding, so the
    // click goes by the key. If generations() gives {1}, {0}, the first row has key 1 and opens
    // m_members[1], not m_members[0].
    connect(m_list, &RowList::rowActivated, this, [this](int row) { openMember(m_list->row(row).key.toInt()); });
    m_area->setContent(m_list);
    m_stack->addWidget(m_area);
    setBody(m_stack);

    m_add = new FloatingButton(QStringLiteral("Add Member"), QStringLiteral("person_add"), this);
    m_add->setObjectName(QStringLiteral("addMemberFab"));
    connect(m_add, &QPushButton::clicked, this, [this] { showAddMemberSheet(); });
    // Comes last because refresh(), which it runs, uses the list, the stack and both pages of the
    // stack.
    reload();
}

void FamilyTreeScreen::reload() {
    try {
        // When the read throws, the assignment does not take place and m_members keeps its former
        // value. On the first read that is an empty list, so the onboarding steps show.
        m_members = family_tree::storedMembers();
    } catch (...) {
        // The members shown stay; the list is not written over while it cannot be read.
        const std::exception_ptr failure = std::current_exception();
        // Put off to the next turn of the event loop, since the constructor calls this before the
        // page can be on screen. The exception pointer is copied into the lambda to outlive the
        // catch block, and with `this` as context the call is dropped if the page is deleted
        // first.
        QTimer::singleShot(0, this, [this, failure] { showFailure(this, failure); });
    }
    refresh();
}

QWidget *FamilyTreeScreen::buildEmptyState() {
    const ColorScheme &c = Theme::current();
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("familyTreeEmpty"));
    auto *box = new QVBoxLayout(column);
    box->setContentsMargins(pageMargins());
    box->setSpacing(Spacing::item);
    box->addWidget(new IconLabel(QStringLiteral("account_tree"), 80, c.primary, column), 0, Qt::AlignHCenter);
    auto *heading = new QLabel(QStringLiteral("Build Your Family Tree"), column);
    heading->setAlignment(Qt::AlignHCenter);
    setTextStyle(heading, TextStyle::HeadlineSmall);
    box->addWidget(heading);
    auto *intro = plainLabel(
        QStringLiteral("Start by adding yourself, then connect parents, siblings, and extended family."), column);
    intro->setAlignment(Qt::AlignHCenter);
    setTextTone(intro, TextTone::Secondary);
    box->addWidget(intro);

    // `invites` picks what a click on the step opens: the invite dialog when true, the add-member
    // sheet when false.
    struct Step {
        QString number, title, subtitle;
        QColor colour;
        bool invites;
    };
    const QList<Step> steps{
        {QStringLiteral("1"), QStringLiteral("Add yourself"), QStringLiteral("You are the root of your tree"),
         c.primary, false},
        {QStringLiteral("2"), QStringLiteral("Add your parents"), QStringLiteral("Connect the generation above you"),
         QColor(0x00, 0x96, 0x88), false},
        {QStringLiteral("3"), QStringLiteral("Add siblings & grandparents"),
         QStringLiteral("Expand outward and upward"), QColor(0x67, 0x3A, 0xB7), false},
        {QStringLiteral("4"), QStringLiteral("Invite family to collaborate"),
         QStringLiteral("They can add their own branches"), QColor(0xFF, 0x98, 0x00), true},
    };
    for (const Step &step : steps) {
        CardButton *card = onboardingStep(step.number, step.title, step.subtitle, step.colour);
        card->setParent(column);
        // Copied out because `step` refers into a list that is gone when this method returns, long
        // before a click.
        const bool invites = step.invites;
        connect(card, &CardButton::clicked, this, [this, invites] {
            if (invites) showInviteDialog();
            else showAddMemberSheet();
        });
        box->addWidget(card);
    }
    QPushButton *start =
        makeButton(QStringLiteral("Start Building"), ButtonKind::Filled, QStringLiteral("person_add"), column);
    start->setObjectName(QStringLiteral("startBuildingButton"));
    connect(start, &QPushButton::clicked, this, [this] { showAddMemberSheet(); });
    box->addWidget(start);
    QPushButton *import = makeButton(QStringLiteral("Import from GEDCOM File"), ButtonKind::Outlined,
                                     QStringLiteral("upload_file"), column);
    import->setObjectName(QStringLiteral("importGedcomButton"));
    connect(import, &QPushButton::clicked, this, [this] { showGedcomComingSoonDialog(kImport); });
    box->addWidget(import);
    box->addStretch(1);
    // The floating "Add Member" stands over the page's bottom right corner: the column
    // scrolls in the room above it, so that at no scroll position and no window size
    // does the button lie over "Import from GEDCOM File" or another control of it.
    auto *holder = new QWidget;
    auto *room = new QVBoxLayout(holder);
    room->setContentsMargins(0, 0, 0, Spacing::underFloatingButton);
    room->addWidget(scrollingColumn(column));
    return holder;
}

// Must run after each change of m_members. With the groups {2}, {0, 1} the rows get the keys 2, 0,
// 1 and the gaps 16, 12, 16.
void FamilyTreeScreen::refresh() {
    QList<ListRow> rows;
    rows.reserve(m_members.size());
    const QList<QList<int>> groups = family_tree::generations(m_members);
    for (const QList<int> &group : groups) {
        for (int i : group) rows << rowOf(m_members.at(i), i);
        // Replaces the gap from rowOf() on the row that closes the group. The test protects last()
        // in case the first group has no members.
        if (!rows.isEmpty()) rows.last().gapAfter = kGenerationGap;
    }
    m_list->setRows(std::move(rows));
    // Measured after setRows(), since the height follows the rows just set. The pan-and-zoom area
    // holds the list at this fixed size; the minimum of 1 keeps the height positive when there are
    // no rows.
    m_list->setFixedSize(kListWidth, std::max(1, m_list->heightForWidth(kListWidth)));
    m_stack->setCurrentWidget(m_members.isEmpty() ? m_empty : static_cast<QWidget *>(m_area));
}

QCoro::Task<bool> FamilyTreeScreen::addMember(const FamilyMember &member) {
    // The first function writes to the store and the second changes the page once that has
    // succeeded, so m_members does not get ahead of the store. Both copy `member` during this
    // call, so the work does not lean on the caller's reference while the write is under way.
    return m_state.act([member] { return family_tree::addMember(member); },
                       [this, member] {
                           // Appending leaves the indexes of the other members as they are;
                           // refresh() then gives the new one its place among the generations.
                           m_members.append(member);
                           refresh();
                       });
}

void FamilyTreeScreen::openMember(int index) {
    // `index` counts in m_members, not in list rows; -1 or size() does nothing. The reload after
    // the profile closes may change the list, so an index taken before it should not be kept.
    if (index < 0 || index >= m_members.size()) return;
    // The profile may have changed the member's stored entry.
    m_state.after(push(this, new PersonProfileScreen(m_members.at(index))), [this](const QVariant &) { reload(); });
}

void FamilyTreeScreen::showAddMemberSheet() {
    // The sheet keeps the callback and may call it when the screen is already gone; the QPointer
    // is null by then and the member is not added.
    QPointer<FamilyTreeScreen> self(this);
    auto *sheet = new AddMemberSheet(m_members, [self](const FamilyMember &member) {
        if (self) self->addMember(member);
    });
    SheetOptions options;
    options.fullHeight = true;
    m_state.after(showBottomSheet(this, sheet, options), [](const QVariant &) {});
}

void FamilyTreeScreen::showGedcomComingSoonDialog(const QString &action) {
    // `action` is the word "Import" or "Export"; the title and the text are both made from it, so
    // one dialog serves both.
    auto *dialog = new AlertDialog(family_tree::gedcomTitle(action));
    dialog->setObjectName(QStringLiteral("gedcomNotice"));
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new IconLabel(QStringLiteral("construction"), 32, Theme::current().primary, content), 0,
                   Qt::AlignTop);
    row->addWidget(plainLabel(family_tree::gedcomText(action), content), 1);
    dialog->setContent(content);
    dialog->addAction(QStringLiteral("OK"), true);
    m_state.after(showDialog(this, dialog), [](const QVariant &) {});
}

void FamilyTreeScreen::showInviteDialog() {
    auto *dialog = new AlertDialog(QStringLiteral("Invite Family Member"));
    dialog->setObjectName(QStringLiteral("inviteDialog"));
    dialog->setText(QStringLiteral("How would you like to invite them?"));
    auto *choices = new QWidget;
    auto *box = new QVBoxLayout(choices);
    box->setContentsMargins(0, 0, 0, 0);
    // A tile closes the dialog with its `value`, and the callback at the end of this method
    // compares that same text, so a changed value must be changed in both places. The references
    // captured here are used just while the tiles are made; the click handler has its own copies.
    auto addChoice = [&](const QString &icon, const QString &title, const QString &subtitle, const QString &value) {
        auto *tile = new ListTile(icon, title, subtitle, choices);
        tile->setIconColor(Theme::current().primary);
        connect(tile, &ListTile::clicked, dialog, [dialog, value] { pop(dialog, value); });
        box->addWidget(tile);
    };
    addChoice(QStringLiteral("qr_code"), QStringLiteral("By Kestrune Code"),
              QStringLiteral("If they already have Kestrune"), QStringLiteral("code"));
    addChoice(QStringLiteral("share"), QStringLiteral("Share Invite Link"),
              QStringLiteral("Send them a link to download"), QStringLiteral("link"));
    dialog->setContent(choices);
    // Runs after the dialog has closed, so the connections page or the notice appears over this
    // page and not over the dialog. An answer that is neither of the two words does nothing.
    m_state.after(showDialog(this, dialog), [this](const QVariant &choice) {
        if (choice.toString() == QStringLiteral("code"))
            m_state.after(push(this, bequora_screens::memoriesConnections()), [](const QVariant &) {});
        else if (choice.toString() == QStringLiteral("link"))
            showNotice(this, QStringLiteral("Invite link coming soon!"));
    });
}

// Defined here and not in the header, which merely forward-declares FloatingButton: turning the
// pointer into a QPushButton needs the full class.
QPushButton *FamilyTreeScreen::addButton() const { return m_add; }
