/*
 * Collects the details of one new family member and turns them into a record. Names and choices
 * live in the widgets, while the picked days live in m_birthDate and m_deathDate because the date
 * rows only display them. form() gathers both kinds into a MemberForm, and submit() passes that to
 * family_tree::memberFrom, hands a resulting record to m_onAdded and then closes the sheet. The
 * "Connect to" box exists only when the sheet was given existing members, so m_connect may be
 * null.
 */
#include "memories/screens/add_member_sheet.h"

#include "kit/widgets.h"
#include "platform/ui/buttons.h"
#include "platform/ui/date_picker.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

// Indexed by the selected segment, so the order must match the order of the addSegment() calls: 0
// is "male", 1 is "female", 2 is "other".
const QStringList kGenders{QStringLiteral("male"), QStringLiteral("female"), QStringLiteral("other")};
const QDate kFirstDay(1800, 1, 1);

QLabel *rowLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    setTextStyle(label, TextStyle::Label);
    return label;
}

// A date row shows its chosen day in place of its label.
void showDay(ListTile *row, const QDate &day) {
    // The tile keeps its button text and its title label separately, so both have to be given the
    // new day.
    row->setText(buttonText(family_tree::dayText(day)));
    row->titleLabel()->setText(family_tree::dayText(day));
}

} // namespace

AddMemberSheet::AddMemberSheet(QList<FamilyMember> existing, std::function<void(const FamilyMember &)> onAdded,
                               QWidget *parent)
    : QWidget(parent), m_existing(std::move(existing)), m_onAdded(std::move(onAdded)) {
    setObjectName(QStringLiteral("addMemberSheet"));
    auto *form = new QWidget;
    auto *box = new QVBoxLayout(form);
    box->setContentsMargins(pageMargins());
    box->setSpacing(Spacing::item);

    auto *handle = new QWidget(form);
    handle->setObjectName(QStringLiteral("dragHandle"));
    handle->setAttribute(Qt::WA_StyledBackground);
    handle->setFixedSize(40, 4);
    handle->setStyleSheet(QStringLiteral("#dragHandle { background: %1; border-radius: 2px; }")
                              .arg(Theme::current().outlineVariant.name(QColor::HexArgb)));
    box->addWidget(handle, 0, Qt::AlignHCenter);
    box->addWidget(sectionHeading(QStringLiteral("Add Family Member"), {.style = TextStyle::TitleLarge}, form));

    m_name = new TextField(QStringLiteral("Full Name"), QStringLiteral("person"), form);
    box->addWidget(m_name);

    m_gender = new SegmentedButton(form);
    m_gender->setObjectName(QStringLiteral("genderChoice"));
    m_gender->addSegment(QStringLiteral("Male"), QStringLiteral("man"));
    m_gender->addSegment(QStringLiteral("Female"), QStringLiteral("woman"));
    m_gender->addSegment(QStringLiteral("Other"));
    m_gender->setSelected(0);
    box->addWidget(m_gender);

    QLabel *relationshipLabel = rowLabel(QStringLiteral("Relationship"), form);
    box->addWidget(relationshipLabel);
    m_relationship = new QComboBox(form);
    m_relationship->setObjectName(QStringLiteral("relationshipChoice"));
    m_relationship->setAccessibleName(QStringLiteral("Relationship"));
    for (const QString &value : family_tree::relationships())
        m_relationship->addItem(family_tree::relationshipLabel(value), value);
    relationshipLabel->setBuddy(m_relationship);
    box->addWidget(m_relationship);

    // dateRow() assigns the tile member as it builds the row, so the connect() has to come after
    // it.
    box->addWidget(dateRow(QStringLiteral("cake"), QStringLiteral("Birth Date"), m_birthRow));
    connect(m_birthRow, &ListTile::clicked, this, [this] { pickBirthDate(); });
    box->addWidget(dateRow(QStringLiteral("event"), QStringLiteral("Death Date (if applicable)"), m_deathRow));
    connect(m_deathRow, &ListTile::clicked, this, [this] { pickDeathDate(); });

    m_place = new TextField(QStringLiteral("Birth Place"), QStringLiteral("location_on"), form);
    box->addWidget(m_place);

    if (!m_existing.isEmpty()) {
        QLabel *connectLabel = rowLabel(QStringLiteral("Connect to (parent/spouse)"), form);
        box->addWidget(connectLabel);
        m_connect = new QComboBox(form);
        m_connect->setObjectName(QStringLiteral("connectChoice"));
        m_connect->setAccessibleName(QStringLiteral("Connect to (parent/spouse)"));
        // "None" carries an empty string as its data, so leaving the box alone connects the new
        // person to nobody.
        m_connect->addItem(QStringLiteral("None"), QString());
        // The id is stored beside the name because two relatives can share a name, and only the id
        // tells them apart.
        for (const FamilyMember &member : std::as_const(m_existing)) m_connect->addItem(member.name, member.id);
        connectLabel->setBuddy(m_connect);
        box->addWidget(m_connect);
    }

    box->addStretch(1);

    // The sheet's action stays in view under the form, which scrolls above it when the
    // window is too short for the whole form (the sheet lays itself out for that).
    setProperty("scrollsItself", true);
    m_add = new BusyButton(QStringLiteral("Add Member"), ButtonKind::Filled, this);
    m_add->setObjectName(QStringLiteral("addMemberButton"));
    connect(m_add, &QPushButton::clicked, this, [this] { submit(); });
    m_form = scrollingColumn(form);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(m_form, 1);
    auto *action = new QVBoxLayout;
    action->setContentsMargins(Spacing::page, Spacing::item, Spacing::page, Spacing::page);
    action->addWidget(m_add);
    outer->addLayout(action);
    // Only typed text counts as something to lose. A changed gender, relationship, connection or
    // date does not bring up the question by itself.
    setLeaveGuard(this, {[this] { return holdsText(m_name) || holdsText(m_place); },
                         QStringLiteral("Discard this family member?"),
                         QStringLiteral("They have not been added to your tree."),
                         {m_name, m_place}});
}

