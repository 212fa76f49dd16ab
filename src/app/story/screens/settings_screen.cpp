/*
 * Shows the profile's settings and changes them one at a time, and lists past events on a second
 * page. On the settings page a person's choice goes through update() as a body with a single key;
 * the profile in the reply replaces m_p, and refresh() sets the controls from m_p. The controls
 * therefore end up showing what the service stored and not merely what was clicked. The signals
 * used for sending fire on the person's actions and not when refresh() sets a value, which keeps
 * the two directions from feeding each other. The history page loads when it is created and draws
 * a spinner, a failure or the rows.
 */
#include "story/screens/settings_screen.h"

#include "kit/widgets.h"
#include "platform/ui/navigator.h"
#include "platform/ui/spinner.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "platform/ui/typed_work.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_common.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

using namespace platform::ui;

namespace {

const QString kDays = QStringLiteral(" days");

// The statuses in which the bequora can be paused or resumed.
bool canPause(const QString &status) {
    // Any other status, an empty one included, gives false, and refresh() then disables the pause
    // switch.
    return status == QStringLiteral("paused") || status == QStringLiteral("active") ||
           status == QStringLiteral("checkin_overdue");
}

const HeadingLook kSettingsHeading{
    .style = TextStyle::TitleSmall, .tone = TextTone::Primary, .above = Spacing::item, .below = Spacing::tight};

// A control's row: the title over its subtitle on the left, the control on the right.
QWidget *settingsRow(const QString &title, const QString &subtitle, QWidget *control, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 6, 0, 6);
    line->setSpacing(16);
    line->addLayout(titleAndSubtitle(title, subtitle, row), 1);
    // The callers create the control without a parent; from here on the row owns it and deletes
    // it.
    control->setParent(row);
    line->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

// Selects the item holding `value`; a value the items lack selects none and shows
// `hint` instead (the stored value as it is).
void showValue(QComboBox *box, const std::optional<int> &value, const QString &hint) {
    // Setting the index would otherwise emit currentIndexChanged, although the person chose
    // nothing.
    const QSignalBlocker block(box);
    // findData() also gives -1 for a value that no item holds: a stored 45 among 30, 60, 90, 180
    // and 365 selects nothing, and the box reads "45 days".
    const int index = value ? box->findData(*value) : -1;
    // Qt shows the placeholder only while the index is -1, so it is emptied when an item is
    // selected.
    box->setPlaceholderText(index < 0 ? hint : QString());
    box->setCurrentIndex(index);
}

} // namespace

// ---- BequoraSettingsScreen

