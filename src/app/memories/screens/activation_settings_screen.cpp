/*
 * Shows the activation settings and edits them on a working copy, m_activation, loaded from
 * digital_self::storedActivation. Each edit method changes that copy and calls m_state.setState(),
 * whose callback is refresh(), and refresh() brings the cards, the user list, the switch and the
 * note in line with the copy. The widgets are therefore a picture of the copy, and nothing is
 * stored until save() passes a snapshot to digital_self::saveActivation. The family picker closes
 * its dialog with a name or with nothing, and showFamilyPickerDialog() turns a name into an edit
 * of the copy. The constructor must create every widget before it calls refresh(), which uses them
 * without null checks.
 */
#include "memories/screens/activation_settings_screen.h"

#include "core/local_storage.h"
#include "kit/feedback.h"
#include "kit/widgets.h"
#include "memories/screens/page_parts.h"
#include "platform/ui/column.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

// These strings go into m_activation.state as they are. Tests compare with "shared" alone, so any
// other value, such as an unknown stored one, is shown as the preview choice.
const auto kPreview = QStringLiteral("preview");
const auto kSharedState = QStringLiteral("shared");

// A choice card: the kit's card, on the primary container colour while selected.
class OptionCard : public CardButton {
public:
    using CardButton::CardButton;
    // Painting reads m_selected; the dynamic property only mirrors it for code that looks the
    // widget up from outside this class. update() is needed because neither assignment repaints
    // the card by itself.
    void setSelected(bool selected) {
        m_selected = selected;
        setProperty("selected", selected);
        update();
    }

protected:
    // The base class paints first, so the selected fill covers its background. The icon, labels
    // and check stay readable on top because Qt paints child widgets after their parent.
    void paintEvent(QPaintEvent *event) override {
        CardButton::paintEvent(event);
        if (!m_selected) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A 1 px pen is centred on its path, so the path sits half a pixel inside the card. On a
        // card 200 px wide it runs from 0.5 to 199.5 and the stroke fills exactly the first and
        // last pixel columns; without the inset half of it would be clipped.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.fillPath(shape, Theme::current().primaryContainer);
        p.setPen(QPen(Theme::current().primary, 1));
        p.drawPath(shape);
    }

private:
    bool m_selected = false;
};

// One choice card: icon, title, description and, when selected, a check at its end.
CardButton *optionCard(const QString &title, const QString &description, const QString &icon, QWidget *parent) {
    // The object is an OptionCard although the function returns a CardButton. showSelected()
    // relies on this when it casts back.
    auto *card = new OptionCard(title, parent);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(Spacing::page, Spacing::page, Spacing::page, Spacing::page);
    row->setSpacing(Spacing::group);
    auto *leading = new IconLabel(icon, 28, {}, card);
    // The object names given here are how showSelected() finds the parts again, so a rename has to
    // be made in both functions.
    leading->setObjectName(QStringLiteral("optionIcon"));
    row->addWidget(leading);
    auto *texts = new QVBoxLayout;
    QLabel *t = plainLabel(title, card);
    t->setObjectName(QStringLiteral("optionTitle"));
    texts->addWidget(t);
    QLabel *d = plainLabel(description, card);
    setTextTone(d, TextTone::Secondary);
    texts->addWidget(d);
    // The stretch of 1 gives the texts all the spare width, which pushes the check to the far end
    // of the card.
    row->addLayout(texts, 1);
    auto *check = new IconLabel(QStringLiteral("check_circle"), 24, Theme::current().primary, card);
    check->setObjectName(QStringLiteral("optionCheck"));
    row->addWidget(check);
    return card;
}

