/*
 * Shows and edits the conditions under which a person's releases go out: check-in and duress
 * codes, evidence and waiting periods per kind of event, the delivery pace, and the stewards with
 * their alternates. The widgets are built once by createContent(); refreshContent() then fills
 * them from two stored objects, m_safeguards and m_succession, and needs both. A change is never
 * written into those objects directly: an action sends a request built from a copy, and on success
 * load() fetches both again, so the page shows what the service holds. Selectors, the switch and
 * the steward menus send at once, while the two codes wait for their button.
 */
#include "keys/screens/safeguards_screen.h"

#include "keys/track_b_api.h"
#include "kit/widgets.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "story/screens/bequora_common.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace platform::ui;

namespace {

// The first three are values of a steward's "status" and are compared exactly. They decide the
// icon and subtitle of a row, whether it gets a menu, and who counts as an alternate in
// makeAlternate().
const QString kActive = QStringLiteral("active");
const QString kAlternate = QStringLiteral("alternate");
const QString kDeparted = QStringLiteral("departed");
const QString kSaved = QStringLiteral("Saved");

// The fetch of one load: the safeguards object (kept by `keep` as soon as it arrives,
// so that it stays when the succession fails), then the succession object.
QCoro::Task<QJsonObject> fetchBoth(TrackBApi &api, std::function<bool(QJsonObject)> keep) {
    // When `keep` returns false the succession is not requested and the result is an empty object.
    // `keep` is a by-value parameter, so it lives in the coroutine's frame across the awaits;
    // `api` is a reference and has to outlive them.
    QJsonObject safeguards = co_await api.safeguards();
    if (!keep(std::move(safeguards))) co_return QJsonObject{};
    co_return co_await api.succession();
}

QLabel *smallText(const QString &text, QWidget *parent) {
    auto *label = plainLabel(text, parent);
    setTextStyle(label, TextStyle::BodySmall);
    setTextTone(label, TextTone::Secondary);
    return label;
}

// A row's title over its text, without side margins.
QWidget *textRow(const QString &title, QLabel **text, QWidget *parent) {
    // The title is fixed here; the text label starts empty and is handed back through `text`, so
    // that the caller can fill it on each refresh.
    auto *row = new QWidget(parent);
    auto *box = new QVBoxLayout(row);
    box->setContentsMargins(0, 8, 0, 8);
    box->setSpacing(2);
    auto *titleLabel = plainLabel(title, row);
    setTextStyle(titleLabel, TextStyle::BodyLarge);
    box->addWidget(titleLabel);
    *text = plainLabel(QString(), row);
    setTextTone(*text, TextTone::Secondary);
    box->addWidget(*text);
    return row;
}

// Fills `box` with `entries` (text, value) and selects `current`; a current value that
// is not among the entries is offered too, in its place by size, so that the selector
// shows what the service holds.
void fillNumbers(QComboBox *box, QList<std::pair<QString, QVariant>> entries, const QVariant &current) {
    // Two invalid variants compare equal, so a `current` with no number counts as known when the
    // list has an entry without a value, such as "Default".
    const bool known = std::any_of(entries.begin(), entries.end(), [&](const auto &e) { return e.second == current; });
    if (!known) {
        // The place is before the first larger number: with 7, 14, 30, 60, 90, 180 and a current
        // 45, the search stops at 60 and "45" lands between 30 and 60. For 365 nothing is larger,
        // so it goes to the end. The isValid() test keeps "Default" out of the comparison, since
        // its toLongLong() is 0 and would otherwise count as larger than a negative number.
        const auto at = std::find_if(entries.begin(), entries.end(), [&](const auto &e) {
            return e.second.isValid() && e.second.toLongLong() > current.toLongLong();
        });
        entries.insert(at, {current.toString(), current});
    }
    // Clearing and refilling move the current index several times; blocked, the selector does not
    // announce these passing states.
    const QSignalBlocker block(box);
    box->clear();
    for (const auto &[text, value] : entries) box->addItem(text, value);
    // Compares whole variants, so an invalid `current` selects the entry that has no value.
    for (int i = 0; i < box->count(); ++i)
        if (box->itemData(i) == current) box->setCurrentIndex(i);
}

// A missing member, a null and a value that is not a number all become an invalid QVariant, which
// stands for "no number" in the selectors and is kept apart from 0.
QVariant numberOrNone(const QJsonObject &o, const QString &key) {
    const QJsonValue v = o.value(key);
    return v.isDouble() ? QVariant(qlonglong(v.toInteger())) : QVariant();
}

// The way back from a selector to the request: 30 is sent as 30, and the entry without a value is
// sent as an explicit null rather than left out.
QJsonValue jsonOf(const QVariant &value) {
    return value.isValid() ? QJsonValue(value.toLongLong()) : QJsonValue(QJsonValue::Null);
}

} // namespace

