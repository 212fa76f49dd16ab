/*
 * Builds two pages around memory support and carries edits between their controls and the service.
 * On the settings page the last reply, m_settings, decides how the switches and people lists are
 * painted: a click sends a body made from it, the reply replaces it, and refreshContent paints
 * again. The helpers at the top turn permissions and id lists into such bodies, and typed text
 * into addresses and contacts. The simple home page works the same way on m_config, whose first
 * curation prompt fills the card, while its big buttons push screens made by the links passed in.
 */
#include "family/screens/memory_screens.h"

#include "core/json_read.h"
#include "family/connections.h"
#include "family/screens/family_views.h"
#include "family/track_c_api.h"
#include "kit/widgets.h"
#include "platform/ui/column.h"
#include "platform/ui/growing_text_edit.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"
#include "signin/auth_state.h"
#include "story/screens/bequora_common.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

using namespace platform::ui;
using platform::http::JsonBody;

namespace {

const QString kLockedText = QStringLiteral("Your stewards have attested incapacity. The choices you made in advance "
                                           "are now in effect and can't be changed here.");

// A control's row: the title over its subtitle, the control at the right.
QWidget *controlRow(const QString &title, const QString &subtitle, QWidget *control, QWidget *parent,
                    QLabel **titleLabel = nullptr) {
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 6, 0, 6);
    line->setSpacing(Spacing::page);
    QVBoxLayout *texts = titleAndSubtitle(title, subtitle, row);
    if (titleLabel) *titleLabel = qobject_cast<QLabel *>(texts->itemAt(0)->widget());
    line->addLayout(texts, 1);
    // Callers make the control without a parent. From here on the row owns it, and
    // control->parentWidget() is the row, which the settings page relies on to find the contacts
    // label.
    control->setParent(row);
    line->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

// toObject() gives an empty object when the key is missing or holds something else, so this can be
// read before the first reply has arrived.
QJsonObject effectiveOf(const QJsonObject &s) { return s.value(QStringLiteral("effective")).toObject(); }
QJsonObject permissionsOf(const QJsonObject &s) { return s.value(QStringLiteral("incapacity_permissions")).toObject(); }

// Anything that is not an array gives an empty list, and entries that are not strings are dropped.
// Order and duplicates are kept.
QStringList idsOf(const QJsonValue &list) {
    QStringList ids;
    for (const QJsonValue &v : list.toArray())
        if (v.isString()) ids << v.toString();
    return ids;
}

// `ids` with `id` added at the end (on) or every occurrence removed (off).
QJsonArray toggled(QStringList ids, const QString &id, bool on) {
    // Works on its own copy of the list. With ["a", "b"], turning "c" on gives ["a", "b", "c"],
    // and turning "a" off gives ["b"].
    if (on) ids << id;
    else ids.removeAll(id);
    return QJsonArray::fromStringList(ids);
}

// The held permissions with one member changed, sent back whole.
JsonBody permissionsWith(const QJsonObject &held, const QString &key, const QJsonValue &value) {
    // The nested permissions travel as one value, so the other members have to be carried along
    // from the held copy. That is why `held` must be the newest reply: an older one would send
    // back old values of members this change does not touch.
    QJsonObject permissions = permissionsOf(held);
    permissions.insert(key, value);
    return JsonBody{{"incapacity_permissions", permissions}};
}

// The body is taken by value so that it lives in the coroutine's own frame. A reference could
// dangle once the caller has returned and the call is still waiting.
QCoro::Task<JsonMap> sendChange(JsonBody change) {
    const auto api = readClient(trackCApiProvider);
    co_return co_await api->updateMemorySettings(std::move(change));
}

} // namespace

namespace memory_support {

// The "@" test also drops the empty piece left by a trailing comma: "a@b, bob," gives one entry,
// "a@b". Text without any address gives an empty list, which saveRecipients sends as such and so
// clears the recipients.
QStringList recipientAddresses(const QString &text) {
    QStringList out;
    for (const QString &piece : text.split(QLatin1Char(','))) {
        const QString address = piece.trimmed();
        if (address.contains(QLatin1Char('@'))) out << address;
    }
    return out;
}

QList<QJsonObject> designatedContacts(const QString &text) {
    QList<QJsonObject> out;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // The count of pieces is strict, so a comma inside a name loses the line: "Ann, a@b" is
        // kept, "Lee, Ann, a@b" has three pieces and is left out. An empty line has one piece and
        // is left out as well.
        const QStringList pieces = line.split(QLatin1Char(','));
        if (pieces.size() != 2 || !pieces.at(1).contains(QLatin1Char('@'))) continue;
        out << QJsonObject{{"name", pieces.at(0).trimmed()}, {"email", pieces.at(1).trimmed()}};
    }
    return out;
}