// Accepts only cards made by optionCard(): the static_cast is unchecked, and another kind of
// CardButton would be undefined behaviour. The parts are looked up by object name, and one that is
// not found is skipped.
void showSelected(CardButton *card, bool selected) {
    const ColorScheme &c = Theme::current();
    static_cast<OptionCard *>(card)->setSelected(selected);
    if (auto *t = card->findChild<QLabel *>(QStringLiteral("optionTitle")))
        setTextStyle(t, TextStyle::BodyLarge, selected);
    if (auto *i = card->findChild<IconLabel *>(QStringLiteral("optionIcon")))
        i->setColor(selected ? c.primary : c.onSurfaceVariant);
    // A hidden widget takes no room in a Qt layout, so the texts of an unselected card widen into
    // the space of the check.
    if (auto *check = card->findChild<IconLabel *>(QStringLiteral("optionCheck"))) check->setVisible(selected);
}

} // namespace

ActivationSettingsScreen::ActivationSettingsScreen(QWidget *parent)
    : Page(QStringLiteral("Digital Self Settings"), parent) {
    // Loading comes before any widget is built, because the switch below takes its first value
    // from m_activation. If loading throws, the assignment never happens and the member keeps its
    // initial values.
    try {
        m_activation = digital_self::storedActivation();
    } catch (...) {
        // Unreadable settings open at the defaults.
    }
    const ColorScheme &c = Theme::current();
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(pageMargins());
    column->setSpacing(Spacing::group);
    column->addWidget(sectionHeading(QStringLiteral("Activation State")));
    QLabel *lead = plainLabel(QStringLiteral("Control who can interact with your Digital Self."), content);
    setTextTone(lead, TextTone::Secondary);
    column->addWidget(lead);
    m_preview = optionCard(QStringLiteral("Preview (Only You)"),
                           QStringLiteral("Only you can chat with your Digital Self. Great for reviewing and refining "
                                          "before sharing."),
                           QStringLiteral("person"), content);
    m_shared = optionCard(QStringLiteral("Shared (Family Access)"),
                          QStringLiteral("Selected family members can chat with your Digital Self. You choose who has "
                                         "access."),
                          QStringLiteral("people"), content);
    // A click only changes the state in the copy; the highlight follows through refresh().
    // Clicking the card that is already selected just sets the same state again.
    connect(m_preview, &QAbstractButton::clicked, this, [this] { setActivationState(kPreview); });
    connect(m_shared, &QAbstractButton::clicked, this, [this] { setActivationState(kSharedState); });
    column->addWidget(m_preview);
    column->addWidget(m_shared);

    m_usersCard = new Card(CardKind::Outlined, content);
    auto *usersBox = new QVBoxLayout(m_usersCard);
    usersBox->setContentsMargins(Spacing::page, Spacing::page, Spacing::page, Spacing::page);
    usersBox->addWidget(sectionHeading(QStringLiteral("Allowed Users")));
    // The rows get a widget and layout of their own, so refresh() can empty m_users without
    // touching the heading above it or the "Add family member" tile below it.
    auto *usersList = new QWidget(m_usersCard);
    m_users = new QVBoxLayout(usersList);
    m_users->setContentsMargins(0, 0, 0, 0);
    usersBox->addWidget(usersList);
    auto *add = new ListTile(QStringLiteral("person_add"), QStringLiteral("Add family member"), {}, m_usersCard);
    connect(add, &QAbstractButton::clicked, this, [this] { showFamilyPickerDialog(); });
    usersBox->addWidget(add);
    column->addWidget(m_usersCard);

    column->addWidget(makeDivider(content));
    column->addWidget(sectionHeading(QStringLiteral("Bequora Mode")));
    QColor tint = c.errorContainer;
    // Alpha 77 of 255 is about 30 percent, so the card shows a light wash of the error container
    // colour.
    tint.setAlpha(77);
    Card *bequora = memory_pages::tintedCard(tint, content);
    auto *bequoraBox = new QVBoxLayout(bequora);
    bequoraBox->setContentsMargins(Spacing::page, Spacing::page, Spacing::page, Spacing::page);
    auto *explain = new QHBoxLayout;
    explain->addWidget(new IconLabel(QStringLiteral("volunteer_activism"), 28, c.error, bequora), 0, Qt::AlignTop);
    explain->addWidget(plainLabel(QStringLiteral("When enabled, your Digital Self will become available to family "
                                                 "members after your passing, preserving your voice and memories for "
                                                 "future generations."),
                                  bequora),
                       1);
    bequoraBox->addLayout(explain);
    m_switch = new QCheckBox(QStringLiteral("Enable Bequora Mode"), bequora);
    // The value is set before the signal is connected. The other way round, a stored "on" would
    // emit toggled and lead to refresh() while m_note is not yet assigned.
    m_switch->setChecked(m_activation.bequoraEnabled);
    connect(m_switch, &QCheckBox::toggled, this, [this](bool on) { setBequoraEnabled(on); });
    bequoraBox->addWidget(m_switch);
    QLabel *sub = plainLabel(QStringLiteral("Connects to your Bequora time capsule"), bequora);
    setTextTone(sub, TextTone::Secondary);
    bequoraBox->addWidget(sub);
    m_note = plainLabel(QStringLiteral("Your Digital Self will activate when mortality conditions are met (same as "
                                       "Bequora time capsules). Make sure you have a Bequora capsule configured."),
                        bequora);
    setTextTone(m_note, TextTone::Secondary);
    bequoraBox->addWidget(m_note);
    column->addWidget(bequora);

    m_save = makeButton(QStringLiteral("Save Settings"), ButtonKind::Filled, {}, content);
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    column->addWidget(m_save);
    column->addStretch(1);
    setBody(scrollingColumn(content));
    // Gives the freshly built widgets their first state: selection, visibility of the user card
    // and the note, and the list rows.
    refresh();
}