const QString SafeguardsScreen::kNothingToSave = QStringLiteral("Nothing to save \u2014 both code fields are empty.");

SafeguardsScreen::SafeguardsScreen(QWidget *parent) : LoadingPage(QStringLiteral("Safeguards"), parent) {
    // createContent() has to run before the first load, because refreshContent() writes through
    // the widget pointers it sets.
    setContent(scrollingColumn(createContent()), [this] { return load(); });
    // The selectors save at once; only codes typed and not saved can be lost.
    setLeaveGuard(this, {[this] { return hasUnsavedCodes(); }, QStringLiteral("Discard the codes you typed?"),
                         QStringLiteral("They have not been saved.")});
    // The task is not awaited: a QCoro task starts at once and runs on after its Task object is
    // dropped.
    load();
}

SafeguardsScreen::~SafeguardsScreen() = default;

// While m_state is busy the answer is no, even if the fields still hold text, because saveCodes()
// empties them only after success. At other times one filled field is enough for the leave guard
// to ask.
bool SafeguardsScreen::hasUnsavedCodes() const {
    return !m_state.isBusy() && (!m_checkin->text().isEmpty() || !m_duress->text().isEmpty());
}

// `kind` is a key of the service's "rules", here "incapacity" or "death"; another kind gives null.
QComboBox *SafeguardsScreen::evidenceBox(const QString &kind) const {
    for (const RuleCard &card : m_rules)
        if (card.kind == kind) return card.evidence;
    return nullptr;
}

QComboBox *SafeguardsScreen::windowBox(const QString &kind) const {
    for (const RuleCard &card : m_rules)
        if (card.kind == kind) return card.window;
    return nullptr;
}

// Searches the live widgets rather than a stored list, because the rows are rebuilt on each
// refresh. isHidden() looks at the button's own state, unlike isVisible(), which would also be
// false while the page itself is not on screen.
QToolButton *SafeguardsScreen::menuButton(const QString &stewardId) const {
    for (auto *button : findChildren<QToolButton *>(QStringLiteral("stewardMenuButton")))
        if (button->property("stewardId").toString() == stewardId && !button->isHidden()) return button;
    return nullptr;
}

// Null in two cases: no button is found for this steward, or the steward is not active and so has
// a button without a menu.
QMenu *SafeguardsScreen::stewardMenu(const QString &stewardId) const {
    QToolButton *button = menuButton(stewardId);
    return button ? button->menu() : nullptr;
}

// ---- loading and actions

QCoro::Task<bool> SafeguardsScreen::load() {
    // The two members are filled at different moments: m_safeguards by `keep` after the first
    // answer, m_succession by the last callback after the second. In between, or when the second
    // request fails, they may come from different loads, or m_succession may still be empty, which
    // is why rebuild() tests both.
    auto keep = m_state.guarded([this](QJsonObject safeguards) { m_safeguards = std::move(safeguards); });
    return m_state.load(
        trackBApiProvider, [keep](TrackBApi &api) { return fetchBoth(api, keep); },
        [this](QJsonObject succession) { m_succession = std::move(succession); });
}