// The counterpart of designatedContacts: its lines parse back to the same contacts as long as no
// name or email holds a comma or a line break. A change to the separator has to be made in both.
QString contactLines(const QJsonArray &contacts) {
    QStringList lines;
    for (const QJsonObject &c : objectsOf(contacts))
        lines << textOf(c, QStringLiteral("name")) + QStringLiteral(", ") + textOf(c, QStringLiteral("email"));
    return lines.join(QLatin1Char('\n'));
}

} // namespace memory_support

using namespace memory_support;

// ---------------------------------------------------------------------------
// MemorySettingsScreen

MemorySettingsScreen::MemorySettingsScreen(QWidget *parent) : LoadingPage(QStringLiteral("Memory support"), parent) {
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("memorySettings"));
    // The layout must sit on `list` before the first addSwitch call, because addSwitch takes the
    // parent for its row from column->parentWidget().
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(Spacing::page, Spacing::page, Spacing::page, Spacing::page);
    column->setSpacing(Spacing::tight);

    // The banner sits in a holder that also carries the gap below it, so hiding the holder removes
    // both and leaves no empty space while nothing is locked.
    m_bannerHolder = new QWidget(list);
    new QVBoxLayout(m_bannerHolder);
    m_bannerHolder->layout()->setContentsMargins(0, 0, 0, Spacing::item);
    auto *banner = new NotDiagnosticBanner(kLockedText, m_bannerHolder);
    m_lockedBanner = banner->textLabel();
    m_bannerHolder->layout()->addWidget(banner);
    column->addWidget(m_bannerHolder);

    addSwitch(column, QStringLiteral("Reminiscence mode"),
              QStringLiteral("Look back through your own stories, photos and recordings"),
              [](const QJsonObject &, bool on) {
                  return JsonBody{{"reminiscence_enabled", on}};
              });

    // This row is built by hand rather than by addSwitch: it has an icon, its title changes with
    // its state, and its change goes out through setPhase instead of a settings key. It is
    // therefore not in m_switches, and refreshContent and switchNamed treat it apart.
    m_simpler = new QCheckBox;
    m_simpler->setProperty("switch", true);
    m_simpler->setAccessibleName(QStringLiteral("Simpler layout"));
    connect(m_simpler, &QCheckBox::clicked, this, [this](bool on) { setSimpler(on); });
    auto *simplerRow = new QWidget(list);
    auto *simplerLine = new QHBoxLayout(simplerRow);
    simplerLine->setContentsMargins(0, 6, 0, 6);
    simplerLine->setSpacing(Spacing::page);
    simplerLine->addWidget(new IconLabel(QStringLiteral("view_agenda"), 24, {}, simplerRow));
    QVBoxLayout *simplerTexts =
        titleAndSubtitle(QStringLiteral("Use a simpler layout"),
                         QStringLiteral("Bigger buttons, one question at a time, shorter sessions"), simplerRow);
    m_simplerTitle = qobject_cast<QLabel *>(simplerTexts->itemAt(0)->widget());
    simplerLine->addLayout(simplerTexts, 1);
    m_simpler->setParent(simplerRow);
    simplerLine->addWidget(m_simpler, 0, Qt::AlignVCenter);
    column->addWidget(simplerRow);

    column->addSpacing(Spacing::item);
    column->addWidget(makeDivider(list));
    column->addWidget(
        sectionHeading(QStringLiteral("If I can no longer decide for myself"), {.above = Spacing::item}, list));
    auto *only =
        plainLabel(QStringLiteral("Only after your stewards attest it. You choose now what changes then."), list);
    setTextTone(only, TextTone::Secondary);
    column->addWidget(only);

    // The switches gathered in m_advance are those refreshContent disables once incapacity is
    // attested. This one is a key of the settings themselves, while the next is a member of the
    // nested permissions and needs the held copy.
    m_advance << addSwitch(column, QStringLiteral("Turn on reminiscence mode"), {}, [](const QJsonObject &, bool on) {
        return JsonBody{{"reminiscence_on_incapacity", on}};
    });
    m_advance << addSwitch(
        column, QStringLiteral("Lock my sealed messages"), QStringLiteral("No one can create or change them"),
        [](const QJsonObject &held, bool on) { return permissionsWith(held, QStringLiteral("lock_messages"), on); });

    // The header's subtitle label is kept here because refreshPeople writes the number chosen into
    // it. The family section below has a fixed subtitle, so a local pointer is enough there.
    m_caregiverSection = expander(QStringLiteral("Caregivers who can run reminiscence with me"), &m_caregiverCount,
                                  &m_caregiverList, list);
    column->addWidget(m_caregiverSection);
    QLabel *familySubtitle = nullptr;
    m_familySection =
        expander(QStringLiteral("Family who may add their memories of me"), &familySubtitle, &m_familyList, list);
    familySubtitle->setText(QStringLiteral("Kept apart and labelled with who wrote them"));
    column->addWidget(m_familySection);

    auto *wishesLabel = new QLabel(QStringLiteral("My care wishes"), list);
    column->addWidget(wishesLabel);
    m_careWishes = new GrowingTextEdit(4, 0, list);
    m_careWishes->setObjectName(QStringLiteral("careWishes"));
    m_careWishes->setAccessibleName(QStringLiteral("My care wishes"));
    wishesLabel->setBuddy(m_careWishes);
    column->addWidget(m_careWishes);
    m_recipients = new TextField(QStringLiteral("Share my care wishes with (emails, comma-separated)"), {}, list);
    m_recipients->setObjectName(QStringLiteral("careWishesRecipients"));
    m_recipients->setInputKind(TextField::InputKind::Email);
    m_recipients->setKeyboardAction(TextField::KeyboardAction::Done);
    // The returned task is dropped here and in the other click handlers. A QCoro task starts at
    // once, and letting go of it does not cancel it.
    connect(m_recipients, &TextField::submitted, this, [this] { saveRecipients(); });
    column->addWidget(m_recipients);
    m_saveWishes = makeButton(QStringLiteral("Save care wishes"), ButtonKind::Text, {}, list);
    m_saveWishes->setObjectName(QStringLiteral("saveCareWishes"));
    connect(m_saveWishes, &QPushButton::clicked, this, [this] { saveCareWishes(); });
    column->addWidget(m_saveWishes, 0, Qt::AlignRight);

    column->addSpacing(Spacing::item);
    column->addWidget(makeDivider(list));
    column->addWidget(sectionHeading(QStringLiteral("Wellbeing signals"), {.above = Spacing::item}, list));
    column->addWidget(new NotDiagnosticBanner(
        QStringLiteral("Not a diagnosis. Compares your recent interviews with your own earlier ones. It never shares "
                       "or releases anything, and never tells anyone you can't decide for yourself."),
        list));
    addSwitch(column, QStringLiteral("Notice changes in my recordings"), {}, [](const QJsonObject &, bool on) {
        return JsonBody{{"cognitive_consent", on}};
    });
    // Kept as a member for two reasons: refreshContent enables it only while the comparison of
    // recordings is consented to, and its row leads to the label that lists who is told.
    m_notify = addSwitch(column, QStringLiteral("If there's a lasting change, also let these people know"),
                         QStringLiteral("No one yet"), [](const QJsonObject &, bool on) {
                             return JsonBody{{"notify_designated", on}};
                         });
    // The row's second label is its subtitle (titleAndSubtitle makes the title first).
    m_contacts = m_notify->parentWidget()->findChildren<QLabel *>(Qt::FindDirectChildrenOnly).value(1);
    auto *choose = makeButton(QStringLiteral("Choose people"), ButtonKind::Text, {}, list);
    connect(choose, &QPushButton::clicked, this, [this] { editContacts(); });
    column->addWidget(choose, 0, Qt::AlignRight);

    column->addSpacing(Spacing::item);
    column->addWidget(makeDivider(list));
    column->addWidget(sectionHeading(QStringLiteral("Family health history"), {.above = Spacing::item}, list));
    addSwitch(column, QStringLiteral("Find health mentions in my stories"),
              QStringLiteral("Conditions you or relatives mentioned, linked to your own words"),
              [](const QJsonObject &, bool on) {
                  return JsonBody{{"health_extraction_consent", on}};
              });
    // Kept because it only has a meaning together with the switch above; refreshContent disables
    // it while health mentions are not being looked for.
    m_deviceOnly = addSwitch(column, QStringLiteral("Only on this device"),
                             QStringLiteral("Your stories are read here; only coded notes are uploaded"),
                             [](const QJsonObject &, bool on) {
                                 return JsonBody{{"health_device_only", on}};
                             });
    column->addStretch(1);

    // Connections can change independently of the settings, so the people lists are rebuilt on
    // their own here. Before the first settings reply there are no held ids to tick, and the
    // repaint after loading draws the lists anyway.
    platform::ProviderScope::root().listen(connectionsProvider, this, [this] {
        if (m_state.hasLoaded()) refreshPeople();
    });
    setContent(scrollingColumn(list), [this] { return load(); });
    // Loading comes last because its result handler and refreshContent write to widgets made
    // throughout this constructor; several of those pointers have no initial value until then.
    load();
}

