/*
 * Shows one family member as a page: avatar, name, years and birth place, then four section tiles
 * that open dialogs, and an edit action in the app bar. The page's one piece of data is m_member,
 * from which buildBody makes the whole body. An edit travels from the dialog's fields through
 * writeEdit to family_tree::saveMemberEdit, and m_member changes only once that write has
 * succeeded. Title and body are then built again, so what is shown follows the stored values.
 */
#include "memories/screens/person_profile_screen.h"

#include "kit/feedback.h"
#include "kit/widgets.h"
#include "memories/family_tree.h"
#include "platform/log/log.h"
#include "platform/ui/column.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using namespace platform::ui;

namespace {

// These titles are shown on the tiles and also compared, to choose which dialog opens and which
// text it holds. Using the constants in both places keeps the two in step when a wording changes.
const QString kStories = QStringLiteral("Stories & Memories");
const QString kPhotos = QStringLiteral("Photos & Documents");
const QString kHealth = QStringLiteral("Health History");
const QString kRelationships = QStringLiteral("Relationships");

// A round avatar of `radius` in the primary container colour with the gender's icon.
QWidget *avatar(const QString &gender, int radius, QWidget *parent) {
    const ColorScheme &c = Theme::current();
    auto *circle = new QWidget(parent);
    circle->setObjectName(QStringLiteral("avatar"));
    circle->setAttribute(Qt::WA_StyledBackground);
    circle->setFixedSize(2 * radius, 2 * radius);
    // A corner radius of half the side turns the square into a circle: a radius of 60 gives a 120
    // by 120 widget with 60 pixel corners. The #avatar selector keeps the background off the icon
    // label inside.
    circle->setStyleSheet(QStringLiteral("#avatar { background: %1; border-radius: %2px; }")
                              .arg(c.primaryContainer.name(QColor::HexArgb))
                              .arg(radius));
    auto *box = new QVBoxLayout(circle);
    box->setContentsMargins(0, 0, 0, 0);
    const QString icon = gender == QStringLiteral("male") ? QStringLiteral("man") : QStringLiteral("woman");
    auto *label = new IconLabel(icon, radius, c.onPrimaryContainer, circle);
    label->setObjectName(QStringLiteral("genderIcon"));
    box->addWidget(label, 0, Qt::AlignCenter);
    return circle;
}

// One line of the relationships dialog: an icon and a text.
QWidget *relationLine(const QString &icon, const QString &text) {
    auto *line = new QWidget;
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 4, 0, 4);
    // The icon keeps its natural width, while the text beside it takes the rest of the row.
    row->addWidget(new IconLabel(icon, 20, Theme::current().primary, line));
    row->addWidget(plainLabel(text, line), 1);
    return line;
}

// The edit's write, its failure kept from the screen: a failed write leaves the dialog
// open without a message.
QCoro::Task<bool> writeEdit(FamilyMember member, family_tree::MemberEdit edit) {
    // Both arguments are taken by value, so they live in the coroutine's frame and stay valid
    // while the write is suspended. An exception from the write surfaces at the co_await, inside
    // this try, and becomes a false result for the caller.
    try {
        co_await family_tree::saveMemberEdit(std::move(member), std::move(edit));
        co_return true;
    } catch (const std::exception &e) {
        qCWarning(lcApp) << "Family member not saved:" << e.what();
    }
    co_return false;
}

} // namespace

// The texts are matched by title. A title without a text here, such as the relationships one,
// gives an empty string; that tile opens its own dialog and does not ask for one.
QString PersonProfileScreen::sectionText(const QString &title, const QString &name) {
    if (title == kStories)
        return QStringLiteral("Memories mentioning ") + name +
               QStringLiteral(" will appear here. Create new memories "
                              "and tag ") +
               name + QStringLiteral(" to build this section.");
    if (title == kPhotos)
        return QStringLiteral("Photos and documents related to ") + name +
               QStringLiteral(". Add items to the Family Vault and tag them to see them here.");
    if (title == kHealth)
        return QStringLiteral("Health observations for ") + name +
               QStringLiteral(" extracted from memories. Enable the Health Sync module to build family health "
                              "patterns.");
    return {};
}

// The base class is initialised before the members, so the name is read before the member is moved
// from.
PersonProfileScreen::PersonProfileScreen(FamilyMember member, QWidget *parent)
    : Page(member.name, parent), m_member(std::move(member)) {
    QToolButton *edit =
        appBar()->addIconAction(QStringLiteral("edit"), QStringLiteral("Edit"), [this] { showEditDialog(); });
    edit->setObjectName(QStringLiteral("editMemberButton"));
    setBody(buildBody());
}