// The shared path of the rules, pace and succession actions: send `call`, then show `confirmation`
// and reload. The callback takes whatever arguments the call's result brings and ignores them, so
// calls with different results fit. `confirmation` is captured by value because the callback runs
// after this function has returned.
template <typename Call>
QCoro::Task<bool> SafeguardsScreen::run(Call call, QString confirmation) {
    return m_state.act(trackBApiProvider, std::move(call), [this, confirmation](auto &&...) {
        showBequoraInfo(this, confirmation);
        return load();
    });
}

QCoro::Task<bool> SafeguardsScreen::saveCodes() {
    // The codes are secrets: they go into the request as typed and nowhere else.
    const QString checkin = m_checkin->text();
    // Both values are copied before the request starts, so typing in the fields meanwhile does not
    // change what is sent.
    const QString duress = m_duress->text();
    // One code alone may be saved; the field left blank then goes along as an empty string. With
    // both empty no request is made.
    if (checkin.isEmpty() && duress.isEmpty()) {
        showBequoraInfo(this, kNothingToSave);
        return ScreenState::skipped();
    }
    return m_state.act(
        trackBApiProvider, [checkin, duress](TrackBApi &api) { return api.setCodes(checkin, duress); },
        [this] {
            // Emptied only once the service accepted them.
            m_checkin->setText(QString());
            // With both fields empty, hasUnsavedCodes() turns false and leaving the page no longer
            // asks. The reload does not do this itself, since refreshContent() sets the labels of
            // these fields and not their text.
            m_duress->setText(QString());
            showBequoraInfo(this, QStringLiteral("Codes saved"));
            return load();
        });
}

// Sends the whole "rules" object with one member replaced. Choosing 60 days for "death" sets its
// "window_days" to 60, while its "evidence_min" and the whole "incapacity" rule go back as last
// loaded. A kind that is not in the object yet is created with this single member.
QCoro::Task<bool> SafeguardsScreen::setRule(QString kind, QString member, QJsonValue value) {
    // Without a loaded object there is nothing to copy, and the request would hold just the one
    // changed member.
    if (!m_safeguards) return ScreenState::skipped();
    QJsonObject rules = m_safeguards->value(QStringLiteral("rules")).toObject();
    QJsonObject rule = rules.value(kind).toObject();
    rule.insert(member, value);
    rules.insert(kind, rule);
    // A copy of the service's object: its members in the order it holds them.
    const JsonBody body = JsonBody::fromObject(rules);
    return run([body](TrackBApi &api) { return api.setRules(body); }, kSaved);
}

// Works as setRule() does, on the flat "pace" object: changing "mode" sends the stored
// "grief_aware" along, and the reverse.
QCoro::Task<bool> SafeguardsScreen::setPaceMember(QString member, QJsonValue value) {
    if (!m_safeguards) return ScreenState::skipped();
    QJsonObject pace = m_safeguards->value(QStringLiteral("pace")).toObject();
    pace.insert(member, value);
    const QString confirmation = member == QLatin1String("mode") ? QStringLiteral("Pace saved") : kSaved;
    const JsonBody body = JsonBody::fromObject(pace);
    return run([body](TrackBApi &api) { return api.setPace(body); }, confirmation);
}

QCoro::Task<bool> SafeguardsScreen::makeAlternate(QString stewardId) {
    // The alternates keep their order; this steward becomes the last of them.
    QStringList ids;
    // The request carries the full list of alternates, not just the new one: with A and B as
    // alternates, choosing C sends A, B, C. Active and departed stewards are left out.
    if (m_succession)
        for (const QJsonObject &s : objectsOf(m_succession->value(QStringLiteral("stewards"))))
            if (textOf(s, QStringLiteral("status")) == kAlternate) ids << textOf(s, QStringLiteral("steward_id"));
    // No check for a duplicate is made here. The menu that leads here exists only for stewards
    // whose status is "active", so the id is not among the alternates gathered above.
    ids << stewardId;
    return run([ids](TrackBApi &api) { return api.setAlternates(ids); }, kSaved);
}