ActivationSettingsScreen::~ActivationSettingsScreen() = default;

// Uses the same fallback as refresh(): "shared" gives the shared card, and any other string gives
// the preview card.
CardButton *ActivationSettingsScreen::option(const QString &state) const {
    return state == kSharedState ? m_shared : m_preview;
}

void ActivationSettingsScreen::setActivationState(const QString &state) {
    m_activation.state = state;
    m_state.setState();
}

// Reached from the switch and from code. After a click the box already matches the new value, so
// refresh() leaves it alone.
void ActivationSettingsScreen::setBequoraEnabled(bool enabled) {
    m_activation.bequoraEnabled = enabled;
    m_state.setState();
}

// removeOne() drops the first equal entry only and does nothing when the name is absent. The
// screen is refreshed in either case.
void ActivationSettingsScreen::removeAllowedUser(const QString &name) {
    m_activation.allowedUsers.removeOne(name);
    m_state.setState();
}

// Rebuilds the view from m_activation without changing it, so it can run any number of times.
// Exactly one of the two cards ends up selected, since both calls use the same test.
void ActivationSettingsScreen::refresh() {
    const bool shared = m_activation.state == kSharedState;
    showSelected(m_preview, !shared);
    showSelected(m_shared, shared);
    // Switching to preview only hides the card. The names stay in m_activation, come back when
    // "shared" is chosen again, and are part of what save() stores.
    m_usersCard->setVisible(shared);
    // The old rows have to go first, or each refresh would append the whole list again below them.
    clearLayout(m_users);
    for (const QString &name : std::as_const(m_activation.allowedUsers)) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("allowedUser"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new IconLabel(QStringLiteral("person"), 22, {}, row));
        QLabel *label = plainLabel(name, row);
        label->setObjectName(QStringLiteral("allowedUserName"));
        line->addWidget(label, 1);
        auto *remove = new QToolButton(row);
        remove->setIcon(icon(QStringLiteral("remove_circle_outline"), Theme::current().error, 20));
        remove->setToolTip(QStringLiteral("Remove"));
        remove->setAccessibleName(QStringLiteral("Remove ") + name);
        // The lambda holds its own copy of the name. The loop variable is a reference into
        // allowedUsers, which is gone by the time of the click and points into the very list that
        // removal changes.
        connect(remove, &QToolButton::clicked, this, [this, name] { removeAllowedUser(name); });
        line->addWidget(remove);
        m_users->addWidget(row);
    }
    // Matters when the value was changed from code. With the box off, setBequoraEnabled(true)
    // leads to setChecked(true), which emits toggled and calls setBequoraEnabled(true) once more;
    // the next refresh finds both values equal, so the loop ends there.
    if (m_switch->isChecked() != m_activation.bequoraEnabled) m_switch->setChecked(m_activation.bequoraEnabled);
    m_note->setVisible(m_activation.bequoraEnabled);
}