BequoraSettingsScreen::BequoraSettingsScreen(const QJsonObject &profile, QWidget *parent)
    : Page(QStringLiteral("Bequora settings"), parent), m_p(profile) {
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 24);
    column->setSpacing(0);

    column->addWidget(sectionHeading(QStringLiteral("Check-ins"), kSettingsHeading, content));
    // The first number in each list is also what refresh() falls back on: 30 days here, 14 for the
    // grace period and 7 for the waiting period.
    m_interval = addDaysPicker(column, QStringLiteral("Check in every"),
                               QStringLiteral("Opening Bequora or tapping \"I'm still here\" counts"),
                               QStringLiteral("checkin_interval_days"), {30, 60, 90, 180, 365});
    m_grace = addDaysPicker(column, QStringLiteral("Grace period"),
                            QStringLiteral("Extra time before stewards are asked to reach out"),
                            QStringLiteral("checkin_grace_days"), {14, 30, 60, 90});
    m_waiting = addDaysPicker(column, QStringLiteral("Waiting period"),
                              QStringLiteral("After stewards confirm, before anything is released"),
                              QStringLiteral("dispute_window_days"), {7, 14, 30, 60, 90});

    // Kept out of m_dayPickers because refresh() treats a missing threshold differently: it
    // selects nothing, where a day picker falls back on its first option.
    m_threshold = new QComboBox;
    m_threshold->setAccessibleName(QStringLiteral("Stewards needed to agree"));
    // The number is stored as the item's data too, which is what showValue() searches and what is
    // sent.
    for (int n = 2; n <= 5; ++n) m_threshold->addItem(QString::number(n), n);
    connect(m_threshold, &QComboBox::activated, this, [this](int index) {
        update(JsonBody{{"steward_threshold", m_threshold->itemData(index).toInt()}});
    });
    column->addWidget(settingsRow(QStringLiteral("Stewards needed to agree"), QStringLiteral("Never fewer than two"),
                                  m_threshold, content));

    column->addSpacing(8);
    column->addWidget(makeDivider(content));
    column->addSpacing(8);
    column->addWidget(sectionHeading(QStringLiteral("What family receives"), kSettingsHeading, content));
    m_ask = addSwitch(column, QStringLiteral("Let family ask questions"),
                      QStringLiteral("Answered only from what you recorded"), QStringLiteral("ask_enabled"));
    m_journal = addSwitch(column, QStringLiteral("Journal entries feed my bequora by default"),
                          QStringLiteral("You can still choose per entry"), QStringLiteral("journal_feeds_bequora"));
    m_schedule = addSwitch(column, QStringLiteral("Stewards can see who messages are for"),
                           QStringLiteral("Recipient and timing only \u2014 never the content"),
                           QStringLiteral("stewards_see_schedule"));

    auto *pronounsRow = new QWidget(content);
    auto *pronounsLine = new QHBoxLayout(pronounsRow);
    pronounsLine->setContentsMargins(0, 8, 0, 8);
    pronounsLine->setSpacing(8);
    m_pronouns = new TextField(QStringLiteral("My pronouns (optional)"), {}, pronounsRow);
    m_pronouns->setHint(QStringLiteral("she/her, he/him, they/them"));
    // Filled once; later replies do not refill what the person may be typing.
    m_pronouns->setText(textOf(m_p, QStringLiteral("pronouns")));
    pronounsLine->addWidget(m_pronouns, 1);
    m_savePronouns = makeButton(QStringLiteral("Save"), ButtonKind::Text, {}, pronounsRow);
    connect(m_savePronouns, &QPushButton::clicked, this, [this] {
        // Sent only on a press of Save, unlike the other settings; an emptied field is sent as an
        // empty string.
        update(JsonBody{{"pronouns", m_pronouns->text().trimmed()}});
    });
    pronounsLine->addWidget(m_savePronouns, 0, Qt::AlignBottom);
    column->addWidget(pronounsRow);

    column->addSpacing(8);
    column->addWidget(makeDivider(content));
    column->addSpacing(8);
    // Not made by addSwitch(), because its state is read from the profile's "status" while the
    // change is sent under "paused".
    m_pause = new QCheckBox;
    m_pause->setProperty("switch", true); // drawn as a switch by the theme
    m_pause->setAccessibleName(QStringLiteral("Pause my bequora"));
    connect(m_pause, &QCheckBox::clicked, this, [this](bool on) { update(JsonBody{{"paused", on}}); });
    column->addWidget(settingsRow(QStringLiteral("Pause my bequora"),
                                  QStringLiteral("Nothing can be reported or released while paused"), m_pause,
                                  content));

    column->addSpacing(16);
    auto *history =
        makeButton(QStringLiteral("Full history"), ButtonKind::Outlined, QStringLiteral("history"), content);
    connect(history, &QPushButton::clicked, this, [this] { platform::ui::push(this, new AuditScreen); });
    column->addWidget(history, 0, Qt::AlignLeft);
    column->addStretch(1);

    setBody(scrollingColumn(content));
    // The opener passes the profile in, so the page can be drawn at once without a request.
    m_state.setLoaded();
    // Must come after all controls exist, as it writes to every one of them.
    refresh();
}

BequoraSettingsScreen::~BequoraSettingsScreen() = default;

QComboBox *BequoraSettingsScreen::addDaysPicker(QVBoxLayout *column, const QString &title, const QString &subtitle,
                                                const QString &key, const QList<int> &options) {
    auto *box = new QComboBox;
    box->setAccessibleName(title);
    // The text is for reading only; the plain number in the item's data is what gets compared and
    // sent.
    for (int days : options) box->addItem(QString::number(days) + kDays, days);
    // Only a choice of the person sends; showing the service's value does not.
    connect(box, &QComboBox::activated, this, [this, box, key](int index) {
        update(JsonBody{{key, box->itemData(index).toInt()}});
    });
    // The column must already be installed on its widget, since the row's parent is taken from it.
    column->addWidget(settingsRow(title, subtitle, box, column->parentWidget()));
    // Registers the picker for refresh(). The options must not be empty, because their first entry
    // is read there.
    m_dayPickers.append({key, options, box});
    return box;
}

QCheckBox *BequoraSettingsScreen::addSwitch(QVBoxLayout *column, const QString &title, const QString &subtitle,
                                            const QString &key) {
    auto *box = new QCheckBox;
    box->setProperty("switch", true); // drawn as a switch by the theme
    box->setAccessibleName(title);
    // The box flips on the click itself, before any reply. If the change fails, m_p is unchanged,
    // and the next refresh() sets the box back from it.
    connect(box, &QCheckBox::clicked, this, [this, key](bool on) { update(JsonBody{{key, on}}); });
    column->addWidget(settingsRow(title, subtitle, box, column->parentWidget()));
    // The key serves both ways: the click sends under it and refresh() reads the same key from the
    // profile.
    m_switches.append({key, box});
    return box;
}