MemorySettingsScreen::~MemorySettingsScreen() = default;

QCheckBox *MemorySettingsScreen::addSwitch(QVBoxLayout *column, const QString &title, const QString &subtitle,
                                           std::function<JsonBody(const QJsonObject &, bool)> change) {
    // Made without a parent; controlRow puts it into its row, which then owns it.
    auto *box = new QCheckBox;
    box->setProperty("switch", true); // drawn as a switch by the theme
    box->setAccessibleName(title);
    // clicked, not toggled: setChecked emits only toggled, so when refreshContent paints a held
    // value nothing is sent. Listening to toggled would turn repaints into changes. The box has
    // already flipped when this runs, which is why a failed save has to repaint it.
    connect(box, &QCheckBox::clicked, this,
            [this, change](bool on) { save([change, on](const QJsonObject &held) { return change(held, on); }); });
    column->addWidget(controlRow(title, subtitle, box, column->parentWidget()));
    // The title doubles as the lookup key for switchNamed and for the table in refreshContent, so
    // rewording it means changing it there too.
    m_switches.append({title, box});
    return box;
}

QWidget *MemorySettingsScreen::expander(const QString &title, QLabel **subtitle, QVBoxLayout **inside,
                                        QWidget *parent) {
    // Hands back the whole section and, through the two out pointers, the header's subtitle label
    // and the layout to fill. Both are written without a check, so the caller must pass real
    // addresses.
    auto *section = new QWidget(parent);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new ListTile(QStringLiteral("group"), title, QStringLiteral(" "), section);
    header->setChevron(true);
    header->setObjectName(QStringLiteral("expanderHeader"));
    *subtitle = header->subtitleLabel();
    column->addWidget(header);
    auto *body = new QWidget(section);
    *inside = new QVBoxLayout(body);
    (*inside)->setContentsMargins(Spacing::page, 0, 0, Spacing::item);
    body->hide(); // collapsed at first
    column->addWidget(body);
    // The body is the context object, so the connection ends with the widget the lambda captures.
    connect(header, &ListTile::clicked, body, [body] { body->setVisible(!body->isVisible()); });
    return section;
}