// The scroll area's own hint can be much shorter than the form inside it, so it is taken out of
// the total and the form's full height put in. If the sheet's layout asks for 300 with 230 of that
// for the scroll area, and the form wants 520, the result is 300 - 230 + 520 = 590.
QSize AddMemberSheet::sizeHint() const {
    // The whole form and the action: the sheet takes what it needs, up to the window.
    const QSize form = m_form->widget()->sizeHint();
    const QSize all = QWidget::sizeHint();
    return {std::max(all.width(), form.width()), all.height() - m_form->sizeHint().height() + form.height()};
}

void AddMemberSheet::keyPressEvent(QKeyEvent *event) {
    // The Enter check goes first, and a key it does not take gets the normal QWidget handling.
    if (!platform::ui::pressOnEnter(event, m_add)) QWidget::keyPressEvent(event);
}

// Returns the whole row for the layout and hands the clickable tile back through the reference,
// which the constructor binds to m_birthRow or m_deathRow. The row starts without a parent and
// gets one when it is added to the form's layout.
QWidget *AddMemberSheet::dateRow(const QString &icon, const QString &text, ListTile *&tile) {
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    tile = new ListTile(icon, text, {}, row);
    line->addWidget(tile, 1);
    line->addWidget(new IconLabel(QStringLiteral("calendar_today"), 20, Theme::current().onSurfaceVariant, row));
    return row;
}

family_tree::MemberForm AddMemberSheet::form() const {
    family_tree::MemberForm f;
    f.name = m_name->text();
    f.birthPlace = m_place->text();
    // value() returns "male" for an index outside the list, such as -1, where at() would be out of
    // bounds.
    f.gender = kGenders.value(m_gender->selected(), QStringLiteral("male"));
    f.relationship = m_relationship->currentData().toString();
    if (m_connect) f.connectTo = m_connect->currentData().toString();
    // A date that was never picked stays an empty optional, which keeps "not given" apart from any
    // real day.
    f.birthDate = m_birthDate;
    f.deathDate = m_deathDate;
    return f;
}

void AddMemberSheet::submit() {
    const std::optional<FamilyMember> member = family_tree::memberFrom(form(), QDateTime::currentDateTime());
    if (!member) return; // no name: the sheet stays as it is
    // The record is handed over before the sheet closes. The test is needed because calling an
    // empty std::function throws.
    if (m_onAdded) m_onAdded(*member);
    pop(this);
}

// Offers 1 January 1970 as the starting day and 1800 to today as the range. A dismissed picker
// yields an empty optional, and returning early then keeps both the earlier date and the text of
// its row.
QCoro::Task<bool> AddMemberSheet::pickBirthDate() {
    return m_state.run(pickDate(this, QDate(1970, 1, 1), kFirstDay, QDate::currentDate()),
                       [this](const std::optional<QDate> &day) {
                           if (!day) return;
                           m_birthDate = day;
                           showDay(m_birthRow, *day);
                       });
}

// Works like pickBirthDate() but starts from today. The member and the row are updated together,
// since form() reads the one and the user sees the other.
QCoro::Task<bool> AddMemberSheet::pickDeathDate() {
    return m_state.run(pickDate(this, QDate::currentDate(), kFirstDay, QDate::currentDate()),
                       [this](const std::optional<QDate> &day) {
                           if (!day) return;
                           m_deathDate = day;
                           showDay(m_deathRow, *day);
                       });
}