QCoro::Task<bool> BequoraSettingsScreen::update(JsonBody change) {
    return m_state.act(
        bequoraApiProvider, [change](BequoraApi &api) { return api.updateProfile(change); },
        [this](const QJsonObject &profile) {
            // The whole profile is replaced, so the other controls also pick up whatever else the
            // reply holds.
            m_p = profile;
            // The pronouns typed are stored: leaving the page loses nothing.
            if (textOf(m_p, QStringLiteral("pronouns")) == m_pronouns->text().trimmed()) markTypedWorkSaved(m_pronouns);
        });
}

// Brings every control except the pronouns text in line with m_p and disables them while a request
// runs, so that a second change cannot be started from them before the first is answered.
void BequoraSettingsScreen::refresh() {
    const bool busy = m_state.isBusy();
    for (const DayPicker &picker : m_dayPickers) {
        // Without a usable value under the key, the picker's first option is shown; this only
        // affects the display and sends nothing.
        const int days = int(wholeOr(m_p, picker.key, picker.options.first()));
        showValue(picker.box, days, QString::number(days) + kDays);
        picker.box->setEnabled(!busy);
    }

    // The threshold as stored; one outside 2 to 5 is shown as its hint, and a missing
    // one selects nothing.
    const QJsonValue threshold = m_p.value(QStringLiteral("steward_threshold"));
    // JSON has one kind of number, which Qt reports as a double, so this is the test for any
    // number; a stored 7 is not in the list and appears as the hint "7".
    if (threshold.isDouble()) {
        const int stored = int(threshold.toDouble());
        showValue(m_threshold, stored, QString::number(stored));
    } else {
        showValue(m_threshold, std::nullopt, QString());
    }
    m_threshold->setEnabled(!busy);

    for (const auto &[key, box] : std::as_const(m_switches)) {
        // setChecked() emits toggled when the state changes; the blocker keeps that to the box,
        // and clicked, which sends, is not emitted by it.
        const QSignalBlocker block(box);
        // Anything but a JSON true, a missing key included, shows the switch as off.
        box->setChecked(m_p.value(key) == QJsonValue(true));
        box->setEnabled(!busy);
    }
    m_savePronouns->setEnabled(!busy);

    const QString status = textOf(m_p, QStringLiteral("status"));
    {
        const QSignalBlocker block(m_pause);
        m_pause->setChecked(status == QStringLiteral("paused"));
    }
    // Set outside the block above, so the signal blocker covers only the change of the check mark.
    m_pause->setEnabled(!busy && canPause(status));
}

// ---- AuditScreen

AuditScreen::AuditScreen(QWidget *parent) : Page(QStringLiteral("History"), parent) {
    auto *body = new QWidget;
    m_box = new QVBoxLayout(body);
    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setSpacing(0);
    setBody(body);
    // m_box has to exist by now. Drawing before load() gives the page its first content without
    // waiting for the reply.
    rebuild();
    load();
}

AuditScreen::~AuditScreen() = default;

QCoro::Task<bool> AuditScreen::load() {
    // The entries are moved into m_entries, and rebuild() makes the rows from there.
    return m_state.load(
        bequoraApiProvider, [](BequoraApi &api) { return api.audit(); },
        [this](QList<QJsonObject> entries) { m_entries = std::move(entries); });
}

void AuditScreen::rebuild() {
    clearLayout(m_box);
    // The old list has just been cleared from the layout. m_list stays null while loading and
    // after a failure, so it is set only when rows are shown.
    m_list = nullptr;
    // The order of the tests matters: loading comes first, then a failure, and only when neither
    // holds are the entries drawn.
    if (m_state.isLoading()) {
        m_box->addWidget(new Spinner, 0, Qt::AlignCenter);
        return;
    }
    if (const std::exception_ptr failure = m_state.failure()) {
        // No retry here: leaving and opening the history again asks anew.
        auto *text = plainLabel(failureText(failure));
        text->setAlignment(Qt::AlignCenter);
        text->setContentsMargins(24, 0, 24, 0);
        m_box->addWidget(text, 0, Qt::AlignVCenter);
        return;
    }
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 8, 0, 16);
    rows->setSpacing(0);
    for (const QJsonObject &entry : std::as_const(m_entries)) {
        // Underscores in the action become spaces: actor "steward" with action "checkin_confirmed"
        // reads "steward — checkin confirmed".
        const QString title = textOf(entry, QStringLiteral("actor")) + QStringLiteral(" \u2014 ") +
                              textOf(entry, QStringLiteral("action")).replace(QLatin1Char('_'), QLatin1Char(' '));
        auto *tile = new ListTile(QString(), title, friendlyDate(entry.value(QStringLiteral("at"))), list);
        // The rows are for reading only, so they must not react to a tap as other list tiles do.
        tile->setTappable(false);
        rows->addWidget(tile);
    }
    // Keeps a short list at the top; with no entries the page is simply blank.
    rows->addStretch(1);
    m_list = list;
    m_box->addWidget(scrollingColumn(list));
}