// Derived from the last reply each time rather than kept as a flag, so it cannot drift from the
// settings being shown.
bool MemorySettingsScreen::isLocked() const {
    return isTrue(effectiveOf(m_settings), QStringLiteral("incapacity_attested"));
}

// Compares the exact title given to addSwitch and returns null when none fits. The simpler layout
// goes by its accessible name, since its visible title changes with its state.
QCheckBox *MemorySettingsScreen::switchNamed(const QString &title) const {
    if (title == QLatin1String("Simpler layout")) return m_simpler;
    for (const auto &[name, box] : m_switches)
        if (name == title) return box;
    return nullptr;
}

// The pointer is good only until the next repaint: refreshPeople empties the list and makes new
// boxes. Null when no connection has this id.
QCheckBox *MemorySettingsScreen::caregiverBox(const QString &userId) const {
    for (const auto &[id, box] : m_caregivers)
        if (id == userId) return box;
    return nullptr;
}

QCheckBox *MemorySettingsScreen::familyBox(const QString &userId) const {
    for (const auto &[id, box] : m_family)
        if (id == userId) return box;
    return nullptr;
}

QCoro::Task<bool> MemorySettingsScreen::load() {
    return m_state.load(
        trackCApiProvider, [](TrackCApi &api) { return api.memorySettings(); },
        [this](JsonMap settings) {
            // Stored first, because the two fields below are filled from m_settings rather than
            // from the reply.
            m_settings = std::move(settings);
            // The two fields are filled from the service here only: a repaint keeps
            // what the person is typing.
            m_careWishes->setPlainText(textOf(m_settings, QStringLiteral("care_wishes")));
            // Joined with a comma so that recipientAddresses splits the text back into the same
            // list. This lets saveCareWishes see that an untouched field needs no change of its
            // own.
            m_recipients->setText(idsOf(permissionsOf(m_settings).value(QStringLiteral("care_wishes_recipients")))
                                      .join(QStringLiteral(", ")));
            markTypedWorkSaved(m_careWishes); // what is stored, also over what was typed
            markTypedWorkSaved(m_recipients);
        });
}