// Each call makes a new widget tree from the current m_member and keeps no pointers into it, so it
// can simply be called again after an edit.
QWidget *PersonProfileScreen::buildBody() {
    auto *column = new QWidget;
    auto *box = new QVBoxLayout(column);
    box->setContentsMargins(pageMargins());
    box->setSpacing(Spacing::item);
    box->addWidget(avatar(m_member.gender, 60, column), 0, Qt::AlignHCenter);

    auto *name = new QLabel(m_member.name, column);
    name->setObjectName(QStringLiteral("memberName"));
    // The name is whatever a person typed, so it is shown literally; a label left to detect the
    // format could read parts of it as markup.
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    name->setAlignment(Qt::AlignHCenter);
    setTextStyle(name, TextStyle::HeadlineSmall);
    box->addWidget(name);
    auto *years = new QLabel(m_member.dateRange(), column);
    years->setObjectName(QStringLiteral("memberYears"));
    years->setAlignment(Qt::AlignHCenter);
    setTextTone(years, TextTone::Secondary);
    box->addWidget(years);
    // Without a birth place the row is left out altogether, so no lone icon or gap remains.
    if (!m_member.birthPlace.isEmpty()) {
        auto *place = new QWidget(column);
        place->setObjectName(QStringLiteral("birthPlaceRow"));
        auto *row = new QHBoxLayout(place);
        row->setContentsMargins(0, 0, 0, 0);
        // This stretch and the one after the text share the spare width, which centres icon and
        // text as a pair.
        row->addStretch(1);
        row->addWidget(new IconLabel(QStringLiteral("location_on"), 16, Theme::current().onSurfaceVariant, place));
        auto *text = new QLabel(m_member.birthPlace, place);
        text->setTextFormat(Qt::PlainText);
        setTextTone(text, TextTone::Secondary);
        row->addWidget(text);
        row->addStretch(1);
        box->addWidget(place);
    }
    box->addWidget(makeDivider(column));

    struct Section {
        QString title, icon, subtitle;
    };
    // Two of the subtitles contain the member's name, so they too are out of date after a rename
    // until the body is built again.
    const QList<Section> sections{
        {kStories, QStringLiteral("auto_stories"), QStringLiteral("Memories mentioning ") + m_member.name},
        {kPhotos, QStringLiteral("photo_library"), QStringLiteral("Media tagged to ") + m_member.name},
        {kHealth, QStringLiteral("health_and_safety"), QStringLiteral("Health observations and family history")},
        {kRelationships, QStringLiteral("people"), QStringLiteral("Family connections")},
    };
    for (const Section &s : sections) {
        auto *card = new Card(CardKind::Outlined, column);
        card->setObjectName(QStringLiteral("sectionCard"));
        auto *cardBox = new QVBoxLayout(card);
        cardBox->setContentsMargins(0, 0, 0, 0);
        auto *tile = new ListTile(s.icon, s.title, s.subtitle, card);
        tile->setIconColor(Theme::current().primary);
        tile->setChevron(true);
        cardBox->addWidget(tile);
        // The handler runs long after this function has returned and its local list is gone, so it
        // captures a copy of the title.
        const QString title = s.title;
        connect(tile, &ListTile::clicked, this, [this, title] {
            if (title == kRelationships) showRelationshipsDialog();
            else showSectionInfo(title);
        });
        box->addWidget(card);
    }
    box->addStretch(1);
    return scrollingColumn(column);
}

// The dialog only informs, so nothing waits for its result and the close handler is empty.
void PersonProfileScreen::showSectionInfo(const QString &title) {
    auto *dialog = new AlertDialog(title);
    dialog->setText(sectionText(title, m_member.name));
    dialog->addAction(QStringLiteral("OK"), true);
    m_state.after(showDialog(this, dialog), [](const QVariant &) {});
}

void PersonProfileScreen::showRelationshipsDialog() {
    auto *dialog = new AlertDialog(m_member.name + QStringLiteral("'s Relationships"));
    auto *lines = new QWidget;
    auto *box = new QVBoxLayout(lines);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(
        relationLine(QStringLiteral("family_restroom"), QStringLiteral("Relationship: ") + m_member.relationship));
    // The ids are only tested for being set. The dialog tells that a link exists, not whom it
    // leads to, and a missing link adds no line.
    if (!m_member.parentId.isEmpty())
        box->addWidget(relationLine(QStringLiteral("person"), QStringLiteral("Has Parent 1 linked")));
    if (!m_member.spouseId.isEmpty())
        box->addWidget(relationLine(QStringLiteral("favorite"), QStringLiteral("Has spouse linked")));
    dialog->setContent(lines);
    dialog->addAction(QStringLiteral("Close"), true);
    m_state.after(showDialog(this, dialog), [](const QVariant &) {});
}