// `reason` is one of the values paired with the menu texts in buildStewardRow(). The request goes
// out on the click, with no question asked first.
QCoro::Task<bool> SafeguardsScreen::startSuccession(QString stewardId, QString reason) {
    return run([stewardId, reason](TrackBApi &api) { return api.startSuccession(stewardId, reason); },
               QStringLiteral("Succession started"));
}

// ---- the page

void SafeguardsScreen::rebuild() {
    // The loading state is updated in any case, but the content is refreshed only when both
    // objects are present. refreshContent() dereferences both without a test of its own, so this
    // condition must stay in front of it.
    m_state.showIn(loadingBody());
    if (m_state.hasLoaded() && m_safeguards && m_succession) refreshContent();
}

// Runs once, from the constructor. Whatever depends on stored data is left blank here and filled
// by refreshContent(), so a new control that shows a stored value needs a line in both.
QWidget *SafeguardsScreen::createContent() {
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    // 1. The suspension banner.
    const ColorScheme &c = Theme::current();
    // Background and foreground depend on the same test, so they come from one matching pair: the
    // container colours if the theme defines them, otherwise the plain error colours.
    const QColor background = c.errorContainer.isValid() ? c.errorContainer : c.error;
    const QColor foreground = c.errorContainer.isValid() ? c.onErrorContainer : c.onError;
    auto *banner = new QFrame(content);
    banner->setObjectName(QStringLiteral("suspendedCard"));
    // The selectors name the object, so the colours reach this frame and the labels in it but no
    // other frame; the object name set above has to match. HexArgb keeps the alpha part of the
    // theme's colours.
    banner->setStyleSheet(QStringLiteral("QFrame#suspendedCard { background: %1; border: none; border-radius: 12px; }"
                                         " QFrame#suspendedCard QLabel { color: %2; }")
                              .arg(background.name(QColor::HexArgb), foreground.name(QColor::HexArgb)));
    auto *bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(16, 16, 16, 16);
    bannerRow->setSpacing(16);
    bannerRow->addWidget(new IconLabel(QStringLiteral("warning"), 24, foreground, banner), 0, Qt::AlignTop);
    auto *bannerTexts = new QVBoxLayout;
    bannerTexts->setSpacing(4);
    auto *bannerTitle = plainLabel(QStringLiteral("Release is suspended"), banner);
    setTextStyle(bannerTitle, TextStyle::TitleMedium, true);
    bannerTexts->addWidget(bannerTitle);
    bannerTexts->addWidget(plainLabel(
        QStringLiteral("You have fewer stewards than your threshold. Add or confirm a replacement."), banner));
    bannerRow->addLayout(bannerTexts, 1);
    // Kept so that refreshContent() can show or hide the whole banner.
    m_suspended = banner;
    column->addWidget(banner);

    // 2.-5. The codes.
    column->addWidget(sectionHeading(QStringLiteral("Check-in codes"), {.style = TextStyle::TitleLarge}, content));
    column->addWidget(smallText(
        QStringLiteral("With a check-in code, only \u201cI\u2019m still here\u201d with the code cancels a pending "
                       "release. A duress code works exactly the same on screen, but quietly holds every release "
                       "and tells your stewards."),
        content));
    // The label given here holds until the first refresh, which changes it to "Change check-in
    // code" if the service reports one as set.
    m_checkin = new TextField(QStringLiteral("Check-in code"), QString(), content);
    m_checkin->setObjectName(QStringLiteral("checkinCode"));
    m_checkin->setInputKind(TextField::InputKind::Password);
    column->addWidget(m_checkin);
    m_duress = new TextField(QStringLiteral("Duress code (optional)"), QString(), content);
    m_duress->setObjectName(QStringLiteral("duressCode"));
    m_duress->setInputKind(TextField::InputKind::Password);
    column->addWidget(m_duress);
    column->addSpacing(8);
    auto *save = makeButton(QStringLiteral("Save codes"), ButtonKind::Tonal, {}, content);
    connect(save, &QPushButton::clicked, this, [this] { saveCodes(); });
    column->addWidget(save, 0, Qt::AlignLeft);

    // 6. The rules.
    column->addWidget(makeDivider(content));
    column->addWidget(sectionHeading(QStringLiteral("Incapacity and death are separate"),
                                     {.style = TextStyle::TitleMedium}, content));
    column->addWidget(
        buildRuleCard(QStringLiteral("incapacity"), QStringLiteral("If I can no longer decide for myself")));
    column->addWidget(buildRuleCard(QStringLiteral("death"), QStringLiteral("After I die")));

    // 7. The hold (shown only).
    column->addWidget(
        textRow(QStringLiteral("Hold releases caused by plan changes made shortly before"), &m_hold, content));
    m_hold->setObjectName(QStringLiteral("holdText"));

    // 8. The pace.
    column->addWidget(makeDivider(content));
    column->addWidget(sectionHeading(QStringLiteral("Delivery pace"), {.style = TextStyle::TitleMedium}, content));
    m_paceBox = new QComboBox(content);
    m_paceBox->setObjectName(QStringLiteral("paceBox"));
    m_paceBox->setAccessibleName(QStringLiteral("Delivery pace"));
    m_paceBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Qt emits activated for a choice made by the user and not for changes made by code, so
    // refilling the box in refreshContent() cannot send a save.
    connect(m_paceBox, &QComboBox::activated, this, [this](int index) {
        // The chosen value is read before setState(), because the redraw clears the box and
        // selects the stored mode again.
        setPaceMember(QStringLiteral("mode"), m_paceBox->itemData(index).toString());
        m_state.setState(); // the stored value shows until the reload
    });
    column->addWidget(m_paceBox);

    // 9. The gentle pace.
    auto *gentleRow = new QWidget(content);
    auto *gentleBox = new QVBoxLayout(gentleRow);
    gentleBox->setContentsMargins(0, 4, 0, 4);
    gentleBox->setSpacing(2);
    m_gentle = new QCheckBox(QStringLiteral("Gentle pace after I die"), gentleRow);
    m_gentle->setProperty("switch", true); // drawn as a switch by the theme
    // clicked, unlike toggled, is not emitted by setChecked(), so showing the stored value does
    // not save it again.
    connect(m_gentle, &QCheckBox::clicked, this, [this](bool on) {
        setPaceMember(QStringLiteral("grief_aware"), on);
        m_state.setState();
    });
    gentleBox->addWidget(m_gentle, 0, Qt::AlignLeft);
    auto *gentleText = smallText(
        QStringLiteral("Space letters out over the first year. Anyone can ask for everything at once."), gentleRow);
    gentleText->setContentsMargins(64, 0, 0, 0); // under the title, past the switch
    gentleBox->addWidget(gentleText);
    column->addWidget(gentleRow);

    // 10.-11. Succession.
    column->addWidget(makeDivider(content));
    column->addWidget(
        sectionHeading(QStringLiteral("If a steward can no longer serve"), {.style = TextStyle::TitleMedium}, content));
    column->addWidget(
        smallText(QStringLiteral("Name alternates in order. They step in automatically, and the key "
                                 "parts are refreshed so the departed steward\u2019s part stops working."),
                  content));
    // A widget of its own for the steward rows, so that a refresh can empty and refill this layout
    // without touching the rest of the column.
    auto *stewards = new QWidget(content);
    m_stewards = new QVBoxLayout(stewards);
    m_stewards->setContentsMargins(0, 0, 0, 0);
    m_stewards->setSpacing(0);
    column->addWidget(stewards);
    column->addStretch(1);
    return content;
}