QCoro::Task<bool> MemorySettingsScreen::save(std::function<JsonBody(const QJsonObject &)> change) {
    // `change` is copied into the queued step because the step may run long after save() has
    // returned. With no caregivers held and quick ticks on "a" and "b", the first sends ["a"] and
    // the second, built from that reply, sends ["a", "b"]; built at the click it would have sent
    // ["b"] alone.
    return m_state.act(
        // Made when this change's turn comes: built from the reply to the one before.
        [this, change]() { return sendChange(change(m_settings)); },
        [this](JsonMap settings) {
            // The fields are compared with the reply as they stand now, not as they were sent.
            // Text typed while the change was out therefore differs and stays marked as unsaved.
            m_settings = std::move(settings);
            // A field whose text is now stored holds nothing unsaved.
            if (textOf(m_settings, QStringLiteral("care_wishes")) == m_careWishes->toPlainText())
                markTypedWorkSaved(m_careWishes);
            // Compares parsed addresses rather than raw text, so "a@b,c@d" matches the held list
            // although load would write it with a space.
            if (idsOf(permissionsOf(m_settings).value(QStringLiteral("care_wishes_recipients"))) ==
                recipientAddresses(m_recipients->text()))
                markTypedWorkSaved(m_recipients);
        },
        [this] { m_state.setState(); }); // a failed change shows the held value again
}

QCoro::Task<bool> MemorySettingsScreen::setSimpler(bool on) {
    // Only "supported" counts as on when refreshContent reads the phase back; any other phase
    // paints the switch off.
    const QString phase = on ? QStringLiteral("supported") : QStringLiteral("active");
    // The reply to setPhase is not kept. The new phase reaches m_settings through the load()
    // started after it.
    return m_state.act(
        trackCApiProvider, [phase](TrackCApi &api) { return api.setPhase(phase); },
        [this](const JsonMap &) {
            m_state.setState();
            load(); // not awaited; it resets the care wishes to what is stored
        },
        [this] { m_state.setState(); });
}

QCoro::Task<bool> MemorySettingsScreen::saveRecipients() {
    // The addresses are read now, so typing done while this waits its turn is not sent. The rest
    // of the permissions is read when the turn comes, so it includes what earlier changes stored.
    const QStringList addresses = recipientAddresses(m_recipients->text());
    return save([addresses](const QJsonObject &held) {
        return permissionsWith(held, QStringLiteral("care_wishes_recipients"), QJsonArray::fromStringList(addresses));
    });
}

QCoro::Task<bool> MemorySettingsScreen::saveCareWishes() {
    const QString wishes = m_careWishes->toPlainText();
    // The comparison below is by order too, so the same addresses in another order count as a
    // change. When the field still matches what is held, only the wishes go out.
    const QStringList addresses = recipientAddresses(m_recipients->text());
    // The recipients typed go with the wishes, as their own change, when they differ
    // from those held.
    if (addresses != idsOf(permissionsOf(m_settings).value(QStringLiteral("care_wishes_recipients"))))
        saveRecipients(); // queued first; not awaited
    // The caller gets the outcome of the wishes only; the recipients change queued before it
    // reports through its own task.
    return save([wishes](const QJsonObject &) { return JsonBody{{"care_wishes", wishes}}; });
}

QCoro::Task<bool> MemorySettingsScreen::editContacts() {
    const QString lines = contactLines(m_settings.value(QStringLiteral("designated_contacts")).toArray());
    return m_state.run(
        askText(this, QStringLiteral("Who to let know"), QStringLiteral("One per line: Name, email"), lines, 5,
                QStringLiteral("Save")),
        [this](const std::optional<QString> &text) {
            // No text at all means nothing was submitted, and nothing is sent. Submitted but empty
            // text is different: it goes on, gives an empty array and clears the contacts.
            if (!text) return ScreenState::skipped();
            QJsonArray contacts;
            for (const QJsonObject &c : designatedContacts(*text)) contacts.append(c);
            // The typed list replaces the held one as a whole, so nothing is needed from the held
            // settings, and a line that did not parse is gone from the stored list.
            return save([contacts](const QJsonObject &) { return JsonBody{{"designated_contacts", contacts}}; });
        });
}