// The form starts from m_member, and its fields are read only when Save is pressed. Cancel just
// closes the dialog, so the page and its member stay as they were.
void PersonProfileScreen::showEditDialog() {
    auto *dialog = new AlertDialog(QStringLiteral("Edit Member"));
    dialog->setObjectName(QStringLiteral("editMemberDialog"));
    auto *form = new QWidget;
    auto *box = new QVBoxLayout(form);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(Spacing::item);
    auto *name = new TextField(QStringLiteral("Name"), {}, form);
    name->setText(m_member.name);
    box->addWidget(name);
    auto *place = new TextField(QStringLiteral("Birth Place"), {}, form);
    place->setText(m_member.birthPlace);
    box->addWidget(place);
    auto *bioLabel = new QLabel(QStringLiteral("Bio"), form);
    box->addWidget(bioLabel);
    auto *bio = new QPlainTextEdit(form);
    bio->setObjectName(QStringLiteral("bioField"));
    bio->setAccessibleName(QStringLiteral("Bio"));
    // Tab moves on to the next control instead of being typed into the text, so the keyboard can
    // leave this field.
    bio->setTabChangesFocus(true);
    // Room for three lines, plus the frame and 4 pixels of margin above and below. With a line
    // spacing of 16 and a frame of 1 that is 48 + 2 * 5 = 58 pixels.
    bio->setFixedHeight(bio->fontMetrics().lineSpacing() * 3 + 2 * (bio->frameWidth() + 4));
    bioLabel->setBuddy(bio);
    box->addWidget(bio);
    // The stored bio stays unless the person typed in the field (it always opens empty).
    auto touched = std::make_shared<bool>(false);
    // The flag is shared because both this handler and Save use it after the function has
    // returned. It is never set back, so text that was typed and then deleted still counts as a
    // change and saves an empty bio.
    connect(bio, &QPlainTextEdit::textChanged, bio, [touched] { *touched = true; });
    dialog->setContent(scrollingColumn(form));

    dialog->addButton(QStringLiteral("Cancel"), ButtonKind::Text, [dialog] { pop(dialog); });
    QPointer<AlertDialog> guard(dialog);
    // The handler is created before addButton can return the button, so it captures this shared
    // holder, which is filled right after. The QPointer inside turns null when the button is
    // destroyed.
    auto saveButton = std::make_shared<QPointer<QPushButton>>();
    // Saving: one write at a time; the dialog closes and the notice shows only after it.
    *saveButton = dialog->addButton(QStringLiteral("Save"), ButtonKind::Filled, [=, this] {
        QPointer<QPushButton> button = *saveButton;
        // A disabled button means a write is still running, so a second press ends here and cannot
        // start another.
        if (!guard || !button || !button->isEnabled()) return;
        // An empty optional marks the bio as not edited; it is filled only when the field was
        // touched.
        family_tree::MemberEdit edit{name->text(), place->text(), std::nullopt};
        if (*touched) edit.bio = bio->toPlainText();
        button->setEnabled(false);
        // The values are copied before the edit is moved into the write. They are also the ones
        // sent, whatever the fields hold by the time the write ends.
        const QString newName = edit.name;
        const QString newPlace = edit.birthPlace;
        // The write gets a copy of the member, so the page's own record is untouched if it fails.
        m_state.run(
            writeEdit(m_member, std::move(edit)),
            [this, guard, newName, newPlace](bool written) {
                if (!written) return;
                // The page shows what is now stored, and the next edit starts from it.
                m_member.name = newName;
                m_member.birthPlace = newPlace;
                // The title and the body each hold the old name in their own widgets, so both have
                // to be renewed.
                setTitle(m_member.name);
                setBody(buildBody());
                // The page is brought up to date even when the dialog was closed during the write;
                // closing it and showing the notice need both the dialog and a mounted page.
                if (!guard || !isMounted(this)) return;
                pop(guard);
                showNotice(this, QStringLiteral("Member updated"));
            },
            [button] {
                // The dialog may already be gone with its button, hence the check. If it is still
                // open, Save can be pressed again.
                if (button) button->setEnabled(true);
            });
    });
    m_state.after(showDialog(this, dialog), [](const QVariant &) {});
}