// To be called once per kind: each call appends to m_rules, and evidenceBox() and windowBox()
// return the first match. The list is also what refreshContent() walks to fill the selectors.
QWidget *SafeguardsScreen::buildRuleCard(const QString &kind, const QString &title) {
    auto *card = new Card(CardKind::Outlined);
    card->setObjectName(QStringLiteral("rule-") + kind);
    auto *box = new QVBoxLayout(card);
    box->setContentsMargins(12, 12, 12, 12);
    box->setSpacing(8);
    box->addWidget(sectionHeading(title, {.style = TextStyle::TitleSmall}, card));

    RuleCard rule{kind};
    // Builds one labelled selector and wires it to the rule member it edits. The selector stays
    // empty here, as its entries depend on the stored value. The inner handler copies `kind` and
    // `member`, since it runs long after this function's variables are gone.
    const auto selectorRow = [this, card, box, kind](const QString &text, const QString &member) {
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(plainLabel(text, card), 1);
        auto *selector = new QComboBox(card);
        selector->setAccessibleName(text);
        connect(selector, &QComboBox::activated, this, [this, selector, kind, member](int index) {
            // Picking "Default" sends null for the member, picking "30" sends the number 30.
            setRule(kind, member, jsonOf(selector->itemData(index)));
            m_state.setState(); // the stored value shows until the reload
        });
        row->addWidget(selector);
        box->addLayout(row);
        return selector;
    };
    rule.evidence =
        selectorRow(QStringLiteral("Evidence documents stewards must attach"), QStringLiteral("evidence_min"));
    // The object names are made from the kind, for example "incapacityEvidence" and "deathWindow".
    rule.evidence->setObjectName(kind + QStringLiteral("Evidence"));
    rule.window = selectorRow(QStringLiteral("Waiting period before release (days)"), QStringLiteral("window_days"));
    rule.window->setObjectName(kind + QStringLiteral("Window"));
    m_rules.append(rule);
    return card;
}