// Every way out ends in one QVariant: a valid one carries the name, an invalid one means no
// choice. Cancel passes no value, the "Add" button passes the typed text, and a tap on a member
// tile closes the dialog from inside FamilyPickerDialog.
QCoro::Task<void> ActivationSettingsScreen::showFamilyPickerDialog() {
    auto *dialog = new AlertDialog(QStringLiteral("Add Family Member"));
    auto *picker = new FamilyPickerDialog;
    dialog->setContent(picker);
    dialog->addButton(QStringLiteral("Cancel"), ButtonKind::Text, [dialog] { pop(dialog); });
    dialog->addButton(QStringLiteral("Add"), ButtonKind::Filled, [dialog, picker] {
        const QString name = picker->nameField()->text();
        // An empty field is turned into an invalid QVariant, so pressing "Add" without typing
        // closes the dialog just as a cancel does.
        pop(dialog, name.isEmpty() ? QVariant() : QVariant(name));
    });
    return m_state.after(showDialog(this, dialog), [this](const QVariant &chosen) {
        if (!chosen.isValid()) return;
        // addAllowedUser() works on the list in the copy, and its result decides whether there is
        // anything to redraw.
        if (digital_self::addAllowedUser(m_activation.allowedUsers, chosen.toString())) m_state.setState();
    });
}

QCoro::Task<bool> ActivationSettingsScreen::save() {
    // The first callable captures a copy of the settings instead of the screen, so what it stores
    // is fixed at the moment of the click, whatever happens to m_activation afterwards.
    digital_self::Activation chosen = m_activation;
    return m_state.act([chosen] { return digital_self::saveActivation(chosen); },
                       [this] { memory_pages::popWithNotice(this, QStringLiteral("Settings saved")); });
}

// Offers two ways to answer. A tile closes the dialog at once with its name, while the text field
// only holds input until the dialog's "Add" button reads it through nameField().
FamilyPickerDialog::FamilyPickerDialog(QWidget *parent) : QWidget(parent) {
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    QJsonArray members;
    try {
        members = LocalStorage::getFamilyMembers();
    } catch (...) {
        // Unreadable members offer none; a name can still be typed.
    }
    // With no members the heading, the tiles and the divider are all left out, memberTiles() is
    // empty, and only the name field remains.
    if (!members.isEmpty()) {
        box->addWidget(plainLabel(QStringLiteral("Select from family tree:"), this));
        // Both limits apply: eight stored members give tiles for indexes 0 to 4, and three members
        // give three tiles.
        for (int i = 0; i < members.size() && i < 5; ++i) {
            const QJsonValue name = members.at(i).toObject().value(QStringLiteral("name"));
            // toObject() gives an empty object for an entry that is not an object, and value()
            // gives an undefined value for a missing key. Both fail isString(), so damaged entries
            // get a label instead of stopping the loop.
            const QString shown = name.isString() ? name.toString() : QStringLiteral("Unknown");
            auto *tile = new ListTile(QStringLiteral("person"), shown, {}, this);
            connect(tile, &QAbstractButton::clicked, this, [this, shown] { pop(this, shown); });
            m_tiles.append(tile);
            box->addWidget(tile);
        }
        box->addWidget(makeDivider(this));
    }
    box->addWidget(plainLabel(QStringLiteral("Or enter a name:"), this));
    m_name = new QLineEdit(this);
    m_name->setPlaceholderText(QStringLiteral("Name"));
    m_name->setAccessibleName(QStringLiteral("Name"));
    box->addWidget(m_name);
}