void MemorySettingsScreen::refreshContent() {
    const QJsonObject &s = m_settings;
    const bool locked = isLocked();
    m_bannerHolder->setVisible(locked);
    // Maps a switch's title to its settings key. The titles must match those given to addSwitch
    // letter for letter: a title without an entry gives an empty key, and its switch would not
    // show the held value. The sealed messages switch is not here because its value sits in the
    // nested permissions.
    static const QHash<QString, QString> keys{
        {"Reminiscence mode", "reminiscence_enabled"},
        {"Turn on reminiscence mode", "reminiscence_on_incapacity"},
        {"Notice changes in my recordings", "cognitive_consent"},
        {"If there's a lasting change, also let these people know", "notify_designated"},
        {"Find health mentions in my stories", "health_extraction_consent"},
        {"Only on this device", "health_device_only"},
    };
    for (const auto &[title, box] : std::as_const(m_switches)) {
        const bool on = title == QLatin1String("Lock my sealed messages")
                            ? isTrue(permissionsOf(s), QStringLiteral("lock_messages"))
                            : isTrue(s, keys.value(title));
        // Emits no clicked signal, so painting does not send the value back as a change.
        box->setChecked(on);
    }
    const bool supported = textOf(s, QStringLiteral("phase")) == QLatin1String("supported");
    m_simpler->setChecked(supported);
    m_simplerTitle->setText(supported ? QStringLiteral("Simpler layout is on")
                                      : QStringLiteral("Use a simpler layout"));
    // The lock covers these advance choices, the care wishes with their recipients, and the people
    // boxes in refreshPeople. The other switches do not depend on it.
    for (QCheckBox *box : std::as_const(m_advance)) box->setEnabled(!locked);
    m_careWishes->setReadOnly(locked);
    m_careWishes->setEnabled(!locked);
    m_recipients->setEnabled(!locked);
    m_saveWishes->setVisible(!locked);
    // Disabling leaves the tick painted from the held value, so a choice made earlier is still
    // visible while the consent it depends on is off.
    m_notify->setEnabled(isTrue(s, QStringLiteral("cognitive_consent")));
    m_deviceOnly->setEnabled(isTrue(s, QStringLiteral("health_extraction_consent")));
    QStringList names;
    for (const QJsonObject &c : objectsOf(s.value(QStringLiteral("designated_contacts"))))
        names << textOf(c, QStringLiteral("name"));
    const QString joined = names.join(QStringLiteral(", "));
    // The label pointer was looked up as the row's second label and is null if the row has none,
    // hence the check. Two contacts show as "Ann, Bo".
    if (m_contacts) m_contacts->setText(joined.isEmpty() ? QStringLiteral("No one yet") : joined);
    refreshPeople();
}