QWidget *SafeguardsScreen::buildStewardRow(const QJsonObject &steward) {
    const QString status = textOf(steward, QStringLiteral("status"));
    const QString id = textOf(steward, QStringLiteral("steward_id"));
    // Starts with the look of an active steward, which the two branches below replace for an
    // alternate or a departed one.
    QString iconName = QStringLiteral("person");
    QString subtitle = QStringLiteral("Active steward");
    if (status == kAlternate) {
        iconName = QStringLiteral("person_outline");
        // The number is the service's "alternate_order", not the position of the row in the list.
        subtitle = QStringLiteral("Alternate #") + asSent(steward.value(QStringLiteral("alternate_order")));
    } else if (status == kDeparted) {
        iconName = QStringLiteral("person_off");
        subtitle = QStringLiteral("Departed (") + asSent(steward.value(QStringLiteral("departed_reason"))) +
                   QStringLiteral(")");
    }

    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("stewardRow"));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto *tile = new ListTile(iconName, textOf(steward, QStringLiteral("name")), subtitle, row);
    tile->setTappable(false);
    line->addWidget(tile, 1);

    auto *more = makeIconButton(QStringLiteral("more_vert"), QStringLiteral("More"), false, row);
    more->setObjectName(QStringLiteral("stewardMenuButton"));
    // menuButton() finds the button by this property together with the object name, so the two
    // have to change in both places.
    more->setProperty("stewardId", id);
    if (status == kActive) {
        // Only an active steward has entries; the others' button opens nothing.
        auto *menu = new QMenu(more);
        // The menu is a child of the button and goes away with the row at the next refresh; the
        // handler therefore keeps its own copy of the id and has the screen, not the row, as its
        // context.
        connect(menu->addAction(QStringLiteral("Make an alternate")), &QAction::triggered, this,
                [this, id] { makeAlternate(id); });
        const QList<std::pair<QString, QString>> reasons{
            {QStringLiteral("They stepped down"), QStringLiteral("resigned")},
            {QStringLiteral("They can\u2019t be reached"), QStringLiteral("unreachable")},
            {QStringLiteral("They have died"), QStringLiteral("died")}};
        // The first of each pair is shown, the second is sent. `reason = reason` makes a real
        // copy, because a structured binding cannot be captured by its plain name before C++20.
        for (const auto &[text, reason] : reasons)
            connect(menu->addAction(text), &QAction::triggered, this,
                    [this, id, reason = reason] { startSuccession(id, reason); });
        more->setMenu(menu);
        more->setPopupMode(QToolButton::InstantPopup);
        // Qt draws a small arrow on a tool button that has a menu; this removes it, so active and
        // other stewards show the same icon.
        more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    }
    line->addWidget(more, 0, Qt::AlignVCenter);
    return row;
}

// Brings the widgets in line with the stored objects and may run any number of times, also to undo
// a choice on screen while its save is running. Codes typed but not saved survive it.
void SafeguardsScreen::refreshContent() {
    const QJsonObject &s = *m_safeguards;
    // Only a real JSON true shows the banner; a missing member, a null or another type hides it.
    m_suspended->setVisible(s.value(QStringLiteral("suspended")) == QJsonValue(true));
    m_checkin->setLabel(s.value(QStringLiteral("checkin_code_set")) == QJsonValue(true)
                            ? QStringLiteral("Change check-in code")
                            : QStringLiteral("Check-in code"));
    m_duress->setLabel(s.value(QStringLiteral("duress_code_set")) == QJsonValue(true)
                           ? QStringLiteral("Change duress code")
                           : QStringLiteral("Duress code (optional)"));

    const QJsonObject rules = s.value(QStringLiteral("rules")).toObject();
    for (const RuleCard &card : std::as_const(m_rules)) {
        const QJsonObject rule = rules.value(card.kind).toObject();
        // The evidence list has no entry without a value, so a missing number is shown as 0. The
        // waiting period below does have one, and there a missing or null number selects
        // "Default".
        const QVariant evidence = numberOrNone(rule, QStringLiteral("evidence_min"));
        fillNumbers(card.evidence,
                    {{QStringLiteral("0"), 0LL},
                     {QStringLiteral("1"), 1LL},
                     {QStringLiteral("2"), 2LL},
                     {QStringLiteral("3"), 3LL}},
                    evidence.isValid() ? evidence : QVariant(0LL));
        QList<std::pair<QString, QVariant>> windows{{QStringLiteral("Default"), QVariant()}};
        // These are the offered periods; a stored one outside them is added by fillNumbers(), so
        // shortening this list does not hide what is in force.
        for (qlonglong days : {7LL, 14LL, 30LL, 60LL, 90LL, 180LL}) windows.append({QString::number(days), days});
        fillNumbers(card.window, windows, numberOrNone(rule, QStringLiteral("window_days")));
    }

    m_hold->setText(asSent(s.value(QStringLiteral("policy_hold_days"))) +
                    QStringLiteral(" days \u2014 stewards review them first"));

    const QJsonObject pace = s.value(QStringLiteral("pace")).toObject();
    // A plan without a "mode" is shown as "none", the entry "As soon as each is due".
    const QString mode = textOr(pace, QStringLiteral("mode"), QStringLiteral("none"));
    {
        const QSignalBlocker block(m_paceBox);
        m_paceBox->clear();
        m_paceBox->addItem(QStringLiteral("As soon as each is due"), QStringLiteral("none"));
        m_paceBox->addItem(QStringLiteral("One at a time, spaced out"), QStringLiteral("interval"));
        m_paceBox->addItem(QStringLiteral("One a year, on their birthday"), QStringLiteral("birthday"));
        // A mode this application does not know is shown as the service names it.
        if (m_paceBox->findData(mode) < 0) m_paceBox->addItem(mode, mode);
        // findData() cannot fail here, because a mode that was not found has just been appended.
        m_paceBox->setCurrentIndex(m_paceBox->findData(mode));
    }
    {
        const QSignalBlocker block(m_gentle);
        // Compared with false, so a missing or null member shows the switch as on; the flags above
        // are compared with true and count as off when missing.
        m_gentle->setChecked(pace.value(QStringLiteral("grief_aware")) != QJsonValue(false));
    }

    // The rows are made anew each time, in the order of the service's list and with departed
    // stewards included. Pointers to a row, its button or its menu must not be kept across a
    // refresh.
    clearLayout(m_stewards);
    for (const QJsonObject &steward : objectsOf(m_succession->value(QStringLiteral("stewards"))))
        m_stewards->addWidget(buildStewardRow(steward));
}