void MemorySettingsScreen::refreshPeople() {
    const bool locked = isLocked();
    const QStringList caregivers = idsOf(m_settings.value(QStringLiteral("caregiver_user_ids")));
    const QStringList family = idsOf(permissionsOf(m_settings).value(QStringLiteral("family_corpus_user_ids")));
    // Counts the ids held, not the boxes shown. With three ids held and only two among the
    // connections, it says "3 chosen" above two ticked boxes.
    m_caregiverCount->setText(QString::number(caregivers.size()) + QStringLiteral(" chosen"));
    // The layouts and the id lists are emptied together, because m_caregivers and m_family point
    // to the boxes in those layouts and would otherwise be left with old pointers.
    clearLayout(m_caregiverList);
    clearLayout(m_familyList);
    m_caregivers.clear();
    m_family.clear();
    for (const UserConnection &c : readClient(connectionsProvider)->state()) {
        // Without a user id there is nothing to put into either list, so such a connection gets no
        // box.
        if (c.userId.isEmpty()) continue;
        const QString id = c.userId;
        auto *caregiver = makeCheckBox(c.name, m_caregiverList->parentWidget());
        caregiver->setChecked(caregivers.contains(id));
        caregiver->setEnabled(!locked);
        // The id is copied into the lambdas, since the connection from the loop is gone by the
        // time of a click. Each click changes just this id in the list held at its turn, so held
        // ids without a box stay in it.
        connect(caregiver, &QCheckBox::clicked, this, [this, id](bool on) {
            save([id, on](const QJsonObject &held) {
                return JsonBody{
                    {"caregiver_user_ids", toggled(idsOf(held.value(QStringLiteral("caregiver_user_ids"))), id, on)}};
            });
        });
        m_caregiverList->addWidget(caregiver);
        m_caregivers.append({id, caregiver});
        auto *member = makeCheckBox(c.name, m_familyList->parentWidget());
        member->setChecked(family.contains(id));
        member->setEnabled(!locked);
        // Unlike the caregivers, these ids are a member of the permissions, so the change goes
        // through permissionsWith to carry the other permissions along.
        connect(member, &QCheckBox::clicked, this, [this, id](bool on) {
            save([id, on](const QJsonObject &held) {
                const QStringList ids = idsOf(permissionsOf(held).value(QStringLiteral("family_corpus_user_ids")));
                return permissionsWith(held, QStringLiteral("family_corpus_user_ids"), toggled(ids, id, on));
            });
        });
        m_familyList->addWidget(member);
        m_family.append({id, member});
    }
}

// ---------------------------------------------------------------------------
// SupportedHomeScreen

namespace {

// The task's value, or nothing when it failed: for the steps whose failures this
// screen does not show.
template <typename T>
QCoro::Task<std::optional<T>> quietly(QCoro::Task<T> task) {
    // Every exception ends here as an empty optional, so the callers have to test for it. The task
    // is a by-value parameter, which keeps it alive in this frame while it is awaited.
    try {
        T value = co_await task;
        co_return value;
    } catch (...) {
        co_return std::nullopt;
    }
}

QPushButton *bigButton(const QString &text, const QString &iconName, QWidget *parent) {
    auto *button = makeButton(text, ButtonKind::Tonal, {}, parent);
    button->setIcon(icon(iconName, {}, 36));
    button->setIconSize(QSize(36, 36));
    button->setMinimumHeight(88);
    // Takes the full width but does not grow in height; the stretch at the end of the column takes
    // the space left over.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont font = button->font();
    font.setPixelSize(22);
    button->setFont(font);
    button->setStyleSheet(QStringLiteral("font-size: 22px;"));
    return button;
}

} // namespace

SupportedHomeScreen::SupportedHomeScreen(SupportedHomeLinks links, QWidget *parent)
    : Page(QStringLiteral("Your stories"), parent), m_links(std::move(links)) {
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("supportedHome"));
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    auto *look = bigButton(QStringLiteral("Look back"), QStringLiteral("photo_album"), list);
    connect(look, &QPushButton::clicked, this, [this] { lookBack(); });
    column->addWidget(look);
    auto *answer = bigButton(QStringLiteral("Answer one question"), QStringLiteral("question_answer"), list);
    connect(answer, &QPushButton::clicked, this, [this] { answerOne(); });
    column->addWidget(answer);
    auto *game = bigButton(QStringLiteral("A memory game"), QStringLiteral("extension"), list);
    connect(game, &QPushButton::clicked, this, [this] { memoryGame(); });
    column->addWidget(game);

    auto *card = new Card(CardKind::Filled, list);
    card->setObjectName(QStringLiteral("curationCard"));
    m_card = card;
    auto *inside = new QVBoxLayout(card);
    inside->setContentsMargins(16, 16, 16, 16);
    inside->setSpacing(0);
    m_question = plainLabel({}, card);
    m_question->setStyleSheet(QStringLiteral("font-size: 20px;"));
    inside->addWidget(m_question);
    m_story = plainLabel({}, card);
    m_story->setStyleSheet(QStringLiteral("font-size: 18px;"));
    inside->addWidget(m_story);
    inside->addSpacing(12);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // Both answers go through curate() and differ only in the flag, captured by value for each
    // button. The equal stretch makes them the same width.
    for (const auto &[label, include] : {std::pair{"Yes", true}, std::pair{"Not this one", false}}) {
        auto *button =
            makeButton(QString::fromLatin1(label), include ? ButtonKind::Filled : ButtonKind::Outlined, {}, card);
        button->setMinimumHeight(64);
        button->setStyleSheet(QStringLiteral("font-size: 20px;"));
        connect(button, &QPushButton::clicked, this, [this, include] { curate(include); });
        buttons->addWidget(button, 1);
    }
    inside->addLayout(buttons);
    column->addWidget(card);
    column->addStretch(1);
    setBody(scrollingColumn(list));
    m_state.setLoaded(); // the buttons show at once
    // m_config is still empty here, so this hides the card until the configuration has arrived
    // with a prompt.
    refresh();
    load();
}

SupportedHomeScreen::~SupportedHomeScreen() = default;

QCoro::Task<bool> SupportedHomeScreen::load() {
    return m_state.run(
        quietly(screen_state_detail::callOn(trackCApiProvider, [](TrackCApi &api) { return api.uiConfig(); })),
        [this](std::optional<JsonMap> config) {
            // A failed call leaves m_config untouched and causes no repaint. On success, setState
            // runs refresh(), which decides whether the card shows.
            if (!config) return;
            m_config = std::move(*config);
            m_state.setState();
        });
}

QCoro::Task<bool> SupportedHomeScreen::curate(bool include) {
    // Answers the first prompt, the same one refresh() puts on the card. The two must pick alike,
    // or the answer would go to a story the person was not asked about.
    const QList<QJsonObject> prompts =
        objectsOf(m_config.value(QStringLiteral("ui")).toObject().value(QStringLiteral("curation_prompts")));
    if (prompts.isEmpty()) return ScreenState::skipped();
    // Read before the call starts, so the answer keeps its story even if m_config is replaced in
    // the meantime.
    const QString storyId = textOf(prompts.first(), QStringLiteral("story_id"));
    return m_state.run(
        quietly(screen_state_detail::callOn(
            trackCApiProvider, [storyId, include](TrackCApi &api) { return api.curate(storyId, include); })),
        [this](std::optional<JsonMap> config) {
            if (!config) return; // the card stays
            // The reply is a whole configuration, not just a confirmation. The repaint then shows
            // whichever prompt is first in it, or hides the card when there is none.
            m_config = std::move(*config);
            m_state.setState();
        });
}

QCoro::Task<bool> SupportedHomeScreen::answerOne() {
    // The reply has two layers: the outer optional is empty when the call failed, the inner one
    // when it succeeded but no question is waiting. Only the second case tells the person
    // anything, and only when both hold a value is there a prompt to pass on.
    return m_state.run(
        quietly(screen_state_detail::callOn(trackCApiProvider, [](TrackCApi &api) { return api.nextPrompt(); })),
        [this](std::optional<std::optional<JsonMap>> reply) {
            if (!reply) return; // a failure shows nothing
            if (!*reply) {
                showBequoraInfo(this, QStringLiteral("No questions from family right now."));
                return;
            }
            push(this, m_links.answer(**reply)); // not awaited: nothing reloads on return
        });
}

QCoro::Task<void> SupportedHomeScreen::lookBack() {
    // Read at the click rather than when the page is built, so the screen opens for whoever is
    // signed in at that moment.
    const QString userId = readClient(authProvider)->state().userId;
    return m_state.after(push(this, m_links.lookBack(userId)), [](const QVariant &) {}); // no reload on return
}

QCoro::Task<void> SupportedHomeScreen::memoryGame() {
    return m_state.after(push(this, m_links.memoryGame()), [](const QVariant &) {});
}

void SupportedHomeScreen::refresh() {
    const QList<QJsonObject> prompts =
        objectsOf(m_config.value(QStringLiteral("ui")).toObject().value(QStringLiteral("curation_prompts")));
    // This runs at construction and again after each setState, so the card comes and goes with the
    // prompts. The labels are left alone while it is hidden.
    m_card->setVisible(!prompts.isEmpty());
    if (prompts.isEmpty()) return;
    const QJsonObject &prompt = prompts.first();
    m_question->setText(textOf(prompt, QStringLiteral("question")));
    QString story = QStringLiteral("\u201c") + textOf(prompt, QStringLiteral("title")) + QStringLiteral("\u201d");
    // The year is optional, and both a missing key and an explicit null count as none. A title of
    // Lake with the year 1962 reads “Lake” (1962); without a year it is just “Lake”.
    const QJsonValue year = prompt.value(QStringLiteral("year"));
    if (!year.isUndefined() && !year.isNull()) story += QStringLiteral(" (") + asSent(year) + QStringLiteral(")");
    m_story->setText(story);
}
